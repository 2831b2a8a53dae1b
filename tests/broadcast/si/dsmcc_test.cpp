// The carousel's download messages as values: every DSM-CC section of the demo
// broadcast's data service read (the groups of the DSI, the modules of each DII, the
// blocks) and written back byte for byte; messages whose loops do not fit, and headers
// whose adaptation reaches past the message.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "broadcast/si/carousel.h"
#include "broadcast/si/dsmcc.h"
#include "broadcast/si/ids.h"
#include "broadcast/si/scan.h"
#include "section_files.h"

namespace {

using sitest::Bytes;

constexpr uint16_t kDemoCarouselPid = 0x401;

std::string name_of(const si::Descriptors& loop)
{
    const si::Descriptor* d = si::find_descriptor(loop, 2);
    return d ? std::string(d->data.begin(), d->data.end()) : std::string();
}

TEST(Dsmcc, TheDemoBroadcastsCarouselReadsAndWritesBack)
{
    SITEST_DEMO_OR_SKIP(demo);
    const std::vector<sitest::Section> all = sitest::sections_of(demo, {kDemoCarouselPid});
    ASSERT_FALSE(all.empty());
    si::Dsi dsi;
    std::map<uint32_t, si::Dii> dii_of;                // by transaction (group) id
    std::map<uint16_t, std::set<uint16_t>> blocks_of;  // by module id
    std::map<uint16_t, size_t> bytes_of;               // by module id
    size_t dsi_count = 0;
    for (const sitest::Section& sec : all) {
        const Bytes& s = sec.bytes;
        ASSERT_TRUE(si::section_crc_ok(s.data()));
        si::DsmccSection d;
        ASSERT_TRUE(si::dsmcc_parse(s.data(), s.size(), &d));
        EXPECT_EQ(si::dsmcc_serialise(d), s) << "section written back";
        EXPECT_EQ(d.protocol_discriminator, 0x11);
        EXPECT_EQ(d.dsmcc_type, 0x03) << "download";
        EXPECT_TRUE(d.adaptation.empty());
        if (d.message_id == si::kMessageDsi) {
            ASSERT_EQ(d.table_id, si::kTidDsmccUnMessage);
            ASSERT_TRUE(si::dsi_parse(d.message, &dsi));
            EXPECT_EQ(si::dsi_serialise(dsi), d.message) << "DSI written back";
            ++dsi_count;
        } else if (d.message_id == si::kMessageDii) {
            ASSERT_EQ(d.table_id, si::kTidDsmccUnMessage);
            si::Dii dii;
            ASSERT_TRUE(si::dii_parse(d.message, &dii));
            EXPECT_EQ(si::dii_serialise(dii), d.message) << "DII written back";
            dii_of[d.transaction_id] = dii;
        } else {
            ASSERT_EQ(d.message_id, si::kMessageDdb);
            ASSERT_EQ(d.table_id, si::kTidDsmccDdb);
            si::Ddb ddb;
            ASSERT_TRUE(si::ddb_parse(d.message, &ddb));
            EXPECT_EQ(si::ddb_serialise(ddb), d.message) << "DDB written back";
            EXPECT_EQ(d.section_number, ddb.block_number & 0xFF);
            if (blocks_of[ddb.module_id].insert(ddb.block_number).second)
                bytes_of[ddb.module_id] += ddb.block_data.size();
        }
    }
    ASSERT_EQ(dsi_count, 1u);
    ASSERT_EQ(dsi.groups.size(), 4u);
    EXPECT_EQ(name_of(dsi.groups[0].group_info), "common");
    for (const si::Dsi::Group& g : dsi.groups) {
        SCOPED_TRACE(testing::Message() << "group " << g.group_id << " " << name_of(g.group_info));
        ASSERT_TRUE(dii_of.count(g.group_id)) << "its module list";
        const si::Dii& dii = dii_of[g.group_id];
        EXPECT_EQ(dii.block_size, 0x80);
        uint32_t size = 0;
        for (const si::Dii::Module& m : dii.modules) {
            size += m.module_size;
            EXPECT_FALSE(name_of(m.module_info).empty()) << m.module_id;
            // Every block of the module is sent, and together they make its size.
            const uint32_t blocks = (m.module_size + dii.block_size - 1) / dii.block_size;
            EXPECT_EQ(blocks_of[m.module_id].size(), blocks) << m.module_id;
            EXPECT_EQ(bytes_of[m.module_id], m.module_size) << m.module_id;
        }
        EXPECT_EQ(size, g.group_size) << "the group's size is its modules'";
    }
}

TEST(Dsmcc, MessagesThatDoNotFitAreRefused)
{
    si::Dsi dsi;
    dsi.groups.push_back({1, 10, {}, {{2, {'a'}}}});
    const Bytes sound = si::dsi_serialise(dsi);
    ASSERT_TRUE(si::dsi_parse(sound, &dsi));
    // A group's info length past the private data, and a message cut inside the server
    // id. (Private data longer than the message is read to its end, like any loop.)
    Bytes info_past = sound;
    info_past[20 + 2 + 2 + 2 + 4 + 4 + 2 + 1] = 0x40;
    Bytes cut(sound.begin(), sound.begin() + 10);
    for (const Bytes* b : {&info_past, &cut})
        EXPECT_FALSE(si::dsi_parse(*b, &dsi));

    si::Dii dii;
    dii.block_size = 0x80;
    dii.modules.push_back({7, 300, 1, {{2, {'m'}}}});
    Bytes module_past = si::dii_serialise(dii);
    module_past[4 + 2 + 1 + 1 + 4 + 4 + 2 + 2 + 2 + 4 + 1] = 0x40;  // moduleInfoLength
    EXPECT_FALSE(si::dii_parse(module_past, &dii));
    si::Ddb ddb;
    EXPECT_FALSE(si::ddb_parse(Bytes{0, 7, 1}, &ddb)) << "cut inside the fixed fields";

    // A header whose adaptation is longer than the message.
    si::DsmccSection d;
    d.table_id = si::kTidDsmccDdb;
    d.message_id = si::kMessageDdb;
    d.message = {0, 7, 1, 0xFF, 0, 0, 0xAA};
    Bytes s = si::dsmcc_serialise(d);
    si::DsmccSection back;
    ASSERT_TRUE(si::dsmcc_parse(s.data(), s.size(), &back));
    EXPECT_EQ(back, d);
    s[17] = 8;  // adaptationLength, beyond messageLength 7
    EXPECT_FALSE(si::dsmcc_parse(s.data(), s.size(), &back));
}

// A finished slot gives its files one at a time, each cut to its module's size (the
// last block is padded); a module already taken or never filled gives none. Freeing the
// slot says whether any other slot is still gathering.
TEST(Dsmcc, AFinishedSlotsFilesAreTakenOnceAndTheSlotFreed)
{
    const auto name = [](char (&field)[32], const char* text) { std::snprintf(field, sizeof field, "%s", text); };
    for (int i = 0; i < si::kDownloadSlots; ++i)
        si::carousel_release(i);
    si::DownloadSlot& slot = si::download_slot(3);
    slot.in_use = 1;
    slot.groups.resize(2);
    name(slot.groups[0].name, "pics");
    slot.groups[0].modules.resize(2);
    name(slot.groups[0].modules[0].name, "empty");
    slot.groups[0].modules[1].size = 3;
    slot.groups[0].modules[1].data = {1, 2, 3, 0, 0};
    name(slot.groups[0].modules[1].name, "a.jpg");
    name(slot.groups[1].name, "mail");
    slot.groups[1].modules.resize(1);
    slot.groups[1].modules[0].size = 2;
    slot.groups[1].modules[0].data = {9, 8};
    name(slot.groups[1].modules[0].name, "QVMAIL01");
    si::download_slot(5).in_use = 1;

    std::vector<std::string> taken;
    while (const std::optional<si::CarouselFile> f = si::carousel_take(3)) {
        taken.push_back(f->folder + "/" + f->name + ":" + std::to_string(f->data.size()));
        if (taken.size() > 3)
            break;
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"pics/a.jpg:3", "mail/QVMAIL01:2"}));
    for (const int out_of_range : {-1, si::kDownloadSlots})
        EXPECT_FALSE(si::carousel_take(out_of_range));

    EXPECT_FALSE(si::carousel_release(3)) << "slot 5 still gathers";
    EXPECT_EQ(si::download_slot(3).in_use, 0);
    EXPECT_TRUE(si::download_slot(3).groups.empty());
    EXPECT_TRUE(si::carousel_release(5));
    EXPECT_TRUE(si::carousel_release(si::kDownloadSlots)) << "an index out of range frees nothing";
}

}  // namespace
