#include "system/mem_alloc4.h"

#include <cstdint>
#include <cstdlib>

void* mem_alloc4(size_t count)
{
    if (count > SIZE_MAX - 3)
        return nullptr;
    size_t rounded = (count + 3) & ~size_t(3);
    // malloc(0) may return null or a unique pointer; ask for one word so the
    // caller always gets a block it can free.
    return std::malloc(rounded ? rounded : 4);
}
