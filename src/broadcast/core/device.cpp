#include "broadcast/core/device.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "broadcast/core/demux.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/sdmb/sdmb.h"

namespace sd = plat::sdmb;

plat::Seam<TuneState>& tune_state_seam()
{
    static TuneState standin{};
    static plat::Seam<TuneState> seam("tune_state", standin);
    return seam;
}

namespace {

struct DeviceGates {
    // Guards the gates (readiness and pending flags) and the tuning values: the main
    // thread tunes while the command reader replays.
    std::recursive_mutex gate;
    plat::Handle power_thread = 0;
    plat::Handle overlay_thread = 0;
};
// The one receiver's gates and helper threads, shared by the main thread and the command reader.
DeviceGates g_device;

// The command reader looks at an empty ring again this often when the driver gives no
// event, and otherwise waits for the event: the driver sets it after each message and a
// closer sets it too, so the bound is only a safety net. It is well above the status
// message's second, so that the wait does not time out just before each one arrives.
constexpr uint32_t kCmdReaderPollMs = 100;
constexpr uint32_t kCmdReaderWaitMs = 10000;
// Smallest payload each status message needs for the bytes it is read for.
constexpr uint32_t kMinWalshReady = 4;
constexpr uint32_t kMinWalshCodes = 11;
constexpr uint32_t kMinSignal = 3 + kSignalStatusSize;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void to_host16(uint8_t* block, uint32_t offset)
{
    const uint16_t v = be16(block + offset);
    std::memcpy(block + offset, &v, 2);
}

uint16_t host16(const uint8_t* block, uint32_t offset)
{
    uint16_t v;
    std::memcpy(&v, block + offset, 2);
    return v;
}

uint32_t pick(uint8_t class_byte, const ServicePids& s)
{
    if (class_byte & 0x02)
        return s.first;
    if (class_byte & 0x01)
        return s.second;
    return 0;
}

// The command reader's handle is kept out of tune_state(): a reader given up on by
// sdmb_device_close still clears this slot on its way out, and that must never meet a
// reset of the tuning state (sdmb_reset_state) on another thread.
std::atomic<plat::Handle>& cmd_slot()
{
    static std::atomic<plat::Handle> slot{0};
    return slot;
}

uint32_t power_thread_body(void* threads) { return static_cast<DeviceEventThreads*>(threads)->run_power_thread(); }
uint32_t overlay_thread_body(void* threads) { return static_cast<DeviceEventThreads*>(threads)->run_overlay_thread(); }

void start_event_thread(plat::Handle* slot, uint32_t (*body)(void*), DeviceEventThreads* threads, uint32_t* id)
{
    if (*slot != 0 || threads == nullptr)
        return;
    plat::Handle h = plat::create_thread(body, threads, plat::ThreadStart::Suspended, 0, id);
    if (h == 0)
        return;
    plat::set_thread_priority(h, plat::kPriorityNormal);
    std::atomic_ref<plat::Handle>(*slot).store(h);
    plat::resume_thread(h);
}

}  // namespace

int16_t SdmbSignalStatus::rssi1() const { return static_cast<int16_t>(host16(bytes, 106)); }
int16_t SdmbSignalStatus::rssi2() const { return static_cast<int16_t>(host16(bytes, 108)); }
uint16_t SdmbSignalStatus::ber(int k) const { return host16(bytes, 130 + 2 * k); }
uint16_t SdmbSignalStatus::per(int k) const { return host16(bytes, 174 + 2 * k); }
uint16_t SdmbSignalStatus::status_word() const { return host16(bytes, 200); }

plat::Seam<DeviceEventThreads>& sdmb_event_threads_seam()
{
    static plat::Seam<DeviceEventThreads> seam("device.event_threads");
    return seam;
}

std::unique_lock<std::recursive_mutex> sdmb_tuning_gate() { return std::unique_lock(g_device.gate); }

void sdmb_reset_state()
{
    std::lock_guard lock(g_device.gate);
    tune_state() = TuneState{};
}

int sdmb_device_open()
{
    tune_state().device_state = 1;
    if (sd::open(0) == 0) {
        media_set_state(MEDIA_SHUTDOWN);
        return 0;
    }
    sd::RingHeader* ring = sd::mpeg_ring();
    if (ring == nullptr) {
        media_set_state(MEDIA_STOPPING);
        return 0;
    }
    demux_set_ring(ring, sd::mpeg_data_size(), sd::mpeg_event());
    if (sd::power_on() != 0)
        tune_state().device_state = 2;
    if (cmd_slot().load() == 0) {
        uint32_t id = 0;
        plat::Handle h = plat::create_thread(sdmb_cmd_reader_thread, nullptr, plat::ThreadStart::Suspended, 0, &id);
        if (h != 0) {
            plat::set_thread_priority(h, plat::kPriorityNormal);
            tune_state().cmd_thread_id = id;
            cmd_slot().store(h);
            plat::resume_thread(h);
        }
    }
    uint32_t id = 0;
    DeviceEventThreads* threads = sdmb_event_threads_seam().provider();
    start_event_thread(&g_device.power_thread, power_thread_body, threads, &id);
    start_event_thread(&g_device.overlay_thread, overlay_thread_body, threads, &id);
    return 1;
}

