// The settings menu and the option pages: rows and paging, every option setting from
// its menu row to its stored word and its effect on the system, refusals of damaged
// stored words, persistence through the settings file, and the drawn pixels.
#include <algorithm>
#include <fstream>

#include "app/live/wiring.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/settings_file.h"
#include "broadcast/si/store.h"
#include "platform/kernel/text.h"
#include "settings_fixture.h"
#include "ui/screens/view_state.h"
#include "ui/toolkit/status_strip.h"

using namespace settings_test;
using ui::CSettingsScreen;

namespace {

TEST_F(SettingsTest, MenuRowsPageBySixWithWrapAround)
{
    ui::ui_shared().current_view = ui::kViewSettingsMenu;
    m_screen->build_page();
    EXPECT_EQ(m_screen->title(), u"환경설정");
    ASSERT_EQ(m_screen->row_count(), 11);
    EXPECT_EQ(m_screen->row_texts()[0], u"전화수신 시 설정");
    EXPECT_EQ(m_screen->row_texts()[10], u"방송편성표 다시 받기");
    EXPECT_EQ(m_screen->first_row(), 0);
    EXPECT_EQ(m_screen->paging(), 2);  // first page

    // Paging takes the cursor along; on the last page the first press goes to the last
    // row and the next one wraps, on the first page to the top row and then to the last
    // page.
    struct Step {
        int control, first, cursor, paging;
    };
    const Step steps[] = {
        {ui::kCtlPageDown, 6, 6, 1}, {ui::kCtlPageDown, 6, 10, 1}, {ui::kCtlPageDown, 0, 0, 2},
        {ui::kCtlPageUp, 6, 6, 1},   {ui::kCtlPageUp, 0, 0, 2},
    };
    for (const Step& st : steps) {
        EXPECT_EQ(tap(st.control), 1);
        EXPECT_EQ(m_screen->first_row(), st.first) << st.control;
        EXPECT_EQ(m_screen->cursor(), st.cursor) << st.control;
        EXPECT_EQ(m_screen->paging(), st.paging) << st.control;
    }
    m_screen->key_down(m_dc, ui::kSettingsKeyNextRow);
    ASSERT_EQ(m_screen->cursor(), 1);
    tap(ui::kCtlPageUp);
    EXPECT_EQ(m_screen->first_row(), 0);
    EXPECT_EQ(m_screen->cursor(), 0);
    tap(ui::kCtlPageUp);
    EXPECT_EQ(m_screen->first_row(), 6);
    EXPECT_EQ(m_screen->cursor(), 6);

    // The cursor keys wrap over all rows and take the visible page along.
    m_screen->build_page();
    m_screen->key_down(m_dc, ui::kSettingsKeyPrevRow);
    EXPECT_EQ(m_screen->cursor(), 10);
    EXPECT_EQ(m_screen->first_row(), 6);
    m_screen->key_down(m_dc, ui::kSettingsKeyNextRow);
    EXPECT_EQ(m_screen->cursor(), 0);
    EXPECT_EQ(m_screen->first_row(), 0);
}

TEST_F(SettingsTest, MenuRowCountComesFromTheTableNotTheStoredWord)
{
    // The settings file keeps 13 in word 3; the menu has 11 rows and never reads past them.
    set_word(3, 13);
    ui::ui_shared().current_view = ui::kViewSettingsMenu;
    m_screen->build_page();
    EXPECT_EQ(m_screen->row_count(), 11);
    m_screen->key_down(m_dc, ui::kSettingsKeyPrevRow);
    EXPECT_EQ(m_screen->cursor(), 10);
}

TEST_F(SettingsTest, MenuCursorReturnsToTheLastOpenedPage)
{
    open_row(6);  // picture enhancement, page 8
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsPage);
    EXPECT_EQ(ui::settings_current_page(), ui::kPagePicture);
    EXPECT_EQ(word(2), uint32_t(ui::kPagePicture));
    tap(ui::kCtlCancel);
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsMenu);
    EXPECT_EQ(m_screen->cursor(), 6);
    EXPECT_EQ(m_screen->first_row(), 6);
    EXPECT_FALSE(saved());  // Cancel does not save
}

