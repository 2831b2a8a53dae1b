// The 1:1 block pipeline: no scaling, the destination walked in 2 x 2 groups
// (absolute even coordinates), two destination rows per outer iteration.
//
// Every source coordinate is the destination coordinate moved by a whole
// sample (transposed, mirrored or flipped), so a group's pixels sit at fixed
// byte offsets (or one pitch) from the source pointer of its top-left pixel,
// and the pointers move by a fixed step from group to group: no 16.16
// accumulators. The chroma of a group is that of its top-left pixel (clamped
// to the source clip), fetched and converted once per group.
//
// The rectangle is clipped to the area and to the range whose samples fall
// inside the clip (an interval along each axis at 1:1); the first and last
// group of a row and the first and last row pair may be partial and write
// only their pixels inside it.
//
// Registers inside the group loop:
//   r6  source pointer of the group's top-left pixel (plane 0)
//   r7  destination pointer of the group's top-left pixel (plane 0)
//   r8  source pitch (plane 0), r9 destination pitch (plane 0)
//   r10 the appended tables
//   r11 the source coordinate that moves along the destination row
//   lr, r3, r4  the group's chroma (U, V) or its colour terms (red, green, blue)
//   r5  the source row one pitch from r6, when the group's pixels need it
//   r0-r2 and r12 per pixel; r12 holds the first pixel of a stored pair
#include <algorithm>
#include <climits>

#include "media/image/codegen/cvtgen_internal.h"

namespace cvtgen_detail {

namespace {

enum BlockSlot : int32_t {
    B_Y0 = S_COUNT,  // the row pair (absolute destination row, even)
    B_DEND,          // destination pointer where the full groups of the row pair end
    B_CU,
    B_CV,  // source chroma: row (or column) base of the pair, U and V (packed: one)
    B_DU,
    B_DV,     // destination chroma pointers of the current group (planar)
    B_ALONG,  // with error diffusion: the coordinate r11 holds otherwise
    B_CU1,    // packed 4:2:2 source: the chroma row of the pair's second row
    B_SLOTS = S_COUNT + 8,
};

constexpr uint32_t RS = R6, RD = R7, RSP = R8, RDP = R9, RT = R10, RA = R11, RS1 = R5, RH = R12;
constexpr uint32_t RC0 = LR, RC1 = R3, RC2 = R4;  // group chroma / colour terms
constexpr uint32_t kCarrySet = 2;                 // condition: unsigned higher or same
// With error diffusion the running errors of red, green and blue take r11,
// r9 and r5 (the coordinate and the destination pitch stay in the frame, the
// second source row is formed per pixel).
constexpr uint32_t ER = R11, EG = R9, EB = R5;

// sx = ax X + ay Y + kx, sy = bx X + by Y + ky (whole samples).
struct Map {
    int ax, ay, kx, bx, by, ky;
};

Map map_of(const Gen& g)
{
    return Map{static_cast<int>(g.px.ax >> 16), static_cast<int>(g.px.ay >> 16), static_cast<int>(g.px.k >> 16),
               static_cast<int>(g.py.ax >> 16), static_cast<int>(g.py.ay >> 16), static_cast<int>(g.py.k >> 16)};
}

bool one_to_one(const ImgCvtPlan* p) { return p->step_x == 65536 && p->step_y == 65536; }

int width_of(uint32_t m) { return __builtin_popcount(m); }
int shift_of(uint32_t m) { return __builtin_ctz(m); }

int drop_of(const ImgCvtFormat& d, int ch) { return std::max(0, 8 - width_of(d.mask[2 - ch])); }

void block_tables(Gen& g)
{
    const ImgCvtPlan* p = g.p;
    g.table.clear();
    auto bytes_to_words = [&](const std::vector<uint8_t>& b) {
        for (size_t i = 0; i < b.size(); i += 4) {
            uint32_t w = 0;
            for (size_t k = 0; k < 4 && i + k < b.size(); ++k)
                w |= static_cast<uint32_t>(b[i + k]) << (8 * k);
            g.table.push_back(w);
        }
    };
    if (p->path == ImgCvtPath::kYuvYuv && p->use_map) {
        g.off_map = 0;
        std::vector<uint8_t> b(p->map_y, p->map_y + 256);
        b.insert(b.end(), p->map_c, p->map_c + 256);
        bytes_to_words(b);
    }
    if (p->path == ImgCvtPath::kYuvRgb) {
        // The colour table as prepared: clamp bytes, luma, U and V words.
        g.off_rgb = 0;
        g.table = p->rgb_table;
    }
}

// ---- the generator ----

struct Block {
    Gen& g;
    const ImgCvtPlan* p;
    const ImgCvtFormat& sf;
    const ImgCvtFormat& df;
    Map m;
    bool aligned = false;  // destination plane 0 and its pitch are multiples of 4
    bool words = false;    // and the source's too: the word kernel of packed 4:2:2 into 16-bit RGB
    bool chroma_src;       // a YUV source with chroma planes or samples
    bool dither;           // error diffusion into 16-bit RGB
    bool clamp_along = true, clamp_across = true;
    // A packed 4:2:2 source: each source row of a group reads its own chroma,
    // per destination row, or turned per destination column.
    bool row_chroma, col_chroma;

    Block(Gen& gen) : g(gen), p(gen.p), sf(gen.p->sf), df(gen.p->df), m(map_of(gen))
    {
        chroma_src = sf.yuv && sf.code != IMGCVT_GREY;
        dither = dithered(p);
        row_chroma = !p->chroma_in_block(1);
        col_chroma = !p->chroma_in_block(0);
    }

    // Bytes a destination pixel advances plane 0 (groups start at even columns).
    int dpp() const { return df.packed422 ? 2 : df.luma_step; }
    // (Not with chroma per column: reading it takes the register that holds the pair's first pixel.)
    bool pair_store() const { return aligned && df.rgb && df.bits == 16 && !col_chroma; }

    // Byte offset of source sample sx's luma (or pixel) from its row, for sx
    // of parity q, relative to that of parity `base`: the offset inside the
    // group for a source step e.
    int src_delta(int e) const
    {
        if (sf.packed422) {
            int q0 = m.kx & 1, q1 = q0 + e;
            auto pos = [&](int q) { return (q >> 1) * 4 + ((q & 1) ? sf.pos_y1 : sf.pos_y0); };
            return pos(q1) - pos(q0);
        }
        return e * sf.luma_step;
    }
    // The source coordinate moving along the destination row, and its clip.
    int along_step() const { return p->transpose ? m.bx : m.ax; }
    int across_step_y() const { return p->transpose ? m.ay : m.by; }
    int clip_lo(bool along) const { return p->clip[(p->transpose == along) ? 1 : 0]; }
    int clip_hi(bool along) const { return p->clip[(p->transpose == along) ? 3 : 2]; }

    // ---- setup ----

    // The visible interval of destination coordinates along X (axis 0) or Y.
    void visible(int axis, int64_t* lo, int64_t* hi) const
    {
        // Along X the source coordinate is sx (not transposed) or sy.
        bool src_x = (axis == 0) != p->transpose;
        int s = axis == 0 ? (src_x ? m.ax : m.bx) : (src_x ? m.ay : m.by);
        int k = src_x ? m.kx : m.ky;
        int64_t clo = p->clip[src_x ? 0 : 1], chi = p->clip[src_x ? 2 : 3];
        if (s > 0) {
            *lo = clo - k;
            *hi = chi - k;
        } else {
            *lo = k - chi + 1;
            *hi = k - clo + 1;
        }
    }

