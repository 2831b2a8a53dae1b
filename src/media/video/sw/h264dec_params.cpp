// Unit scan and the parameter sets of the software decoder.
#include <algorithm>
#include <cstring>

#include "dsp/bitreader.h"
#include "media/video/h264/params.h"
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
    // Unescaped in place up to the next start code.
    const h264::Unescaped u = h264::unescape_nal(body, size_t(end - body), body, h264::UnitEnd::kStartCode);
    ctx->removed = static_cast<uint32_t>(u.removed);
    ctx->unit_len = static_cast<uint32_t>(body + u.size - p);
    return true;
}

namespace {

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
    // The Baseline profile alone, without constraint_set3_flag to constraint_set5_flag
    // or reserved bits: any other set is refused before its slot is looked at.
    if (size == 0 || data[0] != 66)
        return H264DEC_ERR_UNSUPPORTED;
    if (size >= 2 && (data[1] & 0x1F) != 0)
        return H264DEC_ERR_BITSTREAM;
    const int id = h264::sps_id_of(data, size);
    if (id < 0)
        return H264DEC_ERR_BITSTREAM;
    Sps*& slot = ctx->sps[id];
    if (!slot) {
        slot = static_cast<Sps*>(h264dec_aligned_alloc(sizeof(Sps)));
        if (!slot)
            return H264DEC_ERR_NO_MEMORY;
    }
    // The VUI carries nothing this decoder uses.
    if (h264::parse_sps(data, size, h264::Tail::kIgnore, slot) != h264::Error::kNone) {
        free_slot(&ctx->sps[id]);
        return H264DEC_ERR_BITSTREAM;
    }
    return 0;
}

int32_t parse_pps(Context* ctx, const uint8_t* data, uint32_t size)
{
    const int id = h264::pps_id_of(data, size);
    if (id < 0)
        return H264DEC_ERR_BITSTREAM;
    Pps*& slot = ctx->pps[id];
    if (!slot) {
        slot = static_cast<Pps*>(h264dec_aligned_alloc(sizeof(Pps)));
        if (!slot)
            return H264DEC_ERR_NO_MEMORY;
    }
    Pps* p = slot;
    const h264::Pps& set = p->set;
    const Sps* s = nullptr;
    // Nothing after redundant_pic_cnt_present_flag changes a Baseline picture.
    if (h264::parse_pps(data, size, h264::Tail::kIgnore, nullptr, &p->set) == h264::Error::kNone)
        s = ctx->sps[set.seq_parameter_set_id];
    // CAVLC, one slice group and no constrained intra prediction only. With weighted
    // prediction the slice headers carry a weight table this decoder does not read:
    // they could not be parsed.
    if (!s || set.entropy_coding_mode_flag || set.num_slice_groups_minus1 != 0 ||
        set.num_ref_idx_l0_default_active_minus1 >= 16 || set.num_ref_idx_l1_default_active_minus1 >= 16 ||
        set.constrained_intra_pred_flag || set.weighted_pred_flag) {
        free_slot(&ctx->pps[id]);
        return H264DEC_ERR_BITSTREAM;
    }
    const int cap = s->num_ref_frames > 0 ? s->num_ref_frames - 1 : 0;
    p->num_ref_idx_l0_active_minus1 = std::min(set.num_ref_idx_l0_default_active_minus1, cap);
    p->num_ref_idx_l1_active_minus1 = std::min(set.num_ref_idx_l1_default_active_minus1, cap);
    p->pic_init_qp = static_cast<int>(std::clamp<int64_t>(26 + int64_t(set.pic_init_qp_minus26), 0, 51));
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
