// The recorder against the peer tools: recordings of live-shaped units that ffprobe
// reads and ffmpeg decodes to what the source units decode to; the limits, a really
// full disk, stops at any moment, names.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>
#include <mutex>
#include <sstream>

#include "broadcast/core/device.h"
#include "broadcast/core/events.h"
#include "media/mp4/reader/mp4_header.h"
#include "media/mp4/record/record_format.h"
#include "media/mp4/record/recorder.h"
#include "platform/fs/file.h"
#include "platform/fs/path.h"
#include "source_units.h"

namespace {

namespace fs = std::filesystem;
using rectest::Source;

std::mutex g_events_mutex;
std::vector<uint32_t> g_events;

void collect(EventTarget, uint32_t event, uint32_t)
{
    std::lock_guard lock(g_events_mutex);
    g_events.push_back(event);
}

std::vector<uint32_t> events()
{
    std::lock_guard lock(g_events_mutex);
    return g_events;
}

const char* g_service = "News";
const char* service_name(uint32_t) { return g_service; }

// One source for the whole suite.
const Source& source()
{
    static Source s = rectest::make_source(qvtest::scratch_dir("rec_source"), 6);
    return s;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '#')
            out.push_back(l);
    return out;
}

// The MD5 column of ffmpeg's framemd5 output.
std::vector<std::string> frame_md5s(const std::string& input_args)
{
    auto r = qvtest::run("ffmpeg -nostdin -v error " + input_args + " -f framemd5 -");
    std::vector<std::string> out;
    for (auto& l : lines(r.output))
        out.push_back(l.substr(l.rfind(',') + 1));
    return out;
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

class Recorder : public ::testing::Test {
protected:
    fs::path root, folder;

    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("ffprobe");
        root = qvtest::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        plat::set_phone_root(root.string());
        folder = root / "Vexa Store" / "QV";
        fs::create_directories(folder);
        plat::set_disk_free_override(uint64_t(1) << 32);
        broadcast_set_event_sink(collect);
        {
            std::lock_guard lock(g_events_mutex);
            g_events.clear();
        }
        record_set_service_name_source(service_name);
        g_service = "News";
        g_tune.mode_flags = kTuneVideo;
        g_tune.current.service_number = 7;
        rectest::set_param_sets(source());
    }
    void TearDown() override
    {
        record_stop(0);
        plat::set_disk_free_override(std::nullopt);
        broadcast_set_event_sink(nullptr);
    }

    // Starts a recording; the host path of its file.
    fs::path start(uint32_t duration_limit_s = 0)
    {
        RecordRequest req;
        req.duration_limit_s = duration_limit_s;
        EXPECT_EQ(record_start(&req), 1);
        record_set_state(RECORD_ACTIVE);
        std::u16string name(req.name);
        return folder / std::string(name.begin(), name.end());
    }
    // Waits for the writer to stop by itself (a limit).
    void wait_for_status_change()
    {
        for (int i = 0; i < 5000 && record_status() == kRecordRunning; ++i)
            plat::sleep_ms(1);
    }
};

struct Layout {
    Mp4hdrFile hdr;
    uint64_t file_size = 0;
    uint32_t mdat_size = 0;
    int rc = -1;
};

Layout read_layout(const fs::path& p)
{
    Layout l;
    auto bytes = qvtest::read_file(p);
    l.file_size = bytes.size();
    if (bytes.size() < 40)
        return l;
    l.mdat_size = uint32_t(bytes[32]) << 24 | uint32_t(bytes[33]) << 16 | uint32_t(bytes[34]) << 8 | bytes[35];
    mp4io::Stream* s = mp4io::open_memory(bytes.data(), bytes.size());
    l.rc = mp4hdr_read(s, &l.hdr);
    mp4io::close(s);
    return l;
}

