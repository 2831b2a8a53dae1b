#include "media/audio/alloc_refusal.h"

#include <algorithm>
#include <atomic>

namespace audio {

namespace {
// A test hook, global because a decoder allocates before a test could hand it one: the
// allocations to pass before the first refused one (high half) and how many to refuse
// (low half); 0 when none is refused. Atomic: a decoder on another thread may allocate
// while a test sets it.
std::atomic<uint32_t> g_refusal{0};
}  // namespace

void refuse_allocations(uint32_t nth, uint32_t count)
{
    const uint32_t pass = nth > 0 ? nth - 1 : 0;
    g_refusal.store(
        nth == 0 || count == 0 ? 0 : (std::min<uint32_t>(pass, 0xFFFF) << 16) | std::min<uint32_t>(count, 0xFFFF),
        std::memory_order_relaxed);
}

bool allocation_refused()
{
    uint32_t v = g_refusal.load(std::memory_order_relaxed);
    while (v != 0) {
        const uint32_t pass = v >> 16, refuse = v & 0xFFFF;
        const uint32_t next = pass > 0 ? v - 0x10000 : refuse - 1;
        if (g_refusal.compare_exchange_weak(v, next, std::memory_order_relaxed))
            return pass == 0;
    }
    return false;
}

}  // namespace audio
