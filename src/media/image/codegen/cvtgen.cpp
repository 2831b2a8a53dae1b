#include "media/image/codegen/cvtgen.h"

#include <algorithm>
#include <climits>

#include "media/image/codegen/cvtgen_internal.h"
#include "media/runtime/memory.h"

namespace cvtgen_detail {

int log2_exact(int v)
{
    if (v <= 0 || (v & (v - 1)) != 0)
        return -1;
    return __builtin_ctz(static_cast<unsigned>(v));
}

// The source coordinates of destination pixel (X, Y), as the portable
// back-end derives them: destination offset, mirror and flip, transpose, step.
void positions(const ImgCvtPlan* p, Affine* x, Affine* y)
{
    // rx = mx * X + kx, ry = my * Y + ky
    int64_t mx = p->mirror ? -1 : 1, kx = p->mirror ? p->dst_w - 1 + p->dst_ox : -p->dst_ox;
    int64_t my = p->flip ? -1 : 1, ky = p->flip ? p->dst_h - 1 + p->dst_oy : -p->dst_oy;
    Affine lx = p->transpose ? Affine{0, my, ky} : Affine{mx, 0, kx};
    Affine ly = p->transpose ? Affine{mx, 0, kx} : Affine{0, my, ky};
    auto scale = [&](const Affine& l, int64_t step, int origin) {
        int64_t base = (static_cast<int64_t>(origin) << 16) + (p->filtered ? step / 2 - 32768 : 0);
        return Affine{l.ax * step, l.ay * step, l.k * step + base};
    };
    *x = scale(lx, p->step_x, p->src_ox);
    *y = scale(ly, p->step_y, p->src_oy);
}

bool affine_fits(const ImgCvtPlan* p, const Affine& a)
{
    // Chroma positions are taken at even coordinates, one below the area at most.
    const int64_t xs[2] = {p->dst_ox - 1, static_cast<int64_t>(p->dst_ox) + p->dst_w};
    const int64_t ys[2] = {p->dst_oy - 1, static_cast<int64_t>(p->dst_oy) + p->dst_h};
    for (int64_t X : xs)
        for (int64_t Y : ys) {
            int64_t v = a.ax * X + a.ay * Y + a.k;
            // (with room for the half pixel and the step the loops add past the last pixel)
            if (v < -(int64_t{1} << 31) + (int64_t{1} << 18) || v > (int64_t{1} << 31) - (int64_t{1} << 18))
                return false;
        }
    return true;
}

// True when every pixel of the destination area passes the visibility test
// along this axis (the coordinate is affine: its extremes are at the corners).
bool area_visible(const ImgCvtPlan* p, const Affine& a, int lo, int hi)
{
    const int64_t xs[2] = {p->dst_ox, static_cast<int64_t>(p->dst_ox) + p->dst_w - 1};
    const int64_t ys[2] = {p->dst_oy, static_cast<int64_t>(p->dst_oy) + p->dst_h - 1};
    for (int64_t X : xs)
        for (int64_t Y : ys) {
            int64_t v = a.ax * X + a.ay * Y + a.k;
            int64_t i = p->filtered ? (v + 32768) >> 16 : v >> 16;
            if (i < lo || i >= hi)
                return false;
        }
    return true;
}

bool dithered(const ImgCvtPlan* p)
{
    return p->gran == 3 && p->df.rgb && p->df.bits == 16 && p->path == ImgCvtPath::kYuvRgb;
}

int value_bits(const ImgCvtPlan* p, int ch) { return p->path == ImgCvtPath::kYuvRgb ? p->rgb_bits[ch] : 8; }

// ---- tables ----

void build_tables(Gen& g)
{
    const ImgCvtPlan* p = g.p;
    g.table.clear();
    if (p->path == ImgCvtPath::kYuvYuv && p->use_map) {
        g.off_map = static_cast<int32_t>(g.table.size() * 4);
        for (int i = 0; i < 256; i += 4)
            g.table.push_back(p->map_y[i] | p->map_y[i + 1] << 8 | p->map_y[i + 2] << 16 |
                              static_cast<uint32_t>(p->map_y[i + 3]) << 24);
        for (int i = 0; i < 256; i += 4)
            g.table.push_back(p->map_c[i] | p->map_c[i + 1] << 8 | p->map_c[i + 2] << 16 |
                              static_cast<uint32_t>(p->map_c[i + 3]) << 24);
    }
    if (p->sf.palette) {
        g.off_pal = static_cast<int32_t>(g.table.size() * 4);
        int n = 1 << p->sf.bits;
        for (int i = 0; i < n; ++i)
            g.table.push_back(p->src.palette ? p->src.palette[i] : (p->sf.bits == 1 && i ? 0xFFFFFFu : 0u));
    }
    if (p->path == ImgCvtPath::kYuvRgb) {
        g.off_rgb = static_cast<int32_t>(g.table.size() * 4);
        g.packed_rgb = p->rgb_in_range;
        if (g.packed_rgb) {
            // The colour table as prepared: clamp bytes, luma, U and V words.
            g.table.insert(g.table.end(), p->rgb_table.begin(), p->rgb_table.end());
        } else {
            // Sums the words cannot hold: the 16.16 terms, indexed by Y, V,
            // V, U, U (luma, red and green of V, green and blue of U).
            for (const int32_t* t : {p->rgb_ly, p->rgb_rv, p->rgb_gv, p->rgb_gu, p->rgb_bu})
                for (int i = 0; i < 256; ++i)
                    g.table.push_back(static_cast<uint32_t>(t[i]));
        }
    }
}

// rd = floor(rm / d) for a sampling factor d (1 to 16) and a coordinate rm
// within 2^15 of 0: a shift for a power of two, else the coordinate moved
// above 0 by a multiple of d, a multiply by ceil(2^32 / d) keeping the upper
// word, and the multiple taken off again (exact over that range). t, k and
// lo are scratch registers, all different from rd and rm.
void div_factor(Gen& g, uint32_t rd, uint32_t rm, int d, uint32_t t, uint32_t k, uint32_t lo)
{
    int sh = log2_exact(d);
    if (sh >= 0) {
        if (sh > 0 || rd != rm)
            g.mov(rd, rm, ARM_ASR, static_cast<uint32_t>(sh));
        return;
    }
    const int64_t lift = (32768 + d - 1) / d;
    g.addc(t, rm, lift * d);
    g.movi(k, ((int64_t{1} << 32) + d - 1) / d);
    armgen_smull(g.c, lo, rd, t, k);
    g.addc(rd, rd, -lift);
}

// ---- fetch: coordinates in r10 (x) and r11 (y), absolute and inside the clip ----

// r3 = row of source plane `plane` at row register ry.
void src_row(Gen& g, int plane, uint32_t rd, uint32_t ry)
{
    g.lds(rd, S_SP + plane);
    g.lds(R12, S_SPT + plane);
    g.mla(rd, ry, R12, rd);
}

void fetch_luma(Gen& g, uint32_t out)
{
    const ImgCvtFormat& f = g.p->sf;
    src_row(g, 0, R3, RY);
    if (f.packed422) {
        g.mov(R4, RX, ARM_ASR, 1);
        g.dp(ARM_ADD, R3, R3, R4, ARM_LSL, 2);
        g.dpi(ARM_TST, 0, RX, 1);
        g.ldrb(out, R3, f.pos_y0, ARM_EQ);
        g.ldrb(out, R3, f.pos_y1, ARM_NE);
    } else if (f.packed444) {
        g.dp(ARM_ADD, R4, RX, RX, ARM_LSL, 1);
        g.dp(ARM_ADD, R3, R3, R4);
        g.ldrb(out, R3, f.pos_y0);
    } else {
        g.ldrb_r(out, R3, RX);
    }
}

void fetch_chroma(Gen& g, uint32_t ou, uint32_t ov)
{
    const ImgCvtFormat& f = g.p->sf;
    if (f.code == IMGCVT_GREY) {
        g.dpi(ARM_MOV, ou, 0, 128);
        g.dpi(ARM_MOV, ov, 0, 128);
        return;
    }
    if (f.packed422 || f.packed444) {
        src_row(g, 0, R3, RY);
        if (f.packed422) {
            g.mov(R4, RX, ARM_ASR, 1);
            g.dp(ARM_ADD, R3, R3, R4, ARM_LSL, 2);
        } else {
            g.dp(ARM_ADD, R4, RX, RX, ARM_LSL, 1);
            g.dp(ARM_ADD, R3, R3, R4);
        }
        g.ldrb(ou, R3, f.pos_u);
        g.ldrb(ov, R3, f.pos_v);
        return;
    }
    div_factor(g, R5, RX, f.hf, R2, R4, R7);
    div_factor(g, R6, RY, f.vf, R2, R4, R7);
    uint32_t step = f.chroma_step == 2 ? 1 : 0;
    int up = f.v_first ? 2 : 1, vp = f.v_first ? 1 : 2;
    src_row(g, up, R3, R6);
    g.ldrb_r(ou, R3, R5, step);
    src_row(g, vp, R3, R6);
    g.ldrb_r(ov, R3, R5, step);
}

// r0, r1, r2 = R, G, B (8 bits each).
void fetch_rgb(Gen& g)
{
    const ImgCvtFormat& f = g.p->sf;
    src_row(g, 0, R3, RY);
    if (f.palette) {
        int per = 8 / f.bits;
        g.mov(R4, RX, ARM_ASR, static_cast<uint32_t>(log2_exact(per)));
        g.ldrb_r(R4, R3, R4);
        if (per > 1) {
            g.dpi(ARM_AND, R5, RX, static_cast<uint32_t>(per - 1));
            g.dpi(ARM_RSB, R5, R5, static_cast<uint32_t>(per - 1));
            if (f.bits == 4)
                g.mov(R5, R5, ARM_LSL, 2);
            armgen_dp_regshift(g.c, ARM_MOV, R4, 0, R4, ARM_LSR, R5);
            g.dpi(ARM_AND, R4, R4, static_cast<uint32_t>((1 << f.bits) - 1));
        }
        g.table_addr(R6, g.off_pal);
        g.ldr_r(R4, R6, R4, 2);
        g.mov(R0, R4, ARM_LSR, 16);
        g.dpi(ARM_AND, R0, R0, 255);
        g.mov(R1, R4, ARM_LSR, 8);
        g.dpi(ARM_AND, R1, R1, 255);
        g.dpi(ARM_AND, R2, R4, 255);
        return;
    }
    int n = f.luma_step;
    if (n == 2)
        g.dp(ARM_ADD, R3, R3, RX, ARM_LSL, 1);
    else if (n == 4)
        g.dp(ARM_ADD, R3, R3, RX, ARM_LSL, 2);
    else if (n == 3) {
        g.dp(ARM_ADD, R4, RX, RX, ARM_LSL, 1);
        g.dp(ARM_ADD, R3, R3, R4);
    } else {
        g.dp(ARM_ADD, R3, R3, RX);
    }
    g.ldrb(R4, R3, 0);
    for (int i = 1; i < n; ++i) {
        g.ldrb(R5, R3, i);
        g.dp(ARM_ORR, R4, R4, R5, ARM_LSL, static_cast<uint32_t>(8 * i));
    }
    // mask[0] is blue, mask[1] green, mask[2] red: each widened or narrowed to 8 bits.
    for (int ch = 0; ch < 3; ++ch) {
        uint32_t m = f.mask[ch];
        uint32_t shift = static_cast<uint32_t>(__builtin_ctz(m));
        uint32_t width = static_cast<uint32_t>(__builtin_popcount(m));
        uint32_t out = static_cast<uint32_t>(2 - ch);
        g.mov(out, R4, ARM_LSL, 32 - shift - width);
        g.mov(out, out, ARM_LSR, 24);
        if (width < 8)
            g.dpi(ARM_AND, out, out, (0xFFu << (8 - width)) & 0xFFu);
    }
}

// ---- taps and interpolation ----

// Taps of one axis from the position in rp, into slots i0, i1, frac.
// Without `clamp` the caller knows the sample inside [lo, hi).
void taps(Gen& g, uint32_t rp, bool interp, int lo, int hi, int32_t s0, int32_t s1, int32_t sf, bool clamp)
{
    g.mov(R4, rp, ARM_ASR, 16);
    if (interp) {
        g.mov(R5, rp, ARM_LSL, 16);
        g.mov(R5, R5, ARM_LSR, 16);
        g.sts(R5, sf);
        g.dpi(ARM_ADD, R5, R4, 1);
        g.clamp(R5, lo, hi - 1, R12);
        g.sts(R5, s1);
    }
    if (clamp || interp)
        g.clamp(R4, lo, hi - 1, R12);
    g.sts(R4, s0);
}

// ---- colour: components from the slots into r0, r1, r2 ----

// The colour table's three words: red = luma + V, blue = luma + U, green =
// luma + ((U + V) << 16), plus the running error where it diffuses (the
// bits the channel drops, carried on); each channel is the clamp byte at
// (sum >> (20 + s)), at rgb_bits bits.
void colour_yuv_rgb_packed(Gen& g, bool dither)
{
    const ImgCvtPlan* p = g.p;
    g.lds(R0, S_C);
    g.lds(R1, S_C + 1);
    g.lds(R2, S_C + 2);
    g.table_addr(R3, g.off_rgb + 4 * p->rgb_luma);
    g.ldr_r(R4, R3, R0, 2);  // luma word
    g.addc(R3, R3, 1024);
    g.ldr_r(R5, R3, R1, 2);  // U word
    g.addc(R3, R3, 1024);
    g.ldr_r(R6, R3, R2, 2);  // V word
    g.dp(ARM_ADD, R7, R4, R6);
    g.dp(ARM_ADD, R9, R4, R5);
    g.dp(ARM_ADD, R8, R5, R6);
    g.dp(ARM_ADD, R8, R4, R8, ARM_LSL, 16);
    g.addc(R3, R3, -(4 * p->rgb_luma + 2048));  // the clamp bytes
    const uint32_t sums[3] = {R7, R8, R9};
    for (int ch = 0; ch < 3; ++ch) {
        int drop = p->rgb_shift[ch] - 20;
        if (dither && drop > 0) {
            g.lds(R5, S_E + ch);
            g.dp(ARM_ADD, sums[ch], sums[ch], R5);
            armgen_and_const(g.c, R5, sums[ch], static_cast<uint32_t>((1 << drop) - 1) << 20);
            g.sts(R5, S_E + ch);
        }
        armgen_flags(g.c, ARM_F_BYTE);
        armgen_ldst_reg(g.c, ARM_LDR, static_cast<uint32_t>(ch), R3, sums[ch], ARM_ASR,
                        static_cast<uint32_t>(p->rgb_shift[ch]), false);
    }
}

// The same sums from the 16.16 terms, clamped by comparison: for gains whose
// sums leave what the words hold.
void colour_yuv_rgb_wide(Gen& g, bool dither)
{
    const ImgCvtPlan* p = g.p;
    g.lds(R0, S_C);
    g.lds(R1, S_C + 1);
    g.lds(R2, S_C + 2);
    g.table_addr(R3, g.off_rgb);
    g.ldr_r(R4, R3, R0, 2);  // luma
    g.addc(R3, R3, 1024);
    g.ldr_r(R7, R3, R2, 2);  // red from V
    g.addc(R3, R3, 1024);
    g.ldr_r(R8, R3, R2, 2);  // green from V
    g.addc(R3, R3, 1024);
    g.ldr_r(R5, R3, R1, 2);  // green from U
    g.dp(ARM_ADD, R8, R8, R5);
    g.addc(R3, R3, 1024);
    g.ldr_r(R9, R3, R1, 2);  // blue from U
    g.dp(ARM_ADD, R7, R7, R4);
    g.dp(ARM_ADD, R8, R8, R4);
    g.dp(ARM_ADD, R9, R9, R4);
    const uint32_t sums[3] = {R7, R8, R9};
    for (int ch = 0; ch < 3; ++ch) {
        int drop = p->rgb_shift[ch] - 20;
        uint32_t out = static_cast<uint32_t>(ch);
        if (dither && drop > 0) {
            g.lds(R5, S_E + ch);  // 16.16 here
            g.dp(ARM_ADD, sums[ch], sums[ch], R5);
            armgen_and_const(g.c, R5, sums[ch], static_cast<uint32_t>((1 << drop) - 1) << 16);
            g.sts(R5, S_E + ch);
        }
        g.mov(out, sums[ch], ARM_ASR, static_cast<uint32_t>(16 + drop));
        g.clamp(out, 0, (1 << p->rgb_bits[ch]) - 1, R12);
    }
}

void rgb_yuv_lin(uint32_t dst_word, Lin l[3])
{
    switch (dst_word) {
    case 0x10002:
        l[0] = {77, 150, 29, 128, 8};
        l[1] = {-43, -85, 128, 32768, 8};
        l[2] = {128, -107, -21, 32895, 8};
        break;
    case 0x20001:
        l[0] = {47, 157, 16, 4096, 8};
        l[1] = {-13, -43, 56, 16384, 7};
        l[2] = {56, -51, -5, 16384, 7};
        break;
    case 0x20002:
        l[0] = {54, 183, 18, 128, 8};
        l[1] = {-29, -99, 128, 32768, 8};
        l[2] = {32, -29, -3, 8192, 6};
        break;
    default:
        l[0] = {65, 129, 25, 4096, 8};
        l[1] = {-19, -37, 56, 16384, 7};
        l[2] = {56, -47, -9, 16384, 7};
        break;
    }
}

void colour_rgb_yuv(Gen& g)
{
    Lin l[3];
    rgb_yuv_lin(g.p->dst_word, l);
    g.lds(R0, S_C);
    g.lds(R1, S_C + 1);
    g.lds(R2, S_C + 2);
    const uint32_t outs[3] = {R4, R5, R6};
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
    for (int k = 0; k < 3; ++k)
        g.mov(static_cast<uint32_t>(k), outs[k]);
}

void colour(Gen& g)
{
    const ImgCvtPlan* p = g.p;
    switch (p->path) {
    case ImgCvtPath::kYuvYuv:
        g.lds(R0, S_C);
        g.lds(R1, S_C + 1);
        g.lds(R2, S_C + 2);
        if (p->use_map) {
            g.table_addr(R3, g.off_map);
            g.ldrb_r(R0, R3, R0);
            g.addc(R3, R3, 256);
            g.ldrb_r(R1, R3, R1);
            g.ldrb_r(R2, R3, R2);
        }
        break;
    case ImgCvtPath::kYuvRgb:
        if (g.packed_rgb)
            colour_yuv_rgb_packed(g, g.pipe == CvtPipeline::kAlignedDither);
        else
            colour_yuv_rgb_wide(g, g.pipe == CvtPipeline::kAlignedDither);
        break;
    case ImgCvtPath::kRgbRgb:
        g.lds(R0, S_C);
        g.lds(R1, S_C + 1);
        g.lds(R2, S_C + 2);
        break;
    case ImgCvtPath::kRgbYuv: colour_rgb_yuv(g); break;
    }
}

// ---- store: channels in r0, r1, r2; the pixel in the X and Y slots ----

void dst_row(Gen& g, int plane, uint32_t rd, uint32_t ry)
{
    g.lds(rd, S_DP + plane);
    g.lds(R12, S_DPT + plane);
    g.mla(rd, ry, R12, rd);
}

// The channels in r0, r1, r2 hold value_bits() bits each (8, or the clamp
// table's width), narrowed or widened to the destination's channels.
void store_rgb(Gen& g)
{
    const ImgCvtFormat& d = g.p->df;
    g.lds(RX, S_X);
    g.lds(RY, S_Y);
    g.dpi(ARM_MOV, R3, 0, 0);
    for (int ch = 0; ch < 3; ++ch) {
        uint32_t m = d.mask[ch];
        uint32_t shift = static_cast<uint32_t>(__builtin_ctz(m));
        int width = __builtin_popcount(m);
        uint32_t in = static_cast<uint32_t>(2 - ch);
        int vb = value_bits(g.p, 2 - ch);
        if (width >= vb) {
            g.dp(ARM_ORR, R3, R3, in, ARM_LSL, shift + static_cast<uint32_t>(width - vb));
        } else {
            g.mov(R4, in, ARM_LSR, static_cast<uint32_t>(vb - width));
            g.dp(ARM_ORR, R3, R3, R4, ARM_LSL, shift);
        }
    }
    dst_row(g, 0, R5, RY);
    int n = d.luma_step;
    if (n == 2)
        g.dp(ARM_ADD, R5, R5, RX, ARM_LSL, 1);
    else if (n == 4)
        g.dp(ARM_ADD, R5, R5, RX, ARM_LSL, 2);
    else {
        g.dp(ARM_ADD, R4, RX, RX, ARM_LSL, 1);
        g.dp(ARM_ADD, R5, R5, R4);
    }
    g.strb(R3, R5, 0);
    for (int i = 1; i < n; ++i) {
        g.mov(R4, R3, ARM_LSR, static_cast<uint32_t>(8 * i));
        g.strb(R4, R5, i);
    }
}

void store_yuv(Gen& g)
{
    const ImgCvtFormat& d = g.p->df;
    g.lds(RX, S_X);
    g.lds(RY, S_Y);
    dst_row(g, 0, R5, RY);
    if (d.packed422) {
        g.mov(R4, RX, ARM_ASR, 1);
        g.dp(ARM_ADD, R6, R5, R4, ARM_LSL, 2);
        g.dpi(ARM_TST, 0, RX, 1);
        g.strb(R0, R6, d.pos_y0, ARM_EQ);
        g.strb(R0, R6, d.pos_y1, ARM_NE);
    } else if (d.packed444) {
        g.dp(ARM_ADD, R4, RX, RX, ARM_LSL, 1);
        g.dp(ARM_ADD, R6, R5, R4);
        g.strb(R0, R6, d.pos_y0);
    } else {
        g.strb_r(R0, R5, RX);
    }
    if (d.code == IMGCVT_GREY)
        return;
    uint32_t skip = g.label();
    // Chroma at the pixels whose coordinates are multiples of the factors;
    // r7 and r8 the chroma column and row.
    const uint32_t coord[2] = {RX, RY}, quot[2] = {R7, R8};
    const int factor[2] = {d.hf, d.vf};
    for (int a = 0; a < 2; ++a) {
        if (d.packed422 || d.packed444) {
            if (factor[a] > 1) {
                g.dpi(ARM_TST, 0, coord[a], static_cast<uint32_t>(factor[a] - 1));
                g.branch(ARM_NE, skip);
            }
            continue;
        }
        div_factor(g, quot[a], coord[a], factor[a], R3, R4, R9);
        if (factor[a] == 1)
            continue;
        if (log2_exact(factor[a]) >= 0) {
            g.dpi(ARM_TST, 0, coord[a], static_cast<uint32_t>(factor[a] - 1));
        } else {
            armgen_mul_const(g.c, R3, quot[a], R4, factor[a]);
            g.dp(ARM_CMP, 0, coord[a], R3);
        }
        g.branch(ARM_NE, skip);
    }
    if (d.packed422 || d.packed444) {
        g.strb(R1, R6, d.pos_u);
        g.strb(R2, R6, d.pos_v);
    } else {
        uint32_t step = d.chroma_step == 2 ? 1 : 0;
        int up = d.v_first ? 2 : 1, vp = d.v_first ? 1 : 2;
        dst_row(g, up, R5, R8);
        g.strb_r(R1, R5, R7, step);
        dst_row(g, vp, R5, R8);
        g.strb_r(R2, R5, R7, step);
    }
    g.place(skip);
}

// ---- one destination pixel, whose coordinates are in the X and Y slots ----

void pixel(Gen& g, uint32_t skip)
{
    const ImgCvtPlan* p = g.p;
    bool ix = interp_x(p), iy = interp_y(p);
    if (g.pipe == CvtPipeline::kAlignedDither) {
        g.lds(R0, S_X);
        g.lds(R1, S_Y);
        g.affine(R2, g.px, R0, R1, R12);
        g.affine(R3, g.py, R0, R1, R12);
    } else {  // kept up to date by the column loop
        g.lds(R2, S_PX);
        g.lds(R3, S_PY);
    }
    // Visible: the sample (nearest) or the pixel centre (filtered) falls in the clip.
    const uint32_t pos[2] = {R2, R3};
    for (int a = 0; a < 2; ++a) {
        if (g.all_visible[a])
            continue;
        uint32_t r = pos[a];
        if (p->filtered) {
            g.addc(R4, r, 32768);
            g.mov(R4, R4, ARM_ASR, 16);
        } else {
            g.mov(R4, r, ARM_ASR, 16);
        }
        g.movi(R12, p->clip[a]);
        g.dp(ARM_CMP, 0, R4, R12);
        g.branch(ARM_LT, skip);
        g.movi(R12, p->clip[a + 2]);
        g.dp(ARM_CMP, 0, R4, R12);
        g.branch(ARM_GE, skip);
    }
    // A visible nearest sample is inside the clip already.
    taps(g, R2, ix, p->clip[0], p->clip[2], S_X0, S_X1, S_FX, p->filtered);
    taps(g, R3, iy, p->clip[1], p->clip[3], S_Y0, S_Y1, S_FY, p->filtered);
    if (p->sf.yuv) {
        sample_weighted(g, 1, S_C, [&] { fetch_luma(g, R0); });
        if (g.pipe != CvtPipeline::kGeneral1x1) {
            // Chroma of the block's top-left pixel (of the pixel's own source
            // row for a packed 4:2:2 source).
            g.lds(R0, S_X);
            g.lds(R1, S_Y);
            if (p->chroma_in_block(0))
                g.dpi(ARM_BIC, R0, R0, 1);
            if (p->chroma_in_block(1))
                g.dpi(ARM_BIC, R1, R1, 1);
            g.affine(R2, g.px, R0, R1, R12);
            g.affine(R3, g.py, R0, R1, R12);
            taps(g, R2, ix, p->clip[0], p->clip[2], S_X0, S_X1, S_FX);
            taps(g, R3, iy, p->clip[1], p->clip[3], S_Y0, S_Y1, S_FY);
        }
        sample_weighted(g, 2, S_C + 1, [&] { fetch_chroma(g, R0, R1); });
    } else {
        sample_weighted(g, 3, S_C, [&] { fetch_rgb(g); });
    }
    colour(g);
    if (p->df.rgb)
        store_rgb(g);
    else
        store_yuv(g);
}

// ---- pipelines ----

void prologue(Gen& g, uint32_t done)
{
    const ImgCvtPlan* p = g.p;
    armgen_flags(g.c, ARM_F_PUSHPOP);
    armgen_block(g.c, ARM_STM, ARM_SP, kSaved);
    g.addc(ARM_SP, ARM_SP, -g.frame);
    g.lds(R4, (g.frame + kSavedBytes) / 4);  // the fifth argument
    for (int i = 0; i < 3; ++i) {
        armgen_ldst_imm(g.c, ARM_LDR, R5, R3, 4 * i);
        g.sts(R5, S_DP + i);
        armgen_ldst_imm(g.c, ARM_LDR, R5, R1, 4 * i);
        g.sts(R5, S_DPT + i);
        armgen_ldst_imm(g.c, ARM_LDR, R5, R4, 4 * i);
        g.sts(R5, S_SP + i);
        armgen_ldst_imm(g.c, ARM_LDR, R5, R2, 4 * i);
        g.sts(R5, S_SPT + i);
    }
    armgen_flags(g.c, ARM_F_IA);
    armgen_block(g.c, ARM_LDM, R0, 0x3C0);  // r6-r9: left, top, right, bottom
    const int64_t area[4] = {p->dst_ox, p->dst_oy, static_cast<int64_t>(p->dst_ox) + p->dst_w,
                             static_cast<int64_t>(p->dst_oy) + p->dst_h};
    for (int i = 0; i < 4; ++i) {
        g.movi(R12, area[i]);
        g.dp(ARM_CMP, 0, R6 + static_cast<uint32_t>(i), R12);
        g.cond(i < 2 ? ARM_LT : ARM_GT);
        g.mov(R6 + static_cast<uint32_t>(i), R12);
        g.sts(R6 + static_cast<uint32_t>(i), S_L + i);
    }
    g.dp(ARM_CMP, 0, R6, R8);
    g.branch(ARM_GE, done);
    g.dp(ARM_CMP, 0, R7, R9);
    g.branch(ARM_GE, done);
    if (!g.table.empty()) {
        int64_t off =
            g.counting ? 0 : static_cast<int64_t>(g.table_pos) * 4 - (static_cast<int64_t>(g.c->count) * 4 + 8);
        if (off < INT32_MIN || off > INT32_MAX || armgen_pc_rel(g.c, R0, static_cast<int32_t>(off), 16) != 0)
            g.c->failed = 1;  // the tables are out of reach
        g.sts(R0, S_TAB);
    }
}

void epilogue(Gen& g)
{
    g.addc(ARM_SP, ARM_SP, g.frame);
    armgen_flags(g.c, ARM_F_PUSHPOP);
    armgen_block(g.c, ARM_LDM, ARM_SP, kSavedRet);
}

void pixel_rows(Gen& g)
{
    uint32_t row = g.label(), col = g.label(), next = g.label();
    g.place(row);
    g.lds(R0, S_L);
    g.sts(R0, S_X);
    g.lds(R1, S_Y);
    g.affine(R2, g.px, R0, R1, R12);
    g.affine(R3, g.py, R0, R1, R12);
    g.sts(R2, S_PX);
    g.sts(R3, S_PY);
    g.place(col);
    pixel(g, next);
    g.place(next);
    // One column on: the source position moves by the column's share.
    const Affine* pos[2] = {&g.px, &g.py};
    for (int a = 0; a < 2; ++a) {
        if (pos[a]->ax == 0)
            continue;
        g.lds(R0, S_PX + a);
        g.addc(R0, R0, pos[a]->ax);
        g.sts(R0, S_PX + a);
    }
    g.lds(R0, S_X);
    g.dpi(ARM_ADD, R0, R0, 1);
    g.sts(R0, S_X);
    g.lds(R1, S_R);
    g.dp(ARM_CMP, 0, R0, R1);
    g.branch(ARM_LT, col);
    g.lds(R0, S_Y);
    g.dpi(ARM_ADD, R0, R0, 1);
    g.sts(R0, S_Y);
    g.lds(R1, S_B);
    g.dp(ARM_CMP, 0, R0, R1);
    g.branch(ARM_LT, row);
}

void general(Gen& g)
{
    uint32_t done = g.label();
    prologue(g, done);
    g.lds(R0, S_T);
    g.sts(R0, S_Y);
    pixel_rows(g);
    g.place(done);
    epilogue(g);
}

// Row pairs and 2 x 2 groups, pixels 0, 1, 2, 3 of each group in turn, the
// error terms carried along the pair; pixels outside the rectangle skipped.
void aligned_dither(Gen& g)
{
    uint32_t done = g.label(), pair = g.label(), group = g.label();
    prologue(g, done);
    g.lds(R0, S_T);
    g.dpi(ARM_BIC, R0, R0, 1);
    g.sts(R0, S_GY);
    g.place(pair);
    for (int ch = 0; ch < 3; ++ch) {  // 12.20 beside the words, 16.16 beside the terms
        int drop = g.p->rgb_shift[ch] - 20;
        g.movi(R0, static_cast<int64_t>(((1 << drop) - 1) >> 1) << (g.packed_rgb ? 20 : 16));
        g.sts(R0, S_E + ch);
    }
    g.lds(R0, S_L);
    g.dpi(ARM_BIC, R0, R0, 1);
    g.sts(R0, S_GX);
    g.place(group);
    static const int kOrder[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto& o : kOrder) {
        uint32_t skip = g.label();
        g.lds(R0, S_GX);
        g.lds(R1, S_GY);
        if (o[0])
            g.dpi(ARM_ADD, R0, R0, 1);
        if (o[1])
            g.dpi(ARM_ADD, R1, R1, 1);
        const int32_t lims[4] = {S_L, S_T, S_R, S_B};
        for (int i = 0; i < 4; ++i) {
            g.lds(R2, lims[i]);
            g.dp(ARM_CMP, 0, i % 2 == 0 ? R0 : R1, R2);
            g.branch(i < 2 ? ARM_LT : ARM_GE, skip);
        }
        g.sts(R0, S_X);
        g.sts(R1, S_Y);
        pixel(g, skip);
        g.place(skip);
    }
    g.lds(R0, S_GX);
    g.dpi(ARM_ADD, R0, R0, 2);
    g.sts(R0, S_GX);
    g.lds(R1, S_R);
    g.dp(ARM_CMP, 0, R0, R1);
    g.branch(ARM_LT, group);
    g.lds(R0, S_GY);
    g.dpi(ARM_ADD, R0, R0, 2);
    g.sts(R0, S_GY);
    g.lds(R1, S_B);
    g.dp(ARM_CMP, 0, R0, R1);
    g.branch(ARM_LT, pair);
    g.place(done);
    epilogue(g);
}

}  // namespace cvtgen_detail

