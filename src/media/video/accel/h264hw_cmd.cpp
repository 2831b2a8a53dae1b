// Accelerator command buffers: the slice-decode commands of every macroblock and the
// deblocking commands of a finished picture.
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QV_NO_CLONES)
#define QV_COEFF_AVX2 1
#include <immintrin.h>
#endif

#include "dsp/h264_tables.h"
#include "media/video/accel/h264hw_internal.h"
#include "platform/vaccel/vaccel_format.h"

namespace h264hw {

namespace vaccel = plat::vaccel;
using dsp::h264::CavlcBlock;

namespace {

#if defined(QV_COEFF_AVX2)
bool have_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// The words of all sixteen places at once: word i from level i and run i, the flags on
// word 0. Output word j is word n - 1 - j, taken from the lower or the upper eight by a
// lane permutation; words from n on are scratch.
__attribute__((target("avx2"))) int coeff_words_avx2(uint32_t* out, const CavlcBlock& b, bool last_of_residual)
{
    const int n = b.total_coeff;
    const __m128i runs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.run));
    __m256i lo = _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.level)), 16);
    __m256i hi = _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.level + 8)), 16);
    lo = _mm256_or_si256(lo, _mm256_slli_epi32(_mm256_cvtepu8_epi32(runs), 2));
    hi = _mm256_or_si256(hi, _mm256_slli_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(runs, 8)), 2));
    lo = _mm256_or_si256(lo, _mm256_setr_epi32(last_of_residual ? 3 : 2, 0, 0, 0, 0, 0, 0, 0));
    const __m256i seven = _mm256_set1_epi32(7);
    // (the permutation reads the low three bits: from and from - 8 name the same lane)
    __m256i from = _mm256_sub_epi32(_mm256_set1_epi32(n - 1), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, from), _mm256_permutevar8x32_epi32(hi, from),
                                           _mm256_cmpgt_epi32(from, seven)));
    from = _mm256_sub_epi32(from, _mm256_set1_epi32(8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8),
                        _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, from), _mm256_permutevar8x32_epi32(hi, from),
                                           _mm256_cmpgt_epi32(from, seven)));
    return n;
}
#endif

