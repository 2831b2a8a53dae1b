// The colour-conversion and scaling engine: converts one image into another
// in one pass (pixel format, size, crop and placement, quarter and half
// turns, mirroring, brightness, contrast and saturation). A conversion is
// prepared once for a pair of image descriptors and an option block, then run
// on any buffers as often as wanted.
//
// This is the engine's portable back-end: it computes, pixel by pixel, what
// the compiled pipelines compute, and is the reference that generated code
// must equal byte for byte.
#pragma once

#include <cstdint>
#include <vector>

// Image descriptor: a framework pixel-format code, width, height, and the
// palette (32-bit entries) of palette formats.
struct ImgCvtImage {
    uint32_t format;
    int32_t width;
    int32_t height;
    const uint32_t* palette;
};

// The option block, 17 words.
struct ImgCvtOptions {
    int32_t sampling;     // 2 = filtered scaling, else nearest sample
    int32_t orientation;  // bit 0 transpose, bit 1 mirror, bit 2 flip
    int32_t band_rows;    // 4 = bands of 64 rows when transposing, else 32
    int32_t granularity;  // 1 any pixel, 2 2x2 blocks, 3 4-aligned blocks, 256 composite
    int32_t aspect;       // bit 0 fit, bit 1 fill
    int32_t reserved;
    int32_t brightness;    // -128..128
    int32_t contrast;      // -128..128
    int32_t saturation;    // -128..128
    int32_t src_x, src_y;  // source window origin
    int32_t dst_x, dst_y;  // destination area origin
    int32_t clip[4];       // readable source: left, top, right, bottom (all 0 = whole window)
};

enum : int32_t {
    IMGCVT_ORIENT_TRANSPOSE = 1,
    IMGCVT_ORIENT_MIRROR = 2,
    IMGCVT_ORIENT_FLIP = 4,
};

struct ImgCvtInstance;

struct ImgCvtHandle {
    int32_t mode;                 // option word granularity as given
    ImgCvtInstance* instance[3];  // mode 256: granularity 1, 2, 3; otherwise only the first
};

// Destination descriptor first. 0, 2 (missing argument, zero size), 3 (format
// not supported), 4 (no memory), -1 (combination refused). On failure *out is null.
int32_t imgcvt_create(const ImgCvtImage* dst, const ImgCvtImage* src, const ImgCvtOptions* opt, ImgCvtHandle** out);
// Runs the conversion on the destination rectangle {left, top, right, bottom}
// (destination image coordinates; null = the whole destination area).
int32_t imgcvt_process(ImgCvtHandle* h, uint8_t* const dst_planes[3], const int32_t* rect, const int32_t dst_pitches[3],
                       const uint8_t* const src_planes[3], const int32_t src_pitches[3]);
void imgcvt_destroy(ImgCvtHandle* h);
// Exactly one rectangle given, the other all zero: fills the zero one with the
// source area read for a destination rectangle, or the destination area that
// depends on a source rectangle. 0 or 2.
int32_t imgcvt_map_rect(ImgCvtHandle* h, int32_t dst_rect[4], int32_t src_rect[4]);

// Engine format codes.
enum : uint32_t {
    IMGCVT_RGB = 0x100,
    IMGCVT_GREY = 0x280,
    IMGCVT_NV = 0x70000002,
};

// What the engine records about a framework format code; false when unsupported.
struct ImgCvtFormat {
    uint32_t code;   // engine code
    uint32_t color;  // colour word (YUV) or bits per pixel (RGB, palette)
    int planes;      // 1 or 3
    int hf, vf;      // chroma subsampling
    int luma_step, chroma_step;
    int pos_y0, pos_y1, pos_u, pos_v;  // byte positions in a packed group
    bool rgb, palette, yuv, packed422, packed444;
    int bits;          // bits per pixel of plane 0
    uint32_t mask[3];  // RGB channel masks (first, second, third channel)
    bool v_first;      // planar: plane 1 is V
};
bool imgcvt_format(uint32_t framework_code, ImgCvtFormat* out);

// What the preparation settled for one instance: the geometry, the colour
// path and its tables. The portable back-end runs from it, and the run-time
// code generator builds its functions from it.
enum class ImgCvtPath { kYuvYuv, kYuvRgb, kRgbRgb, kRgbYuv };

