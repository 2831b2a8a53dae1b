// The settings pages that are more than a choice: favourites, the sleep timer, the
// sound effect with its equaliser, the audio-broadcast background and the
// programme-guide re-reception.
#include <algorithm>
#include <cstring>

#include "media/image/pic/pic_ops.h"
#include "platform/kernel/text.h"
#include "settings_fixture.h"

using namespace settings_test;
using ui::CSettingsScreen;

namespace {

// ---------------------------------------------------------------------------------------
// favourites

class Favourites : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // 25 channels, not in number order (the store's order).
        for (int i = 0; i < 25; ++i) {
            const int number = (i * 7) % 25 + 1;
            char buf[8];
            std::snprintf(buf, sizeof buf, "%02d", number);
            channels.push_back({buf, "CH" + std::to_string(number), uint8_t(i < 10 ? 34 : i < 20 ? 35 : 36)});
        }
        set_channels(channels);
    }
    void set_favourites(std::vector<uint16_t> numbers)
    {
        for (size_t i = 0; i < numbers.size(); ++i)
            si::user_settings().set_fav_channel(int(i), numbers[i]);
        set_word(41, uint32_t(numbers.size()));
    }
    int row_of(int number) const
    {
        for (size_t i = 0; i < channels.size(); ++i)
            if (std::atoi(channels[i].number.c_str()) == number)
                return int(i);
        return -1;
    }
    void toggle(int row)
    {
        while (row < m_screen->first_row() || row >= m_screen->first_row() + 5)
            tap(ui::kCtlPageDown);
        tap(ui::kCtlRow0 + row - m_screen->first_row());
    }
    std::vector<si::NumberRow> channels;  // the store's listed channels, in store order
};

TEST_F(Favourites, MarksFollowMembershipWhateverTheOrder)
{
    // Stored out of order (rows are in store order, not ascending): each is still found.
    set_favourites({22, 3, 15});
    open_page(ui::kPageFavourites);
    ASSERT_EQ(m_screen->row_count(), 25);
    for (int r = 0; r < 25; ++r) {
        const int n = std::atoi(channels[r].number.c_str());
        EXPECT_EQ(m_screen->row_checked(r), n == 22 || n == 3 || n == 15) << "channel " << n;
    }
    // Five rows a page with paging; the left/right keys do nothing.
    EXPECT_EQ(m_screen->paging(), 2);
    m_screen->key_down(m_dc, ui::kSettingsKeyNextRow);
    EXPECT_EQ(m_screen->cursor(), 0);
}

TEST_F(Favourites, CountAbove20IsCut)
{
    std::vector<uint16_t> all;
    for (int i = 1; i <= 20; ++i)
        all.push_back(uint16_t(i));
    set_favourites(all);
    set_word(41, 99);  // damaged count: only the 20 slots are read
    open_page(ui::kPageFavourites);
    int checked = 0;
    for (int r = 0; r < m_screen->row_count(); ++r)
        checked += m_screen->row_checked(r);
    EXPECT_EQ(checked, 20);
}

TEST_F(Favourites, OkWithoutAToggleLeavesThemUntouched)
{
    set_favourites({22, 3});
    si::user_settings().set_fav_code(0, 35);
    uint8_t before[si::kSettingWords * 4];
    std::memcpy(before, si::user_settings().bytes, sizeof before);
    open_page(ui::kPageFavourites);
    tap(ui::kCtlOk);
    EXPECT_EQ(std::memcmp(before + 100, si::user_settings().bytes + 100, 64), 0);
    EXPECT_TRUE(popups.empty());
    EXPECT_TRUE(saved());
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsMenu);
    EXPECT_EQ(m_screen->get_released(), ui::kCtlOk);
}

TEST_F(Favourites, OkWritesCheckedRowsInRowOrderWithTheirListCodes)
{
    set_favourites({3});
    open_page(ui::kPageFavourites);
    toggle(row_of(3));   // off
    toggle(row_of(25));  // on
    toggle(row_of(8));   // on
    toggle(24);          // the last row, on
    tap(ui::kCtlOk);
    EXPECT_EQ(popups, (std::vector<Popup>{{ui::kPopupFavouriteSettingChanged, 0}}));
    ASSERT_EQ(word(41), 3u);
    std::vector<int> rows = {row_of(25), row_of(8), 24};
    std::sort(rows.begin(), rows.end());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(si::user_settings().fav_channel(i), std::atoi(channels[rows[i]].number.c_str()));
        EXPECT_EQ(si::user_settings().fav_code(i), channels[rows[i]].code);
    }
    for (int i = 3; i < 20; ++i)
        EXPECT_EQ(si::user_settings().fav_channel(i), 0) << i;
    EXPECT_TRUE(saved());
}

