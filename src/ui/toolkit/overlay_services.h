// What the overlay window, its toolbar and the status strip ask of the reception engine,
// the channel lists and the popups. The
// program connects one provider at start-up. The phone's own services (volume,
// brightness, keys, backlight, registry) are called directly. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/kernel/seam.h"
#include "ui/toolkit/channel_lists.h"
#include "platform/win/win.h"

namespace ui {

class OverlayServices {
public:
    virtual ~OverlayServices() = default;

    // ---- engine state ----
    // Media state: 1 started, 2 playing, 3 paused.
    virtual uint32_t media_state() = 0;
    // Recorder state: 0 idle, 2 recording (nonzero: busy).
    virtual uint32_t recorder_state() = 0;
    // Mode flags of the tuned service (bit 0 audio, bit 1 video, bit 2 data) and the
    // mode word of the tuning asked for and not done yet.
    virtual uint32_t tune_mode_flags() = 0;
    virtual uint32_t pending_tune_mode() = 0;
    // The current service's number, the second service word of the tuning state, and a
    // service's name (code page 949 bytes).
    virtual uint32_t current_service() = 0;
    virtual uint32_t second_service() = 0;
    virtual std::string service_name(uint32_t service) = 0;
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
    // Media state 2 or 3 with a stored file open: its track flags (bit 0 audio, 1 video).
    virtual uint32_t playback_track_flags() = 0;
    // The picture-enhancement setting (backlight state, settings word 62).
    virtual int backlight_setting() = 0;
    // ---- engine calls ----
    // The channel lists (they outlive the overlay).
    virtual ChannelLists& channel_lists() = 0;
    // A service by its number; 0: the next favourite.
    virtual int chlist_select_by_number(uint32_t number) = 0;
    virtual uint32_t video_get_mode() = 0;
    // Mode 3 (window) takes the rectangle; the other modes ignore it.
    virtual void video_set_mode(uint32_t mode, const plat::gdi::Rect* rect) = 0;
    virtual void media_stop_timer(uint32_t kind) = 0;
    // The viewing screen's slide timer (timer 2 of the main window).
    virtual void view_kill_osd_timer() = 0;
    // Runs a popup modally; -1 when it was not shown.
    virtual int popup_show(uint32_t type, intptr_t param) = 0;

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
    uint32_t media_state() override { return 0; }
    uint32_t recorder_state() override { return 0; }
    uint32_t tune_mode_flags() override { return 0; }
    uint32_t pending_tune_mode() override { return 0; }
    uint32_t current_service() override { return 0; }
    uint32_t second_service() override { return 0; }
    std::string service_name(uint32_t) override { return {}; }
    int current_recordable() override { return 0; }
    int current_premium() override { return 0; }
    uint32_t signal_status() override { return 0; }
    int battery_low() override { return 0; }
    int store_closes_after_update() override { return 0; }
    uint32_t display_mode() override { return 0; }
    void set_display_mode(uint32_t) override {}
    int stored_playback() override { return 0; }
    uint32_t playback_track_flags() override { return 0; }
    int backlight_setting() override { return 0; }
    ChannelLists& channel_lists() override { return no_channel_lists(); }
    int chlist_select_by_number(uint32_t) override { return 0; }
    uint32_t video_get_mode() override { return 0; }
    void video_set_mode(uint32_t, const plat::gdi::Rect*) override {}
    void media_stop_timer(uint32_t) override {}
    void view_kill_osd_timer() override {}
    int popup_show(uint32_t, intptr_t) override { return -1; }
};

// The program's provider ("overlay"); until it is connected, OverlayNoServices.
plat::Seam<OverlayServices>& overlay_seam();
inline OverlayServices& overlay_services() { return *overlay_seam(); }

}  // namespace ui
