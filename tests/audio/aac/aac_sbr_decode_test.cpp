// HE-AAC and HE-AAC v2 decoding against the float decoders: streams made at
// test time by the test-only writer on an ffmpeg LC core, decoded by ours,
// faad and ffmpeg. Each case states the measured figures it is held to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "aac_harness.h"
#include "sbr_writer.h"
#include "testsupport.h"

namespace {

struct Fixture {
    qvtest::fs::path dir;
    Fixture() : dir(qvtest::scratch_dir("aac_sbr_decode")) {}
    std::string p(const std::string& name) const { return (dir / name).string(); }
    void sh(const std::string& cmd) const {
        auto r = qvtest::run(cmd + " 2>&1");
        ASSERT_EQ(r.status, 0) << cmd << "\n" << r.output;
    }
};

Fixture& fx() {
    static Fixture f;
    return f;
}

// An LC core at 24 kHz from a sox signal.
std::vector<uint8_t> core(const std::string& name, int channels, const std::string& synth) {
    const std::string wav = fx().p(name + ".wav"), aac = fx().p(name + ".core.aac");
    if (!qvtest::fs::exists(aac)) {
        fx().sh("sox -R -n -r 24000 -c " + std::to_string(channels) + " " + wav + " " + synth);
        fx().sh("ffmpeg -v error -y -i " + wav + " -c:a aac -b:a 48k -aac_pns 0 -f adts " + aac);
    }
    return qvtest::read_file(aac);
}

std::vector<float> faad_ref(const std::string& aac) {
    fx().sh("faad -q -f 2 -b 4 -o " + aac + ".faad.f32 " + aac);
    return aactest::read_f32(aac + ".faad.f32");
}
std::vector<float> ffmpeg_ref(const std::string& aac) {
    fx().sh("ffmpeg -v error -y -i " + aac + " -f f32le -acodec pcm_f32le " + aac + ".ff.f32");
    return aactest::read_f32(aac + ".ff.f32");
}

class SbrDecode : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("faad");
        QV_REQUIRE_TOOL("sox");
    }
};

// Without SBR data the decoder plays an LC core at twice its rate through the
// QMF banks alone; faad does the same with a 24 kHz LC stream (implicit SBR).
// Measured: lag 0, RMS 0.41 LSB, max 1.5, SNR 77.3 dB.
TEST_F(SbrDecode, QmfBanksAloneMatchFaadOnAnLcCore) {
    auto lc = core("sig1", 1, "synth 1.5 sine 300-3000 pinknoise gain -12");
    const std::string path = fx().p("lc1.aac");
    qvtest::write_file(path, lc);
    auto ours = aactest::decode_bytes(lc, 0);   // detection 0: SBR assumed from the rate
    EXPECT_EQ(ours.info.sample_rate, 48000);
    auto fa = faad_ref(path);
    auto r = aactest::compare(ours.pcm, fa, ours.channels, 4096);
    std::printf("QMF only vs faad: lag %d rms %.2f max %.1f snr %.1f\n", r.lag, r.rms, r.max, r.snr_db);
    EXPECT_EQ(r.lag, 0);
    EXPECT_LE(r.rms, 0.55);
    EXPECT_LE(r.max, 3.0);
}

