// The service and programme-guide store: one process-wide record holding the services,
// their present/following events, the eight-segment schedules and the message inbox.
//
// The record is saved whole as the body of "EPG.dat", so its in-memory layout is the
// file layout: every field sits at a fixed offset (pinned by the static_asserts below),
// reserved bytes included, integers little-endian. Texts are CP949, NUL-terminated
// inside their fields.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace si {

// Sizes both records and pf. A change to this or to another array bound below moves the fields
// that follow the array, and with them the layout of the saved file.
inline constexpr int kMaxServices = 99;
// Slots run from 0 to 98, which leaves 255 free to mean none.
inline constexpr int kMaxScheduleSlots = 99;
inline constexpr int kSegments = 8;
inline constexpr int kSegmentEvents = 19;
// Bounds the entries of a segment, three bytes each: 13 + 8 * 3 = 37, where reserved37 sits.
inline constexpr int kSegmentSections = 8;
inline constexpr int kMaxInbox = 40;
inline constexpr int kMaxExtendedItems = 5;
// Marks an empty version, slot or record index. Versions have five bits and the indexes stop at
// 98, so no real value reaches it.
inline constexpr uint8_t kNone8 = 255;
// PIDs have 13 bits and end at 0x1FFF, so this cannot be a real one.
inline constexpr uint16_t kNoPid = 0xFFFF;

// One service in 76 bytes. The reserved members fill what would otherwise be gaps, so the compiler
// adds no padding, and the 99 records end exactly where pf starts: 120 + 99 * 76 = 7644.
struct ServiceRecord {
    uint8_t type;
    uint8_t reserved1;
    uint16_t service_number;
    char provider[20];
    char name[30];
    uint8_t reserved54[2];
    uint8_t listed;     // carried by the PAT or table 0xA0
    uint8_t flags;      // bit 0 PMT filter requested, bit 1 PMT seen
    uint8_t base_type;  // 1 for types 0x80-0x82 and 0xA0-0xA2
    uint8_t reserved59;
    uint16_t pmt_pid;
    uint16_t video_pid;
    uint16_t audio_pid;
    uint16_t pcr_pid;
    // Two values mean none: 8191, and the 0xFFFF that chan_store_init writes.
    uint16_t a3_pid;  // from descriptor 0xA3 of the service list, 8191 none
    uint8_t reserved70[2];
    // Index into schedules and slot_first_segment; record_index in the schedule's header leads the
    // other way, from slot to record.
    uint8_t schedule_slot;  // 0..98, 255 none
    uint8_t reserved73[3];
};

// Made of chars alone, so it needs no alignment: five of them start at offset 74 of the block and
// end at 74 + 5 * 96 = 554.
struct ExtendedItem {
    char description[16];
    char text[80];
};

// The present and the following event of one service, at the same index as its record. The two
// halves differ: the present one alone has cue times, so an offset in one half cannot be derived
// from the other by a fixed step.
struct EpgPfBlock {
    uint16_t service_number;
    // Set to 1 by epg_pf_reset and by epg_schedule_reset when the service's schedule is emptied.
    uint8_t schedule_reset;
    uint8_t present_valid;
    uint8_t present_version;
    // Keeps present_id on an even offset, 6.
    uint8_t reserved5;
    uint16_t present_id;
    uint16_t present_start[6];  // year, month, day, hour, minute, second
    uint16_t present_end[3];    // hour, minute, second
    uint16_t present_cue[3];
    char present_name[40];
    uint8_t present_rating;
    uint8_t present_item_count;
    ExtendedItem present_items[kMaxExtendedItems];
    char present_bf_text[80];
    // Tells how much of present_phone counts: epg_pf_reset zeroes this length and leaves the old
    // digits in place.
    uint8_t present_phone_len;
    char present_phone[16];
    uint8_t reserved651[16];
    uint8_t present_bb_len;
    uint8_t present_bb[8];
    uint8_t present_content;  // first content nibble level 1, 255 none
    uint8_t following_valid;
    uint8_t following_version;
    // Moves following_id from the odd offset 679 to 680.
    uint8_t reserved679;
    uint16_t following_id;
    uint16_t following_start[6];
    uint16_t following_end[3];
    char following_name[40];
    uint8_t following_rating;
    uint8_t following_item_count;
    ExtendedItem following_items[kMaxExtendedItems];
    char following_bf_text[80];
    uint8_t following_phone_len;
    char following_phone[16];
    uint8_t reserved1319[16];
    uint8_t following_bb_len;
    uint8_t following_bb[8];
    uint8_t following_content;
    // Brings the block to an even 1346 bytes, which its 16-bit fields need when blocks lie in an
    // array.
    uint8_t reserved1345;
};

