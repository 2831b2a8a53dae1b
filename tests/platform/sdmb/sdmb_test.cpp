// The simulated S-DMB receiver: pacing on the virtual and the real clock, the
// transport-stream ring (whole packets, never W == R when full, drops counted),
// loops that continue timestamps, continuity and the time table, the command
// ring's framing (wrap, exact end, full ring, raw malformed bytes), the status
// messages and the call log. A small reader in the test plays the program's side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "mpegts.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/sdmb/sdmb.h"
#include "platform/sdmb/sim.h"
#include "platform/sdmb/source.h"
#include "tables.h"
#include "testsupport.h"

namespace sdmb = plat::sdmb;
namespace sim = plat::sdmb::sim;
using tsgen::Bytes;

namespace {

constexpr size_t kFixturePackets = 1000;  // 1 s at 1000 packets a second

// A stream of 1000 packets a second: PAT, two PMTs and a TOT every 100
// packets, a one-packet video PES with PCR every 10, two audio PES every 10.
Bytes make_fixture()
{
    using namespace tsgen;
    Bytes ts;
    auto put = [&](const Packet& p) { ts.insert(ts.end(), p.b, p.b + 188); };
    SectionPacketizer pat(0, false), pmt1(0x100, false), pmt2(0x200, false), tot(0x14, false);
    PesPacketizer video(0x101), audio1(0x102), audio2(0x201);
    Packet p;
    uint8_t payload[100];
    std::memset(payload, 0x5A, sizeof payload);
    for (size_t i = 0; i < kFixturePackets; ++i) {
        size_t k = i % 100;
        if (k == 0) {
            pat.push(pat_section(1, 1, {{1, 0x100}, {2, 0x200}}));
            pat.next(p);
        } else if (k == 1) {
            pmt1.push(pmt_section(1, 1, 0x101, {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}}));
            pmt1.next(p);
        } else if (k == 2) {
            pmt2.push(pmt_section(2, 1, 0x201, {{0x0F, 0x201, {}}}));
            pmt2.next(p);
        } else if (k == 3) {
            tot.push(tot_section(mjd_of(2026, 12, 12), 12 * 3600 + int(i / 1000)));
            tot.next(p);
        } else if (i % 10 == 5) {
            video.start(pes_packet(0xE0, 90000 + i * 90, payload, sizeof payload), i % 100 == 5);
            video.next(p, int64_t(27000000 + i * 27000));
        } else if (i % 10 == 7) {
            audio1.start(pes_packet(0xC0, 90000 + i * 90, payload, 50), false);
            audio1.next(p, -1);
        } else if (i % 10 == 8) {
            audio2.start(pes_packet(0xC0, 90000 + i * 90, payload, 50), false);
            audio2.next(p, -1);
        } else {
            std::memset(p.b, 0xFF, 188);
            packet_header(p, 0x1FFF, false, 1, 0);
        }
        put(p);
    }
    return ts;
}

uint16_t pid_of(const uint8_t* p) { return uint16_t((p[1] & 0x1F) << 8 | p[2]); }

// The program's side of the transport-stream ring: takes what lies between R and W.
std::vector<Bytes> read_packets(sdmb::RingHeader* h, uint32_t size)
{
    std::vector<Bytes> out;
    for (;;) {
        uint32_t w = h->write_offset.load(std::memory_order_acquire);
        uint32_t r = h->read_offset.load(std::memory_order_relaxed);
        if (w == r)
            return out;
        uint32_t n = r < w ? w - r : size - r;
        EXPECT_EQ(n % 188, 0u);
        for (uint32_t i = 0; i < n; i += 188)
            out.emplace_back(sdmb::ring_data(h) + r + i, sdmb::ring_data(h) + r + i + 188);
        h->read_offset.store((r + n) % size, std::memory_order_release);
    }
}

// The program's side of the command ring, with the bound checks the program
// makes: a message must lie wholly inside the data area.
struct CmdReader {
    sdmb::RingHeader* h;
    uint32_t size;
    unsigned restarts = 0;
    std::vector<Bytes> read_all()
    {
        std::vector<Bytes> out;
        for (int guard = 0; guard < 1000; ++guard) {
            uint32_t w = h->write_offset.load(std::memory_order_acquire);
            uint32_t r = h->read_offset.load(std::memory_order_relaxed);
            if (w == r)
                break;
            const uint8_t* d = sdmb::ring_data(h);
            // A malformed message restarts at 0; one found at 0 drops what is queued.
            auto restart = [&] {
                h->read_offset.store(r == 0 ? w : 0);
                ++restarts;
            };
            if (d[r] != 0x7F || r + 3 > size) {
                restart();
                continue;
            }
            uint32_t len = uint32_t(d[r + 1] | d[r + 2] << 8);
            if (len == 0 || r + 3 + len > size) {
                restart();
                continue;
            }
            out.emplace_back(d + r + 3, d + r + 3 + std::min<uint32_t>(len, 1024));
            h->read_offset.store((r + len + 3) % size, std::memory_order_release);
        }
        return out;
    }
};

Bytes body(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i);
    return b;
}

