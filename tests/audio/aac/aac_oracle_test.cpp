// The decoder against float decoders (faad, ffmpeg) on streams made by
// ffmpeg's AAC encoder at test time. faad drops the first (priming) frame like
// ours does, so it lines up at lag 0; ffmpeg outputs it, so its first 1024
// samples per channel are skipped. faad takes LC streams at 24 kHz and below as
// implicit SBR, so those rates are compared with ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "aac_harness.h"
#include "testsupport.h"

namespace {

using aactest::compare;
using aactest::decode_file;
using aactest::read_f32;

// Regression limits: the measured figures (RMS 0.30, max 0.67 LSB at every
// rate and tool) plus a quarter, well inside the 0.577 / 4 LSB of the
// 15-bit accuracy class.
constexpr double kMaxRms = 0.375;
constexpr double kMaxErr = 2.0;

struct Fixture {
    qvtest::fs::path dir;
    Fixture() : dir(qvtest::scratch_dir("aac_oracle")) {}
    std::string p(const std::string& name) const { return (dir / name).string(); }
    void sh(const std::string& cmd) const {
        auto r = qvtest::run(cmd + " 2>&1");
        ASSERT_EQ(r.status, 0) << cmd << "\n" << r.output;
    }
};

class AacOracle : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("faad");
        QV_REQUIRE_TOOL("sox");
    }
    static Fixture& fx() {
        static Fixture f;
        return f;
    }
    // A signal file (made once): sweep, pink noise, bursts (short windows),
    // two unrelated channels, or six channels.
    static std::string signal(const std::string& name) {
        const std::string path = fx().p(name + ".wav");
        if (qvtest::fs::exists(path)) return path;
        std::string synth;
        if (name == "sweep") synth = "-r 48000 -c 2 " + path + " synth 1.5 sine 20-10000 gain -20";
        if (name == "pink") synth = "-r 48000 -c 2 " + path + " synth 1.5 pinknoise gain -10";
        if (name == "burst")
            synth = "-r 48000 -c 2 " + path + " synth 0.05 sine 1000 synth 0.05 sine 1500 pad 0 0.2 repeat 4 gain -6";
        if (name == "split") synth = "-r 48000 -c 2 " + path + " synth 1.5 sine 440 pinknoise gain -12";
        if (name == "six")
            synth = "-r 48000 -c 6 " + path + " synth 1 pinknoise pinknoise sine 300 sine 60 pinknoise pinknoise gain -12";
        fx().sh("sox -R -n " + synth);   // -R: the same noise on every run
        return path;
    }
    static std::string encode(const std::string& sig, const std::string& opts, const std::string& out) {
        const std::string path = fx().p(out);
        fx().sh("ffmpeg -v error -y -i " + signal(sig) + " -c:a aac " + opts + " -f adts " + path);
        return path;
    }
    static std::vector<float> faad_ref(const std::string& aac) {
        const std::string ref = aac + ".faad.f32";
        fx().sh("faad -q -f 2 -b 4 -o " + ref + " " + aac);
        return read_f32(ref);
    }
    static std::vector<float> ffmpeg_ref(const std::string& aac, const std::string& filter = "") {
        const std::string ref = aac + ".ff.f32";
        fx().sh("ffmpeg -v error -y -c:a aac -i " + aac + (filter.empty() ? "" : " -af \"" + filter + "\"") +
                " -f f32le -acodec pcm_f32le " + ref);
        return read_f32(ref);
    }
};

TEST_F(AacOracle, SweepMatchesFaadAtLagZeroAndFfmpegAfterItsPrimingFrame) {
    const std::string aac = encode("sweep", "-b:a 128k -aac_pns 0", "sweep.aac");
    auto d = decode_file(aac);
    ASSERT_EQ(d.probe_result, 0);
    EXPECT_EQ(d.info.sample_rate, 48000);
    EXPECT_EQ(d.channels, 2);
    auto ref = faad_ref(aac);
    ASSERT_EQ(d.pcm.size(), ref.size()) << "faad and ours must drop the same priming frame";
    auto c = compare(d.pcm, ref, 2);
    EXPECT_EQ(c.lag, 0);
    EXPECT_LE(c.rms, kMaxRms);
    EXPECT_LE(c.max, kMaxErr);
    std::printf("sweep vs faad: rms %.4f max %.3f LSB snr %.1f dB\n", c.rms, c.max, c.snr_db);
    auto cf = compare(d.pcm, ffmpeg_ref(aac), 2, 64, 1024);
    EXPECT_EQ(cf.lag, 0);
    EXPECT_LE(cf.rms, kMaxRms);
    EXPECT_LE(cf.max, kMaxErr);
}

struct ToolCase {
    const char* name;
    const char* signal;
    const char* opts;
};

