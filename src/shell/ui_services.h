// What the shell asks of the user-interface toolkit: message boxes before the main window
// exists, the display orientation, full screen, and the popup shown at shut-down. The
// defaults are the toolkit's (the message box through the phone's message-box program,
// the orientation and full-screen calls) and no popups; the program's entry plugs in
// the popup host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/win/win.h"

inline constexpr int kMsgBoxNotice = 0;
inline constexpr int kMsgBoxYesNo = 1;

// Popup types the shell shows.
inline constexpr uint32_t kPopupGuideNotSaved = 0xC01C;

struct UiServices {
    // kind 0 notice / 1 yes-no; time-out in ms (0: none). 1 = first button (yes), else 2.
    std::function<int(int kind, const std::u16string& title, const std::u16string& text, uint32_t timeout_ms)>
        msgbox_run;
    // Puts the display back to its default orientation when it is not.
    std::function<void()> reset_orientation;
    // Nonzero when interactive prompts are suppressed (then nothing else happens).
    std::function<int(plat::win::Hwnd)> make_fullscreen;
    // Runs a popup modally; -1 when it was not shown.
    std::function<int(uint32_t type, uint32_t param)> popup_show;
    // The window of the popup shown now, 0 when none.
    std::function<plat::win::Hwnd()> popup_window;
};

// The defaults described above.
UiServices ui_default_services();


