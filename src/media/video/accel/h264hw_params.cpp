// Parameter sets, the slice header and the picture order count.
#include <cstring>

#include "media/video/accel/h264hw_internal.h"
#include "media/video/common/video_mem.h"

namespace h264hw {

namespace {

// Reads into an int field with an upper bound; false when the code is broken or larger.
#define UE(dst, max)                                                                                                   \
    do {                                                                                                               \
        uint32_t v_;                                                                                                   \
        if (read_ue(c, &v_) < 0 || v_ > uint32_t(max))                                                                 \
            return -1;                                                                                                 \
        dst = v_;                                                                                                      \
    } while (0)
#define SE(dst, lo, hi)                                                                                                \
    do {                                                                                                               \
        int32_t v_;                                                                                                    \
        if (read_se(c, &v_) < 0 || v_ < (lo) || v_ > (hi))                                                             \
            return -1;                                                                                                 \
        dst = v_;                                                                                                      \
    } while (0)
#define U(dst, n) dst = c->br.get(n)

int skip_hrd(Ctx* c)
{
    uint32_t cpb_cnt_minus1, dummy;
    UE(cpb_cnt_minus1, 31);
    c->br.get(8);  // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i <= cpb_cnt_minus1; ++i) {
        UE(dummy, 0xFFFFFFFEu);
        UE(dummy, 0xFFFFFFFEu);
        c->br.get1();
    }
    c->br.get(20);  // four length fields
    (void)dummy;
    return c->br.overrun ? -1 : 0;
}

int parse_vui(Ctx* c, Sps* s)
{
    U(s->aspect_ratio_info_present_flag, 1);
    if (s->aspect_ratio_info_present_flag) {
        U(s->aspect_ratio_idc, 8);
        if (s->aspect_ratio_idc == 255)
            c->br.get(32);
        else if (s->aspect_ratio_idc > 16)
            return -1;
    }
    U(s->overscan_info_present_flag, 1);
    if (s->overscan_info_present_flag)
        c->br.get1();
    U(s->video_signal_type_present_flag, 1);
    if (s->video_signal_type_present_flag) {
        c->br.get(4);
        if (c->br.get1())
            c->br.get(24);
    }
    U(s->chroma_loc_info_present_flag, 1);
    if (s->chroma_loc_info_present_flag) {
        uint32_t top, bottom;
        UE(top, 5);
        UE(bottom, 5);
        (void)top;
        (void)bottom;
    }
    U(s->timing_info_present_flag, 1);
    if (s->timing_info_present_flag) {
        s->num_units_in_tick = c->br.get(32);
        s->time_scale = c->br.get(32);
        U(s->fixed_frame_rate_flag, 1);
    }
    U(s->nal_hrd_parameters_present_flag, 1);
    if (s->nal_hrd_parameters_present_flag && skip_hrd(c) < 0)
        return -1;
    U(s->vcl_hrd_parameters_present_flag, 1);
    if (s->vcl_hrd_parameters_present_flag && skip_hrd(c) < 0)
        return -1;
    if (s->nal_hrd_parameters_present_flag || s->vcl_hrd_parameters_present_flag)
        c->br.get1();  // low_delay_hrd_flag
    U(s->pic_struct_present_flag, 1);
    U(s->bitstream_restriction_flag, 1);
    if (s->bitstream_restriction_flag) {
        U(s->motion_vectors_over_pic_boundaries_flag, 1);
        UE(s->max_bytes_per_pic_denom, 16);
        UE(s->max_bits_per_mb_denom, 16);
        UE(s->log2_max_mv_length_horizontal, 16);
        UE(s->log2_max_mv_length_vertical, 16);
        UE(s->num_reorder_frames, 16);
        UE(s->max_dec_frame_buffering, 16);
        if (s->num_reorder_frames > s->max_dec_frame_buffering ||
            s->max_dec_frame_buffering < uint32_t(s->num_ref_frames))
            return -1;
    }
    return c->br.overrun ? -1 : 0;
}

int ceil_log2(uint32_t v)
{
    int n = 0;
    while ((uint32_t(1) << n) < v)
        ++n;
    return n;
}

}  // namespace

