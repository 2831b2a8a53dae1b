// The program's events as the viewing screen handles them: threads and screens post
// WM_DMB_EVENT to the main window with a code and an argument; the main window hands
// codes 0x1000 .. 0x2FFF to on_command.
#include <cstdlib>
#include <cstring>
#include <optional>

#include "ui/screens/view_screen.h"

#include "broadcast/core/device.h"
#include "broadcast/gzip/gunzip.h"
#include "broadcast/si/carousel.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/inbox.h"
#include "broadcast/si/store_query.h"
#include "broadcast/si/restriction.h"
#include "platform/fs/file.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/text.h"
#include "system/app_state.h"
#include "system/ipm.h"
#include "system/regstate.h"
#include "system/sysdevice.h"
#include "system/sysservices.h"
#include "ui/toolkit/utils.h"

using namespace plat;
using namespace plat::win;

namespace {

constexpr char16_t kStorageFolder[] = u"\\Vexa Store\\QV";

// A name from the broadcast that may become one component of a path: not empty, no
// separators, drive marks, control characters or dot names, and not overlong.
bool safe_component(const std::string& name)
{
    // The length is counted in bytes of the broadcast's encoding, before conversion, so 64 bytes
    // hold at most 32 two-byte characters.
    if (name.empty() || name.size() > 64 || name == "." || name == "..")
        return false;
    // The bytes are read as unsigned so that those of Korean text, 0x80 and above, do not turn
    // negative and fail the control character test.
    for (unsigned char c : name)
        if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == 0x7F)
            return false;
    // Two dots are refused anywhere in the name, so "a..b" is turned down as well.
    return name.find("..") == std::string::npos;
}

// Whether the file at path holds exactly these bytes.
bool file_holds(const std::u16string& path, const std::vector<uint8_t>& bytes)
{
    const Handle h = create_file(path, kGenericRead, 0, kOpenExisting);
    if (!h)
        return false;
    // One byte more than expected is asked for, so a longer file would give a larger count and not
    // pass as equal. It also keeps the buffer from being empty.
    std::vector<uint8_t> have(bytes.size() + 1);
    uint32_t got = 0;
    const bool same = get_file_size(h, nullptr) == bytes.size() &&
                      read_file(h, have.data(), uint32_t(have.size()), &got) && got == bytes.size() &&
                      std::equal(bytes.begin(), bytes.end(), have.begin());
    close_handle(h);
    return same;
}

}  // namespace

// Codes that are not routed to this screen are dropped here without a trace.
void CViewScreen::on_app_message(uint32_t code, uint32_t arg)
{
    if (dmb_event_routed(code))
        on_command(code, arg);
}

