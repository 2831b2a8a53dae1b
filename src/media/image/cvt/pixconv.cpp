/*
 * Converts rows of packed pixels between numbered formats and puts that, together with the imgcvt
 * engine, behind one handle. A key of source number << 16 | destination number is looked up by
 * find_pair, whose flags then steer line() as it reads, perhaps skips, and writes each pixel. An
 * ImgConv settles its route when opened: the line converter for two pictures of one size and a
 * known pair, otherwise the engine. Keying, palettes and alpha can be changed afterwards on the
 * line route alone. The status codes made here are 0 for success, 2 for a bad argument, 3 for
 * unsupported and 4 for a failed allocation.
 */
#include "media/image/cvt/pixconv.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "media/image/cvt/imgcvt.h"
#include "media/runtime/pixfmt.h"

namespace {

// What line() needs to know of a source and destination number beyond the numbers themselves. The
// order flag picks one of two component orders, but its sense differs between the branches of
// line(), so a flag can't be carried from one source family to another. The keyed flag is the
// permission pixconv_select_b checks.
struct Pair {
    uint32_t src, dst;
    bool order;  // the pair's order flag
    bool keyed;  // the pair has a keyed member
};

// Opaque and keyed pairs, with the order flag of each.
const Pair kPairs[] = {
    {1, 2, 0, 0},  {1, 5, 0, 0},  {1, 6, 1, 0},  {1, 29, 0, 0}, {2, 1, 0, 0},  {2, 5, 1, 1},
    {2, 6, 0, 1},  {2, 29, 0, 0}, {5, 1, 0, 0},  {5, 2, 1, 0},  {5, 6, 0, 0},  {5, 29, 0, 0},
    {6, 1, 1, 0},  {6, 2, 0, 0},  {6, 5, 0, 0},  {6, 29, 0, 0}, {31, 1, 1, 0}, {31, 2, 0, 0},
    {31, 5, 1, 0}, {31, 6, 0, 0}, {32, 1, 0, 0}, {32, 2, 1, 0}, {32, 5, 0, 0}, {32, 6, 1, 0},
    {33, 1, 1, 0}, {33, 2, 0, 0}, {33, 5, 1, 0}, {33, 6, 0, 0}, {34, 1, 1, 1}, {34, 2, 0, 1},
    {34, 5, 1, 0}, {34, 6, 0, 0}, {37, 1, 1, 1}, {37, 2, 0, 1}, {37, 5, 1, 1}, {37, 6, 0, 1},
};

// Looks up a pair: the palette and grey sources by rule, the rest in kPairs. On false, *out is
// left unset, so callers must test the result before reading it.
bool find_pair(uint32_t s, uint32_t d, Pair* out)
{
    // Palette sources (22 to 25) reach the four colour destinations, and each of these pairs may
    // be keyed.
    if (s >= 22 && s <= 25 && (d == 1 || d == 2 || d == 5 || d == 6)) {
        *out = {s, d, d == 2 || d == 6, true};
        return true;
    }
    // Grey sources need no order flag, their three components being equal. The plain copy 29 to 29
    // is the one grey pair without keying.
    if (s >= 26 && s <= 30 && (d == 1 || d == 2 || d == 5 || d == 6 || (s == 29 && d == 29))) {
        *out = {s, d, false, d != 29};
        return true;
    }
    for (const Pair& p : kPairs)
        if (p.src == s && p.dst == d) {
            *out = p;
            return true;
        }
    return false;
}

uint32_t bits_of(uint32_t n) { return pixfmt_bits_per_pixel(n); }

// Colour bytes of a 32-bit pixel after the alpha byte is applied.
void blend(const PixConverter* c, uint8_t a, uint8_t col[3])
{
    // With alpha off, the colour bytes pass through as read.
    if (!c->alpha_enable)
        return;
    // Both modes fade towards white, not towards the existing destination pixel. With v = 100 and
    // a = 128, transparency gives 100 + (155 * 128 >> 8) = 177, and opacity gives 255 + (-155 *
    // 128 >> 8) = 255 - 78 = 177. alpha_mode itself is no factor: each value below 255 acts the
    // same.
    for (int i = 0; i < 3; ++i) {
        int v = col[i];
        if (c->alpha_mode < 255) {  // transparency: 0 opaque, 255 invisible
            if (a >= 255)
                v = 255;
            else if (a != 0)
                v = v + (((255 - v) * a) >> 8);
        } else {  // opacity: 255 opaque, 0 invisible
            if (a == 0)
                v = 255;
            else if (a < 255)
                v = 255 + (((v - 255) * a) >> 8);
        }
        col[i] = static_cast<uint8_t>(v);
    }
}

// One source pixel as the three bytes of the "flag 1" formulas of its family,
// plus whether it is zero (for the keyed set). Index sources give the entry.
struct Px {
    uint8_t b[3];
    uint16_t v;  // 16-bit sources
    bool zero;
};

uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void wr16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Pixel i of a row packed at 1, 2, 4 or 8 bits, the first pixel in the highest bits of its byte.
// With bits = 2 and i = 5, the byte is src[1] and the shift (4 - 1 - 1) * 2 = 4, so bits 5 and 4
// are taken. bits must not be 0, since it divides.
int index_at(const uint8_t* src, int32_t i, uint32_t bits)
{
    int per = 8 / static_cast<int>(bits);
    int byte = src[i / per];
    return (byte >> ((per - 1 - i % per) * static_cast<int>(bits))) & ((1 << bits) - 1);
}

// Widens a grey sample to 8 bits. The 2-bit steps reach full white (3 * 85 = 255), while the 4-bit
// ones end at 15 * 16 = 240.
int grey_at(const uint8_t* src, int32_t i, uint32_t number)
{
    switch (number) {
    case 26: return index_at(src, i, 1) ? 255 : 0;
    case 27: return index_at(src, i, 2) * 85;
    case 28: return index_at(src, i, 4) * 16;
    case 29: return src[i];
    default: return src[2 * i];  // 16-bit grey: the first byte of the sample
    }
}

// Converts n pixels in three steps: read into col or grey, drop the pixel if keyed and zero, then
// write in the destination's layout. A dropped pixel leaves its destination bytes untouched. The
// branches trust c->key to be a pair that find_pair accepted.
void line(const uint8_t* src, uint8_t* dst, int32_t n, const PixConverter* c)
{
    uint32_t s = c->key >> 16, d = c->key & 0xFFFF;
    bool flag = c->order != 0;
    for (int32_t i = 0; i < n; ++i) {
        uint8_t col[3] = {0, 0, 0};
        bool zero = false;
        bool write_grey = false;
        int grey = 0;
        // --- read ---
        if (s == 1 || s == 2) {
            std::memcpy(col, src + 3 * i, 3);
            zero = !(col[0] | col[1] | col[2]);
        } else if (s == 34 || s == 37) {
            const uint8_t* p = src + 4 * i;
            uint8_t a = s == 34 ? p[0] : p[3];
            std::memcpy(col, s == 34 ? p + 1 : p, 3);
            // Taken before blend(), and without the alpha byte, so keying goes by the stored
            // colour: a black pixel faded to white still counts as zero.
            zero = !(col[0] | col[1] | col[2]);
            blend(c, a, col);
        } else if (s >= 22 && s <= 25) {
            int idx = index_at(src, i, c->src_bits);
            // Keying of palette sources goes by index 0, not by colour; a black entry at another
            // index is still written.
            zero = idx == 0;
            if (c->src_palette) {
                uint32_t e = c->src_palette[idx];
                col[0] = static_cast<uint8_t>(e);
                col[1] = static_cast<uint8_t>(e >> 8);
                col[2] = static_cast<uint8_t>(e >> 16);
            } else {
                // Without a palette the indices form an even grey ramp: at 4 bits, index 5 gives 5
                // * 255 / 15 = 85.
                uint8_t g =
                    c->src_bits == 1 ? (idx ? 255 : 0) : static_cast<uint8_t>(idx * 255 / ((1 << c->src_bits) - 1));
                col[0] = col[1] = col[2] = g;
            }
            if (c->keyed && zero)
                continue;
            // Written here and not by the shared code at the end, because the flag has the
            // opposite sense: set, it puts the entry's low byte first, or in the top five bits.
            // For entry 0x00FF0000 with the flag clear, a 24-bit pixel starts with 255 and a
            // 16-bit one is 0xF800.
            uint8_t p0 = col[0], p1 = col[1], p2 = col[2];
            if (d == 1 || d == 2) {
                uint8_t* o = dst + 3 * i;
                o[0] = flag ? p0 : p2;
                o[1] = p1;
                o[2] = flag ? p2 : p0;
            } else {
                uint8_t hi = flag ? p0 : p2, lo = flag ? p2 : p0;
                wr16(dst + 2 * i, static_cast<uint16_t>((hi >> 3) << 11 | (p1 >> 2) << 5 | lo >> 3));
            }
            continue;
        } else if (s >= 26 && s <= 30) {
            grey = grey_at(src, i, s);
            zero = grey == 0;
            col[0] = col[1] = col[2] = static_cast<uint8_t>(grey);
            write_grey = true;
        }
        if (c->keyed && zero)
            continue;
        // --- write ---
        if (d == 29) {
            int r, g, b;
            if (s == 29) {
                dst[i] = src[i];
                continue;
            }
            if (s == 1 || s == 2) {
                const uint8_t* p = src + 3 * i;
                r = s == 2 ? p[2] : p[0];
                g = p[1];
                b = s == 2 ? p[0] : p[2];
            } else {
                uint16_t v = rd16(src + 2 * i);
                // The fields are widened by shifting alone, so their low bits stay 0 and full
                // scale is 248 or 252, not 255.
                int lo = (v & 0x1F) << 3, hi = (v >> 11) << 3;
                g = ((v >> 5) & 0x3F) << 2;
                r = s == 5 ? hi : lo;
                b = s == 5 ? lo : hi;
            }
            // The weights add up to 256, so a 24-bit white stays 255. A 16-bit white arrives as
            // 248, 252, 248 and gives 64088 >> 8 = 250.
            dst[i] = static_cast<uint8_t>((76 * r + 150 * g + 30 * b) >> 8);
            continue;
        }
        // The grey destination is done by now, so a destination pixel takes either 2 or 3 bytes.
        uint8_t* o = dst + (d == 5 || d == 6 ? 2 : 3) * i;
        if (s == 5 || s == 6 || s == 31 || s == 32 || s == 33) {
            uint16_t v = rd16(src + 2 * i);
            zero = v == 0;
            if (c->keyed && zero)
                continue;
            if ((s == 5 && d == 6) || (s == 6 && d == 5)) {
                // Swaps the two outer 5-bit fields and keeps the middle six bits in place: 0xF800
                // becomes 0x001F. Nothing is lost, so converting back restores the pixel.
                wr16(o, static_cast<uint16_t>((v & 0x7E0) | (v & 0x1F) << 11 | (v >> 11)));
                continue;
            }
            if (d == 1 || d == 2) {
                uint8_t b0, b1, b2;
                if (s == 5 || s == 6) {
                    b0 = static_cast<uint8_t>((v & 0x1F) << 3);
                    b1 = static_cast<uint8_t>(((v >> 5) & 0x3F) << 2);
                    b2 = static_cast<uint8_t>((v >> 11) << 3);
                } else if (s == 33) {
                    b0 = static_cast<uint8_t>(((v >> 8) & 0xF) << 4);
                    b1 = static_cast<uint8_t>(((v >> 4) & 0xF) << 4);
                    b2 = static_cast<uint8_t>((v & 0xF) << 4);
                } else {
                    b0 = static_cast<uint8_t>((v & 0x1F) << 3);
                    b1 = static_cast<uint8_t>(((v >> 5) & 0x1F) << 3);
                    b2 = static_cast<uint8_t>(((v >> 10) & 0x1F) << 3);
                }
                // b0 holds the low field for 5, 6, 31 and 32 but the high one for 33. The pair's
                // flag is set with that in mind, so changing either the extraction or the flag
                // alone swaps the outer components.
                if (!flag)
                    std::swap(b0, b2);
                o[0] = b0;
                o[1] = b1;
                o[2] = b2;
            } else if (s == 33) {
                uint16_t a = static_cast<uint16_t>((v >> 8) & 0xF), m = static_cast<uint16_t>((v >> 4) & 0xF),
                         z = static_cast<uint16_t>(v & 0xF);
                // Each 4-bit field lands at the top of its wider one: one spare bit below the
                // outer fields, two below the middle. A full 15 therefore becomes 30 of 31 outside
                // and 60 of 63 in the middle.
                wr16(o, flag ? static_cast<uint16_t>(a << 1 | m << 7 | z << 12)
                             : static_cast<uint16_t>(a << 12 | m << 7 | z << 1));
            } else {  // 5-5-5 to 5-6-5
                uint16_t a = static_cast<uint16_t>((v >> 10) & 0x1F), m = static_cast<uint16_t>((v >> 5) & 0x1F),
                         z = static_cast<uint16_t>(v & 0x1F);
                // The middle field gains a sixth bit, left at 0, so 31 becomes 62. The flag
                // mirrors the outer fields.
                wr16(o,
                     flag ? static_cast<uint16_t>(a | m << 6 | z << 11) : static_cast<uint16_t>(a << 11 | m << 6 | z));
            }
            continue;
        }
        if (write_grey) {
            if (d == 1 || d == 2) {
                o[0] = o[1] = o[2] = static_cast<uint8_t>(grey);
            } else if (s == 27) {
                static const uint16_t kLevels[4] = {0x0000, 0x52AA, 0xAD55, 0xFFFF};
                // grey is 0, 85, 170 or 255 here, so the division gives back the 2-bit sample as
                // the table index.
                wr16(o, kLevels[grey / 85]);
            } else {
                wr16(o, static_cast<uint16_t>((grey >> 3) << 11 | (grey >> 2) << 5 | grey >> 3));
            }
            continue;
        }
        // 24-bit, 32-bit and palette colours.
        if (d == 1 || d == 2) {
            // Between 1 and 2 the bytes are reversed whatever the flag says; kPairs has it clear
            // for both directions.
            if (s == 1 || s == 2) {
                o[0] = col[2];
                o[1] = col[1];
                o[2] = col[0];
            } else {  // 32-bit: the colour bytes after alpha
                if (flag)
                    std::swap(col[0], col[2]);
                std::memcpy(o, col, 3);
            }
        } else {
            // Here a set flag keeps col[2] in the top five bits, and a clear one puts col[0]
            // there.
            uint8_t c0 = col[0], c2 = col[2];
            if (!flag)
                std::swap(c0, c2);
            wr16(o, static_cast<uint16_t>((c2 >> 3) << 11 | (col[1] >> 2) << 5 | c0 >> 3));
        }
    }
}

}  // namespace

