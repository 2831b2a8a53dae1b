// Demultiplexer: section assembly (headers split across packets, several sections
// in a packet, continuity errors, handlers that remove their own filter), the PCR
// and the clock, and PES framing of ADTS audio and H.264 video into the rings.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "broadcast/core/demux.h"
#include "media/play/av_clock.h"
#include "media/play/media.h"
#include "media/play/pes.h"
#include "media/play/ring.h"
#include "mpegts.h"
#include "platform/kernel/clock.h"

using tsgen::Bytes;

namespace {

std::vector<std::pair<uint16_t, Bytes>> g_sections;

void record_section(const uint8_t* s, uint16_t pid)
{
    const uint32_t len = 3u + ((s[1] & 0x0F) << 8 | s[2]);
    g_sections.emplace_back(pid, Bytes(s, s + len));
}

void remove_self(const uint8_t* s, uint16_t pid)
{
    record_section(s, pid);
    pid_filter_remove(pid);
}

class Demux : public ::testing::Test {
protected:
    void SetUp() override
    {
        pid_filter_free_all();
        demux_reset();
        g_sections.clear();
    }
    void TearDown() override { pid_filter_free_all(); }

    static void feed(const tsgen::Packet& p)
    {
        demux_lock();
        demux_ts_packet(p.b);
        demux_unlock();
    }
    static void drain(tsgen::SectionPacketizer& sp)
    {
        tsgen::Packet p;
        while (sp.has_data()) {
            sp.next(p);
            feed(p);
        }
    }
};

Bytes section_of(size_t body, uint8_t seed)
{
    Bytes b(body);
    for (size_t i = 0; i < body; ++i)
        b[i] = static_cast<uint8_t>(seed + i);
    return tsgen::long_section(0x42, seed, 1, 0, 0, b);
}

TEST_F(Demux, FilterTableRules)
{
    EXPECT_EQ(pid_filter_set(8191, kPidSection, record_section), -1);
    EXPECT_EQ(pid_filter_set(100, kPidSection, record_section), 100);
    EXPECT_EQ(pid_filter_set(100, kPidSection, remove_self), -1);  // first one stays
    EXPECT_EQ(pid_filter_get(100)->handler, &record_section);
    EXPECT_EQ(pid_filter_get(100)->waiting, 1);
    pid_filter_remove(100);
    EXPECT_EQ(pid_filter_get(100)->type, 0);
    pid_filter_remove(9000);  // out of range: nothing happens
}

TEST_F(Demux, SectionsOfEverySizeArriveWhole)
{
    // Packed packetising puts several sections in a packet, splits headers across
    // packets and starts sections at every offset.
    ASSERT_EQ(pid_filter_set(0x12, kPidSection, record_section), 0x12);
    tsgen::SectionPacketizer sp(0x12, true);
    std::vector<Bytes> sent;
    for (size_t body = 0; body < 420; body += 7) {
        sent.push_back(section_of(body, static_cast<uint8_t>(body)));
        sp.push(sent.back());
    }
    sent.push_back(section_of(4084, 1));  // the largest section
    sp.push(sent.back());
    drain(sp);
    ASSERT_EQ(g_sections.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(g_sections[i].second, sent[i]) << "section " << i;
}

TEST_F(Demux, ExactFitAndHeaderAtPacketEnd)
{
    ASSERT_GE(pid_filter_set(0x11, kPidSection, record_section), 0);
    // 183 bytes after pointer_field 0 end exactly at the end of the packet.
    tsgen::SectionPacketizer sp(0x11, false);
    Bytes exact = section_of(183 - 12, 9);
    ASSERT_EQ(exact.size(), 183u);
    sp.push(exact);
    drain(sp);
    ASSERT_EQ(g_sections.size(), 1u);
    EXPECT_EQ(g_sections[0].second, exact);

    // A section whose header starts in the packet's last byte.
    g_sections.clear();
    tsgen::SectionPacketizer packed(0x11, true);
    packed.cc() = sp.cc();
    Bytes filler = tsgen::stuffing_section(182);
    filler[0] = 0x43;  // a table the test sees
    Bytes next = section_of(50, 3);
    packed.push(filler);
    packed.push(next);
    drain(packed);
    ASSERT_EQ(g_sections.size(), 2u);
    EXPECT_EQ(g_sections[1].second, next);
}

TEST_F(Demux, SectionOfLengthZeroCompletesAtOnce)
{
    // A header whose section_length is 0 is a whole (3-byte) section; the bytes
    // behind it start the next one, and the packet is finished.
    ASSERT_GE(pid_filter_set(0x13, kPidSection, record_section), 0);
    tsgen::SectionPacketizer sp(0x13, true);
    const Bytes empty = {0x42, 0xF0, 0x00};
    const Bytes next = section_of(20, 5);
    sp.push(empty);
    sp.push(next);
    sp.push(empty);
    drain(sp);
    ASSERT_EQ(g_sections.size(), 3u);
    EXPECT_EQ(g_sections[0].second, empty);
    EXPECT_EQ(g_sections[1].second, next);
    EXPECT_EQ(g_sections[2].second, empty);
}

TEST_F(Demux, ContinuityErrorDropsTheSectionInProgress)
{
    ASSERT_GE(pid_filter_set(0x14, kPidSection, record_section), 0);
    tsgen::SectionPacketizer sp(0x14, false);
    sp.push(section_of(400, 1));
    sp.push(section_of(20, 2));
    tsgen::Packet p;
    sp.next(p);
    feed(p);
    sp.next(p);  // lost
    sp.next(p);
    feed(p);
    drain(sp);
    ASSERT_EQ(g_sections.size(), 1u);
    EXPECT_EQ(g_sections[0].second, section_of(20, 2));
    // A continuation packet after a completed section starts nothing.
    tsgen::Packet stray = p;
    stray.b[1] &= ~0x40;
    stray.b[3] = static_cast<uint8_t>((stray.b[3] & 0xF0) | ((sp.cc()) & 0x0F));
    feed(stray);
    EXPECT_EQ(g_sections.size(), 1u);
}

TEST_F(Demux, LostPacketBeforeAPointerEndsNoSection)
{
    // Packed: A's last 10 bytes sit before the pointer of packet 2, B's last 100
    // before the pointer of packet 3. With packet 2 lost, B's tail in packet 3 would
    // complete A (183 + 10 bytes), a section made of two.
    ASSERT_GE(pid_filter_set(0x15, kPidSection, record_section), 0);
    tsgen::SectionPacketizer sp(0x15, true);
    const Bytes a = section_of(193 - 12, 1), b = section_of(273 - 12, 2), c = section_of(50 - 12, 3);
    sp.push(a);
    sp.push(b);
    sp.push(c);
    tsgen::Packet p1, p2, p3;
    sp.next(p1);
    sp.next(p2);
    sp.next(p3);
    ASSERT_FALSE(sp.has_data());
    ASSERT_TRUE(p3.b[1] & 0x40);
    ASSERT_EQ(p3.b[4], 100);  // B's tail
    feed(p1);
    feed(p3);
    ASSERT_EQ(g_sections.size(), 1u);
    EXPECT_EQ(g_sections[0].second, c);
}

TEST_F(Demux, HandlerMayRemoveItsOwnFilter)
{
    ASSERT_GE(pid_filter_set(0x20, kPidSection, remove_self), 0);
    tsgen::SectionPacketizer sp(0x20, true);
    for (int i = 0; i < 5; ++i)
        sp.push(section_of(10, static_cast<uint8_t>(i)));  // all in one packet
    drain(sp);
    ASSERT_EQ(g_sections.size(), 1u);  // the rest of the packet is not read
    EXPECT_EQ(pid_filter_get(0x20)->type, 0);
}

TEST_F(Demux, BadPointerAndErrorsAreDropped)
{
    ASSERT_GE(pid_filter_set(0x30, kPidSection, record_section), 0);
    tsgen::Packet p;
    tsgen::packet_header(p, 0x30, true, 1, 0);
    std::memset(p.b + 4, 0, 184);
    p.b[4] = 200;  // pointer beyond the packet
    feed(p);
    tsgen::packet_header(p, 0x30, true, 1, 1);
    p.b[1] |= 0x80;  // transport error
    p.b[4] = 0;
    feed(p);
    EXPECT_TRUE(g_sections.empty());
}

struct AvClockOnVirtual : ::testing::Test {
    plat::VirtualClock clock{0xFFFFFF00ull};  // the 32-bit tick wraps soon
    void SetUp() override { plat::set_clock(&clock); }
    void TearDown() override { plat::set_clock(nullptr); }
};

TEST_F(AvClockOnVirtual, CountsAcrossTheTickWrap)
{
    av_clock_start(5000);
    clock.advance(0x100);  // tick wrapped to 0
    EXPECT_EQ(av_clock_now(), 5000u + 0x100);
    clock.advance(1000);
    EXPECT_EQ(av_clock_now(), 5000u + 0x100 + 1000);
}

TEST_F(AvClockOnVirtual, HeldStartReadsItsBaseUntilTheHoldEnds)
{
    av_clock_start_held(0, 300);  // the start tick lies across the tick wrap
    EXPECT_TRUE(av_clock_started());
    EXPECT_EQ(av_clock_now(), 0u);
    clock.advance(299);
    EXPECT_EQ(av_clock_now(), 0u);
    clock.advance(1);
    EXPECT_EQ(av_clock_now(), 0u);
    clock.advance(40);
    EXPECT_EQ(av_clock_now(), 40u);
    // A plain start ends a hold.
    av_clock_start_held(1000, 500);
    av_clock_start(2000);
    clock.advance(10);
    EXPECT_EQ(av_clock_now(), 2010u);
    // A clock running long after a held start counts on.
    av_clock_start_held(7, 0);
    clock.advance(0x7FFFFFFFu);
    EXPECT_EQ(av_clock_now(), 7u + 0x7FFFFFFFu);
}

// The clock steered by the PCRs of a video PID.
struct PcrOnVirtual : AvClockOnVirtual {
    tsgen::PesPacketizer pes{0x40};
    void SetUp() override
    {
        AvClockOnVirtual::SetUp();
        pid_filter_free_all();
        demux_reset();
        ASSERT_GE(pid_filter_set(0x40, kPidVideo | kPidPcr, nullptr), 0);
    }
    void TearDown() override
    {
        pid_filter_free_all();
        AvClockOnVirtual::TearDown();
    }
    void send_pcr(uint64_t ms)
    {
        tsgen::Packet p;
        pes.pcr_only(p, ms * 27000);
        demux_lock();
        demux_ts_packet(p.b);
        demux_unlock();
    }
};

TEST_F(PcrOnVirtual, PcrStartsAndReBasesTheClock)
{
    EXPECT_FALSE(av_clock_started());
    send_pcr(10000);
    EXPECT_TRUE(av_clock_started());
    EXPECT_EQ(av_clock_now(), 10000u);
    const struct {
        int64_t offset;
        bool rebased;
    } cases[] = {{500, false}, {50, true}, {2000, true}, {-500, false}, {-2000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        av_clock_start(20000);
        send_pcr(static_cast<uint64_t>(20000 + c.offset));
        EXPECT_EQ(av_clock_now(), c.rebased ? static_cast<uint32_t>(20000 + c.offset) : 20000u);
    }
}

// The sound started late and held the pictures back: the PCRs that follow, on time or
// jittered, move the clock with them but keep it that far behind; the rules of near and
// far apply to the PCR against what the clock follows. A plain start drops the hold.
TEST_F(PcrOnVirtual, PcrReBasesKeepTheHoldOfTheSound)
{
    send_pcr(10000);
    clock.advance(100);
    av_clock_start_held(av_clock_now() - 60, 0);  // the first sound is heard 60 ms late
    EXPECT_EQ(av_clock_now(), 10040u);
    EXPECT_EQ(av_clock_reference_now(), 10100u);
    const struct {
        int64_t pcr_offset;  // from where the reference is now
        int64_t clock_from_reference;
    } cases[] = {{0, -60}, {30, -30}, {-40, -100}, {500, -60}, {-500, -60}, {2000, 1940}};
    uint32_t reference = 10100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pcr_offset);
        clock.advance(40);
        reference = av_clock_reference_now();
        send_pcr(uint64_t(int64_t(reference) + c.pcr_offset));
        EXPECT_EQ(int64_t(av_clock_now()), int64_t(reference) + c.clock_from_reference);
        // Left alone or re-based, the clock stays 60 ms behind what it follows.
        EXPECT_EQ(av_clock_reference_now() - av_clock_now(), 60u);
    }
    // A second hold adds to the first.
    av_clock_start_held(av_clock_now() - 15, 0);
    EXPECT_EQ(av_clock_reference_now() - av_clock_now(), 75u);
    // A re-base near the start of the time line reads 0 until the reference passes the hold.
    av_clock_start(20);
    av_clock_start_held(0, 40);  // held 20 ms back to 0, for 40 ms more: 60 behind
    EXPECT_EQ(av_clock_reference_now() - av_clock_now(), 60u);
    av_clock_rebase(30);
    EXPECT_EQ(av_clock_now(), 0u);
    clock.advance(40);
    EXPECT_EQ(av_clock_now(), 10u);
    // A plain start, as a new stream gets, drops the hold.
    av_clock_start(20000);
    send_pcr(20050);
    EXPECT_EQ(av_clock_now(), 20050u);
}

// ---- PES framing ----

Bytes adts_frame(uint32_t length, uint8_t fill)
{
    Bytes f(length, fill);
    f[0] = 0xFF;
    f[1] = 0xF9;                                   // MPEG-2, no CRC
    f[2] = 0x60;                                   // LC, 24 kHz (index 6)... see below
    f[2] = static_cast<uint8_t>(0x40 | (6 << 2));  // AAC LC, index 6, private 0, chan bit 0
    f[3] = static_cast<uint8_t>(0x80 | ((length >> 11) & 0x03));
    f[4] = static_cast<uint8_t>(length >> 3);
    f[5] = static_cast<uint8_t>((length & 7) << 5 | 0x1F);
    f[6] = 0xFC;
    return f;
}

std::vector<std::pair<AccessUnitHeader, Bytes>> take_audio()
{
    std::vector<std::pair<AccessUnitHeader, Bytes>> out;
    Bytes buf(kRingGetBufferSize);
    AccessUnitHeader h;
    while (uint32_t n = ring_get_audio(&h, buf.data(), &media_rings().audio))
        out.emplace_back(h, Bytes(buf.begin(), buf.begin() + n));
    return out;
}

void send_pes(tsgen::PesPacketizer& pz, uint8_t stream_id, uint64_t pts, const Bytes& payload, bool key)
{
    pz.start(tsgen::pes_packet(stream_id, pts, payload.data(), payload.size()), key);
    tsgen::Packet p;
    while (pz.has_data()) {
        pz.next(p, -1);
        demux_lock();
        demux_ts_packet(p.b);
        demux_unlock();
    }
}

TEST_F(Demux, AdtsFramesGetTheirOwnTimes)
{
    ASSERT_GE(pid_filter_set(0x50, kPidAudio, nullptr), 0);
    tsgen::PesPacketizer pz(0x50);
    const Bytes f1 = adts_frame(300, 1), f2 = adts_frame(250, 2), f3 = adts_frame(400, 3);
    Bytes pes1 = f1;
    pes1.insert(pes1.end(), f2.begin(), f2.end());
    pes1.insert(pes1.end(), f3.begin(), f3.begin() + 100);  // f3 split across PES
    Bytes pes2(f3.begin() + 100, f3.end());
    const Bytes f4 = adts_frame(200, 4);
    pes2.insert(pes2.end(), f4.begin(), f4.end());
    send_pes(pz, 0xC0, 90 * 10000, pes1, false);
    send_pes(pz, 0xC0, 90 * 10126, pes2, false);
    send_pes(pz, 0xC0, 90 * 10200, adts_frame(100, 5), false);  // ends the second PES
    auto units = take_audio();
    ASSERT_EQ(units.size(), 5u);  // the last PES is whole in its packet: routed at once
    EXPECT_EQ(units[0].second, f1);
    EXPECT_EQ(units[1].second, f2);
    EXPECT_EQ(units[2].second, f3);
    EXPECT_EQ(units[3].second, f4);
    EXPECT_EQ(units[0].first.time_ms, 10000u);
    EXPECT_EQ(units[1].first.time_ms, 10042u);
    // The second PES's time is that of f4, the first frame starting in it; f3,
    // completed there, follows f2.
    EXPECT_EQ(units[2].first.time_ms, 10084u);
    EXPECT_EQ(units[3].first.time_ms, 10126u);
    EXPECT_EQ(units[4].first.time_ms, 10200u);
    EXPECT_EQ(std::memcmp(units[0].first.tag, "HDA1", 4), 0);
    EXPECT_EQ(stream_params().audio.sample_rate, 24000u);
    EXPECT_EQ(stream_params().audio.config_length, 3u);
    EXPECT_TRUE(av_clock_started());
}

// A frame of several raw data blocks plays 42 ms a block: the frames after it in the
// PES (and a frame completed in the next PES) are timed after all of its blocks.
TEST_F(Demux, AdtsFramesOfSeveralBlocksAreTimedByTheirBlocks)
{
    ASSERT_GE(pid_filter_set(0x50, kPidAudio, nullptr), 0);
    tsgen::PesPacketizer pz(0x50);
    auto with_blocks = [](Bytes f, int blocks) {
        f[6] = static_cast<uint8_t>(0xFC | (blocks - 1));
        return f;
    };
    const Bytes f1 = with_blocks(adts_frame(300, 1), 4), f2 = with_blocks(adts_frame(250, 2), 2),
                f3 = with_blocks(adts_frame(400, 3), 3), f4 = adts_frame(200, 4);
    Bytes pes1 = f1;
    pes1.insert(pes1.end(), f2.begin(), f2.end());
    pes1.insert(pes1.end(), f3.begin(), f3.begin() + 100);
    Bytes pes2(f3.begin() + 100, f3.end());
    pes2.insert(pes2.end(), f4.begin(), f4.end());
    send_pes(pz, 0xC0, 90 * 10000, pes1, false);
    send_pes(pz, 0xC0, 90 * 10378, pes2, false);
    send_pes(pz, 0xC0, 90 * 10420, adts_frame(100, 5), false);
    auto units = take_audio();
    ASSERT_EQ(units.size(), 5u);
    EXPECT_EQ(units[2].second, f3);
    const uint32_t expected[5] = {10000, 10000 + 4 * 42, 10000 + 6 * 42, 10378, 10420};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(units[size_t(i)].first.time_ms, expected[i]) << "unit " << i;
}

// AAC-LC at 44.1 and 32 kHz (files and broadcasts made by common tools) is framed
// like the broadcast's own rates, each frame timed by its 1024 samples; a PES of
// unbounded length (0) is routed when the next one starts.
TEST_F(Demux, AdtsOfOtherRatesAndUnboundedPesAreFramed)
{
    struct Case {
        const char* what;
        int index;
        uint32_t rate, step_ms;
        bool unbounded;
    };
    for (const Case& c : {Case{"44.1 kHz", 4, 44100, 23, false}, Case{"32 kHz", 5, 32000, 32, false},
                          Case{"24 kHz, PES of unbounded length", 6, 24000, 42, true}}) {
        SCOPED_TRACE(c.what);
        pid_filter_free_all();
        demux_reset();
        ASSERT_GE(pid_filter_set(0x50, kPidAudio, nullptr), 0);
        tsgen::PesPacketizer pz(0x50);
        Bytes f = adts_frame(300, 1);
        f[2] = static_cast<uint8_t>(0x40 | (c.index << 2));
        Bytes pes = f;
        pes.insert(pes.end(), f.begin(), f.end());
        for (uint64_t ms : {10000u, 10100u, 10200u}) {
            Bytes packet = tsgen::pes_packet(0xC0, 90 * ms, pes.data(), pes.size());
            if (c.unbounded)
                packet[4] = packet[5] = 0;
            pz.start(packet, false);
            tsgen::Packet p;
            while (pz.has_data()) {
                pz.next(p, -1);
                feed(p);
            }
        }
        auto units = take_audio();
        ASSERT_EQ(units.size(), 4u);  // the last PES waits for the next start
        EXPECT_EQ(units[0].second, f);
        EXPECT_EQ(units[1].first.time_ms, 10000 + c.step_ms);
        EXPECT_EQ(units[2].first.time_ms, 10100u);
        EXPECT_EQ(stream_params().audio.sample_rate, c.rate);
    }
}

// Broadcasts of other kinds: MPEG audio frames (Layer II, 48 kHz, 24 ms a frame) and
// ADTS with the MPEG-4 identifier at 48 kHz (21 ms a frame) are cut whole, each with
// its own time; ADTS is still taken before MPEG audio where both could match.
TEST_F(Demux, AudioOfOtherBroadcastsIsFramedWithItsOwnTimes)
{
    struct Case {
        const char* what;
        Bytes frame;
        uint32_t step_ms;
    };
    Bytes layer2(576, 0x55);  // 192 kbit/s at 48 kHz: 576 bytes
    layer2[0] = 0xFF;
    layer2[1] = 0xFD;  // MPEG-1, Layer II, no CRC
    layer2[2] = 0xA4;  // 192 kbit/s, 48 kHz, no padding
    layer2[3] = 0x04;
    Bytes mpeg4_adts = adts_frame(300, 7);
    mpeg4_adts[1] = 0xF1;                                   // MPEG-4 identifier, no CRC
    mpeg4_adts[2] = static_cast<uint8_t>(0x40 | (3 << 2));  // AAC LC, 48 kHz
    for (const Case& c : {Case{"Layer II", layer2, 24}, Case{"MPEG-4 ADTS", mpeg4_adts, 21}}) {
        SCOPED_TRACE(c.what);
        pid_filter_free_all();
        demux_reset();
        ASSERT_GE(pid_filter_set(0x50, kPidAudio, nullptr), 0);
        tsgen::PesPacketizer pz(0x50);
        Bytes pes;
        for (int i = 0; i < 3; ++i)
            pes.insert(pes.end(), c.frame.begin(), c.frame.end());
        send_pes(pz, 0xC0, 90 * 10000, pes, false);
        send_pes(pz, 0xC0, 90 * 10100, c.frame, false);
        send_pes(pz, 0xC0, 90 * 10200, c.frame, false);  // ends the one before
        auto units = take_audio();
        ASSERT_GE(units.size(), 4u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(units[i].second, c.frame) << i;
            EXPECT_EQ(units[i].first.time_ms, 10000 + c.step_ms * i) << i;
        }
        EXPECT_EQ(units[3].first.time_ms, 10100u);
    }
}

Bytes nal(uint8_t type, size_t n)
{
    Bytes b = {0, 0, 0, 1, static_cast<uint8_t>(0x60 | type)};
    for (size_t i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(0x80 | i));
    return b;
}

TEST_F(Demux, VideoUnitsStartAtTheSliceAndKeyUnitsRestartAfterLoss)
{
    ASSERT_GE(pid_filter_set(0x60, kPidVideo, nullptr), 0);
    tsgen::PesPacketizer pz(0x60);
    Bytes idr = nal(7, 10);
    const Bytes pps = nal(8, 4), slice5 = nal(5, 700);
    idr.insert(idr.end(), pps.begin(), pps.end());
    const size_t slice_at = idr.size();
    idr.insert(idr.end(), slice5.begin(), slice5.end());
    const Bytes p1 = nal(1, 300);
    send_pes(pz, 0xE0, 90 * 1000, idr, true);
    send_pes(pz, 0xE0, 90 * 1066, p1, false);
    // A unit with a lost packet, then a non-key unit: both dropped; then a key unit.
    const Bytes long_p = nal(1, 500);
    pz.start(tsgen::pes_packet(0xE0, 90 * 1133, long_p.data(), long_p.size()), false);
    tsgen::Packet p;
    pz.next(p, -1);
    feed(p);
    pz.next(p, -1);  // lost
    while (pz.has_data()) {
        pz.next(p, -1);
        feed(p);
    }
    send_pes(pz, 0xE0, 90 * 1200, p1, false);
    Bytes buf(kRingGetBufferSize);
    AccessUnitHeader h;
    std::vector<std::pair<uint32_t, Bytes>> got;
    auto take = [&] {
        while (uint32_t n = ring_get_video(&h, buf.data(), &media_rings().video))
            got.emplace_back(h.time_ms, Bytes(buf.begin(), buf.begin() + n));
    };
    // A unit whose PES gives its length is in the ring with its last packet, before
    // the next unit starts (the first picture after a tune waits on it).
    send_pes(pz, 0xE0, 90 * 1266, idr, true);
    take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, 1000u);
    EXPECT_EQ(got[0].second, Bytes(idr.begin() + static_cast<long>(slice_at), idr.end()));
    EXPECT_EQ(got[1].first, 1066u);
    EXPECT_EQ(got[1].second, p1);
    EXPECT_EQ(got[2].first, 1266u);
    // The next start does not hand the key unit on a second time.
    send_pes(pz, 0xE0, 90 * 1333, p1, false);
    take();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].first, 1333u);
    EXPECT_EQ(stream_params().video.sps_found, 1);
    EXPECT_EQ(stream_params().video.sps_length, 11);
    EXPECT_EQ(stream_params().video.pps_length, 5);
}

