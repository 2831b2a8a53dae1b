// The row kernels of the conversion engine: one row of YUV samples into packed RGB,
// and the stores of 16-bit pixels. The types are shared with the engine; the loop
// bodies are internal to each file that includes this one (each level's file compiles
// them for its own processor).
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/image/cvt/imgcvt.h"

namespace cvtrows {

// One row of YUV samples into packed RGB: the 16.16 terms of the colour
// table (luma linear, y Ky'; the chroma terms looked up), then the clamp to
// 8 bits, narrowed or widened and placed.
struct RowCoef {
    ImgCvtPlan::RgbTerms t;
    int32_t lsh[3], rsh[3], shift[3];  // R, G, B: widen or narrow 8 bits, then place
    uint32_t mask[3];
};

// The chroma terms of U and V, as ImgCvtPlan::RgbTerms says they are made.
struct ChromaTerms {
    int32_t r, g, b;
};

}  // namespace cvtrows

namespace {

using cvtrows::ChromaTerms;
using cvtrows::RowCoef;

inline __attribute__((always_inline)) ChromaTerms chroma_terms(const ImgCvtPlan::RgbTerms& t, int32_t u, int32_t v)
{
    const int32_t gv = t.nkvg * v + t.ag, gu = t.nkug * u;
    return {((t.kvr * v + t.ar) & ~4095) + (((gv >> 12) & 0xFFFF) >> 4) - t.off_r,
            (gv & ~4095) - t.off_g + (gu & ~4095),
            ((t.kub * u + t.ab) & ~4095) + (((gu >> 12) & 0xFFFF) >> 4) - t.off_b};
}

template <typename T>
inline __attribute__((always_inline)) void yuv_row_body(const uint8_t* __restrict ys, const uint8_t* __restrict us,
                                                        const uint8_t* __restrict vs, int n, const RowCoef& k,
                                                        T* __restrict out)
{
    const ImgCvtPlan::RgbTerms t = k.t;
    const int32_t l0 = k.lsh[0], l1 = k.lsh[1], l2 = k.lsh[2], r0 = k.rsh[0], r1 = k.rsh[1], r2 = k.rsh[2];
    const int32_t s0 = k.shift[0], s1 = k.shift[1], s2 = k.shift[2];
    const uint32_t m0 = k.mask[0], m1 = k.mask[1], m2 = k.mask[2];
    for (int i = 0; i < n; ++i) {
        const int32_t yy = t.ky * ys[i];
        const ChromaTerms c = chroma_terms(t, us[i], vs[i]);
        int32_t r = (yy + c.r) >> 16;
        int32_t g = (yy + c.g) >> 16;
        int32_t b = (yy + c.b) >> 16;
        r = r < 0 ? 0 : r > 255 ? 255 : r;
        g = g < 0 ? 0 : g > 255 ? 255 : g;
        b = b < 0 ? 0 : b > 255 ? 255 : b;
        out[i] = static_cast<T>(((static_cast<uint32_t>(r) << l0 >> r0 << s0) & m0) |
                                ((static_cast<uint32_t>(g) << l1 >> r1 << s1) & m1) |
                                ((static_cast<uint32_t>(b) << l2 >> r2 << s2) & m2));
    }
}

}  // namespace
