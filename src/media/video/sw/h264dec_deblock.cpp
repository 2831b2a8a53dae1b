// The loop filter, macroblock by macroblock in decoding order, with the shared edge
// kernels: the rows of a picture as soon as they and the row below are decoded, the
// rest when the picture is finished. Only decoded macroblocks are filtered, and only
// on edges whose both sides were decoded.
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/h264_deblock.h"
#include "dsp/h264_tables.h"
#include "media/video/sw/h264dec_internal.h"

namespace h264sw {

namespace {

namespace h = dsp::h264;

inline bool decoded(const MbInfo& m) { return m.status < 13; }

inline bool any(const uint8_t* bs) { return (bs[0] | bs[1] | bs[2] | bs[3]) != 0; }

int strength(const MbInfo& p, int rp, const MbInfo& q, int rq, bool mb_edge)
{
    if (p.intra || q.intra)
        return mb_edge ? 4 : 3;
    if (p.nz[rp] || q.nz[rq])
        return 2;
    int bp = (rp >> 3) * 2 + ((rp & 3) >> 1), bq = (rq >> 3) * 2 + ((rq & 3) >> 1);
    // The pictures referred to are compared, not the indices: slices may have
    // different lists.
    if (p.refpic[bp] != q.refpic[bq])
        return 1;
    if (std::abs(p.mv[rp][0] - q.mv[rq][0]) >= 4 || std::abs(p.mv[rp][1] - q.mv[rq][1]) >= 4)
        return 1;
    return 0;
}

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

#if defined(__SSE2__)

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

#else

void inner_strengths(const MbInfo& q, uint8_t v[4][4], uint8_t h[4][4])
{
    uint32_t mv[16];
    std::memcpy(mv, q.mv, sizeof mv);
    const bool v_ref[2] = {q.refpic[0] != q.refpic[1], q.refpic[2] != q.refpic[3]};
    const bool h_ref[2] = {q.refpic[0] != q.refpic[2], q.refpic[1] != q.refpic[3]};
    for (int e = 1; e < 4; ++e)
        for (int k = 0; k < 4; ++k) {
            int rq = k * 4 + e;
            v[e][k] = (q.nz[rq - 1] | q.nz[rq]) ? 2 : ((e == 2 && v_ref[k >> 1]) || far_apart(mv[rq - 1], mv[rq]));
            rq = e * 4 + k;
            h[e][k] = (q.nz[rq - 4] | q.nz[rq]) ? 2 : ((e == 2 && h_ref[k >> 1]) || far_apart(mv[rq - 4], mv[rq]));
        }
}

#endif

}  // namespace

// Inside an inter macroblock the two sides of an edge share the macroblock: only the
// middle edges (2) separate 8x8 blocks with their own reference pictures, so the
// pictures are compared there alone, and the vectors and counts are read once.
void deblock_strengths(const MbInfo& q, const MbInfo* left, const MbInfo* top, uint8_t v[4][4], uint8_t h[4][4])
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

// The same edge by edge through the general rule.
void deblock_strengths_plain(const MbInfo& q, const MbInfo* left, const MbInfo* top, uint8_t v[4][4], uint8_t h[4][4])
{
    if (q.intra) {
        std::memset(v, 3, 16);
        std::memset(h, 3, 16);
        std::memset(v[0], left ? 4 : 0, 4);
        std::memset(h[0], top ? 4 : 0, 4);
        return;
    }
    for (int e = 1; e < 4; ++e)
        for (int k = 0; k < 4; ++k) {
            int rq = k * 4 + e;
            v[e][k] = static_cast<uint8_t>(strength(q, rq - 1, q, rq, false));
            rq = e * 4 + k;
            h[e][k] = static_cast<uint8_t>(strength(q, rq - 4, q, rq, false));
        }
    for (int k = 0; k < 4; ++k) {
        v[0][k] = static_cast<uint8_t>(left ? strength(*left, k * 4 + 3, q, k * 4, true) : 0);
        h[0][k] = static_cast<uint8_t>(top ? strength(*top, 12 + k, q, k, true) : 0);
    }
}

namespace {

// The macroblocks of rows first..end-1 in decoding order.
void deblock_rows(Context* ctx, int first, int end)
{
    FrameStore* pic = ctx->cur;
    int mbw = ctx->mbw;
    int pitch = pic->pitch, cpitch = pitch / 2;
    int cqp_off = ctx->active_pps ? ctx->active_pps->chroma_qp_index_offset : 0;
    for (int addr = first * mbw; addr < end * mbw; ++addr) {
        const MbInfo& q = ctx->mb[addr];
        if (!decoded(q) || q.deblock_idc == 1)
            continue;
        int mbx = addr % mbw, mby = addr / mbw;
        const MbInfo* left = mbx > 0 ? &ctx->mb[addr - 1] : nullptr;
        const MbInfo* top = mby > 0 ? &ctx->mb[addr - mbw] : nullptr;
        if (left && (!decoded(*left) || (q.deblock_idc == 2 && left->slice != q.slice)))
            left = nullptr;
        if (top && (!decoded(*top) || (q.deblock_idc == 2 && top->slice != q.slice)))
            top = nullptr;
        uint8_t bsv[4][4], bsh[4][4];
        deblock_strengths(q, left, top, bsv, bsh);
        uint8_t* py = pic->y + size_t(16 * mby) * size_t(pitch) + size_t(16 * mbx);
        uint8_t* pu = pic->u + size_t(8 * mby) * size_t(cpitch) + size_t(8 * mbx);
        uint8_t* pv = pic->v + size_t(8 * mby) * size_t(cpitch) + size_t(8 * mbx);
        int qpc = h::chroma_qp(q.qp, cqp_off);
        int lqp = left ? (left->qp + q.qp + 1) >> 1 : q.qp;
        int tqp = top ? (top->qp + q.qp + 1) >> 1 : q.qp;
        int lqpc = left ? (h::chroma_qp(left->qp, cqp_off) + qpc + 1) >> 1 : qpc;
        int tqpc = top ? (h::chroma_qp(top->qp, cqp_off) + qpc + 1) >> 1 : qpc;
        int a = q.off_a, b = q.off_b;
        for (int e = 0; e < 4; ++e) {
            if ((e == 0 && !left) || !any(bsv[e]))
                continue;
            h::deblock_luma_edge(py + 4 * e, 1, pitch, bsv[e], e ? q.qp : lqp, a, b);
            if (!(e & 1)) {
                const int cq = e ? qpc : lqpc;
                h::deblock_chroma_edges(pu + 2 * e, pv + 2 * e, 1, cpitch, bsv[e], cq, bsv[e], cq, a, b);
            }
        }
        for (int e = 0; e < 4; ++e) {
            if ((e == 0 && !top) || !any(bsh[e]))
                continue;
            h::deblock_luma_edge(py + 4 * e * pitch, pitch, 1, bsh[e], e ? q.qp : tqp, a, b);
            if (!(e & 1)) {
                const int cq = e ? qpc : tqpc;
                h::deblock_chroma_edges(pu + 2 * e * cpitch, pv + 2 * e * cpitch, cpitch, 1, bsh[e], cq, bsh[e], cq, a,
                                        b);
            }
        }
    }
}

}  // namespace

// A row is filtered once the row below it is decoded whole too: the filter changes
// every line of a row and the last lines of the row above, and intra prediction of the
// row below reads the unfiltered ones. Only the rows of a decoded prefix of the picture
// are taken, so concealment (which reads the rows next to a lost macroblock, unfiltered)
// and slices still to come (which start at a lost macroblock, below that prefix) never
// meet a filtered row. The result is that of filtering the whole picture at its end,
// while its rows are still in the cache.
void filter_done_rows(Context* ctx)
{
    const int mbw = ctx->mbw;
    auto whole = [&](int r) {
        const MbInfo* row = ctx->mb + size_t(r) * size_t(mbw);
        for (int i = 0; i < mbw; ++i)
            if (!decoded(row[i]))
                return false;
        return true;
    };
    while (ctx->complete_rows < ctx->mbh && whole(ctx->complete_rows))
        ++ctx->complete_rows;
    if (ctx->filtered_rows + 1 < ctx->complete_rows) {
        deblock_rows(ctx, ctx->filtered_rows, ctx->complete_rows - 1);
        ctx->filtered_rows = ctx->complete_rows - 1;
    }
}

void deblock_picture(Context* ctx)
{
    deblock_rows(ctx, ctx->filtered_rows, ctx->mbh);
    ctx->filtered_rows = ctx->mbh;
}

}  // namespace h264sw
