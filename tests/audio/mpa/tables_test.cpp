// The decoder's committed constant tables against the standard's table files in
// tests/data/tables/mpa (and against their defining formulas where they are computed).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "media/audio/mpa/mpa_tables.h"
#include "testsupport.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Splits a table file into whitespace-separated fields, one vector per data line; empty lines,
// blank lines and lines starting with '#' yield none. Callers index the fields unchecked, so a
// data line must hold the columns its test reads. A file that does not open fails the test but
// still returns an empty result.
Rows rows(const std::string& name)
{
    std::ifstream f(qvtest::tables("mpa/" + name));
    EXPECT_TRUE(f.good()) << name;
    Rows out;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ss(line);
        std::vector<std::string> r;
        std::string t;
        while (ss >> t)
            r.push_back(t);
        if (!r.empty())
            out.push_back(r);
    }
    return out;
}

// std::stoi throws on a field without a leading number, so a stray word ends the test instead of
// reading as 0.
int num(const std::string& s) { return std::stoi(s); }

TEST(MpaTables, BitratesAndRates)
{
    for (const auto& r : rows("mpa_bitrates.txt")) {
        // lsf is used as an index: 1 when the first column is 2, otherwise 0. Layers count from 1
        // in the file and from 0 in the table.
        const int lsf = num(r[0]) == 2, layer = num(r[1]);
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(mpa_tab::kBitrate[lsf][layer - 1][i], num(r[2 + i]));
        // The file columns cover indices 0 to 14 only, so the last entry is pinned to 0 here.
        EXPECT_EQ(mpa_tab::kBitrate[lsf][layer - 1][15], 0);
    }
    for (const auto& r : rows("mpa_sampling_frequencies.txt")) {
        const int v = num(r[0]) == 1 ? 0 : num(r[0]) == 2 ? 1 : 2;
        EXPECT_EQ(mpa_tab::kSampleRate[v][num(r[1])], static_cast<uint32_t>(num(r[2])));
    }
}

TEST(MpaTables, LayerTwoAllocationAndClasses)
{
    const auto classes = rows("mpa_l2_quant_classes.txt");
    ASSERT_EQ(classes.size(), 17u);
    for (const auto& r : classes) {
        const int c = num(r[0]);
        EXPECT_EQ(mpa_tab::kL2ClassSteps[c], static_cast<uint32_t>(num(r[1])));
        EXPECT_EQ(mpa_tab::kL2ClassGrouped[c], num(r[2]));
        EXPECT_EQ(mpa_tab::kL2ClassBits[c], num(r[4]));
        // One Q28 step is about 3.7e-9, so rounding to nearest errs by up to 1.9e-9, just inside
        // the 2e-9 allowed. D gets a tighter bound, about a quarter of a step.
        EXPECT_NEAR(mpa_tab::kL2ClassC[c] / double(1 << 28), std::stod(r[5]), 2e-9);  // Q28 rounding
        EXPECT_NEAR(mpa_tab::kL2ClassD[c] / double(1 << 28), std::stod(r[6]), 1e-9);
    }
    const char* files[] = {"a", "b", "c", "d", "lsf"};
    for (int t = 0; t < 5; ++t) {
        const auto tab = rows(std::string("mpa_l2_alloc_") + files[t] + ".txt");
        EXPECT_EQ(mpa_tab::kL2Limit[t], tab.size()) << files[t];
        for (const auto& r : tab) {
            const int sb = num(r[0]), nbal = num(r[1]);
            EXPECT_EQ(mpa_tab::kL2Nbal[t][sb], nbal);
            // An nbal-bit field has 2^nbal choices, each with its own column: nbal 4 reads r[2] to
            // r[17].
            for (int a = 0; a < (1 << nbal); ++a) {
                const int steps = num(r[2 + a]);
                const uint8_t c = mpa_tab::kL2Class[t][sb][a];
                // Zero steps means no class, which the table marks with 255. Other entries are
                // compared through the step count of their class, because the file does not give
                // the class number.
                if (steps == 0)
                    EXPECT_EQ(c, 255);
                else
                    EXPECT_EQ(mpa_tab::kL2ClassSteps[c], static_cast<uint32_t>(steps)) << files[t] << " sb " << sb;
            }
        }
    }
}

TEST(MpaTables, ScaleFactorsWindowAndCosines)
{
    // The value halves every three indices: i = 0 gives 2.0, i = 3 gives 1.0, or 0x10000000 in
    // Q28. A tolerance of 0.5 demands rounding to nearest.
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(mpa_tab::kScaleFactor[i], 2.0 * std::pow(2.0, -i / 3.0) * (1 << 28), 0.5) << i;
    EXPECT_EQ(mpa_tab::kScaleFactor[0], 0x20000000);
    const auto w = rows("mpa_synthesis_window.txt");
    ASSERT_EQ(w.size(), 512u);
    for (const auto& r : w)
        EXPECT_EQ(mpa_tab::kSynthWindow[num(r[0])], num(r[2]));
    for (int k = 0; k <= 32; ++k)
        EXPECT_NEAR(mpa_tab::kCos24[k], std::cos(k * M_PI / 64) * (1 << 24), 0.5);
}

