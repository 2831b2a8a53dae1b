// Threads: suspended start, bounded join, cooperative stop, priorities, abandoning.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/trace/trace.h"

namespace {

using namespace plat;

// Threads made by create_thread are started or held suspended, asked to stop, or given up with
// terminate_thread. A thread's handle becomes signalled when it ends or is terminated, so wait()
// serves as a bounded join and the exit code is read afterwards. The abandoned-thread count and
// the debug and trace settings outlast a single test, so tests that change them reset them before
// returning.
uint32_t add_one(void* arg)
{
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
    return 7;
}

TEST(KernelThread, SuspendedThreadRunsOnlyAfterResume)
{
    std::atomic<int> ran{0};
    uint32_t id = 0;
    Handle t = create_thread(add_one, &ran, ThreadStart::Suspended, 65536, &id);
    ASSERT_NE(t, kNullHandle);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(thread_id_of(t), id);
    // The 50 ms would let a wrongly started thread run, so the time-out and the zero count
    // together show it is held.
    EXPECT_EQ(wait(t, 50), kWaitTimeout);
    EXPECT_EQ(ran.load(), 0);
    uint32_t code = 0;
    ASSERT_TRUE(get_exit_code_thread(t, &code));
    EXPECT_EQ(code, kStillActive);

    // The result is the suspend count before the call: 1 while held, then 0 below, when the thread
    // has already finished.
    EXPECT_EQ(resume_thread(t), 1u);
    EXPECT_EQ(wait(t, 5000), kWaitObject0);
    EXPECT_EQ(ran.load(), 1);
    ASSERT_TRUE(get_exit_code_thread(t, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(resume_thread(t), 0u);
    EXPECT_TRUE(close_handle(t));
}

TEST(KernelThread, CooperativeStopEndsAWorkerLoop)
{
    Handle t = create_thread(
        [] {
            // The worker asks about its own flag, so it needs no handle, and it notices a request
            // after at most about one sleep.
            while (!thread_stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 3u;
        },
        ThreadStart::Running);
    // Shows that the loop does not end by itself, so the later success comes from the stop
    // request.
    EXPECT_EQ(wait(t, 20), kWaitTimeout);
    EXPECT_TRUE(request_thread_stop(t));
    EXPECT_EQ(wait(t, 5000), kWaitObject0);
    EXPECT_FALSE(thread_stop_requested());  // the flag belongs to the worker only
    close_handle(t);
}

TEST(KernelThread, PriorityIsRecorded)
{
    // Held suspended so that the thread cannot end while its priority is read and changed.
    Handle t = create_thread([] { return 0u; }, ThreadStart::Suspended);
    EXPECT_EQ(get_thread_priority(t), kPriorityNormal);
    EXPECT_TRUE(set_thread_priority(t, kPriorityHighest));
    EXPECT_EQ(get_thread_priority(t), kPriorityHighest);
    EXPECT_FALSE(set_thread_priority(t, 8));
    EXPECT_EQ(last_error(), kErrorInvalidParameter);
    // This acts on the thread running the test, not on t.
    EXPECT_TRUE(set_thread_priority(kCurrentThread, kPriorityAboveNormal));
    EXPECT_EQ(get_thread_priority(kCurrentThread), kPriorityAboveNormal);
    resume_thread(t);
    EXPECT_EQ(wait(t, 5000), kWaitObject0);
    close_handle(t);
}

TEST(KernelThread, HandleClosedWhileRunningIsHarmless)
{
    Handle done = create_event(EventReset::Manual, false);
    Handle t = create_thread(
        [done] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            set_event(done);
            return 0u;
        },
        ThreadStart::Running);
    // Closing gives up the handle, not the thread. Its end can no longer be seen through t, so the
    // event reports it, and that handle must stay open until the wait returns.
    close_handle(t);
    EXPECT_EQ(wait(done, 5000), kWaitObject0);
    close_handle(done);
}

TEST(KernelThread, TerminateAbandonsLogsAndCounts)
{
    // A zero count and an empty trace make the checks below see only this test's termination.
    // Tracing has to be on before the thread is terminated.
    reset_abandoned_thread_count();
    trace::enable(true);
    trace::clear();
    set_debug_quiet(true);
    // Shared with the thread, which may still run after this test has returned.
    auto release = std::make_shared<std::atomic<bool>>(false);
    Handle t = create_thread(
        [release] {
            while (!release->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 0u;
        },
        ThreadStart::Running);
    EXPECT_EQ(wait(t, 20), kWaitTimeout);
    // The handle is signalled with code 99 at once, though the body is still looping because
    // release is false.
    EXPECT_TRUE(terminate_thread(t, 99));
    EXPECT_EQ(wait(t, 0), kWaitObject0);
    uint32_t code = 0;
    get_exit_code_thread(t, &code);
    EXPECT_EQ(code, 99u);
    EXPECT_EQ(abandoned_thread_count(), 1u);
    EXPECT_TRUE(trace::contains("thread", "abandoned"));
    EXPECT_TRUE(trace::contains("debug", "abandoned"));
    // Let the abandoned thread end by itself.
    *release = true;
    close_handle(t);
    // Leaves the thread, which polls every millisecond, time to end before the settings are put
    // back.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    set_debug_quiet(false);
    trace::enable(false);
    reset_abandoned_thread_count();
}

TEST(KernelThread, TerminatingASuspendedThreadNeverRunsIt)
{
    std::atomic<int> ran{0};
    Handle t = create_thread(add_one, &ran, ThreadStart::Suspended);
    set_debug_quiet(true);
    EXPECT_TRUE(terminate_thread(t, 1));
    set_debug_quiet(false);
    close_handle(t);
    // A thread wrongly let go would have time to raise the count before it is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran.load(), 0);
    // The last test expects a count of 0, so nothing may carry over from here.
    reset_abandoned_thread_count();
}

TEST(KernelThread, ManyThreadsJoinAndNothingIsAbandoned)
{
    std::atomic<int> ran{0};
    std::vector<Handle> hs;
    for (int i = 0; i < 16; ++i)
        hs.push_back(create_thread(add_one, &ran, ThreadStart::Running));
    // Each thread holds a pointer to the local counter, so all 16 are waited for before it is read
    // or goes out of scope.
    for (Handle h : hs) {
        EXPECT_EQ(wait(h, 5000), kWaitObject0);
        close_handle(h);
    }
    EXPECT_EQ(ran.load(), 16);
    EXPECT_EQ(abandoned_thread_count(), 0u);
}

}  // namespace
