// The event information tables: present/following events and the eight-segment
// schedules of the programme guide.
#include "broadcast/si/eit.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "broadcast/core/demux.h"
#include "broadcast/si/eit_table.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/ids.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/tables.h"
#include "media/play/events.h"
#include "system/datetime.h"

namespace si {

namespace {

// 14 bytes of header and 4 of CRC.
constexpr uint32_t kFixedBytes = 18;  // table_id to last_table_id, and the CRC

// Two decimal digits packed in one byte: 0x37 gives 37. The digits are not checked.
int bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// Copies a broadcast text: a first byte 0x11 or 0x12 (character table) is dropped;
// at most `max` bytes, NUL-terminated inside `field` bytes.
void copy_text(char* out, size_t field, const uint8_t* p, uint32_t len, uint32_t max)
{
    // Clearing the whole field first supplies the terminator, provided max is smaller than field;
    // the callers pass one less than the size.
    std::memset(out, 0, field);
    if (len > 0 && (p[0] == 0x11 || p[0] == 0x12)) {
        ++p;
        --len;
    }
    std::memcpy(out, p, std::min(len, max));
}

// Adds what one event's descriptors hold to e, which must start out cleared because the counters
// and has_ flags only grow. Descriptors may repeat: items and content entries accumulate, while a
// later name, rating or phone number replaces the earlier one. A descriptor whose inner lengths do
// not fit is skipped or read up to the bad entry, and the event is kept.
void parse_descriptors(const Descriptors& loop, EitEvent& e)
{
    for (const Descriptor& desc : loop) {
        const uint8_t tag = desc.tag;
        const uint32_t len = static_cast<uint32_t>(desc.data.size());
        const uint8_t* d = desc.data.data();
        switch (tag) {
        case 0x4D:  // short event: language, name, text
            if (len >= 4 && 4u + d[3] <= len) {
                e.has_name = true;
                copy_text(e.name, sizeof e.name, d + 4, d[3], 39);
            }
            break;
        case 0x4E: {  // extended event: items of description and text
            if (len < 5)
                break;
            e.has_items = true;
            const uint8_t* q = d + 5;
            // The items end at their own length or at the descriptor's end, whichever comes first,
            // so an overlong d[4] reads nothing outside.
            const uint8_t* items_end = std::min(d + len, q + d[4]);
            while (q + 1 <= items_end && e.item_count < kMaxExtendedItems) {
                const uint32_t dl = q[0];
                // The extra 1 makes sure the text's length byte is inside too before t[0] is read.
                if (q + 1 + dl + 1 > items_end)
                    break;
                const uint8_t* t = q + 1 + dl;
                const uint32_t tl = t[0];
                if (t + 1 + tl > items_end)
                    break;
                copy_text(e.item_desc[e.item_count], 16, q + 1, dl, 15);
                copy_text(e.item_text[e.item_count], 80, t + 1, tl, 79);
                ++e.item_count;
                q = t + 1 + tl;
            }
            break;
        }
        case 0x54:  // content
            e.has_content = true;
            // Two bytes per entry, each split into two nibbles. The limit of 7 is the size of the
            // arrays that fill_event copies.
            for (uint32_t k = 0; k + 2 <= len && e.content_count < 7; k += 2) {
                e.content1[e.content_count] = d[k] >> 4;
                e.content2[e.content_count] = d[k] & 0x0F;
                e.user1[e.content_count] = d[k + 1] >> 4;
                e.user2[e.content_count] = d[k + 1] & 0x0F;
                ++e.content_count;
            }
            break;
        case 0x55:  // parental rating: the last entry's rating byte
            if (len >= 4) {
                e.has_rating = true;
                // Entries are four bytes, a country code and the rating. The division drops an
                // incomplete tail: with len 10 the byte read is d[7], the end of the second entry.
                e.rating = d[(len / 4) * 4 - 1];
            }
            break;
        case 0xBF: {  // texts by type; 1, 4, 5 and 6 are kept, the last one wins
            for (uint32_t k = 0; k + 2 <= len;) {
                const uint8_t type = d[k];
                const uint32_t tl = d[k + 1];
                // A text running past the descriptor ends the walk, but texts already taken stay.
                if (k + 2 + tl > len)
                    break;
                if (type == 1 || type == 4 || type == 5 || type == 6) {
                    e.has_bf = true;
                    std::memset(e.bf, 0, sizeof e.bf);
                    std::memcpy(e.bf, d + k + 2, std::min<uint32_t>(tl, 79));
                }
                k += 2 + tl;
            }
            break;
        }
        case 0x57: {  // telephone: the core number after the prefixes
            if (len < 3)
                break;
            const uint32_t country = (d[1] >> 5) & 3, intl = (d[1] >> 2) & 7, op = d[1] & 3;
            const uint32_t national = (d[2] >> 4) & 7, core = d[2] & 0x0F;
            // The prefixes are skipped by adding up their lengths after the three header bytes:
            // lengths of 2, 1, 0 and 3 put the core number at d[9].
            const uint32_t at = 3 + country + intl + op + national;
            if (at + core > len)
                break;
            e.has_phone = true;
            e.foreign = (d[0] >> 5) & 1;
            e.connection = d[0] & 0x1F;
            e.phone_len = static_cast<uint8_t>(std::min<uint32_t>(core, 15));
            std::memset(e.phone, 0, sizeof e.phone);
            std::memcpy(e.phone, d + at, e.phone_len);
            break;
        }
        case 0xBB:
            if (len >= 12) {
                e.has_bb = true;
                e.bb_flag = d[11] & 1;
                // The value needs 16 bytes, though the flag needs only 12; it is assembled with
                // the low byte first.
                if (e.bb_flag && len >= 16)
                    e.bb = static_cast<uint32_t>(d[12]) | static_cast<uint32_t>(d[13]) << 8 |
                           static_cast<uint32_t>(d[14]) << 16 | static_cast<uint32_t>(d[15]) << 24;
            }
            break;
        default: break;
        }
    }
}

void events_of(const Eit& eit, EitScratch& x)
{
    // The scratch is cleared as a whole, which parse_descriptors relies on, and which leaves empty
    // text and zero counts for descriptors an event lacks.
    x = EitScratch{};
    x.table = eit.table_id;
    x.version = eit.version_number;
    x.section = eit.section_number;
    x.last_section = eit.last_section_number;
    x.segment_last = eit.segment_last_section_number;
    for (const Eit::Event& ev : eit.events) {
        // Events beyond the capacity of a segment are dropped, as a segment could not hold them.
        if (x.count >= kSegmentEvents)
            break;
        EitEvent& e = x.events[x.count];
        e.id = ev.event_id;
        // The date is expanded to seven BCD bytes: century, year, month, day, hour, minute,
        // second. The start_fields function and started_by_now read them by these positions.
        mjd_to_date(ev.start_time.data(), e.start);
        std::memcpy(e.duration, ev.duration.data(), 3);
        // Packs the two fields into one number that build_pf uses as a cue index: running_status 2
        // with free_ca_mode set gives 5.
        e.status = static_cast<uint8_t>(ev.running_status << 1 | (ev.free_ca_mode ? 1 : 0));
        parse_descriptors(ev.descriptors, e);
        ++x.count;
    }
}

// Start fields as integers: year, month, day, hour, minute, second.
void start_fields(const EitEvent& e, uint16_t out[6])
{
    // The year is spread over two bytes: 0x20 and 0x24 give 2024. This is why the later fields are
    // read one index further on.
    out[0] = static_cast<uint16_t>(bcd(e.start[0]) * 100 + bcd(e.start[1]));
    for (int i = 1; i < 6; ++i)
        out[i] = static_cast<uint16_t>(bcd(e.start[i + 1]));
}

// Ratings 1 to 17 become 4 to 20, the age being three years above the coded value. 0 clears the
// rating, and a value above 17 leaves the old one in place.
uint8_t map_rating(uint8_t r, uint8_t old)
{
    if (r == 0)
        return 0;
    if (r <= 17)
        return static_cast<uint8_t>(r + 3);
    return old;
}

// Hours and minutes from the event's start, indexed by status minus one: status 5 gives 25
// minutes, status 15 two and a half hours.
const uint8_t kCueOffsets[15][2] = {{0, 5}, {0, 10}, {0, 15}, {0, 20}, {0, 25}, {0, 30}, {0, 40}, {0, 50},
                                    {1, 0}, {1, 10}, {1, 20}, {1, 30}, {1, 40}, {2, 0},  {2, 30}};

// The broadcast day starts at 03:00 and is cut into eight segments of three hours, numbered from
// 1: hour 3 is in segment 1, hour 20 in segment 6, hour 23 in segment 7. Hours 0 to 2 close the
// previous day as segment 8.
int segment_of_hour(int hour)
{
    if (hour < 3)
        return 8;
    return (hour - 3) / 3 + 1;
}

int current_segment(const ServiceStore& st) { return segment_of_hour(bcd(st.bcd_time[4])); }

// Writes an event from a section into a segment's slot. The slot may hold older data, so optional
// fields such as the phone and bb lengths are set to zero when absent; the rating alone keeps its
// old value when the event has none.
void fill_event(EpgEvent& ev, const EitEvent& e, uint8_t base_type)
{
    ev.event_id = e.id;
    start_fields(e, ev.start);
    const int dh = bcd(e.duration[0]), dm = bcd(e.duration[1]), ds = bcd(e.duration[2]);
    eit_end_time(ev.start[3], ev.start[4], ev.start[5], dh, dm, ds, ev.end);
    std::memcpy(ev.name, e.name, sizeof ev.name);
    ev.content_count = e.content_count;
    std::memcpy(ev.content1, e.content1, 7);
    std::memcpy(ev.content2, e.content2, 7);
    std::memcpy(ev.user1, e.user1, 7);
    std::memcpy(ev.user2, e.user2, 7);
    ev.base_type = base_type;
    if (e.has_rating)
        ev.rating = map_rating(e.rating, ev.rating);
    std::memcpy(ev.bf_text, e.bf, sizeof ev.bf_text);
    ev.phone_len = e.has_phone ? e.phone_len : 0;
    std::memcpy(ev.phone, e.phone, sizeof ev.phone);
    ev.bb_len = 0;
    std::memset(ev.bb, 0, sizeof ev.bb);
    if (e.has_bb && e.bb_flag) {
        ev.bb_len = 8;
        std::memcpy(ev.bb, &e.bb, 4);
    }
}

// Fills one half of a present/following block.
struct PfHalf {
    uint8_t* valid;
    uint8_t* version;
    uint16_t* id;
    // Six values in the order start_fields writes them.
    uint16_t* start;
    // Hour, minute and second only, without a date.
    uint16_t* end;
    char* name;
    uint8_t* rating;
    uint8_t* item_count;
    ExtendedItem* items;
    char* bf;
    uint8_t* phone_len;
    char* phone;
    uint8_t* bb_len;
    uint8_t* bb;
    uint8_t* content;
};

// Picks the present or following fields so that reset_half and build_pf need only one version of
// their code. The initialisers go by position: their order must match PfHalf, and a swap of two
// pointers of the same type would still compile.
PfHalf half_of(EpgPfBlock& b, bool present)
{
    if (present)
        return {&b.present_valid,     &b.present_version, &b.present_id,         b.present_start, b.present_end,
                b.present_name,       &b.present_rating,  &b.present_item_count, b.present_items, b.present_bf_text,
                &b.present_phone_len, b.present_phone,    &b.present_bb_len,     b.present_bb,    &b.present_content};
    return {&b.following_valid,  &b.following_version, &b.following_id,        b.following_start,
            b.following_end,     b.following_name,     &b.following_rating,    &b.following_item_count,
            b.following_items,   b.following_bf_text,  &b.following_phone_len, b.following_phone,
            &b.following_bb_len, b.following_bb,       &b.following_content};
}

// Clears what the old version of one half showed. The version field is not touched here; build_pf
// writes the new one right after, even when the section has no event.
void reset_half(EpgPfBlock& b, bool present)
{
    PfHalf h = half_of(b, present);
    *h.content = kNone8;
    *h.valid = 0;
    // Sizes in bytes: six and three 16-bit values.
    std::memset(h.start, 0, 12);
    std::memset(h.end, 0, 6);
    if (present)
        std::memset(b.present_cue, 0, sizeof b.present_cue);
    std::memset(h.name, 0, 40);
    *h.rating = 0;
    *h.item_count = 0;
    std::memset(h.items, 0, sizeof(ExtendedItem) * kMaxExtendedItems);
    std::memset(h.bf, 0, 80);
    *h.phone_len = 0;
}

// Stores a present (section 0) or following (section 1) event in record i's block. Only the first
// event of the section is used. The result 1 tells the handlers that present/following data
// changed, as opposed to 2 for a schedule.
int build_pf(ServiceStore& st, int i, const EitScratch& x)
{
    EpgPfBlock& b = st.pf[i];
    const bool present = x.section == 0;
    // The half stays invalid after reset_half, but its stored version makes eit_entry refuse
    // repeats and lets the handlers count the half as received.
    if (x.count == 0) {
        // Nothing on air now (or next): the section still counts as received.
        *(present ? &b.present_version : &b.following_version) = x.version;
        return 1;
    }
    const EitEvent& e = x.events[0];
    PfHalf h = half_of(b, present);
    *h.valid = 1;
    *h.id = e.id;
    *h.version = x.version;
    start_fields(e, h.start);
    eit_end_time(h.start[3], h.start[4], h.start[5], bcd(e.duration[0]), bcd(e.duration[1]), bcd(e.duration[2]), h.end);
    if (present) {
        // A status of 0 means no cue. Otherwise the cue time is the start plus the table's offset,
        // worked out with the same addition as the end time.
        if (e.status >= 1 && e.status <= 15)
            eit_end_time(h.start[3], h.start[4], h.start[5], kCueOffsets[e.status - 1][0], kCueOffsets[e.status - 1][1],
                         0, b.present_cue);
        else
            std::memset(b.present_cue, 0, sizeof b.present_cue);
    }
    std::memcpy(h.name, e.name, 40);
    if (e.has_rating)
        *h.rating = map_rating(e.rating, *h.rating);
    *h.item_count = static_cast<uint8_t>(std::min(e.item_count, kMaxExtendedItems));
    for (int k = 0; k < *h.item_count; ++k) {
        std::memcpy(h.items[k].description, e.item_desc[k], 16);
        std::memcpy(h.items[k].text, e.item_text[k], 80);
    }
    std::memcpy(h.bf, e.bf, 80);
    *h.phone_len = e.has_phone ? e.phone_len : 0;
    std::memcpy(h.phone, e.phone, 16);
    *h.bb_len = 0;
    std::memset(h.bb, 0, 8);
    if (e.has_bb && e.bb_flag) {
        *h.bb_len = 8;
        std::memcpy(h.bb, &e.bb, 4);
    }
    *h.content = e.content_count > 0 ? e.content1[0] : kNone8;
    return 1;
}

// Compares an event's start with the broadcast time, hour, minute and second (late
// evening: hours 00-02 of the next day count as 24-26). True when it starts at or
// before now.
bool started_by_now(const ServiceStore& st, const EitEvent& e)
{
    const int now_h = bcd(st.bcd_time[4]);
    int h = bcd(e.start[4]);
    // At 22:30 an event starting at 00:15 counts as 24:15, which is 87300 seconds against 81000,
    // so it lies ahead. Without the 24 hours it would look long past.
    if (now_h >= 21 && h <= 2)
        h += 24;
    const int ev = h * 3600 + bcd(e.start[5]) * 60 + bcd(e.start[6]);
    const int now = now_h * 3600 + bcd(st.bcd_time[5]) * 60 + bcd(st.bcd_time[6]);
    return ev <= now;
}

// Sections arrive in any order and their events are appended as they come; this puts both events
// and entries in section order once the segment is complete. If section 9 came first with two
// events and section 8 followed with three, section 8 ends up at event 0 and section 9 at event 3.
// Copies are built first because source and target ranges overlap.
void order_segment(EpgSegment& g)
{
    EpgEvent sorted[kSegmentEvents];
    SectionEntry entries[kSegmentSections];
    int n = 0, used = 0;
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < g.entries_used && k < kSegmentSections; ++k) {
            const SectionEntry& en = g.entries[k];
            if (en.section_number % 8 != r)
                continue;
            SectionEntry ne = en;
            // The entry must follow its events to their new place, so its start is the number of
            // events already sorted.
            ne.first_event = static_cast<uint8_t>(n);
            int taken = 0;
            for (int j = 0; j < en.event_count && en.first_event + j < kSegmentEvents && n < kSegmentEvents; ++j) {
                sorted[n++] = g.events[en.first_event + j];
                ++taken;
            }
            ne.event_count = static_cast<uint8_t>(taken);
            entries[used++] = ne;
        }
    for (int k = 0; k < n; ++k)
        g.events[k] = sorted[k];
    for (int k = 0; k < used; ++k)
        g.entries[k] = entries[k];
    g.event_count = static_cast<uint8_t>(n);
}

// Adds a section to schedule slot k, closes its segment when all its sections are in, and marks
// the schedule valid once the segment on air and all after it are complete. Returns 2 when the
// section is taken or already held, -1 when its number is out of range, and -2 when it has to wait
// for the present event.
int build_schedule(ServiceStore& st, int k, const EitScratch& x)
{
    EpgSchedule& sch = st.schedules[k];
    // Sections 8 to 15 belong to segment 1 and 64 to 71 to segment 8. Segment 0 is refused because
    // segments[s - 1] would fall before the array.
    const int s = x.section / 8;
    if (s > 8 || s > x.last_section / 8 || s == 0)
        return -1;
    EpgScheduleHeader& hd = sch.header;
    if (!hd.started) {
        ++guide_marks().schedules_receiving;
        // Remembers which segment was on air when gathering began. The clock may move to the next
        // segment before the last section arrives, and the final step below compares the two.
        st.slot_first_segment[k] = static_cast<uint8_t>(current_segment(st));
        hd.started = 1;
        hd.first_version = x.version;
    }
    EpgSegment& g = sch.segments[s - 1];
    const uint8_t base = hd.record_index < kMaxServices ? st.records[hd.record_index].base_type : 0;
    if (!g.complete) {
        // A section already stored in this segment is not taken twice.
        for (int j = 0; j < g.entries_used && j < kSegmentSections; ++j)
            if (g.entries[j].section_number == x.section)
                return 2;
        const int first = st.slot_first_segment[k];
        int added = 0;
        const int before = g.event_count;
        // The programme on air leads the guide: it is put in front of the segment on
        // air and of the next one when their first event lies ahead, and in the
        // segment on air when no event starts in it at all (the last hours of the
        // broadcast day, with a programme that runs to its end), once it is known.
        const bool listed = hd.record_index < kMaxServices && st.records[hd.record_index].listed;
        // Asks for present_valid itself, so an empty section is stored as empty when the present
        // event is unknown instead of being put off.
        const bool empty_on_air =
            s == first && x.section % 8 == 0 && x.count == 0 && listed && st.pf[hd.record_index].present_valid;
        if (((s == first || s == first + 1) && x.section % 8 == 0 && x.count > 0) || empty_on_air) {
            if (listed && (empty_on_air || !started_by_now(st, x.events[0]))) {
                // Leaves before the segment's header, counts or entries change, so the same
                // section can be taken when it is sent again and the present event is known by
                // then.
                if (hd.record_index >= kMaxServices || !st.pf[hd.record_index].present_valid)
                    return -2;
                const EpgPfBlock& pf = st.pf[hd.record_index];
                if (g.event_count < kSegmentEvents) {
                    // Placed ahead of this section's own events and counted in its entry. As this
                    // is the segment's first section, order_segment brings the programme to the
                    // front of the whole segment.
                    EpgEvent& ev = g.events[g.event_count];
                    ev.event_id = pf.present_id;
                    std::memcpy(ev.start, pf.present_start, sizeof ev.start);
                    std::memcpy(ev.end, pf.present_end, sizeof ev.end);
                    std::memcpy(ev.name, pf.present_name, sizeof ev.name);
                    ++added;
                }
            }
        }
        // Taken from whichever section arrives first, not necessarily the lowest-numbered one.
        if (!g.header_set) {
            g.version = x.version;
            g.first_section = x.section;
            g.last_section_number = x.last_section;
            g.segment_last_section_number = x.segment_last;
            g.header_set = 1;
        }
        // The limit counts the programme added above as well, so a full segment drops its last
        // events.
        for (int j = 0; j < x.count && g.event_count + added < kSegmentEvents; ++j) {
            fill_event(g.events[g.event_count + added], x.events[j], base);
            ++added;
        }
        g.event_count = static_cast<uint8_t>(g.event_count + added);
        ++g.sections_received;
        if (g.entries_used < kSegmentSections) {
            g.entries[g.entries_used] =
                SectionEntry{x.section, static_cast<uint8_t>(before), static_cast<uint8_t>(added)};
            ++g.entries_used;
        }
        // A segment_last_section_number of 18 gives 18 % 8 + 1 = 3: sections 16, 17 and 18 are
        // expected.
        if (g.sections_received == (g.segment_last_section_number % 8) + 1) {
            g.complete = 1;
            order_segment(g);
        }
    }
    // Needs the broadcast time, since the segment on air decides how much must be complete.
    // Earlier segments are already over and are not waited for.
    if (!hd.valid && st.time_received) {
        const int c = current_segment(st);
        for (int t = c; t <= 8; ++t)
            if (!sch.segments[t - 1].complete)
                return 2;
        const int f = st.slot_first_segment[k];
        EpgSegment& gc = sch.segments[c - 1];
        // True when the clock is still in the segment where gathering began, or has moved by
        // something other than one segment. Only in the first case can the segment's leading
        // programme be marked as a continuation.
        if (f + 1 != c) {
            gc.continuation =
                f != c ? 0 : (c != 8 && hd.record_index < kMaxServices && st.records[hd.record_index].listed ? 1 : 0);
            hd.first_segment = static_cast<uint32_t>(c);
        } else {
            const EpgSegment* gp = c >= 2 ? &sch.segments[c - 2] : nullptr;
            // The clock has moved on by one segment. If the previous segment is of no use, the
            // guide starts at the current one, and two equal leading event ids mean the programme
            // on air was put in front of its own entry.
            if (c < 2 || !gp->complete || gp->event_count == 0) {
                hd.first_segment = static_cast<uint32_t>(c);
                gc.continuation = gc.event_count >= 2 && gc.events[0].event_id == gc.events[1].event_id ? 1 : 0;
            } else {
                // The previous segment is kept as the start because it holds the programme that
                // may still be running.
                hd.first_segment = static_cast<uint32_t>(c - 1);
                const uint16_t last_prev = gp->events[gp->event_count - 1].event_id;
                const uint16_t first = gc.events[0].event_id;
                const uint16_t second = gc.event_count >= 2 ? gc.events[1].event_id : 0xFFFF;
                // With a last id of 7 before and ids 7 and 8 now, the programme runs across the
                // boundary and the result is 1; with 6 before and 7 and 8 now it is 0.
                gc.continuation = (last_prev != first && first != second) ? 0 : 1;
            }
        }
        st.slot_first_segment[k] = kNone8;
        hd.valid = 1;
        // Segment 8 is always among the segments just checked, so its version is known here;
        // eit_entry compares later sections with it.
        hd.segment8_version = sch.segments[7].version;
    }
    return 2;
}

// Finds the section's target and resets what a new version replaces. The index
// (record or slot), or -1 when the section is not taken.
int eit_entry(const Eit& eit, bool scan)
{
    ServiceStore& st = store();
    const uint16_t sid = eit.service_id;
    const uint8_t version = eit.version_number;
    if (eit.table_id == kTidEitPfActual) {
        // Present/following has just two sections: 0 for present, 1 for following.
        if (eit.section_number > 1)
            return -1;
        for (int i = 0; i < st.service_count && i < kMaxServices; ++i) {
            if (st.records[i].service_number != sid)
                continue;
            EpgPfBlock& b = st.pf[i];
            const bool present = eit.section_number == 0;
            // Tables are sent over and over, so the usual section is a repeat; it is turned away
            // before the reset, which would otherwise wipe good data.
            if ((present ? b.present_version : b.following_version) == version)
                return -1;
            reset_half(b, present);
            return i;
        }
        return -1;
    }
    if (eit.table_id < kTidEitScheduleFirst || eit.table_id > kTidEitScheduleLast)
        return -1;
    for (int k = 0; k < st.slot_count && k < kMaxScheduleSlots; ++k) {
        EpgSchedule& sch = st.schedules[k];
        if (sch.header.service_number != sid)
            continue;
        if (sch.header.valid) {
            // A finished schedule ignores every section of the version it holds; a different
            // version starts it over.
            if (sch.header.segment8_version == version)
                return -1;
            epg_schedule_reset(st, k);
            // Takes back the count build_schedule added when this schedule started, without going
            // below zero.
            if (scan && guide_marks().schedules_receiving > 0)
                --guide_marks().schedules_receiving;
        } else if (scan && sch.header.started && sch.header.first_version != version) {
            demux_count_fault(SectionFault::Version);  // the sections gathered so far go
            epg_schedule_reset(st, k);
        }
        return k;
    }
    return -1;
}

}  // namespace

