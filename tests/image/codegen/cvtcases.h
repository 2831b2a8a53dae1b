// Cases of the conversion matrix shared by the host test (generated words
// run under the emulator) and the cross-compiled engine harness: formats,
// plane layouts, and a seeded matrix of sizes, scalings, orientations,
// samplings, granularities, gains, origins, clips, rectangles and alignments.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "media/image/cvt/imgcvt.h"

namespace cvtcases {

// ---- formats ----

constexpr uint32_t I420 = 0x50000811, I420_FULL = 0x50001811, I420_709 = 0x50002811, YV12 = 0x50000A11,
                   I422 = 0x50000810, I444 = 0x50000800, I440 = 0x50000801, GREY = 0x64000000, NV = 0x70000002,
                   YUYV = 0x50000210, UYVY = 0x50000410, YUYV_X = 0x50000310, P444 = 0x50000000, P444_VU = 0x50000600,
                   RGB565 = 0x15000454, RGB555 = 0x15000444, RGB444 = 0x15000333, RGB24 = 0x16000777,
                   BGR24 = 0x16001777, RGB32 = 0x17000777, RGB_WIDE = 0x1700099A, PAL1 = 0x41000000, PAL4 = 0x43000000,
                   PAL8 = 0x44000000,
                   // chroma factors that are not powers of two: 3 x 2, 3 x 5 (V first), 5 x 3
    F32 = 0x50000821, F35_V = 0x50000A24, F53 = 0x50000842;

struct Layout {
    int32_t pitch[3] = {};
    size_t offset[3] = {};  // inside the image block
    size_t bytes = 0;
};

// Planes of a w x h image, each row padded by `pad` bytes.
Layout layout(uint32_t code, int w, int h, int pad, bool word_planes = false)
{
    ImgCvtFormat f;
    imgcvt_format(code, &f);
    Layout l;
    int row0;
    if (f.palette)
        row0 = (w * f.bits + 7) / 8;
    else if (f.packed422)
        row0 = (w + 1) / 2 * 4;
    else
        row0 = w * f.luma_step;
    l.pitch[0] = row0 + pad;
    l.bytes = static_cast<size_t>(l.pitch[0]) * h;
    if (f.planes == 3) {
        int cw = (w + f.hf - 1) / f.hf, ch = (h + f.vf - 1) / f.vf;
        if (code == NV) {
            l.pitch[1] = l.pitch[2] = cw * 2 + pad;
            l.offset[1] = l.bytes;
            l.offset[2] = l.bytes + 1;
            l.bytes += static_cast<size_t>(l.pitch[1]) * ch;
        } else {
            for (int p = 1; p < 3; ++p) {
                l.pitch[p] = cw + pad;
                size_t gap = word_planes ? 8 + (4 - l.bytes % 4) % 4 : 7;  // a gap between the planes
                l.offset[p] = l.bytes + gap;
                l.bytes += gap + static_cast<size_t>(l.pitch[p]) * ch;
            }
        }
    }
    return l;
}

struct Case {
    std::string name;
    uint32_t src, dst;
    int sw, sh, dw, dh;
    ImgCvtOptions opt;
    int32_t rect[4];  // all zero: the whole destination area
    int align_src, align_dst;
    int pad;
    bool word_planes = false;  // every plane starts at a multiple of 4 from the image's start
};

const uint32_t kPalette16[16] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0x808080, 0x7F7F7F,
                                 0xFEDCBA, 0x010203, 0xA0B0C0, 0x0F0F0F, 0xF0F0F0, 0x336699, 0x996633, 0xC0FFEE};

std::vector<uint32_t> palette_of(uint32_t code)
{
    std::vector<uint32_t> p;
    int n = code == PAL1 ? 2 : code == PAL4 ? 16 : 256;
    std::mt19937 rng(code);
    for (int i = 0; i < n; ++i)
        p.push_back(i < 16 ? kPalette16[i] : rng() & 0xFFFFFF);
    return p;
}

ImgCvtOptions opts(int sampling, int orientation, int gran)
{
    ImgCvtOptions o{};
    o.sampling = sampling;
    o.orientation = orientation;
    o.granularity = gran;
    return o;
}

std::string fmt_name(uint32_t code)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08x", code);
    return b;
}

// ---- the matrix ----

