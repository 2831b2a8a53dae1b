/*
 * Holds the state of a channel scan and moves its results into the service store. Services
 * received are recorded either straight in the store or in the ScanTable, through one shared
 * routine that fills the record and hands out schedule slots from the common ScanCounters. Those
 * counters must be reset before a new scan, or slot numbering goes on from the last one. A
 * finished refresh is then copied from the ScanTable into the store, and the completion check
 * reports the end once. The recording routines take no lock, so their caller holds the store
 * mutex.
 */
#include "broadcast/si/scan.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "broadcast/core/demux.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/ids.h"
#include "broadcast/si/tables.h"
#include "dsp/crc32_mpeg.h"
#include "media/play/events.h"
#include "platform/kernel/clock.h"
#include "system/datetime.h"

namespace si {

namespace {

struct ScanRequests {
    // A refresh request stays in force until it is switched off; a forced mode below 0 means none
    // is forced.
    std::atomic<bool> refresh{false};
    std::atomic<int> forced_mode{-1};
};
// The one scan's requests, set by the program and the tables and read wherever the scan's mode is asked.
ScanRequests g_scan;

bool is_data_type(uint8_t type) { return (type >= 0x83 && type <= 0x85) || type == 0xA4; }
bool counted_type(uint8_t type) { return service_list(type) != 0 || is_data_type(type); }

// Counts a service in its list and by its kind (a data service only as data).
template <class Counts>
void count_type(Counts& c, uint8_t type)
{
    if (is_data_type(type)) {
        ++c.data_count;
        return;
    }
    switch (service_list(type)) {
    case 34: ++c.list34_count; break;
    case 35: ++c.list35_count; break;
    case 36: ++c.list36_count; break;
    // A type in no list leaves here, so it is not counted by kind either. Type 0x82, for example,
    // adds one to list 35 and one to kind 1.
    default: return;
    }
    switch (service_kind(type)) {
    case 2: ++c.kind2_count; break;
    case 1: ++c.kind1_count; break;
    default: break;
    }
}

// Fills record i and hands out a schedule slot; shared by the store and the ScanTable.
void record_service(ServiceRecord& r, EpgScheduleHeader* slots, uint8_t type, uint16_t number, int i, int pf, int sched)
{
    r.service_number = number;
    r.type = type;
    // These fields are set to their "none" marks so that a record used again does not show the
    // slot or PIDs of its former service.
    r.schedule_slot = kNone8;
    r.pmt_pid = r.video_pid = r.audio_pid = r.pcr_pid = kNoPid;
    r.flags = 0;
    ScanCounters& c = scan_counters();
    const bool data = is_data_type(type);
    if (!data && pf)
        ++c.pf_count;
    // Once kMaxScheduleSlots are handed out, further services are still recorded but keep kNone8.
    // The counted_type test matters for the store, which accepts unlisted types; the ScanTable has
    // refused them already.
    if (!data && sched && type_keeps_schedule(type) && counted_type(type) && c.slot_count < kMaxScheduleSlots) {
        r.schedule_slot = static_cast<uint8_t>(c.slot_count);
        EpgScheduleHeader& h = slots[c.slot_count];
        h.service_number = number;
        // The slot and the record point at each other, so a change of either index must be made on
        // both sides.
        h.record_index = static_cast<uint8_t>(i);
        ++c.slot_count;
    }
    if (type >= 0x80)
        r.base_type = (type <= 0x82 || (type >= 0xA0 && type <= 0xA2)) ? 1 : 0;
}

}  // namespace

int scan_mode()
{
    // A forced mode outranks a refresh request, which outranks the demultiplexer's scan flag.
    if (const int forced = g_scan.forced_mode.load(); forced >= 0)
        return forced;
    if (g_scan.refresh.load())
        return kScanRefresh;
    return demux_scan_running() ? kScanFull : kScanView;
}

void scan_set_refresh(bool on) { g_scan.refresh.store(on); }
void scan_force_mode(int mode) { g_scan.forced_mode.store(mode); }

ScanTable& scan_table()
{
    static ScanTable* t = new ScanTable{};  // lives for the process
    return *t;
}

std::recursive_mutex& store_mutex()
{
    // Recursive, so a thread that holds it may call a routine that locks it again. It is not
    // freed, so it stays usable while static objects are destroyed at exit.
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

ScanCounters& scan_counters()
{
    static ScanCounters c;
    return c;
}

int service_kind(uint8_t type)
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
    case 0xB1:
    case 0xB2:
    case 0xB7:
    case 0xB8: return 1;
    case 0x80:
    case 0x86:
    case 0xA0:
    case 0xA6:
    case 0xB0:
    case 0xB6: return 2;
    default: return 0;
    }
}