int sps_peek_id(Ctx* c)
{
    size_t pos = c->br.pos;
    c->br.skip(24);
    uint32_t id;
    int r = read_ue(c, &id);
    c->br.pos = pos;
    c->br.overrun = false;
    if (r < 0 || id >= 32)
        return -1;
    return static_cast<int>(id);
}

int pps_peek_id(Ctx* c)
{
    size_t pos = c->br.pos;
    uint32_t id;
    int r = read_ue(c, &id);
    c->br.pos = pos;
    c->br.overrun = false;
    if (r < 0 || id >= 256)
        return -1;
    return static_cast<int>(id);
}

int parse_sps(Ctx* c, Sps* s)
{
    std::memset(s, 0, sizeof *s);
    U(s->profile_idc, 8);
    for (int i = 0; i < 4; ++i)
        U(s->constraint_set[i], 1);
    c->br.get(4);  // the other constraint flags and reserved bits
    U(s->level_idc, 8);
    UE(s->id, 31);
    int p = s->profile_idc;
    if (p != 66 && p != 77 && p != 100 && p != 110 && p != 122 && p != 144)
        return -1;
    s->chroma_format_idc = 1;
    if (p == 100 || p == 110 || p == 122 || p == 144) {
        UE(s->chroma_format_idc, 3);
        if (s->chroma_format_idc == 3)
            U(s->separate_colour_plane_flag, 1);
        UE(s->bit_depth_luma_minus8, 4);
        UE(s->bit_depth_chroma_minus8, 4);
        U(s->qpprime_y_zero_transform_bypass_flag, 1);
        U(s->seq_scaling_matrix_present_flag, 1);
        if (s->seq_scaling_matrix_present_flag)
            return -1;  // scaling matrices are not supported
        // Only 8-bit 4:2:0 is decoded: anything else would be misparsed further on.
        if (s->chroma_format_idc != 1 || s->bit_depth_luma_minus8 || s->bit_depth_chroma_minus8 ||
            s->qpprime_y_zero_transform_bypass_flag)
            return -1;
    }
    UE(s->log2_max_frame_num_minus4, 12);
    UE(s->pic_order_cnt_type, 2);
    if (s->pic_order_cnt_type == 0) {
        UE(s->log2_max_pic_order_cnt_lsb_minus4, 12);
    } else if (s->pic_order_cnt_type == 1) {
        U(s->delta_pic_order_always_zero_flag, 1);
        SE(s->offset_for_non_ref_pic, INT32_MIN + 1, INT32_MAX);
        SE(s->offset_for_top_to_bottom_field, INT32_MIN + 1, INT32_MAX);
        UE(s->num_ref_frames_in_pic_order_cnt_cycle, 255);
        for (int i = 0; i < s->num_ref_frames_in_pic_order_cnt_cycle; ++i)
            SE(s->offset_for_ref_frame[i], INT32_MIN + 1, INT32_MAX);
    }
    UE(s->num_ref_frames, 16);
    U(s->gaps_in_frame_num_value_allowed_flag, 1);
    UE(s->pic_width_in_mbs_minus1, kMaxWidthMbs - 1);
    UE(s->pic_height_in_map_units_minus1, kMaxHeightMbs - 1);
    U(s->frame_mbs_only_flag, 1);
    if (!s->frame_mbs_only_flag)
        return -1;  // field coding is not decoded
    U(s->direct_8x8_inference_flag, 1);
    U(s->frame_cropping_flag, 1);
    if (s->frame_cropping_flag) {
        UE(s->crop_left, 1000);
        UE(s->crop_right, 1000);
        UE(s->crop_top, 1000);
        UE(s->crop_bottom, 1000);
        // The window must keep at least one sample (offsets count chroma samples).
        uint32_t w = 16u * (s->pic_width_in_mbs_minus1 + 1), h = 16u * (s->pic_height_in_map_units_minus1 + 1);
        if (2 * (s->crop_left + s->crop_right) >= w || 2 * (s->crop_top + s->crop_bottom) >= h)
            return -1;
    }
    U(s->vui_parameters_present_flag, 1);
    if (s->vui_parameters_present_flag && parse_vui(c, s) < 0)
        return -1;
    if (c->br.overrun)
        return -1;
    s->valid = true;
    return 0;
}

