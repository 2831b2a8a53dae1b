// The macroblock layer: macroblock types, prediction modes, motion vectors and the
// CAVLC residual.
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "dsp/cavlc_fast.h"
#include "dsp/h264_tables.h"
#include "media/video/accel/h264hw_internal.h"
#include "media/video/accel/h264hw_kernels.h"
#include "platform/vaccel/vaccel_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264hw {

namespace vaccel = plat::vaccel;

namespace {

using dsp::h264::kCbpInter;
using dsp::h264::kCbpIntra;

constexpr unsigned kAvB = 1, kAvA = 2, kAvD = 32, kAvC = 64;

inline int blk_x(int blk) { return ((blk >> 2) & 1) * 2 + (blk & 1); }  // in 4x4 units
inline int blk_y(int blk) { return ((blk >> 3) & 1) * 2 + ((blk >> 1) & 1); }
inline int blk_index(int x, int y) { return 8 * (y / 2) + 4 * (x / 2) + 2 * (y % 2) + (x % 2); }

// Bits of the 4x4 luma blocks in decoding order to the same in raster order: within
// each pair of 8x8 quadrants the second two blocks of the first quadrant trade places
// with the first two of the second.
constexpr uint16_t raster_bits(uint32_t d)
{
    return static_cast<uint16_t>((d & 0xC3C3) | (d & 0x0C0C) << 2 | (d & 0x3030) >> 2);
}
static_assert(raster_bits(1u << 2) == 1u << 4 && raster_bits(1u << 5) == 1u << 3 && raster_bits(1u << 11) == 1u << 13 &&
              raster_bits(1u << 12) == 1u << 10);

// The macroblock and 4x4 block (raster) holding the luma block at (x, y) in 4x4 units
// relative to the current macroblock; -1 when that macroblock is not available.
// avail_mask selects the availability to use (all neighbours, or intra-usable ones).
[[gnu::always_inline]] inline int neighbour(const Ctx* c, const MbState* m, unsigned avail_mask, int x, int y,
                                            int* raster)
{
    int w = c->width_mbs;
    if (x >= 0 && x < 4 && y >= 0 && y < 4) {
        *raster = 4 * y + x;
        return m->addr;
    }
    if (x < 0 && y >= 0 && y < 4) {
        *raster = 4 * y + 3;
        return (avail_mask & kAvA) ? m->addr - 1 : -1;
    }
    if (y < 0 && x >= 0 && x < 4) {
        *raster = 12 + x;
        return (avail_mask & kAvB) ? m->addr - w : -1;
    }
    if (x < 0 && y < 0) {
        *raster = 15;
        return (avail_mask & kAvD) ? m->addr - w - 1 : -1;
    }
    if (x > 3 && y < 0) {
        *raster = 12;
        return (avail_mask & kAvC) ? m->addr - w + 1 : -1;
    }
    return -1;
}

[[gnu::always_inline]] inline int read_ue_max(dsp::BitReader& br, uint32_t max, uint32_t* v)
{
    if (read_ue_bits(br, v) < 0 || *v > max)
        return -1;
    return 0;
}

// ---- intra modes

int parse_intra4x4_modes(Ctx* c, MbState* m, dsp::BitReader& br)
{
    // The modes around and inside the macroblock on a 5 x 5 grid: row 0 the blocks
    // above, column 0 those on the left, (x + 1, y + 1) the block at (x, y); kNone where
    // the neighbour cannot be used for intra prediction (the corner only tells that).
    constexpr uint8_t kNone = 0xFF;
    // the place of each block (decoding order) on the grid: 5 (y + 1) + x + 1
    static constexpr uint8_t kAt[16] = {6, 7, 11, 12, 8, 9, 13, 14, 16, 17, 21, 22, 18, 19, 23, 24};
    // decoding-order index of the bottom row (x = 0..3) and the right column (y = 0..3)
    static constexpr uint8_t kBottom[4] = {10, 11, 14, 15}, kRight[4] = {5, 7, 13, 15};
    // the modes that read the row above, the column on the left, the corner
    constexpr uint32_t kNeedsTop = 0xF9, kNeedsLeft = 0x172, kNeedsCorner = 0x70;
    static constexpr uint8_t kCode[9] = {vaccel::kModeV,   vaccel::kModeH,   vaccel::kModeDC,
                                         vaccel::kModeDDL, vaccel::kModeDDR, vaccel::kModeVR,
                                         vaccel::kModeHD,  vaccel::kModeVL,  vaccel::kModeHU};
    // Blocks whose above-right block is there: below the top row, those whose
    // above-right block inside the macroblock is decoded before them; in the top row
    // those under the macroblock above (x < 3) or the one above on the right (x = 3).
    constexpr uint32_t kTopRightInside = 1u << 2 | 1u << 6 | 1u << 8 | 1u << 9 | 1u << 10 | 1u << 12 | 1u << 14;
    const unsigned ia = m->intra_avail;
    const uint32_t top_right_ok =
        kTopRightInside | ((ia & kAvB) ? (1u << 0 | 1u << 1 | 1u << 4) : 0u) | ((ia & kAvC) ? 1u << 5 : 0u);
    uint8_t grid[25];
    grid[0] = (ia & kAvD) ? 0 : kNone;
    if (ia & kAvB) {
        const uint8_t* above = c->modes + 16 * (m->addr - c->width_mbs);
        for (int x = 0; x < 4; ++x)
            grid[1 + x] = above[kBottom[x]];
    } else {
        std::memset(grid + 1, kNone, 4);
    }
    if (ia & kAvA) {
        const uint8_t* left = c->modes + 16 * (m->addr - 1);
        for (int y = 0; y < 4; ++y)
            grid[5 * (y + 1)] = left[kRight[y]];
    } else {
        for (int y = 0; y < 4; ++y)
            grid[5 * (y + 1)] = kNone;
    }
    // Each block's flag and mode, whether they fit its neighbours, and its command code
    // are taken without branches (they follow no pattern); a mode predicting from a
    // neighbour that is not there is refused once all are read.
    uint32_t refused = 0;
    for (int blk = 0; blk < 16; ++blk) {
        const int g = kAt[blk];
        const int a = grid[g - 1], b = grid[g - 5];
        const int pred = (a == kNone || b == kNone) ? 2 : (a < b ? a : b);
        // prev_intra4x4_pred_mode_flag, then rem_intra4x4_pred_mode when it is 0
        const uint32_t bits = br.peek32() >> 28;
        const uint32_t flag = bits >> 3;
        const int rem = static_cast<int>(bits & 7);
        const int coded = rem + (rem >= pred ? 1 : 0);
        const int mode = coded ^ ((coded ^ pred) & -static_cast<int>(flag));  // pred where the flag is set
        br.skip(4 - 3 * flag);
        grid[g] = static_cast<uint8_t>(mode);
        m->modes4x4[blk] = static_cast<uint8_t>(mode);
        // A mode may only predict from neighbours that are there.
        const uint32_t missing =
            (b == kNone ? kNeedsTop : 0u) | (a == kNone ? kNeedsLeft : 0u) | (grid[g - 6] == kNone ? kNeedsCorner : 0u);
        refused |= missing >> mode;
        // command code with the availability of this block's own neighbours
        const uint32_t dc = (a != kNone ? 1u : 0u) | (b != kNone ? 2u : 0u);
        const uint32_t top_right = (top_right_ok >> blk) & 1;
        const uint32_t code = kCode[mode] | (dc & (0u - uint32_t(mode == 2))) |
                              (top_right & (0u - ((0x88u >> mode) & 1)));  // modes 3 and 7
        m->mode_codes[blk] = static_cast<uint8_t>(code);
    }
    if (refused & 1)
        return -1;
    return br.overrun ? -1 : 0;
}

// ---- motion vectors

struct Nb {
    bool avail;
    int ref;
    int mvx, mvy;
};

[[gnu::always_inline]] inline Nb get_nb(const Ctx* c, const MbState* m, int x, int y)
{
    int raster;
    int addr = neighbour(c, m, m->avail, x, y, &raster);
    if (addr < 0)
        return Nb{false, -1, 0, 0};
    if (addr == m->addr && !(m->done & (1u << raster)))
        return Nb{false, -1, 0, 0};
    uint8_t r = c->ref_idx[16 * addr + raster];
    if (r == 0xFF)
        return Nb{true, -1, 0, 0};
    const int16_t* mv = c->mvs + 32 * addr + 2 * raster;
    return Nb{true, r, mv[0], mv[1]};
}

inline int median3(int a, int b, int c)
{
    int mx = a > b ? a : b, mn = a < b ? a : b;
    return c > mx ? mx : (c < mn ? mn : c);
}

// Prediction for a partition at (x, y), w x h in 4x4 units. shape: 0 plain, 1 upper
// 16x8, 2 lower 16x8, 3 left 8x16, 4 right 8x16.
[[gnu::always_inline]] inline void predict_mv(const Ctx* c, const MbState* m, int x, int y, int w, int ref, int shape,
                                              int* px, int* py)
{
    Nb a = get_nb(c, m, x - 1, y);
    Nb b = get_nb(c, m, x, y - 1);
    Nb cc = get_nb(c, m, x + w, y - 1);
    if (!cc.avail)
        cc = get_nb(c, m, x - 1, y - 1);
    if (shape == 1 && b.ref == ref) {
        *px = b.mvx;
        *py = b.mvy;
        return;
    }
    if (shape == 2 && a.ref == ref) {
        *px = a.mvx;
        *py = a.mvy;
        return;
    }
    if (shape == 3 && a.ref == ref) {
        *px = a.mvx;
        *py = a.mvy;
        return;
    }
    if (shape == 4 && cc.ref == ref) {
        *px = cc.mvx;
        *py = cc.mvy;
        return;
    }
    if (!b.avail && !cc.avail && a.avail) {
        b = a;
        cc = a;
    }
    int matches = (a.ref == ref) + (b.ref == ref) + (cc.ref == ref);
    if (matches == 1) {
        const Nb& n = a.ref == ref ? a : (b.ref == ref ? b : cc);
        *px = n.mvx;
        *py = n.mvy;
        return;
    }
    *px = median3(a.mvx, b.mvx, cc.mvx);
    *py = median3(a.mvy, b.mvy, cc.mvy);
}

[[gnu::always_inline]] inline void set_motion(Ctx* c, MbState* m, int x, int y, int w, int h, int ref, int mvx, int mvy)
{
    int addr = m->addr;
    uint8_t surf = c->ref_list[ref].pic ? static_cast<uint8_t>(c->ref_list[ref].pic->words.id) : 0;
    // the vector as it lies in the array: x in the low half
    static_assert(std::endian::native == std::endian::little, "x is the first of the pair");
    const uint32_t mv = uint32_t(uint16_t(mvx)) | uint32_t(uint16_t(mvy)) << 16;
    const uint32_t row_bits = ((1u << w) - 1) << x;
    uint8_t* refs = c->ref_idx + 16 * addr;
    uint8_t* pics = c->ref_pic + 16 * addr;
    int16_t* mvs = c->mvs + 32 * addr;
    // rows of w blocks, moved with fixed sizes
    auto fill = [&]<int W>() {
        uint8_t r8[W], s8[W];
        uint32_t v[W];
        for (int i = 0; i < W; ++i) {
            r8[i] = static_cast<uint8_t>(ref);
            s8[i] = surf;
            v[i] = mv;
        }
        for (int j = y; j < y + h; ++j) {
            const int r = 4 * j + x;
            std::memcpy(refs + r, r8, W);
            std::memcpy(pics + r, s8, W);
            std::memcpy(mvs + 2 * r, v, 4 * W);
        }
    };
    if (w == 4)
        fill.template operator()<4>();
    else if (w == 2)
        fill.template operator()<2>();
    else
        fill.template operator()<1>();
    for (int j = y; j < y + h; ++j)
        m->done = static_cast<uint16_t>(m->done | row_bits << (4 * j));
}

[[gnu::always_inline]] inline int read_ref(Ctx* c, dsp::BitReader& br, uint32_t* ref)
{
    const int n = c->sh.num_ref_idx_l0_active_minus1;
    if (n == 0) {
        *ref = 0;
    } else if (n == 1) {
        *ref = br.get1() ^ 1;  // te(v) of range 1: one inverted bit
        if (br.overrun)
            return -1;
    } else if (read_ue_bits(br, ref) < 0 || *ref > uint32_t(n)) {
        return -1;
    }
    // Every reference must name a picture present in the list.
    if (int(*ref) >= c->ref_count || !c->ref_list[*ref].pic)
        return -1;
    return 0;
}

// The references of the four 8x8 partitions: all 0 for P_8x8ref0 (which needs a first
// picture in the list), else one read per partition.
[[gnu::always_inline]] inline int read_quadrant_refs(Ctx* c, dsp::BitReader& br, int cls, uint32_t ref[4])
{
    for (int i = 0; i < 4; ++i) {
        if (cls == kClassP8x8Ref0) {
            ref[i] = 0;
            if (c->ref_count < 1 || !c->ref_list[0].pic)
                return -1;
        } else if (read_ref(c, br, &ref[i]) < 0) {
            return -1;
        }
    }
    return 0;
}

[[gnu::always_inline]] inline int read_mvd_plain(dsp::BitReader& br, int* dx, int* dy)
{
    int32_t x, y;
    if (read_se_bits(br, &x) < 0 || read_se_bits(br, &y) < 0 || x < -32768 || x > 32767 || y < -32768 || y > 32767)
        return -1;
    *dx = x;
    *dy = y;
    return 0;
}

// The general form: each partition predicted from its neighbours as the rule reads,
// found through the picture's arrays.
// se(v) of a ue(v) code number k.
[[gnu::always_inline]] inline int se_of(uint64_t k)
{
    const int half = static_cast<int>((k >> 1) + (k & 1));
    return (k & 1) ? half : -half;
}

// A vector difference, both components from one load where the input has eight bytes
// left and both codes are short (the first of up to 31 bits, the second of up to 25:
// such values are within 16 bits); others by the general reader.
[[gnu::always_inline]] inline int read_mvd(dsp::BitReader& br, int* dx, int* dy)
{
    const size_t byte = br.pos >> 3;
    if (byte + 8 <= br.size) {
        uint64_t v;
        std::memcpy(&v, br.data + byte, 8);
        v = __builtin_bswap64(v) << (br.pos & 7);  // at least 57 bits of the input
        if (v >= uint64_t(1) << 48) {
            const int len1 = 2 * __builtin_clzll(v) + 1;
            const uint64_t rest = v << len1;  // at least 26 bits
            if (rest >= uint64_t(1) << 51) {
                const int len2 = 2 * __builtin_clzll(rest) + 1;
                *dx = se_of((v >> (64 - len1)) - 1);
                *dy = se_of((rest >> (64 - len2)) - 1);
                br.pos += size_t(len1 + len2);  // within the eight bytes: no overrun
                return 0;
            }
        }
    }
    return read_mvd_plain(br, dx, dy);
}

int parse_inter_plain(Ctx* c, MbState* m, dsp::BitReader& br)
{
    m->done = 0;
    int cls = m->mb_class;
    if (cls == kClassP16x16) {
        uint32_t ref;
        int dx, dy, px, py;
        if (read_ref(c, br, &ref) < 0 || read_mvd_plain(br, &dx, &dy) < 0)
            return -1;
        predict_mv(c, m, 0, 0, 4, int(ref), 0, &px, &py);
        set_motion(c, m, 0, 0, 4, 4, int(ref), px + dx, py + dy);
        return 0;
    }
    if (cls == kClassP16x8 || cls == kClassP8x16) {
        uint32_t ref[2];
        int dx[2], dy[2];
        for (int i = 0; i < 2; ++i)
            if (read_ref(c, br, &ref[i]) < 0)
                return -1;
        for (int i = 0; i < 2; ++i) {
            if (read_mvd_plain(br, &dx[i], &dy[i]) < 0)
                return -1;
            int px, py;
            if (cls == kClassP16x8) {
                predict_mv(c, m, 0, 2 * i, 4, int(ref[i]), 1 + i, &px, &py);
                set_motion(c, m, 0, 2 * i, 4, 2, int(ref[i]), px + dx[i], py + dy[i]);
            } else {
                predict_mv(c, m, 2 * i, 0, 2, int(ref[i]), 3 + i, &px, &py);
                set_motion(c, m, 2 * i, 0, 2, 4, int(ref[i]), px + dx[i], py + dy[i]);
            }
        }
        return 0;
    }
    // 8x8 partitions
    uint32_t sub[4], ref[4];
    for (int i = 0; i < 4; ++i)
        if (read_ue_max(br, 3, &sub[i]) < 0)
            return -1;
    if (read_quadrant_refs(c, br, cls, ref) < 0)
        return -1;
    for (int i = 0; i < 4; ++i) {
        int x0 = 2 * (i & 1), y0 = 2 * (i >> 1);
        int parts = sub[i] == 0 ? 1 : (sub[i] == 3 ? 4 : 2);
        for (int p = 0; p < parts; ++p) {
            int x = x0, y = y0, w = 2, h = 2;
            if (sub[i] == 1) {
                h = 1;
                y += p;
            } else if (sub[i] == 2) {
                w = 1;
                x += p;
            } else if (sub[i] == 3) {
                w = h = 1;
                x += p & 1;
                y += p >> 1;
            }
            int dx, dy, px, py;
            if (read_mvd_plain(br, &dx, &dy) < 0)
                return -1;
            predict_mv(c, m, x, y, w, int(ref[i]), 0, &px, &py);
            set_motion(c, m, x, y, w, h, int(ref[i]), px + dx, py + dy);
        }
    }
    return 0;
}

int parse_skip(Ctx* c, MbState* m)
{
    if (c->ref_count < 1 || !c->ref_list[0].pic)
        return -1;  // nothing to copy from
    m->done = 0;
    int mvx = 0, mvy = 0;
    Nb a = get_nb(c, m, -1, 0);
    Nb b = get_nb(c, m, 0, -1);
    bool zero = !(m->avail & kAvA) || !(m->avail & kAvB) || (a.ref == 0 && a.mvx == 0 && a.mvy == 0) ||
                (b.ref == 0 && b.mvx == 0 && b.mvy == 0);
    if (!zero)
        predict_mv(c, m, 0, 0, 4, 0, 0, &mvx, &mvy);
    set_motion(c, m, 0, 0, 4, 4, 0, mvx, mvy);
    return 0;
}

// The same as parse_skip, with the neighbours' blocks read straight from the arrays:
// the prediction of a 16x16 block of reference 0 needs the left block of the top
// row (A), the block above the first (B), and the one above on the right (C) or,
// where that is missing, above on the left (D). Both A and B are there whenever the
// vector is not zero.
inline uint32_t block_mv(const Ctx* c, int addr, int raster, bool* ref0)
{
    const uint8_t r = c->ref_idx[16 * addr + raster];
    uint32_t v;
    std::memcpy(&v, c->mvs + 32 * addr + 2 * raster, 4);
    *ref0 = r == 0;
    return r == 0xFF ? 0 : v;  // an intra block has no vector
}

[[gnu::always_inline]] inline int skip_motion_fast(Ctx* c, MbState* m)
{
    if (c->ref_count < 1 || !c->ref_list[0].pic)
        return -1;  // nothing to copy from
    const int addr = m->addr, above = addr - c->width_mbs;
    const unsigned av = m->avail;
    uint32_t mv = 0;
    if ((av & (kAvA | kAvB)) == (kAvA | kAvB)) {
        bool ra, rb, rc = false;
        const uint32_t mva = block_mv(c, addr - 1, 3, &ra), mvb = block_mv(c, above, 12, &rb);
        if (!(ra && mva == 0) && !(rb && mvb == 0)) {
            uint32_t mvc = 0;
            if (av & kAvC)
                mvc = block_mv(c, above + 1, 12, &rc);
            else if (av & kAvD)
                mvc = block_mv(c, above - 1, 15, &rc);
            if (int(ra) + int(rb) + int(rc) == 1) {
                mv = ra ? mva : (rb ? mvb : mvc);
            } else {
                const int x = median3(int16_t(mva), int16_t(mvb), int16_t(mvc));
                const int y = median3(int16_t(mva >> 16), int16_t(mvb >> 16), int16_t(mvc >> 16));
                mv = uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16;
            }
        }
    }
    const uint8_t surf = static_cast<uint8_t>(c->ref_list[0].pic->words.id);
    uint32_t v[16];
    for (uint32_t& e : v)
        e = mv;
    std::memset(c->ref_idx + 16 * addr, 0, 16);
    std::memset(c->ref_pic + 16 * addr, surf, 16);
    std::memcpy(c->mvs + 32 * addr, v, sizeof v);
    m->done = 0xFFFF;
    return 0;
}

// ---- motion of coded inter macroblocks

// A neighbour's reference where the block is not there (outside the slice or the
// picture, or not decoded yet); -1 is an intra block. The vector of both counts as 0.
constexpr int kGone = -2;

inline uint32_t median_packed(uint32_t a, uint32_t b, uint32_t c)
{
    const int x = median3(int16_t(a), int16_t(b), int16_t(c));
    const int y = median3(int16_t(a >> 16), int16_t(b >> 16), int16_t(c >> 16));
    return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16;
}

// predict_mv on vectors as they lie in the arrays (x in the low half): the neighbours A
// (left), B (above) and C (above on the right, or where that is not there above on the
// left) given by reference and vector.
[[gnu::always_inline]] inline uint32_t predict_packed(int ra, uint32_t a, int rb, uint32_t b, int rc, uint32_t c,
                                                      int ref, int shape)
{
    if (shape == 1 && rb == ref)
        return b;
    if ((shape == 2 || shape == 3) && ra == ref)
        return a;
    if (shape == 4 && rc == ref)
        return c;
    if (rb == kGone && rc == kGone && ra != kGone)
        return a;  // A stands for all three
    const bool ma = ra == ref, mb = rb == ref, mc = rc == ref;
    if (int(ma) + int(mb) + int(mc) == 1)
        return ma ? a : (mb ? b : c);
    return median_packed(a, b, c);
}

// A prediction moved by a vector difference, each component kept to 16 bits.
[[gnu::always_inline]] inline uint32_t add_mvd(uint32_t pred, int dx, int dy)
{
    return uint32_t(uint16_t(pred + uint32_t(dx))) | uint32_t(uint16_t((pred >> 16) + uint32_t(dy))) << 16;
}

// The motion around and inside a partitioned macroblock while it is read, 8 blocks a
// row: row 0 the blocks above it (column 0 the one above on the left, 5 the one above
// on the right), rows 1 to 4 its own (column 0 those of the macroblock on the left,
// column 5 never there). A partition's neighbours are then at fixed steps from it.
struct MotionGrid {
    alignas(16) int8_t ref[40];
    alignas(16) uint32_t mv[40];
};

constexpr int grid_at(int x, int y) { return 8 * (y + 1) + x + 1; }

[[gnu::always_inline]] inline void grid_take(const Ctx* c, MotionGrid* g, int at, int addr, int raster)
{
    const uint8_t r = c->ref_idx[16 * addr + raster];
    uint32_t v;
    std::memcpy(&v, c->mvs + 32 * addr + 2 * raster, 4);
    g->ref[at] = static_cast<int8_t>(r);  // intra, 0xFF: -1
    g->mv[at] = r == 0xFF ? 0 : v;
}

[[gnu::always_inline]] inline void grid_fill(const Ctx* c, const MbState* m, MotionGrid* g)
{
    std::memset(g->ref, kGone, sizeof g->ref);
#if defined(__SSE2__)
    // (ten stores of 16 bytes: a memset, or a loop, of this size becomes a string
    // instruction, slow to start)
    [&]<int... I>(std::integer_sequence<int, I...>)
    {
        (_mm_store_si128(reinterpret_cast<__m128i*>(g->mv + 4 * I), _mm_setzero_si128()), ...);
    }
    (std::make_integer_sequence<int, 10>{});
#else
    std::memset(g->mv, 0, sizeof g->mv);
#endif
    const int addr = m->addr, above = addr - c->width_mbs;
    const unsigned av = m->avail;
    if (av & kAvB)
        for (int i = 0; i < 4; ++i)
            grid_take(c, g, grid_at(i, -1), above, 12 + i);
    if (av & kAvA)
        for (int j = 0; j < 4; ++j)
            grid_take(c, g, grid_at(-1, j), addr - 1, 4 * j + 3);
    if (av & kAvC)
        grid_take(c, g, grid_at(4, -1), above + 1, 12);
    if (av & kAvD)
        grid_take(c, g, grid_at(-1, -1), above - 1, 15);
}

// The prediction of a partition W blocks wide whose first block is at `at`.
template <int W>
[[gnu::always_inline]] inline uint32_t grid_predict(const MotionGrid& g, int at, int ref, int shape)
{
    int ic = at - 8 + W;
    if (g.ref[ic] == kGone)
        ic = at - 9;
    return predict_packed(g.ref[at - 1], g.mv[at - 1], g.ref[at - 8], g.mv[at - 8], g.ref[ic], g.mv[ic], ref, shape);
}

template <int W, int H>
[[gnu::always_inline]] inline void grid_set(MotionGrid* g, int at, int ref, uint32_t mv)
{
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) {
            g->ref[at + 8 * j + i] = static_cast<int8_t>(ref);
            g->mv[at + 8 * j + i] = mv;
        }
}

