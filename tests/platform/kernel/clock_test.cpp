// The kernel clock: the wrapping tick, virtual time for tests, and time-outs that
// follow the installed clock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <chrono>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/clock_mutex.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/queue.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/trace/trace.h"
#include "stepped_clock.h"

extern "C" const char __executable_start;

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

// wait(h, timeout) on a thread of its own; constructed once the wait is in place.
struct ThreadWait {
    std::atomic<uint32_t> result{0};
    std::atomic<bool> done{false};
    std::thread thread;
    ThreadWait(VirtualClock& vc, Handle h, uint32_t timeout_ms)
        : thread([this, h, timeout_ms] {
              result = wait(h, timeout_ms);
              done = true;
          })
    {
        while (vc.waiting() == 0)
            std::this_thread::yield();
    }
    uint32_t end()
    {
        thread.join();
        return result;
    }
};

// With a virtual clock, a timed wait or a sleep ends when virtual time reaches its
// bound, however long that takes in real time, and not a millisecond before.
TEST(KernelClock, WaitTimeoutsRunOnTheVirtualClock)
{
    VirtualClock vc(1000);
    vc.set_auto_advance(false);
    ClockGuard g(&vc);
    Handle e = create_event(EventReset::Manual, false);
    // The clock stands still until moved: the wait's bound is 61000.
    ThreadWait t(vc, e, 60000);
    move_to(vc, 60999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(t.done.load()) << "the wait ended before its time";
    move_to(vc, 61000);
    EXPECT_TRUE(soon(t.done)) << "the wait did not end at its time";
    EXPECT_EQ(t.end(), kWaitTimeout);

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

// A clock ends (a test's fixture) while a thread counted on it has yet to run its first
// line: the end waits for the thread to enter, so that it never reaches a clock that is
// gone, nor the next one made in the same place (the next test's fixture).
TEST(KernelClock, AnEndingClockWaitsForTheThreadsCountedOnItThatHaveYetToEnter)
{
    alignas(VirtualClock) unsigned char place[sizeof(VirtualClock)];
    auto* first = new (place) VirtualClock(1000);
    set_clock(first);
    const CountedThread counted = clock_counted_thread();
    set_clock(nullptr);

    std::atomic<bool> go{false}, ended{false};
    bool ended_when_entered = true;
    std::thread late([&] {
        while (!go)
            std::this_thread::yield();
        ClockThread in(counted);
        ended_when_entered = ended.load();
    });
    std::thread ender([&] {
        first->~VirtualClock();
        ended = true;
    });
    // Time for the clock to end first, were it not to wait; then the next one takes its
    // place before the thread starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    VirtualClock* next = ended ? new (place) VirtualClock(5000) : nullptr;
    go = true;
    late.join();
    ender.join();
    EXPECT_FALSE(ended_when_entered) << "the thread entered a clock that had ended";
    EXPECT_EQ(next, nullptr) << "the clock ended before the thread counted on it entered";
    if (next)
        next->~VirtualClock();
}

// A thread that entered a clock and lives on (a thread the program keeps for the process)
// does not hold the clock's end; when it leaves afterwards, it no longer reaches it.
TEST(KernelClock, AThreadLeavingAClockThatEndedDoesNotReachIt)
{
    alignas(VirtualClock) unsigned char place[sizeof(VirtualClock)];
    auto* clock = new (place) VirtualClock(1000);
    set_clock(clock);
    const CountedThread counted = clock_counted_thread();
    set_clock(nullptr);

    std::atomic<bool> entered{false}, leave{false};
    std::thread lives_on([&] {
        ClockThread in(counted);
        entered = true;
        while (!leave)
            std::this_thread::yield();
    });
    while (!entered)
        std::this_thread::yield();
    clock->~VirtualClock();
    std::memset(place, 0xA5, sizeof place);  // what is left of it is no clock at all
    leave = true;
    lives_on.join();
    EXPECT_EQ(clock_thread_counted(), nullptr);
}

}  // namespace

// ---- The driven clock: a discrete-event run ----

namespace driven {

// What the threads of a run saw: (virtual time, what happened), in order.
struct Log {
    std::mutex mu;
    std::vector<std::pair<uint64_t, std::string>> lines;
    void add(const std::string& what)
    {
        std::lock_guard lk(mu);
        lines.emplace_back(clock_now_ms(), what);
    }
};

// Two workers that hand a token to and fro through auto-reset events, each doing a
// stretch of real work (time must not move under it), sleeping and waiting with
// bounds; a third waits for a message through a queue. Returns what happened when.
std::vector<std::pair<uint64_t, std::string>> run_ping_pong(VirtualClock& vc, int rounds)
{
    Log log;
    // The test's thread is one of the run's while it starts the others, so that time
    // cannot move before they are all under way.
    clock_thread_enter(clock_counted_thread());
    Handle ping = create_event(EventReset::Auto, false);
    Handle pong = create_event(EventReset::Auto, false);
    std::atomic<int> moved_while_working{0};
    auto work = [&] {
        // Real time passes, virtual time does not: every counted thread is not waiting.
        const uint64_t before = clock_now_ms();
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
        while (std::chrono::steady_clock::now() < until) {
        }
        if (clock_now_ms() != before)
            ++moved_while_working;
    };
    Handle a = create_thread(
        [&]() -> uint32_t {
            for (int i = 0; i < rounds; ++i) {
                sleep_ms(7);
                work();
                log.add("a sets ping");
                set_event(ping);
                if (wait(pong, 1000) != kWaitObject0)
                    log.add("a: no pong");
            }
            return 0;
        },
        ThreadStart::Running);
    Handle b = create_thread(
        [&]() -> uint32_t {
            for (int i = 0; i < rounds; ++i) {
                // Times out twice a round (5 ms bounds against a 7 ms sleep), then is
                // woken by the event.
                while (wait(ping, 5) == kWaitTimeout)
                    log.add("b: ping not yet");
                work();
                sleep_ms(3);
                log.add("b sets pong");
                set_event(pong);
            }
            return 0;
        },
        ThreadStart::Suspended);
    resume_thread(b);
    // Nothing due for a long time: the clock jumps there when both are waiting.
    Handle c = create_thread(
        [&]() -> uint32_t {
            sleep_ms(100000);
            log.add("c woke");
            return 0;
        },
        ThreadStart::Running);
    const Handle all[] = {a, b, c};
    for (Handle h : all) {
        EXPECT_EQ(wait(h, kInfinite), kWaitObject0);
        close_handle(h);
    }
    clock_thread_exit();
    close_handle(ping);
    close_handle(pong);
    EXPECT_EQ(moved_while_working.load(), 0) << "the clock moved while a thread worked";
    EXPECT_EQ(vc.stalls(), 0u);
    (void)vc;
    return log.lines;
}

}  // namespace driven

// Time moves only when every counted thread waits, and then straight to the earliest
// deadline: the same run gives the same times, whatever the machine's speed.
TEST(KernelClockDriven, MovesOnlyWhenEveryThreadWaitsToTheEarliestDeadline)
{
    std::vector<std::pair<uint64_t, std::string>> first;
    for (int run = 0; run < 2; ++run) {
        VirtualClock vc(1000);
        vc.set_driven(true);
        ClockGuard g(&vc);
        auto lines = driven::run_ping_pong(vc, 20);
        ASSERT_FALSE(lines.empty());
        // Round one: b times out at 1005, a sets ping at 1007 (b wakes at once), b
        // sets pong at 1010; round two starts with a's sleep to 1017.
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], std::make_pair(uint64_t(1005), std::string("b: ping not yet")));
        EXPECT_EQ(lines[1], std::make_pair(uint64_t(1007), std::string("a sets ping")));
        EXPECT_EQ(lines[2], std::make_pair(uint64_t(1010), std::string("b sets pong")));
        EXPECT_EQ(lines[3].first, 1015u);
        // c's long sleep ends at its own time, after the others are done.
        EXPECT_EQ(lines.back(), std::make_pair(uint64_t(101000), std::string("c woke")));
        EXPECT_EQ(vc.now_ms(), 101000u);
        if (run == 0)
            first = lines;
        else
            EXPECT_EQ(lines, first) << "two runs of the same threads saw different times";
    }
}

