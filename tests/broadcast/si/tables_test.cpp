// Section handlers on hand-made sections: the SDT's name rule and completion, CRC
// refusal, the viewing PAT and PMT, the guide's time rules, ratings, segments and
// repeated sections, and the MJD conversion against `date`.
#include <gtest/gtest.h>

#include <cstring>

#include "broadcast/core/records.h"
#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "broadcast/si/eit.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/tables.h"
#include "media/play/events.h"
#include "media/play/stream_notice.h"
#include "mpegts.h"
#include "platform/kernel/clock.h"
#include "platform/sdmb/sim.h"
#include "scenario.h"
#include "system/datetime.h"
#include "tables.h"
#include "testsupport.h"

namespace sim = plat::sdmb::sim;
using tsgen::Bytes;

namespace {

std::vector<std::pair<uint32_t, uint32_t>> g_events;
void on_event(EventTarget, uint32_t e, uint32_t l) { g_events.emplace_back(e, l); }

class Tables : public ::testing::Test {
protected:
    // Every test starts from fresh engine records.
    engine::Records m_records;
    void SetUp() override
    {
        pid_filter_free_all();
        si::chan_store_clear_for_scan(si::store());
        g_events.clear();
        broadcast_set_event_sink(on_event);
        sim::clear_call_log();
    }
    void TearDown() override
    {
        si::scan_force_mode(-1);
        pid_filter_free_all();
        broadcast_set_event_sink(nullptr);
    }
    static void add(int i, uint16_t number, uint8_t type, uint16_t pmt)
    {
        si::ServiceStore& st = si::store();
        si::chan_store_set_service(st, i, type, number, 1, 1);
        st.records[i].pmt_pid = pmt;
        st.records[i].listed = 1;
        st.service_count = uint16_t(i + 1);
    }
};

TEST_F(Tables, SdtNamesCompletionAndCrc)
{
    tsgen::Scenario sc;
    tsgen::Service a, b, zero;
    a.number = 5;
    a.type = 0x80;
    a.provider = "ProviderNameLongerThan18";
    a.name = "A service name that is longer than 28 bytes";
    b.number = 6;
    b.type = 0x81;
    b.provider = "P";
    b.name = "Radio";
    zero.number = 7;
    zero.type = 0;
    zero.name = "none";
    const Bytes sdt = tsgen::sdt_section(sc, 0, 0, {&a, &zero, &b});
    si::scan_force_mode(si::kScanFull);

    Bytes bad = sdt;
    bad[20] ^= 1;
    EXPECT_EQ(si::si_sdt_handler(bad.data(), 17), -1);  // a damaged section is not taken
    EXPECT_EQ(si::store().service_count, 0);

    EXPECT_EQ(si::si_sdt_handler(sdt.data(), 17), 1);
    const si::ServiceStore& st = si::store();
    ASSERT_EQ(st.service_count, 2);  // type 0 is skipped
    EXPECT_STREQ(st.records[0].provider, "ProviderNameLonger");
    EXPECT_STREQ(st.records[0].name, "A service name that is longe");
    EXPECT_STREQ(st.records[1].name, "Radio");
    EXPECT_EQ(st.sdt_received, 1);  // last_section_number 0: complete at once
    EXPECT_EQ(st.list34_count, 1);
    EXPECT_EQ(st.kind1_count, 1);
    EXPECT_EQ(pid_filter_get(27)->type, kPidSection);
    EXPECT_EQ(pid_filter_get(0)->type, kPidSection);
    EXPECT_EQ(si::si_sdt_handler(sdt.data(), 17), -1);  // same version again
}

TEST_F(Tables, ServiceCountStopsAtNinetyNine)
{
    tsgen::Scenario sc;
    std::vector<tsgen::Service> svcs(12);
    si::scan_force_mode(si::kScanFull);
    for (int sec = 0; sec < 10; ++sec) {
        std::vector<const tsgen::Service*> list;
        for (int k = 0; k < 12; ++k) {
            svcs[k].number = uint16_t(sec * 12 + k + 1);
            svcs[k].type = 0x80;
            svcs[k].name = "S";
        }
        for (auto& s : svcs)
            list.push_back(&s);
        const Bytes sdt = tsgen::sdt_section(sc, uint8_t(sec), 9, list);
        si::si_sdt_handler(sdt.data(), 17);
        // Each section's services are read before the next section's numbers change.
    }
    EXPECT_EQ(si::store().service_count, 99);
    EXPECT_EQ(si::store().records[98].service_number, 99);
}

TEST_F(Tables, ViewingPatWithoutProgrammesClearsTheMarks)
{
    add(0, 11, 0x80, 0x100);
    add(1, 21, 0x81, 0x200);
    si::scan_force_mode(si::kScanView);
    const Bytes pat = tsgen::pat_section(1, 3, {});
    EXPECT_EQ(si::si_pat_handler(pat.data(), 0), 0);
    EXPECT_EQ(si::store().records[0].listed, 0);
    EXPECT_EQ(si::store().records[1].pmt_pid, 0xFFFF);
    EXPECT_EQ(si::store().listed_count, 0);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].first, uint32_t(DMBEVT_SERVICE_LIST_CHANGED));
    EXPECT_EQ(si::si_pat_handler(pat.data(), 0), -1);  // same version
    const Bytes pat2 = tsgen::pat_section(1, 4, {{0, 0x10}, {21, 0x210}});
    EXPECT_EQ(si::si_pat_handler(pat2.data(), 0), 0);
    EXPECT_EQ(si::store().records[1].pmt_pid, 0x210);
    EXPECT_EQ(si::store().network_pid, 0x10);
}

