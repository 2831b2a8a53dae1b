// The screens in the whole program: the real program headless on the end-to-end fixture
// broadcast (two TV services, 11 and 12, and the radio service 21), driven by scripts of
// keys and taps through its own wiring. Each run is checked on its screenshots' pixels and
// on what the program keeps (its settings file, its progress lines).
//
// The program runs on the real clock: its simulated receiver delivers the broadcast at
// the clock's pace and the decoders and the sound keep up with it only in real time, so
// each script waits for the reported events it needs and keeps its pauses short.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "platform/res/resources.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// A 480 x 800 screenshot as RGB.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return 0xFFFFFFFFu;
        const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    // Pixels of the rectangle with exactly that colour.
    int count(int left, int top, int right, int bottom, uint32_t colour) const
    {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                n += at(x, y) == colour;
        return n;
    }
};

Shot read_shot(const fs::path& png)
{
    Shot s;
    s.rgb = qvtest::png_rgb(png);
    if (s.rgb.size() == size_t(480) * 800 * 3) {
        s.width = 480;
        s.height = 800;
    }
    return s;
}

// The colour the build's resource pack gives a bitmap (RGB).
uint32_t bitmap_colour(uint32_t id)
{
    const uint32_t c = plat::res::placeholder_rgb(id);
    return c & 0xFFFFFF;
}

struct Program {
    fs::path dir, root, out;
    e2e::Run run;
    Shot shot(const std::string& name) const { return read_shot(out / (name + ".png")); }
    // The volume the program kept in its settings file when it closed.
    int saved_volume() const
    {
        const auto b = qvtest::read_file(root / "Vexa Store" / "QV" / "EPGSetting.dat");
        if (b.size() < 833)
            return -1;
        return int(b[821] | b[822] << 8 | b[823] << 16 | uint32_t(b[824]) << 24);
    }
};

// A scratch folder with an empty phone root, for one run.
Program prepare(const std::string& name)
{
    Program p;
    p.dir = qvtest::scratch_dir("app_program_" + name);
    fs::remove_all(p.dir);
    p.root = p.dir / "phone";
    p.out = p.dir / "out";
    fs::create_directories(p.root);
    fs::create_directories(p.out);
    return p;
}

// Runs the program on the broadcast with the script ("OUT/" stands for the screenshot
// folder); the program is closed after it.
void run(Program& p, std::string script, const fs::path& broadcast = e2e::fixture_ts(), const std::string& env = "")
{
    for (size_t at; (at = script.find("OUT/")) != std::string::npos;)
        script.replace(at, 4, p.out.string() + "/");
    qvtest::write_file(p.dir / "script", script);
    // The numbered placeholder pack, whose bitmaps the checks tell apart by colour.
    const fs::path pack = qvtest::bin_dir().parent_path() / "respack-placeholders";
    const auto c = qvtest::run(env + " QV_RESOURCE_DIR='" + pack.string() + "' QV_FRONTEND=headless QV_PHONE_ROOT='" +
                               p.root.string() + "' QV_BROADCAST='" + broadcast.string() + "' QV_OUT_DIR='" +
                               p.out.string() + "' QV_KEEP=none QV_SCRIPT='" + (p.dir / "script").string() + "' '" +
                               (qvtest::bin_dir() / "qv").string() + "' -k205_sdmb");
    p.run.status = c.status;
    p.run.output = c.output;
    p.run.out = p.out;
}

// The start of every run: service 11 playing (the channel panel opens with its playback,
// a little after the first picture), then the toolbar (a tap on the picture) and one of
// its buttons (the column along the left edge).
constexpr char kStart[] = "wait 60000 playback started\nadvance 300\n";
constexpr char kToolbar[] = "tap 240 400\nadvance 400\n";
constexpr char kGuideButton[] = "tap 35 60\nadvance 800\n";

// The guide's controls and the yes/no question over it.
constexpr char kGuideFavourite[] = "tap 40 220\nadvance 600\n";
constexpr char kAnswerYes[] = "tap 105 275\nadvance 800\n";
constexpr char kAnswerNo[] = "tap 105 525\nadvance 600\n";

// Live picture -> toolbar -> guide: the favourites question answered no keeps the guide,
// yes opens the favourites settings page; the remote volume keys move the volume while
// the guide is up.
TEST(ProgramScreens, GuideFavouritesQuestionAndVolumeKeys)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Program p = prepare("guide");
    run(p, std::string(kStart) + kToolbar + kGuideButton +
               "screenshot OUT/guide.png\n"
               "remote 5\nadvance 200\nremote 5\nadvance 200\n"  // volume down twice
               + kGuideFavourite + "screenshot OUT/question.png\n" + kAnswerNo + "screenshot OUT/no.png\n" +
               kGuideFavourite + kAnswerYes + "screenshot OUT/yes.png\n");
    ASSERT_EQ(p.run.status, 0) << p.run.output;
    const Shot guide = p.shot("guide"), question = p.shot("question"), no = p.shot("no"), yes = p.shot("yes");
    ASSERT_EQ(guide.width, 480);
    // The guide: its background picture over the lower half, the live picture in its window.
    const uint32_t background = bitmap_colour(2036);
    EXPECT_GT(guide.count(0, 400, 250, 700, background), 20000);
    // The question: its box over the guide, with the yes and no buttons.
    EXPECT_GT(question.count(150, 200, 250, 600, bitmap_colour(2082)), 5000);
    // No: the guide again, the question gone.
    EXPECT_GT(no.count(0, 400, 250, 700, background), 20000);
    EXPECT_EQ(no.count(150, 200, 250, 600, bitmap_colour(2082)), 0);
    // Yes: the favourites page of the settings (white rows), not the guide.
    EXPECT_LT(yes.count(0, 400, 250, 700, background), 1000);
    EXPECT_GT(yes.count(100, 300, 400, 700, 0xFFFFFF), 50000);
    // Two steps down from the starting volume of 6, kept when the program closed.
    EXPECT_EQ(p.saved_volume(), 4);
    if (!::testing::Test::HasFailure())
        fs::remove_all(p.dir);
}

}  // namespace

