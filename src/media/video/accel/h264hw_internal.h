// Records of the accelerator decoder, shared by its parts.
#pragma once

#include <cstdint>

#include "dsp/bitreader.h"
#include "dsp/cavlc.h"
#include "media/video/accel/h264hw.h"
#include "media/video/h264/params.h"
#include "platform/vaccel/vaccel.h"

namespace h264hw {

constexpr int kMaxWidthMbs = H264HW_MAX_WIDTH / 16;
constexpr int kMaxHeightMbs = H264HW_MAX_HEIGHT / 16;
constexpr int kMaxRefs = 16;

// The parameter sets and the slice header as read (media/video/h264/params.h).
using Sps = h264::Sps;
using Pps = h264::Pps;
using Marking = h264::Marking;
using SliceHeader = h264::SliceHeader;

struct PictureBuffer {
    plat::vaccel::SurfaceDesc words;  // copied descriptor
    plat::vaccel::SurfaceDesc* desc;  // nullptr: no surface
};

struct FrameStore {
    PictureBuffer* pic;
    int in_use;
    int marking;  // 0 unused, 3 short-term, 7 long-term
    uint32_t frame_num;
    int32_t poc;
    int32_t frame_num_wrap;
    int32_t long_term_pic_num;
    int32_t long_term_frame_idx;
    int output_done;
};

struct RefEntry {
    PictureBuffer* pic;
    int32_t pic_num;  // PicNum or LongTermPicNum
    uint8_t long_term;
    int32_t long_term_pic_num;
};

// What a picture carries from its first slice to the moment it is stored.
struct PictureFields {
    int nal_ref_idc;
    bool idr;
    int slice_type;
    uint32_t frame_num;
    uint32_t idr_pic_id;
    uint32_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt[2];
    int pps_id;
    Marking marking;
};

// Macroblock information word.
constexpr uint32_t kInfoSliceMask = 0x3F;
constexpr int kInfoSliceTypeShift = 6;
constexpr int kInfoClassShift = 9;
constexpr uint32_t kInfoIntra = 1u << 15;
constexpr int kInfoQpShift = 16;
constexpr int kInfoNeighbourShift = 22;
constexpr uint32_t kInfoDecoded = 1u << 30;
constexpr uint32_t kInfoConcealed = 1u << 31;

enum MbClass {
    kClassI4x4 = 0,
    kClassI16x16,
    kClassPcm,
    kClassPSkip,
    kClassP16x16,
    kClassP16x8,
    kClassP8x16,
    kClassP8x8,
    kClassP8x8Ref0
};

struct Ctx;

// The words a copy of coefficient words may read past their end.
constexpr int kCopySlackWords = 8;

// Macroblock-layer state of the macroblock being parsed.
struct MbState {
    int addr, col, row;
    int skip_state;  // -1: a skip run comes first; 0: a coded macroblock; k: k skipped left
    int mb_class;
    int mb_type;
    int cbp_luma, cbp_chroma;
    unsigned avail;  // bit 0 B (above), 1 A (left), 5 D (above left), 6 C (above right)
    unsigned intra_avail;
    int qp, qpc;
    int i16_mode;
    int chroma_mode;
    uint8_t modes4x4[16];    // decoding order, the standard's numbering
    uint8_t mode_codes[16];  // decoding order, as written in commands
    uint8_t pcm[384];
    uint16_t done;            // raster bits of the 4x4 blocks whose motion is known
    uint16_t luma_coded;      // decoding-order bits of the luma blocks with coefficients
    uint8_t chroma_coded[2];  // per plane, the AC blocks with coefficients
    uint8_t dc_coded;         // bit 0 the Intra16x16 DC block, bits 1 and 2 the chroma DC blocks
    // The residual's coefficient words as the commands carry them, each block's last
    // word and each residual's last word marked: luma (the Intra16x16 DC block, then
    // the 4x4 blocks in decoding order; an intra 4x4 macroblock's words end a residual
    // at each 8x8 quadrant) and per chroma plane (DC, then AC). Past each, room that a
    // copy eight words at a time may read.
    uint16_t luma_words;
    uint16_t quad_end[4];  // intra 4x4: where each quadrant's words end
    uint8_t chroma_words[2];
    uint32_t luma_word[256 + kCopySlackWords];
    uint32_t chroma_word[2][64 + kCopySlackWords];
};

struct Ctx {
    uint32_t magic;
    Ctx* self;
    dsp::BitReader br;
    const uint8_t* input;
    int32_t input_length;
    uint32_t skipped;  // prefix and removed emulation-prevention bytes

