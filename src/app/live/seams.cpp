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

// The seams not connected, by their names, in the order given.
template <class... Interface>
void unconnected(std::vector<std::string>& out, const plat::Seam<Interface>&... seams)
{
    ((seams.connected() ? void() : out.push_back(seams.name())), ...);
}

// Each slot is reported under its table's name and its own, spelled once.
#define QV_SEAM(table_name, table, slot) seam(out, table_name "." #slot, (table).slot)

// A slot added to a table and not listed here changes the table's size and stops the
// build at these lines.
constexpr size_t kFunction = sizeof(std::function<void()>);
static_assert(sizeof(ViewServices) == 4 * sizeof(void*) + sizeof(ViewParts) + 3 * kFunction,
              "list the new ViewServices slot below");

}  // namespace

std::vector<std::string> unconnected_seams(Program& program, const ShellConfig& config)
{
    std::vector<std::string> out = shell_unconnected_seams(config);

    // The viewing screen's services, as the program builds them for the screen.
    const ViewServices v = program.view_services();
    if (v.lists == nullptr)
        out.push_back("view.lists");
    if (v.tuning == nullptr)
        out.push_back("view.tuning");
    if (v.media == nullptr)
        out.push_back("view.media");
    if (v.popups == nullptr)
        out.push_back("view.popups");
    QV_SEAM("view", v, on_channel_key);
    QV_SEAM("view", v, display_enable);
    QV_SEAM("view", v, on_step);

    // The toolkit's and the screens' providers, and the reception engine's calls up
    // into the screens, the recorder and the section handlers.
    unconnected(out, ui::overlay_seam(), ui::popup_seam(), output_screen_seam(), output_recorder_seam(),
                si::chlist_ui_seam(), demux_si_seam());
    if (!si::si_signal_monitor_connected())
        out.push_back("demux.show_signal_monitor");
    unconnected(out, media_input_seam(), media_output_seam(), media_recorder_seam(), media_window_seam(),
                sdmb_event_threads_seam(), record_source_seam(), si::reminder_notifier_seam());
    return out;
}

}  // namespace live
