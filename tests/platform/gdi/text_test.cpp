// Text through the painter: rotated placement, extents against FreeType's own advances,
// fit counts, clipping, quality and the text log.
#include <gtest/gtest.h>

#include <cmath>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/gdi/gdi.h"

using namespace plat::gdi;

namespace {

const std::u16string kNotice = u"QV 준비 중입니다.";

struct InkBox {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
    int count = 0;
};

InkBox ink_of(const Surface& s, uint32_t background)
{
    InkBox b;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (s.rgb(x, y) != background) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
                ++b.count;
            }
    return b;
}

struct TextCanvas {
    std::shared_ptr<Surface> surface;
    Hdc dc;
    Hfont font = 0;
    Hgdiobj old_font = 0;
    TextCanvas(int w, int h) : surface(Surface::create(w, h, PixelFormat::Xrgb8888))
    {
        dc = create_surface_dc(surface, nullptr);
        set_text_color(dc, 0xFFFFFF);
        set_bk_mode(dc, TRANSPARENT);
    }
    ~TextCanvas()
    {
        if (old_font)
            select_object(dc, old_font);
        if (font)
            delete_object(font);
        delete_dc(dc);
    }
    void use(int height, int escapement, uint8_t quality = ANTIALIASED_QUALITY, int weight = 400)
    {
        LogFont lf;
        lf.height = height;
        lf.escapement = lf.orientation = escapement;
        lf.quality = quality;
        lf.weight = weight;
        lf.face = u"Quorind 고딕체";
        if (old_font)
            select_object(dc, old_font);
        if (font)
            delete_object(font);
        font = create_font_indirect(lf);
        old_font = select_object(dc, font);
    }
};

