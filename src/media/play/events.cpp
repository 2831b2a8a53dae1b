/*
 * Calls the registered sink on the posting thread, loading it once so a concurrent change cannot
 * null it midway.
 */
#include "media/play/events.h"

#include <atomic>

#include "media/play/play_state.h"

void broadcast_set_event_sink(BroadcastEventSink sink) { g_runtime.sink.store(sink); }

void broadcast_post_event(EventTarget target, uint32_t event, uint32_t lparam)
{
    if (BroadcastEventSink s = g_runtime.sink.load())
        s(target, event, lparam);
}
