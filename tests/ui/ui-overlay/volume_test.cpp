/*
 * Checks the ways a CVolumePanel changes or shows the system volume: arrow taps, repeats, cursor
 * keys, remote keys, the pen on the bar and painting. Tests set the level with sys_set_volume(),
 * act on the panel and read the level back, so the system service is the shared state between
 * them. Levels run from 0 to 10, and the bar grows downward on the screen, so a larger y means a
 * louder level.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "system/app_state.h"
#include "system/sysservices.h"
#include "ui/toolkit/ui_state.h"
#include "ui_reset.h"
#include "ui/toolkit/volume.h"

using namespace ui;
using ovtest::Canvas;
using ovtest::colour_of;

namespace {

class Volume : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::reset_toolkit_state();
        ovtest::register_remote_keys();
        panel = std::make_unique<CVolumePanel>(pack.module);
    }
    ovtest::Pack pack;
    std::unique_ptr<CVolumePanel> panel;
    Canvas canvas;
    // Arrow centres of layout 0 (right edge 161, 60 x 89 at y 98 and 619).
    static constexpr int kArrowX = 130, kDownY = 140, kUpY = 660;
};

// The step belongs to the lift. At 10 and at 0 the tap is still taken and returns 1, but the level
// stays where it is.
TEST_F(Volume, ArrowTapsStepOnceAndStopAtTheEnds)
{
    struct Case {
        int start, y, expect;
    } cases[] = {{5, kUpY, 6}, {5, kDownY, 4}, {10, kUpY, 10}, {0, kDownY, 0}, {0, kUpY, 1}};
    for (const Case& c : cases) {
        sys_set_volume(c.start);
        ASSERT_EQ(panel->pen_down(canvas.dc, kArrowX, c.y), 1);
        EXPECT_EQ(panel->get_pressed(), c.y == kUpY ? CVolumePanel::kUp : CVolumePanel::kDown);
        EXPECT_EQ(panel->pen_up(canvas.dc, kArrowX, c.y), 1);
        EXPECT_EQ(sys_get_volume(), c.expect) << "start " << c.start << " y " << c.y;
        EXPECT_EQ(panel->get_pressed(), 0);
    }
}

TEST_F(Volume, ReleaseOutsideOrAfterARepeatAddsNoStep)
{
    sys_set_volume(5);
    ASSERT_EQ(panel->pen_down(canvas.dc, kArrowX, kUpY), 1);
    EXPECT_EQ(panel->pen_up(canvas.dc, 300, kUpY), 0);  // lifted outside the arrow
    EXPECT_EQ(sys_get_volume(), 5);

    ASSERT_EQ(panel->pen_down(canvas.dc, kArrowX, kUpY), 1);
    // The test plays the overlay's part by writing the level itself. set_repeat() then tells the
    // panel that this press has already stepped, so the lift is accepted but leaves 7 instead of
    // making it 8.
    sys_set_volume(7);  // the overlay's repeat stepped twice
    panel->set_repeat();
    EXPECT_EQ(panel->pen_up(canvas.dc, kArrowX, kUpY), 1);
    EXPECT_EQ(sys_get_volume(), 7);

    // A miss presses nothing; the second layout's arrows are elsewhere.
    EXPECT_EQ(panel->pen_down(canvas.dc, 300, 400), 0);
    panel->set_layout(1);
    EXPECT_EQ(panel->pen_down(canvas.dc, kArrowX, kUpY), 0);
    EXPECT_EQ(panel->pen_down(canvas.dc, 180, kUpY), 1);
}

// Key 38 lowers and 40 raises, matching a bar that fills from the top. Key 37 is not taken and
// returns 0, while 38 at level 0 is taken without effect.
TEST_F(Volume, CursorKeysStepTheTurnedBar)
{
    sys_set_volume(5);
    EXPECT_EQ(panel->key_down(0, 38), 1);
    EXPECT_EQ(sys_get_volume(), 4);
    EXPECT_EQ(panel->key_down(0, 40), 1);
    EXPECT_EQ(panel->key_down(0, 40), 1);
    EXPECT_EQ(sys_get_volume(), 6);
    EXPECT_EQ(panel->key_down(0, 37), 0);
    sys_set_volume(0);
    EXPECT_EQ(panel->key_down(0, 38), 1);
    EXPECT_EQ(sys_get_volume(), 0);
}

// Slot k ends before y 205 + 42k. So 193 is slot 0, 205 is already slot 1, 403 is slot 5 (below
// 415) and 500 is slot 8 (499 is passed, 541 is not). Direction 1 keeps the larger of slot and
// current level, direction 2 the smaller: y 230 is slot 1, but raising from 3 stays at 3.
TEST_F(Volume, LevelUnderThePen)
{
    // Slots: the first k with y < 193 + 42 k + 12 (the end marker's width).
    struct Case {
        int current, direction, y, expect;
    } cases[] = {
        {3, 0, 100, 0},  {3, 1, 100, 3}, {3, 2, 100, 3},  // above the bar: mute unless dragging
        {3, 0, 700, 10}, {3, 2, 700, 3},                  // below the bar: full unless dragging
        {3, 0, 193, 0},  {3, 0, 205, 1}, {3, 0, 403, 5},
        {3, 0, 613, 10}, {3, 1, 230, 3}, {3, 1, 500, 8},  // raising never lowers
        {7, 2, 500, 7},  {7, 2, 250, 2},                  // lowering never raises
    };
    for (const Case& c : cases) {
        sys_set_volume(c.current);
        // The flag would otherwise carry over from the previous case.
        panel->clear_stepped();
        EXPECT_EQ(panel->level_at(c.direction, 130, c.y), c.expect)
            << "current " << c.current << " direction " << c.direction << " y " << c.y;
        // Tells whether the pen was on the bar, both ends included, and not whether the level
        // changed: {7, 2, 500} keeps 7 and still sets it.
        EXPECT_EQ(panel->stepped(), c.y >= 193 && c.y <= 613 ? 1 : 0);
    }
}

TEST_F(Volume, RemoteKeysStepOnReleaseOrOnEachLongPress)
{
    const uint32_t down = app_state().rcKeyDown, lng = app_state().rcKeyLong, up = app_state().rcKeyUp;
    sys_set_volume(5);
    EXPECT_EQ(panel->remote_key(canvas.dc, down, kRemoteVolumeUp), 1);
    EXPECT_EQ(sys_get_volume(), 5);
    EXPECT_EQ(panel->remote_key(canvas.dc, up, kRemoteVolumeUp), 1);
    EXPECT_EQ(sys_get_volume(), 6);

    // Held: every long press steps, the release after them does not.
    panel->remote_key(canvas.dc, down, kRemoteVolumeDown);
    panel->remote_key(canvas.dc, lng, kRemoteVolumeDown);
    // The test sets this shared flag by hand between the two long presses. They step from 6 to 5
    // and 4, and the release must then leave 4.
    ui_shared().long_press = true;
    panel->remote_key(canvas.dc, lng, kRemoteVolumeDown);
    panel->remote_key(canvas.dc, up, kRemoteVolumeDown);
    EXPECT_EQ(sys_get_volume(), 4);

    EXPECT_EQ(panel->remote_key(canvas.dc, up, kRemoteNext), 0);
    EXPECT_EQ(panel->remote_key(canvas.dc, app_state().rcKeyUpFail, kRemoteVolumeUp), 0);
}

TEST_F(Volume, PaintShowsTheBarToTheLevelOverTheKeyColour)
{
    const uint32_t key = 0xFF00FF;
    const plat::gdi::Rect area = panel->get_rect();
    EXPECT_EQ(area, (plat::gdi::Rect{101, 98, 171, 708}));
    const uint32_t bg = colour_of(2103);
    for (int level : {0, 1, 5, 10}) {
        // A colour that is neither the key nor the background, so whatever is found at the edge
        // must come from paint().
        canvas.clear(0x123456);
        sys_set_volume(level);
        panel->paint(canvas.dc);
        EXPECT_EQ(panel->last_level(), level);
        // The arrows of this layout end at 161 but the panel's rectangle reaches 171; x 165 lies
        // in that extra strip.
        EXPECT_EQ(canvas.rgb(165, 400), key) << "the widened edge is erased";
        EXPECT_EQ(canvas.rgb(300, 400), 0x123456u) << "nothing outside the bar";
        // The fill runs down from y 189 for 42 px a level; below it the background shows.
        for (int l = 1; l <= 10; ++l) {
            // The middle of slot l: level 1 fills 189 to 231 and is read at 210, level 5 is read
            // at 378. Staying 21 pixels from either end avoids the slot borders.
            const int y = 189 + 42 * l - 21;
            const bool filled = l <= level;
            EXPECT_EQ(canvas.rgb(120, y) != bg, filled) << "level " << level << " slot " << l << "\n"
                                                        << canvas.save("volume-paint");
        }
    }
}

}  // namespace
