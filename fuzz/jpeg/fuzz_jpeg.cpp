// Fuzz target of the JPEG code: the first byte picks what runs on the rest.
//   0-5  decoder component: full size (fast, accurate), 1/2, 1/4, 1/8, a region;
//        planes allocated exactly as the decoder reports them
//   6    the still-image interface into a 320 x 240 4:2:0 bitmap
//   7    the encoder with sizes, format and quality from the input, and input
//        planes of exactly the declared size
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/image/img/image.h"
#include "media/image/img/imgdec.h"
#include "media/image/img_component.h"
#include "media/image/jpeg/jpgdec.h"
#include "media/image/jpeg/jpgenc.h"
#include "media/runtime/compmgr.h"
#include "media/runtime/stream.h"

namespace {

// Output planes of at most 4 MB are decoded. A few hundred bytes can declare a
// picture of hundreds of megabytes, which the decoder fills within its memory limit
// at the cost of seconds (the missing data comes out grey); the program's callers
// decode pictures far smaller than this.
constexpr uint64_t kMaxPlanes = 4u << 20;

void decode(const uint8_t* data, size_t size, int mode)
{
    std::vector<uint8_t> copy(data, data + size);
    copy.push_back(0);
    MediaStream* s = stream_open_memory(copy.data(), static_cast<uint32_t>(size));
    CompManager* mgr = nullptr;
    compmgr_create(0, &mgr);
    CompObject* dec = nullptr;
    if (s && mgr && jpgdec_create(mgr, &dec) == 0 && jpgdec_init(dec, s) == 0) {
        int32_t img[2] = {};
        jpgdec_get_param(dec, JPG_PARAM_IMAGE_SIZE, img, 8);
        if (mode == 1) {
            int32_t one = 1;
            jpgdec_set_param(dec, JPGDEC_P_ACCURATE_IDCT, &one, 4);
        } else if (mode >= 2 && mode <= 4) {
            int sc = 1 << (mode - 1);
            int32_t want[2] = {(img[0] + sc - 1) / sc, (img[1] + sc - 1) / sc};
            jpgdec_set_param(dec, JPGDEC_P_OUTPUT_SIZE, want, 8);
        } else if (mode == 5) {
            int32_t rect[4] = {img[0] / 3, img[1] / 4, img[0] / 3 + 20, img[1] / 4 + 9};
            jpgdec_set_param(dec, JPGDEC_P_REGION, rect, 16);
        }
        uint32_t fmt = 0, sizes[3] = {}, pitches_u[3] = {};
        int32_t out[2] = {};
        jpgdec_get_param(dec, JPGDEC_P_FORMAT, &fmt, 4);
        jpgdec_get_param(dec, JPGDEC_P_OUTPUT_SIZE, out, 8);
        jpgdec_get_param(dec, JPGDEC_P_PLANE_SIZES, sizes, 4);
        jpgdec_get_param(dec, JPGDEC_P_PLANE_PITCHES, pitches_u, 4);
        std::vector<uint8_t> p[3];
        uint8_t* planes[3] = {};
        int32_t pitches[3] = {};
        uint64_t total = static_cast<uint64_t>(sizes[0]) + sizes[1] + sizes[2];
        if (fmt == PIXFMT_BGR24)
            total = static_cast<uint64_t>(out[0]) * 3 * static_cast<uint64_t>(out[1]);
        if (total <= kMaxPlanes) {
            if (fmt == PIXFMT_BGR24) {
                p[0].resize(static_cast<size_t>(total) + 1);
                planes[0] = p[0].data();
                pitches[0] = out[0] * 3;
            } else {
                for (int i = 0; i < 3; ++i) {
                    p[i].resize(sizes[i] ? sizes[i] : 1);
                    planes[i] = p[i].data();
                    pitches[i] = static_cast<int32_t>(pitches_u[i]);
                }
            }
            uint32_t first = 0;
            int32_t rows = 0;
            jpgdec_decode(dec, planes, pitches, &first, &rows);
        }
    }
    if (dec)
        jpgdec_release(dec);
    if (mgr)
        compmgr_destroy(mgr);
    if (s)
        stream_close(s);
}

// The still-image interface decodes the picture whole, reduced by the largest of 1/2,
// 1/4 and 1/8 that keeps it at least as wide as the bitmap, then fits it in. The
// target leaves alone pictures that would decode to more than a quarter of a million
// pixels: 401 bytes declaring 1048 x 32786 pixels decode to 524 x 16393 (8.6 million
// pixels, 26 MB) in 1.5 s in the plain build and 35 to 50 s under the sanitizers.
constexpr int64_t kMaxStillPixels = 1 << 18;

bool still_small_enough(CompManager* mgr, MediaStream* s, int32_t bitmap_width)
{
    ImgDecCtx* ctx = nullptr;
    if (imgdec_open(mgr, s, 0, &ctx) != 0)
        return true;  // refused by the decode as well
    int32_t size[2] = {};
    bool small = true;
    if (imgdec_get_prop(ctx, IMGDEC_PROP_IMAGE_SIZE, size, 8) == 0) {
        int64_t w = size[0], h = size[1], r = 1;
        while (r < 8 && bitmap_width * r * 2 <= w)
            r *= 2;
        small = ((w + r - 1) / r) * ((h + r - 1) / r) <= kMaxStillPixels;
    }
    imgdec_close(ctx);
    stream_seek(s, 0, 0);
    return small;
}

void still_image(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> copy(data, data + size);
    copy.push_back(0);
    MediaStream* s = stream_open_memory(copy.data(), static_cast<uint32_t>(size));
    CompManager* mgr = nullptr;
    compmgr_create(0, &mgr);
    if (s && mgr) {
        compmgr_register(mgr, CLSID_JPEG_DECODER, COMP_MAIN_DECODER, JPG_SUB_TYPE, JPG_PRIORITY, jpgdec_create);
        if (!still_small_enough(mgr, s, 320)) {
            compmgr_destroy(mgr);
            stream_close(s);
            return;
        }
        ImageBitmap b{0x50000811, 320, 240, {}, {}};
        if (img_bitmap_alloc(&b) == 0) {
            img_decode_stream(mgr, s, 0, &b);
            img_bitmap_free(&b);
        }
    }
    if (mgr)
        compmgr_destroy(mgr);
    if (s)
        stream_close(s);
}

void encode(const uint8_t* data, size_t size)
{
    if (size < 6)
        return;
    int w = 1 + ((data[0] << 8 | data[1]) % 300);
    int h = 1 + ((data[2] << 8 | data[3]) % 200);
    static const uint32_t kFormats[] = {8, 9, 10, 15, 19, 20, 21, 29};
    uint32_t fmt = kFormats[data[4] % 8];
    int32_t q = data[5] % 121;
    data += 6;
    size -= 6;
    int hf = fmt == 15 || fmt == 20 ? 2 : 1, vf = fmt == 15 || fmt == 19 ? 2 : 1;
    bool packed = fmt <= 10;
    size_t cw = static_cast<size_t>((w + hf - 1) / hf), ch = static_cast<size_t>((h + vf - 1) / vf);
    std::vector<uint8_t> p[3];
    if (packed) {
        p[0].resize(static_cast<size_t>((w + 1) / 2) * 4 * h);
    } else {
        p[0].resize(static_cast<size_t>(w) * h);
        if (fmt != 29) {
            p[1].resize(cw * ch);
            p[2].resize(cw * ch);
        }
    }
    size_t k = 0;
    for (auto& v : p)
        for (auto& b : v)
            b = size ? data[k++ % size] : static_cast<uint8_t>(k++);
    uint8_t* planes[3] = {p[0].data(), p[1].empty() ? nullptr : p[1].data(), p[2].empty() ? nullptr : p[2].data()};
    int32_t pitches[3] = {packed ? (w + 1) / 2 * 4 : w, static_cast<int32_t>(cw), static_cast<int32_t>(cw)};
    MediaStream* out = stream_open_memory(nullptr, 0);
    stream_set_memory_size(out, 0);
    CompManager* mgr = nullptr;
    compmgr_create(0, &mgr);
    CompObject* enc = nullptr;
    if (out && mgr && jpgenc_create(mgr, &enc) == 0) {
        JpgEncRecord rec{out, w, h, fmt};
        if (jpgenc_init(enc, &rec) == 0) {
            jpgenc_set_param(enc, JPGENC_P_QUALITY, &q, 4);
            int32_t rows = h;
            if (jpgenc_encode(enc, planes, pitches, &rows) == 0)
                jpgenc_finish(enc);
        }
        jpgenc_release(enc);
    }
    if (mgr)
        compmgr_destroy(mgr);
    if (out)
        stream_close(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    int mode = data[0] & 7;
    if (mode <= 5)
        decode(data + 1, size - 1, mode);
    else if (mode == 6)
        still_image(data + 1, size - 1);
    else
        encode(data + 1, size - 1);
    return 0;
}
