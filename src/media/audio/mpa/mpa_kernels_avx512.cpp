// The AVX-512 forms of the MPEG audio kernels: the integer arithmetic of the plain
// forms on 64-bit lanes (every product exact, every shift and saturation the same),
// and the synthesis window on eight doubles a lane. The table hands them out only on
// a processor with the F, DQ, VL and BW subsets.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <cstring>

#include "media/audio/mpa/mpa_kernels.h"
#include "media/audio/mpa/mpa_kernels_common.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)

#include <immintrin.h>

#pragma GCC target("avx512f,avx512dq,avx512vl,avx512bw,avx2,fma")

// (GCC 12's 512-bit intrinsics start from a deliberately undefined vector, which
// its flow analysis reports)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

using namespace mpa_k;

namespace {

// The matrix of the plain version in 64-bit lanes by row. The even rows 2r are
// symmetric in their columns, c[2r][15 - k] = (-1)^r c[2r][k] (the same table
// entries), so their sums over the 16 sums s[k] fold exactly into 8 terms:
// (s[k] + s[15 - k]) for the rows 4q (even_e[k][q]) and (s[k] - s[15 - k]) for
// the rows 4q + 2 (even_o[k][q]). The odd rows 2r + 1 take the 16 differences
// (odd[k][r]).
struct WideMatrix {
    alignas(64) int64_t even_e[8][8];
    alignas(64) int64_t even_o[8][8];
    alignas(64) int64_t odd[16][16];
    bool folds;  // the table is symmetric as above (else the plain routine is used)
};

WideMatrix* make_wide_matrix()
{
    const CosMatrix mx = make_matrix();
    auto* w = new WideMatrix;
    w->folds = true;
    for (int k = 0; k < 16; ++k)
        for (int r = 0; r < 16; ++r) {
            w->odd[k][r] = mx.c[2 * r + 1][k];
            const int32_t sign = (r & 1) ? -1 : 1;
            if (mx.c[2 * r][15 - k] != sign * mx.c[2 * r][k])
                w->folds = false;
        }
    for (int k = 0; k < 8; ++k)
        for (int q = 0; q < 8; ++q) {
            w->even_e[k][q] = mx.c[4 * q][k];
            w->even_o[k][q] = mx.c[4 * q + 2][k];
        }
    return w;
}

const WideMatrix& wide_matrix()
{
    static const WideMatrix* w = make_wide_matrix();
    return *w;
}

// push_vector() of the matrixed values x[0..15] (a) and x[16..31] (b): negated as
// integers, so that zeros stay positive, and converted exactly.
void push_avx512(MpaSynth* st, __m512i a, __m512i b)
{
    st->pos = (st->pos + 15) & 15;
    double* v = st->v[st->pos];
    const __m512i rev = _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i nrb = _mm512_sub_epi32(zero, _mm512_permutexvar_epi32(rev, b));  // -x[31..16]
    const __m512i nra = _mm512_sub_epi32(zero, _mm512_permutexvar_epi32(rev, a));  // -x[15..0]
    const __m512i na = _mm512_sub_epi32(zero, a);                                  // -x[0..15]
#define lo(x) _mm512_castsi512_si256(x)
#define hi(x) _mm512_extracti64x4_epi64(x, 1)
    _mm512_storeu_pd(v, _mm512_cvtepi32_pd(lo(b)));  // v[0..15] = x[16..31]
    _mm512_storeu_pd(v + 8, _mm512_cvtepi32_pd(hi(b)));
    _mm512_storeu_pd(v + 17, _mm512_cvtepi32_pd(lo(nrb)));  // v[17..47] = -x[31..1]
    _mm512_storeu_pd(v + 25, _mm512_cvtepi32_pd(hi(nrb)));
    _mm512_storeu_pd(v + 33, _mm512_cvtepi32_pd(lo(nra)));
    _mm512_storeu_pd(v + 41, _mm512_cvtepi32_pd(hi(nra)));  // (v[48] = -x[0] as below)
    _mm512_storeu_pd(v + 48, _mm512_cvtepi32_pd(lo(na)));   // v[48..63] = -x[0..15]
    _mm512_storeu_pd(v + 56, _mm512_cvtepi32_pd(hi(na)));
    v[16] = 0;
#undef lo
#undef hi
}

// The matrixing of the plain version on 64-bit lanes: its exact 64-bit products
// and sums (each below 2^61), its rounding shift and its saturation; the vector
// goes into the ring as push_vector() puts it.
void matrix_avx512(MpaSynth* st, const int32_t* in, int shift)
{
    const WideMatrix& w = wide_matrix();
    const __m512i lo = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
    const __m512i hi = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 8)));
    const __m512i rev = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    // in[31 - k] for k = 0..7 and 8..15
    const __m512i mlo = _mm512_permutexvar_epi64(
        rev, _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 24))));
    const __m512i mhi = _mm512_permutexvar_epi64(
        rev, _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16))));
    const __m512i slo = _mm512_add_epi64(lo, mlo), shi = _mm512_add_epi64(hi, mhi);  // s[0..7], s[8..15]
    const __m512i shi_rev = _mm512_permutexvar_epi64(rev, shi);                      // s[15 - k], k = 0..7
    alignas(64) int64_t u[8], v[8], dif[16];
    _mm512_store_si512(u, _mm512_add_epi64(slo, shi_rev));
    _mm512_store_si512(v, _mm512_sub_epi64(slo, shi_rev));
    _mm512_store_si512(dif, _mm512_sub_epi64(lo, mlo));
    _mm512_store_si512(dif + 8, _mm512_sub_epi64(hi, mhi));
    __m512i ee = _mm512_setzero_si512(), eo = ee, o0 = ee, o1 = ee;
    for (int k = 0; k < 8; ++k) {
        ee = _mm512_add_epi64(ee, _mm512_mullo_epi64(_mm512_set1_epi64(u[k]), _mm512_load_si512(w.even_e[k])));
        eo = _mm512_add_epi64(eo, _mm512_mullo_epi64(_mm512_set1_epi64(v[k]), _mm512_load_si512(w.even_o[k])));
    }
    for (int k = 0; k < 16; ++k) {
        const __m512i dk = _mm512_set1_epi64(dif[k]);
        o0 = _mm512_add_epi64(o0, _mm512_mullo_epi64(dk, _mm512_load_si512(w.odd[k])));
        o1 = _mm512_add_epi64(o1, _mm512_mullo_epi64(dk, _mm512_load_si512(w.odd[k] + 8)));
    }
    // the even rows in order: row 2r is ee[r / 2] for even r, eo[r / 2] for odd r
    const __m512i e0 = _mm512_permutex2var_epi64(ee, _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), eo);
    const __m512i e1 = _mm512_permutex2var_epi64(ee, _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15), eo);
    const __m512i rnd = _mm512_set1_epi64(int64_t{1} << (shift - 1));
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const __m512i top = _mm512_set1_epi64(INT32_MAX), bottom = _mm512_set1_epi64(-INT32_MAX);
    const __m512i se0 =
        _mm512_min_epi64(_mm512_max_epi64(_mm512_sra_epi64(_mm512_add_epi64(e0, rnd), sh), bottom), top);
    const __m512i se1 =
        _mm512_min_epi64(_mm512_max_epi64(_mm512_sra_epi64(_mm512_add_epi64(e1, rnd), sh), bottom), top);
    const __m512i so0 =
        _mm512_min_epi64(_mm512_max_epi64(_mm512_sra_epi64(_mm512_add_epi64(o0, rnd), sh), bottom), top);
    const __m512i so1 =
        _mm512_min_epi64(_mm512_max_epi64(_mm512_sra_epi64(_mm512_add_epi64(o1, rnd), sh), bottom), top);
    // x[2r] = even row r, x[2r + 1] = odd row r
    const __m512i first = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
    const __m512i second = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
    const __m256i x0 = _mm512_cvtepi64_epi32(_mm512_permutex2var_epi64(se0, first, so0));
    const __m256i x1 = _mm512_cvtepi64_epi32(_mm512_permutex2var_epi64(se0, second, so0));
    const __m256i x2 = _mm512_cvtepi64_epi32(_mm512_permutex2var_epi64(se1, first, so1));
    const __m256i x3 = _mm512_cvtepi64_epi32(_mm512_permutex2var_epi64(se1, second, so1));
    push_avx512(st, _mm512_inserti64x4(_mm512_castsi256_si512(x0), x1, 1),
                _mm512_inserti64x4(_mm512_castsi256_si512(x2), x3, 1));
}

