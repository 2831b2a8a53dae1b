// Media control and the scan watchdog: which threads a start brings up, in which order
// and at which priorities, that a stop waits for every one of them to end by itself
// (none abandoned), and when the watchdog reports a scan that stalls (virtual clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "broadcast/core/records.h"
#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "driven_clock.h"

namespace {

std::mutex g_log_mutex;
std::vector<std::string> g_log;
std::atomic<int> g_running{0};

void note(const std::string& s)
{
    std::lock_guard lock(g_log_mutex);
    g_log.push_back(s);
}

uint32_t fake_video(void*)
{
    ++g_running;
    note("video start");
    while (media_is_active())
        plat::sleep_ms(1);
    note("video end");
    --g_running;
    media_thread_wait_close(&media_control().video_thread);
    return 0;
}

uint32_t fake_audio(void* arg)
{
    ++g_running;
    note("audio start " + std::to_string(reinterpret_cast<uintptr_t>(arg)));
    while (media_is_active() && !plat::thread_stop_requested())
        plat::sleep_ms(1);
    note("audio end");
    --g_running;
    media_thread_wait_close(&media_control().audio_thread);
    return 0;
}

// Output threads that note their start and end; nothing to close.
struct FakeOutput : MediaOutput {
    uint32_t run_video_thread() override { return fake_video(nullptr); }
    uint32_t run_audio_thread(uint32_t arg) override { return fake_audio(reinterpret_cast<void*>(uintptr_t(arg))); }
    void close_video_decoder() override {}
    void close_audio(uint32_t) override {}
    void close_mpa_audio() override {}
};

class Media : public ::testing::Test {
protected:
    // Every test starts from fresh engine records.
    engine::Records m_records;
    void SetUp() override
    {
        plat::reset_abandoned_thread_count();
        media_set_state(MEDIA_IDLE);
        static FakeOutput output;
        media_input_seam().connect(&demux_media_input());
        media_output_seam().connect(&output);
        static struct : MediaRecorder {
            uint32_t record_state() override { return m_recording.load(); }
            void record_stop(int) override
            {
                note("record stop");
                m_recording = 0;
            }
        } recorder;
        media_recorder_seam().connect(&recorder);
        g_log.clear();
    }
    void TearDown() override
    {
        media_stop(0);
        media_output_seam().connect(nullptr);
        media_recorder_seam().connect(nullptr);
        media_set_state(MEDIA_IDLE);
        m_recording = 0;
    }
    static bool all_empty()
    {
        return media_control().video_thread == 0 && media_control().audio_thread == 0 &&
               media_control().demux_thread == 0;
    }
    static inline std::atomic<uint32_t> m_recording{0};
};

TEST_F(Media, VideoServiceStartsDecodeAudioAndDemultiplexerAndStopsThemAll)
{
    tune_state().mode_flags = kTuneVideo;
    ASSERT_EQ(media_start(0), 0);
    EXPECT_EQ(media_state(), static_cast<uint32_t>(MEDIA_STARTED));
    ASSERT_NE(media_control().video_thread, 0u);
    ASSERT_NE(media_control().audio_thread, 0u);
    ASSERT_NE(media_control().demux_thread, 0u);
    EXPECT_EQ(plat::get_thread_priority(media_control().video_thread), plat::kPriorityNormal);
    EXPECT_EQ(plat::get_thread_priority(media_control().audio_thread), plat::kPriorityAboveNormal);
    EXPECT_EQ(plat::get_thread_priority(media_control().demux_thread), plat::kPriorityAboveNormal);
    for (int i = 0; i < 2000 && g_running.load() < 2; ++i)
        plat::sleep_ms(1);
    m_recording = 1;
    ASSERT_EQ(media_stop(0), 0);
    EXPECT_EQ(media_state(), static_cast<uint32_t>(MEDIA_STOPPING));
    EXPECT_TRUE(all_empty());
    EXPECT_EQ(g_running.load(), 0);
    EXPECT_EQ(plat::abandoned_thread_count(), 0u);
    // A second stop has nothing to stop.
    EXPECT_EQ(media_stop(0), -1);
    std::lock_guard lock(g_log_mutex);
    ASSERT_FALSE(g_log.empty());
    // A running recording is stopped with the media.
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), "record stop"), g_log.end());
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), "video end"), g_log.end());
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), "audio end"), g_log.end());
}

// The thread that feeds the media waits on this event beside its input: set exactly while
// the media is not active, so that a stop ends the wait and a play never finds it set.
TEST_F(Media, TheInactiveEventIsSetExactlyWhileTheMediaIsNotActive)
{
    const plat::Handle inactive = media_inactive_event();
    ASSERT_NE(inactive, 0u);
    const std::pair<uint32_t, bool> steps[] = {
        {MEDIA_STARTED, false},  {MEDIA_PLAYING, false}, {MEDIA_PAUSED, false}, {MEDIA_STOPPING, true},
        {MEDIA_STARTED, false},  {MEDIA_SHUTDOWN, true}, {MEDIA_PLAYING, false}, {MEDIA_IDLE, true},
        {MEDIA_STOPPING, true},
    };
    for (const auto& [state, set] : steps) {
        SCOPED_TRACE(state);
        media_set_state(state);
        EXPECT_EQ(plat::wait(inactive, 0), set ? plat::kWaitObject0 : plat::kWaitTimeout);
        // A manual event: looking does not clear it.
        EXPECT_EQ(plat::wait(inactive, 0), set ? plat::kWaitObject0 : plat::kWaitTimeout);
    }
}

