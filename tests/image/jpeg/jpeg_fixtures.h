// Shared helpers of the JPEG tests: synthetic pictures, PNM files for the
// peer tools, and decoding through the decoder component.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/runtime/compmgr.h"
#include "media/runtime/stream.h"
#include "testsupport.h"

namespace jpegtest {

// Owners of a component manager and a stream for one test.
struct Mgr {
    CompManager* m = nullptr;
    Mgr() { compmgr_create(0, &m); }
    ~Mgr() { compmgr_destroy(m); }
    operator CompManager*() const { return m; }
};
struct Stream {
    MediaStream* s;
    explicit Stream(MediaStream* x) : s(x) {}
    ~Stream() { stream_close(s); }
    operator MediaStream*() const { return s; }
};
// An empty growing memory stream, positioned for writing.
inline MediaStream* growing_stream()
{
    MediaStream* s = stream_open_memory(nullptr, 0);
    stream_set_memory_size(s, 0);
    return s;
}
// Everything a stream holds.
std::vector<uint8_t> stream_bytes(MediaStream* s);

struct Pnm {
    int w = 0, h = 0, channels = 0;
    std::vector<uint8_t> pix;
};

// A deterministic picture with gradients, edges and fine detail; rgb or grey.
Pnm pattern(int w, int h, int channels, int seed = 0);
void write_pnm(const qvtest::fs::path& p, const Pnm& img);
Pnm read_pnm(const qvtest::fs::path& p);
Pnm read_pnm_bytes(const std::string& bytes);

struct Decoded {
    int result = -1;   // init result, then decode result
    int w = 0, h = 0;  // output size
    uint32_t format = 0;
    int hf = 1, vf = 1;
    std::vector<uint8_t> plane[3];  // cropped to the output size (chroma rounded up)
};

struct DecodeOptions {
    int scale = 1;
    bool accurate = false;
    bool region = false;
    int32_t rect[4] = {};
};

Decoded decode_bytes(const std::vector<uint8_t>& jpeg, const DecodeOptions& opt = {});

// Peak signal-to-noise ratio in dB (99 for identical data) and largest difference.
double psnr(const uint8_t* a, const uint8_t* b, size_t n, int* max_diff = nullptr);

// Runs a shell command in dir; fails the current test when it exits nonzero.
std::string sh(const qvtest::fs::path& dir, const std::string& cmd);

}  // namespace jpegtest