void free_pps(Pps* p)
{
    if (p->slice_group_id) {
        video::mem_free(p->slice_group_id);
        p->slice_group_id = nullptr;
    }
}

int parse_pps(Ctx* c, Pps* p)
{
    free_pps(p);
    std::memset(p, 0, sizeof *p);
    UE(p->id, 255);
    UE(p->sps_id, 31);
    U(p->entropy_coding_mode_flag, 1);
    if (p->entropy_coding_mode_flag)
        return -1;
    U(p->bottom_field_pic_order_in_frame_present_flag, 1);
    UE(p->num_slice_groups_minus1, 7);
    if (p->num_slice_groups_minus1 > 0) {
        UE(p->slice_group_map_type, 6);
        int t = p->slice_group_map_type;
        if (t == 0) {
            for (int i = 0; i <= p->num_slice_groups_minus1; ++i)
                UE(p->run_length_minus1[i], kMaxWidthMbs * kMaxHeightMbs - 1);
        } else if (t == 2) {
            for (int i = 0; i < p->num_slice_groups_minus1; ++i) {
                UE(p->top_left[i], kMaxWidthMbs * kMaxHeightMbs - 1);
                UE(p->bottom_right[i], kMaxWidthMbs * kMaxHeightMbs - 1);
                if (p->top_left[i] > p->bottom_right[i])
                    return -1;
            }
        } else if (t >= 3 && t <= 5) {
            U(p->slice_group_change_direction_flag, 1);
            UE(p->slice_group_change_rate_minus1, kMaxWidthMbs * kMaxHeightMbs - 1);
        } else if (t == 6) {
            UE(p->pic_size_in_map_units_minus1, kMaxWidthMbs * kMaxHeightMbs - 1);
            int bits = ceil_log2(uint32_t(p->num_slice_groups_minus1) + 1);
            p->slice_group_id =
                static_cast<uint16_t*>(video::mem_alloc(sizeof(uint16_t) * (p->pic_size_in_map_units_minus1 + 1)));
            if (!p->slice_group_id)
                return -1;
            for (uint32_t i = 0; i <= p->pic_size_in_map_units_minus1; ++i) {
                uint32_t id = c->br.get(bits);
                if (id > uint32_t(p->num_slice_groups_minus1))
                    return -1;
                p->slice_group_id[i] = static_cast<uint16_t>(id);
            }
        }
    }
    UE(p->num_ref_idx_l0_default_active_minus1, 31);
    UE(p->num_ref_idx_l1_default_active_minus1, 31);
    U(p->weighted_pred_flag, 1);
    U(p->weighted_bipred_idc, 2);
    if (p->weighted_pred_flag || p->weighted_bipred_idc > 2)
        return -1;
    SE(p->pic_init_qp_minus26, -26, 25);
    SE(p->pic_init_qs_minus26, -26, 25);
    SE(p->chroma_qp_index_offset, -12, 12);
    U(p->deblocking_filter_control_present_flag, 1);
    U(p->constrained_intra_pred_flag, 1);
    U(p->redundant_pic_cnt_present_flag, 1);
    if (c->br.overrun)
        return -1;
    if (more_rbsp_data(c)) {
        // The extension of the high profiles: an 8x8 transform or scaling lists would
        // change the meaning of the slice data, so such a set is refused.
        uint32_t transform_8x8 = c->br.get1();
        uint32_t scaling = c->br.get1();
        if (transform_8x8 || scaling || c->br.overrun)
            return -1;
        int32_t second_offset;
        SE(second_offset, -12, 12);
        (void)second_offset;
    }
    p->valid = true;
    return 0;
}