// Adds a duration to a time of day; build_pf uses it for cue times too. The date is not kept, so a
// result earlier than the start lies on the next day: 23:40:00 plus 1:30:00 gives 70 minutes,
// hence 10 and a carry, and hour 25 % 24 = 1, so 01:10:00. One carry per field is enough as long
// as minutes and seconds are below 60.
void eit_end_time(int h, int m, int s, int dh, int dm, int ds, uint16_t out[3])
{
    int sec = s + ds, carry = 0;
    if (sec == 59) {
        sec = 0;
        carry = 1;
    } else if (sec > 59) {
        sec -= 60;
        carry = 1;
    }
    int min = m + dm + carry;
    carry = 0;
    if (min >= 60) {
        min -= 60;
        carry = 1;
    }
    out[0] = static_cast<uint16_t>((h + dh + carry) % 24);
    out[1] = static_cast<uint16_t>(min);
    out[2] = static_cast<uint16_t>(sec);
}

int eit_segment_of_hour(int hour) { return segment_of_hour(hour); }

void eit_events(const Eit& eit, EitScratch* out) { events_of(eit, *out); }

// The table id decides what index means: a service record for present/following, a schedule slot
// otherwise. It takes no lock itself; the handlers here call it with store_mutex held.
int eit_events_build(int index, const EitScratch& x)
{
    ServiceStore& st = store();
    if (x.table == kTidEitPfActual)
        return index >= 0 && index < kMaxServices ? build_pf(st, index, x) : -1;
    if (index < 0 || index >= kMaxScheduleSlots)
        return -1;
    return build_schedule(st, index, x);
}

