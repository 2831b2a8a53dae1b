// Windows: z-order with owners, activation, finding, hit-testing through regions, what
// painting leaves in a window's pixels, and destruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/win/win.h"

using namespace plat;
using namespace plat::win;

namespace {

// Shared log of the messages proc handles, in arrival order. Tests clear it again before the step
// they examine, because creating a visible window already logs activations.
std::vector<std::string> g_events;

// Answers activation and destruction itself and passes everything else on, so creation, erasing
// and painting get the default treatment, including the fill with the class brush.
LResult proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    switch (msg) {
    case WM_ACTIVATE: g_events.push_back(std::to_string(h) + (wp == WA_ACTIVE ? " active" : " inactive")); return 0;
    case WM_DESTROY: g_events.push_back(std::to_string(h) + " destroy"); return 0;
    }
    return def_window_proc(h, msg, wp, lp);
}

class WinWindows : public testing::Test {
protected:
    void SetUp() override
    {
        reset_for_tests();
        g_events.clear();
        // Brush colours are 0x00BBGGRR, so this is pure red; the surface checks read the same
        // colour back as 0xFF0000.
        red = gdi::create_solid_brush(0x0000FF);
        ASSERT_TRUE(register_class(WindowClass{u"QVMain", proc, 0, red}));
    }
    void TearDown() override
    {
        reset_for_tests();
        // The brush goes last, after the reset has ended its use by the class and its windows.
        gdi::delete_object(red);
    }
    gdi::Hbrush red = 0;
};

TEST_F(WinWindows, OwnedWindowsStayAboveTheirOwner)
{
    // CW_USEDEFAULT as x makes y irrelevant, and as width makes the height irrelevant. The zeros
    // are therefore not a size, and the window gets the whole 480 x 800 screen.
    Hwnd main = create_window(u"QVMain", u"QV", WS_VISIBLE, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, 0);
    Hwnd menu = create_window(u"QVMain", u"TBMenu", WS_VISIBLE, 0, 0, 480, 100, main);
    Hwnd other = create_window(u"QVMain", u"other", WS_VISIBLE, 0, 0, 10, 10, 0);
    Rect r;
    ASSERT_TRUE(get_window_rect(main, &r));
    EXPECT_EQ(r, (Rect{0, 0, 480, 800}));
    EXPECT_EQ(get_window(menu, GW_OWNER), main);
    // Each new window goes on top. Owning menu puts it above main but gives it no claim over the
    // unowned window created later.
    EXPECT_EQ(windows_bottom_to_top(), (std::vector<Hwnd>{main, menu, other}));
    // The foreground call may carry the low bit set.
    ASSERT_TRUE(set_foreground_window(main | 1));
    // Raising main carries menu along and keeps their order: main, menu, other becomes other,
    // main, menu.
    EXPECT_EQ(windows_bottom_to_top(), (std::vector<Hwnd>{other, main, menu}));
    EXPECT_EQ(get_foreground_window(), main);
    EXPECT_EQ(get_active_window(), main);
    EXPECT_EQ(get_focus(), main);
}

TEST_F(WinWindows, HidingOrDestroyingTheActiveWindowActivatesItsOwner)
{
    Hwnd main = create_window(u"QVMain", u"QV", WS_VISIBLE, 0, 0, 480, 800, 0);
    Hwnd popup = create_window(u"QVMain", u"popup", WS_VISIBLE, 50, 50, 100, 100, main);
    EXPECT_EQ(get_active_window(), popup);
    g_events.clear();
    show_window(popup, SW_HIDE);
    EXPECT_EQ(get_active_window(), main);
    // The window losing activation must hear of it before the one gaining it, so the order of the
    // two entries matters.
    const std::vector<std::string> want = {std::to_string(popup) + " inactive", std::to_string(main) + " active"};
    EXPECT_EQ(g_events, want);
    show_window(popup, SW_SHOW);
    EXPECT_EQ(get_active_window(), popup);
    // Showing without activation leaves the active window alone.
    Hwnd quiet = create_window(u"QVMain", u"quiet", 0, 0, 0, 5, 5, main);
    show_window(quiet, SW_SHOWNA);
    EXPECT_EQ(get_active_window(), popup);
    g_events.clear();
    // Destroying the owner takes its owned windows first.
    destroy_window(main);
    EXPECT_FALSE(is_window(popup));
    EXPECT_FALSE(is_window(quiet));
    // Three destroy entries are certain, for popup, quiet and main. Activation changes on the way
    // may add more, so only a lower bound and the last entry are fixed.
    ASSERT_GE(g_events.size(), 3u);
    EXPECT_EQ(g_events.back(), std::to_string(main) + " destroy");
    EXPECT_EQ(get_active_window(), 0u);
}

