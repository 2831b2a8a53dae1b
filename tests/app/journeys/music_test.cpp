// The music channel's panel names the song playing and the one after it at any hour of
// the day its schedule covers, not only in the hour the broadcast was written.
#include <gtest/gtest.h>

#include "journey.h"
#include "testsupport.h"

namespace {

using namespace journey;
namespace fs = std::filesystem;

// A music channel beside the journeys' services. The broadcast is written at 12:00;
// the songs at 12:00 and 15:00 are the same, and so are those at 13:00 and 16:00.
const std::string kMusicChannel =
    "\n[service]\nnumber = 22\ntype = 0x82\nprovider = QV방송\nname = QV 뮤직\npmt_pid = 0x210\n"
    "audio = radio.aac\naudio_pid = 0x211\n"
    "event = 12:00 60 | 봄날의 왈츠 | 김하늘 트리오 | genre=0x61 | item=1:김하늘 트리오 | item=2:봄날의 왈츠\n"
    "event = 13:00 60 | 바다로 가는 길 | 이서연 | genre=0x61 | item=1:이서연 | item=2:바다로 가는 길\n"
    "event = 14:00 60 | 새벽 별 | 정민수 밴드 | genre=0x61 | item=1:정민수 밴드 | item=2:새벽 별\n"
    "event = 15:00 60 | 봄날의 왈츠 | 김하늘 트리오 | genre=0x61 | item=1:김하늘 트리오 | item=2:봄날의 왈츠\n"
    "event = 16:00 60 | 바다로 가는 길 | 이서연 | genre=0x61 | item=1:이서연 | item=2:바다로 가는 길\n";

// The panel's lines "현재 | title(singer)" and "다음 | title(singer)", read across the
// phone held sideways: columns of the screen from its left edge.
struct Line {
    int left, right;
};
constexpr Line kPresent{50, 95}, kFollowing{5, 50};

// Pixels of a panel line that differ between two screens.
int differing(const Shot& a, const Shot& b, Line l)
{
    int n = 0;
    for (int x = l.left; x < l.right; ++x)
        for (int y = 100; y < 520; ++y)
            n += a.at(x, y) != b.at(x, y) ? 1 : 0;
    return n;
}

// Tunes the music channel with the phone's clock at `clock` and looks at the panel.
Shot panel_at(const fs::path& broadcast, const std::string& name, const std::string& clock)
{
    Phone phone(name, broadcast);
    const Start s =
        phone.start(std::string(steps::kPlaying) + steps::tune(22) + "advance 4000\nscreenshot OUT/panel.png\n",
                    "QV_PHONE_TIME='2026-12-12 " + clock + "'");
    EXPECT_EQ(s.status, 0) << s.output;
    EXPECT_TRUE(s.said("service tuned: 22")) << s.output;
    return s.shot("panel");
}

TEST(Journey, TheMusicChannelNamesItsSongsHoursAfterTheBroadcastWasWritten)
{
    QV_REQUIRE_TOOL("ffmpeg");
    const fs::path dir = qvtest::scratch_dir("journey_music_broadcast");
    const fs::path broadcast = make_broadcast(dir, "", kMusicChannel);
    const Shot written = panel_at(broadcast, "music-written", "12:10:00");  // the hour it was written
    const Shot later = panel_at(broadcast, "music-later", "15:10:00");      // three hours on
    const Shot none = panel_at(broadcast, "music-none", "20:10:00");        // no song in the schedule
    // Within the hour it was written the panel names the song and the next one...
    ASSERT_GT(differing(written, none, kPresent), 200);
    ASSERT_GT(differing(written, none, kFollowing), 200);
    // ...and three hours on it names the same two (the schedule repeats them).
    EXPECT_EQ(differing(later, written, kPresent), 0);
    EXPECT_EQ(differing(later, written, kFollowing), 0);
    if (!HasFailure())
        fs::remove_all(dir);
}

}  // namespace
