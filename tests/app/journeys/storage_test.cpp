// What the program keeps for a person: the mail the broadcast delivers, recordings and
// captures in the storage box, a capture made the radio background, and a reminder set in
// the guide.
#include <gtest/gtest.h>

#include "journey.h"
#include "testsupport.h"

namespace {

using namespace journey;
namespace fs = std::filesystem;

constexpr char kMailTab[] = "tap 450 560\nadvance 1000\n";
constexpr char kFirstRow[] = "tap 383 550\nadvance 1000\n";
constexpr char kCloseStorageBox[] = "tap 455 764\nadvance 1000\n";
constexpr uint32_t kMailPicture = 0x30A0A0;  // the picture mail's colour (make_broadcast)

// The mail view's picture area (portrait coordinates): cells near the picture mail's colour.
int mail_picture_cells(const Shot& s) { return s.count_near(16, 320, 400, 736, kMailPicture); }

// Ink of the mail view's text area.
int mail_text_ink(const Shot& s) { return s.count_near(16, 320, 400, 736, 0x000000, 60); }

// Mail: the text message and the picture mail of the broadcast land in the inbox, the
// newest first; the mail view shows each (the text, the picture) and marks it read, so
// that the unread count falls to none; after a restart, while the broadcast sends the
// same messages again, both are still read and neither is there twice.
TEST(Journey, MailArrivesIsReadAndStaysRead)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Phone phone("mail");
    const Start first = phone.start(std::string(steps::kPlaying) + "advance 8000\n" + steps::kStorageBox + kMailTab +
                                    "screenshot OUT/mail1.png\n"
                                    "tap 95 768\nadvance 1000\n"  // the next message
                                    "screenshot OUT/mail2.png\n");
    ASSERT_EQ(first.status, 0) << first.output;
    const Inbox after_first = phone.inbox();
    ASSERT_TRUE(after_first.ok);
    int text = 0, picture = 0;
    for (const auto& e : after_first.entries) {
        text += e.kind == 1;
        picture += e.kind == 3;
    }
    EXPECT_EQ(text, 1) << "the broadcast's text message";
    EXPECT_EQ(picture, 1) << "the carousel's picture mail";
    EXPECT_EQ(after_first.unread(), 0) << "both shown, both read";
    // One view showed the picture, the other the text.
    const Shot a = first.shot("mail1"), b = first.shot("mail2");
    ASSERT_EQ(a.width, 480);
    ASSERT_EQ(b.width, 480);
    EXPECT_GT(std::max(mail_picture_cells(a), mail_picture_cells(b)), 20000) << "the picture mail's picture";
    EXPECT_GT(std::max(mail_text_ink(a), mail_text_ink(b)), 300) << "the text message's text";

    const Start second = phone.start(std::string(steps::kPlaying) + "advance 8000\n");
    ASSERT_EQ(second.status, 0) << second.output;
    const Inbox after_second = phone.inbox();
    ASSERT_TRUE(after_second.ok);
    int texts = 0, pictures = 0;
    for (const auto& e : after_second.entries) {
        texts += e.kind == 1;
        pictures += e.kind == 3;
        EXPECT_TRUE(e.read) << "read before the restart, unread after it (kind " << e.kind << ")";
    }
    EXPECT_EQ(texts, 1) << "the text message twice";
    EXPECT_EQ(pictures, 1) << "the picture mail twice";
}

