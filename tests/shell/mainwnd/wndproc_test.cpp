// The main window procedure message by message: routing to the viewing screen, the close
// guard, the close sequence with a popup in front or a recording running, covering.
#include <gtest/gtest.h>

#include <algorithm>

#include "../doubles.h"
#include "platform/registry/registry.h"

using namespace shelltest;
using namespace plat::win;
using plat::registry::Root;

namespace {

int count(const std::vector<std::string>& v, const std::string& s) { return int(std::count(v.begin(), v.end(), s)); }

class WndProc : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        plat::registry::set_dword(Root::CurrentUser, u"Software\\Quorind\\DMB", u"Run", 0);
    }
    // The program up and running (the deferred start-up done, the view started).
    Hwnd start()
    {
        shell_install(config);
        EXPECT_EQ(create_main_window(1, SW_SHOW), 1);
        main = app_state().mainWindow.load();
        pump();
        view_log.clear();
        return main;
    }
    // Handles everything queued, and the timers due, without waiting.
    int pump()
    {
        Msg m;
        int n = 0;
        while (peek_message(&m, 0, 0, 0, true)) {
            if (m.message == WM_QUIT) {
                quit = true;
                continue;
            }
            dispatch_message(m);
            ++n;
        }
        return n;
    }
    void advance(uint64_t ms)
    {
        for (uint64_t t = 0; t < ms; t += 10) {
            clock.advance(10);
            pump();
        }
    }
    bool shut_down() const { return count(steps(), "shut-down") == 1; }

    Hwnd main = 0;
    bool quit = false;
};

// The splash: the screen black, the text's ink only inside its 50 x 800 label at (262, 0)
// (the text label's box runs from x - 57 to x: its glyph tops face x), centred along it.
TEST_F(WndProc, Splash)
{
    start();
    const auto surface = window_surface(main);
    ASSERT_TRUE(surface);
    ASSERT_EQ(surface->bytes_per_pixel(), 4);
    int inside = 0, outside = 0, first_y = 800, last_y = 0;
    for (int y = 0; y < surface->height; ++y) {
        const uint8_t* row = surface->row(y);
        for (int x = 0; x < surface->width; ++x) {
            const uint8_t* p = row + 4 * x;
            if (p[0] | p[1] | p[2]) {
                (x >= 262 - 57 && x < 262 ? inside : outside) += 1;
                first_y = std::min(first_y, y);
                last_y = std::max(last_y, y);
            }
        }
    }
    EXPECT_GT(inside, 200);
    EXPECT_EQ(outside, 0);
    // Centred: as much room before the text as after it.
    EXPECT_NEAR(first_y, 800 - 1 - last_y, 4);
}

TEST_F(WndProc, EventRouting)
{
    start();
    for (uint32_t code : {0x0FFFu, 0x1000u, 0x2013u, 0x2FFFu, 0x3000u, 0x9000u})
        post_message(main, WM_DMB_EVENT, code, 5);
    pump();
    EXPECT_EQ(view_log, (std::vector<std::string>{"event 1000 5", "event 2013 5", "event 2fff 5"}));
}

TEST_F(WndProc, InputReachesTheViewOrTheWindowInFront)
{
    start();
    post_message(main, WM_KEYDOWN, 38, 0);
    post_message(main, WM_KEYUP, 38, 0);
    post_message(main, WM_LBUTTONDOWN, 0, make_lparam(10, 700));
    post_message(main, WM_MOUSEMOVE, 0, make_lparam(11, 701));
    post_message(main, WM_LBUTTONUP, 0, make_lparam(12, 702));
    pump();
    send_message(main, WM_TIMER, 1, 0);
    post_message(main, WM_COMMAND, 0x10007, 0);
    post_message(main, app_state().rcKeyUp.load(), 0, 2);
    post_message(main, 0x904, 0x20000, 0);
    post_message(main, 0x90C, 0, 0);
    pump();
    EXPECT_EQ(view_log, (std::vector<std::string>{"key_down 38", "key_up 38", "pen_down 10,700", "pen_move 11,701",
                                                  "pen_up 12,702", "timer 1", "command 7", "remote 2",
                                                  "phone_state 20000", "earjack"}));

    // With a popup in front, keys go to it unchanged.
    static std::vector<uint32_t> popup_keys;
    popup_keys.clear();
    WindowClass wc;
    wc.name = u"Popup";
    wc.proc = [](Hwnd h, uint32_t msg, WParam wp, LParam lp) -> LResult {
        if (msg == WM_KEYDOWN)
            popup_keys.push_back(uint32_t(wp));
        return def_window_proc(h, msg, wp, lp);
    };
    ASSERT_TRUE(register_class(wc));
    const Hwnd popup = create_window(u"Popup", u"", WS_VISIBLE, 0, 0, 100, 100, main);
    app_state().topWindow = popup;
    view_log.clear();
    post_message(main, WM_KEYDOWN, 40, 0);
    pump();
    EXPECT_TRUE(view_log.empty());
    EXPECT_EQ(popup_keys, std::vector<uint32_t>{40});
}