// The macroblock's motion from the grid into the arrays; quad_ref: the reference of
// each 8x8 quadrant (every partition lies within one).
[[gnu::always_inline]] inline void grid_store(Ctx* c, MbState* m, const MotionGrid& g, const uint32_t* quad_ref)
{
    const int addr = m->addr;
    uint8_t s[4];
    for (int q = 0; q < 4; ++q)
        s[q] = static_cast<uint8_t>(c->ref_list[quad_ref[q]].pic->words.id);
    uint8_t* refs = c->ref_idx + 16 * addr;
    uint8_t* pics = c->ref_pic + 16 * addr;
    int16_t* mvs = c->mvs + 32 * addr;
    for (int j = 0; j < 4; ++j) {
        std::memcpy(refs + 4 * j, g.ref + grid_at(0, j), 4);
        std::memcpy(mvs + 8 * j, g.mv + grid_at(0, j), 16);
        const uint8_t* h = s + 2 * (j >> 1);
        const uint32_t row = uint32_t(h[0]) * 0x0101u | uint32_t(h[1]) * 0x01010000u;  // first in the low byte
        std::memcpy(pics + 4 * j, &row, 4);
    }
    m->done = 0xFFFF;
}

// The prediction of a 16x16 partition, its neighbours read straight from the arrays.
[[gnu::always_inline]] inline uint32_t predict_whole(const Ctx* c, const MbState* m, int ref)
{
    const int addr = m->addr, above = addr - c->width_mbs;
    const unsigned av = m->avail;
    int rn[3] = {kGone, kGone, kGone};
    uint32_t v[3] = {0, 0, 0};
    auto take = [&](int k, int a, int raster) {
        const uint8_t r = c->ref_idx[16 * a + raster];
        std::memcpy(&v[k], c->mvs + 32 * a + 2 * raster, 4);
        rn[k] = static_cast<int8_t>(r);
        v[k] = r == 0xFF ? 0 : v[k];
    };
    if (av & kAvA)
        take(0, addr - 1, 3);
    if (av & kAvB)
        take(1, above, 12);
    if (av & kAvC)
        take(2, above + 1, 12);
    else if (av & kAvD)
        take(2, above - 1, 15);
    return predict_packed(rn[0], v[0], rn[1], v[1], rn[2], v[2], ref, 0);
}

