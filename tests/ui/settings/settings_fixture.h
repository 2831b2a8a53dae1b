// The settings screen on a scratch phone root over the real engine and phone: popups
// (answered from a script, 0 = confirmed by default) and the messages its owner and the
// main window receive are recorded; what the screen did of the engine and the phone is
// read where it lands: the settings record and its file, the store and the guide file, the
// wave driver's messages, the backlight device, the registry and the volume. It is lent
// the viewing screen's record, which the test sets, and channel lists and media that
// record their calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "broadcast/core/device.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/settings.h"
#include "broadcast/si/store.h"
#include "broadcast/si/store_query.h"
#include "media/mp4/record/recorder.h"
#include "platform/audio/waveout.h"
#include "platform/display/compositor.h"
#include "platform/fs/path.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/clock.h"
#include "platform/phone/phone.h"
#include "platform/registry/registry.h"
#include "platform/res/resources.h"
#include "system/app_state.h"
#include "system/sysdevice.h"
#include "system/sysservices.h"
#include "system/wave_driver.h"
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
// A sound mode the wave driver was given; with the user's own mode (5) the five band
// values follow it.
struct Sound {
    uint32_t mode;
    std::array<int32_t, 5> bands;
    bool equaliser;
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
        si::guide_changed_flag() = 0;
        tune_state() = TuneState{};
        record_set_state(0);
        set_unread(unread);
        // The phone: an empty registry, the backlight device and the volume recorded, one
        // wave-out device that the wave driver lists.
        plat::registry::clear();
        plat::phone::reset();
        sys_device_reset();
        sys_services_reset();
        plat::phone::set_device_handler(u"BKL1:", [this](uint32_t code, const void*, uint32_t, void*, uint32_t,
                                                          uint32_t*) {
            for (int st : {0, 1, 2})
                if (code == (st == 0 ? kBklState0 : st == 1 ? kBklState1 : kBklState2))
                    backlight.push_back(st);
            return true;
        });
        sys_set_volume(5);
        sys_set_wave_volume_setter(+[](uint32_t lr) {
            if (SettingsTest* t = current_test())
                t->volume_set(lr);
        });
        r2vs_driver().RefreshDevices();
        plat::wave_out_clear_messages();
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
        m_screen = std::make_unique<ui::CSettingsScreen>(kOwner, m_module, pieces());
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
        sys_set_wave_volume_setter(nullptr);
        plat::phone::reset();
        plat::registry::clear();
        record_set_state(0);
        plat::gdi::delete_dc(m_dc);
        plat::res::free_module(m_module);
        plat::set_clock(nullptr);
        plat::set_phone_root("");
    }

    // The popups' answers and the lent lists' and media's calls, each recorded.
    void script_services()
    {
        m_popups.on.popup_show = [this](uint32_t type, uint32_t param) {
            popups.push_back({type, param});
            if (answers.empty())
                return 0;
            const int a = answers.front();
            answers.pop_front();
            return a;
        };
        m_media.on_stop_timer = [this](uint32_t k) { calls.push_back("stop_timer " + std::to_string(k)); };
        m_lists.on_tune_default = [this] { calls.push_back("tune_default"); };
    }

    ui::SettingsPieces pieces() { return ui::SettingsPieces{&m_popups, &view_state(), nullptr, &m_lists, &m_media}; }

    // The inbox holds n unread messages.
    static void set_unread(uint32_t n)
    {
        std::lock_guard lock(si::store_mutex());
        si::ServiceStore& st = si::store();
        st.inbox_count = uint8_t(n);
        for (uint32_t k = 0; k < n && k < uint32_t(si::kMaxInbox); ++k)
            st.inbox[k].read = 0;
    }
    // The store holds these listed channels, in this order: the list code 34, 35 or 36
    // picks a service type of that list.
    static void set_channels(const std::vector<si::NumberRow>& rows)
    {
        {
            std::lock_guard lock(si::store_mutex());
            si::ServiceStore& st = si::store();
            si::chan_store_clear_for_scan(st);
            for (size_t i = 0; i < rows.size(); ++i) {
                const uint8_t type = rows[i].code == si::kCode34 ? 0x80 : rows[i].code == si::kCode35 ? 0x81 : 0xA0;
                si::chan_store_set_service(st, int(i), type, uint16_t(std::atoi(rows[i].number.c_str())), 1, 1);
                std::snprintf(st.records[i].name, sizeof st.records[i].name, "%s", rows[i].name.c_str());
            }
            st.service_count = int(rows.size());
        }
        si::chlist_rebuild(si::channel_list(), 1, nullptr);
    }
    // A guide file of one service in the phone's storage folder; the store is left empty.
    void save_guide_file()
    {
        std::lock_guard lock(si::store_mutex());
        si::ServiceStore& st = si::store();
        si::chan_store_clear_for_scan(st);
        si::chan_store_set_service(st, 0, 0x80, 11, 1, 1);
        st.service_count = 1;
        ASSERT_EQ(si::epg_file_save(st), 1);
        si::chan_store_clear_for_scan(st);
    }
    fs::path guide_file() const { return m_root / "Vexa Store" / "QV" / "EPG.dat"; }
    fs::path settings_file() const { return m_root / "Vexa Store" / "QV" / "EPGSetting.dat"; }
    // Whether the settings file was saved since the last look (it is taken away, so that
    // the next save shows again).
    bool saved()
    {
        const bool there = fs::exists(settings_file());
        fs::remove(settings_file());
        return there;
    }
    // The sound modes the wave driver was given, in order.
    std::vector<Sound> sounds() const
    {
        std::vector<Sound> out;
        for (const plat::WaveMessage& m : plat::wave_out_messages()) {
            if (m.message == 713) {
                out.push_back({uint32_t(m.param2), {}, false});
            } else if (m.message == 714 && !out.empty()) {
                // The driver's band words: the first word, then the five values.
                const uint32_t* words = reinterpret_cast<const uint32_t*>(m.param1);
                for (int i = 0; i < 5; ++i)
                    out.back().bands[size_t(i)] = int32_t(words[i + 1]);
                out.back().equaliser = true;
            }
        }
        return out;
    }
    static void clear_sounds() { plat::wave_out_clear_messages(); }
    // Whether a scan of the whole broadcast was started (the store emptied for it).
    static bool rescanning() { return tune_state().mode_flags == kTuneScan; }
    // The new-mail flag the registry holds: none, or the value written.
    static std::vector<uint32_t> new_mail()
    {
        uint32_t v = 0;
        if (plat::registry::get_dword(plat::registry::Root::CurrentUser, u"Software\\Quorind\\DMB", u"QVMail", &v) != 0)
            return {};
        return {v};
    }

