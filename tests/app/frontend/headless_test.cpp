// The headless front end: scripted input reaches the right windows in order, time runs
// on the virtual clock, screenshots are real PNGs, and a script stuck in a dialog fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/frontend/headless.h"
#include "app/frontend/input.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/phone/phone.h"
#include "platform/registry/registry.h"
#include "platform/win/win.h"
#include "testsupport.h"

using namespace plat;
using namespace plat::win;

namespace {

std::vector<std::string> g_log;
uint32_t g_rc_down, g_rc_long, g_rc_up;

LResult logging_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    std::string who = window_title(h) == u"main" ? "main" : "popup";
    if (msg == g_rc_down || msg == g_rc_long || msg == g_rc_up) {
        const char* what = msg == g_rc_down ? "rc-down" : msg == g_rc_long ? "rc-long" : "rc-up";
        g_log.push_back(who + " " + what + " " + std::to_string(lp));
        return 0;
    }
    switch (msg) {
    case WM_KEYDOWN: g_log.push_back(who + " keydown " + std::to_string(wp)); return 0;
    case WM_KEYUP: g_log.push_back(who + " keyup " + std::to_string(wp)); return 0;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: {
        const char* what = msg == WM_LBUTTONDOWN ? "down" : msg == WM_MOUSEMOVE ? "move" : "up";
        g_log.push_back(who + " pen" + what + " " + std::to_string(lparam_x(lp)) + "," + std::to_string(lparam_y(lp)));
        return 0;
    }
    case WM_TIMER: g_log.push_back(who + " timer at " + std::to_string(clock_now_ms())); return 0;
    case WM_USER + 5: g_log.push_back(who + " user " + std::to_string(wp) + " " + std::to_string(lp)); return 0;
    }
    return def_window_proc(h, msg, wp, lp);
}

class FrontendHeadless : public testing::Test {
protected:
    void SetUp() override
    {
        reset_for_tests();
        g_log.clear();
        ASSERT_TRUE(register_class(WindowClass{u"Log", logging_proc, 0, 0}));
        g_rc_down = register_window_message(u"OEM_RC_KEYDOWN");
        g_rc_long = register_window_message(u"OEM_RC_KEYLONG");
        g_rc_up = register_window_message(u"OEM_RC_KEYUP");
    }
    void TearDown() override { reset_for_tests(); }
};

TEST_F(FrontendHeadless, ScriptErrorsNameTheLine)
{
    struct Case {
        const char* script;
        bool ok;
    } cases[] = {{"key 38\n# note\n\ntap 1 2\n", true},
                 {"key\n", false},
                 {"key 38 sideways\n", false},
                 {"pen hover 1 2\n", false},
                 {"tap 1\n", false},
                 {"remote 1 twice\n", false},
                 {"post Main 0x400 1\n", false},
                 {"advance -5\n", false},
                 {"advance 1x\n", false},
                 {"wait 100\n", false},
                 {"wait x first picture\n", false},
                 {"wait 5000 first picture\n", true},
                 {"screenshot a.png landscape\n", true},
                 {"screenshot a.png sideways\n", false},
                 {"dance\n", false}};
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(front::check_script(c.script, &error), c.ok) << c.script;
        if (!c.ok) {
            EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
        }
    }
}

TEST_F(FrontendHeadless, InputReachesTheRightWindowsInOrder)
{
    // The clock goes in before the timer is set, so the timer runs on it.
    VirtualClock clock(1000);
    set_clock(&clock);
    Hwnd main = create_window(u"Log", u"main", WS_VISIBLE, 0, 0, 480, 800, 0);
    create_window(u"Log", u"popup", WS_VISIBLE, 100, 200, 200, 100, main);
    set_timer(main, 1, 300);
    front::HeadlessOptions options;
    options.virtual_clock = false;
    auto dir = qvtest::scratch_dir("frontend_headless");
    const std::string shot = (dir / "s.png").string();
    auto r = front::run_headless("key 38\n"          // to the active window: the popup
                                 "tap 150 250\n"     // on the popup, in its coordinates
                                 "pen down 10 10\n"  // on the main window
                                 "pen move 12 14\n"
                                 "pen up 12 14\n"
                                 "remote 2\n"  // remote keys go to the program's window
                                 "remote 4 down\n"
                                 "advance 1300\n"  // long once, after 1000 ms
                                 "remote 4 up\n"
                                 "post Log 0x405 7 -1\n"  // the top-most window of the class
                                 "screenshot " +
                                     shot + "\n",
                                 options);
    set_clock(nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.steps_run, 11);
    const std::vector<std::string> want = {
        "popup keydown 38",   "popup keyup 38",     "popup pendown 50,50", "popup penup 50,50", "main pendown 10,10",
        "main penmove 12,14", "main penup 12,14",   "main rc-down 2",      "main rc-up 2",      "main rc-down 4",
        "main timer at 1300", "main timer at 1600", "main timer at 1900",  "main rc-long 4",    "main timer at 2200",
        "main rc-up 4",       "popup user 7 -1"};  // post finds the top-most of the class
    EXPECT_EQ(g_log, want);
    QV_REQUIRE_TOOL("ffprobe");
    auto probe = qvtest::run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + shot);
    EXPECT_EQ(probe.output, "480,800\n");
}

