// The phone around the whole program: the real program headless on the end-to-end
// fixture broadcast (TV services 11 and 12, radio 21), its phone events caused by the
// script's `phone` steps. The program learns of each only as it would on the phone
// (registry values, named events, the headset's queue), so each run checks what the
// program then does: its progress lines, the phone calls it makes (the trace that
// QV_VERBOSE prints), its exit and the files it keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string output;
    fs::path root;
};

// Runs the program with the script; QV_VERBOSE prints the headless steps and the
// phone's trace among the progress lines.
Result run(const std::string& name, const std::string& script, const std::string& env = "")
{
    Result r;
    const fs::path dir = qvtest::scratch_dir("app_phone_" + name);
    fs::remove_all(dir);
    r.root = dir / "phone";
    fs::create_directories(r.root);
    fs::create_directories(dir / "out");
    qvtest::write_file(dir / "script", script);
    const auto c = qvtest::run(env + " QV_VERBOSE=1 QV_FRONTEND=headless QV_KEEP=none QV_PHONE_ROOT='" +
                               r.root.string() + "' QV_BROADCAST='" + e2e::fixture_ts().string() + "' QV_OUT_DIR='" +
                               (dir / "out").string() + "' QV_SCRIPT='" + (dir / "script").string() + "' '" +
                               (qvtest::bin_dir() / "qv").string() + "' -k205_sdmb 2>&1");
    r.status = c.status;
    r.output = c.output;
    return r;
}

// Where a text first appears in the output after another (npos when it does not).
size_t after(const std::string& out, const std::string& first, const std::string& then)
{
    const size_t a = out.find(first);
    return a == std::string::npos ? std::string::npos : out.find(then, a);
}

int count_files(const fs::path& root, const std::string& ext)
{
    int n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        n += it->path().extension() == ext;
    return n;
}

constexpr char kPlaying[] = "wait 60000 playback started\nadvance 500\n";
constexpr char kRecording[] = "key 196\nwait 20000 recording started\nadvance 1500\n";

