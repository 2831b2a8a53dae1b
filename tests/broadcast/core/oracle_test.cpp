// The access units our framing puts into the video and audio rings, held against
// what the peer demultiplexer finds in the same generated stream: the audio units
// are the ADTS frames it copies out byte for byte, with its packet times; the video
// units, behind the stored parameter sets, decode to the same pictures as the
// stream itself, with its packet times and key flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "media/play/media.h"
#include "media/play/pes.h"
#include "media/play/ring.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "platform/sdmb/sdmb.h"
#include "platform/sdmb/sim.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// A unit copied out of its ring. The payload is owned here because the buffer that the ring
// getters fill is reused for the next unit.
struct Unit {
    AccessUnitHeader header;
    Bytes payload;
};

// One packet as the peer sees it. The pts stays in the 90 kHz ticks that ffprobe prints, so the
// tests divide it by 90 before comparing it with a header's time_ms.
struct PeerPacket {
    int64_t pts;
    uint32_t size;
    bool key;
};

// Asks ffprobe for one CSV line per packet of the chosen stream, in stream order. A line
// "126000,512,K__" becomes pts 126000, size 512 and key true. Every packet needs a timestamp:
// ffprobe prints N/A for a missing one, and std::stoll throws on that.
std::vector<PeerPacket> peer_packets(const fs::path& ts, const std::string& stream)
{
    auto r = qvtest::run("ffprobe -v error -select_streams " + stream +
                         " -show_entries packet=pts,size,flags -of csv=p=0 " + ts.string());
    std::vector<PeerPacket> out;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        PeerPacket p{};
        std::istringstream f(line);
        std::string pts, size, flags;
        std::getline(f, pts, ',');
        std::getline(f, size, ',');
        std::getline(f, flags, ',');
        p.pts = std::stoll(pts);
        p.size = static_cast<uint32_t>(std::stoul(size));
        p.key = !flags.empty() && flags[0] == 'K';
        out.push_back(p);
    }
    return out;
}

