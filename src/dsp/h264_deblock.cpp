// Sample loops: let GCC vectorise them fully (clang vectorises at -O2 already).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "dsp/h264_deblock.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__)
// Set where the compiler accepts per-function targets: the AVX2 forms are then built whatever the
// build's baseline is, and have_avx2() decides at run time whether they are called.
#define QV_DEBLOCK_AVX2 1
#include <immintrin.h>
#endif
#endif

#include "dsp/h264_tables.h"

namespace dsp::h264 {

namespace {

inline int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }
// The reference filters need this only where a delta is added to p0 or taken from q0; the
// averaging formulas cannot leave 0..255.
inline uint8_t clip1(int v) { return static_cast<uint8_t>(clip3(0, 255, v)); }

}  // namespace

// Filters sixteen lines one sample at a time; the vector forms compute the same results. q0p is
// the first sample on the q side of the edge, across steps over the edge and along steps to the
// next line. Each line reads up to four samples on either side and changes at most three, so that
// much memory must exist around q0p. bs holds four strengths, one for each group of four lines.
void deblock_luma_edge_ref(uint8_t* q0p, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                           int off_b)
{
    // The offsets may push the sum outside the table range, so it is clamped: qp_av 48 with an
    // offset of 12 gives 60 and reads entry 51.
    int index_a = clip3(0, 51, qp_av + off_a);
    int index_b = clip3(0, 51, qp_av + off_b);
    int alpha = kAlpha[index_a], beta = kBeta[index_b];
    // The sample tests below are strict comparisons against these thresholds, so a zero threshold
    // can never be met and the whole edge stays as it is.
    if (alpha == 0 || beta == 0)
        return;
    for (int seg = 0; seg < 4; ++seg) {
        int s = bs[seg];
        if (s == 0)
            continue;
        // Strengths 1..3 select columns 0..2 of the table. Strength 4 has no column and takes the
        // branch that does not use tc0.
        int tc0 = s < 4 ? kTc0[index_a][s - 1] : 0;
        for (int k = 0; k < 4; ++k) {
            uint8_t* q = q0p + (4 * seg + k) * along;
            // The samples are copied out before any is written, because every formula below works
            // on unfiltered values, also after q[-across] has been replaced.
            int p0 = q[-across], p1 = q[-2 * across], p2 = q[-3 * across];
            int q0 = q[0], q1 = q[across], q2 = q[2 * across];
            // A large step is taken for picture content and left alone; only a small step between
            // two smooth sides is smoothed.
            if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
                continue;
            int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
            if (s < 4) {
                // The limit grows by one for each side that is flat as far as its third sample:
                // tc0 of 2 with both sides flat allows a change of 4.
                int tc = tc0 + (ap < beta) + (aq < beta);
                // With p1 = p0 = 60, q0 = q1 = 68 and tc = 4 this is (32 - 8 + 4) >> 3 = 3, so p0
                // becomes 63 and q0 becomes 65.
                int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
                q[-across] = clip1(p0 + delta);
                q[0] = clip1(q0 - delta);
                // Moves p1 towards the mean of p2 and the edge average by at most tc0. It never
                // passes that mean, so the result stays within a byte without clip1.
                if (ap < beta)
                    q[-2 * across] =
                        static_cast<uint8_t>(p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1));
                if (aq < beta)
                    q[across] = static_cast<uint8_t>(q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1));
            } else {
                int p3 = q[-4 * across], q3 = q[3 * across];
                // The long filter needs a step well below alpha: with alpha 40 the step must be
                // under 12.
                bool strong = std::abs(p0 - q0) < ((alpha >> 2) + 2);
                // The weights of each formula add up to its divisor, so flat areas keep their
                // value and no clipping is needed. With all p samples 60 and all q samples 68, p2
                // p1 p0 become 61 62 63, and the q side below mirrors this with 65 66 67.
                if (ap < beta && strong) {
                    q[-across] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
                    q[-2 * across] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
                    q[-3 * across] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
                } else {
                    // A textured side, or too large a step, changes only the sample next to the
                    // edge: the same 60 and 68 give (120 + 60 + 68 + 2) >> 2 = 62.
                    q[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
                }
                // The q side is decided by its own flatness, so one side can get the long filter
                // while the other gets the short one.
                if (aq < beta && strong) {
                    q[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
                    q[across] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
                    q[2 * across] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
                } else {
                    q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
                }
            }
        }
    }
}

