/*
 * Allocates pixel surfaces and reads, writes and converts their pixels. Surface::create decides
 * the layout and tells the storage allocator, through a flag local to the thread, whether huge
 * pages are wanted; blocks obtained that way are recorded by address so that freeing can tell them
 * from calloc memory. Colour access goes through raw and set_raw, with conversion to and from the
 * surface's format on top.
 */
#include "platform/gdi/surface.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/memory.h"

namespace plat::gdi {

namespace {

// The huge blocks of pixels given out, by address; and whether the surface being made
// on this thread is to have one.
struct HugePixels {
    std::mutex mutex;
    std::unordered_map<void*, ZeroedBlock> blocks;
};

HugePixels& huge_pixels()
{
    static HugePixels* h = new HugePixels;  // never destroyed: surfaces may outlive main()
    return *h;
}

thread_local bool t_drawn_whole = false;

}  // namespace

void* huge_pixels_alloc(size_t bytes)
{
    if (!t_drawn_whole)
        return nullptr;
    ZeroedBlock b = zeroed_alloc(bytes);
    if (!b.address)
        return nullptr;
    HugePixels& h = huge_pixels();
    std::lock_guard lock(h.mutex);
    h.blocks.emplace(b.address, b);
    return b.address;
}

bool huge_pixels_free(void* p) noexcept
{
    HugePixels& h = huge_pixels();
    ZeroedBlock b;
    {
        std::lock_guard lock(h.mutex);
        auto it = h.blocks.find(p);
        if (it == h.blocks.end())
            return false;
        // The entry is copied and erased before the memory is released. If it were still listed
        // afterwards, another thread could be given the same address and its emplace would
        // silently keep the stale record.
        b = it->second;
        h.blocks.erase(it);
    }
    zeroed_free(b);
    return true;
}

uint32_t rgb_from_555(uint16_t p)
{
    uint32_t r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
    // Five bits widen to eight: 16 becomes 128 | 4 = 132. Six-bit green in the 565 variant shifts
    // by 2 and 4 instead, so 32 becomes 128 | 2 = 130.
    r = (r << 3) | (r >> 2);
    g = (g << 3) | (g >> 2);
    b = (b << 3) | (b >> 2);
    return (r << 16) | (g << 8) | b;
}

uint32_t rgb_from_565(uint16_t p)
{
    uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
    r = (r << 3) | (r >> 2);
    g = (g << 2) | (g >> 4);
    b = (b << 3) | (b >> 2);
    return (r << 16) | (g << 8) | b;
}

std::shared_ptr<Surface> Surface::create(int width, int height, PixelFormat format, RowOrder order, Drawn drawn)
{
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return nullptr;
    auto s = std::make_shared<Surface>();
    s->width = width;
    s->height = height;
    s->format = format;
    s->order = order;
    // Rows are padded to 4 bytes, as DIB rows are.
    s->pitch = (width * s->bytes_per_pixel() + 3) & ~3;
    // The vector's allocator has no parameter for this wish, so it travels in the flag, set just
    // around the resize. It must be cleared on a throw as well, or later large surfaces on this
    // thread would get huge pages unasked.
    t_drawn_whole = drawn == Drawn::Whole;
    try {
        s->storage.resize(size_t(s->pitch) * height);  // zero
    } catch (...) {
        t_drawn_whole = false;
        throw;
    }
    t_drawn_whole = false;
    return s;
}

uint32_t Surface::raw(int x, int y) const
{
    // Neither raw nor set_raw checks its coordinates: callers must keep to what contains()
    // accepts.
    const uint8_t* p = row(y);
    if (format == PixelFormat::Xrgb8888) {
        uint32_t v;
        std::memcpy(&v, p + size_t(x) * 4, 4);
        return v & 0xFFFFFF;
    }
    uint16_t v;
    std::memcpy(&v, p + size_t(x) * 2, 2);
    return v;
}

void Surface::set_raw(int x, int y, uint32_t v)
{
    uint8_t* p = row(y);
    if (format == PixelFormat::Xrgb8888) {
        v &= 0xFFFFFF;
        std::memcpy(p + size_t(x) * 4, &v, 4);
    } else {
        uint16_t s = uint16_t(v);
        std::memcpy(p + size_t(x) * 2, &s, 2);
    }
}

uint32_t Surface::rgb(int x, int y) const
{
    uint32_t v = raw(x, y);
    switch (format) {
    case PixelFormat::Xrgb8888: return v;
    case PixelFormat::Rgb555: return rgb_from_555(uint16_t(v));
    case PixelFormat::Rgb565: return rgb_from_565(uint16_t(v));
    }
    return 0;
}

uint32_t Surface::to_raw(uint32_t rgb) const
{
    switch (format) {
    case PixelFormat::Xrgb8888: return rgb & 0xFFFFFF;
    case PixelFormat::Rgb555: return rgb_to_555(rgb);
    case PixelFormat::Rgb565: return rgb_to_565(rgb);
    }
    return 0;
}

void Surface::set_rgb(int x, int y, uint32_t rgb) { set_raw(x, y, to_raw(rgb)); }

std::shared_ptr<Surface> turn_quarter(const Surface& s, bool to_left)
{
    auto out = Surface::create(s.height, s.width, s.format);
    if (!out)
        return nullptr;
    // Source and copy share a format, so raw values move without loss. For a source 3 wide and 2
    // high, the copy's pixel (0, 0) comes from (2, 0) when turning left and from (0, 1) when
    // turning right.
    for (int y = 0; y < out->height; ++y)
        for (int x = 0; x < out->width; ++x)
            out->set_raw(x, y, to_left ? s.raw(s.width - 1 - y, x) : s.raw(y, s.height - 1 - x));
    return out;
}

}  // namespace plat::gdi
