// The channel guide on the demo broadcast's store: the channel list and its list modes,
// pages and arrows, the schedule view with its alarm buttons (set, cancel, replace, the
// limit of 20), stepping through channels without a schedule, and what it draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "../chpanel/demo_store.h"
#include "../chpanel/pack.h"
#include "broadcast/si/guide_query.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/store.h"
#include "broadcast/si/store_query.h"
#include "media/mp4/record/recorder.h"
#include "platform/kernel/text.h"
#include "platform/phone/phone.h"
#include "system/sysservices.h"
#include "ui/screens/channel_guide.h"
#include "ui/screens/channel_panel.h"
#include "ui/screens/view_screen.h"
#include "ui/screens/view_state.h"
#include "ui/toolkit/overlay_services.h"
#include "ui/toolkit/popup_table.h"
#include "ui/toolkit/ui_state.h"

namespace {

using namespace ui;
namespace gdi = plat::gdi;

std::string cp(const char* utf8) { return plat::u16_to_cp949(plat::utf8_to_u16(utf8)); }

TEST(GuidePages, PageOfAndScrollState)
{
    struct Case {
        int count, selection, start, row, scroll;
    } cases[] = {
        {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {3, 2, 0, 2, 0}, {4, 0, 0, 0, 2},
        {4, 3, 3, 0, 1}, {7, 4, 3, 1, 3}, {7, 6, 6, 0, 1}, {9, 8, 6, 2, 1},
    };
    for (const Case& c : cases) {
        const GuidePage p = guide_page_of(c.count, 3, c.selection);
        EXPECT_EQ(p.start, c.start) << c.count << "/" << c.selection;
        EXPECT_EQ(p.row, c.row) << c.count << "/" << c.selection;
        EXPECT_EQ(guide_scroll_state(c.count, p.start), c.scroll) << c.count << "/" << c.selection;
    }
}

// What the overlay lends the guide, as the test stages it: the popups answer from a
// queue (-1 when none is left), selections are kept and tuned.
struct GuideStage final : NoPopups, NoChannelLists, NoTuning, NoMediaView {
    std::vector<std::pair<uint32_t, uint32_t>> shown;
    std::vector<int> answers;
    std::vector<uint32_t> tuned;
    uint32_t current = 0, state = 0;
    int tunes = 0, favourite = 1;

    int popup_show(uint32_t type, intptr_t param) override
    {
        shown.emplace_back(type, uint32_t(param));
        if (answers.empty())
            return -1;
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    OverlayPieces pieces()
    {
        OverlayPieces p;
        p.lists = this;
        p.tuning = this;
        p.media = this;
        p.popups = this;
        return p;
    }
    int chlist_select_service(uint32_t service, int) override
    {
        tuned.push_back(service);
        return 1;
    }
    int chlist_tune_default() override
    {
        ++tunes;
        return 1;
    }
    int chlist_next_favourite() override { return favourite; }
    uint32_t current_service() override { return current; }
    uint32_t media_state() override { return state; }
};

// The main window's recording stops: the DMBEVT_RECORD_STOP events sent to it.
int g_record_stops = 0;
plat::win::LResult count_record_stops(plat::win::Hwnd h, uint32_t msg, plat::win::WParam w, plat::win::LParam l)
{
    if (msg == WM_DMB_EVENT && w == DMBEVT_RECORD_STOP)
        ++g_record_stops;
    return plat::win::def_window_proc(h, msg, w, l);
}

// The addresses the phone's browser was started with.
std::vector<std::u16string> browser_addresses()
{
    std::vector<std::u16string> out;
    for (const plat::phone::Started& s : plat::phone::started())
        if (s.shell_execute && s.path == u"\\Windows\\iexplore.exe")
            out.push_back(s.command_line);
    return out;
}

class Guide : public ::testing::Test {
protected:
    demo::Store store;  // 12:10
    chtest::Pack pack;
    CChannelPanel panel;  // the viewing screen's, lent to the guide; its start alarms the store's
    std::unique_ptr<CChannelGuide> guide;
    GuideStage stage;
    std::vector<std::pair<uint32_t, uint32_t>>& popups = stage.shown;
    std::vector<int>& answers = stage.answers;
    std::vector<uint32_t>& tuned = stage.tuned;

    void SetUp() override
    {
        ui_shared() = {};
        ui_shared().current_view = kViewGuideChannels;
        demo::make_current(11);
        guide = std::make_unique<CChannelGuide>(pack.module, 0, panel, stage.pieces());
        guide->reload(1);
        guide->paint(canvas.dc, 0);
    }
    void TearDown() override
    {
        ui_shared() = {};
    }
    // A tap: pen down and up at one point; the pen-up's result.
    int tap(int x, int y)
    {
        guide->pen_down(canvas.dc, x, y);
        return guide->pen_up(canvas.dc, x, y);
    }
    int tap_row_button(int r) { return tap(366 - 136 * r, 665); }
    void open_schedule()
    {
        ASSERT_EQ(tap(40, 80), 1);  // "편성표"
        ASSERT_EQ(guide->view(), 50);
    }
    chtest::Canvas canvas;
};

TEST_F(Guide, ChannelListOfTheVideoMode)
{
    EXPECT_EQ(guide->list_mode(), 34);
    ASSERT_EQ(guide->item_count(), 3);
    EXPECT_EQ(guide->rows()[0].texts[0], "11");
    EXPECT_EQ(guide->rows()[0].texts[1], cp("QV 뉴스"));
    EXPECT_EQ(guide->rows()[0].texts[2], cp("정오 뉴스"));
    EXPECT_EQ(guide->rows()[1].texts[2], cp("주말 드라마 하늘빛"));
    EXPECT_EQ(guide->current_item(), 0);
    EXPECT_EQ(guide->scroll_state(), 0);
}

TEST_F(Guide, ListModeKeysAndWrapping)
{
    // VK_UP from the video list goes to premium, VK_DOWN to audio.
    EXPECT_EQ(guide->key_down(0, 38), 1);
    EXPECT_EQ(guide->list_mode(), 36);
    EXPECT_EQ(guide->key_down(0, 40), 1);
    EXPECT_EQ(guide->list_mode(), 34);
    EXPECT_EQ(guide->key_down(0, 40), 1);
    EXPECT_EQ(guide->list_mode(), 35);
    ASSERT_EQ(guide->item_count(), 1);
    // One item: the moves wrap onto it.
    EXPECT_EQ(guide->key_down(0, 39), 1);
    EXPECT_EQ(guide->current_item(), 0);
    EXPECT_EQ(guide->key_down(0, 37), 1);
    EXPECT_EQ(guide->current_item(), 0);
    // The premium list of the demo is empty: the moves do nothing.
    guide->key_down(0, 40);
    ASSERT_EQ(guide->list_mode(), 36);
    EXPECT_EQ(guide->item_count(), 0);
    EXPECT_EQ(guide->key_down(0, 39), 1);
    EXPECT_EQ(guide->key_down(0, 37), 1);
    EXPECT_EQ(guide->current_item(), 0);
    // Back on the video list: right wraps to the last, left back to the first.
    guide->key_down(0, 40);
    ASSERT_EQ(guide->list_mode(), 34);
    guide->key_down(0, 39);
    EXPECT_EQ(guide->current_item(), 2);
    guide->key_down(0, 37);
    EXPECT_EQ(guide->current_item(), 0);
    // The action key tunes the row's channel.
    guide->key_down(0, 37);
    EXPECT_EQ(guide->key_down(0, 134), 1);
    ASSERT_EQ(tuned.size(), 1u);
    EXPECT_EQ(tuned[0], 12u);
    EXPECT_EQ(guide->key_down(0, 65), 0);
}

TEST_F(Guide, ScheduleRowsAndTheProgrammeOnNow)
{
    open_schedule();
    EXPECT_EQ(guide->schedule_channel(), 11u);
    EXPECT_EQ(guide->schedule_status(), 1);
    ASSERT_GE(guide->item_count(), 4);
    const auto& rows = guide->rows();
    EXPECT_EQ(rows[0].texts[0], "12:00");
    EXPECT_EQ(rows[0].texts[1], cp("정오 뉴스"));
    EXPECT_EQ(rows[1].texts[0], "13:00");
    // The store's copy of the present programme in front of the next segment is not a
    // second row.
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_NE(rows[i].event_id, rows[0].event_id) << i;
    EXPECT_EQ(rows[2].texts[0], "15:00");
    // The programme on now has the watch button, the later ones the alarm button.
    EXPECT_NE(rows[0].alarm, 'a');
    EXPECT_NE(rows[0].alarm, 'n');
    EXPECT_EQ(rows[1].alarm, 'n');
    EXPECT_EQ(guide->scroll_state(), 2);
    // Channel 11 is the one tuned: its watch button is disabled and does nothing.
    stage.current = 11;
    guide->paint(canvas.dc, 0);
    tap_row_button(0);
    EXPECT_TRUE(tuned.empty());
    EXPECT_TRUE(popups.empty());
}

TEST_F(Guide, StartAlarmSetAndCancel)
{
    open_schedule();
    const uint16_t id = guide->rows()[1].event_id;
    answers = {0, -1};
    EXPECT_EQ(tap_row_button(1), 1);
    // The question names the programme: its title is the start-alarm title of the panel
    // the guide was lent, which the start-alarm popup shows.
    EXPECT_EQ(panel.text_a(), guide->rows()[1].texts[1]);
    EXPECT_FALSE(panel.text_a().empty());
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[0], std::make_pair(uint32_t(POPUP_START_ALARM), 0u));
    EXPECT_EQ(popups[1], std::make_pair(uint32_t(POPUP_START_ALARM), 1u));
    EXPECT_GE(si::reminder_find(11, id), 0);
    EXPECT_EQ(guide->rows()[1].alarm, 'a');
    // Again: asks to cancel (23), reports 21.
    popups.clear();
    answers = {0, -1};
    EXPECT_EQ(tap_row_button(1), 1);
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[0].second, 23u);
    EXPECT_EQ(popups[1].second, 21u);
    EXPECT_LT(si::reminder_find(11, id), 0);
    EXPECT_EQ(guide->rows()[1].alarm, 'n');
    // Declined: 2, nothing stored.
    popups.clear();
    answers = {1, -1};
    tap_row_button(1);
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[1].second, 2u);
    EXPECT_LT(si::reminder_find(11, id), 0);
}

