// Still captures and recordings from the live picture. A capture grabs three pictures
// 300 ms apart, shows them as thumbnails, and saves the one the user picks as a JPEG file
// "<service>_NNNN.img" in the storage folder. A recording is started and stopped by keys,
// the Stop button or the toolbar, shows its time and size on the control bar, and can
// follow the programme guide (a reservation records the next programme to its end).
#include <cstdio>

#include "ui/screens/view_screen.h"

#include "broadcast/si/settings.h"
#include "broadcast/si/store_query.h"
#include "media/image/pic/pic_ops.h"
#include "media/mp4/record/recorder.h"
#include "media/play/stream_notice.h"
#include "platform/fs/file.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/text.h"
#include "system/app_state.h"
#include "system/sysservices.h"
#include "ui/screens/view_text.h"

using namespace plat;
using namespace plat::win;

namespace {

constexpr char16_t kStorageFolder[] = u"\\Vexa Store\\QV";
// A capture is refused when the storage folder's disk has less than this many kilobytes free.
constexpr uint32_t kMinFreeKb = 50;

// Asks by opening, so a file counts as there only when it can be opened for reading. Sharing both
// ways lets the question succeed beside another handle that shares the file too.
bool file_exists(const std::u16string& path)
{
    const Handle h = create_file(path, kGenericRead, kShareRead | kShareWrite, kOpenExisting);
    if (!h)
        return false;
    close_handle(h);
    return true;
}

// The capture rows repeat every 264 pixels from 12; a frame is 195 x 260 at
// (204 - 195, row - 2) when its bitmap is not there to give its size.
int capture_row(int slot) { return 12 + 264 * slot; }
constexpr Rect kFrameFallback{9, -2, 204, 258};

// The Stop button's place without its bitmap (60 x 120 with the label "정지" at (69, 665)).
constexpr Rect kStopFallback{12, 650, 72, 770};

// Bitmaps are placed by their right edge.
void place(ui::CBitmapImage* image, int right, int y) { image->set_pos(right - image->rect().get_width(), y); }

}  // namespace

// The file a capture of the service is saved as: the first free number from 1.
std::u16string view_capture_path(const std::string& service_name_cp949)
{
    std::u16string name;
    // Path separators are dropped so that the service name stays one component of the path: "A/B"
    // becomes "AB". Other characters are kept as they are.
    for (char16_t c : plat::cp949_to_u16(service_name_cp949))
        if (c != u'\\' && c != u'/')
            name += c;
    if (name.empty())
        name = u"TEST";
    // The lowest free number wins, so gaps are filled: with _0001 and _0003 present the answer is
    // _0002. When all 9999 are taken the path comes back empty, which capture_picture treats as a
    // failure.
    for (int n = 1; n <= 9999; ++n) {
        char number[8];
        std::snprintf(number, sizeof number, "_%04d", n);
        const std::u16string path = std::u16string(kStorageFolder) + u"\\" + name + plat::utf8_to_u16(number) + u".img";
        if (!file_exists(path))
            return path;
    }
    return {};
}

// ---- captures ----

void CViewScreen::capture_start()
{
    if (panel_open()) {
        app_state().screenStage = 2;
        panel().refresh(m_back_dc, 0);
    }
    // The stage is 1 while the pictures are being grabbed, 2 once three grabs are done, and 0
    // otherwise. DMBEVT_CAPTURE_START is accepted only at 0, so a second request cannot replace
    // the frames in the middle of a series.
    m_capture_stage = 1;
    for (CaptureSlot& c : view_state().capture) {
        c.chosen = 0;
        c.grabbed = 0;
        // A failed allocation leaves the frame null instead of throwing. draw_pip and
        // draw_thumbnails then pass the slot over, and capture_picture answers -1 for it.
        c.frame.reset(new (std::nothrow) uint8_t[kCaptureBytes]);
    }
    m_grabbed = 0;
    set_timer(m_main, kTimerCaptureGrab, 300);
}

// Runs on the timer set by capture_start. The first three ticks, at about 300, 600 and 900 ms,
// fill slots 0, 1 and 2; the fourth only stops the timer. m_grabbed counts attempts, so a slot
// without memory still uses up its tick and the series still reaches stage 2.
void CViewScreen::grab_tick()
{
    if (m_grabbed >= 3) {
        kill_timer(m_main, kTimerCaptureGrab);
        return;
    }
    draw_pip(m_grabbed);
    m_grabbed += 1;
    if (m_grabbed == 3)
        m_capture_stage = 2;
}

