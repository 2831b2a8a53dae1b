// Sample loops: let GCC vectorise them fully (clang vectorises at -O2 already).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "dsp/h264_mc.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__)
#define QV_MC_AVX2 1
#include <immintrin.h>
#endif
#endif

namespace dsp::h264 {

namespace {

inline int clip1(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline int tap6(int a, int b, int c, int d, int e, int f) { return a - 5 * b + 20 * c + 20 * d - 5 * e + f; }

}  // namespace

void mc_luma_core_ref(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h)
{
    if (xf == 0 && yf == 0) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                dst[y * ds + x] = src[y * ss + x];
        return;
    }
    // Unrounded horizontal (b1) and vertical (h1) half-sample sums at a position.
    auto b1 = [&](int x, int y) {
        const uint8_t* s = src + y * ss + x;
        return tap6(s[-2], s[-1], s[0], s[1], s[2], s[3]);
    };
    auto h1 = [&](int x, int y) {
        const uint8_t* s = src + y * ss + x;
        return tap6(s[-2 * ss], s[-ss], s[0], s[ss], s[2 * ss], s[3 * ss]);
    };
    auto G = [&](int x, int y) { return int(src[y * ss + x]); };
    auto B = [&](int x, int y) { return clip1((b1(x, y) + 16) >> 5); };
    auto H = [&](int x, int y) { return clip1((h1(x, y) + 16) >> 5); };
    auto J = [&](int x, int y) {
        int j1 = tap6(b1(x, y - 2), b1(x, y - 1), b1(x, y), b1(x, y + 1), b1(x, y + 2), b1(x, y + 3));
        return clip1((j1 + 512) >> 10);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v;
            switch (yf * 4 + xf) {
            case 1: v = (G(x, y) + B(x, y) + 1) >> 1; break;           // a
            case 2: v = B(x, y); break;                                // b
            case 3: v = (G(x + 1, y) + B(x, y) + 1) >> 1; break;       // c
            case 4: v = (G(x, y) + H(x, y) + 1) >> 1; break;           // d
            case 5: v = (B(x, y) + H(x, y) + 1) >> 1; break;           // e
            case 6: v = (B(x, y) + J(x, y) + 1) >> 1; break;           // f
            case 7: v = (B(x, y) + H(x + 1, y) + 1) >> 1; break;       // g
            case 8: v = H(x, y); break;                                // h
            case 9: v = (H(x, y) + J(x, y) + 1) >> 1; break;           // i
            case 10: v = J(x, y); break;                               // j
            case 11: v = (J(x, y) + H(x + 1, y) + 1) >> 1; break;      // k
            case 12: v = (G(x, y + 1) + H(x, y) + 1) >> 1; break;      // n
            case 13: v = (H(x, y) + B(x, y + 1) + 1) >> 1; break;      // p
            case 14: v = (J(x, y) + B(x, y + 1) + 1) >> 1; break;      // q
            default: v = (H(x + 1, y) + B(x, y + 1) + 1) >> 1; break;  // r
            }
            dst[y * ds + x] = static_cast<uint8_t>(v);
        }
}

namespace {

// The vertical half sample at a position, rounded.
inline int vhalf(const uint8_t* s, ptrdiff_t ss)
{
    return clip1((tap6(s[-2 * ss], s[-ss], s[0], s[ss], s[2 * ss], s[3 * ss]) + 16) >> 5);
}

// Output of one fractional position from the half-sample planes (b: stride 16, one
// row more for s; h: stride 17, one column more for m; j: stride 16).
template <int P>
void combine(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, const uint8_t* bb, const uint8_t* hh,
             const uint8_t* jj, int w, int h)
{
    for (int y = 0; y < h; ++y) {
        uint8_t* d = dst + y * ds;
        const uint8_t* g = src + y * ss;
        const uint8_t* b = bb + y * 16;
        const uint8_t* hv = hh + y * 17;
        const uint8_t* j = jj + y * 16;
        for (int x = 0; x < w; ++x) {
            int v;
            if constexpr (P == 1)
                v = (g[x] + b[x] + 1) >> 1;
            else if constexpr (P == 2)
                v = b[x];
            else if constexpr (P == 3)
                v = (g[x + 1] + b[x] + 1) >> 1;
            else if constexpr (P == 4)
                v = (g[x] + vhalf(g + x, ss) + 1) >> 1;
            else if constexpr (P == 5)
                v = (b[x] + hv[x] + 1) >> 1;
            else if constexpr (P == 6)
                v = (b[x] + j[x] + 1) >> 1;
            else if constexpr (P == 7)
                v = (b[x] + hv[x + 1] + 1) >> 1;
            else if constexpr (P == 8)
                v = vhalf(g + x, ss);
            else if constexpr (P == 9)
                v = (hv[x] + j[x] + 1) >> 1;
            else if constexpr (P == 10)
                v = j[x];
            else if constexpr (P == 11)
                v = (j[x] + hv[x + 1] + 1) >> 1;
            else if constexpr (P == 12)
                v = (g[x + ss] + vhalf(g + x, ss) + 1) >> 1;
            else if constexpr (P == 13)
                v = (hv[x] + b[x + 16] + 1) >> 1;
            else if constexpr (P == 14)
                v = (j[x] + b[x + 16] + 1) >> 1;
            else
                v = (hv[x + 1] + b[x + 16] + 1) >> 1;
            d[x] = static_cast<uint8_t>(v);
        }
    }
}

}  // namespace

// Separable form: the half-sample planes the position needs are computed once per
// block (b and s from horizontal sums, h and m from vertical sums, j from unrounded
// horizontal sums filtered vertically), then averaged as the fraction asks.
void mc_luma_core_c(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h)
{
    const int pos = yf * 4 + xf;
    if (pos == 0) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                dst[y * ds + x] = src[y * ss + x];
        return;
    }
    // Which half-sample planes are needed, and their extra row / column.
    // b (and s, one row lower), h (and m, one column right), j
    const bool need_b = (0xE0EEu >> pos) & 1;
    const bool need_h = (0xAAA0u >> pos) & 1;
    const bool need_j = (0x4E40u >> pos) & 1;
    uint8_t bb[17 * 16], hh[16 * 17], jj[16 * 16];
    const int b_rows = h + (yf == 3 ? 1 : 0);
    const int h_cols = w + (xf == 3 ? 1 : 0);
    if (need_b)
        for (int y = 0; y < b_rows; ++y) {
            const uint8_t* __restrict s = src + y * ss;
            uint8_t* __restrict o = bb + y * 16;
            for (int x = 0; x < w; ++x)
                o[x] = static_cast<uint8_t>(
                    clip1((tap6(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5));
        }
    if (need_h)
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = src + y * ss;
            for (int x = 0; x < h_cols; ++x)
                hh[y * 17 + x] = static_cast<uint8_t>(
                    clip1((tap6(s[x - 2 * ss], s[x - ss], s[x], s[x + ss], s[x + 2 * ss], s[x + 3 * ss]) + 16) >> 5));
        }
    if (need_j) {
        int16_t t[21 * 16];
        for (int y = -2; y < h + 3; ++y) {
            const uint8_t* __restrict s = src + y * ss;
            int16_t* __restrict o = t + (y + 2) * 16;
            for (int x = 0; x < w; ++x)
                o[x] = static_cast<int16_t>(tap6(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]));
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int16_t* c = t + (y + 2) * 16 + x;
                int j1 = tap6(c[-32], c[-16], c[0], c[16], c[32], c[48]);
                jj[y * 16 + x] = static_cast<uint8_t>(clip1((j1 + 512) >> 10));
            }
    }
    switch (pos) {
    case 1: combine<1>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 2: combine<2>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 3: combine<3>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 4: combine<4>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 5: combine<5>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 6: combine<6>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 7: combine<7>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 8: combine<8>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 9: combine<9>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 10: combine<10>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 11: combine<11>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 12: combine<12>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 13: combine<13>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 14: combine<14>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    default: combine<15>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    }
}

