#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/gdi/gdi.h"

namespace plat::gdi {

namespace {

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The shift and width of a channel mask, for bitfield pixels.
struct Channel {
    int shift = 0, bits = 0;
    explicit Channel(uint32_t mask)
    {
        if (!mask)
            return;
        while (!(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        while (mask & 1) {
            mask >>= 1;
            ++bits;
        }
    }
    uint32_t get(uint32_t v) const
    {
        if (!bits)
            return 0;
        uint32_t c = (v >> shift) & ((1u << std::min(bits, 31)) - 1);
        if (bits >= 8)
            return c >> (bits - 8);
        const uint32_t max = (1u << bits) - 1;
        return (c * 255 + max / 2) / max;
    }
};

}  // namespace

namespace {

// What a file's header says of its picture, checked against the file's length.
struct Layout {
    int width = 0, height = 0;
    bool top_down = false;
    unsigned bpp = 0;
    uint32_t masks[3] = {0, 0, 0};
    size_t pal_off = 0, pal_count = 0, pal_entry = 4;
    size_t data_off = 0, stride = 0;
};

// The header fields read lie within the file's first bytes (the masks of a bitfields
// picture end at 66).
constexpr size_t kHeaderBytes = 66;

// Reads the header from d (the first min(size, kHeaderBytes) bytes at least, of a file of
// `size` bytes) and checks that the picture is one we decode and that everything it
// promises (header, palette, pixel rows) lies inside the file. Anything else that could
// make a file unreadable is its pixels not being there, so what passes here decodes.
bool read_layout(const uint8_t* d, size_t size, Layout* out)
{
    const size_t n = size;
    if (!d || n < 14 + 12 || d[0] != 'B' || d[1] != 'M')
        return false;
    const uint32_t data_off = le32(d + 10);
    const uint32_t hsize = le32(d + 14);
    if (hsize < 12 || 14 + size_t(hsize) > n)
        return false;
    int64_t width, height;
    unsigned bpp, compression = 0, colours = 0;
    if (hsize == 12) {
        width = le16(d + 18);
        height = int16_t(le16(d + 20));
        bpp = le16(d + 24);
    } else {
        if (hsize < 40)
            return false;
        width = int32_t(le32(d + 18));
        height = int32_t(le32(d + 22));
        bpp = le16(d + 28);
        compression = le32(d + 30);
        colours = le32(d + 46);
    }
    if (width <= 0 || height == 0 || width > 16384 || height > 16384 || height < -16384)
        return false;
    Layout l;
    l.top_down = height < 0;
    if (l.top_down)
        height = -height;

    if (compression == 3) {  // bitfields: masks follow a 40-byte header, or sit inside a longer one
        if (bpp != 16 && bpp != 32)
            return false;
        if (hsize < 40 || 14 + std::max<size_t>(hsize, 40 + 12) > n)
            return false;
        for (int i = 0; i < 3; ++i)
            l.masks[i] = le32(d + 14 + 40 + 4 * i);
    } else if (compression != 0) {
        return false;  // run-length and embedded formats are not used by the program
    } else if (bpp == 16) {
        l.masks[0] = 0x7C00, l.masks[1] = 0x03E0, l.masks[2] = 0x001F;
    } else if (bpp == 32) {
        l.masks[0] = 0xFF0000, l.masks[1] = 0xFF00, l.masks[2] = 0xFF;
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return false;

    if (bpp <= 8) {
        l.pal_entry = hsize == 12 ? 3 : 4;
        l.pal_count = colours ? colours : (1u << bpp);
        if (l.pal_count > 256)
            return false;
        l.pal_off = 14 + size_t(hsize) + (compression == 3 && hsize == 40 ? 12 : 0);
        if (l.pal_off + l.pal_count * l.pal_entry > n)
            return false;
    }

    l.stride = ((size_t(width) * bpp + 31) / 32) * 4;
    if (data_off > n || l.stride * size_t(height) > n - data_off)
        return false;
    l.width = int(width);
    l.height = int(height);
    l.bpp = bpp;
    l.data_off = data_off;
    *out = l;
    return true;
}

}  // namespace

std::shared_ptr<Surface> decode_bmp(const uint8_t* d, size_t n)
{
    Layout l;
    if (!read_layout(d, n, &l))
        return nullptr;
    std::vector<uint32_t> palette;
    for (size_t i = 0; i < l.pal_count; ++i) {
        const uint8_t* p = d + l.pal_off + i * l.pal_entry;
        palette.push_back(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    }
    auto s = Surface::create(l.width, l.height, PixelFormat::Xrgb8888);
    if (!s)
        return nullptr;
    const unsigned bpp = l.bpp;
    const Channel cr(l.masks[0]), cg(l.masks[1]), cb(l.masks[2]);
    for (int y = 0; y < l.height; ++y) {
        const uint8_t* row = d + l.data_off + l.stride * size_t(l.top_down ? y : l.height - 1 - y);
        uint8_t* out = s->row(y);
        for (int x = 0; x < l.width; ++x) {
            uint32_t rgb = 0;
            switch (bpp) {
            case 1:
            case 4:
            case 8: {
                size_t bit = size_t(x) * bpp;
                unsigned idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                rgb = idx < palette.size() ? palette[idx] : 0;
                break;
            }
            case 16: {
                uint32_t v = le16(row + x * 2);
                rgb = cr.get(v) << 16 | cg.get(v) << 8 | cb.get(v);
                break;
            }
            case 24: rgb = uint32_t(row[x * 3 + 2]) << 16 | uint32_t(row[x * 3 + 1]) << 8 | row[x * 3]; break;
            case 32: {
                uint32_t v = le32(row + x * 4);
                rgb = cr.get(v) << 16 | cg.get(v) << 8 | cb.get(v);
                break;
            }
            }
            std::memcpy(out + size_t(x) * 4, &rgb, 4);
        }
    }
    return s;
}

bool probe_bmp_file(const std::string& path, int* width, int* height)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    uint8_t head[kHeaderBytes];
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t got = regular ? ::pread(fd, head, sizeof head, 0) : -1;
    ::close(fd);
    const size_t size = regular ? size_t(st.st_size) : 0;
    Layout l;
    if (got < 0 || size_t(got) < std::min(size, sizeof head) || !read_layout(head, size, &l))
        return false;
    if (width)
        *width = l.width;
    if (height)
        *height = l.height;
    return true;
}

std::shared_ptr<Surface> load_bmp_file(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    // One read of the whole file when its size is known; else (a pipe) in pieces. The
    // screens' pictures are small and many: their bytes go through one buffer that each
    // thread keeps, rather than fresh memory for every file.
    constexpr size_t kKeptBuffer = size_t(1) << 20;
    thread_local std::vector<uint8_t> kept;
    std::vector<uint8_t> own;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        size = std::ftell(f);
        std::rewind(f);
    }
    std::vector<uint8_t>& bytes = size >= 0 && size_t(size) <= kKeptBuffer ? kept : own;
    // Sized once, rather than grown file by file: each larger file would otherwise
    // bring the buffer to fresh memory, and copy the old bytes over first.
    if (&bytes == &kept && kept.capacity() < kKeptBuffer)
        kept.reserve(kKeptBuffer);
    if (size >= 0 && size <= (long(1) << 30)) {
        bytes.resize(size_t(size));  // only what the buffer never held is cleared
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    } else {
        bytes.clear();
        uint8_t buf[65536];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
            bytes.insert(bytes.end(), buf, buf + got);
            if (bytes.size() > (size_t(1) << 30))
                break;
        }
    }
    std::fclose(f);
    return decode_bmp(bytes.data(), bytes.size());
}

bool save_bmp_file(const Surface& s, const std::string& path)
{
    const size_t stride = (size_t(s.width) * 3 + 3) & ~size_t(3);
    const size_t image = stride * s.height;
    std::vector<uint8_t> out(54 + image, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = uint8_t(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, uint32_t(out.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(s.width));
    put32(22, uint32_t(s.height));
    out[26] = 1;
    out[28] = 24;
    put32(34, uint32_t(image));
    put32(38, 2835);
    put32(42, 2835);
    for (int y = 0; y < s.height; ++y) {
        uint8_t* row = out.data() + 54 + stride * size_t(s.height - 1 - y);
        for (int x = 0; x < s.width; ++x) {
            uint32_t rgb = s.rgb(x, y);
            row[x * 3] = uint8_t(rgb);
            row[x * 3 + 1] = uint8_t(rgb >> 8);
            row[x * 3 + 2] = uint8_t(rgb >> 16);
        }
    }
    // Written beside the target and renamed, so a reader never sees half a file.
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace plat::gdi