// Threads that wait on each other for ever (no deadline anywhere) must not make the
// clock jump, and a wait with no bound is woken by the thread that signals it even
// though the clock has nowhere to go meanwhile.
TEST(KernelClockDriven, WaitsForEverAreWokenNotSkipped)
{
    VirtualClock vc(0);
    vc.set_driven(true);
    ClockGuard g(&vc);
    Handle e = create_event(EventReset::Manual, false);
    MsgQueueOptions qo;
    qo.max_messages = 4;
    qo.max_message_size = 16;
    const Handle q_read = create_msg_queue(qo);
    const Handle q_write = open_msg_queue(current_process_id(), q_read, false);
    std::atomic<uint64_t> got_at{0};
    Handle reader = create_thread(
        [&]() -> uint32_t {
            uint8_t buf[16];
            uint32_t n = 0, flags = 0;
            if (read_msg_queue(q_read, buf, sizeof buf, &n, kInfinite, &flags))
                got_at = clock_now_ms();
            return 0;
        },
        ThreadStart::Running);
    Handle waiter = create_thread(
        [&]() -> uint32_t {
            wait(e, kInfinite);
            const uint8_t msg[4] = {1, 2, 3, 4};
            sleep_ms(250);
            write_msg_queue(q_write, msg, sizeof msg, kInfinite, 0);
            return 0;
        },
        ThreadStart::Running);
    // Both wait for ever now; the clock must stand still however long that lasts.
    while (vc.waiting() < 2)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(vc.now_ms(), 0u);
    set_event(e);  // from a thread the clock does not count
    EXPECT_EQ(wait(reader, 10000), kWaitObject0) << "deadlock: the reader was never woken";
    EXPECT_EQ(wait(waiter, 10000), kWaitObject0);
    EXPECT_EQ(got_at.load(), 250u);
    for (Handle h : {reader, waiter, e, q_read, q_write})
        close_handle(h);
}

