// The overlay window: the one child window, of class "TBMenu", that lies over the live
// picture and shows every overlay of the viewing screen. States:
//   0 nothing (window hidden, no back buffer)
//   1 toolbar with the status strip and a side panel (volume, or brightness)
//   2 channel guide        3 storage box        4 settings (sub-state: the page)
//   5 volume bar alone     6 brightness bar alone
// It owns a 480 x 800 back buffer while something is shown, routes pen, keys, remote
// keys, timers and program events to what is shown, runs the 300 ms repeat of a held
// control and the auto-hide countdown (5 s in state 1, 3 s in states 5 and 6), and
// passes on to the main window, once, every event it does not consume.
// Each state is an object of its own (overlay_states.h): the overlay keeps what all of
// them share and hands each input to the state shown.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "platform/win/win.h"
#include "ui/toolkit/brightness.h"
#include "ui/toolkit/overlay_screen.h"
#include "ui/toolkit/panel.h"
#include "ui/toolkit/toolbar.h"
#include "ui/toolkit/volume.h"

namespace ui {

// Timers of the overlay window (10, 11 and 12 are in overlay_screen.h).
constexpr uintptr_t kTimerOverlayClock = 1;    // 1000 ms: strip clock and the countdown
constexpr uintptr_t kTimerOverlayRepeat = 17;  // 300 ms: a held control steps
// Set on the main window by a pen move in touch-LCD escape mode.
constexpr uintptr_t kTimerTouchIdle = 14;

enum OverlayState : int32_t {
    kOverlayHidden = 0,
    kOverlayToolbar = 1,
    kOverlayGuide = 2,
    kOverlayStorage = 3,
    kOverlaySettings = 4,
    kOverlayVolume = 5,
    kOverlayBrightness = 6,
};

// The overlay-context word of AppState: 1 while the storage box or the settings are up.
constexpr uintptr_t kOverlayContextScreen = 1, kOverlayContextLive = 2;

class CTBMenu {
public:
    // Registers "TBMenu" and creates the window hidden; its creation builds the toolbar,
    // the brightness and volume bars and the hosted screens. Without a window (the class
    // could not be registered) every operation does nothing.
    // The status strip is its owner's (the viewing screen's), shown and painted with the
    // toolbar and the settings; none: the overlay goes without.
    CTBMenu(plat::win::Hwnd owner, plat::res::Module module, HostedScreenFactory screens = {},
            CStatusStrip* strip = nullptr);
    ~CTBMenu();
    CTBMenu(const CTBMenu&) = delete;
    CTBMenu& operator=(const CTBMenu&) = delete;

