/*
 * Translates pixel format numbers to codes and layouts through one constant table, and forwards
 * colour conversions to an engine installed at run time. Opening a conversion turns format numbers
 * into engine codes and options into the engine's option words, and the handle that results is
 * what running and closing pass back. Each wrapper loads the engine pointer afresh, so the engine
 * that made a handle must stay installed until that handle is closed. Surfaces are small holders
 * that own such a handle, or borrow it, and destroy an owned one through the same engine.
 */
#include "media/runtime/pixfmt.h"

#include <atomic>
#include <new>

namespace {

// One row per format number 1..41 (index 0 unused). table/alt 0 = no such code.
struct Format {
    uint32_t table;
    // Accepted by the reverse lookup as a second code for the same row; the forward lookups do not
    // return this field.
    uint32_t alt;
    uint32_t conv;  // 0: the number itself
    // 0 in many valid rows, where layout_bits still has a value: number 15 has 0 here and 8 there.
    uint8_t bits;   // pixfmt_bits_per_pixel
    // Number 15 reads as subsampling 2 by 2, 8 bits and 3 planes; number 20 subsamples
    // horizontally only.
    uint8_t h, v, layout_bits, planes;
};

// clang-format off
constexpr Format kFormats[42] = {
    {},
    /*  1 */ {0x16001777, 0,          0x16001777, 24, 1, 1, 24, 1},
    /*  2 */ {0x16000777, 0,          0x16000777, 24, 1, 1, 24, 1},
    /*  3 */ {0x16000555, 0,          0x16000555, 24, 1, 1, 24, 1},
    /*  4 */ {0x16001555, 0,          0x16001555, 24, 1, 1, 24, 1},
    /*  5 */ {0x15000454, 0,          0x15000454, 16, 1, 1, 16, 1},
    /*  6 */ {0x15001454, 0,          0x15001454, 16, 1, 1, 16, 1},
    /*  7 */ {0x50001210, 0x50000210, 0x50000210,  0, 1, 1, 16, 1},
    /*  8 */ {0x50001010, 0x50000010, 0x50000010,  0, 1, 1, 16, 1},
    /*  9 */ {0x50001410, 0x50000410, 0x50000410,  0, 1, 1, 16, 1},
    /* 10 */ {0x50001610, 0x50000610, 0x50000610,  0, 1, 1, 16, 1},
    /* 11 */ {0x50001210, 0x50000210, 0x50001210,  0, 1, 1, 16, 1},
    /* 12 */ {0x50001010, 0x50000010, 0x50001010,  0, 1, 1, 16, 1},
    /* 13 */ {0x50001610, 0x50000610, 0x50001610,  0, 1, 1, 16, 1},
    /* 14 */ {0x50001410, 0x50000410, 0x50001410,  0, 1, 1, 16, 1},
    /* 15 */ {0x50001811, 0x50000811, 0x50000811,  0, 2, 2,  8, 3},
    /* 16 */ {0,          0,          0,           0, 1, 1,  8, 1},
    /* 17 */ {0x15000333, 0,          0x15001333, 16, 1, 1, 16, 1},
    /* 18 */ {0x64000000, 0,          0x64000000,  0, 1, 1,  8, 1},
    /* 19 */ {0x50001801, 0x50000801, 0x50000801,  0, 1, 2,  8, 3},
    /* 20 */ {0x50001810, 0x50000810, 0x50000810,  0, 2, 1,  8, 3},
    /* 21 */ {0x50001800, 0x50000800, 0x50000800,  0, 1, 1,  8, 3},
    /* 22 */ {0x41000000, 0,          0x41000000,  1, 1, 1,  1, 1},
    /* 23 */ {0x42000000, 0,          0x42000000,  2, 1, 1,  2, 1},
    /* 24 */ {0x43000000, 0,          0x43000000,  4, 1, 1,  4, 1},
    /* 25 */ {0x44000000, 0,          0x44000000,  8, 1, 1,  8, 1},
    /* 26 */ {0x61000000, 0,          0x61000000,  1, 1, 1,  1, 1},
    /* 27 */ {0x62000000, 0,          0x62000000,  2, 1, 1,  2, 1},
    /* 28 */ {0x63000000, 0,          0x63000000,  4, 1, 1,  4, 1},
    /* 29 */ {0x64001000, 0x64000000, 0x64000000,  8, 1, 1,  8, 1},
    /* 30 */ {0x65000000, 0,          0x65000000, 16, 1, 1, 16, 1},
    /* 31 */ {0x15001444, 0,          0x15001444, 16, 1, 1, 16, 1},
    /* 32 */ {0x15000444, 0,          0x15000444, 16, 1, 1, 16, 1},
    /* 33 */ {0x15001333, 0,          0x15001333, 16, 1, 1, 16, 1},
    /* 34 */ {0x37000777, 0,          0x37000777, 32, 1, 1, 32, 1},
    /* 35 */ {0x37001777, 0,          0x37001777, 32, 1, 1, 32, 1},
    /* 36 */ {0x37001777, 0,          0x37001777, 32, 1, 1, 32, 1},
    /* 37 */ {0x37001777, 0,          0x37001777, 32, 1, 1, 32, 1},
    /* 38 */ {0,          0,          0,           0, 1, 1,  8, 1},
    /* 39 */ {0x50001A11, 0x50000A11, 0x50000A11,  0, 2, 2,  8, 3},
    /* 40 */ {0x50001510, 0x50000510, 0x50000510,  0, 1, 1, 16, 1},
    /* 41 */ {0x50001710, 0x50000710, 0x50000710,  0, 1, 1, 16, 1},
};
// clang-format on

bool known(uint32_t number) { return number >= 1 && number <= 41; }

// The process's one conversion engine, set by the program and read by every converting thread.
std::atomic<const ImgCvtEngine*> g_engine{nullptr};

}  // namespace

