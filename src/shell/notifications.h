// The phone publishes its state as registry values; the program asks for a message to
// its main window whenever one of seven changes, and registers the four messages the
// remote-control driver posts with its keys.
#pragma once

#include <cstdint>

#include "platform/win/win.h"

// The seven watches (0x903..0x90C) and the four remote-control ids, into app_state(). Gives the
// id of "OEM_RC_KEYUPFAIL". Registration results are not checked: a value that cannot be
// watched never sends its message.
uint32_t register_state_notifications(plat::win::Hwnd main_window);
// Closes the watches in the shut-down's order (phone status, Bluetooth, earphone, active
// notification, media playing, active application, etiquette) and clears the handles.
void close_state_notifications();

// The phone "Status" bits whose change is reported.
inline constexpr uint32_t kPhoneStatusMask = 0x20030000;
