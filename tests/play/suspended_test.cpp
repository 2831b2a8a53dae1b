// The output's pictures while the display is away: the video thread's pictures reach the
// overlay only while the phone is awake and no other screen (a call's) has taken the
// display; otherwise the picture is dropped and the phone told nothing is being drawn
// (UpdateDisplay 0).
#include <gtest/gtest.h>

#include <vector>

#include "media/image/pic/pic_ops.h"
#include "media/play/display.h"
#include "media/play/output.h"
#include "platform/registry/registry.h"
#include "system/app_state.h"

namespace {

uint32_t update_display()
{
    uint32_t v = 0xFFFFFFFFu;
    plat::registry::get_dword(plat::registry::Root::CurrentUser, u"Software\\Quorind\\DMB", u"UpdateDisplay", &v);
    return v;
}

TEST(OutputSuspended, PicturesReachTheOverlayOnlyWhileTheDisplayIsThere)
{
    output_install();
    ASSERT_EQ(display_open(0), 1);
    std::vector<uint8_t> y(320 * 240, 0x80), u(160 * 120, 0x40), v(160 * 120, 0xC0);
    const struct {
        uint32_t sleeping, suspended;
        bool shown;
    } cases[] = {{0, 0, true}, {0, 1, false}, {1, 0, false}, {1, 1, false}, {0, 0, true}};
    for (const auto& c : cases) {
        app_state().sleeping = c.sleeping;
        app_state().displaySuspended = c.suspended;
        const uint64_t before = output_counters().pictures_shown;
        pic_show_video_frame(y.data(), u.data(), v.data(), 320, 160, 160, 240, 2);
        EXPECT_EQ(output_counters().pictures_shown - before, c.shown ? 1u : 0u)
            << "sleeping " << c.sleeping << ", display suspended " << c.suspended;
        EXPECT_EQ(update_display(), c.shown ? 1u : 0u)
            << "sleeping " << c.sleeping << ", display suspended " << c.suspended;
    }
    app_state().sleeping = 0;
    app_state().displaySuspended = 0;
    display_close();
}

}  // namespace
