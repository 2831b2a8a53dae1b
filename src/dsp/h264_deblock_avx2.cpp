// Sample loops: let GCC vectorise them fully (clang vectorises at -O2 already).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <immintrin.h>

#include <cstring>

#include "dsp/h264_kernels.h"
#include "dsp/h264_tables.h"

#if defined(__x86_64__)

// Everything below is compiled for AVX2; the table hands these kernels out only on a
// processor that has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC target("avx2")
#endif

#include "dsp/h264_deblock_x86.h"

namespace dsp::h264 {

// Sixteen lines at a time on AVX2: the same arithmetic as the eight-line forms, one
// line to each 16-bit lane. Lines 0..7 sit in the low 128-bit half and lines 8..15 in
// the high one, so the per-half byte shuffles turn two 8 x 8 blocks at once.

namespace {

using W = __m256i;

inline W wabsdiff(W a, W b) { return _mm256_max_epi16(_mm256_sub_epi16(a, b), _mm256_sub_epi16(b, a)); }
inline W wsel(W m, W a, W b) { return _mm256_blendv_epi8(b, a, m); }

// Two 8-byte rows into one register: row a in the low half, row b in the high one.
inline W load8x2(const uint8_t* a, const uint8_t* b)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load8(a)), load8(b), 1);
}

// transpose8x8 in each half; the columns are widened to 16-bit lanes.
inline void wtranspose_in(const W* r, W* x, int n)
{
    W a0 = _mm256_unpacklo_epi8(r[0], r[1]), a1 = _mm256_unpacklo_epi8(r[2], r[3]);
    W a2 = _mm256_unpacklo_epi8(r[4], r[5]), a3 = _mm256_unpacklo_epi8(r[6], r[7]);
    W b0 = _mm256_unpacklo_epi16(a0, a1), b1 = _mm256_unpackhi_epi16(a0, a1);
    W b2 = _mm256_unpacklo_epi16(a2, a3), b3 = _mm256_unpackhi_epi16(a2, a3);
    W c[4] = {_mm256_unpacklo_epi32(b0, b2), _mm256_unpackhi_epi32(b0, b2), _mm256_unpacklo_epi32(b1, b3),
              _mm256_unpackhi_epi32(b1, b3)};
    const W zero = _mm256_setzero_si256();
    for (int i = 0; i < n / 2; ++i) {
        x[2 * i] = _mm256_unpacklo_epi8(c[i], zero);
        x[2 * i + 1] = _mm256_unpackhi_epi8(c[i], zero);
    }
}

// The way back: x[0..7] (16-bit lanes, one column each) into eight rows per half, in
// the low eight bytes of each half of r[].
inline void wtranspose_out(const W* x, W* r)
{
    W c[8];
    for (int i = 0; i < 8; ++i)
        c[i] = _mm256_packus_epi16(x[i], x[i]);
    W a0 = _mm256_unpacklo_epi8(c[0], c[1]), a1 = _mm256_unpacklo_epi8(c[2], c[3]);
    W a2 = _mm256_unpacklo_epi8(c[4], c[5]), a3 = _mm256_unpacklo_epi8(c[6], c[7]);
    W b0 = _mm256_unpacklo_epi16(a0, a1), b1 = _mm256_unpackhi_epi16(a0, a1);
    W b2 = _mm256_unpacklo_epi16(a2, a3), b3 = _mm256_unpackhi_epi16(a2, a3);
    W d0 = _mm256_unpacklo_epi32(b0, b2), d1 = _mm256_unpackhi_epi32(b0, b2);
    W d2 = _mm256_unpacklo_epi32(b1, b3), d3 = _mm256_unpackhi_epi32(b1, b3);
    r[0] = d0;
    r[1] = _mm256_srli_si256(d0, 8);
    r[2] = d1;
    r[3] = _mm256_srli_si256(d1, 8);
    r[4] = d2;
    r[5] = _mm256_srli_si256(d2, 8);
    r[6] = d3;
    r[7] = _mm256_srli_si256(d3, 8);
}

