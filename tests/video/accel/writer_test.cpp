// Streams from the test writer: I_PCM pictures and all-skip P pictures make every
// output picture a copy of known content, so reference marking, list modification,
// slice groups and damaged streams can be checked sample for sample. ffmpeg decodes
// the same streams where it can (it has no slice groups).
#include <gtest/gtest.h>

#include "h264_writer.h"
#include "h264hw_harness.h"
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

std::vector<int> all_mbs(const SpsParams& s)
{
    std::vector<int> v;
    for (int i = 0; i < s.width_mbs * s.height_mbs; ++i)
        v.push_back(i);
    return v;
}

void append(std::vector<uint8_t>& a, const std::vector<uint8_t>& b) { a.insert(a.end(), b.begin(), b.end()); }

std::vector<std::string> ffmpeg_of(const std::vector<uint8_t>& stream, const std::string& name)
{
    auto p = qvtest::scratch_dir("h264hw_writer_" + name) / "s.264";
    qvtest::write_file(p, stream);
    return ffmpeg_md5(p.string());
}

// One picture of the scenario: an I picture of PCM content `pic`, or a P picture of
// skipped macroblocks (its content is then whatever its list's first entry holds).
struct Pic {
    SliceParams slice;
    int content;  // PCM content of an I picture, -1 for P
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
            sl.mbs = all_mbs(s);
        append(out, write_slice(s, p, sl, pcm_of(pic.content < 0 ? 0 : pic.content)));
    }
    return out;
}

