// Media control: the one record through which the live media threads (demultiplexer,
// video decode, audio) are started and stopped, and whose state every media thread
// polls to know when to end.
//
// What is played comes from an input (the reception: the demultiplexer thread and the
// tuned service) that connects as MediaInput; the decode and output threads connect as
// MediaOutput. A thread body ends when media_state() leaves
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
#include <string>
#include <vector>

#include "platform/kernel/clock_mutex.h"
#include "platform/kernel/seam.h"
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

// The record in use: the engine records' own while they live, else the module's stand-in.
plat::Seam<MediaControl>& media_control_seam();
inline MediaControl& media_control() { return *media_control_seam(); }

// What the tuned service carries (MediaInput::tracks).
inline constexpr uint8_t kMediaAudio = 0x01;
inline constexpr uint8_t kMediaVideo = 0x02;

// Where live media come from: the thread that feeds the rings (in a slot of its own,
// demux_thread), the service it receives and the receiver under it.
class MediaInput {
public:
    virtual ~MediaInput() = default;
    // Before each start: forget what was framed of the previous stream.
    virtual void reset() = 0;
    // A channel scan runs: the output threads are not started.
    virtual bool scanning() = 0;
    // kMediaAudio / kMediaVideo of the tuned service: video starts both output threads,
    // sound alone the audio thread (at a higher priority), neither none.
    virtual uint8_t tracks() = 0;
    // The feeding thread's body (`arg`: the media mode << 8). It ends by emptying its slot.
    virtual uint32_t run_input_thread(uint32_t arg) = 0;
    // Cleans up in place of a feeding thread that was given up on.
    virtual void close_input() = 0;
    // A stop that ends the reception too.
    virtual void stop_reception() = 0;
    // Test reception (no device identity): the output threads play without pacing.
    virtual bool test_reception() = 0;
};

// The output threads the media control starts, and their clean-ups when it gives a
// thread up (the live output implements them). Each thread ends by emptying its own slot
// (media_thread_wait_close).
class MediaOutput {
public:
    virtual ~MediaOutput() = default;
    virtual uint32_t run_video_thread() = 0;
    // `arg`: the media mode << 8 (0 from a start of the media).
    virtual uint32_t run_audio_thread(uint32_t arg) = 0;
    virtual void close_video_decoder() = 0;
    virtual void close_audio(uint32_t mode) = 0;
    virtual void close_mpa_audio() = 0;
};
// What a stop of the media asks of the recorder: its state word (nonzero while a
// recording runs) and its stop.
class MediaRecorder {
public:
    virtual ~MediaRecorder() = default;
    virtual uint32_t record_state() = 0;
    virtual void record_stop(int reason) = 0;
};
// What a timed stop asks of the main window: its no-signal timer (id 19) killed.
class MediaWindow {
public:
    virtual ~MediaWindow() = default;
    virtual void kill_no_signal_timer() = 0;
};
// Each is connected once and outlives the media threads. Until then, and for null: a
// start feeds nothing (no input thread, no tracks, reception is live and never stopped),
// no output thread is started, nothing is recording, no timer is killed.
plat::Seam<MediaInput>& media_input_seam();        // "media.input", with the stand-in above
plat::Seam<MediaOutput>& media_output_seam();      // "media.output"
plat::Seam<MediaRecorder>& media_recorder_seam();  // "media.recorder"
plat::Seam<MediaWindow>& media_window_seam();      // "media.window"
inline MediaInput& media_input() { return *media_input_seam(); }

uint32_t media_state();
void media_set_state(uint32_t state);
// Sleeps up to ms on the kernel clock, or until the media state is set: a media thread
// waiting for its next unit's time still ends as soon as a stop asks it to. On a virtual
// clock it is a plain sleep of at most 10 ms (the sleep is what moves that clock).
void media_sleep(uint32_t ms);
// A manual-reset event, set while the media is not active (idle, stopping, shut down)
// and clear while it is: a thread that feeds the media waits on it beside its input, so
// that a stop ends the wait at once.
plat::Handle media_inactive_event();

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
std::unique_lock<plat::ClockRecursiveMutex> media_thread_exit_lock();
// True on a thread the stopper gave up on (ask under the exit lock).
bool media_thread_given_up();
bool media_is_active();
