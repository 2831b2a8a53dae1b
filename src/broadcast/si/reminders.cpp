/*
 * Keeps the fixed table of programme reminders and passes its changes on to the system notifier.
 * Adding, replacing and removing change the table under the store mutex, then let go of it before
 * they look up the title in the guide and call the notifier. Expiry works on the table alone and,
 * on its first run, also hands the channel of a reminder that has just started to the application
 * state. A freed slot keeps its old contents, so only its active word tells whether it is in use.
 */
#include "broadcast/si/reminders.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

#include "broadcast/si/guide_query.h"
#include "broadcast/si/scan.h"
#include "platform/kernel/text.h"
#include "system/app_state.h"
#include "system/datetime.h"

namespace si {

namespace {

// The inverse of pack_time, low half first: day 5, hour 20 travel as 0x00140005 and come out as
// out[2] = 5 and out[3] = 20.
void unpack(const PackedTime& p, uint16_t out[6])
{
    out[0] = static_cast<uint16_t>(p.w[0] & 0xFFFF);
    out[1] = static_cast<uint16_t>(p.w[0] >> 16);
    out[2] = static_cast<uint16_t>(p.w[1] & 0xFFFF);
    out[3] = static_cast<uint16_t>(p.w[1] >> 16);
    out[4] = static_cast<uint16_t>(p.w[2] & 0xFFFF);
    out[5] = static_cast<uint16_t>(p.w[2] >> 16);
}

uint32_t seconds_of(const uint16_t f[6]) { return time_to_seconds_1980(f[0], f[1], f[2], f[3], f[4], f[5]); }

// The caller holds the store mutex and keeps the count itself. Channel and event id are cut to 16
// bits, and start_seconds is derived from the same six fields, so the two forms of the start
// agree.
void fill_slot(ReminderTable& t, int s, uint32_t channel, uint32_t event_id, const PackedTime& start)
{
    t.active[s] = 1;
    t.channel[s] = static_cast<uint16_t>(channel);
    t.event_id[s] = static_cast<uint16_t>(event_id);
    uint16_t f[6];
    unpack(start, f);
    std::memcpy(t.start[s], f, sizeof f);
    t.start_seconds[s] = seconds_of(f);
}

void notify_set(const std::u16string& title, const PackedTime& p, uint32_t channel)
{
    if (ReminderNotifier* n = reminder_notifier_seam().provider())
        n->set_for_channel(title, p, channel);
}

void notify_clear(const std::u16string& title, const PackedTime& p)
{
    if (ReminderNotifier* n = reminder_notifier_seam().provider())
        n->clear(title, p);
}

}  // namespace

ReminderTable& reminder_table()
{
    static ReminderTable t{};
    return t;
}

PackedTime pack_time(const uint16_t f[6])
{
    return {{static_cast<uint32_t>(f[0]) | static_cast<uint32_t>(f[1]) << 16,
             static_cast<uint32_t>(f[2]) | static_cast<uint32_t>(f[3]) << 16,
             static_cast<uint32_t>(f[4]) | static_cast<uint32_t>(f[5]) << 16}};
}

plat::Seam<ReminderNotifier>& reminder_notifier_seam()
{
    static plat::Seam<ReminderNotifier> seam("reminders.notifier");
    return seam;
}

bool& reminder_startup_flag()
{
    static bool flag = true;
    return flag;
}

uint32_t& reminder_alarm_channel()
{
    static uint32_t channel = 0;
    return channel;
}

// Lengths count UTF-16 units: a name of 16 stays whole, one of 17 becomes 12 plus three dots. An
// event without guide text gives an empty title.
std::u16string reminder_title(ChannelList& l, uint32_t channel, uint32_t event_id)
{
    std::string service, name;
    if (!epg_event_text(l, channel, event_id, &service, &name))
        return u"";
    std::u16string w = plat::cp949_to_u16(name);
    if (w.size() > 16)
        w = w.substr(0, 12) + u"...";
    return w;
}

// Takes the lowest free slot and returns it (0 to 19). A full count returns 20, and -1 means the
// count had room but no slot was free. Duplicates are not looked for here; reminder_find and
// reminder_find_by_time answer that.
int reminder_add(ChannelList& l, uint32_t channel, uint32_t event_id, const PackedTime& start)
{
    int slot = -1;
    {
        std::lock_guard lock(store_mutex());
        ReminderTable& t = reminder_table();
        if (t.count >= kMaxReminders)
            return kMaxReminders;
        for (int s = 0; s < kMaxReminders; ++s)
            if (!t.active[s]) {
                slot = s;
                break;
            }
        if (slot < 0)
            return -1;
        fill_slot(t, slot, channel, event_id, start);
        ++t.count;
    }
    // The cast gives the notifier the same 16-bit channel that the table holds.
    notify_set(reminder_title(l, channel, event_id), start, static_cast<uint16_t>(channel));
    return slot;
}

void reminder_replace(ChannelList& l, uint32_t channel, uint32_t event_id, const PackedTime& start, int slot)
{
    if (slot < 0 || slot >= kMaxReminders)
        return;
    uint32_t old_channel, old_event;
    PackedTime old_start;
    {
        std::lock_guard lock(store_mutex());
        ReminderTable& t = reminder_table();
        // A free slot is claimed and counted here, so a reminder_add that runs between the two
        // locked blocks cannot pick it.
        if (!t.active[slot]) {
            t.active[slot] = 1;
            ++t.count;
        }
        // The old values are copied out because fill_slot overwrites them, and the notifier needs
        // the old title and start to clear its entry.
        old_channel = t.channel[slot];
        old_event = t.event_id[slot];
        old_start = pack_time(t.start[slot]);
    }
    notify_clear(reminder_title(l, old_channel, old_event), old_start);
    {
        std::lock_guard lock(store_mutex());
        fill_slot(reminder_table(), slot, channel, event_id, start);
    }
    notify_set(reminder_title(l, channel, event_id), start, static_cast<uint16_t>(channel));
}

std::vector<ReminderSlot> reminder_slots()
{
    std::vector<ReminderSlot> out;
    std::lock_guard lock(store_mutex());
    const ReminderTable& t = reminder_table();
    for (int i = 0; i < kMaxReminders; ++i) {
        if (!t.active[i])
            continue;
        ReminderSlot r;
        r.slot = i;
        r.service = t.channel[i];
        r.event = t.event_id[i];
        std::copy(std::begin(t.start[i]), std::end(t.start[i]), r.fields);
        // Worked out from the six fields; the stored start_seconds is not consulted.
        r.start = seconds_of(r.fields);
        out.push_back(r);
    }
    return out;
}

// The stored ids are 16 bits wide, so an argument above 0xFFFF matches no slot. No match is -1
// here.
int reminder_find(uint32_t channel, uint32_t event_id)
{
    std::lock_guard lock(store_mutex());
    const ReminderTable& t = reminder_table();
    for (int s = 0; s < kMaxReminders; ++s)
        if (t.active[s] && t.channel[s] == channel && t.event_id[s] == event_id)
            return s;
    return -1;
}

// Returns the first slot, in slot order, that holds either the same event or the same start, and
// kMaxReminders when there is none. If slot 2 has another event at this time and slot 5 has this
// event, the answer is 2 with same_event 0.
int reminder_find_by_time(uint32_t channel, uint32_t event_id, const PackedTime& start, int* same_event)
{
    std::lock_guard lock(store_mutex());
    const ReminderTable& t = reminder_table();
    uint16_t f[6];
    unpack(start, f);
    *same_event = 0;
    for (int s = 0; s < kMaxReminders; ++s) {
        if (!t.active[s])
            continue;
        if (t.channel[s] == channel && t.event_id[s] == event_id) {
            *same_event = 1;
            return s;
        }
        // The channel plays no part: six equal fields are a clash in time on whichever channel.
        if (std::memcmp(t.start[s], f, sizeof f) == 0)
            return s;
    }
    return kMaxReminders;
}

void reminder_remove(ChannelList& l, int slot)
{
    if (slot < 0 || slot >= kMaxReminders)
        return;
    uint32_t channel, event_id;
    PackedTime start;
    {
        std::lock_guard lock(store_mutex());
        ReminderTable& t = reminder_table();
        if (!t.active[slot])
            return;  // only an active slot counts down
        t.active[slot] = 0;
        if (t.count > 0)
            --t.count;
        // Read while the lock is still held, since a freed slot may be filled by another reminder
        // as soon as it is released.
        channel = t.channel[slot];
        event_id = t.event_id[slot];
        start = pack_time(t.start[slot]);
    }
    notify_clear(reminder_title(l, channel, event_id), start);
}

void reminder_expire(ChannelList&)
{
    const uint32_t now = time_now_seconds();
    std::lock_guard lock(store_mutex());
    ReminderTable& t = reminder_table();
    uint32_t remembered = 0;
    for (int s = 0; s < kMaxReminders; ++s) {
        if (!t.active[s])
            continue;
        const uint32_t start = seconds_of(t.start[s]);
        // Starts in the future are skipped first, so the unsigned now - start below cannot wrap.
        if (start > now)
            continue;
        t.active[s] = 0;
        if (t.count > 0)
            --t.count;
        // With now at 1000, a start at 970 is 30 seconds old and remembered, while one at 969 is
        // not. When several qualify, the highest slot wins.
        if (now - start < 31)
            remembered = t.channel[s];
    }
    // The flag drops after the first run even if nothing was remembered, so later runs only free
    // slots.
    if (reminder_startup_flag()) {
        if (remembered != 0) {
            reminder_alarm_channel() = remembered;
            app_state().alarmServiceId = remembered;
        }
        reminder_startup_flag() = false;
    }
}

}  // namespace si
