// Sample loops: let GCC vectorise them fully.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <cstring>

#include "media/image/cvt/imgcvt_kernels.h"
#include "media/image/cvt/imgcvt_rows.h"

namespace cvtrows {

void yuv_row_to_rgb_plain(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int n, const RowCoef& k,
                          uint32_t* out)
{
    yuv_row_body(ys, us, vs, n, k, out);
}
// The same into RGB565 (R in the top five bits), its shifts and masks known
// (for the vector turn of 16-bit destinations).
void yuv_row_to_rgb565_plain(const uint8_t* __restrict ys, const uint8_t* __restrict us, const uint8_t* __restrict vs,
                             int n, const RowCoef& k, uint16_t* __restrict out)
{
    const ImgCvtPlan::RgbTerms t = k.t;
    for (int i = 0; i < n; ++i) {
        const int32_t yy = t.ky * ys[i];
        const ChromaTerms c = chroma_terms(t, us[i], vs[i]);
        int32_t r = (yy + c.r) >> 16;
        int32_t g = (yy + c.g) >> 16;
        int32_t b = (yy + c.b) >> 16;
        r = r < 0 ? 0 : r > 255 ? 255 : r;
        g = g < 0 ? 0 : g > 255 ? 255 : g;
        b = b < 0 ? 0 : b > 255 ? 255 : b;
        out[i] = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    }
}

// The same into 16-bit pixels (for the vector turn of 16-bit destinations).
void yuv_row_to_rgb16_plain(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int n, const RowCoef& k,
                            uint16_t* out)
{
    yuv_row_body(ys, us, vs, n, k, out);
}

// Stores n packed 16-bit pixels, low byte first.
void store_row16_plain(const uint32_t* __restrict px, size_t n, uint8_t* __restrict out)
{
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = static_cast<uint8_t>(px[i]);
        out[2 * i + 1] = static_cast<uint8_t>(px[i] >> 8);
    }
}

}  // namespace cvtrows
