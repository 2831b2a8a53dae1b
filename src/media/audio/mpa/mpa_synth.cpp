// Polyphase synthesis: the 32-point matrixing into a ring of the last 16 vectors,
// then the 512-tap window. The cosines carry 24 fraction bits and the window its exact
// 16; vectors keep 23 fraction bits. Sums are exact (no intermediate value can wrap
// or round), and each output is rounded once and clamped to 16 bits.
//
// Two versions give the same bits: the plain one sums 64-bit integer products one at
// a time; the fast one sums the same products as doubles on vectors. Doubles are
// exact on integers below 2^53: the window's products stay below 2^48 and each
// output's 16 of them below 2^50 (the column sums of |D| are below 2^18); the
// matrixing's products would not (2^56), so each cosine is split into a high part
// (times 2^12) and a low part of 12 bits, and the two sums, each below 2^49, are
// joined in 64-bit integers.
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "dsp/cpu_clones.h"
#include "dsp/kernels_env.h"
#include "media/audio/mpa/mpa_internal.h"
#include "media/audio/mpa/mpa_tables.h"

namespace {

constexpr int kCosFrac = 24;
constexpr int kVecFrac = 23;
constexpr int kWinFrac = 16;

struct CosMatrix {
    int32_t c[32][16];  // cos(m (2k + 1) pi / 64) for m = 0..31, k = 0..15
};

CosMatrix make_matrix()
{
    CosMatrix mx{};
    for (int m = 0; m < 32; ++m) {
        for (int k = 0; k < 16; ++k) {
            int j = (m * (2 * k + 1)) % 128;
            if (j > 64)
                j = 128 - j;
            mx.c[m][k] = j <= 32 ? mpa_tab::kCos24[j] : -mpa_tab::kCos24[64 - j];
        }
    }
    return mx;
}

inline int16_t clamp16(int64_t v)
{
    if (v > 32767)
        return 32767;
    if (v < -32768)
        return -32768;
    return static_cast<int16_t>(v);
}

// Symmetric, so that the vector's mirrored halves can be negated.
inline int32_t sat32(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < -INT32_MAX)
        return -INT32_MAX;
    return static_cast<int32_t>(v);
}

struct alignas(64) FastTables {
    // [k][r]: the high (times 2^12) and low parts of the cosine of row 2r (even) and
    // 2r + 1 (odd) at column k
    double hi_even[16][16], lo_even[16][16], hi_odd[16][16], lo_odd[16][16];
    double win[512];
};

FastTables make_fast_tables()
{
    const CosMatrix mx = make_matrix();
    FastTables t{};
    for (int k = 0; k < 16; ++k)
        for (int r = 0; r < 16; ++r) {
            const int32_t ce = mx.c[2 * r][k], co = mx.c[2 * r + 1][k];
            t.hi_even[k][r] = ce >> 12;
            t.lo_even[k][r] = ce & 4095;
            t.hi_odd[k][r] = co >> 12;
            t.lo_odd[k][r] = co & 4095;
        }
    for (int i = 0; i < 512; ++i)
        t.win[i] = mpa_tab::kSynthWindow[i];
    return t;
}

const FastTables& fast_tables()
{
    static const FastTables t = make_fast_tables();
    return t;
}

// Stores the matrixed vector x into a new ring slot. Zeros are stored positive in
// both versions, as the integers they stand for.
inline double negated(int32_t x) { return static_cast<double>(-static_cast<int64_t>(x)); }
inline double negated(double x) { return -x + 0.0; }

template <typename T>
inline double* push_vector(MpaSynth* st, const T* x)
{
    st->pos = (st->pos + 15) & 15;
    double* v = st->v[st->pos];
    for (int i = 0; i < 16; ++i)
        v[i] = x[i + 16] + 0.0;
    v[16] = 0;
    for (int i = 17; i < 48; ++i)
        v[i] = negated(x[48 - i]);
    for (int i = 48; i < 64; ++i)
        v[i] = negated(x[i - 48]);
    return v;
}

