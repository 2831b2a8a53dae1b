// Threads.
//
// A thread may start suspended and run only after resume_thread(). Its handle is
// signalled when it ends, so wait() with a time-out is the bounded join. Threads stop
// cooperatively: request_thread_stop() raises a flag the thread polls with
// thread_stop_requested(). terminate_thread() cannot kill a thread safely on Linux:
// it abandons it (the handle reports the exit code given, the thread is detached and
// left to end by itself), writes a line to the debug log and the trace, and counts
// it, so that tests can assert that nothing was ever abandoned.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/kernel/types.h"

namespace plat {

// Thread priorities: lower numbers are more urgent (0 most urgent, 7 idle).
inline constexpr int kPriorityHighest = 1;
inline constexpr int kPriorityAboveNormal = 2;
inline constexpr int kPriorityNormal = 3;
inline constexpr int kPriorityIdle = 7;

// get_exit_code_thread() of a thread that still runs.
inline constexpr uint32_t kStillActive = 259;

// Stands for the calling thread in the calls below.
inline constexpr Handle kCurrentThread = 0xFFFFFFFEu;

using ThreadProc = uint32_t (*)(void* arg);

enum class ThreadStart { Running, Suspended };

// Creates a thread running proc(arg) (or fn). stack_size is advisory.
// thread_id (optional) receives the new thread's id.
Handle create_thread(ThreadProc proc, void* arg, ThreadStart start, uint32_t stack_size = 0,
                     uint32_t* thread_id = nullptr);
Handle create_thread(std::function<uint32_t()> fn, ThreadStart start, uint32_t* thread_id = nullptr);

// Decrements the suspend count; the thread runs when it reaches 0.
// Returns the previous count, or 0xFFFFFFFF for a bad handle.
uint32_t resume_thread(Handle h);

// Priorities are recorded (the process may not raise real priorities without
// privileges); get_thread_priority() returns what was set, kPriorityNormal by default.
bool set_thread_priority(Handle h, int priority);
int get_thread_priority(Handle h);

// The exit code, or kStillActive while the thread runs.
bool get_exit_code_thread(Handle h, uint32_t* code);

// Cooperative stop.
bool request_thread_stop(Handle h);
bool thread_stop_requested();  // for the calling thread

// Abandons the thread (see above).
bool terminate_thread(Handle h, uint32_t exit_code);
// Whether the calling thread was abandoned: it runs on, but its owner has given up on it
// and may have put another thread in its place.
bool current_thread_abandoned();
// How many threads were abandoned since start (or since reset, for tests).
uint32_t abandoned_thread_count();
void reset_abandoned_thread_count();

// A small unique id of the calling thread (never 0).
uint32_t current_thread_id();
// The id of the thread behind a handle (0 for a bad handle).
uint32_t thread_id_of(Handle h);

}  // namespace plat
