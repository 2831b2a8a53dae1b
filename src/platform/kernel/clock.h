// Time: the millisecond tick, sleep and local time, all from one replaceable clock.
//
// The program reads time only through these calls. Tests install a VirtualClock, so
// that minutes of timers run at once and the tick can start just before it wraps.
// Timed waits on kernel objects (sync.h, queue.h) and wait_on_clock() use the same
// clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <set>
#include <mutex>

namespace plat {

// Local calendar time (the fields the program shows and stores).
struct LocalTime {
    uint16_t year = 1980;
    uint16_t month = 1;        // 1..12
    uint16_t day_of_week = 2;  // 0 = Sunday
    uint16_t day = 1;          // 1..31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t millisecond = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds since an arbitrary start.
    virtual uint64_t now_ms() = 0;
    virtual LocalTime local_now() = 0;
    virtual void sleep_ms(uint32_t ms) = 0;
    // A virtual clock only moves when told; waits on it poll instead of blocking.
    virtual bool is_virtual() const { return false; }
    // A virtual clock that moves by itself when every thread waits (see VirtualClock):
    // waits on it may wait for their conditions as on the real clock.
    virtual bool is_driven() { return false; }
    // A timed wait that polls a virtual clock says so (with its bound) while it lasts,
    // and reads the time through polled_now(), so that whoever moves the clock can tell
    // when every such wait has seen the move (see VirtualClock::polls_caught_up()).
    // begin_poll() gives the wait's id and sets *deadline to now + timeout_ms.
    // A wait of kInfinite (0xFFFFFFFF) has no bound: *deadline is UINT64_MAX. wake(cv),
    // when given, rouses the waiting thread for a fresh look (see VirtualClock's driven
    // mode); the wait reads poll_epoch() before each look and hands it to polled_now().
    virtual uint64_t begin_poll(uint32_t timeout_ms, uint64_t* deadline, void (*wake)(void*) = nullptr,
                                void* cv = nullptr)
    {
        (void)wake, (void)cv;
        *deadline = timeout_ms == 0xFFFFFFFFu ? UINT64_MAX : now_ms() + timeout_ms;
        return 0;
    }
    virtual uint64_t poll_epoch() { return 0; }
    virtual uint64_t polled_now(uint64_t /*poll*/, uint64_t /*epoch*/ = UINT64_MAX) { return now_ms(); }
    virtual void end_poll(uint64_t /*poll*/) {}
    // The program's threads, for a clock that moves when all of them wait: the creator
    // counts a thread before it lets it run (add_thread), so that time cannot move while
    // it is on its way; the thread then says it is the one counted (clock_thread_enter)
    // and, when it ends, leaves (clock_thread_exit).
    virtual void add_thread() {}
    virtual void thread_entered() {}
    virtual void remove_thread() {}
};

// The milliseconds tick: 32 bits, wraps after 49.7 days. Compare ticks by
// subtraction ((uint32_t)(now - then) >= period), never by "<".
uint32_t tick_ms();
// The clock's full 64-bit milliseconds (never wraps).
uint64_t clock_now_ms();
// Sleeps on the kernel clock. 0 yields the processor.
void sleep_ms(uint32_t ms);
LocalTime local_time();

// File times: 100-nanosecond intervals since 1601-01-01 00:00, as stored times
// (such as the phone's call start time) carry them. Calendar fields and file times
// convert without a zone; the local <-> UTC shift is the host's zone at that time.
using FileTime = uint64_t;
// False for fields outside the calendar (month 13, day 31 of April, ...).
bool fields_to_file_time(const LocalTime& fields, FileTime* out);
bool file_time_to_fields(FileTime time, LocalTime* out);
bool file_time_to_local(FileTime utc, FileTime* local);
bool local_to_file_time(FileTime local, FileTime* utc);
inline int compare_file_time(FileTime a, FileTime b) { return a < b ? -1 : a > b ? 1 : 0; }

// The calling thread is one of the program's threads, counted on `clock` (by its
// add_thread()) until clock_thread_exit(). Its waits on that clock say so.
void clock_thread_enter(Clock* clock);
void clock_thread_exit();
// The clock the calling thread is counted on (nullptr: none).
Clock* clock_thread_counted();
// A thread the program starts by itself (not through create_thread): counted on the
// current clock from the constructor, which the creator runs, to the destructor, which
// the thread runs as it ends. Use: `auto t = clock_counted_thread(); std::thread([t]{
// ClockThread in(t); ... })`.
class ClockThread {
public:
    explicit ClockThread(Clock* clock) : m_clock(clock) { clock_thread_enter(clock); }
    ~ClockThread() { clock_thread_exit(); }
    ClockThread(const ClockThread&) = delete;
    ClockThread& operator=(const ClockThread&) = delete;

private:
    Clock* m_clock;
};
// Counts one more thread on the current clock and gives the clock for its ClockThread.
Clock* clock_counted_thread();

// The clock QV_CLOCK chooses for a run that may be virtual (the headless one): "real"
// keeps the machine's time; anything else (or nothing) a driven VirtualClock, made
// once and kept for the process, installed by this call. Returns the clock installed.
Clock& install_run_clock(bool virtual_by_default);

// Installs a clock (tests); nullptr restores the real one. The clock must outlive
// its use; install it before starting threads that read time.
void set_clock(Clock* clock);
Clock& current_clock();

// A clock that moves only when advanced. By default sleep_ms() advances it by the
// time slept and returns at once; with auto-advance off, sleep_ms() blocks until
// another thread advances the clock far enough.
//
// Driven (set_driven): a discrete-event run. The clock moves by itself, straight to the
// earliest deadline of the sleeps and timed waits in progress, at the moment every
// counted thread waits on it and every wait has looked at its condition since the last
// thing happened (a thread came to wait, or the clock moved). Work never overlaps a
// move, so a run follows the same virtual times however slow the machine is. A counted
// thread outside the clock that the system has asleep (on a plain mutex whose holder
// waits on the clock) counts as waiting once every such thread has been so for
// kBlockedMs of real time. Any other thread outside the clock holds time still; if that
// lasts kStallMs of real time the clock moves all the same and counts it (stalls()).
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(uint64_t start_ms = 0, LocalTime local_at_start = {2026, 1, 4, 1});
    uint64_t now_ms() override;
    LocalTime local_now() override;
    void sleep_ms(uint32_t ms) override;
    bool is_virtual() const override { return true; }

