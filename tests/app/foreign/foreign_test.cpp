// The whole program on broadcasts made elsewhere (tests/data/foreign): the real program
// headless on each capture (QV_BROADCAST), on the real clock. The scan must end, the
// services must be listed under the names ffprobe reads from the same stream, the sound
// of the service tuned must be heard, and the program must say why it shows no pictures
// (in its report and where the pictures would be), never leaving a black, silent screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

struct Capture {
    std::string file;
    std::string refusal;  // the start of the report line that says what is not shown
    int steps;            // Right-key steps after the first service (to list them all)
    bool mpeg_audio;      // the first service's sound is MPEG audio (recorded too, as AAC is)
};

void PrintTo(const Capture& c, std::ostream* os) { *os << c.file; }

// The report lines' texts ("qv: <ms> ms  <text>").
std::vector<std::string> report_texts(const std::string& output)
{
    std::vector<std::string> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(" ms  ");
        if (line.rfind("qv:", 0) == 0 && at != std::string::npos)
            out.push_back(line.substr(at + 5));
    }
    return out;
}

// Programme number -> service name as ffprobe reads them (empty for a programme
// without a service name).
std::map<int, std::string> ffprobe_services(const fs::path& ts)
{
    std::map<int, std::string> out;
    const auto r = qvtest::run("ffprobe -v quiet -show_entries program=program_num:program_tags=service_name "
                               "-of flat '" +
                               ts.string() + "'");
    // programs.program.K.program_num=N, then programs.program.K.tags.service_name="NAME"
    std::istringstream in(r.output);
    std::string line;
    int number = -1;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key.size() >= 12 && key.compare(key.size() - 12, 12, ".program_num") == 0) {
            number = std::stoi(value);
            out[number];
        } else if (number >= 0 && key.find(".tags.service_name") != std::string::npos && value.size() >= 2) {
            out[number] = value.substr(1, value.size() - 2);
        }
    }
    return out;
}

// The level ffmpeg decodes for the first sound of a programme, as a root mean square.
double reference_rms(const fs::path& ts, int program)
{
    const auto r = qvtest::run("ffmpeg -nostdin -v info -i '" + ts.string() + "' -map 0:p:" + std::to_string(program) +
                               ":a:0 -af volumedetect -f null - 2>&1");
    const size_t at = r.output.find("mean_volume: ");
    if (at == std::string::npos)
        return 0;
    return 32768.0 * std::pow(10.0, std::stod(r.output.substr(at + 13)) / 20.0);
}

// Root mean square of a 16-bit PCM WAV file's samples after its header.
double wav_rms(const fs::path& wav)
{
    const std::vector<uint8_t> b = qvtest::read_file(wav);
    if (b.size() <= 44)
        return 0;
    double sum = 0;
    size_t n = 0;
    for (size_t i = 44; i + 1 < b.size(); i += 2, ++n) {
        const int16_t v = int16_t(b[i] | b[i + 1] << 8);
        sum += double(v) * v;
    }
    return n ? std::sqrt(sum / double(n)) : 0;
}

// White pixels of a screenshot (the text said in the video window is white).
int white_pixels(const fs::path& png)
{
    const std::vector<uint8_t> rgb = qvtest::png_rgb(png);
    if (rgb.empty())
        return -1;
    int n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        n += rgb[i] == 255 && rgb[i + 1] == 255 && rgb[i + 2] == 255;
    return n;
}

class Foreign : public ::testing::TestWithParam<Capture> {};

