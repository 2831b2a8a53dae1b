#include "broadcast/core/av_clock.h"

#include <atomic>

#include "platform/kernel/clock.h"

namespace {
// Base and tick are read together by other threads: kept in one word so a
// re-base is never seen half done.
std::atomic<uint64_t> g_clock{0};  // base_ms << 32 | tick
std::atomic<bool> g_started{false};
}  // namespace

void av_clock_start(uint32_t base_ms)
{
    g_clock.store(static_cast<uint64_t>(base_ms) << 32 | plat::tick_ms());
    g_started.store(true);
}

uint32_t av_clock_now()
{
    const uint64_t c = g_clock.load();
    const uint32_t base = static_cast<uint32_t>(c >> 32);
    const uint32_t tick = static_cast<uint32_t>(c);
    // Unsigned subtraction counts the elapsed ticks across the wrap of the counter.
    return base + (plat::tick_ms() - tick);
}

bool av_clock_started() { return g_started.load(); }

void av_clock_reset()
{
    g_started.store(false);
    g_clock.store(0);
}
