// The sound a person hears: the volume from the phone's keys, the remote and the control
// bar, kept over a restart; the etiquette mode and the earphone; and the picture a radio
// service shows instead of video.
#include <gtest/gtest.h>

#include <cstdio>

#include "journey.h"
#include "testsupport.h"

namespace {

using namespace journey;
namespace fs = std::filesystem;

// A script with its own time line: the milliseconds its advances add up to after the
// service started playing, so that the sound can be measured between the presses.
class Timed {
public:
    explicit Timed(std::string start = steps::kPlaying) : m_text(std::move(start)) {}
    Timed& step(const std::string& s)
    {
        m_text += s;
        return *this;
    }
    Timed& advance(uint64_t ms)
    {
        m_text += "advance " + std::to_string(ms) + "\n";
        m_t += ms;
        return *this;
    }
    // Steps that take `ms` of the script's time in advances of their own.
    Timed& timed(const std::string& s, uint64_t ms)
    {
        m_text += s;
        m_t += ms;
        return *this;
    }
    // A quiet span of `ms` after the last change: the window measured is its part from
    // 700 ms in (the change has reached the speaker) to 200 ms before its end.
    Timed& hold(uint64_t ms, std::pair<uint64_t, uint64_t>* window)
    {
        *window = {m_t + 700, m_t + ms - 200};
        return advance(ms);
    }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    uint64_t m_t = 0;
};

using Window = std::pair<uint64_t, uint64_t>;

// The level of the sound in a window of the script's time line (from the end of the
// start's kPlaying steps, 300 ms after "playback started").
double level(const Start& s, const Window& w)
{
    const e2e::Line playing = s.line("playback started");
    if (playing.text.empty())
        return -1;
    const uint64_t t0 = playing.ms + 300;
    return s.level(t0 + w.first, t0 + w.second);
}

std::string repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// The phone's volume keys (the desktop's PageDown and PageUp): three steps down halve the
// sound at least, two up make it louder again; the level is kept over a restart, in the
// settings file and in the sound.
TEST(Journey, VolumeKeysChangeTheSoundAndTheLevelIsKept)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Phone phone("volume_keys");
    Window before, down, up;
    Timed script;
    script.hold(2500, &before)
        .timed(repeat("key 118\nadvance 300\n", 3), 900)
        .hold(2500, &down)
        .timed(repeat("key 117\nadvance 300\n", 2), 600)
        .hold(2500, &up);
    const Start first = phone.start(script.text());
    ASSERT_EQ(first.status, 0) << first.output;
    const double a = level(first, before), b = level(first, down), c = level(first, up);
    ASSERT_GT(a, 300) << "no sound before the keys";
    EXPECT_LE(b, a * 0.55) << "three steps down: " << a << " -> " << b;
    EXPECT_GT(c, b * 1.3) << "two steps up: " << b << " -> " << c;
    EXPECT_LT(c, a) << "still below the start";
    const int kept = phone.settings().volume;
    EXPECT_EQ(kept, 6 - 3 + 2);

    Window again_window;
    Timed again;
    again.hold(2500, &again_window);
    const Start second = phone.start(again.text());
    ASSERT_EQ(second.status, 0) << second.output;
    const double d = level(second, again_window);
    EXPECT_NEAR(d, c, c * 0.2) << "the level after the restart";
    EXPECT_EQ(phone.settings().volume, kept);
}

// A drag along the control bar's volume bar down to its low end (level 0), wavering
// across the bar by a few pixels as a finger does.
constexpr char kDragToTheBarsLowEnd[] = "pen down 119 400\nadvance 50\npen move 121 340\nadvance 50\n"
                                        "pen move 117 280\nadvance 50\npen move 120 220\nadvance 50\n"
                                        "pen move 118 196\nadvance 50\npen up 118 196\nadvance 50\n";

// The remote's volume keys (5 down, 4 up) and the control bar's volume bar: the bar's up
// arrow raises the sound, a drag to the bar's low end silences it.
TEST(Journey, RemoteAndControlBarChangeTheSoundAndMute)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Phone phone("volume_remote_bar");
    Window before, down, up, muted;
    Timed script;
    script.hold(2500, &before)
        .timed(repeat("remote 5\nadvance 300\n", 3), 900)
        .hold(2500, &down)
        .timed(steps::kToolbar, 400)
        .timed(repeat("tap 140 650\nadvance 300\n", 2), 600)  // the bar's up arrow
        .hold(2000, &up)
        .timed(kDragToTheBarsLowEnd, 300)
        .hold(2000, &muted);
    const Start first = phone.start(script.text());
    ASSERT_EQ(first.status, 0) << first.output;
    const double a = level(first, before), b = level(first, down), c = level(first, up), d = level(first, muted);
    ASSERT_GT(a, 300) << "no sound before the keys";
    EXPECT_LE(b, a * 0.55) << "three remote steps down: " << a << " -> " << b;
    EXPECT_GT(c, b * 1.3) << "two steps up on the bar: " << b << " -> " << c;
    EXPECT_GE(d, 0) << "the sound stopped instead of going silent";
    EXPECT_LT(d, a * 0.02) << "muted from the bar";
    EXPECT_EQ(phone.settings().volume, 0);
}

