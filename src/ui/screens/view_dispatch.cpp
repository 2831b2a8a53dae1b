// The program's events as the viewing screen handles them: threads and screens post
// WM_DMB_EVENT to the main window with a code and an argument; the main window hands
// codes 0x1000 .. 0x2FFF to on_command.
#include <cstdlib>
#include <cstring>

#include "ui/screens/view_screen.h"

#include "broadcast/gzip/gunzip.h"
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
    if (name.empty() || name.size() > 64 || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == 0x7F)
            return false;
    return name.find("..") == std::string::npos;
}

}  // namespace

void CViewScreen::on_app_message(uint32_t code, uint32_t arg)
{
    if (dmb_event_routed(code))
        on_command(code, arg);
}

void CViewScreen::on_command(uint32_t code, uint32_t arg)
{
    ViewState& vs = view_state();
    switch (code) {
    case DMBEVT_SERVICE_CHANGED: {
        if (parts().popup_type && parts().popup_close) {
            const uint32_t shown = parts().popup_type();
            if (shown != 0 && shown != kPopupMail)
                parts().popup_close();
        }
        if (parts().panel_clear_details)
            parts().panel_clear_details();
        if (parts().strip_show)
            parts().strip_show(1, 1u << 4);
        m_capture_stage = 0;
        g_app.screenStage = 3;
        show_background(0, 1, 0);
        const uint32_t mode = eng().mode_flags ? eng().mode_flags() : 0;
        if (mode & 2)
            sys_cpu_perf_request(2);
        else if (mode & 1)
            sys_cpu_perf_request(1);
        break;
    }
    case DMBEVT_PLAYBACK_STARTED:
        if (eng().media_state && eng().media_state() == 1) {
            if (eng().media_set_state)
                eng().media_set_state(2);
            if (parts().strip_show && parts().strip_show(0, 1u << 4) && m_back_dc && parts().strip_rect) {
                const Rect r = parts().strip_rect();
                gdi::fill_rect(m_back_dc, r, m_key_brush);
                invalidate_rect(m_main, &r, false);
            }
            g_app.screenStage = 2;
            if (parts().panel_open)
                parts().panel_open();
        }
        break;
    case DMBEVT_CAPTURE_START:
        if (video_service() && eng().media_state && eng().media_state() == 2 && m_capture_stage == 0)
            capture_start();
        break;
    case DMBEVT_CAPTURE_SELECT:
        capture_select(int(arg));
        break;
    case DMBEVT_CAPTURE_SAVED:
        popup(kPopupCaptureSaved);
        break;
    case DMBEVT_CAPTURE_NO_MEMORY:
        popup(kPopupCaptureNoMemory);
        break;
    case DMBEVT_RECORD_START:
        record_button();
        break;
    case DMBEVT_RECORD_STOP:
        if (recorder_state() == 2)
            finish_recording(0, 0);
        break;
    case DMBEVT_LIVE_SUSPEND:
        reset_record_flags(true);
        break;
    case DMBEVT_SLEEP_TIMER:
        if (arg == 1 && vs.sleep_duration_s >= 1) {
            vs.sleep_active = 1;
            vs.sleep_start = plat::local_time();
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
        const int n = parts().number_pad ? parts().number_pad(1) : -1;
        if (n >= 1 && eng().chlist_select_service)
            eng().chlist_select_service(uint32_t(n), 0);
        break;
    }
    case DMBEVT_SIGNAL_STATUS:
        if (parts().monitor_exists && parts().monitor_exists() && parts().monitor_on_status)
            parts().monitor_on_status(m_back_dc, arg);
        break;
    case DMBEVT_TEST_RECEPTION:
        start_test_reception();
        break;
    case DMBEVT_REMOTE_KEY_DOWN:
        on_remote_event(g_app.rcKeyDown.load(), arg);
        break;
    case DMBEVT_REMOTE_KEY_LONG:
        if (!vs.remote_held)
            on_remote_event(g_app.rcKeyLong.load(), arg);
        break;
    case DMBEVT_REMOTE_KEY_UP:
        on_remote_event(g_app.rcKeyUp.load(), arg);
        break;
    case DMBEVT_DISPLAY_RESUME:
        if (audio_service() && eng().media_state && eng().media_state() == 2 &&
            g_app.displaySuspended.load() == 0) {
            show_background(0, 3, int(arg));
            if (arg == 1)
                delete_banner_images();
        }
        break;
    case DMBEVT_RECORD_NO_MEMORY:
        popup(kPopupRecordNoMemory);
        break;
    case DMBEVT_RECORD_MEMORY_FULL:
        // The recorder has stopped writing: end the recording whatever the popup answers
        // (also when it could not be shown), so the file is finished and the screen
        // does not show a recording that no longer runs.
        popup(kPopupRecordMemoryFull);
        if (recorder_state() == 2) {
            kill_timer(m_main, kTimerRecordLine);
            rec().stop(0);
            paint_osd(true);
        }
        break;
    case DMBEVT_RECORD_TIME_LIMIT:
        popup(kPopupRecordTimeLimit);
        if (recorder_state() == 2)
            finish_recording(0, 0);
        break;
    case DMBEVT_SOUND_OFF_NOTICE:
        if (sys_is_sound_off())
            popup(kPopupSoundOff);
        break;
    case DMBEVT_SOUND_NOTICE_CLOSE:
        if (parts().popup_type && parts().popup_type() == kPopupSoundOff && parts().popup_close)
            parts().popup_close();
        break;
    case DMBEVT_SDT_DONE:
        if (!g_app.noDeviceId.load() && !(parts().panel_tuning_pending && parts().panel_tuning_pending()) &&
            eng().si_filters_stop)
            eng().si_filters_stop();
        break;
    case DMBEVT_SI_PROGRESS:
        // Phase 3: the scan is complete; phase 2: the watchdog gave up waiting for the
        // rest of the guide. Either way the service table is in.
        if (m_scanning && (arg >> 16) >= 2)
            end_scan();
        break;
    case DMBEVT_SERVICE_LIST_CHANGED:
        on_service_list_changed();
        break;
    case DMBEVT_PROGRAMME_UPDATE: {
        const uint32_t mode = eng().mode_flags ? eng().mode_flags() : 0;
        if ((mode & 8) || (arg & 0xFF) == 0xFF)
            break;
        if (parts().panel_tune_selected)
            parts().panel_tune_selected(m_back_dc, arg >> 16, arg & 0xFF);
        track_programme();
        break;
    }
    case DMBEVT_SERVICE_CHECK:
        on_service_check();
        break;
    case DMBEVT_PLAYER_COMMAND:
        on_player_command(arg);
        break;
    case DMBEVT_CAROUSEL_MODULE_DONE:
        on_carousel_done(int(arg));
        break;
    case DMBEVT_PANEL_SHOW:
        if (arg != 0 && !panel_open()) {
            g_app.screenStage = 3;
            if (parts().panel_show)
                parts().panel_show(m_back_dc);
            set_timer(m_main, kTimerPanelHide, 3000);
        }
        break;
    case DMBEVT_TUNE_CANCELLED:
        if (!overlay_exists())
            break;
        if (overlay_shown() && parts().overlay_state() == 2)
            break;
        if (eng().chlist_restore_previous) {
            if (eng().chlist_restore_previous() != 2) {
                if (parts().overlay_window)
                    post_message(parts().overlay_window(), WM_DMB_EVENT, DMBEVT_GUIDE_REPAINT, 0);
            } else {
                post_main(DMBEVT_SHOW_CHANNEL_LIST, 0);
            }
        }
        break;
    case DMBEVT_SHOW_CHANNEL_LIST:
        if (overlay_exists() && parts().overlay_show)
            parts().overlay_show(2, 0);
        break;
    default:
        break;
    }
}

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