inline void store8x2(uint8_t* a, uint8_t* b, W v)
{
    store8(a, _mm256_castsi256_si128(v));
    store8(b, _mm256_extracti128_si256(v, 1));
}

// 16 bytes widened to 16 lanes, and back.
inline W widen16(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline __m128i narrow16(W x)
{
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(x, x), 0x08));
}

// tc0 of the strengths in the low four bytes of b (0 for strengths 0 and 4), byte
// for byte.
// The tc0 of strengths 0..4 of one QP as bytes of a word (0 for 0 and 4).
inline uint32_t tc0_word(int index_a)
{
    return uint32_t(kTc0[index_a][0]) << 8 | uint32_t(kTc0[index_a][1]) << 16 | uint32_t(kTc0[index_a][2]) << 24;
}

inline __m128i tc0_bytes(__m128i b, int index_a)
{
    return _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(tc0_word(index_a))), b);
}

// Bytes 0..7 of b, each repeated `lines` times (2 or 4) into 16 lanes of 16 bits.
inline W spread(__m128i b, int lines)
{
    b = _mm_unpacklo_epi8(b, b);
    if (lines == 4)
        b = _mm_unpacklo_epi16(b, b);
    return _mm256_cvtepu8_epi16(b);
}

inline __m128i bs_bytes(const uint8_t* bs)
{
    int32_t w;
    std::memcpy(&w, bs, 4);
    return _mm_cvtsi32_si128(w);
}

// Per-line strengths and tc0 of sixteen luma lines, four to a segment.
inline void lane_params(const uint8_t* bs, int index_a, int lines, W* s, W* tc0)
{
    const __m128i b = bs_bytes(bs);
    *s = spread(b, lines);
    *tc0 = spread(tc0_bytes(b, index_a), lines);
}

// What luma16 changed: no line, p1..q1 (x[2..5]) only, or p2..q2 (x[1..6]).
enum Changed { kNone, kInner, kOuter };