// Appends words to a buffer; the buffer's count is brought up to date when the writer
// goes (its place is kept here, where the compiler can hold it in a register).
class Writer {
public:
    explicit Writer(vaccel::CmdBuffer* b) : b_(b), p_(b->words + b->count) {}
    ~Writer() { b_->count = static_cast<uint32_t>(p_ - b_->words); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    void put(uint32_t w) { *p_++ = w; }
    // The coefficient words of one block (at least one coefficient).
    void block(const CavlcBlock& b, bool last_of_residual) { p_ += coeff_words(p_, b, last_of_residual); }

private:
    vaccel::CmdBuffer* b_;
    uint32_t* p_;
};

[[gnu::always_inline]] inline void put_block(Writer& w, const CavlcBlock& b, bool last_of_residual)
{
    w.block(b, last_of_residual);
}

void put_luma_residual(Writer& w, const MbState& m, uint32_t kind, int qp)
{
    bool dc = kind == vaccel::kResIntra16x16 && m.luma_dc.total_coeff > 0;
    const uint32_t mask = m.luma_coded;
    if (!dc && !mask)
        return;
    const int last = mask ? 31 - __builtin_clz(mask) : -1;
    w.put(vaccel::kCmdResidual | uint32_t(qp & 63) << 20 | kind << 17 | (dc ? 1u << 16 : 0) | mask);
    if (dc)
        put_block(w, m.luma_dc, last < 0);
    for (uint32_t left = mask; left; left &= left - 1) {
        const int b = __builtin_ctz(left);
        put_block(w, m.luma[b], b == last);
    }
}

void put_chroma_residual(Writer& w, const MbState& m, int plane, int qpc)
{
    bool dc = m.chroma_dc[plane].total_coeff > 0;
    const uint32_t mask = m.chroma_coded[plane];
    if (!dc && !mask)
        return;
    const int last = mask ? 31 - __builtin_clz(mask) : -1;
    w.put(vaccel::kCmdResidual | uint32_t(qpc & 63) << 20 | vaccel::kResChroma << 17 | (dc ? 1u << 16 : 0) | mask);
    if (dc)
        put_block(w, m.chroma_dc[plane], last < 0);
    for (uint32_t left = mask; left; left &= left - 1) {
        const int k = __builtin_ctz(left);
        put_block(w, m.chroma_ac[plane][k], k == last);
    }
}

uint32_t large_mode_code(int mode, bool chroma, unsigned intra_avail)
{
    // 16x16: 0 V, 1 H, 2 DC, 3 plane; chroma: 0 DC, 1 H, 2 V, 3 plane
    int dc = chroma ? 0 : 2, v = chroma ? 2 : 0;
    if (mode == dc)
        return vaccel::kModeDC | ((intra_avail & 2) ? 1u : 0) | ((intra_avail & 1) ? 2u : 0);
    if (mode == v)
        return vaccel::kModeV;
    if (mode == 1)
        return vaccel::kModeH;
    return vaccel::kModePlane;
}

void write_intra(Ctx* c, Writer& w, const MbState& m, uint32_t cur_id)
{
    uint32_t x = 16 * m.col, y = 16 * m.row;
    w.put(vaccel::kCmdSurface | cur_id << 8);
    bool i16 = m.mb_class == kClassI16x16;
    w.put(vaccel::kCmdPredPos | y << 13 | x << 2 | (i16 ? 1 : 0));
    if (i16) {
        w.put(vaccel::kCmdMode | large_mode_code(m.i16_mode, false, m.intra_avail));
        put_luma_residual(w, m, vaccel::kResIntra16x16, m.qp);
    } else {
        w.put(vaccel::kCmdQp4x4 | uint32_t(m.qp & 63) << 20);
        for (int q = 0; q < 4; ++q) {
            const uint32_t coded = (m.luma_coded >> (4 * q)) & 15;
            const int last = coded ? 31 - __builtin_clz(coded) : -1;
            uint32_t modes = 0;
            for (int k = 0; k < 4; ++k)
                modes |= uint32_t(m.mode_codes[4 * q + k]) << (4 * k);
            w.put(vaccel::kCmdQuadrant | coded << 18 | uint32_t(q) << 16 | modes);
            for (int k = 0; k < 4; ++k)
                if (coded & (1u << k))
                    put_block(w, m.luma[4 * q + k], k == last);
        }
    }
    w.put(vaccel::kCmdLumaEnd | y << 11 | x);
    for (int p = 0; p < 2; ++p) {
        w.put(vaccel::kCmdPredPos | (y / 2) << 13 | (x / 2) << 2 | uint32_t(2 + p));
        w.put(vaccel::kCmdMode | large_mode_code(m.chroma_mode, true, m.intra_avail));
        put_chroma_residual(w, m, p, m.qpc);
        w.put(vaccel::kCmdChromaEnd | (y / 2) << 11 | (x / 2));
    }
    (void)c;
}

void write_pcm(Writer& w, const MbState& m)
{
    w.put(vaccel::kCmdPcm | uint32_t(16 * m.row) << 11 | uint32_t(16 * m.col));
    for (int i = 0; i < 96; ++i)
        w.put(uint32_t(m.pcm[4 * i]) | uint32_t(m.pcm[4 * i + 1]) << 8 | uint32_t(m.pcm[4 * i + 2]) << 16 |
              uint32_t(m.pcm[4 * i + 3]) << 24);
}

// A fetch position far outside the picture only ever reads edge samples; pulling it in
// keeps it within the 14 bits of the command without changing the prediction.
// (Positions inside the bounds, nearly all, are told by one unsigned comparison each.)
[[gnu::always_inline]] inline uint32_t mc_pos(int px, int py, int width_px, int height_px)
{
    auto clampv = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
    if (uint32_t(px + 96) > uint32_t(4 * (width_px + 4) + 96))
        px = clampv(px, -96, 4 * (width_px + 4));
    if (uint32_t(py + 96) > uint32_t(4 * (height_px + 4) + 96))
        py = clampv(py, -96, 4 * (height_px + 4));
    return vaccel::mc_pos_word(px, py);
}

void write_inter(Ctx* c, Writer& w, const MbState& m, uint32_t cur_id)
{
    int addr = m.addr;
    int x = 16 * m.col, y = 16 * m.row;
    const int16_t* mv = c->mvs + 32 * addr;
    const uint8_t* refs = c->ref_pic + 16 * addr;
    int wpx = 16 * c->width_mbs, hpx = 16 * c->height_mbs;
    // one motion block: luma offset (lx, ly) of the block within the macroblock,
    // plane offset (dx, dy), motion of the 4x4 block r
    auto mc = [&](int dx, int dy, int lx, int ly, int r) {
        w.put(vaccel::kCmdSurface | cur_id << 8 | refs[r]);
        w.put(vaccel::kCmdMcOffset | uint32_t(dx / 2) << 12 | uint32_t(dy / 2) << 8);
        w.put(mc_pos(4 * (x + lx) + mv[2 * r], 4 * (y + ly) + mv[2 * r + 1], wpx, hpx));
    };
    int cls = m.mb_class;
    bool split = cls == kClassP8x8 || cls == kClassP8x8Ref0;
    int shape = split ? 3 : cls == kClassP16x8 ? 1 : cls == kClassP8x16 ? 2 : 0;
    if (split) {
        // Sub-macroblocks that keep one vector are written as their 8x8 block, and the
        // chroma as the largest blocks the quadrants' motion allows: fewer, larger
        // predictions of the same samples. (An 8x8 block has one reference.)
        uint32_t v[16];
        std::memcpy(v, mv, sizeof v);
        bool whole = true;
        for (int q = 0; q < 4; ++q) {
            const int r = 8 * (q >> 1) + 2 * (q & 1);
            whole = whole && v[r + 1] == v[r] && v[r + 4] == v[r] && v[r + 5] == v[r];
        }
        if (whole) {
            split = false;
            auto same = [&](int a, int b) { return v[a] == v[b] && refs[a] == refs[b]; };
            const bool across = same(0, 2) && same(8, 10), down = same(0, 8) && same(2, 10);
            shape = across && down ? 0 : across ? 1 : down ? 2 : 3;
        }
    }
    static const uint32_t kChromaHeaders[4][2] = {
        {vaccel::kSectionCb8x8, vaccel::kSectionCr8x8},
        {vaccel::kSectionCb8x4, vaccel::kSectionCr8x4},
        {vaccel::kSectionCb4x8, vaccel::kSectionCr4x8},
        {vaccel::kSectionCb2x2, vaccel::kSectionCr2x2},
    };
    if (shape == 0 && !split) {
        // One reference and one vector for the whole macroblock (a 16x16 partition, a
        // skipped macroblock, four 8x8 ones alike): when the first luma position lies
        // far enough inside the bounds for the block 8 samples on, no position needs
        // its clamp, and all share the surface word; the chroma position is the first.
        const int px = 4 * x + mv[0], py = 4 * y + mv[1];
        if (uint32_t(px + 96) <= uint32_t(4 * (wpx + 4) + 96 - 32) &&
            uint32_t(py + 96) <= uint32_t(4 * (hpx + 4) + 96 - 32)) {
            const uint32_t surface = vaccel::kCmdSurface | cur_id << 8 | refs[0];
            const uint32_t first = vaccel::mc_pos_word(px, py);
            w.put(vaccel::kSectionLuma8x8);
            w.put(surface);
            w.put(vaccel::kCmdMcOffset);
            w.put(first);
            w.put(surface);
            w.put(vaccel::kCmdMcOffset | 4u << 12);
            w.put(vaccel::mc_pos_word(px + 32, py));
            w.put(surface);
            w.put(vaccel::kCmdMcOffset | 4u << 8);
            w.put(vaccel::mc_pos_word(px, py + 32));
            w.put(surface);
            w.put(vaccel::kCmdMcOffset | 4u << 12 | 4u << 8);
            w.put(vaccel::mc_pos_word(px + 32, py + 32));
            put_luma_residual(w, m, vaccel::kResInterLuma, m.qp);
            w.put(vaccel::kCmdLumaEnd | uint32_t(y) << 11 | uint32_t(x));
            for (int p = 0; p < 2; ++p) {
                w.put(kChromaHeaders[0][p]);
                w.put(surface);
                w.put(vaccel::kCmdMcOffset);
                w.put(first);
                put_chroma_residual(w, m, p, m.qpc);
                w.put(vaccel::kCmdChromaEnd | uint32_t(y / 2) << 11 | uint32_t(x / 2));
            }
            return;
        }
    }
    // luma
    w.put(split ? vaccel::kSectionLuma4x4 : vaccel::kSectionLuma8x8);
    if (split) {
        for (int r = 0; r < 16; ++r)
            mc(4 * (r & 3), 4 * (r >> 2), 4 * (r & 3), 4 * (r >> 2), r);
    } else {
        for (int q = 0; q < 4; ++q) {
            int lx = 8 * (q & 1), ly = 8 * (q >> 1);
            mc(lx, ly, lx, ly, 4 * (ly / 4) + lx / 4);
        }
    }
    put_luma_residual(w, m, vaccel::kResInterLuma, m.qp);
    w.put(vaccel::kCmdLumaEnd | uint32_t(y) << 11 | uint32_t(x));
    for (int p = 0; p < 2; ++p) {
        w.put(kChromaHeaders[shape][p]);
        if (shape == 0) {
            mc(0, 0, 0, 0, 0);
        } else if (shape == 1) {
            mc(0, 0, 0, 0, 0);
            mc(0, 4, 0, 8, 8);
        } else if (shape == 2) {
            mc(0, 0, 0, 0, 0);
            mc(4, 0, 8, 0, 2);
        } else {
            for (int r = 0; r < 16; ++r)
                mc(2 * (r & 3), 2 * (r >> 2), 4 * (r & 3), 4 * (r >> 2), r);
        }
        put_chroma_residual(w, m, p, m.qpc);
        w.put(vaccel::kCmdChromaEnd | uint32_t(y / 2) << 11 | uint32_t(x / 2));
    }
}

// The macroblocks of a buffer the accelerator refused are not decoded; those among them
// decoded before in this picture (all but `fresh`) are outstanding again.
void drop_pending(Ctx* c, const int* pending, int count, int fresh)
{
    vaccel::dec_end();
    for (int i = 0; i < count; ++i)
        c->mb_info[pending[i]] &= ~kInfoDecoded;
    c->mbs_outstanding += count - fresh;
}

}  // namespace

