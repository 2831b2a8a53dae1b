// Sections of transport stream files as the demultiplexer delivers them, for the tests
// that read real tables field by field: the captures in tests/data/foreign and the demo
// broadcast.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "broadcast/core/demux.h"
#include "broadcast/si/scan.h"
#include "testsupport.h"

namespace sitest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Section {
    uint16_t pid = 0;
    Bytes bytes;
};

inline std::vector<Section>& collected()
{
    static std::vector<Section> all;
    return all;
}

inline void collect(const uint8_t* s, uint16_t pid)
{
    Section sec{pid, Bytes(s, s + si::section_length(s))};
    for (const Section& have : collected())
        if (have.pid == pid && have.bytes == sec.bytes)
            return;
    collected().push_back(std::move(sec));
}

// Every distinct section on `pids` in the file, in the order they arrive.
inline std::vector<Section> sections_of(const fs::path& file, const std::vector<uint16_t>& pids)
{
    collected().clear();
    pid_filter_free_all();
    for (const uint16_t pid : pids)
        EXPECT_GE(pid_filter_set(pid, kPidSection, collect), 0) << pid;
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in.good()) << file;
    uint8_t packet[188];
    while (in.read(reinterpret_cast<char*>(packet), sizeof packet)) {
        demux_lock();
        demux_ts_packet(packet);
        demux_unlock();
    }
    pid_filter_free_all();
    return std::move(collected());
}

inline std::vector<Bytes> tables_of(const fs::path& file, uint16_t pid, uint8_t table_id)
{
    std::vector<Bytes> out;
    for (Section& s : sections_of(file, {pid}))
        if (s.bytes[0] == table_id)
            out.push_back(std::move(s.bytes));
    return out;
}

inline fs::path capture(const std::string& name) { return qvtest::testdata("foreign/" + name); }

// The demo broadcast (made by `make demo`; the sanitized builds are given the main
// build's through QV_DEMO_BROADCAST), or empty when there is none outside CI.
inline fs::path demo_broadcast()
{
    const char* given = std::getenv("QV_DEMO_BROADCAST");
    const fs::path demo = given ? fs::path(given) : qvtest::bin_dir() / ".." / "demo" / "broadcast.ts";
    return fs::exists(demo) ? demo : fs::path();
}

#define SITEST_DEMO_OR_SKIP(var)                                                                                       \
    const sitest::fs::path var = sitest::demo_broadcast();                                                             \
    if (var.empty()) {                                                                                                 \
        if (qvtest::in_ci())                                                                                           \
            FAIL() << "no demo broadcast (make demo)";                                                                 \
        GTEST_SKIP() << "no demo broadcast (make demo)";                                                               \
    }

}  // namespace sitest
