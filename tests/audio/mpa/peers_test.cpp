// Decoding against the float peer decoders (mpg123 -e f32, ffmpeg's mp2float and
// mp3float) on files made at test time by lame, twolame and ffmpeg: every sampling
// rate including MPEG-2.5, every channel mode, CRC, free format and VBR.
// Measured: RMS 0.28-0.30 LSB (the rounding to 16 bits alone costs 0.289), largest
// difference below 0.8 LSB. The gates are those figures plus a quarter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "mpa_test_util.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

constexpr double kRmsGate = 0.38;
constexpr double kMaxGate = 1.0;

struct Case {
    const char* name;  // output file name; its extension tells the decoder
    const char* cmd;   // {in} is replaced by the input WAV at `rate`, {out} by the file
    int rate;
    uint32_t layer;
    uint32_t channels;
};

const Case kCases[] = {
    // Layer III through ffmpeg's libmp3lame at every rate (MPEG-1, MPEG-2, MPEG-2.5)
    {"l3_8000.mp3", "ffmpeg -v error -y -i {in} -c:a libmp3lame -b:a 32k -write_xing 0 -id3v2_version 0 {out}", 8000, 3,
     2},
    {"l3_11025.mp3", "ffmpeg -v error -y -i {in} -c:a libmp3lame -b:a 32k -write_xing 0 -id3v2_version 0 {out}", 11025,
     3, 2},
    {"l3_12000.mp3", "ffmpeg -v error -y -i {in} -c:a libmp3lame -b:a 32k -write_xing 0 -id3v2_version 0 {out}", 12000,
     3, 2},
    {"l3_16000.mp3", "ffmpeg -v error -y -i {in} -c:a libmp3lame -b:a 48k -write_xing 0 -id3v2_version 0 {out}", 16000,
     3, 2},
    {"l3_22050.mp3", "ffmpeg -v error -y -i {in} -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 0 {out}", 22050,
     3, 2},
    {"l3_24000.mp3", "ffmpeg -v error -y -i {in} -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 0 {out}", 24000,
     3, 2},
    {"l3_32000.mp3", "ffmpeg -v error -y -i {in} -c:a libmp3lame -b:a 96k -write_xing 0 -id3v2_version 0 {out}", 32000,
     3, 2},
    {"l3_44100.mp3", "ffmpeg -v error -y -i {in} -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 {out}", 44100,
     3, 2},
    {"l3_48000.mp3",
     "ffmpeg -v error -y -i {in} -c:a libmp3lame -b:a 128k -reservoir 0 -write_xing 0 -id3v2_version 0 {out}", 48000, 3,
     2},
    // Layer III through the lame command line: CRC, free format, VBR, channel modes
    {"l3_crc.mp3", "lame --silent -t -p -b 128 {in} {out}", 44100, 3, 2},
    {"l3_free640.mp3", "lame --silent -t --freeformat -b 640 {in} {out}", 32000, 3, 2},
    {"l3_free8k.mp3", "lame --silent -t --freeformat -b 64 {in} {out}", 8000, 3, 2},
    {"l3_vbr.mp3", "lame --silent -t -V 2 {in} {out}", 44100, 3, 2},
    {"l3_stereo.mp3", "lame --silent -t --resample 44.1 -m s -b 96 {in} {out}", 44100, 3, 2},
    {"l3_joint.mp3", "lame --silent -t --resample 44.1 -m f -b 96 {in} {out}", 44100, 3, 2},
    {"l3_dual.mp3", "lame --silent -t --resample 44.1 -m d -b 96 {in} {out}", 44100, 3, 2},
    {"l3_mono.mp3", "lame --silent -t -m m -b 64 {in} {out}", 44100, 3, 1},
    {"l3_lsf_crc_mono.mp3", "lame --silent -t -p -m m -b 32 {in} {out}", 22050, 3, 1},
    // Layer II through ffmpeg (MPEG-1 and lower sampling frequencies) and twolame
    {"l2_16000.mp2", "ffmpeg -v error -y -i {in} -c:a mp2 -b:a 64k {out}", 16000, 2, 2},
    {"l2_22050.mp2", "ffmpeg -v error -y -i {in} -c:a mp2 -b:a 96k {out}", 22050, 2, 2},
    {"l2_24000.mp2", "ffmpeg -v error -y -i {in} -c:a mp2 -b:a 96k {out}", 24000, 2, 2},
    {"l2_32000.mp2", "ffmpeg -v error -y -i {in} -c:a mp2 -b:a 128k {out}", 32000, 2, 2},
    {"l2_44100.mp2", "ffmpeg -v error -y -i {in} -c:a mp2 -b:a 192k {out}", 44100, 2, 2},
    {"l2_48000.mp2", "ffmpeg -v error -y -i {in} -c:a mp2 -b:a 256k {out}", 48000, 2, 2},
    {"l2_mono.mp2", "ffmpeg -v error -y -i {in} -ac 1 -c:a mp2 -b:a 64k {out}", 48000, 2, 1},
    {"l2_joint_crc.mp2", "twolame --quiet -p -m j -b 192 {in} {out}", 48000, 2, 2},
    {"l2_dual_crc.mp2", "twolame --quiet -p -m d -b 192 {in} {out}", 48000, 2, 2},
    {"l2_mono_crc.mp2", "twolame --quiet -p -m m -b 96 {in} {out}", 48000, 2, 1},
    {"l2_table_d.mp2", "twolame --quiet -m j -b 64 {in} {out}", 32000, 2, 2},
    {"l2_table_c.mp2", "twolame --quiet -m m -b 32 {in} {out}", 48000, 2, 1},
    {"l2_free.mp2", "twolame --quiet --freeformat -b 320 {in} {out}", 48000, 2, 2},
};

