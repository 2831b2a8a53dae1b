#include "dsp/h264_mc.h"

#include <cstring>

#include "dsp/h264_kernels.h"

namespace dsp::h264 {

namespace {

// Copies n <= 32 bytes with fixed-size moves (two that may overlap), which the compiler
// keeps inline: the rows copied here are too short for a library call to pay.
inline void copy_short(uint8_t* dst, const uint8_t* src, int n)
{
    if (n >= 16) {
        std::memcpy(dst, src, 16);
        std::memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else {
        for (int i = 0; i < n; ++i)
            dst[i] = src[i];
    }
}

// Copies the window [x0, x0 + w) x [y0, y0 + h) of a plane into buf (rows bw apart),
// clamping coordinates to the plane. w <= 32; buf must hold 32 bytes past the start of
// its last row. Each row is made from the plane's row, never from what was written
// before: reading back bytes put together by several narrower stores waits for them.
void fetch_clamped(uint8_t* buf, int bw, const uint8_t* plane, ptrdiff_t stride, int pw, int ph, int x0, int y0, int w,
                   int h)
{
    // Columns [0, left) repeat the plane's first sample, [left, right) lie inside it,
    // [right, w) repeat its last sample.
    const int left = x0 >= 0 ? 0 : (-x0 < w ? -x0 : w);
    const int right = x0 + w <= pw ? w : (pw - x0 > left ? pw - x0 : left);
    const bool inside = left == 0 && right == w;
    for (int y = 0; y < h; ++y) {
        int sy = y0 + y;
        sy = sy < 0 ? 0 : (sy >= ph ? ph - 1 : sy);
        const uint8_t* row = plane + sy * stride;
        uint8_t* out = buf + y * bw;
        if (inside) {
            copy_short(out, row + x0, w);
            continue;
        }
        // The fills are 32 bytes whatever their width: what they put past their columns
        // is written over by the samples after them, or by the next row.
        if (left > 0)
            std::memset(out, row[0], 32);
        copy_short(out + left, row + x0 + left, right - left);
        if (right < w)
            std::memset(out + right, row[pw - 1], 32);
    }
}

template <int W>
inline void copy_rows(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h)
{
    for (int y = 0; y < h; ++y)
        std::memcpy(dst + y * ds, src + y * ss, W);
}

// The same for a fixed number of rows, unrolled: no loop whose exit depends on the
// block's size.
template <int W, int H>
inline void copy_rows(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss)
{
#pragma GCC unroll 16
    for (int y = 0; y < H; ++y)
        std::memcpy(dst + y * ds, src + y * ss, W);
}

// A block at whole samples inside the plane: the samples themselves, copied row by row
// with moves of the block's width (no interpolation kernel for it). w <= 32.
[[gnu::always_inline]] inline void copy_block(uint8_t* dst, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int w, int h)
{
    // (a macroblock's luma and chroma blocks, the commonest, with their rows unrolled)
    if (w == 16 && h == 16) {
        copy_rows<16, 16>(dst, ds, s, ss);
        return;
    }
    if (w == 8 && h == 8) {
        copy_rows<8, 8>(dst, ds, s, ss);
        return;
    }
    switch (w) {
    case 16: copy_rows<16>(dst, ds, s, ss, h); break;
    case 8: copy_rows<8>(dst, ds, s, ss, h); break;
    case 4: copy_rows<4>(dst, ds, s, ss, h); break;
    case 2: copy_rows<2>(dst, ds, s, ss, h); break;
    default:
        for (int y = 0; y < h; ++y)
            copy_short(dst + y * ds, s + y * ss, w);
        break;
    }
}

}  // namespace

namespace {

// A luma block whose samples (with the margin its fractions read) leave the plane:
// predicted from a copy of the window with the plane's edges repeated. (Kept out of
// the callers' way: it needs a frame of its own.)
[[gnu::noinline]] void luma_at_edge(uint8_t* dst, ptrdiff_t ds, const uint8_t* plane, ptrdiff_t stride, int pw, int ph,
                                    int xi, int yi, int xf, int yf, int w, int h)
{
    uint8_t buf[21 * 21 + 32];
    // Positions far outside only ever see edge samples: pull them in so the
    // arithmetic stays small.
    if (xi < -(w + 3))
        xi = -(w + 3);
    if (xi > pw + 2)
        xi = pw + 2;
    if (yi < -(h + 3))
        yi = -(h + 3);
    if (yi > ph + 2)
        yi = ph + 2;
    fetch_clamped(buf, 21, plane, stride, pw, ph, xi - 2, yi - 2, w + 5, h + 5);
    kernels().luma_core(dst, ds, buf + 2 * 21 + 2, 21, xf, yf, w, h);
}

}  // namespace

void mc_luma(uint8_t* dst, ptrdiff_t ds, const uint8_t* plane, ptrdiff_t stride, int pw, int ph, int px, int py, int w,
             int h)
{
    const int xi = px >> 2, yi = py >> 2;
    const int xf = px & 3, yf = py & 3;
    // Only a fractional direction reads around the block (2 before, 3 after): a block
    // with a whole-sample vector at the picture's edge predicts straight from the plane.
    if ((xf | yf) == 0) {
        if (xi >= 0 && yi >= 0 && xi + w <= pw && yi + h <= ph) {
            copy_block(dst, ds, plane + yi * stride + xi, stride, w, h);
            return;
        }
    } else {
        const int mx = xf ? 2 : 0, my = yf ? 2 : 0;
        if (xi - mx >= 0 && yi - my >= 0 && xi + w + (mx ? 3 : 0) <= pw && yi + h + (my ? 3 : 0) <= ph) {
            kernels().luma_core(dst, ds, plane + yi * stride + xi, stride, xf, yf, w, h);
            return;
        }
    }
    luma_at_edge(dst, ds, plane, stride, pw, ph, xi, yi, xf, yf, w, h);
}

namespace {

// A chroma block whose samples (and the column and row after them that a fraction
// reads) leave the plane: predicted, as luma_at_edge does, from a copy of the window.
// pv: the second plane (nullptr: one plane only).
[[gnu::noinline]] void chroma_at_edge(uint8_t* du, uint8_t* dv, ptrdiff_t ds, const uint8_t* pu, const uint8_t* pv,
                                      ptrdiff_t stride, int pw, int ph, int xi, int yi, int xf, int yf, int w, int h)
{
    uint8_t bu[17 * 17 + 32], bv[17 * 17 + 32];
    if (xi < -(w + 1))
        xi = -(w + 1);
    if (xi > pw)
        xi = pw;
    if (yi < -(h + 1))
        yi = -(h + 1);
    if (yi > ph)
        yi = ph;
    fetch_clamped(bu, 17, pu, stride, pw, ph, xi, yi, w + 1, h + 1);
    if (!pv) {
        kernels().chroma_core(du, ds, bu, 17, xf, yf, w, h);
        return;
    }
    fetch_clamped(bv, 17, pv, stride, pw, ph, xi, yi, w + 1, h + 1);
    kernels().chroma_core2(du, dv, ds, bu, bv, 17, xf, yf, w, h);
}

}  // namespace

// A whole-sample chroma position is the samples themselves ((64 s + 32) >> 6 = s): copied,
// with no margin needed.
void mc_chroma(uint8_t* dst, ptrdiff_t ds, const uint8_t* plane, ptrdiff_t stride, int pw, int ph, int px, int py,
               int w, int h)
{
    const int xi = px >> 3, yi = py >> 3;
    const int xf = px & 7, yf = py & 7;
    if ((xf | yf) == 0) {
        if (xi >= 0 && yi >= 0 && xi + w <= pw && yi + h <= ph) {
            copy_block(dst, ds, plane + yi * stride + xi, stride, w, h);
            return;
        }
    } else if (xi >= 0 && yi >= 0 && xi + w + 1 <= pw && yi + h + 1 <= ph) {
        kernels().chroma_core(dst, ds, plane + yi * stride + xi, stride, xf, yf, w, h);
        return;
    }
    chroma_at_edge(dst, nullptr, ds, plane, nullptr, stride, pw, ph, xi, yi, xf, yf, w, h);
}

void mc_chroma2(uint8_t* du, uint8_t* dv, ptrdiff_t ds, const uint8_t* pu, const uint8_t* pv, ptrdiff_t stride, int pw,
                int ph, int px, int py, int w, int h)
{
    const int xi = px >> 3, yi = py >> 3;
    const int xf = px & 7, yf = py & 7;
    if ((xf | yf) == 0) {
        if (xi >= 0 && yi >= 0 && xi + w <= pw && yi + h <= ph) {
            const ptrdiff_t at = yi * stride + xi;
            copy_block(du, ds, pu + at, stride, w, h);
            copy_block(dv, ds, pv + at, stride, w, h);
            return;
        }
    } else if (xi >= 0 && yi >= 0 && xi + w + 1 <= pw && yi + h + 1 <= ph) {
        const ptrdiff_t at = yi * stride + xi;
        kernels().chroma_core2(du, dv, ds, pu + at, pv + at, stride, xf, yf, w, h);
        return;
    }
    chroma_at_edge(du, dv, ds, pu, pv, stride, pw, ph, xi, yi, xf, yf, w, h);
}

}  // namespace dsp::h264
