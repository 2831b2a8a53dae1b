// HE-AAC and HE-AAC v2 decoding against the float decoders: streams made at
// test time by the test-only writer on an ffmpeg LC core, decoded by ours,
// faad and ffmpeg. Each case states the measured figures it is held to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "aac_harness.h"
#include "media/audio/aac/aac_alloc.h"
#include "media/audio/aac/aac_core.h"
#include "media/audio/aac/aac_sbr.h"
#include "media/audio/aac/aac_sbr_dec.h"
#include "media/audio/aac/aac_tables.h"
#include "media/runtime/stream.h"
#include "sbr_writer.h"
#include "testsupport.h"

namespace {

aactest::Scratch& fx()
{
    static aactest::Scratch f("aac_sbr_decode");
    return f;
}

// The LC cores (24 kHz, from sox signals) of the cases below, all made by one ffmpeg run
// at the first one's use.
const aactest::CoreSignal kCores[] = {
    {"sig1", 1, "synth 1.5 sine 300-3000 pinknoise gain -12"},
    {"sig2", 2, "synth 1.5 sine 300-3000 pinknoise gain -12"},
    {"mix2", 2, "synth 1.5 pinknoise pinknoise synth 1.5 sine mix 300-3000 sine mix 400-4000 gain -12"},
    {"sine", 1, "synth 1.5 sine 300-3000 gain -12"},
    {"oom", 1, "synth 1 sine 300 sine 5000 gain -12"},
    {"switch2", 2, "synth 1.8 sine 700 gain -10"},
    {"switch1", 1, "synth 1.8 sine 700 gain -10"},
    {"blocks", 2, "synth 3 sine 500 pinknoise gain -14"},
    {"limit_stereo", 2, "synth 1 pinknoise synth 1 sine mix 300-3000 gain -12"},
    {"limit_ps", 1, "synth 1 pinknoise synth 1 sine mix 300-3000 gain -12"},
    {"merge2", 2, "synth 1.5 pinknoise pinknoise synth 1.5 sine mix 300-3000 sine mix 400-4000 gain -12"},
    {"merge1", 1, "synth 1.5 pinknoise synth 1.5 sine mix 300-3000 gain -12"},
};

// An LC core at 24 kHz from a sox signal.
std::vector<uint8_t> core(const std::string& name, int channels, const std::string& synth)
{
    static const bool made = [] {
        aactest::make_lc_cores(fx(), {std::begin(kCores), std::end(kCores)});
        return true;
    }();
    (void)made;
    for (const aactest::CoreSignal& c : kCores)
        if (c.name == name)
            EXPECT_TRUE(c.channels == channels && c.synth == synth) << name << " is another signal in kCores";
    return aactest::lc_core(fx(), name, channels, synth);
}

std::vector<float> faad_ref(const std::string& aac)
{
    fx().sh("faad -q -f 2 -b 4 -o " + aac + ".faad.f32 " + aac);
    return aactest::read_f32(aac + ".faad.f32");
}
// ffmpeg's decodes of several streams, in one run of it.
std::vector<std::vector<float>> ffmpeg_refs(const std::vector<std::string>& aacs)
{
    std::vector<aactest::FfmpegJob> jobs;
    for (const std::string& aac : aacs)
        jobs.push_back({"", aac, "-f f32le -acodec pcm_f32le", aac + ".ff.f32"});
    fx().sh(aactest::ffmpeg_command(jobs));
    std::vector<std::vector<float>> refs;
    for (const std::string& aac : aacs)
        refs.push_back(aactest::read_f32(aac + ".ff.f32"));
    return refs;
}

// SNR (dB) of the bands [b0, b1) of 64 (375 Hz each at 48 kHz) against a
// reference at lag 0. Bands 24-40 (9-15 kHz) are where the writer's SBR range lies.
double band_snr(const std::vector<int16_t>& ours, const std::vector<float>& ref, int b0, int b1)
{
    std::vector<double> diff, r;
    for (size_t i = 0; i < ours.size() && i < ref.size(); ++i) {
        diff.push_back(ours[i] - ref[i] * 32768.0);
        r.push_back(ref[i] * 32768.0);
    }
    auto ed = aactest::band_energies(diff, 2, 64), er = aactest::band_energies(r, 2, 64);
    double sd = 0, sr = 0;
    for (int b = b0; b < b1; ++b) {
        sd += std::pow(10.0, ed[b] / 10);
        sr += std::pow(10.0, er[b] / 10);
    }
    return 10 * std::log10(sr / sd);
}
double hf_snr(const std::vector<int16_t>& ours, const std::vector<float>& ref) { return band_snr(ours, ref, 24, 40); }

// Level differences (dB) of ours against a reference in the SBR range (bands
// 24-40 of 64): the largest of any one band, and of the range's total.
struct LevelDiff {
    double band_max = 0, total = 0;
};
LevelDiff hf_levels(const std::vector<int16_t>& ours, const std::vector<float>& ref)
{
    std::vector<double> a, r;
    for (size_t i = 0; i < ours.size() && i < ref.size(); ++i) {
        a.push_back(ours[i]);
        r.push_back(ref[i] * 32768.0);
    }
    auto ea = aactest::band_energies(a, 2, 64), er = aactest::band_energies(r, 2, 64);
    LevelDiff d;
    double sa = 0, sr = 0;
    for (int b = 24; b < 40; ++b) {
        d.band_max = std::max(d.band_max, std::fabs(ea[b] - er[b]));
        sa += std::pow(10.0, ea[b] / 10);
        sr += std::pow(10.0, er[b] / 10);
    }
    d.total = 10 * std::log10(sa / sr);
    return d;
}

class SbrDecode : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("faad");
        QV_REQUIRE_TOOL("sox");
    }
};

// Without SBR data the decoder plays an LC core at twice its rate through the
// QMF banks alone; faad does the same with a 24 kHz LC stream (implicit SBR).
// Measured: mono (complex banks) lag 0, RMS 0.41 LSB, max 1.5, SNR 77.3 dB;
// stereo (real banks) RMS 0.47, max 4.5, SNR 80.0 dB.
TEST_F(SbrDecode, QmfBanksAloneMatchFaadOnAnLcCore)
{
    for (int channels : {1, 2}) {
        auto lc = core("sig" + std::to_string(channels), channels, "synth 1.5 sine 300-3000 pinknoise gain -12");
        const std::string path = fx().p("lc" + std::to_string(channels) + ".aac");
        qvtest::write_file(path, lc);
        auto ours = aactest::decode_bytes(lc, 0);  // detection 0: SBR assumed from the rate
        EXPECT_EQ(ours.info.sample_rate, 48000);
        auto fa = faad_ref(path);
        auto r = aactest::compare(ours.pcm, fa, ours.channels, 4096);
        std::printf("QMF only, %d channels, vs faad: lag %d rms %.2f max %.1f snr %.1f\n", channels, r.lag, r.rms,
                    r.max, r.snr_db);
        EXPECT_EQ(r.lag, 0);
        EXPECT_LE(r.rms, 0.55);
        EXPECT_LE(r.max, channels == 1 ? 3.0 : 6.0);
    }
}