    // Whether the chroma coordinates of every group's top-left pixel that can
    // be reached are inside the clip already.
    void chroma_clamps()
    {
        int64_t x0 = p->dst_ox & ~1, x1 = (static_cast<int64_t>(p->dst_ox) + p->dst_w - 1) & ~1;
        int64_t y0 = p->dst_oy & ~1, y1 = (static_cast<int64_t>(p->dst_oy) + p->dst_h - 1) & ~1;
        auto inside = [&](int a, int b, int k, int lo, int hi) {
            for (int64_t X : {x0, x1})
                for (int64_t Y : {y0, y1}) {
                    int64_t v = a * X + b * Y + k;
                    if (v < lo || v >= hi)
                        return false;
                }
            return true;
        };
        bool sx_in = inside(m.ax, m.ay, m.kx, p->clip[0], p->clip[2]);
        bool sy_in = inside(m.bx, m.by, m.ky, p->clip[1], p->clip[3]);
        clamp_along = !(p->transpose ? sy_in : sx_in);
        clamp_across = !(p->transpose ? sx_in : sy_in);
    }

    // rd = rd + k * rs for k in {-1, 0, 1}.
    void add_signed(uint32_t rd, uint32_t rs, int k)
    {
        if (k > 0)
            g.dp(ARM_ADD, rd, rd, rs);
        else if (k < 0)
            g.dp(ARM_SUB, rd, rd, rs);
    }
    // rd = rn * n for n in 1..4 (rd differs from rn when n is 3).
    void times(uint32_t rd, uint32_t rn, int n)
    {
        if (n == 1)
            g.mov(rd, rn);
        else if (n == 2)
            g.mov(rd, rn, ARM_LSL, 1);
        else if (n == 4)
            g.mov(rd, rn, ARM_LSL, 2);
        else
            g.dp(ARM_ADD, rd, rn, rn, ARM_LSL, 1);
    }

    // Sets r6, r7, r11, the chroma bases and the end of the full groups for
    // the row pair in B_Y0, starting at group column (L & ~1).
    void pair_setup()
    {
        g.lds(R0, S_L);
        g.dpi(ARM_BIC, R0, R0, 1);  // X0
        g.lds(R1, B_Y0);
        // sx0 in r2, sy0 in r3
        g.movi(R2, m.kx);
        add_signed(R2, R0, m.ax);
        add_signed(R2, R1, m.ay);
        g.movi(R3, m.ky);
        add_signed(R3, R0, m.bx);
        add_signed(R3, R1, m.by);
        // source pointer
        g.lds(RS, S_SP);
        g.lds(RSP, S_SPT);
        g.mla(RS, R3, RSP, RS);
        if (sf.packed422) {
            g.mov(R4, R2, ARM_ASR, 1);
            g.dp(ARM_ADD, RS, RS, R4, ARM_LSL, 2);
            g.addc(RS, RS, (m.kx & 1) ? sf.pos_y1 : sf.pos_y0);
        } else if (sf.packed444) {
            times(R4, R2, 3);
            g.dp(ARM_ADD, RS, RS, R4);
            g.addc(RS, RS, sf.pos_y0);
        } else {
            times(R4, R2, sf.luma_step);
            g.dp(ARM_ADD, RS, RS, R4);
        }
        // destination pointer
        g.lds(RD, S_DP);
        g.lds(RDP, S_DPT);
        g.mla(RD, R1, RDP, RD);
        times(R4, R0, dpp());
        g.dp(ARM_ADD, RD, RD, R4);
        // end of the full groups: column R & ~1
        g.lds(R4, S_R);
        g.dpi(ARM_BIC, R4, R4, 1);
        g.dp(ARM_SUB, R4, R4, R0);
        times(R5, R4, dpp());
        g.dp(ARM_ADD, R5, RD, R5);
        g.sts(R5, B_DEND);
        if (chroma_src) {
            if (dither)
                g.sts(p->transpose ? R3 : R2, B_ALONG);
            else
                g.mov(RA, p->transpose ? R3 : R2);
            // The across coordinate, clamped, gives the chroma row (or column) of the pair.
            uint32_t ac = p->transpose ? R2 : R3;
            if (row_chroma) {  // the second row's own chroma row
                g.addc(R5, ac, m.by);
                g.clamp(R5, clip_lo(false), clip_hi(false) - 1, R12);
                g.lds(R4, S_SP);
                g.mla(R4, R5, RSP, R4);
                g.sts(R4, B_CU1);
            }
            if (clamp_across)
                g.clamp(ac, clip_lo(false), clip_hi(false) - 1, R12);
            if (sf.packed422 || sf.packed444) {
                if (!p->transpose) {  // row base
                    g.lds(R4, S_SP);
                    g.mla(R4, ac, RSP, R4);
                } else {  // column base
                    g.lds(R4, S_SP);
                    if (sf.packed422) {
                        g.mov(R5, ac, ARM_ASR, 1);
                        g.dp(ARM_ADD, R4, R4, R5, ARM_LSL, 2);
                    } else {
                        times(R5, ac, 3);
                        g.dp(ARM_ADD, R4, R4, R5);
                    }
                }
                g.sts(R4, B_CU);
            } else {
                int up = sf.v_first ? 2 : 1, vp = sf.v_first ? 1 : 2;
                const int planes[2] = {up, vp};
                for (int k = 0; k < 2; ++k) {
                    g.lds(R4, S_SP + planes[k]);
                    if (!p->transpose) {
                        g.mov(R5, ac, ARM_ASR, static_cast<uint32_t>(log2_exact(sf.vf)));
                        g.lds(R12, S_SPT + planes[k]);
                        g.mla(R4, R5, R12, R4);
                    } else {
                        g.mov(R5, ac, ARM_ASR, static_cast<uint32_t>(log2_exact(sf.hf)));
                        g.dp(ARM_ADD, R4, R4, R5, ARM_LSL, sf.chroma_step == 2 ? 1 : 0);
                    }
                    g.sts(R4, k == 0 ? B_CU : B_CV);
                }
            }
        }
        if (df.yuv && df.planes == 3) {
            int up = df.v_first ? 2 : 1, vp = df.v_first ? 1 : 2;
            const int planes[2] = {up, vp};
            for (int k = 0; k < 2; ++k) {
                g.lds(R4, S_DP + planes[k]);
                g.mov(R5, R1, ARM_ASR, static_cast<uint32_t>(log2_exact(df.vf)));
                g.lds(R12, S_DPT + planes[k]);
                g.mla(R4, R5, R12, R4);
                g.mov(R5, R0, ARM_ASR, static_cast<uint32_t>(log2_exact(df.hf)));
                g.dp(ARM_ADD, R4, R4, R5, ARM_LSL, df.chroma_step == 2 ? 1 : 0);
                g.sts(R4, k == 0 ? B_DU : B_DV);
            }
        }
        if (!g.table.empty())
            g.lds(RT, S_TAB);
        prefetch();
        if (dither) {  // each row pair starts with half the dropped range
            const uint32_t regs[3] = {ER, EG, EB};
            for (int ch = 0; ch < 3; ++ch)
                g.movi(regs[ch], static_cast<int64_t>(((1 << drop_of(df, ch)) - 1) >> 1) << 20);
        }
    }