// Every option setting: its menu row, page, word, a new choice, the popup and what it
// changes outside the record.
struct OptionCase {
    const char* name;
    int row, page, word;
    uint32_t stored, choice, popup;
    std::u16string title;
};

class OptionPages : public SettingsTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionPages, OkStoresTheChoiceAnnouncesItSavesAndReturns)
{
    const OptionCase& c = GetParam();
    set_word(c.word, c.stored);
    open_row(c.row);
    ASSERT_EQ(ui::settings_current_page(), c.page);
    EXPECT_EQ(m_screen->title(), c.title);
    EXPECT_EQ(m_screen->cursor(), int(c.stored));  // the cursor starts on the stored choice

    tap(ui::kCtlRow0 + int(c.choice));
    EXPECT_EQ(m_screen->cursor(), int(c.choice));
    EXPECT_EQ(tap(ui::kCtlOk), 1);

    EXPECT_EQ(word(c.word), c.choice);
    EXPECT_EQ(popups, (std::vector<Popup>{{c.popup, 0}}));
    EXPECT_TRUE(saved());
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsMenu);
    EXPECT_EQ(m_screen->cursor(), c.row);

    // Effects outside the record.
    if (c.page == ui::kPageMailIcon)
        EXPECT_EQ(new_mail(), (std::vector<uint32_t>{c.choice == 1 ? 0u : unread}));
    else
        EXPECT_TRUE(new_mail().empty());
    if (c.page == ui::kPagePicture)
        EXPECT_EQ(backlight, (std::vector<int>{int(c.choice)}));
    else
        EXPECT_TRUE(backlight.empty());
    if (c.page == ui::kPageSoundEffect) {
        const std::vector<Sound> heard = sounds();
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back().mode, c.choice);
        EXPECT_FALSE(heard.back().equaliser);  // band values go with the user's own mode only
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionPages,
    ::testing::Values(
        OptionCase{"call", 0, ui::kPageIncomingCall, 10, 1, 2, ui::kPopupCallSettingChanged, u"전화 수신시 설정"},
        OptionCase{"reserve", 3, ui::kPageAutoReserve, 42, 1, 0, ui::kPopupAutoReserveChanged, u"자동 예약녹음 설정"},
        OptionCase{"mail_on", 5, ui::kPageMailIcon, 46, 1, 0, ui::kPopupMailAlertChanged, u"QV메일 수신 알림 설정"},
        OptionCase{"mail_off", 5, ui::kPageMailIcon, 46, 0, 1, ui::kPopupMailAlertChanged, u"QV메일 수신 알림 설정"},
        OptionCase{"picture", 6, ui::kPagePicture, 62, 0, 2, ui::kPopupPictureEnhanceChanged, u"화질개선 기능 설정"},
        OptionCase{"sound", 7, ui::kPageSoundEffect, 50, 0, 4, ui::kPopupSoundEffectChanged, u"TV 음향 효과 설정"},
        OptionCase{"auto_change", 9, ui::kPageBackgroundAuto, 58, 0, 1, ui::kPopupAudioBgAutoChanged,
                   u"오디오 방송 배경 자동 변경"}),
    [](const ::testing::TestParamInfo<OptionCase>& i) { return std::string(i.param.name); });

TEST_F(SettingsTest, UnchangedChoiceShowsNoPopupButStillSavesAndReturns)
{
    for (int row : {0, 3, 5, 6, 9}) {
        popups.clear();
        saved();
        open_row(row);
        m_screen->key_down(m_dc, ui::kSettingsKeyAction);  // the action key applies as OK
        EXPECT_TRUE(popups.empty()) << "row " << row;
        EXPECT_TRUE(saved()) << "row " << row;
        EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsMenu) << "row " << row;
    }
    EXPECT_TRUE(backlight.empty());
    EXPECT_TRUE(new_mail().empty());
}

TEST_F(SettingsTest, CursorKeysWrapOverTheOptions)
{
    open_row(0);  // three options, stored choice 1
    m_screen->key_down(m_dc, ui::kSettingsKeyNextRow);
    m_screen->key_down(m_dc, ui::kSettingsKeyNextRow);
    EXPECT_EQ(m_screen->cursor(), 0);
    m_screen->key_down(m_dc, ui::kSettingsKeyPrevRow);
    EXPECT_EQ(m_screen->cursor(), 2);
    EXPECT_EQ(m_screen->description().size(), 2u);
    EXPECT_EQ(m_screen->row_texts()[2], u"통화 시작 3분 후 종료");
}

