// Inverse filterbank of the core: IMDCT (a DCT-IV through an N/4-point complex
// FFT), sine/KBD windowing and overlap-add into 16-bit samples (the transform and
// the long block's windowing: aac_core_kernels.h).
#include <cstring>

#include "media/audio/aac/aac_core.h"
#include "media/audio/aac/aac_core_kernels.h"
#include "media/audio/aac/aac_fixp.h"
#include "media/audio/aac/aac_tables.h"

namespace aac {

namespace {

// Turns one channel's 1024 coefficients into 1024 samples and leaves the next frame's overlap in
// c->overlap[ch]. The first 1024 words of c->work take the long transform and the rest is scratch,
// so calls sharing c must not run at the same time.
void filterbank(const CoreKernels& k, AacCore* c, const AacIcs* ics, int32_t* spec, int16_t* out, int ch)
{
    const DerivedTables& t = derived_tables();
    int32_t* ovl = c->overlap[ch];
    int32_t* y = c->work;
    int32_t* scratch = c->work + 1024;
    const int prev = c->prev_shape[ch];
    const int cur = ics->window_shape;
    // The old shape is read before this store because the rising slope has to match the falling
    // slope that the previous frame left in the overlap.
    c->prev_shape[ch] = static_cast<uint8_t>(cur);
    const int32_t* wp = t.window[prev];
    const int32_t* wc = t.window[cur];
    // Drops three fraction bits, rounding halves up: 12 gives 2 and -12 gives -1. The 64-bit sum
    // keeps the + 4 from overflowing near INT32_MAX.
    auto put = [](int32_t v) { return sat16(static_cast<int32_t>((static_cast<int64_t>(v) + 4) >> 3)); };
    const int seq = ics->window_sequence;

    if (seq == 2) {
        // Eight windows of 256 samples, 128 apart, span 7 * 128 + 256 = 1152 samples, and acc[0]
        // belongs to output sample 448.
        int32_t acc[1152];
        std::memset(acc, 0, sizeof(acc));
        for (int w = 0; w < 8; ++w) {
            int32_t ys[128];
            k.imdct(false, spec + 128 * w, ys, scratch);
            const int32_t* wr = w == 0 ? wp : wc;  // rising half
            int32_t* z = acc + 128 * w;            // sample 448 + 128 w
            for (int n = 0; n < 64; ++n) {
                const int32_t ra = wr[2 * n], rb = wr[2 * n + 1];
                const int32_t fa = wc[2 * n], fb = wc[2 * n + 1];
                // The 128 transform values unfold into 256 samples: ys[64 + n] feeds a mirrored
                // pair of the rising half with opposite signs, ys[63 - n] a pair of the falling
                // half with equal signs.
                z[n] = add_sat(z[n], -mulhi(ra, ys[64 + n]));
                z[127 - n] = add_sat(z[127 - n], mulhi(rb, ys[64 + n]));
                z[128 + n] = add_sat(z[128 + n], mulhi(fb, ys[63 - n]));
                z[255 - n] = add_sat(z[255 - n], mulhi(fa, ys[63 - n]));
            }
        }
        for (int n = 0; n < 448; ++n)
            out[n] = put(ovl[n]);
        for (int n = 448; n < 1024; ++n)
            out[n] = put(add_sat(ovl[n], acc[n - 448]));
        // The old overlap may be replaced only now, after both output loops have read it.
        for (int n = 0; n < 576; ++n)
            ovl[n] = acc[n + 576];
        std::memset(ovl + 576, 0, 448 * sizeof(int32_t));
        return;
    }
    if (seq > 3)
        return;
    k.imdct(true, spec, y, scratch);
    if (seq == 0) {
        k.window_long(y, ovl, prev, cur, out);
        return;
    }
    const int32_t* lp = wp + 128;
    const int32_t* lc = wc + 128;
    // first half: output
    for (int n = 0; n < 512; ++n) {
        const int32_t v = y[512 + n];
        int32_t t0, t1;
        if (seq == 3) {
            // The rising slope is short here: samples 0 to 447 are the old overlap alone, 448 to
            // 575 carry the 128-sample slope, and the rest is flat.
            if (n < 448) {
                t0 = 0;
                // mulhi by a Q31 factor halves the scale, so the flat part is halved too.
                t1 = v >> 1;
            } else {
                const int k = n - 448;
                t0 = -mulhi(wp[2 * k], v);
                t1 = mulhi(wp[2 * k + 1], v);
            }
        } else {
            t0 = -mulhi(lp[2 * n], v);
            t1 = mulhi(lp[2 * n + 1], v);
        }
        out[n] = put(add_sat(ovl[n], t0));
        out[1023 - n] = put(add_sat(ovl[1023 - n], t1));
    }
    // second half: the new overlap
    for (int n = 0; n < 512; ++n) {
        const int32_t v = y[511 - n];
        // The mirror case: flat up to 447, a short falling slope over 448 to 575, then zeros.
        if (seq == 1) {
            if (n < 448) {
                ovl[n] = v >> 1;
                ovl[1023 - n] = 0;
            } else {
                const int k = n - 448;
                ovl[n] = mulhi(wc[2 * k + 1], v);
                ovl[1023 - n] = mulhi(wc[2 * k], v);
            }
        } else {
            ovl[n] = mulhi(lc[2 * n + 1], v);
            ovl[1023 - n] = mulhi(lc[2 * n], v);
        }
    }
}

}  // namespace

void aac_inverse_filterbank(AacCore* c, const AacIcs* ics, int32_t* spec, int16_t* out, int ch)
{
    filterbank(core_kernels(), c, ics, spec, out, ch);
}

void aac_inverse_filterbank_with(const CoreKernels& k, AacCore* c, const AacIcs* ics, int32_t* spec, int16_t* out,
                                 int ch)
{
    filterbank(k, c, ics, spec, out, ch);
}

}  // namespace aac
