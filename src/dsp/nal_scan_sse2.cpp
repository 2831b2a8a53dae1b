// The SSE2 form of the payload scan: the zero bytes of sixteen at a time as a mask,
// where two neighbours or the last byte end the scan (nal_scan.h).
#include "dsp/h264_kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

namespace dsp::h264 {

size_t escape_free_sse2(const uint8_t* p, size_t n)
{
    size_t k = 0;
    while (n - k >= 16) {
        const uint32_t z = uint32_t(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), _mm_setzero_si128())));
        if ((z & (z >> 1)) || (z & 0x8000))
            break;
        k += 16;
    }
    return k;
}

}  // namespace dsp::h264

#endif
