// The JPEG encoder component: maps a pixel-format number onto the encoder
// engine's input layout and forwards rows to it.
#pragma once

#include <cstdint>

#include "media/image/img_component.h"
#include "media/image/jpeg/jpgdec.h"
#include "media/image/jpeg/jpgenc_engine.h"

enum : uint32_t {
    JPGENC_P_FORMAT = 8194,
    JPGENC_P_QUALITY = 8449,
    JPGENC_P_HEADER_DATA = 8450,
};

// Packed 4:2:2 format numbers the encoder takes.
enum : uint32_t {
    PIXFMT_YUYV = 8,     // Y0 Cb Y1 Cr
    PIXFMT_UYVY = 9,     // Cb Y0 Cr Y1
    PIXFMT_VYUY_R = 10,  // Cr Y1 Cb Y0
};

// The record given to init.
struct JpgEncRecord {
    MediaStream* stream;
    int32_t width;
    int32_t height;
    uint32_t format;
};

int32_t jpgenc_create(CompManager* mgr, CompObject** out);
int32_t jpgenc_init(CompObject* self, void* record);
// Frees the component; completes the stream first when jpgenc_finish was not called.
int32_t jpgenc_release(CompObject* self);
int32_t jpgenc_get_class_id(CompObject* self, uint32_t* id);
int32_t jpgenc_get_param(CompObject* self, uint32_t id, void* buf, uint32_t size);
int32_t jpgenc_set_param(CompObject* self, uint32_t id, void* buf, uint32_t size);
int32_t jpgenc_encode(CompObject* self, uint8_t* const planes[3], const int32_t pitches[3], int32_t* rows);
// Completes the stream (end of image, buffered bytes, size patch) and reports
// whether everything reached it: 0 or 4103.
int32_t jpgenc_finish(CompObject* self);