constexpr char kEtiquette[] = "[HKCU\\ControlPanel\\MotionSensor]\n"
                              "\"EtiquetteMode\"=dword:00000001\n\"EtiquetteRun\"=dword:00000001\n";
constexpr char kEarphoneIn[] = "[HKLM\\System\\State\\Quorind\\Earjack]\n\"EarJackStatus\"=dword:00000001\n";

// The etiquette mode keeps the speaker silent (the sound still plays, at its pace); with
// an earphone plugged in it is heard.
TEST(Journey, EtiquetteModeSilencesTheSpeakerButNotTheEarphone)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Phone phone("etiquette");
    phone.registry(kEtiquette);
    Window w;
    Timed script;
    script.hold(3000, &w);
    const Start speaker = phone.start(script.text());
    ASSERT_EQ(speaker.status, 0) << speaker.output;
    const double silent = level(speaker, w);
    EXPECT_GE(silent, 0) << "no sound played at all";
    EXPECT_LT(silent, 30) << "the speaker in etiquette mode";

    phone.registry(std::string(kEtiquette) + kEarphoneIn);
    const Start earphone = phone.start(script.text());
    ASSERT_EQ(earphone.status, 0) << earphone.output;
    EXPECT_GT(level(earphone, w), 300) << "the earphone in etiquette mode";
}

// In etiquette mode the earphone decides while the program runs: plugged in, the sound
// is heard; pulled out, the speaker goes silent again.
TEST(Journey, AnEarphoneChangeInEtiquetteModeTurnsTheSoundOnAndOff)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Phone phone("earphone");
    phone.registry(kEtiquette);
    Window out, in, out_again;
    Timed script;
    script.hold(2500, &out)
        .step("phone earphone in\n")
        .advance(300)
        .hold(2500, &in)
        .step("phone earphone out\n")
        .advance(300)
        .hold(2500, &out_again);
    const Start s = phone.start(script.text());
    ASSERT_EQ(s.status, 0) << s.output;
    for (const Window& w : {out, out_again}) {
        const double l = level(s, w);
        EXPECT_GE(l, 0) << "no sound played at all";
        EXPECT_LT(l, 30) << "the speaker in etiquette mode";
    }
    EXPECT_GT(level(s, in), 300) << "the earphone plugged in";
}

// A JPEG of one colour at `path`.
void write_jpeg(const fs::path& path, uint32_t rgb)
{
    char colour[16];
    std::snprintf(colour, sizeof colour, "0x%06X", rgb);
    const auto c = qvtest::run(std::string("ffmpeg -nostdin -v error -y -f lavfi -i color=c=") + colour +
                               ":size=320x240 -frames:v 1 -q:v 2 -f mjpeg '" + path.string() + "'");
    ASSERT_EQ(c.status, 0) << c.output;
}

// Cells of the video window (right of the channel panel) near a colour, one every 4 px.
int cells_near(const Shot& s, uint32_t colour)
{
    int n = 0;
    for (int y = 20; y < 780; y += 4)
        for (int x = 150; x < 470; x += 4)
            n += s.count_near(x, y, x + 1, y + 1, colour);
    return n;
}
constexpr int kCells = (760 / 4) * (320 / 4);

// A radio service shows a picture of the phone's image font file as its background; the
// user's own picture, chosen on the settings' background page (the next picture after
// "Default Image", then OK), takes its place and is still there after a restart.
TEST(Journey, RadioBackgroundThenTheUsersOwnPictureKeptOverARestart)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Phone phone("radio_background");
    constexpr uint32_t kMine = 0xC06020;
    // The phone's image font file, as the build draws it (the program puts it into a
    // phone from its own resource pack; these runs use the numbered placeholder pack).
    const fs::path font = qvtest::bin_dir().parent_path() / "respack" / "img_sdmb.fnt";
    ASSERT_TRUE(fs::exists(font)) << "the build's image font file";
    fs::create_directories(phone.root() / "Windows");
    fs::copy_file(font, phone.root() / "Windows" / "img_sdmb.fnt");
    fs::create_directories(phone.folder());
    write_jpeg(phone.folder() / "my_picture.jpg", kMine);
    const Start first = phone.start(std::string(steps::kPlaying) + steps::tune(21) +
                                    "advance 5000\nscreenshot OUT/builtin.png\n" + steps::kSettings +
                                    "tap 127 767\nadvance 500\n"  // the menu's second page
                                    "tap 255 300\nadvance 800\n"  // 09: the audio background
                                    "tap 244 735\nadvance 800\n"  // next: the user's picture
                                    "screenshot OUT/preview.png\n"
                                    "tap 42 570\nadvance 4000\n"   // OK, and its notice
                                    "tap 452 767\nadvance 1500\n"  // close the settings
                                    "advance 3000\nscreenshot OUT/mine.png\n");
    ASSERT_EQ(first.status, 0) << first.output;
    const Shot builtin = first.shot("builtin"), mine = first.shot("mine");
    ASSERT_EQ(builtin.width, 480);
    // The font file's picture: a picture, neither an empty window nor the TV service's
    // colour bars left over from before the tune, and not the user's.
    EXPECT_GT(builtin.colours(150, 20, 470, 780), 8) << "an empty window";
    EXPECT_LT(builtin.count_near(150, 20, 470, 780, 0x000000, 8), 320 * 760 / 2) << "a black window";
    EXPECT_LT(cells_near(builtin, 0xFFFF00) + cells_near(builtin, 0x00FFFF), kCells / 20) << "the TV picture";
    EXPECT_LT(cells_near(builtin, kMine), kCells / 100);
    ASSERT_EQ(mine.width, 480);
    EXPECT_GT(cells_near(mine, kMine), kCells * 3 / 4) << "the user's picture as the background";

    const Start again = phone.start("wait 30000 service tuned\nwait 20000 playback started\nadvance 5000\n"
                                    "screenshot OUT/again.png\n");
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.tuned(0), 21) << again.output;
    const Shot kept = again.shot("again");
    ASSERT_EQ(kept.width, 480);
    EXPECT_GT(cells_near(kept, kMine), kCells * 3 / 4) << "the user's picture after a restart";
}

}  // namespace

