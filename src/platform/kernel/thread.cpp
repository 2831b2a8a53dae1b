// Threads: real std::threads behind kernel handles, with a start gate for threads
// created suspended and a cooperative stop flag.
#include "platform/kernel/thread.h"

#include <atomic>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/object.h"
#include "platform/trace/trace.h"

namespace plat {
namespace kernel {

struct ThreadObject final : Object {
    ThreadObject() : Object(Kind::Thread) {}
    ~ThreadObject() override
    {
        if (!thread.joinable())
            return;
        // The last reference is dropped either by the thread itself as it ends, or by
        // a closer after the thread let go of its own (so it has finished, or it was
        // abandoned and still holds it). Only the second case may join.
        if (thread.get_id() == std::this_thread::get_id() || !exited.load())
            thread.detach();
        else
            thread.join();
    }
    bool signalled(uint32_t) const override { return finished; }

    uint32_t id = 0;
    int priority = kPriorityNormal;
    uint32_t suspend = 0;
    bool finished = false;
    bool abandoned = false;
    uint32_t exit_code = kStillActive;
    CountedThread counted;  // the clock it is counted on, from when it may run
    std::atomic<bool> stop{false};
    std::atomic<bool> exited{false};
    std::condition_variable gate;
    std::thread thread;
};

}  // namespace kernel

using namespace kernel;

namespace {

struct ThreadCounters {
    std::atomic<uint32_t> next_id{1};
    std::atomic<uint32_t> abandoned{0};
};
// Thread ids and the count of threads given up on are the process's own.
ThreadCounters g_counters;
struct ThreadSelf {
    uint32_t id = 0;
    ThreadObject* self = nullptr;
};
// Each thread's own record of itself: per thread by nature. It has no destructor, so
// that it still answers while the thread's other locals are destroyed at its end.
thread_local ThreadSelf t_me;
// The record of a thread not made here, kept alive by the thread itself.
thread_local std::shared_ptr<ThreadObject> t_foreign;

ThreadObject* self_locked()
{
    if (t_me.self)
        return t_me.self;
    if (!t_foreign) {
        t_foreign = std::make_shared<ThreadObject>();
        t_foreign->id = current_thread_id();
    }
    return t_foreign.get();
}

// Resolves a thread handle (or kCurrentThread) with the lock held.
ThreadObject* thread_locked(Handle h, std::shared_ptr<Object>& keep)
{
    if (h == kCurrentThread)
        return self_locked();
    keep = find(h);
    if (!keep || keep->kind != Kind::Thread) {
        set_last_error(kErrorInvalidHandle);
        return nullptr;
    }
    return static_cast<ThreadObject*>(keep.get());
}

void run(const std::shared_ptr<ThreadObject>& self, const std::function<uint32_t()>& fn)
{
    t_me.id = self->id;
    t_me.self = self.get();
    bool go;
    {
        // Nothing is released in this hold: the lock's own mutex may be waited on.
        std::unique_lock lk(lock().native());
        self->gate.wait(lk, [&] { return self->suspend == 0 || self->abandoned; });
        go = !self->abandoned;
    }
    // Outside the lock: on a clock that takes turns this returns at the thread's first.
    clock_thread_enter(self->counted);
    uint32_t code = go ? fn() : 0;
    {
        std::lock_guard lk(lock());
        if (!self->abandoned) {
            self->finished = true;
            self->exit_code = code;
            wake(*self);
        }
        // Under the lock: a thread waiting for this one cannot go on (and end the
        // clock's life) before the clock has let go of it.
        clock_thread_exit();
    }
    t_me.self = nullptr;
    self->exited.store(true);
}

}  // namespace

uint32_t current_thread_id()
{
    if (t_me.id == 0)
        t_me.id = g_counters.next_id.fetch_add(1);
    return t_me.id;
}

Handle create_thread(std::function<uint32_t()> fn, ThreadStart start, uint32_t* thread_id)
{
    auto obj = std::make_shared<ThreadObject>();
    obj->id = g_counters.next_id.fetch_add(1);
    obj->suspend = start == ThreadStart::Suspended ? 1 : 0;
    Handle h;
    {
        std::lock_guard lk(lock());
        h = add_handle(obj);
        if (obj->suspend == 0)
            obj->counted = clock_counted_thread();
    }
    try {
        obj->thread = std::thread([obj, fn = std::move(fn)] { run(obj, fn); });
    } catch (...) {
        std::lock_guard lk(lock());
        if (obj->counted.clock)
            obj->counted.clock->cancel_thread(obj->counted.ticket);
        remove_handle(h);
        set_last_error(kErrorNotEnoughMemory);
        return kNullHandle;
    }
    if (thread_id)
        *thread_id = obj->id;
    set_last_error(kErrorSuccess);
    return h;
}

Handle create_thread(ThreadProc proc, void* arg, ThreadStart start, uint32_t /*stack_size*/, uint32_t* thread_id)
{
    if (!proc) {
        set_last_error(kErrorInvalidParameter);
        return kNullHandle;
    }
    return create_thread([proc, arg] { return proc(arg); }, start, thread_id);
}

uint32_t resume_thread(Handle h)
{
    std::lock_guard lk(lock());
    std::shared_ptr<Object> keep;
    ThreadObject* t = thread_locked(h, keep);
    if (!t)
        return 0xFFFFFFFFu;
    uint32_t previous = t->suspend;
    if (t->suspend > 0 && --t->suspend == 0) {
        if (!t->abandoned && !t->counted.clock)
            t->counted = clock_counted_thread();
        t->gate.notify_all();
    }
    return previous;
}

bool set_thread_priority(Handle h, int priority)
{
    if (priority < 0 || priority > 7) {
        set_last_error(kErrorInvalidParameter);
        return false;
    }
    uint32_t id;
    {
        std::lock_guard lk(lock());
        std::shared_ptr<Object> keep;
        ThreadObject* t = thread_locked(h, keep);
        if (!t)
            return false;
        t->priority = priority;
        id = t->id;
    }
    trace::recordf("thread", "priority %u %d", id, priority);
    return true;
}

int get_thread_priority(Handle h)
{
    std::lock_guard lk(lock());
    std::shared_ptr<Object> keep;
    ThreadObject* t = thread_locked(h, keep);
    return t ? t->priority : kPriorityNormal;
}

bool get_exit_code_thread(Handle h, uint32_t* code)
{
    std::lock_guard lk(lock());
    std::shared_ptr<Object> keep;
    ThreadObject* t = thread_locked(h, keep);
    if (!t || !code) {
        if (t)
            set_last_error(kErrorInvalidParameter);
        return false;
    }
    *code = t->finished ? t->exit_code : kStillActive;
    return true;
}

bool request_thread_stop(Handle h)
{
    std::lock_guard lk(lock());
    std::shared_ptr<Object> keep;
    ThreadObject* t = thread_locked(h, keep);
    if (!t)
        return false;
    t->stop.store(true);
    return true;
}

bool thread_stop_requested() { return t_me.self && t_me.self->stop.load(std::memory_order_relaxed); }

bool current_thread_abandoned()
{
    if (!t_me.self)
        return false;
    std::lock_guard lk(lock());
    return t_me.self->abandoned;
}

bool terminate_thread(Handle h, uint32_t exit_code)
{
    uint32_t id;
    {
        std::lock_guard lk(lock());
        std::shared_ptr<Object> keep;
        ThreadObject* t = thread_locked(h, keep);
        if (!t)
            return false;
        if (t->finished)
            return true;
        if (t == t_me.self || t == t_foreign.get()) {
            set_last_error(kErrorInvalidParameter);  // a thread cannot abandon itself
            return false;
        }
        t->abandoned = true;
        t->finished = true;
        t->exit_code = exit_code;
        t->stop.store(true);
        t->gate.notify_all();
        wake(*t);
        id = t->id;
    }
    g_counters.abandoned.fetch_add(1);
    debug_printf("thread %u did not stop and was abandoned", id);
    trace::recordf("thread", "abandoned %u", id);
    return true;
}

uint32_t abandoned_thread_count() { return g_counters.abandoned.load(); }
void reset_abandoned_thread_count() { g_counters.abandoned.store(0); }

uint32_t thread_id_of(Handle h)
{
    std::lock_guard lk(lock());
    std::shared_ptr<Object> keep;
    ThreadObject* t = thread_locked(h, keep);
    return t ? t->id : 0;
}

}  // namespace plat