// 0x3FF holds closes back for 2 s; a second 0x3FF restarts the 2 s; a close that came
// meanwhile is carried out when the guard ends.
TEST_F(WndProc, CloseGuard)
{
    start();
    post_message(main, WM_CLOSE_GUARD, 0, 0);
    pump();
    advance(1500);
    post_message(main, WM_CLOSE_GUARD, 0, 0);  // restarts the 2 s
    post_message(main, WM_CLOSE, 0, 0);
    pump();
    advance(1900);  // 3400 ms after the first, 1900 after the second
    EXPECT_FALSE(shut_down());
    EXPECT_EQ(count(steps(), "close held by the guard"), 1);
    advance(200);
    EXPECT_TRUE(shut_down());
    EXPECT_TRUE(quit);

    // A second destroy after the shut-down only quits again.
    const auto before = steps().size();
    quit = false;
    send_message(main, WM_DESTROY, 0, 0);
    pump();
    EXPECT_EQ(steps().size(), before + 1);
    EXPECT_EQ(steps().back(), "quit");
    EXPECT_TRUE(quit);
}

TEST_F(WndProc, DestroyDuringTheGuardIsNotLost)
{
    start();
    send_message(main, WM_CLOSE_GUARD, 0, 0);
    post_message(main, WM_DESTROY, 0, 0);  // the power thread's close already went through
    pump();
    EXPECT_FALSE(shut_down());
    advance(2100);
    EXPECT_TRUE(shut_down());
}

TEST_F(WndProc, CloseWithAPopupInFront)
{
    struct Case {
        uint32_t power_state;
        bool program_ends;
    };
    for (const Case c : {Case{kAppPowerAwake, false}, Case{kAppPowerPoweringDown, true}}) {
        SCOPED_TRACE(c.power_state);
        TearDown();
        SetUp();
        start();
        static int popup_closes;
        popup_closes = 0;
        WindowClass wc;
        wc.name = u"Popup";
        wc.proc = [](Hwnd h, uint32_t msg, WParam wp, LParam lp) -> LResult {
            if (msg == WM_CLOSE)
                ++popup_closes;
            return def_window_proc(h, msg, wp, lp);
        };
        ASSERT_TRUE(register_class(wc));
        const Hwnd popup = create_window(u"Popup", u"", WS_VISIBLE, 0, 0, 100, 100, main);
        set_active_window(popup);
        app_state().powerState = c.power_state;
        post_message(main, WM_CLOSE, 0, 0);
        pump();
        EXPECT_EQ(popup_closes, 1);
        EXPECT_EQ(shut_down(), c.program_ends);
        if (c.program_ends) {
            // The phone waits for this event before it powers off.
            EXPECT_EQ(count(steps(), "set EVT_VylDMB_Finished"), 1);
        }
    }
}

TEST_F(WndProc, CloseFinishesARecordingFirst)
{
    doubles->recording = kRecordActive;
    start();
    post_message(main, WM_CLOSE, 0, 0);
    pump();
    ASSERT_GE(view_log.size(), 1u);
    EXPECT_EQ(view_log.front(), "finish_recording 0,0");
    EXPECT_TRUE(shut_down());
}

// Another program's window taller than three quarters of the screen covers the program;
// exactly three quarters does not. Coming back to the front uncovers it.
TEST_F(WndProc, CoveredAndUncovered)
{
    start();
    WindowClass wc;
    wc.name = u"Other";
    wc.proc = def_window_proc;
    ASSERT_TRUE(register_class(wc));
    const int screen_h = get_system_metrics(SM_CYSCREEN);
    for (int height : {screen_h * 3 / 4, screen_h * 3 / 4 + 1}) {
        SCOPED_TRACE(height);
        // Disabled: it takes the foreground without becoming this thread's active window,
        // as another program's window would.
        const Hwnd other = create_window(u"Other", u"", WS_VISIBLE | WS_DISABLED, 0, 0, 480, height, 0);
        set_foreground_window(other);
        // The phone's shell names the program in front.
        plat::registry::set_string(Root::CurrentUser, u"System\\State\\Shell", u"Active Application", u"\x1bOther");
        post_message(main, 0x903, 0, 0);
        pump();
        EXPECT_EQ(app_state().covered.load(), height > screen_h * 3 / 4 ? 1u : 0u);
        destroy_window(other);
    }
    uint32_t pause = 0;
    plat::registry::get_dword(Root::CurrentUser, u"Software\\Quorind\\DMB", u"PauseVideo", &pause);
    EXPECT_EQ(pause, 1u);
    EXPECT_FALSE(plat::phone::backlight().on);

    // The program is in front again.
    view_log.clear();
    plat::registry::set_string(Root::CurrentUser, u"System\\State\\Shell", u"Active Application", u"\x1bQV");
    pump();  // the registry notification posts 0x903
    EXPECT_EQ(app_state().covered.load(), 0u);
    EXPECT_TRUE(plat::phone::backlight().on);
    EXPECT_EQ(view_log, std::vector<std::string>{"event 1013 0"});  // display resume
}