    // Prefetches the 32-byte lines of the two source rows the row pair reads;
    // turned, the sample of each source row down the columns it reads.
    void prefetch()
    {
        if (p->transpose) {
            prefetch_columns();
            return;
        }
        int px = sf.packed422 ? 2 : sf.luma_step;  // bytes a source sample on average
        g.lds(R0, S_L);
        g.dpi(ARM_BIC, R0, R0, 1);
        g.lds(R2, S_R);
        g.dp(ARM_SUB, R2, R2, R0);  // columns from the first group on
        times(R1, R2, px);
        g.mov(R2, R1, ARM_LSR, 5);
        g.dpi(ARM_ADD, R2, R2, 1);  // lines
        g.dp(src_row_sign() > 0 ? ARM_ADD : ARM_SUB, R1, RS, RSP);
        g.mov(R0, RS);
        uint32_t line = g.label();
        g.place(line);
        armgen_pld(g.c, R0, 0);
        armgen_pld(g.c, R1, 0);
        uint32_t op = m.ax > 0 ? ARM_ADD : ARM_SUB;
        g.dpi(op, R0, R0, 32);
        g.dpi(op, R1, R1, 32);
        armgen_flags(g.c, ARM_F_S);
        g.dpi(ARM_SUB, R2, R2, 1);
        g.branch(ARM_GT, line);
    }

    // ---- one group ----

    // The group's chroma into lr (U) and r3 (V), converted: mapped, or the
    // red, green and blue terms in lr, r3, r4.
    // `row`: the chroma of the group's second row (chroma per row); `col`:
    // of its second column (chroma per column).
    void group_chroma(int row = 0, int col = 0)
    {
        if (!sf.yuv)
            return;
        if (!chroma_src) {
            g.dpi(ARM_MOV, RC0, 0, 128);
            g.dpi(ARM_MOV, RC1, 0, 128);
        } else {
            if (dither)
                g.lds(R0, B_ALONG);
            else
                g.mov(R0, RA);
            if (col)
                g.addc(R0, R0, along_step());
            if (clamp_along || col)
                g.clamp(R0, clip_lo(true), clip_hi(true) - 1, R12);
            if (sf.packed422 || sf.packed444) {
                g.lds(R1, row ? B_CU1 : B_CU);
                if (!p->transpose) {
                    if (sf.packed422) {
                        g.mov(R0, R0, ARM_ASR, 1);
                        g.dp(ARM_ADD, R1, R1, R0, ARM_LSL, 2);
                    } else {
                        times(R2, R0, 3);
                        g.dp(ARM_ADD, R1, R1, R2);
                    }
                } else {
                    g.mla(R1, R0, RSP, R1);
                }
                g.ldrb(RC0, R1, sf.pos_u);
                g.ldrb(RC1, R1, sf.pos_v);
            } else {
                int up = sf.v_first ? 2 : 1, vp = sf.v_first ? 1 : 2;
                if (!p->transpose) {
                    g.mov(R0, R0, ARM_ASR, static_cast<uint32_t>(log2_exact(sf.hf)));
                    uint32_t sh = sf.chroma_step == 2 ? 1 : 0;
                    g.lds(R1, B_CU);
                    g.ldrb_r(RC0, R1, R0, sh);
                    g.lds(R1, B_CV);
                    g.ldrb_r(RC1, R1, R0, sh);
                } else {
                    g.mov(R0, R0, ARM_ASR, static_cast<uint32_t>(log2_exact(sf.vf)));
                    g.lds(R1, B_CU);
                    g.lds(R2, S_SPT + up);
                    g.mla(R1, R0, R2, R1);
                    g.ldrb(RC0, R1, 0);
                    g.lds(R1, B_CV);
                    g.lds(R2, S_SPT + vp);
                    g.mla(R1, R0, R2, R1);
                    g.ldrb(RC1, R1, 0);
                }
            }
        }
        chroma_terms();
    }

    // The group's U (lr) and V (r3), converted: mapped, or into the red,
    // green and blue terms in lr, r3, r4. Uses r0-r2.
    void chroma_terms()
    {
        if (p->path == ImgCvtPath::kYuvYuv && p->use_map) {
            g.addc(R1, RT, g.off_map + 256);
            g.ldrb_r(RC0, R1, RC0);
            g.ldrb_r(RC1, R1, RC1);
        } else if (p->path == ImgCvtPath::kYuvRgb) {
            // U in lr, V in r3 -> red term lr (the V word), green r3
            // ((U + V) << 16), blue r4 (the U word)
            g.addc(R1, RT, g.off_rgb + 4 * p->rgb_luma + 1024);
            g.ldr_r(RC2, R1, RC0, 2);  // U word
            g.addc(R1, R1, 1024);
            g.ldr_r(RC0, R1, RC1, 2);  // V word
            g.dp(ARM_ADD, RC1, RC2, RC0);
            g.mov(RC1, RC1, ARM_LSL, 16);
        }
    }

    // Source sample of pixel (dx, dy) of the group: base register and offset.
    void src_at(int dx, int dy, uint32_t* base, int* off) const
    {
        int esx = m.ax * dx + m.ay * dy, esy = m.bx * dx + m.by * dy;
        *base = esy != 0 ? RS1 : RS;
        *off = src_delta(esx);
    }
    int src_row_sign() const { return m.bx != 0 ? m.bx : m.by; }

    // Turned: a destination row walks a source column, one source row a
    // pixel (the pair's second column shares the lines but at their ends).
    // PLD at each of those rows in plane 0 and, for planar chroma, at each
    // chroma row of the pair's chroma column. Uses r0-r2 and r12.
    void prefetch_columns()
    {
        const uint32_t step = m.bx > 0 ? ARM_ADD : ARM_SUB;
        g.lds(R0, S_L);
        g.dpi(ARM_BIC, R0, R0, 1);
        g.lds(R2, S_R);
        g.dp(ARM_SUB, R2, R2, R0);  // source rows from the first group on
        g.mov(R0, RS);
        uint32_t line = g.label();
        g.place(line);
        armgen_pld(g.c, R0, 0);
        g.dp(step, R0, R0, RSP);
        armgen_flags(g.c, ARM_F_S);
        g.dpi(ARM_SUB, R2, R2, 1);
        g.branch(ARM_GT, line);
        if (!chroma_src || sf.packed422 || sf.packed444 || dither)
            return;
        int vs = log2_exact(sf.vf);
        int up = sf.v_first ? 2 : 1, vp = sf.v_first ? 1 : 2;
        const int planes[2] = {up, vp};
        for (int k = 0; k < 2; ++k) {
            // the chroma column's base plus the first chroma row times its pitch
            g.lds(R0, k == 0 ? B_CU : B_CV);
            g.lds(R12, S_SPT + planes[k]);
            g.mov(R1, RA, ARM_ASR, static_cast<uint32_t>(vs));
            g.mla(R0, R1, R12, R0);
            g.lds(R2, S_L);
            g.dpi(ARM_BIC, R2, R2, 1);
            g.lds(R1, S_R);
            g.dp(ARM_SUB, R2, R1, R2);
            if (vs > 0)
                g.mov(R2, R2, ARM_LSR, static_cast<uint32_t>(vs));
            g.dpi(ARM_ADD, R2, R2, 1);  // chroma rows
            uint32_t cline = g.label();
            g.place(cline);
            armgen_pld(g.c, R0, 0);
            g.dp(step, R0, R0, R12);
            armgen_flags(g.c, ARM_F_S);
            g.dpi(ARM_SUB, R2, R2, 1);
            g.branch(ARM_GT, cline);
        }
    }