TEST_P(Foreign, WholeProgram)
{
    QV_REQUIRE_TOOL("ffprobe");
    QV_REQUIRE_TOOL("ffmpeg");
    const Capture& c = GetParam();
    const fs::path ts = qvtest::testdata("foreign/" + c.file);
    const std::map<int, std::string> expected = ffprobe_services(ts);
    ASSERT_FALSE(expected.empty()) << "ffprobe lists no programme in " << ts;

    const fs::path dir = qvtest::scratch_dir("foreign-" + c.file);
    const fs::path root = dir / "root", out = dir / "out";
    fs::create_directories(root);
    // The scan, the first service's sound and the notice, a look at the screen, then
    // every other service once.
    // The volume keys first take the sound to full volume, where it is the decoder's own level.
    std::string script = "wait 60000 scan done\nkey 117\nkey 117\nkey 117\nkey 117\nkey 117\n"
                         "wait 40000 first sound\nwait 40000 " +
                         c.refusal + "\nadvance 3000\nscreenshot " + (out / "notice.png").string() + "\n";
    if (c.mpeg_audio)
        script += "key 196\nadvance 1500\n";  // the record key
    for (int i = 0; i < c.steps; ++i)
        script += "key 39\nadvance 1500\n";
    const fs::path script_file = dir / "script";
    qvtest::write_file(script_file, script);
    const auto r = qvtest::run("QV_FRONTEND=headless QV_PHONE_ROOT='" + root.string() + "' QV_BROADCAST='" +
                               ts.string() + "' QV_OUT_DIR='" + out.string() + "' QV_SCRIPT='" + script_file.string() +
                               "' " + (qvtest::bin_dir() / "qv").string() + " -k205_sdmb");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> lines = report_texts(r.output);

    // Every service listed, and each tuned under its own name (names are cut to 28
    // bytes; a programme without a name is called by its number).
    std::set<std::string> tuned;
    for (const std::string& t : lines)
        if (t.rfind("service tuned: ", 0) == 0)
            tuned.insert(t.substr(15));
    std::set<std::string> wanted;
    for (const auto& [number, name] : expected) {
        const std::string channel = std::to_string(number % 100);
        wanted.insert(channel + " " + (name.empty() ? "서비스 " + std::to_string(number) : name.substr(0, 28)));
    }
    EXPECT_EQ(tuned, wanted) << r.output;
    bool scan_done = false;
    for (const std::string& t : lines)
        scan_done |= t == "scan done with " + std::to_string(expected.size()) + " services";
    EXPECT_TRUE(scan_done) << r.output;

    // The first service's sound was heard at its level, and its pictures' absence
    // explained where they would be.
    int first = -1;
    for (const std::string& t : lines)
        if (first < 0 && t.rfind("service tuned: ", 0) == 0)
            first = std::stoi(t.substr(15));
    int program = -1;
    for (const auto& [number, name] : expected)
        if (number % 100 == first)
            program = number;
    ASSERT_GE(program, 0) << r.output;
    const double reference = reference_rms(ts, program);
    ASSERT_GT(reference, 0.0);
    const double heard = wav_rms(out / "sound-1.wav");
    EXPECT_GT(heard, 0.4 * reference) << "reference " << reference;
    EXPECT_LT(heard, 2.0 * reference) << "reference " << reference;
    EXPECT_GT(white_pixels(out / "notice.png"), 500);
    // A service whose pictures are not shown is not recorded (the recording would keep
    // no picture of it): the record key is refused with the not-recordable notice.
    if (c.mpeg_audio) {
        bool refused = false, started = false;
        for (const std::string& t : lines) {
            refused |= t.rfind("popup 0xB001", 0) == 0;
            started |= t.rfind("recording started", 0) == 0;
        }
        EXPECT_TRUE(refused) << r.output;
        EXPECT_FALSE(started) << r.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , Foreign,
    ::testing::Values(
        Capture{"capture-064.ts", "video not shown: H.264 Constrained Baseline 1920x1080: larger than the 800x640", 0,
                true},
        Capture{"capture-072.ts", "video not shown: H.264 High 1024x576: larger than the 800x640", 0, false},
        Capture{"capture-108.ts", "video not shown: MPEG-2 video: the receiver shows H.264 video only", 7, true}),
    [](const ::testing::TestParamInfo<Capture>& info) {
        std::string n = info.param.file.substr(0, info.param.file.find('.'));
        n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
        return n;
    });

}  // namespace
