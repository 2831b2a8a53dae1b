/*
 * Turns unit times and clock readings into play, wait, drop or clock-restart decisions for sound
 * and pictures. Audio times are first moved ahead by a lead and then judged against the clock,
 * while separate helpers align the first sound with its picture. Video units are judged against a
 * target one period early, and their lateness feeds the counter that decides when to give up on an
 * IDR interval. That counter is the only state kept here.
 */
#include "media/play/pacing.h"

#include <algorithm>

uint32_t audio_play_time(uint32_t unit_ms, uint32_t frame_ms, uint32_t lead_frames, uint32_t units_since_start)
{
    // With a lead of 8, units 0 to 3 get 4, 5, 6 and 7 frames, and later ones 8. A lead below 4 is
    // held at 0 frames at first instead of wrapping.
    const uint32_t ramp = std::min<uint32_t>(units_since_start, 4);
    const uint32_t frames = lead_frames + ramp >= 4 ? lead_frames + ramp - 4 : 0;
    const uint64_t lead = uint64_t(frames) * frame_ms;
    return unit_ms < lead ? unit_ms : unit_ms - uint32_t(lead);
}

uint32_t audio_stored_play_time(uint32_t unit_ms, uint32_t frame_ms, uint32_t lead_frames, uint32_t units_since_start)
{
    const uint32_t play = audio_play_time(unit_ms, frame_ms, lead_frames, units_since_start);
    // audio_play_time() keeps a time below the lead unchanged (no lead at all).
    const uint32_t ramp = std::min<uint32_t>(units_since_start, 4);
    const uint32_t frames = lead_frames + ramp >= 4 ? lead_frames + ramp - 4 : 0;
    // With 60 ms frames and a lead of 8, unit 0 leads by 240 ms: a time of 100 gives 0 here, where
    // audio_play_time() returns 100.
    return frames > 0 && uint64_t(unit_ms) < uint64_t(frames) * frame_ms ? 0 : play;
}

AudioPaceDecision audio_pace(const AudioPaceInput& in)
{
    AudioPaceDecision d;
    if (in.test_reception)
        return d;
    if (!in.clock_started) {
        d.action = AudioPaceAction::Drop;
        return d;
    }
    // A zero duration would divide by zero; one millisecond keeps the rules meaningful.
    const uint32_t frame = std::max<uint32_t>(in.frame_ms, 1);
    if (in.now_ms >= in.play_ms) {
        // Rounds to the nearest frame: at 60 ms per frame, 29 ms late counts as 0 and 30 ms as 1.
        const uint64_t k = (uint64_t(in.now_ms - in.play_ms) + frame / 2) / frame;
        d.late_frames = uint32_t(std::min<uint64_t>(k, UINT32_MAX));
        if (k > kAudioMaxLateFrames) {
            d.action = AudioPaceAction::Drop;
            // A backward jump is looked for only in units already too late. With a previous play
            // time of 90000 and now 20000, 25000 is still below 90000, so the clock restarts.
            if (uint64_t(in.play_ms) + kAudioBackJumpMs < in.prev_play_ms) {
                d.action = AudioPaceAction::DropRestartClock;
                d.restart_clock_ms = in.unit_ms > kAudioRestartLeadMs ? in.unit_ms - kAudioRestartLeadMs : 0;
            }
        } else if (k > in.lead_frames + 2) {
            d.action = AudioPaceAction::Drop;
        }
        return d;
    }
    const uint32_t ahead = in.play_ms - in.now_ms;
    // A live unit 5000 ms or more early keeps wait_ms at 0 and is played at once.
    if (in.stored_file || ahead < kMaxPacingWaitMs)
        d.wait_ms = ahead;
    return d;
}

uint32_t audio_start_gap_ms(uint32_t clock_ms, uint32_t device_ahead_ms, uint32_t unit_ms, uint32_t early_ms,
                            uint32_t max_gap_ms)
{
    const uint32_t heard = clock_ms + device_ahead_ms;
    const uint32_t target = unit_ms > early_ms ? unit_ms - early_ms : 0;
    // Signed difference: the clock may stand near the 32-bit wrap.
    const int32_t gap = int32_t(target - heard);
    return gap > 0 ? std::min<uint32_t>(uint32_t(gap), max_gap_ms) : 0;
}

AudioClockHold audio_start_hold(uint32_t clock_ms, uint32_t device_ahead_ms, uint32_t unit_ms, uint32_t early_ms)
{
    AudioClockHold h;
    // When the sound is heard (device_ahead_ms from now) the clock is to read
    // unit_ms - early_ms, the time its picture is shown. Below 0 (the first units of a
    // file) the clock stays at 0 until the sound has reached that point.
    const int64_t late = int64_t(clock_ms) + device_ahead_ms - (int64_t(unit_ms) - early_ms);
    if (late <= 0)
        return h;
    h.hold = true;
    // At clock 1000 with 600 queued, unit 1500 and 67 early, the sound is 167 late, so the clock
    // goes back to 833 and reads 1433 when it is heard.
    if (int64_t(clock_ms) >= late) {
        h.base_ms = uint32_t(clock_ms - late);
    } else {
        h.base_ms = 0;
        h.hold_ms = uint32_t(std::min<int64_t>(late - clock_ms, UINT32_MAX));
    }
    return h;
}

uint32_t video_frame_period(uint32_t mode) { return mode == 0 ? 67 : 33; }

VideoPaceDecision video_pace(bool pacing, bool stored_file, uint32_t now_ms, uint32_t unit_ms, uint32_t period_ms)
{
    VideoPaceDecision d;
    if (!pacing)
        return d;
    const uint32_t period = std::max<uint32_t>(period_ms, 1);
    const uint32_t target = unit_ms > period ? unit_ms - period : 0;
    if (now_ms >= target) {
        d.late_frames = uint32_t((uint64_t(now_ms - target) + period / 2) / period);
        return d;
    }
    const uint32_t ahead = target - now_ms;
    if (stored_file || ahead < kMaxPacingWaitMs)
        d.wait_ms = ahead;
    return d;
}

bool video_skip_to_idr(uint32_t k, uint32_t g, uint32_t n)
{
    if (k == 0)
        return false;
    // Each rule fires at one exact position: with G = 30 and k = 14, only at n = 16. The lower
    // bounds on G also keep the unsigned subtractions from wrapping.
    return (g >= 15 && k >= 14 && n == g - 14) || (g >= 11 && k >= 10 && n == g - 10) ||
           (g >= 7 && k >= 6 && n == g - 6);
}

bool IdrIntervalCounter::on_unit(bool is_idr, uint32_t late_frames)
{
    if (is_idr) {
        prev_interval = since_idr;
        since_idr = 0;
        return false;
    }
    // Tested before the count goes up, so the first unit after an IDR picture has position 0.
    const bool skip = video_skip_to_idr(late_frames, prev_interval, since_idr);
    ++since_idr;
    return skip;
}
