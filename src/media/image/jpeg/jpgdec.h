// The JPEG decoder component: the decoder engine behind the component table,
// with the region, output size (which picks the scale) and output format
// chosen through parameters. It delivers the decoded components as planes.
#pragma once

#include <cstdint>

#include "media/image/img_component.h"
#include "media/image/jpeg/jpgdec_engine.h"

constexpr uint32_t CLSID_JPEG_DECODER = 0x81001102;
constexpr uint32_t CLSID_JPEG_ENCODER = 0x81002102;
constexpr uint32_t JPG_SUB_TYPE = 2;
constexpr uint32_t JPG_PRIORITY = 3;

// Component parameters.
enum : uint32_t {
    JPG_PARAM_KIND = 1,
    JPG_PARAM_IMAGE_SIZE = 2,
    JPGDEC_P_PROGRESS = 4098,
    JPGDEC_P_BITS_PER_PIXEL = 4101,
    JPGDEC_P_REGION = 4102,
    JPGDEC_P_OUTPUT_SIZE = 4103,
    JPGDEC_P_FORMAT = 4104,
    JPGDEC_P_PLANE_SIZES = 5380,
    JPGDEC_P_PLANE_PITCHES = 5381,
    JPGDEC_P_PROGRESSIVE = 5382,
    JPGDEC_P_RGB = 5383,
    JPGDEC_P_ACCURATE_IDCT = 5384,
    // Rows of the strip planes each decode call fills (rounded down to whole
    // MCU rows at the chosen scale; set after the region and output size):
    // row 0 of the planes is then the strip's first row, and the planes hold
    // that many luma rows (chroma: divided by the vertical subsampling), at
    // the pitches JPGDEC_P_PLANE_PITCHES gives. 0: the planes hold the whole
    // rectangle and one call decodes it.
    JPGDEC_P_STRIP_ROWS = 5385,
    // Read only, after decoding: 1 when the input ended before the picture's
    // data did (what was missing comes out flat), 2 when a marker segment's
    // length ran past the end of the input first, 0 otherwise.
    JPGDEC_P_INPUT_CUT = 5386,
};

// Pixel-format numbers the decoder delivers.
enum : uint32_t {
    PIXFMT_BGR24 = 2,
    PIXFMT_YUV420 = 15,
    PIXFMT_YUV440 = 19,
    PIXFMT_YUV422 = 20,
    PIXFMT_YUV444 = 21,
    PIXFMT_GREY8 = 29,
};

int32_t jpgdec_create(CompManager* mgr, CompObject** out);

// Direct calls of the table slots (the table holds the same functions).
int32_t jpgdec_init(CompObject* self, void* stream);
int32_t jpgdec_release(CompObject* self);
int32_t jpgdec_get_class_id(CompObject* self, uint32_t* id);
int32_t jpg_get_version(CompObject* self, uint32_t* major, uint32_t* minor, uint32_t* build, char16_t* text,
                        uint32_t length);
int32_t jpgdec_get_param(CompObject* self, uint32_t id, void* buf, uint32_t size);
int32_t jpgdec_set_param(CompObject* self, uint32_t id, void* buf, uint32_t size);
int32_t jpgdec_decode(CompObject* self, uint8_t* const planes[3], const int32_t pitches[3], uint32_t* first_row,
                      int32_t* rows);

// Format number of a sampling type (29 grey, 15, 20, 19, 21; 0 otherwise).
uint32_t jpgdec_output_format(int sampling_type, int components);
