// The program's life inside one process: the start-up and shut-down order against a golden
// list, failures part-way through the deferred start-up, and what is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "../doubles.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/store.h"
#include "platform/audio/waveout.h"
#include "platform/kernel/memory.h"
#include "platform/phone/phone.h"
#include "platform/registry/registry.h"
#include "shell/notifications.h"

using namespace shelltest;
using namespace plat::win;
using plat::registry::Root;

namespace {

std::vector<std::string> golden(const std::string& name)
{
    std::ifstream in(qvtest::source_dir() / "tests/shell/mainwnd" / name);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            out.push_back(line);
    return out;
}

uint32_t own_dword(const char16_t* name)
{
    uint32_t v = 0xDEAD;
    plat::registry::get_dword(Root::CurrentUser, u"Software\\Quorind\\DMB", name, &v);
    return v;
}

int count(const std::vector<std::string>& v, const std::string& s) { return int(std::count(v.begin(), v.end(), s)); }

// A loop that closes the program as soon as it runs.
int close_at_once()
{
    post_message(app_state().mainWindow.load(), WM_CLOSE, 0, 0);
    return shell_message_loop();
}

class Startup : public ShellFixture {};

// A store holding one TV service: what a scan leaves for the guide file.
void with_one_service()
{
    std::lock_guard lock(si::store_mutex());
    si::ServiceStore& st = si::store();
    si::chan_store_clear_for_scan(st);
    si::chan_store_set_service(st, 0, 0x80, 11, 1, 1);
    st.service_count = 1;
}

TEST_F(Startup, StartAndShutDownInOrder)
{
    config.run_loop = close_at_once;
    EXPECT_EQ(shell_win_main(u"-k205_sdmb", config), 0);
    EXPECT_EQ(steps(), golden("lifecycle.golden"));
    EXPECT_EQ(view_log,
              (std::vector<std::string>{"view built", "load_received_item", "show_background 4,0", "view freed"}));
    // What the run leaves behind.
    EXPECT_EQ(own_dword(u"Run"), 0u);
    EXPECT_EQ(own_dword(u"UpdateDisplay"), 0u);
    EXPECT_EQ(own_dword(u"PauseVideo"), 0u);
    EXPECT_EQ(app_state().shutDownDone.load(), 1u);
    EXPECT_EQ(app_state().notifyPhoneStatus.load(), 0u);
    EXPECT_EQ(plat::phone::awh_registered_window(), 0u);
    EXPECT_EQ(plat::phone::power_requirements_held(), 0u);
    EXPECT_FALSE(plat::phone::gx_is_open());
    EXPECT_FALSE(plat::phone::backlight().on);
    // The instance lock was given back.
    bool running = false;
    EXPECT_TRUE(acquire_instance_lock(u"QVRunning", &running));
    release_instance_lock(u"QVRunning");
    // The window was shown and painted before the loop: the splash went through the
    // deferred start-up, and the audio path went on at creation and off at the end.
    const auto msgs = plat::wave_out_messages();
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(msgs.front().param1, 0xC5D3u);
    EXPECT_EQ(msgs.back().param1, 0xC5D4u);
}

TEST_F(Startup, RefusedStartsLeaveNothing)
{
    // No product option: nothing at all happens.
    EXPECT_EQ(shell_win_main(u"-alarm 3", config), 0);
    EXPECT_TRUE(steps().empty());
    EXPECT_EQ(app_state().mainWindow.load(), 0u);

    // Too little memory: the notice, exit 0, the lock free again.
    plat::MemoryStatus low;
    low.available_physical = 0x6FFFFF;
    plat::set_memory_status_override(low);
    EXPECT_EQ(shell_win_main(u"-k205_sdmb", config), 0);
    plat::set_memory_status_override(std::nullopt);
    EXPECT_EQ(steps(), std::vector<std::string>{"memory notice"});
    ASSERT_EQ(plat::phone::started().size(), 1u);
    EXPECT_EQ(plat::phone::started()[0].path, u"\\Windows\\MsgBox2.exe");
    EXPECT_EQ(app_state().mainWindow.load(), 0u);

    // A battery too low to start (bit 1 without bit 0).
    plat::trace::clear();
    plat::registry::set_dword(Root::LocalMachine, u"System\\State\\Hardware\\Vexa", u"BatteryStatus", 2);
    EXPECT_EQ(shell_win_main(u"-k205_sdmb", config), 0);
    EXPECT_EQ(steps(), std::vector<std::string>{"battery notice"});
    bool running = false;
    EXPECT_TRUE(acquire_instance_lock(u"QVRunning", &running));
    release_instance_lock(u"QVRunning");
}

// A seam left empty is never skipped: the program does not start, and says which.
TEST_F(Startup, AnUnconnectedSeamRefusesTheStartByName)
{
    struct Case {
        const char* name;
        void (*clear)(ShellConfig&);
    };
    const Case cases[] = {
        {"reception", [](ShellConfig& c) { c.reception = nullptr; }},
        {"files", [](ShellConfig& c) { c.files = nullptr; }},
        {"ui", [](ShellConfig& c) { c.ui = nullptr; }},
        {"recorder", [](ShellConfig& c) { c.recorder = nullptr; }},
        {"tuning", [](ShellConfig& c) { c.tuning = nullptr; }},
        {"media", [](ShellConfig& c) { c.media = nullptr; }},
        {"popups", [](ShellConfig& c) { c.popups = nullptr; }},
        {"channel_lists", [](ShellConfig& c) { c.channel_lists = nullptr; }},
        {"make_view", [](ShellConfig& c) { c.make_view = nullptr; }},
    };
    EXPECT_TRUE(shell_unconnected_seams(config).empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.clear(config);
        EXPECT_EQ(shell_unconnected_seams(config), std::vector<std::string>{c.name});
        EXPECT_EQ(shell_win_main(u"-k205_sdmb", config), -1);
        EXPECT_EQ(steps(), std::vector<std::string>{std::string("seam not connected: ") + c.name});
        EXPECT_EQ(app_state().mainWindow.load(), 0u);
        EXPECT_TRUE(view_log.empty());
    }
}

// A step of the deferred start-up fails: WM_CLOSE is posted and the ordinary shut-down
// ends the program, releasing only what was set up.
TEST_F(Startup, FailureClosesCleanly)
{
    struct Case {
        const char* failing;
        bool settings_saved;  // the settings load was reached
        bool view_built;
    };
    const Case cases[] = {
        {"sdmb_device_open", false, false},
        {"load RAD_UVI.dll", true, false},
        {"construct view", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        TearDown();
        SetUp();
        const std::string what = c.failing;
        if (what == "sdmb_device_open")
            doubles->device_opens = 0;
        else if (what == "load RAD_UVI.dll")
            std::filesystem::remove_all(root / "Windows" / "RAD_UVI");
        else
            config.make_view = [](Hwnd) { return std::unique_ptr<ViewScreen>(); };
        // The guide never changed: only the settings file could be written.
        doubles->guide_changed = 0;
        config.run_loop = shell_message_loop;
        setenv("QV_RESOURCE_DIR", "", 1);
        EXPECT_EQ(shell_win_main(u"-k205_sdmb", config), 0);

        const auto s = steps();
        const auto failed = std::find(s.begin(), s.end(), what + " failed");
        ASSERT_NE(failed, s.end());
        EXPECT_EQ(*(failed - 1), what);
        EXPECT_EQ(*(failed + 1), "post destroy");  // the close went straight to the shut-down
        EXPECT_EQ(count(s, "post start view"), 0);
        EXPECT_EQ(count(s, "start view"), 0);
        EXPECT_EQ(count(s, "epg_setting_save"), c.settings_saved ? 1 : 0);
        EXPECT_EQ(count(s, "view_free"), 0);
        EXPECT_EQ(count(s, "free RAD_UVI.dll"), what == "construct view" ? 1 : 0);
        EXPECT_EQ(s.back(), "quit");
        EXPECT_EQ(view_log.empty(), !c.view_built);
        EXPECT_EQ(plat::phone::power_requirements_held(), 0u);
        EXPECT_EQ(own_dword(u"Run"), 0u);
    }
}

// A failed start-up runs only once, even when more erase messages arrive while the close
// guard holds its close back; the held close is carried out when the guard ends.
TEST_F(Startup, FailedStartUpIsNotRetried)
{
    doubles->device_opens = 0;
    config.run_loop = [this] {
        const Hwnd h = app_state().mainWindow.load();
        send_message(h, WM_CLOSE_GUARD, 0, 0);
        for (int i = 0; i < 3; ++i) {
            invalidate_rect(h, nullptr, true);
            update_window(h);
        }
        set_idle_hook(
            [this] {
                clock.advance(100);
                return true;
            },
            1);
        const int code = shell_message_loop();
        set_idle_hook(nullptr, 0);
        return code;
    };
    EXPECT_EQ(shell_win_main(u"-k205_sdmb", config), 0);
    const auto s = steps();
    EXPECT_EQ(count(s, "sdmb_device_open"), 1);
    EXPECT_EQ(count(s, "reg_set_run 1"), 1);
    EXPECT_EQ(count(s, "close held by the guard"), 1);
    EXPECT_EQ(count(s, "shut-down"), 1);
    EXPECT_EQ(s.back(), "quit");
}

TEST_F(Startup, StartOfTheView)
{
    struct Case {
        const char* name;
        uint32_t imei;   // 0: no device identity
        int guide_file;  // 1: the phone holds the guide the program saved
        int tunes;
        int alarm;
        std::vector<std::string> view;  // after "view built"
    };
    const Case cases[] = {
        {"normal", 1, 1, 1, 0, {"load_received_item"}},
        {"no identity", 0, 1, 1, 0, {"start_test_reception"}},
        {"guide missing", 1, 0, 1, 0, {"stop_and_rescan"}},
        {"nothing tunable", 1, 1, 0, 0, {"load_received_item", "stop_and_rescan"}},
        {"alarm", 1, 1, 1, 7, {"load_received_item"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        plat::registry::set_dword(Root::LocalMachine, u"System\\State\\Hardware\\Vexa", u"IMEI", c.imei);
        ShellFiles files;
        doubles->guide_files = &files;
        const auto guide = root / "Vexa Store" / "QV" / "EPG.dat";
        std::filesystem::remove(guide);
        if (c.guide_file) {
            with_one_service();
            ASSERT_EQ(si::epg_file_save(si::store()), 1);
        }
        doubles->tunes = c.tunes;
        config.run_loop = close_at_once;
        const std::u16string line = c.alarm ? u"-k205_sdmb -alarm 7" : u"-k205_sdmb";
        EXPECT_EQ(shell_win_main(line, config), 0);
        std::vector<std::string> expect{"view built"};
        expect.insert(expect.end(), c.view.begin(), c.view.end());
        expect.insert(expect.end(), {"show_background 4,0", "view freed"});
        EXPECT_EQ(view_log, expect);
        doubles->guide_files = nullptr;
        if (c.alarm)
            EXPECT_EQ(doubles->alarms, (std::vector<std::pair<int, int>>{{2, 7}}));
        else
            EXPECT_TRUE(doubles->alarms.empty());
    }
}

// At exit: a phone without identity (test reception) saves nothing and deletes both
// files, the settings first; an unreadable identity is not "no identity" (the guide is
// saved over the old file); a guide save that fails (a store without services writes
// nothing) shows its popup, keeps the old file, and the settings are still written.
TEST_F(Startup, FilesAtExit)
{
    struct Case {
        const char* name;
        int imei;        // -1: the value is missing
        int guide_save;  // 1: the store holds a service, 0: none (the real save refuses it)
        std::vector<std::string> saves;
    };
    const Case cases[] = {
        {"no identity", 0, 1, {}},
        {"identity unreadable", -1, 1, {"epg_file_save", "epg_changed_clear", "epg_setting_save"}},
        {"guide save fails", 1, 0, {"epg_file_save", "popup_show c01c", "epg_changed_clear", "epg_setting_save"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.imei < 0)
            plat::registry::delete_value(Root::LocalMachine, u"System\\State\\Hardware\\Vexa", u"IMEI");
        else
            plat::registry::set_dword(Root::LocalMachine, u"System\\State\\Hardware\\Vexa", u"IMEI", uint32_t(c.imei));
        const auto dir = root / "Vexa Store" / "QV";
        qvtest::write_file(dir / "EPG.dat", std::string("guide"));
        qvtest::write_file(dir / "EPGSetting.dat", std::string("settings"));
        ShellFiles files;
        doubles->guide_files = &files;
        si::chan_store_clear_for_scan(si::store());
        if (c.guide_save)
            with_one_service();
        config.run_loop = close_at_once;
        EXPECT_EQ(shell_win_main(u"-k205_sdmb", config), 0);
        doubles->guide_files = nullptr;
        // The guide is saved for real; the settings saver is a double: with an identity
        // that file holds what the phone had before; without one both files are gone.
        const auto text = [](const std::filesystem::path& p) {
            const auto bytes = qvtest::read_file(p);
            return std::string(bytes.begin(), bytes.end());
        };
        const bool guide_saved = c.imei != 0 && c.guide_save;
        if (c.imei == 0) {
            EXPECT_FALSE(std::filesystem::exists(dir / "EPG.dat"));
            EXPECT_FALSE(std::filesystem::exists(dir / "EPGSetting.dat"));
        } else if (guide_saved) {
            const auto bytes = qvtest::read_file(dir / "EPG.dat");
            ASSERT_EQ(bytes.size(), si::kEpgFileSize);
            EXPECT_EQ(bytes[0], si::kFileVersion);
            EXPECT_EQ(text(dir / "EPGSetting.dat"), "settings");
        } else {
            EXPECT_EQ(text(dir / "EPG.dat"), "guide");
            EXPECT_EQ(text(dir / "EPGSetting.dat"), "settings");
        }
        std::vector<std::string> saves;
        for (const auto& s : steps())
            if (s.rfind("epg_", 0) == 0 && s != "epg_setting_load" && s != "epg_file_load")
                saves.push_back(s);
            else if (s == "popup_show c01c")
                saves.push_back(s);
        EXPECT_EQ(saves, c.saves);
        // The settings file goes first, then the guide.
        const auto& st = steps();
        const auto del_settings = std::find(st.begin(), st.end(), "delete EPGSetting.dat");
        const auto del_guide = std::find(st.begin(), st.end(), "delete EPG.dat");
        EXPECT_EQ(del_settings != st.end(), c.imei == 0);
        EXPECT_EQ(del_guide != st.end(), c.imei == 0);
        EXPECT_TRUE(del_settings <= del_guide);
        EXPECT_EQ(doubles->popups, c.guide_save ? std::vector<uint32_t>{} : std::vector<uint32_t>{kPopupGuideNotSaved});
    }
}

}  // namespace
