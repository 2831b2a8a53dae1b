// The trace: one ordered, thread-safe record of simulated platform calls and of
// internal events (messages posted, threads abandoned, debug lines). It is off unless
// enabled; tests enable it, act, and read it back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::trace {

struct Entry {
    uint64_t seq = 0;        // order of recording, from 1
    uint32_t thread_id = 0;  // plat::current_thread_id() of the recorder
    std::string category;    // "debug", "thread", "registry", "device", ...
    std::string text;
};

void enable(bool on);
bool enabled();
void clear();
// Hands every entry, as it is recorded, to `listener` as well (null: none). Entries are
// kept only while the trace is enabled; the listener hears them either way.
void set_listener(void (*listener)(const Entry&));

// Cheap when the trace is off and nobody listens.
void record(std::string_view category, std::string_view text);
void recordf(std::string_view category, const char* format, ...) __attribute__((format(printf, 2, 3)));

std::vector<Entry> snapshot();
// Entries of one category, in order.
std::vector<Entry> entries(std::string_view category);
// True when some entry of the category contains the text.
bool contains(std::string_view category, std::string_view text);
// Waits (real time, polling) until contains() holds; false after timeout_ms.
bool wait_for(std::string_view category, std::string_view text, uint32_t timeout_ms);

}  // namespace plat::trace
