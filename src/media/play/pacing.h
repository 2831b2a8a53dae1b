// Pacing of the audio and video output threads against the A/V clock, as pure
// decisions: given the unit's time, the clock and the thread's history, what to do
// with the unit. The threads carry them out (sleep, drop, restart the clock).
#pragma once

#include <cstdint>

// Frames of lead the audio keeps ahead of the clock: fewer on Bluetooth, whose link
// adds its own delay.
inline constexpr uint32_t kAudioLeadFrames = 8;
inline constexpr uint32_t kAudioLeadFramesBluetooth = 4;
// Late by more than this many frames: the unit is dropped (and a large backward jump
// restarts the clock).
inline constexpr uint32_t kAudioMaxLateFrames = 12;
// A play time this far before the previous one means the stream's times jumped back.
inline constexpr uint32_t kAudioBackJumpMs = 5000;
// The clock restarts this long before the unit after a backward jump.
inline constexpr uint32_t kAudioRestartLeadMs = 1000;
// Early by this much or more, the live path does not wait (stored files always do).
inline constexpr uint32_t kMaxPacingWaitMs = 5000;

// Play-out time of an audio unit: its time less the lead, which grows over the first
// units after the start ((N-4), (N-3), (N-2), (N-1) frames for units 0..3, then N).
// A time smaller than the lead is used unchanged.
uint32_t audio_play_time(uint32_t unit_ms, uint32_t frame_ms, uint32_t lead_frames, uint32_t units_since_start);

// The same for a stored file, whose times start at 0: a time smaller than the lead
// plays at once (0), so that the output is a whole lead ahead of the clock from its
// first unit on and the device does not run dry while the first units wait.
uint32_t audio_stored_play_time(uint32_t unit_ms, uint32_t frame_ms, uint32_t lead_frames, uint32_t units_since_start);

enum class AudioPaceAction {
    Play,              // play now (after waiting wait_ms, when nonzero)
    Drop,              // drop the unit
    DropRestartClock,  // drop it and restart the clock at restart_clock_ms
};

struct AudioPaceInput {
    bool test_reception = false;  // no pacing at all
    bool clock_started = false;
    bool stored_file = false;   // always waits for an early unit
    uint32_t now_ms = 0;        // av_clock_now()
    uint32_t unit_ms = 0;       // the unit's time
    uint32_t play_ms = 0;       // audio_play_time() of the unit
    uint32_t prev_play_ms = 0;  // the previous unit's play time
    uint32_t frame_ms = 0;      // duration of one audio frame
    uint32_t lead_frames = kAudioLeadFrames;
};

struct AudioPaceDecision {
    AudioPaceAction action = AudioPaceAction::Play;
    uint32_t wait_ms = 0;
    uint32_t restart_clock_ms = 0;
    uint32_t late_frames = 0;
};

AudioPaceDecision audio_pace(const AudioPaceInput& in);

// Silence (ms) to put before a unit whose sound starts right after what the device
// has queued (the first unit, or the first after the staging ran dry), so that it is
// heard when the picture of the same time is shown: that is early_ms before the
// unit's time (the video thread shows a picture one frame period early). The sound
// would start device_ahead_ms after clock_ms; 0 when that is already on time or
// late. At most max_gap_ms.
uint32_t audio_start_gap_ms(uint32_t clock_ms, uint32_t device_ahead_ms, uint32_t unit_ms, uint32_t early_ms,
                            uint32_t max_gap_ms);

// Where a stored file's sound (or a live play's first sound) starts after the
// device's queue and would be heard late (after its picture, which is shown early_ms
// before unit_ms): how to restart the A/V clock so that the pictures wait for it. The clock reads base_ms for
// hold_ms, then runs; hold_ms is nonzero only when the clock would have to go back
// before 0.
struct AudioClockHold {
    bool hold = false;  // false: the sound is on time (or early: see audio_start_gap_ms)
    uint32_t base_ms = 0;
    uint32_t hold_ms = 0;
};
AudioClockHold audio_start_hold(uint32_t clock_ms, uint32_t device_ahead_ms, uint32_t unit_ms, uint32_t early_ms);

// Frame period of the video thread: 67 ms live, 33 ms for stored files (nonzero mode).
uint32_t video_frame_period(uint32_t mode);

struct VideoPaceDecision {
    uint32_t late_frames = 0;  // k: 0 when on time or early
    uint32_t wait_ms = 0;      // sleep this long before decoding
};

// Target = unit time - period (0 when smaller). Without pacing (test reception, or
// the clock not started) the unit is decoded at once.
VideoPaceDecision video_pace(bool pacing, bool stored_file, uint32_t now_ms, uint32_t unit_ms, uint32_t period_ms);

// Whether a late non-IDR unit at position n of the current IDR interval, with the
// previous interval G units long and lateness k frames, gives up the rest of the
// interval: the decoder then waits for the next IDR picture.
bool video_skip_to_idr(uint32_t late_frames, uint32_t prev_interval, uint32_t position);

// Counts units between IDR pictures for video_skip_to_idr().
struct IdrIntervalCounter {
    uint32_t since_idr = 0;      // n
    uint32_t prev_interval = 0;  // G

    void reset() { since_idr = prev_interval = 0; }
    // Accounts for one unit; true when the thread should wait for the next IDR
    // picture after decoding this one.
    bool on_unit(bool is_idr, uint32_t late_frames);
};
