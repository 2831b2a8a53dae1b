// Inter prediction sample interpolation: luma quarter samples (6-tap half samples,
// the centre from unrounded intermediates) and chroma eighth samples (bilinear).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/h264_kernels.h"

namespace dsp::h264 {

// The core kernels read around src without bounds: luma needs 2 samples before and
// 3 after the block in both directions, chroma 1 after. xf, yf are the fractions
// (luma 0..3, chroma 0..7). Blocks are at most 16x16.
inline void mc_luma_core(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int xf, int yf,
                         int w, int h)
{
    kernels().luma_core(dst, dst_stride, src, src_stride, xf, yf, w, h);
}
inline void mc_chroma_core(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int xf, int yf,
                           int w, int h)
{
    kernels().chroma_core(dst, dst_stride, src, src_stride, xf, yf, w, h);
}
// The plain form of mc_luma_core, sample by sample as the standard writes it; the
// table's forms are tested against it.
void mc_luma_core_ref(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int xf, int yf,
                      int w, int h);

// Prediction from a plane without margins: reference coordinates outside the plane
// are clamped to its edge. px, py: position of the block in quarter (luma) or eighth
// (chroma) samples of the plane, any value.
void mc_luma(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* plane, ptrdiff_t stride, int plane_w, int plane_h,
             int px, int py, int w, int h);
void mc_chroma(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* plane, ptrdiff_t stride, int plane_w, int plane_h,
               int px, int py, int w, int h);

// Both chroma planes of one block at once (the same position and size in each; the
// planes share the stride): what mc_chroma_core and mc_chroma give on each plane.
inline void mc_chroma_core2(uint8_t* dst_u, uint8_t* dst_v, ptrdiff_t dst_stride, const uint8_t* src_u,
                            const uint8_t* src_v, ptrdiff_t src_stride, int xf, int yf, int w, int h)
{
    kernels().chroma_core2(dst_u, dst_v, dst_stride, src_u, src_v, src_stride, xf, yf, w, h);
}
void mc_chroma2(uint8_t* dst_u, uint8_t* dst_v, ptrdiff_t dst_stride, const uint8_t* plane_u, const uint8_t* plane_v,
                ptrdiff_t stride, int plane_w, int plane_h, int px, int py, int w, int h);

}  // namespace dsp::h264
