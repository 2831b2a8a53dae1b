// PCM output of decoded frames: interleaved little-endian 16-bit samples,
// copied, duplicated mono to stereo, mixed stereo to mono, or resampled down by
// linear interpolation with a 7-bit phase.
#pragma once

#include <cstdint>

namespace aac {

struct AacOutputState {
    int32_t phase;         // next output position in 1/128 input samples from the run start
    int32_t offset;        // input samples of the current run already taken
    int32_t step;          // 1/128 input samples per output sample; 128 = no resampling
    int32_t src_channels;  // 1 or 2
    int32_t mode;          // 0 as the source, 1 mono, 2 stereo
    int16_t prev[2];       // last input sample before the run, per channel
    int32_t have_prev;
};

// Writes up to `count` input samples per channel into *out (advanced past what
// was written, at most `free_bytes`). Returns the input samples consumed.
int aac_output_pcm(const int16_t* left, const int16_t* right, uint8_t** out, AacOutputState* st, int count,
                   int free_bytes);

}  // namespace aac
