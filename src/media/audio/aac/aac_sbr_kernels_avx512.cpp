// The AVX-512 forms of the SBR kernels. Eight 64-bit lanes a step; every
// product, rounding, truncation and saturation is the plain form's, so the
// results are the same bits.
#include "media/audio/aac/aac_sbr_kernels.h"

#ifdef QV_SBR_VECTORS
#include <immintrin.h>

#include <algorithm>

#include "media/audio/aac/aac_ps_tables.h"
#include "media/audio/aac/aac_tables.h"

#define SBR_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl")))
#define SBR_FX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512cd")))
// GCC's 512-bit intrinsics start from an undefined vector that its flow
// analysis then reports; the values are all written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace aac {

namespace {

__extension__ typedef __int128 i128;

// GCC's 512-bit intrinsics start from an undefined vector that its flow
// analysis then reports; the values are all written.

struct FftVectors {
    // the twiddles of stages 3, 4, 5 (1, 2, 4 vectors from (1 << (s - 3)) - 1),
    // each value in two lanes
    alignas(64) int64_t tw_r[7][8], tw_i[7][8];
    // the DCT-IV post-rotations by size, each value in two lanes
    alignas(64) int64_t post_c[4][64], post_s[4][64];
};

const FftVectors& fft_vectors()
{
    static const FftVectors* v = [] {
        const SbrQmfTables& q = sbr_qmf_tables();
        auto* f = new FftVectors;
        for (int s = 3; s <= 5; ++s) {
            const int half = 1 << (s - 1), step = 128 >> s, o = (1 << (s - 3)) - 1;
            for (int j = 0; j < half; ++j)
                for (int c = 0; c < 2; ++c) {
                    f->tw_r[o + j / 4][2 * (j % 4) + c] = q.fft_tw[j * step][0];
                    f->tw_i[o + j / 4][2 * (j % 4) + c] = q.fft_tw[j * step][1];
                }
        }
        for (int t = 0; t < 4; ++t)
            for (int k = 0; k < 32; ++k)
                for (int c = 0; c < 2; ++c) {
                    f->post_c[t][2 * k + c] = k < (32 >> t) ? q.dct_post[t][k][0] : 0;
                    f->post_s[t][2 * k + c] = k < (32 >> t) ? q.dct_post[t][k][1] : 0;
                }
        return f;
    }();
    return *v;
}

SBR_AVX512 inline __m512i swap_pairs(__m512i v) { return _mm512_shuffle_epi32(v, static_cast<_MM_PERM_ENUM>(0x4E)); }
// The low 32 bits of each lane, sign-extended: the plain code's int32_t.
SBR_AVX512 inline __m512i trunc32(__m512i v) { return _mm512_srai_epi64(_mm512_slli_epi64(v, 32), 32); }
SBR_AVX512 inline __m512i half_up(__m512i v) { return _mm512_srai_epi64(_mm512_add_epi64(v, _mm512_set1_epi64(1)), 1); }

// The inverse FFT of 4 << (2 * (LG - 2)) points on (1 << LG) / 4 vectors.
template <int LG>
SBR_AVX512 inline void fft_regs(__m512i* v)
{
    constexpr int V = (1 << LG) / 4;
    const FftVectors& f = fft_vectors();
    // stages 1 and 2 within each vector
    const __m512i i0 = _mm512_setr_epi64(0, 1, 0, 1, 4, 5, 4, 5), i1 = _mm512_setr_epi64(2, 3, 2, 3, 6, 7, 6, 7);
    const __m512i j0 = _mm512_setr_epi64(0, 1, 2, 3, 0, 1, 2, 3), j1 = _mm512_setr_epi64(4, 5, 7, 6, 4, 5, 7, 6);
#pragma GCC unroll 8
    for (int q = 0; q < V; ++q) {
        const __m512i u = _mm512_permutexvar_epi64(i0, v[q]), w = _mm512_permutexvar_epi64(i1, v[q]);
        // x0 = a0 + a1, x1 = a0 - a1, x2 = a2 + a3, x3 = a2 - a3 (halved)
        const __m512i x = half_up(_mm512_mask_sub_epi64(_mm512_add_epi64(u, w), 0xCC, u, w));
        // x0 + x2, x1 - i x3, x0 - x2, x1 + i x3 (halved)
        const __m512i y = _mm512_permutexvar_epi64(j0, x), z = _mm512_permutexvar_epi64(j1, x);
        v[q] = trunc32(half_up(_mm512_mask_sub_epi64(_mm512_add_epi64(y, z), 0xB4, y, z)));
    }
    const __m512i round = _mm512_set1_epi64(int64_t{1} << 29);
#pragma GCC unroll 3
    for (int s = 3; s <= LG; ++s) {
        const int hv = 1 << (s - 3), o = hv - 1;
#pragma GCC unroll 8
        for (int kb = 0; kb < V; kb += 2 * hv) {
#pragma GCC unroll 4
            for (int jv = 0; jv < hv; ++jv) {
                const __m512i wr = _mm512_load_si512(f.tw_r[o + jv]), wi = _mm512_load_si512(f.tw_i[o + jv]);
                const __m512i b = v[kb + jv + hv], u = v[kb + jv];
                const __m512i a = _mm512_mul_epi32(b, wr), c = _mm512_mul_epi32(swap_pairs(b), wi);
                const __m512i t = _mm512_srai_epi64(
                    _mm512_add_epi64(_mm512_mask_sub_epi64(_mm512_add_epi64(a, c), 0x55, a, c), round), 30);
                v[kb + jv] = trunc32(half_up(_mm512_add_epi64(u, t)));
                v[kb + jv + hv] = trunc32(half_up(_mm512_sub_epi64(u, t)));
            }
        }
    }
}

template <int LG>
SBR_AVX512 void fft_inverse_avx512(int32_t (*a)[2])
{
    constexpr int V = (1 << LG) / 4;
    __m512i v[V];
    for (int q = 0; q < V; ++q)
        v[q] = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a[4 * q])));
    fft_regs<LG>(v);
    for (int q = 0; q < V; ++q)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a[4 * q]), _mm512_cvtepi64_epi32(v[q]));
}

