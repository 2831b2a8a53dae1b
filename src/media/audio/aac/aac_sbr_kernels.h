// The SBR decoder's kernels: the QMF banks' window sums and transforms, the
// high band's generation, energies, gains and adjustment. Each has a plain
// form (aac_sbr_kernels.cpp) and may have vector forms beside it
// (aac_sbr_kernels_avx2.cpp, aac_sbr_kernels_avx512.cpp) that give the same
// bits; the decoder calls them through one table, filled once from the
// processor's features. QV_KERNELS=plain in the environment keeps the plain
// forms.
#pragma once

#include <cstdint>

#include "media/audio/aac/aac_fixp.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(QV_NO_CLONES)
#define QV_SBR_VECTORS 1
#endif

namespace aac {

// QMF subband samples are held as the standard's values times 2^kSbrScale in
// 32 bits: a full-scale 16-bit input gives at most 2^22 before scaling, so
// the generated and adjusted high band keeps three bits of margin.
constexpr int kSbrScale = 6;

// Smoothing weights of the last five slots' gains, Q15 (sum 32768).
constexpr int32_t kSbrSmooth[5] = {10923, 9880, 7149, 3774, 1042};

// The modulations run as complex inverse FFTs (64 or 128 points) between a
// pre- and a post-rotation; all rotations Q30.
struct SbrQmfTables {
    int32_t fft_tw[64][2];  // e^(+i 2 pi j / 128)
    uint8_t rev64[64], rev128[128];
    int32_t ana_pre[64][2];   // e^(i pi n / 64)
    int32_t ana_post[32][2];  // e^(-i pi (k + 1/2) / 128)
    // DCT-IVs of N = 64 >> t points, each an N/2-point FFT:
    // e^(i pi (4m + 1) / 4N) before, e^(i pi k / N) after.
    int32_t dct_pre[4][32][2], dct_post[4][32][2];
    // cos(pi j (2k + 1) / 16), Q30: the 8-point DCT-II and DCT-III
    int32_t cos8[8][8];
    int32_t cos8t[8][8];  // the same turned: cos8t[k][j] = cos8[j][k]
    // e^(i pi (k + 1/2) 95.5 / 64): the real 32-band synthesis through the complex one
    int32_t lp32_rot[32][2];
    // e^(i pi (k + 1/2) 191 / 128): the same for 64 bands
    int32_t lp64_rot[64][2];
    int32_t win[640];       // prototype, Q28
    int32_t win_half[320];  // every second value: 32-band synthesis
    int32_t win_ana[320];   // every second value of the Q31 prototype: analysis
};
// Built on first use.
const SbrQmfTables& sbr_qmf_tables();

struct SbrKernels {
    void (*analysis_window)(const int16_t* x, const int32_t* w, int64_t* u);
    void (*synthesis_window)(const int32_t* v, const int32_t* w, int bands, int64_t* s);
    void (*fft_inverse)(int32_t (*a)[2], int log2n);
    void (*dct4)(const int32_t* x, int stride, int t, int64_t* P);
    void (*dct2_64)(const int32_t* x, int64_t* out);
    void (*dct3_32)(const int32_t* x, int64_t* out);
    void (*window_to_pcm)(const int64_t* s, int n, int16_t* out);
    void (*complex_fold)(const int64_t* P, const int64_t* Q, int N, int32_t* v);
    void (*lp64_fold)(const int64_t* D, int32_t* v);
    void (*adjust_slot)(const int32_t (*xh)[2], int32_t (*y)[2], int kx, int k2, const int64_t* g_amp,
                        const int64_t* q_amp, const int64_t* s_amp, int64_t (*g_prev)[64], int64_t (*q_prev)[64],
                        int hp, bool smooth, bool noise_on, int noise_index, int sine_index, bool lp);
    void (*hf_patch)(const int32_t (*xlow)[32][2], int32_t (*xh)[64][2], int l0, int l1, int k, int p, int n,
                     const int64_t (*c)[4], bool lp);
    void (*real_correlations)(const int32_t (*xl)[32][2], int lo, int hi, int64_t (*r)[5]);
    void (*band_energies)(const int32_t (*xh)[64][2], int l0, int l1, int kx, int k2, int64_t* sum, int* shift);
    void (*gains)(int kx, int k2, const Fx* Ec, const Fx* Eo, const Fx* Q, const uint8_t* any, const uint8_t* sine,
                  bool noise_on, Fx one, Fx* G, Fx* QM, Fx* SM);
    void (*limit_gains)(int kx, int k2, const Fx* gmax, const uint8_t* on, Fx* G, Fx* QM);
    void (*fx_mul)(int kx, int k2, const Fx* a, const Fx* b, Fx* out);
    void (*gain_amps)(int kx, int k2, const Fx* G, const Fx* QM, const Fx* SM, int64_t* g, int64_t* q, int64_t* s);
    // parametric stereo (aac_ps.h)
    void (*ps_allpass)(const int32_t (*sub)[2], int16_t (*pre)[2], int16_t (*const links[3])[2], int sh, int n,
                       int32_t (*dec)[2]);
    void (*ps_mix)(const int32_t (*sub)[2], const int32_t (*dec)[2], const int32_t* gain, const int16_t (*h)[4], int n,
                   int32_t (*left)[2], int32_t (*right)[2]);
};

// The table the decoder runs: the fastest forms the processor has, or the
// plain ones when QV_KERNELS=plain (read once, at the first call).
const SbrKernels& sbr_kernels();
// Every entry plain.
const SbrKernels& sbr_kernels_plain();
// Put the forms of one instruction set into a table; the caller has checked the
// processor's level (dsp::cpu_level). The AVX-512 gains also need the
// conflict-detection subset, which that form checks itself.
void sbr_kernels_avx2(SbrKernels* k);
void sbr_kernels_avx512(SbrKernels* k);

// The plain forms.

// The window sums of the QMF banks. Analysis: 64 sums from x(0) = x[0] read backwards over 320 samples and the 320-tap window.
// Synthesis: `bands` (32 or 64) sums over 20 * bands values of the delay line
// and the 10 * bands window.
void sbr_analysis_window_plain(const int16_t* x, const int32_t* w, int64_t* u);
void sbr_synthesis_window_plain(const int32_t* v, const int32_t* w, int bands, int64_t* s);

// The transforms of the QMF banks. fft_inverse: in place on 2^log2n
// (4..32) bit-reversed complex values, every stage halving. dct4: the DCT-IV
// of N = 64 >> t points divided by N, x(j) = x[j * stride], into P[0..N-1].
void sbr_fft_inverse_plain(int32_t (*a)[2], int log2n);
void sbr_dct4_plain(const int32_t* x, int stride, int t, int64_t* P);
// The real banks' transforms divided by their size: the 64-point DCT-II
// out(m) = sum_k x(k) cos(pi (2k + 1) m / 128) / 64 and the 32-point DCT-III
// out(k) = sum_j x(j) cos(pi j (2k + 1) / 64) / 32.
void sbr_dct2_64_plain(const int32_t* x, int64_t* out);
void sbr_dct3_32_plain(const int32_t* x, int64_t* out);
// The synthesis window's n (a multiple of 8) sums as 16-bit samples: rounded,
// shifted by the sample scale and saturated.
void sbr_window_to_pcm_plain(const int64_t* s, int n, int16_t* out);
// The complex synthesis' delay-line values of N = 64 or 32 bands from the DCT-IVs
// P (of the real parts) and Q (of the imaginary parts, reversed), both / N:
// v(n) = (-P(n) + (-1)^n Q(n)) / s and v(2N - 1 - n) = (P(n) + (-1)^n Q(n)) / s,
// s = 64 / N (rounded), saturated.
void sbr_complex_fold_plain(const int64_t* P, const int64_t* Q, int N, int32_t* v);
// The real 64-band synthesis' delay-line values from the DCT-II D (C / 64):
// v(n) = 2 D(|n - 32|) for n < 96, 0 at 96, -2 D(160 - n) above, saturated.
void sbr_lp64_fold_plain(const int64_t* D, int32_t* v);

// One QMF slot of the high band's adjustment, bands [kx, k2): the gains and
// noise levels (Q24 and sample units, per band) smoothed over the last four
// slots' (`g_prev`, `q_prev`, newest at `hp`; this slot's values are written
// at hp + 1) when `smooth`, applied to the generated band `xh`, with the
// sinusoid (`s_amp`, in phase `sine_index`) or else the noise (from the noise
// table at noise_index + 1) added, into `y`. `lp`: real values (imaginary
// parts written 0).
void sbr_adjust_slot_plain(const int32_t (*xh)[2], int32_t (*y)[2], int kx, int k2, const int64_t* g_amp,
                           const int64_t* q_amp, const int64_t* s_amp, int64_t (*g_prev)[64], int64_t (*q_prev)[64],
                           int hp, bool smooth, bool noise_on, int noise_index, int sine_index, bool lp);

// HF generation of n consecutive bands k.. from the source bands p.. of the low
// band, over slots [l0, l1) (xh[l + 2], from xlow[l .. l + 2]): each value the
// source plus the prediction from the two slots before, with c[j] = {c0 re, c0 im,
// c1 re, c1 im} (Q28, below 2^31 in magnitude) for band j, saturated. `lp`: real
// values (the imaginary parts are neither read nor written).
void sbr_hf_patch_plain(const int32_t (*xlow)[32][2], int32_t (*xh)[64][2], int l0, int l1, int k, int p, int n,
                        const int64_t (*c)[4], bool lp);
// The real path's correlations of the low bands [lo, hi) (at most 32) over the
// 40 slots of xl (real parts): per band, after a shift that leaves the largest
// magnitude 26 bits, r = {sum x(n+2)x(n+1), x(n+2)x(n), x(n+1)^2, x(n+1)x(n),
// x(n)^2} over n < 38 (all zero for a silent band).
void sbr_real_correlations_plain(const int32_t (*xl)[32][2], int lo, int hi, int64_t (*r)[5]);
// Energies of bands [kx, k2) over slots [l0, l1) of xh: per band the shift that
// leaves the largest magnitude 27 bits (0 at most) and the sum of the shifted
// values' squares (the energy is sum * 2^(2 shift)).
void sbr_band_energies_plain(const int32_t (*xh)[64][2], int l0, int l1, int kx, int k2, int64_t* sum, int* shift);

// The gains of one envelope of the adjustment, bands [kx, k2), in block floating
// point: from the current and the reference energies (Ec, Eo) and the noise
// levels Q, with a sinusoid in the band's envelope band (`any`) or in the band
// itself (`sine`): the gains G, noise levels QM and sinusoid levels SM
// (`one`: the energies' 1). Then the gains held to a ceiling per band (where
// `on`, the noise level with its gain), elementwise products, and the
// amplitudes from the square roots (gains Q24, levels in sample units).
void sbr_gains_plain(int kx, int k2, const Fx* Ec, const Fx* Eo, const Fx* Q, const uint8_t* any, const uint8_t* sine,
                     bool noise_on, Fx one, Fx* G, Fx* QM, Fx* SM);
void sbr_limit_gains_plain(int kx, int k2, const Fx* gmax, const uint8_t* on, Fx* G, Fx* QM);
void sbr_fx_mul_plain(int kx, int k2, const Fx* a, const Fx* b, Fx* out);
void sbr_gain_amps_plain(int kx, int k2, const Fx* G, const Fx* QM, const Fx* SM, int64_t* g, int64_t* q, int64_t* s);

// One slot of the adjustment over bands [from, to) of [kx, k2), for vector
// forms that leave some bands to the plain loop.
void sbr_adjust_range_plain(const int32_t (*xh)[2], int32_t (*y)[2], int kx, int from, int to, const int64_t* g_amp,
                            const int64_t* q_amp, const int64_t* s_amp, int64_t (*g_prev)[64], int64_t (*q_prev)[64],
                            int hp, bool smooth, bool noise_on, int noise_index, int sine_index, bool lp);

}  // namespace aac
