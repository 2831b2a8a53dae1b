// Events, mutexes and waits: the semantics that the device and media threads rely on
// (set versus pulse with several waiters, wait-any, named objects, recursion).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/object.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"

namespace {

using namespace plat;

// Starts n threads that each wait once on h (with a long bound) and count wake-ups.
struct Waiters {
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    Waiters(Handle h, int n, uint32_t bound_ms = 3000)
    {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this, h, bound_ms] {
                if (wait(h, bound_ms) == kWaitObject0)
                    woken++;
            });
    }
    void join()
    {
        for (auto& t : threads)
            t.join();
    }
};

// Returns once n threads are blocked on h.
void let_block(Handle h, uint32_t n)
{
    while (waiting_threads(h) < n)
        std::this_thread::yield();
}

struct PulseCase {
    const char* name;
    EventReset reset;
    bool pulse;  // else set
    int woken_now;
    bool left_set;
};

TEST(KernelEvent, SetAndPulseWithTwoWaiters)
{
    const PulseCase cases[] = {
        {"auto set", EventReset::Auto, false, 1, false},
        {"auto pulse", EventReset::Auto, true, 1, false},
        {"manual set", EventReset::Manual, false, 2, true},
        {"manual pulse", EventReset::Manual, true, 2, false},
    };
    for (const PulseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Handle e = create_event(c.reset, false);
        ASSERT_NE(e, kNullHandle);
        Waiters w(e, 2, 400);
        let_block(e, 2);
        ASSERT_TRUE(c.pulse ? pulse_event(e) : set_event(e));
        w.join();
        EXPECT_EQ(w.woken.load(), c.woken_now);
        // What the event holds afterwards: a fresh wait with no time-out tells.
        EXPECT_EQ(wait(e, 0) == kWaitObject0, c.left_set);
        close_handle(e);
    }
}

TEST(KernelEvent, PulseWithNoWaiterIsLost)
{
    for (EventReset r : {EventReset::Auto, EventReset::Manual}) {
        Handle e = create_event(r, false);
        pulse_event(e);
        EXPECT_EQ(wait(e, 0), kWaitTimeout);
        close_handle(e);
    }
}

TEST(KernelEvent, AutoSetWithoutWaiterReleasesExactlyOneLater)
{
    Handle e = create_event(EventReset::Auto, false);
    set_event(e);
    EXPECT_EQ(wait(e, 0), kWaitObject0);
    EXPECT_EQ(wait(e, 0), kWaitTimeout);
    set_event(e);
    reset_event(e);
    EXPECT_EQ(wait(e, 0), kWaitTimeout);
    close_handle(e);
}

TEST(KernelEvent, NamedEventsShareStateAndReport183)
{
    Handle a = create_event(u"EVT_Terminate_SleepThread", EventReset::Auto, false);
    ASSERT_NE(a, kNullHandle);
    EXPECT_EQ(last_error(), kErrorSuccess);
    Handle b = create_event(u"EVT_Terminate_SleepThread", EventReset::Manual, true);
    ASSERT_NE(b, kNullHandle);
    EXPECT_EQ(last_error(), kErrorAlreadyExists);
    EXPECT_NE(a, b);
    // The second create joined the first object: still auto-reset, still clear.
    EXPECT_EQ(wait(b, 0), kWaitTimeout);
    set_event(a);
    EXPECT_EQ(wait(b, 0), kWaitObject0);
    EXPECT_EQ(wait(a, 0), kWaitTimeout);

    Handle opened = open_event(u"EVT_Terminate_SleepThread");
    EXPECT_NE(opened, kNullHandle);
    // A mutex cannot take an event's name.
    EXPECT_EQ(create_mutex(u"EVT_Terminate_SleepThread", false), kNullHandle);
    EXPECT_EQ(last_error(), kErrorInvalidHandle);

    close_handle(a);
    close_handle(b);
    close_handle(opened);
    // Once every handle is closed the name is free again.
    EXPECT_EQ(open_event(u"EVT_Terminate_SleepThread"), kNullHandle);
    Handle c = create_event(u"EVT_Terminate_SleepThread", EventReset::Auto, false);
    EXPECT_EQ(last_error(), kErrorSuccess);
    close_handle(c);
}

// Two threads wait on one named auto event; closing the device sets it once and
// pulses it once, and each thread must wake exactly once.
TEST(KernelEvent, SetThenPulseWakesTwoAutoWaitersOnce)
{
    Handle e = create_event(u"close-test", EventReset::Auto, false);
    Handle e2 = create_event(u"close-test", EventReset::Auto, false);
    std::atomic<int> woken{0};
    std::thread t1([&] {
        if (wait(e, 2000) == kWaitObject0)
            woken++;
    });
    std::thread t2([&] {
        if (wait(e2, 2000) == kWaitObject0)
            woken++;
    });
    let_block(e, 2);
    set_event(e);
    pulse_event(e);
    t1.join();
    t2.join();
    EXPECT_EQ(woken.load(), 2);
    close_handle(e);
    close_handle(e2);
}

