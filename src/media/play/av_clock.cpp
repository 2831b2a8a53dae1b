#include "media/play/av_clock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "media/play/play_state.h"
#include "platform/kernel/clock.h"

namespace {

void start_locked(uint32_t base_ms, uint32_t hold_ms)
{
    if (hold_ms == 0) {
        g_runtime.av.clock.store(static_cast<uint64_t>(base_ms) << 32 | plat::tick_ms());
        g_runtime.av.held.store(false);
    } else {
        // The flag goes up before the word: a reader that sees it with the previous
        // word finds a start tick already passed and counts as before.
        g_runtime.av.held.store(true);
        g_runtime.av.clock.store(static_cast<uint64_t>(base_ms) << 32 |
                                 static_cast<uint32_t>(plat::tick_ms() + hold_ms));
    }
    g_runtime.av.started.store(true);
}
}  // namespace

void av_clock_start(uint32_t base_ms)
{
    std::lock_guard g(g_runtime.av.change);
    g_runtime.av.behind.store(0);
    start_locked(base_ms, 0);
}

void av_clock_start_held(uint32_t base_ms, uint32_t hold_ms)
{
    std::lock_guard g(g_runtime.av.change);
    if (g_runtime.av.started.load()) {
        const int64_t back = int64_t(static_cast<int32_t>(av_clock_now() - base_ms)) + hold_ms;
        if (back > 0)
            g_runtime.av.behind.store(
                static_cast<uint32_t>(std::min<int64_t>(g_runtime.av.behind.load() + back, INT32_MAX)));
    }
    start_locked(base_ms, hold_ms);
}

uint32_t av_clock_now()
{
    const uint64_t c = g_runtime.av.clock.load();
    const uint32_t base = static_cast<uint32_t>(c >> 32);
    const uint32_t tick = static_cast<uint32_t>(c);
    // Unsigned subtraction counts the elapsed ticks across the wrap of the counter.
    const uint32_t elapsed = plat::tick_ms() - tick;
    if (g_runtime.av.held.load() && static_cast<int32_t>(elapsed) < 0)
        return base;  // the start tick is still ahead
    return base + elapsed;
}

uint32_t av_clock_reference_now() { return av_clock_now() + g_runtime.av.behind.load(); }

void av_clock_rebase(uint32_t reference_ms)
{
    std::lock_guard g(g_runtime.av.change);
    const uint32_t behind = g_runtime.av.behind.load();
    // Near the start of the time line the clock cannot go below 0: it reads 0 until
    // the reference has moved past the held-back amount.
    if (reference_ms >= behind)
        start_locked(reference_ms - behind, 0);
    else
        start_locked(0, behind - reference_ms);
}

bool av_clock_started() { return g_runtime.av.started.load(); }

void av_clock_reset()
{
    std::lock_guard g(g_runtime.av.change);
    g_runtime.av.started.store(false);
    g_runtime.av.held.store(false);
    g_runtime.av.behind.store(0);
    g_runtime.av.clock.store(0);
}
