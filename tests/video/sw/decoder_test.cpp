// The software decoder on small streams written here: output timing and the copy-out,
// the picture buffer's order over long runs, redundant slices, QP updates, concealment
// at the picture's edges, and the refusals of slice-level syntax.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dsp/h264_tables.h"
#include "h264_writer.h"
#include "h264hw_harness.h"
#include "h264sw_harness.h"
#include "media/video/sw/h264dec.h"
#include "media/video/sw/h264dec_internal.h"
#include "media/video/sw/h264dec_kernels.h"
#include "testsupport.h"

using namespace h264test;

namespace {

struct Dec {
    H264Dec* d = h264dec_create();
    explicit Dec(uint32_t option = 1) { h264dec_set_param(d, H264DEC_PARAM_OUTPUT_OPTION, &option); }
    ~Dec() { h264dec_destroy(d); }
    std::vector<uint8_t> out = std::vector<uint8_t>(h264sw::kMaxOutputBytes);
    uint32_t out_size = h264sw::kMaxOutputBytes;
    uint32_t used = 0;
    int32_t call(std::vector<uint8_t> bytes, bool with_buffer = true)
    {
        H264DecIo io{};
        io.out_buffer = with_buffer ? out.data() : nullptr;
        io.out_size = out_size;
        io.in_data = bytes.empty() ? nullptr : bytes.data();
        io.in_size = uint32_t(bytes.size());
        int32_t r = h264dec_decode(d, &io);
        used = io.in_size;
        return r;
    }
    std::vector<uint8_t> picture() const
    {
        int w, h;
        if (!h264sw::output_geometry(d, &w, &h))
            return {};
        return std::vector<uint8_t>(out.begin(), out.begin() + long(w * h + 2 * (w / 2) * (h / 2)));
    }
};

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<int> all_mbs(const SpsParams& s)
{
    std::vector<int> v;
    for (int i = 0; i < s.width_mbs * s.height_mbs; ++i)
        v.push_back(i);
    return v;
}

PcmFn flat(int value)
{
    return [value](int, int plane, int, int) { return uint8_t(plane ? 128 : value); };
}

// An I picture of PCM macroblocks, all of one luma value.
std::vector<uint8_t> pcm_au(const SpsParams& s, const PpsParams& p, bool idr, uint32_t frame_num, int value,
                            bool with_sets = false, uint32_t poc_lsb = 0)
{
    SliceParams sl;
    sl.idr = idr;
    sl.frame_num = frame_num;
    sl.poc_lsb = poc_lsb;
    sl.mbs = all_mbs(s);
    auto slice = write_slice(s, p, sl, flat(value));
    return with_sets ? cat({write_sps(s), write_pps(p), slice}) : slice;
}

}  // namespace

// Output timing: with option 1 the picture comes out of the call that decoded it; with
// option 0 it waits until the buffer holds N pictures (N = 4 here) or a drain; the
// copy-out checks the caller's buffer; in_size reports where the next picture starts.
TEST(H264SwDecoder, OutputTimingAndCopyOut)
{
    SpsParams s;
    s.level_idc = 10;
    s.width_mbs = 11;
    s.height_mbs = 9;  // 99 macroblocks: 152064 / (99 * 384) = 4 stores
    s.num_ref_frames = 1;
    PpsParams p;
    auto first = pcm_au(s, p, true, 0, 10, true);
    auto second = pcm_au(s, p, false, 1, 20, false, 2);

    {
        Dec dec(1);
        auto both = cat({first, second});
        EXPECT_EQ(dec.call(both), H264DEC_PICTURE_READY);
        EXPECT_EQ(dec.used, first.size());  // the offset of the next picture's start code
        EXPECT_EQ(dec.picture()[0], 10);
        EXPECT_EQ(dec.call(second, false), H264DEC_PICTURE_READY);  // no buffer: nothing copied
        EXPECT_EQ(dec.call({}), 0);
    }
    {
        Dec dec(1);
        dec.out_size = 176 * 144 * 3 / 2 - 1;
        EXPECT_EQ(dec.call(first), H264DEC_ERR_OUTPUT_SMALL);
        dec.out_size = 176 * 144 * 3 / 2;
        EXPECT_EQ(dec.call(second), H264DEC_PICTURE_READY);
        EXPECT_EQ(dec.picture()[0], 20);
    }
    {
        Dec dec(0);
        std::vector<int32_t> results;
        results.push_back(dec.call(first));
        for (uint32_t i = 1; i < 5; ++i)
            results.push_back(dec.call(pcm_au(s, p, false, i, 20 + int(i), false, 2 * i)));
        EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0, H264DEC_PICTURE_READY, H264DEC_PICTURE_READY}));
        EXPECT_EQ(dec.call({}), H264DEC_PICTURE_READY);
        // Clearing the output marks discards what still waits.
        EXPECT_EQ(h264dec_set_param(dec.d, H264DEC_PARAM_FLUSH, nullptr), 0);
        EXPECT_EQ(dec.call({}), 0);
    }
}

