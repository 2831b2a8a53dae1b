/*
 * Keeps one registration with the phone's power manager and passes it operating-point requests.
 * Registering exchanges queue handles through the "IPM1:" device, sends a register request and
 * takes the client handle from the acknowledgement. Later calls check that handle and that the
 * manager runs, then send 16-byte requests over the same queue. The front functions at the end put
 * these steps in order: register on first use, ask for a point, later release and deregister. They
 * all share g_link, so the queues are usable only between a successful registration and its end.
 */
#include "system/ipm.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/kernel/debug.h"
#include "platform/kernel/queue.h"
#include "platform/kernel/sync.h"
#include "platform/phone/ipm.h"
#include "platform/phone/phone.h"
#include "platform/registry/registry.h"
#include "platform/trace/trace.h"

namespace ipm = plat::phone::ipm;
using plat::registry::Root;

namespace {

constexpr char16_t kPowerKey[] = u"System\\State\\Power";
// Applies to each queue wait, not to a whole call: a first sys_cpu_perf_request can wait five
// times (register write and acknowledgement, type 11, minimum point and its acknowledgement), so
// up to 15 seconds.
constexpr uint32_t kFrontTimeoutMs = 3000;
// 64 characters take 128 bytes, offsets 6 to 133 of the register request, so the zero terminator
// at 134 still fits before the word at 136.
constexpr size_t kMaxName = 64;

// The client's side of the link (one per process).
struct Client {
    // The third word of the device's reply. It is repeated in the register and minimum-point
    // requests and handed back to the device to end the registration; 0 means none.
    uint32_t registration = 0;
    plat::Handle ack_read = 0;
    plat::Handle request_write = 0;
};
// front_mutex serialises only the front functions. The IPM_ functions use client without locking,
// so their callers must not overlap.
struct ClientLink {
    Client client;
    // The front functions' client handle. The front functions are called from the
    // main thread and from the stored-file player's reader thread: one at a time.
    std::atomic<uint32_t> handle{0};
    std::mutex front_mutex;
};
// The process's one end of the link to the phone's server.
ClientLink g_link;

void banner(const std::string& line)
{
    // Prints the line as given, so it must bring its own line end.
    const std::string hashes(35, '#');
    plat::debug_print(hashes + "\r\n");
    plat::debug_print(line);
    plat::debug_print(hashes + "\r\n");
}

// Compares only the upper 16 bits with the tag; the lower half may hold anything.
bool is_client(uint32_t h) { return (h >> 16) == (ipm::kClientTag >> 16); }

// Last error of a failed queue call -> status.
int write_status()
{
    // Must run straight after the failed call, before anything else changes the last error. A
    // timeout here means the request was never queued (5), while in read_status it means no answer
    // came (3).
    const uint32_t e = plat::last_error();
    return e == plat::kErrorTimeout ? kIpmNotQueued : e == plat::kErrorInvalidHandle ? kIpmBadQueue : kIpmDeviceFailed;
}

int read_status()
{
    const uint32_t e = plat::last_error();
    return e == plat::kErrorTimeout ? kIpmNoAck : e == plat::kErrorInvalidHandle ? kIpmBadQueue : kIpmDeviceFailed;
}

uint32_t read_power(const char16_t* name)
{
    // A missing value reads as 0, which both callers take as nothing to do.
    uint32_t v = 0;
    if (plat::registry::get_dword(Root::LocalMachine, kPowerKey, name, &v) != 0)
        return 0;
    return v;
}

void set_named_event(const char16_t* name)
{
    // Manual reset keeps the event signalled after this handle closes, as long as another process
    // holds the event open.
    const plat::Handle e = plat::create_event(name, plat::EventReset::Manual, false);
    if (e) {
        plat::set_event(e);
        plat::close_handle(e);
    }
}

void close_queues()
{
    if (g_link.client.request_write)
        plat::close_handle(g_link.client.request_write);
    if (g_link.client.ack_read)
        plat::close_handle(g_link.client.ack_read);
    // Zeroed handles make a second call harmless and let IPM_WriteMsgQueue and IPM_ReadMsgQueue
    // reject later use.
    g_link.client.request_write = g_link.client.ack_read = 0;
}

// A 16-byte request.
int send_request(uint32_t type, uint32_t handle, uint32_t w2, uint32_t w3, uint32_t timeout_ms)
{
    const uint32_t msg[4] = {type, handle, w2, w3};
    if (!IPM_WriteMsgQueue(g_link.client.request_write, msg, sizeof msg, timeout_ms, 0))
        return write_status();
    return kIpmOk;
}

// ack must have room for three words. Word 1 is the manager's status; word 2 is the client handle
// when registering.
int read_ack(uint32_t timeout_ms, uint32_t* ack)
{
    if (!IPM_ReadMsgQueue(g_link.client.ack_read, ack, ipm::kAckSize, timeout_ms))
        return read_status();
    return kIpmOk;
}

}  // namespace

