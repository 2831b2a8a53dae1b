// Edge filters of the deblocking process. One call filters one edge of a macroblock:
// 16 luma or 8 chroma sample lines across the edge, four segments with their own
// boundary strength. q0 points at the first sample on the q side of the first line;
// `across` steps across the edge (1 for a vertical edge, the stride for a horizontal
// one) and `along` steps to the next line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/h264_kernels.h"

namespace dsp::h264 {

// bs: strengths 0..4 of the four segments; qp_av: the average QP of the two blocks;
// off_a, off_b: the slice's filter offsets (already doubled).
inline void deblock_luma_edge(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                              int off_b)
{
    kernels().deblock_luma_edge(q0, across, along, bs, qp_av, off_a, off_b);
}
inline void deblock_chroma_edge(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                                int off_b)
{
    kernels().deblock_chroma_edge(q0, across, along, bs, qp_av, off_a, off_b);
}

// The chroma edge of both planes at once, each plane with its own strengths and QP
// (the same filter as deblock_chroma_edge on each).
inline void deblock_chroma_edges(uint8_t* qu, uint8_t* qv, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs_u,
                                 int qp_u, const uint8_t* bs_v, int qp_v, int off_a, int off_b)
{
    kernels().deblock_chroma_edges(qu, qv, across, along, bs_u, qp_u, bs_v, qp_v, off_a, off_b);
}

}  // namespace dsp::h264
