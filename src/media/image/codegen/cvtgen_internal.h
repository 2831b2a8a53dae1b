// Internals of the conversion code generator, shared by its pipelines (one
// file each): the generation context, the frame slots, the stage generators,
// prologue and epilogue, the appended tables.
#pragma once

#include <cstdint>
#include <vector>

#include "media/image/codegen/armgen.h"
#include "media/image/codegen/cvtgen.h"

namespace cvtgen_detail {

// Frame slots (words above sp). Running values live here between stages; the
// stages themselves work in registers.
enum Slot : int32_t {
    S_L = 0,
    S_T,
    S_R,
    S_B,  // the rectangle, clipped to the destination area
    S_X,
    S_Y,         // the destination pixel
    S_DP = 6,    // destination plane bases [3]
    S_DPT = 9,   // destination pitches [3]
    S_SP = 12,   // source plane bases [3]
    S_SPT = 15,  // source pitches [3]
    S_C = 18,    // the sampled components [3]
    S_E = 21,    // error terms of the diffusion [3]
    S_GX = 24,
    S_GY = 25,  // the group of the aligned pipeline
    S_X0 = 26,
    S_X1,
    S_FX,  // horizontal taps and weight
    S_Y0,
    S_Y1,
    S_FY,        // vertical taps and weight
    S_TAB = 32,  // address of the appended tables
    S_PX = 33,
    S_PY = 34,     // source position of the pixel (general pipelines)
    S_SMP = 36,    // fetched neighbours [4][3]
    S_COUNT = 48,  // a pipeline may keep its own values from here on, raising Gen::frame
};
constexpr int32_t kFrame = S_COUNT * 4;  // the frame of the general pipelines; a multiple of 8
constexpr uint32_t kSaved = 0x4FF8;      // r3-r11, lr
constexpr uint32_t kSavedRet = 0x8FF8;   // r3-r11, pc
constexpr int32_t kSavedBytes = 40;

constexpr uint32_t R0 = 0, R1 = 1, R2 = 2, R3 = 3, R4 = 4, R5 = 5, R6 = 6, R7 = 7, R8 = 8, R9 = 9, R10 = 10, R11 = 11,
                   R12 = 12, LR = 14;
constexpr uint32_t kNoLabel = 0xFFFFFFFFu;

// x = a_x * X + a_y * Y + k: one source coordinate (16.16) as a function of
// the destination pixel.
struct Affine {
    int64_t ax, ay, k;
};

struct Gen {
    const ImgCvtPlan* p = nullptr;
    CvtPipeline pipe = CvtPipeline::kNone;
    ArmCursor* c = nullptr;
    bool counting = true;
    // Label positions, recorded in the counting pass and used in the writing pass.
    std::vector<uint32_t> labels;
    uint32_t next_label = 0;
    std::vector<uint32_t> branch_sources;
    // The appended tables and where they start (word index, from the counting pass).
    std::vector<uint32_t> table;
    uint32_t table_pos = 0;
    int32_t off_map = -1, off_pal = -1, off_rgb = -1;  // byte offsets inside the table
    bool packed_rgb = true;  // YUV to RGB through the colour table's words (else its 16.16 terms)
    Affine px, py;
    bool all_visible[2] = {false, false};  // every pixel of the area samples inside the clip
    int32_t frame = kFrame;                // bytes of frame below the saved registers, a multiple of 8