// Copies the live picture into the slot's frame, then redraws every grabbed thumbnail in the back
// buffer but invalidates only this slot's rectangle. Nothing happens for a slot whose frame could
// not be allocated.
void CViewScreen::draw_pip(int slot)
{
    CaptureSlot& c = view_state().capture[slot];
    if (!c.frame)
        return;
    // The shown frame, turned onto the portrait 240 x 320 picture.
    pic_frame_to_pip(c.frame.get(), int32_t(kCaptureWidth), int32_t(kCaptureHeight), 0, 0, 2);
    // Must be set before the drawing below, because draw_thumbnails skips slots that are not
    // marked as grabbed.
    c.grabbed = 1;
    draw_thumbnails(false);
    // The pictures drawn again cover the buttons of the rows before.
    for (int s = 0; s <= slot; ++s)
        draw_thumbnail_button(s, false);
    const Rect r = thumbnail_rect(slot);
    invalidate_rect(m_main, &r, false);
}

// Paints into the back buffer only; the window follows when the caller asks for invalidation or
// invalidates a rectangle itself. Each picture goes through a temporary bitmap that is made and
// destroyed within its turn of the loop.
void CViewScreen::draw_thumbnails(bool invalidate)
{
    if (!m_back_dc)
        return;
    ViewState& vs = view_state();
    for (int slot = 0; slot < 3; ++slot) {
        CaptureSlot& c = vs.capture[slot];
        if (!c.grabbed || !c.frame)
            continue;
        // The picture as RGB 5-6-5 in a 16-bit section (5-5-5), stretched into the frame.
        gdi::DibHeader h;
        h.width = int32_t(kCaptureWidth);
        // A negative height makes the section top-down, so that row 0 is the top line, in the same
        // order as the converted picture.
        h.height = -int32_t(kCaptureHeight);
        h.bit_count = 16;
        void* bits = nullptr;
        const gdi::Hbitmap dib = gdi::create_dib_section(h, &bits);
        const gdi::Hdc mem = gdi::create_compatible_dc(m_back_dc);
        if (dib && mem && bits) {
            const gdi::Hgdiobj old = gdi::select_object(mem, dib);
            // The frame holds three planes in a row: 240 x 320 = 76800 bytes at full size, then
            // two of 120 x 160 = 19200 bytes each, which puts the third at 96000. capture_picture
            // uses the same offsets, so the two must change together.
            uint8_t* planes[3] = {c.frame.get(), c.frame.get() + 76800, c.frame.get() + 96000};
            const int32_t pitches[3] = {240, 120, 120};
            const auto surface = gdi::bitmap_surface(dib);
            std::vector<uint16_t> rgb(size_t(kCaptureWidth) * kCaptureHeight);
            pic_convert_rect(planes, pitches, int32_t(kCaptureHeight), reinterpret_cast<uint8_t*>(rgb.data()), 0, 0,
                             int32_t(kCaptureWidth), int32_t(kCaptureHeight), 0);
            for (int r = 0; surface && r < int(kCaptureHeight); ++r) {
                auto* row = reinterpret_cast<uint16_t*>(surface->row(r));
                for (int x = 0; x < int(kCaptureWidth); ++x) {
                    const uint16_t v = rgb[size_t(r) * kCaptureWidth + size_t(x)];
                    // The low five bits stay and bits 6 to 15 move down by one, which drops the
                    // lowest green bit. White 0xFFFF becomes 0x7FFF and full green 0x07E0 becomes
                    // 0x03E0. Without this step the colours would be read from the wrong bits.
                    row[x] = uint16_t((v & 0x1F) | ((v & 0xFFC1) >> 1));
                }
            }
            const Rect f = thumbnail_rect(slot);
            gdi::stretch_blt(m_back_dc, f.left, f.top, f.right - f.left, f.bottom - f.top, mem, 0, 0,
                             int(kCaptureWidth), int(kCaptureHeight), gdi::SRCCOPY);
            // The section has to leave the device context before it is deleted, since GDI does not
            // delete a bitmap that is still selected.
            gdi::select_object(mem, old);
        }
        if (mem)
            gdi::delete_dc(mem);
        if (dib)
            gdi::delete_object(dib);
        // The frame and the mark are drawn after the picture because they lie on top of it.
        m_thumb_frames[slot].draw(m_back_dc, 1);
        if (c.chosen) {
            m_chosen_marks[slot].draw(m_back_dc, 1);
            view_draw_label(m_back_dc, u"저장중입니다", 84, capture_row(slot) - 2, 34, 252, 0xFFFFFF, 0x80000001);
        } else {
            m_unchosen_marks[slot].draw(m_back_dc, 1);
        }
    }
    if (invalidate)
        invalidate_rect(m_main, nullptr, false);
}

