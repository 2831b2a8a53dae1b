// The SSE2 form of the software decoder's kernels: the inner edges of an inter
// macroblock from its vectors, counts and pictures all at once.
#include <cstring>

#include "media/video/sw/h264dec_internal.h"
#include "media/video/sw/h264dec_kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

namespace h264sw {

namespace {

// An inter macroblock without luma coefficients whose blocks all share one reference
// picture and one vector: every inner edge has strength 0.
bool uniform_inter(const MbInfo& m)
{
    if (m.intra)
        return false;
    uint64_t nz[2];
    std::memcpy(nz, m.nz, sizeof nz);
    if (nz[0] | nz[1])
        return false;
    if (m.refpic[1] != m.refpic[0] || m.refpic[2] != m.refpic[0] || m.refpic[3] != m.refpic[0])
        return false;
    uint32_t mv[16];
    std::memcpy(mv, m.mv, sizeof mv);
    uint32_t diff = 0;
    for (int i = 1; i < 16; ++i)
        diff |= mv[i] ^ mv[0];
    return diff == 0;
}

// Whether two vectors (x in the low half, y in the high) differ by four quarter
// samples or more in either component.
inline bool far_apart(uint32_t a, uint32_t b)
{
    const int dx = int(int16_t(a)) - int(int16_t(b));
    const int dy = int(int16_t(a >> 16)) - int(int16_t(b >> 16));
    return unsigned(dx + 3) > 6u || unsigned(dy + 3) > 6u;
}

// Masks of the 4 vectors of a row whose neighbour (b) lies four quarter samples or
// more away in either component. Saturating differences keep the sign and stay at
// least 4 in size wherever the true difference is, so every 16-bit vector is exact.
inline __m128i far_mask(__m128i a, __m128i b)
{
    const __m128i d = _mm_subs_epi16(a, b);
    const __m128i far = _mm_or_si128(_mm_cmpgt_epi16(d, _mm_set1_epi16(3)), _mm_cmplt_epi16(d, _mm_set1_epi16(-3)));
    return _mm_xor_si128(_mm_cmpeq_epi32(far, _mm_setzero_si128()), _mm_set1_epi32(-1));
}

// 16 bytes as a 4x4 grid of rows: the grid transposed.
inline __m128i transpose4x4_bytes(__m128i x)
{
    const __m128i u = _mm_unpacklo_epi8(x, _mm_srli_si128(x, 8));
    return _mm_unpacklo_epi8(u, _mm_srli_si128(u, 8));
}

// The inner edges of an inter macroblock (rows 1..3 of v and h; row 0 is left as
// garbage for the outer edges): all sixteen blocks at once, each against its left
// and its upper neighbour in block raster order.
void inner_strengths(const MbInfo& q, uint8_t v[4][4], uint8_t h[4][4])
{
    const __m128i nz = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q.nz));
    __m128i row[4];
    for (int k = 0; k < 4; ++k)
        row[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q.mv[4 * k]));
    // far from the left neighbour (lane 0 of each row is the outer edge: unused)
    __m128i fl[4], fu[4];
    for (int k = 0; k < 4; ++k) {
        fl[k] = far_mask(row[k], _mm_slli_si128(row[k], 4));
        fu[k] = k ? far_mask(row[k], row[k - 1]) : _mm_setzero_si128();
    }
    const __m128i far_l = _mm_packs_epi16(_mm_packs_epi32(fl[0], fl[1]), _mm_packs_epi32(fl[2], fl[3]));
    const __m128i far_u = _mm_packs_epi16(_mm_packs_epi32(fu[0], fu[1]), _mm_packs_epi32(fu[2], fu[3]));
    // Only the middle edges separate 8x8 blocks with their own pictures: block raster
    // positions 2, 6 (left half against right, upper rows) and 10, 14; 8..11 for the
    // upper half against the lower.
    const bool v_ref[2] = {q.refpic[0] != q.refpic[1], q.refpic[2] != q.refpic[3]};
    const bool h_ref[2] = {q.refpic[0] != q.refpic[2], q.refpic[1] != q.refpic[3]};
    const char vr0 = v_ref[0] ? -1 : 0, vr1 = v_ref[1] ? -1 : 0, hr0 = h_ref[0] ? -1 : 0, hr1 = h_ref[1] ? -1 : 0;
    const __m128i ref_l = _mm_setr_epi8(0, 0, vr0, 0, 0, 0, vr0, 0, 0, 0, vr1, 0, 0, 0, vr1, 0);
    const __m128i ref_u = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, hr0, hr0, hr1, hr1, 0, 0, 0, 0);
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1), two = _mm_set1_epi8(2);
    // 2 where either side has coefficients, else 1 where the pictures or vectors differ
    const __m128i coded_l = _mm_cmpeq_epi8(_mm_or_si128(nz, _mm_slli_si128(nz, 1)), zero);
    const __m128i coded_u = _mm_cmpeq_epi8(_mm_or_si128(nz, _mm_slli_si128(nz, 4)), zero);
    const __m128i moved_l = _mm_and_si128(_mm_or_si128(far_l, ref_l), one);
    const __m128i moved_u = _mm_and_si128(_mm_or_si128(far_u, ref_u), one);
    const __m128i sl = _mm_or_si128(_mm_and_si128(coded_l, moved_l), _mm_andnot_si128(coded_l, two));
    const __m128i su = _mm_or_si128(_mm_and_si128(coded_u, moved_u), _mm_andnot_si128(coded_u, two));
    // The left edges by block give v[edge][row] once transposed; the upper ones are
    // h[edge][column] as they are.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), transpose4x4_bytes(sl));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), su);
}

}  // namespace

// Inside an inter macroblock the two sides of an edge share the macroblock: only the
// middle edges (2) separate 8x8 blocks with their own reference pictures, so the
// pictures are compared there alone, and the vectors and counts are read once.
void deblock_strengths_sse2(const MbInfo& q, const MbInfo* left, const MbInfo* top, uint8_t v[4][4], uint8_t h[4][4])
{
    if (q.intra) {
        std::memset(v, 3, 16);
        std::memset(h, 3, 16);
        std::memset(v[0], left ? 4 : 0, 4);
        std::memset(h[0], top ? 4 : 0, 4);
        return;
    }
    if (uniform_inter(q)) {
        std::memset(v, 0, 16);
        std::memset(h, 0, 16);
    } else {
        inner_strengths(q, v, h);
    }
    // The outer edges: q is inter here, so an intra neighbour decides the whole edge.
    if (!left || left->intra) {
        std::memset(v[0], left ? 4 : 0, 4);
    } else {
        for (int k = 0; k < 4; ++k) {
            const int rp = k * 4 + 3, rq = k * 4;
            uint32_t a, b;
            std::memcpy(&a, left->mv[rp], 4);
            std::memcpy(&b, q.mv[rq], 4);
            v[0][k] = (left->nz[rp] | q.nz[rq])
                          ? 2
                          : (left->refpic[(k >> 1) * 2 + 1] != q.refpic[(k >> 1) * 2] || far_apart(a, b));
        }
    }
    if (!top || top->intra) {
        std::memset(h[0], top ? 4 : 0, 4);
    } else {
        for (int k = 0; k < 4; ++k) {
            const int rp = 12 + k, rq = k;
            uint32_t a, b;
            std::memcpy(&a, top->mv[rp], 4);
            std::memcpy(&b, q.mv[rq], 4);
            h[0][k] = (top->nz[rp] | q.nz[rq]) ? 2 : (top->refpic[2 + (k >> 1)] != q.refpic[k >> 1] || far_apart(a, b));
        }
    }
}

}  // namespace h264sw

#endif
