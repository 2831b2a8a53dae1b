// Parameter sets, the slice header and the picture order count.
#include <cstring>

#include "media/video/accel/h264hw_internal.h"

namespace h264hw {

int parse_sps(Ctx* c, Sps* s)
{
    if (h264::parse_sps(c->br.data + 1, c->br.size - 1, h264::Tail::kRead, s) != h264::Error::kNone)
        return -1;
    const int p = s->profile_idc;
    if (p != 66 && p != 77 && p != 100 && p != 110 && p != 122 && p != 144)
        return -1;
    // Only 8-bit 4:2:0 frames without scaling matrices are decoded: anything else would
    // be misparsed further on.
    if (s->chroma_format_idc != 1 || s->bit_depth_luma_minus8 || s->bit_depth_chroma_minus8 ||
        s->qpprime_y_zero_transform_bypass_flag || s->seq_scaling_matrix_present_flag)
        return -1;
    if (s->pic_width_in_mbs_minus1 >= kMaxWidthMbs || s->pic_height_in_map_units_minus1 >= kMaxHeightMbs)
        return -1;
    if (!s->frame_mbs_only_flag)
        return -1;  // field coding is not decoded
    return 0;
}

int parse_pps(Ctx* c, Pps* p)
{
    if (h264::parse_pps(c->br.data + 1, c->br.size - 1, h264::Tail::kRead, c->sps, p) != h264::Error::kNone)
        return -1;
    // CAVLC only, no weighted prediction, no 8x8 transform or scaling lists (they would
    // change the meaning of the slice data).
    if (p->entropy_coding_mode_flag || p->weighted_pred_flag || p->weighted_bipred_idc > 2 ||
        p->transform_8x8_mode_flag || p->pic_scaling_matrix_present_flag)
        return -1;
    if (p->pic_init_qp_minus26 < -26 || p->pic_init_qp_minus26 > 25 || p->pic_init_qs_minus26 < -26 ||
        p->pic_init_qs_minus26 > 25)
        return -1;
    // Slice-group maps within the largest picture this decoder takes.
    constexpr uint32_t kLastMb = uint32_t(kMaxWidthMbs * kMaxHeightMbs - 1);
    if (p->num_slice_groups_minus1 > 0) {
        for (int i = 0; i <= p->num_slice_groups_minus1; ++i)
            if (p->run_length_minus1[i] > kLastMb || p->top_left[i] > kLastMb || p->bottom_right[i] > kLastMb)
                return -1;
        if (p->slice_group_change_rate_minus1 > kLastMb || p->pic_size_in_map_units_minus1 > kLastMb)
            return -1;
    }
    return 0;
}

// The first fields of a slice header: enough to find the parameter sets.
int parse_slice_header_start(Ctx* c)
{
    if (h264::parse_slice_header_start(c->br, {c->nal_ref_idc, c->nal_unit_type}, &c->sh) != h264::Error::kNone)
        return -1;
    return c->sh.first_mb_in_slice <= uint32_t(kMaxWidthMbs * kMaxHeightMbs - 1) ? 0 : -1;
}

int parse_slice_header(Ctx* c)
{
    SliceHeader& h = c->sh;
    const Pps* p = c->active_pps;
    if (h264::parse_slice_header_rest(c->br, *c->active_sps, *p, &h) != h264::Error::kNone)
        return -1;
    if (h.idr_pic_id > 65535 || h.redundant_pic_cnt > 127)
        return -1;
    // A P slice's list holds at most 16 pictures, whatever the picture set's default.
    if (h.slice_type == 0 && h.num_ref_idx_l0_active_minus1 > 15)
        return -1;
    const int qp = 26 + p->pic_init_qp_minus26 + h.slice_qp_delta;
    return qp < 0 || qp > 51 ? -1 : 0;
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
    for (int k = 0, idx = 0; k < h.modification_count && idx < n; ++k, ++idx) {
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
            target = static_cast<int32_t>(h.long_term_pic_num[k]);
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
