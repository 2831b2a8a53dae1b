// Unit checks of the generator's building blocks: CRC, section and PES
// packetising, access-unit cutting, ADTS handling and the scenario parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "elementary.h"
#include "mpegts.h"
#include "scenario.h"
#include "tables.h"
#include "testsupport.h"
#include "ts_reader.h"

using namespace tsgen;

namespace {

// Drains the packetizer. next() refills the same Packet on each turn, so its 188 bytes are copied
// out before the following call overwrites them.
Bytes run_packetizer(SectionPacketizer& pk)
{
    Bytes out;
    Packet p;
    while (pk.has_data()) {
        pk.next(p);
        out.insert(out.end(), p.b, p.b + 188);
    }
    return out;
}

// The body bytes are i * 7 + tid modulo 256, a pattern that repeats only after 256 bytes, so a
// lost or shifted piece shows in a comparison. The section is 12 bytes longer than its body: 8 of
// header and 4 of CRC.
Bytes filler_section(uint8_t tid, size_t body)
{
    Bytes b(body);
    for (size_t i = 0; i < body; ++i)
        b[i] = uint8_t(i * 7 + tid);
    return long_section(tid, 1, 0, 0, 0, b);
}

}  // namespace

TEST(TsgenCrc, MatchesCheckValueAndBitwiseReference)
{
    const char* check = "123456789";
    // The well-known check result of CRC-32/MPEG-2 for these nine digits pins the algorithm
    // itself, which agreement between two implementations could not.
    EXPECT_EQ(crc32_mpeg(reinterpret_cast<const uint8_t*>(check), 9), 0x0376E6E7u);
    Bytes s = filler_section(0x42, 300);
    EXPECT_EQ(crc32_mpeg(s.data(), s.size() - 4), tstest::crc32_bitwise(s.data(), s.size() - 4));
    // A whole section including its CRC leaves no remainder.
    EXPECT_EQ(tstest::crc32_bitwise(s.data(), s.size()), 0u);
    // The time goes in as seconds, here 45900, and comes out as BCD, so 12:45 is 0x12 0x45 behind
    // the two MJD bytes.
    Bytes tot = tot_section(mjd_of(1993, 10, 13), 12 * 3600 + 45 * 60);
    EXPECT_EQ(tot[0], 0x73);
    EXPECT_EQ(tot[3], 0xC0);  // MJD 0xC079 is 1993-10-13
    EXPECT_EQ(tot[4], 0x79);
    EXPECT_EQ(tot[5], 0x12);
    EXPECT_EQ(tot[6], 0x45);
    EXPECT_EQ(tstest::crc32_bitwise(tot.data(), tot.size()), 0u);
}

TEST(TsgenSections, PackedAndUnpackedPacketsCarryEverySectionOnce)
{
    for (bool packed : {false, true}) {
        SectionPacketizer pk(0x12, packed);
        // With their 12 extra bytes the sections are 22, 52, 412, 182, 183 and 17 long. A packet
        // that starts a section has room for 183 bytes of it, so the fourth leaves one byte over
        // and the fifth fits exactly.
        std::vector<Bytes> in = {filler_section(0x4E, 10),  filler_section(0x4E, 40),  filler_section(0x50, 400),
                                 filler_section(0x50, 170), filler_section(0x50, 171), filler_section(0x50, 5)};
        for (auto& s : in)
            pk.push(s);
        Bytes ts = run_packetizer(pk);
        auto st = tstest::read_stream(ts, {0x12});
        ASSERT_EQ(st.sections.size(), in.size()) << "packed " << packed;
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ(st.sections[i].bytes, in[i]) << i;
        EXPECT_EQ(st.cc_errors.size(), 0u);
        if (packed) {
            // The first packet holds the two short sections and the head of the third.
            EXPECT_EQ(ts[4], 0);
            EXPECT_EQ(ts[5], 0x4E);
            // The sections total 868 bytes and 868 / 184 is 4 in integers, so fewer than 7 packets
            // may come out. Unpacked they need 8, as the 412-byte section takes three.
            EXPECT_LT(ts.size() / 188, 1 + (10 + 40 + 400 + 170 + 171 + 5 + 6 * 12) / 184 + 2);
            bool tail_and_head = false;
            for (auto [pkt, ptr] : st.pointers_by_pid[0x12])
                tail_and_head |= ptr > 0;
            EXPECT_TRUE(tail_and_head);
        } else {
            for (auto [pkt, ptr] : st.pointers_by_pid[0x12])
                EXPECT_EQ(ptr, 0u);
            EXPECT_EQ(st.pointers_by_pid[0x12].size(), in.size());
        }
    }
}

