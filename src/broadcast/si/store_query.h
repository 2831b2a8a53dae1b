// Questions the lists, the screens and the recorder ask the store. A channel is a
// service number modulo 100; a channel accessor acts on the first record in store
// order that matches. Every accessor takes the store mutex itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "broadcast/si/chlist.h"
#include "broadcast/si/store.h"

namespace si {

// Index of the first record whose service number modulo 100 is the channel; -1 none.
// Callers hold the store mutex.
int find_channel_locked(const ServiceStore& st, uint32_t channel);

// Whether the store has had the broadcast's time (its clock can be trusted).
bool store_clock_valid();

int chan_store_current_listed(ChannelList& l);
int chan_store_get_state(ChannelList& l, uint32_t channel);
int chan_store_find(ChannelList& l, uint32_t channel);
int chan_type_is_a0(uint32_t channel);
int chan_type_is_b0(uint32_t channel);
int chan_type_is_x0(uint32_t channel);
int chan_type_is_x1(uint32_t channel);
int chan_type_is_x2(uint32_t channel);
int chan_type_is_base(uint32_t channel);
int chan_store_get_flag(uint32_t channel);
// The CP949 service name, or empty with false when the channel is absent.
bool chan_store_get_name(ChannelList& l, uint32_t channel, std::string* name);
// "%02d %s": channel and service name ("" for an absent channel).
std::string chan_format_name(uint32_t channel);
// Output left unchanged when the channel is absent.
void chan_store_get_pid(ChannelList& l, uint32_t channel, uint32_t* pmt_pid);
void chan_store_get_pids(ChannelList& l, uint32_t channel, uint32_t* pmt_pid, uint32_t* audio_pid);

struct NumberRow {
    std::string number;  // "%02d"
    std::string name;    // CP949
    uint8_t code = 0;    // '#', '"' or '$'
};
// One row per listed record of the three lists, in store order.
std::vector<NumberRow> chan_format_number(ChannelList& l);

// Service number of the store record after (direction 1) or before (0) the channel's
// record, wrapping; result: the kind of the channel's own record (1, 2), 0 absent.
int chan_store_neighbour(ChannelList& l, uint32_t channel, uint32_t* service, int direction);

}  // namespace si
