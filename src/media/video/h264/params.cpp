// Parameter sets and the slice header, read over a sticky reader: fields are read in
// syntax order and the reader's failure is checked where a value bounds what follows.
#include "media/video/h264/params.h"

#include <cstring>

#include "dsp/nal_scan.h"

namespace h264 {

namespace {

// Reads on the caller's BitReader by reference, so the position carries over from one parsing step
// to the next. A read that fails doesn't stop the parse: it leaves a mark in bad or br.overrun,
// and the caller tests for it before a value sizes a loop, picks an index or is returned as good.
struct Reader {
    dsp::BitReader& br;
    bool bad = false;  // a broken Exp-Golomb code
    uint32_t ue()
    {
        // Starts at 0 so that the value is defined even if the failed read stores nothing.
        uint32_t v = 0;
        if (!dsp::read_ue(br, &v))
            bad = true;
        return v;
    }
    int32_t se()
    {
        int32_t v = 0;
        if (!dsp::read_se(br, &v))
            bad = true;
        return v;
    }
    uint32_t u(int n) { return br.get(n); }
    int flag() { return static_cast<int>(br.get1()); }
    bool failed() const { return bad || br.overrun; }
    // A value out of its range, unless it came from a failed read.
    Error refuse() const { return failed() ? Error::kMalformed : Error::kOutOfRange; }
    // Both marks stick, so this one test at the end of a structure covers the reads before it that
    // were not checked one by one.
    Error end() const { return failed() ? Error::kMalformed : Error::kNone; }
};

// The smallest n with 2^n >= v, used as the width of fields that must hold v different values: 1
// gives 0, 5 gives 3, 8 gives 3. Zero also gives 0, and anything above 2^31 gives 32.
int ceil_log2(uint32_t v)
{
    int n = 0;
    while (n < 32 && (uint64_t(1) << n) < v)
        ++n;
    return n;
}

// The profiles whose sets carry chroma_format_idc, the bit depths and scaling lists.
bool has_chroma_fields(int profile_idc)
{
    // A profile missing here has its next bits read as log2_max_frame_num_minus4, so a wrong entry
    // shifts everything after it.
    switch (profile_idc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: return true;
    default: return false;
    }
}

// scaling_list() (clause 7.3.2.1.1.1): the values are checked, not kept.
Error read_scaling_list(Reader& r, int size)
{
    // A next of 0 ends the coded list early, with no bits sent for the remaining entries. A first
    // delta of -8 does this at once: 8 - 8 = 0, and the list is one code long.
    int32_t last = 8, next = 8;
    for (int j = 0; j < size && next != 0; ++j) {
        int32_t delta = r.se();
        if (r.failed() || delta < -128 || delta > 127)
            return r.refuse();
        // The 256 keeps the dividend positive, since C++ would give a negative remainder
        // otherwise: last 8 with delta -10 becomes 254, not -2.
        next = (last + delta + 256) % 256;
        if (next != 0)
            last = next;
    }
    return Error::kNone;
}

// Fills present[0..count-1], so the array needs room for count entries. The first six lists have
// 16 coefficients, those after them 64. A list whose flag is 0 has no further bits.
Error read_scaling_lists(Reader& r, int count, uint8_t* present)
{
    for (int i = 0; i < count; ++i) {
        present[i] = static_cast<uint8_t>(r.flag());
        if (present[i]) {
            Error e = read_scaling_list(r, i < 6 ? 16 : 64);
            if (e != Error::kNone)
                return e;
        }
    }
    return r.end();
}

// hrd_parameters() (clause E.1.2), read and dropped.
Error skip_hrd(Reader& r)
{
    uint32_t cpb_cnt_minus1 = r.ue();
    // Limits the loop to 32 rounds. A failed read that left 0 passes this test, but the loop
    // condition and end() catch it.
    if (cpb_cnt_minus1 > 31)
        return r.refuse();
    r.u(8);  // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i <= cpb_cnt_minus1 && !r.failed(); ++i) {
        r.ue();  // bit_rate_value_minus1
        r.ue();  // cpb_size_value_minus1
        r.flag();
    }
    r.u(20);  // the four length fields
    return r.end();
}

// vui_parameters() (clause E.1.1).
Error read_vui(Reader& r, Sps& s)
{
    s.aspect_ratio_info_present_flag = r.flag();
    if (s.aspect_ratio_info_present_flag) {
        s.aspect_ratio_idc = static_cast<int>(r.u(8));
        // The value 255 announces an explicit ratio, sent as two 16-bit numbers.
        if (s.aspect_ratio_idc == 255)
            r.u(32);  // sar_width, sar_height
        else if (s.aspect_ratio_idc > 16)
            return r.refuse();
    }
    s.overscan_info_present_flag = r.flag();
    if (s.overscan_info_present_flag)
        r.flag();
    s.video_signal_type_present_flag = r.flag();
    if (s.video_signal_type_present_flag) {
        r.u(4);  // video_format, video_full_range_flag
        if (r.flag())
            r.u(24);  // colour_primaries, transfer_characteristics, matrix_coefficients
    }
    s.chroma_loc_info_present_flag = r.flag();
    if (s.chroma_loc_info_present_flag) {
        uint32_t top = r.ue();
        uint32_t bottom = r.ue();
        if (top > 5 || bottom > 5)
            return r.refuse();
    }
    s.timing_info_present_flag = r.flag();
    if (s.timing_info_present_flag) {
        s.num_units_in_tick = r.u(32);
        s.time_scale = r.u(32);
        s.fixed_frame_rate_flag = r.flag();
    }
    s.nal_hrd_parameters_present_flag = r.flag();
    if (s.nal_hrd_parameters_present_flag) {
        Error e = skip_hrd(r);
        if (e != Error::kNone)
            return e;
    }
    s.vcl_hrd_parameters_present_flag = r.flag();
    if (s.vcl_hrd_parameters_present_flag) {
        Error e = skip_hrd(r);
        if (e != Error::kNone)
            return e;
    }
    // Present once if either HRD block was, and not once for each. Reading it in the other case
    // would shift the fields below by one bit.
    if (s.nal_hrd_parameters_present_flag || s.vcl_hrd_parameters_present_flag)
        r.flag();  // low_delay_hrd_flag
    s.pic_struct_present_flag = r.flag();
    s.bitstream_restriction_flag = r.flag();
    if (s.bitstream_restriction_flag) {
        s.motion_vectors_over_pic_boundaries_flag = r.flag();
        // Listed in syntax order, because the loop stores each code it reads into the next field.
        // Reordering the list would put values into the wrong fields.
        uint32_t* fields[] = {
            &s.max_bytes_per_pic_denom,     &s.max_bits_per_mb_denom, &s.log2_max_mv_length_horizontal,
            &s.log2_max_mv_length_vertical, &s.num_reorder_frames,    &s.max_dec_frame_buffering};
        for (uint32_t* f : fields) {
            *f = r.ue();
            if (*f > 16)
                return r.refuse();
        }
        // Relies on num_ref_frames, which parse_sps has read before it gets to the VUI.
        if (s.num_reorder_frames > s.max_dec_frame_buffering || s.max_dec_frame_buffering < uint32_t(s.num_ref_frames))
            return r.refuse();
    }
    return r.end();
}

}  // namespace