int coeff_words_plain(uint32_t* out, const CavlcBlock& b, bool last_of_residual)
{
    const int n = b.total_coeff;
    for (int i = n - 1; i > 0; --i)
        *out++ = vaccel::coeff_word(b.level[i], b.run[i], false, false);
    *out = vaccel::coeff_word(b.level[0], b.run[0], true, last_of_residual);
    return n;
}

int coeff_words(uint32_t* out, const CavlcBlock& b, bool last_of_residual)
{
#if defined(QV_COEFF_AVX2)
    if (have_avx2())
        return coeff_words_avx2(out, b, last_of_residual);
#endif
    return coeff_words_plain(out, b, last_of_residual);
}

int decode_slice_data(Ctx* c)
{
    vaccel::SurfaceDesc* cur = c->cur->desc;
    uint32_t cur_id = c->cur->words.id;
    if (vaccel::dec_begin(cur) != 0)
        return H264HW_ERR_ACCEL;
    vaccel::CmdBuffer* buf = vaccel::dec_cmd_buf_get();
    if (!buf)
        return H264HW_ERR_ACCEL;
    MbState* m = c->mb;
    m->skip_state = -1;
    m->addr = -2;  // a slice's first macroblock finds its place by division
    int addr = static_cast<int>(c->sh.first_mb_in_slice);
    int in_buffer = 0;
    // Macroblocks parsed into the buffer but not yet submitted get their decoded bit
    // only once the buffer is executed; those of a failed slice are dropped with it.
    int pending[64];
    int fresh = 0;  // macroblocks of the buffer not decoded before in this picture
    int result = 0;
    for (;;) {
        if (addr < 0 || addr >= c->pic_size) {
            result = H264HW_ERR_BITSTREAM;
            break;
        }
        if (buf->capacity - buf->count < vaccel::kMaxWordsPerMb + kCoeffScratchWords) {
            // cannot happen with 64 macroblocks per buffer; keeps the writer in bounds
            result = H264HW_ERR_ACCEL;
            break;
        }
        // (the next macroblock in raster order is the usual step: no division for it)
        if (addr == m->addr + 1 && m->col + 1 < c->width_mbs) {
            ++m->col;
        } else {
            m->col = addr % c->width_mbs;
            m->row = addr / c->width_mbs;
        }
        m->addr = addr;
        bool again = c->mb_info[addr] & kInfoDecoded;
        c->mb_info[addr] &= ~kInfoDecoded;
        c->slice_id[addr] = static_cast<uint32_t>(c->slice_count);
        uint32_t start = buf->count;
        int more = parse_macroblock(c, m);
        if (more < 0) {
            buf->count = start;
            // a macroblock decoded before and lost now is outstanding again
            c->mbs_outstanding += again ? 1 : 0;
            result = H264HW_ERR_BITSTREAM;
            break;
        }
        {
            Writer w(buf);
            if (m->mb_class == kClassPcm)
                write_pcm(w, *m);
            else if (m->mb_class <= kClassPcm)
                write_intra(c, w, *m, cur_id);
            else
                write_inter(c, w, *m, cur_id);
        }
        pending[in_buffer++] = addr;
        fresh += again ? 0 : 1;
        // The neighbours of the next macroblock see this one as decoded.
        c->mb_info[addr] |= kInfoDecoded;
        int next = more ? next_mb_addr(c, addr) : -1;
        bool go_on = more && next >= 0 && c->mbs_outstanding - fresh > 0;
        if (in_buffer == 64 || !go_on) {
            if (buf->count > 0 && vaccel::dec_cmd_set(buf, 0) != 0) {
                drop_pending(c, pending, in_buffer, fresh);
                return H264HW_ERR_ACCEL;
            }
            c->mbs_outstanding -= fresh;
            in_buffer = 0;
            fresh = 0;
            if (go_on) {
                buf = vaccel::dec_cmd_buf_get();
                if (!buf) {
                    vaccel::dec_end();
                    return H264HW_ERR_ACCEL;
                }
            }
        }
        if (!go_on) {
            if (more && next < 0)
                result = H264HW_ERR_BITSTREAM;  // data left after the last macroblock
            break;
        }
        addr = next;
    }
    if (in_buffer > 0) {
        // A macroblock error: the macroblocks written before it are complete commands,
        // so they are executed rather than left marked decoded without pixels.
        if (buf->count > 0 && vaccel::dec_cmd_set(buf, 0) != 0) {
            drop_pending(c, pending, in_buffer, fresh);
            return H264HW_ERR_ACCEL;
        }
        c->mbs_outstanding -= fresh;
    }
    if (vaccel::dec_end() != 0 && result == 0)
        result = H264HW_ERR_ACCEL;
    return result;
}