// parse_inter_plain with the partitions predicted from the grid (a 16x16 one from the
// arrays) and the macroblock's motion stored once, whole rows at a time.
int parse_inter(Ctx* c, MbState* m, dsp::BitReader& br)
{
    const int cls = m->mb_class;
    if (cls == kClassP16x16) {
        uint32_t ref;
        int dx, dy;
        if (read_ref(c, br, &ref) < 0 || read_mvd(br, &dx, &dy) < 0)
            return -1;
        const uint32_t mv = add_mvd(predict_whole(c, m, int(ref)), dx, dy);
        const int addr = m->addr;
        uint32_t v[16];
        for (uint32_t& e : v)
            e = mv;
        std::memset(c->ref_idx + 16 * addr, int(ref), 16);
        std::memset(c->ref_pic + 16 * addr, int(c->ref_list[ref].pic->words.id & 0xFF), 16);
        std::memcpy(c->mvs + 32 * addr, v, sizeof v);
        m->done = 0xFFFF;
        return 0;
    }
    MotionGrid g;
    grid_fill(c, m, &g);
    uint32_t ref[4];
    if (cls == kClassP16x8 || cls == kClassP8x16) {
        int dx, dy;
        for (int i = 0; i < 2; ++i)
            if (read_ref(c, br, &ref[i]) < 0)
                return -1;
        for (int i = 0; i < 2; ++i) {
            if (read_mvd(br, &dx, &dy) < 0)
                return -1;
            const int r = int(ref[i]);
            if (cls == kClassP16x8) {
                const int at = grid_at(0, 2 * i);
                grid_set<4, 2>(&g, at, r, add_mvd(grid_predict<4>(g, at, r, 1 + i), dx, dy));
            } else {
                const int at = grid_at(2 * i, 0);
                grid_set<2, 4>(&g, at, r, add_mvd(grid_predict<2>(g, at, r, 3 + i), dx, dy));
            }
        }
        const uint32_t r0 = ref[0], r1 = ref[1];
        if (cls == kClassP16x8)
            ref[0] = ref[1] = r0, ref[2] = ref[3] = r1;
        else
            ref[0] = ref[2] = r0, ref[1] = ref[3] = r1;
        grid_store(c, m, g, ref);
        return 0;
    }
    // 8x8 partitions (most often all four of one vector each: four 1 bits)
    uint32_t sub[4] = {0, 0, 0, 0};
    if (br.peek32() >> 28 == 15) {
        br.skip(4);
    } else {
        for (int i = 0; i < 4; ++i)
            if (read_ue_max(br, 3, &sub[i]) < 0)
                return -1;
    }
    if (read_quadrant_refs(c, br, cls, ref) < 0)
        return -1;
    for (int i = 0; i < 4; ++i) {
        const int at = grid_at(2 * (i & 1), 2 * (i >> 1)), r = int(ref[i]);
        auto part = [&]<int W, int H>(int pat) {
            int dx, dy;
            if (read_mvd(br, &dx, &dy) < 0)
                return false;
            grid_set<W, H>(&g, pat, r, add_mvd(grid_predict<W>(g, pat, r, 0), dx, dy));
            return true;
        };
        bool ok;
        switch (sub[i]) {
        case 0: ok = part.template operator()<2, 2>(at); break;
        case 1: ok = part.template operator()<2, 1>(at) && part.template operator()<2, 1>(at + 8); break;
        case 2: ok = part.template operator()<1, 2>(at) && part.template operator()<1, 2>(at + 1); break;
        default:
            ok = part.template operator()<1, 1>(at) && part.template operator()<1, 1>(at + 1) &&
                 part.template operator()<1, 1>(at + 8) && part.template operator()<1, 1>(at + 9);
            break;
        }
        if (!ok)
            return -1;
    }
    grid_store(c, m, g, ref);
    return 0;
}