// The first fields of a slice header: enough to find the parameter sets.
int parse_slice_header_start(Ctx* c)
{
    SliceHeader& h = c->sh;
    uint32_t first, type;
    UE(first, kMaxWidthMbs * kMaxHeightMbs - 1);
    UE(type, 9);
    h.first_mb_in_slice = first;
    h.slice_type = static_cast<int>(type % 5);
    if (h.slice_type != 0 && h.slice_type != 2)
        return -1;
    UE(h.pps_id, 255);
    h.nal_unit_type = c->nal_unit_type;
    h.nal_ref_idc = c->nal_ref_idc;
    h.idr = c->nal_unit_type == 5;
    if (h.idr && h.slice_type != 2)
        return -1;
    return 0;
}

namespace {

int parse_marking(Ctx* c, Marking* m, bool idr)
{
    std::memset(m, 0, sizeof *m);
    if (idr) {
        U(m->no_output_of_prior_pics_flag, 1);
        U(m->long_term_reference_flag, 1);
        return 0;
    }
    U(m->adaptive_ref_pic_marking_mode_flag, 1);
    if (!m->adaptive_ref_pic_marking_mode_flag)
        return 0;
    for (int i = 0;; ++i) {
        uint32_t op;
        UE(op, 6);
        if (op == 0)
            break;
        if (i == 16)
            return -1;
        m->op[i] = static_cast<int>(op);
        if (op == 1 || op == 3)
            UE(m->difference_of_pic_nums_minus1[i], 0xFFFFFFFEu);
        if (op == 2)
            UE(m->long_term_pic_num[i], 0xFFFFFFFEu);
        if (op == 3 || op == 6)
            UE(m->long_term_frame_idx[i], 15);
        if (op == 4)
            UE(m->max_long_term_frame_idx_plus1[i], 16);
        m->count = i + 1;
    }
    return 0;
}

}  // namespace