namespace {

// Boundary strength between 4x4 block rp of inter macroblock p and rq of inter
// macroblock q (intra macroblocks are decided per edge by the caller).
inline int inter_strength(const Ctx* c, int p, int rp, int q, int rq)
{
    if ((c->coded_mask[p] >> rp & 1) || (c->coded_mask[q] >> rq & 1))
        return 2;
    // different reference pictures (compared as pictures, not as list indices)
    if (c->ref_pic[16 * p + rp] != c->ref_pic[16 * q + rq])
        return 1;
    const int16_t* a = c->mvs + 32 * p + 2 * rp;
    const int16_t* b = c->mvs + 32 * q + 2 * rq;
    const int dx = a[0] - b[0], dy = a[1] - b[1];
    // |d| >= 4 exactly when d + 3 lies outside 0..6
    return (unsigned(dx + 3) > 6u) | (unsigned(dy + 3) > 6u);
}

uint16_t edge_word(const int bs[4], int qp)
{
    if (!bs[0] && !bs[1] && !bs[2] && !bs[3])
        return vaccel::kEdgeOff;
    uint16_t part;
    if (bs[0] == 4)
        part = vaccel::kEdgeBs4;
    else if (bs[0] == 3)
        part = vaccel::kEdgeBs3;
    else
        part = static_cast<uint16_t>(bs[0] | bs[1] << 2 | bs[2] << 4 | bs[3] << 6);
    return static_cast<uint16_t>(qp << 10 | part);
}

// The edges of an intra macroblock: its inner edges at strength 3, its outer edges at
// 4 where the neighbour takes part. Both forms below share it.
void intra_edge_words(const Ctx* c, int q, bool left, bool top, uint16_t luma[8], uint16_t chroma[4])
{
    const int w = c->width_mbs;
    const int qpq = c->qp_db[q], qpcq = c->qpc_db[q];
    const uint16_t l3 = static_cast<uint16_t>(qpq << 10 | vaccel::kEdgeBs3);
    const uint16_t c3 = static_cast<uint16_t>(qpcq << 10 | vaccel::kEdgeBs3);
    for (int dir = 0; dir < 2; ++dir) {
        uint16_t lw = vaccel::kEdgeOff, cw = vaccel::kEdgeOff;
        if (dir == 0 ? left : top) {
            const int p = dir == 0 ? q - 1 : q - w;
            lw = static_cast<uint16_t>(((c->qp_db[p] + qpq + 1) >> 1) << 10 | vaccel::kEdgeBs4);
            cw = static_cast<uint16_t>(((c->qpc_db[p] + qpcq + 1) >> 1) << 10 | vaccel::kEdgeBs4);
        }
        luma[4 * dir] = lw;
        luma[4 * dir + 1] = luma[4 * dir + 2] = luma[4 * dir + 3] = l3;
        chroma[2 * dir] = cw;
        chroma[2 * dir + 1] = c3;
    }
}

// The halfword of an edge from its four 2-bit strength fields: kEdgeOff when all are 0.
inline uint16_t part_edge_word(uint32_t part, int qp)
{
    return part ? static_cast<uint16_t>(uint32_t(qp) << 10 | part) : vaccel::kEdgeOff;
}

// Bit k of a 16-bit mask to bit 2k.
inline uint32_t spread_bits(uint32_t x)
{
    x = (x | x << 8) & 0x00FF00FF;
    x = (x | x << 4) & 0x0F0F0F0F;
    x = (x | x << 2) & 0x33333333;
    return (x | x << 1) & 0x55555555;
}

// Transposes a 4x4 bit matrix (bit 4 * row + col to bit 4 * col + row).
inline uint32_t transpose4x4(uint32_t x)
{
    uint32_t t = (x ^ (x >> 3)) & 0x0A0A;
    x ^= t ^ (t << 3);
    t = (x ^ (x >> 6)) & 0x00CC;
    x ^= t ^ (t << 6);
    return x;
}

#if defined(__SSE2__)
// Bit r set where block r's vector and the one in p (block r of the other side) differ
// by four quarter samples or more in either component. Saturating steps keep the
// comparison exact for every 16-bit vector.
inline uint32_t far_bits(__m128i q, __m128i p)
{
    const __m128i d = _mm_adds_epi16(_mm_subs_epi16(q, p), _mm_set1_epi16(3));
    const __m128i near = _mm_cmpeq_epi32(_mm_subs_epu16(d, _mm_set1_epi16(6)), _mm_setzero_si128());
    return ~uint32_t(_mm_movemask_ps(_mm_castsi128_ps(near))) & 15;
}
#endif

}  // namespace

