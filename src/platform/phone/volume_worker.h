// The phone's volume worker: the hidden window of class "volume_worker" that takes the
// side volume keys. A program that owns the keys passes them on as hot keys (WM_HOTKEY
// with wParam 0xC002 for volume up, 0xC003 for volume down); the worker changes the
// volume of the sound in front, which on this phone is the volume of the program that
// plays, through the handler the program gives it.
#pragma once

#include <functional>

#include "platform/win/win.h"

namespace plat::phone {

inline constexpr uintptr_t kHotKeyVolumeUp = 0xC002;
inline constexpr uintptr_t kHotKeyVolumeDown = 0xC003;

// Called on the worker's thread with +1 (up) or -1 (down) for each hot key.
using VolumeKeyHandler = std::function<void(int step)>;

// Creates the worker's window on the calling thread (whose message loop then runs it);
// its handle, or 0 when it cannot be made. A second start replaces the handler.
win::Hwnd start_volume_worker(VolumeKeyHandler handler);
// Destroys the window; the keys then reach nobody.
void stop_volume_worker();

}  // namespace plat::phone
