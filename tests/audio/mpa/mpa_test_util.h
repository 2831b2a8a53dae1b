// Helpers of the MPEG audio decoder tests: decoding a byte buffer through the public
// interface, a memory byte source, and sample comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/audio/mpa/mpa.h"

namespace mpatest {

// mpa_probe over a memory stream on `bytes`, entered at start_pos; *end_pos gets the
// position the probe leaves.
int probe_bytes(const std::vector<uint8_t>& bytes, MpaStreamInfo* info, uint32_t limit, int32_t start_pos = 0,
                int32_t* end_pos = nullptr);

struct Decoded {
    int probe = -1;
    MpaStreamInfo info{};
    std::vector<int16_t> pcm;
    int last_result = -1;
    bool refused = false;  // a call returned MPA_NO_MEMORY
};

// Probes (limit 0), creates with params and decodes everything, feeding `chunk` bytes
// per call (re-feeding what a call leaves unused) into an output buffer of `out_size`.
Decoded decode_all(const std::vector<uint8_t>& bytes, const MpaOutputParams* params = nullptr, uint32_t chunk = 4096,
                   uint32_t out_size = 4608);

struct Diff {
    double rms = 0;
    int max = 0;
    size_t n = 0;
};
Diff compare16(const std::vector<int16_t>& a, const std::vector<int16_t>& b);
// Reference as float (full scale 1.0); samples where the reference clips are left out.
Diff compare_float(const std::vector<int16_t>& ours, const std::vector<float>& ref);

std::vector<int16_t> as_s16(const std::vector<uint8_t>& bytes);
std::vector<float> as_f32(const std::vector<uint8_t>& bytes);

}  // namespace mpatest
