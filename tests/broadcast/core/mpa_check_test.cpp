// Layer II frame check of the stored-file audio path. Frames are written bit by bit
// here; their CRC-16 comes from the audio decoder's own CRC routine, so the check is
// held against a second implementation of the header and side-information coverage.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <vector>

#include "broadcast/core/pes.h"
#include "media/audio/mpa/mpa_internal.h"
#include "media/audio/mpa/mpa_tables.h"

namespace {

int g_failures = 0;
#define CHECK(c)                                                              \
    do {                                                                      \
        if (!(c)) {                                                           \
            std::fprintf(stderr, "%s:%d: CHECK(%s)\n", __FILE__, __LINE__, #c); \
            ++g_failures;                                                     \
        }                                                                     \
    } while (0)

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

uint8_t crc8(uint8_t crc, uint32_t v, uint32_t n)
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
    uint32_t side_bits_end = 0;            // first bit after the scale-factor selection
    std::vector<uint32_t> scf_bit;         // bit position of every scale factor
};

Built build(const Case& c, uint32_t seed)
{
    std::mt19937 rng(seed);
    const uint32_t bitrate = mpa_tab::kBitrate[c.id ? 0 : 1][1][c.bitrate_index];
    const uint32_t length = bitrate * 144000 / (c.id ? 48000 : 24000);
    Built b;
    b.frame.assign(length, 0);
    std::vector<uint8_t>& f = b.frame;
    f[0] = 0xFF;
    f[1] = static_cast<uint8_t>(0xE0 | c.id << 3 | 2 << 1);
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

int check_copy(const std::vector<uint8_t>& frame, uint32_t length)
{
    // An allocation of exactly `length` bytes, so any read past it is caught by ASan.
    std::vector<uint8_t> entry(frame.begin(), frame.begin() + length);
    return pes_mpa_frame_check(entry.data(), length);
}

void flip(std::vector<uint8_t>& f, uint32_t bit) { f[bit >> 3] ^= static_cast<uint8_t>(0x80 >> (bit & 7)); }

}  // namespace

int main()
{
    pes_lock_create();
    const Case cases[] = {
        {"48 kHz stereo 192 kbit/s", 1, 10, 1, 0, 0, mpa_tab::kL2TableA, 4},
        {"48 kHz joint stereo 128 kbit/s", 1, 8, 1, 1, 1, mpa_tab::kL2TableA, 4},
        {"48 kHz mono 48 kbit/s", 1, 2, 1, 3, 0, mpa_tab::kL2TableC, 2},
        {"32 kHz mono 56 kbit/s", 1, 3, 2, 3, 0, mpa_tab::kL2TableA, 4},
        {"44.1 kHz stereo 256 kbit/s", 1, 12, 0, 0, 0, mpa_tab::kL2TableB, 4},
        {"24 kHz stereo 64 kbit/s", 0, 8, 1, 0, 0, mpa_tab::kL2TableLsf, 4},
    };
    for (const Case& c : cases) {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            Built b = build(c, seed);
            const uint32_t n = static_cast<uint32_t>(b.frame.size());
            if (pes_mpa_frame_check(b.frame.data(), n) != 1) {
                std::fprintf(stderr, "%s seed %u: good frame refused\n", c.name, seed);
                ++g_failures;
                continue;
            }
            // A longer entry (the next frame follows) is fine; a shorter one is refused
            // without reading past its end.
            std::vector<uint8_t> longer = b.frame;
            longer.resize(n + 100, 0x55);
            CHECK(pes_mpa_frame_check(longer.data(), n + 100) == 1);
            for (uint32_t cut : {n - 1, n - 3, n / 2, 7u, 6u})
                CHECK(check_copy(b.frame, cut) == 0);
            // Any side-information bit is covered by the CRC-16.
            std::vector<uint8_t> bad = b.frame;
            flip(bad, 48 + (seed * 7) % (b.side_bits_end - 48));
            CHECK(pes_mpa_frame_check(bad.data(), n) == 0);
            // The original/copy bit: unused by the layout, covered by the CRC.
            bad = b.frame;
            bad[3] ^= 0x04;
            CHECK(pes_mpa_frame_check(bad.data(), n) == 0);
            // Damaged check byte.
            bad = b.frame;
            bad[n - 3 - (seed % c.groups)] ^= 0x01;
            CHECK(pes_mpa_frame_check(bad.data(), n) == 0);
            if (!b.scf_bit.empty()) {
                const uint32_t at = b.scf_bit[seed % b.scf_bit.size()];
                bad = b.frame;
                flip(bad, at + 5);  // least significant bit: not covered
                CHECK(pes_mpa_frame_check(bad.data(), n) == 1);
            }
        }
    }
    // A most significant scale-factor bit in a checked group is caught.
    {
        Built b = build(cases[0], 99);
        CHECK(!b.scf_bit.empty());
        flip(b.frame, b.scf_bit[0]);
        CHECK(pes_mpa_frame_check(b.frame.data(), static_cast<uint32_t>(b.frame.size())) == 0);
    }
    // Frames that cannot be checked.
    {
        Built b = build(cases[0], 5);
        struct Bad { const char* name; int byte; uint8_t value; };
        const Bad bad[] = {
            {"no CRC", 1, 0xFD},         {"layer III", 1, 0xFA}, {"layer I", 1, 0xFE},
            {"bitrate 15", 2, 0xF4},     {"free format", 2, 0x04}, {"sampling 3", 2, 0xAC},
            {"no sync", 0, 0xFE},
        };
        for (const Bad& x : bad) {
            std::vector<uint8_t> f = b.frame;
            f[x.byte] = x.value;
            if (pes_mpa_frame_check(f.data(), static_cast<uint32_t>(f.size())) != 2) {
                std::fprintf(stderr, "%s: expected 2\n", x.name);
                ++g_failures;
            }
        }
        for (uint32_t n = 0; n < 6; ++n)
            CHECK(check_copy(b.frame, n) == 2);
    }
    // Damaged frames of every length, each in an allocation of exactly that length:
    // whatever the bytes say, nothing is read past the entry.
    {
        std::mt19937 rng(7);
        for (int i = 0; i < 3000; ++i) {
            const Case& c = cases[rng() % std::size(cases)];
            Built b = build(c, rng());
            for (int k = rng() % 4; k >= 0; --k)
                b.frame[rng() % b.frame.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            const uint32_t cut = static_cast<uint32_t>(rng() % (b.frame.size() + 1));
            const int r = check_copy(b.frame, cut);
            CHECK(r == 0 || r == 1 || r == 2);
        }
    }
    pes_lock_close();
    if (g_failures)
        std::fprintf(stderr, "%d failures\n", g_failures);
    return g_failures ? 1 : 0;
}
