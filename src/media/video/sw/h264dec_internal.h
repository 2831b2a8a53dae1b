// Records of the software decoder, shared by its parts.
#pragma once

#include <cstdint>

#include "media/video/sw/h264dec.h"

namespace h264sw {

struct Sps {
    int profile_idc;
    int constraint_set[3];
    int level_idc;
    int id;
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
    uint32_t crop_left, crop_right, crop_top, crop_bottom;  // luma samples
    int vui_parameters_present_flag;
};

struct Pps {
    int id;
    int sps_id;
    int entropy_coding_mode_flag;
    int pic_order_present_flag;
    int num_slice_groups_minus1;
    int num_ref_idx_l0_active_minus1;
    int num_ref_idx_l1_active_minus1;
    int weighted_pred_flag;
    int weighted_bipred_idc;
    int pic_init_qp;
    int pic_init_qs;
    int chroma_qp_index_offset;
    int deblocking_filter_control_present_flag;
    int constrained_intra_pred_flag;
    int redundant_pic_cnt_present_flag;
};

constexpr int kSpsSlots = 32;
constexpr int kPpsSlots = 256;

struct Context {
    int nal_ref_idc;
    int nal_unit_type;
    // Input window of the call.
    uint8_t* in_start;
    uint8_t* in_end;
    uint8_t* unit;        // start code of the unit under way
    uint32_t unit_len;    // prefix included, after emulation-prevention removal
    uint32_t removed;     // emulation-prevention bytes dropped from the unit
    uint32_t consumed;    // after the walk: bytes consumed
    Sps* sps[kSpsSlots];
    Pps* pps[kPpsSlots];
    bool seq_started;
    int last_nal_type;
};

// Finds the next unit at or after `from`: false when none. On success the unit's
// emulation-prevention bytes are removed in place and ctx->unit, unit_len, removed
// describe it.
bool find_unit(Context* ctx, uint8_t* from);
// Parameter sets from the unit's payload (after the header byte).
int32_t parse_sps(Context* ctx, const uint8_t* data, uint32_t size);
int32_t parse_pps(Context* ctx, const uint8_t* data, uint32_t size);
void free_param_sets(Context* ctx);

}  // namespace h264sw
