// The plain forms of the SBR kernels, the tables they share, and the kernel
// table the decoder runs.
#include "media/audio/aac/aac_sbr_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/cpu_level.h"
#include "media/audio/aac/aac_ps_tables.h"
#include "media/audio/aac/aac_tables.h"

namespace aac {

namespace {
__extension__ typedef __int128 i128;
}  // namespace

// The rotations and windows are made once, at the first use, from the
// standard's formulas (in floating point: the decoding itself uses none).
const SbrQmfTables& sbr_qmf_tables()
{
    static SbrQmfTables* t = [] {
        auto* q = new SbrQmfTables;
        const double pi = 3.14159265358979323846;
        auto q30 = [](double v) { return static_cast<int32_t>(std::lround(v * 1073741824.0)); };
        auto put = [&](int32_t* d, double a) {
            d[0] = q30(std::cos(a));
            d[1] = q30(std::sin(a));
        };
        for (int j = 0; j < 64; ++j)
            put(q->fft_tw[j], 2.0 * pi * j / 128.0);
        for (int i = 0; i < 128; ++i) {
            int r = 0;
            for (int b = 0; b < 7; ++b)
                r |= ((i >> b) & 1) << (6 - b);
            q->rev128[i] = static_cast<uint8_t>(r);
            if (i < 64)
                q->rev64[i] = static_cast<uint8_t>(r >> 1);
        }
        for (int n = 0; n < 64; ++n)
            put(q->ana_pre[n], pi * n / 64.0);
        for (int k = 0; k < 32; ++k)
            put(q->ana_post[k], -pi * (k + 0.5) / 128.0);
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 8; ++k)
                q->cos8t[k][j] = q->cos8[j][k] = q30(std::cos(pi * j * (2 * k + 1) / 16.0));
        for (int k = 0; k < 32; ++k)
            put(q->lp32_rot[k], pi * (k + 0.5) * 95.5 / 64.0);
        for (int k = 0; k < 64; ++k)
            put(q->lp64_rot[k], pi * (k + 0.5) * 191.0 / 128.0);
        for (int t = 0; t < 4; ++t) {
            const int n = 64 >> t;
            for (int m = 0; m < n / 2; ++m) {
                put(q->dct_pre[t][m], pi * (4 * m + 1) / (4.0 * n));
                put(q->dct_post[t][m], pi * m / n);
            }
        }
        for (int i = 0; i < 640; ++i)
            q->win[i] = (kSbrQmfWindow[i] + 4) >> 3;
        for (int i = 0; i < 320; ++i) {
            q->win_half[i] = q->win[2 * i];
            q->win_ana[i] = kSbrQmfWindow[2 * i];
        }
        return q;
    }();
    return *t;
}

// The window sums of the two banks, the plain loops and their AVX2 forms (four
// 64-bit sums a step, the same products and the same sums, so the same bits).
// The analysis: u(n) = sum_j x(-n - 64 j) w(n + 64 j) over five taps, x at x(0)
// read backwards. The synthesis: s(j) = sum_i va(j) wa(j) + vb(j) wb(j) over
// five pairs of the delay line's blocks.
void sbr_analysis_window_plain(const int16_t* x, const int32_t* w, int64_t* u)
{
    for (int n = 0; n < 64; ++n)
        u[n] = 0;
    for (int j = 0; j < 5; ++j) {
        const int16_t* xj = x - 64 * j;
        const int32_t* wj = w + 64 * j;
        for (int n = 0; n < 64; ++n)
            u[n] += static_cast<int64_t>(xj[-n]) * wj[n];
    }
}

