// The display layer on the platform's DirectDraw: overlay placement for the video
// output modes, fills against ffmpeg's BT.601 conversion, lost surfaces, escapes.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "media/play/display.h"
#include "platform/display/ddraw.h"
#include "testsupport.h"

namespace dd = plat::ddraw;

namespace {

// Each test starts with an overlay-capable device, the default video mode and no pending escapes,
// and must end with every surface released.
class DisplayLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set anew for each test, since one of them takes the capabilities away.
        dd::sim_set_overlay_caps(dd::DDOVERLAYCAPS_FOURCC | dd::DDOVERLAYCAPS_STRETCH | dd::DDOVERLAYCAPS_CKEYDEST);
        video_mode_reset();
        dd::take_escapes();
    }
    void TearDown() override
    {
        // Closing comes before the count. It also runs after tests that closed the display
        // themselves or never got it open, so a repeated close must do no harm.
        display_close();
        EXPECT_EQ(dd::live_surfaces(), 0u) << "surfaces leaked";
    }

    // Pixels are requested only where a test reads the front buffer. EXPECT is used because ASSERT
    // cannot return from a function that yields a value.
    static dd::OverlayState overlay(bool pixels = false)
    {
        dd::OverlayState s;
        EXPECT_TRUE(dd::overlay_state(&s, pixels));
        return s;
    }
    // Taking the escapes empties the queue, so a test can also call this just to discard what
    // earlier steps sent.
    static std::vector<int> escape_values()
    {
        std::vector<int> v;
        for (const auto& e : dd::take_escapes()) {
            EXPECT_EQ(e.code, kDisplayEscapeVideo);
            // Stays -1 when the payload is not exactly four bytes, so a malformed escape fails the
            // caller's comparison with 0 and 1.
            int32_t x = -1;
            if (e.input.size() == 4)
                std::memcpy(&x, e.input.data(), 4);
            v.push_back(x);
        }
        return v;
    }
};

TEST_F(DisplayLayerTest, OpenMakesAHiddenBlackOverlayOverTheScreen)
{
    ASSERT_EQ(display_open(0), 1);
    EXPECT_EQ(dd::live_surfaces(), 3u);
    dd::OverlayState s = overlay(true);
    EXPECT_FALSE(s.shown);
    // The source picture is 240 x 320 and is stretched to the 480 x 800 destination, which is why
    // the fixture grants the stretch capability.
    EXPECT_EQ(s.width, 240);
    EXPECT_EQ(s.height, 320);
    EXPECT_EQ(s.dst, (DisplayRect{0, 0, 480, 800}));
    // With a destination key, the overlay appears only where the primary surface holds this
    // colour.
    EXPECT_EQ(s.dest_key, dd::kOverlayKeyRgb);
    // Black in video range: Y 16, chroma 128.
    ASSERT_EQ(s.front.size(), size_t(kOverlayFrameBytes));
    EXPECT_EQ(s.front[0], 16);
    // 240 x 320 gives 76800 luma bytes, so this is the last of them. Checking first and last bytes
    // shows that the fill reached both ends.
    EXPECT_EQ(s.front[76800 - 1], 16);
    EXPECT_EQ(s.front[kOverlayPlaneV], 128);
    EXPECT_EQ(s.front[kOverlayFrameBytes - 1], 128);

    display_enable(1);
    EXPECT_TRUE(overlay().shown);
    display_enable(0);
    EXPECT_FALSE(overlay().shown);
    EXPECT_EQ(escape_values(), (std::vector<int>{1, 0}));
}

TEST_F(DisplayLayerTest, WithoutOverlayHardwareOpenFailsAndHoldsNothing)
{
    dd::sim_set_overlay_caps(0);
    EXPECT_EQ(display_open(0), 0);
    // A failed open must release whatever it had created before finding that there is no overlay.
    EXPECT_EQ(dd::live_surfaces(), 0u);
    EXPECT_EQ(display_video_surface_get(), nullptr);
    EXPECT_EQ(display_overlay_holder(), nullptr);
}

