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
#pragma once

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
    ~CTBMenu();  // tbmenu_destroy
    CTBMenu(const CTBMenu&) = delete;
    CTBMenu& operator=(const CTBMenu&) = delete;

    plat::gdi::Hdc back_dc = 0;
    plat::gdi::Hbitmap back_bitmap = 0;
    plat::gdi::Hgdiobj old_bitmap = 0;
    plat::res::Module module = 0;
    CStatusStrip* strip = nullptr;  // not owned
    std::unique_ptr<CToolbarPanel> toolbar;
    std::unique_ptr<CBrightnessPanel> brightness;
    std::unique_ptr<CHostedGuide> guide;
    std::unique_ptr<CHostedStorageBox> storage;
    std::unique_ptr<CHostedSettings> settings;
    std::unique_ptr<CVolumePanel> volume;  // lent to the hosted screens
    plat::win::Hwnd owner = 0;
    plat::win::Hwnd hwnd = 0;
    int32_t return_flag = 0;  // favourites page closed: 0 back to the guide, 1 close
    int32_t key_down_seen = 0;
    plat::gdi::Rect rect{};
    int32_t state = kOverlayHidden;
    int32_t sub_state = 0;
    int32_t flick_candidate = 0;  // the pen went down on no control
    int32_t repeating = 0;
    int32_t countdown = 0;  // auto-hide, in clock ticks
    plat::gdi::Hbrush key_brush = 0;
    int32_t shown = 0;
    HostedScreenFactory factory;
};

// The overlay object of an overlay window (null for any other window, or once it is gone).
CTBMenu* tbmenu_of(plat::win::Hwnd h);

plat::win::LResult tbmenu_wndproc(plat::win::Hwnd h, uint32_t msg, plat::win::WParam wp, plat::win::LParam lp);
void tbmenu_on_create(CTBMenu* t, plat::win::Hwnd own);

void tbmenu_set_state(CTBMenu* t, int32_t state, int32_t sub_state);
// Shows state 1 - 6 (a repeat of the current state and sub-state does nothing).
void tbmenu_show(CTBMenu* t, int32_t state, int32_t sub_state);
void tbmenu_hide(CTBMenu* t);
void tbmenu_paint(CTBMenu* t, plat::gdi::Hdc dc, int32_t invalidate);
void tbmenu_blit_rect(CTBMenu* t, plat::gdi::Hdc dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
inline int32_t tbmenu_is_shown(const CTBMenu* t) { return t->shown; }
inline int32_t tbmenu_get_state(const CTBMenu* t) { return t->state; }
inline plat::win::Hwnd tbmenu_get_window(const CTBMenu* t) { return t->hwnd; }
inline void tbmenu_set_return_flag(CTBMenu* t, int32_t value) { t->return_flag = value; }
void tbmenu_on_earjack(CTBMenu* t);
// The viewing screen's own stroke became a volume drag.
inline void tbmenu_release_pen(CTBMenu* t) { t->repeating = 1; }

// Input; dc is the overlay window's.
int32_t tbmenu_key_down(CTBMenu* t, plat::gdi::Hdc dc, uint32_t vk);
int32_t tbmenu_remote_key(CTBMenu* t, plat::gdi::Hdc dc, uint32_t message, uint32_t key);
int32_t tbmenu_pen_down(CTBMenu* t, plat::gdi::Hdc dc, int32_t x, int32_t y);
int32_t tbmenu_pen_move(CTBMenu* t, plat::gdi::Hdc dc, int32_t x, int32_t y);
int32_t tbmenu_pen_up(CTBMenu* t, plat::gdi::Hdc dc, int32_t x, int32_t y);
void tbmenu_cancel_mode(CTBMenu* t, plat::gdi::Hdc dc);
void tbmenu_on_timer(CTBMenu* t, plat::gdi::Hdc dc, uintptr_t id);
void tbmenu_on_repeat_timer(CTBMenu* t, plat::gdi::Hdc dc);
void tbmenu_on_app_message(CTBMenu* t, uint32_t code, intptr_t lparam);

}  // namespace ui