// The order count keeps its order beyond 16 bits: 20000 pictures (type 2 counts two per
// picture) come out in decoding order with option 0.
TEST(H264SwDecoder, OrderCountBeyondSixteenBits)
{
    SpsParams s;
    s.level_idc = 10;
    s.width_mbs = 1;
    s.height_mbs = 1;
    s.poc_type = 2;
    s.num_ref_frames = 1;
    PpsParams p;
    std::vector<uint8_t> stream = cat({write_sps(s), write_pps(p)});
    const int kPictures = 20000;
    int max_frame_num = 1 << s.log2_max_frame_num;
    for (int i = 0; i < kPictures; ++i) {
        SliceParams sl;
        sl.idr = i == 0;
        sl.frame_num = uint32_t(i % max_frame_num);
        sl.mbs = {0};
        int v = i % 251;
        auto slice = write_slice(s, p, sl, [v](int, int plane, int, int) { return uint8_t(plane ? 128 : v); });
        stream.insert(stream.end(), slice.begin(), slice.end());
    }
    auto run = h264swtest::decode_sw(stream, h264swtest::Feed::Drained, true);
    ASSERT_EQ(run.frames.size(), size_t(kPictures));
    int wrong = 0;
    for (int i = 0; i < kPictures; ++i)
        wrong += run.frames[size_t(i)][0] != i % 251;
    EXPECT_EQ(wrong, 0);
}

// A redundant copy of a slice does not replace the primary slice's macroblocks.
TEST(H264SwDecoder, RedundantSlicesAreSkipped)
{
    SpsParams s;
    PpsParams p;
    p.redundant_pic_cnt_present = 1;
    SliceParams sl;
    sl.idr = true;
    sl.mbs = all_mbs(s);
    auto primary = write_slice(s, p, sl, flat(60));
    sl.redundant_pic_cnt = 1;
    auto redundant = write_slice(s, p, sl, flat(200));
    Dec dec(1);
    EXPECT_EQ(dec.call(cat({write_sps(s), write_pps(p), primary, redundant})), H264DEC_PICTURE_READY);
    auto pic = dec.picture();
    ASSERT_FALSE(pic.empty());
    EXPECT_EQ(pic[0], 60);
    EXPECT_EQ(pic[16 * 4 * 16 * 3 - 1], 60);
}

// Macroblocks missing at the top of a P picture are concealed from the reference
// (every candidate vector is zero here) without reading above the picture.
TEST(H264SwDecoder, TopRowConcealedFromTheReference)
{
    SpsParams s;
    PpsParams p;
    auto pcm = [](int addr, int plane, int x, int y) {
        return uint8_t(plane ? 100 + addr : (addr * 20 + x + y) & 255);
    };
    SliceParams i;
    i.idr = true;
    i.mbs = all_mbs(s);
    SliceParams pp;
    pp.p_slice = true;
    pp.frame_num = 1;
    pp.poc_lsb = 2;
    pp.first_mb = 5;
    for (int a = 5; a < 12; ++a)
        pp.mbs.push_back(a);
    Dec dec(1);
    ASSERT_EQ(dec.call(cat({write_sps(s), write_pps(p), write_slice(s, p, i, pcm)})), H264DEC_PICTURE_READY);
    auto ref = dec.picture();
    ASSERT_EQ(dec.call(write_slice(s, p, pp, pcm)), H264DEC_PICTURE_READY);
    EXPECT_EQ(dec.picture(), ref);
    EXPECT_EQ(ref, pcm_picture(s, pcm));
}

namespace {

// A one-macroblock IDR picture with hand-written macroblock syntax after a header whose
// slice QP is 26 + qp_delta.
std::vector<uint8_t> one_mb_idr(int slice_qp_delta, const std::function<void(BitWriter&)>& mb)
{
    SpsParams s;
    s.level_idc = 10;
    s.width_mbs = 1;
    s.height_mbs = 1;
    PpsParams p;
    BitWriter w;
    w.ue(0);  // first_mb_in_slice
    w.ue(7);  // I
    w.ue(0);
    w.u(0, s.log2_max_frame_num);
    w.ue(0);  // idr_pic_id
    w.u(0, s.log2_max_poc_lsb);
    w.u(0, 1);
    w.u(0, 1);
    w.se(slice_qp_delta);
    w.ue(1);  // no filtering
    mb(w);
    w.trailing();
    return cat({write_sps(s), write_pps(p), w.nal(3, 5)});
}

uint32_t intra_cbp_code(int cbp)
{
    for (uint32_t k = 0; k < 48; ++k)
        if (dsp::h264::kCbpIntra[k] == cbp)
            return k;
    return 0;
}

// Intra 4x4, every block in its predicted mode, chroma DC only: a DC level of 1 in U.
std::function<void(BitWriter&)> i4x4_chroma_dc(int qp_delta)
{
    return [qp_delta](BitWriter& w) {
        w.ue(0);
        for (int k = 0; k < 16; ++k)
            w.u(1, 1);
        w.ue(0);  // chroma DC prediction
        w.ue(intra_cbp_code(16));
        w.se(qp_delta);
        w.u(1, 1);  // U: one trailing one
        w.u(0, 1);  // positive
        w.u(1, 1);  // total_zeros 0
        w.u(1, 2);  // V: no coefficients
    };
}

}  // namespace

