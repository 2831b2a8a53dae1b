/*
 * Builds the picture of the screen in software and can write a surface out as a PNG. compose()
 * clears the output, paints the windows into it from the bottom up, and then has apply_overlay()
 * swap the pixels that still hold the key colour for converted YV12 samples. The windows must come
 * first, since their pixels decide where the video shows. Nothing is kept between calls here; a
 * caller that passes the same surface to compose() again saves the allocation.
 */
#include "platform/display/compositor.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/win/win.h"

namespace plat::display {

// White, y = 235 with neutral chroma, gives 298 * 219 + 128 = 65390, and 65390 >> 8 = 255. The 128
// is half a unit, for rounding.
uint32_t yuv_to_rgb(int y, int cb, int cr)
{
    // Fixed point with 8 fractional bits: 298 = 255/219, 409 and 516 the Cr and Cb
    // weights of R and B, 100 and 208 those of G.
    const int c = y - 16, d = cb - 128, e = cr - 128;
    // Input outside video range would spill into the neighbouring colour byte: y = 255 gives 278
    // before the clamp.
    auto clip = [](int v) { return uint32_t(std::clamp(v, 0, 255)); };
    const uint32_t r = clip((298 * c + 409 * e + 128) >> 8);
    const uint32_t g = clip((298 * c - 100 * d - 208 * e + 128) >> 8);
    const uint32_t b = clip((298 * c + 516 * d + 128) >> 8);
    return r << 16 | g << 8 | b;
}

namespace {

// Nearest neighbour: the source sample under the centre of each destination pixel.
int nearest(int d, int d0, int dn, int s0, int sn)
{
    // Works in half pixels: 2 samples over 4 pixels give indices 0, 0, 1, 1. For d inside the
    // destination the result stays below s0 + sn; dn must not be 0.
    return s0 + int((int64_t(2 * (d - d0) + 1) * sn) / (2 * int64_t(dn)));
}

}  // namespace

void apply_overlay(gdi::Surface& primary, const ddraw::OverlayState& ov, bool key_elsewhere_black)
{
    const uint32_t key = gdi::rgb_from_colorref(ddraw::kOverlayKeyRgb);
    // A state fetched without pixels, or from a lost overlay, fails the size test. A 480 x 320
    // picture needs 230400 bytes.
    const bool show = ov.shown && !ov.dst.empty() && !ov.src.empty() && ov.width > 0 && ov.height > 0 &&
                      ov.front.size() >= size_t(ov.width) * ov.height * 3 / 2;
    const gdi::Rect screen{0, 0, primary.width, primary.height};
    // When nothing is to be shown the area stays empty, and the loop below can only blacken key
    // pixels.
    const gdi::Rect area = show ? gdi::intersect(ov.dst, screen) : gdi::Rect{};
    const int w = ov.width, h = ov.height;
    const uint8_t* Y = ov.front.data();
    const uint8_t* V = Y + size_t(w) * h;  // YV12: the Cr plane comes first
    // Each chroma plane is half as wide and half as high: at 480 x 320, V starts at byte 153600
    // and U at 192000.
    const uint8_t* U = V + size_t(w / 2) * (h / 2);
    std::vector<int> col;
    // The column mapping is the same for every row, so it is worked out once. It is measured from
    // ov.dst, not from the clipped area, so an overlay partly off screen keeps its scale and
    // position.
    if (!area.empty()) {
        col.resize(size_t(area.width()));
        for (int x = area.left; x < area.right; ++x)
            col[size_t(x - area.left)] = nearest(x, ov.dst.left, ov.dst.width(), ov.src.left, ov.src.width());
    }
    for (int y = 0; y < primary.height; ++y) {
        const bool row_in = y >= area.top && y < area.bottom;
        const int sy = row_in ? nearest(y, ov.dst.top, ov.dst.height(), ov.src.top, ov.src.height()) : 0;
        for (int x = 0; x < primary.width; ++x) {
            if (primary.rgb(x, y) != key)
                continue;
            if (row_in && x >= area.left && x < area.right) {
                const int sx = col[size_t(x - area.left)];
                // Four luma samples share one chroma pair: with w = 480, sx = 5 and sy = 3 give 1
                // * 240 + 2 = 242.
                const size_t ci = size_t(sy / 2) * (w / 2) + sx / 2;
                primary.set_rgb(x, y, yuv_to_rgb(Y[size_t(sy) * w + sx], U[ci], V[ci]));
            } else if (key_elsewhere_black) {
                primary.set_rgb(x, y, 0);
            }
        }
    }
}

void compose(std::shared_ptr<gdi::Surface>& out, const ComposeOptions& options)
{
    if (!out || out->width != kScreenWidth || out->height != kScreenHeight || out->format != gdi::PixelFormat::Xrgb8888)
        out = gdi::Surface::create(kScreenWidth, kScreenHeight, gdi::PixelFormat::Xrgb8888);
    // Whatever no window covers is black, and nothing of the previous picture survives in a reused
    // surface.
    std::fill(out->storage.begin(), out->storage.end(), 0);
    // Windows are opaque to each other: a window's key pixels replace what is below,
    // as on the phone where every window paints into the one primary surface.
    for (win::Hwnd h : win::windows_bottom_to_top()) {
        gdi::Rect r;
        auto s = win::window_surface(h);
        if (!s || !win::get_window_rect(h, &r))
            continue;
        gdi::Region region;
        const bool has_region = win::window_region(h, &region);
        const gdi::Rect vis = gdi::intersect(r, gdi::Rect{0, 0, kScreenWidth, kScreenHeight});
        for (int y = vis.top; y < vis.bottom; ++y) {
            // Window coordinates: for a window at left -10, screen column 0 reads its column 10.
            const int wy = y - r.top;
            // The surface may be smaller than the window rectangle; the part it lacks leaves what
            // lies below visible.
            if (wy >= s->height)
                break;
            for (int x = vis.left; x < vis.right; ++x) {
                const int wx = x - r.left;
                if (wx >= s->width)
                    break;
                if (has_region && !region.contains(wx, wy))
                    continue;
                out->set_raw(x, y, s->rgb(wx, wy));
            }
        }
    }
    if (options.with_overlay) {
        ddraw::OverlayState ov;
        if (ddraw::overlay_state(&ov))
            apply_overlay(*out, ov, options.key_elsewhere_black);
        else if (options.key_elsewhere_black)
            apply_overlay(*out, ddraw::OverlayState{}, true);
    }
}

std::shared_ptr<gdi::Surface> compose_screen(const ComposeOptions& options)
{
    std::shared_ptr<gdi::Surface> out;
    compose(out, options);
    return out;
}

bool save_png(const gdi::Surface& s, const std::string& path)
{
    // A failed write removes only the temporary file, so a picture already at path is kept.
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Made before setjmp(), so a jump back from libpng does not skip its destructor.
    std::vector<uint8_t> row(size_t(s.width) * 3);
    // libpng reports errors by jumping back here, so the flag must live in memory.
    volatile bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png))) {
        ok = false;
    } else if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                const uint32_t v = s.rgb(x, y);
                row[size_t(x) * 3] = uint8_t(v >> 16);
                row[size_t(x) * 3 + 1] = uint8_t(v >> 8);
                row[size_t(x) * 3 + 2] = uint8_t(v);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    }
    if (png)
        png_destroy_write_struct(&png, info ? &info : nullptr);
    // Buffered bytes may reach the disk only here, so a failing close counts as a failed save.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace plat::display
