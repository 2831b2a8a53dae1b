// The TOT as a value: the demo broadcast's time tables read and written back byte for
// byte, a table with a local time offset taken by the time handler into the store, and
// tables cut short or with a descriptor loop reaching past their end.
#include <gtest/gtest.h>

#include <vector>

#include "broadcast/core/demux.h"
#include "broadcast/si/ids.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/tables.h"
#include "broadcast/si/tot.h"
#include "section_files.h"

namespace {

using sitest::Bytes;

int seconds_of(const si::Tot& t)
{
    auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
    return bcd(t.utc_time[2]) * 3600 + bcd(t.utc_time[3]) * 60 + bcd(t.utc_time[4]);
}

TEST(Tot, TheDemoBroadcastsTimeTablesReadAndWriteBack)
{
    SITEST_DEMO_OR_SKIP(demo);
    const std::vector<Bytes> tots = sitest::tables_of(demo, si::kPidTdt, si::kTidTot);
    ASSERT_GT(tots.size(), 10u);
    si::Tot first;
    for (size_t i = 0; i < tots.size(); ++i) {
        const Bytes& s = tots[i];
        ASSERT_TRUE(si::section_crc_ok(s.data()));
        si::Tot tot;
        ASSERT_TRUE(si::tot_parse(s.data(), s.size(), &tot)) << i;
        EXPECT_EQ(tot.syntax_bits, 0x7) << "no section syntax";
        EXPECT_TRUE(tot.descriptors.empty()) << "the time is local already";
        EXPECT_EQ(si::tot_serialise(tot), s) << i << " written back";
        if (i == 0) {
            first = tot;
            continue;
        }
        // One every two seconds of the broadcast, on one day.
        EXPECT_EQ(tot.utc_time[0], first.utc_time[0]);
        EXPECT_EQ(tot.utc_time[1], first.utc_time[1]);
        EXPECT_EQ(seconds_of(tot), seconds_of(first) + 2 * int(i)) << i;
    }
}

class TotHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        pid_filter_free_all();
        si::chan_store_clear_for_scan(si::store());
        si::scan_force_mode(si::kScanView);
        demux_faults_reset();
    }
    void TearDown() override
    {
        si::scan_force_mode(-1);
        pid_filter_free_all();
    }
};

TEST_F(TotHandler, ATableWithALocalTimeOffsetIsTakenAndWritesBack)
{
    si::Tot tot;
    tot.table_id = si::kTidTot;
    tot.utc_time = {0xEF, 0xCC, 0x21, 0x45, 0x30};  // 2026-12-14 21:45:30
    // Country "KOR", region 0, offset +09:00, next change none.
    tot.descriptors.push_back({0x58, {'K', 'O', 'R', 0x02, 0x09, 0x00, 0xEF, 0xCC, 0x00, 0x00, 0x00, 0x09, 0x00}});
    const Bytes s = si::tot_serialise(tot);
    ASSERT_TRUE(si::section_crc_ok(s.data()));
    si::Tot back;
    ASSERT_TRUE(si::tot_parse(s.data(), s.size(), &back));
    EXPECT_EQ(back, tot);
    EXPECT_EQ(si::si_tdt_handler(s.data(), si::kPidTdt), 0);
    const si::ServiceStore& st = si::store();
    EXPECT_EQ(st.time_received, 1);
    EXPECT_EQ(Bytes(st.bcd_time, st.bcd_time + 7), (Bytes{0x20, 0x26, 0x12, 0x14, 0x21, 0x45, 0x30}));
    // Too short for descriptors_loop_length: refused and counted.
    Bytes cut = s;
    cut[2] = 10;
    si::Tot t;
    EXPECT_FALSE(si::tot_parse(cut.data(), cut.size(), &t));
    si::SectionWriter w;
    w.u8(si::kTidTot);
    w.u8(0x70);
    w.u8(0);
    w.bytes(tot.utc_time.data(), 5);
    const Bytes no_loop = w.finish_section();
    EXPECT_EQ(si::si_tdt_handler(no_loop.data(), si::kPidTdt), -1);
    EXPECT_EQ(demux_faults().length, 1u);
}

TEST(Tot, ADescriptorLoopReachingPastTheSectionIsReadToItsEnd)
{
    si::SectionWriter w;
    w.u8(si::kTidTot);
    w.u8(0x70);
    w.u8(0);
    w.bytes({0xEF, 0xCC, 0x12, 0x00, 0x00, 0xF0, 0x80, 0x58, 0x02, 0x01, 0x02, 0x58, 0x09, 0x01});
    const Bytes s = w.finish_section();
    si::Tot tot;
    ASSERT_TRUE(si::tot_parse(s.data(), s.size(), &tot));
    ASSERT_EQ(tot.descriptors.size(), 1u) << "the second is longer than the bytes left";
    EXPECT_EQ(tot.descriptors[0].data, (Bytes{0x01, 0x02}));
    for (const size_t held : {s.size() - 1, size_t(1), size_t(0)})
        EXPECT_FALSE(si::tot_parse(s.data(), held, &tot)) << held;
}

}  // namespace