template <int T>
SBR_AVX512 void dct4_avx512(const int32_t* x, int stride, int64_t* P)
{
    const SbrQmfTables& q = sbr_qmf_tables();
    const FftVectors& f = fft_vectors();
    constexpr int N = 64 >> T, M = N / 2, LG = 5 - T, V = M / 4;
    const int32_t(*pre)[2] = q.dct_pre[T];
    alignas(32) int32_t p[32][2];
    for (int m = 0; m < M; ++m) {
        const int64_t c = pre[m][0], s = pre[m][1];
        const int i = q.rev128[m] >> (7 - LG);
        const int64_t a0 = x[2 * m * stride], a1 = x[(N - 1 - 2 * m) * stride];
        p[i][0] = static_cast<int32_t>((a0 * c + a1 * s + (1 << 30)) >> 31);
        p[i][1] = static_cast<int32_t>((a0 * s - a1 * c + (1 << 30)) >> 31);
    }
    __m512i v[V];
    for (int k = 0; k < V; ++k)
        v[k] = _mm512_cvtepi32_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(p[4 * k])));
    fft_regs<LG>(v);
    // lanes 2k, 2k + 1 of the rotated values: P[2k] and P[N - 1 - 2k]
    const __m512i round = _mm512_set1_epi64(int64_t{1} << 29);
    __m512i r[V];
    for (int k = 0; k < V; ++k) {
        const __m512i a = _mm512_mul_epi32(v[k], _mm512_load_si512(f.post_c[T] + 8 * k));
        const __m512i c = _mm512_mul_epi32(swap_pairs(v[k]), _mm512_load_si512(f.post_s[T] + 8 * k));
        r[k] =
            _mm512_srai_epi64(_mm512_add_epi64(_mm512_mask_sub_epi64(_mm512_add_epi64(a, c), 0x55, a, c), round), 30);
    }
    // P[8k + 2i] from vector k, P[8k + 2i + 1] = P[N - 1 - 2(4(V - 1 - k) + 3 - i)] from vector V - 1 - k
    const __m512i take = _mm512_setr_epi64(0, 15, 2, 13, 4, 11, 6, 9);
    for (int k = 0; k < V; ++k)
        _mm512_storeu_si512(P + 8 * k, _mm512_permutex2var_epi64(r[k], take, r[V - 1 - k]));
}

// 2x, saturated to 32 bits, into eight values of v
SBR_AVX512 inline void put_twice(int32_t* p, __m512i x)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtsepi64_epi32(_mm512_add_epi64(x, x)));
}
SBR_AVX512 void lp64_fold_avx512(const int64_t* D, int32_t* v)
{
    const __m512i rev = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    // v[8j + i] = 2 D[32 - 8j - i]: D[25 - 8j .. 32 - 8j] turned round
    for (int j = 0; j < 4; ++j)
        put_twice(v + 8 * j, _mm512_permutexvar_epi64(rev, _mm512_loadu_si512(D + 25 - 8 * j)));
    for (int j = 0; j < 8; ++j)
        put_twice(v + 32 + 8 * j, _mm512_loadu_si512(D + 8 * j));
    // v[96 + 8j + i] = -2 D[64 - 8j - i] (0 for i = j = 0): lane 0 from the block above
    const __m512i down = _mm512_setr_epi64(8, 7, 6, 5, 4, 3, 2, 1);
    const __m512i zero = _mm512_setzero_si512();
    for (int j = 0; j < 4; ++j) {
        const __m512i lo = _mm512_loadu_si512(D + 56 - 8 * j), hi = j ? _mm512_loadu_si512(D + 64 - 8 * j) : zero;
        put_twice(v + 96 + 8 * j, _mm512_sub_epi64(zero, _mm512_permutex2var_epi64(lo, down, hi)));
    }
}
// The 8-point DCTs with the eight outputs in the lanes of one vector: the same
// 64-bit products, sums and rounding shift as the plain loops.
SBR_AVX512 void dct3_8_avx512(const int32_t* x, int64_t* out)
{
    const SbrQmfTables& q = sbr_qmf_tables();
    __m512i s = _mm512_slli_epi64(_mm512_set1_epi64(x[0]), 30);
    for (int j = 1; j < 8; ++j) {
        const __m512i c = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.cos8[j])));
        s = _mm512_add_epi64(s, _mm512_mul_epi32(_mm512_set1_epi64(x[j]), c));
    }
    _mm512_storeu_si512(out, _mm512_srai_epi64(_mm512_add_epi64(s, _mm512_set1_epi64(int64_t{1} << 32)), 33));
}
SBR_AVX512 void dct2_8_avx512(const int32_t* x, int64_t* out)
{
    const SbrQmfTables& q = sbr_qmf_tables();
    // column k of cos8 (over m): row k of its turned copy
    __m512i s = _mm512_setzero_si512();
    for (int k = 0; k < 8; ++k) {
        const __m512i c = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.cos8t[k])));
        s = _mm512_add_epi64(s, _mm512_mul_epi32(_mm512_set1_epi64(x[k]), c));
    }
    _mm512_storeu_si512(out, _mm512_srai_epi64(_mm512_add_epi64(s, _mm512_set1_epi64(int64_t{1} << 32)), 33));
}
// The DCT-II's half sums and half differences of x(k) and x(n - 1 - k), k < n/2,
// eight at a time.
SBR_AVX512 void fold_halves_avx512(const int32_t* x, int n, int32_t* a, int32_t* b)
{
    const __m512i rev = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    for (int k = 0; k < n / 2; k += 8) {
        const __m512i u = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k)));
        const __m512i w = _mm512_permutexvar_epi64(
            rev, _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + n - 8 - k))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + k),
                            _mm512_cvtepi64_epi32(_mm512_srai_epi64(_mm512_add_epi64(u, w), 1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + k),
                            _mm512_cvtepi64_epi32(_mm512_srai_epi64(_mm512_sub_epi64(u, w), 1)));
    }
}
// Eight n a step: the odd ones' Q negated, the sums rounded and shifted, and
// saturated to 32 bits as they are narrowed; the upper half written backwards.
SBR_AVX512 void complex_fold_avx512(const int64_t* P, const int64_t* Q, int N, int32_t* v)
{
    const __m512i rev = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    const int sh = N == 64 ? 0 : 1;
    const __m512i half = _mm512_set1_epi64(sh ? 1 : 0);
    const __m128i count = _mm_cvtsi32_si128(sh);
    for (int n = 0; n < N; n += 8) {
        const __m512i p = _mm512_loadu_si512(P + n);
        __m512i q = _mm512_loadu_si512(Q + n);
        q = _mm512_mask_sub_epi64(q, 0xAA, _mm512_setzero_si512(), q);
        const __m512i lo = _mm512_sra_epi64(_mm512_add_epi64(_mm512_sub_epi64(q, p), half), count);
        const __m512i hi = _mm512_sra_epi64(_mm512_add_epi64(_mm512_add_epi64(p, q), half), count);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + n), _mm512_cvtsepi64_epi32(lo));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + 2 * N - 8 - n),
                            _mm512_cvtsepi64_epi32(_mm512_permutexvar_epi64(rev, hi)));
    }
}
// Eight sums a step, rounded, shifted and saturated to 16 bits at once (a value
// held at 32 bits first is held alike at 16).
SBR_AVX512 void window_to_pcm_avx512(const int64_t* s, int n, int16_t* out)
{
    const __m512i round = _mm512_set1_epi64(int64_t{1} << (27 + kSbrScale));
    for (int j = 0; j < n; j += 8) {
        const __m512i x = _mm512_srai_epi64(_mm512_add_epi64(_mm512_loadu_si512(s + j), round), 28 + kSbrScale);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm512_cvtsepi64_epi16(x));
    }
}
// Eight bands a step (the real parts, low halves of 64-bit lanes): the
// magnitudes' OR, the shift from it, and the five sums of shifted products.
SBR_AVX512 void real_correlations_avx512(const int32_t (*xl)[32][2], int lo, int hi, int64_t (*r)[5])
{
    const __m512i cap = _mm512_set1_epi32(INT32_MAX);
    for (int p = lo; p < hi; p += 8) {
        const __mmask8 mk = static_cast<__mmask8>(hi - p >= 8 ? 0xFF : (1u << (hi - p)) - 1);
        __m512i acc = _mm512_setzero_si512();
        for (int n = 0; n < 40; ++n)
            acc = _mm512_or_si512(acc, _mm512_min_epu32(_mm512_abs_epi32(_mm512_maskz_loadu_epi64(mk, xl[n][p])), cap));
        alignas(64) uint32_t mag[16];
        alignas(64) int32_t sh[16];
        _mm512_store_si512(mag, acc);
        for (int j = 0; j < 8; ++j) {
            sh[2 * j] = mag[2 * j] == 0 ? 0 : std::max(0, 32 - clz32(mag[2 * j]) - 26);
            sh[2 * j + 1] = 0;
        }
        const __m512i shv = _mm512_load_si512(sh);
        __m512i s01 = _mm512_setzero_si512(), s02 = s01, s11 = s01, s12 = s01, s22 = s01;
        __m512i c = _mm512_srav_epi32(_mm512_maskz_loadu_epi64(mk, xl[0][p]), shv);
        __m512i b = _mm512_srav_epi32(_mm512_maskz_loadu_epi64(mk, xl[1][p]), shv);
        for (int n = 0; n < 38; ++n) {
            const __m512i a = _mm512_srav_epi32(_mm512_maskz_loadu_epi64(mk, xl[n + 2][p]), shv);
            s01 = _mm512_add_epi64(s01, _mm512_mul_epi32(a, b));
            s02 = _mm512_add_epi64(s02, _mm512_mul_epi32(a, c));
            s11 = _mm512_add_epi64(s11, _mm512_mul_epi32(b, b));
            s12 = _mm512_add_epi64(s12, _mm512_mul_epi32(b, c));
            s22 = _mm512_add_epi64(s22, _mm512_mul_epi32(c, c));
            c = b;
            b = a;
        }
        alignas(64) int64_t v[5][8];
        _mm512_store_si512(v[0], s01);
        _mm512_store_si512(v[1], s02);
        _mm512_store_si512(v[2], s11);
        _mm512_store_si512(v[3], s12);
        _mm512_store_si512(v[4], s22);
        for (int j = 0; j < 8 && p + j < hi; ++j)
            for (int i = 0; i < 5; ++i)
                r[p + j][i] = v[i][j];
    }
}