// Marks the slot and leaves the saving to a timer one second later, so that the label
// draw_thumbnails puts on the chosen picture can be seen first. A slot outside 0 to 2 is ignored;
// the number arrives as a message argument.
void CViewScreen::capture_select(int slot)
{
    if (slot < 0 || slot > 2)
        return;
    m_capture_stage = 0;
    view_state().capture[slot].chosen = 1;
    draw_thumbnails(true);
    set_timer(m_main, kTimerCaptureSave, 1000);
}

// Saves the chosen slot, then gives up all three frames whether or not saving worked. The outcome
// is posted, not shown here, so its popup comes after the frames are freed and the screen is
// painted again. Both failure codes, -1 and -2, are reported as DMBEVT_CAPTURE_NO_MEMORY.
void CViewScreen::save_captures()
{
    kill_timer(m_main, kTimerCaptureGrab);
    kill_timer(m_main, kTimerCaptureSave);
    for (int slot = 0; slot < 3; ++slot) {
        CaptureSlot& c = view_state().capture[slot];
        if (c.chosen)
            post_main(capture_picture(slot) != 0 ? DMBEVT_CAPTURE_NO_MEMORY : DMBEVT_CAPTURE_SAVED, 0);
        c.chosen = 0;
        c.grabbed = 0;
        c.frame.reset();
    }
    m_capture_stage = 0;
    m_grabbed = 0;
    paint_osd(true);
}

// Answers 0 when the file is written, -1 when a check fails before writing begins, and -2 when the
// JPEG could not be written.
int CViewScreen::capture_picture(int slot)
{
    if (slot < 0 || slot > 2)
        return -1;
    CaptureSlot& c = view_state().capture[slot];
    if (!c.frame)
        return -1;
    // A folder that already exists is no error. It is made before the space check because that
    // check asks about this very path.
    if (!create_directory(kStorageFolder) && last_error() != kErrorAlreadyExists)
        return -1;
    uint32_t total_kb = 0, free_kb = 0;
    if (!sys_get_disk_free_kb(kStorageFolder, &total_kb, &free_kb) || free_kb < kMinFreeKb)
        return -1;
    const uint32_t service = tuning().current_service();
    const std::string name = tuning().service_name(service);
    const std::u16string path = view_capture_path(name);
    if (path.empty())
        return -1;
    uint8_t* planes[3] = {c.frame.get(), c.frame.get() + 76800, c.frame.get() + 96000};
    const int32_t pitches[3] = {240, 120, 120};
    if (pic_save_capture_jpeg(planes, pitches, int32_t(kCaptureHeight), path.c_str()) != 0) {
        // Nothing half-written stays behind.
        delete_file(path);
        return -2;
    }
    return 0;
}

// ---- recordings ----

void CViewScreen::record_button()
{
    // One key both starts and stops: state 2 is a running recording and is ended, state 0 is idle
    // and may start one. In the remaining states the press is ignored.
    const uint32_t state = recorder_state();
    ViewState& vs = view_state();
    if (state == 2) {
        // The programme flags are cleared before the stop, so that a later programme boundary does
        // not act on a recording the user has already ended.
        vs.programme_recording = 0;
        vs.programme_ended = 0;
        finish_recording(0, 0);
        return;
    }
    if (state != 0)
        return;
    // Only the base service types may be recorded, with AAC or MPEG audio (the recording
    // carries either), and not while the service's pictures are not shown (the recording
    // would keep no picture of it).
    const uint32_t service = tuning().current_service();
    if (stream_notice_set() || !si::chan_type_is_base(service)) {
        popup(kPopupNotRecordable);
        return;
    }
    if (panel().tuning_pending())
        return;
    start_record();
    draw_time_info(true);
}

// Shared by the key and the programme recordings. The start time and the line timer are set only
// after record_start has answered 1, so a failed start leaves no timer running and shows no popup.
void CViewScreen::start_record()
{
    RecordRequest request;
    if (record_start(&request) != 1) {
        step("recording not started (error " + std::to_string(plat::last_error()) + ")");
        return;
    }
    view_state().record_started_ms = plat::tick_ms();
    step("recording started: " + plat::u16_to_utf8(request.name));
    record_set_state(RECORD_ACTIVE);
    set_timer(m_main, kTimerRecordLine, 300);
}