// Numbers 7 and 11 share a table code but convert differently: 7 gives 0x50000210 and 11 gives
// 0x50001210. Number 16 has no code and comes back as 16, as does any value outside the table, so
// a 32-bit code passed in by mistake or on purpose goes through unchanged.
uint32_t pixfmt_number_to_code(uint32_t number)
{
    return known(number) && kFormats[number].conv ? kFormats[number].conv : number;
}

uint32_t pixfmt_table_number_to_code(uint32_t number)
{
    return known(number) && kFormats[number].table ? kFormats[number].table : number;
}

// The first matching row wins, so the mapping does not always round-trip: 0x50001210 gives 7 and
// not 11, 0x37001777 gives 35 and not 36 or 37, and 0x64000000 gives 18 although it is also the
// alternate of 29. Reordering rows would change these answers. The tests for non-zero fields keep
// code 0 from matching a row without codes.
uint32_t pixfmt_table_code_to_number(uint32_t code)
{
    // The rows in table order: each number's table code, then its alternate.
    for (uint32_t n = 1; n <= 41; ++n)
        if ((kFormats[n].table && kFormats[n].table == code) || (kFormats[n].alt && kFormats[n].alt == code))
            return n;
    return code;
}

// A result of 0 does not prove the number unknown, since rows such as 7 and 15 also hold 0.
uint32_t pixfmt_bits_per_pixel(uint32_t number) { return known(number) ? kFormats[number].bits : 0; }

uint32_t pixfmt_layout(uint32_t number, uint32_t* h, uint32_t* v, uint32_t* bits, uint32_t* planes)
{
    uint32_t lh = 1, lv = 1, lb = 8, lp = 1;
    if (known(number)) {
        lh = kFormats[number].h;
        lv = kFormats[number].v;
        lb = kFormats[number].layout_bits;
        lp = kFormats[number].planes;
    }
    if (h)
        *h = lh;
    if (v)
        *v = lv;
    if (bits)
        *bits = lb;
    if (planes)
        *planes = lp;
    return pixfmt_table_number_to_code(number);
}