namespace {

using namespace cvtgen_detail;

void generate(ArmCursor* c, void* context)
{
    Gen& g = *static_cast<Gen*>(context);
    g.c = c;
    g.counting = c->write == nullptr;
    g.next_label = 0;
    g.branch_sources.clear();
    switch (g.pipe) {
    case CvtPipeline::kAlignedDither: aligned_dither(g); break;
    case CvtPipeline::kAligned:
    case CvtPipeline::kAlignedScaledRgb:
    case CvtPipeline::kAlignedScaledYuv: aligned(g); break;
    case CvtPipeline::kBlock: block(g); break;
    default: general(g); break;
    }
    if (g.counting)
        g.table_pos = c->count;
    else if (g.table_pos != c->count)
        c->failed = 1;
    if (!g.table.empty())
        armgen_literal(c, g.table.data(), g.table.size() * 4);
}

bool prepare(Gen& g, const ImgCvtPlan* plan)
{
    g.p = plan;
    g.pipe = cvtgen_pipeline(plan);
    if (g.pipe == CvtPipeline::kNone)
        return false;
    positions(plan, &g.px, &g.py);
    g.all_visible[0] = area_visible(plan, g.px, plan->clip[0], plan->clip[2]);
    g.all_visible[1] = area_visible(plan, g.py, plan->clip[1], plan->clip[3]);
    if (g.pipe == CvtPipeline::kBlock)
        block_prepare(g);
    else
        build_tables(g);
    return true;
}

}  // namespace

