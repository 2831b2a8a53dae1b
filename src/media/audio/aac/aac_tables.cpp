/*
 * Holds the small constant arrays and computes the larger lookup tables from formulas and codeword
 * lists. Huffman books become two-level lookups that huff_decode reads, while windows,
 * inverse-quantisation rows, TNS coefficients and transform twiddles are worked out in double and
 * rounded to fixed point. Each of the two sets is built as a whole on the first call of one of its
 * accessors, through a function-local static, and is only read afterwards. The accessors do not
 * check the book index.
 */
#include "media/audio/aac/aac_tables.h"

#include <cmath>
#include <mutex>
#include <vector>

namespace aac {

const int32_t kSampleRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

const uint8_t kTnsMaxBandsLong[12] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
const uint8_t kTnsMaxBandsShort[12] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};

// Also used as plain factors by the spectral code, where a mulhi with them costs two fraction
// bits.
const int32_t kPow2QuarterQ30[4] = {0x40000000, 0x4C1BF829, 0x5A82799A, 0x6BA27E65};
const int32_t kPow2NegQuarterQ28[4] = {0x10000000, 0x0D744FCD, 0x0B504F33, 0x09837F05};

namespace {

// table.entries points into the vector beside it, so a copy of a built object would still refer to
// the original's storage.
struct BuiltTable {
    std::vector<uint32_t> entries;
    HuffTable table{};
};

// Builds the two-level lookup of a complete prefix code given in index order.
void build_huff(BuiltTable& out, const HuffCode* codes, int count)
{
    int max_len = 0;
    for (int i = 0; i < count; ++i)
        max_len = std::max<int>(max_len, codes[i].length);
    // A book whose longest code is under kHuffPeek bits gets a smaller first level. huff_decode
    // derives the same width from max_len, so the two must agree.
    const int peek = std::min(kHuffPeek, max_len);
    out.entries.assign(size_t{1} << peek, 0);
    // extra bits needed below each first-level prefix
    std::vector<int> extra(size_t{1} << peek, 0);
    for (int i = 0; i < count; ++i) {
        int len = codes[i].length;
        if (len > peek) {
            uint32_t prefix = codes[i].code >> (len - peek);
            // Codes sharing a prefix share one second-level block, sized for the longest of them.
            extra[prefix] = std::max(extra[prefix], len - peek);
        }
    }
    for (size_t p = 0; p < extra.size(); ++p) {
        if (extra[p] == 0)
            continue;
        uint32_t off = static_cast<uint32_t>(out.entries.size());
        // The length field stays 0, which tells huff_decode to go to the second level. The offset
        // has to fit in 16 bits.
        out.entries[p] = off | (static_cast<uint32_t>(extra[p]) << 21);
        out.entries.resize(out.entries.size() + (size_t{1} << extra[p]), 0);
    }
    for (int i = 0; i < count; ++i) {
        int len = codes[i].length;
        uint32_t code = codes[i].code;
        if (len <= peek) {
            // A short code owns every index that begins with it. With a 9-bit peek, the 3-bit code
            // 5 fills the 64 entries from 320 to 383.
            uint32_t first = code << (peek - len);
            for (uint32_t k = 0; k < (1u << (peek - len)); ++k)
                out.entries[first + k] = static_cast<uint32_t>(i) | (static_cast<uint32_t>(len) << 16);
        } else {
            uint32_t prefix = code >> (len - peek);
            int ex = extra[prefix];
            uint32_t base = out.entries[prefix] & 0xFFFF;
            // The bits after the prefix pick the place in the block. A 10-bit code in a block with
            // 2 extra bits has one such bit and fills two entries. The full length is stored, so
            // the decoder skips once for both levels.
            uint32_t rest = code & ((1u << (len - peek)) - 1);
            uint32_t first = rest << (ex - (len - peek));
            for (uint32_t k = 0; k < (1u << (ex - (len - peek))); ++k)
                out.entries[base + first + k] = static_cast<uint32_t>(i) | (static_cast<uint32_t>(len) << 16);
        }
    }
    // Taken only after the last resize, since growing the vector may move its storage.
    out.table.entries = out.entries.data();
    out.table.max_len = max_len;
}

struct AllHuff {
    BuiltTable spectrum[12];
    BuiltTable sf;
    BuiltTable sbr[10];
    BuiltTable ps[6];
    AllHuff()
    {
        for (int b = 0; b < 10; ++b)
            build_huff(sbr[b], kSbrBooks[b], kSbrBookSize[b]);
        for (int b = 0; b < 6; ++b)
            build_huff(ps[b], kPsBooks[b], kPsBookSize[b]);
        // Spectrum book 0 has no codewords, so its slot stays empty with a null entries pointer.
        for (int b = 1; b <= 11; ++b)
            build_huff(spectrum[b], kSpectrumBooks[b], kSpectrumBookSize[b]);
        build_huff(sf, kScalefactorBook, 121);
    }
};

const AllHuff& all_huff()
{
    static const AllHuff h;
    return h;
}

// Rounds to nearest and clamps before the cast, because +1.0 has no Q31 value and becomes
// 0x7FFFFFFF.
int32_t q31(double v)
{
    double s = std::nearbyint(v * 2147483648.0);
    if (s > 2147483647.0)
        s = 2147483647.0;
    if (s < -2147483648.0)
        s = -2147483648.0;
    return static_cast<int32_t>(s);
}

// Clamps only the upper end, as the values passed in this code are not negative.
int32_t qn(double v, int frac)
{
    double s = std::nearbyint(std::ldexp(v, frac));
    if (s > 2147483647.0)
        s = 2147483647.0;
    return static_cast<int32_t>(s);
}

// Sums the power series of the modified Bessel function I0. Each term is the previous one times
// (x/2k)^2, until a term no longer matters in double precision.
double bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-18)
            break;
    }
    return sum;
}