// ---- residual

// The residual's blocks in reading order, j = 0..26: the Intra16x16 DC, the 16 luma
// blocks in decoding order, the two chroma DC blocks and the chroma AC blocks (Cb
// 0..3, then Cr). Their coefficient counts sit in a context of 8 columns per row with
// the neighbours' counts of the blocks left of and above each block beside them:
// luma (x, y) at row y + 1, column x + 1; Cb (x, y) at row y + 6, column x + 1, Cr at
// column x + 5. A neighbour outside the slice or the picture holds kNoCount.
constexpr uint8_t kNoCount = 17;
constexpr uint8_t kCountScratch = 63;  // where the DC blocks' counts go
struct ResidualBlock {
    uint8_t left, top;  // the neighbours' places in the context
    uint8_t put;        // where the block's own count goes
    uint8_t max[2];     // coefficients; in an Intra16x16 macroblock
    int8_t nc_or;       // -1 for chroma DC, whose nC is -1
    uint8_t words;      // whose words: 0 luma, 1 Cb, 2 Cr
};
constexpr ResidualBlock residual_block(int j)
{
    constexpr uint8_t kLumaAt[16] = {9, 10, 17, 18, 11, 12, 19, 20, 25, 26, 33, 34, 27, 28, 35, 36};
    if (j == 0)
        return {8, 1, kCountScratch, {16, 16}, 0, 0};
    if (j < 17) {
        const uint8_t at = kLumaAt[j - 1];
        return {uint8_t(at - 1), uint8_t(at - 8), at, {16, 15}, 0, 0};
    }
    if (j < 19)
        return {0, 0, kCountScratch, {4, 4}, -1, uint8_t(j - 16)};
    const int k = (j - 19) & 3, plane = (j - 19) >> 2;
    const uint8_t at = uint8_t(8 * ((k >> 1) + 6) + (k & 1) + 1 + 4 * plane);
    return {uint8_t(at - 1), uint8_t(at - 8), at, {15, 15}, 0, uint8_t(1 + plane)};
}
constexpr auto kResidualBlocks = [] {
    std::array<ResidualBlock, 27> t{};
    for (int j = 0; j < 27; ++j)
        t[j] = residual_block(j);
    return t;
}();
// nC of a block by the counts left (row) and above (column), each 0..16 or kNoCount:
// the mean of the two where both are there, else the one that is, else 0. One load
// in place of the steps (nc_plain), which the table is checked against here.
constexpr int nc_plain(int a, int b)
{
    if (a != kNoCount && b != kNoCount)
        return (a + b + 1) >> 1;
    return a != kNoCount ? a : (b != kNoCount ? b : 0);
}
constexpr auto kNc = [] {
    std::array<std::array<int8_t, 32>, kNoCount + 1> t{};
    for (int a = 0; a <= kNoCount; ++a)
        for (int b = 0; b <= kNoCount; ++b)
            t[a][b] = int8_t(nc_plain(a, b));
    return t;
}();
static_assert([] {
    bool same = nc_plain(3, 4) == 4 && nc_plain(kNoCount, 5) == 5 && nc_plain(16, kNoCount) == 16 &&
                nc_plain(kNoCount, kNoCount) == 0 && nc_plain(16, 16) == 16;
    for (int a = 0; a <= kNoCount; ++a)
        for (int b = 0; b <= kNoCount; ++b)
            same = same && kNc[a][b] == nc_plain(a, b) && kNc[a][b] >= 0 && kNc[a][b] <= 16;
    return same;
}());
// Bits 1..16 of the blocks of the coded 8x8 quadrants.
constexpr uint32_t quad_blocks(int cbp_luma)
{
    uint32_t bits = 0;
    for (int q = 0; q < 4; ++q)
        if (cbp_luma & (1 << q))
            bits |= 0xFu << (1 + 4 * q);
    return bits;
}
constexpr uint32_t kQuadBlocks[16] = {quad_blocks(0),  quad_blocks(1),  quad_blocks(2),  quad_blocks(3),
                                      quad_blocks(4),  quad_blocks(5),  quad_blocks(6),  quad_blocks(7),
                                      quad_blocks(8),  quad_blocks(9),  quad_blocks(10), quad_blocks(11),
                                      quad_blocks(12), quad_blocks(13), quad_blocks(14), quad_blocks(15)};

