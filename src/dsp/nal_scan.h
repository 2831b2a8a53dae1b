// Skipping through NAL unit payload that needs no unescaping: the bytes before the
// first place where two zero bytes meet (only there can an emulation-prevention byte or
// a start code follow).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/h264_kernels.h"

namespace dsp {

// The longest whole number of 16-byte pieces at the start of p[0..n) with no two zero
// bytes next to each other and whose last byte is not zero. A scan that enters it with
// no zero byte just before can take those bytes as they are and continue after them
// in the same state.
inline size_t escape_free_plain(const uint8_t* p, size_t n)
{
    size_t k = 0;
    while (n - k >= 16) {
        bool clean = p[k + 15] != 0;
        for (size_t i = k; clean && i + 1 < k + 16; ++i)
            clean = p[i] != 0 || p[i + 1] != 0;
        if (!clean)
            break;
        k += 16;
    }
    return k;
}

// The same on the kernels of the processor's level (dsp::h264::kernels()).
inline size_t escape_free(const uint8_t* p, size_t n) { return h264::kernels().escape_free(p, n); }

}  // namespace dsp
