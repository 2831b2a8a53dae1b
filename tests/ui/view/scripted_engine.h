// The viewing screen's engine providers as a test scripts them: each answer from the
// function the test set in `on`, the stand-in's answer where it set none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/screens/view_engine.h"
#include "ui/toolkit/media_view.h"

namespace viewtest {

// It lends itself as the channel lists and the tuning.
class ScriptedTuner final : public ViewNoTuner, public ui::NoChannelLists, public ui::NoTuning {
public:
    struct {
        std::function<int(int)> chlist_step;
        std::function<int(int)> chlist_next_mode;
        std::function<int()> chlist_rescan;
        std::function<void(bool)> scan_adopt;
        std::function<int()> chlist_tune_default;
        std::function<int(uint32_t, int)> chlist_select_service;
        std::function<int()> chlist_next_favourite;
        std::function<int()> chlist_rebuild;
        std::function<int()> chlist_restore_previous;
        std::function<void()> si_filters_stop;
        std::function<uint32_t()> current_kind;
        std::function<void(uint32_t)> set_current_kind;
        std::function<uint32_t()> mode_flags;
        std::function<void(uint32_t)> set_mode_flags;
        std::function<uint32_t()> current_service;
        std::function<void(uint32_t)> set_current_service;
        std::function<void()> keep_previous;
        std::function<void()> start_test_reception;
        std::function<void(uint32_t)> set_no_device_id;
        std::function<int(uint32_t)> service_restricted;
        std::function<int(uint32_t)> service_not_recordable;
        std::function<int(uint32_t)> service_is_music;
        std::function<std::string(uint32_t)> service_name;
    } on;

    ui::ChannelLists& channel_lists() override { return *this; }
    ui::Tuning& tuning() override { return *this; }
    int chlist_step(int up) override { return on.chlist_step ? on.chlist_step(up) : NoChannelLists::chlist_step(up); }
    int chlist_next_mode(int forward) override
    {
        return on.chlist_next_mode ? on.chlist_next_mode(forward) : NoChannelLists::chlist_next_mode(forward);
    }
    int chlist_rescan() override { return on.chlist_rescan ? on.chlist_rescan() : ViewNoTuner::chlist_rescan(); }
    void scan_adopt(bool build_lists) override
    {
        if (on.scan_adopt)
            on.scan_adopt(build_lists);
        else
            ViewNoTuner::scan_adopt(build_lists);
    }
    int chlist_tune_default() override
    {
        return on.chlist_tune_default ? on.chlist_tune_default() : NoChannelLists::chlist_tune_default();
    }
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
    void set_pending_kind(uint32_t kind) override
    {
        if (on.set_current_kind)
            on.set_current_kind(kind);
        else
            NoTuning::set_pending_kind(kind);
    }
    uint32_t tune_mode_flags() override { return on.mode_flags ? on.mode_flags() : NoTuning::tune_mode_flags(); }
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
    void set_current_service(uint32_t service) override
    {
        if (on.set_current_service)
            on.set_current_service(service);
        else
            ViewNoTuner::set_current_service(service);
    }
    void keep_previous() override
    {
        if (on.keep_previous)
            on.keep_previous();
        else
            ViewNoTuner::keep_previous();
    }
    void start_test_reception() override
    {
        if (on.start_test_reception)
            on.start_test_reception();
        else
            ViewNoTuner::start_test_reception();
    }
    void set_no_device_id(uint32_t value) override
    {
        if (on.set_no_device_id)
            on.set_no_device_id(value);
        else
            ViewNoTuner::set_no_device_id(value);
    }
    int chan_store_get_flag(uint32_t service) override
    {
        return on.service_restricted ? on.service_restricted(service) : ViewNoTuner::chan_store_get_flag(service);
    }
    int service_not_recordable(uint32_t service) override
    {
        return on.service_not_recordable ? on.service_not_recordable(service)
                                         : ViewNoTuner::service_not_recordable(service);
    }
    int chan_type_is_x2(uint32_t service) override
    {
        return on.service_is_music ? on.service_is_music(service) : ViewNoTuner::chan_type_is_x2(service);
    }
    std::string service_name(uint32_t service) override
    {
        return on.service_name ? on.service_name(service) : NoTuning::service_name(service);
    }
};

// The media as the screen is lent them.
class ScriptedPlayer final : public ui::NoMediaView {
public:
    struct {
        std::function<uint32_t()> media_state;
        std::function<void(uint32_t)> media_set_state;
        std::function<void(uint32_t)> media_stop_timer;
        std::function<void()> media_start_audio_only;
        std::function<void(uint32_t)> video_set_mode;
    } on;

    uint32_t media_state() override { return on.media_state ? on.media_state() : NoMediaView::media_state(); }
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
    void video_set_mode(uint32_t mode, const plat::gdi::Rect* rect) override
    {
        if (on.video_set_mode)
            on.video_set_mode(mode);
        else
            NoMediaView::video_set_mode(mode, rect);
    }
};

}  // namespace viewtest