int parse_residual(Ctx* c, MbState* m)
{
    uint8_t* nnz = c->nnz + 24 * m->addr;
    const bool i16 = m->mb_class == kClassI16x16;

    alignas(16) uint8_t ctx[64] = {};
    if (m->avail & kAvB) {
        const uint8_t* t = c->nnz + 24 * (m->addr - c->width_mbs);
        std::memcpy(ctx + 1, t + 12, 4);
        ctx[41] = t[18], ctx[42] = t[19], ctx[45] = t[22], ctx[46] = t[23];
    } else {
        std::memset(ctx + 1, kNoCount, 4);
        ctx[41] = ctx[42] = ctx[45] = ctx[46] = kNoCount;
    }
    if (m->avail & kAvA) {
        const uint8_t* l = c->nnz + 24 * (m->addr - 1);
        ctx[8] = l[3], ctx[16] = l[7], ctx[24] = l[11], ctx[32] = l[15];
        ctx[48] = l[17], ctx[56] = l[19], ctx[52] = l[21], ctx[60] = l[23];
    } else {
        ctx[8] = ctx[16] = ctx[24] = ctx[32] = kNoCount;
        ctx[48] = ctx[56] = ctx[52] = ctx[60] = kNoCount;
    }

    uint32_t todo = (i16 ? 1u : 0u) | kQuadBlocks[m->cbp_luma & 15] | (m->cbp_chroma ? 3u << 17 : 0u) |
                    (m->cbp_chroma == 2 ? 0xFFu << 19 : 0u);
    // All blocks are read with one bit cache, put back into c->br at the end, where a
    // read past the end of the slice data is found. Each block's words follow those
    // before it of the same plane.
    dsp::h264::cavlc_fast::CacheBits bits(c->br);
    uint32_t* words[3] = {m->luma_word, m->chroma_word[0], m->chroma_word[1]};
    uint32_t coded = 0;
    int r = 0;
    for (; todo; todo &= todo - 1) {
        const int j = __builtin_ctz(todo);
        const ResidualBlock& rb = kResidualBlocks[j];
        // nC: the mean of the counts left and above where both are there, else the
        // one that is, else 0; -1 for chroma DC
        const int nc = kNc[ctx[rb.left]][ctx[rb.top]] | rb.nc_or;
        if (nc < -1 || nc > 16)
            __builtin_unreachable();  // counts are 0..16
        uint32_t*& out = words[rb.words];
        const int n = read_block_words(bits, nc, rb.max[i16], out);
        if (n < 0) {
            r = -1;
            break;
        }
        out += n;
        ctx[rb.put] = static_cast<uint8_t>(n);
        coded |= (n > 0 ? 1u : 0u) << j;
    }
    bits.finish(c->br);
    if (r < 0 || c->br.overrun)
        return -1;
    m->luma_coded = static_cast<uint16_t>(coded >> 1);
    m->chroma_coded[0] = static_cast<uint8_t>((coded >> 19) & 15);
    m->chroma_coded[1] = static_cast<uint8_t>((coded >> 23) & 15);
    m->dc_coded = static_cast<uint8_t>((coded & 1) | ((coded >> 16) & 6));
    // the last word of each residual
    m->luma_words = static_cast<uint16_t>(words[0] - m->luma_word);
    for (int p = 0; p < 2; ++p) {
        const int n = static_cast<int>(words[1 + p] - m->chroma_word[p]);
        m->chroma_words[p] = static_cast<uint8_t>(n);
        if (n > 0)
            m->chroma_word[p][n - 1] |= 1u;
    }
    if (m->mb_class == kClassI4x4) {
        // one residual per quadrant: its words are those of its four blocks
        int end = 0;
        for (int q = 0; q < 4; ++q) {
            const uint8_t* row = ctx + 9 + 16 * (q >> 1) + 2 * (q & 1);
            const int n = row[0] + row[1] + row[8] + row[9];
            end += n;
            m->quad_end[q] = static_cast<uint16_t>(end);
            if (n > 0)
                m->luma_word[end - 1] |= 1u;
        }
    } else if (m->luma_words > 0) {
        m->luma_word[m->luma_words - 1] |= 1u;
    }
    for (int y = 0; y < 4; ++y)
        std::memcpy(nnz + 4 * y, ctx + 8 * y + 9, 4);
    for (int y = 0; y < 2; ++y) {
        std::memcpy(nnz + 16 + 2 * y, ctx + 8 * y + 49, 2);
        std::memcpy(nnz + 20 + 2 * y, ctx + 8 * y + 53, 2);
    }
    return 0;
}

