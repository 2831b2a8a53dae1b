/*
 * Plays the power manager with one thread and a device handler that share a single state under a
 * mutex. A client first links through the device, giving its own queue and getting the request
 * queue and a registration word; it then sends a register request with that word and is given a
 * client handle, which its later requests carry. The thread takes requests from the queue one by
 * one, keeps a copy of each and answers on the linked queue. start() must come before the rest has
 * an effect, and stop() ends the thread before it closes the queues.
 */
#include "platform/phone/ipm.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel/clock.h"
#include "platform/kernel/queue.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/phone/phone.h"
#include "platform/trace/trace.h"

namespace plat::phone::ipm {

namespace {

struct Link {
    Handle ack_write = 0;  // the client's acknowledgement queue, our side
};

// mu guards the maps, the counters and the stored requests. The atomics are what the thread looks
// at between requests without taking it.
struct Manager {
    std::mutex mu;
    Options options;
    Handle running_event = 0;
    std::atomic<Handle> request_read{0};
    Handle thread = 0;
    Handle wake = 0;  // auto-reset: set for a stop or a change of processing
    std::atomic<bool> stop{false};
    std::atomic<bool> processing{true};
    std::atomic<bool> paused{false};  // the thread saw processing off and reads nothing
    std::map<uint32_t, Link> links;   // by registration word
    uint32_t next_word = 0x100;
    uint32_t next_client = 1;
    std::map<uint32_t, uint32_t> client_word;  // client handle -> registration word
    std::map<uint32_t, int> min_op;
    std::vector<std::vector<uint8_t>> requests;
};

Manager& mgr()
{
    static auto* m = new Manager;
    return *m;
}

uint32_t word(const uint8_t* p, size_t off)
{
    uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
}

// Three words, kAckSize bytes in all. The callers hold the manager's mutex, so a full client queue
// can hold up the others for as long as the write waits, up to 1000 ms.
void ack(Handle q, uint32_t status, uint32_t handle)
{
    uint32_t msg[3] = {0, status, handle};
    write_msg_queue(q, msg, sizeof msg, 1000, 0);
}

void handle_request(const uint8_t* req, uint32_t n)
{
    Manager& m = mgr();
    std::lock_guard lk(m.mu);
    // Stored before any check, so requests() also shows those that are malformed or of an unknown
    // type.
    m.requests.emplace_back(req, req + n);
    if (n == kRegisterSize && word(req, 0) == 0) {
        // The registration word is the last four bytes of the 144. A word that no link has gets no
        // handle and no answer.
        const uint32_t reg = word(req, 140);
        auto it = m.links.find(reg);
        if (it == m.links.end())
            return;
        // The first client becomes 0xFAFB0001. The counter is not set back by start(), so a handle
        // from an earlier run does not come up again at once.
        const uint32_t client = kClientTag | m.next_client++;
        m.client_word[client] = reg;
        trace::recordf("phone", "ipm register %x", client);
        if (m.options.acknowledge)
            ack(it->second.ack_write, 0, client);
        return;
    }
    if (n < 8)
        return;
    const uint32_t type = word(req, 0), client = word(req, 4);
    auto cw = m.client_word.find(client);
    // The way to the client's queue runs from its handle to the registration word and on to the
    // link. q stays 0 when either step is gone, and the request then takes effect without an
    // acknowledgement.
    Handle q = 0;
    if (cw != m.client_word.end())
        if (auto it = m.links.find(cw->second); it != m.links.end())
            q = it->second.ack_write;
    switch (type) {
    case kReqSetMinOp:
        m.min_op[client] = int(word(req, 8));
        trace::recordf("phone", "ipm set min op %x %u", client, word(req, 8));
        if (m.options.acknowledge && q)
            ack(q, 0, 0);
        break;
    case kReqReleaseMinOp:
        m.min_op.erase(client);
        trace::recordf("phone", "ipm release min op %x", client);
        break;
    case kReqDeregister:
        m.min_op.erase(client);
        // Only the handle is forgotten; the link and its queue stay until control 1.
        m.client_word.erase(client);
        trace::recordf("phone", "ipm deregister %x", client);
        break;
    case kReqType11: trace::recordf("phone", "ipm type11 %x %u", client, word(req, 8)); break;
    default: break;
    }
}

uint32_t manager_thread()
{
    Manager& m = mgr();
    uint8_t buf[kRegisterSize];
    // The thread sleeps until a request, a stop or a change of processing wakes it: each
    // of them sets its event or fills its queue, so the waits need no time-out (one
    // would only wake it every so often for nothing).
    while (!m.stop.load()) {
        if (!m.processing.load() || m.request_read == 0) {
            m.paused = true;
            // wake keeps its signal until a wait takes it, so a change made between the test above
            // and this wait is not lost.
            wait(m.wake, kInfinite);
            continue;
        }
        m.paused = false;
        const Handle waits[2] = {m.request_read.load(), m.wake};
        // Processing and stop are tested again because either may have changed during the wait;
        // the request then stays in the queue unread.
        if (wait_any(waits, kInfinite) != kWaitObject0 || !m.processing.load() || m.stop.load())
            continue;
        uint32_t n = 0, flags = 0;
        if (read_msg_queue(m.request_read, buf, sizeof buf, &n, 0, &flags))
            handle_request(buf, n);
    }
    return 0;
}

bool control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size, uint32_t* returned)
{
    Manager& m = mgr();
    if (!in || in_size < 4)
        return false;
    uint32_t input;
    std::memcpy(&input, in, 4);
    std::lock_guard lk(m.mu);
    if (code == 0) {
        if (!out || out_size < 12)
            return false;
        // The input is the client's queue handle; this opens the writing side of that queue for
        // the acknowledgements.
        const Handle ack_write = open_msg_queue(0, Handle(input), false);
        if (!ack_write)
            return false;
        const uint32_t reg = m.next_word++;
        m.links[reg] = {ack_write};
        const uint32_t reply[3] = {current_process_id(), m.request_read.load(), reg};
        std::memcpy(out, reply, sizeof reply);
        if (returned)
            *returned = sizeof reply;
        return true;
    }
    if (code == 1) {
        auto it = m.links.find(input);
        // The input is the registration word here. Unlinking the same word twice fails the second
        // time.
        if (it == m.links.end())
            return false;
        close_handle(it->second.ack_write);
        m.links.erase(it);
        return true;
    }
    return false;
}

}  // namespace