void sbr_synthesis_window_plain(const int32_t* v, const int32_t* w, int bands, int64_t* s)
{
    const int n2 = 2 * bands;
    for (int j = 0; j < bands; ++j)
        s[j] = 0;
    for (int i = 0; i < 5; ++i) {
        const int32_t* va = v + 2 * n2 * i;
        const int32_t* vb = va + 3 * bands;
        const int32_t* wa = w + 2 * bands * i;
        const int32_t* wb = wa + bands;
        for (int j = 0; j < bands; ++j)
            s[j] += static_cast<int64_t>(va[j]) * wa[j] + static_cast<int64_t>(vb[j]) * wb[j];
    }
}
namespace {

// In-place inverse complex FFT of 2^log2n points (16 or 32) on bit-reversed
// input; every stage halves its outputs, so the result is the transform divided
// by 2^log2n. A butterfly that halves keeps the largest complex magnitude (and
// adds at most one for rounding), so inputs of magnitude up to 2^30.5 stay
// within 32 bits through every stage without saturation.
void fft_inverse_plain(int32_t (*a)[2], int log2n)
{
    const SbrQmfTables& q = sbr_qmf_tables();
    const int n = 1 << log2n;
    // the first two stages have the rotations 1 and i only
    for (int k = 0; k < n; k += 4) {
        int64_t x[4][2];
        for (int c = 0; c < 2; ++c) {
            x[0][c] = (static_cast<int64_t>(a[k][c]) + a[k + 1][c] + 1) >> 1;
            x[1][c] = (static_cast<int64_t>(a[k][c]) - a[k + 1][c] + 1) >> 1;
            x[2][c] = (static_cast<int64_t>(a[k + 2][c]) + a[k + 3][c] + 1) >> 1;
            x[3][c] = (static_cast<int64_t>(a[k + 2][c]) - a[k + 3][c] + 1) >> 1;
        }
        // stage 2: (x0, x2) with 1, (x1, x3) with i
        a[k][0] = static_cast<int32_t>((x[0][0] + x[2][0] + 1) >> 1);
        a[k][1] = static_cast<int32_t>((x[0][1] + x[2][1] + 1) >> 1);
        a[k + 2][0] = static_cast<int32_t>((x[0][0] - x[2][0] + 1) >> 1);
        a[k + 2][1] = static_cast<int32_t>((x[0][1] - x[2][1] + 1) >> 1);
        a[k + 1][0] = static_cast<int32_t>((x[1][0] - x[3][1] + 1) >> 1);
        a[k + 1][1] = static_cast<int32_t>((x[1][1] + x[3][0] + 1) >> 1);
        a[k + 3][0] = static_cast<int32_t>((x[1][0] + x[3][1] + 1) >> 1);
        a[k + 3][1] = static_cast<int32_t>((x[1][1] - x[3][0] + 1) >> 1);
    }
    for (int s = 3; s <= log2n; ++s) {
        const int m = 1 << s, half = m >> 1, step = 128 >> s;
        for (int j = 0; j < half; ++j) {
            const int64_t wr = q.fft_tw[j * step][0], wi = q.fft_tw[j * step][1];
            for (int k = j; k < n; k += m) {
                const int64_t br = a[k + half][0], bi = a[k + half][1];
                const int64_t tr = (br * wr - bi * wi + (1 << 29)) >> 30;
                const int64_t ti = (br * wi + bi * wr + (1 << 29)) >> 30;
                const int64_t ur = a[k][0], ui = a[k][1];
                a[k][0] = static_cast<int32_t>((ur + tr + 1) >> 1);
                a[k][1] = static_cast<int32_t>((ui + ti + 1) >> 1);
                a[k + half][0] = static_cast<int32_t>((ur - tr + 1) >> 1);
                a[k + half][1] = static_cast<int32_t>((ui - ti + 1) >> 1);
            }
        }
    }
}

inline void rotate(int64_t xr, int64_t xi, const int32_t* w, int64_t* yr, int64_t* yi)
{
    *yr = xr * w[0] - xi * w[1];
    *yi = xr * w[1] + xi * w[0];
}

// DCT-IV of N = 64 >> t points divided by N: x(j) = x[j * stride], result in
// P[0..N-1]. One N/2-point FFT between a pre- and a post-rotation; the
// pre-rotation halves, so any 32-bit input stays within the FFT's bound.
void dct4_plain(const int32_t* x, int stride, int t, int64_t* P)
{
    const SbrQmfTables& q = sbr_qmf_tables();
    const int N = 64 >> t, M = N / 2;
    const int lg = 5 - t;
    const int32_t(*pre)[2] = q.dct_pre[t];
    const int32_t(*post)[2] = q.dct_post[t];
    int32_t p[32][2];
    for (int m = 0; m < M; ++m) {
        // (x0 - i x1) e^(i a): the input pairs x(2m), x(N - 1 - 2m)
        const int64_t c = pre[m][0], s = pre[m][1];
        const int i = q.rev128[m] >> (7 - lg);
        const int64_t a0 = x[2 * m * stride], a1 = x[(N - 1 - 2 * m) * stride];
        p[i][0] = static_cast<int32_t>((a0 * c + a1 * s + (1 << 30)) >> 31);
        p[i][1] = static_cast<int32_t>((a0 * s - a1 * c + (1 << 30)) >> 31);
    }
    fft_inverse_plain(p, lg);
    for (int k = 0; k < M; ++k) {
        const int64_t c = post[k][0], s = post[k][1];
        P[2 * k] = (p[k][0] * c - p[k][1] * s + (1 << 29)) >> 30;
        P[N - 1 - 2 * k] = (p[k][0] * s + p[k][1] * c + (1 << 29)) >> 30;
    }
}

// The vector forms of the two: eight 64-bit lanes hold four complex values
// (re, im, re, im, ...); every product, rounding and truncation to 32 bits is
// the plain code's, so the results are the same bits.
}  // namespace

