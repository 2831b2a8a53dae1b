/*
 * Converts pictures between packed, planar, grey, palette and RGB layouts while scaling, turning,
 * mirroring, clipping and adjusting colour. Creation decodes both format codes, turns the options
 * into steps, origins, a clip and colour tables held by an instance, then picks a loop or attaches
 * generated code; the later steps read what setup stored, so that order must stay. Processing
 * hands a destination rectangle to exec, which calls the generated entry if there is one and
 * otherwise run. There the rectangle is cut to the destination and goes to error diffusion, a
 * table-driven loop, or the per-pixel loop whose results the others reproduce.
 */
#include "media/image/cvt/imgcvt.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "dsp/kernels_env.h"
#include "media/image/codegen/cvtgen.h"
#include "media/image/cvt/imgcvt_kernels.h"
#include "media/image/cvt/imgcvt_rows.h"
#include "media/runtime/memory.h"

namespace {

// Takes 64 bits because build_maps passes quotients of 64-bit products; the comparison happens
// before the value is narrowed to int.
int clamp255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); }

// Coordinates below 0 (origins and clips may be negative) divide and take
// their remainder towards minus infinity, as the compiled code's shifts do:
// column -1 of a 4:2:0 picture is in chroma column -1, not 0.
inline int floor_div(int a, int b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
// For a positive b the result lies in 0 .. b - 1 even when a is negative: floor_div(-1, 2) is -1,
// so floor_mod(-1, 2) is -1 + 2 = 1. The chroma block tests compare this with 0 and need that for
// negative columns and rows.
inline int floor_mod(int a, int b) { return a - floor_div(a, b) * b; }

// Bits 12 and 13 of a YUV or grey format code choose the colour word. The upper half of the word
// tells BT.601 (1) from BT.709 (2), the lower half video range (1) from full range (2), as
// matrix_of maps them; build_maps tests the lower two bits alone.
uint32_t color_word(uint32_t code)
{
    static const uint32_t kWords[4] = {0x10001, 0x10002, 0x20001, 0x20002};
    return kWords[(code >> 12) & 3];
}

// Records byte positions inside one packed group. A 4:2:2 group has four bytes and two lumas, y0
// for the even column and y1 for the odd one; a 4:4:4 group has three bytes and one luma, so its
// callers pass the same position twice.
void set_packed(ImgCvtFormat* f, int y0, int y1, int u, int v)
{
    f->pos_y0 = y0;
    f->pos_y1 = y1;
    f->pos_u = u;
    f->pos_v = v;
}

// The YUV-to-RGB matrices: Ky, Kvr, Kvg, Kub, Kug, offR, offG, offB (16.16).
struct Matrix {
    // The offsets already contain the pivot of the chroma at 128 and the black level of luma. For
    // BT.601 video range, 16 * 76605 + 128 * 105048 = 14671824, which is about off_r. Red and blue
    // subtract their offset while green adds it, because its two chroma gains are subtracted.
    int64_t ky, kvr, kvg, kub, kug, off_r, off_g, off_b;
    // Not read by build_rgb_table, whose offsets include the black level already; imgcvt_matrix
    // hands it on to callers.
    int y0;
};
// The row order is fixed by the indexes in matrix_of, so a row moved here must move there too.
const Matrix kMatrices[4] = {
    {76605, 105048, 53510, 132796, 25788, 14671780, 8924535, 18223517, 16},  // BT.601 video range
    {65536, 91881, 46802, 116130, 22553, 11760828, 8877434, 14864613, 0},    // BT.601 full range
    {76605, 117952, 35062, 138982, 14031, 16323497, 5058226, 19015401, 16},  // BT.709 video range
    {65536, 103206, 30677, 121609, 12275, 13210380, 5497894, 15565901, 0},   // BT.709 full range
};
// Any word without a case of its own gets the BT.601 video range matrix, the same fallback that
// norm in setup applies to format colours.
const Matrix& matrix_of(uint32_t word)
{
    switch (word) {
    case 0x10002: return kMatrices[1];
    case 0x20001: return kMatrices[2];
    case 0x20002: return kMatrices[3];
    default: return kMatrices[0];
    }
}

using Path = ImgCvtPath;

// The YUV-to-RGB colour table of an instance (see ImgCvtPlan). The gains are
// folded into the entries: Ky' = kc Ky, Kvr' = kc (ks Kvr) and so on, each
// product by an 8.8 factor rounded to nearest, and the constant terms pivot
// on 128. The half that rounds to nearest is added outside the contrast
// factor on every channel (inside it, green would round up by a whole level
// at the highest contrast and not at all at the lowest).
void build_rgb_table(ImgCvtPlan* p)
{
    const Matrix& m = matrix_of(p->src_word);
    // A product with an 8.8 factor, rounded to nearest. A factor of 256 returns x unchanged, so
    // neutral contrast and saturation leave the matrix exactly as it is listed.
    auto mulf = [](int64_t f8, int64_t x) { return (f8 * x + 128) >> 8; };
    const int64_t kc = p->kc8, ks = p->ks8, b = p->bright, k128 = int64_t{128} << 16;
    const int64_t ky = mulf(kc, m.ky), kvr = mulf(kc, mulf(ks, m.kvr)), kvg = mulf(kc, mulf(ks, m.kvg));
    const int64_t kub = mulf(kc, mulf(ks, m.kub)), kug = mulf(kc, mulf(ks, m.kug));
    // With kc and ks at 256 and brightness 0 this comes to -off_r, the plain matrix constant. The
    // term in ks - 256 moves the chroma pivot along with the scaled gain, because off_r holds 128
    // * kvr for a gain of one only; without it, saturation would tint greys. Subtracting and
    // adding k128 around the contrast factor keeps mid-grey 128 in place.
    const int64_t rc = k128 + mulf(kc, m.ky * b - m.off_r - 128 * mulf(ks - 256, m.kvr) - k128);
    const int64_t bc = k128 + mulf(kc, m.ky * b - m.off_b - 128 * mulf(ks - 256, m.kub) - k128);
    // Green gets its rounding half here. Red and blue get theirs further down, where their
    // constants are combined with the clamp offsets, so adding it to rc or bc as well would count
    // it twice.
    const int64_t gc = k128 + mulf(kc, m.ky * b + m.off_g + 128 * mulf(ks - 256, m.kvg + m.kug) - k128) + 32768;

    // Clamp regions: one per number of dropped bits s, 1280 >> s entries for
    // the inputs -(512 >> s) .. (768 >> s) - 1. A 16-bit destination of 5-
    // and 6-bit channels has the 5-bit region, then the 6-bit one; one whose
    // error diffuses into other widths has a region per width, the narrowest
    // first (so that the offsets stay small); any other destination the 8-bit
    // region, its values narrowed or widened afterwards.
    const ImgCvtFormat& d = p->df;
    // The same condition as in run() and choose_table_fn(). It reads gran and path, so setup must
    // have stored both before it calls this function.
    const bool dither = p->gran == 3 && d.bits == 16 && p->path == Path::kYuvRgb;
    bool five_six = d.bits == 16;
    for (uint32_t mk : d.mask)
        five_six = five_six && (__builtin_popcount(mk) == 5 || __builtin_popcount(mk) == 6);
    const bool sixteen = five_six || dither;
    std::vector<uint8_t> bytes;
    // Byte offset of the region for each number of dropped bits, or -1 while it has not been
    // built. Channels with the same width therefore share one region.
    int start[9];
    std::fill(std::begin(start), std::end(start), -1);
    auto region = [&](int sh) {
        if (start[sh] < 0) {
            start[sh] = static_cast<int>(bytes.size());
            // For sh = 3 this writes 160 entries: 64 zeros, then 0 to 31, then 64 times 31.
            // Indexing with an out-of-range sum thus clamps without a comparison, as long as the
            // index stays inside the region.
            for (int k = 0; k < (1280 >> sh); ++k)
                bytes.push_back(static_cast<uint8_t>(std::clamp(k - (512 >> sh), 0, (256 >> sh) - 1)));
        }
        return start[sh];
    };
    int sh[3];
    // The masks are ordered blue, green, red while the channels here run red, green, blue, hence 2
    // - ch. In a 5-6-5 destination red drops 3 bits and green 2; channels of 8 bits or more drop
    // none.
    for (int ch = 0; ch < 3; ++ch)
        sh[ch] = sixteen ? std::max(0, 8 - __builtin_popcount(d.mask[2 - ch])) : 0;
    if (five_six) {
        // Both regions are laid down whatever the three widths are, so the 5-bit one starts at
        // byte 0 and the 6-bit one at byte 160 even where no channel uses the second.
        region(3);
        region(2);
    }
    // Going down from the most dropped bits puts the narrowest channel first. A region that exists
    // already is returned as it is, so this adds nothing for 5- and 6-bit channels.
    for (int k = 8; k >= 0; --k)
        for (int ch = 0; ch < 3; ++ch)
            if (sh[ch] == k)
                region(k);
    int64_t off[3];  // clamp offsets (whole units) of R, G, B
    for (int ch = 0; ch < 3; ++ch) {
        // The offset makes the zero of a channel land on the first ramp entry of its region after
        // the shift. With regions at 0 and 160, a 5-bit channel gets (0 + 64) << 3 = 512 and a
        // 6-bit one (160 + 128) << 2 = 1152; 512 >> 3 is entry 64, whose value is 0.
        off[ch] = static_cast<int64_t>(region(sh[ch]) + (512 >> sh[ch])) << sh[ch];
        // The packed sums carry 20 fractional bits, four more than 16.16, so this one shift drops
        // both the fraction and the low bits that the channel cannot hold.
        p->rgb_shift[ch] = 20 + sh[ch];
        p->rgb_bits[ch] = 8 - sh[ch];
    }
    // Pads the clamp bytes to whole words so that the luma table can start on a word. For 5-6-5
    // that is 480 bytes, or 120 words, followed by 3 * 256 words for luma, U and V.
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    p->rgb_table.assign(bytes.size() / 4 + 768, 0);
    // Bytes go into words from the low end up by shifting, so the word values are the same on any
    // host; byte addressing into them matches on a little-endian one.
    for (size_t i = 0; i < bytes.size(); ++i)
        p->rgb_table[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
    p->rgb_luma = static_cast<int>(bytes.size() / 4);
    uint32_t* lw = p->rgb_table.data() + p->rgb_luma;
    uint32_t* uw = lw + 256;
    uint32_t* vw = uw + 256;
    // The three constants contain the clamp offsets, and the last three fields repeat those
    // offsets alone so that a user of the terms can take them out again. The green gains are
    // stored negated, which turns every channel into a plain sum.
    p->rgb_terms = ImgCvtPlan::RgbTerms{static_cast<int32_t>(ky),
                                        static_cast<int32_t>(kvr),
                                        static_cast<int32_t>(-kvg),
                                        static_cast<int32_t>(kub),
                                        static_cast<int32_t>(-kug),
                                        static_cast<int32_t>(rc + (off[0] << 16) + 32768),
                                        static_cast<int32_t>(gc + (off[1] << 16)),
                                        static_cast<int32_t>(bc + (off[2] << 16) + 32768),
                                        static_cast<int32_t>(off[0] << 16),
                                        static_cast<int32_t>(off[1] << 16),
                                        static_cast<int32_t>(off[2] << 16)};
    int64_t luma = 0;
    for (int i = 0; i < 256; ++i, luma += ky) {
        // Multiplying by 16 turns 16.16 into 12.20, the scale a 12.4 value has when it sits in the
        // upper half of a word.
        lw[i] = static_cast<uint32_t>(luma * 16);
        p->rgb_ly[i] = static_cast<int32_t>(luma);
        // U: blue term above, green term of U below (12.4).
        const int64_t bhi = (bc + (off[2] << 16) + 32768 + i * kub) >> 12;
        const int64_t gu = (-i * kug) >> 12;
        // Two signed 12.4 values share a word. The masks keep the sign bits of the lower half from
        // spilling into the upper one.
        uw[i] = static_cast<uint32_t>(bhi & 0xFFFF) << 16 | static_cast<uint32_t>(gu & 0xFFFF);
        // V: red term above, green term of V below.
        const int64_t rhi = (rc + (off[0] << 16) + 32768 + i * kvr) >> 12;
        const int64_t gv = (gc + (off[1] << 16) - i * kvg) >> 12;
        vw[i] = static_cast<uint32_t>(rhi & 0xFFFF) << 16 | static_cast<uint32_t>(gv & 0xFFFF);
        // The lower half of a word adds to the red and blue sums as it stands.
        p->rgb_rv[i] = static_cast<int32_t>(4096 * rhi + ((gv & 0xFFFF) >> 4) - (off[0] << 16));
        p->rgb_gv[i] = static_cast<int32_t>(4096 * gv - (off[1] << 16));
        p->rgb_gu[i] = static_cast<int32_t>(4096 * gu);
        p->rgb_bu[i] = static_cast<int32_t>(4096 * bhi + ((gu & 0xFFFF) >> 4) - (off[2] << 16));
    }
    // In range: every sum's index falls inside its region.
    auto lo = [](const int32_t* t) { return static_cast<int64_t>(*std::min_element(t, t + 256)); };
    // The extremes are searched for rather than taken from the ends of a table, as rounding and
    // the leaked lower half keep the red and blue entries from being strictly linear.
    auto hi = [](const int32_t* t) { return static_cast<int64_t>(*std::max_element(t, t + 256)); };
    const int64_t ylo = lo(p->rgb_ly), yhi = hi(p->rgb_ly);
    // Bounds made by adding the separate minima and maxima of luma and chroma. They may be wider
    // than any real pixel reaches, so the flag can come out false for a usable table but not true
    // for one that overruns.
    const int64_t los[3] = {ylo + lo(p->rgb_rv), ylo + lo(p->rgb_gu) + lo(p->rgb_gv), ylo + lo(p->rgb_bu)};
    const int64_t his[3] = {yhi + hi(p->rgb_rv), yhi + hi(p->rgb_gu) + hi(p->rgb_gv), yhi + hi(p->rgb_bu)};
    p->rgb_in_range = true;
    for (int ch = 0; ch < 3; ++ch) {
        // (and the 12.20 sum with its offset below 2^31)
        const int64_t carry = dither ? ((int64_t{1} << sh[ch]) - 1) << 16 : 0;
        // The region covers indexes -(512 >> s) to (768 >> s) - 1, and the last test keeps the sum
        // with its offset below 2048 units, which is where a signed 12.20 number overflows.
        if ((los[ch] >> (16 + sh[ch])) < -(512 >> sh[ch]) || ((his[ch] + carry) >> (16 + sh[ch])) >= (768 >> sh[ch]) ||
            ((his[ch] + carry) >> 16) + off[ch] >= 2047)
            p->rgb_in_range = false;
    }
}

// One pixel on its way from sample() through to_dst_colour() to a store. Which of the two colour
// orders it holds follows from the path and is not recorded here.
struct Sample {
    int c[3];  // Y, U, V or R, G, B (8 bits each)
};

}  // namespace

// Decodes a format code into a description that the rest of the code can use without looking at
// the code again. The top four bits choose the family. On a false return *f has been reset and may
// be partly filled, so its contents must not be used.
bool imgcvt_format(uint32_t fc, ImgCvtFormat* f)
{
    *f = ImgCvtFormat{};
    f->planes = 1;
    // Factors and steps of one let grey and RGB pass through the shared chroma-block tests and
    // offset sums without a special case; the branches below overwrite what differs.
    f->hf = f->vf = 1;
    f->luma_step = f->chroma_step = 1;
    uint32_t top = fc >> 28;
    if (top == 1 || top == 3) {
        // Packed RGB: bits 24-27 give 16, 24 or 32 bits a pixel.
        uint32_t depth = (fc >> 24) & 15;
        if (depth < 5 || depth > 7)
            return false;
        f->bits = depth == 5 ? 16 : depth == 6 ? 24 : 32;
        // Each nibble holds a channel width less one, blue in the lowest. Low bits 0x454 give
        // widths 5, 6 and 5, and the loop below then makes the masks 0x1F, 0x7E0 and 0xF800.
        int w[3] = {static_cast<int>(fc & 15) + 1, static_cast<int>((fc >> 4) & 15) + 1,
                    static_cast<int>((fc >> 8) & 15) + 1};
        if (w[0] + w[1] + w[2] > f->bits)
            return false;
        int shift = 0;
        // Bit 12 lays the channels out from red upwards instead of from blue. The widths stay with
        // their channels, so only the shifts change.
        bool reversed = (fc >> 12) & 1;
        for (int k = 0; k < 3; ++k) {
            int ch = reversed ? 2 - k : k;
            f->mask[ch] = ((1u << w[ch]) - 1u) << shift;
            shift += w[ch];
        }
        f->code = IMGCVT_RGB;
        f->rgb = true;
        f->color = static_cast<uint32_t>(f->bits);
        f->luma_step = f->bits / 8;
        return true;
    }
    if (top == 4) {
        uint32_t k = (fc >> 24) & 15;
        // Palette codes carry nothing below bit 24, so any other bit set there means an unknown
        // format.
        if ((fc & 0xFFFFFF) != 0 || (k != 1 && k != 3 && k != 4))
            return false;
        f->bits = k == 1 ? 1 : k == 3 ? 4 : 8;
        f->code = IMGCVT_RGB;
        f->palette = true;
        f->color = static_cast<uint32_t>(f->bits);
        return true;
    }
    if (fc == 0x70000002) {
        f->code = IMGCVT_NV;
        f->yuv = true;
        // U and V are each reached through their own plane pointer, with two bytes between
        // neighbouring samples of either. That is why three planes are reported although the
        // chroma is interleaved.
        f->planes = 3;
        f->hf = f->vf = 2;
        f->chroma_step = 2;
        f->bits = 8;
        f->color = 0x10002;
        return true;
    }
    if (top == 6) {
        uint32_t c = fc & ~0x3000u;
        if (c != 0x64000000)
            return false;
        f->code = IMGCVT_GREY;
        f->yuv = true;
        f->bits = 8;
        f->color = color_word(fc);
        return true;
    }
    if (top != 5)
        return false;
    // The two colour bits are masked off before the comparison, so each layout below matches with
    // any of the four colour words.
    uint32_t c = fc & ~0x3000u;
    f->yuv = true;
    f->color = color_word(fc);
    switch (c) {
    case 0x50000210:
        f->code = 0x200;
        set_packed(f, 0, 2, 3, 1);
        break;
    case 0x50000010:
        f->code = 0x201;
        set_packed(f, 0, 2, 1, 3);
        break;
    case 0x50000410:
        f->code = 0x202;
        set_packed(f, 1, 3, 0, 2);
        break;
    case 0x50000610:
        f->code = 0x203;
        set_packed(f, 1, 3, 2, 0);
        break;
    case 0x50000310:
        f->code = 0x210;
        set_packed(f, 2, 0, 3, 1);
        break;
    case 0x50000110:
        f->code = 0x211;
        set_packed(f, 2, 0, 1, 3);
        break;
    case 0x50000510:
        f->code = 0x212;
        set_packed(f, 3, 1, 0, 2);
        break;
    case 0x50000710:
        f->code = 0x213;
        set_packed(f, 3, 1, 2, 0);
        break;
    case 0x50000000:
        f->code = 0x240;
        set_packed(f, 0, 0, 1, 2);
        break;
    case 0x50000200:
        f->code = 0x241;
        set_packed(f, 0, 0, 2, 1);
        break;
    case 0x50000400:
        f->code = 0x242;
        set_packed(f, 2, 2, 0, 1);
        break;
    case 0x50000600:
        f->code = 0x243;
        set_packed(f, 2, 2, 1, 0);
        break;
    default: {
        // Planar: bit 11 set, bits 8 and 10 clear; bit 9 puts V in plane 1.
        if ((c & 0x0FFFF000) != 0 || !(c & 0x800) || (c & 0x500))
            return false;
        // Only the plane order is noted; later code picks planes 2 and 1 instead of 1 and 2 when
        // this is set, for pointers and pitches alike.
        f->v_first = (c & 0x200) != 0;
        // The subsampling nibbles are stored less one. Code 0x50000811 gives hf = 2 and vf = 2,
        // and its last byte 0x11 makes f->code 0x401.
        f->hf = static_cast<int>((c >> 4) & 15) + 1;
        f->vf = static_cast<int>(c & 15) + 1;
        f->planes = 3;
        f->bits = 8;
        uint32_t k = (c & 0xFF);
        uint32_t base = f->v_first ? 0x300 : 0x400;
        // Four common subsamplings get a number of their own. The rest keep the bare base, 0x300
        // or 0x400, which setup recognises as generic and limits to granularity 1.
        f->code = k == 0x11 ? base + 1 : k == 0x01 ? base + 2 : k == 0x10 ? base + 3 : k == 0x00 ? base + 4 : base;
        return true;
    }
    }
    // Planar codes have returned by now, so a simple comparison tells the two packed kinds apart.
    // In 4:2:2 two lumas share a four-byte group, hence luma step 2 and chroma step 4.
    if (f->code < 0x240) {
        f->packed422 = true;
        f->hf = 2;
        f->luma_step = 2;
        f->chroma_step = 4;
        f->bits = 16;
    } else {
        f->packed444 = true;
        f->luma_step = f->chroma_step = 3;
        f->bits = 24;
    }
    return true;
}

// A plan together with the means to run it. It owns the generated code buffer and frees it on
// destruction, so copying is deleted: two copies would free one buffer twice. The loops are const
// and keep their scratch in thread_local vectors, so the tables must not change once the instance
// has been created.
struct ImgCvtInstance : ImgCvtPlan {
    // The generated function of this instance (ARM builds), or null: then the
    // portable code below runs it.
    CodeBuffer* code = nullptr;
    // Set through attach_code together with code. When it is not null, exec uses it in preference
    // to every loop below, and imgcvt_generated reports it.
    CvtGenEntry entry = nullptr;

    ImgCvtInstance() = default;
    ImgCvtInstance(const ImgCvtInstance&) = delete;
    ImgCvtInstance& operator=(const ImgCvtInstance&) = delete;
    ~ImgCvtInstance()
    {
        if (code)
            codebuf_free(code);
    }

    // The entry takes the rectangle and pitches first, unlike run(), so the two argument lists
    // must not be confused when one of them changes.
    void exec(uint8_t* const* dp, const int32_t* rect, const int32_t* dpt, const uint8_t* const* sp,
              const int32_t* spt) const
    {
        if (entry)
            entry(rect, dpt, spt, dp, sp);
        else
            run(dp, rect, dpt, sp, spt);
    }

    // ---- fetch ----
    // Reads source pixel (x, y) (absolute source coordinates, already inside
    // the clip) as Y, U, V or R, G, B; chroma of YUV sources from (cx, cy).
    void fetch_rgb(const uint8_t* const* planes, const int32_t* pitches, int x, int y, Sample* s) const
    {
        // The product is formed in ptrdiff_t, so negative rows and pitches, and offsets too large
        // for int, come out right.
        const uint8_t* row = planes[0] + static_cast<ptrdiff_t>(y) * pitches[0];
        if (sf.palette) {
            // The leftmost pixel sits in the highest bits of a byte. With 4 bits a pixel, x = 3
            // reads byte 1 with a remainder of 1, so the shift is (2 - 1 - 1) * 4 = 0 and the low
            // nibble is taken.
            int per = 8 / sf.bits;
            int byte = row[floor_div(x, per)];
            int idx = (byte >> ((per - 1 - floor_mod(x, per)) * sf.bits)) & ((1 << sf.bits) - 1);
            // Without a palette, index 1 of a 1-bit picture becomes white and any other index
            // black.
            uint32_t e = src.palette ? src.palette[idx] : (sf.bits == 1 && idx ? 0xFFFFFFu : 0u);
            s->c[0] = static_cast<int>((e >> 16) & 255);
            s->c[1] = static_cast<int>((e >> 8) & 255);
            s->c[2] = static_cast<int>(e & 255);
            return;
        }
        uint32_t v = 0;
        const uint8_t* p = row + static_cast<ptrdiff_t>(x) * sf.luma_step;
        for (int i = 0; i < sf.luma_step; ++i)
            v |= static_cast<uint32_t>(p[i]) << (8 * i);
        // mask[0] is blue, mask[1] green, mask[2] red; channels widened to 8 bits.
        for (int ch = 0; ch < 3; ++ch) {
            uint32_t m = sf.mask[ch];
            int shift = __builtin_ctz(m);
            int width = __builtin_popcount(m);
            uint32_t c = (v & m) >> shift;
            // Narrow channels are shifted up with zeros below, not replicated, so a full 5-bit
            // value of 31 becomes 248 rather than 255. read_rgb does the same, and the two must
            // stay equal.
            int w8 = width >= 8 ? static_cast<int>(c >> (width - 8)) : static_cast<int>(c << (8 - width));
            s->c[2 - ch] = w8;
        }
    }
    // In packed 4:2:2 column -1 goes to group -1 and, as -1 & 1 is 1, to its second luma, which is
    // the byte just left of column 0's group.
    int fetch_luma(const uint8_t* const* planes, const int32_t* pitches, int x, int y) const
    {
        const uint8_t* row = planes[0] + static_cast<ptrdiff_t>(y) * pitches[0];
        if (sf.packed422)
            return row[floor_div(x, 2) * 4 + ((x & 1) ? sf.pos_y1 : sf.pos_y0)];
        if (sf.packed444)
            return row[x * 3 + sf.pos_y0];
        return row[x];
    }
    void fetch_chroma(const uint8_t* const* planes, const int32_t* pitches, int x, int y, int* u, int* v) const
    {
        // Grey has no chroma bytes to read; 128 is the neutral value, which the colour code treats
        // as no colour.
        if (sf.code == IMGCVT_GREY) {
            *u = *v = 128;
            return;
        }
        if (sf.packed422) {
            const uint8_t* g = planes[0] + static_cast<ptrdiff_t>(y) * pitches[0] + floor_div(x, 2) * 4;
            *u = g[sf.pos_u];
            *v = g[sf.pos_v];
            return;
        }
        if (sf.packed444) {
            const uint8_t* g = planes[0] + static_cast<ptrdiff_t>(y) * pitches[0] + x * 3;
            *u = g[sf.pos_u];
            *v = g[sf.pos_v];
            return;
        }
        // x and y are luma coordinates, so division by the subsampling factors happens here and
        // neighbouring luma positions can return the same chroma sample.
        int cx = floor_div(x, sf.hf), cy = floor_div(y, sf.vf);
        int up = sf.v_first ? 2 : 1, vp = sf.v_first ? 1 : 2;
        *u = planes[up][static_cast<ptrdiff_t>(cy) * pitches[up] + cx * sf.chroma_step];
        *v = planes[vp][static_cast<ptrdiff_t>(cy) * pitches[vp] + cx * sf.chroma_step];
    }

    // Source position (16.16, absolute) of logical coordinate l along an axis.
    int64_t pos_of(int l, int64_t step, int origin) const
    {
        int64_t p = static_cast<int64_t>(l) * step + (static_cast<int64_t>(origin) << 16);
        // Lines up pixel centres rather than left edges. Enlarging by two has a step of 32768, so
        // the shift is 16384 - 32768 = -16384 and the first two pixels sample at -0.25 and +0.25.
        // At 1:1 the shift is zero.
        if (filtered)
            p += step / 2 - 32768;
        return p;
    }
    // The taps and weight of one axis.
    void taps(int64_t pos, int64_t step, int lo, int hi, int* i0, int* i1, int* frac) const
    {
        // Only an axis that enlarges is interpolated; at 1:1 or when shrinking both taps are the
        // same pixel with weight 0. Both taps are clamped to the clip, so position -16384 with a
        // clip starting at 0 gives taps 0 and 0, and the weight of 49152 then has no effect.
        if (filtered && step < 65536) {
            int64_t f = pos >> 16;
            *frac = static_cast<int>(pos & 0xFFFF);
            *i0 = static_cast<int>(std::clamp<int64_t>(f, lo, hi - 1));
            *i1 = static_cast<int>(std::clamp<int64_t>(f + 1, lo, hi - 1));
        } else {
            *i0 = *i1 = static_cast<int>(std::clamp<int64_t>(pos >> 16, lo, hi - 1));
            *frac = 0;
        }
    }
    bool visible(int64_t pos, int lo, int hi) const
    {
        // Filtered positions are rounded to the nearest pixel first. Otherwise the first pixel of
        // an enlarged picture, at -0.25, would count as column -1 and be dropped.
        int64_t i = filtered ? (pos + 32768) >> 16 : pos >> 16;
        return i >= lo && i < hi;
    }
    // The shift rounds towards minus infinity: lerp(10, 20, 32768) is 15, yet lerp(10, 9, 1) is
    // already 9. Nested lerps therefore depend on their order, and every loop has to go along
    // source x first and then source y.
    static int lerp(int a, int b, int f) { return a + static_cast<int>((static_cast<int64_t>(f) * (b - a)) >> 16); }

    // ---- colour ----
    // The channels of Y, U, V through the colour table's terms (16.16,
    // without the clamp offsets): R, G, B before the clamp.
    int32_t yuv_rgb16(int ch, int y, int u, int v) const
    {
        // Red depends on V and blue on U, while green takes both. The rounding half and the
        // constants are inside the V and U tables, so the caller only has to shift right by 16 and
        // clamp.
        switch (ch) {
        case 0: return rgb_ly[y] + rgb_rv[v];
        case 1: return rgb_ly[y] + rgb_gu[u] + rgb_gv[v];
        default: return rgb_ly[y] + rgb_bu[u];
        }
    }
    // Chooses by path, which setup derives from the two formats. The YUV-to-RGB branch gives 8-bit
    // channels; narrowing them to the destination is left to the store.
    void to_dst_colour(const Sample& in, Sample* out) const
    {
        switch (path) {
        case Path::kYuvYuv:
            if (use_map) {
                out->c[0] = map_y[in.c[0]];
                out->c[1] = map_c[in.c[1]];
                out->c[2] = map_c[in.c[2]];
            } else {
                *out = in;
            }
            break;
        case Path::kYuvRgb:
            for (int ch = 0; ch < 3; ++ch)
                out->c[ch] = clamp255(yuv_rgb16(ch, in.c[0], in.c[1], in.c[2]) >> 16);
            break;
        case Path::kRgbRgb: *out = in; break;
        case Path::kRgbYuv: {
            int r = in.c[0], g = in.c[1], b = in.c[2];
            int y, u, v;
            switch (dst_word) {
            case 0x10002:
                // The weights add up to 256, so white gives (256 * 255 + 128) >> 8 = 255. The
                // chroma weights add up to zero, which keeps greys at 128.
                y = std::min(255, (77 * r + 150 * g + 29 * b + 128) >> 8);
                u = std::min(255, (-43 * r - 85 * g + 128 * b + 32768) >> 8);
                v = std::min(255, (128 * r - 107 * g - 21 * b + 32895) >> 8);
                break;
            case 0x20001:
                y = (47 * r + 157 * g + 16 * b + 4096) >> 8;
                u = (-13 * r - 43 * g + 56 * b + 16384) >> 7;
                v = (56 * r - 51 * g - 5 * b + 16384) >> 7;
                break;
            case 0x20002:
                // The shifts differ from line to line, so each constant is scaled to match: 8192
                // is 128 << 6 for V, and 32768 is 128 << 8 for U.
                y = (54 * r + 183 * g + 18 * b + 128) >> 8;
                u = (-29 * r - 99 * g + 128 * b + 32768) >> 8;
                v = (32 * r - 29 * g - 3 * b + 8192) >> 6;
                break;
            default:
                // The constant 4096 is the black level 16 << 8. Black gives 16 and white (219 *
                // 255 + 4096) >> 8 = 234, as the fraction is cut off and not rounded.
                y = (65 * r + 129 * g + 25 * b + 4096) >> 8;
                u = (-19 * r - 37 * g + 56 * b + 16384) >> 7;
                v = (56 * r - 47 * g - 9 * b + 16384) >> 7;
                break;
            }
            out->c[0] = clamp255(y);
            out->c[1] = clamp255(u);
            out->c[2] = clamp255(v);
            break;
        }
        }
    }

    // ---- store ----
    void store_rgb(uint8_t* const* planes, const int32_t* pitches, int x, int y, const int rgb8[3],
                   const int* exact5 = nullptr) const
    {
        // Values are cut, not rounded, to the channel width, so 255 becomes 31 in 5 bits. When
        // exact5 is given its values already have the channel's width and rgb8 is ignored. Bits
        // outside the three masks are written as zero.
        uint32_t v = 0;
        for (int ch = 0; ch < 3; ++ch) {
            uint32_t m = df.mask[ch];
            int shift = __builtin_ctz(m);
            int width = __builtin_popcount(m);
            int c8 = rgb8[2 - ch];
            uint32_t c = exact5       ? static_cast<uint32_t>(exact5[2 - ch])
                         : width >= 8 ? static_cast<uint32_t>(c8) << (width - 8)
                                      : static_cast<uint32_t>(c8) >> (8 - width);
            v |= (c << shift) & m;
        }
        uint8_t* p = planes[0] + static_cast<ptrdiff_t>(y) * pitches[0] + static_cast<ptrdiff_t>(x) * df.luma_step;
        for (int i = 0; i < df.luma_step; ++i)
            p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void store_luma(uint8_t* const* planes, const int32_t* pitches, int x, int y, int value) const
    {
        uint8_t* row = planes[0] + static_cast<ptrdiff_t>(y) * pitches[0];
        if (df.packed422)
            row[floor_div(x, 2) * 4 + ((x & 1) ? df.pos_y1 : df.pos_y0)] = static_cast<uint8_t>(value);
        else if (df.packed444)
            row[x * 3 + df.pos_y0] = static_cast<uint8_t>(value);
        else
            row[x] = static_cast<uint8_t>(value);
    }
    void store_chroma(uint8_t* const* planes, const int32_t* pitches, int x, int y, int u, int v) const
    {
        // A grey destination has no place for chroma, so the values are dropped.
        if (df.code == IMGCVT_GREY)
            return;
        if (df.packed422 || df.packed444) {
            uint8_t* g =
                planes[0] + static_cast<ptrdiff_t>(y) * pitches[0] + (df.packed422 ? floor_div(x, 2) * 4 : x * 3);
            g[df.pos_u] = static_cast<uint8_t>(u);
            g[df.pos_v] = static_cast<uint8_t>(v);
            return;
        }
        // Writes the sample of the block that holds (x, y) without checking where in the block it
        // is. The caller picks one pixel per block; otherwise later pixels would overwrite the
        // earlier ones.
        int cx = floor_div(x, df.hf), cy = floor_div(y, df.vf);
        int up = df.v_first ? 2 : 1, vp = df.v_first ? 1 : 2;
        planes[up][static_cast<ptrdiff_t>(cy) * pitches[up] + cx * df.chroma_step] = static_cast<uint8_t>(u);
        planes[vp][static_cast<ptrdiff_t>(cy) * pitches[vp] + cx * df.chroma_step] = static_cast<uint8_t>(v);
    }

    // Logical coordinates (along source x and y) of destination pixel (X, Y).
    void logical(int X, int Y, int* lx, int* ly) const
    {
        // Undoes the orientation from the destination side: first mirror and flip within the
        // destination size, then the transpose. With dst_w = 4 and mirror set, column 0 becomes
        // logical column 3. The origin and size are those left after setup has applied the aspect
        // margins.
        int dx = X - dst_ox, dy = Y - dst_oy;
        int rx = mirror ? dst_w - 1 - dx : dx;
        int ry = flip ? dst_h - 1 - dy : dy;
        *lx = transpose ? ry : rx;
        *ly = transpose ? rx : ry;
    }

    // Samples the source for destination pixel (X, Y): luma (or all three
    // channels) at the pixel, chroma of YUV sources at (CX, CY).
    bool sample(const uint8_t* const* sp, const int32_t* spt, int X, int Y, int CX, int CY, Sample* s) const
    {
        int lx, ly;
        logical(X, Y, &lx, &ly);
        int64_t px = pos_of(lx, step_x, src_ox), py = pos_of(ly, step_y, src_oy);
        // A pixel that samples outside the clip is reported as false and *s stays untouched; the
        // callers then leave the destination bytes as they were.
        if (!visible(px, clip[0], clip[2]) || !visible(py, clip[1], clip[3]))
            return false;
        int x0, x1, fx, y0, y1, fy;
        taps(px, step_x, clip[0], clip[2], &x0, &x1, &fx);
        taps(py, step_y, clip[1], clip[3], &y0, &y1, &fy);
        if (sf.yuv) {
            int a = fetch_luma(sp, spt, x0, y0), b = fetch_luma(sp, spt, x1, y0);
            int c = fetch_luma(sp, spt, x0, y1), d = fetch_luma(sp, spt, x1, y1);
            s->c[0] = lerp(lerp(a, b, fx), lerp(c, d, fx), fy);
            int clx, cly;
            // Chroma has its own position, since it may belong to the top-left pixel of a 2 x 2
            // block while the luma belongs to (X, Y). Its taps are clamped to the clip as well, so
            // a block that starts outside the clip still reads inside it.
            logical(CX, CY, &clx, &cly);
            int64_t cpx = pos_of(clx, step_x, src_ox), cpy = pos_of(cly, step_y, src_oy);
            int cx0, cx1, cfx, cy0, cy1, cfy;
            taps(cpx, step_x, clip[0], clip[2], &cx0, &cx1, &cfx);
            taps(cpy, step_y, clip[1], clip[3], &cy0, &cy1, &cfy);
            int u[4], v[4];
            fetch_chroma(sp, spt, cx0, cy0, &u[0], &v[0]);
            fetch_chroma(sp, spt, cx1, cy0, &u[1], &v[1]);
            fetch_chroma(sp, spt, cx0, cy1, &u[2], &v[2]);
            fetch_chroma(sp, spt, cx1, cy1, &u[3], &v[3]);
            s->c[1] = lerp(lerp(u[0], u[1], cfx), lerp(u[2], u[3], cfx), cfy);
            s->c[2] = lerp(lerp(v[0], v[1], cfx), lerp(v[2], v[3], cfx), cfy);
        } else {
            // Channels are widened to 8 bits before they are interpolated, so the weights act on
            // the same scale whatever the source layout is.
            Sample q[4];
            fetch_rgb(sp, spt, x0, y0, &q[0]);
            fetch_rgb(sp, spt, x1, y0, &q[1]);
            fetch_rgb(sp, spt, x0, y1, &q[2]);
            fetch_rgb(sp, spt, x1, y1, &q[3]);
            for (int ch = 0; ch < 3; ++ch)
                s->c[ch] = lerp(lerp(q[0].c[ch], q[1].c[ch], fx), lerp(q[2].c[ch], q[3].c[ch], fx), fy);
        }
        return true;
    }

    // ---- table-driven loops ----
    // Every destination column maps to one source axis and every destination
    // row to the other, so the taps, weights and visibility of each column and
    // row are worked out once a call, with the same arithmetic as sample(),
    // and the pixel loop only adds offsets. These loops run every combination
    // except palette sources and error diffusion; results equal run()'s.
    struct Axis {
        // These are byte offsets made to be added: a column entry plus a row entry gives the place
        // in the plane. In a turned picture the columns carry the line offsets and the rows the
        // offsets within a line, and the sum works all the same.
        ptrdiff_t l0, l1;          // pixel (luma) offsets of the two taps
        ptrdiff_t u0, u1, v0, v1;  // chroma offsets of the two chroma taps
        int32_t f, cf;             // weights of the second taps
        bool vis;
    };
    // The destination side of Axis. It needs no taps or weights, and the offsets of a column and a
    // row are again simply added.
    struct Put {
        ptrdiff_t l;  // pixel (luma) offset
        ptrdiff_t u, v;
        bool chroma;  // this column (row) holds the top-left pixel of a chroma block
    };
    // Names the colour step that run_table is compiled with, so that the choice is made once per
    // instance and not once per pixel: the RGB terms, a plain copy, the luma and chroma maps, or
    // the RGB-to-YUV formulas.
    enum Colour { kLut, kSame, kMap, kToYuv };
    using TableFn = void (ImgCvtInstance::*)(uint8_t* const*, int, int, int, int, const int32_t*, const uint8_t* const*,
                                             const int32_t*) const;
    // Null until choose_table_fn picks a loop. It stays null for palette sources, for error
    // diffusion and when the reference loops are requested; run() then takes another way.
    TableFn table_fn = nullptr;
    // pk packs 8-bit R, G, B.
    uint32_t pk[3][256] = {};
    // RGB sources: channel masks, shifts and widths (R, G, B).
    uint32_t in_mask[3] = {};
    int in_shift[3] = {}, in_width[3] = {};

    // Source offset of coordinate i along source axis `axis` (0 x, 1 y).
    ptrdiff_t src_luma_off(int axis, int i, const int32_t* spt) const
    {
        // Along the y axis an offset is whole lines only. The byte position inside a packed group
        // belongs to the x axis, so it is added once when the two offsets are summed.
        if (axis == 1)
            return static_cast<ptrdiff_t>(i) * spt[0];
        if (sf.rgb)
            return static_cast<ptrdiff_t>(i) * sf.luma_step;
        if (sf.packed422)
            return floor_div(i, 2) * 4 + ((i & 1) ? sf.pos_y1 : sf.pos_y0);
        if (sf.packed444)
            return static_cast<ptrdiff_t>(i) * 3 + sf.pos_y0;
        return i;
    }
    void src_chroma_off(int axis, int i, const int32_t* spt, ptrdiff_t* u, ptrdiff_t* v) const
    {
        *u = *v = 0;
        if (!sf.yuv || sf.code == IMGCVT_GREY)
            return;
        // U and V share one offset in packed layouts. Their positions inside the group are added
        // to the base pointers by the loops, not here; adding them in both places would read the
        // wrong bytes.
        if (sf.packed422 || sf.packed444) {
            *u = *v = axis == 1 ? static_cast<ptrdiff_t>(i) * spt[0] : sf.packed422 ? floor_div(i, 2) * 4 : i * 3;
            return;
        }
        int up = sf.v_first ? 2 : 1, vp = sf.v_first ? 1 : 2;
        if (axis == 1) {
            *u = static_cast<ptrdiff_t>(floor_div(i, sf.vf)) * spt[up];
            *v = static_cast<ptrdiff_t>(floor_div(i, sf.vf)) * spt[vp];
        } else {
            *u = *v = floor_div(i, sf.hf) * sf.chroma_step;
        }
    }
    // Fills the taps of destination coordinates [a, b) along destination axis d
    // (0 columns, 1 rows).
    void fill_axis(int d, int a, int b, const int32_t* spt, Axis* out) const
    {
        // In a turned picture destination columns walk source y, so step, origin and clip come
        // from the source axis s while size and direction come from the destination axis d.
        int s = transpose ? 1 - d : d;  // the source axis it walks
        int64_t step = s == 0 ? step_x : step_y;
        int origin = s == 0 ? src_ox : src_oy, lo = clip[s], hi = clip[s + 2];
        int base = d == 0 ? dst_ox : dst_oy, size = d == 0 ? dst_w : dst_h;
        bool rev = d == 0 ? mirror : flip;
        const bool cblock = chroma_in_block(d);
        for (int c = a; c < b; ++c) {
            Axis& e = out[c - a];
            int rel = c - base;
            // A mirrored or flipped axis counts from its far end, as logical() does, so the same
            // position arithmetic serves both directions.
            int64_t pos = pos_of(rev ? size - 1 - rel : rel, step, origin);
            e.vis = visible(pos, lo, hi);
            int i0, i1;
            taps(pos, step, lo, hi, &i0, &i1, &e.f);
            e.l0 = src_luma_off(s, i0, spt);
            e.l1 = src_luma_off(s, i1, spt);
            // When chroma is shared by a block, an odd column or row takes the position of the
            // even one before it: column 5 uses that of column 4. The per-pixel loop does the same
            // through CX and CY.
            int cc = cblock ? c & ~1 : c, crel = cc - base;
            int64_t cpos = pos_of(rev ? size - 1 - crel : crel, step, origin);
            taps(cpos, step, lo, hi, &i0, &i1, &e.cf);
            src_chroma_off(s, i0, spt, &e.u0, &e.v0);
            src_chroma_off(s, i1, spt, &e.u1, &e.v1);
        }
    }
    // The taps of destination coordinates [a, b) along axis d, kept for the
    // next call with the same arguments to the same instance.
    struct AxisCache {
        // Zero marks an entry without valid taps; it can match no instance that has been through
        // choose_table_fn, since the serials given there start at 1.
        uint64_t serial = 0;
        int d = -1, a = 0, b = 0;
        int32_t spt[3] = {};
        std::vector<Axis> v;
    };
    // A number rather than the address identifies the instance, because a new instance may be
    // allocated where a deleted one stood and would otherwise pick up its taps from the cache.
    uint64_t serial = 0;  // this instance among all made, for the caches
    const std::vector<Axis>& axis_table(AxisCache& c, int d, int a, int b, const int32_t* spt) const
    {
        if (c.serial != serial || c.d != d || c.a != a || c.b != b || std::memcmp(c.spt, spt, sizeof c.spt) != 0) {
            // The entry is invalidated before it is refilled and gets its serial last. If the
            // resize throws, the next call sees an empty entry instead of half-updated taps.
            c.serial = 0;
            c.v.resize(static_cast<size_t>(b - a));
            fill_axis(d, a, b, spt, c.v.data());
            c.d = d;
            c.a = a;
            c.b = b;
            std::memcpy(c.spt, spt, sizeof c.spt);
            c.serial = serial;
        }
        return c.v;
    }
    void fill_put(int d, int a, int b, const int32_t* dpt, Put* out) const
    {
        // The plane numbers matter here only for the chroma pitches of the row axis; along the
        // columns U and V have the same offset in planar layouts.
        int up = df.v_first ? 2 : 1, vp = df.v_first ? 1 : 2;
        for (int c = a; c < b; ++c) {
            Put& e = out[c - a];
            e.u = e.v = 0;
            if (d == 1) {
                e.l = static_cast<ptrdiff_t>(c) * dpt[0];
                e.chroma = floor_mod(c, df.vf) == 0;
                if (df.packed422 || df.packed444) {
                    e.u = e.v = e.l;
                } else if (df.yuv && df.code != IMGCVT_GREY) {
                    e.u = static_cast<ptrdiff_t>(floor_div(c, df.vf)) * dpt[up];
                    e.v = static_cast<ptrdiff_t>(floor_div(c, df.vf)) * dpt[vp];
                }
                continue;
            }
            e.chroma = floor_mod(c, df.hf) == 0;
            if (df.rgb) {
                e.l = static_cast<ptrdiff_t>(c) * df.luma_step;
            } else if (df.packed422) {
                // Here the positions of U and V in the group are part of the offsets, unlike on
                // the source side, because the loops use the start of the plane as base for both.
                e.l = floor_div(c, 2) * 4 + ((c & 1) ? df.pos_y1 : df.pos_y0);
                e.u = floor_div(c, 2) * 4 + df.pos_u;
                e.v = floor_div(c, 2) * 4 + df.pos_v;
            } else if (df.packed444) {
                e.l = static_cast<ptrdiff_t>(c) * 3 + df.pos_y0;
                e.u = static_cast<ptrdiff_t>(c) * 3 + df.pos_u;
                e.v = static_cast<ptrdiff_t>(c) * 3 + df.pos_v;
            } else {
                e.l = c;
                e.u = e.v = static_cast<ptrdiff_t>(floor_div(c, df.hf)) * df.chroma_step;
            }
        }
    }

    // The same result as fetch_rgb for a source without palette, but with masks, shifts and widths
    // prepared in R, G, B order by choose_table_fn.
    void read_rgb(const uint8_t* p, int* c) const
    {
        uint32_t v = 0;
        for (int i = 0; i < sf.luma_step; ++i)
            v |= static_cast<uint32_t>(p[i]) << (8 * i);
        for (int ch = 0; ch < 3; ++ch) {
            uint32_t x = (v & in_mask[ch]) >> in_shift[ch];
            c[ch] = in_width[ch] >= 8 ? static_cast<int>(x >> (in_width[ch] - 8))
                                      : static_cast<int>(x << (8 - in_width[ch]));
        }
    }
    static int clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

    // Bilinear or nearest, source and destination kind and colour step are template arguments, so
    // the tests on them inside the pixel loop are settled at compile time. It handles hidden
    // columns and any orientation, which is why the more specialised loops fall back to it.
    template <bool kBi, bool kSrcYuv, bool kDstRgb, Colour kCol>
    void run_table(uint8_t* const* dp, int l, int t, int r, int b, const int32_t* dpt, const uint8_t* const* sp,
                   const int32_t* spt) const
    {
        // Scratch that keeps its capacity between calls on a thread. Each thread has its own, so
        // the const instance stays free of per-call state.
        thread_local std::vector<Axis> cols, rows;
        thread_local std::vector<Put> pcols, prows;
        cols.resize(static_cast<size_t>(r - l));
        pcols.resize(cols.size());
        rows.resize(static_cast<size_t>(b - t));
        prows.resize(rows.size());
        fill_axis(0, l, r, spt, cols.data());
        fill_axis(1, t, b, spt, rows.data());
        fill_put(0, l, r, dpt, pcols.data());
        fill_put(1, t, b, dpt, prows.data());
        const uint8_t* luma = sp[0];
        const uint8_t *ub = nullptr, *vb = nullptr;
        if (kSrcYuv && sf.code != IMGCVT_GREY) {
            if (sf.packed422 || sf.packed444) {
                ub = sp[0] + sf.pos_u;
                vb = sp[0] + sf.pos_v;
            } else {
                ub = sp[sf.v_first ? 2 : 1];
                vb = sp[sf.v_first ? 1 : 2];
            }
        }
        const bool grey = kSrcYuv && sf.code == IMGCVT_GREY;
        uint8_t* db = dp[0];
        uint8_t *dub = nullptr, *dvb = nullptr;
        // dub stays null for a grey destination, and the store below tests it to skip the chroma.
        if (!kDstRgb && df.code != IMGCVT_GREY) {
            if (df.packed422 || df.packed444) {
                dub = dvb = dp[0];
            } else {
                dub = dp[df.v_first ? 2 : 1];
                dvb = dp[df.v_first ? 1 : 2];
            }
        }
        const int out_bytes = df.luma_step;
        for (int Y = t; Y < b; ++Y) {
            const Axis& ry = rows[static_cast<size_t>(Y - t)];
            if (!ry.vis)
                continue;
            const Put& py = prows[static_cast<size_t>(Y - t)];
            for (int X = l; X < r; ++X) {
                const Axis& cx = cols[static_cast<size_t>(X - l)];
                if (!cx.vis)
                    continue;
                int c0, c1, c2;
                if (!kBi) {
                    const ptrdiff_t lo = cx.l0 + ry.l0;
                    if (kSrcYuv) {
                        c0 = luma[lo];
                        if (grey) {
                            c1 = c2 = 128;
                        } else {
                            c1 = ub[cx.u0 + ry.u0];
                            c2 = vb[cx.v0 + ry.v0];
                        }
                    } else {
                        int c[3];
                        read_rgb(luma + lo, c);
                        c0 = c[0];
                        c1 = c[1];
                        c2 = c[2];
                    }
                } else {
                    // Source x taps first, as sample() does.
                    const Axis& ax = transpose ? ry : cx;
                    // ax is whichever entry walks source x. In a turned picture that is the row,
                    // and swapping the two would interpolate in the other order and round
                    // differently from sample().
                    const Axis& ay = transpose ? cx : ry;
                    if (kSrcYuv) {
                        int a = luma[ax.l0 + ay.l0], bb = luma[ax.l1 + ay.l0];
                        int c = luma[ax.l0 + ay.l1], d = luma[ax.l1 + ay.l1];
                        c0 = lerp(lerp(a, bb, ax.f), lerp(c, d, ax.f), ay.f);
                        if (grey) {
                            c1 = c2 = 128;
                        } else {
                            int u0 = ub[ax.u0 + ay.u0], u1 = ub[ax.u1 + ay.u0], u2 = ub[ax.u0 + ay.u1],
                                u3 = ub[ax.u1 + ay.u1];
                            int v0 = vb[ax.v0 + ay.v0], v1 = vb[ax.v1 + ay.v0], v2 = vb[ax.v0 + ay.v1],
                                v3 = vb[ax.v1 + ay.v1];
                            c1 = lerp(lerp(u0, u1, ax.cf), lerp(u2, u3, ax.cf), ay.cf);
                            c2 = lerp(lerp(v0, v1, ax.cf), lerp(v2, v3, ax.cf), ay.cf);
                        }
                    } else {
                        int q[4][3];
                        read_rgb(luma + ax.l0 + ay.l0, q[0]);
                        read_rgb(luma + ax.l1 + ay.l0, q[1]);
                        read_rgb(luma + ax.l0 + ay.l1, q[2]);
                        read_rgb(luma + ax.l1 + ay.l1, q[3]);
                        int o[3];
                        for (int ch = 0; ch < 3; ++ch)
                            o[ch] = lerp(lerp(q[0][ch], q[1][ch], ax.f), lerp(q[2][ch], q[3][ch], ax.f), ay.f);
                        c0 = o[0];
                        c1 = o[1];
                        c2 = o[2];
                    }
                }
                // Colour.
                int o0, o1, o2;
                if (kCol == kLut) {
                    const int32_t yy = rgb_ly[c0];
                    // c1 is U and c2 is V, so red looks up c2 and blue c1. The sums carry no clamp
                    // offset, which lets a plain comparison do the clamping.
                    o0 = clamp8((yy + rgb_rv[c2]) >> 16);
                    o1 = clamp8((yy + rgb_gu[c1] + rgb_gv[c2]) >> 16);
                    o2 = clamp8((yy + rgb_bu[c1]) >> 16);
                } else if (kCol == kMap) {
                    o0 = map_y[c0];
                    o1 = map_c[c1];
                    o2 = map_c[c2];
                } else if (kCol == kToYuv) {
                    Sample in{{c0, c1, c2}}, out{};
                    to_dst_colour(in, &out);
                    o0 = out.c[0];
                    o1 = out.c[1];
                    o2 = out.c[2];
                } else {
                    o0 = c0;
                    o1 = c1;
                    o2 = c2;
                }
                const Put& px = pcols[static_cast<size_t>(X - l)];
                if (kDstRgb) {
                    // The channels occupy separate bits, so the prepared words can be joined with
                    // OR. A pixel has at least two bytes, and the third and fourth are written
                    // according to the pixel size.
                    const uint32_t v = pk[0][o0] | pk[1][o1] | pk[2][o2];
                    uint8_t* p = db + py.l + px.l;
                    p[0] = static_cast<uint8_t>(v);
                    p[1] = static_cast<uint8_t>(v >> 8);
                    if (out_bytes > 2)
                        p[2] = static_cast<uint8_t>(v >> 16);
                    if (out_bytes > 3)
                        p[3] = static_cast<uint8_t>(v >> 24);
                } else {
                    db[py.l + px.l] = static_cast<uint8_t>(o0);
                    // Chroma is written only where column and row both start a block, so a 4:2:0
                    // destination gets one U and one V for four pixels. A block whose top-left
                    // pixel is hidden or outside the rectangle gets none.
                    if (dub && px.chroma && py.chroma) {
                        dub[py.u + px.u] = static_cast<uint8_t>(o1);
                        dvb[py.v + px.v] = static_cast<uint8_t>(o2);
                    }
                }
            }
        }
    }

    // The coefficients of yuv_row_to_rgb.
    RowCoef row_coef{};
    bool rgb565 = false;    // 16-bit destination with R, G, B in 5, 6, 5 bits from the top
    // The environment is read when the instance is made, so changing the variable later does not
    // affect it.
    bool use_avx2 = false;  // the turned AVX2 kernel runs (the table has it, and QV_IMGCVT_SSE2 is not set)

    // Repeats in another form what pk holds for the table loop. At most one of the two shifts of a
    // channel is not zero: 5 bits give rsh 3, 10 bits give lsh 2. The row kernels read this, so it
    // has to be filled before run_lut_rgb or run_bilinear_rgb is chosen.
    void fill_row_coef()
    {
        row_coef.t = rgb_terms;
        for (int ch = 0; ch < 3; ++ch) {
            uint32_t mk = df.mask[2 - ch];  // R is the third mask
            int width = __builtin_popcount(mk);
            row_coef.lsh[ch] = std::max(0, width - 8);
            row_coef.rsh[ch] = std::max(0, 8 - width);
            row_coef.shift[ch] = __builtin_ctz(mk);
            row_coef.mask[ch] = mk;
        }
        rgb565 = df.luma_step == 2 && df.mask[2] == 0xF800 && df.mask[1] == 0x07E0 && df.mask[0] == 0x001F;
        const char* sse2 = std::getenv("QV_IMGCVT_SSE2");
        use_avx2 = cvtrows::kernels().turned_rgb565 != nullptr && !(sse2 && *sse2 && *sse2 != '0');
    }

    // Gathers the samples of a block of 16 rows of a turned picture whose row j
    // reads luma j and chroma (j + kPhase) / 2 from the first row's positions;
    // column i of the block goes to [i * 16, i * 16 + 16).
    template <int kPhase>
    static void gather_turned(size_t n, const uint8_t* sl, const uint8_t* su, const uint8_t* sv, const ptrdiff_t* xl,
                              const ptrdiff_t* xu, const ptrdiff_t* xv, uint8_t* py, uint8_t* pu, uint8_t* pv)
    {
        // The rows of the block step along a source line, so the 16 values one column needs lie
        // next to each other there. Storing them column by column lets a single source line be
        // read once for 16 destination rows.
        for (size_t i = 0; i < n; ++i, py += 16, pu += 16, pv += 16) {
            const uint8_t* a = sl + xl[i];
            const uint8_t* c = su + xu[i];
            const uint8_t* d = sv + xv[i];
#if defined(__SSE2__)
            // Exactly the bytes the rows read: 16 of luma, 8 (9) of each chroma.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(py), _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)));
            __m128i cu = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c));
            __m128i cv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
            if (kPhase == 0) {
                cu = _mm_unpacklo_epi8(cu, cu);
                cv = _mm_unpacklo_epi8(cv, cv);
            } else {
                // Phase 1 needs a ninth chroma byte, fetched by itself so that nothing beyond it
                // is read.
                cu = _mm_insert_epi16(cu, c[8], 4);
                cv = _mm_insert_epi16(cv, d[8], 4);
                // Doubling gives c0 c0 c1 c1 up to c7 c7. Moving that down one byte drops the
                // first c0 and frees byte 15, which the second half fills with c8. The result is
                // c0 c1 c1 c2 c2 ... c7 c7 c8, which is (j + 1) / 2 for j from 0 to 15.
                cu = _mm_or_si128(_mm_srli_si128(_mm_unpacklo_epi8(cu, cu), 1),
                                  _mm_slli_si128(_mm_unpackhi_epi8(cu, cu), 15));
                cv = _mm_or_si128(_mm_srli_si128(_mm_unpacklo_epi8(cv, cv), 1),
                                  _mm_slli_si128(_mm_unpackhi_epi8(cv, cv), 15));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pu), cu);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pv), cv);
