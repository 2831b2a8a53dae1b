// The aligned pipelines without error diffusion (granularity 3): the 1:1
// conversions from YUV or RGB into RGB or planar YUV, and the nearest-sample
// scaled conversions into RGB and into YUV.
//
// The rectangle splits into an interior of whole 2 x 2 groups and a border of
// up to four strips (a row above and below, a column left and right) that
// granularity 3 leaves when the rectangle starts or ends on an odd
// coordinate. The interior runs two destination rows at a time, one group per
// inner iteration, with its running values in registers: the chroma of a group
// (taken at its top-left pixel) is fetched and converted once, then the four
// pixels take their own luma or RGB sample, colour and store. The border runs
// through the per-pixel code of the general pipeline, which computes the same
// values pixel by pixel.
#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "media/image/codegen/cvtgen_internal.h"

namespace cvtgen_detail {

namespace {

// Frame slots of the aligned pipelines, above the general ones.
enum AlignedSlot : int32_t {
    A_GY = S_COUNT,  // the top row of the current pair
    A_L2,
    A_R2,
    A_B2,                // the interior: first group column, column and row ends
    A_RECT,              // the border strips [4][4]: left, top, right, bottom
    A_K = A_RECT + 16,   // the strip being written
    A_ROW,               // plane 0 at the fixed source coordinate of each row of the pair [2]
    A_DC = A_ROW + 2,    // destination chroma rows: U, V of the pair's row 0, then of row 1
    A_E = A_DC + 4,      // error terms of the diffusion: R, G, B [3]
    A_FULL = A_E + 3,    // both rows of the pair inside the rectangle
    A_FIX = A_FULL + 1,  // the source coordinate fixed along the pair's top row (16.16)
    A_END = A_FIX + 1,
};

// Registers of the group loop.
constexpr uint32_t GX = R8;   // destination column of the group
constexpr uint32_t D0 = R9;   // destination plane 0 at the group's top-left pixel
constexpr uint32_t SY = R10;  // source position of the group's top-left pixel (16.16)
constexpr uint32_t SX = R11;
constexpr uint32_t TAB = LR;  // the colour table or the maps
// Chroma of the group: U and V, or after the table lookups the red, green
// and blue chroma terms.
constexpr uint32_t CU = R5, CV = R6;
constexpr uint32_t CR = R7, CG = R6, CB = R5;

constexpr uint32_t ARM_CS = 2;

bool planar_yuv(const ImgCvtFormat& f)
{
    return f.yuv && f.planes == 3 && f.code != IMGCVT_NV && !f.packed422 && !f.packed444;
}

// True when the top-left pixel of every group that meets the area (even
// coordinates, one before the area at most) samples inside [lo, hi) along
// this axis, so that chroma needs no clamp.
bool groups_inside(const ImgCvtPlan* p, const Affine& a, int lo, int hi)
{
    auto even = [](int64_t v) { return v & ~int64_t{1}; };
    const int64_t xs[2] = {even(p->dst_ox), even(static_cast<int64_t>(p->dst_ox) + p->dst_w - 1)};
    const int64_t ys[2] = {even(p->dst_oy), even(static_cast<int64_t>(p->dst_oy) + p->dst_h - 1)};
    for (int64_t X : xs)
        for (int64_t Y : ys) {
            int64_t i = (a.ax * X + a.ay * Y + a.k) >> 16;
            if (i < lo || i >= hi)
                return false;
        }
    return true;
}

// True when the four pixels of every group (even top-left coordinates)
// take the same source coordinate along this axis: each step is a half,
// so the fraction at the top-left is the same for every group.
bool groups_share_sample(const Affine& a)
{
    if ((a.ax != 0 && a.ax != 32768 && a.ax != -32768) || (a.ay != 0 && a.ay != 32768 && a.ay != -32768))
        return false;
    int64_t frac = a.k & 0xFFFF;
    for (int64_t o : {a.ax, a.ay, a.ax + a.ay})
        if (frac + o < 0 || frac + o >= 65536)
            return false;
    return true;
}

// Channel widths R, G, B of an RGB destination and the bits the diffusion
// drops from 8.
int width_of(const ImgCvtFormat& d, int ch) { return __builtin_popcount(d.mask[2 - ch]); }
int drop_of(const ImgCvtFormat& d, int ch) { return std::max(0, 8 - width_of(d, ch)); }

struct Aligned {
    Gen& g;
    const ImgCvtPlan* p;
    bool tr;            // transposed: the source column is fixed along a destination row
    const Affine* mov;  // the coordinate that moves along a destination row
    const Affine* fix;  // the one fixed along it
    uint32_t mv_reg, fix_reg;
    // YUV to RGB: the channels are clamped by the colour table's clamp
    // bytes, indexed by the shifted sum; the register that held the fixed
    // coordinate holds the table's start inside the group loop (the
    // coordinate goes to the frame), TAB its luma words.
    bool ctab = false;
    // Error diffusion (16-bit destinations from YUV): the whole groups that
    // meet the rectangle run in order along each row pair, and those cut by
    // its edges test each pixel, so the errors pass exactly as in the
    // reference; no border strips.
    bool dither;
    bool clamp_cx = false, clamp_cy = false;  // a group's chroma position may leave the clip
    // The 2x enlargement from YUV into RGB where every group's four pixels
    // sample the same source pixel: luma is read and looked up once a group.
    bool shared = false;
    // The kernel being emitted stores whole words (destination plane 0 and
    // its pitch are multiples of 4, tested once a call).
    bool words = false;