std::string replace_all(std::string s, const std::string& from, const std::string& to)
{
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

class Peers : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite()
    {
        if (!qvtest::have_tool("sox") || !qvtest::have_tool("mpg123"))
            return;
        m_dir = qvtest::scratch_dir("mpa_peers");
        // left: a sweep at -20 dBFS; right: a tone at -12 dBFS, so that joint stereo
        // codes real side information
        const std::string d = m_dir.string();
        // Every command must succeed: an input that could not be made fails the tests.
        auto make = [](const std::string& command) {
            if (qvtest::run(command).status != 0)
                m_failed += "\n  " + command;
        };
        make("sox -n -r 48000 -c 1 " + d + "/l.wav synth 1 sine 20-10000 gain -20");
        make("sox -n -r 48000 -c 1 " + d + "/r.wav synth 1 sine 440 gain -12");
        make("sox -M " + d + "/l.wav " + d + "/r.wav " + d + "/in48000.wav");
        for (int r : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100})
            make("sox " + d + "/in48000.wav -r " + std::to_string(r) + " " + d + "/in" + std::to_string(r) + ".wav");
    }
    static inline std::string m_failed;
    static fs::path m_dir;
};

fs::path Peers::m_dir;

TEST_P(Peers, MatchesMpg123Float)
{
    const Case& c = GetParam();
    QV_REQUIRE_TOOL("sox");
    QV_REQUIRE_TOOL("mpg123");
    const std::string tool = std::string(c.cmd).substr(0, std::string(c.cmd).find(' '));
    QV_REQUIRE_TOOL(tool);
    ASSERT_TRUE(m_failed.empty()) << "making the inputs failed:" << m_failed;
    const fs::path in = m_dir / ("in" + std::to_string(c.rate) + ".wav");
    const fs::path out = m_dir / c.name;
    std::string cmd = replace_all(replace_all(c.cmd, "{in}", in.string()), "{out}", out.string());
    ASSERT_EQ(qvtest::run(cmd + " 2>/dev/null").status, 0) << cmd;
    const fs::path ref = m_dir / (std::string(c.name) + ".f32");
    ASSERT_EQ(qvtest::run("mpg123 -q --no-gapless -e f32 -s " + out.string() + " > " + ref.string()).status, 0);

    auto d = mpatest::decode_all(qvtest::read_file(out));
    ASSERT_EQ(d.probe, 0);
    EXPECT_EQ(d.info.layer, c.layer);
    EXPECT_EQ(d.info.channels, c.channels);
    EXPECT_EQ(d.info.rate, static_cast<uint32_t>(c.rate));
    auto r = mpatest::as_f32(qvtest::read_file(ref));
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(d.pcm.size(), r.size()) << "same sample count as mpg123 without gapless trimming";
    auto diff = mpatest::compare_float(d.pcm, r);
    EXPECT_GT(diff.n, r.size() * 9 / 10);
    double maxe = 0;
    {
        const size_t n = std::min(d.pcm.size(), r.size());
        for (size_t i = 0; i < n; ++i) {
            const double ref_v = r[i] * 32768.0;
            if (ref_v >= 32767.0 || ref_v <= -32768.0)
                continue;
            maxe = std::max(maxe, std::fabs(d.pcm[i] - ref_v));
        }
    }
    EXPECT_LE(diff.rms, kRmsGate) << c.name;
    EXPECT_LE(maxe, kMaxGate) << c.name;
}

// Built twice, one binary per layer, to keep each binary short.
std::vector<Case> cases_of_this_binary()
{
    std::vector<Case> out;
    for (const Case& c : kCases)
        if (c.layer == QV_MPA_PEER_LAYER)
            out.push_back(c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Files, Peers, ::testing::ValuesIn(cases_of_this_binary()), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
});

// ffmpeg's float decoders agree with mpg123; check ours against them too on one file
// of each layer.
// (run by the Layer II binary)
#if QV_MPA_PEER_LAYER == 2
TEST(PeersFfmpeg, MatchesFfmpegFloatDecoders)
{
    QV_REQUIRE_TOOL("ffmpeg");
    QV_REQUIRE_TOOL("sox");
    const fs::path dir = qvtest::scratch_dir("mpa_peers_ffmpeg");
    const std::string d = dir.string();
    ASSERT_EQ(qvtest::run("sox -n -r 44100 -c 2 " + d + "/in.wav synth 1 sine 30-12000 gain -20").status, 0);
    struct {
        const char* file;
        const char* enc;
        const char* dec;
    } cases[] = {{"a.mp2", "-c:a mp2 -b:a 192k", "mp2float"},
                 {"a.mp3", "-c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0", "mp3float"}};
    for (const auto& c : cases) {
        const std::string f = d + "/" + c.file;
        ASSERT_EQ(qvtest::run("ffmpeg -v error -y -i " + d + "/in.wav " + c.enc + " " + f).status, 0);
        ASSERT_EQ(qvtest::run(std::string("ffmpeg -v error -y -c:a ") + c.dec + " -i " + f +
                              " -f f32le -acodec pcm_f32le " + f + ".f32")
                      .status,
                  0);
        auto ours = mpatest::decode_all(qvtest::read_file(f));
        auto ref = mpatest::as_f32(qvtest::read_file(f + ".f32"));
        ASSERT_FALSE(ref.empty());
        EXPECT_EQ(ours.pcm.size(), ref.size()) << c.dec << ": output length against the reference's";
        auto diff = mpatest::compare_float(ours.pcm, ref);
        EXPECT_GT(diff.n, ref.size() * 9 / 10) << c.dec << ": samples compared";
        EXPECT_LE(diff.rms, kRmsGate) << c.dec;
        EXPECT_LE(diff.max, 1) << c.dec;
    }
}
#endif

}  // namespace