void sbr_fft_inverse_plain(int32_t (*a)[2], int log2n) { fft_inverse_plain(a, log2n); }
void sbr_dct4_plain(const int32_t* x, int stride, int t, int64_t* P) { dct4_plain(x, stride, t, P); }

namespace {

// DCT-III of n = 8, 16 or 32 points divided by n:
// out(k) = sum_j x(j) cos(pi j (2k + 1) / 2n) / n. The even inputs give a
// DCT-III of half the size, the odd ones a DCT-IV: out(k) and out(n - 1 - k)
// are their half sum and half difference.
template <int n>
void dct3_over_n(const int32_t* x, int64_t* out)
{
    if constexpr (n == 8) {
        const SbrQmfTables& q = sbr_qmf_tables();
        for (int k = 0; k < 8; ++k) {
            int64_t s = static_cast<int64_t>(x[0]) << 30;
            for (int j = 1; j < 8; ++j)
                s += static_cast<int64_t>(x[j]) * q.cos8[j][k];
            out[k] = (s + (int64_t{1} << 32)) >> 33;
        }
    } else {
        constexpr int h = n / 2;
        int32_t ev[h], od[h];
        int64_t e[h], o[h];
        for (int j = 0; j < h; ++j) {
            ev[j] = x[2 * j];
            od[j] = x[2 * j + 1];
        }
        dct3_over_n<h>(ev, e);
        dct4_plain(od, 1, n == 32 ? 2 : 3, o);
        for (int k = 0; k < h; ++k) {
            out[k] = (e[k] + o[k]) >> 1;
            out[n - 1 - k] = (e[k] - o[k]) >> 1;
        }
    }
}

// DCT-II of n = 8, 16, 32 or 64 points divided by n:
// out(m) = sum_k x(k) cos(pi (2k + 1) m / 2n) / n. The half sums x(k) + x(n-1-k)
// give the even outputs (a DCT-II of half the size), the half differences the
// odd ones (a DCT-IV).
template <int n>
void dct2_over_n(const int32_t* x, int64_t* out)
{
    if constexpr (n == 8) {
        const SbrQmfTables& q = sbr_qmf_tables();
        for (int m = 0; m < 8; ++m) {
            int64_t s = 0;
            for (int k = 0; k < 8; ++k)
                s += static_cast<int64_t>(x[k]) * q.cos8[m][k];
            out[m] = (s + (int64_t{1} << 32)) >> 33;
        }
    } else {
        constexpr int h = n / 2;
        int32_t a[h], b[h];
        int64_t e[h], o[h];
        for (int k = 0; k < h; ++k) {
            const int64_t u = x[k], w = x[n - 1 - k];
            a[k] = static_cast<int32_t>((u + w) >> 1);
            b[k] = static_cast<int32_t>((u - w) >> 1);
        }
        dct2_over_n<h>(a, e);
        dct4_plain(b, 1, n == 64 ? 1 : n == 32 ? 2 : 3, o);
        for (int m = 0; m < h; ++m) {
            out[2 * m] = e[m];
            out[2 * m + 1] = o[m];
        }
    }
}

}  // namespace

