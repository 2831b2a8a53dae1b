/*
 * Measures and draws text with FreeType. Each public call that needs a face takes the engine lock,
 * picks a font file, sets the cached face to the wanted size and then sums advances; draw goes on
 * to render glyphs and blend their coverage through the clip. The lock is held for the whole call
 * because faces are shared and carry their current size and glyph with them. Layout is computed as
 * if the line were horizontal, and map_pixel turns each point for the escapement at the end.
 */
#include "platform/gdi/text_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

namespace plat::gdi {

std::string font_file(const LogFont& lf)
{
    // The icon face the resource pack's artwork draws its symbols with.
    if (lf.face == u"Material Icons") {
        const char* icons = std::getenv("QV_ICON_FONT");
        return icons && *icons ? icons
                               : "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";
    }
    const char* dir = std::getenv("QV_FONT_DIR");
    // An empty variable counts as unset. The directory has to hold both file names used below.
    std::string base = dir && *dir ? dir : "/usr/share/fonts/truetype/nanum";
    // The phone's Korean face and every other face map to NanumGothic; heavy weights take
    // the bold cut.
    return base + (lf.weight >= 600 ? "/NanumGothicBold.ttf" : "/NanumGothic.ttf");
}

namespace text {

namespace {

struct Engine {
    std::mutex mu;
    int fixed_advance = 0;
    FT_Library lib = nullptr;
    bool failed = false;
    std::map<std::string, FT_Face> faces;

    FT_Face face(const std::string& path)
    {
        // A failed start of the library is remembered and not tried again.
        if (!lib && !failed && FT_Init_FreeType(&lib) != 0)
            failed = true;
        if (failed)
            return nullptr;
        auto it = faces.find(path);
        if (it != faces.end())
            return it->second;
        FT_Face f = nullptr;
        if (FT_New_Face(lib, path.c_str(), 0, &f) != 0)
            f = nullptr;
        // A null face is cached too, so a file that could not be opened is not tried again on
        // later calls.
        faces[path] = f;
        return f;
    }
};

Engine& engine()
{
    static Engine e;
    return e;
}

struct Sized {
    FT_Face face = nullptr;
    int ascent = 0, descent = 0;
};

// Opens and sizes the face for a font. The caller holds the engine lock.
bool size_face(const LogFont& lf, Sized* out)
{
    FT_Face f = engine().face(font_file(lf));
    if (!f)
        return false;
    const double upem = f->units_per_EM ? f->units_per_EM : 1000;
    // FreeType gives the descender as negative below the baseline; the sign is turned so that both
    // values are distances.
    double asc_u = f->ascender, desc_u = -f->descender;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2)); os2 && os2->usWinAscent) {
        // The cell is the Windows ascent and descent, as text metrics report them.
        asc_u = os2->usWinAscent;
        desc_u = os2->usWinDescent;
    }
    // A negative height is the em size in pixels, a positive one the height of the whole cell.
    // With 1000 units per em, ascent 900 and descent 300, height 24 gives 24 * 1000 / 1200 = 20
    // pixels per em, hence ascent 18 and descent 6; height -24 gives 24 per em, hence 22 and 7.
    int ppem;
    if (lf.height < 0)
        ppem = -lf.height;
    else if (lf.height > 0)
        ppem = int(std::lround(lf.height * upem / (asc_u + desc_u)));
    else
        ppem = 16;
    ppem = std::clamp(ppem, 1, 2048);
    if (FT_Set_Pixel_Sizes(f, 0, FT_UInt(ppem)) != 0)
        return false;
    out->face = f;
    out->ascent = int(std::lround(asc_u * ppem / upem));
    out->descent = int(std::lround(desc_u * ppem / upem));
    return true;
}

// One code point per position; the low half of a surrogate pair reads as 0 and is skipped.
uint32_t code_at(std::u16string_view s, size_t i, bool* pair)
{
    uint32_t c = s[i];
    *pair = false;
    // A surrogate without its partner is returned as it stands. When *pair is set, the caller must
    // step over the second unit itself.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
        *pair = true;
        // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
    }
    return c;
}

