// The stored-file player: reads a file's header (mp4_header.h), then a reader thread
// walks the sample tables and puts the samples, tagged as live units, into the
// elementary-stream rings, and starts the same video and audio threads that live
// reception uses. The media state drives it: 1 started, 2 playing, 3 paused, 4 stop.
//
// Units leave the reader in the live form whatever the file holds: video as Annex B
// (every NAL length field becomes a start code), AAC as ADTS frames (a header is
// made for raw access units; frames that already carry one pass unchanged), MPEG
// audio frames as they are. Ring times are in ms whatever the tracks' time scales.
#pragma once

#include <cstdint>

// The media threads the player starts; any may be null (nothing started). The
// wiring above provides the live threads; tests provide their own consumers.
struct PlaybackThreads {
    uint32_t (*video_decode_thread)(void* arg) = nullptr;
    uint32_t (*audio_play_thread)(void* arg) = nullptr;      // arg: path << 8
    uint32_t (*audio_mpa_play_thread)(void* arg) = nullptr;  // arg: 256
    // The end of the file: input_end(1) once the reader has put its last unit,
    // input_end(0) when it puts again (after a seek back); played_out() answers
    // nonzero once the output threads have played everything they were given. The
    // playback ends only then. Null: nothing to tell, nothing to wait for.
    void (*input_end)(int ended) = nullptr;
    int (*played_out)() = nullptr;
};
void playback_set_threads(const PlaybackThreads& threads);
// Sets the live output's threads (video decoding, AAC and MPEG audio, end of input).
void playback_use_output_threads();

// 0, or -1 when the file cannot be opened or its header cannot be read. A file
// already open makes it return 0 at once.
int playback_open(const char16_t* path, int mode);
// 0 stopped (or nothing open); -1 when the media state was not 1..3.
int playback_stop();
void playback_pause(int flag, int only_act);
void playback_seek_request(int seconds);
uint32_t playback_duration();     // whole seconds
uint32_t playback_position();     // seconds
uint32_t playback_track_flags();  // bit 0 audio, bit 1 video
// Nonzero while a stored file is open.
int playback_active();
