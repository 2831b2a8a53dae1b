// Fuzz target of the picture decoders (BMP, GIF, PNG, WBMP components): the
// still-image interface decodes the input, whatever its type, into a picture
// whose format the first byte picks (24-bit RGB at the picture's size, 5-6-5
// RGB at 40 x 30, or 8-bit grey at the picture's size).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/image/img/image.h"
#include "media/runtime/compmgr.h"
#include "media/runtime/stream.h"

extern "C" int32_t APL_RegisterComponents(CompManager* manager);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0] % 3;
    std::vector<uint8_t> copy(data + 1, data + size);
    MediaStream* s = stream_open_memory(copy.data(), static_cast<uint32_t>(copy.size()));
    CompManager* mgr = nullptr;
    if (s && compmgr_create(0, &mgr) == 0 && APL_RegisterComponents(mgr) == 0) {
        static const uint32_t kFormats[3] = {0x16001777, 0x15000454, 0x64001000};
        ImageBitmap bmp{kFormats[mode], mode == 1 ? 40 : 0, mode == 1 ? 30 : 0, {}, {}};
        if (img_decode_stream(mgr, s, 0, &bmp) == 0)
            img_bitmap_free(&bmp);
    }
    if (mgr)
        compmgr_destroy(mgr);
    if (s)
        stream_close(s);
    return 0;
}
