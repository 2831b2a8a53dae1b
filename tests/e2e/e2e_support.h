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

}  // namespace e2e
