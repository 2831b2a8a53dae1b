// Sample loops: let GCC vectorise them fully (clang vectorises at -O2 already).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "dsp/h264_deblock_x86.h"

#include "dsp/h264_kernels.h"

#if defined(__SSE2__)

namespace dsp::h264 {

// Filters edges eight lines at a time, giving each line one 16-bit lane. When lines are adjacent
// in memory, rows load directly as sample positions; when the samples of a line are adjacent, a
// transpose before and after the filter brings them into that layout. Luma takes two passes of
// eight lines, chroma one per plane, and strides that fit neither layout go to the scalar filters.
void deblock_luma_edge_sse2(uint8_t* q0p, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                            int off_b)
{
    if (along != 1 && across != 1) {
        deblock_luma_edge_ref(q0p, across, along, bs, qp_av, off_a, off_b);
        return;
    }
    int index_a, alpha, beta;
    if (!thresholds(qp_av, off_a, off_b, index_a, alpha, beta))
        return;
    for (int half = 0; half < 2; ++half) {
        const uint8_t* hb = bs + 2 * half;
        if ((hb[0] | hb[1]) == 0)
            continue;
        uint8_t* q = q0p + 8 * half * along;
        V x[8];
        if (along == 1) {
            for (int i = 0; i < 8; ++i)
                x[i] = lo16(load8(q + (i - 4) * across));
            luma8(x, hb, index_a, alpha, beta);
            // p3 and q3 are never modified, so only the six inner rows go back. The saturating
            // pack does the clamping to 0..255 that luma8 leaves out.
            for (int i = 1; i < 7; ++i)
                store8(q + (i - 4) * across, _mm_packus_epi16(x[i], x[i]));
        } else {
            V r[8], c[8];
            // Each row starts at p3, four samples before q0.
            for (int k = 0; k < 8; ++k)
                r[k] = load8(q + k * along - 4);
            transpose8x8(r, c);
            for (int i = 0; i < 8; ++i)
                x[i] = lo16(c[i]);
            luma8(x, hb, index_a, alpha, beta);
            for (int i = 0; i < 8; ++i)
                c[i] = _mm_packus_epi16(x[i], x[i]);
            transpose8x8(c, r);
            // All eight bytes of a line are rewritten, including unchanged p3 and q3.
            for (int k = 0; k < 8; ++k)
                store8(q + k * along - 4, r[k]);
        }
    }
}

void deblock_chroma_edge_sse2(uint8_t* q0p, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                              int off_b)
{
    if (along != 1 && across != 1) {
        deblock_chroma_edge_ref(q0p, across, along, bs, qp_av, off_a, off_b);
        return;
    }
    int index_a, alpha, beta;
    if (!thresholds(qp_av, off_a, off_b, index_a, alpha, beta))
        return;
    if ((bs[0] | bs[1] | bs[2] | bs[3]) == 0)
        return;
    V x[4];
    if (along == 1) {
        for (int i = 0; i < 4; ++i)
            x[i] = lo16(load8(q0p + (i - 2) * across));
        chroma8(x, bs, index_a, alpha, beta);
        // Only p0 and q0 can change, so the p1 and q1 rows are not stored.
        store8(q0p - across, _mm_packus_epi16(x[1], x[1]));
        store8(q0p, _mm_packus_epi16(x[2], x[2]));
    } else {
        V r[8], c[8];
        // load4 zeroes the upper bytes, so only the first four columns after the transpose carry
        // samples.
        for (int k = 0; k < 8; ++k)
            r[k] = load4(q0p + k * along - 2);
        transpose8x8(r, c);
        for (int i = 0; i < 4; ++i)
            x[i] = lo16(c[i]);
        chroma8(x, bs, index_a, alpha, beta);
        for (int i = 0; i < 4; ++i)
            c[i] = _mm_packus_epi16(x[i], x[i]);
        // transpose8x8 reads all eight inputs, so the unused four must be set; their bytes land
        // above the four that are stored.
        for (int i = 4; i < 8; ++i)
            c[i] = _mm_setzero_si128();
        transpose8x8(c, r);
        for (int k = 0; k < 8; ++k)
            store4(q0p + k * along - 2, r[k]);
    }
}

void deblock_chroma_edges_sse2(uint8_t* qu, uint8_t* qv, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs_u,
                               int qp_u, const uint8_t* bs_v, int qp_v, int off_a, int off_b)
{
    deblock_chroma_edge_sse2(qu, across, along, bs_u, qp_u, off_a, off_b);
    deblock_chroma_edge_sse2(qv, across, along, bs_v, qp_v, off_a, off_b);
}

}  // namespace dsp::h264

#endif
