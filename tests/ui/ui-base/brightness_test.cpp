// The brightness panel: key steps and limits, the buttons' click and drag rules, the
// pen-to-level mapping of the bar, and the bar's length on the canvas.
#include <gtest/gtest.h>

#include "fixture.h"
#include "system/sysservices.h"
#include "ui/toolkit/brightness.h"

using namespace ui;
using plat::res::placeholder_rgb;
using uitest::Canvas;
using uitest::Pack;

namespace {

const std::vector<plat::res::ManifestEntry> kRows = {
    {2038, 60, 610, "brightness", "-"},
    {2041, 60, 89, "minus", "-"},
    {2042, 60, 89, "plus", "-"},
    {2003, 12, 4, "", "-"},
    {2005, 12, 2, "", "-"},
    {2004, 12, 4, "", "-"},
};

uint32_t border_of(uint32_t id) { return (placeholder_rgb(id) >> 1) & 0x7F7F7F; }

void set_level(int level) { sys_set_brightness(level, 1); }

// Minus lies at x 101..161, y 98..187; plus at x 101..161, y 619..708.
constexpr int kMinusX = 130, kMinusY = 140, kPlusX = 130, kPlusY = 650;

TEST(BrightnessPanel, KeysStepWithinOneToTen)
{
    Pack pack(kRows);
    CBrightnessPanel p(pack.module);
    EXPECT_EQ(p.CPanel::get_rect(), (plat::gdi::Rect{0, 0, 480, 800}));
    struct Case {
        int from;
        uint32_t key;
        int result, to;
    } cases[] = {{5, 38, 1, 4}, {5, 40, 1, 6},  {1, 38, 1, 1}, {10, 40, 1, 10},
                 {2, 38, 1, 1}, {9, 40, 1, 10}, {5, 37, 0, 5}, {5, 39, 0, 5}};
    for (const auto& c : cases) {
        set_level(c.from);
        EXPECT_EQ(p.key_down(0, c.key), c.result) << c.from << " key " << c.key;
        EXPECT_EQ(sys_get_brightness(), c.to) << c.from << " key " << c.key;
    }
    // Two keys with no paint between both count.
    set_level(5);
    p.key_down(0, 40);
    p.key_down(0, 40);
    EXPECT_EQ(sys_get_brightness(), 7);
}

TEST(BrightnessPanel, ButtonsClickButDragsAndReleasesOutsideDoNotStep)
{
    Pack pack(kRows);
    CBrightnessPanel p(pack.module);
    Canvas c(480, 800);
    set_level(5);

    EXPECT_EQ(p.pen_up(c.dc, kPlusX, kPlusY), 0) << "no button pressed";
    EXPECT_EQ(p.pen_down(c.dc, 300, 400), 0);
    EXPECT_EQ(p.pen_down(c.dc, kPlusX, kPlusY), 1);
    EXPECT_EQ(p.get_pressed(), kBrightnessPlus);
    EXPECT_EQ(c.rgb(kPlusX, kPlusY), placeholder_rgb(2042)) << "drawn pressed";
    EXPECT_EQ(p.pen_up(c.dc, kPlusX, kPlusY), 1);
    EXPECT_EQ(sys_get_brightness(), 6);
    EXPECT_EQ(p.get_pressed(), kBrightnessNone);

    // Pressed on plus, dragged along the bar, released on plus: no extra step.
    EXPECT_EQ(p.pen_down(c.dc, kPlusX, kPlusY), 1);
    p.hit(0, 120, 400);
    EXPECT_EQ(p.dragged(), 1);
    EXPECT_EQ(p.pen_up(c.dc, kPlusX, kPlusY), 1);
    EXPECT_EQ(sys_get_brightness(), 6);
    EXPECT_EQ(p.dragged(), 0);

    // The repeat timer took over: the release does not step either.
    p.pen_down(c.dc, kMinusX, kMinusY);
    p.set_repeat();
    p.pen_up(c.dc, kMinusX, kMinusY);
    EXPECT_EQ(sys_get_brightness(), 6);

    // Released outside: no step, and the button is no longer drawn pressed.
    EXPECT_EQ(p.pen_down(c.dc, kMinusX, kMinusY), 1);
    EXPECT_EQ(c.rgb(kMinusX, kMinusY + 30), placeholder_rgb(2041));
    EXPECT_EQ(p.pen_up(c.dc, 300, 300), 0);
    EXPECT_EQ(sys_get_brightness(), 6);
    EXPECT_EQ(c.rgb(kMinusX, kMinusY + 30), placeholder_rgb(2038));
    EXPECT_EQ(p.pen_down(c.dc, kMinusX, kMinusY), 1);
    EXPECT_EQ(p.pen_up(c.dc, kMinusX, kMinusY), 1);
    EXPECT_EQ(sys_get_brightness(), 5);

    // The overlay releases a held button when the pen leaves.
    p.pen_down(c.dc, kPlusX, kPlusY);
    p.release(c.dc);
    EXPECT_EQ(p.get_pressed(), kBrightnessNone);
    EXPECT_EQ(p.plus_button().get_state(), 0);
    EXPECT_EQ(p.pen_up(c.dc, kPlusX, kPlusY), 0);
    EXPECT_EQ(sys_get_brightness(), 5);
    if (HasFailure())
        ADD_FAILURE() << c.save("brightness-buttons");
}

TEST(BrightnessPanel, PenPositionToLevel)
{
    Pack pack(kRows);
    CBrightnessPanel p(pack.module);
    set_level(5);
    struct Case {
        int mode, y, want;
        bool drags;
    } cases[] = {
        {1, 100, 5, false}, {2, 100, 5, false}, {0, 100, 0, false}, {0, 192, 0, false}, {0, 700, 10, false},
        {1, 700, 5, false}, {2, 654, 5, false}, {0, 193, 0, true},  {0, 196, 0, true},  {0, 197, 1, true},
        {0, 242, 1, true},  {0, 243, 2, true},  {0, 653, 10, true}, {0, 610, 9, true},  {0, 611, 10, true},
        {1, 300, 5, true},  {2, 300, 3, true},  {1, 600, 9, true},  {2, 600, 5, true},  {7, 300, 3, true},
    };
    for (const auto& c : cases) {
        p.clear_dragged();
        EXPECT_EQ(p.hit(c.mode, 120, c.y), c.want) << "mode " << c.mode << " y " << c.y;
        EXPECT_EQ(p.dragged(), c.drags ? 1 : 0) << "mode " << c.mode << " y " << c.y;
    }
}

TEST(BrightnessPanel, PaintDrawsTheBarByLevel)
{
    Pack pack(kRows);
    CBrightnessPanel p(pack.module);
    EXPECT_EQ(p.get_rect(), (plat::gdi::Rect{101, 98, 161, 718}));
    struct Case {
        int level, length;
    } cases[] = {{1, 0}, {2, 46}, {5, 184}, {9, 368}, {10, 420}};
    for (const auto& k : cases) {
        EXPECT_EQ(brightness_bar_length(k.level) * (k.level >= 2), k.length);
        set_level(k.level);
        Canvas c(480, 800, 0x000000);
        p.paint(c.dc);
        EXPECT_EQ(p.level(), k.level);
        EXPECT_EQ(c.rgb(130, 712), 0xFF00FFu) << "the 10 pixels below the background are keyed";
        EXPECT_EQ(c.rgb(100, 400), 0u);
        // The bar's left edge column: the fill's border from 189 to 189 + L, the end
        // (moved by L) over its last rows; nothing of the bar below.
        int fill_rows = 0, end_rows = 0;
        for (int y = 150; y < 718; ++y) {
            fill_rows += c.rgb(114, y) == border_of(2003);
            end_rows += c.rgb(114, y) == border_of(2004);
        }
        if (k.level < 2) {
            EXPECT_EQ(fill_rows + end_rows, 0) << "level 1 shows no bar";
            continue;
        }
        EXPECT_EQ(end_rows, 4) << k.level;
        EXPECT_EQ(c.rgb(114, 187 + k.length), border_of(2004)) << k.level;
        EXPECT_EQ(fill_rows, k.length - 2) << k.level << c.save("brightness-bar");
        EXPECT_EQ(c.rgb(114, 189), border_of(2003)) << k.level;
    }
}

}  // namespace