struct ImgCvtPlan {
    ImgCvtOptions opt;
    ImgCvtImage src, dst;
    ImgCvtFormat sf, df;
    int gran = 1;
    bool filtered = false;
    bool transpose = false, mirror = false, flip = false;
    int64_t step_x = 65536, step_y = 65536;  // along source x and y
    int src_w = 0, src_h = 0, src_ox = 0, src_oy = 0;
    int clip[4] = {};
    int dst_w = 0, dst_h = 0, dst_ox = 0, dst_oy = 0;
    ImgCvtPath path = ImgCvtPath::kYuvYuv;
    bool use_map = false;
    uint8_t map_y[256] = {}, map_c[256] = {};
    int kc8 = 256, ks8 = 256, bright = 0;
    uint32_t src_word = 0, dst_word = 0;

    // YUV to RGB: the colour table the compiled code reads. Clamp bytes first
    // (16-bit destinations: a 5-bit region of 160 bytes and a 6-bit region of
    // 320; others: an 8-bit region of 1280), then 256 luma words, 256 U words
    // and 256 V words. A luma word is y Ky' in 12.20; a U word carries the
    // blue term (upper half) and the green term of U (lower half), a V word
    // the red term and the green term of V, each in 12.4 with the channel's
    // clamp offset folded in. red = luma + V, blue = luma + U, green = luma +
    // ((U + V) << 16); the byte at (sum >> rgb_shift[ch]) is the clamped
    // channel, at rgb_bits[ch] bits.
    std::vector<uint32_t> rgb_table;
    int rgb_luma = 0;       // word index of the luma words; the U and V words follow
    int rgb_shift[3] = {};  // R, G, B: 20 + the bits the channel drops from 8
    int rgb_bits[3] = {};   // R, G, B: bits of the value the clamp bytes give (8, or 5 and 6)
    // Every sum (with the carry of the error diffusion, where it runs) lands
    // in its clamp region: gains can take sums beyond what 12.20 words hold.
    bool rgb_in_range = false;
    // The same sums as 16.16 terms without the clamp offsets, exact also where
    // the words would not hold them: the channel at 8 bits is
    // clamp((ly[y] + rv[v]) >> 16), clamp((ly[y] + gu[u] + gv[v]) >> 16),
    // clamp((ly[y] + bu[u]) >> 16).
    int32_t rgb_ly[256] = {}, rgb_rv[256] = {}, rgb_gu[256] = {}, rgb_gv[256] = {}, rgb_bu[256] = {};
    // How the terms are made, for code that computes them instead of reading
    // them (F(x) = x & ~4095, the 12.4 floor; L(x) = ((x >> 12) & 0xFFFF) >> 4,
    // a word's lower half as it adds to red or blue): ly = ky y,
    // rv = F(kvr v + ar) + L(nkvg v + ag) - off_r, gv = F(nkvg v + ag) - off_g,
    // gu = F(nkug u), bu = F(kub u + ab) + L(nkug u) - off_b.
    struct RgbTerms {
        int32_t ky, kvr, nkvg, kub, nkug, ar, ag, ab, off_r, off_g, off_b;
    } rgb_terms{};

    // Whether the chroma of destination pixels along destination axis d (0
    // columns, 1 rows) is read at the even coordinate of their 2 x 2 block
    // (granularity 2 and 3) rather than at the pixel's own. A packed 4:2:2
    // source carries chroma on every source row, so the destination axis that
    // walks source rows reads each row's own.
    bool chroma_in_block(int d) const
    {
        if (gran < 2)
            return false;
        int s = transpose ? 1 - d : d;  // the source axis it walks
        return !(sf.packed422 && s == 1);
    }
};

// Instance i (0-2) of a handle, or null.
const ImgCvtPlan* imgcvt_plan(const ImgCvtHandle* h, int i);
// True when instance i runs generated code (ARM builds; QV_IMGCVT_PORTABLE=1
// at creation keeps the portable code, for diagnosis).
bool imgcvt_generated(const ImgCvtHandle* h, int i);

// The YUV-to-RGB matrix of a colour word, in 16.16: Ky, Kvr, Kvg, Kub, Kug,
// offR, offG, offB, and the luma black level y0.
struct ImgCvtMatrix {
    int64_t ky, kvr, kvg, kub, kug, off_r, off_g, off_b;
    int y0;
};
ImgCvtMatrix imgcvt_matrix(uint32_t color_word);

// Puts this engine behind the runtime's colour-conversion wrappers (idempotent).
void imgcvt_install();
