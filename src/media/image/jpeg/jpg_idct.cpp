#include "media/image/jpeg/jpg_idct.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "media/image/jpeg/jpg_kernels.h"

namespace {

// Samples are level-shifted by 128 and saturated.
inline uint8_t lim(int32_t x) { return static_cast<uint8_t>(x < -128 ? 0 : x > 127 ? 255 : x + 128); }
inline uint8_t lim64(int64_t x) { return static_cast<uint8_t>(x < -128 ? 0 : x > 127 ? 255 : x + 128); }

// Dequantised values are bounded so that the 32-bit arithmetic below cannot
// overflow on corrupt data; valid files never come near the bound.
inline int32_t dq(int16_t c, int32_t m)
{
    int64_t v = static_cast<int64_t>(c) * m;
    if (v > (1 << 18))
        v = 1 << 18;
    if (v < -(1 << 18))
        v = -(1 << 18);
    return static_cast<int32_t>(v);
}

// Fast transform constants, 8 fractional bits.
constexpr int64_t kF1_082 = 277, kF1_414 = 362, kF1_847 = 473, kF2_613 = 669;
inline int32_t mul8(int32_t v, int32_t c) { return static_cast<int32_t>((static_cast<int64_t>(v) * c) >> 8); }

}  // namespace

// Both passes run every column and row through the whole butterfly (a column
// or row without AC terms comes out as its DC term either way), with 64-bit
// intermediates: no input of 16-bit coefficients times the bounded multipliers
// can overflow them. Written branch-free over the eight lanes of a pass so
// that the compiler can run each pass on vectors.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("O3")
#endif
void jpg_idct_fast_wide(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch)
{
    // Column pass; ws holds the columns transposed (ws[c * 8 + r]) so that
    // the row pass reads its lanes contiguously.
    int64_t in[8][8];  // [row][column], dequantised
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            in[r][c] = static_cast<int64_t>(coef[r * 8 + c]) * mult[r * 8 + c];
    int64_t ws[8][8];  // [output row index r][column c] after the column pass
    for (int c = 0; c < 8; ++c) {
        int64_t t0 = in[0][c], t1 = in[2][c], t2 = in[4][c], t3 = in[6][c];
        int64_t t10 = t0 + t2, t11 = t0 - t2, t13 = t1 + t3;
        int64_t t12 = ((t1 - t3) * kF1_414 >> 8) - t13;
        t0 = t10 + t13;
        t3 = t10 - t13;
        t1 = t11 + t12;
        t2 = t11 - t12;
        int64_t t4 = in[1][c], t5 = in[3][c], t6 = in[5][c], t7 = in[7][c];
        int64_t z13 = t6 + t5, z10 = t6 - t5, z11 = t4 + t7, z12 = t4 - t7;
        t7 = z11 + z13;
        t11 = (z11 - z13) * kF1_414 >> 8;
        int64_t z5 = (z10 + z12) * kF1_847 >> 8;
        t10 = (z12 * kF1_082 >> 8) - z5;
        t12 = (z10 * -kF2_613 >> 8) + z5;
        t6 = t12 - t7;
        t5 = t11 - t6;
        t4 = t10 + t5;
        ws[0][c] = t0 + t7;
        ws[7][c] = t0 - t7;
        ws[1][c] = t1 + t6;
        ws[6][c] = t1 - t6;
        ws[2][c] = t2 + t5;
        ws[5][c] = t2 - t5;
        ws[4][c] = t3 + t4;
        ws[3][c] = t3 - t4;
    }
    // Row pass: lane r is row r; ws[r][k] is read as wt[k][r].
    int64_t wt[8][8];
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k)
            wt[k][r] = ws[r][k];
    int64_t res[8][8];  // [column i][row r]
    for (int r = 0; r < 8; ++r) {
        const int64_t w0 = wt[0][r], w1 = wt[1][r], w2 = wt[2][r], w3 = wt[3][r];
        const int64_t w4 = wt[4][r], w5 = wt[5][r], w6 = wt[6][r], w7 = wt[7][r];
        int64_t t10 = w0 + w4, t11 = w0 - w4, t13 = w2 + w6;
        int64_t t12 = ((w2 - w6) * kF1_414 >> 8) - t13;
        int64_t t0 = t10 + t13, t3 = t10 - t13, t1 = t11 + t12, t2 = t11 - t12;
        int64_t z13 = w5 + w3, z10 = w5 - w3, z11 = w1 + w7, z12 = w1 - w7;
        int64_t t7 = z11 + z13;
        t11 = (z11 - z13) * kF1_414 >> 8;
        int64_t z5 = (z10 + z12) * kF1_847 >> 8;
        t10 = (z12 * kF1_082 >> 8) - z5;
        t12 = (z10 * -kF2_613 >> 8) + z5;
        int64_t t6 = t12 - t7, t5 = t11 - t6, t4 = t10 + t5;
        res[0][r] = (t0 + t7) >> 5;
        res[7][r] = (t0 - t7) >> 5;
        res[1][r] = (t1 + t6) >> 5;
        res[6][r] = (t1 - t6) >> 5;
        res[2][r] = (t2 + t5) >> 5;
        res[5][r] = (t2 - t5) >> 5;
        res[4][r] = (t3 + t4) >> 5;
        res[3][r] = (t3 - t4) >> 5;
    }
    for (int r = 0; r < 8; ++r)
        for (int i = 0; i < 8; ++i)
            out[r * pitch + i] = lim64(res[i][r]);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

