// Sequence start, the unit walk of one call and the finishing of a picture.
#include <cstring>

#include "media/video/sw/h264dec_internal.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with __SANITIZE_ADDRESS__, Clang through __has_feature. That test
// has an #if of its own because a preprocessor without __has_feature could not parse the call.
#define QV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ASAN 1
#endif
#endif
#ifndef QV_ASAN
#define QV_ASAN 0
#endif
#if QV_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace h264sw {

namespace {

// The largest frame any level allows, in macroblocks, and the longest side that such a
// frame may have (sqrt(8 * MaxFS)). Sizes beyond them are refused before anything is
// allocated: they come from untrusted files.
constexpr int kMaxFrameMbs = 36864;
constexpr int kMaxSideMbs = 543;

// Stores in the shared block start on 64-byte boundaries and are kept apart by a gap
// that the address sanitizer, when present, reports as out of bounds.
constexpr size_t kStoreGap = 64;

size_t round_up(size_t n) { return (n + 63) & ~size_t(63); }

#if QV_ASAN
// Poisons the slack after the last macroblock entry, the unused end of each store and whatever the
// block holds beyond the last store. It reads arena_stores, so init_sequence sets that count
// before calling it.
void guard_arena(Context* ctx, size_t mb_bytes, size_t store_bytes, size_t used)
{
    auto* base = static_cast<uint8_t*>(ctx->arena.address);
    ASAN_POISON_MEMORY_REGION(base + sizeof(MbInfo) * size_t(ctx->mbs), mb_bytes - sizeof(MbInfo) * size_t(ctx->mbs));
    for (int i = 0; i < ctx->arena_stores; ++i) {
        uint8_t* end = base + mb_bytes + store_bytes * size_t(i) + used;
        ASAN_POISON_MEMORY_REGION(end, store_bytes - used);
    }
    uint8_t* tail = base + mb_bytes + store_bytes * size_t(ctx->arena_stores);
    ASAN_POISON_MEMORY_REGION(tail, ctx->arena.size - size_t(tail - base));
}

// Lifts the poison from the whole block. release_sequence needs this before it gives the memory
// back, since the marks belong to the addresses and would otherwise hit their next user.
void unguard_arena(Context* ctx)
{
    if (ctx->arena.address)
        ASAN_UNPOISON_MEMORY_REGION(ctx->arena.address, ctx->arena.size);
}
#else
void guard_arena(Context*, size_t, size_t, size_t) {}
void unguard_arena(Context*) {}
#endif

}  // namespace

// Divides the level's picture buffer size in bytes by the size of one frame, at 384 bytes a
// macroblock (256 luma and 128 chroma samples), and keeps the result within 1 to 16. At level 30 a
// frame of 45 by 36 macroblocks takes 622080 bytes, so 3110400 gives 5 stores. An unlisted level
// gives 0, which init_sequence turns into an unsupported error.
int stores_for_level(int level_idc, int mbs)
{
    int64_t dpb;
    switch (level_idc) {
    case 10: dpb = 152064; break;
    case 11: dpb = 345600; break;
    case 12:
    case 13:
    case 20: dpb = 912384; break;
    case 21: dpb = 1824768; break;
    case 22:
    case 30: dpb = 3110400; break;
    case 31: dpb = 6912000; break;
    case 32: dpb = 7864320; break;
    case 40:
    case 41:
    case 42: dpb = 12582912; break;
    case 50: dpb = 42393600; break;
    case 51: dpb = 70778880; break;
    default: return 0;
    }
    int64_t n = dpb / (int64_t(mbs) * 384);
    return n < 1 ? 1 : (n > 16 ? 16 : static_cast<int>(n));
}

void release_sequence(Context* ctx)
{
    // Stores below arena_stores point into the shared block and must not be freed one by one; only
    // those after them have a block of their own. This has to run before the table is cleared, as
    // the block pointers are lost there.
    for (int i = ctx->arena_stores; i < ctx->n_alloc; ++i)
        h264dec_aligned_free(ctx->stores[i].block);
    std::memset(ctx->stores, 0, sizeof ctx->stores);
    unguard_arena(ctx);
    plat::zeroed_free(ctx->arena);
    ctx->arena_stores = 0;
    ctx->mb = nullptr;
    ctx->n_alloc = 0;
    ctx->n_stores = 0;
    std::memset(ctx->nonref, 0, sizeof ctx->nonref);
    std::memset(ctx->short_term, 0, sizeof ctx->short_term);
    std::memset(ctx->long_term, 0, sizeof ctx->long_term);
    ctx->short_count = ctx->long_count = 0;
    ctx->base_count = 0;
    ctx->cur = ctx->last_decoded = ctx->last_output = ctx->out_pic = nullptr;
    ctx->seq_started = false;
}

