// The event threads on the platform's named events and message queues: the AVRCP
// table, sleep and wake, the terminate event, the audio power profile's messages.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "broadcast/core/event_threads.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "platform/audio/waveout.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/queue.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/registry/registry.h"
#include "system/app_state.h"

namespace {

using Post = std::pair<uint32_t, uint32_t>;  // event, lParam

// Guards g_posts, which the threads under test fill through the sink while the test's own thread
// reads it.
std::mutex g_lock;
std::vector<Post> g_posts;

// Stands in for the event sink and keeps event and lParam in the order of posting; the target is
// dropped, so no test here checks it.
void record(EventTarget, uint32_t event, uint32_t lparam)
{
    std::lock_guard g(g_lock);
    g_posts.emplace_back(event, lparam);
}

// Empties the list as it hands it over, so each check sees only what was posted since the one
// before.
std::vector<Post> take_posts()
{
    std::lock_guard g(g_lock);
    return std::exchange(g_posts, {});
}

// Waits (bounded) until `n` events were posted.
std::vector<Post> wait_posts(size_t n)
{
    // At most 500 naps of 2 ms, about a second. The lock is let go before each nap, or the sink
    // could not add anything. On a timeout the short list is returned and the caller's comparison
    // fails.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard g(g_lock);
            if (g_posts.size() >= n)
                break;
        }
        plat::sleep_ms(2);
    }
    return take_posts();
}

plat::MsgQueueOptions writer()
{
    plat::MsgQueueOptions o;
    o.flags = plat::kMsgQueueAllowBroken;
    o.max_messages = kAvrcpQueueLength;
    o.max_message_size = kAvrcpMessageSize;
    o.read_access = false;
    return o;
}

// A failed query counts as no readers, so the polling loop simply goes on.
uint16_t readers(plat::Handle w)
{
    plat::MsgQueueInfo info;
    return plat::get_msg_queue_info(w, &info) ? info.readers : 0;
}

constexpr uint32_t kDown = DMBEVT_REMOTE_KEY_DOWN, kLong = DMBEVT_REMOTE_KEY_LONG, kUp = DMBEVT_REMOTE_KEY_UP;

TEST(AvrcpReader, PassThroughIdsBecomeRemoteKeyEvents)
{
    broadcast_set_event_sink(record);
    // The list is global: posts left by an earlier test would otherwise be counted here.
    take_posts();
    avrcp_start();
    const plat::Handle w = plat::create_msg_queue(u"Avrcp10MsgQ", writer());
    ASSERT_NE(w, 0u);
    // The reader opens its end on its own thread, so the messages wait until the queue reports it.
    for (int i = 0; i < 500 && readers(w) == 0; ++i)
        plat::sleep_ms(2);
    ASSERT_EQ(readers(w), 1);

    // A release is the pressed id with bit 0x80 set: 0x44 comes back as 0xC4. STOP shares key 0x68
    // with PLAY and differs by the long event that follows its down.
    const struct {
        uint32_t id;
        std::vector<Post> posted;
    } table[] = {
        {0x44, {{kDown, 0x68}}},                 // PLAY
        {0x45, {{kDown, 0x68}, {kLong, 0x68}}},  // STOP: down, then long
        {0x46, {{kDown, 0x70}}},                 // PAUSE
        {0x48, {{kDown, 0x76}, {kLong, 0x76}}},  // REWIND
        {0x49, {{kDown, 0x75}, {kLong, 0x75}}},  // FAST FORWARD
        {0x4B, {{kDown, 0x75}}},                 // FORWARD
        {0x4C, {{kDown, 0x76}}},                 // BACKWARD
        {0xC4, {{kUp, 0x68}}},
        {0xC5, {{kUp, 0x68}}},  // STOP released: one up event
        {0xC6, {{kUp, 0x70}}},
        {0xC8, {{kUp, 0x76}}},
        {0xCC, {{kUp, 0x76}}},
        {0xC9, {{kUp, 0x75}}},
        {0xCB, {{kUp, 0x75}}},
    };
    for (const auto& row : table) {
        // Ids the table does not know are ignored: one goes first each time.
        for (uint32_t id : {uint32_t(0x47), row.id}) {
            // The id sits at byte offset 4; the four bytes before it are filler that must not
            // affect the result.
            uint8_t message[kAvrcpMessageSize] = {0xAA, 0xBB, 0xCC, 0xDD};
            std::memcpy(message + 4, &id, 4);
            ASSERT_TRUE(plat::write_msg_queue(w, message, sizeof message, 1000, 0));
        }
        // The unknown id was written first, so an event posted for it would stand ahead of the
        // row's own and break the equality.
        EXPECT_EQ(wait_posts(row.posted.size()), row.posted) << std::hex << "id 0x" << row.id;
    }
    // A second reader is refused while the first runs.
    EXPECT_EQ(AVRCPMsgReadThread(nullptr), uint32_t(-1));
    // The refused call neither added a reader nor ended the running one.
    EXPECT_EQ(readers(w), 1);

    avrcp_stop();
    EXPECT_EQ(readers(w), 0) << "the reader ended on the zero message";
    EXPECT_TRUE(take_posts().empty());
    plat::close_handle(w);
    // Without a reader the stop writes nothing.
    avrcp_stop();
    const plat::Handle again = plat::create_msg_queue(u"Avrcp10MsgQ", writer());
    plat::MsgQueueInfo info;
    ASSERT_TRUE(plat::get_msg_queue_info(again, &info));
    EXPECT_EQ(info.current_messages, 0u);
    plat::close_handle(again);
    broadcast_set_event_sink(nullptr);
}

