// Edge filters of the deblocking process. One call filters one edge of a macroblock:
// 16 luma or 8 chroma sample lines across the edge, four segments with their own
// boundary strength. q0 points at the first sample on the q side of the first line;
// `across` steps across the edge (1 for a vertical edge, the stride for a horizontal
// one) and `along` steps to the next line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dsp::h264 {

// bs: strengths 0..4 of the four segments; qp_av: the average QP of the two blocks;
// off_a, off_b: the slice's filter offsets (already doubled).
void deblock_luma_edge(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs,
                       int qp_av, int off_a, int off_b);
void deblock_chroma_edge(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs,
                         int qp_av, int off_a, int off_b);

// The plain forms, line by line as the standard writes them; the fast forms above
// (eight lines at a time) are tested against them.
void deblock_luma_edge_ref(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs,
                           int qp_av, int off_a, int off_b);
void deblock_chroma_edge_ref(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs,
                             int qp_av, int off_a, int off_b);

}  // namespace dsp::h264
