// What the overlay window, its toolbar and the status strip ask of the reception engine,
// the channel lists, the popups and the widgets of other parts of the toolkit. The
// program's entry fills the table (overlay_services()); an empty function does nothing
// and answers 0. The phone's own services (volume, brightness, keys, backlight, registry)
// are called directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "platform/win/win.h"
#include "ui/toolkit/panel.h"

namespace ui {

struct OverlayServices {
    // ---- engine state ----
    // Media state: 1 started, 2 playing, 3 paused.
    std::function<uint32_t()> media_state;
    // Recorder state: 0 idle, 2 recording (nonzero: busy).
    std::function<uint32_t()> recorder_state;
    // Mode flags of the tuned service (bit 0 audio, bit 1 video, bit 2 data) and the
    // mode word of the tuning asked for and not done yet.
    std::function<uint32_t()> tune_mode_flags;
    std::function<uint32_t()> pending_tune_mode;
    // The current service's number, the second service word of the tuning state, and a
    // service's name (code page 949 bytes).
    std::function<uint32_t()> current_service;
    std::function<uint32_t()> second_service;
    std::function<std::string(uint32_t service)> service_name;
    // The current service can be recorded (a base service type).
    std::function<int()> current_recordable;
    // The current service's type has the high nibble 0xA0 or 0xB0 (premium list).
    std::function<int()> current_premium;
    // Receiver status word (0 no signal, 1 - 6 strength).
    std::function<uint32_t()> signal_status;
    // The battery reports the low state.
    std::function<int()> battery_low;
    // Header byte 41 of the service store: 1 when a finished guide re-reception closes
    // the overlay.
    std::function<int()> store_closes_after_update;
    // The display-mode word (1 or 2) kept in the settings file.
    std::function<uint32_t()> display_mode;
    std::function<void(uint32_t)> set_display_mode;
    // A stored file is open for playback.
    std::function<int()> stored_playback;
    // Media state 2 or 3 with a stored file open: its track flags (bit 0 audio, 1 video).
    std::function<uint32_t()> playback_track_flags;
    // The picture-enhancement setting (backlight state, settings word 62).
    std::function<int()> backlight_setting;

    // ---- engine calls ----
    std::function<int(int up)> chlist_step;             // 1 next, 0 previous
    std::function<int(int forward)> chlist_next_mode;
    std::function<int(uint32_t number)> chlist_select_by_number;  // 0: next favourite
    std::function<int()> chlist_tune_default;
    std::function<uint32_t()> video_get_mode;
    // Mode 3 (window) takes the rectangle; the other modes ignore it.
    std::function<void(uint32_t mode, const plat::gdi::Rect* rect)> video_set_mode;
    std::function<void(uint32_t kind)> media_stop_timer;
    // The viewing screen's slide timer (timer 2 of the main window).
    std::function<void()> view_kill_osd_timer;
    // Makes a window of the program full screen (task bar hidden) when it comes to front
    // (empty: ui_make_fullscreen).
    std::function<void(plat::win::Hwnd)> make_fullscreen;
    // Runs a popup modally; -1 when it was not shown.
    std::function<int(uint32_t type, intptr_t param)> popup_show;

    // ---- the gesture tracker (empty: the toolkit's own, utils.h) ----
    std::function<void(int32_t x, int32_t y)> flick_begin;
    std::function<int32_t(int32_t x, int32_t y, int32_t flag)> flick_track;  // direction 0 - 4
    std::function<bool()> flick_is_drag;
    std::function<int32_t()> flick_take_result;  // 1 - 4, then cleared
};

// The program's table (main thread only; tests reset it with overlay_services() = {}).
OverlayServices& overlay_services();

// Calls f with the arguments when it is set, else answers a zero result.
template <class F, class... A>
auto call_or_zero(const F& f, A&&... a) -> decltype(f(std::forward<A>(a)...))
{
    using R = decltype(f(std::forward<A>(a)...));
    if (!f) {
        if constexpr (std::is_void_v<R>)
            return;
        else
            return R{};
    }
    return f(std::forward<A>(a)...);
}

}  // namespace ui
