#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/audio/waveout.h"
#include "testsupport.h"

using namespace plat;

namespace {

// Three headers kept in flight by re-queueing from the callback, as the audio
// threads do; each pass fills the buffer with the next value of a counter so the
// output shows the order the buffers were played in.
struct Player {
    static constexpr int kHeaders = 3;
    std::array<std::array<uint8_t, 4096>, kHeaders> buffers{};
    std::array<WaveHeader, kHeaders> headers{};
    WaveOut* device = nullptr;
    int target = 0;  // buffers to play before the callback stops re-queueing
    std::atomic<int> queued{0};
    std::atomic<int> done{0};
    std::atomic<int> write_errors{0};
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;

    void fill(WaveHeader* h, int n) { std::memset(h->data, n & 0xFF, h->buffer_length); }

    static void callback(WaveOut* d, uint32_t msg, uintptr_t instance, WaveHeader* h, uintptr_t)
    {
        auto* p = reinterpret_cast<Player*>(instance);
        if (msg != kWomDone)
            return;
        const int played = ++p->done;
        const int next = p->queued.fetch_add(1);
        if (next < p->target) {
            p->fill(h, next);
            if (wave_out_write(d, h) != kMmOk)
                ++p->write_errors;
        }
        if (played == p->target) {
            std::lock_guard lock(p->mutex);
            p->finished = true;
            p->cv.notify_all();
        }
    }

    // held: the device is paused while the first headers are queued, so it finds all of
    // them there when it starts, however late this thread runs.
    void start(const WaveFormat& f, int count, WaveOutOptions options = {}, bool held = false)
    {
        target = count;
        ASSERT_EQ(wave_out_open(&device, kWaveMapper, f, &Player::callback, reinterpret_cast<uintptr_t>(this),
                                std::move(options)),
                  kMmOk);
        for (int i = 0; i < kHeaders; ++i) {
            headers[i].data = buffers[i].data();
            headers[i].buffer_length = uint32_t(buffers[i].size());
            ASSERT_EQ(wave_out_prepare_header(device, &headers[i]), kMmOk);
        }
        if (held)
            ASSERT_EQ(wave_out_pause(device), kMmOk);
        // The device may play the first buffers, and the callback queue the rest,
        // before this loop ends: it takes its numbers from the same count and stops
        // at the target as the callback does.
        for (int i = 0; i < kHeaders; ++i) {
            const int next = queued.fetch_add(1);
            if (next >= target)
                break;
            fill(&headers[i], next);
            ASSERT_EQ(wave_out_write(device, &headers[i]), kMmOk);
        }
        if (held)
            ASSERT_EQ(wave_out_restart(device), kMmOk);
    }
    void wait_finished()
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return finished; });
    }
};