    explicit Aligned(Gen& gen) : g(gen), p(gen.p)
    {
        tr = p->transpose;
        mov = tr ? &g.py : &g.px;
        fix = tr ? &g.px : &g.py;
        mv_reg = tr ? SY : SX;
        fix_reg = tr ? SX : SY;
        dither = dithered(p);
        ctab = p->path == ImgCvtPath::kYuvRgb;
        shared = p->path == ImgCvtPath::kYuvRgb && groups_share_sample(g.px) && groups_share_sample(g.py);
        if (dither) {
            clamp_cx = !groups_inside(p, g.px, p->clip[0], p->clip[2]);
            clamp_cy = !groups_inside(p, g.py, p->clip[1], p->clip[3]);
        }
    }

    // r = clamp(r, 0, 255): one unsigned compare catches both sides (a
    // negative value becomes 0, a large one 255).
    void clamp8(uint32_t r)
    {
        armgen_dp_imm(g.c, ARM_CMP, 0, r, 1, 12);
        g.cond(ARM_CS);
        armgen_dp_reg(g.c, ARM_MVN, r, 0, r, ARM_ASR, 31);
        g.cond(ARM_CS);
        g.dpi(ARM_AND, r, r, 255);
    }

    // rd = base + rm * n (n = 1..4), rd may equal base.
    void add_scaled(uint32_t rd, uint32_t base, uint32_t rm, int n)
    {
        switch (n) {
        case 1: g.dp(ARM_ADD, rd, base, rm); break;
        case 2: g.dp(ARM_ADD, rd, base, rm, ARM_LSL, 1); break;
        case 4: g.dp(ARM_ADD, rd, base, rm, ARM_LSL, 2); break;
        default:
            g.dp(ARM_ADD, R12, rm, rm, ARM_LSL, 1);
            g.dp(ARM_ADD, rd, base, R12);
            break;
        }
    }

    // ---- per row pair ----

    // Registers for the pair whose top row is in r0: GX, SX, SY, D0, TAB, and
    // the fixed source pointers and destination chroma rows in the frame.
    void pair_start()
    {
        const ImgCvtFormat& sf = p->sf;
        const ImgCvtFormat& df = p->df;
        g.lds(GX, A_L2);
        g.affine(SX, g.px, GX, R0, R12);
        g.affine(SY, g.py, GX, R0, R12);
        g.lds(D0, S_DP);
        g.lds(R12, S_DPT);
        g.mla(D0, R0, R12, D0);
        add_scaled(D0, D0, GX, df.luma_step);
        // Plane 0 at the fixed coordinate of each row.
        for (int dy = 0; dy < 2; ++dy) {
            int64_t off = dy * fix->ay;
            if (off != 0) {
                g.addc(R1, fix_reg, off);
                g.mov(R1, R1, ARM_ASR, 16);
            } else {
                g.mov(R1, fix_reg, ARM_ASR, 16);
            }
            g.lds(R2, S_SP);
            if (tr) {
                add_scaled(R2, R2, R1, sf.luma_step);
                g.sts(R2, A_ROW + dy);
                // Prefetch the source rows down the column the row reads.
                prefetch_column(S_SPT, 0);
                g.lds(R2, A_ROW + dy);
            } else {
                g.lds(R12, S_SPT);
                g.mla(R2, R1, R12, R2);
                // Prefetch the source row the pair reads, a 32-byte line at a time.
                prefetch_row(sf.luma_step, 0);
            }
            g.sts(R2, A_ROW + dy);
        }
        if (!tr && planar_yuv(sf)) {
            // And the chroma row of the pair's groups in each chroma plane.
            g.mov(R1, fix_reg, ARM_ASR, 16 + static_cast<uint32_t>(log2_exact(sf.vf)));
            for (int plane = 1; plane < 3; ++plane) {
                g.lds(R2, S_SP + plane);
                g.lds(R12, S_SPT + plane);
                g.mla(R2, R1, R12, R2);
                prefetch_row(1, log2_exact(sf.hf));
            }
        } else if (tr && planar_yuv(sf)) {
            // The chroma column of the pair's groups.
            for (int plane = 1; plane < 3; ++plane) {
                g.mov(R1, fix_reg, ARM_ASR, 16 + static_cast<uint32_t>(log2_exact(sf.hf)));
                g.lds(R2, S_SP + plane);
                g.dp(ARM_ADD, R2, R2, R1);
                prefetch_column(S_SPT + plane, log2_exact(sf.vf));
            }
        }
        if (planar_yuv(df)) {
            int up = df.v_first ? 2 : 1, vp = df.v_first ? 1 : 2;
            for (int dy = 0; dy < (df.vf == 1 ? 2 : 1); ++dy) {
                if (dy == 0 && df.vf == 2)
                    g.mov(R1, R0, ARM_ASR, 1);
                else if (dy == 0)
                    g.mov(R1, R0);
                else
                    g.dpi(ARM_ADD, R1, R0, 1);
                const int planes[2] = {up, vp};
                for (int k = 0; k < 2; ++k) {
                    g.lds(R2, S_DP + planes[k]);
                    g.lds(R12, S_DPT + planes[k]);
                    g.mla(R2, R1, R12, R2);
                    g.sts(R2, A_DC + 2 * dy + k);
                }
            }
        }
        if (dither) {
            for (int ch = 0; ch < 3; ++ch) {
                int drop = drop_of(df, ch);
                if (drop == 0)
                    continue;  // that error stays 0
                g.movi(R1, static_cast<int64_t>(((1 << drop) - 1) >> 1) << 20);
                g.sts(R1, A_E + ch);
            }
            // Both rows inside: t <= gy and gy + 1 < b.
            g.lds(R1, S_T);
            g.lds(R2, S_B);
            g.dpi(ARM_SUB, R2, R2, 1);
            g.dpi(ARM_MOV, R3, 0, 1);
            g.dp(ARM_CMP, 0, R0, R1);
            g.cond(ARM_LT);
            g.dpi(ARM_MOV, R3, 0, 0);
            g.dp(ARM_CMP, 0, R0, R2);
            g.cond(ARM_GE);
            g.dpi(ARM_MOV, R3, 0, 0);
            g.sts(R3, A_FULL);
        }
        g.sts(fix_reg, A_FIX);
        if (p->path == ImgCvtPath::kYuvRgb)
            g.table_addr(TAB, g.off_rgb + 4 * p->rgb_luma);
        else if (p->path == ImgCvtPath::kYuvYuv && p->use_map)
            g.table_addr(TAB, g.off_map);
        if (ctab)
            g.addc(fix_reg, TAB, -4 * p->rgb_luma);
    }

