/*
 * Checks the geometry and input rules that widgets build on: which sizes a rectangle accepts, a
 * base panel that consumes no input, how a packed pen point is split, and how landscape boxes turn
 * into portrait ones.
 */
#include <gtest/gtest.h>

#include "platform/win/win.h"
#include "ui/toolkit/panel.h"

using namespace ui;
using plat::gdi::Rect;

TEST(ControlRect, SizesAboveZeroAreKeptAndOffsetsMoveTheDrawnPlace)
{
    CControlRect r;
    r.set_pos(100, 200);
    r.set_size(40, 30);
    r.set_size(0, 50);  // width kept
    r.set_size(-3, 0);  // both kept
    EXPECT_EQ(r.get_width(), 40);
    EXPECT_EQ(r.get_height(), 50);
    // The offset shifts the whole reported rectangle: top 200 - 96 = 104, bottom 104 + 50 = 154.
    r.set_offset(0, -96);
    EXPECT_EQ(r.get_y(), 104);
    EXPECT_EQ(r.get_rect(), (Rect{100, 104, 140, 154}));
    r.init();
    EXPECT_EQ(r.get_rect(), (Rect{}));
}

TEST(Panel, BaseHandlesNothingAndKeepsItsSizeRules)
{
    CPanel p;
    EXPECT_EQ(p.is_visible(), 0);
    p.set_pos(-5, 0);
    p.set_size(0, 70);
    p.set_size(60, -1);
    EXPECT_EQ(p.get_rect(), (Rect{-5, 0, 55, 70}));
    const int32_t pen = (300 << 16) | 12;
    for (uint32_t m : {plat::win::WM_KEYDOWN, plat::win::WM_KEYUP, plat::win::WM_LBUTTONDOWN, plat::win::WM_LBUTTONUP})
        EXPECT_EQ(p.route_input(0, m, 13, pen), 0);
}

TEST(Panel, RoutingGivesThePenPointUnsignedAndTheKeyCode)
{
    struct Probe : CPanel {
        int32_t px = -1, py = -1;
        uint32_t key = 0;
        int32_t key_down(plat::gdi::Hdc, uint32_t k) override
        {
            key = k;
            return 1;
        }
        int32_t pen_up(plat::gdi::Hdc, int32_t x, int32_t y) override
        {
            px = x;
            py = y;
            return 1;
        }
    } p;
    // The low word is x and the high word y: 0x0010 gives 16, and 0xFFFF must arrive as 65535,
    // where a signed reading would give -1.
    EXPECT_EQ(p.route_input(0, plat::win::WM_LBUTTONUP, 0, intptr_t(0xFFFF0010u)), 1);
    EXPECT_EQ(p.px, 16);
    EXPECT_EQ(p.py, 0xFFFF);
    EXPECT_EQ(p.route_input(0, plat::win::WM_KEYDOWN, 39, 0), 1);
    EXPECT_EQ(p.key, 39u);
    EXPECT_EQ(p.route_input(0, plat::win::WM_KEYUP, 39, 0), 0);
}

TEST(RotatedRect, LandscapeBoxesTurnIntoPortraitOnes)
{
    // A box turns into (480 - bottom, left, 480 - top, right), so below 480 - 150 = 330 and 480 -
    // 50 = 430.
    EXPECT_EQ(ui_rotated_rect(0, 0, 800, 60), (Rect{420, 0, 480, 800}));
    EXPECT_EQ(ui_rotated_rect(100, 50, 300, 150), (Rect{330, 100, 430, 300}));
}