void mc_chroma_core_c(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h)
{
    const int a = (8 - xf) * (8 - yf), b = xf * (8 - yf), c = (8 - xf) * yf, d = xf * yf;
    for (int y = 0; y < h; ++y) {
        const uint8_t* __restrict s0 = src + y * ss;
        const uint8_t* __restrict s1 = s0 + ss;
        uint8_t* __restrict o = dst + y * ds;
        for (int x = 0; x < w; ++x)
            o[x] = static_cast<uint8_t>((a * s0[x] + b * s0[x + 1] + c * s1[x] + d * s1[x + 1] + 32) >> 6);
    }
}

#if defined(__SSE2__)

namespace {

using V = __m128i;

inline V zext8(V x) { return _mm_unpacklo_epi8(x, _mm_setzero_si128()); }

// W samples (4, 8 or 16; 2 for chroma) in 16-bit lanes: lo holds the first eight, hi the rest.
template <int W>
struct Row {
    V lo, hi;
};

template <int W>
inline Row<W> load_row(const uint8_t* p)
{
    Row<W> r;
    if constexpr (W == 4) {
        int32_t v;
        std::memcpy(&v, p, 4);
        r.lo = zext8(_mm_cvtsi32_si128(v));
    } else if constexpr (W == 8) {
        r.lo = zext8(_mm_loadl_epi64(reinterpret_cast<const V*>(p)));
    } else {
        V v = _mm_loadu_si128(reinterpret_cast<const V*>(p));
        r.lo = zext8(v);
        r.hi = _mm_unpackhi_epi8(v, _mm_setzero_si128());
    }
    return r;
}

template <int W>
inline void store_row(uint8_t* p, V packed)
{
    if constexpr (W == 2) {
        uint16_t v = static_cast<uint16_t>(_mm_cvtsi128_si32(packed));
        std::memcpy(p, &v, 2);
    } else if constexpr (W == 4) {
        int32_t v = _mm_cvtsi128_si32(packed);
        std::memcpy(p, &v, 4);
    } else if constexpr (W == 8) {
        _mm_storel_epi64(reinterpret_cast<V*>(p), packed);
    } else {
        _mm_storeu_si128(reinterpret_cast<V*>(p), packed);
    }
}

template <int W>
inline V load_bytes(const uint8_t* p)
{
    if constexpr (W == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return _mm_cvtsi32_si128(v);
    } else if constexpr (W == 4) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    } else if constexpr (W == 8) {
        return _mm_loadl_epi64(reinterpret_cast<const V*>(p));
    } else {
        return _mm_loadu_si128(reinterpret_cast<const V*>(p));
    }
}

