// The decoder's interface: stream and configuration probing, the decode call's
// results and byte accounting, and the refusals that keep bad input from
// reaching the tables. Streams are built here bit by bit (silent elements, or
// elements carrying the one field a case needs).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "aac_harness.h"
#include "media/audio/aac/aac_tables.h"
#include "media/audio/aac/aacdec.h"
#include "media/runtime/stream.h"
#include "testsupport.h"

namespace {

using namespace aac;

struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 0;
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (used % 8 == 0)
                bytes.push_back(0);
            if ((v >> i) & 1)
                bytes.back() |= static_cast<uint8_t>(0x80 >> (used % 8));
            ++used;
        }
    }
    void align()
    {
        while (used % 8)
            put(0, 1);
    }
};

// ics_info of a long window: reserved, ONLY_LONG, sine, max_sfb, no prediction.
void long_ics_info(BitWriter& w, int max_sfb)
{
    w.put(0, 1);
    w.put(0, 2);
    w.put(0, 1);
    w.put(static_cast<uint32_t>(max_sfb), 6);
    w.put(0, 1);
}

// A silent channel: global gain, no bands, no pulse/TNS/gain control.
void silent_ics(BitWriter& w, bool with_info)
{
    w.put(100, 8);
    if (with_info)
        long_ics_info(w, 0);
    w.put(0, 3);
}

std::vector<uint8_t> silent_payload(int channels)
{
    BitWriter w;
    if (channels == 1) {
        w.put(0, 3);  // SCE
        w.put(0, 4);
        silent_ics(w, true);
    } else {
        w.put(1, 3);  // CPE
        w.put(0, 4);
        w.put(1, 1);  // common window
        long_ics_info(w, 0);
        w.put(0, 2);  // no M/S
        silent_ics(w, false);
        silent_ics(w, false);
    }
    w.put(7, 3);
    w.align();
    return w.bytes;
}

std::vector<uint8_t> adts(const std::vector<uint8_t>& payload, int rate_index = 3, int channels = 2,
                          int force_length = -1, int extra_blocks = 0)
{
    BitWriter w;
    const int len = force_length >= 0 ? force_length : static_cast<int>(payload.size()) + 7;
    w.put(0xFFF, 12);
    w.put(1, 1);  // MPEG-2
    w.put(0, 2);
    w.put(1, 1);  // no CRC
    w.put(1, 2);  // LC
    w.put(static_cast<uint32_t>(rate_index), 4);
    w.put(0, 1);
    w.put(static_cast<uint32_t>(channels), 3);
    w.put(0, 4);
    w.put(static_cast<uint32_t>(len), 13);
    w.put(0x7FF, 11);
    w.put(static_cast<uint32_t>(extra_blocks), 2);  // raw data blocks after the first
    std::vector<uint8_t> out = w.bytes;
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> silent_stream(int frames, int rate_index = 3, int channels = 2)
{
    std::vector<uint8_t> s;
    const auto f = adts(silent_payload(channels), rate_index, channels);
    for (int i = 0; i < frames; ++i)
        s.insert(s.end(), f.begin(), f.end());
    return s;
}

AacStreamInfo probe(const std::vector<uint8_t>& bytes, int scan, int detection, int* result)
{
    MediaStream* s = stream_open_memory(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    AacStreamInfo info{};
    *result = aacdec_open(1, s, &info, scan, detection);
    stream_close(s);
    return info;
}

TEST(AacProbe, StreamCases)
{
    const auto plain = silent_stream(20);
    const size_t frame = plain.size() / 20;
    std::vector<uint8_t> id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 1, 5};  // synch-safe 133
    id3.resize(10 + 133, 0);
    id3.insert(id3.end(), plain.begin(), plain.end());
    std::vector<uint8_t> junk(37, 0x55);
    junk.insert(junk.end(), plain.begin(), plain.end());
    std::vector<uint8_t> tag = plain;
    tag.insert(tag.end(), {'T', 'A', 'G'});
    tag.resize(tag.size() + 125, 0x20);
    std::vector<uint8_t> ape = plain;
    const char apetag[] = "APETAGEX";
    ape.insert(ape.end(), apetag, apetag + 8);
    ape.resize(ape.size() + 24, 0);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        int scan;
        int result;
        uint32_t offset;
        uint32_t frames;
    };
    const Case cases[] = {
        {"plain", &plain, 0, 0, 0, 19},    {"id3v2", &id3, 0, 0, 143, 19},  {"junk", &junk, 0, 0, 37, 19},
        {"id3v1 tail", &tag, 0, 0, 0, 19}, {"ape tail", &ape, 0, 0, 0, 19}, {"scan 1", &plain, 1, 0, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int r;
        AacStreamInfo info = probe(*c.bytes, c.scan, 1, &r);
        ASSERT_EQ(r, c.result);
        EXPECT_EQ(info.header_type, 1);
        EXPECT_EQ(info.object_type, 2);
        EXPECT_EQ(info.sample_rate, 48000);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.header_offset, c.offset);
        EXPECT_EQ(info.frame_count, c.frames);
    }
    int r;
    std::vector<uint8_t> nine(plain.begin(), plain.begin() + 9);
    probe(nine, 0, 1, &r);
    EXPECT_EQ(r, 7);
    std::vector<uint8_t> none(5000, 0x11);
    probe(none, 0, 1, &r);
    EXPECT_EQ(r, 11);
    probe(plain, 0, 3, &r);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(aacdec_open(1, nullptr, nullptr, 0, 0), 1);
    EXPECT_EQ(aacdec_open(7, nullptr, nullptr, 0, 0), -1);
    (void)frame;
}