// The noise table with its first entries repeated after the last, so that
// eight consecutive entries from any start are one load.
const int16_t (*noise_wrapped())[2]
{
    static const auto* t = [] {
        auto* w = new int16_t[512 + 8][2];
        for (int i = 0; i < 512 + 8; ++i) {
            w[i][0] = kSbrNoiseTable[i & 511][0];
            w[i][1] = kSbrNoiseTable[i & 511][1];
        }
        return w;
    }();
    return t;
}

SBR_AVX512 void adjust_slot_avx512(const int32_t (*xh)[2], int32_t (*y)[2], int kx, int k2, const int64_t* g_amp,
                                   const int64_t* q_amp, const int64_t* s_amp, int64_t (*g_prev)[64],
                                   int64_t (*q_prev)[64], int hp, bool smooth, bool noise_on, int noise_index,
                                   int sine_index, bool lp)
{
    static const int kRe[4] = {1, 0, -1, 0}, kIm[4] = {0, 1, 0, -1};
    const int16_t(*noise)[2] = noise_wrapped();
    const int h1 = (hp + 1) & 3, h2 = (hp + 2) & 3, h3 = (hp + 3) & 3;
    const __m512i low32 = _mm512_set1_epi64(0xFFFFFFFF);
    const __m512i top = _mm512_set1_epi64(INT32_MAX), bottom = _mm512_set1_epi64(INT32_MIN);
    const __m512i zero = _mm512_setzero_si512();
    // lanes of odd bands (m - kx and m differ in parity when kx is odd)
    const __mmask8 odd = (kx & 1) ? 0x55 : 0xAA;
    auto smoothed = [&](const int64_t* now, int64_t(*prev)[64], int m) SBR_AVX512 {
        __m512i a = _mm512_mullo_epi64(_mm512_loadu_si512(now + m), _mm512_set1_epi64(kSbrSmooth[0]));
        a = _mm512_add_epi64(a, _mm512_mullo_epi64(_mm512_loadu_si512(prev[hp] + m), _mm512_set1_epi64(kSbrSmooth[1])));
        a = _mm512_add_epi64(a, _mm512_mullo_epi64(_mm512_loadu_si512(prev[h3] + m), _mm512_set1_epi64(kSbrSmooth[2])));
        a = _mm512_add_epi64(a, _mm512_mullo_epi64(_mm512_loadu_si512(prev[h2] + m), _mm512_set1_epi64(kSbrSmooth[3])));
        a = _mm512_add_epi64(a, _mm512_mullo_epi64(_mm512_loadu_si512(prev[h1] + m), _mm512_set1_epi64(kSbrSmooth[4])));
        return _mm512_srai_epi64(a, 15);
    };
    int m = kx;
    for (; m + 8 <= k2; m += 8) {
        const __m512i g = smooth ? smoothed(g_amp, g_prev, m) : _mm512_loadu_si512(g_amp + m);
        const __m512i q = smooth ? smoothed(q_amp, q_prev, m) : _mm512_loadu_si512(q_amp + m);
        if (_mm512_cmpgt_epi64_mask(g, top)) {
            // a gain beyond 31 bits: these bands take the 128-bit products
            sbr_adjust_range_plain(xh, y, kx, m, m + 8, g_amp, q_amp, s_amp, g_prev, q_prev, hp, smooth, noise_on,
                                   noise_index, sine_index, lp);
            continue;
        }
        _mm512_storeu_si512(g_prev[h1] + m, _mm512_loadu_si512(g_amp + m));
        _mm512_storeu_si512(q_prev[h1] + m, _mm512_loadu_si512(q_amp + m));
        const __m512i x = _mm512_loadu_si512(xh[m]);
        __m512i re = _mm512_srai_epi64(_mm512_mul_epi32(x, g), 24);
        __m512i im = _mm512_srai_epi64(_mm512_mul_epi32(_mm512_srli_epi64(x, 32), g), 24);
        const __m512i s = _mm512_loadu_si512(s_amp + m);
        const __mmask8 sine = _mm512_cmpneq_epi64_mask(s, zero);
        if (kRe[sine_index] > 0)
            re = _mm512_mask_add_epi64(re, sine, re, s);
        else if (kRe[sine_index] < 0)
            re = _mm512_mask_sub_epi64(re, sine, re, s);
        if (!lp && kIm[sine_index] != 0) {
            // + s on even bands for +1, on odd bands for -1; - s on the others
            const __mmask8 plus = kIm[sine_index] > 0 ? static_cast<__mmask8>(~odd) : odd;
            im = _mm512_mask_add_epi64(im, sine & plus, im, s);
            im = _mm512_mask_sub_epi64(im, sine & static_cast<__mmask8>(~plus), im, s);
        }
        const __mmask8 with_noise = noise_on ? static_cast<__mmask8>(~sine) & _mm512_cmpneq_epi64_mask(q, zero) : 0;
        if (with_noise) {
            const int at = (noise_index + (m - kx) + 1) & 511;
            const __m512i pairs =
                _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(noise[at])));
            const __m512i nr = _mm512_srai_epi64(_mm512_slli_epi64(pairs, 48), 48);
            re = _mm512_mask_add_epi64(re, with_noise, re, _mm512_srai_epi64(_mm512_mullo_epi64(q, nr), 15));
            if (!lp) {
                const __m512i ni = _mm512_srai_epi64(_mm512_slli_epi64(pairs, 32), 48);
                im = _mm512_mask_add_epi64(im, with_noise, im, _mm512_srai_epi64(_mm512_mullo_epi64(q, ni), 15));
            }
        }
        re = _mm512_max_epi64(_mm512_min_epi64(re, top), bottom);
        __m512i out = _mm512_and_si512(re, low32);
        if (!lp) {
            im = _mm512_max_epi64(_mm512_min_epi64(im, top), bottom);
            out = _mm512_or_si512(out, _mm512_slli_epi64(im, 32));
        }
        _mm512_storeu_si512(y[m], out);
    }
    sbr_adjust_range_plain(xh, y, kx, m, k2, g_amp, q_amp, s_amp, g_prev, q_prev, hp, smooth, noise_on, noise_index,
                           sine_index, lp);
}

