// The channel panel: its layout tables, the viewing-rating check and the hook every
// channel change passes, looking through the channels, start alarms, the reservation
// check and what it draws, on the store of the demo broadcast.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_format.h"
#include "broadcast/si/guide_query.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/restriction.h"
#include "broadcast/si/settings.h"
#include "broadcast/si/store_query.h"
#include "media/mp4/record/recorder.h"
#include "demo_store.h"
#include "engine_stage.h"
#include "pack.h"
#include "platform/fs/path.h"
#include "platform/kernel/text.h"
#include "platform/phone/phone.h"
#include "platform/registry/registry.h"
#include "system/regstate.h"
#include "system/sysdevice.h"
#include "system/sysservices.h"
#include "ui/screens/channel_panel.h"
#include "ui/screens/view_screen.h"
#include "ui/screens/view_state.h"
#include "ui/toolkit/popup_table.h"

namespace {

using namespace ui;

std::string cp(const char* utf8) { return plat::u16_to_cp949(plat::utf8_to_u16(utf8)); }

// ---- tables ----

TEST(PanelTables, LayoutFlags)
{
    struct Case {
        bool music;
        int event_index;
        bool other, details;
        uint32_t flags;
    } cases[] = {
        {false, 0, false, false, 0},
        {false, 0, false, true, kPanelDetails | kPanelButton},
        {false, 1, false, true, kPanelFollowing | kPanelDetails | kPanelButton},
        {false, 1, true, true, kPanelFollowing | kPanelOther | kPanelButton},  // no details for another channel
        {false, 0, true, false, kPanelOther | kPanelButton},
        {false, 1, false, false, kPanelFollowing | kPanelButton},
        {true, 1, false, true, 0},  // music: neither alarms nor details
        {true, 0, true, false, kPanelOther | kPanelButton},
    };
    for (const Case& c : cases)
        EXPECT_EQ(channel_panel_layout_flags(c.music, c.event_index, c.other, c.details), c.flags)
            << c.music << c.event_index << c.other << c.details;
}

TEST(PanelTables, TextWidths)
{
    struct Case {
        uint32_t flags;
        bool pending, details, recording, other;
        int first, second;
    } cases[] = {
        {0, false, false, false, false, 530, 530},
        {0, true, false, false, false, 640, 640},
        {0, false, false, true, false, 420, 420},
        {0, false, false, true, true, 530, 530},
        {0, false, true, false, false, 640, 640},
        {kPanelFollowing | kPanelDetails, false, false, false, false, 530, 420},
        {kPanelFollowing | kPanelOther, false, false, true, true, 530, 420},
        {kPanelFollowing, false, false, false, false, 530, 530},
        {kPanelFollowing, false, false, true, false, 420, 420},
        {kPanelDetails, true, false, false, false, 640, 530},
        {kPanelOther, false, false, false, true, 530, 530},
        {kPanelDetails | kPanelOther, false, false, false, false, 530, 640},  // no such layout: the widest
        {kPanelFollowing | kPanelDetails, false, true, false, false, 640, 640},
    };
    for (const Case& c : cases) {
        const PanelWidths w = channel_panel_text_widths({c.flags, c.pending, c.details, c.recording, c.other});
        EXPECT_EQ(w.first, c.first) << std::hex << c.flags << " " << c.pending << c.details << c.recording << c.other;
        EXPECT_EQ(w.second, c.second) << std::hex << c.flags << " " << c.pending << c.details << c.recording << c.other;
    }
}

TEST(PanelTables, ActionButtons)
{
    struct Case {
        uint32_t flags;
        bool alarm, video;
        PanelButtons want;
    } cases[] = {
        {kPanelFollowing | kPanelDetails, false, true, {kLabelAlarm, true, kElAlarm, kLabelDetails, true, kElDetails}},
        {kPanelFollowing | kPanelDetails,
         true,
         true,
         {kLabelAlarmCancel, true, kElAlarm, kLabelDetails, true, kElDetails}},
        {kPanelFollowing | kPanelOther, false, true, {kLabelAlarm, true, kElAlarm, kLabelWatch, true, kElWatch}},
        {kPanelFollowing | kPanelOther, true, false, {kLabelAlarmCancel, true, kElAlarm, kLabelListen, true, kElWatch}},
        {kPanelFollowing, true, true, {kLabelNone, false, kElNone, kLabelAlarmCancel, true, kElAlarm}},
        {kPanelDetails, false, true, {kLabelNone, false, kElNone, kLabelDetails, true, kElDetails}},
        {kPanelOther, false, false, {kLabelNone, false, kElNone, kLabelListen, true, kElWatch}},
        {0, true, true, {}},
    };
    for (const Case& c : cases) {
        const PanelButtons b = channel_panel_buttons(c.flags | kPanelButton, c.alarm, c.video);
        EXPECT_EQ(b.first, c.want.first) << std::hex << c.flags;
        EXPECT_EQ(b.first_enabled, c.want.first_enabled) << std::hex << c.flags;
        EXPECT_EQ(b.first_code, c.want.first_code) << std::hex << c.flags;
        EXPECT_EQ(b.second, c.want.second) << std::hex << c.flags;
        EXPECT_EQ(b.second_enabled, c.want.second_enabled) << std::hex << c.flags;
        EXPECT_EQ(b.second_code, c.want.second_code) << std::hex << c.flags;
    }
    EXPECT_STREQ(channel_panel_label_text(kLabelAlarm), "시작알림");
    EXPECT_STREQ(channel_panel_label_text(kLabelAlarmCancel), "알림취소");
}

TEST(PanelTables, FitTextCutsWholeCharacters)
{
    // Every byte is 10 pixels wide.
    auto m = [](const std::string& s) { return int(s.size()) * 10; };
    bool cut = true;
    EXPECT_EQ(panel_fit_text("abc", 30, m, &cut), "abc");
    EXPECT_FALSE(cut);
    EXPECT_EQ(panel_fit_text("abcdef", 50, m, &cut), "ab...");
    EXPECT_TRUE(cut);
    // A two-byte character is never split: "가나다" is 6 bytes.
    const std::string k = cp("가나다");
    EXPECT_EQ(panel_fit_text(k, 60, m), k);
    EXPECT_EQ(panel_fit_text(k, 59, m), k.substr(0, 2) + "...");
    EXPECT_EQ(panel_fit_text(k, 50, m), k.substr(0, 2) + "...");
    EXPECT_EQ(panel_fit_text(k, 20, m), "...");
}

// ---- on the demo store ----

// What the panel is lent: the popups answer from a queue (-1 when none is left) and are
// kept, with the owner's background last asked for.
struct PanelStage final : chtest::EngineStage {
    std::vector<std::pair<uint32_t, uint32_t>> popups;
    std::vector<int> answers;
    std::string reserve_text;  // the text of the last reservation question
    int background = -1;

