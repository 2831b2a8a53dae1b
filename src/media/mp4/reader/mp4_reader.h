// The MP4/3GP reader: opens a stored ISO base-media file (plain or fragmented),
// picks one video, one sound and one text track, answers information queries and
// hands out video samples one by one with millisecond timestamps ("avc1" samples
// in Annex B form, with the parameter sets in front of the first one).
//
// Calling order: mp4r_open -> information calls -> mp4r_read_video_frame ... ->
// mp4r_close. mp4r_close must be called even when mp4r_open failed, as soon as
// it has stored a reader. One thread at a time per reader.
#pragma once

#include <cstdint>

#include "media/mp4/reader/mp4_errors.h"
#include "media/mp4/reader/mp4_io.h"

struct Mp4Reader;

struct Mp4MediaInfo {
    uint32_t brand;  // from the file name's extension: "mp4 ", "3gp ", "3g2 ", "m4a "
    uint32_t duration_ms;
    uint32_t width;
    uint32_t height;
    uint32_t bit_rate;  // bits per second
    uint32_t frame_interval_ms;
    uint32_t has_audio;
    uint32_t has_video;
    uint32_t has_text;
};

struct Mp4VideoInfo {
    uint32_t codec;  // "264 ", "m4vs", "263 ", a pass-through code, or 0
    uint32_t duration_ms;
    uint32_t width;
    uint32_t height;
    uint32_t frame_rate;  // integer part
    uint32_t reserved;
    uint32_t largest_sample_size;  // what a caller allocates for mp4r_read_video_frame
};

struct Mp4AudioInfo {
    uint32_t codec;  // "aac ", "mp3 ", "amrn", "amrw", "evrc", "qcp ", a pass-through code, or 0
    uint32_t duration_ms;
    uint32_t channels;
    uint32_t bits_per_sample;
    uint32_t reserved;
    uint32_t sample_rate;
    uint32_t pcm_bit_rate;  // channels x sample rate x bits
    uint32_t largest_sample_size;
};

// One movie fragment of one track.
struct Mp4FragmentEntry {
    uint64_t traf_offset;
    uint64_t first_decode_time;  // media units; the first fragment starts at the "mdhd" duration
    uint64_t duration;
    int64_t first_sync_time;  // relative to the fragment; -1 when it has none
};

int mp4r_open(const char16_t* path, Mp4Reader** out);
// Opens a reader over a stream the caller keeps (closed by the caller after
// mp4r_close); `name` gives the brand as a path would.
int mp4r_open_stream(mp4io::Stream* stream, const char16_t* name, Mp4Reader** out);
int mp4r_parse(Mp4Reader* r);
int mp4r_get_info(Mp4Reader* r, Mp4MediaInfo* out);
int mp4r_get_video_info(Mp4Reader* r, Mp4VideoInfo* out);
int mp4r_get_audio_info(Mp4Reader* r, Mp4AudioInfo* out);
// Reads the next video sample. A null buffer with a size pointer gives the largest
// sample size. When the buffer is too small the call returns MP4ERR_BAD_ARG or
// MP4ERR_OVERFLOW with *size set to the room needed, and the cursor stays, so the
// caller may grow the buffer and call again. The end of the samples is
// MP4ERR_NO_SAMPLE_TABLE (or MP4ERR_NO_MORE_SAMPLES).
int mp4r_read_video_frame(Mp4Reader* r, uint8_t* buffer, uint32_t buffer_size, uint32_t* size, uint32_t* timestamp_ms,
                          uint32_t* duration_ms, uint32_t* is_sync);
// Grouped reading of "avc1" video (0 or 1: one sample at a time, as opened): a
// group of that many samples is read ahead; each call then hands out the
// oldest with the timestamp and duration recorded for it and reads one more.
// A null buffer gives group size x largest sample size. Once every sample is
// handed out: MP4ERR_NO_SAMPLE_TABLE with size 0.
int mp4r_set_group_size(Mp4Reader* r, uint32_t samples);
int mp4r_read_video_group(Mp4Reader* r, uint8_t* buffer, uint32_t buffer_size, uint32_t* size, uint32_t* timestamp_ms,
                          uint32_t* duration_ms, uint32_t* is_sync);
int mp4r_seek_time(Mp4Reader* r, uint64_t media_time, uint32_t handler);
uint32_t mp4r_time_to_sample(Mp4Reader* r, uint32_t ms, uint64_t media_time);
int mp4r_close(Mp4Reader* r);

// Internal steps, exposed for the tests.
int mp4r_alloc_fragment_tables(Mp4Reader* r);
int mp4r_load_next_fragment(Mp4Reader* r);
int mp4r_build_second_offsets(Mp4Reader* r);
int mp4r_sync_table_usable(Mp4Reader* r);
// The fragment table of one track ("vide", "soun", "text").
const Mp4FragmentEntry* mp4r_fragment_table(Mp4Reader* r, uint32_t handler, uint32_t* count);
class CTrackBox;
CTrackBox* mp4r_track(Mp4Reader* r, uint32_t handler);
class CBoxStream;
CBoxStream* mp4r_box_stream(Mp4Reader* r);
