// The backlight device, the touch-LCD escapes, keys, the vibrator, the wave driver's
// profile messages, call state, the program in front, timed notifications and the
// programs started, against the simulated phone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/display/ddraw.h"
#include "platform/fs/file.h"
#include "platform/fs/path.h"
#include "platform/kernel/text.h"
#include "platform/phone/notify.h"
#include "platform/phone/phone.h"
#include "platform/phone/volume_worker.h"
#include "platform/win/win.h"
#include "platform/registry/registry.h"
#include "platform/trace/trace.h"
#include "system/app_state.h"
#include "system/phone_state.h"
#include "system/regstate.h"
#include "system/sysdevice.h"
#include "system/sysservices.h"
#include "system/wave_driver.h"
#include "testsupport.h"

using plat::registry::Root;

namespace {

// The "BKL1:" control codes sent, in order.
std::vector<std::string> backlight_codes()
{
    std::vector<std::string> out;
    for (const auto& e : plat::trace::entries("phone"))
        if (e.text.rfind("device control BKL1:", 0) == 0)
            out.push_back(e.text.substr(21));
    // substr(21) drops the 20 characters of the prefix and the space after it, which leaves the
    // code and its argument, such as "0f050074 0".
    return out;
}

// Puts the simulated phone and the modules' global state back to a known start before each test,
// since that state lives as long as the process. Each test gets a phone root folder named after
// itself. The trace is emptied only after the resets, so that anything they record does not show
// up among a test's own entries.
class Devices : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::set_phone_root(
            qvtest::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()).string());
        plat::registry::clear();
        plat::phone::reset();
        app_state_reset();
        sys_services_reset();
        sys_device_reset();
        plat::ddraw::take_escapes();
        plat::trace::clear();
        plat::trace::enable(true);
    }
    void TearDown() override { plat::trace::enable(false); }
};

