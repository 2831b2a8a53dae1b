// The A/V clock: the common time base of video and audio, in ms. Started by the
// first PCR (or the first audio time less 1000 ms when the audio comes first),
// re-based by later PCRs; the video thread compares unit times with av_clock_now().
#pragma once

#include <cstdint>

void av_clock_start(uint32_t base_ms);
// base + ticks elapsed since the start, counted across the 32-bit tick wrap.
uint32_t av_clock_now();
bool av_clock_started();
// Marks the clock as not started (a new stream).
void av_clock_reset();
