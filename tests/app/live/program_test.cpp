// The running program, headless on the fixture broadcast, as the wiring connects it: the
// AVRCP reader starts, the audio power profile reaches the wave driver at start and is
// restored at exit, and a phone without device identity tunes the fixed test-reception
// channel and leaves no guide or settings file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_support.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& p)
{
    const auto bytes = qvtest::read_file(p);
    return std::string(bytes.begin(), bytes.end());
}

TEST(Program, APhoneWithoutIdentityRunsTestReceptionAndLeavesNoStateFiles)
{
    ASSERT_TRUE(fs::exists(e2e::fixture_ts())) << "the e2e_fixture test makes it";
    const fs::path dir = qvtest::scratch_dir("app_program_test_reception");
    const fs::path root = dir / "phone", out = dir / "out", folder = root / "Vexa Store" / "QV";
    fs::create_directories(folder);
    qvtest::write_file(root / "registry.txt", std::string("[HKLM\\System\\State\\Hardware\\Vexa]\n"
                                                          "\"IMEI\"=dword:00000000\n"));
    qvtest::write_file(folder / "EPG.dat", std::string("guide"));
    qvtest::write_file(folder / "EPGSetting.dat", std::string("settings"));
    const fs::path script = dir / "script";
    qvtest::write_file(script, std::string("wait 30000 service tuned: 1\nadvance 1000\n"));
    const auto r = qvtest::run("QV_VERBOSE=1 QV_FRONTEND=headless QV_KEEP=none QV_PHONE_ROOT='" + root.string() +
                               "' QV_BROADCAST='" + e2e::fixture_ts().string() + "' QV_OUT_DIR='" + out.string() +
                               "' QV_SCRIPT='" + script.string() + "' " + (qvtest::bin_dir() / "qv").string() +
                               " -k205_sdmb 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* want : {
             "[AvrcpMsg] AVRCPMsgReadThread is Created.",
             // The profile off at start, on every device through the wave-driver interface.
             "trace: [wave] driver 0 702 0 0",
             "trace: [wave] driver 0 709 0 ",
             "trace: [shell] view_start_test_reception",
             "test reception",
             "service tuned: 1 ",
             // Restored at exit.
             "trace: [wave] driver 0 713 0 0",
             "trace: [shell] delete EPGSetting.dat",
             "trace: [shell] delete EPG.dat",
         })
        EXPECT_NE(r.output.find(want), std::string::npos) << want << "\n" << r.output;
    EXPECT_FALSE(fs::exists(folder / "EPG.dat"));
    EXPECT_FALSE(fs::exists(folder / "EPGSetting.dat"));
}

}  // namespace