// Every chunk lies inside the mdat, no two overlap, and every video sample is a
// sequence of NAL units each behind its own 4-byte length.
void expect_sound_layout(const fs::path& p)
{
    Layout l = read_layout(p);
    ASSERT_EQ(l.rc, 0);
    ASSERT_GE(l.mdat_size, 8u);
    const uint64_t mdat_end = 32 + uint64_t(l.mdat_size);
    EXPECT_EQ(mdat_end + l.hdr.movie.moov_size, l.file_size);
    auto bytes = qvtest::read_file(p);
    std::vector<std::pair<uint64_t, uint64_t>> chunks;
    for (int k = 0; k < kPlaybackMaxTracks; ++k) {
        const PlaybackTrack& t = l.hdr.tracks[k];
        if (t.chunk_offsets.empty())
            continue;
        size_t sample = 0;
        for (size_t c = 0; c < t.chunk_offsets.size(); ++c) {
            uint32_t per = 0;
            for (auto& e : t.stsc)
                if (e.first_chunk <= c + 1)
                    per = e.samples_per_chunk;
            uint64_t at = t.chunk_offsets[c], len = 0;
            for (uint32_t i = 0; i < per && sample < t.sample_sizes.size(); ++i, ++sample) {
                const uint32_t size = t.sample_sizes[sample];
                if (t.handler_type == 0x76696465) {  // "vide": walk the length fields
                    uint64_t q = at + len, end = q + size;
                    while (q + 4 <= end) {
                        uint32_t n = uint32_t(bytes[q]) << 24 | uint32_t(bytes[q + 1]) << 16 |
                                     uint32_t(bytes[q + 2]) << 8 | bytes[q + 3];
                        ASSERT_GT(n, 0u);
                        q += 4 + n;
                    }
                    EXPECT_EQ(q, end) << "sample " << sample;
                }
                len += size;
            }
            EXPECT_GE(at, 40u);
            EXPECT_LE(at + len, mdat_end);
            chunks.push_back({at, at + len});
        }
        EXPECT_EQ(sample, t.sample_sizes.size());
    }
    std::sort(chunks.begin(), chunks.end());
    for (size_t i = 1; i < chunks.size(); ++i)
        EXPECT_LE(chunks[i - 1].second, chunks[i].first);
}

struct Probe {
    std::string video_codec, audio_codec;
    long video_frames = -1, audio_frames = -1;
    double duration = 0;
};

Probe probe(const fs::path& p)
{
    Probe r;
    auto out = qvtest::run("ffprobe -v error -count_packets -show_entries stream=codec_type,codec_name,nb_read_packets"
                           " -of csv=p=0 " + q(p));
    for (auto& l : lines(out.output)) {
        // codec_name,codec_type,nb_read_packets
        auto a = l.find(','), b = l.rfind(',');
        std::string codec = l.substr(0, a), type = l.substr(a + 1, b - a - 1);
        long n = std::stol(l.substr(b + 1));
        if (type == "video")
            r.video_codec = codec, r.video_frames = n;
        else if (type == "audio")
            r.audio_codec = codec, r.audio_frames = n;
    }
    auto d = qvtest::run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + q(p));
    if (!d.output.empty())
        r.duration = std::stod(d.output);
    return r;
}

TEST_F(Recorder, RecordingDecodesLikeTheSourceUnits)
{
    const Source& s = source();
    ASSERT_GT(s.video_units, 60u);
    fs::path file = start();
    EXPECT_EQ(file.filename().string().substr(0, 5), "News_");
    EXPECT_EQ(file.extension(), ".mp4");
    rectest::feed(&g_ring_rec, s.units);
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

    auto clean = qvtest::run("ffmpeg -nostdin -v error -i " + q(file) + " -f null - 2>&1");
    EXPECT_EQ(clean.output, "");

    auto want_video = frame_md5s("-i " + q(s.h264));
    auto got_video = frame_md5s("-i " + q(file) + " -map 0:v");
    ASSERT_EQ(want_video.size(), s.video_units);
    EXPECT_EQ(got_video, want_video);
    auto want_audio = frame_md5s("-i " + q(s.aac));
    auto got_audio = frame_md5s("-i " + q(file) + " -map 0:a");
    ASSERT_FALSE(want_audio.empty());
    EXPECT_EQ(got_audio, want_audio);

    auto remux = qvtest::run("ffmpeg -nostdin -v error -y -i " + q(file) + " -c copy " + q(root / "copy.mp4") +
                             " 2>&1");
    EXPECT_EQ(remux.status, 0);
    EXPECT_EQ(remux.output, "");
    expect_sound_layout(file);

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
        rectest::feed(&g_ring_rec, audio, 0, 40);
        EXPECT_EQ(record_stop(0), 0);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(record_status(), kRecordEmpty);
    }
    // Stopped mid-stream at several points, with units still in the ring.
    for (size_t cut : {5u, 37u, 120u}) {
        fs::path file = start();
        rectest::feed(&g_ring_rec, s.units, 0, cut);
        AccessUnitHeader h{};
        for (size_t i = cut; i < cut + 10; ++i) {
            std::memcpy(h.tag, s.units[i].tag, 4);
            h.time_ms = s.units[i].time;
            ring_put(&h, s.units[i].bytes.data(), uint32_t(s.units[i].bytes.size()), &g_ring_rec);
        }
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

TEST_F(Recorder, DurationLimitEndsTheRecordingWithAValidFile)
{
    fs::path file = start(2);
    rectest::feed(&g_ring_rec, source().units);
    wait_for_status_change();
    EXPECT_EQ(record_status(), kRecordTimeLimit);
    EXPECT_EQ(record_state(), RECORD_ACTIVE);  // the screen stops it
    EXPECT_EQ(record_stop(0), 1);
    Probe p = probe(file);
    EXPECT_NEAR(p.duration, 2.0, 0.15);
    EXPECT_EQ(events(), std::vector<uint32_t>{0x1016});
    expect_sound_layout(file);
}

TEST_F(Recorder, FreeSpaceRulesAndTheSizeLimit)
{
    // Exactly 2048 KB free is refused with the no-memory event; 2049 KB starts.
    plat::set_disk_free_override(uint64_t(2048) * 1024);
    RecordRequest req;
    EXPECT_EQ(record_start(&req), 0);
    EXPECT_EQ(events(), std::vector<uint32_t>{0x1014});
    EXPECT_TRUE(fs::is_empty(folder));

    // 3072 KB free: the limit is 2048 KB, so the first chunk reaches it.
    plat::set_disk_free_override(uint64_t(3072) * 1024);
    fs::path file = start();
    rectest::feed(&g_ring_rec, source().units);
    wait_for_status_change();
    EXPECT_EQ(record_status(), kRecordSizeLimit);
    EXPECT_EQ(record_stop(0), 1);
    EXPECT_EQ(events(), (std::vector<uint32_t>{0x1014, 0x1015}));
    auto clean = qvtest::run("ffmpeg -nostdin -v error -i " + q(file) + " -f null - 2>&1");
    EXPECT_EQ(clean.output, "");
    expect_sound_layout(file);
    EXPECT_GT(probe(file).video_frames, 0);
}

TEST_F(Recorder, AFullDiskKeepsWhatWasWritten)
{
    // A small file system of its own under the folder (needs the right to mount).
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=48k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount(p.c_str()); }
    } unmount{folder};
    fs::path file = start();
    rectest::feed(&g_ring_rec, source().units);
    wait_for_status_change();
    EXPECT_EQ(record_status(), kRecordWriteError);
    EXPECT_EQ(record_stop(0), 1);
    EXPECT_EQ(events(), std::vector<uint32_t>{0x1015});
    ASSERT_TRUE(fs::exists(file));
    auto clean = qvtest::run("ffmpeg -nostdin -v error -i " + q(file) + " -f null - 2>&1");
    EXPECT_EQ(clean.output, "");
    expect_sound_layout(file);
    Probe p = probe(file);
    EXPECT_GT(p.video_frames, 15);
    // The copy elsewhere keeps the finding after the unmount.
    fs::copy_file(file, root / "full.mp4");
}

