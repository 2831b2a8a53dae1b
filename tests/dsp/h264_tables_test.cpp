// The committed tables against the standard's table files in tests/data/tables/h264,
// and every variable-length code decoded back from its codeword.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "dsp/bitreader.h"
#include "dsp/h264_tables.h"
#include "testsupport.h"

namespace {

using namespace dsp::h264;

// Yields one entry per data line, split on whitespace, so r[0] is the first column. A file that
// can't be opened marks the calling test as failed but still returns an empty list, and the
// caller's loops then run zero times.
std::vector<std::vector<std::string>> rows(const std::string& name)
{
    std::ifstream in(qvtest::tables("h264/" + name));
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value, which this
    // function's return type doesn't allow.
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::vector<std::string>> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        std::vector<std::string> f;
        std::string x;
        while (ls >> x)
            f.push_back(x);
        out.push_back(f);
    }
    return out;
}

TEST(H264Tables, ScanQpAndDeblockingTables)
{
    for (auto& r : rows("h264_zigzag_4x4.txt"))
        EXPECT_EQ(kZigzag4x4[std::stoi(r[0])], std::stoi(r[3]));
    for (auto& r : rows("h264_qpc.txt"))
        EXPECT_EQ(kChromaQp[std::stoi(r[0])], std::stoi(r[1]));
    for (auto& r : rows("h264_deblock_alpha_beta.txt")) {
        EXPECT_EQ(kAlpha[std::stoi(r[0])], std::stoi(r[1]));
        EXPECT_EQ(kBeta[std::stoi(r[0])], std::stoi(r[2]));
    }
    for (auto& r : rows("h264_deblock_tc0.txt"))
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(kTc0[std::stoi(r[0])][b], std::stoi(r[1 + b]));
    for (auto& r : rows("h264_level_scale_4x4.txt"))
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(kLevelScale[std::stoi(r[0])][i], std::stoi(r[1 + i]));
}

TEST(H264Tables, CodedBlockPatternMapsArePermutations)
{
    // A set drops duplicates, so 48 entries means no value repeats; 48 distinct non-negative
    // values with a largest of 47 are exactly 0 to 47.
    std::set<int> intra(kCbpIntra, kCbpIntra + 48), inter(kCbpInter, kCbpInter + 48);
    EXPECT_EQ(intra.size(), 48u);
    EXPECT_EQ(inter.size(), 48u);
    EXPECT_EQ(*intra.rbegin(), 47);
    EXPECT_EQ(*inter.rbegin(), 47);
    EXPECT_EQ(kCbpIntra[0], 47);  // the most likely intra pattern: everything coded
    EXPECT_EQ(kCbpInter[0], 0);   // the most likely inter pattern: nothing coded
}

// Decodes codeword + random following bits with the table and expects the value and
// the codeword's length consumed.
void check_code(const Vlc& vlc, const std::string& codeword, int value, std::mt19937& rng)
{
    for (int trial = 0; trial < 4; ++trial) {
        std::string bits = codeword;
        for (int i = 0; i < 40; ++i)
            bits += (rng() & 1) ? '1' : '0';
        // The first trial swaps the random tail for zeros, so a decoder that reads past the
        // codeword meets both kinds of following bits.
        if (trial == 0)
            bits = codeword + std::string(40, '0');
        std::vector<uint8_t> bytes((bits.size() + 7) / 8);
        // Bits are packed from the top of each byte down: bit 0 sets 0x80 in byte 0, bit 9 sets
        // 0x40 in byte 1. The bytes start as zero, so only ones are written.
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i] == '1')
                bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
        dsp::BitReader br;
        br.init(bytes.data(), bytes.size());
        // A failing ASSERT leaves only this function; the caller goes on with its next row.
        ASSERT_EQ(dsp::read_vlc(br, vlc), value) << codeword;
        ASSERT_EQ(br.pos, codeword.size()) << codeword;
    }
}

TEST(H264Tables, EveryCodeDecodesToItsValue)
{
    // The fixed seed gives the same tails on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    // Position is the index into kCoeffToken, value is what the file's first column holds: 4
    // selects table 2, -1 selects table 4.
    int classes[] = {0, 2, 4, 8, -1};
    for (auto& r : rows("h264_coeff_token.txt")) {
        int cls = 0;
        for (int i = 0; i < 5; ++i)
            if (classes[i] == std::stoi(r[0]))
                cls = i;
        // The expected value keeps column 2 in the low five bits and column 1 above them: r[1] = 1
        // and r[2] = 3 give 3 | 32 = 35.
        check_code(kCoeffToken[cls], r[4], std::stoi(r[2]) | std::stoi(r[1]) << 5, rng);
    }
    // The first column counts from 1 while the array counts from 0, hence the - 1 here and in the
    // two loops below.
    for (auto& r : rows("h264_total_zeros_4x4.txt"))
        check_code(kTotalZeros[std::stoi(r[0]) - 1], r[3], std::stoi(r[1]), rng);
    for (auto& r : rows("h264_total_zeros_chroma_dc420.txt"))
        check_code(kTotalZerosChromaDc[std::stoi(r[0]) - 1], r[3], std::stoi(r[1]), rng);
    for (auto& r : rows("h264_run_before.txt"))
        check_code(kRunBefore[std::stoi(r[0]) - 1], r[3], std::stoi(r[1]), rng);
}

// Bit patterns that are no code of the table are refused, not decoded as something.
TEST(H264Tables, NonCodesAreRefused)
{
    uint8_t zeros[8] = {};
    dsp::BitReader br;
    br.init(zeros, sizeof zeros);
    EXPECT_EQ(dsp::read_vlc(br, kCoeffToken[0]), -1);  // 16 zero bits and more
    uint8_t run[] = {0x00, 0x00, 0xFF};                // 11+ zeros: beyond run_before 14
    br.init(run, sizeof run);
    EXPECT_EQ(dsp::read_vlc(br, kRunBefore[6]), -1);
}

}  // namespace
