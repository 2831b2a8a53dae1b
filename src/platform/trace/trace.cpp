/*
 * Collects numbered text entries from any thread in one process-wide store and passes them to an
 * optional listener. recordf formats its text and goes through record, which numbers and stores
 * under the mutex. The readers copy or search under that same mutex, and wait_for repeats contains
 * until it holds or time runs out.
 */
#include "platform/trace/trace.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/kernel/thread.h"

namespace plat::trace {
namespace {

struct Recorder {
    std::atomic<bool> on{false};
    std::atomic<void (*)(const Entry&)> listener{nullptr};
    std::mutex mutex;
    std::vector<Entry> entries;
    uint64_t seq = 0;
};
// The one trace of the process: every thread's hooks write to it.
Recorder g_trace;

}  // namespace

void enable(bool on) { g_trace.on.store(on); }
bool enabled() { return g_trace.on.load(std::memory_order_relaxed); }
void set_listener(void (*listener)(const Entry&)) { g_trace.listener.store(listener); }

namespace {
bool wanted() { return enabled() || g_trace.listener.load(std::memory_order_relaxed) != nullptr; }
}  // namespace

void clear()
{
    std::lock_guard lock(g_trace.mutex);
    // The sequence counter is left alone, so numbers keep rising across a clear.
    g_trace.entries.clear();
}

void record(std::string_view category, std::string_view text)
{
    if (!wanted())
        return;
    Entry e;
    e.thread_id = current_thread_id();
    e.category = category;
    e.text = text;
    {
        std::lock_guard lock(g_trace.mutex);
        // A number is used up even when only the listener hears the entry, so stored entries rise
        // in seq but may have gaps.
        e.seq = ++g_trace.seq;
        if (enabled())
            g_trace.entries.push_back(e);
    }
    // Called with the mutex released, so a listener may read the trace without deadlock; entries
    // from two threads may therefore reach it out of seq order.
    if (auto* listener = g_trace.listener.load())
        listener(e);
}

void recordf(std::string_view category, const char* format, ...)
{
    if (!wanted())
        return;
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    // Text longer than 1023 characters is cut; the buffer stays null-terminated.
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    record(category, buf);
}

std::vector<Entry> snapshot()
{
    std::lock_guard lock(g_trace.mutex);
    return g_trace.entries;
}

std::vector<Entry> entries(std::string_view category)
{
    std::vector<Entry> out;
    std::lock_guard lock(g_trace.mutex);
    for (const Entry& e : g_trace.entries)
        if (e.category == category)
            out.push_back(e);
    return out;
}

bool contains(std::string_view category, std::string_view text)
{
    std::lock_guard lock(g_trace.mutex);
    for (const Entry& e : g_trace.entries)
        if (e.category == category && e.text.find(text) != std::string::npos)
            return true;
    return false;
}

bool wait_for(std::string_view category, std::string_view text, uint32_t timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Tested before the deadline, so a timeout of 0 still makes one check.
        if (contains(category, text))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace plat::trace
