/*
 * Turns an SBR extension payload into a header, frequency band tables and per-channel frame data.
 * The caller runs sbr_parser_init once, then sbr_parse_payload per payload, which checks the CRC
 * if there is one, takes in a header, rebuilds the tables when a band-related field changed, and
 * parses one or two channels. Header and tables persist in SbrParser, and channel data is read
 * only while header.status is 2 and the tables are valid. Envelope and noise values are stored as
 * transmitted, start values and deltas, not yet accumulated. The bit order is fixed, since the
 * grid and the tables decide how many values follow.
 */
#include "media/audio/aac/aac_sbr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/audio/aac/aac_core.h"
#include "media/audio/aac/aac_fixp.h"
#include "media/audio/aac/aac_ps.h"
#include "media/audio/aac/aac_tables.h"

namespace aac {

namespace {

enum { kFixFix = 0, kFixVar = 1, kVarFix = 2, kVarVar = 3 };

enum SbrBook {
    kTEnv15 = 0,
    kFEnv15,
    kTEnvBal15,
    kFEnvBal15,
    kTEnv30,
    kFEnv30,
    kTEnvBal30,
    kFEnvBal30,
    kTNoise30,
    kTNoiseBal30
};

// These three tables are indexed by rate_index(), so their order must match kSampleRates.
// kOffsetRow picks the row of kSbrStartOffset that start_freq then indexes.
const uint8_t kStartMin[12] = {7, 7, 10, 11, 12, 16, 16, 17, 24, 32, 35, 48};
const uint8_t kStopMin[12] = {13, 15, 20, 21, 23, 32, 32, 35, 48, 64, 70, 96};
const uint8_t kOffsetRow[12] = {5, 5, 4, 4, 4, 3, 2, 1, 0, 6, 6, 6};

int sbr_value(AacBits& b, int book) { return huff_decode(b, sbr_table(book)) + kSbrBookMin[book]; }

int rate_index(int32_t rate)
{
    for (int i = 0; i < 12; ++i)
        if (kSampleRates[i] == rate)
            return i;
    return -1;
}

// The band tables are built in 16-bit integer arithmetic, so that every
// decoder of a header gets the same bands whatever its floating point.

// Bands of a geometric split of [a, b) with `per_octave` bands per octave (Q11),
// divided by 1.3 when warped: log2(b / a) from the Q12 table, a Q8 band count,
// then its whole part rounded up to an even number.
int sbr_num_bands(int32_t per_octave_q11, int a, int b, bool warp)
{
    // One octave at 12 bands: 4096 * 24576 >> 15 = 3072, which is 12.0 in Q8. Warped, 3072 becomes
    // 2362, whole part 9, and the result is 10.
    int32_t x = sat32((static_cast<int64_t>(fixp_sub_table_sat(a, b)) * per_octave_q11) >> 15);
    if (warp)
        x = (x * 25200) >> 15;
    const int whole = x >> 8;
    return (whole + 1) & ~1;
}

// Q24 value times a Q31 factor.
inline int32_t mul_q31_sat(int32_t v, int32_t q) { return sat32((static_cast<int64_t>(v) * q) >> 31); }

// Widths of n bands from k_start to k_stop in geometric progression: the ratio
// q = (k_start / k_stop)^(1/n) is found in Q31 by a step search on k_stop q^n
// (16-bit precision), then the borders are formed from the top down.
void sbr_geometric_bands(int* widths, int k_start, int k_stop, int n)
{
    if (n <= 0)
        return;
    // The search moves q by step towards the target and halves step at each change of direction.
    // It ends when step reaches 0, or after 100 rounds if it has not settled.
    int32_t q = 0x3F000000, step = 0x20000000;
    int last_dir = 0;
    const int32_t target = k_start << 24;
    for (int round = 0; round < 100 && step != 0; ++round) {
        // Only the top 16 bits of q take part in the search, while the borders below use all 32.
        // Changing either precision can move a border and make the bands differ from those of
        // other decoders.
        const int32_t q15 = q >> 16;
        auto mul15 = [q15](int32_t v) { return static_cast<int32_t>((static_cast<int64_t>(v) * q15) >> 15); };
        int32_t p = k_stop << 24;
        for (int i = 0; i < n / 2; ++i)
            p = mul15(mul15(p));
        if (n & 1)
            p = mul15(p);
        const int dir = p < target ? 1 : -1;
        if (last_dir != 0 && dir != last_dir)
            step >>= 1;
        last_dir = dir;
        q = dir > 0 ? sat32(static_cast<int64_t>(q) + step) : q - step;
    }
    int32_t v = k_stop << 24;
    int upper = k_stop;
    for (int k = n - 1; k >= 0; --k) {
        v = mul_q31_sat(v, q);
        // Adding half a unit in Q24 rounds the border to the nearest band. The unrounded v carries
        // on, so rounding errors do not build up from border to border.
        const int lower = (v + 0x800000) >> 24;
        widths[k] = upper - lower;
        upper = lower;
    }
}

// Ascending Shell sort (gaps 1, 4, 13, ... below the length).
void sbr_shell_sort(int* a, int n)
{
    // For 13 items the gaps are 4 and then 1. The last division, 1 by 3, gives 0 and ends the
    // loop.
    int gap = 1;
    while (3 * gap + 1 < n)
        gap = 3 * gap + 1;
    for (; gap > 0; gap = fixp_int_div(gap, 3)) {
        for (int i = gap; i < n; ++i) {
            const int v = a[i];
            int j = i;
            for (; j >= gap && a[j - gap] > v; j -= gap)
                a[j] = a[j - gap];
            a[j] = v;
        }
    }
}

// Builds the master band borders from k0 to k2 and returns 0, or -1 when the header asks for a
// range or band count that is not allowed. It writes to t as it goes, so a failure can leave t
// partly filled; sbr_calc_tables passes a scratch copy for that reason.
int master_table(const SbrHeader* h, SbrFreqTables* t)
{
    const int ri = rate_index(h->rate);
    if (ri < 0)
        return -1;
    // k0 is the lowest band SBR may start from; the crossover offset is applied later, in
    // sbr_calc_tables.
    const int k0 = kStartMin[ri] + kSbrStartOffset[kOffsetRow[ri]][h->start_freq];
    int k2;
    // Stop codes 0-13 add that many of the 13 sorted widths to the minimum stop band. Codes 14 and
    // 15 mean twice and three times k0. Either way the result is capped at 64.
    if (h->stop_freq < 14) {
        int w[13];
        sbr_geometric_bands(w, kStopMin[ri], 64, 13);
        sbr_shell_sort(w, 13);
        k2 = kStopMin[ri];
        for (int i = 0; i < h->stop_freq; ++i)
            k2 += w[i];
    } else {
        k2 = (h->stop_freq == 14 ? 2 : 3) * k0;
    }
    k2 = std::min(k2, 64);
    // The span must be positive and at most 48 bands, tightened to 35 at 44100 Hz and 32 from
    // 48000 Hz up.
    if (k2 <= k0 || k2 - k0 > 48)
        return -1;
    if (h->rate == 44100 && k2 - k0 > 35)
        return -1;
    if (h->rate >= 48000 && k2 - k0 > 32)
        return -1;
    t->k0 = k0;
    t->k2 = k2;
    int n = 0;
    // Scale 0 means equal bands, 1 or 2 wide, in an even number. The count rarely fits the span
    // exactly, so the difference is spread one unit per band: too wide, and the lowest bands
    // shrink; too narrow, and the highest grow.
    if (h->freq_scale == 0) {
        const int dk = h->alter_scale ? 2 : 1;
        const int d = k2 - k0;
        // With dk 2, a span of 14 gives 8 bands covering 16, so the two lowest shrink to 1. A span
        // of 13 gives 6 bands covering 12, so the top one grows to 3.
        n = dk == 1 ? (d & ~1) : (((d >> 1) + 1) & ~1);
        if (n <= 0 || n > 49)
            return -1;
        int w[64];
        for (int k = 0; k < n; ++k)
            w[k] = dk;
        int diff = k2 - (k0 + n * dk);
        if (diff < 0) {
            for (int k = 0; diff != 0 && k < n; ++k, ++diff)
                --w[k];
        } else {
            for (int k = n - 1; diff != 0 && k >= 0; --k, --diff)
                ++w[k];
        }
        t->master[0] = static_cast<uint8_t>(k0);
        for (int k = 0; k < n; ++k) {
            if (w[k] <= 0)
                return -1;
            t->master[k + 1] = static_cast<uint8_t>(t->master[k] + w[k]);
        }
    } else {
        const int32_t per_octave = h->freq_scale == 1 ? 24576 : h->freq_scale == 2 ? 20480 : 16384;  // Q11
        // Above a ratio of 2.245 the range is split at 2 * k0, so the lower region is exactly one
        // octave. For k0 = 10 and k2 = 23, 23000 > 22450 holds and the regions are 10-20 and
        // 20-23. Only the upper region can be warped.
        const bool two = k2 * 1000 > k0 * 2245;
        const int k1 = two ? 2 * k0 : k2;
        const int n0 = sbr_num_bands(per_octave, k0, k1, false);
        if (n0 < 1 || n0 > 48)
            return -1;
        int w0[64];
        sbr_geometric_bands(w0, k0, k1, n0);
        sbr_shell_sort(w0, n0);
        // The widths are sorted ascending, so testing the first one rules out an empty band
        // anywhere in the region.
        if (w0[0] <= 0)
            return -1;
        t->master[0] = static_cast<uint8_t>(k0);
        for (int k = 0; k < n0; ++k)
            t->master[k + 1] = static_cast<uint8_t>(t->master[k] + w0[k]);
        n = n0;
        if (two) {
            const int n1 = sbr_num_bands(per_octave, k1, k2, h->alter_scale != 0);
            if (n1 < 1 || n0 + n1 > 49)
                return -1;
            int w1[64];
            sbr_geometric_bands(w1, k1, k2, n1);
            sbr_shell_sort(w1, n1);
            // Widths must not drop where the regions meet. The narrowest upper band grows to match
            // the widest lower one at the expense of the widest upper band, so the total stays the
            // same. With 5 below and 3 to 9 above, the change is min(2, 3) = 2, giving 5 and 7.
            // Half the spread is the limit, so the two never swap order.
            if (w0[n0 - 1] > w1[0]) {
                const int change = std::min(w0[n0 - 1] - w1[0], (w1[n1 - 1] - w1[0]) / 2);
                w1[0] += change;
                w1[n1 - 1] -= change;
                sbr_shell_sort(w1, n1);
            }
            for (int k = 0; k < n1; ++k) {
                if (w1[k] <= 0)
                    return -1;  // no empty band in either region
                t->master[n + k + 1] = static_cast<uint8_t>(t->master[n + k] + w1[k]);
            }
            n += n1;
        }
    }
    t->n_master = n;
    return n >= 1 ? 0 : -1;
}

// Reads the time grid: envelope borders, frequency resolution per envelope, the pointer and the
// noise borders. Returns 0 for an envelope count or pointer out of range; the order of the borders
// is left to check_frame_info, so both must pass before the grid is used.
int read_grid(SbrFrameData* f, AacBits& b)
{
    f->frame_class = static_cast<int>(b.read(2));
    int bits_ptr;
    // ceil(log2(L_E + 1)) bits: the significant bits of L_E
    auto ptr_bits = [](int le) { return 31 - fixp_norm_s32(le); };
    switch (f->frame_class) {
    case kFixFix: {
        const int v = static_cast<int>(b.read(2));
        const int le = 1 << v;
        // v = 3 would mean 8 envelopes, and is refused before any border is written.
        if (le > 4)
            return 0;
        const int res = static_cast<int>(b.read1());
        f->num_env = le;
        for (int i = 0; i <= le; ++i)
            f->t_env[i] = 16 * i / le;
        for (int i = 0; i < le; ++i)
            f->freq_res[i] = res;
        f->pointer_la = -1;
        f->num_noise = le == 1 ? 1 : 2;
        f->t_noise[0] = 0;
        f->t_noise[1] = le == 1 ? 16 : 8;
        f->t_noise[2] = 16;
        break;
    }
    case kFixVar: {
        const int var1 = static_cast<int>(b.read(2));
        const int nrel = static_cast<int>(b.read(2));
        const int le = nrel + 1;
        f->num_env = le;
        // The end border is absolute, 16 to 19. The others are read from the back, each 2, 4, 6 or
        // 8 slots before its successor, which is why the loop runs downwards.
        f->t_env[le] = 16 + var1;
        for (int i = le - 1; i >= 1; --i)
            f->t_env[i] = f->t_env[i + 1] - 2 * static_cast<int>(b.read(2)) - 2;
        f->t_env[0] = 0;
        bits_ptr = ptr_bits(le);
        const int ptr = static_cast<int>(b.read(bits_ptr));
        if (ptr > le)
            return 0;
        // The pointer counts from the end: with 3 envelopes, ptr 1 gives border 3 and ptr 3 gives
        // border 1. Zero means no marked border, stored as -1.
        f->pointer_la = ptr == 0 ? -1 : le + 1 - ptr;
        // In this class the resolution flags are sent last envelope first, unlike in the two other
        // variable classes.
        for (int i = le - 1; i >= 0; --i)
            f->freq_res[i] = static_cast<int>(b.read1());
        f->num_noise = le == 1 ? 1 : 2;
        f->t_noise[0] = f->t_env[0];
        // With ptr 1 the pointer names the end border, which would leave the second noise floor
        // empty, so le - 1 is used instead. With a single envelope the next line overwrites this
        // entry, so the order of the two matters.
        f->t_noise[1] = ptr > 1 ? f->t_env[f->pointer_la] : f->t_env[le - 1];
        f->t_noise[f->num_noise] = f->t_env[le];
        break;
    }
    case kVarFix: {
        const int var0 = static_cast<int>(b.read(2));
        const int nrel = static_cast<int>(b.read(2));
        const int le = nrel + 1;
        f->num_env = le;
        f->t_env[0] = var0;
        for (int i = 1; i < le; ++i)
            f->t_env[i] = f->t_env[i - 1] + 2 * static_cast<int>(b.read(2)) + 2;
        f->t_env[le] = 16;
        bits_ptr = ptr_bits(le);
        const int ptr = static_cast<int>(b.read(bits_ptr));
        if (ptr > le)
            return 0;
        // Here the pointer counts from the front, and both 0 and 1 mean no marked border. They
        // still differ below, where they place the inner noise border at border 1 or le - 1.
        f->pointer_la = ptr <= 1 ? -1 : ptr - 1;
        for (int i = 0; i < le; ++i)
            f->freq_res[i] = static_cast<int>(b.read1());
        f->num_noise = le == 1 ? 1 : 2;
        f->t_noise[0] = f->t_env[0];
        f->t_noise[1] = ptr == 0 ? f->t_env[1] : ptr == 1 ? f->t_env[le - 1] : f->t_env[f->pointer_la];
        f->t_noise[f->num_noise] = f->t_env[le];
        break;
    }
    default: {
        const int var0 = static_cast<int>(b.read(2));
        const int var1 = static_cast<int>(b.read(2));
        const int nrel0 = static_cast<int>(b.read(2));
        const int nrel1 = static_cast<int>(b.read(2));
        const int le = nrel0 + nrel1 + 1;
        if (le > 5)
            return 0;  // checked before any border is written
        f->num_env = le;
        f->t_env[0] = var0;
        f->t_env[le] = 16 + var1;
        // The first nrel0 borders are built forwards from the start and the remainder backwards
        // from the end. The two runs can meet or cross in a bad stream, which check_frame_info
        // detects as borders that do not increase.
        for (int i = 1; i <= nrel0; ++i)
            f->t_env[i] = f->t_env[i - 1] + 2 * static_cast<int>(b.read(2)) + 2;
        for (int i = le - 1; i > nrel0; --i)
            f->t_env[i] = f->t_env[i + 1] - 2 * static_cast<int>(b.read(2)) - 2;
        bits_ptr = ptr_bits(le);
        const int ptr = static_cast<int>(b.read(bits_ptr));
        if (ptr > le)
            return 0;
        f->pointer_la = ptr == 0 ? -1 : le + 1 - ptr;
        for (int i = 0; i < le; ++i)
            f->freq_res[i] = static_cast<int>(b.read1());
        f->num_noise = le == 1 ? 1 : 2;
        f->t_noise[0] = f->t_env[0];
        if (le == 1) {
            f->t_noise[1] = f->t_env[1];
        } else {
            f->t_noise[1] = ptr <= 1 ? f->t_env[le - 1] : f->t_env[f->pointer_la];
            f->t_noise[2] = f->t_env[le];
        }
        break;
    }
    }
    return 1;
}

// Validates a grid before its borders are used as indices or lengths: start 0-3, end 16-19,
// borders strictly increasing, so no envelope is empty. Noise floors must span the same range as
// the envelopes.
int check_frame_info(const SbrFrameData* f)
{
    const int le = f->num_env, lq = f->num_noise;
    if (le < 1 || le > 5 || lq < 1 || lq > 2)
        return 0;
    if (f->t_env[0] < 0 || f->t_env[0] > 3 || f->t_env[0] >= f->t_env[le])
        return 0;
    if (f->t_env[le] < 16 || f->t_env[le] > 19)
        return 0;
    for (int i = 0; i < le; ++i)
        if (f->t_env[i] >= f->t_env[i + 1])
            return 0;
    if (f->pointer_la > le)
        return 0;
    if (le == 1 && lq == 2)
        return 0;
    if (f->t_noise[0] != f->t_env[0] || f->t_noise[lq] != f->t_env[le])
        return 0;
    for (int i = 0; i < lq; ++i)
        if (f->t_noise[i] >= f->t_noise[i + 1])
            return 0;
    // An inner noise border has to coincide with an envelope border, so a noise floor never
    // changes in the middle of an envelope.
    for (int i = 1; i < lq; ++i) {
        bool found = false;
        for (int k = 0; k <= le; ++k)
            found |= f->t_noise[i] == f->t_env[k];
        if (!found)
            return 0;
    }
    return 1;
}

void read_dtdf(SbrHeader* h, SbrFrameData* f, AacBits& b)
{
    for (int i = 0; i < f->num_env; ++i)
        f->dtdf_env[i] = static_cast<int>(b.read1());
    for (int i = 0; i < f->num_noise; ++i)
        f->dtdf_noise[i] = static_cast<int>(b.read1());
    (void)h;
}

// Reads the envelope values of all envelopes back to back into env. The length of each run depends
// on its freq_res, so a reader must step through by n_high or n_low in the same way. Returns 0 if
// they would exceed 240 values.
int read_envelope(const SbrHeader* h, const SbrFreqTables* t, SbrFrameData* f, AacBits& b)
{
    // A single-envelope fixed grid overrides the header and uses resolution 0, with its own books
    // and one more start bit.
    f->amp_res = (f->frame_class == kFixFix && f->num_env == 1) ? 0 : h->amp_res;
    const bool bal = f->coupling == 2;
    int tb, fb, start_bits;
    if (f->amp_res == 0) {
        tb = bal ? kTEnvBal15 : kTEnv15;
        fb = bal ? kFEnvBal15 : kFEnv15;
        start_bits = bal ? 6 : 7;
    } else {
        tb = bal ? kTEnvBal30 : kTEnv30;
        fb = bal ? kFEnvBal30 : kFEnv30;
        start_bits = bal ? 5 : 6;
    }
    // The second channel of a coupled pair carries balance values in steps of two, so start values
    // and deltas are both doubled.
    const int shift = bal ? 1 : 0;
    int pos = 0;
    for (int e = 0; e < f->num_env; ++e) {
        const int n = f->freq_res[e] ? t->n_high : t->n_low;
        if (pos + n > 240)
            return 0;
        if (f->dtdf_env[e] == 0) {
            f->env[pos] = static_cast<int16_t>(static_cast<int>(b.read(start_bits)) << shift);
            // The scaling is a multiplication because a delta may be negative, where a left shift
            // is not portable.
            for (int k = 1; k < n; ++k)
                f->env[pos + k] = static_cast<int16_t>(sbr_value(b, fb) * (1 << shift));
        } else {
            for (int k = 0; k < n; ++k)
                f->env[pos + k] = static_cast<int16_t>(sbr_value(b, tb) * (1 << shift));
        }
        pos += n;
    }
    f->num_values = pos;
    return 1;
}

void read_noise(const SbrFreqTables* t, SbrFrameData* f, AacBits& b)
{
    const bool bal = f->coupling == 2;
    const int shift = bal ? 1 : 0;
    int pos = 0;
    for (int q = 0; q < f->num_noise; ++q) {
        if (f->dtdf_noise[q] == 0) {
            f->noise[pos] = static_cast<int16_t>(static_cast<int>(b.read(5)) << shift);
            // Frequency deltas of the noise floor share the envelope books; only time deltas have
            // noise books of their own.
            for (int k = 1; k < t->n_q; ++k)
                f->noise[pos + k] = static_cast<int16_t>(sbr_value(b, bal ? kFEnvBal30 : kFEnv30) * (1 << shift));
        } else {
            for (int k = 0; k < t->n_q; ++k)
                f->noise[pos + k] = static_cast<int16_t>(sbr_value(b, bal ? kTNoiseBal30 : kTNoise30) * (1 << shift));
        }
        pos += t->n_q;
    }
}

void read_sinusoids(const SbrFreqTables* t, SbrFrameData* f, AacBits& b)
{
    // Cleared first because a zero flag bit means no added sinusoids, and the previous frame's
    // must not linger.
    std::memset(f->add_harmonic, 0, sizeof(f->add_harmonic));
    if (b.read1())
        for (int k = 0; k < t->n_high && k < 48; ++k)
            f->add_harmonic[k] = static_cast<uint8_t>(b.read1());
}

// Returns 0 when the block must be rejected (PS where none is allowed).
int read_extended(SbrHeader* h, AacBits& b, bool ps_allowed, PsFrame* ps)
{
    if (!b.read1())
        return 1;
    int size = static_cast<int>(b.read(4));
    if (size == 15)
        size += static_cast<int>(b.read(8));
    // The size is in bytes, up to 15 + 255 = 270. The loop stops at fewer than 8 bits, which are
    // padding and are skipped at the end.
    long left = 8L * size;
    bool ps_read = false;
    while (left > 7 && !b.overrun()) {
        const int id = static_cast<int>(b.read(2));
        left -= 2;
        if (id == 2 && !ps_allowed)
            return 0;
        // Only the first PS block is parsed. A repeated one, or an unknown id, gives no length of
        // its own, so everything left in the extension is skipped.
        if (id == 2 && !ps_read) {
            h->channel_mode = 3;
            ps_read = true;
            if (ps) {
                const long used = ps_parse(ps, &b, left);
                if (used > left)
                    return 1;  // the block ran past its extension: stop here
                left -= used;
                continue;
            }
        }
        b.skip_long(left);
        left = 0;
    }
    if (left > 0)
        b.skip_long(left);
    return 1;
}

// Feeds the low n bits of value, highest first, into a 10-bit CRC with polynomial 0x233. Bits
// shifted above bit 9 are not removed here and do not affect the feedback; the caller masks them
// off.
uint16_t crc_bits(uint16_t reg, uint32_t value, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        const bool fb = ((reg & 0x200) != 0) != (((value >> i) & 1) != 0);
        reg = static_cast<uint16_t>(reg << 1);
        if (fb)
            reg ^= 0x233;
    }
    return reg;
}

}  // namespace

