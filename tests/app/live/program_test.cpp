// The running program, headless on the fixture broadcast, as the wiring connects it: the
// AVRCP reader starts, the audio power profile reaches the wave driver at start and is
// restored at exit, and a phone without device identity tunes the fixed test-reception
// channel and leaves no guide or settings file behind. What a person hears and sees of
// the phone: the side volume keys, the etiquette mode and the earphone, the signal
// report on the serial port, the radio service's backgrounds.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& p)
{
    const auto bytes = qvtest::read_file(p);
    return std::string(bytes.begin(), bytes.end());
}

TEST(Program, APhoneWithoutIdentityRunsTestReceptionAndLeavesNoStateFiles)
{
    ASSERT_TRUE(fs::exists(e2e::fixture_ts())) << "the e2e_fixture test makes it";
    const fs::path dir = qvtest::scratch_dir("app_program_test_reception");
    const fs::path root = dir / "phone", out = dir / "out", folder = root / "Vexa Store" / "QV";
    fs::create_directories(folder);
    qvtest::write_file(root / "registry.txt", std::string("[HKLM\\System\\State\\Hardware\\Vexa]\n"
                                                          "\"IMEI\"=dword:00000000\n"));
    qvtest::write_file(folder / "EPG.dat", std::string("guide"));
    qvtest::write_file(folder / "EPGSetting.dat", std::string("settings"));
    const fs::path script = dir / "script";
    qvtest::write_file(script, std::string("wait 30000 service tuned: 1\nadvance 1000\n"));
    const auto r = qvtest::run("QV_VERBOSE=1 QV_FRONTEND=headless QV_KEEP=none QV_PHONE_ROOT='" + root.string() +
                               "' QV_BROADCAST='" + e2e::fixture_ts().string() + "' QV_OUT_DIR='" + out.string() +
                               "' QV_SCRIPT='" + script.string() + "' " + (qvtest::bin_dir() / "qv").string() +
                               " -k205_sdmb 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* want : {
             "[AvrcpMsg] AVRCPMsgReadThread is Created.",
             // The profile off at start, on every device through the wave-driver interface.
             "trace: [wave] driver 0 702 0 0",
             "trace: [wave] driver 0 709 0 ",
             "trace: [shell] view_start_test_reception",
             "test reception",
             "service tuned: 1 ",
             // Restored at exit.
             "trace: [wave] driver 0 713 0 0",
             "trace: [shell] delete EPGSetting.dat",
             "trace: [shell] delete EPG.dat",
         })
        EXPECT_NE(r.output.find(want), std::string::npos) << want << "\n" << r.output;
    EXPECT_FALSE(fs::exists(folder / "EPG.dat"));
    EXPECT_FALSE(fs::exists(folder / "EPGSetting.dat"));
}

// The level of the last `seconds` of a run's first sound file (all of it with 0).
double tail_rms(const fs::path& out, double seconds)
{
    const e2e::Wav w = e2e::read_wav(out / "sound-1.wav");
    if (!w.ok || w.pcm.empty())
        return -1;
    size_t n = seconds > 0 ? size_t(seconds * w.rate * w.channels) : w.pcm.size();
    n = std::min(n, w.pcm.size());
    double sum = 0;
    for (size_t i = w.pcm.size() - n; i < w.pcm.size(); ++i)
        sum += double(w.pcm[i]) * w.pcm[i];
    return std::sqrt(sum / double(n));
}

// Four presses of the side volume-down key take the volume from 6 to 2 (the table's
// steps 40192 and 14592: a little over a third of the level), and the next start plays
// at the level the user left.
TEST(Program, TheSideVolumeKeysLowerTheSoundAndTheNextStartKeepsIt)
{
    ASSERT_TRUE(fs::exists(e2e::fixture_ts())) << "the e2e_fixture test makes it";
    const fs::path dir = qvtest::scratch_dir("app_program_volume_keys"), root = dir / "phone";
    const std::string play = "wait 30000 playback started\nadvance 3000\n";
    const auto first = e2e::run_qv(root, dir / "out1", play);
    ASSERT_EQ(first.status, 0) << first.output;
    const double at6 = tail_rms(first.out, 1.0);
    ASSERT_GT(at6, 100) << "the service's sound is heard at the default volume";

    const auto lowered = e2e::run_qv(root, dir / "out2",
                                     "wait 30000 playback started\nkey 118\nkey 118\nkey 118\nkey 118\n"
                                     "advance 300\nscreenshot " +
                                         (dir / "bar.png").string() + "\nadvance 2700\n");
    ASSERT_EQ(lowered.status, 0) << lowered.output;
    EXPECT_NEAR(tail_rms(lowered.out, 1.0) / at6, 14592.0 / 40192.0, 0.05);
    EXPECT_TRUE(fs::exists(dir / "bar.png"));

    const auto again = e2e::run_qv(root, dir / "out3", play);
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_NEAR(tail_rms(again.out, 1.0) / at6, 14592.0 / 40192.0, 0.05);
}

