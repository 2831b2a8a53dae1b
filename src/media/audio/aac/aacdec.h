// The AAC / HE-AAC decoder's front end: stream and configuration probing into
// an AacStreamInfo, and a decoder handle that turns access units (ADTS frames,
// or raw blocks after a configuration) into interleaved 16-bit PCM.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/audio/aac/aac_config.h"

struct MediaStream;

namespace aac {

struct AacCore;
struct AacOutputState;

enum AacInfoFlags {
    kAacSbrUpsampled = 1,
    kAacSbrExplicit = 2,
    kAacSbrDownsampled = 4,
    kAacPsStereo = 8,
};

struct AacStreamInfo {
    int32_t object_type;  // > 5 stored as 6 after file probing
    int32_t sample_rate;  // output rate (doubled for upsampling SBR)
    int32_t bit_rate;     // kbit/s
    int32_t channels;     // the stream's channels (at most 2 are decoded: aacdec_output_channels)
    uint32_t duration;    // ms; 0 unknown
    int32_t header_type;  // 0 raw, 1 ADTS, 2 ADIF
    uint32_t frame_count;
    uint32_t header_offset;
    int32_t flags;      // AacInfoFlags
    AacConfig* config;  // caller-owned (configuration path)
    AacPce* pce;        // caller-owned (ADIF path)
};

struct AacConfigInput {
    const void* config;  // AudioSpecificConfig bytes, or an AacConfig when length is -1
    int length;
    uint32_t frame_count;
    const uint8_t* first_unit;
    int first_unit_length;
};

struct AacOutputConfig {
    int32_t channel_mode;  // 0 as the source, 1 mono, 2 stereo
    int32_t rate;          // 0: the stream's rate
};

struct AacIo {
    void* data;
    size_t size;
    size_t used;
};

struct AacDecoder {
    AacCore* core;
    AacOutputState* out;
    const int16_t* pending_left;
    const int16_t* pending_right;
    int32_t buffer_size;
    int32_t pending;
    int32_t spare;
};

// Decode results.
enum AacDecodeResult {
    kAacDecodeOk = 0,
    kAacDecodeOutputFull = 1,
    kAacDecodeNoHeader = 2,
    kAacDecodeSyntax = 3,
    kAacDecodeNoMemory = 4,
    kAacDecodeShort = 5,
    kAacDecodeFailed = 6,
};

// mode 1: `source` is a MediaStream* (positioned anywhere; the position is kept); mode 0: an AacConfigInput*. Returns 0 or
// the probe's error code (file: 1-14; configuration: -1; other modes: -1).
int aacdec_open(int mode, void* source, AacStreamInfo* info, int scan_limit, int detection);
int aacdec_probe_file(MediaStream* stream, AacStreamInfo* info, int scan_limit, int detection);
int aacdec_probe_config(AacStreamInfo* info, const AacConfigInput* in, int detection);

AacDecoder* aacdec_create(const AacStreamInfo* info, const AacOutputConfig* out);
int aacdec_decode_frame(AacDecoder* h, AacIo* in, AacIo* out, uint32_t* frames_decoded);
int aacdec_reset(AacDecoder* h);
void aacdec_destroy(AacDecoder* h);

// Output channels of the PCM the handle writes (1 or 2): what an audio device
// should be opened with.
int aacdec_output_channels(const AacDecoder* h);

// Whether the SBR/PS tool is built into this decoder. Without it, probing
// reports the core's own rate and channels for streams that carry SBR, and the
// decoder plays the core band.
constexpr bool kAacSbrAvailable = true;

}  // namespace aac
