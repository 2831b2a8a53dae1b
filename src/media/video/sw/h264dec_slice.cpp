// Slice header and picture order count of the software decoder.
#include <cstring>

#include "media/video/sw/h264dec_internal.h"

namespace h264sw {

namespace {

struct Reader {
    dsp::BitReader& br;
    bool bad = false;
    uint32_t ue()
    {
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
    bool failed() const { return bad || br.overrun; }
};

}  // namespace

int32_t parse_slice_header(Context* ctx, dsp::BitReader& br, SliceHeader* sh)
{
    Reader r{br};
    std::memset(sh, 0, sizeof(*sh));
    sh->idr = ctx->nal_unit_type == 5;
    sh->nal_ref_idc = ctx->nal_ref_idc;
    sh->first_mb = r.ue();
    uint32_t type = r.ue();
    if (r.failed() || type > 9)
        return H264DEC_ERR_BITSTREAM;
    sh->slice_type = static_cast<int>(type % 5);
    if (sh->slice_type != 0 && sh->slice_type != 2)
        return H264DEC_ERR_UNSUPPORTED;
    uint32_t pps_id = r.ue();
    if (r.failed() || pps_id >= kPpsSlots || !ctx->pps[pps_id])
        return H264DEC_ERR_BITSTREAM;
    const Pps* pps = ctx->pps[pps_id];
    const Sps* sps = pps->sps_id < kSpsSlots ? ctx->sps[pps->sps_id] : nullptr;
    if (!sps)
        return H264DEC_ERR_BITSTREAM;
    sh->pps_id = static_cast<int>(pps_id);
    sh->frame_num = static_cast<int32_t>(r.u(sps->log2_max_frame_num_minus4 + 4));
    if (!sps->frame_mbs_only_flag)
        return H264DEC_ERR_UNSUPPORTED;
    // An IDR picture is a reference picture by definition; an IDR slice without the
    // mark cannot be placed.
    if (sh->idr && (sh->nal_ref_idc == 0 || sh->slice_type != 2))
        return H264DEC_ERR_BITSTREAM;
    uint32_t mbs = uint32_t(sps->pic_width_in_mbs_minus1 + 1) * uint32_t(sps->pic_height_in_map_units_minus1 + 1);
    if (sh->first_mb >= mbs)
        return H264DEC_ERR_BITSTREAM;
    if (sh->idr)
        sh->idr_pic_id = r.ue();
    if (sps->pic_order_cnt_type == 0) {
        sh->poc_lsb = r.u(sps->log2_max_pic_order_cnt_lsb_minus4 + 4);
        if (pps->pic_order_present_flag)
            sh->delta_poc_bottom = r.se();
    } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        sh->delta_poc[0] = r.se();
        if (pps->pic_order_present_flag)
            sh->delta_poc[1] = r.se();
    }
    if (pps->redundant_pic_cnt_present_flag)
        sh->redundant_pic_cnt = r.ue();
    if (r.failed())
        return H264DEC_ERR_BITSTREAM;