// Runs the power and overlay threads against named events that the test itself signals. Each test
// starts awake, with launchMode 1 and both threads already waiting.
class PowerThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        broadcast_set_event_sink(record);
        take_posts();
        app_state().launchMode.store(1);
        app_state().powerState.store(kAppPowerAwake);
        app_state().sleeping.store(0);
        plat::registry::set_string(plat::registry::Root::CurrentUser, u"System\\State\\Shell", u"Active Application",
                                   u"x\x1bQV");
        // Auto-reset: a successful wait uses the signal up, so a later wait on m_finished can only
        // succeed on a new one. The overlay event is manual-reset and stays set until something
        // resets it, which the tests never do.
        m_sleeping = plat::create_event(u"OEM/EnterSleeping", plat::EventReset::Auto, false);
        m_powering_down = plat::create_event(u"OEM/EnterPoweringDown", plat::EventReset::Auto, false);
        m_finished = plat::create_event(u"EVT_VylDMB_Finished", plat::EventReset::Auto, false);
        m_overlay = plat::create_event(u"LcdOverlay2Event", plat::EventReset::Manual, false);
        m_power = plat::create_thread(sdmb_power_event_thread, nullptr, plat::ThreadStart::Running);
        m_overlay_thread = plat::create_thread(sdmb_overlay_event_thread, nullptr, plat::ThreadStart::Running);
        for (int i = 0; i < 500 && (plat::waiting_threads(m_sleeping) == 0 || plat::waiting_threads(m_overlay) == 0);
             ++i)
            plat::sleep_ms(2);
    }
    void TearDown() override
    {
        // The threads must have ended before the handles they wait on are closed below.
        event_threads_terminate();
        EXPECT_EQ(plat::wait(m_power, 3000), plat::kWaitObject0) << "the power thread did not end";
        EXPECT_EQ(plat::wait(m_overlay_thread, 3000), plat::kWaitObject0) << "the overlay thread did not end";
        for (plat::Handle h : {m_power, m_overlay_thread, m_sleeping, m_powering_down, m_finished, m_overlay})
            plat::close_handle(h);
        broadcast_set_event_sink(nullptr);
        // The application state is global and outlives the fixture, so it is put back for the
        // tests that follow.
        app_state().powerState.store(kAppPowerAwake);
        app_state().sleeping.store(0);
    }
    // Gives up silently after about two seconds; callers check the state themselves afterwards.
    static void wait_state(uint32_t state)
    {
        for (int i = 0; i < 1000 && app_state().powerState.load() != state; ++i)
            plat::sleep_ms(2);
    }

    plat::Handle m_sleeping = 0, m_powering_down = 0, m_finished = 0, m_overlay = 0;
    plat::Handle m_power = 0, m_overlay_thread = 0;
};

TEST_F(PowerThreads, SleepThenOverlayWakesTheProgram)
{
    // The overlay event while awake is ignored.
    plat::set_event(m_overlay);
    // There is no signal for an event being ignored, so a fixed pause gives a wrong post time to
    // appear.
    plat::sleep_ms(50);
    EXPECT_TRUE(take_posts().empty());

    plat::set_event(m_sleeping);
    EXPECT_EQ(plat::wait(m_finished, 2000), plat::kWaitObject0);
    // Read without polling: the state has to be stored before the finished event is signalled.
    EXPECT_EQ(app_state().powerState.load(), kAppPowerSleeping);
    EXPECT_EQ(app_state().sleeping.load(), 1u);

    // Going to sleep again while asleep does nothing, not even the finished event.
    plat::set_event(m_sleeping);
    EXPECT_EQ(plat::wait(m_finished, 200), plat::kWaitTimeout);

    plat::set_event(m_overlay);
    wait_state(kAppPowerAwake);
    EXPECT_EQ(app_state().powerState.load(), kAppPowerAwake);
    // The post may come after the state change, so it is waited for separately.
    EXPECT_EQ(wait_posts(1), (std::vector<Post>{{DMBEVT_DISPLAY_RESUME, 0}}));
    EXPECT_EQ(app_state().sleeping.load(), 0u);
}

