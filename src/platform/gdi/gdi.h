// The painter: device contexts, bitmaps and DIB sections, fills, blits (plain, keyed and
// stretched), regions, fonts and text. Objects are small handles into one process-wide
// table, so they can be kept in plain records and passed in messages.
//
// Every drawing call clips to the destination surface, to the DC's clip region and to the
// window region of a window DC. Colours from callers are ColorRef (0x00BBGGRR).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/region.h"
#include "platform/gdi/surface.h"

namespace plat::gdi {

using Handle = uint32_t;  // 0 is "no object"
using Hdc = Handle;
using Hgdiobj = Handle;
using Hbitmap = Handle;
using Hbrush = Handle;
using Hfont = Handle;
using Hrgn = Handle;
using ColorRef = uint32_t;

struct Point {
    int32_t x = 0, y = 0;
};
struct Size {
    int32_t cx = 0, cy = 0;
};

// Raster operations accepted by bitblt and stretch_blt.
constexpr uint32_t SRCCOPY = 0x00CC0020;

// Stock objects.
enum StockObject : int {
    WHITE_BRUSH = 0,
    LTGRAY_BRUSH = 1,
    GRAY_BRUSH = 2,
    DKGRAY_BRUSH = 3,
    BLACK_BRUSH = 4,
    NULL_BRUSH = 5
};

// Background modes and text-out options.
enum BkMode : int { TRANSPARENT = 1, OPAQUE = 2 };
constexpr uint32_t ETO_OPAQUE = 0x0002;
constexpr uint32_t ETO_CLIPPED = 0x0004;

// Font quality values.
constexpr uint8_t DEFAULT_QUALITY = 0;
constexpr uint8_t NONANTIALIASED_QUALITY = 3;
constexpr uint8_t ANTIALIASED_QUALITY = 4;

constexpr int LF_FACESIZE = 32;  // characters of a face name, terminator included

// What a font is asked for. A negative height is the em height in pixels; a positive one
// the cell height (ascent plus descent). Escapement is in tenths of a degree,
// anticlockwise as seen on the screen.
struct LogFont {
    int32_t height = 0;
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    int32_t weight = 400;
    uint8_t italic = 0, underline = 0, strike_out = 0;
    uint8_t char_set = 1;
    uint8_t out_precision = 0, clip_precision = 0;
    uint8_t quality = DEFAULT_QUALITY;
    uint8_t pitch_and_family = 0;
    std::u16string face;  // at most LF_FACESIZE - 1 characters are used
};

struct TextMetrics {
    int32_t height = 0;  // ascent + descent
    int32_t ascent = 0;
    int32_t descent = 0;
    int32_t ave_char_width = 0;
    int32_t max_char_width = 0;
    int32_t weight = 0;
};

// A bitmap's description as get_bitmap_info reports it.
struct BitmapInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t width_bytes = 0;  // the pitch
    uint16_t bits_pixel = 0;
    void* bits = nullptr;      // the pixels (DIB sections and compatible bitmaps alike)
    uint32_t resource_id = 0;  // the resource number for bitmaps loaded from a pack
};

// The header of a DIB section request. A negative height asks for top-down rows.
// 16 bits with compression BI_RGB is 5-5-5; BI_BITFIELDS picks 5-6-5 or 5-5-5 by the masks.
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
struct DibHeader {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bit_count = 16;
    uint32_t compression = BI_RGB;
    uint32_t masks[3] = {0, 0, 0};  // red, green, blue with BI_BITFIELDS
};

// ---- objects ----
Hdc create_compatible_dc(Hdc reference);
bool delete_dc(Hdc dc);
// A DC drawing into a surface, clipped to system_clip when given (window DCs).
Hdc create_surface_dc(std::shared_ptr<Surface> surface, const Region* system_clip);
Hbitmap create_compatible_bitmap(Hdc reference, int width, int height);
Hbitmap create_dib_section(const DibHeader& header, void** bits);
// Wraps an existing surface (a loaded bitmap) in a bitmap handle.
Hbitmap create_bitmap_from_surface(std::shared_ptr<Surface> surface, uint32_t resource_id = 0);
// Wraps a surface that other bitmaps may wrap too (a resource loaded again): drawing into
// the bitmap, or taking its surface (bitmap_surface, dc_surface), first gives it a copy
// of its own. The bits that get_bitmap_info gives of such a bitmap are for reading.
Hbitmap create_shared_bitmap(std::shared_ptr<Surface> surface, uint32_t resource_id = 0);

