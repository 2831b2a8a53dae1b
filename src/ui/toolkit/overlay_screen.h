// The screens the overlay window hosts full-size: the channel guide (overlay state 2),
// the storage box (state 3) and the settings screen (state 4). The overlay window owns
// one of each, builds them through the factory table below when its window is created,
// and drives them only through these interfaces; each screen's module derives its class
// from the matching interface.
//
// Contract every hosted screen keeps:
// - It is built once with the resource module and the overlay's own window (timers 10,
//   11 and 12 are set on that window; the overlay hands each WM_TIMER of those ids to
//   on_timer while the screen is shown).
// - It draws into the overlay's 480 x 800 back buffer, handed over with set_dc whenever
//   the overlay creates it, and set_dc(0) when the overlay frees it (nothing is shown
//   then). Painting with `copy` nonzero also copies the screen's rectangle from the back
//   buffer to the overlay window.
// - Input answers nonzero when the screen handled it; a key it leaves (0) goes on to the
//   volume overlay. Device contexts passed in are the overlay window's, got for the one
//   message and released after it.
// - The current view id (ui_shared().current_view) names the view on screen; the
//   overlay sets 10, 11, 13 or 55 on entry and the screen keeps it up to date.
// Everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "platform/win/win.h"
#include "ui/toolkit/channel_lists.h"
#include "ui/toolkit/media_view.h"
#include "ui/toolkit/popups.h"
#include "ui/toolkit/tuning.h"

namespace ui {

// Timers of the overlay window that hosted screens arm on it.
constexpr uintptr_t kTimerOverlayList = 10;      // 500 ms, storage box
constexpr uintptr_t kTimerOverlayAutoHide = 11;  // 3000 ms, storage box playback controls
constexpr uintptr_t kTimerOverlayTick = 12;      // 100 ms, guide and storage box marquee

class CHostedScreen {
public:
    CHostedScreen() = default;
    virtual ~CHostedScreen() = default;
    CHostedScreen(const CHostedScreen&) = delete;
    CHostedScreen& operator=(const CHostedScreen&) = delete;

    // The back buffer to draw into; 0 when the overlay has freed it.
    virtual void set_dc(plat::gdi::Hdc back_buffer) = 0;
    // The window rectangle while the screen is shown (portrait panel coordinates).
    virtual plat::gdi::Rect screen_rect() const { return plat::gdi::Rect{0, 0, 480, 800}; }
    // Draws the whole screen into dc; with copy nonzero also copies it to the window.
    virtual void paint(plat::gdi::Hdc dc, int32_t copy) = 0;

    virtual int32_t key_down(plat::gdi::Hdc, uint32_t /*vk*/) { return 0; }
    // OEM_RC_KEYDOWN / KEYLONG / KEYUP (the registered ids of AppState) and the remote key
    // number (ui::RemoteKey).
    virtual int32_t remote_key(plat::gdi::Hdc, uint32_t /*message*/, uint32_t /*key*/) { return 0; }
    virtual int32_t pen_down(plat::gdi::Hdc, int32_t /*x*/, int32_t /*y*/) { return 0; }
    virtual int32_t pen_move(plat::gdi::Hdc, int32_t /*x*/, int32_t /*y*/) { return 0; }
    // Nonzero when a control was released (the overlay then reads get_state or
    // get_released to act on it).
    virtual int32_t pen_up(plat::gdi::Hdc, int32_t /*x*/, int32_t /*y*/) { return 0; }
    // A flick of the stroke that touched no control: 1 - 4 as the gesture tracker gives
    // them. Nonzero when the screen used it.
    virtual int32_t on_flick(plat::gdi::Hdc, int32_t /*direction*/) { return 0; }
    // Releases whatever is held down (the pen left or the window lost the input).
    virtual void cancel_mode(plat::gdi::Hdc) {}
    virtual void on_timer(plat::gdi::Hdc, uintptr_t /*timer_id*/) {}

