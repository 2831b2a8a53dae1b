#include "app/live/seams.h"

#include <functional>

#include "app/live/wiring.h"
#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "broadcast/core/media.h"
#include "broadcast/output/output.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/reminders.h"
#include "ui/screens/view_screen.h"
#include "ui/toolkit/overlay_services.h"
#include "ui/toolkit/popup_services.h"

namespace live {

namespace {

template <class Slot>
void seam(std::vector<std::string>& out, const char* name, const Slot& slot)
{
    if (!slot)
        out.push_back(name);
}

// A slot added to a table and not listed here changes the table's size and stops the
// build at these lines.
constexpr size_t kFunction = sizeof(std::function<void()>);
constexpr size_t kPointer = sizeof(void (*)());
static_assert(sizeof(ViewEngine) == 40 * kFunction, "list the new ViewEngine slot below");
static_assert(sizeof(ViewRecorder) == 7 * kFunction, "list the new ViewRecorder slot below");
static_assert(sizeof(ViewServices) == sizeof(ViewEngine) + sizeof(ViewRecorder) + sizeof(ViewParts) + 5 * kFunction,
              "list the new ViewServices slot below");
static_assert(sizeof(ui::OverlayServices) == 31 * kFunction, "list the new OverlayServices slot below");
static_assert(sizeof(ui::PopupServices) == 18 * kFunction, "list the new PopupServices slot below");
static_assert(sizeof(si::ChlistUiHooks) == 6 * kPointer, "list the new ChlistUiHooks slot below");
static_assert(sizeof(DemuxSiHooks) == 12 * kPointer, "list the new DemuxSiHooks slot below");
static_assert(sizeof(MediaThreadBodies) == 8 * kPointer, "list the new MediaThreadBodies slot below");
static_assert(sizeof(DeviceThreadHooks) == 3 * kPointer, "list the new DeviceThreadHooks slot below");
static_assert(sizeof(si::NotificationHooks) == 2 * kPointer, "list the new NotificationHooks slot below");

}  // namespace

std::vector<std::string> unconnected_seams(const ShellConfig& config)
{
    std::vector<std::string> out = shell_unconnected_seams(config);

    // The viewing screen's services, as the program builds them for the screen.
    const ViewServices v = program_view_services();
    seam(out, "view.engine.chlist_step", v.engine.chlist_step);
    seam(out, "view.engine.chlist_next_mode", v.engine.chlist_next_mode);
    seam(out, "view.engine.chlist_rescan", v.engine.chlist_rescan);
    seam(out, "view.engine.scan_adopt", v.engine.scan_adopt);
    seam(out, "view.engine.chlist_tune_default", v.engine.chlist_tune_default);
    seam(out, "view.engine.chlist_select_service", v.engine.chlist_select_service);
    seam(out, "view.engine.chlist_select_favourite", v.engine.chlist_select_favourite);
    seam(out, "view.engine.chlist_rebuild", v.engine.chlist_rebuild);
    seam(out, "view.engine.chlist_restore_previous", v.engine.chlist_restore_previous);
    seam(out, "view.engine.si_filters_stop", v.engine.si_filters_stop);
    seam(out, "view.engine.current_kind", v.engine.current_kind);
    seam(out, "view.engine.set_current_kind", v.engine.set_current_kind);
    seam(out, "view.engine.mode_flags", v.engine.mode_flags);
    seam(out, "view.engine.set_mode_flags", v.engine.set_mode_flags);
    seam(out, "view.engine.current_service", v.engine.current_service);
    seam(out, "view.engine.set_current_service", v.engine.set_current_service);
    seam(out, "view.engine.saved_service", v.engine.saved_service);
    seam(out, "view.engine.keep_previous", v.engine.keep_previous);
    seam(out, "view.engine.start_test_reception", v.engine.start_test_reception);
    seam(out, "view.engine.media_state", v.engine.media_state);
    seam(out, "view.engine.media_set_state", v.engine.media_set_state);
    seam(out, "view.engine.media_stop_timer", v.engine.media_stop_timer);
    seam(out, "view.engine.media_start_audio_only", v.engine.media_start_audio_only);
    seam(out, "view.engine.service_restricted", v.engine.service_restricted);
    seam(out, "view.engine.service_not_recordable", v.engine.service_not_recordable);
    seam(out, "view.engine.service_is_music", v.engine.service_is_music);
    seam(out, "view.engine.service_name", v.engine.service_name);
    seam(out, "view.engine.video_set_mode", v.engine.video_set_mode);
    seam(out, "view.engine.set_no_device_id", v.engine.set_no_device_id);
    seam(out, "view.engine.guide_changed", v.engine.guide_changed);
    seam(out, "view.engine.clock_valid", v.engine.clock_valid);
    seam(out, "view.engine.reminder_expire", v.engine.reminder_expire);
    seam(out, "view.engine.reminder_slots", v.engine.reminder_slots);
    seam(out, "view.engine.reminder_remove", v.engine.reminder_remove);
    seam(out, "view.engine.event_text", v.engine.event_text);
    seam(out, "view.engine.carousel_take", v.engine.carousel_take);
    seam(out, "view.engine.carousel_release", v.engine.carousel_release);
    seam(out, "view.engine.inbox_add_file", v.engine.inbox_add_file);
    seam(out, "view.engine.received_item", v.engine.received_item);
    seam(out, "view.engine.received_item_to_inbox", v.engine.received_item_to_inbox);
    seam(out, "view.recorder.state", v.recorder.state);
    seam(out, "view.recorder.set_state", v.recorder.set_state);
    seam(out, "view.recorder.start", v.recorder.start);
    seam(out, "view.recorder.stop", v.recorder.stop);
    seam(out, "view.recorder.elapsed_ms", v.recorder.elapsed_ms);
    seam(out, "view.recorder.file_size", v.recorder.file_size);
    seam(out, "view.recorder.set_programme_texts", v.recorder.set_programme_texts);
    seam(out, "view.on_channel_key", v.on_channel_key);
    seam(out, "view.user_setting", v.user_setting);
    seam(out, "view.set_user_setting", v.set_user_setting);
    seam(out, "view.user_picture_name", v.user_picture_name);
    seam(out, "view.display_enable", v.display_enable);

    // The toolkit's tables, as the wiring left them.
    const ui::OverlayServices& o = ui::overlay_services();
    seam(out, "overlay.media_state", o.media_state);
    seam(out, "overlay.recorder_state", o.recorder_state);
    seam(out, "overlay.tune_mode_flags", o.tune_mode_flags);
    seam(out, "overlay.pending_tune_mode", o.pending_tune_mode);
    seam(out, "overlay.current_service", o.current_service);
    seam(out, "overlay.second_service", o.second_service);
    seam(out, "overlay.service_name", o.service_name);
    seam(out, "overlay.current_recordable", o.current_recordable);
    seam(out, "overlay.current_premium", o.current_premium);
    seam(out, "overlay.signal_status", o.signal_status);
    seam(out, "overlay.battery_low", o.battery_low);
    seam(out, "overlay.store_closes_after_update", o.store_closes_after_update);
    seam(out, "overlay.display_mode", o.display_mode);
    seam(out, "overlay.set_display_mode", o.set_display_mode);
    seam(out, "overlay.stored_playback", o.stored_playback);
    seam(out, "overlay.playback_track_flags", o.playback_track_flags);
    seam(out, "overlay.backlight_setting", o.backlight_setting);
    seam(out, "overlay.chlist_step", o.chlist_step);
    seam(out, "overlay.chlist_next_mode", o.chlist_next_mode);
    seam(out, "overlay.chlist_select_by_number", o.chlist_select_by_number);
    seam(out, "overlay.chlist_tune_default", o.chlist_tune_default);
    seam(out, "overlay.video_get_mode", o.video_get_mode);
    seam(out, "overlay.video_set_mode", o.video_set_mode);
    seam(out, "overlay.media_stop_timer", o.media_stop_timer);
    seam(out, "overlay.view_kill_osd_timer", o.view_kill_osd_timer);
    seam(out, "overlay.make_fullscreen", o.make_fullscreen);
    seam(out, "overlay.popup_show", o.popup_show);
    seam(out, "overlay.flick_begin", o.flick_begin);
    seam(out, "overlay.flick_track", o.flick_track);
    seam(out, "overlay.flick_is_drag", o.flick_is_drag);
    seam(out, "overlay.flick_take_result", o.flick_take_result);
    const ui::PopupServices& p = ui::popup_services();
    seam(out, "popups.chlist_step", p.chlist_step);
    seam(out, "popups.chlist_next_mode", p.chlist_next_mode);
    seam(out, "popups.chlist_rebuild", p.chlist_rebuild);
    seam(out, "popups.chlist_select_service", p.chlist_select_service);
    seam(out, "popups.tune_mode_flags", p.tune_mode_flags);
    seam(out, "popups.set_tune_mode_flags", p.set_tune_mode_flags);
    seam(out, "popups.pending_tune", p.pending_tune);
    seam(out, "popups.take_pending_service", p.take_pending_service);
    seam(out, "popups.device_identity_present", p.device_identity_present);
    seam(out, "popups.si_filters_stop", p.si_filters_stop);
    seam(out, "popups.channel_panel_first_pass", p.channel_panel_first_pass);
    seam(out, "popups.channel_panel_rating_locked", p.channel_panel_rating_locked);
    seam(out, "popups.selected_programme_name", p.selected_programme_name);
    seam(out, "popups.reminder_title", p.reminder_title);
    seam(out, "popups.media_state", p.media_state);
    seam(out, "popups.playback_track_flags", p.playback_track_flags);
    seam(out, "popups.backlight_setting", p.backlight_setting);
    seam(out, "popups.sigmon_on_digit", p.sigmon_on_digit);

    // The reception engine's calls up into the screens, the recorder and the handlers.
    if (!output_connected())
        out.push_back("output");
    const si::ChlistUiHooks ch = si::chlist_ui_hooks();
    seam(out, "chlist.change_channel", ch.change_channel);
    seam(out, "chlist.record_state", ch.record_state);
    seam(out, "chlist.record_prompt", ch.record_prompt);
    seam(out, "chlist.recording_reserved", ch.recording_reserved);
    seam(out, "chlist.set_recording", ch.set_recording);
    seam(out, "chlist.send_main", ch.send_main);
    const DemuxSiHooks d = demux_si_hooks();
    seam(out, "demux.pmt", d.pmt);
    seam(out, "demux.eit_schedule", d.eit_schedule);
    seam(out, "demux.sdt", d.sdt);
    seam(out, "demux.table_c3", d.table_c3);
    seam(out, "demux.pat", d.pat);
    seam(out, "demux.tdt_tot", d.tdt_tot);
    seam(out, "demux.table_c4", d.table_c4);
    seam(out, "demux.find_service", d.find_service);
    seam(out, "demux.scan_progress", d.scan_progress);
    seam(out, "demux.test_reception", d.test_reception);
    seam(out, "demux.show_signal_monitor", d.show_signal_monitor);
    seam(out, "demux.release_downloads", d.release_downloads);
    const MediaThreadBodies m = media_thread_bodies();
    seam(out, "media.video_decode_thread", m.video_decode_thread);
    seam(out, "media.audio_play_thread", m.audio_play_thread);
    seam(out, "media.video_decoder_close", m.video_decoder_close);
    seam(out, "media.audio_close", m.audio_close);
    seam(out, "media.audio_mpa_close", m.audio_mpa_close);
    seam(out, "media.record_state", m.record_state);
    seam(out, "media.record_stop", m.record_stop);
    seam(out, "media.kill_no_signal_timer", m.kill_no_signal_timer);
    const DeviceThreadHooks dev = sdmb_thread_hooks();
    seam(out, "device.power_thread", dev.power_thread);
    seam(out, "device.overlay_thread", dev.overlay_thread);
    seam(out, "device.terminate_event_threads", dev.terminate_event_threads);
    const si::NotificationHooks n = si::reminder_notification_hooks();
    seam(out, "reminders.set", n.set);
    seam(out, "reminders.clear", n.clear);
    return out;
}

}  // namespace live
