// The shell's providers as doubles, for the shell's tests and its instance helper.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace shelltest {

// The shell's providers as doubles that succeed and record nothing themselves (the shell
// traces each call); the toolkit's message box and orientation are the real ones. They
// lend themselves as the tuning, the media, the popups and the channel lists as well.
// Each answer a test may change is a field.
class Doubles : public ShellReception,
                public ShellStateFiles,
                public ShellToolkit,
                public ShellRecorder,
                public ui::NoTuning,
                public ui::NoMediaView,
                public ui::Popups,
                public ui::NoChannelLists {
public:
    int device_opens = 1;
    uint32_t guide_changed = 1;
    int guide_loads = 1;
    int guide_saves = 1;
    int tunes = 1;
    uint32_t recording = kRecordIdle;
    // Playing a video service, no stored file open.
    uint32_t media_now = 2;
    uint32_t tune_flags = 2;
    uint32_t track_flags = 0;
    std::vector<std::pair<int, int>> alarms;  // (mode flags, service)
    std::vector<uint32_t> popups;

    int device_open() override { return device_opens; }
    int device_close() override { return 1; }
    void demux_lock_create() override {}
    void media_lock_create() override {}
    void pes_lock_create() override {}
    void demux_lock_close() override {}
    void media_lock_close() override {}
    void pes_lock_close() override {}
    void media_stop_all() override {}
    int display_open(plat::win::Hwnd) override { return 1; }
    void display_close() override {}
    void display_enable(int) override {}
    void audio_power_init() override {}
    void audio_power_set(uint32_t, const std::array<uint32_t, 5>&) override {}
    void audio_power_restore() override {}
    void avrcp_start() override {}
    void avrcp_stop() override {}
    void store_clear_received() override {}
    int chan_type_is_x0(int) override { return 1; }
    int chan_type_is_x1(int) override { return 0; }
    void set_alarm_service(uint8_t flags, int id) override { alarms.push_back({flags, id}); }

    int epg_setting_load() override { return 1; }
    void epg_setting_save() override {}
    // With `guide_files` set, the guide file is read and written for real (the phone
    // root's storage folder), and guide_loads and guide_saves are not used.
    ShellFiles* guide_files = nullptr;
    int epg_file_load() override { return guide_files ? guide_files->epg_file_load() : guide_loads; }
    int epg_file_save() override { return guide_files ? guide_files->epg_file_save() : guide_saves; }
    uint32_t epg_changed() override { return guide_changed; }
    void epg_changed_clear() override {}
    uint32_t user_setting(int) override { return 0; }

    plat::win::Hwnd popup_window() override { return 0; }

    uint32_t record_state() override { return recording; }

    uint32_t tune_mode_flags() override { return tune_flags; }
    uint32_t media_state() override { return media_now; }
    uint32_t playback_track_flags() override { return track_flags; }
    int popup_show(uint32_t type, intptr_t) override
    {
        popups.push_back(type);
        return 0;
    }
    int chlist_tune_default() override { return tunes; }

    // The doubles as the providers of `config`.
    void plug_into(ShellConfig& config)
    {
        config.reception = this;
        config.files = this;
        config.ui = this;
        config.recorder = this;
        config.tuning = this;
        config.media = this;
        config.popups = this;
        config.channel_lists = this;
    }
};

}  // namespace shelltest
