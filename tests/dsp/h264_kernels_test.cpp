// The sample kernels and the CAVLC residual syntax on hand-computed cases: the
// clipping and rounding paths, the bounds that keep a block inside itself, and the
// edge clamping of motion compensation against a plane padded by replication.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>

#include "dsp/bitreader.h"
#include "dsp/cavlc.h"
#include "dsp/cavlc_fast.h"
#include "dsp/nal_scan.h"
#include "dsp/h264_deblock.h"
#include "dsp/h264_intra.h"
#include "dsp/h264_kernels.h"
#include "dsp/h264_mc.h"
#include "dsp/h264_transform.h"
#include "testsupport.h"

namespace {

using namespace dsp::h264;

// ---- bit reader

std::vector<uint8_t> bits_to_bytes(const std::string& bits)
{
    std::vector<uint8_t> b((bits.size() + 7) / 8 + 1);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            b[i / 8] |= uint8_t(0x80 >> (i % 8));
    b.pop_back();
    return b;
}

TEST(BitReader, ExpGolombAndBounds)
{
    auto bytes = bits_to_bytes("1"
                               "010"
                               "011"
                               "00100"
                               "00000000000000000000000000000001"
                               "1111111111111111111111111111111");
    dsp::BitReader br;
    br.init(bytes.data(), bytes.size());
    uint32_t v;
    int32_t s;
    ASSERT_TRUE(dsp::read_ue(br, &v));
    EXPECT_EQ(v, 0u);
    ASSERT_TRUE(dsp::read_se(br, &s));
    EXPECT_EQ(s, 1);
    ASSERT_TRUE(dsp::read_se(br, &s));
    EXPECT_EQ(s, -1);
    ASSERT_TRUE(dsp::read_ue(br, &v));
    EXPECT_EQ(v, 3u);
    ASSERT_TRUE(dsp::read_ue(br, &v));  // 31 leading zeros: the largest value
    EXPECT_EQ(v, 0xFFFFFFFEu);
    uint8_t zeros[6] = {};
    br.init(zeros, sizeof zeros);
    EXPECT_FALSE(dsp::read_ue(br, &v));  // 32 zeros or more: no code
    uint8_t one[1] = {0x01};             // the prefix runs past the end
    br.init(one, 1);
    EXPECT_FALSE(dsp::read_ue(br, &v) && !br.overrun);
    br.init(one, 1);
    br.get(16);
    EXPECT_TRUE(br.overrun);
}

// ---- CAVLC

std::string code_of(const std::string& file, const std::vector<std::string>& key)
{
    std::ifstream in(qvtest::tables("h264/" + file));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        std::vector<std::string> f;
        std::string x;
        while (ls >> x)
            f.push_back(x);
        if (std::equal(key.begin(), key.end(), f.begin()))
            return f.back();
    }
    ADD_FAILURE() << "no code " << file;
    return "";
}

int decode(const std::string& bits, int nc, int max, CavlcBlock* b)
{
    auto bytes = bits_to_bytes(bits + "1");
    dsp::BitReader br;
    br.init(bytes.data(), bytes.size());
    return read_residual_block(br, nc, max, b);
}

TEST(Cavlc, CountsThatDoNotFitTheBlockAreRefused)
{
    CavlcBlock b;
    // TotalCoeff 16 in a 15-coefficient block
    EXPECT_EQ(decode(code_of("h264_coeff_token.txt", {"0", "3", "16"}) + "000" + std::string(13, '1'), 0, 15, &b), -1);
    // one trailing one with 15 zeros before it: fits 16 coefficients, not 15
    std::string one_t1 =
        code_of("h264_coeff_token.txt", {"0", "1", "1"}) + "0" + code_of("h264_total_zeros_4x4.txt", {"1", "15"});
    EXPECT_EQ(decode(one_t1, 0, 15, &b), -1);
    ASSERT_EQ(decode(one_t1, 0, 16, &b), 1);
    int32_t coeffs[16] = {};
    place_coefficients(b, 0, coeffs);
    EXPECT_EQ(coeffs[15], 1);
    // chroma DC: total_zeros beyond 4 - TotalCoeff cannot be coded; 4 coefficients fit
    EXPECT_EQ(decode(code_of("h264_coeff_token.txt", {"-1", "0", "4"}) + "0000" + "1010101010101010", -1, 4, &b), 4);
}

TEST(Cavlc, LevelEscapes)
{
    std::string token = code_of("h264_coeff_token.txt", {"0", "0", "1"});
    std::string tz0 = code_of("h264_total_zeros_4x4.txt", {"1", "0"});
    CavlcBlock b;
    // level_prefix 15 with a 12-bit suffix: 15 + 15 + suffix, plus 2 for the first
    // non-trailing-one level
    ASSERT_EQ(decode(token + std::string(15, '0') + "1" + "000000000000" + tz0, 0, 16, &b), 1);
    EXPECT_EQ(b.level[0], 17);
    ASSERT_EQ(decode(token + std::string(15, '0') + "1" + "111111111111" + tz0, 0, 16, &b), 1);
    EXPECT_EQ(b.level[0], -2064);
    // a prefix of 16 belongs to higher bit depths only
    EXPECT_EQ(decode(token + std::string(16, '0') + "1" + "0000000000000" + tz0, 0, 16, &b), -1);
}

// 1 to 12 bytes whose bits are set with the given chance (percent).
std::vector<uint8_t> random_bits(std::mt19937& rng, int density)
{
    std::vector<uint8_t> bytes(1 + rng() % 12);
    for (uint8_t& b : bytes)
        for (int bit = 0; bit < 8; ++bit)
            if (int(rng() % 100) < density)
                b |= uint8_t(0x80 >> bit);
    return bytes;
}

// The table-driven reader against the plain one, code by code: random bit strings of
// every density (dense ones give short codes, sparse ones long level prefixes and the
// escapes), short enough that many run past their end, for every class of nC and
// block size. Both must agree on the result, the bits taken and every level and run.
TEST(Cavlc, FastReaderEqualsThePlainOne)
{
    std::mt19937 rng(31);
    const struct {
        int nc, max;
    } kinds[] = {{0, 16}, {1, 15}, {2, 16}, {3, 15}, {5, 16}, {8, 16}, {12, 15}, {-1, 4}};
    int decoded = 0;
    for (int density : {50, 25, 10, 3})
        for (int trial = 0; trial < 20000; ++trial) {
            const std::vector<uint8_t> bytes = random_bits(rng, density);
            const auto& k = kinds[rng() % std::size(kinds)];
            dsp::BitReader fast, plain;
            fast.init(bytes.data(), bytes.size());
            plain.init(bytes.data(), bytes.size());
            const size_t skip = rng() % 8;
            fast.skip(skip);
            plain.skip(skip);
            CavlcBlock a, b;
            const int ra = read_residual_block(fast, k.nc, k.max, &a);
            const int rb = read_residual_block_plain(plain, k.nc, k.max, &b);
            ASSERT_EQ(ra, rb) << "nC " << k.nc << " density " << density << " trial " << trial;
            ASSERT_EQ(fast.pos, plain.pos);
            ASSERT_EQ(fast.overrun, plain.overrun);
            for (int i = 0; i < ra; ++i) {
                ASSERT_EQ(a.level[i], b.level[i]) << "level " << i;
                ASSERT_EQ(a.run[i], b.run[i]) << "run " << i;
            }
            decoded += ra > 0;
        }
    EXPECT_GT(decoded, 10000) << "too few blocks decoded to compare";
}