TEST(TsgenSections, StuffingPutsTheNextSectionHeaderAtThePacketEnd)
{
    for (unsigned at : {186u, 187u}) {
        SectionPacketizer pk(0x14, true);
        // The stuffing takes the 183 section bytes of the first packet and at - 5 bytes of the
        // second. For at = 186 that is 364 bytes, of which 181 lie at positions 5 to 185 of the
        // second packet, leaving two bytes for the TOT header. For 187 only the table_id fits, and
        // the section length has to come from the third packet.
        pk.push(stuffing_section(183 + at - 5));
        Bytes tot = tot_section(mjd_of(2026, 12, 12), 3600);
        pk.push(tot);
        Bytes ts = run_packetizer(pk);
        ASSERT_GE(ts.size(), 3 * 188u);
        const uint8_t* second = &ts[188];
        EXPECT_TRUE(second[1] & 0x40);
        EXPECT_EQ(second[4], at - 5);  // pointer_field
        EXPECT_EQ(second[at], 0x73);   // table_id in the last byte(s)
        auto st = tstest::read_stream(ts, {0x14});
        ASSERT_EQ(st.sections.size(), 2u);
        EXPECT_EQ(st.sections[1].bytes, tot);
    }
}

TEST(TsgenPes, RandomAccessPcrAndStuffing)
{
    Bytes payload(500);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i);
    PesPacketizer pk(0x101);
    // The PES packet is 514 bytes long. The first transport packet spends 8 bytes on the
    // adaptation field with the PCR and carries 176, the second carries 184 and the last 154, so
    // 30 bytes of stuffing are needed that must not end up in the payload.
    pk.start(pes_packet(0xE0, 123456, payload.data(), payload.size()), true);
    Bytes ts;
    Packet p;
    bool first = true;
    while (pk.has_data()) {
        // Only the first packet gets a PCR; -1 asks for none. PCRs count at 27 MHz, so the
        // PCR-only packet sent afterwards is 100 ms later.
        pk.next(p, first ? 27000000 : -1);
        first = false;
        ts.insert(ts.end(), p.b, p.b + 188);
    }
    pk.pcr_only(p, 27000000 + 2700000);
    ts.insert(ts.end(), p.b, p.b + 188);
    auto st = tstest::read_stream(ts, {});
    ASSERT_EQ(st.pes.size(), 1u);
    EXPECT_TRUE(st.pes[0].random_access);
    EXPECT_EQ(st.pes[0].pts, 123456u);
    // The length counts what follows it: 3 bytes of flags and header length, 5 of PTS, then the
    // payload.
    EXPECT_EQ(st.pes[0].pes_length, 8 + payload.size());
    EXPECT_EQ(st.pes_payload[0x101], payload);
    ASSERT_EQ(st.pcrs.size(), 2u);
    EXPECT_EQ(st.pcrs[0].pcr27, 27000000u);
    EXPECT_EQ(st.pcrs[1].pcr27, 29700000u);
    EXPECT_EQ(st.cc_errors.size(), 0u);  // the PCR-only packet repeats the counter
}

TEST(TsgenElementary, AccessUnitsGetFourByteStartCodes)
{
    // SPS, PPS, IDR slice (first_mb 0), two P slices, written with 3-byte start codes.
    const uint8_t s[] = {0,    0,    1,    0x67, 0x42, 0xC0, 0x0D, 0,    0,    1, 0x68, 0xCE, 0x3C, 0,    0,    1,
                         0x65, 0x88, 0x84, 0,    0,    1,    0x41, 0x9A, 0x01, 0, 0,    0,    1,    0x41, 0x9A, 0x02};
    auto units = h264_access_units(Bytes(s, s + sizeof s));
    // The SPS and PPS hold no picture and join the IDR slice after them, so five NAL units make
    // three access units.
    ASSERT_EQ(units.size(), 3u);
    EXPECT_TRUE(units[0].idr);
    EXPECT_FALSE(units[1].idr);
    const uint8_t first[] = {0, 0,    0,    1,    0x67, 0x42, 0xC0, 0x0D, 0,    0,    0,
                             1, 0x68, 0xCE, 0x3C, 0,    0,    0,    1,    0x65, 0x88, 0x84};
    EXPECT_EQ(units[0].data, Bytes(first, first + sizeof first));
    // In the input the last slice follows 0, 0, 0, 1. The extra zero belongs to that start code,
    // so this unit must end at 0x01 without a trailing zero.
    const uint8_t second[] = {0, 0, 0, 1, 0x41, 0x9A, 0x01};
    EXPECT_EQ(units[1].data, Bytes(second, second + sizeof second));
    // An SPS with no slice after it gives no picture and is refused.
    EXPECT_THROW(h264_access_units(Bytes{0, 0, 1, 0x67, 1, 2}), std::runtime_error);
}