// luma8 over sixteen lines (bs[0..3], four lines to a segment).
// Inlined where it is used: the lines then stay in registers.
[[gnu::always_inline]] inline Changed luma16(W* x, const uint8_t* bs, int index_a, int alpha, int beta)
{
    W s, tc0;
    lane_params(bs, index_a, 4, &s, &tc0);
    const W va = _mm256_set1_epi16(static_cast<int16_t>(alpha));
    const W vb = _mm256_set1_epi16(static_cast<int16_t>(beta));
    const W p3 = x[0], p2 = x[1], p1 = x[2], p0 = x[3], q0 = x[4], q1 = x[5], q2 = x[6], q3 = x[7];
    const W zero = _mm256_setzero_si256();
    const W d0 = wabsdiff(p0, q0);
    W mask = _mm256_and_si256(_mm256_cmpgt_epi16(va, d0), _mm256_cmpgt_epi16(s, zero));
    mask = _mm256_and_si256(mask, _mm256_cmpgt_epi16(vb, wabsdiff(p1, p0)));
    mask = _mm256_and_si256(mask, _mm256_cmpgt_epi16(vb, wabsdiff(q1, q0)));
    if (_mm256_testz_si256(mask, mask))
        return kNone;
    const W ap = _mm256_cmpgt_epi16(vb, wabsdiff(p2, p0));
    const W aq = _mm256_cmpgt_epi16(vb, wabsdiff(q2, q0));
    const W one = _mm256_set1_epi16(1), two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
    // strengths 0..4: only 4 has bit 2, only 1..3 have bit 0 or 1
    uint32_t bs_word;
    std::memcpy(&bs_word, bs, 4);
    const bool has4 = (bs_word & 0x04040404u) != 0;
    const bool only4 = (bs_word & 0x03030303u) == 0;

    W np0 = p0, nq0 = q0, np1 = p1, nq1 = q1;
    if (!only4) {
        const W tc = _mm256_sub_epi16(_mm256_sub_epi16(tc0, ap), aq);
        const W ntc = _mm256_sub_epi16(zero, tc), ntc0 = _mm256_sub_epi16(zero, tc0);
        W delta = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1));
        delta = _mm256_srai_epi16(_mm256_add_epi16(delta, four), 3);
        delta = _mm256_max_epi16(_mm256_min_epi16(delta, tc), ntc);
        np0 = _mm256_add_epi16(p0, delta);
        nq0 = _mm256_sub_epi16(q0, delta);
        const W avg = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p0, q0), one), 1);
        W cp = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(p2, avg), _mm256_slli_epi16(p1, 1)), 1);
        W cq = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(q2, avg), _mm256_slli_epi16(q1, 1)), 1);
        np1 = wsel(ap, _mm256_add_epi16(p1, _mm256_max_epi16(_mm256_min_epi16(cp, tc0), ntc0)), p1);
        nq1 = wsel(aq, _mm256_add_epi16(q1, _mm256_max_epi16(_mm256_min_epi16(cq, tc0), ntc0)), q1);
        if (!has4) {
            x[2] = wsel(mask, np1, p1);
            x[3] = wsel(mask, np0, p0);
            x[4] = wsel(mask, nq0, q0);
            x[5] = wsel(mask, nq1, q1);
            return kInner;
        }
    }

    // bS == 4
    const W strong = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>((alpha >> 2) + 2)), d0);
    const W sp = _mm256_and_si256(ap, strong), sq = _mm256_and_si256(aq, strong);
    const W pq0 = _mm256_add_epi16(p0, q0);
    const W three = _mm256_set1_epi16(3);
    const W sp0 =
        wsel(sp,
             _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(p2, q1), four),
                                                _mm256_slli_epi16(_mm256_add_epi16(p1, pq0), 1)),
                               3),
             _mm256_srai_epi16(
                 _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), _mm256_add_epi16(q1, two)), 2));
    const W sp1 =
        wsel(sp, _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p2, p1), _mm256_add_epi16(pq0, two)), 2), p1);
    const W sp2 = wsel(
        sp,
        _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p3, 1), _mm256_mullo_epi16(p2, three)),
                                           _mm256_add_epi16(_mm256_add_epi16(p1, pq0), four)),
                          3),
        p2);
    const W sq0 =
        wsel(sq,
             _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(q2, p1), four),
                                                _mm256_slli_epi16(_mm256_add_epi16(q1, pq0), 1)),
                               3),
             _mm256_srai_epi16(
                 _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), _mm256_add_epi16(p1, two)), 2));
    const W sq1 =
        wsel(sq, _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(q2, q1), _mm256_add_epi16(pq0, two)), 2), q1);
    const W sq2 = wsel(
        sq,
        _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q3, 1), _mm256_mullo_epi16(q2, three)),
                                           _mm256_add_epi16(_mm256_add_epi16(q1, pq0), four)),
                          3),
        q2);

    // lines of strength 0 are outside mask, so with only4 every masked line is strong
    const W is4 = only4 ? _mm256_set1_epi16(-1) : _mm256_cmpeq_epi16(s, _mm256_set1_epi16(4));
    const W m4 = _mm256_and_si256(mask, is4);
    x[1] = wsel(m4, sp2, p2);
    x[2] = wsel(mask, wsel(is4, sp1, np1), p1);
    x[3] = wsel(mask, wsel(is4, sp0, np0), p0);
    x[4] = wsel(mask, wsel(is4, sq0, nq0), q0);
    x[5] = wsel(mask, wsel(is4, sq1, nq1), q1);
    x[6] = wsel(m4, sq2, q2);
    return kOuter;
}

// p1 p0 q0 q1 of sixteen lines (x[2..5]) back as four bytes a line: lines 0..3 and
// 8..11 in *lo, 4..7 and 12..15 in *hi, a line to each 32-bit lane.
inline void inner_rows(const W* x, W* lo, W* hi)
{
    const W p = _mm256_packus_epi16(x[2], x[3]);  // p1 then p0 of lines 0..7 (8..15)
    const W q = _mm256_packus_epi16(x[4], x[5]);
    const W pp = _mm256_unpacklo_epi8(p, _mm256_srli_si256(p, 8));
    const W qq = _mm256_unpacklo_epi8(q, _mm256_srli_si256(q, 8));
    *lo = _mm256_unpacklo_epi16(pp, qq);
    *hi = _mm256_unpackhi_epi16(pp, qq);
}