TEST_F(Media, RadioStartsOnlyTheAudioThreadAtTheHighestPriority)
{
    tune_state().mode_flags = kTuneAudio;
    ASSERT_EQ(media_start(0), 0);
    EXPECT_EQ(media_control().video_thread, 0u);
    ASSERT_NE(media_control().audio_thread, 0u);
    EXPECT_EQ(plat::get_thread_priority(media_control().audio_thread), plat::kPriorityHighest);
    ASSERT_EQ(media_stop(0), 0);
    EXPECT_TRUE(all_empty());
    EXPECT_EQ(plat::abandoned_thread_count(), 0u);
}

TEST_F(Media, RestartStopsTheOldThreadsFirstAndShutdownRefusesAStart)
{
    tune_state().mode_flags = kTuneVideo;
    ASSERT_EQ(media_start(0), 0);
    for (int i = 0; i < 2000 && g_running.load() < 2; ++i)
        plat::sleep_ms(1);
    ASSERT_EQ(media_start(0), 0);  // a new service while one plays
    for (int i = 0; i < 2000 && g_running.load() < 2; ++i)
        plat::sleep_ms(1);
    EXPECT_EQ(g_running.load(), 2);
    {
        std::lock_guard lock(g_log_mutex);
        // Both old threads ended before a new one started.
        int ends_before_second_start = 0;
        int starts = 0;
        for (const std::string& s : g_log) {
            if (s.find("start") != std::string::npos)
                ++starts;
            if (s.find("end") != std::string::npos && starts == 2)
                ++ends_before_second_start;
        }
        EXPECT_EQ(starts, 4);
        EXPECT_EQ(ends_before_second_start, 2);
    }
    media_stop_all();
    EXPECT_EQ(media_state(), static_cast<uint32_t>(MEDIA_SHUTDOWN));
    EXPECT_TRUE(all_empty());
    EXPECT_EQ(media_start(0), -1);
    EXPECT_TRUE(all_empty());
    EXPECT_EQ(plat::abandoned_thread_count(), 0u);
}

// ---- a thread given up on ----

// An audio thread that opens "the device" (a generation number) and, the first time,
// hangs past the stop's bound before it ends. Its end follows the media threads' rule.
std::atomic<int> g_device{0};
std::atomic<int> g_generation{0};
std::atomic<bool> g_hang{false};
std::atomic<bool> g_hang_over{false};
std::atomic<bool> g_hung_thread_done{false};

void close_device(uint32_t)
{
    const auto end_lock = media_thread_exit_lock();
    if (media_thread_given_up()) {
        note("given up: nothing touched");
        return;
    }
    g_device = 0;
    media_thread_wait_close(&media_control().audio_thread);
}

uint32_t hanging_audio(void*)
{
    const bool hang = g_hang.exchange(false);
    g_device = ++g_generation;
    ++g_running;
    if (hang) {
        g_hang_over.wait(false);  // asleep outside the clock, which moves on meanwhile
    } else {
        while (media_is_active() && !plat::thread_stop_requested())
            plat::sleep_ms(1);
    }
    --g_running;
    close_device(0);
    if (hang)
        g_hung_thread_done = true;
    return 0;
}

TEST_F(Media, AThreadGivenUpOnLeavesItsSuccessorAlone)
{
    // The stop's five seconds pass in a blink on a driven clock.
    qvtest::DrivenClock clock;
    static struct : FakeOutput {
        uint32_t run_audio_thread(uint32_t) override { return hanging_audio(nullptr); }
        void close_audio(uint32_t mode) override { close_device(mode); }
    } hanging;
    media_output_seam().connect(&hanging);
    tune_state().mode_flags = kTuneAudio;
    g_device = g_generation = 0;
    g_hang_over = g_hung_thread_done = false;
    g_hang = true;
    ASSERT_EQ(media_start(0), 0);
    while (g_device.load() != 1)
        plat::sleep_ms(1);
    const uint64_t stop_asked = plat::clock_now_ms();
    ASSERT_EQ(media_stop(0), 0);
    EXPECT_GE(plat::clock_now_ms() - stop_asked, 5000u) << "the stop waited for the hung thread";
    // The hung one at least (on a busy machine the demultiplexer may miss the bound too).
    const uint32_t given_up = plat::abandoned_thread_count();
    EXPECT_GE(given_up, 1u);
    EXPECT_EQ(g_device.load(), 0) << "the stopper closes the device in the hung thread's place";
    EXPECT_EQ(media_control().audio_thread, 0u);

    ASSERT_EQ(media_start(0), 0);  // the successor
    while (g_device.load() != 2)
        plat::sleep_ms(1);
    const plat::Handle successor = media_control().audio_thread;
    ASSERT_NE(successor, 0u);
    g_hang_over = true;  // the hung thread runs on to its end
    g_hang_over.notify_all();
    while (!g_hung_thread_done.load())
        plat::sleep_ms(1);
    EXPECT_EQ(g_device.load(), 2) << "the successor's device was closed";
    EXPECT_EQ(media_control().audio_thread, successor) << "the successor's slot was emptied";
    {
        std::lock_guard lock(g_log_mutex);
        EXPECT_NE(std::find(g_log.begin(), g_log.end(), "given up: nothing touched"), g_log.end());
    }
    ASSERT_EQ(media_stop(0), 0);  // the successor ends by itself
    EXPECT_EQ(g_device.load(), 0);
    EXPECT_TRUE(all_empty());
    EXPECT_EQ(plat::abandoned_thread_count(), given_up) << "the successor ended by itself";
}

