// The phone's call screen: while a call holds the display, the phone's own call program
// is in front of this one, full screen. It is a window of another program: in front
// (the foreground window) but never this program's active window, and the program gets
// no pen through it (its own two keys answer and hang up);
// the program sees itself covered and does what it does then. Both front ends show it
// (it is composed like every window); the phone's display hooks drive it.
#pragma once

#include "platform/win/win.h"

namespace plat::front {

// Brings the call screen up (true) or takes it away (false); repeated calls do nothing.
// It comes up before the phone publishes the call program as the active application,
// so the program finds it in front when it looks. Any thread.
void show_call_screen(bool on);
// A pen press on the call screen at (x, y), portrait: its keys answer the ringing call and
// hang up. False when the call screen is not up.
bool call_screen_press(int x, int y);
// Whether h is the call screen (not one of the program's windows).
bool is_call_screen(win::Hwnd h);

}  // namespace plat::front
