// Pixel tests of the painter: fills, keyed and stretched blits, DIB layouts, regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "platform/gdi/gdi.h"

using namespace plat::gdi;

namespace {

constexpr ColorRef kKey = 0xFF00FF;
constexpr ColorRef kRed = 0x0000FF;
constexpr ColorRef kGreen = 0x00FF00;
constexpr ColorRef kBlue = 0xFF0000;

// A memory DC with a fresh 32-bit bitmap selected, cleaned up at scope end.
struct Canvas {
    Hdc dc = 0;
    Hbitmap bmp = 0;
    Hgdiobj old = 0;
    Canvas(int w, int h)
    {
        dc = create_compatible_dc(0);
        bmp = create_compatible_bitmap(dc, w, h);
        old = select_object(dc, bmp);
    }
    ~Canvas()
    {
        select_object(dc, old);
        delete_object(bmp);
        delete_dc(dc);
    }
    void fill(const Rect& r, ColorRef c)
    {
        Hbrush b = create_solid_brush(c);
        fill_rect(dc, r, b);
        delete_object(b);
    }
    ColorRef at(int x, int y) { return get_pixel(dc, x, y); }
};

// A back buffer of a megabyte and more lies in huge pages (on a 2 MB boundary); other
// surfaces of that size, and small back buffers, come from the ordinary allocator. All
// of them start black, draw alike, copy, and are given back.
TEST(GdiPainter, LargeBackBuffersLieInHugePagesAndDrawAlike)
{
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    struct Case {
        const char* what;
        std::function<std::shared_ptr<Surface>(Hbitmap*)> make;
        bool huge;
    };
    const Case cases[] = {
        {"screen back buffer", [](Hbitmap* b) { return bitmap_surface(*b = create_compatible_bitmap(0, 480, 800)); },
         true},
        {"small back buffer", [](Hbitmap* b) { return bitmap_surface(*b = create_compatible_bitmap(0, 240, 320)); },
         false},
        {"screen-sized surface",
         [](Hbitmap*) { return Surface::create(480, 800, PixelFormat::Xrgb8888); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Hbitmap bmp = 0;
        std::shared_ptr<Surface> s = c.make(&bmp);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s->bits()) % kHuge == 0, c.huge);
        const size_t size = s->storage.size();
        EXPECT_EQ(std::count(s->bits(), s->bits() + size, 0), std::ptrdiff_t(size));
        s->set_rgb(s->width - 1, s->height - 1, 0x123456);
        s->set_rgb(0, 0, 0x654321);
        Surface copy = *s;
        EXPECT_EQ(copy.rgb(copy.width - 1, copy.height - 1), 0x123456u);
        EXPECT_EQ(copy.rgb(0, 0), 0x654321u);
        if (bmp)
            EXPECT_TRUE(delete_object(bmp));
        void* bits = s->bits();
        s.reset();
        EXPECT_FALSE(huge_pixels_free(bits)) << "given back once, with its surface";
    }
}

TEST(GdiPainter, FillClipsToSurfaceAndKeepsExactKey)
{
    Canvas c(8, 4);
    c.fill(Rect{-5, -5, 100, 100}, kKey);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(c.at(x, y), kKey);
    EXPECT_EQ(c.at(8, 0), 0xFFFFFFFFu);
    c.fill(Rect{2, 1, 4, 3}, kRed);
    EXPECT_EQ(c.at(1, 1), kKey);
    EXPECT_EQ(c.at(2, 1), kRed);
    EXPECT_EQ(c.at(3, 2), kRed);
    EXPECT_EQ(c.at(4, 2), kKey);
}

TEST(GdiPainter, TransparentImageLeavesKeyedPixelsAlone)
{
    // A 4 x 2 sprite whose left column is the key colour.
    Canvas sprite(4, 2);
    sprite.fill(Rect{0, 0, 4, 2}, kRed);
    sprite.fill(Rect{0, 0, 1, 2}, kKey);
    Canvas dst(6, 4);
    dst.fill(Rect{0, 0, 6, 4}, kBlue);

    // From a DC, and from the bitmap handle itself (the program passes either).
    ASSERT_TRUE(transparent_image(dst.dc, 1, 1, 4, 2, sprite.dc, 0, 0, 4, 2, kKey));
    EXPECT_EQ(dst.at(1, 1), kBlue);
    EXPECT_EQ(dst.at(1, 2), kBlue);
    EXPECT_EQ(dst.at(2, 1), kRed);
    EXPECT_EQ(dst.at(4, 2), kRed);
    EXPECT_EQ(dst.at(5, 1), kBlue);
    EXPECT_EQ(dst.at(0, 0), kBlue);

    dst.fill(Rect{0, 0, 6, 4}, kGreen);
    select_object(sprite.dc, sprite.old);  // a bitmap source need not be selected anywhere
    ASSERT_TRUE(transparent_image(dst.dc, 0, 0, 4, 2, sprite.bmp, 0, 0, 4, 2, kKey));
    EXPECT_EQ(dst.at(0, 0), kGreen);
    EXPECT_EQ(dst.at(1, 0), kRed);
    sprite.old = select_object(sprite.dc, sprite.bmp);

    // A part of the source, stretched 2x: the keyed column doubles too.
    dst.fill(Rect{0, 0, 6, 4}, kGreen);
    ASSERT_TRUE(transparent_image(dst.dc, 0, 0, 4, 4, sprite.dc, 0, 0, 2, 2, kKey));
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(dst.at(0, y), kGreen);
        EXPECT_EQ(dst.at(1, y), kGreen);
        EXPECT_EQ(dst.at(2, y), kRed);
        EXPECT_EQ(dst.at(3, y), kRed);
    }
}

