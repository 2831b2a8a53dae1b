// Internal events the reception engine, the recorder and the stored-file player post
// to the user interface. The shell routes them; until it registers a sink they are
// dropped.
#pragma once

#include <cstdint>

#include "system/app_state.h"  // the event codes

enum class EventTarget { MainWindow, TopWindow };
using BroadcastEventSink = void (*)(EventTarget target, uint32_t event, uint32_t lparam);

void broadcast_set_event_sink(BroadcastEventSink sink);
void broadcast_post_event(EventTarget target, uint32_t event, uint32_t lparam);
