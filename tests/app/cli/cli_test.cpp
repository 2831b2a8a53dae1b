// The program as a person starts it: `qv --help` lists the options, keys and environment,
// an unknown option is refused, a command line the phone would not start the program with
// is said, and the terminal carries only the program's report lines while debug output
// goes to qv-debug.log in the phone root (and to the terminal too with QV_VERBOSE=1).
#include <gtest/gtest.h>

#include <string>
#include <filesystem>

#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

std::string qv() { return (qvtest::bin_dir() / "qv").string(); }

TEST(AppCli, HelpListsOptionsKeysAndEnvironment)
{
    auto r = qvtest::run(qv() + " --help");
    EXPECT_EQ(r.status, 0);
    for (const char* want : {"--portrait", "-k205_sdmb", "F11", "Esc", "QV_PHONE_ROOT", "QV_BROADCAST", "QV_VERBOSE",
                             "QV_FRONTEND", "qv-debug.log"})
        EXPECT_NE(r.output.find(want), std::string::npos) << want;
    auto bad = qvtest::run(qv() + " --sideways 2>&1");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.output.find("unknown option --sideways"), std::string::npos) << bad.output;
    // A command line the phone would not start the program with is said, not a silent exit.
    for (const char* line : {"", " -alarm 3", " -k205_sdmb /some/folder"}) {
        auto no = qvtest::run(qv() + line + " 2>&1");
        EXPECT_EQ(no.status, 2) << line;
        EXPECT_NE(no.output.find("not started"), std::string::npos) << line << ": " << no.output;
    }
}

TEST(AppCli, DebugOutputGoesToTheLogUnlessVerbose)
{
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        auto dir = qvtest::scratch_dir(verbose ? "app_cli_verbose" : "app_cli_quiet");
        const fs::path root = dir / "phone", out = dir / "out";
        fs::create_directories(root);
        auto r = qvtest::run(std::string(verbose ? "QV_VERBOSE=1 " : "") +
                             "QV_FRONTEND=headless QV_RUN_SECONDS=1 QV_KEEP=none" + " QV_PHONE_ROOT='" + root.string() +
                             "' QV_OUT_DIR='" + out.string() + "' QV_BROADCAST=/nonexistent.ts " + qv() +
                             " -k205_sdmb 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("qv: "), std::string::npos) << r.output;  // the report lines
        const auto log = qvtest::read_file(root / "qv-debug.log");
        const std::string text(log.begin(), log.end());
        EXPECT_NE(text.find("IPM_Register"), std::string::npos) << text;
        EXPECT_EQ(r.output.find("IPM_Register") != std::string::npos, verbose) << r.output;
    }
}

// A script whose step fails (here a wait that runs out) fails the run, though the
// program then closes the ordinary way.
TEST(AppCli, AFailedScriptStepFailsTheRun)
{
    auto dir = qvtest::scratch_dir("app_cli_failed_step");
    const fs::path root = dir / "phone", out = dir / "out", script = dir / "script.txt";
    fs::create_directories(root);
    qvtest::write_file(script, std::string("wait 300 a report line that never comes\n"));
    auto r = qvtest::run("QV_FRONTEND=headless QV_KEEP=none QV_PHONE_ROOT='" + root.string() + "' QV_OUT_DIR='" +
                         out.string() + "' QV_SCRIPT='" + script.string() + "' QV_BROADCAST=/nonexistent.ts " + qv() +
                         " -k205_sdmb 2>&1");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("qv: headless run: "), std::string::npos) << r.output;
}

}  // namespace
