#include "media/play/events.h"

#include <atomic>

namespace {
std::atomic<BroadcastEventSink> g_sink{nullptr};
}

void broadcast_set_event_sink(BroadcastEventSink sink) { g_sink.store(sink); }

void broadcast_post_event(EventTarget target, uint32_t event, uint32_t lparam)
{
    if (BroadcastEventSink s = g_sink.load())
        s(target, event, lparam);
}