// The reader that writes dequantised coefficients straight into a block (in the form
// that takes empty blocks inline) against the plain reader followed by placement and
// scaling: random bit strings as above, blocks
// of every kind and start (the AC blocks start at scan position 1), zigzag and plain
// order, factors of low and the highest QP and none. A block without coefficients
// must leave the block and *last alone; a decoded one must give the same bits taken,
// block and highest position.
TEST(Cavlc, BlockReaderEqualsThePlainOne)
{
    std::mt19937 rng(7);
    const struct {
        int nc, max, start;
    } kinds[] = {{0, 16, 0}, {1, 15, 1},  {2, 16, 0},  {3, 15, 1}, {5, 16, 0},
                 {8, 15, 1}, {12, 16, 0}, {16, 15, 1}, {-1, 4, 0}};
    uint8_t in_order[16];
    for (int i = 0; i < 16; ++i)
        in_order[i] = uint8_t(i);
    int32_t muls[3][16];
    for (int p = 0; p < 16; ++p) {
        muls[0][p] = kLevelScale[0][p];
        muls[1][p] = kLevelScale[51 % 6][p] << (51 / 6);
        muls[2][p] = 1;
    }
    int decoded = 0, clamped = 0;
    for (int density : {50, 25, 10, 3})
        for (int trial = 0; trial < 20000; ++trial) {
            const std::vector<uint8_t> bytes = random_bits(rng, density);
            const auto& k = kinds[rng() % std::size(kinds)];
            const uint8_t* scan = rng() % 2 ? kZigzag4x4 : in_order;
            const int32_t* mul = muls[rng() % 3];
            dsp::BitReader fast, plain;
            fast.init(bytes.data(), bytes.size());
            plain.init(bytes.data(), bytes.size());
            const size_t skip = rng() % 8;
            fast.skip(skip);
            plain.skip(skip);
            int32_t a[16], b[16];
            std::fill(a, a + 16, 77);
            std::fill(b, b + 16, 77);
            int last_a = -5, last_b = -5;
            const int ra = read_residual_coeffs_inline(fast, k.nc, k.max, k.start, scan, mul, a, &last_a);
            const int rb = read_residual_coeffs_plain(plain, k.nc, k.max, k.start, scan, mul, b, &last_b);
            ASSERT_EQ(ra, rb) << "nC " << k.nc << " density " << density << " trial " << trial;
            ASSERT_EQ(fast.pos, plain.pos);
            ASSERT_EQ(fast.overrun, plain.overrun);
            if (ra < 0)
                continue;
            ASSERT_EQ(last_a, last_b);
            for (int i = 0; i < 16; ++i) {
                ASSERT_EQ(a[i], b[i]) << "coefficient " << i << " trial " << trial;
                clamped += a[i] == (1 << 21) || a[i] == -(1 << 21);
            }
            if (ra == 0) {
                EXPECT_EQ(a[0], 77);
                EXPECT_EQ(last_a, -5);
            }
            decoded += ra > 0;
        }
    EXPECT_GT(decoded, 10000) << "too few blocks decoded to compare";
    EXPECT_GT(clamped, 0) << "no level large enough to reach the bound";
}

// A macroblock's residual read as the accelerator driver reads it: blocks one after
// another through one bit cache (cavlc_fast.h), each cache loaded afresh, empty blocks
// taken without the full reader, and a read past the end found only once at the end.
// Against the plain reader block by block on one BitReader: while the plain reader
// accepts a block, both must give the same count, bits taken, levels and runs (an
// empty block leaves its CavlcBlock alone); once it refuses one, the fast form must
// refuse it too or have run past the end. Strings of up to 40 bytes, so that many
// blocks fit and the cache is loaded near the end of the buffer, some starting from a
// reader that had already run past its end.
TEST(Cavlc, BlocksInARowEqualThePlainReader)
{
    std::mt19937 rng(11);
    const struct {
        int nc, max;
    } kinds[] = {{0, 16}, {1, 15}, {2, 16}, {3, 15}, {4, 16}, {7, 15}, {8, 16}, {13, 15}, {16, 16}, {-1, 4}};
    int blocks = 0, empty = 0, ended = 0;
    for (int density : {50, 35, 20, 8})
        for (int trial = 0; trial < 4000; ++trial) {
            std::vector<uint8_t> bytes = random_bits(rng, density);
            for (int more = rng() % 4; more > 0; --more) {
                const std::vector<uint8_t> b = random_bits(rng, density);
                bytes.insert(bytes.end(), b.begin(), b.end());
            }
            dsp::BitReader plain, fast;
            plain.init(bytes.data(), bytes.size());
            plain.skip(rng() % 8);
            if (rng() % 20 == 0)
                plain.skip(bytes.size() * 8);  // already past the end
            fast = plain;
            dsp::h264::cavlc_fast::CacheBits bits(fast);
            bool refused = false;
            for (int blk = 0; blk < 27; ++blk) {
                const auto& k = kinds[rng() % std::size(kinds)];
                CavlcBlock a, b;
                a.total_coeff = 99;
                const int rb = read_residual_block_plain(plain, k.nc, k.max, &b);
                const int ra = dsp::h264::cavlc_fast::read_pairs(bits, k.nc, k.max, &a);
                if (rb < 0) {
                    ASSERT_TRUE(ra < 0 || bits.overrun()) << "trial " << trial << " block " << blk;
                    refused = true;
                    break;
                }
                ASSERT_EQ(ra, rb) << "nC " << k.nc << " trial " << trial << " block " << blk;
                ASSERT_EQ(bits.pos(), plain.pos);
                if (ra == 0) {
                    ASSERT_EQ(a.total_coeff, 99) << "an empty block was written";
                    ++empty;
                }
                for (int i = 0; i < ra; ++i) {
                    ASSERT_EQ(a.level[i], b.level[i]) << "level " << i;
                    ASSERT_EQ(a.run[i], b.run[i]) << "run " << i;
                }
                ++blocks;
            }
            bits.finish(fast);
            if (!refused) {
                ASSERT_EQ(fast.pos, plain.pos);
                ASSERT_EQ(fast.overrun, plain.overrun);
            } else {
                ++ended;
            }
        }
    EXPECT_GT(blocks, 20000) << "too few blocks compared";
    EXPECT_GT(empty, 2000);
    EXPECT_GT(ended, 1000);
}