int CViewScreen::stop_recorder(uint32_t reason)
{
    const int kept = record_stop(reason);
    step(kept ? "recording kept" : "recording not kept");
    return kept;
}

void CViewScreen::end_recording_popup(int kept) { popup(kept == 1 ? kPopupRecordDone : kPopupRecordNoData); }

// Ends a recording without touching the programme flags; a caller that needs them cleared does so
// first. A non-zero quiet leaves out the closing popup, and reason is handed on to the recorder.
void CViewScreen::finish_recording(int quiet, int reason)
{
    kill_timer(m_main, kTimerRecordLine);
    const int kept = stop_recorder(uint32_t(reason));
    if (!quiet)
        end_recording_popup(kept);
    paint_osd(true);
}

// The ending that also settles the programme flags: programme_ended is set only if the recording
// belonged to a programme. The recorder is given reason 1 here, where the other endings in these
// files give 0.
void CViewScreen::stop_record()
{
    ViewState& vs = view_state();
    if (vs.programme_recording)
        vs.programme_ended = 1;
    vs.programme_recording = 0;
    kill_timer(m_main, kTimerRecordLine);
    const int kept = stop_recorder(1);
    end_recording_popup(kept);
    paint_osd(true);
}

void CViewScreen::draw_time_info(bool invalidate)
{
    if (recorder_state() != 2 || panel_open() || !m_back_dc)
        return;
    if (!video_service())
        return;
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps around during
    // a recording.
    const uint32_t ms = plat::tick_ms() - view_state().record_started_ms;
    char time[16];
    // Minutes are not carried into hours: 3725000 ms is shown as 62:05.
    std::snprintf(time, sizeof time, "%02u:%02u", ms / 60000, (ms % 60000) / 1000);
    char16_t size[32] = {};
    sys_format_size(record_file_size(), size);
    m_time_text = plat::utf8_to_u16(time) + u" " + std::u16string(size);
    // The indicator along the left edge: its background and mark, "REC", the time and
    // size, the Stop button.
    if (m_record_background.bitmap())
        m_record_background.draw(m_back_dc, 0);
    else
        gdi::fill_rect(m_back_dc, Rect{2, 2, 74, 800}, m_black_brush);
    m_record_mark.draw(m_back_dc, 1);
    view_draw_label(m_back_dc, u"REC", 57, 61, 34, 90, 0x0000FF);
    view_draw_label(m_back_dc, m_time_text, 57, 158, 34, 500, 0xFFFFFF);
    // The button is redrawn with the state it already has, so a refresh of the time does not
    // release it under the user's finger.
    draw_stop_button(m_stop_button.get_state() == ui::kButtonPressed);
    if (invalidate) {
        const Rect r{2, 0, 74, 800};
        invalidate_rect(m_main, &r, false);
    }
}

// ---- the control bar's widgets ----

void CViewScreen::layout_control_bar()
{
    // The images must be loaded before they are placed, since positions are worked out from their
    // widths. A frame 195 wide with its right edge at 204 starts at x = 9.
    const auto module = plat::res::Module(app_state().resourceLibrary.load());
    for (int slot = 0; slot < 3; ++slot) {
        const int row = capture_row(slot);
        m_thumb_frames[slot].load(module, 2167);
        place(&m_thumb_frames[slot], 204, row - 2);
        const int frame_width = m_thumb_frames[slot].rect().get_width();
        m_unchosen_marks[slot].load(module, 2204);
        // This mark is placed by its left edge, two pixels inside the frame: with a frame width of
        // 195 it stands at x = 11.
        m_unchosen_marks[slot].set_pos(206 - frame_width, row);
        m_chosen_marks[slot].load(module, 2203);
        place(&m_chosen_marks[slot], 174, row + 88);
        ui::CImageButton& b = m_thumb_buttons[slot];
        b.load_images(module, 2165, 2166, 0);
        b.set_pos(84 - b.rect().get_width(), row + 181);
    }
    m_record_background.load(module, 2163);
    place(&m_record_background, 74, 2);
    m_record_mark.load(module, 2134);
    place(&m_record_mark, 50, 16);
    m_stop_button.load_images(module, 2008, 2009, 0);
    m_stop_button.set_pos(kStopFallback.right - m_stop_button.rect().get_width(), kStopFallback.top);
    for (int state = 0; state < 2; ++state)
        m_stop_button.set_label(state, u"정지", 69, 665, 30, 0xFFFFFF, ui::kLabelCentre, nullptr);
}

