// Records of the software decoder, shared by its parts.
#pragma once

#include <cstdint>

#include "dsp/bitreader.h"
#include "media/video/h264/params.h"
#include "media/video/sw/h264dec.h"
#include "platform/kernel/memory.h"

namespace h264sw {

// The sequence sets as read; what this decoder derives from one is set up when its
// sequence starts (init_sequence).
using Sps = h264::Sps;

// A picture set as read, with what this decoder derives from it when it arrives.
struct Pps {
    h264::Pps set;
    int num_ref_idx_l0_active_minus1;  // lowered to num_ref_frames - 1 of its sequence set
    int num_ref_idx_l1_active_minus1;
    int pic_init_qp;  // 26 + pic_init_qp_minus26, clamped to 0..51
};

constexpr int kSpsSlots = h264::kMaxSpsCount;
constexpr int kPpsSlots = h264::kMaxPpsCount;
constexpr int kMaxStores = 32;

// One picture: planes without margins (prediction clamps its reads to the plane).
struct FrameStore {
    uint8_t* block;
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int pitch;          // luma; chroma pitch is half
    int width, height;  // cropped
    uint8_t* cy;        // cropped origins
    uint8_t* cu;
    uint8_t* cv;
    uint32_t waiting;  // waiting for output
    int64_t poc;
    int32_t frame_num;
    int long_term_idx;  // -1 when not long-term
};

struct Mmco {
    int op;
    int32_t long_term;  // long_term_pic_num, long_term_frame_idx or max index
    int32_t pic_num;    // picNumX of operations 1 and 3
};

// A slice as this decoder takes it: the header as read, and what follows from it under
// its picture set.
struct ParsedSlice {
    h264::SliceHeader hdr;
    int num_ref_idx_active;  // the count: the override, or the set's lowered default
    int mmco_count;
    Mmco mmco[h264::kMaxSliceOps];
    int qp;            // SliceQPY
    int off_a, off_b;  // FilterOffsetA and FilterOffsetB (the _div2 values doubled)
};

// What the decoder keeps of each macroblock of the picture. Vectors and reference
// indices stay from the previous picture until overwritten (concealment reads them).
struct MbInfo {
    uint32_t slice;  // serial of the slice that decoded it in this picture
    uint8_t status;  // category 0..7, 254 concealed, 255 not decoded
    uint8_t qp;      // luma QP for the filter (0 for I_PCM)
    uint8_t intra;
    uint8_t deblock_idc;
    int8_t off_a, off_b;
    uint8_t nz[16];  // coefficient counts of the luma 4x4 blocks (raster)
    uint8_t nzc[8];  // chroma AC counts, plane * 4 + block
    int8_t i4[16];   // intra 4x4 modes (raster), 2 for other macroblocks
    int8_t ref[4];   // per 8x8, -1 for intra
    const FrameStore* refpic[4];
    int16_t mv[16][2];
};

constexpr uint8_t kStatusLost = 255;
constexpr uint8_t kStatusConcealed = 254;

struct Context {
    int frame_mbs_limit;  // 0: none below kMaxFrameMbs
    int nal_ref_idc;
    int nal_unit_type;
    // Input window of the call.
    uint8_t* in_start;
    uint8_t* in_end;
    uint8_t* unit;      // start code of the unit under way
    uint32_t unit_len;  // prefix included, after emulation-prevention removal
    uint32_t removed;   // emulation-prevention bytes dropped from the unit
    uint32_t consumed;  // after the walk: bytes consumed
    Sps* sps[kSpsSlots];
    Pps* pps[kPpsSlots];
    const Sps* active_sps;
    const Pps* active_pps;
    bool seq_started;
    int last_nal_type;
    uint32_t output_option;

    // Sequence.
    int mbw, mbh, mbs;
    int num_ref_frames;
    int max_refs;  // sliding-window limit, 1..16
    int crop_l, crop_r, crop_t, crop_b;
    int n_stores;  // N: stores in use (N + 1 exist)
    int n_alloc;   // stores allocated
    FrameStore stores[kMaxStores];
    MbInfo* mb;  // mbs entries
    // The macroblock entries and the first N + 1 stores share one zeroed block;
    // stores taken beyond them have a block of their own.
    plat::ZeroedBlock arena;
    int arena_stores;

