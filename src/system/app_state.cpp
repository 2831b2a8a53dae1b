#include "system/app_state.h"

#include <new>

AppState g_app;

void app_state_reset()
{
    g_app.~AppState();
    new (&g_app) AppState;
}
