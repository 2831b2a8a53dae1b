// Dequantisation and inverse transforms of the 4x4 residual (flat scaling matrices).
// Coefficient arrays are in raster order (4 * row + column). Values are kept within
// ranges where 32-bit arithmetic cannot overflow whatever the input: a conforming
// stream never reaches the bounds, so the clamping changes nothing for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/h264_kernels.h"
#include "dsp/h264_tables.h"

namespace dsp::h264 {

// A dequantised coefficient is bounded to +-2^21 (conforming values fit 16 bits).
inline int32_t clamp_coeff(int64_t v)
{
    return static_cast<int32_t>(v < -(1 << 21) ? -(1 << 21) : (v > (1 << 21) ? (1 << 21) : v));
}

// level * LevelScale(qp % 6, pos) << (qp / 6)
inline int32_t dequant(int32_t level, int qp, int raster_pos)
{
    return clamp_coeff(int64_t(level) * kLevelScale[qp % 6][raster_pos] << (qp / 6));
}

// Inverse 4x4 transform of d, then adds (x + 32) >> 6 to dst with clipping. d may be
// used as scratch space: its contents afterwards are unspecified.
inline void idct4x4_add(uint8_t* dst, ptrdiff_t stride, int32_t* d) { kernels().idct4x4_add(dst, stride, d); }

// Two blocks side by side: d0 added at dst and d1 at dst + 4 (what idct4x4_add on each
// gives; both arrays may be overwritten).
inline void idct4x4_add_pair(uint8_t* dst, ptrdiff_t stride, int32_t* d0, int32_t* d1)
{
    kernels().idct4x4_add_pair(dst, stride, d0, d1);
}

// The four blocks of an 8x8 area, d holding them one after another (16 values each):
// d[0..15] at dst, d[16..31] at dst + 4, d[32..47] four lines down, d[48..63] beside
// it (what idct4x4_add on each gives; d may be overwritten).
inline void idct4x4_add_quad(uint8_t* dst, ptrdiff_t stride, int32_t* d) { kernels().idct4x4_add_quad(dst, stride, d); }

// The same for a block whose only coefficient is d0 (the result is identical).
inline void idct4x4_dc_add(uint8_t* dst, ptrdiff_t stride, int32_t d0) { kernels().idct4x4_dc_add(dst, stride, d0); }

// The four 4x4 blocks of an 8x8 area (raster order: dc[0] at dst, dc[1] at dst + 4,
// dc[2] four lines down, dc[3] beside it), each with only its DC coefficient: what
// idct4x4_dc_add on each gives, in one pass.
inline void idct4x4_dc_add_quad(uint8_t* dst, ptrdiff_t stride, const int32_t* dc)
{
    kernels().idct4x4_dc_add_quad(dst, stride, dc);
}

// Inverse transform and scaling of the Intra16x16 DC levels c (raster of the 4x4 grid
// of blocks, already inverse scanned); out[4 * row + column] is the DC of that block.
void luma_dc_dequant(const int32_t* c, int qp, int32_t* out);
// The same computed the plain way, with 64-bit products throughout (luma_dc_dequant
// takes this way only for sums no conforming stream reaches; tests hold the two equal).
void luma_dc_dequant_plain(const int32_t* c, int qp, int32_t* out);

// The same for the 2x2 chroma DC levels c (raster); out[blk] for the 4 chroma blocks.
void chroma_dc_dequant(const int32_t* c, int qp, int32_t* out);

}  // namespace dsp::h264
