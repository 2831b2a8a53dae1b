// The A/V clock: the common time base of video and audio, in ms. Started by the
// first PCR (or the first audio time less 1000 ms when the audio comes first),
// re-based by later PCRs; the video thread compares unit times with av_clock_now().
//
// The sound may hold the clock back when it starts later than its pictures would be
// shown (av_clock_start_held): the pictures then wait for it. That amount stays between
// the clock and the PCR it follows, so a re-base on the PCR keeps the pictures with
// their sound; a plain start or a reset drops it.
#pragma once

#include <cstdint>

void av_clock_start(uint32_t base_ms);
// Starts the clock at base_ms hold_ms from now: until then it reads base_ms (the
// stored-file output holds the pictures back while the sound catches up). What this
// moves a running clock back by is added to the amount it is held behind its reference.
void av_clock_start_held(uint32_t base_ms, uint32_t hold_ms);
// base + ticks elapsed since the start, counted across the 32-bit tick wrap.
uint32_t av_clock_now();
// The reference the clock follows (the PCR): av_clock_now() plus the amount the sound
// holds it back by.
uint32_t av_clock_reference_now();
// Re-bases the clock on a reference time, keeping the amount it is held back by.
void av_clock_rebase(uint32_t reference_ms);
bool av_clock_started();
// Marks the clock as not started (a new stream).
void av_clock_reset();
