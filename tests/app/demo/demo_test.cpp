// The whole program on the demo broadcast (build/demo/broadcast.ts, or QV_DEMO_BROADCAST):
// a phone without device identity gets the test-reception stream, and the carousel's
// pictures and mail, the music channel and the rated channel are there to be met.
// Without the demo broadcast the tests fail under CI=true and are skipped elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// The local time of the broadcast's first time table ("YYYY-MM-DD HH:MM:SS"), or ""
// when the stream carries none. The demo is stamped with the day and hour it was made
// for, and its guide (the programmes' ratings among it) holds at that time only: the
// phone's clock is set to it, as a phone receiving the stream live would read it.
std::string broadcast_time(const fs::path& ts)
{
    const std::vector<uint8_t> b = qvtest::read_file(ts);
    for (size_t at = 0; at + 188 <= b.size(); at += 188) {
        const uint8_t* p = &b[at];
        const bool start = p[1] & 0x40;
        const unsigned pid = unsigned(p[1] & 0x1F) << 8 | p[2];
        if (p[0] != 0x47 || !start || pid != 0x14 || !(p[3] & 0x10))
            continue;
        size_t i = 4;
        if (p[3] & 0x20)
            i += 1 + size_t(p[4]);  // the adaptation field
        if (i >= 188)
            continue;
        i += 1 + size_t(p[i]);  // the pointer field
        if (i + 8 > 188 || p[i] != 0x73)
            continue;
        const uint8_t* t = p + i + 3;  // Modified Julian Date, then hour, minute, second in BCD
        const unsigned mjd = unsigned(t[0]) << 8 | t[1];
        const auto bcd = [](uint8_t v) { return int(v >> 4) * 10 + (v & 0x0F); };
        using namespace std::chrono;
        const year_month_day day{sys_days{year{1858} / November / 17} + days{mjd}};
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", int(day.year()), unsigned(day.month()),
                      unsigned(day.day()), bcd(t[2]), bcd(t[3]), bcd(t[4]));
        return text;
    }
    return "";
}

struct QvRun {
    int status = -1;
    std::string output;
    fs::path root, out;
    bool said(const std::string& text) const { return output.find("  " + text) != std::string::npos; }
};

QvRun run_qv(const std::string& name, const std::string& registry, const std::string& script)
{
    QvRun r;
    const fs::path dir = qvtest::scratch_dir("demo-" + name);
    r.root = dir / "root";
    r.out = dir / "out";
    fs::create_directories(r.root);
    if (!registry.empty())
        qvtest::write_file(r.root / "registry.txt", registry);
    std::string text = script;
    for (size_t at; (at = text.find("OUT/")) != std::string::npos;)
        text.replace(at, 4, r.out.string() + "/");
    qvtest::write_file(dir / "script", text);
    const auto c = qvtest::run("QV_PHONE_TIME='" + broadcast_time(demo_broadcast()) +
                               "' QV_FRONTEND=headless QV_PHONE_ROOT='" + r.root.string() + "' QV_BROADCAST='" +
                               demo_broadcast().string() + "' QV_OUT_DIR='" + r.out.string() + "' QV_SCRIPT='" +
                               (dir / "script").string() + "' " + (qvtest::bin_dir() / "qv").string() + " -k205_sdmb");
    r.status = c.status;
    r.output = c.output;
    return r;
}

double wav_rms(const fs::path& wav)
{
    const std::vector<uint8_t> b = qvtest::read_file(wav);
    double sum = 0;
    size_t n = 0;
    for (size_t i = 44; i + 1 < b.size(); i += 2, ++n) {
        const int16_t v = int16_t(b[i] | b[i + 1] << 8);
        sum += double(v) * v;
    }
    return n ? std::sqrt(sum / double(n)) : 0;
}

