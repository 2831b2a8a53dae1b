#include "media/play/play_state.h"

play_rt::PlayState g_play;