// Each test gets a fresh simulator on the fixture and, when asked, a virtual
// clock that moves only when the test advances it.
class SdmbSim : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        m_fixture = make_fixture();
        m_path = qvtest::scratch_dir("sdmb_sim") / "fixture.ts";
        qvtest::write_file(m_path, m_fixture);
    }

    void TearDown() override
    {
        sim::reset();
        plat::set_clock(nullptr);
    }

    sim::Config base_config() const
    {
        sim::Config c;
        c.source = m_path.string();
        return c;
    }

    void use_virtual_clock()
    {
        m_clock.set_auto_advance(false);
        plat::set_clock(&m_clock);
    }

    // Advances the virtual clock in small steps, letting the simulator's threads run.
    void advance(uint64_t ms)
    {
        for (uint64_t done = 0; done < ms; done += 5) {
            m_clock.advance(5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Polls (in real time) until pred holds, up to 5 s.
    template <class Pred>
    bool eventually(Pred pred)
    {
        for (int i = 0; i < 5000; ++i) {
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pred();
    }

    static inline Bytes m_fixture;
    static inline std::filesystem::path m_path;
    plat::VirtualClock m_clock{1000};
};

}  // namespace

TEST_F(SdmbSim, FeedsAtStreamPaceOnTheVirtualClock)
{
    use_virtual_clock();
    sim::Config cfg = base_config();
    cfg.feed_quantum_ms = 20;
    sim::configure(cfg);
    ASSERT_NE(sdmb::open(0), 0);
    ASSERT_NE(sdmb::power_on(), 0);
    sdmb::channel_start_stop(1);
    auto* ring = sdmb::mpeg_ring();
    uint32_t size = sdmb::mpeg_data_size();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(size % 188, 0u);
    std::vector<Bytes> got;
    constexpr uint64_t kLast = 480;
    for (uint64_t t = 60; t <= kLast; t += 60) {
        advance(60);
        // Packet i is due i ms after power-on, and the feeder delivers in chunks at
        // whole quanta since power-on: exactly t + 1 packets by now, none early.
        // (Packet 0 may pass before delivery starts.)
        ASSERT_TRUE(eventually([&] {
            auto c = sim::counters();
            return c.packets_delivered + c.packets_passed == t + 1;
        })) << "at "
            << t << " ms: delivered " << sim::counters().packets_delivered << ", passed "
            << sim::counters().packets_passed << ", dropped " << sim::counters().packets_dropped << ", filtered "
            << sim::counters().packets_filtered;
        auto more = read_packets(ring, size);
        got.insert(got.end(), more.begin(), more.end());
    }
    size_t first = kLast + 1 - got.size();
    ASSERT_LE(first, 1u);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(0, std::memcmp(got[i].data(), &m_fixture[(first + i) * 188], 188)) << "packet " << i;
    EXPECT_EQ(sim::counters().packets_dropped, 0u);
}

// The receiver says when it has written, so that its readers need not look by the clock:
// its chunk event after each chunk (the first after a start at once, then at whole quanta
// since power-on), its message event after each status message.
TEST_F(SdmbSim, TheDriverSignalsEachChunkAndEachMessage)
{
    use_virtual_clock();
    sim::Config cfg = base_config();
    cfg.feed_quantum_ms = 80;
    sim::configure(cfg);
    ASSERT_NE(sdmb::open(0), 0);
    const plat::Handle chunk = sdmb::mpeg_event(), message = sdmb::cmd_event();
    ASSERT_NE(chunk, plat::kNullHandle);
    ASSERT_NE(message, plat::kNullHandle);
    ASSERT_NE(sdmb::power_on(), 0);
    CmdReader reader{sdmb::cmd_ring(), sdmb::cmd_data_size()};
    advance(280);
    ASSERT_TRUE(eventually([&] { return !reader.read_all().empty(); }));  // 1/1
    EXPECT_EQ(plat::wait(message, 0), plat::kWaitObject0);
    EXPECT_EQ(plat::wait(chunk, 0), plat::kWaitTimeout) << "nothing was delivered";

    // Between two quanta (240 and 320 ms): what is due comes at once, the clock held.
    sdmb::channel_start_stop(1);
    auto accounted = [] {
        auto c = sim::counters();
        return c.packets_delivered + c.packets_passed;
    };
    ASSERT_TRUE(eventually([&] { return accounted() == 281; })) << accounted();
    EXPECT_GT(sim::counters().packets_delivered, 0u);
    EXPECT_EQ(plat::wait(chunk, 0), plat::kWaitObject0);
    advance(20);  // 300 ms: nothing more before the next quantum
    EXPECT_EQ(accounted(), 281u);
    EXPECT_EQ(plat::wait(chunk, 0), plat::kWaitTimeout);
    advance(20);
    ASSERT_TRUE(eventually([&] { return accounted() == 321; })) << accounted();
    EXPECT_EQ(plat::wait(chunk, 0), plat::kWaitObject0);
}

// A reader that blocks on the chunk event takes the chunks itself as it waits, and the
// feeder stands by. A tuning while the reader is away first sends what fell due by the
// last whole quantum as it stood (here: unfiltered), as the feeder would have; once no
// reader has come for a second, the feeder delivers by itself again.
TEST_F(SdmbSim, AWaitingReaderTakesTheChunksAndTheFeederStandsBy)
{
    use_virtual_clock();
    sim::Config cfg = base_config();
    cfg.feed_quantum_ms = 20;
    cfg.hardware_filter = true;
    sim::configure(cfg);
    ASSERT_NE(sdmb::open(0), 0);
    const plat::Handle chunk = sdmb::mpeg_event();
    ASSERT_NE(sdmb::power_on(), 0);  // packet i is due i ms from now
    auto* ring = sdmb::mpeg_ring();
    const uint32_t size = sdmb::mpeg_data_size();
    auto accounted = [] {
        auto c = sim::counters();
        return c.packets_delivered + c.packets_passed + c.packets_filtered + c.packets_dropped;
    };
    std::atomic<bool> hold{false}, held{false}, stop{false};
    std::atomic<uint64_t> read{0};
    std::thread reader([&] {
        while (!stop) {
            if (hold) {
                held = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            held = false;
            plat::wait(chunk, 40);
            read += read_packets(ring, size).size();
        }
    });
    sdmb::channel_scan(0);  // everything, from packet 0 on
    advance(100);
    // (Packet 0 may pass before the delivery starts.)
    ASSERT_TRUE(eventually([&] { return accounted() == 101 && read == sim::counters().packets_delivered; }))
        << accounted() << " " << read;

    // The reader goes away after its chunk at 120 ms: nothing more comes for a while.
    hold = true;
    advance(20);
    ASSERT_TRUE(eventually([&] { return held && accounted() == 121; })) << accounted();
    advance(110);  // 230 ms
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(accounted(), 121u) << "the feeder delivered while a reader was taking the chunks";

    // Tuned to programme 1 at 230 ms: packets 121-220 as they stood, then 221-230 filtered.
    sdmb::channel_assign(0, 0x100, 0, 0, 0);
    ASSERT_TRUE(eventually([&] { return accounted() == 231; })) << accounted();
    std::vector<Bytes> got = read_packets(ring, size);
    ASSERT_GE(got.size(), 100u);
    auto count_pid = [&](size_t from, size_t to, uint16_t pid) {
        return std::count_if(got.begin() + long(from), got.begin() + long(to),
                             [&](const Bytes& p) { return pid_of(p.data()) == pid; });
    };
    EXPECT_EQ(count_pid(0, 100, 0x201), 10) << "programme 2's sound due before the tuning was filtered";
    EXPECT_EQ(count_pid(0, 100, 0x200), 1);
    EXPECT_EQ(count_pid(100, got.size(), 0x201) + count_pid(100, got.size(), 0x200), 0);
    EXPECT_EQ(got.size(), 100u + 2u);  // 225 and 227: programme 1's picture and sound

    // No reader since 120 ms: from 1120 ms on the feeder delivers at whole quanta again.
    advance(1120 - 230);
    ASSERT_TRUE(eventually([&] { return accounted() == 1121; })) << accounted();
    advance(20);
    ASSERT_TRUE(eventually([&] { return accounted() == 1141; })) << accounted();
    stop = true;
    hold = false;
    advance(40);
    reader.join();
}

// On the machine's clock the feeder runs by itself (its pace is checked on the virtual
// clock above, where it can be exact).
TEST_F(SdmbSim, RealClockDrivesTheFeed)
{
    sim::configure(base_config());
    ASSERT_NE(sdmb::open(0), 0);
    ASSERT_NE(sdmb::power_on(), 0);
    sdmb::channel_start_stop(1);
    EXPECT_TRUE(eventually([] { return sim::counters().packets_delivered > 20; }));
}

TEST_F(SdmbSim, LoopsContinueTimestampsContinuityAndTime)
{
    use_virtual_clock();
    sim::configure(base_config());
    ASSERT_NE(sdmb::open(0), 0);
    sim::pause_feed();  // before power-on, so the feeder never runs by time
    ASSERT_NE(sdmb::power_on(), 0);
    sdmb::channel_start_stop(1);
    auto* ring = sdmb::mpeg_ring();
    uint32_t size = sdmb::mpeg_data_size();
    std::vector<Bytes> got;
    for (int k = 0; k < 4; ++k) {
        sim::step_feed(uint32_t(kFixturePackets / 2));
        auto more = read_packets(ring, size);
        got.insert(got.end(), more.begin(), more.end());
    }
    ASSERT_EQ(got.size(), kFixturePackets * 2);
    EXPECT_EQ(sim::counters().loops, 1u);
    // Continuity holds across the loop on every PID.
    std::map<uint16_t, int> cc;
    for (const Bytes& p : got) {
        uint16_t pid = pid_of(p.data());
        if (pid == 0x1FFF)
            continue;
        bool payload = p[3] & 0x10;
        if (cc.count(pid)) {
            int want = payload ? (cc[pid] + 1) & 15 : cc[pid];
            ASSERT_EQ(p[3] & 15, want) << "PID " << pid;
        }
        cc[pid] = p[3] & 15;
    }
    // The second pass: PCR + 1 s, PTS + 1 s, TOT + 1 s with a valid CRC.
    const Bytes& v0 = got[5];
    const Bytes& v1 = got[kFixturePackets + 5];
    auto pcr = [](const Bytes& p) {
        return (uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 | uint64_t(p[8]) << 9 | uint64_t(p[9]) << 1 | p[10] >> 7);
    };
    EXPECT_EQ(pcr(v1) - pcr(v0), 90000u);
    size_t pes0 = 5 + v0[4];
    auto pts = [&](const Bytes& p) {
        const uint8_t* t = &p[pes0 + 9];
        return uint64_t(t[0] >> 1 & 7) << 30 | uint64_t(t[1]) << 22 | uint64_t(t[2] >> 1) << 15 | uint64_t(t[3]) << 7 |
               t[4] >> 1;
    };
    EXPECT_EQ(pts(v1) - pts(v0), 90000u);
    const Bytes& t1 = got[kFixturePackets + 3];
    ASSERT_EQ(t1[5], 0x73);
    EXPECT_EQ(t1[10], 0x12);
    EXPECT_EQ(t1[11], 0x00);
    EXPECT_EQ(t1[12], 0x01);  // 12:00:00 became 12:00:01
    size_t len = 3 + ((t1[6] & 0x0F) << 8 | t1[7]);
    EXPECT_EQ(tsgen::crc32_mpeg(&t1[5], len), 0u);
}

TEST_F(SdmbSim, TransportRingDropsWholePacketsAndNeverLooksEmptyWhenFull)
{
    use_virtual_clock();
    sim::Config c = base_config();
    c.mpeg_data_size = 188 * 8;
    sim::configure(c);
    ASSERT_NE(sdmb::open(0), 0);
    sim::pause_feed();  // before power-on, so the feeder never runs by time
    ASSERT_NE(sdmb::power_on(), 0);
    sdmb::channel_start_stop(1);
    auto* ring = sdmb::mpeg_ring();
    sim::step_feed(20);
    // Seven packets fit: the eighth would bring W back onto R.
    EXPECT_EQ(sim::counters().packets_delivered, 7u);
    EXPECT_EQ(sim::counters().packets_dropped, 13u);
    EXPECT_EQ(ring->write_offset.load(), 7u * 188);
    EXPECT_EQ(ring->read_offset.load(), 0u);
    ring->read_offset.store(3 * 188);
    sim::step_feed(5);
    EXPECT_EQ(sim::counters().packets_delivered, 10u);
    EXPECT_EQ(sim::counters().packets_dropped, 15u);
    EXPECT_EQ(ring->write_offset.load(), 2u * 188);  // wrapped, one slot short of R
}

// The reader finds the command ring without the driver's lock: it must still see it
// only while the receiver is open, and its size as opened.
TEST_F(SdmbSim, CommandRingIsThereOnlyWhileOpen)
{
    use_virtual_clock();
    sim::Config c = base_config();
    c.cmd_data_size = 96;
    sim::configure(c);
    EXPECT_EQ(sdmb::cmd_ring(), nullptr);
    EXPECT_EQ(sdmb::cmd_data_size(), 0u);
    ASSERT_NE(sdmb::open(0), 0);
    ASSERT_NE(sdmb::cmd_ring(), nullptr);
    EXPECT_EQ(sdmb::cmd_data_size(), 96u);
    sdmb::close();
    EXPECT_EQ(sdmb::cmd_ring(), nullptr);
    EXPECT_EQ(sdmb::cmd_data_size(), 0u);
    // Opened again with another size, then reconfigured while open.
    c.cmd_data_size = 128;
    sim::configure(c);
    ASSERT_NE(sdmb::open(0), 0);
    EXPECT_EQ(sdmb::cmd_data_size(), 128u);
    sim::inject_status(4, 9, body(17, 4));
    EXPECT_EQ(sdmb::cmd_ring()->write_offset.load(), 23u);
    sim::configure(c);
    EXPECT_EQ(sdmb::cmd_ring(), nullptr);
    EXPECT_EQ(sdmb::cmd_data_size(), 0u);
}

TEST_F(SdmbSim, CommandRingFramingAtTheEdges)
{
    use_virtual_clock();
    sim::Config c = base_config();
    c.cmd_data_size = 64;
    sim::configure(c);
    ASSERT_NE(sdmb::open(0), 0);
    auto* h = sdmb::cmd_ring();
    ASSERT_EQ(sdmb::cmd_data_size(), 64u);
    CmdReader reader{h, 64};
    auto msg = [](uint8_t type, size_t n) {
        Bytes b = {type, 9, 0};
        Bytes t = body(n, type);
        b.insert(b.end(), t.begin(), t.end());
        return b;
    };

    sim::inject_status(4, 9, body(17, 4));  // 23 bytes at 0
    sim::inject_status(5, 9, body(27, 5));  // 33 bytes at 23
    auto got = reader.read_all();
    sim::inject_status(6, 9, body(2, 6));  // 8 bytes at 56: ends exactly at the end
    EXPECT_EQ(h->write_offset.load(), 0u);
    auto more = reader.read_all();
    got.insert(got.end(), more.begin(), more.end());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], msg(4, 17));
    EXPECT_EQ(got[1], msg(5, 27));
    EXPECT_EQ(got[2], msg(6, 2));
    EXPECT_EQ(reader.restarts, 0u);

    // Wrap: from 50, a 23-byte message does not fit before the end.
    sim::inject_status(7, 9, body(44, 7));  // 50 bytes at 0
    EXPECT_EQ(reader.read_all().size(), 1u);
    sim::inject_status(8, 9, body(17, 8));
    EXPECT_EQ(h->write_offset.load(), 23u);
    EXPECT_EQ(sdmb::ring_data(h)[50], 0x00);
    got = reader.read_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], msg(8, 17));
    EXPECT_EQ(reader.restarts, 1u);

    // Full: R = W = 23. 36 bytes go to 23..59, 8 bytes wrap to 0..8; then 23
    // bytes fit nowhere until the reader moves, and W never reaches R.
    sim::inject_status(9, 9, body(30, 9));
    sim::inject_status(10, 9, body(2, 10));
    EXPECT_EQ(h->write_offset.load(), 8u);
    sim::inject_status(11, 9, body(17, 11));
    EXPECT_EQ(h->write_offset.load(), 8u);
    EXPECT_EQ(h->read_offset.load(), 23u);
    got = reader.read_all();
    sim::inject_status(12, 9, {});  // writes the held message first
    more = reader.read_all();
    got.insert(got.end(), more.begin(), more.end());
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], msg(9, 30));
    EXPECT_EQ(got[1], msg(10, 2));
    EXPECT_EQ(got[2], msg(11, 17));
    EXPECT_EQ(got[3], Bytes({12, 9, 0}));
    EXPECT_EQ(sim::counters().messages_dropped, 0u);
}