uint32_t eit_schedules_receiving() { return guide_marks().schedules_receiving; }

// Takes a section while a service is being watched: updates the store, flags the guide as changed
// and tells the main window about a new present/following pair. The lock is held from eit_entry's
// reset to the rebuilt data, so other holders of it do not see a half-cleared block. Returns 0 for
// a section with a target and -1 for one refused.
int si_eit_view_handler(const uint8_t* s, uint16_t)
{
    std::lock_guard lock(store_mutex());
    Eit eit;
    if (!section_checked(s, kFixedBytes) || !eit_parse(s, section_length(s), &eit))
        return -1;
    const int index = eit_entry(eit, false);
    if (index < 0)
        return -1;
    // Each section is read into its own scratch, so a handler never shares one.
    const auto x = std::make_unique<EitScratch>();
    events_of(eit, *x);
    const int r = eit_events_build(index, *x);
    if (r == 1 || r == 2)
        guide_changed_flag() = 1;
    if (r == 1) {
        const EpgPfBlock& b = store().pf[index];
        // Waits until both halves have been received. The event carries the service number in its
        // high 16 bits and the present version in the low ones: service 0x0101 with version 5
        // gives 0x01010005.
        if (b.present_version != kNone8 && b.following_version != kNone8)
            broadcast_post_event(EventTarget::MainWindow, DMBEVT_PROGRAMME_UPDATE,
                                 static_cast<uint32_t>(b.service_number) << 16 | b.present_version);
    }
    return 0;
}

