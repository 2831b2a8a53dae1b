// Sample loops: let GCC vectorise them fully (clang vectorises at -O2 already).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "dsp/h264_mc_x86.h"

#include "dsp/h264_kernels.h"

#if defined(__SSE2__)

namespace dsp::h264 {

namespace {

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

void mc_luma_core_sse2(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h)
{
    const int pos = yf * 4 + xf;
    switch (w) {
    case 16: luma_block<16>(dst, ds, src, ss, pos, h); return;
    case 8: luma_block<8>(dst, ds, src, ss, pos, h); return;
    case 4: luma_block<4>(dst, ds, src, ss, pos, h); return;
    default: mc_luma_core_c(dst, ds, src, ss, xf, yf, w, h); return;
    }
}

void mc_chroma_core_sse2(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h)
{
    switch (w) {
    case 8: chroma_block<8>(dst, ds, src, ss, xf, yf, h); return;
    case 4: chroma_block<4>(dst, ds, src, ss, xf, yf, h); return;
    case 2: chroma_block<2>(dst, ds, src, ss, xf, yf, h); return;
    default: mc_chroma_core_c(dst, ds, src, ss, xf, yf, w, h); return;
    }
}

void mc_chroma_core2_sse2(uint8_t* du, uint8_t* dv, ptrdiff_t ds, const uint8_t* su, const uint8_t* sv, ptrdiff_t ss,
                          int xf, int yf, int w, int h)
{
    mc_chroma_core_sse2(du, ds, su, ss, xf, yf, w, h);
    mc_chroma_core_sse2(dv, ds, sv, ss, xf, yf, w, h);
}

}  // namespace dsp::h264

#endif