// Pixels of a screenshot near a colour (each channel within 40).
int pixels_near(const fs::path& png, uint32_t colour)
{
    const std::vector<uint8_t> rgb = qvtest::png_rgb(png);
    if (rgb.empty())
        return -1;
    int n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        bool near = true;
        for (int c = 0; c < 3; ++c)
            near = near && std::abs(int(rgb[i + size_t(c)]) - int(colour >> (16 - 8 * c) & 0xFF)) <= 40;
        n += near;
    }
    return n;
}

size_t pictures_listed(const fs::path& out)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(qvtest::read_file(out / "pictures.txt").data()),
                                      qvtest::read_file(out / "pictures.txt").size()));
    std::string line;
    size_t n = 0;
    while (std::getline(in, line))
        n += !line.empty() && line[0] != '#';
    return n;
}

#define REQUIRE_DEMO()                                                                                                 \
    do {                                                                                                               \
        if (!fs::exists(demo_broadcast())) {                                                                           \
            if (qvtest::in_ci())                                                                                       \
                FAIL() << "no demo broadcast at " << demo_broadcast() << " (make demo)";                               \
            GTEST_SKIP() << "no demo broadcast at " << demo_broadcast() << " (make demo)";                             \
        }                                                                                                              \
        ASSERT_NE(broadcast_time(demo_broadcast()), "") << "no time table in " << demo_broadcast();                    \
    } while (0)

TEST(Demo, APhoneWithoutIdentitySeesTestPicturesWithSound)
{
    REQUIRE_DEMO();
    QV_REQUIRE_TOOL("ffmpeg");
    const QvRun r = run_qv("test-reception", "[HKLM\\System\\State\\Hardware\\Vexa]\n\"IMEI\"=dword:00000000\n",
                           "wait 30000 first picture\nwait 30000 first sound\nadvance 4000\nscreenshot OUT/bars.png\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.said("test reception")) << r.output;
    EXPECT_TRUE(r.said("service tuned: 1 양산테스트")) << r.output;
    // Colour bars at 15 pictures a second, and the 1 kHz tone.
    EXPECT_GT(pictures_listed(r.out), size_t(30));
    EXPECT_GT(pixels_near(r.out / "bars.png", 0xBFBF00), 5000);  // the yellow bar
    EXPECT_GT(wav_rms(r.out / "sound-1.wav"), 1000.0);
}

TEST(Demo, TheCarouselMusicAndRatedChannelsShow)
{
    REQUIRE_DEMO();
    // News, then on to the music channel 22 (after 12, 13, 21) and the rated channel 14.
    const QvRun r = run_qv("content", "",
                           "wait 60000 playback started\nadvance 8000\n"
                           "key 39\nwait 20000 service tuned: 12\nadvance 1000\n"
                           "key 39\nwait 20000 service tuned: 13\nadvance 1000\n"
                           "key 39\nwait 20000 service tuned: 21\nadvance 1000\n"
                           "key 39\nwait 20000 service tuned: 22\nadvance 3000\n"
                           "key 39\nwait 20000 popup 0x100\nadvance 500\n");
    ASSERT_EQ(r.status, 0) << r.output;
    // The carousel's channel pictures, banners and picture mail reached the storage.
    const fs::path qv = r.root / "Vexa Store" / "QV";
    for (const char* f : {"common/CLI-01.jpg", "common/CLI-03.jpg", "common/ACBI-F-01.jpg", "common/ACBI-F-02.jpg",
                          "메일/QVMAIL01.jpg", "메일/QVMAIL02.png", "메일/QVMAIL03.gif"})
        EXPECT_TRUE(fs::exists(qv / f)) << f;
    // The music channel was heard; the rated channel asked before tuning.
    EXPECT_TRUE(r.said("service tuned: 22 QV 뮤직")) << r.output;
    EXPECT_TRUE(r.said("popup 0x100")) << r.output;
    EXPECT_FALSE(r.said("service tuned: 14")) << r.output;
}

}  // namespace