// window_sums() on eight doubles a lane, and its 32 samples stored with a stride
// of 1 or 2 (the other channel's samples in between are left as they are).
// Products and sums are the same exact integers, so any order gives the same
// sums; eight accumulators keep the fused multiply-adds independent.
void window_avx512(const MpaSynth* st, const double* win, int16_t* out, int stride)
{
    // (named accumulators: an indexed array would live in memory)
    __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    for (int p = 0; p < 8; ++p) {
        const double* a = st->v[(st->pos + 2 * p) & 15];
        const double* b = st->v[(st->pos + 2 * p + 1) & 15] + 32;
        const double* da = win + 64 * p;
        const double* db = da + 32;
        a0 = _mm512_fmadd_pd(_mm512_loadu_pd(a), _mm512_loadu_pd(da), a0);
        a1 = _mm512_fmadd_pd(_mm512_loadu_pd(a + 8), _mm512_loadu_pd(da + 8), a1);
        a2 = _mm512_fmadd_pd(_mm512_loadu_pd(a + 16), _mm512_loadu_pd(da + 16), a2);
        a3 = _mm512_fmadd_pd(_mm512_loadu_pd(a + 24), _mm512_loadu_pd(da + 24), a3);
        b0 = _mm512_fmadd_pd(_mm512_loadu_pd(b), _mm512_loadu_pd(db), b0);
        b1 = _mm512_fmadd_pd(_mm512_loadu_pd(b + 8), _mm512_loadu_pd(db + 8), b1);
        b2 = _mm512_fmadd_pd(_mm512_loadu_pd(b + 16), _mm512_loadu_pd(db + 16), b2);
        b3 = _mm512_fmadd_pd(_mm512_loadu_pd(b + 24), _mm512_loadu_pd(db + 24), b3);
    }
    const __m512d acc[4] = {_mm512_add_pd(a0, b0), _mm512_add_pd(a1, b1), _mm512_add_pd(a2, b2), _mm512_add_pd(a3, b3)};
    // sum 2^-24 + 32768.5 in one rounding, as window_sums() has it (the scaling is
    // exact), clamped, truncated and unbiased
    const __m512d scale = _mm512_set1_pd(0x1p-24), bias = _mm512_set1_pd(32768.5);
    const __m512d lo = _mm512_setzero_pd(), hi = _mm512_set1_pd(65535.0);
    __m256i w[4];
    for (int q = 0; q < 4; ++q) {
        __m512d y = _mm512_fmadd_pd(acc[q], scale, bias);
        y = _mm512_min_pd(_mm512_max_pd(y, lo), hi);
        w[q] = _mm256_sub_epi32(_mm512_cvttpd_epi32(y), _mm256_set1_epi32(32768));
    }
    const __m512i s0 = _mm512_inserti64x4(_mm512_castsi256_si512(w[0]), w[1], 1);
    const __m512i s1 = _mm512_inserti64x4(_mm512_castsi256_si512(w[2]), w[3], 1);
    if (stride == 1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi32_epi16(s0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm512_cvtepi32_epi16(s1));
    } else {
        // each 32-bit lane holds its sample in its low half: the even 16-bit places
        _mm512_mask_storeu_epi16(out, 0x55555555u, s0);
        _mm512_mask_storeu_epi16(out + 32, 0x55555555u, s1);
    }
}