// mb_qp_delta outside -26..25 is refused on every path; inside it the QP wraps around
// 0..51, as ffmpeg decodes it.
TEST(H264SwDecoder, QpDeltaBoundsAndWrap)
{
    struct Case {
        const char* what;
        int slice_qp_delta, mb_qp_delta;
        bool ok;
    };
    const Case cases[] = {
        {"+25 at 40 wraps to 13", 14, 25, true},
        {"-26 at 10 wraps to 36", -16, -26, true},
        {"-27", 0, -27, false},
        {"+26", 0, 26, false},
        {"-40 (negative QP)", 0, -40, false},
    };
    for (const Case& c : cases) {
        auto au = one_mb_idr(c.slice_qp_delta, i4x4_chroma_dc(c.mb_qp_delta));
        Dec dec(0);  // N = 16: nothing is output, so the call reports the slice's result
        EXPECT_EQ(dec.call(au), c.ok ? 0 : H264DEC_ERR_BITSTREAM) << c.what;
        if (!c.ok)
            continue;
        ASSERT_EQ(dec.call({}), H264DEC_PICTURE_READY) << c.what;
        auto path = qvtest::scratch_dir("h264sw_qp") / "qp.264";
        qvtest::write_file(path, au);
        auto expected = ffmpeg_md5(path.string());
        ASSERT_EQ(expected.size(), 1u) << c.what;
        EXPECT_EQ(qvtest::md5_hex(dec.picture().data(), dec.picture().size()), expected[0]) << c.what;
    }
    // Intra 16x16 bounds too.
    auto i16 = [](int d) {
        return [d](BitWriter& w) {
            w.ue(3);  // Intra 16x16, DC, no coded blocks
            w.ue(0);
            w.se(d);
            w.u(1, 1);  // no DC coefficients
        };
    };
    for (int d : {-27, 26}) {
        Dec dec(0);
        EXPECT_EQ(dec.call(one_mb_idr(0, i16(d))), H264DEC_ERR_BITSTREAM) << d;
    }
    Dec dec(0);
    EXPECT_EQ(dec.call(one_mb_idr(0, i16(-26))), 0);
}

