// Parametric stereo (baseline: 20 bands, no phase parameters): the ps_data()
// syntax carried in the SBR extended data of a mono element, the parameter
// decoding per frame, and the per-slot processing that turns the mono QMF
// signal into a left and a right QMF signal (hybrid analysis of the lowest
// bands, decorrelation with transient reduction, mixing, hybrid synthesis).
#pragma once

#include <cstdint>

#include "media/audio/aac/aac_bits.h"

namespace aac {

// One frame's parsed PS data; the header fields persist across frames.
struct PsFrame {
    int header_seen;
    int enable_iid, iid_mode, iid_fine;  // iid_mode 0-2 (10, 20, 34 bands)
    int enable_icc, icc_mode;
    int enable_ext;
    int present;  // this frame carried usable PS data
    int frame_class;
    int num_env;    // 0-4
    int border[5];  // class 1: the transmitted borders
    int iid_dt[4], icc_dt[4];
    int8_t iid[4][34];  // deltas as read
    int8_t icc[4][34];
};

struct PsState;
PsState* ps_create();
void ps_reset(PsState* s);
void ps_destroy(PsState* s);
// Once per frame with valid SBR data: the envelopes and parameters of this frame
// (the previous ones are held when the frame has none).
void ps_decode(PsState* s, const PsFrame* f);
// Once per frame before its slots: the transient-reduction energies, the
// hybrid filters' history and the decorrelator's 16-bit delay lines take the
// block exponents that this frame's subband samples (their redundant sign
// bits, `sample_headroom`) need, or the finer ones their stored values allow.
void ps_apply(PsState* s, int sample_headroom);
// One QMF slot (0-31): `l` holds the mono subband samples and receives the left
// channel, `r` receives the right; `bands` 64 or 32; kx the first SBR band.
// `ahead` holds bands 0-2 of the QMF slot six slots later, which the hybrid
// filters (centred six slots back) need so that PS adds no delay.
void ps_process_slot(PsState* s, int slot, const int32_t (*ahead)[2], int32_t (*l)[2], int32_t (*r)[2], int bands,
                     int kx);

// The decorrelator's per-slot sub-band loops, plain (the decoder runs the forms
// of the SBR kernel table, aac_sbr_kernels.h, which give the same values).
// ps_allpass: sub-band signals [0, n) (n <= 32, the all-pass range) through the
// two-slot delay `pre` (read, then overwritten by `sub`), the fractional-delay
// phase and the three all-pass links (`links[m]`: the slot of link m's delay line
// read and rewritten), into `dec`. The delay lines hold 16-bit words at block
// shift `sh` (0-31): a word w is the value w * 2^sh.
// ps_mix: the decorrelated signals of [0, n) scaled by the transient gain of their
// parameter band (Q15), and with the mono signals mixed by the band's coefficients
// h11, h12, h21, h22 (Q14) into left and right.
// ps_allpass_range_plain: the same over [from, to), for vector forms that leave
// some signals to the plain loop.
constexpr int kPsSubbands = 73;
void ps_allpass_range_plain(const int32_t (*sub)[2], int16_t (*pre)[2], int16_t (*const links[3])[2], int sh, int from,
                            int to, int32_t (*dec)[2]);
void ps_allpass_plain(const int32_t (*sub)[2], int16_t (*pre)[2], int16_t (*const links[3])[2], int sh, int n,
                      int32_t (*dec)[2]);
void ps_mix_plain(const int32_t (*sub)[2], const int32_t (*dec)[2], const int32_t* gain, const int16_t (*h)[4], int n,
                  int32_t (*left)[2], int32_t (*right)[2]);

// Reads ps_data() with at most `bits` bits available; returns the bits consumed
// (more than `bits` when the data ran past the block).
long ps_parse(PsFrame* f, AacBits* b, long bits);

}  // namespace aac