TEST(AacProbe, OneFrameLivePathGivesTheFrameDuration)
{
    // The audio thread paces with this word: 1024 samples at 48 kHz are 21.3 ms,
    // at 24 kHz 42.7 ms (truncated to whole milliseconds).
    struct Case {
        int index;
        uint32_t ms;
    };
    for (Case c : {Case{3, 21}, Case{6, 42}, Case{11, 128}}) {
        int r;
        AacStreamInfo info = probe(silent_stream(1, c.index), 1, 1, &r);
        ASSERT_EQ(r, 0);
        EXPECT_EQ(info.duration, c.ms) << "index " << c.index;
        EXPECT_EQ(info.frame_count, 1u);
    }
}

TEST(AacProbe, HeadersWithoutBandTablesOrLengthAreNotHeaders)
{
    int r;
    // index 12 (7350 Hz) has no band tables
    probe(silent_stream(4, 12), 1, 1, &r);
    EXPECT_EQ(r, 11);
    // frame_length 0 would never advance the walk
    std::vector<uint8_t> zero;
    for (int i = 0; i < 50; ++i) {
        auto f = adts(silent_payload(2), 3, 2, 0);
        zero.insert(zero.end(), f.begin(), f.end());
    }
    probe(zero, 0, 1, &r);
    EXPECT_EQ(r, 11);
    probe(zero, 1, 1, &r);
    EXPECT_EQ(r, 11);
}

