// Sample loops: let GCC vectorise them fully (clang vectorises at -O2 already).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <emmintrin.h>

#include <cstring>

#include "dsp/h264_kernels.h"

#if defined(__SSE2__)

namespace dsp::h264 {

namespace {

using V = __m128i;

inline void transpose4(V& a, V& b, V& c, V& d)
{
    V t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    V t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// One 1-D pass over four vectors x0..x3 (the four inputs of the butterfly, lane by lane).
inline void butterfly(V& x0, V& x1, V& x2, V& x3)
{
    V e0 = _mm_add_epi32(x0, x2), e1 = _mm_sub_epi32(x0, x2);
    V e2 = _mm_sub_epi32(_mm_srai_epi32(x1, 1), x3), e3 = _mm_add_epi32(x1, _mm_srai_epi32(x3, 1));
    x0 = _mm_add_epi32(e0, e3);
    x1 = _mm_add_epi32(e1, e2);
    x2 = _mm_sub_epi32(e1, e2);
    x3 = _mm_sub_epi32(e0, e3);
}

inline V load4px(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void store4px(uint8_t* p, V v)
{
    int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
}

// Adds two rows of four 16-bit residuals (r01: row 0 low, row 1 high) to dst with
// clipping. Saturating adds keep any residual beyond 16 bits at the clip it reaches.
inline void add_rows(uint8_t* dst, ptrdiff_t stride, V r01)
{
    const V z = _mm_setzero_si128();
    V px = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load4px(dst), load4px(dst + stride)), z);
    V s = _mm_packus_epi16(_mm_adds_epi16(px, r01), z);
    store4px(dst, s);
    store4px(dst + stride, _mm_srli_si128(s, 4));
}

}  // namespace

void idct4x4_add_sse2(uint8_t* dst, ptrdiff_t stride, int32_t* d)
{
    // Rows of d, transposed so that each vector holds one column: the row pass works
    // lane by lane; a second transpose gives rows again for the column pass.
    V r0 = _mm_loadu_si128(reinterpret_cast<const V*>(d)), r1 = _mm_loadu_si128(reinterpret_cast<const V*>(d + 4));
    V r2 = _mm_loadu_si128(reinterpret_cast<const V*>(d + 8)), r3 = _mm_loadu_si128(reinterpret_cast<const V*>(d + 12));
    transpose4(r0, r1, r2, r3);
    butterfly(r0, r1, r2, r3);
    transpose4(r0, r1, r2, r3);
    butterfly(r0, r1, r2, r3);
    const V round = _mm_set1_epi32(32);
    r0 = _mm_srai_epi32(_mm_add_epi32(r0, round), 6);
    r1 = _mm_srai_epi32(_mm_add_epi32(r1, round), 6);
    r2 = _mm_srai_epi32(_mm_add_epi32(r2, round), 6);
    r3 = _mm_srai_epi32(_mm_add_epi32(r3, round), 6);
    add_rows(dst, stride, _mm_packs_epi32(r0, r1));
    add_rows(dst + 2 * stride, stride, _mm_packs_epi32(r2, r3));
}

void idct4x4_dc_add_quad_sse2(uint8_t* dst, ptrdiff_t stride, const int32_t* dc)
{
    // each block's (d + 32) >> 6 saturated to 16 bits, as idct4x4_dc_add takes it
    int16_t add[4];
    for (int i = 0; i < 4; ++i) {
        const int a = (dc[i] + 32) >> 6;
        add[i] = static_cast<int16_t>(a < -32768 ? -32768 : (a > 32767 ? 32767 : a));
    }
    const V z = _mm_setzero_si128();
    for (int half = 0; half < 2; ++half) {
        const int16_t l = add[2 * half], r = add[2 * half + 1];
        const V a = _mm_setr_epi16(l, l, l, l, r, r, r, r);
        uint8_t* p = dst + 4 * half * stride;
        for (int k = 0; k < 4; ++k) {
            const V px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const V*>(p + k * stride)), z);
            _mm_storel_epi64(reinterpret_cast<V*>(p + k * stride), _mm_packus_epi16(_mm_adds_epi16(px, a), z));
        }
    }
}

void idct4x4_dc_add_sse2(uint8_t* dst, ptrdiff_t stride, int32_t d0)
{
    // (d0 + 32) >> 6 in 32 bits, then saturated to 16: beyond that every sample clips.
    int add = (d0 + 32) >> 6;
    add = add < -32768 ? -32768 : (add > 32767 ? 32767 : add);
    const V a = _mm_set1_epi16(static_cast<int16_t>(add));
    add_rows(dst, stride, a);
    add_rows(dst + 2 * stride, stride, a);
}

void idct4x4_add_pair_sse2(uint8_t* dst, ptrdiff_t stride, int32_t* d0, int32_t* d1)
{
    idct4x4_add_sse2(dst, stride, d0);
    idct4x4_add_sse2(dst + 4, stride, d1);
}

void idct4x4_add_quad_sse2(uint8_t* dst, ptrdiff_t stride, int32_t* d)
{
    idct4x4_add_sse2(dst, stride, d);
    idct4x4_add_sse2(dst + 4, stride, d + 16);
    idct4x4_add_sse2(dst + 4 * stride, stride, d + 32);
    idct4x4_add_sse2(dst + 4 * stride + 4, stride, d + 48);
}

}  // namespace dsp::h264

#endif
