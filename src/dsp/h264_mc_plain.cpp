// Sample loops: let GCC vectorise them fully (clang vectorises at -O2 already).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <cstring>

#include "dsp/h264_kernels.h"
#include "dsp/h264_mc.h"

namespace dsp::h264 {

namespace {

// The filter's negative taps push results outside a byte: samples 0, 0, 255, 255, 0, 0 sum to
// 10200 and round to 319, and 0, 255, 0, 0, 255, 0 round to -80. Each rounded half sample is
// clipped here before it is averaged or stored.
inline int clip1(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The weights add up to 32, so one pass is undone by a shift of 5 and two passes by a shift of 10.
// From bytes the sum runs from -2550 to 10710.
inline int tap6(int a, int b, int c, int d, int e, int f) { return a - 5 * b + 20 * c + 20 * d - 5 * e + f; }

}  // namespace

void mc_luma_core_ref(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h)
{
    // Whole-sample positions leave here, so the switch below has no case 0 and its default can
    // only be position 15.
    if (xf == 0 && yf == 0) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                dst[y * ds + x] = src[y * ss + x];
        return;
    }
    // Unrounded horizontal (b1) and vertical (h1) half-sample sums at a position.
    auto b1 = [&](int x, int y) {
        const uint8_t* s = src + y * ss + x;
        return tap6(s[-2], s[-1], s[0], s[1], s[2], s[3]);
    };
    // The same filter stepping by ss: it reads two rows above and three below the sample, as b1
    // reads two columns before and three after.
    auto h1 = [&](int x, int y) {
        const uint8_t* s = src + y * ss + x;
        return tap6(s[-2 * ss], s[-ss], s[0], s[ss], s[2 * ss], s[3 * ss]);
    };
    auto G = [&](int x, int y) { return int(src[y * ss + x]); };
    auto B = [&](int x, int y) { return clip1((b1(x, y) + 16) >> 5); };
    auto H = [&](int x, int y) { return clip1((h1(x, y) + 16) >> 5); };
    // Six horizontal sums, kept unrounded, are filtered vertically and rounded once. Flat samples
    // of 100 give sums of 3200, then 102400, and (102400 + 512) >> 10 is 100 again. Rounding the
    // inner sums first could change the result.
    auto J = [&](int x, int y) {
        int j1 = tap6(b1(x, y - 2), b1(x, y - 1), b1(x, y), b1(x, y + 1), b1(x, y + 2), b1(x, y + 3));
        return clip1((j1 + 512) >> 10);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v;
            // The fractions index a 4x4 grid, row by row: xf = 3, yf = 2 is case 11, which
            // averages the centre with the vertical half sample one column right. Averages round
            // up on a tie, through the + 1.
            switch (yf * 4 + xf) {
            case 1: v = (G(x, y) + B(x, y) + 1) >> 1; break;           // a
            case 2: v = B(x, y); break;                                // b
            case 3: v = (G(x + 1, y) + B(x, y) + 1) >> 1; break;       // c
            case 4: v = (G(x, y) + H(x, y) + 1) >> 1; break;           // d
            case 5: v = (B(x, y) + H(x, y) + 1) >> 1; break;           // e
            case 6: v = (B(x, y) + J(x, y) + 1) >> 1; break;           // f
            case 7: v = (B(x, y) + H(x + 1, y) + 1) >> 1; break;       // g
            case 8: v = H(x, y); break;                                // h
            case 9: v = (H(x, y) + J(x, y) + 1) >> 1; break;           // i
            case 10: v = J(x, y); break;                               // j
            case 11: v = (J(x, y) + H(x + 1, y) + 1) >> 1; break;      // k
            case 12: v = (G(x, y + 1) + H(x, y) + 1) >> 1; break;      // n
            case 13: v = (H(x, y) + B(x, y + 1) + 1) >> 1; break;      // p
            case 14: v = (J(x, y) + B(x, y + 1) + 1) >> 1; break;      // q
            default: v = (H(x + 1, y) + B(x, y + 1) + 1) >> 1; break;  // r
            }
            dst[y * ds + x] = static_cast<uint8_t>(v);
        }
}

namespace {

// The vertical half sample at a position, rounded.
inline int vhalf(const uint8_t* s, ptrdiff_t ss)
{
    return clip1((tap6(s[-2 * ss], s[-ss], s[0], s[ss], s[2 * ss], s[3 * ss]) + 16) >> 5);
}

// Output of one fractional position from the half-sample planes (b: stride 16, one
// row more for s; h: stride 17, one column more for m; j: stride 16).
template <int P>
void combine(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, const uint8_t* bb, const uint8_t* hh,
             const uint8_t* jj, int w, int h)
{
    // P is fixed at compile time, so the sample loop carries no branch on the position. A plane
    // the position doesn't need arrives unfilled, and its branch must not read it.
    for (int y = 0; y < h; ++y) {
        uint8_t* d = dst + y * ds;
        const uint8_t* g = src + y * ss;
        const uint8_t* b = bb + y * 16;
        // Rows are 17 apart so that hv[x + 1] at x = 15 still lands in its own row. In bb, 16
        // apart, b[x + 16] is the sample one row down.
        const uint8_t* hv = hh + y * 17;
        const uint8_t* j = jj + y * 16;
        for (int x = 0; x < w; ++x) {
            int v;
            if constexpr (P == 1)
                v = (g[x] + b[x] + 1) >> 1;
            else if constexpr (P == 2)
                v = b[x];
            else if constexpr (P == 3)
                v = (g[x + 1] + b[x] + 1) >> 1;
            else if constexpr (P == 4)
                v = (g[x] + vhalf(g + x, ss) + 1) >> 1;
            else if constexpr (P == 5)
                v = (b[x] + hv[x] + 1) >> 1;
            else if constexpr (P == 6)
                v = (b[x] + j[x] + 1) >> 1;
            else if constexpr (P == 7)
                v = (b[x] + hv[x + 1] + 1) >> 1;
            else if constexpr (P == 8)
                v = vhalf(g + x, ss);
            else if constexpr (P == 9)
                v = (hv[x] + j[x] + 1) >> 1;
            else if constexpr (P == 10)
                v = j[x];
            else if constexpr (P == 11)
                v = (j[x] + hv[x + 1] + 1) >> 1;
            else if constexpr (P == 12)
                v = (g[x + ss] + vhalf(g + x, ss) + 1) >> 1;
            else if constexpr (P == 13)
                v = (hv[x] + b[x + 16] + 1) >> 1;
            else if constexpr (P == 14)
                v = (j[x] + b[x + 16] + 1) >> 1;
            else
                v = (hv[x + 1] + b[x + 16] + 1) >> 1;
            d[x] = static_cast<uint8_t>(v);
        }
    }
}

}  // namespace

// Separable form: the half-sample planes the position needs are computed once per
// block (b and s from horizontal sums, h and m from vertical sums, j from unrounded
// horizontal sums filtered vertically), then averaged as the fraction asks.
void mc_luma_core_c(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h)
{
    const int pos = yf * 4 + xf;
    if (pos == 0) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                dst[y * ds + x] = src[y * ss + x];
        return;
    }
    // Which half-sample planes are needed, and their extra row / column.
    // b (and s, one row lower), h (and m, one column right), j
    const bool need_b = (0xE0EEu >> pos) & 1;
    // Bit n of a mask stands for position n: this one holds 5, 7, 9, 11, 13 and 15. Bits 4, 8 and
    // 12 are clear because combine calls vhalf there. A mask must agree with what combine reads
    // for that position, or combine averages unset bytes.
    const bool need_h = (0xAAA0u >> pos) & 1;
    const bool need_j = (0x4E40u >> pos) & 1;
    // Sized for 16x16 blocks, plus a row in bb and a column in hh; a larger w or h would overrun
    // them.
    uint8_t bb[17 * 16], hh[16 * 17], jj[16 * 16];
    // The extra row or column is made only when the fraction is 3, so no samples beyond the
    // filter's margin are read for the other positions.
    const int b_rows = h + (yf == 3 ? 1 : 0);
    const int h_cols = w + (xf == 3 ? 1 : 0);
    if (need_b)
        for (int y = 0; y < b_rows; ++y) {
            const uint8_t* __restrict s = src + y * ss;
            uint8_t* __restrict o = bb + y * 16;
            for (int x = 0; x < w; ++x)
                o[x] = static_cast<uint8_t>(
                    clip1((tap6(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5));
        }
    if (need_h)
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = src + y * ss;
            for (int x = 0; x < h_cols; ++x)
                hh[y * 17 + x] = static_cast<uint8_t>(
                    clip1((tap6(s[x - 2 * ss], s[x - ss], s[x], s[x + ss], s[x + 2 * ss], s[x + 3 * ss]) + 16) >> 5));
        }
    if (need_j) {
        // Holds h + 5 rows, 21 at most, with source row -2 in row 0. Sums between -2550 and 10710
        // fit 16 bits; the second pass can reach 475320 and needs int.
        int16_t t[21 * 16];
        for (int y = -2; y < h + 3; ++y) {
            const uint8_t* __restrict s = src + y * ss;
            int16_t* __restrict o = t + (y + 2) * 16;
            for (int x = 0; x < w; ++x)
                o[x] = static_cast<int16_t>(tap6(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]));
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // c points at the sum for source row y, and steps of 16 move one row: c[-32] is
                // row y - 2 and c[48] is row y + 3. For y = 15 that last one is row 20, the end of
                // t.
                const int16_t* c = t + (y + 2) * 16 + x;
                int j1 = tap6(c[-32], c[-16], c[0], c[16], c[32], c[48]);
                jj[y * 16 + x] = static_cast<uint8_t>(clip1((j1 + 512) >> 10));
            }
    }
    switch (pos) {
    case 1: combine<1>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 2: combine<2>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 3: combine<3>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 4: combine<4>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 5: combine<5>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 6: combine<6>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 7: combine<7>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 8: combine<8>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 9: combine<9>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 10: combine<10>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 11: combine<11>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 12: combine<12>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 13: combine<13>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    case 14: combine<14>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    default: combine<15>(dst, ds, src, ss, bb, hh, jj, w, h); break;
    }
}

