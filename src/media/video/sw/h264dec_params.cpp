// Unit scan, emulation-prevention removal and the parameter sets of the software
// decoder.
#include <cstring>

#include "dsp/bitreader.h"
#include "dsp/nal_scan.h"
#include "media/video/sw/h264dec_internal.h"

namespace h264sw {

bool find_unit(Context* ctx, uint8_t* from)
{
    uint8_t* end = ctx->in_end;
    if (from >= end || end - from < 3)
        return false;
    uint8_t* p = from;
    while (end - p >= 3 && !(p[0] == 0 && p[1] == 0 && p[2] == 1))
        ++p;
    if (end - p < 3 || end - p == 3)  // no prefix, or its 01 is the last byte
        return false;
    ctx->unit = p;
    ctx->removed = 0;
    uint8_t* body = p + 3;
    if (end - body < 2) {
        ctx->unit_len = static_cast<uint32_t>(end - p);
        return true;
    }
    uint8_t* w = body;
    int zeros = 0;
    uint8_t* unit_end = nullptr;
    for (uint8_t* r = body; r < end; ++r) {
        if (zeros == 0) {
            // pieces without two zeros in a row are taken as they are
            const size_t k = dsp::escape_free(r, size_t(end - r));
            if (k > 0) {
                if (w != r)
                    std::memmove(w, r, k);
                w += k;
                r += k;
                if (r == end)
                    break;
            }
        }
        uint8_t b = *r;
        if (zeros >= 2 && b < 3) {
            unit_end = w - 2;
            break;
        }
        if (zeros >= 2 && b == 3) {
            ++ctx->removed;
            zeros = 0;
            continue;
        }
        *w++ = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    if (!unit_end)
        unit_end = w;
    ctx->unit_len = static_cast<uint32_t>(unit_end - p);
    return true;
}

namespace {

struct Reader {
    dsp::BitReader br;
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

template <typename T>
void free_slot(T** slot)
{
    if (*slot) {
        h264dec_aligned_free(*slot);
        *slot = nullptr;
    }
}

}  // namespace

int32_t parse_sps(Context* ctx, const uint8_t* data, uint32_t size)
{
    Reader r;
    r.br.init(data, size);
    int profile = static_cast<int>(r.u(8));
    if (profile != 66)
        return H264DEC_ERR_UNSUPPORTED;
    int cs[3];
    for (int& c : cs)
        c = static_cast<int>(r.u(1));
    if (r.u(5) != 0)
        return H264DEC_ERR_BITSTREAM;
    int level = static_cast<int>(r.u(8));
    uint32_t id = r.ue();
    if (r.failed() || id >= kSpsSlots)
        return H264DEC_ERR_BITSTREAM;
    Sps*& slot = ctx->sps[id];
    if (!slot) {
        slot = static_cast<Sps*>(h264dec_aligned_alloc(sizeof(Sps)));
        if (!slot)
            return H264DEC_ERR_NO_MEMORY;
    }
    Sps* s = slot;
    std::memset(s, 0, sizeof(*s));
    s->profile_idc = profile;
    for (int i = 0; i < 3; ++i)
        s->constraint_set[i] = cs[i];
    s->level_idc = level;
    s->id = static_cast<int>(id);

    auto refuse = [&] {
        free_slot(&ctx->sps[id]);
        return H264DEC_ERR_BITSTREAM;
    };
    uint32_t v = r.ue();
    if (v > 12)
        return refuse();
    s->log2_max_frame_num_minus4 = static_cast<int>(v);
    v = r.ue();
    // Types above 2 do not exist; the picture order count could not be derived.
    if (v > 2)
        return refuse();
    s->pic_order_cnt_type = static_cast<int>(v);
    if (v == 0) {
        v = r.ue();
        if (v > 12)
            return refuse();
        s->log2_max_pic_order_cnt_lsb_minus4 = static_cast<int>(v);
    } else if (v == 1) {
        s->delta_pic_order_always_zero_flag = static_cast<int>(r.u(1));
        s->offset_for_non_ref_pic = r.se();
        s->offset_for_top_to_bottom_field = r.se();
        v = r.ue();
        if (v > 255)
            return refuse();
        s->num_ref_frames_in_pic_order_cnt_cycle = static_cast<int>(v);
        for (uint32_t i = 0; i < v; ++i)
            s->offset_for_ref_frame[i] = r.se();
    }
    v = r.ue();
    if (v > 16)
        return refuse();
    s->num_ref_frames = static_cast<int>(v);
    s->gaps_in_frame_num_value_allowed_flag = static_cast<int>(r.u(1));
    uint32_t w = r.ue();
    uint32_t h = r.ue();
    // Bounded before any arithmetic on them: a huge count would wrap the sizes below.
    if (w > 1023 || h > 1023)
        return refuse();
    s->pic_width_in_mbs_minus1 = static_cast<int>(w);
    s->pic_height_in_map_units_minus1 = static_cast<int>(h);
    s->frame_mbs_only_flag = static_cast<int>(r.u(1));
    if (!s->frame_mbs_only_flag)
        s->mb_adaptive_frame_field_flag = static_cast<int>(r.u(1));
    s->direct_8x8_inference_flag = static_cast<int>(r.u(1));
    s->frame_cropping_flag = static_cast<int>(r.u(1));
    if (s->frame_cropping_flag) {
        uint32_t c[4];
        for (uint32_t& x : c) {
            x = r.ue();
            if (x > 8192)
                return refuse();
        }
        s->crop_left = c[0] * 2;
        s->crop_right = c[1] * 2;
        s->crop_top = c[2] * 2;
        s->crop_bottom = c[3] * 2;
    }
    int64_t cw = 16 * int64_t(w + 1) - s->crop_left - s->crop_right;
    int64_t ch = 16 * int64_t(h + 1) - s->crop_top - s->crop_bottom;
    if (cw <= 0 || ch <= 0)
        return refuse();
    s->vui_parameters_present_flag = static_cast<int>(r.u(1));
    if (r.failed())
        return refuse();
    return 0;
}

int32_t parse_pps(Context* ctx, const uint8_t* data, uint32_t size)
{
    Reader r;
    r.br.init(data, size);
    uint32_t id = r.ue();
    if (r.failed() || id >= kPpsSlots)
        return H264DEC_ERR_BITSTREAM;
    Pps*& slot = ctx->pps[id];
    if (!slot) {
        slot = static_cast<Pps*>(h264dec_aligned_alloc(sizeof(Pps)));
        if (!slot)
            return H264DEC_ERR_NO_MEMORY;
    }
    Pps* p = slot;
    std::memset(p, 0, sizeof(*p));
    p->id = static_cast<int>(id);
    auto refuse = [&] {
        free_slot(&ctx->pps[id]);
        return H264DEC_ERR_BITSTREAM;
    };
    uint32_t sps_id = r.ue();
    if (sps_id >= kSpsSlots || !ctx->sps[sps_id])
        return refuse();
    const Sps* s = ctx->sps[sps_id];
    p->sps_id = static_cast<int>(sps_id);
    p->entropy_coding_mode_flag = static_cast<int>(r.u(1));
    p->pic_order_present_flag = static_cast<int>(r.u(1));
    if (p->entropy_coding_mode_flag)
        return refuse();
    uint32_t v = r.ue();
    if (v != 0)
        return refuse();
    uint32_t l0 = r.ue();
    uint32_t l1 = r.ue();
    if (l0 >= 16 || l1 >= 16)
        return refuse();
    int cap = s->num_ref_frames > 0 ? s->num_ref_frames - 1 : 0;
    p->num_ref_idx_l0_active_minus1 = static_cast<int>(l0) > cap ? cap : static_cast<int>(l0);
    p->num_ref_idx_l1_active_minus1 = static_cast<int>(l1) > cap ? cap : static_cast<int>(l1);
    p->weighted_pred_flag = static_cast<int>(r.u(1));
    p->weighted_bipred_idc = static_cast<int>(r.u(2));
    int32_t qp = 26 + r.se();
    p->pic_init_qp = qp < 0 ? 0 : qp > 51 ? 51 : qp;
    p->pic_init_qs = 26 + r.se();
    int32_t cqp = r.se();
    if (cqp < -12 || cqp > 12)
        return refuse();
    p->chroma_qp_index_offset = cqp;
    p->deblocking_filter_control_present_flag = static_cast<int>(r.u(1));
    p->constrained_intra_pred_flag = static_cast<int>(r.u(1));
    p->redundant_pic_cnt_present_flag = static_cast<int>(r.u(1));
    // With weighted prediction the slice headers carry a weight table this decoder
    // does not read: they could not be parsed.
    if (p->constrained_intra_pred_flag || p->weighted_pred_flag || r.failed())
        return refuse();
    return 0;
}

void free_param_sets(Context* ctx)
{
    for (Sps*& s : ctx->sps)
        free_slot(&s);
    for (Pps*& p : ctx->pps)
        free_slot(&p);
}

}  // namespace h264sw
