// Polyphase synthesis of Layers I and II: each time slot's 32 subband samples through
// the 32-point matrixing into a ring of the last 16 vectors, then the 512-tap window
// (the kernels: mpa_kernels.h). Sums are exact (no intermediate value can wrap or
// round), and each output is rounded once and clamped to 16 bits.
#include "media/audio/mpa/mpa_internal.h"
#include "media/audio/mpa/mpa_kernels.h"

int mpa_synth_frame(MpaPcmBlock* pcm, const MpaFrame* f, uint32_t rate_step)
{
    if (!pcm->pcm || !pcm->synth || !f->sb)
        return -1;
    const uint32_t nch = mpa_frame_channels(f);
    const uint32_t slots = f->layer == 1 ? 12 : 36;
    const bool half = rate_step >= 256;
    const uint32_t per = half ? 16 : 32;
    pcm->channels = static_cast<uint16_t>(nch);
    pcm->half = half ? 1 : 0;
    pcm->rate = half ? f->rate / 2 : f->rate;
    pcm->length = static_cast<uint16_t>(per * slots);
    const MpaKernels& k = mpa_kernels();
    for (uint32_t t = 0; t < slots; ++t) {
        if (nch == 2 && !half) {
            k.synth_slot2(pcm->synth, f->sb[0][t], f->sb[1][t], 28, pcm->pcm + t * 64);
            continue;
        }
        for (uint32_t ch = 0; ch < nch; ++ch)
            k.synth_slot(&pcm->synth[ch], f->sb[ch][t], 28, half, pcm->pcm + t * per * nch + ch, static_cast<int>(nch));
    }
    return 0;
}