TEST(WaveOut, RequeueFromCallbackPlaysEveryBufferInOrderIntoAValidWav)
{
    QV_REQUIRE_TOOL("ffprobe");
    const auto dir = qvtest::scratch_dir("waveout_wav");
    const std::string path = (dir / "out.wav").string();
    Player p;
    WaveOutOptions options;
    options.sink = make_wav_sink(path);
    const int count = 40;
    p.start(pcm16_format(2, 24000), count, std::move(options));
    p.wait_finished();
    ASSERT_EQ(wave_out_close(p.device), kMmOk);
    EXPECT_EQ(p.write_errors.load(), 0);
    EXPECT_EQ(p.done.load(), count);

    const auto bytes = qvtest::read_file(path);
    ASSERT_EQ(bytes.size(), 44u + count * 4096u);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(bytes[44 + i * 4096], uint8_t(i)) << "buffer " << i;

    // ffprobe -show_entries stream=sample_rate,channels,duration_ts
    auto r = qvtest::run("ffprobe -v error -select_streams a:0 -show_entries "
                         "stream=codec_name,sample_rate,channels,duration_ts -of "
                         "default=nw=1 '" +
                         path + "'");
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("codec_name=pcm_s16le"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("sample_rate=24000"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("channels=2"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("duration_ts=" + std::to_string(count * 4096 / 4)), std::string::npos) << r.output;
}

// A sink that takes a buffer while it plays the one before: it has room after every
// other write. The device hands it the next header before it reports the one taken, and
// reports both together, in order: each write sees how many headers were reported.
class RoomEveryOtherSink final : public AudioSink {
public:
    bool open(const WaveFormat&) override { return true; }
    void write(const uint8_t* data, size_t) override
    {
        std::lock_guard lock(m_lock);
        m_values.push_back(data[0]);
        m_reported_before.push_back(reported->load());
        m_room = !m_room;
    }
    void close() override {}
    bool paces_itself() const override { return true; }
    bool has_room() const override { return m_room; }

    std::atomic<int>* reported = nullptr;
    std::mutex m_lock;
    std::vector<int> m_values, m_reported_before;
    bool m_room = false;
};

TEST(WaveOut, ASinkWithRoomTakesTheNextHeaderBeforeTheOneBeforeIsReported)
{
    Player p;
    auto sink = std::make_unique<RoomEveryOtherSink>();
    RoomEveryOtherSink* seen = sink.get();
    seen->reported = &p.done;
    WaveOutOptions options;
    options.sink = std::move(sink);
    const int count = 12;
    p.start(pcm16_format(2, 24000), count, std::move(options), true);
    p.wait_finished();
    EXPECT_EQ(p.write_errors.load(), 0);
    EXPECT_EQ(p.done.load(), count);
    {
        // (The sink is the device's until the close.)
        std::lock_guard lock(seen->m_lock);
        ASSERT_EQ(seen->m_values.size(), size_t(count));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(seen->m_values[i], i) << "buffer " << i;
            // Writes 0 and 1 come before any report, 2 and 3 after two, and so on: the
            // headers are reported two at a time, never more.
            EXPECT_EQ(seen->m_reported_before[i], i / 2 * 2) << "write " << i;
        }
    }
    ASSERT_EQ(wave_out_close(p.device), kMmOk);
}

// A sink whose write waits until it is told to stop: closing the device ends the wait
// rather than waiting for it.
class WaitingSink final : public AudioSink {
public:
    bool open(const WaveFormat&) override { return true; }
    void write(const uint8_t*, size_t) override
    {
        std::unique_lock lock(m_lock);
        m_writing = true;
        m_cv.notify_all();
        // Bounded, so that a device that never says stop fails the test instead of hanging it.
        *stopped_wait = m_cv.wait_for(lock, std::chrono::seconds(60), [this] { return m_stop; });
    }
    void close() override {}
    bool paces_itself() const override { return true; }
    void stop_waiting() override
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        m_cv.notify_all();
    }
    void wait_writing()
    {
        std::unique_lock lock(m_lock);
        m_cv.wait(lock, [this] { return m_writing; });
    }

    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_writing = false, m_stop = false;
    // Outlives the sink, which the close deletes.
    std::shared_ptr<std::atomic<bool>> stopped_wait = std::make_shared<std::atomic<bool>>(false);
};

TEST(WaveOut, CloseEndsAWriteTheSinkIsWaitingIn)
{
    Player p;
    auto sink = std::make_unique<WaitingSink>();
    WaitingSink* seen = sink.get();
    WaveOutOptions options;
    options.sink = std::move(sink);
    p.start(pcm16_format(2, 48000), 3, std::move(options));
    const auto stopped_wait = seen->stopped_wait;
    seen->wait_writing();
    ASSERT_EQ(wave_out_close(p.device), kMmOk);
    EXPECT_TRUE(stopped_wait->load()) << "the close waited for the write instead of ending it";
}

TEST(WaveOut, MonoWavHeaderFields)
{
    const auto dir = qvtest::scratch_dir("waveout_mono");
    const std::string path = (dir / "mono.wav").string();
    Player p;
    WaveOutOptions options;
    options.sink = make_wav_sink(path);
    p.start(pcm16_format(1, 48000), 5, std::move(options));
    p.wait_finished();
    ASSERT_EQ(wave_out_close(p.device), kMmOk);
    const auto b = qvtest::read_file(path);
    ASSERT_EQ(b.size(), 44u + 5 * 4096u);
    auto u32 = [&](size_t o) { return uint32_t(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | b[o + 3] << 24); };
    auto u16 = [&](size_t o) { return uint32_t(b[o] | b[o + 1] << 8); };
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    EXPECT_EQ(u32(4), 36u + 5 * 4096u);
    EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u16(20), 1u);      // PCM
    EXPECT_EQ(u16(22), 1u);      // channels
    EXPECT_EQ(u32(24), 48000u);  // rate
    EXPECT_EQ(u32(28), 96000u);  // bytes per second
    EXPECT_EQ(u16(32), 2u);      // block align
    EXPECT_EQ(u16(34), 16u);     // bits
    EXPECT_EQ(u32(40), 5 * 4096u);
    EXPECT_FALSE(qvtest::fs::exists(path + ".tmp"));
}

