// Where reception is weak or lost, and the program's ways out: the signal a person meets
// (a phone event), a broadcast that cannot be received, a channel number no service has,
// and qv ended from the terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "journey.h"
#include "testsupport.h"

namespace {

using namespace journey;
namespace fs = std::filesystem;

// The signal picture of the status strip over the live picture (right edge 475, y 510):
// pixels of the picture of that id.
int signal_picture(const Shot& s, uint32_t id) { return s.count(435, 510, 475, 570, bitmap_colour(id)); }
constexpr uint32_t kNoSignalPicture = 2122, kWeakestPicture = 2123, kFullPicture = 2128;

std::string text_of(const fs::path& p)
{
    const auto b = qvtest::read_file(p);
    return std::string(b.begin(), b.end());
}

// The signal goes: the strip shows it gone and stays up; it comes back and the strip
// says so; it goes again and the three minutes without it end, on the program's virtual
// clock, with the weak-signal notice and a close through the program's own shut-down. The signal report on the serial port
// holds this run only.
TEST(Journey, ALostSignalShowsOnTheStripThenTheWeakSignalNoticeCloses)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Phone phone("signal_lost");
    phone.registry("[HKCU\\Software\\Quorind\\DMB]\n\"DmInfo\"=dword:00000001\n");
    const Start first =
        phone.start(std::string(steps::kPlaying) + "advance 1500\n"
                                                   "phone signal 0\nadvance 8000\nscreenshot OUT/lost.png\n"
                                                   "phone signal 4\nadvance 2500\nscreenshot OUT/back.png\n"
                                                   "phone signal 0\nadvance 170000\n"
                                                   "screenshot OUT/still.png\n"
                                                   "closes 20000\n");
    ASSERT_EQ(first.status, 0) << first.output;
    const Shot lost = first.shot("lost"), back = first.shot("back");
    EXPECT_GT(signal_picture(lost, kNoSignalPicture), 400) << "the no-signal picture on the strip";
    EXPECT_EQ(signal_picture(back, kNoSignalPicture), 0) << "the signal is back";
    EXPECT_GT(signal_picture(first.shot("still"), kNoSignalPicture), 400) << "up until its three minutes";
    EXPECT_TRUE(first.said("popup 0x4: 전파 수신 세기가 약합니다. 잠시후 이용해 주십시오.")) << first.output;
    EXPECT_TRUE(phone.settings().ok) << "closed through the shut-down";
    // The report followed the signal: full, none (RSSI -100) and level 4.
    const std::string report = text_of(phone.root() / "COM1.txt");
    EXPECT_NE(report.find("RSSI: [-100]"), std::string::npos) << report;
    EXPECT_NE(report.find("RSSI: [-68]"), std::string::npos) << report;

    // The next start finds full signal: its serial report starts afresh.
    const Start again = phone.start("wait 30000 playback started\nadvance 3000\nscreenshot OUT/full.png\n");
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(signal_picture(again.shot("full"), kNoSignalPicture), 0);
    const std::string fresh = text_of(phone.root() / "COM1.txt");
    EXPECT_NE(fresh.find("RSSI: [-60]"), std::string::npos) << fresh;
    EXPECT_EQ(fresh.find("RSSI: [-100]"), std::string::npos) << "the earlier run's lines are gone";
    EXPECT_LT(fresh.size(), report.size());
}

// No broadcast reaches the receiver (its file is missing): the first start's scan waits
// under the settings' strip, which shows no signal (the weakest bars), not full bars.
TEST(Journey, NoBroadcastToReceiveShowsNoSignal)
{
    Phone phone("signal_no_broadcast", "/nonexistent/broadcast.ts");
    const Start s = phone.start("advance 6000\nscreenshot OUT/none.png\n");
    ASSERT_EQ(s.status, 0) << s.output;
    const Shot none = s.shot("none");
    std::string seen;
    for (uint32_t id = 2122; id <= 2129; ++id)
        seen += std::to_string(id) + ": " + std::to_string(none.count(425, 510, 475, 570, bitmap_colour(id))) + "\n";
    EXPECT_GT(none.count(425, 510, 475, 570, bitmap_colour(kWeakestPicture)), 400) << seen;
    EXPECT_EQ(none.count(425, 510, 475, 570, bitmap_colour(kFullPicture)), 0) << seen;
}

// A number typed on the pad that no service has: nothing is tuned, and a notice says so.
TEST(Journey, ANumberNoServiceHasIsSaidOnTheScreen)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Phone phone("signal_pad_41");
    const Start s = phone.start(std::string(steps::kPlaying) + steps::number_pad() + steps::pad_digit(4) +
                                steps::pad_digit(7) + steps::kPadOk + "advance 500\nscreenshot OUT/notice.png\n");
    ASSERT_EQ(s.status, 0) << s.output;
    EXPECT_TRUE(s.said("popup 0xC01D: 입력하신 번호의 채널이 없습니다.")) << s.output;
    EXPECT_EQ(s.tuned(1), -1) << "nothing else was tuned\n" << s.output;
    // The notice is on the screen (the popup's own panel picture).
    EXPECT_GT(s.shot("notice").count_near(150, 200, 330, 600, bitmap_colour(2083)), 5000);
}

