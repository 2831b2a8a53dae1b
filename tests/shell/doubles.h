// Test doubles for the shell: a viewing screen that records what it is asked, engine hooks
// that answer as told, and a fixture that gives each test a fresh phone.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/phone/phone.h"
#include "platform/registry/registry.h"
#include "platform/trace/trace.h"
#include "platform/win/win.h"
#include "shell/main_window.h"
#include "shell/shell.h"
#include "providers.h"
#include "system/app_state.h"
#include "system/sysdevice.h"
#include "system/sysservices.h"
#include "testsupport.h"
#include "ui_reset.h"

namespace shelltest {

// Records every call as one line in a shared log.
class RecordingView : public ViewScreen {
public:
    explicit RecordingView(std::vector<std::string>* log) : m_log(log) { note("view built"); }
    ~RecordingView() override { note("view freed"); }
    void key_down(plat::gdi::Hdc, uint32_t vk) override { note("key_down " + std::to_string(vk)); }
    void key_up(plat::gdi::Hdc, uint32_t vk) override { note("key_up " + std::to_string(vk)); }
    void pen_down(plat::gdi::Hdc, int x, int y) override { note("pen_down " + xy(x, y)); }
    void pen_up(plat::gdi::Hdc, int x, int y) override { note("pen_up " + xy(x, y)); }
    void on_app_message(uint32_t code, uint32_t arg) override
    {
        note("event " + hex(code) + " " + std::to_string(arg));
    }
    void remote_key(plat::gdi::Hdc, uint32_t, uint32_t key) override { note("remote " + std::to_string(key)); }
    void on_clock_timer(plat::gdi::Hdc, uintptr_t id) override { note("timer " + std::to_string(id)); }
    void on_menu_command(uint32_t id) override { note("command " + std::to_string(id)); }
    void pen_move(plat::gdi::Hdc, int x, int y) override { note("pen_move " + xy(x, y)); }
    void on_phone_state(uint32_t status) override { note("phone_state " + hex(status)); }
    int check_bubble() override
    {
        note("check_bubble");
        return 0;
    }
    void route_audio() override { note("route_audio"); }
    void apply_etiquette() override { note("apply_etiquette"); }
    void on_earjack() override { note("earjack"); }
    void load_received_item() override { note("load_received_item"); }
    void stop_and_rescan() override { note("stop_and_rescan"); }
    void start_test_reception() override { note("start_test_reception"); }
    void finish_recording(int quiet, int reason) override { note("finish_recording " + xy(quiet, reason)); }
    void show_background(plat::gdi::Hdc, int mode, int arg) override { note("show_background " + xy(mode, arg)); }

private:
    static std::string xy(int a, int b) { return std::to_string(a) + "," + std::to_string(b); }
    static std::string hex(uint32_t v)
    {
        char b[16];
        std::snprintf(b, sizeof b, "%x", v);
        return b;
    }
    void note(const std::string& s)
    {
        if (m_log)
            m_log->push_back(s);
    }
    std::vector<std::string>* m_log;
};

// A fresh phone root with the resource pack folder and a registry that gives the phone an
// identity; the trace on; no windows; the shell and the services forgotten.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new phone root each time (also for each case of a table): another root is
        // another session, so no window published by an earlier case can be found.
        static int runs = 0;
        root = qvtest::scratch_dir(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                                   std::to_string(++runs));
        plat::set_phone_root(root.string());
        std::filesystem::create_directories(root / "Windows" / "RAD_UVI");
        std::filesystem::create_directories(root / "Vexa Store" / "QV");
        plat::registry::clear();
        plat::registry::set_dword(plat::registry::Root::LocalMachine, u"System\\State\\Hardware\\Vexa", u"IMEI", 1);
        plat::set_clock(&clock);
        qvtest::reset_ui_state();
        plat::phone::reset();
        sys_device_reset();
        shell_reset_for_tests();
        plat::trace::clear();
        plat::trace::enable(true);
        plat::set_debug_quiet(true);
        view_log.clear();
        config = ShellConfig{};
        config.make_view = [this](plat::win::Hwnd) -> std::unique_ptr<ViewScreen> {
            return std::make_unique<RecordingView>(&view_log);
        };
        doubles = std::make_unique<Doubles>();
        doubles->plug_into(config);
    }
    void TearDown() override
    {
        plat::trace::enable(false);
        plat::set_debug_quiet(false);
        plat::win::reset_for_tests();
        shell_reset_for_tests();
        plat::set_clock(nullptr);
    }

    // The shell's steps, in order.
    static std::vector<std::string> steps()
    {
        std::vector<std::string> out;
        for (const auto& e : plat::trace::entries("shell"))
            out.push_back(e.text);
        return out;
    }

    std::filesystem::path root;
    plat::VirtualClock clock{1000};
    ShellConfig config;
    std::unique_ptr<Doubles> doubles;
    std::vector<std::string> view_log;
};

}  // namespace shelltest