// Slice-level syntax outside the subset: each refused with its code, the walk going on.
TEST(H264SwDecoder, SliceRefusals)
{
    SpsParams s;
    s.level_idc = 10;
    PpsParams p;
    auto idr = pcm_au(s, p, true, 0, 50, true);
    auto header = [&](uint32_t slice_type) {
        BitWriter w;
        w.ue(0);
        w.ue(slice_type);
        w.ue(0);
        w.u(1, s.log2_max_frame_num);
        w.u(2, s.log2_max_poc_lsb);
        w.u(0, 8);
        w.trailing();
        return w.nal(1, 1);
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> unit;
        int32_t rc;
    };
    BitWriter part;
    part.u(0xAB, 8);
    part.trailing();
    const Case cases[] = {
        {"B slice", header(1), H264DEC_ERR_UNSUPPORTED},
        {"B slice (6)", header(6), H264DEC_ERR_UNSUPPORTED},
        {"SP slice", header(3), H264DEC_ERR_UNSUPPORTED},
        {"SI slice", header(9), H264DEC_ERR_UNSUPPORTED},
        {"slice type 10", header(10), H264DEC_ERR_BITSTREAM},
        {"data partition A", part.nal(1, 2), H264DEC_ERR_UNSUPPORTED},
        {"data partition C", part.nal(1, 4), H264DEC_ERR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        Dec dec(0);
        ASSERT_EQ(dec.call(idr), 0) << c.what;
        EXPECT_EQ(dec.call(c.unit), c.rc) << c.what;
    }
}

// Frame stores per level: MaxDPB / frame size, 1..16; levels outside the table and
// sizes no level allows start no sequence, so nothing is allocated for them.
TEST(H264SwDecoder, SequenceSizesAndLevels)
{
    EXPECT_EQ(h264sw::stores_for_level(40, 120 * 68), 4);
    EXPECT_EQ(h264sw::stores_for_level(51, 11 * 9), 16);
    EXPECT_EQ(h264sw::stores_for_level(10, 120 * 68), 1);
    for (int level : {0, 9, 14, 52, 60})
        EXPECT_EQ(h264sw::stores_for_level(level, 99), 0) << level;

    h264sw::Context ctx{};
    h264sw::Sps sps{};
    sps.level_idc = 51;
    sps.num_ref_frames = 1;
    sps.frame_mbs_only_flag = 1;
    struct Case {
        int w, h;
        int32_t rc;
    };
    for (Case c : {Case{1024, 1024, H264DEC_ERR_UNSUPPORTED}, Case{544, 16, H264DEC_ERR_UNSUPPORTED},
                   Case{200, 200, H264DEC_ERR_UNSUPPORTED}, Case{120, 68, 0}}) {
        sps.pic_width_in_mbs_minus1 = c.w - 1;
        sps.pic_height_in_map_units_minus1 = c.h - 1;
        EXPECT_EQ(h264sw::init_sequence(&ctx, &sps), c.rc) << c.w << "x" << c.h;
        EXPECT_EQ(ctx.seq_started, c.rc == 0);
        h264sw::release_sequence(&ctx);
    }
    sps.level_idc = 9;
    EXPECT_EQ(h264sw::init_sequence(&ctx, &sps), H264DEC_ERR_UNSUPPORTED);
}

// An intra-only stream that declares no reference frames still decodes every picture.
TEST(H264SwDecoder, NoReferenceFramesDeclared)
{
    SpsParams s;
    s.num_ref_frames = 0;
    PpsParams p;
    std::vector<uint8_t> stream = pcm_au(s, p, true, 0, 30, true);
    for (uint32_t i = 1; i < 6; ++i) {
        auto au = pcm_au(s, p, false, i, 30 + int(i), false, 2 * i);
        stream.insert(stream.end(), au.begin(), au.end());
    }
    auto run = h264swtest::decode_sw(stream, h264swtest::Feed::Drained, true);
    ASSERT_EQ(run.frames.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(run.frames[i][0], 30 + int(i));
}

// Without any picture to copy from, lost macroblocks are interpolated from their
// decoded neighbours (a flat picture stays flat), and a picture with nothing decoded
// comes out as the store was made: black, never earlier memory.
TEST(H264SwDecoder, ConcealmentWithoutReference)
{
    SpsParams s;  // 4 x 3 macroblocks
    PpsParams p;
    SliceParams half;
    half.idr = true;
    half.mbs = {0, 1, 2, 3, 4, 5};
    auto flat77 = [](int, int plane, int, int) { return uint8_t(plane ? 90 : 77); };
    Dec dec(1);
    ASSERT_EQ(dec.call(cat({write_sps(s), write_pps(p), write_slice(s, p, half, flat77)})), H264DEC_PICTURE_READY);
    EXPECT_EQ(dec.picture(), pcm_picture(s, flat77));

    // An IDR picture whose only slice breaks at its first macroblock (mb_type 26).
    BitWriter w;
    w.ue(0);
    w.ue(7);
    w.ue(0);
    w.u(0, s.log2_max_frame_num);
    w.ue(1);
    w.u(0, s.log2_max_poc_lsb);
    w.u(0, 1);
    w.u(0, 1);
    w.se(0);
    w.ue(1);
    w.ue(26);
    w.trailing();
    Dec fresh(1);
    ASSERT_EQ(fresh.call(cat({write_sps(s), write_pps(p), w.nal(3, 5)})), H264DEC_PICTURE_READY);
    auto pic = fresh.picture();
    ASSERT_EQ(pic.size(), size_t(64 * 48 * 3 / 2));
    EXPECT_EQ(std::count(pic.begin(), pic.begin() + 64 * 48, 0), 64 * 48);
    EXPECT_EQ(std::count(pic.begin() + 64 * 48, pic.end(), 128), 64 * 48 / 2);
}

namespace {

// Textured content: neighbouring samples differ in both directions, so that the
// interpolation's weights and the boundary costs of different vectors show.
uint8_t texture(int plane, int x, int y)
{
    unsigned v = plane == 0 ? unsigned(x * 37 + y * 23 + ((x * y) >> 3) * 11)
                            : unsigned(x * 19 + y * 41 + plane * 70 + (x ^ y) * 5);
    return uint8_t(v & 255);
}

PcmFn textured(const SpsParams& s)
{
    return [mbw = s.width_mbs](int addr, int plane, int x, int y) {
        int n = plane ? 8 : 16;
        return texture(plane, addr % mbw * n + x, addr / mbw * n + y);
    };
}

// The macroblocks not in `lost`, as runs of consecutive addresses (one slice each).
std::vector<std::vector<int>> decoded_runs(int mbs, const std::vector<int>& lost)
{
    std::vector<std::vector<int>> runs;
    bool open = false;
    for (int a = 0; a < mbs; ++a) {
        bool gone = std::find(lost.begin(), lost.end(), a) != lost.end();
        if (gone) {
            open = false;
            continue;
        }
        if (!open)
            runs.emplace_back();
        runs.back().push_back(a);
        open = true;
    }
    return runs;
}

// One plane of an I420 picture.
struct PlaneView {
    uint8_t* p;
    int w, h;
    uint8_t& at(int x, int y) { return p[size_t(y) * size_t(w) + size_t(x)]; }
    int clamped(int x, int y) const
    {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return p[size_t(y) * size_t(w) + size_t(x)];
    }
};

PlaneView plane_of(std::vector<uint8_t>& pic, const SpsParams& s, int plane)
{
    int w = 16 * s.width_mbs, h = 16 * s.height_mbs;
    if (plane == 0)
        return {pic.data(), w, h};
    return {pic.data() + size_t(w * h) + size_t(plane - 1) * size_t(w * h / 4), w / 2, h / 2};
}

// Spatial interpolation of one n x n block from the rows and columns around it
// (mask: 1 top, 2 bottom, 4 left, 8 right): ramps between the two sides, or a
// constant with one side, blended with a weight that starts at a value set by
// the mask and moves by a per-column and a per-row step.
void interpolate_model(PlaneView v, int x0, int y0, int n, unsigned mask)
{
    static const int kStart[16] = {0, 0, 0, 0, 0, 16, 31, 16, 0, 1, 16, 1, 0, 16, 31, 16};
    static const int kCol[16] = {0, 0, 0, 0, 0, -1, -1, -1, 0, 1, 1, 1, 0, 0, 0, 0};
    static const int kRow[16] = {0, 0, 0, 0, 0, 1, -1, 0, 0, 1, -1, 0, 0, 1, -1, 0};
    int shift = n == 16 ? 4 : 3;
    std::vector<int> out(size_t(n * n));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            int top = v.at(x0 + c, y0 - (mask & 1 ? 1 : 0)), bottom = mask & 2 ? v.at(x0 + c, y0 + n) : 0;
            int left = mask & 4 ? v.at(x0 - 1, y0 + r) : 0, right = mask & 8 ? v.at(x0 + n, y0 + r) : 0;
            int vs = mask & 1 ? top : bottom, ve = mask & 2 ? bottom : top;
            int hs = mask & 4 ? left : right, he = mask & 8 ? right : left;
            int vert = (vs * n + r * (ve - vs) + n / 2) >> shift;
            int horz = (hs * n + c * (he - hs) + n / 2) >> shift;
            int value;
            if ((mask & 3) && (mask & 12)) {
                int w = kStart[mask] + c * kCol[mask] + r * kRow[mask];
                value = ((vert * (32 - w) + 16) * n + w * horz * n) >> (shift + 5);
            } else {
                value = mask & 3 ? vert : horz;
            }
            out[size_t(r * n + c)] = std::clamp(value, 0, 255);
        }
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            v.at(x0 + c, y0 + r) = uint8_t(out[size_t(r * n + c)]);
}

}  // namespace

// With no picture to copy from, lost macroblocks of a textured IDR picture are
// interpolated from their neighbours: isolated losses at every corner, edge and
// inside give every mask that blends both directions (so every entry of the
// weight tables is used), and a picture whose second half is missing fills its
// lower rows from macroblocks concealed before them.
TEST(H264SwDecoder, ConcealmentInterpolatesTexturedNeighbours)
{
    SpsParams s;
    s.width_mbs = 6;
    s.height_mbs = 5;
    PpsParams p;
    const int mbs = s.width_mbs * s.height_mbs, mbw = s.width_mbs;
    std::vector<int> second_half;
    for (int a = 15; a < mbs; ++a)
        second_half.push_back(a);
    struct Case {
        const char* name;
        std::vector<int> lost;
    } cases[] = {
        {"isolated", {0, 2, 5, 12, 14, 17, 24, 27, 29}},
        {"second half", second_half},
    };
    std::set<unsigned> blended;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint8_t> au = cat({write_sps(s), write_pps(p)});
        for (const auto& run : decoded_runs(mbs, k.lost)) {
            SliceParams sl;
            sl.idr = true;
            sl.first_mb = uint32_t(run[0]);
            sl.mbs = run;
            au = cat({au, write_slice(s, p, sl, textured(s))});
        }
        Dec dec(1);
        ASSERT_EQ(dec.call(au), H264DEC_PICTURE_READY);
        auto got = dec.picture();
        // the expected picture: the PCM content, then the lost macroblocks in raster order
        auto want = pcm_picture(s, textured(s));
        std::vector<uint8_t> status(size_t(mbs), 0);  // 0 decoded, 1 lost, 2 concealed
        for (int a : k.lost)
            status[size_t(a)] = 1;
        std::vector<unsigned> masks(size_t(mbs), 0);
        for (int a = 0; a < mbs; ++a) {
            if (status[size_t(a)] != 1)
                continue;
            int x = a % mbw, y = a / mbw;
            auto mask_of = [&](uint8_t st) {
                unsigned m = 0;
                m |= (y > 0 && status[size_t(a - mbw)] == st) ? 1u : 0u;
                m |= (y < s.height_mbs - 1 && status[size_t(a + mbw)] == st) ? 2u : 0u;
                m |= (x > 0 && status[size_t(a - 1)] == st) ? 4u : 0u;
                m |= (x < mbw - 1 && status[size_t(a + 1)] == st) ? 8u : 0u;
                return m;
            };
            unsigned mask = mask_of(0);
            if (!mask)
                mask = mask_of(2);
            ASSERT_NE(mask, 0u) << "macroblock " << a << " has nothing to interpolate from";
            masks[size_t(a)] = mask;
            if ((mask & 3) && (mask & 12))
                blended.insert(mask);
            for (int plane = 0; plane < 3; ++plane) {
                int n = plane ? 8 : 16;
                interpolate_model(plane_of(want, s, plane), x * n, y * n, n, mask);
            }
            status[size_t(a)] = 2;
        }
        ASSERT_EQ(got.size(), want.size());
        for (int a : k.lost)
            for (int plane = 0; plane < 3; ++plane) {
                int n = plane ? 8 : 16;
                PlaneView g = plane_of(got, s, plane), w = plane_of(want, s, plane);
                int bad = 0;
                for (int r = 0; r < n; ++r)
                    for (int c = 0; c < n; ++c)
                        bad += g.at(a % mbw * n + c, a / mbw * n + r) != w.at(a % mbw * n + c, a / mbw * n + r);
                EXPECT_EQ(bad, 0) << "macroblock " << a << " plane " << plane << " mask " << masks[size_t(a)];
            }
        EXPECT_TRUE(got == want);
    }
    EXPECT_EQ(blended, (std::set<unsigned>{5, 6, 7, 9, 10, 11, 13, 14, 15}));
}

