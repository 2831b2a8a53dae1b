// The viewing screen as far as it goes: it shows the overlay everywhere, turns keys and
// remote keys into channel steps and closing, follows a scan it started to its end and
// reselects the service being watched when a new service table arrives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/win/win.h"
#include "system/app_state.h"
#include "ui/screens/view_screen.h"

using namespace plat;
using namespace plat::win;

namespace {

// Calls made through the fake services, in order, with their arguments. The tests compare the
// whole log, so an extra, missing or reordered call fails just as a wrong argument does.
std::vector<std::string> g_calls;
std::vector<uint32_t> g_messages;

LResult main_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    // WM_CLOSE is recorded and swallowed. Passed on to def_window_proc it would destroy the window
    // by default, and later steps of the same test still need it.
    if (msg == WM_CLOSE) {
        g_messages.push_back(msg);
        return 0;
    }
    return def_window_proc(h, msg, wp, lp);
}

class ViewScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        reset_for_tests();
        g_calls.clear();
        g_messages.clear();
        ASSERT_TRUE(register_class(WindowClass{u"QVTest", main_proc, 0, 0}));
        main = create_window(u"QVTest", u"QV", WS_VISIBLE, 0, 0, 480, 800, 0);
        g_app.mainWindow = main;
        g_app.topWindow = main;
        // These message numbers are handed out at run time, so the tests read them back from g_app
        // instead of using constants.
        g_app.rcKeyDown = register_window_message(u"OEM_RC_KEYDOWN");
        g_app.rcKeyLong = register_window_message(u"OEM_RC_KEYLONG");
        g_app.rcKeyUp = register_window_message(u"OEM_RC_KEYUP");
        // Each fake that stands for an action logs itself and, where a result is needed, returns a
        // fixed one. Those capturing this read kind and gone at the time of the call, so a test
        // can change either after the view has been built.
        ViewServices s;
        s.chlist_step = [](int up) { g_calls.push_back("step " + std::to_string(up)); return 1; };
        s.chlist_rescan = [] { g_calls.push_back("rescan"); return 1; };
        s.scan_adopt = [] { g_calls.push_back("adopt"); };
        s.chlist_tune_default = [] { g_calls.push_back("tune default"); return 1; };
        s.chlist_rebuild = [this] { g_calls.push_back("rebuild"); return gone; };
        s.chlist_select_service = [](uint32_t n, int force) {
            g_calls.push_back("select " + std::to_string(n) + " " + std::to_string(force));
            return 1;
        };
        s.current_kind = [this] { return kind; };
        s.current_service = [] { return 12u; };
        s.si_filters_stop = [] { g_calls.push_back("filters stop"); };
        view = std::make_unique<CViewScreen>(main, s);
        ASSERT_TRUE(view->ok());
    }
    void TearDown() override
    {
        // The view goes first, while the window handles in g_app are still set and the platform
        // state has not been reset.
        view.reset();
        g_app.mainWindow = 0;
        g_app.topWindow = 0;
        reset_for_tests();
    }
    // Empties the message queue. A posted message reaches main_proc only when it is dispatched
    // here, so a test must pump before it looks at g_messages.
    void pump()
    {
        Msg m;
        while (peek_message(&m, 0, 0, 0, true))
            dispatch_message(m);
    }
    Hwnd main = 0;
    std::unique_ptr<CViewScreen> view;
    uint32_t kind = 2;
    // What chlist_rebuild returns: nonzero means the watched service is not in the new table,
    // which suppresses the reselection.
    int gone = 0;
};

TEST_F(ViewScreenTest, TheWholeScreenIsTheOverlayKeyColour)
{
    // Both extreme corners and the centre of the 480 by 800 screen; 479, 799 is the last pixel
    // inside it.
    for (auto [x, y] : {std::pair{0, 0}, {479, 799}, {240, 400}})
        EXPECT_EQ(gdi::get_pixel(view->back_dc(), x, y), CViewScreen::kKeyColour);
    gdi::Hdc dc = get_dc(main);
    EXPECT_EQ(view->blit_backbuffer(dc, 0, 0, 480, 800, 1), 1);
    EXPECT_EQ(gdi::get_pixel(dc, 100, 700), CViewScreen::kKeyColour);
    release_dc(main, dc);
}