// The parameter, "whole" or "split", names the files of a run and selects how the audio is packed
// into PES packets. Both tests use the same encoded inputs, made once for the suite.
class PeerOracle : public ::testing::TestWithParam<const char*> {
protected:
    // Without the tools this returns with m_ok still false. SetUp therefore names the tools before
    // it asserts m_ok, so that a missing tool is not reported as a failed encode.
    static void SetUpTestSuite()
    {
        if (!qvtest::have_tool("ffmpeg") || !qvtest::have_tool("x264") || !qvtest::have_tool("ffprobe"))
            return;
        m_dir = qvtest::scratch_dir("core_oracle");
        const std::string d = m_dir.string();
        // Four seconds at 15 frames per second give 60 pictures, with a key picture every 30.
        // Baseline profile has no B-frames, so decoding order is display order and the packet
        // times only rise. The status of the first command is that of x264, the last program in
        // the pipe.
        m_ok = qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -t 4 "
                           "-pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --threads 1 --profile baseline "
                           "--keyint 30 --min-keyint 30 --fps 15 --demuxer y4m -o " +
                           d + "/v.264 - 2>/dev/null")
                       .status == 0 &&
               qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=24000 -t 4 "
                           "-ac 2 -c:a aac -b:a 64k -f adts " +
                           d + "/a.aac")
                       .status == 0;
    }

    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("ffprobe");
        QV_REQUIRE_TOOL("x264");
        ASSERT_TRUE(m_ok) << "making the inputs failed";
        // Filters and demultiplexer state are global and outlive a test, so they are cleared both
        // before and after each one.
        pid_filter_free_all();
        demux_reset();
    }
    void TearDown() override
    {
        pid_filter_free_all();
        demux_reset();
    }

    // Writes the scenario beside the encoded inputs it names and turns it into a transport stream.
    // service_extra goes last so that its lines fall in the [service] section. The PIDs must agree
    // with those that demultiplex() filters and find_service() reports.
    static fs::path generate(const std::string& name, const std::string& service_extra)
    {
        const std::string scn = "[multiplex]\ndate = 2026-12-12\nstart = 12:10:00\nduration = 4\nrate = 1504000\n"
                                "[service]\nnumber = 1\ntype = 0x80\nprovider = P\nname = One\npmt_pid = 0x100\n"
                                "video = v.264\nvideo_pid = 0x101\naudio = a.aac\naudio_pid = 0x102\n" +
                                service_extra;
        qvtest::write_file(m_dir / (name + ".scn"), scn);
        const fs::path out = m_dir / (name + ".ts");
        auto r = qvtest::run((qvtest::bin_dir() / "tsgen").string() + " " + (m_dir / (name + ".scn")).string() +
                             " -o " + out.string());
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(r.status, 0) << r.output;
        return out;
    }

    // Every packet of the stream through the demultiplexer, the rings drained as it goes.
    static void demultiplex(const fs::path& ts, std::vector<Unit>& video, std::vector<Unit>& audio)
    {
        const Bytes data = qvtest::read_file(ts);
        // Both loops in drain() share this buffer, so each unit is copied into its vector before
        // the next get overwrites it.
        static uint8_t payload[kRingGetBufferSize];
        auto drain = [&] {
            AccessUnitHeader h;
            uint32_t n;
            while ((n = ring_get_video(&h, payload, &media_rings().video)) > 0)
                video.push_back({h, Bytes(payload, payload + n)});
            while ((n = ring_get_audio(&h, payload, &media_rings().audio)) > 0)
                audio.push_back({h, Bytes(payload, payload + n)});
        };
        demux_lock();
        pid_filter_set(0x101, kPidVideo | kPidPcr, nullptr);
        pid_filter_set(0x102, kPidAudio, nullptr);
        demux_unlock();
        // Steps by whole 188-byte packets; a shorter tail is left out.
        for (size_t at = 0; at + 188 <= data.size(); at += 188) {
            demux_lock();
            demux_ts_packet(data.data() + at);
            demux_unlock();
            // Drains after packets 64, 128 and so on, that is after every 12032 bytes of stream,
            // so the rings do not have to hold the whole stream. The drain after the loop takes
            // what the last partial batch left.
            if ((at / 188) % 64 == 63)
                drain();
        }
        drain();
        // Units lost to a full ring would look like framing errors in the comparisons, so overflow
        // is ruled out here.
        EXPECT_EQ(media_rings().video.overflow, 0);
        EXPECT_EQ(media_rings().audio.overflow, 0);
    }

    // Static so that the inputs and generated streams last for the whole suite; the second test
    // picks up a .ts file that the first has left here.
    static inline fs::path m_dir;
    static inline bool m_ok = false;
};