void sbr_dct2_64_plain(const int32_t* x, int64_t* out) { dct2_over_n<64>(x, out); }
void sbr_dct3_32_plain(const int32_t* x, int64_t* out) { dct3_over_n<32>(x, out); }

void sbr_lp64_fold_plain(const int64_t* D, int32_t* v)
{
    v[0] = sat32(2 * D[32]);
    for (int n = 1; n < 32; ++n)
        v[n] = sat32(2 * D[32 - n]);
    for (int n = 32; n < 96; ++n)
        v[n] = sat32(2 * D[n - 32]);
    v[96] = 0;
    for (int n = 97; n < 128; ++n)
        v[n] = sat32(-2 * D[160 - n]);
}

void sbr_window_to_pcm_plain(const int64_t* s, int n, int16_t* out)
{
    for (int j = 0; j < n; ++j)
        out[j] = sat16(static_cast<int32_t>(sat32((s[j] + (int64_t{1} << (27 + kSbrScale))) >> (28 + kSbrScale))));
}

void sbr_complex_fold_plain(const int64_t* P, const int64_t* Q, int N, int32_t* v)
{
    const int sh = N == 64 ? 0 : 1;
    const int64_t half = sh ? 1 : 0;
    for (int n = 0; n < N; ++n) {
        const int64_t qn = (n & 1) ? -Q[n] : Q[n];
        v[n] = sat32((qn - P[n] + half) >> sh);
        v[2 * N - 1 - n] = sat32((P[n] + qn + half) >> sh);
    }
}

void sbr_real_correlations_plain(const int32_t (*xl)[32][2], int lo, int hi, int64_t (*r)[5])
{
    for (int p = lo; p < hi; ++p) {
        uint32_t mag = 0;
        for (int n = 0; n < 40; ++n)
            mag |= static_cast<uint32_t>(abs_sat(xl[n][p][0]));
        int64_t r01 = 0, r02 = 0, r11 = 0, r12 = 0, r22 = 0;
        if (mag != 0) {
            const int sh = std::max(0, 32 - clz32(mag) - 26);
            for (int n = 0; n < 38; ++n) {
                const int64_t a = xl[n + 2][p][0] >> sh, b = xl[n + 1][p][0] >> sh, c = xl[n][p][0] >> sh;
                r01 += a * b;
                r02 += a * c;
                r11 += b * b;
                r12 += b * c;
                r22 += c * c;
            }
        }
        r[p][0] = r01;
        r[p][1] = r02;
        r[p][2] = r11;
        r[p][3] = r12;
        r[p][4] = r22;
    }
}

