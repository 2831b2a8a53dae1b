/*
 * Turns strips of picture rows into one entropy-coded scan between JPEG headers and an end marker.
 * Each MCU row is copied into padded strips, cut into 8 x 8 blocks, transformed and quantised by
 * jpgenc_block, and Huffman coded into a 64-bit buffer, which spills into a 32 KB byte buffer and
 * from there to the stream. The bit buffer, the DC predictors and the row count live in the engine
 * and carry over from one encode call to the next, so strips must come from top to bottom. Quality
 * and header data take effect only before the first accepted strip, which writes the headers.
 * Finishing pads the last byte, adds the end marker and, for a picture opened without a height,
 * seeks back to fill it in.
 */
#include "media/image/jpeg/jpgenc_engine.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "media/image/jpeg/jpg_tables.h"
#include "media/image/jpeg/jpgenc_block.h"

namespace {

// Indexed by symbol, not by code order. A length of 0 marks a symbol the table has no code for.
struct HuffCodes {
    uint16_t code[256];
    uint8_t len[256];
};

// Canonical Huffman assignment: codes of one length are consecutive numbers, and the next length
// continues from there with a zero bit appended. With one code of length 2 and five of length 3,
// the first is 00 and the others run from 010 to 110.
void derive_codes(const JpgHuffSpec& spec, HuffCodes* h)
{
    std::memset(h, 0, sizeof *h);
    uint32_t code = 0;
    int k = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < spec.bits[l - 1]; ++i, ++k, ++code) {
            h->code[spec.vals[k]] = static_cast<uint16_t>(code);
            h->len[spec.vals[k]] = static_cast<uint8_t>(l);
        }
        // The shift is needed for lengths without codes too, or later codes would be too short in
        // value and no longer prefix-free.
        code <<= 1;
    }
}

struct EncComp {
    int id, h, v, tq, td, ta;
};

// The entropy coder's output while a block is coded: bits not yet written
// (the top 64 - free of `bits`) and where the next bytes go; the caller has
// room for a whole block's bytes.
struct BitSink {
    // Filled from the top bit down. The unused low bits must stay zero, because put ORs new codes
    // into them.
    uint64_t bits;
    // Stays in 1..64 between calls: a buffer that becomes exactly full is emitted at once.
    int free;
    uint8_t* p;

    // Writes the eight bytes of a full bit buffer, a zero after each 0xFF.
    void emit(uint64_t v)
    {
        // A 0xFF byte of v is a zero byte of inv, and the subtract-and-mask test finds a zero byte
        // in all eight at once. Words without one, the common case, are stored whole, byte-swapped
        // because the stream takes the highest byte first.
        const uint64_t inv = ~v;
        if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0 &&
            std::endian::native == std::endian::little) {
            const uint64_t be = __builtin_bswap64(v);
            std::memcpy(p, &be, 8);
            p += 8;
            return;
        }
        // Reached for words holding a 0xFF and on big-endian machines. The zero after 0xFF keeps a
        // decoder from reading entropy data as a marker.
        for (int i = 56; i >= 0; i -= 8) {
            const uint8_t b = static_cast<uint8_t>(v >> i);
            *p++ = b;
            if (b == 0xFF)
                *p++ = 0;
        }
    }
    // Appends v, which holds n bits (n <= 32).
    void put(uint32_t v, int n)
    {
        // Strictly less, so that an exact fit goes on to emit and free never becomes 0. Bits of v
        // above the low n would corrupt codes already in the buffer, and nothing masks them here.
        if (n < free) {
            free -= n;
            bits |= static_cast<uint64_t>(v) << free;
            return;
        }
        // The bits that do not fit start the next buffer. With free 5 and n 8, over is 3: the top
        // five bits of v complete the old word, the low three move to the top of the new one, and
        // free becomes 61.
        const int over = n - free;
        emit(bits | static_cast<uint64_t>(v) >> over);
        free = 64 - over;
        // Shifted in two steps because a single shift by 64, which over 0 would need, is
        // undefined.
        bits = static_cast<uint64_t>(v) << (63 - over) << 1;  // nothing left when over is 0
    }
};

// Bits of a magnitude (0 for 0).
inline int bit_length(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

}  // namespace

