// The headless stand-in for the loudspeaker: each time the wave device opens, a WAV file
// in the report folder (sound-1.wav, sound-2.wav ...) takes what is played, at the pace a
// sound card would take it. Beside each, sound-K.txt tells when its first sample played
// (report milliseconds) and the gaps where nothing was queued in time.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/audio/waveout.h"

namespace live {

// A sink that writes `wav` and keeps real time: write() returns at once while its bytes
// start within twice their length of now, and otherwise once the bytes before them have
// been played, so the device never runs more than three buffers ahead and its thread
// wakes once for every three.
std::unique_ptr<plat::AudioSink> make_realtime_wav_sink(const std::filesystem::path& wav,
                                                        const std::filesystem::path& log);
// A sink that keeps real time and counts, writing nothing (for measurements).
std::unique_ptr<plat::AudioSink> make_realtime_null_sink();
// The loudspeaker (SDL's default output device), counted for the report; with no device
// it says so in one line and keeps the sound's pace in silence.
std::unique_ptr<plat::AudioSink> make_speaker_sink();

}  // namespace live
