// The AVX2 forms of the SBR kernels: the QMF banks' window sums, four 64-bit
// sums a step with the plain loops' products and sums, so the same bits.
#include "media/audio/aac/aac_sbr_kernels.h"

#ifdef QV_SBR_VECTORS
#include <immintrin.h>

namespace aac {

namespace {

__attribute__((target("avx2"))) inline __m256i widen32(const int32_t* p)
{
    return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) void analysis_window_avx2(const int16_t* x, const int32_t* w, int64_t* u)
{
    for (int n = 0; n < 64; n += 4) {
        __m256i acc = _mm256_setzero_si256();
        for (int j = 0; j < 5; ++j) {
            // x(-n - 3 - 64 j) .. x(-n - 64 j), turned round to run with n
            const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x - 64 * j - n - 3));
            const __m256i xs = _mm256_permute4x64_epi64(_mm256_cvtepi16_epi64(four), 0x1B);
            acc = _mm256_add_epi64(acc, _mm256_mul_epi32(xs, widen32(w + 64 * j + n)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + n), acc);
    }
}

__attribute__((target("avx2"))) void synthesis_window_avx2(const int32_t* v, const int32_t* w, int bands, int64_t* s)
{
    const int n2 = 2 * bands;
    for (int j = 0; j < bands; j += 4) {
        __m256i acc = _mm256_setzero_si256();
        for (int i = 0; i < 5; ++i) {
            const int32_t* va = v + 2 * n2 * i + j;
            const int32_t* wa = w + 2 * bands * i + j;
            const __m256i pa = _mm256_mul_epi32(widen32(va), widen32(wa));
            const __m256i pb = _mm256_mul_epi32(widen32(va + 3 * bands), widen32(wa + bands));
            acc = _mm256_add_epi64(acc, _mm256_add_epi64(pa, pb));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + j), acc);
    }
}

}  // namespace

void sbr_kernels_avx2(SbrKernels* k)
{
    k->analysis_window = analysis_window_avx2;
    k->synthesis_window = synthesis_window_avx2;
}

}  // namespace aac
#else
namespace aac {
void sbr_kernels_avx2(SbrKernels*) {}
}  // namespace aac
#endif
