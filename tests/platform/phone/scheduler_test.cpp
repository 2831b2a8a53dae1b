// Timed notifications handed to the machine's scheduler, with a stand-in `at` on PATH
// that records each job: setting a request schedules the program at its time, clearing
// it (or running it here) removes the job, and a machine without a scheduler is told of
// once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/path.h"
#include "platform/phone/machine_scheduler.h"
#include "platform/phone/notify.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Scheduler : ::testing::Test {
    fs::path dir, bin, root;
    std::string old_path;
    void SetUp() override
    {
        dir = qvtest::scratch_dir("phone_scheduler");
        fs::remove_all(dir);
        bin = dir / "bin";
        fs::create_directories(bin);
        for (const char* tool : {"at", "atrm"})
            fs::copy_file(qvtest::source_dir() / "tests/platform/phone/stand-in" / tool, bin / tool);
        // A phone root that needs quoting in a shell.
        root = dir / "phone o'a b";
        plat::set_phone_root(root.string());
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", bin.c_str(), 1);
        plat::phone::set_scheduled_program(u"\\Windows\\DMBNoti.exe", {"/opt/qv", "-k205_sdmb"},
                                           {{"QV_PHONE_ROOT", root.string()}});
    }
    void TearDown() override
    {
        ::setenv("PATH", old_path.c_str(), 1);
        plat::phone::set_scheduled_program(u"", {});
        plat::set_phone_root("");
    }
    static plat::FileTime at(uint16_t hour, uint16_t minute)
    {
        plat::FileTime t = 0;
        plat::fields_to_file_time(plat::LocalTime{2031, 5, 2, 6, hour, minute, 30, 0}, &t);
        return t;
    }
    std::string calls() const { return slurp(bin / "calls"); }
};

TEST_F(Scheduler, ARequestBecomesAJobAndGoesWithIt)
{
    EXPECT_EQ(plat::phone::machine_scheduler(), plat::phone::MachineScheduler::At);
    const uint32_t h = plat::phone::notification_set(u"\\Windows\\DMBNoti.exe", u"News", at(21, 5), 0);
    ASSERT_NE(h, 0u);
    const std::string job = slurp(bin / "job-1");
    EXPECT_NE(job.find("time 203105062105.30"), std::string::npos) << job;
    EXPECT_NE(job.find("exec '/usr/bin/env' '-i' 'QV_PHONE_ROOT=" + dir.string() + "/phone o'\\''a b' '/opt/qv' "
                       "'-k205_sdmb'\n"),
              std::string::npos)
        << job;
    plat::phone::TimedNotification n;
    ASSERT_TRUE(plat::phone::notification_get(h, &n));
    EXPECT_EQ(n.job.rfind("at:1:", 0), 0u) << n.job;

    // Another application's request is not the program's to start.
    plat::phone::notification_set(u"\\Windows\\Other.exe", u"x", at(22, 0), 0);
    EXPECT_FALSE(fs::exists(bin / "job-2"));

    EXPECT_TRUE(plat::phone::notification_clear(h));
    EXPECT_EQ(slurp(bin / "removed"), "1\n");

    // What the notifier starts the program with follows the program's own arguments.
    plat::phone::notification_set(u"\\Windows\\DMBNoti.exe", u"Film", at(21, 30), 0, {"-alarm", "12"});
    const std::string alarm = slurp(bin / "job-2");
    EXPECT_NE(alarm.find("'/opt/qv' '-k205_sdmb' '-alarm' '12'\n"), std::string::npos) << alarm;
}

// `at` copies the environment and the folder of whoever calls it into the job: the
// run that sets a reminder (its script, its output folder, its clock) must not come
// back at the reminder's time. The job's command starts from an empty environment.
TEST_F(Scheduler, AJobCarriesNothingOfTheRunThatSetIt)
{
    ::setenv("QV_SCRIPT", "/tmp/old-script", 1);
    ::setenv("QV_OUT_DIR", "/tmp/old-out", 1);
    ::setenv("QV_PHONE_TIME", "2026-12-12 12:30:00", 1);
    plat::phone::notification_set(u"\\Windows\\DMBNoti.exe", u"News", at(21, 5), 0, {"-alarm", "12"});
    ::unsetenv("QV_SCRIPT");
    ::unsetenv("QV_OUT_DIR");
    ::unsetenv("QV_PHONE_TIME");
    const std::string env = slurp(bin / "env-1"), job = slurp(bin / "job-1");
    for (const char* name : {"QV_SCRIPT", "QV_OUT_DIR", "QV_PHONE_TIME"}) {
        EXPECT_EQ(env.find(name), std::string::npos) << name << " went to at:\n" << env;
        EXPECT_EQ(job.find(name), std::string::npos) << name << " is in the job:\n" << job;
    }
    EXPECT_EQ(slurp(bin / "dir-1"), "/\n") << "at ran in the caller's folder";
    EXPECT_NE(job.find("exec '/usr/bin/env' '-i' "), std::string::npos) << job;
}