void sbr_header_init(SbrHeader* h, int32_t out_rate)
{
    std::memset(h, 0, sizeof(*h));
    h->amp_res = 1;
    h->rate = out_rate;
    h->start_freq = 15;  // the default record: start 15, stop 6 (k_x forced to 32 while in use)
    h->stop_freq = 6;
    h->freq_scale = 2;
    h->alter_scale = 1;
    h->noise_bands = 2;
    h->limiter_bands = 2;
    h->limiter_gains = 2;
    h->interpol_freq = 1;
    h->smoothing_mode = 1;
}

// Reads the 10-bit CRC and compares it with one computed over the next `bits` bits, or as many as
// there are. The sum runs on a copy of the reader, so b ends up just past the CRC, ready for
// parsing.
int sbr_check_crc(AacBits* b, int bits)
{
    if (bits < 0)
        return 0;
    const uint32_t crc = b->read(10);
    AacBits copy = *b;
    const long avail = copy.bits_left();
    if (avail <= 0)
        return 0;
    long n = std::min<long>(bits, avail);
    uint16_t reg = 0;
    // 16 bits at a time, then the rest
    const int32_t words = fixp_int_div(static_cast<int32_t>(n), 16);
    // For 146 bits this takes 9 words, 144 bits, and leaves 2 for the final call.
    for (int32_t k = 0; k < words; ++k)
        reg = crc_bits(reg, copy.read(16), 16);
    const int rest = static_cast<int>(n - 16L * words);
    if (rest > 0)
        reg = crc_bits(reg, copy.read(rest), rest);
    return (reg & 0x3FF) == crc ? 1 : 0;
}