#else
            std::memcpy(py, a, 16);
            for (int j = 0; j < 16; ++j) {
                pu[j] = c[(j + kPhase) / 2];
                pv[j] = d[(j + kPhase) / 2];
            }
#endif
        }
    }

#if defined(__SSE2__)
    // The sixteen bytes of x in reverse order.
    static __m128i reverse16(__m128i x)
    {
        // SSE2 has no byte shuffle, so the order is reversed in three steps: the four double
        // words, the two words in each, then the two bytes in each word.
        x = _mm_shuffle_epi32(x, 0x1B);
        x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
        return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    }
    // Bytes 0..7 of x each twice (phase 0), or byte 0 once, 1..7 twice and 8
    // once (phase 1).
    static __m128i double8(__m128i x, int phase)
    {
        if (phase == 0)
            return _mm_unpacklo_epi8(x, x);
        // The single-byte shift starts the doubling in the middle of a pair, as in gather_turned;
        // x must hold nine valid bytes for this.
        return _mm_or_si128(_mm_srli_si128(_mm_unpacklo_epi8(x, x), 1), _mm_slli_si128(_mm_unpackhi_epi8(x, x), 15));
    }
#endif
    // Luma of a row at 1:1 read backwards: out[i] = y[-i].
    static void reverse_luma(const uint8_t* y, size_t n, uint8_t* out)
    {
        size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= n; i += 16) {
            // Loads y[-i - 15] to y[-i], exactly the sixteen bytes that are reversed, so it does
            // not read before the row's last sample.
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y - i - 15));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), reverse16(x));
        }