void mc_chroma_core_c(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf, int w, int h)
{
    // The weights always total 64. With xf = 3 and yf = 2 they are 30, 18, 10 and 6; samples 100,
    // 120 over 80, 60 give (6320 + 32) >> 6 = 99. As a weighted mean the result stays within
    // 0..255, so no clip is needed.
    const int a = (8 - xf) * (8 - yf), b = xf * (8 - yf), c = (8 - xf) * yf, d = xf * yf;
    for (int y = 0; y < h; ++y) {
        const uint8_t* __restrict s0 = src + y * ss;
        // The next row and the next column are read even where their weights are zero, so both
        // must be readable whichever fraction is set.
        const uint8_t* __restrict s1 = s0 + ss;
        // __restrict promises that the output overlaps neither source row, which lets the loop be
        // vectorised; predicting in place would break that promise.
        uint8_t* __restrict o = dst + y * ds;
        for (int x = 0; x < w; ++x)
            o[x] = static_cast<uint8_t>((a * s0[x] + b * s0[x + 1] + c * s1[x] + d * s1[x + 1] + 32) >> 6);
    }
}

void mc_chroma_core2_c(uint8_t* du, uint8_t* dv, ptrdiff_t ds, const uint8_t* su, const uint8_t* sv, ptrdiff_t ss,
                       int xf, int yf, int w, int h)
{
    mc_chroma_core_c(du, ds, su, ss, xf, yf, w, h);
    mc_chroma_core_c(dv, ds, sv, ss, xf, yf, w, h);
}

}  // namespace dsp::h264
