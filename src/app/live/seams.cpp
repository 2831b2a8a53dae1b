#include "app/live/seams.h"

#include <functional>

#include "app/live/wiring.h"
#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/si.h"
#include "media/mp4/record/recorder.h"
#include "media/play/media.h"
#include "media/play/output.h"
#include "ui/screens/channel_guide.h"
#include "ui/screens/channel_panel.h"
#include "ui/screens/settings_screen.h"
#include "ui/screens/storage_services.h"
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
static_assert(sizeof(ViewServices) == 5 * sizeof(void*) + sizeof(ViewParts) + 5 * kFunction,
              "list the new ViewServices slot below");

}  // namespace

std::vector<std::string> unconnected_seams(const ShellConfig& config)
{
    std::vector<std::string> out = shell_unconnected_seams(config);

    // The viewing screen's services, as the program builds them for the screen.
    const ViewServices v = program_view_services();
    if (v.tuner == nullptr)
        out.push_back("view.tuner");
    if (v.player == nullptr)
        out.push_back("view.player");
    if (v.guide == nullptr)
        out.push_back("view.guide");
    if (v.downloads == nullptr)
        out.push_back("view.downloads");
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
    if (!ui::channel_panel_services_connected())
        out.push_back("channel_panel");
    if (!ui::channel_guide_services_connected())
        out.push_back("channel_guide");
    if (!ui::storage_services_connected())
        out.push_back("storage");
    if (!ui::settings_providers_connected())
        out.push_back("settings");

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
    if (!record_source_connected())
        out.push_back("record.source");
    if (!si::reminder_notifier_connected())
        out.push_back("reminders.notifier");
    return out;
}

}  // namespace live