int service_list(uint8_t type)
{
    switch (type) {
    case 0x80:
    case 0x86: return 34;
    case 0x81:
    case 0x82:
    case 0x87:
    case 0x88: return 35;
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA6:
    case 0xA7:
    case 0xA8:
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB6:
    case 0xB7:
    case 0xB8: return 36;
    default: return 0;
    }
}

// Data and unknown types also answer true; record_service keeps them from getting a slot by its
// own tests.
bool type_keeps_schedule(uint8_t type)
{
    switch (type) {
    case 0x82:
    case 0x88:
    case 0xA2:
    case 0xA8:
    case 0xB2:
    case 0xB8: return false;
    default: return true;
    }
}

int chan_store_set_service(ServiceStore& st, int i, uint8_t type, uint16_t number, int pf, int sched)
{
    if (i < 0 || i >= kMaxServices)
        return 0;
    ServiceRecord& r = st.records[i];
    // record_service wants the headers side by side, but the store keeps each one inside its
    // schedule. They are copied out, and only the header of a newly assigned slot is written back.
    EpgScheduleHeader headers[kMaxScheduleSlots];
    for (int k = 0; k < kMaxScheduleSlots; ++k)
        headers[k] = st.schedules[k].header;
    record_service(r, headers, type, number, i, pf, sched);
    if (r.schedule_slot != kNone8)
        st.schedules[r.schedule_slot].header = headers[r.schedule_slot];
    st.pf[i].service_number = number;
    count_type(st, type);
    return 1;
}

int scan_table_set_service(ScanTable& t, int i, uint8_t type, uint16_t number, int pf, int sched)
{
    // Rejected before anything is recorded, so an unlisted type uses up neither a slot nor a
    // count.
    if (i < 0 || i >= kMaxServices || !counted_type(type))
        return 0;
    record_service(t.records[i], t.slots, type, number, i, pf, sched);
    count_type(t, type);
    return 1;
}

void si_filters_stop()
{
    {
        std::lock_guard lock(store_mutex());
        ScanCounters& c = scan_counters();
        c = ScanCounters{};
        ScanTable& t = scan_table();
        std::memset(&t, 0, sizeof t);
        // Zero is a valid version, slot and record index, so after the memset "none" has to be
        // marked explicitly.
        t.sdt_version = t.pat_version = kNone8;
        for (auto& r : t.records) {
            r.schedule_slot = kNone8;
            r.pmt_pid = r.video_pid = r.audio_pid = r.pcr_pid = r.a3_pid = kNoPid;
        }
        for (auto& h : t.slots) {
            h.service_number = 0xFFFF;
            h.record_index = kNone8;
        }
        ServiceStore& st = store();
        // Only the versions are reset in the store; its services and guide stay as they are.
        st.sdt_version = st.pat_version = kNone8;
    }
    // Done after the store mutex is released: the table handlers take the demultiplexer mutex
    // first and the store mutex second, and calling into the demultiplexer with this one held
    // could reverse that order.
    pid_filter_remove(kPidPat);
    pid_filter_remove(kPidEit);
}

void chan_store_clear_for_scan(ServiceStore& st)
{
    std::lock_guard lock(store_mutex());
    // The inbox lies inside the store, so it is set aside before the memset and put back
    // afterwards with its version, count and valid bytes.
    auto inbox = std::make_unique<uint8_t[]>(sizeof st.inbox);
    std::memcpy(inbox.get(), st.inbox, sizeof st.inbox);
    const uint8_t inbox_version = st.inbox_version, inbox_count = st.inbox_count, inbox_valid = st.inbox_valid;
    std::memset(&st, 0, sizeof st);
    st.sdt_version = st.pat_version = kNone8;
    st.network_pid = kNoPid;
    for (auto& r : st.records) {
        r.schedule_slot = kNone8;
        r.pmt_pid = r.video_pid = r.audio_pid = r.pcr_pid = r.a3_pid = kNoPid;
    }
    for (auto& pf : st.pf)
        epg_pf_reset(pf);
    for (auto& s : st.schedules)
        epg_schedule_init(s);
    std::memset(st.slot_first_segment, kNone8, sizeof st.slot_first_segment);
    std::memcpy(st.inbox, inbox.get(), sizeof st.inbox);
    st.inbox_version = inbox_version;
    st.inbox_count = inbox_count;
    st.inbox_valid = inbox_valid;
    ScanCounters& c = scan_counters();
    c = ScanCounters{};
    si_scan_forget_pat();
}

