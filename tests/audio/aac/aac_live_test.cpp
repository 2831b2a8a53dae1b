// HE-AAC on air: an LC core made by ffmpeg gets SBR (and, on a mono core,
// parametric stereo) from aac-graft, tsgen multiplexes it in a test-reception
// transport stream, and the demultiplexer, the PES framing and the real audio
// thread play it. The sound that reaches the wave sink must be our decoder's
// output of the same units at twice the core rate, in stereo, and within the
// stated distance of faad's decode of the same file. The stream arrives and the
// threads keep time on a stepped virtual clock (decoding takes no time), so that no
// unit is lost to a busy machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "aac_harness.h"
#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "media/audio/aac/aacdec.h"
#include "media/play/audio_out.h"
#include "media/play/display.h"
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

// Every non-silent buffer the device is given, in order.
struct Played {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> chunks;
    plat::WaveFormat format{};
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
        bool zero = true;
        for (size_t i = 0; i < size && zero; ++i)
            zero = data[i] == 0;
        if (zero)
            return;
        std::lock_guard g(m_out->lock);
        m_out->chunks.emplace_back(data, data + size);
    }
    void close() override {}

private:
    std::shared_ptr<Played> m_out;
};

// The ADTS frames of a file decoded one by one by a decoder opened the way the
// audio thread opens it (from the first frame, scan 1, detection 1).
std::vector<std::vector<uint8_t>> unit_pcm(const std::vector<uint8_t>& aac)
{
    std::vector<std::vector<uint8_t>> out;
    std::vector<std::pair<size_t, size_t>> frames;
    for (size_t p = 0; p + 7 <= aac.size();) {
        const size_t len = size_t(aac[p + 3] & 3) << 11 | size_t(aac[p + 4]) << 3 | aac[p + 5] >> 5;
        if (aac[p] != 0xFF || len < 7 || p + len > aac.size())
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
    if (d == nullptr) {
        ADD_FAILURE() << "no decoder";
        return out;
    }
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

// Every raw data block of a file in turn, decoded the way the audio thread decodes a
// unit: calls into an 8192-byte buffer until the unit is used up, one entry per call
// that gave sound.
std::vector<std::vector<uint8_t>> block_pcm(const std::vector<uint8_t>& aac)
{
    std::vector<std::vector<uint8_t>> out;
    MediaStream* s = stream_open_memory(const_cast<uint8_t*>(aac.data()), uint32_t(aac.size()));
    aac::AacStreamInfo info{};
    aac::AacPce pce{};
    info.pce = &pce;
    EXPECT_EQ(aac::aacdec_open(1, s, &info, 1, 1), 0);
    stream_close(s);
    const aac::AacOutputConfig oc{0, 0};
    aac::AacDecoder* d = aac::aacdec_create(&info, &oc);
    if (d == nullptr) {
        ADD_FAILURE() << "no decoder";
        return out;
    }
    for (size_t p = 0; p + 7 <= aac.size();) {
        const size_t len = size_t(aac[p + 3] & 3) << 11 | size_t(aac[p + 4]) << 3 | aac[p + 5] >> 5;
        if (aac[p] != 0xFF || len < 7 || p + len > aac.size())
            break;
        std::vector<uint8_t> unit(aac.begin() + long(p), aac.begin() + long(p + len));
        size_t used = 0;
        for (int call = 0; call < 16 && used < unit.size(); ++call) {
            uint8_t pcm[8192];
            aac::AacIo in{unit.data() + used, unit.size() - used, 0};
            aac::AacIo o{pcm, sizeof pcm, 0};
            uint32_t n = 0;
            const int r = aac::aacdec_decode_frame(d, &in, &o, &n);
            used += in.used;
            if (o.used > 0)
                out.emplace_back(pcm, pcm + o.used);
            if (r != aac::kAacDecodeOutputFull && r != aac::kAacDecodeOk)
                break;
        }
        p += len;
    }
    aac::aacdec_destroy(d);
    return out;
}

// Feeds the transport stream at its rate (1504000 bit/s) to the demultiplexer
// with the media threads running in test reception, and lets them drain.
void play_stream(const fs::path& ts_path, const std::shared_ptr<Played>& played, bool test_reception = true)
{
    qvtest::SteppedClock clock;
    plat::set_audio_sink_factory([played] { return std::make_unique<RecordingSink>(played); });
    output_set_audio_real_time(true);
    static struct : DemuxNoSi {
        bool test_reception() override { return true; }
    } test_si;
    demux_si_seam().connect(test_reception ? &test_si : nullptr);
    demux_lock_create();
    media_input_seam().connect(&demux_media_input());
    output_install();
    EXPECT_EQ(display_open(0), 1);
    tune_state().mode_flags = kTuneVideo;
    const OutputCounters before = output_counters();
    EXPECT_EQ(media_start(0), 0);
    EXPECT_EQ(pid_filter_set(0x930, kPidVideo | kPidPcr, nullptr), 0x930);
    EXPECT_EQ(pid_filter_set(0x950, kPidAudio, nullptr), 0x950);
    const std::vector<uint8_t> ts = qvtest::read_file(ts_path);
    const uint64_t start = plat::clock_now_ms();
    for (size_t p = 0; p + 188 <= ts.size(); p += 188) {
        const uint64_t due = start + p * 8 / 1504;
        while (plat::clock_now_ms() < due)
            plat::sleep_ms(1);
        demux_lock();
        demux_ts_packet(ts.data() + p);
        demux_unlock();
    }
    for (int i = 0; i < 500; ++i) {
        plat::sleep_ms(10);
        if (ring_fill_percent(&media_rings().video) != 0 || ring_fill_percent(&media_rings().audio) != 0)
            continue;
        // Units of several blocks stage several buffers: wait until all have played.
        if (!audio_played_out())
            continue;
        std::lock_guard g(played->lock);
        if (played->chunks.size() + 1 >= output_counters().audio_units_played - before.audio_units_played)
            break;
    }
    plat::sleep_ms(100);
    media_stop(0);
    EXPECT_EQ(media_control().audio_thread, 0u);
    display_close();
    plat::set_audio_sink_factory(nullptr);
    EXPECT_EQ(clock.forced_steps(), 0u) << "a thread kept busy: the virtual time did not wait for it";
}

class HeAacLive : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qvtest::have_tool("ffmpeg") || !qvtest::have_tool("x264") || !qvtest::have_tool("sox"))
            return;
        m_dir = qvtest::scratch_dir("aac_live");
        const std::string d = m_dir.string();
        m_video_ok = qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -t 3 "
                                 "-pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --threads 1 --profile baseline "
                                 "--keyint 15 --min-keyint 15 --fps 15 --demuxer y4m -o " +
                                 d + "/v.264 - 2>/dev/null")
                         .status == 0;
    }

    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("x264");
        QV_REQUIRE_TOOL("sox");
        QV_REQUIRE_TOOL("faad");
        ASSERT_TRUE(m_video_ok) << "making the video failed";
    }

    static void sh(const std::string& cmd)
    {
        const auto r = qvtest::run(cmd + " 2>&1");
        ASSERT_EQ(r.status, 0) << cmd << "\n" << r.output;
    }

    static inline fs::path m_dir;
    static inline bool m_video_ok = false;
};

