// The live output end to end: a test-reception transport stream made by tsgen from
// peer-encoded H.264 and AAC goes through the demultiplexer and the PES framing into
// the rings, and the real audio and video threads (started by the media control)
// play it. The sound that reaches the wave sink must be the AAC decoder's own output
// for the same units, and the pictures on the overlay must be ffmpeg's decode.
// Everything runs on a stepped virtual clock: the stream arrives at its rate and the
// threads keep their time in it, but decoding takes no time, so what is played when
// comes out the same however busy the machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "media/audio/aac/aacdec.h"
#include "media/play/av_clock.h"
#include "media/play/display.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "media/play/output.h"
#include "media/play/ring.h"
#include "media/runtime/stream.h"
#include "platform/audio/waveout.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "stepped_clock.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Keeps every buffer the device plays, one entry per header played.
struct Played {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<uint32_t> clock_at;  // the A/V clock when each kept chunk began to play
    std::vector<uint64_t> real_at;   // and the kernel clock's time then
    std::vector<uint8_t> stream;     // every byte played from the first sound on
    plat::WaveFormat format;
    size_t silent_chunks = 0;
};

class RecordingSink final : public plat::AudioSink {
public:
    explicit RecordingSink(std::shared_ptr<Played> out) : m_out(std::move(out)) {}
    bool open(const plat::WaveFormat& f) override
    {
        std::lock_guard g(m_out->lock);
        m_out->format = f;
        return true;
    }
    void write(const uint8_t* data, size_t size) override
    {
        // Whole chunks of silence are what the callback queues when nothing is
        // staged; they are counted, not kept.
        bool zero = true;
        for (size_t i = 0; i < size && zero; ++i)
            zero = data[i] == 0;
        std::lock_guard g(m_out->lock);
        if (!zero || !m_out->stream.empty())
            m_out->stream.insert(m_out->stream.end(), data, data + size);
        if (zero && size == 8192u / (m_out->format.channels == 2 ? 1u : 2u))
            ++m_out->silent_chunks;
        else {
            m_out->chunks.emplace_back(data, data + size);
            m_out->clock_at.push_back(av_clock_now());
            m_out->real_at.push_back(plat::clock_now_ms());
        }
    }
    void close() override {}

private:
    std::shared_ptr<Played> m_out;
};

struct Pictures {
    std::mutex lock;
    std::vector<std::string> md5;
};

void on_picture(const uint8_t* yv12, void* user)
{
    auto* p = static_cast<Pictures*>(user);
    std::vector<uint8_t> i420(kOverlayFrameBytes);
    output_overlay_to_i420(yv12, i420.data());
    std::lock_guard g(p->lock);
    p->md5.push_back(qvtest::md5_hex(i420.data(), i420.size()));
}

std::mutex g_event_lock;
std::vector<uint32_t> g_events;
void record_event(EventTarget, uint32_t event, uint32_t)
{
    std::lock_guard g(g_event_lock);
    g_events.push_back(event);
}

// The ADTS frames of an AAC file, each decoded by a fresh decoder opened the way
// the audio thread opens it: one PCM block per frame.
std::vector<std::vector<uint8_t>> reference_pcm(const std::vector<uint8_t>& aac)
{
    std::vector<std::vector<uint8_t>> out;
    std::vector<std::pair<size_t, size_t>> frames;
    for (size_t p = 0; p + 7 <= aac.size();) {
        if (aac[p] != 0xFF || (aac[p + 1] & 0xF6) != 0xF0)
            return out;
        const size_t len = size_t(aac[p + 3] & 3) << 11 | size_t(aac[p + 4]) << 3 | aac[p + 5] >> 5;
        if (len < 7 || p + len > aac.size())
            break;
        frames.emplace_back(p, len);
        p += len;
    }
    if (frames.empty())
        return out;
    std::vector<uint8_t> first(aac.begin() + long(frames[0].first),
                               aac.begin() + long(frames[0].first + frames[0].second));
    MediaStream* s = stream_open_memory(first.data(), uint32_t(first.size()));
    aac::AacStreamInfo info{};
    aac::AacPce pce{};
    info.pce = &pce;
    EXPECT_EQ(aac::aacdec_open(1, s, &info, 1, 1), 0);
    stream_close(s);
    const aac::AacOutputConfig oc{0, 0};
    aac::AacDecoder* d = aac::aacdec_create(&info, &oc);
    EXPECT_NE(d, nullptr);
    if (d == nullptr)
        return out;
    for (auto [pos, len] : frames) {
        std::vector<uint8_t> unit(aac.begin() + long(pos), aac.begin() + long(pos + len));
        uint8_t pcm[8192];
        aac::AacIo in{unit.data(), unit.size(), 0};
        aac::AacIo o{pcm, sizeof pcm, 0};
        uint32_t n = 0;
        aac::aacdec_decode_frame(d, &in, &o, &n);
        out.emplace_back(pcm, pcm + o.used);
    }
    aac::aacdec_destroy(d);
    return out;
}