TEST_F(Guide, AlarmAtTheSameStartOffersReplacement)
{
    // Channel 11 and channel 12 both start a programme at 16:00.
    open_schedule();
    int row11 = -1;
    for (int i = 0; i < guide->item_count(); ++i)
        if (guide->rows()[size_t(i)].texts[0] == "16:00")
            row11 = i;
    ASSERT_GE(row11, 0);
    const uint16_t id11 = guide->rows()[size_t(row11)].event_id;
    uint16_t start[6];
    ASSERT_EQ(si::epg_event_get(si::channel_list(), 11, id11, start), 1);
    ASSERT_LT(si::reminder_add(si::channel_list(), 11, id11, si::pack_time(start)), si::kMaxReminders);

    // Channel 12's schedule, its 16:00 programme on the first page.
    ASSERT_EQ(guide->key_down(canvas.dc, 40), 1);
    ASSERT_EQ(guide->schedule_channel(), 12u);
    int row12 = -1;
    for (int i = 0; i < guide->item_count(); ++i)
        if (guide->rows()[size_t(i)].texts[0] == "16:00")
            row12 = i;
    ASSERT_GE(row12, 1);
    const uint16_t id12 = guide->rows()[size_t(row12)].event_id;
    while (guide->current_item() != row12)
        guide->key_down(canvas.dc, 37);
    answers = {0, -1};
    EXPECT_EQ(tap_row_button(row12 - guide->first_item()), 1);
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[0].second, 10u);
    EXPECT_EQ(popups[1].second, 11u);
    EXPECT_GE(si::reminder_find(12, id12), 0);
    EXPECT_LT(si::reminder_find(11, id11), 0);
    EXPECT_EQ(si::reminder_table().count, 1);
}