// Pen positions in 16.16 pixels: the unhinted advances, summed before rounding, so that
// a long line does not drift by half a pixel per character.
void advances(const Sized& sz, std::u16string_view text, std::vector<int64_t>* pen_before, std::vector<int>* partial)
{
    int64_t pen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        bool pair;
        uint32_t c = code_at(text, i, &pair);
        FT_Fixed adv = 0;
        if (engine().fixed_advance > 0) {
            adv = FT_Fixed(engine().fixed_advance) << 16;
        } else {
            FT_UInt gi = FT_Get_Char_Index(sz.face, c);
            FT_Get_Advance(sz.face, gi, FT_LOAD_NO_HINTING, &adv);
        }
        if (pen_before)
            pen_before->push_back(pen);
        pen += adv;
        // Adding 0x8000, half a pixel in 16.16, rounds to nearest. Five advances of 7.4 give 7,
        // 15, 22, 30 and 37, where rounding each advance first would end at 35.
        int after = int((pen + 0x8000) >> 16);
        if (partial)
            partial->push_back(after);
        // The second unit of a pair gets entries of its own, with the pair's full extent, so both
        // lists stay indexed by UTF-16 unit; draw relies on this for pens[i].
        if (pair) {
            ++i;
            if (pen_before)
                pen_before->push_back(pen);
            if (partial)
                partial->push_back(after);
        }
    }
}

int quarter_turns(int escapement)
{
    // Escapement is in tenths of a degree. The second modulo brings negative angles into range:
    // -900 becomes 2700, three quarter turns.
    int e = ((escapement % 3600) + 3600) % 3600;
    // Rounds to the nearest quarter; 3200 gives 3650 / 900 = 4, which the last modulo wraps to 0.
    return ((e + 450) / 900) % 4;
}

}  // namespace

Point map_pixel(int escapement, int x, int y, int u, int v)
{
    switch (quarter_turns(escapement)) {
    case 1: return Point{x + v, y - 1 - u};      // 90: runs up, tops toward -x
    case 2: return Point{x - 1 - u, y - 1 - v};  // 180: upside down
    case 3: return Point{x - 1 - v, y + u};      // 270: runs down, tops toward +x
    default: return Point{x + u, y + v};
    }
}

Rect map_box(int escapement, int x, int y, int u0, int v0, int u1, int v1)
{
    // A turn can swap which corner comes first, so the first and last pixels inside the box are
    // mapped, then ordered, and 1 is added to make the far edges exclusive again. At 900 with x =
    // y = 100, a box 30 long and 12 high maps to (100, 99) and (111, 70), giving left 100, top 70,
    // right 112, bottom 100. The box must not be empty.
    Point a = map_pixel(escapement, x, y, u0, v0);
    Point b = map_pixel(escapement, x, y, u1 - 1, v1 - 1);
    return Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1};
}

bool layout(const LogFont& lf, std::u16string_view text, Layout* out)
{
    Engine& e = engine();
    std::lock_guard lk(e.mu);
    Sized sz;
    if (!size_face(lf, &sz))
        return false;
    out->ascent = sz.ascent;
    out->descent = sz.descent;
    // Clearing first lets a caller reuse one Layout. When sizing fails, *out is left untouched.
    out->partial.clear();
    advances(sz, text, nullptr, &out->partial);
    return true;
}

bool metrics(const LogFont& lf, TextMetrics* out)
{
    Engine& e = engine();
    std::lock_guard lk(e.mu);
    Sized sz;
    if (!size_face(lf, &sz))
        return false;
    out->ascent = sz.ascent;
    out->descent = sz.descent;
    out->height = sz.ascent + sz.descent;
    // Scales font units by the size that size_face has just set on the shared face, so this must
    // come after it under the same lock.
    const double scale = double(sz.face->size->metrics.x_ppem) / (sz.face->units_per_EM ? sz.face->units_per_EM : 1000);
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(sz.face, FT_SFNT_OS2));
    out->ave_char_width = int(std::lround((os2 ? os2->xAvgCharWidth : sz.face->max_advance_width / 2) * scale));
    out->max_char_width = int(std::lround(sz.face->max_advance_width * scale));
    // Reports the weight asked for, not that of the file chosen.
    out->weight = lf.weight;
    return true;
}

namespace {

void blend(Surface& s, int x, int y, uint32_t rgb, int cov)
{
    if (cov >= 255) {
        s.set_rgb(x, y, rgb);
        return;
    }
    // Each 8-bit channel is mixed by coverage, with 127 added to round to nearest: 200 over 100 at
    // coverage 64 gives (12800 + 19100 + 127) / 255 = 125. On 16-bit surfaces the result is
    // quantised again when stored.
    uint32_t d = s.rgb(x, y);
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        int sc = (rgb >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
        out |= uint32_t((sc * cov + dc * (255 - cov) + 127) / 255) << shift;
    }
    s.set_rgb(x, y, out);
}

}  // namespace