// 2^e for the exponents of normal doubles, built from its bits.
inline double pow2(int e)
{
    const uint64_t bits = static_cast<uint64_t>(e + 1023) << 52;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Four doubles: the compiler keeps these in whole vector registers (two SSE2
// registers in the plain build, one AVX register in the x86-64-v3 one).
typedef double V4 __attribute__((vector_size(32)));
typedef double V4u __attribute__((vector_size(32), aligned(8), may_alias));

#define load4(p) (*reinterpret_cast<const V4u*>(p))

// Sixteen rows of the matrixing: the high and low sums of x times each row's split
// cosines, with the 2 x 4 accumulators of each part in registers.
inline __attribute__((always_inline)) void matrix_half(const double* __restrict x, const double (*hi)[16],
                                                       const double (*lo)[16], double* __restrict hs,
                                                       double* __restrict ls)
{
    V4 h[4] = {}, l[4] = {};
    for (int k = 0; k < 16; ++k) {
        const V4 xv = {x[k], x[k], x[k], x[k]};
        for (int q = 0; q < 4; ++q) {
            h[q] += xv * load4(hi[k] + 4 * q);
            l[q] += xv * load4(lo[k] + 4 * q);
        }
    }
    std::memcpy(hs, h, sizeof h);
    std::memcpy(ls, l, sizeof l);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("O3")
#endif
// The two products of the fast synthesis, on vectors of doubles. Clones are chosen
// by a resolver the loader runs before the thread sanitizer has started, so
// sanitized builds keep the one plain version; clang builds keep it too (its
// clones need the callers in the same file, and they are not).
QV_CLONES("arch=x86-64-v3", "default")
// The matrixed vector x (32 values, as doubles) of the sums and differences of a
// slot's inputs: x[m] = sat32(floor((4096 H + L + 2^(s-1)) / 2^s)) for the high and
// low sums H and L of row m. 4096 H may pass 2^53, so H is split as
// 2^(s-12) Hq + Hr (0 <= Hr < 2^(s-12)) and the result is Hq + floor((4096 Hr + L +
// 2^(s-1)) / 2^s), every step exact in doubles.
void matrix_vector(const double* __restrict sum, const double* __restrict dif, const FastTables& t, int shift,
                   double* __restrict x)
{
    double h[2][16], l[2][16];
    matrix_half(sum, t.hi_even, t.lo_even, h[0], l[0]);
    matrix_half(dif, t.hi_odd, t.lo_odd, h[1], l[1]);
    const double down = pow2(-shift), hdown = pow2(12 - shift);
    const double hup = pow2(shift - 12), rnd = pow2(shift - 1);
    double y[2][16];
    for (int p = 0; p < 2; ++p)
        for (int r = 0; r < 16; ++r) {
            const double hq = std::floor(h[p][r] * hdown);
            const double hr = h[p][r] - hq * hup;
            double v = hq + std::floor((hr * 4096.0 + l[p][r] + rnd) * down);
            v = v > 2147483647.0 ? 2147483647.0 : v;
            v = v < -2147483647.0 ? -2147483647.0 : v;
            y[p][r] = v;
        }
    for (int r = 0; r < 16; ++r) {
        x[2 * r] = y[0][r];
        x[2 * r + 1] = y[1][r];
    }
}

// Window of the ring (rows ring[0..15]) into 32 samples: each output sum is scaled by
// 2^-24, rounded down after adding a half, clamped to 16 bits; the bias of 32768
// keeps the value positive so that the truncating conversion rounds down.
// Every product (a 32-bit value times a window value below 2^17) and every sum
// (sixteen products) is an integer below 2^53, exact in doubles, so fused
// multiply-adds give the same sums in fewer steps.
#if QV_HAVE_CLONES
__attribute__((target_clones("arch=x86-64-v3", "default"), optimize("fp-contract=fast")))
#endif
void window_sums(const double* const* ring, const double* __restrict win, int16_t* __restrict o)
{
    V4 acc[8] = {};
    for (int p = 0; p < 8; ++p) {
        const double* a = ring[2 * p];
        const double* b = ring[2 * p + 1] + 32;
        const double* da = win + 64 * p;
        const double* db = da + 32;
        for (int q = 0; q < 8; ++q)
            acc[q] += load4(a + 4 * q) * load4(da + 4 * q) + load4(b + 4 * q) * load4(db + 4 * q);
    }
    double sums[32];
    std::memcpy(sums, acc, sizeof sums);
    for (int j = 0; j < 32; ++j) {
        double y = sums[j] * 0x1p-24 + 32768.5;
        y = y < 0.0 ? 0.0 : y;
        y = y > 65535.0 ? 65535.0 : y;
        o[j] = static_cast<int16_t>(static_cast<int32_t>(y) - 32768);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QV_MPA_AVX512 1
#define AVX512 __attribute__((target("avx512f,avx512dq,avx512vl")))
// (GCC 12's 512-bit intrinsics start from a deliberately undefined vector, which
// its flow analysis reports)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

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
AVX512 void push_avx512(MpaSynth* st, __m512i a, __m512i b)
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
AVX512 void matrix_avx512(MpaSynth* st, const int32_t* in, int shift)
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
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,fma"))) void
window_avx512(const MpaSynth* st, const double* win, int16_t* out, int stride)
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
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,fma"))) void window2_avx512(const MpaSynth* st,
                                                                                      const double* win, int16_t* out)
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

#pragma GCC diagnostic pop
#undef AVX512

bool have_avx512()
{
    static const bool yes = !dsp::kernels_plain() && __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    return yes;
}
bool have_avx512bw()
{
    static const bool yes = have_avx512() && __builtin_cpu_supports("avx512bw");
    return yes;
}
#endif

}  // namespace

void mpa_synth_slot(MpaSynth* st, const int32_t* in, int frac, bool half, int16_t* out, int stride)
{
    const FastTables& t = fast_tables();
#ifdef QV_MPA_AVX512
    if (have_avx512() && wide_matrix().folds) {
        matrix_avx512(st, in, frac + kCosFrac - kVecFrac);
    } else
#endif
    {
        double sum[16], dif[16];
        for (int k = 0; k < 16; ++k) {
            const double a = in[k], b = in[31 - k];
            sum[k] = a + b;
            dif[k] = a - b;
        }
        double x[32];
        matrix_vector(sum, dif, t, frac + kCosFrac - kVecFrac, x);
        push_vector(st, x);
    }
#ifdef QV_MPA_AVX512
    if (!half && (stride == 1 || stride == 2) && have_avx512bw()) {
        window_avx512(st, t.win, out, stride);
        return;
    }
#endif
    const double* ring[16];
    for (int a = 0; a < 16; ++a)
        ring[a] = st->v[(st->pos + a) & 15];
    int16_t o[32];
    window_sums(ring, t.win, o);
    const int step = half ? 2 : 1;
    for (int j = 0, k = 0; j < 32; j += step, ++k)
        out[k * stride] = o[j];
}

void mpa_synth_slot2(MpaSynth* st, const int32_t* left, const int32_t* right, int frac, int16_t* out)
{
#ifdef QV_MPA_AVX512
    if (have_avx512bw() && wide_matrix().folds) {
        const int shift = frac + kCosFrac - kVecFrac;
        matrix_avx512(&st[0], left, shift);
        matrix_avx512(&st[1], right, shift);
        window2_avx512(st, fast_tables().win, out);
        return;
    }
#endif
    mpa_synth_slot(&st[0], left, frac, false, out, 2);
    mpa_synth_slot(&st[1], right, frac, false, out + 1, 2);
}

void mpa_synth_slot_plain(MpaSynth* st, const int32_t* in, int frac, bool half, int16_t* out, int stride)
{
    static const CosMatrix mx = make_matrix();
    // Inputs: Q28 (Layers I/II) or Q22 (Layer III), below 2^31 in magnitude; the sums of
    // pairs times a Q24 cosine stay below 2^56, sixteen of them below 2^60.
    int64_t sum[16], dif[16];
    for (int k = 0; k < 16; ++k) {
        const int64_t a = in[k], b = in[31 - k];
        sum[k] = a + b;
        dif[k] = a - b;
    }
    const int shift = frac + kCosFrac - kVecFrac;
    const int64_t rnd = int64_t{1} << (shift - 1);
    int32_t x[32];
    for (int m = 0; m < 32; ++m) {
        const int64_t* src = (m & 1) ? dif : sum;
        const int32_t* c = mx.c[m];
        int64_t acc = 0;
        for (int k = 0; k < 16; ++k)
            acc += src[k] * c[k];
        x[m] = sat32((acc + rnd) >> shift);
    }
    push_vector(st, x);

    const int32_t* D = mpa_tab::kSynthWindow;
    constexpr int oshift = kVecFrac + kWinFrac - 15;
    constexpr int64_t oround = int64_t{1} << (oshift - 1);
    const int step = half ? 2 : 1;
    const double* ring[16];
    for (int a = 0; a < 16; ++a)
        ring[a] = st->v[(st->pos + a) & 15];
    for (int j = 0, o = 0; j < 32; j += step, ++o) {
        int64_t acc = 0;
        for (int p = 0; p < 8; ++p) {
            acc += static_cast<int64_t>(ring[2 * p][j]) * D[64 * p + j];
            acc += static_cast<int64_t>(ring[2 * p + 1][32 + j]) * D[64 * p + 32 + j];
        }
        out[o * stride] = clamp16((acc + oround) >> oshift);
    }
}

int mpa_synth_frame(MpaPcmBlock* pcm, const MpaFrame* f, uint32_t rate_step)
{
    if (!pcm->pcm || !pcm->synth || !f->sb)
        return -1;
    const uint32_t nch = mpa_frame_channels(f);
    const uint32_t slots = f->layer == 1 ? 12 : 36;
    const bool half = rate_step >= 256;
    const uint32_t per = half ? 16 : 32;
    pcm->channels = static_cast<uint16_t>(nch);
    pcm->half = half ? 1 : 0;
    pcm->rate = half ? f->rate / 2 : f->rate;
    pcm->length = static_cast<uint16_t>(per * slots);
    for (uint32_t t = 0; t < slots; ++t) {
        if (nch == 2 && !half) {
            mpa_synth_slot2(pcm->synth, f->sb[0][t], f->sb[1][t], 28, pcm->pcm + t * 64);
            continue;
        }
        for (uint32_t ch = 0; ch < nch; ++ch)
            mpa_synth_slot(&pcm->synth[ch], f->sb[ch][t], 28, half, pcm->pcm + t * per * nch + ch,
                           static_cast<int>(nch));
    }
    return 0;
}
