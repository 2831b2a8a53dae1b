// Every table handler on arbitrary sections. Input: byte 0 picks the handler (low
// four bits), the scan mode (bits 4-5) and whether the CRC is made right (bit 7, so
// that mutated sections also reach the parsers behind the CRC check); the rest is
// the section, whose length field is set to what the input holds, as the
// demultiplexer delivers it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "broadcast/core/demux.h"
#include "broadcast/si/carousel.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/store.h"
#include "broadcast/si/tables.h"
#include "platform/sdmb/sim.h"

namespace {

using Handler = int (*)(const uint8_t*, uint16_t);

struct Target {
    Handler h;
    uint16_t pid;
};

const Target kTargets[] = {
    {si::si_sdt_handler, 17},       {si::private_a2_handler, 27},   {si::si_pat_handler, 0},
    {si::private_a0_handler, 25},   {si::pmt2_handler, 0x100},      {si::si_pmt_handler, 0x100},
    {si::si_eit_scan_handler, 18},  {si::si_eit_view_handler, 18},  {si::si_tdt_handler, 20},
    {si::private_c4_handler, 36},   {si::private_c3_handler, 35},   {si::si_data_pmt_handler, 0x400},
    {si::dsmcc_dsi_handler, 0x401}, {si::dsmcc_dii_handler, 0x401}, {si::dsmcc_ddb_handler, 0x401},
};

void put_crc(uint8_t* s, uint32_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i + 4 < n; ++i) {
        crc ^= static_cast<uint32_t>(s[i]) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    s[n - 4] = uint8_t(crc >> 24);
    s[n - 3] = uint8_t(crc >> 16);
    s[n - 2] = uint8_t(crc >> 8);
    s[n - 1] = uint8_t(crc);
}

// A store with a few services of every class, with schedule slots, and a carousel
// stream with a download slot.
void seed_store()
{
    si::ServiceStore& st = si::store();
    si::chan_store_clear_for_scan(st);
    const struct {
        uint16_t n;
        uint8_t type;
        uint16_t pmt;
    } svcs[] = {{11, 0x80, 0x100}, {21, 0x81, 0x200}, {31, 0xB1, 0x300}, {41, 0xA4, 0x400}};
    for (int i = 0; i < 4; ++i) {
        si::chan_store_set_service(st, i, svcs[i].type, svcs[i].n, 1, 1);
        st.records[i].pmt_pid = svcs[i].pmt;
        st.records[i].listed = 1;
    }
    st.service_count = 4;
    st.slot_count = si::scan_counters().slot_count;
    st.pf_count = si::scan_counters().pf_count;
    st.time_received = 1;
    st.bcd_time[4] = 0x12;
    st.sdt_received = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    static bool once = [] {
        si::carousel_release_all();
        return true;
    }();
    (void)once;
    const Target& t = kTargets[(data[0] & 0x0F) % (sizeof kTargets / sizeof kTargets[0])];
    const int mode = (data[0] >> 4) & 3;
    std::vector<uint8_t> s(kSectionBufferSize, 0);
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size - 1, 4096));
    std::memcpy(s.data(), data + 1, n);
    if (n >= 3) {
        s[1] = static_cast<uint8_t>((s[1] & 0xF0) | ((n - 3) >> 8));
        s[2] = static_cast<uint8_t>(n - 3);
    }
    if ((data[0] & 0x80) && n >= 8)
        put_crc(s.data(), n);
    seed_store();
    si::scan_force_mode(mode == 3 ? 0 : mode);
    t.h(s.data(), t.pid);
    // A second section on the same state reaches the paths that need an earlier one.
    t.h(s.data(), t.pid);
    si::scan_force_mode(-1);
    pid_filter_free_all();
    plat::sdmb::sim::clear_call_log();
    return 0;
}
