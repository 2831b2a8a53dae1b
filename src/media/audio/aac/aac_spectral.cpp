// Spectral reconstruction of one channel: inverse quantisation to Q5 lines,
// noise substitution, M/S and intensity stereo, TNS and dynamic range control.
#include <algorithm>
#include <cstring>

#include "media/audio/aac/aac_core.h"
#include "media/audio/aac/aac_fixp.h"
#include "media/audio/aac/aac_tables.h"

namespace aac {

namespace {

// m^(4/3) for a Q31 mantissa m in [0.5, 1), result Q29; two fitted quartics.
const int32_t kPolyLow[5] = {0x29A0BDA9, static_cast<int32_t>(0xB02E4828), 0x5957AA1B, 0x236C498D,
                             static_cast<int32_t>(0xFF581859)};
const int32_t kPolyHigh[5] = {0x10852163, static_cast<int32_t>(0xD333F6A4), 0x46E9408B, 0x27C2CEF0,
                              static_cast<int32_t>(0xFEF577B4)};
// 2^(-r/3), r = 0..2, Q31
const int32_t kCbrtStep[3] = {0x7FFFFFFF, 0x6597FA94, 0x50A28BE6};

// Horner evaluation in which each mulhi by the Q31 mantissa drops one fraction bit, so the
// coefficients step down from Q33 for c[0] to Q29 for c[4]. A new coefficient has to be given in
// the scale of its position.
int32_t pow43_mantissa(int32_t m)
{
    // The split point is sqrt(1/2) in Q31, which gives both quartics the same ratio of end to
    // start.
    const int32_t* c = m < 0x5A82799A ? kPolyLow : kPolyHigh;
    int32_t acc = c[0];
    for (int i = 1; i < 5; ++i)
        acc = mulhi(acc, m) + c[i];
    return acc;
}

inline int bitlen(uint32_t v) { return 32 - clz32(v); }

// 64-bit value times 2^n, saturated to 32 bits.
int32_t shift64_sat(int64_t v, int n)
{
    // Zero has to leave early, since the n >= 32 case below would take it for a negative value and
    // return INT32_MIN.
    if (v == 0)
        return 0;
    if (n >= 0) {
        if (n >= 32)
            return v > 0 ? INT32_MAX : INT32_MIN;
        // Keeps |v| * 2^n below 2^62, so the multiplication further down cannot overflow before
        // sat32 sees it.
        int64_t lim = int64_t{1} << (62 - n);
        if (v >= lim || v <= -lim)
            return v > 0 ? INT32_MAX : INT32_MIN;
        return sat32(v * (int64_t{1} << n));
    }
    // Shifting a 64-bit value by 64 or more is undefined. The result here is what an endless
    // arithmetic shift tends to, 0 or -1.
    if (n <= -63)
        return v < 0 ? -1 : 0;
    // Rounds toward minus infinity: v = -5 with n = -1 gives -3.
    return sat32(v >> (-n));
}

// Finds the root two bits of v at a time and rounds down. For v = 10 the first bit tried is 4,
// leaving v = 6 and r = 4; then bit 1 gives r = 3, the result. For v = 0 the first loop shifts bit
// down to 0 and the second never runs.
uint32_t isqrt64(uint64_t v)
{
    uint64_t r = 0, bit = uint64_t{1} << 62;
    while (bit > v)
        bit >>= 2;
    while (bit) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return static_cast<uint32_t>(r);
}

}  // namespace

// Computes sign(x) * |x|^(4/3) * 2^((sf-100)/4) in Q5. The exponent is split into a whole part e,
// which already holds the 5 fraction bits, and a quarter step f. For x = 1 and sf = 100, e is 5
// and the Q28 entry 2^28 is shifted by -23, giving 32, which is 1.0 in Q5.
int32_t aac_iq_line(int x, int sf)
{
    if (x == 0)
        return 0;
    const DerivedTables& t = derived_tables();
    const int ax = x < 0 ? -x : x;
    const int e = ((sf - 100) >> 2) + 5;
    // 100 is a multiple of 4, so the low two bits of sf equal those of sf - 100, also when the
    // difference is negative.
    const int f = sf & 3;
    int32_t v;
    if (ax < 4) {
        v = shift_sat(t.iq_small[f][ax], e - 28);
    } else if (ax < 16) {
        v = shift_sat(t.iq_small[f][ax], e - 25);
    } else if (ax < 64) {
        // Q23 times Q30 less the 32 bits mulhi drops leaves Q21, hence the 21 in the shift.
        v = shift_sat(mulhi(t.iq_mid[ax - 16], kPow2QuarterQ30[f]), e - 21);
    } else {
        // Writes ax as m * 2^b with m in [0.5, 1), so that ax^(4/3) = m^(4/3) * 2^(4b/3). The
        // second factor becomes 2^q * 2^(-r/3) with q rounded up. For ax = 64: b = 7, q = 10, r =
        // 2, and 0.397 * 0.630 * 1024 = 256.
        const int b = bitlen(static_cast<uint32_t>(ax));
        const int32_t m = static_cast<int32_t>(static_cast<uint32_t>(ax) << (31 - b));
        const int q = (4 * b + 2) / 3;
        const int r = 3 * q - 4 * b;
        int32_t p = mulhi(pow43_mantissa(m), kCbrtStep[r]);  // Q28
        p = mulhi(p, kPow2QuarterQ30[f]);                    // Q26
        v = shift_sat(p, q + e - 26);
    }
    return x < 0 ? -v : v;
}

namespace {

// The values of aac_iq_line for |x| < 64 before its final shift, all at one scale
// (28 fraction bits for an exponent of 0): the table entries of each range times
// the power of two between their scale and this one, so that shifting them by the
// band's exponent gives the same bits.
struct IqWide {
    // Needs 64 bits: 63^(4/3) * 2^(3/4) is about 421, which at 28 fraction bits takes 37 bits.
    int64_t v[4][64];  // [sf & 3][|x|]
};

// Q25 entries move up by 3 bits and the Q21 products by 7 to reach Q28. Column 0 stays zero from
// the value initialisation.
IqWide* make_iq_wide()
{
    const DerivedTables& t = derived_tables();
    auto* w = new IqWide{};
    for (int f = 0; f < 4; ++f)
        for (int ax = 1; ax < 64; ++ax) {
            if (ax < 4)
                w->v[f][ax] = t.iq_small[f][ax];
            else if (ax < 16)
                w->v[f][ax] = int64_t{t.iq_small[f][ax]} << 3;
            else
                w->v[f][ax] = int64_t{mulhi(t.iq_mid[ax - 16], kPow2QuarterQ30[f])} << 7;
        }
    return w;
}

const IqWide& iq_wide()
{
    // Built once on first use and never freed, so the reference stays valid for the life of the
    // program.
    static const IqWide* w = make_iq_wide();
    return *w;
}

}  // namespace

// Gives the same lines as aac_iq_line but looks the row and shift up once per band. Zero inputs
// are skipped without writing, so out must be cleared beforehand, as aac_inverse_quantize does.
void aac_iq_band(const int16_t* q, int n, int sf, int32_t* out)
{
    const int64_t* tab = iq_wide().v[sf & 3];
    const int sh = ((sf - 100) >> 2) + 5 - 28;  // times 2^sh
    for (int k = 0; k < n; ++k) {
        const int x = q[k];
        if (x == 0)
            continue;
        const int ax = x < 0 ? -x : x;
        if (ax >= 64) {
            out[k] = aac_iq_line(x, sf);
            continue;
        }
        const int64_t t = tab[ax];
        int64_t v;
        // The limit is shifted down instead of the value up, so the overflow test cannot itself
        // overflow.
        if (sh >= 0)
            v = (sh >= 31 || t > (int64_t{INT32_MAX} >> sh)) ? int64_t{INT32_MAX} : t << sh;
        else
            v = -sh >= 63 ? 0 : t >> -sh;
        // A table value wider than 32 bits can still be too large after a small right shift.
        // Clamping the magnitude to INT32_MAX also makes the negation below free of overflow.
        const int32_t m = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
        out[k] = x < 0 ? -m : m;
    }
}

void aac_inverse_quantize(AacCore*, const AacIcs* ics, const int16_t* q, int32_t* spec)
{
    std::memset(spec, 0, 1024 * sizeof(int32_t));
    // Counts the windows of the groups already done. Window w of the current group starts at line
    // (win + w) * 128, while all windows of a group share its codebooks and scale factors.
    int win = 0;
    for (int g = 0; g < ics->num_groups; ++g) {
        for (int w = 0; w < ics->group_len[g]; ++w) {
            const int base = (win + w) * 128;
            for (int s = 0; s < ics->max_sfb; ++s) {
                const int cb = ics->cb[g][s];
                // Book 0 bands stay zero. Bands of book 13 are filled later by
                // aac_noise_substitution, and those of 14 and 15 by aac_intensity_stereo.
                if (cb == 0 || cb >= 13)
                    continue;
                const int k0 = ics->swb_offset[s];
                aac_iq_band(q + base + k0, ics->swb_offset[s + 1] - k0, ics->sf[g][s], spec + base + k0);
            }
        }
        win += ics->group_len[g];
    }
}

// Fills book 13 bands with pseudo-random lines scaled to the energy in the scale factor. For a
// pair, the left channel must run first with keep_raw set; the right channel then passes ics_l and
// takes the same raw values in bands where both are noise and M/S is on, which makes the two
// correlated.
void aac_noise_substitution(AacCore* c, const AacIcs* ics, int32_t* spec, bool keep_raw, const AacIcs* ics_l)
{
    int win = 0;
    for (int g = 0; g < ics->num_groups; ++g) {
        for (int w = 0; w < ics->group_len[g]; ++w) {
            const int base = (win + w) * 128;
            for (int s = 0; s < ics->max_sfb; ++s) {
                if (ics->cb[g][s] != 13)
                    continue;
                const int lo = base + ics->swb_offset[s], hi = base + ics->swb_offset[s + 1];
                const bool reuse = ics_l && ics_l->cb[g][s] == 13 &&
                                   (c->ms_mask_present == 2 || (c->ms_mask_present == 1 && c->ms_used[g][s]));
                int64_t energy = 0;
                // Holds one band, so no band may be wider than 128 lines.
                int32_t raw[128];
                for (int k = lo; k < hi; ++k) {
                    int32_t v;
                    if (reuse) {
                        v = c->noise_raw[k];
                    } else {
                        // A linear congruential step that relies on unsigned wraparound. The upper
                        // 16 bits become a signed value from -32768 to 32767.
                        c->noise_seed = 1664525u * c->noise_seed + 1013904223u;
                        v = static_cast<int32_t>(c->noise_seed) >> 16;
                    }
                    if (keep_raw)
                        c->noise_raw[k] = static_cast<int16_t>(v);
                    raw[k - lo] = v;
                    energy += static_cast<int64_t>(v) * v;
                }
                const uint32_t root = isqrt64(static_cast<uint64_t>(energy));
                const int nrg = ics->sf[g][s];
                for (int k = lo; k < hi; ++k) {
                    // The root is 0 only when every raw value is 0, and it is the divisor below.
                    if (root == 0) {
                        spec[k] = 0;
                        continue;
                    }
                    // line * 2^(nrg/4) * 32 / sqrt(energy)
                    int64_t num = static_cast<int64_t>(raw[k - lo]) * kPow2QuarterQ30[nrg & 3];
                    // The product stays under 2^62 in magnitude, so it fits. With a single raw
                    // value of 1000 and nrg = 0 the root is 1000, t is 2^46, and the shift by -41
                    // gives 32, so the band has energy 1.0 in Q5.
                    int64_t t = (num * 65536) / root;
                    spec[k] = shift64_sat(t, (nrg >> 2) + 5 - 30 - 16);
                }
            }
        }
        win += ics->group_len[g];
    }
}

// Turns mid and side into left and right in place. Any mask value but 1 is taken as on for all
// bands, so the call has to be left out when the mask is 0. Both channels must share the window
// grouping, as one set of offsets serves both.
void aac_ms_stereo(AacCore* c, const AacIcs* ics, int32_t* l, int32_t* r)
{
    int win = 0;
    for (int g = 0; g < ics->num_groups; ++g) {
        for (int w = 0; w < ics->group_len[g]; ++w) {
            const int base = (win + w) * 128;
            for (int s = 0; s < ics->max_sfb; ++s) {
                const int cb = ics->cb[g][s];
                if (cb >= 13)
                    continue;
                if (c->ms_mask_present == 1 && !c->ms_used[g][s])
                    continue;
                // the right channel's book decides intensity/noise as well
                const int cbr = c->ics[1].cb[g][s];
                if (cbr >= 13)
                    continue;
                for (int k = base + ics->swb_offset[s]; k < base + ics->swb_offset[s + 1]; ++k) {
                    int32_t a = l[k], b = r[k];
                    l[k] = add_sat(a, b);
                    r[k] = sub_sat(a, b);
                }
            }
        }
        win += ics->group_len[g];
    }
}

// Derives the right channel from the left as l * 2^(-is_pos/4), so l must already hold its
// inverse-quantised lines. aac_ms_stereo leaves these bands alone because their book is above 12.
void aac_intensity_stereo(AacCore* c, const AacIcs* ics_r, int32_t* l, int32_t* r)
{
    int win = 0;
    for (int g = 0; g < ics_r->num_groups; ++g) {
        for (int w = 0; w < ics_r->group_len[g]; ++w) {
            const int base = (win + w) * 128;
            for (int s = 0; s < ics_r->max_sfb; ++s) {
                const int cb = ics_r->cb[g][s];
                if (cb != 14 && cb != 15)
                    continue;
                const int is_pos = ics_r->sf[g][s];
                int phase = cb == 15 ? 1 : -1;
                int invert = c->ms_mask_present == 1 ? 1 - 2 * c->ms_used[g][s] : 1;
                // Book 15 is in phase and 14 out of phase, and a set M/S bit flips either one.
                // Book 14 with the bit set is therefore not negated.
                const bool negate = phase != invert;
                const int32_t gain = kPow2NegQuarterQ28[is_pos & 3];
                // The arithmetic shift and the mask agree for negative positions too: -3 gives
                // gain 2^(-1/4) and shift +1, together 2^(3/4).
                const int shift = -(is_pos >> 2);
                for (int k = base + ics_r->swb_offset[s]; k < base + ics_r->swb_offset[s + 1]; ++k) {
                    int64_t v = (static_cast<int64_t>(l[k]) * gain) >> 28;
                    int32_t o = shift64_sat(v, shift);
                    r[k] = negate ? (o == INT32_MIN ? INT32_MAX : -o) : o;
                }
            }
        }
        win += ics_r->group_len[g];
    }
}

// Runs an all-pole filter along the frequency lines of each window. Filters are listed from the
// highest band downwards, each starting where the one before ended, so a filter of order 0 still
// has to move bottom.
void aac_tns_apply(const AacCore* c, const AacIcs* ics, const AacTns* tns, int32_t* spec)
{
    const bool is_short = ics->window_sequence == 2;
    const int max_order = is_short ? 7 : 12;
    const int tns_max = std::min<int>(
        is_short ? kTnsMaxBandsShort[c->sampling_index] : kTnsMaxBandsLong[c->sampling_index], ics->max_sfb);
    const DerivedTables& t = derived_tables();
    for (int w = 0; w < ics->num_windows; ++w) {
        int bottom = ics->num_swb;
        for (int f = 0; f < tns->n_filt[w]; ++f) {
            const int top = bottom;
            bottom = std::max(top - tns->length[w][f], 0);
            const int order = std::min<int>(tns->order[w][f], max_order);
            if (order == 0)
                continue;
            // reflection coefficients (Q31) to direct form (Q20)
            int64_t a[13] = {0}, b[13];
            for (int m = 1; m <= order; ++m) {
                const int64_t k = t.tns_coef[tns->coef_res[w]][tns->coef[w][f][m - 1] + 8];
                // Step-up recursion: order m needs a[i] and a[m-i] of order m-1 together, so new
                // values go to b first and are copied back afterwards.
                for (int i = 1; i < m; ++i)
                    b[i] = a[i] + ((k * a[m - i]) >> 31);
                for (int i = 1; i < m; ++i)
                    a[i] = b[i];
                a[m] = k >> 11;
            }
            // Both ends are clamped to the TNS limit, so a filter wholly above it gets size 0 and
            // is skipped.
            const int start = ics->swb_offset[std::min(bottom, tns_max)];
            const int end = ics->swb_offset[std::min(top, tns_max)];
            const int size = end - start;
            if (size <= 0)
                continue;
            int32_t* x = spec + w * 128;
            int pos = tns->direction[w][f] ? end - 1 : start;
            const int inc = tns->direction[w][f] ? -1 : 1;
            // Past outputs, newest first. They start at zero for each filter, so nothing carries
            // over between filters or windows.
            int32_t state[12] = {0};
            for (int n = 0; n < size; ++n, pos += inc) {
                // Up to 12 products of Q20 coefficients and 32-bit outputs can exceed 64 bits in
                // sum, hence the 128-bit accumulator.
                __int128 acc = static_cast<__int128>(x[pos]) << 20;
                for (int i = 0; i < order; ++i)
                    acc -= static_cast<__int128>(a[i + 1]) * state[i];
                acc += (1 << 19);
                acc >>= 20;
                int32_t y = acc > INT32_MAX ? INT32_MAX : acc < INT32_MIN ? INT32_MIN : static_cast<int32_t>(acc);
                for (int i = order - 1; i > 0; --i)
                    state[i] = state[i - 1];
                state[0] = y;
                x[pos] = y;
            }
        }
    }
}

void aac_drc_init(AacDrc* d, int cut, int boost)
{
    std::memset(d, 0, sizeof(*d));
    d->num_bands = 1;
    d->band_top[0] = 255;
    d->sign[0] = 1;
    // No reference level until the stream sends one: no normalisation.
    d->prog_ref_level = 80;
    d->cut = static_cast<int16_t>(cut);
    d->boost = static_cast<int16_t>(boost);
}

void aac_drc_apply(const AacDrc* d, int32_t* spec)
{
    const DerivedTables& t = derived_tables();
    int lo = 0;
    for (int b = 0; b < d->num_bands && b < 17; ++b) {
        int hi = std::min(4 * (d->band_top[b] + 1), 1024);
        int v = d->ctl[b] + d->prog_ref_level - 80;
        if (d->sign[b])
            v = -v;
        // Division truncates toward zero, so e and f share a sign and f + 23 stays within the
        // table. For v = -30, e = -1 and f = -6.
        const int e = v / 24, f = v % 24;
        for (int k = lo; k < hi; ++k) {
            int32_t x = shift_sat(spec[k], e);
            if (f)
                x = sat32((static_cast<int64_t>(x) * t.drc_gain[f + 23] + (1 << 27)) >> 28);
            spec[k] = x;
        }
        // A band whose top does not rise covers no lines and must not pull lo back, or lines would
        // be scaled twice.
        if (hi > lo)
            lo = hi;
    }
}

}  // namespace aac
