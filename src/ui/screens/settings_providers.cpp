// The settings screen as the overlay window makes it: on the program's connected
// providers, lent the toolkit's popups, the viewing screen's record and the overlay's
// status strip.
#include <memory>

#include "ui/screens/settings_screen.h"
#include "ui/toolkit/popup_host.h"

namespace ui {

namespace {

// The toolkit's popups (they keep no state of their own).
class ToolkitPopups final : public Popups {
public:
    int popup_show(uint32_t type, intptr_t param) override { return int(ui::popup_show(type, param)); }
};

}  // namespace

plat::Seam<SettingsProviders>& settings_seam()
{
    static plat::Seam<SettingsProviders> seam("settings");
    return seam;
}

std::unique_ptr<CSettingsScreen> settings_screen_create(plat::res::Module resources, plat::win::Hwnd overlay_window,
                                                        const OverlayPieces& pieces)
{
    static ToolkitPopups popups;
    SettingsProviders* providers = settings_seam().provider();
    const SettingsServices services =
        providers ? SettingsServices{&providers->engine(), &providers->phone()} : SettingsServices{};
    return std::make_unique<CSettingsScreen>(overlay_window, resources, services,
                                             SettingsPieces{&popups, &view_state(), pieces.strip});
}

}  // namespace ui
