// The SDT as a value: the SDTs of real captures and of the demo broadcast read field by
// field (services, their guide flags, and the names ffprobe -show_programs lists) and
// written back byte for byte, the flag bits above section_length as each sender set
// them; descriptor loops reaching past the section.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broadcast/si/ids.h"
#include "broadcast/si/sdt.h"
#include "broadcast/si/tables.h"
#include "section_files.h"

namespace {

using sitest::Bytes;

// One row of the expected service lists. The defaulted equality compares every field, so a
// difference in any flag or name fails the whole list comparison.
struct Named {
    uint16_t service_id;
    uint8_t service_type;
    std::string provider, name;  // without a character-table byte
    bool schedule, present_following;
    bool operator==(const Named&) const = default;
};

// Lets gtest print the differing rows in readable form. service_type goes through int because a
// uint8_t would be streamed as a character.
std::ostream& operator<<(std::ostream& os, const Named& n)
{
    return os << n.service_id << " type " << int(n.service_type) << " '" << n.provider << "' '" << n.name << "' "
              << n.schedule << n.present_following;
}

// A DVB string may start with a byte below 0x20 that selects its character table; that one byte is
// dropped and the rest is kept undecoded. The length is tested first, so an empty string never has
// p[0] read.
std::string text_of(const uint8_t* p, size_t n)
{
    if (n > 0 && p[0] < 0x20)
        return std::string(reinterpret_cast<const char*>(p) + 1, n - 1);
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The services of an SDT with the names of their service descriptors (0x48).
std::vector<Named> named_services(const si::Sdt& sdt)
{
    std::vector<Named> out;
    for (const si::Sdt::Service& s : sdt.services) {
        // A service without descriptor 0x48 stays in the list with type 0 and empty names.
        Named n{s.service_id, 0, "", "", s.eit_schedule_flag, s.eit_present_following_flag};
        if (const si::Descriptor* d = si::find_descriptor(s.descriptors, 0x48)) {
            // Layout: type, provider length, provider, name length, name. With a 3-byte provider
            // the name length sits at index 5 and the name starts at 6; a 5-byte name then makes
            // 11 bytes in all.
            const Bytes& b = d->data;
            EXPECT_GE(b.size(), 3u);
            n.service_type = b[0];
            const size_t pl = b[1];
            EXPECT_LE(2 + pl + 1, b.size());
            n.provider = text_of(b.data() + 2, pl);
            const size_t nl = b[2 + pl];
            // Equality, not a bound: the name has to end exactly where the descriptor does.
            EXPECT_EQ(3 + pl + nl, b.size());
            n.name = text_of(b.data() + 3 + pl, nl);
        }
        out.push_back(n);
    }
    return out;
}

TEST(Sdt, TheCapturesSdtsReadAsFfprobeNamesThemAndWriteBack)
{
    struct Case {
        const char* file;
        uint16_t transport_stream_id, original_network_id;
        uint8_t version;
        std::vector<Named> services;
    };
    // Services are listed in the order the section carries them, not by id (3403 comes after
    // 3411), since the vectors are compared element by element.
    const Case cases[] = {
        {"capture-064.ts", 1, 0xFF01, 0, {{1, 0x01, "FFmpeg", "Big Buck Bunny, Sunflower version", false, false}}},
        {"capture-108.ts",
         18432,
         318,
         26,
         {
             {3401, 0x01, "Rai", "Rai 1", true, true},
             {3402, 0x01, "Rai", "Rai 2", true, true},
             {3404, 0x02, "Rai", "Rai Radio1", true, true},
             {3405, 0x02, "Rai", "Rai Radio2", true, true},
             {3406, 0x02, "Rai", "Rai Radio3", true, true},
             {3411, 0x01, "Rai", "Rai News 24", true, true},
             {3403, 0x01, "Rai", "Rai 3 TGR Emilia Romagna", true, true},
             {3410, 0x1F, "Rai", "Test HEVC main10", false, false},
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<Bytes> sdts = sitest::tables_of(sitest::capture(c.file), si::kPidSdt, si::kTidSdtActual);
        // Identical repeats are dropped while collecting, so one entry means the SDT fits one
        // section and does not change during the capture.
        ASSERT_EQ(sdts.size(), 1u);
        const Bytes& s = sdts[0];
        ASSERT_TRUE(si::section_crc_ok(s.data()));
        si::Sdt sdt;
        ASSERT_TRUE(si::sdt_parse(s.data(), s.size(), &sdt));
        EXPECT_EQ(sdt.table_id, si::kTidSdtActual);
        // These are the four bits above section_length in the section's second byte. They are kept
        // as sent because the byte-for-byte comparison below depends on them.
        EXPECT_EQ(sdt.syntax_bits, 0xF) << "reserved_future_use set";
        EXPECT_EQ(sdt.transport_stream_id, c.transport_stream_id);
        EXPECT_EQ(sdt.original_network_id, c.original_network_id);
        EXPECT_EQ(sdt.version_number, c.version);
        EXPECT_TRUE(sdt.current_next_indicator);
        EXPECT_EQ(sdt.last_section_number, 0);
        EXPECT_EQ(named_services(sdt), c.services);
        for (const si::Sdt::Service& svc : sdt.services) {
            EXPECT_EQ(svc.running_status, 4) << svc.service_id << ": running";
            EXPECT_FALSE(svc.free_ca_mode) << svc.service_id;
        }
        EXPECT_EQ(si::sdt_serialise(sdt), s) << "written back";
    }
}

TEST(Sdt, TheDemoBroadcastsSdtReadsAndWritesBack)
{
    // Declares demo as a path and leaves the test if no broadcast exists: a failure in CI, a skip
    // elsewhere.
    SITEST_DEMO_OR_SKIP(demo);
    const std::vector<Bytes> sdts = sitest::tables_of(demo, si::kPidSdt, si::kTidSdtActual);
    ASSERT_EQ(sdts.size(), 2u) << "two sections";
    std::vector<std::pair<uint16_t, uint8_t>> got;
    for (const Bytes& s : sdts) {
        si::Sdt sdt;
        ASSERT_TRUE(si::sdt_parse(s.data(), s.size(), &sdt));
        // 0xB is 1011, so reserved_future_use is clear here, unlike the captures' 0xF.
        EXPECT_EQ(sdt.syntax_bits, 0xB);
        EXPECT_EQ(sdt.last_section_number, 1);
        for (const Named& n : named_services(sdt)) {
            // Services of both sections are gathered in arrival order, and the comparison with the
            // expected list depends on that order.
            got.emplace_back(n.service_id, n.service_type);
            EXPECT_EQ(n.provider.substr(0, 2), "QV") << n.service_id;
        }
        EXPECT_EQ(si::sdt_serialise(sdt), s) << "section " << int(sdt.section_number) << " written back";
    }
    // The receiver's own service types: TV 0x80, radio 0x81, music 0x82, mobile TV 0x86,
    // and the data service 0xA4.
    const std::vector<std::pair<uint16_t, uint8_t>> want = {{11, 0x80}, {12, 0x80}, {13, 0x86}, {21, 0x81},
                                                            {22, 0x82}, {14, 0x80}, {41, 0xA4}};
    EXPECT_EQ(got, want);
}

TEST(Sdt, DescriptorLoopsReachingPastTheSectionAreReadToItsEnd)
{
    // Service 5 with one whole descriptor and a loop length of 0x40; nothing follows.
    si::SectionWriter w;
    si::write_head(w, si::kTidSdtActual, {1, 2, true, 0, 0}, 0xF0);
    w.u16(0x1234);
    w.u8(0xFF);
    // Service id 5; 0xFD ends in bits 01, so schedule is off and present/following on; 0x90 holds
    // running status 4, free_ca_mode set and the length's high bits zero. The loop claims 64
    // bytes, but only the 5 bytes of one descriptor follow.
    w.bytes({0x00, 0x05, 0xFD, 0x80 | 0x10, 0x40, 0x48, 0x03, 0x01, 0x00, 0x00});
    const Bytes s = w.finish_section();
    si::Sdt sdt;
    ASSERT_TRUE(si::sdt_parse(s.data(), s.size(), &sdt));
    ASSERT_EQ(sdt.services.size(), 1u);
    const si::Sdt::Service& svc = sdt.services[0];
    EXPECT_EQ(svc.service_id, 5);
    EXPECT_FALSE(svc.eit_schedule_flag);
    EXPECT_TRUE(svc.eit_present_following_flag);
    EXPECT_EQ(svc.running_status, 4);
    EXPECT_TRUE(svc.free_ca_mode);
    // Exactly one descriptor also shows that the CRC after the loop is not taken for another.
    ASSERT_EQ(svc.descriptors.size(), 1u);
    EXPECT_EQ(svc.descriptors[0].data, (Bytes{0x01, 0x00, 0x00}));
    // Too short for original_network_id and the byte after it, or cut.
    Bytes cut = s;
    // Byte 2 is the low byte of section_length. The smallest SDT needs 12: 5 header bytes, 2 for
    // original_network_id, 1 reserved and 4 of CRC, so 11 is one short. The buffer keeps its full
    // size, leaving the declared length as what is too small.
    cut[2] = 11;
    EXPECT_FALSE(si::sdt_parse(cut.data(), cut.size(), &sdt));
    // The opposite case: section_length is intact, but the buffer ends one byte before it.
    EXPECT_FALSE(si::sdt_parse(s.data(), s.size() - 1, &sdt));
}

}  // namespace
