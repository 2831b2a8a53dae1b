// The settings screen on a scratch phone root, with every service recorded: popups
// (answered from a script, 0 = confirmed by default), posted messages, the wave driver's
// sound mode, the display's picture mode, the registry mail flag and the saves.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "broadcast/si/scan.h"
#include "broadcast/si/settings.h"
#include "broadcast/si/store.h"
#include "platform/display/compositor.h"
#include "platform/fs/path.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/clock.h"
#include "platform/res/resources.h"
#include "system/app_state.h"
#include "testsupport.h"
#include "ui/screens/settings_screen.h"
#include "ui/toolkit/ui_state.h"

#include "scripted_settings.h"

namespace settings_test {

namespace fs = std::filesystem;

struct Popup {
    uint32_t type, param;
    bool operator==(const Popup&) const = default;
};
struct Post {
    uint32_t hwnd, msg, code;
    intptr_t lparam;
};
struct Sound {
    uint32_t mode;
    std::array<int32_t, 5> bands;
};

constexpr uint32_t kOwner = 77, kMain = 88;

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = qvtest::scratch_dir(std::string("settings-") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_root / "Vexa Store" / "QV");
        plat::set_phone_root(m_root.string());
        if (const char* bin = std::getenv("QV_BIN_DIR"))
            setenv("QV_RESOURCE_DIR", (fs::path(bin).parent_path() / "respack-placeholders").c_str(), 1);
        m_module = plat::res::load_module(u"RAD_UVI.dll");
        ASSERT_NE(m_module, 0u) << "the resource pack was not built";
        plat::set_clock(&m_clock);
        si::settings_set_defaults();
        si::chan_store_clear_for_scan(si::store());
        ui::ui_shared() = {};
        ui::settings_current_page() = 0;