    // r0 = the pixel's value in the destination's layout (RGB), or r0, r1, r2
    // = Y, U, V (YUV destinations; from a YUV source U and V stay in lr, r3).
    void pixel_value(int dx, int dy)
    {
        uint32_t base;
        int off;
        src_at(dx, dy, &base, &off);
        if (base == RS1 && dither) {
            g.dp(src_row_sign() > 0 ? ARM_ADD : ARM_SUB, R0, RS, RSP);
            base = R0;
        }
        switch (p->path) {
        case ImgCvtPath::kYuvYuv:
            g.ldrb(R0, base, off);
            if (p->use_map)
                g.ldrb_r(R0, RT, R0);
            return;  // the chroma stays in lr and r3
        case ImgCvtPath::kYuvRgb:
            g.ldrb(R0, base, off);
            rgb_from_luma();
            return;
        case ImgCvtPath::kRgbRgb:
        case ImgCvtPath::kRgbYuv: break;
        }
        rgb_source_value(base, off);
    }

    // r0 = the pixel of luma r0 and the group's colour terms (lr, r3, r4),
    // packed; r1 and r2 are spent.
    void rgb_from_luma()
    {
        g.addc(R0, R0, p->rgb_luma);
        g.ldr_r(R0, RT, R0, 2);  // luma word
        if (dither) {
            // sum + error; the new error is the sum's bits the channel drops
            const uint32_t outs[3] = {R0, R1, R2}, terms[3] = {RC0, RC1, RC2}, errs[3] = {ER, EG, EB};
            for (int ch : {1, 2, 0}) {
                g.dp(ARM_ADD, outs[ch], R0, terms[ch]);
                int drop = p->rgb_shift[ch] - 20;
                if (drop == 0)
                    continue;
                g.dp(ARM_ADD, outs[ch], outs[ch], errs[ch]);
                armgen_and_const(g.c, errs[ch], outs[ch], static_cast<uint32_t>((1 << drop) - 1) << 20);
            }
        } else {
            g.dp(ARM_ADD, R1, R0, RC1);  // green
            g.dp(ARM_ADD, R2, R0, RC2);  // blue
            g.dp(ARM_ADD, R0, R0, RC0);  // red
        }
        // the clamp byte at (sum >> (20 + s))
        for (uint32_t r : {R0, R1, R2}) {
            armgen_flags(g.c, ARM_F_BYTE);
            armgen_ldst_reg(g.c, ARM_LDR, r, RT, r, ARM_ASR, static_cast<uint32_t>(p->rgb_shift[r]), false);
        }
        pack();
    }

    void rgb_source_value(uint32_t base, int off)
    {
        // RGB source: the pixel's bytes, little-endian, into r4.
        g.ldrb(R4, base, off);
        for (int i = 1; i < sf.luma_step; ++i) {
            g.ldrb(R3, base, off + i);
            g.dp(ARM_ORR, R4, R4, R3, ARM_LSL, static_cast<uint32_t>(8 * i));
        }
        if (p->path == ImgCvtPath::kRgbRgb && same_rgb()) {
            g.mov(R0, R4);
            return;
        }
        for (int ch = 0; ch < 3; ++ch) {  // mask[0] blue .. mask[2] red, into r2 .. r0
            uint32_t mk = sf.mask[ch];
            uint32_t sh = static_cast<uint32_t>(shift_of(mk)), w = static_cast<uint32_t>(width_of(mk));
            uint32_t out = static_cast<uint32_t>(2 - ch);
            g.mov(out, R4, ARM_LSL, 32 - sh - w);
            g.mov(out, out, ARM_LSR, 24);
            if (w < 8)
                g.dpi(ARM_AND, out, out, (0xFFu << (8 - w)) & 0xFFu);
        }
        if (p->path == ImgCvtPath::kRgbRgb) {
            // narrow or widen each channel to its destination width and place it
            bool first = true;
            for (int ch = 0; ch < 3; ++ch) {
                uint32_t mk = df.mask[ch];
                int sh = shift_of(mk), w = width_of(mk);
                uint32_t in = static_cast<uint32_t>(2 - ch);
                if (w < 8) {
                    g.mov(R3, in, ARM_LSR, static_cast<uint32_t>(8 - w));
                    in = R3;
                } else {
                    sh += w - 8;
                }
                if (first)
                    g.mov(R4, in, ARM_LSL, static_cast<uint32_t>(sh));
                else
                    g.dp(ARM_ORR, R4, R4, in, ARM_LSL, static_cast<uint32_t>(sh));
                first = false;
            }
            g.mov(R0, R4);
            return;
        }
        rgb_to_yuv();
    }

    bool same_rgb() const
    {
        if (sf.bits != df.bits)
            return false;
        uint32_t all = 0;
        for (int ch = 0; ch < 3; ++ch) {
            if (sf.mask[ch] != df.mask[ch] || width_of(sf.mask[ch]) > 8)
                return false;
            all |= sf.mask[ch];
        }
        return all == (sf.bits == 32 ? 0xFFFFFFFFu : (1u << sf.bits) - 1u);
    }

    // r0 = the channels r0 (R), r1 (G), r2 (B) as the clamp bytes give them,
    // narrowed or widened to the destination's channels and placed by its
    // masks (r1 and r2 are spent).
    void pack()
    {
        const uint32_t in[3] = {R2, R1, R0};  // by mask index: blue, green, red
        int sh[3];
        for (int ch = 0; ch < 3; ++ch) {
            const int w = width_of(df.mask[ch]), vb = p->rgb_bits[2 - ch];
            if (w < vb)
                g.mov(in[ch], in[ch], ARM_LSR, static_cast<uint32_t>(vb - w));
            sh[ch] = shift_of(df.mask[ch]) + std::max(0, w - vb);
        }
        int z = -1;
        for (int ch = 0; ch < 3; ++ch)
            if (sh[ch] == 0)
                z = ch;
        if (z >= 0) {
            int o[2], n = 0;
            for (int ch = 0; ch < 3; ++ch)
                if (ch != z)
                    o[n++] = ch;
            g.dp(ARM_ORR, in[z], in[z], in[o[0]], ARM_LSL, static_cast<uint32_t>(sh[o[0]]));
            g.dp(ARM_ORR, R0, in[z], in[o[1]], ARM_LSL, static_cast<uint32_t>(sh[o[1]]));
            return;
        }
        g.mov(R0, R0, ARM_LSL, static_cast<uint32_t>(sh[2]));
        g.dp(ARM_ORR, R0, R0, R1, ARM_LSL, static_cast<uint32_t>(sh[1]));
        g.dp(ARM_ORR, R0, R0, R2, ARM_LSL, static_cast<uint32_t>(sh[0]));
    }

