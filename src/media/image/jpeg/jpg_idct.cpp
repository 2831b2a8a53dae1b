#include "media/image/jpeg/jpg_idct.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/cpu_clones.h"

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
// A clone is chosen by a resolver the loader runs before the thread sanitizer
// has started, so sanitized builds keep the one plain version. clang emits the
// dispatching symbol only in a file that calls the function, and the callers are
// in other files (the link fails), so clang builds keep it too.
QV_CLONES("arch=x86-64-v4", "default")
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

// The same on vectors of eight 32-bit lanes: the row pass runs on the
// transposed block (lane r = row r), the column pass on the block transposed
// back (lane c = column c). Every product stays below 2^24, so the 32-bit
// lanes give the plain routine's results.
namespace {
typedef int32_t V8 __attribute__((vector_size(32)));
typedef uint8_t V8b __attribute__((vector_size(8)));

inline void aan_fwd_lanes(V8* d)
{
    V8 t0 = d[0] + d[7], t7 = d[0] - d[7], t1 = d[1] + d[6], t6 = d[1] - d[6];
    V8 t2 = d[2] + d[5], t5 = d[2] - d[5], t3 = d[3] + d[4], t4 = d[3] - d[4];
    V8 t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    d[0] = t10 + t11;
    d[4] = t10 - t11;
    V8 z1 = (t12 + t13) * kE0_707 >> 8;
    d[2] = t13 + z1;
    d[6] = t13 - z1;
    t10 = t4 + t5;
    t11 = t5 + t6;
    t12 = t6 + t7;
    V8 z5 = (t10 - t12) * kE0_382 >> 8;
    V8 z2 = (t10 * kE0_541 >> 8) + z5;
    V8 z4 = (t12 * kE1_306 >> 8) + z5;
    V8 z3 = t11 * kE0_707 >> 8;
    V8 z11 = t7 + z3, z13 = t7 - z3;
    d[5] = z13 + z2;
    d[3] = z13 - z2;
    d[1] = z11 + z4;
    d[7] = z11 - z4;
}

// Two-vector lane shuffle with constant lane numbers, in each compiler's spelling.
#if defined(__clang__)
#define QV_SHUFFLE8(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define QV_SHUFFLE8(a, b, ...) __builtin_shuffle(a, b, V8{__VA_ARGS__})
#endif

inline void transpose8(V8* m)
{
    V8 t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = QV_SHUFFLE8(m[i], m[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = QV_SHUFFLE8(m[i], m[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4)
        for (int j = 0; j < 2; ++j) {
            u[i + 2 * j] = QV_SHUFFLE8(t[i + j], t[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 2 * j + 1] = QV_SHUFFLE8(t[i + j], t[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    for (int i = 0; i < 4; ++i) {
        m[i] = QV_SHUFFLE8(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        m[i + 4] = QV_SHUFFLE8(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}
}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("O3")
#endif
QV_CLONES("avx2", "default")
void jpg_fdct_fast(const uint8_t* in, int pitch, int32_t* out)
{
    V8 m[8];
    for (int r = 0; r < 8; ++r) {
        V8b b;
        std::memcpy(&b, in + static_cast<ptrdiff_t>(r) * pitch, 8);
        m[r] = __builtin_convertvector(b, V8);
    }
    transpose8(m);
    aan_fwd_lanes(m);
    transpose8(m);
    aan_fwd_lanes(m);
    m[0][0] -= 128 * 64;
    std::memcpy(out, m, sizeof m);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

// The fast inverse transform on vectors of eight 32-bit lanes: the column
// pass on the rows as they are (lane c = column c), the row pass on the block
// transposed (lane r = row r). While every dequantised value is below 2^15 in
// magnitude no sum or product of the two passes reaches 2^31 (the largest,
// (z10 + z12) * 473 in the row pass, stays below 2^30), so the lanes give the
// 64-bit routine's results; larger values, which only damaged files hold, go
// to the 64-bit routine.
namespace {
inline void idct_lanes(V8* d)
{
    V8 t0 = d[0], t1 = d[2], t2 = d[4], t3 = d[6];
    V8 t10 = t0 + t2, t11 = t0 - t2, t13 = t1 + t3;
    V8 t12 = ((t1 - t3) * static_cast<int32_t>(kF1_414) >> 8) - t13;
    t0 = t10 + t13;
    t3 = t10 - t13;
    t1 = t11 + t12;
    t2 = t11 - t12;
    V8 t4 = d[1], t5 = d[3], t6 = d[5], t7 = d[7];
    V8 z13 = t6 + t5, z10 = t6 - t5, z11 = t4 + t7, z12 = t4 - t7;
    t7 = z11 + z13;
    t11 = (z11 - z13) * static_cast<int32_t>(kF1_414) >> 8;
    V8 z5 = (z10 + z12) * static_cast<int32_t>(kF1_847) >> 8;
    t10 = (z12 * static_cast<int32_t>(kF1_082) >> 8) - z5;
    t12 = (z10 * -static_cast<int32_t>(kF2_613) >> 8) + z5;
    t6 = t12 - t7;
    t5 = t11 - t6;
    t4 = t10 + t5;
    d[0] = t0 + t7;
    d[7] = t0 - t7;
    d[1] = t1 + t6;
    d[6] = t1 - t6;
    d[2] = t2 + t5;
    d[5] = t2 - t5;
    d[4] = t3 + t4;
    d[3] = t3 - t4;
}
typedef int16_t V8h __attribute__((vector_size(16)));
}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("O3")
#endif
QV_CLONES("avx2", "default")
void jpg_idct_fast(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch)
{
    V8 m[8];
    V8 big{};
    for (int r = 0; r < 8; ++r) {
        V8h c;
        V8 k;
        std::memcpy(&c, coef + 8 * r, sizeof c);
        std::memcpy(&k, mult + 8 * r, sizeof k);
        // A multiplier above 65535 could overflow the product itself.
        big |= k >> 16;
        m[r] = __builtin_convertvector(c, V8) * (k & 0xFFFF);
        big |= (m[r] + 32768) >> 16;  // nonzero outside -32768..32767
    }
    bool wide = false;
    for (int i = 0; i < 8; ++i)
        wide |= big[i] != 0;
    if (wide) {
        jpg_idct_fast_wide(coef, mult, out, pitch);
        return;
    }
    idct_lanes(m);
    transpose8(m);
    idct_lanes(m);
    transpose8(m);
#if defined(__SSE2__)
    // Two rows at a time: the saturating packs to 16 and then 8 signed bits
    // limit to -128..127, and flipping the top bit adds the level shift.
    for (int r = 0; r < 8; r += 2) {
        const V8 a = m[r] >> 5, b = m[r + 1] >> 5;
        __m128i a0, a1, b0, b1;
        std::memcpy(&a0, &a, 16);
        std::memcpy(&a1, reinterpret_cast<const char*>(&a) + 16, 16);
        std::memcpy(&b0, &b, 16);
        std::memcpy(&b1, reinterpret_cast<const char*>(&b) + 16, 16);
        const __m128i px = _mm_xor_si128(_mm_packs_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(b0, b1)),
                                         _mm_set1_epi8(static_cast<char>(0x80)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<ptrdiff_t>(r) * pitch), px);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<ptrdiff_t>(r + 1) * pitch),
                         _mm_unpackhi_epi64(px, px));
    }
#else
    for (int r = 0; r < 8; ++r) {
        V8 v = m[r] >> 5;
        v = v < -128 ? -128 : v;
        v = v > 127 ? 127 : v;
        const V8b b = __builtin_convertvector(v + 128, V8b);
        std::memcpy(out + static_cast<ptrdiff_t>(r) * pitch, &b, 8);
    }
#endif
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