// a + f - 5 (b + e) + 20 (c + d) in 16-bit lanes (the sum of 8-bit samples fits).
inline V tap6_16(V a, V b, V c, V d, V e, V f)
{
    V cd = _mm_add_epi16(c, d), be = _mm_add_epi16(b, e);
    V t = _mm_add_epi16(_mm_add_epi16(a, f), _mm_mullo_epi16(cd, _mm_set1_epi16(20)));
    return _mm_sub_epi16(t, _mm_mullo_epi16(be, _mm_set1_epi16(5)));
}

// The same in 32-bit lanes, for sums of unrounded half samples.
inline V tap6_32(V a, V b, V c, V d, V e, V f)
{
    V cd = _mm_add_epi32(c, d), be = _mm_add_epi32(b, e);
    V t = _mm_add_epi32(_mm_add_epi32(a, f), _mm_add_epi32(_mm_slli_epi32(cd, 4), _mm_slli_epi32(cd, 2)));
    return _mm_sub_epi32(t, _mm_add_epi32(_mm_slli_epi32(be, 2), be));
}

inline V round5(V v) { return _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(16)), 5); }

template <int W>
inline V pack(const Row<W>& r)
{
    return _mm_packus_epi16(r.lo, W == 16 ? r.hi : r.lo);
}

// Unrounded horizontal half-sample sums of a row.
template <int W>
inline Row<W> hsum(const uint8_t* s)
{
    Row<W> a = load_row<W>(s - 2), b = load_row<W>(s - 1), c = load_row<W>(s), d = load_row<W>(s + 1),
           e = load_row<W>(s + 2), f = load_row<W>(s + 3);
    Row<W> r;
    r.lo = tap6_16(a.lo, b.lo, c.lo, d.lo, e.lo, f.lo);
    if constexpr (W == 16)
        r.hi = tap6_16(a.hi, b.hi, c.hi, d.hi, e.hi, f.hi);
    return r;
}

// Rounded horizontal half samples (b) of h rows into out.
template <int W>
void plane_b(uint8_t* out, ptrdiff_t os, const uint8_t* src, ptrdiff_t ss, int h)
{
    for (int y = 0; y < h; ++y) {
        Row<W> r = hsum<W>(src + y * ss);
        r.lo = round5(r.lo);
        if constexpr (W == 16)
            r.hi = round5(r.hi);
        store_row<W>(out + y * os, pack<W>(r));
    }
}

