// End-to-end checks of generated streams: the peer demultiplexer (ffprobe,
// ffmpeg) reads them without error and lists the scenario's programmes, PIDs,
// names and timestamps; an independent reader checks every section's CRC,
// continuity, PCR spacing, random access flags, the guide's layout, the
// carousel's files and the injected faults.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "platform/sdmb/sdmb.h"
#include "platform/sdmb/sim.h"
#include "testsupport.h"
#include "tables.h"
#include "ts_reader.h"

namespace fs = std::filesystem;
using tstest::Bytes;

namespace {

// The PIDs the reader takes apart as sections. They follow base_scenario: 0x100, 0x200, 0x300 and
// 0x400 are the PMTs of its services and 0x401 is the carousel. The audio and video PIDs stay out
// because they carry PES packets.
const std::vector<uint16_t> kSectionPids = {0x00, 0x11,  0x12,  0x14,  0x19,  0x1B, 0x23,
                                            0x24, 0x100, 0x200, 0x300, 0x400, 0x401};

// Inputs made once for the whole suite: 2 s of H.264 and AAC, two small files.
class GeneratedStreams : public ::testing::Test {
protected:
    // Leaves m_ok false when a tool is missing or a command fails. SetUp asks for the tools first
    // and looks at m_ok last, which tells the two cases apart.
    static void SetUpTestSuite()
    {
        if (!qvtest::have_tool("ffmpeg") || !qvtest::have_tool("x264") || !qvtest::have_tool("ffprobe"))
            return;
        m_dir = qvtest::scratch_dir("tsgen_streams");
        std::string d = m_dir.string();
        // This makes 30 frames with an IDR picture every 15, one a second. The baseline profile
        // has no B-frames, so pictures are stored in the order shown and the tests can expect the
        // PTS to rise by a fixed step from packet to packet.
        m_ok = qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -t 2 "
                           "-pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --threads 1 --profile baseline "
                           "--keyint 15 --min-keyint 15 --fps 15 --demuxer y4m -o " +
                           d + "/v.264 - 2>/dev/null")
                       .status == 0 &&
               qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=24000 -t 2 "
                           "-ac 2 -c:a aac -b:a 48k -f adts " +
                           d + "/a.aac")
                       .status == 0;
        // At the scenario's block size of 256 this text makes 12 blocks, the last of 184 bytes.
        // The letters repeat every 26 bytes, which does not divide 256, so no two blocks are alike
        // and a block put in the wrong place changes the rebuilt file.
        std::string text(3000, 'x');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char('a' + i * 7 % 26);
        qvtest::write_file(m_dir / "big.txt", text);
        qvtest::write_file(m_dir / "small.txt", std::string("hello carousel\n"));
    }

    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("ffprobe");
        QV_REQUIRE_TOOL("x264");
        ASSERT_TRUE(m_ok) << "making the inputs failed";
    }

    // The scenario is written beside v.264, a.aac and the text files, which it names without a
    // directory. The name also picks the output file, so two calls with one name overwrite each
    // other. A failed run is recorded, but the path is returned all the same.
    static fs::path generate(const std::string& name, const std::string& scenario)
    {
        qvtest::write_file(m_dir / (name + ".scn"), scenario);
        fs::path out = m_dir / (name + ".ts");
        auto r = qvtest::run((qvtest::bin_dir() / "tsgen").string() + " " + (m_dir / (name + ".scn")).string() +
                             " -o " + out.string());
        EXPECT_EQ(r.status, 0) << r.output;
        return out;
    }

    // The rate of 1504000 is 1000 packets of 188 * 8 bits a second, so a packet's index is its
    // time in milliseconds; many checks rely on this. Tests also search this text for "start =
    // 12:10:00" and "pts_start = 900000" and append further sections to it, so a change to those
    // strings or to the rate must be carried through to them.
    static std::string base_scenario()
    {
        return "[multiplex]\ndate = 2026-12-12\nstart = 12:10:00\nduration = 2\nrate = 1504000\n"
               "pts_start = 900000\n"
               "[service]\nnumber = 1\ntype = 0x80\nprovider = Prov\nname = One TV\npmt_pid = 0x100\n"
               "video = v.264\nvideo_pid = 0x101\naudio = a.aac\naudio_pid = 0x102\n"
               "event = 12:00 30 | Noon | text | genre=0x20 | rating=5 | phone=0215881234 | info=Info | bb=9 | "
               "item=Cast:Kim\n"
               "event = 12:30 60 | After | text2\n"
               "event = 01:00 60 | Late | night\n"
               "event = 03:00 60 | A\nevent = 04:00 30 | B\nevent = 04:30 30 | C\nevent = 05:00 60 | D\n"
               "[service]\nnumber = 2\ntype = 0x81\nname = Radio Two\npmt_pid = 0x200\n"
               "audio = a.aac\naudio_pid = 0x201\naudio_split = yes\n"
               "[service]\nnumber = 3\ntype = 0xA1\nname = Premium\npmt_pid = 0x300\naudio = a.aac\n"
               "audio_pid = 0x301\nlisted = a2\n"
               "[service]\nnumber = 4\ntype = 0xA4\nname = Data\npmt_pid = 0x400\neit_pf = no\neit_schedule = no\n"
               "[carousel]\npid = 0x401\nblock_size = 256\nrate = 200000\nshuffle_blocks = yes\nrepeat_blocks = yes\n"
               "group = First\nfile = big.txt\nfile = small.txt gzip\ngroup = Empty\n"
               "[messages]\nmessage = Hello | First message\nmessage = Second | Body two\n";
    }

    static inline fs::path m_dir;
    static inline bool m_ok = false;
};

