// The recording file: a 40-byte head (a 32-byte ftyp and the mdat header, whose size
// is patched at the end), the chunks of both media behind it, and a movie header
// built from the recorder's sample tables once the recording ends. Times are in ms
// (time scale 1000 in every header).
//
// Samples are stored the standard way: a video sample is its NAL units, each behind
// a 4-byte big-endian length; an AAC sample is the raw access unit, without its ADTS
// header, described by an AudioSpecificConfig in the esds; MPEG audio frames are
// stored whole under a ".mp3" entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint32_t kRecordHeadSize = 40;
inline constexpr uint32_t kRecordVideoChunkSamples = 15;
inline constexpr uint32_t kRecordAudioChunkSamples = 48;
// Table capacities (two hours at 15 pictures a second and 48 audio frames a second).
inline constexpr uint32_t kRecordMaxVideoSamples = 108011;
inline constexpr uint32_t kRecordMaxAudioSamples = 345611;
inline constexpr uint32_t kRecordMaxChunks = 7210;
inline constexpr uint32_t kRecordMaxSyncSamples = 14410;
// Parameter-set capacity: that of the live store.
inline constexpr uint32_t kRecordMaxParamSet = 128;
inline constexpr uint32_t kRecordMaxAudioConfig = 16;

// Audio kinds (the ring tag kinds of the audio entries).
inline constexpr uint8_t kRecordAudioFrame = 2;  // "HDA0"
inline constexpr uint8_t kRecordAudioAdts = 3;   // "HDA1"
inline constexpr uint8_t kRecordAudioMpeg = 4;   // "HDM0"

struct RecordTrackTables {
    std::vector<uint32_t> sizes;      // bytes as stored
    std::vector<uint32_t> durations;  // ms, one per sample
    std::vector<uint32_t> chunk_offsets;
    std::vector<uint32_t> chunk_samples;  // samples in each chunk
    uint64_t duration_ms = 0;             // sum of durations
    uint64_t bytes = 0;
};

struct RecordTables {
    uint8_t kind = 0;  // 0 video recording, 2 audio only
    uint8_t audio_kind = kRecordAudioAdts;
    bool music = false;             // audio-only programme recording: handler name "musi"
    uint32_t audio_time_scale = 0;  // the audio sample rate (sample entry)
    uint16_t audio_channels = 2;
    std::vector<uint8_t> audio_config;
    std::vector<uint8_t> sps, pps;
    RecordTrackTables video, audio;
    std::vector<uint32_t> sync_samples;  // 1-based
};

// The 40-byte head: ftyp, then an mdat header of size 0.
void record_file_head(uint8_t out[kRecordHeadSize]);
// The movie header for the tables (sizes from the real lengths; empty when the
// tables cannot describe a file: no samples of a medium the recording needs, or
// fewer durations than sizes).
std::vector<uint8_t> record_build_moov(const RecordTables& t);
// At least the size of the movie header for these tables with two more chunks: the
// room kept on the disk for it while the recording goes on.
uint64_t record_moov_bound(const RecordTables& t);
