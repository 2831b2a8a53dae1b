// Synchronisation: critical sections, mutexes, events, and waiting on handles.
//
// Mutexes and events may carry a name. Names form one process-wide namespace:
// creating an object whose name already exists returns a new handle to the same
// object and sets last_error() to kErrorAlreadyExists (183); the name of an object of
// another kind fails with kErrorInvalidHandle. An object lives until its last
// handle is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>

#include "platform/kernel/types.h"

namespace plat {

// Closes any kernel handle (thread, mutex, event, message queue).
// False with kErrorInvalidHandle for an unknown handle.
bool close_handle(Handle h);

// Waits until the object is signalled: an event is set, a mutex is free (it is then
// owned by the caller), a thread has ended, a message queue has a message to read.
// Returns kWaitObject0, kWaitTimeout, or kWaitFailed (last_error() says why).
// Time-outs run on the kernel clock (see clock.h).
uint32_t wait(Handle h, uint32_t timeout_ms);

// Waits until any one of the objects is signalled; returns kWaitObject0 + the index
// of the first one (in order) that is, kWaitTimeout or kWaitFailed. Exactly one
// object is consumed (an auto-reset event is reset, a mutex is taken).
uint32_t wait_any(std::span<const Handle> handles, uint32_t timeout_ms);

// How many threads are blocked on the object right now. For tests that must know a
// waiter is in place before they act; 0 for an unknown handle.
uint32_t waiting_threads(Handle h);

// ---- Critical section: a recursive lock local to the process. ----
class CriticalSection {
public:
    void enter() { m_mutex.lock(); }
    bool try_enter() { return m_mutex.try_lock(); }
    void leave() { m_mutex.unlock(); }
    // For std::lock_guard / std::unique_lock.
    void lock() { enter(); }
    void unlock() { leave(); }
    bool try_lock() { return try_enter(); }

private:
    std::recursive_mutex m_mutex;
};

// ---- Mutex: recursive, owned by a thread, waitable. ----
// create_mutex(name, initially_owned): null name for an unnamed mutex. When the named
// mutex already exists the caller does not become its owner (and 183 is reported).
Handle create_mutex(std::u16string_view name, bool initially_owned);
Handle create_mutex(bool initially_owned);
// Fails with kErrorNotOwner when the caller does not own the mutex.
bool release_mutex(Handle h);

// ---- Event: auto-reset (releases one waiter, then clears) or manual-reset. ----
enum class EventReset { Auto, Manual };
Handle create_event(std::u16string_view name, EventReset reset, bool initially_set);
Handle create_event(EventReset reset, bool initially_set);
// Opens an existing named event (null with kErrorFileNotFound when there is none).
Handle open_event(std::u16string_view name);
bool set_event(Handle h);
bool reset_event(Handle h);
// Releases only the threads waiting at this moment (all of them for a manual event,
// one for an auto event) and leaves the event clear.
bool pulse_event(Handle h);
// An event that whoever sets it can also set on demand: a thread about to block on it (a
// wait with a time-out, not a look) first calls `pump` (on the waiting thread, with no
// lock of the kernel held), which may
// set it, and gets how many ms from now it may set it next (kInfinite: not by time). The
// wait then sleeps no longer than that before it calls the pump again, so a producer
// that works by time need not wake a thread of its own to tell a waiter. An empty
// function takes the pump away. False for a handle that is not an event.
bool set_event_pump(Handle h, std::function<uint32_t()> pump);

}  // namespace plat
