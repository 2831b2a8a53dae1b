// The software decoder on small streams written here: output timing and the copy-out,
// the picture buffer's order over long runs, redundant slices, QP updates, concealment
// at the picture's edges, and the refusals of slice-level syntax.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dsp/h264_tables.h"
#include "h264_writer.h"
#include "h264hw_harness.h"
#include "h264sw_harness.h"
#include "media/video/sw/h264dec.h"
#include "media/video/sw/h264dec_internal.h"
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
    auto pcm = [](int addr, int plane, int x, int y) { return uint8_t(plane ? 100 + addr : (addr * 20 + x + y) & 255); };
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
