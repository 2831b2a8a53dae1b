// The kernel clock: the wrapping tick, virtual time for tests, and time-outs that
// follow the installed clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/queue.h"
#include "platform/kernel/sync.h"
#include "stepped_clock.h"

namespace {

using namespace plat;

struct ClockGuard {
    explicit ClockGuard(Clock* c) { set_clock(c); }
    ~ClockGuard() { set_clock(nullptr); }
};

TEST(KernelClock, TickWrapsAndElapsedStaysRight)
{
    VirtualClock vc(0xFFFFFF00ull);
    ClockGuard g(&vc);
    uint32_t start = tick_ms();
    EXPECT_EQ(start, 0xFFFFFF00u);
    sleep_ms(0x200);  // auto-advance: returns at once
    uint32_t now = tick_ms();
    EXPECT_EQ(now, 0x100u);
    EXPECT_EQ(static_cast<uint32_t>(now - start), 0x200u);  // subtraction survives the wrap
    EXPECT_EQ(clock_now_ms(), 0x100000100ull);
}

TEST(KernelClock, LocalTimeFollowsVirtualTime)
{
    VirtualClock vc(0, LocalTime{2024, 2, 3, 28, 23, 59, 59, 500});
    ClockGuard g(&vc);
    vc.advance(600);
    LocalTime t = local_time();
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);  // a leap year
    EXPECT_EQ(t.day_of_week, 4);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.millisecond, 100);
}

TEST(KernelClock, RealLocalTimeIsPlausible)
{
    EXPECT_FALSE(current_clock().is_virtual());
    LocalTime t = local_time();
    EXPECT_GE(t.year, 2024);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    // The tick and the 64-bit count are one clock, and it never runs backwards.
    const uint64_t a = clock_now_ms();
    const uint32_t tick = tick_ms();
    const uint64_t b = clock_now_ms();
    EXPECT_LE(a, b);
    EXPECT_EQ(static_cast<uint32_t>(tick - static_cast<uint32_t>(a)) <= static_cast<uint32_t>(b - a), true);
}

TEST(KernelClock, FileTimesAgreeWithTheCalendar)
{
    struct Case {
        LocalTime fields;
        FileTime time;
    };
    // Expected values from python3: (datetime(...) - datetime(1601, 1, 1)) in 100 ns.
    const Case cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
        {{1980, 1, 2, 1, 0, 0, 0, 0}, 119600064000000000ull},
        {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ull},
    };
    for (const Case& c : cases) {
        FileTime t = 1;
        ASSERT_TRUE(fields_to_file_time(c.fields, &t));
        EXPECT_EQ(t, c.time);
        LocalTime back;
        ASSERT_TRUE(file_time_to_fields(t, &back));
        EXPECT_EQ(back.year, c.fields.year);
        EXPECT_EQ(back.day, c.fields.day);
        EXPECT_EQ(back.day_of_week, c.fields.day_of_week);
        EXPECT_EQ(back.millisecond, c.fields.millisecond);
    }
    FileTime t;
    EXPECT_FALSE(fields_to_file_time({2001, 2, 0, 29, 0, 0, 0, 0}, &t));  // not a leap year
    EXPECT_FALSE(fields_to_file_time({2001, 13, 0, 1, 0, 0, 0, 0}, &t));
    EXPECT_FALSE(fields_to_file_time({2001, 0, 0, 1, 0, 0, 0, 0}, &t));
    EXPECT_LT(compare_file_time(1, 2), 0);

    // Local and UTC file times differ by the host zone's offset, and round-trip.
    setenv("TZ", "Asia/Seoul", 1);
    tzset();
    FileTime local = 0, utc = 0;
    ASSERT_TRUE(file_time_to_local(125963012967890000ull, &local));
    EXPECT_EQ(local - 125963012967890000ull, 9ull * 3600 * 10000000);
    ASSERT_TRUE(local_to_file_time(local, &utc));
    EXPECT_EQ(utc, 125963012967890000ull);
    unsetenv("TZ");
    tzset();
}

// Moves the virtual clock to `to` and waits until every timed wait has seen it.
void move_to(VirtualClock& vc, uint64_t to)
{
    vc.advance(to - vc.now_ms());
    while (!vc.polls_caught_up())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// Waits in real time, generously, for what another thread does after the clock moved.
bool soon(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 10000 && !flag.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

// With a virtual clock, a timed wait or a sleep ends when virtual time reaches its
// bound, however long that takes in real time, and not a millisecond before.
TEST(KernelClock, WaitTimeoutsRunOnTheVirtualClock)
{
    VirtualClock vc(1000);
    vc.set_auto_advance(false);
    ClockGuard g(&vc);
    Handle e = create_event(EventReset::Manual, false);
    std::atomic<uint32_t> result{0};
    std::atomic<bool> done{false};
    std::thread t([&] {
        result = wait(e, 60000);
        done = true;
    });
    // The clock stands still until moved: the wait's bound is 61000.
    while (vc.waiting() == 0)
        std::this_thread::yield();
    move_to(vc, 60999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load()) << "the wait ended before its time";
    move_to(vc, 61000);
    EXPECT_TRUE(soon(done)) << "the wait did not end at its time";
    t.join();
    EXPECT_EQ(result.load(), kWaitTimeout);

    // A sleeping thread with auto-advance off waits for the clock to be moved.
    std::atomic<bool> slept{false};
    std::thread s([&] {
        sleep_ms(5000);
        slept = true;
    });
    while (vc.waiting() == 0)
        std::this_thread::yield();
    move_to(vc, 65999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(slept.load()) << "the sleep ended before its time";
    move_to(vc, 66000);
    EXPECT_TRUE(soon(slept)) << "the sleep did not end at its time";
    s.join();
    close_handle(e);
}

// The stepped clock moves only when every thread has done what was due: threads that
// compute for a while (longer than a step, in real time) between a sleep and a timed
// wait still wake at exact virtual times, and the two never drift apart.
TEST(KernelClock, SteppedClockLetsWorkTakeNoTime)
{
    std::vector<uint64_t> woke[2];
    uint64_t forced = 0;
    {
        qvtest::SteppedClock sc(5000);
        std::thread threads[2];
        for (int k = 0; k < 2; ++k)
            threads[k] = std::thread([&, k] {
                Handle e = create_event(EventReset::Auto, false);
                for (int i = 0; i < 20; ++i) {
                    if (k == 0)
                        sleep_ms(7);
                    else
                        EXPECT_EQ(wait(e, 7), kWaitTimeout);
                    woke[k].push_back(clock_now_ms());
                    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
                    while (std::chrono::steady_clock::now() < until) {}
                }
                close_handle(e);
            });
        for (auto& t : threads)
            t.join();
        forced = sc.forced_steps();
    }
    EXPECT_EQ(forced, 0u);
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(woke[k].size(), 20u);
        for (size_t i = 0; i < 20; ++i)
            EXPECT_EQ(woke[k][i], 5000 + 7 * (i + 1)) << "thread " << k << ", wake-up " << i;
    }
}

}  // namespace
