// Streams made by x264 at test time: the software decoder's pictures against ffmpeg's
// and against the accelerator path's, and the syntax it refuses.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <vector>

#include "h264hw_harness.h"
#include "h264sw_harness.h"
#include "media/video/sw/h264dec.h"
#include "media/video/sw/h264dec_internal.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using h264swtest::Feed;

struct Case {
    const char* name;
    const char* size;
    int frames;
    const char* args;
    bool accel;  // the accelerator path takes it too
};

// Several rows aim at picture geometry. A 320x240 picture is 20 macroblocks wide, so slices of 33
// macroblocks end in the middle of a row (20 + 13), and the 300 macroblocks need ten slices.
// 318x238 and the crop rectangle give output sizes that are not multiples of 16, so the coded
// picture is larger than the one compared.
const Case kCases[] = {
    {"base320", "320x240", 30, "--profile baseline --bitrate 384 --keyint 30", true},
    {"slices_offsets", "320x240", 10,
     "--profile baseline --bitrate 384 --slices 4 --deblock -3:2 --chroma-qp-offset 12", true},
    {"refs_partitions", "320x240", 15,
     "--profile baseline --bitrate 384 --slice-max-mbs 33 --ref 4 --partitions all --deblock 6:6 --chroma-qp-offset "
     "-12",
     true},
    {"no_deblock", "320x240", 10, "--profile baseline --bitrate 384 --no-deblock", true},
    {"qp10", "320x240", 4, "--profile baseline --qp 10", true},
    {"qp51", "320x240", 4, "--profile baseline --qp 51", true},
    {"extras_crop", "320x240", 6,
     "--profile baseline --bitrate 384 --aud --nal-hrd cbr --vbv-bufsize 400 --vbv-maxrate 400 --filler "
     "--sar 4:3 --overscan show --colorprim bt709 --crop-rect 0,0,6,10",
     true},
    {"odd_intra_refresh", "318x238", 12, "--profile baseline --bitrate 384 --intra-refresh", true},
    {"all_idr", "320x240", 4, "--profile baseline --bitrate 384 --keyint 1", true},
    {"many_refs", "176x144", 30, "--profile baseline --bitrate 200 --ref 16 --keyint 12", true},
    {"base800", "800x640", 4, "--profile baseline --bitrate 2000", true},
    // beyond what the accelerator path takes
    {"base1280", "1280x720", 3, "--profile baseline --bitrate 3000", false},
};

// Every case's stream and ffmpeg's pictures of it, made at the first case's start.
const h264test::X264Made& made(const Case& c)
{
    // The function-local static is built once per process and shared by the cases that run in it.
    // Lookup is by name, so names in kCases must be unique; at() throws for a name that has no
    // entry.
    static const std::map<std::string, h264test::X264Made> all = [] {
        std::vector<h264test::X264Spec> specs;
        for (const Case& k : kCases)
            specs.push_back({k.name, k.size, k.frames, k.args});
        return h264test::x264_make_all("h264sw_x264", specs);
    }();
    return all.at(c.name);
}

class SwX264Match : public ::testing::TestWithParam<Case> {};

TEST_P(SwX264Match, PicturesEqualFfmpegAndTheAcceleratorPath)
{
    // Both tool checks must come before made(), whose first use encodes the streams of the whole
    // table, not just this case's.
    QV_REQUIRE_TOOL("x264");
    QV_REQUIRE_TOOL("ffmpeg");
    const Case& c = GetParam();
    const h264test::X264Made& m = made(c);
    auto stream = qvtest::read_file(m.stream);
    const auto& expected = m.md5;
    auto run = h264swtest::decode_sw(stream, Feed::Immediate);
    // A fatal check, because the loop below indexes run.md5 by the expected count.
    ASSERT_EQ(run.md5.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(run.md5[i], expected[i]) << c.name << " picture " << i;
    // run.md5 already equals ffmpeg's list here, so agreement with it ties the other output
    // option, and the accelerator path below, to the same reference.
    EXPECT_EQ(h264swtest::decode_sw(stream, Feed::Drained).md5, run.md5);
    if (c.accel) {
        EXPECT_EQ(h264test::decode_stream(stream).md5, run.md5);
    }
}

// The case name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Variants, SwX264Match, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refusal {
    const char* name;
    const char* args;
    int nal_type;  // the parameter set that refuses
    int32_t code;
};

