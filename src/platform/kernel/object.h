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

// One blocked wait() / wait_any() call. Its condition variable is shared: whoever
// releases the waiter wakes it after letting go of the kernel lock, and may do so after
// the waiter has seen itself released and gone.
struct Waiter {
    std::shared_ptr<std::condition_variable> cv = std::make_shared<std::condition_variable>();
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

// The one kernel lock. Everything in Object is guarded by it. The waiters released
// while it is held are woken as it is let go, not before: a thread woken while the lock
// is still held would find it taken, and sleep again at once.
class KernelLock {
public:
    void lock() { m_mutex.lock(); }
    bool try_lock() { return m_mutex.try_lock(); }
    void unlock();
    // The mutex itself, for a condition variable's wait: letting go of it that way
    // wakes no one, so wake_held() first.
    std::mutex& native() { return m_mutex; }
    // (Lock held.) Wakes this released waiter when the lock is let go.
    void wake_on_unlock(std::shared_ptr<std::condition_variable> cv);
    // (Lock held.) Wakes the waiters released so far now, before a wait that lets go of
    // the lock through native().
    void wake_held();

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<std::condition_variable>> m_released;  // guarded by m_mutex
};

KernelLock& lock();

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
int wait_objects(std::unique_lock<KernelLock>& lk, const std::vector<std::shared_ptr<Object>>& objs,
                 uint32_t timeout_ms);

}  // namespace plat::kernel
