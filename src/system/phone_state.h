// The phone's call state, the program's own place in front, timed notifications that
// start the reminder notifier, and the other programs the program starts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/clock.h"

int sys_is_call_active();   // "Status" bit 23 or bit 9
int sys_get_phone_state();  // bit 29 -> 3, else bit 17 -> 1, else 0
// "Call Start Time" as local calendar fields (FILETIME 0 when unreadable).
void sys_get_call_start_time(plat::LocalTime* out);
// Whether the foreground application's text (after ESC in "Active Application") is the
// program's title "QV"; at once, without waiting.
int sys_is_own_app_active();

// The reminder notifier "\Windows\DMBNoti.exe" started at `start` with these arguments.
// With an alarm service the notifier starts the program with "-alarm" and that service,
// also when the program is closed at the time.
int sys_set_timed_notification(const std::u16string& arguments, const plat::LocalTime& start,
                               uint32_t alarm_service = 0);
// Removes every notifier request with exactly these arguments and this start time.
void sys_clear_timed_notification(const std::u16string& arguments, const plat::LocalTime& start);

// The MMS client: "1" "text" for a text (code page 949), "0" "MSG_BOX" for null; an
// empty text starts nothing.
void sys_run_mms_client(const char* text);
// Browser request: type 17 wide address, type 18 code-page-949 address; others ignored.
struct BrowserRequest {
    uint8_t type = 0;
    std::u16string wide;
    std::string cp949;
};
void sys_open_browser(const BrowserRequest& request);
// Opens a code-page-949 web address in the phone's browser (a type 18 request).
void sys_open_web_link(const std::string& cp949);
