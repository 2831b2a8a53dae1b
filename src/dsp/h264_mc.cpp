#include "dsp/h264_mc.h"

namespace dsp::h264 {

namespace {

inline int clip1(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline int tap6(int a, int b, int c, int d, int e, int f)
{
    return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

}  // namespace

void mc_luma_core(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf,
                  int w, int h)
{
    if (xf == 0 && yf == 0) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                dst[y * ds + x] = src[y * ss + x];
        return;
    }
    // Unrounded horizontal (b1) and vertical (h1) half-sample sums at a position.
    auto b1 = [&](int x, int y) {
        const uint8_t* s = src + y * ss + x;
        return tap6(s[-2], s[-1], s[0], s[1], s[2], s[3]);
    };
    auto h1 = [&](int x, int y) {
        const uint8_t* s = src + y * ss + x;
        return tap6(s[-2 * ss], s[-ss], s[0], s[ss], s[2 * ss], s[3 * ss]);
    };
    auto G = [&](int x, int y) { return int(src[y * ss + x]); };
    auto B = [&](int x, int y) { return clip1((b1(x, y) + 16) >> 5); };
    auto H = [&](int x, int y) { return clip1((h1(x, y) + 16) >> 5); };
    auto J = [&](int x, int y) {
        int j1 = tap6(b1(x, y - 2), b1(x, y - 1), b1(x, y), b1(x, y + 1), b1(x, y + 2), b1(x, y + 3));
        return clip1((j1 + 512) >> 10);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v;
            switch (yf * 4 + xf) {
            case 1: v = (G(x, y) + B(x, y) + 1) >> 1; break;               // a
            case 2: v = B(x, y); break;                                     // b
            case 3: v = (G(x + 1, y) + B(x, y) + 1) >> 1; break;           // c
            case 4: v = (G(x, y) + H(x, y) + 1) >> 1; break;               // d
            case 5: v = (B(x, y) + H(x, y) + 1) >> 1; break;               // e
            case 6: v = (B(x, y) + J(x, y) + 1) >> 1; break;               // f
            case 7: v = (B(x, y) + H(x + 1, y) + 1) >> 1; break;           // g
            case 8: v = H(x, y); break;                                     // h
            case 9: v = (H(x, y) + J(x, y) + 1) >> 1; break;               // i
            case 10: v = J(x, y); break;                                    // j
            case 11: v = (J(x, y) + H(x + 1, y) + 1) >> 1; break;          // k
            case 12: v = (G(x, y + 1) + H(x, y) + 1) >> 1; break;          // n
            case 13: v = (H(x, y) + B(x, y + 1) + 1) >> 1; break;          // p
            case 14: v = (J(x, y) + B(x, y + 1) + 1) >> 1; break;          // q
            default: v = (H(x + 1, y) + B(x, y + 1) + 1) >> 1; break;      // r
            }
            dst[y * ds + x] = static_cast<uint8_t>(v);
        }
}

void mc_chroma_core(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int xf, int yf,
                    int w, int h)
{
    int a = (8 - xf) * (8 - yf), b = xf * (8 - yf), c = (8 - xf) * yf, d = xf * yf;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + y * ss;
        for (int x = 0; x < w; ++x)
            dst[y * ds + x] = static_cast<uint8_t>(
                (a * s[x] + b * s[x + 1] + c * s[x + ss] + d * s[x + ss + 1] + 32) >> 6);
    }
}

namespace {

// Copies the window [x0, x0 + w) x [y0, y0 + h) of a plane into buf, clamping
// coordinates to the plane.
void fetch_clamped(uint8_t* buf, int bw, const uint8_t* plane, ptrdiff_t stride, int pw, int ph,
                   int x0, int y0, int w, int h)
{
    for (int y = 0; y < h; ++y) {
        int sy = y0 + y;
        sy = sy < 0 ? 0 : (sy >= ph ? ph - 1 : sy);
        const uint8_t* row = plane + sy * stride;
        for (int x = 0; x < w; ++x) {
            int sx = x0 + x;
            sx = sx < 0 ? 0 : (sx >= pw ? pw - 1 : sx);
            buf[y * bw + x] = row[sx];
        }
    }
}

}  // namespace

void mc_luma(uint8_t* dst, ptrdiff_t ds, const uint8_t* plane, ptrdiff_t stride, int pw, int ph,
             int px, int py, int w, int h)
{
    int xi = px >> 2, yi = py >> 2;
    int xf = px & 3, yf = py & 3;
    if (xi - 2 >= 0 && yi - 2 >= 0 && xi + w + 3 <= pw && yi + h + 3 <= ph) {
        mc_luma_core(dst, ds, plane + yi * stride + xi, stride, xf, yf, w, h);
        return;
    }
    uint8_t buf[21 * 21];
    // Positions far outside only ever see edge samples: pull them in so the
    // arithmetic stays small.
    if (xi < -(w + 3)) xi = -(w + 3);
    if (xi > pw + 2) xi = pw + 2;
    if (yi < -(h + 3)) yi = -(h + 3);
    if (yi > ph + 2) yi = ph + 2;
    fetch_clamped(buf, 21, plane, stride, pw, ph, xi - 2, yi - 2, w + 5, h + 5);
    mc_luma_core(dst, ds, buf + 2 * 21 + 2, 21, xf, yf, w, h);
}

void mc_chroma(uint8_t* dst, ptrdiff_t ds, const uint8_t* plane, ptrdiff_t stride, int pw, int ph,
               int px, int py, int w, int h)
{
    int xi = px >> 3, yi = py >> 3;
    int xf = px & 7, yf = py & 7;
    if (xi >= 0 && yi >= 0 && xi + w + 1 <= pw && yi + h + 1 <= ph) {
        mc_chroma_core(dst, ds, plane + yi * stride + xi, stride, xf, yf, w, h);
        return;
    }
    uint8_t buf[17 * 17];
    if (xi < -(w + 1)) xi = -(w + 1);
    if (xi > pw) xi = pw;
    if (yi < -(h + 1)) yi = -(h + 1);
    if (yi > ph) yi = ph;
    fetch_clamped(buf, 17, plane, stride, pw, ph, xi, yi, w + 1, h + 1);
    mc_chroma_core(dst, ds, buf, 17, xf, yf, w, h);
}

}  // namespace dsp::h264