TEST_F(SdmbSim, RawBytesLandAsGivenAndWrap)
{
    use_virtual_clock();
    sim::Config c = base_config();
    c.cmd_data_size = 64;
    sim::configure(c);
    ASSERT_NE(sdmb::open(0), 0);
    auto* h = sdmb::cmd_ring();
    CmdReader reader{h, 64};
    struct Case {
        const char* what;
        Bytes bytes;
        unsigned restarts;
        size_t messages;
    } cases[] = {
        {"no marker", {0x55, 3, 0, 1, 2, 3}, 1, 0},
        {"zero length", {0x7F, 0, 0}, 1, 0},
        {"well formed", {0x7F, 3, 0, 1, 1, 0}, 0, 1},
        {"longer than the data area", {0x7F, 0xFF, 0x7F, 3, 5}, 1, 0},
    };
    for (const Case& k : cases) {
        h->write_offset.store(0);
        h->read_offset.store(0);
        reader.restarts = 0;
        ASSERT_TRUE(sim::inject_raw(k.bytes)) << k.what;
        auto got = reader.read_all();
        EXPECT_EQ(reader.restarts, k.restarts) << k.what;
        EXPECT_EQ(got.size(), k.messages) << k.what;
    }
    // Raw bytes cross the end byte by byte; too many for the free space are refused.
    h->write_offset.store(60);
    h->read_offset.store(60);
    ASSERT_TRUE(sim::inject_raw({0x7F, 5, 0, 3, 5, 0, 1, 2}));
    EXPECT_EQ(h->write_offset.load(), 4u);
    EXPECT_EQ(sdmb::ring_data(h)[61], 5);
    EXPECT_EQ(sdmb::ring_data(h)[0], 5);
    EXPECT_FALSE(sim::inject_raw(Bytes(56, 0x7F)));  // 55 bytes are free
}

