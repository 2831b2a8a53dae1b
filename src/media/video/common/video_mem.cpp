#include "media/video/common/video_mem.h"

#include <cstdlib>
#include <cstring>

namespace video {

void* mem_alloc(size_t size)
{
    size_t rounded = (size + 31) & ~size_t(31);
    if (rounded < size)
        return nullptr;
    void* p = std::aligned_alloc(32, rounded ? rounded : 32);
    if (p)
        std::memset(p, 0, rounded ? rounded : 32);
    return p;
}

void mem_free(void* p)
{
    std::free(p);
}

}  // namespace video