void jpgenc_quant_table(int quality, bool chroma, uint8_t out[64])
{
    int q = std::clamp(quality, 1, 100);
    // Percentage applied to the base table: quality 25 gives 200, 50 gives 100 (the table
    // unchanged), 85 gives 30 and 100 gives 0.
    int scale = q < 50 ? 5000 / q : 200 - 2 * q;
    const uint8_t* base = chroma ? kJpgQuantChroma : kJpgQuantLuma;
    for (int i = 0; i < 64; ++i) {
        int v = (base[i] * scale + 50) / 100;
        // The lower limit keeps a divisor from being zero: at quality 100 each entry computes to 0
        // and becomes 1. The upper limit is what an 8-bit table entry holds.
        out[i] = static_cast<uint8_t>(std::clamp(v, 1, 255));
    }
}

struct JpgEncEngine {
    ImgStream* stream = nullptr;
    int width = 0, height = 0;
    // Stays set after rows have been counted into height, so finish still knows that the header
    // needs its patch.
    bool height_open = false;  // 0 at open: counted, patched at the end
    int kind = 4, sampling = 1;
    bool planar = true;
    int mode = 1;
    int ncomp = 3;
    EncComp comp[3] = {};
    int hmax = 1, vmax = 1;
    uint8_t quant[2][64] = {};
    JpgEncQuant qtab[2] = {};  // the divisors' multipliers
    HuffCodes dc[2], ac[2];
    std::vector<uint8_t> header_data;
    bool use_header_data = false;
    JpgProgressFn progress = nullptr;
    void* progress_user = nullptr;

    bool headers_written = false;
    bool finished = false;
    bool ended = false;  // a partial strip closed the picture
    int rows_done = 0;
    // Negative when the stream could not tell its position; finish then fails for a picture of
    // open height.
    int64_t height_pos = -1;  // stream offset of the frame header's height
    // The previous DC value of each component. It is not reset between encode calls, since all
    // strips belong to one scan without restart markers.
    int32_t pred[3] = {};

    // Output writer.
    // The most bytes one block can give: a DC code of up to 16 + 11 bits, 63
    // AC codes of up to 16 + 10 bits, three runs of sixteen zeros and an end
    // of block, every byte possibly followed by a stuffed zero, and a full
    // bit buffer already waiting.
    static constexpr size_t kBlockBytesMax = 2 * ((27 + 63 * 26 + 3 * 16 + 16 + 7) / 8 + 8);
    uint8_t out[32768];
    size_t out_len = 0;
    // The first failure sticks: later flushes discard their bytes, and encode_rows looks at it
    // after each MCU row.
    int error = 0;
    // Entropy-coded bits not yet written: the top 64 - free_bits bits.
    uint64_t bits = 0;
    int free_bits = 64;

    // Padded strip of each component for one MCU row.
    std::vector<uint8_t> strip[3];
    int strip_w[3] = {};

    void set_quality(int q)
    {
        jpgenc_quant_table(q, false, quant[0]);
        jpgenc_quant_table(q, true, quant[1]);
        for (int t = 0; t < 2; ++t)
            for (int i = 0; i < 64; ++i) {
                // The fast transform leaves its outputs scaled by a factor for each position, so
                // that factor is folded into the divisor instead of costing a multiplication per
                // coefficient. Adding 1024 before the shift by 11 rounds to nearest.
                const uint32_t divisor = static_cast<uint32_t>((quant[t][i] * kJpgAanScales[i] + 1024) >> 11);
                // Fixed-point reciprocal with 31 fraction bits, which replaces a division per
                // coefficient. The added 1 keeps exact multiples from falling one short: for
                // divisor 3, 715827883 * 3 lies just above 2^31, while 715827882 * 3 lies just
                // below.
                qtab[t].recip[i] = static_cast<uint32_t>((uint64_t{1} << 31) / divisor + 1);
                // Half the divisor, the amount that turns truncation into rounding.
                qtab[t].half[i] = static_cast<uint16_t>(divisor >> 1);
            }
    }