namespace {

// The schedule view and its paging. The broadcast is the fixture with seven more
// programmes of service 11 after the one on air (11:00 to 13:00 on 2026-12-12, the
// fixture's day), eight rows, three pages of three; the phone's clock is set to the
// broadcast's day, as a phone's clock agrees with the broadcast. The highlight follows
// the shared paging rules: the row kept from page to page, stopping at the last item.
fs::path schedule_broadcast(const fs::path& dir)
{
    const std::vector<uint8_t> bytes = qvtest::read_file(e2e::fixture_dir() / "e2e.scn");
    std::string scn(bytes.begin(), bytes.end());
    const std::string on_air = "event = 11:00 120 | 정오 뉴스 | 오늘의 주요 소식 | genre=0x21\n";
    const size_t at = scn.find(on_air);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos)
        return {};
    std::string later;
    for (int hour = 13; hour <= 19; ++hour)
        later +=
            "event = " + std::to_string(hour) + ":00 60 | 뉴스 " + std::to_string(hour) + "시 | 소식 | genre=0x21\n";
    scn.insert(at + on_air.size(), later);
    for (const char* input : {"news.264", "news.aac", "drama.264", "drama.aac", "radio.aac"})
        fs::copy_file(e2e::fixture_dir() / input, dir / input, fs::copy_options::overwrite_existing);
    qvtest::write_file(dir / "schedule.scn", scn);
    const auto c = qvtest::run("cd '" + dir.string() + "' && '" + (qvtest::bin_dir() / "tsgen").string() +
                               "' schedule.scn -o schedule.ts");
    EXPECT_EQ(c.status, 0) << c.output;
    return dir / "schedule.ts";
}

// The row of the guide's page that carries the highlight (-1: none).
int highlighted_row(const Shot& s)
{
    const uint32_t highlight = bitmap_colour(2049);
    for (int r = 0; r < 3; ++r) {
        const int right = 408 - 137 * r;
        if (s.count(right - 120, 330, right - 10, 600, highlight) > 8000)
            return r;
    }
    return -1;
}

constexpr char kScheduleButton[] = "tap 40 80\nadvance 800\n";
constexpr char kNextPage[] = "tap 168 770\nadvance 500\n";
constexpr char kPreviousPage[] = "tap 368 770\nadvance 500\n";

TEST(ProgramScreens, GuideScheduleShowsTheProgrammesAndPages)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Program p = prepare("schedule");
    const fs::path broadcast = schedule_broadcast(p.dir);
    ASSERT_FALSE(broadcast.empty());
    run(p,
        std::string(kStart) + kToolbar + kGuideButton + kScheduleButton + "screenshot OUT/first.png\n" +
            "tap 70 450\nadvance 500\nscreenshot OUT/third_row.png\n" + kNextPage + "screenshot OUT/second.png\n" +
            kNextPage + "screenshot OUT/last.png\n" + kNextPage + "screenshot OUT/last_again.png\n" + kPreviousPage +
            "screenshot OUT/back.png\n",
        broadcast, "QV_PHONE_TIME='2026-12-12 12:00:00'");
    ASSERT_EQ(p.run.status, 0) << p.run.output;
    const Shot first = p.shot("first");
    ASSERT_EQ(first.width, 480);
    // The programme on air leads the list, highlighted; not the "no schedule" text.
    EXPECT_EQ(highlighted_row(first), 0);
    // Previous page drawn as its "none" picture on the first page, next as a button;
    // on the last page the other way round.
    EXPECT_GT(first.count(345, 750, 395, 795, bitmap_colour(2047)), 1000);
    EXPECT_GT(first.count(145, 750, 195, 795, bitmap_colour(2043)), 1000);
    const Shot last = p.shot("last"), last_again = p.shot("last_again");
    EXPECT_GT(last.count(145, 750, 195, 795, bitmap_colour(2044)), 1000);
    EXPECT_GT(last.count(345, 750, 395, 795, bitmap_colour(2046)), 1000);
    // Row 2 picked, then paged: row 2 of the second page (item 5), the last item on the
    // last page (item 7, its second row), where the next arrow no longer reacts; back one
    // page, item 4 (row 1).
    EXPECT_EQ(highlighted_row(p.shot("third_row")), 2);
    EXPECT_EQ(highlighted_row(p.shot("second")), 2);
    EXPECT_EQ(highlighted_row(last), 1);
    EXPECT_EQ(highlighted_row(last_again), 1);
    EXPECT_EQ(highlighted_row(p.shot("back")), 1);
    if (!::testing::Test::HasFailure())
        fs::remove_all(p.dir);
}

}  // namespace

