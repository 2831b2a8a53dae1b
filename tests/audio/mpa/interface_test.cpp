// The decoder's interface: probing, the decode call's input buffering and result
// codes, the PCM writer (half rate, interpolation, down-mix), frame skipping on
// stream errors, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/audio/mpa/mpa_internal.h"
#include "mpa_test_util.h"
#include "testsupport.h"

namespace {

using mpatest::decode_all;

class MpaInterface : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qvtest::have_tool("ffmpeg") || !qvtest::have_tool("lame") || !qvtest::have_tool("sox"))
            return;
        // Every command must succeed: a fixture that could not be made fails the tests.
        auto make = [](const std::string& command) {
            if (qvtest::run(command).status != 0)
                m_failed += "\n  " + command;
        };
        const auto dir = qvtest::scratch_dir("mpa_interface");
        const std::string d = dir.string();
        make("sox -n -r 44100 -c 2 " + d + "/a44.wav synth 1 sine 200-9000 sine 700 gain -12");
        make("sox -n -r 48000 -c 2 " + d + "/a48.wav synth 1 sine 200-9000 sine 700 gain -12");
        make("ffmpeg -nostdin -v error -y -i " + d + "/a44.wav -c:a mp2 -b:a 192k " + d + "/l2.mp2");
        make("ffmpeg -nostdin -v error -y -i " + d + "/a48.wav -c:a mp2 -b:a 192k " + d + "/l2_48.mp2");
        make("lame --silent -t -b 128 " + d + "/a48.wav " + d + "/l3.mp3");
        make("lame --silent -t -m m -b 64 " + d + "/a48.wav " + d + "/l3_mono.mp3");
        make("lame --silent -t -p -b 128 " + d + "/a44.wav " + d + "/l3_crc.mp3");
        make("sox -n -r 8000 -c 2 " + d + "/a8.wav synth 1 sine 300 gain -10");
        make("lame --silent -t --freeformat -b 640 " + d + "/a8.wav " + d + "/free640.mp3");
        make("lame --silent -t --freeformat -b 320 " + d + "/a8.wav " + d + "/free320.mp3");
        m_l2 = qvtest::read_file(dir / "l2.mp2");
        m_l2_48 = qvtest::read_file(dir / "l2_48.mp2");
        m_l3 = qvtest::read_file(dir / "l3.mp3");
        m_l3_mono = qvtest::read_file(dir / "l3_mono.mp3");
        m_l3_crc = qvtest::read_file(dir / "l3_crc.mp3");
        m_free640 = qvtest::read_file(dir / "free640.mp3");
        m_free320 = qvtest::read_file(dir / "free320.mp3");
    }
    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("lame");
        QV_REQUIRE_TOOL("sox");
        ASSERT_TRUE(m_failed.empty()) << "making the fixtures failed:" << m_failed;
        ASSERT_FALSE(m_l2.empty() || m_l2_48.empty() || m_l3.empty() || m_l3_mono.empty() || m_l3_crc.empty() ||
                     m_free640.empty() || m_free320.empty())
            << "a fixture is empty";
    }
    static std::vector<uint8_t> m_l2, m_l2_48, m_l3, m_l3_mono, m_l3_crc, m_free640, m_free320;
    static inline std::string m_failed;
};

std::vector<uint8_t> MpaInterface::m_l2, MpaInterface::m_l2_48, MpaInterface::m_l3, MpaInterface::m_l3_mono,
    MpaInterface::m_l3_crc, MpaInterface::m_free640, MpaInterface::m_free320;

// Frame offsets of a clean stream (every frame starts with a sync word at the
// position its predecessor's length gives).
std::vector<size_t> frame_starts(const std::vector<uint8_t>& b)
{
    std::vector<size_t> out;
    size_t p = 0;
    while (p + 4 <= b.size() && b[p] == 0xFF && (b[p + 1] & 0xE0) == 0xE0) {
        out.push_back(p);
        MpaBitStream s;
        MpaFrame f;
        mpa_stream_set_buffer(&s, b.data(), static_cast<uint32_t>(b.size()));
        MpaBitPtr bp;
        if (mpa_header_parse(&f, &s, b.data() + p, &bp))
            break;
        const uint32_t pad = (f.flags & MPA_F_PADDING) ? 1 : 0;
        const uint32_t k = (f.layer == 3 && (f.flags & MPA_F_LSF)) ? 72000 : 144000;
        p += f.layer == 1 ? (12000 * f.bitrate / f.rate + pad) * 4 : k * f.bitrate / f.rate + pad;
    }
    return out;
}

