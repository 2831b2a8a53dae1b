// Media control: the one record through which the live media threads (demultiplexer,
// video decode, audio) are started and stopped, and whose state every media thread
// polls to know when to end.
//
// The decode and output threads live above this layer; they register their bodies
// with media_set_thread_bodies(). A thread body ends when media_state() leaves
// MEDIA_STARTED..MEDIA_PAUSED and, as its last act, calls
// media_thread_wait_close() on its own slot.
//
// A thread that does not end within its bound is given up on: the stopper abandons it,
// cleans up in its place, empties its slot, and may start its successor there. When the
// abandoned thread runs on to its end it must touch nothing: neither the slot, nor the
// decoder or the device, which are its successor's by then. Its clean-up therefore runs
// under media_thread_exit_lock() and first asks media_thread_given_up().
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/kernel/types.h"

enum MediaState : uint32_t {
    MEDIA_IDLE = 0,
    MEDIA_STARTED = 1,
    MEDIA_PLAYING = 2,
    MEDIA_PAUSED = 3,
    MEDIA_STOPPING = 4,
    MEDIA_SHUTDOWN = 5,
};

struct MediaControl {
    plat::Handle mutex = 0;
    uint32_t last_stop_kind = 0;
    uint32_t mode = 0;
    uint32_t mpa_thread_id = 0;
    plat::Handle mpa_thread = 0;
    uint32_t video_thread_id = 0;
    plat::Handle video_thread = 0;
    uint32_t audio_thread_id = 0;
    plat::Handle audio_thread = 0;
    uint32_t demux_thread_id = 0;
    plat::Handle demux_thread = 0;
    uint32_t state = MEDIA_IDLE;  // read and written atomically (media.cpp)
};

extern MediaControl g_media;

// What the layers above provide. Any pointer may be null (nothing is started, or
// nothing is cleaned up).
struct MediaThreadBodies {
    uint32_t (*video_decode_thread)(void* arg) = nullptr;
    uint32_t (*audio_play_thread)(void* arg) = nullptr;  // arg: mode << 8
    void (*video_decoder_close)() = nullptr;
    void (*audio_close)(uint32_t mode) = nullptr;
    void (*audio_mpa_close)() = nullptr;
    // Recorder: its state word (nonzero while recording) and its stop.
    uint32_t (*record_state)() = nullptr;
    void (*record_stop)(int) = nullptr;
    // Kills the main window's no-signal timer (id 19).
    void (*kill_no_signal_timer)() = nullptr;
};
void media_set_thread_bodies(const MediaThreadBodies& bodies);
MediaThreadBodies media_thread_bodies();

uint32_t media_state();
void media_set_state(uint32_t state);

void media_lock_create();
void media_lock_close();
int media_start(uint32_t mode);
// Callers hold the media mutex.
int media_stop(int stop_reception);
void media_stop_timer(uint32_t kind);
void media_stop_all();
void media_start_audio_only();
// Closes the handle in *slot and empties it when the slot holds the calling thread
// (anyone else's slot is left alone); serialised by a close-busy flag.
void media_thread_wait_close(plat::Handle* slot);
// Held by a media thread's clean-up at its end, and by the stopper from giving a thread
// up to emptying its slot: the two never overlap.
std::unique_lock<std::recursive_mutex> media_thread_exit_lock();
// True on a thread the stopper gave up on (ask under the exit lock).
bool media_thread_given_up();
bool media_is_active();