namespace {

// The phone's image font file with every picture in its place: the four channel pictures
// (the tuning slides) in one colour, the fourteen audio backgrounds in another.
void write_font_file(const fs::path& root, const fs::path& scratch, uint32_t tuning_rgb, uint32_t background_rgb)
{
    auto jpeg = [&](uint32_t rgb) {
        char colour[16];
        std::snprintf(colour, sizeof colour, "0x%06X", rgb);
        const fs::path f = scratch / (std::string("pic-") + colour + ".jpg");
        const auto c = qvtest::run(std::string("ffmpeg -nostdin -v error -y -f lavfi -i color=c=") + colour +
                                   ":size=320x240 -frames:v 1 -q:v 2 '" + f.string() + "'");
        EXPECT_EQ(c.status, 0) << c.output;
        return qvtest::read_file(f);
    };
    const auto tuning = jpeg(tuning_rgb), background = jpeg(background_rgb);
    std::vector<uint8_t> font(539427, 0);
    auto put = [&font](uint32_t offset, uint32_t length, const std::vector<uint8_t>& picture) {
        ASSERT_LE(picture.size(), length);
        std::copy(picture.begin(), picture.end(), font.begin() + offset);
    };
    const uint32_t channel[4][2] = {{296, 14446}, {14744, 14485}, {29232, 14446}, {43680, 14494}};
    for (const auto& c : channel)
        put(c[0], c[1], tuning);
    const uint32_t backgrounds[14][2] = {{136988, 26951}, {163940, 27316}, {191256, 26401}, {217660, 27130},
                                         {244792, 26517}, {271312, 26770}, {298084, 27076}, {325160, 27150},
                                         {352312, 27415}, {407036, 26799}, {433836, 26173}, {460012, 26152},
                                         {486164, 26396}, {512560, 26867}};
    for (const auto& b : backgrounds)
        put(b[0], b[1], background);
    fs::create_directories(root / "Windows");
    qvtest::write_file(root / "Windows" / "img_sdmb.fnt", std::string(font.begin(), font.end()));
}

bool near(uint32_t a, uint32_t b, int tolerance = 28)
{
    for (int shift : {16, 8, 0})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

// Pixels of the video window (right of the channel panel) near a colour.
int count_near(const Shot& s, uint32_t colour)
{
    int n = 0;
    for (int y = 20; y < 780; y += 4)
        for (int x = 150; x < 470; x += 4)
            n += near(s.at(x, y), colour);
    return n;
}

constexpr uint32_t kTuningColour = 0xB04080, kBackgroundColour = 0x30A0A0;

// A radio service gets the audio background once it plays: 6 s and 9 s into it the video
// window shows the background pictures, not the tuning slides.
TEST(ProgramScreens, ARadioServiceShowsItsAudioBackground)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Program p = prepare("radio");
    write_font_file(p.root, p.dir, kTuningColour, kBackgroundColour);
    run(p, std::string(kStart) + "key 37\n"  // the previous service of the list: the radio service 21
                                 "wait 20000 service tuned: 21\n"
                                 "advance 6000\nscreenshot OUT/six.png\n"
                                 "advance 3000\nscreenshot OUT/nine.png\n");
    ASSERT_EQ(p.run.status, 0) << p.run.output;
    for (const char* name : {"six", "nine"}) {
        const Shot s = p.shot(name);
        ASSERT_EQ(s.width, 480) << name;
        const int cells = (760 / 4) * (320 / 4);
        EXPECT_GT(count_near(s, kBackgroundColour), cells * 3 / 4) << name;
        EXPECT_EQ(count_near(s, kTuningColour), 0) << name;
    }
    if (!::testing::Test::HasFailure())
        fs::remove_all(p.dir);
}

// A phone whose sound is off gets the sound-off notice when its first service plays.
TEST(ProgramScreens, TheSoundOffNoticeComesWithTheFirstPicture)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Program p = prepare("sound_off");
    qvtest::write_file(p.root / "registry.txt",
                       std::string("[HKCU\\ControlPanel\\Volume]\n\"Volume\"=dword:00000000\n"));
    run(p, std::string(kStart) + "advance 200\nscreenshot OUT/first.png\n");
    ASSERT_EQ(p.run.status, 0) << p.run.output;
    const Shot s = p.shot("first");
    ASSERT_EQ(s.width, 480);
    EXPECT_GT(s.count(140, 150, 330, 650, bitmap_colour(2195)), 20000);
    // With the phone's sound on there is none.
    Program q = prepare("sound_on");
    run(q, std::string(kStart) + "advance 200\nscreenshot OUT/first.png\n");
    ASSERT_EQ(q.run.status, 0) << q.run.output;
    EXPECT_EQ(q.shot("first").count(140, 150, 330, 650, bitmap_colour(2195)), 0);
    if (!::testing::Test::HasFailure()) {
        fs::remove_all(p.dir);
        fs::remove_all(q.dir);
    }
}

}  // namespace

