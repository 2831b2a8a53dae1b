// The JPEG encoder engine: writes a baseline JFIF stream (standard Huffman
// tables, fast forward transform) from planar or packed YUV or grey rows
// delivered in strips.
#pragma once

#include <cstdint>

#include "media/image/img_stream.h"
#include "media/image/jpeg/jpgdec_engine.h"  // JpgProgressFn, JpgProgress

struct JpgEncEngine;

struct JpgEncOpenRecord {
    ImgStream* stream = nullptr;
    int32_t width = 0;       // 1..65535
    int32_t height = 0;      // 0..65535; 0 = counted from the strips, patched at the end
    int32_t color_kind = 4;  // 1 grey, 4 YCbCr
    int32_t sampling = 1;    // 1 4:2:0, 2 4:2:2, 3 chroma halved vertically, 4 4:4:4,
                             // 13/14/15 packed 4:2:2 (Cb Y0 Cr Y1 / Y0 Cb Y1 Cr / Cr Y1 Cb Y0)
    int32_t planar = 1;
    int32_t mode = 1;  // 1 = samples
    void (*configure)(void* layout, void* user) = nullptr;
    void* user = nullptr;
};

enum : uint32_t {
    JPGENC_E_PROGRESS = 8193,
    JPGENC_E_QUALITY = 8194,
    JPGENC_E_HEADER_DATA = 8195,
};

// The header-data record of JPGENC_E_HEADER_DATA.
struct JpgHeaderData {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

int jpgenc_engine_open(JpgEncEngine** out, const JpgEncOpenRecord* rec);
int jpgenc_engine_set_param(JpgEncEngine* h, uint32_t id, const void* buf, uint32_t size);
// Encodes the next rows (the first call writes the headers).
int jpgenc_engine_encode(JpgEncEngine* h, uint8_t* const planes[3], const int32_t pitches[3], int32_t* rows);
// Completes the stream: entropy bits, end of image, buffered bytes, the size
// patch. Returns 0 or the first write failure (4103); a second call does nothing.
int jpgenc_engine_finish(JpgEncEngine* h);
// Completes the stream when that was not done yet, and frees the engine.
int jpgenc_engine_close(JpgEncEngine* h);

// Quantisation table of a quality (1..100; others are clamped), natural order.
void jpgenc_quant_table(int quality, bool chroma, uint8_t out[64]);