// On the real clock an advance sleeps until its end rather than polling, but wakes for
// what falls due before it: the held remote key's long press comes while the key is
// held, once however long it is held (the program repeats a held key itself).
TEST_F(FrontendHeadless, ARealTimeAdvanceWakesForAHeldRemoteKey)
{
    create_window(u"Log", u"main", WS_VISIBLE, 0, 0, 480, 800, 0);
    front::HeadlessOptions options;
    options.virtual_clock = false;
    options.poll_ms = 20;
    auto r = front::run_headless("remote 4 down\n"
                                 "advance 2500\n"
                                 "remote 4 up\n",
                                 options);
    ASSERT_TRUE(r.ok) << r.error;
    const std::vector<std::string> want = {"main rc-down 4", "main rc-long 4", "main rc-up 4"};
    EXPECT_EQ(g_log, want);
}

// Paints a red block in the portrait screen's top-left corner and a blue one below it.
LResult marked_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    if (msg == WM_PAINT) {
        PaintStruct ps;
        gdi::Hdc dc = begin_paint(h, &ps);
        gdi::Hbrush red = gdi::create_solid_brush(0x0000FF), blue = gdi::create_solid_brush(0xFF0000);
        gdi::fill_rect(dc, gdi::Rect{0, 0, 40, 20}, red);
        gdi::fill_rect(dc, gdi::Rect{0, 20, 40, 60}, blue);
        gdi::delete_object(red);
        gdi::delete_object(blue);
        end_paint(h, &ps);
        return 0;
    }
    return def_window_proc(h, msg, wp, lp);
}

// A landscape screenshot is the screen as the phone is held: the portrait screen turned
// a quarter to the left, so the portrait top-left corner lands bottom-left.
// Checked pixel by pixel with ffmpeg decoding both PNGs.
TEST_F(FrontendHeadless, LandscapeScreenshotIsThePortraitScreenTurnedLeft)
{
    QV_REQUIRE_TOOL("ffmpeg");
    ASSERT_TRUE(register_class(WindowClass{u"Marked", marked_proc, 0, 0}));
    create_window(u"Marked", u"main", WS_VISIBLE, 0, 0, 480, 800, 0);
    auto dir = qvtest::scratch_dir("frontend_headless_landscape");
    const std::string portrait = (dir / "p.png").string(), landscape = (dir / "l.png").string();
    auto r = front::run_headless("advance 10\nscreenshot " + portrait + "\nscreenshot " + landscape + " landscape\n");
    ASSERT_TRUE(r.ok) << r.error;
    auto raw = [](const std::string& png) {
        return qvtest::run("ffmpeg -v error -i " + png + " -f rawvideo -pix_fmt rgb24 -").output;
    };
    const std::string p = raw(portrait), l = raw(landscape);
    ASSERT_EQ(p.size(), 480u * 800 * 3);
    ASSERT_EQ(l.size(), 800u * 480 * 3);
    auto px = [](const std::string& img, int w, int x, int y) { return img.substr((size_t(y) * w + x) * 3, 3); };
    EXPECT_EQ(px(p, 480, 5, 5), std::string("\xff\x00\x00", 3));     // red, portrait top-left
    EXPECT_EQ(px(l, 800, 5, 474), std::string("\xff\x00\x00", 3));   // landscape bottom-left
    EXPECT_EQ(px(l, 800, 30, 474), std::string("\x00\x00\xff", 3));  // blue to its right
    int differ = 0;
    for (int v = 0; v < 480; ++v)
        for (int u = 0; u < 800; ++u)
            differ += px(l, 800, u, v) != px(p, 480, 479 - v, u);
    EXPECT_EQ(differ, 0);
}

intptr_t stuck_dialog(Hwnd, uint32_t, WParam, LParam) { return 0; }

