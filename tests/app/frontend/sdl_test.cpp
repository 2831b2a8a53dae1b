// The SDL2 front end without a display (the offscreen video driver): keyboard, mouse and
// the remote digits arrive as the phone's messages, in portrait coordinates, in both views.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/frontend/input.h"
#include "app/frontend/sdl_window.h"
#include "platform/phone/events.h"
#include "platform/phone/phone.h"
#include "platform/registry/registry.h"
#include "platform/win/win.h"
#include "testsupport.h"

#ifdef QV_HAVE_SDL2
#include <SDL.h>
#endif

using namespace plat;
using namespace plat::win;

namespace {

#ifdef QV_HAVE_SDL2

std::vector<std::string> g_log;
uint32_t g_rc_down, g_rc_up;
int g_ticks = 0;

// Feeds SDL events from inside the loop, then closes the window as a user would.
LResult probe_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    if (msg == g_rc_down || msg == g_rc_up) {
        g_log.push_back(std::string(msg == g_rc_down ? "rc-down " : "rc-up ") + std::to_string(lp));
        return 0;
    }
    switch (msg) {
    case WM_TIMER: {
        ++g_ticks;
        SDL_Event e{};
        if (g_ticks == 1) {
            for (SDL_Keycode k : {SDLK_RETURN, SDLK_1}) {
                e = SDL_Event{};
                e.type = SDL_KEYDOWN;
                e.key.keysym.sym = k;
                SDL_PushEvent(&e);
                e.type = SDL_KEYUP;
                SDL_PushEvent(&e);
            }
            int ww = 0, wh = 0;
            SDL_GetWindowSize(SDL_GetWindowFromID(1), &ww, &wh);
            e = SDL_Event{};
            e.type = SDL_MOUSEBUTTONDOWN;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.x = ww / 4;
            e.button.y = wh / 2;
            SDL_PushEvent(&e);
        } else if (g_ticks == 3) {
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
        }
        return 0;
    }
    case WM_KEYDOWN: g_log.push_back("keydown " + std::to_string(wp)); return 0;
    case WM_KEYUP: g_log.push_back("keyup " + std::to_string(wp)); return 0;
    case WM_LBUTTONDOWN:
        g_log.push_back("pen " + std::to_string(lparam_x(lp)) + "," + std::to_string(lparam_y(lp)));
        return 0;
    case WM_CLOSE: g_log.push_back("close"); break;
    case WM_DESTROY: post_quit_message(7); return 0;
    }
    return def_window_proc(h, msg, wp, lp);
}

class FrontendSdl : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        std::string why;
        QV_REQUIRE(front::sdl_available(&why), "SDL video (" + why + ")");
        reset_for_tests();
        g_log.clear();
        g_ticks = 0;
        ASSERT_TRUE(register_class(WindowClass{u"Probe", probe_proc, 0, 0}));
        g_rc_down = register_window_message(u"OEM_RC_KEYDOWN");
        g_rc_up = register_window_message(u"OEM_RC_KEYUP");
    }
    void TearDown() override { reset_for_tests(); }
};

TEST_P(FrontendSdl, EventsBecomePhoneMessages)
{
    const bool landscape = GetParam();
    Hwnd h = create_window(u"Probe", u"main", WS_VISIBLE, 0, 0, 480, 800, 0);
    set_timer(h, 1, 20);
    front::SdlOptions o;
    o.landscape = landscape;
    o.max_height = landscape ? 480 : 800;
    EXPECT_EQ(front::run_sdl(o), 7);
    // A quarter across and halfway down the window: portrait (120, 400), or in the
    // landscape view (turned a quarter to the left) portrait (239, 200).
    const std::string pen = landscape ? "pen 239,200" : "pen 120,400";
    const std::vector<std::string> want = {"keydown 134", "keyup 134", "rc-down 1", "rc-up 1", pen, "close"};
    EXPECT_EQ(g_log, want);
}

INSTANTIATE_TEST_SUITE_P(Views, FrontendSdl, testing::Values(false, true));

