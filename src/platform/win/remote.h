// Reaching windows of another running instance: each unowned window with a class name is
// published as an abstract Unix socket named after the session, its class and its title.
// The sockets vanish with the process, so a dead instance is never found. Internal to
// the window manager.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/win.h"

namespace plat::win::remote {

// Handles of windows in another process carry this bit.
constexpr Hwnd kRemoteBit = 0x40000000;
inline bool is_remote(Hwnd h) { return (h & kRemoteBit) != 0; }

void publish(Hwnd h, std::u16string_view class_name, std::u16string_view title);
void unpublish(Hwnd h);
// A handle for a window of that class and title in another process, or 0.
Hwnd find(std::u16string_view class_name, std::u16string_view title);
bool post(Hwnd remote, uint32_t msg, WParam wp, LParam lp);
bool set_foreground(Hwnd remote);
void shutdown();

}  // namespace plat::win::remote
