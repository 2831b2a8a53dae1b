// The EIT as a value: the present/following sections of a real capture and the guide of
// the demo broadcast read field by field and written back byte for byte (every table
// id, sections without events included), the events handed to the guide as the
// receiver keeps them, and event loops reaching past the section.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "broadcast/si/eit.h"
#include "broadcast/si/eit_table.h"
#include "broadcast/si/ids.h"
#include "section_files.h"

namespace {

using sitest::Bytes;

// One expected row for the capture test. The first two fields form the lookup key; the rest is
// compared with the parsed section and with the entry si::eit_events builds from it. The times are
// therefore held in the form of the latter: a calendar date in BCD, not the day number an EIT
// carries.
struct PfEvent {
    uint16_t service_id;
    uint8_t section_number;  // 0 present, 1 following
    uint16_t event_id;
    uint8_t start[7];  // BCD century, year, month, day, hour, minute, second
    // BCD hour, minute, second: {0x01, 0x45, 0x00} is 1 h 45 min.
    uint8_t duration[3];
    const char* name;
};

// Each section passes through the general checks, whichever table it belongs to; only those of
// this stream's table that have a row in `want` go on to the field comparison and to
// si::eit_events.
TEST(EitTable, TheCapturesPresentAndFollowingReadAndWriteBack)
{
    const std::vector<sitest::Section> all = sitest::sections_of(sitest::capture("capture-108.ts"), {si::kPidEit});
    ASSERT_EQ(all.size(), 30u) << "distinct sections";
    // 2022-01-16, the broadcaster's local times.
    const PfEvent want[] = {
        {3401,
         0,
         59625,
         {0x20, 0x22, 0x01, 0x16, 0x09, 0x55, 0x00},
         {0x00, 0x55, 0x00},
         "Santa Messa dalla Chiesa di Sant'Andrea"},
        {3401, 1, 59626, {0x20, 0x22, 0x01, 0x16, 0x10, 0x50, 0x00}, {0x00, 0x10, 0x00}, "A Sua immagine"},
        {3402, 0, 59918, {0x20, 0x22, 0x01, 0x16, 0x10, 0x15, 0x00}, {0x01, 0x45, 0x00}, "Citofonare Rai2"},
        {3402, 1, 59919, {0x20, 0x22, 0x01, 0x16, 0x12, 0x00, 0x00}, {0x00, 0x30, 0x00}, "TG2 - GIORNO"},
        {3403, 0, 59987, {0x20, 0x22, 0x01, 0x16, 0x10, 0x25, 0x00}, {0x00, 0x35, 0x00}, "TGR RegionEuropa"},
        {3403, 1, 59988, {0x20, 0x22, 0x01, 0x16, 0x11, 0x00, 0x00}, {0x00, 0x17, 0x00}, "TG3"},
        {3405, 0, 59503, {0x20, 0x22, 0x01, 0x16, 0x09, 0x35, 0x00}, {0x01, 0x25, 0x00}, "LILLO E GREG 610"},
        {3406, 1, 59559, {0x20, 0x22, 0x01, 0x16, 0x10, 0x50, 0x00}, {0x01, 0x10, 0x00}, "I CONCERTI DEL QUIRINALE:"},
    };
    // Holds pointers into `want`, so the loop that fills it must bind by reference; a copy of the
    // row would be gone after each pass.
    std::map<std::pair<uint16_t, uint8_t>, const PfEvent*> by_key;
    for (const PfEvent& w : want)
        by_key[{w.service_id, w.section_number}] = &w;
    std::set<uint8_t> tables;
    size_t checked = 0, empty = 0;
    for (const sitest::Section& sec : all) {
        const Bytes& s = sec.bytes;
        ASSERT_TRUE(si::section_crc_ok(s.data()));
        si::Eit eit;
        ASSERT_TRUE(si::eit_parse(s.data(), s.size(), &eit));
        tables.insert(eit.table_id);
        // The comparison covers the whole section, header and CRC included, so a field or reserved
        // bit lost in parsing would show up here.
        EXPECT_EQ(si::eit_serialise(eit), s) << "table " << int(eit.table_id) << " service " << eit.service_id
                                             << " section " << int(eit.section_number) << " written back";
        EXPECT_EQ(eit.syntax_bits, 0xF);
        EXPECT_EQ(eit.original_network_id, 318);
        EXPECT_EQ(eit.last_section_number, 1);
        EXPECT_EQ(eit.segment_last_section_number, 1);
        EXPECT_EQ(eit.last_table_id, eit.table_id);
        EXPECT_LE(eit.events.size(), 1u) << "one event per present or following section";
        if (eit.events.empty())
            ++empty;
        if (eit.table_id != si::kTidEitPfActual)
            continue;
        EXPECT_EQ(eit.transport_stream_id, 18432);
        const auto it = by_key.find({eit.service_id, eit.section_number});
        // Sections without a row are passed over, such as section 1 of service 3405. The count
        // after the loop is what proves that no listed row was missed.
        if (it == by_key.end())
            continue;
        const PfEvent& w = *it->second;
        SCOPED_TRACE(testing::Message() << w.service_id << " section " << int(w.section_number));
        ASSERT_EQ(eit.events.size(), 1u);
        const si::Eit::Event& e = eit.events[0];
        EXPECT_EQ(e.event_id, w.event_id);
        EXPECT_EQ(e.running_status, w.section_number == 0 ? 4 : 1) << "running, or not yet";
        EXPECT_FALSE(e.free_ca_mode);
        EXPECT_NE(si::find_descriptor(e.descriptors, 0x4D), nullptr) << "short event";
        EXPECT_NE(si::find_descriptor(e.descriptors, 0x55), nullptr) << "parental rating";
        // What the guide is built from: the date in BCD, the name cut to the store's field.
        si::EitScratch x;
        si::eit_events(eit, &x);
        ASSERT_EQ(x.count, 1);
        EXPECT_EQ(x.section, w.section_number);
        EXPECT_EQ(x.events[0].id, w.event_id);
        // Wrapped in Bytes so that the contents are compared; two bare arrays would be compared by
        // address.
        EXPECT_EQ(Bytes(x.events[0].start, x.events[0].start + 7), Bytes(w.start, w.start + 7));
        EXPECT_EQ(Bytes(x.events[0].duration, x.events[0].duration + 3), Bytes(w.duration, w.duration + 3));
        // The status is running_status shifted left by one, with free_CA_mode in the low bit: 4
        // gives 0x8 and 1 gives 0x2, both with the flag clear.
        EXPECT_EQ(x.events[0].status, w.section_number == 0 ? 0x8 : 0x2) << "running_status and free_CA_mode";
        EXPECT_TRUE(x.events[0].has_name);
        // The longest name listed, the one of event 59625, has exactly 39 characters, so substr
        // shortens none of the rows.
        EXPECT_EQ(std::string(x.events[0].name), std::string(w.name).substr(0, 39));
        ++checked;
    }
    EXPECT_EQ(checked, std::size(want));
    EXPECT_EQ(tables, (std::set<uint8_t>{0x4E, 0x4F})) << "this stream's and another's";
    EXPECT_GT(empty, 0u) << "sections without events are read too";
}

TEST(EitTable, TheDemoBroadcastsGuideWritesBack)
{
    SITEST_DEMO_OR_SKIP(demo);
    // The services of the SDT, and service 31 of the private service list 0xA2.
    const std::set<uint16_t> services = {11, 12, 13, 14, 21, 22, 31, 41};
    const std::vector<sitest::Section> all = sitest::sections_of(demo, {si::kPidEit});
    ASSERT_GT(all.size(), 10u);
    // Whatever is not the present/following table of this stream is counted as schedule.
    size_t pf = 0, schedule = 0, events = 0;
    for (const sitest::Section& sec : all) {
        si::Eit eit;
        ASSERT_TRUE(si::eit_parse(sec.bytes.data(), sec.bytes.size(), &eit));
        EXPECT_EQ(si::eit_serialise(eit), sec.bytes)
            << "table " << int(eit.table_id) << " service " << eit.service_id << " section " << int(eit.section_number);
        EXPECT_TRUE(services.count(eit.service_id)) << eit.service_id << " is a listed service";
        (eit.table_id == si::kTidEitPfActual ? pf : schedule) += 1;
        for (const si::Eit::Event& e : eit.events) {
            EXPECT_NE(si::find_descriptor(e.descriptors, 0x4D), nullptr) << e.event_id << ": every event is named";
            ++events;
        }
    }
    // These totals keep the test from passing on nothing: without events, the check for names
    // inside the loop would never run.
    EXPECT_GT(pf, 0u);
    EXPECT_GT(schedule, 0u);
    EXPECT_GT(events, 0u);
}

// An EIT present section of service 9 with `tail` as its event loop.
Bytes eit_with(const Bytes& tail)
{
    si::SectionWriter w;
    si::write_head(w, si::kTidEitPfActual, {9, 1, true, 0, 1}, 0xF0);
    // The fixed fields after the common header: transport_stream_id 1, original_network_id 2,
    // segment_last_section_number 1 and last_table_id 0x4E. The event loop starts right behind
    // them.
    w.bytes({0x00, 0x01, 0x00, 0x02, 0x01, 0x4E});
    w.bytes(tail);
    return w.finish_section();
}

TEST(EitTable, EventLoopsReachingPastTheSectionAreReadToItsEnd)
{
    // The first 10 bytes of an event: id 0x1234, start on day 0xE8CB (MJD 59595, 2022-01-16) at
    // 10:00:00, duration 00:30:00. The two bytes with the status and the descriptor loop length
    // are left to each case.
    const Bytes event = {0x12, 0x34, 0xE8, 0xCB, 0x10, 0x00, 0x00, 0x00, 0x30, 0x00};
    auto with = [&](std::initializer_list<uint8_t> rest) {
        Bytes b = event;
        b.insert(b.end(), rest);
        return b;
    };
    struct Case {
        const char* name;
        Bytes tail;
        size_t events, descriptors;
    };
    // In 0x80 0x03 the top three bits give running_status 4 and the low twelve a loop of 3 bytes.
    // A loop length of 0x40 is cut to the 3 bytes present, so its descriptor survives. A
    // descriptor claiming 5 bytes where 1 is left is dropped, but its event stays. The bare 10
    // bytes fall short of the 12 an event needs, so there is no event, yet the section still
    // parses.
    const Case cases[] = {
        {"sound", with({0x80, 0x03, 0x54, 0x01, 0x10}), 1, 1},
        {"descriptor loop past the end", with({0x80, 0x40, 0x54, 0x01, 0x10}), 1, 1},
        {"descriptor past its loop", with({0x80, 0x03, 0x54, 0x05, 0x10}), 1, 0},
        {"tail shorter than an event", event, 0, 0},
    };
    for (const Case& c : cases) {
        const Bytes s = eit_with(c.tail);
        si::Eit eit;
        ASSERT_TRUE(si::eit_parse(s.data(), s.size(), &eit)) << c.name;
        EXPECT_EQ(eit.service_id, 9) << c.name;
        EXPECT_EQ(eit.transport_stream_id, 1) << c.name;
        EXPECT_EQ(eit.original_network_id, 2) << c.name;
        ASSERT_EQ(eit.events.size(), c.events) << c.name;
        if (c.events == 0)
            continue;
        EXPECT_EQ(eit.events[0].event_id, 0x1234) << c.name;
        EXPECT_EQ(eit.events[0].running_status, 4) << c.name;
        EXPECT_EQ(eit.events[0].descriptors.size(), c.descriptors) << c.name;
    }
    const Bytes sound = eit_with({});
    si::Eit eit;
    // Unlike an overlong inner loop, a section whose own length exceeds the bytes held is refused.
    // With 2 or 0 bytes not even the length field is complete.
    for (const size_t held : {sound.size() - 1, size_t(2), size_t(0)})
        EXPECT_FALSE(si::eit_parse(sound.data(), held, &eit)) << held;
    Bytes cut = sound;
    // An EIT without events has a section length of 15: 5 bytes of common header, 6 of fixed
    // fields and 4 of CRC. 14 is thus the largest length that is too short; the buffer itself
    // keeps its full size.
    cut[2] = 14;  // no room for last_table_id
    EXPECT_FALSE(si::eit_parse(cut.data(), cut.size(), &eit));
}

}  // namespace
