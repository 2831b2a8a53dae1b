// The flick detector's thresholds and direction rules, the list paging arithmetic, the
// message bubble and full screen.
#include <gtest/gtest.h>

#include "platform/phone/phone.h"
#include "platform/win/win.h"
#include "ui/toolkit/utils.h"

using namespace ui;

namespace {

struct Move {
    int x, y;
    int want;  // flick_track's answer
};

// One stroke: its start point, then the points it passes through. Moves are absolute positions,
// not steps, and each answer may depend on the moves before it.
struct FlickCase {
    const char* what;
    int sx, sy;
    int eager;
    std::vector<Move> moves;
};

// Distances are taken from the start point. One axis must pass 150 and clearly outweigh the other:
// 240 against 160, a ratio of 1.5, is refused, while 320 against 160 is accepted. A stroke still
// under the threshold stays open, but one that was refused or has lost its flick answers 0 from
// then on, however far it goes.
TEST(Flick, ThresholdRatiosAndReversals)
{
    const FlickCase cases[] = {
        {"150 pixels on both axes is no gesture", 200, 200, 0, {{350, 350, 0}, {50, 50, 0}}},
        {"151 along portrait y is right", 240, 100, 0, {{250, 251, kFlickRight}}},
        {"151 back along portrait y is left", 240, 400, 0, {{230, 249, kFlickLeft}}},
        {"151 along portrait x is up", 100, 400, 0, {{251, 420, kFlickUp}}},
        {"and back is down", 300, 400, 0, {{149, 400, kFlickDown}}},
        {"a ratio of 1.5 stays none for the stroke", 100, 100, 0, {{340, 260, 0}, {340, 600, 0}, {100, 700, 0}}},
        {"a ratio just above 1 is too diagonal", 0, 300, 0, {{161, 460, 0}}},
        {"a ratio of 2 is vertical", 0, 300, 0, {{320, 460, kFlickUp}}},
        {"short moves first, then a decision", 240, 100, 0, {{240, 150, 0}, {240, 200, 0}, {240, 260, kFlickRight}}},
        {"a flick that turns back is none for good",
         240,
         100,
         0,
         {{240, 300, kFlickRight}, {240, 290, 0}, {240, 500, 0}}},
        {"eager keeps a flick that turns back", 240, 100, 1, {{240, 300, kFlickRight}, {240, 290, kFlickRight}}},
        {"a flick that bends sideways is lost", 240, 100, 0, {{240, 300, kFlickRight}, {460, 310, 0}}},
        {"back inside the threshold is none", 240, 100, 0, {{240, 300, kFlickRight}, {240, 200, 0}, {240, 400, 0}}},
    };
    for (const auto& c : cases) {
        // Starts a new stroke in the detector's shared state, so that a lost stroke does not carry
        // over into the next case.
        flick_begin(c.sx, c.sy);
        for (size_t i = 0; i < c.moves.size(); ++i)
            EXPECT_EQ(flick_track(c.moves[i].x, c.moves[i].y, c.eager), c.moves[i].want) << c.what << ", move " << i;
    }
}

TEST(Flick, TakeResultAndDrag)
{
    flick_begin(240, 100);
    flick_track(240, 300, 0);
    EXPECT_EQ(flick_take_result(), kFlickRight);
    EXPECT_EQ(flick_take_result(), kFlickRight) << "a returned result stays";

    // A down flick from portrait x 0 counts as none, and is cleared.
    flick_begin(0, 400);
    // Written into the state directly: down needs x to fall by more than 150, which a stroke from
    // x 0 cannot do without negative coordinates.
    flick_state().result = kFlickDown;
    EXPECT_EQ(flick_take_result(), 0);
    EXPECT_EQ(flick_state().result, 0);

    flick_begin(200, 300);
    EXPECT_EQ(flick_is_drag(), 0) << "no move yet";
    flick_track(210, 320, 0);
    EXPECT_EQ(flick_is_drag(), 0) << "the previous point follows only once a direction is decided";
    // 160 along y decides the direction, but a drag is reported only from the next move on.
    flick_track(210, 460, 0);
    EXPECT_EQ(flick_is_drag(), 0);
    flick_track(220, 480, 0);
    EXPECT_EQ(flick_is_drag(), 1);
    flick_track(330, 500, 0);  // 110 across portrait x from the previous point
    EXPECT_EQ(flick_is_drag(), 0);
    flick_track(335, 505, 0);
    EXPECT_EQ(flick_is_drag(), 0) << "once lost, the drag stays lost for the stroke";

    // A drag straight along portrait y (a slider's length, held steady) is a drag, as
    // one that wavers across it by a pixel is.
    for (int waver : {0, 1}) {
        SCOPED_TRACE(waver);
        // y runs 340, 280, 220, 160, so the third point, 180 from the start, is the first past the
        // threshold and the fourth makes it a drag. With waver 0 the distance across is exactly 0,
        // which a ratio of the two axes must cope with.
        flick_begin(119, 400);
        for (int i = 1; i <= 4; ++i)
            flick_track(119 + (i % 2) * waver, 400 - 60 * i, 0);
        EXPECT_EQ(flick_is_drag(), 1);
    }
}

TEST(ListPaging, PageOfUpAndDown)
{
    // start is the first item of the page that holds the selection and row its place on that page:
    // item 17 with pages of 10 gives start 10 and row 7. An empty list or a page size of 0 sets
    // all three to 0.
    struct Of {
        int n, page, sel;
        int start, row, sel_after;
    } of[] = {
        {0, 10, 5, 0, 0, 0},  {25, 0, 5, 0, 0, 0},     {5, 10, 3, 0, 3, 3},
        {25, 10, 0, 0, 0, 0}, {25, 10, 17, 10, 7, 17}, {25, 10, 20, 20, 0, 20},
    };
    for (const auto& k : of) {
        // -1 is never a valid answer, so an output left unwritten would fail.
        int start = -1, row = -1, sel = k.sel;
        list_page_of(k.n, k.page, &start, &row, &sel);
        EXPECT_EQ(start, k.start) << k.n << "/" << k.page << "/" << k.sel;
        EXPECT_EQ(row, k.row) << k.n << "/" << k.page << "/" << k.sel;
        EXPECT_EQ(sel, k.sel_after) << k.n << "/" << k.page << "/" << k.sel;
    }

    // A normal step moves start and selection by one page, with the selection held to the last
    // item: from 10 and 19, down gives 20 and 24, not 29. A selection already past the end is
    // treated differently: start becomes 25 - 10 = 15, which is not a multiple of the page. Going
    // up from the top, the last page starts at 20 for 25 items and also for 30.
    struct Step {
        const char* what;
        bool down;
        int n, page, start, sel;
        int start_after, sel_after;
    } steps[] = {
        {"down: last item wraps to the top", true, 25, 10, 20, 24, 0, 0},
        {"down: last page goes to the last item", true, 25, 10, 20, 21, 20, 24},
        {"down: beyond the last item", true, 25, 10, 20, 30, 15, 24},
        {"down: a page on", true, 25, 10, 0, 3, 10, 13},
        {"down: the selection stops at the end", true, 25, 10, 10, 19, 20, 24},
        {"down: a short list", true, 3, 10, 0, 1, 0, 2},
        {"down: an empty list is left alone", true, 0, 10, 4, 4, 4, 4},
        {"down: page 0 is left alone", true, 25, 0, 4, 4, 4, 4},
        {"up: the top jumps to the last page", false, 25, 10, 0, 0, 20, 20},
        {"up: the first page goes to the top", false, 25, 10, 0, 5, 0, 0},
        {"up: a start inside the first page", false, 25, 10, 5, 7, 0, 0},
        {"up: a page back", false, 25, 10, 20, 24, 10, 14},
        {"up: a page-aligned list", false, 30, 10, 0, 0, 20, 20},
        {"up: page 0 is left alone", false, 25, 0, 0, 0, 0, 0},
    };
    for (const auto& s : steps) {
        int start = s.start, sel = s.sel;
        if (s.down)
            list_page_down(s.n, s.page, &start, &sel);
        else
            list_page_up(s.n, s.page, &start, &sel);
        EXPECT_EQ(start, s.start_after) << s.what;
        EXPECT_EQ(sel, s.sel_after) << s.what;
    }
}

TEST(WindowServices, TheBubbleKeepsItsMarkupEscapesTheTextsPutIntoItAndReplacesTheOldOne)
{
    plat::phone::reset();
    // Opened under the same id as the next bubble, so there is an old one to replace.
    ui_html_view_open(u"QV", u"first", 77, 10);
    // Only the inserted title is escaped. The quotes and the line break around it are the caller's
    // own markup and must reach the bubble unchanged.
    ui_html_view_open(u"알림", u"\"" + ui_html_escape(u"Tom & <b>\"Jerry\"</b> 방송") + u"\"<br>시청할까요?", 78, 15);
    plat::phone::Bubble b;
    ASSERT_TRUE(plat::phone::shell_bubble(kNotificationClassId, kHtmlViewBubbleId, &b));
    EXPECT_EQ(b.html,
              u"<html><body>\"Tom &amp; &lt;b&gt;&quot;Jerry&quot;&lt;/b&gt; 방송\"<br>시청할까요?</body></html>");
    EXPECT_EQ(b.title, u"알림");
    EXPECT_EQ(b.priority, 0x1B1u);
    EXPECT_EQ(b.flags, 0x50u);
    EXPECT_EQ(b.window, 78u);
    EXPECT_EQ(b.duration_s, 15u);
    EXPECT_EQ(b.menu_commands, (std::vector<uint32_t>{106, 107}));
    // Only one bubble of that id is left.
    EXPECT_TRUE(plat::phone::shell_remove_notification(kNotificationClassId, kHtmlViewBubbleId));
    EXPECT_FALSE(plat::phone::shell_remove_notification(kNotificationClassId, kHtmlViewBubbleId));
    EXPECT_EQ(ui_html_of(u"plain 텍스트"), u"<html><body>plain 텍스트</body></html>");
}

TEST(WindowServices, FullScreenUnlessPromptsAreSuppressedAndOrientation)
{
    plat::phone::reset();
    namespace win = plat::win;
    win::register_class({u"UiBaseFull", win::def_window_proc});
    const win::Hwnd h = win::create_window(u"UiBaseFull", u"", 0, 10, 20, 100, 100, 0);
    ASSERT_NE(h, 0u);
    // With prompts suppressed the call answers 1 and leaves the window where it was, at left 10.
    // Otherwise it answers 0 and the window covers the screen.
    plat::phone::set_prompts_suppressed(true);
    EXPECT_EQ(ui_make_fullscreen(h), 1);
    win::Rect r;
    win::get_window_rect(h, &r);
    EXPECT_EQ(r.left, 10);
    plat::phone::set_prompts_suppressed(false);
    EXPECT_EQ(ui_make_fullscreen(h), 0);
    win::get_window_rect(h, &r);
    EXPECT_EQ(r,
              (win::Rect{0, 0, win::get_system_metrics(win::SM_CXSCREEN), win::get_system_metrics(win::SM_CYSCREEN)}));
    win::destroy_window(h);
    win::unregister_class(u"UiBaseFull");

    // Turned away from 0 first, otherwise the reset would have nothing to change.
    plat::phone::set_display_orientation(90);
    ui_reset_orientation();
    EXPECT_EQ(plat::phone::display_orientation(), 0);
}

}  // namespace

