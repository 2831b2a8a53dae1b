#include "broadcast/core/demux.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "broadcast/core/device.h"
#include "broadcast/si/ids.h"
#include "media/play/av_clock.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "media/play/pes.h"
#include "media/play/ring.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"

namespace {

// The filters' handlers: each passes its section to the connected layer's.
template <void (DemuxSi::*Handler)(const uint8_t*, uint16_t)>
void to_si(const uint8_t* section, uint16_t pid)
{
    (demux_si().*Handler)(section, pid);
}

struct RingCursor {
    plat::sdmb::RingHeader* header = nullptr;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t read = 0;
    std::atomic<plat::Handle> chunk_event{0};
};

struct DemuxState {
    std::recursive_mutex demux_mutex;
    PidFilter filters[kPidCount];
    // Section buffers of filters removed while their handler ran: freed once the
    // handler has returned.
    const uint8_t* dispatching = nullptr;
    std::vector<uint8_t*> deferred;
    RingCursor ring;
    std::atomic<bool> scan{false};
    std::atomic<uint32_t> faults[5];
    uint32_t scan_time1 = 0, scan_time2 = 0;
    // When the service being received started (0: none, or already looked at).
    uint32_t service_time = 0;
};
// How long a service may play nothing before the program says why: long enough for
// tables that are sent seldom.
constexpr uint32_t kServiceWatchMs = 12000;
// The one demultiplexer of the one receiver: its thread, the tuner and the section
// layer reach it through the demux_* functions.
DemuxState g_demux;

void reset_entry(PidFilter& f)
{
    if (f.section_fill > 0)
        demux_count_fault(SectionFault::Truncation);
    f.continuity = 0;
    f.new_section = 0;
    f.section_length = 0;
    f.section_fill = 0;
    f.waiting = 1;
}

void release_buffer(uint8_t* b)
{
    if (b == nullptr)
        return;
    if (b == g_demux.dispatching)
        g_demux.deferred.push_back(b);
    else
        std::free(b);
}

// Adds payload bytes to the section in progress and hands over every section they
// complete. Returns false when the filter went away under its handler.
bool feed_section(uint16_t pid, const uint8_t* p, uint32_t n, bool single = false)
{
    PidFilter* f = &g_demux.filters[pid];
    uint8_t* const buffer = f->section_buffer;
    while (n > 0) {
        if (f->section_fill == 0 && p[0] == 0xFF)
            return true;  // stuffing: no further section in this packet
        // Header first, then exactly the rest of the section: bytes beyond it
        // start the next one.
        uint32_t want = f->section_fill < 3 ? 3u - f->section_fill : f->section_length + 3u - f->section_fill;
        const uint32_t take = std::min(want, n);
        std::memcpy(buffer + f->section_fill, p, take);
        f->section_fill = static_cast<uint16_t>(f->section_fill + take);
        p += take;
        n -= take;
        if (f->section_fill == 3)  // a length of 0 completes the section at once, below
            f->section_length = static_cast<uint16_t>((buffer[1] & 0x0F) << 8 | buffer[2]);
        if (f->section_fill >= 3 && f->section_fill == f->section_length + 3u) {
            f->waiting = 0;
            SectionHandler h = f->handler;
            f->section_fill = 0;
            f->section_length = 0;
            if (h) {
                const uint8_t* saved = g_demux.dispatching;
                g_demux.dispatching = buffer;
                h(buffer, pid);
                g_demux.dispatching = saved;
                const bool gone =
                    std::find(g_demux.deferred.begin(), g_demux.deferred.end(), buffer) != g_demux.deferred.end();
                if (gone) {
                    g_demux.deferred.erase(std::find(g_demux.deferred.begin(), g_demux.deferred.end(), buffer));
                    std::free(buffer);
                    return false;
                }
            }
            if (g_demux.filters[pid].section_buffer != buffer)
                return false;
            if (single)
                return true;
        }
    }
    return true;
}

void section_packet(uint16_t pid, const uint8_t* pkt, uint32_t off)
{
    PidFilter& f = g_demux.filters[pid];
    const uint8_t cc = pkt[3] & 0x0F;
    const bool pusi = (pkt[1] & 0x40) != 0;
    if (f.section_buffer == nullptr) {
        reset_entry(f);
        return;
    }
    if (!pusi) {
        if (f.waiting)
            return;
        if (cc != ((f.continuity + 1) & 0x0F)) {
            demux_count_fault(SectionFault::Continuity);
            reset_entry(f);
            return;
        }
        f.continuity = cc;
        if (f.section_fill == 0)
            return;  // nothing in progress: the bytes belong to no section we saw start
        feed_section(pid, pkt + off, 188 - off);
        return;
    }
    const uint32_t pointer = pkt[off];
    const uint32_t start = off + 1 + pointer;
    if (start >= 188) {
        reset_entry(f);
        return;
    }
    // Bytes before the pointer's target end the section in progress, when its
    // packets arrived in order.
    const bool in_order = !f.waiting && cc == ((f.continuity + 1) & 0x0F);
    if (!f.waiting && !in_order)
        demux_count_fault(SectionFault::Continuity);
    f.continuity = cc;
    if (in_order && f.section_fill > 0 && pointer > 0) {
        if (!feed_section(pid, pkt + off + 1, pointer, true))
            return;
    }
    PidFilter& g = g_demux.filters[pid];
    if (g.section_buffer == nullptr)
        return;
    if (g.section_fill > 0)  // the section in progress did not end where this one starts
        demux_count_fault(SectionFault::Truncation);
    g.waiting = 0;
    g.new_section = 0;
    g.section_fill = 0;
    g.section_length = 0;
    feed_section(pid, pkt + start, 188 - start);
}

void pcr_packet(const uint8_t* pkt)
{
    const uint32_t base32 = static_cast<uint32_t>(pkt[6]) << 24 | static_cast<uint32_t>(pkt[7]) << 16 |
                            static_cast<uint32_t>(pkt[8]) << 8 | pkt[9];
    const uint32_t ms = base32 / 45;
    if (!av_clock_started()) {
        av_clock_start(ms);
        return;
    }
    // Against what the clock follows: a hold the sound put on the pictures is no
    // difference to the PCR, and a re-base keeps it.
    const int32_t d = static_cast<int32_t>(ms - av_clock_reference_now());
    const uint32_t diff = d < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(d)) : static_cast<uint32_t>(d);
    if (diff < 100 || diff > 1000)
        av_clock_rebase(ms);
}