    int popup_show(uint32_t type, intptr_t param) override
    {
        if (type == POPUP_RESERVE_CONFIRM)
            reserve_text = reinterpret_cast<const char*>(param);
        popups.emplace_back(type, uint32_t(param));
        if (answers.empty())
            return -1;
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

// The screens as the channel lists reach them in the program: every selection reaches the
// panel before it is tuned.
struct PanelScreens final : si::ChlistNoUi {
    explicit PanelScreens(CChannelPanel& p) : panel(p) {}
    void channel_selected(const si::ChannelSelection& s) override { panel.change_channel(s); }
    CChannelPanel& panel;
};

// The viewing-rating level of the user's settings.
void set_level(uint32_t level) { si::user_settings().set_word(si::kWordRatingLevel, level); }

// What the engine posted to the main window: the holds a selection reported.
std::vector<std::pair<uint32_t, uint32_t>> holds()
{
    std::vector<std::pair<uint32_t, uint32_t>> h;
    for (const auto& e : demo::events())
        if (e.first == uint32_t(DMBEVT_PLAYER_COMMAND))
            h.push_back(e);
    return h;
}

class Panel : public ::testing::Test {
protected:
    demo::Store store;  // 12:10 on the demo date
    CChannelPanel panel;
    PanelStage stage;
    PanelScreens screens{panel};
    std::vector<std::pair<uint32_t, uint32_t>>& popups = stage.popups;
    std::vector<int>& answers = stage.answers;

    void SetUp() override
    {
        view_state_reset();
        si::set_viewer_admitted(false);
        set_level(0);
        chtest::set_phone_volume(0xFFFFFFFFu);
        panel.lend({&stage, nullptr, nullptr, [this](int kind) { stage.background = kind; }});
        si::chlist_ui_seam().connect(&screens);
    }
    void TearDown() override
    {
        si::chlist_ui_seam().connect(nullptr);
        si::set_viewer_admitted(false);
    }
};

TEST_F(Panel, DemoStoreHasTheProgrammesOfNoon)
{
    demo::make_current(12);
    panel.load();
    EXPECT_EQ(panel.current().service, 12u);
    EXPECT_EQ(panel.event_name(), cp("주말 드라마 하늘빛"));
    EXPECT_EQ(panel.current_events().records[0].rating, 18u);  // the broadcast byte 15 is age 18
    EXPECT_EQ(panel.current_events().texts[0], "12:00");
    EXPECT_EQ(panel.current_events().texts[2], "14:00");
    EXPECT_EQ(panel.current_events().texts[6], cp("영화 특선"));
    EXPECT_EQ(panel.channel_name(), "12 " + cp("QV 드라마"));
    EXPECT_NE(panel.get_event_id(1), 0u);
    EXPECT_NE(panel.following_id(), panel.get_event_id(1));
}

TEST_F(Panel, RatingCheckOfTheCurrentProgramme)
{
    // Channel 12 shows a programme for 18 and over, channel 11 one without a rating.
    struct Case {
        uint32_t channel, level;
        int locked;
    } cases[] = {{12, 2, 1}, {12, 1, 0}, {12, 0, 0}, {12, 3, 1}, {11, 3, 0}, {11, 9, 0}};
    for (const Case& c : cases) {
        set_level(c.level);
        demo::make_current(c.channel);
        panel.load();
        EXPECT_EQ(panel.rating_locked(), c.locked) << c.channel << " level " << c.level;
    }
    // No guide for the channel: never locked.
    demo::make_current(12);
    const demo::GuideHidden hidden(12);
    panel.load();
    ASSERT_FALSE(panel.current_events().valid);
    set_level(3);
    EXPECT_EQ(panel.rating_locked(), 0);
}

TEST_F(Panel, ChangeHookHoldsALockedProgrammeBack)
{
    set_level(2);
    view_state().reservation_armed = 1;
    view_state().programme_recording = 1;
    app_state().screenStage = 0;
    si::ChannelList& l = si::channel_list();

    // The list's selection is held back: nothing is tuned, and no picture is waited for.
    EXPECT_EQ(si::chlist_select_service(l, 12, 0), 2);
    EXPECT_EQ(view_state().programme_recording, 0);  // the record flags were reset
    EXPECT_EQ(view_state().reservation_armed, 0);    // a channel change clears the reservation
    EXPECT_EQ(app_state().screenStage.load(), 2u);
    auto posted = holds();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].first, uint32_t(DMBEVT_PLAYER_COMMAND));
    EXPECT_EQ(posted[0].second, si::hold_command_arg(12, 2, si::TuneHold::RatingLocked));
    EXPECT_FALSE(panel.tuning_pending());
    EXPECT_EQ(panel.current().service, 12u);  // the panel already shows what was asked for
    EXPECT_NE(tune_state().current.service_number, 12u);