TEST_F(ViewScreenTest, KeysAndRemoteKeysStepTheChannelOrClose)
{
    const uint32_t down = g_app.rcKeyDown, lng = g_app.rcKeyLong, up = g_app.rcKeyUp;
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> remote;  // (message, key); empty: key_down
        uint32_t vk;
        std::vector<std::string> calls;
        bool closes;
    };
    // All cases run on one view, so key state left by one would show in the next. A remote key
    // acts on release and only after its own press: down 2, up 2 gives "step 1", but a long press
    // in between cancels it. The lone release that follows checks that no press is still
    // remembered.
    const Case cases[] = {
        {"right key", {}, 39, {"step 1"}, false},
        {"left key", {}, 37, {"step 0"}, false},
        {"end key", {}, 115, {}, true},
        {"other key", {}, 38, {}, false},
        {"remote next", {{down, 2}, {up, 2}}, 0, {"step 1"}, false},
        {"remote previous", {{down, 3}, {up, 3}}, 0, {"step 0"}, false},
        {"remote after a long press", {{down, 2}, {lng, 2}, {up, 2}}, 0, {}, false},
        {"remote up without a press", {{up, 2}}, 0, {}, false},
        {"remote end", {{down, 1}, {up, 1}}, 0, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        g_messages.clear();
        if (c.remote.empty())
            view->key_down(0, c.vk);
        for (auto [msg, key] : c.remote)
            view->remote_key(0, msg, key);
        pump();
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(!g_messages.empty(), c.closes);
    }
}

TEST_F(ViewScreenTest, AKeyGoesToTheWindowInFront)
{
    Hwnd popup = create_window(u"QVTest", u"popup", WS_VISIBLE, 0, 0, 100, 100, main);
    g_app.topWindow = popup;
    view->key_down(0, 39);
    EXPECT_TRUE(g_calls.empty());
    Msg m;
    // The message is taken off the queue without being dispatched, so its target window and key
    // can be checked. The key must be forwarded to the popup, and the channel must not step.
    ASSERT_TRUE(peek_message(&m, 0, 0, 0, true));
    EXPECT_EQ(m.hwnd, popup);
    EXPECT_EQ(m.message, uint32_t(WM_KEYDOWN));
    EXPECT_EQ(m.wparam, 39u);
}

TEST_F(ViewScreenTest, AScanItStartedEndsWithTheListsBuiltAndTheFirstServiceTuned)
{
    // Progress before the end changes nothing; a scan nobody started is left alone.
    view->on_app_message(DMBEVT_SI_PROGRESS, 0x30000);
    EXPECT_TRUE(g_calls.empty());
    view->stop_and_rescan();
    // 0x10005 is progress short of the end, so the log still holds only the rescan.
    view->on_app_message(DMBEVT_SI_PROGRESS, 0x10005);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"rescan"}));
    view->on_app_message(DMBEVT_SI_PROGRESS, 0x30000);
    // The first 0x30000 finishes the scan; the repeated one must not adopt the lists or tune a
    // second time.
    view->on_app_message(DMBEVT_SI_PROGRESS, 0x30000);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"rescan", "adopt", "tune default"}));
}

TEST_F(ViewScreenTest, ANewServiceTableReselectsTheServiceUnlessItIsGone)
{
    view->on_app_message(DMBEVT_SERVICE_LIST_CHANGED, 0);
    // 12 is what current_service reports, and the 0 shows that the reselection is not forced.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"rebuild", "select 12 0"}));
    g_calls.clear();
    gone = 1;
    view->on_app_message(DMBEVT_SERVICE_LIST_CHANGED, 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"rebuild"}));
    g_calls.clear();
    gone = 0;
    kind = 0;  // nothing tuned yet
    view->on_app_message(DMBEVT_SERVICE_LIST_CHANGED, 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"rebuild"}));
    // Codes outside the routed range are dropped.
    g_calls.clear();
    view->on_app_message(0x3000 | DMBEVT_SERVICE_LIST_CHANGED, 0);
    // This code is routed and stops the filters. One comparison covers both calls: had the
    // previous one got through, "rebuild" would stand first in the log.
    view->on_app_message(DMBEVT_SDT_DONE, 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"filters stop"}));
}

}  // namespace
