#include "system/app_state.h"

#include <new>

// An engine record: the program object takes it over; until then every module reaches it here.
AppState g_app;

void app_state_reset()
{
    g_app.~AppState();
    new (&g_app) AppState;
}
