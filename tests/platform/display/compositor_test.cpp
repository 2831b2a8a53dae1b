// The composed screen: windows bottom to top through their regions, and the YV12 overlay
// where the key shows, checked against ffmpeg's BT.601 conversion of the same picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/display/compositor.h"
#include "platform/win/win.h"
#include "testsupport.h"

using namespace plat;
using namespace plat::win;

namespace {

constexpr int kW = 240, kH = 320;

// A test picture with detail in every plane, laid out as YV12 (Y, V, U).
std::vector<uint8_t> test_picture()
{
    std::vector<uint8_t> p(size_t(kW) * kH * 3 / 2);
    uint32_t seed = 7;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            seed = seed * 1103515245 + 12345;
            p[size_t(y) * kW + x] = uint8_t((x * 3 + y * 5 + (seed >> 16) % 21) % 220 + 16);
        }
    uint8_t* v = p.data() + kW * kH;
    uint8_t* u = v + (kW / 2) * (kH / 2);
    for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < kW / 2; ++x) {
            u[y * (kW / 2) + x] = uint8_t(((x * 7) / 3 + y) % 225 + 16);
            v[y * (kW / 2) + x] = uint8_t((x * 2 + (y * 9) / 4) % 225 + 16);
        }
    return p;
}

LResult plain_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp) { return def_window_proc(h, msg, wp, lp); }

void fill(Hwnd h, const Rect& r, gdi::ColorRef c)
{
    gdi::Hdc dc = get_dc(h);
    gdi::Hbrush b = gdi::create_solid_brush(c);
    gdi::fill_rect(dc, r, b);
    gdi::delete_object(b);
    release_dc(h, dc);
}

struct Overlay {
    ddraw::DirectDraw* dd = nullptr;
    ddraw::Surface* primary = nullptr;
    ddraw::Surface* front = nullptr;
    ddraw::Surface* back = nullptr;
    Overlay()
    {
        ddraw::direct_draw_create(nullptr, &dd, nullptr);
        ddraw::SurfaceDesc p;
        p.flags = ddraw::DDSD_CAPS;
        p.caps = ddraw::DDSCAPS_PRIMARYSURFACE;
        dd->create_surface(p, &primary);
        ddraw::SurfaceDesc o;
        o.flags = 0x1027;
        o.width = kW;
        o.height = kH;
        o.back_buffer_count = 1;
        o.caps = 0x14;
        o.pixel_format = ddraw::PixelFormat{32, ddraw::DDPF_FOURCC, ddraw::FOURCC_YV12, 0};
        dd->create_surface(o, &front);
        front->enum_attached_surfaces(&back, [](ddraw::Surface* s, ddraw::SurfaceDesc*, void* ctx) {
            *static_cast<ddraw::Surface**>(ctx) = s;
            return ddraw::DDENUMRET_OK;
        });
    }
    void present(const std::vector<uint8_t>& picture)
    {
        ddraw::SurfaceDesc d;
        ASSERT_EQ(back->lock(nullptr, &d, 8), ddraw::DD_OK);
        std::memcpy(d.surface, picture.data(), picture.size());
        back->unlock(nullptr);
        ASSERT_EQ(front->flip(nullptr, 0), ddraw::DD_OK);
    }
    ~Overlay()
    {
        back->release();
        front->release();
        primary->release();
        dd->release();
    }
};

class DisplayCompositor : public testing::Test {
protected:
    void SetUp() override
    {
        reset_for_tests();
        ASSERT_TRUE(register_class(WindowClass{u"Plain", plain_proc, 0, 0}));
    }
    void TearDown() override { reset_for_tests(); }
};