// Sorts a format number into class 1 or 3, with 0 for a number in neither.
int32_t pixconv_kind(uint32_t n)
{
    if ((n >= 1 && n <= 6) || n == 17 || (n >= 22 && n <= 37))
        return 1;
    if (n == 15 || (n >= 19 && n <= 21))
        return 3;
    return 0;
}

// Gives the bits per pixel and three component masks of a format. The masks stay 0 for the grey
// and 32-bit formats, and for 15 and 19 to 21 the bits stay 0 as well.
int32_t pixconv_format_info(uint32_t n, PixFormatInfo* out)
{
    if (!out)
        return 2;
    // Built in a local and copied out only once the number is recognised, so a result of 3 leaves
    // *out as it was.
    PixFormatInfo f{n, 0, {0, 0, 0}};
    auto set = [&](uint32_t bits, uint32_t a, uint32_t b, uint32_t c) {
        f.bits = bits;
        f.mask[0] = a;
        f.mask[1] = b;
        f.mask[2] = c;
    };
    switch (n) {
    case 1: set(24, 0xFF, 0xFF00, 0xFF0000); break;
    case 2: set(24, 0xFF0000, 0xFF00, 0xFF); break;
    case 3: set(24, 0x3F000, 0xFC0, 0x3F); break;
    case 4: set(24, 0x3F, 0xFC0, 0x3F000); break;
    case 5: set(16, 0x1F, 0x7E0, 0xF800); break;
    case 6: set(16, 0xF800, 0x7E0, 0x1F); break;
    case 17: set(16, 0xF, 0xF0, 0xF00); break;
    case 31: set(16, 0x7C00, 0x3E0, 0x1F); break;
    case 32: set(16, 0x1F, 0x3E0, 0x7C00); break;
    case 33: set(16, 0xF00, 0xF0, 0xF); break;
    case 22:
    case 23:
    case 24:
    case 25: set(n == 22 ? 1 : n == 23 ? 2 : n == 24 ? 4 : 8, 0xFF, 0xFF, 0xFF); break;
    case 26:
    case 27:
    case 28:
    case 29:
    case 30: f.bits = n == 26 ? 1 : n == 27 ? 2 : n == 28 ? 4 : n == 29 ? 8 : 16; break;
    case 34:
    case 37: f.bits = 32; break;
    case 15:
    case 19:
    case 20:
    case 21: break;
    default: return 3;
    }
    *out = f;
    return 0;
}

