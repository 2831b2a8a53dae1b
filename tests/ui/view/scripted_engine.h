// What the viewing screen is lent (the channel lists, the tuning state, the media) as a
// test scripts it: each answer from the function the test set in `on`, the toolkit
// stand-in's answer where it set none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/toolkit/channel_lists.h"
#include "ui/toolkit/media_view.h"
#include "ui/toolkit/tuning.h"

namespace viewtest {

// The channel lists and the tuning state in one.
class ScriptedTuner final : public ui::NoChannelLists, public ui::NoTuning {
public:
    // Each member starts empty, and an empty std::function tests false, so a test assigns only the
    // answers it cares about. The members are looked up at every call, so a test may swap or clear
    // one midway; whatever a lambda captures by reference must outlive the last call.
    struct {
        std::function<int(int)> chlist_step;
        std::function<int(int)> chlist_next_mode;
        std::function<int()> chlist_tune_default;
        std::function<int(uint32_t, int)> chlist_select_service;
        std::function<int()> chlist_next_favourite;
        std::function<int()> chlist_rebuild;
        std::function<int()> chlist_restore_previous;
        std::function<void()> si_filters_stop;
        // Backs pending_kind(), and the setter below backs set_pending_kind(): the names here
        // differ from those of the overrides.
        std::function<uint32_t()> current_kind;
        std::function<void(uint32_t)> set_current_kind;
        std::function<uint32_t()> mode_flags;
        std::function<void(uint32_t)> set_mode_flags;
        std::function<uint32_t()> current_service;
        std::function<std::string(uint32_t)> service_name;
    } on;

    // The base is called by its qualified name, which bypasses virtual dispatch; a plain
    // chlist_step(up) here would call this override again without end.
    int chlist_step(int up) override { return on.chlist_step ? on.chlist_step(up) : NoChannelLists::chlist_step(up); }
    int chlist_next_mode(int forward) override
    {
        return on.chlist_next_mode ? on.chlist_next_mode(forward) : NoChannelLists::chlist_next_mode(forward);
    }
    int chlist_tune_default() override
    {
        return on.chlist_tune_default ? on.chlist_tune_default() : NoChannelLists::chlist_tune_default();
    }
    // Both arguments reach the scripted function unchanged, so a test can check force as well as
    // the service.
    int chlist_select_service(uint32_t service, int force) override
    {
        return on.chlist_select_service ? on.chlist_select_service(service, force)
                                        : NoChannelLists::chlist_select_service(service, force);
    }
    int chlist_next_favourite() override
    {
        return on.chlist_next_favourite ? on.chlist_next_favourite() : NoChannelLists::chlist_next_favourite();
    }
    int chlist_rebuild() override { return on.chlist_rebuild ? on.chlist_rebuild() : NoChannelLists::chlist_rebuild(); }
    int chlist_restore_previous() override
    {
        return on.chlist_restore_previous ? on.chlist_restore_previous() : NoChannelLists::chlist_restore_previous();
    }
    void si_filters_stop() override
    {
        if (on.si_filters_stop)
            on.si_filters_stop();
        else
            NoTuning::si_filters_stop();
    }
    uint32_t pending_kind() override { return on.current_kind ? on.current_kind() : NoTuning::pending_kind(); }
    // Reading and writing are scripted apart. With only the setter scripted, pending_kind() still
    // answers from NoTuning, which never hears of the new kind; a test that needs the value to
    // read back scripts both over one variable.
    void set_pending_kind(uint32_t kind) override
    {
        if (on.set_current_kind)
            on.set_current_kind(kind);
        else
            NoTuning::set_pending_kind(kind);
    }
    uint32_t tune_mode_flags() override { return on.mode_flags ? on.mode_flags() : NoTuning::tune_mode_flags(); }
    // If only mode_flags is scripted, say to return 8, then set_tune_mode_flags(2) goes to
    // NoTuning and the next read still gives 8.
    void set_tune_mode_flags(uint32_t mode) override
    {
        if (on.set_mode_flags)
            on.set_mode_flags(mode);
        else
            NoTuning::set_tune_mode_flags(mode);
    }
    uint32_t current_service() override
    {
        return on.current_service ? on.current_service() : NoTuning::current_service();
    }
    std::string service_name(uint32_t service) override
    {
        return on.service_name ? on.service_name(service) : NoTuning::service_name(service);
    }
};

// The media as the screen is lent them.
class ScriptedPlayer final : public ui::NoMediaView {
public:
    // Same scheme as the tuner's: an empty member leaves that call to NoMediaView.
    struct {
        std::function<uint32_t()> media_state;
        std::function<void(uint32_t)> media_set_state;
        std::function<void(uint32_t)> media_stop_timer;
        std::function<void()> media_start_audio_only;
        // Takes the mode alone, so a test cannot see the rectangle through it.
        std::function<void(uint32_t)> video_set_mode;
    } on;

    uint32_t media_state() override { return on.media_state ? on.media_state() : NoMediaView::media_state(); }
    // A scripted setter must itself update whatever media_state answers from, since nothing here
    // stores the state.
    void media_set_state(uint32_t state) override
    {
        if (on.media_set_state)
            on.media_set_state(state);
        else
            NoMediaView::media_set_state(state);
    }
    void media_stop_timer(uint32_t kind) override
    {
        if (on.media_stop_timer)
            on.media_stop_timer(kind);
        else
            NoMediaView::media_stop_timer(kind);
    }
    void media_start_audio_only() override
    {
        if (on.media_start_audio_only)
            on.media_start_audio_only();
        else
            NoMediaView::media_start_audio_only();
    }
    // rect is passed on only when no function is set; a scripted one gets the mode and the
    // rectangle is dropped.
    void video_set_mode(uint32_t mode, const plat::gdi::Rect* rect) override
    {
        if (on.video_set_mode)
            on.video_set_mode(mode);
        else
            NoMediaView::video_set_mode(mode, rect);
    }
};

}  // namespace viewtest
