// The H.264 sample kernels as one table per processor level. The table the decoder
// runs on is chosen once, on first use, from the processor's features (plain
// everywhere when QV_KERNELS=plain); kernels() hands it out. Each entry works on a
// whole block or edge, so the indirect call is paid once per block, never per sample.
//
// Every level computes exactly what the plain level computes; the forms behind the
// entries are declared below so that the tables can be built and tested.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dsp::h264 {

enum class Level { kPlain, kSse2, kAvx2 };

struct Kernels {
    // Inter prediction cores (see h264_mc.h): luma quarter-sample and chroma
    // eighth-sample interpolation; chroma_core2 does both chroma planes of a block.
    void (*luma_core)(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h);
    void (*chroma_core)(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h);
    void (*chroma_core2)(uint8_t* du, uint8_t* dv, ptrdiff_t ds, const uint8_t* su, const uint8_t* sv, ptrdiff_t ss,
                         int xf, int yf, int w, int h);
    // Inverse transforms (see h264_transform.h).
    void (*idct4x4_add)(uint8_t* dst, ptrdiff_t stride, int32_t* d);
    void (*idct4x4_add_pair)(uint8_t* dst, ptrdiff_t stride, int32_t* d0, int32_t* d1);
    void (*idct4x4_dc_add)(uint8_t* dst, ptrdiff_t stride, int32_t d0);
    void (*idct4x4_dc_add_quad)(uint8_t* dst, ptrdiff_t stride, const int32_t* dc);
    // Edge filters (see h264_deblock.h).
    void (*deblock_luma_edge)(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                              int off_b);
    void (*deblock_chroma_edge)(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                                int off_b);
    void (*deblock_chroma_edges)(uint8_t* qu, uint8_t* qv, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs_u,
                                 int qp_u, const uint8_t* bs_v, int qp_v, int off_a, int off_b);
    // Intra prediction (see h264_intra.h).
    void (*pred4x4)(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left, int corner,
                    unsigned avail);
    void (*pred16x16)(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left, int corner,
                      unsigned avail);
    void (*pred_chroma8x8)(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left,
                           int corner, unsigned avail);
    // NAL unit payload: the bytes at the start of p[0..n) that need no unescaping (see
    // nal_scan.h).
    size_t (*escape_free)(const uint8_t* p, size_t n);
    // The four 4x4 blocks of an 8x8 area transformed and added (see h264_transform.h).
    void (*idct4x4_add_quad)(uint8_t* dst, ptrdiff_t stride, int32_t* d);
};

// The table of a level, or nullptr where this build or this processor lacks it.
const Kernels* kernels_for(Level level);
// The level kernels() runs: the best the processor has, kPlain under QV_KERNELS=plain.
Level kernels_level();
const char* level_name(Level level);

const Kernels& kernels_chosen();
inline const Kernels& kernels()
{
    static const Kernels& k = kernels_chosen();
    return k;
}

// The forms behind the entries. _c: portable C; _sse2 and _avx2: vector forms (an
// _avx2 entry hands the shapes it does not take on to the _sse2 form).
void mc_luma_core_c(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h);
void mc_chroma_core_c(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h);
void mc_chroma_core2_c(uint8_t* du, uint8_t* dv, ptrdiff_t ds, const uint8_t* su, const uint8_t* sv, ptrdiff_t ss,
                       int xf, int yf, int w, int h);
void idct4x4_add_c(uint8_t* dst, ptrdiff_t stride, int32_t* d);
void idct4x4_add_pair_c(uint8_t* dst, ptrdiff_t stride, int32_t* d0, int32_t* d1);
void idct4x4_dc_add_c(uint8_t* dst, ptrdiff_t stride, int32_t d0);
void idct4x4_dc_add_quad_c(uint8_t* dst, ptrdiff_t stride, const int32_t* dc);
void idct4x4_add_quad_c(uint8_t* dst, ptrdiff_t stride, int32_t* d);
void deblock_luma_edge_ref(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                           int off_b);
void deblock_chroma_edge_ref(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                             int off_b);
void deblock_chroma_edges_c(uint8_t* qu, uint8_t* qv, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs_u, int qp_u,
                            const uint8_t* bs_v, int qp_v, int off_a, int off_b);
void pred4x4_c(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left, int corner,
               unsigned avail);
void pred16x16_c(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left, int corner,
                 unsigned avail);
void pred_chroma8x8_c(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left, int corner,
                      unsigned avail);
size_t escape_free_c(const uint8_t* p, size_t n);

void mc_luma_core_sse2(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h);
void mc_chroma_core_sse2(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h);
void mc_chroma_core2_sse2(uint8_t* du, uint8_t* dv, ptrdiff_t ds, const uint8_t* su, const uint8_t* sv, ptrdiff_t ss,
                          int xf, int yf, int w, int h);
void idct4x4_add_sse2(uint8_t* dst, ptrdiff_t stride, int32_t* d);
void idct4x4_add_pair_sse2(uint8_t* dst, ptrdiff_t stride, int32_t* d0, int32_t* d1);
void idct4x4_dc_add_sse2(uint8_t* dst, ptrdiff_t stride, int32_t d0);
void idct4x4_dc_add_quad_sse2(uint8_t* dst, ptrdiff_t stride, const int32_t* dc);
void idct4x4_add_quad_sse2(uint8_t* dst, ptrdiff_t stride, int32_t* d);
void deblock_luma_edge_sse2(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                            int off_b);
void deblock_chroma_edge_sse2(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                              int off_b);
size_t escape_free_sse2(const uint8_t* p, size_t n);
void pred4x4_sse2(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left, int corner,
                  unsigned avail);
void pred16x16_sse2(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left, int corner,
                    unsigned avail);
void pred_chroma8x8_sse2(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left, int corner,
                         unsigned avail);
void deblock_chroma_edges_sse2(uint8_t* qu, uint8_t* qv, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs_u,
                               int qp_u, const uint8_t* bs_v, int qp_v, int off_a, int off_b);

void mc_luma_core_avx2(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h);
void mc_chroma_core2_avx2(uint8_t* du, uint8_t* dv, ptrdiff_t ds, const uint8_t* su, const uint8_t* sv, ptrdiff_t ss,
                          int xf, int yf, int w, int h);
void idct4x4_add_pair_avx2(uint8_t* dst, ptrdiff_t stride, int32_t* d0, int32_t* d1);
void idct4x4_add_quad_avx2(uint8_t* dst, ptrdiff_t stride, int32_t* d);
void deblock_luma_edge_avx2(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs, int qp_av, int off_a,
                            int off_b);
void deblock_chroma_edges_avx2(uint8_t* qu, uint8_t* qv, ptrdiff_t across, ptrdiff_t along, const uint8_t* bs_u,
                               int qp_u, const uint8_t* bs_v, int qp_v, int off_a, int off_b);

}  // namespace dsp::h264
