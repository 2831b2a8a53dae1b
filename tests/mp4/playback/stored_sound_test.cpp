// Stored AAC files through the real player and output threads: every unit's sound
// is heard, in order and without a gap, and it is heard when the picture of the same
// time is shown. The sink notes the A/V clock as each buffer begins to play. The
// player and the output threads keep their time on a stepped virtual clock, where
// decoding takes no time: the times noted are exact, however busy the machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/mp4/playback/playback.h"
#include "media/play/audio_out.h"
#include "media/play/av_clock.h"
#include "media/play/display.h"
#include "media/play/output.h"
#include "media/play/pacing.h"
#include "media/play/video_out.h"
#include "platform/audio/waveout.h"
#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "stepped_clock.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

struct Heard {
    std::mutex lock;
    plat::WaveFormat format;
    std::vector<std::vector<uint8_t>> buffers;  // every buffer played, silence too
    std::vector<uint32_t> clock_at;             // the A/V clock when each began to play
};

class ClockedSink final : public plat::AudioSink {
public:
    explicit ClockedSink(std::shared_ptr<Heard> out) : m_out(std::move(out)) {}
    bool open(const plat::WaveFormat& f) override
    {
        std::lock_guard g(m_out->lock);
        m_out->format = f;
        return true;
    }
    void write(const uint8_t* data, size_t size) override
    {
        std::lock_guard g(m_out->lock);
        m_out->buffers.emplace_back(data, data + size);
        m_out->clock_at.push_back(av_clock_now());
    }
    void close() override {}

private:
    std::shared_ptr<Heard> m_out;
};

struct Shown {
    std::mutex lock;
    std::vector<int32_t> offsets;  // clock - unit time of each picture shown
};
Shown g_shown;

void on_timing(const OutputTiming& t, void*)
{
    if (!t.video || !t.clock_started)
        return;
    std::lock_guard g(g_shown.lock);
    g_shown.offsets.push_back(int32_t(t.clock_ms - t.unit_ms));
}

// The stored-file player as the output threads read it.
class Player final : public OutputRecorder {
public:
    bool playback_active() override { return ::playback_active() != 0; }
    uint32_t playback_track_flags() override { return ::playback_track_flags(); }
    uint32_t record_state() override { return 0; }
};

// Plays the file through the player as the program does, to its end.
std::shared_ptr<Heard> play(const fs::path& file, const fs::path& dir)
{
    const fs::path root = dir / "phone";
    fs::create_directories(root / "Vexa Store" / "QV");
    fs::copy_file(file, root / "Vexa Store" / "QV" / "play.mp4", fs::copy_options::overwrite_existing);
    plat::set_phone_root(root.string());
    auto heard = std::make_shared<Heard>();
    qvtest::SteppedClock clock;
    plat::set_audio_sink_factory([heard] { return std::make_unique<ClockedSink>(heard); });
    output_set_audio_real_time(true);
    output_set_timing_observer(on_timing, nullptr);
    static Player player;
    output_screen_seam().connect(nullptr);
    output_recorder_seam().connect(&player);
    output_install();
    display_open(0);
    playback_use_output_threads();
    {
        std::lock_guard g(g_shown.lock);
        g_shown.offsets.clear();
    }
    EXPECT_EQ(playback_open(u"\\Vexa Store\\QV\\play.mp4", 1), 0);
    for (int i = 0; i < 3000 && playback_active(); ++i)
        plat::sleep_ms(10);
    EXPECT_EQ(playback_active(), 0) << "the playback did not end";
    playback_stop();
    display_close();
    output_set_timing_observer(nullptr, nullptr);
    output_screen_seam().connect(nullptr);
    output_recorder_seam().connect(nullptr);
    plat::set_audio_sink_factory(nullptr);
    EXPECT_EQ(clock.forced_steps(), 0u) << "a thread kept busy: the virtual time did not wait for it";
    return heard;
}

// Our decoder's output for the file's units from the second on, one entry per unit
// (qv-aac over an ADTS copy of the track; the first unit gives no sound, the
// decoder's delay, and neither qv-aac nor the output thread writes anything for it).
std::vector<std::vector<uint8_t>> reference_units(const fs::path& file, const fs::path& dir, int channels)
{
    const fs::path adts = dir / "ref.aac", wav = dir / "ref.wav";
    EXPECT_EQ(
        qvtest::run("ffmpeg -nostdin -v error -y -i " + q(file) + " -map 0:a -c:a copy -f adts " + q(adts)).status, 0);
    EXPECT_EQ(qvtest::run((qvtest::bin_dir() / "qv-aac").string() + " " + q(adts) + " " + q(wav)).status, 0);
    const std::vector<uint8_t> w = qvtest::read_file(wav);
    std::vector<std::vector<uint8_t>> units;
    const size_t bytes = 1024u * 2u * size_t(channels);
    for (size_t at = 44; at + bytes <= w.size(); at += bytes)
        units.emplace_back(w.begin() + long(at), w.begin() + long(at + bytes));
    return units;
}

long audio_packets(const fs::path& file)
{
    auto r = qvtest::run("ffprobe -v error -count_packets -select_streams a:0 -show_entries "
                         "stream=nb_read_packets -of csv=p=0 " +
                         q(file));
    return r.output.empty() ? -1 : std::stol(r.output);
}