namespace {

constexpr char kSettingsButton[] = "tap 35 740\nadvance 800\n";
constexpr char kMenuPageDown[] = "tap 127 767\nadvance 500\n";
constexpr char kMenuPageUp[] = "tap 297 767\nadvance 500\n";

// Pixels of the menu's cursor highlight on row r of the page (rows 64 pixels apart from
// the top row's band at x 355 to 410).
int highlight_on_row(const Shot& s, int r)
{
    const int left = 355 - 64 * r;
    return s.count(left + 5, 100, left + 50, 700, bitmap_colour(3433));
}

// White ink in the sleep area of the live picture (left 340, top 570, right 428,
// bottom 710), and just beside it.
int white_near(const Shot& s, int left, int top, int right, int bottom)
{
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            n += near(s.at(x, y), 0xFFFFFF, 40);
    return n;
}

// Settings: the menu pages through the shared paging rules (the first press on the last
// page goes to its last row, the next wraps; the first press on the first page goes to
// the top row, then to the last page); the sleep timer set from its page shows its two
// labels inside the sleep area of the live picture, and cancelled from there (a tap on
// the area opens the page) they go. On the radio service, whose background is one
// colour, the labels' ink is all that is white.
TEST(ProgramScreens, SettingsMenuPagingAndTheSleepTimerSetAndCancelled)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Program p = prepare("settings");
    write_font_file(p.root, p.dir, kTuningColour, kBackgroundColour);
    run(p, std::string(kStart) + "key 37\nwait 20000 service tuned: 21\nadvance 3000\n" + kToolbar + kSettingsButton +
               "screenshot OUT/menu.png\n" + kMenuPageDown + "screenshot OUT/down1.png\n" + kMenuPageDown +
               "screenshot OUT/down2.png\n" + kMenuPageDown + "screenshot OUT/down3.png\n" + "key 37\nadvance 300\n" +
               kMenuPageUp + "screenshot OUT/up1.png\n" + kMenuPageUp + "screenshot OUT/up2.png\n" +
               // Back to the first page (its last row, then the wrap); the sleep timer:
               // row 5, one hour, Set.
               kMenuPageDown + kMenuPageDown +
               "tap 125 300\nadvance 800\n"
               "tap 200 120\nadvance 200\n"   // the digit 1
               "tap 42 570\nadvance 4000\n"   // Set; its notice closes itself
               "tap 452 767\nadvance 1000\n"  // close the settings
               "screenshot OUT/sleep_set.png\n"
               "tap 384 640\nadvance 800\n"  // the sleep area: the sleep page
               "tap 42 720\nadvance 4000\n"  // Cancel, and its notice
               "screenshot OUT/sleep_cancelled.png\n");
    ASSERT_EQ(p.run.status, 0) << p.run.output;
    struct Page {
        const char* shot;
        int row;  // the highlighted row of the page shown
    };
    // 11 rows, 6 a page: pages start at 0 and 6.
    const Page pages[] = {{"menu", 0}, {"down1", 0}, {"down2", 4}, {"down3", 0}, {"up1", 0}, {"up2", 0}};
    for (const Page& pg : pages) {
        const Shot s = p.shot(pg.shot);
        ASSERT_EQ(s.width, 480) << pg.shot;
        for (int r = 0; r < 6; ++r)
            if (r == pg.row)
                EXPECT_GT(highlight_on_row(s, r), 5000) << pg.shot << " row " << r;
            else
                EXPECT_LT(highlight_on_row(s, r), 500) << pg.shot << " row " << r;
    }
    // down1 and down3 differ in their page: the second page starts at "07".
    EXPECT_TRUE(p.shot("down1").rgb != p.shot("down3").rgb);

    const Shot set = p.shot("sleep_set"), cancelled = p.shot("sleep_cancelled");
    ASSERT_EQ(set.width, 480);
    EXPECT_GT(white_near(set, 340, 570, 428, 710), 200);
    // Nothing of the labels beyond the area.
    EXPECT_EQ(white_near(set, 428, 560, 480, 720), 0);
    EXPECT_EQ(white_near(set, 300, 560, 340, 720), 0);
    EXPECT_EQ(white_near(cancelled, 300, 560, 480, 720), 0);
    if (!::testing::Test::HasFailure())
        fs::remove_all(p.dir);
}

}  // namespace

namespace {

// Occurrences of a progress line in the program's output.
int lines_with(const std::string& output, const std::string& text)
{
    int n = 0;
    for (size_t at = 0; (at = output.find(text, at)) != std::string::npos; at += text.size())
        ++n;
    return n;
}

// The first start (a phone without a programme guide): the settings screen's re-reception
// page, with its progress frame and cancel button, shows while the broadcast is scanned;
// at the scan's end the first service is tuned once and the page gives the picture back.
TEST(ProgramScreens, TheFirstStartScansUnderTheReReceptionPageAndTunesOnce)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Program p = prepare("first_start");
    run(p, std::string("wait 20000 scanning the broadcast\nadvance 300\nscreenshot OUT/scan.png\n") + kStart +
               "advance 1000\nscreenshot OUT/live.png\n");
    ASSERT_EQ(p.run.status, 0) << p.run.output;
    const Shot scan = p.shot("scan"), live = p.shot("live");
    ASSERT_EQ(scan.width, 480);
    ASSERT_EQ(live.width, 480);
    const uint32_t frame = bitmap_colour(3431), cancel = bitmap_colour(3411);
    EXPECT_GT(scan.count(180, 100, 220, 700, frame), 2000);
    EXPECT_GT(scan.count(10, 650, 70, 790, cancel), 3000);
    EXPECT_EQ(live.count(180, 100, 220, 700, frame), 0);
    EXPECT_EQ(live.count(10, 650, 70, 790, cancel), 0);
    EXPECT_EQ(lines_with(p.run.output, "service tuned: "), 1) << p.run.output;
    EXPECT_EQ(lines_with(p.run.output, "scan done with 3 services"), 1) << p.run.output;
    if (!::testing::Test::HasFailure())
        fs::remove_all(p.dir);
}

}  // namespace

