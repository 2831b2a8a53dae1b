// Watch reminders: up to 20 programmes the user wants to see, each registered with
// the system as a timed notification at the programme's start. The table is stored
// whole in "EPGSetting.dat".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "broadcast/si/chlist.h"

namespace si {

inline constexpr int kMaxReminders = 20;

#pragma pack(push, 1)
struct ReminderTable {
    uint8_t count;
    uint8_t reserved1[3];
    uint32_t active[kMaxReminders];
    uint16_t channel[kMaxReminders];
    uint16_t event_id[kMaxReminders];
    uint16_t start[kMaxReminders][6];  // year, month, day, hour, minute, second
    uint32_t start_seconds[kMaxReminders];
};
#pragma pack(pop)
static_assert(sizeof(ReminderTable) == 484);
static_assert(offsetof(ReminderTable, active) == 4);
static_assert(offsetof(ReminderTable, channel) == 84);
static_assert(offsetof(ReminderTable, event_id) == 124);
static_assert(offsetof(ReminderTable, start) == 164);
static_assert(offsetof(ReminderTable, start_seconds) == 404);

ReminderTable& reminder_table();

// A start time as the interfaces pass it: (year | month << 16), (day | hour << 16),
// (minute | second << 16).
struct PackedTime {
    uint32_t w[3];
};
PackedTime pack_time(const uint16_t fields[6]);

// The system's timed notifications (the notifier program started at a time): one set
// for each reminder made, cleared when it is removed.
class ReminderNotifier {
public:
    virtual ~ReminderNotifier() = default;
    virtual void set(const std::u16string& title, const PackedTime& start) = 0;
    virtual void clear(const std::u16string& title, const PackedTime& start) = 0;
    // A reminder's notification with the channel the notifier opens when it starts the
    // program for it; a notifier that does not start the program ignores the channel.
    virtual void set_for_channel(const std::u16string& title, const PackedTime& start, uint32_t channel)
    {
        (void)channel;
        set(title, start);
    }
};
// Connects the notifier for the run. Until then, and for null, nothing is registered.
plat::Seam<ReminderNotifier>& reminder_notifier_seam();  // "reminders.notifier"

// The title of a programme: its guide name as wide text, cut to 12 characters and
// "..." when longer than 16.
std::u16string reminder_title(ChannelList& l, uint32_t channel, uint32_t event_id);

int reminder_add(ChannelList& l, uint32_t channel, uint32_t event_id, const PackedTime& start);
void reminder_replace(ChannelList& l, uint32_t channel, uint32_t event_id, const PackedTime& start, int slot);
int reminder_find(uint32_t channel, uint32_t event_id);
int reminder_find_by_time(uint32_t channel, uint32_t event_id, const PackedTime& start, int* same_event);
void reminder_remove(ChannelList& l, int slot);
void reminder_expire(ChannelList& l);

// A reminder in use, as the screens read it: its slot, programme and start (seconds
// since 1980, and the six fields it was made with).
struct ReminderSlot {
    int slot = 0;
    uint32_t service = 0, event = 0;
    uint32_t start = 0;
    uint16_t fields[6] = {};  // year, month, day, hour, minute, second
};
// The reminders in use in slot order, read under the store's lock.
std::vector<ReminderSlot> reminder_slots();

// The start-up flag and the channel of a reminder that started less than 31 seconds
// before the first expiry run (0 none).
bool& reminder_startup_flag();
uint32_t& reminder_alarm_channel();

}  // namespace si
