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
#include <memory>
#include <mutex>
#include <set>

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
    // counts a thread before it lets it run (add_thread, which gives the thread its
    // ticket: its place in the order in which the counted threads take turns), so that
    // time cannot move while it is on its way; the thread then says it is the one
    // counted (clock_thread_enter) and, when it ends, leaves (clock_thread_exit). A
    // thread counted that will never run is withdrawn by its creator (cancel_thread).
    static constexpr uint64_t kAnyTicket = UINT64_MAX;
    virtual uint64_t add_thread() { return 0; }
    virtual void thread_entered(uint64_t /*ticket*/) {}
    virtual void cancel_thread(uint64_t /*ticket*/) {}
    virtual void remove_thread() {}
    // Whether the calling thread's waits take turns (see VirtualClock's driven mode):
    // such a wait, when its condition is not met, lets go of its lock and calls
    // await_turn() instead of waiting on its own condition variable.
    virtual bool takes_turns() { return false; }
    virtual void await_turn(uint64_t /*poll*/) {}
    // The calling thread waits, in the system, for something outside the program (a
    // program it runs and reads to its end) that takes no time on the clock: while
    // `on`, a clock that takes turns lets it keep its turn however long the system has
    // it asleep (see ClockOutsideWait).
    virtual void waiting_outside(bool /*on*/) {}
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

// A thread counted on a clock before it runs: the clock and the thread's ticket.
struct CountedThread {
    Clock* clock = nullptr;
    uint64_t ticket = Clock::kAnyTicket;
};

// The calling thread is one of the program's threads, counted on `clock` (by its
// add_thread()) until clock_thread_exit(). Its waits on that clock say so. On a clock
// that takes turns the call returns when the thread's first turn comes. Given only the
// clock, the thread takes the earliest ticket not yet taken.
void clock_thread_enter(CountedThread counted);
inline void clock_thread_enter(Clock* clock) { clock_thread_enter(CountedThread{clock}); }
void clock_thread_exit();
// The clock the calling thread is counted on (nullptr: none).
Clock* clock_thread_counted();
// A thread the program starts by itself (not through create_thread): counted on the
// current clock from the constructor, which the creator runs, to the destructor, which
// the thread runs as it ends. Use: `auto t = clock_counted_thread(); std::thread([t]{
// ClockThread in(t); ... })`.
class ClockThread {
public:
    explicit ClockThread(Clock* clock) { clock_thread_enter(clock); }
    explicit ClockThread(CountedThread counted) { clock_thread_enter(counted); }
    ~ClockThread() { clock_thread_exit(); }
    ClockThread(const ClockThread&) = delete;
    ClockThread& operator=(const ClockThread&) = delete;
};
// Counts one more thread on the current clock and gives the clock and the thread's
// ticket for its ClockThread (or clock_thread_enter).
CountedThread clock_counted_thread();