TEST_F(Devices, BacklightStates)
{
    struct Case {
        int state;
        int result;
        const char* sent;  // nullptr: nothing sent
    };
    // The rows run in order, and each one starts from the state the row before left. A repeated 1
    // still answers 1 but sends nothing. The values outside 0 to 2 share one code, yet 7 after -1
    // is sent again, because the comparison is between states and not between codes.
    const Case cases[] = {
        {0, 1, "0f050074 0"}, {1, 1, "0f050070 0"},  {1, 1, nullptr},  // the same state again
        {2, 1, "0f050078 0"}, {-1, 1, "0f050028 0"}, {7, 1, "0f050028 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        plat::trace::clear();
        EXPECT_EQ(sys_set_backlight_state(c.state), c.result);
        const auto codes = backlight_codes();
        if (c.sent)
            EXPECT_EQ(codes, std::vector<std::string>{c.sent});
        else
            EXPECT_TRUE(codes.empty());
    }
    // Asleep: nothing is sent and the call says so.
    plat::trace::clear();
    // The last state set was 7, so asking for 0 is a real change and the silence comes from the
    // sleeping phone, not from the repeat check.
    app_state().powerState = kAppPowerSleeping;
    EXPECT_EQ(sys_set_backlight_state(0), 0);
    EXPECT_TRUE(backlight_codes().empty());
    // A device that cannot be opened: not done, and the state is not remembered.
    app_state().powerState = kAppPowerAwake;
    plat::phone::set_device_fails(u"BKL1:", true);
    EXPECT_EQ(sys_set_backlight_state(0), 0);
    plat::phone::set_device_fails(u"BKL1:", false);
    EXPECT_EQ(sys_set_backlight_state(0), 1);
    EXPECT_EQ(backlight_codes(), std::vector<std::string>{"0f050074 0"});
}

TEST_F(Devices, BacklightOnRestoresTheBrightness)
{
    struct Case {
        uint32_t low_power;
        int remembered;
        uint32_t written;
    };
    for (const Case c : {Case{0, 9, 9}, Case{1, 9, 2}, Case{2, 9, 6}}) {
        SCOPED_TRACE(c.low_power);
        // The brightness is remembered under mode 0; the mode under test is set only afterwards,
        // so that it acts on the restore and not on what is remembered.
        plat::registry::set_dword(Root::CurrentUser, u"Software\\Quorind\\DMB", u"LowPowerMode", 0);
        sys_set_brightness(c.remembered, 1);
        plat::registry::set_dword(Root::CurrentUser, u"Software\\Quorind\\DMB", u"LowPowerMode", c.low_power);
        plat::trace::clear();
        sys_backlight_on(1);
        EXPECT_EQ(backlight_codes(), std::vector<std::string>{"0f050068 1"});
        EXPECT_TRUE(plat::phone::backlight().on);
        uint32_t b = 0;
        plat::registry::get_dword(Root::CurrentUser, u"ControlPanel\\Backlight", u"Brightness", &b);
        EXPECT_EQ(b, c.written);
    }
    sys_backlight_on(0);
    EXPECT_FALSE(plat::phone::backlight().on);
}

TEST_F(Devices, KeepBacklightOn)
{
    sys_keep_backlight_on(1);
    sys_keep_backlight_on(1);  // the same argument again does nothing
    EXPECT_EQ(plat::phone::power_requirements_held(), 1u);
    sys_keep_backlight_on(0);
    sys_keep_backlight_on(0);
    EXPECT_EQ(plat::phone::power_requirements_held(), 0u);
    sys_keep_backlight_on(1);
    EXPECT_EQ(plat::phone::power_requirements_held(), 1u);
    // The reset gives back a requirement that is still held, so it cannot leak into the next test.
    sys_device_reset();
    EXPECT_EQ(plat::phone::power_requirements_held(), 0u);
}

TEST_F(Devices, LcdModeOnlyWithTheTouchLcd)
{
    sys_lcd_mode(1);
    EXPECT_TRUE(plat::ddraw::take_escapes().empty());  // ActionMethod missing: 4001
    plat::registry::set_dword(Root::LocalMachine, u"System\\State\\Quorind\\Mouse", u"ActionMethod", 3001);
    sys_lcd_mode(0);
    sys_lcd_mode(1);
    std::vector<std::pair<int, int>> got;  // code, input (-1 none)
    for (const auto& e : plat::ddraw::take_escapes())
        got.push_back({e.code, e.input.empty() ? -1 : int(e.input[0])});
    // This is the output of both calls together. The second half mirrors the first: the escape
    // sent first with 1 is sent last with 0.
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{100034, 1}, {100026, -1}, {100027, -1}, {100034, 0}}));
    // Enter and leave do nothing when the flag already says so, unless forced.
    sys_lcd_escape_leave(0);
    EXPECT_TRUE(plat::ddraw::take_escapes().empty());
    sys_lcd_escape_enter(0);
    sys_lcd_escape_enter(0);
    // take_escapes empties the list, so each check counts only what came since the last one: the
    // two unforced calls send one escape, and the forced call sends one more.
    EXPECT_EQ(plat::ddraw::take_escapes().size(), 1u);
    sys_lcd_escape_enter(1);
    EXPECT_EQ(plat::ddraw::take_escapes().size(), 1u);
}

TEST_F(Devices, KeysVibratorAndIdle)
{
    // With the key input open, injecting a key has to close it first and open it again afterwards.
    // The trace is cleared after this call so that only what follows is compared.
    plat::phone::gx_open_input();
    plat::trace::clear();
    sys_inject_key(114);
    sys_vibrate();
    sys_reset_idle_timer();
    std::vector<std::string> got;
    for (const auto& e : plat::trace::entries("phone"))
        got.push_back(e.text);
    EXPECT_EQ(got,
              (std::vector<std::string>{"gx close", "key 114 4", "key 114 6", "gx open",
                                        "nled 9 blink 1 cycle 3000000 on 3000000 off 1000000 meta 1 1", "idle reset"}));
}

// The side volume keys reach the phone's volume worker as hot keys, one step each; other
// keys, and keys while no worker runs, reach nothing.
TEST_F(Devices, SideVolumeKeysReachThePhonesVolumeWorker)
{
    static std::vector<int> steps;
    steps.clear();
    const auto pump = [] {
        plat::win::Msg m;
        while (plat::win::peek_message(&m, 0, 0, 0, true))
            plat::win::dispatch_message(m);
    };
    sys_post_volume_key(118);  // no worker yet
    pump();
    const plat::win::Hwnd w = plat::phone::start_volume_worker([](int step) { steps.push_back(step); });
    ASSERT_NE(w, 0u);
    EXPECT_EQ(plat::win::find_window(u"volume_worker", u""), w);
    EXPECT_FALSE(plat::win::is_window_visible(w));
    // 118 is a step down and 117 a step up; 120 and 38 must give no step. The five keys thus leave
    // -1, -1, 1.
    for (int key : {118, 118, 117, 120, 38})
        sys_post_volume_key(key);
    plat::win::post_message(w, plat::win::WM_HOTKEY, 0xC001, 0);  // not a volume hot key
    pump();
    EXPECT_EQ(steps, (std::vector<int>{-1, -1, 1}));
    plat::phone::stop_volume_worker();
    EXPECT_EQ(plat::win::find_window(u"volume_worker", u""), 0u);
    sys_post_volume_key(117);
    pump();
    EXPECT_EQ(steps.size(), 3u);
}

