// Polyphase synthesis: the 32-point matrixing into a ring of the last 16 vectors,
// then the 512-tap window. The cosines carry 24 fraction bits and the window its exact
// 16; vectors keep 23 fraction bits. Sums run in 64 bits, so no intermediate value can
// wrap, and each output is rounded once and clamped to 16 bits.
#include <cstring>

#include "media/audio/mpa/mpa_internal.h"
#include "media/audio/mpa/mpa_tables.h"

namespace {

constexpr int kCosFrac = 24;
constexpr int kVecFrac = 23;
constexpr int kWinFrac = 16;

struct CosMatrix {
    int32_t c[32][16];   // cos(m (2k + 1) pi / 64) for m = 0..31, k = 0..15
};

CosMatrix make_matrix() {
    CosMatrix mx{};
    for (int m = 0; m < 32; ++m) {
        for (int k = 0; k < 16; ++k) {
            int j = (m * (2 * k + 1)) % 128;
            if (j > 64) j = 128 - j;
            mx.c[m][k] = j <= 32 ? mpa_tab::kCos24[j] : -mpa_tab::kCos24[64 - j];
        }
    }
    return mx;
}

inline int16_t clamp16(int64_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(v);
}

// Symmetric, so that the vector's mirrored halves can be negated.
inline int32_t sat32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < -INT32_MAX) return -INT32_MAX;
    return static_cast<int32_t>(v);
}

}  // namespace

void mpa_synth_slot(MpaSynth* st, const int32_t* in, int frac, bool half, int16_t* out, int stride) {
    static const CosMatrix mx = make_matrix();
    // Inputs: Q28 (Layers I/II) or Q22 (Layer III), below 2^31 in magnitude; the sums of
    // pairs times a Q24 cosine stay below 2^56, sixteen of them below 2^60.
    int64_t sum[16], dif[16];
    for (int k = 0; k < 16; ++k) {
        const int64_t a = in[k], b = in[31 - k];
        sum[k] = a + b;
        dif[k] = a - b;
    }
    const int shift = frac + kCosFrac - kVecFrac;
    const int64_t rnd = int64_t{1} << (shift - 1);
    int32_t x[32];
    for (int m = 0; m < 32; ++m) {
        const int64_t* src = (m & 1) ? dif : sum;
        const int32_t* c = mx.c[m];
        int64_t acc = 0;
        for (int k = 0; k < 16; ++k) acc += src[k] * c[k];
        x[m] = sat32((acc + rnd) >> shift);
    }
    st->pos = (st->pos + 15) & 15;
    int32_t* v = st->v[st->pos];
    for (int i = 0; i < 16; ++i) v[i] = x[i + 16];
    v[16] = 0;
    for (int i = 17; i < 48; ++i) v[i] = -x[48 - i];
    for (int i = 48; i < 64; ++i) v[i] = -x[i - 48];

    const int32_t* D = mpa_tab::kSynthWindow;
    constexpr int oshift = kVecFrac + kWinFrac - 15;
    constexpr int64_t oround = int64_t{1} << (oshift - 1);
    const int step = half ? 2 : 1;
    const int32_t* ring[16];
    for (int a = 0; a < 16; ++a) ring[a] = st->v[(st->pos + a) & 15];
    for (int j = 0, o = 0; j < 32; j += step, ++o) {
        int64_t acc = 0;
        for (int p = 0; p < 8; ++p) {
            acc += static_cast<int64_t>(ring[2 * p][j]) * D[64 * p + j];
            acc += static_cast<int64_t>(ring[2 * p + 1][32 + j]) * D[64 * p + 32 + j];
        }
        out[o * stride] = clamp16((acc + oround) >> oshift);
    }
}

int mpa_synth_frame(MpaPcmBlock* pcm, const MpaFrame* f, uint32_t rate_step) {
    if (!pcm->pcm || !pcm->synth || !f->sb) return -1;
    const uint32_t nch = mpa_frame_channels(f);
    const uint32_t slots = f->layer == 1 ? 12 : 36;
    const bool half = rate_step >= 256;
    const uint32_t per = half ? 16 : 32;
    pcm->channels = static_cast<uint16_t>(nch);
    pcm->half = half ? 1 : 0;
    pcm->rate = half ? f->rate / 2 : f->rate;
    pcm->length = static_cast<uint16_t>(per * slots);
    for (uint32_t t = 0; t < slots; ++t)
        for (uint32_t ch = 0; ch < nch; ++ch)
            mpa_synth_slot(&pcm->synth[ch], f->sb[ch][t], 28, half, pcm->pcm + t * per * nch + ch,
                           static_cast<int>(nch));
    return 0;
}