TEST_P(PeerOracle, UnitsMatchThePeer)
{
    const fs::path ts =
        generate(GetParam(), std::string(GetParam()) == std::string("split") ? "audio_split = yes\n"
                                                                             : "audio_frames_per_pes = 3\n");
    std::vector<Unit> video, audio;
    demultiplex(ts, video, audio);

    // Audio: the peer's ADTS frames, byte for byte, with its times.
    const fs::path adts = m_dir / (std::string(GetParam()) + ".adts");
    ASSERT_EQ(
        qvtest::run("ffmpeg -nostdin -v error -y -i " + ts.string() + " -map 0:a:0 -c:a copy -f adts " + adts.string())
            .status,
        0);
    const Bytes peer_audio = qvtest::read_file(adts);
    const auto peer_a = peer_packets(ts, "a:0");
    ASSERT_GT(peer_a.size(), 50u);
    // The last PES leaves only when another would start: at most its 3 frames stay.
    ASSERT_LE(audio.size(), peer_a.size());
    ASSERT_GE(audio.size() + 3, peer_a.size());
    Bytes ours_audio;
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(std::string(audio[i].header.tag, 4), "HDA1");
        EXPECT_EQ(audio[i].payload.size(), peer_a[i].size) << "frame " << i;
        // Frames within a PES step by a whole 42 ms where 1024 samples at 24 kHz last
        // 42.67 ms: at most 3 steps from the PES time, plus the rounding.
        EXPECT_LE(std::llabs(static_cast<int64_t>(audio[i].header.time_ms) - peer_a[i].pts / 90), 3) << "frame " << i;
        ours_audio.insert(ours_audio.end(), audio[i].payload.begin(), audio[i].payload.end());
    }
    // Must come before std::equal, which reads as many bytes from the peer's data as ours has.
    // Only a prefix is compared, since the last PES may still be held back.
    ASSERT_LE(ours_audio.size(), peer_audio.size());
    EXPECT_TRUE(std::equal(ours_audio.begin(), ours_audio.end(), peer_audio.begin()));

    // Video: every unit, the last too (a PES that gives its length leaves with its
    // last byte, without waiting for the next one to start).
    const auto peer_v = peer_packets(ts, "v:0");
    ASSERT_GT(peer_v.size(), 30u);
    ASSERT_EQ(video.size(), peer_v.size());
    for (size_t i = 0; i < video.size(); ++i) {
        // The fourth character of the tag carries the key flag: '1' marks a key unit.
        const bool key = video[i].header.tag[3] == '1';
        EXPECT_EQ(key, peer_v[i].key) << "unit " << i;
        // One millisecond allows for rounding: a pts of 6000 is 66.67 ms, which the division here
        // cuts to 66 and a rounding conversion makes 67.
        EXPECT_LE(std::llabs(static_cast<int64_t>(video[i].header.time_ms) - peer_v[i].pts / 90), 1) << "unit " << i;
        ASSERT_GE(video[i].payload.size(), 5u);
        // Byte 4 follows a four-byte start code and is the NAL header, whose low five bits give
        // the type: 0x65 gives 5, an IDR slice, and 0x41 gives 1, a non-IDR slice. A unit that
        // began with a parameter set would fail here.
        EXPECT_EQ(video[i].payload[4] & 0x1F, key ? 5 : 1) << "unit " << i;
    }
    const VideoParamSets& ps = stream_params().video;
    ASSERT_TRUE(ps.sps_found && ps.pps_found);
    // The units begin with their slices, so a decoder needs the SPS and PPS first. Both are stored
    // without start codes, which are added here.
    Bytes annexb;
    const uint8_t start[4] = {0, 0, 0, 1};
    annexb.insert(annexb.end(), start, start + 4);
    annexb.insert(annexb.end(), ps.sps, ps.sps + ps.sps_length);
    annexb.insert(annexb.end(), start, start + 4);
    annexb.insert(annexb.end(), ps.pps, ps.pps + ps.pps_length);
    for (const Unit& u : video)
        annexb.insert(annexb.end(), u.payload.begin(), u.payload.end());
    const fs::path rebuilt = m_dir / (std::string(GetParam()) + "-rebuilt.264");
    qvtest::write_file(rebuilt, annexb);
    // Keeps only the hash, the last comma-separated field of each framemd5 line, and skips the '#'
    // header lines. The timestamps differ between a raw H.264 file and a transport stream, so
    // whole lines could not be compared.
    auto md5s = [](const std::string& cmd) {
        std::vector<std::string> out;
        std::istringstream in(qvtest::run(cmd).output);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#')
                out.push_back(line.substr(line.rfind(',') + 1));
        return out;
    };
    const auto ours = md5s("ffmpeg -nostdin -v error -f h264 -i " + rebuilt.string() + " -f framemd5 -");
    auto peer = md5s("ffmpeg -nostdin -v error -i " + ts.string() + " -map 0:v:0 -f framemd5 -");
    ASSERT_EQ(ours.size(), video.size());
    ASSERT_GE(peer.size(), ours.size());
    // The peer may return more pictures than there are units; without the cut, the vector
    // comparison would fail on length alone.
    peer.resize(ours.size());
    EXPECT_EQ(ours, peer);
}

