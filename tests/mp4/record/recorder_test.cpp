// The recorder against the peer tools: recordings of live-shaped units that ffprobe
// reads and ffmpeg decodes to what the source units decode to; the limits, stops at
// any moment, names, and a writer given up on.
#include <thread>

#include "recorder_fixture.h"

namespace {

using namespace rectest;

TEST_F(Recorder, RecordingDecodesLikeTheSourceUnits)
{
    const Source& s = source();
    ASSERT_GT(s.video_units, 60u);
    fs::path file = start();
    EXPECT_EQ(file.filename().string().substr(0, 5), "News_");
    EXPECT_EQ(file.extension(), ".mp4");
    rectest::feed(&media_rings().rec, s.units);
    EXPECT_GT(record_file_size(), 40u);
    ASSERT_EQ(record_stop(0), 1);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(record_status(), kRecordRunning);

    Probe p = probe(file);
    EXPECT_EQ(p.video_codec, "h264");
    EXPECT_EQ(p.audio_codec, "aac");
    EXPECT_EQ(p.video_frames, long(s.video_units));
    EXPECT_EQ(p.audio_frames, long(s.audio_units));
    EXPECT_NEAR(p.duration, 6.0, 0.15);

    std::vector<std::string> got_video;
    EXPECT_EQ(decode_errors(file, &got_video), "");

    auto want_video = frame_md5s("-i " + q(s.h264));
    ASSERT_EQ(want_video.size(), s.video_units);
    EXPECT_EQ(got_video, want_video);
    auto want_audio = frame_md5s("-i " + q(s.aac));
    auto got_audio = frame_md5s("-i " + q(file) + " -map 0:a");
    ASSERT_FALSE(want_audio.empty());
    EXPECT_EQ(got_audio, want_audio);

    auto remux =
        qvtest::run("ffmpeg -nostdin -v error -y -i " + q(file) + " -c copy " + q(root / "copy.mp4") + " 2>&1");
    EXPECT_EQ(remux.status, 0);
    EXPECT_EQ(remux.output, "");
    expect_sound_layout(file, p);

    Layout l = read_layout(file);
    EXPECT_EQ(l.hdr.track_flags, 3u);
    EXPECT_TRUE(events().empty());
}

TEST_F(Recorder, StopsAtAnyMomentLeaveAValidFileOrNone)
{
    const Source& s = source();
    // Stopped before the first picture: nothing written, nothing kept.
    {
        fs::path file = start();
        std::vector<rectest::Unit> audio;
        for (auto& u : s.units)
            if (!u.video())
                audio.push_back(u);
        rectest::feed(&media_rings().rec, audio, 0, 40);
        EXPECT_EQ(record_stop(0), 0);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(record_status(), kRecordEmpty);
    }
    // Stopped mid-stream at several points, with units still in the ring.
    for (size_t cut : {5u, 37u, 120u}) {
        fs::path file = start();
        rectest::feed(&media_rings().rec, s.units, 0, cut);
        for (size_t i = cut; i < cut + 10; ++i)
            rectest::put_unit(&media_rings().rec, s.units[i]);
        int kept = record_stop(0);
        if (!kept) {
            EXPECT_FALSE(fs::exists(file)) << cut;
            continue;
        }
        auto clean = qvtest::run("ffmpeg -nostdin -v error -i " + q(file) + " -f null - 2>&1");
        EXPECT_EQ(clean.output, "") << cut;
        expect_sound_layout(file);
    }
}

// Live, a unit's sound goes into the ring when it is staged, ahead of the pictures shown
// with it; the recording opens at its first IDR picture. The sound from that picture's
// time on is recorded, also what came before the picture (and no sound of before it),
// whether the recording then runs on or stops at once.
TEST_F(Recorder, SoundStagedAheadOfTheFirstIdrPictureIsRecordedFromItsTime)
{
    constexpr uint32_t kLeadMs = 400, kFromMs = 300;
    const Source& s = source();
    // In the order the live threads put them: the sound kLeadMs early; from kFromMs on,
    // within the first group of pictures.
    std::vector<std::pair<uint32_t, const rectest::Unit*>> live;
    for (const rectest::Unit& u : s.units) {
        const uint32_t at = u.video() ? u.time : u.time < kLeadMs ? 0 : u.time - kLeadMs;
        if (at >= kFromMs)
            live.emplace_back(at, &u);
    }
    std::stable_sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t idr = 0;
    while (idr < live.size() && std::string(live[idr].second->tag) != "HDV1")
        ++idr;
    ASSERT_LT(idr, live.size());
    const uint32_t idr_ms = live[idr].second->time;
    ASSERT_GT(idr_ms, kFromMs);
    struct Case {
        const char* name;
        size_t to;  // units fed
    };
    for (const Case& c : {Case{"runs on", live.size()}, Case{"stops after the IDR picture", idr + 1}}) {
        SCOPED_TRACE(c.name);
        std::vector<rectest::Unit> units;
        size_t video = 0, audio = 0;
        for (size_t i = 0; i < c.to; ++i) {
            const rectest::Unit& u = *live[i].second;
            units.push_back(u);
            if (u.time >= idr_ms)
                ++(u.video() ? video : audio);
        }
        ASSERT_GT(audio, 0u);
        fs::path file = start();
        rectest::feed(&media_rings().rec, units);
        ASSERT_EQ(record_stop(0), 1);
        Probe p = probe(file);
        EXPECT_EQ(p.video_frames, long(video));
        EXPECT_EQ(p.audio_frames, long(audio));
        EXPECT_EQ(decode_errors(file), "");
    }
}

TEST_F(Recorder, DurationLimitEndsTheRecordingWithAValidFile)
{
    fs::path file = start(2);
    rectest::feed(&media_rings().rec, source().units);
    wait_for_status_change();
    EXPECT_EQ(record_status(), kRecordTimeLimit);
    EXPECT_EQ(record_state(), RECORD_ACTIVE);  // the screen stops it
    EXPECT_TRUE(record_active());
    EXPECT_EQ(record_stop(0), 1);
    EXPECT_FALSE(record_active());
    Probe p = probe(file);
    EXPECT_NEAR(p.duration, 2.0, 0.15);
    EXPECT_EQ(events(), std::vector<uint32_t>{0x1016});
    expect_sound_layout(file, p);
}

TEST_F(Recorder, FreeSpaceRulesAndTheSizeLimit)
{
    // Exactly 2048 KB free is refused with the no-memory event; 2049 KB starts.
    plat::set_disk_free_override(uint64_t(2048) * 1024);
    RecordRequest req;
    EXPECT_EQ(record_start(&req), 0);
    EXPECT_EQ(events(), std::vector<uint32_t>{0x1014});
    EXPECT_TRUE(fs::is_empty(folder));

    // 3072 KB free: the limit is 2048 KB, which keeps 2048 KB more free but lets the
    // file grow as far as a limit just below it does (2047 KB): the source again and
    // again (later in time each round) reaches it.
    plat::set_disk_free_override(uint64_t(3072) * 1024);
    fs::path file = start();
    std::vector<rectest::Unit> fed;
    for (uint32_t round = 0; round < 40 && record_status() == kRecordRunning; ++round) {
        std::vector<rectest::Unit> again = source().units;
        for (auto& u : again)
            u.time += round * 6000;
        fed.insert(fed.end(), again.begin(), again.end());
        rectest::feed(&media_rings().rec, again);
    }
    wait_for_status_change();
    EXPECT_EQ(record_status(), kRecordSizeLimit);
    EXPECT_EQ(record_stop(0), 1);
    EXPECT_EQ(events(), (std::vector<uint32_t>{0x1014, 0x1015}));
    EXPECT_EQ(decode_errors(file), "");
    const Probe p = probe(file);
    expect_sound_layout(file, p);

    // What the file must hold: every unit up to the one that completes the first chunk
    // ending at or past 2048 KB (a full chunk is 15 pictures or 48 sound frames; a
    // picture is stored at its unit's size, its 4-byte start codes become lengths; a
    // sound frame without its 7-byte ADTS header). The chunks pending then close the
    // file.
    uint64_t end = kRecordHeadSize, video_chunk = 0, audio_chunk = 0;
    long pictures = 0, frames = 0;
    for (const auto& u : fed) {
        uint64_t* chunk = u.video() ? &video_chunk : &audio_chunk;
        long* count = u.video() ? &pictures : &frames;
        ASSERT_TRUE(u.video() || (u.bytes[1] & 1)) << "the sound frames carry no check word";
        *chunk += u.video() ? u.bytes.size() : u.bytes.size() - 7;
        ++*count;
        if (*count % (u.video() ? kRecordVideoChunkSamples : kRecordAudioChunkSamples) == 0) {
            end += *chunk;
            *chunk = 0;
            if (end >= uint64_t(2048) * 1024)
                break;
        }
    }
    ASSERT_GE(end, uint64_t(2048) * 1024) << "the source never reached the limit";
    // Several rounds of the source (1856 pictures and 2928 sound frames from today's
    // encoder, in each of three runs); keeping 2048 KB free beyond the limit alone
    // would have ended the recording at its first chunk.
    ASSERT_GT(pictures, 3 * long(source().video_units));
    EXPECT_EQ(p.video_frames, pictures);
    EXPECT_EQ(p.audio_frames, frames);
    const Layout l = read_layout(file);
    EXPECT_EQ(32 + uint64_t(l.mdat_size), end + video_chunk + audio_chunk);
}

TEST_F(Recorder, NamesNeverOverwriteAndProgrammeNamesStayInTheFolder)
{
    const Source& s = source();
    g_source.name = "N\\e/wsChannel";
    const plat::LocalTime now = plat::local_time();
    char day[16];
    std::snprintf(day, sizeof day, "_%02u%02u_", unsigned(now.month), unsigned(now.day));
    // An existing (even unreadable) file is never reused.
    fs::path taken = folder / (std::string("NewsCh") + day + "1.mp4");
    qvtest::write_file(taken, std::string("keep"));
    fs::permissions(taken, fs::perms::none);
    fs::path file = start();
    EXPECT_EQ(file.filename().string(), std::string("NewsCh") + day + "2.mp4");
    rectest::feed(&media_rings().rec, s.units, 0, 100);
    // Programme texts from the broadcast: separators and reserved characters go.
    record_set_programme_texts(u"../Evening: News", u"a\\b/c?");
    qvtest::write_file(folder / "..Evening News(abc).mp4", std::string("other"));
    EXPECT_EQ(record_stop(1), 1);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(folder / "..Evening News(abc)_1.mp4"));
    EXPECT_EQ(qvtest::read_file(taken).size(), 4u);
    EXPECT_EQ(qvtest::read_file(folder / "..Evening News(abc).mp4").size(), 5u);
}

