// Loads, stores, transposes and the eight-line filters of the vector edge filters,
// shared by the SSE2 and AVX2 files. Internal to those files (each gets its own copy,
// compiled for its own processor level).
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/h264_tables.h"

namespace dsp::h264 {

namespace {

inline int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

namespace {

using V = __m128i;

inline V absdiff(V a, V b) { return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a)); }
inline V sel(V m, V a, V b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
inline V lo16(V x) { return _mm_unpacklo_epi8(x, _mm_setzero_si128()); }

inline V load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const V*>(p)); }
inline void store8(uint8_t* p, V v) { _mm_storel_epi64(reinterpret_cast<V*>(p), v); }
inline V load4(const uint8_t* p)
{
    int32_t w;
    std::memcpy(&w, p, 4);
    return _mm_cvtsi32_si128(w);
}
inline void store4(uint8_t* p, V v)
{
    int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
}

// Transposes eight rows of eight bytes (in the low halves of r[]) into eight columns
// (in the low halves of c[]).
inline void transpose8x8(const V* r, V* c)
{
    V a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
    V a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
    V b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    V b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    V c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
    V c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
    c[0] = c0;
    c[1] = _mm_srli_si128(c0, 8);
    c[2] = c1;
    c[3] = _mm_srli_si128(c1, 8);
    c[4] = c2;
    c[5] = _mm_srli_si128(c2, 8);
    c[6] = c3;
    c[7] = _mm_srli_si128(c3, 8);
}

// tc0 of a strength (0 for strengths 0 and 4).
inline int16_t tc0_of(int index_a, int b) { return static_cast<int16_t>(b > 0 && b < 4 ? kTc0[index_a][b - 1] : 0); }

// Per-line strengths and tc0 of eight lines, four lines to a segment (luma: bs[0..1]).
inline void luma_line_params(const uint8_t* bs, int index_a, V* s, V* t)
{
    const int16_t b0 = bs[0], b1 = bs[1];
    const int16_t t0 = tc0_of(index_a, b0), t1 = tc0_of(index_a, b1);
    *s = _mm_set_epi16(b1, b1, b1, b1, b0, b0, b0, b0);
    *t = _mm_set_epi16(t1, t1, t1, t1, t0, t0, t0, t0);
}

// The same with two lines to a segment (chroma: bs[0..3]).
inline void chroma_line_params(const uint8_t* bs, int index_a, V* s, V* t)
{
    const int16_t b0 = bs[0], b1 = bs[1], b2 = bs[2], b3 = bs[3];
    const int16_t t0 = tc0_of(index_a, b0), t1 = tc0_of(index_a, b1), t2 = tc0_of(index_a, b2),
                  t3 = tc0_of(index_a, b3);
    *s = _mm_set_epi16(b3, b3, b2, b2, b1, b1, b0, b0);
    *t = _mm_set_epi16(t3, t3, t2, t2, t1, t1, t0, t0);
}