    // Admitted, or without a device identity: straight through.
    demo::events().clear();
    si::set_viewer_admitted(true);
    EXPECT_EQ(si::chlist_select_service(l, 12, 0), 1);
    EXPECT_TRUE(panel.tuning_pending());
    EXPECT_EQ(panel.last_event(), 255u);
    si::set_viewer_admitted(false);
    app_state().noDeviceId = 1;
    EXPECT_EQ(si::chlist_select_service(l, 12, 1), 1);
    app_state().noDeviceId = 0;
    EXPECT_TRUE(holds().empty());

    // A programme under the limit passes.
    EXPECT_EQ(si::chlist_select_service(l, 11, 1), 1);
    EXPECT_TRUE(holds().empty());
    EXPECT_EQ(tune_state().current.service_number, 11u);
}

TEST_F(Panel, RestrictedChannelAsksEvenWithoutRating)
{
    {
        std::lock_guard lock(si::store_mutex());
        si::ServiceStore& st = si::store();
        const int i = si::find_channel_locked(st, 21);
        ASSERT_GE(i, 0);
        st.pf[i].present_content = 15;
    }
    si::ChannelList& l = si::channel_list();
    EXPECT_EQ(si::chlist_select_service(l, 21, 1), 2);
    ASSERT_EQ(holds().size(), 1u);
    EXPECT_EQ(holds()[0].second, si::hold_command_arg(21, 1, si::TuneHold::Restricted));
    si::set_viewer_admitted(true);
    EXPECT_EQ(si::chlist_select_service(l, 21, 1), 1);
    EXPECT_EQ(holds().size(), 1u);
}

TEST_F(Panel, ProgrammeUpdateMeetsTheRatingCheckOncePerEvent)
{
    set_level(2);
    demo::make_current(12);
    panel.load();
    ASSERT_EQ(panel.last_event(), 255u);
    demo::events().clear();
    panel.tune_selected(0, 12, 7, 0);
    ASSERT_EQ(holds().size(), 1u);
    EXPECT_EQ(holds()[0].second & 0xFFFF, si::kHoldRatingLocked);
    panel.tune_selected(0, 12, 7, 0);  // the same event byte again
    EXPECT_EQ(holds().size(), 1u);
    panel.tune_selected(0, 11, 8, 0);  // another channel
    EXPECT_EQ(holds().size(), 1u);
    // Once the viewer has entered the code, the next programme is not asked for again.
    si::set_viewer_admitted(true);
    panel.tune_selected(0, 12, 9, 0);
    EXPECT_EQ(holds().size(), 1u);
    EXPECT_EQ(panel.last_event(), 9u);
    si::set_viewer_admitted(false);
    panel.tune_selected(0, 12, 10, 0);
    EXPECT_EQ(holds().size(), 2u);
}

// The panel drawn with the placeholder pack into a canvas.
class DrawnPanel : public Panel {
protected:
    chtest::Pack pack;
    chtest::Canvas canvas;
    void SetUp() override
    {
        Panel::SetUp();
        panel.init(pack.module, 0, canvas.dc);
    }
    int tap(int x, int y)
    {
        panel.pen_down(canvas.dc, x, y);
        return panel.pen_up(canvas.dc, x, y);
    }
    void show(uint32_t channel)
    {
        demo::make_current(channel);
        panel.load();
        panel.show(canvas.dc);
    }
    int background_pixels() const { return canvas.count({0, 0, 201, 800}, plat::res::placeholder_rgb(2098)); }
};

TEST_F(DrawnPanel, LookingAtThePreviousChannelFromTheFirstWraps)
{
    show(11);
    ASSERT_EQ(panel.looked().index, 0);
    si::ChannelList& l = si::channel_list();
    int last = int(l.combined_code.size()) - 1;
    while (last > 0 && l.combined_code[size_t(last)] == 0)
        --last;
    EXPECT_EQ(tap(38, 50), 1);  // previous channel
    EXPECT_EQ(panel.looked().index, last);
    EXPECT_NE(panel.looked().service, 11u);
    EXPECT_EQ(panel.current().service, 11u);  // nothing tuned
    EXPECT_TRUE(panel.layout_flags() & kPanelOther);
    EXPECT_EQ(panel.buttons().second, kLabelListen) << canvas.save("look-prev");
    EXPECT_EQ(tap(91, 50), 1);  // next channel: back to the first
    EXPECT_EQ(panel.looked().index, 0);
    EXPECT_FALSE(panel.layout_flags() & kPanelOther);
    // A tap on the panel that hits no control is still taken.
    EXPECT_EQ(tap(150, 300), 1);
}

TEST_F(DrawnPanel, EmptyListLeavesTheLookAlone)
{
    show(11);
    si::ChannelList& l = si::channel_list();
    const auto saved_codes = l.combined_code;
    const auto saved_pos = l.combined_pos;
    l.combined_code.clear();
    l.combined_pos.clear();
    EXPECT_EQ(tap(38, 50), 1);
    EXPECT_EQ(panel.looked().index, 0);
    EXPECT_EQ(panel.looked().service, 11u);
    l.combined_code = saved_codes;
    l.combined_pos = saved_pos;
}

TEST_F(DrawnPanel, StartAlarmForTheFollowingProgramme)
{
    show(11);
    EXPECT_EQ(panel.key_down(canvas.dc, 40), 1);
    ASSERT_EQ(panel.looked().event_index, 1);
    ASSERT_TRUE(panel.layout_flags() & kPanelFollowing);
    answers = {0, -1};
    EXPECT_EQ(tap(38, 580), 1) << canvas.save("alarm");  // the first action button, "시작알림"
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[0], std::make_pair(uint32_t(POPUP_START_ALARM), 0u));
    EXPECT_EQ(popups[1], std::make_pair(uint32_t(POPUP_START_ALARM), 1u));
    EXPECT_EQ(panel.text_a(), cp("시사 토론"));
    EXPECT_GE(si::reminder_find(11, panel.following_id()), 0);
    EXPECT_TRUE(panel.layout_flags() & kPanelAlarmSet);
    EXPECT_EQ(panel.buttons().first, kLabelAlarmCancel);
}

