// Sample loops: let GCC vectorise them fully (clang vectorises at -O2 already).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <immintrin.h>

#include "dsp/h264_kernels.h"

#if defined(__x86_64__)

// Everything below is compiled for AVX2; the table hands these kernels out only on a
// processor that has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC target("avx2")
#endif

#include "dsp/h264_mc_x86.h"

namespace dsp::h264 {

namespace {

// The two planes' rows side by side, each sample paired with its right neighbour:
// (s[x], s[x + 1]) for x < W, the first plane in the low half.
template <int W>
inline __m256i pairs2(const uint8_t* u, const uint8_t* v)
{
    const __m128i pu = _mm_unpacklo_epi8(load_bytes<W>(u), load_bytes<W>(u + 1));
    const __m128i pv = _mm_unpacklo_epi8(load_bytes<W>(v), load_bytes<W>(v + 1));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(pu), pv, 1);
}

// chroma_block on both planes at once: each sum of a pair and its weights in one
// multiply-add of bytes (weights up to 64, sums up to 64 * 255: no saturation).
template <int W>
void chroma_block2(uint8_t* du, uint8_t* dv, ptrdiff_t ds, const uint8_t* su, const uint8_t* sv, ptrdiff_t ss, int xf,
                   int yf, int h)
{
    const __m256i ab = _mm256_set1_epi16(static_cast<int16_t>((xf * (8 - yf)) << 8 | (8 - xf) * (8 - yf)));
    const __m256i cd = _mm256_set1_epi16(static_cast<int16_t>((xf * yf) << 8 | (8 - xf) * yf));
    const __m256i r = _mm256_set1_epi16(32);
    __m256i top = pairs2<W>(su, sv);
    for (int y = 0; y < h; ++y) {
        const __m256i next = pairs2<W>(su + (y + 1) * ss, sv + (y + 1) * ss);
        __m256i t = _mm256_add_epi16(_mm256_maddubs_epi16(top, ab), _mm256_maddubs_epi16(next, cd));
        t = _mm256_srli_epi16(_mm256_add_epi16(t, r), 6);
        t = _mm256_packus_epi16(t, t);
        store_row<W>(du + y * ds, _mm256_castsi256_si128(t));
        store_row<W>(dv + y * ds, _mm256_extracti128_si256(t, 1));
        top = next;
    }
}

// Luma on AVX2: sixteen samples in 16-bit lanes per register, a row of a 16-wide block
// or two rows of an 8-wide one (a "unit"; R rows). The half-sample planes a position
// needs are made unit by unit and averaged in registers.
using Y = __m256i;

inline Y widen(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }

// The samples of one unit as bytes: the row at p (W = 16), or the rows at p and p + ss.
template <int W>
inline __m128i unit_bytes(const uint8_t* p, ptrdiff_t ss)
{
    if constexpr (W == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + ss)));
}

template <int W>
inline void store_unit(uint8_t* d, ptrdiff_t ds, __m128i v)
{
    if constexpr (W == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + ds), _mm_srli_si128(v, 8));
    }
}

inline Y ytap6(Y a, Y b, Y c, Y d, Y e, Y f)
{
    const Y cd = _mm256_add_epi16(c, d), be = _mm256_add_epi16(b, e);
    const Y t = _mm256_add_epi16(_mm256_add_epi16(a, f), _mm256_mullo_epi16(cd, _mm256_set1_epi16(20)));
    return _mm256_sub_epi16(t, _mm256_mullo_epi16(be, _mm256_set1_epi16(5)));
}

// Unrounded horizontal sums of a unit.
template <int W>
inline Y hsum_unit(const uint8_t* s, ptrdiff_t ss)
{
    return ytap6(_mm256_cvtepu8_epi16(unit_bytes<W>(s - 2, ss)), _mm256_cvtepu8_epi16(unit_bytes<W>(s - 1, ss)),
                 _mm256_cvtepu8_epi16(unit_bytes<W>(s, ss)), _mm256_cvtepu8_epi16(unit_bytes<W>(s + 1, ss)),
                 _mm256_cvtepu8_epi16(unit_bytes<W>(s + 2, ss)), _mm256_cvtepu8_epi16(unit_bytes<W>(s + 3, ss)));
}

