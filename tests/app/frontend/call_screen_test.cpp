// The phone's call screen: in front of the program and shown on the screen while a call
// holds the display, yet never the program's active window nor its main window, and
// taking no pen; when it goes, the program is in front again as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frontend/call_screen.h"
#include "app/frontend/input.h"
#include "platform/display/compositor.h"
#include "platform/gdi/gdi.h"
#include "platform/phone/events.h"
#include "platform/registry/registry.h"
#include "platform/win/win.h"
#include "testsupport.h"

using namespace plat;
using namespace plat::win;

namespace {

std::vector<std::string> g_log;

LResult program_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    switch (msg) {
    case WM_PAINT: {
        PaintStruct ps;
        gdi::Hdc dc = begin_paint(h, &ps);
        gdi::Hbrush green = gdi::create_solid_brush(0x00FF00);
        gdi::fill_rect(dc, gdi::Rect{0, 0, 480, 800}, green);
        gdi::delete_object(green);
        end_paint(h, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN: g_log.push_back("pen"); return 0;
    case WM_ACTIVATE: g_log.push_back(wp == WA_INACTIVE ? "inactive" : "active"); break;
    }
    return def_window_proc(h, msg, wp, lp);
}

uint32_t phone_status()
{
    uint32_t v = 0;
    registry::get_dword(registry::Root::LocalMachine, u"System\\State\\Phone", u"Status", &v);
    return v;
}

void pump()
{
    Msg m;
    while (peek_message(&m, 0, 0, 0, true))
        dispatch_message(m);
}

// Green pixels of the composed screen, sampled every 8 pixels.
int green_samples()
{
    auto screen = display::compose_screen();
    int n = 0;
    for (int y = 0; y < screen->height; y += 8)
        for (int x = 0; x < screen->width; x += 8) {
            const uint8_t* p = screen->row(y) + 4 * x;
            n += p[0] == 0 && p[1] == 0xFF && p[2] == 0;
        }
    return n;
}

TEST(CallScreen, ComesInFrontOfTheProgramWithoutTakingItsWindowAndGoes)
{
    reset_for_tests();
    g_log.clear();
    ASSERT_TRUE(register_class(WindowClass{u"Program", program_proc, 0, 0}));
    const Hwnd main = create_window(u"Program", u"QV", WS_VISIBLE, 0, 0, 480, 800, 0);
    pump();
    ASSERT_EQ(get_active_window(), main);
    const int all_green = green_samples();
    ASSERT_GT(all_green, 5000);
    g_log.clear();

    front::show_call_screen(true);
    front::show_call_screen(true);  // once only
    pump();
    const Hwnd fg = get_foreground_window();
    EXPECT_NE(fg, main) << "the call screen is in front";
    EXPECT_TRUE(front::is_call_screen(fg));
    EXPECT_EQ(get_active_window(), main) << "another program's window is never the program's active one";
    Rect r;
    ASSERT_TRUE(get_window_rect(fg, &r));
    EXPECT_EQ(r.bottom - r.top, 800) << "it covers the whole screen";
    EXPECT_EQ(front::main_window(), main) << "remote keys and closing still go to the program";
    EXPECT_EQ(green_samples(), 0) << "the screen shows the call, not the program";
    front::Pen pen;
    pen.down(240, 400);
    pen.up(240, 400);
    pump();
    EXPECT_EQ(g_log, std::vector<std::string>{}) << "no pen reaches the program through the call screen";
    // Its own keys answer the ringing call and hang up.
    phone::cause_event("call incoming", nullptr);
    pen.down(100, 200);
    pen.up(100, 200);
    EXPECT_TRUE(phone_status() & (1u << 29)) << "answered";
    pen.down(100, 560);
    pen.up(100, 560);
    EXPECT_EQ(phone_status(), 0u) << "hung up";
    pump();
    EXPECT_EQ(g_log, std::vector<std::string>{});

    front::show_call_screen(false);
    pump();
    EXPECT_EQ(get_foreground_window(), main);
    EXPECT_EQ(get_active_window(), main);
    EXPECT_FALSE(is_window(fg));
    EXPECT_EQ(green_samples(), all_green);
    reset_for_tests();
}

}  // namespace