// The SDT of a broadcast of another kind: standard service types, names without a
// character-table byte, no guide announced.
Bytes standard_sdt()
{
    struct Entry {
        uint16_t number;
        uint8_t type;
        std::string name;
    };
    const Entry entries[] = {{3401, 0x01, "Rai 1"},
                             {3404, 0x02, "Rai Radio1"},
                             {3410, 0x1F, "Test HEVC main10"},
                             {3420, 0x0C, "Data"},
                             {3430, 0x16, "\x05Latin-9 name"}};
    Bytes body = {0x00, 0x01, 0xFF};  // original_network_id, reserved
    for (const Entry& e : entries) {
        Bytes d = {0x48, 0, e.type, 3, 'R', 'a', 'i', uint8_t(e.name.size())};
        d.insert(d.end(), e.name.begin(), e.name.end());
        d[1] = uint8_t(d.size() - 2);
        body.push_back(uint8_t(e.number >> 8));
        body.push_back(uint8_t(e.number));
        body.push_back(0xFC);  // no EIT
        body.push_back(uint8_t(0xF0 | d.size() >> 8));
        body.push_back(uint8_t(d.size()));
        body.insert(body.end(), d.begin(), d.end());
    }
    return tsgen::long_section(0x42, 0x4800, 26, 0, 0, body);
}

TEST_F(Tables, StandardServicesAreListedUnderTheirNamesAndTheScanEndsWithoutAGuide)
{
    si::scan_force_mode(si::kScanFull);
    const Bytes sdt = standard_sdt();
    ASSERT_EQ(si::si_sdt_handler(sdt.data(), 17), 1);
    si::ServiceStore& st = si::store();
    ASSERT_EQ(st.service_count, 5);
    const struct {
        uint8_t type;
        const char* name;
    } want[] = {{0x80, "Rai 1"},
                {0x81, "Rai Radio1"},
                {0x80, "Test HEVC main10"},
                {0x0C, "Data"},
                {0x80, "Latin-9 name"}};  // a table byte below 0x20 is still dropped
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(st.records[i].type, want[i].type) << i;
        EXPECT_STREQ(st.records[i].name, want[i].name) << i;
        EXPECT_STREQ(st.records[i].provider, "Rai") << i;
    }
    EXPECT_EQ(st.list34_count, 3);
    EXPECT_EQ(st.list35_count, 1);
    // The PAT: no service announces a guide, so the scan is complete with it (the
    // radio's PMT read first).
    const Bytes pat = tsgen::pat_section(0x4800, 0, {{3401, 0x102}, {3404, 0x103}, {3410, 0x12C}});
    g_events.clear();
    si::si_pat_handler(pat.data(), 0);
    EXPECT_EQ(st.pf_phase_done, 1);
    EXPECT_EQ(st.schedule_phase_done, 1);
    const Bytes pmt = tsgen::pmt_section(3404, 7, 0x28D, {{0x03, 0x28D, {}}, {0x04, 0x2B0, {}}});
    si::pmt2_handler(pmt.data(), 0x103);
    EXPECT_EQ(st.records[1].audio_pid, 0x28D);  // the first MPEG audio stream
    bool complete = false;
    for (const auto& [e, l] : g_events)
        complete |= e == DMBEVT_SI_PROGRESS && l == 0x30000;
    EXPECT_TRUE(complete);
}

