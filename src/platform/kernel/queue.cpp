// Point-to-point message queues. One QueueCore holds the messages; every handle is
// a QueueEnd (a reader or a writer of it).
#include "platform/kernel/queue.h"

#include <unistd.h>

#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/object.h"

namespace plat {
namespace kernel {

struct QueueEnd;

// The state of one queue, shared by its ends and guarded by the kernel lock. The ends hold it by
// shared_ptr, so it lives as long as the last of them; readers and writers count the ends whose
// handles are open.
struct QueueCore {
    uint32_t flags = 0;
    uint32_t max_messages = 0;
    uint32_t max_message_size = 0;
    uint32_t peak = 0;
    struct Message {
        std::vector<uint8_t> bytes;
        uint32_t flags;
    };
    std::deque<Message> messages;
    // Plain pointers, because the ends own the core and owning them back would form a cycle. Each
    // end takes itself out in on_handle_closed().
    std::vector<QueueEnd*> ends;
    uint16_t readers = 0;
    uint16_t writers = 0;
    // A limit of 0 never counts as full, so writers to such a queue do not block.
    bool full() const { return max_messages != 0 && messages.size() >= max_messages; }
};

struct QueueEnd final : Object {
    // Registers the end with its core, so it must run with the kernel lock held. The body uses the
    // member core, as the parameter has been moved from.
    QueueEnd(std::shared_ptr<QueueCore> c, bool r) : Object(Kind::Queue), core(std::move(c)), reader(r)
    {
        core->ends.push_back(this);
        (reader ? core->readers : core->writers)++;
    }
    // A write end is signalled while there is room. Waiting takes no message: consume() is not
    // overridden, so the reader or writer acts on the queue itself afterwards.
    bool signalled(uint32_t) const override { return reader ? !core->messages.empty() : !core->full(); }
    // Undoes the constructor's registration when the handle closes and not in the destructor,
    // since a blocked call may keep the object alive longer through its shared_ptr. Each end gets
    // one handle, so this runs once.
    void on_handle_closed() override
    {
        std::erase(core->ends, this);
        (reader ? core->readers : core->writers)--;
    }
    std::shared_ptr<QueueCore> core;
    bool reader;
};

namespace {

// Queue names are a namespace of their own, and name the queue rather than one end.
std::unordered_map<std::u16string, std::weak_ptr<QueueCore>>& queue_names()
{
    // Never deleted, so the map stays usable while other statics are destroyed at exit. The weak
    // pointers let a queue die with its last end; its name then leads to an expired entry, which
    // the next creation replaces.
    static auto* names = new std::unordered_map<std::u16string, std::weak_ptr<QueueCore>>;
    return *names;
}

// Waiters are queued on the ends, not on the core, so a change to the messages has to be passed to
// every end of the side it concerns.
void wake_side(QueueCore& core, bool readers)
{
    // Copy: waking never closes handles, but keep the loop independent of the list.
    std::vector<QueueEnd*> ends = core.ends;
    for (QueueEnd* e : ends)
        if (e->reader == readers)
            wake(*e);
}

// The caller must hold on to keep for as long as it uses the returned pointer: a wait lets go of
// the kernel lock, and another thread may close the handle meanwhile. The kind check is what makes
// the static_cast valid.
QueueEnd* end_locked(Handle h, std::shared_ptr<Object>& keep)
{
    keep = find(h);
    if (!keep || keep->kind != Kind::Queue) {
        set_last_error(kErrorInvalidHandle);
        return nullptr;
    }
    return static_cast<QueueEnd*>(keep.get());
}

// Waits for the end to become signalled within what is left of the time-out.
bool wait_end(std::unique_lock<KernelLock>& lk, const std::shared_ptr<Object>& end, uint64_t deadline,
              uint32_t timeout_ms)
{
    // The deadline means nothing here; callers pass 0 with an infinite time-out.
    if (timeout_ms == kInfinite)
        return wait_objects(lk, {end}, kInfinite) == 0;
    uint64_t now = clock_now_ms();
    // Recomputed for every wait, so repeated waits share one time-out. With a deadline of 1500, a
    // call at 1200 may wait 300 ms; one at 1600 gets 0, where the unsigned subtraction would wrap.
    uint32_t left = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
    return wait_objects(lk, {end}, left) == 0;
}

}  // namespace
}  // namespace kernel

using namespace kernel;

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

Handle create_msg_queue(std::u16string_view name, const MsgQueueOptions& options)
{
    if (name.size() > kMaxNameLength || options.max_message_size == 0) {
        set_last_error(kErrorInvalidParameter);
        return kNullHandle;
    }
    std::lock_guard lk(lock());
    std::shared_ptr<QueueCore> core;
    std::u16string key(name);
    bool existed = false;
    if (!key.empty()) {
        auto it = queue_names().find(key);
        if (it != queue_names().end()) {
            // Null when the last end of that queue has gone; a new core is then made below under
            // the same name.
            core = it->second.lock();
            existed = core != nullptr;
        }
    }
    // Only a new queue takes its flags and limits from the options. A caller that joins an
    // existing one gets that queue's settings, and only its read_access counts.
    if (!core) {
        core = std::make_shared<QueueCore>();
        core->flags = options.flags;
        core->max_messages = options.max_messages;
        core->max_message_size = options.max_message_size;
    }
    auto end = std::make_shared<QueueEnd>(core, options.read_access);
    end->name = key;
    if (!key.empty() && !existed)
        queue_names()[key] = core;
    Handle h = add_handle(end);
    // Set last, so that the code tells the caller whether it joined a queue or made one, even
    // though both return a handle.
    set_last_error(existed ? kErrorAlreadyExists : kErrorSuccess);
    return h;
}

Handle create_msg_queue(const MsgQueueOptions& options) { return create_msg_queue(std::u16string_view{}, options); }

Handle open_msg_queue(uint32_t source_process, Handle queue, bool read_access)
{
    if (source_process != 0 && source_process != current_process_id()) {
        set_last_error(kErrorInvalidParameter);
        return kNullHandle;
    }
    std::lock_guard lk(lock());
    std::shared_ptr<Object> keep;
    QueueEnd* e = end_locked(queue, keep);
    if (!e)
        return kNullHandle;
    // The new end shares the core, so the queue outlives the handle it was opened from.
    auto end = std::make_shared<QueueEnd>(e->core, read_access);
    set_last_error(kErrorSuccess);
    return add_handle(end);
}

bool write_msg_queue(Handle h, const void* data, uint32_t size, uint32_t timeout_ms, uint32_t flags)
{
    if (!data || size == 0) {
        set_last_error(kErrorInvalidParameter);
        return false;
    }
    // Fixed before the lock is taken, so time spent getting the lock counts against the time-out.
    const uint64_t deadline = timeout_ms == kInfinite ? 0 : clock_now_ms() + timeout_ms;
    std::unique_lock lk(lock());
    std::shared_ptr<Object> keep;
    QueueEnd* e = end_locked(h, keep);
    if (!e)
        return false;
    if (e->reader) {
        set_last_error(kErrorAccessDenied);
        return false;
    }
    // Stays valid through the waits below, because keep holds the end and the end holds the core.
    QueueCore& core = *e->core;
    if (size > core.max_message_size) {
        set_last_error(kErrorInsufficientBuffer);
        return false;
    }
    // Both conditions are checked again after each wait, as another writer may have taken the free
    // place and the last reader may have closed. The reader check comes first: without a reader
    // the write fails even when there is room.
    for (;;) {
        if (core.readers == 0 && !(core.flags & kMsgQueueAllowBroken)) {
            set_last_error(kErrorPipeNotConnected);
            return false;
        }
        if (!core.full())
            break;
        if (!wait_end(lk, keep, deadline, timeout_ms)) {
            set_last_error(kErrorTimeout);
            return false;
        }
    }
    const auto* p = static_cast<const uint8_t*>(data);
    // The bytes are copied, so the caller may reuse its buffer on return.
    core.messages.push_back({std::vector<uint8_t>(p, p + size), flags});
    if (core.messages.size() > core.peak)
        core.peak = static_cast<uint32_t>(core.messages.size());
    wake_side(core, true);
    return true;
}

bool read_msg_queue(Handle h, void* buffer, uint32_t size, uint32_t* bytes_read, uint32_t timeout_ms, uint32_t* flags)
{
    if (!buffer || size == 0 || !bytes_read) {
        set_last_error(kErrorInvalidParameter);
        return false;
    }
    const uint64_t deadline = timeout_ms == kInfinite ? 0 : clock_now_ms() + timeout_ms;
    std::unique_lock lk(lock());
    std::shared_ptr<Object> keep;
    QueueEnd* e = end_locked(h, keep);
    if (!e)
        return false;
    if (!e->reader) {
        set_last_error(kErrorAccessDenied);
        return false;
    }
    QueueCore& core = *e->core;
    // A loop, since another reader may take the message between the wake-up and this thread's
    // turn.
    while (core.messages.empty()) {
        if (!wait_end(lk, keep, deadline, timeout_ms)) {
            set_last_error(kErrorTimeout);
            return false;
        }
    }
    QueueCore::Message& m = core.messages.front();
    // Tested before anything is copied or removed, so the caller can try again with a larger
    // buffer; *bytes_read is left untouched.
    if (m.bytes.size() > size) {
        set_last_error(kErrorInsufficientBuffer);
        return false;
    }
    std::copy(m.bytes.begin(), m.bytes.end(), static_cast<uint8_t*>(buffer));
    *bytes_read = static_cast<uint32_t>(m.bytes.size());
    if (flags)
        *flags = m.flags;
    // Ends the life of the message that m refers to, so its bytes, size and flags are read before
    // this.
    core.messages.pop_front();
    wake_side(core, false);
    return true;
}

bool get_msg_queue_info(Handle h, MsgQueueInfo* info)
{
    if (!info) {
        set_last_error(kErrorInvalidParameter);
        return false;
    }
    // All the figures are read under one lock and so belong to the same moment.
    std::lock_guard lk(lock());
    std::shared_ptr<Object> keep;
    QueueEnd* e = end_locked(h, keep);
    if (!e)
        return false;
    const QueueCore& c = *e->core;
    info->flags = c.flags;
    info->max_messages = c.max_messages;
    info->max_message_size = c.max_message_size;
    info->current_messages = static_cast<uint32_t>(c.messages.size());
    info->max_queued_messages = c.peak;
    info->readers = c.readers;
    info->writers = c.writers;
    return true;
}

}  // namespace plat