// Streams outside the Baseline subset: the parameter set refuses with its code, no
// sequence starts, and every call reports that.
const Refusal kRefusals[] = {
    {"cabac", "--profile main", 7, H264DEC_ERR_UNSUPPORTED},
    {"b_slices", "--profile main --no-cabac --bframes 2 --b-adapt 0 --weightp 0 --no-weightb", 7,
     H264DEC_ERR_UNSUPPORTED},
    {"high", "--profile high --no-cabac --bframes 0 --weightp 0", 7, H264DEC_ERR_UNSUPPORTED},
    {"depth_10", "--output-depth 10 --no-cabac --bframes 0 --weightp 0", 7, H264DEC_ERR_UNSUPPORTED},
    // constraint_set3_flag lies among the bits this decoder requires to be zero
    {"level_1b", "--profile baseline --level 1b", 7, H264DEC_ERR_BITSTREAM},
    {"constrained_intra", "--profile baseline --constrained-intra", 8, H264DEC_ERR_BITSTREAM},
};

class SwX264Refusal : public ::testing::TestWithParam<Refusal> {};

// Checks a refusal at two levels: first the parameter set parsers are called directly to see which
// set fails and with what code, then the whole decoder runs on the same stream to see what its
// caller gets.
TEST_P(SwX264Refusal, RefusedWithItsCode)
{
    QV_REQUIRE_TOOL("x264");
    const Refusal& c = GetParam();
    auto stream =
        qvtest::read_file(h264test::x264_encode("h264sw_x264", std::string("refuse_") + c.name, "176x144", 3, c.args));
    ASSERT_FALSE(stream.empty());

    h264sw::Context ctx{};
    // The context points into stream's own storage, so the vector must not be resized or
    // reassigned until the walk is over.
    ctx.in_start = stream.data();
    ctx.in_end = stream.data() + stream.size();
    int32_t rc = 0;
    int type = 0;
    // The walk stops at the first nonzero code, leaving type at the unit that caused it. For
    // constrained_intra the sequence set has to parse with 0 before the picture set (type 8) is
    // reached and refused. Adding removed to unit_len steps over the unit's full span in the
    // input.
    for (uint8_t* pos = ctx.in_start; rc == 0 && h264sw::find_unit(&ctx, pos);
         pos = ctx.unit + ctx.unit_len + ctx.removed) {
        // Bytes 0 to 2 are the start code and byte 3 is the NAL header, so the payload begins at
        // 4. A unit too short to have a header gets type 0, which keeps unit_len - 4 from going
        // below zero in the calls below.
        type = ctx.unit_len > 3 ? ctx.unit[3] & 31 : 0;
        if (type == 7)
            rc = h264sw::parse_sps(&ctx, ctx.unit + 4, ctx.unit_len - 4);
        else if (type == 8)
            rc = h264sw::parse_pps(&ctx, ctx.unit + 4, ctx.unit_len - 4);
    }
    h264sw::free_param_sets(&ctx);
    EXPECT_EQ(rc, c.code) << c.name;
    EXPECT_EQ(type, c.nal_type) << c.name;

    // The walk worked on the buffer through writable pointers, so the decoder gets the file's
    // bytes afresh. The path repeats the scratch directory and name passed to x264_encode above,
    // and has to change with them.
    stream = qvtest::read_file(qvtest::scratch_dir(std::string("h264sw_x264_refuse_") + c.name) /
                               (std::string("refuse_") + c.name + ".264"));
    auto run = h264swtest::decode_sw(stream, Feed::Immediate);
    EXPECT_TRUE(run.md5.empty());
    // The last result belongs to the empty-input call that ends the drain, not to stream data, so
    // it is left out. Writing i + 1 < size also avoids the unsigned wrap that size - 1 would give
    // on an empty list.
    for (size_t i = 0; i + 1 < run.results.size(); ++i)
        EXPECT_EQ(run.results[i], H264DEC_ERR_NO_PICTURE) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Streams, SwX264Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