using namespace cvtgen_detail;

CvtPipeline cvtgen_pipeline(const ImgCvtPlan* p, const char** why)
{
    auto refuse = [&](const char* reason) {
        if (why)
            *why = reason;
        return CvtPipeline::kNone;
    };
    if (!p)
        return refuse("no instance");
    if (p->df.palette)
        return refuse("palette destination");
    Affine x, y;
    positions(p, &x, &y);
    // The code keeps source positions in 16.16 words.
    if (!affine_fits(p, x) || !affine_fits(p, y))
        return refuse("source positions beyond 2^15 pixels");
    // Chroma columns and rows of a factor that is not a power of two are
    // divided exactly within 2^15 of 0 (source coordinates stay there).
    if (p->df.yuv && (log2_exact(p->df.hf) < 0 || log2_exact(p->df.vf) < 0))
        for (int64_t v :
             {int64_t{p->dst_ox}, int64_t{p->dst_oy}, int64_t{p->dst_ox} + p->dst_w, int64_t{p->dst_oy} + p->dst_h})
            if (v < -32768 || v > 32768)
                return refuse("destination beyond 2^15 pixels with a chroma factor not a power of two");
    if (block_takes(p))
        return CvtPipeline::kBlock;
    if (dithered(p)) {
        CvtPipeline a = aligned_pipeline(p);
        return a != CvtPipeline::kNone ? a : CvtPipeline::kAlignedDither;
    }
    CvtPipeline a = aligned_pipeline(p);
    if (a != CvtPipeline::kNone)
        return a;
    return p->gran >= 2 ? CvtPipeline::kGeneral2x2 : CvtPipeline::kGeneral1x1;
}

