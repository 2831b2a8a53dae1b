// The settings screen as the overlay window makes it: lent the toolkit's popups, the
// viewing screen's record, the overlay's status strip and the channel lists and media the
// overlay is lent.
#include <memory>

#include "ui/screens/settings_screen.h"
#include "ui/toolkit/overlay_services.h"
#include "ui/toolkit/popup_host.h"

namespace ui {

namespace {

// The toolkit's popups (they keep no state of their own).
class ToolkitPopups final : public Popups {
public:
    int popup_show(uint32_t type, intptr_t param) override { return int(ui::popup_show(type, param)); }
};

}  // namespace

std::unique_ptr<CSettingsScreen> settings_screen_create(plat::res::Module resources, plat::win::Hwnd overlay_window,
                                                        const OverlayPieces& pieces)
{
    static ToolkitPopups popups;
    OverlayServices& overlay = overlay_services();
    return std::make_unique<CSettingsScreen>(
        overlay_window, resources,
        SettingsPieces{&popups, &view_state(), pieces.strip, &overlay.channel_lists(), &overlay.media()});
}

}  // namespace ui
