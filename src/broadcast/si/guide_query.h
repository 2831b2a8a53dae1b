// Questions about the programme guide and the message inbox. Every call takes the
// store mutex itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "broadcast/si/chlist.h"

namespace si {

// 1 and the current local date and time once the broadcast time was received, else 0.
int epg_broadcast_now(ChannelList& l, uint16_t out[6]);
// Seconds from a to b by hour, minute and second; b's hour gains 24 when it is
// smaller than a's.
int time_diff_seconds(const uint16_t a[6], const uint16_t b[6]);
// Start of the present, following or a schedule event with that id: 1, else 0 and zeros.
int epg_event_get(ChannelList& l, uint32_t channel, uint32_t event_id, uint16_t out[6]);
// End hour, minute, second of the present or following event with that id; 0 none.
int epg_event_find(ChannelList& l, uint32_t channel, uint32_t event_id, uint16_t out[3]);
// Service name and event name of an event (present, following or schedule); 0 none.
int epg_event_text(ChannelList& l, uint32_t channel, uint32_t event_id, std::string* service_name,
                   std::string* event_name);
// Cue time of a type-0xBx channel's present event: 1 and the date-time, else 0 and zeros.
int epg_event_list(ChannelList& l, uint32_t channel, uint32_t event_id, uint16_t out[6]);
// (state == 3) plus the event counts of the valid schedule's segments.
int epg_service_status(ChannelList& l, uint32_t channel);

// Inbox.
int chan_store_content_count(ChannelList& l);
int chan_store_content_find(ChannelList& l, int kind);
int inbox_unread_count();
std::vector<std::string> epg_info_text(ChannelList& l);

}  // namespace si
