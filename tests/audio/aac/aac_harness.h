// Test helpers for the AAC decoder: decode a whole file through the decoder's
// interface, and compare 16-bit output with a float reference (lag, RMS and
// maximum error in LSB, SNR, band energies).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/audio/aac/aacdec.h"
#include "testsupport.h"

namespace aactest {

// A test program's scratch folder, and the peer commands (sox, ffmpeg) that fill it.
struct Scratch {
    qvtest::fs::path dir;
    explicit Scratch(const std::string& name) : dir(qvtest::scratch_dir(name)) {}
    std::string p(const std::string& name) const { return (dir / name).string(); }
    // Runs the command; a failure fails the test, naming the command and its output.
    void sh(const std::string& cmd) const;
};

// One ffmpeg command over several files: each job's input options and input, and its
// output options and output, which takes the audio of that input. A start of ffmpeg
// costs more than its work on a file of a second or two, so a test hands it every file
// it needs at once.
struct FfmpegJob {
    std::string in_options, input, out_options, output;
};
std::string ffmpeg_command(const std::vector<FfmpegJob>& jobs);

// An LC core at 24 kHz made from a sox signal (`synth` arguments), once per name.
std::vector<uint8_t> lc_core(const Scratch& s, const std::string& name, int channels, const std::string& synth);
// The LC cores of several signals made at once (sox for each, one ffmpeg run for those
// not made yet), for a test program that knows every core it uses.
struct CoreSignal {
    std::string name;
    int channels;
    std::string synth;
};
void make_lc_cores(const Scratch& s, const std::vector<CoreSignal>& signals);

struct Decoded {
    int probe_result = -1;
    aac::AacStreamInfo info{};
    int channels = 0;          // channels of the PCM written
    std::vector<int16_t> pcm;  // interleaved
    int errors = 0;            // calls that returned 2-6
};

// Probes (scan limit 0, the given detection) and decodes the bytes the way the
// audio thread does: one call per chunk into an 8192-byte buffer.
// `oc` (optional) is the output configuration given to the decoder.
Decoded decode_bytes(const std::vector<uint8_t>& data, int detection = 1, size_t chunk = 0,
                     const aac::AacOutputConfig* oc = nullptr);
Decoded decode_file(const std::string& path, int detection = 1);

std::vector<float> read_f32(const std::string& path);

struct Comparison {
    int lag = 0;     // samples per channel that the reference lags ours
    double rms = 0;  // LSB
    double max = 0;  // LSB
    double snr_db = 0;
    size_t compared = 0;   // samples compared
    long ours_frames = 0;  // sample frames (samples per channel) of ours
    long ref_frames = 0;   // and of the reference, after the skipped frames
};
// Reference values scaled by 32768; `lag_range` samples per channel are searched;
// clipped reference samples are left out.
Comparison compare(const std::vector<int16_t>& ours, const std::vector<float>& ref, int channels, int lag_range = 2048,
                   int skip_ref_frames = 0);

// Energies (dB) of `bands` equal bands of 1024-point blocks, per channel summed.
std::vector<double> band_energies(const std::vector<double>& x, int channels, int bands);

}  // namespace aactest