std::vector<Case> matrix()
{
    struct Pair {
        uint32_t src, dst;
    };
    const Pair pairs[] = {
        {I420, RGB565},      {I420, I420},   {I420_FULL, I420}, {I420, RGB24},   {I420_709, RGB32},
        {YV12, BGR24},       {I422, I420},   {I444, I420},      {I440, I420},    {GREY, I420},
        {GREY, RGB565},      {NV, RGB565},   {I420, NV},        {YUYV, RGB565},  {UYVY, I420},
        {YUYV_X, YUYV},      {I420, YUYV_X}, {P444, RGB24},     {I420, P444_VU}, {RGB565, I420},
        {RGB24, I420_FULL},  {RGB32, I444},  {BGR24, I420_709}, {RGB565, RGB24}, {RGB24, RGB555},
        {RGB_WIDE, RGB444},  {PAL1, RGB565}, {PAL4, RGB24},     {PAL8, I420},    {RGB565, RGB565},
        {I420_FULL, RGB565}, {I420, RGB444}, {F32, RGB24},      {I420, F35_V},   {RGB565, F53},
        {F53, F32},
    };
    std::vector<Case> out;
    std::mt19937 rng(1717);
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
    int n = 0;
    for (const Pair& p : pairs)
        for (int orient = 0; orient < 8; ++orient)
            for (int sampling : {0, 2})
                for (int gran : {1, 2, 3}) {
                    Case k{};
                    k.src = p.src;
                    k.dst = p.dst;
                    int shape = pick(0, 3);
                    k.sw = pick(1, 37);
                    k.sh = pick(1, 29);
                    if (shape == 0) {  // 1:1
                        k.dw = orient & 1 ? k.sh : k.sw;
                        k.dh = orient & 1 ? k.sw : k.sh;
                    } else if (shape == 1) {  // 2x enlargement
                        k.dw = 2 * (orient & 1 ? k.sh : k.sw);
                        k.dh = 2 * (orient & 1 ? k.sw : k.sh);
                    } else {
                        k.dw = pick(1, 41);
                        k.dh = pick(1, 33);
                    }
                    k.opt = opts(sampling, orient, gran);
                    if (n % 7 == 3) {  // gains
                        k.opt.brightness = pick(-140, 140);
                        k.opt.contrast = pick(-140, 140);
                        k.opt.saturation = pick(-140, 140);
                    }
                    if (n % 11 == 5) {  // origins and a clip
                        k.opt.src_x = pick(0, 5);
                        k.opt.src_y = pick(0, 5);
                        k.opt.dst_x = pick(0, 6);
                        k.opt.dst_y = pick(0, 6);
                        if (n % 2) {
                            k.opt.clip[0] = k.opt.src_x + pick(0, k.sw / 2);
                            k.opt.clip[1] = k.opt.src_y + pick(0, k.sh / 2);
                            k.opt.clip[2] = k.opt.clip[0] + pick(1, k.sw - (k.opt.clip[0] - k.opt.src_x));
                            k.opt.clip[3] = k.opt.clip[1] + pick(1, k.sh - (k.opt.clip[1] - k.opt.src_y));
                        }
                    }
                    if (n % 17 == 9) {  // origins and clips below 0: the planes hold pixels before their pointers
                        k.opt.src_x = pick(-6, 2);
                        k.opt.src_y = pick(-6, 2);
                        k.opt.dst_x = pick(-6, 2);
                        k.opt.dst_y = pick(-6, 2);
                        if (n % 2) {
                            k.opt.clip[0] = k.opt.src_x + pick(-3, 2);
                            k.opt.clip[1] = k.opt.src_y + pick(-3, 2);
                            k.opt.clip[2] = k.opt.clip[0] + pick(1, k.sw);
                            k.opt.clip[3] = k.opt.clip[1] + pick(1, k.sh);
                        }
                    }
                    if (n % 13 == 7)
                        k.opt.aspect = pick(1, 2);
                    if (n % 3 == 1) {  // a rectangle inside (or across) the area
                        k.rect[0] = k.opt.dst_x + pick(-1, k.dw / 2);
                        k.rect[1] = k.opt.dst_y + pick(-1, k.dh / 2);
                        k.rect[2] = k.rect[0] + pick(0, k.dw + 1);
                        k.rect[3] = k.rect[1] + pick(0, k.dh + 1);
                    }
                    k.align_src = pick(0, 3);
                    k.align_dst = pick(0, 3);
                    k.pad = pick(0, 5);
                    k.name = fmt_name(p.src) + "->" + fmt_name(p.dst) + " " + std::to_string(k.sw) + "x" +
                             std::to_string(k.sh) + "->" + std::to_string(k.dw) + "x" + std::to_string(k.dh) + " o" +
                             std::to_string(orient) + " s" + std::to_string(sampling) + " g" + std::to_string(gran) +
                             " #" + std::to_string(n);
                    out.push_back(k);
                    n++;
                }
    return out;
}

