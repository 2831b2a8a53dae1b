// The SBR decoder's two subband domains: real for two-channel cores, complex
// for single channels. Driven directly, without SBR data (the QMF banks alone),
// so that the output is the core signal at twice its rate whichever domain
// runs, and a change of the core's channel count must not be heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "aac_harness.h"
#include "media/audio/aac/aac_sbr.h"
#include "media/audio/aac/aac_sbr_dec.h"
#include "media/audio/aac/aac_tables.h"
#include "sbr_writer.h"
#include "testsupport.h"

namespace {

// Limits of the envelope check, against the measured figures (see below).
constexpr double kEnvelopeDb = 0.5;
constexpr double kEnvelopeSnr = 30.0;

// A 24 kHz core signal: two tones.
int16_t core_sample(long n)
{
    return static_cast<int16_t>(std::lround(6000 * std::sin(0.2618 * n) + 3000 * std::sin(1.9 * n + 1)));
}

struct Output {
    std::vector<int16_t> left, right;  // 2048 samples a frame
};

// Decodes `channels[f]` channels (1 or 2) in frame f, both carrying the same
// core signal; the right output of a single channel is the left one, as the
// core copies it.
Output run(const std::vector<int>& channels)
{
    aac::SbrDecoder* d = aac::sbrdec_create(24000, false, 0);
    EXPECT_NE(d, nullptr);
    Output out;
    std::vector<int16_t> t0(2048), t1(2048);
    int16_t* const time[2] = {t0.data(), t1.data()};
    long n = 0;
    for (int c : channels) {
        for (int i = 0; i < 1024; ++i)
            t0[i] = t1[i] = core_sample(n + i);
        n += 1024;
        int ch = c;
        const int got = aac::sbrdec_apply(d, nullptr, time, &ch, false);
        EXPECT_EQ(got, 2048);
        EXPECT_EQ(ch, c);
        out.left.insert(out.left.end(), t0.begin(), t0.end());
        out.right.insert(out.right.end(), (c == 2 ? t1 : t0).begin(), (c == 2 ? t1 : t0).end());
    }
    aac::sbrdec_destroy(d);
    return out;
}

double frame_snr(const std::vector<int16_t>& a, const std::vector<int16_t>& ref, int f)
{
    double e = 0, s = 0;
    for (int i = 2048 * f; i < 2048 * (f + 1); ++i) {
        e += (a[i] - ref[i]) * static_cast<double>(a[i] - ref[i]);
        s += ref[i] * static_cast<double>(ref[i]);
    }
    return e > 0 ? 10 * std::log10(s / e) : 200;
}

// Two channels, one, two again and one again: every frame matches the
// single-channel (complex) run. The frames after each change need the
// carried slots analysed again in the new domain, and the joining channel
// the single one's histories. Measured: at least 78 dB in every frame after
// the first (the two domains differ by their rounding and by the real bank's
// aliasing near the top band).
TEST(SbrSubbandDomains, ChangingCoreChannelsIsNotHeard)
{
    std::vector<int> mono(40, 1), mixed;
    for (int f = 0; f < 40; ++f)
        mixed.push_back((f / 10) % 2 == 0 ? 2 : 1);
    const Output ref = run(mono);
    const Output got = run(mixed);
    double worst = 200;
    for (int f = 1; f < 40; ++f) {
        const double l = frame_snr(got.left, ref.left, f), r = frame_snr(got.right, ref.right, f);
        worst = std::min({worst, l, r});
        if (f % 10 <= 1)
            std::printf("frame %d (%d channels): left %.1f dB, right %.1f dB\n", f, mixed[f], l, r);
    }
    std::printf("worst frame: %.1f dB\n", worst);
    EXPECT_GE(worst, 70.0);
}

// ---- The real-valued path against a float model, envelope by envelope ----
//
// A float model of the low-power SBR path after the QMF analysis: it takes the
// decoder's low band and decoded frame (envelopes, noise floors, grid, inverse
// filtering) with the tables, patches and limiter bands, and makes the high band
// the standard's way in double precision: linear prediction and chirp factors,
// the aliasing degrees from the reflection coefficients, patching, energies,
// gains with the limiter and the boost, the aliasing reduction of the real
// domain, and the noise floor. Each envelope's high band is then compared with
// the decoder's, band by band in energy and as a waveform.

struct ModelChan {
    double bw[5] = {};
    int invf_prev[5] = {};
    int noise_index = 0;
    bool la_at_end = false;  // the previous frame's pointer named its last envelope
};

struct ModelOptions {
    bool alias_reduction = true;
    int bad_env = -1;  // frame envelope whose decoder output is scaled (a mutation)
    double bad_env_db = 0;
};

struct EnvResult {
    int frame, channel, env;
    double worst_db;  // largest band energy difference, decoder against model
    double snr_db;    // waveform of the envelope's high band
};

struct LpModel {
    ModelChan ch[2];
    ModelOptions opt;
    int frame[2] = {};
    std::vector<EnvResult> results;