    // Channel register r (a 12.20 sum) clamped by the table: the byte at
    // (sum >> (20 + s)).
    void clamp_by_table(int ch, uint32_t r)
    {
        armgen_flags(g.c, ARM_F_BYTE);
        armgen_ldst_reg(g.c, ARM_LDR, r, fix_reg, r, ARM_ASR, static_cast<uint32_t>(p->rgb_shift[ch]), false);
    }

    // PLD over the bytes of the source row at r2 that the interior of this
    // row reads: from the lower to the higher end of the moving column
    // (shifted right by hs for a chroma plane), n bytes a sample. Uses r3,
    // r4, r12.
    void prefetch_row(int n, int hs)
    {
        moving_range(hs);
        if (n > 1) {
            add_scaled(R3, R2, R3, n);  // uses r12 only for n == 3
            add_scaled(R4, R2, R4, n);
            g.addc(R4, R4, n - 1);
        } else {
            g.dp(ARM_ADD, R3, R2, R3);
            g.dp(ARM_ADD, R4, R2, R4);
        }
        g.dpi(ARM_BIC, R3, R3, 31);
        uint32_t line = g.label();
        g.place(line);
        armgen_pld(g.c, R3, 0);
        g.dpi(ARM_ADD, R3, R3, 32);
        g.dp(ARM_CMP, 0, R3, R4);
        g.branch(ARM_LE, line);
    }

    // Transposed: a destination row reads down a source column. PLD at the
    // sample of each source row the interior of this row reads, from the
    // column at r2 of the plane whose pitch is in frame slot `pitch`
    // (rows shifted right by vs for a chroma plane). Uses r3, r4, r12.
    void prefetch_column(int32_t pitch, int vs)
    {
        moving_range(vs);
        g.lds(R12, pitch);
        g.mla(R3, R3, R12, R2);
        g.mla(R4, R4, R12, R2);
        // A pitch below 0 walks up: the lower address first, a positive step.
        g.dpi(ARM_CMP, 0, R12, 0);
        g.cond(ARM_LT);
        g.dpi(ARM_RSB, R12, R12, 0);
        g.cond(ARM_LT);
        g.mov(R2, R3);
        g.cond(ARM_LT);
        g.mov(R3, R4);
        g.cond(ARM_LT);
        g.mov(R4, R2);
        uint32_t line = g.label();
        g.place(line);
        armgen_pld(g.c, R3, 0);
        g.dp(ARM_ADD, R3, R3, R12);
        g.dp(ARM_CMP, 0, R3, R4);
        g.branch(ARM_LE, line);
    }

