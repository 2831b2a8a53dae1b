// The decoder's memory comes from the media runtime's allocator (process heap).
#pragma once

#include <cstddef>
#include <cstring>

#include "media/runtime/memory.h"

namespace aac {

inline void* aac_zalloc(size_t n) {
    void* p = mem_alloc(0, static_cast<uint32_t>(n));
    if (p) std::memset(p, 0, n);
    return p;
}
inline void aac_free(void* p) {
    if (p) mem_free(0, p);
}

}  // namespace aac