    void flush_out()
    {
        if (out_len == 0)
            return;
        if (!error && stream->write(out, static_cast<int32_t>(out_len)) != static_cast<int32_t>(out_len))
            error = 4103;
        // Emptied after a failure as well, so that callers can rely on having room again.
        out_len = 0;
    }
    void put_byte(int b)
    {
        if (out_len == sizeof out)
            flush_out();
        out[out_len++] = static_cast<uint8_t>(b);
    }
    void put_word(int w)
    {
        put_byte(w >> 8);
        put_byte(w & 0xFF);
    }
    int64_t out_position()
    {
        // Bytes still in the buffer are not in the stream's own position, so they are added to get
        // the place where the next byte will land.
        int64_t p = stream->tell();
        return p < 0 ? -1 : p + static_cast<int64_t>(out_len);
    }
    // Writes the eight bytes of a full bit buffer, a zero after each 0xFF.
    void emit_word(uint64_t w)
    {
        // Eight bytes can grow to sixteen when each one is 0xFF and gets its zero.
        if (out_len + 16 > sizeof out)
            flush_out();
        const uint64_t inv = ~w;
        const bool has_ff = ((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) != 0;
        if (!has_ff && std::endian::native == std::endian::little) {
            const uint64_t be = __builtin_bswap64(w);
            std::memcpy(out + out_len, &be, 8);
            out_len += 8;
            return;
        }
        for (int i = 56; i >= 0; i -= 8) {
            const uint8_t b = static_cast<uint8_t>(w >> i);
            out[out_len++] = b;
            if (b == 0xFF)
                out[out_len++] = 0;
        }
    }
    // Appends the low n bits of v (n <= 32).
    void put_bits(uint32_t v, int n)
    {
        // Unlike BitSink::put, this accepts stray high bits and clears them; flush_bits relies on
        // that when it passes 0x7F for any padding length. The 32-bit case is separate because a
        // shift by 32 is undefined.
        v &= n >= 32 ? ~0u : (1u << n) - 1;
        if (n < free_bits) {
            free_bits -= n;
            bits |= static_cast<uint64_t>(v) << free_bits;
            return;
        }
        const int over = n - free_bits;
        bits |= static_cast<uint64_t>(v) >> over;
        emit_word(bits);
        free_bits = 64 - over;
        // With over 0 the shift would be by 64, which is undefined, so the empty buffer is set
        // directly.
        bits = over ? static_cast<uint64_t>(v) << free_bits : 0;
    }
    void flush_bits()
    {
        const int used = 64 - free_bits;
        // With 13 bits used, three 1 bits complete the second byte. With 57 to 63 used, the
        // padding fills the buffer, put_bits writes it out itself, and the loop below finds
        // nothing left.
        if (used % 8)
            put_bits(0x7F, 8 - used % 8);  // pad with 1 bits
        const int bytes = (64 - free_bits) / 8;
        for (int i = 0; i < bytes; ++i) {
            const int b = static_cast<int>((bits >> (56 - 8 * i)) & 0xFF);
            put_byte(b);
            if (b == 0xFF)
                put_byte(0);
        }
        bits = 0;
        free_bits = 64;
    }

    // Goes through put_byte, which stuffs no zeros, so markers come out as they are. The tables
    // written must be the ones the blocks are coded with, which is why quality is frozen from here
    // on.
    void write_headers()
    {
        put_word(0xFFD8);
        // Caller data takes the place of the JFIF segment and is copied unchanged, so it has to
        // consist of complete marker segments. When it is empty, neither is written.
        if (use_header_data) {
            for (uint8_t b : header_data)
                put_byte(b);
        } else {
            static const uint8_t kApp0[] = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00,
                                            0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
            for (uint8_t b : kApp0)
                put_byte(b);
        }
        // Cb and Cr share table 1, so each table goes out once; a grey picture sends only table 0.
        bool sent[2] = {};
        for (int i = 0; i < ncomp; ++i) {
            int t = comp[i].tq;
            if (sent[t])
                continue;
            sent[t] = true;
            put_word(0xFFDB);
            // Segment lengths count their own two bytes: 2 + 1 table byte + 64 entries.
            put_word(67);
            put_byte(t);
            for (int k = 0; k < 64; ++k)
                put_byte(quant[t][kJpgZigzag[k]]);
        }
        put_word(0xFFC0);
        put_word(8 + 3 * ncomp);
        put_byte(8);
        // Taken exactly here, after the precision byte and before the height, because finish
        // overwrites the two bytes at this position.
        height_pos = out_position();
        put_word(height);
        put_word(width);
        put_byte(ncomp);
        for (int i = 0; i < ncomp; ++i) {
            put_byte(comp[i].id);
            put_byte(comp[i].h * 16 + comp[i].v);
            put_byte(comp[i].tq);
        }
        bool dc_sent[2] = {}, ac_sent[2] = {};
        for (int i = 0; i < ncomp; ++i) {
            const JpgHuffSpec* dcs[2] = {&kJpgHuffDcLuma, &kJpgHuffDcChroma};
            const JpgHuffSpec* acs[2] = {&kJpgHuffAcLuma, &kJpgHuffAcChroma};
            auto emit = [&](const JpgHuffSpec& s, int cls_idx) {
                put_word(0xFFC4);
                // Two length bytes, one class and index byte and sixteen counts make 19, followed
                // by the symbols.
                put_word(19 + s.count);
                put_byte(cls_idx);
                for (int b = 0; b < 16; ++b)
                    put_byte(s.bits[b]);
                for (int b = 0; b < s.count; ++b)
                    put_byte(s.vals[b]);
            };
            if (!dc_sent[comp[i].td]) {
                dc_sent[comp[i].td] = true;
                emit(*dcs[comp[i].td], comp[i].td);
            }
            if (!ac_sent[comp[i].ta]) {
                ac_sent[comp[i].ta] = true;
                // The high half of the byte is the table class: 0 for DC, 1 for AC, hence the 16.
                emit(*acs[comp[i].ta], 16 + comp[i].ta);
            }
        }
        put_word(0xFFDA);
        put_word(6 + 2 * ncomp);
        put_byte(ncomp);
        for (int i = 0; i < ncomp; ++i) {
            put_byte(comp[i].id);
            put_byte(comp[i].td * 16 + comp[i].ta);
        }
        // A baseline scan covers all coefficients, 0 to 63, without successive approximation.
        put_byte(0);
        put_byte(63);
        put_byte(0);
        headers_written = true;
    }

    // Quantises and codes one block; false when a value does not fit. The
    // bit buffer and the output position live in locals while the block is
    // coded (bytes stored through a pointer could otherwise alias the
    // members, which would then go to memory after every code).
    bool encode_block(const uint8_t* src, int pitch, int ci)
    {
        alignas(32) int16_t zz[64];
        const uint64_t mask = jpgenc_block(src, pitch, qtab[comp[ci].tq], zz);
        // Room for the largest block is secured once, so BitSink can store without checks. The
        // flush has to come before BitSink takes its pointer, since it moves out_len back to 0.
        if (out_len + kBlockBytesMax > sizeof out)
            flush_out();
        BitSink w{bits, free_bits, out + out_len};
        const bool ok = code_block(w, zz, mask, ci);
        bits = w.bits;
        free_bits = w.free;
        out_len = static_cast<size_t>(w.p - out);
        return ok;
    }

    bool code_block(BitSink& w, const int16_t* zz, uint64_t mask, int ci)
    {
        const HuffCodes& dct = dc[comp[ci].td];
        const HuffCodes& act = ac[comp[ci].ta];
        const int diff = zz[0] - pred[ci];
        pred[ci] = zz[0];
        // The category is the bit count of the magnitude; DC differences of baseline 8-bit data go
        // up to 11.
        const int nb = bit_length(static_cast<uint32_t>(diff < 0 ? -diff : diff));
        if (nb > 11)
            return false;
        // Code and value bits go out in one put, at most 16 + 11 bits. Negative values are sent as
        // the low bits of the value minus one: 3 gives 11, while -3 gives the low two bits of -4,
        // which are 00.
        w.put((static_cast<uint32_t>(dct.code[nb]) << nb) |
                  (static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << nb) - 1)),
              dct.len[nb] + nb);
        // The nonzero coefficients in zigzag order, each after its run of zeros.
        uint64_t nz = mask & ~uint64_t{1};
        int last = 0;
        while (nz) {
            const int k = __builtin_ctzll(nz);
            nz &= nz - 1;
            int run = k - last - 1;
            last = k;
            // A symbol has four bits for the run, so longer runs send 0xF0 for each sixteen zeros.
            // After coefficient 1, a next one at 20 has a run of 18: one 0xF0, then a run of 2.
            while (run > 15) {
                w.put(act.code[0xF0], act.len[0xF0]);
                run -= 16;
            }
            const int v = zz[k];
            const int n = bit_length(static_cast<uint32_t>(v < 0 ? -v : v));
            if (n > 10)
                return false;
            const int sym = (run << 4) | n;
            w.put((static_cast<uint32_t>(act.code[sym]) << n) |
                      (static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << n) - 1)),
                  act.len[sym] + n);
        }
        // The end-of-block code stands for trailing zeros; a block whose coefficient 63 is nonzero
        // must not have one.
        if (last < 63)
            w.put(act.code[0], act.len[0]);
        return true;
    }

    // Copies one MCU row of component ci into its padded strip, repeating the
    // last column and row of the picture data into the padding.
    void fill_strip(int ci, const uint8_t* plane, int pitch, int row0, int rows_avail, int cols_avail)
    {
        const EncComp& c = comp[ci];
        int sh = 8 * c.v;
        int sw = strip_w[ci];
        uint8_t* dst = strip[ci].data();
        for (int y = 0; y < sh; ++y) {
            int sy = std::min(y, rows_avail - 1);
            const uint8_t* s = plane + static_cast<ptrdiff_t>(row0 + sy) * pitch;
            uint8_t* d = dst + static_cast<size_t>(y) * static_cast<size_t>(sw);
            std::memcpy(d, s, static_cast<size_t>(cols_avail));
            std::memset(d + cols_avail, s[cols_avail - 1], static_cast<size_t>(sw - cols_avail));
        }
    }

    int encode_rows(uint8_t* const planes[3], const int32_t pitches[3], int rows)
    {
        int mw = 8 * hmax, mh = 8 * vmax;
        // Partial MCUs are rounded up. A 4:2:0 picture 100 wide has 7 MCUs, so its luma strip is
        // 112 samples wide and each chroma strip 56.
        int mcu_cols = (width + mw - 1) / mw;
        int mcu_rows = (rows + mh - 1) / mh;
        for (int i = 0; i < ncomp; ++i) {
            strip_w[i] = mcu_cols * comp[i].h * 8;
            strip[i].resize(static_cast<size_t>(strip_w[i]) * 8u * static_cast<size_t>(comp[i].v));
        }
        for (int mr = 0; mr < mcu_rows; ++mr) {
            if (progress) {
                // The percentage is that of this call's rows, not of the whole picture. A nonzero
                // answer stops the encode and becomes its result.
                int p = progress(mr * 100 / mcu_rows, progress_user);
                if (p)
                    return p;
            }
            for (int i = 0; i < ncomp; ++i) {
                const EncComp& c = comp[i];
                // Subsampled sizes round up, so an odd last column or row still has its chroma
                // sample: 20 rows of 4:2:0 have 10 chroma rows, of which the second MCU row gets 2
                // and repeats the last.
                int comp_w = (width * c.h + hmax - 1) / hmax;
                int comp_rows = (rows * c.v + vmax - 1) / vmax;
                int row0 = mr * 8 * c.v;
                fill_strip(i, planes[i], pitches[i], row0, comp_rows - row0, comp_w);
            }
            // Blocks are interleaved by MCU: all blocks of the first component, left to right and
            // top to bottom, then those of the next. For 4:2:0 that is four luma blocks, one Cb
            // and one Cr.
            for (int mc = 0; mc < mcu_cols; ++mc)
                for (int i = 0; i < ncomp; ++i) {
                    const EncComp& c = comp[i];
                    for (int by = 0; by < c.v; ++by)
                        for (int bx = 0; bx < c.h; ++bx) {
                            const uint8_t* src = strip[i].data() +
                                                 static_cast<size_t>(by * 8) * static_cast<size_t>(strip_w[i]) +
                                                 static_cast<size_t>((mc * c.h + bx) * 8);
                            if (!encode_block(src, strip_w[i], i))
                                return 4103;
                        }
                }
            if (error)
                return error;
        }
        if (progress) {
            int p = progress(100, progress_user);
            if (p)
                return p;
        }
        return error;
    }
};