int32_t init_sequence(Context* ctx, const Sps* sps)
{
    int mbw = sps->pic_width_in_mbs_minus1 + 1;
    int mbh = sps->pic_height_in_map_units_minus1 + 1;
    if (mbw > kMaxSideMbs || mbh > kMaxSideMbs || mbw * mbh > kMaxFrameMbs ||
        (ctx->frame_mbs_limit > 0 && mbw * mbh > ctx->frame_mbs_limit))
        return H264DEC_ERR_UNSUPPORTED;
    int n = stores_for_level(sps->level_idc, mbw * mbh);
    if (n == 0)
        return H264DEC_ERR_UNSUPPORTED;
    // The refusals above leave the old sequence as it was. From here on it is gone, and a failed
    // allocation leaves seq_started false, so the next slice tries again.
    release_sequence(ctx);
    ctx->mbw = mbw;
    ctx->mbh = mbh;
    ctx->mbs = mbw * mbh;
    ctx->num_ref_frames = sps->num_ref_frames;
    ctx->max_refs = sps->num_ref_frames < 1 ? 1 : sps->num_ref_frames;
    const h264::CropWindow crop = h264::crop_window(*sps);
    ctx->crop_l = crop.left;
    ctx->crop_r = crop.right;
    ctx->crop_t = crop.top;
    ctx->crop_b = crop.bottom;
    int pitch = 16 * mbw;
    size_t luma = size_t(pitch) * size_t(mbh) * 16;
    // One zeroed block for the macroblock entries and the N + 1 stores: fresh memory
    // is zero, so only the chroma planes need writing, and first touching it costs a
    // few page faults rather than one per 4 KB.
    size_t mb_bytes = round_up(sizeof(MbInfo) * size_t(ctx->mbs));
    size_t store_bytes = round_up(luma * 3 / 2) + kStoreGap;
    ctx->arena = plat::zeroed_alloc(mb_bytes + store_bytes * size_t(n + 1));
    if (!ctx->arena.address)
        return H264DEC_ERR_NO_MEMORY;
    auto* base = static_cast<uint8_t*>(ctx->arena.address);
    ctx->mb = reinterpret_cast<MbInfo*>(base);
    for (int i = 0; i < ctx->mbs; ++i)
        ctx->mb[i].status = kStatusLost;
    // A chroma plane has half the luma's pitch and height, so the crop is halved too: 8 rows cut
    // at the top skip 4 chroma rows.
    ctx->crop_off_y = size_t(ctx->crop_t) * size_t(pitch) + size_t(ctx->crop_l);
    ctx->crop_off_c = size_t(ctx->crop_t / 2) * size_t(pitch / 2) + size_t(ctx->crop_l / 2);
    for (int i = 0; i <= n; ++i) {
        FrameStore* f = &ctx->stores[i];
        uint8_t* block = base + mb_bytes + store_bytes * size_t(i);
        // New stores are black so that nothing uninitialised ever reaches the caller.
        std::memset(block + luma, 128, luma / 2);
        std::memset(f, 0, sizeof(*f));
        f->block = block;
        f->pitch = pitch;
        f->width = 16 * mbw - ctx->crop_l - ctx->crop_r;
        f->height = 16 * mbh - ctx->crop_t - ctx->crop_b;
        f->y = block;
        f->u = block + luma;
        f->v = block + luma + luma / 4;
        f->cy = f->y + ctx->crop_off_y;
        f->cu = f->u + ctx->crop_off_c;
        f->cv = f->v + ctx->crop_off_c;
        f->long_term_idx = -1;
        ctx->n_alloc = i + 1;
        ctx->nonref[i] = f;
    }
    ctx->arena_stores = n + 1;
    guard_arena(ctx, mb_bytes, store_bytes, luma * 3 / 2);
    ctx->n_stores = n;
    ctx->seq_started = true;
    ctx->prev_frame_num = 0;
    ctx->prev_ref_frame_num = 0;
    ctx->frame_num_offset = ctx->prev_frame_num_offset = 0;
    ctx->prev_poc_msb = ctx->prev_poc_lsb = 0;
    return 0;
}