// window_avx512() of two channels at once, each window coefficient loaded once for
// both, the samples stored as left-right pairs.
void window2_avx512(const MpaSynth* st, const double* win, int16_t* out)
{
    __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    __m512d c0 = a0, c1 = a0, c2 = a0, c3 = a0, d0 = a0, d1 = a0, d2 = a0, d3 = a0;
    const uint32_t pl = st[0].pos, pr = st[1].pos;
    for (int p = 0; p < 8; ++p) {
        const double* la = st[0].v[(pl + 2 * p) & 15];
        const double* lb = st[0].v[(pl + 2 * p + 1) & 15] + 32;
        const double* ra = st[1].v[(pr + 2 * p) & 15];
        const double* rb = st[1].v[(pr + 2 * p + 1) & 15] + 32;
        const double* da = win + 64 * p;
        const double* db = da + 32;
        __m512d w = _mm512_loadu_pd(da);
        a0 = _mm512_fmadd_pd(_mm512_loadu_pd(la), w, a0);
        c0 = _mm512_fmadd_pd(_mm512_loadu_pd(ra), w, c0);
        w = _mm512_loadu_pd(da + 8);
        a1 = _mm512_fmadd_pd(_mm512_loadu_pd(la + 8), w, a1);
        c1 = _mm512_fmadd_pd(_mm512_loadu_pd(ra + 8), w, c1);
        w = _mm512_loadu_pd(da + 16);
        a2 = _mm512_fmadd_pd(_mm512_loadu_pd(la + 16), w, a2);
        c2 = _mm512_fmadd_pd(_mm512_loadu_pd(ra + 16), w, c2);
        w = _mm512_loadu_pd(da + 24);
        a3 = _mm512_fmadd_pd(_mm512_loadu_pd(la + 24), w, a3);
        c3 = _mm512_fmadd_pd(_mm512_loadu_pd(ra + 24), w, c3);
        w = _mm512_loadu_pd(db);
        b0 = _mm512_fmadd_pd(_mm512_loadu_pd(lb), w, b0);
        d0 = _mm512_fmadd_pd(_mm512_loadu_pd(rb), w, d0);
        w = _mm512_loadu_pd(db + 8);
        b1 = _mm512_fmadd_pd(_mm512_loadu_pd(lb + 8), w, b1);
        d1 = _mm512_fmadd_pd(_mm512_loadu_pd(rb + 8), w, d1);
        w = _mm512_loadu_pd(db + 16);
        b2 = _mm512_fmadd_pd(_mm512_loadu_pd(lb + 16), w, b2);
        d2 = _mm512_fmadd_pd(_mm512_loadu_pd(rb + 16), w, d2);
        w = _mm512_loadu_pd(db + 24);
        b3 = _mm512_fmadd_pd(_mm512_loadu_pd(lb + 24), w, b3);
        d3 = _mm512_fmadd_pd(_mm512_loadu_pd(rb + 24), w, d3);
    }
    const __m512d left[4] = {_mm512_add_pd(a0, b0), _mm512_add_pd(a1, b1), _mm512_add_pd(a2, b2),
                             _mm512_add_pd(a3, b3)};
    const __m512d right[4] = {_mm512_add_pd(c0, d0), _mm512_add_pd(c1, d1), _mm512_add_pd(c2, d2),
                              _mm512_add_pd(c3, d3)};
    const __m512d scale = _mm512_set1_pd(0x1p-24), bias = _mm512_set1_pd(32768.5);
    const __m512d lo = _mm512_setzero_pd(), hi = _mm512_set1_pd(65535.0);
    const __m256i unbias = _mm256_set1_epi32(32768);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    for (int q = 0; q < 4; ++q) {
        const __m512d yl = _mm512_min_pd(_mm512_max_pd(_mm512_fmadd_pd(left[q], scale, bias), lo), hi);
        const __m512d yr = _mm512_min_pd(_mm512_max_pd(_mm512_fmadd_pd(right[q], scale, bias), lo), hi);
        const __m256i l = _mm256_sub_epi32(_mm512_cvttpd_epi32(yl), unbias);
        const __m256i r = _mm256_sub_epi32(_mm512_cvttpd_epi32(yr), unbias);
        // eight left-right pairs: the left sample in the low half of each 32-bit word
        const __m256i pairs = _mm256_or_si256(_mm256_and_si256(l, low16), _mm256_slli_epi32(r, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * q), pairs);
    }
}

