// The decoder against float decoders (faad, ffmpeg) on streams made by
// ffmpeg's AAC encoder at test time. faad drops the first (priming) frame like
// ours does, so it lines up at lag 0; ffmpeg outputs it, so its first 1024
// samples per channel are skipped. faad takes LC streams at 24 kHz and below as
// implicit SBR, so those rates are compared with ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "aac_harness.h"
#include "testsupport.h"

namespace {

using aactest::compare;
using aactest::decode_file;
using aactest::read_f32;

// Regression limits: measured RMS 0.30 and max 0.66 LSB against both float
// decoders at every rate and tool (rounding to 16 bits alone costs RMS 0.29 and
// max 0.5), plus margins of 0.02 and 0.14: below a whole LSB, well inside the
// 0.577 / 4 LSB of the 15-bit accuracy class.
constexpr double kMaxRms = 0.32;
constexpr double kMaxErr = 0.80;

// Ours against a reference: aligned at lag 0, as long (the reference after the
// frames it skips), and within the limits.
void expect_matches(const aactest::Comparison& c)
{
    EXPECT_EQ(c.lag, 0);
    EXPECT_EQ(c.ours_frames, c.ref_frames) << "output length against the reference's";
    EXPECT_LE(c.rms, kMaxRms);
    EXPECT_LE(c.max, kMaxErr);
}

struct Fixture {
    qvtest::fs::path dir;
    Fixture() : dir(qvtest::scratch_dir("aac_oracle")) {}
    std::string p(const std::string& name) const { return (dir / name).string(); }
    void sh(const std::string& cmd) const
    {
        auto r = qvtest::run(cmd + " 2>&1");
        ASSERT_EQ(r.status, 0) << cmd << "\n" << r.output;
    }
};

class AacOracle : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("faad");
        QV_REQUIRE_TOOL("sox");
    }
    static Fixture& fx()
    {
        static Fixture f;
        return f;
    }
    // A signal file (made once): sweep, pink noise, bursts (short windows),
    // two unrelated channels, or six channels.
    static std::string signal(const std::string& name)
    {
        const std::string path = fx().p(name + ".wav");
        if (qvtest::fs::exists(path))
            return path;
        std::string synth;
        if (name == "sweep")
            synth = "-r 48000 -c 2 " + path + " synth 1.5 sine 20-10000 gain -20";
        if (name == "pink")
            synth = "-r 48000 -c 2 " + path + " synth 1.5 pinknoise gain -10";
        if (name == "burst")
            synth = "-r 48000 -c 2 " + path + " synth 0.05 sine 1000 synth 0.05 sine 1500 pad 0 0.2 repeat 4 gain -6";
        if (name == "split")
            synth = "-r 48000 -c 2 " + path + " synth 1.5 sine 440 pinknoise gain -12";
        if (name == "six")
            synth =
                "-r 48000 -c 6 " + path + " synth 1 pinknoise pinknoise sine 300 sine 60 pinknoise pinknoise gain -12";
        fx().sh("sox -R -n " + synth);  // -R: the same noise on every run
        return path;
    }
    // Encodes (signal, options, output name) triples with ffmpeg's AAC encoder, all in
    // one run of it; the paths of the outputs.
    struct Encode {
        std::string sig, opts, out;
    };
    static std::vector<std::string> encode_all(const std::vector<Encode>& files)
    {
        std::vector<aactest::FfmpegJob> jobs;
        std::vector<std::string> paths;
        for (const Encode& e : files) {
            paths.push_back(fx().p(e.out));
            jobs.push_back({"", signal(e.sig), "-c:a aac " + e.opts + " -f adts", paths.back()});
        }
        fx().sh(aactest::ffmpeg_command(jobs));
        return paths;
    }
    static std::string encode(const std::string& sig, const std::string& opts, const std::string& out)
    {
        return encode_all({{sig, opts, out}})[0];
    }
    static std::vector<float> faad_ref(const std::string& aac)
    {
        const std::string ref = aac + ".faad.f32";
        fx().sh("faad -q -f 2 -b 4 -o " + ref + " " + aac);
        return read_f32(ref);
    }
    // ffmpeg's decodes of the streams, in one run of it (read with ffmpeg_ref).
    static void ffmpeg_decode_all(const std::vector<std::string>& aacs, const std::string& filter = "")
    {
        std::vector<aactest::FfmpegJob> jobs;
        for (const std::string& aac : aacs)
            jobs.push_back({"-c:a aac", aac,
                            (filter.empty() ? "" : "-af \"" + filter + "\" ") + "-f f32le -acodec pcm_f32le",
                            aac + ".ff.f32"});
        fx().sh(aactest::ffmpeg_command(jobs));
    }
    static std::vector<float> ffmpeg_ref(const std::string& aac, const std::string& filter = "")
    {
        ffmpeg_decode_all({aac}, filter);
        return read_f32(aac + ".ff.f32");
    }
};