// Makes a converter for a key, with alpha on and keying off. The caller owns the result and
// releases it with pixconv_destroy; on failure *out is null, unless out itself was.
int32_t pixconv_create(uint32_t key, PixConverter** out)
{
    if (!out)
        return 2;
    *out = nullptr;
    PixConverter* c = new (std::nothrow) PixConverter();
    if (!c)
        return 4;
    c->key = key;
    c->src_bits = bits_of(key >> 16);
    c->dst_bits = bits_of(key & 0xFFFF);
    c->alpha_enable = 1;
    if (pixconv_select_a(c) != 0) {
        delete c;
        return 3;
    }
    *out = c;
    return 0;
}

// Selects the unkeyed conversion, and so also turns keying off again. An unknown pair clears the
// line function, after which pixconv_convert_line does nothing.
int32_t pixconv_select_a(PixConverter* c)
{
    if (!c)
        return 2;
    Pair p;
    if (!find_pair(c->key >> 16, c->key & 0xFFFF, &p)) {
        c->line = nullptr;
        return 3;
    }
    c->order = p.order;
    c->keyed = false;
    c->line = line;
    return 0;
}

// Turns keying on for a pair that allows it. The order flag isn't set here but kept from
// pixconv_select_a, which pixconv_create has already run. A refusal changes nothing in the
// converter.
int32_t pixconv_select_b(PixConverter* c, int32_t mode)
{
    if (!c || mode != 1 || c->key == 0)
        return 2;
    Pair p;
    if (!find_pair(c->key >> 16, c->key & 0xFFFF, &p) || !p.keyed)
        return 3;
    c->keyed = true;
    c->line = line;
    return 0;
}

