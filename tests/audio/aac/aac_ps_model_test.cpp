// The parametric-stereo slot processing against a double-precision model of
// the same steps (hybrid analysis, transient reduction, decorrelation, mixing
// with coefficients taken from the R_a relation in double, hybrid synthesis).
// The fixed-point form keeps its stored samples in 16-bit words with block
// shifts and its mixing coefficients in Q14: its output must stay close to the
// model at any signal level, which only holds while every buffer's block shift
// follows the level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "media/audio/aac/aac_fixp.h"
#include "media/audio/aac/aac_ps.h"
#include "media/audio/aac/aac_ps_tables.h"
#include "media/audio/aac/aac_tables.h"

namespace {

using cd = std::complex<double>;
constexpr int kSub = aac::kPsSubbands;
constexpr int kHybrid = 12;

// This frame's parameters, one envelope: IID index (-7..7) and ICC index
// (0..7) per parameter band.
struct Params {
    int iid[20], icc[20];
};

Params params_of(int frame)
{
    Params p{};
    for (int k = 0; k < 20; ++k) {
        p.iid[k] = (3 * k + 5 * frame) % 15 - 7;
        p.icc[k] = (k + 3 * frame) % 8;
    }
    return p;
}

// The frame's parameters as a parsed PS block (20 bands, frequency deltas).
aac::PsFrame frame_of(const Params& p)
{
    aac::PsFrame f{};
    f.header_seen = 1;
    f.enable_iid = f.enable_icc = 1;
    f.iid_mode = f.icc_mode = 1;
    f.present = 1;
    f.num_env = 1;
    for (int k = 0; k < 20; ++k) {
        f.iid[0][k] = static_cast<int8_t>(p.iid[k] - (k ? p.iid[k - 1] : 0));
        f.icc[0][k] = static_cast<int8_t>(p.icc[k] - (k ? p.icc[k - 1] : 0));
    }
    return f;
}

// h11, h12, h21, h22 of one band by the R_a relation.
void mixing(int iid, int icc, double* h)
{
    const double c = std::pow(10.0, aac::kPsIidDb[iid + 7] / 20.0);
    const double c1 = std::sqrt(2.0 / (1.0 + c * c)), c2 = c * c1;
    const double rho = icc == 0 ? 1.0 : aac::kPsIccRho[icc] / 32768.0;
    const double alpha = 0.5 * std::acos(std::clamp(rho, -1.0, 1.0));
    const double beta = alpha * (c1 - c2) / std::sqrt(2.0);
    h[0] = c2 * std::cos(beta + alpha);
    h[1] = c1 * std::cos(beta - alpha);
    h[2] = c2 * std::sin(beta + alpha);
    h[3] = c1 * std::sin(beta - alpha);
}

class Model {
public:
    Model()
    {
        for (auto& b : m_h) {
            b[0] = b[1] = 1.0;
            b[2] = b[3] = 0.0;
        }
    }
    void start_frame(const Params& p)
    {
        for (int b = 0; b < 20; ++b) {
            std::copy(m_h[b], m_h[b] + 4, m_from[b]);
            mixing(p.iid[b], p.icc[b], m_target[b]);
        }
    }
    // One slot: `ahead` bands 0-2 six slots on, `in` bands 0-63; out left and right.
    void slot(int n, const cd* ahead, const cd* in, cd* left, cd* right)
    {
        const aac::PsTables& t = aac::ps_tables();
        std::copy(ahead, ahead + 3, m_hist[12]);
        cd sub[kSub];
        for (int q = 0; q < 8; ++q) {
            cd y = 0;
            for (int j = 0; j < 13; ++j)
                y += m_hist[j][0] * cd(t.h8[q][12 - j][0], t.h8[q][12 - j][1]) / 268435456.0;
            sub[q] = y;
        }
        for (int b = 1; b <= 2; ++b) {
            const cd centre = m_hist[6][b] * (t.h2[6] / 268435456.0);
            cd side = 0;
            for (int j = 1; j < 6; j += 2)
                side += (m_hist[j][b] + m_hist[12 - j][b]) * (t.h2[12 - j] / 268435456.0);
            const cd lo = centre + side, hi = centre - side;
            sub[8 + 2 * (b - 1)] = b == 1 ? hi : lo;
            sub[9 + 2 * (b - 1)] = b == 1 ? lo : hi;
        }
        for (int j = 0; j < 12; ++j)
            std::copy(m_hist[j + 1], m_hist[j + 1] + 3, m_hist[j]);
        for (int k = 3; k < 64; ++k)
            sub[kHybrid + k - 3] = in[k];

        double power[20] = {}, gain[20];
        for (int i = 0; i < kSub; ++i)
            power[t.band_of[i]] += std::norm(sub[i]);
        for (int b = 0; b < 20; ++b) {
            m_peak[b] = std::max(m_peak[b] * 25098.0 / 32768.0, power[b]);
            m_smooth_power[b] = 0.75 * m_smooth_power[b] + 0.25 * power[b];
            m_smooth_diff[b] = 0.75 * m_smooth_diff[b] + 0.25 * (m_peak[b] - power[b]);
            gain[b] = 1.5 * m_smooth_diff[b] <= m_smooth_power[b] ? 1.0 : m_smooth_power[b] / (1.5 * m_smooth_diff[b]);
        }

        cd dec[kSub];
        for (int i = 0; i < kSub; ++i) {
            if (i < kHybrid + 20) {
                cd v = m_pre[m_pre_pos][i] * cd(t.phi[i][0], t.phi[i][1]) / 1073741824.0;
                m_pre[m_pre_pos][i] = sub[i];
                for (int m = 0; m < 3; ++m) {
                    cd& line = m_links[m][m_link_pos[m]][i];
                    const double ag = t.ag[i][m] / 1073741824.0;
                    const cd out = line * cd(t.q[i][m][0], t.q[i][m][1]) / 1073741824.0 - ag * v;
                    line = v + ag * out;
                    v = out;
                }
                dec[i] = v;
            } else if (i < kHybrid + 32) {
                dec[i] = m_long[m_long_pos][i];
                m_long[m_long_pos][i] = sub[i];
            } else {
                dec[i] = m_short[i];
                m_short[i] = sub[i];
            }
        }
        m_pre_pos ^= 1;
        for (int m = 0; m < 3; ++m)
            m_link_pos[m] = (m_link_pos[m] + 1) % (3 + m);
        m_long_pos = (m_long_pos + 1) % 14;

        // the coefficients move in equal steps to the targets, reached at the last slot
        for (int b = 0; b < 20; ++b)
            for (int j = 0; j < 4; ++j)
                m_h[b][j] = m_from[b][j] + (m_target[b][j] - m_from[b][j]) * (n + 1) / 32.0;
        cd l[kSub], r[kSub];
        for (int i = 0; i < kSub; ++i) {
            const int b = t.band_of[i];
            const cd d = dec[i] * gain[b];
            l[i] = m_h[b][0] * sub[i] + m_h[b][2] * d;
            r[i] = m_h[b][1] * sub[i] + m_h[b][3] * d;
        }
        left[0] = right[0] = 0;
        for (int q = 0; q < 8; ++q) {
            left[0] += l[q];
            right[0] += r[q];
        }
        for (int b = 1; b <= 2; ++b) {
            left[b] = l[8 + 2 * (b - 1)] + l[9 + 2 * (b - 1)];
            right[b] = r[8 + 2 * (b - 1)] + r[9 + 2 * (b - 1)];
        }
        for (int k = 3; k < 64; ++k) {
            left[k] = l[kHybrid + k - 3];
            right[k] = r[kHybrid + k - 3];
        }
    }

private:
    cd m_hist[13][3] = {};
    double m_peak[20] = {}, m_smooth_power[20] = {}, m_smooth_diff[20] = {};
    cd m_pre[2][kSub] = {};
    int m_pre_pos = 0;
    cd m_links[3][5][kSub] = {};
    int m_link_pos[3] = {};
    cd m_long[14][kSub] = {}, m_short[kSub] = {};
    int m_long_pos = 0;
    double m_h[20][4], m_from[20][4] = {}, m_target[20][4] = {};
};

// Subband slots with the spectrum of music: band k at about -3 dB an octave
// (noise) with a tone in bands 1 and 9, a transient every 11 slots, scaled so
// that the loudest part lies near `peak`.
std::vector<cd> make_slots(int count, double peak)
{
    std::mt19937 rng(31);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<cd> x(static_cast<size_t>(count) * 64);
    for (int n = 0; n < count; ++n)
        for (int k = 0; k < 64; ++k) {
            cd v(noise(rng), noise(rng));
            v *= 0.18 / std::sqrt(k + 1.0) * (n % 11 == 0 ? 3.0 : 1.0);
            if (k == 1 || k == 9)
                v += 0.5 * std::polar(1.0, 2.3 * n * (k + 0.5));
            x[static_cast<size_t>(n) * 64 + k] = v * peak;
        }
    return x;
}

struct Errors {
    double sig[3] = {}, err[3] = {};  // bands 0-2, 3-22, 23-63
    double snr(int part) const { return 10 * std::log10(sig[part] / std::max(err[part], 1e-30)); }
    double total() const
    {
        return 10 * std::log10((sig[0] + sig[1] + sig[2]) / std::max(err[0] + err[1] + err[2], 1e-30));
    }
};

// Runs the decoder's PS and the model over `frames` frames of slots at `peak`.
Errors run(int frames, double peak)
{
    const int slots = frames * 32;
    const std::vector<cd> x = make_slots(slots + 6, peak);
    aac::PsState* s = aac::ps_create();
    EXPECT_NE(s, nullptr);
    Model model;
    Errors e;
    auto fixed = [](const cd& v, int32_t* out) {
        out[0] = static_cast<int32_t>(std::lround(v.real()));
        out[1] = static_cast<int32_t>(std::lround(v.imag()));
    };
    for (int f = 0; f < frames; ++f) {
        const Params p = params_of(f);
        const aac::PsFrame pf = frame_of(p);
        aac::ps_decode(s, &pf);
        model.start_frame(p);
        // the frame's samples as the decoder holds them, with the look-ahead slots
        std::vector<int32_t> frame((32 + 6) * 64 * 2);
        for (size_t i = 0; i < frame.size() / 2; ++i)
            fixed(x[static_cast<size_t>(f) * 32 * 64 + i], &frame[2 * i]);
        aac::ps_apply(s, aac::ps_headroom32(frame.data(), static_cast<int>(frame.size())));
        for (int n = 0; n < 32; ++n) {
            int32_t l[64][2], r[64][2], ahead[3][2];
            std::memcpy(l, &frame[static_cast<size_t>(n) * 128], sizeof l);
            std::memcpy(ahead, &frame[static_cast<size_t>(n + 6) * 128], sizeof ahead);
            cd in[64], ah[3], ml[64], mr[64];
            for (int k = 0; k < 64; ++k)
                in[k] = cd(l[k][0], l[k][1]);
            for (int k = 0; k < 3; ++k)
                ah[k] = cd(ahead[k][0], ahead[k][1]);
            aac::ps_process_slot(s, n, ahead, l, r, 64, 64);
            model.slot(n, ah, in, ml, mr);
            if (f == 0)
                continue;  // both start from silence; the first frame only fills the lines
            for (int k = 0; k < 64; ++k) {
                const int part = k < 3 ? 0 : k < 23 ? 1 : 2;
                const cd dl = cd(l[k][0], l[k][1]) - ml[k], dr = cd(r[k][0], r[k][1]) - mr[k];
                e.sig[part] += std::norm(ml[k]) + std::norm(mr[k]);
                e.err[part] += std::norm(dl) + std::norm(dr);
            }
        }
    }
    aac::ps_destroy(s);
    return e;
}

// Full scale (the subband samples of a full-scale core reach about 2^28) down
// to 60 dB below it. Measured: 64.5, 65.5, 64.9 and 57.6 dB (each band range
// within 0.4 dB of that down to -40 dB; at -60 dB the transient gains, from
// powers of samples shifted right by 8, are what falls off). The same code
// with 32-bit delay lines and Q30 coefficients measured 84.5, 88.2, 78.3 and
// 58.6 dB: the all-pass lines' words, two bits below the frame's peak, and the
// Q14 steps of the coefficients cost most of the difference.
TEST(ParametricStereoModel, OutputFollowsTheDoubleModelAtEveryLevel)
{
    struct Case {
        double db;
        double min_total, min_part;
    };
    const Case cases[] = {{0, 61, 60}, {-20, 61, 60}, {-40, 61, 60}, {-60, 54, 52}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        const Errors e = run(6, std::ldexp(1.0, 27) * std::pow(10.0, c.db / 20));
        std::printf("%+3.0f dB: against the model %.1f dB (bands 0-2 %.1f, 3-22 %.1f, 23-63 %.1f)\n", c.db, e.total(),
                    e.snr(0), e.snr(1), e.snr(2));
        EXPECT_GE(e.total(), c.min_total);
        for (int part = 0; part < 3; ++part)
            EXPECT_GE(e.snr(part), c.min_part) << "bands " << (part == 0 ? "0-2" : part == 1 ? "3-22" : "23-63");
    }
}

}  // namespace
