// Takes a kept scan edited by the input, then plays every packet of two passes and
// builds a hardware filter. The kept scan is a real one, of a few seconds of broadcast
// with a schedule and present/following sections; the input is a list of edits, each
// a 16-bit offset into it (little-endian), a length and that many bytes to write there
// (length 0: cut the file at the offset). The digest is made right again, so the reader
// must find every bad count and index itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mux.h"
#include "platform/sdmb/source.h"
#include "scenario.h"

namespace {

using plat::sdmb::detail::TsSource;

struct Made {
    std::vector<uint8_t> stream, kept;
    TsSource::ScanKey key;
};

const Made& made()
{
    static const Made m = [] {
        Made m;
        const char* scenario =
            "[multiplex]\ndate = 2026-12-12\nstart = 12:29:59\nduration = 2\nrate = 1504000\n"
            "[service]\nnumber = 1\nname = One\npmt_pid = 0x100\npcr_pid = 0x101\n"
            "event = 12:00 30 | Noon | a\nevent = 12:30 60 | After | b\nevent = 13:30 30 | Late | c\n";
        char* buf = nullptr;
        size_t len = 0;
        FILE* f = open_memstream(&buf, &len);
        tsgen::multiplex(tsgen::parse_scenario_text(scenario, "."), f);
        std::fclose(f);
        m.stream.assign(buf, buf + len);
        std::free(buf);
        TsSource s;
        std::string error;
        if (!s.load_bytes(m.stream, 1504000, true, &error))
            __builtin_trap();
        m.key.path = "fuzz";
        m.key.fixed_rate_bps = 1504000;
        m.key.pace_by_pcr = true;
        m.kept = s.kept_scan(m.key);
        return m;
    }();
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Made& m = made();
    std::vector<uint8_t> kept = m.kept;
    for (size_t at = 0; at + 3 <= size;) {
        const size_t where = size_t(data[at] | data[at + 1] << 8), n = data[at + 2];
        at += 3;
        if (n == 0) {
            kept.resize(std::min(kept.size(), where));
            continue;
        }
        for (size_t k = 0; k < n && at < size; ++k, ++at)
            if (where + k < kept.size())
                kept[where + k] = data[at];
    }
    plat::sdmb::detail::seal_kept_scan(&kept);
    TsSource src;
    std::string error;
    if (!src.load_bytes(m.stream, 1504000, true, &error))
        __builtin_trap();
    if (!src.take_kept_scan(kept.data(), kept.size(), m.key))
        return 0;
    uint8_t out[188];
    for (uint64_t pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < src.packet_count(); ++i)
            src.packet(pass * 5, i, true, out);
    (void)src.time_table();
    if (src.filter_for(0x101).size() != 8192)
        __builtin_trap();
    return 0;
}