void CViewScreen::on_service_list_changed()
{
    const uint32_t kind = eng().current_kind ? eng().current_kind() : 0;
    if (kind == 0) {
        const int result = eng().chlist_rebuild ? eng().chlist_rebuild() : 0;
        if (result == 1) {
            if (parts().panel_clear_tuning_pending)
                parts().panel_clear_tuning_pending();
            popup(kPopupNotOnAir);
        }
        return;
    }
    if (!(kind & 3))
        return;
    if (eng().set_mode_flags)
        eng().set_mode_flags(kind == 2 ? 2 : 1);
    const uint32_t saved = eng().saved_service ? eng().saved_service() : 0;
    if (eng().set_current_service && eng().saved_service)
        eng().set_current_service(saved);
    const int result = eng().chlist_rebuild ? eng().chlist_rebuild() : 0;
    if (result != 0) {
        if (eng().set_mode_flags)
            eng().set_mode_flags(4);
    } else if (eng().chlist_select_service) {
        eng().chlist_select_service(eng().current_service ? eng().current_service() : saved, 0);
    }
}

void CViewScreen::on_service_check()
{
    const uint32_t service = eng().current_service ? eng().current_service() : 0;
    const uint32_t mode = eng().mode_flags ? eng().mode_flags() : 0;
    const uint32_t kind = eng().current_kind ? eng().current_kind() : 0;
    const uint32_t request = ((service & 0xFF) | (mode & 0xFF) << 8) << 16;
    const bool restricted = eng().service_restricted && eng().service_restricted(service);
    ViewState& vs = view_state();
    if (!restricted) {
        const bool locked = parts().panel_rating_locked && parts().panel_rating_locked();
        if (locked && vs.restricted_admitted == 0)
            post_main(DMBEVT_PLAYER_COMMAND, request + kCmdRatingLocked);
        else if (!locked && (kind & 3) && eng().chlist_tune_default)
            eng().chlist_tune_default();
    } else if (vs.restricted_admitted == 0) {
        post_main(DMBEVT_PLAYER_COMMAND, request + kCmdRestrictedTune);
    }
}