TEST_F(SdmbSim, StatusMessagesFollowTheCallsAndTheSignalScript)
{
    use_virtual_clock();
    sim::Config c = base_config();
    sim::configure(c);
    sim::SignalStep sig;
    sig.rssi1 = -200;
    sig.rssi2 = 200;
    sig.per[1] = 7;
    sig.status_word = 3;
    sim::set_signal(sig);
    ASSERT_NE(sdmb::open(0), 0);
    CmdReader reader{sdmb::cmd_ring(), sdmb::cmd_data_size()};
    ASSERT_NE(sdmb::power_on(), 0);
    advance(150);
    EXPECT_TRUE(reader.read_all().empty());
    advance(100);
    std::vector<Bytes> got;
    ASSERT_TRUE(eventually([&] {
        auto m = reader.read_all();
        got.insert(got.end(), m.begin(), m.end());
        return !got.empty();
    }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], Bytes({1, 1, 0, 0}));  // Walsh assignment ready, result 0

    // A Walsh sequence and start: 2/2 after the lock delay, 2/1 with the data codes.
    for (auto [ch, code] : {std::pair{0, 1}, {1, 2}, {2, 7}, {3, 8}})
        sdmb::channel_assign_walsh(uint8_t(ch), uint8_t(code), 5, 0, 1, 1);
    sdmb::channel_start_stop(1);
    got.clear();
    advance(1100);
    ASSERT_TRUE(eventually([&] {
        auto m = reader.read_all();
        got.insert(got.end(), m.begin(), m.end());
        return got.size() >= 3;
    }));
    std::map<std::pair<int, int>, Bytes> by_type;
    for (const Bytes& m : got)
        by_type[{m[0], m[1]}] = m;
    ASSERT_TRUE(by_type.count({2, 2}));
    ASSERT_TRUE(by_type.count({2, 1}));
    ASSERT_TRUE(by_type.count({3, 5}));
    const Bytes& w = by_type[{2, 1}];
    ASSERT_EQ(w.size(), 13u);
    EXPECT_EQ(w[9], 7);
    EXPECT_EQ(w[10], 8);
    EXPECT_EQ(w[11], 2);
    EXPECT_EQ(w[12], 3);
    const Bytes& s = by_type[{3, 5}];
    ASSERT_EQ(s.size(), 303u);
    EXPECT_EQ(s[3 + 106], 0xFF);  // -200 big-endian
    EXPECT_EQ(s[3 + 107], 0x38);
    EXPECT_EQ(s[3 + 108], 0x00);  // 200
    EXPECT_EQ(s[3 + 109], 0xC8);
    EXPECT_EQ(s[3 + 174 + 3], 7);  // PER of code channel 1
    EXPECT_EQ(s[3 + 201], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[3 + 256])), sim::config().version_text);

    auto log = sim::call_log();
    std::vector<std::string> want = {"open(0)",
                                     "power_on()",
                                     "walsh(0,1,5,0,1,1)",
                                     "walsh(1,2,5,0,1,1)",
                                     "walsh(2,7,5,0,1,1)",
                                     "walsh(3,8,5,0,1,1)",
                                     "start_stop(1)"};
    EXPECT_EQ(log, want);
}