// Rounded vertical half samples (h) of h rows into out.
template <int W>
void plane_h(uint8_t* out, ptrdiff_t os, const uint8_t* src, ptrdiff_t ss, int h)
{
    Row<W> r0 = load_row<W>(src - 2 * ss), r1 = load_row<W>(src - ss), r2 = load_row<W>(src),
           r3 = load_row<W>(src + ss), r4 = load_row<W>(src + 2 * ss);
    for (int y = 0; y < h; ++y) {
        Row<W> r5 = load_row<W>(src + (y + 3) * ss);
        Row<W> o;
        o.lo = round5(tap6_16(r0.lo, r1.lo, r2.lo, r3.lo, r4.lo, r5.lo));
        if constexpr (W == 16)
            o.hi = round5(tap6_16(r0.hi, r1.hi, r2.hi, r3.hi, r4.hi, r5.hi));
        store_row<W>(out + y * os, pack<W>(o));
        r0 = r1, r1 = r2, r2 = r3, r3 = r4, r4 = r5;
    }
}

// Vertical filter of eight unrounded horizontal sums (16-bit) in 32-bit arithmetic,
// rounded to samples (16-bit lanes, clipped by the final pack).
inline V centre8(V a, V b, V c, V d, V e, V f)
{
    auto lo = [](V x) { return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16); };
    auto hi = [](V x) { return _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16); };
    const V r = _mm_set1_epi32(512);
    V l = _mm_srai_epi32(_mm_add_epi32(tap6_32(lo(a), lo(b), lo(c), lo(d), lo(e), lo(f)), r), 10);
    V h = _mm_srai_epi32(_mm_add_epi32(tap6_32(hi(a), hi(b), hi(c), hi(d), hi(e), hi(f)), r), 10);
    return _mm_packs_epi32(l, h);
}

// Centre half samples (j) of h rows into out.
template <int W>
void plane_j(uint8_t* out, ptrdiff_t os, const uint8_t* src, ptrdiff_t ss, int h)
{
    Row<W> r0 = hsum<W>(src - 2 * ss), r1 = hsum<W>(src - ss), r2 = hsum<W>(src), r3 = hsum<W>(src + ss),
           r4 = hsum<W>(src + 2 * ss);
    for (int y = 0; y < h; ++y) {
        Row<W> r5 = hsum<W>(src + (y + 3) * ss);
        Row<W> o;
        o.lo = centre8(r0.lo, r1.lo, r2.lo, r3.lo, r4.lo, r5.lo);
        if constexpr (W == 16)
            o.hi = centre8(r0.hi, r1.hi, r2.hi, r3.hi, r4.hi, r5.hi);
        store_row<W>(out + y * os, pack<W>(o));
        r0 = r1, r1 = r2, r2 = r3, r3 = r4, r4 = r5;
    }
}

// dst = rounded average of two sample blocks.
template <int W>
void average(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t as, const uint8_t* b, ptrdiff_t bs, int h)
{
    for (int y = 0; y < h; ++y)
        store_row<W>(dst + y * ds, _mm_avg_epu8(load_bytes<W>(a + y * as), load_bytes<W>(b + y * bs)));
}

template <int W>
void luma_block(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int pos, int h)
{
    // Half-sample planes: p and q hold the one or two the position needs (stride 16).
    alignas(16) uint8_t p[16 * 16], q[16 * 16];
    switch (pos) {
    case 0:
        for (int y = 0; y < h; ++y)
            std::memcpy(dst + y * ds, src + y * ss, W);
        return;
    case 2: plane_b<W>(dst, ds, src, ss, h); return;
    case 8: plane_h<W>(dst, ds, src, ss, h); return;
    case 10: plane_j<W>(dst, ds, src, ss, h); return;
    case 1:
    case 3:
        plane_b<W>(p, 16, src, ss, h);
        average<W>(dst, ds, p, 16, src + (pos == 3), ss, h);
        return;
    case 4:
    case 12:
        plane_h<W>(p, 16, src, ss, h);
        average<W>(dst, ds, p, 16, src + (pos == 12 ? ss : 0), ss, h);
        return;
    case 5:
    case 7:
    case 13:
    case 15:
        // b from this row or the next, h from this column or the next
        plane_b<W>(p, 16, src + (pos >= 13 ? ss : 0), ss, h);
        plane_h<W>(q, 16, src + ((pos & 3) == 3 ? 1 : 0), ss, h);
        average<W>(dst, ds, p, 16, q, 16, h);
        return;
    case 6:
    case 14:
        plane_b<W>(p, 16, src + (pos == 14 ? ss : 0), ss, h);
        plane_j<W>(q, 16, src, ss, h);
        average<W>(dst, ds, p, 16, q, 16, h);
        return;
    default:  // 9, 11
        plane_h<W>(p, 16, src + (pos == 11 ? 1 : 0), ss, h);
        plane_j<W>(q, 16, src, ss, h);
        average<W>(dst, ds, p, 16, q, 16, h);
        return;
    }
}