int probe(const std::vector<uint8_t>& bytes, MpaStreamInfo* info, uint32_t limit, int32_t start_pos = 0,
          int32_t* end_pos = nullptr)
{
    return mpatest::probe_bytes(bytes, info, limit, start_pos, end_pos);
}

TEST_F(MpaInterface, ProbeCountsFramesAndRestoresThePosition)
{
    MpaStreamInfo info{};
    int32_t end = -1;
    ASSERT_EQ(probe(m_l2, &info, 0, 123, &end), 0);
    EXPECT_EQ(end, 123);
    const auto frames = frame_starts(m_l2);
    EXPECT_EQ(info.layer, 2u);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.version, 0u);
    EXPECT_EQ(info.rate, 44100u);
    EXPECT_EQ(info.bitrates, 192u | (192u << 16));
    EXPECT_EQ(info.frames, frames.size());
    EXPECT_EQ(info.duration_ms, 1152u * frames.size() * 1000 / 44100);
}

TEST_F(MpaInterface, ProbeWithALimitEstimatesFromTheSize)
{
    MpaStreamInfo info{};
    ASSERT_EQ(probe(m_l2, &info, 10), 0);
    // one bitrate: duration = stream bytes x 8 / bitrate
    EXPECT_EQ(info.duration_ms, m_l2.size() * 8 / 192);
    EXPECT_EQ(info.frames, uint64_t(info.duration_ms) * 44100 / 1152 / 1000);
}

TEST_F(MpaInterface, ProbeSkipsAnId3v2TagBySynchSafeSize)
{
    // tag body of 300 bytes: synch-safe 0x00 0x00 0x02 0x2C; the 10 header bytes are
    // not part of the size
    std::vector<uint8_t> tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0x02, 0x2C};
    tagged.resize(310, 0xFF);  // 0xFF filler would look like sync if it were scanned
    tagged.insert(tagged.end(), m_l3.begin(), m_l3.end());
    MpaStreamInfo plain{}, info{};
    ASSERT_EQ(probe(m_l3, &plain, 0), 0);
    ASSERT_EQ(probe(tagged, &info, 0), 0);
    EXPECT_EQ(info.frames, plain.frames);
    EXPECT_EQ(info.duration_ms, plain.duration_ms);
    MpaStreamInfo est{};
    ASSERT_EQ(probe(tagged, &est, 10), 0);
    EXPECT_EQ(est.duration_ms, m_l3.size() * 8 / 128) << "the tag is not counted in the size";
}

TEST_F(MpaInterface, ProbeRefusesWhatIsNotAStream)
{
    MpaStreamInfo info{};
    EXPECT_EQ(mpa_probe(nullptr, &info, 0), -1);
    MediaStream* s = stream_open_memory(m_l3.data(), static_cast<uint32_t>(m_l3.size()));
    EXPECT_EQ(mpa_probe(s, nullptr, 0), -1);
    stream_close(s);
    EXPECT_EQ(probe(std::vector<uint8_t>(9, 0xFF), &info, 0), -1) << "fewer than 10 bytes";
    std::vector<uint8_t> noise(50000);
    uint32_t x = 1;
    for (auto& b : noise)
        b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
    EXPECT_EQ(probe(noise, &info, 0), -1);
    // a single frame does not lock sync
    auto starts = frame_starts(m_l3);
    std::vector<uint8_t> one(m_l3.begin() + starts[5], m_l3.begin() + starts[6]);
    EXPECT_EQ(probe(one, &info, 0), -1);
}