// The status thread sleeps while nothing is due; a tuning call that makes a report due
// wakes it, so the report still comes on time after a long quiet.
TEST_F(SdmbSim, AReportDueAfterAQuietSpellComesOnTime)
{
    use_virtual_clock();
    sim::configure(base_config());
    ASSERT_NE(sdmb::open(0), 0);
    CmdReader reader{sdmb::cmd_ring(), sdmb::cmd_data_size()};
    ASSERT_NE(sdmb::power_on(), 0);
    advance(250);
    std::vector<Bytes> got;
    auto read_until = [&](size_t n) {
        return eventually([&] {
            auto m = reader.read_all();
            got.insert(got.end(), m.begin(), m.end());
            return got.size() >= n;
        });
    };
    ASSERT_TRUE(read_until(1));
    EXPECT_EQ(got[0], Bytes({1, 1, 0, 0}));
    advance(600);  // nothing due
    sdmb::channel_start_stop(1);
    advance(280);
    EXPECT_TRUE(reader.read_all().empty());
    advance(40);  // the lock delay (300 ms) has passed
    got.clear();
    ASSERT_TRUE(read_until(1));
    EXPECT_EQ(got[0], Bytes({2, 2, 0}));
}

TEST_F(SdmbSim, FailureSwitchesAndClosedDevice)
{
    struct Case {
        const char* what;
        void (*set)(sim::Config&);
        bool open, ring, power;
    } cases[] = {
        {"open fails", [](sim::Config& c) { c.fail_open = true; }, false, false, false},
        {"no ring", [](sim::Config& c) { c.null_mpeg_ring = true; }, true, false, true},
        {"power fails", [](sim::Config& c) { c.fail_power_on = true; }, true, true, false},
        {"all well", [](sim::Config&) {}, true, true, true},
    };
    for (const Case& k : cases) {
        sim::Config c = base_config();
        k.set(c);
        sim::configure(c);
        EXPECT_EQ(sdmb::open(0) != 0, k.open) << k.what;
        EXPECT_EQ(sdmb::mpeg_ring() != nullptr, k.ring) << k.what;
        EXPECT_EQ(sdmb::power_on() != 0, k.power) << k.what;
        sdmb::close();
        EXPECT_EQ(sdmb::mpeg_ring(), nullptr) << k.what;
    }
    // Tuning calls on a closed device are logged and do nothing.
    sim::configure(base_config());
    EXPECT_EQ(sdmb::channel_assign(0, 0x100, 0, 0, 0), 0);
    EXPECT_FALSE(sim::delivering());
    EXPECT_EQ(sim::call_log(), std::vector<std::string>{"assign(0,256,0,0,0)"});
    // Opening again keeps the ring memory (a reader may still hold it), emptied.
    ASSERT_NE(sdmb::open(0), 0);
    auto* first = sdmb::mpeg_ring();
    first->write_offset.store(188);
    sdmb::close();
    ASSERT_NE(sdmb::open(0), 0);
    EXPECT_EQ(sdmb::mpeg_ring(), first);
    EXPECT_EQ(first->write_offset.load(), 0u);
}

