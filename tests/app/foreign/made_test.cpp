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

uint32_t crc32_mpeg(const std::vector<uint8_t>& d)
{
    uint32_t c = 0xFFFFFFFF;
    for (uint8_t b : d) {
        c ^= uint32_t(b) << 24;
        for (int i = 0; i < 8; ++i)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    }
    return c;
}

// A long-form section of this table id and extension around `body`, with its CRC.
std::vector<uint8_t> section(uint8_t table, uint16_t extension, const std::vector<uint8_t>& body)
{
    const size_t length = 5 + body.size() + 4;
    std::vector<uint8_t> s = {
        table, uint8_t(0xB0 | length >> 8), uint8_t(length), uint8_t(extension >> 8), uint8_t(extension), 0xC1, 0, 0};
    s.insert(s.end(), body.begin(), body.end());
    const uint32_t crc = crc32_mpeg(s);
    for (int shift : {24, 16, 8, 0})
        s.push_back(uint8_t(crc >> shift));
    return s;
}

// The stream with its PAT and SDT replaced: `count` programmes (PMT PIDs 0x1000 on, of
// which only ffmpeg's first is sent), each a radio service "Radio N" in the SDT.
void announce_programmes(const fs::path& ts, int count)
{
    std::vector<uint8_t> pat, sdt = {0x00, 0x01, 0xFF};
    for (int i = 0; i < count; ++i) {
        const uint16_t number = uint16_t(i + 1), pid = uint16_t(0xE000 | (0x1000 + i));
        pat.insert(pat.end(), {uint8_t(number >> 8), uint8_t(number), uint8_t(pid >> 8), uint8_t(pid)});
        const std::string name = "Radio " + std::to_string(number);
        std::vector<uint8_t> d = {0x48, uint8_t(3 + name.size()), 0x02, 0x00, uint8_t(name.size())};
        d.insert(d.end(), name.begin(), name.end());
        sdt.insert(sdt.end(),
                   {uint8_t(number >> 8), uint8_t(number), 0xFC, uint8_t(0x80 | d.size() >> 8), uint8_t(d.size())});
        sdt.insert(sdt.end(), d.begin(), d.end());
    }
    const std::vector<uint8_t> sections[2] = {section(0x00, 1, pat), section(0x42, 1, sdt)};
    const std::vector<uint8_t> b = qvtest::read_file(ts);
    std::vector<uint8_t> out;
    uint8_t continuity[2] = {0, 0};
    for (size_t i = 0; i + 188 <= b.size(); i += 188) {
        const int pid = (b[i + 1] & 0x1F) << 8 | b[i + 2];
        if (pid != 0x00 && pid != 0x11) {
            out.insert(out.end(), b.begin() + long(i), b.begin() + long(i + 188));
            continue;
        }
        const int k = pid == 0 ? 0 : 1;
        std::vector<uint8_t> data = {0x00};  // pointer_field
        data.insert(data.end(), sections[k].begin(), sections[k].end());
        for (size_t at = 0; at < data.size(); at += 184) {
            out.insert(out.end(), {0x47, uint8_t((at == 0 ? 0x40 : 0) | pid >> 8), uint8_t(pid),
                                   uint8_t(0x10 | (continuity[k]++ & 0x0F))});
            const size_t n = std::min<size_t>(184, data.size() - at);
            out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
            out.insert(out.end(), 184 - n, 0xFF);
        }
    }
    qvtest::write_file(ts, out);
}

const std::string kTone = " -f lavfi -i sine=frequency=440:sample_rate=";
std::string pictures(const char* size, int rate)
{
    return " -f lavfi -i testsrc=size=" + std::string(size) + ":rate=" + std::to_string(rate);
}
// ffmpeg's transport stream: its PMT on PID 0x1000, the first stream on 0x100, the
// second on 0x101; its SDT types the service as television.
const std::string kX264 = " -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 15";
// A small television service (x264 pictures, AAC tone) that the cases below spoil in one way each.
const std::string kSmallTv = pictures("320x240", 15) + kTone + "44100 -t 8" + kX264 + " -c:a aac";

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
    // Made from the inputs on the command line alone, it is made once for every case that asks for it.
    const std::string make = "ffmpeg -nostdin -v error -y" + input + m.ffmpeg + " -f mpegts";
    ASSERT_EQ((m.from_demo ? qvtest::run(make + " '" + ts.string() + "'") : qvtest::make_with_peer(make, ts)).status, 0);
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
                                  kSmallTv,
                                  {0x100},
                                  0,
                                  true,
                                  ""},
                             // Nothing plays: the streams are announced but not sent; the PMT never comes.
                             Made{"streams_never_sent",
                                  kSmallTv,
                                  {0x100, 0x101},
                                  0,
                                  false,
                                  "service not played: its streams are announced but none of them is sent"},
                             Made{"pmt_never_sent",
                                  kSmallTv,
                                  {0x1000},
                                  0,
                                  false,
                                  "service not played: its programme map (PMT) never came"},
                             Made{"pmt_damaged",
                                  kSmallTv,
                                  {},
                                  0,
                                  false,
                                  "service not played: every copy of its programme map (PMT) fails its CRC",
                                  false,
                                  0x1000}),
                         [](const ::testing::TestParamInfo<Made>& info) { return info.param.name; });

// A PAT of 20 programmes, an SDT that names them all as radio, and one PMT: the scan
// cannot read every PMT; when its watchdog gives up it lists the 20 services that
// arrived. The first plays; the next, whose PMT never came, says so.
TEST(Foreign, ServicesWhosePmtsNeverCameAreListedAndSaySoWhenTuned)
{
    QV_REQUIRE_TOOL("ffmpeg");
    const fs::path dir = qvtest::scratch_dir("foreign-twenty");
    const fs::path root = dir / "root", out = dir / "out", ts = dir / "made.ts";
    fs::create_directories(root);
    ASSERT_EQ(qvtest::run("ffmpeg -nostdin -v error -y" + kTone + "48000 -t 8 -c:a aac -b:a 96k -f mpegts '" +
                          ts.string() + "'")
                  .status,
              0);
    announce_programmes(ts, 20);
    qvtest::write_file(dir / "script", "wait 60000 scan done\nwait 20000 first sound\nadvance 2000\nkey 39\n"
                                       "wait 30000 service not played\nadvance 500\n");
    const auto r = qvtest::run("QV_FRONTEND=headless QV_PHONE_ROOT='" + root.string() + "' QV_BROADCAST='" +
                               ts.string() + "' QV_OUT_DIR='" + out.string() + "' QV_SCRIPT='" +
                               (dir / "script").string() + "' " + (qvtest::bin_dir() / "qv").string() + " -k205_sdmb");
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> lines;
    for (const auto& [ms, text] : report(r.output))
        lines.push_back(text);
    auto said = [&](const std::string& t) { return std::find(lines.begin(), lines.end(), t) != lines.end(); };
    EXPECT_TRUE(said("scan done with 20 services")) << r.output;
    EXPECT_TRUE(said("service tuned: 1 Radio 1")) << r.output;
    EXPECT_TRUE(said("service tuned: 2 Radio 2")) << r.output;
    EXPECT_TRUE(said("service not played: its programme map (PMT) never came")) << r.output;
    EXPECT_GT(wav_peak(out / "sound-1.wav"), 1000) << r.output;
}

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
