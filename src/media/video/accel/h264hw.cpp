// Entry points of the accelerator decoder: one NAL unit per call.
#include "media/video/accel/h264hw.h"

#include <cstring>
#include <new>

#include "dsp/h264_tables.h"
#include "media/video/accel/h264hw_internal.h"
#include "media/video/common/video_mem.h"

struct H264HwContext : h264hw::Ctx {};

namespace h264hw {

namespace vaccel = plat::vaccel;

namespace {

// The accelerator library is set up once for the process, however many decoders it opens.
bool g_library_ready = false;

void fill_info(Ctx* c, H264HwDecodeInfo* info)
{
    if (!info)
        return;
    info->nal_unit_type = static_cast<uint32_t>(c->nal_unit_type);
    info->nal_ref_idc = static_cast<uint32_t>(c->nal_ref_idc);
    const Sps* s = c->active_sps ? c->active_sps : c->last_sps;
    if (!info->picture && s) {
        info->width = 16u * (s->pic_width_in_mbs_minus1 + 1);
        info->height = 16u * (s->pic_height_in_map_units_minus1 + 1);
    }
}

void output(Ctx* c, PictureBuffer* pb, H264HwPicture* pic, H264HwDecodeInfo* info)
{
    const vaccel::SurfaceDesc& d = pb->words;
    std::memset(pic, 0, sizeof *pic);
    pic->width_y = d.width_y;
    pic->width_u = pic->width_v = d.width_c;
    pic->height_y = d.height_y;
    pic->height_u = pic->height_v = d.height_c;
    pic->pitch_y = d.pitch_y;
    pic->pitch_u = pic->pitch_v = d.pitch_c;
    pic->y = d.y;
    pic->u = d.u;
    pic->v = d.v;
    if (info) {
        info->picture = 1;
        info->width = d.width_y;
        info->height = d.height_y;
        info->output_count = c->output_count;
        info->mb_info = c->mb_info;
        info->mvs = c->mvs;
        info->ref_idx = c->ref_idx;
    }
}

// True when the slice in c->sh begins a new picture (the first-slice rules of the
// standard), compared with the fields of the picture being decoded.
bool new_picture(const Ctx* c)
{
    const PictureFields& f = c->pic_fields;
    const SliceHeader& h = c->sh;
    if (h.frame_num != f.frame_num || h.pic_parameter_set_id != f.pps_id ||
        (h.nal_ref_idc == 0) != (f.nal_ref_idc == 0) || h.idr != f.idr || (h.idr && h.idr_pic_id != f.idr_pic_id))
        return true;
    const Sps* s = c->active_sps;
    if (s->pic_order_cnt_type == 0 &&
        (h.pic_order_cnt_lsb != f.pic_order_cnt_lsb || h.delta_pic_order_cnt_bottom != f.delta_pic_order_cnt_bottom))
        return true;
    if (s->pic_order_cnt_type == 1 &&
        (h.delta_pic_order_cnt[0] != f.delta_pic_order_cnt[0] || h.delta_pic_order_cnt[1] != f.delta_pic_order_cnt[1]))
        return true;
    return false;
}

// A picture left with macroblocks missing when the next one begins.
void finish_incomplete(Ctx* c)
{
    if (!c->active_sps || !c->cur) {
        c->mbs_outstanding = 0;
        c->picture_open = false;
        return;
    }
    if (c->options.conceal)
        conceal_picture(c);
    if (c->pic_fields.nal_ref_idc != 0) {
        c->cur = store_picture(c, c->cur, c->pic_fields);
        output_picture(c);  // not shown: the picture was not decoded whole
    }
    ++c->output_count;
    c->prev_frame_num = c->pic_fields.frame_num;
    c->mbs_outstanding = 0;
    c->picture_open = false;
}

int decode_slice(Ctx* c, H264HwPicture* pic, H264HwDecodeInfo* info)
{
    if (parse_slice_header_start(c) < 0)
        return H264HW_ERR_BITSTREAM;
    Pps* pps = c->pps[c->sh.pic_parameter_set_id];
    if (!pps)
        return H264HW_ERR_NO_PARAM_SET;
    Sps* sps = c->sps[pps->seq_parameter_set_id];
    if (!sps)
        return H264HW_ERR_NO_PARAM_SET;
    int w = sps->pic_width_in_mbs_minus1 + 1, h = sps->pic_height_in_map_units_minus1 + 1;
    // A new sequence may keep more (or fewer) reference frames at the same size:
    // the frame stores follow its count as they follow its size.
    const int stores = sps->num_ref_frames < 1 ? 1 : sps->num_ref_frames;
    if (w != c->width_mbs || h != c->height_mbs || stores != c->capacity || !c->cur) {
        c->width_mbs = w;
        c->height_mbs = h;
        if (alloc_picture_buffers(c, sps->num_ref_frames) < 0)
            return H264HW_ERR_NO_MEMORY;
        c->mbs_outstanding = 0;
        c->picture_open = false;
    }
    Sps* old_sps = c->active_sps;
    Pps* old_pps = c->active_pps;
    c->active_sps = sps;
    c->active_pps = pps;
    if (parse_slice_header(c) < 0 || c->sh.first_mb_in_slice >= uint32_t(c->pic_size)) {
        c->active_sps = old_sps;
        c->active_pps = old_pps;
        return H264HW_ERR_BITSTREAM;
    }
    // A decoder may drop redundant coded slices: the primary ones carry the picture.
    if (c->sh.redundant_pic_cnt > 0)
        return 0;
    if (c->picture_open && new_picture(c)) {
        // the slices of the new picture were parsed with its own sets; the old picture
        // is finished with its own fields
        c->active_sps = old_sps ? old_sps : sps;
        c->active_pps = old_pps ? old_pps : pps;
        finish_incomplete(c);
        c->active_sps = sps;
        c->active_pps = pps;
    }
    if (!c->picture_open) {
        c->idr_flag = c->sh.idr;
        if (c->sh.idr)
            c->prev_frame_num = c->sh.frame_num;
        compute_poc(c);
        c->prev_mmco5 = false;
        c->frame_num = c->sh.frame_num;
        // Only the information words are cleared: the per-block arrays of a macroblock
        // are read (by its neighbours, the deblocking and the caller) only once it has
        // been decoded in this picture, and decoding one writes all of them.
        std::memset(c->mb_info, 0, 4 * size_t(c->pic_size));
        c->slice_count = 0;
        c->mbs_outstanding = c->pic_size;
        c->picture_open = true;
        PictureFields& f = c->pic_fields;
        f.nal_ref_idc = c->sh.nal_ref_idc;
        f.idr = c->sh.idr;
        f.slice_type = c->sh.slice_type;
        f.frame_num = c->sh.frame_num;
        f.idr_pic_id = c->sh.idr_pic_id;
        f.pic_order_cnt_lsb = c->sh.pic_order_cnt_lsb;
        f.delta_pic_order_cnt_bottom = c->sh.delta_pic_order_cnt_bottom;
        f.delta_pic_order_cnt[0] = c->sh.delta_pic_order_cnt[0];
        f.delta_pic_order_cnt[1] = c->sh.delta_pic_order_cnt[1];
        f.pps_id = c->sh.pic_parameter_set_id;
        f.marking = c->sh.marking;
    }
    c->qp = 26 + pps->pic_init_qp_minus26 + c->sh.slice_qp_delta;
    c->qpc = dsp::h264::chroma_qp(c->qp, pps->chroma_qp_index_offset);
    if (fmo_build_map(c) < 0)
        return H264HW_ERR_BITSTREAM;
    ++c->slice_count;
    init_ref_list(c);
    int r = decode_slice_data(c);
    if (r < 0)
        return r;
    if (check_trailing_bits(c) < 0)
        r = H264HW_ERR_BITSTREAM;
    if (c->mbs_outstanding > 0)
        return r;

    // the picture is complete
    int deb = deblock_picture(c);
    PictureBuffer* out;
    if (c->pic_fields.nal_ref_idc != 0) {
        c->cur = store_picture(c, c->cur, c->pic_fields);
        out = output_picture(c);
    } else {
        out = c->cur;
    }
    c->prev_frame_num = c->frame_num;
    c->picture_open = false;
    if (out)
        output(c, out, pic, info);
    ++c->output_count;
    if (deb < 0)
        return deb;
    return r;
}

}  // namespace

}  // namespace h264hw