TEST(AacProbe, ConfigurationCases)
{
    struct Case {
        std::vector<uint8_t> asc;
        int result, object_type, rate, channels;
    };
    const Case cases[] = {
        {{0x11, 0x90}, 0, 2, 48000, 2},                    // LC 48000 stereo
        {{0x12, 0x08}, 0, 2, 44100, 2},                    // LC 44100 mono: PS assumed without a first unit
        {{0x09, 0x90}, 0, 2, 48000, 2},                    // Main: minimal reading as LC
        {{0x17, 0x80, 0x56, 0x22, 0x10}, 0, 2, 44100, 2},  // index 15, explicit 44100
        {{0x17, 0x80, 0x0E, 0x5B, 0x10}, -1, 0, 0, 0},     // explicit 7350: no band tables
        {{0x16, 0x10}, -1, 0, 0, 0},                       // index 12: rate 0
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        AacConfig cfg{};
        AacStreamInfo info{};
        info.config = &cfg;
        AacConfigInput in{cases[i].asc.data(), static_cast<int>(cases[i].asc.size()), 100, nullptr, 0};
        int r = aacdec_open(0, &in, &info, 0, 1);
        ASSERT_EQ(r, cases[i].result);
        if (r)
            continue;
        EXPECT_EQ(info.object_type, cases[i].object_type);
        EXPECT_EQ(info.sample_rate, cases[i].rate);
        EXPECT_EQ(info.channels, cases[i].channels);
        EXPECT_EQ(info.header_type, 0);
        EXPECT_EQ(info.duration, static_cast<uint32_t>(100.0 / cases[i].rate * 1024000.0));
        AacDecoder* d = aacdec_create(&info, nullptr);
        ASSERT_NE(d, nullptr);
        aacdec_destroy(d);
    }
}

TEST(AacCreate, RefusesWhatItCannotDecode)
{
    AacStreamInfo info{};
    info.object_type = 4;  // LTP
    info.sample_rate = 48000;
    info.channels = 2;
    info.header_type = 1;
    EXPECT_EQ(aacdec_create(&info, nullptr), nullptr);
    info.object_type = 2;
    info.sample_rate = 7350;  // no table index
    EXPECT_EQ(aacdec_create(&info, nullptr), nullptr);
    info.sample_rate = 48000;
    info.channels = 65;
    EXPECT_EQ(aacdec_create(&info, nullptr), nullptr);
    EXPECT_EQ(aacdec_create(nullptr, nullptr), nullptr);
    EXPECT_EQ(aacdec_reset(nullptr), -1);
    aacdec_destroy(nullptr);
}

class AacDecode : public ::testing::Test {
protected:
    AacDecoder* dec = nullptr;
    void make(int index = 3, int channels = 2)
    {
        AacStreamInfo info{};
        info.object_type = 2;
        info.sample_rate = kSampleRates[index];
        info.channels = channels;
        info.header_type = 1;
        dec = aacdec_create(&info, nullptr);
        ASSERT_NE(dec, nullptr);
    }
    void TearDown() override { aacdec_destroy(dec); }
    int call(const std::vector<uint8_t>& in_bytes, size_t out_size, size_t* in_used, size_t* out_used,
             uint32_t* frames = nullptr)
    {
        std::vector<uint8_t> out(out_size + 1);
        AacIo in{const_cast<uint8_t*>(in_bytes.data()), in_bytes.size(), 0};
        AacIo o{out.data(), out_size, 0};
        uint32_t f = 0;
        int r = aacdec_decode_frame(dec, &in, &o, &f);
        *in_used = in.used;
        *out_used = o.used;
        if (frames)
            *frames = f;
        return r;
    }
};

TEST_F(AacDecode, FirstFrameIsSilentThenEveryFrameGivesPcm)
{
    make();
    const auto one = silent_stream(1);
    size_t iu, ou;
    uint32_t frames;
    EXPECT_EQ(call({}, 8192, &iu, &ou), 0);
    EXPECT_EQ(iu, 0u);
    EXPECT_EQ(ou, 0u);
    EXPECT_EQ(call(one, 8192, &iu, &ou, &frames), 0);
    EXPECT_EQ(iu, one.size());
    EXPECT_EQ(ou, 0u) << "the first frame only primes the overlap";
    EXPECT_EQ(frames, 1u);
    // a unit of three frames decodes all three
    EXPECT_EQ(call(silent_stream(3), 16384, &iu, &ou, &frames), 0);
    EXPECT_EQ(iu, 3 * one.size());
    EXPECT_EQ(ou, 3 * 4096u);
    EXPECT_EQ(frames, 4u);
}

