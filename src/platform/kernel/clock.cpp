#include "platform/kernel/clock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace plat {
namespace {

LocalTime from_tm(const std::tm& tm, uint16_t ms)
{
    LocalTime t;
    t.year = static_cast<uint16_t>(tm.tm_year + 1900);
    t.month = static_cast<uint16_t>(tm.tm_mon + 1);
    t.day_of_week = static_cast<uint16_t>(tm.tm_wday);
    t.day = static_cast<uint16_t>(tm.tm_mday);
    t.hour = static_cast<uint16_t>(tm.tm_hour);
    t.minute = static_cast<uint16_t>(tm.tm_min);
    t.second = static_cast<uint16_t>(tm.tm_sec);
    t.millisecond = ms;
    return t;
}

// Local calendar fields <-> milliseconds on a zone-free time line (timegm), which is
// all a virtual clock needs to count forward.
uint64_t fields_to_ms(const LocalTime& t)
{
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    return static_cast<uint64_t>(timegm(&tm)) * 1000u + t.millisecond;
}

LocalTime ms_to_fields(uint64_t ms)
{
    std::time_t s = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&s, &tm);
    return from_tm(tm, static_cast<uint16_t>(ms % 1000));
}

bool valid_fields(const LocalTime& t)
{
    static constexpr uint8_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 ||
        t.second > 59 || t.millisecond > 999)
        return false;
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    return t.day <= (t.month == 2 && !leap ? 28 : kDays[t.month - 1]);
}