void CViewScreen::on_command(uint32_t code, uint32_t arg)
{
    // Runs on the main window's thread, one event at a time. Several cases post a further event
    // instead of calling its handler, so that the present one finishes first.
    ViewState& vs = view_state();
    switch (code) {
    case DMBEVT_SERVICE_CHANGED: {
        // Type 0 means no popup is open. The mail popup is kept because a change of service does
        // not concern it; any other is closed.
        if (const uint32_t shown = popups().type(); shown != 0 && shown != kPopupMail)
            popups().close();
        panel().clear_details();
        strip().show(1, 1u << 4);
        m_capture_stage = 0;
        app_state().screenStage = 3;
        show_background(0, 1, 0);
        // Bit 1 is tested before bit 0, so a mode with both set asks for performance level 2.
        const uint32_t mode = tuning().tune_mode_flags();
        if (mode & 2)
            sys_cpu_perf_request(2);
        else if (mode & 1)
            sys_cpu_perf_request(1);
        break;
    }
    case DMBEVT_PLAYBACK_STARTED:
        // Only the step from state 1 to 2 does anything, so a repeated event does not open the
        // panel again.
        if (media().media_state() == 1) {
            media().media_set_state(2);
            if (strip().show(0, 1u << 4) && m_back_dc) {
                const Rect r = strip().rect();
                gdi::fill_rect(m_back_dc, r, m_key_brush);
                invalidate_rect(m_main, &r, false);
            }
            app_state().screenStage = 2;
            panel().open();
        }
        break;
    case DMBEVT_CAPTURE_START:
        // A capture needs a video service that is playing and no other capture under way.
        if (video_service() && media().media_state() == 2 && m_capture_stage == 0)
            capture_start();
        break;
    case DMBEVT_CAPTURE_SELECT: capture_select(int(arg)); break;
    case DMBEVT_CAPTURE_SAVED: popup(kPopupCaptureSaved); break;
    case DMBEVT_CAPTURE_NO_MEMORY: popup(kPopupCaptureNoMemory); break;
    case DMBEVT_RECORD_START: record_button(); break;
    case DMBEVT_RECORD_STOP:
        if (recorder_state() == 2)
            finish_recording(0, 0);
        break;
    case DMBEVT_LIVE_SUSPEND: reset_record_flags(true); break;
    case DMBEVT_SLEEP_TIMER:
        // An argument of 1 with no duration set does not start the timer; it falls through to the
        // branch below and switches off one that is running.
        if (arg == 1 && vs.sleep_duration_s >= 1) {
            vs.sleep_active = 1;
            vs.sleep_start = plat::local_time();
            // No hour or minute equals -1, so the remembered time cannot match the first one to be
            // shown.
            m_sleep_h = m_sleep_m = -1;
            popup(kPopupSleep, 0);
        } else if (vs.sleep_active) {
            vs.sleep_active = 0;
            vs.sleep_duration_s = 0;
            if (m_back_dc) {
                gdi::fill_rect(m_back_dc, kViewSleepArea, m_key_brush);
                invalidate_rect(m_main, &kViewSleepArea, false);
            }
            popup(kPopupSleep, 1);
        }
        break;
    case DMBEVT_CHANNEL_ENTRY: {
        const int n = popups().number_pad(1);
        // A number no list has changes nothing; the person is told so.
        if (n >= 1 && lists().chlist_select_service(uint32_t(n), 0) == ui::ChannelLists::kNotInAnyList)
            popup(kPopupNoSuchChannel);
        break;
    }
    case DMBEVT_SIGNAL_STATUS:
        if (monitor().exists())
            monitor().on_status(m_back_dc, arg);
        break;
    case DMBEVT_TEST_RECEPTION: start_test_reception(); break;
    case DMBEVT_REMOTE_KEY_DOWN: on_remote_event(app_state().rcKeyDown.load(), arg); break;
    case DMBEVT_REMOTE_KEY_LONG:
        // A long press is ignored while the remote key counts as held; key down and key up are
        // passed on regardless.
        if (!vs.remote_held)
            on_remote_event(app_state().rcKeyLong.load(), arg);
        break;
    case DMBEVT_REMOTE_KEY_UP: on_remote_event(app_state().rcKeyUp.load(), arg); break;
    case DMBEVT_DISPLAY_RESUME:
        if (audio_service() && media().media_state() == 2 && app_state().displaySuspended.load() == 0) {
            show_background(0, 3, int(arg));
            if (arg == 1)
                delete_banner_images();
        }
        break;
    case DMBEVT_RECORD_NO_MEMORY: popup(kPopupRecordNoMemory); break;
    case DMBEVT_RECORD_MEMORY_FULL:
        // The recorder has stopped writing: end the recording whatever the popup answers
        // (also when it could not be shown), so the file is finished and the screen
        // does not show a recording that no longer runs.
        popup(kPopupRecordMemoryFull);
        if (recorder_state() == 2) {
            kill_timer(m_main, kTimerRecordLine);
            stop_recorder(0);
            paint_osd(true);
        }
        break;
    case DMBEVT_RECORD_TIME_LIMIT:
        popup(kPopupRecordTimeLimit);
        // The state is read after the popup has returned, because the recording may have ended
        // while it was open.
        if (recorder_state() == 2)
            finish_recording(0, 0);
        break;
    case DMBEVT_SOUND_OFF_NOTICE:
        if (sys_is_sound_off())
            popup(kPopupSoundOff);
        break;
    case DMBEVT_SOUND_NOTICE_CLOSE:
        // The type is checked so that a late close request does not take away a different popup.
        if (popups().type() == kPopupSoundOff)
            popups().close();
        break;
    case DMBEVT_SDT_DONE:
        if (!app_state().noDeviceId.load() && !(panel().tuning_pending()))
            tuning().si_filters_stop();
        break;
    case DMBEVT_SI_PROGRESS:
        // Phase 3: the scan is complete; phase 2: the watchdog gave up waiting for the
        // rest of the guide. Either way the service table is in.
        if (m_scanning && (arg >> 16) >= 2)
            end_scan();
        break;
    case DMBEVT_SERVICE_LIST_CHANGED: on_service_list_changed(); break;
    case DMBEVT_PROGRAMME_UPDATE: {
        const uint32_t mode = tuning().tune_mode_flags();
        // Bit 3 of the tuning mode, or 0xFF in the low byte, means there is nothing to show for
        // this update.
        if ((mode & 8) || (arg & 0xFF) == 0xFF)
            break;
        // The upper half and the low byte are separate values: 0x00120003 passes 0x12 and 3.
        // track_programme comes second because it reads the event and service from the panel.
        panel().tune_selected(m_back_dc, arg >> 16, arg & 0xFF);
        track_programme();
        break;
    }
    case DMBEVT_SERVICE_CHECK: on_service_check(); break;
    case DMBEVT_PLAYER_COMMAND: on_player_command(arg); break;
    case DMBEVT_CAROUSEL_MODULE_DONE: on_carousel_done(int(arg)); break;
    case DMBEVT_PANEL_SHOW:
        if (arg != 0 && !panel_open()) {
            app_state().screenStage = 3;
            panel().show(m_back_dc);
            set_timer(m_main, kTimerPanelHide, 3000);
        }
        break;
    case DMBEVT_TUNE_CANCELLED:
        if (!overlay_exists())
            break;
        // An overlay already showing state 2, the channel list, is left as it is.
        if (overlay_shown() && overlay().state() == 2)
            break;
        // An answer of 2 leads to the channel list; with any other the open overlay is only asked
        // to repaint.
        if (lists().chlist_restore_previous() != 2) {
            if (const Hwnd w = overlay().window())
                post_message(w, WM_DMB_EVENT, DMBEVT_GUIDE_REPAINT, 0);
        } else {
            post_main(DMBEVT_SHOW_CHANNEL_LIST, 0);
        }
        break;
    case DMBEVT_SHOW_CHANNEL_LIST:
        if (overlay_exists())
            overlay().show(2, 0);
        break;
    default: break;
    }
}