LResult opener_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    if (msg == WM_KEYDOWN) {
        g_log.push_back("dialog " + std::to_string(dialog_box(h, Rect{0, 0, 100, 100}, stuck_dialog, 0)));
        return 0;
    }
    return def_window_proc(h, msg, wp, lp);
}

TEST_F(FrontendHeadless, AScriptEndingInsideADialogFailsInsteadOfHanging)
{
    ASSERT_TRUE(register_class(WindowClass{u"Opener", opener_proc, 0, 0}));
    create_window(u"Opener", u"main", WS_VISIBLE, 0, 0, 480, 800, 0);
    auto r = front::run_headless("key 134\nadvance 50\n");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("modal"), std::string::npos) << r.error;
    // The dialog loop gave up and the outer loop ended with it.
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], "dialog -1");
    EXPECT_EQ(modal_depth(), 0);
}

TEST_F(FrontendHeadless, PostToAMissingWindowFails)
{
    create_window(u"Log", u"main", WS_VISIBLE, 0, 0, 480, 800, 0);
    auto r = front::run_headless("post Nobody 0x400 0 0\nkey 38\n");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("line 1"), std::string::npos);
}

// A program's close: WM_CLOSE posts WM_DESTROY after a 200 ms timer (as a shut-down
// that takes a while), WM_DESTROY posts WM_QUIT with 3; or it ignores WM_CLOSE; or it
// quits on its own at the first key.
int g_close_mode;
LResult closing_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    switch (msg) {
    case WM_CLOSE:
        g_log.push_back("close");
        if (g_close_mode == 0)
            set_timer(h, 7, 200);
        return 0;
    case WM_TIMER:
        kill_timer(h, 7);
        post_message(h, WM_DESTROY, 0, 0);
        return 0;
    case WM_DESTROY:
        g_log.push_back("destroy at " + std::to_string(clock_now_ms()));
        post_quit_message(3);
        return 0;
    case WM_KEYDOWN:
        if (g_close_mode == 2)
            post_quit_message(4);
        return 0;
    }
    return def_window_proc(h, msg, wp, lp);
}

TEST_F(FrontendHeadless, CloseRunsUntilTheProgramQuitsOrTimesOut)
{
    ASSERT_TRUE(register_class(WindowClass{u"Closing", closing_proc, 0, 0}));
    struct Case {
        int mode;
        std::string script;
        bool ok;
        int exit_code;
        const char* error;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {0, "advance 100\nclose\nkey 38\n", true, 3, "", {"close", "destroy at 1300"}},
        {1, "close\n", false, 1, "did not quit", {"close"}},
        {2, "key 38\nadvance 100\nclose\n", false, 4, "quit before the script ended", {}},
        // The step itself closed the program before the loop came back for "closes".
        {2, "key 38\ncloses 500\n", true, 4, "", {}},
        {2, "key 38\nadvance 100\ncloses 500\n", false, 4, "quit before the script ended", {}},
        // The program's run: its script's last step closed it before the runner's close.
        {2, front::with_closing_step("key 38\n"), true, 4, "", {}},
        {2, front::with_closing_step("key 38\nadvance 100\n"), false, 4, "quit before the script ended", {}},
        // The runner's close is no line of the script.
        {1, front::with_closing_step("advance 10\n"), false, 1, "did not quit", {"close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        reset_for_tests();
        ASSERT_TRUE(register_class(WindowClass{u"Closing", closing_proc, 0, 0}));
        g_log.clear();
        g_close_mode = c.mode;
        create_window(u"Closing", u"main", WS_VISIBLE, 0, 0, 480, 800, 0);
        front::HeadlessOptions options;
        options.close_timeout_ms = 1000;
        auto r = front::run_headless(c.script, options);
        EXPECT_EQ(r.ok, c.ok) << r.error;
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_EQ(g_log, c.log);
    }
}

// A stop asked from outside the loop (as a signal handler asks it) closes the program
// in the middle of a long real-time advance: the loop is woken for it, not left asleep
// until the advance ends. A watchdog closes the program itself when the wake never came.
TEST_F(FrontendHeadless, AStopAskedFromOutsideWakesALongAdvance)
{
    ASSERT_TRUE(register_class(WindowClass{u"Closing", closing_proc, 0, 0}));
    g_close_mode = 0;
    const Hwnd main = create_window(u"Closing", u"main", WS_VISIBLE, 0, 0, 480, 800, 0);
    static std::atomic<bool> stop{false};
    stop = false;
    std::atomic<bool> ended{false}, watchdog_closed{false};
    std::thread asker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
        front::wake_headless_loop();
        for (int i = 0; i < 600 && !ended; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!ended) {
            watchdog_closed = true;
            post_message(main, WM_CLOSE, 0, 0);
        }
    });
    front::HeadlessOptions options;
    options.virtual_clock = false;
    options.poll_ms = 20;
    options.stop_requested = [] { return stop.load(); };
    const auto r = front::run_headless(front::with_closing_step("advance 600000\n"), options);
    ended = true;
    asker.join();
    EXPECT_FALSE(watchdog_closed) << "the loop slept through the stop";
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exit_code, 3);
}

}  // namespace