TEST_F(Favourites, The21stIsRefused)
{
    open_page(ui::kPageFavourites);
    for (int r = 0; r < 20; ++r)
        toggle(r);
    EXPECT_TRUE(popups.empty());
    toggle(20);
    EXPECT_EQ(popups, (std::vector<Popup>{{ui::kPopupFavouriteLimit, 0}}));
    EXPECT_FALSE(m_screen->row_checked(20));
    // Unchecking one makes room again.
    toggle(3);
    toggle(20);
    EXPECT_TRUE(m_screen->row_checked(20));
    tap(ui::kCtlOk);
    EXPECT_EQ(word(41), 20u);

    // The checked box is drawn on a checked row.
    open_page(ui::kPageFavourites);
    const plat::gdi::Rect r = m_screen->control_rect(ui::kCtlRow0);
    ASSERT_TRUE(m_screen->row_checked(0));
    // A pixel of the box clear of its printed number.
    EXPECT_EQ(rgb_at(r.right - 47, r.top + 32), plat::res::placeholder_rgb(ui::kBmpCheckOn));
    EXPECT_FALSE(m_screen->row_checked(3));
}

// ---------------------------------------------------------------------------------------
// sleep timer

struct SleepCase {
    const char* name;
    std::vector<int> keys;  // digits, -1 focus the minutes, -2 focus the hours, -3 delete
    int hours, minutes;
    size_t limit_popups;
};

class SleepEntry : public SettingsTest, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(SleepEntry, DigitsFollowTheLimits)
{
    const SleepCase& c = GetParam();
    open_page(ui::kPageSleepTimer);
    for (int k : c.keys) {
        if (k == -1 || k == -2) {
            if ((k == -1) != (m_screen->sleep_focus() == 1))
                m_screen->key_down(m_dc, ui::kSettingsKeyDown);
        } else if (k == -3) {
            tap(ui::kCtlDeleteDigit);
        } else {
            tap(ui::kCtlDigit0 + k);
        }
    }
    EXPECT_EQ(m_screen->sleep_hours(), c.hours);
    EXPECT_EQ(m_screen->sleep_minutes(), c.minutes);
    EXPECT_EQ(std::count(popups.begin(), popups.end(), Popup{ui::kPopupSleepLimit, 0}), long(c.limit_popups));

    tap(ui::kCtlSet);
    EXPECT_EQ(sleep.duration_s, uint32_t((c.hours * 60 + c.minutes) * 60));
    EXPECT_EQ(sleep.start.hour, 10);
    EXPECT_EQ(sleep.start.minute, 9);
    ASSERT_EQ(posts_of(DMBEVT_SLEEP_TIMER).size(), 1u);
    EXPECT_EQ(posts_of(DMBEVT_SLEEP_TIMER)[0].hwnd, kMain);
    EXPECT_EQ(posts_of(DMBEVT_SLEEP_TIMER)[0].lparam, 1);
    EXPECT_TRUE(saved());
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsMenu);
}