    void rgb_to_yuv()
    {
        Lin l[3];
        rgb_yuv_lin(p->dst_word, l);
        const uint32_t outs[3] = {R3, R4, LR};
        for (int k = 0; k < 3; ++k) {
            uint32_t o = outs[k];
            g.movi(R12, l[k].a);
            g.mul(o, R0, R12);
            g.movi(R12, l[k].b);
            g.mla(o, R1, R12, o);
            g.movi(R12, l[k].c);
            g.mla(o, R2, R12, o);
            g.addc(o, o, l[k].k);
            g.mov(o, o, ARM_ASR, static_cast<uint32_t>(l[k].sh));
            g.clamp255(o);
        }
        g.mov(R0, R3);
        g.mov(R1, R4);
        g.mov(R2, LR);
    }

    // Stores the pixel value(s) of pixel (dx, dy). `pair` > 0: this is the
    // first of a stored pair (held), < 0: the second (stored with the held one).
    void store(int dx, int dy, int pair)
    {
        if (df.rgb) {
            int n = df.luma_step;
            if (pair > 0) {
                g.mov(RH, R0);
                return;
            }
            if (pair < 0) {
                g.dp(ARM_ORR, R0, RH, R0, ARM_LSL, 16);
                if (dy && dither) {
                    g.lds(RH, S_DPT);
                    armgen_ldst_reg(g.c, ARM_STR, R0, RD, RH, ARM_LSL, 0, false);
                } else if (dy) {
                    armgen_ldst_reg(g.c, ARM_STR, R0, RD, RDP, ARM_LSL, 0, false);
                } else
                    armgen_ldst_imm(g.c, ARM_STR, R0, RD, 0);
                return;
            }
            uint32_t base = RD;
            if (dy) {
                if (dither) {
                    g.lds(RH, S_DPT);
                    g.dp(ARM_ADD, RH, RD, RH);
                } else {
                    g.dp(ARM_ADD, RH, RD, RDP);
                }
                base = RH;
            }
            if (aligned && n == 2) {
                armgen_flags(g.c, ARM_F_HALF);
                armgen_ldst_imm(g.c, ARM_STR, R0, base, 2 * dx);
            } else if (aligned && n == 4) {
                armgen_ldst_imm(g.c, ARM_STR, R0, base, 4 * dx);
            } else {
                g.strb(R0, base, n * dx);
                for (int i = 1; i < n; ++i) {
                    g.mov(R1, R0, ARM_LSR, static_cast<uint32_t>(8 * i));
                    g.strb(R1, base, n * dx + i);
                }
            }
            return;
        }
        uint32_t base = RD;
        if (dy) {
            g.dp(ARM_ADD, RH, RD, RDP);
            base = RH;
        }
        int lo = df.packed422 ? (dx ? df.pos_y1 : df.pos_y0) : df.packed444 ? 3 * dx + df.pos_y0 : dx;
        g.strb(R0, base, lo);
        if (df.code == IMGCVT_GREY)
            return;
        if (dx % df.hf != 0 || dy % df.vf != 0)
            return;
        const uint32_t vals[2] = {sf.yuv ? RC0 : R1, sf.yuv ? RC1 : R2};
        if (df.packed422 || df.packed444) {
            int u = df.packed422 ? df.pos_u : 3 * dx + df.pos_u, v = df.packed422 ? df.pos_v : 3 * dx + df.pos_v;
            g.strb(vals[0], base, u);
            g.strb(vals[1], base, v);
            return;
        }
        int up = df.v_first ? 2 : 1, vp = df.v_first ? 1 : 2;
        int off = dx * df.chroma_step;
        const int planes[2] = {up, vp};
        for (int k = 0; k < 2; ++k) {  // r4 is free on both paths into YUV
            g.lds(R12, k == 0 ? B_DU : B_DV);
            if (dy) {  // a plane not halved vertically: one chroma row down
                g.lds(R4, S_DPT + planes[k]);
                g.dp(ARM_ADD, R12, R12, R4);
            }
            g.strb(vals[k], R12, off);
        }
    }

    // ---- packed 4:2:2 into 16-bit RGB a word at a time ----
    //
    // When a group's two source columns are one packed pair (its word), each
    // row of the group is one word load: the word's U and V give the row's
    // colour terms, its two luma bytes the two pixels, and the two pixels are
    // stored as one word. Taken when the source plane and pitch and the
    // destination plane and pitch are multiples of 4 (tested at run time).

    bool word_kernel_fits() const
    {
        if (!sf.packed422 || p->transpose || p->path != ImgCvtPath::kYuvRgb)
            return false;
        if (!df.rgb || df.bits != 16)
            return false;
        // Column X0 (even) reads source column kx + ax X0: the word's first
        // sample going right, its second going left.
        return (m.ax == 1 && (m.kx & 1) == 0) || (m.ax == -1 && (m.kx & 1) == 1);
    }
    // rd = byte `pos` of the word in rw.
    void word_byte(uint32_t rd, uint32_t rw, int pos)
    {
        if (pos == 3) {
            g.mov(rd, rw, ARM_LSR, 24);
        } else if (pos == 0) {
            g.dpi(ARM_AND, rd, rw, 0xFF);
        } else {
            g.mov(rd, rw, ARM_LSR, static_cast<uint32_t>(8 * pos));
            g.dpi(ARM_AND, rd, rd, 0xFF);
        }
    }
    // The rows of a group given by `rows` (bit 0 top, bit 1 bottom), both
    // pixels of each. r12 holds the word, then the second pixel's luma with
    // the first pixel's value above it.
    void group_words(unsigned rows)
    {
        const int at = (m.kx & 1) ? sf.pos_y1 : sf.pos_y0;  // r6 points at this byte of the word
        const int y_first = m.ax > 0 ? sf.pos_y0 : sf.pos_y1, y_second = m.ax > 0 ? sf.pos_y1 : sf.pos_y0;
        for (int row = 0; row < 2; ++row) {
            if (!(rows & (1u << row)))
                continue;
            uint32_t base = RS;
            if (row) {
                g.dp(src_row_sign() > 0 ? ARM_ADD : ARM_SUB, RH, RS, RSP);
                base = RH;
            }
            armgen_ldst_imm(g.c, ARM_LDR, RH, base, -at);
            word_byte(RC0, RH, sf.pos_u);
            word_byte(RC1, RH, sf.pos_v);
            chroma_terms();
            word_byte(R0, RH, y_first);
            word_byte(RH, RH, y_second);
            rgb_from_luma();
            g.dp(ARM_ORR, RH, RH, R0, ARM_LSL, 16);
            g.dpi(ARM_AND, R0, RH, 0xFF);
            rgb_from_luma();
            g.mov(RH, RH, ARM_LSR, 16);
            g.dp(ARM_ORR, R0, RH, R0, ARM_LSL, 16);
            if (!row) {
                armgen_ldst_imm(g.c, ARM_STR, R0, RD, 0);
            } else if (dither) {
                g.lds(RH, S_DPT);
                armgen_ldst_reg(g.c, ARM_STR, R0, RD, RH, ARM_LSL, 0, false);
            } else {
                armgen_ldst_reg(g.c, ARM_STR, R0, RD, RDP, ARM_LSL, 0, false);
            }
        }
    }

