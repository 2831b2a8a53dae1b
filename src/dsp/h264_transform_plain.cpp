// Sample loops: let GCC vectorise them fully (clang vectorises at -O2 already).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "dsp/h264_kernels.h"

namespace dsp::h264 {

// Scalar inverse 4x4 transforms that add the rounded residual to the samples in dst and clip to
// 0..255. The pair and quad forms call the single-block routines once per block, so blocks must
// not depend on each other. A full block uses d as its workspace and leaves it changed; the
// DC-only forms just read their input.
void idct4x4_add_c(uint8_t* dst, ptrdiff_t stride, int32_t* d)
{
    for (int r = 0; r < 4; ++r) {
        int32_t* row = d + 4 * r;
        int32_t e0 = row[0] + row[2];
        int32_t e1 = row[0] - row[2];
        int32_t e2 = (row[1] >> 1) - row[3];
        int32_t e3 = row[1] + (row[3] >> 1);
        row[0] = e0 + e3;
        row[1] = e1 + e2;
        row[2] = e1 - e2;
        row[3] = e0 - e3;
    }
    // Needs the finished row pass, as it reads the values written back into d.
    for (int c = 0; c < 4; ++c) {
        int32_t f0 = d[c], f1 = d[4 + c], f2 = d[8 + c], f3 = d[12 + c];
        int32_t g0 = f0 + f2;
        int32_t g1 = f0 - f2;
        int32_t g2 = (f1 >> 1) - f3;
        int32_t g3 = f1 + (f3 >> 1);
        int32_t h[4] = {g0 + g3, g1 + g2, g1 - g2, g0 - g3};
        for (int r = 0; r < 4; ++r) {
            int v = dst[r * stride + c] + ((h[r] + 32) >> 6);
            dst[r * stride + c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
}

void idct4x4_add_pair_c(uint8_t* dst, ptrdiff_t stride, int32_t* d0, int32_t* d1)
{
    idct4x4_add_c(dst, stride, d0);
    idct4x4_add_c(dst + 4, stride, d1);
}

void idct4x4_add_quad_c(uint8_t* dst, ptrdiff_t stride, int32_t* d)
{
    // Bit 1 of b picks the lower four lines, bit 0 the right half: b = 3 lands at dst + 4 * stride
    // + 4.
    for (int b = 0; b < 4; ++b)
        idct4x4_add_c(dst + (b >> 1) * 4 * stride + (b & 1) * 4, stride, d + 16 * b);
}

void idct4x4_dc_add_quad_c(uint8_t* dst, ptrdiff_t stride, const int32_t* dc)
{
    for (int b = 0; b < 4; ++b)
        idct4x4_dc_add_c(dst + (b >> 1) * 4 * stride + (b & 1) * 4, stride, dc[b]);
}

void idct4x4_dc_add_c(uint8_t* dst, ptrdiff_t stride, int32_t d0)
{
    // With only d0 set, both passes copy it unchanged to all 16 positions, so one rounded value
    // serves the block: 100 gives 132 >> 6 = 2.
    int add = (d0 + 32) >> 6;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            int v = dst[r * stride + c] + add;
            dst[r * stride + c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
}

}  // namespace dsp::h264