// ---- the same stream through the simulated receiver, the demultiplexer thread and
// media threads that take the units from the rings ----

std::mutex g_taken_mutex;
// Filled by the media threads under g_taken_mutex. They are globals because consumer() takes their
// addresses as template arguments, which requires static storage.
std::vector<Unit> g_taken_video, g_taken_audio;

// Body of a media thread: moves units from one ring to one list for as long as media is active. It
// does not empty the ring after that, so the test must wait for the expected units before it calls
// media_stop().
template <uint32_t (*Get)(AccessUnitHeader*, uint8_t*, RingBuffer*), RingBuffer MediaRings::*Ring,
          std::vector<Unit>* Out, plat::Handle MediaControl::*Slot>
uint32_t consumer(void*)
{
    // Each instantiation has its own static buffer, so the video and audio threads do not write
    // over each other.
    static uint8_t payload[kRingGetBufferSize];
    while (media_is_active()) {
        AccessUnitHeader h;
        const uint32_t n = Get(&h, payload, &(media_rings().*Ring));
        if (n == 0) {
            plat::sleep_ms(1);
            continue;
        }
        // Locked only for the append; the ring read and the sleep above run without it, so the
        // other thread and the waiting test are not held up.
        std::lock_guard lock(g_taken_mutex);
        Out->push_back({h, Bytes(payload, payload + n)});
    }
    media_thread_wait_close(&(media_control().*Slot));
    return 0;
}

// Times must match exactly here, unlike in the comparison with the peer, because both lists come
// from the same demultiplexer code.
bool same_units(const std::vector<Unit>& a, const std::vector<Unit>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].payload != b[i].payload || a[i].header.time_ms != b[i].header.time_ms ||
            std::memcmp(a[i].header.tag, b[i].header.tag, 4) != 0)
            return false;
    return true;
}