void free_all_locked()
{
    for (uint32_t pid = 0; pid < kPidCount; ++pid)
        if (g_demux.filters[pid].type != 0) {
            release_buffer(g_demux.filters[pid].section_buffer);
            g_demux.filters[pid] = PidFilter{};
        }
    demux_si().release_downloads();
}

}  // namespace

int pid_filter_set(uint32_t pid, uint8_t type, SectionHandler handler)
{
    std::lock_guard lock(g_demux.demux_mutex);
    if (pid >= kPidCount || g_demux.filters[pid].type != 0 || type == 0)
        return -1;
    auto* buffer = static_cast<uint8_t*>(std::malloc(kSectionBufferSize));
    if (buffer == nullptr)
        return -1;
    PidFilter& f = g_demux.filters[pid];
    f = PidFilter{};
    f.type = type;
    f.handler = handler;
    f.section_buffer = buffer;
    reset_entry(f);
    return static_cast<int>(pid);
}

void pid_filter_remove(uint32_t pid)
{
    std::lock_guard lock(g_demux.demux_mutex);
    if (pid >= kPidCount || g_demux.filters[pid].type == 0)
        return;
    release_buffer(g_demux.filters[pid].section_buffer);
    g_demux.filters[pid] = PidFilter{};
}

int pid_filter_free_all()
{
    std::lock_guard lock(g_demux.demux_mutex);
    free_all_locked();
    return 0;
}

void demux_count_fault(SectionFault fault)
{
    g_demux.faults[static_cast<int>(fault)].fetch_add(1, std::memory_order_relaxed);
}

SectionFaults demux_faults()
{
    auto at = [](SectionFault f) { return g_demux.faults[static_cast<int>(f)].load(std::memory_order_relaxed); };
    SectionFaults out;
    out.crc = at(SectionFault::Crc);
    out.length = at(SectionFault::Length);
    out.continuity = at(SectionFault::Continuity);
    out.version = at(SectionFault::Version);
    out.truncation = at(SectionFault::Truncation);
    return out;
}