// The counterpart for a channel scan: it stores sections the same way, but then works out how many
// services and schedules are done and ends the EIT part of the scan when none is left.
int si_eit_scan_handler(const uint8_t* s, uint16_t)
{
    std::lock_guard lock(store_mutex());
    Eit eit;
    if (!section_checked(s, kFixedBytes) || !eit_parse(s, section_length(s), &eit))
        return -1;
    const int index = eit_entry(eit, true);
    if (index < 0)
        return -1;
    // Each section is read into its own scratch, so a handler never shares one.
    const auto x = std::make_unique<EitScratch>();
    events_of(eit, *x);
    const int r = eit_events_build(index, *x);
    ServiceStore& st = store();
    if (r == 1) {
        // Counted afresh each time instead of incremented, because a new version can undo a
        // schedule and a service's present half may arrive more than once.
        int n = 0;
        for (int i = 0; i < st.service_count && i < kMaxServices; ++i)
            n += st.pf[i].present_version != kNone8 ? 1 : 0;
        st.pf_complete = static_cast<uint8_t>(std::min<int>(n, st.pf_count));
    } else if (r == 2) {
        int n = 0;
        for (int k = 0; k < st.slot_count && k < kMaxScheduleSlots; ++k)
            n += st.schedules[k].header.valid && st.schedules[k].header.started ? 1 : 0;
        st.schedule_complete = static_cast<uint8_t>(std::min<int>(n, st.slot_count));
    }
    // A phase with nothing to wait for (no service announces it) is finished too.
    if (st.sdt_received && st.pf_complete == st.pf_count)
        st.pf_phase_done = 1;
    if (st.sdt_received && st.schedule_complete == st.slot_count)
        st.schedule_phase_done = 1;
    si_post_progress(si_progress_count(st));
    // Both phases read the same PID, so the filter can go only when neither needs it. The scan as
    // a whole also waits for the PMT phase.
    if (st.pf_phase_done && st.schedule_phase_done) {
        pid_filter_remove(kPidEit);
        if (st.pmt_phase_done)
            si_check_scan_complete(st);
    }
    return 0;
}

// Adapters with no return value; the handlers' result is dropped here.
void on_eit_scan(const uint8_t* s, uint16_t pid) { si_eit_scan_handler(s, pid); }
void on_eit_view(const uint8_t* s, uint16_t pid) { si_eit_view_handler(s, pid); }

}  // namespace si
