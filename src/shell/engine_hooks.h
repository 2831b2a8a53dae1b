// The reception engine's calls that the start-up, the start of the TV view and the
// shut-down make. Each is a replaceable function so that the program's entry can plug in
// the modules that own them (the display layer, the settings and guide files, the channel
// lists). None may stay empty: the shell refuses to start, naming each empty one
// (shell_unconnected_seams). The defaults call what the engine already has (the device,
// the locks, the media control, the event threads and the audio power profile) and leave
// the rest to the program's wiring.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/win/win.h"

struct EngineHooks {
    // Device (the receiver): 1 when open.
    std::function<int()> device_open;
    std::function<int()> device_close;
    // Locks of the demultiplexer, the media control and the PES framing.
    std::function<void()> demux_lock_create, media_lock_create, pes_lock_create;
    std::function<void()> demux_lock_close, media_lock_close, pes_lock_close;
    std::function<void()> media_stop_all;
    // Media state (2 playing, 3 paused) and the tuned service's mode flags (bit 1 video).
    std::function<uint32_t()> media_state;
    std::function<uint32_t()> tune_mode_flags;

    // Display layer: open at window creation (nonzero on success), close at shut-down.
    std::function<int(plat::win::Hwnd)> display_open;
    std::function<void()> display_close;
    std::function<void(int on)> display_enable;
    std::function<void(uint32_t mode, uint32_t arg)> video_set_mode;

    // Audio power profile and the remote-control (AVRCP) thread.
    std::function<void()> audio_power_init;
    std::function<void(uint32_t sound_mode, const std::array<uint32_t, 5>& equaliser)> audio_power_set;
    std::function<void()> audio_power_restore;
    std::function<void()> avrcp_start;
    std::function<void()> avrcp_stop;

    // Settings file ("EPGSetting.dat"): load gives 1 when it read the file.
    std::function<int()> epg_setting_load;
    std::function<void()> epg_setting_save;
    // Programme-guide file ("EPG.dat"): 1 on success.
    std::function<int()> epg_file_load;
    std::function<int()> epg_file_save;
    // The guide-changed flag of the section handlers.
    std::function<uint32_t()> epg_changed;
    std::function<void()> epg_changed_clear;
    // The user settings words the shell reads: 50 sound mode, 62 backlight state,
    // 67..71 equaliser, and the saved display mode (word index kSettingDisplayMode).
    std::function<uint32_t(int word)> user_setting;

    // Start of the TV view.
    std::function<void()> store_clear_received;  // clears byte 40 of the store header
    std::function<int(int service_id)> chan_type_is_x0;  // video service
    std::function<int(int service_id)> chan_type_is_x1;  // audio service
    // Sets the tuning mode flags and the current service id before the first tuning.
    std::function<void(uint8_t mode_flags, int service_id)> set_alarm_service;
    std::function<int()> chlist_tune_default;  // 0: nothing could be tuned
};

inline constexpr int kSettingSoundMode = 50;
inline constexpr int kSettingBacklight = 62;
inline constexpr int kSettingEqualiser = 67;  // five words, 67..71
inline constexpr int kSettingDisplayMode = -1;

// Device, locks, media control, event threads and audio power profile from the reception
// engine; the settings, guide, display and channel-list calls are left to the wiring.
EngineHooks engine_default_hooks();