// Takes the text between "key=" and the next '|', or the end of the line for the last field. A
// missing key gives an empty string.
std::string field(const std::string& line, const std::string& key)
{
    size_t p = line.find(key + "=");
    if (p == std::string::npos)
        return "";
    p += key.size() + 1;
    size_t e = line.find('|', p);
    return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

Bytes inflate_gzip(const Bytes& in)
{
    z_stream z{};
    // 15 is the largest window and the added 16 makes zlib expect a gzip header and trailer, not a
    // zlib one.
    inflateInit2(&z, 15 + 16);
    Bytes out(1 << 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // With Z_FINISH the whole result has to fit the 65536 bytes of out in one call; anything else
    // does not return Z_STREAM_END and fails the check.
    int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    EXPECT_EQ(r, Z_STREAM_END);
    out.resize(z.total_out);
    return out;
}

}  // namespace

TEST_F(GeneratedStreams, PeerToolsReadTheProgrammesNamesAndTimestamps)
{
    fs::path ts = generate("clean", base_scenario());
    // At "-v error" a clean decode prints nothing, and 2>&1 brings the messages into the output
    // that is compared with the empty string.
    auto err = qvtest::run("ffmpeg -nostdin -v error -i " + ts.string() + " -f null - 2>&1");
    EXPECT_EQ(err.status, 0);
    EXPECT_EQ(err.output, "");

    auto progs = qvtest::run("ffprobe -v error -show_programs -show_streams -of compact " + ts.string());
    ASSERT_EQ(progs.status, 0);
    std::map<std::string, std::string> pmt_of, pcr_of, name_of;
    std::istringstream in(progs.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("program|", 0) != 0)
            continue;
        std::string num = field(line, "program_num");
        pmt_of[num] = field(line, "pmt_pid");
        pcr_of[num] = field(line, "pcr_pid");
        name_of[num] = field(line, "tag:service_name");
    }
    // Programme 3 is announced only in the private tables, so the PAT has 1, 2 and 4.
    ASSERT_EQ(pmt_of.size(), 3u);
    // ffprobe prints PIDs in decimal: 256 is 0x100 and 257 is the video PID 0x101. Programme 2 has
    // no video, so its PCR is on the audio PID 0x201, 513.
    EXPECT_EQ(pmt_of["1"], "256");
    EXPECT_EQ(pcr_of["1"], "257");
    EXPECT_EQ(pmt_of["2"], "512");
    EXPECT_EQ(pcr_of["2"], "513");
    EXPECT_EQ(pmt_of["4"], "1024");
    // The names keep their character-table byte in ffprobe's output.
    EXPECT_EQ(name_of["1"], "\x12One TV");
    EXPECT_EQ(name_of["2"], "\x12Radio Two");

    auto pk = qvtest::run("ffprobe -v error -show_packets -show_entries packet=stream_index,pts -select_streams v "
                          "-of csv=p=0 " +
                          ts.string());
    ASSERT_EQ(pk.status, 0);
    std::vector<long> pts;
    std::istringstream pin(pk.output);
    while (std::getline(pin, line))
        if (!line.empty())
            pts.push_back(std::stol(line.substr(line.find(',') + 1)));
    ASSERT_EQ(pts.size(), 30u);  // 2 s at 15 fps
    // The PTS clock runs at 90 kHz, so a frame at 15 fps lasts 90000 / 15 = 6000 ticks.
    for (size_t i = 0; i < pts.size(); ++i)
        EXPECT_EQ(pts[i], 900000 + 6000 * long(i));
}

