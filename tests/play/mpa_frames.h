// Layer II frames as a broadcast carries them: CRC-16 over the header and the side
// information, and the check bytes of the scale-factor groups at the end. Sample bits
// are random. Shared by the framing check's test and the stored-file audio test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "media/audio/mpa/mpa_internal.h"
#include "media/audio/mpa/mpa_tables.h"

namespace mpa_frames {

struct Writer {
    std::vector<uint8_t>& out;
    uint32_t pos;
    void put(uint32_t v, uint32_t n)
    {
        for (uint32_t i = n; i-- > 0; ++pos)
            if ((v >> i) & 1)
                out[pos >> 3] |= static_cast<uint8_t>(0x80 >> (pos & 7));
    }
};

inline uint8_t crc8(uint8_t crc, uint32_t v, uint32_t n)
{
    for (uint32_t i = n; i-- > 0;) {
        const bool top = ((crc >> 7) ^ (v >> i)) & 1;
        crc = static_cast<uint8_t>(crc << 1) ^ (top ? 0x1D : 0);
    }
    return crc;
}

struct Case {
    const char* name;
    uint32_t id, bitrate_index, sampling, mode, mode_extension;
    uint32_t table;   // allocation table the standard selects
    uint32_t groups;  // scale-factor check bytes
};

struct Built {
    std::vector<uint8_t> frame;
    uint32_t side_bits_end = 0;     // first bit after the scale-factor selection
    std::vector<uint32_t> scf_bit;  // bit position of every scale factor
};

inline Built build(const Case& c, uint32_t seed)
{
    std::mt19937 rng(seed);
    const uint32_t bitrate = mpa_tab::kBitrate[c.id ? 0 : 1][1][c.bitrate_index];
    const uint32_t length = bitrate * 144000 / (c.id ? 48000 : 24000);
    Built b;
    b.frame.assign(length, 0);
    std::vector<uint8_t>& f = b.frame;
    f[0] = 0xFF;
    f[1] = static_cast<uint8_t>(0xF0 | c.id << 3 | 2 << 1);  // 12-bit sync, version, Layer II, CRC
    f[2] = static_cast<uint8_t>(c.bitrate_index << 4 | c.sampling << 2);
    f[3] = static_cast<uint8_t>(c.mode << 6 | c.mode_extension << 4);
    const uint32_t nch = c.mode == 3 ? 1 : 2;
    const uint32_t limit = mpa_tab::kL2Limit[c.table];
    const uint32_t bound = c.mode == 1 ? std::min(limit, 4 * (c.mode_extension + 1)) : limit;
    Writer w{f, 48};
    uint32_t alloc[2][32] = {}, scfsi[2][32] = {};
    for (uint32_t sb = 0; sb < limit; ++sb)
        for (uint32_t ch = 0; ch < nch; ++ch) {
            const uint32_t width = mpa_tab::kL2Nbal[c.table][sb];
            if (sb >= bound && ch == 1) {
                alloc[1][sb] = alloc[0][sb];
                continue;
            }
            alloc[ch][sb] = rng() % 3 == 0 ? 0 : rng() & ((1u << width) - 1);
            w.put(alloc[ch][sb], width);
        }
    for (uint32_t sb = 0; sb < limit; ++sb)
        for (uint32_t ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb]) {
                scfsi[ch][sb] = rng() & 3;
                w.put(scfsi[ch][sb], 2);
            }
    b.side_bits_end = w.pos;
    const uint32_t groups_start[5] = {0, 4, 8, 16, 30};
    uint8_t group_crc[4] = {};
    for (uint32_t sb = 0; sb < limit; ++sb)
        for (uint32_t ch = 0; ch < nch; ++ch) {
            if (!alloc[ch][sb])
                continue;
            const uint32_t count = scfsi[ch][sb] == 0 ? 3 : scfsi[ch][sb] == 2 ? 1 : 2;
            uint32_t g = 0;
            while (g < 4 && sb >= groups_start[g + 1])
                ++g;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t scf = rng() % 63;
                b.scf_bit.push_back(w.pos);
                w.put(scf, 6);
                if (g < c.groups)
                    group_crc[g] = crc8(group_crc[g], scf >> 3, 3);
            }
        }
    // Some sample bits, so the check bytes sit among other data.
    for (uint32_t i = w.pos / 8 + 1; i + 8 < length; ++i)
        f[i] = static_cast<uint8_t>(rng());
    for (uint32_t g = 0; g < c.groups; ++g)
        f[length - 3 - g] = group_crc[g];
    // CRC-16 by the decoder's routine: header bytes 2 and 3, then the side information.
    std::vector<uint8_t> covered(f.begin() + 2, f.begin() + 4);
    covered.insert(covered.end(), f.begin() + 6, f.begin() + 6 + (b.side_bits_end - 48 + 7) / 8);
    MpaBitPtr bp{covered.data(), covered.data() + covered.size(), 0};
    const uint16_t crc = mpa_crc16(&bp, 16 + (b.side_bits_end - 48), 0xFFFF);
    f[4] = static_cast<uint8_t>(crc >> 8);
    f[5] = static_cast<uint8_t>(crc);
    return b;
}

}  // namespace mpa_frames