// A picture whose pixels are made only when they are first needed: its size is known at
// once, and `make` runs at the first draw from, selection of, or look at the pixels of a
// bitmap over it, once for all the bitmaps that share it. The pixels then stay while any
// of those bitmaps lives.
class LazyPicture {
public:
    using Maker = std::function<std::shared_ptr<Surface>()>;
    LazyPicture(int width, int height, Maker make);
    int width() const { return m_width; }
    int height() const { return m_height; }
    // The pixels, made on the first call. Null when they could not be made, or not at the
    // size promised (the maker says why); later calls answer the same without trying again.
    std::shared_ptr<Surface> pixels();
    // Whether pixels() has run.
    bool made() const;

private:
    const int m_width, m_height;
    mutable std::mutex m_mu;
    Maker m_make;
    std::shared_ptr<Surface> m_pixels;
    bool m_made = false;
};
// A bitmap over a lazy picture; like a shared bitmap, drawing into it or taking its
// surface gives it a copy of its own. A draw from it, or a selection of it, fails (as for
// a deleted bitmap) when its pixels cannot be made.
Hbitmap create_lazy_bitmap(std::shared_ptr<LazyPicture> picture, uint32_t resource_id = 0);
// A bitmap's width and height, without making a lazy bitmap's pixels.
bool get_bitmap_size(Hbitmap bitmap, Size* out);
Hbrush create_solid_brush(ColorRef colour);
Hgdiobj get_stock_object(int which);
Hgdiobj select_object(Hdc dc, Hgdiobj obj);  // gives the previous object of that kind, 0 on error
bool delete_object(Hgdiobj obj);             // refused while selected into a DC
bool get_bitmap_info(Hbitmap bitmap, BitmapInfo* out);
std::shared_ptr<Surface> bitmap_surface(Hbitmap bitmap);
std::shared_ptr<Surface> dc_surface(Hdc dc);
size_t live_objects();  // DCs, bitmaps, brushes, fonts and regions in the table

// ---- DC state ----
ColorRef set_text_color(Hdc dc, ColorRef colour);
ColorRef set_bk_color(Hdc dc, ColorRef colour);
int set_bk_mode(Hdc dc, int mode);
// Replaces the DC's own clip with a copy of the region (0 removes it); the result is the
// kind of the clip that now applies.
int select_clip_rgn(Hdc dc, Hrgn region);
int intersect_clip_rect(Hdc dc, const Rect& r);
ColorRef get_pixel(Hdc dc, int x, int y);  // 0xFFFFFFFF outside the clip or surface

// ---- drawing ----
bool fill_rect(Hdc dc, const Rect& r, Hbrush brush);
bool bitblt(Hdc dst, int x, int y, int w, int h, Hdc src, int sx, int sy, uint32_t rop);
// Nearest-neighbour scaling of the source rectangle onto the destination rectangle.
bool stretch_blt(Hdc dst, int x, int y, int w, int h, Hdc src, int sx, int sy, int sw, int sh, uint32_t rop);
// Copies the source rectangle, scaled to the destination when the sizes differ, leaving
// the destination alone wherever the source pixel equals the key (compared in the
// source's own format). src may be a DC or a bitmap.
bool transparent_image(Hdc dst, int x, int y, int w, int h, Handle src, int sx, int sy, int sw, int sh, ColorRef key);

// ---- regions ----
Hrgn create_rect_rgn(int left, int top, int right, int bottom);
int combine_rgn(Hrgn dst, Hrgn a, Hrgn b, int op);  // a RegionKind
bool pt_in_region(Hrgn rgn, int x, int y);
int get_rgn_box(Hrgn rgn, Rect* out);
bool region_of(Hrgn rgn, Region* out);

// ---- fonts and text ----
Hfont create_font_indirect(const LogFont& lf);
bool ext_text_out(Hdc dc, int x, int y, uint32_t options, const Rect* rect, std::u16string_view text);
// Extent of the text along its line; with fit, the number of characters whose extent
// stays within max_extent; with partial, the extent after each character.
bool get_text_extent_ex_point(Hdc dc, std::u16string_view text, int max_extent, int* fit, std::vector<int>* partial,
                              Size* size);
bool get_text_metrics(Hdc dc, TextMetrics* out);

// Every text drawn is logged here while logging is on, so that tests can assert on
// what was written rather than on pixels.
struct TextDraw {
    uint32_t window = 0;  // the owner of the target surface (0 for memory bitmaps)
    int x = 0, y = 0;
    int escapement = 0;
    int height = 0;       // the font's requested height
    uint32_t colour = 0;  // ColorRef
    std::string utf8;
};
void set_text_log(bool on);
std::vector<TextDraw> take_text_log();

// The font files the faces map to (fonts-nanum; $QV_FONT_DIR overrides the folder).
std::string font_file(const LogFont& lf);
// Tests of wrapping and fitting need widths they can reason about: with px > 0 every
// character advances exactly px pixels (glyphs still come from the font); 0 restores
// the font's own advances.
void set_fixed_advance_for_tests(int px);

// ---- BMP files ----
// Decodes a Windows bitmap file (1, 4, 8, 16, 24 or 32 bits, uncompressed or bitfields)
// into an XRGB surface; null for anything malformed or unsupported.
std::shared_ptr<Surface> decode_bmp(const uint8_t* data, size_t size);
std::shared_ptr<Surface> load_bmp_file(const std::string& path);
// The size of the picture in a BMP file, from its header alone, with every check that
// decode_bmp makes before it reads the pixels (they all rest on the header and the file's
// length): a regular file that passes decodes as long as it stays as it is. False for
// anything else, and for what is not a regular file.
bool probe_bmp_file(const std::string& path, int* width, int* height);
// Writes a surface as a 24-bit bottom-up BMP.
bool save_bmp_file(const Surface& s, const std::string& path);

}  // namespace plat::gdi