TEST_F(DrawnPanel, TwentyRemindersGiveTheLimitNoticeWithoutAsking)
{
    demo::fill_reminders();
    show(11);
    panel.key_down(canvas.dc, 40);
    panel.toggle_alarm(canvas.dc);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0], std::make_pair(uint32_t(POPUP_START_ALARM), 30u));
}

TEST_F(Panel, ReservationOfAnExistingFileAsksTwice)
{
    // The following programme's texts coded '2' and '1' name the reservation: a music
    // channel's extended items.
    {
        std::lock_guard lock(si::store_mutex());
        si::ServiceStore& st = si::store();
        const int i = si::find_channel_locked(st, 21);
        ASSERT_GE(i, 0);
        st.records[i].type = 0x82;
        si::EpgPfBlock& pf = st.pf[i];
        pf.following_item_count = 2;
        std::snprintf(pf.following_items[0].description, sizeof pf.following_items[0].description, "1");
        std::snprintf(pf.following_items[0].text, sizeof pf.following_items[0].text, "A:B");
        std::snprintf(pf.following_items[1].description, sizeof pf.following_items[1].description, "2");
        std::snprintf(pf.following_items[1].text, sizeof pf.following_items[1].text, "%s", cp("새 노래/2부").c_str());
    }
    demo::make_current(21);
    panel.load();
    // The recording of that name is in the phone's storage folder. The name looked for is
    // the one the recorder makes: no separators or reserved characters from the broadcast
    // text.
    const std::u16string name = u"\\Vexa Store\\QV\\새 노래2부(AB).mp4";
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("qv-chpanel-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    const std::string saved_root = plat::phone_root();
    plat::set_phone_root(root.string());
    const std::filesystem::path file = *plat::host_path(name);
    std::filesystem::create_directories(file.parent_path());
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct Case {
        std::vector<int> answers;
        int result;
        size_t asked;
    } cases[] = {{{0, 0}, 1, 2}, {{0, 1}, 0, 2}, {{1}, 0, 1}, {{0, -1}, 0, 2}};
    for (const Case& c : cases) {
        popups.clear();
        answers = c.answers;
        EXPECT_EQ(panel.check_record_file(1), c.result);
        ASSERT_EQ(popups.size(), c.asked);
        EXPECT_EQ(popups[0].first, uint32_t(POPUP_RESERVE_CONFIRM));
        EXPECT_EQ(stage.reserve_text, panel.following_text(0));
        if (c.asked == 2) {
            EXPECT_EQ(popups[1].first, uint32_t(POPUP_RESERVE_SAME_NAME));
        }
    }
    // Without the file: one question.
    std::filesystem::remove(file);
    popups.clear();
    answers = {0};
    EXPECT_EQ(panel.check_record_file(1), 1);
    EXPECT_EQ(popups.size(), 1u);
    // Cancelling a reservation.
    popups.clear();
    answers = {0};
    EXPECT_EQ(panel.check_record_file(0), 1);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].first, uint32_t(POPUP_RESERVE_CANCEL_CONFIRM));
    plat::set_phone_root(saved_root);
    std::filesystem::remove_all(root);
}