void demux_faults_reset()
{
    for (auto& f : g_demux.faults)
        f.store(0, std::memory_order_relaxed);
}

const PidFilter* pid_filter_get(uint32_t pid) { return pid < kPidCount ? &g_demux.filters[pid] : nullptr; }

void demux_lock_create() { ring_lock_create(); }
void demux_lock_close() { ring_lock_close(); }
void demux_lock() { g_demux.demux_mutex.lock(); }
void demux_unlock() { g_demux.demux_mutex.unlock(); }

plat::Seam<DemuxSi>& demux_si_seam()
{
    static DemuxNoSi none;
    static plat::Seam<DemuxSi> seam("demux", none);
    return seam;
}

bool demux_test_reception() { return demux_si().test_reception(); }

namespace {

class ReceptionInput final : public MediaInput {
public:
    void reset() override { demux_reset(); }
    bool scanning() override { return demux_scan_running(); }
    uint8_t tracks() override
    {
        const uint8_t flags = tune_state().mode_flags;
        return uint8_t(((flags & kTuneAudio) ? kMediaAudio : 0) | ((flags & kTuneVideo) ? kMediaVideo : 0));
    }
    uint32_t run_input_thread(uint32_t arg) override
    {
        return demux_thread(reinterpret_cast<void*>(static_cast<uintptr_t>(arg)));
    }
    void close_input() override { demux_stop_thread(); }
    void stop_reception() override { sdmb_stop(); }
    bool test_reception() override { return demux_test_reception(); }
};

}  // namespace

MediaInput& demux_media_input()
{
    static ReceptionInput input;
    return input;
}

void demux_reset()
{
    ring_reset_av();
    std::lock_guard lock(g_demux.demux_mutex);
    av_clock_reset();
    pes_reset();
}

void demux_set_ring(plat::sdmb::RingHeader* header, uint32_t data_size, plat::Handle chunk_event)
{
    std::lock_guard lock(g_demux.demux_mutex);
    g_demux.ring.chunk_event.store(header ? chunk_event : 0);
    g_demux.ring.header = header;
    g_demux.ring.data = header ? plat::sdmb::ring_data(header) : nullptr;
    g_demux.ring.size = header ? data_size - data_size % 188 : 0;
    g_demux.ring.read = header ? header->read_offset.load(std::memory_order_relaxed) : 0;
}

void demux_ts_packet(const uint8_t* pkt)
{
    if (pkt[0] != 0x47 || (pkt[1] & 0x80) != 0)
        return;
    const uint16_t pid = static_cast<uint16_t>((pkt[1] & 0x1F) << 8 | pkt[2]);
    if (pid >= kPidCount || g_demux.filters[pid].type == 0)
        return;
    const uint8_t type = g_demux.filters[pid].type;
    const uint8_t afc = (pkt[3] >> 4) & 0x03;
    uint32_t off = 4;
    bool key = false;
    if (afc & 0x02) {
        const uint32_t al = pkt[4];
        off = 5 + al;
        if (al > 0) {
            key = (pkt[5] & 0x40) != 0;
            if ((type & kPidPcr) && (pkt[5] & 0x10) && al >= 7)
                pcr_packet(pkt);
        }
    }
    if (!(afc & 0x01) || off >= 188)
        return;
    if (type & kPidSection)
        section_packet(pid, pkt, off);
    if (type & kPidVideo)
        pes_video_packet(pkt, off, key);
    if (type & kPidAudio)
        pes_audio_packet(pkt, off);
}

uint32_t demux_ring_pass()
{
    if (g_demux.ring.header == nullptr || g_demux.ring.size == 0)
        return 0;
    const uint32_t w = g_demux.ring.header->write_offset.load(std::memory_order_acquire);
    uint32_t r = g_demux.ring.read;
    if (w >= g_demux.ring.size || w == r)
        return 0;
    uint32_t n = r < w ? w - r : g_demux.ring.size - r;
    n = std::min(n, kDemuxMaxPass);
    n -= n % 188;  // whole packets only
    if (n == 0)
        return 0;
    for (uint32_t i = 0; i < n; i += 188) {
        if (!media_is_active())
            break;
        const uint8_t* p = g_demux.ring.data + r + i;
        if (p[0] != 0x47)
            continue;
        std::lock_guard lock(g_demux.demux_mutex);
        demux_ts_packet(p);
    }
    // The bytes are read in place: the driver may reuse them only once the read
    // offset says they are done with.
    r = (r + n) % g_demux.ring.size;
    g_demux.ring.read = r;
    g_demux.ring.header->read_offset.store(r, std::memory_order_release);
    return n;
}