int parse_slice_header(Ctx* c)
{
    SliceHeader& h = c->sh;
    const Sps* s = c->active_sps;
    const Pps* p = c->active_pps;
    uint32_t max_frame_num = 1u << (s->log2_max_frame_num_minus4 + 4);
    h.frame_num = c->br.get(s->log2_max_frame_num_minus4 + 4);
    h.idr_pic_id = 0;
    if (h.idr)
        UE(h.idr_pic_id, 65535);
    h.pic_order_cnt_lsb = 0;
    h.delta_pic_order_cnt_bottom = 0;
    h.delta_pic_order_cnt[0] = h.delta_pic_order_cnt[1] = 0;
    if (s->pic_order_cnt_type == 0) {
        h.pic_order_cnt_lsb = c->br.get(s->log2_max_pic_order_cnt_lsb_minus4 + 4);
        if (p->bottom_field_pic_order_in_frame_present_flag)
            SE(h.delta_pic_order_cnt_bottom, INT32_MIN + 1, INT32_MAX);
    } else if (s->pic_order_cnt_type == 1 && !s->delta_pic_order_always_zero_flag) {
        SE(h.delta_pic_order_cnt[0], INT32_MIN + 1, INT32_MAX);
        if (p->bottom_field_pic_order_in_frame_present_flag)
            SE(h.delta_pic_order_cnt[1], INT32_MIN + 1, INT32_MAX);
    }
    h.redundant_pic_cnt = 0;
    if (p->redundant_pic_cnt_present_flag)
        UE(h.redundant_pic_cnt, 127);
    h.num_ref_idx_l0_active_minus1 = p->num_ref_idx_l0_default_active_minus1;
    h.num_ref_idx_active_override_flag = 0;
    h.ref_pic_list_modification_flag_l0 = 0;
    h.mod_count = 0;
    if (h.slice_type == 0) {
        U(h.num_ref_idx_active_override_flag, 1);
        if (h.num_ref_idx_active_override_flag)
            UE(h.num_ref_idx_l0_active_minus1, 15);
        if (h.num_ref_idx_l0_active_minus1 > 15)
            return -1;
        U(h.ref_pic_list_modification_flag_l0, 1);
        if (h.ref_pic_list_modification_flag_l0) {
            for (int i = 0;; ++i) {
                uint32_t idc;
                UE(idc, 3);
                if (idc == 3)
                    break;
                if (i == 16)
                    return -1;
                h.modification_of_pic_nums_idc[i] = static_cast<uint8_t>(idc);
                if (idc < 2) {
                    UE(h.abs_diff_pic_num_minus1[i], max_frame_num - 1);
                } else {
                    UE(h.mod_long_term_pic_num[i], max_frame_num - 1);
                }
                h.mod_count = i + 1;
            }
        }
    }
    if (c->nal_ref_idc != 0) {
        if (parse_marking(c, &h.marking, h.idr) < 0)
            return -1;
    } else {
        std::memset(&h.marking, 0, sizeof h.marking);
    }
    SE(h.slice_qp_delta, -87, 77);
    int qp = 26 + p->pic_init_qp_minus26 + h.slice_qp_delta;
    if (qp < 0 || qp > 51)
        return -1;
    h.disable_deblocking_filter_idc = 0;
    h.slice_alpha_c0_offset = 0;
    h.slice_beta_offset = 0;
    if (p->deblocking_filter_control_present_flag) {
        UE(h.disable_deblocking_filter_idc, 2);
        if (h.disable_deblocking_filter_idc != 1) {
            int32_t a, b;
            SE(a, -6, 6);
            SE(b, -6, 6);
            h.slice_alpha_c0_offset = 2 * a;
            h.slice_beta_offset = 2 * b;
        }
    }
    h.slice_group_change_cycle = 0;
    if (p->num_slice_groups_minus1 > 0 && p->slice_group_map_type >= 3 && p->slice_group_map_type <= 5) {
        uint32_t size = uint32_t(c->pic_size);
        uint32_t rate = p->slice_group_change_rate_minus1 + 1;
        int bits = ceil_log2(size / rate + (size % rate ? 1 : 0) + 1);
        h.slice_group_change_cycle = c->br.get(bits);
    }
    if (c->br.overrun)
        return -1;
    return 0;
}

void compute_poc(Ctx* c)
{
    const SliceHeader& h = c->sh;
    const Sps* s = c->active_sps;
    if (h.idr || h.frame_num == c->prev_frame_num)
        return;
    uint32_t max_frame_num = 1u << (s->log2_max_frame_num_minus4 + 4);
    if (s->pic_order_cnt_type == 0) {
        if (c->prev_mmco5) {
            c->prev_poc_msb = 0;
            c->prev_poc_lsb = 0;
        }
        int32_t max_lsb = int32_t(1) << (s->log2_max_pic_order_cnt_lsb_minus4 + 4);
        int32_t lsb = static_cast<int32_t>(h.pic_order_cnt_lsb);
        int32_t msb;
        if (lsb < c->prev_poc_lsb && c->prev_poc_lsb - lsb >= max_lsb / 2)
            msb = c->prev_poc_msb + max_lsb;
        else if (lsb > c->prev_poc_lsb && lsb - c->prev_poc_lsb > max_lsb / 2)
            msb = c->prev_poc_msb - max_lsb;
        else
            msb = c->prev_poc_msb;
        c->poc = msb + lsb;
        c->prev_poc_msb = msb;
        c->prev_poc_lsb = lsb;
        return;
    }
    if (c->prev_mmco5) {
        c->prev_frame_num_offset = 0;
        c->prev_frame_num = 0;
    }
    c->frame_num_offset = c->prev_frame_num_offset + (h.frame_num < c->prev_frame_num ? max_frame_num : 0);
    c->prev_frame_num_offset = c->frame_num_offset;
    if (s->pic_order_cnt_type == 1) {
        int64_t abs_frame_num =
            s->num_ref_frames_in_pic_order_cnt_cycle ? int64_t(c->frame_num_offset) + h.frame_num : 0;
        int64_t expected = 0;
        if (abs_frame_num > 0) {
            int n = s->num_ref_frames_in_pic_order_cnt_cycle;
            int64_t cycle_sum = 0;
            for (int i = 0; i < n; ++i)
                cycle_sum += s->offset_for_ref_frame[i];
            int64_t cycles = (abs_frame_num - 1) / n;
            int64_t in_cycle = (abs_frame_num - 1) % n;
            expected = cycles * cycle_sum;
            for (int64_t i = 0; i <= in_cycle; ++i)
                expected += s->offset_for_ref_frame[i];
        }
        int32_t a = static_cast<int32_t>(expected + h.delta_pic_order_cnt[0]);
        int32_t b = static_cast<int32_t>(expected + h.delta_pic_order_cnt[1]);
        c->poc = uint32_t(a) < uint32_t(b) ? a : b;
    } else {
        c->poc = static_cast<int32_t>(2 * (int64_t(c->frame_num_offset) + h.frame_num));
    }
}