// the low halves' signed values
SBR_AVX512 inline __m512i low_signed(__m512i v) { return _mm512_srai_epi64(_mm512_slli_epi64(v, 32), 32); }

// Eight bands a step, each 64-bit lane one complex value (real part in the low
// half): the plain loop's 64-bit products, sums and shifts, and its saturation.
SBR_AVX512 void hf_patch_avx512(const int32_t (*xlow)[32][2], int32_t (*xh)[64][2], int l0, int l1, int k, int p, int n,
                                const int64_t (*c)[4], bool lp)
{
    const __m512i round = _mm512_set1_epi64(1 << 27);
    for (int j = 0; j < n; j += 8) {
        const __mmask8 mk = static_cast<__mmask8>(n - j >= 8 ? 0xFF : (1u << (n - j)) - 1);
        const __m512i idx = _mm512_setr_epi64(0, 4, 8, 12, 16, 20, 24, 28);
        const long long* cb = reinterpret_cast<const long long*>(c[j]);
        const __m512i c0r = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), mk, idx, cb, 8);
        const __m512i c0i = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), mk, idx, cb + 1, 8);
        const __m512i c1r = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), mk, idx, cb + 2, 8);
        const __m512i c1i = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), mk, idx, cb + 3, 8);
        __mmask16 re_lanes = 0;  // the real halves of the bands in mk
        for (int b = 0; b < 8; ++b)
            re_lanes = static_cast<__mmask16>(re_lanes | (((mk >> b) & 1) << (2 * b)));
        for (int l = l0; l < l1; ++l) {
            const __m512i x0 = _mm512_maskz_loadu_epi64(mk, xlow[l + 2][p + j]);
            const __m512i x1 = _mm512_maskz_loadu_epi64(mk, xlow[l + 1][p + j]);
            const __m512i x2 = _mm512_maskz_loadu_epi64(mk, xlow[l][p + j]);
            __m512i re = _mm512_add_epi64(_mm512_mul_epi32(c0r, x1), _mm512_mul_epi32(c1r, x2));
            if (lp) {
                re = _mm512_add_epi64(low_signed(x0), _mm512_srai_epi64(_mm512_add_epi64(re, round), 28));
                const __m512i out = _mm512_cvtepu32_epi64(_mm512_cvtsepi64_epi32(re));
                _mm512_mask_storeu_epi32(xh[l + 2][k + j], re_lanes, out);
                continue;
            }
            const __m512i x1i = _mm512_srli_epi64(x1, 32), x2i = _mm512_srli_epi64(x2, 32);
            re = _mm512_sub_epi64(re, _mm512_add_epi64(_mm512_mul_epi32(c0i, x1i), _mm512_mul_epi32(c1i, x2i)));
            __m512i im = _mm512_add_epi64(_mm512_add_epi64(_mm512_mul_epi32(c0r, x1i), _mm512_mul_epi32(c0i, x1)),
                                          _mm512_add_epi64(_mm512_mul_epi32(c1r, x2i), _mm512_mul_epi32(c1i, x2)));
            re = _mm512_add_epi64(low_signed(x0), _mm512_srai_epi64(_mm512_add_epi64(re, round), 28));
            im = _mm512_add_epi64(_mm512_srai_epi64(x0, 32), _mm512_srai_epi64(_mm512_add_epi64(im, round), 28));
            const __m512i out =
                _mm512_or_si512(_mm512_cvtepu32_epi64(_mm512_cvtsepi64_epi32(re)),
                                _mm512_slli_epi64(_mm512_cvtepu32_epi64(_mm512_cvtsepi64_epi32(im)), 32));
            _mm512_mask_storeu_epi64(xh[l + 2][k + j], mk, out);
        }
    }
}