// Replaces both palettes with copies, so the caller's arrays may go afterwards. An array must hold
// 1 << bits entries, 16 at 4 bits. A null one removes the palette, and a side with another depth
// ignores its array and still reports success.
int32_t pixconv_set_palettes(PixConverter* c, const uint32_t* sp, const uint32_t* dp)
{
    if (!c)
        return 2;
    auto copy = [](uint32_t bits, const uint32_t* from, uint32_t** to) {
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
            return 0;
        // The old array goes before the new one is read, so the input must not be the palette the
        // converter already holds.
        delete[] * to;
        *to = nullptr;
        if (!from)
            return 0;
        size_t n = size_t{1} << bits;
        *to = new (std::nothrow) uint32_t[n];
        if (!*to)
            return 4;
        std::memcpy(*to, from, n * 4);
        return 0;
    };
    int32_t r = copy(c->src_bits, sp, &c->src_palette);
    if (r)
        return r;
    return copy(c->dst_bits, dp, &c->dst_palette);
}

void pixconv_set_alpha_mode(PixConverter* c, uint32_t v)
{
    if (c)
        c->alpha_mode = v;
}
void pixconv_set_alpha_enable(PixConverter* c, uint32_t v)
{
    if (c)
        c->alpha_enable = v;
}

void pixconv_convert_line(const uint8_t* src, uint8_t* dst, int32_t count, const PixConverter* c)
{
    if (!c || !c->line || !src || !dst || count <= 0)
        return;
    c->line(src, dst, count, c);
}

