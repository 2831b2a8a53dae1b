// The JPEG decoder engine: reads a baseline or progressive Huffman-coded JPEG
// (8-bit samples, one or three components) from a stream and writes the
// decoded components as planes, at 1/1, 1/2, 1/4 or 1/8 of the size, for the
// whole picture or a region of it, in strips.
#pragma once

#include <cstdint>

#include "media/image/img_stream.h"

struct JpgDecEngine;

// Progress callback: (percent 0..100, user value) -> 0 to go on; any other
// value ends the decode and is returned.
using JpgProgressFn = int (*)(int percent, void* user);

// The progress record of JPGDEC_E_PROGRESS: {callback, user value}.
struct JpgProgress {
    JpgProgressFn fn = nullptr;
    void* user = nullptr;
};

struct JpgDecOpenRecord {
    ImgStream* stream = nullptr;
    uint32_t index_budget = 0;       // bytes for the MCU entry-point index
    uint32_t input_buffer_size = 0;  // 0 = 4096
    uint32_t output_mode = 1;        // 1 = planar samples (the only mode)
    void (*configure)(void* layout, void* user) = nullptr;
    void* user = nullptr;
};

// Engine parameter ids.
enum : uint32_t {
    JPGDEC_E_IMAGE_SIZE = 4097,
    JPGDEC_E_BITS_PER_PIXEL = 4098,
    JPGDEC_E_REGION = 4099,
    JPGDEC_E_SCALE = 4100,
    JPGDEC_E_COMPONENTS = 4101,
    JPGDEC_E_PLANE_SIZES = 4102,
    JPGDEC_E_PLANE_PITCHES = 4103,
    JPGDEC_E_PROGRESS = 4104,
    JPGDEC_E_SCALED_SIZE = 4105,
    JPGDEC_E_MCU_COUNT = 4106,
    JPGDEC_E_MCU_SIZE = 4107,
    JPGDEC_E_COLOR_KIND = 4108,
    JPGDEC_E_SAMPLING = 4109,
    JPGDEC_E_BLOCKS_PER_MCU = 4110,
    JPGDEC_E_ACCURATE_IDCT = 4111,
    JPGDEC_E_RESERVED_4112 = 4112,
    JPGDEC_E_OUTPUT_RECT = 4113,
    JPGDEC_E_PROGRESSIVE = 4114,
    JPGDEC_E_RGB = 4116,
    // 1: row 0 of each plane is the first row of the strip being decoded,
    // so the planes need hold only one strip; every strip but the last then
    // covers whole MCU rows. 0 (the default): row 0 = the rectangle's top.
    JPGDEC_E_STRIP_ORIGIN = 4117,
    // Read only: 1 once the decoding has needed data past the end of the
    // input (the picture's missing part comes out flat), 0 otherwise. A
    // progressive picture whose input ends after a scan, without its end
    // marker, is cut when a later scan would still have carried bits. 2: the
    // same, where the end was reached by a marker segment between scans whose
    // length runs past it (a damaged length, or a cut inside the segment).
    JPGDEC_E_INPUT_CUT = 4118,
};

constexpr uint32_t JPGDEC_INDEX_BUDGET = 51200;
constexpr int JPG_ERR_READ = 4102;  // an MCU could not be decoded

// The largest progressive picture the engine takes, as the bytes its
// coefficients would fill all at once (it holds them a band of rows at a time).
constexpr uint64_t kJpgDecMemoryLimit = 256ull << 20;

int jpgdec_engine_open(JpgDecEngine** out, const JpgDecOpenRecord* rec);
int jpgdec_engine_close(JpgDecEngine* h);
int jpgdec_engine_get_param(JpgDecEngine* h, uint32_t id, void* buf, uint32_t size);
int jpgdec_engine_set_param(JpgDecEngine* h, uint32_t id, const void* buf, uint32_t size);
// Writes the next strip of the output rectangle, at most *rows rows, into
// planes sized as JPGDEC_E_PLANE_SIZES says (row 0 of each plane = the
// rectangle's top), or holding *rows rows rounded up to whole MCU rows with
// JPGDEC_E_STRIP_ORIGIN set (row 0 = the strip's first row).
int jpgdec_engine_decode(JpgDecEngine* h, uint8_t* const planes[3], const int32_t pitches[3], uint32_t* first_row,
                         int32_t* rows);
