// The phone around the program: the other applications and their processes, the phone
// service library, the shell's full-screen, activation, idle and notification calls,
// power requirements and states, the game-input capture, synthetic keys, the vibrator,
// the stream devices ("BKL1:", "IPM1:"), the display orientation and the programs the
// program starts. None of it exists on Linux, so it is simulated here: each call changes
// a little state that tests and front ends can set and read, and is recorded in the
// trace (category "phone") in the order it was made.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/types.h"

namespace plat::phone {

// ---- other applications: windows and processes ----
struct App {
    std::u16string window_class;
    std::u16string title;
    std::u16string exe;        // process executable name ("" = no process of its own)
    bool closes = true;        // its window goes away on WM_CLOSE
    bool close_hangs = false;  // a sent WM_CLOSE is never answered
};
// Starts an application: its window shows and its process runs. Returns its process id.
uint32_t add_app(const App& app);
// A window of the class and title (an empty one matches any) among the applications.
bool app_window_exists(std::u16string_view window_class, std::u16string_view title);
// WM_CLOSE to the application's window, posted or sent. A send to an application that
// hangs gives up after timeout_ms (false).
bool close_app_window(std::u16string_view window_class, std::u16string_view title, bool send, uint32_t timeout_ms);
struct Process {
    uint32_t pid = 0;
    std::u16string exe;
};
std::vector<Process> processes();
// Ends the process and takes its window with it; false for an unknown pid.
bool terminate_process(uint32_t pid, int exit_code);

// ---- the phone service library ----
void awh_register_window(uint32_t hwnd);
void awh_unregister_window();
uint32_t awh_registered_window();
bool prompts_suppressed();
void set_prompts_suppressed(bool on);

// ---- the shell ----
void shell_init_controls();
void shell_fullscreen(uint32_t hwnd, uint32_t flags);
void shell_activate(uint32_t hwnd, uint32_t wparam);
void shell_setting_change(uint32_t hwnd);
void shell_idle_reset();
// Shell notifications (bubbles) by class id text and id.
void shell_add_notification(std::u16string_view clsid, uint32_t id, std::u16string_view title);
bool shell_remove_notification(std::u16string_view clsid, uint32_t id);
// The title of a notification; false when there is none.
bool shell_notification_title(std::u16string_view clsid, uint32_t id, std::u16string* title);
// A notification bubble with its message and soft-key menu, as the shell shows it.
struct Bubble {
    std::u16string clsid;
    uint32_t id = 0;
    uint32_t priority = 0;
    uint32_t flags = 0;
    std::u16string html;  // the message, an HTML document
    std::u16string title;
    uint32_t window = 0;  // the window that gets the menu commands
    uint32_t duration_s = 0;
    std::vector<uint32_t> menu_commands;
};
void shell_add_bubble(const Bubble& b);
// The bubble of that class and id; false when there is none.
bool shell_bubble(std::u16string_view clsid, uint32_t id, Bubble* out);

// Shown to the person: a presenter (the front end) gets every bubble as it is added.
using BubblePresenter = std::function<void(const Bubble&)>;
void set_bubble_presenter(BubblePresenter presenter);
// The person answers the bubble shown last (and not removed since): its first menu
// command (ok) or its second goes to its window as WM_COMMAND. False (with why) when no
// bubble with such a command is shown.
bool answer_bubble(bool ok, std::string* why);

// ---- power ----
// A power requirement on a device; 0 when refused.
uint32_t set_power_requirement(std::u16string_view device, int device_state);
bool release_power_requirement(uint32_t requirement);
size_t power_requirements_held();
void set_system_power_state(uint32_t state, uint32_t flags);
void power_policy_notify(uint32_t message, uint32_t data);

// ---- display orientation (0 = the default) ----
int display_orientation();
void set_display_orientation(int orientation);

// ---- game input and keys ----
void gx_open_input();
void gx_close_input();
void gx_suspend();
void gx_resume();
bool gx_is_open();
void keybd_event(uint8_t vk, uint32_t flags);
inline constexpr uint32_t kKeyEventKeyUp = 0x0002;
inline constexpr uint32_t kKeyEventSilent = 0x0004;

// ---- the vibrator / notification LED ----
struct LedSettings {
    uint32_t led = 0;
    int32_t blink = 0;
    int32_t total_cycle_us = 0, on_time_us = 0, off_time_us = 0;
    int32_t meta_on = 0, meta_off = 0;
};
bool nled_set(const LedSettings& s);

// ---- stream devices ----
// "BKL1:" (the backlight) and "IPM1:" (the power manager, see ipm.h). Null with
// last_error() 2 for an unknown name, or while the device is made to fail.
Handle device_open(std::u16string_view name);
bool device_control(Handle h, uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                    uint32_t* returned);
bool device_close(Handle h);
void set_device_fails(std::u16string_view name, bool fails);
// The backlight as its control codes left it.
struct Backlight {
    uint32_t last_code = 0;
    bool on = true;
};
Backlight backlight();

// A device answering control codes (the power manager plugs in here).
using DeviceControl = std::function<bool(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                                         uint32_t* returned)>;
void set_device_handler(std::u16string_view name, DeviceControl handler);

// ---- programs started ----
struct Started {
    std::u16string path;
    std::u16string command_line;
    bool shell_execute = false;
    int show = 0;
};
// With process given, it gets a handle that is signalled when the program ends (closed
// by the caller).
bool create_process(std::u16string_view path, std::u16string_view command_line, Handle* process = nullptr);
bool shell_execute(std::u16string_view path, std::u16string_view params, int show);
std::vector<Started> started();
// The message-box program answers by setting one of its events: 1 "QV/Button1",
// 2 "QV/Button2", 3 "QV/Cancel", 4 "QV/Timeout"; 0 leaves it unanswered and running;
// -1 makes it end without answering (as when it crashes).
void set_msgbox_answer(int answer);
// A message box as the message-box program reads it from its command line.
struct MsgBox {
    int kind = 0;  // 0 a notice, 1 a yes/no question
    std::u16string title;
    std::u16string text;                  // lines separated by '\n'
    std::vector<std::u16string> buttons;  // the buttons named on the line (none: one OK)
    uint32_t timeout_ms = 0;              // 0: it waits for the person
};
bool parse_msgbox_command_line(std::u16string_view command_line, MsgBox* out);
// Shows a message box to the person and gives the answer, as set_msgbox_answer takes
// it (1 first button ... 4 timed out; -1 the box ended without an answer). With a
// presenter, the answer set with set_msgbox_answer is not used.
using MsgBoxPresenter = std::function<int(const MsgBox&)>;
void set_msgbox_presenter(MsgBoxPresenter presenter);

// Back to a phone with nothing running, nothing recorded and the defaults.
void reset();

}  // namespace plat::phone