// Start alarms kept apart from the store's reminders, as an owner may lend them to the
// panel: only what is set through the panel is found there.
struct PanelAlarms final : StartAlarmStore {
    struct Alarm {
        uint32_t channel = 0, event = 0;
        std::array<uint16_t, 6> start{};
        bool active = false;
    };
    std::array<Alarm, si::kMaxReminders> slots;

    void epg_event_get(uint32_t channel, uint32_t event_id, uint16_t start[6]) override
    {
        si::epg_event_get(si::channel_list(), channel, event_id, start);
    }
    int reminder_find(uint32_t channel, uint32_t event_id) override
    {
        for (int i = 0; i < si::kMaxReminders; ++i)
            if (slots[size_t(i)].active && slots[size_t(i)].channel == channel && slots[size_t(i)].event == event_id)
                return i;
        return -1;
    }
    int reminder_find_by_time(uint32_t channel, uint32_t event_id, const uint16_t start[6], int* same) override
    {
        if (const int i = reminder_find(channel, event_id); i >= 0) {
            *same = 1;
            return i;
        }
        *same = 0;
        for (int i = 0; i < si::kMaxReminders; ++i)
            if (slots[size_t(i)].active && std::equal(start, start + 6, slots[size_t(i)].start.begin()))
                return i;
        return si::kMaxReminders;
    }
    int reminder_count() override
    {
        return int(std::count_if(slots.begin(), slots.end(), [](const Alarm& a) { return a.active; }));
    }
    int reminder_add(uint32_t channel, uint32_t event_id, const uint16_t start[6]) override
    {
        for (int i = 0; i < si::kMaxReminders; ++i)
            if (!slots[size_t(i)].active) {
                reminder_replace(channel, event_id, start, i);
                return i;
            }
        return si::kMaxReminders;
    }
    void reminder_remove(int slot) override { slots[size_t(slot)] = Alarm{}; }
    void reminder_replace(uint32_t channel, uint32_t event_id, const uint16_t start[6], int slot) override
    {
        Alarm& a = slots[size_t(slot)];
        a = Alarm{channel, event_id, {}, true};
        std::copy(start, start + 6, a.start.begin());
    }
};