// A picture mail that is a GIF shows in the colours it has: a teal picture, as an encoder
// gives it in a GIF of few colours (dithered), reads teal in the mail view, its mean within
// a few levels of the file's own.
TEST(Journey, AGifPictureMailShowsItsOwnColours)
{
    QV_REQUIRE_TOOL("ffmpeg");
    const fs::path dir = qvtest::scratch_dir("journey_gif_mail_broadcast");
    fs::remove_all(dir);
    make_broadcast(dir);
    const auto gif = qvtest::run("cd '" + dir.string() +
                                 "' && ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x3D9090:size=320x240:d=0.1 "
                                 "-frames:v 1 picture.gif && ffmpeg -nostdin -v error -i picture.gif "
                                 "-vf scale=1:1:flags=area -f rawvideo -pix_fmt rgb24 mean.rgb");
    ASSERT_EQ(gif.status, 0) << gif.output;
    const std::vector<uint8_t> teal = qvtest::read_file(dir / "mean.rgb");
    ASSERT_EQ(teal.size(), 3u);
    const std::vector<uint8_t> bytes = qvtest::read_file(dir / "journey.scn");
    std::string scn(bytes.begin(), bytes.end());
    const std::string jpeg = "file = picture.jpg gzip name=QVMAIL_picture.jpg";
    const size_t at = scn.find(jpeg);
    ASSERT_NE(at, std::string::npos);
    scn.replace(at, jpeg.size(), "file = picture.gif gzip name=QVMAIL_picture.gif");
    qvtest::write_file(dir / "journey.scn", scn);
    const auto made = qvtest::run("cd '" + dir.string() + "' && '" + (qvtest::bin_dir() / "tsgen").string() +
                                  "' journey.scn -o journey.ts");
    ASSERT_EQ(made.status, 0) << made.output;

    Phone phone("gif_mail", dir / "journey.ts");
    const Start s = phone.start(std::string(steps::kPlaying) + "advance 8000\n" + steps::kStorageBox + kMailTab +
                                "screenshot OUT/mail1.png\n"
                                "tap 95 768\nadvance 1000\n"  // the next message
                                "screenshot OUT/mail2.png\n");
    ASSERT_EQ(s.status, 0) << s.output;
    // The view that shows the picture: the one with less white in the picture area.
    const Shot a = s.shot("mail1"), b = s.shot("mail2");
    ASSERT_EQ(a.width, 480);
    ASSERT_EQ(b.width, 480);
    const Shot& shown =
        a.count_near(16, 320, 400, 736, 0xFFFFFF, 8) < b.count_near(16, 320, 400, 736, 0xFFFFFF, 8) ? a : b;
    // The mean of the middle of the picture area.
    uint64_t sum[3] = {}, n = 0;
    for (int y = 420; y < 640; ++y)
        for (int x = 100; x < 320; ++x, ++n) {
            const uint32_t c = shown.at(x, y);
            sum[0] += c >> 16 & 0xFF;
            sum[1] += c >> 8 & 0xFF;
            sum[2] += c & 0xFF;
        }
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(double(sum[k]) / double(n), teal[size_t(k)], 6) << "component " << k << " (red, green, blue)";
    }
    if (!::testing::Test::HasFailure())
        fs::remove_all(dir);
}

// A recording made from the record key is in the storage box at the next start; it plays
// (picture and sound), and deleted there it is gone from the list, from the phone and
// from the next start's list.
TEST(Journey, RecordPlayAndDeleteFromTheStorageBox)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Phone phone("record");
    const Start recording = phone.start(std::string(steps::kPlaying) + steps::record(3000));
    ASSERT_EQ(recording.status, 0) << recording.output;
    ASSERT_EQ(phone.stored(".mp4").size(), 1u);

    const Start playing =
        phone.start(std::string(steps::kPlaying) + steps::kStorageBox + "screenshot OUT/list.png\n" + kFirstRow +
                    "advance 1500\nscreenshot OUT/playing.png\n"
                    "advance 3000\n"               // to the end of the recording
                    "tap 36 85\nadvance 800\n"     // delete: the selection view
                    "tap 378 340\nadvance 500\n"   // the first row's check box
                    "tap 36 240\nadvance 800\n" +  // OK: the question
                    steps::kAnswerYes +
                    "advance 4000\nscreenshot OUT/deleted.png\n");
    ASSERT_EQ(playing.status, 0) << playing.output;
    const Shot list = playing.shot("list"), shown = playing.shot("playing"), deleted = playing.shot("deleted");
    ASSERT_EQ(list.width, 480);
    const uint32_t row = bitmap_colour(3602);
    EXPECT_GT(list.count(355, 330, 412, 770, row), 1000) << "the recording's row";
    // Its pictures (the fixture's colour bars, many colours) and its sound.
    EXPECT_GT(shown.colours(100, 0, 480, 800), 30);
    // The recording plays from about 2.4 s after the list's start for its 3 s.
    const uint64_t t0 = playing.line("playback started").ms + 300;
    double played = -1;
    for (uint64_t t = 2800; t < 5400; t += 500)
        played = std::max(played, playing.level(t0 + t, t0 + t + 500));
    EXPECT_GT(played, 300) << "the recording's sound";
    EXPECT_EQ(deleted.count(355, 330, 412, 770, row), 0) << "the list after the delete";
    EXPECT_TRUE(phone.stored(".mp4").empty());

    const Start after = phone.start(std::string(steps::kPlaying) + steps::kStorageBox + "screenshot OUT/list.png\n");
    ASSERT_EQ(after.status, 0) << after.output;
    EXPECT_EQ(after.shot("list").count(355, 330, 412, 770, row), 0) << "the deleted recording came back";
}

// Cells of the video window near a colour, one every 4 px.
int cells_near(const Shot& s, uint32_t colour)
{
    int n = 0;
    for (int y = 20; y < 780; y += 4)
        for (int x = 150; x < 470; x += 4)
            n += s.count_near(x, y, x + 1, y + 1, colour, 40);
    return n;
}