TEST(WaveOut, CloseReleasesQueuedHeadersWithoutCallbacks)
{
    // The audio threads pause, unprepare and close without a reset.
    Player p;
    p.target = 0;
    ASSERT_EQ(wave_out_open(&p.device, kWaveMapper, pcm16_format(2, 48000), &Player::callback,
                            reinterpret_cast<uintptr_t>(&p)),
              kMmOk);
    ASSERT_EQ(wave_out_pause(p.device), kMmOk);
    for (auto& h : p.headers) {
        h.data = p.buffers[0].data();
        h.buffer_length = 4096;
        ASSERT_EQ(wave_out_prepare_header(p.device, &h), kMmOk);
        ASSERT_EQ(wave_out_write(p.device, &h), kMmOk);
        EXPECT_EQ(wave_out_write(p.device, &h), kWaveErrStillPlaying);
    }
    for (auto& h : p.headers) {
        EXPECT_TRUE(h.flags & kWhdrInQueue);
        EXPECT_EQ(wave_out_unprepare_header(p.device, &h), kWaveErrStillPlaying);
    }
    ASSERT_EQ(wave_out_close(p.device), kMmOk);
    EXPECT_EQ(p.done.load(), 0);
    for (auto& h : p.headers) {
        EXPECT_FALSE(h.flags & kWhdrInQueue);
        EXPECT_TRUE(h.flags & kWhdrDone);
    }
}

TEST(WaveOut, ResetReturnsQueuedHeadersAndRestartResumes)
{
    Player p;
    p.target = 0;
    ASSERT_EQ(wave_out_open(&p.device, kWaveMapper, pcm16_format(1, 24000), &Player::callback,
                            reinterpret_cast<uintptr_t>(&p)),
              kMmOk);
    ASSERT_EQ(wave_out_pause(p.device), kMmOk);
    for (auto& h : p.headers) {
        h.data = p.buffers[0].data();
        h.buffer_length = 4096;
        ASSERT_EQ(wave_out_prepare_header(p.device, &h), kMmOk);
        ASSERT_EQ(wave_out_write(p.device, &h), kMmOk);
    }
    ASSERT_EQ(wave_out_reset(p.device), kMmOk);
    EXPECT_EQ(p.done.load(), 3);
    for (auto& h : p.headers)
        EXPECT_EQ(wave_out_unprepare_header(p.device, &h), kMmOk);
    EXPECT_EQ(wave_out_write(p.device, &p.headers[0]), kWaveErrUnprepared);
    ASSERT_EQ(wave_out_close(p.device), kMmOk);
}

TEST(WaveOut, OpenRejectsWhatItCannotPlay)
{
    struct Case {
        const char* what;
        uint32_t id;
        WaveFormat f;
        MmResult want;
    };
    WaveFormat bad_bits = pcm16_format(2, 48000);
    bad_bits.bits_per_sample = 8;
    WaveFormat bad_align = pcm16_format(2, 48000);
    bad_align.block_align = 2;
    WaveFormat bad_tag = pcm16_format(2, 48000);
    bad_tag.format_tag = 2;
    const Case cases[] = {
        {"device 5", 5, pcm16_format(2, 48000), kMmBadDeviceId},
        {"8 bits", kWaveMapper, bad_bits, kWaveErrBadFormat},
        {"block align", kWaveMapper, bad_align, kWaveErrBadFormat},
        {"not PCM", kWaveMapper, bad_tag, kWaveErrBadFormat},
        {"3 channels", kWaveMapper, pcm16_format(3, 48000), kWaveErrBadFormat},
        {"rate 0", kWaveMapper, pcm16_format(2, 0), kWaveErrBadFormat},
    };
    for (const auto& c : cases) {
        WaveOut* d = reinterpret_cast<WaveOut*>(1);
        EXPECT_EQ(wave_out_open(&d, c.id, c.f, nullptr, 0), c.want) << c.what;
        EXPECT_EQ(d, nullptr) << c.what;
    }
    EXPECT_EQ(wave_out_write(nullptr, nullptr), kMmInvalidHandle);
    WaveOut* d = nullptr;
    EXPECT_EQ(wave_out_open(&d, kWaveMapper, pcm16_format(2, 48000), nullptr, 0,
                            WaveOutOptions{make_wav_sink("/nonexistent-dir/x.wav"), false}),
              kMmError);
}

