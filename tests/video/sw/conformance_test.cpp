// The software decoder against the conformance streams' per-picture MD5s, fed as its
// caller feeds it; the feeding modes against each other; and the accelerator decoder
// on the same streams.
#include <gtest/gtest.h>

#include <cctype>

#include "h264hw_harness.h"
#include "h264sw_harness.h"
#include "media/video/sw/h264dec.h"
#include "testsupport.h"

namespace {

using h264swtest::Feed;

const char* const kAccepted[] = {"BA1_Sony_D.jsv",    "BAMQ1_JVC_C.264", "BANM_MW_D.264", "BA_MW_D.264",
                                 "MIDR_MW_D.264",     "MPS_MW_A.264",    "NRF_MW_E.264",  "SVA_BA1_B.264",
                                 "SVA_Base_B.264",    "SVA_FM1_E.264",   "SVA_NL1_B.264", "Static.264",
                                 "BA_MW_D_P_LOST.264"};

std::string test_name(const ::testing::TestParamInfo<const char*>& info)
{
    std::string s = info.param;
    for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return s;
}

class SwConformance : public ::testing::TestWithParam<const char*> {};

// Every picture matches, whichever way the stream is fed; the damaged stream (one P
// picture missing) decodes on to its 99 pictures, which match too.
TEST_P(SwConformance, EveryPictureMatchesInEveryFeeding)
{
    std::string name = GetParam();
    auto stream = qvtest::read_file(qvtest::testdata("h264/" + name));
    ASSERT_FALSE(stream.empty());
    auto expected = h264test::read_md5_file(qvtest::testdata("h264/" + name + ".md5").string());
    auto run = h264swtest::decode_sw(stream, Feed::Immediate);
    ASSERT_EQ(run.md5.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(run.md5[i], expected[i]) << name << " picture " << i;
    for (int32_t r : run.results)
        EXPECT_TRUE(r == 0 || r == H264DEC_PICTURE_READY) << r;

    // Option 0 with drains at the end, and one access unit per call, give the same
    // sequence.
    EXPECT_EQ(h264swtest::decode_sw(stream, Feed::Drained).md5, run.md5);
    EXPECT_EQ(h264swtest::decode_sw(stream, Feed::PerUnit).md5, run.md5);
}

INSTANTIATE_TEST_SUITE_P(Streams, SwConformance, ::testing::ValuesIn(kAccepted), test_name);

class SwDifferential : public ::testing::TestWithParam<const char*> {};

// Both decoders on the same stream give the same pictures in the same order.
TEST_P(SwDifferential, SameAsTheAcceleratorPath)
{
    std::string name = GetParam();
    auto stream = qvtest::read_file(qvtest::testdata("h264/" + name));
    auto sw = h264swtest::decode_sw(stream, Feed::Immediate);
    auto hw = h264test::decode_stream(stream);
    EXPECT_EQ(sw.md5, hw.md5);
}

INSTANTIATE_TEST_SUITE_P(Streams, SwDifferential, ::testing::ValuesIn(kAccepted), test_name);

// Constrained intra prediction is not supported: the picture parameter set is refused,
// no sequence starts, and every call says so.
TEST(SwConformanceRefused, ConstrainedIntraStream)
{
    auto stream = qvtest::read_file(qvtest::testdata("h264/CI_MW_D.264"));
    auto run = h264swtest::decode_sw(stream, Feed::Immediate);
    EXPECT_TRUE(run.md5.empty());
    ASSERT_GE(run.results.size(), 2u);
    for (size_t i = 0; i + 1 < run.results.size(); ++i)
        EXPECT_EQ(run.results[i], H264DEC_ERR_NO_PICTURE);
    EXPECT_EQ(run.results.back(), 0);  // the drain
}

// The command-line tool prints the .md5 file's lines, and refuses what the decoder
// refuses.
TEST(SwConformanceTool, PrintsIndexAndMd5)
{
    auto in = qvtest::testdata("h264/SVA_Base_B.264");
    auto r = qvtest::run((qvtest::bin_dir() / "qv-h264").string() + " --decoder sw '" + in.string() + "'");
    ASSERT_EQ(r.status, 0);
    auto expected = h264test::read_md5_file(qvtest::testdata("h264/SVA_Base_B.264.md5").string());
    std::string want;
    for (size_t i = 0; i < expected.size(); ++i)
        want += std::to_string(i) + " " + expected[i] + "\n";
    EXPECT_EQ(r.output, want);

    auto ci = qvtest::testdata("h264/CI_MW_D.264");
    auto refused = qvtest::run((qvtest::bin_dir() / "qv-h264").string() + " --decoder sw '" + ci.string() + "'");
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(refused.output, "");
}

}  // namespace
