#include "media/play/av_clock.h"

#include <atomic>

#include "platform/kernel/clock.h"

namespace {
// Base and tick are read together by other threads: kept in one word so a
// re-base is never seen half done.
std::atomic<uint64_t> g_clock{0};  // base_ms << 32 | tick
std::atomic<bool> g_started{false};
// Set while the start tick may lie ahead (av_clock_start_held): until that tick the
// clock reads its base.
std::atomic<bool> g_held{false};
}  // namespace

void av_clock_start(uint32_t base_ms)
{
    g_clock.store(static_cast<uint64_t>(base_ms) << 32 | plat::tick_ms());
    g_held.store(false);
    g_started.store(true);
}

void av_clock_start_held(uint32_t base_ms, uint32_t hold_ms)
{
    if (hold_ms == 0) {
        av_clock_start(base_ms);
        return;
    }
    // The flag goes up before the word: a reader that sees it with the previous word
    // finds a start tick already passed and counts as before.
    g_held.store(true);
    g_clock.store(static_cast<uint64_t>(base_ms) << 32 | static_cast<uint32_t>(plat::tick_ms() + hold_ms));
    g_started.store(true);
}

uint32_t av_clock_now()
{
    const uint64_t c = g_clock.load();
    const uint32_t base = static_cast<uint32_t>(c >> 32);
    const uint32_t tick = static_cast<uint32_t>(c);
    // Unsigned subtraction counts the elapsed ticks across the wrap of the counter.
    const uint32_t elapsed = plat::tick_ms() - tick;
    if (g_held.load() && static_cast<int32_t>(elapsed) < 0)
        return base;  // the start tick is still ahead
    return base + elapsed;
}

bool av_clock_started() { return g_started.load(); }

void av_clock_reset()
{
    g_started.store(false);
    g_held.store(false);
    g_clock.store(0);
}