// One programme of a schedule segment. The store holds 19 * 8 * 99 = 15048 of them at 214 bytes
// each, by far its largest part, so a byte added here costs much more than one elsewhere.
struct EpgEvent {
    uint16_t event_id;
    uint16_t start[6];
    uint16_t end[3];
    char name[40];
    // Says how many places are in use in the four seven-byte arrays that follow; clear_event
    // zeroes this count and not the arrays.
    uint8_t content_count;  // 0..7
    uint8_t content1[7];
    uint8_t content2[7];
    uint8_t user1[7];
    uint8_t user2[7];
    uint8_t base_type;  // byte 58 of the schedule's service record
    uint8_t rating;
    // Empty when its first byte is 0; clear_event writes no further than that.
    char bf_text[80];
    uint8_t phone_len;
    char phone[16];
    uint8_t reserved188[16];
    uint8_t bb_len;
    uint8_t bb[8];
    // Evens out the size, so that the 16-bit fields of the next event in the array stay aligned.
    uint8_t reserved213;
};

// Three single bytes, so an array of them packs without gaps. An unused entry is 255, 0, 0, as
// epg_schedule_init writes it.
struct SectionEntry {
    uint8_t section_number;  // 255 when empty
    uint8_t first_event;
    uint8_t event_count;
};

// Bookkeeping in the first 38 bytes, then the events. 38 + 19 * 214 = 4104 is a multiple of 4, so
// continuation stays aligned in each segment of the array.
struct EpgSegment {
    uint8_t header_set;
    uint8_t complete;
    // Survives epg_schedule_reset; epg_schedule_init puts 255 here.
    uint8_t version;
    uint8_t first_section;
    uint8_t last_section_number;
    uint8_t segment_last_section_number;
    uint8_t sections_received;
    uint8_t event_count;
    uint32_t continuation;
    uint8_t entries_used;
    SectionEntry entries[kSegmentSections];
    // Moves events to the even offset 38.
    uint8_t reserved37;
    EpgEvent events[kSegmentEvents];
};

struct EpgScheduleHeader {
    // The empty mark is 255 although the field has 16 bits, not 0xFFFF.
    uint16_t service_number;  // 255 none
    uint8_t valid;
    uint8_t started;
    // Two empty values occur: epg_schedule_init writes 0xFFFF and epg_schedule_reset writes 255.
    uint32_t first_segment;
    uint8_t segment8_version;
    uint8_t first_version;
    uint8_t zero10[2];
    // Leads epg_schedule_reset to the owner's pf block, and is kept through that reset.
    uint8_t record_index;  // 255 none
    uint8_t reserved13[3];
};

// 16 + 8 * 4104 = 32848 bytes, a multiple of 4, so schedules follow each other without padding.
struct EpgSchedule {
    EpgScheduleHeader header;
    EpgSegment segments[kSegments];
};

// The reserved bytes put read at offset 4, and 12 + 250 + 250 makes the 512 bytes.
struct InboxEntry {
    uint8_t kind;  // 1 broadcast message, 2 same form from elsewhere, 3 named entry
    uint8_t reserved1[3];
    uint32_t read;
    uint32_t received;  // seconds since 1980
    char title[250];
    char body[250];
};

// Reserved and padding members name each gap, so the raw bytes hold no hidden ones. A new field
// must take its room from a reserved member, or the offsets after it move. The struct must stay
// trivial to construct and copy, because store() takes zeroed memory as a finished object.
struct ServiceStore {
    uint8_t reserved0[4];
    uint32_t last_scan;  // seconds since 1980; 0xFFFFFFFF: test-reception store
    // chan_store_init fills from last_scan to the low byte of network_pid with one seven-byte
    // memset, so these neighbours must keep their order.
    uint8_t sdt_version;
    uint8_t pat_version;
    uint16_t network_pid;
    uint16_t service_count;
    uint16_t listed_count;
    uint16_t pf_count;
    uint16_t slot_count;
    // 34, 35 and 36 are the codes of ServiceClass::list: TV, radio and the second group.
    uint16_t list34_count;
    uint16_t list35_count;
    uint16_t list36_count;
    uint16_t data_count;
    // 2 and 1 are the values of ServiceClass::kind: video and audio only.
    uint16_t kind2_count;
    uint16_t kind1_count;
    uint8_t pat_received;
    uint8_t sdt_received;
    uint8_t kind1_pmts_received;
    uint8_t a2_received;
    uint8_t a0_received;
    uint8_t pmt_counter;
    uint8_t pf_complete;
    uint8_t schedule_complete;
    uint8_t time_received;
    uint8_t pmt_phase_done;
    uint8_t pf_phase_done;
    uint8_t schedule_phase_done;
    uint8_t inbox_valid;
    uint8_t bcd_time[7];  // century, year, month, day, hour, minute, second
    uint8_t reserved52;
    char carousel_group[32];
    // Fills the space up to records at offset 120.
    uint8_t reserved85[35];
    ServiceRecord records[kMaxServices];
    EpgPfBlock pf[kMaxServices];
    // The 99 blocks end at 7644 + 99 * 1346 = 140898; two more bytes give the schedules the 4-byte
    // alignment their 32-bit fields need.
    uint8_t padding140898[2];
    EpgSchedule schedules[kMaxScheduleSlots];
    // Indexed by slot like schedules; epg_schedule_reset clears the entry together with its
    // schedule.
    uint8_t slot_first_segment[kMaxScheduleSlots];
    uint8_t reserved3392951;
    uint8_t inbox_version;
    uint8_t inbox_count;
    uint8_t reserved3392954[2];
    InboxEntry inbox[kMaxInbox];
    uint8_t reserved3413436[4];
};