    // ---- planar YUV to planar YUV in 4 x 4 blocks ----
    //
    // Straight at 1:1 with no map, the samples move as whole words: four luma
    // words a block, and per chroma plane one word or halfword for each
    // destination chroma row, made from the source chroma row of the block's
    // 2 x 2 group (a chroma sample doubled where the destination has twice
    // the source's, every second one taken where it has half). Three source
    // lines of state: the row pointers of luma and of each chroma plane.
    // Taken when the rectangle's edges, every plane and every pitch are
    // multiples of 4 (tested at run time); otherwise the 2 x 2 groups run.

    static bool quad_format(const ImgCvtFormat& f)
    {
        return f.yuv && f.planes == 3 && f.code != IMGCVT_NV && !f.packed422 && !f.packed444 && f.chroma_step == 1 &&
               f.hf <= 2 && f.vf <= 2;
    }
    bool quad_fits() const
    {
        if (p->gran != 3 || p->path != ImgCvtPath::kYuvYuv || p->use_map)
            return false;
        if (!(quad_format(sf) || (sf.packed422 && sf.code != IMGCVT_GREY)) || !quad_format(df))
            return false;
        if (p->transpose || p->mirror || p->flip)
            return false;
        // Every pixel of the area samples inside the clip, and source column
        // and row start where the blocks' words and chroma rows do (a packed
        // source: where a pair does; its chroma rows are its rows).
        if (!g.all_visible[0] || !g.all_visible[1])
            return false;
        if (m.ax != 1 || m.by != 1)
            return false;
        return sf.packed422 ? (m.kx & 1) == 0 : (m.kx & 3) == 0 && (m.ky & 1) == 0;
    }

    // One row of a block from a packed 4:2:2 source: the two words of the row
    // (at r12) give four luma samples and, on a row that carries destination
    // chroma, the chroma of the row's two pairs. lr: the destination row.
    void quad_packed_row(int row, uint32_t du, uint32_t dv)
    {
        armgen_ldst_imm(g.c, ARM_LDR, R0, R12, 0);
        armgen_ldst_imm(g.c, ARM_LDR, R1, R12, 4);
        word_byte(R2, R0, sf.pos_y0);
        word_byte(R5, R0, sf.pos_y1);
        g.dp(ARM_ORR, R2, R2, R5, ARM_LSL, 8);
        word_byte(R5, R1, sf.pos_y0);
        g.dp(ARM_ORR, R2, R2, R5, ARM_LSL, 16);
        word_byte(R5, R1, sf.pos_y1);
        g.dp(ARM_ORR, R2, R2, R5, ARM_LSL, 24);
        armgen_ldst_imm(g.c, ARM_STR, R2, LR, 0);
        if (row % df.vf != 0)
            return;
        const int pos[2] = {sf.pos_u, sf.pos_v};
        const uint32_t dst[2] = {du, dv};
        for (int k = 0; k < 2; ++k) {
            word_byte(R2, R0, pos[k]);
            word_byte(R5, R1, pos[k]);
            if (df.hf == 1) {  // each pair's sample twice
                g.dp(ARM_ORR, R2, R2, R2, ARM_LSL, 8);
                g.dp(ARM_ORR, R5, R5, R5, ARM_LSL, 8);
                g.dp(ARM_ORR, R2, R2, R5, ARM_LSL, 16);
                armgen_ldst_imm(g.c, ARM_STR, R2, dst[k], 0);
            } else {
                g.dp(ARM_ORR, R2, R2, R5, ARM_LSL, 8);
                armgen_flags(g.c, ARM_F_HALF);
                armgen_ldst_imm(g.c, ARM_STR, R2, dst[k], 0);
            }
        }
    }
    // One chroma plane of a block: source row base in rs, destination in rd.
    void quad_chroma(uint32_t rs, uint32_t rd, int splane, int dplane)
    {
        g.lds(R1, S_SPT + splane);
        g.lds(R2, S_DPT + dplane);
        g.mov(LR, rd);
        int last = -1;
        for (int j = 0; j < 4 / df.vf; ++j) {
            int sr = ((j * df.vf) & ~1) / sf.vf;  // the source chroma row (0-2 of the block)
            if (sr != last) {
                uint32_t at = rs;
                if (sr == 1) {
                    g.dp(ARM_ADD, R12, rs, R1);
                    at = R12;
                } else if (sr == 2) {
                    g.dp(ARM_ADD, R12, rs, R1, ARM_LSL, 1);
                    at = R12;
                }
                if (sf.hf == 1) {
                    armgen_ldst_imm(g.c, ARM_LDR, R0, at, 0);
                } else {
                    armgen_flags(g.c, ARM_F_HALF);
                    armgen_ldst_imm(g.c, ARM_LDR, R0, at, 0);
                }
                // r0 = the destination's samples: bytes 0, 0, 2, 2 / 0, 0, 1, 1 of
                // the source (a word), or bytes 0, 2 / 0, 1 (a halfword).
                if (df.hf == 1) {
                    int second = sf.hf == 1 ? 2 : 1;
                    g.dpi(ARM_AND, R5, R0, 0xFF);
                    g.dp(ARM_ORR, R5, R5, R5, ARM_LSL, 8);
                    g.mov(R0, R0, ARM_LSR, static_cast<uint32_t>(8 * second));
                    g.dpi(ARM_AND, R0, R0, 0xFF);
                    g.dp(ARM_ORR, R0, R0, R0, ARM_LSL, 8);
                    g.dp(ARM_ORR, R0, R5, R0, ARM_LSL, 16);
                } else if (sf.hf == 1) {
                    g.dpi(ARM_AND, R5, R0, 0xFF);
                    g.mov(R0, R0, ARM_LSR, 16);
                    g.dpi(ARM_AND, R0, R0, 0xFF);
                    g.dp(ARM_ORR, R0, R5, R0, ARM_LSL, 8);
                }
                last = sr;
            }
            if (df.hf == 1) {
                armgen_ldst_imm(g.c, ARM_STR, R0, LR, 0);
            } else {
                armgen_flags(g.c, ARM_F_HALF);
                armgen_ldst_imm(g.c, ARM_STR, R0, LR, 0);
            }
            if (j + 1 < 4 / df.vf)
                g.dp(ARM_ADD, LR, LR, R2);
        }
    }
    // The blocks of the rectangle S_L..S_B (every edge a multiple of 4).
    // r6/r7 luma source/destination, r10/r11 source U/V, r3/r4 destination U/V.
    void quad_rows(uint32_t done)
    {
        const int sup = sf.v_first ? 2 : 1, svp = sf.v_first ? 1 : 2;
        const int dup = df.v_first ? 2 : 1, dvp = df.v_first ? 1 : 2;
        uint32_t row = g.label(), blk = g.label(), next_row = g.label();
        g.lds(R0, S_T);
        g.sts(R0, B_Y0);
        g.place(row);
        g.lds(R1, B_Y0);
        g.lds(R0, S_L);
        // source row ky + Y, column kx + L; destination row Y, column L
        g.addc(R2, R1, m.ky);
        g.lds(RS, S_SP);
        g.lds(RSP, S_SPT);
        g.mla(RS, R2, RSP, RS);
        g.dp(ARM_ADD, RS, RS, R0);
        g.addc(RS, RS, m.kx);  // a packed source: twice, below
        g.lds(RD, S_DP);
        g.lds(RDP, S_DPT);
        g.mla(RD, R1, RDP, RD);
        g.dp(ARM_ADD, RD, RD, R0);
        const uint32_t sregs[2] = {RT, RA}, dregs[2] = {R3, R4};
        const int splanes[2] = {sup, svp}, dplanes[2] = {dup, dvp};
        if (sf.packed422) {  // the pair's word, two bytes a sample
            g.addc(R5, R0, m.kx);
            g.dp(ARM_ADD, RS, RS, R5);
        }
        for (int k = 0; k < 2; ++k) {
            if (sf.packed422) {
                g.lds(R12, S_DPT + dplanes[k]);
                g.lds(dregs[k], S_DP + dplanes[k]);
                g.mov(R5, R1, ARM_ASR, static_cast<uint32_t>(log2_exact(df.vf)));
                g.mla(dregs[k], R5, R12, dregs[k]);
                g.dp(ARM_ADD, dregs[k], dregs[k], R0, ARM_ASR, static_cast<uint32_t>(log2_exact(df.hf)));
                continue;
            }
            // (ky + Y) / vf rows and (kx + L) / hf columns in
            g.mov(R5, R2, ARM_ASR, static_cast<uint32_t>(log2_exact(sf.vf)));
            g.lds(R12, S_SPT + splanes[k]);
            g.lds(sregs[k], S_SP + splanes[k]);
            g.mla(sregs[k], R5, R12, sregs[k]);
            g.addc(R5, R0, m.kx);
            g.dp(ARM_ADD, sregs[k], sregs[k], R5, ARM_ASR, static_cast<uint32_t>(log2_exact(sf.hf)));
            g.mov(R5, R1, ARM_ASR, static_cast<uint32_t>(log2_exact(df.vf)));
            g.lds(R12, S_DPT + dplanes[k]);
            g.lds(dregs[k], S_DP + dplanes[k]);
            g.mla(dregs[k], R5, R12, dregs[k]);
            g.dp(ARM_ADD, dregs[k], dregs[k], R0, ARM_ASR, static_cast<uint32_t>(log2_exact(df.hf)));
        }
        // where the row of blocks ends in the destination
        g.lds(R5, S_R);
        g.dp(ARM_SUB, R5, R5, R0);
        g.dp(ARM_ADD, R5, RD, R5);
        g.sts(R5, B_DEND);
        // a 32-byte line at a time of the four luma rows and the chroma rows
        for (uint32_t r : {RS}) {
            g.mov(R0, r);
            for (int i = 0; i < 4; ++i) {
                armgen_pld(g.c, R0, 0);
                if (i < 3)
                    g.dp(ARM_ADD, R0, R0, RSP);
            }
        }
        g.place(blk);
        g.mov(R12, RS);
        g.mov(LR, RD);
        if (sf.packed422) {
            // the destination chroma rows in the frame's spare slots: r3, r4 move along
            g.sts(R3, B_DU);
            g.sts(R4, B_DV);
            for (int i = 0; i < 4; ++i) {
                quad_packed_row(i, R3, R4);
                if (i == 3)
                    break;
                g.dp(ARM_ADD, R12, R12, RSP);
                g.dp(ARM_ADD, LR, LR, RDP);
                if ((i + 1) % df.vf == 0) {
                    for (int k = 0; k < 2; ++k) {
                        g.lds(R0, S_DPT + dplanes[k]);
                        g.dp(ARM_ADD, dregs[k], dregs[k], R0);
                    }
                }
            }
            g.lds(R3, B_DU);
            g.lds(R4, B_DV);
            g.dpi(ARM_ADD, RS, RS, 8);
            g.dpi(ARM_ADD, RD, RD, 4);
            for (int k = 0; k < 2; ++k)
                g.dpi(ARM_ADD, dregs[k], dregs[k], static_cast<uint32_t>(4 / df.hf));
            g.lds(R12, B_DEND);
            g.dp(ARM_CMP, 0, RD, R12);
            g.branch(ARM_CC, blk);
            g.branch(ARM_AL, next_row);
        }
        for (int i = 0; i < 4; ++i) {
            armgen_ldst_imm(g.c, ARM_LDR, R0, R12, 0);
            armgen_ldst_imm(g.c, ARM_STR, R0, LR, 0);
            if (i < 3) {
                g.dp(ARM_ADD, R12, R12, RSP);
                g.dp(ARM_ADD, LR, LR, RDP);
            }
        }
        for (int k = 0; k < 2; ++k)
            quad_chroma(sregs[k], dregs[k], splanes[k], dplanes[k]);
        g.dpi(ARM_ADD, RS, RS, 4);
        g.dpi(ARM_ADD, RD, RD, 4);
        for (int k = 0; k < 2; ++k) {
            g.dpi(ARM_ADD, sregs[k], sregs[k], static_cast<uint32_t>(4 / sf.hf));
            g.dpi(ARM_ADD, dregs[k], dregs[k], static_cast<uint32_t>(4 / df.hf));
        }
        g.lds(R12, B_DEND);
        g.dp(ARM_CMP, 0, RD, R12);
        g.branch(ARM_CC, blk);
        g.place(next_row);
        g.lds(R0, B_Y0);
        g.dpi(ARM_ADD, R0, R0, 4);
        g.sts(R0, B_Y0);
        g.lds(R1, S_B);
        g.dp(ARM_CMP, 0, R0, R1);
        g.branch(ARM_LT, row);
        g.branch(ARM_AL, done);
    }

