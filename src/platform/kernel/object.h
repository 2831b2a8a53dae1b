// Internal to the kernel: the handle table and the waiting machinery shared by
// threads, mutexes, events and message queues. Not for use outside src/platform/kernel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/types.h"

namespace plat::kernel {

enum class Kind { Event, Mutex, Thread, Queue, File };

struct Object;

// One blocked wait() / wait_any() call.
struct Waiter {
    std::condition_variable cv;
    uint32_t thread_id = 0;
    int fired = -1;  // index of the object that released the waiter
    std::vector<Object*> on;
};

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    // Called with the kernel lock held.
    virtual bool signalled(uint32_t thread_id) const = 0;
    virtual void consume(uint32_t /*thread_id*/) {}
    // Called when a handle to the object is closed, with the lock held.
    virtual void on_handle_closed() {}

    Kind kind;
    std::u16string name;
    std::list<std::pair<Waiter*, int>> waiters;  // in arrival order
};

// The one kernel lock. Everything in Object is guarded by it.
std::mutex& lock();

// Handle table (lock held).
Handle add_handle(std::shared_ptr<Object> obj);
void remove_handle(Handle h);
std::shared_ptr<Object> find(Handle h);  // null and kErrorInvalidHandle when unknown
std::shared_ptr<Object> find_named(const std::u16string& name);
void add_name(const std::u16string& name, const std::shared_ptr<Object>& obj);

// Releases waiters that the object's new state satisfies (lock held).
void wake(Object& obj);
// Releases the first waiter (or all) now waiting, whatever the state (pulse).
void release_waiters(Object& obj, bool all);

// Blocks until one of objs is signalled (lock held through `lk`); returns its index,
// or -1 after the time-out. Consumes the object for the caller.
int wait_objects(std::unique_lock<std::mutex>& lk, const std::vector<std::shared_ptr<Object>>& objs,
                 uint32_t timeout_ms);

}  // namespace plat::kernel
