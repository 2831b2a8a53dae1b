// The live output: the audio and video threads that the media control starts, and
// what they need of the layers above them (the viewing screen's sound flags, the
// recorder, the stored-file player) and of the program's wiring (where the sound
// and the pictures go when nobody watches: a WAV file and frame dumps).
#pragma once

#include <cstdint>
#include <string>

#include "media/play/media.h"

// What the output threads read of the viewing screen: its sound flags (on the wave
// device's thread) - the audio-route state (0 to the program, 2 to the earphone), the
// etiquette flag, the forced mute, the earphone and Bluetooth flags - its slide timer,
// killed before the first picture, and the backlight setting (word 62 of the user
// settings) for the wake-up.
class OutputScreen {
public:
    virtual ~OutputScreen() = default;
    virtual uint32_t audio_route() = 0;
    virtual uint32_t etiquette() = 0;
    virtual bool forced_mute() = 0;
    virtual bool earphone() = 0;
    // The Bluetooth-off flag (the etiquette rule hears the sound while it is clear).
    virtual bool bluetooth() = 0;
    // A Bluetooth headset plays the sound (a shorter lead). None unless told.
    virtual bool bluetooth_audio() { return false; }
    virtual void kill_osd_timer() = 0;
    virtual uint32_t backlight_setting() = 0;
};

// What they read of the recorder and the stored-file player: whether a file plays and
// its track flags (bit 0 audio, bit 1 video), and the recorder's state word (nonzero
// while a recording runs).
class OutputRecorder {
public:
    virtual ~OutputRecorder() = default;
    virtual bool playback_active() = 0;
    virtual uint32_t playback_track_flags() = 0;
    virtual uint32_t record_state() = 0;
};

// The program connects its screen and recorder once (each must outlive the threads).
// Until then, and for a null one, the threads read a screen that lets the sound be heard
// and keeps no timers, and a recorder with nothing recording or playing.
plat::Seam<OutputScreen>& output_screen_seam();      // "output.screen"
plat::Seam<OutputRecorder>& output_recorder_seam();  // "output.recorder"
inline OutputScreen& output_screen() { return *output_screen_seam(); }
inline OutputRecorder& output_recorder() { return *output_recorder_seam(); }

// Connects the video and audio threads (and their clean-ups) to the media control and
// the picture output to the display layer. The program's wiring calls it once at
// start-up.
void output_install();

// ---- Where sound and pictures go (front ends, headless runs, tests) ----

// Wave devices pace at the format's byte rate when their sink does not (true by
// default: a WAV or null sink then plays in real time, as a sound card would).
void output_set_audio_real_time(bool on);
bool output_audio_real_time();
// Sound goes to WAV files: the first device opened writes `path`, each later one
// (a channel change restarts the audio thread) `path` with "-2", "-3" ... before
// its extension. An empty path returns to the platform's default sink.
void output_set_wav_path(const std::string& path);

// Every picture presented on the overlay is appended to `path` as one raw YV12
// frame of 240 x 320 (115200 bytes: Y, then V, then U). Empty: no dump.
void output_set_frame_dump(const std::string& path);
// Called with the overlay's back buffer (YV12 240 x 320, planes as above) for every
// picture just before it is presented. Null: none.
using OutputFrameObserver = void (*)(const uint8_t* yv12, void* user);
void output_set_frame_observer(OutputFrameObserver observer, void* user);
// Asked from the observer: whether the picture being presented came out of the video
// decoder (a service's or a stored file's own picture), not a still picture a screen
// put on the overlay (a channel picture while tuning, an audio background, a preview).
bool output_presenting_decoded_picture();

// Timing of what reaches the user, for A/V offset checks: a picture shown (with the
// time of the unit it was decoded from) or a staged audio buffer handed to the
// device (with its unit's time; it is heard after the buffers already queued).
struct OutputTiming {
    bool video = false;
    uint32_t unit_ms = 0;  // the unit's presentation time
    bool clock_started = false;
    uint32_t clock_ms = 0;  // av_clock_now() at that moment
};
using OutputTimingObserver = void (*)(const OutputTiming& timing, void* user);
void output_set_timing_observer(OutputTimingObserver observer, void* user);
void output_report_timing(bool video, uint32_t unit_ms);

// Reads QV_AUDIO_WAV (a WAV path), QV_AUDIO_REALTIME (0 turns pacing off) and
// QV_FRAME_DUMP (a frame-dump path) and applies what is set.
void output_configure_from_env();

// Turns an overlay picture (YV12 240 x 320, as the picture output wrote it) back
// into the decoded frame it shows: I420 320 x 240 (Y, then U, then V), 115200 bytes.
void output_overlay_to_i420(const uint8_t* yv12, uint8_t* i420);

// Counters since start-up (headless progress lines and tests).
struct OutputCounters {
    uint64_t audio_units_played = 0;   // units whose PCM was staged
    uint64_t audio_units_dropped = 0;  // dropped by pacing
    uint64_t video_units_decoded = 0;
    uint64_t pictures_shown = 0;       // presented on the overlay
    uint64_t video_units_skipped = 0;  // while waiting for an IDR picture
};
OutputCounters output_counters();