// Once out is known to be valid it is set to null, so a failed open leaves the caller no engine.
// The stream is kept by pointer and must outlive the engine.
int jpgenc_engine_open(JpgEncEngine** out, const JpgEncOpenRecord* rec)
{
    if (!out)
        return 2;
    *out = nullptr;
    if (!rec || !rec->stream)
        return 2;
    // The frame header holds 16-bit sizes; the width is needed for the first
    // rows, the height may be counted.
    if (rec->width < 1 || rec->width > 65535 || rec->height < 0 || rec->height > 65535)
        return 2;
    JpgEncEngine* e = new (std::nothrow) JpgEncEngine();
    if (!e)
        return 4;
    if (rec->configure)
        rec->configure(nullptr, rec->user);
    e->stream = rec->stream;
    e->width = rec->width;
    e->height = rec->height;
    e->height_open = rec->height == 0;
    e->kind = rec->color_kind;
    e->sampling = rec->sampling;
    e->planar = rec->planar != 0;
    e->mode = rec->mode;
    if (e->kind == 1) {
        e->ncomp = 1;
        e->comp[0] = {1, 1, 1, 0, 0, 0};
    } else if (e->kind == 4) {
        int h, v;
        switch (e->sampling) {
        case 1:
            h = 2;
            v = 2;
            break;
        case 3:
            h = 1;
            v = 2;
            break;
        case 4:
            h = 1;
            v = 1;
            break;
        // The packed layouts differ only in byte order; once split into planes they are coded as
        // planar 4:2:2.
        case 2:
        case 13:
        case 14:
        case 15:
            h = 2;
            v = 1;
            break;
        default: delete e; return 1;
        }
        e->ncomp = 3;
        e->comp[0] = {1, h, v, 0, 0, 0};
        e->comp[1] = {2, 1, 1, 1, 1, 1};
        e->comp[2] = {3, 1, 1, 1, 1, 1};
    } else {
        delete e;
        return 1;
    }
    // Chroma is always 1 x 1 here, so the first component carries the largest factors.
    e->hmax = e->comp[0].h;
    e->vmax = e->comp[0].v;
    e->set_quality(85);
    derive_codes(kJpgHuffDcLuma, &e->dc[0]);
    derive_codes(kJpgHuffDcChroma, &e->dc[1]);
    derive_codes(kJpgHuffAcLuma, &e->ac[0]);
    derive_codes(kJpgHuffAcChroma, &e->ac[1]);
    *out = e;
    return 0;
}