// A wait lets time pass until the program reports its text, and fails when its time is
// up first. Here the program "reports" the text when the virtual clock reaches 1500.
TEST_F(FrontendHeadless, WaitEndsWhenTheTextIsReportedAndFailsWhenTimeIsUp)
{
    ASSERT_TRUE(register_class(WindowClass{u"Closing", closing_proc, 0, 0}));
    struct Case {
        const char* script;
        bool ok;
        uint64_t clock_after;  // virtual time when the script ended
    } cases[] = {
        {"wait 5000 first picture\n", true, 1500},
        {"wait 100 first picture\n", false, 1100},
        {"wait 5000 first sound\n", false, 6000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        reset_for_tests();
        ASSERT_TRUE(register_class(WindowClass{u"Closing", closing_proc, 0, 0}));
        create_window(u"Closing", u"main", WS_VISIBLE, 0, 0, 480, 800, 0);
        front::HeadlessOptions options;
        uint64_t ended = 0;
        options.reached = [&ended](const std::string& text) {
            ended = clock_now_ms();
            return text == "first picture" && clock_now_ms() >= 1500;
        };
        auto r = front::run_headless(c.script, options);
        EXPECT_EQ(r.ok, c.ok) << r.error;
        EXPECT_EQ(ended, c.clock_after);
        if (!c.ok) {
            EXPECT_NE(r.error.find("line 1: '"), std::string::npos) << r.error;
        }
    }
}

// The runner's own close after the script is not a line of it: a message box that
// comes with nothing left to answer it says so, rather than naming a line the person
// never wrote.
TEST_F(FrontendHeadless, AMessageBoxAfterTheLastStepNamesNoLine)
{
    std::string error;
    ASSERT_TRUE(front::prepare_headless(front::with_closing_step("phone battery low\n"), false, &error)) << error;
    plat::phone::create_process(u"\\Windows\\MsgBox2.exe", u"0 QV QV Low_battery 5000");
    const std::string failure = front::headless_failure();
    EXPECT_NE(failure.find("after the script's last step"), std::string::npos) << failure;
    EXPECT_EQ(failure.find("line"), std::string::npos) << failure;
    plat::phone::set_msgbox_presenter(nullptr);
}

// The phone as the person finds it is set before the program starts; an event of a
// moment at the head of the script (a power-down here) waits for the running program,
// and so does everything after it.
TEST_F(FrontendHeadless, EventsOfAMomentAtTheHeadWaitForTheRunningProgram)
{
    ASSERT_TRUE(register_class(WindowClass{u"Closing", closing_proc, 0, 0}));
    g_close_mode = 0;
    plat::registry::clear();
    const std::string script = front::with_closing_step("phone earphone in\nphone power down\nphone battery low\n");
    std::string error;
    ASSERT_TRUE(front::prepare_headless(script, false, &error)) << error;
    auto dword = [](const char16_t* key, const char16_t* name) {
        uint32_t v = 99;
        plat::registry::get_dword(plat::registry::Root::LocalMachine, key, name, &v);
        return v;
    };
    EXPECT_EQ(dword(u"System\\State\\Quorind\\Earjack", u"EarJackStatus"), 1u) << "the state before the start";
    EXPECT_EQ(dword(u"System\\State\\Hardware\\Vexa", u"BatteryStatus"), 99u) << "after a moment, before the start";
    const Handle down = create_event(u"OEM/EnterPoweringDown", EventReset::Auto, false);
    EXPECT_EQ(wait(down, 0), kWaitTimeout) << "the power-down came before the program";

    create_window(u"Closing", u"main", WS_VISIBLE, 0, 0, 480, 800, 0);
    const auto r = front::run_headless(script);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(wait(down, 0), kWaitObject0) << "the power-down never came";
    EXPECT_EQ(dword(u"System\\State\\Hardware\\Vexa", u"BatteryStatus"), 2u);
    close_handle(down);
}