    int width_mbs, height_mbs, pic_size;
    int pitch_y, pitch_c;

    int qp, qpc;
    Sps* active_sps;
    Pps* active_pps;

    uint32_t* mb_info;
    uint8_t* ref_idx;      // 16 per macroblock, raster of the 4x4 blocks, 0xFF intra
    uint8_t* ref_pic;      // 16 per macroblock: surface id of the reference, 0 intra
    uint8_t* modes;        // 16 per macroblock, decoding order
    uint16_t* coded_mask;  // raster bits of the 4x4 luma blocks with coefficients
    int16_t* mvs;          // 32 per macroblock: x, y per 4x4 block in raster order
    uint8_t* nnz;          // 24 per macroblock: luma raster, Cb, Cr
    uint32_t* slice_id;    // full slice number within the picture (0 none)
    uint8_t* qp_db;        // QP for the deblocking (0 for I_PCM)
    uint8_t* qpc_db;
    int8_t* slice_idc;  // disable_deblocking_filter_idc of the macroblock's slice
    int8_t* slice_off_a;
    int8_t* slice_off_b;

    PictureBuffer* cur;
    RefEntry ref_list[kMaxRefs];
    int ref_count;
    RefEntry ref_all[2 * kMaxRefs + 1];  // every reference, before the cut to the active length
    int ref_total;

    H264HwOptions options;

    int forbidden_zero_bit;
    int nal_unit_type;
    int nal_ref_idc;

    SliceHeader sh;
    Sps* sps[32];
    Pps* pps[256];
    Sps* last_sps;

    // picture bookkeeping
    uint32_t frame_num;
    uint32_t prev_frame_num;
    uint32_t frame_num_offset;
    uint32_t prev_frame_num_offset;
    int32_t poc;
    int32_t prev_poc_msb;
    int32_t prev_poc_lsb;
    bool prev_mmco5;
    int mbs_outstanding;
    int slice_count;
    uint32_t output_count;
    bool idr_flag;
    bool picture_open;  // slices of the current picture have been seen
    PictureFields pic_fields;

    // picture buffer
    FrameStore* slots[16];
    int used;
    int capacity;
    bool mmco5;
    bool cur_long_term;
    int32_t cur_long_term_idx;