// The edge halfwords of macroblock q whose slice filters: the outer edges only towards
// a neighbour that takes part (left, top), the inner edges always. luma: vertical edges
// 0, 4, 8, 12, then horizontal; chroma (one plane): vertical 0, 4, horizontal 0, 4.
// Edge by edge, block by block, as the rule reads.
void mb_edge_words_plain(const Ctx* c, int q, bool left, bool top, uint16_t luma[8], uint16_t chroma[4])
{
    if (c->mb_info[q] & kInfoIntra) {
        intra_edge_words(c, q, left, top, luma, chroma);
        return;
    }
    const int w = c->width_mbs;
    const int qpq = c->qp_db[q], qpcq = c->qpc_db[q];
    for (int dir = 0; dir < 2; ++dir) {  // 0 vertical edges, 1 horizontal edges
        // Blocks across edge e: q's rq0 + k * step against p's rp0 + k * step.
        const int step = dir == 0 ? 4 : 1;
        uint16_t lw = vaccel::kEdgeOff, cw = vaccel::kEdgeOff;
        if (dir == 0 ? left : top) {
            const int p = dir == 0 ? q - 1 : q - w;
            const int qp = (c->qp_db[p] + qpq + 1) >> 1;
            const int qpc = (c->qpc_db[p] + qpcq + 1) >> 1;
            if (c->mb_info[p] & kInfoIntra) {
                lw = static_cast<uint16_t>(qp << 10 | vaccel::kEdgeBs4);
                cw = static_cast<uint16_t>(qpc << 10 | vaccel::kEdgeBs4);
            } else {
                int bs[4];
                const int rp0 = dir == 0 ? 3 : 12;
                for (int k = 0; k < 4; ++k)
                    bs[k] = inter_strength(c, p, rp0 + k * step, q, k * step);
                lw = edge_word(bs, qp);
                cw = edge_word(bs, qpc);
            }
        }
        luma[4 * dir] = lw;
        chroma[2 * dir] = cw;
        for (int e = 1; e < 4; ++e) {
            int bs[4];
            const int rq0 = dir == 0 ? e : 4 * e;
            const int rp0 = rq0 - (dir == 0 ? 1 : 4);
            for (int k = 0; k < 4; ++k)
                bs[k] = inter_strength(c, q, rp0 + k * step, q, rq0 + k * step);
            luma[4 * dir + e] = edge_word(bs, qpq);
            if (e == 2)
                chroma[2 * dir + 1] = edge_word(bs, qpcq);
        }
    }
}

