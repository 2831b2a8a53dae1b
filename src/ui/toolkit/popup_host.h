// The popup host: popup_show runs a popup as a modal dialog on the main thread and
// answers it. It refuses while the number pad is open, while a popup of the same type
// or the mail popup is up; any other popup up is replaced (it answers -1). The dialog
// procedure binds dialog windows to popup objects through a ten-entry table and routes
// activation, paint, keys, pen, timers, remote keys and the program's events to the
// object. Events a popup does not take go on to its owner, so they reach the main
// window through any stack of modal windows.
//
// Everything here runs on the main GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/win/win.h"
#include "ui/toolkit/popup.h"

namespace ui {

constexpr int32_t kPopupTableSize = 10;

// The popup's answer: 0 "예", 1 "아니오" or acknowledged, -1 refused or closed. param
// is the id's parameter, or for the reservation prompt and the mail a pointer to a
// NUL-terminated code-page-949 text.
int32_t popup_show(uint32_t type, intptr_t param);
intptr_t popup_dialog_proc(plat::win::Hwnd window, uint32_t message, plat::win::WParam wp, plat::win::LParam lp);

// The popup most recently shown that is still up (null when none).
CPopup* popup_current();
// Its dialog window and type, 0 when none.
plat::win::Hwnd popup_current_window();
uint32_t popup_current_type();
// Ends the popup up now as closed (it answers -1); the window behind stays.
void popup_close_current();
// The number of dialog windows bound in the table.
int32_t popup_bound_windows();

// The display-resume step of an erase message after the phone wakes: shared by the
// popups and the number pad.
void popup_display_resume_step(plat::win::Hwnd window);
// WM_PAINT of a modal window drawn into its own back buffer: copies the invalid part
// (nothing when the window has no buffer yet).
void popup_paint_from_back_buffer(plat::win::Hwnd window, plat::gdi::Hdc back_dc);

// Told of every popup as it comes on screen: its id and the text it shows (line breaks
// kept). None: nobody is told.
using PopupShownListener = std::function<void(uint32_t type, const std::u16string& text)>;
void set_popup_shown_listener(PopupShownListener listener);

// Window table, popup stack and open-pad word back to empty (tests).
void popup_host_reset();

}  // namespace ui
