// The channel panel before the guide has told it anything (the viewing screen paints it
// while it is built, before the first tuning), the audio status line's reservation
// button while the panel is closed, and a start alarm that the reminder table cannot
// hold. On the store of the demo broadcast, drawn with the placeholder pack.
#include <gtest/gtest.h>

#include <functional>

#include "broadcast/si/chlist.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/store.h"
#include "broadcast/si/store_query.h"
#include "demo_store.h"
#include "engine_stage.h"
#include "pack.h"
#include "platform/kernel/text.h"
#include "ui/screens/channel_panel.h"
#include "ui/screens/view_state.h"
#include "ui/toolkit/popup_table.h"

namespace {

using namespace ui;

std::string cp(const char* utf8) { return plat::u16_to_cp949(plat::utf8_to_u16(utf8)); }

// The popups the panel is lent: they answer from a queue (-1 when none is left) and are
// kept. The reservation flag is the viewing screen's record.
struct Stage final : chtest::EngineStage {
    std::vector<std::pair<uint32_t, intptr_t>> popups;
    std::vector<int> answers;
    int popup_show(uint32_t type, intptr_t param) override
    {
        popups.emplace_back(type, param);
        if (answers.empty())
            return -1;
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

bool armed() { return view_state().reservation_armed != 0; }

class StatusLine : public ::testing::Test {
protected:
    demo::Store store;  // 12:10 on the demo date
    chtest::Pack pack;
    chtest::Canvas canvas;  // the viewing screen's back buffer
    chtest::Canvas window;  // the window's own DC, which input comes with
    CChannelPanel panel;
    Stage stage;

    void SetUp() override
    {
        view_state_reset();
        chtest::set_phone_volume(0xFFFFFFFFu);
        panel.lend({.popups = &stage, .show_background = {}});
        panel.init(pack.module, 0, canvas.dc);
    }
    // Tunes the channel as the program does: the change hook, then the first picture,
    // which closes the panel (an audio service keeps its status line).
    void tune(uint32_t channel)
    {
        demo::make_current(channel);
        panel.change_channel(si::ChannelSelection{channel, si::chan_type_is_x0(channel) ? 2u : 1u});
        panel.open(canvas.dc);
    }
    void set_type(uint32_t channel, uint8_t type)
    {
        std::lock_guard lock(si::store_mutex());
        si::ServiceStore& st = si::store();
        const int i = si::find_channel_locked(st, channel);
        ASSERT_GE(i, 0);
        st.records[i].type = type;
    }
    int background_pixels() const { return canvas.count({0, 0, 201, 800}, plat::res::placeholder_rgb(2098)); }
    std::pair<int, int> tap(int x, int y)
    {
        const int down = panel.pen_down(window.dc, x, y);
        return {down, panel.pen_up(window.dc, x, y)};
    }
};

// The viewing screen draws the audio status line while it is built, when the service
// saved at the last exit is an audio one, and the panel has loaded nothing yet; every
// other use of the panel may come before its first load too.
TEST_F(StatusLine, EverythingIsSafeBeforeTheFirstProgrammeInformation)
{
    const std::pair<const char*, std::function<void()>> uses[] = {
        {"status line", [&] { panel.draw_status(canvas.dc, 1); }},
        {"paint", [&] { panel.paint(canvas.dc, 1); }},
        {"details page", [&] { panel.paint_list(canvas.dc, 1); }},
        {"closing", [&] { panel.refresh(canvas.dc, 1); }},
        {"texts",
         [&] {
             EXPECT_EQ(panel.list_item(), "");
             EXPECT_EQ(panel.event_name(), "");
             EXPECT_EQ(panel.text_b(), "");
         }},
        {"keys and pen",
         [&] {
             panel.key_down(canvas.dc, 40);
             tap(38, 729);
         }},
        {"rating", [&] { EXPECT_EQ(panel.rating_locked(), 0); }},
        {"programme update", [&] { panel.tune_selected(canvas.dc, 21, 3, 1); }},  // loads
    };
    // An audio entry the guide knows nothing of, as the audio status line is drawn.
    demo::make_current(21);
    demo::GuideHidden hidden(21);
    for (const auto& [what, use] : uses) {
        SCOPED_TRACE(what);
        panel.load();
        ASSERT_EQ(panel.current_kind(), 1u);
        use();
    }
    // The status line is on the screen: the panel's background, no programme texts.
    panel.draw_status(canvas.dc, 0);
    EXPECT_GT(background_pixels(), 20000) << canvas.save("status-before-events");
    EXPECT_EQ(panel.list_item(), "");

    // A load while no channel list is current (a first start before the lists are
    // built) leaves the panel as empty, and as safe.
    si::channel_list().mode = 0;
    panel.load();
    panel.draw_status(canvas.dc, 0);
    EXPECT_GT(background_pixels(), 20000);

    // Once a service is tuned, the status line has the guide's texts.
    hidden.restore();
    tune(21);
    EXPECT_EQ(panel.event_name(), cp("점심 가요"));
}

// The status line of an audio service stays on the screen after the panel closes; its
// reservation button arms and cancels the reservation of the following programme.
TEST_F(StatusLine, ReservationButtonTakesThePenWhileThePanelIsClosed)
{
    set_type(21, 0x82);  // a recordable music service
    tune(21);
    ASSERT_FALSE(panel.is_open());
    ASSERT_EQ(panel.current_kind(), 1u);
    const int before = background_pixels();
    ASSERT_GT(before, 20000) << canvas.save("status-closed");

    // "예약녹음" (right edge 63, from 669 along the line): asked, armed, told.
    const plat::gdi::Rect button{13, 669, 63, 789};
    const int unarmed_white = canvas.count(button, 0xFFFFFF);
    stage.answers = {0};
    EXPECT_EQ(tap(38, 729), std::make_pair(1, 1)) << canvas.save("status-reserve");
    ASSERT_EQ(stage.popups.size(), 2u);
    EXPECT_EQ(stage.popups[0].first, uint32_t(POPUP_RESERVE_CONFIRM));
    EXPECT_EQ(stage.popups[1].first, uint32_t(POPUP_RESERVE_SET));
    EXPECT_TRUE(armed());
    EXPECT_FALSE(panel.is_open());
    // The button now reads "예약취소", in the back buffer the screen shows (a drawing on
    // the window itself would be painted over from it).
    EXPECT_NE(canvas.count(button, 0xFFFFFF), unarmed_white) << canvas.save("status-armed");
    EXPECT_EQ(window.count({0, 0, 480, 800}, 0x123456), 480 * 800) << window.save("status-window");

    // Now "예약취소": asked, cancelled, told.
    stage.popups.clear();
    stage.answers = {0};
    EXPECT_EQ(tap(38, 729), std::make_pair(1, 1));
    ASSERT_EQ(stage.popups.size(), 2u);
    EXPECT_EQ(stage.popups[0].first, uint32_t(POPUP_RESERVE_CANCEL_CONFIRM));
    EXPECT_EQ(stage.popups[1].first, uint32_t(POPUP_RESERVE_CANCELLED));
    EXPECT_FALSE(armed());

    // Declined: nothing changes; released off the button: nothing is asked.
    stage.popups.clear();
    stage.answers = {1};
    EXPECT_EQ(tap(38, 729), std::make_pair(1, 1));
    EXPECT_EQ(stage.popups.size(), 1u);
    EXPECT_FALSE(armed());
    stage.popups.clear();
    EXPECT_EQ(panel.pen_down(window.dc, 38, 729), 1);
    EXPECT_EQ(panel.pen_up(window.dc, 150, 300), 1);
    EXPECT_TRUE(stage.popups.empty());

    // The rest of the band is the screen's (its toolbar and flicks), and the status line
    // is still drawn.
    EXPECT_EQ(tap(100, 300), std::make_pair(0, 0));
    EXPECT_GT(background_pixels(), 20000);

    // A closed panel of a video service takes no pen at all.
    tune(11);
    ASSERT_FALSE(panel.is_open());
    EXPECT_EQ(tap(38, 729), std::make_pair(0, 0));
    EXPECT_TRUE(stage.popups.empty());
}

// Keys and taps on the open panel show in the back buffer the screen is painted from.
TEST_F(StatusLine, InputOnTheOpenPanelDrawsWhereTheScreenShowsIt)
{
    demo::make_current(11);
    panel.load();
    panel.show(canvas.dc);
    const plat::gdi::Rect lines{0, 103, 132, 633};
    const int before = canvas.count(lines, 0xFFFFFF);
    EXPECT_EQ(tap(91, 50), std::make_pair(1, 1));  // the next channel of the list
    ASSERT_NE(panel.looked().service, 11u);
    EXPECT_NE(canvas.count(lines, 0xFFFFFF), before) << canvas.save("open-next");
    const int looked = canvas.count(lines, 0xFFFFFF);
    EXPECT_EQ(panel.key_down(window.dc, 40), 1);  // its following programme
    EXPECT_NE(canvas.count(lines, 0xFFFFFF), looked);
    EXPECT_EQ(window.count({0, 0, 480, 800}, 0x123456), 480 * 800) << window.save("open-window");
}

// A reminder table whose count disagrees with its slots (as a settings file may hold)
// has no free slot below the limit: the alarm is not set, and the report says so.
TEST_F(StatusLine, AStartAlarmThatCannotBeStoredIsReportedAsNotSet)
{
    {
        std::lock_guard lock(si::store_mutex());
        si::ReminderTable& t = si::reminder_table();
        t.count = 5;
        for (int s = 0; s < si::kMaxReminders; ++s) {
            t.active[s] = 1;
            t.channel[s] = 99;
            t.event_id[s] = uint16_t(s + 1);
        }
    }
    demo::make_current(11);
    panel.load();
    panel.show(canvas.dc);
    panel.key_down(window.dc, 40);  // the following programme
    ASSERT_EQ(panel.looked().event_index, 1);
    stage.answers = {0, 1};
    panel.toggle_alarm(canvas.dc);
    ASSERT_EQ(stage.popups.size(), 2u);
    EXPECT_EQ(stage.popups[0], std::make_pair(uint32_t(POPUP_START_ALARM), intptr_t(0)));
    EXPECT_EQ(stage.popups[1], std::make_pair(uint32_t(POPUP_START_ALARM), intptr_t(2)))
        << "reported as set though nothing was stored";
    EXPECT_LT(si::reminder_find(11, panel.following_id()), 0);
    EXPECT_FALSE(panel.layout_flags() & kPanelAlarmSet);

    // The channel guide's alarms take the same path.
    std::vector<intptr_t> asked;
    const int report = alarm_toggle(panel.start_alarms(), 11, panel.following_id(), [&](uint32_t, intptr_t a) {
        asked.push_back(a);
        return 0;
    });
    EXPECT_EQ(report, 2);
    EXPECT_EQ(asked, (std::vector<intptr_t>{0, 2}));
}

}  // namespace