// Writer-made HE-AAC against faad (lag 0) and ffmpeg (lag 2048: it outputs the
// priming frame). Measured against both: mono 78.7 dB (RMS 0.35 LSB, max 1.1).
// A stereo core runs the real subband domain, whose high band matches the
// float decoders' complex one in level, not in waveform: whole signal 37.9 dB,
// the band below 4.5 kHz (under this stream's crossover) 85.9 dB, high-band
// levels within 1.7 dB per 375 Hz band and 0.4 dB in total.
TEST_F(SbrDecode, HeAacMatchesFaadAndFfmpeg)
{
    struct Case {
        const char* name;
        int channels;
        bool ps;
        double min_snr, min_low, max_band_db, max_total_db;
    };
    const Case cases[] = {{"mono", 1, false, 75.0, 76.0, 0.2, 0.1}, {"stereo", 2, false, 35.0, 85.0, 2.5, 1.0}};
    std::vector<std::vector<uint8_t>> streams;
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lc = core(std::string("sig") + std::to_string(c.channels), c.channels,
                       "synth 1.5 sine 300-3000 pinknoise gain -12");
        aactest::SbrWriterOptions o;
        o.ps = c.ps;
        std::string err;
        streams.push_back(aactest::sbr_graft(lc, o, &err));
        ASSERT_FALSE(streams.back().empty()) << err;
        paths.push_back(fx().p(std::string(c.name) + ".aac"));
        qvtest::write_file(paths.back(), streams.back());
    }
    const auto ffs = ffmpeg_refs(paths);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const auto& he = streams[k];
        auto ours = aactest::decode_bytes(he, 1);
        EXPECT_EQ(ours.info.sample_rate, 48000);
        EXPECT_EQ(ours.errors, 0);
        auto fa = faad_ref(paths[k]);
        const auto& ff = ffs[k];
        const int ch = ours.channels;
        ASSERT_EQ(ch, 2);
        auto r1 = aactest::compare(ours.pcm, fa, ch, 4096);
        auto r2 = aactest::compare(ours.pcm, ff, ch, 4096);
        std::printf("%s vs faad: lag %d rms %.2f max %.1f snr %.1f\n", c.name, r1.lag, r1.rms, r1.max, r1.snr_db);
        std::printf("%s vs ffmpeg: lag %d rms %.2f max %.1f snr %.1f\n", c.name, r2.lag, r2.rms, r2.max, r2.snr_db);
        const auto lv = hf_levels(ours.pcm, fa);
        const double low = band_snr(ours.pcm, fa, 0, 12);
        std::printf("%s: below 4.5 kHz snr %.1f, high band levels: band max %.2f dB, total %.2f dB\n", c.name, low,
                    lv.band_max, lv.total);
        EXPECT_EQ(r1.lag, 0);
        EXPECT_EQ(r2.lag, 2048);
        EXPECT_GE(r1.snr_db, c.min_snr);
        EXPECT_GE(r2.snr_db, c.min_snr);
        EXPECT_GE(low, c.min_low);
        EXPECT_LE(lv.band_max, c.max_band_db);
        EXPECT_LE(std::fabs(lv.total), c.max_total_db);
    }
}

// HE-AAC v2: a mono core with parametric stereo (baseline, R_a) gives stereo
// that matches both float decoders. Measured SNR against faad / ffmpeg: levels
// only 73.4-74.0 / 71.2-71.8 dB, 20 bands 70.7 / 69.4, decorrelation
// 62.6 / 62.4 (the two decoders agree with each other at 74 dB).
TEST_F(SbrDecode, ParametricStereoMatchesFaadAndFfmpeg)
{
    struct Case {
        const char* name;
        int iid_mode, icc_mode;
        std::vector<int> iid, icc;
        double min_snr;
    };
    const Case cases[] = {
        {"ps_flat", 0, 0, {}, {}, 68},                                  // L = R
        {"ps_iid10", 0, 0, {0, 3, -3, 5, -5, 7, 2, -2, 1, 4}, {}, 68},  // levels only
        {"ps_iid20", 1, 1, {0, 3, -3, 5, -5, 7, 2, -2, 1, 4, 6}, {0, 1}, 66},
        {"ps_fine", 3, 0, {0, 9, -12, 15, -5, 7, 2, -2, 1, 4}, {}, 68},
        {"ps_icc", 0, 0, {0, 3, -3, 5}, {0, 2, 4, 6, 1, 7, 3}, 59},  // decorrelation
    };
    auto lc = core("sig1", 1, "synth 1.5 sine 300-3000 pinknoise gain -12");
    std::vector<std::vector<uint8_t>> streams;
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        aactest::SbrWriterOptions o;
        o.ps = true;
        o.ps_iid_mode = c.iid_mode;
        o.ps_icc_mode = c.icc_mode;
        o.ps_iid = c.iid;
        o.ps_icc = c.icc;
        std::string err;
        streams.push_back(aactest::sbr_graft(lc, o, &err));
        ASSERT_FALSE(streams.back().empty()) << err;
        paths.push_back(fx().p(std::string(c.name) + ".aac"));
        qvtest::write_file(paths.back(), streams.back());
    }
    const auto ffs = ffmpeg_refs(paths);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        auto ours = aactest::decode_bytes(streams[k], 2);  // detection 2: PS found in the first frame
        EXPECT_EQ(ours.info.sample_rate, 48000);
        EXPECT_EQ(ours.info.channels, 2);
        ASSERT_EQ(ours.channels, 2);
        auto fa = faad_ref(paths[k]);
        const auto& ff = ffs[k];
        auto r1 = aactest::compare(ours.pcm, fa, 2, 4096);
        auto r2 = aactest::compare(ours.pcm, ff, 2, 4096);
        std::printf("%s vs faad: lag %d rms %.2f snr %.1f; vs ffmpeg: lag %d rms %.2f snr %.1f\n", c.name, r1.lag,
                    r1.rms, r1.snr_db, r2.lag, r2.rms, r2.snr_db);
        EXPECT_EQ(r1.lag, 0);
        EXPECT_EQ(r2.lag, 2048);
        EXPECT_GE(r1.snr_db, c.min_snr);
        EXPECT_GE(r2.snr_db, c.min_snr);
        // the two channels differ wherever the parameters say so
        double diff = 0;
        for (size_t i = 0; i + 1 < ours.pcm.size(); i += 2)
            diff += std::fabs(ours.pcm[i] - ours.pcm[i + 1]);
        if (c.iid.empty() && c.icc.empty())
            EXPECT_LT(diff / (ours.pcm.size() / 2), 2.0);
        else
            EXPECT_GT(diff / (ours.pcm.size() / 2), 20.0);
    }
}

// Frames whose first envelope, coded in frequency direction, does not start
// where the previous frame ended have that border moved to the previous end,
// with the first envelope's energies rescaled for its new length (the unit
// test below holds the rule). faad and ffmpeg play such frames with their own
// borders, so the high band's waveform differs from theirs in those frames
// (measured 13.4 / 15.9 dB in the high band, 50.7 / 51.7 dB overall); its level
// does not: band max 0.22 dB, total 0.09 dB against faad.
TEST_F(SbrDecode, FramesThatDoNotJoinStartWhereThePreviousEnded)
{
    auto lc = core("sig1", 1, "synth 1.5 sine 300-3000 pinknoise gain -12");
    aactest::SbrWriterOptions o;
    o.rich = true;
    o.seed = 7;
    o.noise_level = 30;
    o.sinusoids = false;
    o.misjoin = {5, 11, 17, 23, 29, 35, 41, 47, 53, 59};
    std::string err;
    auto he = aactest::sbr_graft(lc, o, &err);
    ASSERT_FALSE(he.empty()) << err;
    const std::string path = fx().p("misjoin.aac");
    qvtest::write_file(path, he);
    auto ours = aactest::decode_bytes(he, 1);
    EXPECT_EQ(ours.errors, 0);
    auto fa = faad_ref(path);
    auto r = aactest::compare(ours.pcm, fa, 2, 4096);
    const LevelDiff lv = hf_levels(ours.pcm, fa);
    std::printf(
        "misjoined frames vs faad: lag %d snr %.1f, high band %.1f dB; levels: band max %.2f dB, total %.2f dB\n",
        r.lag, r.snr_db, hf_snr(ours.pcm, fa), lv.band_max, lv.total);
    EXPECT_EQ(r.lag, 0);
    EXPECT_GE(r.snr_db, 45.0);  // the core band is untouched
    EXPECT_LE(lv.band_max, 0.5);
    EXPECT_LE(std::fabs(lv.total), 0.2);
}

