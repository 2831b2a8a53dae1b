// The phone's call screen: while a call holds the display, the phone's own call program
// is in front of this one, full screen. It is a window of another program: in front
// (the foreground window) but never this program's active window, and it takes no pen;
// the program sees itself covered and does what it does then. Both front ends show it
// (it is composed like every window); the phone's display hooks drive it.
#pragma once

#include "platform/win/win.h"

namespace plat::front {

// Brings the call screen up (true) or takes it away (false); repeated calls do nothing.
// It comes up before the phone publishes the call program as the active application,
// so the program finds it in front when it looks. Any thread.
void show_call_screen(bool on);
// Whether h is the call screen (not one of the program's windows).
bool is_call_screen(win::Hwnd h);

}  // namespace plat::front