    // r3, r4 = the lower and the higher moving source coordinate (whole
    // samples, shifted right by hs) that the interior of the row reads: at
    // GX and at the last group's second pixel. Uses r12.
    void moving_range(int hs)
    {
        g.mov(R3, mv_reg, ARM_ASR, 16);
        g.lds(R4, A_R2);
        g.dp(ARM_SUB, R4, R4, GX);
        g.dpi(ARM_SUB, R4, R4, 1);
        g.movi(R12, mov->ax);
        g.mla(R4, R4, R12, mv_reg);
        g.mov(R4, R4, ARM_ASR, 16);
        // r3 = low end, r4 = high end (bytes from the row start)
        g.dp(ARM_CMP, 0, R3, R4);
        g.cond(ARM_GT);
        g.mov(R12, R3);
        g.cond(ARM_GT);
        g.mov(R3, R4);
        g.cond(ARM_GT);
        g.mov(R4, R12);
        if (hs > 0) {
            g.mov(R3, R3, ARM_ASR, static_cast<uint32_t>(hs));
            g.mov(R4, R4, ARM_ASR, static_cast<uint32_t>(hs));
        }
    }

    // ---- per group ----

    // Chroma of the group's top-left pixel into CU and CV (YUV sources), and
    // for YUV to RGB on into the three chroma terms.
    void group_chroma()
    {
        const ImgCvtFormat& sf = p->sf;
        if (!sf.yuv)
            return;
        if (sf.code == IMGCVT_GREY) {
            g.dpi(ARM_MOV, CU, 0, 128);
            g.dpi(ARM_MOV, CV, 0, 128);
        } else {
            // Without diffusion the group's top-left pixel is inside the
            // rectangle, and every pixel of the area samples inside the clip.
            // The fixed coordinate is in the frame (its register may hold the
            // clamp tables).
            g.lds(R4, A_FIX);
            g.mov(R1, tr ? R4 : SX, ARM_ASR, 16);
            if (clamp_cx)
                g.clamp(R1, p->clip[0], p->clip[2] - 1, R12);
            g.mov(R2, tr ? SY : R4, ARM_ASR, 16);
            if (clamp_cy)
                g.clamp(R2, p->clip[1], p->clip[3] - 1, R12);
            int hs = log2_exact(sf.hf), vs = log2_exact(sf.vf);
            if (vs > 0)
                g.mov(R2, R2, ARM_ASR, static_cast<uint32_t>(vs));
            int up = sf.v_first ? 2 : 1, vp = sf.v_first ? 1 : 2;
            const int planes[2] = {up, vp};
            const uint32_t outs[2] = {CU, CV};
            for (int k = 0; k < 2; ++k) {
                g.lds(R3, S_SP + planes[k]);
                g.lds(R12, S_SPT + planes[k]);
                g.mla(R3, R2, R12, R3);
                armgen_flags(g.c, ARM_F_BYTE);
                armgen_ldst_reg(g.c, ARM_LDR, outs[k], R3, R1, ARM_ASR, static_cast<uint32_t>(hs), false);
            }
        }
        if (p->path == ImgCvtPath::kYuvYuv && p->use_map) {
            g.addc(R3, TAB, 256);
            g.ldrb_r(CU, R3, CU);
            g.ldrb_r(CV, R3, CV);
        }
        if (p->path == ImgCvtPath::kYuvRgb) {
            // The U and V words: red = V, blue = U, green = (U + V) << 16.
            g.addc(R3, TAB, 1024);
            g.ldr_r(R12, R3, CU, 2);  // U word
            g.addc(R3, R3, 1024);
            g.ldr_r(CR, R3, CV, 2);  // V word
            g.dp(ARM_ADD, CG, R12, CR);
            g.mov(CG, CG, ARM_LSL, 16);
            g.mov(CB, R12);
            if (shared) {
                src_addr(0, 0);
                g.ldrb(R0, R3, 0);
                g.ldr_r(R0, TAB, R0, 2);  // luma term
                g.dp(ARM_ADD, CR, CR, R0);
                g.dp(ARM_ADD, CG, CG, R0);
                g.dp(ARM_ADD, CB, CB, R0);
            }
        }
    }

    // r3 = the source address of pixel (dx, dy) of the group in plane 0.
    void src_addr(int dx, int dy)
    {
        int64_t off = dx * mov->ax;
        if (!tr && p->sf.luma_step == 1) {  // the row pointer plus the column, shifted in the add
            uint32_t pos = mv_reg;
            if (off != 0) {
                g.addc(R1, mv_reg, off);
                pos = R1;
            }
            g.lds(R3, A_ROW + dy);
            g.dp(ARM_ADD, R3, R3, pos, ARM_ASR, 16);
            return;
        }
        if (off != 0) {
            g.addc(R1, mv_reg, off);
            g.mov(R1, R1, ARM_ASR, 16);
        } else {
            g.mov(R1, mv_reg, ARM_ASR, 16);
        }
        g.lds(R3, A_ROW + dy);
        if (tr) {
            g.lds(R12, S_SPT);
            g.mla(R3, R1, R12, R3);
        } else {
            add_scaled(R3, R3, R1, p->sf.luma_step);
        }
    }

