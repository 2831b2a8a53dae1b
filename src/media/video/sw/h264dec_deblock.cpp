// The loop filter, macroblock by macroblock in decoding order, with the shared edge
// kernels: the rows of a picture as soon as they and the row below are decoded, the
// rest when the picture is finished. Only decoded macroblocks are filtered, and only
// on edges whose both sides were decoded.
#include <cstdlib>
#include <cstring>

#include "dsp/h264_deblock.h"
#include "dsp/h264_tables.h"
#include "media/video/sw/h264dec_internal.h"
#include "media/video/sw/h264dec_kernels.h"

namespace h264sw {

namespace {

namespace h = dsp::h264;

inline bool decoded(const MbInfo& m) { return m.status < 13; }

inline bool any(const uint8_t* bs) { return (bs[0] | bs[1] | bs[2] | bs[3]) != 0; }

// The macroblocks of rows first..end-1 in decoding order.
void deblock_rows(Context* ctx, int first, int end)
{
    FrameStore* pic = ctx->cur;
    int mbw = ctx->mbw;
    int pitch = pic->pitch, cpitch = pitch / 2;
    int cqp_off = ctx->active_pps ? ctx->active_pps->set.chroma_qp_index_offset : 0;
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
        dec_kernels().deblock_strengths(q, left, top, bsv, bsh);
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
