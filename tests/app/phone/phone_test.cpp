// The phone around the whole program: the real program headless on the end-to-end
// fixture broadcast (TV services 11 and 12, radio 21), its phone events caused by the
// script's `phone` steps. The program learns of each only as it would on the phone
// (registry values, named events, the headset's queue), so each run checks what the
// program then does: its progress lines, the phone calls it makes (the trace that
// QV_VERBOSE prints), its exit and the files it keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string output;
    fs::path root;
};

// The command line that runs the program with the script in `dir` on the phone root;
// QV_VERBOSE prints the headless steps and the phone's trace among the progress lines.
// The test's own environment last: it may override the defaults.
std::string command(const fs::path& dir, const fs::path& root, const std::string& script, const std::string& env,
                    const fs::path& broadcast)
{
    fs::create_directories(root);
    fs::create_directories(dir / "out");
    qvtest::write_file(dir / "script", script);
    return "env QV_VERBOSE=1 QV_FRONTEND=headless QV_KEEP=none " + env + " QV_PHONE_ROOT='" + root.string() +
           "' QV_BROADCAST='" + broadcast.string() + "' QV_OUT_DIR='" + (dir / "out").string() + "' QV_SCRIPT='" +
           (dir / "script").string() + "' '" + (qvtest::bin_dir() / "qv").string() + "' -k205_sdmb";
}

// A script that fails inside the program's loop (a wait whose text never came, a
// bubble answered that was not shown) says so, but the program then closes as usual
// and its exit status does not carry the failure.
int script_status(int status, const std::string& output)
{
    return status == 0 && output.find("qv: headless run: ") != std::string::npos ? 1 : status;
}

// Runs the program with the script.
// `root`: a phone made ready beforehand (default: a new one).
Result run(const std::string& name, const std::string& script, const std::string& env = "",
           const fs::path& broadcast = e2e::fixture_ts(), const fs::path& root = {})
{
    Result r;
    const fs::path dir = qvtest::scratch_dir("app_phone_" + name);
    fs::remove_all(dir);
    r.root = root.empty() ? dir / "phone" : root;
    const auto c = qvtest::run(command(dir, r.root, script, env, broadcast) + " 2>&1");
    r.status = script_status(c.status, c.output);
    r.output = c.output;
    return r;
}

// Where a text first appears in the output after another (npos when it does not).
size_t after(const std::string& out, const std::string& first, const std::string& then)
{
    const size_t a = out.find(first);
    return a == std::string::npos ? std::string::npos : out.find(then, a);
}