// Motion-compensated concealment in P pictures whose macroblocks moved: every
// macroblock of the reference picture moved by its own vector (each in a slice
// of its own, so that the coded difference is the vector), half of them move on
// alike in the next picture, and about a third of that picture is lost (twelve
// seeded runs). A lost macroblock takes, of the median prediction, its own
// place's previous vector and the vectors left, above and above right, the one
// whose displaced block best continues the row above and the column left of it
// (a later candidate only when strictly better), and is predicted with it; the
// top-left corner has nothing to compare and keeps the median.
TEST(H264SwDecoder, ConcealmentChoosesTheBestMatchingVector)
{
    SpsParams s;
    s.width_mbs = 5;
    s.height_mbs = 4;
    PpsParams p;
    const int mbw = s.width_mbs, mbh = s.height_mbs, mbs = mbw * mbh;
    const int W = 16 * mbw, H = 16 * mbh;
    int moved = 0, own_place = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // vectors of whole chroma samples (multiples of 8 quarter samples), up to 12 samples
        std::mt19937 rng(seed);
        auto vec = [&] { return std::pair<int, int>{8 * (int(rng() % 13) - 6), 8 * (int(rng() % 13) - 6)}; };
        std::vector<std::pair<int, int>> v1(static_cast<size_t>(mbs)), v2(static_cast<size_t>(mbs));
        for (auto& v : v1)
            v = vec();
        // half the scene moves on as before, so that a place's previous vector can win
        for (size_t a = 0; a < v2.size(); ++a)
            v2[a] = rng() % 2 ? v1[a] : vec();
        // about a third lost, the top-left corner among them in the first run
        std::vector<int> lost;
        for (int a = 0; a < mbs; ++a)
            if ((seed == 1 && a == 0) || rng() % 3 == 0)
                lost.push_back(a);

        SliceParams idr;
        idr.idr = true;
        idr.mbs = all_mbs(s);
        std::vector<uint8_t> au0 = cat({write_sps(s), write_pps(p), write_slice(s, p, idr, textured(s))});
        auto p_picture = [&](uint32_t frame_num, const std::vector<std::pair<int, int>>& v,
                             const std::vector<int>& gone) {
            std::vector<uint8_t> au;
            for (int a = 0; a < mbs; ++a) {
                if (std::find(gone.begin(), gone.end(), a) != gone.end())
                    continue;
                SliceParams sl;
                sl.p_slice = true;
                sl.frame_num = frame_num;
                sl.poc_lsb = 2 * frame_num;
                sl.first_mb = uint32_t(a);
                sl.mbs = {a};
                sl.mvd = {v[size_t(a)]};
                au = cat({au, write_slice(s, p, sl, textured(s))});
            }
            return au;
        };
        Dec dec(1);
        ASSERT_EQ(dec.call(au0), H264DEC_PICTURE_READY);
        auto pic0 = dec.picture();
        ASSERT_EQ(pic0, pcm_picture(s, textured(s)));
        ASSERT_EQ(dec.call(p_picture(1, v1, {})), H264DEC_PICTURE_READY);
        auto pic1 = dec.picture();
        ASSERT_EQ(dec.call(p_picture(2, v2, lost)), H264DEC_PICTURE_READY);
        auto got = dec.picture();

        // A 16x16 macroblock (and its chroma) predicted from `ref` with a whole-sample vector.
        auto predict = [&](std::vector<uint8_t>& dst, std::vector<uint8_t>& ref, int a, std::pair<int, int> mv) {
            for (int plane = 0; plane < 3; ++plane) {
                int n = plane ? 8 : 16, q = plane ? 8 : 4;
                PlaneView d = plane_of(dst, s, plane), r = plane_of(ref, s, plane);
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        int px = a % mbw * n + x, py = a / mbw * n + y;
                        d.at(px, py) = uint8_t(r.clamped(px + mv.first / q, py + mv.second / q));
                    }
            }
        };
        // the reference picture itself: the IDR picture moved macroblock by macroblock
        std::vector<uint8_t> want1(pic0.size());
        for (int a = 0; a < mbs; ++a)
            predict(want1, pic0, a, v1[size_t(a)]);
        ASSERT_TRUE(pic1 == want1);

        std::vector<uint8_t> want(pic1.size());
        std::vector<std::pair<int, int>> field = v1;  // the vector field left by the reference picture
        std::vector<bool> missing(size_t(mbs), false);
        for (int a : lost)
            missing[size_t(a)] = true;
        for (int a = 0; a < mbs; ++a)
            if (!missing[size_t(a)]) {
                predict(want, pic1, a, v2[size_t(a)]);
                field[size_t(a)] = v2[size_t(a)];
            }
        PlaneView cur = plane_of(want, s, 0), ref = plane_of(pic1, s, 0);
        for (int a : lost) {
            int mbx = a % mbw, mby = a / mbw;
            // (0) the median prediction over the neighbours that hold a picture
            struct N {
                bool avail;
                int x, y;
            };
            auto nb = [&](bool inside, int b) {
                return inside && !missing[size_t(b)] ? N{true, field[size_t(b)].first, field[size_t(b)].second}
                                                     : N{false, 0, 0};
            };
            N na = nb(mbx > 0, a - 1), nbv = nb(mby > 0, a - mbw), nc = nb(mby > 0 && mbx < mbw - 1, a - mbw + 1);
            if (!nc.avail)
                nc = nb(mby > 0 && mbx > 0, a - mbw - 1);
            if (!nbv.avail && !nc.avail && na.avail)
                nbv = nc = na;
            std::vector<std::pair<int, int>> cand;
            int avail = na.avail + nbv.avail + nc.avail;
            auto med = [](int x, int y, int z) { return std::max(std::min(x, y), std::min(std::max(x, y), z)); };
            if (avail == 1) {
                const N& one = na.avail ? na : (nbv.avail ? nbv : nc);
                cand.push_back({one.x, one.y});
            } else {
                cand.push_back({med(na.x, nbv.x, nc.x), med(na.y, nbv.y, nc.y)});
            }
            // (1) this place's vector in the reference picture, (2-4) left, above, above right
            cand.push_back(field[size_t(a)]);
            if (mbx > 0)
                cand.push_back(field[size_t(a - 1)]);
            if (mby > 0)
                cand.push_back(field[size_t(a - mbw)]);
            if (mby > 0 && mbx < mbw - 1)
                cand.push_back(field[size_t(a - mbw + 1)]);
            int x0 = 16 * mbx, y0 = 16 * mby, best = 0, best_cost = 0x1000000;
            for (size_t i = 0; i < cand.size(); ++i) {
                int x = std::clamp(x0 + ((cand[i].first + 1) >> 2), -16, W + 1);
                int y = std::clamp(y0 + ((cand[i].second + 1) >> 2), -16, H + 1);
                int cost = 0;
                for (int k = 0; k < 16 && mby > 0; k += 2) {
                    int above = ref.clamped(x + k, y - 1);
                    cost += std::abs(cur.clamped(x0 + k, y0 - 1) - above) + std::abs(ref.clamped(x0 + k, y0) - above);
                }
                for (int k = 0; k < 16 && mbx > 0; k += 2)
                    cost += std::abs(cur.clamped(x0 - 1, y0 + k) - ref.clamped(x - 1, y + k));
                if (cost < best_cost) {
                    best_cost = cost;
                    best = int(i);
                }
            }
            SCOPED_TRACE("macroblock " + std::to_string(a) + " candidate " + std::to_string(best));
            if (best != 0 && cand[size_t(best)] != cand[0] && (cand[size_t(best)].first || cand[size_t(best)].second))
                ++moved;
            if (best == 1 && cand[1] != cand[0])
                ++own_place;
            predict(want, pic1, a, cand[size_t(best)]);
            field[size_t(a)] = cand[size_t(best)];
            missing[size_t(a)] = false;
            for (int plane = 0; plane < 3; ++plane) {
                int n = plane ? 8 : 16, bad = 0;
                PlaneView g = plane_of(got, s, plane), w = plane_of(want, s, plane);
                for (int r = 0; r < n; ++r)
                    for (int c = 0; c < n; ++c)
                        bad += g.at(mbx * n + c, mby * n + r) != w.at(mbx * n + c, mby * n + r);
                EXPECT_EQ(bad, 0) << "plane " << plane << ", vector (" << cand[size_t(best)].first << ", "
                                  << cand[size_t(best)].second << ")";
            }
        }
        EXPECT_TRUE(got == want);
    }
    // the choice mattered: many losses took a vector other than the median, some
    // their place's previous one
    std::printf("%d losses took another vector than the median, %d their place's previous one\n", moved, own_place);
    EXPECT_GE(moved, 10);
    EXPECT_GE(own_place, 2);
}

