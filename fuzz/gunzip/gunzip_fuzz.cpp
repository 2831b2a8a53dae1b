// Any bytes into the in-memory gunzip: output is bounded, nothing is read or
// written out of bounds.
#include <cstdint>
#include <cstdlib>

#include "broadcast/gzip/gunzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t* out = nullptr;
    size_t len = 0;
    gunzip_memory_capped(data, size, &out, &len, 1 << 20);
    if (len > (1 << 20))
        std::abort();
    std::free(out);
    return 0;
}