template <int W>
void chroma_block(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int h)
{
    const V a = _mm_set1_epi16(static_cast<int16_t>((8 - xf) * (8 - yf)));
    const V b = _mm_set1_epi16(static_cast<int16_t>(xf * (8 - yf)));
    const V c = _mm_set1_epi16(static_cast<int16_t>((8 - xf) * yf));
    const V d = _mm_set1_epi16(static_cast<int16_t>(xf * yf));
    const V r = _mm_set1_epi16(32);
    // Weights sum to 64: every product and sum stays within 16 bits unsigned, and below
    // 2^15 as well, so signed lanes hold them.
    V s0 = zext8(load_bytes<W>(src)), s0r = zext8(load_bytes<W>(src + 1));
    for (int y = 0; y < h; ++y) {
        const uint8_t* n = src + (y + 1) * ss;
        V s1 = zext8(load_bytes<W>(n)), s1r = zext8(load_bytes<W>(n + 1));
        V t = _mm_add_epi16(_mm_mullo_epi16(a, s0), _mm_mullo_epi16(b, s0r));
        t = _mm_add_epi16(t, _mm_add_epi16(_mm_mullo_epi16(c, s1), _mm_mullo_epi16(d, s1r)));
        t = _mm_srli_epi16(_mm_add_epi16(t, r), 6);
        store_row<W>(dst + y * ds, _mm_packus_epi16(t, t));
        s0 = s1, s0r = s1r;
    }
}

}  // namespace

void mc_luma_core_128(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h)
{
    const int pos = yf * 4 + xf;
    switch (w) {
    case 16: luma_block<16>(dst, ds, src, ss, pos, h); return;
    case 8: luma_block<8>(dst, ds, src, ss, pos, h); return;
    case 4: luma_block<4>(dst, ds, src, ss, pos, h); return;
    default: mc_luma_core_c(dst, ds, src, ss, xf, yf, w, h); return;
    }
}

void mc_chroma_core(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h)
{
    switch (w) {
    case 8: chroma_block<8>(dst, ds, src, ss, xf, yf, h); return;
    case 4: chroma_block<4>(dst, ds, src, ss, xf, yf, h); return;
    case 2: chroma_block<2>(dst, ds, src, ss, xf, yf, h); return;
    default: mc_chroma_core_c(dst, ds, src, ss, xf, yf, w, h); return;
    }
}

#if defined(QV_MC_AVX2)

namespace {

#define QV_AVX2 __attribute__((target("avx2")))

// The two planes' rows side by side, each sample paired with its right neighbour:
// (s[x], s[x + 1]) for x < W, the first plane in the low half.
template <int W>
QV_AVX2 inline __m256i pairs2(const uint8_t* u, const uint8_t* v)
{
    const __m128i pu = _mm_unpacklo_epi8(load_bytes<W>(u), load_bytes<W>(u + 1));
    const __m128i pv = _mm_unpacklo_epi8(load_bytes<W>(v), load_bytes<W>(v + 1));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(pu), pv, 1);
}

// chroma_block on both planes at once: each sum of a pair and its weights in one
// multiply-add of bytes (weights up to 64, sums up to 64 * 255: no saturation).
template <int W>
QV_AVX2 void chroma_block2(uint8_t* du, uint8_t* dv, ptrdiff_t ds, const uint8_t* su, const uint8_t* sv, ptrdiff_t ss,
                           int xf, int yf, int h)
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

QV_AVX2 inline Y widen(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The samples of one unit as bytes: the row at p (W = 16), or the rows at p and p + ss.
template <int W>
QV_AVX2 inline __m128i unit_bytes(const uint8_t* p, ptrdiff_t ss)
{
    if constexpr (W == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + ss)));
}

template <int W>
QV_AVX2 inline void store_unit(uint8_t* d, ptrdiff_t ds, __m128i v)
{
    if constexpr (W == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + ds), _mm_srli_si128(v, 8));
    }
}

