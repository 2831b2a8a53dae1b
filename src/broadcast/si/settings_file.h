// "EPGSetting.dat": the version byte, the current service and its mode flags, the
// user's settings, the watch reminders, and the volume, brightness and display mode.
// 833 bytes, little-endian, written to a temporary name and renamed.
#pragma once

#include <cstdint>
#include <string>

#include "broadcast/si/chlist.h"

namespace si {

inline constexpr uint32_t kSettingFileSize = 833;

// The display mode saved with the settings (1 or 2); the display layer reads and
// writes it.
int32_t& settings_display_mode();

// 1 when the whole file was written.
int epg_setting_save(const std::string& folder = kStorageFolder);
// 1 when a complete file of the right version was read and applied (then expired
// reminders are cleared); 0 otherwise, with the defaults kept and the brightness
// re-applied.
int epg_setting_load(ChannelList& l, const std::string& folder = kStorageFolder);

}  // namespace si
