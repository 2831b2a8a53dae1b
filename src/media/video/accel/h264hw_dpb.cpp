// The decoded picture buffer on accelerator surfaces: reference marking, the
// reference list, the output choice and concealment.
#include <cstring>

#include "media/video/accel/h264hw_internal.h"
#include "media/video/common/video_mem.h"

namespace h264hw {

namespace vaccel = plat::vaccel;

namespace {

// Builds one picture in two allocations, the bookkeeping block and its surface, and undoes the
// earlier steps when a later one fails, so the caller gets either a complete picture or nullptr
// with nothing left to free.
PictureBuffer* new_picture(int w, int h)
{
    auto* pb = static_cast<PictureBuffer*>(video::mem_alloc(sizeof(PictureBuffer)));
    if (!pb)
        return nullptr;
    vaccel::SurfaceDesc* d = vaccel::surf_create(w, h, 0, 0);
    if (!d) {
        video::mem_free(pb);
        return nullptr;
    }
    pb->desc = d;
    // The descriptor is copied, so plane pointers and pitches can be read from words, as
    // conceal_picture does, while desc stays the handle that delete_picture gives back.
    pb->words = *d;
    if (vaccel::dec_set_ref_surf(d, -1) != 0) {
        vaccel::surf_delete(d);
        video::mem_free(pb);
        return nullptr;
    }
    return pb;
}

void delete_picture(PictureBuffer* pb)
{
    if (!pb)
        return;
    if (pb->desc)
        vaccel::surf_delete(pb->desc);
    video::mem_free(pb);
}

// The size n counts elements, not bytes. The result tells only success, so calls can be chained
// with && and stop at the first failure.
template <typename T>
bool alloc_array(T** p, size_t n)
{
    *p = static_cast<T*>(video::mem_alloc(sizeof(T) * n));
    return *p != nullptr;
}

template <typename T>
void free_array(T** p)
{
    // Clearing the caller's pointer keeps a later free_picture_buffers from releasing the same
    // block twice.
    video::mem_free(*p);
    *p = nullptr;
}

// Takes the store at slot i out of the used ones: it becomes the first free slot.
void remove_slot(Ctx* c, int i)
{
    // With used = 4 and i = 1, slots A B C D become A C D B and used drops to 3. The remaining
    // stores keep their order, which the sliding window in store_picture relies on to find the
    // earliest stored one.
    FrameStore* fs = c->slots[i];
    PictureBuffer* pic = fs->pic;
    // The picture pointer must survive the wipe: each slot owns a surface for its whole life, and
    // store_picture takes that surface out of the first free slot.
    std::memset(fs, 0, sizeof *fs);
    fs->pic = pic;
    for (int k = i; k + 1 < c->used; ++k)
        c->slots[k] = c->slots[k + 1];
    c->slots[c->used - 1] = fs;
    --c->used;
}

// Empties the buffer without releasing surfaces. in_use and output_done are wiped too, so
// output_picture no longer finds pictures that were still waiting.
void clear_all(Ctx* c)
{
    for (int i = 0; i < c->capacity; ++i) {
        FrameStore* fs = c->slots[i];
        PictureBuffer* pic = fs->pic;
        std::memset(fs, 0, sizeof *fs);
        fs->pic = pic;
    }
    c->used = 0;
}

// A marking of 7 means long-term reference, 3 short-term and 0 unused for reference. For whole
// frames the long-term picture number equals the frame index, so both get the same value.
void mark_long_term(FrameStore* fs, int32_t idx)
{
    fs->marking = 7;
    fs->long_term_frame_idx = idx;
    fs->long_term_pic_num = idx;
}

// Runs the marking commands in stream order on the stored pictures. The current picture isn't in a
// slot yet, so commands that concern it leave their result in cur_long_term, cur_long_term_idx and
// mmco5 for store_picture to use.
void apply_mmco(Ctx* c, const Marking& m, uint32_t curr_frame_num)
{
    uint32_t max_frame_num = 1u << (c->active_sps->log2_max_frame_num_minus4 + 4);
    // FrameNumWrap of the short-term frames relative to the current picture
    for (int i = 0; i < c->used; ++i) {
        FrameStore* fs = c->slots[i];
        fs->frame_num_wrap =
            fs->frame_num > curr_frame_num ? int32_t(fs->frame_num) - int32_t(max_frame_num) : int32_t(fs->frame_num);
    }
    bool op5 = false;
    for (int k = 0; k < m.count; ++k) {
        int op = m.memory_management_control_operation[k];
        // With max_frame_num 16 and current frame_num 2, a stored frame_num 14 wraps to -2. A
        // coded difference of 3 gives 2 - 3 - 1 = -2 and so names that frame.
        int32_t pic_num_x = int32_t(curr_frame_num) - int32_t(m.difference_of_pic_nums_minus1[k]) - 1;
        switch (op) {
        case 1:
            for (int i = 0; i < c->used; ++i) {
                FrameStore* fs = c->slots[i];
                if (fs->marking == 3 && fs->frame_num_wrap == pic_num_x)
                    fs->marking = 0;
            }
            break;
        case 2:
            for (int i = 0; i < c->used; ++i) {
                FrameStore* fs = c->slots[i];
                if (fs->marking == 7 && fs->long_term_pic_num == int32_t(m.long_term_pic_num[k]))
                    fs->marking = 0;
            }
            break;
        case 3: {
            int32_t idx = int32_t(m.long_term_frame_idx[k]);
            // The index is released from its previous holder first, so that two stores never carry
            // the same long-term index.
            for (int i = 0; i < c->used; ++i) {
                FrameStore* fs = c->slots[i];
                if (fs->marking == 7 && fs->long_term_frame_idx == idx)
                    fs->marking = 0;
            }
            for (int i = 0; i < c->used; ++i) {
                FrameStore* fs = c->slots[i];
                if (fs->marking == 3 && fs->frame_num_wrap == pic_num_x) {
                    mark_long_term(fs, idx);
                    break;
                }
            }
            break;
        }
        // The coded value is one above the highest index kept: 2 keeps indices 0 and 1, and 0
        // releases every long-term picture.
        case 4:
            for (int i = 0; i < c->used; ++i) {
                FrameStore* fs = c->slots[i];
                if (fs->marking == 7 && fs->long_term_frame_idx > int32_t(m.max_long_term_frame_idx_plus1[k]) - 1)
                    fs->marking = 0;
            }
            break;
        case 5:
            for (int i = 0; i < c->used; ++i)
                c->slots[i]->marking = 0;
            op5 = true;
            break;
        // Frees the index now, but the current picture gets its long-term marking only when
        // store_picture puts it into a slot.
        case 6: {
            int32_t idx = int32_t(m.long_term_frame_idx[k]);
            for (int i = 0; i < c->used; ++i) {
                FrameStore* fs = c->slots[i];
                if (fs->marking == 7 && fs->long_term_frame_idx == idx)
                    fs->marking = 0;
            }
            c->cur_long_term = true;
            c->cur_long_term_idx = idx;
            break;
        }
        default: break;
        }
    }
    // The reset waits until all commands have run, since clear_all sets used to 0. The current
    // picture then counts as having POC 0 and frame_num 0, and store_picture reads both.
    if (op5) {
        c->mmco5 = true;
        c->poc = 0;
        c->frame_num = 0;
        c->prev_frame_num = 0;
        clear_all(c);
    }
}

}  // namespace

void free_picture_buffers(Ctx* c)
{
    free_array(&c->mb_info);
    free_array(&c->ref_idx);
    free_array(&c->ref_pic);
    free_array(&c->modes);
    free_array(&c->coded_mask);
    free_array(&c->mvs);
    free_array(&c->nnz);
    free_array(&c->slice_id);
    free_array(&c->qp_db);
    free_array(&c->qpc_db);
    free_array(&c->slice_idc);
    free_array(&c->slice_off_a);
    free_array(&c->slice_off_b);
    free_array(&c->slice_group_map);
    // Walks all 16 slots rather than capacity, because alloc_picture_buffers sets capacity only at
    // its end and calls this after a partial failure.
    for (int i = 0; i < 16; ++i) {
        if (!c->slots[i])
            continue;
        delete_picture(c->slots[i]->pic);
        video::mem_free(c->slots[i]);
        c->slots[i] = nullptr;
    }
    delete_picture(c->cur);
    c->cur = nullptr;
    c->used = c->capacity = 0;
    c->ref_count = c->ref_total = 0;
    c->width_mbs = c->height_mbs = c->pic_size = 0;
}

// Expects width_mbs and height_mbs to be set by the caller. Returns 0 on success, or -1 with
// everything released and the dimensions zeroed.
int alloc_picture_buffers(Ctx* c, int stores)
{
    // The dimensions are saved first because free_picture_buffers resets them to 0; they are
    // written back once all allocations have succeeded.
    int w = c->width_mbs, h = c->height_mbs;
    free_picture_buffers(c);
    size_t n = size_t(w) * h;
    bool ok = alloc_array(&c->mb_info, n) && alloc_array(&c->ref_idx, 16 * n) && alloc_array(&c->ref_pic, 16 * n) &&
              alloc_array(&c->modes, 16 * n) && alloc_array(&c->coded_mask, n) && alloc_array(&c->mvs, 32 * n) &&
              alloc_array(&c->nnz, 24 * n) && alloc_array(&c->slice_id, n) && alloc_array(&c->qp_db, n) &&
              alloc_array(&c->qpc_db, n) && alloc_array(&c->slice_idc, n) && alloc_array(&c->slice_off_a, n) &&
              alloc_array(&c->slice_off_b, n) && alloc_array(&c->slice_group_map, n);
    if (!ok) {
        free_picture_buffers(c);
        return -1;
    }
    // A stream without reference frames still needs one store for the current picture.
    if (stores < 1)
        stores = 1;
    for (int i = 0; i < stores; ++i) {
        auto* fs = static_cast<FrameStore*>(video::mem_alloc(sizeof(FrameStore)));
        if (!fs) {
            free_picture_buffers(c);
            return -1;
        }
        c->slots[i] = fs;
        fs->pic = new_picture(16 * w, 16 * h);
        if (!fs->pic) {
            free_picture_buffers(c);
            return -1;
        }
    }
    // One picture more than there are stores: decoding goes into cur while every slot keeps its
    // own, and store_picture exchanges the two.
    c->cur = new_picture(16 * w, 16 * h);
    if (!c->cur) {
        free_picture_buffers(c);
        return -1;
    }
    c->width_mbs = w;
    c->height_mbs = h;
    c->pic_size = w * h;
    c->pitch_y = static_cast<int>(c->cur->words.pitch_y);
    c->pitch_c = static_cast<int>(c->cur->words.pitch_c);
    c->capacity = stores;
    c->used = 0;
    return 0;
}

// Builds the list for one slice: short-term pictures by descending PicNum, then long-term ones by
// ascending LongTermPicNum, then any modification the slice asks for, and last the cut or padding
// to the active length.
void init_ref_list(Ctx* c)
{
    uint32_t max_frame_num = 1u << (c->active_sps->log2_max_frame_num_minus4 + 4);
    c->ref_total = 0;
    c->ref_count = 0;
    for (int i = 0; i < c->used; ++i) {
        FrameStore* fs = c->slots[i];
        // A frame_num above the current one was stored before the counter wrapped. With a maximum
        // of 16 and current 1, stored 15 becomes -1 and sorts behind stored 0.
        if (fs->marking == 3)
            fs->frame_num_wrap = fs->frame_num > c->sh.frame_num ? int32_t(fs->frame_num) - int32_t(max_frame_num)
                                                                 : int32_t(fs->frame_num);
    }
    if (c->sh.slice_type == 2)
        return;
    int n = 0;
    for (int i = 0; i < c->used; ++i) {
        FrameStore* fs = c->slots[i];
        if (fs->marking == 3)
            c->ref_all[n++] = RefEntry{fs->pic, fs->frame_num_wrap, 0, 0};
    }
    // descending PicNum; equal values keep their order
    for (int i = 1; i < n; ++i)
        for (int k = i; k > 0 && c->ref_all[k - 1].pic_num < c->ref_all[k].pic_num; --k)
            std::swap(c->ref_all[k - 1], c->ref_all[k]);
    // The second sort must not cross this boundary, or long-term entries would mix with the
    // short-term ones.
    int first_long = n;
    for (int i = 0; i < c->used; ++i) {
        FrameStore* fs = c->slots[i];
        if (fs->marking == 7) {
            fs->long_term_pic_num = fs->long_term_frame_idx;
            c->ref_all[n++] = RefEntry{fs->pic, fs->long_term_pic_num, 1, fs->long_term_pic_num};
        }
    }
    for (int i = first_long + 1; i < n; ++i)
        for (int k = i; k > first_long && c->ref_all[k - 1].pic_num > c->ref_all[k].pic_num; --k)
            std::swap(c->ref_all[k - 1], c->ref_all[k]);
    c->ref_total = n;
    if (c->sh.ref_pic_list_modification_flag_l0)
        modify_ref_list(c);
    // With 2 pictures A and B present and 3 active entries, the list becomes A, B, B and ref_count
    // is 3. With none present ref_count stays 0 and all entries are null.
    int active = c->sh.num_ref_idx_l0_active_minus1 + 1;
    int present = c->ref_total < active ? c->ref_total : active;
    for (int i = 0; i < kMaxRefs; ++i)
        c->ref_list[i] = i < present ? c->ref_all[i] : RefEntry{nullptr, 0, 0, 0};
    // After lost pictures the list is shorter than the slice expects: the entries
    // missing at its end stand in with the oldest picture present, so the slice
    // decodes on instead of being lost with every picture that refers to it.
    if (present > 0)
        for (int i = present; i < active; ++i)
            c->ref_list[i] = c->ref_list[present - 1];
    c->ref_count = present > 0 ? active : 0;
}

// Picks the waiting picture with the lowest POC, or returns nullptr when none waits. Repeated
// calls drain the buffer in POC order.
PictureBuffer* output_picture(Ctx* c)
{
    int best = -1;
    for (int i = 0; i < c->used; ++i) {
        FrameStore* fs = c->slots[i];
        if (!fs->in_use || fs->output_done)
            continue;
        if (best < 0 || fs->poc < c->slots[best]->poc)
            best = i;
    }
    if (best < 0)
        return nullptr;
    FrameStore* fs = c->slots[best];
    PictureBuffer* pic = fs->pic;
    // A reference keeps its slot and is only flagged, so it isn't output twice. A non-reference
    // leaves at once, but its surface stays in the first free slot, where a following
    // store_picture can hand it back for decoding.
    fs->output_done = 1;
    if (fs->marking == 0)
        remove_slot(c, best);
    return pic;
}

// Marks the older references, makes room, then puts cur into the first free slot. The return value
// is the surface that slot held, which replaces cur, so no surface is created or lost in the
// exchange.
PictureBuffer* store_picture(Ctx* c, PictureBuffer* cur, const PictureFields& f)
{
    c->mmco5 = false;
    c->cur_long_term = false;
    c->cur_long_term_idx = 0;
    if (f.idr) {
        clear_all(c);
        if (f.marking.long_term_reference_flag) {
            c->cur_long_term = true;
            c->cur_long_term_idx = 0;
        }
    } else if (f.nal_ref_idc != 0) {
        if (f.marking.adaptive_ref_pic_marking_mode_flag) {
            apply_mmco(c, f.marking, f.frame_num);
        } else {
            int shorts = 0, longs = 0;
            for (int i = 0; i < c->used; ++i) {
                shorts += c->slots[i]->marking == 3;
                longs += c->slots[i]->marking == 7;
            }
            // Sliding window: with capacity 4 and 1 long-term picture, the third short-term one
            // fills the limit and the earliest stored short-term picture loses its marking. Slots
            // are in storing order, so the first match is the earliest.
            if (shorts > 0 && shorts >= c->capacity - longs) {
                for (int i = 0; i < c->used; ++i)
                    if (c->slots[i]->marking == 3) {
                        c->slots[i]->marking = 0;
                        break;
                    }
            }
        }
    }
    // A picture already output and no longer referenced costs nothing to drop, so it is tried
    // before anything still needed.
    if (c->used == c->capacity) {
        for (int i = 0; i < c->used; ++i)
            if (c->slots[i]->output_done && c->slots[i]->marking == 0) {
                remove_slot(c, i);
                break;
            }
    }
    // Each pass flags one more waiting picture or frees a slot. When nothing waits, slot 0 goes
    // whatever its marking, so the loop ends and slots[used] is a valid free slot.
    while (c->used == c->capacity) {
        if (!output_picture(c))
            remove_slot(c, 0);
    }
    FrameStore* fs = c->slots[c->used];
    PictureBuffer* handed_back = fs->pic;
    fs->pic = cur;
    fs->in_use = 1;
    if (f.nal_ref_idc == 0)
        fs->marking = 0;
    else if (c->cur_long_term)
        mark_long_term(fs, c->cur_long_term_idx);
    else
        fs->marking = 3;
    fs->frame_num = c->mmco5 ? 0 : f.frame_num;
    fs->poc = c->poc;
    fs->output_done = 0;
    ++c->used;
    if (c->mmco5)
        c->prev_mmco5 = true;
    return handed_back;
}

// Fills each macroblock not flagged as decoded, from the same position in the first reference or,
// without one, from its neighbour above.
void conceal_picture(Ctx* c)
{
    const vaccel::SurfaceDesc& d = c->cur->words;
    bool intra_pic = c->pic_fields.idr || c->pic_fields.slice_type == 2;
    const vaccel::SurfaceDesc* ref =
        (!intra_pic && c->ref_count > 0 && c->ref_list[0].pic) ? &c->ref_list[0].pic->words : nullptr;
    for (int a = 0; a < c->pic_size; ++a) {
        if (c->mb_info[a] & kInfoDecoded)
            continue;
        // The address counts in raster order: with 11 macroblocks per row, a = 25 gives x = 48 and
        // y = 32 in luma, and 24 and 16 in the half-size chroma planes.
        int x = 16 * (a % c->width_mbs), y = 16 * (a / c->width_mbs);
        // (each surface with its own pitch)
        struct Plane {
            uint8_t* dst;
            const uint8_t* src;
            int pitch, src_pitch, size, x, y;
        } planes[3] = {
            {d.y, ref ? ref->y : nullptr, int(d.pitch_y), ref ? int(ref->pitch_y) : 0, 16, x, y},
            {d.u, ref ? ref->u : nullptr, int(d.pitch_c), ref ? int(ref->pitch_c) : 0, 8, x / 2, y / 2},
            {d.v, ref ? ref->v : nullptr, int(d.pitch_c), ref ? int(ref->pitch_c) : 0, 8, x / 2, y / 2},
        };
        for (const Plane& p : planes) {
            for (int j = 0; j < p.size; ++j) {
                // Raster order means the row above is already decoded or concealed when its last
                // line is copied. The top row has nothing above it and gets 128, mid-grey in luma
                // and neutral in chroma.
                uint8_t* row = p.dst + (p.y + j) * p.pitch + p.x;
                if (p.src)
                    std::memcpy(row, p.src + (p.y + j) * p.src_pitch + p.x, p.size);
                else if (p.y > 0)  // repeat the last line of the row above
                    std::memcpy(row, p.dst + (p.y - 1) * p.pitch + p.x, p.size);
                else
                    std::memset(row, 128, p.size);
            }
        }
        // Records that the samples are a substitute, while the other flag bits of the entry stay
        // as they were.
        c->mb_info[a] = (c->mb_info[a] & ~kInfoDecoded) | kInfoConcealed;
    }
}

}  // namespace h264hw