    // r0, r1, r2 = R, G, B of the RGB pixel at r3 (8 bits each).
    // The pixel is assembled in r5 (free with RGB sources): r4 may hold the
    // first pixel of a word store.
    void fetch_rgb_at()
    {
        const ImgCvtFormat& f = p->sf;
        int n = f.luma_step;
        g.ldrb(R5, R3, 0);
        for (int i = 1; i < n; ++i) {
            g.ldrb(R12, R3, i);
            g.dp(ARM_ORR, R5, R5, R12, ARM_LSL, static_cast<uint32_t>(8 * i));
        }
        for (int ch = 0; ch < 3; ++ch) {
            uint32_t m = f.mask[ch];
            uint32_t shift = static_cast<uint32_t>(__builtin_ctz(m));
            uint32_t width = static_cast<uint32_t>(__builtin_popcount(m));
            uint32_t out = static_cast<uint32_t>(2 - ch);
            g.mov(out, R5, ARM_LSL, 32 - shift - width);
            g.mov(out, out, ARM_LSR, 24);
            if (width < 8)
                g.dpi(ARM_AND, out, out, (0xFFu << (8 - width)) & 0xFFu);
        }
    }

    // r3 = destination plane 0 at the group's column in row dy of the pair.
    void dst_addr(int dy)
    {
        if (dy == 0) {
            g.mov(R3, D0);
        } else {
            g.lds(R12, S_DPT);
            g.dp(ARM_ADD, R3, D0, R12);
        }
    }

    // The RGB channels in r0, r1, r2 (8 bits, or at their widths after the
    // diffusion) packed and stored at pixel (dx, dy).
    void store_rgb_px(int dx, int dy)
    {
        const ImgCvtFormat& d = p->df;
        // The channel at bit 0 (if any) is the first operand of the packing.
        int first_ch = -1;
        for (int ch = 0; ch < 3; ++ch)
            if (__builtin_ctz(d.mask[ch]) == 0 && __builtin_popcount(d.mask[ch]) == value_bits(p, 2 - ch))
                first_ch = ch;
        uint32_t acc = first_ch >= 0 ? static_cast<uint32_t>(2 - first_ch) : 0;
        // Word stores: a 32-bit pixel at once; the two 16-bit pixels of a
        // row of the group in one word, the first in the lower half (the
        // second pixel is packed in r3).
        int n = d.luma_step;
        uint32_t out = words && (n == 2 || n == 3) && dx == 1 ? R3 : R4;
        bool first = true;
        for (int ch = 0; ch < 3; ++ch) {
            if (ch == first_ch)
                continue;
            uint32_t m = d.mask[ch];
            uint32_t shift = static_cast<uint32_t>(__builtin_ctz(m));
            int width = __builtin_popcount(m);
            uint32_t in = static_cast<uint32_t>(2 - ch);
            uint32_t src = in;
            uint32_t pos = shift;
            const int vb = value_bits(p, 2 - ch);  // 8, or the channel's width from the clamp bytes
            if (width > vb) {
                pos = shift + static_cast<uint32_t>(width - vb);
            } else if (width < vb) {
                g.mov(R12, in, ARM_LSR, static_cast<uint32_t>(vb - width));
                src = R12;
            }
            if (first && first_ch >= 0)
                g.dp(ARM_ORR, out, acc, src, ARM_LSL, pos);
            else if (first)
                g.mov(out, src, ARM_LSL, pos);
            else
                g.dp(ARM_ORR, out, out, src, ARM_LSL, pos);
            first = false;
        }
        if (words && (n == 2 || n == 3) && dx == 0)
            return;  // stored with the second pixel
        if (words && n == 3) {
            store_rgb24_pair(dy);
            return;
        }
        if (words && n == 2)
            g.dp(ARM_ORR, R4, R4, R3, ARM_LSL, 16);
        uint32_t at = D0;
        if (dy != 0) {
            dst_addr(dy);
            at = R3;
        }
        int base = dx * n;
        if (words) {
            armgen_ldst_imm(g.c, ARM_STR, R4, at, n == 2 ? 0 : base);
            return;
        }
        g.strb(R4, at, base);
        for (int i = 1; i < n; ++i) {
            g.mov(R12, R4, ARM_LSR, static_cast<uint32_t>(8 * i));
            g.strb(R12, at, base + i);
        }
    }

    // The two 24-bit pixels of a row of the group (r4, r3: six bytes at an
    // even address) as a word and a halfword: at a multiple of 4 the word
    // holds pixel 0 and the low byte of pixel 1, the halfword at +4 the rest
    // of pixel 1; at 2 modulo 4 the halfword holds the two low bytes of
    // pixel 0 and the word at +2 its last byte and pixel 1. The address
    // decides at run time (it alternates from group to group).
    void store_rgb24_pair(int dy)
    {
        uint32_t at = D0;
        if (dy != 0) {
            g.lds(R12, S_DPT);
            g.dp(ARM_ADD, R0, D0, R12);
            at = R0;
        }
        g.dpi(ARM_TST, 0, at, 2);
        g.cond(ARM_EQ);
        g.dp(ARM_ORR, R1, R4, R3, ARM_LSL, 24);
        g.cond(ARM_EQ);
        armgen_ldst_imm(g.c, ARM_STR, R1, at, 0);
        g.cond(ARM_EQ);
        g.mov(R2, R3, ARM_LSR, 8);
        g.cond(ARM_EQ);
        armgen_flags(g.c, ARM_F_HALF);
        armgen_ldst_imm(g.c, ARM_STR, R2, at, 4);
        g.cond(ARM_NE);
        armgen_flags(g.c, ARM_F_HALF);
        armgen_ldst_imm(g.c, ARM_STR, R4, at, 0);
        g.cond(ARM_NE);
        g.mov(R1, R4, ARM_LSR, 16);
        g.cond(ARM_NE);
        g.dp(ARM_ORR, R1, R1, R3, ARM_LSL, 8);
        g.cond(ARM_NE);
        armgen_ldst_imm(g.c, ARM_STR, R1, at, 2);
    }

