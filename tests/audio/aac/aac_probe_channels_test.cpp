// What probing says of a stream's channels: the stream's own count (a channel
// configuration of 1-6, the program config element's count), while the PCM a
// decoder writes stays at most stereo.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/audio/aac/aacdec.h"
#include "media/runtime/stream.h"

namespace {

class BitWriter {
public:
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (m_used % 8 == 0)
                bytes.push_back(0);
            if ((v >> i) & 1)
                bytes.back() |= static_cast<uint8_t>(0x80 >> (m_used % 8));
            ++m_used;
        }
    }
    void align()
    {
        while (m_used % 8)
            put(0, 1);
    }
    std::vector<uint8_t> bytes;

private:
    int m_used = 0;
};

// Ten ADTS frames (LC, 48 kHz) of the channel configuration, each 64 bytes.
std::vector<uint8_t> adts_stream(int channel_config)
{
    BitWriter w;
    for (int f = 0; f < 10; ++f) {
        w.put(0xFFF, 12);
        w.put(0, 1);  // MPEG-4
        w.put(0, 2);
        w.put(1, 1);  // no CRC
        w.put(1, 2);  // LC
        w.put(3, 4);  // 48000
        w.put(0, 1);
        w.put(static_cast<uint32_t>(channel_config), 3);
        w.put(0, 4);
        w.put(64, 13);
        w.put(0x7FF, 11);
        w.put(0, 2);
        for (int i = 7; i < 64; ++i)
            w.put(0, 8);
    }
    return w.bytes;
}

// An ADIF header whose program config element lists `front` front elements
// (a single one, then pairs) and `lfe` LFE elements, then zero bytes.
std::vector<uint8_t> adif_stream(int front, int lfe)
{
    BitWriter w;
    for (char ch : std::string("ADIF"))
        w.put(static_cast<uint8_t>(ch), 8);
    w.put(0, 1);  // no copyright id
    w.put(0, 2);  // original_copy, home
    w.put(0, 1);  // constant rate
    w.put(256000, 23);
    w.put(0, 4);   // one PCE
    w.put(0, 20);  // buffer fullness
    w.put(0, 4);   // PCE: tag
    w.put(1, 2);   // LC
    w.put(3, 4);   // 48000
    w.put(static_cast<uint32_t>(front), 4);
    w.put(0, 4);  // side
    w.put(0, 4);  // back
    w.put(static_cast<uint32_t>(lfe), 2);
    w.put(0, 3);  // assoc data
    w.put(0, 4);  // valid cc
    w.put(0, 3);  // no mixdowns
    for (int i = 0; i < front; ++i) {
        w.put(i > 0 ? 1 : 0, 1);
        w.put(static_cast<uint32_t>(i), 4);
    }
    for (int i = 0; i < lfe; ++i)
        w.put(static_cast<uint32_t>(i), 4);
    w.align();
    w.put(0, 8);  // no comment
    for (int i = 0; i < 600; ++i)
        w.put(0, 8);
    return w.bytes;
}

int probe_bytes(std::vector<uint8_t> bytes, aac::AacStreamInfo* info)
{
    MediaStream* s = stream_open_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    aac::AacPce pce{};
    info->pce = &pce;
    const int r = aac::aacdec_open(1, s, info, 1, 0);
    stream_close(s);
    info->pce = nullptr;
    return r;
}

TEST(AacProbeChannels, TheStreamsOwnCountIsReported)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int channels;
    };
    const Case cases[] = {
        {"ADTS configuration 2", adts_stream(2), 2},
        {"ADTS configuration 3", adts_stream(3), 3},
        {"ADTS configuration 4", adts_stream(4), 4},
        {"ADTS configuration 5", adts_stream(5), 5},
        {"ADTS configuration 6", adts_stream(6), 6},
        {"ADTS configuration 7 (eight channels, not described)", adts_stream(7), 2},
        {"ADTS configuration 0 (in the stream)", adts_stream(0), 2},
        {"ADIF, 5.1 in its program config element", adif_stream(3, 1), 6},
        {"ADIF, three channels", adif_stream(2, 0), 3},
        {"ADIF, one single element (mono is played as stereo)", adif_stream(1, 0), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        aac::AacStreamInfo info{};
        ASSERT_EQ(probe_bytes(c.bytes, &info), 0);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.sample_rate, 48000);
        // the decoder made from it writes at most two channels
        aac::AacDecoder* d = aac::aacdec_create(&info, nullptr);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(aac::aacdec_output_channels(d), std::min(c.channels, 2));
        aac::aacdec_destroy(d);
    }
    // a configuration: channel configuration 6 (LC, 48 kHz)
    const uint8_t asc[2] = {0x11, 0xB0};
    aac::AacStreamInfo info{};
    aac::AacConfig cfg{};
    info.config = &cfg;
    aac::AacConfigInput in{asc, 2, 10, nullptr, 0};
    ASSERT_EQ(aac::aacdec_open(0, &in, &info, 0, 0), 0);
    EXPECT_EQ(info.channels, 6);
    aac::AacDecoder* d = aac::aacdec_create(&info, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(aac::aacdec_output_channels(d), 2);
    aac::aacdec_destroy(d);
}

}  // namespace
