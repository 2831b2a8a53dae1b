// The main window: its procedure (every message of the program's one top-level window),
// the deferred start-up on its first background-erase message, the start of the TV view,
// the close guard, the close sequence and the shut-down.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"
#include "platform/win/win.h"
#include "shell/shell.h"
#include "ui/toolkit/utils.h"

// The window's title and class.
inline constexpr char16_t kQvTitle[] = u"QV";
inline constexpr char16_t kQvClass[] = u"QV";
inline constexpr char16_t kSplashText[] = u"QV 준비 중입니다.";

inline constexpr uintptr_t kTimerCloseGuard = 9999;
inline constexpr uint32_t kCloseGuardMs = 2000;
inline constexpr uintptr_t kTimerBluetoothAudio = 16;

// The program's message bubble (the toolkit's notification), removed at shut-down.
inline constexpr const char16_t* kShellNotificationClsid = ui::kNotificationClassId;
inline constexpr uint32_t kShellNotificationId = ui::kHtmlViewBubbleId;

plat::win::LResult main_wnd_proc(plat::win::Hwnd h, uint32_t msg, plat::win::WParam wp, plat::win::LParam lp);

// Registers the class and creates, shows and paints the main window (the first paint runs
// the deferred start-up). 1 when the window exists and is shown; 0 on failure or when a
// window of the class and title already exists (it is brought to the front).
int create_main_window(uintptr_t instance, int show_command);

// The black splash with "QV 준비 중입니다." drawn as the program draws all its text.
void fill_screen_black(plat::gdi::Hdc dc);

// The phone has no device identity: its IMEI value was read and is 0. An unreadable value
// is not taken as "no identity" (that would delete the user's files).
bool sys_is_device_id_missing();

// Makes config the one in use without starting (tests, and shell_win_main itself).
void shell_install(const ShellConfig& config);
// Forgets the viewing screen, the start-up state and the configuration (tests).
void shell_reset_for_tests();