TEST(FrontendSdlKeys, KeyboardMap)
{
    // The arrows go the way they point: Up louder (the program's VK_DOWN), Down softer
    // (VK_UP), Right the next channel, Left the previous one.
    EXPECT_EQ(front::phone_key_for(SDLK_UP), 40);
    EXPECT_EQ(front::phone_key_for(SDLK_DOWN), 38);
    EXPECT_EQ(front::phone_key_for(SDLK_RIGHT), 39);
    EXPECT_EQ(front::phone_key_for(SDLK_LEFT), 37);
    EXPECT_EQ(front::phone_key_for(SDLK_ESCAPE), 115);
    EXPECT_EQ(front::phone_key_for(SDLK_F1), 114);
    EXPECT_EQ(front::phone_key_for(SDLK_a), 0);
    EXPECT_EQ(front::remote_key_for(SDLK_7), 7);
    EXPECT_EQ(front::remote_key_for(SDLK_8), 0);
}

// The bubble and the phone menu are drawn in the window over the screen; the program's
// loop goes on while they are up. With the window's screen box 20 pixels to the unit,
// a sheet at the top has its first button at about (50, 121) in the window.
std::vector<std::string> g_sheet_log;
int g_sheet_ticks = 0;

void click(int x, int y)
{
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
    e.type = SDL_MOUSEBUTTONUP;
    SDL_PushEvent(&e);
}

void key(SDL_Keycode k)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    SDL_PushEvent(&e);
}

uint32_t phone_status()
{
    uint32_t v = 0;
    registry::get_dword(registry::Root::LocalMachine, u"System\\State\\Phone", u"Status", &v);
    return v;
}

LResult sheet_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    switch (msg) {
    case WM_TIMER: {
        phone::Bubble b;
        b.clsid = u"{test}";
        b.id = 1030;
        b.title = u"Reminder";
        b.html = u"<html><body>&quot;News&quot; at noon</body></html>";
        b.window = h;
        b.menu_commands = {106, 107};
        switch (++g_sheet_ticks) {
        case 1: phone::shell_add_bubble(b); break;
        case 4: click(50, 121); break;  // its first soft key
        case 6: phone::shell_add_bubble(b); break;
        case 8: phone::shell_remove_notification(b.clsid, b.id); break;
        case 10: click(50, 121); break;  // gone: the pen
        case 12: key(SDLK_F12); break;
        case 14: click(50, 121); break;  // "Call"
        case 16: click(50, 121); break;  // "call incoming"
        case 18:
            g_sheet_log.push_back((phone_status() & (1u << 17)) ? "ringing" : "quiet");
            key(SDLK_F12);  // open again, and closed with Escape
            break;
        case 20: key(SDLK_ESCAPE); break;
        case 22: click(50, 121); break;  // the pen
        case 24: {
            SDL_Event e{};
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
            break;
        }
        }
        return 0;
    }
    case WM_COMMAND:  // the program takes its bubble away when answered
        g_sheet_log.push_back("command " + std::to_string(wp));
        phone::shell_remove_notification(u"{test}", 1030);
        return 0;
    case WM_LBUTTONDOWN: g_sheet_log.push_back("pen"); return 0;
    case WM_DESTROY: post_quit_message(0); return 0;
    }
    return def_window_proc(h, msg, wp, lp);
}

TEST_P(FrontendSdl, TheBubbleAndThePhoneMenuAreDrawnInTheWindowAndTheLoopGoesOn)
{
    ASSERT_TRUE(register_class(WindowClass{u"SheetProbe", sheet_proc, 0, 0}));
    g_sheet_log.clear();
    g_sheet_ticks = 0;
    phone::cause_event("call end", nullptr);
    Hwnd h = create_window(u"SheetProbe", u"main", WS_VISIBLE, 0, 0, 480, 800, 0);
    set_timer(h, 1, 30);
    front::SdlOptions o;
    o.landscape = GetParam();
    o.max_height = o.landscape ? 480 : 800;
    EXPECT_EQ(front::run_sdl(o), 0);
    phone::cause_event("call end", nullptr);
    const std::vector<std::string> want = {"command 106", "pen", "ringing", "pen"};
    EXPECT_EQ(g_sheet_log, want);
}

#else

TEST(FrontendSdl, NotBuilt) { QV_REQUIRE(false, "SDL2 in the build"); }

#endif

}  // namespace
