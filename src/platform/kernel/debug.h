// Debug output: the program's diagnostic lines go to stderr, or to a log file.
// Each line also enters the trace (category "debug") while the trace is on.
#pragma once

#include <string>
#include <string_view>

namespace plat {

void debug_print(std::u16string_view text);
void debug_print(std::string_view text);
void debug_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Lines are appended to the log file at path; an empty path sends output to stderr again. Quiet drops the output (the trace
// still gets it); tests use it to keep logs short.
void set_debug_log(const std::string& path);
void set_debug_quiet(bool quiet);
// With a log file set, also copy every line to stderr.
void set_debug_echo(bool echo);

}  // namespace plat