TEST_F(DisplayLayerTest, VideoOutputModesPlaceTheOverlay)
{
    ASSERT_EQ(display_open(0), 1);
    const DisplayRect custom{10, 20, 250, 340};
    const DisplayRect moved{30, 40, 270, 360};
    const DisplayRect full{0, 0, 480, 800};
    // At the full width of 480, 3:4 needs a height of 640. The remaining 160 rows split into 80
    // above and 80 below, giving 80 to 720.
    const DisplayRect three_four{0, 80, 480, 720};
    // The steps form one sequence: each starts from the mode, saved rectangle and return mode left
    // by those before it, so reordering them changes the expected results.
    struct Step {
        const char* what;
        int call;  // 0 set mode, 1 move
        uint32_t mode;
        const DisplayRect* rect;
        uint32_t mode_after;
        DisplayRect dst_after;
    } steps[] = {
        {"mode 2: centred 3:4", 0, 2, nullptr, 2, three_four},
        {"the same mode again is ignored", 0, 2, nullptr, 2, three_four},
        {"move outside mode 3 does nothing", 1, 0, &custom, 2, three_four},
        {"mode 3: the given rectangle", 0, 3, &custom, 3, custom},
        {"move to the same rectangle does nothing", 1, 0, &custom, 3, custom},
        {"move in mode 3", 1, 0, &moved, 3, moved},
        {"mode 4 returns to the mode before 3", 0, 4, nullptr, 2, three_four},
        {"mode 1: full screen", 0, 1, nullptr, 1, full},
        {"mode 3 again keeps the saved rectangle", 0, 3, nullptr, 3, moved},
        {"mode 4 back to 1", 0, 4, nullptr, 1, full},
        {"modes outside 1..4 are ignored", 0, 5, nullptr, 1, full},
        {"mode 0 is ignored", 0, 0, nullptr, 1, full},
    };
    for (const Step& s : steps) {
        // Read before the call, so that a step meant to have no effect can be shown to have left
        // the overlay alone, not merely set it to the same place again.
        const uint64_t before = dd::overlay_generation();
        if (s.call == 0)
            video_set_mode(s.mode, s.rect);
        else
            video_move_rect(s.rect);
        EXPECT_EQ(video_get_mode(), s.mode_after) << s.what;
        dd::OverlayState st = overlay();
        EXPECT_EQ(st.dst, s.dst_after) << s.what;
        // The wording of the step selects the check: "nothing" or "ignored" demands an unchanged
        // generation, any other text a visible overlay. Rewording a step can therefore change what
        // it tests.
        if (std::string(s.what).find("nothing") != std::string::npos ||
            std::string(s.what).find("ignored") != std::string::npos) {
            EXPECT_EQ(dd::overlay_generation(), before) << s.what << ": the overlay was touched";
        } else {
            EXPECT_TRUE(st.shown) << s.what;
        }
    }
}

TEST_F(DisplayLayerTest, FillColoursMatchFfmpegBt601InThePlanesTheOverlayShows)
{
    QV_REQUIRE_TOOL("ffmpeg");
    ASSERT_EQ(display_open(0), 1);
    const uint32_t colours[] = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x1E3C78, 0xF0C020, 0x808080};
    // One ffmpeg run: a 16 x 16 frame of each colour, converted to yuv420p.
    std::string graph, pads;
    for (size_t i = 0; i < std::size(colours); ++i) {
        char part[96];
        // At 25 frames a second, 0.04 seconds is exactly one frame, so each colour adds one
        // picture to the output.
        std::snprintf(part, sizeof part, "color=c=0x%06X:s=16x16:r=25:d=0.04[c%zu];", colours[i], i);
        graph += part;
        pads += "[c" + std::to_string(i) + "]";
    }
    // Joins the labelled one-frame sources into a single video stream in the order of the colours,
    // which lets the bytes be indexed by colour.
    graph += pads + "concat=n=" + std::to_string(std::size(colours)) + ":v=1:a=0";
    // The raw frames pass through od as decimal text. Its -v matters: uniform pictures repeat the
    // same lines, and od would otherwise shorten them to an asterisk, where the number parsing
    // below would stop.
    auto r = qvtest::run("ffmpeg -nostdin -v error -f lavfi -i '" + graph + "' -frames:v " +
                         std::to_string(std::size(colours)) +
                         " -vsync passthrough -pix_fmt yuv420p -f rawvideo - | od -An -tu1 -v");
    std::vector<int> bytes;
    {
        std::istringstream in(r.output);
        int v;
        while (in >> v)
            bytes.push_back(v);
    }
    // A 16 x 16 yuv420p frame has 256 luma bytes and two chroma planes of 64, together 384.
    ASSERT_EQ(bytes.size(), 384u * std::size(colours));
    for (size_t i = 0; i < std::size(colours); ++i) {
        const uint32_t rgb = colours[i];
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%06X", rgb);
        // ffmpeg stores Cb at offset 256 and Cr at 320. The frame is one flat colour, so the first
        // byte of each plane stands for all of it.
        const int y = bytes[384 * i], u = bytes[384 * i + 256], v = bytes[384 * i + 320];
        // The layer takes colours as 0x00BBGGRR.
        const uint32_t bgr = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16);
        // The fill goes to the back buffer, and the pointer fetched next reads that same buffer
        // before the present flips it away.
        ASSERT_EQ(display_fill(display_back_holder(), bgr), 1);
        uint8_t* p = display_video_surface_get();
        ASSERT_NE(p, nullptr);
        // One step of difference is allowed for rounding between the two conversions.
        EXPECT_NEAR(p[0], y, 1) << hex;
        EXPECT_NEAR(p[kOverlayPlaneU], u, 1) << hex << " Cb belongs in the last plane";
        EXPECT_NEAR(p[kOverlayPlaneV], v, 1) << hex << " Cr belongs in the plane after the luma";
        // The bytes just before the Cr plane and at the frame's end are the last of the luma and
        // Cb planes, so both fills must have run to the end.
        EXPECT_EQ(p[kOverlayPlaneV - 1], p[0]);
        EXPECT_EQ(p[kOverlayFrameBytes - 1], p[kOverlayPlaneU]);
        // Ends the access begun by fetching the surface, so the next colour can be filled.
        EXPECT_EQ(display_video_present(), 1);
    }
}

