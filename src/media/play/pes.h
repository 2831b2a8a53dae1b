// PES and elementary-stream framing: turns the PES packets the demultiplexer hands
// over packet by packet into access units in the rings. H.264 units are cut at
// their first slice and tagged by the random access indicator; AAC PES payloads
// are cut into single ADTS frames with their own times.
#pragma once

#include <cstdint>

#include "platform/kernel/seam.h"

struct VideoParamSets {
    uint8_t sps[128];
    int32_t sps_length;
    int32_t sps_found;
    uint8_t pps[128];
    int32_t pps_length;
    int32_t pps_found;
};

struct AudioStreamParams {
    uint32_t adts_header_length;  // 7, or 9 with CRC
    uint8_t channel_config;
    uint32_t config_length;  // 0, then 3
    uint8_t config[3];
    uint32_t sample_rate;
    uint8_t sampling_index;
};

// What the tuned stream announced: its H.264 parameter sets and its audio format.
struct StreamParams {
    VideoParamSets video;
    AudioStreamParams audio;
};
// The engine's one record of the tuned stream, written by the framing and read by the
// decoders and the recorder: the engine records' own while they live, else the module's
// stand-in.
plat::Seam<StreamParams>& stream_params_seam();
inline StreamParams& stream_params() { return *stream_params_seam(); }

inline constexpr uint32_t kVideoUnitMax = 65536;
inline constexpr uint32_t kAudioPesMax = 8192;
inline constexpr uint32_t kAdtsCarryMax = 2048;
inline constexpr uint32_t kAdtsFrameMs = 42;

// 0; -1 without the 00 00 01 prefix; -2 when stream_id < 0xBA; -3 when the header
// does not fit in the available bytes. pts_out (PTS >> 1) is written only when the
// PES carries a PTS.
int pes_header_parse(const uint8_t* pes, uint32_t available, uint32_t* pts_out, uint32_t* header_length_out,
                     uint32_t* payload_length_out);

// Clears both assemblies and the stream parameters (with the demultiplexer mutex held).
void pes_reset();
// One packet's payload of a video / audio PID.
void pes_video_packet(const uint8_t* packet, uint32_t payload_offset, bool key_unit);
void pes_audio_packet(const uint8_t* packet, uint32_t payload_offset);

// A while after the start of a service (with the demultiplexer mutex held): when none
// of its streams gave a unit, the notice that says why.
void pes_watch_service();

void pes_to_es();
int demux_route_es();
int pes_adts_header_check(const uint8_t* header);

// MPEG audio (Layer II) frame check for stored files, serialised by the PES mutex.
// Every read is bounded by `length`, the bytes of the entry the frame came from.
//
// 1 when the header can be checked (Layer II with CRC, a valid bitrate and sampling
// frequency, at least the 6 bytes of header and CRC word); crc_out is the CRC-16
// over header bytes 2 and 3 and crc_in_out the frame's CRC word. 2 otherwise.
int pes_mpa_header_check(const uint8_t* frame, uint32_t length, uint16_t* crc_out, uint16_t* crc_in_out);
// Continues the CRC over the bit allocation and scale-factor selection (from byte 6),
// then checks the scale-factor check bytes at the frame's end. 1 when every check
// holds; 0 on a mismatch or when the frame's length (from its bitrate) exceeds
// `length` or the side information runs past it. Uses the header last checked.
int pes_mpa_frame_parse(const uint8_t* frame, uint32_t length, uint16_t crc, uint16_t crc_in);
// Both steps under the PES mutex: 1 good, 0 damaged or short, 2 not checkable.
int pes_mpa_frame_check(const uint8_t* frame, uint32_t length);
void pes_lock_create();
void pes_lock_close();
