// WBMP pictures (type 0): a type field, a fixed header byte, width and height
// as multi-byte integers, then rows of 1-bit pixels (1 white), each padded to
// a whole byte.
#include "plugins/pictures/picture_reader.h"

namespace pictures {
namespace {

// 7 bits a byte, most significant first, the top bit telling that more follow.
int32_t read_multibyte(MediaStream* s, uint32_t* out)
{
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
        uint8_t b;
        if (int32_t r = read_exact(s, &b, 1))
            return r;
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) {
            *out = v;
            return 0;
        }
    }
    return FWERR_UNSUPPORTED;
}

class WbmpReader final : public PictureReader {
public:
    int32_t open(MediaStream* s) override
    {
        m_s = s;
        uint32_t type = 0;
        uint8_t fixed = 0;
        if (int32_t r = read_multibyte(s, &type))
            return r;
        if (type != 0)
            return FWERR_UNSUPPORTED;
        if (int32_t r = read_exact(s, &fixed, 1))
            return r;
        if (fixed & 0x9F)  // extension headers are not part of type 0
            return FWERR_UNSUPPORTED;
        if (int32_t r = read_multibyte(s, &width))
            return r;
        if (int32_t r = read_multibyte(s, &height))
            return r;
        if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
            return FWERR_UNSUPPORTED;
        bits = 1;
        format = 26;  // 1-bit grey: 0 black, 1 white
        return 0;
    }

    int32_t read_row(uint32_t, uint32_t, uint8_t* out) override
    {
        // Rows come in order; a stream that ends early is a cut file.
        return read_exact(m_s, out, row_bytes());
    }

private:
    MediaStream* m_s = nullptr;
};

}  // namespace

std::unique_ptr<PictureReader> make_wbmp_reader() { return std::make_unique<WbmpReader>(); }

}  // namespace pictures