    // ---- emission helpers ----
    uint32_t label()
    {
        if (counting)
            labels.push_back(kNoLabel);
        return next_label++;
    }
    void place(uint32_t l)
    {
        if (l >= labels.size()) {
            c->failed = 1;
            return;
        }
        if (counting)
            labels[l] = c->count;
        else if (labels[l] != c->count)
            c->failed = 1;  // the passes disagree
    }
    void branch(uint32_t cond, uint32_t l)
    {
        uint32_t target = l < labels.size() && labels[l] != kNoLabel ? labels[l] : c->count;
        if (!counting) {
            if (l >= labels.size() || labels[l] == kNoLabel)
                c->failed = 1;
            branch_sources.push_back(c->count);
        }
        armgen_cond(c, cond);
        armgen_branch(c, target);
    }
    void cond(uint32_t cc) { armgen_cond(c, cc); }
    void movi(uint32_t rd, int64_t v) { armgen_load_const(c, rd, static_cast<int32_t>(static_cast<uint32_t>(v))); }
    void mov(uint32_t rd, uint32_t rm, uint32_t sh = ARM_LSL, uint32_t amount = 0)
    {
        armgen_dp_reg(c, ARM_MOV, rd, 0, rm, sh, amount);
    }
    void dp(uint32_t op, uint32_t rd, uint32_t rn, uint32_t rm, uint32_t sh = ARM_LSL, uint32_t amount = 0)
    {
        armgen_dp_reg(c, op, rd, rn, rm, sh, amount);
    }
    void dpi(uint32_t op, uint32_t rd, uint32_t rn, uint32_t imm8) { armgen_dp_imm(c, op, rd, rn, imm8, 0); }
    void addc(uint32_t rd, uint32_t rn, int64_t v) { armgen_add_const(c, rd, rn, static_cast<int32_t>(v)); }
    void lds(uint32_t rd, int32_t slot) { armgen_ldst_imm(c, ARM_LDR, rd, ARM_SP, slot * 4); }
    void sts(uint32_t rd, int32_t slot) { armgen_ldst_imm(c, ARM_STR, rd, ARM_SP, slot * 4); }
    void ldrb(uint32_t rd, uint32_t rn, int32_t off, uint32_t cc = ARM_AL)
    {
        armgen_cond(c, cc);
        armgen_flags(c, ARM_F_BYTE);
        armgen_ldst_imm(c, ARM_LDR, rd, rn, off);
    }
    void strb(uint32_t rd, uint32_t rn, int32_t off, uint32_t cc = ARM_AL)
    {
        armgen_cond(c, cc);
        armgen_flags(c, ARM_F_BYTE);
        armgen_ldst_imm(c, ARM_STR, rd, rn, off);
    }
    void ldrb_r(uint32_t rd, uint32_t rn, uint32_t rm, uint32_t lsl = 0)
    {
        armgen_flags(c, ARM_F_BYTE);
        armgen_ldst_reg(c, ARM_LDR, rd, rn, rm, ARM_LSL, lsl, false);
    }
    void strb_r(uint32_t rd, uint32_t rn, uint32_t rm, uint32_t lsl = 0)
    {
        armgen_flags(c, ARM_F_BYTE);
        armgen_ldst_reg(c, ARM_STR, rd, rn, rm, ARM_LSL, lsl, false);
    }
    void ldr_r(uint32_t rd, uint32_t rn, uint32_t rm, uint32_t lsl)
    {
        armgen_ldst_reg(c, ARM_LDR, rd, rn, rm, ARM_LSL, lsl, false);
    }
    void mla(uint32_t rd, uint32_t rm, uint32_t rs, uint32_t rn) { armgen_mul(c, ARM_MLA, rd, rm, rs, rn); }
    void mul(uint32_t rd, uint32_t rm, uint32_t rs) { armgen_mul(c, ARM_MUL, rd, rm, rs, 0); }
    // r = clamp(r, lo, hi) (signed), through the scratch register s.
    void clamp(uint32_t r, int64_t lo, int64_t hi, uint32_t s)
    {
        movi(s, lo);
        dp(ARM_CMP, 0, r, s);
        cond(ARM_LT);
        mov(r, s);
        movi(s, hi);
        dp(ARM_CMP, 0, r, s);
        cond(ARM_GT);
        mov(r, s);
    }
    void clamp255(uint32_t r)
    {
        dpi(ARM_CMP, 0, r, 0);
        cond(ARM_LT);
        dpi(ARM_MOV, r, 0, 0);
        dpi(ARM_CMP, 0, r, 255);
        cond(ARM_GT);
        dpi(ARM_MOV, r, 0, 255);
    }
    // rd = base of the table region at byte offset off.
    void table_addr(uint32_t rd, int32_t off)
    {
        lds(rd, S_TAB);
        if (off != 0)
            addc(rd, rd, off);
    }
    // rd = the affine coordinate of (rX, rY); rd differs from both.
    void affine(uint32_t rd, const Affine& a, uint32_t rX, uint32_t rY, uint32_t s)
    {
        movi(rd, a.k);
        if (a.ax != 0) {
            movi(s, a.ax);
            mla(rd, rX, s, rd);
        }
        if (a.ay != 0) {
            movi(s, a.ay);
            mla(rd, rY, s, rd);
        }
    }
};

int log2_exact(int v);
inline bool interp_x(const ImgCvtPlan* p) { return p->filtered && p->step_x < 65536; }
inline bool interp_y(const ImgCvtPlan* p) { return p->filtered && p->step_y < 65536; }

// The source coordinates of destination pixel (X, Y), as the portable
// back-end derives them: destination offset, mirror and flip, transpose, step.
void positions(const ImgCvtPlan* p, Affine* x, Affine* y);
bool affine_fits(const ImgCvtPlan* p, const Affine& a);
// True when every pixel of the destination area passes the visibility test
// along this axis.
bool area_visible(const ImgCvtPlan* p, const Affine& a, int lo, int hi);
bool dithered(const ImgCvtPlan* p);
// Bits of channel ch (R, G, B) as the colour stage hands it on.
int value_bits(const ImgCvtPlan* p, int ch);

// ---- tables ----
void build_tables(Gen& g);

// ---- fetch: coordinates in r10 (x) and r11 (y), absolute and inside the clip ----

constexpr uint32_t RX = R10, RY = R11;

// rd = row of source plane `plane` at row register ry (r12 scratch).
void src_row(Gen& g, int plane, uint32_t rd, uint32_t ry);
void fetch_luma(Gen& g, uint32_t out);
void fetch_chroma(Gen& g, uint32_t ou, uint32_t ov);
// r0, r1, r2 = R, G, B (8 bits each).
void fetch_rgb(Gen& g);

// ---- taps and interpolation ----

// Taps of one axis from the position in rp, into slots i0, i1, frac.
// Without `clamp` the caller knows the sample inside [lo, hi).
void taps(Gen& g, uint32_t rp, bool interp, int lo, int hi, int32_t s0, int32_t s1, int32_t sf, bool clamp = true);

// Fetches the neighbours the weights need (one, two or four) with `fetch`,
// which leaves n components in r0..r(n-1), and weights them into the
// component slots from `out`.
template <typename F>
void sample_weighted(Gen& g, int n, int32_t out, F&& fetch)
{
    bool ix = interp_x(g.p), iy = interp_y(g.p);
    struct Tap {
        int32_t xs, ys;
        bool use;
    };
    const Tap tapv[4] = {{S_X0, S_Y0, true}, {S_X1, S_Y0, ix}, {S_X0, S_Y1, iy}, {S_X1, S_Y1, ix && iy}};
    for (int k = 0; k < 4; ++k) {
        if (!tapv[k].use)
            continue;
        g.lds(RX, tapv[k].xs);
        g.lds(RY, tapv[k].ys);
        fetch();
        if (!ix && !iy) {
            for (int ch = 0; ch < n; ++ch)
                g.sts(static_cast<uint32_t>(ch), out + ch);
            return;
        }
        for (int ch = 0; ch < n; ++ch)
            g.sts(static_cast<uint32_t>(ch), S_SMP + 3 * k + ch);
    }
    // a + ((f * (b - a)) >> 16), arithmetic
    auto lerp = [&](uint32_t a, uint32_t b, uint32_t f) {
        g.dp(ARM_SUB, b, b, a);
        g.mul(R4, b, f);
        g.dp(ARM_ADD, a, a, R4, ARM_ASR, 16);
    };
    if (ix)
        g.lds(R7, S_FX);
    if (iy)
        g.lds(R8, S_FY);
    for (int ch = 0; ch < n; ++ch) {
        g.lds(R0, S_SMP + ch);
        if (ix) {
            g.lds(R1, S_SMP + 3 + ch);
            lerp(R0, R1, R7);
        }
        if (iy) {
            g.lds(R2, S_SMP + 6 + ch);
            if (ix) {
                g.lds(R3, S_SMP + 9 + ch);
                lerp(R2, R3, R7);
            }
            lerp(R0, R2, R8);
        }
        g.sts(R0, out + ch);
    }
}

// ---- colour: components from the slots into r0, r1, r2 ----

void colour_yuv_rgb_packed(Gen& g, bool dither);
void colour_yuv_rgb_wide(Gen& g, bool dither);
void colour_rgb_yuv(Gen& g);
void colour(Gen& g);

// ---- store: channels in r0, r1, r2; the pixel in the X and Y slots ----

void dst_row(Gen& g, int plane, uint32_t rd, uint32_t ry);
void store_rgb(Gen& g);
void store_yuv(Gen& g);

// ---- one destination pixel, whose coordinates are in the X and Y slots ----

void pixel(Gen& g, uint32_t skip);

// ---- pipelines ----

// Saves r3-r11 and lr, opens the frame of g.frame bytes, copies the plane
// bases and pitches into their slots, clips the rectangle to the area (into
// S_L..S_B and r6-r9), branches to `done` when it is empty, and leaves the
// table address in S_TAB.
void prologue(Gen& g, uint32_t done);
void epilogue(Gen& g);

// The destination channels of the RGB-to-YUV formulas of a colour word:
// a r + b g + c b + k, >> sh (Y, U, V).
struct Lin {
    int a, b, c, k, sh;
};
void rgb_yuv_lin(uint32_t dst_word, Lin l[3]);

// Every pixel of the rows S_Y .. S_B - 1, columns S_L .. S_R - 1, one at a time.
void pixel_rows(Gen& g);
void general(Gen& g);
void aligned_dither(Gen& g);
// The aligned pipeline without error diffusion an instance takes (kAligned,
// kAlignedScaledRgb, kAlignedScaledYuv), or kNone.
CvtPipeline aligned_pipeline(const ImgCvtPlan* p);
void aligned(Gen& g);

// The 1:1 block pipeline: whether it takes the instance, its tables and
// frame (instead of build_tables), and the pipeline itself.
bool block_takes(const ImgCvtPlan* p);
void block_prepare(Gen& g);
void block(Gen& g);

}  // namespace cvtgen_detail