// Blocks built code by code with the runs that reading run_before two codes at a time
// must get right: more than six zeros left with codes too long to share eight bits
// (the first code alone, or the second after a short first), a pair whose second
// coefficient is the block's last (its code is not there), the zeros running out before
// the coefficients do, many short codes in a row, blocks that have no total_zeros
// (as many coefficients as places), chroma DC, and a run naming more zeros than are left.
// Every form of the reader must give the runs the block was built from and take all its
// bits, or refuse it as the plain reader does.
TEST(Cavlc, BuiltBlocksWithEveryKindOfRun)
{
    const struct {
        int total, max, zeros;
        std::vector<int> runs;  // as coded, while zeros are left
        bool valid;
    } cases[] = {
        {2, 16, 14, {14}, true},
        {3, 16, 13, {0, 10}, true},
        {4, 16, 12, {9, 0, 2}, true},
        {5, 16, 11, {7, 4}, true},
        {3, 15, 12, {0, 11}, true},
        {6, 16, 10, {0, 0, 0, 0, 0}, true},
        {8, 16, 8, {0, 0, 0, 0, 0, 0, 0}, true},
        {10, 16, 6, {0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {14, 15, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
        {16, 16, 0, {}, true},
        {15, 15, 0, {}, true},
        {2, 4, 2, {1}, true},
        {3, 4, 1, {0, 1}, true},
        {4, 4, 0, {}, true},
        {3, 16, 8, {13}, false},
        {4, 16, 9, {0, 12}, false},
        {5, 16, 9, {0, 0, 12}, false},
        {4, 16, 7, {0, 8}, false},
    };
    for (const auto& c : cases) {
        const bool dc = c.max == 4;
        const int t1 = std::min(c.total, 3);
        // all levels +1: the trailing ones' signs, then level_prefix 0 with suffixLength
        // 0 for the first level and 1 after it
        std::string bits =
            code_of("h264_coeff_token.txt", {dc ? "-1" : "0", std::to_string(t1), std::to_string(c.total)});
        bits += std::string(static_cast<size_t>(t1), '0');
        for (int i = t1; i < c.total; ++i)
            bits += i == t1 ? "1" : "10";
        if (c.total < c.max)
            bits += code_of(dc ? "h264_total_zeros_chroma_dc420.txt" : "h264_total_zeros_4x4.txt",
                            {std::to_string(c.total), std::to_string(c.zeros)});
        int left = c.zeros;
        std::vector<int> want(static_cast<size_t>(c.total), 0);
        for (size_t k = 0; k < c.runs.size(); ++k) {
            bits += code_of("h264_run_before.txt", {std::to_string(std::min(left, 7)), std::to_string(c.runs[k])});
            want[k] = c.runs[k];
            left -= c.runs[k];
        }
        want.back() = left;
        const size_t length = bits.size();
        SCOPED_TRACE(bits);
        const auto bytes = bits_to_bytes(bits + "1011011100101");
        dsp::BitReader plain, fast, rows, block;
        plain.init(bytes.data(), bytes.size());
        fast = rows = block = plain;
        CavlcBlock a, b, p;
        const int rp = read_residual_block_plain(plain, dc ? -1 : 0, c.max, &p);
        const int ra = read_residual_block(fast, dc ? -1 : 0, c.max, &a);
        dsp::h264::cavlc_fast::CacheBits cache(rows);
        const int rb = dsp::h264::cavlc_fast::read_pairs(cache, dc ? -1 : 0, c.max, &b);
        cache.finish(rows);
        uint8_t in_order[16];
        int32_t ones[16], got[16];
        for (int i = 0; i < 16; ++i) {
            in_order[i] = uint8_t(i);
            ones[i] = 1;
        }
        int last = -1;
        const int rc = read_residual_coeffs(block, dc ? -1 : 0, c.max, 0, in_order, ones, got, &last);
        if (!c.valid) {
            EXPECT_EQ(rp, -1);
            EXPECT_EQ(ra, -1);
            EXPECT_EQ(rb, -1);
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(fast.pos, plain.pos);
            continue;
        }
        ASSERT_EQ(rp, c.total);
        ASSERT_EQ(ra, c.total);
        ASSERT_EQ(rb, c.total);
        ASSERT_EQ(rc, c.total);
        EXPECT_EQ(plain.pos, length);
        EXPECT_EQ(fast.pos, length);
        EXPECT_EQ(rows.pos, length);
        EXPECT_EQ(block.pos, length);
        int32_t placed[16] = {};
        place_coefficients(p, 0, placed);
        for (int i = 0; i < c.total; ++i) {
            EXPECT_EQ(p.run[i], want[static_cast<size_t>(i)]) << "coefficient " << i;
            EXPECT_EQ(a.run[i], want[static_cast<size_t>(i)]) << "coefficient " << i;
            EXPECT_EQ(b.run[i], want[static_cast<size_t>(i)]) << "coefficient " << i;
            EXPECT_EQ(a.level[i], 1);
        }
        for (int k = 0; k < c.max; ++k)
            EXPECT_EQ(got[k], placed[k]) << "position " << k;
    }
}

// The piece of payload that needs no unescaping, found sixteen bytes at a time, against
// the byte-by-byte form, on payloads from all zeros to none, with 00 00 03 and 00 00 01
// here and there, at every start and length.
TEST(NalScan, EscapeFreeEqualsThePlainForm)
{
    std::mt19937 rng(17);
    int long_runs = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        std::vector<uint8_t> b(size_t(1 + rng() % 120));
        const int zero_share = int(rng() % 40);
        for (uint8_t& v : b)
            v = int(rng() % 100) < zero_share ? 0 : uint8_t(1 + rng() % 255);
        for (int k = int(rng() % 3); k > 0; --k) {
            const size_t at = rng() % b.size();
            const uint8_t pattern[3] = {0, 0, uint8_t(rng() % 2 ? 3 : 1)};
            for (size_t i = 0; i < 3 && at + i < b.size(); ++i)
                b[at + i] = pattern[i];
        }
        const size_t start = rng() % b.size();
        const size_t plain = dsp::escape_free_plain(b.data() + start, b.size() - start);
        for (Level lv : {Level::kPlain, Level::kSse2, Level::kAvx2}) {
            if (const Kernels* k = kernels_for(lv)) {
                ASSERT_EQ(k->escape_free(b.data() + start, b.size() - start), plain)
                    << level_name(lv) << " trial " << trial;
            }
        }
        ASSERT_EQ(dsp::escape_free(b.data() + start, b.size() - start), plain) << "trial " << trial;
        long_runs += plain >= 32;
    }
    EXPECT_GT(long_runs, 100);
}

// ---- intra prediction

TEST(IntraPrediction, PlaneOnFlatNeighboursIsFlatAndClips)
{
    uint8_t top[17], left[16], out[16 * 16];
    std::fill(top, top + 17, 200);
    std::fill(left, left + 16, 200);
    pred16x16(out, 16, kI16Plane, top, left, 200, 3);
    for (uint8_t v : out)
        EXPECT_EQ(v, 200);
    // a steep slope clips at both ends instead of wrapping
    for (int i = 0; i < 16; ++i)
        top[i] = left[i] = uint8_t(i < 8 ? 0 : 255);
    pred16x16(out, 16, kI16Plane, top, left, 0, 3);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[255], 255);
}

TEST(IntraPrediction, DiagonalDownLeftWithoutTopRight)
{
    uint8_t top[8] = {10, 20, 30, 40, 40, 40, 40, 40}, left[4] = {0, 0, 0, 0}, out[16];
    pred4x4(out, 4, kI4DDL, top, left, 0, 3);
    EXPECT_EQ(out[0], (10 + 2 * 20 + 30 + 2) >> 2);
    EXPECT_EQ(out[15], 40);
    EXPECT_EQ(out[3 * 4 + 0], (40 + 2 * 40 + 40 + 2) >> 2);
}

TEST(IntraPrediction, HorizontalUpSpreadsTheLeftColumnDownwards)
{
    // Worked by hand from the mode's rule (z = x + 2y: even z the mean of two left
    // neighbours, odd z the 1-2-1 filter of three, z 5 the last pair, beyond it the
    // last neighbour); the top row plays no part.
    uint8_t top[8] = {255, 255, 255, 255, 255, 255, 255, 255}, left[4] = {10, 30, 70, 150}, out[16];
    pred4x4(out, 4, kI4HU, top, left, 255, 3);
    const uint8_t want[16] = {20, 35, 50, 80, 50, 80, 110, 130, 110, 130, 150, 150, 150, 150, 150, 150};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], want[i]) << "x " << i % 4 << " y " << i / 4;
}