INSTANTIATE_TEST_SUITE_P(Table, SleepEntry,
                         ::testing::Values(SleepCase{"three_hours", {3}, 3, 0, 0},
                                           SleepCase{"seven_refused", {7}, 0, 0, 1},
                                           SleepCase{"four_refused", {4}, 0, 0, 1},
                                           SleepCase{"minute_at_three_hours", {3, -1, 5}, 3, 0, 1},
                                           SleepCase{"zero_minute_at_three_hours", {3, -1, 0}, 3, 0, 1},
                                           SleepCase{"longest_with_minutes", {2, -1, 5, 9}, 2, 59, 0},
                                           SleepCase{"three_hours_after_minutes_refused", {-1, 3, 0, -2, 3}, 0, 30, 1},
                                           SleepCase{"sixty_resets", {-1, 6, 5}, 0, 0, 0},
                                           SleepCase{"third_digit_starts_again", {-1, 1, 2, 4}, 0, 4, 0},
                                           SleepCase{"delete_last_digit", {1, -1, 4, 5, -3}, 1, 4, 0},
                                           SleepCase{"delete_to_empty", {2, -3, -3}, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<SleepCase>& i) { return std::string(i.param.name); });

TEST_F(SettingsTest, SleepPageShowsTheRemainingTimeRoundedUp)
{
    struct Case {
        uint32_t duration;
        int elapsed;  // seconds since the start
        int hours, minutes;
    } cases[] = {
        {7200, 30, 2, 0},                                                              // 1 h 59 min 30 s
        {7200, 60, 1, 59},   {3 * 3600, 0, 3, 0}, {600, 599, 0, 1}, {600, 900, 0, 0},  // past its end
        {600, -3600, 0, 10},  // the clock was set back: never more than the duration
    };
    for (const Case& c : cases) {
        sleep.active = 1;
        sleep.duration_s = c.duration;
        plat::LocalTime start{2026, 3, 1, 2, 10, 9, 0, 0};
        // The start lies c.elapsed seconds before the clock's 10:09:00.
        int t = 10 * 3600 + 9 * 60 - c.elapsed;
        start.hour = uint16_t(t / 3600);
        start.minute = uint16_t(t / 60 % 60);
        start.second = uint16_t(t % 60);
        sleep.start = start;
        open_page(ui::kPageSleepTimer);
        EXPECT_EQ(m_screen->sleep_hours(), c.hours) << c.duration << " " << c.elapsed;
        EXPECT_EQ(m_screen->sleep_minutes(), c.minutes) << c.duration << " " << c.elapsed;
        EXPECT_EQ(m_screen->sleep_focus(), 0);
    }
    sleep.active = 0;
    open_page(ui::kPageSleepTimer);
    EXPECT_EQ(m_screen->sleep_hours(), 0);
    EXPECT_EQ(m_screen->sleep_minutes(), 0);
}

TEST_F(SettingsTest, SleepCancelAndActionKey)
{
    open_page(ui::kPageSleepTimer);
    tap(ui::kCtlDigit0 + 1);
    tap(ui::kCtlCancel);
    ASSERT_EQ(posts_of(DMBEVT_SLEEP_TIMER).size(), 1u);
    EXPECT_EQ(posts_of(DMBEVT_SLEEP_TIMER)[0].lparam, 0);
    EXPECT_TRUE(saved());
    EXPECT_FALSE(sleep_set());
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsMenu);

    // The action key leaves without touching the timer, but saves.
    open_page(ui::kPageSleepTimer);
    tap(ui::kCtlDigit0 + 2);
    m_screen->key_down(m_dc, ui::kSettingsKeyAction);
    EXPECT_EQ(posts_of(DMBEVT_SLEEP_TIMER).size(), 1u);
    EXPECT_FALSE(sleep_set());
    EXPECT_TRUE(saved());
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsMenu);
}

TEST_F(SettingsTest, SleepFieldFocusByTapAndKeys)
{
    open_page(ui::kPageSleepTimer);
    EXPECT_EQ(m_screen->sleep_focus(), 0);
    // The minutes field: portrait x 372 side, y 273 onwards.
    m_screen->pen_down(m_dc, 372 - 10, 273 + 20);
    m_screen->pen_up(m_dc, 372 - 10, 273 + 20);
    EXPECT_EQ(m_screen->sleep_focus(), 1);
    m_screen->pen_down(m_dc, 372 - 10, 40 + 20);
    m_screen->pen_up(m_dc, 372 - 10, 40 + 20);
    EXPECT_EQ(m_screen->sleep_focus(), 0);
    m_screen->key_down(m_dc, ui::kSettingsKeyUp);
    EXPECT_EQ(m_screen->sleep_focus(), 1);
    m_screen->key_down(m_dc, ui::kSettingsKeyDown);
    EXPECT_EQ(m_screen->sleep_focus(), 0);
}

// ---------------------------------------------------------------------------------------
// sound effect and equaliser

class SoundEffect : public SettingsTest {
protected:
    void open_equaliser()
    {
        open_row(7);
        ASSERT_EQ(ui::settings_current_page(), ui::kPageSoundEffect);
        tap(ui::kCtlRow0 + 5);
        clear_sounds();
        tap(ui::kCtlOk);
        ASSERT_TRUE(m_screen->equalizer_mode());
    }
    // A tap on the track at a landscape distance from its top.
    void tap_track(int band, int from_top)
    {
        const plat::gdi::Rect r = m_screen->control_rect(ui::kCtlTrack0 + band);
        const int x = r.right - 1 - from_top;  // landscape y runs against portrait x
        m_screen->pen_down(m_dc, x, (r.top + r.bottom) / 2);
        m_screen->pen_up(m_dc, x, (r.top + r.bottom) / 2);
    }
};

