// The simulated receiver's kept scan: a power-on on a broadcast file it scanned before
// takes the result kept in the phone's driver file and then plays exactly as a fresh
// scan would; a kept file that is damaged, of another file or made another way is
// never taken, and is written anew.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mux.h"
#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "platform/sdmb/source.h"
#include "scenario.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using plat::sdmb::detail::TsSource;
using Bytes = std::vector<uint8_t>;

namespace {

// Four seconds from 12:29:58 of two services whose PCRs ride on PIDs of their own, with
// present/following sections every second and a schedule: at the phone's 12:45 the
// station rewrites the sections of both (the file's present event ended at 12:30).
const char kScenario[] =
    "[multiplex]\ndate = 2026-12-12\nstart = 12:29:58\nduration = 4\nrate = 1504000\n"
    "[service]\nnumber = 1\nname = One\npmt_pid = 0x100\npcr_pid = 0x101\n"
    "event = 12:00 30 | Noon | first\nevent = 12:30 60 | After | second\nevent = 13:30 30 | Late | third\n"
    "[service]\nnumber = 2\nname = Two\npmt_pid = 0x200\npcr_pid = 0x201\n"
    "event = 11:00 90 | Morning | one\nevent = 12:30 45 | Lunch | two\nevent = 13:15 45 | Tea | three\n";

// The phone's clock: past the file's present event, or before the file was written
// (the broadcast's own clock then passes 12:30 two seconds in).
plat::LocalTime phone_at(int hour, int minute)
{
    plat::LocalTime t{};
    t.year = 2026;
    t.month = 12;
    t.day = 12;
    t.hour = hour;
    t.minute = minute;
    return t;
}
plat::LocalTime phone_now() { return phone_at(12, 45); }
plat::LocalTime phone_early() { return phone_at(11, 0); }

struct Paths {
    fs::path root, broadcast, kept;
};

// A scratch phone root with the broadcast file in it.
Paths make_phone(const std::string& name)
{
    Paths p;
    p.root = qvtest::scratch_dir("scan_kept_" + name);
    plat::set_phone_root(p.root.string());
    p.broadcast = p.root / "broadcast.ts";
    FILE* f = std::fopen(p.broadcast.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    tsgen::multiplex(tsgen::parse_scenario_text(kScenario, p.root.string()), f);
    std::fclose(f);
    p.kept = p.root / "Windows" / "sdmb-scan.dat";
    return p;
}

// What a source gives the feeder and the tuner, with the phone's clock fixed.
struct Played {
    size_t packets = 0;
    uint64_t pass27 = 0;
    std::vector<uint64_t> times;
    std::vector<std::vector<uint8_t>> filters;
    Bytes bytes;  // every packet of two passes
};

Played play(TsSource& source)
{
    Played p;
    p.packets = source.packet_count();
    p.pass27 = source.pass27();
    p.times = source.time_table();
    // Tuned by each PID of the fixture's tables and streams, and by two it lacks.
    for (uint16_t pid : {0x00, 0x12, 0x14, 0x100, 0x101, 0x200, 0x201, 0x300, 0x1FFF})
        p.filters.push_back(source.filter_for(pid));
    uint8_t pkt[188];
    for (auto clock : {phone_now, phone_early}) {
        source.follow_clock(clock);
        for (uint64_t pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < source.packet_count(); ++i) {
                EXPECT_EQ(source.time27(i), p.times[i]);
                source.packet(pass, i, true, pkt);
                p.bytes.insert(p.bytes.end(), pkt, pkt + 188);
            }
    }
    source.follow_clock(phone_now);
    return p;
}

void expect_same(const Played& a, const Played& b)
{
    EXPECT_EQ(a.packets, b.packets);
    EXPECT_EQ(a.pass27, b.pass27);
    EXPECT_TRUE(a.times == b.times) << "packet times differ";
    EXPECT_TRUE(a.filters == b.filters) << "hardware filters differ";
    ASSERT_EQ(a.bytes.size(), b.bytes.size());
    for (size_t i = 0; i < a.bytes.size(); i += 188)
        ASSERT_EQ(0, std::memcmp(&a.bytes[i], &b.bytes[i], 188))
            << "packet " << i / 188 % a.packets << " of round " << i / 188 / a.packets;
}

Played fresh_scan(const fs::path& broadcast, uint64_t rate, bool by_pcr)
{
    TsSource s;
    std::string error;
    EXPECT_TRUE(s.load_bytes(qvtest::read_file(broadcast), rate, by_pcr, &error)) << error;
    return play(s);
}

struct Loaded {
    bool taken = false;  // the source took the kept scan
    Played played;
};

// The kept file's inode: a file written anew is renamed over the old one.
uint64_t inode_of(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
}

// Loads the broadcast through the file, as the receiver does at power-on.
Loaded load(const Paths& p, uint64_t rate, bool by_pcr)
{
    TsSource s;
    std::string error;
    const uint64_t before = inode_of(p.kept);
    EXPECT_TRUE(s.load(p.broadcast.string(), rate, by_pcr, &error)) << error;
    Loaded l;
    // A kept scan not taken is written anew: the file left in place was taken.
    l.taken = before != 0 && inode_of(p.kept) == before;
    l.played = play(s);
    return l;
}

}  // namespace

// A second power-on takes the kept scan and plays byte for byte as a fresh scan does,
// paced by the PCRs and at a fixed rate, with the present/following sections rewritten
// for the phone's time.
TEST(SdmbScanKept, ASourceFromTheKeptScanPlaysAsAFreshScan)
{
    const Paths p = make_phone("equal");
    for (bool by_pcr : {true, false}) {
        SCOPED_TRACE(by_pcr ? "paced by PCR" : "fixed rate");
        const Played fresh = fresh_scan(p.broadcast, 1504000, by_pcr);
        const Loaded first = load(p, 1504000, by_pcr);
        EXPECT_FALSE(first.taken);
        ASSERT_TRUE(fs::exists(p.kept));
        const Loaded second = load(p, 1504000, by_pcr);
        EXPECT_TRUE(second.taken);
        expect_same(fresh, first.played);
        expect_same(fresh, second.played);
    }
    // The fixture has what the kept scan must carry: sections rewritten by the phone's
    // clock (12:45 is past the file's present event) and by the broadcast's own (on an
    // early phone), and a PCR pacing unlike the fixed one.
    const Bytes ts = qvtest::read_file(p.broadcast);
    const Played by_pcr = fresh_scan(p.broadcast, 1504000, true);
    size_t by_phone = 0, by_broadcast = 0;
    for (size_t i = 0; i < by_pcr.packets; ++i) {
        by_phone += std::memcmp(&ts[i * 188], &by_pcr.bytes[i * 188], 188) != 0;
        by_broadcast += std::memcmp(&ts[i * 188], &by_pcr.bytes[(2 * by_pcr.packets + i) * 188], 188) != 0;
    }
    EXPECT_GT(by_phone, 0u);
    EXPECT_GT(by_broadcast, 0u);
    EXPECT_NE(by_pcr.pass27, fresh_scan(p.broadcast, 1000000, false).pass27);
}

// A kept file that is damaged, of another file or of another scan is not taken: the
// power-on scans as before and writes the file anew.
TEST(SdmbScanKept, AKeptScanThatDoesNotFitIsScannedAgainAndRewritten)
{
    const Paths p = make_phone("invalid");
    constexpr uint64_t kRate = 1504000;
    const Played fresh = fresh_scan(p.broadcast, kRate, true);
    ASSERT_FALSE(load(p, kRate, true).taken);
    const Bytes good = qvtest::read_file(p.kept);
    ASSERT_GT(good.size(), 16500u);
    // Where the anchors' count lies: after the header, the key and the per-PID tables.
    const size_t anchors_at = 12 + 8 * 5 + 1 + 4 + p.broadcast.string().size() + 8 + 8192 + 8192;
    auto put64 = [](Bytes& b, size_t at, uint64_t v) {
        for (int k = 0; k < 8; ++k)
            b[at + size_t(k)] = uint8_t(v >> (8 * k));
    };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        bool by_pcr = true;
    };
    const std::vector<Case> cases = {
        {"empty", [](Bytes& b) { b.clear(); }},
        {"cut in the header", [](Bytes& b) { b.resize(7); }},
        {"cut in the key", [](Bytes& b) { b.resize(40); }},
        {"cut in the tables", [](Bytes& b) { b.resize(9000); }},
        {"cut one byte short", [](Bytes& b) { b.pop_back(); }},
        {"one byte more", [](Bytes& b) { b.push_back(0); }},
        {"a byte flipped", [](Bytes& b) { b[b.size() / 2] ^= 0x10; }},
        {"the last byte flipped", [](Bytes& b) { b.back() ^= 0x01; }},
        {"another version",
         [](Bytes& b) {
             b[4] += 1;
             plat::sdmb::detail::seal_kept_scan(&b);
         }},
        {"a huge count of anchors",
         [&](Bytes& b) {
             put64(b, anchors_at, ~uint64_t(0));
             plat::sdmb::detail::seal_kept_scan(&b);
         }},
        {"a count of anchors one too many",
         [&](Bytes& b) {
             uint64_t n = 0;
             for (int k = 0; k < 8; ++k)
                 n |= uint64_t(b[anchors_at + size_t(k)]) << (8 * k);
             put64(b, anchors_at, n + 1);
             plat::sdmb::detail::seal_kept_scan(&b);
         }},
        {"an anchor past the last packet",
         [&](Bytes& b) {
             put64(b, anchors_at + 8, 1u << 30);
             plat::sdmb::detail::seal_kept_scan(&b);
         }},
        {"another file (touched)",
         [&](Bytes&) {
             struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
             ASSERT_EQ(::utimensat(AT_FDCWD, p.broadcast.c_str(), times, 0), 0);
         }},
        {"another pacing", [](Bytes&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A kept scan of the file as it is now (the last case left another), damaged.
        load(p, kRate, true);
        ASSERT_TRUE(load(p, kRate, true).taken) << "the undamaged file is taken";
        Bytes kept = qvtest::read_file(p.kept);
        c.damage(kept);
        qvtest::write_file(p.kept, kept);
        const Loaded l = load(p, kRate, c.by_pcr);
        EXPECT_FALSE(l.taken);
        expect_same(c.by_pcr ? fresh : fresh_scan(p.broadcast, kRate, false), l.played);
        // The file was written anew, and the next power-on takes it.
        EXPECT_NE(qvtest::read_file(p.kept), kept);
        EXPECT_TRUE(load(p, kRate, c.by_pcr).taken);
    }
}

// The reader of kept files checks every count and index against the stream: a file
// with any run of bytes overwritten, its digest made right again, is taken or not but
// never read out of bounds (the sanitizer builds run this).
TEST(SdmbScanKept, AnyDamageWithARightDigestIsReadSafely)
{
    const Paths p = make_phone("sweep");
    const Bytes ts = qvtest::read_file(p.broadcast);
    TsSource scanned;
    std::string error;
    ASSERT_TRUE(scanned.load_bytes(ts, 1504000, true, &error)) << error;
    TsSource::ScanKey key;
    key.path = "x";
    const Bytes good = scanned.kept_scan(key);
    TsSource s;
    ASSERT_TRUE(s.load_bytes(ts, 1504000, true, &error));
    ASSERT_TRUE(s.take_kept_scan(good.data(), good.size(), key));
    for (const uint64_t value : {~uint64_t(0), uint64_t(0), uint64_t(0x7FFFFFFF), uint64_t(1) << 40})
        for (size_t at = 12; at + 8 <= good.size(); ++at) {
            // The two tables of a byte per PID are read alike: a few places in them do.
            constexpr size_t kTablesAt = 12 + 46 + 8, kTables = 2 * 8192;
            if (at > kTablesAt + 16 && at + 16 < kTablesAt + kTables && at % 1024 != 0)
                continue;
            Bytes b = good;
            for (int k = 0; k < 8; ++k)
                b[at + size_t(k)] = uint8_t(value >> (8 * k));
            plat::sdmb::detail::seal_kept_scan(&b);
            if (!s.take_kept_scan(b.data(), b.size(), key))
                continue;
            uint8_t pkt[188];
            s.follow_clock(phone_now);
            for (size_t i = 0; i < s.packet_count(); i += 7)
                s.packet(3, i, true, pkt);
            (void)s.filter_for(0x101);
            (void)s.time27(s.packet_count() - 1);
        }
}