// A wait for another program (run and read to its end) by a thread of the program: no
// time passes on a driven clock meanwhile, and the thread keeps its turn while the
// system has it asleep, as the result does not depend on the program's time. The wall
// backstop (VirtualClock::kStallWallMs) still applies.
class ClockOutsideWait {
public:
    ClockOutsideWait();
    ~ClockOutsideWait();
    ClockOutsideWait(const ClockOutsideWait&) = delete;
    ClockOutsideWait& operator=(const ClockOutsideWait&) = delete;
};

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
// Driven (set_driven): a discrete-event run, one counted thread at a time. The counted
// threads take turns: only the one whose turn it is runs; when it comes to wait, the
// turn goes to the next counted thread in ticket order (the order in which they were
// counted) that has not looked at its condition since the last thing happened (a
// thread went on from a wait, or the clock moved). That thread looks: when its wait is
// over it runs, else it hands the turn on. When every counted thread has looked and
// none can go on, the clock moves straight to the earliest deadline of the counted
// threads' sleeps and timed waits, and the round starts again with the first ticket.
// So a run follows the same virtual times and the same order of work however busy
// the machine is: two runs of the same program do the same things.
//
// Only a thread outside the clock breaks the order. One that holds the turn while the
// system has it asleep (on a plain mutex whose holder waits on the clock) for kBlockedMs
// of real time, or that runs on without waiting for kStallMs of processor time
// (counted: stalls()), loses the turn: it goes on by itself, beside the turns and
// without holding time, until it next waits on the clock (counted: adrift()). When no counted thread has anything due
// ever again, each looks again every millisecond of real time, for what a thread the
// clock does not count may have done.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(uint64_t start_ms = 0, LocalTime local_at_start = {2026, 1, 4, 1});
    // Waits for the threads counted on it that have yet to enter, then lets go of the
    // threads counted on it: when they leave later, they no longer reach it.
    ~VirtualClock() override;
    uint64_t now_ms() override;
    LocalTime local_now() override;
    void sleep_ms(uint32_t ms) override;
    bool is_virtual() const override { return true; }

    void advance(uint64_t ms);
    void set_local(LocalTime t);  // the local time at this very moment
    void set_auto_advance(bool on);

    void set_driven(bool on);
    bool is_driven() override;
    uint64_t add_thread() override;
    void thread_entered(uint64_t ticket) override;
    void cancel_thread(uint64_t ticket) override;
    void remove_thread() override;
    bool takes_turns() override;
    void await_turn(uint64_t poll) override;
    void waiting_outside(bool on) override;
    // Times the driven clock took the turn from a counted thread that kept running.
    uint64_t stalls();
    // Times it took the turn from a counted thread outside the clock (stalled or asleep
    // in the system): each time, the order of that run is no longer fixed.
    uint64_t adrift();
    static constexpr uint32_t kStallMs = 2000;  // of processor time
    static constexpr uint32_t kStallWallMs = 60000;
    // How long a counted thread with the turn must have been asleep in the system (on a
    // lock another thread holds across a wait) before the turn goes on without it.
    static constexpr uint32_t kBlockedMs = 5;
    // Tests: `probe` runs (under the clock's lock) each time the watch has seen the
    // thread whose turn it is asleep for kBlockedMs, before it looks at the other
    // threads: what a busy machine may do between the two looks. nullptr: none.
    static void set_watch_probe(void (*probe)());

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
    // Driven running: each counted thread's place in the turns.
    static constexpr uint64_t kNoTurn = UINT64_MAX;
    struct Slot {
        uint64_t ticket = 0;
        long tid = 0;
        uint64_t looked = 0;   // the epoch at which it last looked and could not go on
        bool parked = false;   // waiting for its turn
        bool granted = false;  // its turn has come
        bool adrift = false;   // lost the turn while outside the clock
        bool outside = false;  // waits for another program (ClockOutsideWait)
        std::condition_variable cv;
    };
    Slot* me_locked();
    void pass_locked(uint64_t from);
    void grant_locked(Slot& s);
    void turn_and_park_locked(std::unique_lock<std::mutex>& lock, Slot& me);
    void park_locked(std::unique_lock<std::mutex>& lock, Slot& me);
    void watch_locked();
    void moved_locked();
    std::map<uint64_t, std::unique_ptr<Slot>> m_slots;  // by ticket
    std::map<long, uint64_t> m_by_tid;                  // each counted thread's ticket
    std::set<uint64_t> m_unclaimed;  // tickets given whose threads have yet to enter
    uint64_t m_next_ticket = 0;
    uint64_t m_turn = kNoTurn;       // whose turn it is
    bool m_held = false;             // the turn waits for a thread to enter
    uint64_t m_hold_from = kNoTurn;  // ... and then goes on from this ticket
    std::chrono::steady_clock::time_point m_turn_since{};
    std::chrono::steady_clock::time_point m_turn_cpu_of{};  // the turn m_turn_cpu_ns is of
    uint64_t m_turn_cpu_ns = 0;  // the holder's processor time when first watched in its turn
    std::chrono::steady_clock::time_point m_last_watch{};
    bool m_driven = false;
    uint64_t m_epoch = 1;  // bumped whenever something happened
    uint64_t m_stalls = 0;
    uint64_t m_adrift = 0;
    bool m_said_deadlock = false;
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
    // millisecond of real time, and at once when a driven clock rouses it. A counted
    // thread on a driven clock looks when its turn comes instead.
    const bool turns = c.takes_turns();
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
        if (turns) {
            lock.unlock();
            c.await_turn(poll.id);
            lock.lock();
        } else {
            cv.wait_for(lock, std::chrono::milliseconds(1));
        }
    }
}

}  // namespace plat