TEST_P(PeerOracle, ThroughTheReceiverAndTheDemultiplexerThread)
{
    namespace sim = plat::sdmb::sim;
    const fs::path ts = m_dir / (std::string(GetParam()) + ".ts");
    // Generates the stream only when this test runs without the first one. Its audio packing may
    // then differ, which does no harm: the reference below is taken from the same file.
    if (!fs::exists(ts))
        generate(GetParam(), std::string(GetParam()) == std::string("split") ? "audio_split = yes\n" : "");
    std::vector<Unit> video, audio;
    demultiplex(ts, video, audio);  // the reference: every packet in order, on this thread
    pid_filter_free_all();
    // Two empty lists would compare equal, so the reference has to hold a real number of units.
    ASSERT_GT(video.size(), 30u);
    ASSERT_GT(audio.size(), 50u);

    // The run with the other parameter leaves its units here. No lock is needed, as the media
    // threads have not been started yet.
    g_taken_video.clear();
    g_taken_audio.clear();
    sim::Config c;
    c.source = ts.string();
    // Without looping the packet count is finite, which the feeding loop below relies on to end.
    c.loop = false;
    sim::configure(c);
    sim::pause_feed();
    sdmb_reset_state();
    media_set_state(MEDIA_IDLE);
    // Output threads that keep what they take from the rings.
    static struct : MediaOutput {
        uint32_t run_video_thread() override
        {
            return consumer<ring_get_video, &MediaRings::video, &g_taken_video, &MediaControl::video_thread>(nullptr);
        }
        uint32_t run_audio_thread(uint32_t) override
        {
            return consumer<ring_get_audio, &MediaRings::audio, &g_taken_audio, &MediaControl::audio_thread>(nullptr);
        }
        // No decoder or audio output is opened in this test, so the close calls have nothing to
        // undo.
        void close_video_decoder() override {}
        void close_audio(uint32_t) override {}
        void close_mpa_audio() override {}
    } output;
    // The input, output and service lookup are all connected before demux_start_service(), which
    // is expected to leave all three threads running.
    media_input_seam().connect(&demux_media_input());
    media_output_seam().connect(&output);
    // One service: PMT 0x100, video and clock on 0x101, sound on 0x102.
    static struct : DemuxNoSi {
        bool find_service(uint16_t pmt, DemuxServiceInfo* out) override
        {
            if (pmt != 0x100)
                return false;
            out->index = 0;
            out->has_stream_pids = true;
            out->pcr_pid = out->video_pid = 0x101;
            out->audio_pid = 0x102;
            return true;
        }
    } si;
    demux_si_seam().connect(&si);
    // Success is 1 for opening the device and starting the channel, but 0 for starting the
    // service.
    ASSERT_EQ(sdmb_device_open(), 1);
    tune_state().mode_flags = kTuneVideo;
    ASSERT_EQ(plat::sdmb::channel_start_stop(1), 1);
    ASSERT_EQ(demux_start_service(0, 0x100), 0);
    ASSERT_NE(media_control().demux_thread, 0u);
    ASSERT_NE(media_control().video_thread, 0u);
    ASSERT_NE(media_control().audio_thread, 0u);

    auto* ring = plat::sdmb::mpeg_ring();
    const uint64_t packets = fs::file_size(ts) / 188;
    for (int i = 0; i < 3000 && !sim::delivering(); ++i)
        plat::sleep_ms(1);
    ASSERT_TRUE(sim::delivering());
    // Feeds 64 packets at a time and waits, for about two seconds at most, until the read offset
    // reaches the write offset, so the receiver's ring is empty before more arrives. A stream of
    // 4000 packets would take 62 full steps and one of 32.
    while (sim::counters().packets_delivered + sim::counters().packets_passed < packets) {
        // Remembered to notice a step that delivers nothing; without that the loop would never end
        // if the feed stopped short of the file's packet count.
        const uint64_t before = sim::counters().packets_delivered + sim::counters().packets_passed;
        sim::step_feed(64);
        for (int i = 0; i < 2000 && ring->read_offset.load(std::memory_order_acquire) !=
                                        ring->write_offset.load(std::memory_order_acquire);
             ++i)
            plat::sleep_ms(1);
        if (sim::counters().packets_delivered + sim::counters().packets_passed == before)
            break;  // the file has ended
    }
    // An empty receiver ring does not mean that the media threads have taken the last units, so
    // this waits for both lists to reach the reference size. The inner block releases the lock
    // before each sleep.
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard lock(g_taken_mutex);
            if (g_taken_video.size() >= video.size() && g_taken_audio.size() >= audio.size())
                break;
        }
        plat::sleep_ms(1);
    }
    // A packet that was dropped or passed by would leave gaps in the units, so these counts
    // separate a feeding problem from a threading one.
    EXPECT_EQ(sim::counters().packets_dropped, 0u);
    EXPECT_EQ(sim::counters().packets_passed, 0u);
    EXPECT_EQ(media_stop(0), 0);
    EXPECT_EQ(media_control().demux_thread, 0u);
    EXPECT_EQ(media_control().video_thread, 0u);
    EXPECT_EQ(media_control().audio_thread, 0u);
    EXPECT_EQ(plat::abandoned_thread_count(), 0u);
    media_set_state(MEDIA_SHUTDOWN);  // ends the command reader
    sdmb_device_close();
    media_set_state(MEDIA_IDLE);
    media_output_seam().connect(nullptr);
    demux_si_seam().connect(nullptr);
    sim::reset();

    std::lock_guard lock(g_taken_mutex);
    // The printed counts help in reading a failure: if they are equal, a payload, time or tag
    // differs rather than a unit being lost.
    EXPECT_TRUE(same_units(g_taken_video, video)) << g_taken_video.size() << " video units, expected " << video.size();
    EXPECT_TRUE(same_units(g_taken_audio, audio)) << g_taken_audio.size() << " audio units, expected " << audio.size();
}

// The names are also compared as text in both tests: if "split" were renamed here alone, its
// audio_split setting would silently be left out.
INSTANTIATE_TEST_SUITE_P(Streams, PeerOracle, ::testing::Values("whole", "split"));

}  // namespace