TEST(GdiPainter, KeyOnA555SourceIsComparedInItsFormat)
{
    DibHeader h;
    h.width = 2;
    h.height = -1;
    void* bits = nullptr;
    Hbitmap dib = create_dib_section(h, &bits);
    ASSERT_NE(dib, 0u);
    uint16_t px[2] = {0x7C1F, 0x03E0};  // magenta and green in 5-5-5
    std::memcpy(bits, px, sizeof px);
    Canvas dst(2, 1);
    dst.fill(Rect{0, 0, 2, 1}, kBlue);
    ASSERT_TRUE(transparent_image(dst.dc, 0, 0, 2, 1, dib, 0, 0, 2, 1, kKey));
    EXPECT_EQ(dst.at(0, 0), kBlue);
    EXPECT_EQ(dst.at(1, 0), kGreen);
    delete_object(dib);
}

TEST(GdiPainter, StretchBltNearestNeighbour)
{
    // Columns red, green, blue, stretched from 3 to 7 and from 1 row to 5.
    Canvas src(3, 1);
    src.fill(Rect{0, 0, 1, 1}, kRed);
    src.fill(Rect{1, 0, 2, 1}, kGreen);
    src.fill(Rect{2, 0, 3, 1}, kBlue);
    Canvas dst(9, 7);
    dst.fill(Rect{0, 0, 9, 7}, 0);
    ASSERT_TRUE(stretch_blt(dst.dc, 1, 1, 7, 5, src.dc, 0, 0, 3, 1, SRCCOPY));
    // Centre sampling: destination column d takes source floor((2d + 1) * 3 / 14).
    const ColorRef want[7] = {kRed, kRed, kGreen, kGreen, kGreen, kBlue, kBlue};
    for (int y = 1; y < 6; ++y)
        for (int x = 0; x < 7; ++x)
            ASSERT_EQ(dst.at(1 + x, y), want[x]) << x << "," << y;
    EXPECT_EQ(dst.at(0, 0), 0u);
    EXPECT_EQ(dst.at(8, 6), 0u);
    // Shrinking keeps one pixel of each.
    Canvas small(3, 1);
    Canvas wide(6, 1);
    ASSERT_TRUE(stretch_blt(wide.dc, 0, 0, 6, 1, src.dc, 0, 0, 3, 1, SRCCOPY));
    ASSERT_TRUE(stretch_blt(small.dc, 0, 0, 3, 1, wide.dc, 0, 0, 6, 1, SRCCOPY));
    EXPECT_EQ(small.at(0, 0), kRed);
    EXPECT_EQ(small.at(1, 0), kGreen);
    EXPECT_EQ(small.at(2, 0), kBlue);
    EXPECT_FALSE(stretch_blt(dst.dc, 0, 0, 0, 5, src.dc, 0, 0, 3, 1, SRCCOPY));
}

