// MPEG-1, MPEG-2 (lower sampling frequencies) and MPEG-2.5 audio decoder, Layers I,
// II and III, into 16-bit PCM. A library: no threads, no locks, no OS calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/runtime/stream.h"

// Filled by mpa_probe, read by mpa_create.
struct MpaStreamInfo {
    uint32_t layer;     // 1..3
    uint32_t channels;  // 1 when the first frame is single channel, else 2
    uint32_t version;   // 0 MPEG-1, 1 MPEG-2 lower sampling frequencies, 2 MPEG-2.5
    uint32_t bitrates;  // highest kbit/s in bits 0-15, lowest in bits 16-31
    uint32_t rate;      // Hz, of the first frame
    uint32_t duration_ms;
    uint32_t frames;
};

struct MpaOutputParams {
    uint32_t downmix;  // 1: mix two channels into one
    uint32_t rate;     // output rate in Hz, 0 = the input rate
};

// {data, size} set by the caller; used written by the decoder.
struct MpaIoBuffer {
    uint8_t* data;
    uint32_t size;
    uint32_t used;
};

// Results of mpa_decode_frame.
enum {
    MPA_OK_FULL = 0,       // output full, the last frame's PCM completely written
    MPA_NEED_INPUT = 1,    // input used up or no complete frame; output may hold PCM
    MPA_PENDING = 2,       // output full, PCM of the current frame still pending
    MPA_NO_MEMORY = 3,     // out of memory, or the input copy would grow past its cap
    MPA_BAD_ARGUMENT = 4,  // no decoder, no input or output record, no output buffer, or
                           // an input size without its bytes: nothing used
};

struct MpaDecoder;

// Reads the stream from its start and fills info; 0 or -1. frame_limit 0 counts every
// frame; N > 0 looks at N frames and estimates the rest from the stream size. The
// stream's position is restored.
int mpa_probe(MediaStream* stream, MpaStreamInfo* info, uint32_t frame_limit);

// A decoder for the layer and channel count of info (null: Layer III, two channels)
// and the output format of params (null: the input format). Null when memory is short.
MpaDecoder* mpa_create(const MpaStreamInfo* info, const MpaOutputParams* params);

int mpa_decode_frame(MpaDecoder* dec, MpaIoBuffer* in, MpaIoBuffer* out);

void mpa_destroy(MpaDecoder* dec);

// The last stream error (the codes of mpa_internal.h), for tools and tests.
uint32_t mpa_last_error(const MpaDecoder* dec);

// Test hook: make the n-th allocation from now fail (0 = never).
void mpa_test_fail_alloc(uint32_t nth);