// The border correction itself, case by case: a frame whose first envelope
// (slots 2-8) follows a frame that ended at this frame's slot 0, 1, 3, 8 or 9.
TEST(SbrBorderCorrection, FirstEnvelopeMovesToThePreviousEndWithItsEnergyKept)
{
    aac::SbrFreqTables t{};
    t.n_high = 4;
    t.n_low = 2;
    struct Case {
        int prev_end, amp_res, coupling, freq_res;
        int want_t0, want_grow;  // new first border, change of each first-envelope value
    };
    // log2(old / new) of the first envelope's lengths, in value steps: a step is
    // a factor 2 with amp_res 1 and sqrt 2 with amp_res 0 (toward minus infinity)
    const Case cases[] = {
        {0, 1, 0, 1, 0, -1},                      // 6 slots become 8: log2(6/8) = -0.41 -> -1
        {0, 0, 0, 1, 0, -1},                      // -0.83 half steps -> -1
        {1, 0, 0, 0, 1, -1},                      // 6 -> 7 slots, low resolution
        {3, 1, 0, 1, 3, 0},                       // 6 -> 5: +0.26 -> 0
        {3, 0, 0, 1, 3, 0},                       // +0.53 half steps -> 0
        {0, 0, 2, 1, 0, 0},                       // the balance channel keeps its values
        {8, 1, 0, 1, 2, 0},                       // the previous end is not before t_E[1]: nothing moves
        {9, 1, 0, 1, 2, 0},  {2, 1, 0, 1, 2, 0},  // joined
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "prev end " << c.prev_end << " amp_res " << c.amp_res << " coupling "
                                        << c.coupling);
        aac::SbrFrameData f{};
        f.num_env = 2;
        f.t_env[0] = 2;
        f.t_env[1] = 8;
        f.t_env[2] = 16;
        f.num_noise = 2;
        f.t_noise[0] = 2;
        f.t_noise[1] = 8;
        f.t_noise[2] = 16;
        f.freq_res[0] = c.freq_res;
        f.freq_res[1] = 1;
        f.amp_res = c.amp_res;
        f.coupling = c.coupling;
        const int16_t vals[8] = {10, 0, 20, 35, 7, 7, 7, 7};
        std::copy(vals, vals + 8, f.env);
        aac::sbr_scale_envelopes(t, f, c.prev_end);
        EXPECT_EQ(f.t_env[0], c.want_t0);
        EXPECT_EQ(f.t_noise[0], c.want_t0);
        EXPECT_EQ(f.t_env[1], 8);
        const int n = c.freq_res ? 4 : 2;
        for (int k = 0; k < 8; ++k) {
            const int want = k < n ? std::clamp(vals[k] + c.want_grow, 0, c.amp_res ? 35 : 70) : vals[k];
            EXPECT_EQ(f.env[k], want) << "value " << k;
        }
    }
    // a frame that became a quarter as long: energies four times as high
    aac::SbrFrameData f{};
    f.num_env = 1;
    f.t_env[0] = 0;
    f.t_env[1] = 16;
    f.freq_res[0] = 1;
    f.amp_res = 0;
    f.env[0] = 30;
    aac::SbrFreqTables t1{};
    t1.n_high = 1;
    aac::SbrFrameData g = f;
    g.t_env[1] = 4;
    g.t_env[0] = 0;
    aac::sbr_scale_envelopes(t1, g, 3);  // 4 slots -> 1: log2 4 = 2, four half steps
    EXPECT_EQ(g.env[0], 34);
    g = f;
    g.amp_res = 1;
    g.t_env[1] = 4;
    aac::sbr_scale_envelopes(t1, g, 3);  // two whole steps
    EXPECT_EQ(g.env[0], 32);
}

// Parameters sent for 34 bands are played at the 20-band resolution: each
// 20-band value is the mean of the 34-band values it covers (weights 2:1 where
// a band is split). With 34-band values that are equal within each group, the
// stream plays exactly as the same stream sent with the 20 mapped values.
// faad and ffmpeg keep the 34-band resolution: against them, varied
// 34-band parameters measured 12.8 dB (both), so they are not the reference here.
TEST_F(SbrDecode, ThirtyFourBandStereoPlaysAsItsTwentyBandMapping)
{
    const std::vector<int> iid34 = {3, 3,  3, -2, -2, -2, 5, 5,  -4, -4, 1, 7, -6, -6, 2, 2,  0,
                                    4, -1, 6, -3, -3, 5,  5, -7, -7, 2,  2, 4, 4,  4,  4, -2, -2};
    const std::vector<int> iid20 = {3, 3, -2, -2, 5, -4, 1, 7, -6, 2, 0, 4, -1, 6, -3, 5, -7, 2, 4, -2};
    const std::vector<int> icc34 = {0, 0, 0, 2, 2, 2, 4, 4, 6, 6, 1, 7, 3, 3, 5, 5, 0,
                                    2, 4, 6, 1, 1, 3, 3, 5, 5, 7, 7, 2, 2, 2, 2, 0, 0};
    const std::vector<int> icc20 = {0, 0, 2, 2, 4, 6, 1, 7, 3, 5, 0, 2, 4, 6, 1, 3, 5, 7, 2, 0};
    auto lc = core("sig1", 1, "synth 1.5 sine 300-3000 pinknoise gain -12");
    auto make = [&](int mode, const std::vector<int>& iid, const std::vector<int>& icc) {
        aactest::SbrWriterOptions o;
        o.ps = true;
        o.ps_iid_mode = mode;
        o.ps_icc_mode = mode;
        o.ps_iid = iid;
        o.ps_icc = icc;
        std::string err;
        auto he = aactest::sbr_graft(lc, o, &err);
        EXPECT_FALSE(he.empty()) << err;
        return he;
    };
    const auto he34 = make(2, iid34, icc34), he20 = make(1, iid20, icc20);
    const auto ours34 = aactest::decode_bytes(he34, 2), ours20 = aactest::decode_bytes(he20, 2);
    EXPECT_EQ(ours34.errors, 0);
    ASSERT_EQ(ours34.channels, 2);
    ASSERT_GT(ours34.pcm.size(), 60000u);
    EXPECT_TRUE(ours34.pcm == ours20.pcm) << "34-band parameters not played as their 20-band mapping";
    double diff = 0;
    for (size_t i = 0; i + 1 < ours34.pcm.size(); i += 2)
        diff += std::fabs(ours34.pcm[i] - ours34.pcm[i + 1]);
    EXPECT_GT(diff / (ours34.pcm.size() / 2), 20.0) << "no stereo";
}

