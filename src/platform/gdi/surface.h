// Pixel surfaces: the memory that bitmaps, DIB sections and window contents live in.
// Colours inside the painter are 0x00RRGGBB ("rgb"); ColorRef values from callers are
// 0x00BBGGRR and are turned into rgb at the entry points.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace plat::gdi {

// Pixels that will all be drawn on (a back buffer), when they are 1 MB or more: fresh
// zeroed memory in huge pages (see zeroed_alloc), so that first drawing over them costs
// a page fault per 2 MB rather than one per 4 KB. Other pixels keep to small pages, and
// a part never drawn costs nothing. huge_pixels_alloc is null when the pixels are not
// to be huge (or the system refuses); huge_pixels_free is false for a block it did not
// give.
inline constexpr size_t kHugePixelsFrom = size_t{1} << 20;
void* huge_pixels_alloc(size_t bytes);
bool huge_pixels_free(void* p) noexcept;

// Pixel memory that comes zeroed from the allocator (large blocks are fresh pages from
// the system, already zero), so that sizing it writes nothing: a page is first touched
// when it is drawn on, and a part never drawn costs no memory at all.
template <class T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept
    {}
    T* allocate(size_t n)
    {
        if (n <= SIZE_MAX / sizeof(T) && n * sizeof(T) >= kHugePixelsFrom)
            if (void* p = huge_pixels_alloc(n * sizeof(T)))
                return static_cast<T*>(p);
        if (void* p = std::calloc(n, sizeof(T)))
            return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (n * sizeof(T) < kHugePixelsFrom || !huge_pixels_free(p))
            std::free(p);
    }
    // Growing the vector leaves the new elements as the allocator gave them: zero.
    template <class U>
    void construct(U*) noexcept
    {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const ZeroedAllocator<U>&) const noexcept
    {
        return true;
    }
};
using PixelStorage = std::vector<uint8_t, ZeroedAllocator<uint8_t>>;

enum class PixelFormat : uint8_t {
    Xrgb8888,  // 32 bits, bytes B G R X in memory
    Rgb555,    // 16 bits, x rrrrr ggggg bbbbb
    Rgb565,    // 16 bits, rrrrr gggggg bbbbb
};

enum class RowOrder : uint8_t { TopDown, BottomUp };

// How much of a surface will be drawn on: all of it, or parts.
enum class Drawn : uint8_t { InParts, Whole };

inline uint32_t rgb_from_colorref(uint32_t c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
inline uint32_t colorref_from_rgb(uint32_t rgb) { return rgb_from_colorref(rgb); }

// Expands a 16-bit pixel to rgb by replicating the top bits into the low ones, so that
// full-scale values stay full scale (31 -> 255).
uint32_t rgb_from_555(uint16_t p);
uint32_t rgb_from_565(uint16_t p);
inline uint16_t rgb_to_555(uint32_t rgb)
{
    return uint16_t(((rgb >> 9) & 0x7C00) | ((rgb >> 6) & 0x03E0) | ((rgb >> 3) & 0x001F));
}
inline uint16_t rgb_to_565(uint32_t rgb)
{
    return uint16_t(((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x07E0) | ((rgb >> 3) & 0x001F));
}

struct Surface {
    int width = 0;
    int height = 0;
    int pitch = 0;  // bytes from one stored row to the next
    PixelFormat format = PixelFormat::Xrgb8888;
    RowOrder order = RowOrder::TopDown;
    PixelStorage storage;       // the pixels, pitch * height bytes
    uint32_t owner_window = 0;  // the window this surface belongs to, for the text log

    // `drawn`: Whole for a surface that is drawn over entirely (a back buffer).
    static std::shared_ptr<Surface> create(int width, int height, PixelFormat format,
                                           RowOrder order = RowOrder::TopDown, Drawn drawn = Drawn::InParts);

    uint8_t* bits() { return storage.data(); }
    const uint8_t* bits() const { return storage.data(); }
    int bytes_per_pixel() const { return format == PixelFormat::Xrgb8888 ? 4 : 2; }

    // Row y as the picture sees it (0 = top), whatever the storage order.
    uint8_t* row(int y) { return bits() + size_t(order == RowOrder::TopDown ? y : height - 1 - y) * pitch; }
    const uint8_t* row(int y) const { return bits() + size_t(order == RowOrder::TopDown ? y : height - 1 - y) * pitch; }

    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }

    // The pixel in its own format (a 16-bit value or 0x00RRGGBB).
    uint32_t raw(int x, int y) const;
    void set_raw(int x, int y, uint32_t v);
    // The pixel as rgb, and storing an rgb value quantised to the surface's format.
    uint32_t rgb(int x, int y) const;
    void set_rgb(int x, int y, uint32_t rgb);
    // rgb quantised to this surface's format (what set_rgb would store).
    uint32_t to_raw(uint32_t rgb) const;
};

// A copy of the surface turned a quarter to the left (counter-clockwise: the top row
// becomes the left column) or to the right; nullptr when it cannot be made.
std::shared_ptr<Surface> turn_quarter(const Surface& s, bool to_left);

}  // namespace plat::gdi