TEST_F(SettingsTest, RatingPageChecksTheServiceAndStaysWithoutSaving)
{
    open_row(1);
    ASSERT_EQ(ui::settings_current_page(), ui::kPageRating);
    ASSERT_EQ(m_screen->row_count(), 4);

    // Unchanged: no popup, but the check is posted and the page stays.
    tap(ui::kCtlOk);
    EXPECT_TRUE(popups.empty());
    ASSERT_EQ(posts_of(DMBEVT_SERVICE_CHECK).size(), 1u);
    EXPECT_EQ(posts_of(DMBEVT_SERVICE_CHECK)[0].hwnd, kOwner);
    EXPECT_EQ(posts_of(DMBEVT_SERVICE_CHECK)[0].msg, WM_DMB_EVENT);

    tap(ui::kCtlRow0 + 2);
    tap(ui::kCtlOk);
    EXPECT_EQ(word(18), 2u);
    EXPECT_EQ(popups, (std::vector<Popup>{{ui::kPopupRatingSettingChanged, 0}}));
    EXPECT_EQ(posts_of(DMBEVT_SERVICE_CHECK).size(), 2u);
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsPage);
    EXPECT_FALSE(saved());

    // Cancel posts the check as well, and goes back to the menu.
    tap(ui::kCtlCancel);
    EXPECT_EQ(posts_of(DMBEVT_SERVICE_CHECK).size(), 3u);
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsMenu);
}

TEST_F(SettingsTest, DamagedStoredWordsAreTakenAsDefaults)
{
    // Choice and row-state words beyond the options, and band values beyond +-12.
    set_word(10, 77);
    set_word(12, 0xFFFFFFFF);
    set_word(13, 500);
    set_word(18, 4);
    set_word(62, 0x80000000u);
    set_word(67, 100);
    set_word(70, uint32_t(-40));
    open_page(ui::kPageIncomingCall);
    EXPECT_EQ(m_screen->cursor(), 1);
    open_page(ui::kPageRating);
    EXPECT_EQ(m_screen->cursor(), 1);
    open_page(ui::kPagePicture);
    EXPECT_EQ(m_screen->cursor(), 0);
    open_page(ui::kPageSoundEffect);
    EXPECT_EQ(m_screen->bands(), (std::array<int32_t, 5>{12, -1, 0, -12, 0}));

    // A damaged choice is "changed" against any real option: picking the default stores it.
    open_page(ui::kPageIncomingCall);
    tap(ui::kCtlOk);
    EXPECT_EQ(word(10), 1u);
}

TEST_F(SettingsTest, SoundEffectNeedsAnEarphone)
{
    earphone = 0;
    open_row(7);
    EXPECT_EQ(popups, (std::vector<Popup>{{ui::kPopupSoundEffectEarphone, 0}}));
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsMenu);
    EXPECT_TRUE(sounds().empty());
}

TEST_F(SettingsTest, PersistsThroughTheSettingsFile)
{
    open_row(0);
    tap(ui::kCtlRow0 + 2);
    tap(ui::kCtlOk);
    open_row(6);
    tap(ui::kCtlRow0 + 1);
    tap(ui::kCtlOk);

    // The file, read as bytes: word n lies at offset 9 + 4n.
    const std::vector<uint8_t> file = qvtest::read_file(m_root / "Vexa Store" / "QV" / "EPGSetting.dat");
    ASSERT_EQ(file.size(), 833u);
    EXPECT_EQ(file[9 + 4 * 10], 2);
    EXPECT_EQ(file[9 + 4 * 62], 1);
    EXPECT_EQ(file[9 + 4 * 2], ui::kPagePicture);

    // A restart: defaults, then the file read back.
    si::settings_set_defaults();
    EXPECT_EQ(word(10), 1u);
    ASSERT_EQ(si::epg_setting_load(si::channel_list()), 1);
    EXPECT_EQ(word(10), 2u);
    EXPECT_EQ(word(62), 1u);
    open_page(ui::kPageIncomingCall);
    EXPECT_EQ(m_screen->cursor(), 2);
}