TEST_F(DisplayCompositor, OverlayThroughTheKeyMatchesFfmpeg)
{
    QV_REQUIRE_TOOL("ffmpeg");
    // The UI: magenta where video should show, a white box drawn over it, blue elsewhere.
    Hwnd ui = create_window(u"Plain", u"ui", WS_VISIBLE, 0, 0, 480, 800, 0);
    fill(ui, Rect{0, 0, 480, 800}, 0xFF0000);
    fill(ui, Rect{0, 60, 480, 760}, 0xFF00FF);
    fill(ui, Rect{100, 200, 200, 300}, 0xFFFFFF);
    // A small window above with a notch cut from its corner.
    Hwnd pad = create_window(u"Plain", u"pad", WS_VISIBLE, 300, 650, 100, 100, ui);
    fill(pad, Rect{0, 0, 100, 100}, 0x00FF00);
    gdi::Hrgn body = gdi::create_rect_rgn(0, 0, 100, 100);
    gdi::Hrgn notch = gdi::create_rect_rgn(0, 0, 16, 16);
    gdi::combine_rgn(body, body, notch, gdi::RGN_XOR);
    gdi::delete_object(notch);
    set_window_rgn(pad, body, false);

    Overlay ov;
    const auto picture = test_picture();
    ov.present(picture);
    Rect src{0, 0, kW, kH}, dst{0, 80, 480, 720};
    ASSERT_EQ(ov.front->update_overlay(&src, ov.primary, &dst, ddraw::DDOVER_SHOW, nullptr), ddraw::DD_OK);
    auto screen = display::compose_screen();

    // ffmpeg's reference: the same picture as yuv420p (U before V), scaled 2x by nearest
    // neighbour, converted with exact rounding.
    auto dir = qvtest::scratch_dir("display_compose");
    std::vector<uint8_t> i420(picture.begin(), picture.begin() + kW * kH);
    const size_t q = size_t(kW / 2) * (kH / 2);
    i420.insert(i420.end(), picture.begin() + kW * kH + q, picture.end());              // U
    i420.insert(i420.end(), picture.begin() + kW * kH, picture.begin() + kW * kH + q);  // V
    qvtest::write_file(dir / "f.yuv", i420);
    auto r = qvtest::run("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 240x320 -i " + (dir / "f.yuv").string() +
                         " -vf scale=480:640:flags=neighbor+accurate_rnd+full_chroma_int -f rawvideo -pix_fmt rgb24 " +
                         (dir / "ref.rgb").string());
    ASSERT_EQ(r.status, 0);
    auto ref = qvtest::read_file(dir / "ref.rgb");
    ASSERT_EQ(ref.size(), size_t(480 * 640 * 3));

    int worst = 0, video_pixels = 0;
    for (int y = 80; y < 720; ++y)
        for (int x = 0; x < 480; ++x) {
            const bool white_box = x >= 100 && x < 200 && y >= 200 && y < 300;
            const bool in_pad = x >= 300 && x < 400 && y >= 650 && !(x < 316 && y < 666);
            const uint32_t v = screen->rgb(x, y);
            if (white_box) {
                ASSERT_EQ(v, 0xFFFFFFu);
                continue;
            }
            if (in_pad) {
                ASSERT_EQ(v, 0x00FF00u) << x << "," << y;
                continue;
            }
            const uint8_t* e = &ref[(size_t(y - 80) * 480 + x) * 3];
            worst = std::max({worst, std::abs(int(v >> 16) - e[0]), std::abs(int((v >> 8) & 255) - e[1]),
                              std::abs(int(v & 255) - e[2])});
            ++video_pixels;
        }
    EXPECT_LE(worst, 1);
    EXPECT_GT(video_pixels, 250000);
    // The key outside the overlay's rectangle stays the key; plain UI stays as drawn.
    EXPECT_EQ(screen->rgb(10, 70), 0xFF00FFu);
    EXPECT_EQ(screen->rgb(10, 750), 0xFF00FFu);
    EXPECT_EQ(screen->rgb(10, 10), 0x0000FFu);
    // The notch shows what is below it: the UI's key, so the video (compared above).
    EXPECT_NE(screen->rgb(305, 655), 0x00FF00u);
    // Or black, as the panel shows it, when asked.
    auto panel = display::compose_screen(display::ComposeOptions{true, true});
    EXPECT_EQ(panel->rgb(10, 70), 0u);

    // Hidden: the key shows again everywhere.
    ov.front->update_overlay(nullptr, ov.primary, nullptr, ddraw::DDOVER_HIDE, nullptr);
    auto hidden = display::compose_screen();
    EXPECT_EQ(hidden->rgb(10, 400), 0xFF00FFu);

    // The PNG holds exactly the composed pixels (read back by ffmpeg).
    ASSERT_TRUE(display::save_png(*screen, (dir / "shot.png").string()));
    ASSERT_EQ(qvtest::run("ffmpeg -v error -y -i " + (dir / "shot.png").string() + " -f rawvideo -pix_fmt rgb24 " +
                          (dir / "shot.rgb").string())
                  .status,
              0);
    auto shot = qvtest::read_file(dir / "shot.rgb");
    ASSERT_EQ(shot.size(), size_t(480 * 800 * 3));
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 480; ++x) {
            const uint32_t v = screen->rgb(x, y);
            const uint8_t* p = &shot[(size_t(y) * 480 + x) * 3];
            ASSERT_EQ(v, uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) << x << "," << y;
        }
}

TEST_F(DisplayCompositor, ConversionOfReferenceColours)
{
    // Video-range black, white and the primaries as BT.601 defines them.
    struct Case {
        int y, cb, cr;
        uint32_t rgb;
    } cases[] = {{16, 128, 128, 0x000000}, {235, 128, 128, 0xFFFFFF}, {81, 90, 240, 0xFF0000},
                 {145, 54, 34, 0x00FF00},  {41, 240, 110, 0x0000FF},  {0, 0, 0, 0x008700}};
    for (const Case& c : cases) {
        uint32_t got = display::yuv_to_rgb(c.y, c.cb, c.cr);
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(int((got >> shift) & 255), int((c.rgb >> shift) & 255), 2) << c.y << "," << c.cb << "," << c.cr;
    }
}

}  // namespace