// The viewing PMT says what the receiver cannot play: video other than H.264, sound
// only in a format it does not decode (AC-3 in a private stream here).
TEST_F(Tables, ViewingPmtSaysWhatCannotBePlayed)
{
    add(0, 1, 0x80, 0x100);
    tune_state().mode_flags = kTuneVideo;
    si::si_pmt_forget();
    stream_notice_clear();
    const Bytes pmt = tsgen::pmt_section(1, 1, 0x200, {{0x02, 0x200, {}}, {0x06, 0x201, {0x6A, 1, 0x00}}});
    EXPECT_EQ(si::si_pmt_handler(pmt.data(), 0x100), 1);
    EXPECT_EQ(stream_notice_line(), "video not shown: MPEG-2 video: the receiver shows H.264 video only");
    EXPECT_EQ(stream_sound_notice_line(),
              "sound not played: AC-3 audio: the receiver plays AAC in ADTS frames and MPEG audio only");
    EXPECT_EQ(si::store().records[0].audio_pid, kPidNull);
    // AAC in LATM is AAC too: what is not played is its framing.
    si::si_pmt_forget();
    stream_notice_clear();
    const Bytes latm = tsgen::pmt_section(1, 2, 0x200, {{0x1B, 0x200, {}}, {0x11, 0x201, {}}});
    EXPECT_EQ(si::si_pmt_handler(latm.data(), 0x100), 1);
    EXPECT_EQ(stream_sound_notice_line(),
              "sound not played: AAC audio in LATM: the receiver plays AAC in ADTS frames and MPEG audio only");
    stream_notice_clear();
}

// A broadcast whose PAT lists 20 programmes, all named by the SDT as radio, of which only
// two send a PMT: the scan cannot end its PMT phase; when its watchdog gives up, the
// services that arrived are taken, and the scan ends with them.
TEST_F(Tables, ServicesWhosePmtsNeverCameAreTakenWhenTheScanGivesUp)
{
    si::scan_force_mode(si::kScanFull);
    tsgen::Scenario sc;
    std::vector<tsgen::Service> services(20);
    std::vector<const tsgen::Service*> list;
    std::vector<tsgen::PatEntry> programmes;
    for (int i = 0; i < 20; ++i) {
        services[size_t(i)].number = uint16_t(101 + i);
        services[size_t(i)].type = 0x81;
        services[size_t(i)].name = "Radio " + std::to_string(i + 1);
        services[size_t(i)].eit_pf = services[size_t(i)].eit_schedule = false;
        list.push_back(&services[size_t(i)]);
        programmes.push_back({uint16_t(101 + i), uint16_t(0x100 + i)});
    }
    const Bytes sdt = tsgen::sdt_section(sc, 0, 0, list);
    ASSERT_EQ(si::si_sdt_handler(sdt.data(), 17), 1);
    const Bytes pat = tsgen::pat_section(1, 0, programmes);
    si::si_pat_handler(pat.data(), 0);
    for (int i : {0, 1}) {
        const Bytes pmt = tsgen::pmt_section(uint16_t(101 + i), 0, 0x300, {{0x0F, 0x300, {}}});
        si::pmt2_handler(pmt.data(), uint16_t(0x100 + i));
    }
    si::ServiceStore& st = si::store();
    ASSERT_EQ(st.service_count, 20);
    EXPECT_EQ(st.pmt_phase_done, 0);
    g_events.clear();
    si::si_scan_pmts_given_up();
    EXPECT_EQ(st.pmt_phase_done, 1);
    EXPECT_EQ(st.records[0].audio_pid, 0x300);
    EXPECT_EQ(st.records[5].flags & 2, 0);  // no PMT: read when the service is tuned
    for (int i = 0; i < 20; ++i)
        EXPECT_NE(pid_filter_get(uint32_t(0x100 + i))->type, kPidSection) << i;
    bool complete = false;
    for (const auto& [e, l] : g_events)
        complete |= e == DMBEVT_SI_PROGRESS && l == 0x30000;
    EXPECT_TRUE(complete);
}

