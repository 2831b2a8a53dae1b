/*
 * Checks the pacing arithmetic with tables of millisecond values; no thread or real clock takes
 * part, so each row can be worked out by hand. The audio tests follow a unit from its play time,
 * through the decision to play, wait or drop it, to the gap or clock hold that lines up the first
 * sound with its picture. The video tests go from a picture's lateness to the choice of skipping
 * ahead to the next IDR. Inputs are set by hand in each test, so one function's result is not fed
 * to the next. IdrIntervalCounter is the one object that carries state between calls, and its
 * units must be given in stream order.
 */
#include <gtest/gtest.h>

#include "media/play/pacing.h"

namespace {

TEST(AudioPacing, LeadGrowsOverTheFirstFourUnits)
{
    // The lead is N - 4 + index frames, at most N. With N = 8 and 40 ms frames, index 0 gives 4
    // frames (160 ms), index 3 gives 7, and index 4 or 99 gives 8. With N = 4 the first unit has
    // none.
    struct Case {
        uint32_t lead_n, index, unit, frame, want;
    };
    const Case cases[] = {
        {8, 0, 10000, 40, 10000 - 4 * 40},  {8, 1, 10000, 40, 10000 - 5 * 40},
        {8, 3, 10000, 40, 10000 - 7 * 40},  {8, 4, 10000, 40, 10000 - 8 * 40},
        {8, 99, 10000, 40, 10000 - 8 * 40}, {4, 0, 10000, 40, 10000},  // Bluetooth: no lead on the first unit
        {4, 5, 10000, 40, 10000 - 4 * 40},  {8, 9, 100, 40, 100},      // smaller than the lead: unchanged
    };
    for (const auto& c : cases)
        EXPECT_EQ(audio_play_time(c.unit, c.frame, c.lead_n, c.index), c.want)
            << "N " << c.lead_n << " index " << c.index;
}

TEST(AudioPacing, Decisions)
{
    using A = AudioPaceAction;
    struct Case {
        const char* what;
        AudioPaceInput in;
        A action;
        uint32_t wait, restart;
    };
    // A live unit on a running clock. unit_ms lies 320 ms, or 8 frames of 40 ms, after play_ms;
    // the restart row depends on that distance. A prev of 0 means no backward jump.
    auto in = [](uint32_t now, uint32_t play, uint32_t prev = 0) {
        AudioPaceInput i;
        i.clock_started = true;
        i.now_ms = now;
        i.play_ms = play;
        i.unit_ms = play + 320;
        i.prev_play_ms = prev;
        i.frame_ms = 40;
        return i;
    };
    AudioPaceInput not_started = in(0, 5000);
    not_started.clock_started = false;
    // Copied from the case with the stopped clock, so it shows that test reception is played even
    // then.
    AudioPaceInput test_rx = not_started;
    test_rx.test_reception = true;
    AudioPaceInput stored_far = in(1000, 9000);
    stored_far.stored_file = true;
    // With a lead of 4 the limit is 6 frames late, so 280 ms, or 7 frames, is dropped although the
    // default lead would still play it.
    AudioPaceInput bt = in(10000 + 7 * 40, 10000);
    bt.lead_frames = 4;
    // Lateness is rounded to whole frames and compared with the lead plus 2: 419 ms is (419 + 20)
    // / 40 = 10 and plays, 420 ms gives 11 and drops. A jump back from 15001 to 10000 is 5001 ms,
    // over the limit, and restarts the clock 1000 ms before unit_ms: 10320 - 1000 = 9320.
    const Case cases[] = {
        {"before the clock starts", not_started, A::Drop, 0, 0},
        {"test reception is not paced", test_rx, A::Play, 0, 0},
        {"on time", in(10000, 10000), A::Play, 0, 0},
        {"early: wait", in(10000, 10300), A::Play, 300, 0},
        {"live, 5000 ms early: no wait", in(1000, 6000), A::Play, 0, 0},
        {"live, 4999 ms early: wait", in(1000, 5999), A::Play, 4999, 0},
        {"stored file waits any gap", stored_far, A::Play, 8000, 0},
        {"10 frames late (N+2): play", in(10000 + 10 * 40, 10000), A::Play, 0, 0},
        {"11 frames late: drop", in(10000 + 11 * 40, 10000), A::Drop, 0, 0},
        {"12 frames late: drop", in(10000 + 12 * 40, 10000), A::Drop, 0, 0},
        {"13 frames late: drop", in(10000 + 13 * 40, 10000, 10000), A::Drop, 0, 0},
        {"rounds to the nearest frame", in(10000 + 10 * 40 + 19, 10000), A::Play, 0, 0},
        {"rounds up at half a frame", in(10000 + 10 * 40 + 20, 10000), A::Drop, 0, 0},
        {"Bluetooth: 7 frames late drops", bt, A::Drop, 0, 0},
        {"back jump of 5000 ms: no restart", in(20000, 10000, 15000), A::Drop, 0, 0},
        {"back jump over 5000 ms restarts the clock", in(20000, 10000, 15001), A::DropRestartClock, 0, 10320 - 1000},
    };
    for (const auto& c : cases) {
        const auto d = audio_pace(c.in);
        EXPECT_EQ(d.action, c.action) << c.what;
        EXPECT_EQ(d.wait_ms, c.wait) << c.what;
        if (c.action == A::DropRestartClock) {
            EXPECT_EQ(d.restart_clock_ms, c.restart) << c.what;
        }
    }
    // A zero frame duration is not a division by zero.
    AudioPaceInput zero = in(10000, 9000);
    zero.frame_ms = 0;
    EXPECT_EQ(audio_pace(zero).action, A::Drop);
}

TEST(AudioPacing, StartGapPutsTheFirstSoundWithItsPicture)
{
    // The gap is (unit - early) - (clock + ahead), from 0 up to max. In the first row 10433 -
    // 10200 = 233. In the wrap row the sound is heard at 0xFFFFFF80 and due at 0x20, so the
    // difference has to be taken modulo 2^32 to give 0xA0; a plain comparison would call it late.
    struct Case {
        uint32_t clock, ahead, unit, early, max, gap;
        const char* what;
    } cases[] = {
        {10000, 200, 10500, 67, 1000, 233, "heard at 10200, shown at 10433"},
        {10000, 0, 10500, 67, 1000, 433, "nothing queued"},
        {10000, 433, 10500, 67, 1000, 0, "exactly on time"},
        {10000, 500, 10500, 67, 1000, 0, "late: no gap, nothing to take back"},
        {10000, 0, 13000, 67, 512, 512, "capped"},
        {10, 0, 50, 67, 1000, 0, "unit time below the period"},
        {0xFFFFFF00u, 0x80, 0x40, 0x20, 1000, 0xA0, "across the 32-bit wrap"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(audio_start_gap_ms(c.clock, c.ahead, c.unit, c.early, c.max), c.gap) << c.what;
}

TEST(AudioPacing, StoredFileIsALeadAheadFromItsFirstUnit)
{
    // Unlike audio_play_time, a unit time smaller than the lead gives 0 and not the unit time
    // itself: with a 320 ms lead, 100 and 319 both give 0, and 321 gives 1.
    struct Case {
        uint32_t lead_n, index, unit, frame, want;
    };
    const Case cases[] = {
        {8, 4, 0, 40, 0},
        {8, 4, 100, 40, 0},  // below the lead: at once
        {8, 4, 319, 40, 0},
        {8, 4, 320, 40, 0},
        {8, 4, 321, 40, 1},
        {8, 4, 10000, 40, 10000 - 8 * 40},  // as on the live path
        {8, 0, 10000, 40, 10000 - 4 * 40},
        {4, 0, 100, 40, 100},  // no lead on this unit: unchanged
    };
    for (const auto& c : cases)
        EXPECT_EQ(audio_stored_play_time(c.unit, c.frame, c.lead_n, c.index), c.want)
            << "N " << c.lead_n << " index " << c.index << " unit " << c.unit;
}

TEST(AudioPacing, StoredSoundHeardLateHoldsTheClock)
{
    // The lateness is clock + ahead - (unit - early). The clock is set back by as much of it as it
    // has run, and the rest is held at 0. For clock 5, ahead 256 and unit 43 the lateness is 285:
    // 5 comes off the clock and 280 remain as hold.
    struct Case {
        uint32_t clock, ahead, unit, early;
        bool hold;
        uint32_t base, hold_ms;
        const char* what;
    } cases[] = {
        {10000, 200, 10500, 67, false, 0, 0, "early: the start gap's case"},
        {10000, 433, 10500, 67, false, 0, 0, "exactly on time"},
        {10000, 500, 10500, 67, true, 10000 - 67, 0, "67 ms late: the clock goes back"},
        {5, 256, 43, 67, true, 0, 256 + 24, "file start: held at 0 until the sound reaches 67"},
        {0, 256, 200, 67, true, 0, 123, "file start, later unit"},
        {0, 0, 67, 67, false, 0, 0, "nothing queued, on time"},
        {300, 100, 0, 0, true, 0, 100, "clock less than the lateness"},
    };
    for (const Case& c : cases) {
        const AudioClockHold h = audio_start_hold(c.clock, c.ahead, c.unit, c.early);
        EXPECT_EQ(h.hold, c.hold) << c.what;
        // Without a hold the other two results are not checked.
        if (!c.hold)
            continue;
        EXPECT_EQ(h.base_ms, c.base) << c.what;
        EXPECT_EQ(h.hold_ms, c.hold_ms) << c.what;
        // When the sound is heard the clock reads the time its picture is shown.
        const int64_t at_heard = int64_t(h.base_ms) + int64_t(c.ahead) - h.hold_ms;
        // Signed 64-bit, because the picture's time can lie before 0: for unit 43 both sides are
        // -24.
        EXPECT_EQ(at_heard, int64_t(c.unit) - c.early) << c.what;
    }
}

TEST(VideoPacing, LatenessAndWaits)
{
    // The target is unit - period, not below 0, and lateness is rounded to whole periods: 1034
    // against a target of 1000 is 34 ms, just over half of 67, so k is 1. A live picture 5000 ms
    // early is not waited for, while a stored one waits 8000 ms.
    struct Case {
        const char* what;
        bool pacing, stored;
        uint32_t now, unit, period, k, wait;
    };
    const Case cases[] = {
        {"clock not started: at once", false, false, 0, 90000, 67, 0, 0},
        {"on target", true, false, 1000, 1067, 67, 0, 0},
        {"half a frame late rounds up", true, false, 1034, 1067, 67, 1, 0},
        {"14 frames late", true, false, 1000 + 14 * 67, 1067, 67, 14, 0},
        {"early: wait for the target", true, false, 1000, 1167, 67, 0, 100},
        {"live, 5000 ms early: no wait", true, false, 1000, 6067, 67, 0, 0},
        {"stored file, long wait", true, true, 1000, 9033, 33, 0, 8000},
        {"unit time below the period: target 0", true, false, 0, 40, 67, 0, 0},
    };
    for (const auto& c : cases) {
        const auto d = video_pace(c.pacing, c.stored, c.now, c.unit, c.period);
        EXPECT_EQ(d.late_frames, c.k) << c.what;
        EXPECT_EQ(d.wait_ms, c.wait) << c.what;
    }
    EXPECT_EQ(video_frame_period(0), 67u);
    EXPECT_EQ(video_frame_period(1 << 8), 33u);
}

TEST(VideoPacing, SkipToNextIdr)
{
    // In the rows that skip, n equals G - k and G is above k: 30 - 14 = 16. With k 13 the same n
    // of 16 comes one unit too soon. Where G is not above k, as in 14/14 or 20/3, there is no
    // skip.
    struct Case {
        uint32_t k, g, n;
        bool skip;
    };
    const Case cases[] = {
        {14, 30, 16, true}, {14, 30, 10, false}, {13, 30, 16, false}, {0, 30, 16, false},
        {10, 30, 20, true}, {6, 30, 24, true},   {6, 7, 1, true},     {6, 6, 0, false},
        {10, 11, 1, true},  {14, 15, 1, true},   {14, 14, 0, false},  {20, 3, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(video_skip_to_idr(c.k, c.g, c.n), c.skip) << "k " << c.k << " G " << c.g << " n " << c.n;
}

TEST(VideoPacing, IntervalCounterSkipsAtUnit16OfA30UnitInterval)
{
    IdrIntervalCounter c;
    // First interval: 30 units (an IDR and 29 others).
    EXPECT_FALSE(c.on_unit(true, 0));
    for (int i = 0; i < 29; ++i)
        EXPECT_FALSE(c.on_unit(false, 0));
    // The second IDR closes the first interval and is not skipped itself, although it is 14 frames
    // late.
    EXPECT_FALSE(c.on_unit(true, 14));
    EXPECT_EQ(c.prev_interval, 29u);  // units after the IDR picture
    // Units after the IDR are counted 0, 1, ...: lateness 14 skips at n == G - 14.
    int skipped_at = -1;
    // The interval is now known to be 29, so the first skip falls on n = 15, the sixteenth unit
    // after the IDR. Later units may report a skip too; the first one is kept.
    for (int n = 0; n < 29; ++n)
        if (c.on_unit(false, 14) && skipped_at < 0)
            skipped_at = n;
    EXPECT_EQ(skipped_at, 29 - 14);
}

}  // namespace