// Varied frames (FIXFIX and VARVAR grids with up to four envelopes and a
// transient pointer, both delta directions, 3 dB steps, noise floors, inverse
// filtering, sinusoids, coupling) against both float decoders: whole-signal SNR
// and the SNR of the 9-15 kHz band that SBR makes. Measured (faad and ffmpeg
// alike): whole 78.5-78.7 dB, high band 45.0-48.2 dB on mono cores;
// PS with decorrelation 59.3 / 47.4. The limits sit about 3 dB below. Stereo
// cores run the real subband domain: their high band matches in level, not
// waveform (whole signal: stereo 25.8 dB, coupled 31.2 dB; high-band levels
// within 2.2 / 2.1 dB per band and 0.8 / 0.9 dB in total; mono cores within
// 0.01 dB).
TEST_F(SbrDecode, VariedFramesMatchFaadAndFfmpeg)
{
    struct Case {
        const char* name;
        int channels;
        bool coupling, sines, ps;
        int noise;  // noise-floor centre (30: negligible)
        int interpol, smoothing, lim_bands, lim_gains;
        int limits;  // writer restrictions; -1 the plain writer
        double min_snr, min_hf;
    };
    const Case cases[] = {
        {"plain", 1, false, false, false, 30, 1, 1, 2, 2, -1, 75, 42},
        {"fixfix_no_lpc", 1, false, false, false, 30, 1, 1, 2, 2, 15, 75, 44},
        {"varied", 1, false, false, false, 30, 1, 1, 2, 2, 0, 75, 44},
        {"limiter_off", 1, false, false, false, 30, 1, 1, 2, 3, 0, 75, 44},
        {"limiter_-3dB", 1, false, false, false, 30, 1, 1, 2, 0, 0, 75, 43},
        {"limiter_one_band", 1, false, false, false, 30, 1, 1, 0, 2, 0, 75, 43},
        {"band_energies", 1, false, false, false, 30, 0, 1, 2, 2, 0, 75, 44},
        {"smoothing", 1, false, false, false, 30, 1, 0, 1, 2, 0, 75, 43},
        {"noise", 1, false, false, false, 8, 1, 1, 2, 2, 0, 75, 43},
        {"sinusoids", 1, false, true, false, 30, 1, 1, 2, 2, 0, 75, 43},
        {"stereo", 2, false, true, false, 12, 1, 1, 2, 2, 0, 23, -100},
        {"coupled", 2, true, true, false, 12, 1, 1, 2, 2, 0, 28, -100},
        {"ps", 1, false, true, true, 12, 1, 1, 2, 2, 0, 56, 44},
    };
    std::vector<std::vector<uint8_t>> streams;
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lc = c.channels == 1 ? core("sig1", 1, "synth 1.5 sine 300-3000 pinknoise gain -12")
                                  : core("mix2", 2,
                                         "synth 1.5 pinknoise pinknoise synth 1.5 sine mix 300-3000 sine mix "
                                         "400-4000 gain -12");
        aactest::SbrWriterOptions o;
        o.rich = c.limits >= 0;
        o.limits = std::max(c.limits, 0);
        o.seed = 7;
        o.coupling = c.coupling;
        o.sinusoids = c.sines;
        o.noise_level = c.noise;
        o.ps = c.ps;
        o.ps_iid = {2, -3, 5, 0, -6};
        o.ps_icc = {1, 3, 0, 5};
        o.interpol_freq = c.interpol;
        o.smoothing_mode = c.smoothing;
        o.limiter_bands = c.lim_bands;
        o.limiter_gains = c.lim_gains;
        std::string err;
        streams.push_back(aactest::sbr_graft(lc, o, &err));
        ASSERT_FALSE(streams.back().empty()) << err;
        paths.push_back(fx().p(std::string("varied_") + c.name + ".aac"));
        qvtest::write_file(paths.back(), streams.back());
    }
    const auto ffs = ffmpeg_refs(paths);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        auto ours = aactest::decode_bytes(streams[k], 1);
        EXPECT_EQ(ours.errors, 0);
        ASSERT_EQ(ours.channels, 2);
        auto fa = faad_ref(paths[k]);
        const auto& ff = ffs[k];
        auto r1 = aactest::compare(ours.pcm, fa, 2, 4096);
        auto r2 = aactest::compare(ours.pcm, ff, 2, 4096);
        const double hf = hf_snr(ours.pcm, fa);
        std::printf("%s: vs faad lag %d snr %.1f, vs ffmpeg lag %d snr %.1f, high band %.1f dB\n", c.name, r1.lag,
                    r1.snr_db, r2.lag, r2.snr_db, hf);
        const auto lv = hf_levels(ours.pcm, fa);
        std::printf("%s: high band levels: band max %.2f dB, total %.2f dB\n", c.name, lv.band_max, lv.total);
        EXPECT_EQ(r1.lag, 0);
        EXPECT_EQ(r2.lag, 2048);
        EXPECT_GE(r1.snr_db, c.min_snr);
        EXPECT_GE(r2.snr_db, c.min_snr);
        EXPECT_GE(hf, c.min_hf);
        EXPECT_LE(lv.band_max, c.channels == 2 ? 3.0 : 0.2);
        EXPECT_LE(std::fabs(lv.total), c.channels == 2 ? 1.5 : 0.1);
    }
}

// A pure tone under a flat envelope leaves most SBR bands nearly empty, so
// their gains are huge and amplify what little the low band leaks there; the
// float decoders and ours differ in that leakage. Measured: high band 25.1 dB
// without inverse filtering, 18.2 dB with it (whole signal 57.4 / 52.8 dB).
TEST_F(SbrDecode, PureToneCoreStaysCloseWhereBandsAreNearlyEmpty)
{
    auto lc = core("sine", 1, "synth 1.5 sine 300-3000 gain -12");
    for (int limits : {15, 14}) {
        SCOPED_TRACE(limits);
        aactest::SbrWriterOptions o;
        o.rich = true;
        o.limits = limits;
        o.noise_level = 30;
        o.sinusoids = false;
        std::string err;
        auto he = aactest::sbr_graft(lc, o, &err);
        ASSERT_FALSE(he.empty()) << err;
        const std::string path = fx().p("tone" + std::to_string(limits) + ".aac");
        qvtest::write_file(path, he);
        auto ours = aactest::decode_bytes(he, 1);
        auto fa = faad_ref(path);
        auto r = aactest::compare(ours.pcm, fa, 2, 4096);
        const double hf = hf_snr(ours.pcm, fa);
        std::printf("tone %d: snr %.1f, high band %.1f dB\n", limits, r.snr_db, hf);
        EXPECT_EQ(r.lag, 0);
        EXPECT_GE(r.snr_db, 50.0);
        EXPECT_GE(hf, limits == 15 ? 22.0 : 15.0);
    }
}

// SNR (dB) of `a` against `b` over output frames [f0, f1) of 2048 stereo samples.
double frames_snr(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int f0, int f1)
{
    double se = 0, sig = 0;
    for (size_t i = static_cast<size_t>(f0) * 4096; i < static_cast<size_t>(f1) * 4096 && i < a.size() && i < b.size();
         ++i) {
        const double d = a[i] - b[i];
        se += d * d;
        sig += static_cast<double>(b[i]) * b[i];
    }
    return se > 0 ? 10 * std::log10(sig / se) : 200;
}

// Output asked for at the core rate: the SBR synthesis runs with 32 bands and
// gives the lower half of the full-rate output, which is compared with faad's
// full-rate output brought to 24 kHz by sox. The 32-band bank's output comes a
// quarter of a 24 kHz sample (one 96 kHz sample) before the resampled 64-band
// one: with the reference resampled through 96 kHz and that sample dropped,
// measured SNR 48.1 dB at lag 0, against 20.9 dB without the shift (the error
// then rises 6 dB an octave, as a fixed time offset makes it).
TEST_F(SbrDecode, HalfRateSynthesisGivesTheLowerHalfOfTheFullOutput)
{
    auto lc = core("sig1", 1, "synth 1.5 sine 300-3000 pinknoise gain -12");
    aactest::SbrWriterOptions o;
    std::string err;
    auto he = aactest::sbr_graft(lc, o, &err);
    ASSERT_FALSE(he.empty()) << err;
    const std::string path = fx().p("half.aac");
    qvtest::write_file(path, he);
    aac::AacOutputConfig oc{0, 24000};
    auto ours = aactest::decode_bytes(he, 1, 0, &oc);
    ASSERT_EQ(ours.channels, 2);
    auto full = aactest::decode_bytes(he, 1);
    EXPECT_EQ(ours.pcm.size() * 2, full.pcm.size()) << "1024 samples a frame instead of 2048";
    faad_ref(path);
    const std::string raw = "-t raw -e floating-point -b 32 -c 2 ";
    fx().sh("sox " + raw + "-r 48000 " + path + ".faad.f32 " + raw + "-r 96000 " + path + ".96.f32 rate -v");
    fx().sh("sox " + raw + "-r 96000 " + path + ".96.f32 " + raw + "-r 24000 " + path + ".24.f32 trim 1s rate -v");
    auto ref = aactest::read_f32(path + ".24.f32");
    auto r = aactest::compare(ours.pcm, ref, 2, 2048);
    std::printf("32-band synthesis vs faad at 24 kHz, a quarter sample later: lag %d rms %.2f snr %.1f\n", r.lag, r.rms,
                r.snr_db);
    EXPECT_EQ(r.lag, 0);
    EXPECT_GE(r.snr_db, 45.0);

    // A stereo core (the real subband domain, whose 32-band synthesis runs
    // through the complex one with each band turned) against our own full-rate
    // output taken the same way. Measured 41.3 dB: with the decimated prototype
    // the real bank's aliasing cancels less well (a float model of the two
    // banks alone: 43 dB between the real and the complex 32-band forms).
    auto lc2 = core("mix2", 2, "synth 1.5 pinknoise pinknoise synth 1.5 sine mix 300-3000 sine mix 400-4000 gain -12");
    auto he2 = aactest::sbr_graft(lc2, o, &err);
    ASSERT_FALSE(he2.empty()) << err;
    auto half2 = aactest::decode_bytes(he2, 1, 0, &oc);
    auto full2 = aactest::decode_bytes(he2, 1);
    ASSERT_EQ(half2.channels, 2);
    const std::string own = fx().p("half2.s16");
    qvtest::write_file(own,
                       std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(full2.pcm.data()),
                                            reinterpret_cast<const uint8_t*>(full2.pcm.data() + full2.pcm.size())));
    fx().sh("sox -t raw -e signed -b 16 -c 2 -r 48000 " + own + " " + raw + "-r 96000 " + own + ".96.f32 rate -v");
    fx().sh("sox " + raw + "-r 96000 " + own + ".96.f32 " + raw + "-r 24000 " + own + ".24.f32 trim 1s rate -v");
    auto r2 = aactest::compare(half2.pcm, aactest::read_f32(own + ".24.f32"), 2, 2048);
    std::printf("32-band real synthesis vs our 64-band output at 24 kHz: lag %d rms %.2f snr %.1f\n", r2.lag, r2.rms,
                r2.snr_db);
    EXPECT_EQ(r2.lag, 0);
    EXPECT_GE(r2.snr_db, 39.0);
}