SliceParams idr(uint32_t poc)
{
    SliceParams s;
    s.idr = true;
    s.poc_lsb = poc;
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

// An I_PCM picture with deblocking on comes out unchanged: its samples reach the
// surface, and its edges are filtered with QP 0, which leaves them as they are.
TEST(WriterStreams, PcmPictureIsExact)
{
    SpsParams s;
    PpsParams p;
    SliceParams sl = idr(0);
    sl.disable_deblocking = 0;
    auto stream = build(s, p, {{sl, 3}});
    auto run = decode_stream(stream, true);
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(run.frames[0], pcm_picture(s, pcm_of(3)));
    if (qvtest::need_tool("ffmpeg")) {
        EXPECT_EQ(ffmpeg_of(stream, "pcm"), run.md5);
    }
}

struct DpbCase {
    const char* name;
    int num_ref_frames;
    std::vector<Pic> pics;
    std::vector<int> shown;  // the content of each output picture
};

SliceParams with_reorder(SliceParams s, std::vector<std::pair<int, uint32_t>> r, int active_minus1 = -1)
{
    s.reorder = std::move(r);
    s.num_ref_idx_override = active_minus1;
    return s;
}

SliceParams with_mmco(SliceParams s, std::vector<Mmco> m)
{
    s.mmco = std::move(m);
    return s;
}

SliceParams long_term_idr(uint32_t poc)
{
    SliceParams s = idr(poc);
    s.long_term_reference = true;
    return s;
}

const DpbCase kDpbCases[] = {
    // the first entry of a P list is the latest short-term picture
    {"default_list", 4, {{idr(0), 1}, {pic(1, 2), 2}, {pic(2, 4), 3}, {pic(3, 6, 0), -1}}, {1, 2, 3, 3}},
    // list modification brings the oldest picture to the front
    {"reorder_short",
     4,
     {{idr(0), 1}, {pic(1, 2), 2}, {pic(2, 4), 3}, {with_reorder(pic(3, 6, 0), {{0, 2}}), -1}},
     {1, 2, 3, 1}},
    // a long-term IDR outlives the sliding window and is found by LongTermPicNum
    {"long_term_idr",
     2,
     {{long_term_idr(0), 1},
      {pic(1, 2), 2},
      {pic(2, 4), 3},
      {pic(3, 6), 4},
      {with_reorder(pic(4, 8, 0), {{2, 0}}), -1}},
     {1, 2, 3, 4, 1}},
    // operation 1 drops a short-term picture: modification cannot find it any more
    {"mmco1",
     4,
     {{idr(0), 1}, {pic(1, 2), 2}, {with_mmco(pic(2, 4), {{1, 0, 0}}), 3}, {with_reorder(pic(3, 6, 0), {{0, 1}}), -1}},
     {1, 2, 3, 3}},
    // operation 3 turns a short-term picture into a long-term one, operation 2 drops it
    {"mmco3_then_2",
     4,
     {{idr(0), 1},
      {pic(1, 2), 2},
      {with_mmco(pic(2, 4), {{3, 1, 5}}), 3},
      {with_reorder(pic(3, 6, 0), {{2, 5}}), -1},
      {with_mmco(pic(3, 8), {{2, 5, 0}}), 4},
      {with_reorder(pic(4, 10, 0), {{2, 5}}), -1}},
     {1, 2, 3, 1, 4, 4}},
    // operation 5 empties the buffer: the next P picture sees only the current one
    {"mmco5",
     4,
     {{idr(0), 1}, {pic(1, 2), 2}, {with_mmco(pic(2, 4), {{5, 0, 0}}), 3}, {pic(1, 2, 0), -1}},
     {1, 2, 3, 3}},
    // one frame store: every reference pushes out the one before
    {"capacity_one",
     1,
     {{idr(0), 1}, {pic(1, 2), 2}, {pic(2, 4, 0), -1}, {pic(2, 6), 3}, {pic(3, 8, 0), -1}},
     {1, 2, 2, 3, 3}},
    // no reference frames at all: intra pictures still decode and show
    {"no_reference_frames", 0, {{idr(0), 1}, {pic(1, 2), 2}, {pic(2, 4), 3}}, {1, 2, 3}},
};

class DpbScenario : public ::testing::TestWithParam<DpbCase> {};

TEST_P(DpbScenario, OutputShowsTheExpectedPictures)
{
    const DpbCase& c = GetParam();
    SpsParams s;
    s.num_ref_frames = c.num_ref_frames;
    PpsParams p;
    auto stream = build(s, p, c.pics);
    auto run = decode_stream(stream, true);
    EXPECT_EQ(run.first_error, 0);
    ASSERT_EQ(run.frames.size(), c.shown.size());
    for (size_t i = 0; i < c.shown.size(); ++i)
        EXPECT_EQ(run.frames[i], pcm_picture(s, pcm_of(c.shown[i]))) << c.name << " picture " << i;
    if (qvtest::need_tool("ffmpeg")) {
        EXPECT_EQ(ffmpeg_of(stream, c.name), run.md5) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Marking, DpbScenario, ::testing::ValuesIn(kDpbCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FmoCase {
    const char* name;
    PpsParams pps;
    std::vector<int> map;  // slice group of each macroblock of a 4x3 picture
    uint32_t change_cycle;
};

PpsParams fmo(int groups, int type)
{
    PpsParams p;
    p.num_slice_groups = groups;
    p.map_type = type;
    return p;
}

FmoCase fmo_case(const char* name, PpsParams p, std::vector<int> map, uint32_t cycle = 0)
{
    return FmoCase{name, std::move(p), std::move(map), cycle};
}

std::vector<FmoCase> fmo_cases()
{
    std::vector<FmoCase> v;
    PpsParams p0 = fmo(2, 0);
    p0.run_length_minus1 = {1, 2};
    v.push_back(fmo_case("interleaved", p0, {0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0}));
    v.push_back(fmo_case("dispersed", fmo(2, 1), {0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1}));
    PpsParams p2 = fmo(3, 2);
    p2.top_left = {5, 0};
    p2.bottom_right = {6, 4};
    v.push_back(fmo_case("foreground", p2, {1, 2, 2, 2, 1, 0, 0, 2, 2, 2, 2, 2}));
    v.push_back(fmo_case("box_out", fmo(2, 3), {1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1}, 4));
    v.push_back(fmo_case("raster_scan", fmo(2, 4), {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}, 5));
    v.push_back(fmo_case("wipe", fmo(2, 5), {0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1}, 5));
    PpsParams p6 = fmo(3, 6);
    p6.slice_group_id = {2, 1, 0, 0, 1, 2, 2, 1, 0, 0, 1, 2};
    v.push_back(fmo_case("explicit", p6, {2, 1, 0, 0, 1, 2, 2, 1, 0, 0, 1, 2}));
    return v;
}

class SliceGroups : public ::testing::TestWithParam<FmoCase> {};

// One slice per slice group, sent last group first (arbitrary slice order): the
// picture is the PCM content whatever the map.
TEST_P(SliceGroups, PcmPictureComesOutWhole)
{
    const FmoCase& c = GetParam();
    SpsParams s;
    std::vector<uint8_t> stream;
    append(stream, write_sps(s));
    append(stream, write_pps(c.pps));
    for (int g = c.pps.num_slice_groups - 1; g >= 0; --g) {
        SliceParams sl = idr(0);
        sl.slice_group_change_cycle = c.change_cycle;
        sl.change_cycle_bits = 4;  // Ceil(Log2(12 / 1 + 1))
        for (int a = 0; a < 12; ++a)
            if (c.map[a] == g)
                sl.mbs.push_back(a);
        sl.first_mb = uint32_t(sl.mbs.front());
        append(stream, write_slice(s, c.pps, sl, pcm_of(7)));
    }
    auto run = decode_stream(stream, true);
    EXPECT_EQ(run.first_error, 0) << c.name;
    ASSERT_EQ(run.frames.size(), 1u) << c.name;
    EXPECT_EQ(run.frames[0], pcm_picture(s, pcm_of(7))) << c.name;
}

INSTANTIATE_TEST_SUITE_P(MapTypes, SliceGroups, ::testing::ValuesIn(fmo_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// List modification may place a picture at an index past the end of the list it found
// (an earlier command naming no picture leaves its index as it was). The indices between
// name no picture: a macroblock that refers to one is a broken slice, and it must not
// reach a list entry of an earlier slice, here one whose picture went with the frame
// stores of the picture size before (a use after free).
TEST(WriterStreams, ModificationPastTheListLeavesNoStaleEntries)
{
    struct Case {
        uint32_t ref_idx;
        bool decodes;
    };
    for (const Case k : {Case{2, true}, Case{1, false}}) {
        SCOPED_TRACE(k.ref_idx);
        SpsParams small;
        PpsParams p;
        // three references in a P slice's list, at the first picture size
        auto stream = build(small, p, {{idr(0), 1}, {pic(1, 2), 2}, {pic(2, 4), 3}, {pic(3, 6, 0), -1}});
        SpsParams wide = small;
        wide.width_mbs = 5;
        append(stream, write_sps(wide));
        append(stream, write_pps(p));
        SliceParams i = idr(0);
        i.idr_pic_id = 1;
        i.mbs = all_mbs(wide);
        append(stream, write_slice(wide, p, i, pcm_of(4)));
        // frame 0 at index 0; frame -5, not present, leaves index 1; frame 0 again at 2
        SliceParams pp = with_reorder(pic(1, 2, 0), {{0, 0}, {0, 4}, {1, 4}}, 2);
        pp.p_slice = true;
        pp.mbs = all_mbs(wide);
        pp.mvd.assign(pp.mbs.size(), {0, 0});
        pp.ref_idx = k.ref_idx;
        append(stream, write_slice(wide, p, pp, pcm_of(0)));
        auto run = decode_stream(stream, true);
        if (k.decodes) {
            EXPECT_EQ(run.first_error, 0);
            ASSERT_EQ(run.frames.size(), 6u);
            EXPECT_EQ(run.frames[5], pcm_picture(wide, pcm_of(4)));
        } else {
            EXPECT_EQ(run.first_error, H264HW_ERR_BITSTREAM);
        }
    }
}

// A redundant copy of a slice is dropped: the primary slice gives the picture.
TEST(WriterStreams, RedundantSliceIsSkipped)
{
    SpsParams s;
    PpsParams p;
    p.redundant_pic_cnt_present = 1;
    auto stream = build(s, p, {});
    SliceParams primary = idr(0);
    primary.mbs = all_mbs(s);
    SliceParams copy = primary;
    copy.redundant_pic_cnt = 1;
    append(stream, write_slice(s, p, primary, pcm_of(1)));
    append(stream, write_slice(s, p, copy, pcm_of(9)));
    auto run = decode_stream(stream, true);
    EXPECT_EQ(run.first_error, 0);
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(run.frames[0], pcm_picture(s, pcm_of(1)));
}

// A slice sent twice does not complete a picture with holes: the picture completes
// only when every macroblock has come.
TEST(WriterStreams, DuplicatedSliceCountsOnce)
{
    SpsParams s;
    PpsParams p;
    auto stream = build(s, p, {});
    SliceParams a = idr(0), b = idr(0);
    a.mbs = {0, 1, 2, 3, 4, 5};
    b.mbs = {6, 7, 8, 9, 10, 11};
    b.first_mb = 6;
    append(stream, write_slice(s, p, a, pcm_of(2)));
    append(stream, write_slice(s, p, a, pcm_of(2)));
    auto half = decode_stream(stream, true);
    EXPECT_TRUE(half.frames.empty());
    append(stream, write_slice(s, p, b, pcm_of(2)));
    auto run = decode_stream(stream, true);
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(run.frames[0], pcm_picture(s, pcm_of(2)));
}

// A slice that breaks off on a macroblock decoded before leaves it outstanding again:
// the picture completes only when that macroblock has come once more and every other
// one has come too (it was taken as still decoded, so a later slice covering it counted
// it twice and the picture came out without its last macroblock).
TEST(WriterStreams, BrokenSliceOverDecodedMacroblockLeavesItOutstanding)
{
    SpsParams s;
    PpsParams p;
    auto stream = build(s, p, {});
    SliceParams a = idr(0), broken = idr(0), b = idr(0), last = idr(0);
    a.mbs = {0, 1, 2, 3, 4, 5};
    broken.first_mb = 3;
    broken.mbs = {3, 4, 5};
    b.first_mb = 3;
    b.mbs = {3, 4, 5, 6, 7, 8, 9, 10};
    last.first_mb = 11;
    last.mbs = {11};
    append(stream, write_slice(s, p, a, pcm_of(2)));
    // the broken slice ends inside the samples of its first macroblock
    auto cut = write_slice(s, p, broken, pcm_of(7));
    cut.resize(40);
    append(stream, cut);
    append(stream, write_slice(s, p, b, pcm_of(2)));
    auto part = decode_stream(stream, true);
    EXPECT_NE(part.first_error, 0);
    EXPECT_TRUE(part.frames.empty());
    append(stream, write_slice(s, p, last, pcm_of(2)));
    auto run = decode_stream(stream, true);
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(run.frames[0], pcm_picture(s, pcm_of(2)));
}

// An IDR picture whose first slice is lost is concealed when the next picture starts
// (not shown itself); a P picture copying it shows the concealment: the missing top
// row is mid-grey, as there is no row above to repeat.
TEST(WriterStreams, LostTopRowIsConcealedGrey)
{
    SpsParams s;
    PpsParams p;
    auto stream = build(s, p, {});
    SliceParams rest = idr(0);
    rest.first_mb = 4;
    rest.mbs = {4, 5, 6, 7, 8, 9, 10, 11};
    append(stream, write_slice(s, p, rest, pcm_of(4)));
    SliceParams skip = pic(1, 2, 0);
    skip.p_slice = true;
    skip.mbs = all_mbs(s);
    append(stream, write_slice(s, p, skip, pcm_of(0)));
    auto run = decode_stream(stream, true);
    ASSERT_EQ(run.frames.size(), 1u);
    auto expected = pcm_picture(
        s, [](int addr, int plane, int x, int y) { return addr < 4 ? uint8_t(128) : content(4, addr, plane, x, y); });
    EXPECT_EQ(run.frames[0], expected);
}

// A P picture whose first slice is lost has the missing macroblocks copied from its
// reference, sample row by sample row (not shown itself); a P picture copying it
// shows the copy.
TEST(WriterStreams, LostMacroblocksOfAPPictureAreCopiedFromItsReference)
{
    SpsParams s;
    PpsParams p;
    auto stream = build(s, p, {{idr(0), 4}});
    SliceParams rest = pic(1, 2);
    rest.p_slice = true;
    rest.first_mb = 4;
    rest.mbs = {4, 5, 6, 7, 8, 9, 10, 11};
    append(stream, write_slice(s, p, rest, pcm_of(0)));
    SliceParams skip = pic(2, 4);
    skip.p_slice = true;
    skip.mbs = all_mbs(s);
    append(stream, write_slice(s, p, skip, pcm_of(0)));
    auto run = decode_stream(stream, true);
    ASSERT_EQ(run.frames.size(), 2u);
    EXPECT_EQ(run.frames[0], pcm_picture(s, pcm_of(4)));
    EXPECT_EQ(run.frames[1], pcm_picture(s, pcm_of(4)));
}

}  // namespace
