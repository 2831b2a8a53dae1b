#include "media/audio/aac/aac_sbr_dec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "media/audio/aac/aac_alloc.h"
#include "media/audio/aac/aac_core.h"
#include "media/audio/aac/aac_fixp.h"
#include "media/audio/aac/aac_ps.h"
#include "media/audio/aac/aac_sbr.h"
#include "media/audio/aac/aac_sbr_kernels.h"
#include "media/audio/aac/aac_tables.h"

namespace aac {

namespace {

// QMF subband samples are held as the standard's values times 2^kScale in
// 32 bits: a full-scale 16-bit input gives at most 2^22 before scaling, so
// the generated and adjusted high band keeps three bits of margin.
constexpr int kScale = kSbrScale;
constexpr int kHist = 288;  // analysis input history
// Input kept for analysing the last 16 slots of a frame again when a channel
// changes between the real (stereo core) and the complex (mono core) subband
// domain: the 8 carried slots and the 10 that the synthesis delay line holds.
constexpr int kHistLong = kHist + 16 * 32;
constexpr int kLowSlots = 40;  // 8 previous slots + 32 new
constexpr int kYSlots = 40;
// A synthesis delay line holds its 20 * bands values at the top of a buffer at
// the start of a frame; each slot writes its new values below the previous ones,
// and the line is moved back up once per frame.
constexpr int kVState = 1280;
constexpr int kVLen = kVState + 32 * 128;

__extension__ typedef __int128 i128;
using QmfTables = SbrQmfTables;
inline const QmfTables& qmf_tables() { return sbr_qmf_tables(); }

// Previous-frame values a channel keeps for delta decoding and concealment.
struct SbrPrev {
    int16_t env[48];  // last envelope at high resolution
    int16_t noise[5];
    int invf[5];
    int amp_res;
    int last_border;  // t_E[L_E] in time slots (16 initially)
    int coupling;
    int la_at_end;     // l_A was the last envelope
    uint8_t sine[64];  // sinusoid of the last envelope, per QMF band
};

struct SbrChan {
    int16_t hist[kHistLong];  // the last input samples
    int32_t xlow[kLowSlots][32][2];
    int32_t y[kYSlots][64][2];
    int32_t v[2][kVLen];  // synthesis delay lines ([1]: the PS right channel)
    SbrPrev prev;
    int32_t bw[5];          // chirp factors, Q31
    int64_t g_prev[4][64];  // gains of the last four slots (a ring), Q24
    int64_t q_prev[4][64];  // noise levels of the last four slots
    int hist_pos;
    int hist_valid;
    int noise_index, sine_index;
    int carry_kx;
    int adj_end;  // last border (time slots) of the frame last adjusted into y
    int lp;       // subband domain of the carried slots: 1 real, 0 complex, -1 none
};

constexpr int32_t kNewBw[4] = {0, 1610612736, 1932735283, 2104533975};  // 0.75 for mode 1; 0.6 by rule
constexpr int32_t kBw06 = 1288490189;
constexpr int32_t kBwMin = 33554432;    // 1/64
constexpr int32_t kBwMax = 2139095040;  // 0.99609375

}  // namespace

struct SbrDecoder {
    SbrParser parser;
    PsFrame ps_frame;
    PsState* ps;
    int32_t core_rate;
    int bands;  // 64, or 32 for output at the core rate
    int prev_error;
    int concealed;
    int valid;  // tables and patches usable
    int n_patches;
    int patch_count[6], patch_start[6];
    int lim[32], n_lim, lim_mode;  // limiter band borders: at most the low bands' and the patches'
    int kx;                        // first SBR band of the frame (32 without SBR data)
    int prev_kx;
    int ps_active;
    int prev_core_ch;  // channels processed in the last frame (0: none yet)
    int band_limit;    // bands synthesised (64: all)
    SbrChan ch[2];
    int32_t xh[kLowSlots][64][2];
    int16_t in[kHist + 1024];
    int32_t slot_l[64][2], slot_r[64][2];
    int32_t deg[64];          // aliasing degrees of the real path's high bands, Q15
    int32_t redo[16][32][2];  // the last 16 slots analysed again in the other domain
};

namespace {

int rate_index_of(int32_t rate)
{
    for (int i = 0; i < 12; ++i)
        if (kSampleRates[i] == rate)
            return i;
    return -1;
}

}  // namespace

// ---------------------------------------------------------------- QMF banks

namespace {

inline void rotate(int64_t xr, int64_t xi, const int32_t* w, int64_t* yr, int64_t* yi)
{
    *yr = xr * w[0] - xi * w[1];
    *yi = xr * w[1] + xi * w[0];
}

}  // namespace

namespace {

// Analysis of `slots` slots from samples `t` (each slot reads 320 samples and
// moves on by 32) into out[0 ...], complex or real (`lp`: the real values
// in [0], [1] cleared). The complex form:
//   Y(k) = sum_n u(n) e^(i pi n (2k + 1) / 64) over 64 real u(n) comes from one
//   32-point transform: Z = IFFT(c(n) e^(i pi n / 64)), c(n) = u(n) + i u(n + 32),
//   gives Y(2p) = Z(p) and Y(2p + 1) = conj(Z(31 - p)).
// The real form, X(k) = 2 sum_n u(n) cos(pi (k + 1/2) (2n - 96) / 64), folds
// u about n = 48 into a 32-point DCT-III.
void qmf_analysis(const int16_t* t, int slots, int32_t (*out_slots)[32][2], bool lp)
{
    const QmfTables& q = qmf_tables();
    for (int l = 0; l < slots; ++l) {
        const int16_t* x = t + 32 * l + 319;  // x(n) = x[-n]
        int64_t u[64];
        sbr_kernels().analysis_window(x, q.win_ana, u);
        for (int n = 0; n < 64; ++n)
            u[n] = (u[n] + (1 << 16)) >> 17;  // Q14
        int32_t(*out)[2] = out_slots[l];
        if (lp) {
            int32_t y[32];
            y[0] = sat32(u[48]);
            for (int j = 1; j < 16; ++j)
                y[j] = sat32(u[48 + j] + u[48 - j]);
            for (int j = 16; j < 32; ++j)
                y[j] = sat32(u[48 - j] - u[j - 16]);
            int64_t X[32];
            sbr_kernels().dct3_32(y, X);
            // 2 * 32 * X from Q14 to 2^kScale
            constexpr int sh = 14 - 6 - kScale;
            for (int k = 0; k < 32; ++k) {
                out[k][0] = sat32((X[k] + (int64_t{1} << (sh - 1))) >> sh);
                out[k][1] = 0;
            }
            continue;
        }
        int32_t w[32][2];
        for (int n = 0; n < 32; ++n) {
            int64_t r, i;
            rotate(u[n], u[n + 32], q.ana_pre[n], &r, &i);
            const int at = q.rev64[n] >> 1;
            w[at][0] = static_cast<int32_t>((r + (1 << 29)) >> 30);
            w[at][1] = static_cast<int32_t>((i + (1 << 29)) >> 30);
        }
        sbr_kernels().fft_inverse(w, 5);
        // X = 2 e^(-i pi (k + 1/2) / 128) * 32 * (Y / 32): from Q14 to 2^kScale
        constexpr int sh = 30 + 14 - 5 - 1 - kScale;
        for (int k = 0; k < 32; ++k) {
            const int p = k >> 1;
            const int32_t yr = (k & 1) ? w[31 - p][0] : w[p][0];
            const int32_t yi = (k & 1) ? -w[31 - p][1] : w[p][1];
            int64_t r, i;
            rotate(yr, yi, q.ana_post[k], &r, &i);
            out[k][0] = sat32((r + (int64_t{1} << (sh - 1))) >> sh);
            out[k][1] = sat32((i + (int64_t{1} << (sh - 1))) >> sh);
        }
    }
}

}  // namespace

namespace {

// The prototype window over the delay line: `bands` 16-bit samples.
void qmf_window(const int32_t* v, int bands, int16_t* out)
{
    const QmfTables& q = qmf_tables();
    const int32_t* w = bands == 64 ? q.win : q.win_half;
    int64_t s[64];
    sbr_kernels().synthesis_window(v, w, bands, s);
    sbr_kernels().window_to_pcm(s, bands, out);
}

// One slot of `bands` complex values into bands 16-bit samples. `v` is the
// delay line's window for this slot: its first 2 * bands values are written,
// the older ones follow.
void qmf_synthesis_slot(const int32_t (*x)[2], int bands, int32_t* v, int16_t* out)
{
    // v(n) = Re(sum_k X(k) e^(i pi (k + 1/2) (n - 2 bands + 1/2) / bands)) / 64
    //      = (-P(n) + (-1)^n Q(n)) / 64                 for n < bands,
    //        (P(j) + (-1)^j Q(j)) / 64, j = 2 bands - 1 - n, above,
    // with P the DCT-IV of Re X and Q the DCT-IV of Im X in reverse order.
    const int N = bands;
    const bool full = bands == 64;
    const int t = full ? 0 : 1;
    // P and Q carry 1/N; the rest of 1/64 is none or one more bit.
    int64_t P[64], Q[64];
    sbr_kernels().dct4(&x[0][0], 2, t, P);
    sbr_kernels().dct4(&x[N - 1][1], -2, t, Q);
    sbr_kernels().complex_fold(P, Q, N, v);
    qmf_window(v, bands, out);
}

// The real form of one slot (only the values in [0] are read). 64 bands:
// v(n) = sum_k X(k) cos(pi (k + 1/2) (2n - 64) / 128) / 32, that is C(n - 32) / 32
// with C the 64-point DCT-II of X (even in its argument, C(128 - m) = -C(m)).
// 32 bands: the phase (2n - 31.5) / 64 does not fold into a DCT-II, so the slot
// goes through the complex form, each band turned by e^(i pi (k + 1/2) 95.5 / 64).
void qmf_synthesis_slot_lp(const int32_t (*x)[2], int bands, int32_t* v, int16_t* out)
{
    if (bands == 32) {
        const QmfTables& q = qmf_tables();
        int32_t c[32][2];
        for (int k = 0; k < 32; ++k) {
            const int64_t r = x[k][0];
            c[k][0] = sat32((r * q.lp32_rot[k][0] + (1 << 28)) >> 29);
            c[k][1] = sat32((r * q.lp32_rot[k][1] + (1 << 28)) >> 29);
        }
        qmf_synthesis_slot(c, 32, v, out);
        return;
    }
    int32_t re[64];
    for (int k = 0; k < 64; ++k)
        re[k] = x[k][0];
    int64_t D[64];  // C / 64
    sbr_kernels().dct2_64(re, D);
    sbr_kernels().lp64_fold(D, v);
    qmf_window(v, bands, out);
}

// ------------------------------------------------------- patches, limiter

int build_patches(SbrDecoder* d)
{
    const SbrFreqTables& t = d->parser.tables;
    const int ri = rate_index_of(d->parser.header.rate);
    static const int kGoal[12] = {21, 23, 32, 43, 46, 64, 85, 93, 128, 0, 0, 0};
    if (ri < 0)
        return -1;
    const int k0 = t.master[0], kx = t.kx, M = t.k2 - t.kx;
    const int goal = kGoal[ri];
    int k;
    if (goal < kx + M) {
        k = 0;
        for (int i = 0; i <= t.n_master && t.master[i] < goal; ++i)
            k = i + 1;
        k = std::min(k, t.n_master);
    } else {
        k = t.n_master;
    }
    int msb = k0, usb = kx, n = 0, sb = 0, guard = 0;
    do {
        int j = k + 1, odd;
        do {
            --j;
            if (j < 0)
                return -1;
            sb = t.master[j];
            odd = (sb - 2 + k0) & 1;
        } while (sb > k0 - 1 + msb - odd);
        const int count = std::max(sb - usb, 0);
        if (count > 0) {
            if (n >= 6)
                return -1;
            d->patch_count[n] = count;
            d->patch_start[n] = k0 - odd - count;
            if (d->patch_start[n] < 1 || d->patch_start[n] + count > kx)
                return -1;
            usb = sb;
            msb = sb;
            ++n;
        } else {
            msb = kx;
        }
        if (t.master[k] - sb < 3)
            k = t.n_master;
        if (++guard > 64)
            return -1;
    } while (sb != kx + M);
    if (n > 1 && d->patch_count[n - 1] < 3)
        --n;
    if (n < 1)
        return -1;
    d->n_patches = n;
    return 0;
}

void build_limiter(SbrDecoder* d, int mode)
{
    const SbrFreqTables& t = d->parser.tables;
    d->lim_mode = mode;
    if (mode == 0) {
        d->lim[0] = t.kx;
        d->lim[1] = t.k2;
        d->n_lim = 1;
        return;
    }
    static const int64_t kRatio[4] = {0, 1391619, 1242660, 1174270};  // 2^(0.49 / bands per octave), Q20
    int border[7];
    int tab[32];
    int n = 0;
    for (int i = 0; i <= t.n_low; ++i)
        tab[n++] = t.low[i];
    border[0] = t.kx;
    for (int i = 1; i <= d->n_patches; ++i)
        border[i] = border[i - 1] + d->patch_count[i - 1];
    for (int i = 1; i < d->n_patches; ++i)
        tab[n++] = border[i];
    auto is_border = [&](int v) {
        for (int i = 0; i <= d->n_patches; ++i)
            if (border[i] == v)
                return true;
        return false;
    };
    std::sort(tab, tab + n);
    int k = 1;
    while (k < n) {
        const bool close = static_cast<int64_t>(tab[k]) << 20 < tab[k - 1] * kRatio[mode];
        if (close) {
            int remove = -1;
            if (tab[k] == tab[k - 1] || !is_border(tab[k]))
                remove = k;
            else if (!is_border(tab[k - 1]))
                remove = k - 1;
            if (remove >= 0) {
                for (int i = remove; i + 1 < n; ++i)
                    tab[i] = tab[i + 1];
                --n;
                continue;
            }
        }
        ++k;
    }
    for (int i = 0; i < n; ++i)
        d->lim[i] = tab[i];
    d->n_lim = n - 1;
}

// ------------------------------------------------- envelope decoding

int max_env_value(int amp_res) { return amp_res ? 35 : 70; }

// Low-resolution band k covers the high-resolution bands [lo, hi).
void low_cover(const SbrFreqTables& t, int k, int* lo, int* hi)
{
    int i = 0;
    while (i < t.n_high && t.high[i] < t.low[k])
        ++i;
    *lo = i;
    while (i < t.n_high && t.high[i] < t.low[k + 1])
        ++i;
    *hi = i;
}

// Deltas to absolute values, in place; updates the previous-frame values.
// Returns false when a value is out of range.
bool decode_deltas(const SbrFreqTables& t, SbrFrameData& f, SbrPrev& p)
{
    int pos = 0;
    const int top = max_env_value(f.amp_res);
    bool good = true;
    for (int e = 0; e < f.num_env; ++e) {
        const bool high = f.freq_res[e] != 0;
        const int n = high ? t.n_high : t.n_low;
        for (int k = 0; k < n; ++k) {
            int lo = k, hi = k + 1;
            if (!high)
                low_cover(t, k, &lo, &hi);
            int v;
            if (f.dtdf_env[e] == 0)
                v = k == 0 ? f.env[pos] : f.env[pos + k - 1] + f.env[pos + k];
            else
                v = p.env[std::min(lo, 47)] + f.env[pos + k];
            if (v > top)
                good = false;
            v = std::clamp(v, 0, top);
            f.env[pos + k] = static_cast<int16_t>(v);
            for (int i = lo; i < hi && i < 48; ++i)
                p.env[i] = static_cast<int16_t>(v);
        }
        pos += n;
    }
    pos = 0;
    for (int q = 0; q < f.num_noise; ++q) {
        for (int k = 0; k < t.n_q; ++k) {
            int v;
            if (f.dtdf_noise[q] == 0)
                v = k == 0 ? f.noise[pos] : f.noise[pos + k - 1] + f.noise[pos + k];
            else
                v = p.noise[k] + f.noise[pos + k];
            v = std::clamp(v, 0, 35);
            f.noise[pos + k] = static_cast<int16_t>(v);
        }
        for (int k = 0; k < t.n_q; ++k)
            p.noise[k] = f.noise[pos + k];
        pos += t.n_q;
    }
    return good;
}

}  // namespace

// Border correction of a frame that does not start where the previous one
// ended (`prev_end`, in this frame's slots): when that lies before the first
// envelope's end, the first envelope (and noise floor) starts there instead,
// and its decoded values are raised by log2(old length / new length) so that
// it carries the same energy over its new length (lowered when it grew). The
// balance channel of a coupled pair holds ratios, not energies: unchanged.
// The values stay within the decodable range; the previous-frame values the
// next frame refers to keep the stream's own.
void sbr_scale_envelopes(const SbrFreqTables& t, SbrFrameData& f, int prev_end)
{
    if (f.num_env < 1 || prev_end < 0 || prev_end == f.t_env[0] || prev_end >= f.t_env[1])
        return;
    const int old_len = f.t_env[1] - f.t_env[0], new_len = f.t_env[1] - prev_end;
    f.t_env[0] = prev_end;
    f.t_noise[0] = prev_end;
    if (f.coupling == 2)
        return;
    // log2 in Q12; one value step is a factor 2 (amp_res 1) or sqrt 2 (amp_res 0)
    const int32_t grow = fixp_sub_table_sat(new_len, old_len) >> (11 + f.amp_res);
    const int n = f.freq_res[0] ? t.n_high : t.n_low;
    const int top = f.amp_res ? 35 : 70;
    for (int k = 0; k < n; ++k)
        f.env[k] = static_cast<int16_t>(std::clamp(f.env[k] + grow, 0, top));
}

namespace {

// A pair whose coupling changed refers in time direction to values of the
// other form: before its deltas are decoded, the previous envelope of each
// channel is taken into the form it now has. A channel that was the balance
// takes the other channel's values (the level becomes a side's energy); a
// channel that becomes the level takes the mean of both sides; one that
// becomes the balance starts centred.
void follow_coupling(const SbrFrameData* fr, SbrPrev& p0, SbrPrev& p1)
{
    const SbrPrev was[2] = {p0, p1};
    SbrPrev* p[2] = {&p0, &p1};
    for (int c = 0; c < 2; ++c) {
        const int now = fr[c].coupling, before = was[c].coupling;
        if (now == before)
            continue;
        const SbrPrev& other = was[1 - c];
        int16_t* env = p[c]->env;
        if (before == 2) {
            std::memcpy(env, other.env, sizeof(p[c]->env));
        } else if (now == 1) {
            for (int k = 0; k < 48; ++k)
                env[k] = static_cast<int16_t>((env[k] + other.env[k]) >> 1);
        } else if (now == 2) {
            const int centre = fr[c].amp_res ? 12 : 24;
            for (int k = 0; k < 48; ++k)
                env[k] = static_cast<int16_t>(centre);
        }
    }
}

// The frame used when the data of this one cannot be used: one envelope over
// the rest of the previous frame's span, each value one 3 dB step toward the floor.
void fallback_frame(const SbrFreqTables& t, const SbrPrev& p, SbrFrameData& f)
{
    std::memset(&f, 0, sizeof(f));
    f.coupling = p.coupling;
    const int coupling = p.coupling;
    f.amp_res = p.amp_res;
    f.num_env = 1;
    f.t_env[0] = std::clamp(p.last_border - 16, 0, 3);
    f.t_env[1] = 16;
    f.freq_res[0] = 1;
    f.pointer_la = -1;
    f.num_noise = 1;
    f.t_noise[0] = f.t_env[0];
    f.t_noise[1] = 16;
    f.dtdf_env[0] = 1;
    f.dtdf_noise[0] = 1;
    for (int k = 0; k < 5; ++k)
        f.invf[k] = p.invf[k];
    const int step = p.amp_res ? 1 : 2;
    const int floor = coupling == 2 ? (p.amp_res ? 12 : 24) : 0;
    for (int k = 0; k < t.n_high; ++k)
        f.env[k] = static_cast<int16_t>(p.env[k] <= floor ? step : -step);
    f.num_values = t.n_high;
}

// Dequantised envelope and noise-floor values of one channel's frame, as packed
// energy words: mantissa bits 15-6 (a Q15 fraction), exponent field bits 5-0. An
// envelope word stands for m / 32768 * 2^(field - 16), a noise-floor word for
// m / 32768 * 2^(field - 38): the envelope energies 64 * 2^(v / step) and the
// noise-to-signal ratios 2^(6 - q).
struct Dequant {
    uint16_t env[5][48];
    uint16_t noise[2][5];
};

constexpr int kEnvFieldOffset = 16;
constexpr int kNoiseFieldOffset = 38;

}  // namespace

uint16_t sbr_pack_energy(int32_t m, int32_t e, int offset)
{
    if (m <= 0)
        return 0;
    // normalise to 16384..32767 and round to the word's ten mantissa bits
    const int s = fixp_norm16(m);
    m = s >= 0 ? m << s : m >> -s;
    e -= s;
    m = (m + 32) & ~63;
    if (m > 32767) {
        m = 16384;
        ++e;
    }
    // A value beyond the field's range is held at its end: the field does not
    // wrap, which would turn a vanishing noise level into a huge one.
    int field = e + offset;
    if (field < 0) {
        field = 0;
        m = 16384;
    } else if (field > 63) {
        field = 63;
        m = 32704;
    }
    return static_cast<uint16_t>(m | field);
}

void sbr_unpack_energy(uint16_t w, int offset, int16_t* m, int16_t* e)
{
    *m = static_cast<int16_t>(w & 0xFFC0);
    *e = static_cast<int16_t>((w & 63) - offset);
}

uint16_t sbr_dequant_envelope(int v, int amp_res)
{
    const int s = 1 - amp_res;
    const int32_t m = (s == 1 && (v & 1)) ? 23168 : 16384;
    return static_cast<uint16_t>(m | (((v >> s) + 23) & 63));
}

uint16_t sbr_dequant_noise(int q) { return static_cast<uint16_t>(16384 | ((-19 - q) & 63)); }

namespace {

// A packed word as the adjuster's Fx, with its exponent offset removed and, for
// envelopes, the square of the sample scale applied.
Fx env_fx(uint16_t w)
{
    int16_t m, e;
    sbr_unpack_energy(w, kEnvFieldOffset, &m, &e);
    return fx_norm(m, e - 15 + 2 * kScale);
}
Fx noise_fx(uint16_t w)
{
    int16_t m, e;
    sbr_unpack_energy(w, kNoiseFieldOffset, &m, &e);
    return fx_norm(m, e - 15);
}

void dequant_single(const SbrFreqTables& t, const SbrFrameData& f, Dequant& out)
{
    int pos = 0;
    for (int e = 0; e < f.num_env; ++e) {
        const int n = f.freq_res[e] ? t.n_high : t.n_low;
        for (int k = 0; k < n; ++k)
            out.env[e][k] = sbr_dequant_envelope(f.env[pos + k], f.amp_res);
        pos += n;
    }
    for (int q = 0; q < f.num_noise; ++q)
        for (int k = 0; k < t.n_q; ++k)
            out.noise[q][k] = sbr_dequant_noise(f.noise[q * t.n_q + k]);
}

}  // namespace

void sbr_unmap_coupled_pair(uint16_t level, int offset, int balance, int pan, int amp_res, uint16_t* left,
                            uint16_t* right)
{
    // the level of a coupled pair is twice a single channel's
    int16_t lm, le;
    sbr_unpack_energy(level, offset, &lm, &le);
    ++le;
    // B = 2^((balance - pan) / step) as a pair
    const int x = balance - pan, s = 1 - amp_res;
    const int32_t bm = (s == 1 && (x & 1)) ? 23168 : 16384;
    const int32_t be = (x >> s) + 1;
    const uint32_t den = fixp_add_float(16384, 1, bm, be);  // 1 + B
    int16_t m, e;
    fixp_div_norm(lm, le, fixp_packed_m(den), fixp_packed_e(den), &m, &e);
    *right = sbr_pack_energy(m, e, offset);
    // level * B: the mantissas' product, normalised by the quotient
    const int32_t pm = (static_cast<int32_t>(lm) * bm) >> 15;
    fixp_div_norm(pm, le + be, fixp_packed_m(den), fixp_packed_e(den), &m, &e);
    *left = sbr_pack_energy(m, e, offset);
}

namespace {

// Level and balance of a coupled pair into left and right: right = level / (1 + B),
// left = level B / (1 + B), B the balance as a power of two about the pan offset.
void sbr_unmap_coupled_envelopes(const SbrFreqTables& t, const SbrFrameData& f0, const SbrFrameData& f1, Dequant& l,
                                 Dequant& r)
{
    const int pan = f0.amp_res ? 12 : 24;
    int pos = 0;
    for (int e = 0; e < f0.num_env; ++e) {
        const int n = f0.freq_res[e] ? t.n_high : t.n_low;
        for (int k = 0; k < n; ++k)
            sbr_unmap_coupled_pair(sbr_dequant_envelope(f0.env[pos + k], f0.amp_res), kEnvFieldOffset, f1.env[pos + k],
                                   pan, f0.amp_res, &l.env[e][k], &r.env[e][k]);
        pos += n;
    }
    for (int q = 0; q < f0.num_noise; ++q)
        for (int k = 0; k < t.n_q; ++k)
            sbr_unmap_coupled_pair(sbr_dequant_noise(f0.noise[q * t.n_q + k]), kNoiseFieldOffset,
                                   f1.noise[q * t.n_q + k], 12, 1, &l.noise[q][k], &r.noise[q][k]);
}

// ------------------------------------------------- mono merge of a pair

// The envelope of `f` that covers time slot x (the first or the last one
// outside the frame's span).
int envelope_at(const SbrFrameData& f, int x)
{
    int e = 0;
    while (e + 1 < f.num_env && x >= f.t_env[e + 1])
        ++e;
    return e;
}

// The packed energy of high-resolution band k (high: true) or low-resolution
// band k (false) in envelope e of one channel, read at the envelope's own
// resolution.
uint16_t energy_at(const SbrFreqTables& t, const SbrFrameData& f, const Dequant& dq, int e, int k, bool high)
{
    if (!high || f.freq_res[e])
        return dq.env[e][k];
    int j = 0;
    while (j + 1 < t.n_low && t.high[k] >= t.low[j + 1])
        ++j;
    return dq.env[e][j];
}

// The mean of two packed words: their sum with the exponent lowered by one.
uint16_t packed_mean(uint16_t a, uint16_t b, int offset)
{
    int16_t ma, ea, mb, eb;
    sbr_unpack_energy(a, offset, &ma, &ea);
    sbr_unpack_energy(b, offset, &mb, &eb);
    const uint32_t sum = fixp_add_float(ma, ea, mb, eb);
    return sbr_pack_energy(fixp_packed_m(sum), fixp_packed_e(sum) - 1, offset);
}

// Borders [from .. to] with interior borders closer than `gap` to the one
// kept before them removed; the last border stays, its interior neighbour
// goes when the two are too close.
int thin_borders(const int* in, int n, int gap, int* out)
{
    int k = 0;
    out[k++] = in[0];
    for (int i = 1; i + 1 < n; ++i)
        if (in[i] - out[k - 1] >= gap)
            out[k++] = in[i];
    if (k > 1 && in[n - 1] - out[k - 1] < gap)
        --k;
    out[k++] = in[n - 1];
    return k;
}

// The two channels' decoded frames of a pair as one channel's frame: the union
// of their envelope borders (thinned to at most five envelopes), each energy
// the mean of both channels' energies over the merged envelope, the higher
// frequency resolution, the stronger inverse filtering, the sinusoids of
// both and the earlier transient. `start`, when it lies before both frames'
// second borders, is where the merged frame begins (where the last merged
// frame ended), so that the merged frames join.
void sbr_merge_stereo_envelopes(const SbrFreqTables& t, const SbrFrameData* f, const Dequant* dq, int start,
                                SbrFrameData& m, Dequant& mq)
{
    std::memset(&m, 0, sizeof(m));
    const int end = std::max(f[0].t_env[f[0].num_env], f[1].t_env[f[1].num_env]);
    const int first_inner = std::min(f[0].num_env > 1 ? f[0].t_env[1] : end, f[1].num_env > 1 ? f[1].t_env[1] : end);
    if (start < 0 || start >= first_inner)
        start = std::min(f[0].t_env[0], f[1].t_env[0]);
    int all[14];
    int n = 0;
    all[n++] = start;
    for (int c = 0; c < 2; ++c)
        for (int e = 0; e <= f[c].num_env; ++e)
            if (f[c].t_env[e] > start && f[c].t_env[e] < end)
                all[n++] = f[c].t_env[e];
    std::sort(all + 1, all + n);
    n = static_cast<int>(std::unique(all, all + n) - all);
    all[n++] = end;
    int b[14];
    int nb = thin_borders(all, n, 2, b);
    if (nb > 6) {
        int c[14];
        std::copy(b, b + nb, c);
        nb = thin_borders(c, nb, 4, b);
    }
    m.num_env = nb - 1;
    for (int e = 0; e < nb; ++e)
        m.t_env[e] = b[e];

    for (int e = 0; e < m.num_env; ++e) {
        const int e0 = envelope_at(f[0], m.t_env[e]), e1 = envelope_at(f[1], m.t_env[e]);
        const bool high = f[0].freq_res[e0] || f[1].freq_res[e1];
        m.freq_res[e] = high ? 1 : 0;
        for (int k = 0; k < (high ? t.n_high : t.n_low); ++k)
            mq.env[e][k] = packed_mean(energy_at(t, f[0], dq[0], e0, k, high), energy_at(t, f[1], dq[1], e1, k, high),
                                       kEnvFieldOffset);
    }
    // noise floors on the merged borders: a second floor from the merged
    // border nearest to the earlier of the channels' noise borders
    int split = 99;
    for (int c = 0; c < 2; ++c)
        if (f[c].num_noise == 2)
            split = std::min(split, f[c].t_noise[1]);
    int mid = 0;
    if (split != 99 && m.num_env > 1) {
        mid = 1;
        for (int e = 2; e < m.num_env; ++e)
            if (std::abs(m.t_env[e] - split) < std::abs(m.t_env[mid] - split))
                mid = e;
    }
    m.num_noise = mid ? 2 : 1;
    m.t_noise[0] = m.t_env[0];
    m.t_noise[1] = mid ? m.t_env[mid] : end;
    m.t_noise[2] = end;
    for (int q = 0; q < m.num_noise; ++q) {
        int src[2];
        for (int c = 0; c < 2; ++c)
            src[c] = f[c].num_noise == 2 && m.t_noise[q] >= f[c].t_noise[1] ? 1 : 0;
        for (int k = 0; k < t.n_q; ++k)
            mq.noise[q][k] = packed_mean(dq[0].noise[src[0]][k], dq[1].noise[src[1]][k], kNoiseFieldOffset);
    }
    // the earlier transient, on the merged border at or before it
    if (f[0].pointer_la >= 0 && f[1].pointer_la >= 0) {
        const int at = std::min(f[0].t_env[f[0].pointer_la], f[1].t_env[f[1].pointer_la]);
        int la = 0;
        while (la < m.num_env && m.t_env[la + 1] <= at)
            ++la;
        m.pointer_la = la;
    } else {
        m.pointer_la = -1;
    }
    for (int k = 0; k < 5; ++k)
        m.invf[k] = std::max(f[0].invf[k], f[1].invf[k]);
    for (int k = 0; k < 48; ++k)
        m.add_harmonic[k] = f[0].add_harmonic[k] | f[1].add_harmonic[k];
    m.amp_res = f[0].amp_res;
    m.coupling = 0;
}

// ------------------------------------------------------- HF generation

int32_t chirp(int mode, int prev_mode, int32_t prev_bw)
{
    int32_t nb;
    if (mode == 0)
        nb = prev_mode == 1 ? kBw06 : 0;
    else if (mode == 1)
        nb = prev_mode == 0 ? kBw06 : kNewBw[1];
    else
        nb = kNewBw[mode];
    int64_t bw;
    if (nb < prev_bw)
        bw = (3 * static_cast<int64_t>(nb) + prev_bw) >> 2;
    else
        bw = (29 * static_cast<int64_t>(nb) + 3 * static_cast<int64_t>(prev_bw)) >> 5;
    if (bw < kBwMin)
        return 0;
    if (bw >= kBwMax)
        return kBwMax;
    return static_cast<int32_t>(bw);
}

struct Cplx {
    Fx re, im;
};
Cplx cmul(Cplx a, Cplx b)
{
    return {fx_sub(fx_mul(a.re, b.re), fx_mul(a.im, b.im)), fx_add(fx_mul(a.re, b.im), fx_mul(a.im, b.re))};
}
Cplx conj(Cplx a) { return {a.re, fx_neg(a.im)}; }
Fx norm2(Cplx a) { return fx_add(fx_mul(a.re, a.re), fx_mul(a.im, a.im)); }

// Second-order linear prediction of one low band over the 40 slots; Q28 coefficients.
void predict(const int32_t (*xl)[32][2], int p, int32_t a0[2], int32_t a1[2])
{
    a0[0] = a0[1] = a1[0] = a1[1] = 0;
    uint32_t mag = 0;
    for (int n = 0; n < kLowSlots; ++n)
        mag |= static_cast<uint32_t>(abs_sat(xl[n][p][0])) | static_cast<uint32_t>(abs_sat(xl[n][p][1]));
    if (mag == 0)
        return;
    const int sh = std::max(0, 32 - clz32(mag) - 26);
    auto X = [&](int n, int c) { return static_cast<int64_t>(xl[n][p][c] >> sh); };
    int64_t r01 = 0, i01 = 0, r02 = 0, i02 = 0, r11 = 0, r12 = 0, i12 = 0, r22 = 0;
    for (int n = 0; n < 38; ++n) {
        const int64_t ar = X(n + 2, 0), ai = X(n + 2, 1);
        const int64_t br = X(n + 1, 0), bi = X(n + 1, 1);
        const int64_t cr = X(n, 0), ci = X(n, 1);
        r01 += ar * br + ai * bi;
        i01 += ai * br - ar * bi;
        r02 += ar * cr + ai * ci;
        i02 += ai * cr - ar * ci;
        r11 += br * br + bi * bi;
        r12 += br * cr + bi * ci;
        i12 += bi * cr - br * ci;
        r22 += cr * cr + ci * ci;
    }
    const Cplx p01{fx_int(r01), fx_int(i01)}, p02{fx_int(r02), fx_int(i02)}, p12{fx_int(r12), fx_int(i12)};
    const Fx p11 = fx_int(r11), p22 = fx_int(r22);
    const Fx relax = fx_norm((int64_t{1} << 40) - (int64_t{1} << 20), -40);  // 1 / (1 + 1e-6)
    const Fx det = fx_sub(fx_mul(p22, p11), fx_mul(norm2(p12), relax));
    Cplx alpha1{{0, kFxZeroExp}, {0, kFxZeroExp}}, alpha0 = alpha1;
    if (!fx_zero(det)) {
        const Cplx num = cmul(p01, p12);
        alpha1 = {fx_div(fx_sub(num.re, fx_mul(p02.re, p11)), det), fx_div(fx_sub(num.im, fx_mul(p02.im, p11)), det)};
    }
    if (!fx_zero(p11)) {
        const Cplx t = cmul(alpha1, conj(p12));
        alpha0 = {fx_neg(fx_div(fx_add(p01.re, t.re), p11)), fx_neg(fx_div(fx_add(p01.im, t.im), p11))};
    }
    const Fx sixteen = fx_pow2(4);
    if (!fx_less(norm2(alpha0), sixteen) || !fx_less(norm2(alpha1), sixteen))
        return;
    a0[0] = static_cast<int32_t>(fx_to_fixed(alpha0.re, 28));
    a0[1] = static_cast<int32_t>(fx_to_fixed(alpha0.im, 28));
    a1[0] = static_cast<int32_t>(fx_to_fixed(alpha1.re, 28));
    a1[1] = static_cast<int32_t>(fx_to_fixed(alpha1.im, 28));
}

// The real form of `predict` (values in [0]), Q28, and the reflection
// coefficient -phi(0,1) / phi(1,1) of the band in Q15 (held within +-1).
}  // namespace

namespace {

// The real path's predictor of band p from its correlations r = {r01, r02, r11,
// r12, r22} (sbr_real_correlations; all zero for a silent band).
void predict_real(const int64_t* r, int32_t* a0, int32_t* a1, int32_t* refl)
{
    *a0 = *a1 = *refl = 0;
    const int64_t r01 = r[0], r02 = r[1], r11 = r[2], r12 = r[3], r22 = r[4];
    if (r01 == 0 && r02 == 0 && r11 == 0 && r12 == 0 && r22 == 0)
        return;
    if (r11 > 0) {
        const int64_t num = -r01;
        if (num >= r11)
            *refl = 32767;
        else if (-num >= r11)
            *refl = -32768;
        else
            *refl = static_cast<int32_t>((static_cast<i128>(num) * 32768) / r11);
    }
    const Fx p01 = fx_int(r01), p02 = fx_int(r02), p12 = fx_int(r12), p11 = fx_int(r11), p22 = fx_int(r22);
    const Fx relax = fx_norm((int64_t{1} << 40) - (int64_t{1} << 20), -40);  // 1 / (1 + 1e-6)
    const Fx det = fx_sub(fx_mul(p22, p11), fx_mul(fx_mul(p12, p12), relax));
    Fx alpha1{0, kFxZeroExp}, alpha0 = alpha1;
    if (!fx_zero(det))
        alpha1 = fx_div(fx_sub(fx_mul(p01, p12), fx_mul(p02, p11)), det);
    if (!fx_zero(p11))
        alpha0 = fx_neg(fx_div(fx_add(p01, fx_mul(alpha1, p12)), p11));
    const Fx four = fx_pow2(2);
    auto big = [&](Fx a) { return !fx_less(a.m < 0 ? fx_neg(a) : a, four); };
    if (big(alpha0) || big(alpha1))
        return;
    *a0 = static_cast<int32_t>(fx_to_fixed(alpha0, 28));
    *a1 = static_cast<int32_t>(fx_to_fixed(alpha1, 28));
}

// Aliasing degrees of the low bands from their reflection coefficients (Q15),
// the rule of the real subband domain: a band whose coefficient points toward
// its upper (odd band) or lower (even band) neighbour's alias, with a
// neighbour of the same sign, is fully aliased; the band below gets
// 1 - r^2 when the one below it points the other way.
void aliasing_degrees(const int32_t* r, int from, int to, int32_t* deg)
{
    for (int k = 0; k < 64; ++k)
        deg[k] = 0;
    for (int k = std::max(from, 2); k < to; ++k) {
        const bool odd = k & 1;
        if (!((odd && r[k] > 0) || (!odd && r[k] < 0)))
            continue;
        const bool pos = r[k] > 0;
        const int32_t one_minus = 32767 - static_cast<int32_t>((static_cast<int64_t>(r[k - 1]) * r[k - 1]) >> 15);
        const bool same1 = pos ? r[k - 1] > 0 : r[k - 1] < 0;
        const bool opp2 = pos ? r[k - 2] < 0 : r[k - 2] > 0;
        if (same1) {
            deg[k] = 32767;
            if (opp2)
                deg[k - 1] = one_minus;
        } else if (opp2) {
            deg[k] = one_minus;
        }
    }
}

int noise_band_of(const SbrFreqTables& t, int k)
{
    int g = 0;
    while (g + 1 < t.n_q && k >= t.noise[g + 1])
        ++g;
    return g;
}

void hf_generate(SbrDecoder* d, SbrChan& ch, const SbrFrameData& f, bool lp)
{
    const SbrFreqTables& t = d->parser.tables;
    for (int i = 0; i < t.n_q; ++i)
        ch.bw[i] = chirp(f.invf[i], ch.prev.invf[i], ch.bw[i]);
    const int l0 = 2 * f.t_env[0], l1 = 2 * f.t_env[f.num_env];
    for (int l = l0; l < l1; ++l)
        std::memset(d->xh[l + 2], 0, sizeof(d->xh[0]));
    int32_t a0[32][2], a1[32][2];
    bool have[32] = {};
    int32_t refl[32] = {};
    if (lp) {
        // the real path's predictors and reflection coefficients, from two
        // bands below the lowest source band up to k_x
        int lo = 32;
        for (int i = 0; i < d->n_patches; ++i)
            lo = std::min(lo, d->patch_start[i]);
        lo = std::max(1, lo - 2);
        int64_t corr[32][5];
        sbr_kernels().real_correlations(ch.xlow, lo, std::min(t.kx, 32), corr);
        for (int p = lo; p < std::min(t.kx, 32); ++p) {
            predict_real(corr[p], &a0[p][0], &a1[p][0], &refl[p]);
            a0[p][1] = a1[p][1] = 0;
            have[p] = true;
        }
        int32_t deg_low[64];
        aliasing_degrees(refl, lo, std::min(t.kx, 32), deg_low);
        std::memset(d->deg, 0, sizeof(d->deg));
        int k = t.kx;
        for (int i = 0; i < d->n_patches; ++i)
            for (int x = 0; x < d->patch_count[i] && k < 64; ++x, ++k)
                d->deg[k] = x == 0 ? 0 : deg_low[std::clamp(d->patch_start[i] + x, 0, 63)];
    }
    // Each patch's bands from their source bands, in runs of bands with a
    // predictor; a band whose chirp factor is 0 is a copy of its source.
    int k = t.kx;
    int64_t c[32][4];
    for (int i = 0; i < d->n_patches; ++i) {
        int run = 0, run_k = 0, run_p = 0;
        auto flush = [&] {
            if (run)
                sbr_kernels().hf_patch(ch.xlow, d->xh, l0, l1, run_k, run_p, run, c, lp);
            run = 0;
        };
        for (int x = 0; x < d->patch_count[i]; ++x, ++k) {
            if (k >= 64)
                break;
            const int p = d->patch_start[i] + x;
            if (p < 0 || p >= 32) {
                flush();
                continue;
            }
            if (!have[p]) {
                predict(ch.xlow, p, a0[p], a1[p]);
                have[p] = true;
            }
            const int64_t bw = ch.bw[noise_band_of(t, k)];
            if (bw == 0) {
                flush();
                for (int l = l0; l < l1; ++l) {
                    d->xh[l + 2][k][0] = ch.xlow[l + 2][p][0];
                    d->xh[l + 2][k][1] = ch.xlow[l + 2][p][1];
                }
                continue;
            }
            if (run == 0) {
                run_k = k;
                run_p = p;
            }
            // bw * alpha0 and bw^2 * alpha1, Q28
            const int64_t bw2 = (bw * bw) >> 31;
            c[run][0] = (bw * a0[p][0]) >> 31;
            c[run][1] = lp ? 0 : (bw * a0[p][1]) >> 31;
            c[run][2] = (bw2 * a1[p][0]) >> 31;
            c[run][3] = lp ? 0 : (bw2 * a1[p][1]) >> 31;
            ++run;
        }
        flush();
        if (k >= 64)
            return;
    }
}

// ------------------------------------------------------- HF adjustment

}  // namespace

namespace {

// Aliasing reduction of the real path, on the energy gains of one envelope:
// neighbouring bands are grouped where the upper one has a non-zero aliasing
// degree (bands with a sinusoid stay alone); each gain of a group moves toward
// the group's common gain (total reference over total current energy) by the
// larger degree of the band and its upper neighbour, and the group's gains are
// then scaled so that its energy stays what it was.
void reduce_aliasing(const int32_t* deg, int kx, int k2, const Fx* Eo, const Fx* Ec, const bool* sine, Fx* G)
{
    const Fx eps = fx_pow2(-28);
    int m = kx;
    while (m + 1 < k2) {
        if (deg[m + 1] == 0 || sine[m] || sine[m + 1]) {
            ++m;
            continue;
        }
        int b = m + 1;
        while (b + 1 < k2 && deg[b + 1] != 0 && !sine[b + 1])
            ++b;
        Fx so = eps, sc = eps, before = eps;
        for (int j = m; j <= b; ++j) {
            so = fx_add(so, Eo[j]);
            sc = fx_add(sc, Ec[j]);
            before = fx_add(before, fx_mul(Ec[j], G[j]));
        }
        const Fx common = fx_div(so, sc);
        Fx after = eps;
        for (int j = m; j <= b; ++j) {
            const int32_t a = std::max(deg[j], j + 1 < 64 ? deg[j + 1] : 0);
            G[j] = fx_add(fx_mul(fx_norm(a, -15), common), fx_mul(fx_norm(32768 - a, -15), G[j]));
            after = fx_add(after, fx_mul(Ec[j], G[j]));
        }
        const Fx keep = fx_div(before, after);
        for (int j = m; j <= b; ++j)
            G[j] = fx_mul(G[j], keep);
        m = b + 1;
    }
}

void hf_adjust(SbrDecoder* d, SbrChan& ch, const SbrFrameData& f, const Dequant& dq, bool lp)
{
    const SbrFreqTables& t = d->parser.tables;
    const SbrHeader& h = d->parser.header;
    const int kx = t.kx, k2 = t.k2;
    const int M = k2 - kx;
    const Fx one = fx_pow2(2 * kScale);  // the standard's 1 in energies
    const Fx unit = fx_pow2(0);
    const Fx eps = fx_pow2(-28);
    // limiter gains and the boost ceiling as energy ratios: the squares of the
    // amplitude values 0.70795, 1, 1.41254 (none for 3) and 1.584893192
    static const Fx kLimGain[4] = {{269070000, -29}, {1 << 29, -29}, {535650000, -28}, {(1 << 29) + 0, 4}};
    Fx lim_gain = kLimGain[h.limiter_gains & 3];
    if ((h.limiter_gains & 3) == 3)
        lim_gain = fx_norm(10000000000LL, 0);
    const Fx gmax_cap = fx_norm(10000000000LL, 0);
    const Fx boost_cap = {674380000, -28};  // 2.5119
    if (d->lim_mode != h.limiter_bands)
        build_limiter(d, h.limiter_bands);

    // sinusoids: the envelope each one starts in, per QMF band (99: none)
    uint8_t sine_from[64];
    std::memset(sine_from, 99, sizeof(sine_from));
    for (int i = 0; i < t.n_high; ++i) {
        if (!f.add_harmonic[i])
            continue;
        const int m = (t.high[i] + t.high[i + 1]) >> 1;
        sine_from[m] = static_cast<uint8_t>(ch.prev.sine[m] || f.pointer_la < 0 ? 0 : f.pointer_la);
    }
    const int la = f.pointer_la;
    const int la_prev = ch.prev.la_at_end ? 0 : -1;
    const bool smooth_mode = h.smoothing_mode == 0;

    Fx G[64], QM[64], SM[64], Ec[64];
    int64_t g_amp[64], q_amp[64], s_amp[64];
    for (int e = 0; e < f.num_env; ++e) {
        const int l0 = 2 * f.t_env[e], l1 = 2 * f.t_env[e + 1];
        const bool high = f.freq_res[e] != 0;
        const uint8_t* F = high ? t.high : t.low;
        const int nF = high ? t.n_high : t.n_low;
        const int qi = (f.num_noise == 2 && f.t_env[e] >= f.t_noise[1]) ? 1 : 0;
        const bool noise_on = e != la && e != la_prev;
        const Fx inv_slots = fx_div(unit, fx_int(l1 - l0));
        // current energies; real samples (`lp`) carry half the energy of complex
        // ones on average: they count twice, so that energies, gains and levels
        // keep the complex path's measure
        int64_t esum[64];
        int eshift[64];
        sbr_kernels().band_energies(d->xh + 2, l0, l1, kx, k2, esum, eshift);
        for (int m = kx; m < k2; ++m)
            Ec[m] = fx_mul(fx_norm(esum[m], 2 * eshift[m] + (lp ? 1 : 0)), inv_slots);
        if (!h.interpol_freq) {
            for (int i = 0; i < nF; ++i) {
                Fx s{0, kFxZeroExp};
                for (int m = F[i]; m < F[i + 1]; ++m)
                    s = fx_add(s, Ec[m]);
                s = fx_div(s, fx_int(F[i + 1] - F[i]));
                for (int m = F[i]; m < F[i + 1]; ++m)
                    Ec[m] = s;
            }
        }
        Fx Eo[64], Q[64];
        bool sine_here[64];
        uint8_t any_sine[64], sine_flag[64];
        // each envelope band's energy and sinusoid flag, and each noise band's
        // level, once for their QMF bands
        Fx q_of[6];
        for (int g = 0; g < t.n_q; ++g)
            q_of[g] = noise_fx(dq.noise[qi][g]);
        int band = -1, nb = 0;
        Fx eo{0, kFxZeroExp};
        uint8_t any = 0;
        for (int m = kx; m < k2; ++m) {
            int b = band < 0 ? 0 : band;
            while (b + 1 < nF && m >= F[b + 1])
                ++b;
            if (b != band) {
                band = b;
                eo = env_fx(dq.env[e][band]);
                any = 0;
                for (int j = F[band]; j < F[band + 1]; ++j)
                    any |= sine_from[j] <= e;
            }
            while (nb + 1 < t.n_q && m >= t.noise[nb + 1])
                ++nb;
            Eo[m] = eo;
            Q[m] = q_of[nb];
            sine_here[m] = sine_from[m] <= e;
            any_sine[m] = any;
            sine_flag[m] = sine_here[m] ? 1 : 0;
        }
        sbr_kernels().gains(kx, k2, Ec, Eo, Q, any_sine, sine_flag, noise_on, one, G, QM, SM);
        // limiter and boost per limiter band: each band's gain held to its
        // limiter band's ceiling, then the limiter band's energy restored
        Fx gmax[64], so_of[64], boost[64], EcG[64];
        uint8_t limited[64];
        std::memset(limited, 0, sizeof(limited));
        for (int b = 0; b < d->n_lim; ++b) {
            const int m0 = std::max(d->lim[b], kx), m1 = std::min(d->lim[b + 1], k2);
            if (m0 >= m1)
                continue;
            Fx so = eps, sc = eps;
            for (int m = m0; m < m1; ++m) {
                so = fx_add(so, Eo[m]);
                sc = fx_add(sc, Ec[m]);
            }
            const Fx g = fx_min(fx_mul(lim_gain, fx_div(so, sc)), gmax_cap);
            for (int m = m0; m < m1; ++m) {
                gmax[m] = g;
                limited[m] = 1;
            }
            so_of[m0] = so;
        }
        sbr_kernels().limit_gains(kx, k2, gmax, limited, G, QM);
        sbr_kernels().fx_mul(kx, k2, Ec, G, EcG);
        for (int m = kx; m < k2; ++m)
            boost[m] = unit;
        for (int b = 0; b < d->n_lim; ++b) {
            const int m0 = std::max(d->lim[b], kx), m1 = std::min(d->lim[b + 1], k2);
            if (m0 >= m1)
                continue;
            Fx den = eps;
            for (int m = m0; m < m1; ++m) {
                den = fx_add(den, EcG[m]);
                den = fx_add(den, SM[m]);
                if (fx_zero(SM[m]) && noise_on)
                    den = fx_add(den, QM[m]);
            }
            const Fx bst = fx_min(fx_div(so_of[m0], den), boost_cap);
            for (int m = m0; m < m1; ++m)
                boost[m] = bst;
        }
        sbr_kernels().fx_mul(kx, k2, G, boost, G);
        sbr_kernels().fx_mul(kx, k2, QM, boost, QM);
        sbr_kernels().fx_mul(kx, k2, SM, boost, SM);
        if (lp)
            reduce_aliasing(d->deg, kx, k2, Eo, Ec, sine_here, G);
        sbr_kernels().gain_amps(kx, k2, G, QM, SM, g_amp, q_amp, s_amp);
        if (!ch.hist_valid) {
            for (int j = 0; j < 4; ++j)
                for (int m = kx; m < k2; ++m) {
                    ch.g_prev[j][m] = g_amp[m];
                    ch.q_prev[j][m] = q_amp[m];
                }
            ch.hist_valid = 1;
        }
        const bool smooth = smooth_mode && noise_on;
        for (int l = l0; l < l1; ++l) {
            const int32_t(*xh)[2] = d->xh[l + 2];
            int32_t(*y)[2] = ch.y[l];
            sbr_kernels().adjust_slot(xh, y, kx, k2, g_amp, q_amp, s_amp, ch.g_prev, ch.q_prev, ch.hist_pos, smooth,
                                      noise_on, ch.noise_index, ch.sine_index, lp);
            ch.hist_pos = (ch.hist_pos + 1) & 3;
            ch.noise_index = (ch.noise_index + M) & 511;
            ch.sine_index = (ch.sine_index + 1) & 3;
        }
    }
    // the last envelope's sinusoids decide where the next frame's start
    std::memset(ch.prev.sine, 0, sizeof(ch.prev.sine));
    for (int m = 0; m < 64; ++m)
        ch.prev.sine[m] = sine_from[m] <= f.num_env - 1 ? 1 : 0;
    ch.prev.la_at_end = f.pointer_la == f.num_env ? 1 : 0;
}

void reset_channel(SbrChan& ch, bool full)
{
    std::memset(&ch.prev, 0, sizeof(ch.prev));
    ch.prev.last_border = 16;
    ch.prev.amp_res = 1;
    ch.adj_end = 16;
    std::memset(ch.bw, 0, sizeof(ch.bw));
    ch.hist_valid = 0;
    if (full) {
        std::memset(ch.hist, 0, sizeof(ch.hist));
        std::memset(ch.xlow, 0, sizeof(ch.xlow));
        std::memset(ch.y, 0, sizeof(ch.y));
        std::memset(ch.v, 0, sizeof(ch.v));
        ch.noise_index = ch.sine_index = 0;
        ch.carry_kx = 32;
        ch.lp = -1;
    }
}

// Builds patches and limiter bands for new tables; false when none can be made.
bool tables_reset(SbrDecoder* d)
{
    if (build_patches(d) != 0)
        return false;
    build_limiter(d, d->parser.header.limiter_bands);
    for (SbrChan& ch : d->ch)
        reset_channel(ch, false);
    return true;
}

// A channel moves between the real and the complex subband domain (the core's
// channel count changed). The synthesis delay line and the carried slots hold
// values of the old domain, whose aliasing the new bank would not cancel: the
// last 16 slots of the previous frame are analysed again from the kept input
// (the carried 8 are taken over by the caller), and the delay line is made
// again from the 10 slots it holds, their low band from that analysis and
// their high band turned into the new domain (real to complex exactly, as the
// real bank's output through the complex one; complex to real by the real part
// of the same turn); the high band of the carried slots is turned alike.
void change_domain(SbrDecoder* d, SbrChan& ch, bool lp)
{
    const QmfTables& q = qmf_tables();
    qmf_analysis(ch.hist, 16, d->redo, lp);
    const int B = d->bands;
    const int kx = ch.carry_kx;
    const int32_t(*rot)[2] = B == 64 ? q.lp64_rot : q.lp32_rot;
    auto turn = [&](const int32_t* y, int k, int32_t* o) {
        const int64_t re = y[0], im = y[1];
        if (lp) {
            // Re(y e^(-i psi)) / 2
            o[0] = sat32((re * rot[k][0] + im * rot[k][1] + (int64_t{1} << 30)) >> 31);
            o[1] = 0;
        } else {
            // 2 y e^(i psi)
            o[0] = sat32((re * rot[k][0] + (1 << 28)) >> 29);
            o[1] = sat32((re * rot[k][1] + (1 << 28)) >> 29);
        }
    };
    int16_t scratch[64];
    for (int l = 22; l < 32; ++l) {
        for (int k = 0; k < B; ++k) {
            int32_t* o = d->slot_l[k];
            if (k < kx) {
                o[0] = k < 32 ? d->redo[l - 22][k][0] : 0;
                o[1] = k < 32 ? d->redo[l - 22][k][1] : 0;
            } else {
                turn(ch.y[l][k], k, o);
            }
        }
        int32_t* v = ch.v[0] + (31 - l) * 2 * B;
        if (lp)
            qmf_synthesis_slot_lp(d->slot_l, B, v, scratch);
        else
            qmf_synthesis_slot(d->slot_l, B, v, scratch);
    }
    std::memmove(ch.v[0] + 64 * B, ch.v[0], static_cast<size_t>(20 * B) * sizeof(int32_t));
    // the high band carried into the next frame
    const int kc = std::min(kx, B);
    for (int l = 32; l < 38; ++l)
        for (int k = kc; k < B; ++k) {
            int32_t t[2];
            turn(ch.y[l][k], k, t);
            ch.y[l][k][0] = t[0];
            ch.y[l][k][1] = t[1];
        }
}

// The core decoded one channel in the last frame and two now: the second
// channel starts from the first one's state (the single channel was played on
// both sides; after parametric stereo, the right side's synthesis line).
void start_second_channel(SbrDecoder* d)
{
    SbrChan& a = d->ch[0];
    SbrChan& b = d->ch[1];
    std::memcpy(b.hist, a.hist, sizeof(a.hist));
    std::memcpy(b.xlow, a.xlow, sizeof(a.xlow));
    std::memcpy(b.y, a.y, sizeof(a.y));
    std::memcpy(b.v[0], a.v[d->ps_active ? 1 : 0], sizeof(a.v[0]));
    b.prev = a.prev;
    std::memcpy(b.bw, a.bw, sizeof(a.bw));
    std::memcpy(b.g_prev, a.g_prev, sizeof(a.g_prev));
    std::memcpy(b.q_prev, a.q_prev, sizeof(a.q_prev));
    b.hist_pos = a.hist_pos;
    b.hist_valid = a.hist_valid;
    b.noise_index = a.noise_index;
    b.sine_index = a.sine_index;
    b.carry_kx = a.carry_kx;
    b.adj_end = a.adj_end;
    b.lp = a.lp;
}

// The core decoded two channels in the last frame and one now: the second
// channel's signal state is mixed into the first (each value halved and
// added), so that the single channel continues from both; the second channel
// is cleared.
void mix_stereo_state_to_mono(SbrDecoder* d)
{
    SbrChan& a = d->ch[0];
    SbrChan& b = d->ch[1];
    for (int i = 0; i < kHistLong; ++i)
        a.hist[i] = static_cast<int16_t>((a.hist[i] >> 1) + (b.hist[i] >> 1));
    auto mix = [](int32_t* x, const int32_t* y, size_t n) {
        for (size_t i = 0; i < n; ++i)
            x[i] = (x[i] >> 1) + (y[i] >> 1);
    };
    mix(&a.xlow[0][0][0], &b.xlow[0][0][0], sizeof(a.xlow) / sizeof(int32_t));
    mix(&a.y[0][0][0], &b.y[0][0][0], sizeof(a.y) / sizeof(int32_t));
    mix(a.v[0], b.v[0], kVLen);
    reset_channel(b, true);
}

}  // namespace

SbrDecoder* sbrdec_create(int32_t core_rate, bool half_rate, int band_limit_mode)
{
    // bands below about 8 kHz, per sampling-rate index of the core rate
    static constexpr uint8_t kLimit8k[12] = {5, 5, 8, 10, 11, 16, 21, 23, 32, 42, 46, 64};
    if (band_limit_mode != 0 && band_limit_mode != 4 && band_limit_mode != 8)
        return nullptr;
    auto* d = static_cast<SbrDecoder*>(aac_zalloc(sizeof(SbrDecoder)));
    if (!d)
        return nullptr;
    d->ps = ps_create();
    if (!d->ps) {
        aac_free(d);
        return nullptr;
    }
    d->core_rate = core_rate;
    d->bands = half_rate ? 32 : 64;
    const int ri = rate_index_of(core_rate);
    d->band_limit = 64;
    if (band_limit_mode != 0 && ri >= 0)
        d->band_limit = band_limit_mode == 8 ? kLimit8k[ri] : kLimit8k[ri] / 2;
    qmf_tables();
    sbrdec_reset(d);
    return d;
}

void sbrdec_reset(SbrDecoder* d)
{
    if (!d)
        return;
    sbr_parser_init(&d->parser, 2 * d->core_rate);
    d->parser.ps = &d->ps_frame;
    std::memset(&d->ps_frame, 0, sizeof(d->ps_frame));
    ps_reset(d->ps);
    d->prev_error = 0;
    d->concealed = 0;
    d->valid = 0;
    d->kx = d->prev_kx = 32;
    d->ps_active = 0;
    d->prev_core_ch = 0;
    for (SbrChan& ch : d->ch)
        reset_channel(ch, true);
}

void sbrdec_destroy(SbrDecoder* d)
{
    if (!d)
        return;
    ps_destroy(d->ps);
    aac_free(d);
}

namespace {
struct ChannelWatch {
    std::atomic<SbrChannelObserver> observer{nullptr};
    std::atomic<void*> user{nullptr};
};
// The one watcher a test sets on every decoder's channels, read by decoders on any thread.
ChannelWatch g_watch;
}  // namespace

void sbrdec_set_observer(SbrChannelObserver observer, void* user)
{
    g_watch.user.store(user);
    g_watch.observer.store(observer);
}

int sbrdec_status(const SbrDecoder* d) { return d ? d->parser.header.status : 0; }
int sbrdec_concealed(const SbrDecoder* d) { return d ? d->concealed : 0; }

int sbrdec_apply(SbrDecoder* d, const SbrPayloadList* pl, int16_t* const time[2], int* channels, bool mono_output)
{
    const int core_ch = *channels >= 2 ? 2 : 1;
    SbrParser& P = d->parser;
    SbrHeader& h = P.header;
    d->prev_error = h.error;
    P.tables_changed = 0;
    d->ps_frame.present = 0;
    d->ps_frame.num_env = 0;
    bool good = pl && pl->count > 0;
    bool stereo_data = false;
    const int count = pl ? std::min(pl->count, 2) : 0;
    // a mono output has no use for parametric stereo: its data is skipped
    P.ps = mono_output ? nullptr : &d->ps_frame;
    for (int i = 0; i < count && good; ++i) {
        if (!sbr_parse_payload(&P, &pl->p[i], i))
            good = false;
        if (pl->p[i].element == 1 || i == 1)
            stereo_data = true;
    }
    P.ps = &d->ps_frame;
    if (P.tables_changed)
        d->valid = P.tables_valid && tables_reset(d);
    if (h.status != 2 || !P.tables_valid)
        d->valid = 0;
    const bool ps_mode = h.channel_mode == 3 && core_ch == 1 && !mono_output;
    // a mono output of two core channels: one SBR channel from both
    const bool merge = mono_output && core_ch == 2;

    // decoded side information per SBR channel
    const int sbr_ch = core_ch;
    SbrFrameData fr[2], fm;
    Dequant dq[2], dqm;
    bool use_data = d->valid != 0;
    d->concealed = 0;
    if (use_data) {
        const SbrFreqTables& t = P.tables;
        if (!good)
            h.error = 1;
        for (int c = 0; c < sbr_ch; ++c)
            fr[c] = P.frame[(stereo_data && c == 1) ? 1 : 0];
        if (sbr_ch == 2 && !stereo_data)
            fr[1].coupling = 0;
        // A frame that does not join the previous one: with its first envelope
        // coded in time it cannot be decoded; coded in frequency, its first border
        // is moved to where the previous frame ended (as after a concealed frame).
        bool move_border = d->prev_error != 0;
        if (!h.error && !d->prev_error) {
            for (int c = 0; c < sbr_ch; ++c) {
                if (fr[c].t_env[0] == d->ch[c].prev.last_border - 16)
                    continue;
                if (fr[c].dtdf_env[0])
                    h.error = 1;
                else
                    move_border = true;
            }
        }
        SbrPrev saved[2] = {d->ch[0].prev, d->ch[1].prev};
        if (sbr_ch == 2 && !h.error)
            follow_coupling(fr, d->ch[0].prev, d->ch[1].prev);
        for (int pass = 0; pass < 2; ++pass) {
            bool ok = true;
            for (int c = 0; c < sbr_ch; ++c) {
                if (h.error)
                    fallback_frame(t, d->ch[c].prev, fr[c]);
                if (!decode_deltas(t, fr[c], d->ch[c].prev))
                    ok = false;
            }
            if (ok || pass == 1)
                break;
            h.error = 1;
            d->ch[0].prev = saved[0];
            d->ch[1].prev = saved[1];
            for (int c = 0; c < sbr_ch; ++c)
                fr[c] = P.frame[(stereo_data && c == 1) ? 1 : 0];
        }
        d->concealed = h.error;
        if (move_border && !h.error)
            for (int c = 0; c < sbr_ch; ++c)
                sbr_scale_envelopes(t, fr[c], d->ch[c].prev.last_border - 16);
        if (sbr_ch == 2 && fr[0].coupling == 1 && fr[1].coupling == 2) {
            sbr_unmap_coupled_envelopes(t, fr[0], fr[1], dq[0], dq[1]);
        } else {
            for (int c = 0; c < sbr_ch; ++c)
                dequant_single(t, fr[c], dq[c]);
        }
        if (merge)
            sbr_merge_stereo_envelopes(t, fr, dq, d->ch[0].adj_end - 16, fm, dqm);
        if (ps_mode)
            ps_decode(d->ps, &d->ps_frame);
    } else if (h.status == 0) {
        h.status = 1;  // the default header: the low band at the output rate
        h.error = 0;
    }
    const int kx = use_data ? P.tables.kx : 32;

    const int proc_ch = merge ? 1 : core_ch;
    const int out_ch = ps_mode ? 2 : proc_ch;
    if (merge)
        for (int i = 0; i < 1024; ++i)
            time[0][i] = static_cast<int16_t>((time[0][i] >> 1) + (time[1][i] >> 1));
    // PS starts: the right synthesis line continues from the left one's history
    if (ps_mode && !d->ps_active)
        std::memcpy(d->ch[0].v[1], d->ch[0].v[0], sizeof(d->ch[0].v[0]));
    // The core changed between one and two channels: the channel that joins
    // continues from the single one, or the one that leaves is mixed into it.
    if (proc_ch == 2 && d->prev_core_ch == 1)
        start_second_channel(d);
    else if (proc_ch == 1 && d->prev_core_ch == 2)
        mix_stereo_state_to_mono(d);
    // Stereo cores run the real subband domain, single channels the complex one
    // (parametric stereo needs it).
    const bool lp = core_ch == 2;
    const int limit = std::min(d->band_limit, d->bands);
    auto clear_above_limit = [&](int32_t(*slot)[2]) {
        if (limit < d->bands)
            std::memset(slot[limit], 0, static_cast<size_t>(d->bands - limit) * sizeof(slot[0]));
    };
    for (int c = 0; c < proc_ch; ++c) {
        SbrChan& ch = d->ch[c];
        const SbrFrameData& f = merge ? fm : fr[c];
        const Dequant& q = merge ? dqm : dq[c];
        if (ch.lp >= 0 && ch.lp != static_cast<int>(lp))
            change_domain(d, ch, lp);
        // the previous frame's last slots
        std::memmove(ch.xlow[0], ch.xlow[32], 8 * sizeof(ch.xlow[0]));
        const int carry = std::clamp(2 * ch.adj_end - 32, 0, 6);
        if (use_data) {
            std::memmove(ch.y[0], ch.y[32], static_cast<size_t>(carry) * sizeof(ch.y[0]));
            std::memset(ch.y[carry], 0, static_cast<size_t>(kYSlots - carry) * sizeof(ch.y[0]));
        } else {
            std::memset(ch.y, 0, sizeof(ch.y));
        }
        if (ch.lp >= 0 && ch.lp != static_cast<int>(lp)) {
            // the carried slots again, from the kept input, in the new domain
            std::memcpy(ch.xlow[0], d->redo[8], sizeof(d->redo[0]) * 8);
        }
        ch.lp = lp;
        std::memcpy(d->in, ch.hist + kHistLong - kHist, kHist * sizeof(int16_t));
        std::memcpy(d->in + kHist, time[c], 1024 * sizeof(int16_t));
        std::memcpy(ch.hist, d->in + kHist + 1024 - kHistLong, sizeof(ch.hist));
        qmf_analysis(d->in, 32, &ch.xlow[8], lp);
        const int carry_kx = use_data ? ch.carry_kx : 32;
        const int carry_slots = use_data ? carry : 0;
        if (use_data) {
            hf_generate(d, ch, f, lp);
            hf_adjust(d, ch, f, q, lp);
            if (const SbrChannelObserver observe = g_watch.observer.load()) {
                const bool coupled = !merge && sbr_ch == 2 && fr[0].coupling == 1 && fr[1].coupling == 2;
                const SbrChannelView view{c,
                                          lp,
                                          kScale,
                                          &P.tables,
                                          h.limiter_gains,
                                          h.interpol_freq,
                                          h.smoothing_mode,
                                          &f,
                                          coupled ? &fr[1 - c] : nullptr,
                                          d->n_patches,
                                          d->patch_count,
                                          d->patch_start,
                                          d->n_lim,
                                          d->lim,
                                          ch.xlow,
                                          ch.y};
                observe(view, g_watch.user.load());
            }
            for (int k = 0; k < 5; ++k)
                ch.prev.invf[k] = f.invf[k];
            ch.adj_end = f.t_env[f.num_env];
            ch.carry_kx = kx;
            // what the next frame's data refers to stays each channel's own
            for (int s = c; s < (merge ? 2 : c + 1); ++s) {
                SbrPrev& p = d->ch[s].prev;
                if (merge && s == 1)
                    for (int k = 0; k < 5; ++k)
                        p.invf[k] = fr[s].invf[k];
                p.amp_res = fr[s].amp_res;
                p.last_border = fr[s].t_env[fr[s].num_env];
                p.coupling = fr[s].coupling;
            }
        } else {
            ch.prev.last_border = 16;
            ch.adj_end = 16;
            if (merge)
                d->ch[1].prev.last_border = 16;
            ch.carry_kx = 32;
            ch.hist_valid = 0;
        }
        // synthesis, in place into the core's buffer
        const int B = d->bands;
        if (ps_mode) {
            // the stereo state's energies follow the level of the slots it reads:
            // the low band with the hybrid filters' look-ahead, and the high band
            const int low_room = ps_headroom32(&ch.xlow[2][0][0], (kLowSlots - 2) * 32 * 2);
            const int high_room = ps_headroom32(&ch.y[0][0][0], 32 * 64 * 2);
            ps_apply(d->ps, std::min(low_room, high_room));
        }
        for (int l = 0; l < 32; ++l) {
            // the low band below kl (none above 32), the high band from kl
            const int kl = l < carry_slots ? carry_kx : kx;
            const int low = std::clamp(std::min(kl, 32), 0, B), high = std::clamp(kl, low, B);
            std::memcpy(d->slot_l, ch.xlow[l + 2], static_cast<size_t>(low) * sizeof(d->slot_l[0]));
            if (high > low)
                std::memset(d->slot_l[low], 0, static_cast<size_t>(high - low) * sizeof(d->slot_l[0]));
            if (B > high)
                std::memcpy(d->slot_l[high], ch.y[l][high], static_cast<size_t>(B - high) * sizeof(d->slot_l[0]));
            const int window = (31 - l) * 2 * B;
            if (ps_mode) {
                ps_process_slot(d->ps, l, ch.xlow[l + 8], d->slot_l, d->slot_r, B, kx);
                clear_above_limit(d->slot_l);
                clear_above_limit(d->slot_r);
                qmf_synthesis_slot(d->slot_l, B, ch.v[0] + window, time[0] + B * l);
                qmf_synthesis_slot(d->slot_r, B, ch.v[1] + window, time[1] + B * l);
            } else {
                clear_above_limit(d->slot_l);
                if (lp)
                    qmf_synthesis_slot_lp(d->slot_l, B, ch.v[0] + window, time[c] + B * l);
                else
                    qmf_synthesis_slot(d->slot_l, B, ch.v[0] + window, time[c] + B * l);
            }
        }
        for (int line = 0; line < (ps_mode ? 2 : 1); ++line)
            std::memmove(ch.v[line] + 64 * B, ch.v[line], static_cast<size_t>(20 * B) * sizeof(int32_t));
        if (ps_mode)
            break;
    }
    d->ps_active = ps_mode;
    d->prev_core_ch = proc_ch;
    d->prev_kx = kx;
    *channels = out_ch;
    return 32 * d->bands;
}

}  // namespace aac
