// The stored-file player against the peer tools: the units it puts into the rings,
// taken by paced stand-ins for the media threads, decode to what ffmpeg decodes from
// the file; times are ms whatever the time scales; seeks land on IDR pictures;
// files it cannot play end cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "../record/recorder_fixture.h"
#include "../record/source_units.h"
#include "media/mp4/playback/playback.h"
#include "media/mp4/record/recorder.h"
#include "media/play/av_clock.h"
#include "media/play/media.h"
#include "media/play/pes.h"
#include "media/play/ring.h"
#include "platform/fs/file.h"
#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "platform/phone/ipm.h"
#include "platform/phone/phone.h"
#include "driven_clock.h"
#include "system/ipm.h"

namespace {

namespace fs = std::filesystem;

struct Taken {
    std::string tag;
    uint32_t time = 0;
    std::vector<uint8_t> bytes;
};

std::mutex g_taken_mutex;
std::vector<Taken> g_video, g_audio;

// A media thread stand-in: takes the entries whose time has come, as the output
// threads pace them, until the media state leaves 1..3.
template <int Which>
uint32_t consumer(void*)
{
    RingBuffer* ring = Which == 0 ? &media_rings().video : Which == 1 ? &media_rings().audio : &media_rings().mpa;
    plat::Handle* slot = Which == 0   ? &media_control().video_thread
                         : Which == 1 ? &media_control().audio_thread
                                      : &media_control().mpa_thread;
    std::vector<uint8_t> buffer(kRingGetBufferSize);
    while (media_is_active()) {
        AccessUnitHeader h{};
        if (media_state() == MEDIA_PAUSED || ring_peek_header(&h, ring) == 0 || h.time_ms > av_clock_now()) {
            plat::sleep_ms(2);
            continue;
        }
        uint32_t n = Which == 0 ? ring_get_video(&h, buffer.data(), ring) : ring_get_audio(&h, buffer.data(), ring);
        if (n == 0)
            continue;
        std::lock_guard lock(g_taken_mutex);
        (Which == 0 ? g_video : g_audio)
            .push_back({std::string(h.tag, 4), h.time_ms, {buffer.begin(), buffer.begin() + n}});
    }
    media_thread_wait_close(slot);
    return 0;
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '#')
            out.push_back(l);
    return out;
}

[[maybe_unused]] std::vector<std::string> frame_md5s(const std::string& input_args)
{
    auto r = qvtest::run("ffmpeg -nostdin -v error " + input_args + " -f framemd5 -");
    std::vector<std::string> out;
    for (auto& l : lines(r.output))
        out.push_back(l.substr(l.rfind(',') + 1));
    return out;
}

// The player and the stand-ins run on a driven clock: a file plays in no real time.
class Playback : public ::testing::Test {
protected:
    fs::path root, folder;
    std::optional<qvtest::DrivenClock> clock;
    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("ffprobe");
        clock.emplace();
        root = qvtest::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        plat::set_phone_root(root.string());
        folder = root / "Vexa Store" / "QV";
        fs::create_directories(folder);
        PlaybackThreads t;
        t.video_decode_thread = consumer<0>;
        t.audio_play_thread = consumer<1>;
        t.audio_mpa_play_thread = consumer<2>;
        playback_set_threads(t);
        clear();
    }
    void TearDown() override
    {
        playback_stop();
        media_set_state(MEDIA_IDLE);
        clock.reset();
    }
    static void clear()
    {
        std::lock_guard lock(g_taken_mutex);
        g_video.clear();
        g_audio.clear();
    }
    std::u16string phone(const std::string& name)
    {
        return u"\\Vexa Store\\QV\\" + std::u16string(name.begin(), name.end());
    }
    fs::path make(const std::string& name, const std::string& args)
    {
        fs::path p = folder / name;
        auto r = qvtest::make_with_peer("ffmpeg -nostdin -v error -y " + args, p);
        EXPECT_EQ(r.status, 0) << args;
        return p;
    }
    // Plays to the end; false when it did not end in time.
    bool play_to_end(const std::string& name, uint32_t limit_ms = 20000)
    {
        if (playback_open(phone(name).c_str(), 1) != 0)
            return false;
        for (uint32_t waited = 0; playback_active() && waited < limit_ms; waited += 10)
            plat::sleep_ms(10);
        return !playback_active();
    }
};