namespace {

// The boundary strengths of a macroblock, read at once from its vectors and counts,
// against the general rule applied edge by edge, on random macroblocks: intra ones,
// uniform ones (one vector, one picture, no coefficients) and mixed ones whose vectors
// differ by about the four quarter samples that decide, with two or three pictures,
// and vectors at the ends of the 16-bit range.
TEST(H264SwDeblock, StrengthsEqualTheGeneralRule)
{
    std::mt19937 rng(7);
    h264sw::FrameStore pictures[3]{};
    auto random_mb = [&](h264sw::MbInfo* m) {
        std::memset(m, 0, sizeof *m);
        const int kind = int(rng() % 8);
        m->intra = kind == 0;
        const int16_t base_x = int16_t(int(rng() % 64) - 32), base_y = int16_t(int(rng() % 64) - 32);
        const h264sw::FrameStore* ref = &pictures[rng() % 3];
        // the ends of the 16-bit range, where a difference no longer fits 16 bits
        static const int16_t extremes[] = {-32768, -32767, -32765, -4, -3, 0, 3, 4, 32764, 32766, 32767};
        for (int i = 0; i < 16; ++i) {
            const bool uniform = kind == 1;
            m->nz[i] = uint8_t(!uniform && rng() % 4 == 0 ? 1 + rng() % 16 : 0);
            if (kind == 7) {
                m->mv[i][0] = extremes[rng() % std::size(extremes)];
                m->mv[i][1] = extremes[rng() % std::size(extremes)];
                continue;
            }
            m->mv[i][0] = int16_t(base_x + (uniform ? 0 : int(rng() % 11) - 5));
            m->mv[i][1] = int16_t(base_y + (uniform ? 0 : int(rng() % 11) - 5));
        }
        for (int b = 0; b < 4; ++b)
            m->refpic[b] = kind == 1 || rng() % 2 ? ref : &pictures[rng() % 3];
    };
    std::vector<const h264sw::DecKernels*> tables;
    if (const h264sw::DecKernels* k = h264sw::dec_kernels_for(h264sw::DecLevel::kSse2))
        tables.push_back(k);
    h264sw::MbInfo q, left, top;
    for (int trial = 0; trial < 20000; ++trial) {
        random_mb(&q);
        random_mb(&left);
        random_mb(&top);
        const h264sw::MbInfo* l = rng() % 4 ? &left : nullptr;
        const h264sw::MbInfo* t = rng() % 4 ? &top : nullptr;
        uint8_t pv[4][4], ph[4][4];
        h264sw::deblock_strengths_plain(q, l, t, pv, ph);
        for (const h264sw::DecKernels* k : tables) {
            // each output between a guard row before and after
            uint8_t v[6][4], h[6][4];
            std::memset(v, 0xA5, sizeof v);
            std::memset(h, 0xA5, sizeof h);
            k->deblock_strengths(q, l, t, v + 1, h + 1);
            ASSERT_EQ(0, std::memcmp(v + 1, pv, 16)) << "vertical edges, trial " << trial;
            ASSERT_EQ(0, std::memcmp(h + 1, ph, 16)) << "horizontal edges, trial " << trial;
            for (int g : {0, 5})
                for (int i = 0; i < 4; ++i)
                    ASSERT_TRUE(v[g][i] == 0xA5 && h[g][i] == 0xA5) << "a guard was written, trial " << trial;
        }
    }
}

}  // namespace