// Where the picture is stretched to and which area is invalidated. Without the bitmap the fixed
// frame is moved to the slot's row: slot 1 has row 276, which gives (9, 274) to (204, 534).
Rect CViewScreen::thumbnail_rect(int slot) const
{
    const ui::CBitmapImage& f = m_thumb_frames[slot];
    if (f.bitmap())
        return f.rect().get_rect();
    const int row = capture_row(slot);
    return Rect{kFrameFallback.left, row + kFrameFallback.top, kFrameFallback.right, row + kFrameFallback.bottom};
}

Rect CViewScreen::stop_button_rect() const
{
    return m_stop_button.rect().get_width() > 0 ? m_stop_button.rect().get_rect() : kStopFallback;
}

// The pressed state is stored even when there is no back buffer, so the next drawing shows it
// correctly.
void CViewScreen::draw_thumbnail_button(int slot, bool pressed)
{
    m_thumb_buttons[slot].set_pressed(pressed ? 1 : 0);
    if (m_back_dc)
        m_thumb_buttons[slot].draw(m_back_dc, 1);
}

void CViewScreen::draw_stop_button(bool pressed)
{
    m_stop_button.set_pressed(pressed ? 1 : 0);
    if (!m_back_dc)
        return;
    m_stop_button.draw(m_back_dc, 1);
    // Without its bitmap the button is its label alone.
    if (m_stop_button.rect().get_width() == 0)
        view_draw_label(m_back_dc, u"정지", 69, 665, 30, 90, 0xFFFFFF, 5);
}

// The reservation changes, and a popup says so, only when the panel answers 1. With another answer
// the flag stays as it was and the caller gets the answer to deal with.
int CViewScreen::set_recording(int set)
{
    const int answer = panel().check_record_file(set);
    if (answer == 1) {
        view_state().reservation_armed = set;
        popup(set ? kPopupReservationSet : kPopupReservationCancelled);
    }
    return answer;
}

// Called after each programme update that is passed to the panel, and acts only when the event id
// differs from the last one seen. It sets the timer and leaves the starting and stopping to
// on_programme_boundary.
void CViewScreen::track_programme()
{
    const int32_t event = panel().event_id();
    const uint32_t service = panel().service();
    ViewState& vs = view_state();
    if (event != m_last_event_id && si::chan_type_is_x2(service)) {
        if (vs.reservation_armed) {
            // A remaining time of 1 to 9 seconds is waited out, so 4 gives 4000 ms. Zero, a
            // negative value or anything longer is not waited for, and the boundary follows after
            // 10 ms.
            const int32_t d = panel().programme_seconds_left();
            set_timer(m_main, kTimerProgramme, d >= 1 && d <= 9 ? uint32_t(d) * 1000 : 10);
        } else if (vs.programme_recording) {
            set_timer(m_main, kTimerProgramme, 10);
        }
        panel().programme_store_time();
    }
    m_last_event_id = event;
}

// With a reservation armed, whatever is being recorded is ended and the new programme started;
// without one, only a programme recording is ended and a recording started by hand runs on. The
// old recording has to be stopped first, because start_programme_record does nothing unless the
// recorder is idle.
void CViewScreen::on_programme_boundary()
{
    kill_timer(m_main, kTimerProgramme);
    ViewState& vs = view_state();
    const uint32_t state = recorder_state();
    if (vs.reservation_armed) {
        if (state != 2 && state != 1) {
            start_programme_record();
        } else if (vs.programme_recording) {
            stop_record();
            start_programme_record();
        } else {
            // A recording started by hand gives way here. It is ended without stop_record, so
            // programme_ended is not changed.
            kill_timer(m_main, kTimerRecordLine);
            const int kept = stop_recorder(0);
            end_recording_popup(kept);
            paint_osd(true);
            start_programme_record();
        }
    } else if (vs.programme_recording) {
        stop_record();
    }
}

void CViewScreen::start_programme_record()
{
    if (recorder_state() != 0)
        return;
    ViewState& vs = view_state();
    // With the setting at zero the reservation stays armed and the next boundary records again;
    // any other value uses it up with this programme.
    vs.reservation_armed = si::user_settings().word(si::kWordAutoReserve) != 0 ? 0 : 1;
    vs.programme_recording = 1;
    const std::string b = panel().text_b();
    const std::string c = panel().text_c();
    // The programme's texts are handed to the recorder before the recording starts.
    record_set_programme_texts(plat::cp949_to_u16(b).c_str(), plat::cp949_to_u16(c).c_str());
    start_record();
}

void CViewScreen::reset_record_flags(bool all) { view_state().reset_record_flags(all); }
