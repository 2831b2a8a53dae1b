// Streams made by x264 at test time: the decoder's pictures against ffmpeg's
// (`ffmpeg -threads 1 -i S -f framemd5 -`), and the syntax it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include "h264hw_harness.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

#ifdef H264HW_X264_MATCH
struct Case {
    const char* name;
    const char* size;
    int frames;
    const char* args;
};

// Each variant reaches paths the conformance streams do not; several features share a
// stream to keep the peer runs few.
const Case kCases[] = {
    // the live broadcast's shape
    {"base320", "320x240", 30, "--profile baseline --bitrate 384 --keyint 30"},
    // slice boundaries, deblocking offsets, chroma QP mapping at the top
    {"slices_offsets", "320x240", 10,
     "--profile baseline --bitrate 384 --slices 4 --deblock -3:2 --chroma-qp-offset 12"},
    // slices cut mid-row, four references with sub-partitions, strong offsets, chroma QP at the bottom
    {"refs_partitions", "320x240", 15,
     "--profile baseline --bitrate 384 --slice-max-mbs 33 --ref 4 --partitions all --deblock 6:6 --chroma-qp-offset "
     "-12"},
    // deblocking off (idc 1) and constrained intra prediction
    {"no_deblock_ci", "320x240", 10, "--profile baseline --bitrate 384 --no-deblock --constrained-intra"},
    // level escapes and the region where alpha is 0
    {"qp10", "320x240", 4, "--profile baseline --qp 10"},
    {"qp51", "320x240", 4, "--profile baseline --qp 51"},
    // delimiters, filler, HRD and VUI, and a cropping window
    {"extras_crop", "320x240", 6,
     "--profile baseline --bitrate 384 --aud --nal-hrd cbr --vbv-bufsize 400 --vbv-maxrate 400 --filler "
     "--sar 4:3 --overscan show --colorprim bt709 --crop-rect 0,0,6,10"},
    // an odd size, cropped, without periodic IDR pictures
    {"odd_intra_refresh", "318x238", 12, "--profile baseline --bitrate 384 --intra-refresh"},
    {"all_idr", "320x240", 4, "--profile baseline --bitrate 384 --keyint 1"},
    // Main profile with CAVLC and no weighting decodes like Baseline
    {"main_cavlc", "320x240", 6, "--profile main --no-cabac --bframes 0 --weightp 0 --bitrate 384"},
    {"level_1b", "176x144", 4, "--profile baseline --level 1b"},
    // the largest picture taken
    {"base800", "800x640", 4, "--profile baseline --bitrate 2000"},
};

// Every case's stream and ffmpeg's pictures of it, made at the first case's start.
const h264test::X264Made& made(const Case& c)
{
    static const std::map<std::string, h264test::X264Made> all = [] {
        std::vector<h264test::X264Spec> specs;
        for (const Case& k : kCases)
            specs.push_back({k.name, k.size, k.frames, k.args});
        return h264test::x264_make_all("h264hw_x264", specs);
    }();
    return all.at(c.name);
}

class X264Match : public ::testing::TestWithParam<Case> {};

TEST_P(X264Match, PicturesEqualFfmpeg)
{
    QV_REQUIRE_TOOL("x264");
    QV_REQUIRE_TOOL("ffmpeg");
    const Case& c = GetParam();
    const h264test::X264Made& m = made(c);
    const auto& expected = m.md5;
    auto run = h264test::decode_stream(qvtest::read_file(m.stream));
    EXPECT_EQ(run.first_error, 0);
    ASSERT_EQ(run.md5.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(run.md5[i], expected[i]) << c.name << " picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Variants, X264Match, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

#endif

#ifdef H264HW_X264_REFUSAL
struct Refusal {
    const char* name;
    const char* size;
    const char* args;
    int code;
};

// Syntax the decoder does not decode is refused with its code, never misparsed.
const Refusal kRefusals[] = {
    {"cabac", "320x240", "--profile main", H264HW_ERR_PPS},
    {"weighted_p", "320x240", "--profile main --no-cabac --bframes 0 --weightp 2", H264HW_ERR_PPS},
    {"b_slices", "320x240", "--profile main --no-cabac --bframes 2 --b-adapt 0 --weightp 0 --no-weightb",
     H264HW_ERR_BITSTREAM},
    {"transform_8x8", "320x240", "--profile high --no-cabac --bframes 0 --weightp 0", H264HW_ERR_PPS},
    {"paff", "320x240", "--profile main --no-cabac --bframes 0 --weightp 0 --fake-interlaced", H264HW_ERR_SPS},
    {"mbaff", "320x240", "--profile main --no-cabac --bframes 0 --weightp 0 --tff", H264HW_ERR_SPS},
    {"pps_scaling_lists", "320x240", "--profile high --cqm jvt --no-8x8dct --no-cabac --bframes 0 --weightp 0",
     H264HW_ERR_PPS},
    {"chroma_422", "320x240", "--profile high422 --output-csp i422 --no-cabac --bframes 0 --weightp 0", H264HW_ERR_SPS},
    {"depth_10", "320x240", "--output-depth 10 --no-cabac --bframes 0 --weightp 0", H264HW_ERR_SPS},
    {"too_wide", "816x640", "--profile baseline --bitrate 2000", H264HW_ERR_SPS},
    {"too_tall", "800x656", "--profile baseline --bitrate 2000", H264HW_ERR_SPS},
};

class X264Refusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(X264Refusal, RefusedWithItsCode)
{
    QV_REQUIRE_TOOL("x264");
    const Refusal& c = GetParam();
    std::string args = c.args;
    fs::path s = h264test::x264_encode("h264hw_x264", c.name, c.size, 3, args);
    auto run = h264test::decode_stream(qvtest::read_file(s));
    EXPECT_EQ(run.first_error, c.code) << c.name;
    if (c.code != H264HW_ERR_BITSTREAM) {
        EXPECT_TRUE(run.md5.empty()) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Syntax, X264Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
