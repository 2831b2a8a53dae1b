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
