// Bitmaps and image buttons: keyed, partial and stretched draws checked on pixels, the
// hit test's edges, the button's size, state and click rules, and its label placement.
#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/res/resources.h"
#include "ui/toolkit/image.h"

using namespace ui;
using plat::gdi::Rect;
using plat::res::ManifestEntry;
using plat::res::placeholder_rgb;
using uitest::Canvas;
using uitest::Pack;

namespace {

constexpr uint32_t kBack = 0x102030;

// 901: solid 40 x 60; 902: hollow 30 x 20 (magenta inside a 2-pixel frame);
// 903/904/905: three sizes for the button's size rule.
const std::vector<ManifestEntry> kRows = {
    {901, 40, 60, "solid", "-"}, {902, 30, 20, "frame", "hollow"}, {903, 50, 100, "n", "-"},
    {904, 60, 110, "p", "-"},    {905, 70, 120, "d", "-"},
};

uint32_t border_of(uint32_t id) { return (placeholder_rgb(id) >> 1) & 0x7F7F7F; }

TEST(BitmapImage, LoadTakesTheBitmapSizeAndKeepsThePosition)
{
    Pack pack(kRows);
    CBitmapImage img;
    img.set_pos(7, 9);
    EXPECT_EQ(img.load(pack.module, 0x10000 | 901), 1);  // only the low 16 bits count
    EXPECT_EQ(img.rect().get_rect(), (Rect{7, 9, 47, 69}));
    // A failed load leaves the image empty and sizeless: not drawn, never hit.
    EXPECT_EQ(img.load(pack.module, 999), 0);
    EXPECT_EQ(img.bitmap(), 0u);
    EXPECT_FALSE(img.hit_test(10, 10));
    Canvas c(80, 80, kBack);
    EXPECT_EQ(img.draw(c.dc, 0), 1);
    EXPECT_EQ(c.ink(Rect{0, 0, 80, 80}, kBack), 0);
}

TEST(BitmapImage, OpaqueKeyedPartialAndStretchedDraws)
{
    Pack pack(kRows);
    CBitmapImage img;
    ASSERT_EQ(img.load(pack.module, 902), 1);
    img.set_pos(10, 20);
    img.set_offset(5, -4);  // drawn at (15, 16)
    Canvas c(100, 100, kBack);

    img.draw(c.dc, 0);
    EXPECT_EQ(c.rgb(15, 16), border_of(902));
    EXPECT_EQ(c.rgb(30, 26), 0xFF00FFu) << "opaque draws copy the key colour too";
    EXPECT_EQ(c.rgb(14, 16), kBack);
    EXPECT_EQ(c.rgb(45, 16), kBack);  // right edge exclusive
    EXPECT_EQ(c.rgb(44, 35), border_of(902));

    c.clear(kBack);
    img.draw(c.dc, 1);
    EXPECT_EQ(c.rgb(30, 26), kBack) << "keyed draws leave magenta out";
    EXPECT_EQ(c.rgb(15, 16), border_of(902));
    EXPECT_EQ(c.rgb(16, 17), placeholder_rgb(902));  // the frame's inner ring

    // The part keeps its place: source (0, 0)-(3, 3) lands at the image's corner only.
    c.clear(kBack);
    img.draw_part(c.dc, 28, 0, 2, 3, 0);
    EXPECT_EQ(c.ink(Rect{0, 0, 100, 100}, kBack), 6);
    EXPECT_EQ(c.rgb(44, 16), border_of(902));
    EXPECT_EQ(c.rgb(43, 18), placeholder_rgb(902));
    c.clear(kBack);
    img.draw_part(c.dc, 2, 2, 4, 4, 1);  // all key: nothing shows
    EXPECT_EQ(c.ink(Rect{0, 0, 100, 100}, kBack), 0);

    c.clear(kBack);
    img.draw_stretched(c.dc, 60, 40);
    EXPECT_EQ(c.ink(Rect{15, 16, 75, 56}, kBack), 60 * 40);
    EXPECT_EQ(c.ink(Rect{0, 0, 100, 100}, kBack), 60 * 40);
    EXPECT_EQ(c.rgb(74, 55), border_of(902));
    if (HasFailure())
        ADD_FAILURE() << c.save("bitmap-draws");
}

TEST(BitmapImage, MovingHandsTheBitmapOverAndFreesItOnce)
{
    Pack pack(kRows);
    const size_t before = plat::gdi::live_objects();
    {
        std::vector<CImageButton> row(2);
        row[0].load_images(pack.module, 903, 904, 0);
        CBitmapImage a;
        a.load(pack.module, 901);
        CBitmapImage b = std::move(a);
        EXPECT_EQ(a.bitmap(), 0u);
        EXPECT_NE(b.bitmap(), 0u);
        a.load(pack.module, 902);
        a = std::move(b);  // a's own bitmap is freed, b's taken
        EXPECT_EQ(a.rect().get_width(), 40);
        row.push_back(std::move(row[0]));
        EXPECT_EQ(row[2].rect().get_width(), 60);
        EXPECT_EQ(row[0].image(0).bitmap(), 0u);
    }
    EXPECT_EQ(plat::gdi::live_objects(), before) << "every bitmap freed exactly once";
}

TEST(BitmapImage, HitTestIncludesLeftTopAndExcludesRightBottom)
{
    CControlRect r;
    r.set_pos(100, 200);
    r.set_size(40, 30);
    r.set_offset(0, -96);  // hit 96 pixels higher
    struct Case {
        int x, y;
        bool hit;
    } cases[] = {{100, 104, true}, {139, 133, true},  {140, 104, false}, {100, 134, false},
                 {99, 110, false}, {100, 103, false}, {120, 200, false}, {120, 120, true}};
    for (const auto& k : cases)
        EXPECT_EQ(r.hit_test(k.x, k.y), k.hit) << k.x << "," << k.y;
}

TEST(ImageButton, TheLastSizedImageGivesSizeAndHit)
{
    Pack pack(kRows);
    CImageButton b;
    b.set_pos(10, 10);
    b.load_images(pack.module, 903, 0, 0);
    EXPECT_EQ(b.rect().get_rect(), (Rect{10, 10, 60, 110}));
    b.load_images(pack.module, 903, 904, 905);
    EXPECT_EQ(b.rect().get_rect(), (Rect{10, 10, 80, 130}));
    // Hit by the disabled image, the last with a size: (75, 125) is outside the normal one.
    EXPECT_TRUE(b.hit_test(75, 125));
    b.load_images(pack.module, 903, 904, 999);  // a failed load has no say
    EXPECT_FALSE(b.hit_test(75, 125));
    EXPECT_TRUE(b.hit_test(65, 115));
    CImageButton empty;
    EXPECT_FALSE(empty.hit_test(0, 0));
}

TEST(ImageButton, PressAndClickRules)
{
    Pack pack(kRows);
    CImageButton b;
    b.set_pos(0, 0);
    b.load_images(pack.module, 903, 903, 903);  // 50 x 100

    struct Step {
        const char* what;
        int op;  // 0 down, 1 up, 2 enable(arg), 3 pressed(arg)
        int x, y;
        int result, state;
    } steps[] = {
        {"up without a down", 1, 5, 5, 0, 0},
        {"down outside", 0, 50, 5, 0, 0},
        {"down inside", 0, 49, 99, 1, 1},
        {"up inside clicks", 1, 0, 0, 1, 0},
        {"down again", 0, 5, 5, 1, 1},
        {"up outside: no click", 1, 5, 100, 0, 0},
        {"second up", 1, 5, 5, 0, 0},
        {"disable with 0", 2, 0, 0, 0, 2},
        {"down while disabled", 0, 5, 5, 0, 2},
        {"up while disabled", 1, 5, 5, 0, 2},
        {"enable with 2 disables", 2, 2, 0, 0, 2},
        {"enable with 1", 2, 1, 0, 0, 0},
        {"pressed on", 3, 7, 0, 0, 1},
        {"pressed off", 3, 0, 0, 0, 0},
    };
    for (const auto& s : steps) {
        int r = 0;
        switch (s.op) {
        case 0: r = b.pen_down(s.x, s.y); break;
        case 1: r = b.pen_up(s.x, s.y); break;
        case 2: b.set_enabled(s.x); break;
        case 3: b.set_pressed(s.x); break;
        }
        EXPECT_EQ(r, s.result) << s.what;
        EXPECT_EQ(b.get_state(), s.state) << s.what;
    }
}

TEST(ImageButton, DrawsTheStateImageAndTheLabelAtTheSamePlaceEveryTime)
{
    Pack pack(kRows);
    CImageButton b;
    b.set_pos(20, 30);
    b.load_images(pack.module, 903, 904, 905);
    b.set_label(0, u"확인", 90, 40, 20, 0xFFFFFF, 0, nullptr);
    EXPECT_EQ(b.line_count(), 1);
    b.set_label_text(u"확인");

    plat::gdi::set_text_log(true);
    plat::gdi::take_text_log();
    Canvas c(200, 200, kBack);
    b.draw(c.dc, 0);
    b.draw(c.dc, 0);
    auto log = plat::gdi::take_text_log();
    ASSERT_EQ(log.size(), 2u);
    // One line: across the line at label x - (button width - font size) / 2.
    const int want_x = 90 - (70 - 20) / 2;
    EXPECT_EQ(log[0].x, want_x);
    EXPECT_EQ(log[0].y, 40);
    EXPECT_EQ(log[1].x, want_x);
    EXPECT_EQ(log[1].y, 40);
    EXPECT_EQ(log[0].escapement, 2700);
    EXPECT_EQ(log[0].height, -20);
    EXPECT_EQ(c.rgb(22, 32), placeholder_rgb(903));

    // With an offset the label moves by the offset once, the same on every draw; the
    // stored label is untouched.
    b.set_offset(0, -10);
    b.draw(c.dc, 0);
    b.draw(c.dc, 0);
    log = plat::gdi::take_text_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].y, 30);
    EXPECT_EQ(log[1].y, 30);
    EXPECT_EQ(log[1].x, want_x);
    EXPECT_EQ(b.label(0).rect().get_x(), 90);

    b.set_offset(0, 0);
    b.set_enabled(0);
    c.clear(kBack);
    b.draw(c.dc, 0);
    EXPECT_EQ(c.rgb(22, 32), placeholder_rgb(905));
    plat::gdi::take_text_log();
    plat::gdi::set_text_log(false);
}

TEST(ImageButton, AWrappedLabelDrawsItsFirstTwoLines)
{
    Pack pack(kRows);
    plat::gdi::set_fixed_advance_for_tests(10);
    CImageButton b;
    b.set_pos(0, 0);
    b.load_images(pack.module, 905, 0, 0);  // 70 x 120: 12 characters a line
    b.set_label(0, u"aaaa bbbb cccc dddd eeee ffff", 100, 5, 16, 0xFFFFFF, 0, nullptr);
    EXPECT_EQ(b.line_count(), 3);

    plat::gdi::set_text_log(true);
    plat::gdi::take_text_log();
    Canvas c(200, 200, kBack);
    b.draw(c.dc, 1);
    auto log = plat::gdi::take_text_log();
    plat::gdi::set_text_log(false);
    plat::gdi::set_fixed_advance_for_tests(0);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].utf8, "aaaa bbbb ");
    EXPECT_EQ(log[0].x, 95);
    EXPECT_EQ(log[1].utf8, "cccc dddd ");
    EXPECT_EQ(log[1].x, 100 - 35);
    EXPECT_EQ(b.label(0).rect().get_width(), 77) << "the label's size is put back after the draw";
}

}  // namespace