// The guide's start alarms are the lent panel's: a programme given an alarm through the
// panel shows it in the schedule and can be cancelled there, and an alarm set
// in the guide is found by the panel. The store's own reminder table is not touched.
TEST_F(Guide, StartAlarmsAreThePanelsOwn)
{
    PanelAlarms alarms;
    panel.lend({.start_alarms = &alarms, .show_background = {}});
    open_schedule();
    ASSERT_GE(guide->item_count(), 3);
    EXPECT_EQ(guide->rows()[2].alarm, 'n');
    // Set through the panel: the third row's programme, marked when the schedule is read
    // again.
    const uint16_t marked = guide->rows()[2].event_id;
    uint16_t start[6] = {};
    si::epg_event_get(si::channel_list(), 11, marked, start);
    ASSERT_EQ(panel.start_alarms().reminder_add(11, marked, start), 0);
    guide->reload(0);
    ASSERT_EQ(guide->rows()[2].event_id, marked);
    EXPECT_EQ(guide->rows()[1].alarm, 'n');
    EXPECT_EQ(guide->rows()[2].alarm, 'a');

    // Set in the guide: the panel finds it.
    const uint16_t id = guide->rows()[1].event_id;
    answers = {0, -1};
    tap_row_button(1);
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[1].second, 1u);
    EXPECT_GE(alarms.reminder_find(11, id), 0);
    EXPECT_EQ(alarms.reminder_count(), 2);

    // Cancelled in the guide: gone from the panel's.
    popups.clear();
    answers = {0, -1};
    tap_row_button(2);
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[0].second, 23u);
    EXPECT_EQ(popups[1].second, 21u);
    EXPECT_LT(alarms.reminder_find(11, marked), 0);
    EXPECT_EQ(guide->rows()[2].alarm, 'n');

    EXPECT_LT(si::reminder_find(11, id), 0);
    EXPECT_EQ(si::reminder_table().count, 0);
    panel.lend({});
}

TEST_F(Guide, TwentyAlarmsRefuseTheNextWithoutAsking)
{
    demo::fill_reminders();
    open_schedule();
    EXPECT_EQ(tap_row_button(1), 1);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0], std::make_pair(uint32_t(POPUP_START_ALARM), 30u));
}

TEST_F(Guide, ScheduleStepSkipsChannelsWithoutSlotAndStopsAtAMissingSchedule)
{
    open_schedule();
    {
        std::lock_guard lock(si::store_mutex());
        si::ServiceStore& st = si::store();
        st.records[si::find_channel_locked(st, 12)].schedule_slot = 0xFF;  // no schedule slot
        st.schedules[st.records[si::find_channel_locked(st, 13)].schedule_slot].header.valid = 0;
    }
    ASSERT_EQ(si::chan_store_find(si::channel_list(), 12), 2);
    ASSERT_EQ(si::chan_store_find(si::channel_list(), 13), 0);
    const auto before = guide->rows().size();
    EXPECT_EQ(guide->key_down(canvas.dc, 40), 1);
    // 12 is passed over; at 13 the guide stops without reloading.
    EXPECT_EQ(guide->schedule_channel(), 11u);
    EXPECT_EQ(guide->rows().size(), before);
    EXPECT_EQ(guide->selected_channel(), 13u);
    // Stepping on, back to 11 with its schedule.
    EXPECT_EQ(guide->key_down(canvas.dc, 40), 1);
    EXPECT_EQ(guide->selected_channel(), 11u);
    EXPECT_EQ(guide->schedule_status(), 1);
}

