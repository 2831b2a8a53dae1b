/*
 * Checks the conversions between calendar fields, a 32-bit count of seconds from 1980-01-06, and
 * broadcast times made of a 16-bit MJD day and three BCD bytes. Fixed points cover the edges, and
 * Python's datetime gives the expected values for long runs of days. The current time comes from
 * the platform clock unless a fixed time is set; both settings outlive a test, so each test that
 * changes one puts it back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sstream>

#include "platform/kernel/clock.h"
#include "system/datetime.h"
#include "testsupport.h"

namespace {

TEST(DateTime, FixedPoints)
{
    EXPECT_EQ(time_to_seconds_1980(1980, 1, 6, 0, 0, 0), 0u);
    // Five days before the epoch the unsigned count wraps: 4294967296 - 5 * 86400 = 4294535296.
    // The year 1979, in contrast, gives 0.
    EXPECT_EQ(time_to_seconds_1980(1980, 1, 1, 0, 0, 0), 4294535296u);
    EXPECT_EQ(time_to_seconds_1980(1979, 12, 31, 23, 59, 59), 0u);
    // A damaged month is refused instead of indexing outside the tables.
    EXPECT_EQ(time_to_seconds_1980(2005, 0, 1, 0, 0, 0), 0u);
    EXPECT_EQ(time_to_seconds_1980(2005, 13, 1, 0, 0, 0), 0u);
    uint16_t y, mo, d, h, mi, s;
    seconds_to_fields(0, &y, &mo, &d, &h, &mi, &s);
    EXPECT_EQ((std::array<int, 6>{y, mo, d, h, mi, s}), (std::array<int, 6>{1980, 1, 6, 0, 0, 0}));
    const uint32_t leap = time_to_seconds_1980(2000, 2, 29, 12, 0, 0);
    seconds_to_fields(leap, &y, &mo, &d, &h, &mi, &s);
    EXPECT_EQ((std::array<int, 6>{y, mo, d, h, mi, s}), (std::array<int, 6>{2000, 2, 29, 12, 0, 0}));
    EXPECT_EQ(bcd_to_int(0x59), 59);
    // 0xC079 is day 49273, which is 1993-10-13. The result holds century, year, month and day in
    // BCD, then the three time bytes as they came, then 0xFF.
    const uint8_t in[5] = {0xC0, 0x79, 0x12, 0x45, 0x00};
    uint8_t out[8];
    EXPECT_EQ(mjd_to_date(in, out), 0);
    const uint8_t want[8] = {0x19, 0x93, 0x10, 0x13, 0x12, 0x45, 0x00, 0xFF};
    EXPECT_EQ(0, memcmp(out, want, 8));
}

// Oracle: python3 datetime, every day from 1980-01-06 to 2099-12-31, with a time of
// day that changes from day to day.
TEST(DateTime, EveryDayAgainstPython)
{
    QV_REQUIRE_TOOL("python3");
    const auto r = qvtest::run("python3 -c \"import datetime as t\n"
                               "e=t.datetime(1980,1,6); d=e; i=0\n"
                               "while d.year<2100:\n"
                               "  x=d+t.timedelta(seconds=(i*7919)%86400)\n"
                               "  print(x.year,x.month,x.day,x.hour,x.minute,x.second,int((x-e).total_seconds()))\n"
                               "  d+=t.timedelta(days=1); i+=1\"");
    ASSERT_EQ(r.status, 0);
    std::istringstream in(r.output);
    int Y, M, D, H, Mi, S;
    uint64_t want;
    int days = 0;
    // The time of day moves on by 7919 seconds, 2:11:59, per day and wraps at 86400. The last
    // count is below 43825 * 86400 = 3786480000, so it still fits in 32 bits.
    while (in >> Y >> M >> D >> H >> Mi >> S >> want) {
        const uint32_t got = time_to_seconds_1980(Y, M, D, H, Mi, S);
        ASSERT_EQ(got, want) << Y << "-" << M << "-" << D;
        uint16_t y, mo, d, h, mi, s;
        seconds_to_fields(got, &y, &mo, &d, &h, &mi, &s);
        ASSERT_EQ((std::array<int, 6>{y, mo, d, h, mi, s}), (std::array<int, 6>{Y, M, D, H, Mi, S}));
        ++days;
    }
    EXPECT_EQ(days, 43825);
}

// Oracle: python3 date arithmetic from the MJD epoch 1858-11-17, for every 16-bit MJD
// from 1900-03-01 up.
TEST(DateTime, MjdAgainstPython)
{
    QV_REQUIRE_TOOL("python3");
    const auto r = qvtest::run("python3 -c \"import datetime as t\n"
                               "for m in range(15079,65536):\n"
                               "  d=t.date(1858,11,17)+t.timedelta(days=m); print(m,d.year,d.month,d.day)\"");
    ASSERT_EQ(r.status, 0);
    std::istringstream in(r.output);
    int m, Y, M, D, n = 0;
    auto bcd = [](int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); };
    while (in >> m >> Y >> M >> D) {
        // The day number goes in high byte first: 15079 = 0x3AE7 gives 3A E7.
        const uint8_t src[5] = {static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m), 0x23, 0x59, 0x01};
        uint8_t out[8];
        mjd_to_date(src, out);
        const uint8_t want[8] = {bcd(Y / 100), bcd(Y % 100), bcd(M), bcd(D), 0x23, 0x59, 0x01, 0xFF};
        ASSERT_EQ(0, memcmp(out, want, 8)) << "mjd " << m;
        ++n;
    }
    EXPECT_EQ(n, 65536 - 15079);
}

TEST(DateTime, NowFollowsThePlatformClock)
{
    // The third field, 6, is the day of the week; the date is the 12th.
    plat::VirtualClock clock(0, plat::LocalTime{2026, 12, 6, 12, 23, 59, 30, 0});
    plat::set_clock(&clock);
    const uint32_t before = time_now_seconds();
    EXPECT_EQ(before, time_to_seconds_1980(2026, 12, 12, 23, 59, 30));
    clock.advance(45 * 1000);  // past midnight
    EXPECT_EQ(time_now_seconds(), before + 45);
    uint16_t f[6];
    seconds_to_fields(time_now_seconds(), &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    EXPECT_EQ((std::array<uint16_t, 6>{f[0], f[1], f[2], f[3], f[4], f[5]}),
              (std::array<uint16_t, 6>{2026, 12, 13, 0, 0, 15}));
    // The clock is a local object, so the platform must let go of it before the test returns.
    plat::set_clock(nullptr);
}

TEST(DateTime, FixedNowForTests)
{
    const uint32_t noon = time_to_seconds_1980(2026, 12, 12, 12, 10, 0);
    time_set_fixed_now(noon);
    EXPECT_EQ(time_now_seconds(), noon);
    // 0 means no fixed time, so the epoch itself cannot be set as one.
    time_set_fixed_now(0);
    // Back on the wall clock: some time after 2020.
    EXPECT_GT(time_now_seconds(), time_to_seconds_1980(2020, 1, 1, 0, 0, 0));
}

}  // namespace