using namespace h264hw;

int h264hw_global_init()
{
    if (g_library_ready)
        return 0;
    if (vaccel::init(1) != 0)
        return H264HW_ERR_INIT;
    g_library_ready = true;
    return 0;
}

void h264hw_global_deinit()
{
    if (!g_library_ready)
        return;
    vaccel::deinit();
    g_library_ready = false;
}

H264HwContext* h264hw_open(const H264HwOptions* options)
{
    auto* c = static_cast<H264HwContext*>(video::mem_alloc(sizeof(H264HwContext)));
    if (!c)
        return nullptr;
    c->mb = static_cast<MbState*>(video::mem_alloc(sizeof(MbState)));
    if (!c->mb) {
        video::mem_free(c);
        return nullptr;
    }
    if (options)
        c->options = *options;
    // The library itself stays with global_init / global_deinit, whatever happens here.
    if (vaccel::dec_init(6, 0, 1) != 0) {
        video::mem_free(c->mb);
        video::mem_free(c);
        return nullptr;
    }
    c->magic = H264HW_MAGIC;
    c->self = c;
    return c;
}

void h264hw_close(H264HwContext* handle)
{
    if (!handle || handle->magic != H264HW_MAGIC || handle->self != handle)
        return;
    Ctx* c = handle;
    free_picture_buffers(c);
    for (Pps*& p : c->pps)
        if (p) {
            video::mem_free(p);
            p = nullptr;
        }
    for (Sps*& s : c->sps)
        if (s) {
            video::mem_free(s);
            s = nullptr;
        }
    vaccel::dec_deinit();
    video::mem_free(c->mb);
    c->magic = 0;
    video::mem_free(c);
}