    // The screen's state word after a release (its meaning is the screen's).
    virtual int32_t get_state() const { return 0; }
    // The control held down now (0 none), read by the overlay's 300 ms repeat.
    virtual int32_t get_pressed() const { return 0; }
};

// Overlay state 2. After a release the overlay reads get_state: 4, 5 or 19 restore the
// full-screen video and hide the overlay; 10 opens the favourites settings page.
class CHostedGuide : public CHostedScreen {
public:
    // Rebuilds the rows of the current view and starts timer 12; answers the schedule
    // status.
    virtual int32_t reload(int32_t reset) = 0;
    // A programme-guide update for that service number arrived while the guide is up.
    virtual void select_number(uint32_t /*service*/) {}
    // The channel list to show, chosen by the overlay from the tuned service before each
    // full paint: 34 video, 35 audio, 36 premium.
    virtual void set_list_mode(int32_t /*mode*/) {}
};

// Overlay state 3. After a release the overlay reads get_state: 3 tunes the default
// channel and hides; 25 toggles the display mode. While view 101 is up, pen drags change
// the volume and restart timer 11.
class CHostedStorageBox : public CHostedScreen {
public:
    virtual void reload() = 0;
    // Shows the current entry's preview over what the back buffer copy put on the window.
    virtual void load_selected(plat::gdi::Hdc) {}
    // One repeat step of a held seek button (21 or 22).
    virtual void on_repeat(plat::gdi::Hdc) {}
};

// Overlay state 4 (sub-state = the page opened directly, 0 = the settings menu).
class CHostedSettings : public CHostedScreen {
public:
    // Builds the rows and controls of the current view (menu or open page).
    virtual void build_page() = 0;
    // The page open now (valid while the current view id is 55).
    virtual int32_t current_page() const = 0;
    // Sets the page to open at the next build_page (0 = the menu).
    virtual void set_page(int32_t /*page*/) {}
    // The control last released (read after pen_up).
    virtual int32_t get_released() const { return 0; }
    // One repeat step of a held equaliser band button (controls 24 - 33).
    virtual void draw_equalizer() {}
    virtual void set_repeat(int32_t /*on*/) {}
    // The area draw_equalizer changed, to copy to the window.
    virtual plat::gdi::Rect band_rect() const { return {}; }
    // DMBEVT_SI_PROGRESS while the re-reception page is open; 1 when it finished.
    virtual int32_t on_epg_update(plat::gdi::Hdc, uint32_t /*code*/, intptr_t /*lparam*/) { return 0; }
    virtual void on_earjack_removed() {}
};

// How the overlay window gets its hosted screens: the program fills this table (the
// screens module knows the concrete classes); an empty entry, or one answering null,
// leaves that screen out and the overlay state that would show it does nothing.
class CStatusStrip;
class CVolumePanel;

// What the overlay lends the screens it hosts: its owner's status strip and its own
// volume bar (either may be absent), and the providers it is lent itself (the channel
// lists, the tuning, the media and the popups; the toolkit's stand-ins until given).
// All outlive the hosted screens.
struct OverlayPieces {
    CStatusStrip* strip = nullptr;
    CVolumePanel* volume = nullptr;
    ChannelLists* lists = &no_channel_lists();
    Tuning* tuning = &no_tuning();
    MediaView* media = &no_media_view();
    Popups* popups = &no_popups();
};

struct HostedScreenFactory {
    using Module = plat::res::Module;
    using Hwnd = plat::win::Hwnd;
    std::function<std::unique_ptr<CHostedGuide>(Module, Hwnd overlay_window, const OverlayPieces&)> guide;
    std::function<std::unique_ptr<CHostedStorageBox>(Module, Hwnd overlay_window, const OverlayPieces&)> storage_box;
    std::function<std::unique_ptr<CHostedSettings>(Module, Hwnd overlay_window, const OverlayPieces&)> settings;
};

}  // namespace ui
