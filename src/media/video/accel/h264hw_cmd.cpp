// Accelerator command buffers: the slice-decode commands of every macroblock and the
// deblocking commands of a finished picture.
#include <bit>
#include <cstring>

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

// Appends words to a buffer; the buffer's count is brought up to date when the writer
// goes (its place is kept here, where the compiler can hold it in a register).
class Writer {
public:
    explicit Writer(vaccel::CmdBuffer* b) : m_b(b), m_p(b->words + b->count) {}
    ~Writer() { m_b->count = static_cast<uint32_t>(m_p - m_b->words); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    void put(uint32_t w) { *m_p++ = w; }
    // n words written before by this writer, again (they end before the words to come).
    uint32_t* here() const { return m_p; }
    void again(const uint32_t* from, int n)
    {
        std::memcpy(m_p, from, size_t(n) * sizeof(uint32_t));
        m_p += n;
    }
    // n coefficient words, the first sixteen copied whatever n (most residuals have no
    // more: the copy of the others, eight at a time, is then a branch taken rarely
    // rather than a loop whose count follows no pattern). Words past them are read
    // (up to seven past n above sixteen, kCopySlackWords; below, the sixteen lie
    // inside the array: the words of a macroblock's residual start at 0, those of an
    // intra 4x4 quadrant at most 192 words on) and up to fifteen stored
    // (kCoeffScratchWords), the stored ones overwritten by the words that follow.
    void words(const uint32_t* from, int n)
    {
        static_assert(kCopySlackWords >= 7 && kCoeffScratchWords >= 15 && 192 + 16 <= 256);
        std::memcpy(m_p, from, 16 * sizeof(uint32_t));
        for (int k = 16; k < n; k += 8)
            [[unlikely]] std::memcpy(m_p + k, from + k, 8 * sizeof(uint32_t));
        m_p += n;
    }

private:
    vaccel::CmdBuffer* m_b;
    uint32_t* m_p;
};

// A macroblock moving as one block (one reference, one vector): whether its first luma
// position (quarter samples) lies far enough inside a picture of wpx x hpx samples for
// the block 8 samples on that no position needs its clamp.
[[gnu::always_inline]] inline bool whole_inside(int px, int py, int wpx, int hpx)
{
    return uint32_t(px + 96) <= uint32_t(4 * (wpx + 4) + 96 - 32) &&
           uint32_t(py + 96) <= uint32_t(4 * (hpx + 4) + 96 - 32);
}

// Its luma section: four 8x8 blocks sharing the surface word, in raster order.
[[gnu::always_inline]] inline void put_whole_luma_motion(Writer& w, uint32_t surface, int px, int py)
{
    w.put(vaccel::kSectionLuma8x8);
    w.put(surface);
    w.put(vaccel::kCmdMcOffset);
    w.put(vaccel::mc_pos_word(px, py));
    w.put(surface);
    w.put(vaccel::kCmdMcOffset | 4u << 12);
    w.put(vaccel::mc_pos_word(px + 32, py));
    w.put(surface);
    w.put(vaccel::kCmdMcOffset | 4u << 8);
    w.put(vaccel::mc_pos_word(px, py + 32));
    w.put(surface);
    w.put(vaccel::kCmdMcOffset | 4u << 12 | 4u << 8);
    w.put(vaccel::mc_pos_word(px + 32, py + 32));
}

void put_luma_residual(Writer& w, const MbState& m, uint32_t kind, int qp)
{
    if (m.luma_words == 0)
        return;
    const bool dc = m.dc_coded & 1;
    w.put(vaccel::kCmdResidual | uint32_t(qp & 63) << 20 | kind << 17 | (dc ? 1u << 16 : 0) | m.luma_coded);
    w.words(m.luma_word, m.luma_words);
}

[[gnu::always_inline]] inline void put_chroma_residual(Writer& w, const MbState& m, int plane, int qpc)
{
    const int n = m.chroma_words[plane];
    if (n == 0)
        return;
    const bool dc = (m.dc_coded >> (1 + plane)) & 1;
    w.put(vaccel::kCmdResidual | uint32_t(qpc & 63) << 20 | vaccel::kResChroma << 17 | (dc ? 1u << 16 : 0) |
          m.chroma_coded[plane]);
    w.words(m.chroma_word[plane], n);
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
            uint32_t modes = 0;
            for (int k = 0; k < 4; ++k)
                modes |= uint32_t(m.mode_codes[4 * q + k]) << (4 * k);
            w.put(vaccel::kCmdQuadrant | coded << 18 | uint32_t(q) << 16 | modes);
            const int from = q > 0 ? m.quad_end[q - 1] : 0;
            w.words(m.luma_word + from, m.quad_end[q] - from);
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

// All of it, with its residual, where whole_inside holds.
[[gnu::always_inline]] inline void put_whole_macroblock(Writer& w, const MbState& m, uint32_t surface, int x, int y,
                                                        int px, int py)
{
    const uint32_t first = vaccel::mc_pos_word(px, py);
    put_whole_luma_motion(w, surface, px, py);
    put_luma_residual(w, m, vaccel::kResInterLuma, m.qp);
    w.put(vaccel::kCmdLumaEnd | uint32_t(y) << 11 | uint32_t(x));
    for (int p = 0; p < 2; ++p) {
        w.put(p == 0 ? vaccel::kSectionCb8x8 : vaccel::kSectionCr8x8);
        w.put(surface);
        w.put(vaccel::kCmdMcOffset);
        w.put(first);
        put_chroma_residual(w, m, p, m.qpc);
        w.put(vaccel::kCmdChromaEnd | uint32_t(y / 2) << 11 | uint32_t(x / 2));
    }
}

// Whether each 8x8 quadrant of a macroblock's sixteen packed vectors (raster order)
// holds one vector.
inline bool quadrants_whole(const uint32_t v[16])
{
    bool whole = true;
    for (int q = 0; q < 4; ++q) {
        const int r = 8 * (q >> 1) + 2 * (q & 1);
        whole = whole && v[r + 1] == v[r] && v[r + 4] == v[r] && v[r + 5] == v[r];
    }
    return whole;
}

// The general form: every motion block's words as the format reads, each position
// clamped where it needs to be.
void write_inter_plain(Ctx* c, Writer& w, const MbState& m, uint32_t cur_id)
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
        const bool whole = quadrants_whole(v);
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
        if (whole_inside(px, py, wpx, hpx)) {
            put_whole_macroblock(w, m, vaccel::kCmdSurface | cur_id << 8 | refs[0], x, y, px, py);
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

// The luma position words of the sixteen 4x4 blocks of the macroblock at (x, y)
// samples, in raster order; false when one of them lies far enough outside the
// picture to need its clamp (mc_pos), the words then not to be used.
[[gnu::always_inline]] inline bool block_positions(const int16_t* mv, int x, int y, int wpx, int hpx, uint32_t* pos)
{
#if defined(__SSE2__)
    // Both components of four blocks at a time in 16 bits: the picture is at most
    // 800 samples wide, so a sum that saturates lies outside the bounds anyway.
    static_assert(4 * (H264HW_MAX_WIDTH + 4) < 32767 && 4 * (H264HW_MAX_HEIGHT + 4) < 32767);
    static_assert(vaccel::kCmdMcPos & 0xF0000000 && !(vaccel::kCmdMcPos & 0x0FFFFFFF));
    const __m128i low = _mm_set1_epi16(-96), high = _mm_set1_epi32((4 * (hpx + 4)) << 16 | 4 * (wpx + 4));
    const __m128i fourteen = _mm_set1_epi16(0x3FFF), word_x = _mm_set1_epi32(0x3FFF),
                  word_y = _mm_set1_epi32(0x0FFFC000), cmd = _mm_set1_epi32(int(vaccel::kCmdMcPos));
    __m128i base = _mm_setr_epi16(int16_t(4 * x), int16_t(4 * y), int16_t(4 * x + 16), int16_t(4 * y),
                                  int16_t(4 * x + 32), int16_t(4 * y), int16_t(4 * x + 48), int16_t(4 * y));
    const __m128i down = _mm_set1_epi32(16 << 16);
    __m128i out = _mm_setzero_si128();
    for (int j = 0; j < 4; ++j) {
        const __m128i p = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mv + 8 * j)), base);
        base = _mm_add_epi16(base, down);
        out = _mm_or_si128(out, _mm_or_si128(_mm_cmpgt_epi16(p, high), _mm_cmplt_epi16(p, low)));
        // (y << 16 | x) to (y << 14 | x), each kept to 14 bits
        const __m128i t = _mm_and_si128(p, fourteen);
        const __m128i word =
            _mm_or_si128(_mm_or_si128(_mm_and_si128(t, word_x), _mm_and_si128(_mm_srli_epi32(t, 2), word_y)), cmd);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pos + 4 * j), word);
    }
    return _mm_movemask_epi8(out) == 0;