// Measured against faad over the units played (68 of 72; the multiplex cuts
// the last ones): stereo pink-noise core with SBR 27.0 dB (a stereo core runs
// the real subband domain, whose high band matches faad's complex one in level,
// not in waveform); mono core with SBR and parametric stereo (levels) 76.0 dB.
TEST_F(HeAacLive, AudioThreadPlaysSbrAndParametricStereoAsFaadDecodesThem)
{
    struct Case {
        const char* name;
        int core_channels;
        const char* synth;  // sox synth arguments of the core's input
        const char* graft;  // aac-graft options
        double min_snr;
    };
    const Case cases[] = {
        {"sbr", 2, "pinknoise", "", 24.0},
        {"ps", 1, "sine 300-3000 pinknoise", "--ps --iid=0,3,-3,5,-5,7,2,-2,1,4", 72.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path wav = m_dir / (std::string(c.name) + ".wav"), lc = m_dir / (std::string(c.name) + ".lc.aac"),
                       he = m_dir / (std::string(c.name) + ".aac"), scn = m_dir / (std::string(c.name) + ".scn"),
                       ts = m_dir / (std::string(c.name) + ".ts");
        ASSERT_NO_FATAL_FAILURE(sh("sox -R -n -r 24000 -c " + std::to_string(c.core_channels) + " " + wav.string() +
                                   " synth 3 " + c.synth + " gain -12"));
        ASSERT_NO_FATAL_FAILURE(sh("ffmpeg -nostdin -v error -y -i " + wav.string() +
                                   " -c:a aac -b:a 48k -aac_pns 0 -f adts " + lc.string()));
        ASSERT_NO_FATAL_FAILURE(
            sh((qvtest::bin_dir() / "aac-graft").string() + " " + lc.string() + " " + he.string() + " " + c.graft));
        qvtest::write_file(scn, std::string("[multiplex]\nmode = test\nduration = 3\nrate = 1504000\n"
                                            "[service]\nnumber = 1\ntype = 0x80\nname = One\npmt_pid = 0x100\n"
                                            "video = v.264\nvideo_pid = 0x101\naudio = ") +
                                    he.filename().string() + "\naudio_pid = 0x102\n");
        ASSERT_NO_FATAL_FAILURE(
            sh((qvtest::bin_dir() / "tsgen").string() + " " + scn.string() + " -o " + ts.string() + " >/dev/null"));
        // What tsgen put on air is what aac-graft wrote, but for the MPEG-2 identifier.
        const auto units = unit_pcm(qvtest::read_file(he));
        ASSERT_GE(units.size(), 60u);
        ASSERT_NO_FATAL_FAILURE(sh("faad -q -f 2 -b 4 -o " + he.string() + ".f32 " + he.string()));
        const std::vector<float> faad = aactest::read_f32(he.string() + ".f32");

        auto played = std::make_shared<Played>();
        play_stream(ts, played);

        std::lock_guard g(played->lock);
        EXPECT_EQ(played->format.samples_per_sec, 48000u);
        EXPECT_EQ(played->format.channels, 2);
        // Each buffer played is one unit's output, in order; where it lies in the
        // file's output places it against faad's (which lines up at lag 0).
        size_t r = 0, matched = 0, skipped = 0;
        double signal = 0, error = 0;
        for (const auto& chunk : played->chunks) {
            const size_t expected = r;
            while (r < units.size() && units[r] != chunk)
                ++r;
            // The first unit gives no sound; from the second on each is heard in turn.
            if (matched > 0 && r != expected)
                skipped += r - expected;
            ASSERT_LT(r, units.size()) << "played buffer " << matched << " is no unit's output";
            size_t at = 0;  // samples of the file's output before unit r
            for (size_t i = 0; i < r; ++i)
                at += units[i].size() / 2;
            ASSERT_EQ(chunk.size(), 2048u * 2 * 2) << "a unit gives 2048 stereo samples";
            for (size_t i = 0; i < chunk.size() / 2 && at + i < faad.size(); ++i) {
                const int16_t ours = int16_t(chunk[2 * i] | chunk[2 * i + 1] << 8);
                const double ref = std::clamp(double(faad[at + i]) * 32768.0, -32768.0, 32767.0);
                signal += ref * ref;
                error += (ours - ref) * (ours - ref);
            }
            ++r;
            ++matched;
        }
        EXPECT_EQ(skipped, 0u) << "units lost on the way";
        // The multiplex cuts the last units of the 3 s (and the framing holds the last).
        EXPECT_GE(matched, units.size() - 8) << "units lost at the end";
        ASSERT_GT(signal, 0.0);
        const double snr = 10 * std::log10(signal / std::max(error, 1e-9));
        std::printf("%s on air: %zu of %zu units played, SNR %.1f dB against faad\n", c.name, matched, units.size(),
                    snr);
        EXPECT_GE(snr, c.min_snr);
    }
}

// Frames of four raw data blocks on air: every block's sound reaches the wave sink,
// in order, and the sound runs on without a break, with the A/V clock running from
// the PCR (each unit waits for its time) and in test reception (each PES's units,
// twelve blocks, come at once, as the program plays the test channel). The stream
// is a stereo core with SBR, four blocks a frame; tsgen stamps each frame after the
// blocks before it.
TEST_F(HeAacLive, FramesOfFourBlocksPlayEveryBlock)
{
    const fs::path wav = m_dir / "blocks.wav", lc = m_dir / "blocks.lc.aac", he = m_dir / "blocks.aac",
                   scn = m_dir / "blocks.scn", ts = m_dir / "blocks.ts";
    ASSERT_NO_FATAL_FAILURE(sh("sox -R -n -r 24000 -c 2 " + wav.string() + " synth 3 pinknoise gain -12"));
    ASSERT_NO_FATAL_FAILURE(
        sh("ffmpeg -nostdin -v error -y -i " + wav.string() + " -c:a aac -b:a 48k -aac_pns 0 -f adts " + lc.string()));
    ASSERT_NO_FATAL_FAILURE(
        sh((qvtest::bin_dir() / "aac-graft").string() + " " + lc.string() + " " + he.string() + " --blocks=4"));
    const std::vector<uint8_t> file = qvtest::read_file(he);
    ASSERT_GE(file.size(), 7u);
    ASSERT_EQ(file[6] & 3, 3) << "frames of four blocks";
    qvtest::write_file(scn, std::string("[multiplex]\nmode = test\nduration = 3\nrate = 1504000\n"
                                        "[service]\nnumber = 1\ntype = 0x80\nname = One\npmt_pid = 0x100\n"
                                        "video = v.264\nvideo_pid = 0x101\naudio = ") +
                                he.filename().string() + "\naudio_pid = 0x102\n");
    ASSERT_NO_FATAL_FAILURE(
        sh((qvtest::bin_dir() / "tsgen").string() + " " + scn.string() + " -o " + ts.string() + " >/dev/null"));
    const auto blocks = block_pcm(file);
    ASSERT_GE(blocks.size(), 60u);
    std::vector<uint8_t> all;
    for (const auto& b : blocks)
        all.insert(all.end(), b.begin(), b.end());

    for (const bool test_reception : {false, true}) {
        SCOPED_TRACE(test_reception ? "test reception" : "clock running");
        auto played = std::make_shared<Played>();
        const OutputCounters before = output_counters();
        play_stream(ts, played, test_reception);
        const OutputCounters after = output_counters();

        std::lock_guard g(played->lock);
        EXPECT_EQ(played->format.samples_per_sec, 48000u);
        EXPECT_EQ(played->format.channels, 2);
        EXPECT_EQ(after.audio_units_dropped - before.audio_units_dropped, 0u);
        // The sound buffers played, joined, are one run of consecutive blocks' sound
        // (the first may follow the silence that places it with its picture).
        std::vector<uint8_t> heard;
        for (const auto& chunk : played->chunks)
            heard.insert(heard.end(), chunk.begin(), chunk.end());
        size_t lead = 0;
        while (lead < heard.size() && heard[lead] == 0)
            ++lead;
        lead &= ~size_t(3);
        ASSERT_GT(heard.size(), lead + 256);
        const auto at =
            std::search(all.begin(), all.end(), heard.begin() + long(lead), heard.begin() + long(lead + 256));
        ASSERT_NE(at, all.end()) << "the first sound is no block's";
        size_t same = 0;
        const size_t n = std::min(heard.size() - lead, size_t(all.end() - at));
        while (same < n && heard[lead + same] == at[long(same)])
            ++same;
        const size_t block_bytes = 2048 * 2 * 2;
        const size_t first = size_t(at - all.begin()) / block_bytes;
        std::printf("four blocks a frame on air (%s): blocks %zu-%zu of %zu heard in one run\n",
                    test_reception ? "test reception" : "clock running", first, first + same / block_bytes - 1,
                    blocks.size());
        EXPECT_EQ(same, heard.size() - lead) << "the sound breaks after " << same / block_bytes << " blocks";
        // The framing holds back the last PES (three frames, twelve blocks) until
        // another starts.
        EXPECT_GE(same / block_bytes + 12, blocks.size()) << "blocks lost";
    }
}

}  // namespace