int h264hw_decode(H264HwContext* handle, uint8_t* data, int32_t length, uint32_t, H264HwPicture* picture,
                  H264HwDecodeInfo* info)
{
    if (!handle || handle->magic != H264HW_MAGIC || handle->self != handle || !data || length <= 0 || !picture)
        return H264HW_ERR_BAD_ARG;
    Ctx* c = handle;
    if (info)
        std::memset(info, 0, sizeof *info);
    c->input = data;
    c->input_length = length;
    c->skipped = 0;
    int32_t start = 0;
    if (c->options.skip_prefix) {
        start = find_start_code(data, length);
        if (start < 0)
            return H264HW_ERR_BITSTREAM;
        c->skipped = static_cast<uint32_t>(start);
    }
    // The unit ends where the next start code (00 00 00 or 00 00 01) begins.
    int32_t end = length;
    for (int32_t i = start; i + 2 < length; ++i) {
        if (data[i + 2] > 1) {
            i += 2;
            continue;
        }
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] <= 1) {
            end = i;
            break;
        }
    }
    if (info)
        info->consumed = static_cast<uint32_t>(end);
    uint8_t* unit = data + start;
    const h264::Unescaped u = h264::unescape_nal(unit, size_t(end - start), unit, h264::UnitEnd::kLength);
    c->skipped += static_cast<uint32_t>(u.removed);
    auto n = static_cast<int32_t>(u.size);
    // trailing zero bytes are not RBSP
    while (n > 0 && unit[n - 1] == 0)
        --n;
    c->br.init(unit, static_cast<size_t>(n));
    if (n == 0 || parse_nal_header(c) < 0)
        return H264HW_ERR_BITSTREAM;
    int r = 0;
    switch (c->nal_unit_type) {
    case 7: {
        int id = h264::sps_id_of(c->br.data + 1, c->br.size - 1);
        if (id < 0)
            return H264HW_ERR_SPS;
        Sps*& slot = c->sps[id];
        if (!slot) {
            slot = static_cast<Sps*>(video::mem_alloc(sizeof(Sps)));
            if (!slot)
                return H264HW_ERR_NO_MEMORY;
        }
        // An active set is replaced only between pictures: a new one takes effect with
        // the next picture, so the picture being decoded keeps its copy.
        Sps parsed;
        if (parse_sps(c, &parsed) < 0) {
            if (c->picture_open && c->active_sps == slot)
                finish_incomplete(c);
            if (c->active_sps == slot)
                c->active_sps = nullptr;
            if (c->last_sps == slot)
                c->last_sps = nullptr;
            video::mem_free(slot);
            slot = nullptr;
            r = H264HW_ERR_SPS;
            break;
        }
        if (c->picture_open && c->active_sps == slot && std::memcmp(&parsed, slot, sizeof parsed) != 0) {
            // a changed active sequence ends the picture in progress
            finish_incomplete(c);
        }
        // Copied whole, padding included: the next set of this id is compared bytewise.
        std::memcpy(slot, &parsed, sizeof parsed);
        c->last_sps = slot;
        break;
    }
    case 8: {
        int id = h264::pps_id_of(c->br.data + 1, c->br.size - 1);
        if (id < 0)
            return H264HW_ERR_PPS;
        Pps*& slot = c->pps[id];
        if (!slot) {
            slot = static_cast<Pps*>(video::mem_alloc(sizeof(Pps)));
            if (!slot)
                return H264HW_ERR_NO_MEMORY;
        }
        Pps parsed;
        if (parse_pps(c, &parsed) < 0) {
            if (c->picture_open && c->active_pps == slot)
                finish_incomplete(c);
            if (c->active_pps == slot)
                c->active_pps = nullptr;
            video::mem_free(slot);
            slot = nullptr;
            r = H264HW_ERR_PPS;
            break;
        }
        if (c->picture_open && c->active_pps == slot) {
            bool same = parsed.num_slice_groups_minus1 == 0 && slot->num_slice_groups_minus1 == 0 &&
                        std::memcmp(&parsed, slot, sizeof parsed) == 0;
            if (!same)
                finish_incomplete(c);
        }
        std::memcpy(slot, &parsed, sizeof parsed);
        break;
    }
    case 9:
        c->br.get(3);
        if (check_trailing_bits(c) < 0)
            r = H264HW_ERR_BITSTREAM;
        break;
    case 12:
    case 6: break;
    case 1:
    case 5: r = decode_slice(c, picture, info); break;
    default: r = H264HW_ERR_BITSTREAM; break;
    }
    fill_info(c, info);
    return r;
}

bool h264hw_crop_window(const H264HwContext* handle, int* left, int* right, int* top, int* bottom)
{
    if (!handle || handle->magic != H264HW_MAGIC || !handle->active_sps)
        return false;
    const Sps* s = handle->active_sps;
    const h264::CropWindow crop = h264::crop_window(*s);
    *left = crop.left;
    *right = crop.right;
    *top = crop.top;
    *bottom = crop.bottom;
    return true;
}