std::vector<std::string> ffmpeg_framemd5(const fs::path& h264)
{
    auto r = qvtest::run("ffmpeg -nostdin -v error -i " + h264.string() + " -f framemd5 -");
    std::vector<std::string> md5;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        md5.push_back(line.substr(line.find_last_of(' ') + 1));
    }
    return md5;
}

class LiveOutput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qvtest::have_tool("ffmpeg") || !qvtest::have_tool("x264"))
            return;
        m_dir = qvtest::scratch_dir("output_live");
        const std::string d = m_dir.string();
        m_ok = qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -t 3 "
                           "-pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --threads 1 --profile baseline "
                           "--keyint 15 --min-keyint 15 --fps 15 --demuxer y4m -o " +
                           d + "/v.264 - 2>/dev/null")
                       .status == 0 &&
               qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=24000 -t 3 "
                           "-ac 2 -c:a aac -b:a 48k -f adts " +
                           d + "/a.aac")
                       .status == 0;
        qvtest::write_file(m_dir / "test.scn",
                           std::string("[multiplex]\nmode = test\nduration = 3\nrate = 1504000\n"
                                       "[service]\nnumber = 1\ntype = 0x80\nname = One\npmt_pid = 0x100\n"
                                       "video = v.264\nvideo_pid = 0x101\naudio = a.aac\naudio_pid = 0x102\n"));
        m_ok = m_ok && qvtest::run((qvtest::bin_dir() / "tsgen").string() + " " + (m_dir / "test.scn").string() +
                                   " -o " + (m_dir / "test.ts").string() + " >/dev/null")
                               .status == 0;
    }

    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("x264");
        ASSERT_TRUE(m_ok) << "making the stream failed";
    }

    static inline fs::path m_dir;
    static inline bool m_ok = false;
};

// What the output reported, with the kernel clock's time of the report: the A/V clock
// may be re-based while the play runs, what is seen and heard happens in real time.
struct Timing {
    OutputTiming t;
    uint64_t real_ms = 0;
};
std::mutex g_timing_lock;
std::vector<Timing> g_timings;
void record_timing(const OutputTiming& t, void*)
{
    std::lock_guard g(g_timing_lock);
    g_timings.push_back({t, plat::clock_now_ms()});
}

// Plays the stream through the rings and the threads; the counters of this run.
// The sound's packets come audio_delay_ms after their place in the stream when it is
// not 0, as from a receiver or a demultiplexer that fell behind on them.
OutputCounters play_stream(const fs::path& ts_path, bool test_reception, const std::shared_ptr<Played>& played,
                           Pictures& pictures, uint32_t audio_delay_ms = 0)
{
    qvtest::SteppedClock clock;
    const OutputCounters before = output_counters();
    plat::set_audio_sink_factory([played] { return std::make_unique<RecordingSink>(played); });
    output_set_audio_real_time(true);
    output_set_frame_observer(on_picture, &pictures);
    broadcast_set_event_sink(record_event);
    static struct : DemuxNoSi {
        bool test_reception() override { return true; }
    } test_si;
    demux_si_seam().connect(test_reception ? &test_si : nullptr);
    demux_lock_create();
    plat::reset_abandoned_thread_count();
    media_input_seam().connect(&demux_media_input());
    output_install();
    EXPECT_EQ(display_open(0), 1);

    tune_state().mode_flags = kTuneVideo;
    EXPECT_EQ(media_start(0), 0);
    EXPECT_EQ(pid_filter_set(0x930, kPidVideo | kPidPcr, nullptr), 0x930);
    EXPECT_EQ(pid_filter_set(0x950, kPidAudio, nullptr), 0x950);

    const std::vector<uint8_t> ts = qvtest::read_file(ts_path);
    EXPECT_EQ(ts.size() % 188, 0u);
    // The stream arrives at its own rate (1504000 bit/s), as from the receiver: in
    // test reception nothing else paces the threads.
    const uint64_t start = plat::clock_now_ms();
    auto feed = [&](size_t p) {
        demux_lock();
        demux_ts_packet(ts.data() + p);
        demux_unlock();
    };
    std::deque<std::pair<uint64_t, size_t>> late;  // when each held packet is fed, and where it is
    auto feed_late = [&] {
        while (!late.empty() && late.front().first <= plat::clock_now_ms()) {
            feed(late.front().second);
            late.pop_front();
        }
    };
    for (size_t p = 0; p + 188 <= ts.size(); p += 188) {
        const uint64_t due = start + p * 8 / 1504;
        while (plat::clock_now_ms() < due) {
            feed_late();
            plat::sleep_ms(1);
        }
        feed_late();
        const uint32_t pid = uint32_t(ts[p + 1] & 0x1F) << 8 | ts[p + 2];
        if (audio_delay_ms > 0 && pid == 0x950)
            late.emplace_back(due + audio_delay_ms, p);
        else
            feed(p);
    }
    while (!late.empty()) {
        feed_late();
        plat::sleep_ms(1);
    }
    // Let the threads drain the rings and play what is staged.
    for (int i = 0; i < 500; ++i) {
        plat::sleep_ms(10);
        if (ring_fill_percent(&media_rings().video) != 0 || ring_fill_percent(&media_rings().audio) != 0)
            continue;
        std::lock_guard g(played->lock);
        if (played->chunks.size() + 1 >= output_counters().audio_units_played - before.audio_units_played)
            break;
    }
    plat::sleep_ms(100);
    media_stop(0);
    EXPECT_EQ(media_control().video_thread, 0u);
    EXPECT_EQ(media_control().audio_thread, 0u);
    EXPECT_EQ(plat::abandoned_thread_count(), 0u);
    output_set_frame_observer(nullptr, nullptr);
    display_close();
    const OutputCounters after = output_counters();
    OutputCounters d;
    d.audio_units_played = after.audio_units_played - before.audio_units_played;
    d.audio_units_dropped = after.audio_units_dropped - before.audio_units_dropped;
    d.video_units_decoded = after.video_units_decoded - before.video_units_decoded;
    d.pictures_shown = after.pictures_shown - before.pictures_shown;
    d.video_units_skipped = after.video_units_skipped - before.video_units_skipped;
    EXPECT_EQ(clock.forced_steps(), 0u) << "a thread kept busy: the virtual time did not wait for it";
    return d;
}