// Reads a header and returns 1 when the band tables must be rebuilt: a band-related field changed,
// or the status was not 2. Changes to amp_res or the limiter and smoothing fields alone return 0,
// as the tables do not depend on them.
int sbr_parse_header(SbrHeader* h, AacBits* b, bool cpe)
{
    const SbrHeader old = *h;
    const uint32_t w = b->read(16);
    h->amp_res = static_cast<int>((w >> 15) & 1);
    h->start_freq = static_cast<int>((w >> 11) & 15);
    h->stop_freq = static_cast<int>((w >> 7) & 15);
    h->xover_band = static_cast<int>((w >> 4) & 7);
    // a header starts over from its element: parametric stereo again only once
    // the channel data carries it
    h->channel_mode = cpe ? 2 : 1;
    // Each optional group that is absent falls back to its defaults rather than to the previous
    // header's values.
    if (w & 2) {
        h->freq_scale = static_cast<int>(b->read(2));
        h->alter_scale = static_cast<int>(b->read1());
        h->noise_bands = static_cast<int>(b->read(2));
    } else {
        h->freq_scale = 2;
        h->alter_scale = 1;
        h->noise_bands = 2;
    }
    if (w & 1) {
        h->limiter_bands = static_cast<int>(b->read(2));
        h->limiter_gains = static_cast<int>(b->read(2));
        h->interpol_freq = static_cast<int>(b->read1());
        h->smoothing_mode = static_cast<int>(b->read1());
    } else {
        h->limiter_bands = 2;
        h->limiter_gains = 2;
        h->interpol_freq = 1;
        h->smoothing_mode = 1;
    }
    return (old.status != 2 || old.start_freq != h->start_freq || old.stop_freq != h->stop_freq ||
            old.xover_band != h->xover_band || old.freq_scale != h->freq_scale || old.alter_scale != h->alter_scale ||
            old.noise_bands != h->noise_bands)
               ? 1
               : 0;
}