void CViewScreen::on_player_command(uint32_t arg)
{
    switch (arg & 0xFFFF) {
    case kCmdShowNotice:
        popup(kPopupNotOnAir);
        break;
    case kCmdPanelRefresh:
        if (m_background == 0 || m_background == 3 || !panel_open())
            break;
        g_app.screenStage = 2;
        if (parts().panel_refresh)
            parts().panel_refresh(m_back_dc, 1);
        break;
    case kCmdRatingLocked:
    case kCmdRestrictedTune:
        on_rating_or_restricted(arg);
        break;
    case kCmdWatchReminder:
        on_watch_reminder();
        break;
    default:
        break;
    }
}

void CViewScreen::on_rating_or_restricted(uint32_t arg)
{
    if (eng().media_stop_timer)
        eng().media_stop_timer(1);
    const uint32_t service = (arg >> 16) & 0xFF;
    const uint32_t mode = (arg >> 24) & 0xFF;
    const uint32_t current = eng().current_service ? eng().current_service() : 0;
    if ((mode & 3) && service != current) {
        if (eng().keep_previous)
            eng().keep_previous();
        if (eng().set_current_kind)
            eng().set_current_kind((mode & 2) ? 2 : 1);
        if (eng().set_mode_flags)
            eng().set_mode_flags(mode);
        if (eng().set_current_service)
            eng().set_current_service(service);
    }
    if ((arg & 0xFFFF) == kCmdRatingLocked) {
        if (popup(kPopupRatingLocked) != 0)
            return;
        if (overlay_exists() && parts().overlay_show)
            parts().overlay_show(4, 3);
        return;
    }
    view_state().restricted_admitted = 1;
    if (eng().chlist_tune_default)
        eng().chlist_tune_default();
}

void CViewScreen::on_watch_reminder()
{
    set_timer(m_main, kTimerReminder, 10000);
    sys_vibrate();
    const bool own_app_front = g_app.powerState.load() == 1 && reg_get_active_application() == u"QV";
    if (g_app.background.load() && !own_app_front) {
        // The title cut on a character boundary: over 32 bytes it keeps at most 28 and "...".
        std::string title = m_reminder_title;
        if (title.size() > 32) {
            size_t cut = 0;
            for (size_t i = 0; i < 28;) {
                const size_t n = (uint8_t(title[i]) >= 0x81 && i + 1 < title.size()) ? 2 : 1;
                if (i + n > 28)
                    break;
                i += n;
                cut = i;
            }
            title = title.substr(0, cut) + "...";
        }
        // The broadcast's title goes in as text, never as markup; the line break is ours.
        if (parts().bubble_show)
            parts().bubble_show(u"시청알림", u"\"" + ui::ui_html_escape(plat::cp949_to_u16(title)) +
                                                u"\"시작 알림입니다.<br>시청할까요?");
        return;
    }
    if (popup(kPopupReminder, 0) == 0) {
        if (eng().chlist_select_service)
            eng().chlist_select_service(m_reminder_service, 0);
        const int state = overlay_shown() ? parts().overlay_state() : 0;
        if (state == 2 && parts().overlay_window) {
            post_message(parts().overlay_window(), WM_DMB_EVENT, DMBEVT_GUIDE_REPAINT, 0);
        } else if (state == 3) {
            if (eng().video_set_mode)
                eng().video_set_mode(4);
            if (parts().overlay_hide)
                parts().overlay_hide();
        }
    }
    m_reminder_alert = false;
}

void CViewScreen::on_carousel_done(int slot)
{
    if (!eng().carousel_take)
        return;
    bool written = false;
    ViewEngine::CarouselFile file;
    while (eng().carousel_take(slot, &file)) {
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
        std::vector<uint8_t> out(inflated, inflated + inflated_length);
        std::free(inflated);
        const std::u16string dir = std::u16string(kStorageFolder) + u"\\" + plat::cp949_to_u16(file.folder);
        create_directory(dir);
        const std::u16string path = dir + u"\\" + plat::cp949_to_u16(file.name);
        const Handle h = create_file(path, kGenericWrite, 0, kCreateAlways);
        if (h) {
            uint32_t done = 0;
            const bool ok = write_file(h, out.data(), uint32_t(out.size()), &done) && done == out.size();
            close_handle(h);
            if (!ok) {
                delete_file(path);
            } else {
                written = true;
                if (file.name.compare(0, 6, "QVMAIL") == 0 && eng().inbox_add_file)
                    eng().inbox_add_file(path);
            }
        }
        plat::sleep_ms(10);
    }
    const bool all_free = eng().carousel_release ? eng().carousel_release(slot) : false;
    if (written)
        load_channel_images(0);
    if (all_free && eng().guide_changed)
        eng().guide_changed();
}