    // Picture buffer.
    FrameStore* nonref[kMaxStores];
    FrameStore* short_term[16];
    int short_count;
    FrameStore* long_term[16];
    int long_count;
    FrameStore* base_list[32];  // list 0 before a slice's reordering
    int base_count;
    FrameStore* list0[33];
    FrameStore* cur;  // picture being decoded
    FrameStore* last_decoded;
    FrameStore* last_output;
    FrameStore* out_pic;            // chosen for output by this call
    size_t crop_off_y, crop_off_c;  // cropped origin from the plane origin

    // The picture under way: its first slice's header decides its marking.
    ParsedSlice pic_sh;
    ParsedSlice sh;     // slice under way
    int decoded_mbs;    // distinct macroblocks decoded
    int complete_rows;  // macroblock rows from the top decoded whole
    int filtered_rows;  // of them, rows already through the loop filter
    uint32_t slice_serial;
    uint32_t pic_first_serial;
    bool pic_had_slice;

    // Picture order count and frame numbers.
    int32_t prev_frame_num;  // of the previous picture
    int32_t prev_ref_frame_num;
    int64_t frame_num_offset;
    int64_t prev_frame_num_offset;
    int64_t prev_poc_msb;
    int64_t prev_poc_lsb;
    int64_t poc_msb;
    bool prev_had_mmco5;
};

// Finds the next unit at or after `from`: false when none. On success the unit's
// emulation-prevention bytes are removed in place and ctx->unit, unit_len, removed
// describe it.
bool find_unit(Context* ctx, uint8_t* from);
// Parameter sets from the unit's payload (after the header byte).
int32_t parse_sps(Context* ctx, const uint8_t* data, uint32_t size);
int32_t parse_pps(Context* ctx, const uint8_t* data, uint32_t size);
void free_param_sets(Context* ctx);

// Slice header from the payload; br is left at the slice data. Checks that need no
// picture buffer state only.
int32_t parse_slice_header(Context* ctx, dsp::BitReader& br, ParsedSlice* sh);
// Picture order count of the picture that sh starts (frame_num_offset and poc_msb set).
int64_t derive_poc(Context* ctx, const ParsedSlice& sh);

// Lowers the largest frame a sequence of this decoder may have, in macroblocks (the fuzz
// target keeps its runs fast with it); 0 leaves only kMaxFrameMbs.
void set_frame_mbs_limit(H264Dec* dec, int mbs);

// Sequence.
int32_t init_sequence(Context* ctx, const Sps* sps);
void release_sequence(Context* ctx);
// Stores in use for a level and size; 0 when the level is not in the table.
int stores_for_level(int level_idc, int mbs);

// Picture buffer.
FrameStore* take_free_store(Context* ctx);
void idr_handling(Context* ctx);
void fill_frame_num_gap(Context* ctx, int32_t frame_num);
void build_base_list(Context* ctx);
int32_t build_slice_list(Context* ctx, const ParsedSlice& sh);
void mark_finished_picture(Context* ctx);
void choose_output(Context* ctx, bool flushing);
void flush_marks(Context* ctx);
bool is_store(const Context* ctx, const FrameStore* f);

// Macroblocks, filter and concealment.
int32_t decode_slice_data(Context* ctx, dsp::BitReader& br, size_t end_bit);
void deblock_picture(Context* ctx);
// After a macroblock row's last macroblock: filters the rows above whose own and next
// rows are all decoded (see deblock_picture).
void filter_done_rows(Context* ctx);
// (the boundary strengths of a macroblock's edges: h264dec_kernels.h)
void conceal_picture(Context* ctx);

// Copies the cropped picture of a store as planar 4:2:0 without padding.
void copy_frame(uint8_t* dst, const FrameStore* f);

// Cropped size of the picture the last decode call output (for tools and tests, which
// cannot know it in advance); false when that call output none.
bool output_geometry(const H264Dec* dec, int* width, int* height);
// Whether the last picture the decoder finished lacked macroblocks (their part is
// concealed): for tools, which report an input that ends inside a picture.
bool last_picture_incomplete(const H264Dec* dec);
// The largest output a picture can need, in bytes.
constexpr uint32_t kMaxOutputBytes = 36864u * 384u;

// The walk over the units of one call.
int32_t decode_nal_units(Context* ctx);

}  // namespace h264sw