QV_AVX2 inline Y ytap6(Y a, Y b, Y c, Y d, Y e, Y f)
{
    const Y cd = _mm256_add_epi16(c, d), be = _mm256_add_epi16(b, e);
    const Y t = _mm256_add_epi16(_mm256_add_epi16(a, f), _mm256_mullo_epi16(cd, _mm256_set1_epi16(20)));
    return _mm256_sub_epi16(t, _mm256_mullo_epi16(be, _mm256_set1_epi16(5)));
}

// Unrounded horizontal sums of a unit.
template <int W>
QV_AVX2 inline Y hsum_unit(const uint8_t* s, ptrdiff_t ss)
{
    return ytap6(_mm256_cvtepu8_epi16(unit_bytes<W>(s - 2, ss)), _mm256_cvtepu8_epi16(unit_bytes<W>(s - 1, ss)),
                 _mm256_cvtepu8_epi16(unit_bytes<W>(s, ss)), _mm256_cvtepu8_epi16(unit_bytes<W>(s + 1, ss)),
                 _mm256_cvtepu8_epi16(unit_bytes<W>(s + 2, ss)), _mm256_cvtepu8_epi16(unit_bytes<W>(s + 3, ss)));
}

// 16-bit lanes to bytes, clipped to 0..255.
QV_AVX2 inline __m128i ypack(Y x)
{
    return _mm_packus_epi16(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
}

QV_AVX2 inline __m128i yround5(Y x) { return ypack(_mm256_srai_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(16)), 5)); }

// The centre sample from six unrounded horizontal sums, in 16-bit lanes:
// with a = s0 + s5, b = s1 + s4, c = s2 + s3 the sum a - 5b + 20c, floored by 16,
// is (((a - b) >> 2) - b + c) >> 2) + c, and ((x >> 4) + 32) >> 6 is (x + 512) >> 10.
// Every step fits 16 bits except the addition of c, which saturates; it does so only
// where the result lies far outside 0..255 (the first term above 11730 needs c above
// 21037, below -28050 needs c below -4718), and the final clip gives the same sample.
QV_AVX2 inline __m128i ycentre(Y s0, Y s1, Y s2, Y s3, Y s4, Y s5)
{
    const Y a = _mm256_add_epi16(s0, s5), b = _mm256_add_epi16(s1, s4), c = _mm256_add_epi16(s2, s3);
    Y t = _mm256_srai_epi16(_mm256_sub_epi16(a, b), 2);
    t = _mm256_adds_epi16(_mm256_sub_epi16(t, b), c);
    t = _mm256_add_epi16(_mm256_srai_epi16(t, 2), c);
    return ypack(_mm256_srai_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(32)), 6));
}

QV_AVX2 inline Y load_sums(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const Y*>(p)); }

// One fractional position P of a W-wide block of h rows (h a multiple of the unit's rows).
template <int W, int P>
QV_AVX2 void luma_pos_avx2(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h)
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
QV_AVX2 void luma_block_avx2(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int pos, int h)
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

bool have_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

}  // namespace

#endif

[[gnu::always_inline]] static inline void luma_core(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss,
                                                    int xf, int yf, int w, int h)
{
#if defined(QV_MC_AVX2)
    if (have_avx2()) {
        const int pos = yf * 4 + xf;
        if (w == 16) {
            luma_block_avx2<16>(dst, ds, src, ss, pos, h);
            return;
        }
        if (w == 8 && (h & 1) == 0) {
            luma_block_avx2<8>(dst, ds, src, ss, pos, h);
            return;
        }
    }
#endif
    mc_luma_core_128(dst, ds, src, ss, xf, yf, w, h);
}

bool mc_luma_wide()
{
#if defined(QV_MC_AVX2)
    return have_avx2();
#else
    return false;
#endif
}

[[gnu::always_inline]] static inline void chroma_core2(uint8_t* du, uint8_t* dv, ptrdiff_t ds, const uint8_t* su,
                                                       const uint8_t* sv, ptrdiff_t ss, int xf, int yf, int w, int h)
{
#if defined(QV_MC_AVX2)
    if (have_avx2()) {
        switch (w) {
        case 8: chroma_block2<8>(du, dv, ds, su, sv, ss, xf, yf, h); return;
        case 4: chroma_block2<4>(du, dv, ds, su, sv, ss, xf, yf, h); return;
        case 2: chroma_block2<2>(du, dv, ds, su, sv, ss, xf, yf, h); return;
        default: break;
        }
    }
#endif
    mc_chroma_core(du, ds, su, ss, xf, yf, w, h);
    mc_chroma_core(dv, ds, sv, ss, xf, yf, w, h);
}