namespace {

// The toolbar's number-entry button and the pad's keys.
constexpr char kNumberPad[] = "tap 240 400\nadvance 300\ntap 290 750\nadvance 600\n";
std::string pad_digit(int d)
{
    // 1 to 5 along x 200, 6 to 9 and 0 along x 125, 130 pixels apart from y 145.
    const int x = (d >= 1 && d <= 5) ? 200 : 125;
    const int y = 145 + 127 * ((d + 9) % 10 % 5);
    return "tap " + std::to_string(x) + " " + std::to_string(y) + "\nadvance 200\n";
}
constexpr char kPadOk[] = "tap 400 712\nadvance 200\n";

int black_in(const Shot& s, int left, int top, int right, int bottom)
{
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            n += near(s.at(x, y), 0x000000, 8);
    return n;
}

// The number pad tunes the service typed; typed after two zeros, the hidden sequence
// 2958 shows the signal monitor (black, over the lower right of the picture) and a second
// time hides it.
TEST(ProgramScreens, NumberPadTunesAServiceAndTheHiddenSequenceShowsTheSignalMonitor)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Program p = prepare("number_pad");
    std::string hidden = std::string(kNumberPad) + pad_digit(0) + pad_digit(0);
    for (int d : {2, 9, 5, 8})
        hidden += pad_digit(d);
    run(p, std::string(kStart) + kNumberPad + pad_digit(2) + pad_digit(1) + kPadOk +
               "wait 20000 service tuned: 21\nadvance 500\n" + kNumberPad + pad_digit(1) + pad_digit(1) + kPadOk +
               "wait 20000 service tuned: 11\nwait 20000 first picture\nadvance 1000\nscreenshot OUT/before.png\n" +
               hidden + "advance 1500\nscreenshot OUT/shown.png\n" + hidden +
               "advance 1500\nscreenshot OUT/hidden.png\n");
    ASSERT_EQ(p.run.status, 0) << p.run.output;
    EXPECT_FALSE(e2e::find_line(p.run.output, "service tuned: 21").text.empty()) << p.run.output;
    const Shot before = p.shot("before"), shown = p.shot("shown"), hidden_again = p.shot("hidden");
    ASSERT_EQ(shown.width, 480);
    EXPECT_LT(black_in(before, 160, 410, 410, 780), 2000);
    EXPECT_GT(black_in(shown, 160, 410, 410, 780), 50000);
    EXPECT_LT(black_in(hidden_again, 160, 410, 410, 780), 2000);
    if (!::testing::Test::HasFailure())
        fs::remove_all(p.dir);
}

}  // namespace

namespace {

constexpr char kStorageButton[] = "tap 35 460\nadvance 1000\n";

// A capture from the keys: the camera key grabs three thumbnails over the picture, a tap
// keeps the first; the notice says it is saved, and the picture is in the storage folder
// under the service's name at the first number, a 320 x 240 JPEG (djpeg reads it).
TEST(ProgramScreens, ACaptureFromTheCameraKeyIsSavedUnderTheServicesName)
{
    QV_REQUIRE_TOOL("ffmpeg");
    QV_REQUIRE_TOOL("djpeg");
    Program p = prepare("capture");
    run(p, std::string(kStart) + "advance 1500\nkey 195\nadvance 1500\nscreenshot OUT/thumbnails.png\n"
                                 "tap 100 140\nadvance 1500\nscreenshot OUT/saved.png\n");
    ASSERT_EQ(p.run.status, 0) << p.run.output;
    const Shot thumbnails = p.shot("thumbnails"), saved = p.shot("saved");
    ASSERT_EQ(thumbnails.width, 480);
    int buttons = 0;
    for (int slot = 0; slot < 3; ++slot)
        buttons += thumbnails.count(10, 190 + 265 * slot, 85, 265 + 265 * slot, bitmap_colour(2165)) > 2000;
    EXPECT_EQ(buttons, 3);
    EXPECT_GT(saved.count(100, 130, 350, 670, bitmap_colour(2196)), 40000);
    const fs::path picture = p.root / "Vexa Store" / "QV" / "QV 뉴스_0001.img";
    ASSERT_TRUE(fs::exists(picture));
    const auto c = qvtest::run("djpeg -pnm '" + picture.string() + "' | head -c 15");
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.output.substr(0, 11), "P6\n320 240\n") << c.output;
    if (!::testing::Test::HasFailure())
        fs::remove_all(p.dir);
}

