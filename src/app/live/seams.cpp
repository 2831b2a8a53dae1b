#include "app/live/seams.h"

#include <functional>

#include "app/live/wiring.h"
#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "broadcast/core/media.h"
#include "broadcast/output/output.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/si.h"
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

// Each slot is reported under its table's name and its own, spelled once.
#define QV_SEAM(table_name, table, slot) seam(out, table_name "." #slot, (table).slot)

// A slot added to a table and not listed here changes the table's size and stops the
// build at these lines.
constexpr size_t kFunction = sizeof(std::function<void()>);
static_assert(sizeof(ViewEngine) == 40 * kFunction, "list the new ViewEngine slot below");
static_assert(sizeof(ViewServices) == sizeof(ViewEngine) + sizeof(ViewRecorder*) + sizeof(ViewParts) + 5 * kFunction,
              "list the new ViewServices slot below");

}  // namespace

std::vector<std::string> unconnected_seams(const ShellConfig& config)
{
    std::vector<std::string> out = shell_unconnected_seams(config);

    // The viewing screen's services, as the program builds them for the screen.
    const ViewServices v = program_view_services();
    QV_SEAM("view.engine", v.engine, chlist_step);
    QV_SEAM("view.engine", v.engine, chlist_next_mode);
    QV_SEAM("view.engine", v.engine, chlist_rescan);
    QV_SEAM("view.engine", v.engine, scan_adopt);
    QV_SEAM("view.engine", v.engine, chlist_tune_default);
    QV_SEAM("view.engine", v.engine, chlist_select_service);
    QV_SEAM("view.engine", v.engine, chlist_select_favourite);
    QV_SEAM("view.engine", v.engine, chlist_rebuild);
    QV_SEAM("view.engine", v.engine, chlist_restore_previous);
    QV_SEAM("view.engine", v.engine, si_filters_stop);
    QV_SEAM("view.engine", v.engine, current_kind);
    QV_SEAM("view.engine", v.engine, set_current_kind);
    QV_SEAM("view.engine", v.engine, mode_flags);
    QV_SEAM("view.engine", v.engine, set_mode_flags);
    QV_SEAM("view.engine", v.engine, current_service);
    QV_SEAM("view.engine", v.engine, set_current_service);
    QV_SEAM("view.engine", v.engine, saved_service);
    QV_SEAM("view.engine", v.engine, keep_previous);
    QV_SEAM("view.engine", v.engine, start_test_reception);
    QV_SEAM("view.engine", v.engine, media_state);
    QV_SEAM("view.engine", v.engine, media_set_state);
    QV_SEAM("view.engine", v.engine, media_stop_timer);
    QV_SEAM("view.engine", v.engine, media_start_audio_only);
    QV_SEAM("view.engine", v.engine, service_restricted);
    QV_SEAM("view.engine", v.engine, service_not_recordable);
    QV_SEAM("view.engine", v.engine, service_is_music);
    QV_SEAM("view.engine", v.engine, service_name);
    QV_SEAM("view.engine", v.engine, video_set_mode);
    QV_SEAM("view.engine", v.engine, set_no_device_id);
    QV_SEAM("view.engine", v.engine, guide_changed);
    QV_SEAM("view.engine", v.engine, clock_valid);
    QV_SEAM("view.engine", v.engine, reminder_expire);
    QV_SEAM("view.engine", v.engine, reminder_slots);
    QV_SEAM("view.engine", v.engine, reminder_remove);
    QV_SEAM("view.engine", v.engine, event_text);
    QV_SEAM("view.engine", v.engine, carousel_take);
    QV_SEAM("view.engine", v.engine, carousel_release);
    QV_SEAM("view.engine", v.engine, inbox_add_file);
    QV_SEAM("view.engine", v.engine, received_item);
    QV_SEAM("view.engine", v.engine, received_item_to_inbox);
    if (v.recorder == nullptr)
        out.push_back("view.recorder");
    QV_SEAM("view", v, on_channel_key);
    QV_SEAM("view", v, user_setting);
    QV_SEAM("view", v, set_user_setting);
    QV_SEAM("view", v, user_picture_name);
    QV_SEAM("view", v, display_enable);

    // The toolkit's providers.
    if (!ui::overlay_services_connected())
        out.push_back("overlay");
    if (!ui::popup_services_connected())
        out.push_back("popups");

    // The reception engine's calls up into the screens, the recorder and the handlers.
    if (!output_connected())
        out.push_back("output");
    if (!si::chlist_ui_connected())
        out.push_back("chlist");
    if (!demux_connected())
        out.push_back("demux");
    if (!si::si_signal_monitor_connected())
        out.push_back("demux.show_signal_monitor");
    for (std::string& name : media_unconnected())
        out.push_back(std::move(name));
    if (!sdmb_event_threads_connected())
        out.push_back("device.event_threads");
    if (!si::reminder_notifier_connected())
        out.push_back("reminders.notifier");
    return out;
}

}  // namespace live
