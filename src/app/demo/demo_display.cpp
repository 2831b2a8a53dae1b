// qv-demo-display: the display path on its own. A phone-sized window whose UI is drawn
// with the painter (rotated Korean text, a keyed bitmap from the resource pack) over a
// moving YV12 test picture presented through the overlay.
//
//   qv-demo-display                   in an SDL2 window (portrait; --landscape to turn it)
//   qv-demo-display --headless FILE   runs one virtual second and writes the screen as PNG
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "app/frontend/headless.h"
#include "app/frontend/input.h"
#include "app/frontend/sdl_window.h"
#include "platform/display/ddraw.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/text.h"
#include "platform/res/resources.h"
#include "platform/win/win.h"

using namespace plat;
using namespace plat::win;

namespace {

constexpr int kPicW = 240, kPicH = 320;  // the overlay picture (portrait buffer)
const Rect kVideo{60, 80, 420, 560};     // where it shows: 4:3 in the landscape view
constexpr uintptr_t kFrameTimer = 1;

struct Demo {
    ddraw::DirectDraw* dd = nullptr;
    ddraw::Surface* primary = nullptr;
    ddraw::Surface* overlay = nullptr;
    ddraw::Surface* back = nullptr;
    res::Module pack = 0;
    gdi::Hbitmap button = 0;
    int frame = 0;
    std::u16string status = u"디지털 멀티미디어 방송";
    uint32_t rc_down = 0, rc_long = 0, rc_up = 0;
};
// The demo window's state: its window class keeps no data, so the window procedure finds it here.
Demo g;

// The test picture as a landscape frame (320 x 240) turned into the portrait buffer, as
// the picture output stores it: buffer (bx, by) holds landscape (by, 239 - bx).
void draw_picture(uint8_t* yv12, int frame)
{
    uint8_t* Y = yv12;
    uint8_t* V = Y + kPicW * kPicH;
    uint8_t* U = V + (kPicW / 2) * (kPicH / 2);
    const int box_x = (frame * 4) % 320, box_y = 60 + int(50 * std::sin(frame / 15.0));
    for (int by = 0; by < kPicH; ++by)
        for (int bx = 0; bx < kPicW; ++bx) {
            const int lx = by, ly = 239 - bx;
            int luma = 16 + ((lx + frame * 2) % 320) * 219 / 320;  // a moving ramp
            if (lx >= box_x && lx < box_x + 48 && ly >= box_y && ly < box_y + 48)
                luma = 235;
            Y[by * kPicW + bx] = uint8_t(luma);
        }
    for (int cy = 0; cy < kPicH / 2; ++cy)
        for (int cx = 0; cx < kPicW / 2; ++cx) {
            const int lx = cy * 2, ly = 239 - cx * 2;
            // Eight colour bars across the landscape picture, drifting slowly.
            const int bar = ((lx + frame) / 40) % 8;
            static const uint8_t cb[8] = {128, 44, 156, 72, 184, 100, 212, 128};
            static const uint8_t cr[8] = {128, 142, 44, 58, 198, 212, 114, 128};
            const bool top = ly < 120;
            U[cy * (kPicW / 2) + cx] = top ? cb[bar] : 128;
            V[cy * (kPicW / 2) + cx] = top ? cr[bar] : 128;
        }
}

void present_frame()
{
    if (!g.back)
        return;
    if (g.overlay->is_lost() == ddraw::DDERR_SURFACELOST)
        g.overlay->restore();
    ddraw::SurfaceDesc d;
    if (g.back->lock(nullptr, &d, 8) != ddraw::DD_OK)
        return;
    draw_picture(static_cast<uint8_t*>(d.surface), g.frame);
    g.back->unlock(nullptr);
    g.overlay->flip(nullptr, 0);
}

bool open_overlay(Hwnd h)
{
    if (ddraw::direct_draw_create(nullptr, &g.dd, nullptr) != ddraw::DD_OK)
        return false;
    g.dd->set_cooperative_level(h, 0);
    ddraw::SurfaceDesc p;
    p.flags = ddraw::DDSD_CAPS;
    p.caps = ddraw::DDSCAPS_PRIMARYSURFACE;
    ddraw::SurfaceDesc o;
    o.flags = ddraw::DDSD_CAPS | ddraw::DDSD_WIDTH | ddraw::DDSD_HEIGHT | ddraw::DDSD_BACKBUFFERCOUNT |
              ddraw::DDSD_PIXELFORMAT;
    o.width = kPicW;
    o.height = kPicH;
    o.back_buffer_count = 1;
    o.caps = ddraw::DDSCAPS_OVERLAY | ddraw::DDSCAPS_FLIP;
    o.pixel_format = ddraw::PixelFormat{32, ddraw::DDPF_FOURCC, ddraw::FOURCC_YV12, 0};
    if (g.dd->create_surface(p, &g.primary) != ddraw::DD_OK || g.dd->create_surface(o, &g.overlay) != ddraw::DD_OK)
        return false;
    g.overlay->enum_attached_surfaces(&g.back, [](ddraw::Surface* s, ddraw::SurfaceDesc*, void* ctx) {
        *static_cast<ddraw::Surface**>(ctx) = s;
        return ddraw::DDENUMRET_OK;
    });
    Rect src{0, 0, kPicW, kPicH};
    return g.back && g.overlay->update_overlay(&src, g.primary, &kVideo, ddraw::DDOVER_SHOW, nullptr) == ddraw::DD_OK;
}

void close_overlay()
{
    for (ddraw::Surface** s : {&g.back, &g.overlay, &g.primary})
        if (*s) {
            (*s)->release();
            *s = nullptr;
        }
    if (g.dd) {
        g.dd->release();
        g.dd = nullptr;
    }
}

void text(gdi::Hdc dc, int x, int y, int size, bool bold, gdi::ColorRef colour, std::u16string_view s)
{
    gdi::LogFont lf;
    lf.height = -size;
    lf.escapement = lf.orientation = 2700;
    lf.weight = bold ? 900 : 400;
    lf.quality = gdi::ANTIALIASED_QUALITY;
    lf.face = u"Quorind 고딕체";
    gdi::Hfont f = gdi::create_font_indirect(lf);
    gdi::Hgdiobj old = gdi::select_object(dc, f);
    gdi::set_text_color(dc, colour);
    gdi::ext_text_out(dc, x, y, 0, nullptr, s);
    gdi::select_object(dc, old);
    gdi::delete_object(f);
}

void paint(Hwnd h)
{
    PaintStruct ps;
    gdi::Hdc dc = begin_paint(h, &ps);
    gdi::Hbrush bg = gdi::create_solid_brush(0x302018);
    gdi::Hbrush key = gdi::create_solid_brush(ddraw::kOverlayKeyRgb);
    gdi::fill_rect(dc, Rect{0, 0, 480, 800}, bg);
    gdi::fill_rect(dc, kVideo, key);  // the video shows through here
    gdi::set_bk_mode(dc, gdi::TRANSPARENT);
    // The landscape top is the portrait right edge: text at 2700 reads along it.
    text(dc, 470, 84, 34, true, 0xFFFFFF, u"QV 준비 중입니다.");
    text(dc, 58, 84, 22, false, 0x80E0FF, g.status);
    std::u16string counter = utf8_to_u16("frame " + std::to_string(g.frame));
    text(dc, 58, 560, 22, false, 0xC0C0C0, counter);
    if (g.button) {
        gdi::BitmapInfo bi;
        gdi::get_bitmap_info(g.button, &bi);
        gdi::transparent_image(dc, 470 - bi.width, 720 - bi.height / 2 - 20, bi.width, bi.height, g.button, 0, 0,
                               bi.width, bi.height, ddraw::kOverlayKeyRgb);
    }
    gdi::delete_object(bg);
    gdi::delete_object(key);
    end_paint(h, &ps);
}

LResult demo_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    if (msg && (msg == g.rc_down || msg == g.rc_long || msg == g.rc_up)) {
        const char* what = msg == g.rc_down ? "down" : msg == g.rc_long ? "long" : "up";
        g.status = utf8_to_u16("리모컨 " + std::to_string(lp) + " " + what);
        invalidate_rect(h, nullptr, false);
        return 0;
    }
    switch (msg) {
    case WM_CREATE:
        if (!open_overlay(h))
            std::fprintf(stderr, "qv-demo-display: no overlay\n");
        g.pack = res::load_module(u"RAD_UVI.dll");
        if (g.pack)
            g.button = res::load_bitmap(g.pack, 2039);
        set_timer(h, kFrameTimer, 40);
        present_frame();
        return 0;
    case WM_TIMER:
        ++g.frame;
        present_frame();
        if (g.frame % 25 == 0) {
            Rect r{0, 540, 60, 800};
            invalidate_rect(h, &r, false);
        }
        return 0;
    case WM_PAINT: paint(h); return 0;
    case WM_KEYDOWN:
        if (wp == WParam(front::VK_END))
            post_message(h, WM_CLOSE, 0, 0);
        return 0;
    case WM_LBUTTONDOWN:
        g.status = utf8_to_u16("펜 " + std::to_string(lparam_x(lp)) + ", " + std::to_string(lparam_y(lp)));
        invalidate_rect(h, nullptr, false);
        return 0;
    case WM_DESTROY:
        kill_timer(h, kFrameTimer);
        if (g.button)
            gdi::delete_object(g.button);
        close_overlay();
        post_quit_message(0);
        return 0;
    }
    return def_window_proc(h, msg, wp, lp);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string headless_png;
    front::SdlOptions sdl;
    sdl.title = "QV display demo";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--headless") && i + 1 < argc)
            headless_png = argv[++i];
        else if (!std::strcmp(argv[i], "--landscape"))
            sdl.landscape = true;
        else {
            std::fprintf(stderr, "usage: qv-demo-display [--landscape] [--headless OUT.png]\n");
            return 2;
        }
    }
