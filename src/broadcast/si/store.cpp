/*
 * Allocates the one service store on first use and puts its parts back to their empty states. A
 * schedule can be emptied at two depths: epg_schedule_init leaves the slot with no service, while
 * epg_schedule_reset clears the events but keeps the owner and the segment versions, and marks the
 * owner's present/following block as well. chan_store_init uses these helpers to set up the store
 * around a single test service. The functions take no lock themselves.
 */
#include "broadcast/si/store.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "platform/kernel/memory.h"

namespace si {

// Plain bytes: zeroed memory is a zeroed store as it stands.
static_assert(std::is_trivially_default_constructible_v<ServiceStore> && std::is_trivially_copyable_v<ServiceStore>);

ServiceStore& store()
{
    // Never freed: lives for the process. Zeroed by the system rather than written,
    // and in huge pages: a start that reads the guide file touches every page of the
    // store, two page faults instead of more than eight hundred.
    static ServiceStore* s = [] {
        // This initialiser runs once even when several threads call store() together; if it
        // throws, the next call tries again.
        const plat::ZeroedBlock b = plat::zeroed_alloc(sizeof(ServiceStore));
        if (!b.address)
            throw std::bad_alloc();
        return static_cast<ServiceStore*>(b.address);
    }();
    return *s;
}

namespace {

// Zeroes the times and the name, but empties the other parts by count, length or first byte. The
// old bytes behind those and event_id stay, so a reader must go by the counts.
void clear_event(EpgEvent& e)
{
    std::memset(e.start, 0, sizeof e.start);
    std::memset(e.end, 0, sizeof e.end);
    std::memset(e.name, 0, sizeof e.name);
    e.content_count = 0;
    e.base_type = 0;
    e.rating = 0;
    e.bf_text[0] = 0;
    e.phone_len = 0;
    e.bb_len = 0;
}

// Leaves the version and the section entries alone: epg_schedule_init sets them itself,
// epg_schedule_reset keeps them.
void clear_segment(EpgSegment& g)
{
    g.header_set = 0;
    g.complete = 0;
    g.sections_received = 0;
    g.event_count = 0;
    g.continuation = 0;
    g.entries_used = 0;
    for (auto& e : g.events)
        clear_event(e);
}

}  // namespace

void epg_pf_reset(EpgPfBlock& pf)
{
    pf.schedule_reset = 1;
    pf.present_valid = 0;
    // Section versions have five bits (0-31), so 255 equals none that a section can carry.
    pf.present_version = kNone8;
    std::memset(pf.present_start, 0, sizeof pf.present_start);
    std::memset(pf.present_end, 0, sizeof pf.present_end);
    std::memset(pf.present_cue, 0, sizeof pf.present_cue);
    std::memset(pf.present_name, 0, sizeof pf.present_name);
    std::memset(pf.following_name, 0, sizeof pf.following_name);
    pf.present_rating = pf.following_rating = 0;
    pf.present_item_count = pf.following_item_count = 0;
    std::memset(pf.present_items, 0, sizeof pf.present_items);
    std::memset(pf.following_items, 0, sizeof pf.following_items);
    std::memset(pf.present_bf_text, 0, sizeof pf.present_bf_text);
    std::memset(pf.following_bf_text, 0, sizeof pf.following_bf_text);
    pf.present_phone_len = pf.following_phone_len = 0;
    pf.present_bb_len = pf.following_bb_len = 0;
    pf.present_content = kNone8;
    pf.following_valid = 0;
    pf.following_version = kNone8;
    pf.following_content = kNone8;
    std::memset(pf.following_start, 0, sizeof pf.following_start);
    std::memset(pf.following_end, 0, sizeof pf.following_end);
}

void epg_schedule_init(EpgSchedule& s)
{
    auto& h = s.header;
    h.service_number = 255;
    h.valid = 0;
    h.started = 0;
    h.first_segment = 0xFFFF;
    h.segment8_version = kNone8;
    h.first_version = kNone8;
    h.zero10[0] = h.zero10[1] = 0;
    h.record_index = kNone8;
    for (auto& g : s.segments) {
        clear_segment(g);
        g.version = kNone8;
        for (auto& e : g.entries)
            e = SectionEntry{kNone8, 0, 0};
    }
}

void epg_schedule_reset(ServiceStore& st, int slot)
{
    // kNone8, the mark of a record without a slot, is turned away here too.
    if (slot < 0 || slot >= kMaxScheduleSlots)
        return;
    EpgSchedule& s = st.schedules[slot];
    s.header.valid = 0;
    s.header.started = 0;
    s.header.first_segment = 255;
    s.header.zero10[0] = s.header.zero10[1] = 0;
    for (auto& g : s.segments)
        clear_segment(g);
    st.slot_first_segment[slot] = kNone8;
    // A slot without an owner has record_index 255, which fails this test, so no block outside the
    // array is touched.
    if (s.header.record_index < kMaxServices) {
        st.pf[s.header.record_index].present_version = kNone8;
        st.pf[s.header.record_index].schedule_reset = 1;
    }
}

void chan_store_init(ServiceStore& st)
{
    std::memset(&st.last_scan, 0xFF, 7);  // bytes 4-10
    // The fill above reached the low byte, at offset 10; with the high byte cleared, network_pid
    // is 0x00FF.
    reinterpret_cast<uint8_t*>(&st.network_pid)[1] = 0;
    // The one service counted here, in listed_count and in list34_count is record 0, filled in
    // below.
    st.service_count = 1;
    st.listed_count = 1;
    st.pf_count = 0;
    st.slot_count = 0;
    st.list34_count = 1;
    st.list35_count = st.list36_count = st.data_count = 0;
    st.pat_received = st.sdt_received = st.kind1_pmts_received = 0;
    st.pmt_counter = 0;
    st.schedule_complete = st.time_received = 0;
    st.pmt_phase_done = st.pf_phase_done = st.schedule_phase_done = st.inbox_valid = 0;

    ServiceRecord& r = st.records[0];
    r = ServiceRecord{};
    r.type = 0x86;
    r.service_number = 1;
    // "양산테스트" in CP949
    static const char kTestName[] = "\xBE\xE7\xBB\xEA\xC5\xD7\xBD\xBA\xC6\xAE";
    // Ten bytes of text and the NUL; the rest of the 30-byte field is already zero.
    std::memcpy(r.name, kTestName, sizeof kTestName);
    r.listed = 1;
    r.flags = 1;
    r.base_type = 0;
    r.pmt_pid = 0x900;
    r.video_pid = 0x930;
    r.audio_pid = 0x950;
    r.pcr_pid = 0x930;
    r.a3_pid = 0xFFFF;
    r.schedule_slot = kNone8;
    // The other records are marked unused explicitly, since plain zeroes would read as PID 0 and
    // schedule slot 0.
    for (int i = 1; i < kMaxServices; ++i) {
        ServiceRecord& o = st.records[i];
        o = ServiceRecord{};
        o.type = 255;
        o.pmt_pid = o.video_pid = o.audio_pid = o.pcr_pid = o.a3_pid = kNoPid;
        o.schedule_slot = kNone8;
    }
    for (int i = 1; i < kMaxServices; ++i)
        epg_pf_reset(st.pf[i]);
    for (auto& s : st.schedules)
        epg_schedule_init(s);
    st.inbox_version = kNone8;
    st.inbox_count = 0;
    std::memset(st.inbox, 0, sizeof st.inbox);
    std::memset(st.slot_first_segment, kNone8, sizeof st.slot_first_segment);
}

}  // namespace si
