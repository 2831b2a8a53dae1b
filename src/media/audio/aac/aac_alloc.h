// The decoder's memory comes from the media runtime's allocator (process heap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/runtime/memory.h"

namespace aac {

// Test hook: from the n-th allocation of the decoder from now on, `count`
// allocations fail (n = 0: none).
void aac_test_fail_alloc(uint32_t nth, uint32_t count = 1);
// Whether the hook refuses this allocation (counts it).
bool aac_alloc_refused();

inline void* aac_zalloc(size_t n)
{
    if (aac_alloc_refused())
        return nullptr;
    void* p = mem_alloc(0, static_cast<uint32_t>(n));
    if (p)
        std::memset(p, 0, n);
    return p;
}
inline void aac_free(void* p)
{
    if (p)
        mem_free(0, p);
}

}  // namespace aac