TEST_F(SoundEffect, TappingAnOptionPreviewsCancelRestores)
{
    set_word(50, 2);
    open_row(7);
    EXPECT_EQ(m_screen->cursor(), 2);
    tap(ui::kCtlRow0 + 1);
    ASSERT_EQ(sounds().size(), 1u);
    EXPECT_EQ(sounds()[0].mode, 1u);
    EXPECT_EQ(word(50), 2u);  // a preview only
    tap(ui::kCtlCancel);
    ASSERT_EQ(sounds().size(), 2u);
    EXPECT_EQ(sounds()[1].mode, 2u);
    EXPECT_FALSE(sounds()[1].equaliser);  // band values go with the user's own mode only
    EXPECT_FALSE(saved());
}

TEST_F(SoundEffect, EqualiserStepsSaturateAndAreStoredOnOk)
{
    open_equaliser();
    EXPECT_TRUE(sounds().empty());  // entering the equaliser applies nothing
    EXPECT_TRUE(popups.empty());
    for (int i = 0; i < 13; ++i)
        tap(ui::kCtlPlus0);
    EXPECT_EQ(m_screen->bands()[0], 12);
    ASSERT_EQ(sounds().size(), 12u);  // the 13th step changes nothing
    EXPECT_EQ(sounds().back().mode, 5u);
    EXPECT_EQ(sounds().back().bands, (std::array<int32_t, 5>{12, -1, 0, -3, 0}));
    for (int i = 0; i < 30; ++i)
        tap(ui::kCtlMinus0 + 4);
    EXPECT_EQ(m_screen->bands()[4], -12);

    tap(ui::kCtlOk);
    EXPECT_EQ(word(50), 5u);
    EXPECT_EQ(int32_t(word(67)), 12);
    EXPECT_EQ(int32_t(word(71)), -12);
    EXPECT_EQ(popups, (std::vector<Popup>{{ui::kPopupSoundEffectChanged, 0}}));
    EXPECT_EQ(sounds().back().bands, (std::array<int32_t, 5>{12, -1, 0, -3, -12}));
    EXPECT_TRUE(saved());
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsMenu);

    // Choice 5 again and unchanged: still stored, applied and announced.
    popups.clear();
    open_row(7);
    EXPECT_EQ(m_screen->cursor(), 5);
    tap(ui::kCtlOk);
    EXPECT_TRUE(m_screen->equalizer_mode());
    tap(ui::kCtlPlus0 + 1);
    tap(ui::kCtlOk);
    EXPECT_EQ(int32_t(word(68)), 0);
    EXPECT_EQ(popups, (std::vector<Popup>{{ui::kPopupSoundEffectChanged, 0}}));
}

TEST_F(SoundEffect, TrackPositionsAndEnds)
{
    open_equaliser();
    // 25 positions, 6 px each, centred on the 160 px track: 5 px margin each end.
    struct {
        int from_top, value;
    } cases[] = {{0, 12}, {5, 12}, {10, 12}, {11, 11}, {5 + 72, 0}, {5 + 149, -12}, {159, -12}};
    for (auto c : cases) {
        tap_track(2, c.from_top);
        EXPECT_EQ(m_screen->bands()[2], c.value) << "at " << c.from_top;
    }
    // A drag follows the pen.
    const plat::gdi::Rect r = m_screen->control_rect(ui::kCtlTrack0 + 1);
    const int y = (r.top + r.bottom) / 2;
    m_screen->pen_down(m_dc, r.right - 1 - 80, y);
    m_screen->pen_move(m_dc, r.right - 1 - 20, y);
    EXPECT_EQ(m_screen->bands()[1], 12 - (20 - 5) / 6);
    m_screen->pen_move(m_dc, r.left - 50, y);  // beyond the far end
    EXPECT_EQ(m_screen->bands()[1], -12);
    m_screen->pen_up(m_dc, r.left - 50, y);
    EXPECT_EQ(m_screen->get_released(), ui::kCtlTrack0 + 1);
    EXPECT_EQ(sounds().back().bands[1], -12);
}