TEST_F(AacOracle, SweepMatchesFaadAtLagZeroAndFfmpegAfterItsPrimingFrame)
{
    const std::string aac = encode("sweep", "-b:a 128k -aac_pns 0", "sweep.aac");
    auto d = decode_file(aac);
    ASSERT_EQ(d.probe_result, 0);
    EXPECT_EQ(d.info.sample_rate, 48000);
    EXPECT_EQ(d.channels, 2);
    auto ref = faad_ref(aac);
    ASSERT_EQ(d.pcm.size(), ref.size()) << "faad and ours must drop the same priming frame";
    auto c = compare(d.pcm, ref, 2);
    expect_matches(c);
    std::printf("sweep vs faad: rms %.4f max %.3f LSB snr %.1f dB\n", c.rms, c.max, c.snr_db);
    auto cf = compare(d.pcm, ffmpeg_ref(aac), 2, 64, 1024);
    expect_matches(cf);
}

struct ToolCase {
    const char* name;
    const char* signal;
    const char* opts;
};

TEST_F(AacOracle, EveryCodingToolMatchesFaad)
{
    const ToolCase cases[] = {
        {"pink", "pink", "-b:a 128k -aac_pns 0"},
        {"ms_is_tns", "split", "-b:a 96k -aac_ms 1 -aac_is 1 -aac_tns 1 -aac_pns 0"},
        {"short_windows", "burst", "-b:a 128k -aac_tns 1 -aac_pns 0"},
        {"low_rate_is", "pink", "-b:a 48k -aac_is 1 -aac_pns 0"},
        {"pce", "pink", "-b:a 128k -aac_pce 1 -aac_pns 0"},
        {"mono", "pink", "-ac 1 -b:a 64k -aac_pns 0"},
    };
    std::vector<Encode> files;
    for (const ToolCase& tc : cases)
        files.push_back({tc.signal, tc.opts, std::string(tc.name) + ".aac"});
    const std::vector<std::string> encoded = encode_all(files);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const ToolCase& tc = cases[k];
        SCOPED_TRACE(tc.name);
        const std::string& aac = encoded[k];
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
        expect_matches(c);
        std::printf("%-14s rms %.4f max %.3f LSB\n", tc.name, c.rms, c.max);
    }
}

TEST_F(AacOracle, EverySamplingRateMatches)
{
    const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
    std::vector<Encode> files;
    for (int rate : rates)
        files.push_back(
            {"pink", "-ar " + std::to_string(rate) + " -b:a 64k -aac_pns 0", "r" + std::to_string(rate) + ".aac"});
    const std::vector<std::string> encoded = encode_all(files);
    // faad upsamples 24 kHz and below (implicit SBR): ffmpeg is the reference there
    std::vector<std::string> low;
    for (size_t k = 0; k < std::size(rates); ++k)
        if (rates[k] <= 24000)
            low.push_back(encoded[k]);
    ffmpeg_decode_all(low);
    for (size_t k = 0; k < std::size(rates); ++k) {
        const int rate = rates[k];
        SCOPED_TRACE(rate);
        const std::string& aac = encoded[k];
        auto d = decode_file(aac);
        ASSERT_EQ(d.probe_result, 0);
        EXPECT_EQ(d.info.sample_rate, rate);
        auto c = rate > 24000 ? compare(d.pcm, faad_ref(aac), 2, 64)
                              : compare(d.pcm, read_f32(aac + ".ff.f32"), 2, 64, 1024);
        expect_matches(c);
    }
}