// A burst of phone events leaves a notice of the program in front queued for each; the
// state is read as it is when one is handled, so the ones queued behind it are taken
// with it and what follows them (a power-down's close) is not kept waiting.
TEST_F(WndProc, QueuedNoticesOfTheProgramInFrontAreHandledAsOne)
{
    start();
    plat::registry::set_string(Root::CurrentUser, u"System\\State\\Shell", u"Active Application", u"\x1bQV");
    pump();
    const int before = count(steps(), "active app: own");
    for (int i = 0; i < 1000; ++i)
        post_message(main, 0x903, 0, 0);
    EXPECT_LE(pump(), 2);
    EXPECT_EQ(count(steps(), "active app: own"), before + 1);
}

// Uncovered, the backlight is held at full power while pictures may show: a video service
// playing or paused, or a stored file open (pictures or sound); not for an audio service,
// nor while nothing plays.
TEST_F(WndProc, UncoveredKeepsTheBacklightForPictures)
{
    struct Case {
        uint32_t media, tune_flags, track_flags;
        bool held;
    };
    const Case cases[] = {
        {2, 0x02, 0, true},    {3, 0x02, 0, true},     {2, 0x01, 0, false}, {2, 0x01, 0x02, true},
        {3, 0x01, 0x01, true}, {1, 0x02, 0x03, false}, {0, 0x02, 0, false},
    };
    WindowClass wc;
    wc.name = u"Other";
    wc.proc = def_window_proc;
    ASSERT_TRUE(register_class(wc));
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.media << "/" << c.tune_flags << "/" << c.track_flags);
        const Hwnd other = create_window(u"Other", u"", WS_VISIBLE | WS_DISABLED, 0, 0, 480, 800, 0);
        set_foreground_window(other);
        plat::registry::set_string(Root::CurrentUser, u"System\\State\\Shell", u"Active Application", u"\x1bOther");
        post_message(main, 0x903, 0, 0);
        pump();
        ASSERT_EQ(app_state().covered.load(), 1u);
        ASSERT_EQ(plat::phone::power_requirements_held(), 0u);
        destroy_window(other);
        doubles->media_now = c.media;
        doubles->tune_flags = c.tune_flags;
        doubles->track_flags = c.track_flags;
        plat::registry::set_string(Root::CurrentUser, u"System\\State\\Shell", u"Active Application", u"\x1bQV");
        pump();
        ASSERT_EQ(app_state().covered.load(), 0u);
        EXPECT_EQ(plat::phone::power_requirements_held(), c.held ? 1u : 0u);
    }
}

// The registry notifications: a phone status change outside the call bits sends nothing;
// after the shut-down nothing arrives any more.
TEST_F(WndProc, RegistryNotifications)
{
    start();
    const auto status = [](uint32_t v) {
        plat::registry::set_dword(Root::LocalMachine, u"System\\State\\Phone", u"Status", v);
    };
    status(0x1);
    status(0x4000001);  // bits outside 0x20030000
    pump();
    EXPECT_TRUE(view_log.empty());
    status(0x20000);
    plat::registry::set_dword(Root::LocalMachine, u"Software\\Lorvane\\MMSC", u"MediaPlaying", 1);
    plat::registry::set_dword(Root::CurrentUser, u"ControlPanel\\MotionSensor", u"EtiquetteRun", 1);
    plat::registry::set_dword(Root::LocalMachine, u"System\\State\\Quorind\\Earjack", u"EarJackStatus", 1);
    plat::registry::set_string(Root::LocalMachine, u"System\\State\\Shell\\Notifications\\Active", u"CLSID", u"{x}");
    pump();
    EXPECT_EQ(view_log, (std::vector<std::string>{"phone_state 20000", "route_audio", "apply_etiquette", "earjack",
                                                  "check_bubble"}));

    post_message(main, WM_CLOSE, 0, 0);
    pump();
    ASSERT_TRUE(shut_down());
    view_log.clear();
    status(0x20000000);
    plat::registry::set_dword(Root::LocalMachine, u"System\\State\\Quorind\\Earjack", u"EarJackStatus", 0);
    EXPECT_EQ(pump(), 0);
}

}  // namespace
