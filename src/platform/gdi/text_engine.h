// The text engine behind ext_text_out and the extent calls: FreeType faces, layout on
// unhinted advances, and glyph coverage mapped onto the surface for the four right-angle
// escapements.
#pragma once

#include <string_view>
#include <vector>

#include "platform/gdi/gdi.h"

namespace plat::gdi::text {

struct Layout {
    int ascent = 0;
    int descent = 0;
    std::vector<int> partial;  // the extent after each UTF-16 unit, in whole pixels
    int extent() const { return partial.empty() ? 0 : partial.back(); }
};

// Lays the text out with the font; false when no face could be opened.
bool layout(const LogFont& lf, std::u16string_view text, Layout* out);
bool metrics(const LogFont& lf, TextMetrics* out);

struct DrawRequest {
    const LogFont* font = nullptr;
    int x = 0, y = 0;  // the text cell's top-left corner along the line
    std::u16string_view text;
    uint32_t text_rgb = 0;
    bool opaque_cell = false;  // fill the cell with bk_rgb first
    uint32_t bk_rgb = 0;
};
// Draws into the surface, touching only pixels inside clip.
bool draw(Surface& s, const Region& clip, const DrawRequest& req);

// Maps a point of the horizontal layout (u along the line, v down from the cell top) to
// the device pixel for a font's escapement.
Point map_pixel(int escapement, int x, int y, int u, int v);
// The device rectangle covered by a horizontal box [u0, u1) x [v0, v1).
Rect map_box(int escapement, int x, int y, int u0, int v0, int u1, int v1);

}  // namespace plat::gdi::text