// A call that only rings leaves the program be; answered, with the incoming-call setting
// as it comes (close for a call), it closes the program, which first ends the recording
// and keeps it.
TEST(ProgramPhone, ACallWhileRecordingClosesTheProgramAndKeepsTheRecording)
{
    const Result r = run("call_recording", std::string(kPlaying) + kRecording +
                                               "phone call incoming\nadvance 1000\n"
                                               "phone call answer\ncloses 10000\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("recording kept"), after(r.output, "event call answer", "recording kept")) << r.output;
    EXPECT_NE(r.output.find("recording kept"), std::string::npos) << r.output;
    EXPECT_GE(count_files(r.root, ".mp4") + count_files(r.root, ".3gp"), 1) << r.output;
}

// A call that rings and ends while the toolbar is up: the call screen takes the display
// and gives it back, and the overlay takes the display-resume step (the backlight on
// again), once the display is back.
TEST(ProgramPhone, ACallThatRingsAndEndsGivesTheDisplayBack)
{
    const Result r = run("call_rings", std::string(kPlaying) + "tap 240 400\nadvance 500\n"
                                                                "phone call incoming\nadvance 800\n"
                                                                "phone call end\nadvance 1500\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const size_t end = r.output.find("event call end");
    ASSERT_NE(end, std::string::npos) << r.output;
    // Between the ring and the end nothing resumes the display; after it, it does.
    const size_t ring = r.output.find("event call incoming");
    const size_t on = r.output.find("device control BKL1: 0f050068", ring);
    EXPECT_NE(on, std::string::npos) << r.output;
    EXPECT_GT(on, end) << r.output;
}

// Sleep: the backlight's hold released and its state given up; wake: the backlight
// comes back on, and the program goes on showing pictures.
TEST(ProgramPhone, SleepReleasesTheBacklightAndWakeBringsItBack)
{
    const Result r = run("sleep", std::string(kPlaying) + "phone sleep\nadvance 1000\nphone wake\nadvance 1500\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const size_t slept = r.output.find("event sleep");
    const size_t woke = r.output.find("event wake");
    ASSERT_NE(woke, std::string::npos) << r.output;
    const size_t released = r.output.find("release requirement bkl1:", slept);
    EXPECT_LT(released, woke) << r.output;
    const size_t given_up = r.output.find("device control BKL1: 0f050028", slept);
    EXPECT_LT(given_up, woke) << r.output;
    EXPECT_NE(r.output.find("device control BKL1: 0f050068", woke), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("power requirement bkl1:", woke), std::string::npos) << r.output;
}

// Power-down closes the program through its own shut-down: the guide and the settings
// are saved, and the phone is told the program has finished.
TEST(ProgramPhone, PowerDownClosesTheProgramAndKeepsItsFiles)
{
    const Result r = run("power_down", std::string(kPlaying) + "phone power down\ncloses 10000\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(r.root / "Vexa Store" / "QV" / "EPGSetting.dat")) << r.output;
    EXPECT_TRUE(fs::exists(r.root / "Vexa Store" / "QV" / "EPG.dat")) << r.output;
    EXPECT_NE(after(r.output, "event power down", "reg_set_run 0"), std::string::npos) << r.output;
}

// The storage lent to a computer: the program closes and its recording is kept whole.
TEST(ProgramPhone, AUsbLockDuringARecordingClosesAndKeepsIt)
{
    const Result r = run("usb", std::string(kPlaying) + kRecording + "phone usb lock\ncloses 10000\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(after(r.output, "event usb lock", "recording kept"), std::string::npos) << r.output;
    EXPECT_GE(count_files(r.root, ".mp4") + count_files(r.root, ".3gp"), 1) << r.output;
}

// The headset's forward key steps to the next channel once the headset is connected;
// before that its keys are not the program's.
TEST(ProgramPhone, TheHeadsetsKeysStepTheChannelOnlyWithBluetoothOn)
{
    const Result r = run("headset", std::string(kPlaying) + "phone bluetooth forward\nadvance 1500\n"
                                                             "phone bluetooth on\nadvance 1500\n"
                                                             "phone bluetooth forward\nwait 20000 service tuned: 12\n"
                                                             "advance 500\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const size_t on = r.output.find("event bluetooth on");
    ASSERT_NE(on, std::string::npos) << r.output;
    const size_t tuned = r.output.find("service tuned: 12");
    EXPECT_GT(tuned, on) << "the first forward, with Bluetooth off, changed the channel\n" << r.output;
}

// A battery too low at the start: the program says so in a message box that the person
// answers, and does not start. A script that leaves the box unanswered fails, naming it.
TEST(ProgramPhone, ALowBatteryAtStartIsAskedAndEndsTheStart)
{
    const Result answered = run("battery", "phone battery low\nanswer 1\n");
    EXPECT_EQ(answered.status, 0) << answered.output;
    EXPECT_NE(answered.output.find("message box '배터리전원이 부족하여 QV를 실행할 수 없습니다.' answered 1"),
              std::string::npos)
        << answered.output;
    EXPECT_EQ(answered.output.find("playback started"), std::string::npos) << answered.output;

    const Result unanswered = run("battery_unanswered", "phone battery low\nwait 5000 playback started\n");
    EXPECT_NE(unanswered.status, 0) << unanswered.output;
    EXPECT_NE(unanswered.output.find("line 2: a message box asks '배터리전원이"), std::string::npos)
        << unanswered.output;
}

// qv-phone in another terminal reaches the running program through its phone root: an
// earphone pulled out under etiquette mode, then a wrong event refused with its reason.
TEST(ProgramPhone, QvPhoneFromAnotherTerminalReachesTheRunningProgram)
{
    const fs::path dir = qvtest::scratch_dir("app_phone_tool");
    fs::remove_all(dir);
    const fs::path root = dir / "p";  // short: the socket lives in it
    fs::create_directories(root);
    const std::string env = "QV_PHONE_ROOT='" + root.string() + "' ";
    const std::string tool = env + "'" + (qvtest::bin_dir() / "qv-phone").string() + "' ";
    std::string sent, refused;
    int sent_status = -1, refused_status = -1;
    std::thread other([&] {
        // The program is up once its socket answers.
        for (int i = 0; i < 600; ++i) {
            const auto c = qvtest::run(tool + "etiquette on 2>&1");
            if (c.status != 2) {
                sent_status = c.status;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const auto bad = qvtest::run(tool + "earphone sideways 2>&1");
        refused_status = bad.status;
        refused = bad.output;
        const auto out = qvtest::run(tool + "earphone out 2>&1");
        sent = out.output;
        (void)out;
    });
    const Result r = [&] {
        Result x;
        qvtest::write_file(dir / "script", std::string(kPlaying) + "advance 4000\n");
        const auto c = qvtest::run(env + "QV_VERBOSE=1 QV_FRONTEND=headless QV_KEEP=none QV_BROADCAST='" +
                                   e2e::fixture_ts().string() + "' QV_OUT_DIR='" + (dir / "out").string() +
                                   "' QV_SCRIPT='" + (dir / "script").string() + "' '" +
                                   (qvtest::bin_dir() / "qv").string() + "' -k205_sdmb 2>&1");
        x.status = c.status;
        x.output = c.output;
        return x;
    }();
    other.join();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(sent_status, 0) << r.output;
    EXPECT_EQ(refused_status, 1);
    EXPECT_NE(refused.find("in or out"), std::string::npos) << refused;
    EXPECT_NE(r.output.find("event etiquette on"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("event earphone out"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("event earphone sideways"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(root / "qv-phone.sock")) << "the socket outlived the program";
}

}  // namespace