// Eight bands a step: the magnitudes' OR (|INT32_MIN| held at INT32_MAX), the
// shift from it, and the sums of the shifted squares.
SBR_AVX512 void band_energies_avx512(const int32_t (*xh)[64][2], int l0, int l1, int kx, int k2, int64_t* sum,
                                     int* shift)
{
    const __m512i cap = _mm512_set1_epi32(INT32_MAX);
    for (int m = kx; m < k2; m += 8) {
        const __mmask8 mk = static_cast<__mmask8>(k2 - m >= 8 ? 0xFF : (1u << (k2 - m)) - 1);
        __m512i acc = _mm512_setzero_si512();
        for (int l = l0; l < l1; ++l)
            acc = _mm512_or_si512(acc, _mm512_min_epu32(_mm512_abs_epi32(_mm512_maskz_loadu_epi64(mk, xh[l][m])), cap));
        acc = _mm512_or_si512(acc, _mm512_shuffle_epi32(acc, static_cast<_MM_PERM_ENUM>(0xB1)));
        alignas(64) uint32_t mag[16];
        alignas(64) int32_t sh[16];
        _mm512_store_si512(mag, acc);
        for (int j = 0; j < 8; ++j) {
            const int s = mag[2 * j] == 0 ? 0 : std::max(0, 32 - clz32(mag[2 * j]) - 27);
            sh[2 * j] = sh[2 * j + 1] = s;
        }
        const __m512i shv = _mm512_load_si512(sh);
        __m512i s = _mm512_setzero_si512();
        for (int l = l0; l < l1; ++l) {
            const __m512i x = _mm512_srav_epi32(_mm512_maskz_loadu_epi64(mk, xh[l][m]), shv);
            const __m512i xi = _mm512_srli_epi64(x, 32);
            s = _mm512_add_epi64(s, _mm512_add_epi64(_mm512_mul_epi32(x, x), _mm512_mul_epi32(xi, xi)));
        }
        _mm512_mask_storeu_epi64(sum + m, mk, s);
        for (int j = 0; j < 8 && m + j < k2; ++j)
            shift[m + j] = sh[2 * j];
    }
}

// Eight Fx values: mantissas and exponents each in 64-bit lanes, with the
// scalar operations' exact integer steps. Quotients start from a table and
// one Newton step and are then corrected to the exact integers, all in integer
// lanes (digit-by-digit forms cost 40 % of the HE-AAC decoding).
struct FxV {
    __m512i m, e;
};

SBR_FX512 inline FxV fxv_load(const Fx* p, __mmask8 k)
{
    const __m512i v = _mm512_maskz_loadu_epi64(k, p);
    return {_mm512_srai_epi64(_mm512_slli_epi64(v, 32), 32), _mm512_srai_epi64(v, 32)};
}
SBR_FX512 inline void fxv_store(Fx* p, __mmask8 k, FxV a)
{
    const __m512i v = _mm512_or_si512(_mm512_and_si512(a.m, _mm512_set1_epi64(0xFFFFFFFF)), _mm512_slli_epi64(a.e, 32));
    _mm512_mask_storeu_epi64(p, k, v);
}
SBR_FX512 inline FxV fxv_zero() { return {_mm512_setzero_si512(), _mm512_set1_epi64(kFxZeroExp)}; }
SBR_FX512 inline FxV fxv_blend(__mmask8 k, FxV a, FxV b)
{
    return {_mm512_mask_blend_epi64(k, a.m, b.m), _mm512_mask_blend_epi64(k, a.e, b.e)};
}
SBR_FX512 inline FxV fxv_set(Fx a) { return {_mm512_set1_epi64(a.m), _mm512_set1_epi64(a.e)}; }

// fx_norm: the top bit of |v| to bit 29
SBR_FX512 inline FxV fxv_norm(__m512i v, __m512i e)
{
    const __m512i sh = _mm512_sub_epi64(_mm512_set1_epi64(34), _mm512_lzcnt_epi64(_mm512_abs_epi64(v)));
    const __mmask8 right = _mm512_cmpgt_epi64_mask(sh, _mm512_setzero_si512());
    const __m512i m = _mm512_mask_blend_epi64(right, _mm512_sllv_epi64(v, _mm512_sub_epi64(_mm512_setzero_si512(), sh)),
                                              _mm512_srav_epi64(v, sh));
    const FxV r{_mm512_srai_epi64(_mm512_slli_epi64(m, 32), 32), _mm512_add_epi64(e, sh)};
    return fxv_blend(_mm512_test_epi64_mask(v, v), fxv_zero(), r);
}

SBR_FX512 inline FxV fxv_mul(FxV a, FxV b)
{
    const __mmask8 nz = _mm512_test_epi64_mask(a.m, a.m) & _mm512_test_epi64_mask(b.m, b.m);
    return fxv_blend(nz, fxv_zero(), fxv_norm(_mm512_mul_epi32(a.m, b.m), _mm512_add_epi64(a.e, b.e)));
}

// Reciprocals 2^59 / d for d in [2^29, 2^30]: entry i for the d whose bits
// 28..25 read i, at the middle of its range (2^35 / (33 + 2 i)).
struct RecipTable {
    alignas(64) int64_t y[16];
};
constexpr RecipTable make_recip_table()
{
    RecipTable t{};
    for (int i = 0; i < 16; ++i)
        t.y[i] = static_cast<int64_t>(((uint64_t{1} << 36) / static_cast<uint64_t>(33 + 2 * i) + 1) / 2);
    return t;
}
constexpr RecipTable kRecip = make_recip_table();