        script_services();
        m_surface = plat::gdi::Surface::create(ui::kPanelWidth, ui::kPanelHeight, plat::gdi::PixelFormat::Xrgb8888);
        m_dc = plat::gdi::create_surface_dc(m_surface, nullptr);
        m_screen = std::make_unique<ui::CSettingsScreen>(kOwner, m_module, services());
        m_screen->set_dc(m_dc);
    }

    void TearDown() override
    {
        if (HasFailure() && m_surface)
            plat::display::save_png(*m_surface, (m_root / "failed-screen.png").string());
        m_screen.reset();
        plat::gdi::delete_dc(m_dc);
        plat::res::free_module(m_module);
        plat::set_clock(nullptr);
        plat::set_phone_root("");
    }

    // The providers' answers, each call recorded.
    void script_services()
    {
        m_engine.on.user_settings = []() -> si::UserSettings& { return si::user_settings(); };
        m_host.on.popup_show = [this](uint32_t type, uint32_t param) {
            popups.push_back({type, param});
            if (answers.empty())
                return 0;
            const int a = answers.front();
            answers.pop_front();
            return a;
        };
        m_host.on.post = [this](uint32_t h, uint32_t msg, uintptr_t code, intptr_t lp) {
            posts.push_back({h, msg, uint32_t(code), lp});
            return true;
        };
        m_host.on.send = [this](uint32_t h, uint32_t msg, uintptr_t code, intptr_t lp) {
            posts.push_back({h, msg, uint32_t(code), lp});
            sent.push_back(uint32_t(code));
            return intptr_t(0);
        };
        m_host.on.main_window = [] { return kMain; };
        m_phone.on.audio_power_set = [this](uint32_t mode, const std::array<int32_t, 5>& b) {
            sounds.push_back({mode, b});
        };
        m_phone.on.volume_step = [this](int step) { volume_steps.push_back(step); };
        m_phone.on.set_backlight_state = [this](int st) {
            backlight.push_back(st);
            return 1;
        };
        m_phone.on.reg_set_new_mail = [this](uint32_t v) {
            new_mail.push_back(v);
            return 1;
        };
        m_engine.on.unread_count = [this] { return unread; };
        m_engine.on.setting_save = [this] {
            ++saves;
            return 1;
        };
        m_engine.on.chlist_rescan = [this] {
            calls.push_back("rescan");
            return 1;
        };
        m_engine.on.media_stop_timer = [this](uint32_t k) { calls.push_back("stop_timer " + std::to_string(k)); };
        m_engine.on.epg_file_save = [this] {
            calls.push_back("epg_save");
            return 1;
        };
        m_engine.on.epg_file_load = [this] {
            calls.push_back("epg_load");
            return epg_load_result;
        };
        m_engine.on.guide_changed_clear = [this] { calls.push_back("changed_clear"); };
        m_engine.on.chlist_rebuild = [this] { calls.push_back("rebuild"); };
        m_engine.on.chlist_build = [this] { calls.push_back("build"); };
        m_engine.on.chlist_tune_default = [this] {
            calls.push_back("tune_default");
            return 1;
        };
        m_engine.on.channel_rows = [this] { return channels; };
        m_engine.on.recorder_state = [this] { return recording; };
        m_host.on.earphone_connected = [this] { return earphone; };
        m_host.on.sleep_get = [this] { return sleep; };
        m_host.on.sleep_set = [this](uint32_t d, const plat::LocalTime& start) {
            sleep.active = 1;
            sleep.duration_s = d;
            sleep.start = start;
            ++sleep_sets;
        };
        m_host.on.banner_pictures_held = [this] { return banners_held; };
        m_host.on.builtin_background = [] { return std::vector<uint8_t>{0xFF, 0xD8, 0x00}; };
        m_host.on.set_user_background = [this](std::vector<uint8_t> j) { user_background = std::move(j); };
        // The test decoder: a flat picture whose 5-6-5 value is the stream's last byte pair.
        m_phone.on.decode_jpeg = [this](const uint8_t* data, uint32_t size, uint8_t* out) {
            ++decodes;
            const uint16_t v = size >= 2 ? uint16_t(data[size - 2] | data[size - 1] << 8) : 0;
            for (int i = 0; i < 240 * 320; ++i) {
                out[2 * i] = uint8_t(v);
                out[2 * i + 1] = uint8_t(v >> 8);
            }
        };
    }

    ui::SettingsServices services() { return ui::SettingsServices{&m_engine, &m_phone, &m_host}; }

    // Opens a menu row through the cursor and the action key.
    void open_row(int row)
    {
        ui::ui_shared().current_view = ui::kViewSettingsMenu;
        m_screen->build_page();
        while (m_screen->cursor() != row)
            m_screen->key_down(m_dc, ui::kSettingsKeyNextRow);
        m_screen->key_down(m_dc, ui::kSettingsKeyAction);
    }
    // Opens a page directly, as the overlay window does with a sub-state.
    void open_page(int page)
    {
        ui::ui_shared().current_view = ui::kViewSettingsPage;
        ui::settings_current_page() = page;
        m_screen->build_page();
        m_screen->paint(m_dc, 0);
    }
    // Presses and releases a control at its centre; the pen-up result.
    int tap(int32_t id)
    {
        const plat::gdi::Rect r = m_screen->control_rect(id);
        EXPECT_FALSE(r.empty()) << "control " << id << " is not on the view";
        const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        m_screen->pen_down(m_dc, x, y);
        return m_screen->pen_up(m_dc, x, y);
    }
    uint32_t word(int i) const { return si::user_settings().word(i); }
    void set_word(int i, uint32_t v) { si::user_settings().set_word(i, v); }
    uint32_t rgb_at(int x, int y) const { return m_surface->rgb(x, y) & 0xFFFFFF; }
    std::vector<Post> posts_of(uint32_t code) const
    {
        std::vector<Post> out;
        for (const Post& p : posts)
            if (p.code == code)
                out.push_back(p);
        return out;
    }

    fs::path m_root;
    plat::res::Module m_module = 0;
    plat::VirtualClock m_clock{0, plat::LocalTime{2026, 3, 1, 2, 10, 9, 0, 0}};  // Monday 2 March, 10:09
    std::shared_ptr<plat::gdi::Surface> m_surface;
    plat::gdi::Hdc m_dc = 0;
    ScriptedEngine m_engine;
    ScriptedPhone m_phone;
    ScriptedHost m_host;
    std::unique_ptr<ui::CSettingsScreen> m_screen;  // ended before what it reaches

    std::vector<Popup> popups;
    std::deque<int> answers;
    std::vector<Post> posts;
    std::vector<uint32_t> sent;  // codes sent (not posted)
    std::vector<Sound> sounds;
    std::vector<int> backlight;
    std::vector<int> volume_steps;
    std::vector<uint32_t> new_mail;
    std::vector<std::string> calls;
    std::vector<ui::FavouriteRow> channels;
    std::vector<uint8_t> user_background;
    // The store's header, where the scan's progress is read: the test sets its fields.
    si::ServiceStore& header = si::store();
    ui::SleepTimerState sleep;
    uint32_t unread = 4;
    uint32_t recording = 0;
    int earphone = 1;
    int epg_load_result = 1;
    int saves = 0;
    int sleep_sets = 0;
    int decodes = 0;
    bool banners_held = false;
};

}  // namespace settings_test
