#include "platform/vaccel/vaccel_exec.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "dsp/h264_deblock.h"
#include "dsp/h264_intra.h"
#include "dsp/h264_mc.h"
#include "dsp/h264_tables.h"
#include "dsp/h264_transform.h"

namespace plat::vaccel {

namespace h = dsp::h264;

namespace {

// A parsed residual: each block's coefficients dequantised at their raster positions.
struct Residual {
    int qp = 0;
    uint32_t kind = 0;
    bool dc = false;
    uint32_t mask = 0;      // blocks present (decoding order / chroma raster)
    int32_t dc_levels[16];  // scan order
    int32_t coef[16][16];   // [block][raster position]; only blocks in mask are set
    bool ac[16];            // [block]: a coefficient besides the first is nonzero
};

class Reader {
public:
    Reader(const uint32_t* w, uint32_t n) : m_w(w), m_n(n) {}
    bool done() const { return m_i >= m_n; }
    bool has() const { return m_i < m_n; }
    uint32_t peek() const { return m_w[m_i]; }
    uint32_t next() { return m_w[m_i++]; }
    uint32_t pos() const { return m_i; }
    void seek(uint32_t i) { m_i = i; }
    const uint32_t* words() const { return m_w; }
    uint32_t size() const { return m_n; }

private:
    const uint32_t* m_w;
    uint32_t m_n;
    uint32_t m_i = 0;
};

// Reads the coefficient words of one block from scan position first on. Each is given
// to put(scan position, level). false when malformed; *last is set when the word ending
// the whole residual was seen; *top is the scan position of the block's last word.
template <typename Put>
[[gnu::always_inline]] inline bool read_block_with(Reader& r, int first, int max_count, bool* last, int* top, Put put)
{
    int pos = first - 1;
    // Every word moves on by one position at least, so the run check stops a block
    // after max_count + 1 words: where that many are left, the buffer's end needs no
    // test per word. (The words are walked in a local; the reader moves once.)
    if (r.size() - r.pos() > uint32_t(max_count)) {
        const uint32_t* const start = r.words() + r.pos();
        const uint32_t* p = start;
        for (;;) {
            const uint32_t w = *p++;
            pos += 1 + int((w >> 2) & 0x3FFF);
            if (pos >= first + max_count) {
                r.seek(r.pos() + uint32_t(p - start));
                report_violation("coefficient run past the end of the block");
                return false;
            }
            put(pos, static_cast<int16_t>(w >> 16));
            if (w & 3) {
                r.seek(r.pos() + uint32_t(p - start));
                *top = pos;
                if (w & 1) {
                    *last = true;
                    if (!(w & 2)) {
                        report_violation("last coefficient word does not end its block");
                        return false;
                    }
                }
                return true;
            }
        }
    }
    for (;;) {
        if (!r.has()) {
            report_violation("coefficients run past the buffer");
            return false;
        }
        uint32_t w = r.next();
        int run = (w >> 2) & 0x3FFF;
        pos += 1 + run;
        if (pos >= first + max_count) {
            report_violation("coefficient run past the end of the block");
            return false;
        }
        put(pos, static_cast<int16_t>(w >> 16));
        *top = pos;
        if (w & 1) {
            *last = true;
            if (!(w & 2)) {
                report_violation("last coefficient word does not end its block");
                return false;
            }
            return true;
        }
        if (w & 2)
            return true;
    }
}

// Levels in scan order into levels[first..] (the DC blocks).
bool read_block(Reader& r, int first, int max_count, int32_t* levels, bool* last)
{
    int top;
    return read_block_with(r, first, max_count, last, &top, [&](int pos, int32_t level) { levels[pos] = level; });
}

// For each QP % 6, per scan position: the level scale (kLevelScale[q][kZigzag4x4[pos]])
// and the raster position. Both are found from one row, beside each other.
struct ScanRow {
    uint8_t scale[16];
    uint8_t raster[16];
};
struct ScanScales {
    ScanRow s[6];
    ScanScales()
    {
        for (int q = 0; q < 6; ++q)
            for (int pos = 0; pos < 16; ++pos) {
                s[q].scale[pos] = h::kLevelScale[q][h::kZigzag4x4[pos]];
                s[q].raster[pos] = h::kZigzag4x4[pos];
            }
    }
};
const ScanScales kScanScales;

// A 4x4 block's coefficients from scan position first on, dequantised at their raster
// positions in coef (all 16 are written); *ac: one besides the first is nonzero.
// row and shift: the dequantisation of the block's QP (its row of kScanScales,
// QP / 6), taken once per residual.
[[gnu::always_inline]] inline bool read_block_coef(Reader& r, int first, const ScanRow* row, int shift, int32_t* coef,
                                                   bool* last, bool* ac)
{
    std::memset(coef, 0, 16 * sizeof *coef);
    int top = 0;
    const bool ok = read_block_with(r, first, 16 - first, last, &top, [&](int pos, int32_t level) {
        // h::dequant(level, qp, raster position): a 16-bit level times a scale below 32,
        // shifted by at most 8, stays within 29 bits, so 32-bit arithmetic is exact
        // before the bound. (The bound is reached only by levels no conforming stream
        // has: a branch seldom taken costs less than bounding every value.)
        int32_t v = level * int32_t(row->scale[pos]) * (1 << shift);
        if (uint32_t(v + (1 << 21)) > uint32_t(2 << 21)) [[unlikely]]
            v = v < 0 ? -(1 << 21) : 1 << 21;
        coef[row->raster[pos]] = v;
    });
    // Scan positions rise word by word: a block whose last word is past the first
    // position may have more than a DC (a level of 0 there only costs the full transform,
    // which gives what the DC-only one gives).
    *ac = top != 0;
    return ok;
}

// How the two low bits of a coefficient word (bit 1: it ends its block, bit 0: it ends
// the residual) move the count of blocks left, which counts up to 0: a block ended by
// one, the residual's end by enough to leave the loop whatever is left (kResidualEnd,
// taken off again after it). One test then ends the loop on either.
constexpr ptrdiff_t kResidualEnd = 64;
constexpr ptrdiff_t kLeftStep[4] = {0, kResidualEnd, 1, kResidualEnd + 1};
// What the scan position (in bytes: 4 per place) becomes after a word, by the same two
// bits: kept, or reset where the block ends (the next block's first place minus one:
// and-ed with kPosKeep from place 1 on, or-ed with kPosReset from place 0 on).
constexpr size_t kPosKeep[4] = {~size_t(0), ~size_t(0), 0, 0};
constexpr size_t kPosReset[4] = {0, 0, ~size_t(3), ~size_t(3)};

// The 4-byte value at byte offset off of an int32 table.
[[gnu::always_inline]] inline int32_t at_offset(const int32_t* table, size_t off)
{
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(table) + off, sizeof v);
    return v;
}

// Bounds every coefficient of the residual's blocks to +-2^21 (only levels no conforming
// stream has go beyond it).
[[gnu::cold]] [[gnu::noinline]] void bound_coefficients(Residual* res)
{
    for (uint32_t z = res->mask; z; z &= z - 1)
        for (int32_t& v : res->coef[std::countr_zero(z)])
            v = std::clamp(v, -(1 << 21), 1 << 21);
}

// The coefficient words of a residual's 4x4 blocks (those of its mask, each from scan
// position First on), read in one pass: a word ending its block moves the writing on to
// the next block of the mask by arithmetic, not by leaving a loop per block (how many
// words a block has follows no pattern, so that exit was mispredicted block by block).
// Checked: the buffer's end is tested per word (where fewer words are left than the
// blocks can take). scaled: the scan positions' level scales, shifted by QP / 6; place:
// their raster places, in bytes.
template <bool Checked, int First>
[[gnu::always_inline]] inline bool read_mask_blocks(Reader& r, Residual* res, const int32_t* scaled,
                                                    const int32_t* place)
{
    const uint32_t* const start = r.words() + r.pos();
    const uint32_t* const end = r.words() + r.size();
    const uint32_t* p = start;
    // the mask's blocks in order (as their place in coef, in bytes), cleared; from scan
    // position 1 on, every coded block may have more than a DC
    uint16_t at[16];
    size_t n = 0;
    for (uint32_t z = res->mask; z; z &= z - 1) {
        const int b = std::countr_zero(z);
        std::memset(res->coef[b], 0, sizeof res->coef[0]);
        if (First == 1)
            res->ac[b] = true;
        at[n++] = uint16_t(b * sizeof res->coef[0]);
    }
    char* const coef = reinterpret_cast<char*>(res->coef[0]);
    // left: minus the number of blocks not yet ended, the one being read at
    // blocks_end[left] (counting up to 0 or past it, the loop's end test is its sign)
    const uint16_t* const blocks_end = at + n;
    ptrdiff_t left = -ptrdiff_t(n);
    // the scan position in bytes (unsigned and wide: it indexes)
    size_t pos = (size_t(First) - 1) * 4;
    // every product plus 2^21, or-ed: within 22 bits where none is past the bound
    uint32_t over = 0;
    uint32_t w;
    for (;;) {
        if (Checked && p == end) {
            r.seek(r.pos() + uint32_t(p - start));
            report_violation("coefficients run past the buffer");
            return false;
        }
        const size_t b = blocks_end[left];
        w = *p++;
        pos += 4 + (w & 0xFFFC);
        if (pos > 15 * 4) [[unlikely]] {
            r.seek(r.pos() + uint32_t(p - start));
            report_violation("coefficient run past the end of the block");
            return false;
        }
        // h::dequant(level, qp, raster position): a 16-bit level times a scale below 32,
        // shifted by at most 8, stays within 29 bits, so 32-bit arithmetic is exact
        // before the bound, which is applied after the residual where a value is past it
        // (a branch per word costs more than one seldom taken per residual).
        const int32_t v = int32_t(static_cast<int16_t>(w >> 16)) * at_offset(scaled, pos);
        over |= uint32_t(v + (1 << 21));
        std::memcpy(coef + b + size_t(at_offset(place, pos)), &v, sizeof v);
        // Scan positions rise word by word: a block whose last word is past the first
        // position may have more than a DC (a level of 0 there only costs the full
        // transform, which gives what the DC-only one gives).
        if (First == 0)
            res->ac[b / sizeof res->coef[0]] = pos != 0;
        const uint32_t flags = w & 3;
        left += kLeftStep[flags];
        pos = First == 0 ? pos | kPosReset[flags] : pos & kPosKeep[flags];
        if (left >= 0)
            break;
    }
    r.seek(r.pos() + uint32_t(p - start));
    if (w & 1) {
        if (!(w & 2)) {
            report_violation("last coefficient word does not end its block");
            return false;
        }
        if (left != kResidualEnd) {
            report_violation("residual ends before its last block");
            return false;
        }
        if (over >> 22) [[unlikely]]
            bound_coefficients(res);
        return true;
    }
    report_violation("residual without its last word");
    return false;
}

bool read_residual(Reader& r, Residual* res)
{
    uint32_t hdr = r.next();
    res->qp = (hdr >> 20) & 63;
    res->kind = (hdr >> 17) & 3;
    res->dc = (hdr >> 16) & 1;
    res->mask = hdr & 0xFFFF;
    if (res->qp > 51 || res->kind == 3 || (res->kind == kResChroma && (res->mask & ~0xFu)) ||
        (res->dc && res->kind == kResInterLuma)) {
        report_violation("bad residual header");
        return false;
    }
    if (!res->dc && !res->mask) {
        report_violation("empty residual");
        return false;
    }
    if (res->dc) {
        // (the DC levels are read only where dc is set: only then are they cleared)
        std::memset(res->dc_levels, 0, sizeof res->dc_levels);
        int n = res->kind == kResChroma ? 4 : 16;
        bool last = false;
        if (!read_block(r, 0, n, res->dc_levels, &last))
            return false;
        if (last != !res->mask) {
            report_violation(last ? "residual ends before its last block" : "residual without its last word");
            return false;
        }
        if (last)
            return true;
    }
    const ScanRow* const row = &kScanScales.s[res->qp % 6];
    const int shift = res->qp / 6;
    // the scan positions' scales, shifted (one product per word), and raster places in
    // bytes
    alignas(16) int32_t scaled[16];
    alignas(16) int32_t place[16];
    for (int k = 0; k < 16; ++k) {
        scaled[k] = int32_t(row->scale[k]) << shift;
        place[k] = int32_t(row->raster[k]) * 4;
    }
    // Every word moves on by one position at least, so the run check ends a block after
    // one word more than it has places: where more words are left than all the blocks
    // have places, the buffer's end needs no test per word.
    const uint32_t left = r.size() - r.pos();
    const uint32_t blocks = uint32_t(std::popcount(res->mask));
    if (res->kind == kResInterLuma)
        return left > blocks * 16 ? read_mask_blocks<false, 0>(r, res, scaled, place)
                                  : read_mask_blocks<true, 0>(r, res, scaled, place);
    return left > blocks * 15 ? read_mask_blocks<false, 1>(r, res, scaled, place)
                              : read_mask_blocks<true, 1>(r, res, scaled, place);
}

inline int block_x(int blk) { return ((blk >> 2) & 1) * 8 + (blk & 1) * 4; }
inline int block_y(int blk) { return ((blk >> 3) & 1) * 8 + ((blk >> 1) & 1) * 4; }

// Adds a 4x4 residual block (dequantised coefficients in raster order, ac: any besides
// the first nonzero) to dst; coef may be overwritten.
inline void add_block(uint8_t* dst, ptrdiff_t stride, int32_t* coef, bool ac)
{
    if (ac)
        h::idct4x4_add(dst, stride, coef);
    else
        h::idct4x4_dc_add(dst, stride, coef[0]);
}

// Blocks b and b + 1 of a residual, side by side at dst: where both have coefficients
// and one has more than a DC, both are transformed in one pass.
inline void add_two_blocks(uint8_t* dst, ptrdiff_t stride, Residual& res, int b)
{
    if (((res.mask >> b) & 3) == 3 && (res.ac[b] || res.ac[b + 1])) {
        h::idct4x4_add_pair(dst, stride, res.coef[b], res.coef[b + 1]);
        return;
    }
    if (res.mask & (1u << b))
        add_block(dst, stride, res.coef[b], res.ac[b]);
    if (res.mask & (2u << b))
        add_block(dst + 4, stride, res.coef[b + 1], res.ac[b + 1]);
}

// The four blocks of an 8x8 area at dst, blocks (4 in a row of coef) of which those
// of mask4 have coefficients, the others none; dc: their DC values (the blocks' own
// first coefficients replaced) at dc[0], dc[1], dc[row], dc[row + 1]. All four are
// transformed in one pass (a block without coefficients only costs the full transform,
// which gives what adding its DC gives).
inline void add_quad_dc(uint8_t* dst, ptrdiff_t stride, int32_t (*blocks)[16], uint32_t mask4, const int32_t* dc,
                        int row)
{
    if (mask4 != 15)
        for (int k = 0; k < 4; ++k)
            if (!(mask4 & (1u << k)))
                std::memset(blocks[k], 0, sizeof blocks[0]);
    blocks[0][0] = dc[0];
    blocks[1][0] = dc[1];
    blocks[2][0] = dc[row];
    blocks[3][0] = dc[row + 1];
    h::idct4x4_add_quad(dst, stride, blocks[0]);
}

// Applies a luma residual of kind 0 or 1 to the macroblock at (x, y). Blocks 4q .. 4q + 3
// (decoding order) make up the 8x8 quadrant q in raster order.
void apply_luma_residual(const SurfaceDesc& s, int x, int y, Residual& res)
{
    uint8_t* base = s.y + y * s.pitch_y + x;
    const ptrdiff_t pitch = s.pitch_y;
    if (res.kind == kResInterLuma) {
        for (int q = 0; q < 4; ++q) {
            const uint32_t m4 = (res.mask >> (4 * q)) & 15;
            if (!m4)
                continue;
            uint8_t* const at = base + (q >> 1) * 8 * pitch + (q & 1) * 8;
            if (m4 == 15) {
                h::idct4x4_add_quad(at, pitch, res.coef[4 * q]);
                continue;
            }
            if (m4 & 3)
                add_two_blocks(at, pitch, res, 4 * q);
            if (m4 & 12)
                add_two_blocks(at + 4 * pitch, pitch, res, 4 * q + 2);
        }
        return;
    }
    int32_t dcs[16] = {};
    if (res.dc) {
        int32_t c[16] = {};
        for (int k = 0; k < 16; ++k)
            c[h::kZigzag4x4[k]] = res.dc_levels[k];
        h::luma_dc_dequant(c, res.qp, dcs);
    }
    for (int q = 0; q < 4; ++q) {
        const uint32_t m4 = (res.mask >> (4 * q)) & 15;
        uint8_t* const at = base + (q >> 1) * 8 * pitch + (q & 1) * 8;
        // the quadrant's DCs in the raster of the 4x4 grid of blocks
        const int32_t* const dc = dcs + (q >> 1) * 8 + (q & 1) * 2;
        if (m4) {
            add_quad_dc(at, pitch, res.coef + 4 * q, m4, dc, 4);
        } else if (dc[0] | dc[1] | dc[4] | dc[5]) {
            const int32_t four[4] = {dc[0], dc[1], dc[4], dc[5]};
            h::idct4x4_dc_add_quad(at, pitch, four);
        }
    }
}

// h::chroma_dc_dequant of levels read from coefficient words (16 bits): a sum of four
// times a scale of at most 18 << 8 stays below 2^30, so 32-bit arithmetic is exact.
inline void chroma_dc_of_words(const int32_t* c, int qp, int32_t* out)
{
    const int32_t a = c[0] + c[1], b = c[0] - c[1], cc = c[2] + c[3], dd = c[2] - c[3];
    const int32_t f[4] = {a + cc, b + dd, a - cc, b - dd};
    const int32_t scale = int32_t(h::kLevelScale[qp % 6][0]) * (1 << (qp / 6));
    for (int i = 0; i < 4; ++i)
        out[i] = std::min(std::max((f[i] * scale) >> 1, -(1 << 21)), 1 << 21);
}

void apply_chroma_residual(uint8_t* base, ptrdiff_t stride, Residual& res)
{
    int32_t dcs[4] = {};
    if (res.dc)
        chroma_dc_of_words(res.dc_levels, res.qp, dcs);
    if (!res.mask) {  // DC levels alone (a residual has at least one block)
        h::idct4x4_dc_add_quad(base, stride, dcs);
        return;
    }
    add_quad_dc(base, stride, res.coef, res.mask, dcs, 2);
}

// Neighbour samples of a block at (x, y) of a plane, 128 where the plane ends.
struct Neighbours {
    uint8_t top[17];
    uint8_t left[16];
    int corner;
};

// (inlined: with the block's size known at each call the copies take their fixed form)
[[gnu::always_inline]] inline void gather(const uint8_t* plane, int pitch, int pw, int x, int y, int w, int h,
                                          int top_n, Neighbours* n)
{
    // the whole row is there: one fixed-size copy
    if (y > 0 && x + top_n <= pw && top_n == 16) {
        std::memcpy(n->top, plane + (y - 1) * pitch + x, 16);
    } else if (y > 0 && x + top_n <= pw && top_n == 8) {
        std::memcpy(n->top, plane + (y - 1) * pitch + x, 8);
    } else {
        for (int i = 0; i < top_n; ++i) {
            int sx = x + i;
            n->top[i] = (y > 0 && sx < pw) ? plane[(y - 1) * pitch + sx] : 128;
        }
    }
    // (unrolled: a loop of 8 or 16 rounds mispredicts its end)
    if (x > 0) {
        const uint8_t* const column = plane + y * pitch + x - 1;
#pragma GCC unroll 16
        for (int j = 0; j < h; ++j)
            n->left[j] = column[j * pitch];
    } else {
        std::memset(n->left, 128, size_t(h));
    }
    n->corner = (x > 0 && y > 0) ? plane[(y - 1) * pitch + x - 1] : 128;
    (void)w;
}

// The neighbours of the 4x4 luma block at (x, y) as gather gives them, the samples
// above-right replaced by the last one above where they are not to be used (tr false)
// or lie outside the picture. Each array is written in one store, so that the
// predictor may read it a word at a time without waiting for byte stores to be done.
[[gnu::always_inline]] inline void gather4x4(const SurfaceDesc& s, int x, int y, bool tr, uint8_t* top, uint8_t* left,
                                             int* corner)
{
    const ptrdiff_t pitch = s.pitch_y;
    const uint8_t* const at = s.y + y * pitch + x;
    const bool wide = x + 8 <= int(s.width_y);
    uint64_t t = 0x8080808080808080ull;
    if (y > 0) {
        if (wide) {
            std::memcpy(&t, at - pitch, 8);
        } else {
            uint32_t lo;
            std::memcpy(&lo, at - pitch, 4);
            t = (t & ~uint64_t(0xFFFFFFFF)) | lo;
        }
    }
    // (the choice made by a mask: whether a mode uses the samples above-right follows
    // no pattern a branch could learn)
    const uint64_t fill = (t & 0xFFFFFFFF) | ((t >> 24 & 0xFF) * 0x01010101ull) << 32;
    const uint64_t keep = uint64_t(0) - uint64_t(tr & wide);
    t = (t & keep) | (fill & ~keep);
    std::memcpy(top, &t, 8);
    uint32_t l = 0x80808080;
    if (x > 0)
        l = uint32_t(at[-1]) | uint32_t(at[pitch - 1]) << 8 | uint32_t(at[2 * pitch - 1]) << 16 |
            uint32_t(at[3 * pitch - 1]) << 24;
    std::memcpy(left, &l, 4);
    *corner = (x > 0 && y > 0) ? at[-pitch - 1] : 128;
}

// A 4x4 mode code as the standard's 4x4 mode (-1: unknown), its availability bits and
// whether the samples above-right are to be used, one entry per 4-bit code.
struct Mode4x4 {
    int8_t mode;
    uint8_t avail;
    bool top_right;
};
constexpr Mode4x4 kMode4x4[16] = {
    {h::kI4DC, 0, false},  {h::kI4DC, 1, false}, {h::kI4DC, 2, false},  {h::kI4DC, 3, false},
    {h::kI4V, 3, false},   {h::kI4H, 3, false},  {h::kI4DDL, 3, false}, {h::kI4DDL, 3, true},
    {h::kI4DDR, 3, false}, {h::kI4VR, 3, false}, {h::kI4HD, 3, false},  {h::kI4HU, 3, false},
    {h::kI4VL, 3, false},  {h::kI4VL, 3, true},  {-1, 3, false},        {-1, 3, false},
};
static_assert(kModeDC == 0 && kModeV == 4 && kModeH == 5 && kModeDDL == 6 && kModeDDR == 8 && kModeVR == 9 &&
                  kModeHD == 10 && kModeHU == 11 && kModeVL == 12,
              "kMode4x4 follows the mode codes");

// Maps a mode code to the standard's 4x4 mode and availability bits; -1 if unknown.
inline int code_to_4x4(uint32_t code, unsigned* avail, bool* top_right)
{
    const Mode4x4& m = kMode4x4[code & 15];
    *avail = m.avail;
    *top_right = m.top_right;
    return m.mode;
}

// 16x16 and chroma: -1 if unknown.
int code_to_large(uint32_t code, bool chroma, unsigned* avail)
{
    *avail = 3;
    if (code <= 3) {
        *avail = code;
        return chroma ? h::kIcDC : h::kI16DC;
    }
    if (code == kModeV)
        return chroma ? h::kIcV : h::kI16V;
    if (code == kModeH)
        return chroma ? h::kIcH : h::kI16H;
    if (code == kModePlane)
        return chroma ? h::kIcPlane : h::kI16Plane;
    return -1;
}

bool needs_top(int mode4) { return mode4 != h::kI4H && mode4 != h::kI4HU && mode4 != h::kI4DC; }
bool needs_left(int mode4) { return mode4 != h::kI4V && mode4 != h::kI4DDL && mode4 != h::kI4VL && mode4 != h::kI4DC; }

bool mb_inside(const SurfaceDesc& s, int x, int y)
{
    return x >= 0 && y >= 0 && (x & 15) == 0 && (y & 15) == 0 && x + 16 <= int(s.width_y) && y + 16 <= int(s.height_y);
}

bool exec_intra(SurfaceDesc& cur, Reader& r)
{
    uint32_t w = r.next();
    if (((w >> 8) & 0xFF) != cur.id || (w & 0xFF)) {
        report_violation("intra macroblock names another surface");
        return false;
    }
    if (!r.has() || (r.peek() & 0xF8000000) != kCmdPredPos) {
        report_violation("intra macroblock without its position");
        return false;
    }
    w = r.next();
    int x = (w >> 2) & 0x7FF, y = (w >> 13) & 0x7FF;
    bool i16 = w & 1;
    if ((w & 2) || !mb_inside(cur, x, y)) {
        report_violation("intra macroblock outside the surface");
        return false;
    }
    int pitch = cur.pitch_y;
    uint8_t* mb = cur.y + y * pitch + x;
    if (i16) {
        if (!r.has() || (r.peek() & 0xFFFFFFF0) != kCmdMode) {
            report_violation("intra 16x16 without its mode");
            return false;
        }
        unsigned avail;
        int mode = code_to_large(r.next() & 15, false, &avail);
        if (mode < 0) {
            report_violation("unknown 16x16 mode");
            return false;
        }
        if ((mode != h::kI16DC) && ((mode != h::kI16H && y == 0) || (mode != h::kI16V && x == 0)))
            report_violation("16x16 prediction from outside the picture");
        Neighbours n;
        gather(cur.y, pitch, cur.width_y, x, y, 16, 16, 16, &n);
        h::pred16x16(mb, pitch, mode, n.top, n.left, n.corner, avail);
        if (r.has() && (r.peek() & 0xF0000000) == kCmdResidual) {
            Residual res;
            if (!read_residual(r, &res))
                return false;
            if (res.kind != kResIntra16x16) {
                report_violation("16x16 macroblock with a residual of another kind");
                return false;
            }
            apply_luma_residual(cur, x, y, res);
        }
    } else {
        if (!r.has() || (r.peek() & 0xFC0FFFFF) != kCmdQp4x4) {
            report_violation("intra 4x4 without its QP word");
            return false;
        }
        int qp = (r.next() >> 20) & 63;
        if (qp > 51) {
            report_violation("QP above 51");
            return false;
        }
        for (int q = 0; q < 4; ++q) {
            if (!r.has() || (r.peek() & 0xFFC00000) != kCmdQuadrant || ((r.peek() >> 16) & 3) != uint32_t(q)) {
                report_violation("intra 4x4 quadrant out of order");
                return false;
            }
            uint32_t qw = r.next();
            uint32_t coded = (qw >> 18) & 15;
            int32_t coef[4][16];
            bool ac[4];
            bool last = false;
            for (int k = 0; k < 4; ++k) {
                if (!(coded & (1u << k)))
                    continue;
                if (last) {
                    report_violation("quadrant coefficients end early");
                    return false;
                }
                if (!read_block_coef(r, 0, &kScanScales.s[qp % 6], qp / 6, coef[k], &last, &ac[k]))
                    return false;
            }
            if (coded && !last) {
                report_violation("quadrant coefficients without their last word");
                return false;
            }
            for (int k = 0; k < 4; ++k) {
                int blk = 4 * q + k;
                int bx = x + block_x(blk), by = y + block_y(blk);
                unsigned avail;
                bool tr;
                int mode = code_to_4x4((qw >> (4 * k)) & 15, &avail, &tr);
                if (mode < 0) {
                    report_violation("unknown 4x4 mode");
                    return false;
                }
                if ((needs_top(mode) && by == 0) || (needs_left(mode) && bx == 0))
                    report_violation("4x4 prediction from outside the picture");
                uint8_t top[8], left[4];
                int corner;
                gather4x4(cur, bx, by, tr, top, left, &corner);
                uint8_t* dst = cur.y + by * pitch + bx;
                h::pred4x4(dst, pitch, mode, top, left, corner, avail);
                // (the full transform whatever the block holds: it gives what the DC-only
                // one gives, and whether a block has more than a DC is hard to foresee)
                if (coded & (1u << k))
                    h::idct4x4_add(dst, pitch, coef[k]);
            }
        }
    }
    if (!r.has() || r.next() != (kCmdLumaEnd | uint32_t(y) << 11 | uint32_t(x))) {
        report_violation("intra luma without its end word");
        return false;
    }
    for (uint32_t p = 2; p <= 3; ++p) {
        int cx = x / 2, cy = y / 2;
        if (!r.has() || r.next() != (kCmdPredPos | uint32_t(cy) << 13 | uint32_t(cx) << 2 | p)) {
            report_violation("chroma prediction word missing");
            return false;
        }
        if (!r.has() || (r.peek() & 0xFFFFFFF0) != kCmdMode) {
            report_violation("chroma without its mode");
            return false;
        }
        unsigned avail;
        int mode = code_to_large(r.next() & 15, true, &avail);
        if (mode < 0) {
            report_violation("unknown chroma mode");
            return false;
        }
        uint8_t* plane = p == 2 ? cur.u : cur.v;
        int cp = cur.pitch_c;
        Neighbours n;
        gather(plane, cp, cur.width_c, cx, cy, 8, 8, 8, &n);
        h::pred_chroma8x8(plane + cy * cp + cx, cp, mode, n.top, n.left, n.corner, avail);
        if (r.has() && (r.peek() & 0xF0000000) == kCmdResidual) {
            Residual res;
            if (!read_residual(r, &res))
                return false;
            if (res.kind != kResChroma) {
                report_violation("chroma with a residual of another kind");
                return false;
            }
            apply_chroma_residual(plane + cy * cp + cx, cp, res);
        }
        if (!r.has() || r.next() != (kCmdChromaEnd | uint32_t(cy) << 11 | uint32_t(cx))) {
            report_violation("chroma without its end word");
            return false;
        }
    }
    return true;
}

struct Mc {
    SurfaceDesc* ref;
    int dx, dy;  // offset inside the macroblock, in the plane's samples
    int px, py;
};

inline int sext14(uint32_t v) { return static_cast<int>(v << 18) >> 18; }

// A prediction of w x h samples: one motion block, or neighbouring ones that share a
// reference and a vector and so predict as one larger block (sample for sample alike).
struct MergedMc {
    Mc mc;
    int w, h;
};

class Merger {
public:
    // blocks: n motion blocks of bw x bh tiling a lim x lim area exactly once each, in
    // any order; unit: position units per sample (4 luma, 8 chroma).
    // bw and bh are powers of two: positions are divided by shifting.
    Merger(const Mc* blocks, int n, int bw, int bh, int lim, int unit)
        : m_blocks(blocks), m_bw(bw), m_bh(bh), m_cols(lim >> __builtin_ctz(unsigned(bw))),
          m_rows(lim >> __builtin_ctz(unsigned(bh)))
    {
        const int sx = __builtin_ctz(unsigned(bw)), sy = __builtin_ctz(unsigned(bh));
        m_ok = n == m_cols * m_rows && n <= 16;
        for (int i = 0; i < 16; ++i)
            m_grid[i] = -1;
        for (int i = 0; m_ok && i < n; ++i) {
            const Mc& m = blocks[i];
            if ((m.dx & (bw - 1)) || (m.dy & (bh - 1))) {
                m_ok = false;
                break;
            }
            int slot = (m.dy >> sy) * m_cols + (m.dx >> sx);
            if (m_grid[slot] >= 0)
                m_ok = false;
            m_grid[slot] = i;
            // the vector, from the block's position and its place in the section
            m_key[slot] = Key{m.ref, m.px - unit * m.dx, m.py - unit * m.dy};
        }
    }
    bool ok() const { return m_ok; }
    int cols() const { return m_cols; }
    int rows() const { return m_rows; }

