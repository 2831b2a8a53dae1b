// The A/V clock: the common time base of video and audio, in ms. Started by the
// first PCR (or the first audio time less 1000 ms when the audio comes first),
// re-based by later PCRs; the video thread compares unit times with av_clock_now().
#pragma once

#include <cstdint>

void av_clock_start(uint32_t base_ms);
// Starts the clock at base_ms hold_ms from now: until then it reads base_ms (the
// stored-file output holds the pictures back while the sound catches up).
void av_clock_start_held(uint32_t base_ms, uint32_t hold_ms);
// base + ticks elapsed since the start, counted across the 32-bit tick wrap.
uint32_t av_clock_now();
bool av_clock_started();
// Marks the clock as not started (a new stream).
void av_clock_reset();