// The cosines and windows as 64-bit lanes (the signed products take the low half).
struct Imdct36Wide {
    alignas(64) int64_t c[18][24];   // [k][n], n padded to 24
    alignas(64) int64_t win[4][40];  // [block type][i], padded to 40
};

Imdct36Wide* make_imdct36_wide()
{
    auto* t = new Imdct36Wide{};
    for (int k = 0; k < 18; ++k)
        for (int n = 0; n < 18; ++n)
            t->c[k][n] = mpa_tab::kImdct36[n][k];
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 36; ++i)
            t->win[b][i] = mpa_tab::kImdctWindow[b][i];
    return t;
}

const Imdct36Wide& imdct36_wide()
{
    static const Imdct36Wide* t = make_imdct36_wide();
    return *t;
}

inline __m512i clamp32(__m512i v)
{
    return _mm512_min_epi64(_mm512_max_epi64(v, _mm512_set1_epi64(-INT32_MAX)), _mm512_set1_epi64(INT32_MAX));
}

// imdct36() on 64-bit lanes, eight at a time: every product exact, every shift
// the arithmetic one of the plain version, so the same bits.
void imdct36_avx512(const int32_t* in, int bt, int32_t* overlap, int32_t* out)
{
    const Imdct36Wide& t = imdct36_wide();
    // (three named sums, so that they stay in registers)
    __m512i a0 = _mm512_setzero_si512(), a1 = a0, a2 = a0;
    for (int k = 0; k < 18; ++k) {
        const __m512i x = _mm512_set1_epi64(in[k]);
        a0 = _mm512_add_epi64(a0, _mm512_srai_epi64(_mm512_mul_epi32(x, _mm512_load_si512(t.c[k])), 8));
        a1 = _mm512_add_epi64(a1, _mm512_srai_epi64(_mm512_mul_epi32(x, _mm512_load_si512(t.c[k] + 8)), 8));
        a2 = _mm512_add_epi64(a2, _mm512_srai_epi64(_mm512_mul_epi32(x, _mm512_load_si512(t.c[k] + 16)), 8));
    }
    // r = the 18 saturated sums, then the 36 outputs y in five vectors, in registers:
    // y[0..8] = r[0..8], y[9..17] = -r[8..0], y[18..26] = r[9..17], y[27..35] = r[17..9]
    const __m512i r0 = clamp32(_mm512_srai_epi64(a0, 22));
    const __m512i r1 = clamp32(_mm512_srai_epi64(a1, 22));
    const __m512i r2 = clamp32(_mm512_srai_epi64(a2, 22));
    const __m512i zero = _mm512_setzero_si512();
    const __m512i y0 = r0;
    __m512i y1 = _mm512_permutex2var_epi64(r0, _mm512_setr_epi64(8, 8, 7, 6, 5, 4, 3, 2), r1);
    y1 = _mm512_mask_sub_epi64(y1, 0xFE, zero, y1);
    __m512i y2 = _mm512_permutex2var_epi64(r0, _mm512_setr_epi64(1, 0, 9, 10, 11, 12, 13, 14), r1);
    y2 = _mm512_mask_sub_epi64(y2, 0x03, zero, y2);
    const __m512i y3 = _mm512_permutex2var_epi64(r1, _mm512_setr_epi64(7, 8, 9, 9, 8, 7, 6, 5), r2);
    const __m512i y4 = _mm512_maskz_permutexvar_epi64(0x0F, _mm512_setr_epi64(4, 3, 2, 1, 0, 0, 0, 0), r1);
    // z = y win >> 33, each product exact
    const int64_t* win = t.win[bt];
    const __m512i z0 = _mm512_srai_epi64(_mm512_mul_epi32(y0, _mm512_load_si512(win)), kWinShift);
    const __m512i z1 = _mm512_srai_epi64(_mm512_mul_epi32(y1, _mm512_load_si512(win + 8)), kWinShift);
    const __m512i z2 = _mm512_srai_epi64(_mm512_mul_epi32(y2, _mm512_load_si512(win + 16)), kWinShift);
    const __m512i z3 = _mm512_srai_epi64(_mm512_mul_epi32(y3, _mm512_load_si512(win + 24)), kWinShift);
    const __m512i z4 = _mm512_srai_epi64(_mm512_mul_epi32(y4, _mm512_load_si512(win + 32)), kWinShift);
    // out = overlap + z[0..17]; the new overlap = z[18..35]
    const __m512i o0 = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(overlap)));
    const __m512i o1 = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(overlap + 8)));
    const __m512i o2 = _mm512_cvtepi32_epi64(_mm256_maskz_loadu_epi32(0x03, overlap + 16));
    _mm512_mask_cvtepi64_storeu_epi32(out, 0xFF, clamp32(_mm512_add_epi64(o0, z0)));
    _mm512_mask_cvtepi64_storeu_epi32(out + 8, 0xFF, clamp32(_mm512_add_epi64(o1, z1)));
    _mm512_mask_cvtepi64_storeu_epi32(out + 16, 0x03, clamp32(_mm512_add_epi64(o2, z2)));
    _mm512_mask_cvtepi64_storeu_epi32(overlap, 0xFF, clamp32(_mm512_alignr_epi64(z3, z2, 2)));
    _mm512_mask_cvtepi64_storeu_epi32(overlap + 8, 0xFF, clamp32(_mm512_alignr_epi64(z4, z3, 2)));
    _mm512_mask_cvtepi64_storeu_epi32(overlap + 16, 0x03, clamp32(_mm512_alignr_epi64(zero, z4, 2)));
}

