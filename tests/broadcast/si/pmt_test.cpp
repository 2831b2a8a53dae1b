// The PMT as a value: the PMTs of real captures and of the demo broadcast read field by
// field (programme, PCR PID, streams and their types as ffprobe -show_programs lists
// them) and written back byte for byte; loops whose lengths reach past the section.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "broadcast/si/ids.h"
#include "broadcast/si/pat.h"
#include "broadcast/si/pmt.h"
#include "broadcast/si/tables.h"
#include "section_files.h"

namespace {

using sitest::Bytes;
using Streams = std::vector<std::pair<uint16_t, uint8_t>>;  // elementary PID, stream type

struct Programme {
    uint16_t number, pmt_pid, pcr_pid;
    Streams streams;  // in the section's order where `ordered`, else sorted
};

// Reads every PMT of the file's PAT programmes and checks each against `want`, and
// that it writes back to its own bytes.
void check_pmts(const sitest::fs::path& file, const std::vector<Programme>& want, bool ordered)
{
    const std::vector<Bytes> pats = sitest::tables_of(file, si::kPidPat, si::kTidPat);
    ASSERT_FALSE(pats.empty()) << file;
    si::Pat pat;
    ASSERT_TRUE(si::pat_parse(pats[0].data(), pats[0].size(), &pat));
    for (const Programme& w : want) {
        SCOPED_TRACE(testing::Message() << file.filename() << " programme " << w.number);
        const std::vector<Bytes> pmts = sitest::tables_of(file, w.pmt_pid, si::kTidPmt);
        ASSERT_FALSE(pmts.empty());
        for (const Bytes& s : pmts) {
            ASSERT_TRUE(si::section_crc_ok(s.data()));
            si::Pmt pmt;
            ASSERT_TRUE(si::pmt_parse(s.data(), s.size(), &pmt));
            EXPECT_EQ(pmt.table_id, si::kTidPmt);
            EXPECT_EQ(pmt.program_number, w.number);
            EXPECT_TRUE(pmt.current_next_indicator);
            EXPECT_EQ(pmt.section_number, 0);
            EXPECT_EQ(pmt.last_section_number, 0);
            EXPECT_EQ(pmt.pcr_pid, w.pcr_pid);
            Streams got;
            for (const si::Pmt::Stream& es : pmt.streams)
                got.emplace_back(es.elementary_pid, es.stream_type);
            if (!ordered)
                std::sort(got.begin(), got.end());
            EXPECT_EQ(got, w.streams);
            EXPECT_EQ(si::pmt_serialise(pmt), s) << "written back";
        }
    }
}

TEST(Pmt, TheCapturesPmtsReadAsFfprobeListsThemAndWriteBack)
{
    // Teletext (0x06), data (0x05, 0x0B, 0x0C) and HEVC (0x24) beside the video and sound.
    const Streams rai_data = {{2001, 5}, {2002, 5}, {3001, 11}, {3002, 11}, {3101, 12}};
    auto with_data = [&](Streams s) {
        s.insert(s.end(), rai_data.begin(), rai_data.end());
        std::sort(s.begin(), s.end());
        return s;
    };
    check_pmts(sitest::capture("capture-064.ts"), {{1, 4096, 256, {{256, 0x1B}, {257, 0x03}}}}, false);
    // No PCR: the PCR PID is the null packets' PID.
    check_pmts(sitest::capture("capture-072.ts"), {{1, 99, 8191, {{100, 0x04}, {101, 0x1B}}}}, false);
    check_pmts(sitest::capture("capture-108.ts"),
               {
                   {3401, 258, 512, with_data({{512, 2}, {576, 6}, {650, 4}, {694, 4}, {699, 4}})},
                   {3402, 257, 513, with_data({{513, 2}, {577, 6}, {651, 4}, {695, 4}, {696, 4}})},
                   {3403, 256, 514, with_data({{514, 2}, {578, 6}, {652, 3}, {697, 4}})},
                   {3404, 259, 653, with_data({{653, 4}})},
                   {3405, 260, 654, with_data({{654, 4}})},
                   {3406, 261, 655, with_data({{655, 4}})},
                   {3411, 280, 520, with_data({{520, 2}, {599, 6}, {690, 4}})},
                   {3410, 300, 500, {{500, 0x24}}},
               },
               false);
}

TEST(Pmt, TheDemoBroadcastsPmtsReadAsFfprobeListsThemAndWriteBack)
{
    SITEST_DEMO_OR_SKIP(demo);
    // H.264 (0x1B) and AAC in ADTS (0x0F); programme 13 carries its PCR apart, the radio
    // services sound only, and the data service (41) its carousel (0x0B) with no PCR.
    check_pmts(demo,
               {
                   {11, 256, 257, {{257, 0x1B}, {258, 0x0F}}},
                   {12, 272, 273, {{273, 0x1B}, {274, 0x0F}}},
                   {13, 288, 291, {{289, 0x1B}, {290, 0x0F}}},
                   {21, 512, 513, {{513, 0x0F}}},
                   {22, 528, 529, {{529, 0x0F}}},
                   {14, 304, 305, {{305, 0x1B}, {306, 0x0F}}},
                   {41, 1024, 8191, {{1025, 0x0B}}},
               },
               true);
}

// A PMT of programme 7, PCR 0x100, with `tail` after program_info_length 0; the length
// field counts `tail` and the CRC.
Bytes pmt_with(const Bytes& tail)
{
    si::SectionWriter w;
    si::write_head(w, si::kTidPmt, {7, 3, true, 0, 0});
    w.u16(0xE100);
    w.u16(0xF000);
    w.bytes(tail);
    return w.finish_section();
}

TEST(Pmt, LoopsReachingPastTheSectionAreReadToItsEnd)
{
    struct Case {
        const char* name;
        Bytes tail;
        Streams streams;
        std::vector<size_t> descriptors;  // per stream
    };
    const Case cases[] = {
        {"sound",
         {0x1B, 0xE1, 0x01, 0xF0, 0x03, 0x28, 0x01, 0xAA, 0x0F, 0xE1, 0x02, 0xF0, 0x00},
         {{0x101, 0x1B}, {0x102, 0x0F}},
         {1, 0}},
        // ES_info_length beyond the section: the stream is kept, its whole descriptors read.
        {"ES_info_length past the end", {0x1B, 0xE1, 0x01, 0xF0, 0x40, 0x28, 0x01, 0xAA}, {{0x101, 0x1B}}, {1}},
        // A descriptor longer than its loop ends the loop.
        {"descriptor past its loop",
         {0x1B, 0xE1, 0x01, 0xF0, 0x03, 0x28, 0x05, 0xAA, 0x0F, 0xE1, 0x02, 0xF0, 0x00},
         {{0x101, 0x1B}, {0x102, 0x0F}},
         {0, 0}},
        // Four bytes cannot make a stream entry.
        {"short tail", {0x1B, 0xE1, 0x01, 0xF0}, {}, {}},
    };
    for (const Case& c : cases) {
        const Bytes s = pmt_with(c.tail);
        si::Pmt pmt;
        ASSERT_TRUE(si::pmt_parse(s.data(), s.size(), &pmt)) << c.name;
        EXPECT_EQ(pmt.program_number, 7) << c.name;
        EXPECT_EQ(pmt.version_number, 3) << c.name;
        EXPECT_EQ(pmt.pcr_pid, 0x100) << c.name;
        Streams got;
        std::vector<size_t> descriptors;
        for (const si::Pmt::Stream& es : pmt.streams) {
            got.emplace_back(es.elementary_pid, es.stream_type);
            descriptors.push_back(es.es_info.size());
        }
        EXPECT_EQ(got, c.streams) << c.name;
        EXPECT_EQ(descriptors, c.descriptors) << c.name;
    }
    // program_info_length beyond the section: no stream is left to read.
    Bytes s = pmt_with({0x1B, 0xE1, 0x01, 0xF0, 0x00});
    s[11] = 0x40;
    si::Pmt pmt;
    ASSERT_TRUE(si::pmt_parse(s.data(), s.size(), &pmt));
    EXPECT_TRUE(pmt.streams.empty());
    // Cut short of the fixed fields, or of the length the section gives.
    const Bytes sound = pmt_with({});
    for (const size_t held : {sound.size() - 1, size_t(3), size_t(0)})
        EXPECT_FALSE(si::pmt_parse(sound.data(), held, &pmt)) << held;
    Bytes tiny = sound;
    tiny[2] = 12;  // 15 bytes: no room for program_info_length
    EXPECT_FALSE(si::pmt_parse(tiny.data(), tiny.size(), &pmt));
}

// A PMT with a good CRC but no room for program_info_length is refused by the viewing
// handler and counted as a length fault, not taken as a programme without streams.
TEST(Pmt, TheHandlerCountsAPmtTooShortForItsFixedFields)
{
    si::SectionWriter w;
    si::write_head(w, si::kTidPmt, {7, 3, true, 0, 0});
    w.u16(0xE100);
    const Bytes cut = w.finish_section();
    demux_faults_reset();
    EXPECT_EQ(si::si_pmt_handler(cut.data(), 0x100), -1);
    EXPECT_EQ(demux_faults().length, 1u);
    EXPECT_EQ(demux_faults().crc, 0u);
}

}  // namespace
