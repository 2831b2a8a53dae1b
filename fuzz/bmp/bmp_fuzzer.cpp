// Bitmap files come from the resource pack on disk: any bytes must decode or be refused.
#include <cstddef>
#include <cstdint>

#include "platform/gdi/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto s = plat::gdi::decode_bmp(data, size);
    if (s && s->width * s->height > 0)
        (void)s->rgb(s->width - 1, s->height - 1);
    return 0;
}
