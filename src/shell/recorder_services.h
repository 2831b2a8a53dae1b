// What the shell reads of the recorder and the stored-file player: whether a recording
// runs (the close sequence finishes it first) and whether a stored file with pictures or
// sound is open (the resume check keeps the backlight on for it). The recording module
// installs its own; the defaults say "idle".
#pragma once

#include <cstdint>
#include <functional>

inline constexpr uint32_t kRecordIdle = 0;
inline constexpr uint32_t kRecordActive = 2;

struct RecorderServices {
    std::function<uint32_t()> record_state;          // kRecordIdle / kRecordActive
    std::function<uint32_t()> playback_active;       // nonzero while a stored file plays
    std::function<uint8_t()> playback_track_flags;   // bit 0 audio, bit 1 video
};

RecorderServices recorder_default_services();
