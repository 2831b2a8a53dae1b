// Program time: unsigned 32-bit seconds since 1980-01-06 00:00:00 local time, with the
// 4-year leap rule (exact from 1980 to 2099). Broadcast dates come as a 16-bit Modified
// Julian Date with BCD hour, minute and second.
#pragma once

#include <cstdint>

inline constexpr uint32_t kProgramEpochOffset = 432000;  // 1980-01-01 -> 1980-01-06

// 0 for a year before 1980 or a month outside 1..12.
uint32_t time_to_seconds_1980(int year, int month, int day, int hour, int minute, int second);
// The local time of the platform's clock (plat::local_time), which tests may replace.
uint32_t time_now_seconds();
// Tests: time_now_seconds answers this time instead of the clock's (0 restores it).
void time_set_fixed_now(uint32_t seconds);
void seconds_to_fields(uint32_t seconds, uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* hour,
                       uint16_t* minute, uint16_t* second);
// in: MJD (big-endian) + hour, minute, second BCD. out: century, year, month, day as BCD,
// the three time bytes, then 0xFF. Returns 0.
int mjd_to_date(const uint8_t in[5], uint8_t out[8]);
uint8_t bcd_to_int(uint8_t bcd);