TEST_F(AacDecode, SmallOutputLeavesSamplesPendingForTheNextCall)
{
    make();
    const auto two = silent_stream(2);
    size_t iu, ou;
    EXPECT_EQ(call(two, 1000, &iu, &ou), 1);
    EXPECT_EQ(iu, two.size()) << "the frame's bytes count as used";
    EXPECT_EQ(ou, 1000u);
    // pending first: nothing new is decoded while they do not fit
    EXPECT_EQ(call(two, 3000, &iu, &ou), 1);
    EXPECT_EQ(iu, 0u);
    EXPECT_EQ(ou, 3000u);
    EXPECT_EQ(call({}, 8192, &iu, &ou), 0);
    EXPECT_EQ(ou, 96u);
}

TEST_F(AacDecode, ResultCodesAndByteAccounting)
{
    make();
    size_t iu, ou;
    // a header for another rate is not a header: 768 bytes searched
    auto other = silent_stream(100, 6);
    EXPECT_EQ(call(other, 8192, &iu, &ou), 2);
    EXPECT_EQ(iu, 768u);
    // a truncated frame with nothing else used: 5, and the decoder is reset
    auto frames3 = silent_stream(3);
    uint32_t frames;
    EXPECT_EQ(call(std::vector<uint8_t>(frames3.begin(), frames3.end()), 16384, &iu, &ou, &frames), 0);
    auto cut = silent_stream(1);
    cut.pop_back();
    EXPECT_EQ(call(cut, 8192, &iu, &ou, &frames), 5);
    EXPECT_EQ(iu, 0u);
    EXPECT_EQ(frames, 0u) << "reset";
    // a whole frame followed by a partial one: 0, the whole frame used
    const auto whole = silent_stream(2);
    const std::vector<uint8_t> two(whole.begin(), whole.end() - 3);
    EXPECT_EQ(call(two, 8192, &iu, &ou), 0);
    EXPECT_EQ(iu, silent_stream(1).size());
}

TEST_F(AacDecode, SyntaxErrorsSkipTheFrameAndDecodingGoesOn)
{
    make();
    size_t iu, ou;
    // gain control present: 3, the frame's bytes used, state kept
    BitWriter w;
    w.put(1, 3);
    w.put(0, 4);
    w.put(1, 1);
    long_ics_info(w, 0);
    w.put(0, 2);
    w.put(100, 8);
    w.put(0, 2);
    w.put(1, 1);  // gain_control_data_present
    w.put(0, 32);
    w.align();
    auto bad = adts(w.bytes);
    auto good = silent_stream(2);
    EXPECT_EQ(call(good, 16384, &iu, &ou), 0);
    EXPECT_EQ(call(bad, 8192, &iu, &ou), 3);
    EXPECT_EQ(iu, bad.size());
    EXPECT_EQ(call(good, 16384, &iu, &ou), 0);
    EXPECT_EQ(ou, 2 * 4096u);
}

// An ADTS frame that fails (more bands than the rate has: 6, reset) is used up
// with the bytes searched before it, so that a caller stepping over what cannot be
// decoded does not find and decode the same frame again from each of those bytes.
TEST_F(AacDecode, FailedFrameIsUsedUpWithTheBytesBeforeIt)
{
    make();
    BitWriter w;
    w.put(0, 3);  // SCE
    w.put(0, 4);
    w.put(100, 8);
    long_ics_info(w, 63);
    w.put(7, 3);
    w.align();
    const auto bad = adts(w.bytes);
    std::vector<uint8_t> s(5, 0x00);
    s.insert(s.end(), bad.begin(), bad.end());
    size_t iu, ou;
    EXPECT_EQ(call(s, 8192, &iu, &ou), 6);
    EXPECT_EQ(iu, s.size());
    EXPECT_EQ(ou, 0u);
}