int IPM_IsRunning()
{
    const plat::Handle e = plat::create_event(u"IPM_RUNNING", plat::EventReset::Auto, false);
    // The manager is taken to run when the named event already existed. The error is read before
    // close_handle, which could replace it.
    const bool existed = plat::last_error() == plat::kErrorAlreadyExists;
    if (e)
        plat::close_handle(e);
    return existed ? 1 : 0;
}

bool IPM_WriteMsgQueue(plat::Handle queue, const void* buffer, uint32_t size, uint32_t timeout_ms, uint32_t flags)
{
    // Setting the error here lets write_status report a null queue as kIpmBadQueue, the same as a
    // stale handle refused by the system.
    if (queue == 0) {
        plat::set_last_error(plat::kErrorInvalidHandle);
        plat::debug_print("IPM_WriteMsgQueue - Invalid Handle \r\n");
        return false;
    }
    if (buffer == nullptr || size == 0) {
        plat::set_last_error(plat::kErrorInvalidParameter);
        return false;
    }
    const bool ok = plat::write_msg_queue(queue, buffer, size, timeout_ms, flags);
    if (!ok && plat::last_error() == plat::kErrorInvalidHandle)
        plat::debug_print("IPM_WriteMsgQueue - Invalid Handle \r\n");
    return ok;
}

bool IPM_ReadMsgQueue(plat::Handle queue, void* buffer, uint32_t size, uint32_t timeout_ms)
{
    if (queue == 0) {
        plat::set_last_error(plat::kErrorInvalidHandle);
        return false;
    }
    if (buffer == nullptr || size == 0) {
        plat::set_last_error(plat::kErrorInvalidParameter);
        return false;
    }
    uint32_t n = 0, flags = 0;
    return plat::read_msg_queue(queue, buffer, size, &n, timeout_ms, &flags);
}