// A recording made from the keys (record, then the camera key stops it), then the
// storage box: the recording plays from its row, the mail tab shows the mail view, and
// the recording is deleted through the selection view (its check box, OK, "예").
TEST(ProgramScreens, StorageBoxPlaysARecordingShowsTheMailAndDeletesOne)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Program p = prepare("storage");
    run(p, std::string(kStart) +
               "key 196\nwait 20000 recording started\nadvance 3000\n"
               "key 195\nwait 20000 recording kept\nadvance 4000\n" +
               kToolbar + kStorageButton +
               "screenshot OUT/list.png\n"
               "tap 383 550\nadvance 1000\nscreenshot OUT/playing.png\n"
               "advance 5000\n"
               "tap 450 560\nadvance 800\nscreenshot OUT/mail.png\n"
               "tap 450 400\nadvance 800\n"  // back to the contents
               "tap 36 85\nadvance 800\n"    // delete: the selection view
               "tap 378 340\nadvance 500\n"  // the first row's check box
               "tap 36 240\nadvance 800\n"   // OK: the question
               "screenshot OUT/question.png\n" +
               kAnswerYes +
               "screenshot OUT/notice.png\n"
               "advance 4000\nscreenshot OUT/deleted.png\n");  // the notice closes itself
    ASSERT_EQ(p.run.status, 0) << p.run.output;
    const Shot list = p.shot("list"), playing = p.shot("playing"), mail = p.shot("mail");
    ASSERT_EQ(list.width, 480);
    // The list: the recording's row highlighted under the contents tab, the current one.
    EXPECT_GT(list.count(355, 330, 412, 770, bitmap_colour(3602)), 1000);
    EXPECT_GT(list.count(428, 325, 476, 475, bitmap_colour(3647)), 2000);
    // Playing: the player's controls over the picture.
    EXPECT_GT(playing.count(0, 190, 80, 460, bitmap_colour(3652)) + playing.count(0, 190, 80, 460, bitmap_colour(3654)),
              2000);
    // The mail tab is the current header now, and the contents' row is gone.
    EXPECT_GT(mail.count(428, 485, 476, 635, bitmap_colour(3647)), 2000);
    EXPECT_LT(mail.count(428, 325, 476, 475, bitmap_colour(3647)), 200);
    EXPECT_EQ(mail.count(355, 330, 412, 770, bitmap_colour(3602)), 0);
    // Deleted: asked first, then a notice; the file is gone and the list is empty.
    EXPECT_GT(p.shot("question").count(150, 200, 250, 600, bitmap_colour(2082)), 5000);
    EXPECT_GT(p.shot("notice").count(150, 200, 250, 600, bitmap_colour(2195)), 5000);
    bool any_mp4 = false;
    for (const auto& e : fs::directory_iterator(p.root / "Vexa Store" / "QV"))
        any_mp4 |= e.path().extension() == ".mp4";
    EXPECT_FALSE(any_mp4);
    EXPECT_EQ(p.shot("deleted").count(355, 330, 412, 770, bitmap_colour(3602)), 0);
    if (!::testing::Test::HasFailure())
        fs::remove_all(p.dir);
}

}  // namespace

namespace {

// The title band of a settings screen (the title reads down the right edge).
std::vector<uint32_t> title_band(const Shot& s)
{
    std::vector<uint32_t> v;
    for (int y = 0; y < 400; ++y)
        for (int x = 420; x < 480; ++x)
            v.push_back(s.at(x, y));
    return v;
}

// Settings: every page of the menu opens from its row and goes back with Cancel; each
// shows its own title. The sound-effect page wants an earphone and says so instead.
// (The last row, the programme-guide re-reception, starts a scan and is left out.)
TEST(ProgramScreens, SettingsEveryPageOpensAndCancels)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Program p = prepare("settings_pages");
    std::string script = std::string(kStart) + kToolbar + kSettingsButton + "screenshot OUT/menu.png\n";
    for (int row = 0; row < 10; ++row) {
        if (row == 6)
            script += kMenuPageDown;
        const int x = 383 - 64 * (row % 6);
        script +=
            "tap " + std::to_string(x) + " 300\nadvance 800\nscreenshot OUT/page" + std::to_string(row) + ".png\n";
        // Cancel (the sound-effect row leaves only its notice, which closes itself).
        script += row == 7 ? "advance 4000\n" : "tap 42 720\nadvance 1500\n";
    }
    run(p, script);
    ASSERT_EQ(p.run.status, 0) << p.run.output;
    const Shot menu = p.shot("menu");
    ASSERT_EQ(menu.width, 480);
    std::vector<std::vector<uint32_t>> titles;
    for (int row = 0; row < 10; ++row) {
        const Shot s = p.shot("page" + std::to_string(row));
        ASSERT_EQ(s.width, 480) << row;
        if (row == 7) {
            EXPECT_GT(s.count(150, 200, 250, 600, bitmap_colour(2196)), 5000) << "the earphone notice";
            continue;
        }
        const auto t = title_band(s);
        EXPECT_TRUE(t != title_band(menu)) << "row " << row << " kept the menu's title";
        for (size_t k = 0; k < titles.size(); ++k)
            EXPECT_TRUE(t != titles[k]) << "row " << row << " has the title of an earlier page";
        titles.push_back(t);
    }
    if (!::testing::Test::HasFailure())
        fs::remove_all(p.dir);
}

}  // namespace