// Keeps every byte the device hands it.
class CaptureSink final : public AudioSink {
public:
    explicit CaptureSink(std::vector<uint8_t>* out) : m_out(out) {}
    bool open(const WaveFormat&) override { return true; }
    void write(const uint8_t* data, size_t size) override { m_out->insert(m_out->end(), data, data + size); }
    void close() override {}

private:
    std::vector<uint8_t>* m_out;
};

// RMS of one channel (0 left, 1 right) of 16-bit interleaved samples.
double channel_rms(const std::vector<uint8_t>& b, int channels, int channel)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = size_t(channel) * 2; i + 1 < b.size(); i += size_t(channels) * 2) {
        const double v = int16_t(uint16_t(b[i] | (b[i + 1] << 8)));
        sum += v * v;
        ++n;
    }
    return n ? std::sqrt(sum / double(n)) : 0;
}

// Plays one buffer of a loud tone at a volume and gives back what the sink got.
std::vector<uint8_t> play_tone_at(uint16_t channels, uint32_t volume, bool set_volume = true)
{
    std::vector<uint8_t> got;
    std::vector<uint8_t> tone(4800u * channels);
    for (size_t i = 0; i < tone.size() / 2; ++i) {
        const int16_t v = int16_t(20000 * std::sin(double(i / channels) * 0.05));
        tone[2 * i] = uint8_t(uint16_t(v) & 0xFF);
        tone[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
    }
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    } done;
    auto cb = [](WaveOut*, uint32_t msg, uintptr_t inst, WaveHeader*, uintptr_t) {
        if (msg != kWomDone)
            return;
        auto* d = reinterpret_cast<Done*>(inst);
        std::lock_guard l(d->m);
        d->done = true;
        d->cv.notify_all();
    };
    WaveOut* d = nullptr;
    WaveOutOptions options;
    options.sink = std::make_unique<CaptureSink>(&got);
    EXPECT_EQ(wave_out_open(&d, kWaveMapper, pcm16_format(channels, 48000), cb, reinterpret_cast<uintptr_t>(&done),
                            std::move(options)),
              kMmOk);
    if (!d)
        return got;
    if (set_volume) {
        EXPECT_EQ(wave_out_set_volume(d, volume), kMmOk);
    }
    WaveHeader h;
    h.data = tone.data();
    h.buffer_length = uint32_t(tone.size());
    EXPECT_EQ(wave_out_prepare_header(d, &h), kMmOk);
    EXPECT_EQ(wave_out_write(d, &h), kMmOk);
    {
        std::unique_lock l(done.m);
        done.cv.wait(l, [&] { return done.done; });
    }
    EXPECT_EQ(wave_out_close(d), kMmOk);
    // The caller's buffer is never changed: the volume applies to what the sink gets.
    EXPECT_EQ(int16_t(uint16_t(tone[2 * 20 * channels] | (tone[2 * 20 * channels + 1] << 8))),
              int16_t(20000 * std::sin(20 * 0.05)));
    return got;
}