int sdmb_device_close()
{
    // The reader ends at a shutdown: it looks at once rather than at its next message.
    if (const plat::Handle written = sd::cmd_event(); written != 0 && cmd_slot().load() != 0)
        plat::set_event(written);
    for (int i = 0; i < 100 && cmd_slot().load() != 0; ++i)
        plat::sleep_ms(10);
    if (plat::Handle h = cmd_slot().exchange(0); h != 0) {
        plat::terminate_thread(h, 0);
        plat::close_handle(h);
    }
    {
        std::lock_guard lock(g_device.gate);
        tune_state().ready1 = 0;
    }
    sd::close();
    if (DeviceEventThreads* threads = sdmb_event_threads_seam().provider())
        threads->terminate();
    for (plat::Handle* slot : {&g_device.power_thread, &g_device.overlay_thread})
        if (plat::Handle h = std::atomic_ref<plat::Handle>(*slot).exchange(0); h != 0)
            plat::close_handle(h);
    return 1;
}

int sdmb_assign_channel(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    uint32_t pmt = 0;
    {
        std::lock_guard lock(g_device.gate);
        if (!tune_state().ready2) {
            tune_state().pending = 1;
            sd::channel_start_stop(1);
            return 0;
        }
        tune_state().pending = 0;
        sd::channel_assign(0, static_cast<uint16_t>(b), static_cast<uint16_t>(a), static_cast<uint16_t>(c),
                           static_cast<uint16_t>(d));
        pmt = tune_state().current.first;
    }
    demux_start_service(0, pmt);
    return 0;
}

int sdmb_assign_walsh(uint32_t ch, uint32_t w1, uint32_t w2)
{
    uint32_t pmt = 0;
    {
        std::lock_guard lock(g_device.gate);
        if (!tune_state().ready1) {
            tune_state().pending = 1;
            return 0;
        }
        tune_state().pending = 0;
        const auto c = static_cast<uint8_t>(ch);
        sd::channel_start_stop(0);
        sd::channel_assign_walsh(0, 1, 5, 0, 1, 1);
        sd::channel_assign_walsh(1, 2, 5, 0, 1, 1);
        sd::channel_assign_walsh(c, static_cast<uint8_t>(w1), 5, 0, 1, 1);
        sd::channel_assign_walsh(static_cast<uint8_t>(c + 1), static_cast<uint8_t>(w2), 5, 0, 1, 1);
        sd::channel_start_stop(1);
        pmt = tune_state().current.first;
    }
    demux_start_service(0, pmt);
    return 0;
}

int sdmb_scan()
{
    {
        std::lock_guard lock(g_device.gate);
        if (!tune_state().ready2) {
            tune_state().pending = 1;
            sd::channel_start_stop(1);
            return 0;
        }
        tune_state().pending = 0;
        sd::channel_scan(0);
    }
    demux_start_scan();
    return 0;
}

void sdmb_stop()
{
    std::lock_guard lock(g_device.gate);
    tune_state().pending = 0;
    sd::channel_start_stop(0);
}

uint16_t sdmb_get_status_word()
{
    std::lock_guard lock(g_device.gate);
    return tune_state().signal.status_word();
}

