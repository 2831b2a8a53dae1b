// Loops over whole blocks: let GCC vectorise them fully (clang vectorises at -O2 already).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "dsp/h264_transform.h"

namespace dsp::h264 {

void luma_dc_dequant_plain(const int32_t* c, int qp, int32_t* out)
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

void luma_dc_dequant(const int32_t* c, int qp, int32_t* out)
{
    // Both passes in 32 bits (levels bounded to 2^17 keep every sum within 2^21), the
    // results in raster order.
    int32_t t[16], f[16];
    for (int r = 0; r < 4; ++r) {
        int32_t x[4];
        for (int i = 0; i < 4; ++i)
            x[i] = c[4 * r + i] < -(1 << 17) ? -(1 << 17) : (c[4 * r + i] > (1 << 17) ? (1 << 17) : c[4 * r + i]);
        const int32_t a = x[0] + x[1], b = x[0] - x[1], cc = x[2] + x[3], dd = x[2] - x[3];
        t[4 * r + 0] = a + cc;
        t[4 * r + 1] = a - cc;
        t[4 * r + 2] = b - dd;
        t[4 * r + 3] = b + dd;
    }
    uint32_t big = 0;
    for (int col = 0; col < 4; ++col) {
        const int32_t a = t[col] + t[4 + col], b = t[col] - t[4 + col];
        const int32_t cc = t[8 + col] + t[12 + col], dd = t[8 + col] - t[12 + col];
        f[col] = a + cc;
        f[4 + col] = a - cc;
        f[8 + col] = b - dd;
        f[12 + col] = b + dd;
    }
    for (int i = 0; i < 16; ++i)
        big |= uint32_t(f[i] + (1 << 18)) >> 19;
    // A scale below 2^5 shifted by at most 8: sums within 2^18 (every conforming
    // stream's) times it stay below 2^31, so the product needs no 64 bits.
    if (big) [[unlikely]] {
        luma_dc_dequant_plain(c, qp, out);
        return;
    }
    const int32_t scale = int32_t(kLevelScale[qp % 6][0]) << (qp / 6);
    for (int i = 0; i < 16; ++i) {
        const int32_t v = (f[i] * scale + 2) >> 2;
        out[i] = v < -(1 << 21) ? -(1 << 21) : (v > (1 << 21) ? (1 << 21) : v);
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
