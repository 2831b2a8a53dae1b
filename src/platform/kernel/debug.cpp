/*
 * Sends each diagnostic line to the trace first and then, unless quieted, to one shared sink that
 * is either a log file or stderr. The UTF-16 and printf forms convert their input and go through
 * the string_view overload, so newlines, flushing and echoing are handled in one place. The sink's
 * mutex guards the file pointer and keeps lines from mixing, while the two flags are atomics set
 * without it.
 */
#include "platform/kernel/debug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/kernel/text.h"
#include "platform/trace/trace.h"

namespace plat {
namespace {

struct LogSink {
    std::mutex mutex;
    FILE* log = nullptr;  // null: stderr
    std::atomic<bool> quiet{false};
    std::atomic<bool> echo{false};  // a line that goes to the log goes to stderr as well
};
// The process's one log, written from every thread.
LogSink g_sink;

}  // namespace

void debug_print(std::string_view text)
{
    trace::record("debug", text);
    if (g_sink.quiet.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(g_sink.mutex);
    FILE* out = g_sink.log ? g_sink.log : stderr;
    auto put = [text](FILE* f) {
        std::fwrite(text.data(), 1, text.size(), f);
        if (text.empty() || text.back() != '\n')
            std::fputc('\n', f);
        std::fflush(f);
    };
    put(out);
    if (g_sink.log && g_sink.echo.load(std::memory_order_relaxed))
        put(stderr);
}

void debug_print(std::u16string_view text) { debug_print(u16_to_utf8(text)); }

void debug_printf(const char* format, ...)
{
    // Longer text is cut to 2047 characters.
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    debug_print(std::string_view(buf));
}

void set_debug_log(const std::string& path)
{
    std::lock_guard lock(g_sink.mutex);
    if (g_sink.log)
        std::fclose(g_sink.log);
    // A failed open also leaves null, so output goes to stderr.
    g_sink.log = path.empty() ? nullptr : std::fopen(path.c_str(), "a");
}

void set_debug_quiet(bool quiet) { g_sink.quiet.store(quiet); }

void set_debug_echo(bool echo) { g_sink.echo.store(echo); }

}  // namespace plat
