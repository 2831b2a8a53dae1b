// The MPEG audio thread of stored files: frames from its ring reach the wave sink
// as the decoder's output, at the stream's own rate; the header split.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio/mpa/mpa.h"
#include "media/play/audio_out.h"
#include "media/play/media.h"
#include "media/play/output.h"
#include "media/play/pes.h"
#include "media/play/ring.h"
#include "media/runtime/stream.h"
#include "mpa_frames.h"
#include "platform/audio/waveout.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// What the sinks leave for the test. A sink may write while the test thread polls, so both sides
// take `lock` before touching the other two fields. The object is held by shared_ptr, so the
// recording outlives the sink that made it.
struct Played {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> chunks;
    plat::WaveFormat format;
};

// Only a full-size buffer of zeros counts as silence. A shorter block of zeros does not, nor does
// an empty vector, which is why reference() tests for empty separately.
bool silence(const std::vector<uint8_t>& b)
{
    if (b.size() != kMpaBufferBytes)
        return false;
    for (uint8_t x : b)
        if (x != 0)
            return false;
    return true;
}

// Drops silent buffers by the same test that reference() applies to the decoder's output, so the
// two lists can be compared entry by entry even if silence was written in between.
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
        std::vector<uint8_t> b(data, data + size);
        if (silence(b))
            return;
        std::lock_guard g(m_out->lock);
        m_out->chunks.push_back(std::move(b));
    }
    void close() override {}

private:
    std::shared_ptr<Played> m_out;
};