TEST(IntraPrediction, ChromaDcQuartersFollowTheirNeighbours)
{
    uint8_t top[8] = {10, 10, 10, 10, 50, 50, 50, 50}, left[8] = {20, 20, 20, 20, 60, 60, 60, 60}, out[64];
    struct {
        unsigned avail;
        int q[4];  // top-left, top-right, bottom-left, bottom-right
    } cases[] = {
        {kAvailTop, {10, 50, 10, 50}},
        {kAvailLeft, {20, 20, 60, 60}},
        {kAvailTop | kAvailLeft, {15, 50, 60, 55}},
        {0, {128, 128, 128, 128}},
    };
    for (auto& c : cases) {
        pred_chroma8x8(out, 8, kIcDC, top, left, 0, c.avail);
        EXPECT_EQ(out[0], c.q[0]) << c.avail;
        EXPECT_EQ(out[7], c.q[1]) << c.avail;
        EXPECT_EQ(out[56], c.q[2]) << c.avail;
        EXPECT_EQ(out[63], c.q[3]) << c.avail;
    }
}

// ---- transforms

// The DC-only path and the separable interpolation against the plain forms, on random
// samples and on patterns that drive every intermediate to its extremes.
void check_mc_and_transforms(const Kernels& k, const char* level)
{
    SCOPED_TRACE(level);
    std::mt19937 rng(3);
    std::vector<uint8_t> src(40 * 40), a(16 * 16), b(16 * 16);
    // every width a partition can have, and some no partition has (the other paths)
    static const int kSizes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4},  {4, 8}, {4, 4},
                                    {16, 1},  {16, 5}, {8, 2},  {8, 3}, {12, 5}, {1, 3}};
    for (int pattern = 0; pattern < 7; ++pattern) {
        for (int i = 0; i < 40 * 40; ++i) {
            int x = i % 40, y = i / 40;
            // rows whose horizontal sums reach their largest (10710) or smallest (-2550)
            // value every sixth sample, stacked so that the centre sums reach their ends
            const bool top_row = (x % 6 == 0 || x % 6 == 2 || x % 6 == 3 || x % 6 == 5);
            const bool big_row = y % 6 != 1 && y % 6 != 4;
            switch (pattern) {
            case 0: src[i] = uint8_t(rng()); break;
            case 1: src[i] = (x + y) & 1 ? 255 : 0; break;  // checkerboard
            case 2: src[i] = (x / 2 + y / 3) & 1 ? 255 : 0; break;
            case 3: src[i] = x & 1 ? 0 : 255; break;  // columns
            case 4: src[i] = y & 1 ? 0 : 255; break;  // rows
            case 5: src[i] = top_row == big_row ? 255 : 0; break;
            default: src[i] = uint8_t(rng() & 1 ? 255 : 0); break;
            }
        }
        for (int f = 0; f < 16; ++f)
            for (auto [w, h] : kSizes)
                for (int shift = 0; shift < (pattern == 5 ? 6 : 2); ++shift) {
                    const uint8_t* at = src.data() + (8 + shift / 2) * 40 + 8 + (f & 1) + shift;
                    std::fill(a.begin(), a.end(), 1);
                    std::fill(b.begin(), b.end(), 1);
                    k.luma_core(a.data(), 16, at, 40, f & 3, f >> 2, w, h);
                    mc_luma_core_ref(b.data(), 16, at, 40, f & 3, f >> 2, w, h);
                    ASSERT_EQ(a, b) << pattern << " " << f << " " << w << "x" << h;
                }
        // chroma: the vector form (widths 8, 4 and 2) against the portable form, which is the
        // weighted sum as written
        for (int f = 0; f < 64; ++f)
            for (auto [w, h] : {std::pair{8, 8}, {8, 4}, {4, 8}, {4, 4}, {4, 2}, {2, 4}, {2, 2}, {6, 3}, {1, 1}}) {
                const uint8_t* at = src.data() + 8 * 40 + 8 + (f & 1);
                std::fill(a.begin(), a.end(), 1);
                std::fill(b.begin(), b.end(), 1);
                k.chroma_core(a.data(), 16, at, 40, f & 7, f >> 3, w, h);
                mc_chroma_core_c(b.data(), 16, at, 40, f & 7, f >> 3, w, h);
                ASSERT_EQ(a, b) << pattern << " chroma " << f << " " << w << "x" << h;
                {
                    // both planes at once: the second plane another part of the pattern
                    const uint8_t* at_v = src.data() + 17 * 40 + 3 + (f & 2);
                    std::vector<uint8_t> u2(a.size(), 1), v2(a.size(), 1), v1(a.size(), 1);
                    k.chroma_core2(u2.data(), v2.data(), 16, at, at_v, 40, f & 7, f >> 3, w, h);
                    mc_chroma_core_c(v1.data(), 16, at_v, 40, f & 7, f >> 3, w, h);
                    ASSERT_EQ(u2, b) << pattern << " two-plane chroma " << f << " " << w << "x" << h;
                    ASSERT_EQ(v2, v1) << pattern << " two-plane chroma (second) " << f << " " << w << "x" << h;
                }
                const int xf = f & 7, yf = f >> 3;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const uint8_t* s0 = at + y * 40 + x;
                        int v = ((8 - xf) * (8 - yf) * s0[0] + xf * (8 - yf) * s0[1] + (8 - xf) * yf * s0[40] +
                                 xf * yf * s0[41] + 32) >>
                                6;
                        ASSERT_EQ(b[y * 16 + x], v) << pattern << " chroma " << f << " " << x << "," << y;
                    }
            }
    }
    // the vector transform against the portable one: small residuals, large ones that
    // clip, and the bounds of a dequantised coefficient (whose sums leave 16 bits)
    for (int round = 0; round < 3000; ++round) {
        const int range = round < 1000 ? 600 : (round < 2000 ? 20000 : (1 << 21));
        int32_t d1[16], d2[16];
        uint8_t p1[4 * 7], p2[4 * 7];
        for (int i = 0; i < 16; ++i) {
            int v = int(rng() % uint32_t(2 * range + 1)) - range;
            if (round % 7 == 0 && i % 3 == 0)
                v = (i & 1) ? range : -range;
            d1[i] = d2[i] = rng() % 3 ? v : 0;
        }
        for (int i = 0; i < 4 * 7; ++i)
            p1[i] = p2[i] = uint8_t(rng());
        k.idct4x4_add(p1, 7, d1);
        idct4x4_add_c(p2, 7, d2);
        ASSERT_EQ(std::vector<uint8_t>(p1, p1 + 28), std::vector<uint8_t>(p2, p2 + 28)) << round;
    }
    // two blocks side by side in one pass against the portable form on each; the
    // samples around the 8 x 4 area stay as they were
    for (int round = 0; round < 3000; ++round) {
        const int range = round < 1000 ? 600 : (round < 2000 ? 20000 : (1 << 21));
        int32_t d[2][16], e[2][16];
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 16; ++i) {
                int v = int(rng() % uint32_t(2 * range + 1)) - range;
                if (round % 7 == 0 && i % 3 == 0)
                    v = (i & 1) ? range : -range;
                // one block DC-only now and then, as next to a block with more
                d[k][i] = e[k][i] = (rng() % 3 && !(round % 5 == k + 1 && i > 0)) ? v : 0;
            }
        uint8_t p1[6 * 11], p2[6 * 11];
        for (int i = 0; i < 6 * 11; ++i)
            p1[i] = p2[i] = uint8_t(rng());
        k.idct4x4_add_pair(p1 + 11 + 1, 11, d[0], d[1]);
        idct4x4_add_c(p2 + 11 + 1, 11, e[0]);
        idct4x4_add_c(p2 + 11 + 5, 11, e[1]);
        ASSERT_EQ(std::vector<uint8_t>(p1, p1 + 66), std::vector<uint8_t>(p2, p2 + 66)) << "pair " << round;
    }
    // the four blocks of an 8 x 8 area in one pass against the portable form on each,
    // some of them DC-only or empty; the samples around the area stay as they were
    for (int round = 0; round < 3000; ++round) {
        const int range = round < 1000 ? 600 : (round < 2000 ? 20000 : (1 << 21));
        int32_t d[64], e[4][16];
        for (int b = 0; b < 4; ++b) {
            const int style = (round + b) % 7;  // 0: empty, 1: DC only, else random
            for (int i = 0; i < 16; ++i) {
                int v = int(rng() % uint32_t(2 * range + 1)) - range;
                if (round % 5 == 0 && i % 3 == 0)
                    v = (i & 1) ? range : -range;
                if (style == 0 || (style == 1 && i > 0) || rng() % 3 == 0)
                    v = 0;
                d[16 * b + i] = e[b][i] = v;
            }
        }
        uint8_t p1[10 * 13], p2[10 * 13];
        for (int i = 0; i < 10 * 13; ++i)
            p1[i] = p2[i] = uint8_t(rng());
        k.idct4x4_add_quad(p1 + 13 + 1, 13, d);
        for (int b = 0; b < 4; ++b)
            idct4x4_add_c(p2 + 13 + 1 + (b >> 1) * 4 * 13 + (b & 1) * 4, 13, e[b]);
        ASSERT_EQ(std::vector<uint8_t>(p1, p1 + 130), std::vector<uint8_t>(p2, p2 + 130)) << "quad " << round;
    }
    for (int d0 : {-(1 << 21), -100000, -8192, -33, -32, 0, 31, 32, 95, 8192, 100000, 1 << 21}) {
        uint8_t p1[16], p2[16];
        for (int i = 0; i < 16; ++i)
            p1[i] = p2[i] = uint8_t(rng());
        int32_t d[16] = {d0};
        k.idct4x4_add(p1, 4, d);
        k.idct4x4_dc_add(p2, 4, d0);
        ASSERT_EQ(std::vector<uint8_t>(p1, p1 + 16), std::vector<uint8_t>(p2, p2 + 16)) << d0;
    }
    // four DC-only blocks of an 8 x 8 area in one pass, against each block alone
    static const int kDcs[] = {-(1 << 21), -100000, -8192, -33, -32, 0, 31, 32, 95, 8192, 100000, 1 << 21};
    for (int round = 0; round < 200; ++round) {
        int32_t dc[4];
        for (int32_t& d : dc)
            d = round < 100 ? kDcs[rng() % 12] : int32_t(rng() % 4001) - 2000;
        uint8_t p1[10 * 13], p2[10 * 13];
        for (int i = 0; i < 10 * 13; ++i)
            p1[i] = p2[i] = uint8_t(rng());
        k.idct4x4_dc_add_quad(p1 + 13 + 1, 13, dc);
        for (int b = 0; b < 4; ++b)
            idct4x4_dc_add_c(p2 + 13 + 1 + (b >> 1) * 4 * 13 + (b & 1) * 4, 13, dc[b]);
        ASSERT_EQ(std::vector<uint8_t>(p1, p1 + 130), std::vector<uint8_t>(p2, p2 + 130)) << "quad " << round;
    }
}

