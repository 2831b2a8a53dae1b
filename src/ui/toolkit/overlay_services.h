// What the overlay window, its toolbar and the status strip ask of the reception engine,
// the channel lists, the tuning, the media and the popups (the last four lent). The
// program connects one provider at start-up. The phone's own services (volume,
// brightness, keys, backlight, registry) are called directly. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/kernel/seam.h"
#include "platform/win/win.h"
#include "ui/toolkit/channel_lists.h"
#include "ui/toolkit/media_view.h"
#include "ui/toolkit/popups.h"
#include "ui/toolkit/tuning.h"

namespace ui {

class OverlayServices {
public:
    virtual ~OverlayServices() = default;

    // ---- lent: they outlive the overlay ----
    virtual ChannelLists& channel_lists() = 0;
    virtual Tuning& tuning() = 0;
    virtual MediaView& media() = 0;
    virtual Popups& popups() = 0;

    // ---- engine state ----
    // Recorder state: 0 idle, 2 recording (nonzero: busy).
    virtual uint32_t record_state() = 0;
    // The second service word of the tuning state.
    virtual uint32_t second_service() = 0;
    // The current service can be recorded (a base service type).
    virtual int current_recordable() = 0;
    // The current service's type has the high nibble 0xA0 or 0xB0 (premium list).
    virtual int current_premium() = 0;
    // Receiver status word (0 no signal, 1 - 6 strength).
    virtual uint32_t signal_status() = 0;
    // The battery reports the low state.
    virtual int battery_low() = 0;
    // Header byte 41 of the service store: 1 when a finished guide re-reception closes
    // the overlay.
    virtual int store_closes_after_update() = 0;
    // The display-mode word (1 or 2) kept in the settings file.
    virtual uint32_t display_mode() = 0;
    virtual void set_display_mode(uint32_t mode) = 0;
    // A stored file is open for playback.
    virtual int stored_playback() = 0;
    // The picture-enhancement setting (backlight state, settings word 62).
    virtual int backlight_setting() = 0;
    // ---- engine calls ----
    // A service by its number; 0: the next favourite.
    virtual int chlist_select_by_number(uint32_t number) = 0;
    // The viewing screen's slide timer (timer 2 of the main window).
    virtual void view_kill_osd_timer() = 0;

    // ---- the toolkit's own, which a provider leaves alone and a test may script ----
    // Makes a window of the program full screen (task bar hidden) when it comes to front.
    virtual void make_fullscreen(plat::win::Hwnd window);
    // The gesture tracker: direction 0 - 4; the result 1 - 4, then cleared.
    virtual void flick_begin(int32_t x, int32_t y);
    virtual int32_t flick_track(int32_t x, int32_t y, int32_t flag);
    virtual bool flick_is_drag();
    virtual int32_t flick_take_result();
};

// The overlay as it is before a provider is connected: nothing plays, records or is
// tuned, every call does nothing, a popup is not shown. Tests derive from it and answer what they
// exercise.
class OverlayNoServices : public OverlayServices {
public:
    ChannelLists& channel_lists() override { return no_channel_lists(); }
    Tuning& tuning() override { return no_tuning(); }
    MediaView& media() override { return no_media_view(); }
    Popups& popups() override { return no_popups(); }
    uint32_t record_state() override { return 0; }
    uint32_t second_service() override { return 0; }
    int current_recordable() override { return 0; }
    int current_premium() override { return 0; }
    uint32_t signal_status() override { return 0; }
    int battery_low() override { return 0; }
    int store_closes_after_update() override { return 0; }
    uint32_t display_mode() override { return 0; }
    void set_display_mode(uint32_t) override {}
    int stored_playback() override { return 0; }
    int backlight_setting() override { return 0; }
    int chlist_select_by_number(uint32_t) override { return 0; }
    void view_kill_osd_timer() override {}
};

// The program's provider ("overlay"); until it is connected, OverlayNoServices.
plat::Seam<OverlayServices>& overlay_seam();
inline OverlayServices& overlay_services() { return *overlay_seam(); }

}  // namespace ui