TEST_F(MpaInterface, GarbageBeforeTheStreamIsPassedOver)
{
    auto ref = decode_all(m_l2);
    // garbage with a lone sync pattern and an MPEG-2.5 indicator with the ID bit set
    std::vector<uint8_t> g = {0x12, 0xFF, 0xFD, 0xA4, 0x00, 0x55, 0xFF, 0xEB, 0x90, 0x44, 0x00, 0x01};
    for (int i = 0; i < 500; ++i)
        g.push_back(static_cast<uint8_t>(i * 37));
    g.insert(g.end(), m_l2.begin(), m_l2.end());
    auto d = decode_all(g);
    ASSERT_EQ(d.probe, 0);
    EXPECT_EQ(d.pcm, ref.pcm);
}

TEST_F(MpaInterface, MpegTwoFiveIndicatorWithIdBitIsLostSync)
{
    MpaBitStream s;
    MpaFrame f;
    MpaBitPtr bp;
    const uint8_t h[] = {0xFF, 0xEB, 0x90, 0x44, 0, 0, 0, 0, 0, 0, 0, 0};
    mpa_stream_set_buffer(&s, h, sizeof h);
    EXPECT_EQ(mpa_header_parse(&f, &s, h, &bp), -1);
    EXPECT_EQ(s.error, MPA_ERR_SYNC);
    const uint8_t ok[] = {0xFF, 0xE3, 0x90, 0x44, 0, 0, 0, 0, 0, 0, 0, 0};
    mpa_stream_set_buffer(&s, ok, sizeof ok);
    EXPECT_EQ(mpa_header_parse(&f, &s, ok, &bp), 0);
    EXPECT_EQ(f.version, 2u);
    EXPECT_EQ(f.rate, 11025u);
}

// Small outputs take each frame through the decoder's block; outputs with room
// for a frame get it made in place (6000: the two ways in turn).
TEST_F(MpaInterface, ChunkAndOutputSizesDoNotChangeThePcm)
{
    for (const auto* file : {&m_l3, &m_l2}) {
        auto ref = decode_all(*file, nullptr, 100000, 4);
        ASSERT_FALSE(ref.pcm.empty());
        for (uint32_t chunk : {1u, 7u, 417u, 100000u}) {
            for (uint32_t out : {4u, 6u, 1000u, 4608u, 6000u, 20000u}) {
                if (chunk == 1 && out < 1000)
                    continue;  // slow and adds nothing
                auto d = decode_all(*file, nullptr, chunk, out);
                EXPECT_EQ(d.pcm, ref.pcm) << "chunk " << chunk << " out " << out;
            }
        }
    }
}

TEST_F(MpaInterface, ResultCodesOfTheDecodeCall)
{
    MpaStreamInfo info{};
    ASSERT_EQ(probe(m_l2, &info, 0), 0);
    MpaDecoder* dec = mpa_create(&info, nullptr);
    ASSERT_NE(dec, nullptr);
    std::vector<uint8_t> out(1000);
    // an empty input with nothing buffered
    MpaIoBuffer in{nullptr, 0, 0};
    MpaIoBuffer o{out.data(), 1000, 0};
    EXPECT_EQ(mpa_decode_frame(dec, &in, &o), MPA_NEED_INPUT);
    EXPECT_EQ(o.used, 0u);
    // half a frame: taken whole, more input needed
    auto starts = frame_starts(m_l2);
    const uint32_t half = static_cast<uint32_t>(starts[1] / 2);
    in = MpaIoBuffer{m_l2.data(), half, 0};
    EXPECT_EQ(mpa_decode_frame(dec, &in, &o), MPA_NEED_INPUT);
    EXPECT_EQ(in.used, half);
    EXPECT_EQ(o.used, 0u);
    // the rest, as the decoder takes it: its copy grows until two frames lock sync,
    // then a frame decodes into an output smaller than its PCM
    size_t pos = half;
    int r = MPA_NEED_INPUT;
    for (int i = 0; i < 10 && r == MPA_NEED_INPUT; ++i) {
        in = MpaIoBuffer{m_l2.data() + pos, static_cast<uint32_t>(m_l2.size() - pos), 0};
        o = MpaIoBuffer{out.data(), 1000, 0};
        r = mpa_decode_frame(dec, &in, &o);
        pos += in.used;
    }
    EXPECT_EQ(r, MPA_PENDING);
    EXPECT_EQ(o.used, 1000u);
    // pending PCM is written first, consuming no input
    in = MpaIoBuffer{m_l2.data() + pos, 4000, 0};
    o = MpaIoBuffer{out.data(), 1000, 0};
    r = mpa_decode_frame(dec, &in, &o);
    EXPECT_EQ(r, MPA_PENDING);
    EXPECT_EQ(in.used, 0u);
    mpa_destroy(dec);
    mpa_destroy(nullptr);
}