#endif
        for (; i < n; ++i)
            out[i] = y[-static_cast<ptrdiff_t>(i)];
    }
    // Chroma of a row at 1:1: out[i] = c[dir * ((i + phase) / 2)].
    static void expand_chroma(const uint8_t* c, int dir, int phase, size_t n, uint8_t* out)
    {
        size_t i = 0;
#if defined(__SSE2__)
        // Sixteen at a time from exactly the 8 (9) bytes they read.
        for (; i + 16 <= n; i += 16) {
            __m128i x;
            if (dir == 1) {
                const uint8_t* p = c + i / 2;
                x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
                if (phase)
                    x = _mm_insert_epi16(x, p[8], 4);
            } else {
                const uint8_t* p = c - i / 2;
                // Loads the eight bytes that end at p. After the reversal they sit in the upper
                // half, and the shift by eight brings them down with p[0] first.
                x = _mm_srli_si128(reverse16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - 7))), 8);
                if (phase)
                    x = _mm_insert_epi16(x, p[-8], 4);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), double8(x, phase));
        }
#endif
        // Finishes the last n % 16 values, or the whole row without SSE2, with the formula that
        // the vector part reproduces.
        for (; i < n; ++i)
            out[i] = c[dir * static_cast<ptrdiff_t>((i + static_cast<size_t>(phase)) / 2)];
    }

    // The common case of the table-driven loops: nearest samples of a YUV
    // source with chroma into RGB, every column of the rectangle
    // visible. The samples of a row are gathered, then converted together.
    template <int kBytes>
    void run_lut_rgb(uint8_t* const* dp, int l, int t, int r, int b, const int32_t* dpt, const uint8_t* const* sp,
                     const int32_t* spt) const
    {
        // A video's frames repeat the same call: the taps stay as they were.
        thread_local AxisCache col_cache, row_cache;
        const std::vector<Axis>& cols = axis_table(col_cache, 0, l, r, spt);
        const std::vector<Axis>& rows = axis_table(row_cache, 1, t, b, spt);
        thread_local std::vector<ptrdiff_t> cl, cu, cv;
        thread_local std::vector<uint8_t> gy, gu8, gv8;
        thread_local std::vector<uint32_t> px;
        // The code below has no visibility test for columns. One hidden column therefore sends the
        // whole rectangle to run_table, which tests each of them.
        for (const Axis& a : cols)
            if (!a.vis)
                return run_table<false, true, true, kLut>(dp, l, t, r, b, dpt, sp, spt);
        const size_t n = cols.size();
        cl.resize(n);
        cu.resize(n);
        cv.resize(n);
        gy.resize(n);
        gu8.resize(n);
        gv8.resize(n);
        px.resize(n);
        // Columns reading luma i (or -i) bytes after column 0's, and chroma
        // (i + phase) / 2 (or its negative): rows at 1:1, mirrored or not.
        int luma_dir = 0;
        // Looks for a row that can be read as one run of bytes, forwards or backwards. Scaling,
        // turning and packed luma break the steps of one byte. A single column matches the forward
        // direction at once.
        for (int dir : {1, -1}) {
            bool ok = true;
            for (size_t i = 0; i < n && ok; ++i)
                ok = cols[i].l0 == cols[0].l0 + dir * static_cast<ptrdiff_t>(i);
            if (ok) {
                luma_dir = dir;
                break;
            }
        }
        const bool run_of_luma = luma_dir != 0;
        for (size_t i = 0; i < n; ++i) {
            cl[i] = cols[i].l0;
            cu[i] = cols[i].u0;
            cv[i] = cols[i].v0;
        }
        int chroma_phase = -1, chroma_dir = 0;
        // The four tries are forwards and backwards with phase 0, then both with phase 1. Phase 1
        // occurs when the row starts on the second pixel of a pair: source columns 1, 2, 3 read
        // chroma 0, 1, 1, which is (i + 1) / 2.
        for (int q = 0; q < 4 && chroma_phase < 0; ++q) {
            const int dir = q & 1 ? -1 : 1, phase = q >> 1;
            bool ok = true;
            for (size_t i = 0; i < n && ok; ++i) {
                const ptrdiff_t e = dir * static_cast<ptrdiff_t>((i + static_cast<size_t>(phase)) / 2);
                ok = cu[i] == cu[0] + e && cv[i] == cv[0] + e;
            }
            if (ok) {
                chroma_phase = phase;
                chroma_dir = dir;
            }
        }
        const uint8_t* ub;
        const uint8_t* vb;
        if (sf.packed422 || sf.packed444) {
            ub = sp[0] + sf.pos_u;
            vb = sp[0] + sf.pos_v;
        } else {
            ub = sp[sf.v_first ? 2 : 1];
            vb = sp[sf.v_first ? 1 : 2];
        }
        const ptrdiff_t* xl = cl.data();
        const ptrdiff_t* xu = cu.data();
        const ptrdiff_t* xv = cv.data();
        uint8_t* yrow = gy.data();
        uint8_t* urow = gu8.data();
        uint8_t* vrow = gv8.data();
        uint32_t* prow = px.data();
        // Scaled pictures that are not turned arrive here as well, since their luma offsets do not
        // step by one byte. They go through the plain gather, in the same blocks.
        if (!run_of_luma) {
            // Columns that read down the source (turned pictures): blocks of
            // rows, so that each source line read serves every row of a block.
            constexpr int kBlock = 16;
            thread_local std::vector<uint8_t> by, bu, bv;
            thread_local std::vector<uint32_t> bp;
            by.resize(n * kBlock);
            bu.resize(n * kBlock);
            bv.resize(n * kBlock);
            bp.resize(n * kBlock);
            Axis rows_last{};
            for (int Y = t; Y < b;) {
                int k = 0;
                ptrdiff_t el[kBlock], eu[kBlock], ev[kBlock];
                uint8_t* outs[kBlock];
                // Offsets in the block are taken relative to the first row looked at, visible or
                // not, because its entry is filled in either case.
                const Axis& r0 = rows[static_cast<size_t>(Y - t)];
                // Collects up to 16 visible rows and passes over hidden ones, so the rows of a
                // block need not be neighbours. Each destination address is kept in outs for that
                // reason.
                for (; k < kBlock && Y < b; ++Y) {
                    const Axis& ry = rows[static_cast<size_t>(Y - t)];
                    if (!ry.vis)
                        continue;
                    el[k] = ry.l0 - r0.l0;
                    eu[k] = ry.u0 - r0.u0;
                    ev[k] = ry.v0 - r0.v0;
                    outs[k] = dp[0] + static_cast<ptrdiff_t>(Y) * dpt[0] + static_cast<ptrdiff_t>(l) * kBytes;
                    ++k;
                }
                if (k == 0)
                    continue;
                const Axis* base = &r0;
                // A quarter turn 1:1 of 4:2:0 reads luma j and chroma (j + phase) / 2
                // for row j of the block; turned the other way, the same from the
                // block's last row upwards.
                auto match = [&](int phase) {
                    // Only a full block may match: gather_turned and the turned kernel handle 16
                    // rows whatever k is, and would read and write past a shorter block.
                    bool ok = k == kBlock;
                    for (int j = 0; j < k && ok; ++j)
                        ok = el[j] == j && eu[j] == (j + phase) / 2 && ev[j] == eu[j];
                    return ok;
                };
                int pattern = match(0) ? 0 : match(1) ? 1 : -1;
                // For a block whose luma offsets run 0, -1, ... -15, the rows are swapped end for
                // end and 15 is added, which gives 0 to 15. The output pointers are swapped along,
                // so each row still lands in its own place.
                if (pattern < 0 && k == kBlock && el[k - 1] < 0) {
                    const ptrdiff_t dl = el[k - 1], du = eu[k - 1], dv = ev[k - 1];
                    for (int j = 0; j < k / 2; ++j) {
                        std::swap(el[j], el[k - 1 - j]);
                        std::swap(eu[j], eu[k - 1 - j]);
                        std::swap(ev[j], ev[k - 1 - j]);
                        std::swap(outs[j], outs[k - 1 - j]);
                    }
                    for (int j = 0; j < k; ++j) {
                        el[j] -= dl;
                        eu[j] -= du;
                        ev[j] -= dv;
                    }
                    pattern = match(0) ? 0 : match(1) ? 1 : -1;
                    if (pattern >= 0) {
                        // The offsets now count from the block's last row, so the base has to move
                        // there by the same amounts. The plain gather keeps r0 and needs the
                        // original offsets, hence the restoring branch.
                        base = &rows_last;
                        rows_last = r0;
                        rows_last.l0 += dl;
                        rows_last.u0 += du;
                        rows_last.v0 += dv;
                    } else {  // back as it was, for the plain gather
                        for (int j = 0; j < k; ++j) {
                            el[j] += dl;
                            eu[j] += du;
                            ev[j] += dv;
                        }
                        for (int j = 0; j < k / 2; ++j) {
                            std::swap(el[j], el[k - 1 - j]);
                            std::swap(eu[j], eu[k - 1 - j]);
                            std::swap(ev[j], ev[k - 1 - j]);
                            std::swap(outs[j], outs[k - 1 - j]);
                        }
                    }
                }
                const uint8_t* sl = sp[0] + base->l0;
                const uint8_t* su = ub + base->u0;
                const uint8_t* sv = vb + base->v0;
                uint8_t *py = by.data(), *pu = bu.data(), *pv = bv.data();
                // This kernel gathers, converts and stores the block by itself through outs, so
                // the steps below are skipped. It depends on a 5-6-5 layout and on one of the two
                // patterns.
                if (kBytes == 2 && rgb565 && pattern >= 0 && k == kBlock && use_avx2) {
                    cvtrows::kernels().turned_rgb565(n, sl, su, sv, xl, xu, xv, pattern, row_coef, outs);
                    continue;
                }
                if (pattern >= 0) {
                    if (pattern == 0)
                        gather_turned<0>(n, sl, su, sv, xl, xu, xv, py, pu, pv);
                    else
                        gather_turned<1>(n, sl, su, sv, xl, xu, xv, py, pu, pv);
                } else if (k == kBlock) {
                    for (size_t i = 0; i < n; ++i, py += kBlock, pu += kBlock, pv += kBlock) {
                        const uint8_t* a = sl + xl[i];
                        const uint8_t* c = su + xu[i];
                        const uint8_t* d = sv + xv[i];
                        for (int j = 0; j < kBlock; ++j) {
                            py[j] = a[el[j]];
                            pu[j] = c[eu[j]];
                            pv[j] = d[ev[j]];
                        }
                    }
                } else {
                    // A last, short block fills only the first k bytes of each column's 16. The
                    // conversion below still runs over n * 16 pixels, but only the first k rows
                    // are stored.
                    for (size_t i = 0; i < n; ++i, py += kBlock, pu += kBlock, pv += kBlock) {
                        const uint8_t* a = sl + xl[i];
                        const uint8_t* c = su + xu[i];
                        const uint8_t* d = sv + xv[i];
                        for (int j = 0; j < k; ++j) {
                            py[j] = a[el[j]];
                            pu[j] = c[eu[j]];
                            pv[j] = d[ev[j]];
                        }
                    }
                }
#if defined(__SSE2__)
                if constexpr (kBytes == 2) {
                    if (k == kBlock) {
                        // 16-bit pixels, eight columns by eight rows turned at a time.
                        uint16_t* b16 = reinterpret_cast<uint16_t*>(bp.data());
                        if (rgb565)
                            cvtrows::kernels().rgb565_row(by.data(), bu.data(), bv.data(), static_cast<int>(n * kBlock),
                                                          row_coef, b16);
                        else
                            cvtrows::kernels().rgb16_row(by.data(), bu.data(), bv.data(), static_cast<int>(n * kBlock),
                                                         row_coef, b16);
                        size_t x = 0;
                        // The converted block lies column after column, with the pixel of column x
                        // and row j at x * 16 + j. Three rounds of interleaving, by 16, 32 and 64
                        // bits, turn eight columns by eight rows into eight row pieces that are
                        // stored in one go each.
                        for (; x + 8 <= n; x += 8)
                            for (int j0 = 0; j0 < kBlock; j0 += 8) {
                                __m128i a[8];
                                for (int i = 0; i < 8; ++i)
                                    a[i] =
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b16 + (x + i) * kBlock + j0));
                                __m128i c[8], d[8];
                                for (int i = 0; i < 4; ++i) {
                                    c[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
                                    c[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
                                }
                                // c: 0 lo01, 1 hi01, 2 lo23, 3 hi23, 4 lo45, 5 hi45, 6 lo67, 7 hi67
                                d[0] = _mm_unpacklo_epi32(c[0], c[2]);
                                d[1] = _mm_unpackhi_epi32(c[0], c[2]);
                                d[2] = _mm_unpacklo_epi32(c[1], c[3]);
                                d[3] = _mm_unpackhi_epi32(c[1], c[3]);
                                d[4] = _mm_unpacklo_epi32(c[4], c[6]);
                                d[5] = _mm_unpackhi_epi32(c[4], c[6]);
                                d[6] = _mm_unpacklo_epi32(c[5], c[7]);
                                d[7] = _mm_unpackhi_epi32(c[5], c[7]);
                                for (int i = 0; i < 4; ++i) {
                                    // Each d holds two rows of four pixels: d[i] for columns 0 to
                                    // 3 and d[i + 4] for columns 4 to 7. Joining their lower
                                    // halves gives row 2 * i and their upper halves row 2 * i + 1.
                                    _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[j0 + 2 * i] + x * 2),
                                                     _mm_unpacklo_epi64(d[i], d[i + 4]));
                                    _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[j0 + 2 * i + 1] + x * 2),
                                                     _mm_unpackhi_epi64(d[i], d[i + 4]));
                                }
                            }
                        // The n % 8 columns left over are copied pixel by pixel; no padding is
                        // written to the right of the rectangle.
                        for (; x < n; ++x)
                            for (int j = 0; j < kBlock; ++j)
                                std::memcpy(outs[j] + x * 2, b16 + x * kBlock + j, 2);
                        continue;
                    }
                }