TEST_F(SdmbSim, HardwareFilterDeliversTheTunedProgramme)
{
    use_virtual_clock();
    sim::Config c = base_config();
    c.hardware_filter = true;
    sim::configure(c);
    ASSERT_NE(sdmb::open(0), 0);
    sim::pause_feed();  // before power-on, so the feeder never runs by time
    ASSERT_NE(sdmb::power_on(), 0);
    for (auto [key, allowed] : {std::pair<uint16_t, std::vector<uint16_t>>{0x200, {0x200, 0x201}},
                                {0x102, {0x100, 0x101, 0x102}},
                                {0x100, {0x100, 0x101, 0x102}}}) {
        sdmb::channel_assign(0, key, 0, 0, 0);
        sim::step_feed(100);
        std::set<uint16_t> pids;
        for (const Bytes& p : read_packets(sdmb::mpeg_ring(), sdmb::mpeg_data_size()))
            pids.insert(pid_of(p.data()));
        std::set<uint16_t> want = {0x00, 0x14};
        want.insert(allowed.begin(), allowed.end());
        EXPECT_EQ(pids, want) << "key " << key;
    }
    // A scan opens the filter again.
    sdmb::channel_scan(0);
    sim::step_feed(100);
    std::set<uint16_t> pids;
    for (const Bytes& p : read_packets(sdmb::mpeg_ring(), sdmb::mpeg_data_size()))
        pids.insert(pid_of(p.data()));
    EXPECT_TRUE(pids.count(0x1FFF) && pids.count(0x101) && pids.count(0x201));
}