// qv ended from the terminal (SIGTERM, as `kill` or a session's end sends; Ctrl-C alike)
// closes as its window does: the run's settings are kept, and the next start does not
// scan again but tunes the service watched. A second signal ends it at once.
struct Ended {
    int status = -1;
    std::string output;
};
Ended run_and_terminate(Phone& phone, const std::string& name, int signals)
{
    const fs::path dir = phone.dir(), log = dir / (name + ".log"), script = dir / (name + ".script");
    qvtest::write_file(script, std::string(steps::kPlaying) + "key 39\nwait 20000 service tuned: 12\nadvance 600000\n");
    const fs::path pack = qvtest::bin_dir().parent_path() / "respack-placeholders";
    // Waits for the second service, then sends the signals; a watchdog ends a program that
    // does not stop. The second is sent once the first has been taken and before the
    // program could close: the program is held stopped and let run a moment at a time
    // until its handler has taken the first (SIGTERM no longer caught), then given the
    // second while still held, whatever the speed of its closing. On a busy machine the
    // shell can lose the processor between letting it run and stopping it again, long
    // enough for the program to close altogether: then no second signal is sent, the run
    // says "second signal: too late" and is not judged.
    const std::string signal_it =
        signals > 1 ? "kill -STOP $pid; kill -TERM $pid; for i in $(seq 5000); do kill -CONT $pid; kill -STOP $pid; "
                      "c=$(sed -n 's/^SigCgt:[[:space:]]*//p' /proc/$pid/status 2>/dev/null); "
                      "[ -n \"$c\" ] || break; [ $(( 0x$c >> 14 & 1 )) -eq 0 ] && break; sleep 0.001; done; "
                      "for i in $(seq 1000); do st=$(sed -n 's/^State:[[:space:]]*\\(.\\).*/\\1/p' /proc/$pid/status "
                      "2>/dev/null); [ \"$st\" = T ] || [ \"$st\" = Z ] || [ -z \"$st\" ] && break; sleep 0.001; done; "
                      "if [ \"$st\" = T ]; then kill -TERM $pid; else echo 'second signal: too late'; fi; "
                      "kill -CONT $pid 2>/dev/null; "
                    : "kill -TERM $pid; ";
    const auto c = qvtest::run("QV_RESOURCE_DIR='" + pack.string() + "' QV_FRONTEND=headless QV_PHONE_ROOT='" +
                               phone.root().string() + "' QV_BROADCAST='" + (dir / "journey.ts").string() +
                               "' QV_OUT_DIR='" + (dir / name).string() + "' QV_SCRIPT='" + script.string() + "' '" +
                               (qvtest::bin_dir() / "qv").string() + "' -k205_sdmb > '" + log.string() +
                               "' 2>&1 & pid=$!; (for i in $(seq 1200); do kill -0 $pid || exit; sleep 0.1; done; kill "
                               "-KILL $pid) >/dev/null 2>&1 & "
                               "for i in $(seq 600); do grep -q 'service tuned: 12' '" +
                               log.string() + "' && break; sleep 0.1; done; sleep 1.5; " + signal_it +
                               "wait $pid; status=$?; echo \"status $status\"");
    Ended e;
    e.output = text_of(log) + c.output;
    const size_t at = c.output.rfind("status ");
    if (at != std::string::npos)
        e.status = std::atoi(c.output.c_str() + at + 7);
    return e;
}

TEST(Journey, TerminatedFromTheTerminalClosesThroughTheShutDown)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Phone phone("signal_sigterm");
    const Ended ended = run_and_terminate(phone, "first", 1);
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_NE(ended.output.find("qv: terminated: closing"), std::string::npos) << ended.output;
    const Settings kept = phone.settings();
    ASSERT_TRUE(kept.ok) << "EPGSetting.dat was written\n" << ended.output;
    EXPECT_EQ(kept.service, 12u);

    const Start again = phone.start("wait 30000 service tuned\nwait 20000 playback started\nadvance 500\n");
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.tuned(0), 12) << again.output;
    EXPECT_FALSE(again.said("scan")) << "no second scan\n" << again.output;

    // A second signal while it closes ends it at once (killed by the signal). A run that
    // closed before the second could be sent tells nothing: it is run again.
    Ended twice;
    for (int attempt = 0; attempt < 5; ++attempt) {
        twice = run_and_terminate(phone, "twice" + std::to_string(attempt), 2);
        if (twice.output.find("second signal: too late") == std::string::npos)
            break;
    }
    EXPECT_EQ(twice.output.find("second signal: too late"), std::string::npos) << twice.output;
    EXPECT_EQ(twice.status, 128 + SIGTERM) << twice.output;
}

}  // namespace
