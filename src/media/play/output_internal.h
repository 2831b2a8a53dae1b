// Shared by the output threads: their counters.
#pragma once

#include <cstdint>

enum class OutputCounter { AudioPlayed = 0, AudioDropped = 1, VideoDecoded = 2, PictureShown = 3, VideoSkipped = 4 };
void output_count(OutputCounter which);