TEST_F(SettingsTest, CloseButtonClosesOrReportsAMissingGuide)
{
    ui::ui_shared().current_view = ui::kViewSettingsMenu;
    m_screen->build_page();
    // A guide received: the guide file is not read.
    save_guide_file();
    header.pmt_phase_done = 1;
    EXPECT_EQ(tap(ui::kCtlClose), 0);  // close the overlay
    EXPECT_EQ(header.service_count, 0);

    // Nothing received and no guide file: the notice, then the owner closes.
    header.pmt_phase_done = 0;
    fs::remove(guide_file());
    EXPECT_EQ(tap(ui::kCtlClose), 1);
    EXPECT_EQ(popups, (std::vector<Popup>{{ui::kPopupEpgStatus, 1}}));
    pump();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].hwnd, kOwner);
    EXPECT_EQ(posts[0].msg, plat::win::WM_CLOSE);

    // The guide file loads: closes normally.
    save_guide_file();
    EXPECT_EQ(tap(ui::kCtlClose), 0);

    // On a page the close button is drawn disabled and takes no tap.
    open_page(ui::kPageIncomingCall);
    const plat::gdi::Rect r = m_screen->control_rect(ui::kCtlClose);
    EXPECT_EQ(m_screen->pen_down(m_dc, r.left + 5, r.top + 5), 0);
    EXPECT_EQ(m_screen->pen_up(m_dc, r.left + 5, r.top + 5), 1);
    EXPECT_EQ(rgb_at(r.left + 5, r.top + 5), plat::res::placeholder_rgb(ui::kBmpCloseDisabled));
}

// The same rule on the guide file of the phone, read by the program's engine: a
// missing, half-written or foreign file is no guide; the one the program saved is.
TEST_F(SettingsTest, CloseButtonReadsTheGuideFileThePhoneHolds)
{
    const fs::path file = guide_file();
    save_guide_file();
    const std::vector<uint8_t> saved = qvtest::read_file(file);
    ASSERT_EQ(saved.size(), si::kEpgFileSize);
    std::vector<uint8_t> half(saved.begin(), saved.begin() + saved.size() / 2), foreign = saved;
    foreign[0] = si::kFileVersion + 1;

    ui::ui_shared().current_view = ui::kViewSettingsMenu;
    m_screen->build_page();
    header.pmt_phase_done = 0;  // nothing received
    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;  // nullptr: no file
        int closes;
    } cases[] = {{"no file", nullptr, 1},
                 {"half a file", &half, 1},
                 {"another version", &foreign, 1},
                 {"the saved file", &saved, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        if (c.bytes)
            qvtest::write_file(file, *c.bytes);
        popups.clear();
        posts.clear();
        EXPECT_EQ(tap(ui::kCtlClose), c.closes);
        pump();
        EXPECT_EQ(posts.size(), size_t(c.closes));
        ui::ui_shared().current_view = ui::kViewSettingsMenu;
        m_screen->build_page();
    }
}