TEST(KernelWait, WaitAnyReturnsFirstSignalledAndConsumesOnlyIt)
{
    Handle a = create_event(EventReset::Auto, false);
    Handle b = create_event(EventReset::Auto, false);
    Handle c = create_event(EventReset::Manual, false);
    const Handle hs[] = {a, b, c};
    EXPECT_EQ(wait_any(hs, 0), kWaitTimeout);

    set_event(b);
    set_event(c);
    EXPECT_EQ(wait_any(hs, 0), kWaitObject0 + 1);  // b: first in order that is set
    EXPECT_EQ(wait_any(hs, 0), kWaitObject0 + 2);  // b consumed, c is manual
    EXPECT_EQ(wait(c, 0), kWaitObject0);

    // A waiter blocked on all three is released by the one that gets set.
    reset_event(c);
    std::atomic<uint32_t> got{0};
    std::thread t([&] { got = wait_any(hs, 3000); });
    let_block(c, 1);
    EXPECT_EQ(waiting_threads(a), 1u);  // one waiter, registered on all three
    set_event(a);
    t.join();
    EXPECT_EQ(got.load(), kWaitObject0 + 0);
    EXPECT_EQ(wait(a, 0), kWaitTimeout);
    EXPECT_EQ(waiting_threads(b), 0u);  // released from every object it waited on

    const Handle bad[] = {a, 0x7FFFFFF0u};
    EXPECT_EQ(wait_any(bad, 0), kWaitFailed);
    EXPECT_EQ(last_error(), kErrorInvalidHandle);
    for (Handle h : hs)
        close_handle(h);
}

TEST(KernelWait, TimeoutAndClosedHandles)
{
    Handle e = create_event(EventReset::Manual, false);
    EXPECT_EQ(wait(e, 20), kWaitTimeout);
    EXPECT_TRUE(close_handle(e));
    EXPECT_FALSE(close_handle(e));
    EXPECT_EQ(last_error(), kErrorInvalidHandle);
    EXPECT_FALSE(set_event(e));
    EXPECT_EQ(wait(e, 0), kWaitFailed);
}

TEST(KernelMutex, RecursiveOwnedAndNamed)
{
    Handle m = create_mutex(u"QVRunning", true);
    ASSERT_NE(m, kNullHandle);
    EXPECT_EQ(last_error(), kErrorSuccess);
    Handle again = create_mutex(u"QVRunning", true);
    EXPECT_EQ(last_error(), kErrorAlreadyExists);

    // The owner may take it again; another thread cannot until both are released.
    EXPECT_EQ(wait(m, 0), kWaitObject0);
    std::atomic<uint32_t> other{1};
    std::thread t([&] { other = wait(m, 0); });
    t.join();
    EXPECT_EQ(other.load(), kWaitTimeout);

    EXPECT_TRUE(release_mutex(m));
    EXPECT_TRUE(release_mutex(m));
    EXPECT_FALSE(release_mutex(m));
    EXPECT_EQ(last_error(), kErrorNotOwner);

    std::thread t2([&] {
        other = wait(again, 0);
        // Released by a thread that does not own it: refused.
        std::thread t3([&] { EXPECT_FALSE(release_mutex(m)); });
        t3.join();
        release_mutex(again);
    });
    t2.join();
    EXPECT_EQ(other.load(), kWaitObject0);
    close_handle(m);
    close_handle(again);
}

TEST(KernelMutex, ExcludesUnderContention)
{
    Handle m = create_mutex(false);
    int counter = 0;
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 2000; ++k) {
                ASSERT_EQ(wait(m, kInfinite), kWaitObject0);
                ++counter;
                release_mutex(m);
            }
        });
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(counter, 8000);
    close_handle(m);
}

TEST(KernelCriticalSection, IsRecursive)
{
    CriticalSection cs;
    cs.enter();
    EXPECT_TRUE(cs.try_enter());
    cs.leave();
    std::atomic<bool> got{true};
    std::thread t([&] { got = cs.try_enter(); });
    t.join();
    EXPECT_FALSE(got.load());
    cs.leave();
}

// The times the calling thread has slept so far (its voluntary context switches).
long sleeps_of_this_thread()
{
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_nvcsw;
}

// A waiter released while the releaser keeps the kernel's lock a while is woken when
// the lock is let go, and sleeps once in its wait. One woken at the release would find
// the lock taken and sleep a second time, in every try. (Several released at once may
// meet on the lock among themselves as they go on, so one at a time. A try may sleep
// once more for reasons of its own, a sanitizer's runtime or a page read from the disk,
// so the fewest sleeps of a few tries count.)
TEST(KernelWait, AReleasedWaiterIsWokenWhenTheLockIsLetGo)
{
    for (const EventReset reset : {EventReset::Auto, EventReset::Manual}) {
        long fewest = LONG_MAX;
        for (int attempt = 0; attempt < 5 && fewest != 1; ++attempt) {
            Handle e = create_event(reset, false);
            int released = 0;
            long sleeps = -1;
            std::thread waiter([&] {
                const long before = sleeps_of_this_thread();
                if (wait(e, 10000) == kWaitObject0)
                    released++;
                sleeps = sleeps_of_this_thread() - before;
            });
            let_block(e, 1);
            {
                std::lock_guard lk(kernel::lock());
                kernel::release_waiters(*kernel::find(e), true);
                // Long enough for a thread woken now to run and find the lock taken.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            waiter.join();
            EXPECT_EQ(released, 1);
            fewest = std::min(fewest, sleeps);
            close_handle(e);
        }
        EXPECT_EQ(fewest, 1) << (reset == EventReset::Auto ? "auto" : "manual");
    }
}

// Waiters whose time-out ends just as they are released: each may return, and its
// wait's record go, while the thread that released it is still waking it. Run under the
// sanitizers, a wake-up that outlived its waiter shows.
TEST(KernelWait, WaitersReleasedAsTheyTimeOutLeaveNothingBehind)
{
    Handle e = create_event(EventReset::Auto, false);
    std::atomic<bool> done{false};
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            while (!done.load())
                if (wait(e, 1) == kWaitObject0)
                    released++;
        });
    for (int i = 0; i < 20000 && released.load() < 2000; ++i) {
        set_event(e);
        if (i % 8 == 0)
            std::this_thread::yield();
    }
    done = true;
    for (auto& t : waiters)
        t.join();
    EXPECT_GT(released.load(), 0);
    close_handle(e);
}

}  // namespace
