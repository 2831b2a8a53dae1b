#include "media/audio/aac/aac_alloc.h"

#include <algorithm>
#include <atomic>

namespace aac {

namespace {
// The hook's state in one word: allocations to pass before the first refused
// one (high half) and how many to refuse (low half); 0 when none is refused.
// Atomic: a decoder on another thread may allocate while a test sets it.
std::atomic<uint32_t> g_fail{0};
}  // namespace

void aac_test_fail_alloc(uint32_t nth, uint32_t count)
{
    const uint32_t pass = nth > 0 ? nth - 1 : 0;
    g_fail.store(nth == 0 || count == 0 ? 0
                                        : (std::min<uint32_t>(pass, 0xFFFF) << 16) | std::min<uint32_t>(count, 0xFFFF),
                 std::memory_order_relaxed);
}

bool aac_alloc_refused()
{
    uint32_t v = g_fail.load(std::memory_order_relaxed);
    while (v != 0) {
        const uint32_t pass = v >> 16, refuse = v & 0xFFFF;
        const uint32_t next = pass > 0 ? v - 0x10000 : refuse - 1;
        if (g_fail.compare_exchange_weak(v, next, std::memory_order_relaxed))
            return pass == 0;
    }
    return false;
}

}  // namespace aac