// MPEG audio frames by their headers (Layers II and III: 144 x bitrate / rate bytes,
// plus the padding byte).
std::vector<std::vector<uint8_t>> split_frames(const std::vector<uint8_t>& b)
{
    // Indexed by the id and bitrate fields of the split header. Entries 0 and 15 hold 0, which
    // gives a length below 4 and ends the split.
    static const int kBitrate[2][16] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
                                        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0}};
    static const int kBitrateMpeg1Layer3[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kRate[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    std::vector<std::vector<uint8_t>> frames;
    size_t p = 0;
    while (p + 4 <= b.size()) {
        uint8_t f[12];
        // There is no search for the next header: the first bytes that do not split end the list,
        // so the input has to start on a frame.
        if (audio_mpa_header_split(&b[p], f) != 0)
            break;
        const int id = f[0];
        const int kbps = id == 1 && f[1] == 1 ? kBitrateMpeg1Layer3[f[3]] : kBitrate[id][f[3]];
        // The division truncates and the padding byte makes up for it: 192 kbit/s at 48000 Hz
        // gives 576 bytes, 128 kbit/s at 44100 Hz gives 417, or 418 with padding.
        const int len = 144 * 1000 * kbps / kRate[id][f[4]] + f[5];
        // Too short a length would not move p past the header, and a frame cut off by the end of
        // the data is left out.
        if (len < 4 || p + size_t(len) > b.size())
            break;
        frames.emplace_back(b.begin() + long(p), b.begin() + long(p) + len);
        p += size_t(len);
    }
    return frames;
}

// The decoder's output frame by frame; with flush, also what it gives out when the
// input has ended (the frames it still holds).
std::vector<std::vector<uint8_t>> reference(const std::vector<std::vector<uint8_t>>& frames, bool flush = false)
{
    // The probe reads the first frame three times in a row, not the real stream, and its result
    // sets up the decoder. `frames` must not be empty, as frames[0] is read unchecked.
    std::vector<uint8_t> probe;
    for (int i = 0; i < 3; ++i)
        probe.insert(probe.end(), frames[0].begin(), frames[0].end());
    MediaStream* s = stream_open_memory(probe.data(), uint32_t(probe.size()));
    MpaStreamInfo info{};
    EXPECT_EQ(mpa_probe(s, &info, 10), 0);
    stream_close(s);
    MpaDecoder* d = mpa_create(&info, nullptr);
    std::vector<std::vector<uint8_t>> out;
    // Taken by value: the decoder gets a writable buffer of its own and the caller's frames stay
    // unchanged for the ring.
    for (auto f : frames) {
        uint8_t pcm[kMpaBufferBytes];
        MpaIoBuffer in{f.data(), uint32_t(f.size()), 0};
        MpaIoBuffer o{pcm, sizeof pcm, 0};
        mpa_decode_frame(d, &in, &o);
        // o.used, not the return value, says how much came out. A frame that yields nothing adds
        // no chunk, so the list can be shorter than the input.
        std::vector<uint8_t> chunk(pcm, pcm + o.used);
        if (!chunk.empty() && !silence(chunk))
            out.push_back(std::move(chunk));
    }
    // An empty input asks for held output. The loop ends at the first call that gives none, and
    // after 8 calls at the latest.
    for (int i = 0; flush && i < 8; ++i) {
        uint8_t pcm[kMpaBufferBytes];
        MpaIoBuffer in{nullptr, 0, 0};
        MpaIoBuffer o{pcm, sizeof pcm, 0};
        mpa_decode_frame(d, &in, &o);
        if (o.used == 0)
            break;
        std::vector<uint8_t> chunk(pcm, pcm + o.used);
        if (!silence(chunk))
            out.push_back(std::move(chunk));
    }
    mpa_destroy(d);
    return out;
}

// Puts the frames into the MPEG audio ring, runs the thread until it has played
// `expected` chunks (or 4 s passed), stops it; the chunks it played.
std::vector<std::vector<uint8_t>> play_frames(const std::vector<std::vector<uint8_t>>& frames, size_t expected,
                                              const std::shared_ptr<Played>& played)
{
    // Static, so the ring's memory still exists if the thread fails to end within the wait below.
    static uint8_t storage[1 << 20];
    {
        std::lock_guard g(played->lock);
        played->chunks.clear();
    }
    ring_init(&media_rings().mpa, storage, sizeof storage);
    for (size_t i = 0; i < frames.size(); ++i) {
        // 24 ms is one frame of 1152 samples at 48 kHz; the same spacing is used for the other
        // rates. All frames go in before the thread starts, and 0.6 s of audio is far smaller than
        // the ring.
        AccessUnitHeader h{{'H', 'D', 'M', '0'}, uint32_t(i * 24), uint32_t(frames[i].size())};
        EXPECT_EQ(ring_put(&h, frames[i].data(), h.length, &media_rings().mpa), 0);
    }
    media_set_state(MEDIA_PLAYING);
    uint32_t id = 0;
    // Created suspended so that the handle is stored before the thread runs. The field going back
    // to 0 is the sign that the thread ended, and a store made after that would hide it.
    plat::Handle t = plat::create_thread(audio_mpa_play_thread, nullptr, plat::ThreadStart::Suspended, 0, &id);
    media_control().mpa_thread = t;
    plat::resume_thread(t);
    // The lock is released before each sleep so the sink can write. On a time-out the loop just
    // ends, and the caller's size check reports the shortfall.
    for (int i = 0; i < 400; ++i) {
        plat::sleep_ms(10);
        std::lock_guard g(played->lock);
        if (played->chunks.size() >= expected)
            break;
    }
    media_set_state(MEDIA_STOPPING);
    // Waits up to 3 s. The field is read atomically because it changes while this thread polls it.
    for (int i = 0; i < 300 && std::atomic_ref<plat::Handle>(media_control().mpa_thread).load() != 0; ++i)
        plat::sleep_ms(10);
    EXPECT_EQ(std::atomic_ref<plat::Handle>(media_control().mpa_thread).load(), 0u) << "the thread did not end";
    std::lock_guard g(played->lock);
    return played->chunks;
}

TEST(MpegAudioThread, PlaysTheDecodersOutputAtTheStreamsRate)
{
    QV_REQUIRE_TOOL("ffmpeg");
    const fs::path dir = qvtest::scratch_dir("output_mpa");
    struct Case {
        // The 24000 Hz case takes the lower-rate tables in split_frames, and 44100 Hz is the rate
        // whose frame length does not divide evenly.
        int rate, channels, kbps;
    } cases[] = {{48000, 2, 192}, {24000, 1, 64}, {44100, 2, 128}};
    auto played = std::make_shared<Played>();
    // The lambda holds its own reference to `played`, so every sink the factory makes records into
    // the same object.
    plat::set_audio_sink_factory([played] { return std::make_unique<RecordingSink>(played); });
    output_set_audio_real_time(true);
    plat::reset_abandoned_thread_count();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz");
        const fs::path mp2 = dir / ("a" + std::to_string(c.rate) + ".mp2");
        ASSERT_EQ(qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=500:sample_rate=" +
                              std::to_string(c.rate) + " -t 0.6 -ac " + std::to_string(c.channels) + " -c:a mp2 -b:a " +
                              std::to_string(c.kbps) + "k " + mp2.string())
                      .status,
                  0);
        const auto frames = split_frames(qvtest::read_file(mp2));
        ASSERT_GE(frames.size(), 10u);
        // Decoded without flush, since this test never announces the end of input. The size also
        // tells play_frames when to stop waiting.
        const auto expected = reference(frames);
        const auto chunks = play_frames(frames, expected.size(), played);
        // Taken after play_frames has returned: it locks the same mutex, which is not recursive.
        std::lock_guard g(played->lock);
        EXPECT_EQ(played->format.samples_per_sec, uint32_t(c.rate));
        EXPECT_EQ(played->format.channels, c.channels);
        ASSERT_EQ(chunks.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(chunks[i], expected[i]) << "frame " << i;
    }
    EXPECT_EQ(plat::abandoned_thread_count(), 0u);
    media_set_state(MEDIA_IDLE);
}

