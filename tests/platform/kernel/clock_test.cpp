// The kernel clock: the wrapping tick, virtual time for tests, and time-outs that
// follow the installed clock.
#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/queue.h"
#include "platform/kernel/sync.h"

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
    LocalTime t = local_time();
    EXPECT_GE(t.year, 2024);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    uint32_t a = tick_ms();
    sleep_ms(20);
    EXPECT_GE(static_cast<uint32_t>(tick_ms() - a), 20u);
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

// Moves the virtual clock in steps until done() holds; returns the virtual time at
// which it did, relative to `from` (or UINT64_MAX when it never did). Before that
// moment done() must not hold, whatever the threads' scheduling.
template <class Done>
uint64_t advance_until(VirtualClock& vc, uint64_t from, uint64_t step, Done done)
{
    for (int i = 0; i < 2000; ++i) {
        if (done())
            return vc.now_ms() - from;
        vc.advance(step);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return UINT64_MAX;
}

// With a virtual clock, a timed wait ends when virtual time passes its bound, however
// long that takes in real time, and not before.
TEST(KernelClock, WaitTimeoutsRunOnTheVirtualClock)
{
    VirtualClock vc(1000);
    vc.set_auto_advance(false);
    ClockGuard g(&vc);
    Handle e = create_event(EventReset::Manual, false);
    std::atomic<uint32_t> result{0};
    std::atomic<bool> done{false};
    std::atomic<uint64_t> start{0};
    std::thread t([&] {
        start = clock_now_ms();
        result = wait(e, 60000);
        done = true;
    });
    while (start.load() == 0)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());  // no virtual time has passed
    uint64_t waited = advance_until(vc, start, 500, [&] { return done.load(); });
    t.join();
    EXPECT_EQ(result.load(), kWaitTimeout);
    EXPECT_GE(waited, 60000u);
    EXPECT_LT(waited, 120000u);

    // A sleeping thread with auto-advance off waits for the clock to be moved.
    std::atomic<bool> slept{false};
    start = 0;
    std::thread s([&] {
        start = clock_now_ms();
        sleep_ms(5000);
        slept = true;
    });
    while (start.load() == 0)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(slept.load());
    waited = advance_until(vc, start, 100, [&] { return slept.load(); });
    s.join();
    EXPECT_GE(waited, 5000u);
    EXPECT_LT(waited, 100000u);
    close_handle(e);
}

}  // namespace
