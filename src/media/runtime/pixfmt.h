// Pixel formats and the colour-conversion wrappers.
//
// Media components name pixel formats by numbers 1..41; the conversion engine and
// image descriptors use 32-bit format codes. Each number has a table code, some an
// alternate code (differing in bit 0x1000), and a conversion code: the one handed to
// the engine.
//
// The engine itself belongs to the still-image module, which sits above this layer:
// it installs its entry points with colorconv_set_engine() at start-up, and the
// wrappers call through them (status 3 while no engine is installed).
#pragma once

#include <cstdint>

// ---- Format numbers and codes ----
uint32_t pixfmt_number_to_code(uint32_t number);        // conversion code
uint32_t pixfmt_table_number_to_code(uint32_t number);  // table code (the number when none)
uint32_t pixfmt_table_code_to_number(uint32_t code);    // from a table or alternate code (the code when none)
uint32_t pixfmt_bits_per_pixel(uint32_t number);        // 0 for numbers outside 1..41
// Outputs start at 1, 1, 8, 1 and take the number's layout (unchanged outside
// 1..41); returns the table code.
uint32_t pixfmt_layout(uint32_t number, uint32_t* h_subsampling, uint32_t* v_subsampling, uint32_t* bits,
                       uint32_t* planes);

// ---- The conversion engine's entry points ----
struct ImgCvtDesc {
    uint32_t format;  // framework format code
    uint32_t width;
    uint32_t height;
    const uint32_t* palette;  // palette formats only
};

struct ImgCvtRect {
    int32_t left, top, right, bottom;  // right and bottom exclusive
};

inline constexpr int kImgCvtOptionWords = 17;

struct ImgCvtEngine {
    // (destination, source, 17 option words, out handle) -> 0 or a failure status.
    int32_t (*create)(const ImgCvtDesc* dst, const ImgCvtDesc* src, const int32_t* options, void** handle);
    // (handle, destination planes, rectangle or null = all, destination pitches,
    //  source planes, source pitches) -> status.
    int32_t (*process)(void* handle, uint8_t* const* dst_planes, const ImgCvtRect* rect, const int32_t* dst_pitches,
                       uint8_t* const* src_planes, const int32_t* src_pitches);
    void (*destroy)(void* handle);
};

// Installs the engine (null removes it). Call before any conversion is opened.
void colorconv_set_engine(const ImgCvtEngine* engine);
const ImgCvtEngine* colorconv_engine();

// ---- The wrappers ----
struct ImageDesc {
    uint32_t format;  // format number
    uint32_t width;
    uint32_t height;
};

struct ImagePlanes {
    uint8_t* plane0;
    int32_t pitch0;
    uint8_t* plane1;
    int32_t pitch1;
    uint8_t* plane2;
    int32_t pitch2;
};

struct ColorConvOptions {
    int32_t sampling;  // 2 = filtered
    int32_t turn;      // 0..3: none, and the turns given to the engine as orientation 5, 3, 6
    int32_t granularity;
    int32_t aspect;
    int32_t reserved;
    int32_t brightness;
    int32_t contrast;
};

// Converts images of `source`'s kind into images of `destination`'s kind:
// 0, 2 for a null argument, 3 when the engine refuses (the handle is then null).
int32_t colorconv_open(const ImageDesc* source, const ImageDesc* destination, const ColorConvOptions* options,
                       void** handle);
// The engine's status over the whole destination; 2 for a null handle or image.
int32_t colorconv_run(void* handle, const ImagePlanes* source, const ImagePlanes* destination);
int32_t colorconv_close(void* handle);

// A holder for an engine handle: `slot` points at the holder's own handle slot, into
// which the engine's create writes. Release destroys the held handle unless the
// holder only borrows it.
struct ConvSurface {
    void** slot;
    void* handle;
    uint32_t borrowed;
};
int32_t surface_create(uint32_t ignored, ConvSurface** out);  // 0, 2 or 4
int32_t surface_get(ConvSurface* surface, void*** slot);      // 0, or 2
int32_t surface_release(ConvSurface* surface);                // 0