namespace {

TEST(MessageBox, CommandLineAnswersAndAProgramThatEndsWithoutAnswering)
{
    plat::phone::reset();
    // Spaces separate the arguments, so those inside a title or text become underscores. A newline
    // becomes ^, and one more ^ ends the text. The title appears twice and the timeout comes last;
    // kind 1 puts its two button captions before the timeout.
    EXPECT_EQ(ui_msgbox_command_line(0, u"Q V", u"a b\nc", 5000), u"0 Q_V Q_V a_b^c^ 5000");
    EXPECT_EQ(ui_msgbox_command_line(1, u"QV", u"배터리 부족", 0), u"1 QV QV 배터리_부족^ 확인 취소 0");
    // Only answer 1 gives 1. Every other value tried gives 2, including -1 for a program that
    // ended without answering.
    for (const auto [answer, result] : {std::pair{1, 1}, {2, 2}, {3, 2}, {4, 2}, {-1, 2}}) {
        plat::phone::set_msgbox_answer(answer);
        EXPECT_EQ(ui_msgbox_run(1, u"QV", u"?", 0), result) << answer;
    }
    const auto started = plat::phone::started();
    // back() on an empty list is undefined, so the test stops here if nothing was started.
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started.back().path, u"\\Windows\\MsgBox2.exe");
    EXPECT_EQ(started.back().command_line, u"1 QV QV ?^ 확인 취소 0");
    plat::phone::reset();
}

}  // namespace