// Broadcast frames carry their CRCs. One whose scale factors fail their check byte
// (the decoder itself would take it) is skipped: what plays is the decode of the
// other frames.
TEST(MpegAudioThread, SkipsFramesTheFramingCheckRefuses)
{
    auto played = std::make_shared<Played>();
    plat::set_audio_sink_factory([played] { return std::make_unique<RecordingSink>(played); });
    output_set_audio_real_time(true);
    plat::reset_abandoned_thread_count();
    const mpa_frames::Case stereo{"48 kHz stereo 192 kbit/s", 1, 10, 1, 0, 0, mpa_tab::kL2TableA, 4};
    std::vector<std::vector<uint8_t>> frames, good;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        mpa_frames::Built b = mpa_frames::build(stereo, seed);
        // Quiet samples: every sample code 0 is valid, where random bits may not be.
        const size_t samples = (b.scf_bit.empty() ? b.side_bits_end : b.scf_bit.back() + 6 + 7) / 8;
        // The start is rounded up to a whole byte after the last 6-bit scale factor: if that
        // begins at bit 100, (100 + 13) / 8 = 14, so clearing starts at bit 112. The bytes at the
        // tail stay as built.
        std::fill(b.frame.begin() + long(samples), b.frame.end() - 3 - long(stereo.groups), uint8_t(0));
        // The frame passes before the flip below, so the later refusal is due to that one bit.
        ASSERT_EQ(pes_mpa_frame_check(b.frame.data(), uint32_t(b.frame.size())), 1);
        if (seed == 6) {
            ASSERT_FALSE(b.scf_bit.empty());
            // Bits count from the top of each byte: bit 37 is byte 4, mask 0x80 >> 5 = 0x04.
            b.frame[b.scf_bit[0] >> 3] ^= uint8_t(0x80 >> (b.scf_bit[0] & 7));  // a checked bit
            ASSERT_EQ(pes_mpa_frame_check(b.frame.data(), uint32_t(b.frame.size())), 0);
        } else {
            good.push_back(b.frame);
        }
        frames.push_back(b.frame);
    }
    // The reference decoder never sees the damaged frame, so the frames after it are compared with
    // a decoder state that it has not touched.
    const auto expected = reference(good);
    ASSERT_NE(expected, reference(frames)) << "the damaged frame must make a difference";
    const auto chunks = play_frames(frames, expected.size(), played);
    ASSERT_EQ(chunks.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(chunks[i], expected[i]) << "frame " << i;
    EXPECT_EQ(plat::abandoned_thread_count(), 0u);
    media_set_state(MEDIA_IDLE);
}