    // Switches to state 0 - 6 (any other number does nothing).
    void set_state(int32_t state, int32_t sub_state);
    // Shows state 1 - 6 (a repeat of the current state and sub-state does nothing).
    void show(int32_t state, int32_t sub_state);
    void hide();
    void paint(plat::gdi::Hdc dc, int32_t invalidate);
    void blit_rect(plat::gdi::Hdc dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
    int32_t is_shown() const { return m_shown; }
    int32_t get_state() const { return m_state; }
    int32_t sub_state() const { return m_sub_state; }
    plat::win::Hwnd get_window() const { return m_hwnd; }
    // The favourites page closed: 0 back to the guide, 1 close.
    int32_t return_flag() const { return m_return_flag; }
    void set_return_flag(int32_t value) { m_return_flag = value; }
    void on_earjack();
    // The viewing screen's own stroke became a volume drag.
    void release_pen() { m_repeating = 1; }
    int32_t repeating() const { return m_repeating; }
    // The back buffer, while shown (0 otherwise).
    plat::gdi::Hdc back_dc() const { return m_back_dc; }
    CToolbarPanel* toolbar() const { return m_toolbar.get(); }
    // The volume bar, lent to the hosted screens.
    CVolumePanel* volume() const { return m_volume.get(); }
    // The owner's status strip, lent (none: the overlay goes without).
    void set_strip(CStatusStrip* strip) { m_strip = strip; }

    // Input; dc is the overlay window's.
    int32_t key_down(plat::gdi::Hdc dc, uint32_t vk);
    int32_t remote_key(plat::gdi::Hdc dc, uint32_t message, uint32_t key);
    int32_t pen_down(plat::gdi::Hdc dc, int32_t x, int32_t y);
    int32_t pen_move(plat::gdi::Hdc dc, int32_t x, int32_t y);
    int32_t pen_up(plat::gdi::Hdc dc, int32_t x, int32_t y);
    // The pen went down on no control (a flick may follow).
    void set_flick_candidate(int32_t value) { m_flick_candidate = value; }
    void cancel_mode(plat::gdi::Hdc dc);
    void on_timer(plat::gdi::Hdc dc, uintptr_t id);
    void on_repeat_timer(plat::gdi::Hdc dc);
    void on_app_message(uint32_t code, intptr_t lparam);

private:
    // The states (overlay_states.h), one object each, made with the overlay and kept
    // until it goes: a handler that switches state still ends in its own object.
    class COverlayState;
    class CHiddenState;
    class CBarState;
    class CToolbarState;
    class CVolumeState;
    class CBrightnessState;
    class CScreenState;
    class CGuideState;
    class CStorageState;
    class CSettingsState;

    static plat::win::LResult window_proc(plat::win::Hwnd h, uint32_t msg, plat::win::WParam wp, plat::win::LParam lp);
    void on_create(plat::win::Hwnd own);

    void post_owner(uint32_t code, intptr_t lparam = 0);
    void post_close();
    void lend_back_buffer(plat::gdi::Hdc dc);
    plat::gdi::Rect panel_area(CPanel* p);
    void blit(plat::gdi::Hdc dc, const plat::gdi::Rect& r);
    // The volume bar is drawn in the layout given (1: the storage box's playback).
    void repaint_panel(plat::gdi::Hdc dc, CPanel* p, int32_t volume_layout = 0);
    void repaint_toolbar(plat::gdi::Hdc dc);
    int32_t next_favourite(int32_t return_flag);
    void free_back_buffer();
    void drag_volume(plat::gdi::Hdc dc, int32_t d, int32_t x, int32_t y, int32_t layout);

    plat::gdi::Hdc m_back_dc = 0;
    plat::gdi::Hbitmap m_back_bitmap = 0;
    plat::gdi::Hgdiobj m_old_bitmap = 0;
    plat::res::Module m_module = 0;
    CStatusStrip* m_strip = nullptr;  // not owned
    std::unique_ptr<CToolbarPanel> m_toolbar;
    std::unique_ptr<CBrightnessPanel> m_brightness;
    std::unique_ptr<CHostedGuide> m_guide;
    std::unique_ptr<CHostedStorageBox> m_storage;
    std::unique_ptr<CHostedSettings> m_settings;
    std::unique_ptr<CVolumePanel> m_volume;  // lent to the hosted screens
    plat::win::Hwnd m_owner = 0;
    plat::win::Hwnd m_hwnd = 0;
    int32_t m_return_flag = 0;  // favourites page closed: 0 back to the guide, 1 close
    int32_t m_key_down_seen = 0;
    plat::gdi::Rect m_rect{};
    int32_t m_state = kOverlayHidden;
    int32_t m_sub_state = 0;
    int32_t m_flick_candidate = 0;  // the pen went down on no control
    int32_t m_repeating = 0;
    int32_t m_countdown = 0;  // auto-hide, in clock ticks
    plat::gdi::Hbrush m_key_brush = 0;
    int32_t m_shown = 0;
    HostedScreenFactory m_factory;
    std::array<std::unique_ptr<COverlayState>, kOverlayBrightness + 1> m_states;
    COverlayState* m_current = nullptr;  // the object of m_state
};

// The overlay object of an overlay window (null for any other window, or once it is gone).
CTBMenu* tbmenu_of(plat::win::Hwnd h);

}  // namespace ui
