// The picture decoder plug-in: one component class per picture type over a
// PictureReader, which parses its type's headers at open and hands out the
// rows of each pass top down in the format it names.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/image/img_component.h"
#include "media/runtime/stream.h"

namespace pictures {

// Largest picture the readers accept (either side) and the most bytes they
// hold for one picture; larger pictures are refused as unsupported.
inline constexpr uint32_t kMaxSide = 16384;
inline constexpr uint64_t kMaxBytes = 64ull << 20;

class PictureReader {
public:
    virtual ~PictureReader() = default;
    // Reads the headers; 0, FWERR_UNSUPPORTED for a stream of another type or a
    // malformed header, FWERR_READ when the stream ends inside the header.
    virtual int32_t open(MediaStream* s) = 0;
    // Fills `out` (rowbytes of the format) with row `row` as it stands after
    // pass `pass`; passes go in order and each delivers every row once, top down.
    virtual int32_t read_row(uint32_t pass, uint32_t row, uint8_t* out) = 0;
    // Optional records (FWERR_BAD_ARG when the type has none).
    virtual int32_t get_record(uint32_t, void*, uint32_t) { return FWERR_BAD_ARG; }

    uint32_t width = 0, height = 0;      // the picture (for GIF the logical screen)
    uint32_t line_width = 0, lines = 0;  // the rows handed out (GIF: the first frame's)
    uint32_t bits = 0;                   // bits per pixel of the file
    uint32_t format = 0;                 // format number of the rows handed out
    uint32_t passes = 1;
    bool interlaced = false;
    bool alpha = false;
    std::vector<uint32_t> palette;  // entries 0x00RRGGBB (bytes blue, green, red, 0)

    uint32_t row_bytes() const;
};

std::unique_ptr<PictureReader> make_bmp_reader();
std::unique_ptr<PictureReader> make_gif_reader();
std::unique_ptr<PictureReader> make_png_reader();
std::unique_ptr<PictureReader> make_wbmp_reader();

// Exact reads from the stream: 0, or FWERR_READ when it ends first.
int32_t read_exact(MediaStream* s, void* buf, uint32_t n);
// A vector of n bytes, or false when n is above kMaxBytes or memory is short.
bool sized(std::vector<uint8_t>& v, uint64_t n);

}  // namespace pictures
