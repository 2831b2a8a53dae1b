// What the popups and the channel number pad ask of the rest of the program: the
// channel lists and the tuning state of the reception engine, the channel panel's
// answers, the stored-file player and the signal monitor's hidden sequences. The program's entry fills it once at start-up; an empty function does
// nothing and answers 0 (or an empty text). Main GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ui {

struct PopupServices {
    // ---- channel lists ----
    // Next (1) or previous (0) channel of the current list mode, tuned.
    std::function<int(int up)> chlist_step;
    // The next (1) or previous (0) list mode, tuned at its stored channel.
    std::function<int(int forward)> chlist_next_mode;
    // Rebuilds the lists from the received service table; nonzero: the tuned service is gone.
    std::function<int()> chlist_rebuild;
    std::function<int(uint32_t service, int force)> chlist_select_service;

    // ---- tuning state ----
    // The mode flags byte of the tuned service (bit 0 audio, 1 video, 3 rescan pending).
    std::function<uint32_t()> tune_mode_flags;
    std::function<void(uint32_t flags)> set_tune_mode_flags;
    // The audio (1) and video (2) bits of a tune waiting for the service list.
    std::function<uint32_t()> pending_tune;
    // The waiting tune's stored service id becomes the current service; answers it.
    std::function<uint32_t()> take_pending_service;
    // The receiver reports a device identity (0 in fixed-channel test reception).
    std::function<int()> device_identity_present;
    std::function<void()> si_filters_stop;

    // ---- channel panel ----
    std::function<int()> channel_panel_first_pass;
    // The programme on air is above the allowed rating.
    std::function<int()> channel_panel_rating_locked;
    // Code-page-949 names: the programme selected in the channel panel, and the
    // programme of the reminder that is due.
    std::function<std::string()> selected_programme_name;
    std::function<std::string()> reminder_title;

    // ---- display resume ----
    std::function<uint32_t()> media_state;            // 2 playing, 3 paused
    std::function<uint32_t()> playback_track_flags;   // stored file: bit 0 audio, bit 1 video
    std::function<int()> backlight_setting;           // the backlight state of the settings

    // ---- signal monitor: hidden key sequences typed on the number pad ----
    // 0 no sequence, 1 going on, 2 complete.
    std::function<int(int digit)> sigmon_on_digit;
};

void popup_set_services(PopupServices services);
const PopupServices& popup_services();

}  // namespace ui