const char* kAv = "-f lavfi -i testsrc=size=320x240:rate=15 -f lavfi -i sine=frequency=440:sample_rate=24000 -t 2 "
                  "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 15 -c:a aac -ac 2 -shortest";

// Two binaries share this file, so that each stays short: the decode checks
// and the controls (seek, stop, unplayable files).
#if PLAYBACK_TESTS_DECODE
TEST_F(Playback, UnitsDecodeLikeTheFileAtEveryTimeScale)
{
    struct Case {
        std::string name, extra;
    } cases[] = {
        {"plain.mp4", ""},  // 15360 and 24000
        // 1000 and 24000, several NAL units a sample
        {"ms.mp4", "-video_track_timescale 1000 -x264-params slices=3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        fs::path file = make(c.name, std::string(kAv) + " " + c.extra);
        ASSERT_TRUE(play_to_end(c.name));
        std::vector<Taken> video, audio;
        {
            std::lock_guard lock(g_taken_mutex);
            video = g_video;
            audio = g_audio;
        }
        // The packet table: one unit per packet, HDV1 exactly on key packets, times in ms.
        auto packets = lines(qvtest::run("ffprobe -v error -ignore_editlist 1 -select_streams v:0 -show_entries "
                                         "packet=dts_time,flags -of csv=p=0 " +
                                         q(file))
                                 .output);
        ASSERT_EQ(video.size(), packets.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            const double ms = std::stod(packets[i].substr(0, packets[i].find(','))) * 1000;
            EXPECT_NEAR(double(video[i].time), ms, 1.0) << i;
            const bool key = packets[i].find('K') != std::string::npos;
            EXPECT_EQ(video[i].tag, key ? "HDV1" : "HDV0") << i;
        }
        // The video thread primes its decoder from the parameter-set store.
        std::vector<uint8_t> es;
        const VideoParamSets& ps = stream_params().video;
        for (auto [p, n] : {std::pair{ps.sps, ps.sps_length}, std::pair{ps.pps, ps.pps_length}}) {
            const uint8_t sc[4] = {0, 0, 0, 1};
            es.insert(es.end(), sc, sc + 4);
            es.insert(es.end(), p, p + n);
        }
        for (auto& u : video)
            es.insert(es.end(), u.bytes.begin(), u.bytes.end());
        qvtest::write_file(root / "out.264", es);
        EXPECT_EQ(frame_md5s("-i " + q(root / "out.264")), frame_md5s("-i " + q(file) + " -map 0:v"));
        std::vector<uint8_t> adts;
        for (auto& u : audio) {
            EXPECT_EQ(u.tag, "HDA1");
            adts.insert(adts.end(), u.bytes.begin(), u.bytes.end());
        }
        qvtest::write_file(root / "out.aac", adts);
        auto want = frame_md5s("-ignore_editlist 1 -i " + q(file) + " -map 0:a");
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(frame_md5s("-i " + q(root / "out.aac")), want);
    }
}

TEST_F(Playback, OurRecordingPlaysBack)
{
    // A recording of live-shaped units, then played: the units come back as they went.
    const rectest::Source s = rectest::make_source(root, 3);
    rectest::set_param_sets(s);
    plat::set_disk_free_override(uint64_t(1) << 32);
    static rectest::ScriptedSource reception;
    reception.name = "Rec";
    record_source_seam().connect(&reception);
    RecordRequest req;
    ASSERT_EQ(record_start(&req), 1);
    rectest::feed(&media_rings().rec, s.units);
    ASSERT_EQ(record_stop(0), 1);
    plat::set_disk_free_override(std::nullopt);
    std::u16string n16(req.name);
    ASSERT_TRUE(play_to_end(std::string(n16.begin(), n16.end())));
    std::lock_guard lock(g_taken_mutex);
    ASSERT_EQ(g_video.size(), s.video_units);
    ASSERT_EQ(g_audio.size(), s.audio_units);
    size_t v = 0, a = 0;
    for (auto& u : s.units) {
        const Taken& t = u.video() ? g_video[v++] : g_audio[a++];
        EXPECT_EQ(t.tag, std::string(u.tag, 4));
        EXPECT_EQ(t.time, u.time);
        EXPECT_EQ(t.bytes, u.bytes);
    }
}

#else
TEST_F(Playback, SeeksLandOnTheFirstIdrAtOrAfterTheTarget)
{
    make("long.mp4", "-f lavfi -i testsrc=size=320x240:rate=15 -f lavfi -i sine=sample_rate=24000 -t 8 "
                     "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 15 -keyint_min 15 -sc_threshold 0 "
                     "-c:a aac -shortest");
    ASSERT_EQ(playback_open(phone("long.mp4").c_str(), 1), 0);
    EXPECT_EQ(playback_open(phone("long.mp4").c_str(), 1), 0);  // already open: nothing
    EXPECT_EQ(playback_track_flags(), 3u);
    EXPECT_EQ(playback_duration(), 8u);
    for (int i = 0; i < 3000; ++i) {
        plat::sleep_ms(1);
        std::lock_guard lock(g_taken_mutex);
        if (g_video.size() >= 10)
            break;
    }
    size_t before;
    {
        std::lock_guard lock(g_taken_mutex);
        before = g_video.size();
    }
    const uint32_t clock_at_request = av_clock_now();
    playback_seek_request(3);
    for (int i = 0; i < 3000; ++i) {
        plat::sleep_ms(1);
        std::lock_guard lock(g_taken_mutex);
        if (g_video.size() > before + 3)
            break;
    }
    size_t mid;
    {
        std::lock_guard lock(g_taken_mutex);
        mid = g_video.size();
        // The first jump forward lands on the first IDR picture (one a second) at or
        // after the clock at the request plus 3 s (the reader takes the request a
        // little later).
        std::string seen;
        for (auto& t : g_video)
            seen += t.tag + ":" + std::to_string(t.time) + " ";
        SCOPED_TRACE(seen);
        size_t k = 1;
        while (k < g_video.size() && g_video[k].time < g_video[k - 1].time + 1000)
            ++k;
        ASSERT_LT(k, g_video.size());
        EXPECT_EQ(g_video[k].tag, "HDV1");
        EXPECT_EQ(g_video[k].time % 1000, 0u);
        EXPECT_GE(g_video[k].time, clock_at_request + 3000);
        EXPECT_LT(g_video[k].time, clock_at_request + 3000 + 1000 + 500);
    }
    playback_seek_request(-20);  // before the start: to 0
    for (int i = 0; i < 3000; ++i) {
        plat::sleep_ms(1);
        std::lock_guard lock(g_taken_mutex);
        if (g_video.size() > mid + 3)
            break;
    }
    {
        std::lock_guard lock(g_taken_mutex);
        size_t k = mid;
        while (k < g_video.size() && g_video[k].time != 0)
            ++k;
        ASSERT_LT(k, g_video.size());
        EXPECT_EQ(g_video[k].tag, "HDV1");
    }
    EXPECT_LE(playback_position(), 2u);
    EXPECT_EQ(playback_stop(), 0);
    EXPECT_EQ(playback_active(), 0);
    EXPECT_EQ(media_state(), MEDIA_STOPPING);
    EXPECT_EQ(playback_stop(), 0);  // nothing open
}

TEST_F(Playback, AudioOnlyAndUnplayableFiles)
{
    // MPEG audio only: the MPEG audio thread takes every frame from its own ring.
    fs::path mp3 = make("song.mp4", "-f lavfi -i sine=sample_rate=24000 -t 2 -c:a libmp3lame -b:a 64k");
    ASSERT_TRUE(play_to_end("song.mp4"));
    auto packets = lines(
        qvtest::run("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 " + q(mp3)).output);
    {
        std::lock_guard lock(g_taken_mutex);
        ASSERT_EQ(g_audio.size(), packets.size());
        for (auto& u : g_audio)
            EXPECT_EQ(u.tag, "HDM0");
    }
    // AAC Main is not played: the playback ends by itself instead of waiting.
    make("main.mp4", std::string(kAv) + " -profile:a aac_main");
    ASSERT_TRUE(play_to_end("main.mp4", 3000));
    // Not an MP4 at all: refused at open.
    qvtest::write_file(folder / "junk.mp4", std::string(4096, 'x'));
    EXPECT_EQ(playback_open(phone("junk.mp4").c_str(), 1), -1);
    EXPECT_EQ(playback_active(), 0);
    EXPECT_EQ(playback_open(phone("missing.mp4").c_str(), 1), -1);
}

TEST_F(Playback, PauseHoldsTheClockAndResumeContinues)
{
    make("pause.mp4", std::string(kAv));
    ASSERT_EQ(playback_open(phone("pause.mp4").c_str(), 1), 0);
    auto taken = [] {
        std::lock_guard lock(g_taken_mutex);
        return g_video.size();
    };
    for (int i = 0; i < 3000 && taken() < 8; ++i)
        plat::sleep_ms(1);
    playback_pause(1, 0);
    EXPECT_EQ(media_state(), MEDIA_PAUSED);
    plat::sleep_ms(50);
    const size_t held = taken();
    const uint32_t position = playback_position();
    plat::sleep_ms(600);
    EXPECT_EQ(taken(), held);
    EXPECT_EQ(playback_position(), position);
    playback_pause(0, 0);
    EXPECT_EQ(media_state(), MEDIA_PLAYING);
    for (int i = 0; i < 3000 && taken() < held + 5; ++i)
        plat::sleep_ms(1);
    std::lock_guard lock(g_taken_mutex);
    ASSERT_GE(g_video.size(), held + 5);
    // No picture was skipped across the pause.
    for (size_t i = 1; i < g_video.size(); ++i)
        EXPECT_LE(g_video[i].time - g_video[i - 1].time, 70u) << i;
}

// The first reader to reach the end of its file stalls in played_out() until released,
// asleep outside the clock (so that the clock moves on while it stalls).
std::atomic<bool> g_hold{false}, g_stalled{false};
int stalling_played_out()
{
    if (g_hold.load()) {
        g_stalled.store(true);
        g_hold.wait(true);
    }
    return 1;
}

// A reader stalled past playback_stop's 5 s is given up on; the next file opens and
// plays. When the old reader wakes, it ends without touching the new playback: no
// stop, no media state, no units in the rings, no clock. Run under TSan, any state
// the two readers share unguarded is reported.
TEST_F(Playback, AReaderGivenUpOnNeverTouchesTheNextPlayback)
{
    make("first.mp4", std::string(kAv));
    fs::path second = make("second.mp4", std::string(kAv));
    PlaybackThreads t;
    t.video_decode_thread = consumer<0>;
    t.audio_play_thread = consumer<1>;
    t.played_out = stalling_played_out;
    playback_set_threads(t);
    g_hold.store(true);
    g_stalled.store(false);
    ASSERT_EQ(playback_open(phone("first.mp4").c_str(), 1), 0);
    for (int i = 0; i < 10000 && !g_stalled.load(); ++i)
        plat::sleep_ms(1);
    ASSERT_TRUE(g_stalled.load());
    // playback_stop waits 5 s of the kernel clock for the reader, which the clock
    // passes while the reader stalls.
    const uint64_t asked = plat::clock_now_ms();
    playback_stop();
    EXPECT_GE(plat::clock_now_ms() - asked, 5000u);
    EXPECT_EQ(playback_active(), 0);

    clear();
    t.played_out = nullptr;
    playback_set_threads(t);
    ASSERT_EQ(playback_open(phone("second.mp4").c_str(), 1), 0);
    auto taken = [] {
        std::lock_guard lock(g_taken_mutex);
        return g_video.size();
    };
    for (int i = 0; i < 3000 && taken() < 5; ++i)
        plat::sleep_ms(1);
    g_hold.store(false);  // the old reader wakes while the new file plays
    g_hold.notify_all();
    plat::sleep_ms(300);
    EXPECT_EQ(playback_active(), 1);
    EXPECT_NE(media_state(), MEDIA_STOPPING);
    // The second file plays to its end, every picture once and in order.
    for (uint32_t waited = 0; playback_active() && waited < 20000; waited += 10)
        plat::sleep_ms(10);
    EXPECT_EQ(playback_active(), 0);
    auto packets = lines(
        qvtest::run("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " + q(second)).output);
    std::lock_guard lock(g_taken_mutex);
    EXPECT_EQ(g_video.size(), packets.size());
    for (size_t i = 1; i < g_video.size(); ++i)
        EXPECT_GT(g_video[i].time, g_video[i - 1].time) << i;
}

// While a file plays, the backlight requirement is held (mode 1) and the
// processor is asked for a level (2 with video, 1 for sound alone); stopping
// gives the backlight back.
TEST_F(Playback, BacklightAndProcessorFollowThePlayback)
{
    plat::phone::ipm::start();
    ipm_reset_client();
    make("video.mp4", kAv);
    make("sound.mp4", "-f lavfi -i sine=sample_rate=24000 -t 2 -c:a aac -b:a 32k");
    const size_t before = plat::phone::power_requirements_held();
    auto wait_for_level = [](int level) {
        for (int i = 0; i < 2000; ++i) {
            if (sys_cpu_perf_handle() != 0 && plat::phone::ipm::minimum_operating_point(sys_cpu_perf_handle()) == level)
                return true;
            plat::sleep_ms(1);
        }
        return false;
    };
    ASSERT_EQ(playback_open(phone("video.mp4").c_str(), 1), 0);
    EXPECT_EQ(plat::phone::power_requirements_held(), before + 1);
    EXPECT_TRUE(wait_for_level(2));
    EXPECT_EQ(playback_stop(), 0);
    EXPECT_EQ(plat::phone::power_requirements_held(), before);

    ASSERT_EQ(playback_open(phone("sound.mp4").c_str(), 2), 0);
    EXPECT_EQ(plat::phone::power_requirements_held(), before);  // sound alone: not held
    EXPECT_TRUE(wait_for_level(1));
    playback_stop();
    ipm_reset_client();
    plat::phone::ipm::stop();
}

// A file whose pictures are larger than the rings take (lossless pictures of
// noise here) is refused at open instead of playing with pictures missing.
TEST_F(Playback, UnitsLargerThanTheRingsRefuseTheFile)
{
    fs::path big = make("big.mp4", "-f lavfi -i testsrc=size=320x240:rate=15 -t 0.4 -vf noise=alls=100:allf=t "
                                   "-pix_fmt yuv420p -c:v libx264 -qp 0 -g 1 -an");
    auto sizes = lines(
        qvtest::run("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " + q(big)).output);
    ASSERT_FALSE(sizes.empty());
    ASSERT_GT(std::stoul(sizes[0]), kRingMaxPut);
    EXPECT_EQ(playback_open(phone("big.mp4").c_str(), 1), -1);
    EXPECT_EQ(playback_active(), 0);
    EXPECT_EQ(plat::phone::power_requirements_held(), 0u);
}

// A forward seek in a file without sound: the clock goes on from the IDR
// picture the seek lands on, so the pictures move on at once instead of
// waiting for the clock to cover the distance jumped.
// A seek in one of our own recordings lands on one of its key pictures (its index names
// the key pictures the file holds, as ffprobe reads them) and plays on from there.
TEST_F(Playback, ASeekInOurRecordingLandsOnAKeyPictureAndPlaysOn)
{
    const rectest::Source s = rectest::make_source(root, 8);
    rectest::set_param_sets(s);
    plat::set_disk_free_override(uint64_t(1) << 32);
    static rectest::ScriptedSource reception;
    reception.name = "Seek";
    record_source_seam().connect(&reception);
    RecordRequest req;
    ASSERT_EQ(record_start(&req), 1);
    rectest::feed(&media_rings().rec, s.units);
    ASSERT_EQ(record_stop(0), 1);
    plat::set_disk_free_override(std::nullopt);
    const std::u16string n16(req.name);
    const std::string name(n16.begin(), n16.end());
    rectest::expect_key_pictures_indexed(folder / name);
    std::set<uint32_t> key_times;
    for (const auto& u : s.units)
        if (std::string(u.tag, 4) == "HDV1")
            key_times.insert(u.time);
    ASSERT_GE(key_times.size(), 6u);

    ASSERT_EQ(playback_open(phone(name).c_str(), 1), 0);
    auto taken = [] {
        std::lock_guard lock(g_taken_mutex);
        return g_video.size();
    };
    for (int i = 0; i < 3000 && taken() < 10; ++i)
        plat::sleep_ms(1);
    const size_t before = taken();
    playback_seek_request(3);
    for (int i = 0; i < 5000 && taken() < before + 20; ++i)
        plat::sleep_ms(1);
    std::lock_guard lock(g_taken_mutex);
    std::string seen;
    for (auto& t : g_video)
        seen += t.tag + ":" + std::to_string(t.time) + " ";
    SCOPED_TRACE(seen);
    size_t k = 1;
    while (k < g_video.size() && g_video[k].time < g_video[k - 1].time + 1000)
        ++k;
    ASSERT_LT(k, g_video.size()) << "no jump forward";
    EXPECT_EQ(g_video[k].tag, "HDV1");
    EXPECT_EQ(key_times.count(g_video[k].time), 1u);
    // From there on, the pictures that follow it in the recording, in order.
    ASSERT_GE(g_video.size(), k + 10);
    for (size_t i = k + 1; i < k + 10; ++i)
        EXPECT_GT(g_video[i].time, g_video[i - 1].time);
    EXPECT_LT(g_video[k + 9].time - g_video[k].time, 1000u);
}

TEST_F(Playback, ForwardSeekWithoutSoundMovesOnAtOnce)
{
    make("silent.mp4", "-f lavfi -i testsrc=size=320x240:rate=15 -t 8 -pix_fmt yuv420p -c:v libx264 "
                       "-profile:v baseline -g 15 -keyint_min 15 -sc_threshold 0 -an");
    ASSERT_EQ(playback_open(phone("silent.mp4").c_str(), 1), 0);
    EXPECT_EQ(playback_track_flags(), 2u);
    auto taken = [] {
        std::lock_guard lock(g_taken_mutex);
        return g_video.size();
    };
    for (int i = 0; i < 3000 && taken() < 8; ++i)
        plat::sleep_ms(1);
    const uint32_t clock_at_request = av_clock_now();
    const uint32_t asked = plat::tick_ms();
    playback_seek_request(4);
    uint32_t landed = 0, landed_at = 0;
    for (int i = 0; i < 5000 && !landed_at; ++i) {
        plat::sleep_ms(1);
        std::lock_guard lock(g_taken_mutex);
        for (auto& t : g_video)
            if (t.time >= clock_at_request + 4000) {
                landed = t.time;
                landed_at = plat::tick_ms();
                break;
            }
    }
    ASSERT_NE(landed_at, 0u);
    EXPECT_EQ(landed % 1000, 0u);  // an IDR picture
    // Well before the 4 s the clock alone would take to get there.
    EXPECT_LT(landed_at - asked, 2000u);
    EXPECT_GE(av_clock_now() + 10, landed);
    EXPECT_EQ(playback_stop(), 0);
}

#endif

}  // namespace