// The chroma counterpart works on eight lines, two to a strength. It reads two samples on either
// side and changes only p0 and q0, so there is no flatness test and no long filter.
void deblock_chroma_edge_ref(uint8_t* q0p, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                             int off_b)
{
    int index_a = clip3(0, 51, qp_av + off_a);
    int index_b = clip3(0, 51, qp_av + off_b);
    int alpha = kAlpha[index_a], beta = kBeta[index_b];
    if (alpha == 0 || beta == 0)
        return;
    for (int seg = 0; seg < 4; ++seg) {
        int s = bs[seg];
        if (s == 0)
            continue;
        // Where luma adds to tc0 by side flatness, chroma adds a fixed one, so strengths 1..3 can
        // change a sample even when tc0 is 0.
        int tc = s < 4 ? kTc0[index_a][s - 1] + 1 : 0;
        for (int k = 0; k < 2; ++k) {
            uint8_t* q = q0p + (2 * seg + k) * along;
            int p0 = q[-across], p1 = q[-2 * across];
            int q0 = q[0], q1 = q[across];
            if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
                continue;
            if (s < 4) {
                int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
                q[-across] = clip1(p0 + delta);
                q[0] = clip1(q0 - delta);
            } else {
                // Both results come from the copies taken above, so the order of the two writes
                // does not matter.
                q[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
                q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
            }
        }
    }
}

#if defined(__SSE2__)

namespace {

using V = __m128i;

// One of the two differences is not negative, and the larger is the magnitude. Lanes hold sample
// values of 0..255, so the subtraction cannot overflow.
inline V absdiff(V a, V b) { return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a)); }
// Takes a where m is set and b elsewhere, bit by bit, so m must be all ones or all zeros in each
// lane, as the compares produce it.
inline V sel(V m, V a, V b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
// Samples are widened to 16 bits so that differences and weighted sums keep their sign and do not
// wrap.
inline V lo16(V x) { return _mm_unpacklo_epi8(x, _mm_setzero_si128()); }

inline V load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const V*>(p)); }
inline void store8(uint8_t* p, V v) { _mm_storel_epi64(reinterpret_cast<V*>(p), v); }
inline V load4(const uint8_t* p)
{
    // Goes through memcpy because p has no alignment guarantee; exactly four bytes are touched and
    // the upper lanes of the register become zero.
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
    // Interleaving bytes, then pairs, then groups of four moves byte k of row j to byte j of
    // column k. Each last step yields two columns in one register, and the shifts by 8 bring the
    // second one down.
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
    // A lane of mask is all ones exactly where the reference would filter that line: strength
    // above 0 and all three steps under their thresholds.
    V mask = _mm_and_si128(_mm_cmplt_epi16(d0, va), _mm_cmpgt_epi16(s, zero));
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(absdiff(p1, p0), vb));
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(absdiff(q1, q0), vb));
    // With no line to filter, x is left untouched and the caller writes the same samples back.
    if (_mm_movemask_epi8(mask) == 0)
        return;
    // ap and aq are masks, so a true lane reads as -1 when used as a number; the tc computation
    // below relies on that.
    const V ap = _mm_cmplt_epi16(absdiff(p2, p0), vb);
    const V aq = _mm_cmplt_epi16(absdiff(q2, q0), vb);
    const V one = _mm_set1_epi16(1), two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    // Lines of strength 4 take the strong filter, the others the normal one; most edges
    // have only one kind, and the other is not computed for them.
    const bool has4 = bs[0] == 4 || bs[1] == 4;
    // Strength 0 counts as compatible with 4 here, since such lines are already excluded by mask.
    // Strengths 4 and 0 together therefore skip the normal filter.
    const bool only4 = (bs[0] == 4 || bs[0] == 0) && (bs[1] == 4 || bs[1] == 0);

    // Start from the unfiltered samples so that the final selection has defined inputs even when
    // the normal filter is skipped.
    V np0 = p0, nq0 = q0, np1 = p1, nq1 = q1;
    if (!only4) {
        // Subtracting a mask of -1 adds one: tc0 of 2 with both sides flat gives 2 + 1 + 1 = 4, as
        // in the reference.
        const V tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
        const V ntc = _mm_sub_epi16(zero, tc), ntc0 = _mm_sub_epi16(zero, tc0);
        // The sum stays within 1275 either way before rounding, far inside a signed 16-bit lane.
        V delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
        delta = _mm_srai_epi16(_mm_add_epi16(delta, four), 3);
        delta = _mm_max_epi16(_mm_min_epi16(delta, tc), ntc);
        // These two may leave 0..255. They are not clipped here: the unsigned saturating pack in
        // the caller does the work of clip1.
        np0 = _mm_add_epi16(p0, delta);
        nq0 = _mm_sub_epi16(q0, delta);
        const V avg = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), one), 1);
        V cp = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1);
        V cq = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1);
        // The inner samples move only on a flat side; the clamp uses tc0 itself, not the enlarged
        // tc.
        np1 = sel(ap, _mm_add_epi16(p1, _mm_max_epi16(_mm_min_epi16(cp, tc0), ntc0)), p1);
        nq1 = sel(aq, _mm_add_epi16(q1, _mm_max_epi16(_mm_min_epi16(cq, tc0), ntc0)), q1);
        // Without a strength 4 the third samples cannot change, so only x[2..5] are written and
        // the strong filter is skipped.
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
    // A side takes the long filter only if it is flat and the step across the edge is small;
    // otherwise the short formula is chosen for p0 or q0, and the other samples of that side stay.
    const V sp = _mm_and_si128(ap, strong), sq = _mm_and_si128(aq, strong);
    // Every long formula contains p0 + q0, so the sum is shared. The largest total is 8 * 255 + 4
    // = 2044, which fits the lanes.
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
    // p2 and q2 change only on strength 4 lines, so they need this narrower mask; the other four
    // samples choose between the two filters by is4.
    const V m4 = _mm_and_si128(mask, is4);
    x[1] = sel(m4, sp2, p2);
    // The inner selection picks the filter by strength and the outer one restores lines that are
    // not filtered at all.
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
    // Becomes tc0 + 1 in every lane, including strengths 0 and 4, where it has no effect: the
    // first are masked out and the second take the other formula.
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
    // Both filters are computed for all lines and chosen per lane at the end; each is short, so
    // there is no split by strength as in luma8.
    const V is4 = _mm_cmpeq_epi16(s, _mm_set1_epi16(4));
    V delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    delta = _mm_srai_epi16(_mm_add_epi16(delta, _mm_set1_epi16(4)), 3);
    delta = _mm_max_epi16(_mm_min_epi16(delta, tc), _mm_sub_epi16(zero, tc));
    const V sp0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
    const V sq0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
    // Only p0 and q0 are replaced. As in luma8, a result outside 0..255 is left for the caller's
    // saturating pack.
    x[1] = sel(mask, sel(is4, sp0, _mm_add_epi16(p0, delta)), p0);
    x[2] = sel(mask, sel(is4, sq0, _mm_sub_epi16(q0, delta)), q0);
}

