/*
 * Answers questions about one channel or the whole service list from the shared service store. The
 * channel lookups take the store mutex, let find_channel_locked turn the channel into a record
 * index, and read that record or data tied to it. The lock covers a single call, so two successive
 * calls may see different store contents. The type tests fetch the type through type_of and
 * classify it after the mutex is released. One query, chan_store_current_listed, can also change
 * the tuning state.
 */
#include "broadcast/si/store_query.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "broadcast/core/device.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/service_type.h"

namespace si {

namespace {

// An absent channel gives -1, so callers must test for a negative result before narrowing the type
// to a byte.
int type_of(uint32_t channel)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    const int i = find_channel_locked(st, channel);
    return i < 0 ? -1 : st.records[i].type;
}

// Takes a full service number and reduces it here: id 1105 matches an entry whose channel is 5.
bool in_list(const ChannelListPart& p, uint32_t id)
{
    for (const auto& e : p.entries)
        if (e.channel == id % 100)
            return true;
    return false;
}

}  // namespace

// The channel must already be within 0 to 99, since only the record's side is reduced: service
// 1105 matches channel 5, while channel 105 matches nothing. Of services 105 and 205, the earlier
// record hides the later one.
int find_channel_locked(const ServiceStore& st, uint32_t channel)
{
    // Capping the count at the array size keeps the loop inside the records.
    const int n = st.service_count < kMaxServices ? st.service_count : kMaxServices;
    for (int i = 0; i < n; ++i)
        if (st.records[i].service_number % 100 == channel)
            return i;
    return -1;
}

int chan_store_current_listed(ChannelList& l)
{
    std::lock_guard lock(store_mutex());
    const uint8_t mode = tune_state().mode_flags;
    const uint32_t id = tune_state().current.service_number;
    bool found = false;
    // List 36 counts for both flag 1 and flag 2; the flags differ in the list searched before it.
    if (mode & 1)
        found = in_list(*chlist_part(l, 35), id) || in_list(*chlist_part(l, 36), id);
    if (!found && (mode & 2))
        found = in_list(*chlist_part(l, 34), id) || in_list(*chlist_part(l, 36), id);
    // Compares full service numbers, so 105 and 205 stay distinct here, unlike in the lists.
    if (!found && (mode & 4)) {
        const ServiceStore& st = store();
        for (int i = 0; i < st.service_count && i < kMaxServices; ++i)
            if (st.records[i].service_number == id)
                found = true;
    }
    // With the flags cleared, later calls return 0 as well until the flags are set again.
    if (!found)
        tune_state().mode_flags = 0;
    return found ? 1 : 0;
}

// Gives 1 for a valid schedule, 2 when the record's slot lies outside the table, 3 when the
// schedule points to an unlisted record, and 0 otherwise.
int chan_store_get_state(ChannelList&, uint32_t channel)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    const int i = find_channel_locked(st, channel);
    if (i < 0)
        return 0;
    const ServiceRecord& r = st.records[i];
    if (r.schedule_slot >= kMaxScheduleSlots)
        return 2;
    // The record's slot served only as a gate; the schedule is searched by service number, and the
    // first usable match decides.
    for (int k = 0; k < st.slot_count && k < kMaxScheduleSlots; ++k) {
        const EpgScheduleHeader& h = st.schedules[k].header;
        // record_index is bounded here because it indexes the records just below.
        if (h.service_number % 100 != channel || h.record_index >= kMaxServices)
            continue;
        if (!st.records[h.record_index].listed)
            return 3;
        return h.valid ? 1 : 0;
    }
    return 0;
}

// Reads the slot named by the record directly, so unlike chan_store_get_state it never reports an
// unlisted record.
int chan_store_find(ChannelList&, uint32_t channel)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    const int i = find_channel_locked(st, channel);
    if (i < 0)
        return 0;
    const uint8_t slot = st.records[i].schedule_slot;
    if (slot >= kMaxScheduleSlots)
        return 2;
    return st.schedules[slot].header.valid ? 1 : 0;
}