void demux_scan_watchdog()
{
    // The scan start times are set by a scan start on another thread.
    std::lock_guard lock(g_demux.demux_mutex);
    if (!(tune_state().mode_flags & kTuneScan))
        return;
    uint8_t received = 0, c1 = 0, c2 = 0;
    demux_si().scan_progress(&received, &c1, &c2);
    const uint32_t now = plat::tick_ms();
    if (g_demux.scan_time1 != 0 && received == 0) {
        if (now - g_demux.scan_time1 >= 20001) {
            g_demux.scan_time1 = 0;
            // What arrived is listed: services whose PMT never came are kept without it.
            demux_si().scan_pmts_given_up();
            demux_si().scan_progress(&received, &c1, &c2);
            const uint32_t lparam = received == 0 ? 0x10000 : (c1 == 1 && c2 == 1 ? 0x30000 : 0x20000);
            broadcast_post_event(EventTarget::TopWindow, DMBEVT_SI_PROGRESS, lparam);
        }
    } else if (g_demux.scan_time2 != 0 && c2 == 0) {
        if (now - g_demux.scan_time2 >= 24001) {
            g_demux.scan_time2 = 0;
            const uint32_t lparam = received == 0 ? 0x10000 : (c1 == 1 && c2 == 1 ? 0x30000 : 0x20000);
            broadcast_post_event(EventTarget::TopWindow, DMBEVT_SI_PROGRESS, lparam);
        }
    }
}

void demux_service_watchdog()
{
    std::lock_guard lock(g_demux.demux_mutex);
    if (g_demux.service_time == 0 || plat::tick_ms() - g_demux.service_time < kServiceWatchMs)
        return;
    g_demux.service_time = 0;
    if (!g_demux.scan.load())
        pes_watch_service();
}

namespace {

// Waits for the receiver's next chunk: until its event or a stop of the media. A receiver
// that says nothing has its ring looked at again once the next chunk may be there.
void wait_for_chunk()
{
    const plat::Handle chunk = g_demux.ring.chunk_event.load();
    if (chunk == 0) {
        plat::sleep_ms(kDemuxIdleMs);
        return;
    }
    const plat::Handle events[2] = {chunk, media_inactive_event()};
    const uint32_t w = plat::wait_any(events, kDemuxWaitMs);
    // The stop event set while the media is active again: a start raced the wait; it is
    // not waited on for a while rather than found set over and over.
    if (w == plat::kWaitObject0 + 1 && media_is_active())
        plat::wait(chunk, kDemuxIdleMs);
}

}  // namespace

uint32_t demux_thread(void*)
{
    // The units of one chunk wake their consumers once, when the chunk is all read (or
    // after a few passes of a long one, so that a backlog never holds them back).
    constexpr int kPassesPerWake = 8;
    {
        RingWakeHold hold;
        int passes = 0;
        while (media_is_active() && !plat::thread_stop_requested()) {
            demux_scan_watchdog();
            demux_service_watchdog();
            if (demux_ring_pass() != 0 && ++passes < kPassesPerWake)
                continue;
            hold.wake_now();
            if (passes < kPassesPerWake)
                wait_for_chunk();
            passes = 0;
        }
    }
    demux_stop_thread();
    return 0;
}

void demux_stop_thread()
{
    const auto end_lock = media_thread_exit_lock();
    if (media_thread_given_up())
        return;  // the filters and the slot are the successor's
    {
        std::lock_guard lock(g_demux.demux_mutex);
        free_all_locked();
    }
    media_thread_wait_close(&media_control().demux_thread);
}

