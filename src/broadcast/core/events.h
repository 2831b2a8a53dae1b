// Internal events the reception engine posts to the user interface. The shell
// routes them; until it registers a sink they are dropped.
#pragma once

#include <cstdint>

inline constexpr uint32_t DMBEVT_PLAYBACK_STARTED = 0x1001;
inline constexpr uint32_t DMBEVT_SIGNAL_STATUS = 0x100D;
inline constexpr uint32_t DMBEVT_SI_PROGRESS = 0x2003;

enum class EventTarget { MainWindow, TopWindow };
using BroadcastEventSink = void (*)(EventTarget target, uint32_t event, uint32_t lparam);

void broadcast_set_event_sink(BroadcastEventSink sink);
void broadcast_post_event(EventTarget target, uint32_t event, uint32_t lparam);
