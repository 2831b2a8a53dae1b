// The AVX2 form of the coefficient words: all sixteen places at once.
#include "media/video/accel/h264hw_internal.h"
#include "media/video/accel/h264hw_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

// Everything below is compiled for AVX2; the table hands it out only on a processor
// that has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

namespace h264hw {

// The words of all sixteen places at once: word i from level i and run i, the flags on
// word 0. Output word j is word n - 1 - j, taken from the lower or the upper eight by a
// lane permutation; words from n on are scratch.
int coeff_words_avx2(uint32_t* out, const dsp::h264::CavlcBlock& b, bool last_of_residual)
{
    const int n = b.total_coeff;
    const __m128i runs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.run));
    __m256i lo = _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.level)), 16);
    __m256i hi = _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.level + 8)), 16);
    lo = _mm256_or_si256(lo, _mm256_slli_epi32(_mm256_cvtepu8_epi32(runs), 2));
    hi = _mm256_or_si256(hi, _mm256_slli_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(runs, 8)), 2));
    lo = _mm256_or_si256(lo, _mm256_setr_epi32(last_of_residual ? 3 : 2, 0, 0, 0, 0, 0, 0, 0));
    const __m256i seven = _mm256_set1_epi32(7);
    // (the permutation reads the low three bits: from and from - 8 name the same lane)
    __m256i from = _mm256_sub_epi32(_mm256_set1_epi32(n - 1), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, from), _mm256_permutevar8x32_epi32(hi, from),
                                           _mm256_cmpgt_epi32(from, seven)));
    from = _mm256_sub_epi32(from, _mm256_set1_epi32(8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8),
                        _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, from), _mm256_permutevar8x32_epi32(hi, from),
                                           _mm256_cmpgt_epi32(from, seven)));
    return n;
}

}  // namespace h264hw

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