// Calls the decoder cannot serve are refused as such, with nothing used and
// nothing written: never taken for a normal "more input" result, after which
// a caller would go on feeding a call that can never decode.
TEST_F(MpaInterface, MissingArgumentsAreRefusedNotAskedForInput)
{
    MpaStreamInfo info{};
    ASSERT_EQ(probe(m_l2, &info, 0), 0);
    MpaDecoder* dec = mpa_create(&info, nullptr);
    ASSERT_NE(dec, nullptr);
    std::vector<uint8_t> pcm(4608);
    const uint32_t n = static_cast<uint32_t>(m_l2.size());
    struct Case {
        const char* what;
        bool decoder, in_record, out_record;
        bool in_bytes, out_bytes;
        uint32_t in_size;
        int want;
    };
    const Case cases[] = {
        {"no decoder", false, true, true, true, true, n, MPA_BAD_ARGUMENT},
        {"no input record", true, false, true, true, true, n, MPA_BAD_ARGUMENT},
        {"no output record", true, true, false, true, true, n, MPA_BAD_ARGUMENT},
        {"no output buffer", true, true, true, true, false, n, MPA_BAD_ARGUMENT},
        {"an input size without bytes", true, true, true, false, true, n, MPA_BAD_ARGUMENT},
        {"an empty input", true, true, true, false, true, 0, MPA_NEED_INPUT},
        {"a whole stream", true, true, true, true, true, n, MPA_OK_FULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MpaIoBuffer in{c.in_bytes ? m_l2.data() : nullptr, c.in_size, 77};
        MpaIoBuffer out{c.out_bytes ? pcm.data() : nullptr, static_cast<uint32_t>(pcm.size()), 77};
        const int r =
            mpa_decode_frame(c.decoder ? dec : nullptr, c.in_record ? &in : nullptr, c.out_record ? &out : nullptr);
        EXPECT_EQ(r, c.want);
        if (c.want == MPA_OK_FULL) {
            EXPECT_GT(out.used, 0u);
            continue;
        }
        if (c.in_record && c.decoder && c.out_record) {
            EXPECT_EQ(in.used, 0u);
        }
        if (c.out_record && c.decoder && c.in_record) {
            EXPECT_EQ(out.used, 0u);
        }
    }
    mpa_destroy(dec);
}

TEST_F(MpaInterface, HalfRateLayerTwoIsTheEvenSamples)
{
    auto full = decode_all(m_l2);
    MpaOutputParams half_params{0, 22050};
    auto half = decode_all(m_l2, &half_params);
    ASSERT_EQ(half.pcm.size() * 2, full.pcm.size());
    for (size_t i = 0; i < half.pcm.size() / 2; ++i) {
        ASSERT_EQ(half.pcm[2 * i], full.pcm[4 * i]) << i;
        ASSERT_EQ(half.pcm[2 * i + 1], full.pcm[4 * i + 1]) << i;
    }
}

// Linear interpolation over a whole channel sequence with a 7-bit phase.
std::vector<int16_t> interpolate(const std::vector<int16_t>& s, uint32_t ch, uint32_t step, bool mix)
{
    std::vector<int16_t> out;
    const size_t n = s.size() / ch;
    for (uint64_t p = 0;; p += step) {
        const size_t i = p >> 7;
        const int f = p & 127;
        if (i + 1 >= n)
            break;
        if (mix) {
            const int m0 = s[2 * i] + s[2 * i + 1], m1 = s[2 * i + 2] + s[2 * i + 3];
            out.push_back(static_cast<int16_t>((m0 * 128 + 128 + (m1 - m0) * f) >> 8));
        } else {
            for (uint32_t c = 0; c < ch; ++c) {
                const int a = s[i * ch + c], b = s[(i + 1) * ch + c];
                out.push_back(static_cast<int16_t>(((b - a) * f + a * 128 + 64) >> 7));
            }
        }
    }
    return out;
}

TEST_F(MpaInterface, RateConversionSteps)
{
    struct Case {
        const std::vector<uint8_t>* file;
        uint32_t in_rate, out_rate, step;
        bool half;  // Layers I/II synthesise at half rate for steps of 256 and more
    } cases[] = {
        {&m_l2_48, 48000, 16000, 384, true},  // interpolation over half-rate PCM, step 192
        {&m_l3, 48000, 24000, 256, false},    // Layer III: full-rate PCM, step 256
        {&m_l3, 48000, 16000, 384, false},
        {&m_l3, 48000, 44100, 139, false},  // a non-integer ratio: the phase carries on
        {&m_l3, 48000, 96000, 128, false},  // no up-sampling
    };
    for (const auto& c : cases) {
        if (c.out_rate <= c.in_rate) {
            EXPECT_EQ((c.out_rate / 2 + c.in_rate * 128) / c.out_rate, c.step);
        }
        auto full = decode_all(*c.file);
        MpaOutputParams p{0, c.out_rate};
        auto conv = decode_all(*c.file, &p);
        std::vector<int16_t> expect;
        if (c.step == 128) {
            expect = full.pcm;
        } else if (c.half) {
            std::vector<int16_t> half;
            for (size_t i = 0; i + 1 < full.pcm.size(); i += 4) {
                half.push_back(full.pcm[i]);
                half.push_back(full.pcm[i + 1]);
            }
            expect = interpolate(half, 2, c.step / 2, false);
        } else {
            expect = interpolate(full.pcm, 2, c.step, false);
        }
        // the converter stops one sample short of each stream's end
        ASSERT_GE(conv.pcm.size() + 4, expect.size()) << c.out_rate;
        const size_t n = std::min(conv.pcm.size(), expect.size());
        EXPECT_GT(n, expect.size() - 8);
        EXPECT_TRUE(std::equal(conv.pcm.begin(), conv.pcm.begin() + static_cast<long>(n), expect.begin()))
            << c.in_rate << " -> " << c.out_rate;
    }
}

TEST_F(MpaInterface, DownMix)
{
    auto full = decode_all(m_l3);
    MpaOutputParams copy{1, 0};
    auto mixed = decode_all(m_l3, &copy);
    ASSERT_EQ(mixed.pcm.size() * 2, full.pcm.size());
    for (size_t i = 0; i < mixed.pcm.size(); ++i)
        ASSERT_EQ(mixed.pcm[i], (full.pcm[2 * i] + full.pcm[2 * i + 1]) >> 1) << i;
    MpaOutputParams resample{1, 16000};
    auto mixed16 = decode_all(m_l3, &resample);
    auto expect = interpolate(full.pcm, 2, 384, true);
    ASSERT_GE(mixed16.pcm.size(), expect.size() - 4);
    const size_t n = std::min(mixed16.pcm.size(), expect.size());
    EXPECT_TRUE(std::equal(mixed16.pcm.begin(), mixed16.pcm.begin() + static_cast<long>(n), expect.begin()));
}

TEST_F(MpaInterface, MissingParamsMeanTheInputFormat)
{
    MpaOutputParams zero{0, 0};
    auto a = decode_all(m_l3, nullptr);
    auto b = decode_all(m_l3, &zero);
    EXPECT_EQ(a.pcm, b.pcm);
    // no info: a two-channel Layer III decoder
    MpaDecoder* dec = mpa_create(nullptr, nullptr);
    ASSERT_NE(dec, nullptr);
    std::vector<uint8_t> out(1 << 20);
    MpaIoBuffer in{m_l3.data(), static_cast<uint32_t>(m_l3.size()), 0};
    MpaIoBuffer o{out.data(), static_cast<uint32_t>(out.size()), 0};
    mpa_decode_frame(dec, &in, &o);
    EXPECT_GT(o.used, 0u);
    EXPECT_EQ(memcmp(out.data(), a.pcm.data(), o.used), 0);
    mpa_destroy(dec);
}

TEST_F(MpaInterface, FramesThatDoNotFitTheDecoderAreSkipped)
{
    // stereo frames in a decoder made for one channel, and Layer II frames in a Layer
    // III decoder: skipped without touching the buffers
    auto mono = decode_all(m_l3_mono);
    auto ms = frame_starts(m_l3_mono);
    auto ss = frame_starts(m_l3);
    auto l2s = frame_starts(m_l2_48);
    std::vector<uint8_t> mixed(m_l3_mono.begin(), m_l3_mono.begin() + ms[20]);
    mixed.insert(mixed.end(), m_l3.begin() + ss[20], m_l3.begin() + ss[25]);
    mixed.insert(mixed.end(), m_l2_48.begin() + l2s[3], m_l2_48.begin() + l2s[6]);
    mixed.insert(mixed.end(), m_l3_mono.begin() + ms[20], m_l3_mono.end());
    auto d = decode_all(mixed);
    ASSERT_EQ(d.probe, 0);
    EXPECT_EQ(d.info.channels, 1u);
    // every mono frame is decoded (the ones after the intruders take their reservoir
    // from intruding bytes, so only the count is compared)
    EXPECT_EQ(d.pcm.size(), mono.pcm.size());
}

TEST_F(MpaInterface, CrcMismatchSkipsTheFrame)
{
    auto ref = decode_all(m_l3_crc);
    auto starts = frame_starts(m_l3_crc);
    ASSERT_GT(starts.size(), 20u);
    auto bad = m_l3_crc;
    bad[starts[10] + 4] ^= 0x5A;  // the CRC word
    auto d = decode_all(bad);
    ASSERT_EQ(d.probe, 0);
    EXPECT_EQ(d.pcm.size() + 1152 * 2, ref.pcm.size());
    // the frames before are untouched
    EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.begin() + 10 * 2304, ref.pcm.begin()));
}

