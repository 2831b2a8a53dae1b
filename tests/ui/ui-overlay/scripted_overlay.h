// The overlay's provider as a test scripts it: each answer from the function the test
// set in `on`, the stand-in's answer where it set none. Connected for as long as it lives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/toolkit/overlay_services.h"

namespace ovtest {

// It lends itself as the channel lists, the tuning, the media and the popups.
class ScriptedOverlay final : public ui::OverlayNoServices,
                              public ui::NoChannelLists,
                              public ui::NoTuning,
                              public ui::NoMediaView,
                              public ui::NoPopups {
public:
    // The seam receives the address of this object, so a fixture that holds it as a plain member
    // is connected before SetUp() builds the panel under test.
    ScriptedOverlay() { ui::overlay_seam().connect(this); }
    // Null goes to the seam, not an earlier provider. Lifetimes should therefore not overlap:
    // ending one of these does not put another back.
    ~ScriptedOverlay() override { ui::overlay_seam().connect(nullptr); }
    // The seam knows one address. A copy would not be connected itself, yet its destructor would
    // still disconnect the original.
    ScriptedOverlay(const ScriptedOverlay&) = delete;
    ScriptedOverlay& operator=(const ScriptedOverlay&) = delete;

    struct {
        std::function<uint32_t()> media_state;
        // Answers record_state(): the slot and the override carry different names.
        std::function<uint32_t()> recorder_state;
        std::function<uint32_t()> tune_mode_flags;
        // Answers pending_kind(), again under another name.
        std::function<uint32_t()> pending_tune_mode;
        std::function<uint32_t()> current_service;
        std::function<uint32_t()> second_service;
        std::function<std::string(uint32_t)> service_name;
        std::function<int()> current_recordable;
        std::function<int()> current_premium;
        std::function<uint32_t()> signal_status;
        std::function<int()> battery_low;
        std::function<int()> store_closes_after_update;
        std::function<uint32_t()> display_mode;
        std::function<void(uint32_t)> set_display_mode;
        std::function<int()> stored_playback;
        std::function<uint32_t()> playback_track_flags;
        std::function<int()> backlight_setting;
        std::function<int(int)> chlist_step;
        std::function<int(int)> chlist_next_mode;
        std::function<int(uint32_t)> chlist_select_by_number;
        std::function<int()> chlist_tune_default;
        std::function<uint32_t()> video_get_mode;
        // The rectangle arrives as the caller's pointer. A function that wants to look at it after
        // the call should copy the Rect instead of keeping the pointer.
        std::function<void(uint32_t, const plat::gdi::Rect*)> video_set_mode;
        std::function<void(uint32_t)> media_stop_timer;
        std::function<void()> view_kill_osd_timer;
        std::function<void(plat::win::Hwnd)> make_fullscreen;
        std::function<int(uint32_t, intptr_t)> popup_show;
        std::function<void(int32_t, int32_t)> flick_begin;
        std::function<int32_t(int32_t, int32_t, int32_t)> flick_track;
        std::function<bool()> flick_is_drag;
        std::function<int32_t()> flick_take_result;
    } on;

    // The pattern of the overrides that return a value: ask the slot if it is set, otherwise the
    // base. The base has to be named, because a qualified call skips virtual dispatch; a plain
    // media_state() here would call this override again without end.
    uint32_t media_state() override { return on.media_state ? on.media_state() : NoMediaView::media_state(); }
    uint32_t record_state() override
    {
        return on.recorder_state ? on.recorder_state() : OverlayNoServices::record_state();
    }
    uint32_t tune_mode_flags() override
    {
        return on.tune_mode_flags ? on.tune_mode_flags() : NoTuning::tune_mode_flags();
    }
    uint32_t pending_kind() override
    {
        return on.pending_tune_mode ? on.pending_tune_mode() : NoTuning::pending_kind();
    }
    uint32_t current_service() override
    {
        return on.current_service ? on.current_service() : NoTuning::current_service();
    }
    uint32_t second_service() override
    {
        return on.second_service ? on.second_service() : OverlayNoServices::second_service();
    }
    // The service number is handed on, so one function can name several services. The strip tests
    // answer "NEWS" for 7 and "RADIO" for any other number.
    std::string service_name(uint32_t service) override
    {
        return on.service_name ? on.service_name(service) : NoTuning::service_name(service);
    }
    int current_recordable() override
    {
        return on.current_recordable ? on.current_recordable() : OverlayNoServices::current_recordable();
    }
    int current_premium() override
    {
        return on.current_premium ? on.current_premium() : OverlayNoServices::current_premium();
    }
    uint32_t signal_status() override
    {
        return on.signal_status ? on.signal_status() : OverlayNoServices::signal_status();
    }
    int battery_low() override { return on.battery_low ? on.battery_low() : OverlayNoServices::battery_low(); }
    int store_closes_after_update() override
    {
        return on.store_closes_after_update ? on.store_closes_after_update()
                                            : OverlayNoServices::store_closes_after_update();
    }
    uint32_t display_mode() override { return on.display_mode ? on.display_mode() : OverlayNoServices::display_mode(); }
    void set_display_mode(uint32_t mode) override
    {
        if (on.set_display_mode)
            on.set_display_mode(mode);
        else
            OverlayNoServices::set_display_mode(mode);
    }
    int stored_playback() override
    {
        return on.stored_playback ? on.stored_playback() : OverlayNoServices::stored_playback();
    }
    uint32_t playback_track_flags() override
    {
        return on.playback_track_flags ? on.playback_track_flags() : NoMediaView::playback_track_flags();
    }
    int backlight_setting() override
    {
        return on.backlight_setting ? on.backlight_setting() : OverlayNoServices::backlight_setting();
    }
    // These four accessors convert this object to the matching base. A caller that asks for
    // channel_lists() and then steps the list comes back through the virtual call to the override
    // below, so a single `on` scripts the services and their parts alike. The references end with
    // this object.
    ui::ChannelLists& channel_lists() override { return *this; }
    ui::Tuning& tuning() override { return *this; }
    ui::MediaView& media() override { return *this; }
    ui::Popups& popups() override { return *this; }
    int chlist_step(int up) override { return on.chlist_step ? on.chlist_step(up) : NoChannelLists::chlist_step(up); }
    int chlist_next_mode(int forward) override
    {
        return on.chlist_next_mode ? on.chlist_next_mode(forward) : NoChannelLists::chlist_next_mode(forward);
    }
    // The fallback here is OverlayNoServices, while the neighbouring chlist_ calls use
    // NoChannelLists: the prefix of a name does not tell which base answers.
    int chlist_select_by_number(uint32_t number) override
    {
        return on.chlist_select_by_number ? on.chlist_select_by_number(number)
                                          : OverlayNoServices::chlist_select_by_number(number);
    }
    int chlist_tune_default() override
    {
        return on.chlist_tune_default ? on.chlist_tune_default() : NoChannelLists::chlist_tune_default();
    }
    uint32_t video_get_mode() override
    {
        return on.video_get_mode ? on.video_get_mode() : NoMediaView::video_get_mode();
    }
    void video_set_mode(uint32_t mode, const plat::gdi::Rect* rect) override
    {
        if (on.video_set_mode)
            on.video_set_mode(mode, rect);
        else
            NoMediaView::video_set_mode(mode, rect);
    }
    void media_stop_timer(uint32_t kind) override
    {
        if (on.media_stop_timer)
            on.media_stop_timer(kind);
        else
            NoMediaView::media_stop_timer(kind);
    }
    void view_kill_osd_timer() override
    {
        if (on.view_kill_osd_timer)
            on.view_kill_osd_timer();
        else
            OverlayNoServices::view_kill_osd_timer();
    }
    void make_fullscreen(plat::win::Hwnd window) override
    {
        if (on.make_fullscreen)
            on.make_fullscreen(window);
        else
            OverlayNoServices::make_fullscreen(window);
    }
    // The function's result goes back to the caller unchanged, so a test that only records popups
    // must still return something; the strip tests return 1.
    int popup_show(uint32_t type, intptr_t param) override
    {
        return on.popup_show ? on.popup_show(type, param) : NoPopups::popup_show(type, param);
    }
    void flick_begin(int32_t x, int32_t y) override
    {
        if (on.flick_begin)
            on.flick_begin(x, y);
        else
            OverlayNoServices::flick_begin(x, y);
    }
    int32_t flick_track(int32_t x, int32_t y, int32_t flag) override
    {
        return on.flick_track ? on.flick_track(x, y, flag) : OverlayNoServices::flick_track(x, y, flag);
    }
    bool flick_is_drag() override { return on.flick_is_drag ? on.flick_is_drag() : OverlayNoServices::flick_is_drag(); }
    int32_t flick_take_result() override
    {
        return on.flick_take_result ? on.flick_take_result() : OverlayNoServices::flick_take_result();
    }
};

}  // namespace ovtest