void clear_residual(MbState* m)
{
    m->luma_coded = 0;
    m->chroma_coded[0] = m->chroma_coded[1] = 0;
    m->dc_coded = 0;
    m->luma_words = 0;
    m->chroma_words[0] = m->chroma_words[1] = 0;
    m->quad_end[0] = m->quad_end[1] = m->quad_end[2] = m->quad_end[3] = 0;
}

// Which neighbours are there for prediction: decoded in this picture and in the same
// slice. (Along a row within a slice the left one always is; this is read afresh all
// the same, the slice may start anywhere.)
inline unsigned neighbour_avail_plain(const Ctx* c, const MbState* m)
{
    const int addr = m->addr, w = c->width_mbs;
    const uint32_t sid = c->slice_id[addr];
    auto usable = [&](int a) { return (c->mb_info[a] & kInfoDecoded) && c->slice_id[a] == sid; };
    unsigned avail = 0;
    if (m->col > 0 && usable(addr - 1))
        avail |= kAvA;
    if (m->row > 0) {
        if (usable(addr - w))
            avail |= kAvB;
        if (m->col < w - 1 && usable(addr - w + 1))
            avail |= kAvC;
        if (m->col > 0 && usable(addr - w - 1))
            avail |= kAvD;
    }
    return avail;
}

