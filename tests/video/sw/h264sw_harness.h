// Feeds an Annex B stream to the software decoder the way its caller does (the rest of
// the input at every call, advancing by the bytes it used) or one access unit per call,
// and collects the MD5 of every output picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace h264swtest {

enum class Feed {
    Immediate,  // output option 1, the rest of the buffer per call
    Drained,    // output option 0, then empty-input calls until nothing comes
    PerUnit,    // output option 1, one access unit per call (cut by the test)
};

struct SwRun {
    std::vector<std::string> md5;
    std::vector<int32_t> results;              // per call
    std::vector<std::vector<uint8_t>> frames;  // when kept
    int calls = 0;
};

SwRun decode_sw(const std::vector<uint8_t>& stream, Feed feed, bool keep_frames = false);

// Access units of a stream: cut before parameter sets, delimiters and SEI that follow
// a slice, and before a slice starting at macroblock 0 that follows a slice.
std::vector<std::vector<uint8_t>> split_access_units(const std::vector<uint8_t>& stream);

}  // namespace h264swtest