// Derives both thresholds as the reference does and returns whether any line could be filtered.
// index_a goes back to the caller too, since the tc0 lookup needs it.
bool thresholds(int qp_av, int off_a, int off_b, int& index_a, int& alpha, int& beta)
{
    index_a = clip3(0, 51, qp_av + off_a);
    int index_b = clip3(0, 51, qp_av + off_b);
    alpha = kAlpha[index_a];
    beta = kBeta[index_b];
    return alpha != 0 && beta != 0;
}

}  // namespace

// Filters the sixteen luma lines in two groups of eight, one 16-bit lane to a line. Samples are
// arranged as one register per distance from the edge, filtered by luma8 and written back.
void deblock_luma_edge_x8(uint8_t* q0p, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                          int off_b)
{
    // The vector paths need adjacent bytes in one direction: either the lines lie side by side or
    // the samples across the edge do. Any other pair of strides goes to the scalar form.
    if (along != 1 && across != 1) {
        deblock_luma_edge_ref(q0p, across, along, bs, qp_av, off_a, off_b);
        return;
    }
    int index_a, alpha, beta;
    if (!thresholds(qp_av, off_a, off_b, index_a, alpha, beta))
        return;
    for (int half = 0; half < 2; ++half) {
        // Each group covers two strengths of four lines: the second one uses bs[2] and bs[3] and
        // starts eight lines further along.
        const uint8_t* hb = bs + 2 * half;
        if ((hb[0] | hb[1]) == 0)
            continue;
        uint8_t* q = q0p + 8 * half * along;
        V x[8];
        if (along == 1) {
            // The edge runs along a row, so each row already holds one sample position for eight
            // lines: i = 0 loads p3 from four rows before the edge and i = 4 loads q0.
            for (int i = 0; i < 8; ++i)
                x[i] = lo16(load8(q + (i - 4) * across));
            luma8(x, hb, index_a, alpha, beta);
            // The outermost rows p3 and q3 are inputs only and are not written.
            for (int i = 1; i < 7; ++i)
                store8(q + (i - 4) * across, _mm_packus_epi16(x[i], x[i]));
        } else {
            V r[8], c[8];
            // The edge crosses the rows here, so each line is eight adjacent bytes starting at p3,
            // and a transpose turns lines into sample positions.
            for (int k = 0; k < 8; ++k)
                r[k] = load8(q + k * along - 4);
            transpose8x8(r, c);
            for (int i = 0; i < 8; ++i)
                x[i] = lo16(c[i]);
            luma8(x, hb, index_a, alpha, beta);
            // Packing saturates to 0..255, which completes the clipping of p0 and q0.
            for (int i = 0; i < 8; ++i)
                c[i] = _mm_packus_epi16(x[i], x[i]);
            transpose8x8(c, r);
            // Whole eight-byte lines are stored, so p3 and q3 are rewritten with the values that
            // were read.
            for (int k = 0; k < 8; ++k)
                store8(q + k * along - 4, r[k]);
        }
    }
}