struct Alias64 {
    alignas(64) int64_t cs[8];
    alignas(64) int64_t ca[8];
};

const Alias64& alias64()
{
    static const Alias64 t = [] {
        Alias64 a{};
        for (int i = 0; i < 8; ++i) {
            a.cs[i] = mpa_tab::kAliasCs[i];
            a.ca[i] = mpa_tab::kAliasCa[i];
        }
        return a;
    }();
    return t;
}

// alias_reduce_plain() on 64-bit lanes, one subband boundary at a time: the eight
// lines below it reversed against the eight above, exact products, the same shifts.
void alias_reduce_avx512(int32_t* xr, uint32_t nsb)
{
    const Alias64& t = alias64();
    const __m512i cs = _mm512_load_si512(t.cs), ca = _mm512_load_si512(t.ca);
    const __m512i rev = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    for (uint32_t sb = 1; sb < nsb; ++sb) {
        int32_t* a = xr + 18 * sb;
        const __m512i hi = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)));
        const __m512i lo = _mm512_permutexvar_epi64(  // a[-1 - i]
            rev, _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a - 8))));
        const __m512i nlo =
            clamp32(_mm512_srai_epi64(_mm512_sub_epi64(_mm512_mul_epi32(lo, cs), _mm512_mul_epi32(hi, ca)), 15));
        const __m512i nhi =
            clamp32(_mm512_srai_epi64(_mm512_add_epi64(_mm512_mul_epi32(hi, cs), _mm512_mul_epi32(lo, ca)), 15));
        _mm512_mask_cvtepi64_storeu_epi32(a - 8, 0xFF, _mm512_permutexvar_epi64(rev, nlo));
        _mm512_mask_cvtepi64_storeu_epi32(a, 0xFF, nhi);
    }
}