// Every table this processor runs, entry by entry, against the plain forms.
TEST(FastKernels, EqualTheirPlainForms)
{
    for (Level lv : {Level::kPlain, Level::kSse2, Level::kAvx2}) {
        const Kernels* k = kernels_for(lv);
        std::printf("%s kernels: %s\n", level_name(lv), k ? "tested" : "not on this processor");
        if (k != nullptr)
            check_mc_and_transforms(*k, level_name(lv));
    }
}

TEST(Transforms, DcOnlyAndScaling)
{
    uint8_t px[16];
    std::fill(px, px + 16, 250);
    int32_t d[16] = {64 * 9};
    idct4x4_add(px, 4, d);
    for (uint8_t v : px)
        EXPECT_EQ(v, 255);  // 250 + 9 clips
    int32_t c4[4] = {4, 0, 0, 0}, dc4[4];
    chroma_dc_dequant(c4, 0, dc4);
    for (int v : dc4)
        EXPECT_EQ(v, (4 * 10) >> 1);
    int32_t c16[16] = {1}, dc16[16];
    luma_dc_dequant(c16, 0, dc16);
    for (int v : dc16)
        EXPECT_EQ(v, (10 + 2) >> 2);
    luma_dc_dequant(c16, 51, dc16);
    EXPECT_EQ(dc16[0], (14 << 8) >> 2);
    // a level far outside any conforming stream stays bounded
    EXPECT_EQ(dequant(32767, 51, 5), 1 << 21);
}

