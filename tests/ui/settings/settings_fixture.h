// The settings screen on a scratch phone root, with every service recorded: popups
// (answered from a script, 0 = confirmed by default), the messages its owner and the main
// window receive, the wave driver's sound mode, the display's picture mode, the registry
// mail flag and the saves. It is lent the viewing screen's record, which the test sets.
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
#include "platform/win/win.h"
#include "ui/screens/settings_screen.h"
#include "ui/screens/view_state.h"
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

// The owner and the main window record the screen's messages in the test shown.
class SettingsTest;
inline SettingsTest*& current_test()
{
    static SettingsTest* test = nullptr;
    return test;
}
plat::win::LResult recording_proc(plat::win::Hwnd h, uint32_t msg, plat::win::WParam wp, plat::win::LParam lp);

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
        view_state_reset();
        // One built-in audio background; the user's picture comes after it.
        view_state().audio_background_count = 1;
        view_state().audio_backgrounds.add({0xFF, 0xD8, 0x00});
        earphone = 1;
        current_test() = this;
        plat::win::register_class({u"SettingsTestWindow", recording_proc});
        kOwner = plat::win::create_window(u"SettingsTestWindow", u"owner", 0, 0, 0, 480, 800, 0);
        kMain = plat::win::create_window(u"SettingsTestWindow", u"main", 0, 0, 0, 480, 800, 0);
        app_state().mainWindow = kMain;
        ui::ui_shared() = {};
        ui::settings_current_page() = 0;

        script_services();
        m_surface = plat::gdi::Surface::create(ui::kPanelWidth, ui::kPanelHeight, plat::gdi::PixelFormat::Xrgb8888);
        m_dc = plat::gdi::create_surface_dc(m_surface, nullptr);
        m_screen = std::make_unique<ui::CSettingsScreen>(kOwner, m_module, services(), pieces());
        m_screen->set_dc(m_dc);
    }

    void TearDown() override
    {
        if (HasFailure() && m_surface)
            plat::display::save_png(*m_surface, (m_root / "failed-screen.png").string());
        m_screen.reset();
        plat::win::destroy_window(kOwner);
        plat::win::destroy_window(kMain);
        plat::win::unregister_class(u"SettingsTestWindow");
        app_state().mainWindow = 0;
        current_test() = nullptr;
        view_state_reset();
        plat::gdi::delete_dc(m_dc);
        plat::res::free_module(m_module);
        plat::set_clock(nullptr);
        plat::set_phone_root("");
    }

    // The providers' answers, each call recorded.
    void script_services()
    {
        m_engine.on.user_settings = []() -> si::UserSettings& { return si::user_settings(); };
        m_popups.on.popup_show = [this](uint32_t type, uint32_t param) {
            popups.push_back({type, param});
            if (answers.empty())
                return 0;
            const int a = answers.front();
            answers.pop_front();
            return a;
        };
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

    ui::SettingsServices services() { return ui::SettingsServices{&m_engine, &m_phone}; }
    ui::SettingsPieces pieces() { return ui::SettingsPieces{&m_popups, &view_state(), nullptr}; }

public:
    // A message the owner or the main window received: posted ones as they are taken from
    // the queue, sent ones at once.
    void received(plat::win::Hwnd h, uint32_t msg, plat::win::WParam wp, plat::win::LParam lp)
    {
        if (msg != WM_DMB_EVENT && msg != plat::win::WM_CLOSE)
            return;
        posts.push_back({h, msg, uint32_t(wp), lp});
        if (!m_pumping)
            sent.push_back(uint32_t(wp));
    }

protected:
    // Takes the posted messages from the queue to their windows.
    void pump()
    {
        m_pumping = true;
        plat::win::Msg m;
        while (plat::win::peek_message(&m, 0, 0, 0, true))
            plat::win::dispatch_message(m);
        m_pumping = false;
    }
    // Whether the sleep timer was given a duration or a start.
    bool sleep_set() const
    {
        const plat::LocalTime none{};
        return sleep.duration_s != 0 || sleep.start.year != none.year || sleep.start.day != none.day ||
               sleep.start.hour != none.hour || sleep.start.minute != none.minute;
    }
    // The user's audio background: the picture after the built-in one.
    std::vector<uint8_t> user_background() const
    {
        const ImageList& l = view_state().audio_backgrounds;
        return l.count() > 1 ? l.pictures[1] : std::vector<uint8_t>{};
    }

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
    std::vector<Post> posts_of(uint32_t code)
    {
        pump();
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
    ScriptedPopups m_popups;
    plat::win::Hwnd kOwner = 0, kMain = 0;
    bool m_pumping = false;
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
    // The store's header, where the scan's progress is read: the test sets its fields.
    si::ServiceStore& header = si::store();
    // The viewing screen's sleep timer and earphone flag.
    struct SleepTimer {
        int& active;
        uint32_t& duration_s;
        plat::LocalTime& start;
    } sleep{view_state().sleep_active, view_state().sleep_duration_s, view_state().sleep_start};
    std::atomic<uint32_t>& earphone = view_state().earphone;
    uint32_t unread = 4;
    uint32_t recording = 0;
    int epg_load_result = 1;
    int saves = 0;
    int decodes = 0;
};

inline plat::win::LResult recording_proc(plat::win::Hwnd h, uint32_t msg, plat::win::WParam wp, plat::win::LParam lp)
{
    if (SettingsTest* t = current_test())
        t->received(h, msg, wp, lp);
    return msg == plat::win::WM_CLOSE || msg == WM_DMB_EVENT ? 0 : plat::win::def_window_proc(h, msg, wp, lp);
}

}  // namespace settings_test