TEST_F(Recorder, NamesNeverOverwriteAndProgrammeNamesStayInTheFolder)
{
    const Source& s = source();
    g_service = "N\\e/wsChannel";
    const plat::LocalTime now = plat::local_time();
    char day[16];
    std::snprintf(day, sizeof day, "_%02u%02u_", unsigned(now.month), unsigned(now.day));
    // An existing (even unreadable) file is never reused.
    fs::path taken = folder / (std::string("NewsCh") + day + "1.mp4");
    qvtest::write_file(taken, std::string("keep"));
    fs::permissions(taken, fs::perms::none);
    fs::path file = start();
    EXPECT_EQ(file.filename().string(), std::string("NewsCh") + day + "2.mp4");
    rectest::feed(&g_ring_rec, s.units, 0, 100);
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
    rectest::feed(&g_ring_rec, s.units, 0, 40);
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
    rectest::feed(&g_ring_rec, burst);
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
    g_tune.mode_flags = kTuneAudio;
    fs::path file = start();
    std::vector<rectest::Unit> audio;
    for (auto& u : s.units)
        if (!u.video())
            audio.push_back(u);
    rectest::feed(&g_ring_rec, audio);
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
    expect_sound_layout(kept);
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
                          "-c:a libmp3lame -b:a 48k -write_xing 0 -id3v2_version 0 " + q(mp3)).status, 0);
    const auto units = split_mpeg_audio(qvtest::read_file(mp3));
    ASSERT_GT(units.size(), 100u);
    g_tune.mode_flags = kTuneAudio;
    fs::path file = start();
    rectest::feed(&g_ring_rec, units);
    ASSERT_EQ(record_stop(0), 1);
    Probe p = probe(file);
    EXPECT_EQ(p.audio_codec, "mp3");
    EXPECT_EQ(p.audio_frames, long(units.size()));
    EXPECT_NEAR(p.duration, double(units.size()) * 0.024, 0.05);  // 576 samples at 24 kHz
    EXPECT_EQ(qvtest::run("ffmpeg -nostdin -v error -i " + q(file) + " -f null - 2>&1").output, "");
    EXPECT_EQ(frame_md5s("-i " + q(file)), frame_md5s("-i " + q(mp3)));
    Layout l = read_layout(file);
    EXPECT_EQ(l.hdr.tracks[l.hdr.audio_track].codec, kMp4hdrCodecMp3);
    expect_sound_layout(file);
}

}  // namespace