TEST_F(PowerThreads, StartedWithoutTheProductOptionOnlySignalsFinished)
{
    // The threads are already running here, so the mode has to be read when the sleep event
    // arrives, not at thread start.
    app_state().launchMode.store(0);
    plat::set_event(m_sleeping);
    EXPECT_EQ(plat::wait(m_finished, 2000), plat::kWaitObject0);
    EXPECT_EQ(app_state().powerState.load(), kAppPowerAwake);
    EXPECT_EQ(app_state().sleeping.load(), 0u);
}

TEST_F(PowerThreads, PoweringDownIsRemembered)
{
    plat::set_event(m_powering_down);
    wait_state(kAppPowerPoweringDown);
    EXPECT_EQ(app_state().powerState.load(), kAppPowerPoweringDown);
    // Asleep or powering down, a sleep request does nothing.
    plat::set_event(m_sleeping);
    // The timeout also shows that powering down itself left no finished signal pending.
    EXPECT_EQ(plat::wait(m_finished, 200), plat::kWaitTimeout);
}

// Through the wave-driver interface: nothing reaches a device before the first refresh
// (the start-up's), then each message goes to every device in turn.
TEST(AudioPowerProfile, MessagesInOrderToEveryDevice)
{
    plat::registry::set_dword(plat::registry::Root::LocalMachine, u"Drivers\\BuiltIn\\WaveDev\\R2VS", u"Default Power",
                              1);
    plat::registry::set_dword(plat::registry::Root::LocalMachine, u"Drivers\\BuiltIn\\WaveDev\\R2VS",
                              u"m-Lumaret Power", 0);
    // With two devices the record shows whether a message reaches both before the next one is
    // sent.
    plat::wave_out_set_num_devs(2);
    plat::wave_out_clear_messages();
    const uint32_t eq[5] = {1, 2, 3, 4, 5};
    audio_power_set(3, eq);
    EXPECT_TRUE(plat::wave_out_messages().empty()) << "a message before the first refresh reaches no device";
    audio_power_init();
    audio_power_set(5, eq);
    audio_power_set(2, eq);
    audio_power_restore();
    plat::wave_out_set_num_devs(1);
    std::vector<std::tuple<uint32_t, uint32_t, uintptr_t>> got;
    // For 714 param1 is an address, which differs between runs, so it is compared as 0 and its
    // contents are checked below; 709's is left out too.
    for (const auto& m : plat::wave_out_messages())
        got.emplace_back(m.message, m.device_id, m.message == 714 || m.message == 709 ? 0 : m.param1);
    std::vector<std::tuple<uint32_t, uint32_t, uintptr_t>> want;
    // Seven messages for two devices make 14 entries; message k for device d is at index 2k + d,
    // so the 714 (k = 3) for device 0 is msgs[6].
    for (const auto& [message, first] : std::vector<std::pair<uint32_t, uintptr_t>>{
             {702, 0}, {709, 0}, {713, 1}, {714, 0}, {713, 1}, {713, 0}, {702, 1}})
        for (uint32_t device : {0u, 1u})
            want.emplace_back(message, device, first);
    EXPECT_EQ(got, want);
    const auto msgs = plat::wave_out_messages();
    // Stops here on a wrong count, since the fixed indices below would otherwise run past the end.
    ASSERT_EQ(msgs.size(), want.size());
    EXPECT_EQ(msgs[4].param2, 5u);
    const auto* words = reinterpret_cast<const uint32_t*>(msgs[6].param1);
    // Six words: a leading 0, then the five eq values as passed in.
    EXPECT_EQ(std::vector<uint32_t>(words, words + 6), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    const auto* profile = reinterpret_cast<const uint32_t*>(msgs[2].param2);
    EXPECT_EQ(std::vector<uint32_t>(profile, profile + 4), (std::vector<uint32_t>(4, 0)));
    // The second set, with the same eq, sends its level 2 in a 713 but no second 714.
    EXPECT_EQ(msgs[8].param2, 2u);
}

}  // namespace
