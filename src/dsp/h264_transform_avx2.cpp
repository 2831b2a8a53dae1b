// Sample loops: let GCC vectorise them fully (clang vectorises at -O2 already).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <immintrin.h>

#include <cstring>

#include "dsp/h264_kernels.h"

#if defined(__x86_64__)

// Everything below is compiled for AVX2; the table hands these kernels out only on a
// processor that has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC target("avx2")
#endif

namespace dsp::h264 {

namespace {

using V = __m128i;
using W = __m256i;

// transpose4 and butterfly on the two 128-bit halves at once (one block in each).
inline void transpose4x2(W& a, W& b, W& c, W& d)
{
    W t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
    W t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
    a = _mm256_unpacklo_epi64(t0, t1);
    b = _mm256_unpackhi_epi64(t0, t1);
    c = _mm256_unpacklo_epi64(t2, t3);
    d = _mm256_unpackhi_epi64(t2, t3);
}

inline void butterfly2(W& x0, W& x1, W& x2, W& x3)
{
    W e0 = _mm256_add_epi32(x0, x2), e1 = _mm256_sub_epi32(x0, x2);
    W e2 = _mm256_sub_epi32(_mm256_srai_epi32(x1, 1), x3), e3 = _mm256_add_epi32(x1, _mm256_srai_epi32(x3, 1));
    x0 = _mm256_add_epi32(e0, e3);
    x1 = _mm256_add_epi32(e1, e2);
    x2 = _mm256_sub_epi32(e1, e2);
    x3 = _mm256_sub_epi32(e0, e3);
}

inline W load_rows2(const int32_t* a, const int32_t* b)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const V*>(a))),
                                   _mm_loadu_si128(reinterpret_cast<const V*>(b)), 1);
}

// Adds rows k and k + 1 of both blocks (16-bit residuals: in each half, row k then row
// k + 1 of that half's block) to eight samples of two lines of dst, with clipping.
inline void add_rows2(uint8_t* dst, ptrdiff_t stride, W r)
{
    // quadwords: block 0 row k, block 1 row k, block 0 row k+1, block 1 row k+1
    r = _mm256_permute4x64_epi64(r, 0xD8);
    V px = _mm_loadl_epi64(reinterpret_cast<const V*>(dst));
    px = _mm_unpacklo_epi64(px, _mm_loadl_epi64(reinterpret_cast<const V*>(dst + stride)));
    const W s = _mm256_adds_epi16(_mm256_cvtepu8_epi16(px), r);
    const V out = _mm_packus_epi16(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    _mm_storel_epi64(reinterpret_cast<V*>(dst), out);
    _mm_storel_epi64(reinterpret_cast<V*>(dst + stride), _mm_srli_si128(out, 8));
}

}  // namespace

namespace {

// Two blocks side by side (d0 at dst, d1 at dst + 4).
[[gnu::always_inline]] inline void add_pair(uint8_t* dst, ptrdiff_t stride, const int32_t* d0, const int32_t* d1)
{
    W r0 = load_rows2(d0, d1), r1 = load_rows2(d0 + 4, d1 + 4);
    W r2 = load_rows2(d0 + 8, d1 + 8), r3 = load_rows2(d0 + 12, d1 + 12);
    transpose4x2(r0, r1, r2, r3);
    butterfly2(r0, r1, r2, r3);
    transpose4x2(r0, r1, r2, r3);
    butterfly2(r0, r1, r2, r3);
    const W round = _mm256_set1_epi32(32);
    r0 = _mm256_srai_epi32(_mm256_add_epi32(r0, round), 6);
    r1 = _mm256_srai_epi32(_mm256_add_epi32(r1, round), 6);
    r2 = _mm256_srai_epi32(_mm256_add_epi32(r2, round), 6);
    r3 = _mm256_srai_epi32(_mm256_add_epi32(r3, round), 6);
    add_rows2(dst, stride, _mm256_packs_epi32(r0, r1));
    add_rows2(dst + 2 * stride, stride, _mm256_packs_epi32(r2, r3));
}

}  // namespace

void idct4x4_add_pair_avx2(uint8_t* dst, ptrdiff_t stride, int32_t* d0, int32_t* d1) { add_pair(dst, stride, d0, d1); }

void idct4x4_add_quad_avx2(uint8_t* dst, ptrdiff_t stride, int32_t* d)
{
    add_pair(dst, stride, d, d + 16);
    add_pair(dst + 4 * stride, stride, d + 32, d + 48);
}

}  // namespace dsp::h264

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