TEST_F(AacOracle, FivePointOneIsProbedAsSixChannelsAndOutputsTheFrontPair)
{
    const std::string aac = encode("six", "-b:a 256k -aac_pns 0", "six.aac");
    auto d = decode_file(aac);
    ASSERT_EQ(d.probe_result, 0);
    EXPECT_EQ(d.info.channels, 6) << "the stream's channels";
    EXPECT_EQ(d.channels, 2) << "the device is opened with the channels the decoder outputs";
    auto c = compare(d.pcm, ffmpeg_ref(aac, "pan=stereo|c0=FL|c1=FR"), 2, 64, 1024);
    expect_matches(c);
}

TEST_F(AacOracle, NoiseSubstitutionMatchesBandEnergies)
{
    const std::string aac = encode("pink", "-b:a 48k -aac_pns 1", "pns.aac");
    auto d = decode_file(aac);
    ASSERT_EQ(d.probe_result, 0);
    auto ref = faad_ref(aac);
    ASSERT_EQ(ref.size(), d.pcm.size());
    std::vector<double> a(d.pcm.begin(), d.pcm.end()), b(ref.size());
    // the reference rounded to 16 bits like ours, so both carry the same rounding floor
    for (size_t i = 0; i < ref.size(); ++i)
        b[i] = std::nearbyint(std::clamp(ref[i] * 32768.0, -32768.0, 32767.0));
    auto ea = aactest::band_energies(a, 2, 16);
    auto eb = aactest::band_energies(b, 2, 16);
    for (size_t k = 0; k < ea.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(ea[k], eb[k], 1.0);
    }
}

TEST_F(AacOracle, AdifFileMatchesFaad)
{
    // ADIF: the header and a PCE, then the raw blocks of an ADTS stream
    const std::string adts = encode("pink", "-b:a 96k -aac_pns 0", "adif_src.aac");
    auto src = qvtest::read_file(adts);
    std::vector<uint8_t> bits;
    int used = 0;
    auto put = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used % 8 == 0)
                bits.push_back(0);
            if ((v >> i) & 1)
                bits.back() |= static_cast<uint8_t>(0x80 >> (used % 8));
            ++used;
        }
    };
    for (char ch : std::string("ADIF"))
        put(static_cast<uint8_t>(ch), 8);
    put(0, 1);  // no copyright id
    put(0, 2);  // original_copy, home
    put(0, 1);  // constant rate
    put(96000, 23);
    put(0, 4);   // one PCE
    put(0, 20);  // buffer fullness
    put(0, 4);   // PCE: tag
    put(1, 2);   // LC
    put(3, 4);   // 48000
    put(1, 4);   // one front element
    put(0, 4 + 4 + 2 + 3 + 4);
    put(0, 3);  // no mixdowns
    put(1, 1);  // front CPE
    put(0, 4);  // tag 0
    while (used % 8)
        put(0, 1);
    put(0, 8);  // no comment
    const size_t header = bits.size();
    for (size_t pos = 0; pos + 7 <= src.size();) {
        const uint8_t* h = src.data() + pos;
        const size_t len = static_cast<size_t>(((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5));
        bits.insert(bits.end(), h + 7, h + len);
        pos += len;
    }
    const std::string adif = fx().p("stream.adif");
    qvtest::write_file(adif, bits);
    auto d = decode_file(adif);
    ASSERT_EQ(d.probe_result, 0);
    EXPECT_EQ(d.info.header_type, 2);
    EXPECT_EQ(d.info.header_offset, header);
    EXPECT_EQ(d.info.sample_rate, 48000);
    EXPECT_EQ(d.info.channels, 2);
    EXPECT_EQ(d.info.bit_rate, 96);
    auto c = compare(d.pcm, faad_ref(adif), 2, 64);
    expect_matches(c);
    // the same audio as the ADTS stream it was cut from
    EXPECT_EQ(d.pcm, decode_file(adts).pcm);
}

TEST_F(AacOracle, RateIndexTwelveIsRefused)
{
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
