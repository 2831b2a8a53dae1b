// What the main window procedure asks of the live viewing screen. The screens module
// owns this interface and implements it (its CViewScreen); the shell above drives it, and
// the program's entry hands the shell a factory that builds one for the main window at
// the deferred start-up. Every call runs on the main
// GUI thread. The device contexts passed in are the main window's, got just before the
// call and released just after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/gdi/gdi.h"
#include "platform/win/win.h"

class ViewScreen {
public:
    // Destroying the screen is view_free: it takes down the overlay window, the strip and
    // everything else the constructor built.
    virtual ~ViewScreen() = default;

    // The first four operations: phone keys and the pen (portrait coordinates).
    virtual void key_down(plat::gdi::Hdc dc, uint32_t vk) = 0;
    virtual void key_up(plat::gdi::Hdc dc, uint32_t vk) = 0;
    virtual void pen_down(plat::gdi::Hdc dc, int x, int y) = 0;
    virtual void pen_up(plat::gdi::Hdc dc, int x, int y) = 0;

    // WM_DMB_EVENT codes already filtered to [0x1000, 0x3000).
    virtual void on_app_message(uint32_t code, uint32_t arg) = 0;

    // A remote-control message (one of the four registered ids) with its key number.
    virtual void remote_key(plat::gdi::Hdc, uint32_t /*message*/, uint32_t /*key*/) {}
    // Copies that rectangle of the screen's back buffer to dc; answers 1.
    virtual int blit_backbuffer(plat::gdi::Hdc, int /*left*/, int /*top*/, int /*right*/, int /*bottom*/, int /*mode*/)
    {
        return 1;
    }
    // Every main-window timer but the close guard's (9999).
    virtual void on_clock_timer(plat::gdi::Hdc, uintptr_t /*timer_id*/) {}
    virtual void on_menu_command(uint32_t /*command_id*/) {}
    virtual void pen_move(plat::gdi::Hdc, int /*x*/, int /*y*/) {}
    virtual void reset_pressed(plat::gdi::Hdc) {}
    // The phone "Status" value after a change in its call bits.
    virtual void on_phone_state(uint32_t /*status*/) {}
    // The kind of the active shell notification (1 reminder: vibrates).
    virtual int check_bubble() { return 0; }
    virtual void route_audio() {}
    virtual void apply_etiquette() {}
    virtual void on_earjack() {}
    virtual void load_received_item() {}
    // No channel could be tuned: stop the player and scan again.
    virtual void stop_and_rescan() {}
    virtual void start_test_reception() {}
    virtual void finish_recording(int /*quiet*/, int /*reason*/) {}
    virtual void show_background(plat::gdi::Hdc, int /*mode*/, int /*arg*/) {}
};

// Builds the viewing screen for the main window; null when it cannot be built (the
// program then closes).
using ViewFactory = std::function<std::unique_ptr<ViewScreen>(plat::win::Hwnd main_window)>;
