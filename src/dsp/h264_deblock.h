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
void deblock_luma_edge(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                       int off_b);
void deblock_chroma_edge(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                         int off_b);

// The chroma edge of both planes at once, each plane with its own strengths and QP
// (the same filter as deblock_chroma_edge on each).
void deblock_chroma_edges(uint8_t* qu, uint8_t* qv, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs_u, int qp_u,
                          const uint8_t* bs_v, int qp_v, int off_a, int off_b);

// The forms above take sixteen lines at a time where the processor has AVX2
// (deblock_sixteen_lines() says whether it has), eight at a time otherwise: the
// eight-line forms are these.
void deblock_luma_edge_x8(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                          int off_b);
void deblock_chroma_edge_x8(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                            int off_b);
bool deblock_sixteen_lines();

// The plain forms, line by line as the standard writes them; the fast forms above
// are tested against them.
void deblock_luma_edge_ref(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                           int off_b);
void deblock_chroma_edge_ref(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                             int off_b);

}  // namespace dsp::h264