bool draw(Surface& s, const Region& clip, const DrawRequest& req)
{
    Engine& e = engine();
    std::lock_guard lk(e.mu);
    const LogFont& lf = *req.font;
    Sized sz;
    if (!size_face(lf, &sz))
        return false;
    std::vector<int64_t> pens;
    std::vector<int> partial;
    advances(sz, req.text, &pens, &partial);
    const int extent = partial.empty() ? 0 : partial.back();
    const int esc = lf.escapement;
    // Cutting the clip to the surface keeps every write below within bounds, since the pixel
    // setters do not check.
    Region visible = clip.intersected(Rect{0, 0, s.width, s.height});

    if (req.opaque_cell && extent > 0) {
        Rect cell = map_box(esc, req.x, req.y, 0, 0, extent, sz.ascent + sz.descent);
        // Converted once, so the fill can store raw values without a conversion per pixel.
        const uint32_t raw = s.to_raw(req.bk_rgb);
        for (const Rect& cr : visible.rects()) {
            Rect a = intersect(cr, cell);
            for (int y = a.top; y < a.bottom; ++y)
                for (int x = a.left; x < a.right; ++x)
                    s.set_raw(x, y, raw);
        }
    }

    const bool mono = lf.quality == NONANTIALIASED_QUALITY;
    // Antialiased glyphs load unhinted, to match the unhinted advances used for the pen.
    const FT_Int32 flags = FT_LOAD_RENDER | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING);
    const Rect vb = visible.bounds();
    // For a single rectangle the bounds are the region itself, so the scan over rectangles is
    // needed only for other shapes. An empty region has all-zero bounds, which contain no pixel.
    const bool simple = visible.rects().size() == 1;
    for (size_t i = 0; i < req.text.size(); ++i) {
        bool pair;
        uint32_t c = code_at(req.text, i, &pair);
        // Read before i steps over a pair's second unit, whose entry already lies past the glyph.
        int64_t pen = pens[i];
        if (pair)
            ++i;
        if (c < 32)
            continue;  // control characters take their advance but leave no ink
        FT_UInt gi = FT_Get_Char_Index(sz.face, c);
        if (FT_Load_Glyph(sz.face, gi, flags) != 0)
            continue;
        FT_GlyphSlot g = sz.face->glyph;
        if (g->format != FT_GLYPH_FORMAT_BITMAP &&
            FT_Render_Glyph(g, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0)
            continue;
        const FT_Bitmap& bm = g->bitmap;
        const int u0 = int((pen + 0x8000) >> 16) + g->bitmap_left;
        // The baseline lies ascent pixels below the cell top and bitmap_top counts upward from it:
        // ascent 18 and bitmap_top 14 start the glyph at row 4.
        const int v0 = sz.ascent - g->bitmap_top;
        for (unsigned row = 0; row < bm.rows; ++row) {
            // The pitch may be negative, so the product is taken in a signed type.
            const uint8_t* line = bm.buffer + ptrdiff_t(row) * bm.pitch;
            for (unsigned col = 0; col < bm.width; ++col) {
                int cov;
                // Mono bitmaps pack eight pixels to a byte, leftmost in the highest bit: column 10
                // is bit 5 of byte 1.
                if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                    cov = (line[col >> 3] >> (7 - (col & 7))) & 1 ? 255 : 0;
                else
                    cov = line[col];
                if (cov == 0)
                    continue;
                Point p = map_pixel(esc, req.x, req.y, u0 + int(col), v0 + int(row));
                if (!vb.contains(p.x, p.y) || (!simple && !visible.contains(p.x, p.y)))
                    continue;
                blend(s, p.x, p.y, req.text_rgb, cov);
            }
        }
    }
    return true;
}

}  // namespace text

void set_fixed_advance_for_tests(int px)
{
    auto& e = text::engine();
    std::lock_guard lk(e.mu);
    // Zero or less restores the font's own advances. The value affects layout and draw alike, but
    // a face must still open.
    e.fixed_advance = std::max(px, 0);
}

}  // namespace plat::gdi