// 16-bit lanes to bytes, clipped to 0..255.
inline __m128i ypack(Y x) { return _mm_packus_epi16(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1)); }

inline __m128i yround5(Y x) { return ypack(_mm256_srai_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(16)), 5)); }

// The centre sample from six unrounded horizontal sums, in 16-bit lanes:
// with a = s0 + s5, b = s1 + s4, c = s2 + s3 the sum a - 5b + 20c, floored by 16,
// is (((a - b) >> 2) - b + c) >> 2) + c, and ((x >> 4) + 32) >> 6 is (x + 512) >> 10.
// Every step fits 16 bits except the addition of c, which saturates; it does so only
// where the result lies far outside 0..255 (the first term above 11730 needs c above
// 21037, below -28050 needs c below -4718), and the final clip gives the same sample.
inline __m128i ycentre(Y s0, Y s1, Y s2, Y s3, Y s4, Y s5)
{
    const Y a = _mm256_add_epi16(s0, s5), b = _mm256_add_epi16(s1, s4), c = _mm256_add_epi16(s2, s3);
    Y t = _mm256_srai_epi16(_mm256_sub_epi16(a, b), 2);
    t = _mm256_adds_epi16(_mm256_sub_epi16(t, b), c);
    t = _mm256_add_epi16(_mm256_srai_epi16(t, 2), c);
    return ypack(_mm256_srai_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(32)), 6));
}

inline Y load_sums(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const Y*>(p)); }

// One fractional position P of a W-wide block of h rows (h a multiple of the unit's rows).
template <int W, int P>
void luma_pos_avx2(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h)
{
    constexpr int R = W == 16 ? 1 : 2;
    constexpr bool need_j = P == 6 || P == 14 || P == 10 || P == 9 || P == 11;
    constexpr bool need_h = P == 4 || P == 12 || P == 8 || P == 5 || P == 7 || P == 13 || P == 15 || P == 9 || P == 11;
    // the column of the vertical half samples (h, or m one sample right)
    constexpr int hx = (P == 7 || P == 15 || P == 11) ? 1 : 0;
    // the row of the horizontal half samples (b, or s one row down)
    constexpr int by = P >= 13 ? 1 : 0;

    // Vertical taps: rows of an 8-wide block are put side by side (8 bytes each) so that
    // 16 bytes at row k are the unit of rows k and k + 1.
    [[maybe_unused]] alignas(32) uint8_t rows[(16 + 5) * 8];
    [[maybe_unused]] const uint8_t* vbase = src - 2 * ss + hx;
    [[maybe_unused]] ptrdiff_t vstride = ss;
    if constexpr (need_h && W == 8) {
        for (int k = 0; k < h + 5; ++k)
            std::memcpy(rows + 8 * k, src + (k - 2) * ss + hx, 8);
        vbase = rows;
        vstride = 8;
    }
    // Unrounded horizontal sums of rows -2 .. h + 2, W to a row.
    [[maybe_unused]] alignas(32) int16_t t[(16 + 6) * 16];
    if constexpr (need_j) {
        for (int k = 0; k < h + 5; k += R) {
            // the last unit of an 8-wide block would reach one row beyond: its second row
            // repeats the first
            const ptrdiff_t step = (R == 2 && k + 1 >= h + 5) ? 0 : ss;
            _mm256_store_si256(reinterpret_cast<Y*>(t + k * W), hsum_unit<W>(src + (k - 2) * ss, step));
        }
    }
    for (int y = 0; y < h; y += R) {
        const uint8_t* s = src + y * ss;
        __m128i bv, hv, jv;
        if constexpr (need_j) {
            const int16_t* tu = t + y * W;
            jv = ycentre(load_sums(tu), load_sums(tu + W), load_sums(tu + 2 * W), load_sums(tu + 3 * W),
                         load_sums(tu + 4 * W), load_sums(tu + 5 * W));
            if constexpr (P == 6 || P == 14)
                bv = yround5(load_sums(t + (y + 2 + by) * W));
        } else if constexpr (P != 4 && P != 12 && P != 8) {
            bv = yround5(hsum_unit<W>(s + by * ss, ss));
        }
        if constexpr (need_h) {
            const uint8_t* v = vbase + y * vstride;
            hv = yround5(ytap6(widen(v), widen(v + vstride), widen(v + 2 * vstride), widen(v + 3 * vstride),
                               widen(v + 4 * vstride), widen(v + 5 * vstride)));
        }
        __m128i out;
        if constexpr (P == 1)
            out = _mm_avg_epu8(bv, unit_bytes<W>(s, ss));
        else if constexpr (P == 2)
            out = bv;
        else if constexpr (P == 3)
            out = _mm_avg_epu8(bv, unit_bytes<W>(s + 1, ss));
        else if constexpr (P == 4)
            out = _mm_avg_epu8(hv, unit_bytes<W>(s, ss));
        else if constexpr (P == 8)
            out = hv;
        else if constexpr (P == 12)
            out = _mm_avg_epu8(hv, unit_bytes<W>(s + ss, ss));
        else if constexpr (P == 5 || P == 7 || P == 13 || P == 15)
            out = _mm_avg_epu8(bv, hv);
        else if constexpr (P == 6 || P == 14)
            out = _mm_avg_epu8(bv, jv);
        else if constexpr (P == 10)
            out = jv;
        else
            out = _mm_avg_epu8(hv, jv);  // 9, 11
        store_unit<W>(dst + y * ds, ds, out);
    }
}

