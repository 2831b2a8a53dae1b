// The SSE2 form of the deblocking edge kernel: the strengths of all 16 blocks' edges
// from masks of the whole macroblock at once.
#include "media/video/accel/h264hw_edges.h"
#include "media/video/accel/h264hw_internal.h"
#include "media/video/accel/h264hw_kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

namespace h264hw {

using namespace edges;

namespace {

// Bit r set where block r's vector and the one in p (block r of the other side) differ
// by four quarter samples or more in either component. Saturating steps keep the
// comparison exact for every 16-bit vector.
inline uint32_t far_bits(__m128i q, __m128i p)
{
    const __m128i d = _mm_adds_epi16(_mm_subs_epi16(q, p), _mm_set1_epi16(3));
    const __m128i near = _mm_cmpeq_epi32(_mm_subs_epu16(d, _mm_set1_epi16(6)), _mm_setzero_si128());
    return ~uint32_t(_mm_movemask_ps(_mm_castsi128_ps(near))) & 15;
}

// The outer edges' halfwords (luma[0], luma[4], chroma[0], chroma[2]); pv and ph hold
// the strength fields of the vertical and horizontal edge 0 in their low bytes.
[[gnu::always_inline]] inline void outer_edge_words(const Ctx* c, int q, bool left, bool top, bool left_inter,
                                                    bool top_inter, uint32_t pv, uint32_t ph, uint16_t luma[8],
                                                    uint16_t chroma[4])
{
    const int qpq = c->qp_db[q], qpcq = c->qpc_db[q];
    for (int dir = 0; dir < 2; ++dir) {
        uint16_t lw = vaccel::kEdgeOff, cw = vaccel::kEdgeOff;
        if (dir == 0 ? left : top) {
            const int p = dir == 0 ? q - 1 : q - c->width_mbs;
            const int qp = (c->qp_db[p] + qpq + 1) >> 1;
            const int qpc = (c->qpc_db[p] + qpcq + 1) >> 1;
            if (!(dir == 0 ? left_inter : top_inter)) {
                lw = static_cast<uint16_t>(qp << 10 | vaccel::kEdgeBs4);
                cw = static_cast<uint16_t>(qpc << 10 | vaccel::kEdgeBs4);
            } else {
                const uint32_t part = (dir == 0 ? pv : ph) & 0xFF;
                lw = part_edge_word(part, qp);
                cw = part_edge_word(part, qpc);
            }
        }
        luma[4 * dir] = lw;
        chroma[2 * dir] = cw;
    }
}

}  // namespace

// Bit r of a mask stands for the
// segment of the edge on the left of (vertical) or above (horizontal) 4x4 block r.
void mb_edge_words_sse2(const Ctx* c, int q, bool left, bool top, uint16_t luma[8], uint16_t chroma[4])
{
    if (c->mb_info[q] & kInfoIntra) {
        intra_edge_words(c, q, left, top, luma, chroma);
        return;
    }
    const int w = c->width_mbs;
    // The neighbours' blocks stand in for the outer column and row; where a neighbour
    // does not take part (or is intra) q itself is read and those bits are not used.
    const bool left_inter = left && !(c->mb_info[q - 1] & kInfoIntra);
    const bool top_inter = top && !(c->mb_info[q - w] & kInfoIntra);
    const int l = left_inter ? q - 1 : q, t = top_inter ? q - w : q;
    const uint32_t cm = c->coded_mask[q], cl = c->coded_mask[l], ct = c->coded_mask[t];
    const uint32_t coded_v = ((cm | cm << 1) & 0xEEEE) | ((cm | cl >> 3) & 0x1111);
    const uint32_t coded_h = ((cm | cm << 4) & 0xFFF0) | ((cm | ct >> 12) & 0x000F);

    const __m128i* mq = reinterpret_cast<const __m128i*>(c->mvs + 32 * q);
    const __m128i* ml = reinterpret_cast<const __m128i*>(c->mvs + 32 * l);
    const __m128i* mt = reinterpret_cast<const __m128i*>(c->mvs + 32 * t);
    __m128i rows[4];
    for (int j = 0; j < 4; ++j)
        rows[j] = _mm_loadu_si128(mq + j);
    const __m128i rq = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c->ref_pic + 16 * q));
    const __m128i rl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c->ref_pic + 16 * l));
    const __m128i rt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c->ref_pic + 16 * t));
    // Most inter macroblocks move as one block with one reference: nothing moves
    // across their inner edges, and only the outer ones are compared.
    const __m128i v0 = _mm_shuffle_epi32(rows[0], 0);
    const __m128i r0 = _mm_set1_epi32(c->ref_pic[16 * q]);
    __m128i one = _mm_and_si128(_mm_cmpeq_epi32(rows[0], v0), _mm_cmpeq_epi32(rows[1], v0));
    one = _mm_and_si128(one, _mm_and_si128(_mm_cmpeq_epi32(rows[2], v0), _mm_cmpeq_epi32(rows[3], v0)));
    const __m128i r0_bytes = _mm_or_si128(r0, _mm_slli_epi32(r0, 8));
    one = _mm_and_si128(one, _mm_cmpeq_epi8(rq, _mm_or_si128(r0_bytes, _mm_slli_epi32(r0_bytes, 16))));
    // mv: the vertical edges as nibbles (column e of the masks); moved_h: the rows
    uint32_t mv, moved_h;
    if (_mm_movemask_epi8(one) == 0xFFFF) {
        // the left neighbour's last block of each row, and the above one's last row
        const __m128i l01 = _mm_unpackhi_epi32(_mm_loadu_si128(ml), _mm_loadu_si128(ml + 1));
        const __m128i l23 = _mm_unpackhi_epi32(_mm_loadu_si128(ml + 2), _mm_loadu_si128(ml + 3));
        const __m128i ref_l = _mm_srli_epi32(rl, 24);
        const __m128i ref_t =
            _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_srli_si128(rt, 12), _mm_setzero_si128()), _mm_setzero_si128());
        mv = far_bits(v0, _mm_unpackhi_epi64(l01, l23)) |
             (~uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(ref_l, r0)))) & 15);
        moved_h = far_bits(v0, _mm_loadu_si128(mt + 3)) |
                  (~uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(ref_t, r0)))) & 15);
        if ((cm | (cl & 0x8888) | (ct & 0xF000)) == 0) {
            // No coefficients on either side of any edge either (a skipped macroblock
            // among others, most often): the inner edges are not filtered, and the
            // outer ones have strength 1 where the motion differs.
            for (int e = 1; e < 4; ++e)
                luma[e] = luma[4 + e] = vaccel::kEdgeOff;
            chroma[1] = chroma[3] = vaccel::kEdgeOff;
            outer_edge_words(c, q, left, top, left_inter, top_inter, kSpread.v[mv], kSpread.v[moved_h], luma, chroma);
            return;
        }
    } else {
        uint32_t moved_v = 0;
        moved_h = 0;
        __m128i above = _mm_loadu_si128(mt + 3);
        for (int j = 0; j < 4; ++j) {
            // the block on the left of each: the row moved one block along, the left
            // neighbour's last block in front
            const __m128i beside =
                _mm_or_si128(_mm_slli_si128(rows[j], 4), _mm_srli_si128(_mm_loadu_si128(ml + j), 12));
            moved_v |= far_bits(rows[j], beside) << (4 * j);
            moved_h |= far_bits(rows[j], above) << (4 * j);
            above = rows[j];
        }
        // different reference pictures
        const __m128i ref_left = _mm_or_si128(_mm_slli_epi32(rq, 8), _mm_srli_epi32(rl, 24));
        const __m128i ref_above = _mm_or_si128(_mm_slli_si128(rq, 4), _mm_srli_si128(rt, 12));
        moved_v |= ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(rq, ref_left))) & 0xFFFF;
        moved_h |= ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(rq, ref_above))) & 0xFFFF;
        mv = transpose4x4(moved_v);
    }
    const uint32_t cv = transpose4x4(coded_v);
    // The strength fields of all edges at once: byte e of pv (ph) is the vertical
    // (horizontal) edge e, segment k in bits 2k and 2k + 1.
    const uint32_t pv = spread_bits(cv) << 1 | spread_bits(mv & ~cv);
    const uint32_t ph = spread_bits(coded_h) << 1 | spread_bits(moved_h & ~coded_h);
    const int qpq = c->qp_db[q], qpcq = c->qpc_db[q];
    {
        // luma halfwords in their order (vertical edges, then horizontal) with q's QP,
        // kEdgeOff where the field is 0; the outer edges are put right below
        const __m128i parts = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(pv)), _mm_setzero_si128());
        const __m128i all =
            _mm_unpacklo_epi64(parts, _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(ph)), _mm_setzero_si128()));
        const __m128i off = _mm_cmpeq_epi16(all, _mm_setzero_si128());
        const __m128i words = _mm_or_si128(_mm_andnot_si128(off, _mm_or_si128(all, _mm_set1_epi16(int16_t(qpq << 10)))),
                                           _mm_and_si128(off, _mm_set1_epi16(int16_t(vaccel::kEdgeOff))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma), words);
    }
    chroma[1] = part_edge_word(pv >> 16 & 0xFF, qpcq);
    chroma[3] = part_edge_word(ph >> 16 & 0xFF, qpcq);
    outer_edge_words(c, q, left, top, left_inter, top_inter, pv, ph, luma, chroma);
}

}  // namespace h264hw

#endif
