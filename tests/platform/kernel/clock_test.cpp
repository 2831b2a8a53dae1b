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