TEST_F(Recorder, AChunkOverflowKeepsTheRecording)
{
    const Source& s = source();
    fs::path file = start();
    rectest::feed(&media_rings().rec, s.units, 0, 40);
    // A burst of pictures larger than a chunk buffer holds.
    std::vector<rectest::Unit> burst;
    for (int i = 0; i < 15; ++i) {
        rectest::Unit u;
        std::memcpy(u.tag, "HDV0", 4);
        u.time = 3000 + i * 67;
        u.bytes.assign(32000, 0x55);
        u.bytes[0] = u.bytes[1] = u.bytes[2] = 0, u.bytes[3] = 1, u.bytes[4] = 0x01;
        burst.push_back(u);
    }
    rectest::feed(&media_rings().rec, burst);
    wait_for_status_change();
    EXPECT_EQ(record_status(), kRecordChunkOverflow);
    EXPECT_EQ(record_stop(0), 1);
    expect_sound_layout(file);
    Layout l = read_layout(file);
    ASSERT_GE(l.hdr.video_track, 0);
    EXPECT_GE(l.hdr.tracks[l.hdr.video_track].sample_sizes.size(), 20u);
}

TEST_F(Recorder, AudioOnlyProgrammeRecording)
{
    const Source& s = source();
    g_source.video = false;
    fs::path file = start();
    std::vector<rectest::Unit> audio;
    for (auto& u : s.units)
        if (!u.video())
            audio.push_back(u);
    rectest::feed(&media_rings().rec, audio);
    record_set_programme_texts(u"Concert", u"Live");
    ASSERT_EQ(record_stop(1), 1);
    fs::path kept = folder / "Concert(Live).mp4";
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(file));
    Probe p = probe(kept);
    EXPECT_EQ(p.audio_codec, "aac");
    EXPECT_EQ(p.audio_frames, long(s.audio_units));
    EXPECT_EQ(p.video_frames, -1);
    auto want = frame_md5s("-i " + q(s.aac));
    EXPECT_EQ(frame_md5s("-i " + q(kept)), want);
    Layout l = read_layout(kept);
    EXPECT_EQ(l.hdr.track_flags, 1u);
    EXPECT_STREQ(l.hdr.tracks[l.hdr.audio_track].handler_name, "musi");
    EXPECT_EQ(l.hdr.tracks[l.hdr.audio_track].track_id, 2u);
    expect_sound_layout(kept, p);
}

