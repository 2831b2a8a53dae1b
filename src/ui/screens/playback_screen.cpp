// The playback view of the storage box (view 101): one stored recording full screen
// through the stored-file player, with play/pause, rewind and fast forward (a tap steps
// to the neighbouring entry, a hold seeks in 10-second steps), the position bar and
// text, the aspect-ratio button and close. The controls hide 3 s after the last action.
#include <algorithm>
#include <cstdio>

#include "media/mp4/playback/playback.h"
#include "media/play/media.h"
#include "platform/kernel/text.h"
#include "platform/win/win.h"
#include "system/sysservices.h"
#include "ui/screens/storage_box.h"
#include "ui/screens/view_screen.h"
#include "ui/screens/view_state.h"
#include "ui/toolkit/status_strip.h"
#include "ui/toolkit/ui_state.h"
#include "ui/toolkit/volume.h"

namespace ui {

namespace gdi = plat::gdi;

namespace {

constexpr int32_t kBarLeft = 200, kBarTop = 370, kBarLength = 402, kBarThickness = 18;
constexpr int32_t kTimeLeft = 610, kTimeTop = 362, kTimeWidth = 170, kTimeHeight = 28;
constexpr gdi::ColorRef kTimeColour = 0x0BBFE5;  // red E5, green BF, blue 0B

}  // namespace

void CStorageBox::start_playback(gdi::Hdc dc)
{
    if (m_count <= 0)
        return;
    const CStoreItem& item = storage_list()[size_t(m_current)];
    set_view(kViewPlayback);
    m_paused = 0;
    m_controls = 1;
    m_seek_k = m_seek_offset = 0;
    m_held = false;
    int mode = 1;
    if (item.type == kStoreAudio || item.type == kStoreMusic) {
        // The viewing screen's audio background behind the sound.
        if (CViewScreen* v = view_state().view)
            v->show_background(v->back_dc(), 3, 0);
        mode = 2;
    }
    const std::u16string path = storage_box_path(item.name);
    if (playback_open(path.c_str(), mode) != 0) {
        // Nothing plays: back to the list rather than an empty playback view.
        set_view(kViewStorageBox);
        restore_preview_window();
        load_selected(dc);
        return;
    }
    m_duration = int32_t(playback_duration());
    paint(m_dc, 0);
    copy_to_window(m_dc, nullptr);
    plat::win::set_timer(m_owner, kTimerOverlayList, 500);
    plat::win::set_timer(m_owner, kTimerOverlayAutoHide, 3000);
}

// Stops the playback and goes back to the list; with step nonzero the next (1) or
// previous (-1) entry is opened (its preview, or a picture).
void CStorageBox::stop_playback(gdi::Hdc dc, int32_t step)
{
    plat::win::kill_timer(m_owner, kTimerOverlayList);
    m_paused = 0;
    m_seek_k = m_seek_offset = 0;
    m_held = false;
    kill_view_slide_timer();
    playback_stop();
    if (step != 0) {
        step_entry(dc, step, true);
    } else {
        set_view(kViewStorageBox);
        enter_list(true);
        restore_preview_window();
        load_selected(dc);
    }
}

void CStorageBox::carry_out_seek()
{
    if (m_held)
        playback_seek_request(m_seek_offset);
    m_seek_k = m_seek_offset = 0;
    m_held = false;
}

void CStorageBox::show_controls(gdi::Hdc)
{
    m_controls = 1;
    paint(m_dc, 0);
    copy_to_window(m_dc, nullptr);
    plat::win::set_timer(m_owner, kTimerOverlayAutoHide, 3000);
}

// One volume step, through the overlay's volume bar (shown in its playback layout) when
// there is one.
void CStorageBox::volume_step(int32_t delta)
{
    if (m_pieces.volume) {
        m_pieces.volume->set_layout(1);
        m_pieces.volume->key_down(m_dc, delta > 0 ? 40 : 38);
    } else {
        sys_step_volume(int(delta));
    }
}

int32_t CStorageBox::seek_step(bool forward)
{
    const int32_t position = int32_t(playback_position());
    const int32_t duration = int32_t(playback_duration());
    int32_t result = 1;
    if (forward) {
        ++m_seek_k;
        m_seek_offset = 10 * m_seek_k;
        if (position + m_seek_offset > duration) {
            m_seek_offset = std::max(duration - position, 0);
            m_seek_k = m_seek_offset / 10;
            result = 0;
        } else {
            playback_pause(1, 1);
        }
    } else {
        --m_seek_k;
        m_seek_offset = 10 * m_seek_k;
        if (position + m_seek_offset < 0) {
            m_seek_offset = -position;
            m_seek_k = -position / 10;
        }
        playback_pause(1, 1);
    }
    plat::win::set_timer(m_owner, kTimerOverlayAutoHide, 3000);
    m_held = true;
    if (m_dc && view() == kViewPlayback && m_controls) {
        paint(m_dc, 0);
        copy_to_window(m_dc, nullptr);
    }
    return result;
}

void CStorageBox::on_repeat(gdi::Hdc)
{
    if (view() != kViewPlayback)
        return;
    if (m_pressed == kStoreCtlRewind || m_pressed == kStoreCtlForward)
        seek_step(m_pressed == kStoreCtlForward);
    else if (m_pressed != 0)
        m_held = true;
}

std::u16string CStorageBox::play_time_text() const
{
    const int32_t duration = int32_t(playback_duration());
    const int32_t p = std::clamp(int32_t(playback_position()) + m_seek_offset, 0, duration);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d/%02d:%02d", p / 60, p % 60, duration / 60, duration % 60);
    return plat::cp949_to_u16(text);
}

int32_t CStorageBox::bar_fill() const
{
    const int32_t duration = int32_t(playback_duration());
    if (duration <= 0)
        return 0;  // nothing to show a share of
    const int32_t p = std::clamp(int32_t(playback_position()) + m_seek_offset, 0, duration);
    const int32_t percent = std::clamp(p * 100 / duration, 0, 100);
    return (kBarLength - 2) * percent / 100;
}

void CStorageBox::draw_playback(gdi::Hdc dc)
{
    if (!m_controls)
        return;
    if (m_pieces.strip)
        m_pieces.strip->paint(dc, 2);
    if (m_pieces.volume) {
        m_pieces.volume->set_layout(1);
        m_pieces.volume->paint(dc);
    }
    draw_button(dc, kStoreCtlPlay);
    draw_button(dc, kStoreCtlPause);
    draw_button(dc, kStoreCtlRewind);
    draw_button(dc, kStoreCtlForward);
    draw_button(dc, kStoreCtlPlaybackClose);
    draw_button(dc, kStoreCtlAspect);
    draw_text(dc, u"화면비율", {24, 18, 132, 48}, 0x000000, 20);
    m_bar_frame.draw(dc, 0);
    const int32_t fill = bar_fill();
    if (fill > 0)
        m_bar.draw_stretched(dc, 16, fill);
    draw_text(dc, play_time_text(), {kTimeLeft, kTimeTop, kTimeLeft + kTimeWidth, kTimeTop + kTimeHeight}, kTimeColour,
              22);
}

int32_t CStorageBox::playback_pen_up(gdi::Hdc dc, int32_t pressed, int32_t x, int32_t y)
{
    if (pressed == kStoreCtlPicture && m_controls == 0) {
        show_controls(dc);
        return 1;
    }
    if (pressed == kStoreCtlVolume) {
        if (m_pieces.volume)
            m_pieces.volume->pen_up(dc, x, y);
        return 1;
    }
    const int32_t id = hit(x, y);
    if (pressed == kStoreCtlRewind || pressed == kStoreCtlForward) {
        if (m_held) {  // the button was held: the seek is carried out wherever the pen left
            carry_out_seek();
            return 1;
        }
        if (id != pressed)
            return 0;
        stop_playback(dc, pressed == kStoreCtlForward ? 1 : -1);
        return 1;
    }
    if (id != pressed)
        return 0;
    m_released = id;
    switch (id) {
    case kStoreCtlPause:
        playback_pause(1, 0);
        m_paused = 1;
        break;
    case kStoreCtlPlay:
        playback_pause(0, 0);
        m_paused = 0;
        break;
    case kStoreCtlBar: {
        const int32_t duration = int32_t(playback_duration());
        if (duration <= 0)
            break;  // no position to go to
        // Along the bar is portrait y (landscape x); the fill starts one pixel in.
        const int32_t start = kBarLeft + 1, length = kBarLength - 2;
        const int32_t percent = std::clamp((y - start) * 100 / length, 0, 100);
        const int32_t target = percent * duration / 100;
        playback_seek_request(target - int32_t(playback_position()));
        break;
    }
    case kStoreCtlPlaybackClose: stop_playback(dc, 0); break;
    case kStoreCtlAspect: break;  // the overlay toggles the display mode
    default: break;
    }
    (void)kBarTop;
    (void)kBarThickness;
    return 1;
}

}  // namespace ui
