// The broadcaster's private tables as values: the demo broadcast's service lists 0xA2
// and 0xA0, data service pointer 0xC3 and message table 0xC4 read field by field and
// written back byte for byte; a list with both loops; loops reaching past the section
// and sections too short for their fixed fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broadcast/core/demux.h"
#include "broadcast/si/ids.h"
#include "broadcast/si/pat.h"
#include "broadcast/si/private_tables.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/tables.h"
#include "section_files.h"

namespace {

using sitest::Bytes;

Bytes only_table(const sitest::fs::path& file, uint16_t pid, uint8_t table_id)
{
    const std::vector<Bytes> all = sitest::tables_of(file, pid, table_id);
    EXPECT_EQ(all.size(), 1u) << "table " << int(table_id);
    return all.empty() ? Bytes() : all[0];
}

TEST(PrivateTables, TheDemoBroadcastsPrivateTablesReadAndWriteBack)
{
    SITEST_DEMO_OR_SKIP(demo);
    {
        SCOPED_TRACE("0xA2");
        const Bytes s = only_table(demo, si::kPidTableA2, si::kTidA2);
        ASSERT_FALSE(s.empty());
        si::PrivateServiceList list;
        ASSERT_TRUE(si::private_service_list_parse(s.data(), s.size(), &list));
        EXPECT_EQ(list.transport_stream_id, 0x0B01);
        EXPECT_EQ(list.original_network_id, 0x0B00);
        ASSERT_EQ(list.services.size(), 1u);
        EXPECT_EQ(list.services[0].service_id, 31);
        EXPECT_TRUE(list.services[0].eit_schedule_flag);
        EXPECT_TRUE(list.services[0].eit_present_following_flag);
        const si::Descriptor* name = si::find_descriptor(list.services[0].descriptors, 0xA1);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->data[0], 0xA1) << "the receiver's service type";
        EXPECT_TRUE(list.second.empty());
        EXPECT_EQ(si::private_service_list_serialise(list), s) << "written back";
    }
    {
        SCOPED_TRACE("0xA0");
        const Bytes s = only_table(demo, si::kPidTableA0, si::kTidA0);
        ASSERT_FALSE(s.empty());
        si::Pat a0;
        ASSERT_TRUE(si::pat_parse(s.data(), s.size(), &a0));
        ASSERT_EQ(a0.programs.size(), 1u);
        EXPECT_EQ(a0.programs[0].program_number, 31);
        EXPECT_EQ(a0.programs[0].pid, 0x300);
        EXPECT_EQ(si::pat_serialise(a0), s) << "written back";
    }
    {
        SCOPED_TRACE("0xC3");
        const Bytes s = only_table(demo, si::kPidTableC3, si::kTidC3);
        ASSERT_FALSE(s.empty());
        si::DataServicePointer pointer;
        ASSERT_TRUE(si::data_service_pointer_parse(s.data(), s.size(), &pointer));
        EXPECT_EQ(pointer.data_service_number, 41);
        EXPECT_EQ(si::data_service_pointer_serialise(pointer), s) << "written back";
    }
    {
        SCOPED_TRACE("0xC4");
        const Bytes s = only_table(demo, si::kPidTableC4, si::kTidC4);
        ASSERT_FALSE(s.empty());
        si::MessageTable table;
        ASSERT_TRUE(si::message_table_parse(s.data(), s.size(), &table));
        ASSERT_EQ(table.descriptors.size(), 3u) << "three messages";
        for (const si::Descriptor& d : table.descriptors) {
            EXPECT_EQ(d.tag, 0xBE);
            // {title length, title, body length, body}, each text with its table byte.
            ASSERT_GE(d.data.size(), 2u);
            const size_t tl = d.data[0];
            ASSERT_LT(1 + tl, d.data.size());
            EXPECT_EQ(2 + tl + d.data[1 + tl], d.data.size());
            EXPECT_EQ(d.data[1], 0x12);
        }
        EXPECT_EQ(si::message_table_serialise(table), s) << "written back";
    }
}

TEST(PrivateTables, AServiceListWithBothLoopsWritesBackAndReadsToTheSectionsEnd)
{
    si::PrivateServiceList list;
    list.table_id = si::kTidA2;
    list.transport_stream_id = 7;
    list.version_number = 4;
    list.current_next_indicator = true;
    list.original_network_id = 0x1234;
    list.services.push_back({31, true, false, 4, false, {{0xA1, {0x81, 0, 1, 'R'}}, {0xA3, {0xE1, 0x10}}}});
    list.second.push_back({32, 0xFFFF, {{0xA2, {0x82, 0, 1, 'M'}}}});
    list.second.push_back({33, 0x1234, {}});
    const Bytes s = si::private_service_list_serialise(list);
    ASSERT_TRUE(si::section_crc_ok(s.data()));
    si::PrivateServiceList back;
    ASSERT_TRUE(si::private_service_list_parse(s.data(), s.size(), &back));
    EXPECT_EQ(back, list);

    // The first loop's length reaching past the section: its entry is read, and no
    // second loop is left.
    si::PrivateServiceList one = list;
    one.second.clear();
    Bytes cut = si::private_service_list_serialise(one);
    cut[11] = 0xF0 | 0x0F;
    cut[12] = 0xFF;
    ASSERT_TRUE(si::private_service_list_parse(cut.data(), cut.size(), &back));
    EXPECT_EQ(back.services, one.services);
    EXPECT_TRUE(back.second.empty());
}

class PrivateHandlers : public ::testing::Test {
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

// A section too short for the table's fixed fields is counted and refused; before, a
// service list of 13 to 16 bytes was taken as a complete, empty table.
TEST_F(PrivateHandlers, SectionsTooShortForTheirFixedFieldsAreCountedAndRefused)
{
    struct Case {
        const char* name;
        uint8_t table_id;
        int (*handler)(const uint8_t*, uint16_t);
        size_t fixed;  // bytes of the shortest sound section
    };
    const Case cases[] = {
        {"0xA2", si::kTidA2, si::private_a2_handler, 17},
        {"0xC4", si::kTidC4, si::private_c4_handler, 14},
    };
    for (const Case& c : cases) {
        si::SectionWriter w;
        si::write_head(w, c.table_id, {1, 1, true, 0, 0});
        while (w.size() + 4 < c.fixed - 1)
            w.u8(0xF0);
        const Bytes s = w.finish_section();
        ASSERT_EQ(s.size(), c.fixed - 1) << c.name;
        demux_faults_reset();
        EXPECT_EQ(c.handler(s.data(), 0), -1) << c.name;
        EXPECT_EQ(demux_faults().length, 1u) << c.name;
    }
    EXPECT_EQ(si::scan_counters().a2_started, false) << "no section of the list taken";
}

}  // namespace