// One digit of 16 bits of a long division by d in [2^29, 2^30] (y its
// reciprocal within 2^12 of 2^59 / d): x < 2^31 gives floor(x 2^16 / d) and
// the remainder. The estimate x y 2^-43 is off by less than one, so one step
// each way makes it exact.
SBR_FX512 inline __m512i div_digit(__m512i x, __m512i d, __m512i y, __m512i* rem)
{
    const __m512i one = _mm512_set1_epi64(1);
    __m512i q = _mm512_srli_epi64(_mm512_mul_epu32(x, y), 43);
    __m512i r = _mm512_sub_epi64(_mm512_slli_epi64(x, 16), _mm512_mul_epu32(q, d));
    const __mmask8 over = _mm512_cmplt_epi64_mask(r, _mm512_setzero_si512());
    q = _mm512_mask_sub_epi64(q, over, q, one);
    r = _mm512_mask_add_epi64(r, over, r, d);
    const __mmask8 under = _mm512_cmpge_epi64_mask(r, d);
    q = _mm512_mask_add_epi64(q, under, q, one);
    *rem = _mm512_mask_sub_epi64(r, under, r, d);
    return q;
}

// floor(n 2^32 / d) for n <= 2^30 and d in [2^29, 2^30]
SBR_FX512 inline __m512i div_q32(__m512i n, __m512i d)
{
    // y = 2^59 / d from the table (within 2^-6) and two Newton steps
    // y + y (2^59 - d y) / 2^59 (within 2^-24)
    const __m512i idx =
        _mm512_min_epu64(_mm512_sub_epi64(_mm512_srli_epi64(d, 25), _mm512_set1_epi64(16)), _mm512_set1_epi64(15));
    __m512i y = _mm512_permutex2var_epi64(_mm512_load_si512(kRecip.y), idx, _mm512_load_si512(kRecip.y + 8));
    for (int k = 0; k < 2; ++k) {
        const __m512i e = _mm512_sub_epi64(_mm512_set1_epi64(int64_t{1} << 59), _mm512_mul_epu32(d, y));
        y = _mm512_add_epi64(y, _mm512_srai_epi64(_mm512_mul_epi32(y, _mm512_srai_epi64(e, 29)), 30));
    }
    __m512i r;
    const __m512i hi = div_digit(n, d, y, &r);
    const __m512i lo = div_digit(r, d, y, &r);
    return _mm512_add_epi64(_mm512_slli_epi64(hi, 16), lo);
}

// Lanes `odd` of out again by the scalar quotient (values outside
// the normalised range, which the decoder does not make).
__attribute__((noinline, cold)) void scalar_lanes(unsigned odd, const Fx* a, const Fx* b, Fx* out)
{
    for (int j = 0; j < 8; ++j)
        if ((odd >> j) & 1)
            out[j] = fx_div(a[j], b[j]);
}
SBR_FX512 inline FxV fxv_scalar_lanes(__mmask8 odd, FxV out, FxV a, FxV b)
{
    if (odd == 0)
        return out;
    Fx xa[8], xb[8], xo[8];
    fxv_store(xa, 0xFF, a);
    fxv_store(xb, 0xFF, b);
    fxv_store(xo, 0xFF, out);
    scalar_lanes(odd, xa, xb, xo);
    return fxv_load(xo, 0xFF);
}

SBR_FX512 __attribute__((always_inline)) inline FxV fxv_div(FxV a, FxV b)
{
    const __m512i zero = _mm512_setzero_si512();
    const __m512i an = _mm512_abs_epi64(a.m), ad = _mm512_abs_epi64(b.m);
    // normalised operands: |a.m| <= 2^30, |b.m| in [2^29, 2^30]
    const __mmask8 ok = _mm512_cmple_epi64_mask(an, _mm512_set1_epi64(int64_t{1} << 30)) &
                        _mm512_cmpge_epi64_mask(ad, _mm512_set1_epi64(int64_t{1} << 29)) &
                        _mm512_cmple_epi64_mask(ad, _mm512_set1_epi64(int64_t{1} << 30));
    __m512i q = div_q32(an, _mm512_mask_mov_epi64(_mm512_set1_epi64(int64_t{1} << 29), ok, ad));
    const __mmask8 neg = _mm512_cmplt_epi64_mask(_mm512_xor_si512(a.m, b.m), zero);
    q = _mm512_mask_sub_epi64(q, neg, zero, q);
    FxV out = fxv_norm(q, _mm512_sub_epi64(_mm512_sub_epi64(a.e, b.e), _mm512_set1_epi64(32)));
    // a zero divisor: a huge value of the dividend's sign; a zero dividend: zero
    const __mmask8 bz = _mm512_testn_epi64_mask(b.m, b.m), az = _mm512_testn_epi64_mask(a.m, a.m);
    const __m512i big = _mm512_mask_blend_epi64(_mm512_cmplt_epi64_mask(a.m, zero), _mm512_set1_epi64(1 << 29),
                                                _mm512_set1_epi64(-(1 << 29)));
    out = fxv_blend(bz, out, FxV{big, _mm512_set1_epi64(4000)});
    out = fxv_blend(az, out, fxv_zero());
    return fxv_scalar_lanes(static_cast<__mmask8>(~ok & ~az & ~bz), out, a, b);
}

SBR_FX512 inline FxV fxv_add(FxV a, FxV b)
{
    // the larger exponent first (a when equal)
    const __mmask8 swap = _mm512_cmplt_epi64_mask(a.e, b.e);
    const FxV x = fxv_blend(swap, a, b), y = fxv_blend(swap, b, a);
    const __m512i d = _mm512_sub_epi64(x.e, y.e);
    const __m512i xs = _mm512_slli_epi64(x.m, 32);
    const __m512i ys =
        _mm512_maskz_srav_epi64(_mm512_cmplt_epi64_mask(d, _mm512_set1_epi64(62)), _mm512_slli_epi64(y.m, 32), d);
    FxV out = fxv_norm(_mm512_add_epi64(xs, ys), _mm512_sub_epi64(x.e, _mm512_set1_epi64(32)));
    out = fxv_blend(_mm512_testn_epi64_mask(b.m, b.m), out, a);
    return fxv_blend(_mm512_testn_epi64_mask(a.m, a.m), out, b);
}

// a < b for non-negative values
SBR_FX512 inline __mmask8 fxv_less(FxV a, FxV b)
{
    const __mmask8 az = _mm512_testn_epi64_mask(a.m, a.m), bz = _mm512_testn_epi64_mask(b.m, b.m);
    const __mmask8 gt0 = _mm512_cmpgt_epi64_mask(b.m, _mm512_setzero_si512());
    const __mmask8 ord =
        _mm512_cmplt_epi64_mask(a.e, b.e) | (_mm512_cmpeq_epi64_mask(a.e, b.e) & _mm512_cmplt_epi64_mask(a.m, b.m));
    return static_cast<__mmask8>((az & gt0) | (~az & ~bz & ord));
}