void modify_ref_list(Ctx* c)
{
    const SliceHeader& h = c->sh;
    uint32_t max_frame_num = 1u << (c->active_sps->log2_max_frame_num_minus4 + 4);
    int32_t curr = static_cast<int32_t>(h.frame_num);
    int32_t pred = curr;
    int n = h.num_ref_idx_l0_active_minus1 + 1;
    for (int k = 0, idx = 0; k < h.mod_count && idx < n; ++k, ++idx) {
        int idc = h.modification_of_pic_nums_idc[k];
        bool long_term = idc == 2;
        int32_t target;
        if (!long_term) {
            int32_t diff = static_cast<int32_t>(h.abs_diff_pic_num_minus1[k] + 1);
            if (idc == 0) {
                pred -= diff;
                if (pred < 0)
                    pred += static_cast<int32_t>(max_frame_num);
            } else {
                pred += diff;
                if (pred >= static_cast<int32_t>(max_frame_num))
                    pred -= static_cast<int32_t>(max_frame_num);
            }
            target = pred > curr ? pred - static_cast<int32_t>(max_frame_num) : pred;
        } else {
            target = static_cast<int32_t>(h.mod_long_term_pic_num[k]);
        }
        // the index of the picture among entries [from, to), or -1 (an empty entry names none)
        auto find = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                const RefEntry& e = c->ref_all[i];
                if (e.pic && e.long_term == (long_term ? 1 : 0) && e.pic_num == target)
                    return i;
            }
            return -1;
        };
        // among the slots from idx on (and those past the list length)
        int found = find(idx, c->ref_total);
        if (found >= 0) {
            RefEntry moved = c->ref_all[found];
            for (int i = found; i > idx; --i)
                c->ref_all[i] = c->ref_all[i - 1];
            c->ref_all[idx] = moved;
            continue;
        }
        // Already placed at an earlier index: the picture appears twice.
        found = find(0, idx < c->ref_total ? idx : c->ref_total);
        if (found < 0 || c->ref_total >= 2 * kMaxRefs + 1)
            continue;  // no such picture: the entry stays as it is
        RefEntry copy = c->ref_all[found];
        // Placed past the end of the list: the indices between name no picture
        // (left as they were, they would hold another slice's, perhaps freed, entries).
        for (; c->ref_total < idx; ++c->ref_total)
            c->ref_all[c->ref_total] = RefEntry{nullptr, 0, 0, 0};
        for (int i = c->ref_total; i > idx; --i)
            c->ref_all[i] = c->ref_all[i - 1];
        c->ref_all[idx] = copy;
        ++c->ref_total;
    }
}

}  // namespace h264hw