// What the viewing PMT tells the watch that explains a service that plays nothing: a
// damaged copy, a PMT of streams the receiver does not know, of data only, of streams it
// plays.
TEST_F(Tables, ViewingPmtTellsWhyNothingPlays)
{
    struct Case {
        const char* what;
        std::vector<tsgen::PmtStream> streams;
        bool damaged;
        const char* line;
    };
    const Case cases[] = {
        {"every copy damaged",
         {{0x0F, 0x201, {}}},
         true,
         "service not played: every copy of its programme map (PMT) fails its CRC"},
        {"unknown type",
         {{0x33, 0x201, {}}, {0x06, 0x202, {}}},
         false,
         "service not played: its streams are of type 0x33, which the receiver does not play"},
        {"data only",
         {{0x05, 0x201, {}}, {0x0B, 0x202, {}}, {0x06, 0x203, {}}},
         false,
         "service not played: it carries data only, no pictures or sound"},
        {"streams not sent",
         {{0x1B, 0x201, {}}, {0x0F, 0x202, {}}},
         false,
         "service not played: its streams are announced but none of them is sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        add(0, 1, 0x80, 0x100);
        tune_state().mode_flags = kTuneVideo;
        si::si_pmt_forget();
        stream_notice_clear();
        Bytes pmt = tsgen::pmt_section(1, 1, 0x201, c.streams);
        if (c.damaged)
            pmt[pmt.size() - 1] ^= 1;
        si::si_pmt_handler(pmt.data(), 0x100);
        stream_notice_nothing_played(false);
        EXPECT_EQ(stream_notice_line(), c.line);
    }
    // No PMT at all.
    stream_notice_clear();
    stream_notice_nothing_played(false);
    EXPECT_EQ(stream_notice_line(), "service not played: its programme map (PMT) never came");
    // A notice already set (the video's) is not replaced; one that comes after it
    // replaces the notice that nothing plays (a PMT that came late).
    stream_notice_video_type(0x02);
    EXPECT_EQ(stream_notice_line(), "video not shown: MPEG-2 video: the receiver shows H.264 video only");
    stream_notice_nothing_played(false);
    EXPECT_EQ(stream_notice_line(), "video not shown: MPEG-2 video: the receiver shows H.264 video only");
    stream_notice_clear();
}

// A broadcast that sends no SDT: the PAT that came first gives the services, once no
// SDT has come for five seconds after it.
TEST_F(Tables, APatWithoutSdtGivesTheServices)
{
    plat::VirtualClock clock(1000);
    plat::set_clock(&clock);
    si::scan_force_mode(si::kScanFull);
    si::si_scan_watch();
    ASSERT_EQ(pid_filter_get(0)->type, kPidSection);  // the PAT is read from the start
    const Bytes pat = tsgen::pat_section(1, 0, {{0, 0x10}, {1, 0x63}});
    si::si_pat_handler(pat.data(), 0);
    EXPECT_EQ(si::store().service_count, 0);  // kept while an SDT may still come
    clock.advance(4000);
    si::si_scan_watch();
    EXPECT_EQ(si::store().service_count, 0);
    clock.advance(1000);
    si::si_scan_watch();
    const si::ServiceStore& st = si::store();
    ASSERT_EQ(st.service_count, 1);
    EXPECT_EQ(st.records[0].service_number, 1);
    EXPECT_EQ(st.records[0].type, 0x80);
    EXPECT_EQ(st.records[0].pmt_pid, 0x63);
    EXPECT_EQ(st.records[0].listed, 1);
    EXPECT_STREQ(st.records[0].name, "\xBC\xAD\xBA\xF1\xBD\xBA 1");  // "서비스 1"
    EXPECT_EQ(st.pmt_phase_done, 1);
    plat::set_clock(nullptr);
}

TEST_F(Tables, ViewingPmtSetsFiltersOnceAndTellsTheReceiver)
{
    add(0, 11, 0x80, 0x100);
    add(1, 12, 0x80, 0x110);
    tune_state().mode_flags = kTuneVideo;
    si::si_pmt_forget();
    // PCR on the video PID: one filter of kind 10, none of kind 8.
    const Bytes pmt = tsgen::pmt_section(11, 1, 0x101, {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}});
    EXPECT_EQ(si::si_pmt_handler(pmt.data(), 0x100), 1);
    EXPECT_EQ(pid_filter_get(0x101)->type, kPidVideo | kPidPcr);
    EXPECT_EQ(pid_filter_get(0x102)->type, kPidAudio);
    EXPECT_EQ(si::store().records[0].flags & 2, 2);
    EXPECT_EQ(sim::call_log(), std::vector<std::string>{"assign(0,256,0,0,0)"});
    sim::clear_call_log();
    EXPECT_EQ(si::si_pmt_handler(pmt.data(), 0x100), 0);  // unchanged: nothing happens
    EXPECT_TRUE(sim::call_log().empty());

    // Another service whose PMT has the same version is still taken.
    pid_filter_free_all();
    const Bytes other = tsgen::pmt_section(12, 1, 0x113, {{0x1B, 0x111, {}}, {0x0F, 0x112, {}}});
    EXPECT_EQ(si::si_pmt_handler(other.data(), 0x110), 1);
    EXPECT_EQ(pid_filter_get(0x113)->type, kPidPcr);
    EXPECT_EQ(si::store().records[1].audio_pid, 0x112);

    // A new version with the same PIDs touches neither filters nor the receiver.
    sim::clear_call_log();
    const Bytes same = tsgen::pmt_section(12, 2, 0x113, {{0x1B, 0x111, {}}, {0x0F, 0x112, {}}});
    EXPECT_EQ(si::si_pmt_handler(same.data(), 0x110), 1);
    EXPECT_TRUE(sim::call_log().empty());
    // One whose audio moved swaps the audio filter.
    const Bytes moved = tsgen::pmt_section(12, 3, 0x113, {{0x1B, 0x111, {}}, {0x0F, 0x114, {}}});
    EXPECT_EQ(si::si_pmt_handler(moved.data(), 0x110), 1);
    EXPECT_EQ(pid_filter_get(0x112)->type, 0);
    EXPECT_EQ(pid_filter_get(0x114)->type, kPidAudio);
}