TEST_F(Devices, WaveDriverProfiles)
{
    uint32_t devices = 2;
    std::vector<std::string> sent;
    // The two callbacks stand for the wave devices: one answers how many there are, the other logs
    // each message as id:message:parameter. The count is captured by reference, so changing it
    // later acts like a device coming or going.
    CR2VSDriverInterface d([&] { return devices; },
                           [&](uint32_t id, uint32_t msg, uintptr_t a, uintptr_t) {
                               sent.push_back(std::to_string(id) + ":" + std::to_string(msg) + ":" +
                                              std::to_string(msg == 714 ? 0 : a));
                           });
    d.Send702(0);
    EXPECT_TRUE(sent.empty());  // before the first refresh the list is empty
    EXPECT_EQ(d.RefreshDevices(), 2u);
    EXPECT_FALSE(d.changed());
    d.Send702(1);
    d.Send713(1, 5);
    // A message goes to each device in id order. The log leaves out the last parameter, so the 5
    // does not appear in it.
    EXPECT_EQ(sent, (std::vector<std::string>{"0:702:1", "1:702:1", "0:713:1", "1:713:1"}));
    sent.clear();
    devices = 3;
    d.RefreshDevices();
    EXPECT_TRUE(d.changed());
    d.Send709(0, {0, 0, 0, 0});  // refreshes first, which clears the flag
    EXPECT_FALSE(d.changed());
    EXPECT_EQ(sent, (std::vector<std::string>{"0:709:0", "1:709:0", "2:709:0"}));
}

TEST_F(Devices, CallStateAndTheProgramInFront)
{
    struct Case {
        uint32_t status;
        int active;
        int state;
    };
    // An active call shows in bit 9 or bit 23. The phone state comes from other bits: 17 alone
    // gives 1, and 29 together with 17 gives 3.
    const Case cases[] = {
        {0, 0, 0}, {1u << 9, 1, 0}, {1u << 23, 1, 0}, {1u << 17, 0, 1}, {(1u << 29) | (1u << 17), 0, 3}};
    EXPECT_EQ(sys_is_call_active(), 0);  // unreadable
    for (const Case& c : cases) {
        plat::registry::set_dword(Root::LocalMachine, u"System\\State\\Phone", u"Status", c.status);
        EXPECT_EQ(sys_is_call_active(), c.active) << c.status;
        EXPECT_EQ(sys_get_phone_state(), c.state) << c.status;
    }
    struct App {
        std::u16string value;
        int own;
    };
    const std::u16string long_title(50, u'Q');
    // The program in front is the own one when the text after the escape character is exactly QV,
    // whatever short text stands before it. No escape character, a longer title, or 600 characters
    // in front all give 0.
    const App apps[] = {{u"\x1bQV", 1},  {u"other\x1bQV", 1},       {u"QV", 0},
                        {u"\x1bQVX", 0}, {u"\x1b" + long_title, 0}, {std::u16string(600, u'A') + u"\x1bQV", 0}};
    for (const App& a : apps) {
        plat::registry::set_string(Root::CurrentUser, u"System\\State\\Shell", u"Active Application", a.value);
        EXPECT_EQ(sys_is_own_app_active(), a.own) << plat::u16_to_utf8(a.value);
    }
}

// The answer comes at once: a wait in it would hold each call's and activation's
// handling, and a burst of them would keep everything behind them waiting.
TEST_F(Devices, TheProgramInFrontIsAnsweredWithoutWaiting)
{
    // Waits on a virtual clock move its time forward instead of passing real time, so a wait on it
    // anywhere in the 200 calls would take it away from 1000.
    plat::VirtualClock clock(1000);
    plat::set_clock(&clock);
    plat::registry::set_string(Root::CurrentUser, u"System\\State\\Shell", u"Active Application", u"\x1bQV");
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(sys_is_own_app_active(), 1);
    EXPECT_EQ(plat::clock_now_ms(), 1000u) << "it waited";
    plat::set_clock(nullptr);
}

