/*
 * Wraps the runtime heap's 32-bit size calls, adding zeroing and a size check.
 */
#include "media/video/common/video_mem.h"

#include <cstdint>
#include <cstring>

#include "media/runtime/memory.h"

namespace video {

void* mem_alloc(size_t size)
{
    if (size == 0)
        size = 1;
    // A larger size would be truncated by the cast below.
    if (size > UINT32_MAX)
        return nullptr;
    void* p = ::mem_alloc(0, static_cast<uint32_t>(size));
    if (p)
        std::memset(p, 0, size);
    return p;
}

void mem_free(void* p) { ::mem_free(0, p); }

}  // namespace video