inline void store4_lines(uint8_t* p, ptrdiff_t along, __m128i v)
{
    store4(p, v);
    const int32_t w1 = _mm_extract_epi32(v, 1), w2 = _mm_extract_epi32(v, 2), w3 = _mm_extract_epi32(v, 3);
    std::memcpy(p + along, &w1, 4);
    std::memcpy(p + 2 * along, &w2, 4);
    std::memcpy(p + 3 * along, &w3, 4);
}

// The whole edge: the thresholds are looked up here, so that the caller passes its
// arguments straight on.
void luma_edge_avx2(uint8_t* q, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a, int off_b)
{
    uint32_t any;
    std::memcpy(&any, bs, 4);
    int index_a, alpha, beta;
    if (any == 0 || !thresholds(qp_av, off_a, off_b, index_a, alpha, beta))
        return;
    W x[8];
    if (along == 1) {
        for (int i = 0; i < 8; ++i)
            x[i] = widen16(q + (i - 4) * across);
        const Changed changed = luma16(x, bs, index_a, alpha, beta);
        if (changed == kNone)
            return;
        for (int i = 2; i < 6; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + (i - 4) * across), narrow16(x[i]));
        if (changed == kOuter) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q - 3 * across), narrow16(x[1]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 2 * across), narrow16(x[6]));
        }
    } else {
        // lines 0..3, 4..7, 8..11 and 12..15 from four pointers (few registers for
        // addresses, which the filter needs for its own values)
        uint8_t* const a = q - 4;
        uint8_t* const b = a + 4 * along;
        uint8_t* const c = a + 8 * along;
        uint8_t* const d = a + 12 * along;
        const ptrdiff_t s3 = 3 * along;
        W r[8];
        r[0] = load8x2(a, c);
        r[1] = load8x2(a + along, c + along);
        r[2] = load8x2(a + 2 * along, c + 2 * along);
        r[3] = load8x2(a + s3, c + s3);
        r[4] = load8x2(b, d);
        r[5] = load8x2(b + along, d + along);
        r[6] = load8x2(b + 2 * along, d + 2 * along);
        r[7] = load8x2(b + s3, d + s3);
        wtranspose_in(r, x, 8);
        const Changed changed = luma16(x, bs, index_a, alpha, beta);
        if (changed == kNone)
            return;
        if (changed == kInner) {
            // only p1..q1 changed: four bytes a line go back, from fewer shuffles
            W lo, hi;
            inner_rows(x, &lo, &hi);
            store4_lines(a + 2, along, _mm256_castsi256_si128(lo));
            store4_lines(b + 2, along, _mm256_castsi256_si128(hi));
            store4_lines(c + 2, along, _mm256_extracti128_si256(lo, 1));
            store4_lines(d + 2, along, _mm256_extracti128_si256(hi, 1));
            return;
        }
        wtranspose_out(x, r);
        store8x2(a, c, r[0]);
        store8x2(a + along, c + along, r[1]);
        store8x2(a + 2 * along, c + 2 * along, r[2]);
        store8x2(a + s3, c + s3, r[3]);
        store8x2(b, d, r[4]);
        store8x2(b + along, d + along, r[5]);
        store8x2(b + 2 * along, d + 2 * along, r[6]);
        store8x2(b + s3, d + s3, r[7]);
    }
}

// Four lines of four bytes, line k in 32-bit lane k.
inline __m128i rows4(const uint8_t* p, ptrdiff_t along)
{
    int32_t w[4];
    for (int k = 0; k < 4; ++k)
        std::memcpy(&w[k], p + k * along, 4);
    __m128i v = _mm_cvtsi32_si128(w[0]);
    v = _mm_insert_epi32(v, w[1], 1);
    v = _mm_insert_epi32(v, w[2], 2);
    return _mm_insert_epi32(v, w[3], 3);
}