TEST(GdiPainter, BitBltClipsBothSidesAndHandlesOverlap)
{
    Canvas c(4, 1);
    c.fill(Rect{0, 0, 1, 1}, kRed);
    c.fill(Rect{1, 0, 2, 1}, kGreen);
    c.fill(Rect{2, 0, 4, 1}, kBlue);
    // Shifting right by one inside the same surface reads the original pixels.
    ASSERT_TRUE(bitblt(c.dc, 1, 0, 3, 1, c.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(c.at(0, 0), kRed);
    EXPECT_EQ(c.at(1, 0), kRed);
    EXPECT_EQ(c.at(2, 0), kGreen);
    EXPECT_EQ(c.at(3, 0), kBlue);
    // A source rectangle hanging off the source leaves those destination pixels alone.
    Canvas d(4, 1);
    d.fill(Rect{0, 0, 4, 1}, kKey);
    ASSERT_TRUE(bitblt(d.dc, 0, 0, 4, 1, c.dc, 2, 0, SRCCOPY));
    EXPECT_EQ(d.at(0, 0), kGreen);
    EXPECT_EQ(d.at(1, 0), kBlue);
    EXPECT_EQ(d.at(2, 0), kKey);
    EXPECT_FALSE(bitblt(d.dc, 0, 0, 1, 1, c.dc, 0, 0, 0x00EE0086));  // only SRCCOPY
}

TEST(GdiPainter, DibRowOrderAndFormats)
{
    struct Case {
        const char* name;
        int height;
        uint32_t compression;
        uint32_t masks[3];
        uint16_t red_value;
        bool bottom_up;
    } cases[] = {
        {"555 bottom-up", 2, BI_RGB, {0, 0, 0}, 0x7C00, true},
        {"555 top-down", -2, BI_RGB, {0, 0, 0}, 0x7C00, false},
        {"565 bottom-up", 2, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, 0xF800, true},
        {"565 top-down", -2, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, 0xF800, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DibHeader h;
        h.width = 3;
        h.height = k.height;
        h.compression = k.compression;
        std::memcpy(h.masks, k.masks, sizeof h.masks);
        void* bits = nullptr;
        Hbitmap dib = create_dib_section(h, &bits);
        ASSERT_NE(dib, 0u);
        BitmapInfo info;
        ASSERT_TRUE(get_bitmap_info(dib, &info));
        EXPECT_EQ(info.width_bytes, 8);  // 3 x 2 bytes, padded to 4
        EXPECT_EQ(info.bits_pixel, 16);
        Hdc dc = create_compatible_dc(0);
        Hgdiobj old = select_object(dc, dib);
        Hbrush red = create_solid_brush(kRed);
        fill_rect(dc, Rect{0, 0, 1, 1}, red);  // the picture's top-left pixel
        const uint8_t* mem = static_cast<const uint8_t*>(bits);
        const uint8_t* top_row = mem + (k.bottom_up ? 8 : 0);
        uint16_t v;
        std::memcpy(&v, top_row, 2);
        EXPECT_EQ(v, k.red_value);
        // Blitting into 32 bits expands the 5-bit channel to full scale.
        Canvas out(3, 2);
        bitblt(out.dc, 0, 0, 3, 2, dc, 0, 0, SRCCOPY);
        EXPECT_EQ(out.at(0, 0), kRed);
        EXPECT_EQ(out.at(0, 1), 0u);
        select_object(dc, old);
        delete_object(red);
        delete_object(dib);
        delete_dc(dc);
    }
    DibHeader bad;
    bad.width = 4;
    bad.height = 4;
    bad.bit_count = 16;
    bad.compression = BI_BITFIELDS;
    bad.masks[0] = 0xF00;
    EXPECT_EQ(create_dib_section(bad, nullptr), 0u);
}

// A DIB of the format, filled with noise through its bits (the pad byte of 32-bit pixels
// too), selected into a DC of its own.
struct NoiseDib {
    Hdc dc = 0;
    Hbitmap dib = 0;
    Hgdiobj old = 0;
    void* bits = nullptr;
    size_t bytes = 0;
    NoiseDib(int bit_count, uint32_t compression, int width, int height, uint32_t seed)
    {
        DibHeader h;
        h.width = width;
        h.height = height;
        h.bit_count = uint16_t(bit_count);
        h.compression = compression;
        if (bit_count == 16 && compression == BI_BITFIELDS)
            h.masks[0] = 0xF800, h.masks[1] = 0x07E0, h.masks[2] = 0x001F;
        dib = create_dib_section(h, &bits);
        BitmapInfo info;
        get_bitmap_info(dib, &info);
        bytes = size_t(info.width_bytes) * size_t(std::abs(height));
        auto* p = static_cast<uint8_t*>(bits);
        for (size_t i = 0; i < bytes; ++i) {
            seed = seed * 1664525u + 1013904223u;
            p[i] = uint8_t(seed >> 24);
        }
        dc = create_compatible_dc(0);
        old = select_object(dc, dib);
    }
    ~NoiseDib()
    {
        select_object(dc, old);
        delete_object(dib);
        delete_dc(dc);
    }
    std::vector<uint8_t> memory() const
    {
        const auto* p = static_cast<const uint8_t*>(bits);
        return std::vector<uint8_t>(p, p + bytes);
    }
};

// An unscaled copy between surfaces of one format goes a row span at a time; it stores
// exactly what the pixel-at-a-time copy of a 1:1 stretch stores: for each format and row
// order, at places reaching past every edge of either surface, through a clip with a hole.
TEST(GdiPainter, BitBltSpansStoreWhatPixelCopiesStore)
{
    struct Format {
        const char* name;
        int bit_count;
        uint32_t compression;
        int height;  // negative: top-down
    } formats[] = {{"32 bottom-up", 32, BI_RGB, 9},
                   {"32 top-down", 32, BI_RGB, -9},
                   {"555", 16, BI_RGB, 9},
                   {"565 top-down", 16, BI_BITFIELDS, -9}};
    struct Place {
        int x, y, w, h, sx, sy;
    } places[] = {{0, 0, 13, 9, 0, 0}, {3, 2, 6, 5, 1, 1},    {-4, -3, 20, 20, 0, 0},
                  {5, 4, 13, 9, 0, 0}, {0, 0, 13, 9, -5, -2}, {2, 1, 10, 7, 8, 6}};
    for (const Format& f : formats)
        for (const Place& p : places) {
            SCOPED_TRACE(testing::Message() << f.name << " at " << p.x << "," << p.y << " " << p.w << "x" << p.h
                                            << " from " << p.sx << "," << p.sy);
            NoiseDib src(f.bit_count, f.compression, 11, f.height, 7);
            NoiseDib spans(f.bit_count, f.compression, 13, f.height, 99),
                pixels(f.bit_count, f.compression, 13, f.height, 99);
            const Hrgn clip = create_rect_rgn(0, 0, 13, 9), hole = create_rect_rgn(4, 3, 7, 5);
            combine_rgn(clip, clip, hole, RGN_DIFF);
            select_clip_rgn(spans.dc, clip);
            select_clip_rgn(pixels.dc, clip);
            ASSERT_TRUE(bitblt(spans.dc, p.x, p.y, p.w, p.h, src.dc, p.sx, p.sy, SRCCOPY));
            ASSERT_TRUE(stretch_blt(pixels.dc, p.x, p.y, p.w, p.h, src.dc, p.sx, p.sy, p.w, p.h, SRCCOPY));
            EXPECT_EQ(spans.memory(), pixels.memory());
            delete_object(clip);
            delete_object(hole);
        }
}

// A fill through a clip with a hole (several clip rectangles) reaches every row of each,
// and nothing outside the rectangle or in the hole.
TEST(GdiPainter, FillRectFillsEveryRowOfEveryClipRect)
{
    for (const int bit_count : {32, 16}) {
        SCOPED_TRACE(bit_count);
        NoiseDib d(bit_count, BI_RGB, 9, 7, 3), same(bit_count, BI_RGB, 9, 7, 3);
        const Hrgn clip = create_rect_rgn(0, 0, 9, 7), hole = create_rect_rgn(3, 2, 5, 4);
        combine_rgn(clip, clip, hole, RGN_DIFF);
        select_clip_rgn(d.dc, clip);
        const Hbrush green = create_solid_brush(kGreen);
        ASSERT_TRUE(fill_rect(d.dc, Rect{1, 1, 8, 6}, green));
        select_clip_rgn(d.dc, 0);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                const bool in_hole = x >= 3 && x < 5 && y >= 2 && y < 4;
                const bool filled = x >= 1 && x < 8 && y >= 1 && y < 6 && !in_hole;
                EXPECT_EQ(get_pixel(d.dc, x, y), filled ? kGreen : get_pixel(same.dc, x, y)) << x << "," << y;
            }
        delete_object(green);
        delete_object(clip);
        delete_object(hole);
    }
}

TEST(GdiPainter, RegionWithCutCornersClipsDrawing)
{
    // A 20 x 10 rectangle with 3 x 2 notches XOR-ed off the top corners, as popups cut
    // their rounded corners.
    Hrgn body = create_rect_rgn(0, 0, 20, 10);
    Hrgn left = create_rect_rgn(0, 0, 3, 2);
    Hrgn right = create_rect_rgn(17, 0, 20, 2);
    EXPECT_EQ(combine_rgn(body, body, left, RGN_XOR), COMPLEXREGION);
    EXPECT_EQ(combine_rgn(body, body, right, RGN_XOR), COMPLEXREGION);
    struct Probe {
        int x, y;
        bool inside;
    } probes[] = {{0, 0, false},  {2, 1, false},  {3, 0, true},  {0, 2, true},  {16, 1, true},
                  {17, 1, false}, {19, 0, false}, {19, 2, true}, {19, 9, true}, {20, 9, false}};
    for (const Probe& p : probes)
        EXPECT_EQ(pt_in_region(body, p.x, p.y), p.inside) << p.x << "," << p.y;
    Rect box;
    EXPECT_EQ(get_rgn_box(body, &box), COMPLEXREGION);
    EXPECT_EQ(box, (Rect{0, 0, 20, 10}));

    // Painting through a DC whose system clip is the region touches only its pixels.
    Region clip;
    ASSERT_TRUE(region_of(body, &clip));
    auto surface = Surface::create(20, 10, PixelFormat::Xrgb8888);
    Hdc dc = create_surface_dc(surface, &clip);
    Hbrush red = create_solid_brush(kRed);
    fill_rect(dc, Rect{0, 0, 20, 10}, red);
    for (const Probe& p : probes) {
        if (surface->contains(p.x, p.y)) {
            EXPECT_EQ(surface->rgb(p.x, p.y) == 0xFF0000, p.inside) << p.x << "," << p.y;
        }
    }
    // XOR-ing the same notch back restores a plain rectangle.
    combine_rgn(body, body, left, RGN_XOR);
    combine_rgn(body, body, right, RGN_XOR);
    EXPECT_EQ(get_rgn_box(body, &box), SIMPLEREGION);
    for (Hgdiobj o : {body, left, right, Hgdiobj(red)})
        delete_object(o);
    delete_dc(dc);
}

TEST(GdiPainter, RegionSetOperations)
{
    Region a(Rect{0, 0, 4, 4}), b(Rect{2, 2, 6, 6});
    EXPECT_EQ(Region::combine(a, b, RGN_AND), Region(Rect{2, 2, 4, 4}));
    Region u = Region::combine(a, b, RGN_OR);
    Region x = Region::combine(a, b, RGN_XOR);
    Region d = Region::combine(a, b, RGN_DIFF);
    for (int y = -1; y < 7; ++y)
        for (int xx = -1; xx < 7; ++xx) {
            bool ia = a.contains(xx, y), ib = b.contains(xx, y);
            ASSERT_EQ(u.contains(xx, y), ia || ib);
            ASSERT_EQ(x.contains(xx, y), ia != ib);
            ASSERT_EQ(d.contains(xx, y), ia && !ib);
        }
    // Rectangles of a result never overlap.
    for (size_t i = 0; i < u.rects().size(); ++i)
        for (size_t j = i + 1; j < u.rects().size(); ++j)
            EXPECT_TRUE(intersect(u.rects()[i], u.rects()[j]).empty());
    EXPECT_TRUE(Region::combine(a, a, RGN_XOR).empty());
}

// A 3 x 2 picture: red, green and the key along the top row, blue below.
std::shared_ptr<Surface> small_picture()
{
    auto s = Surface::create(3, 2, PixelFormat::Xrgb8888);
    s->set_rgb(0, 0, 0xFF0000);
    s->set_rgb(1, 0, 0x00FF00);
    s->set_rgb(2, 0, 0xFF00FF);
    for (int x = 0; x < 3; ++x)
        s->set_rgb(x, 1, 0x0000FF);
    return s;
}

// A lazy picture's pixels are made once, at the first use of any bitmap over it (a draw
// from it, its selection, a look at its pixels), never for its size; drawing into one
// of its bitmaps leaves the others as they were.
TEST(GdiPainter, LazyBitmapsMakeTheirPixelsOnceAtFirstUse)
{
    int made = 0;
    auto picture = std::make_shared<LazyPicture>(3, 2, [&made] {
        ++made;
        return small_picture();
    });
    const Hbitmap a = create_lazy_bitmap(picture, 2039), b = create_lazy_bitmap(picture, 2039);
    ASSERT_TRUE(a && b);
    Size size;
    ASSERT_TRUE(get_bitmap_size(a, &size));
    EXPECT_EQ(size.cx, 3);
    EXPECT_EQ(size.cy, 2);
    EXPECT_FALSE(picture->made());
    EXPECT_EQ(made, 0);

    // Each kind of first use, on a bitmap of its own, gives the picture's pixels.
    using Use = std::function<void(Hbitmap)>;
    const std::pair<const char*, Use> uses[] = {
        {"keyed draw",
         [](Hbitmap h) {
             Canvas c(3, 2);
             c.fill(Rect{0, 0, 3, 2}, kBlue);
             ASSERT_TRUE(transparent_image(c.dc, 0, 0, 3, 2, h, 0, 0, 3, 2, kKey));
             EXPECT_EQ(c.at(0, 0), kRed);
             EXPECT_EQ(c.at(2, 0), kBlue);  // the key left the canvas alone
         }},
        {"selection and copy",
         [](Hbitmap h) {
             Canvas c(3, 2);
             const Hdc mem = create_compatible_dc(0);
             const Hgdiobj old = select_object(mem, h);
             ASSERT_NE(old, 0u);
             ASSERT_TRUE(bitblt(c.dc, 0, 0, 3, 2, mem, 0, 0, SRCCOPY));
             EXPECT_EQ(c.at(1, 0), kGreen);
             EXPECT_EQ(c.at(2, 1), kBlue);
             select_object(mem, old);
             delete_dc(mem);
         }},
        {"bitmap info",
         [](Hbitmap h) {
             BitmapInfo info;
             ASSERT_TRUE(get_bitmap_info(h, &info));
             EXPECT_EQ(info.width, 3);
             ASSERT_NE(info.bits, nullptr);
             uint32_t first;
             std::memcpy(&first, info.bits, 4);
             EXPECT_EQ(first & 0xFFFFFF, 0xFF0000u);
         }},
        {"surface", [](Hbitmap h) { EXPECT_EQ(bitmap_surface(h)->rgb(1, 0), 0x00FF00u); }},
    };
    std::vector<Hbitmap> made_by_use;
    for (const auto& [what, use] : uses) {
        SCOPED_TRACE(what);
        const Hbitmap h = create_lazy_bitmap(picture);
        use(h);
        made_by_use.push_back(h);
        EXPECT_EQ(made, 1);
    }
    EXPECT_TRUE(picture->made());

    // Drawn into: only that bitmap changes.
    {
        const Hdc mem = create_compatible_dc(0);
        const Hgdiobj old = select_object(mem, a);
        const Hbrush red = create_solid_brush(kRed);
        ASSERT_TRUE(fill_rect(mem, Rect{0, 0, 3, 2}, red));
        select_object(mem, old);
        delete_object(red);
        delete_dc(mem);
    }
    EXPECT_EQ(bitmap_surface(a)->rgb(1, 1), 0xFF0000u);
    EXPECT_EQ(bitmap_surface(b)->rgb(1, 1), 0x0000FFu);
    EXPECT_EQ(made, 1);
    for (Hbitmap h : made_by_use)
        EXPECT_TRUE(delete_object(h));
    EXPECT_TRUE(delete_object(a));
    EXPECT_TRUE(delete_object(b));
}

// Pixels that cannot be made, or not at the size promised, fail every use as a deleted
// bitmap would, and are not tried again; the size stays known.
TEST(GdiPainter, LazyBitmapWhosePixelsCannotBeMadeFailsItsUses)
{
    struct Case {
        const char* what;
        std::function<std::shared_ptr<Surface>()> make;
    } cases[] = {
        {"nothing made", [] { return nullptr; }},
        {"another size", [] { return Surface::create(2, 3, PixelFormat::Xrgb8888); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        int tries = 0;
        auto picture = std::make_shared<LazyPicture>(3, 2, [&] {
            ++tries;
            return k.make();
        });
        const Hbitmap h = create_lazy_bitmap(picture);
        Canvas c(3, 2);
        c.fill(Rect{0, 0, 3, 2}, kGreen);
        EXPECT_FALSE(transparent_image(c.dc, 0, 0, 3, 2, h, 0, 0, 3, 2, kKey));
        const Hdc mem = create_compatible_dc(0);
        EXPECT_EQ(select_object(mem, h), 0u);
        delete_dc(mem);
        BitmapInfo info;
        EXPECT_FALSE(get_bitmap_info(h, &info));
        EXPECT_EQ(bitmap_surface(h), nullptr);
        Size size;
        ASSERT_TRUE(get_bitmap_size(h, &size));
        EXPECT_EQ(size.cx, 3);
        EXPECT_EQ(c.at(0, 0), kGreen);
        EXPECT_EQ(tries, 1);
        EXPECT_TRUE(delete_object(h));
    }
}

TEST(GdiPainter, ObjectLifetimes)
{
    size_t before = live_objects();
    Hdc dc = create_compatible_dc(0);
    Hbitmap a = create_compatible_bitmap(dc, 2, 2);
    Hgdiobj old = select_object(dc, a);
    EXPECT_FALSE(delete_object(a));  // selected objects stay alive
    // One bitmap cannot be in two memory DCs at once.
    Hdc other = create_compatible_dc(0);
    EXPECT_EQ(select_object(other, a), 0u);
    EXPECT_EQ(select_object(dc, old), a);
    EXPECT_TRUE(delete_object(a));
    EXPECT_FALSE(delete_object(a));
    EXPECT_TRUE(delete_object(get_stock_object(BLACK_BRUSH)));  // stock objects are kept
    EXPECT_TRUE(fill_rect(dc, Rect{0, 0, 1, 1}, get_stock_object(BLACK_BRUSH)));
    delete_dc(dc);
    delete_dc(other);
    EXPECT_EQ(live_objects(), before);
}

}  // namespace