// The advance sum worked out here straight from the font's design units.
int reference_extent(const std::string& file, int ppem, std::u16string_view text, std::vector<double>* cumulative)
{
    FT_Library lib;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face;
    EXPECT_EQ(FT_New_Face(lib, file.c_str(), 0, &face), 0);
    double sum = 0;
    for (char16_t c : text) {
        EXPECT_EQ(FT_Load_Char(face, c, FT_LOAD_NO_SCALE), 0);
        sum += double(face->glyph->metrics.horiAdvance) * ppem / face->units_per_EM;
        if (cumulative)
            cumulative->push_back(sum);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return int(std::lround(sum));
}

TEST(GdiText, ExtentMatchesTheFontsAdvances)
{
    TextCanvas c(8, 8);
    for (int height : {-17, -24, -34}) {
        for (int weight : {400, 900}) {
            SCOPED_TRACE(testing::Message() << "height " << height << " weight " << weight);
            c.use(height, 0, ANTIALIASED_QUALITY, weight);
            LogFont lf;
            lf.weight = weight;
            std::vector<double> cumulative;
            int want = reference_extent(font_file(lf), -height, kNotice, &cumulative);
            Size sz;
            std::vector<int> partial;
            ASSERT_TRUE(get_text_extent_ex_point(c.dc, kNotice, 0, nullptr, &partial, &sz));
            EXPECT_NEAR(sz.cx, want, 1);
            ASSERT_EQ(partial.size(), kNotice.size());
            for (size_t i = 0; i < partial.size(); ++i)
                EXPECT_NEAR(partial[i], cumulative[i], 1.0) << i;
            TextMetrics tm;
            ASSERT_TRUE(get_text_metrics(c.dc, &tm));
            EXPECT_EQ(sz.cy, tm.height);
            EXPECT_GE(tm.height, -height);  // the em fits in the cell
        }
    }
}

TEST(GdiText, FitCountStopsAtTheMaximumExtent)
{
    TextCanvas c(8, 8);
    c.use(-34, 0);
    std::vector<int> partial;
    ASSERT_TRUE(get_text_extent_ex_point(c.dc, kNotice, 0, nullptr, &partial, nullptr));
    for (size_t k = 0; k < partial.size(); ++k) {
        int fit = -1;
        ASSERT_TRUE(get_text_extent_ex_point(c.dc, kNotice, partial[k], &fit, nullptr, nullptr));
        // Everything up to character k fits, and so do later characters of no width.
        size_t want = k + 1;
        while (want < partial.size() && partial[want] == partial[k])
            ++want;
        EXPECT_EQ(size_t(fit), want) << k;
        if (k > 0 && partial[k] > partial[k - 1]) {
            ASSERT_TRUE(get_text_extent_ex_point(c.dc, kNotice, partial[k] - 1, &fit, nullptr, nullptr));
            EXPECT_EQ(size_t(fit), k);
        }
    }
    int fit = -1;
    ASSERT_TRUE(get_text_extent_ex_point(c.dc, kNotice, -1, &fit, nullptr, nullptr));
    EXPECT_EQ(fit, 0);
    Size empty;
    ASSERT_TRUE(get_text_extent_ex_point(c.dc, u"", 100, &fit, nullptr, &empty));
    EXPECT_EQ(empty.cx, 0);
    EXPECT_EQ(fit, 0);
}

TEST(GdiText, RotatedNoticeLiesInsideItsRotatedBox)
{
    for (uint8_t quality : {ANTIALIASED_QUALITY, NONANTIALIASED_QUALITY}) {
        SCOPED_TRACE(int(quality));
        TextCanvas c(120, 400);
        c.use(-34, 2700, quality);
        Size sz;
        ASSERT_TRUE(get_text_extent_ex_point(c.dc, kNotice, 0, nullptr, nullptr, &sz));
        const int x = 90, y = 30;
        ASSERT_TRUE(ext_text_out(c.dc, x, y, 0, nullptr, kNotice));
        InkBox ink = ink_of(*c.surface, 0);
        ASSERT_GT(ink.count, 200);
        // The box of text at 2700 drawn at (x, y): across the line from x - cell height to
        // x, along it from y to y + extent.
        EXPECT_GE(ink.left, x - sz.cy);
        EXPECT_LE(ink.right, x - 1);
        EXPECT_GE(ink.top, y);
        EXPECT_LE(ink.bottom, y + sz.cx - 1);
        // The ink spans the line: from within a few pixels of the start to near the end.
        EXPECT_LE(ink.top, y + 6);
        EXPECT_GE(ink.bottom, y + sz.cx - 12);
        if (quality == NONANTIALIASED_QUALITY) {
            for (int yy = 0; yy < c.surface->height; ++yy)
                for (int xx = 0; xx < c.surface->width; ++xx) {
                    uint32_t v = c.surface->rgb(xx, yy);
                    ASSERT_TRUE(v == 0 || v == 0xFFFFFF) << "mono text has no grey";
                }
        }
    }
}

TEST(GdiText, RotationRunsDownWithGlyphTopsTowardPlusX)
{
    // "L": a stem on the left and a foot along the bottom. Turned to 2700, the stem lies
    // along the top of the box (small y, all across x) and the foot along its low-x side.
    TextCanvas c(80, 80);
    c.use(-40, 2700, NONANTIALIASED_QUALITY);
    const int x = 60, y = 10;
    ASSERT_TRUE(ext_text_out(c.dc, x, y, 0, nullptr, u"L"));
    InkBox ink = ink_of(*c.surface, 0);
    ASSERT_GT(ink.count, 20);
    const int mid_x = (ink.left + ink.right) / 2, mid_y = (ink.top + ink.bottom) / 2;
    auto lit = [&](int xx, int yy) { return c.surface->rgb(xx, yy) != 0; };
    // Stem: near the first rows of the run, ink at high x (the glyph's top) too.
    EXPECT_TRUE(lit(ink.right, ink.top + 1) || lit(ink.right - 1, ink.top + 1));
    // Foot: along the run at the low-x side.
    EXPECT_TRUE(lit(ink.left, ink.bottom - 1) || lit(ink.left + 1, ink.bottom - 1));
    // And nothing at the far corner (high x, far along the run): the L is open there.
    EXPECT_FALSE(lit(ink.right, ink.bottom));
    EXPECT_FALSE(lit(mid_x + 3, mid_y + 3));
}

TEST(GdiText, ClipRectangleAndOpaqueCell)
{
    TextCanvas c(120, 400);
    c.use(-34, 2700);
    Size sz;
    get_text_extent_ex_point(c.dc, kNotice, 0, nullptr, nullptr, &sz);
    const int x = 90, y = 30;
    const Rect clip{x - sz.cy, y, x, y + sz.cx / 2};
    ASSERT_TRUE(ext_text_out(c.dc, x, y, ETO_CLIPPED, &clip, kNotice));
    InkBox ink = ink_of(*c.surface, 0);
    ASSERT_GT(ink.count, 50);
    EXPECT_LT(ink.bottom, clip.bottom);

    // Opaque background fills the whole cell; the text colour draws over it.
    TextCanvas o(120, 400);
    o.use(-34, 2700);
    set_bk_mode(o.dc, OPAQUE);
    set_bk_color(o.dc, 0x0000FF);
    ASSERT_TRUE(ext_text_out(o.dc, x, y, 0, nullptr, kNotice));
    EXPECT_EQ(o.surface->rgb(x - 1, y), 0xFF0000u);
    EXPECT_EQ(o.surface->rgb(x - sz.cy, y + sz.cx - 1), 0xFF0000u);
    EXPECT_EQ(o.surface->rgb(x, y), 0u);
    EXPECT_EQ(o.surface->rgb(x - 1, y + sz.cx), 0u);
}

TEST(GdiText, HorizontalAndRotatedInkAgree)
{
    // The same text at 0 and at 2700 covers the same number of pixels with the same
    // values: rotation moves ink, it does not re-render it.
    TextCanvas h(400, 60), r(60, 400);
    h.use(-30, 0);
    r.use(-30, 2700);
    ASSERT_TRUE(ext_text_out(h.dc, 5, 5, 0, nullptr, kNotice));
    ASSERT_TRUE(ext_text_out(r.dc, 55, 5, 0, nullptr, kNotice));
    for (int v = 0; v < 50; ++v)
        for (int u = 0; u < 390; ++u)
            ASSERT_EQ(h.surface->rgb(5 + u, 5 + v), r.surface->rgb(55 - 1 - v, 5 + u)) << u << "," << v;
}

TEST(GdiText, TextLogRecordsWhatWasWritten)
{
    set_text_log(true);
    TextCanvas c(60, 200);
    c.use(-20, 2700);
    c.surface->owner_window = 77;
    set_text_color(c.dc, 0x00FFFF);
    ext_text_out(c.dc, 50, 4, 0, nullptr, u"채널 입력");
    auto log = take_text_log();
    set_text_log(false);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].window, 77u);
    EXPECT_EQ(log[0].x, 50);
    EXPECT_EQ(log[0].y, 4);
    EXPECT_EQ(log[0].escapement, 2700);
    EXPECT_EQ(log[0].height, -20);
    EXPECT_EQ(log[0].colour, 0x00FFFFu);
    EXPECT_EQ(log[0].utf8, "채널 입력");
}

TEST(GdiText, FixedAdvanceForWrapTests)
{
    TextCanvas c(8, 8);
    c.use(-34, 0);
    set_fixed_advance_for_tests(10);
    Size sz;
    int fit = 0;
    std::vector<int> partial;
    ASSERT_TRUE(get_text_extent_ex_point(c.dc, u"ab 가나", 25, &fit, &partial, &sz));
    set_fixed_advance_for_tests(0);
    EXPECT_EQ(sz.cx, 50);
    EXPECT_EQ(fit, 2);
    EXPECT_EQ(partial, (std::vector<int>{10, 20, 30, 40, 50}));
    ASSERT_TRUE(get_text_extent_ex_point(c.dc, u"ab 가나", 25, &fit, nullptr, &sz));
    EXPECT_NE(sz.cx, 50);  // back to the font's own advances
}

}  // namespace
