// The settings screen as the overlay window makes it: on the program's connected
// providers, with a host of its own on the overlay's status strip.
#include <memory>

#include "ui/screens/settings_screen.h"

namespace ui {

namespace {

// The screen's host is made before the screen and lives as long as it.
struct OwnHost {
    explicit OwnHost(std::unique_ptr<SettingsHost> host) : own_host(std::move(host)) {}
    std::unique_ptr<SettingsHost> own_host;
};

class ProvidedSettingsScreen final : private OwnHost, public CSettingsScreen {
public:
    ProvidedSettingsScreen(plat::win::Hwnd owner, plat::res::Module resources, SettingsProviders* providers,
                           CStatusStrip* strip)
        : OwnHost(providers ? providers->host(strip) : nullptr),
          CSettingsScreen(owner, resources, services(providers, own_host.get()))
    {}

private:
    static SettingsServices services(SettingsProviders* providers, SettingsHost* host)
    {
        if (!providers)
            return {};
        return SettingsServices{&providers->engine(), &providers->phone(), host};
    }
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
    return std::make_unique<ProvidedSettingsScreen>(overlay_window, resources, settings_seam().provider(),
                                                    pieces.strip);
}

}  // namespace ui