// Only the high nibble counts: 0xA5 & 0xF0 is 0xA0, so 0xA5 passes.
int chan_type_is_a0(uint32_t channel)
{
    const int t = type_of(channel);
    return t >= 0 && (t & 0xF0) == 0xA0;
}

int chan_type_is_b0(uint32_t channel)
{
    const int t = type_of(channel);
    return t >= 0 && (t & 0xF0) == 0xB0;
}

namespace {

// The classes of the channel's record; none when the channel is not in the store.
ServiceClass class_of(uint32_t channel)
{
    const int t = type_of(channel);
    return t < 0 ? ServiceClass{} : service_class(static_cast<uint8_t>(t));
}

}  // namespace

int chan_type_is_x0(uint32_t channel) { return class_of(channel).kind == 2; }

int chan_type_is_x1(uint32_t channel) { return class_of(channel).alarm_audio; }

int chan_type_is_x2(uint32_t channel) { return class_of(channel).music; }

int chan_type_is_base(uint32_t channel) { return class_of(channel).recordable; }

bool store_clock_valid()
{
    std::lock_guard lock(store_mutex());
    return store().time_received != 0;
}

// Entries of pf share their index with the records; an absent channel gives 0.
int chan_store_get_flag(uint32_t channel)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    const int i = find_channel_locked(st, channel);
    return i >= 0 && st.pf[i].present_content == 15;
}

// The copy is bounded by the field size, so a name that fills the field needs no terminator.
bool chan_store_get_name(ChannelList&, uint32_t channel, std::string* name)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    const int i = find_channel_locked(st, channel);
    if (i < 0) {
        name->clear();
        return false;
    }
    *name = std::string(st.records[i].name, strnlen(st.records[i].name, sizeof st.records[i].name));
    return true;
}

// Channel 5 gets the prefix "05 "; locking is left to chan_store_get_name.
std::string chan_format_name(uint32_t channel)
{
    std::string name;
    if (!chan_store_get_name(channel_list(), channel, &name))
        return "";
    char num[16];
    std::snprintf(num, sizeof num, "%02u ", channel);
    return num + name;
}

void chan_store_get_pid(ChannelList&, uint32_t channel, uint32_t* pmt_pid)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    const int i = find_channel_locked(st, channel);
    if (i >= 0)
        *pmt_pid = st.records[i].pmt_pid;
}

void chan_store_get_pids(ChannelList&, uint32_t channel, uint32_t* pmt_pid, uint32_t* audio_pid)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    const int i = find_channel_locked(st, channel);
    if (i >= 0) {
        *pmt_pid = st.records[i].pmt_pid;
        *audio_pid = st.records[i].audio_pid;
    }
}

std::vector<NumberRow> chan_format_number(ChannelList&)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    std::vector<NumberRow> rows;
    for (int i = 0; i < st.service_count && i < kMaxServices; ++i) {
        const ServiceRecord& r = st.records[i];
        // Types that belong to none of the three lists give 0 and get no row.
        const int list = service_list(r.type);
        if (list == 0)
            continue;
        NumberRow row;
        char num[8];
        std::snprintf(num, sizeof num, "%02d", r.service_number % 100);
        row.number = num;
        row.name = std::string(r.name, strnlen(r.name, sizeof r.name));
        row.code = list == 35 ? kCode35 : list == 34 ? kCode34 : kCode36;
        rows.push_back(std::move(row));
    }
    return rows;
}

int chan_store_neighbour(ChannelList&, uint32_t channel, uint32_t* service, int direction)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    const int i = find_channel_locked(st, channel);
    if (i < 0)
        return 0;
    // A record was found, so n is at least 1 and the modulo is defined. With n = 3, forward from 2
    // gives 0 and backward from 0 gives 2; a lone record is its own neighbour.
    const int n = st.service_count < kMaxServices ? st.service_count : kMaxServices;
    const int j = direction ? (i + 1) % n : (i == 0 ? n - 1 : i - 1);
    *service = st.records[j].service_number;
    return service_kind(st.records[i].type);
}

}  // namespace si