// A channel whose schedule is not of a listed service shows the phone's time of day in
// its first row, as the phone's clock moves on.
TEST_F(Guide, AScheduleOfAnUnlistedServiceShowsThePhonesClock)
{
    open_schedule();
    {
        std::lock_guard lock(si::store_mutex());
        si::ServiceStore& st = si::store();
        st.records[si::find_channel_locked(st, 11)].listed = 0;
    }
    ASSERT_EQ(si::chan_store_get_state(si::channel_list(), 11), 3);
    guide->load_event();
    guide->paint(canvas.dc, 0);
    EXPECT_EQ(guide->drawn_text(0, 0), u"12:10");
    store.clock.advance(15 * 60 * 1000);
    guide->paint(canvas.dc, 0);
    EXPECT_EQ(guide->drawn_text(0, 0), u"12:25");
}

TEST_F(Guide, ArrowsOfAShortListAreDrawnAndDoNotReact)
{
    // Three channels: one page, both arrows are the "none" pictures.
    EXPECT_EQ(guide->scroll_state(), 0);
    EXPECT_EQ(guide->pen_down(canvas.dc, 168, 770), 0);
    EXPECT_EQ(guide->pen_down(canvas.dc, 368, 770), 0);
    EXPECT_EQ(canvas.count({138, 745, 198, 795}, plat::res::placeholder_rgb(2044)) > 0, true) << canvas.save("arrows");
    EXPECT_EQ(canvas.count({338, 745, 398, 795}, plat::res::placeholder_rgb(2047)) > 0, true) << canvas.save("arrows");
    // The schedule has more than three: the next-page arrow pages and wraps.
    open_schedule();
    ASSERT_GT(guide->item_count(), 3);
    EXPECT_EQ(guide->scroll_state(), 2);
    EXPECT_EQ(tap(168, 770), 1);
    EXPECT_EQ(guide->current_item(), 3);
    int guard = 0;
    while (guide->scroll_state() != 1 && ++guard < 20)
        tap(168, 770);
    const int n = guide->item_count();
    EXPECT_EQ(guide->first_item(), (n - 1) / 3 * 3);
    // On the last page the next arrow is a picture; the previous one pages back.
    EXPECT_EQ(guide->pen_down(canvas.dc, 168, 770), 0);
    EXPECT_EQ(tap(368, 770), 1);
    EXPECT_EQ(guide->first_item(), (n - 1) / 3 * 3 - 3);
    // A page keeps the selection on its row.
    while (guide->first_item() != 0 && ++guard < 40)
        tap(368, 770);
    ASSERT_EQ(guide->first_item(), 0);
    guide->key_down(canvas.dc, 37);  // down one row
    ASSERT_EQ(guide->current_item(), 1);
    EXPECT_EQ(tap(168, 770), 1);
    EXPECT_EQ(guide->first_item(), 3);
    EXPECT_EQ(guide->current_item(), 4);
}

TEST_F(Guide, DrawsTheBackgroundThePictureHoleAndTheTabs)
{
    // The live picture shows through the key colour.
    EXPECT_EQ(canvas.count(kGuidePictureRect, 0xFF00FF), 208 * 272) << canvas.save("guide");
    // The background and the video tab strip.
    EXPECT_GT(canvas.count({0, 0, 480, 16}, plat::res::placeholder_rgb(2036)), 1000) << canvas.save("guide");
    EXPECT_GT(canvas.count({440, 317, 480, 725}, plat::res::placeholder_rgb(2057)), 1000) << canvas.save("guide");
    // The audio tab: another strip.
    EXPECT_EQ(tap(458, 520), 1);
    EXPECT_EQ(guide->list_mode(), 35);
    EXPECT_GT(canvas.count({440, 317, 480, 725}, plat::res::placeholder_rgb(2058)), 1000) << canvas.save("guide2");
}