TEST_F(SdmbSim, StoppedDeliveryLetsTheBroadcastPassUnseen)
{
    use_virtual_clock();
    sim::configure(base_config());
    ASSERT_NE(sdmb::open(0), 0);
    sim::pause_feed();  // before power-on, so the feeder never runs by time
    ASSERT_NE(sdmb::power_on(), 0);
    sim::step_feed(10);
    EXPECT_EQ(sim::counters().packets_passed, 10u);
    EXPECT_EQ(sim::counters().packets_delivered, 0u);
    sdmb::channel_assign(0, 0x100, 0, 0, 0);  // resumes delivery by itself
    sim::step_feed(10);
    EXPECT_EQ(sim::counters().packets_delivered, 10u);
    sdmb::channel_start_stop(0);
    sim::step_feed(10);
    EXPECT_EQ(sim::counters().packets_passed, 20u);
    EXPECT_EQ(sim::source_position(), 30u);
}

// The signal a person meets where the phone is (levels 0 to 5), and a receiver with
// nothing to receive (no file, or a file that does not loop and has ended): the status
// word of the reports, and whether the broadcast's packets arrive.
TEST_F(SdmbSim, TheSignalFollowsTheLevelAndIsLostWithoutABroadcast)
{
    use_virtual_clock();
    const size_t packets = m_fixture.size() / 188;
    struct Case {
        const char* name;
        int level;        // -1: not set
        bool missing;     // the source file is not there
        bool ended;       // a source that does not loop, played to its end
        int status_word;  // in the reports
        bool arrives;     // the packets reach the ring
    } cases[] = {
        {"full, as it starts", -1, false, false, 5, true}, {"level 3", 3, false, false, 3, true},
        {"no signal", 0, false, false, 0, false},          {"back to level 5", 5, false, false, 5, true},
        {"no broadcast file", 5, true, false, 0, false},   {"a broadcast that ended", 5, false, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Config cfg = base_config();
        if (c.missing)
            cfg.source = "/nonexistent/broadcast.ts";
        cfg.loop = !c.ended;
        sim::configure(cfg);
        if (c.name == std::string("back to level 5"))
            sim::set_signal_level(0);  // lost first, then found again
        if (c.level >= 0)
            EXPECT_TRUE(sim::set_signal_level(c.level));
        ASSERT_NE(sdmb::open(0), 0);
        CmdReader reader{sdmb::cmd_ring(), sdmb::cmd_data_size()};
        sim::pause_feed();
        ASSERT_NE(sdmb::power_on(), 0);
        sdmb::channel_scan(0);
        sim::step_feed(uint32_t(c.ended ? packets + 5 : 10));
        const uint64_t delivered = sim::counters().packets_delivered;
        if (c.missing)
            EXPECT_EQ(delivered, 0u);
        else if (c.ended)
            EXPECT_EQ(delivered, packets) << "the whole file, then nothing";
        else
            EXPECT_EQ(delivered, c.arrives ? 10u : 0u);
        advance(1100);
        std::vector<Bytes> got;
        ASSERT_TRUE(eventually([&] {
            for (auto& m : reader.read_all())
                if (m[0] == 3 && m[1] == 5)
                    got.push_back(m);
            return !got.empty();
        }));
        EXPECT_EQ(got[0][3 + 200] << 8 | got[0][3 + 201], c.status_word);
        sdmb::close();
    }
    EXPECT_FALSE(sim::set_signal_level(6));
    EXPECT_FALSE(sim::set_signal_level(-1));
}

TEST_F(SdmbSim, AMessageLongerThanTheRingIsDroppedNotHeldBack)
{
    use_virtual_clock();
    sim::Config c = base_config();
    c.cmd_data_size = 64;
    sim::configure(c);
    ASSERT_NE(sdmb::open(0), 0);
    CmdReader reader{sdmb::cmd_ring(), 64};
    sim::inject_status(3, 5, Bytes(300, 0));  // a signal block never fits 64 bytes
    sim::inject_status(2, 2, {});
    auto got = reader.read_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], Bytes({2, 2, 0}));
    EXPECT_EQ(sim::counters().messages_dropped, 1u);
}

