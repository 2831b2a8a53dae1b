/*
 * Writes decoded 16-bit samples as little-endian bytes, converting the channel count and, for
 * steps above 128, lowering the rate by linear interpolation. aac_output_pcm checks its arguments
 * and picks the plain copy or the resampler. Both stop at whole output frames when space runs out,
 * advance *out and return the input consumed, so a caller continues from the first unconsumed
 * sample. Only the resampler changes the state, which carries its position and last input sample
 * from call to call.
 */
#include "media/audio/aac/aac_output.h"

#include <algorithm>

#include "media/audio/aac/aac_core_kernels.h"

namespace aac {

namespace {

inline void put16(uint8_t*& p, int32_t v)
{
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    p += 2;
}

inline int32_t clamp16(int32_t v) { return std::clamp(v, -32768, 32767); }

int copy_out(const int16_t* l, const int16_t* r, uint8_t** out, const AacOutputState* st, int count, int free_bytes)
{
    uint8_t* p = *out;
    int n;
    if (st->src_channels == 1) {
        if (st->mode == 2) {
            n = std::min(count, free_bytes / 4);
            for (int i = 0; i < n; ++i) {
                put16(p, l[i]);
                put16(p, l[i]);
            }
        } else {
            n = std::min(count, free_bytes / 2);
            for (int i = 0; i < n; ++i)
                put16(p, l[i]);
        }
    } else if (st->mode == 1) {
        n = std::min(count, free_bytes / 2);
        // The sum is formed in int, so it cannot overflow, and the division truncates toward zero:
        // -3 gives -1.
        for (int i = 0; i < n; ++i)
            put16(p, (l[i] + r[i]) / 2);
    } else {
        n = std::min(count, free_bytes / 4);
        core_kernels().interleave(l, r, n, p);
        p += 4 * n;
    }
    *out = p;
    return n;
}

int resample_out(const int16_t* l, const int16_t* r, uint8_t** out, AacOutputState* st, int count, int free_bytes)
{
    uint8_t* p = *out;
    const bool mono_src = st->src_channels == 1;
    const bool mix = !mono_src && st->mode == 1;
    const int frame_bytes = (mono_src || mix) ? 2 : 4;
    // Index -1 is the sample just before this call's input, kept in prev.
    auto at = [&](const int16_t* x, int ch, int i) -> int32_t { return i < 0 ? st->prev[ch] : x[i]; };
    for (;;) {
        // phase counts from the start of the run, while l and r start at the first sample not yet
        // taken, hence the offset. Interpolation needs i + 1 as well, so the last sample can only
        // be a left neighbour in the next run.
        const int i = (st->phase >> 7) - st->offset;
        if (i >= count - 1) {
            // run exhausted: carry the phase and the last sample into the next run
            st->phase -= (st->offset + count) * 128;
            st->prev[0] = count > 0 ? l[count - 1] : st->prev[0];
            if (!mono_src)
                st->prev[1] = count > 0 ? r[count - 1] : st->prev[1];
            st->have_prev = 1;
            st->offset = 0;
            *out = p;
            return count;
        }
        if (free_bytes < frame_bytes) {
            // output full: the samples before i are done; i is kept as the previous sample
            st->prev[0] = static_cast<int16_t>(at(l, 0, i));
            if (!mono_src)
                st->prev[1] = static_cast<int16_t>(at(r, 1, i));
            st->have_prev = 1;
            // Stopping at i = 9 consumes 10 samples; with offset raised by 10, the same phase
            // gives i = -1 on the next call.
            st->offset += i + 1;
            *out = p;
            return i + 1;
        }
        if (i < 0 && !st->have_prev) {
            st->phase += st->step;  // nothing before the first sample ever decoded
            continue;
        }
        const int32_t rr = st->phase & 127;
        if (mono_src) {
            const int32_t a = at(l, 0, i), b = at(l, 0, i + 1);
            // The + 64 rounds to nearest: a = 100, b = 200 and rr = 32 give 16064 >> 7 = 125.
            put16(p, clamp16((rr * (b - a) + a * 128 + 64) >> 7));
        } else if (mix) {
            const int32_t a = at(l, 0, i) + at(r, 1, i), b = at(l, 0, i + 1) + at(r, 1, i + 1);
            // a and b are sums of two channels, so the shift by 8 also halves them, and the 1 in a
            // + 1 supplies the rounding half of 128.
            put16(p, clamp16(((b - a) * rr + (a + 1) * 128) >> 8));
        } else {
            const int32_t a = at(l, 0, i), b = at(l, 0, i + 1);
            const int32_t c = at(r, 1, i), d = at(r, 1, i + 1);
            put16(p, clamp16((rr * (b - a) + a * 128 + 64) >> 7));
            put16(p, clamp16((rr * (d - c) + c * 128 + 64) >> 7));
        }
        free_bytes -= frame_bytes;
        st->phase += st->step;
    }
}

}  // namespace

int aac_output_pcm(const int16_t* left, const int16_t* right, uint8_t** out, AacOutputState* st, int count,
                   int free_bytes)
{
    if (!left || !out || !*out || !st || count <= 0 || free_bytes <= 0)
        return 0;
    if (!right)
        right = left;
    // Steps below 128 are copied as well, so the rate is never raised.
    if (st->step <= 128)
        return copy_out(left, right, out, st, count, free_bytes);
    return resample_out(left, right, out, st, count, free_bytes);
}

}  // namespace aac