void sbr_adjust_range_plain(const int32_t (*xh)[2], int32_t (*y)[2], int kx, int from, int to, const int64_t* g_amp,
                            const int64_t* q_amp, const int64_t* s_amp, int64_t (*g_prev)[64], int64_t (*q_prev)[64],
                            int hp, bool smooth, bool noise_on, int noise_index, int sine_index, bool lp)
{
    for (int m = from; m < to; ++m) {
        int64_t g = g_amp[m], q = q_amp[m];
        // the gains of the last four slots, newest at `hp`
        if (smooth) {
            g = (kSbrSmooth[0] * g + kSbrSmooth[1] * g_prev[hp][m] + kSbrSmooth[2] * g_prev[(hp + 3) & 3][m] +
                 kSbrSmooth[3] * g_prev[(hp + 2) & 3][m] + kSbrSmooth[4] * g_prev[(hp + 1) & 3][m]) >>
                15;
            q = (kSbrSmooth[0] * q + kSbrSmooth[1] * q_prev[hp][m] + kSbrSmooth[2] * q_prev[(hp + 3) & 3][m] +
                 kSbrSmooth[3] * q_prev[(hp + 2) & 3][m] + kSbrSmooth[4] * q_prev[(hp + 1) & 3][m]) >>
                15;
        }
        g_prev[(hp + 1) & 3][m] = g_amp[m];
        q_prev[(hp + 1) & 3][m] = q_amp[m];
        if (lp) {
            int64_t re = g <= INT32_MAX ? (static_cast<int64_t>(xh[m][0]) * g) >> 24
                                        : static_cast<int64_t>((static_cast<i128>(xh[m][0]) * g) >> 24);
            if (s_amp[m] != 0) {
                static const int kRe[4] = {1, 0, -1, 0};
                re += s_amp[m] * kRe[sine_index];
            } else if (noise_on && q != 0) {
                re += (q * kSbrNoiseTable[(noise_index + (m - kx) + 1) & 511][0]) >> 15;
            }
            y[m][0] = sat32(re);
            y[m][1] = 0;
            continue;
        }
        int64_t re, im;
        if (g <= INT32_MAX) {
            re = (static_cast<int64_t>(xh[m][0]) * g) >> 24;
            im = (static_cast<int64_t>(xh[m][1]) * g) >> 24;
        } else {
            re = static_cast<int64_t>((static_cast<i128>(xh[m][0]) * g) >> 24);
            im = static_cast<int64_t>((static_cast<i128>(xh[m][1]) * g) >> 24);
        }
        if (s_amp[m] != 0) {
            static const int kRe[4] = {1, 0, -1, 0}, kIm[4] = {0, 1, 0, -1};
            re += s_amp[m] * kRe[sine_index];
            im += s_amp[m] * kIm[sine_index] * ((m & 1) ? -1 : 1);
        } else if (noise_on && q != 0) {
            const int idx = (noise_index + (m - kx) + 1) & 511;
            re += (q * kSbrNoiseTable[idx][0]) >> 15;
            im += (q * kSbrNoiseTable[idx][1]) >> 15;
        }
        y[m][0] = sat32(re);
        y[m][1] = sat32(im);
    }
}

void sbr_adjust_slot_plain(const int32_t (*xh)[2], int32_t (*y)[2], int kx, int k2, const int64_t* g_amp,
                           const int64_t* q_amp, const int64_t* s_amp, int64_t (*g_prev)[64], int64_t (*q_prev)[64],
                           int hp, bool smooth, bool noise_on, int noise_index, int sine_index, bool lp)
{
    sbr_adjust_range_plain(xh, y, kx, kx, k2, g_amp, q_amp, s_amp, g_prev, q_prev, hp, smooth, noise_on, noise_index,
                           sine_index, lp);
}

// ------------------------------------- HF generation and band energies

void sbr_hf_patch_plain(const int32_t (*xlow)[32][2], int32_t (*xh)[64][2], int l0, int l1, int k, int p, int n,
                        const int64_t (*c)[4], bool lp)
{
    for (int j = 0; j < n; ++j) {
        const int64_t c0r = c[j][0], c0i = c[j][1], c1r = c[j][2], c1i = c[j][3];
        const int q = p + j, b = k + j;
        for (int l = l0; l < l1; ++l) {
            const int64_t x1r = xlow[l + 1][q][0], x1i = xlow[l + 1][q][1];
            const int64_t x2r = xlow[l][q][0], x2i = xlow[l][q][1];
            // Each product fits 63 bits; their sum wraps modulo 2^64 as the vector
            // lanes do, so the sums are taken unsigned.
            const auto u = [](int64_t v) { return static_cast<uint64_t>(v); };
            constexpr uint64_t half = uint64_t{1} << 27;
            if (lp) {
                const auto re = static_cast<int64_t>(u(c0r * x1r) + u(c1r * x2r) + half);
                xh[l + 2][b][0] = sat32(xlow[l + 2][q][0] + (re >> 28));
                continue;
            }
            const auto re = static_cast<int64_t>(u(c0r * x1r) - u(c0i * x1i) + u(c1r * x2r) - u(c1i * x2i) + half);
            const auto im = static_cast<int64_t>(u(c0r * x1i) + u(c0i * x1r) + u(c1r * x2i) + u(c1i * x2r) + half);
            xh[l + 2][b][0] = sat32(xlow[l + 2][q][0] + (re >> 28));
            xh[l + 2][b][1] = sat32(xlow[l + 2][q][1] + (im >> 28));
        }
    }
}

