// Layer II frame check of the stored-file audio path. Frames are written bit by bit
// here; their CRC-16 comes from the audio decoder's own CRC routine, so the check is
// held against a second implementation of the header and side-information coverage.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <vector>

#include "media/audio/mpa/mpa_internal.h"
#include "media/audio/mpa/mpa_tables.h"
#include "media/play/pes.h"
#include "mpa_frames.h"

namespace {

using namespace mpa_frames;

int g_failures = 0;
#define CHECK(c)                                                                                                       \
    do {                                                                                                               \
        if (!(c)) {                                                                                                    \
            std::fprintf(stderr, "%s:%d: CHECK(%s)\n", __FILE__, __LINE__, #c);                                        \
            ++g_failures;                                                                                              \
        }                                                                                                              \
    } while (0)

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
        struct Bad {
            const char* name;
            int byte;
            uint8_t value;
        };
        const Bad bad[] = {
            {"no CRC", 1, 0xFD},      {"layer III", 1, 0xFA},  {"layer I", 1, 0xFE}, {"bitrate 15", 2, 0xF4},
            {"free format", 2, 0x04}, {"sampling 3", 2, 0xAC}, {"no sync", 0, 0xFE},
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
