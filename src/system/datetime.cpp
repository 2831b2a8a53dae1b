#include "system/datetime.h"

#include <atomic>

#include "platform/kernel/clock.h"

namespace {

constexpr uint32_t kCycleStart[5] = {0, 366, 731, 1096, 1461};
constexpr uint32_t kLeapMonth[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
constexpr uint32_t kCommonMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// The process's one stand-in for the wall clock (nonzero: fixed), read by every thread that dates.
std::atomic<uint32_t> g_fixed_now{0};

uint8_t to_bcd(int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

}  // namespace

uint32_t time_to_seconds_1980(int year, int month, int day, int hour, int minute, int second)
{
    // The month indexes the tables: a damaged one is refused like a date before 1980.
    if (year < 1980 || month < 1 || month > 12)
        return 0;
    const uint32_t cycles = static_cast<uint32_t>(year - 1980) / 4;
    const uint32_t y = static_cast<uint32_t>(year - 1980) % 4;
    uint32_t days = cycles * 1461;
    days += y == 0 ? kLeapMonth[month - 1] : kCycleStart[y] + kCommonMonth[month - 1];
    days += static_cast<uint32_t>(day) - 1;
    uint32_t s = ((days * 24 + static_cast<uint32_t>(hour)) * 60 + static_cast<uint32_t>(minute)) * 60 +
                 static_cast<uint32_t>(second);
    return s - kProgramEpochOffset;
}

void time_set_fixed_now(uint32_t seconds) { g_fixed_now.store(seconds); }

uint32_t time_now_seconds()
{
    if (const uint32_t fixed = g_fixed_now.load(); fixed != 0)
        return fixed;
    // The phone's local time, from the clock the platform runs on (a virtual one in tests).
    const plat::LocalTime t = plat::local_time();
    return time_to_seconds_1980(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void seconds_to_fields(uint32_t seconds, uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* hour,
                       uint16_t* minute, uint16_t* second)
{
    // In 64 bits: seconds near 2^32 would wrap when the five days are added back.
    const uint64_t s = static_cast<uint64_t>(seconds) + kProgramEpochOffset;
    *second = static_cast<uint16_t>(s % 60);
    *minute = static_cast<uint16_t>((s / 60) % 60);
    *hour = static_cast<uint16_t>((s / 3600) % 24);
    const uint64_t days = s / 86400;
    const uint64_t cycles = days / 1461;
    const uint32_t d = static_cast<uint32_t>(days % 1461);
    uint32_t y = 0;
    while (y < 3 && kCycleStart[y + 1] <= d)
        ++y;
    *year = static_cast<uint16_t>(1980 + 4 * cycles + y);
    const uint32_t yday = d - kCycleStart[y];
    const uint32_t* table = y == 0 ? kLeapMonth : kCommonMonth;
    uint32_t m = 0;
    while (m < 11 && table[m + 1] <= yday)
        ++m;
    *month = static_cast<uint16_t>(m + 1);
    *day = static_cast<uint16_t>(yday - table[m] + 1);
}

int mjd_to_date(const uint8_t in[5], uint8_t out[8])
{
    const int mjd = (in[0] << 8) | in[1];
    const int yp = static_cast<int>((mjd - 15078.2) * (1.0 / 365.25));
    const int yd = static_cast<int>(yp * 365.25);
    const int mp = static_cast<int>((mjd - 14956.1 - yd) * (1.0 / 30.6001));
    const int day = mjd - 14956 - yd - static_cast<int>(mp * 30.6001);
    const int k = (mp == 14 || mp == 15) ? 1 : 0;
    const int year = yp + k + 1900;
    const int month = mp - 1 - 12 * k;
    out[0] = to_bcd(year / 100);
    out[1] = to_bcd(year % 100);
    out[2] = to_bcd(month);
    out[3] = to_bcd(day);
    out[4] = in[2];
    out[5] = in[3];
    out[6] = in[4];
    out[7] = 0xFF;
    return 0;
}

uint8_t bcd_to_int(uint8_t bcd) { return static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F)); }
