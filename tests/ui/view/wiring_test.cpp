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
#include "broadcast/si/guide_query.h"
#include "broadcast/si/inbox.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/settings.h"
#include "broadcast/si/store.h"
#include "media/mp4/playback/playback.h"
#include "media/mp4/record/recorder.h"
#include "media/play/display.h"
#include "media/play/output.h"
#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "platform/phone/notify.h"
#include "system/app_state.h"
#include "system/sysservices.h"
#include "stepped_clock.h"
#include "testsupport.h"
#include "ui/screens/channel_panel.h"
#include "ui/screens/inbox_view.h"
#include "ui/screens/settings_screen.h"
#include "ui/screens/view_state.h"
#include "ui/toolkit/overlay_services.h"
#include "ui/toolkit/media_view.h"
#include "ui/toolkit/popup_services.h"
#include "ui/toolkit/popups.h"
#include "ui/toolkit/tuning.h"

namespace {

namespace fs = std::filesystem;

TEST(ViewWiring, AReminderBecomesTheTimedNotificationOfItsStart)
{
    const fs::path root = fs::temp_directory_path() / ("qv-view-wiring-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    plat::set_phone_root(root.string());
    const live::Program wired;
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
    const live::Program wired;
    ASSERT_TRUE(ui::overlay_seam().connected());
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
        tune_state().current.service_number = 11;
        EXPECT_EQ(o.current_recordable(), c.recordable) << std::hex << int(c.type);
        EXPECT_EQ(o.current_premium(), c.premium) << std::hex << int(c.type);
        // A service the store does not hold is not recordable.
        tune_state().current.service_number = 12;
        EXPECT_EQ(o.current_recordable(), 0) << std::hex << int(c.type);
    }
    std::lock_guard lock(si::store_mutex());
    si::store().service_count = 0;
    tune_state().current.service_number = 0;
}

// What the popups ask of the channel panel: its tuning-pending flag (the SDT-done event
// keeps the filters while it is set), the rating lock of the programme on air (the
// rating question ends only when it clears) and the programme picked for an alarm.
TEST(ViewWiring, ThePopupsReadTheChannelPanel)
{
    const live::Program wired;
    ASSERT_TRUE(ui::popup_seam().connected());
    ui::PopupServices& p = ui::popup_services();
    // No viewing screen: nothing pending, no panel to ask about the rating, no name.
    view_state_reset();
    ASSERT_EQ(view_state().view, nullptr);
    EXPECT_EQ(p.channel_panel_first_pass(), 0);
    EXPECT_EQ(p.channel_panel_rating_locked(), -1);
    EXPECT_EQ(p.selected_programme_name(), "");

    // The viewing screen's own panel, on channel 12 whose programme is for 18 and over (a
    // store of one video service, its guide without a clock), with the level of ages up
    // to 14.
    si::user_settings().set_word(si::kWordRatingLevel, 2);
    {
        std::lock_guard lock(si::store_mutex());
        si::ServiceStore& st = si::store();
        st.time_received = 0;
        st.service_count = 1;
        st.records[0].service_number = 12;
        st.records[0].type = 0x80;
        st.records[0].listed = 1;
        si::epg_pf_reset(st.pf[0]);
        st.pf[0].present_rating = 18;
    }
    si::chlist_rebuild(si::channel_list(), 1, nullptr);
    si::channel_list().mode = 34;
    {
        CViewScreen view(0, ViewServices{});
        ASSERT_EQ(view_state().view, &view);
        ui::CChannelPanel& panel = view.channel_panel();
        panel.change_channel(si::ChannelSelection{12, 2});
        panel.set_text_a("\xB4\xBA\xBD\xBA");  // CP949 bytes pass unchanged
        EXPECT_EQ(p.channel_panel_first_pass(), 1);
        EXPECT_EQ(p.channel_panel_rating_locked(), 1);
        EXPECT_EQ(p.selected_programme_name(), "\xB4\xBA\xBD\xBA");
        si::user_settings().set_word(si::kWordRatingLevel, 0);  // no limit
        panel.clear_tuning_pending();
        EXPECT_EQ(p.channel_panel_first_pass(), 0);
        EXPECT_EQ(p.channel_panel_rating_locked(), 0);
    }
    EXPECT_EQ(view_state().view, nullptr);
    EXPECT_EQ(p.channel_panel_rating_locked(), -1);
    si::user_settings().set_word(si::kWordRatingLevel, 0);
    {
        std::lock_guard lock(si::store_mutex());
        si::store().service_count = 0;
    }
    si::chlist_rebuild(si::channel_list(), 1, nullptr);
    si::channel_list().mode = 0;
}

// Every screen reaches the engine's channel lists through the one provider the program
// lends them all; none is left with the empty stand-in, which tunes nothing.
TEST(ViewWiring, EveryScreenReachesTheOneChannelLists)
{
    live::Program wired;
    ViewServices view = wired.view_services();
    ASSERT_NE(view.lists, nullptr);
    ui::ChannelLists* lists = view.lists;
    EXPECT_NE(lists, &ui::no_channel_lists());
    EXPECT_EQ(&ui::popup_services().channel_lists(), lists);
    // The overlay lends its lists to the screens it hosts (guide, storage box, settings).
    EXPECT_EQ(&ui::overlay_services().channel_lists(), lists);
    {
        // The viewing screen lends its panel the same lists.
        CViewScreen screen(0, view);
        EXPECT_EQ(screen.channel_panel().lent().lists, lists);
    }
    // The shell's start of the TV view tunes through the same lists.
    EXPECT_EQ(wired.config().channel_lists, lists);
}

// Every screen reaches the tuning state, the media and the popups through the one
// provider of each the program lends them all; none is left with a stand-in, which tunes,
// plays and shows nothing.
TEST(ViewWiring, EveryScreenReachesTheOneTuningMediaAndPopups)
{
    live::Program wired;
    ViewServices view = wired.view_services();
    ASSERT_NE(view.tuning, nullptr);
    ASSERT_NE(view.media, nullptr);
    ASSERT_NE(view.popups, nullptr);
    ui::Tuning* tuning = view.tuning;
    ui::MediaView* media = view.media;
    ui::Popups* popups = view.popups;
    EXPECT_NE(tuning, &ui::no_tuning());
    EXPECT_NE(media, &ui::no_media_view());
    EXPECT_NE(popups, &ui::no_popups());

    EXPECT_EQ(&ui::popup_services().tuning(), tuning);
    EXPECT_EQ(&ui::popup_services().media(), media);
    EXPECT_EQ(&ui::overlay_services().tuning(), tuning);
    // The overlay lends its media to the screens it hosts.
    EXPECT_EQ(&ui::overlay_services().media(), media);
    EXPECT_EQ(&ui::overlay_services().popups(), popups);
    // So is the shell lent them (its resume check, its display mode, its shut-down notice).
    const ShellConfig shell = wired.config();
    EXPECT_EQ(shell.tuning, tuning);
    EXPECT_EQ(shell.media, media);
    EXPECT_EQ(shell.popups, popups);

    // The one tuning is the engine's: what one screen sets, another reads.
    const uint8_t flags = tune_state().mode_flags;
    view.tuning->set_tune_mode_flags(2);
    EXPECT_EQ(ui::overlay_services().tuning().tune_mode_flags(), 2u);
    EXPECT_EQ(tune_state().mode_flags, 2);
    tune_state().mode_flags = flags;
}

// What the channel panel keeps in the viewing screen's shared flags and the
// application's state.
TEST(ViewWiring, TheChannelPanelReadsTheViewingScreensFlags)
{
    const live::Program wired;
    view_state_reset();
    view_state().reservation_armed = 1;

    // A channel change on a panel (without a viewing screen) leaves the start-up stage and
    // clears the programme recording and the reservation.
    ui::CChannelPanel panel;
    view_state().programme_recording = 1;
    app_state().screenStage = 0;
    panel.change_channel(si::ChannelSelection{12, 2});
    EXPECT_EQ(app_state().screenStage.load(), 2u);
    EXPECT_EQ(view_state().reservation_armed, 0);
    EXPECT_EQ(view_state().programme_recording, 0);
    app_state().screenStage = 0;
}

// The channel panel's start alarms and its marks are the store's reminders: what it adds
// through the program is found by programme and by start time, counted, and removed.
TEST(ViewWiring, TheChannelPanelsRemindersAreTheStores)
{
    const live::Program wired;
    ui::StartAlarmStore& s = ui::store_start_alarms();
    const int before = s.reminder_count();
    const uint16_t start[6] = {2026, 12, 24, 21, 0, 0};
    const int slot = s.reminder_add(11, 9, start);
    ASSERT_GE(slot, 0);
    ASSERT_LT(slot, si::kMaxReminders);
    EXPECT_EQ(s.reminder_count(), before + 1);
    EXPECT_EQ(s.reminder_find(11, 9), slot);
    EXPECT_EQ(si::reminder_find(11, 9), slot);
    int same = -1;
    EXPECT_EQ(s.reminder_find_by_time(11, 9, start, &same), slot);
    EXPECT_EQ(same, 1);
    // Another programme at that start finds the same slot, as another programme.
    EXPECT_EQ(s.reminder_find_by_time(12, 4, start, &same), slot);
    EXPECT_EQ(same, 0);
    s.reminder_replace(12, 4, start, slot);
    EXPECT_LT(s.reminder_find(11, 9), 0);
    EXPECT_EQ(s.reminder_find(12, 4), slot);
    s.reminder_remove(slot);
    EXPECT_LT(s.reminder_find(12, 4), 0);
    EXPECT_EQ(s.reminder_count(), before);
    // The guide a panel is lent to keeps its start alarms there too.
    ui::CChannelPanel panel;
    EXPECT_EQ(&panel.start_alarms(), static_cast<ui::StartAlarmStore*>(&s));
}

// A stored file opened by the player is decoded and shown by the output threads, and the
// player ends once they have played out its end.
TEST(ViewWiring, TheStoredFilePlayerPlaysThroughTheOutputThreads)
{
    QV_REQUIRE_TOOL("ffmpeg");
    QV_REQUIRE_TOOL("ffprobe");
    const fs::path root = qvtest::scratch_dir("view_wiring_player");
    const fs::path folder = root / "Vexa Store" / "QV";
    fs::create_directories(folder);
    ASSERT_EQ(qvtest::run("ffmpeg -nostdin -v error -y -threads 1 -f lavfi -i testsrc2=size=320x240:rate=15 -f lavfi "
                          "-i sine=frequency=440:sample_rate=24000 -t 2 -c:v libx264 -profile:v baseline -g 15 "
                          "-pix_fmt yuv420p -c:a aac -ac 2 '" +
                          (folder / "clip.mp4").string() + "'")
                  .status,
              0);
    const auto sound_frames = qvtest::run("ffprobe -v error -select_streams a:0 -count_packets -show_entries "
                                          "stream=nb_read_packets -of csv=p=0 '" +
                                          (folder / "clip.mp4").string() + "'");
    ASSERT_EQ(sound_frames.status, 0) << sound_frames.output;
    const uint64_t audio_units = std::stoull(sound_frames.output);
    plat::set_phone_root(root.string());
    {
        // On the virtual clock nothing is late: every unit of the file is played.
        qvtest::SteppedClock clock;
        live::Program wired;
        ShellConfig config = wired.config();
        ASSERT_NE(config.reception, nullptr);
        config.reception->display_open(0);
        const OutputCounters before = output_counters();
        ASSERT_EQ(playback_open(u"\\Vexa Store\\QV\\clip.mp4", 1), 0);
        EXPECT_EQ(playback_track_flags() & 3, 3u);
        for (int i = 0; i < 3000 && playback_active(); ++i)
            plat::sleep_ms(10);
        EXPECT_EQ(playback_active(), 0);
        playback_stop();
        const OutputCounters after = output_counters();
        EXPECT_EQ(after.pictures_shown - before.pictures_shown, 30u);  // 2 s at 15 a second
        EXPECT_EQ(after.video_units_skipped - before.video_units_skipped, 0u);
        EXPECT_EQ(after.audio_units_played - before.audio_units_played, audio_units);
        EXPECT_EQ(after.audio_units_dropped - before.audio_units_dropped, 0u);
        config.reception->display_close();
    }
    plat::set_phone_root("");
    if (!HasFailure())
        fs::remove_all(root);
}

}  // namespace
