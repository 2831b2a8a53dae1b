/*
 * Checks the size text, volume, Bluetooth, brightness and registry-state functions by setting
 * inputs, calling them and comparing what they return, store or pass on. Most inputs and results
 * go through the registry, which is shared by the whole process, as are the levels and callbacks
 * the services remember. Tests that depend on such state therefore clear or reset it first, and
 * those that install a callback take it out again at the end. The callbacks append to global
 * vectors, so a single comparison covers both the values and their order.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "system/regstate.h"
#include "system/sysservices.h"
#include "testsupport.h"

using plat::registry::Root;

namespace {

// Expects a return of 1 and converts the UTF-16 text to UTF-8, so it can be compared with plain
// literals and with the script's output.
std::string format(uint32_t bytes)
{
    char16_t buf[48];
    EXPECT_EQ(sys_format_size(bytes, buf), 1);
    return plat::u16_to_utf8(buf);
}

TEST(SizeText, KnownValues)
{
    EXPECT_EQ(format(1048576), "[1.00MB]");
    // One byte short of a megabyte is still below 1 MB, so it is shown in KB; 1023.999 without
    // decimals then rounds up to 1024.
    EXPECT_EQ(format(1048575), "[1024KB]");
    EXPECT_EQ(format(1023), "[1023Bytes]");
    EXPECT_EQ(format(1024), "[1.00KB]");
    // From 100 on the decimals are dropped; below 100 there is one and below 10 there are two.
    EXPECT_EQ(format(102400), "[100KB]");
    EXPECT_EQ(format(0), "[0Bytes]");
}

// Oracle: python3 with float32 rounding through struct: a product of two float32
// values computed in double and rounded to float32 is the float32 product.
TEST(SizeText, AgainstFloat32Arithmetic)
{
    QV_REQUIRE_TOOL("python3");
    // The twelve fixed sizes lie at the changes of unit and of decimals. The random ones are
    // shifted right by 0 to 31 bits so that small sizes come up as well as huge ones, and the
    // fixed seed repeats the same list on each run.
    const auto r = qvtest::run(
        "python3 -c \"import struct, random\n"
        "f=lambda v: struct.unpack('f',struct.pack('f',v))[0]\n"
        "random.seed(3)\n"
        "sizes=[1023,1024,102399,102400,1048575,1048576,104857600,4294967295,10239,10240,10485759,10485760]\n"
        "sizes+=[random.randint(0,2**32-1)>>random.randint(0,31) for _ in range(20000)]\n"
        "for b in sizes:\n"
        "  x=f(float(b)); m=f(x*f(9.536743e-7)); k=f(x*0.0009765625)\n"
        "  if m>=1: s=('[%.0fMB]' if m>=100 else '[%.2fMB]' if m<10 else '[%.1fMB]')%m\n"
        "  elif k>=1: s=('[%.0fKB]' if k>=100 else '[%.2fKB]' if k<10 else '[%.1fKB]')%k\n"
        "  else: s='[%dBytes]'%b\n"
        "  print(b,s)\"");
    ASSERT_EQ(r.status, 0);
    std::istringstream in(r.output);
    uint32_t b;
    std::string want;
    int n = 0;
    // Reading by whitespace works because the size texts contain no spaces.
    while (in >> b >> want) {
        ASSERT_EQ(format(b), want) << b;
        ++n;
    }
    // 12 fixed and 20000 random sizes; without the count, output that stopped early would pass.
    EXPECT_EQ(n, 20012);
}

std::vector<uint32_t> g_sent;
void record_volume(uint32_t v) { g_sent.push_back(v); }

TEST(Volume, TableMuteAndRange)
{
    sys_services_reset();
    g_sent.clear();
    EXPECT_EQ(sys_get_volume(), 6);
    sys_set_volume(3);  // no wave handle: only remembered
    EXPECT_TRUE(g_sent.empty());
    sys_set_wave_volume_setter(record_volume);
    sys_set_volume(10);
    sys_set_volume(11);  // ignored
    sys_set_volume(-1);  // ignored too: it would index before the table
    EXPECT_EQ(sys_get_volume(), 10);
    sys_set_mute(1);
    sys_set_volume(0);  // while muted: only remembered
    sys_set_volume(4);
    sys_set_mute(0);  // restores the level remembered while muted
    // Level 10, the mute and the unmute each send once. The factor 0x10001 puts the same 16-bit
    // value in both halves, so 65535 becomes 0xFFFFFFFF and 27904 (0x6D00) becomes 0x6D006D00.
    // Levels 0 and 4 set while muted send nothing; only the last one, 4, goes out on unmuting.
    EXPECT_EQ(g_sent, (std::vector<uint32_t>{65535u * 0x10001u, 0u, 27904u * 0x10001u}));
    EXPECT_EQ(sys_volume_value(1), 7424u * 0x10001u);
    // The setter outlives the test, so later volume changes would otherwise still be recorded.
    sys_set_wave_volume_setter(nullptr);
}

// A step of the volume keys moves one level and stays within 0 to 10.
TEST(Volume, AStepStaysWithinTheRange)
{
    sys_services_reset();
    const struct {
        int from, delta, to;
    } cases[] = {{9, 1, 10}, {10, 1, 10}, {10, -1, 9}, {1, -1, 0}, {0, -1, 0}, {5, 1, 6}};
    for (const auto& c : cases) {
        // The starting level has to be within 0 to 10: one outside is ignored, and the step would
        // begin from the previous case's result.
        sys_set_volume(c.from);
        sys_step_volume(c.delta);
        EXPECT_EQ(sys_get_volume(), c.to) << c.from << " " << c.delta;
    }
    sys_services_reset();
}

std::vector<int> g_bluetooth_seen;
void record_bluetooth(int off) { g_bluetooth_seen.push_back(off); }

// The Bluetooth change test reports a change once, and tells its listener each new
// Bluetooth-off state ("Bluetooth" bit 2 set means on; a missing value is off).
TEST(Bluetooth, AChangeIsReportedOnceAndReachesTheListener)
{
    plat::registry::clear();
    sys_services_reset();
    g_bluetooth_seen.clear();
    sys_set_bluetooth_listener(record_bluetooth);
    const auto set = [](uint32_t v) {
        plat::registry::set_dword(Root::LocalMachine, u"System\\State\\Hardware", u"Bluetooth", v);
    };
    // The cleared registry has no Bluetooth value, which reads as off (1) and so differs from the
    // remembered 0.
    EXPECT_EQ(sys_bluetooth_changed(), 1);  // off, after the initial 0
    EXPECT_EQ(sys_bluetooth_changed(), 0);
    set(4);
    EXPECT_EQ(sys_bluetooth_changed(), 1);  // on
    set(5);
    // 5 is binary 101, so bit 2 is still set and the change in bit 0 does not count; 1 has bit 2
    // clear.
    EXPECT_EQ(sys_bluetooth_changed(), 0);  // still on
    set(1);
    EXPECT_EQ(sys_bluetooth_changed(), 1);  // off again
    // Five tests of the state but three entries: the two that found no change did not call the
    // listener.
    EXPECT_EQ(g_bluetooth_seen, (std::vector<int>{1, 0, 1}));
    sys_set_bluetooth_listener(nullptr);
}

uint32_t reg(const char16_t* key, const char16_t* name, Root root = Root::CurrentUser)
{
    // No check expects 0xDEAD, so a read that leaves v untouched fails the comparison.
    uint32_t v = 0xDEAD;
    plat::registry::get_dword(root, key, name, &v);
    return v;
}

// With a second argument of 0 the low-power mode picks the level: mode 2 turns 9 into 6 and mode 1
// turns it into 2. With 1 the given level is taken and the mode is set back to 0.
TEST(Brightness, LowPowerModeDecidesUnlessTheUserChose)
{
    plat::registry::clear();
    sys_services_reset();
    const char16_t* own = u"Software\\Quorind\\DMB";
    plat::registry::set_dword(Root::CurrentUser, own, u"LowPowerMode", 2);
    sys_set_brightness(9, 0);
    EXPECT_EQ(reg(u"ControlPanel\\Backlight", u"Brightness"), 6u);
    EXPECT_EQ(sys_get_brightness(), 6);
    sys_set_brightness(9, 1);
    EXPECT_EQ(reg(u"ControlPanel\\Backlight", u"Brightness"), 9u);
    EXPECT_EQ(reg(own, u"LowPowerMode"), 0u);
    plat::registry::set_dword(Root::CurrentUser, own, u"LowPowerMode", 1);
    sys_set_brightness(9, 0);
    EXPECT_EQ(sys_get_brightness(), 2);
    sys_set_brightness(11, 1);  // out of range: the mode is reset, the level kept
    EXPECT_EQ(sys_get_brightness(), 2);
    // The user's levels run from 1 to 10, both ends taken; 0 is not one of them.
    for (const int level : {1, 10}) {
        sys_set_brightness(level, 1);
        EXPECT_EQ(sys_get_brightness(), level);
        EXPECT_EQ(reg(u"ControlPanel\\Backlight", u"Brightness"), uint32_t(level));
    }
    sys_set_brightness(0, 1);
    // Still 10 from the last pass of the loop, since level 0 was refused.
    EXPECT_EQ(sys_get_brightness(), 10);
}

TEST(RegistryState, ReadersAndDefaults)
{
    plat::registry::clear();
    // Every reader's default with nothing in the registry.
    EXPECT_EQ(reg_is_earjack_in(), 0);
    EXPECT_EQ(reg_get_battery_level(), 5);
    EXPECT_EQ(reg_get_battery_state(), 0);
    EXPECT_EQ(reg_get_touch_method(), 4001u);
    EXPECT_EQ(reg_is_bluetooth_off(), 1);
    EXPECT_EQ(reg_get_etiquette(), 0u);
    // Starts true so that the check for false shows the reader wrote it; the flag tells a missing
    // value from a stored 0.
    bool read = true;
    EXPECT_EQ(reg_get_imei_flag(&read), 0u);
    EXPECT_FALSE(read);
    EXPECT_EQ(reg_get_active_application(), u"");
    EXPECT_EQ(sys_is_sound_off(), 1);  // no shell volume

    const char16_t* vexa = u"System\\State\\Hardware\\Vexa";
    struct Case {
        uint32_t bits;
        int level;
    };
    // The value is a set of bits, not a number: 0x40 gives level 6 but 0x20 gives 0. 0x100000 ends
    // at 5, the same as a missing value.
    for (const Case& c : {Case{0x9, 5}, Case{0x40, 6}, Case{0x2, 4}, Case{0x20, 0}, Case{0x100000, 5}, Case{0x10, 1}}) {
        plat::registry::set_dword(Root::LocalMachine, vexa, u"BatteryLevel", c.bits);
        EXPECT_EQ(reg_get_battery_level(), c.level) << c.bits;
    }
    // Where several bits are set the lower one decides: 3 gives 0 like no known bit, and 6 gives 1
    // just as 2 does. Bit 2 counts only alone, so 4 gives 2.
    for (const auto& [bits, state] : std::vector<std::pair<uint32_t, int>>{{3, 0}, {2, 1}, {6, 1}, {4, 2}, {8, 0}}) {
        plat::registry::set_dword(Root::LocalMachine, vexa, u"BatteryStatus", bits);
        EXPECT_EQ(reg_get_battery_state(), state) << bits;
    }
    plat::registry::set_dword(Root::LocalMachine, u"System\\State\\Hardware", u"Bluetooth", 4);
    EXPECT_EQ(reg_is_bluetooth_off(), 0);

    const char16_t* motion = u"ControlPanel\\MotionSensor";
    // The run value counts only while EtiquetteMode is on, so 3 is read as 0 until the mode is
    // written below.
    plat::registry::set_dword(Root::CurrentUser, motion, u"EtiquetteRun", 3);
    EXPECT_EQ(reg_get_etiquette(), 0u);
    plat::registry::set_dword(Root::CurrentUser, motion, u"EtiquetteMode", 1);
    EXPECT_EQ(reg_get_etiquette(), 3u);

    const char16_t* shell = u"System\\State\\Shell";
    // The name is what follows the 0x1b character. The hex escape in the literal ends at Q; a name
    // starting with a hex digit would be swallowed into it.
    plat::registry::set_string(Root::CurrentUser, shell, u"Active Application", u"Tasks\x1bQV");
    EXPECT_EQ(reg_get_active_application(), u"QV");
    plat::registry::set_string(Root::CurrentUser, shell, u"Active Application", u"no escape");
    EXPECT_EQ(reg_get_active_application(), u"");
    // A name of 50 characters comes back empty rather than cut to fit.
    plat::registry::set_string(Root::CurrentUser, shell, u"Active Application", u"x\x1b" + std::u16string(50, u'a'));
    EXPECT_EQ(reg_get_active_application(), u"");
    plat::registry::set_string(Root::CurrentUser, shell, u"Active Application", std::u16string(400, u'b'));
    EXPECT_EQ(reg_get_active_application(), u"");

    // Sound counts as on with mode 0 and a volume of 5; mode 2 below turns it off although the
    // volume stays.
    plat::registry::set_dword(Root::CurrentUser, u"ControlPanel\\Notifications\\ShellOverrides", u"Mode", 0);
    plat::registry::set_dword(Root::CurrentUser, u"ControlPanel\\Volume", u"Volume", 5);
    EXPECT_EQ(sys_is_sound_off(), 0);
    plat::registry::set_dword(Root::CurrentUser, u"ControlPanel\\Notifications\\ShellOverrides", u"Mode", 2);
    EXPECT_EQ(sys_is_sound_off(), 1);
}

TEST(RegistryState, WritersAndNotifyOptions)
{
    plat::registry::clear();
    const char16_t* own = u"Software\\Quorind\\DMB";
    reg_set_run(1);
    reg_set_pause_video(1);
    EXPECT_EQ(reg_set_new_mail(1), 1);
    EXPECT_EQ(reg(own, u"Run"), 1u);
    EXPECT_EQ(reg(own, u"PauseVideo"), 1u);
    EXPECT_EQ(reg(own, u"QVMail"), 1u);
    EXPECT_EQ(reg_get_dm_info(), 0u);
    EXPECT_TRUE(plat::registry::key_exists(Root::CurrentUser, own));

    const char16_t* key = u"ControlPanel\\Notifications\\{8ddf46e7-56ed-4750-9e58-afc6ce486d03}";
    reg_save_notify_options(0);  // nothing to read: nothing written
    EXPECT_FALSE(plat::registry::key_exists(Root::CurrentUser, key));
    plat::registry::set_dword(Root::CurrentUser, key, u"Options", 0x15);
    // An argument of 0 keeps the present options aside and writes 0; an argument of 1 puts them
    // back, so 0x15 returns after the second call.
    reg_save_notify_options(0);
    EXPECT_EQ(reg(key, u"Options"), 0u);
    reg_save_notify_options(1);
    EXPECT_EQ(reg(key, u"Options"), 0x15u);
}

}  // namespace
