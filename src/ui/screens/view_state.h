// What the viewing screen shares with the channel panel, the settings screen, the status
// strip and the main window procedure: the capture slots, the call and sleep-timer state,
// the remote key held, the sound flags the audio output reads, and the picture lists of
// the backgrounds. One record for the program; the main GUI thread writes it, the audio
// thread reads the sound flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/kernel/clock.h"

namespace ui {
class CSignalMonitor;
}  // namespace ui

class CViewScreen;

// Whole JPEG files held in memory, at most 50. An entry with no bytes is a text item
// (the received item of a text broadcast).
struct ImageList {
    static constexpr size_t kMax = 50;
    std::vector<std::vector<uint8_t>> pictures;

    size_t count() const { return pictures.size(); }
    bool empty() const { return pictures.empty(); }
    bool full() const { return pictures.size() >= kMax; }
    void clear() { pictures.clear(); }
    // False when the list is full.
    bool add(std::vector<uint8_t> picture)
    {
        if (full())
            return false;
        pictures.push_back(std::move(picture));
        return true;
    }
};

// A captured picture: 240 x 320 planar YUV 4:2:0 (Y pitch 240, U at 76800 and V at 96000,
// pitch 120 each).
inline constexpr uint32_t kCaptureWidth = 240;
inline constexpr uint32_t kCaptureHeight = 320;
inline constexpr uint32_t kCaptureBytes = kCaptureWidth * kCaptureHeight * 3 / 2;  // 115200

struct CaptureSlot {
    int chosen = 0;
    int grabbed = 0;
    std::unique_ptr<uint8_t[]> frame;  // kCaptureBytes, null when not allocated
};

// Call state of the phone.
enum ViewCallState : int { kCallNone = 0, kCallRinging = 1, kCallDialling = 2, kCallActive = 3 };

struct ViewState {
    CaptureSlot capture[3];
    int audio_background_count = 14;
    plat::LocalTime call_start{};
    plat::LocalTime sleep_start{};
    CViewScreen* view = nullptr;
    int reservation_armed = 0;
    ImageList audio_backgrounds;  // 14 pictures of the image font file, the user's at 14
    int programme_recording = 0;  // a programme-bound recording runs
    int programme_ended = 0;      // the programme of that recording ended
    uint32_t record_started_ms = 0;  // the tick count when the screen's recording started
    ImageList banners;            // at most 2
    int sleep_active = 0;
    uint32_t sleep_duration_s = 0;
    int remote_held = 0;
    uint32_t remote_held_kind = 0;
    int pen_down = 0;
    int call_state = kCallNone;
    // Read by the audio thread.
    std::atomic<uint32_t> mms_playing{0};
    // Set while another program's media took the audio path away from the program.
    std::atomic<uint32_t> forced_mute{0};
    std::atomic<uint32_t> etiquette{0};
    // The screen's signal monitor, while it exists (the thread that tunes reads it).
    std::atomic<ui::CSignalMonitor*> signal_monitor{nullptr};
    uintptr_t serial_port = 0;
    std::atomic<uint32_t> bluetooth_off{1};
    std::atomic<uint32_t> earphone{0};

    // Makes the picture (a JPEG stream) the user's audio background: the entry after the
    // built-in ones, replacing the one before. Nothing is kept while the built-in ones are
    // not all in.
    void set_user_background(std::vector<uint8_t> jpeg);
    // Clears the programme-recording flags; all: the reservation too.
    void reset_record_flags(bool all);
};

ViewState& view_state();
// Frees what the record holds and puts every field back (tests, and the screen's end).
void view_state_reset();