TEST_F(GeneratedStreams, SectionsTransportAndCarouselAreSound)
{
    fs::path path = generate("clean2", base_scenario());
    Bytes ts = qvtest::read_file(path);
    auto st = tstest::read_stream(ts, kSectionPids);
    EXPECT_EQ(ts.size(), 188u * 2000);  // 2 s at 1000 packets a second
    EXPECT_TRUE(st.cc_errors.empty());
    EXPECT_TRUE(st.tei.empty());

    // Every section carries a correct CRC (the TOT too), checked bit by bit.
    std::map<uint8_t, size_t> tables;
    for (const auto& s : st.sections) {
        ASSERT_GE(s.bytes.size(), 7u);
        EXPECT_EQ(tstest::crc32_bitwise(s.bytes.data(), s.bytes.size()), 0u)
            << "table " << std::hex << int(s.bytes[0]) << " on PID " << s.pid;
        ++tables[s.bytes[0]];
    }
    // Indexing a table that never came creates a count of 0, so it fails here by name.
    for (uint8_t t : {0x00, 0x02, 0x42, 0x4E, 0x50, 0x73, 0xA0, 0xA2, 0xC3, 0xC4, 0x3B, 0x3C})
        EXPECT_GT(tables[t], 0u) << "table " << std::hex << int(t);

    // PCRs at most 100 ms apart on each PCR PID, in stream time.
    std::map<uint16_t, size_t> last;
    for (const auto& p : st.pcrs) {
        if (last.count(p.pid)) {
            EXPECT_LE(p.packet - last[p.pid], 100u) << p.pid;
        }
        last[p.pid] = p.packet;
    }
    EXPECT_TRUE(last.count(0x101) && last.count(0x201) && last.count(0x301));

    // Random access exactly on IDR units, bounded PES lengths, ADTS with the MPEG-2 identifier.
    for (const auto& p : st.pes) {
        EXPECT_GT(p.pes_length, 0u);
        if (p.pid == 0x101) {
            // Looking for a four-byte start code is enough, as tsgen writes no shorter ones in
            // front of NAL units. Type 5 is an IDR slice. The comparison works both ways: a flag
            // on an ordinary picture fails as a missing flag does.
            bool idr = false;
            const Bytes& b = p.payload;
            for (size_t i = 0; i + 4 < b.size(); ++i)
                if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1 && (b[i + 4] & 0x1F) == 5)
                    idr = true;
            EXPECT_EQ(p.random_access, idr) << "packet " << p.packet;
        } else if (p.pid == 0x102) {
            EXPECT_EQ(p.first_payload[0], 0xFF);
            EXPECT_EQ(p.first_payload[1], 0xF9);
        }
    }

    // SDT names, types and EIT flags; the guide's segments.
    bool sdt_seen = false;
    std::set<unsigned> schedule_sections;
    for (const auto& s : st.sections) {
        const Bytes& b = s.bytes;
        // Byte 6 is the section number and byte 7 the last one. Service entries begin at byte 11:
        // two bytes of service id, one of EIT flags, two with the descriptor loop length, then the
        // service descriptor 0x48 at 16 with its type at 18.
        if (b[0] == 0x42 && b[6] == 0) {
            sdt_seen = true;
            EXPECT_EQ(b[7], 1);  // two sections
            EXPECT_EQ(b[11], 0);
            EXPECT_EQ(b[12], 1);      // service 1
            EXPECT_EQ(b[13] & 3, 3);  // schedule and p/f flags
            EXPECT_EQ(b[16], 0x48);
            EXPECT_EQ(b[18], 0x80);
        }
        if (b[0] == 0x50 && (b[3] << 8 | b[4]) == 1) {
            // A segment covers three hours and owns eight section numbers, so section 9 belongs to
            // segment 9 / 8 = 1. Byte 12 names the last section used in the same segment. Segment
            // 0, 00:00 to 02:59, comes before the broadcast day, hence no section below 8.
            unsigned sec = b[6], seg_last = b[12];
            schedule_sections.insert(sec);
            EXPECT_GE(sec, 8u);
            EXPECT_LE(sec, unsigned(b[7]));
            EXPECT_EQ(seg_last / 8, sec / 8);
            EXPECT_GE(seg_last, sec);
        }
        // Section 0 holds the present event. Its entry begins at byte 14 with the event id,
        // followed by the date at 16, the start at 18 and the duration at 21, both times in BCD.
        if (b[0] == 0x4E && (b[3] << 8 | b[4]) == 1 && b[6] == 0) {
            // The present event at 12:10 is "Noon", 12:00 for 30 minutes.
            ASSERT_GT(b.size(), 30u);
            EXPECT_EQ(b[18], 0x12);  // start 12:00:00
            EXPECT_EQ(b[19], 0x00);
            EXPECT_EQ(b[21], 0x00);  // duration 00:30:00
            EXPECT_EQ(b[22], 0x30);
        }
    }
    EXPECT_TRUE(sdt_seen);
    // Segment 1 (03:00-05:59) has four events: two sections; every segment 1..8 is present.
    EXPECT_TRUE(schedule_sections.count(8) && schedule_sections.count(9));
    // Segments 2, 3, 5, 6 and 7 have no event in base_scenario, yet each still has to send its
    // first section, seg * 8.
    for (unsigned seg = 1; seg <= 8; ++seg)
        EXPECT_TRUE(schedule_sections.count(seg * 8)) << "segment " << seg;

    // Carousel: DSI with two groups, DII per group, blocks that rebuild the files.
    std::map<uint16_t, std::map<unsigned, Bytes>> blocks;
    std::map<uint16_t, uint32_t> module_size;
    unsigned groups = 0, diis = 0, repeats = 0;
    for (const auto& s : st.sections) {
        const Bytes& b = s.bytes;
        if (s.pid != 0x401)
            continue;
        // The DSM-CC message starts at byte 8, after the section header, with its id at 10. Byte
        // 17 is the length of an optional adaptation header, which pushes the body back from byte
        // 20.
        unsigned msg = b[10] << 8 | b[11];
        size_t body = 20 + b[17];
        if (b[0] == 0x3B && msg == 0x1006) {
            // A DSI body opens with a server id of 20 bytes, then a compatibility descriptor with
            // its own 2-byte length. The group count comes first in the private data.
            size_t p = body + 20;
            p += 2 + (b[p] << 8 | b[p + 1]);
            p += 2;  // privateDataLength
            groups = b[p] << 8 | b[p + 1];
        } else if (b[0] == 0x3B && msg == 0x1002) {
            ++diis;
            // A DII body has 16 bytes of download parameters before the compatibility descriptor
            // and the module count. Each module is 8 bytes, an id, a 4-byte size, a version and an
            // info length, plus that much info, so p must move on by 8 + b[p + 7].
            size_t p = body + 16;
            p += 2 + (b[p] << 8 | b[p + 1]);
            unsigned n = b[p] << 8 | b[p + 1];
            p += 2;
            for (unsigned k = 0; k < n; ++k) {
                uint16_t id = uint16_t(b[p] << 8 | b[p + 1]);
                module_size[id] = uint32_t(b[p + 2]) << 24 | b[p + 3] << 16 | b[p + 4] << 8 | b[p + 5];
                p += 8 + b[p + 7];
            }
        } else if (b[0] == 0x3C && msg == 0x1003) {
            uint16_t id = uint16_t(b[body] << 8 | b[body + 1]);
            unsigned block = b[body + 4] << 8 | b[body + 5];
            // The message length includes the 6 bytes of module id, version, reserved byte and
            // block number in front of the data.
            unsigned len = (b[18] << 8 | b[19]) - 6;
            Bytes data(b.begin() + long(body) + 6, b.begin() + long(body) + 6 + len);
            // The scenario asks for repeated blocks. A repeat must match the first copy byte for
            // byte, and at least one has to turn up.
            if (blocks[id].count(block)) {
                EXPECT_EQ(blocks[id][block], data);
                ++repeats;
            }
            blocks[id][block] = data;
        }
    }
    EXPECT_EQ(groups, 2u);
    EXPECT_GE(diis, 2u);
    EXPECT_GT(repeats, 0u);
    ASSERT_EQ(module_size.size(), 2u);
    Bytes big, small;
    for (auto& [n, d] : blocks[1])
        big.insert(big.end(), d.begin(), d.end());
    for (auto& [n, d] : blocks[2])
        small.insert(small.end(), d.begin(), d.end());
    EXPECT_EQ(big, qvtest::read_file(m_dir / "big.txt"));
    EXPECT_EQ(big.size(), module_size[1]);
    // The module size is that of the gzip data as sent, not of small.txt.
    EXPECT_EQ(small.size(), module_size[2]);
    EXPECT_EQ(inflate_gzip(small), qvtest::read_file(m_dir / "small.txt"));
}