TEST_F(DisplayLayerTest, PrimaryFillIsRgb565)
{
    ASSERT_EQ(display_open(0), 1);
    SurfaceHolder* h = display_primary_holder();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->width, 480);
    EXPECT_EQ(h->height, 800);
    ASSERT_EQ(display_fill(h, 0x0080FF40), 1);  // R 0x40, G 0xFF, B 0x80
    uint8_t* p = surface_holder_lock(h);
    ASSERT_NE(p, nullptr);
    const uint16_t px = uint16_t(p[0] | p[1] << 8);
    // The last pixel starts at 480 * 800 * 2 - 2 = 767998, which relies on rows of 960 bytes
    // without padding.
    const uint16_t last = uint16_t(p[480 * 800 * 2 - 2] | p[480 * 800 * 2 - 1] << 8);
    surface_holder_unlock(h);
    // Red keeps 5 bits, green 6 and blue 5: 0x4000 | 0x07E0 | 0x0010 = 0x47F0.
    EXPECT_EQ(px, (0x40 & 0xF8) << 8 | (0xFF & 0xFC) << 3 | 0x80 >> 3);
    EXPECT_EQ(last, px);
}

TEST_F(DisplayLayerTest, LostSurfacesAreRecreatedOnTheNextPicture)
{
    ASSERT_EQ(display_open(0), 1);
    // Mode 2 has a rectangle unlike the one set at opening, so a recovery that fell back to the
    // initial placement would be noticed.
    video_set_mode(2, nullptr);
    escape_values();
    dd::sim_lose_surfaces();
    EXPECT_FALSE(overlay().shown);
    uint8_t* p = display_video_surface_get();
    ASSERT_NE(p, nullptr);
    // Writes only the luma, which ends where the Cr plane begins.
    std::memset(p, 200, kOverlayPlaneV);
    ASSERT_EQ(display_video_present(), 1);
    dd::OverlayState s = overlay(true);
    EXPECT_TRUE(s.shown);
    EXPECT_EQ(s.dst, (DisplayRect{0, 80, 480, 720})) << "the mode's rectangle is kept";
    EXPECT_EQ(s.front[0], 200) << "the picture is shown after the recovery";
    // Recovery turns video on once more, with no off message before it.
    EXPECT_EQ(escape_values(), (std::vector<int>{1}));
    // The same count as after opening; old surfaces kept beside their replacements would raise it.
    EXPECT_EQ(dd::live_surfaces(), 3u) << "the lost surfaces were released";
}

TEST_F(DisplayLayerTest, PresentFlipsWhatWasWrittenAndCloseSaysVideoOff)
{
    ASSERT_EQ(display_open(0), 1);
    // Every frame has its own byte value, so showing the wrong buffer would reveal an earlier
    // number.
    for (int frame = 1; frame <= 3; ++frame) {
        uint8_t* p = display_video_surface_get();
        ASSERT_NE(p, nullptr);
        std::memset(p, frame, kOverlayFrameBytes);
        ASSERT_EQ(display_video_present(), 1);
        dd::OverlayState s = overlay(true);
        EXPECT_EQ(s.front[0], frame);
        EXPECT_EQ(s.front[kOverlayFrameBytes - 1], frame);
    }
    // The last present used up the locked buffer, so a second one without fetching a surface must
    // report 0.
    EXPECT_EQ(display_video_present(), 0) << "nothing locked, nothing to present";
    escape_values();
    display_close();
    EXPECT_EQ(escape_values(), (std::vector<int>{0}));
    EXPECT_EQ(display_video_surface_get(), nullptr);
}

}  // namespace