// Sorts the remote's keys into three kinds for view_remote_key. Other keys are dropped before the
// device context is fetched, so each one fetched is also released.
void CViewScreen::on_remote_event(uint32_t message, uint32_t avrcp_key)
{
    if (view_state().bluetooth_off)
        return;
    uint32_t kind = 0;
    if (avrcp_key == 104 || avrcp_key == 105 || avrcp_key == 112)
        kind = 1;
    else if (avrcp_key == 117)
        kind = 2;
    else if (avrcp_key == 118)
        kind = 3;
    if (kind == 0)
        return;
    const gdi::Hdc dc = get_dc(m_main);
    view_remote_key(dc, message, kind);
    release_dc(m_main, dc);
}

// With no tune pending the lists are rebuilt and the user is told if the result is 1. With one
// pending, the rebuild decides whether the tune can go ahead.
void CViewScreen::on_service_list_changed()
{
    const uint32_t kind = tuning().pending_kind();
    if (kind == 0) {
        const int result = lists().chlist_rebuild();
        if (result == 1) {
            panel().clear_tuning_pending();
            popup(kPopupNotOnAir);
        }
        return;
    }
    if (!(kind & 3))
        return;
    // The mode is set before the rebuild and replaced by 4 if the rebuild does not answer 0. A
    // pending kind of 2 gives mode 2; kinds 1 and 3 give mode 1.
    tuning().set_tune_mode_flags(kind == 2 ? 2 : 1);
    const int result = lists().chlist_rebuild();
    if (result != 0)
        tuning().set_tune_mode_flags(4);
    else
        lists().chlist_select_service(tuning().current_service(), 0);
}