void pixconv_destroy(PixConverter* c)
{
    if (!c)
        return;
    delete[] c->src_palette;
    delete[] c->dst_palette;
    delete c;
}

// One open conversion. kind says which of the two pointers does the work; both belong to this
// struct and are released by imgconv_close.
struct ImgConv {
    ImgCvtHandle* engine = nullptr;
    PixConverter* line = nullptr;
    int kind = 0;  // 1 line converter, 0 engine
    uint32_t src_number = 0, dst_number = 0;
};

namespace {
// Only a first sieve: a pair may pass here and still be unknown to find_pair, in which case
// imgconv_open_ex falls back to the engine.
bool simple(uint32_t n) { return (n >= 1 && n <= 6) || n == 17 || n == 18 || (n >= 22 && n <= 37); }
}  // namespace

int32_t imgconv_open(uint32_t sn, int32_t sw, int32_t sh, uint32_t dn, int32_t dw, int32_t dh, ImgConv** out)
{
    return imgconv_open_ex(sn, sw, sh, dn, dw, dh, nullptr, nullptr, out);
}

int32_t imgconv_open_ex(uint32_t sn, int32_t sw, int32_t sh, uint32_t dn, int32_t dw, int32_t dh,
                        const uint32_t* palette, const ImgCvtOptions* options, ImgConv** out)
{
    if (!out)
        return 2;
    *out = nullptr;
    ImgConv* c = new (std::nothrow) ImgConv();
    if (!c)
        return 4;
    c->src_number = sn;
    c->dst_number = dn;
    // Starting at "unsupported" sends each job that never tries a line converter to the engine
    // below.
    int32_t r = 3;
    // Line converters work pixel for pixel: only between pictures of one size.
    if (((sn != dn && simple(sn) && simple(dn)) || (sn == 29 && dn == 29)) && sw == dw && sh == dh) {
        c->kind = 1;
        r = pixconv_create(sn << 16 | dn, &c->line);
        if (r == 0 && palette)
            r = pixconv_set_palettes(c->line, palette, nullptr);
    }
    // Reached when no line converter was tried or the pair was unknown. A failed allocation (4)
    // doesn't come here but ends the opening.
    if (r == 3) {
        pixconv_destroy(c->line);
        c->line = nullptr;
        c->kind = 0;
        ImgCvtImage d{pixfmt_table_number_to_code(dn), dw, dh, nullptr},
            s{pixfmt_table_number_to_code(sn), sw, sh, palette};
        if (sn == dn)
            s.format = d.format;
        // The caller's options replace these defaults as a whole, and they count on the engine
        // route alone; a line converter ignores them.
        ImgCvtOptions o{};
        o.granularity = 1;
        if (options)
            o = *options;
        r = imgcvt_create(&d, &s, &o, &c->engine);
        // Negative engine results are folded into 3; a positive one is returned as it is and also
        // counts as failure.
        if (r < 0)
            r = 3;
    }
    if (r) {
        // Releases whatever was built before the failure, while *out stays null.
        imgconv_close(c);
        return r;
    }
    *out = c;
    return 0;
}