SBR_FX512 inline __mmask8 lanes(int left) { return static_cast<__mmask8>(left >= 8 ? 0xFF : (1u << left) - 1); }
inline __mmask8 flags(const uint8_t* p, __mmask8 k)
{
    unsigned f = 0;
    for (int j = 0; j < 8; ++j)
        if (((k >> j) & 1) && p[j])
            f |= 1u << j;
    return static_cast<__mmask8>(f);
}

SBR_FX512 void gains_avx512(int kx, int k2, const Fx* Ec, const Fx* Eo, const Fx* Q, const uint8_t* any,
                            const uint8_t* sine, bool noise_on, Fx one, Fx* G, Fx* QM, Fx* SM)
{
    const FxV unit = fxv_set(fx_pow2(0)), onev = fxv_set(one);
    for (int m = kx; m < k2; m += 8) {
        const __mmask8 k = lanes(k2 - m);
        const FxV eo = fxv_load(Eo + m, k), q = fxv_load(Q + m, k);
        const FxV q1 = fxv_add(unit, q);
        const FxV ecur1 = fxv_add(onev, fxv_load(Ec + m, k));
        const FxV eoq = fxv_mul(eo, q);
        const __mmask8 a = flags(any + m, k);
        const FxV num = fxv_blend(a, eo, eoq);
        const FxV den = noise_on ? fxv_mul(ecur1, q1) : fxv_blend(a, ecur1, fxv_mul(ecur1, q1));
        fxv_store(G + m, k, fxv_div(num, den));
        fxv_store(QM + m, k, fxv_div(eoq, q1));
        fxv_store(SM + m, k, fxv_blend(flags(sine + m, k), fxv_zero(), fxv_div(eo, q1)));
    }
}

SBR_FX512 void limit_gains_avx512(int kx, int k2, const Fx* gmax, const uint8_t* on, Fx* G, Fx* QM)
{
    for (int m = kx; m < k2; m += 8) {
        const __mmask8 k = lanes(k2 - m);
        const FxV gm = fxv_load(gmax + m, k), g = fxv_load(G + m, k);
        const __mmask8 cut = static_cast<__mmask8>(flags(on + m, k) & fxv_less(gm, g));
        if (!cut)
            continue;
        const FxV qm = fxv_load(QM + m, k);
        fxv_store(QM + m, cut, fxv_mul(qm, fxv_div(gm, g)));
        fxv_store(G + m, cut, gm);
    }
}

SBR_FX512 void fx_mul_avx512(int kx, int k2, const Fx* a, const Fx* b, Fx* out)
{
    for (int m = kx; m < k2; m += 8) {
        const __mmask8 k = lanes(k2 - m);
        fxv_store(out + m, k, fxv_mul(fxv_load(a + m, k), fxv_load(b + m, k)));
    }
}

void fft_any_avx512(int32_t (*a)[2], int log2n)
{
    switch (log2n) {
    case 2: return fft_inverse_avx512<2>(a);
    case 3: return fft_inverse_avx512<3>(a);
    case 4: return fft_inverse_avx512<4>(a);
    case 5: return fft_inverse_avx512<5>(a);
    default: return sbr_fft_inverse_plain(a, log2n);
    }
}

void dct4_any_avx512(const int32_t* x, int stride, int t, int64_t* P)
{
    switch (t) {
    case 0: return dct4_avx512<0>(x, stride, P);
    case 1: return dct4_avx512<1>(x, stride, P);
    case 2: return dct4_avx512<2>(x, stride, P);
    case 3: return dct4_avx512<3>(x, stride, P);
    default: return sbr_dct4_plain(x, stride, t, P);
    }
}

// The real banks' DCTs split as the plain ones are, on the forms above.
template <int n>
void dct3_avx512(const int32_t* x, int64_t* out)
{
    if constexpr (n == 8) {
        dct3_8_avx512(x, out);
    } else {
        constexpr int h = n / 2;
        int32_t ev[h], od[h];
        int64_t e[h], o[h];
        for (int j = 0; j < h; ++j) {
            ev[j] = x[2 * j];
            od[j] = x[2 * j + 1];
        }
        dct3_avx512<h>(ev, e);
        dct4_any_avx512(od, 1, n == 32 ? 2 : 3, o);
        for (int k = 0; k < h; ++k) {
            out[k] = (e[k] + o[k]) >> 1;
            out[n - 1 - k] = (e[k] - o[k]) >> 1;
        }
    }
}

template <int n>
void dct2_avx512(const int32_t* x, int64_t* out)
{
    if constexpr (n == 8) {
        dct2_8_avx512(x, out);
    } else {
        constexpr int h = n / 2;
        int32_t a[h], b[h];
        int64_t e[h], o[h];
        fold_halves_avx512(x, n, a, b);
        dct2_avx512<h>(a, e);
        dct4_any_avx512(b, 1, n == 64 ? 1 : n == 32 ? 2 : 3, o);
        for (int m = 0; m < h; ++m) {
            out[2 * m] = e[m];
            out[2 * m + 1] = o[m];
        }
    }
}

void dct2_64_avx512(const int32_t* x, int64_t* out) { dct2_avx512<64>(x, out); }
void dct3_32_avx512(const int32_t* x, int64_t* out) { dct3_avx512<32>(x, out); }

// ---------------------------------------------------- parametric stereo

#define PS_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl")))