TEST(GuideTimes, EndTimeCarryRule)
{
    struct Case {
        int h, m, s, dh, dm, ds;
        uint16_t want[3];
    } cases[] = {
        {10, 0, 0, 0, 0, 59, {10, 1, 0}},  // a sum of exactly 59 seconds rounds to the minute
        {10, 0, 30, 0, 0, 40, {10, 1, 10}}, {10, 0, 30, 0, 0, 30, {10, 1, 0}},  // exactly a minute carries
        {23, 30, 0, 1, 0, 0, {0, 30, 0}},                                       // past midnight: no date
        {10, 59, 0, 0, 1, 0, {11, 0, 0}},   {22, 0, 0, 2, 30, 0, {0, 30, 0}},
    };
    for (const auto& c : cases) {
        uint16_t out[3];
        si::eit_end_time(c.h, c.m, c.s, c.dh, c.dm, c.ds, out);
        EXPECT_EQ(std::vector<uint16_t>(out, out + 3), std::vector<uint16_t>(c.want, c.want + 3))
            << c.h << ":" << c.m << ":" << c.s;
    }
    const int seg[][2] = {{0, 8}, {2, 8}, {3, 1}, {5, 1}, {6, 2}, {12, 4}, {21, 7}, {23, 7}};
    for (const auto& s : seg)
        EXPECT_EQ(si::eit_segment_of_hour(s[0]), s[1]) << s[0];
}

