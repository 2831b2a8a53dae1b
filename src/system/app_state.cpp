#include "system/app_state.h"

#include <new>

plat::Seam<AppState>& app_state_seam()
{
    static AppState standin;
    static plat::Seam<AppState> seam("app_state", standin);
    return seam;
}

void app_state_reset()
{
    AppState& a = app_state();
    a.~AppState();
    new (&a) AppState;
}