namespace {

// The user's own radio background at a start on the radio, with the broadcast's banner
// pictures kept from before: the banners show first, and when the data broadcast's next
// files come (the banners are not wanted: their automatic change is off) the user's
// picture shows again, not the last banner.
TEST(Journey, TheUsersRadioBackgroundComesBackWhenTheBroadcastsBannersGo)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Phone phone("radio_banners");
    constexpr uint32_t kMine = 0xC06020, kBanner = 0x2040C0;
    const fs::path font = qvtest::bin_dir().parent_path() / "respack" / "img_sdmb.fnt";
    ASSERT_TRUE(fs::exists(font)) << "the build's image font file";
    fs::create_directories(phone.root() / "Windows");
    fs::copy_file(font, phone.root() / "Windows" / "img_sdmb.fnt");
    fs::create_directories(phone.folder());
    write_jpeg(phone.folder() / "my_picture.jpg", kMine);
    const Start first =
        phone.start(std::string(steps::kPlaying) + steps::tune(21) + "advance 3000\n" + steps::kSettings +
                    "tap 127 767\nadvance 500\n"   // the menu's second page
                    "tap 255 300\nadvance 800\n"   // 09: the audio background
                    "tap 244 735\nadvance 800\n"   // next: the user's picture
                    "tap 42 570\nadvance 4000\n"   // OK, and its notice
                    "tap 452 767\nadvance 1500\n"  // close the settings
                    "advance 2000\nscreenshot OUT/mine.png\n");
    ASSERT_EQ(first.status, 0) << first.output;
    ASSERT_GT(cells_near(first.shot("mine"), kMine), kCells * 3 / 4) << "the user's picture chosen";

    // Banners the broadcast delivered before this start.
    fs::create_directories(phone.folder() / "common");
    write_jpeg(phone.folder() / "common" / "ACBI-F-01.jpg", kBanner);
    const Start again = phone.start("wait 30000 service tuned\nwait 20000 playback started\nadvance 15000\n"
                                    "screenshot OUT/again.png\n");
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.tuned(0), 21) << again.output;
    const Shot kept = again.shot("again");
    ASSERT_EQ(kept.width, 480);
    EXPECT_LT(cells_near(kept, kBanner), kCells / 20) << "the banner left on screen";
    EXPECT_GT(cells_near(kept, kMine), kCells * 3 / 4) << "the user's picture";
}

}  // namespace

namespace {

// The settings' background page previews the user's picture as it is: a magenta picture
// (the colour the overlay's key is) shows magenta there, not holes the live picture
// shows through.
TEST(Journey, TheBackgroundPreviewShowsAMagentaPictureAsItIs)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Phone phone("magenta_preview");
    fs::create_directories(phone.folder());
    write_jpeg(phone.folder() / "my_picture.jpg", 0xFF00FF);
    const Start s = phone.start(std::string(steps::kPlaying) + "advance 1000\n" + steps::kSettings +
                                "tap 127 767\nadvance 500\n"  // the menu's second page
                                "tap 255 300\nadvance 800\n"  // 09: the audio background
                                "tap 244 735\nadvance 800\n"  // next: the user's picture
                                "screenshot OUT/preview.png\n");
    ASSERT_EQ(s.status, 0) << s.output;
    const Shot preview = s.shot("preview");
    ASSERT_EQ(preview.width, 480);
    // The preview's area (portrait 82..407 across, 130..672 along), inside its edges.
    const int area = (395 - 95) * (660 - 145);
    EXPECT_GT(preview.count_near(95, 145, 395, 660, 0xFF00FF, 24), area * 9 / 10) << "holes in the preview";
}

}  // namespace