void start(const Options& options)
{
    Manager& m = mgr();
    {
        std::lock_guard lk(m.mu);
        if (m.running_event)
            return;
        m.options = options;
        m.running_event = create_event(u"IPM_RUNNING", EventReset::Auto, false);
        m.wake = create_event(EventReset::Auto, false);
        MsgQueueOptions q;
        q.max_messages = options.queue_messages;
        q.max_message_size = kRegisterSize;
        q.read_access = true;
        m.request_read = create_msg_queue(q);
        m.stop = false;
        m.processing = options.process_requests;
        // The records are cleared at a start and not at a stop, so a test can still read them
        // after stop().
        m.requests.clear();
        m.min_op.clear();
        m.client_word.clear();
    }
    set_device_handler(u"IPM1:", control);
    mgr().thread = create_thread([] { return manager_thread(); }, ThreadStart::Running);
}

void stop()
{
    Manager& m = mgr();
    if (!m.running_event)
        return;
    m.stop = true;
    // The flag is set before the wake, or the thread could wake, find no stop and sleep again. The
    // mutex is not held while waiting for the thread, since handle_request() needs it to finish.
    set_event(m.wake);
    if (m.thread) {
        wait(m.thread, kInfinite);
        close_handle(m.thread);
        m.thread = 0;
    }
    set_device_handler(u"IPM1:", nullptr);
    std::lock_guard lk(m.mu);
    for (auto& [reg, link] : m.links)
        close_handle(link.ack_write);
    m.links.clear();
    if (m.request_read)
        close_handle(m.request_read);
    close_handle(m.running_event);
    close_handle(m.wake);
    m.wake = 0;
    m.request_read = 0;
    m.running_event = 0;
}

void set_processing(bool on)
{
    Manager& m = mgr();
    // Changed before the wake is set, so that the woken thread sees the new value.
    m.processing = on;
    if (m.wake)
        set_event(m.wake);
    // Turning it off returns once the thread is out of its read.
    for (int i = 0; !on && m.thread && !m.paused.load() && i < 1000; ++i)
        sleep_ms(1);
}

void close_request_queue()
{
    Manager& m = mgr();
    // Done before the mutex is taken, as the thread may need it to finish a request. With
    // request_read at 0 the thread stays asleep even if processing is turned on again.
    set_processing(false);
    std::lock_guard lk(m.mu);
    if (m.request_read)
        close_handle(m.request_read);
    m.request_read = 0;
}

bool running()
{
    std::lock_guard lk(mgr().mu);
    return mgr().running_event != 0;
}

std::vector<std::vector<uint8_t>> requests()
{
    std::lock_guard lk(mgr().mu);
    return mgr().requests;
}

int minimum_operating_point(uint32_t client_handle)
{
    std::lock_guard lk(mgr().mu);
    auto it = mgr().min_op.find(client_handle);
    return it == mgr().min_op.end() ? -1 : it->second;
}

size_t linked_clients()
{
    std::lock_guard lk(mgr().mu);
    return mgr().links.size();
}

}  // namespace plat::phone::ipm
