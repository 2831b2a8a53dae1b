// Sample loops: let GCC vectorise them fully (clang vectorises at -O2 already).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "dsp/h264_transform.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__)
#define QV_IDCT_AVX2 1
#include <immintrin.h>
#endif
#endif

namespace dsp::h264 {

void idct4x4_add_c(uint8_t* dst, ptrdiff_t stride, int32_t* d)
{
    for (int r = 0; r < 4; ++r) {
        int32_t* row = d + 4 * r;
        int32_t e0 = row[0] + row[2];
        int32_t e1 = row[0] - row[2];
        int32_t e2 = (row[1] >> 1) - row[3];
        int32_t e3 = row[1] + (row[3] >> 1);
        row[0] = e0 + e3;
        row[1] = e1 + e2;
        row[2] = e1 - e2;
        row[3] = e0 - e3;
    }
    for (int c = 0; c < 4; ++c) {
        int32_t f0 = d[c], f1 = d[4 + c], f2 = d[8 + c], f3 = d[12 + c];
        int32_t g0 = f0 + f2;
        int32_t g1 = f0 - f2;
        int32_t g2 = (f1 >> 1) - f3;
        int32_t g3 = f1 + (f3 >> 1);
        int32_t h[4] = {g0 + g3, g1 + g2, g1 - g2, g0 - g3};
        for (int r = 0; r < 4; ++r) {
            int v = dst[r * stride + c] + ((h[r] + 32) >> 6);
            dst[r * stride + c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
}

#if defined(__SSE2__)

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

void idct4x4_add(uint8_t* dst, ptrdiff_t stride, int32_t* d)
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

void idct4x4_dc_add_quad(uint8_t* dst, ptrdiff_t stride, const int32_t* dc)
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

#if defined(QV_IDCT_AVX2)

namespace {

#define QV_AVX2 __attribute__((target("avx2")))

using W = __m256i;

// transpose4 and butterfly on the two 128-bit halves at once (one block in each).
QV_AVX2 inline void transpose4x2(W& a, W& b, W& c, W& d)
{
    W t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
    W t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
    a = _mm256_unpacklo_epi64(t0, t1);
    b = _mm256_unpackhi_epi64(t0, t1);
    c = _mm256_unpacklo_epi64(t2, t3);
    d = _mm256_unpackhi_epi64(t2, t3);
}

QV_AVX2 inline void butterfly2(W& x0, W& x1, W& x2, W& x3)
{
    W e0 = _mm256_add_epi32(x0, x2), e1 = _mm256_sub_epi32(x0, x2);
    W e2 = _mm256_sub_epi32(_mm256_srai_epi32(x1, 1), x3), e3 = _mm256_add_epi32(x1, _mm256_srai_epi32(x3, 1));
    x0 = _mm256_add_epi32(e0, e3);
    x1 = _mm256_add_epi32(e1, e2);
    x2 = _mm256_sub_epi32(e1, e2);
    x3 = _mm256_sub_epi32(e0, e3);
}

QV_AVX2 inline W load_rows2(const int32_t* a, const int32_t* b)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const V*>(a))),
                                   _mm_loadu_si128(reinterpret_cast<const V*>(b)), 1);
}

// Adds rows k and k + 1 of both blocks (16-bit residuals: in each half, row k then row
// k + 1 of that half's block) to eight samples of two lines of dst, with clipping.
QV_AVX2 inline void add_rows2(uint8_t* dst, ptrdiff_t stride, W r)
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

QV_AVX2 void idct4x4_add_pair_avx2(uint8_t* dst, ptrdiff_t stride, const int32_t* d0, const int32_t* d1)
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

bool have_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

}  // namespace

#endif

void idct4x4_add_pair(uint8_t* dst, ptrdiff_t stride, int32_t* d0, int32_t* d1)
{
#if defined(QV_IDCT_AVX2)
    if (have_avx2()) {
        idct4x4_add_pair_avx2(dst, stride, d0, d1);
        return;
    }
#endif
    idct4x4_add(dst, stride, d0);
    idct4x4_add(dst + 4, stride, d1);
}

void idct4x4_dc_add(uint8_t* dst, ptrdiff_t stride, int32_t d0)
{
    // (d0 + 32) >> 6 in 32 bits, then saturated to 16: beyond that every sample clips.
    int add = (d0 + 32) >> 6;
    add = add < -32768 ? -32768 : (add > 32767 ? 32767 : add);
    const V a = _mm_set1_epi16(static_cast<int16_t>(add));
    add_rows(dst, stride, a);
    add_rows(dst + 2 * stride, stride, a);
}

#else

void idct4x4_add(uint8_t* dst, ptrdiff_t stride, int32_t* d) { idct4x4_add_c(dst, stride, d); }

void idct4x4_add_pair(uint8_t* dst, ptrdiff_t stride, int32_t* d0, int32_t* d1)
{
    idct4x4_add_c(dst, stride, d0);
    idct4x4_add_c(dst + 4, stride, d1);
}

void idct4x4_dc_add_quad(uint8_t* dst, ptrdiff_t stride, const int32_t* dc)
{
    for (int b = 0; b < 4; ++b)
        idct4x4_dc_add(dst + (b >> 1) * 4 * stride + (b & 1) * 4, stride, dc[b]);
}

void idct4x4_dc_add(uint8_t* dst, ptrdiff_t stride, int32_t d0)
{
    int add = (d0 + 32) >> 6;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            int v = dst[r * stride + c] + add;
            dst[r * stride + c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
}

#endif

void luma_dc_dequant(const int32_t* c, int qp, int32_t* out)
{
    int32_t t[16];
    // Bounded levels keep every sum below 2^21 * 16.
    int32_t in[16];
    for (int i = 0; i < 16; ++i)
        in[i] = c[i] < -(1 << 17) ? -(1 << 17) : (c[i] > (1 << 17) ? (1 << 17) : c[i]);
    for (int r = 0; r < 4; ++r) {
        const int32_t* x = in + 4 * r;
        int32_t a = x[0] + x[1], b = x[0] - x[1], cc = x[2] + x[3], dd = x[2] - x[3];
        t[4 * r + 0] = a + cc;
        t[4 * r + 1] = a - cc;
        t[4 * r + 2] = b - dd;
        t[4 * r + 3] = b + dd;
    }
    int scale = kLevelScale[qp % 6][0];
    for (int col = 0; col < 4; ++col) {
        int32_t a = t[col] + t[4 + col], b = t[col] - t[4 + col];
        int32_t cc = t[8 + col] + t[12 + col], dd = t[8 + col] - t[12 + col];
        int32_t f[4] = {a + cc, a - cc, b - dd, b + dd};
        for (int r = 0; r < 4; ++r)
            out[4 * r + col] = clamp_coeff(((int64_t(f[r]) * scale << (qp / 6)) + 2) >> 2);
    }
}

void chroma_dc_dequant(const int32_t* c, int qp, int32_t* out)
{
    int64_t a = c[0] + int64_t(c[1]), b = c[0] - int64_t(c[1]);
    int64_t cc = c[2] + int64_t(c[3]), dd = c[2] - int64_t(c[3]);
    int64_t f[4] = {a + cc, b + dd, a - cc, b - dd};
    int scale = kLevelScale[qp % 6][0];
    for (int i = 0; i < 4; ++i)
        out[i] = clamp_coeff((f[i] * scale << (qp / 6)) >> 1);
}

}  // namespace dsp::h264