// What a job starts the program with: the phone root and the broadcast as absolute
// paths (the job runs in another folder) and the display with its key; nothing of the
// run that asks.
TEST_F(Scheduler, TheStartEnvironmentIsThePhoneTheBroadcastAndTheDisplay)
{
    const fs::path home = dir / "home";
    fs::create_directories(home);
    qvtest::write_file(home / ".Xauthority", std::string("key"));
    const char* names[] = {"QV_BROADCAST", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "HOME",
                           "QV_SCRIPT"};
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : names)
        if (const char* v = std::getenv(name))
            saved.emplace_back(name, v);
    for (const char* name : names)
        ::unsetenv(name);
    ::setenv("QV_BROADCAST", "demo/demo.ts", 1);
    ::setenv("DISPLAY", ":7", 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("QV_SCRIPT", "/tmp/old-script", 1);
    const auto env = plat::phone::start_environment("rel/phone");
    for (const char* name : names)
        ::unsetenv(name);
    for (const auto& [k, v] : saved)
        ::setenv(k.c_str(), v.c_str(), 1);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"QV_PHONE_ROOT", (fs::current_path() / "rel/phone").string()},
        {"QV_BROADCAST", (fs::current_path() / "demo/demo.ts").string()},
        {"DISPLAY", ":7"},
        {"XAUTHORITY", (home / ".Xauthority").string()}};
    EXPECT_EQ(env, want);
}

// A job's number goes to another job once ours has run or was removed by hand: only a
// job that the scheduler still shows as the one made for this phone root is removed.
TEST_F(Scheduler, AJobThatIsNotOursIsNeverRemoved)
{
    struct Case {
        const char* name;
        std::string job;  // what `at -c 1` shows by the time the request is cleared
    };
    const Case cases[] = {
        {"made by hand", "time 203105062105.30\ntar czf /backup/home.tgz /home\n"},
        {"another phone root", "time 203105062105.30\nexec '/usr/bin/env' '-i' 'QV_PHONE_ROOT=/srv/phone' '/opt/qv' "
                               "'-k205_sdmb'\n"},
        {"another request of this phone",
         "time 203105062105.30\nexec '/usr/bin/env' '-i' 'QV_PHONE_ROOT=" + dir.string() +
             "/phone o'\\''a b' '/opt/qv' '-k205_sdmb' '-alarm' '99'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        for (const char* f : {"count", "removed", "calls", "job-1"})
            fs::remove(bin / f);
        const uint32_t h = plat::phone::notification_set(u"\\Windows\\DMBNoti.exe", u"News", at(21, 5), 0);
        ASSERT_TRUE(fs::exists(bin / "job-1"));
        qvtest::write_file(bin / "job-1", c.job);
        EXPECT_TRUE(plat::phone::notification_clear(h));
        EXPECT_FALSE(fs::exists(bin / "removed")) << calls();
        EXPECT_EQ(slurp(bin / "job-1"), c.job);
    }
    // Our own job already gone (run, or removed by hand) is not removed again.
    fs::remove_all(root);
    for (const char* f : {"count", "removed", "calls"})
        fs::remove(bin / f);
    const uint32_t h = plat::phone::notification_set(u"\\Windows\\DMBNoti.exe", u"News", at(21, 5), 0);
    qvtest::write_file(bin / "removed", std::string("1\n"));
    EXPECT_TRUE(plat::phone::notification_clear(h));
    EXPECT_EQ(slurp(bin / "removed"), "1\n") << calls();
}

// A run that keeps its reminders to itself (no program handed to the machine) leaves
// the machine's scheduler alone: the jobs recorded in the phone root stay.
TEST_F(Scheduler, ARunThatDoesNotHandOverTouchesNoJob)
{
    const uint32_t h = plat::phone::notification_set(u"\\Windows\\DMBNoti.exe", u"Film", at(20, 0), 0);
    plat::phone::notification_set(u"\\Windows\\DMBNoti.exe", u"Late", at(23, 0), 0);
    fs::remove(bin / "calls");
    plat::phone::set_scheduled_program(u"", {});
    EXPECT_TRUE(plat::phone::notification_clear(h));
    EXPECT_EQ(plat::phone::notification_run_due(at(23, 30)), 1);
    EXPECT_FALSE(fs::exists(bin / "calls")) << calls();
}

// A request that comes due while the program runs is started here; its job goes, so
// that the machine does not start it a second time.
TEST_F(Scheduler, ARequestRunHereTakesItsJobAway)
{
    plat::phone::notification_set(u"\\Windows\\DMBNoti.exe", u"Film", at(20, 0), 0);
    plat::phone::notification_set(u"\\Windows\\DMBNoti.exe", u"Late", at(23, 0), 0);
    EXPECT_EQ(plat::phone::notification_run_due(at(21, 0)), 1);
    EXPECT_EQ(slurp(bin / "removed"), "1\n");
}

TEST_F(Scheduler, WithoutASchedulerTheRequestStaysAndNoJobIsMade)
{
    fs::remove(bin / "at");
    EXPECT_EQ(plat::phone::machine_scheduler(), plat::phone::MachineScheduler::None);
    std::string why;
    EXPECT_EQ(plat::phone::schedule_job(at(21, 0), {"/opt/qv"}, {}, &why), "");
    EXPECT_NE(why.find("no scheduler"), std::string::npos) << why;
    const uint32_t h = plat::phone::notification_set(u"\\Windows\\DMBNoti.exe", u"News", at(21, 5), 0);
    plat::phone::TimedNotification n;
    ASSERT_TRUE(plat::phone::notification_get(h, &n));
    EXPECT_EQ(n.job, "");
}

}  // namespace
