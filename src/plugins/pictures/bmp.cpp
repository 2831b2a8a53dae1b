// BMP pictures: the file and info headers (core, 40-byte and the longer
// versions), palettes, uncompressed 1/4/8/16/24/32-bit rows, bit-field masks
// and run-length coded 4- and 8-bit rows. Every row is decoded at the first
// request, so the rows can be handed out top down whatever the file's order.
// A file whose pixel data stops early is refused (FWERR_READ).
#include <algorithm>
#include <cstring>

#include "plugins/pictures/picture_reader.h"

namespace pictures {
namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The value of a masked field widened to 8 bits.
uint8_t field(uint32_t v, uint32_t mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    int width = 0;
    while (width < 32 && (mask & (1u << width)))
        ++width;
    uint32_t x = (v >> shift) & ((width >= 32) ? 0xFFFFFFFFu : ((1u << width) - 1));
    if (width >= 8)
        return static_cast<uint8_t>(x >> (width - 8));
    // Repeat the bits to fill the byte (5 bits: abcde -> abcdeabc).
    uint32_t out = 0;
    int have = 0;
    while (have < 8) {
        out = out << width | x;
        have += width;
    }
    return static_cast<uint8_t>(out >> (have - 8));
}

class BmpReader final : public PictureReader {
public:
    int32_t open(MediaStream* s) override
    {
        m_s = s;
        uint8_t fh[14];
        if (int32_t r = read_exact(s, fh, 14))
            return r;
        if (fh[0] != 'B' || fh[1] != 'M')
            return FWERR_UNSUPPORTED;
        m_data_at = le32(fh + 10);
        uint8_t ih[124] = {};
        if (int32_t r = read_exact(s, ih, 4))
            return r;
        uint32_t hsize = le32(ih);
        if (hsize != 12 && hsize != 40 && hsize != 52 && hsize != 56 && hsize != 64 && hsize != 108 && hsize != 124)
            return FWERR_UNSUPPORTED;
        if (int32_t r = read_exact(s, ih + 4, hsize - 4))
            return r;
        int64_t w, h;
        uint32_t planes, compression = 0, used = 0;
        if (hsize == 12) {
            w = le16(ih + 4);
            h = static_cast<int16_t>(le16(ih + 6));
            planes = le16(ih + 8);
            bits = le16(ih + 10);
        } else {
            w = static_cast<int32_t>(le32(ih + 4));
            h = static_cast<int32_t>(le32(ih + 8));
            planes = le16(ih + 12);
            bits = le16(ih + 14);
            compression = le32(ih + 16);
            used = le32(ih + 32);
        }
        if (planes != 1 || w < 1 || h == 0 || h == INT32_MIN)
            return FWERR_UNSUPPORTED;
        m_top_down = h < 0;
        width = static_cast<uint32_t>(w);
        height = static_cast<uint32_t>(h < 0 ? -h : h);
        if (width > kMaxSide || height > kMaxSide)
            return FWERR_UNSUPPORTED;
        // Compression 0 plain, 1 RLE8, 2 RLE4, 3 bit fields (6: with alpha).
        switch (bits) {
        case 1:
        case 4:
        case 8:
            if (compression != 0 && !(compression == 1 && bits == 8) && !(compression == 2 && bits == 4))
                return FWERR_UNSUPPORTED;
            break;
        case 16:
        case 32:
            if (compression != 0 && compression != 3 && compression != 6)
                return FWERR_UNSUPPORTED;
            break;
        case 24:
            if (compression != 0)
                return FWERR_UNSUPPORTED;
            break;
        default: return FWERR_UNSUPPORTED;
        }
        if (m_top_down && (compression == 1 || compression == 2))
            return FWERR_UNSUPPORTED;  // run-length rows are always bottom up
        m_compression = compression;
        // Masks: after the 40-byte header for bit fields, inside the longer ones.
        if (bits == 16) {
            m_mask[0] = 0x7C00, m_mask[1] = 0x3E0, m_mask[2] = 0x1F;
        } else if (bits == 32) {
            m_mask[0] = 0xFF0000, m_mask[1] = 0xFF00, m_mask[2] = 0xFF;
        }
        if (compression == 3 || compression == 6) {
            uint8_t m[12];
            if (hsize >= 52) {
                std::memcpy(m, ih + 40, 12);
            } else if (int32_t r = read_exact(s, m, 12)) {
                return r;
            }
            for (int i = 0; i < 3; ++i)
                m_mask[i] = le32(m + 4 * i);
        }
        if (bits <= 8) {
            uint32_t n = used ? used : 1u << bits;
            if (n > (1u << bits))
                return FWERR_UNSUPPORTED;
            uint32_t entry = hsize == 12 ? 3 : 4;
            std::vector<uint8_t> pal;
            if (!sized(pal, uint64_t{n} * entry))
                return FWERR_UNSUPPORTED;
            // The palette follows the headers (and any masks).
            if (int32_t r = read_exact(s, pal.data(), n * entry))
                return r;
            palette.assign(1u << bits, 0);
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t* e = pal.data() + i * entry;
                palette[i] = e[0] | e[1] << 8 | e[2] << 16;
            }
        }
        // Rows handed out: indices for 1/4/8 bits (RLE4 as 8-bit indices), else
        // 24-bit blue, green, red.
        format = bits == 1 ? 22 : bits == 4 ? (compression == 2 ? 25 : 24) : bits == 8 ? 25 : 2;
        return 0;
    }