public:
    // The volume level the phone's wave-out was set to.
    void volume_set(uint32_t lr)
    {
        for (int level = 0; level <= 10; ++level)
            if (sys_volume_value(level) == lr)
                volume_levels.push_back(level);
    }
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
    RecordingLists m_lists;
    RecordingMedia m_media;
    ScriptedPopups m_popups;
    plat::win::Hwnd kOwner = 0, kMain = 0;
    bool m_pumping = false;
    std::unique_ptr<ui::CSettingsScreen> m_screen;  // ended before what it reaches

    std::vector<Popup> popups;
    std::deque<int> answers;
    std::vector<Post> posts;
    std::vector<uint32_t> sent;  // codes sent (not posted)
    std::vector<int> backlight;    // the states the backlight device was set to
    std::vector<int> volume_levels;  // the levels the volume was set to
    std::vector<std::string> calls;  // of the lent lists and media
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
};

inline plat::win::LResult recording_proc(plat::win::Hwnd h, uint32_t msg, plat::win::WParam wp, plat::win::LParam lp)
{
    if (SettingsTest* t = current_test())
        t->received(h, msg, wp, lp);
    return msg == plat::win::WM_CLOSE || msg == WM_DMB_EVENT ? 0 : plat::win::def_window_proc(h, msg, wp, lp);
}

}  // namespace settings_test