int IPM_Register(const char16_t* name, uint32_t* client_handle, uint32_t timeout_ms)
{
    {
        // Logged before the argument check, hence the null test in the loop. Characters outside
        // ASCII show as '?'.
        std::string n;
        for (const char16_t* p = name; p && *p; ++p)
            n += char(*p < 0x80 ? *p : '?');
        banner("##   IPM_Register : " + n + " (" + std::to_string(timeout_ms) + ")\r\n");
    }
    if (name == nullptr || client_handle == nullptr)
        return kIpmNullArgument;
    if (!IPM_IsRunning()) {
        *client_handle = 0;
        return kIpmNotRunning;
    }
    const plat::Handle dev = plat::phone::device_open(u"IPM1:");
    if (dev == 0) {
        *client_handle = 0;
        return kIpmDeviceFailed;
    }
    plat::MsgQueueOptions q;
    // Lets the queue exist while no writer is attached yet; the other end is only opened after the
    // device learns of this handle.
    q.flags = plat::kMsgQueueAllowBroken;
    q.max_message_size = ipm::kAckSize;
    q.read_access = true;
    g_link.client.ack_read = plat::create_msg_queue(q);
    // The device receives the acknowledgement queue's handle and answers with three words: two
    // that locate the request queue and the registration word.
    uint32_t in = g_link.client.ack_read, reply[3] = {}, returned = 0;
    if (g_link.client.ack_read == 0 || !plat::phone::device_control(dev, 0, &in, 4, reply, sizeof reply, &returned)) {
        plat::phone::device_close(dev);
        close_queues();
        *client_handle = 0;
        return kIpmDeviceFailed;
    }
    g_link.client.registration = reply[2];
    // The result is not tested here: a null handle makes the write below fail with kIpmBadQueue,
    // which then goes through the common undo steps.
    g_link.client.request_write = plat::open_msg_queue(reply[0], plat::Handle(reply[1]), false);

    // The register request: 0, 0x0102 at 4, the name (UTF-16 with terminator) at 6,
    // 0 at 136, the registration word at 140.
    uint8_t req[ipm::kRegisterSize] = {};
    const uint16_t tag = 0x0102;
    std::memcpy(req + 4, &tag, 2);
    size_t i = 0;
    // The zeroed buffer supplies the terminator. "DMB" fills bytes 6 to 11 and bytes 12 and 13
    // stay 0.
    for (; name[i] != 0 && i < kMaxName; ++i) {
        const uint16_t c = name[i];
        std::memcpy(req + 6 + 2 * i, &c, 2);
    }
    std::memcpy(req + 140, &g_link.client.registration, 4);

    int status = kIpmOk;
    uint32_t ack[3] = {};
    if (!IPM_WriteMsgQueue(g_link.client.request_write, req, sizeof req, timeout_ms, 0))
        status = write_status();
    else if (!IPM_ReadMsgQueue(g_link.client.ack_read, ack, sizeof ack, timeout_ms))
        status = read_status();
    else {
        *client_handle = ack[2];
        // Any acknowledgement ends the exchange: the queues stay open for later requests and the
        // manager's own status is returned.
        plat::phone::device_close(dev);
        return int(ack[1]);
    }
    // Undo after a failed exchange: close both queues, then have the device drop the registration
    // with control code 1. If that fails too, its status replaces the earlier one.
    close_queues();
    uint32_t reg = g_link.client.registration;
    if (!plat::phone::device_control(dev, 1, &reg, 4, nullptr, 0, nullptr))
        status = kIpmDeviceFailed;
    g_link.client.registration = 0;
    *client_handle = 0;
    plat::phone::device_close(dev);
    return status;
}

int IPM_SetMinOp(uint32_t client_handle, int operating_point, uint32_t timeout_ms)
{
    // The event is raised before the handle check, so it does not depend on being registered. In
    // state 2, point 4 raises nothing and point 5 does; in state 1, point 2 is enough.
    const uint32_t state = read_power(u"IPMState");
    if ((state == 1 && operating_point >= 2) || (state == 2 && operating_point >= 5))
        set_named_event(u"Vexa/ReleaseFreqEVT");
    if (!is_client(client_handle))
        return kIpmNotClient;
    if (!IPM_IsRunning())
        return kIpmNotRunning;
    int status = send_request(ipm::kReqSetMinOp, client_handle, uint32_t(operating_point), g_link.client.registration,
                              timeout_ms);
    // A queued request is not yet an accepted one: the result comes from the acknowledgement,
    // which has its own full timeout.
    if (status == kIpmOk) {
        uint32_t ack[3] = {};
        status = read_ack(timeout_ms, ack);
        if (status == kIpmOk)
            status = int(ack[1]);
    }
    char line[64];
    std::snprintf(line, sizeof line, "##   IPM_SetMinOp : 0x%x (Op:%d)\r\n", client_handle, operating_point);
    banner(line);
    return status;
}

