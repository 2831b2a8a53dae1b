// Fuzz target of the picture decoders (BMP, GIF, PNG, WBMP components): the
// still-image interface decodes the input, whatever its type, into a picture
// whose format the first byte picks (24-bit RGB at the picture's size, 5-6-5
// RGB at 40 x 30, or 8-bit grey at the picture's size). Pictures declaring more
// than a million pixels are left alone: a few dozen bytes can declare a GIF
// screen or a WBMP of hundreds of megabytes, which the decoder fills at the cost
// of seconds; the program's pictures are far smaller.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/image/img/image.h"
#include "media/image/img/imgdec.h"
#include "media/runtime/compmgr.h"
#include "media/runtime/stream.h"

extern "C" int32_t APL_RegisterComponents(CompManager* manager);

namespace {

constexpr int64_t kMaxPixels = 1 << 20;

// The size the picture declares, through the codec context.
bool small_enough(CompManager* mgr, MediaStream* s)
{
    ImgDecCtx* ctx = nullptr;
    if (imgdec_open(mgr, s, 0, &ctx) != 0)
        return true;  // refused by the decode as well
    int32_t size[2] = {};
    bool small = imgdec_get_prop(ctx, IMGDEC_PROP_IMAGE_SIZE, size, 8) != 0 || int64_t{size[0]} * size[1] <= kMaxPixels;
    imgdec_close(ctx);
    stream_seek(s, 0, 0);
    return small;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0] % 3;
    std::vector<uint8_t> copy(data + 1, data + size);
    MediaStream* s = stream_open_memory(copy.data(), static_cast<uint32_t>(copy.size()));
    CompManager* mgr = nullptr;
    if (s && compmgr_create(0, &mgr) == 0 && APL_RegisterComponents(mgr) == 0 && small_enough(mgr, s)) {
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