TEST_F(LiveOutput, SoundIsTheDecodersOutputAndPicturesAreFfmpegsDecode)
{
    auto played = std::make_shared<Played>();
    Pictures pictures;
    {
        std::lock_guard g(g_event_lock);
        g_events.clear();
    }
    const OutputCounters counters = play_stream(m_dir / "test.ts", true, played, pictures);
    EXPECT_EQ(counters.audio_units_dropped, 0u);
    EXPECT_EQ(counters.pictures_shown, pictures.md5.size());

    // Pictures: every unit but the last (framing emits a unit when the next one
    // starts) is shown, in order, as ffmpeg decodes it.
    const std::vector<std::string> expected_md5 = ffmpeg_framemd5(m_dir / "v.264");
    ASSERT_GE(expected_md5.size(), 40u);
    ASSERT_GE(pictures.md5.size(), expected_md5.size() - 1);
    for (size_t i = 0; i < pictures.md5.size(); ++i)
        ASSERT_EQ(pictures.md5[i], expected_md5[i]) << "picture " << i;

    // Sound: the device is opened with the stream's format, and what it played is
    // the decoder's output of the units in order; a unit may only be missing where
    // the callback handed staged sound back.
    EXPECT_EQ(played->format.channels, 2);
    EXPECT_EQ(played->format.samples_per_sec, 24000u);
    const auto reference = reference_pcm(qvtest::read_file(m_dir / "a.aac"));
    ASSERT_GE(reference.size(), 60u);
    // The decoder's first frame gives no sound (its delay), so nothing is staged for it.
    EXPECT_TRUE(reference[0].empty());
    size_t r = 1, matched = 0;
    for (const auto& chunk : played->chunks) {
        while (r < reference.size() && reference[r] != chunk) {
            ++r;
        }
        ASSERT_LT(r, reference.size()) << "played chunk " << matched << " is no unit's output";
        ++r;
        ++matched;
    }
    // Every unit staged is heard (the first gave no sound), and the stream's
    // units are all there but for the end of the file the multiplex cut short
    // and the last unit, which the framing holds until the next one.
    EXPECT_EQ(matched, counters.audio_units_played - 1) << "staged sound lost";
    EXPECT_GE(matched, reference.size() - 6);

    // The first pictures are announced once, after the second decode.
    std::lock_guard g(g_event_lock);
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), uint32_t(DMBEVT_PLAYBACK_STARTED)), 1);
}

