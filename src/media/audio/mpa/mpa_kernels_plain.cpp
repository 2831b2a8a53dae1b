// The plain forms of the MPEG audio kernels: 64-bit integer arithmetic, one
// product at a time. They are the reference every vector form matches bit for bit.
#include <cstring>

#include "media/audio/mpa/mpa_kernels.h"
#include "media/audio/mpa/mpa_kernels_common.h"

using namespace mpa_k;

namespace {

// |x|^(4/3) 2^(-e/4) with 25 fraction bits, rounded; saturates at 0x7FFFFFFF.
int32_t requant(uint32_t ax, int e)
{
    if (ax == 0)
        return 0;
    const int frac = e & 3;
    const int sh = e >> 2;  // floor
    int64_t t;
    int shift;
    if (ax < 64) {
        t = mpa_tab::kPow43Small[ax][frac];
        const int fb = ax < 4 ? 28 : ax < 16 ? 25 : 22;
        shift = fb - 25 + sh;
    } else {
        const int hb = 31 - __builtin_clz(ax);
        const uint32_t m = ax << (30 - hb);  // Q31 in [0.5, 1)
        const int n = hb + 1;                // ax = m 2^n
        const int q = (4 * n) / 3, r = (4 * n) % 3;
        const bool lower = m < 0x5A82799Au;
        const int64_t* c = lower ? mpa_tab::kPow43PolyA : mpa_tab::kPow43PolyB;
        const int64_t u = static_cast<int64_t>(m >> 1) - (lower ? int64_t{644245094} : int64_t{912680550});
        int64_t acc = c[4];
        for (int k = 3; k >= 0; --k)
            acc = ((acc * u) >> 30) + c[k];
        acc = (acc * mpa_tab::kPow2Third[r]) >> 30;
        acc = (acc * mpa_tab::kPow2Quarter[frac]) >> 31;
        t = acc;  // Q30
        shift = 5 - q + sh;
    }
    if (shift >= 0) {
        if (shift > 62)
            return 0;
        int64_t v = shift ? (t + (int64_t{1} << (shift - 1))) >> shift : t;
        return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
    }
    if (-shift > 31 || t > (int64_t{INT32_MAX} >> -shift))
        return INT32_MAX;
    return static_cast<int32_t>(t << -shift);
}

inline int32_t signed_line(uint32_t v, int e)
{
    int32_t m = requant(v & 0x7FFFFFFFu, e);
    return (v & 0x80000000u) ? -m : m;
}

// (pow43_q28(): |x|^(4/3) 2^(-k/4) for |x| < 64, all with 28 fraction bits: the small-value table
// at one scale, so that a band takes one shift for all its small values. Each
// entry is the table's value times a power of two, so rounding it by that much
// more gives requant()'s result.
Pow43Q28 make_pow43_q28()
{
    Pow43Q28 t{};
    for (int k = 0; k < 4; ++k)
        for (int x = 1; x < 64; ++x) {
            const int fb = x < 4 ? 28 : x < 16 ? 25 : 22;
            t.v[k][x] = static_cast<int64_t>(mpa_tab::kPow43Small[x][k]) << (28 - fb);
        }
    return t;
}

// The lines [i, stop) of one exponent, as signed_line() gives them.
void requant_run_plain(const uint32_t* lines, uint32_t i, uint32_t stop, int e, int32_t* xr)
{
    const int shift = 3 + (e >> 2);  // from 28 fraction bits to 25, and the exponent's whole part
    if (shift < 1 || shift > 62) {
        for (; i < stop; ++i)
            xr[i] = signed_line(lines[i], e);
        return;
    }
    const int64_t* tab = pow43_q28().v[e & 3];
    const int64_t rnd = int64_t{1} << (shift - 1);
    for (; i < stop; ++i) {
        const uint32_t v = lines[i];
        const uint32_t ax = v & 0x7FFFFFFFu;
        int32_t m;
        if (ax < 64) {
            const int64_t r = (tab[ax] + rnd) >> shift;
            m = r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
        } else {
            m = requant(ax, e);
        }
        xr[i] = (v & 0x80000000u) ? -m : m;
    }
}

void mid_side_plain(int32_t* L, int32_t* R, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        const int64_t m = L[i], s = R[i];
        L[i] = sat32(m + s);
        R[i] = sat32(m - s);
    }
}