// Eight lines of two bytes from the 16-bit lanes of v, a line to each.
inline void store2_lines(uint8_t* p, ptrdiff_t along, __m128i v)
{
    const uint16_t w[8] = {
        static_cast<uint16_t>(_mm_extract_epi16(v, 0)), static_cast<uint16_t>(_mm_extract_epi16(v, 1)),
        static_cast<uint16_t>(_mm_extract_epi16(v, 2)), static_cast<uint16_t>(_mm_extract_epi16(v, 3)),
        static_cast<uint16_t>(_mm_extract_epi16(v, 4)), static_cast<uint16_t>(_mm_extract_epi16(v, 5)),
        static_cast<uint16_t>(_mm_extract_epi16(v, 6)), static_cast<uint16_t>(_mm_extract_epi16(v, 7))};
    for (int k = 0; k < 8; ++k)
        std::memcpy(p + k * along, &w[k], 2);
}

// chroma8 over the two planes' lines: x[0..3] hold p1 p0 q0 q1.
// Lanes 0..7 are the first plane's, 8..15 the second's: s and tc (tc0 + 1) per line,
// va and vb (alpha and beta) per plane.
// Returns false when no line is filtered (x is then unchanged).
[[gnu::always_inline]] inline bool chroma16(W* x, W s, W tc, W va, W vb)
{
    const W p1 = x[0], p0 = x[1], q0 = x[2], q1 = x[3];
    const W zero = _mm256_setzero_si256(), two = _mm256_set1_epi16(2);
    W mask = _mm256_and_si256(_mm256_cmpgt_epi16(va, wabsdiff(p0, q0)), _mm256_cmpgt_epi16(s, zero));
    mask = _mm256_and_si256(mask, _mm256_cmpgt_epi16(vb, wabsdiff(p1, p0)));
    mask = _mm256_and_si256(mask, _mm256_cmpgt_epi16(vb, wabsdiff(q1, q0)));
    if (_mm256_testz_si256(mask, mask))
        return false;
    const W is4 = _mm256_cmpeq_epi16(s, _mm256_set1_epi16(4));
    W delta = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1));
    delta = _mm256_srai_epi16(_mm256_add_epi16(delta, _mm256_set1_epi16(4)), 3);
    delta = _mm256_max_epi16(_mm256_min_epi16(delta, tc), _mm256_sub_epi16(zero, tc));
    const W sp0 = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), _mm256_add_epi16(q1, two)), 2);
    const W sq0 = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), _mm256_add_epi16(p1, two)), 2);
    x[1] = wsel(mask, wsel(is4, sp0, _mm256_add_epi16(p0, delta)), p0);
    x[2] = wsel(mask, wsel(is4, sq0, _mm256_sub_epi16(q0, delta)), q0);
    return true;
}