// H.264 as other multiplexers and encoders write it: video PES of unbounded length
// (PES_packet_length 0), handed on when the next PES of the PID starts, and slices
// after 3-byte start codes (00 00 01). Each unit reaches the ring from its slice's
// start code, made a 4-byte one (the decoding thread reads the NAL header at byte 4);
// the parameter sets before it are kept.
TEST_F(Demux, StandardVideoFormsArePassedOn)
{
    auto nal3 = [](uint8_t type, size_t n) {
        Bytes b = nal(type, n);
        b.erase(b.begin());
        return b;
    };
    struct Case {
        const char* what;
        bool unbounded, short_codes;
    };
    for (const Case& c :
         {Case{"unbounded length", true, false}, Case{"3-byte start codes", false, true}, Case{"both", true, true}}) {
        SCOPED_TRACE(c.what);
        pid_filter_free_all();
        demux_reset();
        ASSERT_GE(pid_filter_set(0x60, kPidVideo, nullptr), 0);
        tsgen::PesPacketizer pz(0x60);
        // An access unit delimiter, SPS and PPS behind 4-byte codes, then the slice.
        Bytes idr = nal(9, 1), sps = nal(7, 10), pps = nal(8, 4);
        idr.insert(idr.end(), sps.begin(), sps.end());
        idr.insert(idr.end(), pps.begin(), pps.end());
        const size_t slice_at = idr.size();
        const Bytes slice5 = c.short_codes ? nal3(5, 700) : nal(5, 700);
        idr.insert(idr.end(), slice5.begin(), slice5.end());
        const Bytes second_slice = nal3(5, 200);
        idr.insert(idr.end(), second_slice.begin(), second_slice.end());
        // The PES of a 3-byte-coded unit may begin with its slice.
        Bytes p1 = c.short_codes ? Bytes{} : nal(9, 1);
        const Bytes slice1 = c.short_codes ? nal3(1, 300) : nal(1, 300);
        p1.insert(p1.end(), slice1.begin(), slice1.end());
        const size_t p_slice_at = p1.size() - slice1.size();
        auto send = [&](uint64_t ms, const Bytes& unit, bool key) {
            Bytes packet = tsgen::pes_packet(0xE0, 90 * ms, unit.data(), unit.size());
            if (c.unbounded)
                packet[4] = packet[5] = 0;
            pz.start(packet, key);
            tsgen::Packet p;
            while (pz.has_data()) {
                pz.next(p, -1);
                feed(p);
            }
        };
        send(1000, idr, true);
        send(1066, p1, false);
        send(1133, p1, false);
        Bytes buf(kRingGetBufferSize);
        AccessUnitHeader h;
        std::vector<std::pair<uint32_t, Bytes>> got;
        while (uint32_t n = ring_get_video(&h, buf.data(), &media_rings().video))
            got.emplace_back(h.time_ms, Bytes(buf.begin(), buf.begin() + n));
        ASSERT_EQ(got.size(), c.unbounded ? 2u : 3u);
        auto with_long_code = [&](const Bytes& unit, size_t at) {
            Bytes b(unit.begin() + static_cast<long>(at), unit.end());
            if (c.short_codes)
                b.insert(b.begin(), 0);
            return b;
        };
        EXPECT_EQ(got[0].first, 1000u);
        EXPECT_EQ(got[0].second, with_long_code(idr, slice_at));
        EXPECT_EQ(got[1].first, 1066u);
        EXPECT_EQ(got[1].second, with_long_code(p1, p_slice_at));
        EXPECT_EQ(stream_params().video.sps_found, 1);
        EXPECT_EQ(stream_params().video.sps_length, 11);
        EXPECT_EQ(stream_params().video.pps_length, 5);
    }
}

}  // namespace