si::EitScratch one_event(uint8_t table, uint8_t section, uint8_t segment_last, uint16_t id, uint8_t hour)
{
    si::EitScratch x;
    x.table = table;
    x.version = 1;
    x.section = section;
    x.last_section = 64;
    x.segment_last = segment_last;
    x.count = 1;
    si::EitEvent& e = x.events[0];
    e.id = id;
    const uint8_t start[8] = {0x20, 0x26, 0x12, 0x12, hour, 0x00, 0x00, 0xFF};
    std::memcpy(e.start, start, 8);
    e.duration[0] = 0x01;
    std::snprintf(e.name, sizeof e.name, "E%u", id);
    return x;
}

TEST_F(Tables, RatingsPhonesSegmentsAndRepeatedSections)
{
    add(0, 11, 0x80, 0x100);
    si::ServiceStore& st = si::store();
    // Ratings: 0 stays 0, 1..17 become r + 3, 18 and above leave the byte as it was.
    const uint8_t ratings[][2] = {{0, 0}, {5, 8}, {17, 20}, {0x12, 20}, {0x40, 20}};
    for (const auto& r : ratings) {
        si::EitScratch x = one_event(0x4E, 0, 0, 1, 0x12);
        x.events[0].has_rating = true;
        x.events[0].rating = r[0];
        ASSERT_EQ(si::eit_events_build(0, x), 1);
        EXPECT_EQ(st.pf[0].present_rating, r[1]) << int(r[0]);
    }
    // The following event keeps its own telephone length.
    si::EitScratch f = one_event(0x4E, 1, 0, 2, 0x13);
    f.events[0].has_phone = true;
    f.events[0].phone_len = 4;
    std::memcpy(f.events[0].phone, "1234", 4);
    ASSERT_EQ(si::eit_events_build(0, f), 1);
    EXPECT_EQ(st.pf[0].following_phone_len, 4);
    EXPECT_EQ(st.pf[0].present_phone_len, 0);

    // Schedule: segments 0 and 9 are not stored.
    const int slot = st.records[0].schedule_slot;
    ASSERT_EQ(slot, 0);
    st.slot_count = 1;
    EXPECT_EQ(si::eit_events_build(slot, one_event(0x50, 3, 7, 5, 0x03)), -1);
    EXPECT_EQ(si::eit_events_build(slot, one_event(0x50, 72, 73, 5, 0x03)), -1);
    // Segment 1 in two sections: a repetition of the first is not counted again.
    st.bcd_time[4] = 0x20;  // segment 6 is current: segment 1 is nobody's first sight
    ASSERT_EQ(si::eit_events_build(slot, one_event(0x50, 8, 9, 10, 0x03)), 2);
    ASSERT_EQ(si::eit_events_build(slot, one_event(0x50, 8, 9, 10, 0x03)), 2);
    const si::EpgSegment& g = st.schedules[slot].segments[0];
    EXPECT_EQ(g.sections_received, 1);
    EXPECT_EQ(g.complete, 0);
    ASSERT_EQ(si::eit_events_build(slot, one_event(0x50, 9, 9, 11, 0x04)), 2);
    EXPECT_EQ(g.complete, 1);
    ASSERT_EQ(g.event_count, 2);
    EXPECT_EQ(g.events[0].event_id, 10);
    EXPECT_EQ(g.events[1].event_id, 11);
}

