// The media control, the stored-file player's tracks and the video window as every screen
// asks them: one interface, which the program implements once and lends to each screen
// through that screen's own services (their media()). Main GUI thread only.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"

namespace ui {

class MediaView {
public:
    virtual ~MediaView() = default;
    // Media state (1 started, 2 playing, 3 paused) and its change.
    virtual uint32_t media_state() = 0;
    virtual void media_set_state(uint32_t state) = 0;
    // Stops the media (kind 0: all, 1: the player).
    virtual void media_stop_timer(uint32_t kind) = 0;
    // The tuned service is played as sound only.
    virtual void media_start_audio_only() = 0;
    // With a stored file open for playback, its track flags (bit 0 audio, bit 1 video);
    // 0 without one.
    virtual uint32_t playback_track_flags() = 0;
    // The video window's mode: 1 full screen, 2 centred 3:4, 3 the given rectangle (the
    // last one when none is given; the other modes ignore it), 4 back to the last of 1
    // and 2.
    virtual uint32_t video_get_mode() = 0;
    virtual void video_set_mode(uint32_t mode, const plat::gdi::Rect* rect) = 0;
};

// The media as a screen without a provider sees it: nothing plays, no file is open, the
// video window keeps no mode, every change ignored.
class NoMediaView : public MediaView {
public:
    uint32_t media_state() override { return 0; }
    void media_set_state(uint32_t) override {}
    void media_stop_timer(uint32_t) override {}
    void media_start_audio_only() override {}
    uint32_t playback_track_flags() override { return 0; }
    uint32_t video_get_mode() override { return 0; }
    void video_set_mode(uint32_t, const plat::gdi::Rect*) override {}
};

// The one stand-in the services' stand-ins lend (it keeps no state).
inline MediaView& no_media_view()
{
    static NoMediaView media;
    return media;
}

}  // namespace ui
