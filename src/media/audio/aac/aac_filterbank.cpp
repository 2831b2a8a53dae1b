// Inverse filterbank of the core: IMDCT (a DCT-IV through an N/4-point complex
// FFT), sine/KBD windowing and overlap-add into 16-bit samples.
#include <cstring>
#include <utility>

#include "media/audio/aac/aac_core.h"
#include "media/audio/aac/aac_fixp.h"
#include "media/audio/aac/aac_tables.h"

namespace aac {

namespace {

// In-place radix-2 FFT of n complex values (interleaved), every stage halving,
// so the result is the transform divided by n.
void fft_scaled(int32_t* d, int n, const int32_t (*tw)[2], const uint16_t* rev16, const uint8_t* rev8) {
    for (int i = 0; i < n; ++i) {
        int j = rev16 ? rev16[i] : rev8[i];
        if (j > i) {
            std::swap(d[2 * i], d[2 * j]);
            std::swap(d[2 * i + 1], d[2 * j + 1]);
        }
    }
    // first stage: trivial twiddles
    for (int i = 0; i < n; i += 2) {
        int32_t ar = d[2 * i], ai = d[2 * i + 1], br = d[2 * i + 2], bi = d[2 * i + 3];
        d[2 * i] = static_cast<int32_t>((static_cast<int64_t>(ar) + br) >> 1);
        d[2 * i + 1] = static_cast<int32_t>((static_cast<int64_t>(ai) + bi) >> 1);
        d[2 * i + 2] = static_cast<int32_t>((static_cast<int64_t>(ar) - br) >> 1);
        d[2 * i + 3] = static_cast<int32_t>((static_cast<int64_t>(ai) - bi) >> 1);
    }
    for (int half = 2; half < n; half <<= 1) {
        const int step = n / (2 * half);
        for (int base = 0; base < n; base += 2 * half) {
            for (int j = 0; j < half; ++j) {
                const int32_t wr = tw[j * step][0], wi = tw[j * step][1];
                int32_t* a = d + 2 * (base + j);
                int32_t* b = d + 2 * (base + j + half);
                const int64_t br = b[0], bi = b[1];
                const int64_t tr = br * wr - bi * wi;   // Q31
                const int64_t ti = br * wi + bi * wr;
                const int64_t ar = static_cast<int64_t>(a[0]) << 31, ai = static_cast<int64_t>(a[1]) << 31;
                const int64_t rnd = int64_t{1} << 31;
                a[0] = static_cast<int32_t>((ar + tr + rnd) >> 32);
                a[1] = static_cast<int32_t>((ai + ti + rnd) >> 32);
                b[0] = static_cast<int32_t>((ar - tr + rnd) >> 32);
                b[1] = static_cast<int32_t>((ai - ti + rnd) >> 32);
            }
        }
    }
}

}  // namespace

void aac_imdct(bool long_block, int32_t* spec, int32_t* out, int32_t* scratch) {
    const DerivedTables& t = derived_tables();
    const int m = long_block ? 1024 : 128;   // lines
    const int h = m / 2;                      // complex FFT points
    const int log2n = long_block ? 11 : 8;
    const int stages = long_block ? 9 : 6;
    uint32_t mag = 0;
    for (int i = 0; i < m; ++i) mag |= static_cast<uint32_t>(abs_sat(spec[i]));
    if (mag == 0) {
        std::memset(out, 0, m * sizeof(int32_t));
        return;
    }
    // leave two bits of headroom for the rotations and the transform
    const int s_in = clz32(mag) - 3;
    const int32_t(*pre)[2] = long_block ? t.pre_long : t.pre_short;
    const int32_t(*post)[2] = long_block ? t.post_long : t.post_short;
    int32_t* z = scratch;
    for (int n = 0; n < h; ++n) {
        const int64_t xr = s_in >= 0 ? static_cast<int64_t>(spec[2 * n]) << s_in : spec[2 * n] >> -s_in;
        const int64_t xi = s_in >= 0 ? static_cast<int64_t>(spec[m - 1 - 2 * n]) << s_in
                                     : spec[m - 1 - 2 * n] >> -s_in;
        const int64_t c = pre[n][0], s = pre[n][1];
        z[2 * n] = static_cast<int32_t>((xr * c - xi * s + (int64_t{1} << 30)) >> 31);
        z[2 * n + 1] = static_cast<int32_t>((xr * s + xi * c + (int64_t{1} << 30)) >> 31);
    }
    if (long_block)
        fft_scaled(z, h, t.fft_tw512, t.bitrev512, nullptr);
    else
        fft_scaled(z, h, t.fft_tw64, nullptr, t.bitrev64);
    // y = -u / N, with u scaled by 2^(s_in - stages)
    const int sh = log2n - stages + s_in;
    const int64_t rnd = sh > 0 ? int64_t{1} << (sh - 1) : 0;
    for (int k = 0; k < h; ++k) {
        const int64_t zr = z[2 * k], zi = z[2 * k + 1];
        const int64_t c = post[k][0], s = post[k][1];
        const int64_t re = (zr * c - zi * s + (int64_t{1} << 30)) >> 31;
        const int64_t im = (zr * s + zi * c + (int64_t{1} << 30)) >> 31;
        // u[2k] = re, u[m-1-2k] = -im
        out[2 * k] = sat32(-((re + rnd) >> sh));
        out[m - 1 - 2 * k] = sat32((im + rnd) >> sh);
    }
}

void aac_inverse_filterbank(AacCore* c, const AacIcs* ics, int32_t* spec, int16_t* out, int ch) {
    const DerivedTables& t = derived_tables();
    int32_t* ovl = c->overlap[ch];
    int32_t* y = c->work;
    int32_t* scratch = c->work + 1024;
    const int prev = c->prev_shape[ch];
    const int cur = ics->window_shape;
    c->prev_shape[ch] = static_cast<uint8_t>(cur);
    const int32_t* wp = t.window[prev];
    const int32_t* wc = t.window[cur];
    auto put = [](int32_t v) { return sat16(static_cast<int32_t>((static_cast<int64_t>(v) + 4) >> 3)); };
    const int seq = ics->window_sequence;

    if (seq == 2) {
        int32_t acc[1152];
        std::memset(acc, 0, sizeof(acc));
        for (int w = 0; w < 8; ++w) {
            int32_t ys[128];
            aac_imdct(false, spec + 128 * w, ys, scratch);
            const int32_t* wr = w == 0 ? wp : wc;   // rising half
            int32_t* z = acc + 128 * w;             // sample 448 + 128 w
            for (int n = 0; n < 64; ++n) {
                const int32_t ra = wr[2 * n], rb = wr[2 * n + 1];
                const int32_t fa = wc[2 * n], fb = wc[2 * n + 1];
                z[n] = add_sat(z[n], -mulhi(ra, ys[64 + n]));
                z[127 - n] = add_sat(z[127 - n], mulhi(rb, ys[64 + n]));
                z[128 + n] = add_sat(z[128 + n], mulhi(fb, ys[63 - n]));
                z[255 - n] = add_sat(z[255 - n], mulhi(fa, ys[63 - n]));
            }
        }
        for (int n = 0; n < 448; ++n) out[n] = put(ovl[n]);
        for (int n = 448; n < 1024; ++n) out[n] = put(add_sat(ovl[n], acc[n - 448]));
        for (int n = 0; n < 576; ++n) ovl[n] = acc[n + 576];
        std::memset(ovl + 576, 0, 448 * sizeof(int32_t));
        return;
    }
    if (seq > 3) return;
    aac_imdct(true, spec, y, scratch);
    const int32_t* lp = wp + 128;
    const int32_t* lc = wc + 128;
    // first half: output
    for (int n = 0; n < 512; ++n) {
        const int32_t v = y[512 + n];
        int32_t t0, t1;
        if (seq == 3) {
            if (n < 448) {
                t0 = 0;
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

}  // namespace aac
