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

// The six-tap sums of bytes b whose tap pairs (samples 0 and 1, 2 and 3, 4 and 5) the
// shuffles p0, p2 and p4 put side by side: one multiply-add of bytes per pair (sums
// between -2550 and 10710: no saturation).
inline Y tap6_pairs(Y b, Y p0, Y p2, Y p4)
{
    const Y t0 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(b, p0), _mm256_set1_epi16(int16_t(-5 << 8 | 1)));
    const Y t2 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(b, p2), _mm256_set1_epi16(int16_t(20 << 8 | 20)));
    const Y t4 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(b, p4), _mm256_set1_epi16(int16_t(1 << 8 | 0xFB)));
    return _mm256_add_epi16(_mm256_add_epi16(t0, t2), t4);
}

// Unrounded horizontal sums of a unit.
template <int W>
inline Y hsum_unit(const uint8_t* s, ptrdiff_t ss)
{
    if constexpr (W == 16) {
        // The first eight sums from the bytes at s - 2, the last eight from those at
        // s + 3 (bytes s - 2 .. s + 18 read, as the taps need).
        const Y b =
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + 3), reinterpret_cast<const __m128i*>(s - 2));
        const Y p0 = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8,
                                      9, 9, 10, 10, 11);
        const Y two = _mm256_set1_epi8(2);
        const Y p2 = _mm256_add_epi8(p0, two), p4 = _mm256_add_epi8(p2, two);
        return tap6_pairs(b, p0, p2, p4);
    } else {
        // Each row's bytes s - 2 .. s + 5 and s + 3 .. s + 10 side by side in a lane (the
        // first row in the low lane); a tap's byte i + k lies at i + k below 8, else at
        // i + k + 3 (bytes s - 2 .. s + 10 read, as the taps need).
        const __m128i r0 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s - 2)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 3)));
        const __m128i r1 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + ss - 2)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + ss + 3)));
        const Y b = _mm256_inserti128_si256(_mm256_castsi128_si256(r0), r1, 1);
        const Y p0 = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5,
                                      6, 6, 7, 7, 11);
        const Y p2 = _mm256_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, 13, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7,
                                      7, 11, 11, 12, 12, 13);
        const Y p4 = _mm256_setr_epi8(4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, 13, 13, 14, 14, 15, 4, 5, 5, 6, 6, 7, 7, 11,
                                      11, 12, 12, 13, 13, 14, 14, 15);
        return tap6_pairs(b, p0, p2, p4);
    }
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
    // The vertical taps' units, widened, slide down the block: each unit is loaded and
    // widened once, not once for each of the six outputs that need it. Units 0 .. 5 - R
    // go in before the first step, which moves them to the front and loads R more.
    [[maybe_unused]] Y win[6];
    if constexpr (need_h)
        for (int k = 0; k < 6 - R; ++k)
            win[k + R] = widen(vbase + k * vstride);
    // (the centre's horizontal sums likewise)
    [[maybe_unused]] Y sums[6];
    if constexpr (need_j)
        for (int k = 0; k < 6 - R; ++k)
            sums[k + R] = load_sums(t + k * W);
    for (int y = 0; y < h; y += R) {
        const uint8_t* s = src + y * ss;
        __m128i bv, hv, jv;
        if constexpr (need_j) {
            const int16_t* tu = t + y * W;
            for (int k = 0; k < 6 - R; ++k)
                sums[k] = sums[k + R];
            for (int k = 6 - R; k < 6; ++k)
                sums[k] = load_sums(tu + k * W);
            jv = ycentre(sums[0], sums[1], sums[2], sums[3], sums[4], sums[5]);
            if constexpr (P == 6 || P == 14)
                bv = yround5(sums[2 + by]);
        } else if constexpr (P != 4 && P != 12 && P != 8) {
            bv = yround5(hsum_unit<W>(s + by * ss, ss));
        }
        if constexpr (need_h) {
            const uint8_t* v = vbase + y * vstride;
            for (int k = 0; k < 6 - R; ++k)
                win[k] = win[k + R];
            for (int k = 6 - R; k < 6; ++k)
                win[k] = widen(v + k * vstride);
            hv = yround5(ytap6(win[0], win[1], win[2], win[3], win[4], win[5]));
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