    static double chirp(int mode, int prev_mode, double prev)
    {
        static const double kNew[4] = {0, 0.75, 0.9, 0.98};
        double nb = kNew[mode & 3];
        if (mode == 0)
            nb = prev_mode == 1 ? 0.6 : 0;
        if (mode == 1 && prev_mode == 0)
            nb = 0.6;
        double bw = nb < prev ? 0.75 * nb + 0.25 * prev : 0.90625 * nb + 0.09375 * prev;
        if (bw < 0.015625)
            bw = 0;
        return std::min(bw, 0.99609375);
    }

    void observe(const aac::SbrChannelView& v)
    {
        if (!v.lp)
            return;
        const aac::SbrFreqTables& t = *v.tables;
        const aac::SbrFrameData& f = *v.frame;
        ModelChan& mc = ch[v.channel];
        const int fno = frame[v.channel]++;
        const int kx = t.kx, k2 = t.k2, M = k2 - kx;
        const double one = std::ldexp(1.0, 2 * v.scale);  // the standard's 1 in energies
        auto X = [&](int slot, int band) { return double(v.low[slot][band][0]); };
        auto noise_band = [&](int m) {
            int g = 0;
            while (g + 1 < t.n_q && m >= t.noise[g + 1])
                ++g;
            return g;
        };
        // chirp factors
        double bw[5];
        for (int i = 0; i < t.n_q; ++i)
            bw[i] = chirp(f.invf[i], mc.invf_prev[i], mc.bw[i]);
        // prediction and reflection coefficients of the source bands
        double a0[32] = {}, a1[32] = {}, refl[32] = {};
        int lo = 32;
        for (int i = 0; i < v.n_patches; ++i)
            lo = std::min(lo, v.patch_start[i]);
        lo = std::max(1, lo - 2);
        for (int p = 1; p < std::min(kx, 32); ++p) {
            double r01 = 0, r02 = 0, r11 = 0, r12 = 0, r22 = 0;
            for (int n = 0; n < 38; ++n) {
                const double a = X(n + 2, p), b = X(n + 1, p), c = X(n, p);
                r01 += a * b;
                r02 += a * c;
                r11 += b * b;
                r12 += b * c;
                r22 += c * c;
            }
            if (p >= lo && r11 > 0)
                refl[p] = std::clamp(-r01 / r11, -1.0, 1.0);
            const double det = r11 * r22 - r12 * r12 / (1 + 1e-6);
            double al1 = det != 0 ? (r01 * r12 - r02 * r11) / det : 0;
            double al0 = r11 != 0 ? -(r01 + al1 * r12) / r11 : 0;
            if (std::fabs(al0) >= 4 || std::fabs(al1) >= 4)
                al0 = al1 = 0;
            a0[p] = al0;
            a1[p] = al1;
        }
        // aliasing degrees of the low bands, then of the generated ones
        double deg_low[64] = {}, deg[64] = {};
        for (int k = std::max(lo, 2); k < std::min(kx, 32); ++k) {
            const bool odd = k & 1;
            if (!((odd && refl[k] > 0) || (!odd && refl[k] < 0)))
                continue;
            const bool pos = refl[k] > 0;
            const bool same1 = pos ? refl[k - 1] > 0 : refl[k - 1] < 0;
            const bool opp2 = pos ? refl[k - 2] < 0 : refl[k - 2] > 0;
            if (same1) {
                deg_low[k] = 1;
                if (opp2)
                    deg_low[k - 1] = 1 - refl[k - 1] * refl[k - 1];
            } else if (opp2) {
                deg_low[k] = 1 - refl[k - 1] * refl[k - 1];
            }
        }
        // the generated high band over the envelopes' slots
        static double xh[40][64];
        const int l0 = 2 * f.t_env[0], l1 = 2 * f.t_env[f.num_env];
        for (auto& s : xh)
            for (double& x : s)
                x = 0;
        int k = kx;
        for (int i = 0; i < v.n_patches; ++i)
            for (int x = 0; x < v.patch_count[i] && k < 64; ++x, ++k) {
                const int p = v.patch_start[i] + x;
                deg[k] = x == 0 ? 0 : deg_low[p];
                const double b = bw[noise_band(k)];
                for (int l = l0; l < l1; ++l)
                    xh[l][k] = X(l + 2, p) + b * a0[p] * X(l + 1, p) + b * b * a1[p] * X(l, p);
            }
        // dequantised envelopes (per envelope and band) and noise floors
        auto env_value = [&](int e, int band) {
            int pos = 0;
            for (int j = 0; j < e; ++j)
                pos += f.freq_res[j] ? t.n_high : t.n_low;
            const double step = f.amp_res ? 1.0 : 0.5;
            const double scale = one;
            if (!v.pair)
                return scale * 64 * std::pow(2.0, step * f.env[pos + band]);
            const aac::SbrFrameData& f0 = v.channel == 0 ? f : *v.pair;
            const aac::SbrFrameData& f1 = v.channel == 0 ? *v.pair : f;
            const double pan = f0.amp_res ? 12 : 24;
            const double level = scale * 64 * std::pow(2.0, step * f0.env[pos + band] + 1);
            const double r = std::pow(2.0, step * (pan - f1.env[pos + band]));
            return v.channel == 0 ? level / (1 + r) : level * r / (1 + r);
        };
        auto noise_value = [&](int q, int band) {
            if (!v.pair)
                return std::pow(2.0, 6 - f.noise[q * t.n_q + band]);
            const aac::SbrFrameData& f0 = v.channel == 0 ? f : *v.pair;
            const aac::SbrFrameData& f1 = v.channel == 0 ? *v.pair : f;
            const double level = std::pow(2.0, 7 - f0.noise[q * t.n_q + band]);
            const double r = std::pow(2.0, 12 - f1.noise[q * t.n_q + band]);
            return v.channel == 0 ? level / (1 + r) : level * r / (1 + r);
        };
        static const double kLimGain[4] = {0.70795 * 0.70795, 1, 1.41254 * 1.41254, 1e10};
        const double eps = std::ldexp(1.0, -28);
        const int la = f.pointer_la;
        const int la_prev = mc.la_at_end ? 0 : -1;
        static double ym[40][64];
        for (int e = 0; e < f.num_env; ++e) {
            const int s0 = 2 * f.t_env[e], s1 = 2 * f.t_env[e + 1];
            const bool high = f.freq_res[e] != 0;
            const uint8_t* F = high ? t.high : t.low;
            const int nF = high ? t.n_high : t.n_low;
            const int qi = (f.num_noise == 2 && f.t_env[e] >= f.t_noise[1]) ? 1 : 0;
            const bool noise_on = e != la && e != la_prev;
            double Ec[64] = {}, Eo[64] = {}, G[64] = {}, QM[64] = {};
            for (int m = kx; m < k2; ++m) {
                double s = 0;
                for (int l = s0; l < s1; ++l)
                    s += xh[l][m] * xh[l][m];
                Ec[m] = 2 * s / (s1 - s0);  // a real sample carries half a complex one's energy
            }
            if (!v.interpol_freq)
                for (int i = 0; i < nF; ++i) {
                    double s = 0;
                    for (int m = F[i]; m < F[i + 1]; ++m)
                        s += Ec[m];
                    for (int m = F[i]; m < F[i + 1]; ++m)
                        Ec[m] = s / (F[i + 1] - F[i]);
                }
            int band = 0;
            for (int m = kx; m < k2; ++m) {
                while (band + 1 < nF && m >= F[band + 1])
                    ++band;
                Eo[m] = env_value(e, band);
                const double q = noise_value(qi, noise_band(m));
                G[m] = noise_on ? Eo[m] / ((one + Ec[m]) * (1 + q)) : Eo[m] / (one + Ec[m]);
                QM[m] = Eo[m] * q / (1 + q);
            }
            for (int b = 0; b < v.n_lim; ++b) {
                const int m0 = std::max(v.lim[b], kx), m1 = std::min(v.lim[b + 1], k2);
                if (m0 >= m1)
                    continue;
                double so = eps, sc = eps;
                for (int m = m0; m < m1; ++m) {
                    so += Eo[m];
                    sc += Ec[m];
                }
                const double gmax = std::min(kLimGain[v.limiter_gains & 3] * so / sc, 1e10);
                double den = eps;
                for (int m = m0; m < m1; ++m) {
                    if (G[m] > gmax) {
                        QM[m] *= gmax / G[m];
                        G[m] = gmax;
                    }
                    den += Ec[m] * G[m] + (noise_on ? QM[m] : 0);
                }
                const double boost = std::min(so / den, 1.584893192 * 1.584893192);
                for (int m = m0; m < m1; ++m) {
                    G[m] *= boost;
                    QM[m] *= boost;
                }
            }
            if (opt.alias_reduction) {
                // groups of bands whose upper neighbour is aliased: each gain moves
                // toward the group's common gain, the group keeping its energy
                int m = kx;
                while (m + 1 < k2) {
                    if (deg[m + 1] == 0) {
                        ++m;
                        continue;
                    }
                    int b = m + 1;
                    while (b + 1 < k2 && deg[b + 1] != 0)
                        ++b;
                    double so = eps, sc = eps, before = eps, after = eps;
                    for (int j = m; j <= b; ++j) {
                        so += Eo[j];
                        sc += Ec[j];
                        before += Ec[j] * G[j];
                    }
                    for (int j = m; j <= b; ++j) {
                        const double a = std::max(deg[j], j + 1 < 64 ? deg[j + 1] : 0.0);
                        G[j] = a * so / sc + (1 - a) * G[j];
                        after += Ec[j] * G[j];
                    }
                    for (int j = m; j <= b; ++j)
                        G[j] *= before / after;
                    m = b + 1;
                }
            }
            for (int l = s0; l < s1; ++l) {
                for (int m = kx; m < k2; ++m) {
                    double y = xh[l][m] * std::sqrt(G[m]);
                    if (noise_on)
                        y += std::sqrt(QM[m]) * aac::kSbrNoiseTable[(mc.noise_index + (m - kx) + 1) & 511][0] / 32768.0;
                    ym[l][m] = y;
                }
                mc.noise_index = (mc.noise_index + M) & 511;
            }
            // the decoder's envelope against the model's, band by band
            const double mutate = e == opt.bad_env ? std::pow(10.0, opt.bad_env_db / 20) : 1.0;
            double worst = 0, sig = 0, err = 0, top = 0;
            std::vector<double> ed(static_cast<size_t>(nF)), em(static_cast<size_t>(nF));
            for (int i = 0; i < nF; ++i)
                for (int m = std::max<int>(F[i], kx); m < std::min<int>(F[i + 1], k2); ++m)
                    for (int l = s0; l < s1; ++l) {
                        const double yd = v.high[l][m][0] * mutate, y = ym[l][m];
                        ed[size_t(i)] += yd * yd;
                        em[size_t(i)] += y * y;
                        sig += y * y;
                        err += (yd - y) * (yd - y);
                    }
            for (double x : em)
                top = std::max(top, x);
            for (int i = 0; i < nF; ++i)
                if (em[size_t(i)] > top * 1e-4 && em[size_t(i)] > 0)
                    worst = std::max(worst, std::fabs(10 * std::log10(std::max(ed[size_t(i)], 1e-30) / em[size_t(i)])));
            results.push_back({fno, v.channel, e, worst, err > 0 ? 10 * std::log10(sig / err) : 200});
        }
        for (int i = 0; i < 5; ++i) {
            mc.bw[i] = bw[i];
            mc.invf_prev[i] = f.invf[i];
        }
        mc.la_at_end = f.pointer_la == f.num_env;
    }
};

void observe_lp(const aac::SbrChannelView& v, void* user) { static_cast<LpModel*>(user)->observe(v); }

// A stereo core with SBR in varied frames (grids of up to four envelopes with a
// transient pointer, both delta directions, 3 dB steps, noise floors, inverse
// filtering), plain and coupled, decoded with the model watching: every
// envelope's high band matches the model in each band's energy and as a
// waveform. The same check with the model's aliasing reduction left out, and
// with one envelope of the decoder's output 1 dB off, must fail: the check sees
// both. (ffmpeg and sox make the core.) Measured: worst band 0.22 dB (coupled
// 0.29 dB), worst envelope waveform 38.0 dB (46.5 dB); the model without its
// aliasing reduction is 15.3 dB off. Run against broken decoders, the check put
// 220 of 222 envelopes outside with the aliasing reduction left out, and 56 with
// one band's gain in the second envelope 1 dB high.
TEST(SbrRealPath, EveryEnvelopeMatchesAFloatModel)
{
    const qvtest::fs::path dir = qvtest::scratch_dir("aac_sbr_lp_model");
    QV_REQUIRE_TOOL("ffmpeg");
    QV_REQUIRE_TOOL("sox");
    const std::string wav = (dir / "core.wav").string(), aac = (dir / "core.aac").string();
    ASSERT_EQ(qvtest::run("sox -R -n -r 24000 -c 2 " + wav +
                          " synth 1.5 pinknoise pinknoise synth 1.5 sine mix 300-3000 sine mix 400-4000 gain -12 2>&1")
                  .status,
              0);
    ASSERT_EQ(
        qvtest::run("ffmpeg -v error -y -i " + wav + " -c:a aac -b:a 48k -aac_pns 0 -f adts " + aac + " 2>&1").status,
        0);
    const std::vector<uint8_t> lc = qvtest::read_file(aac);
    struct Case {
        const char* name;
        bool coupling;
        ModelOptions model;
        bool expect_match;
    };
    const Case cases[] = {
        {"plain", false, {}, true},
        {"coupled", true, {}, true},
        {"model without aliasing reduction", false, {false, -1, 0}, false},
        {"second envelope 1 dB off", false, {true, 1, 1.0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        aactest::SbrWriterOptions o;
        o.rich = true;
        o.seed = 7;
        o.coupling = c.coupling;
        o.sinusoids = false;
        o.noise_level = 12;
        std::string err;
        const auto he = aactest::sbr_graft(lc, o, &err);
        ASSERT_FALSE(he.empty()) << err;
        LpModel model;
        model.opt = c.model;
        aac::sbrdec_set_observer(observe_lp, &model);
        const auto ours = aactest::decode_bytes(he, 1);
        aac::sbrdec_set_observer(nullptr, nullptr);
        EXPECT_EQ(ours.errors, 0);
        ASSERT_GT(model.results.size(), 100u);
        double worst_db = 0, worst_snr = 200;
        size_t bad = 0;
        for (const EnvResult& r : model.results) {
            worst_db = std::max(worst_db, r.worst_db);
            worst_snr = std::min(worst_snr, r.snr_db);
            bad += r.worst_db > kEnvelopeDb || r.snr_db < kEnvelopeSnr;
        }
        std::printf("%s: %zu envelopes, worst band %.3f dB, worst waveform %.1f dB, %zu outside\n", c.name,
                    model.results.size(), worst_db, worst_snr, bad);
        if (c.expect_match)
            EXPECT_EQ(bad, 0u);
        else
            EXPECT_GT(bad, 0u) << "the check does not see it";
    }
}

}  // namespace
