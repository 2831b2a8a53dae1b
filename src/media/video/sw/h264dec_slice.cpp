// Slice header and picture order count of the software decoder.
#include <cstring>

#include "media/video/sw/h264dec_internal.h"

namespace h264sw {

// Works in two steps because the rest of the header can only be read with the parameter sets that
// its start names. The result is then narrowed to what the decoder handles and converted to its
// own form.
int32_t parse_slice_header(Context* ctx, dsp::BitReader& br, ParsedSlice* sh)
{
    std::memset(sh, 0, sizeof(*sh));
    h264::SliceHeader& h = sh->hdr;
    h264::Error e = h264::parse_slice_header_start(br, {ctx->nal_ref_idc, ctx->nal_unit_type}, &h);
    if (e == h264::Error::kUnsupported)
        return H264DEC_ERR_UNSUPPORTED;
    if (e != h264::Error::kNone)
        return H264DEC_ERR_BITSTREAM;
    // Both slots are checked for each slice: parse_pps requires an SPS, but a later bad SPS with
    // the same id empties that slot and leaves the PPS behind.
    const Pps* pps = ctx->pps[h.pic_parameter_set_id];
    const Sps* sps = pps ? ctx->sps[pps->set.seq_parameter_set_id] : nullptr;
    if (!sps)
        return H264DEC_ERR_BITSTREAM;
    e = h264::parse_slice_header_rest(br, *sps, pps->set, &h);
    if (e == h264::Error::kUnsupported)
        return H264DEC_ERR_UNSUPPORTED;
    if (e != h264::Error::kNone)
        return H264DEC_ERR_BITSTREAM;

    // What this decoder takes of a valid header: a list modification within the list,
    // long-term numbers within its 16 slots, picture numbers within MaxFrameNum.
    sh->num_ref_idx_active =
        h.num_ref_idx_active_override_flag ? h.num_ref_idx_l0_active_minus1 + 1 : pps->num_ref_idx_l0_active_minus1 + 1;
    if (h.modification_count > sh->num_ref_idx_active)
        return H264DEC_ERR_BITSTREAM;
    for (int i = 0; i < h.modification_count; ++i)
        if (h.modification_of_pic_nums_idc[i] == 2 && h.long_term_pic_num[i] > 15)
            return H264DEC_ERR_BITSTREAM;
    const h264::Marking& m = h.marking;
    const int32_t max_frame_num = int32_t(1) << (sps->log2_max_frame_num_minus4 + 4);
    for (int i = 0; i < m.count; ++i) {
        Mmco& op = sh->mmco[i];
        op.op = m.memory_management_control_operation[i];
        if (op.op == 1 || op.op == 3) {
            if (m.difference_of_pic_nums_minus1[i] >= uint32_t(max_frame_num))
                return H264DEC_ERR_BITSTREAM;
            // The picture number wraps at MaxFrameNum. With 16, frame_num 2 and a difference field
            // of 4, 2 - 4 - 1 = -3 becomes 13. The bound above keeps the result at -16 or more, so
            // one addition is enough.
            int32_t pic =
                static_cast<int32_t>(h.frame_num) - static_cast<int32_t>(m.difference_of_pic_nums_minus1[i]) - 1;
            if (pic < 0)
                pic += max_frame_num;
            op.pic_num = pic;
        }
        // Operation 3 needs both parts: the short-term picture found above and the long-term index
        // it gets here. For operation 4 a coded 0 becomes -1, meaning that no long-term index
        // remains.
        if (op.op == 2) {
            if (m.long_term_pic_num[i] > 15)
                return H264DEC_ERR_BITSTREAM;
            op.long_term = static_cast<int32_t>(m.long_term_pic_num[i]);
        } else if (op.op == 3 || op.op == 6) {
            op.long_term = static_cast<int32_t>(m.long_term_frame_idx[i]);
        } else if (op.op == 4) {
            op.long_term = static_cast<int32_t>(m.max_long_term_frame_idx_plus1[i]) - 1;
        }
    }
    sh->mmco_count = m.count;
    const int32_t qp = pps->pic_init_qp + h.slice_qp_delta;
    if (qp < 0 || qp > 51)
        return H264DEC_ERR_BITSTREAM;
    sh->qp = qp;
    sh->off_a = 2 * h.slice_alpha_c0_offset_div2;
    sh->off_b = 2 * h.slice_beta_offset_div2;
    return 0;
}

// Gives the order count of a frame, the lower of its two fields. It starts from the prev_ values
// that finish_picture stored and leaves frame_num_offset and, for type 0, poc_msb for it to store
// next.
int64_t derive_poc(Context* ctx, const ParsedSlice& slice)
{
    const h264::SliceHeader& sh = slice.hdr;
    const Sps* sps = ctx->active_sps;
    const h264::Pps& pps = ctx->active_pps->set;
    int64_t max_frame_num = int64_t(1) << (sps->log2_max_frame_num_minus4 + 4);
    // A frame_num below the previous one has wrapped: with a maximum of 16, going from 15 to 0
    // adds 16 to the offset.
    if (sh.idr)
        ctx->frame_num_offset = 0;
    else if (static_cast<int32_t>(sh.frame_num) < ctx->prev_frame_num)
        ctx->frame_num_offset = ctx->prev_frame_num_offset + max_frame_num;
    else
        ctx->frame_num_offset = ctx->prev_frame_num_offset;
    int64_t top = 0, bottom = 0;
    if (sps->pic_order_cnt_type == 0) {
        if (sh.idr) {
            ctx->prev_poc_msb = 0;
            ctx->prev_poc_lsb = 0;
        }
        int64_t max_lsb = int64_t(1) << (sps->log2_max_pic_order_cnt_lsb_minus4 + 4);
        int64_t lsb = sh.pic_order_cnt_lsb;
        int64_t msb;
        // Only the low bits are coded, so a large jump means a wrap. With max_lsb 16, going from
        // 14 to 2 moves msb up by 16 and from 2 to 14 down by 16, while a rise of exactly 8 keeps
        // it.
        if (lsb < ctx->prev_poc_lsb && ctx->prev_poc_lsb - lsb >= max_lsb / 2)
            msb = ctx->prev_poc_msb + max_lsb;
        else if (lsb > ctx->prev_poc_lsb && lsb - ctx->prev_poc_lsb > max_lsb / 2)
            msb = ctx->prev_poc_msb - max_lsb;
        else
            msb = ctx->prev_poc_msb;
        ctx->poc_msb = msb;
        top = msb + lsb;
        bottom = top + (pps.bottom_field_pic_order_in_frame_present_flag ? sh.delta_pic_order_cnt_bottom : 0);
    } else if (sps->pic_order_cnt_type == 1) {
        int n = sps->num_ref_frames_in_pic_order_cnt_cycle;
        // An empty cycle forces 0 here, which also keeps the divisions by n from being reached.
        int64_t abs_frame_num = n ? ctx->frame_num_offset + sh.frame_num : 0;
        if (sh.nal_ref_idc == 0 && abs_frame_num > 0)
            --abs_frame_num;
        int64_t expected = 0;
        if (abs_frame_num > 0) {
            int64_t delta_cycle = 0;
            for (int i = 0; i < n; ++i)
                delta_cycle += sps->offset_for_ref_frame[i];
            // With offsets 2 and 4 and abs_frame_num 5, two full cycles give 12 and the first step
            // of the third adds 2, so expected is 14.
            int64_t cycle = (abs_frame_num - 1) / n;
            int64_t in_cycle = (abs_frame_num - 1) % n;
            expected = cycle * delta_cycle;
            for (int64_t i = 0; i <= in_cycle; ++i)
                expected += sps->offset_for_ref_frame[i];
        }
        if (sh.nal_ref_idc == 0)
            expected += sps->offset_for_non_ref_pic;
        top = expected + sh.delta_pic_order_cnt[0];
        bottom = top + sps->offset_for_top_to_bottom_field + sh.delta_pic_order_cnt[1];
    } else {
        if (!sh.idr) {
            // Output follows decoding order here: frame_num 3 gives 6 for a reference picture and
            // 5 for a non-reference one.
            top = 2 * (ctx->frame_num_offset + sh.frame_num);
            if (sh.nal_ref_idc == 0)
                --top;
        }
        bottom = top;
    }
    return top < bottom ? top : bottom;
}

}  // namespace h264sw