// A start before 03:00 is in the last hours of the broadcast day: the time table and
// the programme on air are on the next calendar day, together.
TEST_F(GeneratedStreams, AStartBefore3IsOnTheNextCalendarDay)
{
    std::string sc = base_scenario();
    // 16 is the length of the text replaced. The scenario's date stays 2026-12-12, which names the
    // broadcast day, while 01:30 falls on the 13th.
    sc.replace(sc.find("start = 12:10:00"), 16, "start = 01:30:00");
    fs::path path = generate("late", sc);
    auto st = tstest::read_stream(qvtest::read_file(path), kSectionPids);
    const unsigned next_day = tsgen::mjd_of(2026, 12, 13);
    bool tot_seen = false, present_seen = false;
    for (const auto& s : st.sections) {
        const Bytes& b = s.bytes;
        if (b[0] == 0x73 && b.size() > 7) {
            tot_seen = true;
            EXPECT_EQ(unsigned(b[3] << 8 | b[4]), next_day);
            EXPECT_EQ(b[5], 0x01);  // 01:30
            EXPECT_EQ(b[6], 0x30);
        }
        if (b[0] == 0x4E && (b[3] << 8 | b[4]) == 1 && b[6] == 0 && b.size() > 20) {
            present_seen = true;  // "Late", 01:00 on the same day
            EXPECT_EQ(unsigned(b[16] << 8 | b[17]), next_day);
            EXPECT_EQ(b[18], 0x01);
            EXPECT_EQ(b[19], 0x00);
        }
    }
    EXPECT_TRUE(tot_seen);
    EXPECT_TRUE(present_seen);
}