    sh->num_ref_idx_active = pps->num_ref_idx_l0_active_minus1 + 1;
    if (sh->slice_type == 0) {
        if (r.u(1)) {
            uint32_t n = r.ue();
            if (r.failed() || n > 15)
                return H264DEC_ERR_BITSTREAM;
            sh->num_ref_idx_active = static_cast<int>(n) + 1;
        }
        if (r.u(1)) {
            uint32_t max_frame_num = 1u << (sps->log2_max_frame_num_minus4 + 4);
            for (;;) {
                uint32_t idc = r.ue();
                if (r.failed() || idc > 3)
                    return H264DEC_ERR_BITSTREAM;
                if (idc == 3)
                    break;
                if (sh->reorder_count >= sh->num_ref_idx_active)
                    return H264DEC_ERR_BITSTREAM;
                uint32_t v = r.ue();
                if (r.failed() || (idc < 2 && v >= max_frame_num) || (idc == 2 && v > 15))
                    return H264DEC_ERR_BITSTREAM;
                sh->reorder_idc[sh->reorder_count] = static_cast<int>(idc);
                sh->reorder_val[sh->reorder_count] = v;
                ++sh->reorder_count;
            }
        }
    }
    if (sh->nal_ref_idc) {
        if (sh->idr) {
            sh->no_output_of_prior_pics = r.u(1);
            sh->long_term_reference = r.u(1);
        } else if ((sh->adaptive = r.u(1))) {
            int32_t max_frame_num = int32_t(1) << (sps->log2_max_frame_num_minus4 + 4);
            for (;;) {
                uint32_t op = r.ue();
                if (r.failed() || op > 6)
                    return H264DEC_ERR_BITSTREAM;
                if (op == 0)
                    break;
                if (sh->mmco_count >= 16)
                    return H264DEC_ERR_BITSTREAM;
                Mmco& m = sh->mmco[sh->mmco_count++];
                m.op = static_cast<int>(op);
                if (op == 1 || op == 3) {
                    uint32_t d = r.ue();
                    if (d >= uint32_t(max_frame_num))
                        return H264DEC_ERR_BITSTREAM;
                    int32_t pic = sh->frame_num - static_cast<int32_t>(d) - 1;
                    if (pic < 0)
                        pic += max_frame_num;
                    m.pic_num = pic;
                }
                if (op == 2 || op == 3 || op == 6 || op == 4) {
                    uint32_t v = r.ue();
                    if (op == 4) {
                        if (v > 16)
                            return H264DEC_ERR_BITSTREAM;
                        m.long_term = static_cast<int32_t>(v) - 1;
                    } else {
                        if (v > 15)
                            return H264DEC_ERR_BITSTREAM;
                        m.long_term = static_cast<int32_t>(v);
                    }
                }
            }
        }
    }
    int32_t qp = pps->pic_init_qp + r.se();
    if (r.failed() || qp < 0 || qp > 51)
        return H264DEC_ERR_BITSTREAM;
    sh->qp = qp;
    if (pps->deblocking_filter_control_present_flag) {
        uint32_t idc = r.ue();
        if (r.failed() || idc > 2)
            return H264DEC_ERR_BITSTREAM;
        sh->deblock_idc = static_cast<int>(idc);
        if (idc != 1) {
            int32_t a = r.se();
            int32_t b = r.se();
            if (a < -6 || a > 6 || b < -6 || b > 6)
                return H264DEC_ERR_BITSTREAM;
            sh->off_a = 2 * a;
            sh->off_b = 2 * b;
        }
    }
    if (r.failed())
        return H264DEC_ERR_BITSTREAM;
    return 0;
}

int64_t derive_poc(Context* ctx, const SliceHeader& sh)
{
    const Sps* sps = ctx->active_sps;
    const Pps* pps = ctx->active_pps;
    int64_t max_frame_num = int64_t(1) << (sps->log2_max_frame_num_minus4 + 4);
    if (sh.idr)
        ctx->frame_num_offset = 0;
    else if (sh.frame_num < ctx->prev_frame_num)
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
        int64_t lsb = sh.poc_lsb;
        int64_t msb;
        if (lsb < ctx->prev_poc_lsb && ctx->prev_poc_lsb - lsb >= max_lsb / 2)
            msb = ctx->prev_poc_msb + max_lsb;
        else if (lsb > ctx->prev_poc_lsb && lsb - ctx->prev_poc_lsb > max_lsb / 2)
            msb = ctx->prev_poc_msb - max_lsb;
        else
            msb = ctx->prev_poc_msb;
        ctx->poc_msb = msb;
        top = msb + lsb;
        bottom = top + (pps->pic_order_present_flag ? sh.delta_poc_bottom : 0);
    } else if (sps->pic_order_cnt_type == 1) {
        int n = sps->num_ref_frames_in_pic_order_cnt_cycle;
        int64_t abs_frame_num = n ? ctx->frame_num_offset + sh.frame_num : 0;
        if (sh.nal_ref_idc == 0 && abs_frame_num > 0)
            --abs_frame_num;
        int64_t expected = 0;
        if (abs_frame_num > 0) {
            int64_t delta_cycle = 0;
            for (int i = 0; i < n; ++i)
                delta_cycle += sps->offset_for_ref_frame[i];
            int64_t cycle = (abs_frame_num - 1) / n;
            int64_t in_cycle = (abs_frame_num - 1) % n;
            expected = cycle * delta_cycle;
            for (int64_t i = 0; i <= in_cycle; ++i)
                expected += sps->offset_for_ref_frame[i];
        }
        if (sh.nal_ref_idc == 0)
            expected += sps->offset_for_non_ref_pic;
        top = expected + sh.delta_poc[0];
        bottom = top + sps->offset_for_top_to_bottom_field + sh.delta_poc[1];
    } else {
        if (!sh.idr) {
            top = 2 * (ctx->frame_num_offset + sh.frame_num);
            if (sh.nal_ref_idc == 0)
                --top;
        }
        bottom = top;
    }
    return top < bottom ? top : bottom;
}

}  // namespace h264sw