TEST_F(MpaInterface, FirstFrameWithReservoirDataIsSkipped)
{
    auto starts = frame_starts(m_l3);
    ASSERT_GT(starts.size(), 30u);
    std::vector<uint8_t> cut(m_l3.begin() + starts[15], m_l3.end());
    auto full = decode_all(m_l3);
    auto d = decode_all(cut);
    ASSERT_EQ(d.probe, 0);
    // frames whose main data begin before the cut fail (bad data pointer), later ones
    // decode; the output is at most the frames left
    EXPECT_LE(d.pcm.size(), (starts.size() - 15) * 2304);
    EXPECT_GT(d.pcm.size(), (starts.size() - 20) * 2304);
}

TEST_F(MpaInterface, LayerTwoMonoAbove192IsSkipped)
{
    // a single-channel Layer II frame at 224 kbit/s (48 kHz: 672 bytes) between legal
    // mono frames
    MpaStreamInfo info{};
    std::vector<uint8_t> good(576, 0);  // 192 kbit/s mono, all allocations 0
    good[0] = 0xFF;
    good[1] = 0xFD;
    good[2] = 0xA4;
    good[3] = 0xC0;
    std::vector<uint8_t> bad(672, 0);
    bad[0] = 0xFF;
    bad[1] = 0xFD;
    bad[2] = 0xB4;
    bad[3] = 0xC0;
    std::vector<uint8_t> s;
    for (int i = 0; i < 3; ++i)
        s.insert(s.end(), good.begin(), good.end());
    s.insert(s.end(), bad.begin(), bad.end());
    for (int i = 0; i < 3; ++i)
        s.insert(s.end(), good.begin(), good.end());
    auto d = decode_all(s);
    ASSERT_EQ(d.probe, 0);
    EXPECT_EQ(d.pcm.size(), 6u * 1152u);
    (void)info;
}