// Free space in KB through the platform's disk, which tests and the harness can fill.
TEST_F(Devices, DiskFree)
{
    uint32_t total = 0, free = 0;
    EXPECT_EQ(sys_get_disk_free_kb(u"\\Vexa Store\\QV", &total, &free), 1);
    EXPECT_GT(total, 0u);
    // The answer is in whole KB, rounded down: 5 << 20 bytes give 5120, and 1023 bytes more still
    // give 5120.
    for (uint64_t bytes : {uint64_t(0), uint64_t(5) << 20, (uint64_t(5) << 20) + 1023}) {
        plat::set_disk_free_override(bytes);
        EXPECT_EQ(sys_get_disk_free_kb(u"\\Vexa Store\\QV", &total, &free), 1);
        EXPECT_EQ(free, uint32_t(bytes >> 10));
    }
    plat::set_disk_free_override(std::nullopt);
    EXPECT_EQ(sys_get_disk_free_kb(u"\\Elsewhere\\x", &total, &free), 0);  // outside the phone's folders
    EXPECT_EQ(sys_get_disk_free_kb(nullptr, &total, &free), 0);
}

TEST_F(Devices, ActiveBubble)
{
    const char16_t* key = u"System\\State\\Shell\\Notifications\\Active";
    const std::u16string clsid = u"{0d1c2b3a-0000-4000-8000-00000000abcd}";
    EXPECT_EQ(reg_get_active_bubble(), 0);  // nothing active
    // The registry only names the active notification, by class id and number; its title has to be
    // looked up among the phone's notifications, and without a match the answer is 0.
    plat::registry::set_string(Root::LocalMachine, key, u"CLSID", clsid);
    plat::registry::set_dword(Root::LocalMachine, key, u"ID", 4);
    EXPECT_EQ(reg_get_active_bubble(), 0);  // no such notification
    struct Case {
        const char16_t* title;
        int kind;
    };
    // A low-battery title gives 2 and a reminder title gives 1; a title with both gives 2, so the
    // battery wins. The last title, a new message, is neither and gives 0.
    const Case cases[] = {
        {u"주 배터리 부족", 2}, {u"미리 알림: 뉴스", 1}, {u"미리 알림 주 배터리", 2}, {u"새 메시지", 0}};
    for (const Case& c : cases) {
        plat::phone::reset();
        // The class id is in capitals here and in small letters in the registry, so the match must
        // not depend on letter case.
        plat::phone::shell_add_notification(u"{0D1C2B3A-0000-4000-8000-00000000ABCD}", 4, c.title);
        EXPECT_EQ(reg_get_active_bubble(), c.kind) << plat::u16_to_utf8(c.title);
    }
    plat::registry::set_string(Root::LocalMachine, key, u"CLSID", u"not a class id");
    EXPECT_EQ(reg_get_active_bubble(), 0);
}

