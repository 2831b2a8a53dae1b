#include "media/play/events.h"

#include <atomic>

namespace {
// Set once by the program, read by every thread that posts.
std::atomic<BroadcastEventSink> g_sink{nullptr};
}  // namespace

void broadcast_set_event_sink(BroadcastEventSink sink) { g_sink.store(sink); }

void broadcast_post_event(EventTarget target, uint32_t event, uint32_t lparam)
{
    if (BroadcastEventSink s = g_sink.load())
        s(target, event, lparam);
}