// All eight chroma lines fit one register, so there is a single pass where luma needs two.
void deblock_chroma_edge_x8(uint8_t* q0p, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                            int off_b)
{
    if (along != 1 && across != 1) {
        deblock_chroma_edge_ref(q0p, across, along, bs, qp_av, off_a, off_b);
        return;
    }
    int index_a, alpha, beta;
    if (!thresholds(qp_av, off_a, off_b, index_a, alpha, beta))
        return;
    // Strengths are tested together: with all four at 0 no sample is loaded.
    if ((bs[0] | bs[1] | bs[2] | bs[3]) == 0)
        return;
    V x[4];
    if (along == 1) {
        for (int i = 0; i < 4; ++i)
            x[i] = lo16(load8(q0p + (i - 2) * across));
        chroma8(x, bs, index_a, alpha, beta);
        // Only the two rows next to the edge can have changed.
        store8(q0p - across, _mm_packus_epi16(x[1], x[1]));
        store8(q0p, _mm_packus_epi16(x[2], x[2]));
    } else {
        V r[8], c[8];
        // Four bytes per line starting at p1 are all the filter needs. The same transpose serves,
        // with the sample positions in its first four columns.
        for (int k = 0; k < 8; ++k)
            r[k] = load4(q0p + k * along - 2);
        transpose8x8(r, c);
        for (int i = 0; i < 4; ++i)
            x[i] = lo16(c[i]);
        chroma8(x, bs, index_a, alpha, beta);
        for (int i = 0; i < 4; ++i)
            c[i] = _mm_packus_epi16(x[i], x[i]);
        // The transpose takes eight columns. The four unused ones only fill the upper half of each
        // line, which store4 drops.
        for (int i = 4; i < 8; ++i)
            c[i] = _mm_setzero_si128();
        transpose8x8(c, r);
        for (int k = 0; k < 8; ++k)
            store4(q0p + k * along - 2, r[k]);
    }
}

#if defined(QV_DEBLOCK_AVX2)

// Sixteen lines at a time on AVX2: the same arithmetic as the eight-line forms, one
// line to each 16-bit lane. Lines 0..7 sit in the low 128-bit half and lines 8..15 in
// the high one, so the per-half byte shuffles turn two 8 x 8 blocks at once.
#define QV_AVX2 __attribute__((target("avx2")))

namespace {

using W = __m256i;

QV_AVX2 inline W wabsdiff(W a, W b) { return _mm256_max_epi16(_mm256_sub_epi16(a, b), _mm256_sub_epi16(b, a)); }
// The blend instruction takes its second operand where the mask is set, hence the swapped
// arguments: the meaning is that of sel, a where m is set.
QV_AVX2 inline W wsel(W m, W a, W b) { return _mm256_blendv_epi8(b, a, m); }

// Two 8-byte rows into one register: row a in the low half, row b in the high one.
QV_AVX2 inline W load8x2(const uint8_t* a, const uint8_t* b)
{
    // The cast leaves the upper half undefined; the insert then fills it, so no undefined bits
    // remain.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load8(a)), load8(b), 1);
}
QV_AVX2 inline W load4x2(const uint8_t* a, const uint8_t* b)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load4(a)), load4(b), 1);
}

// transpose8x8 in each half; the columns are widened to 16-bit lanes.
QV_AVX2 inline void wtranspose_in(const W* r, W* x, int n)
{
    W a0 = _mm256_unpacklo_epi8(r[0], r[1]), a1 = _mm256_unpacklo_epi8(r[2], r[3]);
    W a2 = _mm256_unpacklo_epi8(r[4], r[5]), a3 = _mm256_unpacklo_epi8(r[6], r[7]);
    W b0 = _mm256_unpacklo_epi16(a0, a1), b1 = _mm256_unpackhi_epi16(a0, a1);
    W b2 = _mm256_unpacklo_epi16(a2, a3), b3 = _mm256_unpackhi_epi16(a2, a3);
    W c[4] = {_mm256_unpacklo_epi32(b0, b2), _mm256_unpackhi_epi32(b0, b2), _mm256_unpacklo_epi32(b1, b3),
              _mm256_unpackhi_epi32(b1, b3)};
    const W zero = _mm256_setzero_si256();
    // Each c[i] holds two columns per half. Unpacking its low and high bytes with zero separates
    // and widens them in one step. Only x[0..n-1] are written: n is 8 for luma and 4 for chroma.
    for (int i = 0; i < n / 2; ++i) {
        x[2 * i] = _mm256_unpacklo_epi8(c[i], zero);
        x[2 * i + 1] = _mm256_unpackhi_epi8(c[i], zero);
    }
}

