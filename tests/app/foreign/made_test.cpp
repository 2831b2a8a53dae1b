// The whole program on transport streams made by common tools at test time: the demo
// broadcast re-multiplexed by ffmpeg, x264 Baseline pictures with AAC-LC at 44.1 and
// 32 kHz or MPEG audio, sound-only services with and without an SDT, and streams cut
// down until nothing of a service plays. The real program runs headless on each
// (QV_BROADCAST), on the real clock: what can be played is shown and heard, what cannot
// is said in the report and on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

fs::path demo_broadcast()
{
    const char* given = std::getenv("QV_DEMO_BROADCAST");
    return given ? fs::path(given) : qvtest::bin_dir() / ".." / "demo" / "broadcast.ts";
}

// "qv: <ms> ms  <text>" -> (ms, text)
std::vector<std::pair<long, std::string>> report(const std::string& output)
{
    std::vector<std::pair<long, std::string>> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(" ms  ");
        if (line.rfind("qv:", 0) == 0 && at != std::string::npos)
            out.emplace_back(std::atol(line.c_str() + 3), line.substr(at + 5));
    }
    return out;
}

// Pictures shown from `from_ms` on (pictures.txt: "ms md5" per picture).
int pictures_after(const fs::path& list, long from_ms)
{
    const std::vector<uint8_t> b = qvtest::read_file(list);
    std::istringstream in(std::string(b.begin(), b.end()));
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        n += !line.empty() && line[0] != '#' && std::atol(line.c_str()) >= from_ms;
    return n;
}

// Largest sample of a 16-bit PCM WAV file, after its header.
int wav_peak(const fs::path& wav)
{
    const std::vector<uint8_t> b = qvtest::read_file(wav);
    int peak = 0;
    for (size_t i = 44; i + 1 < b.size(); i += 2)
        peak = std::max(peak, std::abs(int(int16_t(b[i] | b[i + 1] << 8))));
    return peak;
}

// The stream without the packets of these PIDs.
void drop_pids(const fs::path& in, const fs::path& out, const std::set<int>& pids)
{
    const std::vector<uint8_t> b = qvtest::read_file(in);
    std::vector<uint8_t> kept;
    for (size_t i = 0; i + 188 <= b.size(); i += 188)
        if (!pids.count((b[i + 1] & 0x1F) << 8 | b[i + 2]))
            kept.insert(kept.end(), b.begin() + long(i), b.begin() + long(i + 188));
    qvtest::write_file(out, kept);
}

// The stream with the CRC of every section that starts in a packet of this PID broken
// (sections that fit in their packet, as ffmpeg's PMT does).
void break_crcs(const fs::path& ts, int pid)
{
    std::vector<uint8_t> b = qvtest::read_file(ts);
    for (size_t i = 0; i + 188 <= b.size(); i += 188) {
        uint8_t* p = b.data() + i;
        if (((p[1] & 0x1F) << 8 | p[2]) != pid || !(p[1] & 0x40) || (p[3] & 0x30) != 0x10)
            continue;
        const size_t section = 5 + p[4];
        const size_t last = section + 3 + ((p[section + 1] & 0x0F) << 8 | p[section + 2]) - 1;
        if (last < 188)
            p[last] ^= 0xFF;
    }
    qvtest::write_file(ts, b);
}

const std::string kTone = " -f lavfi -i sine=frequency=440:sample_rate=";
std::string pictures(const char* size, int rate)
{
    return " -f lavfi -i testsrc=size=" + std::string(size) + ":rate=" + std::to_string(rate);
}
// ffmpeg's transport stream: its PMT on PID 0x1000, the first stream on 0x100, the
// second on 0x101; its SDT types the service as television.
const std::string kX264 = " -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 15";

struct Made {
    std::string name;
    std::string ffmpeg;      // the ffmpeg arguments that make it (from the inputs on)
    std::set<int> dropped;   // PIDs taken out afterwards
    int min_pictures;        // shown once the service is tuned
    bool heard;              // its sound reaches the output above silence
    std::string line;        // a report line that must be there ("" none)
    bool from_demo = false;  // made from the demo broadcast
    int broken_crcs = -1;    // the PID whose sections' CRCs are broken afterwards
};

void PrintTo(const Made& m, std::ostream* os) { *os << m.name; }

class Made_ : public ::testing::TestWithParam<Made> {};