namespace {

// Text ink: pixels near black (antialiased edges included).
bool ink(uint32_t c) { return near(c, 0x000000, 90); }

// The columns (landscape x, portrait y) of a band of portrait rows [top, bottom) that
// hold ink, from `from` to `to`.
std::vector<bool> ink_columns(const Shot& s, int top, int bottom, int from, int to)
{
    std::vector<bool> v(size_t(std::max(to - from, 0)), false);
    for (int y = from; y < to; ++y)
        for (int x = top; x < bottom && !v[size_t(y - from)]; ++x)
            v[size_t(y - from)] = ink(s.at(x, y));
    return v;
}

// Runs of ink along a line of text, joined across gaps narrower than `join` pixels:
// (first column, last column) of each.
std::vector<std::pair<int, int>> ink_runs(const std::vector<bool>& columns, int from, int join)
{
    std::vector<std::pair<int, int>> runs;
    for (int i = 0; i < int(columns.size()); ++i) {
        if (!columns[size_t(i)])
            continue;
        if (!runs.empty() && from + i - runs.back().second <= join)
            runs.back().second = from + i;
        else
            runs.emplace_back(from + i, from + i);
    }
    return runs;
}

// The schedule view's rows: the start time and the title side by side with room between
// them, a long title cut short of the row's button. Rows 1 and 2 of the first page (black
// text on the guide's background; row 0 carries the highlight): "13:00" with a title
// longer than the row, "14:00" with a short one.
TEST(ProgramScreens, GuideScheduleRowsKeepTheTimeTitleAndButtonApart)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Program p = prepare("schedule_rows");
    const std::vector<uint8_t> bytes = qvtest::read_file(e2e::fixture_dir() / "e2e.scn");
    std::string scn(bytes.begin(), bytes.end());
    const std::string on_air = "event = 11:00 120 | 정오 뉴스 | 오늘의 주요 소식 | genre=0x21\n";
    const size_t at = scn.find(on_air);
    ASSERT_NE(at, std::string::npos);
    scn.insert(at + on_air.size(),
               "event = 13:00 60 | 생활 경제 특집 다큐멘터리 세계의 시장을 가다 | 소식 | genre=0x21\n"
               "event = 14:00 60 | 생활 경제 | 소식 | genre=0x21\n");
    for (const char* input : {"news.264", "news.aac", "drama.264", "drama.aac", "radio.aac"})
        fs::copy_file(e2e::fixture_dir() / input, p.dir / input, fs::copy_options::overwrite_existing);
    qvtest::write_file(p.dir / "rows.scn", scn);
    const auto made = qvtest::run("cd '" + p.dir.string() + "' && '" + (qvtest::bin_dir() / "tsgen").string() +
                                  "' rows.scn -o rows.ts");
    ASSERT_EQ(made.status, 0) << made.output;
    run(p, std::string(kStart) + kToolbar + kGuideButton + kScheduleButton + "screenshot OUT/rows.png\n",
        p.dir / "rows.ts", "QV_PHONE_TIME='2026-12-12 12:00:00'");
    ASSERT_EQ(p.run.status, 0) << p.run.output;
    const Shot s = p.shot("rows");
    ASSERT_EQ(s.width, 480);
    for (int r = 1; r <= 2; ++r) {
        // The first line of row r: portrait x from 386 - 136 r down by the font's height.
        const int top = 386 - 136 * r - 38, bottom = 386 - 136 * r;
        const auto columns = ink_columns(s, top, bottom, 330, 615);
        // Joined across the gaps inside a time ("1" stands apart from the next digit by 9).
        const auto runs = ink_runs(columns, 330, 10);
        ASSERT_GE(runs.size(), 2u) << "row " << r << ": the time and the title";
        // The time alone, then a gap, then the title.
        EXPECT_LT(runs[0].second - runs[0].first, 95) << "row " << r << ": the time runs into the title";
        EXPECT_GT(runs[1].first - runs[0].second, 10) << "row " << r;
        // Nothing of the title under or just before the button (from portrait y 615).
        int late = 0;
        for (int y = 606; y < 615; ++y)
            late += columns[size_t(y - 330)];
        EXPECT_EQ(late, 0) << "row " << r << ": the title runs into the button";
    }
    if (!::testing::Test::HasFailure())
        fs::remove_all(p.dir);
}

// The second display mode (the control bar's screen-mode button): the picture keeps its
// shape between two bars, which are black, and nothing shows the overlay's key colour;
// the mode and the black bars are the same after a restart.
TEST(ProgramScreens, TheSecondDisplayModeShowsBlackBesideThePicture)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Program p = prepare("display_mode");
    run(p, std::string(kStart) + kToolbar + "tap 35 595\nadvance 6000\nscreenshot OUT/mode2.png\n");
    ASSERT_EQ(p.run.status, 0) << p.run.output;
    run(p, std::string("wait 60000 first picture\nadvance 3000\nscreenshot OUT/again.png\n"));
    ASSERT_EQ(p.run.status, 0) << p.run.output;
    for (const char* name : {"mode2", "again"}) {
        const Shot s = p.shot(name);
        ASSERT_EQ(s.width, 480) << name;
        // (The picture itself may hold that colour: the fixture's colour bars do.)
        EXPECT_EQ(s.count(0, 0, 480, 80, 0xFF00FF) + s.count(0, 720, 480, 800, 0xFF00FF), 0)
            << name << ": the key colour beside the picture";
        // The bars along the short edges (the landscape screen's left and right).
        EXPECT_GT(black_in(s, 0, 0, 480, 80), 480 * 80 * 2 / 3) << name;
        EXPECT_GT(black_in(s, 0, 720, 480, 800), 480 * 80 * 2 / 3) << name;
    }
    if (!::testing::Test::HasFailure())
        fs::remove_all(p.dir);
}