TEST(TsgenElementary, AdtsIdBitAndAcceptedHeaders)
{
    // Two frames of 9 bytes, MPEG-4 identifier, 24 kHz stereo.
    Bytes adts = {0xFF, 0xF1, 0x58, 0x80, 0x01, 0x3F, 0xFC, 0xAA, 0xBB,
                  0xFF, 0xF1, 0x58, 0x80, 0x01, 0x3F, 0xFC, 0xCC, 0xDD};
    AudioInfo info;
    auto frames = adts_frames(adts, &info);
    ASSERT_EQ(frames.size(), 2u);
    // Setting the ID bit 0x08 turns 0xF1 into 0xF9, MPEG-2 instead of MPEG-4, which the header
    // check insists on.
    EXPECT_EQ(frames[0].data[1], 0xF9);
    EXPECT_EQ(info.sample_rate, 24000u);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_TRUE(adts_header_accepted(frames[0].data.data()));
    // b1 to b3 are header bytes 1 to 3. Bits 2 to 5 of b2 are the sampling index: 0x58 gives 6, 24
    // kHz, and 0x4C gives 3, 48 kHz. The top of b3 holds the channel count, 0x80 for two and 0x40
    // for one, and its two lowest bits begin the frame length, so 0x81 means 2048 or more.
    struct Case {
        uint8_t b1, b2, b3;
        bool ok;
    } cases[] = {
        {0xF1, 0x58, 0x80, false},  // MPEG-4 identifier
        {0xF9, 0x54, 0x80, false},  // 32 kHz
        {0xF9, 0x5C, 0x80, true},   // 22.05 kHz stereo without CRC
        {0xF9, 0x5C, 0x40, false},  // 22.05 kHz mono
        {0xF8, 0x4C, 0x80, true},   // 48 kHz stereo with CRC
        {0xF9, 0x4C, 0x80, false},  // 48 kHz without CRC
        {0xF9, 0x64, 0x40, true},   // 12 kHz mono
        {0xF9, 0x58, 0x81, false},  // frame of 2048 bytes or more
        {0xF9, 0x58, 0xA0, false},  // original/copy bit
    };
    for (const Case& c : cases) {
        uint8_t h[7] = {0xFF, c.b1, c.b2, c.b3, 0, 0, 0};
        EXPECT_EQ(adts_header_accepted(h), c.ok) << std::hex << int(c.b1) << " " << int(c.b2) << " " << int(c.b3);
    }
    Bytes broken = adts;
    // Byte 9 is the sync byte of the second frame. Losing sync must throw, not end the list after
    // one good frame.
    broken[9] = 0x00;
    EXPECT_THROW(adts_frames(broken, nullptr), std::runtime_error);
}

TEST(TsgenScenario, ParsesServicesAndRejectsBadLines)
{
    Scenario sc =
        parse_scenario_text("[multiplex]\ndate = 2026-12-12\nstart = 21:30\n"
                            "[service]\nnumber = 5\ntype = 0xA1\nname = 한글\npmt_pid = 0x100\nlisted = a2-second\n"
                            "event = 01:00 30 | 심야 | 텍스트 | genre=0x20 | rating=12 | item=출연:홍길동\n",
                            ".");
    ASSERT_EQ(sc.services.size(), 1u);
    EXPECT_EQ(sc.start_sec, 21 * 3600 + 30 * 60);
    const Service& s = sc.services[0];
    EXPECT_EQ(s.type, 0xA1);
    EXPECT_EQ(s.listed, ListedIn::A2Second);
    EXPECT_EQ(s.name, "\xC7\xD1\xB1\xDB");  // 한글 in CP949
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0].start_min, 60);
    EXPECT_EQ(s.events[0].genre, 0x20);
    EXPECT_EQ(s.events[0].items.size(), 1u);

    const char* bad[] = {
        "[service]\nnumber = 0\npmt_pid = 1\n",       // number out of range
        "[service]\nnumber = 1\npmt_pid = 0x2000\n",  // PID out of range
        "[service]\nnumber = 1\n",                    // no PMT PID
        "[nonsense]\n",
        "[multiplex]\nrate = fast\n",
        "[service]\nnumber = 1\npmt_pid = 1\nevent = 25:99 30 | x\n",
        "[faults]\nexplode = pid=1\n",
        "[carousel]\npid = 0x300\n",                              // carousel without a service
        "[service]\nnumber = 1\npmt_pid = 1\nname = \xFF\xFE\n",  // not UTF-8
        "[multiplex]\nduration = nan\n",                          // a duration the stream cannot have
        "[multiplex]\nduration = 10s\n",
        "[faults]\ncc_error = pid=0x101 at=-1\n",  // fault values the multiplexer reads
        "[faults]\ncc_error = pid=0x101 at=inf\n",
        "[faults]\ntei = pid=0x2000\n",
        "[faults]\noversize_unit = pid=0x101 size=lots\n",
        "[faults]\nheader_split = pid=0x14 offset=185\n",
        "[faults]\npcr_jump = ms=\n",
    };
    for (const char* text : bad)
        EXPECT_THROW(parse_scenario_text(text, "."), std::runtime_error) << text;
    try {
        parse_scenario_text("[multiplex]\n\nrate = fast\n", ".");
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
    }
}