static_assert(std::endian::native == std::endian::little, "the store image is little-endian");

// The checks from here on stop the build when a field moves, instead of letting saved files be
// read at wrong offsets.
static_assert(sizeof(ServiceRecord) == 76);
static_assert(offsetof(ServiceRecord, service_number) == 2);
static_assert(offsetof(ServiceRecord, provider) == 4);
static_assert(offsetof(ServiceRecord, name) == 24);
static_assert(offsetof(ServiceRecord, listed) == 56);
static_assert(offsetof(ServiceRecord, flags) == 57);
static_assert(offsetof(ServiceRecord, base_type) == 58);
static_assert(offsetof(ServiceRecord, pmt_pid) == 60);
static_assert(offsetof(ServiceRecord, video_pid) == 62);
static_assert(offsetof(ServiceRecord, audio_pid) == 64);
static_assert(offsetof(ServiceRecord, pcr_pid) == 66);
static_assert(offsetof(ServiceRecord, a3_pid) == 68);
static_assert(offsetof(ServiceRecord, schedule_slot) == 72);

static_assert(sizeof(ExtendedItem) == 96);
static_assert(sizeof(EpgPfBlock) == 1346);
static_assert(offsetof(EpgPfBlock, schedule_reset) == 2);
static_assert(offsetof(EpgPfBlock, present_valid) == 3);
static_assert(offsetof(EpgPfBlock, present_version) == 4);
static_assert(offsetof(EpgPfBlock, present_id) == 6);
static_assert(offsetof(EpgPfBlock, present_start) == 8);
static_assert(offsetof(EpgPfBlock, present_end) == 20);
static_assert(offsetof(EpgPfBlock, present_cue) == 26);
static_assert(offsetof(EpgPfBlock, present_name) == 32);
static_assert(offsetof(EpgPfBlock, present_rating) == 72);
static_assert(offsetof(EpgPfBlock, present_item_count) == 73);
static_assert(offsetof(EpgPfBlock, present_items) == 74);
static_assert(offsetof(EpgPfBlock, present_bf_text) == 554);
static_assert(offsetof(EpgPfBlock, present_phone_len) == 634);
static_assert(offsetof(EpgPfBlock, present_phone) == 635);
static_assert(offsetof(EpgPfBlock, present_bb_len) == 667);
static_assert(offsetof(EpgPfBlock, present_bb) == 668);
static_assert(offsetof(EpgPfBlock, present_content) == 676);
static_assert(offsetof(EpgPfBlock, following_valid) == 677);
static_assert(offsetof(EpgPfBlock, following_version) == 678);
static_assert(offsetof(EpgPfBlock, following_id) == 680);
static_assert(offsetof(EpgPfBlock, following_start) == 682);
static_assert(offsetof(EpgPfBlock, following_end) == 694);
static_assert(offsetof(EpgPfBlock, following_name) == 700);
static_assert(offsetof(EpgPfBlock, following_rating) == 740);
static_assert(offsetof(EpgPfBlock, following_item_count) == 741);
static_assert(offsetof(EpgPfBlock, following_items) == 742);
static_assert(offsetof(EpgPfBlock, following_bf_text) == 1222);
static_assert(offsetof(EpgPfBlock, following_phone_len) == 1302);
static_assert(offsetof(EpgPfBlock, following_phone) == 1303);
static_assert(offsetof(EpgPfBlock, following_bb_len) == 1335);
static_assert(offsetof(EpgPfBlock, following_bb) == 1336);
static_assert(offsetof(EpgPfBlock, following_content) == 1344);

