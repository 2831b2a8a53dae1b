// Device control against the simulated receiver: the readiness gates and the
// replays of held-back requests, the command-ring reader on well-formed and
// malformed rings, and the signal status block.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broadcast/core/records.h"
#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "platform/kernel/thread.h"
#include "platform/sdmb/sdmb.h"
#include "platform/sdmb/sim.h"
#include "testsupport.h"

namespace sd = plat::sdmb;
namespace sim = plat::sdmb::sim;

namespace {

std::vector<std::pair<uint32_t, uint32_t>> g_events;
std::vector<std::vector<uint8_t>> g_seen;

void on_event(EventTarget, uint32_t event, uint32_t lparam) { g_events.emplace_back(event, lparam); }

// Fixture around a simulated receiver that is open but has not yet reported itself ready, so
// requests made early in a test are held back until the test feeds in a status message.
class Device : public ::testing::Test {
protected:
    // Every test starts from fresh engine records.
    engine::Records m_records;
    void SetUp() override
    {
        const auto path = qvtest::scratch_dir("bcore_device") / "null.ts";
        qvtest::write_file(path, qvtest::null_transport_stream(10));
        sim::Config c;
        c.source = path.string();
        sim::configure(c);
        ASSERT_NE(sd::open(0), 0);
        // Cleared after the open, so the exact log comparisons in the tests see only the calls
        // that the test itself causes.
        sim::clear_call_log();
        media_input_seam().connect(&demux_media_input());
        sdmb_reset_state();
        media_set_state(MEDIA_IDLE);
        g_events.clear();
        broadcast_set_event_sink(on_event);
    }
    // A replay can leave the media started, so it is stopped first, while the event sink and the
    // simulator are still in place.
    void TearDown() override
    {
        media_stop(0);
        media_set_state(MEDIA_IDLE);
        broadcast_set_event_sink(nullptr);
        sim::reset();
    }
    // Hands a payload straight to the status handler on the test's own thread, without the command
    // ring. The bytes start with the message type and subtype, without the marker and length that
    // a ring message carries.
    static void status(std::vector<uint8_t> payload)
    {
        sdmb_handle_status_msg(static_cast<uint32_t>(payload.size()), payload.data());
    }
    static std::vector<std::string> log() { return sim::call_log(); }
};

TEST_F(Device, AssignBeforeTheReceiverIsReadyIsReplayedWithCurrentValues)
{
    tune_state().mode_flags = kTuneVideo;
    tune_state().current = {1, 0x100, 0x101};
    tune_state().class_next = 0x01;
    tune_state().next = {2, 0x200, 0x201};
    sdmb_assign_channel(0, 0x100, 0x201, 0);
    EXPECT_EQ(log(), std::vector<std::string>{"start_stop(1)"});
    EXPECT_EQ(tune_state().pending, 1u);
    // The replay must read the state again, not keep the arguments of the held call: the expected
    // 768 is 0x300 from here, where the request passed 0x100 (256). 513 is 0x201, which did not
    // change.
    tune_state().current = {3, 0x300, 0x301};  // the user moved on meanwhile
    sim::clear_call_log();
    status({2, 2, 0});
    EXPECT_EQ(log(), std::vector<std::string>{"assign(0,768,0,513,0)"});
    EXPECT_EQ(tune_state().pending, 0u);
    EXPECT_EQ(media_state(), static_cast<uint32_t>(MEDIA_STARTED));
}

TEST_F(Device, WalshTuningWaitsForASuccessfulReadyReport)
{
    tune_state().mode_flags = kTuneWalsh | kTuneVideo;
    tune_state().current = {1, 0x100, 2};
    sdmb_assign_walsh(2, 3, 4);
    EXPECT_TRUE(log().empty());
    // The fourth byte is the result, and any replay needs it to be 0. This 1 leaves the request
    // pending, so a later good report can still release it.
    status({1, 1, 0, 1});  // failed: no replay
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(tune_state().pending, 1u);
    status({1, 1, 0});  // too short to carry a result: ignored
    EXPECT_TRUE(log().empty());
    // Bytes 9 and 10 carry the codes. The 7 and 8 come back as the second argument of the last two
    // walsh calls below, though neither was passed to sdmb_assign_walsh.
    status({2, 1, 0, 0, 0, 0, 0, 0, 0, 7, 8});  // the receiver names the codes
    status({1, 1, 0, 0});
    const std::vector<std::string> want = {"start_stop(0)",      "walsh(0,1,5,0,1,1)", "walsh(1,2,5,0,1,1)",
                                           "walsh(2,7,5,0,1,1)", "walsh(3,8,5,0,1,1)", "start_stop(1)"};
    EXPECT_EQ(log(), want);
    EXPECT_EQ(tune_state().pending, 0u);
}

TEST_F(Device, HeldBackRescanIsReplayedAsAScan)
{
    tune_state().mode_flags = kTuneScan;
    sdmb_scan();
    EXPECT_EQ(log(), std::vector<std::string>{"start_stop(1)"});
    sim::clear_call_log();
    status({2, 2, 0});
    EXPECT_EQ(log(), std::vector<std::string>{"scan(0)"});
    EXPECT_TRUE(demux_scan_running());
    sdmb_stop();
    EXPECT_EQ(tune_state().pending, 0u);
}

// Builds a signal report: three leading bytes, then a 300-byte block, hence the 3 + offset
// indexing. The 16-bit values are stored high byte first and the rssi ones are signed: 0xFF, 0x38
// reads as -200 and 0x00, 0xC8 as 200.
std::vector<uint8_t> signal_payload(uint8_t rssi_hi, uint8_t rssi_lo, uint16_t per0)
{
    std::vector<uint8_t> p(303, 0);
    p[0] = 3;
    p[1] = 5;
    p[3 + 106] = rssi_hi;
    p[3 + 107] = rssi_lo;
    p[3 + 108] = 0x00;
    p[3 + 109] = 0xC8;
    p[3 + 174] = static_cast<uint8_t>(per0 >> 8);
    p[3 + 175] = static_cast<uint8_t>(per0);
    p[3 + 201] = 5;
    return p;
}

TEST_F(Device, SignalStatusConvertsAndCountsAfterWarmUp)
{
    // The first four reports are warm-up and count as neither good nor bad. The fifth, with an
    // error value of 0, counts as good and the sixth, with 3, as bad. Events are not held back by
    // the warm-up, which is why six are expected.
    for (int i = 0; i < 4; ++i)
        status(signal_payload(0xFF, 0x38, 0));
    EXPECT_EQ(tune_state().good_count + tune_state().bad_count, 0u);
    status(signal_payload(0xFF, 0x38, 0));
    status(signal_payload(0xFF, 0x38, 3));
    EXPECT_EQ(tune_state().good_count, 1u);
    EXPECT_EQ(tune_state().bad_count, 1u);
    EXPECT_EQ(tune_state().signal.rssi1(), -200);
    EXPECT_EQ(tune_state().signal.rssi2(), 200);
    EXPECT_EQ(tune_state().signal.per(0), 3u);
    EXPECT_EQ(sdmb_get_status_word(), 5u);
    EXPECT_EQ(g_events.size(), 6u);
    EXPECT_EQ(g_events[0], (std::pair<uint32_t, uint32_t>{DMBEVT_SIGNAL_STATUS, 1}));
    std::vector<uint8_t> short_block(200, 0);
    short_block[0] = 3;
    short_block[1] = 5;
    status(short_block);  // shorter than a block: ignored
    EXPECT_EQ(g_events.size(), 6u);
}

// ---- The command-ring reader ----

uint32_t read_offset() { return sd::cmd_ring()->read_offset.load(); }
// The reader has consumed everything when its offset has caught up with this one.
uint32_t write_offset() { return sd::cmd_ring()->write_offset.load(); }

// Steps the reader until it reports nothing more to do, and returns how many steps did something.
// The cap of 100 turns a reader that never finishes into a failed expectation instead of a hung
// test.
int drain_reader()
{
    int steps = 0;
    while (sdmb_cmd_reader_step() && steps < 100)
        ++steps;
    return steps;
}

TEST_F(Device, ReaderTakesMessagesInOrder)
{
    tune_state().mode_flags = kTuneVideo;
    // These data bytes follow a three-byte head, so the 9 and 10 at indexes 6 and 7 land at
    // payload bytes 9 and 10, where the handler looks for the codes.
    sim::inject_status(2, 1, {0, 0, 0, 0, 0, 0, 9, 10, 2, 3});
    // A raw ring message is the marker 0x7F, a two-byte length with the low byte first (3, 0 is
    // 3), then that many payload bytes.
    ASSERT_TRUE(sim::inject_raw({0x7F, 3, 0, 2, 2, 0}));
    drain_reader();
    EXPECT_EQ(read_offset(), write_offset());
    EXPECT_EQ(tune_state().walsh1, 9);
    EXPECT_EQ(tune_state().walsh2, 10);
    EXPECT_EQ(tune_state().ready2, 1u);
}

TEST_F(Device, MalformedQueueIsDroppedNotReadForEver)
{
    // In the last case the next message is written directly behind the two header bytes, so its
    // marker is taken as the high length byte: 3 + 0x7F * 256 = 32515, far more than was written.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"bad marker at 0", {0x00, 3, 0, 2, 2, 0}},
        {"length 0", {0x7F, 0, 0}},
        {"length past the written part", {0x7F, 200, 0, 2, 2, 0}},
        {"header cut short", {0x7F, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case ends with ready2 at 1, so it has to be cleared before the next one can show
        // that the message behind the damage was not handled.
        sdmb_reset_state();
        ASSERT_TRUE(sim::inject_raw(c.bytes));
        ASSERT_TRUE(sim::inject_raw({0x7F, 3, 0, 2, 2, 0}));  // queued behind it
        EXPECT_LE(drain_reader(), 3);
        EXPECT_EQ(read_offset(), write_offset());
        EXPECT_EQ(tune_state().ready2, 0u);                   // the damaged queue was dropped
        ASSERT_TRUE(sim::inject_raw({0x7F, 3, 0, 2, 2, 0}));  // later messages arrive
        drain_reader();
        EXPECT_EQ(tune_state().ready2, 1u);
    }
}

TEST_F(Device, LongPayloadIsCutButTheOffsetAdvancesWholly)
{
    // The length counts the payload only: 0x10 + 0x04 * 256 = 1040. With the three header bytes
    // the offset must move by 1043, wrapped at the ring size, or the next read would start inside
    // this payload.
    std::vector<uint8_t> m = {0x7F, 0x10, 0x04};  // L = 1040
    std::vector<uint8_t> payload(1040, 0);
    payload[0] = 9;  // an unknown type
    m.insert(m.end(), payload.begin(), payload.end());
    const uint32_t before = write_offset();
    ASSERT_TRUE(sim::inject_raw(m));
    EXPECT_TRUE(sdmb_cmd_reader_step());
    EXPECT_EQ(read_offset(), (before + 1043) % sd::cmd_data_size());
}

}  // namespace

// A reader stuck in a handler when the device closes is given up on after a second.
// When it finally leaves it must not take the next reader's handle with it.
TEST(DeviceReader, ReaderGivenUpOnLeavesItsSuccessorAlone)
{
    const auto path = qvtest::scratch_dir("bcore_reader") / "null.ts";
    qvtest::write_file(path, qvtest::null_transport_stream(10));
    sim::Config c;
    c.source = path.string();
    sim::configure(c);
    media_input_seam().connect(&demux_media_input());
    sdmb_reset_state();
    media_set_state(MEDIA_IDLE);
    // The count outlives a single test, and the exact values expected below need it to start from
    // zero.
    plat::reset_abandoned_thread_count();

    // Static, so the sink lambda can use them without a capture. They keep their values between
    // runs in one process, hence the explicit reset of both flags.
    static std::mutex m;
    static std::condition_variable cv;
    static bool entered = false, release = false;
    entered = release = false;
    broadcast_set_event_sink([](EventTarget, uint32_t event, uint32_t) {
        if (event != DMBEVT_SIGNAL_STATUS)
            return;
        std::unique_lock lk(m);
        // Only the first report blocks. Later ones return at once, so the second reader cannot get
        // stuck here.
        if (entered)
            return;
        entered = true;
        cv.notify_all();
        // Outlasts the one second the close allows, yet is bounded, so a failing test does not
        // leave the thread waiting for good.
        cv.wait_for(lk, std::chrono::seconds(10), [] { return release; });
    });

    ASSERT_EQ(sdmb_device_open(), 1);
    const plat::Handle first = sdmb_cmd_reader();
    ASSERT_NE(first, 0u);
    const std::vector<uint8_t> block = signal_payload(0xFF, 0x38, 0);
    sim::inject_status(3, 5, std::vector<uint8_t>(block.begin() + 3, block.end()));
    {
        // The close must find the reader inside the handler. Closed earlier, the reader could end
        // by itself and nothing would be abandoned.
        std::unique_lock lk(m);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [] { return entered; }));
    }
    media_set_state(MEDIA_SHUTDOWN);
    sdmb_device_close();
    EXPECT_EQ(plat::abandoned_thread_count(), 1u);
    EXPECT_EQ(sdmb_cmd_reader(), 0u);

    sdmb_reset_state();
    media_set_state(MEDIA_IDLE);
    ASSERT_EQ(sdmb_device_open(), 1);
    // Taken while the first reader is still blocked, so that its late exit happens with a
    // successor's handle already in the slot.
    const plat::Handle second = sdmb_cmd_reader();
    ASSERT_NE(second, 0u);
    {
        // Set under the mutex, so the change cannot fall between the waiter's check of the flag
        // and its going to sleep, where the notification would be lost.
        std::lock_guard lk(m);
        release = true;
    }
    cv.notify_all();
    // The first reader leaves once its handler returns (it was asked to stop).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sdmb_cmd_reader(), second);

    media_set_state(MEDIA_SHUTDOWN);
    sdmb_device_close();
    // Still 1, which is the first reader alone.
    EXPECT_EQ(plat::abandoned_thread_count(), 1u) << "the second reader ended by itself";
    EXPECT_EQ(sdmb_cmd_reader(), 0u);
    media_set_state(MEDIA_IDLE);
    broadcast_set_event_sink(nullptr);
    sim::reset();
}