TEST_F(DrawnPanel, VideoPanelClosesToTheKeyColourAudioKeepsItsStatusLine)
{
    show(11);
    EXPECT_TRUE(panel.is_open());
    EXPECT_GT(background_pixels(), 20000) << canvas.save("video-open");
    // The programme line of the present programme is drawn over the background.
    EXPECT_GT(canvas.count({49, 103, 83, 633}, plat::res::placeholder_rgb(2098)), 0);
    panel.refresh(canvas.dc, 0);
    EXPECT_FALSE(panel.is_open());
    EXPECT_EQ(canvas.count({0, 0, 201, 800}, 0xFF00FF), 201 * 800) << canvas.save("video-closed");

    show(21);
    ASSERT_EQ(panel.current_kind(), 1u);
    panel.refresh(canvas.dc, 0);
    EXPECT_EQ(stage.background, 3);
    EXPECT_FALSE(panel.is_open());
    EXPECT_GT(background_pixels(), 20000) << canvas.save("audio-closed");
    // A tap on the closed panel is not the panel's.
    EXPECT_EQ(panel.pen_down(canvas.dc, 100, 300), 0);
}

TEST_F(DrawnPanel, BackgroundShownFlagDrawsBlackInsteadOfThePicture)
{
    panel.set_flag(1);
    show(11);
    EXPECT_EQ(background_pixels(), 0) << canvas.save("black");
    EXPECT_GT(canvas.count({0, 0, 132, 800}, 0x000000), 20000);
}

