#include "app/frontend/call_screen.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/phone/events.h"
#include "platform/registry/registry.h"

namespace plat::front {

namespace {

constexpr char16_t kClass[] = u"PhoneCallScreen";
constexpr char16_t kTitle[] = u"전화";
constexpr gdi::ColorRef kBackground = 0x3A2A1C;  // BGR: a dark blue
constexpr gdi::ColorRef kText = 0xFFFFFF;
constexpr gdi::ColorRef kAnswer = 0x30A030, kHangUp = 0x2828D0;

constexpr uint32_t kStatusChanged = win::WM_USER + 0x51;
// The two call keys, in portrait coordinates: answer (while it rings) and hang up.
constexpr gdi::Rect kAnswerKey{60, 120, 150, 340}, kHangUpKey{60, 460, 150, 680};

std::mutex g_mu;  // one change at a time
std::atomic<win::Hwnd> g_screen{0};
registry::NotifyHandle g_status_watch = 0;

bool inside(const gdi::Rect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

uint32_t phone_status()
{
    uint32_t v = 0;
    registry::get_dword(registry::Root::LocalMachine, u"System\\State\\Phone", u"Status", &v);
    return v;
}

// Text across the screen as the phone is held sideways (turned as the program's is).
void text(gdi::Hdc dc, int x, int y, int size, std::u16string_view s)
{
    gdi::LogFont lf;
    lf.height = -size;
    lf.escapement = lf.orientation = 2700;
    lf.weight = 700;
    lf.quality = gdi::ANTIALIASED_QUALITY;
    lf.face = u"Quorind 고딕체";
    gdi::Hfont f = gdi::create_font_indirect(lf);
    gdi::Hgdiobj old = gdi::select_object(dc, f);
    gdi::set_text_color(dc, kText);
    gdi::set_bk_mode(dc, gdi::TRANSPARENT);
    gdi::ext_text_out(dc, x, y, 0, nullptr, s);
    gdi::select_object(dc, old);
    gdi::delete_object(f);
}

void fill(gdi::Hdc dc, const gdi::Rect& r, gdi::ColorRef colour)
{
    gdi::Hbrush b = gdi::create_solid_brush(colour);
    gdi::fill_rect(dc, r, b);
    gdi::delete_object(b);
}

// The call screen in portrait coordinates; read across, the caller's line at the top,
// the call's state below it and the two call keys at the bottom.
void draw(gdi::Hdc dc)
{
    const uint32_t status = phone_status();
    const bool ringing = (status & (1u << 17)) && !(status & (1u << 29));
    const bool talking = status & (1u << 29);
    fill(dc, gdi::Rect{0, 0, 480, 800}, kBackground);
    text(dc, 420, 60, 44, u"전화 call");
    text(dc, 340, 60, 30, ringing ? u"전화가 왔습니다" : talking ? u"통화 중" : u"전화 거는 중");
    text(dc, 290, 60, 24, u"010-0000-0000");
    if (ringing) {
        fill(dc, kAnswerKey, kAnswer);
        text(dc, 122, 200, 30, u"받기");
    }
    fill(dc, kHangUpKey, kHangUp);
    text(dc, 122, 540, 30, u"끊기");
}

win::LResult screen_proc(win::Hwnd h, uint32_t msg, win::WParam wp, win::LParam lp)
{
    switch (msg) {
    case win::WM_ERASEBKGND: return 1;
    case kStatusChanged:  // answered, or dialled through: the state shown follows
        if (gdi::Hdc dc = win::get_dc(h)) {
            draw(dc);
            win::release_dc(h, dc);
        }
        return 0;
    case win::WM_PAINT: {
        win::PaintStruct ps;
        gdi::Hdc dc = win::begin_paint(h, &ps);
        draw(dc);
        win::end_paint(h, &ps);
        return 0;
    }
    }
    return win::def_window_proc(h, msg, wp, lp);
}

}  // namespace

void show_call_screen(bool on)
{
    std::lock_guard lk(g_mu);
    if (on == (g_screen != 0))
        return;
    if (!on) {
        // Gone: the program's own window is in front again (as it was active all along).
        registry::close_notification(g_status_watch);
        g_status_watch = 0;
        win::destroy_window(g_screen.exchange(0));
        return;
    }
    win::register_class(win::WindowClass{kClass, screen_proc, 0, 0});  // false: it is already
    // Disabled: another program's window, which neither becomes this program's active
    // window nor takes its pen.
    const win::Hwnd h = win::create_window(kClass, kTitle, win::WS_DISABLED, 0, 0, 480, 800, 0);
    if (!h)
        return;
    g_screen = h;
    registry::notify_window(registry::Root::LocalMachine, u"System\\State\\Phone", u"Status", uint32_t(h),
                            kStatusChanged, 0, registry::NotifyCondition{}, &g_status_watch);
    win::show_window(h, win::SW_SHOWNA);
    win::set_foreground_window(h);
    // Drawn at once: the thread the call came from may run no message loop.
    if (gdi::Hdc dc = win::get_dc(h)) {
        draw(dc);
        win::release_dc(h, dc);
    }
}

bool call_screen_press(int x, int y)
{
    if (!g_screen.load())
        return false;
    const uint32_t status = phone_status();
    if (inside(kAnswerKey, x, y) && (status & (1u << 17)) && !(status & (1u << 29)))
        phone::cause_event("call answer", nullptr);
    else if (inside(kHangUpKey, x, y))
        phone::cause_event("call end", nullptr);
    return true;
}

bool is_call_screen(win::Hwnd h) { return h != 0 && (h & ~win::Hwnd(1)) == g_screen.load(); }

}  // namespace plat::front