TEST(WaveOut, TheVolumeScalesWhatTheSinkPlays)
{
    const double full = channel_rms(play_tone_at(2, 0, false), 2, 0);
    ASSERT_GT(full, 10000);
    struct Case {
        uint16_t channels;
        uint32_t volume;
        double left, right;  // expected RMS against full volume
    };
    const Case cases[] = {
        {2, 0xFFFFFFFFu, 1.0, 1.0},
        {2, 40192u * 0x10001u, 40192.0 / 65535, 40192.0 / 65535},  // level 6
        {2, 20736u * 0x10001u, 20736.0 / 65535, 20736.0 / 65535},  // level 3: under a third
        {2, 0x0000FFFFu, 1.0, 0.0},                                // the right channel off
        {2, 0, 0.0, 0.0},                                          // mute
        {1, 27904u * 0x10001u, 27904.0 / 65535, 27904.0 / 65535},  // mono: the low word
        {1, 0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        const auto got = play_tone_at(c.channels, c.volume);
        ASSERT_EQ(got.size(), 4800u * c.channels) << c.volume;
        EXPECT_NEAR(channel_rms(got, c.channels, 0) / full, c.left, 0.01) << c.channels << " " << c.volume;
        if (c.channels == 2) {
            EXPECT_NEAR(channel_rms(got, 2, 1) / full, c.right, 0.01) << c.volume;
        }
    }
}

// The device's volume routine gives the plain one's bytes: every sample value at the
// gains where rounding toward zero shows (odd, full, the largest values, one channel
// off), for stereo and mono, and lengths with a tail of samples and an odd byte after
// the whole groups the fast routine takes.
TEST(WaveOut, TheVolumeRoutineMatchesThePlainOne)
{
    std::vector<uint8_t> in;
    for (int32_t v = -32768; v <= 32767; ++v) {
        in.push_back(uint8_t(v & 0xFF));
        in.push_back(uint8_t((v >> 8) & 0xFF));
    }
    // A second pass in another order, so that each value meets the other channel's gain.
    for (int32_t v = 32767; v >= -32768; v -= 3) {
        in.push_back(uint8_t(v & 0xFF));
        in.push_back(uint8_t((v >> 8) & 0xFF));
    }
    const uint32_t volumes[] = {0xFFFFFFFFu, 0, 0xFFFEFFFFu, 0x00010001u, 0x8000FFFFu, 40192u * 0x10001u,
                                0x0000FFFFu, 0xFFFF0000u, 0x12345678u, 0x7FFF8001u};
    const size_t lengths[] = {in.size(), in.size() - 1, in.size() - 6, 17, 15, 2, 1, 0};
    for (uint16_t channels : {uint16_t(1), uint16_t(2)})
        for (uint32_t volume : volumes)
            for (size_t n : lengths) {
                std::vector<uint8_t> fast(n + 1, 0xAA), plain(n + 1, 0xAA);
                wave_apply_volume(in.data(), fast.data(), n, volume, channels);
                wave_apply_volume_plain(in.data(), plain.data(), n, volume, channels);
                ASSERT_EQ(fast, plain) << channels << " channels, volume " << std::hex << volume << std::dec
                                       << ", " << n << " bytes";
            }
    // The plain routine itself: -32768 at full gain stays, and the division rounds
    // toward zero on both sides.
    const uint8_t samples[] = {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0xFF, 0xFF};  // -32768, 32767, 1, -1
    uint8_t out[8];
    wave_apply_volume(samples, out, 8, 0xFFFFFFFFu, 2);
    EXPECT_EQ(std::memcmp(out, samples, 8), 0);
    wave_apply_volume(samples, out, 8, 0x80008000u, 2);
    const uint8_t half[] = {0x00, 0xC0, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0x00};  // -16384, 16383, 0, 0
    EXPECT_EQ(std::memcmp(out, half, 8), 0);
}

TEST(WaveOut, PrivateMessagesAndVolumeAreRecorded)
{
    wave_out_clear_messages();
    WaveOut* d = nullptr;
    ASSERT_EQ(wave_out_message(nullptr, 0x433, 0xC5D3, 0x1004), kMmOk);
    ASSERT_EQ(wave_out_open(&d, kWaveMapper, pcm16_format(2, 48000), nullptr, 0), kMmOk);
    ASSERT_EQ(wave_out_set_volume(d, 0), kMmOk);
    ASSERT_EQ(wave_out_message(d, 0x400, 11, 0), kMmOk);
    uint32_t v = 1;
    ASSERT_EQ(wave_out_get_volume(d, &v), kMmOk);
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(wave_out_close(d), kMmOk);
    const auto m = wave_out_messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_FALSE(m[0].has_device);
    EXPECT_EQ(m[0].message, 0x433u);
    EXPECT_EQ(m[0].param1, 0xC5D3u);
    EXPECT_TRUE(m[1].has_device);
    EXPECT_EQ(m[1].message, 0x400u);
    EXPECT_EQ(m[1].param1, 11u);
}

}  // namespace
