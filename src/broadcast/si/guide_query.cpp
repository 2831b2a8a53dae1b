/*
 * Answers lookups about guide events and inbox messages from the shared service store, copying
 * results out so that no caller keeps a pointer into it. An event lookup turns the channel into an
 * index with find_channel_locked; that index selects both the service record and the
 * present/following block, and the record's schedule_slot leads on to the schedule. Present and
 * following are tried before the schedule, which epg_event_get and epg_event_text search through
 * schedule_event. The inbox functions walk the entries in stored order, so a position they report
 * holds until the inbox is next changed or sorted.
 */
#include "broadcast/si/guide_query.h"

#include <cstring>
#include <mutex>

#include "broadcast/si/scan.h"
#include "broadcast/si/store_query.h"
#include "system/datetime.h"

namespace si {

namespace {

// The length is bounded by the field size, so a field filled to its last byte without a terminator
// is not read past its end.
std::string text_of(const char* p, size_t field) { return std::string(p, strnlen(p, field)); }

// The schedule event with that id among the valid segments, or null.
const EpgEvent* schedule_event(const ServiceStore& st, int rec, uint32_t event_id)
{
    // A slot number at or above kMaxScheduleSlots means the record has no schedule to search, so
    // it must be tested before it is used as an index.
    const uint8_t slot = st.records[rec].schedule_slot;
    if (slot >= kMaxScheduleSlots)
        return nullptr;
    const EpgSchedule& s = st.schedules[slot];
    if (!s.header.valid)
        return nullptr;
    // Segment numbers count from 1: first_segment 3 searches segments[2] to segments[7]. A
    // first_segment of 0 or above 8 skips the loop, and the event is not found. The pointer
    // returned leads into the store, so callers use it while they still hold the mutex.
    for (uint32_t g = s.header.first_segment; g >= 1 && g <= 8; ++g) {
        const EpgSegment& seg = s.segments[g - 1];
        for (int e = 0; e < seg.event_count && e < kSegmentEvents; ++e)
            if (seg.events[e].event_id == event_id)
                return &seg.events[e];
    }
    return nullptr;
}

// Works through seconds since 1980 so that month and year ends roll over by themselves.
// epg_event_list passes one array as both in and out, which is why the seconds are computed in
// full before out is written.
void add_days(const uint16_t in[6], int days, uint16_t out[6])
{
    const uint32_t t = time_to_seconds_1980(in[0], in[1], in[2], in[3], in[4], in[5]);
    // A zero from the conversion is taken as no usable date, and the fields are passed on without
    // adding the days.
    if (t == 0) {
        std::memcpy(out, in, 12);
        return;
    }
    seconds_to_fields(t + 86400u * static_cast<uint32_t>(days), &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
}

}  // namespace

int epg_broadcast_now(ChannelList&, uint16_t out[6])
{
    {
        // The inner block releases the mutex before the clock is read. When 0 is returned, out
        // keeps what it held.
        std::lock_guard lock(store_mutex());
        if (!store().time_received)
            return 0;
    }
    seconds_to_fields(time_now_seconds(), &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
    return 1;
}

int time_diff_seconds(const uint16_t a[6], const uint16_t b[6])
{
    // From 23:50:00 to 00:10:00, bh becomes 24 and the result is 3600 - 2400 = 1200. The dates are
    // not looked at, and the hour alone decides the wrap: 10:30:00 to 10:20:00 gives -600.
    int bh = b[3];
    if (bh < a[3])
        bh += 24;
    return (bh - a[3]) * 3600 + (b[4] - a[4]) * 60 + (b[5] - a[5]);
}

int epg_event_get(ChannelList&, uint32_t channel, uint32_t event_id, uint16_t out[6])
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    // Cleared before the first return, so an unlisted channel also leaves zeros.
    std::memset(out, 0, 12);
    const int i = find_channel_locked(st, channel);
    if (i < 0)
        return 0;
    const EpgPfBlock& pf = st.pf[i];
    if (pf.present_valid && pf.present_id == event_id) {
        std::memcpy(out, pf.present_start, 12);
        return 1;
    }
    if (pf.following_valid && pf.following_id == event_id) {
        std::memcpy(out, pf.following_start, 12);
        return 1;
    }
    if (const EpgEvent* e = schedule_event(st, i, event_id)) {
        std::memcpy(out, e->start, 12);
        return 1;
    }
    return 0;
}

// Unlike epg_event_get, this does not look in the schedule and does not clear out when nothing
// matches. The end is a time of day without a date; callers that need a date have to derive it
// from the start.
int epg_event_find(ChannelList&, uint32_t channel, uint32_t event_id, uint16_t out[3])
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    const int i = find_channel_locked(st, channel);
    if (i < 0)
        return 0;
    const EpgPfBlock& pf = st.pf[i];
    if (pf.present_valid && pf.present_id == event_id) {
        std::memcpy(out, pf.present_end, 6);
        return 1;
    }
    if (pf.following_valid && pf.following_id == event_id) {
        std::memcpy(out, pf.following_end, 6);
        return 1;
    }
    return 0;
}

int epg_event_text(ChannelList&, uint32_t channel, uint32_t event_id, std::string* service_name,
                   std::string* event_name)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    const int i = find_channel_locked(st, channel);
    if (i < 0)
        return 0;
    const EpgPfBlock& pf = st.pf[i];
    // Points into the store until the texts are copied below, so the mutex has to stay held to the
    // end. Both output strings are left untouched when no event matches.
    const char* name = nullptr;
    if (pf.present_valid && pf.present_id == event_id)
        name = pf.present_name;
    else if (pf.following_valid && pf.following_id == event_id)
        name = pf.following_name;
    else if (const EpgEvent* e = schedule_event(st, i, event_id))
        name = e->name;
    if (name == nullptr)
        return 0;
    *service_name = text_of(st.records[i].name, sizeof st.records[i].name);
    *event_name = text_of(name, 40);
    return 1;
}