#endif
                cvtrows::kernels().rgb_row(by.data(), bu.data(), bv.data(), static_cast<int>(n * kBlock), row_coef,
                                           bp.data());
                for (int j = 0; j < k; ++j) {
                    // Row j of the block is every sixteenth pixel from j on, because the pixels
                    // are stored column by column.
                    const uint32_t* q = bp.data() + j;
                    uint8_t* out = outs[j];
                    // Copying the 16-bit value as it stands gives the right byte order on a
                    // little-endian host only; other hosts store the bytes one at a time below.
                    if constexpr (kBytes == 2 && std::endian::native == std::endian::little) {
                        for (size_t i = 0; i < n; ++i, out += 2, q += kBlock) {
                            const uint16_t v = static_cast<uint16_t>(*q);
                            std::memcpy(out, &v, 2);
                        }
                        continue;
                    }
                    for (size_t i = 0; i < n; ++i, out += kBytes, q += kBlock) {
                        out[0] = static_cast<uint8_t>(*q);
                        out[1] = static_cast<uint8_t>(*q >> 8);
                        if (kBytes > 2)
                            out[2] = static_cast<uint8_t>(*q >> 16);
                        if (kBytes > 3)
                            out[3] = static_cast<uint8_t>(*q >> 24);
                    }
                }
            }
            return;
        }
        for (int Y = t; Y < b; ++Y) {
            const Axis& ry = rows[static_cast<size_t>(Y - t)];
            if (!ry.vis)
                continue;
            const uint8_t* sl = sp[0] + ry.l0;
            const uint8_t* su = ub + ry.u0;
            const uint8_t* sv = vb + ry.v0;
            const uint8_t* ys = yrow;
            // A forward run needs no gathering, so the kernel reads the luma straight from the
            // source line. The other case here is a backward run, as a row that is neither has
            // gone through the block code.
            if (luma_dir == 1) {
                ys = sl + xl[0];
            } else {
                reverse_luma(sl + xl[0], n, yrow);
            }
            if (chroma_phase >= 0) {
                expand_chroma(su + xu[0], chroma_dir, chroma_phase, n, urow);
                expand_chroma(sv + xv[0], chroma_dir, chroma_phase, n, vrow);
            } else {
                // Chroma that follows no simple pattern, such as packed or unsubsampled chroma, is
                // picked up through the offset tables.
                for (size_t i = 0; i < n; ++i) {
                    urow[i] = su[xu[i]];
                    vrow[i] = sv[xv[i]];
                }
            }
            cvtrows::kernels().rgb_row(ys, urow, vrow, static_cast<int>(n), row_coef, prow);
            uint8_t* out = dp[0] + static_cast<ptrdiff_t>(Y) * dpt[0] + static_cast<ptrdiff_t>(l) * kBytes;
            // The kernel's words already have the byte order of the destination in memory here, so
            // a 32-bit row is one copy.
            if constexpr (kBytes == 4 && std::endian::native == std::endian::little) {
                std::memcpy(out, prow, n * 4);
            } else if constexpr (kBytes == 2) {
                cvtrows::kernels().store_row16(prow, n, out);
            } else {
                for (size_t i = 0; i < n; ++i, out += kBytes) {
                    out[0] = static_cast<uint8_t>(prow[i]);
                    out[1] = static_cast<uint8_t>(prow[i] >> 8);
                    if (kBytes > 2)
                        out[2] = static_cast<uint8_t>(prow[i] >> 16);
                    if (kBytes > 3)
                        out[3] = static_cast<uint8_t>(prow[i] >> 24);
                }
            }
        }
    }

    // Bilinear YUV (with chroma) into RGB, not turned: the
    // horizontal interpolation of a source line is shared by every destination
    // row that reads that line, then each row takes one vertical step. The
    // same lerps in the same order as sample().
    template <int kBytes>
    void run_bilinear_rgb(uint8_t* const* dp, int l, int t, int r, int b, const int32_t* dpt, const uint8_t* const* sp,
                          const int32_t* spt) const
    {
        thread_local std::vector<Axis> cols, rows;
        cols.resize(static_cast<size_t>(r - l));
        rows.resize(static_cast<size_t>(b - t));
        fill_axis(0, l, r, spt, cols.data());
        fill_axis(1, t, b, spt, rows.data());
        for (const Axis& a : cols)
            if (!a.vis)
                return run_table<true, true, true, kLut>(dp, l, t, r, b, dpt, sp, spt);
        const size_t n = cols.size();
        const uint8_t* ub;
        const uint8_t* vb;
        if (sf.packed422 || sf.packed444) {
            ub = sp[0] + sf.pos_u;
            vb = sp[0] + sf.pos_v;
        } else {
            ub = sp[sf.v_first ? 2 : 1];
            vb = sp[sf.v_first ? 1 : 2];
        }
        // Two cached lines per plane: line offset and its horizontal lerps.
        struct Lines {
            // PTRDIFF_MIN stands for no line, a value that a line offset does not take in
            // practice. The two slots hold the two source lines that the vertical step mixes.
            ptrdiff_t key[2] = {PTRDIFF_MIN, PTRDIFF_MIN};
            std::vector<uint8_t> v[2];
        };
        thread_local Lines ly, lu, lv;
        thread_local std::vector<uint8_t> yrow, urow, vrow;
        thread_local std::vector<uint32_t> prow;
        // The buffers outlive the call, so their keys are cleared each time. Otherwise lines of an
        // earlier frame, or of another picture with the same offsets, would be taken for current
        // ones.
        for (Lines* c : {&ly, &lu, &lv}) {
            c->key[0] = c->key[1] = PTRDIFF_MIN;
            c->v[0].resize(n);
            c->v[1].resize(n);
        }
        yrow.resize(n);
        urow.resize(n);
        vrow.resize(n);
        prow.resize(n);
        // The lines at offsets a and b of a plane, computed where not cached.
        auto lines = [&](Lines& c, ptrdiff_t a, ptrdiff_t bb, auto&& fill) {
            const uint8_t* out[2];
            ptrdiff_t want[2] = {a, bb};
            int got[2] = {-1, -1};
            for (int w = 0; w < 2; ++w)
                for (int s = 0; s < 2; ++s)
                    if (c.key[s] == want[w])
                        got[w] = s;
            for (int w = 0; w < 2; ++w) {
                if (got[w] >= 0)
                    continue;
                // If neither line is cached, the first goes to slot 0 and the second to slot 1.
                // Equal offsets at a clamped edge then fill both slots with the same line, which
                // costs time but changes no result.
                int s = got[1 - w] == 0 ? 1 : 0;  // the slot the other line does not hold
                fill(want[w], c.v[s].data());
                c.key[s] = want[w];
                got[w] = s;
            }
            out[0] = c.v[got[0]].data();
            out[1] = c.v[got[1]].data();
            return std::pair<const uint8_t*, const uint8_t*>(out[0], out[1]);
        };
        const Axis* cx = cols.data();
        auto luma_line = [&](ptrdiff_t off, uint8_t* o) {
            // The result is cut to 8 bits before the vertical step, as the inner lerps of sample()
            // are, so the two agree exactly.
            const uint8_t* p = sp[0] + off;
            for (size_t i = 0; i < n; ++i)
                o[i] = static_cast<uint8_t>(lerp(p[cx[i].l0], p[cx[i].l1], cx[i].f));
        };
        auto u_line = [&](ptrdiff_t off, uint8_t* o) {
            const uint8_t* p = ub + off;
            for (size_t i = 0; i < n; ++i)
                o[i] = static_cast<uint8_t>(lerp(p[cx[i].u0], p[cx[i].u1], cx[i].cf));
        };
        auto v_line = [&](ptrdiff_t off, uint8_t* o) {
            const uint8_t* p = vb + off;
            for (size_t i = 0; i < n; ++i)
                o[i] = static_cast<uint8_t>(lerp(p[cx[i].v0], p[cx[i].v1], cx[i].cf));
        };
        for (int Y = t; Y < b; ++Y) {
            const Axis& ry = rows[static_cast<size_t>(Y - t)];
            if (!ry.vis)
                continue;
            auto [y0, y1] = lines(ly, ry.l0, ry.l1, luma_line);
            auto [u0, u1] = lines(lu, ry.u0, ry.u1, u_line);
            auto [v0, v1] = lines(lv, ry.v0, ry.v1, v_line);
            // Luma uses the weight f and chroma cf, as the chroma position of a row can differ
            // from its luma position when blocks share chroma.
            for (size_t i = 0; i < n; ++i) {
                yrow[i] = static_cast<uint8_t>(lerp(y0[i], y1[i], ry.f));
                urow[i] = static_cast<uint8_t>(lerp(u0[i], u1[i], ry.cf));
                vrow[i] = static_cast<uint8_t>(lerp(v0[i], v1[i], ry.cf));
            }
            cvtrows::kernels().rgb_row(yrow.data(), urow.data(), vrow.data(), static_cast<int>(n), row_coef,
                                       prow.data());
            uint8_t* out = dp[0] + static_cast<ptrdiff_t>(Y) * dpt[0] + static_cast<ptrdiff_t>(l) * kBytes;
            if constexpr (kBytes == 2) {
                cvtrows::kernels().store_row16(prow.data(), n, out);
            } else {
                for (size_t i = 0; i < n; ++i, out += kBytes) {
                    out[0] = static_cast<uint8_t>(prow[i]);
                    out[1] = static_cast<uint8_t>(prow[i] >> 8);
                    out[2] = static_cast<uint8_t>(prow[i] >> 16);
                    if (kBytes > 3)
                        out[3] = static_cast<uint8_t>(prow[i] >> 24);
                }
            }
        }
    }

    // Chooses the table-driven loop of this instance, and fills its tables.
    void choose_table_fn()
    {
        static std::atomic<uint64_t> made{0};
        // The counter is atomic, so instances made at the same time on several threads still get
        // different numbers. The first is 1, which leaves 0 for an empty cache entry.
        serial = ++made;
        table_fn = nullptr;
        if (sf.palette || df.palette)
            return;
        // run() sends this combination to run_dithered before it looks at table_fn, so no loop is
        // needed.
        if (gran == 3 && df.rgb && df.bits == 16 && path == Path::kYuvRgb)
            return;  // error diffusion
        if (df.rgb) {
            for (int ch = 0; ch < 3; ++ch) {
                uint32_t m = df.mask[ch];
                int shift = __builtin_ctz(m), width = __builtin_popcount(m);
                for (int c8 = 0; c8 < 256; ++c8) {
                    uint32_t c = width >= 8 ? static_cast<uint32_t>(c8) << (width - 8)
                                            : static_cast<uint32_t>(c8) >> (8 - width);
                    // Must give the same bits as store_rgb for each value, or the table loops
                    // would stop matching the per-pixel loop.
                    pk[2 - ch][c8] = (c << shift) & m;
                }
            }
        }
        if (sf.rgb) {
            for (int ch = 0; ch < 3; ++ch) {
                in_mask[2 - ch] = sf.mask[ch];
                in_shift[2 - ch] = __builtin_ctz(sf.mask[ch]);
                in_width[2 - ch] = __builtin_popcount(sf.mask[ch]);
            }
        }
        // Filtering matters only if at least one axis enlarges; otherwise taps() gives weight 0 on
        // both, and the nearest loop yields the same result with a quarter of the reads.
        bool bi = filtered && (step_x < 65536 || step_y < 65536);
        auto pick = [&](auto bi_tag) -> TableFn {
            constexpr bool B = decltype(bi_tag)::value;
            switch (path) {
            case Path::kYuvRgb: return &ImgCvtInstance::run_table<B, true, true, kLut>;
            case Path::kYuvYuv:
                return use_map ? &ImgCvtInstance::run_table<B, true, false, kMap>
                               : &ImgCvtInstance::run_table<B, true, false, kSame>;
            case Path::kRgbRgb: return &ImgCvtInstance::run_table<B, false, true, kSame>;
            case Path::kRgbYuv: return &ImgCvtInstance::run_table<B, false, false, kToYuv>;
            }
            return nullptr;
        };
        table_fn = bi ? pick(std::true_type{}) : pick(std::false_type{});
        // Bilinear pictures that are turned stay with run_table, since the shared line cache
        // relies on destination rows reading along source lines. Grey stays there too, because it
        // has no chroma plane to point at.
        if (bi && !transpose && path == Path::kYuvRgb && sf.code != IMGCVT_GREY) {
            fill_row_coef();
            table_fn = df.luma_step == 2   ? &ImgCvtInstance::run_bilinear_rgb<2>
                       : df.luma_step == 3 ? &ImgCvtInstance::run_bilinear_rgb<3>
                                           : &ImgCvtInstance::run_bilinear_rgb<4>;
        }
        // Replaces the choice made above for nearest sampling, turned or not. This loop detects
        // turned pictures by itself from the offsets.
        if (!bi && path == Path::kYuvRgb && sf.code != IMGCVT_GREY) {
            fill_row_coef();
            table_fn = df.luma_step == 2   ? &ImgCvtInstance::run_lut_rgb<2>
                       : df.luma_step == 3 ? &ImgCvtInstance::run_lut_rgb<3>
                                           : &ImgCvtInstance::run_lut_rgb<4>;
        }
    }

    void run(uint8_t* const* dp, const int32_t* rect, const int32_t* dpt, const uint8_t* const* sp,
             const int32_t* spt) const
    {
        // The rectangle is cut to the destination area left after the aspect margins, so callers
        // may pass a larger one. The loops rely on l < r and t < b when they size their tables.
        int l = std::max(rect[0], dst_ox), t = std::max(rect[1], dst_oy);
        int r = std::min(rect[2], dst_ox + dst_w), b = std::min(rect[3], dst_oy + dst_h);
        if (l >= r || t >= b)
            return;
        bool to_rgb = df.rgb;
        bool dither = gran == 3 && to_rgb && df.bits == 16 && path == Path::kYuvRgb;
        if (dither) {
            run_dithered(dp, l, t, r, b, dpt, sp, spt);
            return;
        }
        if (table_fn) {
            (this->*table_fn)(dp, l, t, r, b, dpt, sp, spt);
            return;
        }
        // The per-pixel loop recomputes everything for each pixel and serves as the reference.
        // Palette sources run here too, as no table loop reads them.
        for (int Y = t; Y < b; ++Y)
            for (int X = l; X < r; ++X) {
                // Chroma once per 2 x 2 block (granularity 2 and 3), or per row
                // of a packed 4:2:2 source.
                int CX = chroma_in_block(0) ? X & ~1 : X, CY = chroma_in_block(1) ? Y & ~1 : Y;
                Sample s, o;
                if (!sample(sp, spt, X, Y, CX, CY, &s))
                    continue;
                to_dst_colour(s, &o);
                if (to_rgb) {
                    store_rgb(dp, dpt, X, Y, o.c);
                } else {
                    store_luma(dp, dpt, X, Y, o.c[0]);
                    // Chroma: the top-left pixel of each chroma block writes it.
                    if (floor_mod(X, df.hf) == 0 && floor_mod(Y, df.vf) == 0)
                        store_chroma(dp, dpt, X, Y, o.c[1], o.c[2]);
                }
            }
    }

    // Error diffusion of the aligned pipelines into 16-bit RGB: along each pair
    // of rows, pixel order 0, 1, 2, 3 of every 2 x 2 group, group after group.
    void run_dithered(uint8_t* const* dp, int l, int t, int r, int b, const int32_t* dpt, const uint8_t* const* sp,
                      const int32_t* spt) const
    {
        // The sums in 16.16 without the clamp offsets; each channel's value is
        // the sum's integer part less the bits it drops (rgb_bits bits), and
        // those bits are carried on to the next pixel.
        int drops[3], widths[3];
        // Recovers the number of dropped bits from the shift that build_rgb_table stored, 3 for a
        // 5-bit channel and 2 for a 6-bit one.
        for (int ch = 0; ch < 3; ++ch) {
            drops[ch] = rgb_shift[ch] - 20;
            widths[ch] = __builtin_popcount(df.mask[2 - ch]);
        }
        // Pairs and groups start on even coordinates even if the rectangle does not. Pixels
        // outside it are skipped, and the error passes over them unchanged.
        for (int y0 = t & ~1; y0 < b; y0 += 2) {
            int32_t e[3];
            // Each pair of rows starts with about half the dropped range, 3 << 16 for 3 bits, and
            // does not take over the error of the pair above.
            for (int ch = 0; ch < 3; ++ch)
                e[ch] = (((1 << drops[ch]) - 1) >> 1) << 16;
            for (int x0 = l & ~1; x0 < r; x0 += 2) {
                static const int kOrder[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
                for (const auto& o : kOrder) {
                    int X = x0 + o[0], Y = y0 + o[1];
                    if (X < l || X >= r || Y < t || Y >= b)
                        continue;
                    Sample s;
                    if (!sample(sp, spt, X, Y, chroma_in_block(0) ? x0 : X, chroma_in_block(1) ? y0 : Y, &s))
                        continue;
                    int rgb8[3], idx[3];
                    for (int ch = 0; ch < 3; ++ch) {
                        const int32_t sum = yuv_rgb16(ch, s.c[0], s.c[1], s.c[2]) + e[ch];
                        // With 3 dropped bits, a value of 100 and a carried 3 make 103; the pixel
                        // stores 103 >> 3 = 12 and 7 goes on to the next one. The mask below keeps
                        // whole units only, so the fraction of the sum is not carried.
                        const int v = std::clamp(sum >> (16 + drops[ch]), 0, (1 << rgb_bits[ch]) - 1);
                        // a channel wider than the value takes zero low bits
                        idx[ch] = v << std::max(0, widths[ch] - rgb_bits[ch]);
                        e[ch] = sum & (((1 << drops[ch]) - 1) << 16);
                        rgb8[ch] = 0;
                    }
                    store_rgb(dp, dpt, X, Y, rgb8, idx);
                }
            }
        }
    }

    // Fills the luma and chroma maps from the ranges of the two colour words and the three
    // adjustments. setup must have stored those before the call.
    void build_maps()
    {
        int64_t fy, fc, off;
        bool sv = (src_word & 3) == 1, dv = (dst_word & 3) == 1;
        if (!sv && dv) {
            // From full to video range: 56066 / 65536 is about 219 / 256 for luma and 57344 /
            // 65536 is 224 / 256 for chroma, with black raised to 16. The next branch holds the
            // inverse scales.
            fy = 56066;
            fc = 57344;
            off = 16;
        } else if (sv && !dv) {
            fy = 76608;
            fc = 74901;
            off = -16;
        } else {
            fy = 65536;
            fc = 65536;
            off = 0;
        }
        for (int i = 0; i < 256; ++i) {
            int64_t inner;
            // The source's black level is removed before scaling in one direction and added after
            // it in the other. Subtracting 128 in both lets contrast pivot on mid-grey. From video
            // to full at neutral settings, luma 16 gives 0, and 235 gives about 256, which the
            // clamp turns into 255.
            if (off < 0)
                inner = static_cast<int64_t>(i - 16) * fy + (static_cast<int64_t>(bright - 128) << 16);
            else
                inner = static_cast<int64_t>(i) * fy + (static_cast<int64_t>(off + bright - 128) << 16);
            map_y[i] = static_cast<uint8_t>(clamp255(((int64_t{128} << 24) + kc8 * inner + (int64_t{1} << 23)) >> 24));
            // The two 8.8 gains and the 16.16 scale add up to 32 fractional bits, hence the shift
            // by 32 and the rounding half of 1 << 31. An input of 128 stays 128 whatever the gains
            // are.
            int64_t term = static_cast<int64_t>(kc8) * ks8 * fc * (i - 128);
            map_c[i] = static_cast<uint8_t>(clamp255(((int64_t{128} << 32) + term + (int64_t{1} << 31)) >> 32));
        }
    }
};