TEST_F(GeneratedStreams, InjectedFaultsAppearWhereAsked)
{
    std::string sc = base_scenario() + "[faults]\n"
                                       "cc_error = pid=0x101 at=0.5\n"
                                       "tei = pid=0x102 at=0.7\n"
                                       "drop_section = pid=0x11 at=1.0\n"
                                       "repeat_section = pid=0x24 at=0\n"
                                       "header_split = pid=0x14 at=0 offset=187\n"
                                       "oversize_unit = pid=0x101 at=1.0 size=40000\n"
                                       "pcr_jump = at=1.5 ms=3000\n"
                                       "version_bump = pid=0x100 at=1.0\n";
    Bytes ts = qvtest::read_file(generate("faults", sc));
    auto st = tstest::read_stream(ts, kSectionPids);
    // Order matters: indexing adds an entry for 0x101 if there is none. Once its count is known to
    // be 1, a size of 1 shows that no other PID lost continuity.
    EXPECT_EQ(st.cc_errors[0x101], 1u);
    EXPECT_EQ(st.cc_errors.size(), 1u);
    EXPECT_EQ(st.tei[0x102], 1u);

    // The SDT sections sent each second: at 0.0 both, at 1.0 the first one is missing.
    std::vector<size_t> sdt_packets;
    for (const auto& s : st.sections)
        if (s.pid == 0x11)
            sdt_packets.push_back(s.packet);
    EXPECT_EQ(sdt_packets.size(), 3u);
    // The message table appears once more than its period gives.
    size_t c4 = 0;
    for (const auto& s : st.sections)
        c4 += s.pid == 0x24;
    EXPECT_EQ(c4, 2u);

    // The PMT of programme 1 moves from version 1 to 2 at 1 s, with a valid CRC.
    std::map<unsigned, size_t> pmt_versions;
    for (const auto& s : st.sections)
        if (s.pid == 0x100) {
            // The version is bits 1 to 5 of byte 5. The bump is asked for at 1.0 s, which is
            // packet 1000.
            unsigned v = s.bytes[5] >> 1 & 31;
            ++pmt_versions[v];
            EXPECT_EQ(v, s.packet < 1000 ? 1u : 2u);
        }
    EXPECT_EQ(pmt_versions.size(), 2u);

    // A section header split at the packet's last byte.
    bool split = false;
    // The pointer counts from byte 5, so 182 puts the next section at 5 + 182 = 187, the offset
    // asked for, with only the TOT's table_id in this packet.
    for (auto [pkt, ptr] : st.pointers_by_pid[0x14])
        split |= ptr == 182 && ts[pkt * 188 + 187] == 0x73;
    EXPECT_TRUE(split);
    for (const auto& s : st.sections)
        if (s.bytes[0] != 0x72) {  // stuffing sections carry no CRC
            EXPECT_EQ(tstest::crc32_bitwise(s.bytes.data(), s.bytes.size()), 0u);
        }

    // One oversize video unit, and a 3 s jump in both PCR and PTS after 1.5 s.
    bool oversize = false;
    // These keep the last PTS before packet 1500 and the first one from there on, 0 standing for
    // none yet. The jump is 3000 * 90 = 270000 ticks, and the normal step between frames comes on
    // top.
    uint64_t pts_before = 0, pts_after = 0;
    for (const auto& p : st.pes)
        if (p.pid == 0x101) {
            oversize |= p.pes_length >= 40000;
            if (p.packet < 1500)
                pts_before = p.pts;
            else if (!pts_after)
                pts_after = p.pts;
        }
    EXPECT_TRUE(oversize);
    EXPECT_GT(pts_after - pts_before, 3000u * 90);
    bool jumped = false;
    uint64_t prev_pcr = 0;
    for (const auto& p : st.pcrs)
        if (p.pid == 0x101) {
            // The limit is 2.9 s at 27 MHz, just under the 3 s asked for and far above the usual
            // gap of at most 100 ms. A prev_pcr of 0 skips the first PCR.
            jumped |= prev_pcr && p.pcr27 - prev_pcr > 27000000ull * 29 / 10;
            prev_pcr = p.pcr27;
        }
    EXPECT_TRUE(jumped);
}