TEST_F(SoundEffect, AutoRepeatStepsAndNoExtraStepOnRelease)
{
    open_equaliser();
    const plat::gdi::Rect r = m_screen->control_rect(ui::kCtlMinus0 + 3);
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    m_screen->pen_down(m_dc, x, y);
    EXPECT_EQ(m_screen->get_pressed(), ui::kCtlMinus0 + 3);
    EXPECT_FALSE(m_screen->get_band_rect().empty());
    EXPECT_TRUE(m_screen->get_band_rect().contains(x, y));
    for (int i = 0; i < 20; ++i) {
        m_screen->draw_equalizer();
        m_screen->set_repeat(1);
    }
    EXPECT_EQ(m_screen->bands()[3], -12);  // from -3, stops at the bound
    m_screen->pen_up(m_dc, x, y);
    EXPECT_EQ(m_screen->bands()[3], -12);

    m_screen->pen_down(m_dc, x, y);
    m_screen->draw_equalizer();
    m_screen->set_repeat(1);
    m_screen->pen_up(m_dc, x, y);
    EXPECT_EQ(m_screen->bands()[3], -12);

    // Without a repeat the release steps once.
    const plat::gdi::Rect p = m_screen->control_rect(ui::kCtlPlus0 + 3);
    m_screen->pen_down(m_dc, (p.left + p.right) / 2, (p.top + p.bottom) / 2);
    m_screen->draw_equalizer();
    m_screen->set_repeat(1);
    m_screen->pen_up(m_dc, (p.left + p.right) / 2, (p.top + p.bottom) / 2);
    EXPECT_EQ(m_screen->bands()[3], -11);
    tap(ui::kCtlPlus0 + 3);
    EXPECT_EQ(m_screen->bands()[3], -10);
}

TEST_F(SoundEffect, EarphoneRemovedRestoresTheStoredModeAndLeaves)
{
    set_word(50, 3);
    open_equaliser();
    tap(ui::kCtlPlus0);
    earphone = 0;
    clear_sounds();
    m_screen->on_earjack_removed();
    ASSERT_EQ(sounds().size(), 1u);
    EXPECT_EQ(sounds()[0].mode, 3u);
    EXPECT_FALSE(sounds()[0].equaliser);  // band values go with the user's own mode only
    EXPECT_EQ(popups, (std::vector<Popup>{{ui::kPopupSoundEffectEarphone, 0}}));
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsMenu);

    // Elsewhere the change is ignored.
    popups.clear();
    clear_sounds();
    open_page(ui::kPagePicture);
    m_screen->on_earjack_removed();
    EXPECT_TRUE(popups.empty());
    EXPECT_TRUE(sounds().empty());
}

// ---------------------------------------------------------------------------------------
// background

class Background : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        m_folder = m_root / "Vexa Store" / "QV";
        // The built-in picture: green.
        view_state().audio_backgrounds.pictures[0] = jpeg_of(0x07E0);
    }
    // A JPEG picture of one 5-6-5 colour, from the program's own encoder.
    std::vector<uint8_t> jpeg_of(uint16_t rgb565)
    {
        const double r = (rgb565 >> 11) * 255.0 / 31, g = ((rgb565 >> 5) & 63) * 255.0 / 63, b = (rgb565 & 31) * 255.0 / 31;
        const auto byte = [](double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); };
        std::vector<uint8_t> y(320 * 240, byte(0.299 * r + 0.587 * g + 0.114 * b));
        std::vector<uint8_t> u(160 * 120, byte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b));
        std::vector<uint8_t> v(160 * 120, byte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b));
        uint8_t* const planes[3] = {y.data(), u.data(), v.data()};
        const int32_t pitches[3] = {320, 160, 160};
        EXPECT_EQ(pic_save_capture_jpeg(planes, pitches, 240, u"\\Vexa Store\\QV\\solid.out"), 0);
        const std::vector<uint8_t> bytes = qvtest::read_file(m_folder / "solid.out");
        fs::remove(m_folder / "solid.out");
        EXPECT_FALSE(bytes.empty());
        return bytes;
    }
    // A picture file of one colour.
    void picture(const std::string& name, uint16_t rgb565) { qvtest::write_file(m_folder / name, jpeg_of(rgb565)); }
    fs::path m_folder;
};

