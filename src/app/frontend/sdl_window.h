// The SDL2 front end: a window showing the composed 480 x 800 screen turned to landscape
// as the phone is held for TV (or upright), scaled to the window with its shape kept,
// with the keyboard as the phone's keys (F11: full screen), the mouse as the pen and the
// digit keys as the remote control. It runs the calling thread's message loop (SDL
// wants the main thread) and redraws when the UI or the overlay changes.
#pragma once

#include <string>

namespace plat::front {

struct SdlOptions {
    bool landscape = true;  // show the screen turned a quarter to the left, as the phone is held
    int max_height = 0;     // scale down to fit this many pixels (0: fit the display)
    std::string title = "QV";
};

// False when there is no SDL (not built in, or no video device); error says why.
bool sdl_available(std::string* error);
// Runs until the program quits or the window is closed; the exit code of WM_QUIT.
int run_sdl(const SdlOptions& options);

// Maps keyboard keys (SDL keycodes) to phone keys; 0 for keys the phone lacks.
int phone_key_for(int sdl_keycode);
// The remote-control key number of a keyboard key ('1'..'7'), or 0.
int remote_key_for(int sdl_keycode);
// The phone event a keyboard key causes (F7 a call rings, or is answered while it
// rings; F8 the call ends; F9 the earphone in or out; F10 the Bluetooth headset on or
// off, each by the phone's state now); empty for other keys. F12 opens the phone menu
// of every event.
std::string phone_event_for(int sdl_keycode);
// The program's message boxes asked over the desktop (the start's come before the
// window exists): the person's button is the answer.
void install_sdl_msgbox();

}  // namespace plat::front