// The way back: x[0..7] (16-bit lanes, one column each) into eight rows per half, in
// the low eight bytes of each half of r[].
QV_AVX2 inline void wtranspose_out(const W* x, W* r)
{
    W c[8];
    // Packing also works within each half, so the eight saturated bytes of a column land in the
    // low part of the half their lines belong to.
    for (int i = 0; i < 8; ++i)
        c[i] = _mm256_packus_epi16(x[i], x[i]);
    W a0 = _mm256_unpacklo_epi8(c[0], c[1]), a1 = _mm256_unpacklo_epi8(c[2], c[3]);
    W a2 = _mm256_unpacklo_epi8(c[4], c[5]), a3 = _mm256_unpacklo_epi8(c[6], c[7]);
    W b0 = _mm256_unpacklo_epi16(a0, a1), b1 = _mm256_unpackhi_epi16(a0, a1);
    W b2 = _mm256_unpacklo_epi16(a2, a3), b3 = _mm256_unpackhi_epi16(a2, a3);
    W d0 = _mm256_unpacklo_epi32(b0, b2), d1 = _mm256_unpackhi_epi32(b0, b2);
    W d2 = _mm256_unpacklo_epi32(b1, b3), d3 = _mm256_unpackhi_epi32(b1, b3);
    r[0] = d0;
    // Each of the four final registers carries two rows per half; the shift brings the second row
    // into the low eight bytes, where the stores take it.
    r[1] = _mm256_srli_si256(d0, 8);
    r[2] = d1;
    r[3] = _mm256_srli_si256(d1, 8);
    r[4] = d2;
    r[5] = _mm256_srli_si256(d2, 8);
    r[6] = d3;
    r[7] = _mm256_srli_si256(d3, 8);
}

QV_AVX2 inline void store8x2(uint8_t* a, uint8_t* b, W v)
{
    // Mirrors the two-row loads: the low half belongs to the first address and the high half to
    // the second.
    store8(a, _mm256_castsi256_si128(v));
    store8(b, _mm256_extracti128_si256(v, 1));
}
QV_AVX2 inline void store4x2(uint8_t* a, uint8_t* b, W v)
{
    store4(a, _mm256_castsi256_si128(v));
    store4(b, _mm256_extracti128_si256(v, 1));
}

// 16 bytes widened to 16 lanes, and back.
QV_AVX2 inline W widen16(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
QV_AVX2 inline __m128i narrow16(W x)
{
    // The pack leaves the useful bytes in the low quarter of each half, that is in 64-bit elements
    // 0 and 2. The permute constant 0x08 brings those two together in the low half.
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(x, x), 0x08));
}

// tc0 of the strengths in the low four bytes of b (0 for strengths 0 and 4), byte
// for byte.
// The tc0 of strengths 0..4 of one QP as bytes of a word (0 for 0 and 4).
inline uint32_t tc0_word(int index_a)
{
    // Byte n of the word is the tc0 of strength n. Byte 0 stays 0, and strength 4 falls just past
    // the word.
    return uint32_t(kTc0[index_a][0]) << 8 | uint32_t(kTc0[index_a][1]) << 16 | uint32_t(kTc0[index_a][2]) << 24;
}

QV_AVX2 inline __m128i tc0_bytes(__m128i b, int index_a)
{
    // The strengths serve as shuffle indices into the word. Strength 4 picks byte 4, which is 0
    // because the move clears the rest of the register.
    return _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(tc0_word(index_a))), b);
}

// Bytes 0..7 of b, each repeated `lines` times (2 or 4) into 16 lanes of 16 bits.
QV_AVX2 inline W spread(__m128i b, int lines)
{
    // Doubling the bytes gives two lanes per strength and doubling the pairs gives four: 1 2 3 4
    // becomes 1 1 2 2 3 3 4 4, then four of each. With four lines only bytes 0..3 of b are used.
    b = _mm_unpacklo_epi8(b, b);
    if (lines == 4)
        b = _mm_unpacklo_epi16(b, b);
    return _mm256_cvtepu8_epi16(b);
}

QV_AVX2 inline __m128i bs_bytes(const uint8_t* bs)
{
    int32_t w;
    std::memcpy(&w, bs, 4);
    return _mm_cvtsi32_si128(w);
}

// Per-line strengths and tc0 of sixteen luma lines, four to a segment.
QV_AVX2 inline void lane_params(const uint8_t* bs, int index_a, int lines, W* s, W* tc0)
{
    // The four strengths are expanded after the tc0 lookup, so one shuffle serves all sixteen
    // lines.
    const __m128i b = bs_bytes(bs);
    *s = spread(b, lines);
    *tc0 = spread(tc0_bytes(b, index_a), lines);
}