void sbr_band_energies_plain(const int32_t (*xh)[64][2], int l0, int l1, int kx, int k2, int64_t* sum, int* shift)
{
    for (int m = kx; m < k2; ++m) {
        uint32_t mag = 0;
        for (int l = l0; l < l1; ++l)
            mag |= static_cast<uint32_t>(abs_sat(xh[l][m][0])) | static_cast<uint32_t>(abs_sat(xh[l][m][1]));
        const int sh = mag == 0 ? 0 : std::max(0, 32 - clz32(mag) - 27);
        int64_t s = 0;
        for (int l = l0; l < l1 && mag != 0; ++l) {
            const int64_t re = xh[l][m][0] >> sh, im = xh[l][m][1] >> sh;
            s += re * re + im * im;
        }
        sum[m] = s;
        shift[m] = sh;
    }
}

// ------------------------------------------- gains of the adjustment

void sbr_gains_plain(int kx, int k2, const Fx* Ec, const Fx* Eo, const Fx* Q, const uint8_t* any, const uint8_t* sine,
                     bool noise_on, Fx one, Fx* G, Fx* QM, Fx* SM)
{
    const Fx unit = fx_pow2(0);
    for (int m = kx; m < k2; ++m) {
        const Fx q1 = fx_add(unit, Q[m]);
        const Fx ecur1 = fx_add(one, Ec[m]);
        if (any[m])
            G[m] = fx_div(fx_mul(Eo[m], Q[m]), fx_mul(ecur1, q1));
        else if (noise_on)
            G[m] = fx_div(Eo[m], fx_mul(ecur1, q1));
        else
            G[m] = fx_div(Eo[m], ecur1);
        QM[m] = fx_div(fx_mul(Eo[m], Q[m]), q1);
        SM[m] = sine[m] ? fx_div(Eo[m], q1) : Fx{0, kFxZeroExp};
    }
}

void sbr_limit_gains_plain(int kx, int k2, const Fx* gmax, const uint8_t* on, Fx* G, Fx* QM)
{
    for (int m = kx; m < k2; ++m) {
        if (!on[m] || !fx_less(gmax[m], G[m]))
            continue;
        QM[m] = fx_mul(QM[m], fx_div(gmax[m], G[m]));
        G[m] = gmax[m];
    }
}

void sbr_fx_mul_plain(int kx, int k2, const Fx* a, const Fx* b, Fx* out)
{
    for (int m = kx; m < k2; ++m)
        out[m] = fx_mul(a[m], b[m]);
}

void sbr_gain_amps_plain(int kx, int k2, const Fx* G, const Fx* QM, const Fx* SM, int64_t* g, int64_t* q, int64_t* s)
{
    // each energy as a 16-bit pair, its square root from the table, and the
    // root (m / 32768 * 2^e) at the application's scale
    auto amp = [](Fx v, int frac) {
        int16_t m, e;
        fx_to_pair16(v, &m, &e);
        fixp_sqrt(&m, &e);
        return lshift64_sat(m, e - 15 + frac);
    };
    for (int m = kx; m < k2; ++m) {
        g[m] = amp(G[m], 24);
        q[m] = amp(QM[m], 0);
        s[m] = amp(SM[m], 0);
    }
}

// ---------------------------------------------------- parametric stereo

