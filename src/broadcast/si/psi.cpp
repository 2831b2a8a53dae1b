// PAT, PMT, SDT and the private service lists 0xA2 and 0xA0.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/ids.h"
#include "broadcast/si/pat.h"
#include "broadcast/si/pmt.h"
#include "broadcast/si/private_tables.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/sdt.h"
#include "broadcast/si/tables.h"
#include "media/play/events.h"
#include "media/play/stream_notice.h"
#include "platform/kernel/clock.h"
#include "platform/sdmb/sdmb.h"
#include "system/app_state.h"

namespace si {

namespace {

// A PAT that came in a full scan before the service table: kept, with the time it came,
// for a broadcast that sends no SDT at all (its programmes are then the services).
struct EarlyPat {
    bool have = false;
    uint32_t at = 0;
    uint8_t section[1024] = {};
};
// How long a scan waits for an SDT after a PAT before it takes the PAT's programmes:
// an SDT is repeated at least every two seconds where one is sent.
constexpr uint32_t kNoSdtMs = 5000;

struct PsiState {
    PmtExtras extras;
    EarlyPat early_pat;
    // The last viewing PMT taken: its programme and version (0xFFFF: none).
    uint32_t pmt_program = 0xFFFF;
    uint8_t pmt_version = 0xFF;
};
// The receiver's one set of programme tables as the last sections left them.
PsiState g_psi;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint16_t pid13(const uint8_t* p) { return static_cast<uint16_t>((p[0] & 0x1F) << 8 | p[1]); }

// Copies a broadcast name: a leading character-table byte (below 0x20) is dropped, the
// rest cut to `max` bytes and NUL-terminated. Names sent without a table byte (the
// default table) keep their first character.
void copy_name(char* out, size_t field, const uint8_t* p, uint32_t len, uint32_t max)
{
    std::memset(out, 0, field);
    if (len == 0)
        return;
    const uint32_t skip = p[0] < 0x20 ? 1 : 0;
    const uint32_t n = std::min(len - skip, max);
    std::memcpy(out, p + skip, n);
}

// The receiver's own service types for the standard ones of other broadcasts: the
// television types (MPEG-2, H.264 and HEVC, SD and HD) are listed as TV services, the
// radio types as radio services. Other types are kept as they are (in no list).
uint8_t receiver_type(uint8_t type)
{
    switch (type) {
    case 0x01:
    case 0x11:
    case 0x16:
    case 0x19:
    case 0x1F: return 0x80;
    case 0x02:
    case 0x0A: return 0x81;
    default: return type;
    }
}

struct ServiceText {
    uint8_t type = 0;
    char provider[20] = {};
    char name[30] = {};
    bool have = false;
};

// Descriptor 0x48 and the private 0xA1/0xA2 share one layout.
void parse_service_descriptor(const Descriptor& d, ServiceText& out)
{
    const uint32_t len = static_cast<uint32_t>(d.data.size());
    if (len < 2)
        return;
    const uint8_t* p = d.data.data();
    const uint8_t* end = p + len;
    out.type = p[0];
    out.have = true;
    const uint32_t pl = p[1];
    if (p + 2 + pl > end)
        return;
    copy_name(out.provider, sizeof out.provider, p + 2, pl, 18);
    p += 2 + pl;
    if (p >= end)
        return;
    const uint32_t nl = p[0];
    if (p + 1 + nl > end)
        return;
    copy_name(out.name, sizeof out.name, p + 1, nl, 28);
}

// A service entry's descriptors: names and the 0xA3 PID.
void parse_entry_descriptors(const Descriptors& loop, uint8_t name_tag, ServiceText& text, uint16_t& a3_pid)
{
    for (const Descriptor& d : loop) {
        if (d.tag == name_tag)
            parse_service_descriptor(d, text);
        else if (d.tag == 0xA3 && d.data.size() >= 2)
            a3_pid = pid13(d.data.data());
    }
}

// Adds a service to the store (mode 1) or the ScanTable (mode 2); a service number
// already present is not added twice, and nothing beyond 99 records.
void add_service(int mode, const ServiceText& text, uint16_t number, int pf, int sched, uint16_t a3_pid)
{
    if (!text.have || text.type == 0)
        return;
    const uint8_t type = receiver_type(text.type);
    ServiceStore& st = store();
    ScanTable& t = scan_table();
    ServiceRecord* records = mode == kScanFull ? st.records : t.records;
    uint16_t& count = mode == kScanFull ? st.service_count : t.service_count;
    if (count >= kMaxServices)
        return;
    for (int i = 0; i < count; ++i)
        if (records[i].service_number == number)
            return;
    const int i = count;
    const int ok = mode == kScanFull ? chan_store_set_service(st, i, type, number, pf, sched)
                                     : scan_table_set_service(t, i, type, number, pf, sched);
    if (!ok)
        return;
    ServiceRecord& r = records[i];
    r.a3_pid = a3_pid;
    std::memcpy(r.provider, text.provider, sizeof r.provider);
    std::memcpy(r.name, text.name, sizeof r.name);
    ++count;
}

// A 256-bit set of received section numbers. Returns false when this section was
// already taken (a repetition before the table completed).
bool bitmap_take(uint8_t* bits, bool& started, uint8_t section, uint8_t last)
{
    if (!started) {
        std::memset(bits, 0, 32);
        for (int n = last + 1; n < 256; ++n)
            bits[n >> 3] |= static_cast<uint8_t>(1u << (n & 7));
        started = true;
    }
    const uint8_t m = static_cast<uint8_t>(1u << (section & 7));
    if (bits[section >> 3] & m)
        return false;
    bits[section >> 3] |= m;
    return true;
}

bool bitmap_full(const uint8_t* bits)
{
    for (int i = 0; i < 32; ++i)
        if (bits[i] != 0xFF)
            return false;
    return true;
}

ServiceRecord* find_record(ServiceRecord* records, int count, uint16_t number)
{
    for (int i = 0; i < count && i < kMaxServices; ++i)
        if (records[i].service_number == number)
            return &records[i];
    return nullptr;
}

// PAT and 0xA0 entries: mark the records they carry listed, with their PMT PIDs.
void mark_listed(const Pat& pat, ServiceRecord* records, int count, uint16_t& listed_count, uint16_t* network_pid)
{
    for (const Pat::Program& entry : pat.programs) {
        const uint16_t program = entry.program_number;
        const uint16_t pid = entry.pid;
        if (program == 0) {
            if (network_pid)
                *network_pid = pid;
            continue;
        }
        ServiceRecord* r = find_record(records, count, program);
        if (r == nullptr)
            continue;
        if (!r->listed)
            ++listed_count;
        r->listed = 1;
        r->pmt_pid = pid;
    }
}

// Full scan: opens the PMT phase and sets PMT filters for up to `limit` listed audio
// services whose filter was not requested yet; closes the phase when there is
// nothing left to read.
void open_pmt_phase(ServiceStore& st, int limit)
{
    if (st.kind1_count == 0 || st.pmt_counter >= st.kind1_count) {
        st.kind1_pmts_received = st.pmt_phase_done = 1;
        return;
    }
    st.kind1_pmts_received = st.pmt_phase_done = 0;
    int set = 0;
    for (int i = 0; i < st.service_count && i < kMaxServices && set < limit; ++i) {
        ServiceRecord& r = st.records[i];
        if (!r.listed || service_kind(r.type) != 1 || (r.flags & 1) || r.pmt_pid >= kPidCount)
            continue;
        if (pid_filter_set(r.pmt_pid, kPidSection, on_pmt2) >= 0) {
            r.flags |= 1;
            ++set;
        }
    }
}

// Refresh: one PMT filter at a time. False when no listed audio service is left.
bool refresh_next_pmt(ScanTable& t)
{
    for (int i = 0; i < t.service_count && i < kMaxServices; ++i) {
        ServiceRecord& r = t.records[i];
        if (!r.listed || service_kind(r.type) != 1 || (r.flags & 1) || r.pmt_pid >= kPidCount)
            continue;
        if (r.pmt_pid == tune_state().current.first)
            pid_filter_remove(r.pmt_pid);
        if (pid_filter_set(r.pmt_pid, kPidSection, on_pmt2) >= 0) {
            r.flags |= 1;
            return true;
        }
    }
    return false;
}

void refresh_complete()
{
    ServiceStore& st = store();
    ScanTable& t = scan_table();
    if (t.pat_version != st.pat_version)
        broadcast_post_event(EventTarget::MainWindow, DMBEVT_SERVICE_LIST_CHANGED, 0);
    t.pmts_done = 1;
    t.complete2 = 1;
    chan_store_update_from_scan(st, t);
    guide_changed_flag() = 1;
    scan_set_refresh(false);
    pid_filter_set(kPidSdt, kPidSection, on_sdt);
    pid_filter_set(kPidPat, kPidSection, on_pat);
    pid_filter_set(kPidEit, kPidSection, on_eit_view);
}

// With no audio service left to read, the refresh ends, unless table 0xA0 (which
// lists the services of table 0xA2) is still to come.
void refresh_pmts_or_complete(ScanTable& t)
{
    if (t.kind1_count == 0 || t.pmt_counter >= t.kind1_count) {
        refresh_complete();
        return;
    }
    if (refresh_next_pmt(t) || !t.a0_done)
        return;
    for (int i = 0; i < t.service_count && i < kMaxServices; ++i) {
        const ServiceRecord& r = t.records[i];
        if ((r.flags & 3) == 1)
            return;  // a PMT asked for is still on its way
    }
    refresh_complete();
}

struct PmtPids {
    uint16_t program = 0;
    uint16_t pcr = kPidNull;
    uint16_t video = kPidNull;
    uint16_t audio = kPidNull;
    bool audio_is_aac = false;
    uint8_t other_video = 0;   // the stream type of video that is not H.264, 0 none
    std::string other_audio;   // sound the receiver does not decode, "" none
    uint8_t unknown_type = 0;  // the first stream type that is none of these nor data, 0 none
};

// Stream types that carry data: sections, private PES (teletext, subtitles), DSM-CC,
// metadata, splice information.
bool data_stream_type(uint8_t type)
{
    return type == 0x05 || type == 0x06 || (type >= 0x08 && type <= 0x0E) || (type >= 0x12 && type <= 0x16) ||
           type == 0x86 || type == 0xC0 || type == 0xC1;
}

PmtPids pmt_pids(const Pmt& pmt, bool viewing)
{
    PmtPids p;
    p.program = pmt.program_number;
    p.pcr = pmt.pcr_pid;
    for (const Pmt::Stream& es : pmt.streams) {
        const uint8_t type = es.stream_type;
        const uint16_t pid = es.elementary_pid;
        if (type == 0x0F) {
            p.audio = pid;
            p.audio_is_aac = true;
        } else if (type == 0x1B) {
            p.video = pid;
        } else if ((type == 0x03 || type == 0x04) && !p.audio_is_aac && p.audio == kPidNull) {
            // MPEG audio of other broadcasts (its first stream, the programme's main
            // sound); the framing tells ADTS from MPEG audio frames by their headers.
            p.audio = pid;
        } else if (p.other_video == 0 && !stream_notice_type_name(type).empty()) {
            p.other_video = type;
        } else if (p.other_audio.empty() && (type == 0x81 || type == 0x87 || type == 0x11)) {
            p.other_audio = type == 0x81 ? "AC-3 audio" : type == 0x87 ? "E-AC-3 audio" : "AAC audio in LATM";
        } else if (p.unknown_type == 0 && !data_stream_type(type) && type != 0x03 && type != 0x04 &&
                   stream_notice_type_name(type).empty() && type != 0x81 && type != 0x87 && type != 0x11) {
            p.unknown_type = type;
        }
        if (!viewing)
            continue;
        for (const Descriptor& d : es.es_info) {
            const size_t len = d.data.size();
            if (d.tag == 0x1E && len >= 2 && (type == 0x12 || type == 0x13)) {
                g_psi.extras.es_id = be16(d.data.data());
                g_psi.extras.es_id_pid = pid;
            } else if ((d.tag == 0x6A || d.tag == 0x7A) && type == 0x06 && p.other_audio.empty()) {
                p.other_audio = d.tag == 0x6A ? "AC-3 audio" : "E-AC-3 audio";
            } else if (d.tag == 0xC9 && len >= 2) {
                g_psi.extras.c9_low = d.data[0] & 0x0F;
                g_psi.extras.c9_high = d.data[1] >> 4;
                g_psi.extras.c9_seen = true;
            }
        }
    }
    return p;
}

// The table's id, at least `min_length` bytes (its fixed fields) and a good CRC.
bool standard_section_ok(const uint8_t* s, uint8_t table, uint32_t min_length = 12)
{
    return s[0] == table && section_checked(s, min_length);
}

constexpr uint32_t kPmtFixedBytes = 16;  // to program_info_length, and the CRC
constexpr uint32_t kSdtFixedBytes = 15;  // to the byte after original_network_id, and the CRC
constexpr uint32_t kA2FixedBytes = 17;   // to the first loop's length, and the CRC

}  // namespace

const PmtExtras& pmt_extras() { return g_psi.extras; }

void si_pmt_forget()
{
    std::lock_guard lock(store_mutex());
    g_psi.pmt_program = 0xFFFF;
    g_psi.pmt_version = 0xFF;
}

int si_sdt_handler(const uint8_t* s, uint16_t)
{
    Sdt sdt;
    if (!standard_section_ok(s, kTidSdtActual, kSdtFixedBytes) || !sdt_parse(s, section_length(s), &sdt))
        return -1;
    std::lock_guard lock(store_mutex());
    ServiceStore& st = store();
    const uint8_t version = sdt.version_number;
    if (version == st.sdt_version)
        return -1;
    const int mode = scan_mode();
    if (mode == kScanView) {
        broadcast_post_event(EventTarget::MainWindow, DMBEVT_SDT_DONE, 0);
        return 0;
    }
    ScanCounters& c = scan_counters();
    if (!bitmap_take(c.sdt_bits, c.sdt_started, sdt.section_number, sdt.last_section_number))
        return 0;
    for (const Sdt::Service& service : sdt.services) {
        ServiceText text;
        uint16_t a3 = kPidNull;
        parse_entry_descriptors(service.descriptors, 0x48, text, a3);
        add_service(mode, text, service.service_id, service.eit_present_following_flag, service.eit_schedule_flag, a3);
    }
    if (bitmap_full(c.sdt_bits)) {
        pid_filter_remove(kPidSdt);
        if (mode == kScanFull) {
            st.sdt_received = 1;
            st.sdt_version = version;
            st.pf_count = c.pf_count;
            st.slot_count = c.slot_count;
        } else {
            ScanTable& t = scan_table();
            t.sdt_done = 1;
            t.sdt_version = version;
            t.pf_count = c.pf_count;
            t.slot_count = c.slot_count;
        }
        pid_filter_set(kPidTableA2, kPidSection, on_a2);
        pid_filter_set(kPidPat, kPidSection, on_pat);
        if (mode == kScanFull)
            si_post_progress(++c.progress);
    }
    return 1;
}

int private_a2_handler(const uint8_t* s, uint16_t)
{
    PrivateServiceList list;
    if (s[0] != kTidA2 || !section_checked(s, kA2FixedBytes, false) ||
        !private_service_list_parse(s, section_length(s), &list))
        return -1;
    std::lock_guard lock(store_mutex());
    const int mode = scan_mode();
    if (mode == kScanView)
        return -1;
    ScanCounters& c = scan_counters();
    if (!bitmap_take(c.a2_bits, c.a2_started, list.section_number, list.last_section_number))
        return 0;
    for (const Sdt::Service& service : list.services) {
        ServiceText text;
        uint16_t a3 = kPidNull;
        parse_entry_descriptors(service.descriptors, 0xA1, text, a3);
        add_service(mode, text, service.service_id, service.eit_present_following_flag, service.eit_schedule_flag, a3);
    }
    for (const PrivateServiceList::Entry& entry : list.second) {
        ServiceText text;
        uint16_t a3 = kPidNull;
        parse_entry_descriptors(entry.descriptors, 0xA2, text, a3);
        add_service(mode, text, entry.service_id, 0, 0, a3);
    }
    if (bitmap_full(c.a2_bits)) {
        pid_filter_remove(kPidTableA2);
        if (mode == kScanFull) {
            ServiceStore& st = store();
            st.a2_received = 1;
            st.pf_count = c.pf_count;
            st.slot_count = c.slot_count;
        } else {
            ScanTable& t = scan_table();
            t.a2_done = 1;
            t.pf_count = c.pf_count;
            t.slot_count = c.slot_count;
        }
        pid_filter_set(kPidTableA0, kPidSection, on_a0);
        if (mode == kScanFull)
            si_post_progress(++c.progress);
    }
    return 1;
}

int si_pat_handler(const uint8_t* s, uint16_t)
{
    Pat pat;
    if (!standard_section_ok(s, kTidPat) || !pat_parse(s, section_length(s), &pat))
        return -1;
    std::lock_guard lock(store_mutex());
    ServiceStore& st = store();
    const uint8_t version = pat.version_number;
    const int mode = scan_mode();
    if (mode == kScanView) {
        if (version == st.pat_version)
            return -1;
        st.pat_version = version;
        st.listed_count = 0;
        for (auto& r : st.records) {
            r.listed = 0;
            r.pmt_pid = kNoPid;
        }
        st.network_pid = kNoPid;
        mark_listed(pat, st.records, st.service_count, st.listed_count, &st.network_pid);
        broadcast_post_event(EventTarget::MainWindow, DMBEVT_SERVICE_LIST_CHANGED, 0);
        return 0;
    }
    if (mode == kScanFull && !st.sdt_received) {
        // The service table is not in yet: the PAT is kept (a broadcast without one)
        // and read again once the table is in.
        if (!g_psi.early_pat.have && section_length(s) <= sizeof g_psi.early_pat.section) {
            std::memcpy(g_psi.early_pat.section, s, section_length(s));
            g_psi.early_pat.at = plat::tick_ms();
            g_psi.early_pat.have = true;
        }
        return 0;
    }
    if (mode == kScanFull) {
        g_psi.early_pat.have = false;
        mark_listed(pat, st.records, st.service_count, st.listed_count, &st.network_pid);
        // Kept so that viewing after the scan does not take the same PAT for a change.
        st.pat_version = version;
        pid_filter_remove(kPidPat);
        st.pat_received = 1;
        if (st.time_received)
            pid_filter_set(kPidEit, kPidSection, on_eit_scan);
        if (st.service_count != 0)
            open_pmt_phase(st, 5);
        else
            st.kind1_pmts_received = st.pmt_phase_done = 1;
        // A guide phase with nothing to wait for (no service announces present and
        // following events, or a schedule) is done: a broadcast without a guide ends
        // its scan with its service table rather than at the watchdog.
        if (st.pf_count == 0)
            st.pf_phase_done = 1;
        if (st.slot_count == 0)
            st.schedule_phase_done = 1;
        si_post_progress(++scan_counters().progress);
        si_check_scan_complete(st);
        return 0;
    }
    ScanTable& t = scan_table();
    t.pat_version = version;
    mark_listed(pat, t.records, t.service_count, t.listed_count, &t.network_pid);
    pid_filter_remove(kPidPat);
    t.pat_done = 1;
    refresh_pmts_or_complete(t);
    return 0;
}

int private_a0_handler(const uint8_t* s, uint16_t)
{
    Pat a0;  // the PAT's layout
    if (s[0] != kTidA0 || !section_checked(s, 12, false) || !pat_parse(s, section_length(s), &a0))
        return -1;
    std::lock_guard lock(store_mutex());
    const int mode = scan_mode();
    if (mode == kScanView)
        return -1;
    if (mode == kScanFull) {
        ServiceStore& st = store();
        mark_listed(a0, st.records, st.service_count, st.listed_count, nullptr);
        open_pmt_phase(st, 5);
        pid_filter_remove(kPidTableA0);
        st.a0_received = 1;
        si_post_progress(++scan_counters().progress);
        si_check_scan_complete(st);
        return 0;
    }
    ScanTable& t = scan_table();
    mark_listed(a0, t.records, t.service_count, t.listed_count, nullptr);
    pid_filter_remove(kPidTableA0);
    t.a0_done = 1;
    refresh_pmts_or_complete(t);
    return 0;
}

int pmt2_handler(const uint8_t* s, uint16_t pid)
{
    const int mode = scan_mode();
    if (mode == kScanView)
        return 0;
    Pmt pmt;
    if (!standard_section_ok(s, kTidPmt, kPmtFixedBytes) || !pmt_parse(s, section_length(s), &pmt))
        return -1;
    std::lock_guard lock(store_mutex());
    const PmtPids p = pmt_pids(pmt, false);
    if (mode == kScanFull) {
        ServiceStore& st = store();
        ServiceRecord* r = find_record(st.records, st.service_count, p.program);
        pid_filter_remove(pid);
        if (r == nullptr)
            return 0;
        r->video_pid = p.video;
        r->audio_pid = p.audio;
        r->pcr_pid = p.pcr;
        r->flags |= 2;
        if (!st.pmt_phase_done) {
            ++st.pmt_counter;
            if (st.pmt_counter >= st.kind1_count)
                st.kind1_pmts_received = st.pmt_phase_done = 1;
            else
                open_pmt_phase(st, 1);
        }
        si_post_progress(si_progress_count(st));
        si_check_scan_complete(st);
        return 0;
    }
    ScanTable& t = scan_table();
    ServiceRecord* r = find_record(t.records, t.service_count, p.program);
    pid_filter_remove(pid);
    if (pid == tune_state().current.first)
        pid_filter_set(pid, kPidSection, on_pmt);
    if (r != nullptr) {
        r->video_pid = p.video;
        r->audio_pid = p.audio;
        r->pcr_pid = p.pcr;
        r->flags |= 2;
    }
    if (!t.pmts_done) {
        ++t.pmt_counter;
        refresh_pmts_or_complete(t);
    }
    return 0;
}

int si_pmt_handler(const uint8_t* s, uint16_t pid)
{
    if (s[0] != kTidPmt)
        return -1;
    Pmt pmt;
    if (!standard_section_ok(s, kTidPmt, kPmtFixedBytes) || !pmt_parse(s, section_length(s), &pmt)) {
        stream_watch_pmt_damaged();
        return -1;
    }
    std::unique_lock lock(store_mutex());
    const uint16_t program = pmt.program_number;
    const uint8_t version = pmt.version_number;
    if (program == g_psi.pmt_program && version == g_psi.pmt_version)
        return 0;
    const PmtPids p = pmt_pids(pmt, true);
    stream_watch_pmt(p.video != kPidNull || p.audio != kPidNull || p.other_video != 0 || !p.other_audio.empty(),
                     p.unknown_type);
    if (p.video == kPidNull && p.other_video != 0)
        stream_notice_video_type(p.other_video);
    if (p.audio == kPidNull && !p.other_audio.empty())
        stream_notice_audio_format(p.other_audio);
    ServiceStore& st = store();
    ServiceRecord* r = find_record(st.records, st.service_count, p.program);
    const bool unchanged =
        r && (r->flags & 2) && r->video_pid == p.video && r->audio_pid == p.audio && r->pcr_pid == p.pcr;
    if (!unchanged) {
        if (r && (r->flags & 2)) {
            for (uint16_t old : {r->video_pid, r->audio_pid, r->pcr_pid})
                if (old < kPidCount && old != pid)
                    pid_filter_remove(old);
        }
        if (p.video < kPidCount)
            pid_filter_set(p.video, p.video == p.pcr ? kPidVideo | kPidPcr : kPidVideo, nullptr);
        if (p.audio < kPidCount)
            pid_filter_set(p.audio, p.audio == p.pcr ? kPidAudio | kPidPcr : kPidAudio, nullptr);
        if (p.pcr != kPidNull && p.pcr != 0 && p.pcr != p.video && p.pcr != p.audio)
            pid_filter_set(p.pcr, kPidPcr, nullptr);
        if (r) {
            r->video_pid = p.video;
            r->audio_pid = p.audio;
            r->pcr_pid = p.pcr;
            r->flags |= 2;
        }
        const uint8_t flags = tune_state().mode_flags;
        if (flags & kTuneVideo)
            plat::sdmb::channel_assign(0, pid, 0, 0, 0);
        else if (flags & kTuneAudio)
            plat::sdmb::channel_assign(0, p.audio, 0, 0, 0);
    }
    g_psi.pmt_program = program;
    g_psi.pmt_version = version;
    return 1;
}

void si_scan_forget_pat() { g_psi.early_pat.have = false; }

void si_scan_pmts_given_up()
{
    if (scan_mode() != kScanFull)
        return;
    std::lock_guard lock(store_mutex());
    ServiceStore& st = store();
    if (st.pmt_phase_done || st.service_count == 0 || !st.pat_received)
        return;
    for (int i = 0; i < st.service_count && i < kMaxServices; ++i) {
        ServiceRecord& r = st.records[i];
        if ((r.flags & 3) == 1 && r.pmt_pid < kPidCount)
            pid_filter_remove(r.pmt_pid);
    }
    st.kind1_pmts_received = st.pmt_phase_done = 1;
    si_check_scan_complete(st);
}

void si_scan_watch()
{
    if (scan_mode() != kScanFull)
        return;
    std::lock_guard lock(store_mutex());
    ServiceStore& st = store();
    if (st.sdt_received || st.pat_received)
        return;
    if (!g_psi.early_pat.have) {
        pid_filter_set(kPidPat, kPidSection, on_pat);  // refused while it is set
        return;
    }
    if (scan_counters().sdt_started || plat::tick_ms() - g_psi.early_pat.at < kNoSdtMs)
        return;
    // No SDT: each programme of the PAT becomes a TV service named by its number (its
    // PMT tells the streams when it is tuned), and the scan goes on as after an SDT.
    Pat pat;
    pat_parse(g_psi.early_pat.section, section_length(g_psi.early_pat.section), &pat);  // read once when it was kept
    for (const Pat::Program& entry : pat.programs) {
        const uint16_t program = entry.program_number;
        if (program == 0)
            continue;
        ServiceText text;
        text.type = 0x80;
        text.have = true;
        // "서비스 N" in CP949
        std::snprintf(text.name, sizeof text.name, "\xBC\xAD\xBA\xF1\xBD\xBA %u", unsigned(program));
        add_service(kScanFull, text, program, 0, 0, kPidNull);
    }
    ScanCounters& c = scan_counters();
    st.sdt_received = 1;
    st.pf_count = c.pf_count;
    st.slot_count = c.slot_count;
    si_post_progress(++c.progress);
    uint8_t section[sizeof g_psi.early_pat.section];
    std::memcpy(section, g_psi.early_pat.section, sizeof section);
    g_psi.early_pat.have = false;
    si_pat_handler(section, 0);
}

void on_sdt(const uint8_t* s, uint16_t pid) { si_sdt_handler(s, pid); }
void on_a2(const uint8_t* s, uint16_t pid) { private_a2_handler(s, pid); }
void on_pat(const uint8_t* s, uint16_t pid) { si_pat_handler(s, pid); }
void on_a0(const uint8_t* s, uint16_t pid) { private_a0_handler(s, pid); }
void on_pmt2(const uint8_t* s, uint16_t pid) { pmt2_handler(s, pid); }
void on_pmt(const uint8_t* s, uint16_t pid) { si_pmt_handler(s, pid); }

}  // namespace si
