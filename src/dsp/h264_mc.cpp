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

// Copies the window [x0, x0 + w) x [y0, y0 + h) of a plane into buf, clamping
// coordinates to the plane. w <= 32.
void fetch_clamped(uint8_t* buf, int bw, const uint8_t* plane, ptrdiff_t stride, int pw, int ph, int x0, int y0, int w,
                   int h)
{
    const bool inside = x0 >= 0 && x0 + w <= pw;
    // Columns split into those left of the plane, inside it and right of it.
    const int left = x0 >= 0 ? 0 : (-x0 < w ? -x0 : w);
    const int right_start = x0 + w <= pw ? w : (pw - x0 > left ? pw - x0 : left);
    int prev_sy = -1;
    for (int y = 0; y < h; ++y) {
        int sy = y0 + y;
        sy = sy < 0 ? 0 : (sy >= ph ? ph - 1 : sy);
        uint8_t* out = buf + y * bw;
        if (sy == prev_sy) {
            // rows above or below the plane repeat its edge row
            copy_short(out, out - bw, w);
            continue;
        }
        prev_sy = sy;
        const uint8_t* row = plane + sy * stride;
        if (inside) {
            copy_short(out, row + x0, w);
        } else {
            // edge sample, the samples inside, edge sample: put together with
            // fixed-size fills in a scratch row, then copied
            uint8_t tmp[64];
            std::memset(tmp, row[0], 32);
            copy_short(tmp + left, row + x0 + left, right_start - left);
            std::memset(tmp + right_start, row[pw - 1], 32);
            copy_short(out, tmp, w);
        }
    }
}

}  // namespace

void mc_luma(uint8_t* dst, ptrdiff_t ds, const uint8_t* plane, ptrdiff_t stride, int pw, int ph, int px, int py, int w,
             int h)
{
    int xi = px >> 2, yi = py >> 2;
    int xf = px & 3, yf = py & 3;
    // Only a fractional direction reads around the block (2 before, 3 after): a block
    // with a whole-sample vector at the picture's edge predicts straight from the plane.
    const int mx = xf ? 2 : 0, my = yf ? 2 : 0;
    if (xi - mx >= 0 && yi - my >= 0 && xi + w + (mx ? 3 : 0) <= pw && yi + h + (my ? 3 : 0) <= ph) {
        kernels().luma_core(dst, ds, plane + yi * stride + xi, stride, xf, yf, w, h);
        return;
    }
    uint8_t buf[21 * 21];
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

namespace {

template <int W>
inline void copy_rows(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h)
{
    for (int y = 0; y < h; ++y)
        std::memcpy(dst + y * ds, src + y * ss, W);
}

// A whole-sample chroma position is the samples themselves ((64 s + 32) >> 6 = s): copied,
// with no margin needed. w <= 32.
inline bool chroma_whole(uint8_t* dst, ptrdiff_t ds, const uint8_t* plane, ptrdiff_t stride, int pw, int ph, int xi,
                         int yi, int w, int h)
{
    if (xi < 0 || yi < 0 || xi + w > pw || yi + h > ph)
        return false;
    const uint8_t* s = plane + yi * stride + xi;
    switch (w) {
    case 8: copy_rows<8>(dst, ds, s, stride, h); break;
    case 4: copy_rows<4>(dst, ds, s, stride, h); break;
    case 2: copy_rows<2>(dst, ds, s, stride, h); break;
    default:
        for (int y = 0; y < h; ++y)
            copy_short(dst + y * ds, s + y * stride, w);
        break;
    }
    return true;
}

}  // namespace

void mc_chroma(uint8_t* dst, ptrdiff_t ds, const uint8_t* plane, ptrdiff_t stride, int pw, int ph, int px, int py,
               int w, int h)
{
    int xi = px >> 3, yi = py >> 3;
    int xf = px & 7, yf = py & 7;
    if ((xf | yf) == 0 && chroma_whole(dst, ds, plane, stride, pw, ph, xi, yi, w, h))
        return;
    if (xi >= 0 && yi >= 0 && xi + w + 1 <= pw && yi + h + 1 <= ph) {
        kernels().chroma_core(dst, ds, plane + yi * stride + xi, stride, xf, yf, w, h);
        return;
    }
    uint8_t buf[17 * 17];
    if (xi < -(w + 1))
        xi = -(w + 1);
    if (xi > pw)
        xi = pw;
    if (yi < -(h + 1))
        yi = -(h + 1);
    if (yi > ph)
        yi = ph;
    fetch_clamped(buf, 17, plane, stride, pw, ph, xi, yi, w + 1, h + 1);
    kernels().chroma_core(dst, ds, buf, 17, xf, yf, w, h);
}

void mc_chroma2(uint8_t* du, uint8_t* dv, ptrdiff_t ds, const uint8_t* pu, const uint8_t* pv, ptrdiff_t stride, int pw,
                int ph, int px, int py, int w, int h)
{
    int xi = px >> 3, yi = py >> 3;
    int xf = px & 7, yf = py & 7;
    if ((xf | yf) == 0 && chroma_whole(du, ds, pu, stride, pw, ph, xi, yi, w, h)) {
        chroma_whole(dv, ds, pv, stride, pw, ph, xi, yi, w, h);
        return;
    }
    if (xi >= 0 && yi >= 0 && xi + w + 1 <= pw && yi + h + 1 <= ph) {
        const ptrdiff_t at = yi * stride + xi;
        kernels().chroma_core2(du, dv, ds, pu + at, pv + at, stride, xf, yf, w, h);
        return;
    }
    uint8_t bu[17 * 17], bv[17 * 17];
    if (xi < -(w + 1))
        xi = -(w + 1);
    if (xi > pw)
        xi = pw;
    if (yi < -(h + 1))
        yi = -(h + 1);
    if (yi > ph)
        yi = ph;
    fetch_clamped(bu, 17, pu, stride, pw, ph, xi, yi, w + 1, h + 1);
    fetch_clamped(bv, 17, pv, stride, pw, ph, xi, yi, w + 1, h + 1);
    kernels().chroma_core2(du, dv, ds, bu, bv, 17, xf, yf, w, h);
}

}  // namespace dsp::h264