namespace {

// First slice of a new picture (the comparisons of the standard's first-slice rule).
bool starts_new_picture(const Context* ctx, const ParsedSlice& slice_a, const ParsedSlice& slice_b)
{
    const h264::SliceHeader& a = slice_a.hdr;
    const h264::SliceHeader& b = slice_b.hdr;
    const Sps* sps = ctx->active_sps;
    if (a.frame_num != b.frame_num || a.pic_parameter_set_id != b.pic_parameter_set_id || a.idr != b.idr ||
        (a.nal_ref_idc == 0) != (b.nal_ref_idc == 0))
        return true;
    // Two IDR pictures in a row both have frame_num 0, so idr_pic_id must tell them apart.
    if (a.idr && a.idr_pic_id != b.idr_pic_id)
        return true;
    if (sps->pic_order_cnt_type == 0 &&
        (a.pic_order_cnt_lsb != b.pic_order_cnt_lsb || a.delta_pic_order_cnt_bottom != b.delta_pic_order_cnt_bottom))
        return true;
    if (sps->pic_order_cnt_type == 1 &&
        (a.delta_pic_order_cnt[0] != b.delta_pic_order_cnt[0] || a.delta_pic_order_cnt[1] != b.delta_pic_order_cnt[1]))
        return true;
    return false;
}

// Needs active_sps and active_pps already set, because derive_poc reads them. When no store is
// free it leaves cur null, which handle_slice reports as lack of memory.
void start_picture(Context* ctx, const ParsedSlice& sh)
{
    FrameStore* f = take_free_store(ctx);
    if (!f)
        return;
    ctx->cur = f;
    f->frame_num = static_cast<int32_t>(sh.hdr.frame_num);
    f->waiting = 0;
    f->long_term_idx = -1;
    ctx->pic_sh = sh;
    ctx->decoded_mbs = 0;
    ctx->complete_rows = 0;
    ctx->filtered_rows = 0;
    ctx->prev_had_mmco5 = false;
    ctx->pic_first_serial = ctx->slice_serial + 1;
    // Statuses from the previous picture must go: handle_slice takes a macroblock that is not lost
    // as already decoded and would drop the new picture's slices as repeats.
    for (int i = 0; i < ctx->mbs; ++i)
        ctx->mb[i].status = kStatusLost;
    build_base_list(ctx);
    f->poc = derive_poc(ctx, sh);
}

// Closes the current picture, whole or not. Lost macroblocks are concealed before deblocking so
// that the filter runs over a full picture, and filtering comes before marking and the choice of
// output. The prev_ values stored here are what derive_poc starts from for the next picture.
void finish_picture(Context* ctx)
{
    if (ctx->decoded_mbs < ctx->mbs)
        conceal_picture(ctx);
    deblock_picture(ctx);
    FrameStore* cur = ctx->cur;
    const h264::SliceHeader& sh = ctx->pic_sh.hdr;
    ctx->last_decoded = cur;
    mark_finished_picture(ctx);
    if (ctx->prev_had_mmco5) {
        ctx->prev_frame_num_offset = 0;
        ctx->prev_frame_num = 0;
        ctx->prev_ref_frame_num = 0;
        ctx->prev_poc_msb = 0;
        ctx->prev_poc_lsb = 0;
    } else {
        ctx->prev_frame_num_offset = ctx->frame_num_offset;
        ctx->prev_frame_num = static_cast<int32_t>(sh.frame_num);
        // Only reference pictures move these three values, the base for the order count and the
        // gap check; other pictures leave them as they were.
        if (sh.nal_ref_idc) {
            ctx->prev_ref_frame_num = static_cast<int32_t>(sh.frame_num);
            ctx->prev_poc_msb = ctx->poc_msb;
            ctx->prev_poc_lsb = sh.pic_order_cnt_lsb;
        }
    }
    choose_output(ctx, false);
}

constexpr int32_t kEndWalk = -1;

// One slice unit. kEndWalk leaves the unit for the next call.
int32_t handle_slice(Context* ctx, const uint8_t* payload, uint32_t payload_len)
{
    dsp::BitReader br;
    br.init(payload, payload_len);
    ParsedSlice slice;
    int32_t rc = parse_slice_header(ctx, br, &slice);
    const h264::SliceHeader& sh = slice.hdr;
    if (rc)
        return rc;
    // Redundant copies of slices add nothing to a picture whose primary slices arrived.
    if (sh.redundant_pic_cnt > 0)
        return 0;
    const Pps* pps = ctx->pps[sh.pic_parameter_set_id];
    const Sps* sps = ctx->sps[pps->set.seq_parameter_set_id];
    int mbw = sps->pic_width_in_mbs_minus1 + 1, mbh = sps->pic_height_in_map_units_minus1 + 1;
    if (ctx->cur) {
        if (starts_new_picture(ctx, ctx->pic_sh, slice) || sps != ctx->active_sps)
            return kEndWalk;
    }
    // Decoding can begin at any slice, as the first one sets up the sequence even when it is not
    // IDR. Once running, a new size or reference count is taken up only at an IDR slice between
    // pictures.
    if (!ctx->seq_started ||
        (sh.idr && !ctx->cur && (mbw != ctx->mbw || mbh != ctx->mbh || sps->num_ref_frames != ctx->num_ref_frames))) {
        rc = init_sequence(ctx, sps);
        if (rc)
            return rc;
    } else if (!ctx->cur && (mbw != ctx->mbw || mbh != ctx->mbh)) {
        // A new size only takes effect at an IDR picture.
        return H264DEC_ERR_BITSTREAM;
    }
    ctx->active_sps = sps;
    ctx->active_pps = pps;
    if (!ctx->cur) {
        if (sh.idr) {
            idr_handling(ctx);
        } else {
            // With log2_max_frame_num_minus4 at 0, max is 16: after 15 the number 0 follows
            // without a gap, while 2 means that 0 and 1 are missing.
            int32_t max = int32_t(1) << (sps->log2_max_frame_num_minus4 + 4);
            const int32_t frame_num = static_cast<int32_t>(sh.frame_num);
            if (sps->gaps_in_frame_num_value_allowed_flag && frame_num != ctx->prev_ref_frame_num &&
                frame_num != (ctx->prev_ref_frame_num + 1) % max)
                fill_frame_num_gap(ctx, frame_num);
        }
        start_picture(ctx, slice);
        if (!ctx->cur)
            return H264DEC_ERR_NO_MEMORY;
    } else if (ctx->mb[sh.first_mb_in_slice].status != kStatusLost) {
        // A slice whose first macroblock is already decoded repeats one that arrived.
        return 0;
    }
    ctx->sh = slice;
    rc = build_slice_list(ctx, slice);
    if (rc)
        return rc;
    // The slice data end: the last one bit of the unit is the stop bit.
    size_t end = payload_len;
    // Skipping the trailing zero bytes also keeps __builtin_ctz from a zero argument, for which
    // its result is undefined.
    while (end > 0 && payload[end - 1] == 0)
        --end;
    // Bits count from the top of a byte: a lone byte 0xA0 has five zeros below its last one bit,
    // so end_bit is 8 - 1 - 5 = 2 and the data are bits 0 and 1. An all-zero payload gives 0.
    size_t end_bit = 0;
    if (end > 0)
        end_bit = end * 8 - 1 - static_cast<size_t>(__builtin_ctz(payload[end - 1]));
    return decode_slice_data(ctx, br, end_bit);
}

}  // namespace

