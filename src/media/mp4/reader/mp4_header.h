// The player's MP4 header reader: a plain walk over the boxes of a stored file
// that fills a movie record and a table of up to 10 tracks with whole sample
// tables in host order, for the stored-file player. Separate from the MP4/3GP
// reader of the thumbnail path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/mp4/reader/mp4_io.h"

constexpr int kPlaybackMaxTracks = 10;

// Codec codes of a track's sample entry.
constexpr uint32_t kMp4hdrCodecMpeg4Video = 35;  // "mp4v"
constexpr uint32_t kMp4hdrCodecAvc = 39;         // "avc1"
constexpr uint32_t kMp4hdrCodecMp3 = 29;         // ".mp3"; "mp4a" gives its audio object type

struct Mp4hdrEsDescriptor {
    uint8_t tag = 0;
    uint32_t length = 0;
    uint16_t es_id = 0;
    uint8_t stream_dependence = 0, url_flag = 0, ocr_stream = 0, priority = 0;
    uint16_t depends_on_es_id = 0;
    std::string url;
    uint16_t ocr_es_id = 0;
    uint8_t object_type = 0, stream_type = 0, up_stream = 0;
    uint32_t buffer_size = 0, max_bit_rate = 0, avg_bit_rate = 0;
    std::vector<uint8_t> decoder_config;  // the decoder-specific descriptor's bytes
    uint32_t sl_count = 0;
};

struct Mp4hdrEdit {
    uint32_t segment_duration = 0, media_time = 0;
    uint16_t rate_integer = 0, rate_fraction = 0;
};

struct Mp4hdrStsc {
    uint32_t first_chunk = 0, samples_per_chunk = 0, description_index = 0;
};

struct PlaybackTrack {
    uint32_t trak_size = 0, tref_size = 0, tref_type = 0, edts_size = 0;
    // tkhd (version 1 times are kept as their low 32 bits)
    uint32_t tkhd_version_flags = 0, tkhd_creation = 0, tkhd_modification = 0, track_id = 0, tkhd_duration = 0;
    uint16_t layer = 0, alternate_group = 0, volume = 0;
    uint32_t width = 0, height = 0;  // 16.16
    std::vector<Mp4hdrEdit> edits;
    // mdhd
    uint32_t mdhd_version_flags = 0, mdhd_creation = 0, mdhd_modification = 0, time_scale = 0, duration = 0;
    uint16_t language = 0;
    // hdlr
    uint32_t hdlr_version_flags = 0, pre_defined = 0, handler_type = 0, hdlr_reserved[3] = {};
    char handler_name[5] = {};  // the first four bytes of the name
    uint32_t vmhd_size = 0, smhd_size = 0, dinf_size = 0, dref_size = 0;
    // stsd
    uint32_t stsd_entry_count = 0, entry_size = 0, entry_type = 0;
    uint16_t data_reference_index = 0;
    uint32_t media_kind = 0;  // 1 video, 0 audio
    uint32_t codec = 0;
    uint16_t video_width = 0, video_height = 0, frame_count = 0;
    char compressor[32] = {};
    uint8_t avcc[4] = {};         // version, profile, compatibility, level
    uint8_t nal_length_size = 4;  // bytes of each NAL unit's length field (1, 2 or 4)
    std::vector<uint8_t> sps, pps;
    uint32_t esds_version_flags = 0;
    Mp4hdrEsDescriptor esd;
    // Sample tables in host order.
    std::vector<uint32_t> stts_counts, stts_deltas;
    std::vector<uint32_t> ctts_counts, ctts_offsets;
    uint32_t fixed_sample_size = 0, sample_count = 0;
    std::vector<uint32_t> sample_sizes;
    std::vector<Mp4hdrStsc> stsc;
    std::vector<uint32_t> chunk_offsets;
    std::vector<uint32_t> sync_samples;
    // The player's cursors.
    uint32_t stts_entry = 0, stts_used = 0, time = 0, sample_index = 0, stsc_entry = 0, chunk_index = 0;
};

struct Mp4hdrMovie {
    uint32_t ftyp_size = 0, ftyp_type = 0;
    std::vector<uint8_t> ftyp_body;  // major brand first
    uint32_t moov_size = 0;
    uint32_t iods_size = 0, iods_version_flags = 0;
    std::vector<uint8_t> iods_body;
    uint32_t mvhd_version_flags = 0;
    uint32_t mvhd_words[8] = {};  // version 0: creation, modification, time scale, duration, rate
    uint16_t volume = 0;
    uint32_t time_scale = 0;
    uint64_t duration = 0;
    uint8_t track_count = 0;
    uint32_t duration_ms = 0;
};

// What the player keeps of one file's header.
struct Mp4hdrFile {
    Mp4hdrMovie movie;
    PlaybackTrack tracks[kPlaybackMaxTracks];
    uint32_t track_flags = 0;  // bit 0: a "soun" track, bit 1: a "vide" track
    int audio_track = -1;
    int video_track = -1;
    uint32_t duration_ms = 0;
};

// 0 read, -1 failure. `out` is cleared first.
int mp4hdr_read(mp4io::Stream* file, Mp4hdrFile* out);
// 1 when the file has a "soun" track whose handler name is "musi", else 0.
int mp4hdr_is_music(const char16_t* path);