// A counted thread asleep in the system on a plain mutex (whose holder, here the test,
// is outside the run) lets time move: it cannot go on until something else happens.
// One that keeps running outside the clock holds time still, until the stall limit.
TEST(KernelClockDriven, BlockedThreadsLetTimeMoveRunningOnesHoldItUntilTheStallLimit)
{
    VirtualClock vc(0);
    vc.set_driven(true);
    ClockGuard g(&vc);
    std::mutex outside;
    std::unique_lock held(outside);
    // The test's thread is counted while it starts each pair, so that time cannot move
    // before both are under way.
    clock_thread_enter(clock_counted_thread());
    auto sleeper = [] {
        return create_thread(
            [] {
                sleep_ms(10);
                return 0u;
            },
            ThreadStart::Running);
    };
    Handle s1 = sleeper();
    Handle blocked = create_thread(
        [&]() -> uint32_t {
            std::lock_guard lk(outside);
            return 0;
        },
        ThreadStart::Running);
    clock_thread_exit();
    EXPECT_EQ(wait(s1, 30000), kWaitObject0);
    EXPECT_EQ(vc.now_ms(), 10u);
    EXPECT_EQ(vc.stalls(), 0u) << "a thread asleep on a lock held time still";
    held.unlock();
    EXPECT_EQ(wait(blocked, 10000), kWaitObject0);

    std::atomic<bool> go{false};
    clock_thread_enter(clock_counted_thread());
    Handle s2 = sleeper();
    Handle spinner = create_thread(
        [&]() -> uint32_t {
            while (!go.load())
                std::this_thread::yield();
            return 0;
        },
        ThreadStart::Running);
    clock_thread_exit();
    EXPECT_EQ(wait(s2, 30000), kWaitObject0);
    EXPECT_EQ(vc.stalls(), 1u) << "the clock moved under a running thread before the stall limit";
    go = true;
    EXPECT_EQ(wait(spinner, 10000), kWaitObject0);
    for (Handle h : {s1, blocked, s2, spinner})
        close_handle(h);
}