// luma8 over sixteen lines (bs[0..3], four lines to a segment).
// Inlined where it is used: the lines then stay in registers.
// Returns false when no line is filtered (x is then unchanged).
[[gnu::always_inline]] QV_AVX2 inline bool luma16(W* x, const uint8_t* bs, int index_a, int alpha, int beta)
{
    W s, tc0;
    lane_params(bs, index_a, 4, &s, &tc0);
    const W va = _mm256_set1_epi16(static_cast<int16_t>(alpha));
    const W vb = _mm256_set1_epi16(static_cast<int16_t>(beta));
    const W p3 = x[0], p2 = x[1], p1 = x[2], p0 = x[3], q0 = x[4], q1 = x[5], q2 = x[6], q3 = x[7];
    const W zero = _mm256_setzero_si256();
    const W d0 = wabsdiff(p0, q0);
    // The compare is a greater-than with the threshold first, which is the same strict test as
    // difference below threshold.
    W mask = _mm256_and_si256(_mm256_cmpgt_epi16(va, d0), _mm256_cmpgt_epi16(s, zero));
    mask = _mm256_and_si256(mask, _mm256_cmpgt_epi16(vb, wabsdiff(p1, p0)));
    mask = _mm256_and_si256(mask, _mm256_cmpgt_epi16(vb, wabsdiff(q1, q0)));
    // The test is true when the mask has no bit set. The caller can then skip the transpose back
    // and all stores.
    if (_mm256_testz_si256(mask, mask))
        return false;
    const W ap = _mm256_cmpgt_epi16(vb, wabsdiff(p2, p0));
    const W aq = _mm256_cmpgt_epi16(vb, wabsdiff(q2, q0));
    const W one = _mm256_set1_epi16(1), two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
    // strengths 0..4: only 4 has bit 2, only 1..3 have bit 0 or 1
    uint32_t bs_word;
    std::memcpy(&bs_word, bs, 4);
    // Testing the four strengths as one word avoids a loop: for 4 0 0 4 has4 and only4 are both
    // true, so the normal filter is skipped.
    const bool has4 = (bs_word & 0x04040404u) != 0;
    const bool only4 = (bs_word & 0x03030303u) == 0;

    W np0 = p0, nq0 = q0, np1 = p1, nq1 = q1;
    if (!only4) {
        // As in luma8, the flatness masks count as -1, so each subtraction raises the limit by one
        // on a flat side.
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
        // No line has strength 4, so x[1] and x[6] are already final.
        if (!has4) {
            x[2] = wsel(mask, np1, p1);
            x[3] = wsel(mask, np0, p0);
            x[4] = wsel(mask, nq0, q0);
            x[5] = wsel(mask, nq1, q1);
            return true;
        }
    }

    // bS == 4
    const W strong = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>((alpha >> 2) + 2)), d0);
    // Flatness is judged per side and the small step is shared by both, so the two sides of a line
    // can still end up with different filters.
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
    // The third samples use the mask limited to strength 4, because the normal filter never
    // touches them.
    x[1] = wsel(m4, sp2, p2);
    x[2] = wsel(mask, wsel(is4, sp1, np1), p1);
    x[3] = wsel(mask, wsel(is4, sp0, np0), p0);
    x[4] = wsel(mask, wsel(is4, sq0, nq0), q0);
    x[5] = wsel(mask, wsel(is4, sq1, nq1), q1);
    x[6] = wsel(m4, sq2, q2);
    return true;
}