    int32_t read_row(uint32_t, uint32_t row, uint8_t* out) override
    {
        if (!m_decoded) {
            if (int32_t r = decode())
                return r;
            m_decoded = true;
        }
        const uint32_t n = row_bytes();
        std::memcpy(out, m_pixels.data() + static_cast<size_t>(row) * n, n);
        return 0;
    }

private:
    // Rows top down in the format handed out.
    int32_t decode()
    {
        const uint32_t n = row_bytes();
        if (!sized(m_pixels, uint64_t{n} * height))
            return FWERR_NO_MEMORY;
        if (stream_seek(m_s, 0, static_cast<int32_t>(m_data_at)) != 0)
            return FWERR_READ;
        if (m_compression == 1 || m_compression == 2)
            return decode_rle();
        const uint32_t stride = static_cast<uint32_t>((uint64_t{width} * bits + 31) / 32 * 4);
        std::vector<uint8_t> line;
        if (!sized(line, stride))
            return FWERR_NO_MEMORY;
        for (uint32_t i = 0; i < height; ++i) {
            if (int32_t r = read_exact(m_s, line.data(), stride))
                return r;
            uint32_t y = m_top_down ? i : height - 1 - i;
            uint8_t* d = m_pixels.data() + static_cast<size_t>(y) * n;
            if (bits <= 8 || bits == 24) {
                std::memcpy(d, line.data(), n);
                continue;
            }
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t v = bits == 16 ? le16(line.data() + 2 * x) : le32(line.data() + 4 * x);
                d[3 * x] = field(v, m_mask[2]);
                d[3 * x + 1] = field(v, m_mask[1]);
                d[3 * x + 2] = field(v, m_mask[0]);
            }
        }
        return 0;
    }

    // Run-length rows (bottom up) into 8-bit indices: runs, end of line, end
    // of picture, a jump and literal groups; pixels a jump passes over stay 0.
    int32_t decode_rle()
    {
        const int32_t size = stream_get_size(m_s);
        const int64_t left = static_cast<int64_t>(size) - m_data_at;
        if (left <= 0)
            return FWERR_READ;
        std::vector<uint8_t> in;
        if (!sized(in, static_cast<uint64_t>(left)))
            return FWERR_NO_MEMORY;
        int32_t got = stream_read(m_s, in.data(), static_cast<uint32_t>(left));
        if (got < 0)
            got = 0;
        const bool four = m_compression == 2;
        size_t p = 0, end = static_cast<size_t>(got);
        uint32_t x = 0, i = 0;  // column and row counted from the bottom
        auto put = [&](uint8_t v) {
            if (x < width && i < height)
                m_pixels[static_cast<size_t>(height - 1 - i) * width + x] = v;
            ++x;
        };
        bool finished = false;
        while (p + 1 < end && i < height) {
            uint8_t count = in[p], value = in[p + 1];
            p += 2;
            if (count) {
                for (uint32_t k = 0; k < count; ++k)
                    put(four ? ((k & 1) ? value & 15 : value >> 4) : value);
                continue;
            }
            if (value == 0) {  // end of line
                x = 0;
                ++i;
            } else if (value == 1) {  // end of picture
                finished = true;
                break;
            } else if (value == 2) {  // jump right and up
                if (p + 1 >= end)
                    break;
                x += in[p];
                i += in[p + 1];
                p += 2;
            } else {  // literal group, padded to a 16-bit boundary
                uint32_t bytes = four ? (value + 1u) / 2 : value;
                if (p + bytes > end)
                    break;
                for (uint32_t k = 0; k < value; ++k)
                    put(four ? ((k & 1) ? in[p + k / 2] & 15 : in[p + k / 2] >> 4) : in[p + k]);
                p += (bytes + 1) & ~1u;
            }
        }
        // Data that stops before the end of the picture is a cut file.
        return finished || i >= height ? 0 : FWERR_READ;
    }

    MediaStream* m_s = nullptr;
    uint32_t m_data_at = 0, m_compression = 0;
    uint32_t m_mask[3] = {};
    bool m_top_down = false, m_decoded = false;
    std::vector<uint8_t> m_pixels;
};

}  // namespace

std::unique_ptr<PictureReader> make_bmp_reader() { return std::make_unique<BmpReader>(); }

}  // namespace pictures