// The recorder's state as the panel reads it: only a recording that runs (not one still
// starting) is marked on the current channel, and not on another channel looked at.
TEST_F(DrawnPanel, ARunningRecordingIsMarkedOnTheCurrentChannel)
{
    const auto marks = [&] { return canvas.count({0, 0, 201, 800}, plat::res::placeholder_rgb(2134)); };
    struct Case {
        uint32_t state;
        bool marked;
    } cases[] = {{RECORD_IDLE, false}, {1, false}, {RECORD_ACTIVE, true}};
    for (const Case& c : cases) {
        record_set_state(c.state);
        show(11);
        EXPECT_EQ(marks() > 0, c.marked) << c.state << canvas.save("recording");
    }
    EXPECT_EQ(tap(91, 50), 1);  // the next channel, looked at
    EXPECT_EQ(marks(), 0);
    record_set_state(RECORD_IDLE);
}

TEST_F(DrawnPanel, DetailsPageOfAProgrammeWithItems)
{
    // Channel 12's present programme carries extended items; channel 11's does not.
    show(11);
    EXPECT_FALSE(panel.layout_flags() & kPanelDetails);
    EXPECT_EQ(panel.key_down(canvas.dc, 134), 0);
    show(12);
    ASSERT_TRUE(panel.layout_flags() & kPanelDetails);
    EXPECT_EQ(panel.buttons().second, kLabelDetails);
    EXPECT_EQ(panel.key_down(canvas.dc, 134), 1);
    EXPECT_TRUE(panel.details_page());
    EXPECT_FALSE(panel.detail_lines().empty());
    // 134 again closes the page.
    EXPECT_EQ(panel.key_down(canvas.dc, 134), 1);
    EXPECT_FALSE(panel.details_page());
}

// The volumes the phone's wave output was given.
std::vector<uint32_t>& wave_volumes()
{
    static std::vector<uint32_t> v;
    return v;
}