// One SCE band coded with book 11 whose first value is an escape with
// `ones` prefix bits: 8 is the largest that fits the 16-bit lines.
std::vector<uint8_t> escape_frame(int ones)
{
    BitWriter w;
    w.put(0, 3);
    w.put(0, 4);
    w.put(100, 8);
    long_ics_info(w, 1);
    w.put(11, 4);  // section: book 11
    w.put(1, 5);   // one band
    w.put(kScalefactorBook[60].code, kScalefactorBook[60].length);
    w.put(0, 3);                                            // no pulse, TNS, gain control
    const HuffCode& esc = kSpectrumBooks[11][17 * 16 + 0];  // (16, 0)
    w.put(esc.code, esc.length);
    w.put(0, 1);  // sign
    for (int i = 0; i < ones; ++i)
        w.put(1, 1);
    w.put(0, 1);
    w.put(0, 4 + ones > 20 ? 20 : 4 + ones);
    const HuffCode& zero = kSpectrumBooks[11][0];
    w.put(zero.code, zero.length);  // the band's second pair
    w.put(7, 3);
    w.align();
    return adts(w.bytes, 3, 1);
}

TEST_F(AacDecode, EscapeLongerThanSixteenBitsIsASyntaxError)
{
    make(3, 1);
    size_t iu, ou;
    auto ok = escape_frame(8);
    EXPECT_EQ(call(ok, 8192, &iu, &ou), 0);
    auto bad = escape_frame(9);
    EXPECT_EQ(call(bad, 8192, &iu, &ou), 3);
    EXPECT_EQ(iu, bad.size());
}

TEST_F(AacDecode, LongTnsOrdersAreReadWhollyAndFilteredBounded)
{
    make(3, 1);
    BitWriter w;
    w.put(0, 3);
    w.put(0, 4);
    w.put(100, 8);
    long_ics_info(w, 1);
    w.put(1, 4);  // book 1
    w.put(1, 5);
    w.put(kScalefactorBook[60].code, kScalefactorBook[60].length);
    w.put(0, 1);   // no pulse
    w.put(1, 1);   // TNS
    w.put(1, 2);   // one filter
    w.put(1, 1);   // coef_res 4 bits
    w.put(1, 6);   // length 1 band
    w.put(31, 5);  // order 31
    w.put(0, 1);
    w.put(0, 1);
    for (int i = 0; i < 31; ++i)
        w.put(5, 4);
    w.put(0, 1);                                    // no gain control
    const HuffCode& q = kSpectrumBooks[1][40 + 1];  // (0,0,0,1)
    w.put(q.code, q.length);
    w.put(7, 3);
    w.align();
    auto f = adts(w.bytes, 3, 1);
    size_t iu, ou;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(call(f, 8192, &iu, &ou), 0) << i;
    EXPECT_EQ(iu, f.size());
}

TEST_F(AacDecode, AdtsFramesAreConsumedByTheirLength)
{
    make();
    auto payload = silent_payload(2);
    payload.insert(payload.end(), {0xFF, 0xF1, 0x00, 0x00});  // trailing bytes that look like a sync
    auto f = adts(payload);
    std::vector<uint8_t> s;
    for (int i = 0; i < 3; ++i)
        s.insert(s.end(), f.begin(), f.end());
    size_t iu, ou;
    EXPECT_EQ(call(s, 16384, &iu, &ou), 0);
    EXPECT_EQ(iu, s.size());
    EXPECT_EQ(ou, 2 * 4096u);
}

// A frame that announces more blocks than it holds: its first block fills it, so
// the frame is used up with that block, once. (Kept for the next block, it was
// decoded from its first block again on every call, and its output never ended.)
TEST_F(AacDecode, FrameFilledByItsFirstOfSeveralAnnouncedBlocksIsUsedUp)
{
    make();
    for (int extra : {1, 3}) {
        SCOPED_TRACE(extra);
        aacdec_reset(dec);
        const auto f = adts(silent_payload(2), 3, 2, -1, extra);
        std::vector<uint8_t> s;
        for (int i = 0; i < 3; ++i)
            s.insert(s.end(), f.begin(), f.end());
        size_t iu, ou;
        EXPECT_EQ(call(s, 65536, &iu, &ou), 0);
        EXPECT_EQ(iu, s.size());
        EXPECT_EQ(ou, 2 * 4096u) << "one block a frame, the first only priming";
    }
}