// Four complex values as eight 64-bit lanes (re, im, re, im, ...).
PS_AVX512 inline __m512i load4(const int32_t* p)
{
    return _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
// The first values of four (the lanes of `k`), the rest zero.
PS_AVX512 inline __m512i load4_masked(__mmask8 k, const int32_t* p)
{
    return _mm512_cvtepi32_epi64(_mm256_maskz_loadu_epi32(k, p));
}
// Stores lanes that hold 32-bit values.
PS_AVX512 inline void store4(int32_t* p, __m512i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtepi64_epi32(v));
}
// Stores lanes saturated to 32 bits (sat32).
PS_AVX512 inline void store4_sat(int32_t* p, __m512i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtsepi64_epi32(v));
}
PS_AVX512 inline __m512i sat32v(__m512i v)
{
    return _mm512_max_epi64(_mm512_min_epi64(v, _mm512_set1_epi64(INT32_MAX)), _mm512_set1_epi64(INT32_MIN));
}
// mulq30 of lanes holding 32-bit values, and of any 64-bit lanes.
PS_AVX512 inline __m512i mulq30_32(__m512i a, __m512i b)
{
    return _mm512_srai_epi64(_mm512_add_epi64(_mm512_mul_epi32(a, b), _mm512_set1_epi64(int64_t{1} << 29)), 30);
}
PS_AVX512 inline __m512i mulq30_64(__m512i a, __m512i b)
{
    return _mm512_srai_epi64(_mm512_add_epi64(_mm512_mullo_epi64(a, b), _mm512_set1_epi64(int64_t{1} << 29)), 30);
}
// x e^(i a) with each of the four products rounded: re = mulq30(xr, c) -
// mulq30(xi, s), im = mulq30(xr, s) + mulq30(xi, c); x in 32 bits.
PS_AVX512 inline __m512i cmul_q30(__m512i x, __m512i c, __m512i s)
{
    const __m512i a = mulq30_32(x, c);
    const __m512i b = mulq30_32(_mm512_shuffle_epi32(x, static_cast<_MM_PERM_ENUM>(0x4E)), s);
    return _mm512_mask_sub_epi64(_mm512_add_epi64(a, b), 0x55, a, b);
}

// Four complex 16-bit delay words at block shift `sh` as eight 64-bit lanes
// of their values (ps_sample), and back (ps_word: rounded, saturated).
PS_AVX512 inline __m512i load4_words(const int16_t* p, __m128i sh)
{
    const __m512i w = _mm512_cvtepi16_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return sat32v(_mm512_sll_epi64(w, sh));
}
PS_AVX512 inline void store4_words(int16_t* p, __m512i v, __m128i sh, __m512i half)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm512_cvtsepi64_epi16(_mm512_sra_epi64(_mm512_add_epi64(v, half), sh)));
}

PS_AVX512 void allpass_avx512(const int32_t (*sub)[2], int16_t (*pre)[2], int16_t (*const links[3])[2], int sh, int n,
                              int32_t (*dec)[2])
{
    const PsTables& t = ps_tables();
    const __m128i count = _mm_cvtsi32_si128(sh);
    const __m512i half = _mm512_set1_epi64((int64_t{1} << sh) >> 1);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m512i x = load4_words(pre[i], count);
        store4_words(pre[i], load4(sub[i]), count, half);
        __m512i v = cmul_q30(x, load4(t.phi_c[i]), load4(t.phi_s[i]));  // up to 33 bits
        for (int m = 0; m < 3; ++m) {
            const __m512i ag = load4(t.ag2[m][i]);
            const __m512i q = cmul_q30(load4_words(links[m][i], count), load4(t.q_c[m][i]), load4(t.q_s[m][i]));
            const __m512i out = _mm512_sub_epi64(q, mulq30_64(ag, v));
            store4_words(links[m][i], _mm512_add_epi64(v, mulq30_64(ag, out)), count, half);
            v = sat32v(out);
        }
        store4(dec[i], v);
    }
    ps_allpass_range_plain(sub, pre, links, sh, i, n, dec);
}

// mulq14 of lanes holding 32-bit values.
PS_AVX512 inline __m512i mulq14_32(__m512i a, __m512i b)
{
    return _mm512_srai_epi64(_mm512_add_epi64(_mm512_mul_epi32(a, b), _mm512_set1_epi64(int64_t{1} << 13)), 14);
}

PS_AVX512 void mix_avx512(const int32_t (*sub)[2], const int32_t (*dec)[2], const int32_t* gain, const int16_t (*h)[4],
                          int n, int32_t (*left)[2], int32_t (*right)[2])
{
    const PsTables& t = ps_tables();
    // each sub-band's gain and coefficients, twice over
    alignas(32) int32_t g2[kPsSubbands + 3][2], h2[4][kPsSubbands + 3][2];
    for (int i = 0; i < n; ++i) {
        const int b = t.band_of[i];
        g2[i][0] = g2[i][1] = gain[b];
        for (int j = 0; j < 4; ++j)
            h2[j][i][0] = h2[j][i][1] = h[b][j];
    }
    for (int i = 0; i < n; i += 4) {
        const __mmask8 k = static_cast<__mmask8>(n - i >= 4 ? 0xFF : (1u << (2 * (n - i))) - 1);
        const __m512i x = load4_masked(k, sub[i]);
        const __m512i d =
            sat32v(_mm512_srai_epi64(_mm512_mul_epi32(load4_masked(k, dec[i]), load4_masked(k, g2[i])), 15));
        const __m512i l =
            _mm512_add_epi64(mulq14_32(load4_masked(k, h2[0][i]), x), mulq14_32(load4_masked(k, h2[2][i]), d));
        const __m512i r =
            _mm512_add_epi64(mulq14_32(load4_masked(k, h2[1][i]), x), mulq14_32(load4_masked(k, h2[3][i]), d));
        _mm256_mask_storeu_epi32(left[i], k, _mm512_cvtsepi64_epi32(l));
        _mm256_mask_storeu_epi32(right[i], k, _mm512_cvtsepi64_epi32(r));
    }
}

#undef PS_AVX512

}  // namespace

void sbr_kernels_avx512(SbrKernels* k)
{
    k->fft_inverse = fft_any_avx512;
    k->dct4 = dct4_any_avx512;
    k->dct2_64 = dct2_64_avx512;
    k->dct3_32 = dct3_32_avx512;
    k->window_to_pcm = window_to_pcm_avx512;
    k->complex_fold = complex_fold_avx512;
    k->lp64_fold = lp64_fold_avx512;
    k->adjust_slot = adjust_slot_avx512;
    k->hf_patch = hf_patch_avx512;
    k->real_correlations = real_correlations_avx512;
    k->band_energies = band_energies_avx512;
    k->ps_allpass = allpass_avx512;
    k->ps_mix = mix_avx512;
    // the block floating point counts leading zeros in the vector unit
    if (!__builtin_cpu_supports("avx512cd"))
        return;
    k->gains = gains_avx512;
    k->limit_gains = limit_gains_avx512;
    k->fx_mul = fx_mul_avx512;
}

}  // namespace aac
#pragma GCC diagnostic pop
#else
namespace aac {
void sbr_kernels_avx512(SbrKernels*) {}
}  // namespace aac
#endif
