// The qv-mpa tool: WAV and raw output through the decoder's interface, a clear refusal
// of input that holds no MPEG audio, and devices written in place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "mpa_test_util.h"
#include "testsupport.h"

namespace {

// Reads n bytes, at most 4, as a little-endian number by starting from the highest byte: 44 AC 00
// 00 gives 0xAC44, or 44100. The caller makes sure the bytes exist.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
}

TEST(MpaTool, WritesWavAndRaw)
{
    const auto tool = (qvtest::bin_dir() / "qv-mpa").string();
    const auto dir = qvtest::scratch_dir("mpa_tool");
    const auto in = qvtest::testdata("mpa/l2-fl11.bit");
    const auto wav = dir / "out.wav", raw = dir / "out.raw";
    ASSERT_EQ(qvtest::run(tool + " " + in.string() + " " + wav.string()).status, 0);
    ASSERT_EQ(qvtest::run(tool + " --raw " + in.string() + " " + raw.string()).status, 0);
    auto w = qvtest::read_file(wav);
    auto r = qvtest::read_file(raw);
    // Decoding the same input in-process gives the reference for the channels, rate and sample
    // count.
    auto d = mpatest::decode_all(qvtest::read_file(in));
    // The header reads below reach byte 43 unchecked, so a shorter file must stop the test here.
    ASSERT_GE(w.size(), 44u);
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    EXPECT_EQ(le(w, 22, 2), d.info.channels);
    EXPECT_EQ(le(w, 24, 4), d.info.rate);
    EXPECT_EQ(le(w, 34, 2), 16u);
    EXPECT_EQ(le(w, 40, 4), r.size());
    // Each 16-bit sample takes two bytes in the raw output.
    EXPECT_EQ(r.size(), d.pcm.size() * 2);
    EXPECT_TRUE(std::equal(r.begin(), r.end(), w.begin() + 44));
}

TEST(MpaTool, RefusesInputWithoutFramesAndKeepsDevices)
{
    const auto tool = (qvtest::bin_dir() / "qv-mpa").string();
    const auto dir = qvtest::scratch_dir("mpa_tool_refuse");
    // The junk holds no 0xFF byte, so no MPEG audio frame sync can occur in it.
    qvtest::write_file(dir / "junk.bin", std::string(5000, 'x'));
    // Merging stderr into stdout lets the message be found on either stream.
    auto r = qvtest::run(tool + " " + (dir / "junk.bin").string() + " " + (dir / "o.wav").string() + " 2>&1");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("no MPEG audio frames"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "o.wav"));
    EXPECT_NE(qvtest::run(tool + " 2>/dev/null").status, 0) << "usage";
    // a device is written in place, never replaced by a renamed file
    ASSERT_EQ(qvtest::run(tool + " --raw " + qvtest::testdata("mpa/l1-fl2.bit").string() + " /dev/null").status, 0);
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    // A file renamed over the path would show up here as a regular file.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