// Derives the high, low and noise band borders from the master table. It works in a local copy and
// assigns it only on success, so a failure leaves *t as it was.
int sbr_calc_tables(const SbrHeader* h, SbrFreqTables* t)
{
    SbrFreqTables n{};
    if (master_table(h, &n) != 0)
        return -1;
    // The crossover drops that many master bands from the bottom, and at least one has to remain.
    if (h->xover_band >= n.n_master)
        return -1;
    n.n_high = n.n_master - h->xover_band;
    for (int k = 0; k <= n.n_high; ++k)
        n.high[k] = n.master[k + h->xover_band];
    n.kx = n.high[0];
    n.k2 = n.high[n.n_high];
    if (n.kx > 32 || n.k2 > 64)
        return -1;
    n.n_low = (n.n_high >> 1) + (n.n_high & 1);
    n.low[0] = n.high[0];
    // The low table keeps every second high border. With 5 high bands the borders are 0, 1, 3, 5,
    // so the lowest low band is a single high band; with 4 they are 0, 2, 4.
    for (int k = 1; k <= n.n_low; ++k)
        n.low[k] = n.high[2 * k - (n.n_high & 1)];
    if (h->noise_bands == 0) {
        n.n_q = 1;
    } else {
        // bs_noise_bands x log2(k2 / k_x), rounded: Q12 log2 taken to Q11
        const int32_t x = h->noise_bands * (fixp_sub_table_sat(n.kx, n.k2) >> 1);
        n.n_q = std::max(1, (x + 1024) >> 11);
    }
    if (n.n_q > 5)
        return -1;
    int i = 0;
    n.noise[0] = n.low[0];
    for (int k = 1; k <= n.n_q; ++k) {
        // Divides what is left evenly over the noise bands still to be placed, so the last one
        // ends at the top. Seven low bands in three noise bands give 2, 4, 7.
        i += fixp_int_div(n.n_low - i, n.n_q + 1 - k);
        n.noise[k] = n.low[i];
    }
    *t = n;
    return 0;
}