TEST_F(Guide, FullScreenWebLinkAndFavouriteButtons)
{
    // Full screen: the default channel is tuned only when nothing plays; state 5.
    struct Case {
        uint32_t media;
        int tunes;
    } cases[] = {{0, 1}, {1, 0}, {2, 0}, {4, 1}};
    for (const Case& c : cases) {
        stage.tunes = 0;
        stage.state = c.media;
        EXPECT_EQ(tap(200, 220), 1);
        EXPECT_EQ(guide->get_state(), int(kGcFullScreen));
        EXPECT_EQ(stage.tunes, c.tunes) << c.media;
    }
    // Released outside the button: 0, nothing done.
    guide->pen_down(canvas.dc, 200, 220);
    EXPECT_EQ(guide->pen_up(canvas.dc, 20, 600), 0);

    // The selected row (channel 11) has a programme link: asked, then the phone's browser.
    ASSERT_TRUE(guide->rows()[0].has_link);
    using namespace plat::win;
    ASSERT_TRUE(register_class(WindowClass{u"QVGuideMainTest", count_record_stops, 0, 0}));
    const Hwnd main = create_window(u"QVGuideMainTest", u"QV", 0, 0, 0, 480, 800, 0);
    ASSERT_NE(main, Hwnd(0));
    app_state().mainWindow = main;
    plat::phone::reset();
    g_record_stops = 0;
    int& stops = g_record_stops;
    answers = {0};
    EXPECT_EQ(tap(110, 220), 1);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0], std::make_pair(uint32_t(POPUP_WIFI_CONNECT), 0u));
    std::vector<std::u16string> opened = browser_addresses();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], plat::cp949_to_u16(guide->rows()[0].link));
    EXPECT_EQ(stops, 0);
    // While recording the question says so and the recording stops first.
    record_set_state(RECORD_ACTIVE);
    popups.clear();
    answers = {0};
    tap(110, 220);
    EXPECT_EQ(popups[0].second, 1u);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(browser_addresses().size(), 2u);
    // Declined: nothing opens.
    answers = {1};
    tap(110, 220);
    EXPECT_EQ(browser_addresses().size(), 2u);
    EXPECT_EQ(stops, 1);
    record_set_state(RECORD_IDLE);
    app_state().mainWindow = 0;
    destroy_window(main);
    unregister_class(u"QVGuideMainTest");
    plat::phone::reset();

    // Participation is disabled without a text: it does not react.
    ASSERT_FALSE(guide->rows()[0].has_participation);
    popups.clear();
    EXPECT_EQ(guide->pen_down(canvas.dc, 110, 80), 0);

    // The next favourite: none set asks whether to set some; "예" (0) asks the overlay
    // for the favourites page (state 10), anything else leaves it.
    stage.favourite = 4096;
    for (const int answer : {1, -1, 0}) {
        popups.clear();
        answers = {answer};
        EXPECT_EQ(tap(40, 220), 1);
        ASSERT_EQ(popups.size(), 1u);
        EXPECT_EQ(popups[0].first, uint32_t(POPUP_NO_FAVOURITES));
        EXPECT_EQ(guide->get_state(), answer == 0 ? 10 : int(kGcFavourite)) << answer;
    }
    // A favourite tuned: no question.
    stage.favourite = 1;
    popups.clear();
    EXPECT_EQ(tap(40, 220), 1);
    EXPECT_TRUE(popups.empty());
    EXPECT_EQ(guide->get_state(), int(kGcFavourite));
}

TEST_F(Guide, VolumeKeysOnly)
{
    app_state().rcKeyLong = 0x501;
    app_state().rcKeyUp = 0x502;
    sys_set_volume(9);
    EXPECT_EQ(guide->remote_key(0, 0x501, kRemoteVolumeUp), 1);
    EXPECT_EQ(sys_get_volume(), 10);
    EXPECT_EQ(guide->remote_key(0, 0x501, kRemoteVolumeUp), 1);
    EXPECT_EQ(sys_get_volume(), 10);  // the phone's top level
    EXPECT_EQ(guide->remote_key(0, 0x502, kRemoteVolumeDown), 1);
    EXPECT_EQ(sys_get_volume(), 9);
    ui_shared().long_press = true;
    EXPECT_EQ(guide->remote_key(0, 0x502, kRemoteVolumeDown), 1);  // the long press already stepped
    EXPECT_EQ(guide->remote_key(0, 0x501, kRemoteNext), 0);
    EXPECT_EQ(sys_get_volume(), 9);
}