#ifdef QV_BUILD_RESPACK_DIR
    setenv("QV_RESOURCE_DIR", QV_BUILD_RESPACK_DIR, 0);
#endif
    register_class(WindowClass{u"QVDemo", demo_proc, 0, 0});
    g.rc_down = register_window_message(u"OEM_RC_KEYDOWN");
    g.rc_long = register_window_message(u"OEM_RC_KEYLONG");
    g.rc_up = register_window_message(u"OEM_RC_KEYUP");

    // A window needs a display to show on: without one, SDL may still start (on a
    // driver that shows nothing) and the demo would wait for keys nobody can press.
    const auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    if (headless_png.empty() && !set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("SDL_VIDEODRIVER")) {
        std::fprintf(stderr, "qv-demo-display: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                             "--headless OUT.png writes the screen to a file\n");
        return 1;
    }
    // A local X display (":N") is there when its socket is.
    if (headless_png.empty() && set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("SDL_VIDEODRIVER")) {
        const std::string display = std::getenv("DISPLAY");
        if (display[0] == ':') {
            const std::string socket = "/tmp/.X11-unix/X" + display.substr(1, display.find('.') - 1);
            struct stat st {};
            if (::stat(socket.c_str(), &st) != 0) {
                std::fprintf(stderr,
                             "qv-demo-display: no display %s (no X server there); --headless OUT.png writes "
                             "the screen to a file\n",
                             display.c_str());
                return 1;
            }
        }
    }
    std::string why;
    const bool use_sdl = headless_png.empty() && front::sdl_available(&why);
    if (!use_sdl && headless_png.empty()) {
        std::fprintf(stderr, "qv-demo-display: no SDL display (%s); writing qv-demo-display.png instead\n",
                     why.c_str());
        headless_png = "qv-demo-display.png";
    }
    if (!use_sdl) {
        // The virtual clock is installed before the window exists, so its timer runs on it.
        VirtualClock clock(1000);
        set_clock(&clock);
        Hwnd h = create_window(u"QVDemo", u"QV", WS_VISIBLE, 0, 0, 480, 800, 0);
        update_window(h);
        front::HeadlessOptions opt;
        opt.virtual_clock = false;  // already installed
        auto r = front::run_headless("advance 1000\nremote 1 down\nadvance 10\nscreenshot " + headless_png + "\n", opt);
        set_clock(nullptr);
        if (!r.ok) {
            std::fprintf(stderr, "qv-demo-display: %s\n", r.error.c_str());
            return 1;
        }
        std::printf("qv-demo-display: %d frames, screen written to %s\n", g.frame, headless_png.c_str());
        return 0;
    }
    Hwnd h = create_window(u"QVDemo", u"QV", WS_VISIBLE, 0, 0, 480, 800, 0);
    update_window(h);
    std::printf("qv-demo-display: Esc quits, digits 1-7 are the remote, the mouse is the pen\n");
    return front::run_sdl(sdl);
}
