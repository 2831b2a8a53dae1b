// The popup ids: for each the wording, the layout (notice, question or mail), the
// countdown, whether dismissing it reports a cancelled tuning, and whether the pen and
// the buttons work. Some ids vary with their parameter, some with the kind of service
// tuned (video or audio wording).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ui {

enum PopupId : uint32_t {
    POPUP_BATTERY_LOW = 0x1,
    POPUP_BATTERY_LOW_WIFI = 0x2,
    POPUP_SERVICE_TIME_OVER = 0x3,
    POPUP_WEAK_SIGNAL = 0x4,
    POPUP_NOT_ON_AIR = 0x5,
    POPUP_RATING_LOCKED = 0x100,
    POPUP_MAIL = 0x300,
    POPUP_NO_FAVOURITES = 0x1000,
    POPUP_RESCAN_REQUIRED = 0x2000,
    POPUP_WATCH_REMINDER = 0x5000,
    POPUP_WIFI_CONNECT = 0x6000,
    POPUP_REFRESH_ALL_INFO = 0x7000,
    POPUP_EPG_STATUS = 0x7001,
    POPUP_SCAN_QUIT_CONFIRM = 0x7002,
    POPUP_NO_PROGRAMME_INFO = 0xA000,
    POPUP_RECORD_STOP_ON_CHANGE = 0xB000,
    POPUP_RECORD_NOT_ALLOWED = 0xB001,
    POPUP_RECORD_DONE = 0xB002,
    POPUP_RECORD_NO_DATA = 0xB003,
    POPUP_RECORD_NO_MEMORY = 0xB004,
    POPUP_RECORD_MEMORY_FULL = 0xB005,
    POPUP_RECORD_TIME_LIMIT = 0xB006,
    POPUP_RESERVE_CONFIRM = 0xB007,
    POPUP_RESERVE_SET = 0xB008,
    POPUP_RESERVE_CANCEL_CONFIRM = 0xB009,
    POPUP_RESERVE_CANCELLED = 0xB00A,
    POPUP_RESERVE_SAME_NAME = 0xB00B,
    POPUP_CAPTURE_DONE = 0xB00C,
    POPUP_CAPTURE_NO_MEMORY = 0xB00D,
    POPUP_START_ALARM = 0xC000,
    POPUP_CALL_SETTING_CHANGED = 0xC002,
    POPUP_RATING_SETTING_CHANGED = 0xC003,
    POPUP_FAVOURITE_SETTING_CHANGED = 0xC004,
    POPUP_FAVOURITE_LIMIT = 0xC005,
    POPUP_AUTO_RESERVE_CHANGED = 0xC006,
    POPUP_SLEEP_TIMER = 0xC007,
    POPUP_MAIL_ALERT_CHANGED = 0xC008,
    POPUP_SOUND_EFFECT_CHANGED = 0xC009,
    POPUP_SOUND_EFFECT_EARPHONE = 0xC00A,
    POPUP_AUDIO_BG_CHANGED = 0xC00B,
    POPUP_AUDIO_BG_AUTO_CHANGED = 0xC00C,
    POPUP_PICTURE_ENHANCE_CHANGED = 0xC00D,
    POPUP_SOUND_OFF = 0xC00E,
    POPUP_SLEEP_EXPIRED = 0xC00F,
    POPUP_SLEEP_LIMIT = 0xC010,
    POPUP_DELETE_SELECTED = 0xC012,
    POPUP_DELETE_ALL = 0xC013,
    POPUP_DELETED = 0xC014,
    POPUP_GOTO_MESSAGE = 0xC016,
    POPUP_NO_TEXT = 0xC017,
    POPUP_NO_URL = 0xC018,
    POPUP_NO_CHANNEL_QUIT = 0xC019,
    POPUP_DEVICE_LOCK = 0xC01A,
    POPUP_SET_AUDIO_BG = 0xC01B,
    POPUP_EPG_SAVE_FAILED = 0xC01C,
    // A number typed on the channel pad that no service has.
    POPUP_NO_SUCH_CHANNEL = 0xC01D,
    POPUP_BATTERY_EXIT = 0x20000,
};

// The popup's layout word.
enum class PopupLayout : int32_t { Notice = 0, Question = 3, Mail = 4 };

// Tune mode flag bits that pick the wording of the recording popups.
constexpr uint32_t kTuneModeAudio = 0x01;
constexpr uint32_t kTuneModeVideo = 0x02;
constexpr uint32_t kTuneModeRescan = 0x08;

// One row of the table. param -1 matches any parameter; service 0 any service, 1 the
// video wording, 2 the audio wording. The text may hold one "%s" (the programme name).
struct PopupRow {
    uint32_t id;
    int32_t param;
    int32_t service;
    PopupLayout layout;
    int32_t countdown;  // seconds; 0 never ends by itself
    int32_t cancel_notice;
    int32_t input;
    const char16_t* text;
};

std::span<const PopupRow> popup_rows();

// What a popup of that id shows for param with the tuned service's mode flags.
struct PopupInfo {
    PopupLayout layout = PopupLayout::Notice;
    int32_t countdown = 0;
    int32_t cancel_notice = 0;
    int32_t input = 1;
    std::u16string text;      // empty for a recording popup with neither service bit
    bool takes_name = false;  // the text holds "%s"
};
// False for an id (or an id's parameter) the table does not have.
bool popup_info(uint32_t id, intptr_t param, uint32_t mode_flags, PopupInfo* out);

// The mail popup's title.
inline constexpr char16_t kPopupMailTitle[] = u"<QV메일>";

}  // namespace ui
