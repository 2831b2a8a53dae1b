#include "media/audio/aac/aac_ps.h"
#include "media/audio/aac/aac_ps_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "media/audio/aac/aac_alloc.h"
#include "media/audio/aac/aac_fixp.h"
#include "media/audio/aac/aac_sbr_kernels.h"
#include "media/audio/aac/aac_tables.h"

namespace aac {

namespace {

// Hybrid layout: QMF band 0 in 8 complex sub-bands, bands 1 and 2 in two real
// ones each, then QMF bands 3-63. `kSub` sub-band signals in all.
constexpr int kHybrid = 12;
constexpr int kSub = kHybrid + 61;
static_assert(kSub == kPsSubbands);
constexpr int kAllpassEnd = 23;    // QMF bands below: all-pass decorrelation
constexpr int kLongDelayEnd = 35;  // below: 14-slot delay; above: one slot
constexpr int kBands = 20;         // parameter bands
static_assert(3 * kBands == 60);   // the transient energies are one block of 60 words

// Centre frequency of each hybrid sub-band in QMF-band units, as the
// decorrelator's phases take it (band 0's sub-bands around -5/8 and -7/8 are
// the mirror images of those at 5/8 and 7/8 and share their phases), and its
// parameter band.
constexpr double kHybridFreq[kHybrid] = {0.125,  0.375,  0.625, 0.875, 0.875, 0.625,
                                         -0.375, -0.125, 1.25,  1.75,  2.25,  2.75};
constexpr uint8_t kHybridBand[kHybrid] = {0, 1, 2, 3, 3, 2, 1, 0, 4, 5, 6, 7};
// Parameter band of QMF bands 3-63 by the group borders 3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64.
constexpr uint8_t kGroupBorder[13] = {3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64};

const int kLinkDelay[3] = {3, 4, 5};

}  // namespace

const PsTables& ps_tables()
{
    static PsTables* t = [] {
        auto* p = new PsTables;
        const double pi = 3.14159265358979323846;
        auto q28 = [](double v) { return static_cast<int32_t>(std::lround(v * 268435456.0)); };
        auto q30 = [](double v) { return static_cast<int32_t>(std::lround(v * 1073741824.0)); };
        auto q14 = [](double v) { return static_cast<int16_t>(std::lround(v * 16384.0)); };
        for (int q = 0; q < 8; ++q)
            for (int n = 0; n < 13; ++n) {
                const double g = kPsHybrid8[n] / 2147483648.0;
                const double a = 2.0 * pi * (q + 0.5) * (n - 6) / 8.0;
                p->h8[q][n][0] = q28(g * std::cos(a));
                p->h8[q][n][1] = q28(g * std::sin(a));
            }
        for (int n = 0; n < 13; ++n)
            p->h2[n] = q28(kPsHybrid2[n] / 2147483648.0);
        const double frac[3] = {0.43, 0.75, 0.347};
        const double a[3] = {0.65143905753106, 0.56471812200776, 0.48954165955695};
        for (int s = 0; s < kSub; ++s) {
            double f;
            int decay_index;  // position in the standard's layout of ten hybrid bands
            if (s < kHybrid) {
                f = kHybridFreq[s];
                p->band_of[s] = kHybridBand[s];
                decay_index = 0;
            } else {
                const int k = s - kHybrid + 3;
                f = k + 0.5;
                int g = 0;
                while (k >= kGroupBorder[g + 1])
                    ++g;
                p->band_of[s] = static_cast<uint8_t>(8 + g);
                decay_index = k + 7;
            }
            const double slope = decay_index <= 10 ? 1.0 : std::max(0.0, 1.0 - 0.05 * (decay_index - 10));
            p->phi[s][0] = q30(std::cos(-pi * 0.39 * f));
            p->phi[s][1] = q30(std::sin(-pi * 0.39 * f));
            for (int m = 0; m < 3; ++m) {
                p->q[s][m][0] = q30(std::cos(-pi * frac[m] * f));
                p->q[s][m][1] = q30(std::sin(-pi * frac[m] * f));
                p->ag[s][m] = q30(a[m] * slope);
            }
            for (int c = 0; c < 2; ++c) {
                p->phi_c[s][c] = p->phi[s][0];
                p->phi_s[s][c] = p->phi[s][1];
                for (int m = 0; m < 3; ++m) {
                    p->q_c[m][s][c] = p->q[s][m][0];
                    p->q_s[m][s][c] = p->q[s][m][1];
                    p->ag2[m][s][c] = p->ag[s][m];
                }
            }
        }
        // R_a: c = 10^(iid/20), c1 = sqrt(2 / (1 + c^2)), c2 = c c1,
        // alpha = arccos(rho) / 2, beta = alpha (c1 - c2) / sqrt 2
        for (int fine = 0; fine < 2; ++fine)
            for (int i = 0; i < 31; ++i) {
                const int idx = i - 15;
                int db;
                if (fine)
                    db = kPsIidFineDb[idx + 15];
                else
                    db = kPsIidDb[std::clamp(idx, -7, 7) + 7];
                const double c = std::pow(10.0, db / 20.0);
                const double c1 = std::sqrt(2.0 / (1.0 + c * c)), c2 = c * c1;
                for (int j = 0; j < 8; ++j) {
                    const double rho = j == 0 ? 1.0 : kPsIccRho[j] / 32768.0;
                    const double alpha = 0.5 * std::acos(std::clamp(rho, -1.0, 1.0));
                    const double beta = alpha * (c1 - c2) / std::sqrt(2.0);
                    p->mix[fine][i][j][0] = q14(c2 * std::cos(beta + alpha));  // h11
                    p->mix[fine][i][j][1] = q14(c1 * std::cos(beta - alpha));  // h12
                    p->mix[fine][i][j][2] = q14(c2 * std::sin(beta + alpha));  // h21
                    p->mix[fine][i][j][3] = q14(c1 * std::sin(beta - alpha));  // h22
                }
            }
        return p;
    }();
    return *t;
}

struct PsState {
    // parameters
    int8_t prev_iid[34], prev_icc[34];
    int prev_bands_iid, prev_bands_icc;
    int num_env;
    int env_end[5];  // envelope ends in slots (the last one 32)
    int8_t iid[5][kBands], icc[5][kBands];
    int fine;
    int8_t last_iid[kBands], last_icc[kBands];
    int last_fine;
    // mixing: current coefficients and per-slot steps, Q14
    int16_t h[kBands][4];
    int16_t step[kBands][4];
    int env;  // envelope in progress
    // The stored samples below are 16-bit words, each buffer with its own
    // block shift (a word w stands for the sample w * 2^shift), set once a
    // frame by ps_apply.
    // hybrid analysis history: 12 previous slots of QMF bands 0-2
    int16_t hist[12][3][2];
    int hist_shift;
    // decorrelator: the two-slot delay in front of the all-pass links and the
    // links' delay lines, at one shift
    int16_t pre[2][kSub][2];
    int pre_pos;
    int16_t link0[3][kSub][2], link1[4][kSub][2], link2[5][kSub][2];
    int link_pos[3];
    int link_shift;
    // the plain delays of the upper bands
    int16_t long_delay[14][kSub][2];
    int long_pos;
    int16_t short_delay[kSub][2];
    int delay_shift;
    // transient reduction per parameter band: the decaying peak, the smoothed
    // power and the smoothed peak difference, 32-bit words that share one block
    // exponent (each word's energy is word * 2^energy_shift)
    int32_t energy[3][kBands];
    int energy_shift;
    int kx;  // first SBR band of the last frame
};

PsState* ps_create()
{
    ps_tables();
    auto* s = static_cast<PsState*>(aac_zalloc(sizeof(PsState)));
    if (s)
        ps_reset(s);
    return s;
}

void ps_reset(PsState* s)
{
    if (!s)
        return;
    std::memset(s, 0, sizeof(*s));
    s->num_env = 1;
    s->env_end[0] = 32;
    for (int b = 0; b < kBands; ++b) {
        // no parameters yet: both channels carry the mono signal
        s->h[b][0] = s->h[b][1] = 1 << 14;
    }
}

void ps_destroy(PsState* s) { aac_free(s); }

namespace {

const int kParBands[3] = {10, 20, 34};

// Deltas of one parameter over the frame's envelopes, against the previous values.
void delta_decode(const int8_t (*in)[34], const int* dt, int num_env, int mode, bool enabled, int lo, int hi,
                  int8_t* prev, int* prev_bands, int8_t (*out)[34])
{
    const int n = kParBands[mode];
    if (!enabled) {
        for (int e = 0; e < num_env; ++e)
            std::memset(out[e], 0, 34);
        std::memset(prev, 0, 34);
        *prev_bands = n;
        return;
    }
    int8_t p[34] = {};
    for (int k = 0; k < n; ++k) {
        // the previous values at this resolution
        if (*prev_bands == n)
            p[k] = prev[k];
        else if (*prev_bands == 20 && n == 10)
            p[k] = prev[2 * k];
        else if (*prev_bands == 10 && n == 20)
            p[k] = prev[k / 2];
        else
            p[k] = 0;
    }
    for (int e = 0; e < num_env; ++e) {
        for (int k = 0; k < n; ++k) {
            int v = dt[e] ? p[k] + in[e][k] : (k == 0 ? in[e][0] : out[e][k - 1] + in[e][k]);
            v = std::clamp(v, lo, hi);
            out[e][k] = static_cast<int8_t>(v);
        }
        std::memcpy(p, out[e], 34);
    }
    std::memcpy(prev, p, 34);
    *prev_bands = n;
}

void to_20(const int8_t* in, int mode, int8_t* out)
{
    if (mode == 0) {
        for (int k = 0; k < 20; ++k)
            out[k] = in[k / 2];
    } else if (mode == 1) {
        std::memcpy(out, in, 20);
    } else {
        auto m3 = [](int a, int b) { return static_cast<int8_t>(fixp_div3(2 * a + b)); };
        auto m2 = [](int a, int b) { return static_cast<int8_t>(fixp_half(a + b)); };
        out[0] = m3(in[0], in[1]);
        out[1] = m3(in[2], in[1]);
        out[2] = m3(in[3], in[4]);
        out[3] = m3(in[5], in[4]);
        out[4] = m2(in[6], in[7]);
        out[5] = m2(in[8], in[9]);
        out[6] = in[10];
        out[7] = in[11];
        out[8] = m2(in[12], in[13]);
        out[9] = m2(in[14], in[15]);
        out[10] = in[16];
        out[11] = in[17];
        out[12] = in[18];
        out[13] = in[19];
        out[14] = m2(in[20], in[21]);
        out[15] = m2(in[22], in[23]);
        out[16] = m2(in[24], in[25]);
        out[17] = m2(in[26], in[27]);
        out[18] = static_cast<int8_t>(fixp_half(fixp_half(in[28] + in[29] + in[30] + in[31])));
        out[19] = m2(in[32], in[33]);
    }
}

// Targets and per-slot steps of the mixing coefficients for envelope e.
void start_envelope(PsState* s, int e, int first_slot)
{
    const PsTables& t = ps_tables();
    const int len = std::max(1, s->env_end[e] - first_slot);
    for (int b = 0; b < kBands; ++b) {
        const int16_t* target = t.mix[s->fine][s->iid[e][b] + 15][s->icc[e][b]];
        for (int j = 0; j < 4; ++j) {
            // rounded to the nearest step; one slot long takes the target at once
            const int diff = target[j] - s->h[b][j];
            const int step = (diff + (diff < 0 ? -len : len) / 2) / len;
            s->step[b][j] = sat16(step);
        }
    }
}

}  // namespace

void ps_decode(PsState* s, const PsFrame* f)
{
    int8_t iid[5][34] = {}, icc[5][34] = {};
    int n = f->present ? f->num_env : 0;
    if (n > 0) {
        const int fine_lim = f->iid_fine ? 15 : 7;
        delta_decode(f->iid, f->iid_dt, n, f->iid_mode, f->enable_iid != 0, -fine_lim, fine_lim, s->prev_iid,
                     &s->prev_bands_iid, iid);
        delta_decode(f->icc, f->icc_dt, n, f->icc_mode, f->enable_icc != 0, 0, 7, s->prev_icc, &s->prev_bands_icc, icc);
        for (int e = 0; e < n; ++e) {
            to_20(iid[e], f->enable_iid ? f->iid_mode : 1, s->iid[e]);
            to_20(icc[e], f->enable_icc ? f->icc_mode : 1, s->icc[e]);
        }
        s->fine = f->iid_fine;
        if (f->frame_class) {
            for (int e = 0; e < n; ++e)
                s->env_end[e] = std::clamp(f->border[e], 1, 32);
            if (s->env_end[n - 1] < 32) {
                std::memcpy(s->iid[n], s->iid[n - 1], kBands);
                std::memcpy(s->icc[n], s->icc[n - 1], kBands);
                s->env_end[n++] = 32;
            }
            for (int e = 0; e < n; ++e) {
                const int lo = e == 0 ? 1 : s->env_end[e - 1] + 1;
                const int hi = 32 - (n - 1 - e);
                s->env_end[e] = std::clamp(s->env_end[e], std::min(lo, hi), hi);
            }
        } else {
            for (int e = 0; e < n; ++e)
                s->env_end[e] = 32 * (e + 1) / n;
        }
        std::memcpy(s->last_iid, s->iid[n - 1], kBands);
        std::memcpy(s->last_icc, s->icc[n - 1], kBands);
        s->last_fine = s->fine;
    } else {
        // no PS data in this frame: hold the last values
        n = 1;
        std::memcpy(s->iid[0], s->last_iid, kBands);
        std::memcpy(s->icc[0], s->last_icc, kBands);
        s->fine = s->last_fine;
        s->env_end[0] = 32;
    }
    s->num_env = n;
    s->env = 0;
    start_envelope(s, 0, 0);
}

namespace {

// Headroom of the words of 16-bit buffers together: the left shift that
// brings the largest to 2^14 or more (14 for silence).
int words_room(std::initializer_list<std::pair<int16_t*, int>> bufs)
{
    int room = 14;
    for (const auto& [a, count] : bufs)
        room = std::min(room, ps_headroom16(a, count));
    return room;
}

// Brings 16-bit buffers from block shift *shift to the one the frame's samples
// need, or to the finer one their words allow with `spare` bits kept free.
void align_words(std::initializer_list<std::pair<int16_t*, int>> bufs, int* shift, int need, int spare)
{
    const int to = std::clamp(std::max(need, *shift - words_room(bufs) + spare), 0, 31);
    for (const auto& [a, count] : bufs)
        ps_shift16(a, count, *shift - to);
    *shift = to;
}

}  // namespace

void ps_apply(PsState* s, int sample_headroom)
{
    // the frame's subband samples lie below 2^(31 - h)
    const int h = std::clamp(sample_headroom, 0, 31);

    // A slot's band power is below 2^(54 - 2 h): parts shifted right by 8,
    // squared and added, at most 4 times larger after the hybrid filters, at
    // most 29 QMF bands to a parameter band. The words take the block exponent
    // that keeps such a power below 2^30, or the smaller one their own
    // headroom allows (one bit kept free).
    const int need = std::max(0, 24 - 2 * h);
    int32_t* words = &s->energy[0][0];
    const int room = ps_headroom32(words, 3 * kBands);
    const int shift = std::max(need, s->energy_shift - (room - 1));
    ps_shift32_60(words, s->energy_shift - shift);
    s->energy_shift = shift;

    // The hybrid history and the plain delays only hold samples: the frame's
    // fill the words (the plain delays keep one bit free).
    align_words({{&s->hist[0][0][0], 12 * 3 * 2}}, &s->hist_shift, 16 - h, 0);
    align_words({{&s->long_delay[0][0][0], 14 * kSub * 2}, {&s->short_delay[0][0], kSub * 2}}, &s->delay_shift, 17 - h,
                0);
    // The all-pass links feed back and add: the frame's samples keep two bits
    // free in the words (a line that saturates feeds the error back), and the
    // words already held keep one.
    align_words({{&s->pre[0][0][0], 2 * kSub * 2},
                 {&s->link0[0][0][0], 3 * kSub * 2},
                 {&s->link1[0][0][0], 4 * kSub * 2},
                 {&s->link2[0][0][0], 5 * kSub * 2}},
                &s->link_shift, 18 - h, 1);
}

namespace {

// Clears the decorrelator's delay lines of QMF bands [from, to): bands that were
// SBR bands and are now core bands start without the old high band's tail.
void clear_delay_lines(PsState* s, int from, int to)
{
    for (int k = std::max(from, 3); k < std::min(to, 64); ++k) {
        const int i = kHybrid + k - 3;
        auto clear = [](auto* cell) { cell[0] = cell[1] = 0; };
        if (k < kAllpassEnd) {
            for (auto& slot : s->pre)
                clear(slot[i]);
            for (auto& slot : s->link0)
                clear(slot[i]);
            for (auto& slot : s->link1)
                clear(slot[i]);
            for (auto& slot : s->link2)
                clear(slot[i]);
        } else if (k < kLongDelayEnd) {
            for (auto& slot : s->long_delay)
                clear(slot[i]);
        } else {
            clear(s->short_delay[i]);
        }
    }
}

}  // namespace

void ps_process_slot(PsState* s, int slot, const int32_t (*ahead)[2], int32_t (*l)[2], int32_t (*r)[2], int bands,
                     int kx)
{
    const PsTables& t = ps_tables();
    if (slot == 0) {
        if (kx > s->kx)
            clear_delay_lines(s, s->kx, kx);
        s->kx = kx;
    }
    // ---- hybrid analysis of bands 0-2 from the slots up to six ahead: no delay
    int32_t sub[kSub][2];
    {
        // 13 taps, oldest first: the 12 previous slots and this one
        int32_t x[13][3][2];
        {
            const int16_t* w = &s->hist[0][0][0];
            int32_t* v = &x[0][0][0];
            for (int i = 0; i < 12 * 3 * 2; ++i)
                v[i] = ps_sample(w[i], s->hist_shift);
        }
        for (int b = 0; b < 3; ++b) {
            x[12][b][0] = ahead[b][0];
            x[12][b][1] = ahead[b][1];
        }
        // y(l) = sum over taps of x(l - 12 + n) G(12 - n). The 8-band filters are
        // even in n - 6 (real part) and odd (imaginary part), and sub-band 7 - q has
        // the conjugate filter of sub-band q: taps n and 12 - n share their products,
        // and sub-bands q and 7 - q share the sums.
        for (int q = 0; q < 4; ++q) {
            int64_t re_even = 0, im_odd = 0, re_odd = 0, im_even = 0;
            for (int n = 0; n < 6; ++n) {
                const int32_t* h = t.h8[q][12 - n];
                const int32_t* a = x[n][0];
                const int32_t* z = x[12 - n][0];
                re_even += (int64_t{a[0]} + z[0]) * h[0];
                im_odd += (int64_t{a[1]} - z[1]) * h[1];
                re_odd += (int64_t{a[0]} - z[0]) * h[1];
                im_even += (int64_t{a[1]} + z[1]) * h[0];
            }
            re_even += int64_t{x[6][0][0]} * t.h8[q][6][0];  // the centre tap is real
            im_even += int64_t{x[6][0][1]} * t.h8[q][6][0];
            sub[q][0] = sat32((re_even - im_odd + (1 << 27)) >> 28);
            sub[q][1] = sat32((re_odd + im_even + (1 << 27)) >> 28);
            sub[7 - q][0] = sat32((re_even + im_odd + (1 << 27)) >> 28);
            sub[7 - q][1] = sat32((im_even - re_odd + (1 << 27)) >> 28);
        }
        // 2-band filters: the prototype's taps are zero at even distances from the
        // centre but 0; the high-pass half negates the odd ones.
        for (int b = 1; b <= 2; ++b) {
            // odd bands: the high-pass half is the lower frequency half
            const int lower = b == 1 ? 1 : 0;
            for (int c = 0; c < 2; ++c) {
                const int64_t centre = int64_t{x[6][b][c]} * t.h2[6];
                int64_t side = 0;
                for (int n = 1; n < 6; n += 2)
                    side += (int64_t{x[n][b][c]} + x[12 - n][b][c]) * t.h2[12 - n];
                const int32_t vl = sat32((centre + side + (1 << 27)) >> 28);
                const int32_t vh = sat32((centre - side + (1 << 27)) >> 28);
                sub[8 + 2 * (b - 1) + 0][c] = lower ? vh : vl;
                sub[8 + 2 * (b - 1) + 1][c] = lower ? vl : vh;
            }
        }
        std::memmove(s->hist[0], s->hist[1], sizeof(s->hist[0]) * 11);
        for (int b = 0; b < 3; ++b)
            for (int c = 0; c < 2; ++c)
                s->hist[11][b][c] = ps_word(ahead[b][c], s->hist_shift);
        // QMF bands 3-63 as they are, zero above the synthesis' bands
        const int copied = std::clamp(bands - 3, 0, 61);
        std::memcpy(sub[kHybrid], l[3], static_cast<size_t>(copied) * sizeof(sub[0]));
        std::memset(sub[kHybrid + copied], 0, static_cast<size_t>(61 - copied) * sizeof(sub[0]));
    }
    const int nsub = kHybrid + std::max(0, bands - 3);

    // ---- transient reduction gains per parameter band (Q15)
    int64_t power[kBands] = {};
    {
        // each sub-band's, then summed over the runs of sub-bands of one band
        int64_t pw[kSub];
        for (int i = 0; i < nsub; ++i) {
            const int64_t re = sub[i][0] >> 8, im = sub[i][1] >> 8;
            pw[i] = re * re + im * im;
        }
        for (int i = 0; i < nsub;) {
            const int b = t.band_of[i];
            int64_t sum = 0;
            do
                sum += pw[i++];
            while (i < nsub && t.band_of[i] == b);
            power[b] += sum;
        }
    }
    int32_t gain[kBands];
    int32_t* peak = s->energy[0];
    int32_t* smooth_power = s->energy[1];
    int32_t* smooth_diff = s->energy[2];
    for (int b = 0; b < kBands; ++b) {
        // this slot's power in the words' block; the frame's alignment leaves
        // room for the largest its samples can give
        const int64_t p = sat32(power[b] >> s->energy_shift);
        const int64_t pk = std::max((int64_t{peak[b]} * 25098) >> 15, p);  // x 0.766
        peak[b] = static_cast<int32_t>(pk);
        smooth_power[b] = static_cast<int32_t>((3 * int64_t{smooth_power[b]} + p) >> 2);
        smooth_diff[b] = static_cast<int32_t>((3 * int64_t{smooth_diff[b]} + (pk - p)) >> 2);
        const int64_t den = int64_t{smooth_diff[b]} + (smooth_diff[b] >> 1);  // 1.5 x
        const int64_t num = smooth_power[b];
        if (den <= num) {
            gain[b] = 32767;  // 1
        } else {
            // both below 2^31 (the words below 2^30)
            gain[b] = fixp_div_signed(static_cast<int32_t>(num), static_cast<int32_t>(den));
        }
    }

    // ---- decorrelation
    int32_t dec[kSub][2];
    const int p2 = s->pre_pos;
    // QMF band k is sub-band signal kHybrid + k - 3
    const int allpass_end = std::min(nsub, kHybrid + kAllpassEnd - 3);
    const int long_end = std::min(nsub, kHybrid + kLongDelayEnd - 3);
    {
        // two-slot delay, fractional-delay phase, three all-pass links
        int16_t(*const line[3])[2] = {s->link0[s->link_pos[0]], s->link1[s->link_pos[1]], s->link2[s->link_pos[2]]};
        sbr_kernels().ps_allpass(sub, s->pre[p2], line, s->link_shift, allpass_end, dec);
    }
    {
        // the 16-bit delay words: rounded on the way in, back to samples on the way out
        const int sh = s->delay_shift;
        auto delay = [&](int16_t* cell, const int32_t* in, int32_t* out) {
            for (int c = 0; c < 2; ++c) {
                out[c] = ps_sample(cell[c], sh);
                cell[c] = ps_word(in[c], sh);
            }
        };
        for (int i = allpass_end; i < long_end; ++i)
            delay(s->long_delay[s->long_pos][i], sub[i], dec[i]);
        for (int i = long_end; i < nsub; ++i)
            delay(s->short_delay[i], sub[i], dec[i]);
    }
    s->pre_pos ^= 1;
    for (int m = 0; m < 3; ++m)
        s->link_pos[m] = (s->link_pos[m] + 1) % kLinkDelay[m];
    s->long_pos = (s->long_pos + 1) % 14;

    // ---- mixing: the coefficients move toward the envelope's targets
    if (s->env < s->num_env && slot >= s->env_end[s->env]) {
        ++s->env;
        if (s->env < s->num_env)
            start_envelope(s, s->env, slot);
    }
    if (s->env < s->num_env && slot + 1 == s->env_end[s->env]) {
        // the envelope's last slot: its targets exactly
        for (int b = 0; b < kBands; ++b) {
            const int16_t* target = t.mix[s->fine][s->iid[s->env][b] + 15][s->icc[s->env][b]];
            for (int j = 0; j < 4; ++j)
                s->h[b][j] = target[j];
        }
    } else if (s->env < s->num_env) {
        // one step, a saturating 16-bit sum
        int16_t* h = &s->h[0][0];
        const int16_t* st = &s->step[0][0];
        for (int i = 0; i < kBands * 4; ++i)
            h[i] = sat16(h[i] + st[i]);
    }
    int32_t left[kSub][2], right[kSub][2];
    sbr_kernels().ps_mix(sub, dec, gain, s->h, nsub, left, right);

    // ---- hybrid synthesis
    for (int c = 0; c < 2; ++c) {
        int64_t sl = 0, sr = 0;
        for (int q = 0; q < 8; ++q) {
            sl += left[q][c];
            sr += right[q][c];
        }
        l[0][c] = sat32(sl);
        r[0][c] = sat32(sr);
        for (int b = 1; b <= 2; ++b) {
            l[b][c] = sat32(static_cast<int64_t>(left[8 + 2 * (b - 1)][c]) + left[9 + 2 * (b - 1)][c]);
            r[b][c] = sat32(static_cast<int64_t>(right[8 + 2 * (b - 1)][c]) + right[9 + 2 * (b - 1)][c]);
        }
    }
    if (bands > 3) {
        std::memcpy(l[3], left[kHybrid], static_cast<size_t>(bands - 3) * sizeof(left[0]));
        std::memcpy(r[3], right[kHybrid], static_cast<size_t>(bands - 3) * sizeof(right[0]));
    }
}

}  // namespace aac