// With the A/V clock running from the PCR, the sound of a time stamp is heard when
// the picture of that time stamp is shown: also when the sound comes late, so that it
// starts after its pictures would be shown and holds them back, and the PCRs that come
// on time go on re-basing the clock.
TEST_F(LiveOutput, SoundIsHeardWithItsPicture)
{
    // The stream's sound comes with a lead over its pictures; kept back by 210 or 260 ms
    // it starts some 30 or 80 ms after its picture would be shown: less than the PCR
    // difference (100 ms) that leaves the clock alone.
    int32_t video_on_time = 0;
    for (const uint32_t audio_delay : {0u, 210u, 260u}) {
        SCOPED_TRACE(audio_delay);
        auto played = std::make_shared<Played>();
        Pictures pictures;
        {
            std::lock_guard g(g_timing_lock);
            g_timings.clear();
        }
        output_set_timing_observer(record_timing, nullptr);
        const OutputCounters counters = play_stream(m_dir / "test.ts", false, played, pictures, audio_delay);
        output_set_timing_observer(nullptr, nullptr);
        ASSERT_GE(counters.pictures_shown, 20u);
        ASSERT_GE(counters.audio_units_played, 20u);

        std::lock_guard g(g_timing_lock);
        // Pictures: shown at the clock time of their unit, less the period they are early.
        std::vector<int32_t> video_offsets, video_real;
        uint32_t first_audio_unit = 0;
        bool have_audio = false;
        for (const Timing& r : g_timings) {
            const OutputTiming& t = r.t;
            if (t.video && t.clock_started) {
                video_offsets.push_back(int32_t(t.clock_ms - t.unit_ms));
                video_real.push_back(int32_t(int64_t(r.real_ms) - t.unit_ms));
            }
            if (!t.video && !have_audio) {
                have_audio = true;
                first_audio_unit = t.unit_ms;
            }
        }
        ASSERT_TRUE(have_audio);
        ASSERT_GE(video_offsets.size(), 2u);
        const int32_t first_offset = video_offsets[0], second_offset = video_offsets[1];
        std::sort(video_offsets.begin(), video_offsets.end());
        std::sort(video_real.begin(), video_real.end());
        const int32_t video_offset = video_offsets[video_offsets.size() / 2];
        // The service's first picture does not wait for its time: it is shown as soon as it
        // is received and decoded, the stream's lead (600 ms) before it. The next one waits
        // for its time again, and so do all after it.
        EXPECT_LT(first_offset, video_offset - 300) << "the first picture waited for its time";
        // (A late sound holds the clock back after the second picture is shown.)
        if (audio_delay == 0) {
            EXPECT_NEAR(second_offset, video_offset, 2) << "the second picture did not keep its time";
        }
        // Sound: the first sound-carrying buffer began to play at real_at; its first
        // nonzero byte is the first unit's sound (what precedes it is the silence put
        // before it). Sound and pictures are compared in real time, against the stream's.
        std::lock_guard p(played->lock);
        ASSERT_FALSE(played->chunks.empty());
        const auto& first = played->chunks[0];
        size_t lead_zeros = 0;
        while (lead_zeros < first.size() && first[lead_zeros] == 0)
            ++lead_zeros;
        const uint32_t bytes_per_ms = played->format.avg_bytes_per_sec / 1000;
        const int32_t audio_real =
            int32_t(int64_t(played->real_at[0]) + int64_t(lead_zeros / bytes_per_ms) - first_audio_unit);
        const int32_t video_at = video_real[video_real.size() / 2];
        std::printf(
            "A/V on the virtual clock, sound packets %u ms late: sound %d ms, pictures %d ms after their time stamps "
            "(%zu pictures)\n",
            audio_delay, audio_real, video_at, video_real.size());
        // Decoding takes no virtual time: the sound starts where its picture shows, but for
        // the rounding of its silence and of the clock to the millisecond.
        EXPECT_NEAR(audio_real, video_at, 2)
            << "sound " << audio_real << " ms, pictures " << video_at << " ms after their time stamps";
        // A late sound is met by pictures that wait for it, not by sound thrown away.
        if (audio_delay == 0)
            video_on_time = video_at;
        else
            EXPECT_GE(video_at, video_on_time + 10) << "the pictures did not wait for the late sound";

        // And the sound, once started, runs on without a break: one second of it is the
        // decoder's output of consecutive units.
        std::vector<uint8_t> ref;
        for (const auto& unit : reference_pcm(qvtest::read_file(m_dir / "a.aac")))
            ref.insert(ref.end(), unit.begin(), unit.end());
        const size_t from = lead_zeros, second = played->format.avg_bytes_per_sec;
        ASSERT_GE(played->stream.size(), from + second);
        const auto at = std::search(ref.begin(), ref.end(), played->stream.begin() + long(from),
                                    played->stream.begin() + long(from + 256));
        ASSERT_NE(at, ref.end()) << "the first sound is no unit's";
        ASSERT_GE(size_t(ref.end() - at), second);
        EXPECT_TRUE(std::equal(at, at + long(second), played->stream.begin() + long(from))) << "the sound breaks";
    }
}

}  // namespace