TEST_F(SettingsTest, DrawnMenuAndOptionPage)
{
    plat::gdi::set_text_log(true);
    ui::ui_shared().current_view = ui::kViewSettingsMenu;
    m_screen->build_page();
    m_screen->key_down(m_dc, ui::kSettingsKeyNextRow);  // cursor on row 1
    m_screen->paint(m_dc, 0);

    const plat::gdi::Rect close = m_screen->control_rect(ui::kCtlClose);
    EXPECT_EQ(rgb_at(close.left + 3, close.top + 3), plat::res::placeholder_rgb(ui::kBmpClose));
    // The cursor bar lies under row 1, not row 0.
    const plat::gdi::Rect row1 = m_screen->control_rect(ui::kCtlRow0 + 1), row0 = m_screen->control_rect(ui::kCtlRow0);
    EXPECT_EQ(rgb_at(row1.left + 3, row1.bottom - 3), plat::res::placeholder_rgb(ui::kBmpRowCursor));
    EXPECT_EQ(rgb_at(row0.left + 3, row0.bottom - 3), 0xFFFFFFu);
    const plat::gdi::Rect down = m_screen->control_rect(ui::kCtlPageDown);
    EXPECT_EQ(rgb_at(down.left + 3, down.top + 3), plat::res::placeholder_rgb(ui::kBmpPageDown));

    std::vector<std::string> texts;
    for (const plat::gdi::TextDraw& t : plat::gdi::take_text_log()) {
        texts.push_back(t.utf8);
        EXPECT_EQ(t.escapement, 2700) << t.utf8;
    }
    for (const char* want : {"환경설정", "01", "전화수신 시 설정", "06", "QV 메일 수신 알림 설정"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "화질개선 기능 설정"), texts.end());  // row 07: next page

    // An option page: the chosen radio row shows the selected image, the others not.
    set_word(62, 2);
    open_page(ui::kPagePicture);
    auto radio_at = [&](int row) {
        const plat::gdi::Rect r = m_screen->control_rect(ui::kCtlRow0 + row);
        // The radio image sits at the row's landscape left, 8 px down.
        return rgb_at(r.right - 8 - 20, r.top + 20);
    };
    EXPECT_EQ(radio_at(2), plat::res::placeholder_rgb(ui::kBmpRadioOn));
    EXPECT_EQ(radio_at(0), plat::res::placeholder_rgb(ui::kBmpRadioOff));
    texts.clear();
    for (const plat::gdi::TextDraw& t : plat::gdi::take_text_log())
        texts.push_back(t.utf8);
    for (const char* want : {"화질개선 기능 설정", "화질개선칩을 이용한 자동 화질개선 기능을", "선명하게 (Clear)"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
    plat::gdi::set_text_log(false);
}

}  // namespace

namespace {

// The screen as the overlay window builds it in the program, lent what the overlay is
// lent, driven through the hosted-screen interface, with the viewing screen's record and
// the settings file.
TEST_F(SettingsTest, EngineServicesReachTheViewStateAndTheSettingsFile)
{
    const live::Program wired;
    view_state_reset();
    std::unique_ptr<ui::CHostedSettings> hosted = ui::settings_screen_create(m_module, kOwner);
    ui::CSettingsScreen* s = static_cast<ui::CSettingsScreen*>(hosted.get());
    hosted->set_dc(m_dc);
    ui::ui_shared().current_view = ui::kViewSettingsPage;
    hosted->set_page(ui::kPageSleepTimer);
    hosted->build_page();
    EXPECT_EQ(hosted->current_page(), ui::kPageSleepTimer);
    const plat::gdi::Rect two = s->control_rect(ui::kCtlDigit0 + 2);
    hosted->pen_down(m_dc, two.left + 5, two.top + 5);
    EXPECT_EQ(hosted->get_pressed(), ui::kCtlDigit0 + 2);
    EXPECT_EQ(hosted->pen_up(m_dc, two.left + 5, two.top + 5), 1);
    const plat::gdi::Rect set = s->control_rect(ui::kCtlSet);
    hosted->pen_down(m_dc, set.left + 5, set.top + 5);
    EXPECT_EQ(hosted->pen_up(m_dc, set.left + 5, set.top + 5), 1);
    EXPECT_EQ(hosted->get_released(), ui::kCtlSet);
    EXPECT_EQ(view_state().sleep_duration_s, 7200u);
    EXPECT_EQ(view_state().sleep_start.hour, 10);
    EXPECT_EQ(qvtest::read_file(m_root / "Vexa Store" / "QV" / "EPGSetting.dat").size(), 833u);
    view_state_reset();
}

// The preview of a real picture through the program's JPEG decoder: colours after the
// 5-6-5 to 5-5-5 step, and the picture's left half on the landscape left.
TEST_F(SettingsTest, BackgroundPreviewOfARealPicture)
{
    QV_REQUIRE_TOOL("cjpeg");
    std::string ppm = "P6\n320 240\n255\n";
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            ppm += x < 160 ? std::string("\xE0\x20\x20", 3) : std::string("\x20\x20\xE0", 3);
    const fs::path folder = m_root / "Vexa Store" / "QV";
    qvtest::write_file(folder / "in.ppm", ppm);
    ASSERT_EQ(qvtest::run("cjpeg -quality 95 '" + (folder / "in.ppm").string() + "' > '" +
                          (folder / "pic.jpg").string() + "'")
                  .status,
              0);
    fs::remove(folder / "in.ppm");

    view_state_reset();
    for (int i = 0; i < 14; ++i)
        view_state().audio_backgrounds.add({});
    // Popups that confirm every question.
    m_popups.on = {};
    m_popups.on.popup_show = [](uint32_t, uint32_t) { return 0; };
    m_screen = std::make_unique<CSettingsScreen>(kOwner, m_module, pieces());
    m_screen->set_dc(m_dc);
    open_page(ui::kPageBackground);
    ASSERT_EQ(m_screen->backgrounds().size(), 2u);
    tap(ui::kCtlNext);
    ASSERT_EQ(m_screen->background_shown(), 1);
    // The file became the user's picture, after the 14 built-in ones.
    ASSERT_EQ(view_state().audio_backgrounds.count(), 15u);
    EXPECT_EQ(view_state().audio_backgrounds.pictures[14], qvtest::read_file(folder / "pic.jpg"));

    const plat::gdi::Rect r = CSettingsScreen::preview_rect();
    auto near = [](uint32_t got, uint32_t want) {
        for (int sh : {0, 8, 16})
            if (std::abs(int((got >> sh) & 0xFF) - int((want >> sh) & 0xFF)) > 24)
                return false;
        return true;
    };
    const int x = (r.left + r.right) / 2;
    const uint32_t left = rgb_at(x, r.top + r.height() / 4), right = rgb_at(x, r.bottom - r.height() / 4);
    EXPECT_TRUE(near(left, 0xE02020)) << std::hex << left;
    EXPECT_TRUE(near(right, 0x2020E0)) << std::hex << right;
    view_state_reset();
}

}  // namespace

namespace {

TEST_F(SettingsTest, StatusStripCarriesTheTitleAndTheScreenButtonOnTheMenuOnly)
{
    ui::CStatusStrip strip(kOwner, m_module);
    m_screen = std::make_unique<CSettingsScreen>(
        kOwner, m_module, ui::SettingsPieces{&m_popups, &view_state(), &strip, &m_lists, &m_media});
    m_screen->set_dc(m_dc);

    ui::ui_shared().current_view = ui::kViewSettingsMenu;
    m_screen->build_page();
    m_screen->paint(m_dc, 0);
    EXPECT_EQ(std::u16string(strip.title_label().get_text()), u"환경설정");
    EXPECT_EQ(strip.option(), 1);
    open_page(ui::kPagePicture);
    EXPECT_EQ(std::u16string(strip.title_label().get_text()), u"화질개선 기능 설정");
    EXPECT_EQ(strip.option(), 0);
    m_screen.reset();
}

}  // namespace

namespace {

TEST_F(SettingsTest, RemoteVolumeKeysStepOncePerPress)
{
    app_state_reset();
    app_state().rcKeyDown = 0xC101;
    app_state().rcKeyLong = 0xC102;
    app_state().rcKeyUp = 0xC103;
    ui::ui_shared().current_view = ui::kViewSettingsMenu;
    m_screen->build_page();
    // A short press steps at the key-up; the key-down itself does nothing.
    EXPECT_EQ(m_screen->remote_key(m_dc, 0xC101, ui::kRemoteVolumeUp), 0);
    EXPECT_EQ(m_screen->remote_key(m_dc, 0xC103, ui::kRemoteVolumeUp), 1);
    // A held key steps on each long message, and its key-up adds nothing.
    ui::ui_shared().long_press = true;
    m_screen->remote_key(m_dc, 0xC102, ui::kRemoteVolumeDown);
    m_screen->remote_key(m_dc, 0xC102, ui::kRemoteVolumeDown);
    EXPECT_EQ(m_screen->remote_key(m_dc, 0xC103, ui::kRemoteVolumeDown), 1);
    EXPECT_EQ(volume_levels, (std::vector<int>{6, 5, 4}));  // from 5: up, down, down
    // Other remote keys are not the screen's.
    EXPECT_EQ(m_screen->remote_key(m_dc, 0xC103, ui::kRemoteNext), 0);
    app_state_reset();
}

}  // namespace