TEST(TsgenTables, ServiceDescriptorDropsNothingAndPrefixesTheSelector)
{
    Bytes d = service_descriptor(0x48, 0x80, "P", "Name");
    // Each length counts the 0x12 selector as well as the text: 2 for P, 5 for Name.
    const uint8_t want[] = {0x80, 2, 0x12, 'P', 5, 0x12, 'N', 'a', 'm', 'e'};
    EXPECT_EQ(d, Bytes(want, want + sizeof want));
    EXPECT_EQ(mjd_of(1858, 11, 17), 0u);
    EXPECT_EQ(mjd_of(1970, 1, 1), 40587u);
    EXPECT_EQ(mjd_of(2000, 2, 29), 51603u);
}

// The demo broadcast's scenario: five listed services of the required kinds, a
// premium service in the private list, and a guide that covers each service's
// whole broadcast day (03:00 to 03:00) without gaps or overlaps.
TEST(TsgenDemo, ScenarioHasTheServicesAndAFullDayGuide)
{
    Scenario sc = parse_scenario((qvtest::source_dir() / "tools/demo/broadcast.scn").string());
    int tv = 0, radio = 0, music = 0, data = 0, premium = 0, test = 0;
    for (const Service& s : sc.services) {
        if (s.listed == ListedIn::Test) {
            // The test-reception stream: pictures and sound, no guide.
            ++test;
            EXPECT_FALSE(s.video.empty());
            EXPECT_FALSE(s.audio.empty());
            continue;
        }
        if (s.type == 0x80 || s.type == 0x86) {
            ++tv;
            EXPECT_FALSE(s.video.empty());
            EXPECT_FALSE(s.audio.empty());
        }
        radio += s.type == 0x81;
        music += s.type == 0x82;
        // Premium goes by the listing and not by the type, so one service can raise this count and
        // a type's count together.
        premium += s.listed != ListedIn::Sdt;
        if (s.type == 0xA4) {
            ++data;
            EXPECT_TRUE(s.has_carousel);
            EXPECT_EQ(s.carousel.groups.size(), 4u);
            continue;
        }
        std::vector<Event> ev = s.events;
        // Times before 03:00 belong to the end of the broadcast day, so they move up by 1440
        // minutes before sorting: 01:00 goes from 60 to 1500. The day then runs from 180 to 1620,
        // and each event must start exactly where the one before it ends.
        for (auto& e : ev)
            if (e.start_min < 180)
                e.start_min += 1440;
        std::sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.start_min < b.start_min; });
        ASSERT_FALSE(ev.empty()) << s.number;
        EXPECT_EQ(ev.front().start_min, 180) << s.number;
        for (size_t i = 1; i < ev.size(); ++i)
            EXPECT_EQ(ev[i].start_min, ev[i - 1].start_min + ev[i - 1].duration_min) << s.number << " event " << i;
        EXPECT_EQ(ev.back().start_min + ev.back().duration_min, 180 + 1440) << s.number;
        EXPECT_LE(ev.size(), 19u * 8);
    }
    EXPECT_EQ(tv, 4);
    EXPECT_EQ(radio, 1);
    EXPECT_EQ(music, 1);
    EXPECT_EQ(data, 1);
    EXPECT_EQ(premium, 1);
    EXPECT_EQ(test, 1);
    EXPECT_GE(sc.messages.size(), 3u);
    EXPECT_GE(sc.duration, 60);
}