// Decides whether the current service may be shown. A hold is posted as a player command with the
// service and mode packed into its argument, which on_rating_or_restricted unpacks. A pending tune
// goes ahead here only when the channel is neither restricted nor locked.
void CViewScreen::on_service_check()
{
    const uint32_t service = tuning().current_service();
    const bool restricted = si::chan_store_get_flag(service);
    // The panel weighs the present programme's rating; a restricted channel does not ask.
    const bool locked = !restricted && panel().rating_locked();
    const si::TuneHold hold = si::restriction_check(restricted, si::viewer_admitted(), locked);
    if (hold != si::TuneHold::None)
        post_main(DMBEVT_PLAYER_COMMAND, si::hold_command_arg(service, tuning().tune_mode_flags(), hold));
    else if (!restricted && !locked && (tuning().pending_kind() & 3))
        lists().chlist_tune_default();
}

void CViewScreen::on_player_command(uint32_t arg)
{
    // The low 16 bits name the command; the upper half carries its data.
    switch (arg & 0xFFFF) {
    case kCmdShowNotice: popup(kPopupNotOnAir); break;
    case kCmdPanelRefresh:
        if (m_background == 0 || m_background == 3 || !panel_open())
            break;
        app_state().screenStage = 2;
        panel().refresh(m_back_dc, 1);
        break;
    case kCmdRatingLocked:
    case kCmdRestrictedTune: on_rating_or_restricted(arg); break;
    case kCmdWatchReminder: on_watch_reminder(); break;
    default: break;
    }
}

// The argument holds the command in bits 0 to 15, the service in bits 16 to 23 and the mode in
// bits 24 to 31: with 0x0105 in the upper half, the service is 5 and the mode 1.
void CViewScreen::on_rating_or_restricted(uint32_t arg)
{
    media().media_stop_timer(1);
    const uint32_t service = (arg >> 16) & 0xFF;
    const uint32_t mode = (arg >> 24) & 0xFF;
    const uint32_t current = tuning().current_service();
    // The old mode and service must be saved before the lines below overwrite them, or there would
    // be nothing to return to. If the service is already the current one, the saved pair is left
    // alone.
    if ((mode & 3) && service != current) {
        // The service watched so far becomes the one to go back to.
        si::store_tune().prev_mode_flags = tune_state().mode_flags;
        si::store_tune().previous = tune_state().current;
        tuning().set_pending_kind((mode & 2) ? 2 : 1);
        tuning().set_tune_mode_flags(mode);
        tune_state().current.service_number = service;
    }
    if ((arg & 0xFFFF) == kCmdRatingLocked) {
        // Without a confirmation, including when the popup could not be shown, the tune stays held
        // and no overlay opens.
        if (popup(kPopupRatingLocked) != 0)
            return;
        if (overlay_exists())
            overlay().show(4, 3);
        return;
    }
    // Set before tuning, because on_service_check passes this flag to the restriction check.
    si::set_viewer_admitted(true);
    lists().chlist_tune_default();
}

