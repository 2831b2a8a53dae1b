// The accelerator decoder with the software accelerator against the conformance
// streams' per-picture MD5s.
#include <gtest/gtest.h>

#include "h264hw_harness.h"
#include "testsupport.h"

namespace {

class Conformance : public ::testing::TestWithParam<const char*> {};

TEST_P(Conformance, EveryPictureMatches)
{
    std::string name = GetParam();
    auto stream = qvtest::read_file(qvtest::testdata("h264/" + name));
    ASSERT_FALSE(stream.empty());
    auto expected = h264test::read_md5_file(qvtest::testdata("h264/" + name + ".md5").string());
    auto run = h264test::decode_stream(stream);
    EXPECT_EQ(run.first_error, 0);
    ASSERT_EQ(run.md5.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(run.md5[i], expected[i]) << name << " picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Streams, Conformance,
                         ::testing::Values("BA1_Sony_D.jsv", "BAMQ1_JVC_C.264", "BANM_MW_D.264", "BA_MW_D.264",
                                           "CI_MW_D.264", "MIDR_MW_D.264", "MPS_MW_A.264", "NRF_MW_E.264",
                                           "SVA_BA1_B.264", "SVA_Base_B.264", "SVA_FM1_E.264", "SVA_NL1_B.264",
                                           "Static.264"),
                         [](const auto& info) {
                             std::string s = info.param;
                             for (char& ch : s)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return s;
                         });

// A stream with one picture missing decodes on and shows every access unit it has.
TEST(ConformanceDamaged, LostPictureDecodesOn)
{
    auto stream = qvtest::read_file(qvtest::testdata("h264/BA_MW_D_P_LOST.264"));
    auto run = h264test::decode_stream(stream);
    EXPECT_EQ(run.md5.size(), 99u);
}

// The command-line tool prints the same lines as the .md5 files.
TEST(ConformanceTool, PrintsIndexAndMd5)
{
    auto in = qvtest::testdata("h264/SVA_Base_B.264");
    auto r = qvtest::run((qvtest::bin_dir() / "qv-h264").string() + " --decoder accel '" + in.string() + "'");
    ASSERT_EQ(r.status, 0);
    auto expected = h264test::read_md5_file(qvtest::testdata("h264/SVA_Base_B.264.md5").string());
    std::string want;
    for (size_t i = 0; i < expected.size(); ++i)
        want += std::to_string(i) + " " + expected[i] + "\n";
    EXPECT_EQ(r.output, want);
}

}  // namespace

namespace {

// A caller holding several NAL units in one buffer (as the live path's ring units do:
// every slice of a picture together) decodes them one at a time by advancing by
// `consumed`; a picture of three slices comes out whole.
TEST(ConformanceLive, UnitsFromOneBufferByConsumedCount)
{
    auto stream = qvtest::read_file(qvtest::testdata("h264/SVA_Base_B.264"));
    auto expected = h264test::read_md5_file(qvtest::testdata("h264/SVA_Base_B.264.md5").string());
    ASSERT_EQ(h264hw_global_init(), 0);
    H264HwOptions opt{1, 1};
    H264HwContext* dec = h264hw_open(&opt);
    std::vector<std::string> got;
    size_t pos = 0;
    while (pos + 3 < stream.size()) {
        H264HwPicture pic;
        H264HwDecodeInfo info;
        int r = h264hw_decode(dec, stream.data() + pos, int32_t(stream.size() - pos), 0, &pic, &info);
        ASSERT_EQ(r, 0) << "at byte " << pos;
        ASSERT_GT(info.consumed, 0u);
        pos += info.consumed;
        if (info.picture) {
            std::vector<uint8_t> frame;
            for (uint32_t y = 0; y < pic.height_y; ++y)
                frame.insert(frame.end(), pic.y + y * pic.pitch_y, pic.y + y * pic.pitch_y + pic.width_y);
            for (const uint8_t* plane : {pic.u, pic.v})
                for (uint32_t y = 0; y < pic.height_u; ++y)
                    frame.insert(frame.end(), plane + y * pic.pitch_u, plane + y * pic.pitch_u + pic.width_u);
            got.push_back(qvtest::md5_hex(frame.data(), frame.size()));
        }
    }
    h264hw_close(dec);
    h264hw_global_deinit();
    EXPECT_EQ(got, expected);
}

}  // namespace
