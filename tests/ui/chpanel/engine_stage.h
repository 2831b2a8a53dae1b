// The channel panel's services as a test stages them: the popups the stage shows itself,
// the rest as a panel without a provider. What the panel reads of the engine is the
// service store the test built (demo_store.h).
#pragma once

#include "ui/screens/channel_panel.h"
#include "ui/toolkit/popups.h"

namespace chtest {

struct EngineStage : ui::ChannelPanelNoServices, ui::NoPopups {
    // The stage shows its own popups (a stage overrides popup_show to answer them).
    ui::Popups& popups() override { return *this; }
};

}  // namespace chtest