TEST_F(GeneratedStreams, TestReceptionHasOnlyItsTwoPids)
{
    // A second [multiplex] heading adds to the first. In test mode the scenario's services and
    // tables are absent: only two PIDs and the null packets of 0x1FFF remain.
    Bytes ts = qvtest::read_file(generate("test_reception", base_scenario() + "[multiplex]\nmode = test\n"));
    auto st = tstest::read_stream(ts, {});
    std::set<uint16_t> pids;
    for (auto& [pid, n] : st.packets_per_pid)
        pids.insert(pid);
    EXPECT_EQ(pids, (std::set<uint16_t>{0x930, 0x950, 0x1FFF}));
    ASSERT_FALSE(st.pcrs.empty());
    for (const auto& p : st.pcrs)
        EXPECT_EQ(p.pid, 0x930);
    EXPECT_TRUE(st.pes.front().random_access);
}

TEST_F(GeneratedStreams, PtsWrapsAroundTheTopOfItsRange)
{
    std::string sc = base_scenario();
    // PTS has 33 bits and wraps at 8589934592, 34592 ticks after this start. With steps of 6000
    // the seventh frame passes the top and reads 1408, well inside the 2 s.
    sc.replace(sc.find("pts_start = 900000"), 18, "pts_start = 8589900000");
    Bytes ts = qvtest::read_file(generate("wrap", sc));
    auto st = tstest::read_stream(ts, kSectionPids);
    bool wrapped = false;
    uint64_t prev = 0;
    for (const auto& p : st.pes)
        if (p.pid == 0x101) {
            wrapped |= p.pts < prev;
            prev = p.pts;
        }
    EXPECT_TRUE(wrapped);
    auto err = qvtest::run("ffmpeg -nostdin -v error -i " + (m_dir / "wrap.ts").string() + " -f null - 2>&1");
    EXPECT_EQ(err.output, "");
}

