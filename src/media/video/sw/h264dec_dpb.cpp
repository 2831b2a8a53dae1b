// The decoded picture buffer of the software decoder: free stores, short- and
// long-term references, reference list 0 and the output choice by order count.
#include <climits>
#include <cstring>

#include "media/video/sw/h264dec_internal.h"

namespace h264sw {

bool is_store(const Context* ctx, const FrameStore* f)
{
    // Null and entries from n_alloc upward are rejected, so a remembered pointer can be tested
    // before use.
    return f && f >= ctx->stores && f < ctx->stores + ctx->n_alloc;
}

namespace {

// Puts a store into the first empty slot of the non-reference list (0..N).
void to_nonref(Context* ctx, FrameStore* f)
{
    // The waiting flag is left alone: a picture dropped as a reference may still be due for
    // output, and take_free_store passes over it until then.
    f->long_term_idx = -1;
    for (int i = 0; i <= ctx->n_stores && i < kMaxStores; ++i)
        if (!ctx->nonref[i]) {
            ctx->nonref[i] = f;
            return;
        }
}

void remove_short(Context* ctx, int i)
{
    // Closes the gap so the list stays ordered from newest to oldest. The index must be below
    // short_count, and callers save the pointer first because its slot is overwritten.
    for (int k = i; k + 1 < ctx->short_count; ++k)
        ctx->short_term[k] = ctx->short_term[k + 1];
    ctx->short_term[--ctx->short_count] = nullptr;
}

void drop_long(Context* ctx, int idx)
{
    // An empty index is a no-op, so callers may sweep all indices without disturbing long_count.
    if (FrameStore* f = ctx->long_term[idx]) {
        ctx->long_term[idx] = nullptr;
        --ctx->long_count;
        to_nonref(ctx, f);
    }
}

// Takes a store out of whatever list holds it.
void unlist(Context* ctx, FrameStore* f)
{
    for (FrameStore*& s : ctx->nonref)
        if (s == f)
            s = nullptr;
    // Removal shifts the later entries down, hence the stop after the first match. The other two
    // lists have fixed slots that are simply cleared.
    for (int i = 0; i < ctx->short_count; ++i)
        if (ctx->short_term[i] == f) {
            remove_short(ctx, i);
            break;
        }
    for (FrameStore*& s : ctx->long_term)
        if (s == f) {
            s = nullptr;
            --ctx->long_count;
        }
}

void sliding_window(Context* ctx)
{
    // Makes room for one more reference, so it runs before store_short. With max_refs 4, three
    // short-term and one long-term picture, the oldest short-term one goes. Long-term pictures are
    // never evicted here, even if they alone reach the limit.
    while (ctx->short_count > 0 && ctx->short_count + ctx->long_count >= ctx->max_refs) {
        FrameStore* oldest = ctx->short_term[ctx->short_count - 1];
        remove_short(ctx, ctx->short_count - 1);
        to_nonref(ctx, oldest);
    }
}

void store_short(Context* ctx, FrameStore* f)
{
    f->long_term_idx = -1;
    // The array holds 16 entries, so a full list gives up its oldest before the shift below.
    if (ctx->short_count == 16) {
        FrameStore* oldest = ctx->short_term[15];
        remove_short(ctx, 15);
        to_nonref(ctx, oldest);
    }
    for (int k = ctx->short_count; k > 0; --k)
        ctx->short_term[k] = ctx->short_term[k - 1];
    // Index 0 is the newest picture; build_base_list and fill_frame_num_gap rely on that.
    ctx->short_term[0] = f;
    ++ctx->short_count;
}

// Moves every reference to the non-reference list and shifts the order counts of
// the pictures still waiting so that they come out before `cur` (whose count is
// set to `cur_poc`).
void drop_all_refs(Context* ctx)
{
    // Only the lists change here. Order counts are moved by shift_waiting_below, which must run
    // afterwards because it looks at the non-reference list alone.
    while (ctx->short_count > 0) {
        FrameStore* f = ctx->short_term[ctx->short_count - 1];
        remove_short(ctx, ctx->short_count - 1);
        to_nonref(ctx, f);
    }
    for (int i = 0; i < 16; ++i)
        drop_long(ctx, i);
    ctx->short_count = 0;
    ctx->long_count = 0;
}

void shift_waiting_below(Context* ctx, int64_t limit)
{
    int64_t max = INT64_MIN;
    for (int i = 0; i < kMaxStores; ++i)
        if (FrameStore* f = ctx->nonref[i]; f && f->waiting && f->poc > max)
            max = f->poc;
    if (max == INT64_MIN || max < limit)
        return;
    // One common offset keeps the relative order: with counts 4 and 8 waiting and limit 0, d is 9
    // and they become -5 and -1. If all are already below the limit, nothing moves.
    int64_t d = max - limit + 1;
    for (int i = 0; i < kMaxStores; ++i)
        if (FrameStore* f = ctx->nonref[i]; f && f->waiting)
            f->poc -= d;
}

void run_mmco(Context* ctx, bool* stored_long)
{
    FrameStore* cur = ctx->cur;
    const ParsedSlice& sh = ctx->pic_sh;
    // Operations run in stream order, each seeing the lists the previous one left. The current
    // picture is in no list yet, and a picture number without a match is ignored.
    for (int i = 0; i < sh.mmco_count; ++i) {
        const Mmco& m = sh.mmco[i];
        switch (m.op) {
        case 1:
            for (int k = 0; k < ctx->short_count; ++k)
                if (ctx->short_term[k]->frame_num == m.pic_num) {
                    FrameStore* f = ctx->short_term[k];
                    remove_short(ctx, k);
                    to_nonref(ctx, f);
                    break;
                }
            break;
        case 2: drop_long(ctx, m.long_term); break;
        case 3:
            for (int k = 0; k < ctx->short_count; ++k)
                if (ctx->short_term[k]->frame_num == m.pic_num) {
                    FrameStore* f = ctx->short_term[k];
                    remove_short(ctx, k);
                    // The former holder of the index must go to the non-reference list before the
                    // slot is overwritten, or no list would hold it.
                    drop_long(ctx, m.long_term);
                    ctx->long_term[m.long_term] = f;
                    f->long_term_idx = m.long_term;
                    ++ctx->long_count;
                    break;
                }
            break;
        case 4:
            // The operand is the highest index kept: 2 keeps 0..2 and drops 3..15.
            for (int k = m.long_term + 1; k < 16; ++k)
                drop_long(ctx, k);
            break;
        case 5: {
            drop_all_refs(ctx);
            // The picture counts from zero again; everything still waiting is
            // output before it.
            cur->frame_num = 0;
            ctx->prev_had_mmco5 = true;
            cur->poc = 0;
            // The current picture is not listed yet, so its count of 0 stays while the others end
            // at -1 or lower.
            shift_waiting_below(ctx, 0);
            break;
        }
        case 6:
            // Files the current picture as long-term; stored_long then stops mark_finished_picture
            // from adding it to the short-term list as well.
            drop_long(ctx, m.long_term);
            ctx->long_term[m.long_term] = cur;
            cur->long_term_idx = m.long_term;
            ++ctx->long_count;
            *stored_long = true;
            break;
        default: break;
        }
    }
}

}  // namespace

FrameStore* take_free_store(Context* ctx)
{
    // A store is free when it is neither a reference nor waiting for output. With output_option
    // set, the picture output last is also passed over, so its samples are not overwritten yet.
    for (int i = 0; i <= ctx->n_stores && i < kMaxStores; ++i) {
        FrameStore* f = ctx->nonref[i];
        if (!f || f->waiting)
            continue;
        if (ctx->output_option && f == ctx->last_output)
            continue;
        // The store now belongs to the caller and is in no list until it is filed as a finished
        // picture or a gap filler.
        ctx->nonref[i] = nullptr;
        return f;
    }
    if (ctx->n_alloc < kMaxStores) {
        FrameStore* f = &ctx->stores[ctx->n_alloc];
        const FrameStore& s0 = ctx->stores[0];
        size_t luma = size_t(s0.pitch) * size_t(ctx->mbh) * 16;
        auto* block = static_cast<uint8_t*>(h264dec_aligned_alloc(static_cast<uint32_t>(luma * 3 / 2)));
        if (!block)
            return nullptr;
        // Zero luma with chroma at 128 makes a new store black.
        std::memset(block, 0, luma);
        std::memset(block + luma, 128, luma / 2);
        *f = s0;
        // The copy of store 0 supplies pitch and dimensions but also its plane pointers and marks,
        // which must be replaced or two stores would share samples.
        f->block = block;
        f->y = block;
        f->u = block + luma;
        f->v = block + luma + luma / 4;
        f->cy = f->y + ctx->crop_off_y;
        f->cu = f->u + ctx->crop_off_c;
        f->cv = f->v + ctx->crop_off_c;
        f->waiting = 0;
        f->long_term_idx = -1;
        ++ctx->n_alloc;
        // Keeps N one below the number allocated, so loops running to n_stores inclusive reach the
        // new store.
        ctx->n_stores = ctx->n_alloc - 1;
        return f;
    }
    // Every store is taken: the last one is reused.
    FrameStore* f = &ctx->stores[kMaxStores - 1];
    // Every trace of the old picture has to go before reuse: its list entry, its pending output
    // and the remembered pointers to it.
    unlist(ctx, f);
    f->waiting = 0;
    if (ctx->last_output == f)
        ctx->last_output = nullptr;
    if (ctx->last_decoded == f)
        ctx->last_decoded = nullptr;
    return f;
}

void idr_handling(Context* ctx)
{
    // References must reach the non-reference list first, since the shift covers only pictures
    // found there. Those still waiting then come out before the new sequence, whose counts start
    // again.
    drop_all_refs(ctx);
    if (!ctx->output_option)
        shift_waiting_below(ctx, 0);
}

void fill_frame_num_gap(Context* ctx, int32_t frame_num)
{
    int32_t max = int32_t(1) << (ctx->active_sps->log2_max_frame_num_minus4 + 4);
    int32_t n = (ctx->prev_ref_frame_num + 1) % max;
    // Only the last max_refs numbers can stay references; earlier ones would slide out.
    int32_t gap = (frame_num - n + max) % max;
    // Numbers wrap at max. With max 16, previous 14 and new 2, the gap is 15, 0, 1; if max_refs is
    // 2, filling starts at 0.
    if (gap > ctx->max_refs)
        n = (frame_num - ctx->max_refs + max) % max;
    while (n != frame_num) {
        FrameStore* f = take_free_store(ctx);
        if (!f)
            return;
        // The stand-in for a missing picture repeats the latest reference.
        if (ctx->short_count > 0 && ctx->short_term[0] != f) {
            const FrameStore* prev = ctx->short_term[0];
            size_t luma = size_t(f->pitch) * size_t(ctx->mbh) * 16;
            // One copy covers all three planes, which depends on u and v following y in a single
            // block.
            std::memcpy(f->y, prev->y, luma * 3 / 2);
        }
        f->frame_num = n;
        // A filler serves prediction only and is never output.
        f->waiting = 0;
        f->poc = 0;
        // Sliding first leaves room for the new entry, just as for a decoded reference.
        sliding_window(ctx);
        store_short(ctx, f);
        ctx->prev_ref_frame_num = n;
        n = (n + 1) % max;
    }
}

void build_base_list(Context* ctx)
{
    int n = 0;
    // Short-term pictures come first, newest to oldest, then long-term ones by rising index; 16 of
    // each fit the 32 entries exactly.
    for (int i = 0; i < ctx->short_count && n < 32; ++i)
        ctx->base_list[n++] = ctx->short_term[i];
    for (int i = 0; i < 16 && n < 32; ++i)
        if (ctx->long_term[i])
            ctx->base_list[n++] = ctx->long_term[i];
    ctx->base_count = n;
}

int32_t build_slice_list(Context* ctx, const ParsedSlice& sh)
{
    int num = sh.num_ref_idx_active;
    int present = ctx->base_count < num ? ctx->base_count : num;
    // The list has 33 entries because a reordering step briefly needs one slot beyond the active
    // count.
    for (int i = 0; i < 33; ++i)
        ctx->list0[i] = i < present ? ctx->base_list[i] : nullptr;
    // After lost pictures the list is shorter than the slice expects: the missing
    // entries at its end stand in with the oldest picture present.
    if (present > 0)
        for (int i = present; i < num; ++i)
            ctx->list0[i] = ctx->base_list[present - 1];
    const h264::SliceHeader& h = sh.hdr;
    if (h.slice_type != 0)
        return 0;
    int32_t max = int32_t(1) << (ctx->active_sps->log2_max_frame_num_minus4 + 4);
    // Each short-term modification is relative to the previous result, starting from the current
    // frame number. With max 16, going back 5 from 2 gives -3, which wraps to 13.
    int32_t pred = ctx->cur->frame_num;
    for (int i = 0; i < h.modification_count; ++i) {
        FrameStore* pic = nullptr;
        if (h.modification_of_pic_nums_idc[i] < 2) {
            int32_t d = static_cast<int32_t>(h.abs_diff_pic_num_minus1[i]) + 1;
            if (h.modification_of_pic_nums_idc[i] == 0) {
                pred -= d;
                if (pred < 0)
                    pred += max;
            } else {
                pred += d;
                if (pred >= max)
                    pred -= max;
            }
            // One wrap is all that is allowed; a difference that still falls outside the range is
            // a stream error.
            if (pred < 0 || pred >= max)
                return H264DEC_ERR_BITSTREAM;
            for (int k = 0; k < ctx->short_count; ++k)
                if (ctx->short_term[k]->frame_num == pred) {
                    pic = ctx->short_term[k];
                    break;
                }
        } else {
            pic = ctx->long_term[h.long_term_pic_num[i]];
        }
        if (!pic)
            return H264DEC_ERR_BITSTREAM;
        // Inserts the picture at i, then closes up over its later duplicate. With three active
        // entries A B C and C chosen for position 0, the list becomes C A B C and then C A B.
        for (int c = num; c > i; --c)
            ctx->list0[c] = ctx->list0[c - 1];
        ctx->list0[i] = pic;
        int n = i + 1;
        for (int c = i + 1; c <= num; ++c)
            if (ctx->list0[c] != pic)
                ctx->list0[n++] = ctx->list0[c];
        for (; n <= num; ++n)
            ctx->list0[n] = nullptr;
    }
    ctx->list0[num] = nullptr;
    return 0;
}

void mark_finished_picture(Context* ctx)
{
    FrameStore* cur = ctx->cur;
    const ParsedSlice& sh = ctx->pic_sh;
    // Every finished picture starts out waiting for output, whichever list it joins below.
    cur->waiting = 1;
    if (sh.hdr.nal_ref_idc == 0) {
        for (FrameStore*& s : ctx->nonref)
            if (!s) {
                s = cur;
                break;
            }
    } else if (sh.hdr.idr && sh.hdr.marking.long_term_reference_flag) {
        ctx->long_term[0] = cur;
        cur->long_term_idx = 0;
        // Setting the count to 1 assumes the lists were emptied when the IDR picture began.
        ctx->long_count = 1;
    } else if (sh.hdr.marking.adaptive_ref_pic_marking_mode_flag) {
        bool stored_long = false;
        run_mmco(ctx, &stored_long);
        if (!stored_long) {
            // A stream that keeps more references than it declared loses the oldest.
            while (ctx->short_count > 0 && ctx->short_count + ctx->long_count >= ctx->max_refs &&
                   ctx->short_count + ctx->long_count >= 16) {
                // Eviction starts only when 16 references are held, even if max_refs is lower.
                FrameStore* oldest = ctx->short_term[ctx->short_count - 1];
                remove_short(ctx, ctx->short_count - 1);
                to_nonref(ctx, oldest);
            }
            store_short(ctx, cur);
        }
    } else {
        sliding_window(ctx);
        store_short(ctx, cur);
    }
    ctx->cur = nullptr;
}

void choose_output(Context* ctx, bool flushing)
{
    FrameStore* best = nullptr;
    int waiting = 0;
    for (int i = 0; i <= ctx->n_stores && i < kMaxStores; ++i) {
        FrameStore* f = ctx->nonref[i];
        if (!f || !f->waiting)
            continue;
        // Counts non-reference pictures only; references are added through their list counts
        // below, so none is counted twice.
        ++waiting;
        if (!best || f->poc < best->poc)
            best = f;
    }
    // Output is held back while occupied stores number fewer than N, giving pictures with lower
    // order counts time to arrive. With N = 4, three references and nothing else waiting yield no
    // output; flushing or output_option skips the delay.
    if (!ctx->output_option && !flushing && ctx->short_count + ctx->long_count + waiting < ctx->n_stores) {
        ctx->last_output = nullptr;
        ctx->out_pic = nullptr;
        return;
    }
    // References can be due for output too, so the lowest order count is sought across all three
    // lists.
    for (int i = 0; i < ctx->short_count; ++i)
        if (FrameStore* f = ctx->short_term[i]; f->waiting && (!best || f->poc < best->poc))
            best = f;
    for (FrameStore* f : ctx->long_term)
        if (f && f->waiting && (!best || f->poc < best->poc))
            best = f;
    if (best && is_store(ctx, best)) {
        // Clearing the flag prevents a second output and, for a non-reference picture, lets its
        // store be reused.
        best->waiting = 0;
        ctx->last_output = best;
        ctx->out_pic = best;
    } else {
        ctx->last_output = nullptr;
        ctx->out_pic = nullptr;
    }
}

void flush_marks(Context* ctx)
{
    // Cancels pending output without touching the reference lists; the picture still being decoded
    // keeps its mark.
    for (int i = 0; i < ctx->n_alloc; ++i)
        if (&ctx->stores[i] != ctx->cur)
            ctx->stores[i].waiting = 0;
    ctx->last_output = nullptr;
    ctx->out_pic = nullptr;
}

}  // namespace h264sw