// Payloads that cannot be used (wrong CRC, a byte more than the syntax takes,
// garbage bits) are concealed from the previous frame's data: the output keeps
// its length and level, and the frames after the fault decode as in the
// intact stream. Before the first header the low band plays at the output rate.
TEST_F(SbrDecode, BadPayloadsAreConcealedAndTheStreamRecovers)
{
    auto lc = core("sig1", 1, "synth 1.5 sine 300-3000 pinknoise gain -12");
    aactest::SbrWriterOptions o;
    o.crc = true;
    std::string err;
    auto good = aactest::sbr_graft(lc, o, &err);
    ASSERT_FALSE(good.empty()) << err;
    o.bad_crc = {10, 11};
    o.long_payload = {20};
    o.garbage = {30, 31, 32, 45};
    auto bad = aactest::sbr_graft(lc, o, &err);
    ASSERT_FALSE(bad.empty()) << err;
    auto a = aactest::decode_bytes(good, 1), b = aactest::decode_bytes(bad, 1);
    ASSERT_EQ(a.pcm.size(), b.pcm.size());
    EXPECT_EQ(b.errors, 0) << "SBR faults are never reported";
    // core frame f is output frame f - 1 (the first frame only primes), and the
    // SBR delay reaches into output frame f
    EXPECT_EQ(frames_snr(b.pcm, a.pcm, 0, 8), 200.0) << "identical before the first fault";
    struct Span {
        int f0, f1;
    };
    // garbage that happens to parse (its CRC is made over it) plays as data; the
    // chirp factors it set decay over the next frames
    for (Span sp : {Span{13, 18}, Span{22, 28}, Span{37, 44}, Span{48, 60}}) {
        SCOPED_TRACE(sp.f0);
        EXPECT_GE(frames_snr(b.pcm, a.pcm, sp.f0, sp.f1), 70.0) << "recovered after the fault";
    }
    for (Span sp : {Span{9, 12}, Span{19, 21}, Span{29, 36}}) {
        SCOPED_TRACE(sp.f0);
        // concealed: close to the intact output (the low band is untouched)
        EXPECT_GE(frames_snr(b.pcm, a.pcm, sp.f0, sp.f1), 15.0);
    }

    // no header in the first five frames: the low band alone, then SBR
    o = aactest::SbrWriterOptions();
    o.first_header = 5;
    auto late = aactest::sbr_graft(lc, o, &err);
    ASSERT_FALSE(late.empty()) << err;
    auto c = aactest::decode_bytes(late, 1);
    ASSERT_EQ(c.pcm.size(), a.pcm.size());
    EXPECT_EQ(c.info.sample_rate, 48000);
    EXPECT_GE(frames_snr(c.pcm, a.pcm, 7, 60), 70.0);
    std::vector<int16_t> early_c(c.pcm.begin(), c.pcm.begin() + 3 * 4096),
        early_a(a.pcm.begin(), a.pcm.begin() + 3 * 4096);
    std::vector<float> ref(early_a.begin(), early_a.end());
    for (float& v : ref)
        v /= 32768.0f;
    // the high band is missing there: most of the difference lies in it
    EXPECT_LT(hf_snr(early_c, ref), 3.0);
}

}  // namespace

namespace {

// Mono output of a stereo HE-AAC stream: both SBR channels are decoded (on the
// real subband domain) and the output stage mixes them. Each sample is the
// mean of our stereo output's two (within rounding), and the mix stands
// against faad's mix as the stereo output stands against faad. Measured:
// max 0.5 LSB from our mix; 24.7 dB against faad's.
TEST_F(SbrDecode, MonoOutputOfAStereoStreamMixesBothChannels)
{
    auto lc = core("mix2", 2, "synth 1.5 pinknoise pinknoise synth 1.5 sine mix 300-3000 sine mix 400-4000 gain -12");
    aactest::SbrWriterOptions o;
    o.rich = true;
    o.seed = 3;
    std::string err;
    auto he = aactest::sbr_graft(lc, o, &err);
    ASSERT_FALSE(he.empty()) << err;
    const std::string path = fx().p("mono_out.aac");
    qvtest::write_file(path, he);
    aac::AacOutputConfig oc{1, 0};
    auto mono = aactest::decode_bytes(he, 1, 0, &oc);
    auto stereo = aactest::decode_bytes(he, 1);
    ASSERT_EQ(mono.channels, 1);
    ASSERT_EQ(stereo.channels, 2);
    ASSERT_EQ(mono.pcm.size() * 2, stereo.pcm.size());
    double worst = 0;
    for (size_t i = 0; i < mono.pcm.size(); ++i)
        worst = std::max(worst, std::fabs(mono.pcm[i] - (stereo.pcm[2 * i] + stereo.pcm[2 * i + 1]) / 2.0));
    auto fa = faad_ref(path);
    std::vector<float> fa_mix(fa.size() / 2);
    for (size_t i = 0; i < fa_mix.size(); ++i)
        fa_mix[i] = (fa[2 * i] + fa[2 * i + 1]) / 2;
    auto r = aactest::compare(mono.pcm, fa_mix, 1, 4096);
    std::printf("mono output: max %.1f LSB from our stereo mix; vs faad's mix lag %d snr %.1f\n", worst, r.lag,
                r.snr_db);
    EXPECT_LE(worst, 1.0);
    EXPECT_EQ(r.lag, 0);
    EXPECT_GE(r.snr_db, 22.0);
}

}  // namespace