namespace {

// Turns the images and options into the plan. Returns 0, or 2 for empty sizes or an empty clip, 3
// for an unknown format and -1 for a palette destination. The order counts: the colour path and
// granularity must be known before the RGB table is built, and the aspect step comes last because
// its margins depend on the granularity.
int32_t setup(ImgCvtInstance* in, const ImgCvtImage* dst, const ImgCvtImage* src, const ImgCvtOptions* opt)
{
    if (dst->width <= 0 || dst->height <= 0 || src->width <= 0 || src->height <= 0)
        return 2;
    if (!imgcvt_format(src->format, &in->sf) || !imgcvt_format(dst->format, &in->df))
        return 3;
    if (in->df.palette)
        return -1;  // no pipeline writes palette indices
    in->opt = *opt;
    in->src = *src;
    in->dst = *dst;
    in->transpose = opt->orientation & IMGCVT_ORIENT_TRANSPOSE;
    in->mirror = opt->orientation & IMGCVT_ORIENT_MIRROR;
    in->flip = opt->orientation & IMGCVT_ORIENT_FLIP;
    in->filtered = opt->sampling == 2;
    in->src_w = src->width;
    in->src_h = src->height;
    in->src_ox = opt->src_x;
    in->src_oy = opt->src_y;
    in->dst_w = dst->width;
    in->dst_h = dst->height;
    in->dst_ox = opt->dst_x;
    in->dst_oy = opt->dst_y;
    // In a turned picture the source's x axis runs down the destination, so the scale along it is
    // measured against the height.
    int lw = in->transpose ? dst->height : dst->width;  // logical size along source x
    int lh = in->transpose ? dst->width : dst->height;
    // Source pixels per logical pixel in 16.16, cut off: 1920 pixels into 1280 give 98304, which
    // is 1.5.
    in->step_x = (static_cast<int64_t>(src->width) << 16) / lw;
    in->step_y = (static_cast<int64_t>(src->height) << 16) / lh;
    int b = std::clamp(opt->brightness, -128, 128);
    int c = std::clamp(opt->contrast, -128, 128);
    int s = std::clamp(opt->saturation, -128, 128);
    // Negative settings are halved, so the gain reaches 256 + 4 * 128 = 768, three times, at the
    // top and 256 - 4 * 64 = 0 at the bottom, with 256 as neutral in between.
    int cp = c >= 0 ? c : c >> 1, sp = s >= 0 ? s : s >> 1;
    in->bright = b;
    in->kc8 = 256 + 4 * cp;
    in->ks8 = 256 + 4 * sp;
    // Four zeros stand for no clip, and the whole source from its origin is used instead. Clip
    // coordinates are absolute, so they include the source origin.
    if (opt->clip[0] || opt->clip[1] || opt->clip[2] || opt->clip[3]) {
        std::memcpy(in->clip, opt->clip, sizeof in->clip);
    } else {
        in->clip[0] = opt->src_x;
        in->clip[1] = opt->src_y;
        in->clip[2] = opt->src_x + src->width;
        in->clip[3] = opt->src_y + src->height;
    }
    if (in->clip[2] <= in->clip[0] || in->clip[3] <= in->clip[1])
        return 2;

    // Colour path.
    auto norm = [](uint32_t w) { return (w == 0x10002 || w == 0x20001 || w == 0x20002) ? w : 0x10001u; };
    bool srgb = in->sf.rgb, drgb = in->df.rgb;
    in->src_word = srgb ? 0 : norm(in->sf.color);
    in->dst_word = drgb ? 0 : norm(in->df.color);
    if (!srgb && !drgb) {
        in->path = Path::kYuvYuv;
        // The maps are also needed without any adjustment when one side is video range and the
        // other full range.
        in->use_map = b != 0 || c != 0 || s != 0 || (in->src_word & 3) != (in->dst_word & 3);
        if (in->use_map)
            in->build_maps();
    } else if (!srgb) {
        in->path = Path::kYuvRgb;
        if (in->sf.code == IMGCVT_GREY) {
            // Grey into RGB ignores contrast and saturation but keeps brightness, which is still
            // read from bright when the table is built.
            in->kc8 = 256;
            in->ks8 = 256;
        }
    } else if (drgb) {
        in->path = Path::kRgbRgb;
    } else {
        in->path = Path::kRgbYuv;
    }

    // Granularity.
    int g = opt->granularity;
    // Values other than 2 and 3 fall back to single pixels.
    if (g != 2 && g != 3)
        g = 1;
    auto generic = [](const ImgCvtFormat& f) { return f.code == 0x300 || f.code == 0x400; };
    if (generic(in->sf) || generic(in->df) || in->sf.palette)
        g = 1;
    bool one_to_one = in->step_x == 65536 && in->step_y == 65536;
    bool packed = (in->sf.code >= 0x200 && in->sf.code <= 0x243) || (in->df.code >= 0x200 && in->df.code <= 0x243);
    // Granularity 3 is lowered to 2 for scaled pictures that are filtered or packed, and for the
    // interleaved chroma format on either side. The next test does the same for a mapped 1:1 copy
    // between YUV formats.
    if (g == 3 && ((!one_to_one && (in->filtered || packed)) || in->sf.code == IMGCVT_NV || in->df.code == IMGCVT_NV))
        g = 2;
    if (g == 3 && one_to_one && in->path == Path::kYuvYuv && in->use_map)
        g = 2;
    in->gran = g;
    if (in->path == Path::kYuvRgb)
        build_rgb_table(in);

    // Aspect: fit shrinks and centres the destination, fill crops the source.
    int a = g == 1 ? 1 : g == 2 ? 2 : 4;
    // Bit 0 wins if both aspect bits are set. The axis with the smaller step is the one stretched
    // too far, so the picture is narrowed along it.
    if (opt->aspect & 1) {
        if (in->step_x <= in->step_y) {
            // Example: 640 x 480 into 1280 x 720 with granularity 1 gives w = 960 and a margin of
            // (1280 - 960 + 1) / 2 = 160. The destination becomes 960 wide, and step_x takes the
            // value of step_y, 43690.
            int w = static_cast<int>(static_cast<int64_t>(src->width) * lh / src->height);
            int margin = (lw - (w / a * a) + 1) / 2;
            margin = (margin + a - 1) / a * a;
            // If the margins would use up the whole side, nothing is changed, neither the
            // destination nor the step.
            if (2 * margin < lw) {
                if (in->transpose) {
                    in->dst_oy += margin;
                    in->dst_h -= 2 * margin;
                } else {
                    in->dst_ox += margin;
                    in->dst_w -= 2 * margin;
                }
                in->step_x = in->step_y;
            }
        } else {
            int h = static_cast<int>(static_cast<int64_t>(src->height) * lw / src->width);
            int margin = (lh - (h / a * a) + 1) / 2;
            margin = (margin + a - 1) / a * a;
            if (2 * margin < lh) {
                if (in->transpose) {
                    in->dst_ox += margin;
                    in->dst_w -= 2 * margin;
                } else {
                    in->dst_oy += margin;
                    in->dst_h -= 2 * margin;
                }
                in->step_y = in->step_x;
            }
        }
    } else if (opt->aspect & 2) {
        // Filling crops the source along the axis with the larger step. For 1920 x 1080 into 400 x
        // 400, w is 1080 and 420 columns are cut on either side. The margin is rounded down to a
        // multiple of a.
        if (in->step_x >= in->step_y) {
            int w = static_cast<int>(static_cast<int64_t>(src->height) * lw / lh);
            int margin = (src->width - (w / a * a) + 1) / 2 / a * a;
            if (margin > 0 && 2 * margin < src->width) {
                in->src_ox += margin;
                in->src_w -= 2 * margin;
                // The clip shrinks with the source, so that bilinear taps and visibility stop at
                // the crop instead of reading the columns cut away.
                in->clip[0] = std::max(in->clip[0], in->src_ox);
                in->clip[2] = std::min(in->clip[2], in->src_ox + in->src_w);
            }
            in->step_x = in->step_y;
        } else {
            int h = static_cast<int>(static_cast<int64_t>(src->width) * lh / lw);
            int margin = (src->height - (h / a * a) + 1) / 2 / a * a;
            if (margin > 0 && 2 * margin < src->height) {
                in->src_oy += margin;
                in->src_h -= 2 * margin;
                in->clip[1] = std::max(in->clip[1], in->src_oy);
                in->clip[3] = std::min(in->clip[3], in->src_oy + in->src_h);
            }
            in->step_y = in->step_x;
        }
    }
    return 0;
}

// QV_IMGCVT_REFERENCE=1 (or QV_KERNELS=plain) at creation runs every pixel through the per-pixel
// reference loop instead of the table-driven loops (for diagnosis, and for the
// tests that compare the two).
bool reference_loops()
{
    const char* v = std::getenv("QV_IMGCVT_REFERENCE");
    return (v && v[0] == '1') || dsp::kernels_plain();
}

// On ARM builds every instance runs generated code (QV_IMGCVT_PORTABLE=1
// keeps the portable code, for diagnosis). 0, or -1 when the generator
// refuses the combination (source positions its 16.16 words cannot hold) or
// no executable buffer could be had, -2 when it could not be made writable.
int32_t attach_code(ImgCvtInstance* in)
{
#if defined(__arm__)
    const char* portable = std::getenv("QV_IMGCVT_PORTABLE");
    if (portable && portable[0] == '1')
        return 0;
    // Asked before building, so a plan that the generator has no pipeline for fails here instead
    // of in cvtgen_build.
    if (cvtgen_pipeline(in) == CvtPipeline::kNone)
        return -1;
    return cvtgen_build(in, &in->code, &in->entry);
#else
    (void)in;
    return 0;
#endif
}

}  // namespace

