// The parameter-set layer over the edge cases of each set: the ranges the standard gives,
// the layer's own bounds, broken codes, and what a decoder that ignores the tail still takes.
#include "media/video/h264/params.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "h264_writer.h"

namespace {

using h264::Error;
using h264test::BitWriter;

// The RBSP of what w holds, as a unit's parser receives it (header byte dropped).
std::vector<uint8_t> rbsp(BitWriter w, bool stop_bit = true)
{
    // Without the stop bit the last byte is only padded with zeros, so the set looks cut off in
    // the middle; sps_rbsp asks for this when the VUI ends early.
    if (stop_bit)
        w.trailing();
    else
        w.align_zero();
    // The unit is built whole and then stripped of its first five bytes, the start code and the
    // header byte. Type 7 serves picture sets and slices too, because the header that carries it
    // is dropped.
    const std::vector<uint8_t> nal = w.nal(3, 7);
    // Unescaping only removes bytes, so the unit's own size is room enough; the second resize
    // trims the buffer to what was written.
    std::vector<uint8_t> out(nal.size());
    out.resize(h264::unescape_rbsp(nal.data() + 5, nal.size() - 5, out.data()));
    return out;
}

// The defaults form a valid Baseline set of 320x240, so a case changes only the fields it is
// about. Fields named minus4 or minus1 hold the coded value, not the real one.
struct SpsFields {
    uint32_t profile = 66;
    uint32_t id = 0;
    uint32_t chroma_format = 1;           // high profiles
    // Coded as the depth minus 8: 6 stands for 14 bits, the deepest taken, and 7 is refused.
    uint32_t bit_depth_luma = 0;          // high profiles
    std::vector<int32_t> scaling_deltas;  // high profiles: list 0 sent with these deltas (-8 first: its default)
    uint32_t log2_max_frame_num_minus4 = 0;
    uint32_t poc_type = 0;
    // 2 gives order counts of 2 + 4 = 6 bits, the width slice_rbsp writes. Changing this default
    // means changing that writer as well.
    uint32_t log2_max_lsb_minus4 = 2;
    uint32_t poc_cycle = 0;  // type 1
    uint32_t num_ref_frames = 1;
    uint32_t width_minus1 = 19;   // 320
    // Counts map units, not always macroblock rows: 15 units are 240 lines in a frame-only
    // sequence, but 480 when frame_mbs_only is 0, since each unit then spans two rows.
    uint32_t height_minus1 = 14;  // 240
    int frame_mbs_only = 1;
    bool crop = false;
    // Left, right, top, bottom, in the order the syntax sends them, and in crop units rather than
    // samples.
    uint32_t crop_lrtb[4] = {0, 0, 0, 0};
    bool vui = false;
    uint32_t aspect_ratio_idc = 1;
    uint32_t num_reorder_frames = 0;
    // Must not be below num_ref_frames or num_reorder_frames, or the set is refused when its VUI
    // is read.
    uint32_t max_dec_frame_buffering = 1;
    bool vui_cut = false;  // the VUI ends after its first flags
};

// Writes the fields in the exact order of the sequence set syntax. Nothing is checked here, so
// out-of-range values reach the parser as they are; a write added, dropped or moved shifts every
// later field.
std::vector<uint8_t> sps_rbsp(const SpsFields& f)
{
    BitWriter w;
    w.u(f.profile, 8);
    w.u(0, 8);
    w.u(30, 8);
    w.ue(f.id);
    // Of the profiles that carry these extra fields, only 100 is written with them. Another high
    // profile in f.profile would give a set whose fields do not line up with what a parser
    // expects.
    if (f.profile == 100) {
        w.ue(f.chroma_format);
        // Only 4:4:4 carries the flag for separately coded colour planes.
        if (f.chroma_format == 3)
            w.u(0, 1);
        w.ue(f.bit_depth_luma);
        w.ue(0);
        w.u(0, 1);
        w.u(f.scaling_deltas.empty() ? 0 : 1, 1);
        if (!f.scaling_deltas.empty()) {
            // Each list has its own present flag: 8 lists normally, 12 for 4:4:4. Only list 0 is
            // sent, the others get a 0 flag. A first delta of -8 takes the starting scale of 8 to
            // 0, which selects the default list and ends the deltas at once; otherwise all of the
            // list's deltas must be given.
            for (int i = 0; i < (f.chroma_format != 3 ? 8 : 12); ++i) {
                w.u(i == 0 ? 1 : 0, 1);
                if (i == 0)
                    for (int32_t d : f.scaling_deltas)
                        w.se(d);
            }
        }
    }
    w.ue(f.log2_max_frame_num_minus4);
    w.ue(f.poc_type);
    if (f.poc_type == 0)
        w.ue(f.log2_max_lsb_minus4);
    if (f.poc_type == 1) {
        // The type 1 fields: the always-zero flag, the offset for non-reference pictures (-1), the
        // top-to-bottom offset, then the cycle. The offset at position i is i itself, so a test
        // can tell from the value which entry it reads.
        w.u(0, 1);
        w.se(-1);
        w.se(0);
        w.ue(f.poc_cycle);
        for (uint32_t i = 0; i < f.poc_cycle; ++i)
            w.se(int32_t(i));
    }
    w.ue(f.num_ref_frames);
    w.u(0, 1);
    w.ue(f.width_minus1);
    w.ue(f.height_minus1);
    w.u(uint32_t(f.frame_mbs_only), 1);
    if (!f.frame_mbs_only)
        w.u(0, 1);
    // direct_8x8_inference_flag stays 1 because the standard demands it of sequences that are not
    // frame-only; with 0 the field cases would be invalid for a second reason.
    w.u(1, 1);
    w.u(f.crop ? 1 : 0, 1);
    if (f.crop)
        for (uint32_t c : f.crop_lrtb)
            w.ue(c);
    w.u(f.vui ? 1 : 0, 1);
    if (f.vui) {
        w.u(1, 1);  // aspect_ratio_info_present_flag
        w.u(f.aspect_ratio_idc, 8);
        // Only the value 255 is followed by an explicit ratio; the one 32-bit write holds both
        // 16-bit halves, 1 and 1.
        if (f.aspect_ratio_idc == 255)
            w.u(0x00010001, 32);  // sar_width, sar_height
        // Returning here leaves the VUI without the flags that must follow, and without a stop
        // bit, so a parser that reads the tail runs out of bits.
        if (f.vui_cut)
            return rbsp(w, false);
        w.u(0, 4);  // overscan, video signal type, chroma location, timing
        w.u(0, 2);  // no HRD parameters
        w.u(0, 1);  // pic_struct_present_flag
        w.u(1, 1);  // bitstream_restriction_flag
        w.u(1, 1);
        // Four limits on sizes and motion vectors precede the two fields the cases vary.
        for (int i = 0; i < 4; ++i)
            w.ue(0);
        w.ue(f.num_reorder_frames);
        w.ue(f.max_dec_frame_buffering);
    }
    return rbsp(w);
}

// Builds the set, parses it into a fresh Sps and returns the error. The result is copied to out
// even when parsing failed, so a caller has to check the error before using it.
Error parse(const SpsFields& f, h264::Tail tail = h264::Tail::kRead, h264::Sps* out = nullptr)
{
    h264::Sps s;
    const std::vector<uint8_t> b = sps_rbsp(f);
    const Error e = h264::parse_sps(b.data(), b.size(), tail, &s);
    if (out)
        *out = s;
    return e;
}

// Applies the change to a fresh set of defaults, so no case inherits a field from another.
SpsFields sps_with(const std::function<void(SpsFields&)>& change)
{
    SpsFields f;
    change(f);
    return f;
}

TEST(H264Params, SequenceSetRanges)
{
    // Many cases sit on both sides of a limit, the last value taken and the first refused. For the
    // crops: offsets 100 + 59 leave 320 - 2 * 159 = 2 luma samples, which is one chroma column,
    // while 100 + 60 leave none. In the field sequence 119 units of four lines leave 4 of 480. The
    // offset 0xFFFFFFFE would wrap if doubled in 32 bits, so it also tests that the check does not
    // overflow.
    const struct {
        const char* what;
        SpsFields f;
        Error want;
    } cases[] = {
        {"baseline", {}, Error::kNone},
        {"id 31", sps_with([](SpsFields& f) { f.id = 31; }), Error::kNone},
        {"id 32", sps_with([](SpsFields& f) { f.id = 32; }), Error::kOutOfRange},
        {"frame_num of 16 bits", sps_with([](SpsFields& f) { f.log2_max_frame_num_minus4 = 12; }), Error::kNone},
        {"frame_num of 17 bits", sps_with([](SpsFields& f) { f.log2_max_frame_num_minus4 = 13; }), Error::kOutOfRange},
        {"order count lsb of 17 bits", sps_with([](SpsFields& f) { f.log2_max_lsb_minus4 = 13; }), Error::kOutOfRange},
        {"order count type 2", sps_with([](SpsFields& f) { f.poc_type = 2; }), Error::kNone},
        {"order count type 3", sps_with([](SpsFields& f) { f.poc_type = 3; }), Error::kOutOfRange},
        {"cycle of 255", sps_with([](SpsFields& f) { f.poc_type = 1, f.poc_cycle = 255; }), Error::kNone},
        {"cycle of 256", sps_with([](SpsFields& f) { f.poc_type = 1, f.poc_cycle = 256; }), Error::kOutOfRange},
        {"16 reference frames", sps_with([](SpsFields& f) { f.num_ref_frames = 16; }), Error::kNone},
        {"17 reference frames", sps_with([](SpsFields& f) { f.num_ref_frames = 17; }), Error::kOutOfRange},
        {"1024 macroblocks wide", sps_with([](SpsFields& f) { f.width_minus1 = 1023; }), Error::kNone},
        {"1025 macroblocks wide", sps_with([](SpsFields& f) { f.width_minus1 = 1024; }), Error::kOutOfRange},
        {"huge height", sps_with([](SpsFields& f) { f.height_minus1 = 100000; }), Error::kOutOfRange},
        // 320 samples wide: offsets count pairs of samples in 4:2:0
        {"one column left", sps_with([](SpsFields& f) { f.crop = true, f.crop_lrtb[0] = 100, f.crop_lrtb[1] = 59; }),
         Error::kNone},
        {"cropped to nothing", sps_with([](SpsFields& f) { f.crop = true, f.crop_lrtb[0] = 100, f.crop_lrtb[1] = 60; }),
         Error::kOutOfRange},
        {"offset past every picture", sps_with([](SpsFields& f) { f.crop = true, f.crop_lrtb[3] = 0xFFFFFFFEu; }),
         Error::kOutOfRange},
        // fields: 240 lines of map units, 480 of frame; the unit is four lines
        {"field rows cropped",
         sps_with([](SpsFields& f) { f.frame_mbs_only = 0, f.crop = true, f.crop_lrtb[3] = 119; }), Error::kNone},
        {"field rows cropped to nothing",
         sps_with([](SpsFields& f) { f.frame_mbs_only = 0, f.crop = true, f.crop_lrtb[3] = 120; }), Error::kOutOfRange},
        {"high 4:2:0", sps_with([](SpsFields& f) { f.profile = 100; }), Error::kNone},
        {"chroma format 4", sps_with([](SpsFields& f) { f.profile = 100, f.chroma_format = 4; }), Error::kOutOfRange},
        {"14-bit luma", sps_with([](SpsFields& f) { f.profile = 100, f.bit_depth_luma = 6; }), Error::kNone},
        {"15-bit luma", sps_with([](SpsFields& f) { f.profile = 100, f.bit_depth_luma = 7; }), Error::kOutOfRange},
        {"scaling list", sps_with([](SpsFields& f) {
             // From the starting scale of 8 the deltas give 16, 143 and 15, and the zeros then
             // hold 15 to the end of the list. Both ends of the delta range, 127 and -128, are
             // used, and no scale reaches 0, which would end the deltas early.
             f.profile = 100, f.scaling_deltas = {8, 127, -128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
         }),
         Error::kNone},
        {"scaling delta 128", sps_with([](SpsFields& f) {
             // The first delta is fine; 128 is one past the top of the range, so the list need not
             // be completed.
             f.profile = 100, f.scaling_deltas = {8, 128};
         }),
         Error::kOutOfRange},
        {"scaling delta -129", sps_with([](SpsFields& f) { f.profile = 100, f.scaling_deltas = {-129}; }),
         Error::kOutOfRange},
        {"4:4:4 scaling lists",
         sps_with([](SpsFields& f) { f.profile = 100, f.chroma_format = 3, f.scaling_deltas = {-8}; }), Error::kNone},
        {"VUI", sps_with([](SpsFields& f) { f.vui = true; }), Error::kNone},
        {"VUI square samples given", sps_with([](SpsFields& f) { f.vui = true, f.aspect_ratio_idc = 255; }),
         Error::kNone},
        {"VUI aspect ratio 17", sps_with([](SpsFields& f) { f.vui = true, f.aspect_ratio_idc = 17; }),
         Error::kOutOfRange},
        {"VUI reorders more than it buffers",
         sps_with([](SpsFields& f) { f.vui = true, f.num_reorder_frames = 2, f.max_dec_frame_buffering = 1; }),
         Error::kOutOfRange},
        {"VUI buffers fewer than the references",
         sps_with([](SpsFields& f) { f.vui = true, f.num_ref_frames = 4, f.max_dec_frame_buffering = 3; }),
         Error::kOutOfRange},
        {"VUI cut short", sps_with([](SpsFields& f) { f.vui = true, f.vui_cut = true; }), Error::kMalformed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.f), c.want) << c.what;

    // A decoder that ignores the VUI takes a set whatever its VUI holds.
    for (const auto& c : cases) {
        // This holds only while a VUI case has its fault, if any, inside the VUI. A case that also
        // broke an earlier field would still be refused when the tail is ignored.
        if (c.f.vui) {
            EXPECT_EQ(parse(c.f, h264::Tail::kIgnore), Error::kNone) << c.what;
        }
    }
}

TEST(H264Params, SequenceSetValuesAndBrokenCodes)
{
    h264::Sps s;
    SpsFields f;
    f.poc_type = 1;
    f.poc_cycle = 3;
    f.crop = true;
    f.crop_lrtb[1] = 2;
    f.crop_lrtb[3] = 4;
    ASSERT_EQ(parse(f, h264::Tail::kRead, &s), Error::kNone);
    EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, 3);
    // sps_rbsp wrote the offsets 0, 1, 2, so the third entry is 2.
    EXPECT_EQ(s.offset_for_ref_frame[2], 2);
    EXPECT_EQ(s.offset_for_non_ref_pic, -1);
    // The frame size is the coded one and does not shrink with the crop; the window carries that
    // apart.
    EXPECT_EQ(h264::frame_width(s), 320);
    EXPECT_EQ(h264::frame_height(s), 240);
    const h264::CropWindow c = h264::crop_window(s);
    // The window is in luma samples: in 4:2:0 frames a unit is two samples each way, so a right
    // offset of 2 becomes 4 and a bottom offset of 4 becomes 8.
    EXPECT_EQ(c.right, 4);
    EXPECT_EQ(c.bottom, 8);

    // The id read ahead of the set, and sets that end early or hold a code too long.
    const std::vector<uint8_t> whole = sps_rbsp(f);
    EXPECT_EQ(h264::sps_id_of(whole.data(), whole.size()), 0);
    const std::vector<uint8_t> id32 = sps_rbsp(sps_with([](SpsFields& x) { x.id = 32; }));
    // An id out of range gives -1, the same answer as an id that cannot be read, so a caller can
    // index a table with any result that is not negative.
    EXPECT_EQ(h264::sps_id_of(id32.data(), id32.size()), -1);
    // The cuts leave nothing, only the three bytes before the id, part of the fields, and all but
    // the last two bytes. The last cut takes at least one full byte of fields along with the stop
    // bit, so a field is really missing.
    for (size_t cut : {size_t(0), size_t(3), size_t(5), whole.size() - 2}) {
        const Error e = h264::parse_sps(whole.data(), cut, h264::Tail::kRead, &s);
        EXPECT_EQ(e, Error::kMalformed) << cut;
    }
    // After the three fixed bytes come 32 + 7 = 39 zero bits before the first one, more than a
    // 32-bit Exp-Golomb code can have. The bytes go to the parser directly, as an RBSP, so their
    // run of zeros is not subject to unescaping.
    const uint8_t long_code[] = {66, 0, 30, 0, 0, 0, 0, 0x01};
    EXPECT_EQ(h264::parse_sps(long_code, sizeof long_code, h264::Tail::kRead, &s), Error::kMalformed);
    EXPECT_EQ(h264::sps_id_of(long_code, sizeof long_code), -1);
}

// The defaults give a valid set with one slice group and no tail. Both ids are 0, which matches
// the default sequence set.
struct PpsFields {
    uint32_t id = 0;
    uint32_t sps_id = 0;
    uint32_t groups_minus1 = 0;
    uint32_t map_type = 0;
    std::vector<uint32_t> map;      // run lengths (0), corner pairs (2), ids (6)
    uint32_t map_units_minus1 = 0;  // type 6
    // Coded minus 1: 31 means 32 references, the most a picture set may name.
    uint32_t l0 = 0;
    int32_t qp_minus26 = 0;
    int32_t chroma_offset = 0;
    int tail = -1;  // transform_8x8_mode_flag with scaling lists when 0 or 1; -1 none
    int32_t second_chroma_offset = 0;
};

std::vector<uint8_t> pps_rbsp(const PpsFields& f)
{
    BitWriter w;
    w.ue(f.id);
    w.ue(f.sps_id);
    w.u(0, 2);
    w.ue(f.groups_minus1);
    if (f.groups_minus1) {
        w.ue(f.map_type);
        if (f.map_type == 6) {
            w.ue(f.map_units_minus1);
            // An explicit map uses just enough bits to number the groups. With three groups, 1 and
            // 2 are too small and 4 is enough, so an id takes 2 bits, and the value 3 can be
            // written although no such group exists.
            int bits = 0;
            while ((1u << bits) < f.groups_minus1 + 1)
                ++bits;
            // Units beyond the given ids are written as group 0, so a case lists only the ids that
            // matter to it.
            for (uint32_t i = 0; i <= f.map_units_minus1; ++i)
                w.u(i < f.map.size() ? f.map[i] : 0, bits);
        } else {
            for (uint32_t v : f.map)
                w.ue(v);
        }
    }
    w.ue(f.l0);
    w.ue(0);
    w.u(0, 3);
    w.se(f.qp_minus26);
    w.se(0);
    w.se(f.chroma_offset);
    // The flag for deblocking control is set because slice_rbsp always writes the deblocking
    // fields; with 0 here the slice parser would not expect them.
    w.u(1, 1);
    // The second of these bits, redundant_pic_cnt_present_flag, has to stay 0, since slice_rbsp
    // writes no such count.
    w.u(0, 2);
    if (f.tail >= 0) {
        w.u(uint32_t(f.tail), 1);
        w.u(1, 1);  // pic_scaling_matrix_present_flag
        // Six 4x4 lists, plus two 8x8 lists when the 8x8 transform is on. Two is right for any
        // format but 4:4:4, which has six, so a parser needs the sequence set to know how many
        // flags follow.
        for (int i = 0; i < 6 + 2 * f.tail; ++i)
            w.u(0, 1);  // each list left to its fall-back
        w.se(f.second_chroma_offset);
    }
    return rbsp(w);
}

PpsFields pps_with(const std::function<void(PpsFields&)>& change)
{
    PpsFields f;
    change(f);
    return f;
}

TEST(H264Params, PictureSetRanges)
{
    h264::Sps sps420;
    ASSERT_EQ(parse(sps_with([](SpsFields& f) { f.profile = 100; }), h264::Tail::kRead, &sps420), Error::kNone);
    // The table is indexed by sequence id: slot 0 holds the one known set and the rest are null,
    // which is how the case naming sequence 5 meets a missing set.
    const h264::Sps* sets[h264::kMaxSpsCount] = {&sps420};
    const struct {
        const char* what;
        PpsFields f;
        Error want;
    } cases[] = {
        {"plain", {}, Error::kNone},
        {"id 256", pps_with([](PpsFields& f) { f.id = 256; }), Error::kOutOfRange},
        {"sequence id 32", pps_with([](PpsFields& f) { f.sps_id = 32; }), Error::kOutOfRange},
        {"32 references", pps_with([](PpsFields& f) { f.l0 = 31; }), Error::kNone},
        {"33 references", pps_with([](PpsFields& f) { f.l0 = 32; }), Error::kOutOfRange},
        {"chroma offset -12", pps_with([](PpsFields& f) { f.chroma_offset = -12; }), Error::kNone},
        {"chroma offset 13", pps_with([](PpsFields& f) { f.chroma_offset = 13; }), Error::kOutOfRange},
        {"QP far out, kept as sent", pps_with([](PpsFields& f) { f.qp_minus26 = 1000000; }), Error::kNone},
        {"two runs", pps_with([](PpsFields& f) {
             f.groups_minus1 = 1, f.map = {9, 9};
         }),
         Error::kNone},
        {"nine slice groups", pps_with([](PpsFields& f) { f.groups_minus1 = 8; }), Error::kOutOfRange},
        {"map type 7", pps_with([](PpsFields& f) { f.groups_minus1 = 1, f.map_type = 7; }), Error::kOutOfRange},
        {"corners crossed", pps_with([](PpsFields& f) {
             // The first value is the top left corner, the second the bottom right; 9 lies after
             // 8, so the rectangle is inverted.
             f.groups_minus1 = 1, f.map_type = 2, f.map = {9, 8};
         }),
         Error::kOutOfRange},
        {"explicit map", pps_with([](PpsFields& f) {
             f.groups_minus1 = 2, f.map_type = 6, f.map_units_minus1 = 3, f.map = {0, 1, 2, 1};
         }),
         Error::kNone},
        {"explicit map names group 3 of 3", pps_with([](PpsFields& f) {
             // Three groups are numbered 0 to 2. The id 3 fits the two bits it is written in, so
             // only a check of the value can refuse it.
             f.groups_minus1 = 2, f.map_type = 6, f.map_units_minus1 = 3, f.map = {0, 3};
         }),
         Error::kOutOfRange},
        {"explicit map of 8193 units",
         pps_with([](PpsFields& f) { f.groups_minus1 = 1, f.map_type = 6, f.map_units_minus1 = 8192; }),
         Error::kOutOfRange},
        {"4x4 scaling lists", pps_with([](PpsFields& f) { f.tail = 0; }), Error::kNone},
        {"8x8 lists of a 4:2:0 sequence", pps_with([](PpsFields& f) { f.tail = 1; }), Error::kNone},
        {"8x8 lists of an unknown sequence", pps_with([](PpsFields& f) { f.tail = 1, f.sps_id = 5; }),
         Error::kMissingSps},
        {"second chroma offset -13", pps_with([](PpsFields& f) { f.tail = 0, f.second_chroma_offset = -13; }),
         Error::kOutOfRange},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> b = pps_rbsp(c.f);
        h264::Pps p;
        EXPECT_EQ(h264::parse_pps(b.data(), b.size(), h264::Tail::kRead, sets, &p), c.want) << c.what;
        // Without its tail every set but the tail's own refusals stands.
        const bool tail_refusal = c.f.tail >= 0 && c.want != Error::kNone;
        // With the tail ignored no sequence set is consulted, so the table may be null and even
        // the set that names an unknown sequence passes. Faults before the tail are still refused.
        EXPECT_EQ(h264::parse_pps(b.data(), b.size(), h264::Tail::kIgnore, nullptr, &p),
                  tail_refusal ? Error::kNone : c.want)
            << c.what;
    }

    // The two chroma offsets differ, 3 and -4, so the checks below can tell whether the second was
    // read or filled in.
    const std::vector<uint8_t> b =
        pps_rbsp(pps_with([](PpsFields& f) { f.tail = 1, f.chroma_offset = 3, f.second_chroma_offset = -4; }));
    h264::Pps p;
    ASSERT_EQ(h264::parse_pps(b.data(), b.size(), h264::Tail::kRead, sets, &p), Error::kNone);
    EXPECT_EQ(p.transform_8x8_mode_flag, 1);
    EXPECT_EQ(p.second_chroma_qp_index_offset, -4);
    // p still holds the values of the first parse. The checks after this show that ignoring the
    // tail overwrites them: the transform flag goes to 0 and the second offset takes the first
    // one's value, 3.
    ASSERT_EQ(h264::parse_pps(b.data(), b.size(), h264::Tail::kIgnore, nullptr, &p), Error::kNone);
    EXPECT_EQ(p.transform_8x8_mode_flag, 0);
    EXPECT_EQ(p.second_chroma_qp_index_offset, 3);
    EXPECT_EQ(h264::pps_id_of(b.data(), b.size()), 0);
}

// The defaults describe a P slice of a reference picture that is not IDR. Types 5 to 9 repeat 0 to
// 4 and add that the whole picture has that type.
struct SliceFields {
    int nal_type = 1;
    int ref_idc = 1;
    uint32_t first_mb = 0;
    uint32_t type = 5;  // P
    uint32_t pps_id = 0;
    int override_minus1 = -1;
    std::vector<std::pair<uint32_t, uint32_t>> modification;  // (idc, value)
    // Each entry is written out as it stands, so it must hold exactly the operands its operation
    // takes; a wrong count shifts the rest of the header.
    std::vector<std::vector<uint32_t>> mmco;                  // op and its values
    int32_t qp_delta = 0;
    uint32_t deblock_idc = 0;
    // In half steps, as sent, from -6 to 6.
    int32_t alpha = 0;
};

// Frames of 20x15 macroblocks, 16-bit frame_num and order counts of 6 bits.
std::vector<uint8_t> slice_rbsp(const SliceFields& f)
{
    BitWriter w;
    w.ue(f.first_mb);
    w.ue(f.type);
    w.ue(f.pps_id);
    // Sixteen bits are fixed here, so the sequence set used to parse the header needs
    // log2_max_frame_num_minus4 of 12, not the default of 0.
    w.u(3, 16);  // frame_num
    if (f.nal_type == 5)
        w.ue(0);
    w.u(1, 6);  // pic_order_cnt_lsb
    // Only P slices, types 0 and 5, carry the reference count override and the list moves here.
    // The invalid type 10 gets them too, which does no harm as the type alone is refused.
    if (f.type % 5 == 0) {
        w.u(f.override_minus1 >= 0 ? 1 : 0, 1);
        if (f.override_minus1 >= 0)
            w.ue(uint32_t(f.override_minus1));
        w.u(f.modification.empty() ? 0 : 1, 1);
        if (!f.modification.empty()) {
            for (auto [idc, v] : f.modification) {
                w.ue(idc);
                w.ue(v);
            }
            // The value 3 ends the moves and is not one of them, so it does not count towards the
            // limit of 16.
            w.ue(3);
        }
    }
    if (f.ref_idc) {
        if (f.nal_type == 5) {
            // An IDR picture sends two flags in place of the list of marking operations.
            w.u(0, 2);
        } else {
            w.u(f.mmco.empty() ? 0 : 1, 1);
            if (!f.mmco.empty()) {
                for (const auto& op : f.mmco)
                    for (uint32_t v : op)
                        w.ue(v);
                w.ue(0);
            }
        }
    }
    w.se(f.qp_delta);
    w.ue(f.deblock_idc);
    // With idc 1 the filter is off and no offsets follow.
    if (f.deblock_idc != 1) {
        w.se(f.alpha);
        w.se(0);
    }
    return rbsp(w);
}

SliceFields slice_with(const std::function<void(SliceFields&)>& change)
{
    SliceFields f;
    change(f);
    return f;
}

TEST(H264Params, SliceHeaderRanges)
{
    h264::Sps frames, fields;
    ASSERT_EQ(parse(sps_with([](SpsFields& f) { f.log2_max_frame_num_minus4 = 12; }), h264::Tail::kRead, &frames),
              Error::kNone);
    ASSERT_EQ(parse(sps_with([](SpsFields& f) { f.frame_mbs_only = 0; }), h264::Tail::kRead, &fields), Error::kNone);
    h264::Pps pps;
    const std::vector<uint8_t> pb = pps_rbsp({});
    // A null table is enough although the tail is read, because this picture set has none.
    ASSERT_EQ(h264::parse_pps(pb.data(), pb.size(), h264::Tail::kRead, nullptr, &pps), Error::kNone);

    // Sixteen operations fit and the seventeenth must be refused, not written past the end of a
    // fixed array; the moves below test the same limit.
    const std::vector<std::vector<uint32_t>> sixteen_ops(16, {1, 0});
    std::vector<std::vector<uint32_t>> seventeen_ops = sixteen_ops;
    seventeen_ops.push_back({1, 0});
    const std::vector<std::pair<uint32_t, uint32_t>> sixteen_moves(16, {0, 0});
    std::vector<std::pair<uint32_t, uint32_t>> seventeen_moves = sixteen_moves;
    seventeen_moves.push_back({0, 0});
    const struct {
        const char* what;
        SliceFields f;
        Error want;
        bool field_sequence = false;
    } cases[] = {
        {"P slice", {}, Error::kNone},
        {"I slice", slice_with([](SliceFields& f) { f.type = 7; }), Error::kNone},
        {"IDR slice", slice_with([](SliceFields& f) { f.type = 2, f.nal_type = 5; }), Error::kNone},
        {"slice type 10", slice_with([](SliceFields& f) { f.type = 10; }), Error::kOutOfRange},
        {"B slice", slice_with([](SliceFields& f) { f.type = 6; }), Error::kUnsupported},
        {"SI slice", slice_with([](SliceFields& f) { f.type = 4; }), Error::kUnsupported},
        {"picture set 256", slice_with([](SliceFields& f) { f.pps_id = 256; }), Error::kOutOfRange},
        {"IDR P slice", slice_with([](SliceFields& f) { f.nal_type = 5; }), Error::kOutOfRange},
        {"IDR not a reference", slice_with([](SliceFields& f) { f.type = 2, f.nal_type = 5, f.ref_idc = 0; }),
         Error::kOutOfRange},
        {"last macroblock", slice_with([](SliceFields& f) { f.first_mb = 299; }), Error::kNone},
        {"past the last macroblock", slice_with([](SliceFields& f) { f.first_mb = 300; }), Error::kOutOfRange},
        {"field sequence", {}, Error::kUnsupported, true},
        {"16 references", slice_with([](SliceFields& f) { f.override_minus1 = 15; }), Error::kNone},
        {"17 references", slice_with([](SliceFields& f) { f.override_minus1 = 16; }), Error::kOutOfRange},
        {"16 list moves", slice_with([&](SliceFields& f) { f.modification = sixteen_moves; }), Error::kNone},
        {"17 list moves", slice_with([&](SliceFields& f) { f.modification = seventeen_moves; }), Error::kOutOfRange},
        {"move of MaxFrameNum", slice_with([](SliceFields& f) {
             // The value sent is the difference minus 1, so with 16-bit frame numbers it may run
             // to 65535; 65536 is the first too large.
             f.modification = {{1, 65536}};
         }),
         Error::kOutOfRange},
        {"list move idc 4", slice_with([](SliceFields& f) {
             f.modification = {{4, 0}};
         }),
         Error::kOutOfRange},
        {"16 marking operations", slice_with([&](SliceFields& f) { f.mmco = sixteen_ops; }), Error::kNone},
        {"17 marking operations", slice_with([&](SliceFields& f) { f.mmco = seventeen_ops; }), Error::kOutOfRange},
        {"marking operation 7", slice_with([](SliceFields& f) { f.mmco = {{7}}; }), Error::kOutOfRange},
        {"long-term index 16", slice_with([](SliceFields& f) {
             f.mmco = {{6, 16}};
         }),
         Error::kOutOfRange},
        {"17 long-term indices", slice_with([](SliceFields& f) {
             // Operation 4 sends the highest index plus 1, so 16 is valid, as the header checked
             // further down shows, and 17 is not.
             f.mmco = {{4, 17}};
         }),
         Error::kOutOfRange},
        {"QP delta 77", slice_with([](SliceFields& f) { f.qp_delta = 77; }), Error::kNone},
        {"QP delta 78", slice_with([](SliceFields& f) { f.qp_delta = 78; }), Error::kOutOfRange},
        {"QP delta -88", slice_with([](SliceFields& f) { f.qp_delta = -88; }), Error::kOutOfRange},
        {"deblocking idc 3", slice_with([](SliceFields& f) { f.deblock_idc = 3; }), Error::kOutOfRange},
        {"alpha offset 7", slice_with([](SliceFields& f) { f.alpha = 7; }), Error::kOutOfRange},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> b = slice_rbsp(c.f);
        dsp::BitReader br;
        br.init(b.data(), b.size());
        h264::SliceHeader sh;
        // Parsing has two stages because the first yields the picture set id, by which a decoder
        // finds the sets the second needs. The reader carries the position from one to the other,
        // so the rest must follow on the same reader, and only after a start without error. The
        // unit's ref_idc and type are passed in because the RBSP has lost its header byte.
        Error e = h264::parse_slice_header_start(br, {c.f.ref_idc, c.f.nal_type}, &sh);
        if (e == Error::kNone)
            e = h264::parse_slice_header_rest(br, c.field_sequence ? fields : frames, pps, &sh);
        EXPECT_EQ(e, c.want) << c.what;
    }

    // What a header gives, and the reader left at the slice data.
    SliceFields f;
    f.first_mb = 17;
    f.modification = {{0, 2}, {2, 5}};
    f.mmco = {{3, 1, 4}, {4, 16}};
    f.alpha = -6;
    std::vector<uint8_t> b = slice_rbsp(f);
    dsp::BitReader br;
    br.init(b.data(), b.size());
    h264::SliceHeader sh;
    ASSERT_EQ(h264::parse_slice_header_start(br, {1, 1}, &sh), Error::kNone);
    ASSERT_EQ(h264::parse_slice_header_rest(br, frames, pps, &sh), Error::kNone);
    EXPECT_EQ(sh.first_mb_in_slice, 17u);
    EXPECT_EQ(sh.frame_num, 3u);
    EXPECT_EQ(sh.pic_order_cnt_lsb, 1u);
    ASSERT_EQ(sh.modification_count, 2);
    // The value arrays are indexed by the position of the command, not by its kind: the short-term
    // move is entry 0 and the long-term one entry 1, each in its own array. The marking values
    // follow the same rule.
    EXPECT_EQ(sh.abs_diff_pic_num_minus1[0], 2u);
    EXPECT_EQ(sh.long_term_pic_num[1], 5u);
    ASSERT_EQ(sh.marking.count, 2);
    EXPECT_EQ(sh.marking.difference_of_pic_nums_minus1[0], 1u);
    EXPECT_EQ(sh.marking.long_term_frame_idx[0], 4u);
    EXPECT_EQ(sh.marking.max_long_term_frame_idx_plus1[1], 16u);
    EXPECT_EQ(sh.slice_alpha_c0_offset_div2, -6);
    // slice_rbsp puts no slice data after the header, so a reader that consumed exactly the header
    // stands at the stop bit.
    EXPECT_FALSE(h264::more_rbsp_data(br));

    // Cut anywhere before its end, the header is malformed.
    for (size_t cut = 1; cut + 1 < b.size(); ++cut) {
        // The loop stops short of the cut that drops only the last byte, which may hold nothing
        // but the stop bit and so leave the header complete.
        br.init(b.data(), cut);
        Error e = h264::parse_slice_header_start(br, {1, 1}, &sh);
        if (e == Error::kNone)
            e = h264::parse_slice_header_rest(br, frames, pps, &sh);
        // The error has to be kMalformed rather than kOutOfRange: bits missing at the end must not
        // be taken for a value and judged by its range.
        EXPECT_EQ(e, Error::kMalformed) << cut;
    }
}

// The unescaping both decoders share, in place and to the next start code, against a
// byte-at-a-time reading of clause 7.4.1 over bytes full of zeros and 03s, with runs long
// enough for the skipping of escape-free pieces.
TEST(H264Params, UnescapingInPlaceMatchesTheByteRule)
{
    const auto reference = [](const std::vector<uint8_t>& in, h264::UnitEnd end) {
        std::vector<uint8_t> out;
        h264::Unescaped u;
        int zeros = 0;
        for (uint8_t b : in) {
            // After two zeros a byte below 3 cannot occur inside an escaped unit, so it marks the
            // end. The two zeros were already copied out and are taken back. With kLength the size
            // alone ends the unit and such bytes are copied.
            if (zeros >= 2 && b < 3 && end == h264::UnitEnd::kStartCode) {
                out.resize(out.size() - 2);
                u.at_start_code = true;
                break;
            }
            // A 03 after two zeros goes whatever follows it, even as the last byte, and the count
            // restarts so that zeros on either side of it do not add up.
            if (zeros >= 2 && b == 3) {
                ++u.removed;
                zeros = 0;
                continue;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        u.size = out.size();
        return std::make_pair(out, u);
    };
    // The fixed seed makes each run test the same bytes, so a failing round number can be
    // reproduced. The top byte is used because the low bits of such a generator repeat after short
    // periods.
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    for (int round = 0; round < 4000; ++round) {
        // Lengths run from 0 to 119, so empty input is covered as well.
        std::vector<uint8_t> in(next() % 120);
        const uint32_t zero_share = next() % 8;  // 0: no zeros at all
        for (uint8_t& b : in) {
            const uint32_t r = next() % 16;
            // Of sixteen outcomes, up to seven give a zero, one gives 03 and one gives 0 to 2; the
            // rest fall between 0x10 and 0xEF, which no rule touches. Random bytes alone would
            // rarely put two zeros before a 03.
            b = r < zero_share ? 0 : r == 15 ? 3 : r == 14 ? uint8_t(next() % 3) : uint8_t(0x10 + next() % 0xE0);
        }
        for (h264::UnitEnd end : {h264::UnitEnd::kLength, h264::UnitEnd::kStartCode}) {
            const auto [want, want_u] = reference(in, end);
            // Unescaping overwrites its buffer, so each mode gets its own copy of the input.
            // Source and destination may be the same because the output never gets ahead of the
            // reading.
            std::vector<uint8_t> buf = in;
            const h264::Unescaped u = h264::unescape_nal(buf.data(), buf.size(), buf.data(), end);
            // This has to stop the test on a mismatch, since the size bounds the range compared
            // below.
            ASSERT_EQ(u.size, want_u.size) << round;
            EXPECT_EQ(u.removed, want_u.removed) << round;
            EXPECT_EQ(u.at_start_code, want_u.at_start_code) << round;
            EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + long(u.size)), want) << round;
        }
    }
    // A unit ends before the zeros of the next start code.
    std::vector<uint8_t> unit = {0x65, 0, 0, 3, 1, 0x88, 0, 0, 1, 0x41};
    // The first 03 goes and the 1 after it stays, as the zero count has restarted; the later 0, 0,
    // 1 ends the unit, leaving five bytes and none of the next unit's 0x41.
    const h264::Unescaped u = h264::unescape_nal(unit.data(), unit.size(), unit.data(), h264::UnitEnd::kStartCode);
    EXPECT_TRUE(u.at_start_code);
    EXPECT_EQ(u.removed, 1u);
    EXPECT_EQ(std::vector<uint8_t>(unit.begin(), unit.begin() + long(u.size)),
              (std::vector<uint8_t>{0x65, 0, 0, 1, 0x88}));
}

TEST(H264Params, RbspBytes)
{
    // Emulation prevention: the 03 after two zeros goes, the count of zeros starts again.
    const uint8_t in[] = {0, 0, 3, 1, 0, 0, 3, 0, 0, 3, 3, 0, 3};
    uint8_t out[sizeof in];
    // Three of the thirteen bytes go. The 03 right after the third removed one stays because the
    // count is back at 0, and the last stays because only one zero precedes it.
    const size_t n = h264::unescape_rbsp(in, sizeof in, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 0, 3, 0, 3}));

    // The stop bit is the last one bit, trailing zero bytes or not.
    const uint8_t data[] = {0xA0, 0x80, 0, 0};
    dsp::BitReader br;
    br.init(data, sizeof data);
    // Bit 7 is a zero of the first byte, but the stop bit is bit 8, so one bit of data is still
    // left.
    br.pos = 7;
    EXPECT_TRUE(h264::more_rbsp_data(br));
    br.pos = 8;  // at the stop bit
    EXPECT_FALSE(h264::more_rbsp_data(br));
    // Limited to the single byte 0xA0, 1010 0000, the last one bit is bit 2. The same byte now
    // holds the stop bit, so the answer depends on the size given and not on what lies beyond it.
    br.init(data, 1);
    br.pos = 2;
    EXPECT_FALSE(h264::more_rbsp_data(br));
    br.pos = 1;
    EXPECT_TRUE(h264::more_rbsp_data(br));
    // Two zero bytes hold no stop bit at all; the search has to end at the first byte and report
    // no data.
    br.init(data + 2, 2);
    EXPECT_FALSE(h264::more_rbsp_data(br));
}

}  // namespace