struct Placed {
    size_t matched = 0;            // units found, each right after the previous one
    size_t first_buffer = 0;       // the buffer of the first unit
    std::vector<int32_t> offsets;  // heard clock - (unit time - picture lead), per unit
};

// Walks the buffers played from the first unit's on: each must be the next unit's
// output, with no buffer of silence or of anything else between them.
Placed place(const Heard& h, const std::vector<std::vector<uint8_t>>& ref, uint32_t rate, uint32_t early_ms)
{
    Placed p;
    size_t b = 0;
    while (b < h.buffers.size() && h.buffers[b] != ref[0])
        ++b;
    p.first_buffer = b;
    for (size_t u = 0; b < h.buffers.size() && u < ref.size(); ++b, ++u) {
        if (h.buffers[b] != ref[u])
            break;
        ++p.matched;
        // ref[u] is the file's unit u + 1: the first gives no sound.
        const int64_t unit_ms = int64_t(u + 1) * 1024 * 1000 / rate;
        // The first units of a file have their pictures shown at 0 (a clock does not go
        // below it); from the picture lead on they meet their pictures.
        if (unit_ms >= early_ms)
            p.offsets.push_back(int32_t(int64_t(h.clock_at[b]) - (unit_ms - early_ms)));
    }
    return p;
}

int32_t median(std::vector<int32_t> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

class StoredSound : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("ffprobe");
    }
};

// Audio-only files at the rates and channel counts whose staging and device buffers
// differ in length: each unit is played once, in order, none lost at the start (the
// device's opening silence and the output's lead once overfilled the staging, and
// the wave callback handed the staged sound back), and each is heard at its time.
TEST_F(StoredSound, EveryUnitIsHeardInOrderAtItsTime)
{
    const struct {
        uint32_t rate;
        int channels;
        const char* bitrate;
    } cases[] = {{24000, 2, "48k"}, {48000, 2, "128k"}, {24000, 1, "32k"}};
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.rate) + "-" + std::to_string(c.channels);
        SCOPED_TRACE(name);
        const fs::path dir = qvtest::scratch_dir("stored_sound_" + name);
        const fs::path file = dir / "a.mp4";
        ASSERT_EQ(qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=" +
                              std::to_string(c.rate) + " -t 2.5 -ac " + std::to_string(c.channels) + " -c:a aac -b:a " +
                              c.bitrate + " " + q(file))
                      .status,
                  0);
        const auto ref = reference_units(file, dir, c.channels);
        const long packets = audio_packets(file);
        ASSERT_GE(packets, 40);
        ASSERT_GE(long(ref.size()) + 1, packets);

        const auto heard = play(file, dir);
        std::lock_guard g(heard->lock);
        EXPECT_EQ(heard->format.samples_per_sec, c.rate);
        EXPECT_EQ(heard->format.channels, c.channels);
        const Placed p = place(*heard, ref, c.rate, video_frame_period(0));
        EXPECT_EQ(p.matched, ref.size()) << "unit " << p.matched << " was not heard next";
        // After the last unit only silence.
        for (size_t b = p.first_buffer + p.matched; b < heard->buffers.size(); ++b)
            EXPECT_EQ(std::count(heard->buffers[b].begin(), heard->buffers[b].end(), 0), long(heard->buffers[b].size()))
                << "buffer " << b;
        // Heard when a picture of the same time would be shown: on the virtual clock
        // exactly, but for the rounding to the millisecond.
        ASSERT_FALSE(p.offsets.empty());
        const int32_t m = median(p.offsets);
        std::printf("%s: %zu units heard in order, median offset from the picture time %d ms\n", name.c_str(),
                    p.matched, m);
        EXPECT_LE(std::abs(m), 2);
    }
}

// A file with pictures: the sound of a time is heard within 40 ms of its picture.
TEST_F(StoredSound, SoundMeetsItsPicture)
{
    const fs::path dir = qvtest::scratch_dir("stored_sound_av");
    const fs::path file = dir / "av.mp4";
    ASSERT_EQ(qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -f lavfi -i "
                          "sine=frequency=440:sample_rate=24000 -t 3 -c:v libx264 -profile:v baseline -g 15 "
                          "-pix_fmt yuv420p -ac 2 -c:a aac -b:a 48k " +
                          q(file))
                  .status,
              0);
    const auto ref = reference_units(file, dir, 2);
    const auto heard = play(file, dir);
    std::lock_guard g(heard->lock);
    const Placed p = place(*heard, ref, 24000, video_frame_period(0));
    EXPECT_EQ(p.matched, ref.size());
    // Sound offsets against the picture lead: add it back to compare with the pictures'.
    std::vector<int32_t> sound;
    for (int32_t o : p.offsets)
        sound.push_back(o - int32_t(video_frame_period(0)));
    std::vector<int32_t> pictures;
    {
        std::lock_guard s(g_shown.lock);
        // The first pictures are shown at once, before their time.
        if (g_shown.offsets.size() > 2)
            pictures.assign(g_shown.offsets.begin() + 2, g_shown.offsets.end());
    }
    ASSERT_GE(pictures.size(), 30u);
    ASSERT_GE(sound.size(), 40u);
    const int32_t a = median(sound), v = median(pictures);
    std::printf("stored A/V: pictures %d ms after their time, sound %d ms: offset %d ms\n", v, a, a - v);
    EXPECT_LE(std::abs(a - v), 2) << "pictures " << v << " ms and sound " << a << " ms after their time";
}

}  // namespace