// The same without reading the arrays where there are no slice groups: a slice is then
// a run of macroblocks in raster order, each decoded before the next is parsed, so a
// neighbour is in the slice (and decoded) exactly when it does not come before the
// slice's first macroblock. (An address above that is not below the first is not
// negative: the row is not 0.)
[[gnu::always_inline]] inline unsigned neighbour_avail(const Ctx* c, const MbState* m)
{
    if (c->active_pps->num_slice_groups_minus1 != 0)
        return neighbour_avail_plain(c, m);
    const int addr = m->addr, w = c->width_mbs, col = m->col;
    const int first = static_cast<int>(c->sh.first_mb_in_slice);
    return (col > 0 && addr - 1 >= first ? kAvA : 0u) | (addr - w >= first ? kAvB : 0u) |
           (col < w - 1 && addr - w + 1 >= first ? kAvC : 0u) | (col > 0 && addr - w - 1 >= first ? kAvD : 0u);
}

// The information word and the arrays the neighbours and the deblocking read.
[[gnu::always_inline]] inline void store_mb_fields(Ctx* c, const MbState* m, int qp_db, int qpc_db, uint16_t coded)
{
    const int addr = m->addr;
    const bool intra = m->mb_class <= kClassPcm;
    c->coded_mask[addr] = coded;
    c->qp_db[addr] = static_cast<uint8_t>(qp_db);
    c->qpc_db[addr] = static_cast<uint8_t>(qpc_db);
    c->slice_idc[addr] = static_cast<int8_t>(c->sh.disable_deblocking_filter_idc);
    c->slice_off_a[addr] = static_cast<int8_t>(2 * c->sh.slice_alpha_c0_offset_div2);
    c->slice_off_b[addr] = static_cast<int8_t>(2 * c->sh.slice_beta_offset_div2);
    const uint32_t info = (uint32_t(c->slice_count) & kInfoSliceMask) |
                          uint32_t(c->sh.slice_type) << kInfoSliceTypeShift | uint32_t(m->mb_class) << kInfoClassShift |
                          (intra ? kInfoIntra : 0) | uint32_t(c->qp) << kInfoQpShift |
                          (m->avail & 0xFF) << kInfoNeighbourShift;
    // Decoded: the next macroblock's neighbours see this one so (a failed macroblock
    // stores nothing, and its commands are written whatever they hold).
    c->mb_info[addr] = info | kInfoDecoded;
}

// A skipped macroblock of a run whose length is known (m->skip_state > 0); m->avail
// is set. It carries the slice's QP and predicted motion and nothing else.
[[gnu::always_inline]] inline int skip_macroblock(Ctx* c, MbState* m)
{
    --m->skip_state;
    m->mb_class = kClassPSkip;
    m->cbp_luma = m->cbp_chroma = 0;
    if (skip_motion_fast(c, m) < 0)
        return -1;
    std::memset(c->modes + 16 * m->addr, 2, 16);
    std::memset(c->nnz + 24 * m->addr, 0, 24);
    clear_residual(m);
    // where the run ends, a coded macroblock follows directly or the slice ends
    const int result = m->skip_state > 0 || h264::more_rbsp_data(c->br) ? 1 : 0;
    m->qp = c->qp;
    m->qpc = c->qpc;
    store_mb_fields(c, m, c->qp, c->qpc, 0);
    return result;
}

}  // namespace

int skip_motion(Ctx* c, MbState* m) { return skip_motion_fast(c, m); }

int skip_motion_plain(Ctx* c, MbState* m) { return parse_skip(c, m); }

int inter_motion(Ctx* c, MbState* m, dsp::BitReader& br) { return parse_inter(c, m, br); }

int inter_motion_plain(Ctx* c, MbState* m, dsp::BitReader& br) { return parse_inter_plain(c, m, br); }
unsigned mb_neighbours(const Ctx* c, const MbState* m) { return neighbour_avail(c, m); }

unsigned mb_neighbours_plain(const Ctx* c, const MbState* m) { return neighbour_avail_plain(c, m); }