namespace turns {

// Workers that meet at the same virtual milliseconds: each sleeps, waits on a shared
// manual event with a bound, writes a line and bumps a shared count, each with a
// stretch of real work of its own length (a different length each run). Returns the
// lines in the order written and the most counted threads ever seen running at once.
struct Outcome {
    std::vector<std::pair<uint64_t, std::string>> lines;
    int most_running = 0;
};

Outcome run_workers(unsigned seed)
{
    VirtualClock vc(0);
    vc.set_driven(true);
    ClockGuard g(&vc);
    driven::Log log;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    int shared = 0;  // read and written by turns only: no lock
    Handle go = create_event(EventReset::Manual, false);
    auto busy = [&](unsigned n) {
        const int now = ++running;
        for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50 + n % 400);
        while (std::chrono::steady_clock::now() < until) {
        }
        --running;
    };
    clock_thread_enter(clock_counted_thread());
    std::vector<Handle> workers;
    for (int k = 0; k < 4; ++k)
        workers.push_back(create_thread(
            [&, k]() -> uint32_t {
                unsigned n = seed * 7919u + unsigned(k) * 104729u;
                for (int i = 0; i < 12; ++i) {
                    n = n * 1103515245u + 12345u;
                    busy(n >> 8);
                    if (k % 2 == 0)
                        sleep_ms(k == 0 ? 10 : 5);
                    else if (wait(go, 10) == kWaitObject0)
                        sleep_ms(10);
                    busy(n >> 16);
                    log.add(std::string(1, char('a' + k)) + std::to_string(shared++));
                    if (k == 2 && i == 3)
                        set_event(go);
                    if (k == 3 && i % 4 == 0)
                        sleep_ms(0);  // a yield: the others go first, time stands still
                }
                return 0;
            },
            ThreadStart::Running));
    clock_thread_exit();
    for (Handle h : workers) {
        EXPECT_EQ(wait(h, 60000), kWaitObject0);
        close_handle(h);
    }
    close_handle(go);
    EXPECT_EQ(vc.stalls(), 0u);
    EXPECT_EQ(vc.adrift(), 0u);
    return {log.lines, most.load()};
}

}  // namespace turns

// On the driven clock the counted threads take turns: never two run at once, and work
// due at the same virtual millisecond runs in the order the threads were counted, so
// that runs with different real timings write the same lines at the same times.
TEST(KernelClockDriven, CountedThreadsTakeTurnsInTheOrderTheyWereCounted)
{
    const turns::Outcome first = turns::run_workers(1);
    EXPECT_EQ(first.most_running, 1) << "two counted threads ran at once";
    ASSERT_EQ(first.lines.size(), 48u);
    // At 10 ms all four are due: a (the first counted) writes first, then b (its wait
    // timed out), c (sleeping 5 ms, due at 5 and 10), then d.
    EXPECT_EQ(first.lines[0], std::make_pair(uint64_t(5), std::string("c0")));
    EXPECT_EQ(first.lines[1], std::make_pair(uint64_t(10), std::string("a1")));
    EXPECT_EQ(first.lines[2], std::make_pair(uint64_t(10), std::string("b2")));
    EXPECT_EQ(first.lines[3], std::make_pair(uint64_t(10), std::string("c3")));
    EXPECT_EQ(first.lines[4], std::make_pair(uint64_t(10), std::string("d4")));
    for (unsigned seed = 2; seed <= 4; ++seed) {
        const turns::Outcome again = turns::run_workers(seed);
        EXPECT_EQ(again.most_running, 1);
        EXPECT_EQ(again.lines, first.lines) << "run " << seed << " differs from the first";
    }
}

