// Reference marking, list modification and the order of output in the software
// decoder's picture buffer: I pictures of PCM content and all-skip P pictures make
// every output picture a copy of known content; ffmpeg decodes the same streams.
#include <gtest/gtest.h>

#include "h264_writer.h"
#include "h264hw_harness.h"
#include "h264sw_harness.h"
#include "testsupport.h"

namespace {

using namespace h264test;

uint8_t content(int pic, int addr, int plane, int x, int y)
{
    return static_cast<uint8_t>(pic * 53 + addr * 7 + plane * 31 + x * 3 + y * 5);
}

PcmFn pcm_of(int pic)
{
    return [pic](int addr, int plane, int x, int y) { return content(pic, addr, plane, x, y); };
}

void append(std::vector<uint8_t>& a, const std::vector<uint8_t>& b) { a.insert(a.end(), b.begin(), b.end()); }

struct Pic {
    SliceParams slice;
    int content;  // PCM content of an I picture, -1 for a P picture of skips
};

std::vector<uint8_t> build(const SpsParams& s, const PpsParams& p, const std::vector<Pic>& pics)
{
    std::vector<uint8_t> out;
    append(out, write_sps(s));
    append(out, write_pps(p));
    for (const Pic& pic : pics) {
        SliceParams sl = pic.slice;
        sl.p_slice = pic.content < 0;
        if (sl.mbs.empty())
            for (int i = 0; i < s.width_mbs * s.height_mbs; ++i)
                sl.mbs.push_back(i);
        append(out, write_slice(s, p, sl, pcm_of(pic.content < 0 ? 0 : pic.content)));
    }
    return out;
}

SliceParams idr(uint32_t poc, bool long_term = false)
{
    SliceParams s;
    s.idr = true;
    s.poc_lsb = poc;
    s.long_term_reference = long_term;
    return s;
}

SliceParams pic(uint32_t frame_num, uint32_t poc, int ref_idc = 1)
{
    SliceParams s;
    s.frame_num = frame_num;
    s.poc_lsb = poc;
    s.ref_idc = ref_idc;
    return s;
}

SliceParams reorder(SliceParams s, std::vector<std::pair<int, uint32_t>> r)
{
    s.reorder = std::move(r);
    return s;
}

SliceParams mmco(SliceParams s, std::vector<Mmco> m)
{
    s.mmco = std::move(m);
    return s;
}

struct Case {
    const char* name;
    int num_ref_frames;
    int gaps;
    std::vector<Pic> pics;
    std::vector<int> shown;  // content of each output picture, in output order
};

const Case kCases[] = {
    {"default_list", 4, 0, {{idr(0), 1}, {pic(1, 2), 2}, {pic(2, 4), 3}, {pic(3, 6, 0), -1}}, {1, 2, 3, 3}},
    {"reorder_short",
     4,
     0,
     {{idr(0), 1}, {pic(1, 2), 2}, {pic(2, 4), 3}, {reorder(pic(3, 6, 0), {{0, 2}}), -1}},
     {1, 2, 3, 1}},
    {"long_term_idr",
     2,
     0,
     {{idr(0, true), 1}, {pic(1, 2), 2}, {pic(2, 4), 3}, {pic(3, 6), 4}, {reorder(pic(4, 8, 0), {{2, 0}}), -1}},
     {1, 2, 3, 4, 1}},
    // operation 1 drops a short-term picture: modification cannot find it any more
    {"mmco1",
     4,
     0,
     {{idr(0), 1}, {pic(1, 2), 2}, {mmco(pic(2, 4), {{1, 0, 0}}), 3}, {reorder(pic(3, 6, 0), {{0, 1}}), -1}},
     {1, 2, 3, 3}},
    {"mmco3_then_2",
     4,
     0,
     {{idr(0), 1},
      {pic(1, 2), 2},
      {mmco(pic(2, 4), {{3, 1, 5}}), 3},
      {reorder(pic(3, 6, 0), {{2, 5}}), -1},
      {mmco(pic(3, 8), {{2, 5, 0}}), 4},
      {reorder(pic(4, 10, 0), {{2, 5}}), -1}},
     {1, 2, 3, 1, 4, 4}},
    // after operation 5 the order counts restart; the pictures before still come first
    {"mmco5",
     4,
     0,
     {{idr(0), 1},
      {pic(1, 2), 2},
      {pic(2, 4), 3},
      {mmco(pic(3, 6), {{5, 0, 0}}), 4},
      {pic(1, 2), 5},
      {pic(2, 4, 0), -1}},
     {1, 2, 3, 4, 5, 5}},
    // a later IDR picture: the earlier pictures are output before it
    {"second_idr",
     4,
     0,
     {{idr(0), 1}, {pic(1, 2), 2}, {pic(2, 4), 3}, {idr(0), 4}, {pic(1, 2, 0), -1}},
     {1, 2, 3, 4, 4}},
    {"capacity_one",
     1,
     0,
     {{idr(0), 1}, {pic(1, 2), 2}, {pic(2, 4, 0), -1}, {pic(2, 6), 3}, {pic(3, 8, 0), -1}},
     {1, 2, 2, 3, 3}},
    // three missing frame numbers with gaps allowed: the list's first entries repeat the
    // latest picture, and the oldest ones slide out
    {"gap_of_three",
     4,
     1,
     {{idr(0), 1}, {pic(1, 2), 2}, {pic(5, 10, 0), -1}, {reorder(pic(5, 12, 0), {{0, 0}}), -1}},
     {1, 2, 2, 2}},
};

class SwMarking : public ::testing::TestWithParam<Case> {};

TEST_P(SwMarking, OutputShowsTheExpectedPictures)
{
    const Case& c = GetParam();
    SpsParams s;
    s.num_ref_frames = c.num_ref_frames;
    s.gaps_allowed = c.gaps;
    PpsParams p;
    auto stream = build(s, p, c.pics);
    for (auto feed : {h264swtest::Feed::Immediate, h264swtest::Feed::Drained}) {
        auto run = h264swtest::decode_sw(stream, feed, true);
        ASSERT_EQ(run.frames.size(), c.shown.size()) << c.name;
        for (size_t i = 0; i < c.shown.size(); ++i)
            EXPECT_EQ(run.frames[i], pcm_picture(s, pcm_of(c.shown[i]))) << c.name << " picture " << i;
        if (feed == h264swtest::Feed::Immediate && qvtest::need_tool("ffmpeg")) {
            auto path = qvtest::scratch_dir(std::string("h264sw_marking_") + c.name) / "s.264";
            qvtest::write_file(path, stream);
            EXPECT_EQ(ffmpeg_md5(path.string()), run.md5) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SwMarking, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
