// Time: the millisecond tick, sleep and local time, all from one replaceable clock.
//
// The program reads time only through these calls. Tests install a VirtualClock, so
// that minutes of timers run at once and the tick can start just before it wraps.
// Timed waits on kernel objects (sync.h, queue.h) and wait_on_clock() use the same
// clock.
#pragma once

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
    // A timed wait that polls a virtual clock says so (with its bound) while it lasts,
    // and reads the time through polled_now(), so that whoever moves the clock can tell
    // when every such wait has seen the move (see VirtualClock::polls_caught_up()).
    // begin_poll() gives the wait's id and sets *deadline to now + timeout_ms.
    virtual uint64_t begin_poll(uint32_t timeout_ms, uint64_t* deadline)
    {
        *deadline = now_ms() + timeout_ms;
        return 0;
    }
    virtual uint64_t polled_now(uint64_t /*poll*/) { return now_ms(); }
    virtual void end_poll(uint64_t /*poll*/) {}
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

// Installs a clock (tests); nullptr restores the real one. The clock must outlive
// its use; install it before starting threads that read time.
void set_clock(Clock* clock);
Clock& current_clock();

// A clock that moves only when advanced. By default sleep_ms() advances it by the
// time slept and returns at once; with auto-advance off, sleep_ms() blocks until
// another thread advances the clock far enough.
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

    uint64_t begin_poll(uint32_t timeout_ms, uint64_t* deadline) override;
    uint64_t polled_now(uint64_t poll) override;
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
    uint64_t m_now;
    uint64_t m_local_base_ms;  // local time in ms since 1970 at m_local_at
    uint64_t m_local_at;       // m_now when m_local_base_ms was set
    bool m_auto = true;
    std::multiset<uint64_t> m_sleeps;  // when each sleep in progress ends
    struct Poll {
        uint64_t seen;      // the time it last read
        uint64_t deadline;  // when it ends at the latest
    };
    uint64_t m_next_poll = 1;
    std::map<uint64_t, Poll> m_polls;  // timed waits in progress
};

// Waits on cv (with lock held) until pred() is true or timeout_ms passes on the kernel
// clock; kInfinite (0xFFFFFFFF) waits for ever. Returns pred(). For code outside the
// kernel (window timers, worker loops) that must honour a virtual clock.
template <class Lock, class Cv, class Pred>
bool wait_on_clock(Lock& lock, Cv& cv, uint32_t timeout_ms, Pred pred)
{
    if (timeout_ms == 0xFFFFFFFFu) {
        cv.wait(lock, pred);
        return true;
    }
    Clock& c = current_clock();
    if (!c.is_virtual())
        return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
    uint64_t deadline = 0;
    struct Poll {
        Clock& clock;
        uint64_t id;
        ~Poll() { clock.end_poll(id); }
    } poll{c, c.begin_poll(timeout_ms, &deadline)};
    while (!pred()) {
        if (c.polled_now(poll.id) >= deadline)
            return false;
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace plat
