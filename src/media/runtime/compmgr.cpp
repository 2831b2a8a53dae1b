/*
 * Keeps component classes in a vector ordered by class id and turns an id into an object through
 * the constructor stored with it. An id with no entry goes to the plug-in loader, itself made from
 * an entry of the same vector, and is then looked up a second time. Enumeration walks the vector
 * first and the loader's list after it; the search by type is built on that enumeration. The
 * bounded lock covers the vectors and the recursive mutex covers the loader. Where both are needed
 * the mutex is taken first, and the bounded lock is let go before the mutex is taken.
 */
#include "media/runtime/compmgr.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "media/runtime/plugin_loader.h"
#include "platform/kernel/clock.h"
#include "media/runtime/vec.h"

namespace {

// A lock that is given up after a bound. (Built on a condition variable rather than
// std::timed_mutex, whose timed wait the thread checker cannot follow.)
class TimedLock {
public:
    // std::unique_lock calls this when built with a duration, and owns_lock() then tells whether
    // the bound ran out. The flag is tested and set under m_mutex, so only one of several waiters
    // can take it.
    bool try_lock_for(std::chrono::milliseconds bound)
    {
        std::unique_lock l(m_mutex);
        if (!plat::wait_on_clock(l, m_free, uint32_t(bound.count()), [this] { return !m_held; }))
            return false;
        m_held = true;
        return true;
    }
    void unlock()
    {
        {
            // Cleared under m_mutex, so that a waiter cannot test the flag, miss the change and
            // then sleep through the notification.
            std::lock_guard l(m_mutex);
            m_held = false;
        }
        m_free.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    bool m_held = false;
};

// Lives by value in the vector; lookup copies it out whole, so that no pointer into the vector is
// used after the lock is released.
struct CompClassEntry {
    uint32_t class_id;
    uint32_t serial;
    uint32_t main_type;
    uint32_t sub_type;
    uint32_t priority;
    uint32_t reserved;
    CompConstructor constructor;
};
static_assert(sizeof(CompClassEntry) % 4 == 0);

// compmgr_destroy frees data with the manager's context, so the block must have been allocated
// from that context.
struct CompProperty {
    uint32_t id;
    uint32_t size;
    void* data;
};

}  // namespace

struct CompManager {
    Vec* classes = nullptr;  // CompClassEntry, sorted by class id
    Vec* props = nullptr;    // CompProperty
    AllocContext context = 0;
    // Serial for the next class; a failed registration does not use one up.
    uint32_t counter = 0;
    // A real lock with a short bound: a busy manager fails fast with status 1.
    TimedLock lock;
    std::chrono::milliseconds lock_timeout{5};
    // Guards the loader's creation and its loads (a plug-in may re-enter).
    std::recursive_mutex loader_mutex;
    // Null until obtain_loader has both constructed and opened one, then kept until
    // compmgr_destroy. Read and written with loader_mutex held.
    CompObject* loader = nullptr;
};

// First an index into the registered classes, then the loader's own handle, which stays null when
// there was no loader to ask.
struct CompEnum {
    int32_t next;
    uint32_t* loader_enum;
};

namespace {

// Index of the first entry whose id is at least class_id (the count when none).
int32_t lower_bound_locked(CompManager* m, uint32_t class_id, CompClassEntry** found)
{
    int32_t count = 0;
    vec_count(m->classes, &count);
    *found = nullptr;
    // Stopping at the first id not below class_id relies on the ascending order. With ids 10, 20
    // and 40, asking for 30 returns 2 and leaves found null; asking for 20 returns 1 and sets it.
    for (int32_t i = 0; i < count; ++i) {
        void* p = nullptr;
        vec_at(m->classes, i, &p);
        auto* e = static_cast<CompClassEntry*>(p);
        if (e->class_id >= class_id) {
            if (e->class_id == class_id)
                *found = e;
            return i;
        }
    }
    return count;
}

// Finds and copies a class under one hold of the lock: 0, 1 (busy) or 12.
int32_t lookup(CompManager* m, uint32_t class_id, CompClassEntry* out)
{
    std::unique_lock lk(m->lock, m->lock_timeout);
    if (!lk.owns_lock())
        return kCompBusy;
    CompClassEntry* e = nullptr;
    lower_bound_locked(m, class_id, &e);
    if (!e)
        return kCompNotFound;
    *out = *e;
    return kCompOk;
}

// The plug-in loader, created and opened on first need (loader_mutex held).
CompObject* obtain_loader(CompManager* m)
{
    if (m->loader)
        return m->loader;
    CompClassEntry e;
    // A busy lock ends here with null as well; nothing is stored, so the next call tries again.
    if (lookup(m, kPluginLoaderClass, &e) != kCompOk)
        return nullptr;
    CompObject* loader = nullptr;
    if (e.constructor(m, &loader) != kCompOk || !loader)
        return nullptr;
    char16_t path[128] = {};
    // Two bytes are held back so that the zeroed last unit ends the string: a property of 254
    // bytes fills path[0] to path[126], and path[127] stays 0. When the property cannot be read,
    // the loader is opened with null instead.
    const bool have_path = compmgr_get_prop(m, kCompPropPluginPath, path, sizeof path - 2) == kCompOk;
    if (loader_ops(loader)->open(loader, have_path ? path : nullptr) != kCompOk) {
        loader_ops(loader)->release(loader);
        return nullptr;
    }
    m->loader = loader;
    return loader;
}

bool registered(CompManager* m, uint32_t class_id)
{
    CompClassEntry e;
    return lookup(m, class_id, &e) == kCompOk;
}

}  // namespace

extern "C" {

int32_t compmgr_create(AllocContext context, CompManager** out)
{
    if (!out)
        return kCompBadArg;
    *out = nullptr;
    auto* m = new (std::nothrow) CompManager;
    if (!m)
        return kCompNoMemory;
    m->context = context;
    // The chain stops at the first failure, so the loader class is registered only once both
    // vectors exist.
    if (vec_create(sizeof(CompClassEntry), context, &m->classes) != 0 ||
        vec_create(sizeof(CompProperty), context, &m->props) != 0 ||
        compmgr_register(m, kPluginLoaderClass, kPluginLoaderMain, kPluginLoaderSub, kPluginLoaderPriority,
                         plugin_loader_create) != kCompOk) {
        vec_destroy(m->classes);
        vec_destroy(m->props);
        delete m;
        return kCompNoMemory;
    }
    *out = m;
    return kCompOk;
}

int32_t compmgr_destroy(CompManager* m)
{
    if (!m)
        return kCompBadArg;
    {
        // Wait for users still inside a call; a destroy racing new calls is a
        // caller's error, so a busy lock does not stop it.
        std::unique_lock lk(m->lock, m->lock_timeout);
        int32_t count = 0;
        vec_count(m->props, &count);
        for (int32_t i = count - 1; i >= 0; --i) {
            void* p = nullptr;
            vec_at(m->props, i, &p);
            mem_free(m->context, static_cast<CompProperty*>(p)->data);
        }
    }
    vec_destroy(m->props);
    vec_destroy(m->classes);
    {
        // The inner block lets go of loader_mutex before delete destroys it along with the
        // manager.
        std::lock_guard lg(m->loader_mutex);
        if (m->loader)
            loader_ops(m->loader)->release(m->loader);
        m->loader = nullptr;
    }
    delete m;
    return kCompOk;
}

int32_t compmgr_register(CompManager* m, uint32_t class_id, uint32_t main_type, uint32_t sub_type, uint32_t priority,
                         CompConstructor constructor)
{
    if (!m || !constructor)
        return kCompBadArg;
    std::unique_lock lk(m->lock, m->lock_timeout);
    if (!lk.owns_lock())
        return kCompBusy;
    CompClassEntry* existing = nullptr;
    const int32_t at = lower_bound_locked(m, class_id, &existing);
    if (existing)
        return kCompExists;
    CompClassEntry e{class_id, m->counter, main_type, sub_type, priority, 0, constructor};
    int32_t count = 0;
    vec_count(m->classes, &count);
    // Keeps the vector sorted. With 10 and 30 stored, 20 gets position 1 and goes in before 30,
    // while 40 gets position 2, the count, and is appended.
    int32_t s = at == count ? vec_append(m->classes, &e, nullptr) : vec_insert(m->classes, at, &e);
    if (s != 0 && s != 1)
        return s;
    ++m->counter;
    return kCompOk;
}

int32_t compmgr_create_instance(CompManager* m, uint32_t class_id, CompObject** out)
{
    if (!m || !out)
        return kCompBadArg;
    *out = nullptr;
    CompClassEntry e;
    int32_t s = lookup(m, class_id, &e);
    // Only a class known to be absent leads to a load; a busy lock says nothing about the registry
    // and is reported as such.
    if (s == kCompNotFound) {
        // Stays held through the load and the second lookup. That lookup is needed because the
        // constructor comes from the registry, not from the loader's answer.
        std::lock_guard lg(m->loader_mutex);
        // No manager lock is held here: the plug-in registers its classes.
        if (CompObject* loader = obtain_loader(m); loader && loader_ops(loader)->load(loader, class_id) == kCompOk)
            s = lookup(m, class_id, &e);
    }
    if (s != kCompOk)
        return s == kCompBusy ? kCompBusy : kCompNotFound;
    // This call holds neither lock by now and e is a copy, so the constructor may call back into
    // the manager.
    return e.constructor(m, out);
}

int32_t compmgr_get_prop(CompManager* m, uint32_t id, void* buffer, uint32_t size)
{
    if (!m || !buffer)
        return kCompBadArg;
    std::unique_lock lk(m->lock, m->lock_timeout);
    if (!lk.owns_lock())
        return kCompBusy;
    int32_t count = 0;
    vec_count(m->props, &count);
    for (int32_t i = 0; i < count; ++i) {
        void* p = nullptr;
        vec_at(m->props, i, &p);
        auto* prop = static_cast<CompProperty*>(p);
        if (prop->id != id)
            continue;
        // Refused before anything is copied, so the buffer is untouched. A smaller property fills
        // only its own bytes, and the caller is not told how many.
        if (prop->size > size)
            return kCompPropTooLarge;
        std::memcpy(buffer, prop->data, prop->size);
        return kCompOk;
    }
    return kCompNoProp;
}

int32_t compmgr_enum_begin(CompManager* m, CompEnum** out)
{
    if (!m || !out)
        return kCompBadArg;
    // Allocated from the manager's context, so it must go back through compmgr_enum_end with the
    // same manager.
    auto* e = static_cast<CompEnum*>(mem_alloc(m->context, sizeof(CompEnum)));
    *out = e;
    if (!e)
        return kCompNoMemory;
    e->next = 0;
    e->loader_enum = nullptr;
    std::lock_guard lg(m->loader_mutex);
    // Having no loader is not a failure: loader_enum stays null and the enumeration covers the
    // registered classes alone.
    if (CompObject* loader = obtain_loader(m))
        loader_ops(loader)->enum_begin(loader, &e->loader_enum);
    return kCompOk;
}

int32_t compmgr_enum_next(CompManager* m, CompEnum* e, CompClassInfo* out)
{
    if (!m || !e || !out)
        return kCompBadArg;
    {
        // The index moves only after an entry was returned, so a call answered with kCompBusy can
        // be repeated without losing a class.
        std::unique_lock lk(m->lock, m->lock_timeout);
        if (!lk.owns_lock())
            return kCompBusy;
        void* p = nullptr;
        vec_at(m->classes, e->next, &p);
        if (p) {
            auto* c = static_cast<CompClassEntry*>(p);
            *out = {c->class_id, c->main_type, c->sub_type, c->priority};
            ++e->next;
            return kCompOk;
        }
    }
    if (!e->loader_enum)
        return kCompExists;
    std::lock_guard lg(m->loader_mutex);
    for (;;) {
        if (!m->loader)
            return kCompExists;
        if (int32_t s = loader_ops(m->loader)->enum_next(m->loader, e->loader_enum, out))
            return s;
        // A registered class belongs to the first half of the enumeration, so the loader's entry
        // for it is passed over and the next one asked for.
        if (!registered(m, out->class_id))
            return kCompOk;
    }
}

int32_t compmgr_enum_end(CompManager* m, CompEnum* e)
{
    if (!m || !e)
        return kCompBadArg;
    if (e->loader_enum) {
        std::lock_guard lg(m->loader_mutex);
        if (m->loader)
            loader_ops(m->loader)->enum_end(m->loader, e->loader_enum);
    }
    mem_free(m->context, e);
    return kCompOk;
}

int32_t compmgr_find_by_type(CompManager* m, uint32_t query, uint32_t* ids, uint32_t maximum)
{
    if (!m || !ids)
        return kCompBadArg;
    CompEnum* e = nullptr;
    if (int32_t s = compmgr_enum_begin(m, &e))
        return s;
    CompClassInfo kept[5];
    uint32_t n = 0;
    CompClassInfo info;
    // The count is tested first, so nothing is written past kept. Any status but kCompOk ends the
    // scan, and the matches gathered until then are still used.
    while (n < 5 && compmgr_enum_next(m, e, &info) == kCompOk) {
        // Bits 16 to 23 of the query play no part: 0x02550003 asks for main type 0x02000000 and
        // sub type 3. The loader's own main type, 288, has no bits in the top byte, so that class
        // never matches.
        if (info.main_type == (query & 0xFF000000u) && info.sub_type == (query & 0xFFFFu))
            kept[n++] = info;
    }
    // Comes before the no-match return, so that this path frees the enumeration too.
    compmgr_enum_end(m, e);
    if (n == 0)
        return kCompNoMatch;
    std::sort(kept, kept + n, [](const CompClassInfo& a, const CompClassInfo& b) { return a.priority < b.priority; });
    uint32_t written = 0;
    // The sort is ascending, so it is read from the back: priorities 1, 3, 7 come out as 7, 3, 1.
    // Equal priorities have no fixed order, as std::sort is not stable.
    for (uint32_t k = 0; k < n && written < maximum; ++k)
        ids[written++] = kept[n - 1 - k].class_id;
    // With two matches and room for four, ids[2] becomes 0 and ids[3] is left alone. With room for
    // two there is no terminator, so the caller must also stop at maximum.
    if (written < maximum)
        ids[written] = 0;
    return kCompOk;
}

}  // extern "C"