int jpgenc_engine_set_param(JpgEncEngine* h, uint32_t id, const void* buf, uint32_t size)
{
    if (!h)
        return 2;
    switch (id) {
    case JPGENC_E_PROGRESS:
        if (size != sizeof(JpgProgress))
            return 0;
        if (!buf) {
            h->progress = nullptr;
            h->progress_user = nullptr;
        } else {
            const JpgProgress* p = static_cast<const JpgProgress*>(buf);
            h->progress = p->fn;
            h->progress_user = p->user;
        }
        return 0;
    case JPGENC_E_QUALITY:
        if (size == 4 && buf) {
            int32_t q = *static_cast<const int32_t*>(buf);
            // Tables are fixed once the headers are out.
            if (!h->headers_written)
                h->set_quality(q);  // <= 0 behaves as 1
        }
        return 0;
    case JPGENC_E_HEADER_DATA: {
        if (size != sizeof(JpgHeaderData) || !buf)
            return 2;
        const JpgHeaderData* d = static_cast<const JpgHeaderData*>(buf);
        if (h->headers_written)
            return 0;
        // Three cases: data with a size replaces the JFIF segment, a non-null pointer with size 0
        // suppresses it, and a null pointer brings the built-in one back.
        if (d->data && d->size) {
            h->header_data.assign(d->data, d->data + d->size);
            h->use_header_data = true;
        } else {
            h->header_data.clear();
            h->use_header_data = d->data != nullptr;
        }
        return 0;
    }
    case 8196: return 3;
    default: return 2;
    }
}

