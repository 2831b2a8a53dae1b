// Texts of the programme guide for the screens: the rows of the three channel lists,
// a channel's schedule rows, the present/following lines, and the wrapped detail
// lines of an event. Texts are CP949. Every call takes the store mutex itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "broadcast/si/chlist.h"

namespace si {

struct ListRow {
    std::string number;     // "%02d"
    std::string name;       // service name
    std::string programme;  // what runs now, a fixed text, or empty
    uint8_t letter = 0;     // 'r' or 'n'
};
// The rows of list mode 35, 34 or 36; 0 (nothing written) for another mode or when
// `expected` differs from the list's count in the store header.
int epg_format_dispatch(ChannelList& l, int mode, std::vector<ListRow>* rows, int expected);

struct GuideRow {
    std::string start;  // "%02d:%02d"
    std::string name;
    uint16_t event_id = 0;
    uint8_t letter = 'n';  // 'i' when the event has a 0xBF text
    std::string info;      // that text
};
// A channel's guide rows from its valid schedule, from the first event not yet ended,
// at most `limit`; the title "%02d %s". Returns the number of rows; *first_start is
// the first row's start (six fields, zero when none).
int epg_now_next(ChannelList& l, uint32_t channel, int limit, std::vector<GuideRow>* rows, std::string* title,
                 uint16_t first_start[6]);

struct EventInfo {
    uint32_t has_text = 0;
    std::string text;  // the 0xBF text
    uint32_t has_phone = 0;
    std::string phone;    // without '-'
    uint32_t rating = 0;  // minimum age
    uint32_t base = 0;    // types 0x80-0x82, 0xA0-0xA2, 0xB0-0xB2
    uint32_t duration_min = 0;
};

// Ten text slots: present start, name, end in 0-2 and following in 5-7 (music
// channels: item texts in 0-2 / 5-7 and start/end in 3, 4, 8, 9). 1 when written.
int epg_format_times(ChannelList& l, uint32_t channel, uint16_t event_ids[2], std::vector<std::string>* lines,
                     EventInfo info[2]);
// The first valid schedule event that ends after now, in slots 0-2 (5-7 when the
// channel is not listed). 1 when written.
int epg_format_times2(ChannelList& l, uint32_t channel, std::vector<std::string>* lines, int unlisted, EventInfo* info);
// Number of extended items of the present or following event with that id; 0 none.
int epg_event_item_count(ChannelList& l, uint32_t channel, uint32_t event_id);

// How many bytes of a CP949 text fit a width in pixels (the label's font decides).
using FitChars = int (*)(const void* label, const std::string& text, int width);
// The extended items of an event as display lines, wrapped to the width. The index
// of the last line; 0 when no event has that id; -1 when it has no items or more
// than five.
int chlist_event_lines(ChannelList& l, const void* label, FitChars fit, uint32_t channel, uint32_t event_id,
                       std::vector<std::string>* lines, int width);

}  // namespace si