TEST_F(Background, ListsImgThenJpgSkipsFoldersAndMatchesTheStoredName)
{
    picture("b.jpg", 0x07E0);
    picture("a.img", 0xF800);
    fs::create_directories(m_folder / "folder.jpg");
    picture("notes.txt", 0);
    // The stored name is CP949: a Korean file name round-trips.
    const std::string korean = plat::u16_to_cp949(u"배경.jpg");
    picture(plat::u16_to_utf8(u"배경.jpg"), 0x001F);
    std::memcpy(si::user_settings().bytes + 288, korean.data(), korean.size());

    open_row(8);
    const std::vector<std::string>& names = m_screen->backgrounds();
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "Default Image");
    EXPECT_EQ(names[1], "a.img");
    EXPECT_EQ(std::count(names.begin(), names.end(), "b.jpg"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "folder.jpg"), 0);
    EXPECT_EQ(names[size_t(m_screen->background_shown())], korean);
}

TEST_F(Background, StepsWrapPreviewIsConvertedAndOkStoresTheName)
{
    picture("a.img", 0xF800);  // red in 5-6-5
    open_row(8);
    ASSERT_EQ(m_screen->backgrounds().size(), 2u);
    EXPECT_EQ(m_screen->background_shown(), 0);
    const plat::gdi::Rect pr = CSettingsScreen::preview_rect();
    EXPECT_EQ(rgb_at(pr.left + 10, pr.top + 10) & 0xF8F8F8, 0x00F800u);  // the built-in picture

    tap(ui::kCtlNext);
    EXPECT_EQ(m_screen->background_shown(), 1);
    EXPECT_EQ(user_background(), qvtest::read_file(m_folder / "a.img"));
    EXPECT_EQ(rgb_at(pr.left + 10, pr.top + 10) & 0xF8F8F8, 0xF80000u);
    EXPECT_EQ(rgb_at(pr.right - 10, pr.bottom - 10) & 0xF8F8F8, 0xF80000u);
    EXPECT_EQ(rgb_at(pr.left - 2, pr.top + 10), 0xFFFFFFu);

    EXPECT_EQ(m_screen->on_flick(m_dc, 2), 1);  // next wraps to the first
    EXPECT_EQ(m_screen->background_shown(), 0);
    m_screen->key_down(m_dc, ui::kSettingsKeyUp);  // back wraps to the last
    EXPECT_EQ(m_screen->background_shown(), 1);

    tap(ui::kCtlOk);
    EXPECT_EQ(word(54), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(si::user_settings().bytes + 288), "a.img");
    EXPECT_EQ(popups, (std::vector<Popup>{{ui::kPopupAudioBgChanged, 0}}));
    ASSERT_EQ(posts_of(DMBEVT_DISPLAY_RESUME).size(), 1u);
    EXPECT_EQ(posts_of(DMBEVT_DISPLAY_RESUME)[0].hwnd, kMain);
    EXPECT_EQ(posts_of(DMBEVT_DISPLAY_RESUME)[0].lparam, 1);
    EXPECT_TRUE(saved());
}

TEST_F(Background, NameOf39BytesIsStoredOf40IsNot)
{
    const std::string n39 = std::string(35, 'x') + ".jpg", n40 = std::string(36, 'y') + ".jpg";
    ASSERT_EQ(n39.size(), 39u);
    picture(n39, 1);
    picture(n40, 2);
    open_row(8);
    ASSERT_EQ(m_screen->backgrounds().size(), 3u);
    for (const std::string& want : {n39, n40}) {
        open_row(8);
        while (m_screen->backgrounds()[size_t(m_screen->background_shown())] != want)
            tap(ui::kCtlNext);
        tap(ui::kCtlOk);
        const char* stored = reinterpret_cast<const char*>(si::user_settings().bytes + 288);
        if (want == n39) {
            EXPECT_EQ(std::string(stored), n39);
            EXPECT_NE(word(54), 0u);
        } else {
            // Stored as "Default Image": no name and choice 0.
            EXPECT_EQ(std::string(stored), "");
            EXPECT_EQ(word(54), 0u);
        }
    }
    // The 39-byte name is found again when the page opens.
    picture("zz.img", 3);
    std::memset(si::user_settings().bytes + 288, 0, 40);
    std::memcpy(si::user_settings().bytes + 288, n39.data(), 39);
    open_row(8);
    EXPECT_EQ(m_screen->backgrounds()[size_t(m_screen->background_shown())], n39);
}

