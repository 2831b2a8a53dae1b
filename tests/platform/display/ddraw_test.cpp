// The overlay API as the display layer drives it: creation, the attached back buffer with
// tight YV12 pitches, lock and flip, lost surfaces, placement, escapes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/display/ddraw.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/sync.h"

using namespace plat;
using namespace plat::ddraw;

namespace {

// Drives the simulated overlay API through the life of a picture. The picture tests open a Chain,
// which creates the primary and the overlay and finds the attached back buffer by enumeration,
// with take_back storing it through the context pointer. Bytes enter by lock and unlock on the
// back buffer, reach the front by flip on the overlay, and are read back through overlay_state.
// The surface count, the overlay capabilities and the escape log outlive a single test, so tests
// measure from a baseline, set the capabilities again or drain the log first.
HResult take_back(Surface* s, SurfaceDesc*, void* ctx)
{
    *static_cast<Surface**>(ctx) = s;
    return DDENUMRET_OK;
}

// Owns its references and gives them back in reverse order of creation. The null defaults matter:
// when open stops halfway, the destructor releases just what was obtained.
struct Chain {
    DirectDraw* dd = nullptr;
    Surface* primary = nullptr;
    Surface* overlay = nullptr;
    Surface* back = nullptr;

    // Stops at the first failing step and returns its code, leaving the later pointers null.
    HResult open()
    {
        HResult r = direct_draw_create(nullptr, &dd, nullptr);
        if (r != DD_OK)
            return r;
        dd->set_cooperative_level(0x10, 0);
        SurfaceDesc p;
        p.flags = DDSD_CAPS;
        p.caps = DDSCAPS_PRIMARYSURFACE;
        if ((r = dd->create_surface(p, &primary)) != DD_OK)
            return r;
        SurfaceDesc o;
        o.flags = 0x1027;
        o.width = 240;
        o.height = 320;
        o.back_buffer_count = 1;
        o.caps = 0x14;
        o.pixel_format = PixelFormat{32, DDPF_FOURCC, FOURCC_YV12, 0};
        if ((r = dd->create_surface(o, &overlay)) != DD_OK)
            return r;
        // The back buffer comes into being with the overlay, so it can only be reached by
        // enumeration. The destructor releases this pointer separately from the overlay.
        return overlay->enum_attached_surfaces(&back, take_back);
    }
    ~Chain()
    {
        if (back)
            back->release();
        if (overlay)
            overlay->release();
        if (primary)
            primary->release();
        if (dd)
            dd->release();
    }
};

TEST(DisplayDDraw, OverlayChainWithTightYv12Pitches)
{
    // The count is taken as a baseline, and the inner block destroys the chain before the final
    // comparison, so a missing release would show there.
    const size_t before = live_surfaces();
    {
        Chain c;
        ASSERT_EQ(c.open(), DD_OK);
        ASSERT_NE(c.back, nullptr);
        // The three are the primary, the overlay and its back buffer; the DirectDraw object is not
        // counted.
        EXPECT_EQ(live_surfaces(), before + 3);
        Caps caps;
        ASSERT_EQ(c.dd->get_caps(&caps, nullptr), DD_OK);
        EXPECT_NE(caps.overlay_caps, 0u);
        EXPECT_TRUE(caps.overlay_caps & DDOVERLAYCAPS_CKEYDEST);

        SurfaceDesc d;
        ASSERT_EQ(c.back->lock(nullptr, &d, 8), DD_OK);
        EXPECT_EQ(d.width, 240u);
        EXPECT_EQ(d.height, 320u);
        // A pitch equal to the width means no padding between rows, which is what lets the planes
        // be filled as contiguous runs.
        EXPECT_EQ(d.pitch, 240);
        EXPECT_EQ(d.pixel_format.fourcc, FOURCC_YV12);
        // The whole picture is one block: Y, then the two 120 x 160 chroma planes.
        auto* mem = static_cast<uint8_t*>(d.surface);
        // Luma takes 240 * 320 = 76800 bytes and each chroma plane 120 * 160 = 19200, so the last
        // plane starts at 96000. A different value per plane would expose a swap or a wrong
        // offset.
        std::memset(mem, 0x51, 76800);
        std::memset(mem + 76800, 0x62, 19200);
        std::memset(mem + 96000, 0x73, 19200);
        // While the lock is held, neither a second lock nor a flip may touch the buffer.
        EXPECT_EQ(c.back->lock(nullptr, &d, 8), DDERR_SURFACEBUSY);
        EXPECT_EQ(c.overlay->flip(nullptr, 0), DDERR_SURFACEBUSY);
        ASSERT_EQ(c.back->unlock(nullptr), DD_OK);
        EXPECT_EQ(c.back->unlock(nullptr), DDERR_NOTLOCKED);

        Rect src{0, 0, 240, 320}, dst{0, 80, 480, 720};
        ASSERT_EQ(c.overlay->update_overlay(&src, c.primary, &dst, DDOVER_SHOW, nullptr), DD_OK);
        // Sampled after update_overlay, so the rise seen below can only come from the flip.
        const uint64_t gen = overlay_generation();
        ASSERT_EQ(c.overlay->flip(nullptr, 0), DD_OK);
        EXPECT_GT(overlay_generation(), gen);
        OverlayState st;
        ASSERT_TRUE(overlay_state(&st));
        EXPECT_TRUE(st.shown);
        EXPECT_EQ(st.dst, dst);
        EXPECT_EQ(st.flips, 1u);
        // 76800 + 2 * 19200 = 115200. The bytes checked are the first of Y, the first of V and the
        // last of U, so each plane is seen to have arrived.
        ASSERT_EQ(st.front.size(), 115200u);
        EXPECT_EQ(st.front[0], 0x51);
        EXPECT_EQ(st.front[76800], 0x62);
        EXPECT_EQ(st.front[115199], 0x73);
        // The back buffer now holds the old front (black after creation: all zero).
        ASSERT_EQ(c.back->lock(nullptr, &d, 8), DD_OK);
        EXPECT_EQ(static_cast<uint8_t*>(d.surface)[0], 0);
        c.back->unlock(nullptr);

        ASSERT_EQ(c.overlay->update_overlay(&src, c.primary, &dst, DDOVER_HIDE, nullptr), DD_OK);
        ASSERT_TRUE(overlay_state(&st, false));
        EXPECT_FALSE(st.shown);
        // One column wider than the 240-pixel surface.
        Rect bad{0, 0, 241, 320};
        EXPECT_EQ(c.overlay->update_overlay(&bad, c.primary, &dst, DDOVER_SHOW, nullptr), DDERR_INVALIDPARAMS);
        // A flip has to start from the front surface of the chain, not from an attached buffer.
        EXPECT_EQ(c.back->flip(nullptr, 0), DDERR_NOTFLIPPABLE);
    }
    EXPECT_EQ(live_surfaces(), before);
    EXPECT_FALSE(overlay_state(nullptr));
}

TEST(DisplayDDraw, LostSurfacesRefuseUntilRestored)
{
    Chain c;
    ASSERT_EQ(c.open(), DD_OK);
    EXPECT_EQ(c.overlay->is_lost(), DD_OK);
    // This hits the primary as well as the overlay chain, as the checks at the end of the test
    // show.
    sim_lose_surfaces();
    EXPECT_EQ(c.overlay->is_lost(), DDERR_SURFACELOST);
    SurfaceDesc d;
    EXPECT_EQ(c.back->lock(nullptr, &d, 8), DDERR_SURFACELOST);
    EXPECT_EQ(c.overlay->flip(nullptr, 0), DDERR_SURFACELOST);
    Rect dst{0, 0, 480, 800};
    EXPECT_EQ(c.overlay->update_overlay(nullptr, c.primary, &dst, DDOVER_SHOW, nullptr), DDERR_SURFACELOST);
    // Restoring the front restores its back buffer with it.
    EXPECT_EQ(c.overlay->restore(), DD_OK);
    EXPECT_EQ(c.back->is_lost(), DD_OK);
    EXPECT_EQ(c.back->lock(nullptr, &d, 8), DD_OK);
    c.back->unlock(nullptr);
    // Restoring the overlay does not reach the primary, which needs its own call.
    EXPECT_EQ(c.primary->is_lost(), DDERR_SURFACELOST);
    EXPECT_EQ(c.primary->restore(), DD_OK);
}

TEST(DisplayDDraw, CreationRefusals)
{
    DirectDraw* dd = nullptr;
    ASSERT_EQ(direct_draw_create(nullptr, &dd, nullptr), DD_OK);
    SurfaceDesc o;
    o.flags = 0x1027;
    o.width = 240;
    o.height = 320;
    o.back_buffer_count = 1;
    o.caps = 0x14;
    // Each refusal below has one wrong field, put right before the next attempt, so the error code
    // has a single cause.
    o.pixel_format = PixelFormat{32, DDPF_FOURCC, fourcc('Y', 'U', 'Y', '2'), 0};
    // Starts as a non-null junk pointer to show that a failed creation clears the output.
    Surface* s = reinterpret_cast<Surface*>(1);
    EXPECT_EQ(dd->create_surface(o, &s), DDERR_INVALIDPARAMS);
    EXPECT_EQ(s, nullptr);
    o.pixel_format.fourcc = FOURCC_YV12;
    o.back_buffer_count = 2;
    EXPECT_EQ(dd->create_surface(o, &s), DDERR_UNSUPPORTED);
    o.back_buffer_count = 1;
    // YV12 chroma is half as wide as luma, and an odd width cannot be halved.
    o.width = 239;
    EXPECT_EQ(dd->create_surface(o, &s), DDERR_INVALIDPARAMS);
    o.width = 240;
    // A display without overlay hardware reports no overlay capability and refuses.
    sim_set_overlay_caps(0);
    Caps caps;
    dd->get_caps(&caps, nullptr);
    EXPECT_EQ(caps.overlay_caps, 0u);
    EXPECT_EQ(dd->create_surface(o, &s), DDERR_NOOVERLAYHW);
    // The setting would outlast this test, and later chains could not create their overlay.
    sim_set_overlay_caps(DDOVERLAYCAPS_FOURCC | DDOVERLAYCAPS_STRETCH | DDOVERLAYCAPS_CKEYDEST);
    dd->release();
}

TEST(DisplayDDraw, PresentingFromAVideoThreadWhileTheUiReads)
{
    Chain c;
    ASSERT_EQ(c.open(), DD_OK);
    Rect dst{0, 0, 480, 800};
    c.overlay->update_overlay(nullptr, c.primary, &dst, DDOVER_SHOW, nullptr);
    std::atomic<bool> stop{false};
    Handle video = create_thread(
        [&] {
            for (int frame = 1; frame <= 200; ++frame) {
                SurfaceDesc d;
                // The exit code tells the failing step: 1 for the lock, 2 for the flip, 0 when all
                // 200 frames were presented.
                if (c.back->lock(nullptr, &d, 8) != DD_OK)
                    return 1u;
                // Frames 1 to 200 fit in a byte without wrapping, so neighbouring pictures always
                // differ.
                std::memset(d.surface, frame & 0xFF, 115200);
                c.back->unlock(nullptr);
                if (c.overlay->flip(nullptr, 0) != DD_OK)
                    return 2u;
            }
            stop = true;
            return 0u;
        },
        ThreadStart::Running);
    // Every front picture the UI reads is whole: one frame number throughout. The UI
    // reads a few times while the video thread draws the next picture, then waits for
    // its flip: reading on and on would take the display's lock so often that the
    // video thread, under a sanitizer on two processors, waited minutes for it.
    while (!stop) {
        // Read before the pictures, so a flip that happens during the reads ends the wait below at
        // once.
        const uint64_t seen = overlay_generation();
        for (int read = 0; read < 4 && !stop; ++read) {
            OverlayState st;
            ASSERT_TRUE(overlay_state(&st));
            // Compares the first luma byte with the last chroma byte; a picture caught half
            // replaced would mix two frame numbers.
            ASSERT_EQ(st.front.front(), st.front.back());
        }
        // After the last frame the generation no longer changes, so without the stop check this
        // could spin forever.
        while (!stop && overlay_generation() == seen)
            std::this_thread::yield();
    }
    // The stop flag is set before the thread returns, so its exit code is only final after this
    // wait.
    EXPECT_EQ(wait(video, 10000), kWaitObject0);
    // The thread never returns 99, so a call that left the code unset would fail the check.
    uint32_t code = 99;
    get_exit_code_thread(video, &code);
    EXPECT_EQ(code, 0u);
    close_handle(video);
}

TEST(DisplayDDraw, EscapesAreRecordedInOrder)
{
    // Empties the log, so the count of three covers this test alone.
    take_escapes();
    // The output starts non-zero to prove that the query writes its answer.
    uint32_t on = 1, off = 0, out = 0xDEADBEEF;
    EXPECT_EQ(ext_escape(0, 100017, 4, &on, 0, nullptr), 0);
    EXPECT_EQ(ext_escape(0, 100026, 0, nullptr, 4, &out), 0);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(ext_escape(0, 100017, 4, &off, 0, nullptr), 0);
    auto log = take_escapes();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].code, 100017);
    ASSERT_EQ(log[0].input.size(), 4u);
    EXPECT_EQ(log[0].input[0], 1);
    EXPECT_EQ(log[1].code, 100026);
    EXPECT_EQ(log[2].input[0], 0);
}

}  // namespace