int jpgenc_engine_encode(JpgEncEngine* h, uint8_t* const planes[3], const int32_t pitches[3], int32_t* rows)
{
    if (!h || !planes || !pitches || !rows)
        return 2;
    if (h->mode != 1)
        return 3;
    if (h->finished || h->ended)
        return 2;
    int n = *rows;
    if (n < 1)
        return 2;
    int mh = 8 * h->vmax;
    bool closes = false;
    if (!h->height_open) {
        // A known height is a hard limit, and the strip that reaches it closes the picture
        // whatever its row count.
        if (h->rows_done + n > h->height)
            return 2;
        closes = h->rows_done + n == h->height;
    }
    // For 4:2:0 of height 100, strips of 48, 48 and 4 rows are accepted, but a first strip of 20
    // is refused, since its padding would end up inside the picture. With an open height, such a
    // strip is taken as the last.
    if (!closes && n % mh != 0) {
        // Rows that do not fill the last MCU row can only end the picture.
        if (!h->height_open)
            return 2;
        closes = true;
    }
    int nplanes = h->planar ? h->ncomp : 1;
    for (int i = 0; i < nplanes; ++i)
        if (!planes[i] || pitches[i] < 0)
            return 2;
    if (!h->headers_written) {
        if (h->height_open)
            h->height = 0;
        h->write_headers();
        if (h->error)
            return h->error;
    }
    int r;
    if (h->planar) {
        r = h->encode_rows(planes, pitches, n);
    } else {
        // Packed 4:2:2: split the pairs into planes first.
        int w = h->width;
        // Each pair takes four bytes, and an odd width still has a whole last pair.
        int cw = (w + 1) / 2;
        std::vector<uint8_t> y(static_cast<size_t>(w) * static_cast<size_t>(n)),
            cb(static_cast<size_t>(cw) * static_cast<size_t>(n)), cr(cb.size());
        int oy0, ocb, oy1, ocr;
        switch (h->sampling) {
        case 13:
            ocb = 0;
            oy0 = 1;
            ocr = 2;
            oy1 = 3;
            break;
        case 15:
            ocr = 0;
            oy1 = 1;
            ocb = 2;
            oy0 = 3;
            break;
        default:
            oy0 = 0;
            ocb = 1;
            oy1 = 2;
            ocr = 3;
            break;
        }
        if (pitches[0] < cw * 4)
            return 2;
        for (int row = 0; row < n; ++row) {
            const uint8_t* s = planes[0] + static_cast<ptrdiff_t>(row) * pitches[0];
            for (int p = 0; p < cw; ++p) {
                const uint8_t* g = s + 4 * p;
                y[static_cast<size_t>(row) * w + 2 * p] = g[oy0];
                // The second luma sample of the last pair is dropped for odd widths: with w 5, the
                // third pair would otherwise write index 5, the start of the next row.
                if (2 * p + 1 < w)
                    y[static_cast<size_t>(row) * w + 2 * p + 1] = g[oy1];
                cb[static_cast<size_t>(row) * cw + p] = g[ocb];
                cr[static_cast<size_t>(row) * cw + p] = g[ocr];
            }
        }
        uint8_t* pl[3] = {y.data(), cb.data(), cr.data()};
        int32_t pp[3] = {w, cw, cw};
        r = h->encode_rows(pl, pp, n);
    }
    if (r)
        return r;
    h->rows_done += n;
    // Keeps the count ready for the header patch in finish.
    if (h->height_open)
        h->height = h->rows_done;
    if (closes)
        h->ended = true;
    return 0;
}