// A lock held across a wait (a stopper holding it while it waits for a thread to end):
// the thread that finds it taken waits for it in its turns, so the clock never has to
// take the turn from a thread asleep in the system, and the lock is recursive.
TEST(KernelClockDriven, AClockLockHeldAcrossAWaitIsWaitedForInTurn)
{
    VirtualClock vc(0);
    vc.set_driven(true);
    ClockGuard g(&vc);
    ClockRecursiveMutex lock;
    std::vector<std::pair<uint64_t, std::string>> lines;  // written in turns only
    clock_thread_enter(clock_counted_thread());
    Handle holder = create_thread(
        [&]() -> uint32_t {
            std::lock_guard outer(lock);
            std::lock_guard inner(lock);
            lines.emplace_back(clock_now_ms(), "holder has it");
            sleep_ms(30);
            lines.emplace_back(clock_now_ms(), "holder lets go");
            return 0;
        },
        ThreadStart::Running);
    Handle taker = create_thread(
        [&]() -> uint32_t {
            sleep_ms(5);
            EXPECT_FALSE(lock.try_lock());
            std::lock_guard lk(lock);
            lines.emplace_back(clock_now_ms(), "taker has it");
            return 0;
        },
        ThreadStart::Running);
    clock_thread_exit();
    EXPECT_EQ(wait(holder, 30000), kWaitObject0);
    EXPECT_EQ(wait(taker, 30000), kWaitObject0);
    const std::vector<std::pair<uint64_t, std::string>> want = {
        {0, "holder has it"}, {30, "holder lets go"}, {30, "taker has it"}};
    EXPECT_EQ(lines, want);
    EXPECT_EQ(vc.adrift(), 0u) << "a thread waiting for the lock was asleep outside the clock";
    EXPECT_EQ(vc.stalls(), 0u);
    close_handle(holder);
    close_handle(taker);
}