    // One group with the given pixels (bit 0 (0,0), 1 (1,0), 2 (0,1), 3 (1,1)).
    void group(unsigned pixels)
    {
        if (words && (pixels & 3) != 1 && (pixels & 3) != 2 && (pixels & 12) != 4 && (pixels & 12) != 8) {
            group_words((pixels & 1) | (pixels >> 1 & 2));
            return;
        }
        if (!row_chroma && !col_chroma)
            group_chroma();
        bool needs_row = false;
        static const int kPix[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int i = 0; i < 4; ++i)
            if (pixels & (1u << i)) {
                uint32_t base;
                int off;
                src_at(kPix[i][0], kPix[i][1], &base, &off);
                needs_row |= base == RS1;
            }
        if (needs_row && !dither) {
            if (src_row_sign() > 0)
                g.dp(ARM_ADD, RS1, RS, RSP);
            else
                g.dp(ARM_SUB, RS1, RS, RSP);
        }
        for (int row = 0; row < 2; ++row) {
            if (row_chroma && (pixels >> (2 * row) & 3) != 0)
                group_chroma(row);
            bool both = (pixels >> (2 * row) & 3) == 3;
            for (int col = 0; col < 2; ++col) {
                int i = 2 * row + col;
                if (!(pixels & (1u << i)))
                    continue;
                if (col_chroma)
                    group_chroma(0, col);
                pixel_value(col, row);
                store(col, row, both && pair_store() ? (col == 0 ? 1 : -1) : 0);
            }
        }
    }

    // Moves every pointer one group on.
    void advance()
    {
        if (!p->transpose) {
            int step = sf.packed422 ? 4 * m.ax : 2 * m.ax * sf.luma_step;
            g.addc(RS, RS, step);
        } else {
            g.dp(m.bx > 0 ? ARM_ADD : ARM_SUB, RS, RS, RSP, ARM_LSL, 1);
        }
        g.addc(RD, RD, 2 * dpp());
        if (chroma_src && dither) {
            g.lds(R0, B_ALONG);
            g.addc(R0, R0, 2 * along_step());
            g.sts(R0, B_ALONG);
        } else if (chroma_src) {
            g.addc(RA, RA, 2 * along_step());
        }
        if (df.yuv && df.planes == 3) {
            int step = (2 / df.hf) * df.chroma_step;
            for (int32_t s : {B_DU, B_DV}) {
                g.lds(R0, s);
                g.addc(R0, R0, step);
                g.sts(R0, s);
            }
        }
    }

