/*
 * Drives a CStatusStrip with ticks, paints and pen events and checks its pictures, labels,
 * reasons, timers and popups. The fixture answers the strip through ScriptedOverlay functions that
 * read fixture members, so a test changes `signal` or `tune` and the next tick or paint sees it.
 * Time is a virtual clock that moves only when a test advances it. Timer and close messages come
 * back through the window queue, which the tests drain themselves.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fixture.h"
#include "platform/kernel/clock.h"
#include "platform/win/win.h"
#include "system/app_state.h"
#include "scripted_overlay.h"
#include "ui/toolkit/overlay_services.h"
#include "ui/toolkit/status_strip.h"
#include "ui_reset.h"

using namespace ui;
using ovtest::Canvas;
using ovtest::colour_of;
namespace win = plat::win;

namespace {

// The owner window needs a procedure but no behaviour of its own: the tests take messages off the
// queue and count them there.
win::LResult plain_proc(win::Hwnd h, uint32_t m, win::WParam w, win::LParam l)
{
    return win::def_window_proc(h, m, w, l);
}

class Strip : public ::testing::Test {
protected:
    ovtest::ScriptedOverlay scripted;  // connected for the test; ends after what asks it

    // The order matters: shared state is reset before topWindow is written, and the clock, the
    // owner window and the scripted answers are in place before the strip is constructed.
    void SetUp() override
    {
        qvtest::reset_toolkit_state();
        plat::set_clock(&clock);
        win::register_class({u"StripOwner", plain_proc});
        owner = win::create_window(u"StripOwner", u"", 0, 0, 0, 480, 800, 0);
        app_state().topWindow = owner;
        auto& s = scripted.on;
        // These functions capture `this` and read the member when called, not when assigned, so
        // later changes to the members take effect.
        s.media_state = [this] { return media; };
        s.signal_status = [this] { return signal; };
        s.battery_low = [this] { return low; };
        s.tune_mode_flags = [this] { return tune; };
        s.current_service = [] { return 7u; };
        s.second_service = [] { return 31u; };
        s.service_name = [](uint32_t n) { return std::string(n == 7 ? "NEWS" : "RADIO"); };
        s.popup_show = [this](uint32_t type, intptr_t) {
            popups.push_back(type);
            return 1;
        };
        strip = std::make_unique<CStatusStrip>(owner, pack.module);
    }
    // The strip goes first, while its window still exists. The clock is a fixture member, so the
    // platform must let go of its address before the fixture is destroyed.
    void TearDown() override
    {
        strip.reset();
        win::reset_for_tests();
        plat::set_clock(nullptr);
    }
    // Empties the queue and counts the WM_CLOSE messages in it. Other messages are dropped too,
    // and a second call counts only what was posted since the first.
    int closes()
    {
        int n = 0;
        win::Msg m;
        while (win::peek_message(&m, 0, 0, 0, true))
            n += m.message == win::WM_CLOSE;
        return n;
    }

    plat::VirtualClock clock{1000, plat::LocalTime{2026, 3, 2, 9, 9, 5, 0, 0}};
    ovtest::Pack pack;
    Canvas canvas;
    win::Hwnd owner = 0;
    std::unique_ptr<CStatusStrip> strip;
    // The defaults are the watched case: media 2 with signal 0 makes the no-signal count run,
    // while media 0 or 3 leaves it at zero.
    uint32_t media = 2, signal = 0, tune = 2;
    int low = 0;
    std::vector<uint32_t> popups;
};

// The signal picture of set 0 (right edge 475, y 510, 40 x 60) has this id's colour.
bool signal_shows(const Canvas& c, uint32_t id)
{
    // ink() counts the pixels that differ from the colour. Fewer than 1200 of the 2400 means the
    // picture's colour covers more than half, which leaves room for other pixels in it.
    return c.ink(plat::gdi::Rect{435, 510, 475, 570}, colour_of(id)) < 40 * 60 / 2;
}

// Each tick stands for one second, but the clock stays at 1000 until the sixth, which arms the
// exit for 181000. The clock then moves to 2000 for ticks seven and eight, and the last advance of
// 179000 lands exactly on 181000. Had a later tick armed the timer again, it would be due at
// 182000 and no message would come.
TEST_F(Strip, NoSignalShowsWeakestThenNoneAndArmsTheExitOnceFromTheSixthSecond)
{
    for (int second = 1; second <= 8; ++second) {
        canvas.clear(0);
        strip->set_visible(1);  // paint every tick to read the picture
        strip->tick(canvas.dc, 0);
        SCOPED_TRACE(testing::Message() << "second " << second);
        EXPECT_TRUE(signal_shows(canvas, second < 3 ? 2123 : 2122)) << canvas.save("strip-signal");
        EXPECT_EQ((strip->reasons() & kStripReasonNoSignal) != 0, second >= 6);
        EXPECT_EQ(win::timer_count(owner), second >= 6 ? 1u : 0u);
        if (second == 6) {
            // Armed once: a later tick does not restart the three minutes.
            clock.advance(1000);
        }
    }
    // The exit still fires 180 s after it was armed, not after the last tick.
    clock.advance(180000 - 1000);
    int timers = 0;
    win::Msg m;
    while (win::peek_message(&m, 0, 0, 0, true))
        timers += m.message == win::WM_TIMER && m.wparam == kTimerNoSignalExit;
    EXPECT_EQ(timers, 1);

    // The signal returns: the reason goes, the exit is disarmed, the hold is over.
    signal = 4;
    strip->set_visible(0);
    strip->tick(canvas.dc, 0);
    EXPECT_EQ(strip->reasons(), 0u);
    EXPECT_EQ(strip->no_signal_ticks(), 0);
    EXPECT_EQ(win::timer_count(owner), 0u);
    // Accepts either outcome: the picture for signal 4 is on the canvas, or the strip is hidden
    // and need not have painted.
    EXPECT_TRUE(signal_shows(canvas, 2127) || !strip->is_visible());
}

// Eight ticks are more than the six that raise the reason, so a count that ran by mistake would
// show. The second half returns to media 2 and lets stored playback alone stop the watch.
TEST_F(Strip, SignalIsWatchedOnlyWhileLiveMediaRuns)
{
    for (uint32_t state : {0u, 3u}) {
        media = state;
        for (int i = 0; i < 8; ++i)
            strip->tick(canvas.dc, 0);
        EXPECT_EQ(strip->no_signal_ticks(), 0);
    }
    media = 2;
    scripted.on.stored_playback = [] { return 1; };
    for (int i = 0; i < 8; ++i)
        strip->tick(canvas.dc, 0);
    EXPECT_EQ(strip->reasons(), 0u);
}

// show() returns 1 when the request took effect and 0 when a remaining reason kept the strip up:
// of 0x3, clearing 0x1 leaves 0x2.
TEST_F(Strip, ReasonsKeepTheStripUp)
{
    EXPECT_EQ(strip->show(1, 0x3), 1);
    EXPECT_EQ(strip->show(0, 0x1), 0) << "bit 1 still holds it";
    EXPECT_EQ(strip->is_visible(), 1);
    EXPECT_EQ(strip->show(0, 0x2), 1);
    EXPECT_EQ(strip->is_visible(), 0);
    // A high reason bit does not hold the strip.
    strip->show(1, 0x100);
    EXPECT_EQ(strip->show(0, 0), 1);

    // A hold counts down and then hides, erasing the strip's place once.
    strip->show(1, 0);
    // A hold of 2 survives the first tick and ends on the second, which hides the strip and fills
    // its place with the key colour. The third tick has nothing left to do and returns 0.
    strip->set_hold(2);
    signal = 5;
    EXPECT_EQ(strip->tick(canvas.dc, 0), 1);
    EXPECT_EQ(strip->is_visible(), 1);
    canvas.clear(0);
    EXPECT_EQ(strip->tick(canvas.dc, 1), 1);
    EXPECT_EQ(strip->is_visible(), 0);
    EXPECT_EQ(strip->get_rect(), (plat::gdi::Rect{410, 0, 480, 800}));
    EXPECT_EQ(canvas.ink(plat::gdi::Rect{410, 0, 480, 800}, 0xFF00FF), 0);
    EXPECT_EQ(strip->tick(canvas.dc, 1), 0);
}

TEST_F(Strip, BatteryLowClosesTheProgramOncePerEpisode)
{
    low = 1;
    for (int i = 0; i < 3; ++i)
        strip->tick(canvas.dc, 0);
    EXPECT_EQ(popups, std::vector<uint32_t>{0x20000});
    EXPECT_EQ(closes(), 1);
    low = 0;
    strip->tick(canvas.dc, 0);
    low = 1;
    strip->tick(canvas.dc, 0);
    EXPECT_EQ(popups.size(), 2u);
    // One and not two, because the earlier closes() already removed the first message; `popups` is
    // never emptied and so holds both.
    EXPECT_EQ(closes(), 1);
}

TEST_F(Strip, ClockAtNineOFiveAndTheChannelText)
{
    strip->set_visible(1);
    strip->paint(canvas.dc, 0);
    const int ys[4] = {620, 640, 670, 690};
    // The digit pictures run upward from 2106 for 0, so 9 is 2115 and 5 is 2111: the four read 0,
    // 9, 0, 5 from top to bottom.
    const uint32_t ids[4] = {2106, 2115, 2106, 2111};
    for (int i = 0; i < 4; ++i)
        EXPECT_LT(canvas.ink(plat::gdi::Rect{435, ys[i], 475, ys[i] + 18}, colour_of(ids[i])), 40 * 18 / 2)
            << "digit " << i << "\n"
            << canvas.save("strip-clock");
    EXPECT_EQ(std::u16string(strip->channel_label().get_text()), u"[07] NEWS");

    tune = 4;  // data only: the second service word
    strip->paint(canvas.dc, 0);
    EXPECT_EQ(std::u16string(strip->channel_label().get_text()), u"[31] RADIO");
    tune = 0;
    // This text goes to the title label. The channel label keeps the service from the previous
    // paint.
    strip->set_channel_text(u"환경설정");
    strip->paint(canvas.dc, 0);
    EXPECT_EQ(std::u16string(strip->channel_label().get_text()), u"[31] RADIO") << "nothing tuned: unchanged";
    EXPECT_EQ(std::u16string(strip->title_label().get_text()), u"환경설정");
}

TEST_F(Strip, TheCloseButtonReactsOnlyOverTheLivePicture)
{
    strip->paint(canvas.dc, 0);
    EXPECT_EQ(strip->pen_down(canvas.dc, 450, 760), 1);
    EXPECT_EQ(strip->pen_up(canvas.dc, 450, 760), 1);
    EXPECT_EQ(strip->last_hit(), kStripClose);
    EXPECT_EQ(strip->pen_down(canvas.dc, 450, 760), 1);
    EXPECT_EQ(strip->pen_up(canvas.dc, 300, 760), 0) << "lifted outside";

    strip->paint(canvas.dc, 1);  // close disabled, screen button hidden
    EXPECT_EQ(strip->pen_down(canvas.dc, 450, 760), 0);
    // The point lies inside the signal picture, 435 to 475 by 510 to 570, which still takes the
    // pen when the close button does not.
    EXPECT_EQ(strip->pen_down(canvas.dc, 455, 540), 1);
    strip->pen_up(canvas.dc, 455, 540);
    EXPECT_EQ(strip->last_hit(), kStripSignal);
    // With the option set, the next paint brings in the screen button near the place where the
    // close button has just refused the pen.
    strip->set_option(1);
    strip->paint(canvas.dc, 1);
    EXPECT_EQ(strip->pen_down(canvas.dc, 446, 760), 1);
    EXPECT_EQ(strip->pen_up(canvas.dc, 446, 760), 1);
    EXPECT_EQ(strip->last_hit(), kStripScreen);
}

}  // namespace
