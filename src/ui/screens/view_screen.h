// The live viewing screen as the program has it so far: the live picture through the
// video overlay with nothing drawn over it, and the channel changed by keys. The main
// window procedure routes keys, paint, timers and the program's events to it.
//
// The screen's back buffer (480 x 800) is filled with the overlay key colour, so the
// whole window shows the overlay's picture. The channel panel, status strip, signal
// monitor, overlay windows, captures and recordings come with the toolkit.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/gdi/gdi.h"
#include "platform/win/win.h"
#include "shell/view_screen.h"

// What the screen asks of the channel lists and the section handlers. The program's
// entry fills it; an empty function does nothing (and answers 0).
struct ViewServices {
    // Next (1) or previous (0) service of the current list, tuned.
    std::function<int(int up)> chlist_step;
    // Starts a full channel scan; scan_adopt builds the lists from its result.
    std::function<int()> chlist_rescan;
    std::function<void()> scan_adopt;
    std::function<int()> chlist_tune_default;
    // Selects and tunes a service by its number.
    std::function<int(uint32_t service, int force)> chlist_select_service;
    // Rebuilds the lists from the received service table; the result word (nonzero: the
    // current service is no longer listed).
    std::function<int()> chlist_rebuild;
    // Stops the SI section filters once the service table is complete.
    std::function<void()> si_filters_stop;
    // The current service: kind word (0 none, 1 audio only, 2 video) and number.
    std::function<uint32_t()> current_kind;
    std::function<uint32_t()> current_service;
    // Fixed-channel reception without SI (no device identity).
    std::function<void()> start_test_reception;
    // Media state (1 started, 2 playing) and its change.
    std::function<uint32_t()> media_state;
    std::function<void(uint32_t)> media_set_state;
    // Called for every key the screen takes for a channel change (37 or 39).
    std::function<void(uint32_t vk)> on_channel_key;
};

class CViewScreen : public ViewScreen {
public:
    static constexpr uint32_t kKeyColour = 0xFF00FF;
    // Virtual keys the screen takes.
    static constexpr uint32_t kVkLeft = 37, kVkRight = 39, kVkEnd = 115;

    CViewScreen(plat::win::Hwnd main_window, ViewServices services);
    ~CViewScreen() override;  // view_free
    CViewScreen(const CViewScreen&) = delete;
    CViewScreen& operator=(const CViewScreen&) = delete;

    bool ok() const { return m_back_dc != 0; }

    void key_down(plat::gdi::Hdc dc, uint32_t vk) override;
    void key_up(plat::gdi::Hdc dc, uint32_t vk) override;
    void pen_down(plat::gdi::Hdc, int, int) override {}
    void pen_up(plat::gdi::Hdc, int, int) override {}
    void on_app_message(uint32_t code, uint32_t arg) override;
    void remote_key(plat::gdi::Hdc dc, uint32_t message, uint32_t key) override;
    int blit_backbuffer(plat::gdi::Hdc dc, int left, int top, int right, int bottom, int mode) override;
    void stop_and_rescan() override;
    void start_test_reception() override;
    void show_background(plat::gdi::Hdc dc, int mode, int arg) override;

    // The event dispatcher (codes already in [0x1000, 0x3000)).
    void on_command(uint32_t code, uint32_t arg);
    // Draws the screen into the back buffer: the key colour everywhere.
    void paint_osd(bool invalidate);
    plat::gdi::Hdc back_dc() const { return m_back_dc; }

private:
    // The window keys go to: the active window, else the top window.
    plat::win::Hwnd key_window() const;

    plat::win::Hwnd m_main;
    ViewServices m_svc;
    plat::gdi::Hdc m_back_dc = 0;
    plat::gdi::Hbitmap m_back_bitmap = 0;
    plat::gdi::Hgdiobj m_old_bitmap = 0;
    plat::gdi::Hbrush m_key_brush = 0;
    plat::gdi::Hbrush m_black_brush = 0;
    bool m_remote_pressed = false;  // an OEM_RC_KEYDOWN reached the main window
    bool m_remote_long = false;     // a long press happened since
    bool m_scanning = false;        // a scan this screen started has not ended
    void end_scan();
};