// MPEG audio frames of a file, cut by their headers (Layer III; no free format).
std::vector<rectest::Unit> split_mpeg_audio(const std::vector<uint8_t>& b)
{
    static const int kbps[2][16] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
                                    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
    static const int rates[2][4] = {{44100, 48000, 32000, 0}, {22050, 24000, 16000, 0}};
    std::vector<rectest::Unit> out;
    size_t at = 0;
    while (at + 4 <= b.size() && !(b[at] == 0xFF && (b[at + 1] & 0xE0) == 0xE0))
        ++at;  // past an ID3 tag
    while (at + 4 <= b.size() && b[at] == 0xFF && (b[at + 1] & 0xE0) == 0xE0) {
        const int lsf = (b[at + 1] & 0x08) ? 0 : 1;
        const int rate = rates[lsf][(b[at + 2] >> 2) & 3];
        const int bitrate = kbps[lsf][b[at + 2] >> 4] * 1000;
        if (!rate || !bitrate)
            break;
        const size_t n = size_t((lsf ? 72 : 144) * bitrate / rate + ((b[at + 2] >> 1) & 1));
        if (at + n > b.size())
            break;
        rectest::Unit u;
        std::memcpy(u.tag, "HDM0", 4);
        u.time = uint32_t(out.size() * (lsf ? 576 : 1152) * 1000 / rate);
        u.bytes.assign(b.begin() + long(at), b.begin() + long(at + n));
        out.push_back(u);
        at += n;
    }
    return out;
}

