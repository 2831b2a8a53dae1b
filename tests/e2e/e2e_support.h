// What the end-to-end tests share: the fixture broadcast and its references, running
// the program headless, and reading what it leaves behind (WAV, frame lists).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

// The folder make-fixture.sh fills: e2e.ts and ref/.
fs::path fixture_dir();
fs::path fixture_ts();
fs::path ref(const std::string& name);

struct ServiceRef {
    int number = 0;
    int width = 0, height = 0;
    int rate = 0, channels = 0;
    double audio_start = 0;  // seconds from the stream's start to its first sound frame
};
// The TV services of the fixture (ref/services), by programme number.
std::map<int, ServiceRef> services();

// The picture MD5s of ffmpeg's framemd5 output, in order, with their time stamps
// (in the stream's time base).
struct FrameMd5 {
    int64_t pts = 0;
    std::string md5;
};
std::vector<FrameMd5> read_framemd5(const fs::path& p);

// A 16-bit PCM WAV file: its samples (interleaved), rate and channels.
struct Wav {
    bool ok = false;
    int rate = 0, channels = 0;
    std::vector<int16_t> pcm;
};
Wav read_wav(const fs::path& p);

// One headless run of the program on the fixture broadcast.
struct Run {
    int status = -1;
    std::string output;  // its standard output (the progress lines)
    fs::path out;        // QV_OUT_DIR
};
// Runs build/bin/qv -k205_sdmb headless with the phone root `root`, the given script of
// steps (the program is closed after it) and its output folder `out`.
Run run_qv(const fs::path& root, const fs::path& out, const std::string& script);

// The progress line that follows "qv: <ms> ms  " and starts with `prefix`, with its time;
// empty text when there is none. `nth` picks a later one (0 the first).
struct Line {
    uint64_t ms = 0;
    std::string text;
};
Line find_line(const std::string& output, const std::string& prefix, int nth = 0);

// pictures.txt of a run: (ms, md5) per picture shown.
struct Shown {
    uint64_t ms = 0;
    std::string md5;
};
std::vector<Shown> read_shown(const fs::path& out);

}  // namespace e2e