TEST_F(WinWindows, FindByClassAndTitle)
{
    Hwnd a = create_window(u"QVMain", u"QV", 0, 0, 0, 1, 1, 0);
    Hwnd b = create_window(u"QVMain", u"volume_worker", 0, 0, 0, 1, 1, 0);
    EXPECT_EQ(find_window(u"QVMain", u"QV"), a);
    EXPECT_EQ(find_window(u"qvmain", u"volume_worker"), b);  // class names ignore case
    EXPECT_EQ(find_window(u"", u"volume_worker"), b);
    EXPECT_EQ(find_window(u"QVMain", u"qv"), 0u);  // titles do not
    // Class and title must both match: a window titled QV exists, but not in this class.
    EXPECT_EQ(find_window(u"Nothing", u"QV"), 0u);
    EXPECT_EQ(window_title(b), u"volume_worker");
}

TEST_F(WinWindows, RegionDecidesHitsAndPaint)
{
    Hwnd main = create_window(u"QVMain", u"", WS_VISIBLE, 0, 0, 480, 800, 0);
    Hwnd pad = create_window(u"QVMain", u"", WS_VISIBLE, 100, 100, 200, 300, main);
    // Cut a 16 x 16 notch from the pad's top-left corner.
    gdi::Hrgn body = gdi::create_rect_rgn(0, 0, 200, 300);
    gdi::Hrgn notch = gdi::create_rect_rgn(0, 0, 16, 16);
    // The notch lies wholly inside the body, so XOR removes it just as a difference would. The
    // body is both source and destination.
    gdi::combine_rgn(body, body, notch, gdi::RGN_XOR);
    gdi::delete_object(notch);
    // The window takes over the region, so body is not deleted here, while the notch was only
    // needed for the combination.
    ASSERT_TRUE(set_window_rgn(pad, body, true));
    EXPECT_EQ(window_from_point(100, 100), main);  // inside the notch
    // The region is relative to the window's corner: screen 115 is 115 - 100 = 15, the last notch
    // pixel, and 116 is 16, the first one outside on that axis.
    EXPECT_EQ(window_from_point(115, 115), main);
    EXPECT_EQ(window_from_point(116, 100), pad);
    EXPECT_EQ(window_from_point(100, 116), pad);
    // Right and bottom edges are exclusive: the pad ends at 100 + 200 = 300 and 100 + 300 = 400,
    // so (299, 399) is its last pixel.
    EXPECT_EQ(window_from_point(299, 399), pad);
    EXPECT_EQ(window_from_point(300, 399), main);
    // Column 480 is just past the screen-wide main window, so no window is hit.
    EXPECT_EQ(window_from_point(480, 0), 0u);

    // The erase fills the class background, but not inside the notch.
    ASSERT_TRUE(update_window(pad));
    auto s = window_surface(pad);
    ASSERT_TRUE(s);
    // Zero means never painted; the red fill would have left 0xFF0000.
    EXPECT_EQ(s->rgb(0, 0), 0u);
    EXPECT_EQ(s->rgb(15, 15), 0u);
    EXPECT_EQ(s->rgb(16, 0), 0xFF0000u);
    EXPECT_EQ(s->rgb(199, 299), 0xFF0000u);
    // So does a DC taken outside painting.
    gdi::Hdc dc = get_dc(pad);
    // The rectangle covers the whole window, so only clipping to the region can keep the notch at
    // zero. The surface fetched earlier shows the new pixels without being fetched again.
    gdi::fill_rect(dc, Rect{0, 0, 200, 300}, gdi::get_stock_object(gdi::WHITE_BRUSH));
    release_dc(pad, dc);
    EXPECT_EQ(s->rgb(0, 0), 0u);
    EXPECT_EQ(s->rgb(16, 0), 0xFFFFFFu);
}