// Returns 0 with the handle in *out, 2 for missing arguments and 4 when memory runs out; other
// codes come from setup and attach_code. *out is cleared first, so it stays null on failure. The
// caller releases the handle with imgcvt_destroy.
int32_t imgcvt_create(const ImgCvtImage* dst, const ImgCvtImage* src, const ImgCvtOptions* opt, ImgCvtHandle** out)
{
    if (!out)
        return 2;
    *out = nullptr;
    if (!dst || !src || !opt)
        return 2;
    ImgCvtHandle* h = new (std::nothrow) ImgCvtHandle();
    if (!h)
        return 4;
    h->mode = opt->granularity;
    // Mode 256 prepares all three granularities, and imgcvt_process then chooses between them by
    // rectangle and alignment.
    int n = opt->granularity == 256 ? 3 : 1;
    for (int i = 0; i < n; ++i) {
        ImgCvtOptions o = *opt;
        if (n == 3)
            o.granularity = i + 1;
        ImgCvtInstance* in = new (std::nothrow) ImgCvtInstance();
        if (!in) {
            imgcvt_destroy(h);
            return 4;
        }
        // Stored in the handle before anything can fail, so that imgcvt_destroy releases this
        // instance together with the earlier ones.
        h->instance[i] = in;
        int32_t r = setup(in, dst, src, &o);
        if (r == 0 && !reference_loops())
            in->choose_table_fn();
        if (r == 0)
            r = attach_code(in);
        if (r) {
            imgcvt_destroy(h);
            return r;
        }
    }
    *out = h;
    return 0;
}

