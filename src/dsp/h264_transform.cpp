#include "dsp/h264_transform.h"

namespace dsp::h264 {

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