// The same from masks of the whole macroblock at once: bit r of a mask stands for the
// segment of the edge on the left of (vertical) or above (horizontal) 4x4 block r.
void mb_edge_words(const Ctx* c, int q, bool left, bool top, uint16_t luma[8], uint16_t chroma[4])
{
#if defined(__SSE2__)
    if (c->mb_info[q] & kInfoIntra) {
        intra_edge_words(c, q, left, top, luma, chroma);
        return;
    }
    const int w = c->width_mbs;
    // The neighbours' blocks stand in for the outer column and row; where a neighbour
    // does not take part (or is intra) q itself is read and those bits are not used.
    const bool left_inter = left && !(c->mb_info[q - 1] & kInfoIntra);
    const bool top_inter = top && !(c->mb_info[q - w] & kInfoIntra);
    const int l = left_inter ? q - 1 : q, t = top_inter ? q - w : q;
    const uint32_t cm = c->coded_mask[q], cl = c->coded_mask[l], ct = c->coded_mask[t];
    const uint32_t coded_v = ((cm | cm << 1) & 0xEEEE) | ((cm | cl >> 3) & 0x1111);
    const uint32_t coded_h = ((cm | cm << 4) & 0xFFF0) | ((cm | ct >> 12) & 0x000F);

    const __m128i* mq = reinterpret_cast<const __m128i*>(c->mvs + 32 * q);
    const __m128i* ml = reinterpret_cast<const __m128i*>(c->mvs + 32 * l);
    const __m128i* mt = reinterpret_cast<const __m128i*>(c->mvs + 32 * t);
    __m128i rows[4];
    for (int j = 0; j < 4; ++j)
        rows[j] = _mm_loadu_si128(mq + j);
    uint32_t moved_v = 0, moved_h = 0;
    __m128i above = _mm_loadu_si128(mt + 3);
    for (int j = 0; j < 4; ++j) {
        // the block on the left of each: the row moved one block along, the left
        // neighbour's last block in front
        const __m128i beside = _mm_or_si128(_mm_slli_si128(rows[j], 4), _mm_srli_si128(_mm_loadu_si128(ml + j), 12));
        moved_v |= far_bits(rows[j], beside) << (4 * j);
        moved_h |= far_bits(rows[j], above) << (4 * j);
        above = rows[j];
    }
    // different reference pictures
    const __m128i rq = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c->ref_pic + 16 * q));
    const __m128i rl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c->ref_pic + 16 * l));
    const __m128i rt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c->ref_pic + 16 * t));
    const __m128i ref_left = _mm_or_si128(_mm_slli_epi32(rq, 8), _mm_srli_epi32(rl, 24));
    const __m128i ref_above = _mm_or_si128(_mm_slli_si128(rq, 4), _mm_srli_si128(rt, 12));
    moved_v |= ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(rq, ref_left))) & 0xFFFF;
    moved_h |= ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(rq, ref_above))) & 0xFFFF;

    // vertical edges as nibbles: column e of the masks
    const uint32_t cv = transpose4x4(coded_v), mv = transpose4x4(moved_v);
    // The strength fields of all edges at once: byte e of pv (ph) is the vertical
    // (horizontal) edge e, segment k in bits 2k and 2k + 1.
    const uint32_t pv = spread_bits(cv) << 1 | spread_bits(mv & ~cv);
    const uint32_t ph = spread_bits(coded_h) << 1 | spread_bits(moved_h & ~coded_h);
    const int qpq = c->qp_db[q], qpcq = c->qpc_db[q];
    {
        // luma halfwords in their order (vertical edges, then horizontal) with q's QP,
        // kEdgeOff where the field is 0; the outer edges are put right below
        const __m128i parts = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(pv)), _mm_setzero_si128());
        const __m128i all =
            _mm_unpacklo_epi64(parts, _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(ph)), _mm_setzero_si128()));
        const __m128i off = _mm_cmpeq_epi16(all, _mm_setzero_si128());
        const __m128i words = _mm_or_si128(_mm_andnot_si128(off, _mm_or_si128(all, _mm_set1_epi16(int16_t(qpq << 10)))),
                                           _mm_and_si128(off, _mm_set1_epi16(int16_t(vaccel::kEdgeOff))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma), words);
    }
    chroma[1] = part_edge_word(pv >> 16 & 0xFF, qpcq);
    chroma[3] = part_edge_word(ph >> 16 & 0xFF, qpcq);
    for (int dir = 0; dir < 2; ++dir) {
        uint16_t lw = vaccel::kEdgeOff, cw = vaccel::kEdgeOff;
        if (dir == 0 ? left : top) {
            const int p = dir == 0 ? q - 1 : q - w;
            const int qp = (c->qp_db[p] + qpq + 1) >> 1;
            const int qpc = (c->qpc_db[p] + qpcq + 1) >> 1;
            if (!(dir == 0 ? left_inter : top_inter)) {
                lw = static_cast<uint16_t>(qp << 10 | vaccel::kEdgeBs4);
                cw = static_cast<uint16_t>(qpc << 10 | vaccel::kEdgeBs4);
            } else {
                const uint32_t part = (dir == 0 ? pv : ph) & 0xFF;
                lw = part_edge_word(part, qp);
                cw = part_edge_word(part, qpc);
            }
        }
        luma[4 * dir] = lw;
        chroma[2 * dir] = cw;
    }