int32_t cvtgen_words(const ImgCvtPlan* plan, std::vector<uint32_t>* words, CvtGenInfo* info)
{
    words->clear();
    Gen g;
    if (!prepare(g, plan))
        return -1;
    ArmCursor c{};
    armgen_reset(&c, nullptr);
    generate(&c, &g);
    if (c.failed || c.count == 0)
        return -1;
    uint32_t counted = c.count;
    words->assign(counted, 0);
    armgen_reset(&c, words->data());
    c.limit = counted;
    generate(&c, &g);
    if (c.failed || c.count != counted) {
        words->clear();
        return -1;
    }
    if (info) {
        info->pipeline = g.pipe;
        info->code_words = g.table_pos;
        info->table_words = static_cast<uint32_t>(g.table.size());
        info->frame_bytes = static_cast<uint32_t>(g.frame);
        info->branch_sources = g.branch_sources;
    }
    return 0;
}

int32_t cvtgen_build(const ImgCvtPlan* plan, CodeBuffer** buffer, CvtGenEntry* entry)
{
    *buffer = nullptr;
    *entry = nullptr;
    Gen g;
    if (!prepare(g, plan))
        return -1;
    void* e = nullptr;
    int32_t r = armgen_build(generate, &g, buffer, &e);
    if (r == 0)
        *entry = reinterpret_cast<CvtGenEntry>(e);
    return r;
}