int epg_event_list(ChannelList&, uint32_t channel, uint32_t event_id, uint16_t out[6])
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    std::memset(out, 0, 12);
    const int i = find_channel_locked(st, channel);
    if (i < 0 || (st.records[i].type & 0xF0) != 0xB0)
        return 0;
    const EpgPfBlock& pf = st.pf[i];
    if (!pf.present_valid || pf.present_id != event_id)
        return 0;
    const uint16_t* s = pf.present_start;
    const uint16_t* c = pf.present_cue;
    // The cue is stored as hour, minute and second, so it borrows the date of the start. A smaller
    // hour than the start's means it falls after midnight: start 23:30 and cue 00:15 puts the cue
    // on the next day. The end below is dated the same way.
    uint16_t cue[6] = {s[0], s[1], s[2], c[0], c[1], c[2]};
    if (s[3] > c[0])
        add_days(cue, 1, cue);
    uint16_t end[6] = {s[0], s[1], s[2], pf.present_end[0], pf.present_end[1], pf.present_end[2]};
    if (s[3] > pf.present_end[0])
        add_days(end, 1, end);
    const uint32_t ts = time_to_seconds_1980(s[0], s[1], s[2], s[3], s[4], s[5]);
    const uint32_t tc = time_to_seconds_1980(cue[0], cue[1], cue[2], cue[3], cue[4], cue[5]);
    const uint32_t te = time_to_seconds_1980(end[0], end[1], end[2], end[3], end[4], end[5]);
    // A cue equal to the start or the end is accepted. With start 23:30 and cue 23:10 the hour is
    // not smaller, the cue stays on the same day before the start, and the result is 0.
    if (tc < ts || tc > te)
        return 0;
    std::memcpy(out, cue, 12);
    return 1;
}

int epg_service_status(ChannelList& l, uint32_t channel)
{
    // Fetched before the lock below, so the state and the event counts may come from different
    // moments. A channel that is not listed can still return 1 from its state alone.
    const int state = chan_store_get_state(l, channel);
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    int n = state == 3 ? 1 : 0;
    const int i = find_channel_locked(st, channel);
    if (i < 0)
        return n;
    const uint8_t slot = st.records[i].schedule_slot;
    if (slot >= kMaxScheduleSlots || !st.schedules[slot].header.valid)
        return n;
    const EpgSchedule& s = st.schedules[slot];
    for (uint32_t g = s.header.first_segment; g >= 1 && g <= 8; ++g)
        n += s.segments[g - 1].event_count;
    return n;
}

int chan_store_content_count(ChannelList&)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    // Gives 0 while inbox_valid is clear, even if entries are present; private_c4_handler sets it
    // once a message table has been taken in.
    return st.inbox_valid ? st.inbox_count : 0;
}

int chan_store_content_find(ChannelList&, int kind)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    // The first unread entry of the kind is its newest while the inbox is sorted, as inbox_sort
    // orders unread entries first and newest first.
    for (int k = 0; k < st.inbox_count && k < kMaxInbox; ++k)
        if (st.inbox[k].kind == kind && st.inbox[k].read == 0)
            return k;
    return -1;
}

// Takes no lock: new_mail_flag calls it from functions that already hold the store mutex, and
// another caller has to hold it too.
int inbox_unread_count()
{
    const ServiceStore& st = store();
    int n = 0;
    for (int k = 0; k < st.inbox_count && k < kMaxInbox; ++k)
        n += st.inbox[k].read == 0 ? 1 : 0;
    return n;
}

std::vector<std::string> epg_info_text(ChannelList&)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    std::vector<std::string> out;
    // Gives one text per entry in stored order, without skipping any, because inbox_lines pairs
    // texts and entries by index.
    for (int k = 0; k < st.inbox_count && k < kMaxInbox; ++k) {
        const InboxEntry& e = st.inbox[k];
        const std::string title = text_of(e.title, sizeof e.title);
        // The layout "[title] body" is also what matches() takes apart by position to find the
        // entry again, so the two must change together.
        if (e.kind == 1 || e.kind == 2)
            out.push_back("[" + title + "] " + text_of(e.body, sizeof e.body));
        else
            out.push_back(title);
    }
    return out;
}

}  // namespace si