// At the end of a stored file the thread plays out everything: the frames left in the
// ring and those the decoder still holds. Until the last of them has come back from
// the device, the output is not played out.
TEST(MpegAudioThread, EndOfInputPlaysOutTheLastFrames)
{
    QV_REQUIRE_TOOL("ffmpeg");
    const fs::path dir = qvtest::scratch_dir("output_mpa_end");
    static uint8_t storage[1 << 20];
    auto played = std::make_shared<Played>();
    plat::set_audio_sink_factory([played] { return std::make_unique<RecordingSink>(played); });
    output_set_audio_real_time(true);
    plat::reset_abandoned_thread_count();
    const char* codecs[] = {"libmp3lame", "mp2"};
    for (const char* codec : codecs) {
        SCOPED_TRACE(codec);
        const fs::path file = dir / (std::string(codec) + ".mpa");
        // The mp3 options keep an ID3 tag and a Xing frame out of the file: split_frames would
        // stop at the tag, and the Xing frame would be one without sound.
        ASSERT_EQ(qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=300:sample_rate=44100 -t 0.5 "
                              "-ac 2 -c:a " +
                              std::string(codec) + " -b:a 128k -f " +
                              (std::string(codec) == "mp2" ? "mp2 " : "mp3 -write_xing 0 -id3v2_version 0 ") +
                              file.string())
                      .status,
                  0);
        const auto frames = split_frames(qvtest::read_file(file));
        ASSERT_GE(frames.size(), 10u);
        const auto expected = reference(frames, true);
        ASSERT_GT(expected.size(), reference(frames).size());  // frames the decoder holds at the end
        {
            std::lock_guard g(played->lock);
            played->chunks.clear();
        }
        // Cleared before the ring is filled, so that this case's thread does not start with the
        // end already announced.
        audio_set_input_end(0);
        ring_init(&media_rings().mpa, storage, sizeof storage);
        for (size_t i = 0; i < frames.size(); ++i) {
            AccessUnitHeader h{{'H', 'D', 'M', '0'}, uint32_t(i * 26), uint32_t(frames[i].size())};
            ASSERT_EQ(ring_put(&h, frames[i].data(), h.length, &media_rings().mpa), 0);
        }
        media_set_state(MEDIA_PLAYING);
        uint32_t id = 0;
        plat::Handle t = plat::create_thread(audio_mpa_play_thread, nullptr, plat::ThreadStart::Suspended, 0, &id);
        std::atomic_ref<plat::Handle>(media_control().mpa_thread).store(t);
        plat::resume_thread(t);
        // Frames are queued and the end is not announced yet, so the output cannot count as played
        // out.
        EXPECT_EQ(audio_played_out(), 0);
        audio_set_input_end(1);
        bool out = false;
        size_t chunks_when_out = 0;
        for (int i = 0; i < 500 && !out; ++i) {
            plat::sleep_ms(10);
            out = audio_played_out() != 0;
            // The count is read right after each poll, so on leaving the loop it belongs to the
            // poll that reported the end. Reporting before the last chunk was written would leave
            // it short of expected.size().
            std::lock_guard g(played->lock);
            chunks_when_out = played->chunks.size();
        }
        EXPECT_TRUE(out) << "never played out";
        media_set_state(MEDIA_STOPPING);
        for (int i = 0; i < 300 && std::atomic_ref<plat::Handle>(media_control().mpa_thread).load() != 0; ++i)
            plat::sleep_ms(10);
        EXPECT_EQ(std::atomic_ref<plat::Handle>(media_control().mpa_thread).load(), 0u) << "the thread did not end";
        // The flag is global and would otherwise carry over into the next case or test.
        audio_set_input_end(0);
        std::lock_guard g(played->lock);
        EXPECT_EQ(chunks_when_out, expected.size());
        ASSERT_EQ(played->chunks.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(played->chunks[i], expected[i]) << "frame " << i;
    }
    EXPECT_EQ(plat::abandoned_thread_count(), 0u);
    media_set_state(MEDIA_IDLE);
}

}  // namespace