// Walks the units from in_start until a picture is complete, a unit belongs to the next picture or
// no further unit is found. One call finishes at most one picture, and consumed tells how far the
// input was used.
int32_t decode_nal_units(Context* ctx)
{
    int32_t result = 0;
    uint8_t* pos = ctx->in_start;
    ctx->last_nal_type = 0;
    ctx->out_pic = nullptr;
    while (pos < ctx->in_end && find_unit(ctx, pos)) {
        uint8_t* unit = ctx->unit;
        uint32_t len = ctx->unit_len;
        // A unit with nothing after its prefix keeps type 12, which falls to the default case and
        // is skipped.
        int type = 12;
        if (len > 3) {
            uint8_t hdr = unit[3];
            ctx->nal_ref_idc = (hdr >> 5) & 3;
            type = hdr & 31;
        }
        ctx->nal_unit_type = type;
        const uint8_t* payload = unit + 4;
        uint32_t payload_len = len > 4 ? len - 4 : 0;
        bool end_walk = false;
        switch (type) {
        case 1:
        case 5: {
            int32_t rc = handle_slice(ctx, payload, payload_len);
            if (rc == kEndWalk) {
                end_walk = true;
                break;
            }
            ctx->last_nal_type = type;
            // An error in one slice does not stop the walk: later slices can still fill the
            // picture, and the code is returned only if no picture comes out.
            if (rc)
                result = rc;
            break;
        }
        case 2:
        case 3:
        case 4: result = H264DEC_ERR_UNSUPPORTED; break;
        case 7:
        case 8: {
            // A parameter set after the slices of a picture begins the next access unit.
            if (ctx->cur) {
                end_walk = true;
                break;
            }
            int32_t rc = type == 7 ? parse_sps(ctx, payload, payload_len) : parse_pps(ctx, payload, payload_len);
            if (rc) {
                // find_unit shortened the unit in place, so removed is added to reach its end in
                // the input. The bad set then counts as consumed.
                ctx->consumed = static_cast<uint32_t>(unit + len + ctx->removed - ctx->in_start);
                return rc;
            }
            break;
        }
        case 6:
        case 9:
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
            // These begin an access unit too.
            if (ctx->cur)
                end_walk = true;
            break;
        default: break;
        }
        if (end_walk)
            break;
        // pos passes a unit only here, so one that ended the walk stays outside consumed. A unit
        // of 20 bytes that lost 2 moves pos by 22.
        pos = unit + len + ctx->removed;
        if (ctx->cur && ctx->decoded_mbs >= ctx->mbs)
            break;
    }
    ctx->consumed = static_cast<uint32_t>(pos - ctx->in_start);
    // A picture still short of macroblocks is finished here too, with the lost ones concealed.
    if (ctx->cur) {
        finish_picture(ctx);
        if (ctx->out_pic)
            return 0;
    }
    return result;
}

}  // namespace h264sw