// Writer-made HE-AAC against faad (lag 0) and ffmpeg (lag 2048: it outputs the
// priming frame). Measured SNR: mono 54.2 dB, stereo 59.1 dB, against both.
TEST_F(SbrDecode, HeAacMatchesFaadAndFfmpeg) {
    struct Case {
        const char* name;
        int channels;
        bool ps;
        double min_snr;
    };
    for (Case c : {Case{"mono", 1, false, 50.0}, Case{"stereo", 2, false, 55.0}}) {
        SCOPED_TRACE(c.name);
        auto lc = core(std::string("sig") + std::to_string(c.channels), c.channels,
                       "synth 1.5 sine 300-3000 pinknoise gain -12");
        aactest::SbrWriterOptions o;
        o.ps = c.ps;
        std::string err;
        auto he = aactest::sbr_graft(lc, o, &err);
        ASSERT_FALSE(he.empty()) << err;
        const std::string path = fx().p(std::string(c.name) + ".aac");
        qvtest::write_file(path, he);
        auto ours = aactest::decode_bytes(he, 1);
        EXPECT_EQ(ours.info.sample_rate, 48000);
        EXPECT_EQ(ours.errors, 0);
        auto fa = faad_ref(path);
        auto ff = ffmpeg_ref(path);
        const int ch = ours.channels;
        ASSERT_EQ(ch, 2);
        auto r1 = aactest::compare(ours.pcm, fa, ch, 4096);
        auto r2 = aactest::compare(ours.pcm, ff, ch, 4096);
        std::printf("%s vs faad: lag %d rms %.2f max %.1f snr %.1f\n", c.name, r1.lag, r1.rms, r1.max, r1.snr_db);
        std::printf("%s vs ffmpeg: lag %d rms %.2f max %.1f snr %.1f\n", c.name, r2.lag, r2.rms, r2.max, r2.snr_db);
        EXPECT_EQ(r1.lag, 0);
        EXPECT_EQ(r2.lag, 2048);
        EXPECT_GE(r1.snr_db, c.min_snr);
        EXPECT_GE(r2.snr_db, c.min_snr);
    }
}

// HE-AAC v2: a mono core with parametric stereo (baseline, R_a) gives stereo
// that matches both float decoders per channel. Measured SNR 53.4-54.2 dB for
// every case (the decoders agree with each other at 74 dB).
TEST_F(SbrDecode, ParametricStereoMatchesFaadAndFfmpeg) {
    struct Case {
        const char* name;
        int iid_mode, icc_mode;
        std::vector<int> iid, icc;
    };
    const Case cases[] = {
        {"ps_flat", 0, 0, {}, {}},                                           // L = R
        {"ps_iid10", 0, 0, {0, 3, -3, 5, -5, 7, 2, -2, 1, 4}, {}},          // levels only
        {"ps_iid20", 1, 1, {0, 3, -3, 5, -5, 7, 2, -2, 1, 4, 6}, {0, 1}},
        {"ps_fine", 3, 0, {0, 9, -12, 15, -5, 7, 2, -2, 1, 4}, {}},
        {"ps_icc", 0, 0, {0, 3, -3, 5}, {0, 2, 4, 6, 1, 7, 3}},            // decorrelation
    };
    auto lc = core("sig1", 1, "synth 1.5 sine 300-3000 pinknoise gain -12");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        aactest::SbrWriterOptions o;
        o.ps = true;
        o.ps_iid_mode = c.iid_mode;
        o.ps_icc_mode = c.icc_mode;
        o.ps_iid = c.iid;
        o.ps_icc = c.icc;
        std::string err;
        auto he = aactest::sbr_graft(lc, o, &err);
        ASSERT_FALSE(he.empty()) << err;
        const std::string path = fx().p(std::string(c.name) + ".aac");
        qvtest::write_file(path, he);
        auto ours = aactest::decode_bytes(he, 2);   // detection 2: PS found in the first frame
        EXPECT_EQ(ours.info.sample_rate, 48000);
        EXPECT_EQ(ours.info.channels, 2);
        ASSERT_EQ(ours.channels, 2);
        auto fa = faad_ref(path);
        auto ff = ffmpeg_ref(path);
        auto r1 = aactest::compare(ours.pcm, fa, 2, 4096);
        auto r2 = aactest::compare(ours.pcm, ff, 2, 4096);
        std::printf("%s vs faad: lag %d rms %.2f snr %.1f; vs ffmpeg: lag %d rms %.2f snr %.1f\n", c.name, r1.lag,
                    r1.rms, r1.snr_db, r2.lag, r2.rms, r2.snr_db);
        EXPECT_EQ(r1.lag, 0);
        EXPECT_EQ(r2.lag, 2048);
        EXPECT_GE(r1.snr_db, 50.0);
        EXPECT_GE(r2.snr_db, 50.0);
        // the two channels differ wherever the parameters say so
        double diff = 0;
        for (size_t i = 0; i + 1 < ours.pcm.size(); i += 2) diff += std::fabs(ours.pcm[i] - ours.pcm[i + 1]);
        if (c.iid.empty() && c.icc.empty()) EXPECT_LT(diff / (ours.pcm.size() / 2), 2.0);
        else EXPECT_GT(diff / (ours.pcm.size() / 2), 20.0);
    }
}

}  // namespace