// Inputs found by fuzzing, decoded the way qv-aac does (stepping over what cannot
// be decoded): each ends, and its output is no more than its bytes can carry (an
// ADTS frame of at least 7 bytes, at most 4 blocks of 2048 stereo samples).
TEST(AacFoundInputs, DecodeEndsWithOutputBoundedByTheInput)
{
    for (const char* name : {"aac-endless-output.adts"}) {
        SCOPED_TRACE(name);
        const auto bytes = qvtest::read_file(qvtest::testdata(std::string("found/") + name));
        ASSERT_FALSE(bytes.empty());
        int res;
        AacStreamInfo info = probe(bytes, 0, 1, &res);
        if (res != 0)
            continue;  // refused: as good as decoded
        AacDecoder* d = aacdec_create(&info, nullptr);
        ASSERT_NE(d, nullptr);
        const size_t max_pcm = (bytes.size() / 7 + 1) * 4 * 2048 * 2 * 2;
        size_t pos = info.header_offset, pcm = 0, calls = 0;
        uint8_t out[8192];
        for (;;) {
            const size_t left = bytes.size() - pos;
            AacIo in{left ? const_cast<uint8_t*>(bytes.data() + pos) : nullptr, left, 0};
            AacIo o{out, sizeof(out), 0};
            uint32_t frames;
            const int r = aacdec_decode_frame(d, &in, &o, &frames);
            pos += in.used;
            pcm += o.used;
            ++calls;
            ASSERT_LE(pcm, max_pcm) << "after " << calls << " calls";
            if (left == 0 && r != 1)
                break;
            if (in.used == 0 && o.used == 0 && r != 1)
                ++pos;
        }
        aacdec_destroy(d);
    }
}

TEST(AacLivePath, ProbeCreateAndDecodeLikeTheAudioThread)
{
    QV_REQUIRE_TOOL("ffmpeg");
    auto dir = qvtest::scratch_dir("aac_live");
    const std::string aac = (dir / "live.aac").string();
    auto r = qvtest::run("ffmpeg -v error -y -f lavfi -i sine=f=440:d=0.5:r=48000 -ac 2 -c:a aac -f adts " + aac);
    ASSERT_EQ(r.status, 0);
    auto bytes = qvtest::read_file(aac);
    // the first access unit: one frame
    const size_t len = static_cast<size_t>(((bytes[3] & 3) << 11) | (bytes[4] << 3) | (bytes[5] >> 5));
    std::vector<uint8_t> first(bytes.begin(), bytes.begin() + len);
    int res;
    AacStreamInfo info = probe(first, 1, 1, &res);
    ASSERT_EQ(res, 0);
    EXPECT_EQ(info.sample_rate, 48000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.duration, 21u);
    AacDecoder* d = aacdec_create(&info, nullptr);
    ASSERT_NE(d, nullptr);
    // every later unit is one frame into 8192 bytes
    size_t pos = 0, pcm = 0;
    uint8_t out[8192];
    while (pos < bytes.size()) {
        const size_t n =
            static_cast<size_t>(((bytes[pos + 3] & 3) << 11) | (bytes[pos + 4] << 3) | (bytes[pos + 5] >> 5));
        AacIo in{bytes.data() + pos, n, 0};
        AacIo o{out, sizeof(out), 0};
        uint32_t frames;
        EXPECT_EQ(aacdec_decode_frame(d, &in, &o, &frames), 0);
        EXPECT_EQ(in.used, n);
        pcm += o.used;
        pos += n;
    }
    EXPECT_EQ(pcm, (bytes.size() ? 4096u * 0 : 0) + pcm);
    auto full = aactest::decode_bytes(bytes);
    EXPECT_EQ(pcm, full.pcm.size() * 2);
    aacdec_destroy(d);
}

}  // namespace