void imgcvt_destroy(ImgCvtHandle* h)
{
    if (!h)
        return;
    // Deleting a null pointer does nothing, so slots without an instance need no test.
    for (ImgCvtInstance* in : h->instance)
        delete in;
    delete h;
}

int32_t imgcvt_process(ImgCvtHandle* h, uint8_t* const dst_planes[3], const int32_t* rect, const int32_t dst_pitches[3],
                       const uint8_t* const src_planes[3], const int32_t src_pitches[3])
{
    if (!h || !dst_planes || !dst_pitches || !src_planes || !src_pitches || !h->instance[0])
        return 2;
    const ImgCvtInstance* first = h->instance[0];
    // Taken from the first instance; its origin and size already include the aspect margins and
    // serve as the default when rect is null.
    int32_t area[4] = {first->dst_ox, first->dst_oy, first->dst_ox + first->dst_w, first->dst_oy + first->dst_h};
    int32_t r[4];
    if (rect)
        std::memcpy(r, rect, sizeof r);
    else
        std::memcpy(r, area, sizeof r);
    if (h->mode != 256) {
        first->exec(dst_planes, r, dst_pitches, src_planes, src_pitches);
        return 0;
    }
    r[0] = std::max(r[0], area[0]);
    r[1] = std::max(r[1], area[1]);
    r[2] = std::min(r[2], area[2]);
    r[3] = std::min(r[3], area[3]);
    if (r[0] >= r[2] || r[1] >= r[3])
        return 0;
    const ImgCvtInstance* third = h->instance[2];
    auto aligned = [](const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; };
    // The interior goes to the third instance only if the first planes and their pitches are
    // multiples of four and the picture is neither mirrored nor flipped; otherwise the second one
    // takes it on a grid of two.
    bool four = aligned(dst_planes[0]) && aligned(src_planes[0]) && (dst_pitches[0] & 3) == 0 &&
                (src_pitches[0] & 3) == 0 && !third->mirror && !third->flip;
    int a = four ? 4 : 2;
    // Starts are rounded up by negating twice and ends are rounded down: with a = 4, a start of 5
    // becomes 8 and an end of 10 becomes 8. Using floor_div keeps this right for negative origins.
    int32_t in[4] = {-floor_div(-r[0], a) * a, -floor_div(-r[1], a) * a, floor_div(r[2], a) * a,
                     floor_div(r[3], a) * a};
    // In a rectangle narrower than the grid the rounded start can pass the end. These limits keep
    // the interior inside the rectangle, and empty rather than inverted.
    in[0] = std::min(in[0], r[2]);
    in[1] = std::min(in[1], r[3]);
    in[2] = std::max(in[2], in[0]);
    in[3] = std::max(in[3], in[1]);
    if (in[0] < in[2] && in[1] < in[3]) {
        h->instance[four ? 2 : 1]->exec(dst_planes, in, dst_pitches, src_planes, src_pitches);
    } else {
        in[0] = in[2] = r[0];
        in[1] = in[3] = r[1];
    }
    // The four strips cover what the interior leaves, without overlap. For 1, 1, 10, 10 with a = 4
    // the interior is 4, 4, 8, 8; the top and bottom strips span the full width, and the side
    // strips only rows 4 to 7.
    const int32_t strips[4][4] = {
        {r[0], r[1], r[2], in[1]},    // top
        {r[0], in[3], r[2], r[3]},    // bottom
        {r[0], in[1], in[0], in[3]},  // left
        {in[2], in[1], r[2], in[3]},  // right
    };
    bool empty_interior = !(in[0] < in[2] && in[1] < in[3]);
    // Without an interior the first instance converts the whole rectangle in one call, and the
    // strips are not used.
    if (empty_interior) {
        first->exec(dst_planes, r, dst_pitches, src_planes, src_pitches);
        return 0;
    }
    for (const auto& s : strips)
        if (s[0] < s[2] && s[1] < s[3])
            first->exec(dst_planes, s, dst_pitches, src_planes, src_pitches);
    return 0;
}

