// Programme-guide assembly from the event information tables: one section, read as a
// value (eit_table.h), is turned into a scratch list of events, then written into the
// service's present/following block (table 0x4E) or its schedule (tables 0x50-0x5F).
#pragma once

#include <cstdint>

#include "broadcast/si/eit_table.h"
#include "broadcast/si/store.h"

namespace si {

struct EitEvent {
    uint16_t id = 0;
    uint8_t start[8] = {};     // BCD century, year, month, day, hour, minute, second
    uint8_t duration[3] = {};  // BCD hours, minutes, seconds
    uint8_t status = 0;        // upper four bits of the loop entry's byte 10
    bool has_name = false;
    char name[40] = {};
    bool has_items = false;
    int item_count = 0;
    char item_desc[kMaxExtendedItems][16] = {};
    char item_text[kMaxExtendedItems][80] = {};
    bool has_content = false;
    uint8_t content_count = 0;
    uint8_t content1[7] = {}, content2[7] = {}, user1[7] = {}, user2[7] = {};
    bool has_rating = false;
    uint8_t rating = 0;
    bool has_bf = false;
    char bf[80] = {};
    bool has_phone = false;
    uint8_t foreign = 0, connection = 0, phone_len = 0;
    char phone[16] = {};
    bool has_bb = false;
    uint8_t bb_flag = 0;
    uint32_t bb = 0;
};

struct EitScratch {
    uint8_t table = 0, version = 0, section = 0, last_section = 0, segment_last = 0;
    int count = 0;
    EitEvent events[kSegmentEvents];
};

// The events of a section, in the form the guide is built from (at most a segment's).
void eit_events(const Eit& eit, EitScratch* out);
// index: store record for table 0x4E, schedule slot for 0x50-0x5F. 1 present or
// following written, 2 schedule section taken, -1 segment out of range, -2 refused
// until the present event is known.
int eit_events_build(int index, const EitScratch& x);
// End (or cue) time: start + duration with the guide's carry rule, hour modulo 24.
void eit_end_time(int h, int m, int s, int dh, int dm, int ds, uint16_t out[3]);
// Segment 1..8 of the broadcast day for an hour (03-05 is 1, 00-02 is 8).
int eit_segment_of_hour(int hour);
uint32_t eit_schedules_receiving();

}  // namespace si