TEST_F(Devices, TimedNotifications)
{
    // The third field is the day of the week; both times are on 3 May 2026, at 20:30 and 21:00.
    const plat::LocalTime t1{2026, 5, 0, 3, 20, 30, 0, 0}, t2{2026, 5, 0, 3, 21, 0, 0, 0};
    sys_set_timed_notification(u"-alarm 12", t1);
    sys_set_timed_notification(u"-alarm 12", t2);
    sys_set_timed_notification(u"-alarm 13", t1);
    // Equal arguments at another time make a separate request, and clearing needs both to match:
    // only the 20:30 request of -alarm 12 goes.
    EXPECT_EQ(plat::phone::notification_handles().size(), 3u);
    sys_clear_timed_notification(u"-alarm 12", t1);
    const auto left = plat::phone::notification_handles();
    ASSERT_EQ(left.size(), 2u);
    plat::phone::TimedNotification n;
    ASSERT_TRUE(plat::phone::notification_get(left[0], &n));
    EXPECT_EQ(n.application, u"\\Windows\\DMBNoti.exe");
    EXPECT_EQ(n.arguments, u"-alarm 12");
    // The store is a file: it survives, and a due request starts its program once.
    plat::FileTime at = 0;
    ASSERT_TRUE(plat::fields_to_file_time(t2, &at));
    // The value of at is 21:00, so one unit earlier the request for 20:30 is due and the one for
    // 21:00 is not. The return value is the number of programs started.
    EXPECT_EQ(plat::phone::notification_run_due(at - 1), 1);  // only the 20:30 one of 13
    EXPECT_EQ(plat::phone::notification_run_due(at), 1);
    EXPECT_EQ(plat::phone::notification_run_due(at), 0);
    const auto s = plat::phone::started();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].command_line, u"-alarm 13");
    EXPECT_EQ(s[1].command_line, u"-alarm 12");

    // While the phone runs, its scheduler starts what is due by the clock.
    plat::VirtualClock clock(1000, plat::LocalTime{2026, 5, 0, 3, 20, 0, 0, 0});
    clock.set_auto_advance(false);  // time moves only when the test says
    plat::set_clock(&clock);
    sys_set_timed_notification(u"-alarm 14", t1);
    plat::phone::start_notification_scheduler();
    // Once the scheduler sleeps, it has looked at what is due.
    while (clock.waiting() == 0)
        std::this_thread::yield();
    EXPECT_EQ(plat::phone::started().size(), 2u);
    // Brings the time to 20:30. The scheduler runs on its own thread, so the loop below polls in
    // real time, for at most 500 * 10 ms, and stops as soon as the start shows.
    clock.advance(30 * 60 * 1000);
    for (int i = 0; i < 500 && plat::phone::started().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A request set while it sleeps (well short of its longest sleep) is run at its time.
    sys_set_timed_notification(u"-alarm 15", plat::LocalTime{2026, 5, 0, 3, 20, 30, 30, 0});
    while (clock.waiting() == 0)
        std::this_thread::yield();
    clock.advance(30 * 1000);
    for (int i = 0; i < 500 && plat::phone::started().size() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    clock.set_auto_advance(true);
    clock.advance(10);
    plat::phone::stop_notification_scheduler();
    plat::set_clock(nullptr);
    // Checked only after the cleanup: a failed ASSERT returns at once and would otherwise leave
    // the scheduler's thread running on a clock that no longer exists.
    ASSERT_EQ(plat::phone::started().size(), 4u);
    EXPECT_EQ(plat::phone::started()[2].command_line, u"-alarm 14");
    EXPECT_EQ(plat::phone::started()[3].command_line, u"-alarm 15");
}

TEST_F(Devices, ProgramsStarted)
{
    // A null text starts the client with MSG_BOX, while the empty text starts nothing, so the four
    // calls give three starts.
    sys_run_mms_client(nullptr);
    sys_run_mms_client("");  // starts nothing
    const std::string korean = plat::u16_to_cp949(u"안녕 QV");
    sys_run_mms_client(korean.c_str());
    sys_run_mms_client(std::string(300, 'a').c_str());  // cut to the 100-character buffer
    // The first field selects which text is used: 17 takes the wide one, 18 the code-page-949 one.
    // 3 is neither, and that request starts nothing although both texts are set.
    BrowserRequest wide{17, u"http://예.kr/", {}};
    BrowserRequest narrow{18, {}, plat::u16_to_cp949(u"http://예.kr/")};
    BrowserRequest other{3, u"x", "x"};
    sys_open_browser(wide);
    sys_open_browser(narrow);
    sys_open_browser(other);
    sys_open_web_link(plat::u16_to_cp949(u"http://예.kr/a"));  // a code-page-949 address
    const auto s = plat::phone::started();
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0].path, u"\\windows\\MMSC.exe");
    EXPECT_EQ(s[0].command_line, u"\"0\" \"MSG_BOX\"");
    EXPECT_EQ(s[1].command_line, u"\"1\" \"안녕 QV\"");
    EXPECT_EQ(s[2].command_line, u"\"1\" \"" + std::u16string(99, u'a') + u"\"");
    EXPECT_TRUE(s[3].shell_execute);
    EXPECT_EQ(s[3].path, u"\\Windows\\iexplore.exe");
    EXPECT_EQ(s[3].command_line, u"http://예.kr/");
    EXPECT_EQ(s[3].show, 5);
    EXPECT_EQ(s[4].command_line, u"http://예.kr/");
    EXPECT_EQ(s[5].path, u"\\Windows\\iexplore.exe");
    EXPECT_EQ(s[5].command_line, u"http://예.kr/a");
}

}  // namespace