#else
    const uint32_t lim_x = uint32_t(4 * (wpx + 4) + 96), lim_y = uint32_t(4 * (hpx + 4) + 96);
    uint32_t out = 0;
    for (int r = 0; r < 16; ++r) {
        const int px = 4 * (x + 4 * (r & 3)) + mv[2 * r], py = 4 * (y + 4 * (r >> 2)) + mv[2 * r + 1];
        out |= uint32_t(uint32_t(px + 96) > lim_x) | uint32_t(uint32_t(py + 96) > lim_y);
        pos[r] = vaccel::mc_pos_word(px, py);
    }
    return out == 0;
#endif
}

// write_inter_plain with the positions of a macroblock found once and no clamp where
// none needs it: a split macroblock's chroma blocks take the positions of its luma
// blocks, and the Cr section's motion words are those of the Cb section, copied.
// Anything else (a block near the picture's edge, quadrants of one vector each that
// merge into halves or a whole, skipped macroblocks) goes the general way.
void write_inter(Ctx* c, Writer& w, const MbState& m, uint32_t cur_id)
{
    const int cls = m.mb_class;
    const int x = 16 * m.col, y = 16 * m.row, wpx = 16 * c->width_mbs, hpx = 16 * c->height_mbs;
    const int16_t* mv = c->mvs + 32 * m.addr;
    const uint8_t* refs = c->ref_pic + 16 * m.addr;
    const uint32_t surface = vaccel::kCmdSurface | cur_id << 8;
    if (cls == kClassP16x16) {
        const int px = 4 * x + mv[0], py = 4 * y + mv[1];
        if (whole_inside(px, py, wpx, hpx))
            put_whole_macroblock(w, m, surface | refs[0], x, y, px, py);
        else
            write_inter_plain(c, w, m, cur_id);
        return;
    }
    if (cls == kClassP8x8 || cls == kClassP8x8Ref0) {
        // Quadrants of one vector each are written as 8x8 luma blocks; where two of
        // them (or all) may merge the general way merges them.
        uint32_t v[16];
        std::memcpy(v, mv, sizeof v);
        const bool whole = quadrants_whole(v);
        auto same = [&](int a, int b) { return v[a] == v[b] && refs[a] == refs[b]; };
        uint32_t pos[16];
        if ((whole && ((same(0, 2) && same(8, 10)) || (same(0, 8) && same(2, 10)))) ||
            !block_positions(mv, x, y, wpx, hpx, pos)) {
            write_inter_plain(c, w, m, cur_id);
            return;
        }
        if (whole) {
            w.put(vaccel::kSectionLuma8x8);
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) {
                const int r = 8 * (q >> 1) + 2 * (q & 1);
                w.put(surface | refs[r]);
                w.put(vaccel::kCmdMcOffset | uint32_t(q & 1) << 14 | uint32_t(q >> 1) << 10);
                w.put(pos[r]);
            }
        } else {
            w.put(vaccel::kSectionLuma4x4);
#pragma GCC unroll 16
            for (int r = 0; r < 16; ++r) {
                w.put(surface | refs[r]);
                w.put(vaccel::kCmdMcOffset | uint32_t(r & 3) << 13 | uint32_t(r >> 2) << 9);
                w.put(pos[r]);
            }
        }
        put_luma_residual(w, m, vaccel::kResInterLuma, m.qp);
        w.put(vaccel::kCmdLumaEnd | uint32_t(y) << 11 | uint32_t(x));
        w.put(vaccel::kSectionCb2x2);
        const uint32_t* cb = w.here();
#pragma GCC unroll 16
        for (int r = 0; r < 16; ++r) {
            w.put(surface | refs[r]);
            w.put(vaccel::kCmdMcOffset | uint32_t(r & 3) << 12 | uint32_t(r >> 2) << 8);
            w.put(pos[r]);
        }
        put_chroma_residual(w, m, 0, m.qpc);
        w.put(vaccel::kCmdChromaEnd | uint32_t(y / 2) << 11 | uint32_t(x / 2));
        w.put(vaccel::kSectionCr2x2);
        w.again(cb, 48);
        put_chroma_residual(w, m, 1, m.qpc);
        w.put(vaccel::kCmdChromaEnd | uint32_t(y / 2) << 11 | uint32_t(x / 2));
        return;
    }
    static constexpr uint8_t kQuadrants[4] = {0, 2, 8, 10};
    uint32_t pos[16];
    if ((cls != kClassP16x8 && cls != kClassP8x16) || !block_positions(mv, x, y, wpx, hpx, pos)) {
        write_inter_plain(c, w, m, cur_id);
        return;
    }
    // two partitions: the second's chroma block is the lower (16x8) or right (8x16) one
    const bool across = cls == kClassP16x8;
    const int second = across ? 2 : 1;
    const uint32_t s0 = surface | refs[0], s1 = surface | refs[kQuadrants[second]];
    w.put(vaccel::kSectionLuma8x8);
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        w.put(surface | refs[kQuadrants[q]]);
        w.put(vaccel::kCmdMcOffset | uint32_t(q & 1) << 14 | uint32_t(q >> 1) << 10);
        w.put(pos[kQuadrants[q]]);
    }
    put_luma_residual(w, m, vaccel::kResInterLuma, m.qp);
    w.put(vaccel::kCmdLumaEnd | uint32_t(y) << 11 | uint32_t(x));
    const uint32_t off1 = vaccel::kCmdMcOffset | (across ? 2u << 8 : 2u << 12);
    for (int p = 0; p < 2; ++p) {
        w.put(p == 0 ? (across ? vaccel::kSectionCb8x4 : vaccel::kSectionCb4x8)
                     : (across ? vaccel::kSectionCr8x4 : vaccel::kSectionCr4x8));
        w.put(s0);
        w.put(vaccel::kCmdMcOffset);
        w.put(pos[0]);
        w.put(s1);
        w.put(off1);
        w.put(pos[kQuadrants[second]]);
        put_chroma_residual(w, m, p, m.qpc);
        w.put(vaccel::kCmdChromaEnd | uint32_t(y / 2) << 11 | uint32_t(x / 2));
    }
}