    bool carrier(int dx, int dy) const
    {
        const ImgCvtFormat& d = p->df;
        if (d.code == IMGCVT_GREY)
            return false;
        return (dx == 0 || d.hf == 1) && (dy == 0 || d.vf == 1);
    }

    // Stores chroma u, v of pixel (dx, dy) (a carrier) through the
    // destination chroma rows.
    void store_chroma_px(int dx, int dy, uint32_t u, uint32_t v)
    {
        const ImgCvtFormat& d = p->df;
        int hs = log2_exact(d.hf);
        const uint32_t vals[2] = {u, v};
        for (int k = 0; k < 2; ++k) {
            g.lds(R3, A_DC + 2 * dy + k);
            g.dp(ARM_ADD, R3, R3, GX, hs ? ARM_LSR : ARM_LSL, static_cast<uint32_t>(hs));
            g.strb(vals[k], R3, dx >> hs);
        }
    }

    void linear(const Lin& l, uint32_t out)
    {
        g.movi(R12, l.a);
        g.mul(out, R0, R12);
        g.movi(R12, l.b);
        g.mla(out, R1, R12, out);
        g.movi(R12, l.c);
        g.mla(out, R2, R12, out);
        g.addc(out, out, l.k);
        g.mov(out, out, ARM_ASR, static_cast<uint32_t>(l.sh));
        clamp8(out);
    }

    // The 12.20 sums (in `from`) plus the running error: each channel at its
    // width from the clamp bytes, the bits it drops carried on; into r0-r2.
    void diffuse(const uint32_t from[3])
    {
        for (int ch = 0; ch < 3; ++ch) {
            uint32_t r = static_cast<uint32_t>(ch);
            int drop = p->rgb_shift[ch] - 20;
            if (drop > 0) {
                g.lds(R12, A_E + ch);
                g.dp(ARM_ADD, r, R12, from[ch]);
                armgen_and_const(g.c, R12, r, static_cast<uint32_t>((1 << drop) - 1) << 20);
                g.sts(R12, A_E + ch);
            } else if (r != from[ch]) {
                g.mov(r, from[ch]);
            }
            clamp_by_table(ch, r);
        }
    }

    // Skips pixel (dx, dy) of the group when it lies outside the rectangle.
    void test_inside(int dx, int dy, uint32_t skip)
    {
        if (dx == 0) {
            g.lds(R12, S_L);
            g.dp(ARM_CMP, 0, GX, R12);
            g.branch(ARM_LT, skip);
        } else {
            g.lds(R12, S_R);
            g.dpi(ARM_SUB, R12, R12, 1);
            g.dp(ARM_CMP, 0, GX, R12);
            g.branch(ARM_GE, skip);
        }
        g.lds(R1, A_GY);
        if (dy == 0) {
            g.lds(R12, S_T);
            g.dp(ARM_CMP, 0, R1, R12);
            g.branch(ARM_LT, skip);
        } else {
            g.dpi(ARM_ADD, R1, R1, 1);
            g.lds(R12, S_B);
            g.dp(ARM_CMP, 0, R1, R12);
            g.branch(ARM_GE, skip);
        }
    }

    void pixel_at(int dx, int dy)
    {
        if (!shared)
            src_addr(dx, dy);
        switch (p->path) {
        case ImgCvtPath::kYuvRgb: {
            // With a shared sample the chroma registers hold the sums.
            const uint32_t sums[3] = {shared ? CR : R0, shared ? CG : R1, shared ? CB : R2};
            if (!shared) {
                g.ldrb(R0, R3, 0);
                g.ldr_r(R0, TAB, R0, 2);  // luma term
                g.dp(ARM_ADD, R1, CG, R0);
                g.dp(ARM_ADD, R2, CB, R0);
                g.dp(ARM_ADD, R0, CR, R0);
            } else if (!dither) {
                g.mov(R0, CR);
                g.mov(R1, CG);
                g.mov(R2, CB);
            }
            if (dither) {
                diffuse(sums);
            } else {
                for (int ch = 0; ch < 3; ++ch)
                    clamp_by_table(ch, static_cast<uint32_t>(ch));
            }
            store_rgb_px(dx, dy);
            break;
        }
        case ImgCvtPath::kRgbRgb:
            fetch_rgb_at();
            store_rgb_px(dx, dy);
            break;
        case ImgCvtPath::kYuvYuv:
            g.ldrb(R0, R3, 0);
            if (p->use_map)
                g.ldrb_r(R0, TAB, R0);
            dst_addr(dy);
            g.strb(R0, R3, dx);
            if (carrier(dx, dy))
                store_chroma_px(dx, dy, CU, CV);
            break;
        case ImgCvtPath::kRgbYuv: {
            fetch_rgb_at();
            Lin l[3];
            rgb_yuv_lin(p->dst_word, l);
            linear(l[0], R4);
            dst_addr(dy);
            g.strb(R4, R3, dx);
            if (carrier(dx, dy)) {
                linear(l[1], R5);
                linear(l[2], R6);
                store_chroma_px(dx, dy, R5, R6);
            }
            break;
        }
        }
    }