#else

[[gnu::always_inline]] static inline void luma_core(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss,
                                                    int xf, int yf, int w, int h)
{
    mc_luma_core_c(dst, ds, src, ss, xf, yf, w, h);
}

void mc_luma_core_128(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h)
{
    mc_luma_core_c(dst, ds, src, ss, xf, yf, w, h);
}

bool mc_luma_wide() { return false; }

void mc_chroma_core(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h)
{
    mc_chroma_core_c(dst, ds, src, ss, xf, yf, w, h);
}

[[gnu::always_inline]] static inline void chroma_core2(uint8_t* du, uint8_t* dv, ptrdiff_t ds, const uint8_t* su,
                                                       const uint8_t* sv, ptrdiff_t ss, int xf, int yf, int w, int h)
{
    mc_chroma_core_c(du, ds, su, ss, xf, yf, w, h);
    mc_chroma_core_c(dv, ds, sv, ss, xf, yf, w, h);
}

#endif

// The exported forms; mc_luma and mc_chroma2 have the same inlined.
void mc_luma_core(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h)
{
    luma_core(dst, ds, src, ss, xf, yf, w, h);
}

void mc_chroma_core2(uint8_t* du, uint8_t* dv, ptrdiff_t ds, const uint8_t* su, const uint8_t* sv, ptrdiff_t ss, int xf,
                     int yf, int w, int h)
{
    chroma_core2(du, dv, ds, su, sv, ss, xf, yf, w, h);
}