TEST_F(Background, UnchangedStoresOnlyWhileBroadcastPicturesAreHeld)
{
    open_row(8);
    tap(ui::kCtlOk);
    EXPECT_TRUE(popups.empty());
    EXPECT_TRUE(posts_of(DMBEVT_DISPLAY_RESUME).empty());
    EXPECT_TRUE(saved());

    view_state().banners.add({0xFF, 0xD8});
    open_row(8);
    tap(ui::kCtlOk);
    EXPECT_EQ(popups, (std::vector<Popup>{{ui::kPopupAudioBgChanged, 0}}));
    EXPECT_EQ(posts_of(DMBEVT_DISPLAY_RESUME).size(), 1u);
}

TEST_F(Background, UnreadableOrHugeFileLeavesThePreviewAndCancelRestores)
{
    picture("a.img", 0xF800);
    // Above the size limit: never read whole.
    {
        std::vector<uint8_t> big(ui::kBackgroundFileLimit + 1, 0);
        qvtest::write_file(m_folder / "b.img", big);
    }
    open_row(8);
    ASSERT_EQ(m_screen->backgrounds().size(), 3u);
    const std::vector<std::string>& names = m_screen->backgrounds();
    const int ia = int(std::find(names.begin(), names.end(), "a.img") - names.begin());
    const int ib = int(std::find(names.begin(), names.end(), "b.img") - names.begin());
    ASSERT_EQ(std::abs(ia - ib), 1);  // both after "Default Image", in directory order
    while (m_screen->background_shown() != ia)
        tap(ui::kCtlNext);
    tap(ib > ia ? ui::kCtlNext : ui::kCtlPrevious);  // b.img: refused
    EXPECT_EQ(m_screen->background_shown(), ib);
    EXPECT_EQ(user_background(), qvtest::read_file(m_folder / "a.img"));  // still a.img's
    const plat::gdi::Rect pr = CSettingsScreen::preview_rect();
    EXPECT_EQ(rgb_at(pr.left + 10, pr.top + 10) & 0xF8F8F8, 0xF80000u);
    EXPECT_EQ(m_screen->load_background(m_dc), 0);

    // Cancel: the shown picture goes back to the stored choice, nothing is stored.
    tap(ui::kCtlCancel);
    EXPECT_EQ(word(54), 0u);
    EXPECT_FALSE(saved());
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsMenu);
}

// ---------------------------------------------------------------------------------------
// programme-guide re-reception

TEST_F(SettingsTest, ReReceptionAsksAndStopsARecording)
{
    answers = {1};  // not confirmed
    open_row(10);
    EXPECT_EQ(popups, (std::vector<Popup>{{ui::kPopupRefreshAllInfo, 0}}));
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsMenu);
    EXPECT_FALSE(rescanning());

    popups.clear();
    record_set_state(2);
    answers = {0, 1};  // confirmed, but the recording must go on
    open_row(10);
    EXPECT_EQ(popups, (std::vector<Popup>{{ui::kPopupRefreshAllInfo, 0}, {ui::kPopupRecordStopOnChange, 0}}));
    EXPECT_FALSE(rescanning());
    EXPECT_TRUE(posts_of(DMBEVT_RECORD_STOP).empty());

    answers = {0, 0};
    open_row(10);
    ASSERT_EQ(posts_of(DMBEVT_RECORD_STOP).size(), 1u);
    EXPECT_EQ(posts_of(DMBEVT_RECORD_STOP)[0].hwnd, kMain);
    EXPECT_EQ(sent, (std::vector<uint32_t>{DMBEVT_RECORD_STOP}));  // handled before the rescan
    EXPECT_TRUE(rescanning());
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsPage);
    EXPECT_EQ(ui::settings_current_page(), ui::kPageGuideRefresh);
    EXPECT_EQ(m_screen->title(), u"방송정보 갱신");
    EXPECT_EQ(m_screen->status_text(), u"방송정보 수신 중");
}