int IPM_ReleaseMinOp(uint32_t client_handle, uint32_t timeout_ms)
{
    // Puts the saved power state back, then clears it so that a second release does not repeat
    // this. The event comes last, so whoever waits for it finds the restored values.
    if (const uint32_t pre = read_power(u"PreIPMState"); pre != 0) {
        plat::registry::set_dword(Root::LocalMachine, kPowerKey, u"IPMState", pre);
        plat::registry::set_dword(Root::LocalMachine, kPowerKey, u"PreIPMState", 0);
        set_named_event(u"Vexa/ChangeFreqEVT");
    }
    if (!is_client(client_handle))
        return kIpmNotClient;
    if (!IPM_IsRunning())
        return kIpmNotRunning;
    // No acknowledgement is read, so kIpmOk only means that the request was queued.
    const int status = send_request(ipm::kReqReleaseMinOp, client_handle, 0, 0, timeout_ms);
    char line[64];
    std::snprintf(line, sizeof line, "##   IPM_ReleaseMinOp : 0x%x\r\n", client_handle);
    banner(line);
    return status;
}

int IPM_DeRegister(uint32_t client_handle, uint32_t timeout_ms)
{
    char line[64];
    std::snprintf(line, sizeof line, "##   IPM_DeRegister : 0x%x (%u)\r\n", client_handle, timeout_ms);
    banner(line);
    if (!is_client(client_handle))
        return kIpmNotClient;
    if (!IPM_IsRunning())
        return kIpmNotRunning;
    // Sent while the queue is still open. A failure does not stop the clean-up below, and its
    // status is returned unless the device step fails as well.
    int status = send_request(ipm::kReqDeregister, client_handle, 0, 0, timeout_ms);
    if (g_link.client.request_write && !plat::close_handle(g_link.client.request_write))
        plat::debug_print("ipmapi : closemsgqueue of hClientToIPMQ failed.\r\n");
    if (g_link.client.ack_read && !plat::close_handle(g_link.client.ack_read))
        plat::debug_print("ipmapi : closemsgqueue of ClientACKQ_Read failed.\r\n");
    const plat::Handle dev = plat::phone::device_open(u"IPM1:");
    uint32_t reg = g_link.client.registration;
    if (dev == 0 || !plat::phone::device_control(dev, 1, &reg, 4, nullptr, 0, nullptr)) {
        status = kIpmDeviceFailed;
    } else {
        g_link.client.registration = 0;
        g_link.client.request_write = g_link.client.ack_read = 0;
    }
    if (dev)
        plat::phone::device_close(dev);
    return status;
}

int IPM_SendType11(uint32_t client_handle, uint32_t value, uint32_t timeout_ms)
{
    if (!is_client(client_handle))
        return kIpmNotClient;
    if (!IPM_IsRunning())
        return kIpmNotRunning;
    return send_request(ipm::kReqType11, client_handle, value, 0, timeout_ms);
}

void sys_cpu_perf_request(int operating_point)
{
    // Held through all the queue waits, so a release from the other thread waits until the request
    // is finished.
    std::lock_guard lock(g_link.front_mutex);
    if (g_link.handle == 0) {
        uint32_t h = 0;
        // The status is ignored; a zero handle tells of failure, and the next call then tries to
        // register again.
        IPM_Register(u"DMB", &h, kFrontTimeoutMs);
        if (h == 0)
            return;
        g_link.handle = h;
    }
    IPM_SendType11(g_link.handle, 15, kFrontTimeoutMs);
    IPM_SetMinOp(g_link.handle, operating_point, kFrontTimeoutMs);
}

void sys_cpu_perf_release()
{
    std::lock_guard lock(g_link.front_mutex);
    if (g_link.handle == 0)
        return;
    // The minimum point is released first, because deregistering closes the queue it is sent
    // through.
    IPM_ReleaseMinOp(g_link.handle, kFrontTimeoutMs);
    IPM_DeRegister(g_link.handle, kFrontTimeoutMs);
    // Cleared whatever the two calls returned, so the next request registers afresh.
    g_link.handle = 0;
}

// Reads the atomic without the mutex, so it does not wait for a request in progress.
uint32_t sys_cpu_perf_handle() { return g_link.handle; }

void ipm_reset_client()
{
    close_queues();
    g_link.client = Client{};
    g_link.handle = 0;
}
