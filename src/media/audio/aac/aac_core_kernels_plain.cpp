// The plain forms of the AAC core's kernels: one rotation, butterfly and product
// at a time in 64-bit integers; the reference every vector form matches.
#include <cstring>
#include <utility>

#include "media/audio/aac/aac_core_kernels.h"
#include "media/audio/aac/aac_fixp.h"
#include "media/audio/aac/aac_tables.h"

namespace aac {

namespace {

// Reorders n complex values in place. rev8 is read only when rev16 is null: 512 points need 16-bit
// indices, while 64 fit in bytes.
void bit_reverse(int32_t* d, int n, const uint16_t* rev16, const uint8_t* rev8)
{
    for (int i = 0; i < n; ++i) {
        int j = rev16 ? rev16[i] : rev8[i];
        // Swap from the lower index only; a second swap from the other end would undo the first.
        if (j > i) {
            std::swap(d[2 * i], d[2 * j]);
            std::swap(d[2 * i + 1], d[2 * j + 1]);
        }
    }
}

// The butterflies of an in-place radix-2 FFT of n complex values (interleaved, in
// bit-reversed order), every stage halving, so the result is the transform divided
// by n. Each output is rounded once per stage: (a 2^31 +- b w + 2^31) >> 32.
void fft_stages_plain(int32_t* d, int n, const int32_t (*tw)[2])
{
    // first stage: trivial twiddles
    for (int i = 0; i < n; i += 2) {
        // All four inputs are copied first because the outputs overwrite them. This stage floors
        // where later ones round: 7 and 0 give 3, not 4, and the vector form must do the same.
        int32_t ar = d[2 * i], ai = d[2 * i + 1], br = d[2 * i + 2], bi = d[2 * i + 3];
        d[2 * i] = static_cast<int32_t>((static_cast<int64_t>(ar) + br) >> 1);
        d[2 * i + 1] = static_cast<int32_t>((static_cast<int64_t>(ai) + bi) >> 1);
        d[2 * i + 2] = static_cast<int32_t>((static_cast<int64_t>(ar) - br) >> 1);
        d[2 * i + 3] = static_cast<int32_t>((static_cast<int64_t>(ai) - bi) >> 1);
    }
    for (int half = 2; half < n; half <<= 1) {
        // One table serves every stage by striding: for n = 512, half = 2 reads entries 0 and 128,
        // and half = 256 reads each of 0 to 255.
        const int step = n / (2 * half);
        for (int base = 0; base < n; base += 2 * half) {
            for (int j = 0; j < half; ++j) {
                const int32_t wr = tw[j * step][0], wi = tw[j * step][1];
                int32_t* a = d + 2 * (base + j);
                int32_t* b = d + 2 * (base + j + half);
                const int64_t br = b[0], bi = b[1];
                const int64_t tr = br * wr - bi * wi;  // Q31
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

// Pre-rotation, bit reversal, FFT and post-rotation run in that order on a block scaled up to use
// the available bits. scratch must overlap neither spec nor out, since it is written while spec is
// read and read while out is written.
void imdct_plain(bool long_block, int32_t* spec, int32_t* out, int32_t* scratch)
{
    const DerivedTables& t = derived_tables();
    const int m = long_block ? 1024 : 128;  // lines
    const int h = m / 2;                    // complex FFT points
    const int log2n = long_block ? 11 : 8;
    const int stages = long_block ? 9 : 6;
    // The OR of the magnitudes has the same top bit as the largest one, which is all the scaling
    // needs.
    uint32_t mag = 0;
    for (int i = 0; i < m; ++i)
        mag |= static_cast<uint32_t>(abs_sat(spec[i]));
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
        const int64_t xi = s_in >= 0 ? static_cast<int64_t>(spec[m - 1 - 2 * n]) << s_in : spec[m - 1 - 2 * n] >> -s_in;
        const int64_t c = pre[n][0], s = pre[n][1];
        z[2 * n] = static_cast<int32_t>((xr * c - xi * s + (int64_t{1} << 30)) >> 31);
        z[2 * n + 1] = static_cast<int32_t>((xr * s + xi * c + (int64_t{1} << 30)) >> 31);
    }
    bit_reverse(z, h, long_block ? t.bitrev512 : nullptr, long_block ? nullptr : t.bitrev64);
    fft_stages_plain(z, h, long_block ? t.fft_tw512 : t.fft_tw64);
    // y = -u / N, with u scaled by 2^(s_in - stages)
    const int sh = log2n - stages + s_in;
    // sh is s_in + 2 for both block sizes. A long block peaking at 4096 has s_in = 16, so sh = 18
    // and rnd = 2^17; a full-scale peak gives s_in = -2 and sh = 0, where there is nothing to
    // round.
    const int64_t rnd = sh > 0 ? int64_t{1} << (sh - 1) : 0;
    for (int k = 0; k < h; ++k) {
        const int64_t zr = z[2 * k], zi = z[2 * k + 1];
        const int64_t c = post[k][0], s = post[k][1];
        const int64_t re = (zr * c - zi * s + (int64_t{1} << 30)) >> 31;
        const int64_t im = (zr * s + zi * c + (int64_t{1} << 30)) >> 31;
        // u[2k] = re, u[m-1-2k] = -im
        out[2 * k] = sat32(-((re + rnd) >> sh));
        // The odd places fill from the top down while the even ones fill upwards. The real part
        // above is negated after rounding, which settles ties differently from rounding the
        // negated value.
        out[m - 1 - 2 * k] = sat32((im + rnd) >> sh);
    }
}

// The samples must be finished before the second loop, which overwrites the overlap they read. The
// next long block has to pass this cur as its prev, so that both halves of the overlap use the
// same window shape.
void window_long_plain(const int32_t* y, int32_t* ovl, int prev, int cur, int16_t* out)
{
    const DerivedTables& t = derived_tables();
    // The first 128 values are the 64 short window pairs; the long pairs follow.
    const int32_t* lp = t.window[prev] + 128;
    const int32_t* lc = t.window[cur] + 128;
    // Divides by 8 with rounding, then clamps: 12 gives 2, and 262140 gives 32768, held to 32767.
    // The 64-bit sum keeps the added 4 from overflowing.
    auto put = [](int32_t v) { return sat16(static_cast<int32_t>((static_cast<int64_t>(v) + 4) >> 3)); };
    for (int n = 0; n < 512; ++n) {
        const int32_t v = y[512 + n];
        out[n] = put(add_sat(ovl[n], -mulhi(lp[2 * n], v)));
        out[1023 - n] = put(add_sat(ovl[1023 - n], mulhi(lp[2 * n + 1], v)));
    }
    for (int n = 0; n < 512; ++n) {
        const int32_t v = y[511 - n];
        ovl[n] = mulhi(lc[2 * n + 1], v);
        ovl[1023 - n] = mulhi(lc[2 * n], v);
    }
}

// Writing single bytes fixes the order whatever the host's endianness: a left sample of -2 becomes
// FE FF.
void interleave_plain(const int16_t* left, const int16_t* right, int n, uint8_t* out)
{
    for (int i = 0; i < n; ++i) {
        const auto l = static_cast<uint16_t>(left[i]), r = static_cast<uint16_t>(right[i]);
        out[4 * i] = static_cast<uint8_t>(l & 0xFF);
        out[4 * i + 1] = static_cast<uint8_t>(l >> 8);
        out[4 * i + 2] = static_cast<uint8_t>(r & 0xFF);
        out[4 * i + 3] = static_cast<uint8_t>(r >> 8);
    }
}

}  // namespace aac
