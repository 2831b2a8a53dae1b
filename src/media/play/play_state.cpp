#include "media/play/play_state.h"

// One media runtime for the process (see play_state.h).
play_rt::PlayState g_runtime;