namespace {

// Copies n <= 32 bytes with fixed-size moves (two that may overlap), which the compiler
// keeps inline: the rows copied here are too short for a library call to pay.
inline void copy_short(uint8_t* dst, const uint8_t* src, int n)
{
    if (n >= 16) {
        std::memcpy(dst, src, 16);
        std::memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else {
        for (int i = 0; i < n; ++i)
            dst[i] = src[i];
    }
}

// Copies the window [x0, x0 + w) x [y0, y0 + h) of a plane into buf, clamping
// coordinates to the plane. w <= 32.
void fetch_clamped(uint8_t* buf, int bw, const uint8_t* plane, ptrdiff_t stride, int pw, int ph, int x0, int y0, int w,
                   int h)
{
    const bool inside = x0 >= 0 && x0 + w <= pw;
    // Columns split into those left of the plane, inside it and right of it.
    const int left = x0 >= 0 ? 0 : (-x0 < w ? -x0 : w);
    const int right_start = x0 + w <= pw ? w : (pw - x0 > left ? pw - x0 : left);
    int prev_sy = -1;
    for (int y = 0; y < h; ++y) {
        int sy = y0 + y;
        sy = sy < 0 ? 0 : (sy >= ph ? ph - 1 : sy);
        uint8_t* out = buf + y * bw;
        if (sy == prev_sy) {
            // rows above or below the plane repeat its edge row
            copy_short(out, out - bw, w);
            continue;
        }
        prev_sy = sy;
        const uint8_t* row = plane + sy * stride;
        if (inside) {
            copy_short(out, row + x0, w);
        } else {
            // edge sample, the samples inside, edge sample: put together with
            // fixed-size fills in a scratch row, then copied
            uint8_t tmp[64];
            std::memset(tmp, row[0], 32);
            copy_short(tmp + left, row + x0 + left, right_start - left);
            std::memset(tmp + right_start, row[pw - 1], 32);
            copy_short(out, tmp, w);
        }
    }
}

}  // namespace

void mc_luma(uint8_t* dst, ptrdiff_t ds, const uint8_t* plane, ptrdiff_t stride, int pw, int ph, int px, int py, int w,
             int h)
{
    int xi = px >> 2, yi = py >> 2;
    int xf = px & 3, yf = py & 3;
    // Only a fractional direction reads around the block (2 before, 3 after): a block
    // with a whole-sample vector at the picture's edge predicts straight from the plane.
    const int mx = xf ? 2 : 0, my = yf ? 2 : 0;
    if (xi - mx >= 0 && yi - my >= 0 && xi + w + (mx ? 3 : 0) <= pw && yi + h + (my ? 3 : 0) <= ph) {
        luma_core(dst, ds, plane + yi * stride + xi, stride, xf, yf, w, h);
        return;
    }
    uint8_t buf[21 * 21];
    // Positions far outside only ever see edge samples: pull them in so the
    // arithmetic stays small.
    if (xi < -(w + 3))
        xi = -(w + 3);
    if (xi > pw + 2)
        xi = pw + 2;
    if (yi < -(h + 3))
        yi = -(h + 3);
    if (yi > ph + 2)
        yi = ph + 2;
    fetch_clamped(buf, 21, plane, stride, pw, ph, xi - 2, yi - 2, w + 5, h + 5);
    luma_core(dst, ds, buf + 2 * 21 + 2, 21, xf, yf, w, h);
}

namespace {

template <int W>
inline void copy_rows(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h)
{
    for (int y = 0; y < h; ++y)
        std::memcpy(dst + y * ds, src + y * ss, W);
}

// A whole-sample chroma position is the samples themselves ((64 s + 32) >> 6 = s): copied,
// with no margin needed. w <= 32.
inline bool chroma_whole(uint8_t* dst, ptrdiff_t ds, const uint8_t* plane, ptrdiff_t stride, int pw, int ph, int xi,
                         int yi, int w, int h)
{
    if (xi < 0 || yi < 0 || xi + w > pw || yi + h > ph)
        return false;
    const uint8_t* s = plane + yi * stride + xi;
    switch (w) {
    case 8: copy_rows<8>(dst, ds, s, stride, h); break;
    case 4: copy_rows<4>(dst, ds, s, stride, h); break;
    case 2: copy_rows<2>(dst, ds, s, stride, h); break;
    default:
        for (int y = 0; y < h; ++y)
            copy_short(dst + y * ds, s + y * stride, w);
        break;
    }
    return true;
}

}  // namespace

void mc_chroma(uint8_t* dst, ptrdiff_t ds, const uint8_t* plane, ptrdiff_t stride, int pw, int ph, int px, int py,
               int w, int h)
{
    int xi = px >> 3, yi = py >> 3;
    int xf = px & 7, yf = py & 7;
    if ((xf | yf) == 0 && chroma_whole(dst, ds, plane, stride, pw, ph, xi, yi, w, h))
        return;
    if (xi >= 0 && yi >= 0 && xi + w + 1 <= pw && yi + h + 1 <= ph) {
        mc_chroma_core(dst, ds, plane + yi * stride + xi, stride, xf, yf, w, h);
        return;
    }
    uint8_t buf[17 * 17];
    if (xi < -(w + 1))
        xi = -(w + 1);
    if (xi > pw)
        xi = pw;
    if (yi < -(h + 1))
        yi = -(h + 1);
    if (yi > ph)
        yi = ph;
    fetch_clamped(buf, 17, plane, stride, pw, ph, xi, yi, w + 1, h + 1);
    mc_chroma_core(dst, ds, buf, 17, xf, yf, w, h);
}

void mc_chroma2(uint8_t* du, uint8_t* dv, ptrdiff_t ds, const uint8_t* pu, const uint8_t* pv, ptrdiff_t stride, int pw,
                int ph, int px, int py, int w, int h)
{
    int xi = px >> 3, yi = py >> 3;
    int xf = px & 7, yf = py & 7;
    if ((xf | yf) == 0 && chroma_whole(du, ds, pu, stride, pw, ph, xi, yi, w, h)) {
        chroma_whole(dv, ds, pv, stride, pw, ph, xi, yi, w, h);
        return;
    }
    if (xi >= 0 && yi >= 0 && xi + w + 1 <= pw && yi + h + 1 <= ph) {
        const ptrdiff_t at = yi * stride + xi;
        chroma_core2(du, dv, ds, pu + at, pv + at, stride, xf, yf, w, h);
        return;
    }
    uint8_t bu[17 * 17], bv[17 * 17];
    if (xi < -(w + 1))
        xi = -(w + 1);
    if (xi > pw)
        xi = pw;
    if (yi < -(h + 1))
        yi = -(h + 1);
    if (yi > ph)
        yi = ph;
    fetch_clamped(bu, 17, pu, stride, pw, ph, xi, yi, w + 1, h + 1);
    fetch_clamped(bv, 17, pv, stride, pw, ph, xi, yi, w + 1, h + 1);
    chroma_core2(du, dv, ds, bu, bv, 17, xf, yf, w, h);
}

}  // namespace dsp::h264
