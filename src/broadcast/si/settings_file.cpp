/*
 * Saves and restores the user's state as one image with fixed offsets. Saving copies the
 * store-side parts under store_mutex and adds volume, brightness and display mode after the lock
 * is released. Loading checks the image first, then applies it in the same order, replacing values
 * that are out of range. The offsets in the two functions must change together.
 */
#include "broadcast/si/settings_file.h"

#include <cstring>
#include <mutex>

#include "broadcast/core/device.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/settings.h"
#include "system/sysservices.h"

namespace si {

namespace {

// Copied with memcpy because the fields start at odd offsets such as 1 and 821.
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

int32_t& settings_display_mode()
{
    static int32_t mode = 1;
    return mode;
}

int epg_setting_save(const std::string& folder)
{
    uint8_t b[kSettingFileSize];
    {
        std::lock_guard lock(store_mutex());
        b[0] = kFileVersion;
        put32(b + 1, tune_state().current.service_number);
        put32(b + 5, tune_state().mode_flags);
        std::memcpy(b + 9, user_settings().bytes, sizeof(UserSettings));
        // 337 is 9 + 328, right after the settings; the table has the 484 bytes up to the volume
        // at 821.
        std::memcpy(b + 337, &reminder_table(), sizeof(ReminderTable));
    }
    put32(b + 821, static_cast<uint32_t>(sys_get_volume()));
    put32(b + 825, static_cast<uint32_t>(sys_get_brightness()));
    put32(b + 829, static_cast<uint32_t>(settings_display_mode()));
    return write_state_file(folder, "EPGSetting.dat", b, kSettingFileSize) ? 1 : 0;
}

int epg_setting_load(ChannelList& l, const std::string& folder)
{
    // Taken first, so that a refused file or a saved value out of range can fall back on it.
    const int brightness_now = sys_get_brightness();
    uint8_t b[kSettingFileSize];
    // The whole file is read before anything is applied: a short or foreign file
    // changes nothing.
    if (!read_state_file(folder, "EPGSetting.dat", b, kSettingFileSize) || b[0] != kFileVersion) {
        sys_set_brightness(brightness_now, 0);
        return 0;
    }
    {
        std::lock_guard lock(store_mutex());
        const uint32_t id = get32(b + 1);
        const uint32_t mode = get32(b + 5);
        tune_state().mode_flags = static_cast<uint8_t>(mode);
        // With both low mode bits clear, the current service number stays as it was.
        if (mode & 3)
            tune_state().current.service_number = id;
        std::memcpy(user_settings().bytes, b + 9, sizeof(UserSettings));
        // The row count becomes 13 whatever the file held.
        user_settings().set_word(kWordMenuRows, 13);
        std::memcpy(&reminder_table(), b + 337, sizeof(ReminderTable));
        if (reminder_table().count > kMaxReminders)
            reminder_table().count = kMaxReminders;
    }
    // Read as signed, so that a stored 0xFFFFFFFF becomes -1 and fails the range test.
    int volume = static_cast<int32_t>(get32(b + 821));
    if (volume < 0 || volume > 10)
        volume = sys_get_volume();
    sys_set_volume(volume);
    int brightness = static_cast<int32_t>(get32(b + 825));
    if (brightness < 0 || brightness > 10)
        brightness = brightness_now;
    sys_set_brightness(brightness, 0);
    int32_t display = static_cast<int32_t>(get32(b + 829));
    settings_display_mode() = display == 1 || display == 2 ? display : 1;
    reminder_expire(l);
    return 1;
}

}  // namespace si