// A capture of the TV picture (channel 11's colour bars), found in the storage box at the
// next start (on channel 12, watched last), viewed full screen and made the radio
// background ("배경설정", yes): the radio service then shows it, not channel 12's picture
// (which has no pure blue or cyan), and the settings keep its name.
TEST(Journey, CaptureViewAndSetAsBackground)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Phone phone("capture");
    const Start capture =
        phone.start(std::string(steps::kPlaying) + "advance 1500\nkey 195\nadvance 1500\ntap 100 140\nadvance 4000\n"
                                                   "key 39\nwait 20000 service tuned: 12\nadvance 2500\n");
    ASSERT_EQ(capture.status, 0) << capture.output;
    ASSERT_EQ(phone.stored(".img").size(), 1u);

    const Start set =
        phone.start(std::string(steps::kPlaying) + steps::kStorageBox + kFirstRow +
                    "screenshot OUT/view.png\n"
                    "tap 36 700\nadvance 800\n" +  // 배경설정
                    steps::kAnswerYes +
                    "advance 3000\n" + kCloseStorageBox + steps::tune(21) + "advance 5000\nscreenshot OUT/radio.png\n");
    ASSERT_EQ(set.status, 0) << set.output;
    EXPECT_EQ(set.tuned(0), 12) << set.output;
    const Shot view = set.shot("view"), radio = set.shot("radio");
    ASSERT_EQ(view.width, 480);
    // The capture full screen: the colour bars.
    EXPECT_GT(view.count_near(0, 0, 480, 800, 0x0000FF, 40), 10000) << "the capture's blue bar";
    ASSERT_EQ(radio.width, 480);
    EXPECT_GT(cells_near(radio, 0x0000FF), 500) << "the capture as the radio background";
    EXPECT_GT(cells_near(radio, 0x00FFFF), 500) << "the capture as the radio background";
    const Settings s = phone.settings();
    ASSERT_TRUE(s.ok);
    EXPECT_GE(s.words[54], 1u) << "a stored picture chosen";
    std::string chosen;
    for (int w = 72; w < 82 && chosen.size() == size_t(4 * (w - 72)); ++w)
        for (int k = 0; k < 4; ++k) {
            const char ch = char(s.words[size_t(w)] >> (8 * k) & 0xFF);
            if (ch == 0)
                break;
            chosen += ch;
        }
    EXPECT_FALSE(chosen.empty()) << "the background's file name";
}

// A reminder set in the guide's schedule of channel 12 (the programme after the one on
// air, "알림", yes) is kept over a restart; when its programme starts, while channel 11
// plays, the reminder asks, and yes tunes channel 12.
TEST(Journey, AReminderSetInTheGuideTunesItsService)
{
    QV_REQUIRE_TOOL("ffmpeg");
    Phone phone("reminder");
    const Start set = phone.start(std::string(steps::kPlaying) + steps::kGuide +
                                      "tap 211 450\nadvance 600\n"  // the channel 12's row
                                      "tap 40 80\nadvance 800\n"    // its schedule
                                      "screenshot OUT/schedule.png\n"
                                      "tap 235 655\nadvance 800\n"  // "알림" of the second row
                                      "screenshot OUT/question.png\n" +
                                      steps::kAnswerYes + "advance 4000\nscreenshot OUT/set.png\n" +
                                      // The guide closed, back on channel 11 (the row's tap tuned 12).
                                      "tap 445 764\nadvance 1000\nkey 37\nadvance 2500\n",
                                  "QV_PHONE_TIME='2026-12-12 12:30:00'");
    ASSERT_EQ(set.status, 0) << set.output;
    const Settings kept = phone.settings();
    ASSERT_TRUE(kept.ok);
    ASSERT_EQ(kept.service, 11u) << set.output;
    const auto b = qvtest::read_file(phone.folder() / "EPGSetting.dat");
    EXPECT_TRUE(std::any_of(b.begin() + 337, b.begin() + 821, [](uint8_t v) { return v != 0; })) << "no reminder kept";

    // Started again just before the programme: the reminder's question, yes, the service.
    const Start fired = phone.start(std::string(steps::kPlaying) + "advance 12000\nscreenshot OUT/reminder.png\n" +
                                        steps::kAnswerYes + "wait 20000 service tuned: 12\nadvance 1000\n",
                                    "QV_PHONE_TIME='2026-12-12 12:59:52'");
    ASSERT_EQ(fired.status, 0) << fired.output;
    EXPECT_EQ(fired.tuned(0), 11) << fired.output;
    EXPECT_EQ(fired.tuned(1), 12) << fired.output;
    const Shot question = fired.shot("reminder");
    ASSERT_EQ(question.width, 480);
    EXPECT_GT(question.count(150, 200, 250, 600, bitmap_colour(2083)), 5000) << "the reminder's question";
}

}  // namespace
