// The fault record: damaged sections and lost packets sent through the demultiplexer
// into the real table handlers move exactly their own counters, and the sound sections
// around them are still taken.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "broadcast/core/demux.h"
#include "broadcast/si/ids.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/tables.h"
#include "mpegts.h"
#include "scenario.h"
#include "tables.h"

using tsgen::Bytes;

namespace {

struct Counts {
    uint32_t crc, length, continuity, version, truncation;
};

void expect_faults(const Counts& want, const std::string& what)
{
    const SectionFaults f = demux_faults();
    EXPECT_EQ(f.crc, want.crc) << what;
    EXPECT_EQ(f.length, want.length) << what;
    EXPECT_EQ(f.continuity, want.continuity) << what;
    EXPECT_EQ(f.version, want.version) << what;
    EXPECT_EQ(f.truncation, want.truncation) << what;
}

void feed(const tsgen::Packet& p)
{
    demux_lock();
    demux_ts_packet(p.b);
    demux_unlock();
}

// An SDT long enough to take several packets.
Bytes long_sdt(tsgen::Scenario& sc, std::vector<tsgen::Service>& services)
{
    services.resize(16);
    std::vector<const tsgen::Service*> refs;
    for (size_t i = 0; i < services.size(); ++i) {
        services[i].number = uint16_t(10 + i);
        services[i].type = 0x80;
        services[i].provider = "Provider";
        services[i].name = "Service number " + std::to_string(i) + " with a long name";
        refs.push_back(&services[i]);
    }
    return tsgen::sdt_section(sc, 0, 0, refs);
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        pid_filter_free_all();
        si::chan_store_clear_for_scan(si::store());
        si::scan_force_mode(si::kScanFull);
        demux_faults_reset();
    }
    void TearDown() override
    {
        si::scan_force_mode(-1);
        pid_filter_free_all();
    }
};

TEST_F(Faults, DamagedSectionsAndLostPacketsMoveTheirOwnCounters)
{
    tsgen::Scenario sc;
    std::vector<tsgen::Service> services;
    const Bytes sdt = long_sdt(sc, services);
    ASSERT_GT(sdt.size(), 3u * 184);
    Bytes bad_crc = sdt;
    bad_crc[40] ^= 0x01;
    // Table id, a length that leaves no room for the SDT's fixed fields, and a CRC.
    const int last_of_first = int((sdt.size() + 1 + 183) / 184) - 1;  // unpacked: pointer byte first
    const Bytes too_short = {si::kTidSdtActual, 0xF0, 0x05, 0, 1, 0xC1, 0, 0};

    struct Case {
        const char* name;
        std::vector<Bytes> sections;
        int lost;  // the packet (counted from 0) that never arrives, or -1
        Counts want;
        bool taken;  // the SDT reached the store in the end
    };
    const Case cases[] = {
        {"sound SDT", {sdt}, -1, {0, 0, 0, 0, 0}, true},
        {"bad CRC, then the sound one", {bad_crc, sdt}, -1, {1, 0, 0, 0, 0}, true},
        {"too short, then the sound one", {too_short, sdt}, -1, {0, 1, 0, 0, 0}, true},
        // The second packet lost: the third breaks the sequence and the section is cut.
        {"packet lost inside a section", {sdt, sdt}, 1, {0, 0, 1, 0, 1}, true},
        // The first section's last packet lost: the next section's start breaks the
        // sequence and ends the cut one.
        {"packet lost before the next start", {sdt, sdt}, last_of_first, {0, 0, 1, 0, 1}, true},
    };
    for (const Case& c : cases) {
        si::chan_store_clear_for_scan(si::store());
        pid_filter_free_all();
        demux_faults_reset();
        ASSERT_GE(pid_filter_set(si::kPidSdt, kPidSection, si::on_sdt), 0);
        tsgen::SectionPacketizer sp(si::kPidSdt, false);
        for (const Bytes& s : c.sections)
            sp.push(s);
        tsgen::Packet p;
        for (int n = 0; sp.has_data(); ++n) {
            sp.next(p);
            if (n != c.lost)
                feed(p);
        }
        expect_faults(c.want, c.name);
        EXPECT_EQ(si::store().service_count, c.taken ? int(services.size()) : 0) << c.name;
    }
}

TEST_F(Faults, AGuideScheduleWhoseVersionChangesMidwayCountsOnce)
{
    si::ServiceStore& st = si::store();
    si::chan_store_set_service(st, 0, 0x80, 11, 1, 1);
    st.records[0].pmt_pid = 0x100;
    st.records[0].listed = 1;
    st.service_count = 1;
    st.slot_count = 1;
    tsgen::Scenario sc;
    tsgen::Service svc;
    svc.number = 11;
    tsgen::Event ev;
    ev.start_min = 12 * 60;
    ev.duration_min = 30;
    ev.name = "News";
    const unsigned mjd = tsgen::mjd_of(2026, 12, 12);
    const Bytes first = tsgen::eit_section(sc, svc, 0x50, 8, 23, 23, 0x50, {{&ev, mjd, 3 * 3600, 1}});
    sc.eit_version = 2;
    const Bytes second = tsgen::eit_section(sc, svc, 0x50, 16, 23, 23, 0x50, {{&ev, mjd, 3 * 3600, 1}});
    EXPECT_EQ(si::si_eit_scan_handler(first.data(), si::kPidEit), 0);
    ASSERT_EQ(st.schedules[0].header.started, 1);
    expect_faults({0, 0, 0, 0, 0}, "first section");
    EXPECT_EQ(si::si_eit_scan_handler(second.data(), si::kPidEit), 0);
    expect_faults({0, 0, 0, 1, 0}, "a section of the new version");
    EXPECT_EQ(st.schedules[0].header.first_version, 2);
}

}  // namespace