// A skipped macroblock: one reference and one vector, no residual. Written as
// write_inter writes it; only the usual case, all positions inside the bounds, is
// taken here.
[[gnu::always_inline]] inline void write_skip(Ctx* c, Writer& w, const MbState& m, uint32_t cur_id)
{
    const int x = 16 * m.col, y = 16 * m.row;
    const int16_t* mv = c->mvs + 32 * m.addr;
    const int px = 4 * x + mv[0], py = 4 * y + mv[1];
    if (!whole_inside(px, py, 16 * c->width_mbs, 16 * c->height_mbs)) {
        write_inter(c, w, m, cur_id);
        return;
    }
    const uint32_t surface = vaccel::kCmdSurface | cur_id << 8 | c->ref_pic[16 * m.addr];
    const uint32_t first = vaccel::mc_pos_word(px, py);
    put_whole_luma_motion(w, surface, px, py);
    w.put(vaccel::kCmdLumaEnd | uint32_t(y) << 11 | uint32_t(x));
    w.put(vaccel::kSectionCb8x8);
    w.put(surface);
    w.put(vaccel::kCmdMcOffset);
    w.put(first);
    w.put(vaccel::kCmdChromaEnd | uint32_t(y / 2) << 11 | uint32_t(x / 2));
    w.put(vaccel::kSectionCr8x8);
    w.put(surface);
    w.put(vaccel::kCmdMcOffset);
    w.put(first);
    w.put(vaccel::kCmdChromaEnd | uint32_t(y / 2) << 11 | uint32_t(x / 2));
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

void inter_commands(Ctx* c, vaccel::CmdBuffer* b, const MbState& m, uint32_t cur_id)
{
    Writer w(b);
    write_inter(c, w, m, cur_id);
}

void inter_commands_plain(Ctx* c, vaccel::CmdBuffer* b, const MbState& m, uint32_t cur_id)
{
    Writer w(b);
    write_inter_plain(c, w, m, cur_id);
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
        c->slice_id[addr] = static_cast<uint32_t>(c->slice_count);
        uint32_t start = buf->count;
        // (within a skip run the macroblock needs no general parse)
        int more = m->skip_state > 0 ? parse_skipped_macroblock(c, m) : parse_macroblock(c, m);
        if (more < 0) {
            buf->count = start;
            // a macroblock decoded before and lost now is outstanding again
            c->mb_info[addr] &= ~kInfoDecoded;
            c->mbs_outstanding += again ? 1 : 0;
            result = H264HW_ERR_BITSTREAM;
            break;
        }
        {
            Writer w(buf);
            if (m->mb_class == kClassPSkip)
                write_skip(c, w, *m, cur_id);
            else if (m->mb_class == kClassPcm)
                write_pcm(w, *m);
            else if (m->mb_class <= kClassPcm)
                write_intra(c, w, *m, cur_id);
            else
                write_inter(c, w, *m, cur_id);
        }
        pending[in_buffer++] = addr;
        fresh += again ? 0 : 1;
        // (without slice groups the next one in raster order: no call for it)
        int next = -1;
        if (more && c->active_pps->num_slice_groups_minus1 == 0)
            next = addr + 1 < c->pic_size ? addr + 1 : -1;
        else if (more)
            next = next_mb_addr(c, addr);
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
    const CmdKernels& k = cmd_kernels();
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
            k.mb_edge_words(c, q, left, top, luma[col], chroma[col]);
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