std::string text_of(const fs::path& p)
{
    const auto b = qvtest::read_file(p);
    return std::string(b.begin(), b.end());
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

// While a call has the display no picture is drawn: two screenshots a second apart in
// the call are the same picture; once it has ended the pictures move again.
TEST(ProgramPhone, ACallStopsThePicturesUntilItEnds)
{
    const fs::path out = qvtest::scratch_dir("app_phone_call_pictures") / "out";
    const std::string shot = "screenshot " + out.string() + "/";
    const Result r = run("call_pictures", std::string(kPlaying) + "phone call incoming\nadvance 300\n" + shot +
                                              "ringing.png\nadvance 1000\n" + shot +
                                              "still_ringing.png\n"
                                              "phone call end\nadvance 1000\n" +
                                              shot + "after.png\nadvance 500\n" + shot + "later.png\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto ringing = qvtest::read_file(out / "ringing.png"), still = qvtest::read_file(out / "still_ringing.png");
    ASSERT_FALSE(ringing.empty()) << r.output;
    EXPECT_EQ(ringing, still) << "pictures were drawn during the call";
    EXPECT_NE(qvtest::read_file(out / "after.png"), qvtest::read_file(out / "later.png"))
        << "the pictures did not come back";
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

// A script whose last step closes the program has run to its end: the run went well.
// A power-down or USB lock at the head of a script happens once the program runs (it
// is not lost before the start), and closes it through its own shut-down.
TEST(ProgramPhone, AnEventThatClosesTheProgramAtEitherEndOfTheScript)
{
    struct Case {
        const char* name;
        std::string script;
        const char* event;
    };
    const Case cases[] = {{"last_power_down", std::string(kPlaying) + "phone power down\n", "event power down"},
                          {"first_usb_lock", "phone usb lock\n", "event usb lock"},
                          {"first_power_down", "phone power down\n", "event power down"}};
    for (const Case& c : cases) {
        const Result r = run(c.name, c.script);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.output;
        EXPECT_EQ(r.output.find("quit before the script ended"), std::string::npos) << c.name << "\n" << r.output;
        EXPECT_NE(after(r.output, "reg_set_run 1", c.event), std::string::npos)
            << c.name << ": not seen by the running program\n"
            << r.output;
        EXPECT_NE(after(r.output, c.event, "reg_set_run 0"), std::string::npos) << c.name << "\n" << r.output;
    }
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
    ASSERT_NE(tuned, std::string::npos) << "the forward key with Bluetooth on did not step\n" << r.output;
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

// The level (RMS) of the sound played between two report times (ms): sound-1.wav of the
// run, placed by its log sound-1.txt (the time of its first frame, and the gaps in which
// nothing was queued). -1 when the run played nothing then.
double sound_level(const fs::path& out, uint64_t from_ms, uint64_t to_ms)
{
    std::ifstream log(out / "sound-1.txt");
    uint64_t first = 0;
    std::vector<std::pair<uint64_t, uint64_t>> gaps;  // (after frames, microseconds)
    std::string word;
    while (log >> word)
        if (word == "first") {
            log >> first;
        } else if (word == "gap") {
            uint64_t us = 0, frames = 0;
            std::string unit, after;
            log >> us >> unit >> after >> frames;
            gaps.emplace_back(frames, us);
        }
    const e2e::Wav wav = e2e::read_wav(out / "sound-1.wav");
    if (!wav.ok || first == 0 || wav.channels == 0)
        return -1;
    auto frame_at = [&](uint64_t t) -> int64_t {
        if (t < first)
            return -1;
        double us = double(t - first) * 1000.0;
        uint64_t frames = 0;
        for (const auto& [after, gap] : gaps) {
            const double until = double(after - frames) * 1e6 / wav.rate;
            if (us <= until)
                break;
            us = std::max(0.0, us - until - double(gap));
            frames = after;
        }
        return int64_t(frames + uint64_t(us * wav.rate / 1e6));
    };
    const int64_t a = frame_at(from_ms), b = frame_at(to_ms);
    const size_t c = size_t(wav.channels);
    if (a < 0 || b <= a || size_t(b) * c > wav.pcm.size())
        return -1;
    double sum = 0;
    for (size_t i = size_t(a) * c; i < size_t(b) * c; ++i)
        sum += double(wav.pcm[i]) * wav.pcm[i];
    return std::sqrt(sum / double((size_t(b) - size_t(a)) * c));
}

// Etiquette mode with an earphone plugged in: the sound is heard; the earphone pulled
// out (no Bluetooth headset either), the speaker stays silent while the sound plays on.
TEST(ProgramPhone, AnEarphoneOutUnderEtiquetteModeSilences)
{
    const Result r = run("etiquette",
                         std::string(kPlaying) + "phone earphone in\nphone etiquette on\nadvance 2500\n"
                                                 "phone earphone out\nadvance 2500\n",
                         "QV_KEEP=sound");
    ASSERT_EQ(r.status, 0) << r.output;
    const size_t at = r.output.find("ms  playback started");
    ASSERT_NE(at, std::string::npos) << r.output;
    const uint64_t t0 = std::stoull(r.output.substr(r.output.rfind("qv:", at) + 3)) + 500;  // the steps begin
    const fs::path out = r.root.parent_path() / "out";
    // Each window from 700 ms after its change (it has reached the speaker) to 200 ms
    // before the next.
    const double in = sound_level(out, t0 + 700, t0 + 2300), out_level = sound_level(out, t0 + 3200, t0 + 4800);
    EXPECT_GT(in, 300) << "the earphone plugged in, in etiquette mode";
    EXPECT_GE(out_level, 0) << "no sound played after the earphone came out";
    EXPECT_LT(out_level, 30) << "the speaker in etiquette mode";
}

// qv-phone in another terminal reaches the running program through its phone root: an
// earphone pulled out under etiquette mode, then a wrong event refused with its reason.
// The other terminal waits for the program to play, and ends with a power-down, which
// closes the program: the program's time, which runs far ahead of the other
// terminal's, goes on until every event came.
TEST(ProgramPhone, QvPhoneFromAnotherTerminalReachesTheRunningProgram)
{
    const fs::path dir = qvtest::scratch_dir("app_phone_tool");
    fs::remove_all(dir);
    const fs::path root = dir / "p";  // short: the socket lives in it
    fs::create_directories(root);
    const std::string env = "QV_PHONE_ROOT='" + root.string() + "' ";
    const std::string tool = env + "'" + (qvtest::bin_dir() / "qv-phone").string() + "' ";
    std::string sent, refused, long_reply, alone;
    int sent_status = -1, refused_status = -1, long_status = -1, alone_status = -1, down_status = -1;
    std::thread other([&] {
        // A wrong event is wrong whether or not qv runs yet.
        const auto wrong = qvtest::run(tool + "earphone sideways 2>&1");
        alone_status = wrong.status;
        alone = wrong.output;
        // The program is up once its socket answers.
        for (int i = 0; i < 600; ++i) {
            const auto c = qvtest::run(tool + "etiquette on 2>&1");
            if (c.status != 2) {
                sent_status = c.status;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (int i = 0; i < 600 && text_of(dir / "qv.out").find("playback started") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto bad = qvtest::run(tool + "earphone sideways 2>&1");
        refused_status = bad.status;
        refused = bad.output;
        const auto too_long = qvtest::run(tool + "earphone " + std::string(100000, 'x') + " 2>&1");
        long_status = too_long.status;
        long_reply = too_long.output;
        const auto out = qvtest::run(tool + "earphone out 2>&1");
        sent = out.output;
        down_status = qvtest::run(tool + "power down 2>&1").status;
    });
    const Result r = [&] {
        Result x;
        qvtest::write_file(dir / "script", "wait 60000 playback started\ncloses 600000\n");
        const auto c =
            qvtest::run(env + "QV_VERBOSE=1 QV_FRONTEND=headless QV_KEEP=none QV_BROADCAST='" +
                        e2e::fixture_ts().string() + "' QV_OUT_DIR='" + (dir / "out").string() + "' QV_SCRIPT='" +
                        (dir / "script").string() + "' '" + (qvtest::bin_dir() / "qv").string() + "' -k205_sdmb >'" +
                        (dir / "qv.out").string() + "' 2>&1");
        x.status = c.status;
        x.output = text_of(dir / "qv.out");
        return x;
    }();
    other.join();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(sent_status, 0) << r.output;
    EXPECT_EQ(down_status, 0) << r.output;
    EXPECT_EQ(refused_status, 1);
    EXPECT_NE(refused.find("in or out"), std::string::npos) << refused;
    EXPECT_EQ(alone_status, 1) << alone;
    EXPECT_NE(alone.find("in or out"), std::string::npos) << alone;
    EXPECT_EQ(long_status, 1) << long_reply.substr(0, 300);
    EXPECT_NE(long_reply.find("longest taken is 256"), std::string::npos) << long_reply.substr(0, 300);
    EXPECT_NE(r.output.find("event etiquette on"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("event earphone out"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("event earphone sideways"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(root / "qv-phone.sock")) << "the socket outlived the program";
}

// The fixture broadcast with a programme after the one on air on service 12 (13:00), for
// the guide's schedule to offer a reminder.
fs::path broadcast_with_a_later_programme(const fs::path& dir)
{
    fs::create_directories(dir);
    std::string scn = text_of(e2e::fixture_dir() / "e2e.scn");
    const std::string on_air = "event = 11:00 120 | 주말 드라마 | 제 12회 | genre=0x13\n";
    const size_t at = scn.find(on_air);
    EXPECT_NE(at, std::string::npos) << "the fixture's scenario changed";
    if (at == std::string::npos)
        return {};
    scn.insert(at + on_air.size(), "event = 13:00 60 | 드라마 스페셜 | 제작 뒷이야기 | genre=0x13\n");
    for (const char* input : {"news.264", "news.aac", "drama.264", "drama.aac", "radio.aac"})
        fs::copy_file(e2e::fixture_dir() / input, dir / input, fs::copy_options::overwrite_existing);
    qvtest::write_file(dir / "later.scn", scn);
    const auto c = qvtest::run("cd '" + dir.string() + "' && '" + (qvtest::bin_dir() / "tsgen").string() +
                               "' later.scn -o later.ts 2>&1");
    EXPECT_EQ(c.status, 0) << c.output;
    return dir / "later.ts";
}

struct StandInScheduler {
    fs::path bin;
    explicit StandInScheduler(const fs::path& dir) : bin(dir / "bin")
    {
        fs::create_directories(bin);
        for (const char* tool : {"at", "atrm"})
            fs::copy_file(qvtest::source_dir() / "tests/platform/phone/stand-in" / tool, bin / tool,
                          fs::copy_options::overwrite_existing);
    }
    // The program finds only the stand-in, never the machine's own scheduler.
    std::string env() const { return "PATH='" + bin.string() + "' QV_SCHEDULER=machine "; }
};

// The guide's schedule of service 12, and its second row's programme (13:00): "알림" asks,
// yes sets the reminder and its notice says so. Then back to the picture, on service 11.
const std::string kGuideSchedule = "tap 240 400\nadvance 400\ntap 35 60\nadvance 800\n"  // the guide
                                   "tap 211 450\nadvance 600\n"                          // service 12's row
                                   "tap 40 80\nadvance 800\n";                           // its schedule
const std::string kAlarm = "tap 235 655\nadvance 500\n";  // "알림" / "취소" of the second row
const std::string kYes = "tap 105 275\nadvance 500\n";    // yes; then the notice's button there
const std::string kBackOnEleven = "tap 445 764\nadvance 800\nkey 37\nwait 20000 service tuned: 11\nadvance 300\n";

// A reminder set in the guide (the 13:00 programme of service 12), cancelled and set
// again, with qv then closed on service 11: the cancelled reminder's job is gone from the
// machine's scheduler (a stand-in `at` first on PATH, which records each job), and the
// other job, run a little late by the machine, starts qv on service 12 (where the
// reminder's own expiry, 31 seconds past, no longer would).
TEST(ProgramPhone, AReminderStartsTheClosedProgramOnItsService)
{
    const fs::path scratch = qvtest::scratch_dir("app_phone_reminder_parts");
    fs::remove_all(scratch);
    const StandInScheduler at(scratch);
    const fs::path broadcast = broadcast_with_a_later_programme(scratch / "broadcast");
    ASSERT_FALSE(broadcast.empty());

    const Result set = run("reminder",
                           std::string(kPlaying) + kGuideSchedule + kAlarm + kYes + kYes + kAlarm + kYes + kYes +
                               kAlarm + kYes + kYes + kBackOnEleven,  // set, cancel, set
                           at.env() + "QV_PHONE_TIME='2026-12-12 12:30:00'", broadcast);
    ASSERT_EQ(set.status, 0) << set.output;
    ASSERT_TRUE(fs::exists(at.bin / "job-2")) << set.output;
    EXPECT_FALSE(fs::exists(at.bin / "job-3")) << set.output;
    EXPECT_EQ(text_of(at.bin / "removed"), "1\n") << "the cancelled reminder's job stayed";
    const std::string job = text_of(at.bin / "job-2");
    EXPECT_EQ(job.rfind("time 202612121300.00\n", 0), 0u) << job;
    // A plain start of qv on the phone and the broadcast, and nothing of the run that set
    // it: neither in the command nor in what `at` was given (and copies into the job).
    const std::string plain = "exec '/usr/bin/env' '-i' 'QV_PHONE_ROOT=" + set.root.string() + "' 'QV_BROADCAST=" +
                              broadcast.string() + "' ";
    EXPECT_NE(job.find(plain), std::string::npos) << job;
    EXPECT_NE(job.find("'" + (qvtest::bin_dir() / "qv").string() + "' '-k205_sdmb' '-alarm' '12'\n"),
              std::string::npos)
        << job;
    const std::string given = text_of(at.bin / "env-2");
    for (const char* name : {"QV_SCRIPT", "QV_OUT_DIR", "QV_PHONE_TIME", "QV_SCHEDULER", "QV_VERBOSE", "QV_KEEP",
                             "QV_FRONTEND"}) {
        EXPECT_EQ(job.find(name), std::string::npos) << name << " went into the job\n" << job;
        EXPECT_EQ(given.find(name), std::string::npos) << name << " went to at\n" << given;
    }

    // The machine runs the job (its time line aside), 45 seconds late; the test's own
    // settings go in after the emptied environment. The program it starts keeps its
    // reminders to itself and touches no job (the stand-in scheduler first on PATH).
    std::string command = job.substr(job.find('\n') + 1);
    const fs::path out = scratch / "out";
    fs::create_directories(out);
    qvtest::write_file(scratch / "script", std::string(kPlaying));
    command.insert(command.find("'-i' ") + 5, "PATH='" + at.bin.string() +
                                                  "' QV_VERBOSE=1 QV_KEEP=none QV_SCHEDULER=none QV_FRONTEND=headless "
                                                  "QV_PHONE_TIME='2026-12-12 13:00:45' QV_OUT_DIR='" +
                                                  out.string() + "' QV_SCRIPT='" + (scratch / "script").string() +
                                                  "' ");
    qvtest::write_file(scratch / "job.sh", command);
    const std::string calls = text_of(at.bin / "calls");
    const auto started = qvtest::run("sh '" + (scratch / "job.sh").string() + "' 2>&1");
    ASSERT_EQ(started.status, 0) << started.output;
    EXPECT_EQ(text_of(at.bin / "calls"), calls) << "a run with QV_SCHEDULER=none used the scheduler";
    EXPECT_EQ(started.output.find("qv: headless run: "), std::string::npos) << started.output;
    const size_t tuned = started.output.find("service tuned: ");
    ASSERT_NE(tuned, std::string::npos) << started.output;
    EXPECT_EQ(started.output.substr(tuned, 17), "service tuned: 12") << started.output;
}

// A reminder whose time comes during a video call (another program has the display, and
// the incoming-call setting keeps the broadcast) is asked in a notification bubble: ok
// tunes its service, close leaves the service as it was. One phone is made ready (the
// setting, the reminder), then each answer runs on a copy of it.
TEST(ProgramPhone, AReminderDuringAVideoCallAsksInABubble)
{
    const fs::path scratch = qvtest::scratch_dir("app_phone_bubble_parts");
    fs::remove_all(scratch);
    const fs::path broadcast = broadcast_with_a_later_programme(scratch / "broadcast");
    ASSERT_FALSE(broadcast.empty());
    const std::string keep_the_broadcast = "tap 240 400\nadvance 400\ntap 35 740\nadvance 800\n"  // the settings
                                           "tap 380 300\nadvance 800\n"                           // incoming call
                                           "tap 266 60\nadvance 200\n"                            // keep the broadcast
                                           "tap 42 570\nadvance 800\n"                            // confirm
                                           "tap 105 275\nadvance 500\n"                           // its notice
                                           "tap 452 767\nadvance 800\n";                          // the settings closed
    const Result ready = run(
        "bubble", std::string(kPlaying) + keep_the_broadcast + kGuideSchedule + kAlarm + kYes + kYes + kBackOnEleven,
        "QV_SCHEDULER=none QV_PHONE_TIME='2026-12-12 12:30:00'", broadcast);
    ASSERT_EQ(ready.status, 0) << ready.output;

    struct Answer {
        const char* name;
        const char* steps;
        bool tunes;
    };
    const Answer answers[] = {{"ok", "bubble ok\nwait 20000 service tuned: 12\nadvance 300\n", true},
                              {"close", "bubble close\nadvance 1500\n", false}};
    Result runs[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            const std::string name = std::string("bubble_") + answers[i].name;
            const fs::path root = qvtest::scratch_dir("app_phone_" + name + "_copy");
            fs::copy(ready.root, root, fs::copy_options::recursive);
            // The phone's clock a little before the reminder: the call is up when it comes.
            const std::string script =
                std::string(kPlaying) + "phone call video\nwait 30000 bubble '시청알림'\n" + answers[i].steps;
            runs[i] = run(name, script, "QV_SCHEDULER=none QV_PHONE_TIME='2026-12-12 12:59:50'", broadcast, root);
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 2; ++i) {
        const Result& r = runs[i];
        ASSERT_EQ(r.status, 0) << answers[i].name << "\n" << r.output;
        EXPECT_EQ(r.output.find("popup 0x5000"), std::string::npos) << "asked in a popup\n" << r.output;
        EXPECT_EQ(r.output.find("service tuned: 12") != std::string::npos, answers[i].tunes) << answers[i].name << "\n"
                                                                                             << r.output;
    }
}

// A second qv on a phone root whose qv runs does not start, and says so; headless, its
// script never ran, which is a failure. The first runs until a power-down from another
// terminal closes it, which the test sends once the second is done and the first plays:
// on its clock, a script that ends by itself could end before the second starts.
TEST(ProgramPhone, ASecondQvOnThePhoneRootSaysSoAndFails)
{
    const fs::path dir = qvtest::scratch_dir("app_phone_second");
    fs::remove_all(dir);
    const fs::path root = dir / "p";
    const std::string tool = "QV_PHONE_ROOT='" + root.string() + "' '" + (qvtest::bin_dir() / "qv-phone").string() + "' ";
    const qvtest::Background first = qvtest::start_background(
        command(dir / "one", root, "wait 60000 playback started\ncloses 600000\n", "", e2e::fixture_ts()),
        dir / "one.out");
    // The first is up once its socket takes an event.
    bool up = false;
    for (int i = 0; i < 600 && !up; ++i) {
        up = qvtest::run(tool + "etiquette on 2>&1").status != 2;
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const Result second = run("second_two", "advance 500\n", "", e2e::fixture_ts(), root);
    // Closed at its closes step: once it plays.
    for (int i = 0; i < 600 && qvtest::background_output(first).find("playback started") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int down = qvtest::run(tool + "power down 2>&1").status;
    const int first_status = script_status(qvtest::wait_ended(first), qvtest::background_output(first));
    ASSERT_TRUE(up) << qvtest::background_output(first);
    EXPECT_EQ(down, 0);
    EXPECT_EQ(first_status, 0) << qvtest::background_output(first);
    EXPECT_NE(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("another qv runs on the phone root"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("headless: advance 500"), std::string::npos) << second.output;
}

// In the window too the low-battery box closes by itself after its 5 seconds (answered
// "timed out"), and the start ends; without its time-out the box would wait for ever.
// Where a dialog program is installed, the box that times out is taken for a failed one
// and the same box would come again from that program, with no time-out: it is ended
// too. The stand-in dialog program says when it starts, and when it has run its course.
TEST(ProgramPhone, TheWindowsBatteryBoxClosesByItself)
{
    if (!qvtest::need_tool("xvfb-run"))
        return;
    for (const bool dialog_program : {false, true}) {
        SCOPED_TRACE(dialog_program ? "with a dialog program" : "without a dialog program");
        const fs::path dir = qvtest::scratch_dir("app_phone_window_battery");
        fs::remove_all(dir);
        const fs::path root = dir / "phone", tools = dir / "tools", marks = dir / "dialog.txt";
        fs::create_directories(root);
        fs::create_directories(tools);
        qvtest::write_file(root / "registry.txt",
                           std::string("[HKLM\\System\\State\\Hardware\\Vexa]\n\"BatteryStatus\"=dword:00000002\n"));
        const std::string path = "PATH='" + tools.string() + "':\"$PATH\"";
        if (dialog_program) {
            qvtest::write_file(tools / "zenity", "#!/bin/sh\necho started >> '" + marks.string() +
                                                     "'\nsleep 20 </dev/null >/dev/null 2>&1\necho answered >> '" +
                                                     marks.string() + "'\n");
            fs::permissions(tools / "zenity", fs::perms::owner_all);
        }
        const auto c = qvtest::run("xvfb-run -a -s '-screen 0 800x600x24' env " + path +
                                   " QV_FRONTEND=sdl QV_VERBOSE=1 QV_PHONE_ROOT='" + root.string() +
                                   "' QV_BROADCAST='" + e2e::fixture_ts().string() + "' timeout -s KILL 120 '" +
                                   (qvtest::bin_dir() / "qv").string() + "' -k205_sdmb 2>&1");
        EXPECT_EQ(c.status, 0) << c.output;
        EXPECT_NE(c.output.find("message box answered 4"), std::string::npos) << c.output;
        EXPECT_EQ(c.output.find("playback started"), std::string::npos) << c.output;
        EXPECT_EQ(c.output.find("no dialog could be shown"), std::string::npos) << c.output;
        if (dialog_program) {
            // Ended as it starts, or before (a process ended between its fork and its
            // start never says "started"), but never let run its course.
            const std::vector<uint8_t> bytes = qvtest::read_file(marks);
            const std::string said(bytes.begin(), bytes.end());
            EXPECT_TRUE(said.empty() || said == "started\n") << said << c.output;
        }
    }
}

}  // namespace