TEST_F(MpaInterface, LargestFreeFormatFramesDecode)
{
    // 640 kbit/s at 8 kHz: 5760-byte frames, larger than the usual 2567-byte
    // main-data buffer; no peer decoder takes them, so the 320 kbit/s encoding of the
    // same tone is the reference
    auto a = decode_all(m_free640);
    auto b = decode_all(m_free320);
    ASSERT_EQ(a.probe, 0);
    EXPECT_EQ(a.info.rate, 8000u);
    ASSERT_EQ(a.pcm.size(), b.pcm.size());
    double err = 0, sig = 0;
    for (size_t i = 2304; i < a.pcm.size(); ++i) {
        err += double(a.pcm[i] - b.pcm[i]) * (a.pcm[i] - b.pcm[i]);
        sig += double(b.pcm[i]) * b.pcm[i];
    }
    EXPECT_GT(10 * std::log10(sig / (err + 1)), 30.0);
}

TEST_F(MpaInterface, AllocationFailures)
{
    MpaStreamInfo info{};
    ASSERT_EQ(probe(m_l3, &info, 0), 0);
    // Decodes the whole file in 3000-byte calls; the PCM, and whether a call said
    // it ran out of memory.
    auto decode = [&](MpaDecoder* dec, bool* saw_error) {
        std::vector<int16_t> pcm;
        std::vector<uint8_t> out(4608);
        size_t pos = 0;
        for (int i = 0; i < 400; ++i) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(3000, m_l3.size() - pos));
            MpaIoBuffer in{n ? m_l3.data() + pos : nullptr, n, 0};
            MpaIoBuffer o{out.data(), 4608, 0};
            const int r = mpa_decode_frame(dec, &in, &o);
            *saw_error |= r == MPA_NO_MEMORY;
            if (r != MPA_NO_MEMORY)
                for (uint32_t k = 0; k + 1 < o.used; k += 2)
                    pcm.push_back(static_cast<int16_t>(out[k] | out[k + 1] << 8));
            pos += in.used;
            if (n == 0 && o.used == 0 && r == MPA_NEED_INPUT)
                break;
        }
        return pcm;
    };
    MpaDecoder* clean_dec = mpa_create(&info, nullptr);
    ASSERT_NE(clean_dec, nullptr);
    bool clean_error = false;
    const std::vector<int16_t> clean = decode(clean_dec, &clean_error);
    mpa_destroy(clean_dec);
    ASSERT_FALSE(clean_error);
    ASSERT_GT(clean.size(), 50000u);
    // Layer III creation makes three blocks (handle, PCM block, frame state): each
    // failure refuses the creation; the fourth allocation is the main-data buffer at
    // the first frame, whose failure the call reports, leaving that frame for the
    // next call, so the decode still gives the whole sound.
    for (uint32_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        mpa_test_fail_alloc(n);
        MpaDecoder* dec = mpa_create(&info, nullptr);
        if (n <= 3) {
            mpa_test_fail_alloc(0);
            EXPECT_EQ(dec, nullptr);
            if (dec)
                mpa_destroy(dec);
            continue;
        }
        ASSERT_NE(dec, nullptr);
        bool saw_error = false;
        const std::vector<int16_t> pcm = decode(dec, &saw_error);
        mpa_test_fail_alloc(0);
        EXPECT_TRUE(saw_error) << "the main-data buffer's failure was not reported";
        EXPECT_TRUE(pcm == clean) << "the frame whose buffer failed was lost: " << pcm.size() << " of " << clean.size();
        mpa_destroy(dec);
    }
    mpa_test_fail_alloc(1);
    EXPECT_EQ(probe(m_l3, &info, 0), -1);
    mpa_test_fail_alloc(0);
    EXPECT_EQ(probe(m_l3, &info, 0), 0);
    // the copy for a split frame
    MpaDecoder* dec = mpa_create(&info, nullptr);
    ASSERT_NE(dec, nullptr);
    std::vector<uint8_t> out(4608);
    MpaIoBuffer in{m_l3.data(), 100, 0};
    MpaIoBuffer o{out.data(), 4608, 0};
    mpa_test_fail_alloc(1);
    EXPECT_EQ(mpa_decode_frame(dec, &in, &o), MPA_NO_MEMORY);
    mpa_test_fail_alloc(0);
    mpa_destroy(dec);
}

}  // namespace
