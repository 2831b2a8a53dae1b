// Intra sample prediction (luma 4x4 and 16x16, chroma 8x8 for 4:2:0). The caller
// gathers the neighbouring samples, so the same kernels serve a decoder that keeps
// unfiltered copies and one that predicts from the picture itself. Missing neighbours
// must be filled by the caller (any value); the availability bits only choose the DC
// variant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/h264_kernels.h"

namespace dsp::h264 {

enum : unsigned { kAvailLeft = 1, kAvailTop = 2 };

// Intra4x4PredMode numbering of the standard.
constexpr int kI4V = 0, kI4H = 1, kI4DC = 2, kI4DDL = 3, kI4DDR = 4, kI4VR = 5, kI4HD = 6, kI4VL = 7, kI4HU = 8;
// Intra16x16PredMode numbering.
constexpr int kI16V = 0, kI16H = 1, kI16DC = 2, kI16Plane = 3;
// intra_chroma_pred_mode numbering.
constexpr int kIcDC = 0, kIcH = 1, kIcV = 2, kIcPlane = 3;

// top: 8 samples above (4..7 above-right; the caller repeats top[3] when they are
// missing); left: 4 samples; corner: the sample above-left.
inline void pred4x4(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left, int corner,
                    unsigned avail)
{
    kernels().pred4x4(dst, stride, mode, top, left, corner, avail);
}
// top and left: 16 samples each.
inline void pred16x16(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left, int corner,
                      unsigned avail)
{
    kernels().pred16x16(dst, stride, mode, top, left, corner, avail);
}
// top and left: 8 samples each.
inline void pred_chroma8x8(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left,
                           int corner, unsigned avail)
{
    kernels().pred_chroma8x8(dst, stride, mode, top, left, corner, avail);
}

}  // namespace dsp::h264