    // Emits the region of gw x gh blocks at (gx, gy): whole if uniform, else in halves
    // (across, then down) or quarters.
    void emit(int gx, int gy, int gw, int gh, MergedMc* out, int* count) const
    {
        if (uniform(gx, gy, gw, gh)) {
            out[(*count)++] = MergedMc{m_blocks[m_grid[gy * m_cols + gx]], gw * m_bw, gh * m_bh};
            return;
        }
        if (gw == 1 && gh == 1)
            return;  // unreachable: a single block is uniform
        if (gh > 1 && uniform(gx, gy, gw, gh / 2) && uniform(gx, gy + gh / 2, gw, gh / 2)) {
            emit(gx, gy, gw, gh / 2, out, count);
            emit(gx, gy + gh / 2, gw, gh / 2, out, count);
            return;
        }
        if (gw > 1 && uniform(gx, gy, gw / 2, gh) && uniform(gx + gw / 2, gy, gw / 2, gh)) {
            emit(gx, gy, gw / 2, gh, out, count);
            emit(gx + gw / 2, gy, gw / 2, gh, out, count);
            return;
        }
        int hw = gw > 1 ? gw / 2 : 1, hh = gh > 1 ? gh / 2 : 1;
        for (int y = gy; y < gy + gh; y += hh)
            for (int x = gx; x < gx + gw; x += hw)
                emit(x, y, hw, hh, out, count);
    }

private:
    struct Key {
        const SurfaceDesc* ref;
        int mx, my;
        bool operator==(const Key& o) const { return ref == o.ref && mx == o.mx && my == o.my; }
    };