int32_t imgcvt_map_rect(ImgCvtHandle* h, int32_t dst_rect[4], int32_t src_rect[4])
{
    if (!h || !dst_rect || !src_rect || !h->instance[0])
        return 2;
    bool dz = !(dst_rect[0] | dst_rect[1] | dst_rect[2] | dst_rect[3]);
    bool sz = !(src_rect[0] | src_rect[1] | src_rect[2] | src_rect[3]);
    // Exactly one of the rectangles must be all zeros; that one is the result to fill in. Both
    // zero or both set is an error, as the direction would be unknown.
    if (dz == sz)
        return 2;
    const ImgCvtInstance* in = h->instance[0];
    // The end of a source rectangle is exclusive, so one is added to the last sample. Filtering
    // adds two more to leave room for the second tap.
    int widen = in->filtered ? 3 : 1;
    if (sz) {
        // Corners of the destination rectangle, back through the orientation.
        int lx0, ly0, lx1, ly1;
        // The end corner is exclusive as well, so the last pixel inside it is mapped. Mirroring or
        // flipping can put the two corners in reverse order, hence the swaps.
        in->logical(dst_rect[0], dst_rect[1], &lx0, &ly0);
        in->logical(dst_rect[2] - 1, dst_rect[3] - 1, &lx1, &ly1);
        if (lx0 > lx1)
            std::swap(lx0, lx1);
        if (ly0 > ly1)
            std::swap(ly0, ly1);
        int64_t x0 = in->pos_of(lx0, in->step_x, in->src_ox) >> 16, x1 = in->pos_of(lx1, in->step_x, in->src_ox) >> 16;
        int64_t y0 = in->pos_of(ly0, in->step_y, in->src_oy) >> 16, y1 = in->pos_of(ly1, in->step_y, in->src_oy) >> 16;
        src_rect[0] = static_cast<int32_t>(std::clamp<int64_t>(x0, in->clip[0], in->clip[2]));
        src_rect[1] = static_cast<int32_t>(std::clamp<int64_t>(y0, in->clip[1], in->clip[3]));
        src_rect[2] = static_cast<int32_t>(std::clamp<int64_t>(x1 + widen, in->clip[0], in->clip[2]));
        src_rect[3] = static_cast<int32_t>(std::clamp<int64_t>(y1 + widen, in->clip[1], in->clip[3]));
    } else {
        // Logical range whose samples fall in the source rectangle, then oriented.
        auto lrange = [&](int s0, int s1, int64_t step, int origin, int* l0, int* l1) {
            // Inverts pos_of: the offset is the same, and the divisions round up. The start is
            // moved back by widen source pixels, so the range can begin earlier than strictly
            // needed; it is cut at 0 here and at the far end below.
            int64_t off = (in->filtered ? step / 2 - 32768 : 0) + (static_cast<int64_t>(origin) << 16);
            *l0 = static_cast<int>(
                std::max<int64_t>(0, ((static_cast<int64_t>(s0) << 16) - off - widen * 65536 + step - 1) / step));
            *l1 = static_cast<int>(((static_cast<int64_t>(s1) << 16) - off + step - 1) / step);
        };
        int lx0, lx1, ly0, ly1;
        lrange(src_rect[0], src_rect[2], in->step_x, in->src_ox, &lx0, &lx1);
        lrange(src_rect[1], src_rect[3], in->step_y, in->src_oy, &ly0, &ly1);
        int lw = in->transpose ? in->dst_h : in->dst_w, lh = in->transpose ? in->dst_w : in->dst_h;
        lx1 = std::min(lx1, lw);
        ly1 = std::min(ly1, lh);
        // Logical ranges follow the source axes; in a turned picture the y range becomes the
        // destination's columns. This has to come before mirroring, which works on destination
        // sides.
        int rx0 = in->transpose ? ly0 : lx0, rx1 = in->transpose ? ly1 : lx1;
        int ry0 = in->transpose ? lx0 : ly0, ry1 = in->transpose ? lx1 : ly1;
        if (in->mirror) {
            // Reverses a half-open range: in a width of 10, columns 2 to 5 become 5 to 8. The
            // start and end trade places, so the old start has to be used before it is
            // overwritten.
            int t = in->dst_w - rx1;
            rx1 = in->dst_w - rx0;
            rx0 = t;
        }
        if (in->flip) {
            int t = in->dst_h - ry1;
            ry1 = in->dst_h - ry0;
            ry0 = t;
        }
        dst_rect[0] = in->dst_ox + rx0;
        dst_rect[1] = in->dst_oy + ry0;
        dst_rect[2] = in->dst_ox + rx1;
        dst_rect[3] = in->dst_oy + ry1;
    }
    return 0;
}

// The pointer belongs to the handle and is valid until imgcvt_destroy. It is null for an index
// outside 0 to 2 and for slots that the mode does not use.
const ImgCvtPlan* imgcvt_plan(const ImgCvtHandle* h, int i)
{
    if (!h || i < 0 || i > 2)
        return nullptr;
    return h->instance[i];
}

bool imgcvt_generated(const ImgCvtHandle* h, int i)
{
    return h && i >= 0 && i <= 2 && h->instance[i] && h->instance[i]->entry != nullptr;
}

// Returns a copy of the unadjusted matrix, without contrast, saturation or brightness.
ImgCvtMatrix imgcvt_matrix(uint32_t color_word)
{
    const Matrix& m = matrix_of(color_word);
    return ImgCvtMatrix{m.ky, m.kvr, m.kvg, m.kub, m.kug, m.off_r, m.off_g, m.off_b, m.y0};
}