void alias_reduce_plain(int32_t* xr, uint32_t nsb)
{
    for (uint32_t sb = 1; sb < nsb; ++sb) {
        int32_t* a = xr + 18 * sb;
        for (int i = 0; i < 8; ++i) {
            const int64_t lo = a[-1 - i], hi = a[i];
            a[-1 - i] = sat32((lo * mpa_tab::kAliasCs[i] - hi * mpa_tab::kAliasCa[i]) >> 15);
            a[i] = sat32((hi * mpa_tab::kAliasCs[i] + lo * mpa_tab::kAliasCa[i]) >> 15);
        }
    }
}

// The 18 sums of the 36-point IMDCT, each product rounded down to 8 fewer fraction
// bits first (18 products of up to 2^61 would not fit).
void imdct36_sums_plain(const int32_t* in, int64_t* acc)
{
    for (int n = 0; n < 18; ++n) {
        int64_t a = 0;
        const int32_t* c = mpa_tab::kImdct36[n];
        for (int k = 0; k < 18; ++k)
            a += (static_cast<int64_t>(in[k]) * c[k]) >> 8;
        acc[n] = a;
    }
}

inline int32_t mul28(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 28); }

}  // namespace

const Pow43Q28& mpa_k::pow43_q28()
{
    static const Pow43Q28 t = make_pow43_q28();
    return t;
}

void mpa_k::imdct36_window(const int64_t* acc, const int32_t* win, int32_t* overlap, int32_t* out)
{
    int64_t r[18];
    for (int n = 0; n < 18; ++n)
        r[n] = sat32(acc[n] >> 22);
    int64_t y[36];
    for (int n = 0; n < 9; ++n) {
        y[n] = r[n];
        y[17 - n] = -r[n];
        y[18 + n] = r[9 + n];
        y[35 - n] = r[9 + n];
    }
    for (int i = 0; i < 18; ++i) {
        out[i] = sat32(overlap[i] + ((y[i] * win[i]) >> kWinShift));
        overlap[i] = sat32((y[18 + i] * win[18 + i]) >> kWinShift);
    }
}

void mpa_synth_slot_plain(MpaSynth* st, const int32_t* in, int frac, bool half, int16_t* out, int stride)
{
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
        for (int k = 0; k < 16; ++k)
            acc += src[k] * c[k];
        x[m] = sat32((acc + rnd) >> shift);
    }
    push_vector(st, x);

    const int32_t* D = mpa_tab::kSynthWindow;
    constexpr int oshift = kVecFrac + kWinFrac - 15;
    constexpr int64_t oround = int64_t{1} << (oshift - 1);
    const int step = half ? 2 : 1;
    const double* ring[16];
    for (int a = 0; a < 16; ++a)
        ring[a] = st->v[(st->pos + a) & 15];
    for (int j = 0, o = 0; j < 32; j += step, ++o) {
        int64_t acc = 0;
        for (int p = 0; p < 8; ++p) {
            acc += static_cast<int64_t>(ring[2 * p][j]) * D[64 * p + j];
            acc += static_cast<int64_t>(ring[2 * p + 1][32 + j]) * D[64 * p + 32 + j];
        }
        out[o * stride] = clamp16((acc + oround) >> oshift);
    }
}

void mpa_synth_slot2_plain(MpaSynth* st, const int32_t* left, const int32_t* right, int frac, int16_t* out)
{
    mpa_synth_slot_plain(&st[0], left, frac, false, out, 2);
    mpa_synth_slot_plain(&st[1], right, frac, false, out + 1, 2);
}

void mpa_imdct36_plain(const int32_t* in, int bt, int32_t* overlap, int32_t* out)
{
    int64_t acc[18];
    imdct36_sums_plain(in, acc);
    imdct36_window(acc, mpa_tab::kImdctWindow[bt], overlap, out);
}

void mpa_alias_reduce_plain(int32_t* xr, uint32_t nsb) { alias_reduce_plain(xr, nsb); }

void mpa_requant_lines_plain(const uint32_t* lines, uint32_t from, uint32_t to, int e, int32_t* xr)
{
    requant_run_plain(lines, from, to, e, xr);
}

void mpa_mid_side_plain(int32_t* left, int32_t* right, uint32_t n) { mid_side_plain(left, right, n); }

// Each product truncated to 32 bits as mul28() does.
void mpa_l2_scale_plain(int32_t (*rows)[32], const int32_t* factor, const int32_t (*scale)[32], uint32_t limit)
{
    for (uint32_t t = 0; t < 36; ++t)
        for (uint32_t sb = 0; sb < limit; ++sb)
            rows[t][sb] = mul28(mul28(rows[t][sb], factor[sb]), scale[t / 12][sb]);
}
