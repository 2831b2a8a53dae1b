// The plain forms of the accelerator's command kernels: word by word, edge by edge.
#include "media/video/accel/h264hw_edges.h"
#include "media/video/accel/h264hw_internal.h"
#include "media/video/accel/h264hw_kernels.h"

namespace h264hw {

using namespace edges;

// Index 0 is the highest frequency, so walking down from n - 1 writes the lowest first. The block
// needs at least one coefficient, as the word for index 0 is written unconditionally.
int coeff_words_plain(uint32_t* out, const dsp::h264::CavlcBlock& b, bool last_of_residual)
{
    const int n = b.total_coeff;
    for (int i = n - 1; i > 0; --i)
        *out++ = vaccel::coeff_word(b.level[i], b.run[i], false, false);
    *out = vaccel::coeff_word(b.level[0], b.run[0], true, last_of_residual);
    return n;
}

// Edge by edge, block by block, as the rule reads.
void mb_edge_words_plain(const Ctx* c, int q, bool left, bool top, uint16_t luma[8], uint16_t chroma[4])
{
    if (c->mb_info[q] & kInfoIntra) {
        intra_edge_words(c, q, left, top, luma, chroma);
        return;
    }
    const int w = c->width_mbs;
    const int qpq = c->qp_db[q], qpcq = c->qpc_db[q];
    for (int dir = 0; dir < 2; ++dir) {  // 0 vertical edges, 1 horizontal edges
        // Blocks across edge e: q's rq0 + k * step against p's rp0 + k * step.
        const int step = dir == 0 ? 4 : 1;
        uint16_t lw = vaccel::kEdgeOff, cw = vaccel::kEdgeOff;
        if (dir == 0 ? left : top) {
            const int p = dir == 0 ? q - 1 : q - w;
            // The outer edge uses the rounded mean of both QPs: 27 and 30 give 29.
            const int qp = (c->qp_db[p] + qpq + 1) >> 1;
            const int qpc = (c->qpc_db[p] + qpcq + 1) >> 1;
            // An intra neighbour sets strength 4 for the whole edge, so no motion is compared.
            if (c->mb_info[p] & kInfoIntra) {
                lw = static_cast<uint16_t>(qp << 10 | vaccel::kEdgeBs4);
                cw = static_cast<uint16_t>(qpc << 10 | vaccel::kEdgeBs4);
            } else {
                int bs[4];
                // The left edge pairs p's blocks 3, 7, 11, 15 with q's 0, 4, 8, 12; the top edge
                // pairs 12 to 15 with 0 to 3.
                const int rp0 = dir == 0 ? 3 : 12;
                for (int k = 0; k < 4; ++k)
                    bs[k] = inter_strength(c, p, rp0 + k * step, q, k * step);
                lw = edge_word(bs, qp);
                cw = edge_word(bs, qpc);
            }
        }
        luma[4 * dir] = lw;
        chroma[2 * dir] = cw;
        // Both sides lie in q, so its own QP serves without averaging. Vertical edge 2 compares
        // blocks 1, 5, 9, 13 with 2, 6, 10, 14.
        for (int e = 1; e < 4; ++e) {
            int bs[4];
            const int rq0 = dir == 0 ? e : 4 * e;
            const int rp0 = rq0 - (dir == 0 ? 1 : 4);
            for (int k = 0; k < 4; ++k)
                bs[k] = inter_strength(c, q, rp0 + k * step, q, rq0 + k * step);
            luma[4 * dir + e] = edge_word(bs, qpq);
            // Chroma has half the luma resolution, so its one inner edge lies on luma edge 2 and
            // takes those strengths with the chroma QP.
            if (e == 2)
                chroma[2 * dir + 1] = edge_word(bs, qpcq);
        }
    }
}

}  // namespace h264hw