TEST_P(Made_, PlaysWhatCanBePlayedAndSaysWhatCannot)
{
    const Made& m = GetParam();
    QV_REQUIRE_TOOL("ffmpeg");
    if (m.from_demo && !fs::exists(demo_broadcast())) {
        if (qvtest::in_ci())
            FAIL() << "no demo broadcast at " << demo_broadcast() << " (make demo)";
        GTEST_SKIP() << "no demo broadcast at " << demo_broadcast() << " (make demo)";
    }
    const fs::path dir = qvtest::scratch_dir("foreign-made-" + m.name);
    const fs::path root = dir / "root", out = dir / "out", ts = dir / "made.ts";
    fs::create_directories(root);
    const std::string input = m.from_demo ? " -i '" + demo_broadcast().string() + "'" : "";
    ASSERT_EQ(qvtest::run("ffmpeg -nostdin -v error -y" + input + m.ffmpeg + " -f mpegts '" + ts.string() + "'").status,
              0);
    if (!m.dropped.empty())
        drop_pids(ts, ts, m.dropped);
    if (m.broken_crcs >= 0)
        break_crcs(ts, m.broken_crcs);

    std::string script = "wait 60000 scan done\n";
    if (!m.line.empty())
        script += "wait 30000 " + m.line + "\nadvance 2000\n";
    else
        script += "wait 30000 first sound\nadvance 8000\n";
    script += "screenshot " + (out / "screen.png").string() + "\n";
    qvtest::write_file(dir / "script", script);
    const auto r = qvtest::run("QV_FRONTEND=headless QV_PHONE_ROOT='" + root.string() + "' QV_BROADCAST='" +
                               ts.string() + "' QV_OUT_DIR='" + out.string() + "' QV_SCRIPT='" +
                               (dir / "script").string() + "' " + (qvtest::bin_dir() / "qv").string() + " -k205_sdmb");
    ASSERT_EQ(r.status, 0) << r.output;
    long tuned = -1;
    for (const auto& [ms, text] : report(r.output))
        if (tuned < 0 && text.rfind("service tuned: ", 0) == 0)
            tuned = ms;
    ASSERT_GE(tuned, 0) << r.output;
    EXPECT_GE(pictures_after(out / "pictures.txt", tuned + 500), m.min_pictures) << r.output;
    if (m.heard) {
        EXPECT_GT(wav_peak(out / "sound-1.wav"), 1000) << r.output;
    } else {
        EXPECT_FALSE(fs::exists(out / "sound-1.wav") && wav_peak(out / "sound-1.wav") > 0) << r.output;
    }
}

INSTANTIATE_TEST_SUITE_P(, Made_,
                         ::testing::Values(
                             // The demo's channel 11 on its own, and the whole demo in one service, as ffmpeg
                             // writes them: video PES of unbounded length, its own tables.
                             Made{"demo_channel11", " -map 0:p:11 -c copy", {}, 60, true, "", true},
                             Made{"demo_whole", " -map 0 -c copy -ignore_unknown", {}, 60, true, "", true},
                             // x264 Baseline (slices after 3-byte start codes) with AAC-LC at 44.1 and 32 kHz,
                             // and at 640x480 with MPEG-1 Layer II.
                             Made{"x264_aac44",
                                  pictures("320x240", 15) + kTone + "44100 -t 8" + kX264 + " -c:a aac -b:a 96k",
                                  {},
                                  60,
                                  true,
                                  ""},
                             Made{"x264_aac32",
                                  pictures("320x240", 15) + kTone + "32000 -t 8" + kX264 + " -c:a aac -b:a 64k",
                                  {},
                                  60,
                                  true,
                                  ""},
                             Made{"x264_mp2",
                                  pictures("640x480", 25) + kTone + "48000 -t 8" + kX264 + " -c:a mp2 -b:a 192k",
                                  {},
                                  80,
                                  true,
                                  ""},
                             // Sound only: AAC in a service the SDT calls television (ffmpeg's default), MPEG
                             // audio with no SDT at all, and a television service whose video is never sent.
                             Made{"aac_only", kTone + "48000 -t 8 -c:a aac -b:a 96k", {}, 0, true, ""},
                             Made{"mp2_without_sdt", kTone + "48000 -t 8 -c:a mp2 -b:a 192k", {0x11}, 0, true, ""},
                             Made{"video_never_sent",
                                  pictures("320x240", 15) + kTone + "44100 -t 8" + kX264 + " -c:a aac",
                                  {0x100},
                                  0,
                                  true,
                                  ""},
                             // Nothing plays: the streams are announced but not sent; the PMT never comes.
                             Made{"streams_never_sent",
                                  pictures("320x240", 15) + kTone + "44100 -t 8" + kX264 + " -c:a aac",
                                  {0x100, 0x101},
                                  0,
                                  false,
                                  "service not played: its streams are announced but none of them is sent"},
                             Made{"pmt_never_sent",
                                  pictures("320x240", 15) + kTone + "44100 -t 8" + kX264 + " -c:a aac",
                                  {0x1000},
                                  0,
                                  false,
                                  "service not played: its programme map (PMT) never came"},
                             Made{"pmt_damaged",
                                  pictures("320x240", 15) + kTone + "44100 -t 8" + kX264 + " -c:a aac",
                                  {},
                                  0,
                                  false,
                                  "service not played: every copy of its programme map (PMT) fails its CRC",
                                  false,
                                  0x1000}),
                         [](const ::testing::TestParamInfo<Made>& info) { return info.param.name; });

// A broadcast file that is not there is named on the terminal, in one line.
TEST(Foreign, AMissingBroadcastIsSaidOnTheTerminal)
{
    const fs::path dir = qvtest::scratch_dir("foreign-missing");
    fs::create_directories(dir / "root");
    qvtest::write_file(dir / "script", "advance 3000\n");
    const fs::path missing = dir / "no-such-broadcast.ts";
    const auto r =
        qvtest::run("QV_FRONTEND=headless QV_PHONE_ROOT='" + (dir / "root").string() + "' QV_BROADCAST='" +
                    missing.string() + "' QV_OUT_DIR='" + (dir / "out").string() + "' QV_SCRIPT='" +
                    (dir / "script").string() + "' " + (qvtest::bin_dir() / "qv").string() + " -k205_sdmb 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string said = "qv: no broadcast to play: cannot open " + missing.string();
    const size_t at = r.output.find(said);
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(said, at + 1), std::string::npos) << "said more than once:\n" << r.output;
}

}  // namespace