TEST_F(Tables, PresentEventGoesInFrontOfAFutureSegmentStart)
{
    add(0, 11, 0x80, 0x100);
    si::ServiceStore& st = si::store();
    st.slot_count = 1;
    st.time_received = 1;
    const uint8_t now[7] = {0x20, 0x26, 0x12, 0x12, 0x12, 0x10, 0x00};  // 12:10
    std::memcpy(st.bcd_time, now, 7);
    // Without the present event the first section of the current segment waits.
    EXPECT_EQ(si::eit_events_build(0, one_event(0x50, 32, 32, 20, 0x13)), -2);
    ASSERT_EQ(si::eit_events_build(0, one_event(0x4E, 0, 0, 19, 0x11)), 1);
    ASSERT_EQ(si::eit_events_build(0, one_event(0x50, 32, 32, 20, 0x13)), 2);
    const si::EpgSegment& g = st.schedules[0].segments[3];
    ASSERT_EQ(g.event_count, 2);
    EXPECT_EQ(g.events[0].event_id, 19);
    EXPECT_EQ(g.events[1].event_id, 20);
}

TEST_F(Tables, DamagedGuideSectionsAreRefused)
{
    // Through the handlers, as the demultiplexer hands them over: one bit flipped
    // anywhere in a present/following or a schedule section and nothing is stored.
    add(0, 11, 0x80, 0x100);
    si::ServiceStore& st = si::store();
    st.slot_count = 1;
    tsgen::Scenario sc;
    tsgen::Service svc;
    svc.number = 11;
    tsgen::Event ev;
    ev.start_min = 12 * 60;
    ev.duration_min = 30;
    ev.name = "News";
    const unsigned mjd = tsgen::mjd_of(2026, 12, 12);
    const Bytes pf = tsgen::eit_section(sc, svc, 0x4E, 0, 1, 1, 0x4E, {{&ev, mjd, 12 * 3600, 4}});
    const Bytes sch = tsgen::eit_section(sc, svc, 0x50, 8, 15, 15, 0x50, {{&ev, mjd, 3 * 3600, 1}});
    for (const bool scan : {false, true}) {
        si::chan_store_clear_for_scan(st);
        add(0, 11, 0x80, 0x100);
        st.slot_count = 1;
        auto handler = scan ? si::si_eit_scan_handler : si::si_eit_view_handler;
        for (const Bytes* s : {&pf, &sch}) {
            Bytes bad = *s;
            bad[bad.size() / 2] ^= 0x10;
            EXPECT_EQ(handler(bad.data(), 18), -1) << "table " << int((*s)[0]) << " scan " << scan;
        }
        EXPECT_EQ(st.pf[0].present_version, 0xFF);
        EXPECT_EQ(st.schedules[0].header.started, 0);
        EXPECT_EQ(st.schedules[0].segments[1].sections_received, 0);
        EXPECT_EQ(handler(pf.data(), 18), 0) << "scan " << scan;
        EXPECT_NE(st.pf[0].present_version, 0xFF);
        EXPECT_EQ(handler(sch.data(), 18), 0) << "scan " << scan;
        EXPECT_EQ(st.schedules[0].header.started, 1);
    }
}

TEST(BroadcastTime, MjdAgainstDate)
{
    QV_REQUIRE_TOOL("date");
    for (unsigned mjd : {0xC079u, 45000u, 51544u, 60000u, 61021u, 65000u}) {
        const uint8_t in[5] = {uint8_t(mjd >> 8), uint8_t(mjd), 0x12, 0x34, 0x56};
        uint8_t out[8];
        mjd_to_date(in, out);
        char got[16];
        std::snprintf(got, sizeof got, "%02x%02x%02x%02x", out[0], out[1], out[2], out[3]);
        auto r = qvtest::run("date -u -d @" + std::to_string((long(mjd) - 40587) * 86400) + " +%Y%m%d");
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(std::string(got), r.output.substr(0, 8)) << mjd;
        EXPECT_EQ(out[4], 0x12);
        EXPECT_EQ(out[6], 0x56);
    }
}

}  // namespace