// The simulated receiver loops a generated stream as one continuous broadcast:
// the peer decoder finds no timestamp or continuity fault across the loops,
// and the video PTS run on in equal steps.
TEST_F(GeneratedStreams, SimulatorLoopsTheStreamSeamlessly)
{
    fs::path src = generate("loop_source", base_scenario());
    namespace sdmb = plat::sdmb;
    sdmb::sim::Config c;
    c.source = src.string();
    sdmb::sim::configure(c);
    // The feed is paused before the device opens, so data moves only through step_feed and the
    // packet counts come out exact.
    sdmb::sim::pause_feed();
    ASSERT_NE(sdmb::open(0), 0);
    ASSERT_NE(sdmb::power_on(), 0);
    sdmb::channel_scan(0);
    auto* ring = sdmb::mpeg_ring();
    uint32_t size = sdmb::mpeg_data_size();
    Bytes out;
    for (int k = 0; k < 10; ++k) {  // 2.5 passes of 2000 packets
        // Ten steps of 500 packets give 5000, so the source starts over twice. The ring is emptied
        // after each step, which keeps the feed from running out of room and dropping packets.
        sdmb::sim::step_feed(500);
        uint32_t w = ring->write_offset.load(std::memory_order_acquire);
        uint32_t r = ring->read_offset.load();
        while (r != w) {
            // When the writer has wrapped, w is below r: the first turn copies up to the end of
            // the buffer, r becomes 0 and the second turn copies up to w. Equal offsets mean an
            // empty ring.
            uint32_t n = r < w ? w - r : size - r;
            out.insert(out.end(), sdmb::ring_data(ring) + r, sdmb::ring_data(ring) + r + n);
            r = (r + n) % size;
        }
        // The space is handed back only after the bytes have been copied; the release order keeps
        // the copy ahead of the new offset.
        ring->read_offset.store(r, std::memory_order_release);
    }
    EXPECT_EQ(sdmb::sim::counters().loops, 2u);
    EXPECT_EQ(sdmb::sim::counters().packets_dropped, 0u);
    // The simulator's state outlives this test, so it is closed and reset before the first ASSERT
    // that could leave early, and after its counters are read.
    sdmb::close();
    sdmb::sim::reset();
    ASSERT_EQ(out.size(), 188u * 5000);
    fs::path looped = m_dir / "looped.ts";
    qvtest::write_file(looped, out);

    auto st = tstest::read_stream(out, kSectionPids);
    EXPECT_TRUE(st.cc_errors.empty());
    for (const auto& sec : st.sections)
        EXPECT_EQ(tstest::crc32_bitwise(sec.bytes.data(), sec.bytes.size()), 0u) << std::hex << int(sec.bytes[0]);
    auto err = qvtest::run("ffmpeg -nostdin -v error -i " + looped.string() + " -f null - 2>&1");
    EXPECT_EQ(err.output, "");
    auto pk = qvtest::run("ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 " + looped.string());
    std::vector<long> pts;
    std::istringstream in(pk.output);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            pts.push_back(std::stol(line));
    // Two and a half passes of 30 frames make about 75; the bound leaves room for frames cut off
    // at the end.
    ASSERT_GE(pts.size(), 70u);
    for (size_t i = 1; i < pts.size(); ++i)
        EXPECT_EQ(pts[i] - pts[i - 1], 6000) << "frame " << i;
}

