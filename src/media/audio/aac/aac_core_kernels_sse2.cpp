// The SSE2 form of the AAC core's output interleaving: eight pairs at a time.
#include "media/audio/aac/aac_core_kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

namespace aac {

void interleave_sse2(const int16_t* left, const int16_t* right, int n, uint8_t* out)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi16(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), _mm_unpackhi_epi16(a, b));
    }
    interleave_plain(left + i, right + i, n - i, out + 4 * i);
}

}  // namespace aac

#endif