// Eight lines at a time while they all lie below 64 (the table's range): the
// table's value rounded and shifted, held at INT32_MAX, negated by the sign bit.
void requant_run_avx512(const uint32_t* lines, uint32_t i, uint32_t stop, int e, int32_t* xr)
{
    const int shift = 3 + (e >> 2);
    if (shift < 1 || shift > 62)
        return mpa_requant_lines_plain(lines, i, stop, e, xr);
    const int64_t* tab = pow43_q28().v[e & 3];
    const __m512i rnd = _mm512_set1_epi64(int64_t{1} << (shift - 1));
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m512i top = _mm512_set1_epi64(INT32_MAX);
    const __m256i magnitude = _mm256_set1_epi32(0x7FFFFFFF), small = _mm256_set1_epi32(64);
    const __m256i zero = _mm256_setzero_si256();
    for (; i + 8 <= stop; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines + i));
        const __m256i ax = _mm256_and_si256(v, magnitude);
        if (_mm256_cmpge_epu32_mask(ax, small)) {
            mpa_requant_lines_plain(lines, i, i + 8, e, xr);
            continue;
        }
        const __m512i t = _mm512_i32gather_epi64(ax, tab, 8);
        const __m512i r = _mm512_min_epi64(_mm512_sra_epi64(_mm512_add_epi64(t, rnd), count), top);
        __m256i m = _mm512_cvtepi64_epi32(r);
        m = _mm256_mask_sub_epi32(m, _mm256_cmplt_epi32_mask(v, zero), zero, m);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(xr + i), m);
    }
    mpa_requant_lines_plain(lines, i, stop, e, xr);
}

