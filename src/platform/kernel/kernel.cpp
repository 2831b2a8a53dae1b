// The handle table, waiting, mutexes and events.
#include <algorithm>
#include <unordered_map>

#include "platform/kernel/clock.h"
#include "platform/kernel/object.h"
#include "platform/kernel/queue.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"

namespace plat {
namespace {

// The last error is each thread's own, as the calls that set it.
thread_local uint32_t t_last_error = 0;

}  // namespace

uint32_t last_error() { return t_last_error; }
void set_last_error(uint32_t code) { t_last_error = code; }

namespace kernel {
namespace {

// The mutex guards both maps. Names are weak references, so a name alone does not keep its object
// alive; handles and waits in progress do.
struct Table {
    KernelLock mutex;
    std::unordered_map<Handle, std::shared_ptr<Object>> handles;
    std::unordered_map<std::u16string, std::weak_ptr<Object>> names;
    Handle next = 0;
};

Table& table()
{
    static Table* t = new Table;  // never destroyed: detached threads may outlive main()
    return *t;
}

// Ends one wait. The waiter leaves the list of each object it was queued on, because it lives on
// its thread's stack and is gone once that thread returns.
void fire(Waiter& w, int index)
{
    w.fired = index;
    for (Object* o : w.on)
        o->waiters.remove_if([&](const auto& p) { return p.first == &w; });
    w.on.clear();
    // The condition variable is shared, so the notification after the unlock stays valid even if
    // the waiter has already returned.
    lock().wake_on_unlock(w.cv);
}

}  // namespace

KernelLock& lock() { return table().mutex; }

void KernelLock::unlock()
{
    if (m_released.empty()) {
        m_mutex.unlock();
        return;
    }
    std::vector<std::shared_ptr<std::condition_variable>> released;
    // Taken out while the lock is still held, since another thread may add to the list as soon as
    // it is free. Notifying after the unlock spares the woken threads from blocking on this lock
    // at once.
    released.swap(m_released);
    m_mutex.unlock();
    for (const auto& cv : released)
        cv->notify_one();
}

void KernelLock::wake_on_unlock(std::shared_ptr<std::condition_variable> cv) { m_released.push_back(std::move(cv)); }

void KernelLock::wake_held()
{
    for (const auto& cv : m_released)
        cv->notify_one();
    m_released.clear();
}

Handle add_handle(std::shared_ptr<Object> obj)
{
    Table& t = table();
    // The counter moves on by 4 from the last handle given, so a value just closed is not handed
    // out again at once. Reserved values and those still open are skipped.
    do {
        t.next += 4;
    } while (t.next == kNullHandle || t.next == kCurrentThread || t.handles.count(t.next));
    t.handles.emplace(t.next, std::move(obj));
    return t.next;
}

void remove_handle(Handle h) { table().handles.erase(h); }

// The caller holds the lock. The returned reference keeps the object alive even if another thread
// closes the handle afterwards.
std::shared_ptr<Object> find(Handle h)
{
    Table& t = table();
    auto it = t.handles.find(h);
    if (it == t.handles.end()) {
        set_last_error(kErrorInvalidHandle);
        return nullptr;
    }
    return it->second;
}

std::shared_ptr<Object> find_named(const std::u16string& name)
{
    Table& t = table();
    auto it = t.names.find(name);
    if (it == t.names.end())
        return nullptr;
    auto obj = it->second.lock();
    // A name whose object has died is dropped here, when it is next looked up.
    if (!obj)
        t.names.erase(it);
    return obj;
}

void add_name(const std::u16string& name, const std::shared_ptr<Object>& obj) { table().names[name] = obj; }

// Serves waiters in order of arrival for as long as the object stays signalled. With three
// waiters, an auto-reset event is consumed by the first and the loop stops, while a manual one
// releases all three. Consuming on the waiter's behalf, before it runs, means no other thread can
// take the object in between.
void wake(Object& obj)
{
    while (!obj.waiters.empty()) {
        auto [w, index] = obj.waiters.front();
        if (!obj.signalled(w->thread_id))
            break;
        obj.consume(w->thread_id);
        fire(*w, index);
    }
}

// Releases waiters without asking signalled() or calling consume(), so the object's state does not
// change.
void release_waiters(Object& obj, bool all)
{
    while (!obj.waiters.empty()) {
        auto [w, index] = obj.waiters.front();
        fire(*w, index);
        if (!all)
            break;
    }
}

// Returns the index of the object that ended the wait, or -1 on time-out. The lock is held on
// entry and on return. If several objects are signalled at the start, the lowest index wins and
// only that one is consumed.
int wait_objects(std::unique_lock<KernelLock>& lk, const std::vector<std::shared_ptr<Object>>& objs,
                 uint32_t timeout_ms)
{
    const uint32_t tid = current_thread_id();
    for (size_t i = 0; i < objs.size(); ++i) {
        if (objs[i]->signalled(tid)) {
            objs[i]->consume(tid);
            return static_cast<int>(i);
        }
    }
    if (timeout_ms == 0)
        return -1;
    // Lives on this stack frame, so it must be off the objects' lists before the return: fire()
    // sees to that, or the clean-up after a time-out.
    Waiter w;
    w.thread_id = tid;
    for (size_t i = 0; i < objs.size(); ++i) {
        objs[i]->waiters.emplace_back(&w, static_cast<int>(i));
        w.on.push_back(objs[i].get());
    }
    // The wait lets go of the lock unseen by KernelLock: what this thread released
    // before (none of today's callers does) is woken first.
    lk.mutex()->wake_held();
    // Adopts the native mutex already held, so that the wait can unlock and relock it. The
    // release() afterwards gives it up without unlocking, as lk still owns it.
    std::unique_lock<std::mutex> held(lk.mutex()->native(), std::adopt_lock);
    wait_on_clock(held, *w.cv, timeout_ms, [&] { return w.fired >= 0; });
    held.release();
    if (w.fired < 0) {
        for (Object* o : w.on)
            o->waiters.remove_if([&](const auto& p) { return p.first == &w; });
    }
    return w.fired;
}

// ---- Events and mutexes ----

struct EventObject final : Object {
    EventObject(bool m, bool s) : Object(Kind::Event), manual(m), set(s) {}
    bool signalled(uint32_t) const override { return set; }
    void consume(uint32_t) override
    {
        // A successful wait uses up an auto-reset event; a manual one stays set until it is reset
        // or pulsed.
        if (!manual)
            set = false;
    }
    bool manual;
    bool set;
    // Shared, so a wait can go on calling its copy without the lock even after the event's pump is
    // replaced.
    std::shared_ptr<const std::function<uint32_t()>> pump;  // set_event_pump
};

struct MutexObject final : Object {
    MutexObject() : Object(Kind::Mutex) {}
    // The owner may take it again without blocking. Two waits by one thread make count 2, and it
    // takes two releases to free the mutex.
    bool signalled(uint32_t tid) const override { return count == 0 || owner == tid; }
    void consume(uint32_t tid) override
    {
        owner = tid;
        ++count;
    }
    uint32_t owner = 0;
    uint32_t count = 0;
};

namespace {

// Creates a (possibly named) object, or joins the existing one of that name.
template <class Make>
Handle create_named(std::u16string_view name, Kind kind, Make make, bool* existed)
{
    if (existed)
        *existed = false;
    if (name.size() > kMaxNameLength) {
        set_last_error(kErrorInvalidParameter);
        return kNullHandle;
    }
    // Held from the lookup to the insertion, so two threads creating the same name end up with one
    // object.
    std::lock_guard lk(lock());
    std::u16string key(name);
    if (!key.empty()) {
        if (auto obj = find_named(key)) {
            if (obj->kind != kind) {
                set_last_error(kErrorInvalidHandle);
                return kNullHandle;
            }
            if (existed)
                *existed = true;
            Handle h = add_handle(obj);
            // Joining succeeds with a valid handle; only the last error and existed tell the
            // caller that the object is not new.
            set_last_error(kErrorAlreadyExists);
            return h;
        }
    }
    std::shared_ptr<Object> obj = make();
    obj->name = key;
    if (!key.empty())
        add_name(key, obj);
    Handle h = add_handle(std::move(obj));
    set_last_error(kErrorSuccess);
    return h;
}

// The pointer is borrowed from obj, which the caller must keep for as long as it uses the result.
template <class T>
T* as(const std::shared_ptr<Object>& obj, Kind kind)
{
    if (!obj || obj->kind != kind) {
        set_last_error(kErrorInvalidHandle);
        return nullptr;
    }
    return static_cast<T*>(obj.get());
}

}  // namespace
}  // namespace kernel

using namespace kernel;

bool close_handle(Handle h)
{
    std::shared_ptr<Object> doomed;  // destroyed after the lock is released
    {
        std::lock_guard lk(lock());
        auto obj = find(h);
        if (!obj)
            return false;
        obj->on_handle_closed();
        // Waits in progress hold their own references, so removing the handle does not destroy the
        // object under them.
        doomed = std::move(obj);
        remove_handle(h);
    }
    return true;
}

uint32_t wait(Handle h, uint32_t timeout_ms) { return wait_any(std::span<const Handle>(&h, 1), timeout_ms); }

uint32_t wait_any(std::span<const Handle> handles, uint32_t timeout_ms)
{
    if (handles.empty() || handles.size() > 64) {
        set_last_error(kErrorInvalidParameter);
        return kWaitFailed;
    }
    std::unique_lock lk(lock());
    std::vector<std::shared_ptr<Object>> objs;
    std::vector<std::shared_ptr<const std::function<uint32_t()>>> pumps;
    for (Handle h : handles) {
        // One bad handle fails the whole call before anything is waited on or consumed.
        std::shared_ptr<Object> o = h == kCurrentThread ? nullptr : find(h);
        if (!o) {
            set_last_error(kErrorInvalidHandle);
            return kWaitFailed;
        }
        // A wait with a zero time-out only looks at the present state and runs no pumps.
        if (o->kind == Kind::Event && timeout_ms != 0)
            if (const auto& pump = static_cast<EventObject*>(o.get())->pump)
                pumps.push_back(pump);
        objs.push_back(std::move(o));
    }
    if (pumps.empty()) {
        const int i = wait_objects(lk, objs, timeout_ms);
        return i < 0 ? kWaitTimeout : kWaitObject0 + static_cast<uint32_t>(i);
    }
    // The pumps run unlocked (they set their events through set_event), then the wait
    // lasts until the earliest time one of them may set its event again, or the caller's
    // time-out, whichever comes first.
    const uint64_t until = timeout_ms == kInfinite ? UINT64_MAX : clock_now_ms() + timeout_ms;
    for (;;) {
        lk.unlock();
        uint32_t next = kInfinite;
        for (const auto& pump : pumps)
            next = std::min(next, (*pump)());
        lk.lock();
        const uint64_t now = clock_now_ms();
        const uint64_t left = until == UINT64_MAX ? kInfinite : until > now ? until - now : 0;
        // With a time-out of 100 and a pump that answers 30, the first step is 30 and the pumps
        // are then asked again. Once only 10 are left, the step is 10 and its end is the caller's
        // time-out. With nothing left, the step is 0, which still looks at the objects one last
        // time.
        const bool pumped_first = next < left;
        // A pump due at once is asked again after a millisecond rather than in a loop.
        const uint32_t step = pumped_first ? std::max<uint32_t>(next, 1) : uint32_t(std::min<uint64_t>(left, kInfinite));
        const int i = wait_objects(lk, objs, step);
        if (i >= 0)
            return kWaitObject0 + static_cast<uint32_t>(i);
        if (!pumped_first)
            return kWaitTimeout;
    }
}

uint32_t waiting_threads(Handle h)
{
    std::lock_guard lk(lock());
    auto obj = find(h);
    return obj ? static_cast<uint32_t>(obj->waiters.size()) : 0;
}

Handle create_mutex(std::u16string_view name, bool initially_owned)
{
    bool existed = false;
    Handle h = create_named(
        name, Kind::Mutex, [] { return std::make_shared<MutexObject>(); }, &existed);
    // A mutex that already existed is not taken, whatever initially_owned says; the caller has to
    // wait for it.
    if (h != kNullHandle && initially_owned && !existed) {
        std::lock_guard lk(lock());
        static_cast<MutexObject*>(find(h).get())->consume(current_thread_id());
    }
    return h;
}

Handle create_mutex(bool initially_owned) { return create_mutex(std::u16string_view{}, initially_owned); }

bool release_mutex(Handle h)
{
    std::lock_guard lk(lock());
    auto obj = find(h);
    auto* m = as<MutexObject>(obj, Kind::Mutex);
    if (!m)
        return false;
    if (m->count == 0 || m->owner != current_thread_id()) {
        set_last_error(kErrorNotOwner);
        return false;
    }
    if (--m->count == 0) {
        m->owner = 0;
        // Ownership passes straight to the first waiter, if there is one, before the lock is let
        // go. The count must already be 0 here, or the waiter would not see the mutex as
        // signalled.
        wake(*m);
    }
    return true;
}

Handle create_event(std::u16string_view name, EventReset reset, bool initially_set)
{
    return create_named(
        name, Kind::Event, [&] { return std::make_shared<EventObject>(reset == EventReset::Manual, initially_set); },
        nullptr);
}

Handle create_event(EventReset reset, bool initially_set)
{
    return create_event(std::u16string_view{}, reset, initially_set);
}

Handle open_event(std::u16string_view name)
{
    std::lock_guard lk(lock());
    auto obj = name.empty() ? nullptr : find_named(std::u16string(name));
    // A missing name and a name held by another kind of object give the same error.
    if (!obj || obj->kind != Kind::Event) {
        set_last_error(kErrorFileNotFound);
        return kNullHandle;
    }
    return add_handle(obj);
}

namespace {

// Runs f under the lock, so that a change of state and the wake-ups it causes are one step to
// other threads.
template <class F>
bool with_event(Handle h, F f)
{
    std::lock_guard lk(lock());
    auto obj = find(h);
    auto* e = as<EventObject>(obj, Kind::Event);
    if (!e)
        return false;
    f(*e);
    return true;
}

}  // namespace

bool set_event(Handle h)
{
    return with_event(h, [](EventObject& e) {
        // With nobody waiting the event stays set, and a later wait returns at once.
        e.set = true;
        wake(e);
    });
}

bool reset_event(Handle h)
{
    return with_event(h, [](EventObject& e) { e.set = false; });
}

bool pulse_event(Handle h)
{
    return with_event(h, [](EventObject& e) {
        // Releases the threads waiting now, all for a manual event and one for an auto-reset
        // event. The event ends up unset, so a thread that starts to wait later does not see the
        // pulse.
        release_waiters(e, e.manual);
        e.set = false;
    });
}

bool set_event_pump(Handle h, std::function<uint32_t()> pump)
{
    // An empty function removes the pump. Waits already running keep the pumps they collected at
    // their start.
    auto shared = pump ? std::make_shared<const std::function<uint32_t()>>(std::move(pump)) : nullptr;
    return with_event(h, [&](EventObject& e) { e.pump = std::move(shared); });
}

}  // namespace plat