TEST_F(WinWindows, MoveKeepsContentAndInvalidateCollectsAreas)
{
    Hwnd h = create_window(u"QVMain", u"", 0, 0, 0, 10, 10, 0);
    gdi::Hdc dc = get_dc(h);
    gdi::fill_rect(dc, Rect{0, 0, 2, 2}, gdi::get_stock_object(gdi::WHITE_BRUSH));
    release_dc(h, dc);
    uint64_t gen = ui_generation();
    // Wider but lower than the 10 x 10 original, so the surface must change size while the pixels
    // common to both sizes survive.
    ASSERT_TRUE(move_window(h, 5, 6, 20, 8, false));
    EXPECT_GT(ui_generation(), gen);
    Rect r;
    get_window_rect(h, &r);
    // The arguments are position and size, the result is edges: 5 + 20 = 25 and 6 + 8 = 14.
    EXPECT_EQ(r, (Rect{5, 6, 25, 14}));
    auto s = window_surface(h);
    EXPECT_EQ(s->width, 20);
    EXPECT_EQ(s->rgb(1, 1), 0xFFFFFFu);
    // The 2 x 2 fill ends before column and row 2, so this pixel was never drawn.
    EXPECT_EQ(s->rgb(2, 2), 0u);
    Rect a{1, 1, 3, 3}, b{10, 4, 12, 6};
    invalidate_rect(h, &a, false);
    invalidate_rect(h, &b, false);
    ASSERT_TRUE(get_update_rect(h, &r));
    // The update area is reported as the bounding box of both rectangles: the smallest left and
    // top are 1 and 1, the largest right and bottom 12 and 6.
    EXPECT_EQ(r, (Rect{1, 1, 12, 6}));
    // A null rectangle validates the whole window, after which no update area is left to report.
    validate_rect(h, nullptr);
    EXPECT_FALSE(get_update_rect(h, &r));
}

TEST_F(WinWindows, ScreenAndWorkArea)
{
    EXPECT_EQ(get_system_metrics(SM_CXSCREEN), 480);
    EXPECT_EQ(get_system_metrics(SM_CYSCREEN), 800);
    EXPECT_EQ(work_area(), (Rect{0, 0, 480, 800}));
    set_work_area(Rect{0, 26, 480, 800});
    EXPECT_EQ(work_area(), (Rect{0, 26, 480, 800}));
}

TEST_F(WinWindows, CreateAnsweringMinusOneFails)
{
    struct Local {
        static LResult refuse(Hwnd h, uint32_t msg, WParam wp, LParam lp)
        {
            // Answering -1 to WM_CREATE cancels the creation: the caller gets handle 0 and the
            // window must not stay in the z-order.
            return msg == WM_CREATE ? -1 : def_window_proc(h, msg, wp, lp);
        }
    };
    ASSERT_TRUE(register_class(WindowClass{u"Refuse", Local::refuse, 0, 0}));
    EXPECT_EQ(create_window(u"Refuse", u"", WS_VISIBLE, 0, 0, 1, 1, 0), 0u);
    EXPECT_TRUE(windows_bottom_to_top().empty());
    // The create parameter reaches WM_CREATE.
    struct Param {
        static LResult take(Hwnd h, uint32_t msg, WParam wp, LParam lp)
        {
            // The creation data begins with the caller's parameter, so reading one pointer at lp
            // yields it. Window data then carries it out to the test.
            if (msg == WM_CREATE)
                set_window_data(h, LParam(*reinterpret_cast<void**>(lp)));
            return def_window_proc(h, msg, wp, lp);
        }
    };
    ASSERT_TRUE(register_class(WindowClass{u"Param", Param::take, 0, 0}));
    int marker = 0;
    Hwnd h = create_window(u"Param", u"", 0, 0, 0, 1, 1, 0, &marker);
    EXPECT_EQ(get_window_data(h), intptr_t(&marker));
}

TEST_F(WinWindows, RegistryChangesArePostedToTheWatchingWindow)
{
    using namespace plat::registry;
    Hwnd h = create_window(u"QVMain", u"", 0, 0, 0, 1, 1, 0);
    NotifyHandle nh = 0;
    NotifyCondition any;
    // The message number and the 9 come back unchanged as message and lparam, while wparam carries
    // the new registry value.
    ASSERT_EQ(notify_window(Root::LocalMachine, u"System\\State\\Phone", u"Call", h, 0x903, 9, any, &nh), 0u);
    ASSERT_EQ(set_dword(Root::LocalMachine, u"System\\State\\Phone", u"Call", 5), 0u);
    Msg m;
    // The last argument removes the message from the queue; otherwise the later peek would find
    // this one again.
    ASSERT_TRUE(peek_message(&m, 0, 0, 0, true));
    EXPECT_EQ(m.hwnd, h);
    EXPECT_EQ(m.message, 0x903u);
    EXPECT_EQ(m.wparam, 5u);
    EXPECT_EQ(m.lparam, 9);
    // Writing the same value again is no change.
    set_dword(Root::LocalMachine, u"System\\State\\Phone", u"Call", 5);
    EXPECT_FALSE(peek_message(&m, 0, 0, 0, true));
    close_notification(nh);
}

}  // namespace
