// The PAT as a value: the PATs of the demo broadcast and of real captures, taken from
// the file by the demultiplexer, read field by field (the programs and PMT PIDs as
// ffprobe -show_programs lists them), and sections cut short or with an odd tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include "broadcast/core/demux.h"
#include "broadcast/si/ids.h"
#include "broadcast/si/pat.h"
#include "broadcast/si/scan.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes g_section;

void keep_first(const uint8_t* s, uint16_t pid)
{
    if (g_section.empty())
        g_section.assign(s, s + si::section_length(s));
    pid_filter_remove(pid);
}

// The first PAT section of a transport stream file, as the demultiplexer delivers it.
Bytes first_pat(const fs::path& file)
{
    g_section.clear();
    pid_filter_free_all();
    EXPECT_GE(pid_filter_set(si::kPidPat, kPidSection, keep_first), 0);
    std::ifstream in(file, std::ios::binary);
    uint8_t packet[188];
    while (g_section.empty() && in.read(reinterpret_cast<char*>(packet), sizeof packet)) {
        demux_lock();
        demux_ts_packet(packet);
        demux_unlock();
    }
    pid_filter_free_all();
    return g_section;
}

using Programs = std::vector<std::pair<uint16_t, uint16_t>>;  // program_number, PMT PID

TEST(Pat, TheCapturesPatsReadAsFfprobeListsThem)
{
    struct Case {
        const char* file;
        Programs programs;  // program 0 (the network PID) left out
    };
    const Case cases[] = {
        {"capture-064.ts", {{1, 4096}}},
        {"capture-072.ts", {{1, 99}}},
        {"capture-108.ts",
         {{3401, 258}, {3402, 257}, {3403, 256}, {3404, 259}, {3405, 260}, {3406, 261}, {3411, 280}, {3410, 300}}},
    };
    for (const Case& c : cases) {
        const Bytes s = first_pat(qvtest::testdata(std::string("foreign/") + c.file));
        ASSERT_FALSE(s.empty()) << c.file;
        ASSERT_TRUE(si::section_crc_ok(s.data())) << c.file;
        si::Pat pat;
        ASSERT_TRUE(si::pat_parse(s.data(), s.size(), &pat)) << c.file;
        EXPECT_EQ(pat.table_id, si::kTidPat) << c.file;
        EXPECT_TRUE(pat.current_next_indicator) << c.file;
        EXPECT_EQ(pat.section_number, 0) << c.file;
        EXPECT_EQ(pat.last_section_number, 0) << c.file;
        Programs got;
        for (const auto& p : pat.programs)
            if (p.program_number != 0)
                got.emplace_back(p.program_number, p.pid);
        std::sort(got.begin(), got.end());
        Programs want = c.programs;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.file;
        EXPECT_EQ(pat.programs.size(), (s.size() - 12) / 4) << c.file << ": every entry read";
        EXPECT_EQ(si::pat_serialise(pat), s) << c.file << ": written back";
    }
}

// The demo broadcast (made by `make demo`; the sanitized builds are given the main
// build's through QV_DEMO_BROADCAST): its PAT with the network PID and every programme.
TEST(Pat, TheDemoBroadcastsPatReadsAsFfprobeListsIt)
{
    const char* given = std::getenv("QV_DEMO_BROADCAST");
    const fs::path demo = given ? fs::path(given) : qvtest::bin_dir() / ".." / "demo" / "broadcast.ts";
    if (!fs::exists(demo)) {
        if (qvtest::in_ci())
            FAIL() << "no demo broadcast at " << demo << " (make demo)";
        GTEST_SKIP() << "no demo broadcast at " << demo << " (make demo)";
    }
    const Bytes s = first_pat(demo);
    ASSERT_FALSE(s.empty());
    si::Pat pat;
    ASSERT_TRUE(si::pat_parse(s.data(), s.size(), &pat));
    Programs got;
    for (const auto& p : pat.programs)
        got.emplace_back(p.program_number, p.pid);
    const Programs want = {{0, 16}, {11, 256}, {12, 272}, {13, 288}, {21, 512}, {22, 528}, {14, 304}, {41, 1024}};
    EXPECT_EQ(got, want) << "in the section's order";
    EXPECT_EQ(si::pat_serialise(pat), s) << "written back";
}

TEST(Pat, CutAndOddSectionsAreReadOnlyWithinTheirBytes)
{
    // Two programs and a 3-byte tail that makes no entry.
    Bytes s = {0x00, 0xB0, 0, 0x12, 0x34, 0xC5, 0, 0, 0x00, 0x00, 0xE0, 0x10, 0x00, 0x0B, 0xE1, 0x00, 1, 2, 3};
    s.insert(s.end(), {0, 0, 0, 0});
    s[2] = uint8_t(s.size() - 3);
    si::Pat pat;
    ASSERT_TRUE(si::pat_parse(s.data(), s.size(), &pat));
    EXPECT_EQ(pat.transport_stream_id, 0x1234);
    EXPECT_EQ(pat.version_number, 2);
    EXPECT_TRUE(pat.current_next_indicator);
    ASSERT_EQ(pat.programs.size(), 2u);
    EXPECT_EQ(pat.programs[0].program_number, 0);
    EXPECT_EQ(pat.programs[0].pid, 0x10);
    EXPECT_EQ(pat.programs[1].program_number, 11);
    EXPECT_EQ(pat.programs[1].pid, 0x100);
    // The length field beyond the bytes held, or too short for the fixed fields.
    for (const size_t held : {s.size() - 1, size_t(2), size_t(0)})
        EXPECT_FALSE(si::pat_parse(s.data(), held, &pat)) << held;
    Bytes tiny = {0x00, 0xB0, 0x08, 0, 1, 0xC1, 0, 0, 0, 0, 0};
    EXPECT_FALSE(si::pat_parse(tiny.data(), tiny.size(), &pat));
    EXPECT_FALSE(si::pat_parse(nullptr, 100, &pat));
}

}  // namespace