int sdmb_handle_status_msg(uint32_t length, const uint8_t* payload)
{
    if (length < 2)
        return 0;
    const uint8_t type = payload[0], sub = payload[1];
    std::unique_lock lock(g_device.gate);
    TuneState& t = tune_state();
    if (type == 1 && sub == 1) {
        if (length < kMinWalshReady || payload[3] != 0)
            return 0;
        t.ready1 = 1;
        if (t.pending && (t.mode_flags & kTuneWalsh)) {
            const uint32_t ch = t.current.second, w1 = t.walsh1, w2 = t.walsh2;
            // Replays run without the gate: they start the media threads, and a
            // media stop on another thread takes the gate while holding the media
            // lock.
            lock.unlock();
            sdmb_assign_walsh(ch, w1, w2);
        }
    } else if (type == 2 && sub == 1) {
        if (length >= kMinWalshCodes && (t.mode_flags & (kTuneAudio | kTuneVideo))) {
            t.walsh1 = payload[9];
            t.walsh2 = payload[10];
        }
    } else if (type == 2 && sub == 2) {
        t.ready2 = 1;
        if (t.pending) {
            if (t.mode_flags & kTuneScan) {
                lock.unlock();
                sdmb_scan();
            } else {
                uint32_t b;
                if (t.mode_flags == kTuneUnreceivable)
                    b = (t.current_kind & 0x02)   ? t.unreceivable.first
                        : (t.current_kind & 0x01) ? t.unreceivable.second
                                                  : 0;
                else
                    b = (t.mode_flags & kTuneVideo)   ? t.current.first
                        : (t.mode_flags & kTuneAudio) ? t.current.second
                                                      : 0;
                const uint32_t a = pick(t.class_prev, t.prev), c = pick(t.class_next, t.next),
                               d = pick(t.class_list_next, t.list_next);
                lock.unlock();
                sdmb_assign_channel(a, b, c, d);
            }
        }
    } else if (type == 3 && sub == 5) {
        if (length < kMinSignal)
            return 0;
        std::memcpy(t.signal.bytes, payload + 3, kSignalStatusSize);
        uint8_t* b = t.signal.bytes;
        to_host16(b, 106);
        to_host16(b, 108);
        for (int k = 0; k < 10; ++k) {
            to_host16(b, 130 + 2 * k);
            to_host16(b, 174 + 2 * k);
        }
        to_host16(b, 172);
        to_host16(b, 200);
        if (t.warmup <= 3)
            ++t.warmup;
        else if (t.signal.per(0) == 0 && t.signal.per(1) == 0)
            ++t.good_count;
        else
            ++t.bad_count;
        lock.unlock();
        broadcast_post_event(EventTarget::MainWindow, DMBEVT_SIGNAL_STATUS, 1);
    }
    return 0;
}

bool sdmb_cmd_reader_step()
{
    sd::RingHeader* ring = sd::cmd_ring();
    const uint32_t size = sd::cmd_data_size();
    if (ring == nullptr || size < 4)
        return false;
    const uint8_t* data = sd::ring_data(ring);
    const uint32_t w = ring->write_offset.load(std::memory_order_acquire);
    uint32_t r = ring->read_offset.load(std::memory_order_relaxed);
    if (r >= size || w >= size) {
        // Offsets outside the data area: nothing queued can be trusted.
        ring->read_offset.store(w < size ? w : 0, std::memory_order_release);
        return true;
    }
    if (r == w)
        return false;
    // The driver never splits a message at the end of the data area: past the
    // last message before the end it leaves a byte other than the marker and goes
    // on at 0. Anywhere else a bad byte means the queue is damaged; what is queued
    // is dropped rather than re-read from 0 for ever.
    const uint32_t end = r < w ? w : size;
    auto discard = [&] {
        ring->read_offset.store(r < w ? w : 0, std::memory_order_release);
        return true;
    };
    if (data[r] != sd::kCmdMarker) {
        if (r > w)
            ring->read_offset.store(0, std::memory_order_release);
        else
            ring->read_offset.store(w, std::memory_order_release);
        return true;
    }
    if (end - r < 3)
        return discard();
    const uint32_t l = data[r + 1] | static_cast<uint32_t>(data[r + 2]) << 8;
    if (l == 0 || l > end - r - 3)
        return discard();
    uint8_t message[kCmdMessageBuffer];
    const uint32_t n = l < kCmdMessageBuffer ? l : kCmdMessageBuffer;
    std::memcpy(message, data + r + 3, n);
    // Done with the bytes before handling: the handler may take a while (replays).
    ring->read_offset.store((r + l + 3) % size, std::memory_order_release);
    sdmb_handle_status_msg(n, message);
    return true;
}

plat::Handle sdmb_cmd_reader() { return cmd_slot().load(); }

uint32_t sdmb_cmd_reader_thread(void*)
{
    // Started suspended and resumed after its handle was stored: the slot holds our own
    // handle now. On the way out we clear it only if it still does, so a reader that
    // sdmb_device_close gave up on never closes its successor's handle.
    const plat::Handle mine = cmd_slot().load();
    auto leave = [mine](uint32_t code) {
        plat::Handle expected = mine;
        if (mine != 0 && cmd_slot().compare_exchange_strong(expected, 0))
            plat::close_handle(mine);
        return code;
    };
    if (sd::cmd_ring() == nullptr)
        return leave(1);
    // The driver sets its event after each message it writes; a closer sets it too.
    const plat::Handle written = sd::cmd_event();
    while (media_state() != MEDIA_SHUTDOWN && !plat::thread_stop_requested())
        if (!sdmb_cmd_reader_step()) {
            if (written != 0)
                plat::wait(written, kCmdReaderWaitMs);
            else
                plat::sleep_ms(kCmdReaderPollMs);
        }
    return leave(0);
}