static_assert(sizeof(EpgEvent) == 214);
static_assert(offsetof(EpgEvent, start) == 2);
static_assert(offsetof(EpgEvent, end) == 14);
static_assert(offsetof(EpgEvent, name) == 20);
static_assert(offsetof(EpgEvent, content_count) == 60);
static_assert(offsetof(EpgEvent, content1) == 61);
static_assert(offsetof(EpgEvent, content2) == 68);
static_assert(offsetof(EpgEvent, user1) == 75);
static_assert(offsetof(EpgEvent, user2) == 82);
static_assert(offsetof(EpgEvent, base_type) == 89);
static_assert(offsetof(EpgEvent, rating) == 90);
static_assert(offsetof(EpgEvent, bf_text) == 91);
static_assert(offsetof(EpgEvent, phone_len) == 171);
static_assert(offsetof(EpgEvent, phone) == 172);
static_assert(offsetof(EpgEvent, bb_len) == 204);
static_assert(offsetof(EpgEvent, bb) == 205);

static_assert(sizeof(SectionEntry) == 3);
static_assert(sizeof(EpgSegment) == 4104);
static_assert(offsetof(EpgSegment, sections_received) == 6);
static_assert(offsetof(EpgSegment, event_count) == 7);
static_assert(offsetof(EpgSegment, continuation) == 8);
static_assert(offsetof(EpgSegment, entries_used) == 12);
static_assert(offsetof(EpgSegment, entries) == 13);
static_assert(offsetof(EpgSegment, events) == 38);

static_assert(sizeof(EpgScheduleHeader) == 16);
static_assert(offsetof(EpgScheduleHeader, valid) == 2);
static_assert(offsetof(EpgScheduleHeader, started) == 3);
static_assert(offsetof(EpgScheduleHeader, first_segment) == 4);
static_assert(offsetof(EpgScheduleHeader, segment8_version) == 8);
static_assert(offsetof(EpgScheduleHeader, first_version) == 9);
static_assert(offsetof(EpgScheduleHeader, record_index) == 12);
static_assert(sizeof(EpgSchedule) == 32848);
static_assert(offsetof(EpgSchedule, segments) == 16);

static_assert(sizeof(InboxEntry) == 512);
static_assert(offsetof(InboxEntry, read) == 4);
static_assert(offsetof(InboxEntry, received) == 8);
static_assert(offsetof(InboxEntry, title) == 12);
static_assert(offsetof(InboxEntry, body) == 262);

// The inbox ends at 3392956 + 40 * 512 = 3413436, and the last four reserved bytes complete the
// size.
static_assert(sizeof(ServiceStore) == 3413440);
static_assert(offsetof(ServiceStore, last_scan) == 4);
static_assert(offsetof(ServiceStore, sdt_version) == 8);
static_assert(offsetof(ServiceStore, pat_version) == 9);
static_assert(offsetof(ServiceStore, network_pid) == 10);
static_assert(offsetof(ServiceStore, service_count) == 12);
static_assert(offsetof(ServiceStore, listed_count) == 14);
static_assert(offsetof(ServiceStore, pf_count) == 16);
static_assert(offsetof(ServiceStore, slot_count) == 18);
static_assert(offsetof(ServiceStore, list34_count) == 20);
static_assert(offsetof(ServiceStore, list35_count) == 22);
static_assert(offsetof(ServiceStore, list36_count) == 24);
static_assert(offsetof(ServiceStore, data_count) == 26);
static_assert(offsetof(ServiceStore, kind2_count) == 28);
static_assert(offsetof(ServiceStore, kind1_count) == 30);
static_assert(offsetof(ServiceStore, pat_received) == 32);
static_assert(offsetof(ServiceStore, pmt_counter) == 37);
static_assert(offsetof(ServiceStore, time_received) == 40);
static_assert(offsetof(ServiceStore, inbox_valid) == 44);
static_assert(offsetof(ServiceStore, bcd_time) == 45);
static_assert(offsetof(ServiceStore, carousel_group) == 53);
static_assert(offsetof(ServiceStore, records) == 120);
static_assert(offsetof(ServiceStore, pf) == 7644);
static_assert(offsetof(ServiceStore, schedules) == 140900);
// 140900 + 99 * 32848 = 3392852.
static_assert(offsetof(ServiceStore, slot_first_segment) == 3392852);
static_assert(offsetof(ServiceStore, inbox_version) == 3392952);
static_assert(offsetof(ServiceStore, inbox_count) == 3392953);
static_assert(offsetof(ServiceStore, inbox) == 3392956);

// The process-wide store, zero at start.
ServiceStore& store();

// Record resets shared by the scan, the guide handlers and the test-reception store.
void epg_pf_reset(EpgPfBlock& pf);
// Leaves the slot without an owner, and its segment versions and section entries empty as well.
void epg_schedule_init(EpgSchedule& s);
// Empties the events of a slot but keeps its owner, segment versions and section entries; a slot
// outside 0..98 is ignored.
void epg_schedule_reset(ServiceStore& st, int slot);

// Fills the store with the fixed test-reception service and empties guide and inbox.
void chan_store_init(ServiceStore& st);

}  // namespace si