    // ---- the function ----

    // The interior twice when the destination may take word stores: with
    // them when plane 0 and its pitch are multiples of 4 (for 24-bit pixels,
    // stored as words and halfwords, multiples of 2), else bytewise.
    void interiors(uint32_t border)
    {
        int n = p->df.luma_step;
        if (!p->df.rgb || (n != 2 && n != 3 && n != 4)) {
            interior(border);
            return;
        }
        uint32_t bytes = g.label();
        g.lds(R0, S_DP);
        g.lds(R1, S_DPT);
        g.dp(ARM_ORR, R0, R0, R1);
        g.dpi(ARM_TST, 0, R0, n == 3 ? 1 : 3);
        g.branch(ARM_NE, bytes);
        words = true;
        interior(border);
        words = false;
        g.branch(ARM_AL, border);
        g.place(bytes);
        interior(border);
    }

    void interior(uint32_t border)
    {
        uint32_t pair = g.label(), group = g.label();
        // Nothing inside when the strips take it all.
        g.lds(R0, A_GY);
        g.lds(R1, A_B2);
        g.dp(ARM_CMP, 0, R0, R1);
        g.branch(ARM_GE, border);
        g.lds(R1, A_L2);
        g.lds(R2, A_R2);
        g.dp(ARM_CMP, 0, R1, R2);
        g.branch(ARM_GE, border);
        g.place(pair);
        g.lds(R0, A_GY);
        pair_start();
        g.place(group);
        group_chroma();
        static const int kOrder[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        if (dither) {
            // A group cut by the rectangle tests its pixels.
            uint32_t cut = g.label(), advance = g.label();
            g.lds(R12, A_FULL);
            g.dpi(ARM_CMP, 0, R12, 0);
            g.branch(ARM_EQ, cut);
            g.lds(R12, S_L);
            g.dp(ARM_CMP, 0, GX, R12);
            g.branch(ARM_LT, cut);
            g.lds(R12, S_R);
            g.dpi(ARM_SUB, R12, R12, 1);
            g.dp(ARM_CMP, 0, GX, R12);
            g.branch(ARM_GE, cut);
            for (const auto& o : kOrder)
                pixel_at(o[0], o[1]);
            g.branch(ARM_AL, advance);
            g.place(cut);
            bool w = words;
            words = false;  // a cut group stores pixel by pixel
            for (const auto& o : kOrder) {
                uint32_t skip = g.label();
                test_inside(o[0], o[1], skip);
                pixel_at(o[0], o[1]);
                g.place(skip);
            }
            words = w;
            g.place(advance);
        } else {
            for (const auto& o : kOrder)
                pixel_at(o[0], o[1]);
        }
        g.lds(R12, A_R2);
        if (mov->ax != 0)
            g.addc(mv_reg, mv_reg, 2 * mov->ax);
        g.addc(D0, D0, 2 * p->df.luma_step);
        g.dpi(ARM_ADD, GX, GX, 2);
        g.dp(ARM_CMP, 0, GX, R12);
        g.branch(ARM_LT, group);
        g.lds(R0, A_GY);
        g.lds(R1, A_B2);
        g.dpi(ARM_ADD, R0, R0, 2);
        g.sts(R0, A_GY);
        g.dp(ARM_CMP, 0, R0, R1);
        g.branch(ARM_LT, pair);
    }

    // The strips, pixel by pixel through the general code.
    void strips()
    {
        uint32_t strip = g.label(), strip_done = g.label();
        g.dpi(ARM_MOV, R0, 0, 0);
        g.sts(R0, A_K);
        g.place(strip);
        g.lds(R0, A_K);
        g.addc(R1, ARM_SP, A_RECT * 4);
        g.dp(ARM_ADD, R1, R1, R0, ARM_LSL, 4);
        armgen_flags(g.c, ARM_F_IA);
        armgen_block(g.c, ARM_LDM, R1, 0x3C0);  // r6-r9: left, top, right, bottom
        for (int i = 0; i < 4; ++i)
            g.sts(R6 + static_cast<uint32_t>(i), S_L + i);
        g.dp(ARM_CMP, 0, R6, R8);
        g.branch(ARM_GE, strip_done);
        g.dp(ARM_CMP, 0, R7, R9);
        g.branch(ARM_GE, strip_done);
        g.sts(R7, S_Y);
        pixel_rows(g);
        g.place(strip_done);
        g.lds(R0, A_K);
        g.dpi(ARM_ADD, R0, R0, 1);
        g.sts(R0, A_K);
        g.dpi(ARM_CMP, 0, R0, 4);
        g.branch(ARM_LT, strip);
    }

    void build()
    {
        uint32_t done = g.label(), border = g.label();
        g.frame = (A_END * 4 + 7) / 8 * 8;
        prologue(g, done);
        if (dither) {
            // Every group that meets the rectangle, in order: rows from t
            // rounded down to even while below b, columns likewise.
            g.dpi(ARM_BIC, R0, R7, 1);
            g.sts(R0, A_GY);
            g.dpi(ARM_BIC, R2, R6, 1);
            g.sts(R2, A_L2);
            g.sts(R8, A_R2);
            g.sts(R9, A_B2);
            interiors(done);
            g.place(border);
            g.place(done);
            epilogue(g);
            return;
        }
        // r6-r9 = l, t, r, b. The interior: rows [t2, b2), columns [l2, r2),
        // whole groups; t2 and l2 the first even coordinates (at most b, r).
        g.dpi(ARM_ADD, R0, R7, 1);
        g.dpi(ARM_BIC, R0, R0, 1);
        g.dp(ARM_CMP, 0, R0, R9);
        g.cond(ARM_GT);
        g.mov(R0, R9);
        g.dp(ARM_SUB, R1, R9, R0);
        g.dpi(ARM_BIC, R1, R1, 1);
        g.dp(ARM_ADD, R1, R0, R1);
        g.dpi(ARM_ADD, R2, R6, 1);
        g.dpi(ARM_BIC, R2, R2, 1);
        g.dp(ARM_CMP, 0, R2, R8);
        g.cond(ARM_GT);
        g.mov(R2, R8);
        g.dp(ARM_SUB, R3, R8, R2);
        g.dpi(ARM_BIC, R3, R3, 1);
        g.dp(ARM_ADD, R3, R2, R3);
        g.sts(R0, A_GY);
        g.sts(R1, A_B2);
        g.sts(R2, A_L2);
        g.sts(R3, A_R2);
        // Strips: above [l, r) x [t, t2), below [l, r) x [b2, b), left
        // [l, l2) x [t2, b2), right [r2, r) x [t2, b2).
        const uint32_t strips_regs[4][4] = {{R6, R7, R8, R0}, {R6, R1, R8, R9}, {R6, R0, R2, R1}, {R3, R0, R8, R1}};
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 4; ++i)
                g.sts(strips_regs[k][i], A_RECT + 4 * k + i);
        interiors(border);
        g.place(border);
        strips();
        g.place(done);
        epilogue(g);
    }
};

}  // namespace

CvtPipeline aligned_pipeline(const ImgCvtPlan* p)
{
    if (p->gran != 3 || interp_x(p) || interp_y(p))
        return CvtPipeline::kNone;
    // Diffusion: 12.20 sums in 32 bits (no gains) into channels of 8 bits at most.
    if (dithered(p))
        for (int ch = 0; ch < 3; ++ch)
            if (width_of(p->df, ch) > 8)
                return CvtPipeline::kNone;
    const ImgCvtFormat& sf = p->sf;
    const ImgCvtFormat& df = p->df;
    bool one_to_one = p->step_x == 65536 && p->step_y == 65536;
    bool packed_side = sf.packed422 || sf.packed444 || df.packed422 || df.packed444;
    // The 1:1 block pipeline takes packed YUV sides and YUV to YUV.
    if (one_to_one && (packed_side || p->path == ImgCvtPath::kYuvYuv))
        return CvtPipeline::kNone;
    bool src_ok = sf.yuv ? planar_yuv(sf) || sf.code == IMGCVT_GREY
                         : sf.rgb && !sf.palette && sf.luma_step >= 1 && sf.luma_step <= 4;
    bool dst_ok = df.yuv ? (planar_yuv(df) && df.hf <= 2 && df.vf <= 2) || df.code == IMGCVT_GREY
                         : df.rgb && !df.palette && df.luma_step >= 1 && df.luma_step <= 4;
    if (!src_ok || !dst_ok)
        return CvtPipeline::kNone;
    if (p->path == ImgCvtPath::kYuvRgb && !p->rgb_in_range)
        return CvtPipeline::kNone;
    // Every pixel of the area samples inside the clip: the interior tests nothing.
    Affine x, y;
    positions(p, &x, &y);
    if (!area_visible(p, x, p->clip[0], p->clip[2]) || !area_visible(p, y, p->clip[1], p->clip[3]))
        return CvtPipeline::kNone;
    if (one_to_one)
        return CvtPipeline::kAligned;
    return df.rgb ? CvtPipeline::kAlignedScaledRgb : CvtPipeline::kAlignedScaledYuv;
}

void aligned(Gen& g)
{
    Aligned a(g);
    a.build();
}

}  // namespace cvtgen_detail
