// The parametric-stereo tables the decoder and its kernels share.
#pragma once

#include <algorithm>
#include <cstdint>

#include "media/audio/aac/aac_fixp.h"
#include "media/audio/aac/aac_ps.h"

namespace aac {

struct PsTables {
    int32_t h8[8][13][2];          // 8-band complex hybrid filters, Q28
    int32_t h2[13];                // 2-band real prototype, Q28
    uint8_t band_of[kPsSubbands];  // parameter band of each sub-band signal
    int32_t phi[kPsSubbands][2];   // fractional-delay phase, Q30
    int32_t q[kPsSubbands][3][2];  // all-pass link phases, Q30
    int32_t ag[kPsSubbands][3];    // all-pass coefficients with the decay slope, Q30
    // the same values twice over (for the real and the imaginary part), in the
    // order the vector forms read them
    int32_t phi_c[kPsSubbands][2], phi_s[kPsSubbands][2];
    int32_t q_c[3][kPsSubbands][2], q_s[3][kPsSubbands][2], ag2[3][kPsSubbands][2];
    // mixing coefficients h11, h12, h21, h22 (Q14: the largest, sqrt 2, fits)
    // by IID index and ICC index
    int16_t mix[2][31][8][4];  // [fine][iid + 15][icc]
};

// Built on first use.
const PsTables& ps_tables();

// Product with a Q30 factor, rounded.
inline int64_t mulq30(int64_t a, int64_t b) { return (a * b + (int64_t{1} << 29)) >> 30; }
// Product with a Q14 factor, rounded.
inline int64_t mulq14(int64_t a, int64_t b) { return (a * b + (int64_t{1} << 13)) >> 14; }

// The decorrelator's 16-bit delay words: a word w at block shift `sh` stands
// for the sample w * 2^sh. Samples go in rounded and saturated, and come back
// saturated to 32 bits.
inline int16_t ps_word(int64_t v, int sh)
{
    return static_cast<int16_t>(std::clamp<int64_t>((v + ((int64_t{1} << sh) >> 1)) >> sh, -32768, 32767));
}
inline int32_t ps_sample(int16_t w, int sh) { return sat32(int64_t{w} << sh); }

}  // namespace aac