int32_t imgconv_kind(const ImgConv* c) { return c ? c->kind : -1; }

// Converts the rectangle left, top, right, bottom, with right and bottom excluded. The line route
// applies the same coordinates to both pictures, reads and writes plane 0 alone, and returns 0 for
// an empty rectangle without writing.
int32_t imgconv_run(ImgConv* c, uint8_t* const dp[3], const int32_t dpt[3], const uint8_t* const sp[3],
                    const int32_t spt[3], const int32_t rect[4])
{
    if (!c || !dp || !dpt || !sp || !spt || !rect)
        return 2;
    if (c->kind == 0)
        return imgcvt_process(c->engine, dp, rect, dpt, sp, spt);
    int32_t w = rect[2] - rect[0];
    uint32_t sb = c->line->src_bits, db = c->line->dst_bits;
    for (int32_t y = rect[1]; y < rect[3]; ++y) {
        // The left edge becomes a byte offset, rounded down, and line() counts from the first
        // pixel of that byte. Below 8 bits the edge must therefore fall on a whole byte: at 4
        // bits, left = 6 gives byte 3.
        const uint8_t* s = sp[0] + static_cast<ptrdiff_t>(y) * spt[0] + static_cast<ptrdiff_t>(rect[0]) * sb / 8;
        uint8_t* d = dp[0] + static_cast<ptrdiff_t>(y) * dpt[0] + static_cast<ptrdiff_t>(rect[0]) * db / 8;
        pixconv_convert_line(s, d, w, c->line);
    }
    return 0;
}

// Once set, keying lasts until the handle is closed, as no call on an ImgConv goes back to
// pixconv_select_a. An engine handle gets 3, like a null one.
int32_t imgconv_set_keyed(ImgConv* c, int32_t mode) { return c && c->kind == 1 ? pixconv_select_b(c->line, mode) : 3; }
int32_t imgconv_set_palettes(ImgConv* c, const uint32_t* sp, const uint32_t* dp)
{
    return c && c->kind == 1 ? pixconv_set_palettes(c->line, sp, dp) : 3;
}
// Has a visible effect for sources 34 and 37 only, the two whose pixels go through blend().
int32_t imgconv_set_alpha_mode(ImgConv* c, uint32_t v)
{
    if (!c || c->kind != 1)
        return 3;
    pixconv_set_alpha_mode(c->line, v);
    return 0;
}
int32_t imgconv_set_alpha_enable(ImgConv* c, uint32_t v)
{
    if (!c || c->kind != 1)
        return 3;
    pixconv_set_alpha_enable(c->line, v);
    return 0;
}
int32_t imgconv_close(ImgConv* c)
{
    if (!c)
        return 2;
    pixconv_destroy(c->line);
    imgcvt_destroy(c->engine);
    delete c;
    return 0;
}
