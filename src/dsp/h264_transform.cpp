// Sample loops: let GCC vectorise them fully (clang vectorises at -O2 already).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "dsp/h264_transform.h"

namespace dsp::h264 {

void idct4x4_add(uint8_t* dst, ptrdiff_t stride, int32_t* d)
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

void idct4x4_dc_add(uint8_t* dst, ptrdiff_t stride, int32_t d0)
{
    int add = (d0 + 32) >> 6;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            int v = dst[r * stride + c] + add;
            dst[r * stride + c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
}

void luma_dc_dequant(const int32_t* c, int qp, int32_t* out)
{
    int32_t t[16];
    // Bounded levels keep every sum below 2^21 * 16.
    int32_t in[16];
    for (int i = 0; i < 16; ++i)
        in[i] = c[i] < -(1 << 17) ? -(1 << 17) : (c[i] > (1 << 17) ? (1 << 17) : c[i]);
    for (int r = 0; r < 4; ++r) {
        const int32_t* x = in + 4 * r;
        int32_t a = x[0] + x[1], b = x[0] - x[1], cc = x[2] + x[3], dd = x[2] - x[3];
        t[4 * r + 0] = a + cc;
        t[4 * r + 1] = a - cc;
        t[4 * r + 2] = b - dd;
        t[4 * r + 3] = b + dd;
    }
    int scale = kLevelScale[qp % 6][0];
    for (int col = 0; col < 4; ++col) {
        int32_t a = t[col] + t[4 + col], b = t[col] - t[4 + col];
        int32_t cc = t[8 + col] + t[12 + col], dd = t[8 + col] - t[12 + col];
        int32_t f[4] = {a + cc, a - cc, b - dd, b + dd};
        for (int r = 0; r < 4; ++r)
            out[4 * r + col] = clamp_coeff(((int64_t(f[r]) * scale << (qp / 6)) + 2) >> 2);
    }
}

void chroma_dc_dequant(const int32_t* c, int qp, int32_t* out)
{
    int64_t a = c[0] + int64_t(c[1]), b = c[0] - int64_t(c[1]);
    int64_t cc = c[2] + int64_t(c[3]), dd = c[2] - int64_t(c[3]);
    int64_t f[4] = {a + cc, b + dd, a - cc, b - dd};
    int scale = kLevelScale[qp % 6][0];
    for (int i = 0; i < 4; ++i)
        out[i] = clamp_coeff((f[i] * scale << (qp / 6)) >> 1);
}

}  // namespace dsp::h264