namespace {
// Accurate transform constants, 13 fractional bits.
constexpr int64_t k0_298 = 2446, k0_390 = 3196, k0_541 = 4433, k0_765 = 6270, k0_899 = 7373, k1_175 = 9633,
                  k1_501 = 12299, k1_847 = 15137, k1_961 = 16069, k2_053 = 16819, k2_562 = 20995, k3_072 = 25172;
inline int64_t rshr(int64_t x, int n) { return (x + (int64_t{1} << (n - 1))) >> n; }

// One 8-point pass of the accurate transform; s0..s7 are the inputs, the
// outputs are returned scaled by 2^13 (before the caller's descale).
inline void llm8(int64_t s0, int64_t s1, int64_t s2, int64_t s3, int64_t s4, int64_t s5, int64_t s6, int64_t s7,
                 int64_t* o)
{
    int64_t z1 = (s2 + s6) * k0_541;
    int64_t tmp2 = z1 + s6 * -k1_847;
    int64_t tmp3 = z1 + s2 * k0_765;
    int64_t tmp0 = (s0 + s4) << 13, tmp1 = (s0 - s4) << 13;
    int64_t t10 = tmp0 + tmp3, t13 = tmp0 - tmp3, t11 = tmp1 + tmp2, t12 = tmp1 - tmp2;
    int64_t a0 = s7, a1 = s5, a2 = s3, a3 = s1;
    int64_t y1 = a0 + a3, y2 = a1 + a2, y3 = a0 + a2, y4 = a1 + a3;
    int64_t y5 = (y3 + y4) * k1_175;
    a0 *= k0_298;
    a1 *= k2_053;
    a2 *= k3_072;
    a3 *= k1_501;
    y1 *= -k0_899;
    y2 *= -k2_562;
    y3 *= -k1_961;
    y4 *= -k0_390;
    y3 += y5;
    y4 += y5;
    a0 += y1 + y3;
    a1 += y2 + y4;
    a2 += y2 + y3;
    a3 += y1 + y4;
    o[0] = t10 + a3;
    o[7] = t10 - a3;
    o[1] = t11 + a2;
    o[6] = t11 - a2;
    o[2] = t12 + a1;
    o[5] = t12 - a1;
    o[3] = t13 + a0;
    o[4] = t13 - a0;
}
}  // namespace

void jpg_idct_accurate(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch)
{
    int64_t ws[64];
    for (int c = 0; c < 8; ++c) {
        const int16_t* in = coef + c;
        const int32_t* q = mult + c;
        if (!(in[8] | in[16] | in[24] | in[32] | in[40] | in[48] | in[56])) {
            int64_t dc = static_cast<int64_t>(dq(in[0], q[0])) << 2;
            for (int r = 0; r < 8; ++r)
                ws[r * 8 + c] = dc;
            continue;
        }
        int64_t o[8];
        llm8(dq(in[0], q[0]), dq(in[8], q[8]), dq(in[16], q[16]), dq(in[24], q[24]), dq(in[32], q[32]),
             dq(in[40], q[40]), dq(in[48], q[48]), dq(in[56], q[56]), o);
        for (int r = 0; r < 8; ++r)
            ws[r * 8 + c] = rshr(o[r], 11);
    }
    for (int r = 0; r < 8; ++r) {
        const int64_t* w = ws + r * 8;
        uint8_t* po = out + r * pitch;
        if (!(w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7])) {
            uint8_t v = lim(static_cast<int32_t>(rshr(w[0], 5)));
            for (int i = 0; i < 8; ++i)
                po[i] = v;
            continue;
        }
        int64_t o[8];
        llm8(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], o);
        for (int i = 0; i < 8; ++i)
            po[i] = lim(static_cast<int32_t>(rshr(o[i], 18)));
    }
}