int parse_skipped_macroblock(Ctx* c, MbState* m)
{
    m->avail = neighbour_avail(c, m);
    m->intra_avail = m->avail;
    return skip_macroblock(c, m);
}

// Parses one macroblock into m and the per-macroblock arrays. 1 when more macroblocks
// follow in the slice, 0 at its end, -1 on a syntax error.
int parse_macroblock(Ctx* c, MbState* m)
{
    const int addr = m->addr;
    const bool p_slice = c->sh.slice_type == 0;
    const bool constrained = c->active_pps->constrained_intra_pred_flag;
    const int w = c->width_mbs;
    m->avail = neighbour_avail(c, m);
    m->intra_avail = m->avail;
    if (constrained) {
        auto inter = [&](int a) { return !(c->mb_info[a] & kInfoIntra); };
        if ((m->avail & kAvA) && inter(addr - 1))
            m->intra_avail &= ~kAvA;
        if ((m->avail & kAvB) && inter(addr - w))
            m->intra_avail &= ~kAvB;
        if ((m->avail & kAvC) && inter(addr - w + 1))
            m->intra_avail &= ~kAvC;
        if ((m->avail & kAvD) && inter(addr - w - 1))
            m->intra_avail &= ~kAvD;
    }

    uint8_t* ref = c->ref_idx + 16 * addr;
    uint8_t* modes = c->modes + 16 * addr;
    uint8_t* nnz = c->nnz + 24 * addr;
    // The fields before the residual are read through a reader of this function's own,
    // put back before the residual; after an error the position no longer matters.
    dsp::BitReader br = c->br;
    if (p_slice) {
        if (m->skip_state < 0) {
            uint32_t run;
            if (read_ue_max(br, uint32_t(c->pic_size), &run) < 0)
                return -1;
            m->skip_state = static_cast<int>(run);
        }
        c->br = br;
        if (m->skip_state > 0)
            return skip_macroblock(c, m);
    }
    uint32_t mb_type;
    if (read_ue_max(br, p_slice ? 30 : 25, &mb_type) < 0)
        return -1;
    m->mb_type = static_cast<int>(mb_type);
    uint32_t t = mb_type;
    if (p_slice && t < 5) {
        static constexpr uint8_t kInterClass[5] = {kClassP16x16, kClassP16x8, kClassP8x16, kClassP8x8, kClassP8x8Ref0};
        m->mb_class = kInterClass[t];
    } else {
        t -= p_slice ? 5 : 0;  // the intra types of a P slice follow its five inter ones
        m->mb_class = t == 0 ? kClassI4x4 : t == 25 ? kClassPcm : kClassI16x16;
    }
    bool intra = m->mb_class <= kClassPcm;
    if (intra)
        std::memset(ref, 0xFF, 16), std::memset(c->ref_pic + 16 * addr, 0, 16), std::memset(c->mvs + 32 * addr, 0, 64);
    if (m->mb_class == kClassPcm) {
        while (!br.byte_aligned())
            if (br.get1() != 0)
                return -1;
        for (int i = 0; i < 384; ++i)
            m->pcm[i] = static_cast<uint8_t>(br.get(8));
        if (br.overrun)
            return -1;
        std::memset(modes, 2, 16);
        std::memset(nnz, 16, 24);
        m->cbp_luma = 15;
        m->cbp_chroma = 2;
    } else if (m->mb_class == kClassI4x4) {
        if (parse_intra4x4_modes(c, m, br) < 0)
            return -1;
        std::memcpy(modes, m->modes4x4, 16);
    } else if (m->mb_class == kClassI16x16) {
        int v = static_cast<int>(t) - 1;
        m->i16_mode = v % 4;
        m->cbp_chroma = (v / 4) % 3;
        m->cbp_luma = v >= 12 ? 15 : 0;
        std::memset(modes, 2, 16);
    } else {
        std::memset(modes, 2, 16);
        if (parse_inter(c, m, br) < 0)
            return -1;
    }
    if (m->mb_class == kClassI4x4 || m->mb_class == kClassI16x16) {
        uint32_t cm;
        if (read_ue_max(br, 3, &cm) < 0)
            return -1;
        m->chroma_mode = static_cast<int>(cm);
        // Vertical, horizontal and plane prediction need their neighbours.
        unsigned ia = m->intra_avail;
        auto fits = [ia](bool vertical, bool horizontal, bool plane) {
            return !((vertical || plane) && !(ia & kAvB)) && !((horizontal || plane) && !(ia & kAvA)) &&
                   !(plane && !(ia & kAvD));
        };
        if (!fits(cm == 2, cm == 1, cm == 3))
            return -1;
        if (m->mb_class == kClassI16x16 && !fits(m->i16_mode == 0, m->i16_mode == 1, m->i16_mode == 3))
            return -1;
    }
    if (m->mb_class != kClassI16x16 && m->mb_class != kClassPcm) {
        uint32_t code;
        if (read_ue_max(br, 47, &code) < 0)
            return -1;
        int cbp = intra ? kCbpIntra[code] : kCbpInter[code];
        m->cbp_luma = cbp & 15;
        m->cbp_chroma = cbp >> 4;
    }
    if (m->mb_class == kClassPcm) {
        c->br = br;  // no residual
    } else if (m->cbp_luma || m->cbp_chroma || m->mb_class == kClassI16x16) {
        int32_t delta;
        if (read_se_bits(br, &delta) < 0 || delta < -26 || delta > 25)
            return -1;
        // (the sum lies in -26..76: one wrap at most)
        const int qp = c->qp + delta;
        c->qp = qp < 0 ? qp + 52 : (qp >= 52 ? qp - 52 : qp);
        c->qpc = dsp::h264::chroma_qp(c->qp, c->active_pps->chroma_qp_index_offset);
        c->br = br;
        if (parse_residual(c, m) < 0)
            return -1;
    } else {
        c->br = br;
        std::memset(nnz, 0, 24);
        clear_residual(m);
    }
    if (p_slice)
        m->skip_state = -1;
    if (c->br.overrun)
        return -1;
    const int result = h264::more_rbsp_data(c->br) ? 1 : 0;
    m->qp = c->qp;
    m->qpc = c->qpc;
    if (m->mb_class == kClassPcm)
        store_mb_fields(c, m, 0, dsp::h264::chroma_qp(0, c->active_pps->chroma_qp_index_offset), 0xFFFF);
    else
        store_mb_fields(c, m, c->qp, c->qpc, raster_bits(m->luma_coded));
    return result;
}

}  // namespace h264hw
