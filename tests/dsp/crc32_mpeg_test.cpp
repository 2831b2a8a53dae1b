// The section CRC against known values: the catalogue's check value, and a program
// association section as another muxer wrote it (its CRC bytes read from the packet).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dsp/crc32_mpeg.h"

namespace {

// table_id 0, section_length 13, transport_stream_id 1, version 0, current, section 0
// of 0, programme 1 on PID 0x1000; then its CRC bytes 2A B1 04 B2.
const std::vector<uint8_t> kPat = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                                   0x00, 0x01, 0xF0, 0x00, 0x2A, 0xB1, 0x04, 0xB2};

TEST(Crc32Mpeg, KnownValues)
{
    const char* digits = "123456789";
    EXPECT_EQ(dsp::crc32_mpeg(reinterpret_cast<const uint8_t*>(digits), 9), 0x0376E6E7u);
    EXPECT_EQ(dsp::crc32_mpeg(nullptr, 0), 0xFFFFFFFFu);  // the preset, untouched
    EXPECT_EQ(dsp::crc32_mpeg(kPat.data(), kPat.size() - 4), 0x2AB104B2u);
}

TEST(Crc32Mpeg, SectionWithItsCrcChecksToZeroAndAnyFlippedBitIsSeen)
{
    EXPECT_EQ(dsp::crc32_mpeg(kPat.data(), kPat.size()), 0u);
    for (size_t byte = 0; byte < kPat.size(); ++byte)
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<uint8_t> s = kPat;
            s[byte] ^= uint8_t(1 << bit);
            EXPECT_NE(dsp::crc32_mpeg(s.data(), s.size()), 0u) << byte << ":" << bit;
        }
}

}  // namespace
