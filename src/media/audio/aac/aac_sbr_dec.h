// The SBR decoder instance: per frame it checks and parses the payloads the
// core collected, decodes envelopes and noise floors (with concealment of bad
// frames), and replaces the core's time signal by the SBR output: QMF analysis,
// HF generation and adjustment, QMF synthesis at twice the core rate (64 bands)
// or at the core rate (32 bands), with parametric stereo for a mono core.
#pragma once

#include <cstdint>

#include "media/audio/aac/aac_fixp.h"

namespace aac {

struct SbrPayloadList;
struct SbrDecoder;
struct SbrFreqTables;
struct SbrFrameData;

// The window sums of the QMF banks: the plain loops, and the forms the decoder
// runs (the fastest the processor has), which give the same sums. Analysis: 64
// sums from x(0) = x[0] read backwards over 320 samples and the 320-tap window.
// Synthesis: `bands` (32 or 64) sums over 20 * bands values of the delay line
// and the 10 * bands window.
void sbr_analysis_window_plain(const int16_t* x, const int32_t* w, int64_t* u);
void sbr_analysis_window(const int16_t* x, const int32_t* w, int64_t* u);
void sbr_synthesis_window_plain(const int32_t* v, const int32_t* w, int bands, int64_t* s);
void sbr_synthesis_window(const int32_t* v, const int32_t* w, int bands, int64_t* s);

// The transforms of the QMF banks, the plain forms and the forms the decoder
// runs, which give the same values. sbr_fft_inverse: in place on 2^log2n
// (4..32) bit-reversed complex values, every stage halving. sbr_dct4: the DCT-IV
// of N = 64 >> t points divided by N, x(j) = x[j * stride], into P[0..N-1].
void sbr_fft_inverse_plain(int32_t (*a)[2], int log2n);
void sbr_fft_inverse(int32_t (*a)[2], int log2n);
void sbr_dct4_plain(const int32_t* x, int stride, int t, int64_t* P);
void sbr_dct4(const int32_t* x, int stride, int t, int64_t* P);
// The real banks' transforms divided by their size: the 64-point DCT-II
// out(m) = sum_k x(k) cos(pi (2k + 1) m / 128) / 64 and the 32-point DCT-III
// out(k) = sum_j x(j) cos(pi j (2k + 1) / 64) / 32; plain and fast forms.
void sbr_dct2_64_plain(const int32_t* x, int64_t* out);
void sbr_dct2_64(const int32_t* x, int64_t* out);
void sbr_dct3_32_plain(const int32_t* x, int64_t* out);
void sbr_dct3_32(const int32_t* x, int64_t* out);
// The synthesis window's n (a multiple of 8) sums as 16-bit samples: rounded,
// shifted by the sample scale and saturated. Plain and fast forms.
void sbr_window_to_pcm_plain(const int64_t* s, int n, int16_t* out);
void sbr_window_to_pcm(const int64_t* s, int n, int16_t* out);
// The complex synthesis' delay-line values of N = 64 or 32 bands from the DCT-IVs
// P (of the real parts) and Q (of the imaginary parts, reversed), both / N:
// v(n) = (-P(n) + (-1)^n Q(n)) / s and v(2N - 1 - n) = (P(n) + (-1)^n Q(n)) / s,
// s = 64 / N (rounded), saturated. Plain and fast forms.
void sbr_complex_fold_plain(const int64_t* P, const int64_t* Q, int N, int32_t* v);
void sbr_complex_fold(const int64_t* P, const int64_t* Q, int N, int32_t* v);
// The real 64-band synthesis' delay-line values from the DCT-II D (C / 64):
// v(n) = 2 D(|n - 32|) for n < 96, 0 at 96, -2 D(160 - n) above, saturated.
void sbr_lp64_fold_plain(const int64_t* D, int32_t* v);
void sbr_lp64_fold(const int64_t* D, int32_t* v);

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
void sbr_adjust_slot(const int32_t (*xh)[2], int32_t (*y)[2], int kx, int k2, const int64_t* g_amp,
                     const int64_t* q_amp, const int64_t* s_amp, int64_t (*g_prev)[64], int64_t (*q_prev)[64], int hp,
                     bool smooth, bool noise_on, int noise_index, int sine_index, bool lp);

// HF generation of n consecutive bands k.. from the source bands p.. of the low
// band, over slots [l0, l1) (xh[l + 2], from xlow[l .. l + 2]): each value the
// source plus the prediction from the two slots before, with c[j] = {c0 re, c0 im,
// c1 re, c1 im} (Q28, below 2^31 in magnitude) for band j, saturated. `lp`: real
// values (the imaginary parts are neither read nor written). The plain loop and
// the form the decoder runs give the same values.
void sbr_hf_patch_plain(const int32_t (*xlow)[32][2], int32_t (*xh)[64][2], int l0, int l1, int k, int p, int n,
                        const int64_t (*c)[4], bool lp);
void sbr_hf_patch(const int32_t (*xlow)[32][2], int32_t (*xh)[64][2], int l0, int l1, int k, int p, int n,
                  const int64_t (*c)[4], bool lp);
// The real path's correlations of the low bands [lo, hi) (at most 32) over the
// 40 slots of xl (real parts): per band, after a shift that leaves the largest
// magnitude 26 bits, r = {sum x(n+2)x(n+1), x(n+2)x(n), x(n+1)^2, x(n+1)x(n),
// x(n)^2} over n < 38 (all zero for a silent band). Plain and fast forms.
void sbr_real_correlations_plain(const int32_t (*xl)[32][2], int lo, int hi, int64_t (*r)[5]);
void sbr_real_correlations(const int32_t (*xl)[32][2], int lo, int hi, int64_t (*r)[5]);
// Energies of bands [kx, k2) over slots [l0, l1) of xh: per band the shift that
// leaves the largest magnitude 27 bits (0 at most) and the sum of the shifted
// values' squares (the energy is sum * 2^(2 shift)). Plain and fast forms.
void sbr_band_energies_plain(const int32_t (*xh)[64][2], int l0, int l1, int kx, int k2, int64_t* sum, int* shift);
void sbr_band_energies(const int32_t (*xh)[64][2], int l0, int l1, int kx, int k2, int64_t* sum, int* shift);

// The gains of one envelope of the adjustment, bands [kx, k2), in block floating
// point: from the current and the reference energies (Ec, Eo) and the noise
// levels Q, with a sinusoid in the band's envelope band (`any`) or in the band
// itself (`sine`): the gains G, noise levels QM and sinusoid levels SM
// (`one`: the energies' 1). Then the gains held to a ceiling per band (where
// `on`, the noise level with its gain), elementwise products, and the
// amplitudes from the square roots (gains Q24, levels in sample units). Plain
// loops and the forms the decoder runs, which give the same values.
void sbr_gains_plain(int kx, int k2, const Fx* Ec, const Fx* Eo, const Fx* Q, const uint8_t* any, const uint8_t* sine,
                     bool noise_on, Fx one, Fx* G, Fx* QM, Fx* SM);
void sbr_gains(int kx, int k2, const Fx* Ec, const Fx* Eo, const Fx* Q, const uint8_t* any, const uint8_t* sine,
               bool noise_on, Fx one, Fx* G, Fx* QM, Fx* SM);
void sbr_limit_gains_plain(int kx, int k2, const Fx* gmax, const uint8_t* on, Fx* G, Fx* QM);
void sbr_limit_gains(int kx, int k2, const Fx* gmax, const uint8_t* on, Fx* G, Fx* QM);
void sbr_fx_mul_plain(int kx, int k2, const Fx* a, const Fx* b, Fx* out);
void sbr_fx_mul(int kx, int k2, const Fx* a, const Fx* b, Fx* out);
void sbr_gain_amps_plain(int kx, int k2, const Fx* G, const Fx* QM, const Fx* SM, int64_t* g, int64_t* q, int64_t* s);
void sbr_gain_amps(int kx, int k2, const Fx* G, const Fx* QM, const Fx* SM, int64_t* g, int64_t* q, int64_t* s);

// core_rate: the AAC core's rate; half_rate: synthesise 32 bands (output at the core rate).
// band_limit_mode: 0 every band; 8 only the bands below about 8 kHz of output
// (a count per core rate), 4 half of those; the bands above are cleared before
// the synthesis. Null for another mode or without memory.
SbrDecoder* sbrdec_create(int32_t core_rate, bool half_rate, int band_limit_mode);
void sbrdec_reset(SbrDecoder* d);
void sbrdec_destroy(SbrDecoder* d);

// time[0], time[1]: the core's buffers, each with 1024 samples in and room for
// 2048 out. `channels`: the channels the core decoded (1 or 2); set to 2 when
// parametric stereo wrote a right channel. `mono_output`: one channel out, in
// time[0]: two core channels are averaged and their SBR data merged into one
// channel's (`channels` becomes 1), and parametric stereo is skipped. Returns
// the samples per channel written.
int sbrdec_apply(SbrDecoder* d, const SbrPayloadList* payloads, int16_t* const time[2], int* channels,
                 bool mono_output);

// Border correction of a frequency-coded frame that does not start where the
// previous one ended (`prev_end`, in this frame's time slots): the first
// envelope is moved to start there and its decoded values rescaled for its new
// length. Called on the decoded values of a frame.
void sbr_scale_envelopes(const SbrFreqTables& t, SbrFrameData& f, int prev_end);

// Packed energy words of the dequantised envelopes and noise floors: mantissa
// bits 15-6 (Q15), exponent field bits 5-0, standing for m / 32768 * 2^(field -
// offset) (offset 16 for envelopes, 38 for noise floors). A pair (m, e) = m / 32768
// * 2^e is rounded to the word's mantissa; beyond the field's range it is held at
// the smallest or largest word.
uint16_t sbr_pack_energy(int32_t m, int32_t e, int offset);
void sbr_unpack_energy(uint16_t w, int offset, int16_t* m, int16_t* e);
// 64 * 2^(v / 2^(1 - amp_res)) and 2^(6 - q).
uint16_t sbr_dequant_envelope(int v, int amp_res);
uint16_t sbr_dequant_noise(int q);
// One value of a coupled pair: the level word (of the left channel's values) and
// the balance value about its pan offset into the left and right words.
void sbr_unmap_coupled_pair(uint16_t level, int offset, int balance, int pan, int amp_res, uint16_t* left,
                            uint16_t* right);

// For tests: one channel's frame as the decoder made it, seen after its high band
// was generated and adjusted. Subband samples are the standard's values times
// 2^scale; slot l of the frame (QMF slot 2 t_E at an envelope border t_E) is
// low[l + 2] and high[l].
struct SbrChannelView {
    int channel;
    bool lp;  // the real subband domain
    int scale;
    const SbrFreqTables* tables;
    int limiter_gains, interpol_freq, smoothing_mode;
    const SbrFrameData* frame;  // decoded values of this channel
    const SbrFrameData* pair;   // the other channel of a coupled pair, else null
    int n_patches;
    const int* patch_count;
    const int* patch_start;
    int n_lim;
    const int* lim;                // n_lim + 1 limiter band borders
    const int32_t (*low)[32][2];   // 40 slots
    const int32_t (*high)[64][2];  // 40 slots
};
using SbrChannelObserver = void (*)(const SbrChannelView& view, void* user);
// Every decoder of the process reports to it (null: none).
void sbrdec_set_observer(SbrChannelObserver observer, void* user);

// Introspection for tests: the header status (0 none, 1 default, 2 valid) and
// whether the last frame was concealed.
int sbrdec_status(const SbrDecoder* d);
int sbrdec_concealed(const SbrDecoder* d);

}  // namespace aac