TEST_F(AacOracle, EveryCodingToolMatchesFaad) {
    const ToolCase cases[] = {
        {"pink", "pink", "-b:a 128k -aac_pns 0"},
        {"ms_is_tns", "split", "-b:a 96k -aac_ms 1 -aac_is 1 -aac_tns 1 -aac_pns 0"},
        {"short_windows", "burst", "-b:a 128k -aac_tns 1 -aac_pns 0"},
        {"low_rate_is", "pink", "-b:a 48k -aac_is 1 -aac_pns 0"},
        {"pce", "pink", "-b:a 128k -aac_pce 1 -aac_pns 0"},
        {"mono", "pink", "-ac 1 -b:a 64k -aac_pns 0"},
    };
    for (const ToolCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        const std::string aac = encode(tc.signal, tc.opts, std::string(tc.name) + ".aac");
        auto d = decode_file(aac);
        ASSERT_EQ(d.probe_result, 0);
        EXPECT_EQ(d.errors, 0);
        std::vector<float> ref;
        aactest::Comparison c;
        if (std::string(tc.name) == "mono") {
            // faad turns mono into stereo; ffmpeg keeps it mono like ours
            EXPECT_EQ(d.channels, 1);
            c = compare(d.pcm, ffmpeg_ref(aac), 1, 64, 1024);
        } else {
            c = compare(d.pcm, faad_ref(aac), 2, 64);
        }
        EXPECT_EQ(c.lag, 0);
        EXPECT_LE(c.rms, kMaxRms);
        EXPECT_LE(c.max, kMaxErr);
        std::printf("%-14s rms %.4f max %.3f LSB\n", tc.name, c.rms, c.max);
    }
}

TEST_F(AacOracle, EverySamplingRateMatches) {
    const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
    for (int rate : rates) {
        SCOPED_TRACE(rate);
        const std::string aac =
            encode("pink", "-ar " + std::to_string(rate) + " -b:a 64k -aac_pns 0", "r" + std::to_string(rate) + ".aac");
        auto d = decode_file(aac);
        ASSERT_EQ(d.probe_result, 0);
        EXPECT_EQ(d.info.sample_rate, rate);
        // faad upsamples 24 kHz and below (implicit SBR): ffmpeg is the reference there
        auto c = rate > 24000 ? compare(d.pcm, faad_ref(aac), 2, 64) : compare(d.pcm, ffmpeg_ref(aac), 2, 64, 1024);
        EXPECT_EQ(c.lag, 0);
        EXPECT_LE(c.rms, kMaxRms);
        EXPECT_LE(c.max, kMaxErr);
    }
}

TEST_F(AacOracle, FivePointOneOutputsTheFrontPairAndReportsTwoChannels) {
    const std::string aac = encode("six", "-b:a 256k -aac_pns 0", "six.aac");
    auto d = decode_file(aac);
    ASSERT_EQ(d.probe_result, 0);
    EXPECT_EQ(d.info.channels, 2) << "the device is opened with the channels the decoder outputs";
    EXPECT_EQ(d.channels, 2);
    auto c = compare(d.pcm, ffmpeg_ref(aac, "pan=stereo|c0=FL|c1=FR"), 2, 64, 1024);
    EXPECT_EQ(c.lag, 0);
    EXPECT_LE(c.rms, kMaxRms);
    EXPECT_LE(c.max, kMaxErr);
}

TEST_F(AacOracle, NoiseSubstitutionMatchesBandEnergies) {
    const std::string aac = encode("pink", "-b:a 48k -aac_pns 1", "pns.aac");
    auto d = decode_file(aac);
    ASSERT_EQ(d.probe_result, 0);
    auto ref = faad_ref(aac);
    ASSERT_EQ(ref.size(), d.pcm.size());
    std::vector<double> a(d.pcm.begin(), d.pcm.end()), b(ref.size());
    // the reference rounded to 16 bits like ours, so both carry the same rounding floor
    for (size_t i = 0; i < ref.size(); ++i) b[i] = std::nearbyint(std::clamp(ref[i] * 32768.0, -32768.0, 32767.0));
    auto ea = aactest::band_energies(a, 2, 16);
    auto eb = aactest::band_energies(b, 2, 16);
    for (size_t k = 0; k < ea.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(ea[k], eb[k], 1.0);
    }
}

TEST_F(AacOracle, RateIndexTwelveIsRefused) {
    const std::string aac = encode("pink", "-ar 7350 -b:a 32k", "r7350.aac");
    auto d = decode_file(aac);
    // index 12 has no band tables, so its headers are not headers; a false sync
    // in the payload may still be found, but never at 7350 Hz
    if (d.probe_result == 0) {
        EXPECT_NE(d.info.sample_rate, 7350);
    } else {
        EXPECT_EQ(d.probe_result, 11);
    }
}

}  // namespace