    // The groups of one row pair, the rows given by `rows` (bit 0 top, bit 1 bottom).
    void columns(unsigned rows)
    {
        unsigned left = 0, right = 0, full = 0;
        if (rows & 1)
            left |= 2, right |= 1, full |= 3;
        if (rows & 2)
            left |= 8, right |= 4, full |= 12;
        uint32_t no_left = g.label(), head = g.label(), after = g.label(), no_right = g.label();
        pair_setup();
        // A first group starting left of the rectangle: its right column only.
        g.lds(R0, S_L);
        g.dpi(ARM_TST, 0, R0, 1);
        g.branch(ARM_EQ, no_left);
        group(left);
        advance();
        g.place(no_left);
        g.lds(R12, B_DEND);
        g.dp(ARM_CMP, 0, RD, R12);
        g.branch(kCarrySet, after);
        g.place(head);
        group(full);
        advance();
        // The bound that closes the loop, loaded one instruction earlier.
        g.lds(R12, B_DEND);
        armgen_move_back(g.c, 1);
        g.dp(ARM_CMP, 0, RD, R12);
        g.branch(ARM_CC, head);
        g.place(after);
        // A last group ending right of the rectangle: its left column only.
        g.lds(R0, S_R);
        g.dpi(ARM_TST, 0, R0, 1);
        g.branch(ARM_EQ, no_right);
        group(right);
        g.place(no_right);
    }

    // The row pairs of the rectangle.
    void rows(uint32_t done)
    {
        uint32_t pair = g.label(), only_top = g.label(), only_bottom = g.label(), next = g.label();
        g.lds(R0, S_T);
        g.dpi(ARM_BIC, R0, R0, 1);
        g.sts(R0, B_Y0);
        g.place(pair);
        g.lds(R0, B_Y0);
        g.lds(R1, S_T);
        g.dp(ARM_CMP, 0, R0, R1);
        g.branch(ARM_LT, only_bottom);
        g.dpi(ARM_ADD, R0, R0, 1);
        g.lds(R1, S_B);
        g.dp(ARM_CMP, 0, R0, R1);
        g.branch(ARM_GE, only_top);
        columns(3);
        g.branch(ARM_AL, next);
        g.place(only_top);
        columns(1);
        g.branch(ARM_AL, next);
        g.place(only_bottom);
        columns(2);
        g.place(next);
        g.lds(R0, B_Y0);
        g.dpi(ARM_ADD, R0, R0, 2);
        g.sts(R0, B_Y0);
        g.lds(R1, S_B);
        g.dp(ARM_CMP, 0, R0, R1);
        g.branch(ARM_LT, pair);
        g.branch(ARM_AL, done);
    }
};

}  // namespace

bool block_takes(const ImgCvtPlan* p)
{
    if (!one_to_one(p))
        return false;
    if (p->gran == 2) {
        // taken
    } else if (p->gran == 3) {
        bool packed = p->sf.packed422 || p->sf.packed444 || p->df.packed422 || p->df.packed444;
        if (!packed && p->path != ImgCvtPath::kYuvYuv)
            return false;
    } else {
        return false;
    }
    if (dithered(p)) {
        // Diffusion with the channel index from the table: channels of 8 bits at most.
        for (uint32_t mk : p->df.mask)
            if (width_of(mk) > 8)
                return false;
    }
    if (p->sf.palette || p->df.palette)
        return false;
    if (p->df.yuv && (p->df.hf > 2 || p->df.vf > 2))
        return false;
    if (p->path == ImgCvtPath::kYuvRgb) {
        if (!p->rgb_in_range)
            return false;
    }
    return true;
}

void block_prepare(Gen& g)
{
    block_tables(g);
    g.frame = B_SLOTS * 4;
}

void block(Gen& g)
{
    Block b(g);
    b.chroma_clamps();
    uint32_t done = g.label(), bytes = g.label();
    prologue(g, done);
    // The rectangle, clipped to the area by the prologue (r6-r9), clipped to
    // the destination range whose samples fall inside the clip.
    int64_t vis[2][2];
    b.visible(0, &vis[0][0], &vis[0][1]);
    b.visible(1, &vis[1][0], &vis[1][1]);
    const int64_t lims[4] = {vis[0][0], vis[1][0], vis[0][1], vis[1][1]};
    for (int i = 0; i < 4; ++i) {
        uint32_t r = R6 + static_cast<uint32_t>(i);
        g.movi(R12, std::clamp<int64_t>(lims[i], -(int64_t{1} << 30), int64_t{1} << 30));
        g.dp(ARM_CMP, 0, r, R12);
        g.cond(i < 2 ? ARM_LT : ARM_GT);
        g.mov(r, R12);
        g.sts(r, S_L + i);
    }
    g.dp(ARM_CMP, 0, R6, R8);
    g.branch(ARM_GE, done);
    g.dp(ARM_CMP, 0, R7, R9);
    g.branch(ARM_GE, done);
    if (b.quad_fits()) {
        // 4 x 4 blocks when the rectangle, the planes and the pitches allow them
        uint32_t no_quads = g.label();
        g.dp(ARM_ORR, R0, R6, R7);
        g.dp(ARM_ORR, R0, R0, R8);
        g.dp(ARM_ORR, R0, R0, R9);
        for (int32_t slot : {S_DP, S_DPT, S_SP, S_SPT})
            for (int i = 0; i < 3; ++i) {
                g.lds(R1, slot + i);
                g.dp(ARM_ORR, R0, R0, R1);
            }
        g.dpi(ARM_TST, 0, R0, 3);
        g.branch(ARM_NE, no_quads);
        b.quad_rows(done);
        g.place(no_quads);
    }
    if (b.word_kernel_fits()) {
        uint32_t no_words = g.label();
        g.lds(R0, S_DP);
        g.lds(R1, S_DPT);
        g.dp(ARM_ORR, R0, R0, R1);
        g.lds(R1, S_SP);
        g.dp(ARM_ORR, R0, R0, R1);
        g.lds(R1, S_SPT);
        g.dp(ARM_ORR, R0, R0, R1);
        g.dpi(ARM_TST, 0, R0, 3);
        g.branch(ARM_NE, no_words);
        b.aligned = b.words = true;
        b.rows(done);
        b.aligned = b.words = false;
        g.place(no_words);
    }
    if (b.df.rgb && (b.df.bits == 16 || b.df.bits == 32)) {
        // Whole words (and halfwords) when plane 0 and its pitch allow them.
        g.lds(R0, S_DP);
        g.lds(R1, S_DPT);
        g.dp(ARM_ORR, R0, R0, R1);
        g.dpi(ARM_TST, 0, R0, 3);
        g.branch(ARM_NE, bytes);
        b.aligned = true;
        b.rows(done);
        b.aligned = false;
    }
    g.place(bytes);
    b.rows(done);
    g.place(done);
    epilogue(g);
}

}  // namespace cvtgen_detail
