// The headless report's own checks: a picture shown on the overlay is listed with the MD5
// of the landscape picture it came from (as ffmpeg's framemd5 gives it), and the WAV sink
// keeps every byte played, with its first-sample time and format beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/live/report.h"
#include "app/live/sound_sink.h"
#include "media/image/yuv_plane.h"
#include "platform/kernel/clock.h"
#include "testsupport.h"

namespace {

TEST(LiveReport, PicturesAreListedWithTheMd5OfTheirLandscapeFrame)
{
    auto dir = qvtest::scratch_dir("app_live_report");
    live::report_open(dir, false);
    // A landscape 320 x 240 I420 frame whose every sample differs from its neighbours.
    std::vector<uint8_t> frame(320 * 240 * 3 / 2);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i * 7 + i / 320);
    const uint8_t* y = frame.data();
    const uint8_t* u = y + 320 * 240;
    const uint8_t* v = u + 160 * 120;
    // Onto the portrait overlay as the picture output puts it: turned clockwise, the
    // second chroma plane first.
    std::vector<uint8_t> overlay(115200);
    yuv_plane_rotate_cw(y, 320, 240, 320, 240, overlay.data());
    yuv_plane_rotate_cw(v, 160, 120, 160, 120, overlay.data() + 76800);
    yuv_plane_rotate_cw(u, 160, 120, 160, 120, overlay.data() + 96000);
    const uint64_t before = live::pictures_shown();
    live::report_picture(overlay.data());
    live::report_picture(overlay.data());
    EXPECT_EQ(live::pictures_shown(), before + 2);
    live::report_close(0);

    std::ifstream in(dir / "pictures.txt");
    std::string line;
    std::vector<std::string> md5s;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        unsigned long long ms;
        std::string md5;
        ls >> ms >> md5;
        md5s.push_back(md5);
    }
    const std::string want = qvtest::md5_hex(frame.data(), frame.size());
    EXPECT_EQ(md5s, (std::vector<std::string>{want, want}));
}

// A channel change is timed to the new service's first picture. The old service's
// decoder runs on from the key until the tune stops it, and a picture it shows in
// that moment is not the new service's (it was once reported as a change after 1 ms).
TEST(LiveReport, AChannelChangeEndsAtTheFirstPictureAfterTheNewServiceIsTuned)
{
    live::report_open({}, false);
    const std::string done = "channel change (key 39): first picture after ";
    live::report_channel_change(39);
    live::report_picture(nullptr);  // the old service's last picture
    EXPECT_FALSE(live::report_seen(done)) << "the old service's picture ended the change";
    live::report_service_tuned("service tuned: 12");
    EXPECT_TRUE(live::report_seen("service tuned: 12"));
    EXPECT_FALSE(live::report_seen(done));
    // The channel picture shown while the new service tunes is said, and is not the
    // service's first picture.
    live::report_picture(nullptr, false);
    EXPECT_TRUE(live::report_seen("channel change (key 39): channel picture shown after "));
    EXPECT_FALSE(live::report_seen(done)) << "the channel picture ended the change";
    live::report_picture(nullptr);
    EXPECT_TRUE(live::report_seen(done));
}

TEST(LiveSound, TheWavSinkKeepsWhatWasPlayedAndWhenItStarted)
{
    auto dir = qvtest::scratch_dir("app_live_sound");
    auto sink = live::make_realtime_wav_sink(dir / "s.wav", dir / "s.txt");
    ASSERT_TRUE(sink->paces_itself()) << "the device must leave the pace to the sink";
    const auto format = plat::pcm16_format(2, 48000);
    ASSERT_TRUE(sink->open(format));
    std::vector<uint8_t> pcm(4 * 480);  // 10 ms
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = uint8_t(i * 13);
    for (int k = 0; k < 3; ++k)
        sink->write(pcm.data(), pcm.size());
    sink->close();

    auto wav = qvtest::read_file(dir / "s.wav");
    ASSERT_EQ(wav.size(), 44 + 3 * pcm.size());
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), wav.begin() + 44 + k * pcm.size()));
    std::ifstream in(dir / "s.txt");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("rate 48000 channels 2\n"), std::string::npos) << all;
    EXPECT_NE(all.find("first "), std::string::npos) << all;
    EXPECT_NE(all.find("frames 1440\n"), std::string::npos) << all;
}

// With no sound device the loudspeaker sink still opens: the program plays on in
// silence at the pace a device would take the sound, rather than losing its audio thread.
// The pace is the program's clock (virtual here: a sleep moves it by what was slept).
// Like a device that takes two buffers while it plays the one before, a write returns at
// once while its bytes start within twice their length of now, and otherwise when they
// start: the writer sleeps once for every three buffers, and is never more than three ahead.
TEST(LiveSound, NoSoundDeviceMeansSilentPlayingAtThePaceOfTheSound)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    plat::VirtualClock clock(1000);
    plat::set_clock(&clock);
    auto sink = live::make_speaker_sink();
    plat::WaveFormat f;  // 48 kHz stereo 16-bit: 192000 bytes a second
    ASSERT_TRUE(sink->open(f));
    EXPECT_TRUE(sink->paces_itself());
    std::vector<uint8_t> tenth(19200);
    struct Step {
        uint32_t late_ms;    // the clock moved on by this before the write
        uint64_t return_ms;  // when the write returns
    };
    const Step steps[] = {
        {0, 1000},    // the first starts at once
        {0, 1000},    // the second starts at 1100, within two lengths: taken at once
        {0, 1000},    // the third starts at 1200, still within two
        {0, 1300},    // the fourth starts at 1300: the write waits until it starts
        {0, 1300},    // the fifth starts at 1400
        {250, 1550},  // 0.05 s after the fifth tenth ended: starts at once
        {0, 1550},    // starts at 1650, within two lengths
        {0, 1550},    // starts at 1750
        {0, 1850},    // starts at 1850
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        clock.advance(steps[i].late_ms);
        sink->write(tenth.data(), tenth.size());
        EXPECT_EQ(plat::clock_now_ms(), steps[i].return_ms) << i;
    }
    sink->close();
    plat::set_clock(nullptr);
    unsetenv("SDL_AUDIODRIVER");
}

// The WAV sink's note of the silence between sounds: a write that comes after the
// bytes before it have ended leaves a gap of that length.
TEST(LiveSound, TheWavSinkNotesTheSilenceBeforeALateWrite)
{
    plat::VirtualClock clock(5000);
    plat::set_clock(&clock);
    auto dir = qvtest::scratch_dir("app_live_sound_gap");
    auto sink = live::make_realtime_wav_sink(dir / "s.wav", dir / "s.txt");
    ASSERT_TRUE(sink->open(plat::pcm16_format(2, 48000)));
    std::vector<uint8_t> pcm(4 * 480);  // 10 ms
    sink->write(pcm.data(), pcm.size());
    sink->write(pcm.data(), pcm.size());  // taken at once: the first ends at 5010
    clock.advance(47);                    // the second ends at 5020; the third comes at 5047
    sink->write(pcm.data(), pcm.size());
    sink->close();
    plat::set_clock(nullptr);
    std::ifstream in(dir / "s.txt");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("gap 27000 us after 960 frames\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("gap", all.find("gap") + 1), std::string::npos) << all;
}

}  // namespace
