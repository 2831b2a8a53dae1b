// The settings screen's providers and the popups it is lent, as a test scripts them: each
// answer from the function the test set in `on`, the stand-in's answer where it set none.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/screens/settings_screen.h"

namespace settings_test {

using namespace ui;

// It lends itself as the media.
class ScriptedEngine final : public ui::SettingsNoEngine, public ui::NoMediaView {
public:
    struct {
        std::function<si::UserSettings&()> user_settings;
        std::function<int()> setting_save;
        std::function<int()> chlist_rescan;
        std::function<void(uint32_t)> media_stop_timer;
        std::function<int()> epg_file_save;
        std::function<int()> epg_file_load;
        std::function<void()> guide_changed_clear;
        std::function<void()> chlist_rebuild;
        std::function<void()> chlist_build;
        std::function<int()> chlist_tune_default;
        std::function<std::vector<FavouriteRow>()> channel_rows;
        std::function<uint32_t()> recorder_state;
        std::function<uint32_t()> unread_count;
    } on;

    si::UserSettings& user_settings() override
    {
        return on.user_settings ? on.user_settings() : SettingsNoEngine::user_settings();
    }
    int epg_setting_save() override
    {
        return on.setting_save ? on.setting_save() : SettingsNoEngine::epg_setting_save();
    }
    int chlist_rescan() override { return on.chlist_rescan ? on.chlist_rescan() : SettingsNoEngine::chlist_rescan(); }
    void media_stop_timer(uint32_t kind) override
    {
        if (on.media_stop_timer)
            on.media_stop_timer(kind);
        else
            NoMediaView::media_stop_timer(kind);
    }
    int epg_file_save() override { return on.epg_file_save ? on.epg_file_save() : SettingsNoEngine::epg_file_save(); }
    int epg_file_load() override { return on.epg_file_load ? on.epg_file_load() : SettingsNoEngine::epg_file_load(); }
    void guide_changed_clear() override
    {
        if (on.guide_changed_clear)
            on.guide_changed_clear();
        else
            SettingsNoEngine::guide_changed_clear();
    }
    void chlist_rebuild() override
    {
        if (on.chlist_rebuild)
            on.chlist_rebuild();
        else
            SettingsNoEngine::chlist_rebuild();
    }
    void chlist_build() override
    {
        if (on.chlist_build)
            on.chlist_build();
        else
            SettingsNoEngine::chlist_build();
    }
    ui::ChannelLists& channel_lists() override { return m_lists; }
    ui::MediaView& media() override { return *this; }
    // The scan's progress as the engine reads it from the store the test sets.
    si::ScanProgress scan_progress() override { return si::scan_progress(); }
    std::vector<FavouriteRow> channel_rows() override
    {
        return on.channel_rows ? on.channel_rows() : SettingsNoEngine::channel_rows();
    }
    uint32_t record_state() override
    {
        return on.recorder_state ? on.recorder_state() : SettingsNoEngine::record_state();
    }
    uint32_t unread_count() override { return on.unread_count ? on.unread_count() : SettingsNoEngine::unread_count(); }

private:
    // The channel lists it lends, answering from `on` too (its own chlist_rebuild, the
    // rebuild after a scan, is not the lists' one).
    struct Lists final : ui::NoChannelLists {
        explicit Lists(ScriptedEngine& e) : engine(e) {}
        int chlist_tune_default() override
        {
            return engine.on.chlist_tune_default ? engine.on.chlist_tune_default()
                                                 : NoChannelLists::chlist_tune_default();
        }
        ScriptedEngine& engine;
    } m_lists{*this};
};

class ScriptedPhone final : public ui::SettingsNoPhone {
public:
    struct {
        std::function<void(uint32_t, const std::array<int32_t, 5>&)> audio_power_set;
        std::function<int(int)> set_backlight_state;
        std::function<int(uint32_t)> reg_set_new_mail;
        std::function<void(int)> volume_step;
        std::function<void(const uint8_t*, uint32_t, uint8_t*)> decode_jpeg;
    } on;

    void audio_power_set(uint32_t mode, const std::array<int32_t, 5>& bands) override
    {
        if (on.audio_power_set)
            on.audio_power_set(mode, bands);
        else
            SettingsNoPhone::audio_power_set(mode, bands);
    }
    int sys_set_backlight_state(int state) override
    {
        return on.set_backlight_state ? on.set_backlight_state(state) : SettingsNoPhone::sys_set_backlight_state(state);
    }
    int reg_set_new_mail(uint32_t value) override
    {
        return on.reg_set_new_mail ? on.reg_set_new_mail(value) : SettingsNoPhone::reg_set_new_mail(value);
    }
    void volume_step(int step) override
    {
        if (on.volume_step)
            on.volume_step(step);
        else
            SettingsNoPhone::volume_step(step);
    }
    void decode_jpeg(const uint8_t* data, uint32_t size, uint8_t* rgb565) override
    {
        if (on.decode_jpeg)
            on.decode_jpeg(data, size, rgb565);
        else
            SettingsNoPhone::decode_jpeg(data, size, rgb565);
    }
};

// The popups the test lends the screen.
class ScriptedPopups final : public ui::NoPopups {
public:
    struct {
        std::function<int(uint32_t, uint32_t)> popup_show;
    } on;

    int popup_show(uint32_t type, intptr_t param) override
    {
        return on.popup_show ? on.popup_show(type, uint32_t(param)) : NoPopups::popup_show(type, param);
    }
};

}  // namespace settings_test
