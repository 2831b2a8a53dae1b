#include "platform/win/win.h"
#include "system/app_state.h"
#include "system/sysservices.h"
#include "ui/toolkit/popup_host.h"
#include "ui/toolkit/ui_state.h"
#include "ui_reset.h"

namespace qvtest {

void reset_toolkit_state()
{
    // Popups and the pad first: they own windows that the window reset then forgets.
    ui::popup_host_reset();
    plat::win::reset_for_tests();
    app_state_reset();
    sys_services_reset();
    ui::ui_shared() = {};
}

}  // namespace qvtest
