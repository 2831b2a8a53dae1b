// The H.264 syntax above the macroblock layer, as values: sequence and picture parameter
// sets and the slice header (ISO/IEC 14496-10 clauses 7.3.2.1, 7.3.2.2, 7.3.3, E.1),
// each read by one parse function over dsp::BitReader. Both decoders, the command-line
// tool and the stream notices read them here.
//
// A parse function gives Error::kNone and a whole value, or an error and an output whose
// contents are unspecified. The layer refuses what no user of it can take: malformed
// codes, values outside the standard's ranges where every decoder here refuses them, and
// sizes beyond its own bounds (kMaxWidthMbs, kMaxMapUnits) that keep the arithmetic and
// the arrays safe. What one decoder takes and another does not (profiles, slice groups,
// picture sizes, weighted prediction) is each decoder's own check on the value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/bitreader.h"

namespace h264 {

enum class Error : uint8_t {
    kNone = 0,
    kMalformed,    // a read past the end, or an Exp-Golomb code of more than 31 leading zeros
    kOutOfRange,   // a value outside its range
    kUnsupported,  // syntax this layer does not read: B, SP and SI slices, field slices
    kMissingSps,   // a picture set's scaling lists depend on a sequence set not given
};

// What follows the fields that every profile's decoder needs: the VUI of a sequence set,
// and the transform and scaling fields after redundant_pic_cnt_present_flag of a picture
// set. A decoder that uses none of it ignores it, well formed or not.
enum class Tail : uint8_t { kRead, kIgnore };

constexpr int kMaxSpsCount = 32;
constexpr int kMaxPpsCount = 256;
// The widest and tallest picture, in macroblocks (16384 samples).
constexpr int kMaxWidthMbs = 1024;
constexpr int kMaxHeightMapUnits = 1024;
// The largest explicit slice-group map (slice_group_map_type 6): a level 4 frame.
constexpr int kMaxMapUnits = 8192;
constexpr int kMaxSliceGroups = 8;
// Entries of a list modification or a marking (the 17th is refused).
constexpr int kMaxSliceOps = 16;

// seq_parameter_set_data() with vui_parameters() (clauses 7.3.2.1.1, E.1.1). Scaling
// lists are read and checked; only their presence flags are kept. The HRD parameters,
// video signal type and chroma location of the VUI are read and dropped.
struct Sps {
    int profile_idc;
    uint8_t constraint_set_flag[6];
    uint8_t reserved_zero_2bits;
    int level_idc;
    int seq_parameter_set_id;
    int chroma_format_idc;  // 1 unless a high profile's field says otherwise
    int separate_colour_plane_flag;
    int bit_depth_luma_minus8;
    int bit_depth_chroma_minus8;
    int qpprime_y_zero_transform_bypass_flag;
    int seq_scaling_matrix_present_flag;
    uint8_t seq_scaling_list_present_flag[12];
    int log2_max_frame_num_minus4;
    int pic_order_cnt_type;
    int log2_max_pic_order_cnt_lsb_minus4;
    int delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    int num_ref_frames_in_pic_order_cnt_cycle;
    int32_t offset_for_ref_frame[255];
    int num_ref_frames;
    int gaps_in_frame_num_value_allowed_flag;
    int pic_width_in_mbs_minus1;
    int pic_height_in_map_units_minus1;
    int frame_mbs_only_flag;
    int mb_adaptive_frame_field_flag;
    int direct_8x8_inference_flag;
    int frame_cropping_flag;
    uint32_t frame_crop_left_offset, frame_crop_right_offset;
    uint32_t frame_crop_top_offset, frame_crop_bottom_offset;
    int vui_parameters_present_flag;
    // VUI (all 0 when it is absent or ignored)
    int aspect_ratio_info_present_flag;
    int aspect_ratio_idc;
    int overscan_info_present_flag;
    int video_signal_type_present_flag;
    int chroma_loc_info_present_flag;
    int timing_info_present_flag;
    uint32_t num_units_in_tick;
    uint32_t time_scale;
    int fixed_frame_rate_flag;
    int nal_hrd_parameters_present_flag;
    int vcl_hrd_parameters_present_flag;
    int pic_struct_present_flag;
    int bitstream_restriction_flag;
    int motion_vectors_over_pic_boundaries_flag;
    uint32_t max_bytes_per_pic_denom;
    uint32_t max_bits_per_mb_denom;
    uint32_t log2_max_mv_length_horizontal;
    uint32_t log2_max_mv_length_vertical;
    uint32_t num_reorder_frames;
    uint32_t max_dec_frame_buffering;
};

// pic_parameter_set_rbsp() (clause 7.3.2.2). Scaling lists are read and checked; only
// their presence flags are kept.
struct Pps {
    int pic_parameter_set_id;
    int seq_parameter_set_id;
    int entropy_coding_mode_flag;
    int bottom_field_pic_order_in_frame_present_flag;
    int num_slice_groups_minus1;
    int slice_group_map_type;
    uint32_t run_length_minus1[kMaxSliceGroups];
    uint32_t top_left[kMaxSliceGroups];
    uint32_t bottom_right[kMaxSliceGroups];
    int slice_group_change_direction_flag;
    uint32_t slice_group_change_rate_minus1;
    uint32_t pic_size_in_map_units_minus1;
    int num_ref_idx_l0_default_active_minus1;
    int num_ref_idx_l1_default_active_minus1;
    int weighted_pred_flag;
    int weighted_bipred_idc;      // 0..3 as sent (3 is reserved; a decoder refuses it or not)
    int32_t pic_init_qp_minus26;  // as sent: each decoder bounds or clamps it
    int32_t pic_init_qs_minus26;
    int chroma_qp_index_offset;
    int deblocking_filter_control_present_flag;
    int constrained_intra_pred_flag;
    int redundant_pic_cnt_present_flag;
    int transform_8x8_mode_flag;
    int pic_scaling_matrix_present_flag;
    uint8_t pic_scaling_list_present_flag[12];
    int second_chroma_qp_index_offset;     // chroma_qp_index_offset when absent
    uint8_t slice_group_id[kMaxMapUnits];  // map type 6: pic_size_in_map_units_minus1 + 1 entries
};

// dec_ref_pic_marking() (clause 7.3.3.3).
struct Marking {
    int no_output_of_prior_pics_flag;
    int long_term_reference_flag;
    int adaptive_ref_pic_marking_mode_flag;
    int count;  // operations before the ending 0
    int memory_management_control_operation[kMaxSliceOps];
    uint32_t difference_of_pic_nums_minus1[kMaxSliceOps];
    uint32_t long_term_pic_num[kMaxSliceOps];
    uint32_t long_term_frame_idx[kMaxSliceOps];
    uint32_t max_long_term_frame_idx_plus1[kMaxSliceOps];
};

// What the NAL unit header says of a slice.
struct NalHeader {
    int nal_ref_idc;
    int nal_unit_type;
};

// slice_header() of a P or I slice of a frame (clause 7.3.3), with
// ref_pic_list_modification() for list 0 and dec_ref_pic_marking().
struct SliceHeader {
    int nal_unit_type;
    int nal_ref_idc;
    bool idr;
    uint32_t first_mb_in_slice;
    int slice_type;  // 0 P, 2 I (5..9 taken as 0..4)
    int pic_parameter_set_id;
    uint32_t frame_num;
    uint32_t idr_pic_id;
    uint32_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt[2];
    uint32_t redundant_pic_cnt;
    int num_ref_idx_active_override_flag;
    int num_ref_idx_l0_active_minus1;  // the override, or the picture set's default
    int ref_pic_list_modification_flag_l0;
    int modification_count;  // entries before the ending 3
    uint8_t modification_of_pic_nums_idc[kMaxSliceOps];
    uint32_t abs_diff_pic_num_minus1[kMaxSliceOps];
    uint32_t long_term_pic_num[kMaxSliceOps];
    Marking marking;  // all 0 for a non-reference slice
    int32_t slice_qp_delta;
    int disable_deblocking_filter_idc;
    int slice_alpha_c0_offset_div2;
    int slice_beta_offset_div2;
    uint32_t slice_group_change_cycle;
};

// Where the scan of a NAL unit's bytes stops: at the end of the bytes given, or also
// where two zero bytes meet 00, 01 or 02 (the next start code, or bytes no unit holds).
enum class UnitEnd { kLength, kStartCode };

struct Unescaped {
    size_t size = 0;          // bytes written (the two zeros before a start code left out)
    size_t removed = 0;       // emulation-prevention bytes dropped
    bool at_start_code = false;
};

// The RBSP of a NAL unit's bytes in[0, n): every 03 that follows two zero bytes dropped
// (clause 7.4.1). out holds n bytes or more and may be in itself (the unit unescaped in
// place). The one unescaping of both decoders and the stream checks.
Unescaped unescape_nal(const uint8_t* in, size_t n, uint8_t* out, UnitEnd end);

// The same to the end of the bytes given; the count written.
inline size_t unescape_rbsp(const uint8_t* in, size_t n, uint8_t* out)
{
    return unescape_nal(in, n, out, UnitEnd::kLength).size;
}

// A sequence set (the RBSP after the NAL header byte, emulation prevention removed).
// Errors: kMalformed, kOutOfRange.
Error parse_sps(const uint8_t* rbsp, size_t size, Tail tail, Sps* out);
// A picture set. sps_by_id (kMaxSpsCount entries, null where none; may be null) is read
// only for the count of 8x8 scaling lists, which depends on the chroma format of the set
// named. Errors: kMalformed, kOutOfRange, kMissingSps.
Error parse_pps(const uint8_t* rbsp, size_t size, Tail tail, const Sps* const* sps_by_id, Pps* out);
// seq_parameter_set_id and pic_parameter_set_id read ahead of a parse (a slot is chosen
// before the set is read): -1 when the code is broken or beyond kMaxSpsCount, kMaxPpsCount.
int sps_id_of(const uint8_t* rbsp, size_t size);
int pps_id_of(const uint8_t* rbsp, size_t size);

// The slice header in two steps, as a decoder finds the sets between them. The first
// reads up to pic_parameter_set_id: kMalformed, kOutOfRange (slice_type above 9, an
// id of 256 or more, an IDR slice that is not I or not a reference), kUnsupported (B,
// SP and SI slices). The second reads the rest under the sets named, br left at the
// slice data: kMalformed, kOutOfRange, kUnsupported (frame_mbs_only_flag 0).
Error parse_slice_header_start(dsp::BitReader& br, const NalHeader& nal, SliceHeader* sh);
Error parse_slice_header_rest(dsp::BitReader& br, const Sps& sps, const Pps& pps, SliceHeader* sh);

// Whether syntax is left before rbsp_stop_one_bit, the last one bit of the reader's bytes.
inline bool more_rbsp_data(const dsp::BitReader& br)
{
    size_t end = br.size;
    while (end > 0 && br.data[end - 1] == 0)
        --end;
    if (end == 0 || br.pos >= end * 8)
        return false;
    return br.pos < end * 8 - 1 - static_cast<size_t>(__builtin_ctz(br.data[end - 1]));
}

// The coded frame in luma samples, and the cropping window's margins in luma samples
// (the offsets times CropUnitX and CropUnitY, clause 7.4.2.1.1).
struct CropWindow {
    int left, right, top, bottom;
};
int frame_width(const Sps& sps);
int frame_height(const Sps& sps);
CropWindow crop_window(const Sps& sps);

}  // namespace h264