TEST_F(Recorder, MpegAudioOnlyRecording)
{
    const fs::path mp3 = root / "src.mp3";
    ASSERT_EQ(qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=330:sample_rate=24000 -t 3 "
                          "-c:a libmp3lame -b:a 48k -write_xing 0 -id3v2_version 0 " +
                          q(mp3))
                  .status,
              0);
    const auto units = split_mpeg_audio(qvtest::read_file(mp3));
    ASSERT_GT(units.size(), 100u);
    g_source.video = false;
    fs::path file = start();
    rectest::feed(&media_rings().rec, units);
    ASSERT_EQ(record_stop(0), 1);
    Probe p = probe(file);
    EXPECT_EQ(p.audio_codec, "mp3");
    EXPECT_EQ(p.audio_frames, long(units.size()));
    EXPECT_NEAR(p.duration, double(units.size()) * 0.024, 0.05);  // 576 samples at 24 kHz
    EXPECT_EQ(qvtest::run("ffmpeg -nostdin -v error -i " + q(file) + " -f null - 2>&1").output, "");
    EXPECT_EQ(frame_md5s("-i " + q(file)), frame_md5s("-i " + q(mp3)));
    Layout l = read_layout(file);
    EXPECT_EQ(l.hdr.tracks[l.hdr.audio_track].codec, kMp4hdrCodecMp3);
    expect_sound_layout(file, p);
}

}  // namespace