// WCAG's relative luminance and contrast ratio of two colours.
double luminance(uint32_t c)
{
    auto lin = [](double v) {
        v /= 255;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c >> 16 & 0xFF) + 0.7152 * lin(c >> 8 & 0xFF) + 0.0722 * lin(c & 0xFF);
}
double contrast(uint32_t a, uint32_t b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The storage box: with an empty list the delete button's label is grey, as the button
// does not react; with a recording listed it is dark, and the current row's name reads
// against its highlight (a contrast of 4.5 to 1 at least).
TEST(ProgramScreens, StorageBoxLabelsShowWhatReactsAndTheCurrentRowReads)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Program p = prepare("storage_look");
    run(p, std::string(kStart) + kToolbar + kStorageButton + "screenshot OUT/empty.png\n" +
               "tap 452 767\nadvance 800\n"
               "key 196\nwait 20000 recording started\nadvance 2000\n"
               "key 195\nwait 20000 recording kept\nadvance 3000\n" +
               kToolbar + kStorageButton + "screenshot OUT/listed.png\n");
    ASSERT_EQ(p.run.status, 0) << p.run.output;
    const Shot empty = p.shot("empty"), listed = p.shot("listed");
    ASSERT_EQ(empty.width, 480);
    ASSERT_EQ(listed.width, 480);
    // "삭제" over the delete button (portrait x 14 to 48, y 28 to 150).
    auto dark = [](const Shot& s) { return black_in(s, 14, 28, 48, 150); };
    auto grey = [](const Shot& s) {
        int n = 0;
        for (int y = 28; y < 150; ++y)
            for (int x = 14; x < 48; ++x)
                n += near(s.at(x, y), 0x8C8C8C, 12);
        return n;
    };
    EXPECT_EQ(dark(empty), 0) << "the label of a delete button that does not react";
    EXPECT_GT(grey(empty), 20);
    EXPECT_GT(dark(listed), 20);
    // The current row (the first): its name's ink against the highlight behind it.
    const uint32_t highlight = bitmap_colour(3610);
    uint32_t farthest = highlight;
    double best = 1;
    for (int y = 400; y < 700; ++y)
        for (int x = 360; x < 395; ++x) {
            const uint32_t c = listed.at(x, y);
            if (c != highlight && contrast(c, highlight) > best) {
                best = contrast(c, highlight);
                farthest = c;
            }
        }
    EXPECT_GE(best, 4.5) << std::hex << "name 0x" << farthest << " on 0x" << highlight;
    if (!::testing::Test::HasFailure())
        fs::remove_all(p.dir);
}

}  // namespace

namespace {

// A reminder set from the schedule (the question answered yes, then its notice): when
// the notice goes, the whole schedule is on screen as it stands, the programme on air
// highlighted and nothing of the channel list the guide opened with (service 12 tuned:
// its row highlighted) left where the popups were.
TEST(ProgramScreens, GuideScheduleIsWholeAfterAReminderIsSet)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Program p = prepare("schedule_reminder");
    const fs::path broadcast = schedule_broadcast(p.dir);
    ASSERT_FALSE(broadcast.empty());
    run(p,
        std::string(kStart) + "key 39\nwait 20000 service tuned: 12\nadvance 2000\n" + kToolbar + kGuideButton +
            "screenshot OUT/list.png\n"
            "tap 365 450\nadvance 800\n" +  // service 11's row
            kScheduleButton +
            "screenshot OUT/before.png\n" +
            "tap 230 665\nadvance 800\n" +  // the second row's reminder button: the question
            kAnswerYes + "advance 4000\nscreenshot OUT/after.png\n",
        broadcast, "QV_PHONE_TIME='2026-12-12 12:00:00'");
    ASSERT_EQ(p.run.status, 0) << p.run.output;
    EXPECT_EQ(lines_with(p.run.output, "popup 0xC000"), 2) << p.run.output;
    const Shot list = p.shot("list"), before = p.shot("before"), after = p.shot("after");
    ASSERT_EQ(after.width, 480);
    EXPECT_EQ(highlighted_row(list), 1) << "the list with service 12 current";
    EXPECT_EQ(highlighted_row(before), 0);
    const uint32_t highlight = bitmap_colour(2049);
    for (int r = 1; r < 3; ++r) {
        const int right = 408 - 137 * r;
        EXPECT_LT(after.count(right - 120, 330, right - 10, 600, highlight), 500) << "a highlight left on row " << r;
    }
    EXPECT_EQ(highlighted_row(after), 0);
    // The schedule's title bar over the rows, not the list's tabs.
    EXPECT_GT(after.count(420, 330, 480, 720, bitmap_colour(2060)), 5000);
    if (!::testing::Test::HasFailure())
        fs::remove_all(p.dir);
}

}  // namespace