// The whole edge: the thresholds are looked up here, so that the caller passes its
// arguments straight on.
QV_AVX2 void luma_edge_avx2(uint8_t* q, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                            int off_b)
{
    uint32_t any;
    std::memcpy(&any, bs, 4);
    int index_a, alpha, beta;
    // The strengths are tested first: an edge with all of them at 0 returns without looking at the
    // threshold tables.
    if (any == 0 || !thresholds(qp_av, off_a, off_b, index_a, alpha, beta))
        return;
    W x[8];
    if (along == 1) {
        // One sample row of sixteen bytes becomes one register with a lane per line, from p3 at i
        // = 0 to q3 at i = 7.
        for (int i = 0; i < 8; ++i)
            x[i] = widen16(q + (i - 4) * across);
        if (!luma16(x, bs, index_a, alpha, beta))
            return;
        // narrow16 saturates, which clips p0 and q0. Rows 0 and 7 are p3 and q3, which the filter
        // does not change.
        for (int i = 1; i < 7; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + (i - 4) * across), narrow16(x[i]));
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
        if (!luma16(x, bs, index_a, alpha, beta))
            return;
        wtranspose_out(x, r);
        // The rows must go back in the pairing used for loading, or lines from the two halves
        // would change places.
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

// chroma8 over the two planes' lines: x[0..3] hold p1 p0 q0 q1.
// Lanes 0..7 are the first plane's, 8..15 the second's: s and tc (tc0 + 1) per line,
// va and vb (alpha and beta) per plane.
// Returns false when no line is filtered (x is then unchanged).
[[gnu::always_inline]] QV_AVX2 inline bool chroma16(W* x, W s, W tc, W va, W vb)
{
    const W p1 = x[0], p0 = x[1], q0 = x[2], q1 = x[3];
    const W zero = _mm256_setzero_si256(), two = _mm256_set1_epi16(2);
    // The strengths and thresholds arrive already laid out per lane, so lines of two planes with
    // different quantisers go through the same compares.
    W mask = _mm256_and_si256(_mm256_cmpgt_epi16(va, wabsdiff(p0, q0)), _mm256_cmpgt_epi16(s, zero));
    mask = _mm256_and_si256(mask, _mm256_cmpgt_epi16(vb, wabsdiff(p1, p0)));
    mask = _mm256_and_si256(mask, _mm256_cmpgt_epi16(vb, wabsdiff(q1, q0)));
    if (_mm256_testz_si256(mask, mask))
        return false;
    const W is4 = _mm256_cmpeq_epi16(s, _mm256_set1_epi16(4));
    W delta = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1));
    delta = _mm256_srai_epi16(_mm256_add_epi16(delta, _mm256_set1_epi16(4)), 3);
    // The limit is used symmetrically. The lanes of strength 4 are clamped as well, but their
    // delta is discarded by the selection below.
    delta = _mm256_max_epi16(_mm256_min_epi16(delta, tc), _mm256_sub_epi16(zero, tc));
    const W sp0 = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), _mm256_add_epi16(q1, two)), 2);
    const W sq0 = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), _mm256_add_epi16(p1, two)), 2);
    x[1] = wsel(mask, wsel(is4, sp0, _mm256_add_epi16(p0, delta)), p0);
    x[2] = wsel(mask, wsel(is4, sq0, _mm256_sub_epi16(q0, delta)), q0);
    return true;
}

// Filters eight lines of each chroma plane in one pass, the first plane in the low half and the
// second in the high half. Both share strides and offsets but have their own strengths and
// quantiser.
QV_AVX2 void chroma_edges_avx2(uint8_t* qu, uint8_t* qv, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs_u,
                               int qp_u, const uint8_t* bs_v, int qp_v, int off_a, int off_b)
{
    uint32_t any_u, any_v;
    std::memcpy(&any_u, bs_u, 4);
    std::memcpy(&any_v, bs_v, 4);
    if ((any_u | any_v) == 0)
        return;
    int ia_u, alpha_u, beta_u, ia_v, alpha_v, beta_v;
    const bool on_u = thresholds(qp_u, off_a, off_b, ia_u, alpha_u, beta_u);
    // Planes with equal quantisers share one threshold lookup, as the offsets are common; a second
    // lookup is made only when they differ.
    bool on_v = on_u;
    ia_v = ia_u, alpha_v = alpha_u, beta_v = beta_u;
    if (qp_v != qp_u)
        on_v = thresholds(qp_v, off_a, off_b, ia_v, alpha_v, beta_v);
    if (!on_u && !on_v)
        return;
    // strengths of a plane whose thresholds are 0 count as 0
    const __m128i bu = on_u ? bs_bytes(bs_u) : _mm_setzero_si128();
    const __m128i bv = on_v ? bs_bytes(bs_v) : _mm_setzero_si128();
    // The first plane's strengths take bytes 0..3 and the second's bytes 4..7, so spreading each
    // over two lines gives lanes 0..7 and 8..15.
    const __m128i b = _mm_unpacklo_epi32(bu, bv);
    const W s = spread(b, 2);
    // one table for both planes: the second plane's in bytes 4..7, its strengths moved there
    const __m128i table = _mm_cvtsi64_si128(static_cast<long long>(uint64_t(tc0_word(ia_v)) << 32 | tc0_word(ia_u)));
    // Adding 4 to the second plane's strengths points them at their own half of the table:
    // strength 2 becomes index 6. The first plane's strength 4 reads byte 4 and the second's reads
    // byte 8, which are both 0.
    const __m128i tc0 =
        _mm_shuffle_epi8(table, _mm_add_epi8(b, _mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0)));
    const W tc = _mm256_add_epi16(spread(tc0, 2), _mm256_set1_epi16(1));
    // The two planes may have different thresholds, so each half of the register is filled
    // separately.
    const W va = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi16(static_cast<int16_t>(alpha_u))),
                                         _mm_set1_epi16(static_cast<int16_t>(alpha_v)), 1);
    const W vb = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi16(static_cast<int16_t>(beta_u))),
                                         _mm_set1_epi16(static_cast<int16_t>(beta_v)), 1);
    if (along == 1) {
        W x[4];
        // Eight samples from each plane are joined into sixteen bytes before widening, in the same
        // plane order as the strengths.
        for (int i = 0; i < 4; ++i)
            x[i] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(load8(qu + (i - 2) * across), load8(qv + (i - 2) * across)));
        if (!chroma16(x, s, tc, va, vb))
            return;
        // Only p0 and q0 are stored. The first plane's row is in the low eight bytes and the
        // second's is shifted down from the high eight.
        for (int i = 1; i < 3; ++i) {
            const __m128i v = narrow16(x[i]);
            store8(qu + (i - 2) * across, v);
            store8(qv + (i - 2) * across, _mm_srli_si128(v, 8));
        }
    } else {
        W r[8];
        // Line k of both planes goes into one register, four bytes each from p1 to q1.
        for (int k = 0; k < 8; ++k)
            r[k] = load4x2(qu + k * along - 2, qv + k * along - 2);
        W y[8];
        wtranspose_in(r, y, 4);
        if (!chroma16(y, s, tc, va, vb))
            return;
        // The transpose in filled only y[0..3], while the way back reads eight columns, so the
        // rest must be given a value first.
        for (int i = 4; i < 8; ++i)
            y[i] = _mm256_setzero_si256();
        wtranspose_out(y, r);
        // Only the low four bytes of each half are written, so neighbouring samples outside p1..q1
        // are not touched.
        for (int k = 0; k < 8; ++k)
            store4x2(qu + k * along - 2, qv + k * along - 2, r[k]);
    }
}

