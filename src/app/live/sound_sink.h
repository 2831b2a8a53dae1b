// The headless stand-in for the loudspeaker: each time the wave device opens, a WAV file
// in the report folder (sound-1.wav, sound-2.wav ...) takes what is played, at the pace a
// sound card would take it. Beside each, sound-K.txt tells when its first sample played
// (report milliseconds) and the gaps where nothing was queued in time.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/audio/waveout.h"

namespace live {

// A sink that writes `wav` and keeps real time: write() returns once the bytes before
// it would have been played, so the device never runs more than one buffer ahead.
std::unique_ptr<plat::AudioSink> make_realtime_wav_sink(const std::filesystem::path& wav,
                                                               const std::filesystem::path& log);
// A sink that keeps real time and counts, writing nothing (for measurements).
std::unique_ptr<plat::AudioSink> make_realtime_null_sink();
// Wraps another sink (the SDL2 one): counts what it plays for the report.
std::unique_ptr<plat::AudioSink> make_counting_sink(std::unique_ptr<plat::AudioSink> inner);

}  // namespace live