int jpgenc_engine_finish(JpgEncEngine* h)
{
    if (!h)
        return 2;
    if (h->finished)
        return 0;
    // Set before any work, so a repeated call, including the one from close, writes nothing and
    // returns 0 even if the first one failed.
    h->finished = true;
    if (!h->headers_written)
        return 0;
    // The order matters: the padded bits must precede the end marker, which has to start on a byte
    // boundary, and everything must have left the buffer before the seek below.
    h->flush_bits();
    h->put_word(0xFFD9);
    h->flush_out();
    if (h->error)
        return h->error;
    if (h->height_open) {
        int64_t end = h->stream->tell();
        if (h->height_pos < 0 || h->stream->seek(0, h->height_pos) != 0)
            return 1;
        // High byte first, as in the header: 300 rows give 0x01 0x2C.
        uint8_t b[2] = {static_cast<uint8_t>(h->height >> 8), static_cast<uint8_t>(h->height & 0xFF)};
        if (h->stream->write(b, 2) != 2)
            return 4103;
        // Returns to the end of the image, so that whatever is written to the stream next does not
        // land in the header.
        if (end >= 0)
            h->stream->seek(0, end);
    }
    return 0;
}

int jpgenc_engine_close(JpgEncEngine* h)
{
    if (!h)
        return 2;
    // The engine is freed even when finishing fails; the stream is left open for its owner.
    int r = jpgenc_engine_finish(h);
    delete h;
    return r;
}
