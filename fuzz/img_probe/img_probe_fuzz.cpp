// Probes arbitrary bytes as a picture, through an exactly sized memory stream.
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/runtime/imgprobe.h"
#include "media/runtime/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    std::vector<uint8_t> copy(data, data + size);
    MediaStream* s =
        stream_open_memory(copy.empty() ? reinterpret_cast<void*>(1) : copy.data(), static_cast<uint32_t>(size));
    uint32_t type, kind, bits;
    ImgSize sz;
    img_probe(s, &type, &sz, &kind, &bits);
    stream_close(s);
    return 0;
}