int sbr_parse_sce(SbrHeader* h, const SbrFreqTables* t, SbrFrameData* f, bool ps_allowed, AacBits* b, PsFrame* ps)
{
    f->coupling = 0;
    if (b->read1())
        b->skip(4);
    // Grid and check come first, because every later count of this channel depends on them.
    if (!read_grid(f, *b) || !check_frame_info(f))
        return 0;
    read_dtdf(h, f, *b);
    // A first envelope coded in frequency starts from an absolute value and needs nothing from the
    // previous frame, so decoding can recover from an earlier error here.
    if (f->dtdf_env[0] == 0)
        h->error = 0;
    for (int k = 0; k < t->n_q; ++k)
        f->invf[k] = static_cast<int>(b->read(2));
    if (!read_envelope(h, t, f, *b))
        return 0;
    read_noise(t, f, *b);
    read_sinusoids(t, f, *b);
    return read_extended(h, *b, ps_allowed, ps_allowed ? ps : nullptr);
}

int sbr_parse_cpe(SbrHeader* h, const SbrFreqTables* t, SbrFrameData* f0, SbrFrameData* f1, AacBits* b)
{
    if (b->read1())
        b->skip(8);
    // The last header belonged to a single channel, or PS was found since. Status 1 then blocks
    // further payloads until a new header arrives.
    if (h->channel_mode != 2) {
        h->status = 1;
        return 0;
    }
    const bool coupled = b->read1() != 0;
    f0->coupling = coupled ? 1 : 0;
    f1->coupling = coupled ? 2 : 0;
    if (!read_grid(f0, *b) || !check_frame_info(f0))
        return 0;
    if (coupled) {
        // The coupled channel shares the whole grid. The copy also overwrites the coupling role,
        // so it is saved and put back; it must precede the delta flags and values, which are
        // separate for each channel.
        const int c = f1->coupling;
        *f1 = *f0;
        f1->coupling = c;
    } else if (!read_grid(f1, *b) || !check_frame_info(f1)) {
        return 0;
    }
    read_dtdf(h, f0, *b);
    read_dtdf(h, f1, *b);
    if (f0->dtdf_env[0] == 0 && f1->dtdf_env[0] == 0)
        h->error = 0;
    for (int k = 0; k < t->n_q; ++k)
        f0->invf[k] = static_cast<int>(b->read(2));
    // The order of the blocks depends on coupling: coupled channels send envelope and noise
    // together, one channel after the other, whereas independent channels send both envelopes
    // before both noise floors.
    if (coupled) {
        for (int k = 0; k < t->n_q; ++k)
            f1->invf[k] = f0->invf[k];
        if (!read_envelope(h, t, f0, *b))
            return 0;
        read_noise(t, f0, *b);
        if (!read_envelope(h, t, f1, *b))
            return 0;
        read_noise(t, f1, *b);
    } else {
        for (int k = 0; k < t->n_q; ++k)
            f1->invf[k] = static_cast<int>(b->read(2));
        if (!read_envelope(h, t, f0, *b))
            return 0;
        if (!read_envelope(h, t, f1, *b))
            return 0;
        read_noise(t, f0, *b);
        read_noise(t, f1, *b);
    }
    read_sinusoids(t, f0, *b);
    read_sinusoids(t, f1, *b);
    return read_extended(h, *b, false, nullptr);
}