// Filters eight lines of the luma edge: x[0..7] hold p3 p2 p1 p0 q0 q1 q2 q3 of the
// eight lines (16-bit lanes); the changed samples are written back into x.
inline void luma8(V* x, const uint8_t* bs, int index_a, int alpha, int beta)
{
    V s, tc0;
    luma_line_params(bs, index_a, &s, &tc0);
    const V va = _mm_set1_epi16(static_cast<int16_t>(alpha));
    const V vb = _mm_set1_epi16(static_cast<int16_t>(beta));
    const V p3 = x[0], p2 = x[1], p1 = x[2], p0 = x[3], q0 = x[4], q1 = x[5], q2 = x[6], q3 = x[7];
    const V zero = _mm_setzero_si128();
    const V d0 = absdiff(p0, q0);
    V mask = _mm_and_si128(_mm_cmplt_epi16(d0, va), _mm_cmpgt_epi16(s, zero));
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(absdiff(p1, p0), vb));
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(absdiff(q1, q0), vb));
    if (_mm_movemask_epi8(mask) == 0)
        return;
    const V ap = _mm_cmplt_epi16(absdiff(p2, p0), vb);
    const V aq = _mm_cmplt_epi16(absdiff(q2, q0), vb);
    const V one = _mm_set1_epi16(1), two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    // Lines of strength 4 take the strong filter, the others the normal one; most edges
    // have only one kind, and the other is not computed for them.
    const bool has4 = bs[0] == 4 || bs[1] == 4;
    const bool only4 = (bs[0] == 4 || bs[0] == 0) && (bs[1] == 4 || bs[1] == 0);

    V np0 = p0, nq0 = q0, np1 = p1, nq1 = q1;
    if (!only4) {
        const V tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
        const V ntc = _mm_sub_epi16(zero, tc), ntc0 = _mm_sub_epi16(zero, tc0);
        V delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
        delta = _mm_srai_epi16(_mm_add_epi16(delta, four), 3);
        delta = _mm_max_epi16(_mm_min_epi16(delta, tc), ntc);
        np0 = _mm_add_epi16(p0, delta);
        nq0 = _mm_sub_epi16(q0, delta);
        const V avg = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), one), 1);
        V cp = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1);
        V cq = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1);
        np1 = sel(ap, _mm_add_epi16(p1, _mm_max_epi16(_mm_min_epi16(cp, tc0), ntc0)), p1);
        nq1 = sel(aq, _mm_add_epi16(q1, _mm_max_epi16(_mm_min_epi16(cq, tc0), ntc0)), q1);
        if (!has4) {
            x[2] = sel(mask, np1, p1);
            x[3] = sel(mask, np0, p0);
            x[4] = sel(mask, nq0, q0);
            x[5] = sel(mask, nq1, q1);
            return;
        }
    }

    // bS == 4
    const V strong = _mm_cmplt_epi16(d0, _mm_set1_epi16(static_cast<int16_t>((alpha >> 2) + 2)));
    const V sp = _mm_and_si128(ap, strong), sq = _mm_and_si128(aq, strong);
    const V pq0 = _mm_add_epi16(p0, q0);
    const V sp0 = sel(
        sp,
        _mm_srai_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p2, q1), four), _mm_slli_epi16(_mm_add_epi16(p1, pq0), 1)), 3),
        _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2));
    const V sp1 = sel(sp, _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(pq0, two)), 2), p1);
    const V sp2 =
        sel(sp,
            _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p3, 1), _mm_mullo_epi16(p2, _mm_set1_epi16(3))),
                                         _mm_add_epi16(_mm_add_epi16(p1, pq0), four)),
                           3),
            p2);
    const V sq0 = sel(
        sq,
        _mm_srai_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q2, p1), four), _mm_slli_epi16(_mm_add_epi16(q1, pq0), 1)), 3),
        _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2));
    const V sq1 = sel(sq, _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), _mm_add_epi16(pq0, two)), 2), q1);
    const V sq2 =
        sel(sq,
            _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q3, 1), _mm_mullo_epi16(q2, _mm_set1_epi16(3))),
                                         _mm_add_epi16(_mm_add_epi16(q1, pq0), four)),
                           3),
            q2);

    // lines of strength 0 are outside mask, so with only4 every masked line is strong
    const V is4 = only4 ? _mm_set1_epi16(-1) : _mm_cmpeq_epi16(s, _mm_set1_epi16(4));
    const V m4 = _mm_and_si128(mask, is4);
    x[1] = sel(m4, sp2, p2);
    x[2] = sel(mask, sel(is4, sp1, np1), p1);
    x[3] = sel(mask, sel(is4, sp0, np0), p0);
    x[4] = sel(mask, sel(is4, sq0, nq0), q0);
    x[5] = sel(mask, sel(is4, sq1, nq1), q1);
    x[6] = sel(m4, sq2, q2);
}

// Filters eight chroma lines: x[0..3] hold p1 p0 q0 q1.
inline void chroma8(V* x, const uint8_t* bs, int index_a, int alpha, int beta)
{
    V s, tv;
    chroma_line_params(bs, index_a, &s, &tv);
    const V tc = _mm_add_epi16(tv, _mm_set1_epi16(1));
    const V va = _mm_set1_epi16(static_cast<int16_t>(alpha));
    const V vb = _mm_set1_epi16(static_cast<int16_t>(beta));
    const V p1 = x[0], p0 = x[1], q0 = x[2], q1 = x[3];
    const V zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    V mask = _mm_and_si128(_mm_cmplt_epi16(absdiff(p0, q0), va), _mm_cmpgt_epi16(s, zero));
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(absdiff(p1, p0), vb));
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(absdiff(q1, q0), vb));
    if (_mm_movemask_epi8(mask) == 0)
        return;
    const V is4 = _mm_cmpeq_epi16(s, _mm_set1_epi16(4));
    V delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    delta = _mm_srai_epi16(_mm_add_epi16(delta, _mm_set1_epi16(4)), 3);
    delta = _mm_max_epi16(_mm_min_epi16(delta, tc), _mm_sub_epi16(zero, tc));
    const V sp0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
    const V sq0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
    x[1] = sel(mask, sel(is4, sp0, _mm_add_epi16(p0, delta)), p0);
    x[2] = sel(mask, sel(is4, sq0, _mm_sub_epi16(q0, delta)), q0);
}

inline bool thresholds(int qp_av, int off_a, int off_b, int& index_a, int& alpha, int& beta)
{
    index_a = clip3(0, 51, qp_av + off_a);
    int index_b = clip3(0, 51, qp_av + off_b);
    alpha = kAlpha[index_a];
    beta = kBeta[index_b];
    return alpha != 0 && beta != 0;
}

}  // namespace

}  // namespace dsp::h264
