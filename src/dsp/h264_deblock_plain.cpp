// Sample loops: let GCC vectorise them fully (clang vectorises at -O2 already).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <cstdlib>
#include <cstring>

#include "dsp/h264_deblock.h"
#include "dsp/h264_kernels.h"
#include "dsp/h264_tables.h"

namespace dsp::h264 {

namespace {

// Scalar filtering of one block edge, in place. Each edge filter turns a QP plus two offsets into
// thresholds, then walks four segments of lines, each with its own strength from bs, and rewrites
// the samples on both sides. The pointer names the first sample past the edge; `across` steps away
// from the edge and `along` steps from line to line, so one body serves both edge directions. The
// two-plane entry runs the chroma filter once per plane.
inline int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }
inline uint8_t clip1(int v) { return static_cast<uint8_t>(clip3(0, 255, v)); }

}  // namespace

void deblock_luma_edge_ref(uint8_t* q0p, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                           int off_b)
{
    int index_a = clip3(0, 51, qp_av + off_a);
    int index_b = clip3(0, 51, qp_av + off_b);
    int alpha = kAlpha[index_a], beta = kBeta[index_b];
    // The line test below uses >=, so a zero threshold would reject every line anyway.
    if (alpha == 0 || beta == 0)
        return;
    for (int seg = 0; seg < 4; ++seg) {
        int s = bs[seg];
        if (s == 0)
            continue;
        // Strengths 1..3 pick columns 0..2; strength 4 uses no clipping limit.
        int tc0 = s < 4 ? kTc0[index_a][s - 1] : 0;
        for (int k = 0; k < 4; ++k) {
            uint8_t* q = q0p + (4 * seg + k) * along;
            int p0 = q[-across], p1 = q[-2 * across], p2 = q[-3 * across];
            int q0 = q[0], q1 = q[across], q2 = q[2 * across];
            // The samples are already copied to locals, so the formulas below see unfiltered
            // values even after a neighbour has been overwritten.
            if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
                continue;
            int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
            if (s < 4) {
                int tc = tc0 + (ap < beta) + (aq < beta);
                // With p1 = p0 = 60, q0 = q1 = 68 and tc = 3, (32 - 8 + 4) >> 3 gives 3, so p0
                // becomes 63 and q0 65.
                int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
                q[-across] = clip1(p0 + delta);
                q[0] = clip1(q0 - delta);
                // No clip1 is needed: p1 only moves towards the mean of p2 and the rounded p0/q0
                // average, which stays within 0..255.
                if (ap < beta)
                    q[-2 * across] =
                        static_cast<uint8_t>(p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1));
                if (aq < beta)
                    q[across] = static_cast<uint8_t>(q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1));
            } else {
                int p3 = q[-4 * across], q3 = q[3 * across];
                // The step must be clearly below alpha for the long filter: alpha = 40 demands a
                // difference under 12.
                bool strong = std::abs(p0 - q0) < ((alpha >> 2) + 2);
                // Each side chooses its filter separately. The weights sum to 8 or 4, matching the
                // shift, so results stay in byte range.
                if (ap < beta && strong) {
                    q[-across] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
                    q[-2 * across] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
                    q[-3 * across] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
                } else {
                    q[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
                }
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
        // Chroma reads no p2 or q2, so the limit is a fixed tc0 + 1 instead of growing with side
        // smoothness.
        int tc = s < 4 ? kTc0[index_a][s - 1] + 1 : 0;
        for (int k = 0; k < 2; ++k) {
            // Two lines to a segment, eight for the whole edge.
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
                q[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
                q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
            }
        }
    }
}

void deblock_chroma_edges_c(uint8_t* qu, uint8_t* qv, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs_u, int qp_u,
                            const uint8_t* bs_v, int qp_v, int off_a, int off_b)
{
    // The planes share offsets but have their own strengths and QP.
    deblock_chroma_edge_ref(qu, across, along, bs_u, qp_u, off_a, off_b);
    deblock_chroma_edge_ref(qv, across, along, bs_v, qp_v, off_a, off_b);
}

}  // namespace dsp::h264