// mpa_mid_side_plain() eight lines at a time in 64-bit lanes.
void mid_side_avx512(int32_t* L, int32_t* R, uint32_t n)
{
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512i m = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(L + i)));
        const __m512i s = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(R + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(L + i), _mm512_cvtepi64_epi32(clamp32(_mm512_add_epi64(m, s))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(R + i), _mm512_cvtepi64_epi32(clamp32(_mm512_sub_epi64(m, s))));
    }
    mpa_mid_side_plain(L + i, R + i, n - i);
}

// mul28() of sixteen lanes: the even lanes' and the odd lanes' 64-bit products,
// each shifted and cut to its low 32 bits.
inline __m512i mul28_x16(__m512i a, __m512i b)
{
    const __m512i even = _mm512_srai_epi64(_mm512_mul_epi32(a, b), 28);
    const __m512i odd = _mm512_srai_epi64(_mm512_mul_epi32(_mm512_srli_epi64(a, 32), _mm512_srli_epi64(b, 32)), 28);
    return _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
}

// layer2_scale_plain() sixteen subbands at a time (the rows above the limit are
// zero, and stay zero).
void layer2_scale_avx512(int32_t (*rows)[32], const int32_t* C, const int32_t (*S)[32])
{
    const __m512i c0 = _mm512_loadu_si512(C), c1 = _mm512_loadu_si512(C + 16);
    for (uint32_t part = 0; part < 3; ++part) {
        const __m512i s0 = _mm512_loadu_si512(S[part]), s1 = _mm512_loadu_si512(S[part] + 16);
        for (uint32_t t = 12 * part; t < 12 * part + 12; ++t) {
            _mm512_storeu_si512(rows[t], mul28_x16(mul28_x16(_mm512_loadu_si512(rows[t]), c0), s0));
            _mm512_storeu_si512(rows[t] + 16, mul28_x16(mul28_x16(_mm512_loadu_si512(rows[t] + 16), c1), s1));
        }
    }
}

}  // namespace

void mpa_synth_slot_avx512(MpaSynth* st, const int32_t* in, int frac, bool half, int16_t* out, int stride)
{
    if (!wide_matrix().folds)
        return mpa_synth_slot_avx2(st, in, frac, half, out, stride);
    matrix_avx512(st, in, frac + kCosFrac - kVecFrac);
    if (!half && (stride == 1 || stride == 2))
        window_avx512(st, fast_tables().win, out, stride);
    else
        mpa_synth_window_avx2(st, half, out, stride);
}

void mpa_synth_slot2_avx512(MpaSynth* st, const int32_t* left, const int32_t* right, int frac, int16_t* out)
{
    if (!wide_matrix().folds)
        return mpa_synth_slot2_avx2(st, left, right, frac, out);
    const int shift = frac + kCosFrac - kVecFrac;
    matrix_avx512(&st[0], left, shift);
    matrix_avx512(&st[1], right, shift);
    window2_avx512(st, fast_tables().win, out);
}

void mpa_imdct36_avx512(const int32_t* in, int bt, int32_t* overlap, int32_t* out)
{
    imdct36_avx512(in, bt, overlap, out);
}

void mpa_alias_reduce_avx512(int32_t* xr, uint32_t nsb) { alias_reduce_avx512(xr, nsb); }

void mpa_requant_lines_avx512(const uint32_t* lines, uint32_t from, uint32_t to, int e, int32_t* xr)
{
    requant_run_avx512(lines, from, to, e, xr);
}

void mpa_mid_side_avx512(int32_t* left, int32_t* right, uint32_t n) { mid_side_avx512(left, right, n); }

// The rows above the limit hold zeros, and zeros scale to zeros: every row is
// taken whole.
void mpa_l2_scale_avx512(int32_t (*rows)[32], const int32_t* factor, const int32_t (*scale)[32], uint32_t)
{
    layer2_scale_avx512(rows, factor, scale);
}

#pragma GCC diagnostic pop

#endif
