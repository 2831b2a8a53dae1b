// Sample loops: let GCC vectorise them fully.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <immintrin.h>

#include <cstring>

#include "media/image/cvt/imgcvt.h"
#include "media/image/cvt/imgcvt_kernels.h"

// (clang does not carry a target into the lambdas below: its builds, the sanitized and
// fuzzing ones, take the plain kernels)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)

// Everything below is compiled for AVX2; the table hands these kernels out only on a
// processor that has it.
#pragma GCC target("avx2")

#include "media/image/cvt/imgcvt_rows.h"

namespace cvtrows {

void yuv_row_to_rgb_avx2(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int n, const RowCoef& k,
                         uint32_t* out)
{
    yuv_row_body(ys, us, vs, n, k, out);
}
#if defined(__SSE2__)
// The same into RGB565 (R in the top five bits), its shifts and masks known
// (for the vector turn of 16-bit destinations).
void yuv_row_to_rgb565_avx2(const uint8_t* __restrict ys, const uint8_t* __restrict us, const uint8_t* __restrict vs,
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
#endif

#if defined(__SSE2__)
// The same into 16-bit pixels (for the vector turn of 16-bit destinations).
void yuv_row_to_rgb16_avx2(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int n, const RowCoef& k,
                           uint16_t* out)
{
    yuv_row_body(ys, us, vs, n, k, out);
}
#endif

// Stores n packed 16-bit pixels, low byte first.
void store_row16_avx2(const uint32_t* __restrict px, size_t n, uint8_t* __restrict out)
{
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = static_cast<uint8_t>(px[i]);
        out[2 * i + 1] = static_cast<uint8_t>(px[i] >> 8);
    }
}

// The turned 4:2:0 blocks into RGB565 on AVX2, from the source lines
// straight to the destination rows: for each of the n lines, 16 luma samples
// from sl + xl[i] and the chroma samples (j + phase) / 2 from su + xu[i] and
// sv + xv[i] give pixel i of destination row j (outs[j]), exactly as
// gather_turned, yuv_row_to_rgb565 and the 8 x 8 turns give it (the same
// 32-bit sums and shifts). The chroma terms of a line are kept for the next
// line when it reads the same chroma.
void turned_rgb565_avx2(size_t n, const uint8_t* sl, const uint8_t* su, const uint8_t* sv, const ptrdiff_t* xl,
                        const ptrdiff_t* xu, const ptrdiff_t* xv, int phase, const RowCoef& k, uint8_t* const* outs)
{
    const __m256i ky = _mm256_set1_epi32(k.t.ky), kvr = _mm256_set1_epi32(k.t.kvr), nkvg = _mm256_set1_epi32(k.t.nkvg);
    const __m256i kub = _mm256_set1_epi32(k.t.kub), nkug = _mm256_set1_epi32(k.t.nkug);
    const __m256i ar = _mm256_set1_epi32(k.t.ar), ag = _mm256_set1_epi32(k.t.ag), ab = _mm256_set1_epi32(k.t.ab);
    const __m256i off_r = _mm256_set1_epi32(k.t.off_r), off_g = _mm256_set1_epi32(k.t.off_g);
    const __m256i off_b = _mm256_set1_epi32(k.t.off_b);
    const __m256i floor12 = _mm256_set1_epi32(~4095), low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i c255 = _mm256_set1_epi16(255), mr = _mm256_set1_epi16(static_cast<short>(0xF800));
    const __m256i mg = _mm256_set1_epi16(0x07E0);
    // Pixels j = 0..7 and 8..15 of chroma (j + phase) / 2: from the terms of
    // samples 0..7 (lo) and, for phase 1, of samples 1..8 (hi).
    const __m256i lo_idx =
        phase ? _mm256_setr_epi32(0, 1, 1, 2, 2, 3, 3, 4) : _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i hi_idx =
        phase ? _mm256_setr_epi32(3, 4, 4, 5, 5, 6, 6, 7) : _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    __m256i tr[2] = {}, tg[2] = {}, tb[2] = {};
    const uint8_t* last_u = nullptr;
    const uint8_t* last_v = nullptr;
    auto terms = [&](const uint8_t* c, const uint8_t* d, __m256i* r, __m256i* g, __m256i* b) {
        const __m256i u = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)));
        const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)));
        // chroma_terms(), eight at a time
        const __m256i gv = _mm256_add_epi32(_mm256_mullo_epi32(nkvg, v), ag), gu = _mm256_mullo_epi32(nkug, u);
        auto lower = [&](__m256i x) { return _mm256_srli_epi32(_mm256_and_si256(_mm256_srai_epi32(x, 12), low16), 4); };
        *r = _mm256_sub_epi32(
            _mm256_add_epi32(_mm256_and_si256(_mm256_add_epi32(_mm256_mullo_epi32(kvr, v), ar), floor12), lower(gv)),
            off_r);
        *g = _mm256_add_epi32(_mm256_sub_epi32(_mm256_and_si256(gv, floor12), off_g), _mm256_and_si256(gu, floor12));
        *b = _mm256_sub_epi32(
            _mm256_add_epi32(_mm256_and_si256(_mm256_add_epi32(_mm256_mullo_epi32(kub, u), ab), floor12), lower(gu)),
            off_b);
    };
    // The 16 pixels of line i, in order.
    auto line = [&](size_t i) {
        const uint8_t* c = su + xu[i];
        const uint8_t* d = sv + xv[i];
        if (c != last_u || d != last_v) {
            __m256i r, g, b;
            terms(c, d, &r, &g, &b);
            tr[0] = _mm256_permutevar8x32_epi32(r, lo_idx);
            tg[0] = _mm256_permutevar8x32_epi32(g, lo_idx);
            tb[0] = _mm256_permutevar8x32_epi32(b, lo_idx);
            if (phase)
                terms(c + 1, d + 1, &r, &g, &b);
            tr[1] = _mm256_permutevar8x32_epi32(r, hi_idx);
            tg[1] = _mm256_permutevar8x32_epi32(g, hi_idx);
            tb[1] = _mm256_permutevar8x32_epi32(b, hi_idx);
            last_u = c;
            last_v = d;
        }
        const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sl + xl[i]));
        const __m256i y0 = _mm256_mullo_epi32(ky, _mm256_cvtepu8_epi32(y8));
        const __m256i y1 = _mm256_mullo_epi32(ky, _mm256_cvtepu8_epi32(_mm_srli_si128(y8, 8)));
        // packus: below 0 becomes 0; min: above 255 becomes 255. Lanes come
        // out as pixels 0-3, 8-11, 4-7, 12-15, put in order at the end.
        auto channel = [&](const __m256i* t) {
            const __m256i a = _mm256_srai_epi32(_mm256_add_epi32(y0, t[0]), 16);
            const __m256i b = _mm256_srai_epi32(_mm256_add_epi32(y1, t[1]), 16);
            return _mm256_min_epi16(_mm256_packus_epi32(a, b), c255);
        };
        const __m256i r = channel(tr), g = channel(tg), b = channel(tb);
        const __m256i px =
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(r, 8), mr),
                            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(g, 3), mg), _mm256_srli_epi16(b, 3)));
        return _mm256_permute4x64_epi64(px, 0xD8);
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Eight lines, then turned: in each 128-bit half an 8 x 8 turn, the
        // low half giving rows 0..7 and the high half rows 8..15.
        __m256i a[8], c[8], d[8];
        for (int q = 0; q < 8; ++q)
            a[q] = line(i + static_cast<size_t>(q));
        for (int q = 0; q < 4; ++q) {
            c[2 * q] = _mm256_unpacklo_epi16(a[2 * q], a[2 * q + 1]);
            c[2 * q + 1] = _mm256_unpackhi_epi16(a[2 * q], a[2 * q + 1]);
        }
        d[0] = _mm256_unpacklo_epi32(c[0], c[2]);
        d[1] = _mm256_unpackhi_epi32(c[0], c[2]);
        d[2] = _mm256_unpacklo_epi32(c[1], c[3]);
        d[3] = _mm256_unpackhi_epi32(c[1], c[3]);
        d[4] = _mm256_unpacklo_epi32(c[4], c[6]);
        d[5] = _mm256_unpackhi_epi32(c[4], c[6]);
        d[6] = _mm256_unpacklo_epi32(c[5], c[7]);
        d[7] = _mm256_unpackhi_epi32(c[5], c[7]);
        for (int q = 0; q < 4; ++q) {
            const __m256i e0 = _mm256_unpacklo_epi64(d[q], d[q + 4]);
            const __m256i e1 = _mm256_unpackhi_epi64(d[q], d[q + 4]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[2 * q] + i * 2), _mm256_castsi256_si128(e0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[2 * q + 8] + i * 2), _mm256_extracti128_si256(e0, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[2 * q + 1] + i * 2), _mm256_castsi256_si128(e1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[2 * q + 9] + i * 2), _mm256_extracti128_si256(e1, 1));
        }
    }
    for (; i < n; ++i) {
        alignas(32) uint16_t px[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(px), line(i));
        for (int j = 0; j < 16; ++j)
            std::memcpy(outs[j] + i * 2, px + j, 2);
    }
}

}  // namespace cvtrows

#endif