// Turns 00 00 03 back into 00 00 and counts the dropped bytes in removed. The output is never
// longer than the input, so out needs at most n bytes and may be the same buffer as in: the write
// position w never passes the read position r. With UnitEnd::kStartCode the unit also ends where
// two zeros are followed by a byte below 3.
Unescaped unescape_nal(const uint8_t* in, size_t n, uint8_t* out, UnitEnd end)
{
    Unescaped u;
    size_t w = 0;
    int zeros = 0;
    for (size_t r = 0; r < n; ++r) {
        // Only without a pending zero may a piece be skipped over, as a zero pair could otherwise
        // straddle the piece's start and go unseen.
        if (zeros == 0) {
            // Pieces without two zeros in a row are taken as they are.
            const size_t k = dsp::escape_free(in + r, n - r);
            if (k > 0) {
                // In place and with nothing removed yet, the bytes already are where they belong.
                // After a removal the ranges can overlap, hence memmove.
                if (out + w != in + r)
                    std::memmove(out + w, in + r, k);
                w += k;
                r += k;
                // The piece may reach the end of the input, and in[r] below would then read past
                // it.
                if (r == n)
                    break;
            }
        }
        const uint8_t b = in[r];
        if (zeros >= 2 && b < 3 && end == UnitEnd::kStartCode) {
            // The two zeros were copied before this byte showed that they belong to what follows,
            // so they are taken back: 65 88 00 00 01 leaves a size of 2. A third zero already
            // stops here, so there are never more than two to take back.
            u.at_start_code = true;
            w -= 2;
            break;
        }
        if (zeros >= 2 && b == 3) {
            ++u.removed;
            // Counting restarts after the dropped byte, so 00 00 03 00 00 03 yields four zeros and
            // two removals.
            zeros = 0;
            continue;
        }
        out[w++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    u.size = w;
    return u;
}

// Expects rbsp to start at profile_idc, after the NAL header byte. Fields are stored as they are
// read, so after any error *out is partly filled and must not be used as a parameter set.
Error parse_sps(const uint8_t* rbsp, size_t size, Tail tail, Sps* out)
{
    // Fields that the stream leaves out read as 0 from here on.
    std::memset(out, 0, sizeof *out);
    Sps& s = *out;
    dsp::BitReader br;
    br.init(rbsp, size);
    Reader r{br};
    s.profile_idc = static_cast<int>(r.u(8));
    for (uint8_t& f : s.constraint_set_flag)
        f = static_cast<uint8_t>(r.flag());
    s.reserved_zero_2bits = static_cast<uint8_t>(r.u(2));
    s.level_idc = static_cast<int>(r.u(8));
    uint32_t v = r.ue();
    // The id is checked before it is kept, as it serves as an index into tables of sets, such as
    // sps_by_id in parse_pps.
    if (r.failed() || v >= uint32_t(kMaxSpsCount))
        return r.refuse();
    s.seq_parameter_set_id = static_cast<int>(v);
    // Profiles that don't send the field are 4:2:0. The memset's 0 would mean monochrome and
    // change the crop units.
    s.chroma_format_idc = 1;
    if (has_chroma_fields(s.profile_idc)) {
        v = r.ue();
        if (v > 3)
            return r.refuse();
        s.chroma_format_idc = static_cast<int>(v);
        if (v == 3)
            s.separate_colour_plane_flag = r.flag();
        uint32_t luma = r.ue();
        uint32_t chroma = r.ue();
        if (luma > 6 || chroma > 6)
            return r.refuse();
        s.bit_depth_luma_minus8 = static_cast<int>(luma);
        s.bit_depth_chroma_minus8 = static_cast<int>(chroma);
        s.qpprime_y_zero_transform_bypass_flag = r.flag();
        s.seq_scaling_matrix_present_flag = r.flag();
        if (s.seq_scaling_matrix_present_flag) {
            // Six 4x4 lists and two 8x8 lists make 8. In 4:4:4 each colour component has its own
            // pair of 8x8 lists, which makes 12.
            Error e = read_scaling_lists(r, s.chroma_format_idc != 3 ? 8 : 12, s.seq_scaling_list_present_flag);
            if (e != Error::kNone)
                return e;
        }
    }
    v = r.ue();
    // Keeps frame_num between 4 and 16 bits wide, so the shifts that derive the maximum frame
    // number stay at or below 65536.
    if (v > 12)
        return r.refuse();
    s.log2_max_frame_num_minus4 = static_cast<int>(v);
    v = r.ue();
    // Types above 2 do not exist; the picture order count could not be derived.
    if (v > 2)
        return r.refuse();
    s.pic_order_cnt_type = static_cast<int>(v);
    // Type 2 sends no fields of its own, since its order count follows from frame_num alone.
    if (v == 0) {
        v = r.ue();
        if (v > 12)
            return r.refuse();
        s.log2_max_pic_order_cnt_lsb_minus4 = static_cast<int>(v);
    } else if (v == 1) {
        s.delta_pic_order_always_zero_flag = r.flag();
        s.offset_for_non_ref_pic = r.se();
        s.offset_for_top_to_bottom_field = r.se();
        v = r.ue();
        // Checked before the loop, which writes one offset for each counted frame.
        if (v > 255)
            return r.refuse();
        s.num_ref_frames_in_pic_order_cnt_cycle = static_cast<int>(v);
        for (uint32_t i = 0; i < v; ++i)
            s.offset_for_ref_frame[i] = r.se();
    }
    v = r.ue();
    if (v > 16)
        return r.refuse();
    s.num_ref_frames = static_cast<int>(v);
    s.gaps_in_frame_num_value_allowed_flag = r.flag();
    uint32_t w = r.ue();
    uint32_t h = r.ue();
    // Bounded before any arithmetic on them: a huge count would wrap the sizes below.
    if (w >= uint32_t(kMaxWidthMbs) || h >= uint32_t(kMaxHeightMapUnits))
        return r.refuse();
    s.pic_width_in_mbs_minus1 = static_cast<int>(w);
    s.pic_height_in_map_units_minus1 = static_cast<int>(h);
    s.frame_mbs_only_flag = r.flag();
    // Must be read before the cropping check, because both the crop units and the frame height
    // depend on frame_mbs_only_flag.
    if (!s.frame_mbs_only_flag)
        s.mb_adaptive_frame_field_flag = r.flag();
    s.direct_8x8_inference_flag = r.flag();
    s.frame_cropping_flag = r.flag();
    if (s.frame_cropping_flag) {
        s.frame_crop_left_offset = r.ue();
        s.frame_crop_right_offset = r.ue();
        s.frame_crop_top_offset = r.ue();
        s.frame_crop_bottom_offset = r.ue();
        // The window keeps at least one sample each way.
        const CropWindow c = crop_window(s);
        // Added in 64 bits because crop_window saturates each side at 0x7FFFFFFF, and two such
        // ints would overflow. A 4:2:0 frame of 1088 rows with a bottom offset of 4 loses 8 rows
        // and passes with 1080 left.
        if (int64_t(c.left) + c.right >= frame_width(s) || int64_t(c.top) + c.bottom >= frame_height(s))
            return r.refuse();
    }
    s.vui_parameters_present_flag = r.flag();
    // Under another Tail the presence flag is kept while the VUI fields stay 0, so the flag alone
    // doesn't show that they were read.
    if (s.vui_parameters_present_flag && tail == Tail::kRead) {
        Error e = read_vui(r, s);
        if (e != Error::kNone)
            return e;
    }
    return r.end();
}

// The table sps_by_id is indexed by SPS id and may be null. It is consulted only when scaling
// lists come together with the 8x8 transform, as their number then depends on the chroma format.
// Such a PPS can be parsed only after its SPS, and otherwise yields kMissingSps. As in parse_sps,
// *out is partly filled after an error.
Error parse_pps(const uint8_t* rbsp, size_t size, Tail tail, const Sps* const* sps_by_id, Pps* out)
{
    std::memset(out, 0, sizeof *out);
    Pps& p = *out;
    dsp::BitReader br;
    br.init(rbsp, size);
    Reader r{br};
    uint32_t v = r.ue();
    if (r.failed() || v >= uint32_t(kMaxPpsCount))
        return r.refuse();
    p.pic_parameter_set_id = static_cast<int>(v);
    v = r.ue();
    if (v >= uint32_t(kMaxSpsCount))
        return r.refuse();
    p.seq_parameter_set_id = static_cast<int>(v);
    p.entropy_coding_mode_flag = r.flag();
    p.bottom_field_pic_order_in_frame_present_flag = r.flag();
    v = r.ue();
    if (v >= uint32_t(kMaxSliceGroups))
        return r.refuse();
    p.num_slice_groups_minus1 = static_cast<int>(v);
    // Map positions and rates are bounded by the largest picture.
    constexpr uint32_t kLastUnit = uint32_t(kMaxWidthMbs) * kMaxHeightMapUnits - 1;
    // A single slice group needs no map, so nothing is sent for it. Map type 1 has no branch below
    // because it carries no parameters.
    if (p.num_slice_groups_minus1 > 0) {
        v = r.ue();
        if (v > 6)
            return r.refuse();
        p.slice_group_map_type = static_cast<int>(v);
        const int groups = p.num_slice_groups_minus1 + 1;
        if (v == 0) {
            for (int i = 0; i < groups; ++i)
                if ((p.run_length_minus1[i] = r.ue()) > kLastUnit)
                    return r.refuse();
        } else if (v == 2) {
            // One rectangle fewer than there are groups, as the last group takes the units left
            // over. Its entries stay 0.
            for (int i = 0; i < groups - 1; ++i) {
                p.top_left[i] = r.ue();
                p.bottom_right[i] = r.ue();
                if (p.top_left[i] > kLastUnit || p.bottom_right[i] > kLastUnit || p.top_left[i] > p.bottom_right[i])
                    return r.refuse();
            }
        } else if (v >= 3 && v <= 5) {
            p.slice_group_change_direction_flag = r.flag();
            if ((p.slice_group_change_rate_minus1 = r.ue()) > kLastUnit)
                return r.refuse();
        } else if (v == 6) {
            p.pic_size_in_map_units_minus1 = r.ue();
            // A failed read is refused here and not at the end, because this count drives the loop
            // that fills slice_group_id.
            if (r.failed() || p.pic_size_in_map_units_minus1 >= uint32_t(kMaxMapUnits))
                return r.refuse();
            const int bits = ceil_log2(uint32_t(groups));
            for (uint32_t i = 0; i <= p.pic_size_in_map_units_minus1; ++i) {
                uint32_t id = r.u(bits);
                // The field width can hold more than the valid ids: three groups need 2 bits,
                // which can also spell 3.
                if (id > uint32_t(p.num_slice_groups_minus1))
                    return r.refuse();
                p.slice_group_id[i] = static_cast<uint8_t>(id);
            }
        }
    }
    uint32_t l0 = r.ue();
    uint32_t l1 = r.ue();
    if (l0 > 31 || l1 > 31)
        return r.refuse();
    p.num_ref_idx_l0_default_active_minus1 = static_cast<int>(l0);
    p.num_ref_idx_l1_default_active_minus1 = static_cast<int>(l1);
    p.weighted_pred_flag = r.flag();
    p.weighted_bipred_idc = static_cast<int>(r.u(2));
    p.pic_init_qp_minus26 = r.se();
    p.pic_init_qs_minus26 = r.se();
    int32_t offset = r.se();
    if (offset < -12 || offset > 12)
        return r.refuse();
    p.chroma_qp_index_offset = offset;
    // Both chroma planes share the offset unless the optional tail below brings a second one.
    p.second_chroma_qp_index_offset = offset;
    p.deblocking_filter_control_present_flag = r.flag();
    p.constrained_intra_pred_flag = r.flag();
    p.redundant_pic_cnt_present_flag = r.flag();
    // The test for more data looks at the reader's position, so a failed parse must end before it.
    if (r.failed())
        return Error::kMalformed;
    // The tail is optional and has no flag of its own. Only data left before the trailing bits
    // shows that it is there.
    if (tail == Tail::kRead && more_rbsp_data(br)) {
        p.transform_8x8_mode_flag = r.flag();
        p.pic_scaling_matrix_present_flag = r.flag();
        if (p.pic_scaling_matrix_present_flag) {
            int count = 6;
            if (p.transform_8x8_mode_flag) {
                const Sps* sps = sps_by_id ? sps_by_id[p.seq_parameter_set_id] : nullptr;
                if (!sps)
                    return Error::kMissingSps;
                // Gives 8 lists, or 12 in 4:4:4. Without the 8x8 transform only the six 4x4 lists
                // are sent.
                count += sps->chroma_format_idc != 3 ? 2 : 6;
            }
            Error e = read_scaling_lists(r, count, p.pic_scaling_list_present_flag);
            if (e != Error::kNone)
                return e;
        }
        offset = r.se();
        if (offset < -12 || offset > 12)
            return r.refuse();
        p.second_chroma_qp_index_offset = offset;
    }
    return r.end();
}

// Finds the id without parsing or checking the rest of the set. Returns -1 when the code is broken
// or the id is out of range.
int sps_id_of(const uint8_t* rbsp, size_t size)
{
    dsp::BitReader br;
    br.init(rbsp, size);
    br.skip(24);  // profile_idc, the constraint flags, level_idc
    uint32_t id;
    // The order matters: id has no value until read_ue succeeds, and the short circuit keeps it
    // from being compared before that.
    if (!dsp::read_ue(br, &id) || id >= uint32_t(kMaxSpsCount))
        return -1;
    return static_cast<int>(id);
}

// The same for a picture set, whose id is its very first field.
int pps_id_of(const uint8_t* rbsp, size_t size)
{
    dsp::BitReader br;
    br.init(rbsp, size);
    uint32_t id;
    if (!dsp::read_ue(br, &id) || id >= uint32_t(kMaxPpsCount))
        return -1;
    return static_cast<int>(id);
}

// Stops right after the picture set id, because the width and presence of the later fields depend
// on the sets it names. The caller looks them up, then passes the same reader and header to
// parse_slice_header_rest.
Error parse_slice_header_start(dsp::BitReader& br, const NalHeader& nal, SliceHeader* sh)
{
    // Later steps rely on this clearing: fields they skip, both operation counts among them, must
    // start at 0.
    std::memset(sh, 0, sizeof *sh);
    Reader r{br};
    sh->nal_unit_type = nal.nal_unit_type;
    sh->nal_ref_idc = nal.nal_ref_idc;
    sh->idr = nal.nal_unit_type == 5;
    sh->first_mb_in_slice = r.ue();
    uint32_t type = r.ue();
    if (r.failed() || type > 9)
        return r.refuse();
    sh->slice_type = static_cast<int>(type % 5);
    if (sh->slice_type != 0 && sh->slice_type != 2)
        return Error::kUnsupported;
    uint32_t id = r.ue();
    if (r.failed() || id >= uint32_t(kMaxPpsCount))
        return r.refuse();
    sh->pic_parameter_set_id = static_cast<int>(id);
    // An IDR picture is an I picture and a reference picture by definition.
    if (sh->idr && (sh->nal_ref_idc == 0 || sh->slice_type != 2))
        return Error::kOutOfRange;
    return Error::kNone;
}

namespace {

// ref_pic_list_modification() of list 0 (clause 7.3.3.1).
Error read_list_modification(Reader& r, uint32_t max_frame_num, SliceHeader* sh)
{
    sh->ref_pic_list_modification_flag_l0 = r.flag();
    if (!sh->ref_pic_list_modification_flag_l0)
        return Error::kNone;
    for (;;) {
        uint32_t idc = r.ue();
        if (r.failed() || idc > 3)
            return r.refuse();
        // Tested before the capacity check, so a list of exactly kMaxSliceOps operations followed
        // by its end code is still accepted.
        if (idc == 3)
            return Error::kNone;
        const int i = sh->modification_count;
        if (i == kMaxSliceOps)
            return Error::kOutOfRange;
        uint32_t v = r.ue();
        // With this bound the difference is at most max_frame_num, so modify_ref_list needs to
        // wrap its prediction only once. With a maximum of 16, prediction 3 minus 5 gives -2,
        // which wraps to 14.
        if (r.failed() || v >= max_frame_num)
            return r.refuse();
        sh->modification_of_pic_nums_idc[i] = static_cast<uint8_t>(idc);
        if (idc < 2)
            sh->abs_diff_pic_num_minus1[i] = v;
        else
            sh->long_term_pic_num[i] = v;
        // Raised last, so the count covers only entries whose values were read and checked.
        sh->modification_count = i + 1;
    }
}

// dec_ref_pic_marking() (clause 7.3.3.3).
Error read_marking(Reader& r, bool idr, Marking* m)
{
    // An IDR picture sends two flags in place of the operation list, and count stays 0.
    if (idr) {
        m->no_output_of_prior_pics_flag = r.flag();
        m->long_term_reference_flag = r.flag();
        return Error::kNone;
    }
    m->adaptive_ref_pic_marking_mode_flag = r.flag();
    if (!m->adaptive_ref_pic_marking_mode_flag)
        return Error::kNone;
    for (;;) {
        uint32_t op = r.ue();
        if (r.failed() || op > 6)
            return r.refuse();
        if (op == 0)
            return Error::kNone;
        const int i = m->count;
        if (i == kMaxSliceOps)
            return Error::kOutOfRange;
        m->memory_management_control_operation[i] = static_cast<int>(op);
        // Separate tests instead of an else chain, because operation 3 has two operands, read in
        // this order: the picture number difference, then the long-term index. Operation 5 has
        // none and is only recorded.
        if (op == 1 || op == 3)
            m->difference_of_pic_nums_minus1[i] = r.ue();
        if (op == 2)
            m->long_term_pic_num[i] = r.ue();
        if (op == 3 || op == 6) {
            m->long_term_frame_idx[i] = r.ue();
            if (m->long_term_frame_idx[i] > 15)
                return r.refuse();
        }
        if (op == 4) {
            m->max_long_term_frame_idx_plus1[i] = r.ue();
            // The value is one more than the largest index, so 16 allows indices up to 15 and 0
            // allows none.
            if (m->max_long_term_frame_idx_plus1[i] > 16)
                return r.refuse();
        }
        m->count = i + 1;
    }
}

}  // namespace

// Continues where parse_slice_header_start stopped, on the same reader and header. The sets must
// be those the slice refers to, as they decide which fields are present and how wide they are. On
// success the reader stands at the first bit of the slice data.
Error parse_slice_header_rest(dsp::BitReader& br, const Sps& sps, const Pps& pps, SliceHeader* sh)
{
    Reader r{br};
    const int frame_num_bits = sps.log2_max_frame_num_minus4 + 4;
    sh->frame_num = r.u(frame_num_bits);
    // With field coding refused, no field flags need reading below, and a map unit is one
    // macroblock, which the check of first_mb_in_slice relies on.
    if (!sps.frame_mbs_only_flag)
        return Error::kUnsupported;
    const uint32_t width = uint32_t(sps.pic_width_in_mbs_minus1) + 1;
    const uint32_t map_units = width * (uint32_t(sps.pic_height_in_map_units_minus1) + 1);
    if (sh->first_mb_in_slice >= map_units)
        return Error::kOutOfRange;
    if (sh->idr)
        sh->idr_pic_id = r.ue();
    if (sps.pic_order_cnt_type == 0) {
        sh->pic_order_cnt_lsb = r.u(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
        if (pps.bottom_field_pic_order_in_frame_present_flag)
            sh->delta_pic_order_cnt_bottom = r.se();
    } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
        // A delta that isn't sent keeps the 0 from the clearing at the start.
        sh->delta_pic_order_cnt[0] = r.se();
        if (pps.bottom_field_pic_order_in_frame_present_flag)
            sh->delta_pic_order_cnt[1] = r.se();
    }
    if (pps.redundant_pic_cnt_present_flag)
        sh->redundant_pic_cnt = r.ue();
    // The fields above have no range checks of their own, so a failed read among them is caught
    // here.
    if (r.failed())
        return Error::kMalformed;

    sh->num_ref_idx_l0_active_minus1 = pps.num_ref_idx_l0_default_active_minus1;
    if (sh->slice_type == 0) {
        sh->num_ref_idx_active_override_flag = r.flag();
        if (sh->num_ref_idx_active_override_flag) {
            uint32_t n = r.ue();
            if (r.failed() || n > 15)
                return r.refuse();
            sh->num_ref_idx_l0_active_minus1 = static_cast<int>(n);
        }
        // The shift gives the maximum frame number: 4 bits give 16, 16 bits give 65536.
        Error e = read_list_modification(r, uint32_t(1) << frame_num_bits, sh);
        if (e != Error::kNone)
            return e;
    }
    // Pictures that aren't used for reference carry no marking syntax.
    if (sh->nal_ref_idc) {
        Error e = read_marking(r, sh->idr, &sh->marking);
        if (e != Error::kNone)
            return e;
    }
    sh->slice_qp_delta = r.se();
    // Beyond these no picture set gives a slice QP in 0..51.
    if (r.failed() || sh->slice_qp_delta < -87 || sh->slice_qp_delta > 77)
        return r.refuse();
    // Without this syntax the idc and both offsets stay 0. They are also left at 0 when idc 1
    // turns the filter off, since no offsets follow then.
    if (pps.deblocking_filter_control_present_flag) {
        uint32_t idc = r.ue();
        if (r.failed() || idc > 2)
            return r.refuse();
        sh->disable_deblocking_filter_idc = static_cast<int>(idc);
        if (idc != 1) {
            int32_t a = r.se();
            int32_t b = r.se();
            if (a < -6 || a > 6 || b < -6 || b > 6)
                return r.refuse();
            sh->slice_alpha_c0_offset_div2 = a;
            sh->slice_beta_offset_div2 = b;
        }
    }
    if (pps.num_slice_groups_minus1 > 0 && pps.slice_group_map_type >= 3 && pps.slice_group_map_type <= 5) {
        const uint32_t rate = pps.slice_group_change_rate_minus1 + 1;
        // The width must hold 0 up to the number of steps that fill the map, rounded up. With 99
        // map units and a rate of 10 that is 10 steps, hence 11 values and 4 bits. A wrong width
        // would misplace the start of the slice data.
        sh->slice_group_change_cycle = r.u(ceil_log2(map_units / rate + (map_units % rate ? 1 : 0) + 1));
    }
    return r.end();
}

int frame_width(const Sps& sps) { return 16 * (sps.pic_width_in_mbs_minus1 + 1); }

int frame_height(const Sps& sps)
{
    // Map units span two macroblock rows when fields are possible: 68 units of frame-only video
    // and 34 units otherwise both give 1088 rows.
    return 16 * (2 - sps.frame_mbs_only_flag) * (sps.pic_height_in_map_units_minus1 + 1);
}

// Returns how many luma samples to cut from each side, not the corners of a rectangle.
CropWindow crop_window(const Sps& sps)
{
    // ChromaArrayType 0 (monochrome, or colour planes coded apart) crops in single samples.
    const int array_type = sps.separate_colour_plane_flag ? 0 : sps.chroma_format_idc;
    const int unit_x = array_type == 1 || array_type == 2 ? 2 : 1;
    // Offsets count in chroma rows, doubled when fields are possible: 4:2:0 uses 2 for frame-only
    // video and 4 otherwise.
    const int unit_y = (array_type == 1 ? 2 : 1) * (2 - sps.frame_mbs_only_flag);
    // Saturated: an offset no picture holds still reads as larger than the picture.
    auto scaled = [](uint32_t offset, int unit) {
        // Multiplied in 64 bits, as a 32-bit offset times 4 could wrap to a small value and pass
        // the window check.
        const uint64_t v = uint64_t(offset) * uint64_t(unit);
        return v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(v);
    };
    return {scaled(sps.frame_crop_left_offset, unit_x), scaled(sps.frame_crop_right_offset, unit_x),
            scaled(sps.frame_crop_top_offset, unit_y), scaled(sps.frame_crop_bottom_offset, unit_y)};
}

}  // namespace h264
