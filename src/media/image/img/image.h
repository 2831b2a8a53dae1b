// The still-image interface: pictures in memory (ImageBitmap), decoding an
// image stream into a bitmap, encoding a bitmap into a stream, and cropping,
// scaling, turning and converting between bitmaps.
#pragma once

#include <cstdint>

#include "media/runtime/compmgr.h"
#include "media/runtime/stream.h"

struct ImageBitmap {
    uint32_t format;  // framework format code
    int32_t width;
    int32_t height;
    int32_t pitch[3];
    uint8_t* plane[3];  // plane 0 owns the one allocation of all planes
};

// Status codes passed through from the codec context.
enum : int32_t {
    IMG_ERR_DECODE_A = 0x1005,
    IMG_ERR_DECODE_B = 0x1006,
    IMG_ERR_DECODE_C = 0x1008,
    IMG_ERR_ENCODE_A = 0x1007,
    IMG_ERR_ENCODE_B = 0x1004,
};

// The largest picture decoded, in pixels (2048 x 2048, a 4-megapixel photo).
// Stills are shown at 320 x 240: broadcast slides, captures of 240 x 320 and
// pictures on the card. The work and memory of a decode follow the size the
// header declares, not the bytes behind it: a few hundred bytes declaring a
// 16384 x 16384 picture would take a bitmap of 768 MB, and a JPEG of 65535 x
// 65535, decoded at an eighth, a band of 100 MB and seconds of filling. A
// larger picture is refused as an unsupported size (3).
inline constexpr int64_t kImgMaxPixels = int64_t{1} << 22;

int32_t img_bitmap_alloc(ImageBitmap* bmp);
int32_t img_bitmap_free(ImageBitmap* bmp);
int32_t img_decode_stream(CompManager* mgr, MediaStream* stream, uint32_t type, ImageBitmap* bmp);
int32_t img_encode_stream(CompManager* mgr, MediaStream* stream, uint32_t type, const ImageBitmap* bmp, int32_t quality,
                          uint32_t encoded_format);
// Rectangles {left, top, right, bottom}; rotation 0, 90, 180 or 270; flags bit 0 mirror, bit 1 flip.
int32_t img_transform(CompManager* mgr, const ImageBitmap* src, ImageBitmap* dst, const int32_t src_rect[4],
                      const int32_t dst_rect[4], int32_t rotation, uint32_t flags);
int32_t img_scale_bitmap(CompManager* mgr, const ImageBitmap* src, ImageBitmap* dst);
int32_t img_rotate_bitmap(CompManager* mgr, const ImageBitmap* src, ImageBitmap* dst, int32_t degrees);
int32_t img_probe_type(CompManager* mgr, MediaStream* stream, uint32_t* type);
int32_t img_fill(uint8_t value, ImageBitmap* bmp);
int32_t img_format_info(uint32_t code, int32_t* hdiv, int32_t* vdiv, int32_t* bits, int32_t* planes);
uint32_t img_format_number(uint32_t code);
