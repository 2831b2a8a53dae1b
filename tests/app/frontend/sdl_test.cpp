// The SDL2 front end without a display (the offscreen video driver): keyboard, mouse and
// the remote digits arrive as the phone's messages, in portrait coordinates, in both views.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/frontend/input.h"
#include "app/frontend/sdl_window.h"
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
    EXPECT_EQ(front::phone_key_for(SDLK_UP), 38);
    EXPECT_EQ(front::phone_key_for(SDLK_ESCAPE), 115);
    EXPECT_EQ(front::phone_key_for(SDLK_F1), 114);
    EXPECT_EQ(front::phone_key_for(SDLK_a), 0);
    EXPECT_EQ(front::remote_key_for(SDLK_7), 7);
    EXPECT_EQ(front::remote_key_for(SDLK_8), 0);
}

#else

TEST(FrontendSdl, NotBuilt) { QV_REQUIRE(false, "SDL2 in the build"); }

#endif

}  // namespace
