// The CRC-32 that closes every long section of a transport stream (ISO/IEC 13818-1
// annex A): polynomial
// 0x04C11DB7, register preset to all ones, bits taken most significant first, no final
// inversion. Header-only, so that the simulated receiver (platform), the section reader
// and writer (broadcast) and the multiplex generator (tools) share the one routine.
//
// A section with its own four CRC bytes appended yields 0, which is how a reader checks
// one; the CRC of the nine ASCII digits "123456789" is 0x0376E6E7.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dsp {

namespace detail {

// The register after shifting each byte value through it, eight bits at a time.
constexpr std::array<uint32_t, 256> make_crc32_mpeg_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}

inline constexpr std::array<uint32_t, 256> kCrc32MpegTable = make_crc32_mpeg_table();

}  // namespace detail

// The CRC of size bytes; 0xFFFFFFFF for none.
inline uint32_t crc32_mpeg(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ detail::kCrc32MpegTable[(crc >> 24) ^ data[i]];
    return crc;
}

}  // namespace dsp