// A counted thread whose turn it is joins a thread the clock does not count, which
// keeps the processor for a while before it ends (as a thread ending does on a busy
// machine, between leaving the clock and its end): the joiner is asleep in the system
// meanwhile, but it waits for something on its way, not for the clock. It keeps its
// turn, and time does not move under it.
TEST(KernelClockDriven, AThreadJoiningOneThatIsEndingKeepsItsTurn)
{
    VirtualClock vc(0);
    vc.set_driven(true);
    ClockGuard g(&vc);
    clock_thread_enter(clock_counted_thread());
    std::atomic<uint64_t> woke_at{0};
    // Parked for its turn, it watches the joiner; once it has the turn its sleep is
    // the earliest thing due.
    Handle sleeper = create_thread(
        [&]() -> uint32_t {
            sleep_ms(1000);
            woke_at = clock_now_ms();
            return 0;
        },
        ThreadStart::Running);
    std::thread ending([] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    ending.join();
    EXPECT_EQ(vc.now_ms(), 0u) << "time moved while the thread whose turn it was joined an ending thread";
    EXPECT_EQ(vc.adrift(), 0u) << "the joiner lost its turn";
    clock_thread_exit();
    EXPECT_EQ(wait(sleeper, 30000), kWaitObject0);
    EXPECT_EQ(woke_at.load(), 1000u);
    EXPECT_EQ(vc.stalls(), 0u);
    close_handle(sleeper);
}

namespace ending_between {

// A thread the clock does not count, asleep on a pipe until the watch wakes it.
std::atomic<long> g_tid{0};
int g_pipe[2] = {-1, -1};

// Run by the watch between its look at the joiner (asleep) and its look at the others:
// the thread it joins wakes, ends and wakes the joiner meanwhile.
void end_the_joined()
{
    VirtualClock::set_watch_probe(nullptr);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], "x", 1);
    const std::string task = "/proc/self/task/" + std::to_string(g_tid.load());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::access(task.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace ending_between

// The same when the joined thread ends while the clock looks: it was asleep when the
// clock saw the joiner asleep, and gone (having woken the joiner) when it looked for a
// thread on its way. The joiner is on its way then, not asleep outside the clock: it
// keeps its turn.
TEST(KernelClockDriven, AThreadJoiningOneThatEndsWhileTheClockLooksKeepsItsTurn)
{
    using namespace ending_between;
    ASSERT_EQ(::pipe(g_pipe), 0);
    VirtualClock vc(0);
    vc.set_driven(true);
    ClockGuard g(&vc);
    clock_thread_enter(clock_counted_thread());
    std::atomic<uint64_t> woke_at{0};
    Handle sleeper = create_thread(
        [&]() -> uint32_t {
            sleep_ms(1000);
            woke_at = clock_now_ms();
            return 0;
        },
        ThreadStart::Running);
    std::atomic<bool> reading{false};
    std::thread ending([&reading] {
        g_tid = long(::syscall(SYS_gettid));
        reading = true;
        char c = 0;
        [[maybe_unused]] const ssize_t n = ::read(g_pipe[0], &c, 1);
    });
    while (!reading.load())
        std::this_thread::yield();
    VirtualClock::set_watch_probe(end_the_joined);
    ending.join();
    VirtualClock::set_watch_probe(nullptr);
    EXPECT_EQ(vc.now_ms(), 0u) << "time moved while the thread whose turn it was joined an ending thread";
    EXPECT_EQ(vc.adrift(), 0u) << "the joiner lost its turn";
    clock_thread_exit();
    EXPECT_EQ(wait(sleeper, 30000), kWaitObject0);
    EXPECT_EQ(woke_at.load(), 1000u);
    close_handle(sleeper);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
}

namespace {

// A lock of the program's statics, held by the test outside the run.
std::mutex g_held_outside;

// Where the blocked thread waits: a call of its own, to be found on its stack.
[[gnu::noinline]] void take_the_held_lock()
{
    std::lock_guard lk(g_held_outside);
    asm volatile("" ::: "memory");  // no tail call: this frame stays on the stack
}

}  // namespace

// A counted thread asleep in the system on a static lock loses its turn, and the debug
// log says which thread and where the lock lies in the image, so that a run whose
// order was lost names the lock held across a wait.
TEST(KernelClockDriven, AThreadThatLosesItsTurnAsleepOutsideTheClockIsNamedWithItsLock)
{
    trace::enable(true);
    trace::clear();
    set_debug_quiet(true);
    VirtualClock vc(0);
    vc.set_driven(true);
    ClockGuard g(&vc);
    std::unique_lock held(g_held_outside);
    clock_thread_enter(clock_counted_thread());
    Handle sleeper = create_thread(
        [] {
            sleep_ms(10);
            return 0u;
        },
        ThreadStart::Running);
    Handle blocked = create_thread(
        []() -> uint32_t {
            pthread_setname_np(pthread_self(), "held-outside");
            take_the_held_lock();
            return 0;
        },
        ThreadStart::Running);
    clock_thread_exit();
    EXPECT_EQ(wait(sleeper, 30000), kWaitObject0);
    held.unlock();
    EXPECT_EQ(wait(blocked, 10000), kWaitObject0);
    set_debug_quiet(false);
    EXPECT_GE(vc.adrift(), 1u);
    std::string said;
    for (const trace::Entry& e : trace::entries("debug"))
        if (e.text.find("lost its turn") != std::string::npos)
            said = e.text;
    trace::enable(false);
    char at[48];
    std::snprintf(at, sizeof at, "image+0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&g_held_outside) -
                                                  reinterpret_cast<uintptr_t>(&__executable_start)));
    EXPECT_NE(said.find("'held-outside'"), std::string::npos) << said;
    EXPECT_NE(said.find("system call " + std::to_string(SYS_futex) + " on " + at), std::string::npos) << said;
    // The return addresses on its stack name the call it waits in: one lies in
    // take_the_held_lock (a few dozen bytes long), after its start.
    const auto fn = reinterpret_cast<uintptr_t>(&take_the_held_lock) - reinterpret_cast<uintptr_t>(&__executable_start);
    bool in_fn = false;
    const size_t from = said.find("called from ");
    for (size_t at = said.find("image+0x", from); from != std::string::npos && at != std::string::npos;
         at = said.find("image+0x", at + 1)) {
        const uintptr_t offset = std::strtoull(said.c_str() + at + 8, nullptr, 16);
        in_fn = in_fn || (offset > fn && offset < fn + 96);
    }
    EXPECT_TRUE(in_fn) << "take_the_held_lock at image+0x" << std::hex << fn << " is not among " << said;
    close_handle(sleeper);
    close_handle(blocked);
}

// A counted thread that waits for another program (here: reads a pipe that the test,
// outside the run, writes after a while of real time) keeps its turn while the system
// has it asleep: time stands still until it has its answer, and the order holds.
TEST(KernelClockDriven, AThreadWaitingForAnotherProgramKeepsItsTurn)
{
    VirtualClock vc(0);
    vc.set_driven(true);
    ClockGuard g(&vc);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::atomic<uint64_t> answered_at{~uint64_t(0)}, woke_at{0};
    std::atomic<bool> reading{false};
    clock_thread_enter(clock_counted_thread());
    Handle sleeper = create_thread(
        [&] {
            sleep_ms(10);
            woke_at = clock_now_ms();
            return 0u;
        },
        ThreadStart::Running);
    Handle reader = create_thread(
        [&]() -> uint32_t {
            const ClockOutsideWait outside;
            reading = true;
            char c = 0;
            [[maybe_unused]] const ssize_t n = ::read(fds[0], &c, 1);
            answered_at = clock_now_ms();
            return 0;
        },
        ThreadStart::Running);
    clock_thread_exit();
    while (!reading.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(vc.now_ms(), 0u) << "time moved while a thread waited for another program";
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_EQ(wait(reader, 30000), kWaitObject0);
    EXPECT_EQ(wait(sleeper, 30000), kWaitObject0);
    EXPECT_EQ(answered_at.load(), 0u);
    EXPECT_EQ(woke_at.load(), 10u);
    EXPECT_EQ(vc.adrift(), 0u) << "the thread waiting for another program lost its turn";
    ::close(fds[0]);
    ::close(fds[1]);
    close_handle(sleeper);
    close_handle(reader);
}

// An event with a pump: the thread that blocks on it calls the pump first and then
// sleeps only until the pump's next time, so the producer needs no thread of its own.
// A look (time-out 0) never calls it; the caller's own time-out still holds.
TEST(KernelClock, APumpedEventIsSetByItsWaiterAtThePumpsTime)
{
    VirtualClock vc(1000);
    vc.set_auto_advance(false);
    ClockGuard g(&vc);
    Handle e = create_event(EventReset::Auto, false);
    // Sets the event from 1100 on; before that says how long until then.
    std::atomic<int> calls{0};
    std::atomic<std::thread::id> caller{};
    ASSERT_TRUE(set_event_pump(e, [&]() -> uint32_t {
        ++calls;
        caller = std::this_thread::get_id();
        const uint64_t now = clock_now_ms();
        if (now >= 1100) {
            set_event(e);
            return kInfinite;
        }
        return uint32_t(1100 - now);
    }));
    EXPECT_EQ(wait(e, 0), kWaitTimeout);
    EXPECT_EQ(calls.load(), 0) << "a look called the pump";

    // The caller's time-out (1050) comes before the pump's time.
    ThreadWait early(vc, e, 50);
    move_to(vc, 1050);
    EXPECT_TRUE(soon(early.done));
    EXPECT_EQ(early.end(), kWaitTimeout);
    EXPECT_EQ(calls.load(), 1);

    ThreadWait pumped(vc, e, 60000);
    move_to(vc, 1099);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(pumped.done.load()) << "the wait ended before the pump's time";
    move_to(vc, 1100);
    EXPECT_TRUE(soon(pumped.done)) << "the waiter did not pump at the pump's time";
    const std::thread::id waiter = pumped.thread.get_id();
    EXPECT_EQ(pumped.end(), kWaitObject0);
    EXPECT_EQ(caller.load(), waiter) << "the pump ran on another thread than the waiter";
    EXPECT_EQ(calls.load(), 3);  // one by the first wait, two by this one: at its start and at 1100

    // Without its pump the event is a plain one again.
    ASSERT_TRUE(set_event_pump(e, nullptr));
    ThreadWait plain(vc, e, 10);
    move_to(vc, 1110);
    EXPECT_TRUE(soon(plain.done));
    EXPECT_EQ(plain.end(), kWaitTimeout);
    EXPECT_EQ(calls.load(), 3);
    close_handle(e);
    EXPECT_FALSE(set_event_pump(e, nullptr));
}