// Only the pointer is kept, so the engine structure must outlive its use here.
void colorconv_set_engine(const ImgCvtEngine* engine) { g_engine.store(engine); }
const ImgCvtEngine* colorconv_engine() { return g_engine.load(); }

int32_t colorconv_open(const ImageDesc* source, const ImageDesc* destination, const ColorConvOptions* options,
                       void** handle)
{
    if (!source || !destination || !options || !handle)
        return 2;
    *handle = nullptr;
    const ImgCvtEngine* engine = colorconv_engine();
    if (!engine || !engine->create)
        return 3;
    // The palette pointer is null, so no palette reaches the engine by this route.
    const ImgCvtDesc a{pixfmt_number_to_code(source->format), source->width, source->height, nullptr};
    const ImgCvtDesc b{pixfmt_number_to_code(destination->format), destination->width, destination->height, nullptr};
    // Words 8 to 16 stay zero; the engine receives the full 17 words whatever the options say.
    int32_t block[kImgCvtOptionWords] = {};
    block[0] = options->sampling;
    // Any turn outside 1 to 3 becomes 0, the same as no turn.
    block[1] = options->turn == 1 ? 5 : options->turn == 2 ? 3 : options->turn == 3 ? 6 : 0;
    block[2] = 0;
    block[3] = options->granularity;
    block[4] = options->aspect;
    block[5] = options->reserved;
    block[6] = options->brightness;
    block[7] = options->contrast;
    void* h = nullptr;
    // The engine takes the destination first, hence b before a. Success with a null handle counts
    // as failure, and a handle left behind by a failed create is destroyed before returning, so
    // the caller's handle stays null.
    if (engine->create(&b, &a, block, &h) != 0 || !h) {
        if (h && engine->destroy)
            engine->destroy(h);
        return 3;
    }
    *handle = h;
    return 0;
}

int32_t colorconv_run(void* handle, const ImagePlanes* source, const ImagePlanes* destination)
{
    if (!handle || !source || !destination)
        return 2;
    const ImgCvtEngine* engine = colorconv_engine();
    if (!engine || !engine->process)
        return 3;
    // All three planes and pitches are passed on unchecked against the format, so the caller must
    // fill those its format uses.
    uint8_t* const dst[3] = {destination->plane0, destination->plane1, destination->plane2};
    const int32_t dst_pitch[3] = {destination->pitch0, destination->pitch1, destination->pitch2};
    uint8_t* const src[3] = {source->plane0, source->plane1, source->plane2};
    const int32_t src_pitch[3] = {source->pitch0, source->pitch1, source->pitch2};
    // The null rectangle asks for the whole destination, and the engine's own status is returned
    // as it is.
    return engine->process(handle, dst, nullptr, dst_pitch, src, src_pitch);
}

int32_t colorconv_close(void* handle)
{
    if (!handle)
        return 2;
    if (const ImgCvtEngine* engine = colorconv_engine(); engine && engine->destroy)
        engine->destroy(handle);
    return 0;
}

int32_t surface_create(uint32_t, ConvSurface** out)
{
    if (!out)
        return 2;
    auto* s = new (std::nothrow) ConvSurface{nullptr, nullptr, 0};
    *out = s;
    if (!s)
        return 4;
    // The slot points into this very object, so a ConvSurface must not be copied by value: the
    // copy's slot would still lead to the original's handle.
    s->slot = &s->handle;
    return 0;
}

int32_t surface_get(ConvSurface* surface, void*** slot)
{
    if (!surface || !slot || !surface->slot)
        return 2;
    *slot = surface->slot;
    return 0;
}

int32_t surface_release(ConvSurface* surface)
{
    if (!surface)
        return 0;
    // A handle written through the slot is owned by default, because surface_create leaves
    // borrowed at 0. Whoever stores a handle that belongs elsewhere must set borrowed first.
    if (!surface->borrowed && surface->handle) {
        if (const ImgCvtEngine* engine = colorconv_engine(); engine && engine->destroy)
            engine->destroy(surface->handle);
    }
    delete surface;
    return 0;
}