// The luma DC transform in 32 bits against its plain 64-bit form, at every QP: levels
// small, at the 16-bit ends, at the bound of 2^17 and far beyond it (the sums then pass
// the 32-bit product's limit, and the plain way is taken).
TEST(Transforms, LumaDcEqualsItsPlainForm)
{
    std::mt19937 rng(5);
    for (int trial = 0; trial < 4000; ++trial) {
        const int style = trial % 4;
        int32_t c[16];
        for (int32_t& v : c) {
            const uint32_t pick = rng() % 8;
            v = style == 0   ? int32_t(rng() % 41) - 20
                : style == 1 ? int32_t(rng() % 65536) - 32768
                : pick == 0  ? (rng() % 2 ? INT32_MAX : INT32_MIN)
                : pick == 1  ? (rng() % 2 ? 1 << 17 : -(1 << 17))
                : pick < 4   ? int32_t(rng() % (1u << 20)) - (1 << 19)
                             : int32_t(rng() % 2001) - 1000;
        }
        const int qp = int(trial % 52);
        int32_t fast[16], plain[16];
        luma_dc_dequant(c, qp, fast);
        luma_dc_dequant_plain(c, qp, plain);
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(fast[i], plain[i]) << "trial " << trial << " qp " << qp << " at " << i;
    }
}

// ---- motion compensation

TEST(Interpolation, FlatAreaStaysFlatAtEveryPosition)
{
    std::vector<uint8_t> plane(32 * 32, 77);
    uint8_t out[16 * 16];
    for (int f = 0; f < 16; ++f) {
        mc_luma(out, 16, plane.data(), 32, 32, 32, 40 + (f & 3), 40 + (f >> 2), 16, 16);
        for (uint8_t v : out)
            ASSERT_EQ(v, 77);
    }
    for (int f = 0; f < 64; ++f) {
        mc_chroma(out, 8, plane.data(), 32, 32, 32, 40 + (f & 7), 40 + (f >> 3), 8, 8);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out[i], 77);
    }
}

// The centre half-sample position is one 2-D filter with a single rounding.
TEST(Interpolation, CentreFromUnroundedIntermediates)
{
    std::vector<uint8_t> plane(32 * 32, 0);
    plane[16 * 32 + 16] = 255;
    uint8_t out[8 * 8];
    // block at (12, 12) with the (2, 2) fraction: samples between 12.5 .. 19.5
    mc_luma(out, 8, plane.data(), 32, 32, 32, 4 * 12 + 2, 4 * 12 + 2, 8, 8);
    const int tap[6] = {1, -5, 20, 20, -5, 1};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // output (x, y) covers integer samples x + 12 - 2 .. x + 12 + 3
            int tx = 16 - (x + 12) + 2, ty = 16 - (y + 12) + 2;
            int v = 0;
            if (tx >= 0 && tx < 6 && ty >= 0 && ty < 6)
                v = tap[tx] * tap[ty] * 255;
            int expect = std::clamp((v + 512) >> 10, 0, 255);
            ASSERT_EQ(out[y * 8 + x], expect) << x << "," << y;
        }
}

// Fetching from a plane without margins equals fetching from the same plane padded by
// repeating its edges, at any position, however far outside.
void clamped_fetch_case(int w)
{
    const int h = 20, pad = 64;
    std::mt19937 rng(11);
    std::vector<uint8_t> plane(w * h), other(w * h);
    for (auto& v : plane)
        v = uint8_t(rng());
    for (auto& v : other)
        v = uint8_t(rng());
    const int pw = w + 2 * pad;
    std::vector<uint8_t> padded(pw * (h + 2 * pad));
    for (int y = 0; y < h + 2 * pad; ++y)
        for (int x = 0; x < pw; ++x)
            padded[y * pw + x] = plane[std::clamp(y - pad, 0, h - 1) * w + std::clamp(x - pad, 0, w - 1)];
    std::uniform_int_distribution<int> pos(-4 * 40, 4 * (w + 40));
    uint8_t a[16 * 16], b[16 * 16];
    // random positions, then blocks flush with each edge of the plane with a whole
    // sample in one direction or both (predicted from the plane without a copy): luma
    // blocks, and chroma blocks (half the size) at whole chroma samples
    // (16 rows too: a macroblock's luma, and its chroma at 8x8, are copied unrolled)
    struct EdgeCase {
        int px, py, bw, bh;
    };
    std::vector<EdgeCase> edge_cases;
    for (int bw : {16, 8, 4})
        for (int bh : {8, 16}) {
            for (int f : {0, 1, 2, 3})
                for (int xi : {0, w - bw})
                    for (int yi : {0, h - bh}) {
                        edge_cases.push_back({4 * xi + f, 4 * yi, bw, bh});
                        edge_cases.push_back({4 * xi, 4 * yi + f, bw, bh});
                    }
            for (int xi : {0, w - bw / 2})
                for (int yi : {0, h - bh / 2})
                    edge_cases.push_back({8 * xi, 8 * yi, bw, bh});
        }
    for (int i = 0; i < 2000 + int(edge_cases.size()); ++i) {
        const bool edge = i >= 2000;
        int px = edge ? edge_cases[i - 2000].px : pos(rng), py = edge ? edge_cases[i - 2000].py : pos(rng);
        int bw = (i % 3 == 0) ? 16 : (i % 3 == 1) ? 8 : 4, bh = (i % 5 == 4) ? 16 : (i & 2) ? 8 : 4;
        if (edge) {
            bw = edge_cases[i - 2000].bw;
            bh = edge_cases[i - 2000].bh;
        }
        mc_luma(a, 16, plane.data(), w, w, h, px, py, bw, bh);
        int xi = std::clamp(px >> 2, -(bw + 3), w + 2), yi = std::clamp(py >> 2, -(bh + 3), h + 2);
        mc_luma_core(b, 16, padded.data() + (yi + pad) * pw + xi + pad, pw, px & 3, py & 3, bw, bh);
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x)
                ASSERT_EQ(a[y * 16 + x], b[y * 16 + x]) << px << "," << py;
        uint8_t u2[16 * 16], v2[16 * 16], v1[16 * 16];
        mc_chroma2(u2, v2, 16, plane.data(), other.data(), w, w, h, px, py, bw / 2, bh / 2);
        mc_chroma(v1, 16, other.data(), w, w, h, px, py, bw / 2, bh / 2);
        mc_chroma(a, 16, plane.data(), w, w, h, px, py, bw / 2, bh / 2);
        for (int y = 0; y < bh / 2; ++y)
            for (int x = 0; x < bw / 2; ++x) {
                ASSERT_EQ(u2[y * 16 + x], a[y * 16 + x]) << "two planes " << px << "," << py;
                ASSERT_EQ(v2[y * 16 + x], v1[y * 16 + x]) << "two planes (second) " << px << "," << py;
            }
        xi = std::clamp(px >> 3, -(bw / 2 + 1), w);
        yi = std::clamp(py >> 3, -(bh / 2 + 1), h);
        mc_chroma_core(b, 16, padded.data() + (yi + pad) * pw + xi + pad, pw, px & 7, py & 7, bw / 2, bh / 2);
        for (int y = 0; y < bh / 2; ++y)
            for (int x = 0; x < bw / 2; ++x)
                ASSERT_EQ(a[y * 16 + x], b[y * 16 + x]) << px << "," << py;
    }
}