namespace {

// ADTS frames (no CRC) split into their raw data blocks.
std::vector<std::vector<uint8_t>> raw_blocks(const std::vector<uint8_t>& adts)
{
    std::vector<std::vector<uint8_t>> out;
    for (size_t pos = 0; pos + 7 <= adts.size();) {
        const uint8_t* p = adts.data() + pos;
        const size_t len = static_cast<size_t>(((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5));
        if (len < 7 || pos + len > adts.size())
            break;
        out.emplace_back(p + 7, p + len);
        pos += len;
    }
    return out;
}

// What the live audio thread does: probe with scan limit 1 and detection 1,
// create, then one call per ADTS frame into 8192 bytes. Returns the PCM, the
// result of every call and the bytes each call wrote; `probe` and `made` tell
// how far it got.
struct LiveRun {
    int probe = -1;
    bool made = false;
    std::vector<int16_t> pcm;
    std::vector<int> results;
    std::vector<size_t> written;
};
LiveRun live_run(const std::vector<uint8_t>& data)
{
    LiveRun r;
    MediaStream* s = stream_open_memory(const_cast<uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
    aac::AacStreamInfo info{};
    r.probe = aac::aacdec_open(1, s, &info, 1, 1);
    stream_close(s);
    if (r.probe != 0)
        return r;
    aac::AacDecoder* dec = aac::aacdec_create(&info, nullptr);
    if (!dec)
        return r;
    r.made = true;
    size_t pos = info.header_offset;
    uint8_t out[8192];
    for (int guard = 0; pos + 7 <= data.size() && guard < 10000; ++guard) {
        const uint8_t* p = data.data() + pos;
        const size_t len = static_cast<size_t>(((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5));
        aac::AacIo in{const_cast<uint8_t*>(p), len, 0};
        aac::AacIo o{out, sizeof(out), 0};
        uint32_t frames = 0;
        r.results.push_back(aac::aacdec_decode_frame(dec, &in, &o, &frames));
        r.written.push_back(o.used);
        const int16_t* q = reinterpret_cast<const int16_t*>(out);
        r.pcm.insert(r.pcm.end(), q, q + o.used / 2);
        pos += in.used;  // a frame that was not used is offered again
    }
    aac::aacdec_destroy(dec);
    return r;
}

}  // namespace

// Every allocation of the live path refused in turn: probing and creation fail
// with their defined results. The allocations made while decoding (the SBR
// decoder and its parametric-stereo state, made at the first frame that needs
// them) are not reported: a frame without its SBR decoder plays its core band
// alone at the announced rate (never core-rate samples in a stream announced
// at twice that rate, never silence), and the decoder is asked for again at
// the next frame. Refused at the first frame (the priming one, which gives no
// samples) nothing is heard of it; refused at the first three, the two frames
// it could not reconstruct carry the core band at the stream's length.
TEST_F(SbrDecode, EveryAllocationFailureOnTheLivePathIsReported)
{
    aactest::SbrWriterOptions o;
    o.ps = true;
    std::string err;
    const auto he = aactest::sbr_graft(core("oom", 1, "synth 1 sine 300 sine 5000 gain -12"), o, &err);
    ASSERT_FALSE(he.empty()) << err;
    const LiveRun clean = live_run(he);
    ASSERT_TRUE(clean.made);
    const size_t frame_bytes = 2048 * 2 * sizeof(int16_t);  // 48 kHz stereo from a 24 kHz mono core
    for (size_t w : clean.written)
        ASSERT_TRUE(w == 0 || w == frame_bytes) << w;

    int sbr_refusals = 0, sbr_allocation = 0;
    uint32_t n = 1;
    for (; n < 64; ++n) {
        SCOPED_TRACE(n);
        aac::aac_test_fail_alloc(n);
        const LiveRun r = live_run(he);
        aac::aac_test_fail_alloc(0);
        if (r.probe != 0) {
            EXPECT_TRUE(r.probe == 5 || r.probe == 11 || r.probe == 13 || r.probe == 14) << r.probe;
            continue;
        }
        if (!r.made)
            continue;
        EXPECT_TRUE(r.results == clean.results) << "a refused allocation while decoding is not reported";
        EXPECT_TRUE(r.written == clean.written);
        if (r.pcm == clean.pcm)
            break;  // every allocation was had
        if (sbr_refusals++ == 0)
            sbr_allocation = static_cast<int>(n);
    }
    EXPECT_LT(n, 64u) << "a run with every allocation had was not reached";
    EXPECT_EQ(sbr_refusals, 2) << "the SBR decoder and its parametric-stereo state";

    ASSERT_GT(sbr_allocation, 0);
    aac::aac_test_fail_alloc(static_cast<uint32_t>(sbr_allocation), 3);
    const LiveRun r = live_run(he);
    aac::aac_test_fail_alloc(0);
    EXPECT_TRUE(r.results == clean.results);
    EXPECT_TRUE(r.written == clean.written);
    ASSERT_EQ(r.pcm.size(), clean.pcm.size());
    ASSERT_GT(r.pcm.size(), 3 * 4096u);
    // the two frames without SBR: the core band at its level, the same in both
    // channels (no parametric stereo either)
    auto frame_rms = [](const std::vector<int16_t>& pcm, int f) {
        double e = 0;
        for (int i = f * 4096; i < (f + 1) * 4096; ++i)
            e += static_cast<double>(pcm[i]) * pcm[i];
        return std::sqrt(e / 4096);
    };
    for (int f : {0, 1}) {
        const double got = frame_rms(r.pcm, f), want = frame_rms(clean.pcm, 4);
        std::printf("frame %d without SBR: rms %.0f (a frame with SBR: %.0f)\n", f, got, want);
        EXPECT_GT(got, 0.5 * want) << "output frame " << f << " is (nearly) silent";
        for (int i = f * 4096; i < (f + 1) * 4096; i += 2)
            ASSERT_EQ(r.pcm[i], r.pcm[i + 1]);
    }

    const int kNoMemory = aac::kAacDecodeNoMemory;
    // the other paths: probing with a whole-file walk, probing a configuration
    // with its first unit, and a decoder made from a configuration that is then
    // given ADTS frames (its header record is made at the first one)
    MediaStream* s = stream_open_memory(const_cast<uint8_t*>(he.data()), static_cast<uint32_t>(he.size()));
    const uint8_t asc[2] = {0x13, 0x08};  // LC, 24 kHz, mono
    const uint32_t first_len = static_cast<uint32_t>(((he[3] & 3) << 11) | (he[4] << 3) | (he[5] >> 5));
    aac::AacConfigInput ci{asc, 2, 0, he.data(), static_cast<int>(first_len)};
    bool walk_ok = false, config_ok = false, recheck_ok = false;
    for (uint32_t k = 1; k < 16; ++k) {
        SCOPED_TRACE(k);
        aac::AacStreamInfo info{};
        aac::aac_test_fail_alloc(k);
        const int walk = aac::aacdec_open(1, s, &info, 0, 1);
        aac::aac_test_fail_alloc(0);
        EXPECT_TRUE(walk == 0 || walk == 5 || walk == 11 || walk == 13 || walk == 14) << walk;
        walk_ok |= walk == 0;
        aac::aac_test_fail_alloc(k);
        const int config = aac::aacdec_probe_config(&info, &ci, 1);
        aac::aac_test_fail_alloc(0);
        EXPECT_TRUE(config == 0 || config == -1) << config;
        config_ok |= config == 0;
        ASSERT_EQ(aac::aacdec_probe_config(&info, &ci, 0), 0);
        aac::aac_test_fail_alloc(k);
        aac::AacDecoder* dec = aac::aacdec_create(&info, nullptr);
        if (dec) {
            uint8_t out[8192];
            aac::AacIo in{const_cast<uint8_t*>(he.data()), first_len, 0};
            aac::AacIo o{out, sizeof(out), 0};
            uint32_t frames = 0;
            const int res = aac::aacdec_decode_frame(dec, &in, &o, &frames);
            EXPECT_TRUE(res == 0 || (res == kNoMemory && in.used == 0)) << res << ", used " << in.used;
            recheck_ok |= res == 0;
            aac::aacdec_destroy(dec);
        }
        aac::aac_test_fail_alloc(0);
    }
    stream_close(s);
    EXPECT_TRUE(walk_ok && config_ok && recheck_ok);
}

// A stream without SBR data opened with the downsampled-SBR setting (an LC
// stream above 24 kHz probed with detection 0, or a configuration that does not
// signal SBR) decodes as plain LC: the setting only chooses the half-rate
// synthesis once SBR data appears. Checked against the same stream probed with
// detection 1, and against faad (lag 0).
TEST_F(SbrDecode, DownsampledSettingWithoutSbrDataDecodesPlainLc)
{
    const std::string wav = fx().p("ds.wav"), aac = fx().p("ds.aac");
    fx().sh("sox -R -n -r 48000 -c 2 " + wav + " synth 1 sine 440 pinknoise gain -12");
    fx().sh("ffmpeg -v error -y -i " + wav + " -c:a aac -b:a 128k -aac_pns 0 -f adts " + aac);
    const auto lc = qvtest::read_file(aac);
    const aactest::Decoded plain = aactest::decode_bytes(lc, 1);
    ASSERT_EQ(plain.probe_result, 0);
    ASSERT_EQ(plain.info.flags, 0);
    const aactest::Decoded ds = aactest::decode_bytes(lc, 0);
    ASSERT_EQ(ds.probe_result, 0);
    ASSERT_EQ(ds.info.flags, aac::kAacSbrDownsampled);
    EXPECT_EQ(ds.info.sample_rate, 48000);
    EXPECT_TRUE(ds.pcm == plain.pcm) << ds.pcm.size() << " samples against " << plain.pcm.size();

    // the configuration path: an AudioSpecificConfig of LC at 48 kHz, stereo, and raw blocks
    const uint8_t asc[2] = {0x11, 0x90};
    aac::AacConfigInput ci{asc, 2, 0, nullptr, 0};
    aac::AacStreamInfo info{};
    ASSERT_EQ(aac::aacdec_probe_config(&info, &ci, 0), 0);
    ASSERT_EQ(info.flags, aac::kAacSbrDownsampled);
    aac::AacDecoder* dec = aac::aacdec_create(&info, nullptr);
    ASSERT_NE(dec, nullptr);
    std::vector<int16_t> pcm;
    uint8_t out[8192];
    for (auto& block : raw_blocks(lc)) {
        aac::AacIo in{block.data(), block.size(), 0};
        aac::AacIo o{out, sizeof(out), 0};
        uint32_t frames = 0;
        EXPECT_EQ(aac::aacdec_decode_frame(dec, &in, &o, &frames), 0);
        const int16_t* q = reinterpret_cast<const int16_t*>(out);
        pcm.insert(pcm.end(), q, q + o.used / 2);
    }
    aac::aacdec_destroy(dec);
    EXPECT_TRUE(pcm == plain.pcm) << pcm.size() << " samples against " << plain.pcm.size();

    const auto c = aactest::compare(ds.pcm, faad_ref(aac), 2);
    EXPECT_EQ(c.lag, 0);
    EXPECT_GT(c.snr_db, 80.0);
}

namespace {

// The ADTS frames of a stream, each whole.
std::vector<std::vector<uint8_t>> adts_frames(const std::vector<uint8_t>& adts)
{
    std::vector<std::vector<uint8_t>> out;
    for (size_t pos = 0; pos + 7 <= adts.size();) {
        const uint8_t* p = adts.data() + pos;
        const size_t len = static_cast<size_t>(((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5));
        if (len < 7 || pos + len > adts.size())
            break;
        out.emplace_back(p, p + len);
        pos += len;
    }
    return out;
}

}  // namespace

// A stream that changes between a channel pair and a single channel element
// every ten frames (a stereo and a mono encoding of one tone, cut together)
// plays through the decoder's interface in every frame: the element choice
// follows the stream, the pair that follows a single channel goes on from its
// overlap on both sides, and the SBR decoder (QMF banks alone, detection 0)
// goes through its change of channel count both ways. Each frame is held to
// the closer of the two encodings decoded alone (they differ by their coding
// noise). Before, the single elements after a pair were not decoded at all,
// and the pair after them started its right channel from a stale overlap.
TEST_F(SbrDecode, StreamChangingBetweenPairAndSingleElementsPlaysEveryFrame)
{
    const std::string synth = "synth 1.8 sine 700 gain -10";
    const auto stereo = adts_frames(core("switch2", 2, synth)), mono = adts_frames(core("switch1", 1, synth));
    ASSERT_EQ(stereo.size(), mono.size());
    ASSERT_GE(stereo.size(), 40u);
    std::vector<uint8_t> mixed, all_stereo, all_mono;
    for (size_t f = 0; f < 40; ++f) {
        const auto& fr = (f / 10) % 2 == 0 ? stereo[f] : mono[f];
        mixed.insert(mixed.end(), fr.begin(), fr.end());
        all_stereo.insert(all_stereo.end(), stereo[f].begin(), stereo[f].end());
        // the mono encoding with the stereo header's channel configuration, so both decode to two channels
        std::vector<uint8_t> m = mono[f];
        m[2] = stereo[f][2];
        m[3] = static_cast<uint8_t>((m[3] & 0x3F) | (stereo[f][3] & 0xC0));
        all_mono.insert(all_mono.end(), m.begin(), m.end());
    }
    const aactest::Decoded ref_s = aactest::decode_bytes(all_stereo, 0), ref_m = aactest::decode_bytes(all_mono, 0);
    const aactest::Decoded got = aactest::decode_bytes(mixed, 0);
    ASSERT_EQ(got.probe_result, 0);
    ASSERT_EQ(got.info.sample_rate, 48000);
    EXPECT_EQ(got.errors, 0);
    ASSERT_EQ(got.pcm.size(), ref_s.pcm.size());
    ASSERT_EQ(got.pcm.size(), ref_m.pcm.size());
    auto snr = [&](const std::vector<int16_t>& ref, size_t f) {
        double e = 0, s = 0;
        for (size_t i = 4096 * f; i < 4096 * (f + 1); ++i) {
            e += (got.pcm[i] - ref[i]) * static_cast<double>(got.pcm[i] - ref[i]);
            s += ref[i] * static_cast<double>(ref[i]);
        }
        return e > 0 ? 10 * std::log10(s / e) : 200;
    };
    double worst = 200;
    for (size_t f = 1; f + 1 < got.pcm.size() / 4096; ++f) {
        const double best = std::max(snr(ref_s.pcm, f), snr(ref_m.pcm, f));
        if (f % 10 >= 8 || f % 10 <= 1)
            std::printf("frame %zu: %.1f dB\n", f, best);
        worst = std::min(worst, best);
    }
    std::printf("changing elements: worst frame %.1f dB\n", worst);
    EXPECT_GE(worst, 25.0);
}

// Probing a stream of four raw data blocks an ADTS frame gives the bit rate,
// duration and frame count of the same stream with one block a frame (the
// headers of the three blocks merged away aside), with the whole-file walk and
// with the one-frame estimate the live path uses: rates and durations are those
// of 1024-sample blocks, not of frames.
TEST_F(SbrDecode, ProbeOfMultiBlockFramesCountsRawDataBlocks)
{
    const auto one = core("blocks", 2, "synth 3 sine 500 pinknoise gain -14");
    const auto four = aactest::adts_repack(one, 4, false);
    ASSERT_LT(four.size(), one.size());
    auto probe = [](const std::vector<uint8_t>& bytes, int scan) {
        MediaStream* s = stream_open_memory(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        aac::AacStreamInfo info{};
        EXPECT_EQ(aac::aacdec_open(1, s, &info, scan, 0), 0);
        stream_close(s);
        return info;
    };
    const size_t frames4 = adts_frames(four).size(), frames1 = adts_frames(one).size();
    ASSERT_EQ(frames1 - frames1 % 4, 4 * frames4);  // a tail of fewer than four is left out
    const aac::AacStreamInfo a = probe(one, 0), b = probe(four, 0);
    std::printf("one block a frame: %d kbit/s, %u ms, %u frames; four: %d kbit/s, %u ms, %u frames\n", a.bit_rate,
                a.duration, a.frame_count, b.bit_rate, b.duration, b.frame_count);
    EXPECT_NEAR(b.bit_rate, a.bit_rate, a.bit_rate * 0.05);
    EXPECT_EQ(b.frame_count, 4 * frames4 - 1);
    EXPECT_NEAR(b.duration, a.duration, 4 * 1024 * 1000 / 24000.0);
    // The estimate from the first frame: every frame taken to be as long as the first,
    // each of its four blocks 1024 samples. It is off from the truth by as much as the
    // first frame is from the average one, and no more; a frame counted as fewer blocks
    // is a quarter or more off.
    const aac::AacStreamInfo c = probe(four, 1);
    const double first = double(adts_frames(four)[0].size()), mean = double(four.size()) / double(frames4);
    EXPECT_EQ(c.frame_count, uint32_t(four.size() / adts_frames(four)[0].size()) * 4);
    EXPECT_NEAR(c.bit_rate, a.bit_rate * first / mean, a.bit_rate * first / mean * 0.03 + 1);
    EXPECT_NEAR(c.duration, a.duration * mean / first, a.duration * mean / first * 0.03);
}

namespace {

// The SBR decoder driven directly: an LC core (SBR not run by it) decodes each
// frame and collects its payloads, and a decoder of our own set-up gets both.
struct Direct {
    std::vector<int16_t> pcm;  // interleaved when two channels
    int channels = 0;
};
Direct decode_direct(const std::vector<uint8_t>& he, int band_limit_mode, bool mono_output)
{
    Direct out;
    aac::AacCore* c = aac::aac_core_new();
    c->header_type = 1;
    c->sampling_index = (he[2] >> 2) & 0xF;
    c->channel_config = ((he[2] & 1) << 2) | (he[3] >> 6);
    EXPECT_EQ(aac::aac_core_alloc_buffers(c, 2), 0);
    aac::aac_core_reset(c);
    aac::SbrDecoder* d = aac::sbrdec_create(aac::kSampleRates[c->sampling_index], false, band_limit_mode);
    EXPECT_NE(d, nullptr);
    std::vector<int16_t> t0(2048), t1(2048);
    int16_t* const time[2] = {t0.data(), t1.data()};
    for (size_t pos = 0; d && pos + 7 <= he.size();) {
        uint32_t used = 0;
        if (aac::aac_core_decode_frame(c, &used, he.data() + pos, he.size() - pos) != 0 || (used & 0xFFFF) == 0)
            break;
        pos += used & 0xFFFF;
        int ch = c->last_single ? 1 : 2;
        std::copy_n(c->time[0], 1024, t0.begin());
        std::copy_n(c->time[1], 1024, t1.begin());
        const int n = aac::sbrdec_apply(d, &c->sbr_payloads, time, &ch, mono_output);
        out.channels = ch;
        for (int i = 0; i < n; ++i) {
            out.pcm.push_back(t0[i]);
            if (ch == 2)
                out.pcm.push_back(t1[i]);
        }
    }
    aac::sbrdec_destroy(d);
    aac::aac_core_free(c);
    return out;
}

std::vector<double> energies(const Direct& x)
{
    return aactest::band_energies(std::vector<double>(x.pcm.begin(), x.pcm.end()), x.channels, 64);
}

// The upper band limit: modes 8 and 4 keep the bands below about 8 and 4 kHz
// of output (21 and 10 of 64 at a 24 kHz core) and clear the rest before the
// synthesis, the SBR range (9-15 kHz here) with it; mode 0 keeps every band.
// Checked on the real (stereo) and the complex (parametric stereo) paths:
// above the limit (one band of the bank's transition left out) the output
// falls at least 40 dB below the full one, below it stays within 0.1 dB.
// Measured: 50.4 / 54.6 dB (stereo, modes 8 / 4), 44.1 / 54.0 dB (PS); below
// the limit within 0.002 dB.
TEST_F(SbrDecode, UpperBandLimitClearsTheBandsAboveIt)
{
    EXPECT_EQ(aac::sbrdec_create(24000, false, 5), nullptr);
    struct Case {
        const char* name;
        int channels;
        bool ps;
    };
    for (const Case& c : {Case{"stereo", 2, false}, Case{"ps", 1, true}}) {
        auto lc =
            core(std::string("limit_") + c.name, c.channels, "synth 1 pinknoise synth 1 sine mix 300-3000 gain -12");
        aactest::SbrWriterOptions o;
        o.rich = true;
        o.ps = c.ps;
        std::string err;
        auto he = aactest::sbr_graft(lc, o, &err);
        ASSERT_FALSE(he.empty()) << err;
        const Direct full = decode_direct(he, 0, false);
        ASSERT_EQ(full.channels, 2);
        const auto ef = energies(full);
        for (int mode : {8, 4}) {
            const int limit = mode == 8 ? 21 : 10;
            const Direct cut = decode_direct(he, mode, false);
            ASSERT_EQ(cut.pcm.size(), full.pcm.size());
            const auto ec = energies(cut);
            double below = 0, sf = 0, sc = 0;
            for (int b = 0; b < limit - 1; ++b)
                below = std::max(below, std::fabs(ec[b] - ef[b]));
            for (int b = limit + 1; b < 64; ++b) {
                sf += std::pow(10.0, ef[b] / 10);
                sc += std::pow(10.0, ec[b] / 10);
            }
            const double above = 10 * std::log10(sf / sc);
            std::printf("%s mode %d: below the limit within %.3f dB, above at least %.1f dB lower\n", c.name, mode,
                        below, above);
            EXPECT_LE(below, 0.1) << c.name << " mode " << mode;
            EXPECT_GE(above, 40.0) << c.name << " mode " << mode;
        }
    }
}

// The mono output of a stereo stream: the two core channels are averaged and
// their SBR data merged into one channel. The low band is the mean of the
// stereo output's channels (within rounding), and each band of the SBR range
// carries the mean of the two channels' energies. Parametric stereo is
// skipped: a mono stream with it plays as the same stream without it.
// Measured (plain / coupled pair): low band within 0.002 dB of the mix; SBR
// range, largest band 1.82 / 1.39 dB from the mean, total 0.24 / -0.09 dB.
TEST_F(SbrDecode, MonoOutputMergesThePairIntoOneChannel)
{
    auto lc = core("merge2", 2, "synth 1.5 pinknoise pinknoise synth 1.5 sine mix 300-3000 sine mix 400-4000 gain -12");
    for (bool coupling : {false, true}) {
        aactest::SbrWriterOptions o;
        o.rich = true;
        o.seed = 5;
        o.coupling = coupling;
        std::string err;
        auto he = aactest::sbr_graft(lc, o, &err);
        ASSERT_FALSE(he.empty()) << err;
        const Direct st = decode_direct(he, 0, false);
        const Direct mono = decode_direct(he, 0, true);
        ASSERT_EQ(st.channels, 2);
        ASSERT_EQ(mono.channels, 1);
        ASSERT_EQ(mono.pcm.size() * 2, st.pcm.size());
        Direct mix, left, right;
        mix.channels = left.channels = right.channels = 1;
        for (size_t i = 0; i < mono.pcm.size(); ++i) {
            left.pcm.push_back(st.pcm[2 * i]);
            right.pcm.push_back(st.pcm[2 * i + 1]);
            mix.pcm.push_back(static_cast<int16_t>((st.pcm[2 * i] + st.pcm[2 * i + 1]) / 2));
        }
        const auto em = energies(mono), ex = energies(mix), el = energies(left), er = energies(right);
        double low = 0, sm = 0, sr = 0, band_max = 0;
        for (int b = 0; b < 12; ++b)
            low = std::max(low, std::fabs(em[b] - ex[b]));
        for (int b = 16; b < 44; ++b) {
            const double want = (std::pow(10.0, el[b] / 10) + std::pow(10.0, er[b] / 10)) / 2;
            band_max = std::max(band_max, std::fabs(em[b] - 10 * std::log10(want)));
            sm += std::pow(10.0, em[b] / 10);
            sr += want;
        }
        const double total = 10 * std::log10(sm / sr);
        std::printf("mono output%s: low band within %.3f dB of the mix; SBR range: band max %.2f dB, total %.2f dB\n",
                    coupling ? " (coupled)" : "", low, band_max, total);
        EXPECT_LE(low, 0.1);
        EXPECT_LE(band_max, 3.0);
        EXPECT_LE(std::fabs(total), 1.0);
    }

    auto mono_core = core("merge1", 1, "synth 1.5 pinknoise synth 1.5 sine mix 300-3000 gain -12");
    aactest::SbrWriterOptions o;
    std::string err;
    auto plain = aactest::sbr_graft(mono_core, o, &err);
    o.ps = true;
    auto ps = aactest::sbr_graft(mono_core, o, &err);
    ASSERT_FALSE(plain.empty() || ps.empty()) << err;
    const Direct with_ps = decode_direct(ps, 0, true);
    const Direct without = decode_direct(plain, 0, false);
    EXPECT_EQ(with_ps.channels, 1);
    EXPECT_EQ(without.channels, 1);
    EXPECT_TRUE(with_ps.pcm == without.pcm);
    EXPECT_EQ(decode_direct(ps, 0, false).channels, 2);
}

}  // namespace