    void advance(uint64_t ms);
    void set_local(LocalTime t);  // the local time at this very moment
    void set_auto_advance(bool on);

    void set_driven(bool on);
    bool is_driven() override;
    void add_thread() override;
    void thread_entered() override;
    void remove_thread() override;
    // Times the driven clock moved while a counted thread was still running.
    uint64_t stalls();
    static constexpr uint32_t kStallMs = 2000;
    // How long every counted thread outside the clock must have been asleep in the
    // system (on a lock another thread holds across a wait) before time moves for it.
    static constexpr uint32_t kBlockedMs = 5;

    uint64_t begin_poll(uint32_t timeout_ms, uint64_t* deadline, void (*wake)(void*) = nullptr,
                        void* cv = nullptr) override;
    uint64_t poll_epoch() override;
    uint64_t polled_now(uint64_t poll, uint64_t epoch = UINT64_MAX) override;
    void end_poll(uint64_t poll) override;
    // True when every timed wait in progress has read the clock since it last moved:
    // each has then either ended or gone back to waiting for a later time. Sleepers
    // (sleep_ms) are woken by the move itself and need no such check.
    bool polls_caught_up();
    // Threads now waiting on it: sleeps (with auto-advance off) and timed waits.
    size_t waiting();
    // The earliest time a sleep or a timed wait in progress ends (UINT64_MAX: none):
    // while every thread waits, nothing happens before it.
    uint64_t next_deadline();

private:
    std::mutex m_mutex;
    std::condition_variable m_moved;
    std::atomic<uint64_t> m_now;  // read without the lock, changed under it
    // Threads on their way into the clock's lock: the system has them asleep, yet they
    // are not blocked on anything that waits for time.
    std::atomic<uint32_t> m_entering{0};
    std::unique_lock<std::mutex> enter();
    uint64_t m_local_base_ms;  // local time in ms since 1970 at m_local_at
    uint64_t m_local_at;       // m_now when m_local_base_ms was set
    bool m_auto = true;
    std::multiset<uint64_t> m_sleeps;  // when each sleep in progress ends
    std::multiset<uint64_t> m_counted_sleeps;  // the counted threads' among them
    struct Poll {
        uint64_t seen;      // the time it last read
        uint64_t deadline;  // when it ends at the latest
        uint64_t looked;    // the epoch at which it last looked at its condition
        bool counted;       // a counted thread's
        void (*wake)(void*);
        void* cv;
    };
    // Driven running.
    void moved_locked();
    void maybe_move_locked();
    bool all_others_blocked_locked();
    std::map<long, uint32_t> m_in_wait;  // each counted thread (system id): its waits in progress
    bool m_driven = false;
    uint32_t m_threads = 0;  // counted threads
    uint32_t m_waiting = 0;  // counted threads in a wait
    uint64_t m_epoch = 1;    // bumped whenever something happened
    uint64_t m_stalls = 0;
    bool m_said_deadlock = false;
    std::chrono::steady_clock::time_point m_last_change{};
    uint64_t m_last_epoch = 0;
    uint64_t m_next_poll = 1;
    std::map<uint64_t, Poll> m_polls;  // timed waits in progress
};

// Waits on cv (with lock held) until pred() is true or timeout_ms passes on the kernel
// clock; kInfinite (0xFFFFFFFF) waits for ever. Returns pred(). For code outside the
// kernel (window timers, worker loops) that must honour a virtual clock.
template <class Lock, class Cv, class Pred>
bool wait_on_clock(Lock& lock, Cv& cv, uint32_t timeout_ms, Pred pred)
{
    Clock& c = current_clock();
    if (!c.is_virtual()) {
        if (timeout_ms == 0xFFFFFFFFu) {
            cv.wait(lock, pred);
            return true;
        }
        return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
    }
    // A virtual clock moves under the wait without waking it: it looks again every
    // millisecond of real time, and at once when a driven clock rouses it.
    uint64_t deadline = 0;
    struct Poll {
        Clock& clock;
        uint64_t id;
        ~Poll() { clock.end_poll(id); }
    } poll{c, c.begin_poll(
                  timeout_ms, &deadline, [](void* v) { static_cast<Cv*>(v)->notify_all(); },
                  static_cast<void*>(&cv))};
    for (;;) {
        const uint64_t epoch = c.poll_epoch();
        if (pred())
            return true;
        if (c.polled_now(poll.id, epoch) >= deadline)
            return false;
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }
}

}  // namespace plat
