// What a test lends the channel panel: popups the stage shows itself (a stage overrides
// popup_show to answer them). What the panel reads of the engine is the service store the
// test built (demo_store.h); what it asks of the phone is the phone's simulation, whose
// sound is on as the program leaves it at start-up.
#pragma once

#include "platform/registry/registry.h"
#include "ui/screens/channel_panel.h"
#include "ui/toolkit/popups.h"

namespace chtest {

struct EngineStage : ui::NoPopups {};

// The phone's volume as the program sets it when the phone has none (0: silenced, which
// the panel tells the viewer at the first picture).
inline void set_phone_volume(uint32_t volume)
{
    namespace reg = plat::registry;
    reg::set_dword(reg::Root::CurrentUser, u"ControlPanel\\Volume", u"Volume", volume);
}

}  // namespace chtest
