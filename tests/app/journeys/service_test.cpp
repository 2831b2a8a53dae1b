// The service watched last comes back: whatever kind of service was watched, and from
// wherever the program was closed (the live picture, an overlay screen, a recording, the
// playback of a recording), the next start tunes it again.
#include <gtest/gtest.h>

#include "journey.h"
#include "testsupport.h"

namespace {

using namespace journey;
namespace fs = std::filesystem;

struct Case {
    const char* name;
    int service;        // the service watched when the program is closed
    std::string reach;  // from the first service playing to that service
    std::string then;   // what the person does before closing
    bool video;         // a picture comes (else the sound only)
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The next service, once its picture shows.
std::string to_twelve()
{
    return "key 39\nwait 20000 service tuned: 12\nwait 20000 channel change (key 39): first picture\nadvance 1500\n";
}

const Case kCases[] = {
    {"TvService", 12, to_twelve(), "", true},
    {"RadioService", 21, steps::tune(21) + "advance 2500\n", "", false},
    {"PremiumService", 31, steps::tune(31) + "advance 2500\n", "", true},
    {"FromTheGuide", 12, to_twelve(), steps::kGuide, true},
    {"FromTheStorageBox", 12, to_twelve(), steps::kStorageBox, true},
    {"FromTheSettings", 12, to_twelve(), steps::kSettings, true},
    {"DuringARecording", 12, to_twelve(), "key 196\nwait 20000 recording started\nadvance 2500\n", true},
    // The storage box plays the first row of its list: the recording just made.
    {"DuringPlaybackOfARecording", 12, to_twelve(),
     steps::record(2500) + steps::kStorageBox + "tap 383 550\nadvance 2500\n", true},
};

class ClosedAndStartedAgain : public ::testing::TestWithParam<Case> {};

TEST_P(ClosedAndStartedAgain, ComesBackOnTheSameService)
{
    QV_REQUIRE_TOOL("ffmpeg");
    const Case& c = GetParam();
    Phone phone(c.name);
    const Start first = phone.start(std::string(steps::kPlaying) + c.reach + c.then);
    ASSERT_EQ(first.status, 0) << first.output;
    ASSERT_TRUE(first.said("service tuned: " + std::to_string(c.service))) << first.output;

    const Start again = phone.start("wait 30000 service tuned\nwait 20000 playback started\nadvance 1500\n"
                                    "screenshot OUT/again.png\n");
    ASSERT_EQ(again.status, 0) << again.output;
    // The one service tuned at the start is the one watched last, with its picture or
    // its sound.
    EXPECT_EQ(again.tuned(0), c.service) << again.output;
    EXPECT_EQ(again.tuned(1), -1) << again.output;
    EXPECT_TRUE(again.said(c.video ? "first picture" : "first sound")) << again.output;
    EXPECT_EQ(phone.settings().service, uint32_t(c.service));

    if (std::string(c.name) == "DuringARecording") {
        // The recording closed with the program is kept, whole enough to be played.
        const auto mp4 = phone.stored(".mp4");
        ASSERT_EQ(mp4.size(), 1u);
        EXPECT_GT(fs::file_size(mp4[0]), 20000u);
        const auto probe =
            qvtest::run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + mp4[0].string() + "'");
        EXPECT_EQ(probe.status, 0);
        EXPECT_GT(std::atof(probe.output.c_str()), 1.5) << probe.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Journey, ClosedAndStartedAgain, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Test reception, entered by its hidden sequence on the number pad (two zeros, then
// 8305): the next start is in test reception again, on its fixed service with the
// signal monitor over the picture.
TEST(Journey, TestReceptionComesBackAfterARestart)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Phone phone("test_reception");
    std::string sequence = steps::number_pad() + steps::pad_digit(0) + steps::pad_digit(0);
    for (int d : {8, 3, 0, 5})
        sequence += steps::pad_digit(d);
    const Start first =
        phone.start(std::string(steps::kPlaying) + sequence + "wait 20000 test reception\nadvance 2000\n");
    ASSERT_EQ(first.status, 0) << first.output;
    ASSERT_TRUE(first.said("service tuned: 1 ")) << "the fixed test-reception service\n" << first.output;

    const Start again = phone.start("wait 30000 service tuned\nadvance 2000\nscreenshot OUT/again.png\n");
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.tuned(0), 1) << again.output;
    // The signal monitor's black box over the lower right of the picture.
    const Shot s = again.shot("again");
    ASSERT_EQ(s.width, 480);
    EXPECT_GT(s.count_near(160, 410, 410, 780, 0x000000, 8), 50000);
}

}  // namespace