template <int W>
void luma_block_avx2(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int pos, int h)
{
    switch (pos) {
    case 0:
        for (int y = 0; y < h; ++y)
            std::memcpy(dst + y * ds, src + y * ss, W);
        return;
    case 1: luma_pos_avx2<W, 1>(dst, ds, src, ss, h); return;
    case 2: luma_pos_avx2<W, 2>(dst, ds, src, ss, h); return;
    case 3: luma_pos_avx2<W, 3>(dst, ds, src, ss, h); return;
    case 4: luma_pos_avx2<W, 4>(dst, ds, src, ss, h); return;
    case 5: luma_pos_avx2<W, 5>(dst, ds, src, ss, h); return;
    case 6: luma_pos_avx2<W, 6>(dst, ds, src, ss, h); return;
    case 7: luma_pos_avx2<W, 7>(dst, ds, src, ss, h); return;
    case 8: luma_pos_avx2<W, 8>(dst, ds, src, ss, h); return;
    case 9: luma_pos_avx2<W, 9>(dst, ds, src, ss, h); return;
    case 10: luma_pos_avx2<W, 10>(dst, ds, src, ss, h); return;
    case 11: luma_pos_avx2<W, 11>(dst, ds, src, ss, h); return;
    case 12: luma_pos_avx2<W, 12>(dst, ds, src, ss, h); return;
    case 13: luma_pos_avx2<W, 13>(dst, ds, src, ss, h); return;
    case 14: luma_pos_avx2<W, 14>(dst, ds, src, ss, h); return;
    default: luma_pos_avx2<W, 15>(dst, ds, src, ss, h); return;
    }
}

}  // namespace

void mc_luma_core_avx2(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h)
{
    const int pos = yf * 4 + xf;
    if (w == 16) {
        luma_block_avx2<16>(dst, ds, src, ss, pos, h);
        return;
    }
    if (w == 8 && (h & 1) == 0) {
        luma_block_avx2<8>(dst, ds, src, ss, pos, h);
        return;
    }
    mc_luma_core_sse2(dst, ds, src, ss, xf, yf, w, h);
}

void mc_chroma_core2_avx2(uint8_t* du, uint8_t* dv, ptrdiff_t ds, const uint8_t* su, const uint8_t* sv, ptrdiff_t ss,
                          int xf, int yf, int w, int h)
{
    switch (w) {
    case 8: chroma_block2<8>(du, dv, ds, su, sv, ss, xf, yf, h); return;
    case 4: chroma_block2<4>(du, dv, ds, su, sv, ss, xf, yf, h); return;
    case 2: chroma_block2<2>(du, dv, ds, su, sv, ss, xf, yf, h); return;
    default: mc_chroma_core2_sse2(du, dv, ds, su, sv, ss, xf, yf, w, h); return;
    }
}

}  // namespace dsp::h264

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