void CViewScreen::on_watch_reminder()
{
    set_timer(m_main, kTimerReminder, 10000);
    sys_vibrate();
    // The program counts as being in front only with power state 1 and its own name as the active
    // application. In the background and not in front, the reminder becomes a bubble; otherwise it
    // is a popup that waits for an answer.
    const bool own_app_front = app_state().powerState.load() == 1 && reg_get_active_application() == u"QV";
    if (app_state().background.load() && !own_app_front) {
        // The title cut on a character boundary: over 32 bytes it keeps at most 28 and "...".
        std::string title = m_reminder_title;
        if (title.size() > 32) {
            size_t cut = 0;
            for (size_t i = 0; i < 28;) {
                // A byte from 0x81 up begins a two-byte character. After 27 single bytes such a
                // character would end at 29, so the cut stays at 27 and the result is 30 bytes
                // long.
                const size_t n = (uint8_t(title[i]) >= 0x81 && i + 1 < title.size()) ? 2 : 1;
                if (i + n > 28)
                    break;
                i += n;
                cut = i;
            }
            // The cut is made before conversion and escaping, so it counts broadcast bytes and
            // cannot split an escape sequence.
            title = title.substr(0, cut) + "...";
        }
        // The broadcast's title goes in as text, never as markup; the line break is ours.
        popups().bubble_show(m_main, u"시청알림",
                             u"\"" + ui::ui_html_escape(plat::cp949_to_u16(title)) +
                                 u"\"시작 알림입니다.<br>시청할까요?");
        return;
    }
    if (popup(kPopupReminder, 0) == 0) {
        lists().chlist_select_service(m_reminder_service, 0);
        // State 0 stands for no visible overlay. The channel list is repainted to show the new
        // service, while in state 3 the video mode is set to 4 and the overlay hidden.
        const int state = overlay_shown() ? overlay().state() : 0;
        if (state == 2) {
            if (const Hwnd w = overlay().window())
                post_message(w, WM_DMB_EVENT, DMBEVT_GUIDE_REPAINT, 0);
        } else if (state == 3) {
            media().video_set_mode(4, nullptr);
            overlay().hide();
        }
    }
    m_reminder_alert = false;
}

// Empties the slot one file at a time, then releases it. A file that fails a check is skipped
// without stopping the rest, and each turn ends with a 10 ms pause so that a long batch leaves
// time for other threads.
void CViewScreen::on_carousel_done(int slot)
{
    bool written = false;
    while (std::optional<si::CarouselFile> taken = si::carousel_take(slot)) {
        const si::CarouselFile& file = *taken;
        // Folder and file names come from the broadcast: each must be a plain component.
        if (!safe_component(file.folder) || !safe_component(file.name) || file.data.empty()) {
            plat::sleep_ms(10);
            continue;
        }
        // Inflate first: a stream that does not inflate leaves no file and no inbox entry.
        uint8_t* inflated = nullptr;
        size_t inflated_length = 0;
        gunzip_memory(file.data.data(), file.data.size(), &inflated, &inflated_length);
        if (!inflated || inflated_length == 0) {
            std::free(inflated);
            plat::sleep_ms(10);
            continue;
        }
        // The data is copied into a vector so that the inflated block can be freed at once and
        // later exits need not remember it.
        std::vector<uint8_t> out(inflated, inflated + inflated_length);
        std::free(inflated);
        const std::u16string dir = std::u16string(kStorageFolder) + u"\\" + plat::cp949_to_u16(file.folder);
        // The result is not looked at: the folder often exists already, and if it is truly
        // missing, create_file fails below.
        create_directory(dir);
        const std::u16string path = dir + u"\\" + plat::cp949_to_u16(file.name);
        const bool mail = file.name.compare(0, 6, "QVMAIL") == 0;
        // The carousel repeats its files: a mail file that comes again unchanged is the
        // message already in the inbox (read or not), not a new one.
        if (mail && file_holds(path, out)) {
            plat::sleep_ms(10);
            continue;
        }
        // An older file of the same name is replaced. If the write fails or stops short, the file
        // is deleted, so a partial one does not remain.
        const Handle h = create_file(path, kGenericWrite, 0, kCreateAlways);
        if (h) {
            uint32_t done = 0;
            const bool ok = write_file(h, out.data(), uint32_t(out.size()), &done) && done == out.size();
            close_handle(h);
            if (!ok) {
                delete_file(path);
            } else {
                written = true;
                // The inbox learns of a mail only after its file is complete and closed.
                if (mail)
                    si::inbox_add_file(si::channel_list(), path);
            }
        }
        plat::sleep_ms(10);
    }
    const bool all_free = si::carousel_release(slot);
    // The pictures are loaded once for the whole batch, and only if at least one file was written.
    if (written)
        load_channel_images(0);
    // This depends on the answer to the release alone, so the guide is flagged as changed even
    // when no file was written.
    if (all_free)
        si::guide_changed_flag() = 1;
}