bool have_avx2()
{
    // The processor is asked once and the answer kept, since this is called for each edge.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

}  // namespace

#endif  // QV_DEBLOCK_AVX2

// Picks the sixteen-line form where the processor has it. luma_edge_avx2 takes any along other
// than 1 to mean that across is 1, so the strides are checked before the call; the eight-line form
// handles the rest.
void deblock_luma_edge(uint8_t* q0p, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                       int off_b)
{
#if defined(QV_DEBLOCK_AVX2)
    if ((along == 1 || across == 1) && have_avx2()) {
        luma_edge_avx2(q0p, across, along, bs, qp_av, off_a, off_b);
        return;
    }
#endif
    deblock_luma_edge_x8(q0p, across, along, bs, qp_av, off_a, off_b);
}

// A single plane has only eight lines, which already fit a 128-bit register, so the wider form is
// not used here.
void deblock_chroma_edge(uint8_t* q0p, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                         int off_b)
{
    deblock_chroma_edge_x8(q0p, across, along, bs, qp_av, off_a, off_b);
}

// Takes the same edge of both planes so that they can share one wide pass. Otherwise the planes
// are filtered one after the other, with the same samples as result.
void deblock_chroma_edges(uint8_t* qu, uint8_t* qv, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs_u, int qp_u,
                          const uint8_t* bs_v, int qp_v, int off_a, int off_b)
{
#if defined(QV_DEBLOCK_AVX2)
    if ((along == 1 || across == 1) && have_avx2()) {
        chroma_edges_avx2(qu, qv, across, along, bs_u, qp_u, bs_v, qp_v, off_a, off_b);
        return;
    }
#endif
    deblock_chroma_edge_x8(qu, across, along, bs_u, qp_u, off_a, off_b);
    deblock_chroma_edge_x8(qv, across, along, bs_v, qp_v, off_a, off_b);
}

#else

// Without SSE2 the eight-line names still exist and forward to the scalar reference, so callers
// need no conditional code.
void deblock_luma_edge_x8(uint8_t* q0p, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                          int off_b)
{
    deblock_luma_edge_ref(q0p, across, along, bs, qp_av, off_a, off_b);
}

void deblock_chroma_edge_x8(uint8_t* q0p, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                            int off_b)
{
    deblock_chroma_edge_ref(q0p, across, along, bs, qp_av, off_a, off_b);
}

void deblock_luma_edge(uint8_t* q0p, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                       int off_b)
{
    deblock_luma_edge_ref(q0p, across, along, bs, qp_av, off_a, off_b);
}

void deblock_chroma_edge(uint8_t* q0p, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                         int off_b)
{
    deblock_chroma_edge_ref(q0p, across, along, bs, qp_av, off_a, off_b);
}

// The two planes are independent, so two scalar calls give what the joined form gives.
void deblock_chroma_edges(uint8_t* qu, uint8_t* qv, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs_u, int qp_u,
                          const uint8_t* bs_v, int qp_v, int off_a, int off_b)
{
    deblock_chroma_edge_ref(qu, across, along, bs_u, qp_u, off_a, off_b);
    deblock_chroma_edge_ref(qv, across, along, bs_v, qp_v, off_a, off_b);
}

#endif

// Tells whether the sixteen-line AVX2 path is available to the dispatchers above. It says nothing
// about strides: an edge where neither stride is 1 still goes to the scalar form.
bool deblock_sixteen_lines()
{
#if defined(QV_DEBLOCK_AVX2)
    return have_avx2();
#else
    return false;
#endif
}

}  // namespace dsp::h264
