// The video decode thread: H.264 access units of the video ring, paced on the A/V
// clock, decoded by the accelerator decoder one NAL unit at a time, each picture
// shown through the picture output.
#pragma once

#include <cstdint>

// Thread procedure; arg = mode << 8 (0 live, nonzero a stored file). 0.
uint32_t video_decode_thread(void* arg);
// 1 when the stored SPS and PPS were known and accepted by the decoder.
int video_prime_param_sets();
// Closes an open decoder and empties the video thread's slot.
void video_decoder_close();