TEST(MpaTables, LayerThreeBandsPretabPartitions)
{
    // Row order of kBandTable. The files are keyed by rate in the maps below, so their own line
    // order does not matter.
    const int order[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
    std::map<int, std::vector<std::string>> lng, shrt;
    for (const auto& r : rows("mpa_l3_sfb_long.txt"))
        lng[num(r[0])] = r;
    for (const auto& r : rows("mpa_l3_sfb_short.txt"))
        shrt[num(r[0])] = r;
    for (int row = 0; row < 9; ++row) {
        // at() throws for a rate absent from the file, where operator[] would hand back an empty
        // row to index.
        const auto& l = lng.at(order[row]);
        const auto& s = shrt.at(order[row]);
        for (int i = 0; i < 23; ++i)
            EXPECT_EQ(mpa_tab::kBandTable[row][i], num(l[2 + i])) << order[row];
        // The short-block values follow the 23 long ones in the same row, at 23 to 36.
        for (int i = 0; i < 14; ++i)
            EXPECT_EQ(mpa_tab::kBandTable[row][23 + i], num(s[2 + i])) << order[row];
    }
    for (const auto& r : rows("mpa_l3_pretab.txt"))
        EXPECT_EQ(mpa_tab::kPretab[num(r[0])], num(r[1]));
    for (const auto& r : rows("mpa_l3_lsf_sfb_partition.txt"))
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(mpa_tab::kLsfPartition[num(r[0])][num(r[1])][i], num(r[2 + i]));
    const auto ci = rows("mpa_l3_alias_ci.txt");
    for (const auto& r : ci) {
        const double c = std::stod(r[1]);
        // The cap keeps the value within signed 16 bits: c = 0.001 gives 32767.98, which would
        // round to 32768. The product with c below stays under 32768 in magnitude and needs no
        // cap.
        EXPECT_NEAR(mpa_tab::kAliasCs[num(r[0])], std::min(32767.0, 32768 / std::sqrt(1 + c * c)), 0.5);
        EXPECT_NEAR(mpa_tab::kAliasCa[num(r[0])], 32768 * c / std::sqrt(1 + c * c), 0.5);
    }
}

// Walks the multi-level lookup with the codeword's bits followed by zeros.
void lookup(const uint16_t* root, const std::string& code, int* x, int* y, int* len)
{
    const uint16_t* t = root;
    size_t pos = 0;
    *len = 0;
    // The bound stops a chain of links that never reaches a leaf; len is then -1, which no
    // codeword length matches.
    for (int level = 0; level < 8; ++level) {
        // The low four bits of a node's first word give its index width; the entries start one
        // word later.
        const int nb = t[0] & 15;
        int idx = 0;
        for (int i = 0; i < nb; ++i)
            idx = (idx << 1) | (pos + i < code.size() && code[pos + i] == '1');
        const uint16_t e = t[1 + idx];
        // A non-zero top nibble marks a leaf: 0x3210 means 3 bits used at this level, y = 2 and x
        // = 1. Smaller values link to another node.
        if (e >= 4096) {
            *len += e >> 12;
            *x = (e >> 4) & 15;
            *y = (e >> 8) & 15;
            return;
        }
        pos += nb;
        *len += nb;
        // Links are offsets from the current node, not from the root.
        t += e;
    }
    *len = -1;
}

TEST(MpaTables, HuffmanTablesDecodeEveryCodeword)
{
    std::map<int, int> linbits;
    std::map<int, int> code_table;
    for (const auto& r : rows("mpa_l3_huffman_tables.txt")) {
        code_table[num(r[0])] = num(r[1]);
        linbits[num(r[0])] = num(r[2]);
    }
    for (int sel = 0; sel < 32; ++sel) {
        const uint16_t* d = mpa_tab::kHuffDesc[sel];
        // A selector missing from the file reads as 0 through operator[] and is treated as unused,
        // like a listed number of 0 or below.
        if (code_table[sel] <= 0) {
            EXPECT_EQ(d[1], 0) << sel;
            continue;
        }
        EXPECT_EQ(d[0], linbits[sel]) << sel;
        char name[64];
        // Selectors with the same table number read the same file, while linbits is checked per
        // selector.
        snprintf(name, sizeof name, "mpa_l3_huffman_%02d.txt", code_table[sel]);
        for (const auto& r : rows(name)) {
            int x, y, len;
            lookup(mpa_tab::kHuffData + d[2], r[3], &x, &y, &len);
            EXPECT_EQ(x, num(r[0])) << sel << " " << r[3];
            EXPECT_EQ(y, num(r[1])) << sel << " " << r[3];
            EXPECT_EQ(len, num(r[2])) << sel << " " << r[3];
        }
    }
    for (int t = 0; t < 2; ++t) {
        const uint8_t* tab = t ? mpa_tab::kCount1B : mpa_tab::kCount1A;
        const int nb = t ? 4 : 6;
        for (const auto& r : rows(t ? "mpa_l3_count1_b.txt" : "mpa_l3_count1_a.txt")) {
            const std::string code = r[5];
            int idx = 0;
            // Short codes are padded with zeros to the full index width: "1" in the 6-bit table
            // looks up entry 32.
            for (int i = 0; i < nb; ++i)
                idx = (idx << 1) | (i < int(code.size()) && code[i] == '1');
            // The high nibble is the code length, the low nibble the four values with the first in
            // bit 3: 0x15 is length 1 and values 0, 1, 0, 1.
            const uint8_t e = tab[idx];
            EXPECT_EQ(e >> 4, num(r[4])) << code;
            EXPECT_EQ((e >> 3) & 1, num(r[0]));
            EXPECT_EQ((e >> 2) & 1, num(r[1]));
            EXPECT_EQ((e >> 1) & 1, num(r[2]));
            EXPECT_EQ(e & 1, num(r[3]));
        }
    }
}

}  // namespace
