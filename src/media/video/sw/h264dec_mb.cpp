// Slice data: the macroblock layer of P and I slices, intra and inter prediction and
// the residual, on the shared sample kernels. The picture is filtered once all its
// macroblocks are in (h264dec_deblock.cpp), so prediction always sees unfiltered
// samples.
#include <cstring>
#include <initializer_list>

#include "dsp/cavlc.h"
#include "dsp/h264_intra.h"
#include "dsp/h264_mc.h"
#include "dsp/h264_tables.h"
#include "dsp/h264_transform.h"
#include "media/video/sw/h264dec_internal.h"

namespace h264sw {

namespace h = dsp::h264;

namespace {

// 4x4 block in decoding order -> column and row (in blocks) inside the macroblock.
constexpr uint8_t kBlkX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr uint8_t kBlkY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
// Raster position -> decoding order.
constexpr uint8_t kRasterToBlk[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

constexpr int kErr = H264DEC_ERR_BITSTREAM;

// A neighbour's motion as predict_mv and decode_skip see it. An intra neighbour is available but
// has ref -1, so it enters the median with a zero vector and does not trigger the fallbacks for a
// missing one.
struct Cand {
    bool avail;
    int ref;
    int mvx, mvy;
};

// State of one decode_slice_data call. qp carries over between macroblocks, while enter_mb resets
// position, neighbours and sample pointers. The residual arrays are not cleared, so an entry of
// luma or chroma counts only where the block's nz or nzc is nonzero.
struct Slice {
    Context* ctx;
    dsp::BitReader* br;
    FrameStore* pic;
    const ParsedSlice* sh;
    size_t end_bit;
    int mbw, mbh;
    int addr, mbx, mby;
    uint32_t serial;
    int qp, qpc, cqp_offset;
    int32_t qmul[16], cmul[16];  // dequantisation factors at qp and qpc, by raster position
    int num_ref;
    MbInfo* cur;
    const MbInfo* left;
    const MbInfo* top;
    const MbInfo* topright;
    const MbInfo* topleft;
    uint16_t done;  // raster bits of the 4x4 blocks whose motion is set
    int pitch, cpitch;
    uint8_t* py;  // the macroblock in the picture
    uint8_t* pu;
    uint8_t* pv;
    // Residual of the macroblock: dequantised coefficients per block in raster order,
    // and whether a block has any beside its DC.
    int32_t luma[16][16];  // by raster position of the block
    int32_t chroma[2][4][16];
    bool luma_ac[16];
    bool chroma_ac[2][4];
    int32_t luma_dc[16];  // levels in raster order of the blocks
    int32_t chroma_dc[2][4];
};

bool more_data(const Slice& s) { return s.br->pos < s.end_bit; }

// The macroblock holding a 4x4 position relative to the current one (x4 -1..4,
// y4 -1..3) and the block's raster index in it; null when not available.
const MbInfo* nb_mb(const Slice& s, int x4, int y4, int* r)
{
    // Positions across a border map to the near edge of the neighbour: x4 2, y4 -1 gives raster 14
    // in the bottom row of top, and x4 -1, y4 1 gives raster 7 in the right column of left.
    if (y4 < 0) {
        if (x4 < 0) {
            *r = 15;
            return s.topleft;
        }
        if (x4 > 3) {
            *r = 12;
            return s.topright;
        }
        *r = 12 + x4;
        return s.top;
    }
    if (x4 < 0) {
        *r = y4 * 4 + 3;
        return s.left;
    }
    if (x4 > 3)
        return nullptr;
    *r = y4 * 4 + x4;
    return s.cur;
}

// Predicts the coefficient count that selects a block's code table: the rounded mean of the left
// and upper counts, the one that exists, or 0. Counts 3 and 6 give (3 + 6 + 1) >> 1 = 5. Inside
// the macroblock the counts must already be stored, so blocks are read in decoding order.
int luma_nc(const Slice& s, int x4, int y4)
{
    int ra = 0, rb = 0;
    const MbInfo* a = nb_mb(s, x4 - 1, y4, &ra);
    const MbInfo* b = nb_mb(s, x4, y4 - 1, &rb);
    if (a && b)
        return (a->nz[ra] + b->nz[rb] + 1) >> 1;
    if (a)
        return a->nz[ra];
    if (b)
        return b->nz[rb];
    return 0;
}

// The rule of luma_nc on a 2x2 grid per plane. The left neighbour supplies its right column (+ 1),
// the upper one its bottom row (+ 2). -1 marks a missing side, because 0 is a real count that must
// enter the mean.
int chroma_nc(const Slice& s, int plane, int bx, int by)
{
    int na = -1, nb = -1;
    if (bx > 0)
        na = s.cur->nzc[plane * 4 + by * 2];
    else if (s.left)
        na = s.left->nzc[plane * 4 + by * 2 + 1];
    if (by > 0)
        nb = s.cur->nzc[plane * 4 + bx];
    else if (s.top)
        nb = s.top->nzc[plane * 4 + 2 + bx];
    if (na >= 0 && nb >= 0)
        return (na + nb + 1) >> 1;
    return na >= 0 ? na : (nb >= 0 ? nb : 0);
}

// Factors of 1 keep DC levels as coded; luma_dc_dequant and chroma_dc_dequant scale them later.
constexpr int32_t kUnscaled[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr uint8_t kInScanOrder[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Rebuilds both factor tables, so it must run before any block is read at the new qp. The shift is
// folded in: qp 28 takes row 28 % 6 = 4 of the scale table, shifted left by 28 / 6 = 4.
void set_qp(Slice& s, int qp)
{
    s.qp = qp;
    s.qpc = h::chroma_qp(qp, s.cqp_offset);
    for (int p = 0; p < 16; ++p) {
        s.qmul[p] = h::kLevelScale[s.qp % 6][p] << (s.qp / 6);
        s.cmul[p] = h::kLevelScale[s.qpc % 6][p] << (s.qpc / 6);
    }
}

// Reads one block and dequantises it into d (raster order, scan positions from start);
// -1 on error, else TotalCoeff. A block without coefficients is never read afterwards
// (its count says so), so d is only written when there are some.
int read_block(Slice& s, int nc, int max, int start, const int32_t* mul, int32_t* d, bool* ac)
{
    int last = 0;
    int n = h::read_residual_coeffs_inline(*s.br, nc, max, start, h::kZigzag4x4, mul, d, &last);
    *ac = last > 0;
    return n;
}

// Adds a dequantised block (modified) to the prediction.
void add_block(uint8_t* dst, ptrdiff_t stride, int32_t* d, bool ac)
{
    if (ac)
        h::idct4x4_add(dst, stride, d);
    else if (d[0])
        h::idct4x4_dc_add(dst, stride, d[0]);
}

int32_t read_qp_delta(Slice& s)
{
    int32_t d;
    if (!dsp::read_se(*s.br, &d) || d < -26 || d > 25)
        return kErr;
    // The quantiser wraps modulo 52, and adding 52 keeps the dividend from going negative: qp 50
    // with delta 5 gives 107 % 52 = 3, qp 2 with delta -5 gives 49. The new value also holds for
    // the macroblocks that follow.
    if (d != 0)
        set_qp(s, (s.qp + d + 52) % 52);
    return 0;
}

// Luma residual blocks of the coded 8x8 quadrants (16 coefficients each).
int32_t read_luma4x4(Slice& s, int cbp)
{
    for (int k = 0; k < 16; ++k) {
        int x = kBlkX[k], y = kBlkY[k], r = y * 4 + x;
        // One bit of cbp covers four consecutive blocks in decoding order: cbp 5 codes blocks 0..3
        // and 8..11. Uncoded blocks still need their count set to 0, since luma_nc and the edge
        // strengths read it.
        if (!(cbp & (1 << (k >> 2)))) {
            s.cur->nz[r] = 0;
            continue;
        }
        int n = read_block(s, luma_nc(s, x, y), 16, 0, s.qmul, s.luma[r], &s.luma_ac[r]);
        if (n < 0)
            return kErr;
        s.cur->nz[r] = static_cast<uint8_t>(n);
    }
    return 0;
}

int32_t read_chroma(Slice& s, int cbp_c)
{
    if (cbp_c == 0) {
        std::memset(s.cur->nzc, 0, sizeof s.cur->nzc);
        return 0;
    }
    for (int p = 0; p < 2; ++p) {
        int32_t c[16] = {};
        int last = 0;
        if (h::read_residual_coeffs_inline(*s.br, -1, 4, 0, kInScanOrder, kUnscaled, c, &last) < 0)
            return kErr;
        for (int i = 0; i < 4; ++i)
            s.chroma_dc[p][i] = c[i];
    }
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 4; ++k) {
            // Only cbp_c 2 brings AC blocks. They start at scan position 1 with at most 15
            // coefficients, which leaves entry 0 for add_chroma to fill.
            if (cbp_c != 2) {
                s.cur->nzc[p * 4 + k] = 0;
                continue;
            }
            int n = read_block(s, chroma_nc(s, p, k & 1, k >> 1), 15, 1, s.cmul, s.chroma[p][k], &s.chroma_ac[p][k]);
            if (n < 0)
                return kErr;
            s.cur->nzc[p * 4 + k] = static_cast<uint8_t>(n);
        }
    return 0;
}

void add_chroma(Slice& s, int cbp_c)
{
    if (cbp_c == 0)
        return;
    for (int p = 0; p < 2; ++p) {
        int32_t dcs[4] = {};
        int32_t c[4] = {s.chroma_dc[p][0], s.chroma_dc[p][1], s.chroma_dc[p][2], s.chroma_dc[p][3]};
        if (c[0] | c[1] | c[2] | c[3])
            h::chroma_dc_dequant(c, s.qpc, dcs);
        uint8_t* base = p == 0 ? s.pu : s.pv;
        for (int k = 0; k < 4; ++k) {
            uint8_t* dst = base + (k >> 1) * 4 * s.cpitch + (k & 1) * 4;
            // The DC value goes in just before the transform, as the AC read skipped position 0.
            // Without AC coefficients the block's array may be stale, so the DC is added on its
            // own.
            if (s.cur->nzc[p * 4 + k]) {
                s.chroma[p][k][0] = dcs[k];
                add_block(dst, s.cpitch, s.chroma[p][k], true);
            } else if (dcs[k]) {
                h::idct4x4_dc_add(dst, s.cpitch, dcs[k]);
            }
        }
    }
}

// Neighbour samples of a block, 128 where not available.
void gather(const uint8_t* at, int pitch, int n_top, int n_left, bool top, bool left, bool corner, uint8_t* t,
            uint8_t* l, int* c)
{
    if (top)
        std::memcpy(t, at - pitch, size_t(n_top));
    else
        std::memset(t, 128, size_t(n_top));
    for (int j = 0; j < n_left; ++j)
        l[j] = left ? at[j * pitch - 1] : 128;
    *c = corner ? at[-pitch - 1] : 128;
}

void predict_chroma(Slice& s, int mode)
{
    unsigned avail = (s.left ? unsigned(h::kAvailLeft) : 0u) | (s.top ? unsigned(h::kAvailTop) : 0u);
    for (uint8_t* base : {s.pu, s.pv}) {
        uint8_t t[8], l[8];
        int c;
        gather(base, s.cpitch, 8, 8, s.top, s.left, s.topleft, t, l, &c);
        h::pred_chroma8x8(base, s.cpitch, mode, t, l, c, avail);
    }
}

int32_t read_chroma_mode(Slice& s, int* mode)
{
    uint32_t v;
    if (!dsp::read_ue(*s.br, &v) || v > 3)
        return kErr;
    *mode = static_cast<int>(v);
    return 0;
}

// Parses the whole macroblock before writing a sample, then predicts and reconstructs block by
// block in decoding order, because each block predicts from the finished samples of those before
// it.
int32_t decode_intra4x4(Slice& s)
{
    MbInfo* m = s.cur;
    for (int k = 0; k < 16; ++k) {
        int x = kBlkX[k], y = kBlkY[k];
        int ra = 0, rb = 0;
        const MbInfo* a = nb_mb(s, x - 1, y, &ra);
        const MbInfo* b = nb_mb(s, x, y - 1, &rb);
        // Mode 2 (DC) is the prediction when either neighbour is missing. Macroblocks without 4x4
        // modes store 2 in i4, so they need no separate test.
        int pred = 2;
        if (a && b) {
            int ma = a->i4[ra], mb = b->i4[rb];
            pred = ma < mb ? ma : mb;
        }
        int mode;
        if (s.br->get1()) {
            mode = pred;
        } else {
            // rem codes one of the eight modes other than pred, so values from pred upwards move
            // up by one: with pred 2, rem 1 stays 1 and rem 2 becomes 3.
            int rem = static_cast<int>(s.br->get(3));
            mode = rem < pred ? rem : rem + 1;
        }
        m->i4[y * 4 + x] = static_cast<int8_t>(mode);
    }
    int cmode;
    if (read_chroma_mode(s, &cmode))
        return kErr;
    uint32_t code;
    if (!dsp::read_ue(*s.br, &code) || code > 47)
        return kErr;
    int cbp = h::kCbpIntra[code];
    if (cbp && read_qp_delta(s))
        return kErr;
    if (read_luma4x4(s, cbp & 15) || read_chroma(s, cbp >> 4))
        return kErr;
    for (int k = 0; k < 16; ++k) {
        int x = kBlkX[k], y = kBlkY[k], r = y * 4 + x;
        uint8_t* dst = s.py + 4 * y * s.pitch + 4 * x;
        bool left = x > 0 || s.left;
        bool top = y > 0 || s.top;
        bool corner = (x > 0 && y > 0) || (x == 0 && y > 0 && s.left) || (y == 0 && x > 0 && s.top) ||
                      (x == 0 && y == 0 && s.topleft);
        // Whether the samples above and to the right are reconstructed yet. Below the first row
        // that block must come earlier in decoding order: for k 2 (x 0, y 1) it is block 1, which
        // is done; for k 3 (x 1, y 1) it is block 4, which is not. At x 3 it would lie in the next
        // macroblock.
        bool tr;
        if (y == 0)
            tr = x < 3 ? s.top != nullptr : s.topright != nullptr;
        else
            tr = x < 3 && kRasterToBlk[(y - 1) * 4 + x + 1] < k;
        uint8_t t[8], l[4];
        int c;
        gather(dst, s.pitch, 4, 4, top, left, corner, t, l, &c);
        if (tr)
            std::memcpy(t + 4, dst - s.pitch + 4, 4);
        else
            std::memset(t + 4, t[3], 4);
        unsigned avail = (left ? unsigned(h::kAvailLeft) : 0u) | (top ? unsigned(h::kAvailTop) : 0u);
        h::pred4x4(dst, s.pitch, m->i4[r], t, l, c, avail);
        if (m->nz[r])
            add_block(dst, s.pitch, s.luma[r], s.luma_ac[r]);
    }
    predict_chroma(s, cmode);
    add_chroma(s, cbp >> 4);
    m->intra = 1;
    m->status = 0;
    return 0;
}

int32_t decode_intra16x16(Slice& s, int type)
{
    MbInfo* m = s.cur;
    // The type packs three fields: 18 gives mode 17 & 3 = 1, chroma pattern (17 / 4) % 3 = 1 and,
    // being at least 13, coded luma AC blocks.
    int mode = (type - 1) & 3;
    int cbp_c = ((type - 1) / 4) % 3;
    int cbp_l = type >= 13 ? 15 : 0;
    int cmode;
    if (read_chroma_mode(s, &cmode) || read_qp_delta(s))
        return kErr;
    // luma_nc(0, 0) looks only at the left and upper macroblocks, so no count of this one is
    // needed yet. n itself is not stored: nz holds the AC counts alone.
    int last = 0;
    int n = h::read_residual_coeffs_inline(*s.br, luma_nc(s, 0, 0), 16, 0, h::kZigzag4x4, kUnscaled, s.luma_dc, &last);
    if (n < 0)
        return kErr;
    for (int k = 0; k < 16; ++k) {
        int x = kBlkX[k], y = kBlkY[k], r = y * 4 + x;
        if (!cbp_l) {
            m->nz[r] = 0;
            continue;
        }
        int c = read_block(s, luma_nc(s, x, y), 15, 1, s.qmul, s.luma[r], &s.luma_ac[r]);
        if (c < 0)
            return kErr;
        m->nz[r] = static_cast<uint8_t>(c);
    }
    if (read_chroma(s, cbp_c))
        return kErr;
    uint8_t t[16], l[16];
    int c;
    gather(s.py, s.pitch, 16, 16, s.top, s.left, s.topleft, t, l, &c);
    unsigned avail = (s.left ? unsigned(h::kAvailLeft) : 0u) | (s.top ? unsigned(h::kAvailTop) : 0u);
    h::pred16x16(s.py, s.pitch, mode, t, l, c, avail);
    int32_t dcs[16] = {};
    if (n)
        h::luma_dc_dequant(s.luma_dc, s.qp, dcs);
    for (int r = 0; r < 16; ++r) {
        uint8_t* dst = s.py + 4 * (r >> 2) * s.pitch + 4 * (r & 3);
        if (m->nz[r]) {
            s.luma[r][0] = dcs[r];
            add_block(dst, s.pitch, s.luma[r], true);
        } else if (dcs[r]) {
            h::idct4x4_dc_add(dst, s.pitch, dcs[r]);
        }
    }
    predict_chroma(s, cmode);
    add_chroma(s, cbp_c);
    for (int8_t& i : m->i4)
        i = 2;
    m->intra = 1;
    m->status = 1;
    return 0;
}

int32_t decode_pcm(Slice& s)
{
    dsp::BitReader& br = *s.br;
    // The samples start on a byte boundary: from bit position 13 this skips 3 bits, from a
    // multiple of 8 none.
    br.skip((8 - (br.pos & 7)) & 7);
    // 256 luma and 2 * 64 chroma bytes. The test has to come first, since the copies below read
    // the buffer directly.
    if (br.bits_left() < 384 * 8)
        return kErr;
    const uint8_t* p = br.data + br.pos / 8;
    for (int y = 0; y < 16; ++y, p += 16)
        std::memcpy(s.py + y * s.pitch, p, 16);
    for (uint8_t* base : {s.pu, s.pv})
        for (int y = 0; y < 8; ++y, p += 8)
            std::memcpy(base + y * s.cpitch, p, 8);
    br.skip(384 * 8);
    MbInfo* m = s.cur;
    std::memset(m->nz, 16, sizeof m->nz);
    std::memset(m->nzc, 16, sizeof m->nzc);
    for (int8_t& i : m->i4)
        i = 2;
    m->intra = 1;
    m->status = 2;
    return 0;
}

Cand cand(const Slice& s, int x4, int y4)
{
    int r;
    const MbInfo* m = nb_mb(s, x4, y4, &r);
    // A block of the current macroblock counts only once apply_motion has set its bit in done;
    // until then its entry may hold an older vector.
    if (!m || (m == s.cur && !(s.done & (1u << r))))
        return {false, -1, 0, 0};
    if (m->intra)
        return {true, -1, 0, 0};
    // References are kept per 8x8 quadrant: raster 11 (row 2, column 3) gives 1 * 2 + 1 = 3.
    return {true, m->ref[(r >> 3) * 2 + ((r & 3) >> 1)], m->mv[r][0], m->mv[r][1]};
}

inline int median(int a, int b, int c)
{
    int mx = a > b ? a : b, mn = a < b ? a : b;
    return c > mx ? mx : (c < mn ? mn : c);
}

// Shapes for the directional rules.
enum { kGeneral, k16x8Top, k16x8Bottom, k8x16Left, k8x16Right };

// Predicts a vector from the blocks to the left (a), above (b) and above right (c), with above
// left standing in for a missing c. Tried in order: the direction that fits the shape, the only
// neighbour with the same reference, the median of each component. Earlier partitions must have
// passed through apply_motion, as cand reads their vectors.
void predict_mv(const Slice& s, int x4, int y4, int w4, int ref, int shape, int* mx, int* my)
{
    Cand a = cand(s, x4 - 1, y4);
    Cand b = cand(s, x4, y4 - 1);
    Cand c = cand(s, x4 + w4, y4 - 1);
    if (!c.avail)
        c = cand(s, x4 - 1, y4 - 1);
    const Cand* pick = nullptr;
    if (shape == k16x8Top && b.ref == ref)
        pick = &b;
    else if (shape == k16x8Bottom && a.ref == ref)
        pick = &a;
    else if (shape == k8x16Left && a.ref == ref)
        pick = &a;
    else if (shape == k8x16Right && c.ref == ref)
        pick = &c;
    if (pick) {
        *mx = pick->mvx;
        *my = pick->mvy;
        return;
    }
    // With a alone available, the copies make its vector the result whether or not its reference
    // matches; otherwise the two zero vectors of b and c could win the median.
    if (!b.avail && !c.avail && a.avail) {
        b = a;
        c = a;
    }
    int matches = (a.ref == ref) + (b.ref == ref) + (c.ref == ref);
    if (matches == 1) {
        const Cand& m = a.ref == ref ? a : (b.ref == ref ? b : c);
        *mx = m.mvx;
        *my = m.mvy;
        return;
    }
    *mx = median(a.mvx, b.mvx, c.mvx);
    *my = median(a.mvy, b.mvy, c.mvy);
}

// Motion of one partition: the vectors of its blocks and its prediction.
void apply_motion(Slice& s, int x4, int y4, int w4, int h4, int ref, int mx, int my)
{
    MbInfo* m = s.cur;
    // the vector (both halves in one word) into every 4x4 block of the partition
    const uint32_t mv = uint32_t(uint16_t(mx)) | uint32_t(uint16_t(my)) << 16;
    const unsigned row_bits = ((1u << w4) - 1) << x4;
    for (int y = y4; y < y4 + h4; ++y) {
        for (int x = x4; x < x4 + w4; ++x)
            std::memcpy(m->mv[y * 4 + x], &mv, sizeof mv);
        s.done = static_cast<uint16_t>(s.done | row_bits << (4 * y));
    }
    // An empty list entry falls back to entry 0. refpic records the picture really used, which the
    // edge strengths compare, while ref keeps the coded index, which predict_mv compares.
    const FrameStore* rp = ref < 33 ? s.ctx->list0[ref] : nullptr;
    if (!rp)
        rp = s.ctx->list0[0];
    // the 8x8 quadrants the partition covers (a plain loop here became calls to memset)
    for (int q = 0; q < 4; ++q) {
        const int qx = 2 * (q & 1), qy = q & 2;
        if (qx < x4 + w4 && qx + 2 > x4 && qy < y4 + h4 && qy + 2 > y4) {
            m->ref[q] = static_cast<int8_t>(ref);
            m->refpic[q] = rp;
        }
    }
    if (!rp)
        return;  // nothing to predict from
    int W = 16 * s.mbw, H = 16 * s.mbh;
    // Vectors are in quarter luma samples. With mbx 2, x4 2 and mx 5, bx is 40 and 4 * 40 + 5 =
    // 165 means luma column 41.25; cx is 20 and 8 * 20 + 5 = 165 means chroma column 20.625. The
    // same vector therefore serves both without scaling.
    int bx = 16 * s.mbx + 4 * x4, by = 16 * s.mby + 4 * y4;
    h::mc_luma(s.py + 4 * y4 * s.pitch + 4 * x4, s.pitch, rp->y, rp->pitch, W, H, 4 * bx + mx, 4 * by + my, 4 * w4,
               4 * h4);
    int cx = bx / 2, cy = by / 2;
    const ptrdiff_t at = 2 * y4 * s.cpitch + 2 * x4;
    h::mc_chroma2(s.pu + at, s.pv + at, s.cpitch, rp->u, rp->v, rp->pitch / 2, W / 2, H / 2, 8 * cx + mx, 8 * cy + my,
                  2 * w4, 2 * h4);
}

bool mv_in_range(int v) { return v >= -32768 && v <= 32767; }

int32_t read_ref(Slice& s, int* ref)
{
    // With a single reference the stream carries no index, so reading one would misplace
    // everything after it.
    if (s.num_ref <= 1) {
        *ref = 0;
        return 0;
    }
    uint32_t v;
    if (!dsp::read_te(*s.br, uint32_t(s.num_ref - 1), &v) || v >= uint32_t(s.num_ref))
        return kErr;
    *ref = static_cast<int>(v);
    return 0;
}

int32_t read_mvd(Slice& s, int* dx, int* dy)
{
    // Holding the differences to 16 bits keeps the later sum with the prediction within int. The
    // callers test that sum again, because apply_motion stores only 16 bits per component.
    int32_t a, b;
    if (!dsp::read_se(*s.br, &a) || !dsp::read_se(*s.br, &b) || !mv_in_range(a) || !mv_in_range(b))
        return kErr;
    *dx = a;
    *dy = b;
    return 0;
}

// Needs the prediction of the whole macroblock already in the picture, as the residual is added on
// top of it. All blocks are parsed before the first is added.
int32_t finish_inter_residual(Slice& s)
{
    uint32_t code;
    if (!dsp::read_ue(*s.br, &code) || code > 47)
        return kErr;
    int cbp = h::kCbpInter[code];
    if (cbp && read_qp_delta(s))
        return kErr;
    if (read_luma4x4(s, cbp & 15) || read_chroma(s, cbp >> 4))
        return kErr;
    for (int r = 0; r < 16; ++r)
        if (s.cur->nz[r])
            add_block(s.py + 4 * (r >> 2) * s.pitch + 4 * (r & 3), s.pitch, s.luma[r], s.luma_ac[r]);
    add_chroma(s, cbp >> 4);
    return 0;
}

int32_t decode_inter(Slice& s, int type)
{
    MbInfo* m = s.cur;
    // Cleared before any prediction, since cand tests intra on the current macroblock too: a stale
    // 1 would hide the vectors of its finished partitions.
    m->intra = 0;
    for (int8_t& i : m->i4)
        i = 2;
    s.done = 0;
    // Types 0, 1 and 2 are one 16x16, two 16x8 and two 8x16 partitions. Types 3 and 4 split into
    // 8x8 quadrants; in type 4 all references are 0 and none is read.
    if (type < 3) {
        int parts = type == 0 ? 1 : 2;
        int refs[2] = {0, 0};
        for (int p = 0; p < parts; ++p)
            if (read_ref(s, &refs[p]))
                return kErr;
        int mvd[2][2];
        for (int p = 0; p < parts; ++p)
            if (read_mvd(s, &mvd[p][0], &mvd[p][1]))
                return kErr;
        // The stream gives all references, then all differences. Vectors are worked out only now,
        // one partition at a time, because the second may be predicted from the first.
        for (int p = 0; p < parts; ++p) {
            int x4 = type == 2 ? 2 * p : 0, y4 = type == 1 ? 2 * p : 0;
            int w4 = type == 2 ? 2 : 4, h4 = type == 1 ? 2 : 4;
            int shape = type == 0 ? kGeneral : type == 1 ? (p ? k16x8Bottom : k16x8Top) : (p ? k8x16Right : k8x16Left);
            int mx, my;
            predict_mv(s, x4, y4, w4, refs[p], shape, &mx, &my);
            mx += mvd[p][0];
            my += mvd[p][1];
            if (!mv_in_range(mx) || !mv_in_range(my))
                return kErr;
            apply_motion(s, x4, y4, w4, h4, refs[p], mx, my);
        }
        m->status = static_cast<uint8_t>(4 + type);
    } else {
        int sub[4];
        for (int& t : sub) {
            uint32_t v;
            if (!dsp::read_ue(*s.br, &v) || v > 3)
                return kErr;
            t = static_cast<int>(v);
        }
        int refs[4] = {0, 0, 0, 0};
        if (type == 3)
            for (int& r : refs)
                if (read_ref(s, &r))
                    return kErr;
        int mvd[4][4][2];
        for (int q = 0; q < 4; ++q) {
            int n = sub[q] == 0 ? 1 : (sub[q] == 3 ? 4 : 2);
            for (int i = 0; i < n; ++i)
                if (read_mvd(s, &mvd[q][i][0], &mvd[q][i][1]))
                    return kErr;
        }
        for (int q = 0; q < 4; ++q) {
            int qx = 2 * (q & 1), qy = 2 * (q >> 1);
            int n = sub[q] == 0 ? 1 : (sub[q] == 3 ? 4 : 2);
            int w4 = sub[q] == 0 || sub[q] == 1 ? 2 : 1;
            int h4 = sub[q] == 0 || sub[q] == 2 ? 2 : 1;
            for (int i = 0; i < n; ++i) {
                // Parts run left to right, then down: in quadrant 1 with sub 3 (four 4x4), i 2
                // gives x4 2 + 0 and y4 0 + 1.
                int x4 = qx + (sub[q] == 2 || sub[q] == 3 ? (i & 1) : 0);
                int y4 = qy + (sub[q] == 1 ? i : (sub[q] == 3 ? (i >> 1) : 0));
                int mx, my;
                predict_mv(s, x4, y4, w4, refs[q], kGeneral, &mx, &my);
                mx += mvd[q][i][0];
                my += mvd[q][i][1];
                if (!mv_in_range(mx) || !mv_in_range(my))
                    return kErr;
                apply_motion(s, x4, y4, w4, h4, refs[q], mx, my);
            }
        }
        m->status = 7;
    }
    return finish_inter_residual(s);
}

// Treats the macroblock as one 16x16 partition on reference 0 without residual. The vector is zero
// if the left or upper neighbour is missing or has a zero vector on reference 0; otherwise it is
// predicted as usual. An intra neighbour has ref -1, so its zero vector does not force this.
void decode_skip(Slice& s)
{
    MbInfo* m = s.cur;
    m->intra = 0;
    for (int8_t& i : m->i4)
        i = 2;
    std::memset(m->nz, 0, sizeof m->nz);
    std::memset(m->nzc, 0, sizeof m->nzc);
    s.done = 0;
    Cand a = cand(s, -1, 0), b = cand(s, 0, -1);
    int mx = 0, my = 0;
    if (a.avail && b.avail && !(a.ref == 0 && a.mvx == 0 && a.mvy == 0) && !(b.ref == 0 && b.mvx == 0 && b.mvy == 0))
        predict_mv(s, 0, 0, 4, 0, kGeneral, &mx, &my);
    apply_motion(s, 0, 0, 4, 4, 0, mx, my);
    m->status = 3;
}

void enter_mb(Slice& s, int addr)
{
    Context* ctx = s.ctx;
    s.addr = addr;
    s.mbx = addr % s.mbw;
    s.mby = addr / s.mbw;
    MbInfo* mb = ctx->mb;
    s.cur = &mb[addr];
    // Only macroblocks completed in this slice carry its serial, so one comparison keeps out other
    // slices and unfinished macroblocks.
    s.left = s.mbx > 0 && mb[addr - 1].slice == s.serial ? &mb[addr - 1] : nullptr;
    s.top = s.mby > 0 && mb[addr - s.mbw].slice == s.serial ? &mb[addr - s.mbw] : nullptr;
    // The column test matters: in the last column, addr - mbw + 1 is the first macroblock of the
    // current row, not one above.
    s.topright =
        s.mby > 0 && s.mbx < s.mbw - 1 && mb[addr - s.mbw + 1].slice == s.serial ? &mb[addr - s.mbw + 1] : nullptr;
    s.topleft = s.mby > 0 && s.mbx > 0 && mb[addr - s.mbw - 1].slice == s.serial ? &mb[addr - s.mbw - 1] : nullptr;
    s.py = s.pic->y + size_t(16 * s.mby) * size_t(s.pitch) + size_t(16 * s.mbx);
    s.pu = s.pic->u + size_t(8 * s.mby) * size_t(s.cpitch) + size_t(8 * s.mbx);
    s.pv = s.pic->v + size_t(8 * s.mby) * size_t(s.cpitch) + size_t(8 * s.mbx);
    // Until it is complete the macroblock is nobody's neighbour.
    s.cur->slice = 0;
}

// Stores what the filter needs for this macroblock; its settings are kept per macroblock because
// slices may differ in them. Writing the serial comes last, as it makes the macroblock visible as
// a neighbour.
void leave_mb(Slice& s, int qp_filter)
{
    MbInfo* m = s.cur;
    if (m->intra)
        for (int i = 0; i < 4; ++i) {
            m->ref[i] = -1;
            m->refpic[i] = nullptr;
        }
    if (m->intra)
        std::memset(m->mv, 0, sizeof m->mv);
    m->qp = static_cast<uint8_t>(qp_filter);
    m->deblock_idc = static_cast<uint8_t>(s.sh->hdr.disable_deblocking_filter_idc);
    m->off_a = static_cast<int8_t>(s.sh->off_a);
    m->off_b = static_cast<int8_t>(s.sh->off_b);
    m->slice = s.serial;
}

}  // namespace

// Walks the macroblocks in raster order from first_mb_in_slice until the data or the picture ends.
// Each passes through enter_mb, one decode function and leave_mb. The current picture, slice
// header, active parameter set and reference list must be in ctx beforehand.
int32_t decode_slice_data(Context* ctx, dsp::BitReader& br, size_t end_bit)
{
    Slice s;
    s.ctx = ctx;
    s.br = &br;
    s.pic = ctx->cur;
    s.sh = &ctx->sh;
    s.end_bit = end_bit;
    s.mbw = ctx->mbw;
    s.mbh = ctx->mbh;
    s.serial = ++ctx->slice_serial;
    // enter_mb writes 0 to mark an unfinished macroblock, so a serial that wraps round to 0 is
    // passed over.
    if (s.serial == 0)
        s.serial = ++ctx->slice_serial;
    s.cqp_offset = ctx->active_pps->set.chroma_qp_index_offset;
    set_qp(s, ctx->sh.qp);
    s.num_ref = ctx->sh.num_ref_idx_active;
    s.pitch = s.pic->pitch;
    s.cpitch = s.pic->pitch / 2;
    bool p_slice = ctx->sh.hdr.slice_type == 0;
    int addr = static_cast<int>(ctx->sh.hdr.first_mb_in_slice);
    const int mbs = ctx->mbs;
    for (;;) {
        if (p_slice) {
            uint32_t run;
            if (!dsp::read_ue(br, &run) || run > uint32_t(mbs - addr))
                return kErr;
            for (uint32_t i = 0; i < run; ++i, ++addr) {
                enter_mb(s, addr);
                bool was_lost = ctx->mb[addr].status == kStatusLost;
                decode_skip(s);
                leave_mb(s, s.qp);
                // A macroblock that was not lost before is already counted, so decoding it again
                // adds nothing.
                if (was_lost)
                    ++ctx->decoded_mbs;
                if ((addr + 1) % s.mbw == 0)
                    filter_done_rows(ctx);
            }
            // The slice may end after a run of skipped macroblocks; with run 0 a coded one has to
            // follow, so the remaining data is not tested.
            if (addr >= mbs || (run > 0 && !more_data(s)))
                return 0;
        }
        enter_mb(s, addr);
        bool was_lost = ctx->mb[addr].status == kStatusLost;
        s.cur->status = kStatusLost;
        uint32_t type;
        if (!dsp::read_ue(br, &type) || type > (p_slice ? 30u : 25u))
            return kErr;
        int32_t rc;
        int qp_filter = -1;
        if (p_slice && type < 5) {
            rc = decode_inter(s, static_cast<int>(type));
        } else {
            // In P slices the intra types follow the five inter ones, so 5..30 become 0..25.
            int t = static_cast<int>(p_slice ? type - 5 : type);
            if (t == 0) {
                rc = decode_intra4x4(s);
            } else if (t == 25) {
                rc = decode_pcm(s);
                // Raw samples are filtered as if at qp 0, while s.qp stays unchanged as the base
                // for the next delta.
                qp_filter = 0;
            } else {
                rc = decode_intra16x16(s, t);
            }
        }
        // Overrun is tested here for the whole macroblock, since single reads such as those of the
        // 4x4 modes are not checked where they happen.
        if (rc || br.overrun) {
            s.cur->status = kStatusLost;
            if (!was_lost)
                --ctx->decoded_mbs;
            return kErr;
        }
        leave_mb(s, qp_filter < 0 ? s.qp : qp_filter);
        if (was_lost)
            ++ctx->decoded_mbs;
        if ((addr + 1) % s.mbw == 0)
            filter_done_rows(ctx);
        ++addr;
        if (addr >= mbs || !more_data(s))
            return 0;
    }
}

}  // namespace h264sw