TEST_F(Guide, ProgrammeUpdateReloadsOnlyForChannelsOnScreen)
{
    // Rows on the page: 11, 12, 13. An update for 12 reloads with its new present title.
    {
        std::lock_guard lock(si::store_mutex());
        si::ServiceStore& st = si::store();
        std::snprintf(st.pf[si::find_channel_locked(st, 12)].present_name, 20, "New");
    }
    guide->select_number(21);  // not on the page: the rows stay as they were
    EXPECT_EQ(guide->rows()[1].texts[2], cp("주말 드라마 하늘빛"));
    guide->select_number(12);
    EXPECT_EQ(guide->rows()[1].texts[2], "New");
}

TEST_F(Guide, TickRedrawsTheSelectedRow)
{
    open_schedule();
    guide->set_dc(canvas.dc);
    const gdi::Rect row0{408 - 130, 317, 408, 725};
    const uint32_t highlight = plat::res::placeholder_rgb(2049);
    ASSERT_GT(canvas.count(row0, highlight), 10000);
    for (int y = row0.top; y < row0.bottom; ++y)
        for (int x = row0.left; x < row0.right; ++x)
            canvas.bits[y * 480 + x] = 0x123456;
    guide->on_timer(0, 99);  // not the guide's timer
    EXPECT_EQ(canvas.count(row0, highlight), 0);
    guide->on_timer(0, kTimerOverlayTick);
    EXPECT_GT(canvas.count(row0, highlight), 10000) << canvas.save("tick");
    // Without a back buffer the tick draws nothing.
    guide->set_dc(0);
    guide->on_timer(0, kTimerOverlayTick);
}

TEST_F(Guide, OverlayChoosesTheListOnOpening)
{
    guide->key_down(canvas.dc, 40);  // the user moved on to the audio list
    ASSERT_EQ(guide->list_mode(), 35);
    guide->set_list_mode(34);
    guide->reload(1);
    EXPECT_EQ(guide->list_mode(), 34);
    EXPECT_EQ(guide->item_count(), 3);
    // Without a choice a reset takes the lists' current mode.
    guide->key_down(canvas.dc, 40);
    guide->reload(1);
    EXPECT_EQ(guide->list_mode(), si::channel_list().mode);
}

// The guide the viewing screen shows is lent the screen's own panel: the title of a
// programme given a start alarm there is the one the start-alarm popup reads from the
// screen's panel.
TEST_F(Guide, TheViewingScreensGuideNamesTheAlarmOnTheScreensOwnPanel)
{
    using namespace plat::win;
    ASSERT_TRUE(register_class(WindowClass{u"QVGuideViewTest", def_window_proc, 0, 0}));
    const Hwnd main = create_window(u"QVGuideViewTest", u"QV", WS_VISIBLE, 0, 0, 480, 800, 0);
    ASSERT_NE(main, Hwnd(0));
    app_state().mainWindow = main;
    app_state().resourceLibrary = uintptr_t(pack.module);
    // The overlay lends the guide the popups it is lent.
    struct LendingPopups final : OverlayNoServices {
        explicit LendingPopups(Popups& p) : lent(p) {}
        Popups& popups() override { return lent; }
        Popups& lent;
    } overlay(stage);
    overlay_seam().connect(&overlay);
    {
        CViewScreen view(main, ViewServices{});
        ASSERT_TRUE(view.ok());
        view.on_app_message(DMBEVT_SHOW_CHANNEL_LIST, 0);
        const Hwnd overlay = find_window(u"TBMenu", u"QV");
        ASSERT_NE(overlay, Hwnd(0));
        auto tap_overlay = [&](int x, int y) {
            send_message(overlay, WM_LBUTTONDOWN, 0, make_lparam(x, y));
            send_message(overlay, WM_LBUTTONUP, 0, make_lparam(x, y));
        };
        tap_overlay(40, 80);  // "편성표"
        answers = {0, -1};
        tap_overlay(366 - 136, 665);  // the alarm button of the schedule's second row
        ASSERT_FALSE(popups.empty());
        EXPECT_EQ(popups[0], std::make_pair(uint32_t(POPUP_START_ALARM), 0u));
        EXPECT_FALSE(view.channel_panel().text_a().empty());
        EXPECT_NE(view.channel_panel().text_a(), panel.text_a());
    }
    overlay_seam().connect(nullptr);
    app_state().resourceLibrary = 0;
    app_state().mainWindow = 0;
    destroy_window(main);
}

}  // namespace
