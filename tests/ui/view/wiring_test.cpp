// The program's wiring: a watch reminder added through the channel lists becomes the
// phone's timed notification at the programme's start, and removing it clears that
// notification; the overlay window's toolbar reads the tuned service from the engine; the
// popups read the channel panel; the stored-file player plays through the output threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/live/wiring.h"
#include "broadcast/core/device.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/settings.h"
#include "broadcast/si/store.h"
#include "broadcast/output/display.h"
#include "broadcast/output/output.h"
#include "media/mp4/playback/playback.h"
#include "ui/screens/channel_panel.h"
#include "ui/toolkit/popup_services.h"
#include "testsupport.h"
#include "broadcast/si/reminders.h"
#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "platform/phone/notify.h"
#include "ui/toolkit/overlay_services.h"

namespace {

namespace fs = std::filesystem;

TEST(ViewWiring, AReminderBecomesTheTimedNotificationOfItsStart)
{
    const fs::path root = fs::temp_directory_path() / ("qv-view-wiring-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    plat::set_phone_root(root.string());
    (void)live::program_config();
    // The program's wiring makes the phone's storage folder of a new root.
    EXPECT_TRUE(fs::is_directory(root / "Vexa Store"));

    const size_t before = plat::phone::notification_handles().size();
    const uint16_t start[6] = {2026, 12, 24, 20, 30, 0};
    const int slot = si::reminder_add(si::channel_list(), 11, 7, si::pack_time(start));
    ASSERT_GE(slot, 0);
    const auto handles = plat::phone::notification_handles();
    ASSERT_EQ(handles.size(), before + 1);
    plat::phone::TimedNotification n;
    ASSERT_TRUE(plat::phone::notification_get(handles.back(), &n));
    plat::LocalTime fields;
    ASSERT_TRUE(plat::file_time_to_fields(n.start, &fields));
    EXPECT_EQ(fields.year, 2026);
    EXPECT_EQ(fields.month, 12);
    EXPECT_EQ(fields.day, 24);
    EXPECT_EQ(fields.hour, 20);
    EXPECT_EQ(fields.minute, 30);

    si::reminder_remove(si::channel_list(), slot);
    EXPECT_EQ(plat::phone::notification_handles().size(), before);
    plat::set_phone_root("");
    fs::remove_all(root);
}

// Which tuned services the toolbar offers to record (the base types) and lists as
// premium (high nibble 0xA0 or 0xB0).
TEST(ViewWiring, TheToolbarReadsTheTunedServicesType)
{
    (void)live::program_config();
    ASSERT_TRUE(ui::overlay_services_connected());
    ui::OverlayServices& o = ui::overlay_services();
    struct Case {
        uint8_t type;
        int recordable, premium;
    };
    const Case cases[] = {{0x80, 1, 0}, {0x81, 1, 0}, {0x82, 1, 0}, {0x86, 0, 0}, {0x88, 0, 0},
                          {0xA0, 1, 1}, {0xA2, 1, 1}, {0xA6, 0, 1}, {0xB1, 1, 1}, {0xB8, 0, 1}};
    for (const Case& c : cases) {
        {
            std::lock_guard lock(si::store_mutex());
            si::ServiceStore& st = si::store();
            st.service_count = 1;
            st.records[0].service_number = 11;
            st.records[0].type = c.type;
        }
        g_tune.current.service_number = 11;
        EXPECT_EQ(o.current_recordable(), c.recordable) << std::hex << int(c.type);
        EXPECT_EQ(o.current_premium(), c.premium) << std::hex << int(c.type);
        // A service the store does not hold is not recordable.
        g_tune.current.service_number = 12;
        EXPECT_EQ(o.current_recordable(), 0) << std::hex << int(c.type);
    }
    std::lock_guard lock(si::store_mutex());
    si::store().service_count = 0;
    g_tune.current.service_number = 0;
}

// What the popups ask of the channel panel: its tuning-pending flag (the SDT-done event
// keeps the filters while it is set), the rating lock of the programme on air (the
// rating question ends only when it clears) and the programme picked for an alarm.
TEST(ViewWiring, ThePopupsReadTheChannelPanel)
{
    (void)live::program_config();
    ASSERT_TRUE(ui::popup_services_connected());
    ui::PopupServices& p = ui::popup_services();
    // No panel: nothing pending, no panel to ask about the rating, no name.
    ui::channel_panel_instance() = nullptr;
    EXPECT_EQ(p.channel_panel_first_pass(), 0);
    EXPECT_EQ(p.channel_panel_rating_locked(), -1);
    EXPECT_EQ(p.selected_programme_name(), "");

    ui::CChannelPanel panel;
    ui::channel_panel_instance() = &panel;
    panel.tuning_pending = true;
    ui::channel_panel_set_text_a(&panel, "\xB4\xBA\xBD\xBA");  // CP949 bytes pass unchanged
    panel.cur_events.valid = true;
    panel.cur_events.records[0].rating = 18;
    si::user_settings().set_word(18, 2);  // ages up to 14
    EXPECT_EQ(p.channel_panel_first_pass(), 1);
    EXPECT_EQ(p.channel_panel_rating_locked(), 1);
    EXPECT_EQ(p.selected_programme_name(), "\xB4\xBA\xBD\xBA");
    si::user_settings().set_word(18, 0);  // no limit
    panel.tuning_pending = false;
    EXPECT_EQ(p.channel_panel_first_pass(), 0);
    EXPECT_EQ(p.channel_panel_rating_locked(), 0);
    ui::channel_panel_instance() = nullptr;
}

// A stored file opened by the player is decoded and shown by the output threads, and the
// player ends once they have played out its end.
TEST(ViewWiring, TheStoredFilePlayerPlaysThroughTheOutputThreads)
{
    QV_REQUIRE_TOOL("ffmpeg");
    const fs::path root = qvtest::scratch_dir("view_wiring_player");
    const fs::path folder = root / "Vexa Store" / "QV";
    fs::create_directories(folder);
    ASSERT_EQ(qvtest::run("ffmpeg -nostdin -v error -y -threads 1 -f lavfi -i testsrc2=size=320x240:rate=15 -f lavfi "
                          "-i sine=frequency=440:sample_rate=24000 -t 2 -c:v libx264 -profile:v baseline -g 15 "
                          "-pix_fmt yuv420p -c:a aac -ac 2 '" + (folder / "clip.mp4").string() + "'")
                  .status,
              0);
    plat::set_phone_root(root.string());
    ShellConfig config = live::program_config();
    ASSERT_NE(config.reception, nullptr);
    config.reception->display_open(0);
    const OutputCounters before = output_counters();
    ASSERT_EQ(playback_open(u"\\Vexa Store\\QV\\clip.mp4", 1), 0);
    EXPECT_EQ(playback_track_flags() & 3, 3u);
    for (int i = 0; i < 3000 && playback_active(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(playback_active(), 0);
    playback_stop();
    const OutputCounters after = output_counters();
    EXPECT_GT(after.pictures_shown - before.pictures_shown, 20u);
    EXPECT_GT(after.audio_units_played - before.audio_units_played, 20u);
    config.reception->display_close();
    plat::set_phone_root("");
    if (!HasFailure())
        fs::remove_all(root);
}

}  // namespace
