// The settings screen hosted by the real overlay window: shown in state 4 at the menu or
// at a page, closed by its close button and by the sleep timer's Set, the equaliser's held
// button stepped by the overlay's repeat timer, and the re-reception's end taken back to
// the menu.
#include "platform/win/win.h"
#include "settings_fixture.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/overlay_services.h"
#include "../ui-overlay/scripted_overlay.h"
#include "ui_reset.h"

using namespace settings_test;
using ui::CSettingsScreen;

namespace {

namespace win = plat::win;

class HostedSettings : public SettingsTest {
protected:
    void SetUp() override
    {
        qvtest::reset_ui_state();
        SettingsTest::SetUp();
        // The main window records what the screen posts it.
        m_owner = kMain;
        app_state().topWindow = m_owner;
        m_overlay = std::make_unique<ovtest::ScriptedOverlay>();
        auto& o = m_overlay->on;
        o.media_state = [] { return 2u; };
        o.video_get_mode = [] { return 1u; };
        o.flick_begin = [](int32_t, int32_t) {};
        o.flick_track = [](int32_t, int32_t, int32_t) { return 0; };
        o.flick_is_drag = [] { return false; };
        o.flick_take_result = [] { return 0; };

        ui::HostedScreenFactory f;
        f.settings = [this](plat::res::Module m, win::Hwnd w, const ui::OverlayPieces&) {
            auto s = std::make_unique<CSettingsScreen>(w, m, pieces());
            m_hosted = s.get();
            return s;
        };
        m_menu = std::make_unique<ui::CTBMenu>(m_owner, m_module, f);
        ASSERT_NE(m_hosted, nullptr);
    }
    void TearDown() override
    {
        m_menu.reset();
        m_overlay.reset();
        SettingsTest::TearDown();
        win::reset_for_tests();
    }
    // Down and up on a control of the hosted screen, through the overlay.
    void press(int32_t id)
    {
        const plat::gdi::Rect r = m_hosted->control_rect(id);
        ASSERT_FALSE(r.empty()) << id;
        const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        const plat::gdi::Hdc dc = win::get_dc(m_menu->get_window());
        m_menu.get()->pen_down(dc, x, y);
        m_menu.get()->pen_up(dc, x, y);
        win::release_dc(m_menu->get_window(), dc);
    }

    win::Hwnd m_owner = 0;
    std::unique_ptr<ovtest::ScriptedOverlay> m_overlay;
    std::unique_ptr<ui::CTBMenu> m_menu;
    CSettingsScreen* m_hosted = nullptr;
};

TEST_F(HostedSettings, MenuShownAndClosedByItsButton)
{
    m_menu.get()->show(ui::kOverlaySettings, 0);
    EXPECT_EQ(m_menu.get()->get_state(), ui::kOverlaySettings);
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsMenu);
    EXPECT_EQ(m_hosted->title(), u"환경설정");
    const plat::gdi::Rect close = m_hosted->control_rect(ui::kCtlClose);
    EXPECT_EQ(plat::gdi::get_pixel(m_menu->back_dc(), close.left + 3, close.top + 3),
              // ColorRef of the placeholder colour
              ((plat::res::placeholder_rgb(ui::kBmpClose) & 0xFF) << 16) |
                  (plat::res::placeholder_rgb(ui::kBmpClose) & 0xFF00) |
                  (plat::res::placeholder_rgb(ui::kBmpClose) >> 16));

    header.pmt_phase_done = 1;
    press(ui::kCtlClose);
    EXPECT_EQ(m_menu.get()->get_state(), ui::kOverlayHidden);
}

TEST_F(HostedSettings, SleepPageOpenedDirectlyClosesOnSet)
{
    m_menu.get()->show(ui::kOverlaySettings, ui::kPageSleepTimer);
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsPage);
    EXPECT_EQ(m_hosted->current_page(), ui::kPageSleepTimer);
    press(ui::kCtlDigit0 + 1);
    EXPECT_EQ(m_menu.get()->get_state(), ui::kOverlaySettings);
    press(ui::kCtlSet);
    EXPECT_EQ(sleep.duration_s, 3600u);
    EXPECT_EQ(posts_of(DMBEVT_SLEEP_TIMER).size(), 1u);
    EXPECT_EQ(m_menu.get()->get_state(), ui::kOverlayHidden);
}

TEST_F(HostedSettings, HeldBandButtonStepsOnTheOverlayRepeat)
{
    m_menu.get()->show(ui::kOverlaySettings, ui::kPageSoundEffect);
    press(ui::kCtlRow0 + 5);
    press(ui::kCtlOk);
    ASSERT_TRUE(m_hosted->equalizer_mode());
    const plat::gdi::Rect r = m_hosted->control_rect(ui::kCtlPlus0 + 2);
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    const plat::gdi::Hdc dc = win::get_dc(m_menu->get_window());
    m_menu.get()->pen_down(dc, x, y);
    m_menu.get()->on_repeat_timer(dc);
    m_menu.get()->on_repeat_timer(dc);
    EXPECT_EQ(m_hosted->bands()[2], 2);
    m_menu.get()->pen_up(dc, x, y);
    win::release_dc(m_menu->get_window(), dc);
    EXPECT_EQ(m_hosted->bands()[2], 2);  // no extra step at the release
    EXPECT_EQ(sounds().back().bands[2], 2);
}

TEST_F(HostedSettings, ReReceptionEndReturnsToTheMenu)
{
    m_menu.get()->show(ui::kOverlaySettings, ui::kPageGuideRefresh);
    m_menu.get()->on_app_message(DMBEVT_SI_PROGRESS, 3 << 16);
    EXPECT_EQ(m_menu.get()->get_state(), ui::kOverlaySettings);
    EXPECT_EQ(ui::ui_shared().current_view, ui::kViewSettingsMenu);
    EXPECT_EQ(m_hosted->title(), u"환경설정");
    EXPECT_EQ(m_hosted->status_text(), u"");
}

}  // namespace