// How far the phone's clock is set from the machine's: $QV_PHONE_TIME
// ("YYYY-MM-DD HH:MM:SS") is the local time the phone's clock reads when it is first
// read, for a broadcast recorded on another day. Unset or unreadable: the machine's time.
int64_t phone_clock_shift_ms(const LocalTime& machine)
{
    static const int64_t shift = [&machine] {
        const char* text = std::getenv("QV_PHONE_TIME");
        LocalTime t;
        int y, mo, d, h, mi, s;
        char end;
        if (!text || std::sscanf(text, "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &end) != 6)
            return int64_t(0);
        t.year = uint16_t(y), t.month = uint16_t(mo), t.day = uint16_t(d);
        t.hour = uint16_t(h), t.minute = uint16_t(mi), t.second = uint16_t(s);
        if (y < 1980 || y > 2099 || !valid_fields(t))
            return int64_t(0);
        LocalTime now = machine;
        now.millisecond = 0;
        return int64_t(fields_to_ms(t)) - int64_t(fields_to_ms(now));
    }();
    return shift;
}

class RealClock final : public Clock {
public:
    uint64_t now_ms() override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
    }
    LocalTime local_now() override
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        std::tm tm{};
        localtime_r(&ts.tv_sec, &tm);
        const LocalTime machine = from_tm(tm, static_cast<uint16_t>(ts.tv_nsec / 1000000));
        const int64_t shift = phone_clock_shift_ms(machine);
        return shift == 0 ? machine : ms_to_fields(uint64_t(int64_t(fields_to_ms(machine)) + shift));
    }
    void sleep_ms(uint32_t ms) override
    {
        if (ms == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

struct ClockSlot {
    RealClock real;
    std::atomic<Clock*> clock{&real};
};
// The process's one clock, swapped for a virtual one by tests and read by every thread.
ClockSlot g_clocks;

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochShift = 11644473600;
constexpr int64_t kTicksPerSecond = 10000000;

}  // namespace

bool fields_to_file_time(const LocalTime& t, FileTime* out)
{
    if (!out || !valid_fields(t))
        return false;
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    const int64_t s = static_cast<int64_t>(timegm(&tm)) + kEpochShift;
    *out = static_cast<FileTime>(s) * kTicksPerSecond + static_cast<FileTime>(t.millisecond) * 10000;
    return true;
}

bool file_time_to_fields(FileTime time, LocalTime* out)
{
    if (!out || time >= 0x8000000000000000ull)
        return false;
    const std::time_t s = static_cast<std::time_t>(static_cast<int64_t>(time / kTicksPerSecond) - kEpochShift);
    std::tm tm{};
    if (!gmtime_r(&s, &tm))
        return false;
    *out = from_tm(tm, static_cast<uint16_t>(time % kTicksPerSecond / 10000));
    return true;
}

bool file_time_to_local(FileTime utc, FileTime* local)
{
    if (!local || utc >= 0x8000000000000000ull)
        return false;
    const std::time_t s = static_cast<std::time_t>(static_cast<int64_t>(utc / kTicksPerSecond) - kEpochShift);
    std::tm tm{};
    if (!localtime_r(&s, &tm))
        return false;
    *local = static_cast<FileTime>(static_cast<int64_t>(utc) + tm.tm_gmtoff * kTicksPerSecond);
    return true;
}

bool local_to_file_time(FileTime local, FileTime* utc)
{
    if (!utc || local >= 0x8000000000000000ull)
        return false;
    // The zone's offset at the local time, taken at the UTC instant it names (close
    // enough away from the hour of a change).
    const std::time_t s = static_cast<std::time_t>(static_cast<int64_t>(local / kTicksPerSecond) - kEpochShift);
    std::tm tm{};
    if (!localtime_r(&s, &tm))
        return false;
    *utc = static_cast<FileTime>(static_cast<int64_t>(local) - tm.tm_gmtoff * kTicksPerSecond);
    return true;
}

Clock& current_clock() { return *g_clocks.clock.load(std::memory_order_acquire); }
void set_clock(Clock* clock) { g_clocks.clock.store(clock ? clock : &g_clocks.real, std::memory_order_release); }

uint32_t tick_ms() { return static_cast<uint32_t>(current_clock().now_ms()); }
uint64_t clock_now_ms() { return current_clock().now_ms(); }
void sleep_ms(uint32_t ms) { current_clock().sleep_ms(ms); }
LocalTime local_time() { return current_clock().local_now(); }

VirtualClock::VirtualClock(uint64_t start_ms, LocalTime local_at_start)
    : m_now(start_ms), m_local_base_ms(fields_to_ms(local_at_start)), m_local_at(start_ms)
{}

uint64_t VirtualClock::now_ms()
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

LocalTime VirtualClock::local_now()
{
    std::lock_guard lock(m_mutex);
    return ms_to_fields(m_local_base_ms + (m_now - m_local_at));
}

void VirtualClock::sleep_ms(uint32_t ms)
{
    std::unique_lock lock(m_mutex);
    if (m_auto) {
        m_now += ms;
        lock.unlock();
        m_moved.notify_all();
        std::this_thread::yield();
        return;
    }
    const uint64_t deadline = m_now + ms;
    const auto sleep = m_sleeps.insert(deadline);
    m_moved.wait(lock, [&] { return m_now >= deadline || m_auto; });
    m_sleeps.erase(sleep);
}

void VirtualClock::advance(uint64_t ms)
{
    {
        std::lock_guard lock(m_mutex);
        m_now += ms;
    }
    m_moved.notify_all();
}

void VirtualClock::set_local(LocalTime t)
{
    std::lock_guard lock(m_mutex);
    m_local_base_ms = fields_to_ms(t);
    m_local_at = m_now;
}

void VirtualClock::set_auto_advance(bool on)
{
    {
        std::lock_guard lock(m_mutex);
        m_auto = on;
    }
    m_moved.notify_all();
}

uint64_t VirtualClock::begin_poll(uint32_t timeout_ms, uint64_t* deadline)
{
    std::lock_guard lock(m_mutex);
    const uint64_t id = m_next_poll++;
    *deadline = m_now + timeout_ms;
    m_polls.emplace(id, Poll{m_now, *deadline});
    return id;
}

uint64_t VirtualClock::polled_now(uint64_t poll)
{
    std::lock_guard lock(m_mutex);
    auto it = m_polls.find(poll);
    if (it != m_polls.end())
        it->second.seen = m_now;
    return m_now;
}

void VirtualClock::end_poll(uint64_t poll)
{
    std::lock_guard lock(m_mutex);
    m_polls.erase(poll);
}

size_t VirtualClock::waiting()
{
    std::lock_guard lock(m_mutex);
    return m_sleeps.size() + m_polls.size();
}

uint64_t VirtualClock::next_deadline()
{
    std::lock_guard lock(m_mutex);
    uint64_t next = m_sleeps.empty() ? UINT64_MAX : *m_sleeps.begin();
    for (const auto& [id, p] : m_polls)
        next = std::min(next, p.deadline);
    return next;
}

bool VirtualClock::polls_caught_up()
{
    std::lock_guard lock(m_mutex);
    for (const auto& [id, p] : m_polls)
        if (p.seen != m_now)
            return false;
    return true;
}

}  // namespace plat