bool demux_type_is_x1(uint32_t type)
{
    switch (type) {
    case 0x81:
    case 0x82:
    case 0x87:
    case 0x88:
    case 0xA1:
    case 0xA2:
    case 0xA7:
    case 0xA8:
    case 0xB7:
    case 0xB8: return true;
    default: return false;
    }
}

bool demux_scan_running() { return g_demux.scan.load(); }

int demux_start_service(uint32_t, uint32_t pmt_pid)
{
    g_demux.scan.store(false);
    media_start(0);
    std::lock_guard lock(g_demux.demux_mutex);
    DemuxSi& si = demux_si();
    const bool test_rx = si.test_reception();
    DemuxServiceInfo info;
    const uint8_t flags = tune_state().mode_flags;
    if (!test_rx && (flags & (kTuneVideo | kTuneAudio)))
        g_demux.service_time = std::max<uint32_t>(plat::tick_ms(), 1);
    if (si.find_service(static_cast<uint16_t>(pmt_pid), &info)) {
        tune_state().current_index = info.index;
        bool streams = false;
        if (flags & kTuneVideo) {
            if (test_rx) {
                si.show_signal_monitor();
                broadcast_post_event(EventTarget::MainWindow, DMBEVT_SIGNAL_STATUS, 1);
                pid_filter_set(info.video_pid, kPidVideo | kPidPcr, nullptr);
                pid_filter_set(info.audio_pid, kPidAudio, nullptr);
            } else {
                pid_filter_set(pmt_pid, kPidSection, to_si<&DemuxSi::on_pmt>);
                streams = info.has_stream_pids;
            }
            pid_filter_set(si::kPidEit, kPidSection, to_si<&DemuxSi::on_eit_schedule>);
        } else if (flags & kTuneAudio) {
            pid_filter_set(pmt_pid, kPidSection, to_si<&DemuxSi::on_pmt>);
            if (info.has_stream_pids) {
                streams = true;
                info.video_pid = kPidNull;
            }
            pid_filter_set(si::kPidEit, kPidSection, to_si<&DemuxSi::on_eit_schedule>);
        } else if (flags == kTuneUnreceivable) {
            pid_filter_set(si::kPidEit, kPidSection, to_si<&DemuxSi::on_eit_schedule>);
        }
        if (streams) {
            if (info.video_pid != kPidNull)
                pid_filter_set(info.video_pid, info.video_pid == info.pcr_pid ? kPidVideo | kPidPcr : kPidVideo,
                               nullptr);
            if (info.audio_pid != kPidNull)
                pid_filter_set(info.audio_pid, info.audio_pid == info.pcr_pid ? kPidAudio | kPidPcr : kPidAudio,
                               nullptr);
            if (info.pcr_pid != 0 && info.pcr_pid != kPidNull && info.pcr_pid != info.video_pid &&
                info.pcr_pid != info.audio_pid)
                pid_filter_set(info.pcr_pid, kPidPcr, nullptr);
        }
    }
    if (!test_rx) {
        pid_filter_set(si::kPidSdt, kPidSection, to_si<&DemuxSi::on_sdt>);
        pid_filter_set(si::kPidTableC3, kPidSection, to_si<&DemuxSi::on_table_c3>);
        pid_filter_set(si::kPidPat, kPidSection, to_si<&DemuxSi::on_pat>);
        pid_filter_set(si::kPidTdt, kPidSection, to_si<&DemuxSi::on_tdt_tot>);
        pid_filter_set(si::kPidTableC4, kPidSection, to_si<&DemuxSi::on_table_c4>);
    }
    return 0;
}

int demux_start_scan()
{
    media_start(0);
    std::lock_guard lock(g_demux.demux_mutex);
    g_demux.scan.store(true);
    g_demux.service_time = 0;
    pid_filter_set(si::kPidSdt, kPidSection, to_si<&DemuxSi::on_sdt>);
    pid_filter_set(si::kPidTableC4, kPidSection, to_si<&DemuxSi::on_table_c4>);
    pid_filter_set(si::kPidTdt, kPidSection, to_si<&DemuxSi::on_tdt_tot>);
    uint32_t now = plat::tick_ms();
    if (now == 0)
        now = 1;  // 0 means "not set"
    g_demux.scan_time1 = g_demux.scan_time2 = now;
    return 0;
}