// The etiquette (quiet) mode of the phone silences the speaker from the start; an
// earphone plugged in lets the sound through. With DmInfo at 1 the signal report goes
// to the serial port, which the phone root's COM1.txt records.
TEST(Program, EtiquetteModeSilencesTheSpeakerButNotTheEarphone)
{
    ASSERT_TRUE(fs::exists(e2e::fixture_ts())) << "the e2e_fixture test makes it";
    struct Case {
        const char* name;
        const char* registry;
        bool heard;
    };
    const std::string etiquette = "[HKCU\\ControlPanel\\MotionSensor]\n\"EtiquetteMode\"=dword:00000001\n"
                                  "\"EtiquetteRun\"=dword:00000001\n[HKCU\\Software\\Quorind\\DMB]\n"
                                  "\"DmInfo\"=dword:00000001\n";
    const std::string earphone = "[HKLM\\System\\State\\Quorind\\Earjack]\n\"EarJackStatus\"=dword:00000001\n";
    const std::string etiquette_and_earphone = etiquette + earphone;
    const Case cases[] = {
        {"etiquette", etiquette.c_str(), false},
        {"etiquette with an earphone", etiquette_and_earphone.c_str(), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = qvtest::scratch_dir("app_program_etiquette_" + std::to_string(n++)), root = dir / "phone";
        fs::create_directories(root);
        qvtest::write_file(root / "registry.txt", std::string(c.registry));
        const auto r = e2e::run_qv(root, dir / "out", "wait 30000 playback started\nadvance 3000\n");
        ASSERT_EQ(r.status, 0) << r.output;
        const double level = tail_rms(r.out, 0);
        ASSERT_GE(level, 0) << "a sound file was written";
        if (c.heard)
            EXPECT_GT(level, 100);
        else
            EXPECT_EQ(level, 0);
        EXPECT_NE(text_of(root / "COM1.txt").find("RSSI"), std::string::npos) << "the signal report";
    }
}

// The radio service shows the image font file's backgrounds, one after another, which
// the program put into the phone from the build.
TEST(Program, TheRadioServiceCyclesItsBackgrounds)
{
    ASSERT_TRUE(fs::exists(e2e::fixture_ts())) << "the e2e_fixture test makes it";
    const fs::path dir = qvtest::scratch_dir("app_program_radio"), root = dir / "phone";
    const auto r = e2e::run_qv(root, dir / "out",
                               "wait 30000 playback started\nkey 39\nadvance 1500\nkey 39\n"
                               "wait 10000 service tuned: 21\nadvance 3000\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto built = qvtest::read_file(qvtest::bin_dir().parent_path() / "respack" / "img_sdmb.fnt");
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(qvtest::read_file(root / "Windows" / "img_sdmb.fnt"), built);
    const uint64_t tuned = e2e::find_line(r.output, "service tuned: 21").ms;
    ASSERT_GT(tuned, 0u) << r.output;
    std::set<std::string> pictures;
    for (const e2e::Shown& s : e2e::read_shown(r.out))
        if (s.ms > tuned + 500)
            pictures.insert(s.md5);
    EXPECT_GE(pictures.size(), 4u) << "the backgrounds change every 400 ms";
}

// A picture of pictures.txt with its kind ("decoded" or "still").
struct Listed {
    uint64_t ms = 0;
    std::string md5, kind;
};
std::vector<Listed> read_listed(const fs::path& out)
{
    std::vector<Listed> v;
    std::istringstream in(text_of(out / "pictures.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        Listed p;
        if (!line.empty() && line[0] != '#' && ls >> p.ms >> p.md5 >> p.kind)
            v.push_back(p);
    }
    return v;
}

// The channel picture the screen shows while a service is tuned is not the service's
// first picture: at the start and at a channel change it has a line of its own, and
// "first picture" comes after it with a picture out of the decoder, one of the new
// service's own (ffmpeg's decode of it), never the channel picture.
TEST(Program, TheFirstPictureIsTheServicesOwnAndTheChannelPictureHasItsOwnLine)
{
    ASSERT_TRUE(fs::exists(e2e::fixture_ts())) << "the e2e_fixture test makes it";
    const fs::path dir = qvtest::scratch_dir("app_program_first_picture"), root = dir / "phone";
    // The phone gets the build's image font file, with its channel pictures.
    const auto r = e2e::run_qv(root, dir / "out",
                               "wait 60000 first picture\nadvance 1500\nkey 39\n"
                               "wait 30000 channel change (key 39): first picture\nadvance 500\n");
    ASSERT_EQ(r.status, 0) << r.output;
    std::set<std::string> own[2];
    for (int k = 0; k < 2; ++k)
        for (const e2e::FrameMd5& f : e2e::read_framemd5(e2e::ref(std::to_string(11 + k) + ".framemd5")))
            own[k].insert(f.md5);
    ASSERT_FALSE(own[0].empty());
    ASSERT_FALSE(own[1].empty());
    const std::vector<Listed> listed = read_listed(r.out);
    // The pictures listed at a line's time: the line's picture is among them.
    auto at = [&](const e2e::Line& l, const std::string& kind) {
        std::vector<std::string> md5s;
        for (const Listed& p : listed)
            if (p.ms == l.ms && p.kind == kind)
                md5s.push_back(p.md5);
        return md5s;
    };
    struct Step {
        const char* channel_picture;
        const char* first_picture;
        int service;  // 0: 11, 1: 12
    };
    for (const Step& step : {Step{"channel picture shown", "first picture", 0},
                             Step{"channel change (key 39): channel picture shown after",
                                  "channel change (key 39): first picture after", 1}}) {
        SCOPED_TRACE(step.first_picture);
        const e2e::Line still = e2e::find_line(r.output, step.channel_picture);
        const e2e::Line first = e2e::find_line(r.output, step.first_picture);
        ASSERT_FALSE(still.text.empty()) << r.output;
        ASSERT_FALSE(first.text.empty()) << r.output;
        EXPECT_LT(r.output.find(still.text), r.output.find(first.text)) << r.output;
        const auto stills = at(still, "still");
        ASSERT_EQ(stills.size(), 1u) << r.output;
        EXPECT_EQ(own[0].count(stills[0]) + own[1].count(stills[0]), 0u) << "the channel picture is no service's";
        const auto decoded = at(first, "decoded");
        ASSERT_EQ(decoded.size(), 1u) << r.output;
        EXPECT_EQ(own[step.service].count(decoded[0]), 1u) << "not a picture of service " << 11 + step.service;
        EXPECT_EQ(own[1 - step.service].count(decoded[0]), 0u) << "a picture of the other service";
    }
}

// The environment chooses where sound and pictures go: a WAV file of the caller's in
// place of the report's sound, and every picture shown appended to a raw YV12 dump.
TEST(Program, TheSoundAndPictureOutputsTheEnvironmentNames)
{
    ASSERT_TRUE(fs::exists(e2e::fixture_ts())) << "the e2e_fixture test makes it";
    const fs::path dir = qvtest::scratch_dir("app_program_outputs"), root = dir / "phone", out = dir / "out";
    const fs::path wav = dir / "sound.wav", dump = dir / "frames.yv12", script = dir / "script";
    qvtest::write_file(script, std::string("wait 30000 playback started\nadvance 2000\n"));
    const auto r = qvtest::run("QV_FRONTEND=headless QV_PHONE_ROOT='" + root.string() + "' QV_BROADCAST='" +
                               e2e::fixture_ts().string() + "' QV_OUT_DIR='" + out.string() + "' QV_SCRIPT='" +
                               script.string() + "' QV_AUDIO_WAV='" + wav.string() + "' QV_FRAME_DUMP='" +
                               dump.string() + "' " + (qvtest::bin_dir() / "qv").string() + " -k205_sdmb 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    const e2e::Wav w = e2e::read_wav(wav);
    ASSERT_TRUE(w.ok);
    EXPECT_GT(w.pcm.size(), size_t(w.rate));  // more than half a second of stereo sound
    EXPECT_FALSE(fs::exists(out / "sound-1.wav"));
    const auto size = fs::file_size(dump);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(size % 115200, 0u);
}

}  // namespace