// ---- the scan watchdog, on the virtual clock ----

std::vector<std::pair<uint32_t, uint32_t>> g_events;
uint8_t g_received = 0, g_complete1 = 0, g_complete2 = 0;
bool g_services_arrived = false;  // the store holds services whose PMTs did not all come

struct Watchdog : ::testing::Test {
    plat::VirtualClock clock{0xFFFFF000ull};  // the tick wraps during the waits
    void SetUp() override
    {
        plat::set_clock(&clock);
        g_events.clear();
        g_received = g_complete1 = g_complete2 = 0;
        g_services_arrived = false;
        broadcast_set_event_sink([](EventTarget, uint32_t e, uint32_t l) { g_events.emplace_back(e, l); });
        // The store's progress bytes as the test sets them.
        static struct : DemuxNoSi {
            void scan_progress(uint8_t* r, uint8_t* c1, uint8_t* c2) override
            {
                *r = g_received;
                *c1 = g_complete1;
                *c2 = g_complete2;
            }
            void scan_pmts_given_up() override
            {
                if (g_services_arrived)
                    g_received = 1;
            }
        } si;
        demux_si_seam().connect(&si);
        // No media threads here: a scan start sets the filters and the scan times only.
        media_set_state(MEDIA_SHUTDOWN);
        tune_state().mode_flags = kTuneScan;
        demux_start_scan();
    }
    void TearDown() override
    {
        pid_filter_free_all();
        demux_si_seam().connect(nullptr);
        broadcast_set_event_sink(nullptr);
        media_set_state(MEDIA_IDLE);
        tune_state().mode_flags = 0;
        plat::set_clock(nullptr);
    }
    // Advances to `ms` after the scan start, running the watchdog every 100 ms.
    void run_until(uint32_t ms)
    {
        while (m_elapsed < ms) {
            const uint32_t step = std::min<uint32_t>(100, ms - m_elapsed);
            clock.advance(step);
            m_elapsed += step;
            demux_scan_watchdog();
        }
    }
    uint32_t m_elapsed = 0;
};

TEST_F(Watchdog, ReportsEachStallOnceAtItsDeadline)
{
    struct Case {
        const char* name;
        uint8_t received, complete1, complete2;
        std::vector<std::pair<uint32_t, uint32_t>> at;  // (ms after the start, lParam)
        bool services_arrived = false;
    };
    const Case cases[] = {
        // Nothing received: the first deadline, then the second (its byte is still 0).
        {"nothing", 0, 0, 0, {{20001, 0x10000}, {24001, 0x10000}}},
        // Services arrived but not all their PMTs: the first deadline takes what came,
        // and the scan ends with it.
        {"services without their PMTs", 0, 0, 0, {{20001, 0x20000}, {24001, 0x20000}}, true},
        {"services, incomplete", 5, 1, 0, {{24001, 0x20000}}},
        {"services, first only", 5, 0, 0, {{24001, 0x20000}}},
        {"complete", 5, 1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_elapsed = 0;
        g_received = c.received;
        g_complete1 = c.complete1;
        g_complete2 = c.complete2;
        g_services_arrived = c.services_arrived;
        std::vector<std::pair<uint32_t, uint32_t>> seen;
        while (m_elapsed < 60000) {
            const size_t before = g_events.size();
            run_until(m_elapsed + 1);
            if (g_events.size() != before)
                seen.emplace_back(m_elapsed, g_events.back().second);
        }
        EXPECT_EQ(seen, c.at);
        for (const auto& e : g_events)
            EXPECT_EQ(e.first, static_cast<uint32_t>(DMBEVT_SI_PROGRESS));
    }
}

TEST_F(Watchdog, SilentOutsideAScanAndAfterTheScanCompletes)
{
    tune_state().mode_flags = kTuneVideo;
    run_until(30000);
    EXPECT_TRUE(g_events.empty());
    // The scan is wanted again, but the services arrived meanwhile and completed.
    tune_state().mode_flags = kTuneScan;
    g_received = 2;
    g_complete1 = g_complete2 = 1;
    run_until(60000);
    EXPECT_TRUE(g_events.empty());
}

}  // namespace