namespace {
// Reduced transforms: the 8-point basis evaluated at the centres of groups of
// 2 (4 x 4 output) or 4 (2 x 2 output) pixels, 13 fractional bits:
// m[y][u] = 0.5 * C(u) * cos((2y + 1) * u * pi / (2n)), n = 4 or 2.
struct ReducedBasis {
    int32_t m4[4][8];
    int32_t m2[2][2];
    ReducedBasis()
    {
        const double pi = std::acos(-1.0);
        for (int y = 0; y < 4; ++y)
            for (int u = 0; u < 8; ++u) {
                double cu = u == 0 ? std::sqrt(0.5) : 1.0;
                m4[y][u] = static_cast<int32_t>(std::lround(8192.0 * 0.5 * cu * std::cos((2 * y + 1) * u * pi / 8.0)));
            }
        for (int y = 0; y < 2; ++y)
            for (int u = 0; u < 2; ++u) {
                double cu = u == 0 ? std::sqrt(0.5) : 1.0;
                m2[y][u] = static_cast<int32_t>(std::lround(8192.0 * 0.5 * cu * std::cos((2 * y + 1) * u * pi / 4.0)));
            }
    }
};
const ReducedBasis kBasis;
}  // namespace

void jpg_idct_4x4(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch, bool edge)
{
    // Coefficient indexes that take part: 0-3, and with `edge` also 5-7 (4
    // contributes nothing at these positions).
    static const int kPlain[4] = {0, 1, 2, 3};
    static const int kEdge[7] = {0, 1, 2, 3, 5, 6, 7};
    const int* idx = edge ? kEdge : kPlain;
    int n = edge ? 7 : 4;
    int64_t ws[8][4];  // [coefficient row u][output column x]
    for (int a = 0; a < n; ++a) {
        int u = idx[a];
        int32_t d[8];
        for (int b = 0; b < n; ++b)
            d[idx[b]] = dq(coef[u * 8 + idx[b]], mult[u * 8 + idx[b]]);
        for (int x = 0; x < 4; ++x) {
            int64_t s = 0;
            for (int b = 0; b < n; ++b)
                s += static_cast<int64_t>(kBasis.m4[x][idx[b]]) * d[idx[b]];
            ws[u][x] = s;
        }
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            int64_t s = 0;
            for (int a = 0; a < n; ++a)
                s += kBasis.m4[y][idx[a]] * ws[idx[a]][x];
            out[y * pitch + x] = lim(static_cast<int32_t>(rshr(s, 26)));
        }
}

void jpg_idct_2x2(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch)
{
    int64_t d00 = dq(coef[0], mult[0]), d01 = dq(coef[1], mult[1]);
    int64_t d10 = dq(coef[8], mult[8]), d11 = dq(coef[9], mult[9]);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            int64_t r0 = kBasis.m2[x][0] * d00 + kBasis.m2[x][1] * d01;
            int64_t r1 = kBasis.m2[x][0] * d10 + kBasis.m2[x][1] * d11;
            int64_t s = kBasis.m2[y][0] * r0 + kBasis.m2[y][1] * r1;
            out[y * pitch + x] = lim(static_cast<int32_t>(rshr(s, 26)));
        }
}

void jpg_idct_1x1(const int16_t* coef, const int32_t* mult, uint8_t* out, int)
{
    out[0] = lim((dq(coef[0], mult[0]) + 4) >> 3);
}

namespace {
constexpr int32_t kE0_382 = 98, kE0_541 = 139, kE0_707 = 181, kE1_306 = 334;
inline void aan_fwd(int32_t* d, int step)
{
    int32_t d0 = d[0], d1 = d[step], d2 = d[2 * step], d3 = d[3 * step];
    int32_t d4 = d[4 * step], d5 = d[5 * step], d6 = d[6 * step], d7 = d[7 * step];
    int32_t t0 = d0 + d7, t7 = d0 - d7, t1 = d1 + d6, t6 = d1 - d6;
    int32_t t2 = d2 + d5, t5 = d2 - d5, t3 = d3 + d4, t4 = d3 - d4;
    int32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    d[0] = t10 + t11;
    d[4 * step] = t10 - t11;
    int32_t z1 = mul8(t12 + t13, kE0_707);
    d[2 * step] = t13 + z1;
    d[6 * step] = t13 - z1;
    t10 = t4 + t5;
    t11 = t5 + t6;
    t12 = t6 + t7;
    int32_t z5 = mul8(t10 - t12, kE0_382);
    int32_t z2 = mul8(t10, kE0_541) + z5;
    int32_t z4 = mul8(t12, kE1_306) + z5;
    int32_t z3 = mul8(t11, kE0_707);
    int32_t z11 = t7 + z3, z13 = t7 - z3;
    d[5 * step] = z13 + z2;
    d[3 * step] = z13 - z2;
    d[1 * step] = z11 + z4;
    d[7 * step] = z11 - z4;
}
}  // namespace

void jpg_fdct_fast_plain(const uint8_t* in, int pitch, int32_t* out)
{
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            out[r * 8 + c] = in[r * pitch + c];
    for (int r = 0; r < 8; ++r)
        aan_fwd(out + r * 8, 1);
    for (int c = 0; c < 8; ++c)
        aan_fwd(out + c, 8);
    out[0] -= 128 * 64;
}
