// The state of the one media runtime that plays live reception and stored files: the
// presentation clock, the display layer, the media control's locks, the output's
// connections and counters, the framing of the tuned stream, the rings' lock and storage,
// the stream notices, the video thread's decoder and the event sink. Private to the
// playback modules; each keeps to its own part.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "media/play/display.h"
#include "media/play/events.h"
#include "media/play/output.h"
#include "media/play/pes.h"
#include "media/play/ring.h"
#include "media/play/stream_notice.h"
#include "media/video/accel/h264hw.h"
#include "platform/kernel/clock_mutex.h"

struct DisplayLayer;

namespace play_rt {

struct AvClock {
    // Base and tick are read together by other threads: kept in one word so a
    // re-base is never seen half done.
    std::atomic<uint64_t> clock{0};  // base_ms << 32 | tick
    std::atomic<bool> started{false};
    // Set while the start tick may lie ahead (start_locked with a hold): until that tick
    // the clock reads its base.
    std::atomic<bool> held{false};
    // How far the sound holds the clock behind its reference, in ms.
    std::atomic<uint32_t> behind{0};
    // Taken by every change: the demultiplexer's re-base and the sound's hold measure the
    // clock and move it, and must not move it on each other's stale reading.
    std::mutex change;
};

struct DisplayState {
    // The layer's critical section: guards the layer's existence and every call on it.
    std::recursive_mutex create_lock;
    DisplayLayer* layer = nullptr;
    std::atomic<SurfaceHolder*> primary_holder{nullptr};
    std::atomic<SurfaceHolder*> overlay_holder{nullptr};
    // The display mode last passed to display_set_mode.
    std::atomic<uint32_t> display_mode{1};
    // The video output mode pair and the saved custom rectangle.
    std::recursive_mutex mode_lock;
    uint32_t last_fixed_mode = 1;
    uint32_t current_mode = 1;
    DisplayRect saved_rect;

    std::mutex observer_lock;
    DisplayPresentObserver observer = nullptr;
    void* observer_user = nullptr;
};

// The media control's locks and the parts connected to it.
struct MediaLinks {
    // Both are held across waits for the media threads: clock-aware, so that a thread
    // that finds one taken waits in its turn on a virtual clock.
    plat::ClockRecursiveMutex media_mutex;
    plat::ClockRecursiveMutex exit_mutex;
    std::atomic<bool> close_busy{false};
};

struct OutputState {
    std::atomic<bool> real_time{true};

    std::mutex dump_lock;
    std::FILE* dump = nullptr;
    OutputFrameObserver user_observer = nullptr;
    void* user_observer_arg = nullptr;

    std::atomic<uint64_t> counters[5];

    std::mutex timing_lock;
    OutputTimingObserver timing = nullptr;
    void* timing_user = nullptr;
};

struct VideoAssembly {
    bool discard = true;
    bool previous_invalid = false;
    uint32_t time_ms = 0;
    uint8_t continuity = 0;
    uint32_t announced = 0;
    uint32_t fill = 0;
    bool passed_on = false;  // the unit in hand went to the ring when its last byte came
    AccessUnitHeader header{};
    uint8_t buffer[kVideoUnitMax];
};

struct AudioAssembly {
    bool waiting = true;
    bool in_progress = false;
    uint8_t continuity = 0;
    uint32_t time_ms = 0;
    uint32_t announced = 0;
    uint32_t fill = 0;
    uint8_t buffer[kAudioPesMax];
    // Frame cutting.
    bool synchronised = false;
    bool mpa = false;  // the frames are MPEG audio, not ADTS
    uint32_t carried = 0;
    uint8_t carry[kAdtsCarryMax];
    bool first_time_seen = false;
    uint32_t first_time = 0;
    uint32_t last_time = 0;
    uint32_t last_frame_ms = 0;  // how long the last unit put plays
    bool have_last = false;
};

struct PesState {
    VideoAssembly video;
    AudioAssembly audio;
    bool video_checked = false;  // the parameter sets were looked at for the notice
    // Since the start: a packet came on a stream PID; a unit went to a ring.
    bool packets_came = false;
    bool units_put = false;
};

struct MpaHeader {
    uint32_t id = 0;       // 1 MPEG-1, 0 lower sampling frequencies
    uint32_t bitrate = 0;  // kbit/s
    uint32_t sampling = 0;
    uint32_t mode = 0;
    uint32_t mode_extension = 0;
    uint32_t channels = 0;
};

// The MPEG audio stream being framed: its lock and the last header read.
struct MpaFraming {
    std::mutex mutex;
    MpaHeader header;
};

struct RingStore {
    std::mutex ring_mutex;
    // Told after an entry is stored (ring_wait_entry): one per ring of the engine, so
    // that a put wakes only the thread that reads that ring; the last serves any other.
    std::condition_variable ring_stored[5];
    bool drop_until_key = false;

    uint8_t video_storage[kRingVideoSize];
    uint8_t audio_storage[kRingAudioSize];
    uint8_t rec_storage[kRingRecSize];
};

struct NoticeState {
    std::mutex lock;
    StreamNotice notice;
    StreamNotice sound;
    bool mpa_audio = false;
    // What the tables of the service being received said (see stream_watch_pmt).
    bool pmt_seen = false;
    bool pmt_damaged = false;
    bool pmt_playable = false;
    uint8_t pmt_unknown_type = 0;
};

struct DecoderSlot {
    // The decoder of the running thread, published for a stopper that gives the thread up
    // and closes it in its place. A thread only ever decodes with, closes or replaces the
    // decoder it opened itself, and only while it is still the one published: one given up
    // on never touches its successor's.
    std::mutex decoder_lock;
    H264HwContext* decoder = nullptr;
};

struct PlayState {
    // The one presentation clock: the output threads and the demultiplexer share it through
    // the av_clock_* functions.
    AvClock av;
    // The one display layer of the phone's screen; the display_* functions reach it here.
    DisplayState display;
    // Beside media_control(), which it guards: the media threads and the stopper meet here.
    MediaLinks links;
    // The live output's one set of connections and counters, read by its threads.
    OutputState out;
    // The one stream being framed: the demultiplexer thread assembles into it.
    PesState pes;
    // The one MPEG audio stream of the tuned service.
    MpaFraming mpa;
    // The rings' one lock and storage, shared by every producer and consumer thread.
    RingStore store;
    // The notices of the one tuned stream, written by the decoders' threads and read by the screen.
    NoticeState notices;
    // The one video thread's decoder, reached by the stopper that gives the thread up.
    DecoderSlot decoder_slot;
    // Set once by the program, read by every thread that posts.
    std::atomic<BroadcastEventSink> sink{nullptr};
};

}  // namespace play_rt

// Global because the phone has one screen, one sound output and one receiver, and the
// output, decoding and demultiplexer threads reach the runtime through free functions.
extern play_rt::PlayState g_runtime;