// One case laid out in one block: random source planes and random bytes
// around and under the destination planes (guards included), the plane
// offsets, pitches and the rectangle to convert.
struct Arena {
    std::vector<uint8_t> bytes;
    int32_t rect[4];
    int32_t dpt[3], spt[3];
    uint32_t doff[3], soff[3];
};

// Columns and rows laid out before a plane pointer when an origin or a clip
// is below 0: a multiple of every sampling factor and palette byte used here.
constexpr int kBefore = 120;

// Moves the plane pointers of a layout `bx` columns and `by` rows into it.
inline void move_origin(uint32_t code, Layout* l, int bx, int by)
{
    ImgCvtFormat f;
    imgcvt_format(code, &f);
    for (int p = 0; p < 3; ++p) {
        if (p > 0 && f.planes != 3)
            break;
        size_t col;
        if (p > 0)
            col = static_cast<size_t>(bx / f.hf * f.chroma_step);
        else if (f.palette)
            col = static_cast<size_t>(bx * f.bits / 8);
        else if (f.packed422)
            col = static_cast<size_t>(bx / 2 * 4);
        else
            col = static_cast<size_t>(bx * f.luma_step);
        l->offset[p] += static_cast<size_t>(p > 0 ? by / f.vf : by) * static_cast<size_t>(l->pitch[p]) + col;
    }
}

inline Arena make_arena(const Case& k)
{
    Arena a;
    const bool clip = k.opt.clip[0] | k.opt.clip[1] | k.opt.clip[2] | k.opt.clip[3];
    const int sbx = std::min(k.opt.src_x, clip ? k.opt.clip[0] : 0) < 0 ? kBefore : 0;
    const int sby = std::min(k.opt.src_y, clip ? k.opt.clip[1] : 0) < 0 ? kBefore : 0;
    const int dbx = k.opt.dst_x < 0 ? kBefore : 0, dby = k.opt.dst_y < 0 ? kBefore : 0;
    int dw_all = k.dw + std::max(0, k.opt.dst_x) + dbx, dh_all = k.dh + std::max(0, k.opt.dst_y) + dby;
    Layout sl = layout(k.src, k.sw + std::max(0, k.opt.src_x) + sbx, k.sh + std::max(0, k.opt.src_y) + sby, k.pad,
                       k.word_planes);
    Layout dl = layout(k.dst, dw_all, dh_all, k.pad, k.word_planes);
    move_origin(k.src, &sl, sbx, sby);
    move_origin(k.dst, &dl, dbx, dby);
    const size_t guard = 64;
    size_t src_base = guard + static_cast<size_t>(k.align_src);
    size_t dst_base = (src_base + sl.bytes + guard + 3) / 4 * 4 + static_cast<size_t>(k.align_dst);
    a.bytes.resize(dst_base + dl.bytes + guard);
    std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>{}(k.name)));
    for (uint8_t& b : a.bytes)
        b = static_cast<uint8_t>(rng());
    for (int p = 0; p < 3; ++p) {
        a.spt[p] = sl.pitch[p];
        a.dpt[p] = dl.pitch[p];
        a.soff[p] = static_cast<uint32_t>(src_base + sl.offset[p]);
        a.doff[p] = static_cast<uint32_t>(dst_base + dl.offset[p]);
    }
    bool whole = !(k.rect[0] | k.rect[1] | k.rect[2] | k.rect[3]);
    const int32_t area[4] = {k.opt.dst_x, k.opt.dst_y, k.opt.dst_x + k.dw, k.opt.dst_y + k.dh};
    std::memcpy(a.rect, whole ? area : k.rect, sizeof a.rect);
    return a;
}

// Prepares the engine for a case (palette sources get a palette of theirs).
inline int32_t create(const Case& k, ImgCvtHandle** h)
{
    static std::vector<uint32_t> pals[3] = {palette_of(PAL1), palette_of(PAL4), palette_of(PAL8)};
    const uint32_t* pal = k.src == PAL4 ? pals[1].data() : k.src == PAL8 ? pals[2].data() : nullptr;
    ImgCvtImage s{k.src, k.sw, k.sh, pal};
    ImgCvtImage d{k.dst, k.dw, k.dh, nullptr};
    return imgcvt_create(&d, &s, &k.opt, h);
}

// Runs a prepared conversion on the arena.
inline int32_t process(ImgCvtHandle* h, Arena* a)
{
    uint8_t* dp[3];
    const uint8_t* sp[3];
    for (int p = 0; p < 3; ++p) {
        dp[p] = a->bytes.data() + a->doff[p];
        sp[p] = a->bytes.data() + a->soff[p];
    }
    return imgcvt_process(h, dp, a->rect, a->dpt, sp, a->spt);
}

}  // namespace cvtcases