TEST_F(DrawnPanel, FirstPictureSetsBacklightChannelModeAndSoundNotice)
{
    namespace reg = plat::registry;
    sys_set_wave_volume_setter([](uint32_t lr) { wave_volumes().push_back(lr); });
    sys_set_volume(6);
    struct Case {
        uint32_t channel, power;
        bool sound_off;
        std::vector<int> backlight;
        uint32_t mode;
        bool notice;
    } cases[] = {
        {11, kAppPowerAwake, false, {1}, 1, false},
        {21, kAppPowerAwake, false, {0}, 2, false},
        {11, kAppPowerSleeping, true, {}, 1, true},
        {21, kAppPowerSleeping, false, {}, 2, false},
    };
    for (const Case& c : cases) {
        // The backlight held the other way, so that a call to hold it shows.
        const bool video = c.channel != 21;
        sys_keep_backlight_on(video ? 0 : 1);
        const size_t held_before = plat::phone::power_requirements_held();
        reg::set_dword(reg::Root::CurrentUser, u"Software\\Quorind\\DMB", u"ChannelMode", 0);
        wave_volumes().clear();
        chtest::set_phone_volume(c.sound_off ? 0 : 0xFFFFFFFFu);
        popups.clear();
        app_state().powerState = c.power;
        demo::make_current(c.channel);
        panel.change_channel(si::ChannelSelection{c.channel, c.channel == 21 ? 1u : 2u});
        ASSERT_TRUE(panel.tuning_pending());
        panel.open(canvas.dc);
        EXPECT_FALSE(panel.tuning_pending());
        EXPECT_FALSE(panel.is_open());
        std::vector<int> backlight;
        if (const size_t held = plat::phone::power_requirements_held(); held != held_before)
            backlight.push_back(int(held));
        EXPECT_EQ(backlight, c.backlight) << c.channel << " " << c.power;
        uint32_t mode = 0;
        reg::get_dword(reg::Root::CurrentUser, u"Software\\Quorind\\DMB", u"ChannelMode", &mode);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(wave_volumes(), std::vector<uint32_t>{sys_volume_value(6)});  // set again to its level
        EXPECT_EQ(!popups.empty() && popups.back().first == uint32_t(POPUP_SOUND_OFF), c.notice);
    }
    app_state().powerState = kAppPowerAwake;
    sys_set_wave_volume_setter(nullptr);
    sys_device_reset();
}

TEST_F(DrawnPanel, ViewingScreenHooksReachThePanel)
{
    const std::unique_ptr<ViewPanel> view = channel_panel_view(panel);
    set_level(2);
    demo::make_current(12);
    panel.load();
    view->show(canvas.dc);
    EXPECT_TRUE(view->is_open());
    EXPECT_TRUE(view->rating_locked());
    EXPECT_EQ(view->service(), 12u);
    EXPECT_EQ(uint32_t(view->event_id()), panel.get_event_id(1));
    EXPECT_EQ(view->text_b(), cp("주말 드라마 하늘빛"));
    EXPECT_EQ(view->key_down(canvas.dc, 40), 1);
    EXPECT_EQ(panel.looked().event_index, 1);
    view->refresh(canvas.dc, 0);
    EXPECT_FALSE(view->is_open());
}

}  // namespace

namespace {

// At a programme change with a reservation armed, the viewing screen waits the seconds
// left until the end of the programme it kept at the previous change (1-9 s), so that the
// recording starts at the boundary the broadcast's clock gives.
TEST_F(Panel, ProgrammeTimeCountsToTheKeptProgrammesEnd)
{
    const std::unique_ptr<ViewPanel> view = channel_panel_view(panel);
    demo::make_current(12);  // 12:00-14:00 at 12:10
    panel.load();
    EXPECT_EQ(view->programme_seconds_left(), 0) << "nothing kept yet";
    view->programme_store_time();
    struct Case {
        int h, m, s, left;
    } cases[] = {{12, 10, 0, 6600}, {13, 59, 55, 5}, {13, 59, 51, 9}, {14, 0, 0, 0}, {14, 0, 3, -3}};
    for (const Case& c : cases) {
        time_set_fixed_now(time_to_seconds_1980(store.sc.year, store.sc.month, store.sc.day, c.h, c.m, c.s));
        EXPECT_EQ(view->programme_seconds_left(), c.left) << c.h << ":" << c.m << ":" << c.s;
    }
    // A programme the guide does not know keeps nothing: the caller acts at once.
    const demo::GuideHidden hidden(12);
    panel.load();
    view->programme_store_time();
    EXPECT_EQ(view->programme_seconds_left(), 0);
}

}  // namespace