TEST_F(SettingsTest, ReReceptionProgressBarFollowsTheCount)
{
    open_page(ui::kPageGuideRefresh);
    const plat::gdi::Rect frame = CSettingsScreen::progress_rect();
    const uint32_t empty = plat::res::placeholder_rgb(ui::kBmpProgressFrame);
    // The bar's end along the frame (portrait y), from a column clear of the printed labels.
    auto bar_length = [&] {
        int n = 0;
        for (int y = frame.top + 1; y < frame.bottom - 1; ++y)
            n += rgb_at(frame.left + 4, y) != empty;
        return n;
    };
    const int full = frame.height() - 2;

    // Table counts not known: the count is the percent.
    m_screen->on_epg_update(m_dc, DMBEVT_SI_PROGRESS, 25);
    EXPECT_EQ(bar_length(), full * 25 / 100);

    // Known: count over (pf + slots + kind-1 PMTs + a2 + a0 + 2).
    header.pat_received = header.sdt_received = 1;
    header.pf_count = 40;
    header.slot_count = 50;
    header.kind1_count = 5;
    header.a2_received = 1;
    header.a0_received = 0;
    // 98 in all: 49 is half.
    m_screen->on_epg_update(m_dc, DMBEVT_SI_PROGRESS, 49);
    EXPECT_EQ(bar_length(), full * 50 / 100);

    // A count beyond the total is drawn full, never past the frame.
    m_screen->on_epg_update(m_dc, DMBEVT_SI_PROGRESS, 500);
    EXPECT_EQ(bar_length(), full);
    EXPECT_EQ(rgb_at(frame.left + 4, frame.bottom + 2), 0xFFFFFFu);
    header.pat_received = 0;
    m_screen->on_epg_update(m_dc, DMBEVT_SI_PROGRESS, 0xFFFF);
    EXPECT_EQ(bar_length(), full);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(fs::exists(guide_file()));
}

TEST_F(SettingsTest, ReReceptionEnds)
{
    // What the engine holds when the default channel is tuned: the guide file saved, the
    // change mark cleared, the lists rebuilt and built from the store.
    m_lists.on_tune_default = [this] {
        calls.push_back(std::string(fs::exists(guide_file()) ? "epg_save " : "") +
                        (si::guide_changed_flag() == 0 ? "changed_clear " : "") +
                        (si::chlist_part(si::channel_list(), 34)->entries.size() == 2 ? "built " : "") + "tune_default");
    };
    // Complete, and partial.
    for (uint32_t phase : {3u, 2u}) {
        calls.clear();
        fs::remove(guide_file());
        set_channels({{"01", "ONE", si::kCode34}, {"02", "TWO", si::kCode34}});
        si::chlist_part(si::channel_list(), 34)->entries.clear();
        si::guide_changed_flag() = 1;
        open_page(ui::kPageGuideRefresh);
        const uint64_t before = plat::clock_now_ms();
        EXPECT_EQ(m_screen->on_epg_update(m_dc, DMBEVT_SI_PROGRESS, phase << 16), 1);
        EXPECT_EQ(calls, (std::vector<std::string>{"stop_timer 0", "epg_save changed_clear built tune_default"}));
        EXPECT_EQ(m_screen->status_text(), phase == 3 ? u"갱신 완료" : u"일부 수신");
        EXPECT_EQ(plat::clock_now_ms() - before, 1000u);
    }
    // Failure: the notice and the menu.
    calls.clear();
    fs::remove(guide_file());
    open_page(ui::kPageGuideRefresh);
    EXPECT_EQ(m_screen->on_epg_update(m_dc, DMBEVT_SI_PROGRESS, 1u << 16), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop_timer 0"}));
    EXPECT_FALSE(fs::exists(guide_file()));
    EXPECT_EQ(popups, (std::vector<Popup>{{ui::kPopupEpgStatus, 1}}));
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsMenu);

    // Not on the page: not taken.
    EXPECT_EQ(m_screen->on_epg_update(m_dc, DMBEVT_SI_PROGRESS, 3u << 16), 0);
}

TEST_F(SettingsTest, ReReceptionCancelAsksTheOwnerToFinish)
{
    open_page(ui::kPageGuideRefresh);
    tap(ui::kCtlCancel);
    header.pf_phase_done = header.schedule_phase_done = 1;
    m_screen->key_down(m_dc, ui::kSettingsKeyAction);
    const std::vector<Post> p = posts_of(DMBEVT_SI_PROGRESS);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].hwnd, kOwner);
    EXPECT_EQ(p[0].lparam, 0x20000);
    EXPECT_EQ(p[1].lparam, 0x30000);
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsPage);  // the event finishes it
    // The cursor keys do nothing here.
    EXPECT_EQ(m_screen->key_down(m_dc, ui::kSettingsKeyNextRow), 1);
}

}  // namespace