// Zeroing leaves header.status and tables_valid at 0, so payloads are refused until a header with
// usable tables has been read.
void sbr_parser_init(SbrParser* p, int32_t out_rate)
{
    std::memset(p, 0, sizeof(*p));
    sbr_header_init(&p->header, out_rate);
}

// Parses one payload and returns 1 only if all of it was consumed correctly. Header, tables and
// frame data are updated along the way, so after a 0 the frame may be half written. For a single
// channel, slot selects the frame and only slot 0 may carry PS.
int sbr_parse_payload(SbrParser* p, const SbrPayload* pl, int slot)
{
    if (!pl || pl->length < 1 || (pl->element != 0 && pl->element != 1))
        return 0;
    uint8_t buf[128];
    buf[0] = pl->first4;  // the four bits after the type, right-aligned in the first byte
    std::memcpy(buf + 1, pl->bytes, pl->length - 1u);
    AacBits b;
    if (b.init(buf, pl->length) != 0)
        return 0;
    // Skips the unused upper half of the first byte, so reading starts at the four bits held in
    // first4.
    b.skip(4);
    bool good = true;
    // Type 14 carries a CRC. The 14 bits not covered are the 4 just skipped and the 10 of the CRC
    // itself.
    if (pl->ext_type == 14)
        good = pl->length * 8 - 14 >= 0 && sbr_check_crc(&b, pl->length * 8 - 14);
    if (!good)
        return 0;
    SbrHeader& h = p->header;
    if (b.read1()) {
        if (sbr_parse_header(&h, &b, pl->element == 1)) {
            if (sbr_calc_tables(&h, &p->tables) == 0) {
                p->tables_valid = 1;
                // Set here and not cleared in this function, so it stays 1 across payloads until
                // the user of the tables resets it.
                p->tables_changed = 1;
                h.status = 2;
            } else {
                p->tables_valid = 0;
                h.status = 1;
            }
        } else if (p->tables_valid) {
            h.status = 2;
        }
    }
    if (h.status != 2 || !p->tables_valid)
        return 0;
    int ok;
    if (pl->element == 0)
        ok = sbr_parse_sce(&h, &p->tables, &p->frame[slot & 1], slot == 0, &b, p->ps);
    else
        ok = sbr_parse_cpe(&h, &p->tables, &p->frame[0], &p->frame[1], &b);
    if (!ok || b.overrun())
        return 0;
    // The bits read, rounded up to bytes, must match the length exactly: 157 bits fit a 20-byte
    // payload only. This catches streams that decoded without an overrun but lost step.
    return static_cast<long>((b.position() + 7) / 8) == pl->length ? 1 : 0;
}

}  // namespace aac