// A fault the stream never reaches (a PID that carries nothing, a time past the
// end) is not silently left out: tsgen fails naming it and writes no stream.
TEST_F(GeneratedStreams, FaultTheStreamNeverReachesFails)
{
    // In turn: a PID the scenario does not use, a time beyond the 2 s duration, and a section
    // fault on a PID that carries video.
    const char* faults[] = {"cc_error = pid=0x1234 at=0.5", "tei = pid=0x101 at=5", "drop_section = pid=0x101 at=0.5"};
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        qvtest::write_file(m_dir / "missed.scn", base_scenario() + "[faults]\n" + fault + "\n");
        const fs::path out = m_dir / "missed.ts";
        // The three runs share one output name, so an older file must go first for the exists()
        // check to speak of this run.
        fs::remove(out);
        const auto r = qvtest::run((qvtest::bin_dir() / "tsgen").string() + " " + (m_dir / "missed.scn").string() +
                                   " -o " + out.string() + " 2>&1");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("never reached the fault"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out));
    }
}

// The tables-only scenario with every service type: the SDT and the private
// list 0xA2 together announce each type once, and every section is sound.
TEST(TsgenAllTypes, EveryServiceTypeIsAnnounced)
{
    fs::path dir = qvtest::scratch_dir("tsgen_all_types");
    fs::path out = dir / "all.ts";
    auto r = qvtest::run((qvtest::bin_dir() / "tsgen").string() + " " +
                         (qvtest::source_dir() / "tools/demo/all-types.scn").string() + " -o " + out.string());
    ASSERT_EQ(r.status, 0) << r.output;
    Bytes ts = qvtest::read_file(out);
    auto st = tstest::read_stream(ts, {0x00, 0x11, 0x12, 0x14, 0x19, 0x1B, 0x24});
    // A multiset keeps duplicates, so a type announced twice fails the comparison as a missing one
    // does.
    std::multiset<unsigned> types;
    // Entries: SDT-like heads of 5 bytes, or the second loop's 6-byte heads;
    // the descriptor loop length is in the head's last two bytes.
    auto walk = [&](const Bytes& b, size_t p, size_t end, uint8_t tag, size_t head) {
        while (p + head <= end) {
            size_t dl = size_t(b[p + head - 2] & 0x0F) << 8 | b[p + head - 1];
            // Each descriptor is a tag, a length and that many bytes, the first of which is the
            // service type in the tags looked for here.
            for (size_t d = p + head; d + 2 <= p + head + dl; d += 2 + b[d + 1])
                if (b[d] == tag)
                    types.insert(b[d + 2]);
            p += head + dl;
        }
    };
    // Tables are sent again and again; without this each repeat would add its types a second time.
    std::set<std::pair<unsigned, unsigned>> seen;  // (table, section) taken once
    for (const auto& s : st.sections) {
        const Bytes& b = s.bytes;
        EXPECT_EQ(tstest::crc32_bitwise(b.data(), b.size()), 0u);
        if (!seen.insert({b[0], b[6]}).second)
            continue;
        size_t end = b.size() - 4;
        if (b[0] == 0x42) {
            walk(b, 11, end, 0x48, 5);
        } else if (b[0] == 0xA2) {
            // Table 0xA2 has two loops, each behind a 12-bit length. The first starts at byte 13
            // with descriptors 0xA1. The second length follows directly after it, and its entries
            // carry descriptor 0xA2, which shares its number with the table.
            size_t l1 = size_t(b[11] & 0x0F) << 8 | b[12];
            walk(b, 13, 13 + l1, 0xA1, 5);
            size_t p = 13 + l1;
            size_t l2 = size_t(b[p] & 0x0F) << 8 | b[p + 1];
            walk(b, p + 2, p + 2 + l2, 0xA2, 6);
        }
    }
    std::multiset<unsigned> want = {0x80, 0x86, 0x81, 0x82, 0x87, 0x88, 0xA0, 0xA1, 0xA2, 0xA6, 0xA7,
                                    0xA8, 0xB0, 0xB1, 0xB2, 0xB6, 0xB7, 0xB8, 0x83, 0x84, 0x85};
    EXPECT_EQ(types, want);
}