    uint16_t* slice_group_map;
    MbState* mb;
    plat::vaccel::CmdBuffer* cmd;
};

// bit reader and NAL units
int find_start_code(const uint8_t* data, int32_t length);
int parse_nal_header(Ctx* c);
int check_trailing_bits(Ctx* c);
// ue(v) and se(v): 0, or -1 past the end or for a code of more than 31 leading zeros.
// Codes of up to 31 bits (fewer than 16 leading zeros, all a macroblock's own fields
// in practice) are read here in place; longer ones by the general reader. The forms
// on a reader of the caller's own keep its position in a register across stores to
// the macroblock arrays (which may alias a reader in memory).
[[gnu::always_inline]] inline int read_ue_bits(dsp::BitReader& br, uint32_t* v)
{
    const uint32_t peek = br.peek32();
    if (peek >= 0x10000u) {
        const int len = 2 * __builtin_clz(peek) + 1;
        *v = (peek >> (32 - len)) - 1;
        br.skip(static_cast<size_t>(len));
        return br.overrun ? -1 : 0;
    }
    return dsp::read_ue(br, v) ? 0 : -1;
}

[[gnu::always_inline]] inline int read_se_bits(dsp::BitReader& br, int32_t* v)
{
    uint32_t k;
    if (read_ue_bits(br, &k) < 0)
        return -1;
    // k odd: (k + 1) / 2; even: -k / 2 (k < 2^32: the result fits 32 bits)
    const int32_t half = static_cast<int32_t>((k >> 1) + (k & 1));
    *v = (k & 1) ? half : -half;
    return 0;
}

[[gnu::always_inline]] inline int read_ue(Ctx* c, uint32_t* v) { return read_ue_bits(c->br, v); }
[[gnu::always_inline]] inline int read_se(Ctx* c, int32_t* v) { return read_se_bits(c->br, v); }

// parameter sets and slice header: the sets and slices this decoder takes
int parse_sps(Ctx* c, Sps* sps);
int parse_pps(Ctx* c, Pps* pps);
int parse_slice_header_start(Ctx* c);
int parse_slice_header(Ctx* c);
void compute_poc(Ctx* c);
void modify_ref_list(Ctx* c);

// picture buffer
int alloc_picture_buffers(Ctx* c, int stores);
void free_picture_buffers(Ctx* c);
PictureBuffer* store_picture(Ctx* c, PictureBuffer* cur, const PictureFields& f);
PictureBuffer* output_picture(Ctx* c);
void init_ref_list(Ctx* c);
void conceal_picture(Ctx* c);

// macroblock layer
int fmo_build_map(Ctx* c);
int next_mb_addr(Ctx* c, int addr);
int parse_macroblock(Ctx* c, MbState* m);
// The next macroblock of a skip run already read (m->skip_state > 0), as
// parse_macroblock would parse it.
int parse_skipped_macroblock(Ctx* c, MbState* m);
// The motion of skipped macroblock m (its addr and avail set) into the arrays: the
// form the parser uses, and the general prediction of a 16x16 block it must equal.
// -1 where the list has no picture to copy from.
int skip_motion(Ctx* c, MbState* m);
int skip_motion_plain(Ctx* c, MbState* m);
// The motion of coded inter macroblock m (its class, addr and avail set) read from br
// into the arrays: the form the parser uses, and the general prediction partition by
// partition it must equal. -1 for a value out of range or a reference not in the list.
int inter_motion(Ctx* c, MbState* m, dsp::BitReader& br);
int inter_motion_plain(Ctx* c, MbState* m, dsp::BitReader& br);
// The neighbours of macroblock m (its addr, col and row set; bits as MbState::avail)
// there for prediction, while its slice is decoded: the form the parser uses, and the
// rule it must equal (decoded in this picture, in the same slice).
unsigned mb_neighbours(const Ctx* c, const MbState* m);
unsigned mb_neighbours_plain(const Ctx* c, const MbState* m);

// command buffers
// The room a writer keeps beyond a macroblock's words: coefficient words are copied
// sixteen, then eight at a time, up to fifteen stored past them (overwritten by the
// words after).
constexpr uint32_t kCoeffScratchWords = 16;
int decode_slice_data(Ctx* c);
// The commands of inter macroblock m (its motion in the arrays, its residual in m)
// appended to b, with room for kCoeffScratchWords past them: the form the decoder
// uses, and the general one it must equal word for word.
void inter_commands(Ctx* c, plat::vaccel::CmdBuffer* b, const MbState& m, uint32_t cur_id);
void inter_commands_plain(Ctx* c, plat::vaccel::CmdBuffer* b, const MbState& m, uint32_t cur_id);
int deblock_picture(Ctx* c);
// (the deblocking edge halfwords of a macroblock: h264hw_kernels.h)

}  // namespace h264hw