#else
    mb_edge_words_plain(c, q, left, top, luma, chroma);
#endif
}

int deblock_picture(Ctx* c)
{
    int w = c->width_mbs, h = c->height_mbs;
    bool any = false;
    for (int a = 0; a < c->pic_size && !any; ++a)
        any = c->slice_idc[a] != 1;
    if (!any)
        return 0;
    vaccel::SurfaceDesc* cur = c->cur->desc;
    if (vaccel::deb_begin(cur) != 0)
        return H264HW_ERR_ACCEL;
    vaccel::CmdBuffer* buf = vaccel::deb_cmd_buf_get();
    if (!buf)
        return H264HW_ERR_ACCEL;
    int rows_per_buffer = 128 / w;
    int rows_in_buffer = 0;
    // A row's halfwords in command order, two to a word with the first in the low half.
    static_assert(std::endian::native == std::endian::little, "halfwords are copied into words as they lie");
    uint16_t luma[kMaxWidthMbs][8];
    uint16_t chroma[kMaxWidthMbs][4];
    for (int r = 0; r < h; ++r) {
        for (int col = 0; col < w; ++col) {
            int q = r * w + col;
            int idc = c->slice_idc[q];
            if (idc == 1) {
                for (uint16_t& e : luma[col])
                    e = vaccel::kEdgeOff;
                for (uint16_t& e : chroma[col])
                    e = vaccel::kEdgeOff;
                continue;
            }
            bool left = col > 0 && (idc != 2 || c->slice_id[q - 1] == c->slice_id[q]);
            bool top = r > 0 && (idc != 2 || c->slice_id[q - w] == c->slice_id[q]);
            mb_edge_words(c, q, left, top, luma[col], chroma[col]);
        }
        int first = r * w;
        buf->words[buf->count++] = (uint32_t(c->slice_off_a[first]) & 31) | (uint32_t(c->slice_off_b[first]) & 31) << 5;
        buf->words[buf->count++] = vaccel::kDebLuma | uint32_t(w - 1) << 20 | uint32_t(r) << 11;
        std::memcpy(buf->words + buf->count, luma, sizeof luma[0] * size_t(w));
        buf->count += 4 * uint32_t(w);
        // the two chroma planes share their strengths and QPs
        for (int p = 0; p < 2; ++p) {
            buf->words[buf->count++] =
                (p == 0 ? vaccel::kDebCb : vaccel::kDebCr) | uint32_t(w - 1) << 20 | uint32_t(r) << 10;
            std::memcpy(buf->words + buf->count, chroma, sizeof chroma[0] * size_t(w));
            buf->count += 2 * uint32_t(w);
        }
        ++rows_in_buffer;
        if (rows_in_buffer == rows_per_buffer || r == h - 1) {
            if (vaccel::deb_cmd_set(buf, 0) != 0)
                return H264HW_ERR_ACCEL;
            rows_in_buffer = 0;
            if (r < h - 1) {
                buf = vaccel::deb_cmd_buf_get();
                if (!buf)
                    return H264HW_ERR_ACCEL;
            }
        }
    }
    if (vaccel::deb_end() != 0)
        return H264HW_ERR_ACCEL;
    return 0;
}

}  // namespace h264hw
