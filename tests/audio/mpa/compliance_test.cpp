// The MPEG audio compliance streams: every one gives all the samples of its frames and
// decodes to full accuracy against its reference (RMS below 2^-15/sqrt(12) of full
// scale, no sample off by more than 2 LSB), compared over the common length.
#include <gtest/gtest.h>

#include "mpa_test_util.h"
#include "testsupport.h"

namespace {

constexpr double kFullAccuracyRms = 0.2887;  // 2^-15 / sqrt(12) of full scale, in LSB

struct Stream {
    const char* name;
    uint32_t layer;
    uint32_t channels;
    size_t samples;  // interleaved 16-bit samples of the stream's whole frames
};

class Compliance : public ::testing::TestWithParam<Stream> {};

TEST_P(Compliance, DecodesToFullAccuracy)
{
    const Stream& s = GetParam();
    auto bytes = qvtest::read_file(qvtest::testdata(std::string("mpa/") + s.name + ".bit"));
    auto ref = mpatest::as_s16(qvtest::read_file(qvtest::testdata(std::string("mpa/") + s.name + ".pcm")));
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(ref.empty());
    // odd chunk sizes split frames across calls
    auto d = mpatest::decode_all(bytes, nullptr, 1000);
    ASSERT_EQ(d.probe, 0);
    EXPECT_EQ(d.info.layer, s.layer);
    EXPECT_EQ(d.info.channels, s.channels);
    EXPECT_EQ(d.pcm.size(), s.samples) << "samples of the stream's frames";
    auto diff = mpatest::compare16(d.pcm, ref);
    EXPECT_LT(diff.rms, kFullAccuracyRms) << s.name;
    EXPECT_LE(diff.max, 2) << s.name;
    RecordProperty("rms_milli_lsb", static_cast<int>(diff.rms * 1000));
}

// The sample counts are those of `mpg123 -s` on the same files. The Layer I and II
// files are cut short of their references (at 20 and 30 KiB), and the references of
// the two MPEG-1 Layer III streams end one frame before the stream does.
INSTANTIATE_TEST_SUITE_P(Streams, Compliance,
                         ::testing::Values(Stream{"l1-fl2", 1, 2, 37632}, Stream{"l2-fl11", 2, 2, 112896},
                                           Stream{"M2L3_compl24", 3, 1, 122112}, Stream{"l3-he_free", 3, 2, 156672},
                                           Stream{"l3-si_huff", 3, 1, 86400}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// The illegal stream is one frame: it does not lock sync alone, so it is fed the way
// the player feeds a stored frame (three copies), and must decode without harm.
TEST(ComplianceIllegal, Ill2MonoDoesNotCrash)
{
    auto frame = qvtest::read_file(qvtest::testdata("mpa/ILL2_mono.bit"));
    ASSERT_FALSE(frame.empty());
    std::vector<uint8_t> three;
    for (int i = 0; i < 3; ++i)
        three.insert(three.end(), frame.begin(), frame.end());
    auto d = mpatest::decode_all(three, nullptr, static_cast<uint32_t>(frame.size()));
    ASSERT_EQ(d.probe, 0);
    EXPECT_EQ(d.info.channels, 1u);
    EXPECT_LE(d.pcm.size(), 3u * 1152u);
    // the file alone: the probe finds no pair of frames and says so
    auto alone = mpatest::decode_all(frame);
    EXPECT_EQ(alone.probe, -1);
}

}  // namespace
