#include "ui/screens/view_state.h"

#include <algorithm>

namespace {
// The viewing screen's record, which outlives the screen: the program's providers (the
// output threads' sound flags, the phone's volume) read it whether a screen is up or not.
ViewState g_view_state;
}  // namespace

ViewState& view_state() { return g_view_state; }

void view_state_reset()
{
    ViewState& s = g_view_state;
    for (CaptureSlot& c : s.capture)
        c = CaptureSlot{};
    s.audio_background_count = 14;
    s.call_start = {};
    s.sleep_start = {};
    s.view = nullptr;
    s.reservation_armed = 0;
    s.audio_backgrounds.clear();
    s.programme_recording = 0;
    s.programme_ended = 0;
    s.record_started_ms = 0;
    s.banners.clear();
    s.sleep_active = 0;
    s.sleep_duration_s = 0;
    s.remote_held = 0;
    s.remote_held_kind = 0;
    s.pen_down = 0;
    s.call_state = kCallNone;
    s.mms_playing = 0;
    s.forced_mute = 0;
    s.etiquette = 0;
    s.signal_monitor = nullptr;
    s.serial_port = 0;
    s.bluetooth_off = 1;
    s.earphone = 0;
}

void ViewState::reset_record_flags(bool all)
{
    programme_recording = 0;
    if (all)
        reservation_armed = 0;
}

void ViewState::set_user_background(std::vector<uint8_t> jpeg)
{
    const size_t at = size_t(std::max(audio_background_count, 0));
    if (audio_backgrounds.count() > at)
        audio_backgrounds.pictures[at] = std::move(jpeg);
    else if (audio_backgrounds.count() == at)
        audio_backgrounds.add(std::move(jpeg));
}
