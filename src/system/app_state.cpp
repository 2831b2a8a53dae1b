#include "system/app_state.h"

AppState g_app;
