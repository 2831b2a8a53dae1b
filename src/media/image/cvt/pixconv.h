// Pixel line converters: one run of pixels from one simple format into
// another without scaling (RGB of various depths, palette indices and grey
// levels into 24-bit or 16-bit RGB, colour into 8-bit grey, 32-bit pixels with
// an alpha byte), and a keyed set that leaves the destination pixel where the
// source pixel is zero. Formats are the framework's format numbers.
#pragma once

#include <cstdint>

struct PixConverter;
using PixLineFn = void (*)(const uint8_t* src, uint8_t* dst, int32_t count, const PixConverter* c);

struct PixConverter {
    uint32_t key;  // source number << 16 | destination number
    uint32_t src_bits;
    uint32_t dst_bits;
    uint32_t* src_palette;  // owned copy of 2^bits entries, or null
    uint32_t* dst_palette;
    uint32_t reserved;
    PixLineFn line;
    uint32_t order;         // selects one of the two byte orders of each member
    uint32_t alpha_mode;    // below 255: transparency; 255 or more: opacity
    uint32_t alpha_enable;  // 1: the alpha byte of 32-bit sources is applied
    bool keyed;
};

int32_t pixconv_create(uint32_t key, PixConverter** out);
int32_t pixconv_select_a(PixConverter* c);
int32_t pixconv_select_b(PixConverter* c, int32_t mode);
int32_t pixconv_set_palettes(PixConverter* c, const uint32_t* src_palette, const uint32_t* dst_palette);
void pixconv_set_alpha_mode(PixConverter* c, uint32_t value);
void pixconv_set_alpha_enable(PixConverter* c, uint32_t value);
void pixconv_convert_line(const uint8_t* src, uint8_t* dst, int32_t count, const PixConverter* c);
void pixconv_destroy(PixConverter* c);
int32_t pixconv_kind(uint32_t number);

struct PixFormatInfo {
    uint32_t number;
    uint32_t bits;
    uint32_t mask[3];
};
int32_t pixconv_format_info(uint32_t number, PixFormatInfo* out);

// The conversion wrapper of the still-image decoder: a line converter for
// simple format pairs, else an engine conversion.
struct ImgConv;
int32_t imgconv_open(uint32_t src_number, int32_t src_w, int32_t src_h, uint32_t dst_number, int32_t dst_w,
                     int32_t dst_h, ImgConv** out);
// As imgconv_open, with the source palette (256 entries, for palette sources
// the engine converts) and the engine's options (null: nearest sampling, one
// conversion per pixel). A pair without a line converter goes to the engine.
struct ImgCvtOptions;
int32_t imgconv_open_ex(uint32_t src_number, int32_t src_w, int32_t src_h, uint32_t dst_number, int32_t dst_w,
                        int32_t dst_h, const uint32_t* src_palette, const ImgCvtOptions* options, ImgConv** out);
// 1 for a line converter, 0 for an engine conversion, -1 for null.
int32_t imgconv_kind(const ImgConv* conv);
int32_t imgconv_run(ImgConv* conv, uint8_t* const dst_planes[3], const int32_t dst_pitches[3],
                    const uint8_t* const src_planes[3], const int32_t src_pitches[3], const int32_t rect[4]);
int32_t imgconv_set_keyed(ImgConv* conv, int32_t mode);
int32_t imgconv_set_palettes(ImgConv* conv, const uint32_t* src_palette, const uint32_t* dst_palette);
int32_t imgconv_set_alpha_mode(ImgConv* conv, uint32_t value);
int32_t imgconv_set_alpha_enable(ImgConv* conv, uint32_t value);
int32_t imgconv_close(ImgConv* conv);