namespace {

// A writer stalled on its disk past record_stop's 5 s is given up on. A new recording
// starts at once; when the old writer wakes, it finishes its own file and touches
// nothing of the new one (its file, tables, the ring, events). Run under TSan, any
// state the two writers share unguarded is reported.
TEST_F(Recorder, AWriterGivenUpOnNeverTouchesTheNextRecording)
{
    const Source& s = source();
    struct Restore {
        ~Restore() { record_set_chunk_gate(nullptr); }
    } restore;
    // The stalled disk holds its writer asleep outside the clock, so that record_stop's
    // 5 s pass on the clock while it waits for it.
    std::atomic<bool> hold{true}, stalled{false};
    std::atomic<std::thread::id> stalled_thread{};
    record_set_chunk_gate([&] {
        // The first writer to write a chunk stalls until released.
        std::thread::id none{};
        if (!stalled_thread.compare_exchange_strong(none, std::this_thread::get_id()) &&
            stalled_thread.load() != std::this_thread::get_id())
            return;
        stalled.store(true);
        hold.wait(true);
    });
    fs::path first = start();
    // The writer stalls on its first chunk, with the units it has not taken in the ring.
    for (size_t i = 0; i < 60; ++i) {
        while (!stalled.load() && ring_fill_percent(&media_rings().rec) > 50)
            plat::sleep_ms(1);
        put_unit(&media_rings().rec, s.units[i]);
    }
    for (int i = 0; i < 5000 && !stalled.load(); ++i)
        plat::sleep_ms(1);
    ASSERT_TRUE(stalled.load());
    const uint64_t asked = plat::clock_now_ms();
    EXPECT_EQ(record_stop(0), 0);  // given up on: nothing kept yet
    EXPECT_GE(plat::clock_now_ms() - asked, 5000u);
    EXPECT_EQ(record_state(), RECORD_IDLE);

    fs::path second = start();
    EXPECT_NE(second, first);
    const size_t half = 60 + (s.units.size() - 60) / 2;
    feed(&media_rings().rec, s.units, 60, half);
    hold.store(false);  // the old writer wakes while the new one records
    hold.notify_all();
    feed(&media_rings().rec, s.units, half, s.units.size());
    for (int i = 0; i < 5000 && fs::exists(first.string() + ".jnl"); ++i)
        plat::sleep_ms(1);
    ASSERT_EQ(record_stop(0), 1);

    // The old writer completed its own file with what it had: the first pictures.
    EXPECT_FALSE(fs::exists(first.string() + ".jnl"));
    EXPECT_EQ(decode_errors(first), "");
    const Probe a = probe(first);
    expect_sound_layout(first, a);
    EXPECT_GE(a.video_frames, 15);
    EXPECT_LE(a.video_frames, 30);
    // The new recording holds exactly the units fed to it, from its first IDR picture.
    EXPECT_EQ(decode_errors(second), "");
    const Probe b = probe(second);
    expect_sound_layout(second, b);
    size_t first_idr = 60;
    while (first_idr < s.units.size() && std::memcmp(s.units[first_idr].tag, "HDV1", 4) != 0)
        ++first_idr;
    size_t video = 0;
    for (size_t i = first_idr; i < s.units.size(); ++i)
        video += s.units[i].video();
    EXPECT_EQ(b.video_frames, long(video));
    // Neither writer posted a limit event; the old one tells nothing at all.
    EXPECT_TRUE(events().empty());
}

}  // namespace
