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
    fs::path dir, bin;
    std::string old_path;
    void SetUp() override
    {
        dir = qvtest::scratch_dir("phone_scheduler");
        fs::remove_all(dir);
        bin = dir / "bin";
        fs::create_directories(bin);
        for (const char* tool : {"at", "atrm"})
            fs::copy_file(qvtest::source_dir() / "tests/platform/phone/stand-in" / tool, bin / tool);
        plat::set_phone_root((dir / "phone").string());
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", bin.c_str(), 1);
        plat::phone::set_scheduled_program(u"\\Windows\\DMBNoti.exe", {"/opt/qv", "-k205_sdmb"},
                                           {{"QV_PHONE_ROOT", "/home/a b/phone"}});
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
};

TEST_F(Scheduler, ARequestBecomesAJobAndGoesWithIt)
{
    EXPECT_EQ(plat::phone::machine_scheduler(), plat::phone::MachineScheduler::At);
    const uint32_t h = plat::phone::notification_set(u"\\Windows\\DMBNoti.exe", u"News", at(21, 5), 0);
    ASSERT_NE(h, 0u);
    const std::string job = slurp(bin / "job-1");
    EXPECT_NE(job.find("time 203105062105.30"), std::string::npos) << job;
    EXPECT_NE(job.find("QV_PHONE_ROOT='/home/a b/phone' '/opt/qv' '-k205_sdmb'"), std::string::npos) << job;
    plat::phone::TimedNotification n;
    ASSERT_TRUE(plat::phone::notification_get(h, &n));
    EXPECT_EQ(n.job, "at:1");

    // Another application's request is not the program's to start.
    plat::phone::notification_set(u"\\Windows\\Other.exe", u"x", at(22, 0), 0);
    EXPECT_FALSE(fs::exists(bin / "job-2"));

    EXPECT_TRUE(plat::phone::notification_clear(h));
    EXPECT_EQ(slurp(bin / "removed"), "1\n");

    // What the notifier starts the program with follows the program's own arguments.
    plat::phone::notification_set(u"\\Windows\\DMBNoti.exe", u"Film", at(21, 30), 0, {"-alarm", "12"});
    const std::string alarm = slurp(bin / "job-2");
    EXPECT_NE(alarm.find("'/opt/qv' '-k205_sdmb' '-alarm' '12' \n"), std::string::npos) << alarm;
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