void chan_store_update_from_scan(ServiceStore& st, const ScanTable& t)
{
    std::lock_guard lock(store_mutex());
    st.sdt_version = t.sdt_version;
    st.pat_version = t.pat_version;
    st.service_count = t.service_count;
    st.listed_count = t.listed_count;
    st.pf_count = t.pf_count;
    st.slot_count = t.slot_count;
    st.list34_count = t.list34_count;
    st.list35_count = t.list35_count;
    st.list36_count = t.list36_count;
    st.data_count = t.data_count;
    st.kind2_count = t.kind2_count;
    st.kind1_count = t.kind1_count;
    // The service tables count as received, while the guide phases below are opened again, so
    // si_check_scan_complete waits for both of them before it reports the end.
    st.pat_received = st.sdt_received = st.kind1_pmts_received = 1;
    st.pmt_counter = t.pmt_counter;
    st.schedule_complete = 0;
    st.time_received = 1;
    st.pmt_phase_done = 1;
    st.pf_phase_done = 0;
    st.schedule_phase_done = 0;
    st.inbox_valid = 1;
    std::memcpy(st.records, t.records, sizeof st.records);
    // Runs after the records are copied, as it compares against the new service numbers.
    // Present/following data survives where the same service kept its index.
    for (int i = 0; i < kMaxServices; ++i)
        if (st.pf[i].service_number != st.records[i].service_number) {
            epg_pf_reset(st.pf[i]);
            st.pf[i].service_number = st.records[i].service_number;
        }
    for (int k = 0; k < kMaxScheduleSlots; ++k) {
        EpgSchedule& s = st.schedules[k];
        // A schedule is kept only if its slot still belongs to the same service at the same record
        // index. Otherwise it starts empty, so programmes of one service do not appear under
        // another.
        if (s.header.service_number == t.slots[k].service_number && s.header.record_index == t.slots[k].record_index)
            continue;
        epg_schedule_init(s);
        s.header = t.slots[k];
        st.slot_first_segment[k] = kNone8;
    }
    ScanCounters& c = scan_counters();
    std::memset(c.sdt_bits, 0, sizeof c.sdt_bits);
    c.sdt_started = false;
}

void si_post_progress(uint32_t lparam)
{
    scan_counters().activity = plat::tick_ms();
    broadcast_post_event(EventTarget::TopWindow, DMBEVT_SI_PROGRESS, lparam);
}

uint32_t si_progress_count(const ServiceStore& st)
{
    // With 6 PMTs, 5 present/following and 1 schedule complete and both private tables in, the
    // count is 2 + 6 + 5 + 1 + 1 + 1 = 16.
    return 2u + st.pmt_counter + st.pf_complete + st.schedule_complete + (st.a2_received ? 1 : 0) +
           (st.a0_received ? 1 : 0);
}

void si_check_scan_complete(ServiceStore& st)
{
    ScanCounters& c = scan_counters();
    if (st.pmt_phase_done && st.pf_phase_done && st.schedule_phase_done && !c.complete_posted) {
        // Set first and cleared only with the scan counters, so repeated calls post the end once
        // per scan. The scan time and the changed flag are in place before the event goes out.
        c.complete_posted = true;
        st.last_scan = time_now_seconds();
        guide_changed_flag() = 1;
        si_post_progress(0x30000);
    }
}

// The 12-bit length counts the bytes after the first three: with s[1] = 0xB0 and s[2] = 0x1D it is
// 29, so the section has 32 bytes. This is the length the section states, not what the buffer
// holds.
uint32_t section_length(const uint8_t* s) { return 3u + ((s[1] & 0x0Fu) << 8 | s[2]); }

bool section_checked(const uint8_t* s, uint32_t min_length, bool crc)
{
    // The length is tested first, so a short section counts as one length fault and its CRC is not
    // computed.
    if (section_length(s) < min_length) {
        demux_count_fault(SectionFault::Length);
        return false;
    }
    if (crc && !section_crc_ok(s)) {
        demux_count_fault(SectionFault::Crc);
        return false;
    }
    return true;
}

bool section_crc_ok(const uint8_t* s)
{
    const uint32_t n = section_length(s);
    // Three header bytes and four CRC bytes are the least that can be checked.
    if (n < 7)
        return false;
    return dsp::crc32_mpeg(s, n) == 0;  // the CRC over the data and its own four bytes leaves 0
}

}  // namespace si
