// The NAL units qv-h264 reads as it decodes are those of the whole file split at
// once: start codes across the places where the reader refills its buffer, four-byte
// start codes, zero bytes before a start code and at the end, empty units.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testsupport.h"
#include "tools/common/annexb_in.h"

namespace {

using Unit = std::vector<uint8_t>;

// The units of a whole buffer: behind each 00 00 01 up to the next one without the
// zero bytes before it, the last to the end; empty ones left out.
std::vector<Unit> split_whole(const std::vector<uint8_t>& b)
{
    std::vector<Unit> units;
    long start = -1;
    size_t i = 0;
    while (i + 2 < b.size()) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            if (start >= 0) {
                size_t end = i;
                while (end > size_t(start) && b[end - 1] == 0)
                    --end;
                if (end > size_t(start))
                    units.emplace_back(b.begin() + start, b.begin() + long(end));
            }
            start = long(i + 3);
            i += 3;
        } else {
            ++i;
        }
    }
    if (start >= 0 && size_t(start) < b.size())
        units.emplace_back(b.begin() + start, b.end());
    return units;
}

std::vector<Unit> split_streamed(const std::filesystem::path& file, std::vector<uint64_t>* offsets)
{
    qvtool::InStream in;
    EXPECT_TRUE(in.open(file.c_str()));
    qvtool::AnnexBUnits reader(in);
    std::vector<Unit> units;
    uint8_t* unit;
    size_t size;
    while (reader.next(&unit, &size)) {
        units.emplace_back(unit, unit + size);
        offsets->push_back(reader.offset());
        unit[0] ^= 0xFF;  // a decoder may rewrite the unit it is given
    }
    EXPECT_TRUE(reader.ok());
    return units;
}

TEST(AnnexBUnits, SameUnitsAsTheWholeFileSplitAtOnce)
{
    const auto dir = qvtest::scratch_dir("annexb_units");
    struct Case {
        const char* name;
        size_t size;
        int alphabet;  // bytes drawn from 0, 1 and alphabet - 2 others
        int long_units;
    } cases[] = {
        {"start codes everywhere", 300000, 3, 0},
        {"sparse start codes", 400000, 6, 0},
        {"units longer than a refill", 600000, 0, 1},
        {"no start code", 200000, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(1234);
        std::vector<uint8_t> b(c.size);
        for (auto& x : b) {
            if (c.alphabet < 0)
                x = uint8_t(2 + rng() % 250);
            else if (c.alphabet == 0)
                x = uint8_t(rng() % 200 == 0 ? 0 : 2 + rng() % 250);
            else {
                const int k = int(rng() % uint32_t(c.alphabet));
                x = uint8_t(k < 2 ? k : 2 + k);
            }
        }
        if (c.long_units) {
            // a few units of 100 KB and more, one with a four-byte start code
            for (size_t at : {size_t(5), size_t(150000), size_t(260001), size_t(480000)}) {
                b[at] = b[at + 1] = b[at + 2] = 0;
                b[at + 3] = 1;
            }
        }
        b.insert(b.end(), {0, 0, 0});  // zero bytes at the end stay with the last unit
        const auto file = dir / "in.264";
        qvtest::write_file(file, b);
        std::vector<uint64_t> offsets;
        const auto got = split_streamed(file, &offsets);
        const auto want = split_whole(b);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_TRUE(got[i] == want[i]) << "unit " << i;
            ASSERT_TRUE(std::equal(want[i].begin(), want[i].end(), b.begin() + long(offsets[i]))) << "unit " << i;
        }
        if (c.alphabet > 0) {
            EXPECT_GT(got.size(), 1000u);
        }
        if (c.long_units) {
            EXPECT_EQ(got.size(), 4u);
        }
    }
}

// Start codes at each place around the end of the reader's first buffer (128 KB):
// one split by the refill is found all the same.
TEST(AnnexBUnits, StartCodeAcrossARefill)
{
    const auto dir = qvtest::scratch_dir("annexb_units_refill");
    for (size_t at = 131060; at < 131080; ++at) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> b(300000, 0x55);
        b[0] = b[1] = 0;
        b[2] = 1;
        b[at] = b[at + 1] = 0;
        b[at + 2] = 1;
        const auto file = dir / "in.264";
        qvtest::write_file(file, b);
        std::vector<uint64_t> offsets;
        const auto got = split_streamed(file, &offsets);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].size(), at - 3);
        EXPECT_EQ(offsets[1], at + 3);
    }
}

TEST(AnnexBUnits, LastStartCode)
{
    const std::vector<uint8_t> b = {7, 0, 0, 1, 5, 0, 0, 0, 1, 9, 0, 0};
    EXPECT_EQ(qvtool::rfind_start_code(b.data(), b.size()), 6u);
    EXPECT_EQ(qvtool::rfind_start_code(b.data(), 8), 1u);
    EXPECT_EQ(qvtool::rfind_start_code(b.data(), 3), 3u);
    EXPECT_EQ(qvtool::find_start_code(b.data(), 2, b.size()), 6u);
}

}  // namespace