void ps_allpass_range_plain(const int32_t (*sub)[2], int16_t (*pre)[2], int16_t (*const links[3])[2], int sh, int from,
                            int to, int32_t (*dec)[2])
{
    const PsTables& t = ps_tables();
    for (int i = from; i < to; ++i) {
        const int64_t xr = ps_sample(pre[i][0], sh), xi = ps_sample(pre[i][1], sh);
        pre[i][0] = ps_word(sub[i][0], sh);
        pre[i][1] = ps_word(sub[i][1], sh);
        const int32_t* ph = t.phi[i];
        int64_t vr = mulq30(xr, ph[0]) - mulq30(xi, ph[1]);
        int64_t vi = mulq30(xr, ph[1]) + mulq30(xi, ph[0]);
        for (int m = 0; m < 3; ++m) {
            const int32_t* q = t.q[i][m];
            const int64_t ag = t.ag[i][m];
            int16_t* line = links[m][i];
            const int64_t dr = ps_sample(line[0], sh), di = ps_sample(line[1], sh);  // t(n - d)
            const int64_t qr = mulq30(dr, q[0]) - mulq30(di, q[1]);
            const int64_t qi = mulq30(dr, q[1]) + mulq30(di, q[0]);
            const int64_t outr = qr - mulq30(ag, vr), outi = qi - mulq30(ag, vi);
            line[0] = ps_word(vr + mulq30(ag, outr), sh);
            line[1] = ps_word(vi + mulq30(ag, outi), sh);
            vr = sat32(outr);
            vi = sat32(outi);
        }
        dec[i][0] = static_cast<int32_t>(vr);
        dec[i][1] = static_cast<int32_t>(vi);
    }
}

void ps_allpass_plain(const int32_t (*sub)[2], int16_t (*pre)[2], int16_t (*const links[3])[2], int sh, int n,
                      int32_t (*dec)[2])
{
    ps_allpass_range_plain(sub, pre, links, sh, 0, n, dec);
}

void ps_mix_plain(const int32_t (*sub)[2], const int32_t (*dec)[2], const int32_t* gain, const int16_t (*h)[4], int n,
                  int32_t (*left)[2], int32_t (*right)[2])
{
    const PsTables& t = ps_tables();
    for (int i = 0; i < n; ++i) {
        const int64_t g = gain[t.band_of[i]];
        const int16_t* hb = h[t.band_of[i]];
        for (int c = 0; c < 2; ++c) {
            const int32_t d = sat32((dec[i][c] * g) >> 15);
            left[i][c] = sat32(mulq14(hb[0], sub[i][c]) + mulq14(hb[2], d));
            right[i][c] = sat32(mulq14(hb[1], sub[i][c]) + mulq14(hb[3], d));
        }
    }
}

const SbrKernels& sbr_kernels_plain()
{
    static const SbrKernels k = {
        sbr_analysis_window_plain,
        sbr_synthesis_window_plain,
        sbr_fft_inverse_plain,
        sbr_dct4_plain,
        sbr_dct2_64_plain,
        sbr_dct3_32_plain,
        sbr_window_to_pcm_plain,
        sbr_complex_fold_plain,
        sbr_lp64_fold_plain,
        sbr_adjust_slot_plain,
        sbr_hf_patch_plain,
        sbr_real_correlations_plain,
        sbr_band_energies_plain,
        sbr_gains_plain,
        sbr_limit_gains_plain,
        sbr_fx_mul_plain,
        sbr_gain_amps_plain,
        ps_allpass_plain,
        ps_mix_plain,
    };
    return k;
}

const SbrKernels& sbr_kernels()
{
    static const SbrKernels k = [] {
        SbrKernels t = sbr_kernels_plain();
        const dsp::CpuLevel level = dsp::cpu_level();
        if (level >= dsp::CpuLevel::kAvx2)
            sbr_kernels_avx2(&t);
        if (level >= dsp::CpuLevel::kAvx512)
            sbr_kernels_avx512(&t);
        return t;
    }();
    return k;
}

}  // namespace aac
