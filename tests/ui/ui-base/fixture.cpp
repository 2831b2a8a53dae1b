/*
 * Gives widget tests a memory bitmap to draw on and a folder of placeholder bitmaps loaded as a
 * resource module. Drawing goes through the canvas's DC and lands in the bits that the pixel
 * checks read directly. Packs share one scratch folder name and one environment variable, so one
 * should end before the next begins.
 */
#include "fixture.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/display/compositor.h"
#include "testsupport.h"

namespace uitest {

namespace gdi = plat::gdi;

Canvas::Canvas(int w, int h, uint32_t fill_rgb) : width(w), height(h)
{
    gdi::DibHeader hdr;
    hdr.width = w;
    // A negative height makes the rows top-down, so pixel (x, y) lies at y * width + x, as rgb()
    // expects.
    hdr.height = -h;
    hdr.bit_count = 32;
    void* p = nullptr;
    bitmap = gdi::create_dib_section(hdr, &p);
    bits = static_cast<uint32_t*>(p);
    dc = gdi::create_compatible_dc(0);
    old = gdi::select_object(dc, bitmap);
    clear(fill_rgb);
}

Canvas::~Canvas()
{
    // By GDI's rules a bitmap can't be deleted while selected into a DC, so the old one goes back
    // first.
    gdi::select_object(dc, old);
    gdi::delete_dc(dc);
    gdi::delete_object(bitmap);
}

// The mask drops the unused top byte, so comparisons see colour only.
uint32_t Canvas::rgb(int x, int y) const { return bits[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF; }

void Canvas::clear(uint32_t rgb)
{
    for (int i = 0; i < width * height; ++i)
        bits[i] = rgb;
}

int Canvas::ink(const gdi::Rect& r, uint32_t background_rgb) const
{
    int n = 0;
    // Clipping to the canvas keeps a rectangle that reaches past an edge from reading outside the
    // bits.
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, height); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, width); ++x)
            n += rgb(x, y) != background_rgb;
    return n;
}

bool Canvas::same_as(const Canvas& o) const
{
    if (width != o.width || height != o.height)
        return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (rgb(x, y) != o.rgb(x, y))
                return false;
    return true;
}

std::string Canvas::save(const std::string& name) const
{
    auto s = gdi::bitmap_surface(bitmap);
    const std::string path = (qvtest::scratch_dir("ui-base-png-" + name) / (name + ".png")).string();
    if (s)
        plat::display::save_png(*s, path);
    return "canvas written to " + path;
}

Pack::Pack(const std::vector<plat::res::ManifestEntry>& rows)
{
    const auto dir = qvtest::scratch_dir("ui-base-pack");
    std::filesystem::create_directories(dir / "RAD_UVI");
    for (const auto& e : rows) {
        auto s = plat::res::make_placeholder(e);
        gdi::save_bmp_file(*s, (dir / "RAD_UVI" / (std::to_string(e.id) + ".bmp")).string());
    }
    setenv("QV_RESOURCE_DIR", dir.c_str(), 1);
    module = plat::res::load_module(u"RAD_UVI.dll");
}

Pack::~Pack()
{
    plat::res::free_module(module);
    unsetenv("QV_RESOURCE_DIR");
}

}  // namespace uitest
