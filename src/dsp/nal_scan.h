// Skipping through NAL unit payload that needs no unescaping: the bytes before the
// first place where two zero bytes meet (only there can an emulation-prevention byte or
// a start code follow).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

inline size_t escape_free(const uint8_t* p, size_t n)
{
#if defined(__SSE2__)
    size_t k = 0;
    while (n - k >= 16) {
        const uint32_t z = uint32_t(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), _mm_setzero_si128())));
        if ((z & (z >> 1)) || (z & 0x8000))
            break;
        k += 16;
    }
    return k;
#else
    return escape_free_plain(p, n);
#endif
}

}  // namespace dsp
