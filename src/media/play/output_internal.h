// Shared by the output threads: their counters and the bounds of their waits.
#pragma once

#include <cstdint>

enum class OutputCounter { AudioPlayed = 0, AudioDropped = 1, VideoDecoded = 2, PictureShown = 3, VideoSkipped = 4 };
void output_count(OutputCounter which);

// The output threads' waits (media_sleep): a paused thread looks again this often, and
// no wait for a unit's time lasts longer than this without a look at the thread's stop
// request (a media stop ends the wait at once).
inline constexpr uint32_t kPausedWaitMs = 200;
inline constexpr uint32_t kLongestSleepMs = 100;
// The longest wait for the next unit in a ring (ring_wait_entry): a put, a change of the
// media state or a stop request ends it at once; the bound only covers a wake-up missed.
inline constexpr uint32_t kUnitWaitMs = 200;