void chroma_edges_avx2(uint8_t* qu, uint8_t* qv, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs_u, int qp_u,
                       const uint8_t* bs_v, int qp_v, int off_a, int off_b)
{
    uint32_t any_u, any_v;
    std::memcpy(&any_u, bs_u, 4);
    std::memcpy(&any_v, bs_v, 4);
    if ((any_u | any_v) == 0)
        return;
    int ia_u, alpha_u, beta_u, ia_v, alpha_v, beta_v;
    const bool on_u = thresholds(qp_u, off_a, off_b, ia_u, alpha_u, beta_u);
    bool on_v = on_u;
    ia_v = ia_u, alpha_v = alpha_u, beta_v = beta_u;
    if (qp_v != qp_u)
        on_v = thresholds(qp_v, off_a, off_b, ia_v, alpha_v, beta_v);
    if (!on_u && !on_v)
        return;
    // strengths of a plane whose thresholds are 0 count as 0
    const __m128i bu = on_u ? bs_bytes(bs_u) : _mm_setzero_si128();
    const __m128i bv = on_v ? bs_bytes(bs_v) : _mm_setzero_si128();
    const __m128i b = _mm_unpacklo_epi32(bu, bv);
    const W s = spread(b, 2);
    // one table for both planes: the second plane's in bytes 4..7, its strengths moved there
    const __m128i table = _mm_cvtsi64_si128(static_cast<long long>(uint64_t(tc0_word(ia_v)) << 32 | tc0_word(ia_u)));
    const __m128i tc0 =
        _mm_shuffle_epi8(table, _mm_add_epi8(b, _mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0)));
    const W tc = _mm256_add_epi16(spread(tc0, 2), _mm256_set1_epi16(1));
    const W va = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi16(static_cast<int16_t>(alpha_u))),
                                         _mm_set1_epi16(static_cast<int16_t>(alpha_v)), 1);
    const W vb = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi16(static_cast<int16_t>(beta_u))),
                                         _mm_set1_epi16(static_cast<int16_t>(beta_v)), 1);
    if (along == 1) {
        W x[4];
        for (int i = 0; i < 4; ++i)
            x[i] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(load8(qu + (i - 2) * across), load8(qv + (i - 2) * across)));
        if (!chroma16(x, s, tc, va, vb))
            return;
        for (int i = 1; i < 3; ++i) {
            const __m128i v = narrow16(x[i]);
            store8(qu + (i - 2) * across, v);
            store8(qv + (i - 2) * across, _mm_srli_si128(v, 8));
        }
    } else {
        // Four lines of four bytes (p1 p0 q0 q1) to a 128-bit half, inserted straight
        // from memory; one byte shuffle per half groups each column's four lines, and
        // two 32-bit unpacks join lines 0..3 and 4..7.
        const W a = _mm256_inserti128_si256(_mm256_castsi128_si256(rows4(qu - 2, along)), rows4(qv - 2, along), 1);
        const W b = _mm256_inserti128_si256(_mm256_castsi128_si256(rows4(qu + 4 * along - 2, along)),
                                            rows4(qv + 4 * along - 2, along), 1);
        const W by_column = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                             13, 2, 6, 10, 14, 3, 7, 11, 15);
        const W ca = _mm256_shuffle_epi8(a, by_column), cb = _mm256_shuffle_epi8(b, by_column);
        const W p = _mm256_unpacklo_epi32(ca, cb);  // p1 of lines 0..7, then p0
        const W q = _mm256_unpackhi_epi32(ca, cb);  // q0, then q1
        const W zero = _mm256_setzero_si256();
        W y[4] = {_mm256_unpacklo_epi8(p, zero), _mm256_unpackhi_epi8(p, zero), _mm256_unpacklo_epi8(q, zero),
                  _mm256_unpackhi_epi8(q, zero)};
        if (!chroma16(y, s, tc, va, vb))
            return;
        // only p0 and q0 change: two bytes a line go back, line k of each plane in
        // 16-bit lane k of its half
        const W pq = _mm256_unpacklo_epi8(_mm256_packus_epi16(y[1], y[1]), _mm256_packus_epi16(y[2], y[2]));
        store2_lines(qu - 1, along, _mm256_castsi256_si128(pq));
        store2_lines(qv - 1, along, _mm256_extracti128_si256(pq, 1));
    }
}

}  // namespace

void deblock_luma_edge_avx2(uint8_t* q0p, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                            int off_b)
{
    if (along == 1 || across == 1) {
        luma_edge_avx2(q0p, across, along, bs, qp_av, off_a, off_b);
        return;
    }
    deblock_luma_edge_sse2(q0p, across, along, bs, qp_av, off_a, off_b);
}

void deblock_chroma_edges_avx2(uint8_t* qu, uint8_t* qv, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs_u,
                               int qp_u, const uint8_t* bs_v, int qp_v, int off_a, int off_b)
{
    if (along == 1 || across == 1) {
        chroma_edges_avx2(qu, qv, across, along, bs_u, qp_u, bs_v, qp_v, off_a, off_b);
        return;
    }
    deblock_chroma_edges_sse2(qu, qv, across, along, bs_u, qp_u, bs_v, qp_v, off_a, off_b);
}

}  // namespace dsp::h264

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