namespace {

// Resident kilobytes of this process's mappings of files whose name ends with `name`.
size_t resident_kb_of(const std::string& name)
{
    std::FILE* f = std::fopen("/proc/self/smaps", "r");
    if (f == nullptr)
        return 0;
    size_t kb = 0;
    bool in_file = false;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == ' '))
            l.pop_back();
        if (l.find('-') != std::string::npos && l.find(':') != std::string::npos && l.find("kB") == std::string::npos &&
            l.rfind(' ') != std::string::npos && std::isxdigit(static_cast<unsigned char>(l[0])))
            in_file = l.size() >= name.size() && l.compare(l.size() - name.size(), name.size(), name) == 0;
        else if (in_file && l.rfind("Rss:", 0) == 0)
            kb += std::strtoul(l.c_str() + 4, nullptr, 10);
    }
    std::fclose(f);
    return kb;
}

}  // namespace

// Packet times come from the PCRs at each call rather than from a table of every
// packet: asked in order, backwards or at random, they are the table's to the tick,
// across sane and insane PCR intervals (a jump, a repeat, the wrap) and both pacings.
TEST(SdmbSource, PacketTimesAreTheTablesWhateverTheOrderAskedIn)
{
    constexpr uint64_t kWrap = (uint64_t(1) << 33) * 300;
    constexpr size_t kPackets = 3000;
    Bytes ts(kPackets * 188, 0xFF);
    uint64_t pcr = kWrap - 27000000;  // wraps a second in
    size_t next_pcr = 5, n = 0;
    for (size_t i = 0; i < kPackets; ++i) {
        uint8_t* p = &ts[i * 188];
        p[0] = 0x47;
        p[1] = 0x01;
        p[2] = 0x00;
        p[3] = 0x10;
        if (i != next_pcr)
            continue;
        const size_t gap = 7 + (n * 13) % 40;
        ++n;
        uint64_t step = gap * 188 * 8 * 27;  // 1 Mbit/s, give or take
        step += (n % 3) * 977;
        if (n == 40)
            step = 5 * 27000000ull;  // a jump: not a sane interval
        if (n == 60)
            step = 0;  // a repeat: neither
        pcr = (pcr + step) % kWrap;
        p[3] = 0x30;
        p[4] = 7;
        p[5] = 0x10;
        const uint64_t base = pcr / 300, ext = pcr % 300;
        p[6] = uint8_t(base >> 25);
        p[7] = uint8_t(base >> 17);
        p[8] = uint8_t(base >> 9);
        p[9] = uint8_t(base >> 1);
        p[10] = uint8_t((base & 1) << 7 | 0x7E | ext >> 8);
        p[11] = uint8_t(ext);
        next_pcr = i + gap;
    }
    for (bool by_pcr : {true, false}) {
        SCOPED_TRACE(by_pcr ? "paced by PCR" : "fixed rate");
        plat::sdmb::detail::TsSource source;
        std::string error;
        ASSERT_TRUE(source.load_bytes(ts, 2000000, by_pcr, &error)) << error;
        const std::vector<uint64_t> table = source.time_table();
        ASSERT_EQ(table.size(), kPackets);
        EXPECT_GT(source.pass27(), table.back());
        for (size_t i = 0; i < kPackets; ++i)
            ASSERT_EQ(source.time27(i), table[i]) << "in order, packet " << i;
        for (size_t i = kPackets; i-- > 0;)
            ASSERT_EQ(source.time27(i), table[i]) << "backwards, packet " << i;
        for (size_t k = 0, i = 17; k < 2000; ++k, i = (i * 7919 + 31) % kPackets)
            ASSERT_EQ(source.time27(i), table[i]) << "at random, packet " << i;
    }
}

// The broadcast file is mapped, not copied, and the scan and the feeder read it in
// chunks from the file: neither brings a page of the mapping in, and every pass reads
// the same.
TEST(SdmbSource, AMappedBroadcastIsReadWithoutFaultingItIn)
{
    constexpr size_t kPackets = 32000;  // 6 MB
    Bytes ts(kPackets * 188, 0xFF);
    for (size_t i = 0; i < kPackets; ++i) {
        uint8_t* p = &ts[i * 188];
        p[0] = 0x47;
        p[1] = 0x1F;  // null packets: delivered as stored on every pass
        p[2] = 0xFF;
        p[3] = 0x10;
        std::memcpy(p + 4, &i, sizeof i);
    }
    const std::string name = "resident_window.ts";
    const auto path = qvtest::scratch_dir("sdmb_resident") / name;
    qvtest::write_file(path, ts);
    plat::sdmb::detail::TsSource source;
    std::string error;
    ASSERT_TRUE(source.load(path.string(), 1000000, true, &error)) << error;
    ASSERT_EQ(source.packet_count(), kPackets);
    EXPECT_EQ(resident_kb_of(name), 0u) << "after the scan";
    size_t most_kb = 0;
    uint8_t pkt[188];
    for (uint64_t pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < kPackets; ++i) {
            source.packet(pass, i, true, pkt);
            ASSERT_EQ(0, std::memcmp(pkt, &ts[i * 188], 188)) << "pass " << pass << ", packet " << i;
            if (i % 500 == 0) {
                source.release_before(i);
                most_kb = std::max(most_kb, resident_kb_of(name));
            }
        }
    EXPECT_EQ(most_kb, 0u);
}