    bool uniform(int gx, int gy, int gw, int gh) const
    {
        const Key& first = m_key[gy * m_cols + gx];
        for (int y = gy; y < gy + gh; ++y)
            for (int x = gx; x < gx + gw; ++x)
                if (!(m_key[y * m_cols + x] == first))
                    return false;
        return true;
    }

    const Mc* m_blocks;
    int m_bw, m_bh, m_cols, m_rows;
    int m_grid[16];
    Key m_key[16];
    bool m_ok = false;
};

// The predictions to make for a section's motion blocks. Blocks that tile the section
// in a square grid are merged where they agree; any other list (overlapping blocks,
// a block predicting from the surface it writes) is kept as it is, in its order.
// self: a block predicts from the surface being written (as the section's reading found).
// Four blocks of q x q samples in raster order covering a 2q x 2q area (a, b above,
// c, d below; unit: position units per sample): merged where their vectors agree,
// into what the general merge gives.
int merge_quads(const Mc& a, const Mc& b, const Mc& c, const Mc& d, int q, int unit, MergedMc* out)
{
    const int s = q * unit;  // a block's step in position units
    const bool ab = b.ref == a.ref && b.px - s == a.px && b.py == a.py;
    const bool cd = d.ref == c.ref && d.px - s == c.px && d.py == c.py;
    const bool ac = c.ref == a.ref && c.px == a.px && c.py - s == a.py;
    const bool bd = d.ref == b.ref && d.px == b.px && d.py - s == b.py;
    if (ab && cd && ac) {
        out[0] = MergedMc{a, 2 * q, 2 * q};
        return 1;
    }
    if (ab && cd) {
        out[0] = MergedMc{a, 2 * q, q};
        out[1] = MergedMc{c, 2 * q, q};
        return 2;
    }
    if (ac && bd) {
        out[0] = MergedMc{a, q, 2 * q};
        out[1] = MergedMc{b, q, 2 * q};
        return 2;
    }
    out[0] = MergedMc{a, q, q};
    out[1] = MergedMc{b, q, q};
    out[2] = MergedMc{c, q, q};
    out[3] = MergedMc{d, q, q};
    return 4;
}

int merge_blocks(bool self, const Mc* mcs, int n, int bw, int bh, int lim, int unit, MergedMc* out)
{
    if (!self && n == 4 && bw == bh && lim == 2 * bw) {
        // Four blocks in raster order, as one or two partitions of a macroblock come
        // (8x8 luma blocks; 4x4 chroma quadrants, see read_chroma_quads): the merge
        // decided from the vectors of the halves. (Blocks in another order or place take
        // the general way.)
        const Mc &a = mcs[0], &b = mcs[1], &c = mcs[2], &d = mcs[3];
        if (a.dx == 0 && a.dy == 0 && b.dx == bw && b.dy == 0 && c.dx == 0 && c.dy == bw && d.dx == bw && d.dy == bw)
            return merge_quads(a, b, c, d, bw, unit, out);
    }
    if (!self && n == 16 && bw == bh && lim == 4 * bw) {
        // Sixteen blocks in raster order, as split 8x8 partitions come (4x4 luma blocks,
        // 2x2 chroma ones): each quadrant's four merged where they agree, and where every
        // quadrant is whole, the quadrants as above. (Blocks in another order take the
        // general way.)
        bool raster = true;
        for (int i = 0; i < 16; ++i)
            raster = raster && mcs[i].dx == bw * (i & 3) && mcs[i].dy == bw * (i >> 2);
        if (raster) {
            bool whole = true;
            for (int q = 0; whole && q < 4; ++q) {
                const Mc& a = mcs[(q & 1) * 2 + (q >> 1) * 8];
                const int ax = a.px - unit * a.dx, ay = a.py - unit * a.dy;
                for (int k : {1, 4, 5}) {
                    const Mc& m = (&a)[k];
                    whole = whole && m.ref == a.ref && m.px - unit * m.dx == ax && m.py - unit * m.dy == ay;
                }
            }
            if (whole)
                return merge_quads(mcs[0], mcs[2], mcs[8], mcs[10], 2 * bw, unit, out);
            int count = 0;
            for (int q = 0; q < 4; ++q) {
                const Mc* a = mcs + (q & 1) * 2 + (q >> 1) * 8;
                count += merge_quads(a[0], a[1], a[4], a[5], bw, unit, out + count);
            }
            return count;
        }
    }
    if (!self && bw == bh && n > 1) {
        Merger m(mcs, n, bw, bh, lim, unit);
        if (m.ok()) {
            int count = 0;
            m.emit(0, 0, m.cols(), m.rows(), out, &count);
            return count;
        }
    }
    for (int i = 0; i < n; ++i)
        out[i] = MergedMc{mcs[i], bw, bh};
    return n;
}

// An inter section as read: its motion blocks, its residual and its macroblock.
struct InterSection {
    uint32_t header;
    int plane, bw, bh;
    Mc mcs[16];
    int n;
    bool self;  // a block predicts from the surface being written
    bool has_res;
    uint32_t first_block;  // where the motion blocks' words start in the buffer
    uint32_t block_words;  // how many words they take
    int x, y;              // luma position of the macroblock
    Residual res;
};

// The reference surface last named in a buffer, checked against the current one. The
// surfaces cannot change while a buffer executes, so it holds from section to section.
struct RefCache {
    uint32_t id = 0;
    SurfaceDesc* ref = nullptr;
};

bool read_section_end(const SurfaceDesc& cur, Reader& r, InterSection* sec);

// A 16x16 partition (and a skipped macroblock) comes as four 8x8 blocks in raster order
// of one reference and one vector: the blocks merge_blocks would merge into one 16x16
// prediction. Where the twelve words at w (of `left` in the buffer) are exactly such
// blocks, and no further block follows, they are taken as that prediction (sec's blocks:
// the one 16x16 block) and true is returned. Anything else (another reference for a
// block, a reference that needs reporting or is the surface written, positions that
// would wrap) returns false with nothing changed, for the general reading.
// named, checked: as in read_inter_section.
bool read_whole_luma(SurfaceDesc& cur, const uint32_t* w, uint32_t left, uint32_t named, uint32_t checked,
                     InterSection* sec, RefCache& cache)
{
    const uint32_t s = w[0], p = w[2];
    const int px = sext14(p & 0x3FFF), py = sext14((p >> 14) & 0x3FFF);
    if (((w[3] ^ s) | (w[6] ^ s) | (w[9] ^ s)) != 0 || w[1] != kCmdMcOffset || w[4] != (kCmdMcOffset | 4u << 12) ||
        w[7] != (kCmdMcOffset | 4u << 8) || w[10] != (kCmdMcOffset | 4u << 12 | 4u << 8) ||
        (p & 0xF0000000) != kCmdMcPos)
        return false;
    // (a block 8 samples on, 32 position units, must not wrap around the 14 bits)
    if (px + 32 > 8191 || py + 32 > 8191 || w[5] != mc_pos_word(px + 32, py) || w[8] != mc_pos_word(px, py + 32) ||
        w[11] != mc_pos_word(px + 32, py + 32) || (left > 12 && (w[12] & 0xFF000000) == kCmdSurface))
        return false;
    uint32_t id = cache.id;
    SurfaceDesc* ref = cache.ref;
    if (s != checked) {
        if ((s & 0xFFFFFF00) != named)
            return false;
        id = s & 0xFF;
        ref = surface_by_id(id);
        if (!ref || ref->width_y != cur.width_y || ref->height_y != cur.height_y)
            return false;
    }
    if (ref == &cur)
        return false;
    cache.id = id;
    cache.ref = ref;
    sec->bw = 16;
    sec->bh = 16;
    sec->n = 1;
    sec->self = false;
    sec->mcs[0] = Mc{ref, 0, 0, px, py};
    sec->block_words = 12;
    return true;
}

// The chroma of a macroblock of four 8x8 partitions whose quadrants do not pair up
// comes as sixteen 2x2 blocks in raster order, the four of each quadrant of one
// reference and one vector: what merge_blocks would merge into (at least) the four
// quadrants. Where the 48 words at w (of `left` in the buffer) are exactly such blocks,
// and no further block follows, they are taken as the quadrants' four 4x4 blocks in
// raster order (what merge_blocks merges as the sixteen would be) and true is returned.
// Anything else (a quadrant of two vectors or references, a reference that needs
// reporting or is the surface written, positions that would wrap) returns false with
// nothing changed, for the general reading. named, checked: as in read_inter_section.
bool read_chroma_quads(SurfaceDesc& cur, const uint32_t* w, uint32_t left, uint32_t named, uint32_t checked,
                       InterSection* sec, RefCache& cache)
{
    if (left > 48 && (w[48] & 0xFF000000) == kCmdSurface)
        return false;
    uint32_t diff = 0;
    for (uint32_t k = 0; k < 16; ++k)
        diff |= w[3 * k + 1] ^ (kCmdMcOffset | (k & 3) << 12 | (k >> 2) << 8);
    int px[4], py[4];
    for (int q = 0; q < 4; ++q) {
        // the quadrant's first block, the one right of it, and the two below
        const uint32_t* a = w + 3 * ((q & 1) * 2 + (q >> 1) * 8);
        const uint32_t s = a[0], p = a[2];
        px[q] = sext14(p & 0x3FFF);
        py[q] = sext14((p >> 14) & 0x3FFF);
        // (a block 2 samples on, 16 position units, must not wrap around the 14 bits)
        if (px[q] + 16 > 8191 || py[q] + 16 > 8191)
            return false;
        diff |= ((p & 0xF0000000) ^ kCmdMcPos) | (a[3] ^ s) | (a[12] ^ s) | (a[15] ^ s) |
                (a[5] ^ mc_pos_word(px[q] + 16, py[q])) | (a[14] ^ mc_pos_word(px[q], py[q] + 16)) |
                (a[17] ^ mc_pos_word(px[q] + 16, py[q] + 16));
    }
    if (diff != 0)
        return false;
    SurfaceDesc* refs[4];
    uint32_t id = cache.id;
    SurfaceDesc* ref = cache.ref;
    for (int q = 0; q < 4; ++q) {
        const uint32_t s = w[3 * ((q & 1) * 2 + (q >> 1) * 8)];
        if (s != checked) {
            if ((s & 0xFFFFFF00) != named)
                return false;
            id = s & 0xFF;
            ref = surface_by_id(id);
            if (!ref || ref == &cur || ref->width_y != cur.width_y || ref->height_y != cur.height_y)
                return false;
            checked = s;
        }
        refs[q] = ref;
    }
    cache.id = id;
    cache.ref = ref;
    sec->bw = 4;
    sec->bh = 4;
    sec->n = 4;
    sec->self = false;
    for (int q = 0; q < 4; ++q)
        sec->mcs[q] = Mc{refs[q], 4 * (q & 1), 4 * (q >> 1), px[q], py[q]};
    sec->block_words = 48;
    return true;
}

// Reads one inter section; false (reported) when malformed. Nothing is written.
bool read_inter_section(SurfaceDesc& cur, Reader& r, InterSection* sec, RefCache& cache)
{
    uint32_t hdr = r.next();
    int plane = hdr & 3;
    int bw, bh;
    switch (hdr) {
    case kSectionLuma8x8:
        bw = 8;
        bh = 8;
        break;
    case kSectionLuma4x4:
        bw = 4;
        bh = 4;
        break;
    case kSectionCb8x8:
    case kSectionCr8x8:
        bw = 8;
        bh = 8;
        break;
    case kSectionCb8x4:
    case kSectionCr8x4:
        bw = 8;
        bh = 4;
        break;
    case kSectionCb4x8:
    case kSectionCr4x8:
        bw = 4;
        bh = 8;
        break;
    case kSectionCb2x2:
    case kSectionCr2x2:
        bw = 2;
        bh = 2;
        break;
    default: report_violation("unknown section header"); return false;
    }
    sec->header = hdr;
    sec->plane = plane;
    sec->bw = bw;
    sec->bh = bh;
    const int lim = plane == 0 ? 16 : 8;
    Mc* mcs = sec->mcs;
    int n = 0;
    // (a block that predicts from the surface being written is always looked up, so
    // that it is seen)
    uint32_t last_id = cache.id;
    SurfaceDesc* last_ref = cache.ref == &cur ? nullptr : cache.ref;
    bool self = false;
    // The reader's place is kept in locals through the loop (the reference lookup would
    // otherwise make the compiler reload it at every word).
    const uint32_t* words = r.words();
    const uint32_t count = r.size();
    uint32_t i = r.pos();
    const uint32_t named = kCmdSurface | cur.id << 8;
    sec->first_block = i;
    // The surface word of the block before, once checked, needs no check again: most
    // blocks name the same reference (0 stands for none checked yet).
    uint32_t checked = last_ref ? named | last_id : 0;
    if (hdr == kSectionLuma8x8 && count - i >= 12 &&
        read_whole_luma(cur, words + i, count - i, named, checked, sec, cache)) {
        r.seek(i + 12);
        return read_section_end(cur, r, sec);
    }
    if (bw == 2 && count - i >= 48 && read_chroma_quads(cur, words + i, count - i, named, checked, sec, cache)) {
        r.seek(i + 48);
        return read_section_end(cur, r, sec);
    }
    const uint32_t xmax = uint32_t(lim - bw), ymax = uint32_t(lim - bh);
    while (i < count && (words[i] & 0xFF000000) == kCmdSurface) {
        if (n == 16) {
            report_violation("more than 16 motion blocks in a section");
            return false;
        }
        const uint32_t s = words[i];
        if (s != checked) {
            if ((s & 0xFFFFFF00) != named) {
                report_violation("motion block names another current surface");
                return false;
            }
            last_id = s & 0xFF;
            last_ref = surface_by_id(last_id);
            if (!last_ref || last_ref->width_y != cur.width_y || last_ref->height_y != cur.height_y) {
                report_violation("unknown reference surface");
                return false;
            }
            self = self || last_ref == &cur;
            checked = s;
        }
        if (count - i < 3) {
            report_violation(count - i < 2 ? "motion block cut short" : "malformed motion block");
            return false;
        }
        const uint32_t o = words[i + 1], p = words[i + 2];
        i += 3;
        if (((o & 0xFFFF00FF) ^ kCmdMcOffset) | ((p & 0xF0000000) ^ kCmdMcPos)) {
            report_violation("malformed motion block");
            return false;
        }
        const uint32_t dx = ((o >> 12) & 15) * 2, dy = ((o >> 8) & 15) * 2;
        if ((dx > xmax) | (dy > ymax)) {
            report_violation("motion block outside the macroblock");
            return false;
        }
        const int px = sext14(p & 0x3FFF), py = sext14((p >> 14) & 0x3FFF);
        mcs[n++] = Mc{last_ref, int(dx), int(dy), px, py};
    }
    r.seek(i);
    cache.id = last_id;
    cache.ref = last_ref;
    sec->n = n;
    sec->self = self;
    sec->block_words = 3 * uint32_t(n);
    return read_section_end(cur, r, sec);
}

// The rest of an inter section after its motion blocks: its residual, its end word and
// the macroblock's position.
bool read_section_end(const SurfaceDesc& cur, Reader& r, InterSection* sec)
{
    const int plane = sec->plane;
    sec->has_res = false;
    if (r.has() && (r.peek() & 0xF0000000) == kCmdResidual) {
        if (!read_residual(r, &sec->res))
            return false;
        if (sec->res.kind != (plane == 0 ? kResInterLuma : kResChroma)) {
            report_violation("inter residual of the wrong kind");
            return false;
        }
        sec->has_res = true;
    }
    if (!r.has()) {
        report_violation("inter section without its end word");
        return false;
    }
    uint32_t end = r.next();
    int x, y;
    if (plane == 0) {
        if ((end & 0xFF000000) != kCmdLumaEnd) {
            report_violation("inter luma without its end word");
            return false;
        }
        x = end & 0x7FF;
        y = (end >> 11) & 0x1FFF;
    } else {
        if ((end & 0xFF800000) != kCmdChromaEnd) {
            report_violation("inter chroma without its end word");
            return false;
        }
        x = 2 * (end & 0x7FF);
        y = 2 * ((end >> 11) & 0xFFF);
    }
    if (!mb_inside(cur, x, y)) {
        report_violation("inter macroblock outside the surface");
        return false;
    }
    sec->x = x;
    sec->y = y;
    return true;
}

// Calls fn(block, w, h) for each prediction of a section, its blocks merged where they
// agree. (A single block is passed as it lies in the section: copying it whole would
// read back in one piece what its reading stored in several, which waits for those
// stores to be done.)
template <typename Fn>
[[gnu::always_inline]] inline void for_each_prediction(const InterSection& sec, Fn fn)
{
    if (sec.n == 1) {  // (what the merge gives for a single block)
        fn(sec.mcs[0], sec.bw, sec.bh);
        return;
    }
    MergedMc merged[16];
    const int lim = sec.plane == 0 ? 16 : 8;
    const int count = merge_blocks(sec.self, sec.mcs, sec.n, sec.bw, sec.bh, lim, sec.plane == 0 ? 4 : 8, merged);
    for (int i = 0; i < count; ++i)
        fn(merged[i].mc, merged[i].w, merged[i].h);
}

void exec_luma_section(SurfaceDesc& cur, InterSection& sec)
{
    uint8_t* const base = cur.y + sec.y * cur.pitch_y + sec.x;
    for_each_prediction(sec, [&](const Mc& m, int w, int h) {
        h::mc_luma(base + m.dy * cur.pitch_y + m.dx, cur.pitch_y, m.ref->y, m.ref->pitch_y, m.ref->width_y,
                   m.ref->height_y, m.px, m.py, w, h);
    });
    if (sec.has_res)
        apply_luma_residual(cur, sec.x, sec.y, sec.res);
}

void exec_chroma_section(SurfaceDesc& cur, InterSection& sec)
{
    const int cx = sec.x / 2, cy = sec.y / 2;
    uint8_t* dstp = sec.plane == 1 ? cur.u : cur.v;
    for_each_prediction(sec, [&](const Mc& m, int w, int h) {
        const uint8_t* refp = sec.plane == 1 ? m.ref->u : m.ref->v;
        h::mc_chroma(dstp + (cy + m.dy) * cur.pitch_c + cx + m.dx, cur.pitch_c, refp, m.ref->pitch_c, m.ref->width_c,
                     m.ref->height_c, m.px, m.py, w, h);
    });
    if (sec.has_res)
        apply_chroma_residual(dstp + cy * cur.pitch_c + cx, cur.pitch_c, sec.res);
}

// A Cb section and the Cr section of the same macroblock with the same motion blocks:
// both planes predicted in one pass, then each plane's residual.
void exec_chroma_pair(SurfaceDesc& cur, InterSection& cb, InterSection& cr)
{
    const int cx = cb.x / 2, cy = cb.y / 2;
    for_each_prediction(cb, [&](const Mc& m, int w, int h) {
        const ptrdiff_t at = (cy + m.dy) * cur.pitch_c + cx + m.dx;
        h::mc_chroma2(cur.u + at, cur.v + at, cur.pitch_c, m.ref->u, m.ref->v, m.ref->pitch_c, m.ref->width_c,
                      m.ref->height_c, m.px, m.py, w, h);
    });
    if (cb.has_res)
        apply_chroma_residual(cur.u + cy * cur.pitch_c + cx, cur.pitch_c, cb.res);
    if (cr.has_res)
        apply_chroma_residual(cur.v + cy * cur.pitch_c + cx, cur.pitch_c, cr.res);
}

bool same_motion(const InterSection& a, const InterSection& b)
{
    if (a.n != b.n || a.bw != b.bw || a.bh != b.bh || a.x != b.x || a.y != b.y || a.self || b.self)
        return false;
    for (int i = 0; i < a.n; ++i) {
        const Mc& p = a.mcs[i];
        const Mc& q = b.mcs[i];
        if (p.ref != q.ref || p.dx != q.dx || p.dy != q.dy || p.px != q.px || p.py != q.py)
            return false;
    }
    return true;
}

// Executes one inter section; a Cb section followed by its Cr section takes both. The
// planes do not touch each other and neither predicts from the surface written, so
// predicting Cr before Cb's residual gives what the sections one by one give.
bool exec_inter_section(SurfaceDesc& cur, Reader& r, RefCache& refs)
{
    InterSection sec;
    if (!read_inter_section(cur, r, &sec, refs))
        return false;
    if (sec.plane == 0) {
        exec_luma_section(cur, sec);
        return true;
    }
    if (sec.plane == 1 && r.has() && r.peek() == sec.header + 1) {
        InterSection cr;
        const uint32_t at = r.pos();
        // The driver gives Cr the motion words of Cb. Where they are the same words (and
        // no more), they name the same blocks, already checked: only Cr's residual and
        // end are left to read.
        const uint32_t words = sec.block_words;
        if (!sec.self && r.size() - at > words + 1 &&
            std::memcmp(r.words() + at + 1, r.words() + sec.first_block, 4 * words) == 0 &&
            (r.words()[at + 1 + words] & 0xFF000000) != kCmdSurface) {
            cr.header = sec.header + 1;
            cr.plane = 2;
            r.seek(at + 1 + words);
            if (!read_section_end(cur, r, &cr)) {
                exec_chroma_section(cur, sec);  // Cb was whole; the rest of the buffer is dropped
                return false;
            }
            if (cr.x == sec.x && cr.y == sec.y) {
                exec_chroma_pair(cur, sec, cr);
                return true;
            }
            r.seek(at);
        }
        if (!read_inter_section(cur, r, &cr, refs)) {
            exec_chroma_section(cur, sec);  // Cb was whole; the rest of the buffer is dropped
            return false;
        }
        if (same_motion(sec, cr)) {
            exec_chroma_pair(cur, sec, cr);
            return true;
        }
        r.seek(at);
    }
    exec_chroma_section(cur, sec);
    return true;
}

// The commonest inter macroblock as the driver writes it, a skipped or 16x16 one without
// residual: a luma section of four 8x8 blocks of one reference and one vector in raster
// order and its end word, then a Cb and a Cr section of one 8x8 block each (the same
// surface, offset and position words as the first luma block) and their end words, 24
// words at w. Where the words are exactly that, the reference is a surface of the
// current one's size other than it, and the macroblock lies inside, the luma is predicted
// as one 16x16 block and both chroma planes together, and true is returned: what the
// sections one by one give. Anything else returns false with nothing read or written,
// for the general reading (which also reports what is malformed).
bool exec_plain_inter_mb(SurfaceDesc& cur, const uint32_t* w, RefCache& cache)
{
    const uint32_t s = w[1], p = w[3], end = w[13];
    const int px = sext14(p & 0x3FFF), py = sext14((p >> 14) & 0x3FFF);
    const int x = end & 0x7FF, y = (end >> 11) & 0x1FFF;
    const uint32_t cend = kCmdChromaEnd | uint32_t(y >> 1) << 11 | uint32_t(x >> 1);
    // (a block 8 samples on, 32 position units, must not wrap around the 14 bits)
    if (px + 32 > 8191 || py + 32 > 8191)
        return false;
    const uint32_t diff = (w[2] ^ kCmdMcOffset) | ((p & 0xF0000000) ^ kCmdMcPos) | (w[4] ^ s) |
                          (w[5] ^ (kCmdMcOffset | 4u << 12)) | (w[6] ^ mc_pos_word(px + 32, py)) | (w[7] ^ s) |
                          (w[8] ^ (kCmdMcOffset | 4u << 8)) | (w[9] ^ mc_pos_word(px, py + 32)) | (w[10] ^ s) |
                          (w[11] ^ (kCmdMcOffset | 4u << 12 | 4u << 8)) | (w[12] ^ mc_pos_word(px + 32, py + 32)) |
                          ((end & 0xFF000000) ^ kCmdLumaEnd) | (w[14] ^ kSectionCb8x8) | (w[15] ^ s) |
                          (w[16] ^ kCmdMcOffset) | (w[17] ^ p) | (w[18] ^ cend) | (w[19] ^ kSectionCr8x8) |
                          (w[20] ^ s) | (w[21] ^ kCmdMcOffset) | (w[22] ^ p) | (w[23] ^ cend);
    if (diff != 0 || !mb_inside(cur, x, y))
        return false;
    SurfaceDesc* ref = cache.ref;
    if (!ref || ref == &cur || s != (kCmdSurface | cur.id << 8 | cache.id)) {
        if ((s & 0xFFFFFF00) != (kCmdSurface | cur.id << 8))
            return false;
        ref = surface_by_id(s & 0xFF);
        if (!ref || ref == &cur || ref->width_y != cur.width_y || ref->height_y != cur.height_y)
            return false;
        cache.id = s & 0xFF;
        cache.ref = ref;
    }
    h::mc_luma(cur.y + y * cur.pitch_y + x, cur.pitch_y, ref->y, ref->pitch_y, ref->width_y, ref->height_y, px, py, 16,
               16);
    const ptrdiff_t at = (y >> 1) * cur.pitch_c + (x >> 1);
    h::mc_chroma2(cur.u + at, cur.v + at, cur.pitch_c, ref->u, ref->v, ref->pitch_c, ref->width_c, ref->height_c, px,
                  py, 8, 8);
    return true;
}

bool exec_pcm(SurfaceDesc& cur, Reader& r)
{
    uint32_t w = r.next();
    int x = w & 0x7FF, y = (w >> 11) & 0x1FFF;
    if (!mb_inside(cur, x, y)) {
        report_violation("PCM macroblock outside the surface");
        return false;
    }
    uint8_t samples[384];
    for (int i = 0; i < 96; ++i) {
        if (!r.has()) {
            report_violation("PCM samples cut short");
            return false;
        }
        uint32_t v = r.next();
        for (int k = 0; k < 4; ++k)
            samples[4 * i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    for (int j = 0; j < 16; ++j)
        std::memcpy(cur.y + (y + j) * cur.pitch_y + x, samples + 16 * j, 16);
    for (int j = 0; j < 8; ++j) {
        std::memcpy(cur.u + (y / 2 + j) * cur.pitch_c + x / 2, samples + 256 + 8 * j, 8);
        std::memcpy(cur.v + (y / 2 + j) * cur.pitch_c + x / 2, samples + 320 + 8 * j, 8);
    }
    return true;
}

}  // namespace

void execute_slice_commands(SurfaceDesc& cur, const uint32_t* words, uint32_t count)
{
    Reader r(words, count);
    RefCache refs;
    while (r.has()) {
        uint32_t w = r.peek();
        bool ok;
        if ((w & 0xFF000000) == kCmdSurface)
            ok = exec_intra(cur, r);
        else if (w == kSectionLuma8x8 && r.size() - r.pos() >= 24 &&
                 exec_plain_inter_mb(cur, r.words() + r.pos(), refs)) {
            r.seek(r.pos() + 24);
            continue;
        } else if (w < 0x1000)
            ok = exec_inter_section(cur, r, refs);
        else if ((w & 0xFF000000) == kCmdPcm)
            ok = exec_pcm(cur, r);
        else {
            report_violation("unknown command word");
            ok = false;
        }
        if (!ok)
            return;  // the rest of the buffer cannot be attributed
    }
}

namespace {

// The four strengths of each 10-bit strength field, one to a byte, or kNoEdge where the
// field is not a valid one (a strength of 3 among the four, or unknown high bits).
constexpr uint32_t kNoEdge = 0xFFFFFFFF;
struct EdgeTable {
    uint32_t bs[1024];
    constexpr EdgeTable() : bs{}
    {
        for (uint32_t part = 0; part < 1024; ++part) {
            if (part == kEdgeBs4) {
                bs[part] = 0x04040404;
            } else if (part == kEdgeBs3) {
                bs[part] = 0x03030303;
            } else if (part & 0x300) {
                bs[part] = kNoEdge;
            } else {
                uint32_t v = 0;
                bool three = false;
                for (int i = 0; i < 4; ++i) {
                    const uint32_t b = (part >> (2 * i)) & 3;
                    three = three || b == 3;
                    v |= b << (8 * i);
                }
                bs[part] = three ? kNoEdge : v;
            }
        }
    }
};
constexpr EdgeTable kEdgeTable;

// Strengths of one edge halfword; false when it says "do not filter".
[[gnu::always_inline]] inline bool edge_strengths(uint16_t e, uint8_t bs[4], int* qp)
{
    if (e == kEdgeOff)
        return false;
    *qp = e >> 10;
    const uint32_t v = kEdgeTable.bs[e & 0x3FF];
    if (v == kNoEdge)
        return false;
    static_assert(std::endian::native == std::endian::little, "the first strength is the low byte");
    std::memcpy(bs, &v, 4);
    return true;
}

}  // namespace

void execute_deblock_commands(SurfaceDesc& cur, const uint32_t* words, uint32_t count)
{
    int mbw = cur.width_y / 16, mbh = cur.height_y / 16;
    uint32_t row_words = 8 * mbw + 4;
    uint32_t i = 0;
    // the edge filters taken once for the buffer, not looked up again per edge
    const h::Kernels& filters = h::kernels();
    // Steps from one macroblock's lines to fetch to the next one's: four luma lines
    // down, or up to the next 64 bytes after four macroblocks; a chroma line down, or
    // up to the next 64 bytes after eight.
    const ptrdiff_t fetch_step_y[4] = {4 * cur.pitch_y, 4 * cur.pitch_y, 4 * cur.pitch_y, 64 - 12 * cur.pitch_y};
    ptrdiff_t fetch_step_c[8];
    for (int k = 0; k < 8; ++k)
        fetch_step_c[k] = k < 7 ? cur.pitch_c : 64 - 7 * cur.pitch_c;
    while (i < count) {
        if (count - i < row_words) {
            report_violation("deblocking row cut short");
            return;
        }
        const uint32_t* w = words + i;
        int off_a = static_cast<int>(w[0] << 27) >> 27;
        int off_b = static_cast<int>((w[0] >> 5) << 27) >> 27;
        uint32_t lh = w[1];
        int r = (lh >> 11) & 0x7F;
        if ((lh & 0xF00007FF) != kDebLuma || int((lh >> 20) & 0xFF) != mbw - 1 || r >= mbh ||
            w[2 + 4 * mbw] != (kDebCb | uint32_t(mbw - 1) << 20 | uint32_t(r) << 10) ||
            w[3 + 6 * mbw] != (kDebCr | uint32_t(mbw - 1) << 20 | uint32_t(r) << 10) || off_a < -12 || off_a > 12 ||
            off_b < -12 || off_b > 12 || (w[0] >> 10)) {
            report_violation("malformed deblocking row");
            return;
        }
        // The halfwords are taken two at a time: a word of two edges not to filter is
        // passed over as a whole (most are, away from coded blocks and moving ones).
        constexpr uint32_t kPairOff = uint32_t(kEdgeOff) | uint32_t(kEdgeOff) << 16;
        const uint32_t* luma = w + 2;
        const uint32_t* cb = w + 3 + 4 * mbw;
        const uint32_t* cr = cb + 2 * mbw + 1;
        const ptrdiff_t py = cur.pitch_y, pc = cur.pitch_c;
        uint8_t* const yrow = cur.y + 16 * r * py;
        const ptrdiff_t crow = 8 * r * pc;
        // The picture was decoded whole before its filtering began, so its rows have
        // left the cache: the lines of the row below are fetched while this row is
        // filtered, a few with each macroblock, so that no branch decides when (a line
        // of 64 bytes holds four macroblocks of luma, eight of chroma: four luma lines
        // and one line of each chroma plane per macroblock fetch them all). Luma and
        // chroma are filtered a macroblock at a time, so the lines fetched are still
        // near when their turn comes. The last row fetches its own lines again.
        const ptrdiff_t ahead = r + 1 < mbh ? 1 : 0;
        // the next lines to fetch, moved on by one step per macroblock
        uint8_t* yfetch = yrow + ahead * 16 * py;
        ptrdiff_t cfetch = crow + ahead * 8 * pc;
        for (int c = 0; c < mbw; ++c) {
            __builtin_prefetch(yfetch, 1);
            __builtin_prefetch(yfetch + py, 1);
            __builtin_prefetch(yfetch + 2 * py, 1);
            __builtin_prefetch(yfetch + 3 * py, 1);
            __builtin_prefetch(cur.u + cfetch, 1);
            __builtin_prefetch(cur.v + cfetch, 1);
            yfetch += fetch_step_y[c & 3];
            cfetch += fetch_step_c[c & 7];
            // A macroblock with no edge to filter (common in still areas) is passed
            // over after one test of its four luma and two chroma words at once.
            constexpr uint64_t kQuadOff = uint64_t(kPairOff) << 32 | kPairOff;
            uint64_t words4[4];
            std::memcpy(&words4[0], luma + 4 * c, 16);
            std::memcpy(&words4[2], cb + 2 * c, 8);
            std::memcpy(&words4[3], cr + 2 * c, 8);
            if (((words4[0] ^ kQuadOff) | (words4[1] ^ kQuadOff) | (words4[2] ^ kQuadOff) | (words4[3] ^ kQuadOff)) ==
                0)
                continue;
            uint8_t* const mb = yrow + 16 * c;
            for (int k = 0; k < 4; ++k) {
                const uint32_t pair = luma[4 * c + k];
                if (pair == kPairOff)
                    continue;
                for (int half = 0; half < 2; ++half) {
                    const int e = 2 * k + half;
                    uint8_t bs[4];
                    int qp;
                    if (!edge_strengths(static_cast<uint16_t>(pair >> (16 * half)), bs, &qp))
                        continue;
                    const int pos = 4 * (e & 3);
                    const bool vertical = e < 4;
                    if (qp > 51 || (pos == 0 && (vertical ? c == 0 : r == 0))) {
                        report_violation("deblocking edge outside the picture");
                        continue;
                    }
                    if (vertical)
                        filters.deblock_luma_edge(mb + pos, 1, py, bs, qp, off_a, off_b);
                    else
                        filters.deblock_luma_edge(mb + pos * py, py, 1, bs, qp, off_a, off_b);
                }
            }
            // The two chroma planes edge by edge together: the planes do not touch, and
            // an edge of each is filtered in one pass where both are to be filtered.
            for (int k = 0; k < 2; ++k) {
                const uint32_t pairs[2] = {cb[2 * c + k], cr[2 * c + k]};
                if (pairs[0] == kPairOff && pairs[1] == kPairOff)
                    continue;
                if (pairs[0] == pairs[1]) {
                    // both planes alike (as the driver writes them): one decoding
                    for (int half = 0; half < 2; ++half) {
                        const int e = 2 * k + half;
                        uint8_t bs[4];
                        int qp;
                        if (!edge_strengths(static_cast<uint16_t>(pairs[0] >> (16 * half)), bs, &qp))
                            continue;
                        const int pos = 4 * (e & 1);
                        const bool vertical = e < 2;
                        if (qp > 51 || (pos == 0 && (vertical ? c == 0 : r == 0))) {
                            report_violation("deblocking edge outside the picture");
                            report_violation("deblocking edge outside the picture");
                            continue;
                        }
                        const ptrdiff_t at = crow + 8 * c + (vertical ? pos : pos * pc);
                        const ptrdiff_t across = vertical ? 1 : pc, along = vertical ? pc : 1;
                        filters.deblock_chroma_edges(cur.u + at, cur.v + at, across, along, bs, qp, bs, qp, off_a,
                                                     off_b);
                    }
                    continue;
                }
                for (int half = 0; half < 2; ++half) {
                    const int e = 2 * k + half;
                    uint8_t bs[2][4];
                    int qp[2];
                    bool on[2];
                    const int pos = 4 * (e & 1);
                    const bool vertical = e < 2;
                    for (int p = 0; p < 2; ++p) {
                        on[p] = edge_strengths(static_cast<uint16_t>(pairs[p] >> (16 * half)), bs[p], &qp[p]);
                        if (on[p] && (qp[p] > 51 || (pos == 0 && (vertical ? c == 0 : r == 0)))) {
                            report_violation("deblocking edge outside the picture");
                            on[p] = false;
                        }
                    }
                    if (!on[0] && !on[1])
                        continue;
                    const ptrdiff_t at = crow + 8 * c + (vertical ? pos : pos * pc);
                    const ptrdiff_t across = vertical ? 1 : pc, along = vertical ? pc : 1;
                    if (on[0] && on[1])
                        filters.deblock_chroma_edges(cur.u + at, cur.v + at, across, along, bs[0], qp[0], bs[1], qp[1],
                                                     off_a, off_b);
                    else if (on[0])
                        filters.deblock_chroma_edge(cur.u + at, across, along, bs[0], qp[0], off_a, off_b);
                    else
                        filters.deblock_chroma_edge(cur.v + at, across, along, bs[1], qp[1], off_a, off_b);
                }
            }
        }
        i += row_words;
    }
}

}  // namespace plat::vaccel
