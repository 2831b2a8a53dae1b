// PES and elementary-stream framing: turns the PES packets the demultiplexer hands
// over packet by packet into access units in the rings. H.264 units are cut at
// their first slice and tagged by the random access indicator; AAC PES payloads
// are cut into single ADTS frames with their own times.
#pragma once

#include <cstdint>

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
    uint32_t config_length;       // 0, then 3
    uint8_t config[3];
    uint32_t sample_rate;
    uint8_t sampling_index;
};

extern VideoParamSets g_video_param_sets;
extern AudioStreamParams g_audio_stream_params;

inline constexpr uint32_t kVideoUnitMax = 65536;
inline constexpr uint32_t kAudioPesMax = 8192;
inline constexpr uint32_t kAdtsCarryMax = 2048;
inline constexpr uint32_t kAdtsFrameMs = 42;

// 0; -1 without the 00 00 01 prefix; -2 when stream_id < 0xBA; -3 when the header
// does not fit in the available bytes. pts_out (PTS >> 1) is written only when the
// PES carries a PTS.
int pes_header_parse(const uint8_t* pes, uint32_t available, uint32_t* pts_out,
                     uint32_t* header_length_out, uint32_t* payload_length_out);

// Clears both assemblies and the stream parameters (with the demultiplexer mutex held).
void pes_reset();
// One packet's payload of a video / audio PID.
void pes_video_packet(const uint8_t* packet, uint32_t payload_offset, bool key_unit);
void pes_audio_packet(const uint8_t* packet, uint32_t payload_offset);

void pes_to_es();
int demux_route_es();
int pes_adts_header_check(const uint8_t* header);