TEST(Interpolation, ClampedFetchEqualsPaddedPlane)
{
    // a plane wider than any fetch, and one narrower (a fetch then overhangs both sides)
    for (const int w : {24, 9}) {
        SCOPED_TRACE(w);
        ASSERT_NO_FATAL_FAILURE(clamped_fetch_case(w));
    }
}

// ---- edge filters

std::vector<uint8_t> step_edge(int p, int q)
{
    std::vector<uint8_t> v(16 * 8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            v[y * 8 + x] = uint8_t(x < 4 ? p : q);
    return v;
}

// The kernels read no sample beyond the two before and three after the block, and
// those only in a direction with a fraction (mc_luma relies on it at the picture's
// edge): each form predicts from a source of exactly that size (an overread shows
// under the address sanitizer), for every position and partition size.
TEST(Interpolation, ReadsOnlyTheSamplesAroundTheBlock)
{
    std::mt19937 rng(5);
    for (auto [w, h] : {std::pair{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}})
        for (int f = 0; f < 16; ++f) {
            const int mx = (f & 3) ? 2 : 0, my = (f >> 2) ? 2 : 0;
            const int stride = w + (mx ? 5 : 0);
            std::vector<uint8_t> src(size_t(stride) * size_t(h + (my ? 5 : 0)));
            for (auto& v : src)
                v = uint8_t(rng());
            const uint8_t* at = src.data() + my * stride + mx;
            std::vector<uint8_t> d(256, 1);
            mc_luma_core_ref(d.data(), 16, at, stride, f & 3, f >> 2, w, h);
            for (Level lv : {Level::kPlain, Level::kSse2, Level::kAvx2})
                if (const Kernels* k = kernels_for(lv)) {
                    std::vector<uint8_t> a(256, 1);
                    k->luma_core(a.data(), 16, at, stride, f & 3, f >> 2, w, h);
                    ASSERT_EQ(a, d) << level_name(lv) << " " << f << " " << w << "x" << h;
                }
        }
}

TEST(EdgeFilters, StrongFilterOnASmallStep)
{
    auto v = step_edge(100, 104);
    const uint8_t bs[4] = {4, 4, 4, 4};
    deblock_luma_edge(v.data() + 4, 1, 8, bs, 40, 0, 0);
    const uint8_t expect[8] = {100, 101, 101, 102, 103, 103, 104, 104};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(v[x], expect[x]) << x;
}

TEST(EdgeFilters, NormalFilterClipsItsCorrection)
{
    auto v = step_edge(100, 110);
    const uint8_t bs[4] = {1, 1, 1, 1};
    int index_a = 30;
    deblock_luma_edge(v.data() + 4, 1, 8, bs, index_a, 0, 0);
    int tc0 = kTc0[index_a][0];
    int tc = tc0 + 2;  // both sides flat
    int delta = std::min(tc, (10 * 4 + 4) >> 3);
    EXPECT_EQ(v[3], 100 + delta);
    EXPECT_EQ(v[4], 110 - delta);
    EXPECT_EQ(v[2], 100 + std::min(tc0, (100 + 105 - 200) >> 1));
}

TEST(EdgeFilters, NothingBelowTheThresholds)
{
    auto v = step_edge(100, 104);
    auto before = v;
    const uint8_t bs4[4] = {4, 4, 4, 4};
    deblock_luma_edge(v.data() + 4, 1, 8, bs4, 15, 0, 0);      // alpha 0
    deblock_luma_edge(v.data() + 4, 1, 8, bs4, 51, -12, -51);  // beta 0 at index 0
    const uint8_t off[4] = {0, 0, 0, 0};
    deblock_chroma_edge(v.data() + 4, 1, 8, off, 51, 0, 0);
    EXPECT_EQ(v, before);
    deblock_chroma_edge(v.data() + 4, 1, 8, bs4, 40, 0, 0);
    EXPECT_EQ(v[3], (2 * 100 + 100 + 104 + 2) >> 2);
    EXPECT_EQ(v[4], (2 * 104 + 104 + 100 + 2) >> 2);
    EXPECT_EQ(v[2], 100);
}

// Each level's edge filters (sixteen lines at a time on AVX2, eight on SSE2) against
// the plain forms: both
// directions, mixed strengths, the whole QP and offset range, on samples that sit close
// enough to pass the thresholds (near black and white, so the clipping paths run) and
// on noise. The two-plane chroma filter gets a strength set and QP of its own for each
// plane.
void check_edge_filters(const Kernels& k, const char* level)
{
    SCOPED_TRACE(level);
    std::mt19937 rng(11);
    const int W = 24, H = 24;
    std::vector<uint8_t> a(W * H), b(W * H), u(W * H), v(W * H), u2(W * H), v2(W * H);
    auto fill = [&](std::vector<uint8_t>& buf, int kind) {
        const int base = kind == 0 ? 2 : kind == 1 ? 253 : int(rng() % 256);
        const int spread = kind == 3 ? 256 : 1 + int(rng() % 24);
        for (auto& x : buf) {
            int y = kind == 3 ? int(rng() % 256) : base + int(rng() % spread) - spread / 2;
            x = uint8_t(std::clamp(y, 0, 255));
        }
    };
    auto strengths = [&](uint8_t* bs) {
        // now and then a whole edge of one strength, as most edges are
        const int one = rng() % 3 == 0 ? int(rng() % 5) : -1;
        for (int i = 0; i < 4; ++i)
            bs[i] = uint8_t(one >= 0 ? one : int(rng() % 5));
    };
    for (int round = 0; round < 6000; ++round) {
        const int kind = round % 4;
        fill(a, kind);
        b = a;
        uint8_t bs[4], bs_v[4];
        strengths(bs);
        strengths(bs_v);
        const int qp = int(rng() % 52);
        // now and then both planes alike, as the decoder's edges are
        const bool alike = round % 8 == 2;
        const int qp_v = alike ? qp : int(rng() % 52);
        if (alike)
            std::copy(bs, bs + 4, bs_v);
        const int off_a = 2 * (int(rng() % 13) - 6), off_b = 2 * (int(rng() % 13) - 6);
        const bool vertical = rng() & 1;
        const int what = (round / 4) % 3;
        const size_t q = 4 * W + 4;
        const ptrdiff_t across = vertical ? 1 : W, along = vertical ? W : 1;
        const char* name = what == 0 ? " luma" : what == 1 ? " chroma" : " two-plane chroma";
        if (what == 0) {
            k.deblock_luma_edge(a.data() + q, across, along, bs, qp, off_a, off_b);
            deblock_luma_edge_ref(b.data() + q, across, along, bs, qp, off_a, off_b);
        } else if (what == 1) {
            k.deblock_chroma_edge(a.data() + q, across, along, bs, qp, off_a, off_b);
            deblock_chroma_edge_ref(b.data() + q, across, along, bs, qp, off_a, off_b);
        } else {
            fill(v, int(rng() % 4));
            u2 = a;
            v2 = v;
            k.deblock_chroma_edges(a.data() + q, v.data() + q, across, along, bs, qp, bs_v, qp_v, off_a, off_b);
            deblock_chroma_edge_ref(u2.data() + q, across, along, bs, qp, off_a, off_b);
            deblock_chroma_edge_ref(v2.data() + q, across, along, bs_v, qp_v, off_a, off_b);
            ASSERT_EQ(v, v2) << "round " << round << name << (vertical ? " vertical" : " horizontal") << " qp " << qp_v;
            b = u2;
        }
        ASSERT_EQ(a, b) << "round " << round << name << (vertical ? " vertical" : " horizontal") << " qp " << qp;
    }
}

TEST(EdgeFilters, FastFormsEqualThePlainForms)
{
    for (Level lv : {Level::kPlain, Level::kSse2, Level::kAvx2})
        if (const Kernels* k = kernels_for(lv))
            check_edge_filters(*k, level_name(lv));
}

// The intra predictors of every table against the plain ones: each mode and each
// availability, on noise and on the extremes (all black, all white, a side white and the
// other black, alternating samples, which drive the rounding of the two- and three-tap
// filters and the clipping of the plane modes), written into a block with a guard band.
TEST(IntraPrediction, EveryTableEqualsThePlainForms)
{
    using Pred = void (*)(uint8_t*, ptrdiff_t, int, const uint8_t*, const uint8_t*, int, unsigned);
    struct Form {
        Pred Kernels::*entry;
        Pred plain;
        int size, modes;
    };
    static const Form kForms[] = {{&Kernels::pred4x4, pred4x4_c, 4, 9},
                                  {&Kernels::pred16x16, pred16x16_c, 16, 4},
                                  {&Kernels::pred_chroma8x8, pred_chroma8x8_c, 8, 4}};
    std::mt19937 rng(17);
    const int S = 20;  // the block at (2, 2) of a 20 x 20 area
    for (Level lv : {Level::kPlain, Level::kSse2, Level::kAvx2}) {
        const Kernels* k = kernels_for(lv);
        if (k == nullptr)
            continue;
        for (const Form& f : kForms)
            for (int pattern = 0; pattern < 40; ++pattern)
                for (int mode = 0; mode < f.modes; ++mode)
                    for (unsigned avail = 0; avail < 4; ++avail) {
                        uint8_t top[16], left[16];
                        for (int i = 0; i < 16; ++i) {
                            top[i] = pattern == 0 ? 0 : pattern == 1 ? 255 : uint8_t(rng());
                            left[i] = pattern == 3 ? uint8_t(255 - top[i]) : uint8_t(pattern == 1 ? 255 : rng());
                            if (pattern == 4 || pattern == 5) {  // one side white, the other black
                                top[i] = pattern == 4 ? 255 : 0;
                                left[i] = uint8_t(255 - top[i]);
                            } else if (pattern == 6 || pattern == 7) {  // alternating extremes
                                top[i] = (i + pattern) & 1 ? 255 : 0;
                                left[i] = (i + pattern) & 1 ? 0 : 255;
                            } else if (pattern >= 8 && pattern < 16) {  // neighbours one apart
                                top[i] = uint8_t(100 + ((i * pattern) & 1));
                                left[i] = uint8_t(101 - ((i + pattern) & 1));
                            }
                        }
                        const int corner = pattern == 3 ? 0 : pattern == 4 ? 0 : pattern == 5 ? 255 : int(rng() % 256);
                        std::vector<uint8_t> a(S * S, 0x5a), b(S * S, 0x5a);
                        (k->*f.entry)(a.data() + 2 * S + 2, S, mode, top, left, corner, avail);
                        f.plain(b.data() + 2 * S + 2, S, mode, top, left, corner, avail);
                        ASSERT_EQ(a, b) << level_name(lv) << " " << f.size << "x" << f.size << " mode " << mode
                                        << " avail " << avail << " pattern " << pattern;
                    }
    }
}

// QV_KERNELS=plain puts every caller on the plain table; otherwise the best the
// processor has runs. (The plain pass of the tests runs this with the switch set.)
TEST(KernelTables, TheSwitchChoosesThePlainTable)
{
    const char* env = std::getenv("QV_KERNELS");
    const bool plain = env != nullptr && std::string(env) == "plain";
    std::printf("kernels in use: %s\n", level_name(kernels_level()));
    if (plain) {
        EXPECT_EQ(kernels_level(), Level::kPlain);
        EXPECT_EQ(&kernels(), kernels_for(Level::kPlain));
    } else {
        const Level best = kernels_for(Level::kAvx2)   ? Level::kAvx2
                           : kernels_for(Level::kSse2) ? Level::kSse2
                                                       : Level::kPlain;
        EXPECT_EQ(kernels_level(), best);
        EXPECT_EQ(&kernels(), kernels_for(best));
    }
}

}  // namespace