// Rising half (n = 0..half-1) of a window of length 2*half.
void kbd_half(double* w, int half, double alpha)
{
    std::vector<double> k(half + 1);
    double total = 0.0;
    for (int n = 0; n <= half; ++n) {
        double r = (n - half / 2.0) / (half / 2.0);
        // The max keeps rounding at the two ends, where r is -1 or 1, from putting a negative
        // number under the root.
        k[n] = bessel_i0(M_PI * alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
        total += k[n];
    }
    double acc = 0.0;
    for (int n = 0; n < half; ++n) {
        // The kernel is symmetric with half + 1 points, so the running sums at n and half-1-n add
        // up to the total. That makes w[n]^2 + w[half-1-n]^2 = 1, which overlap-add needs.
        acc += k[n];
        w[n] = std::sqrt(acc / total);
    }
}

void fill_window(int32_t* out, int shape)
{
    double s[128], l[1024];
    if (shape == 0) {
        for (int n = 0; n < 128; ++n)
            s[n] = std::sin(M_PI / 256.0 * (n + 0.5));
        for (int n = 0; n < 1024; ++n)
            l[n] = std::sin(M_PI / 2048.0 * (n + 0.5));
    } else {
        kbd_half(s, 128, 6.0);
        kbd_half(l, 1024, 4.0);
    }
    // Stores each rising-half value next to its mirror image, so a transform reads both from one
    // place. The short window takes the first 128 entries, the long one the next 1024.
    for (int n = 0; n < 64; ++n) {
        out[2 * n] = q31(s[n]);
        out[2 * n + 1] = q31(s[127 - n]);
    }
    for (int n = 0; n < 512; ++n) {
        out[128 + 2 * n] = q31(l[n]);
        out[128 + 2 * n + 1] = q31(l[1023 - n]);
    }
}

DerivedTables* make_derived()
{
    auto* t = new DerivedTables();
    fill_window(t->window[0], 0);
    fill_window(t->window[1], 1);
    for (int f = 0; f < 4; ++f)
        for (int x = 0; x < 16; ++x) {
            double v = std::pow(x, 4.0 / 3.0) * std::pow(2.0, f / 4.0);
            // The scales are as fine as 32 bits allow: 3^(4/3) * 2^(3/4) is about 7.28, just under
            // the limit of 8 for Q28, and the value for 15 is about 62.2 under 64 for Q25.
            t->iq_small[f][x] = qn(v, x < 4 ? 28 : 25);
        }
    for (int x = 16; x < 64; ++x)
        t->iq_mid[x - 16] = qn(std::pow(x, 4.0 / 3.0), 23);
    for (int r = 0; r < 2; ++r) {
        int bits = r ? 4 : 3;
        double iqfac = ((1 << (bits - 1)) - 0.5) / (M_PI / 2.0);
        double iqfac_m = ((1 << (bits - 1)) + 0.5) / (M_PI / 2.0);
        // Positive and negative indices use different divisors. With 3 bits, 3 gives sin(3*pi/7)
        // and -4 gives sin(-4*pi/9). The offset of 8 serves both resolutions, so the 3-bit row
        // uses only slots 4 to 11.
        for (int c = -(1 << (bits - 1)); c < (1 << (bits - 1)); ++c)
            t->tns_coef[r][c + 8] = q31(std::sin(c / (c >= 0 ? iqfac : iqfac_m)));
    }
    for (int i = -23; i <= 23; ++i)
        t->drc_gain[i + 23] = qn(std::pow(2.0, i / 24.0), 28);
    for (int n = 0; n < 512; ++n) {
        // Rotation for a transform of 1024 lines, done through a complex FFT of 512 points.
        double a = -M_PI * (4 * n + 1) / (4.0 * 1024);
        t->pre_long[n][0] = q31(std::cos(a));
        t->pre_long[n][1] = q31(std::sin(a));
        double b = -M_PI * n / 1024.0;
        t->post_long[n][0] = q31(std::cos(b));
        t->post_long[n][1] = q31(std::sin(b));
        double c = -2.0 * M_PI * n / 512.0;
        t->fft_tw512[n][0] = q31(std::cos(c));
        t->fft_tw512[n][1] = q31(std::sin(c));
    }
    for (int n = 0; n < 64; ++n) {
        double a = -M_PI * (4 * n + 1) / (4.0 * 128);
        t->pre_short[n][0] = q31(std::cos(a));
        t->pre_short[n][1] = q31(std::sin(a));
        double b = -M_PI * n / 128.0;
        t->post_short[n][0] = q31(std::cos(b));
        t->post_short[n][1] = q31(std::sin(b));
        double c = -2.0 * M_PI * n / 64.0;
        t->fft_tw64[n][0] = q31(std::cos(c));
        t->fft_tw64[n][1] = q31(std::sin(c));
    }
    for (int i = 0; i < 512; ++i) {
        int r = 0;
        for (int b = 0; b < 9; ++b)
            r |= ((i >> b) & 1) << (8 - b);
        t->bitrev512[i] = static_cast<uint16_t>(r);
    }
    for (int i = 0; i < 64; ++i) {
        int r = 0;
        for (int b = 0; b < 6; ++b)
            r |= ((i >> b) & 1) << (5 - b);
        t->bitrev64[i] = static_cast<uint8_t>(r);
    }
    return t;
}

}  // namespace

const HuffTable& spectrum_table(int book) { return all_huff().spectrum[book].table; }
const HuffTable& scalefactor_table() { return all_huff().sf.table; }
const HuffTable& sbr_table(int book) { return all_huff().sbr[book].table; }
const HuffTable& ps_table(int book) { return all_huff().ps[book].table; }

const DerivedTables& derived_tables()
{
    static const DerivedTables* t = make_derived();
    return *t;
}

}  // namespace aac
