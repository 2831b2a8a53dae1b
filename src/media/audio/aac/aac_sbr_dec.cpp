#include "media/audio/aac/aac_sbr_dec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(QV_NO_CLONES)
#define QV_SBR_AVX2 1
#define QV_SBR_AVX512 1
#include <immintrin.h>
#endif

#include "media/audio/aac/aac_alloc.h"
#include "media/audio/aac/aac_core.h"
#include "media/audio/aac/aac_fixp.h"
#include "media/audio/aac/aac_ps.h"
#include "media/audio/aac/aac_sbr.h"
#include "media/audio/aac/aac_tables.h"

namespace aac {

namespace {

// QMF subband samples are held as the standard's values times 2^kScale in
// 32 bits: a full-scale 16-bit input gives at most 2^22 before scaling, so
// the generated and adjusted high band keeps three bits of margin.
constexpr int kScale = 6;
constexpr int kHist = 288;  // analysis input history
// Input kept for analysing the last 16 slots of a frame again when a channel
// changes between the real (stereo core) and the complex (mono core) subband
// domain: the 8 carried slots and the 10 that the synthesis delay line holds.
constexpr int kHistLong = kHist + 16 * 32;
constexpr int kLowSlots = 40;  // 8 previous slots + 32 new
constexpr int kYSlots = 40;
// A synthesis delay line holds its 20 * bands values at the top of a buffer at
// the start of a frame; each slot writes its new values below the previous ones,
// and the line is moved back up once per frame.
constexpr int kVState = 1280;
constexpr int kVLen = kVState + 32 * 128;

__extension__ typedef __int128 i128;

// The modulations run as complex inverse FFTs (64 or 128 points) between a
// pre- and a post-rotation; all rotations Q30.
struct QmfTables {
    int32_t fft_tw[64][2];  // e^(+i 2 pi j / 128)
    uint8_t rev64[64], rev128[128];
    int32_t ana_pre[64][2];   // e^(i pi n / 64)
    int32_t ana_post[32][2];  // e^(-i pi (k + 1/2) / 128)
    // DCT-IVs of N = 64 >> t points, each an N/2-point FFT:
    // e^(i pi (4m + 1) / 4N) before, e^(i pi k / N) after.
    int32_t dct_pre[4][32][2], dct_post[4][32][2];
    // cos(pi j (2k + 1) / 16), Q30: the 8-point DCT-II and DCT-III
    int32_t cos8[8][8];
    int32_t cos8t[8][8];  // the same turned: cos8t[k][j] = cos8[j][k]
    // e^(i pi (k + 1/2) 95.5 / 64): the real 32-band synthesis through the complex one
    int32_t lp32_rot[32][2];
    // e^(i pi (k + 1/2) 191 / 128): the same for 64 bands
    int32_t lp64_rot[64][2];
    int32_t win[640];       // prototype, Q28
    int32_t win_half[320];  // every second value: 32-band synthesis
    int32_t win_ana[320];   // every second value of the Q31 prototype: analysis
};

const QmfTables& qmf_tables()
{
    static QmfTables* t = [] {
        auto* q = new QmfTables;
        const double pi = 3.14159265358979323846;
        auto q30 = [](double v) { return static_cast<int32_t>(std::lround(v * 1073741824.0)); };
        auto put = [&](int32_t* d, double a) {
            d[0] = q30(std::cos(a));
            d[1] = q30(std::sin(a));
        };
        for (int j = 0; j < 64; ++j)
            put(q->fft_tw[j], 2.0 * pi * j / 128.0);
        for (int i = 0; i < 128; ++i) {
            int r = 0;
            for (int b = 0; b < 7; ++b)
                r |= ((i >> b) & 1) << (6 - b);
            q->rev128[i] = static_cast<uint8_t>(r);
            if (i < 64)
                q->rev64[i] = static_cast<uint8_t>(r >> 1);
        }
        for (int n = 0; n < 64; ++n)
            put(q->ana_pre[n], pi * n / 64.0);
        for (int k = 0; k < 32; ++k)
            put(q->ana_post[k], -pi * (k + 0.5) / 128.0);
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 8; ++k)
                q->cos8t[k][j] = q->cos8[j][k] = q30(std::cos(pi * j * (2 * k + 1) / 16.0));
        for (int k = 0; k < 32; ++k)
            put(q->lp32_rot[k], pi * (k + 0.5) * 95.5 / 64.0);
        for (int k = 0; k < 64; ++k)
            put(q->lp64_rot[k], pi * (k + 0.5) * 191.0 / 128.0);
        for (int t = 0; t < 4; ++t) {
            const int n = 64 >> t;
            for (int m = 0; m < n / 2; ++m) {
                put(q->dct_pre[t][m], pi * (4 * m + 1) / (4.0 * n));
                put(q->dct_post[t][m], pi * m / n);
            }
        }
        for (int i = 0; i < 640; ++i)
            q->win[i] = (kSbrQmfWindow[i] + 4) >> 3;
        for (int i = 0; i < 320; ++i) {
            q->win_half[i] = q->win[2 * i];
            q->win_ana[i] = kSbrQmfWindow[2 * i];
        }
        return q;
    }();
    return *t;
}

// Previous-frame values a channel keeps for delta decoding and concealment.
struct SbrPrev {
    int16_t env[48];  // last envelope at high resolution
    int16_t noise[5];
    int invf[5];
    int amp_res;
    int last_border;  // t_E[L_E] in time slots (16 initially)
    int coupling;
    int la_at_end;     // l_A was the last envelope
    uint8_t sine[64];  // sinusoid of the last envelope, per QMF band
};

struct SbrChan {
    int16_t hist[kHistLong];  // the last input samples
    int32_t xlow[kLowSlots][32][2];
    int32_t y[kYSlots][64][2];
    int32_t v[2][kVLen];  // synthesis delay lines ([1]: the PS right channel)
    SbrPrev prev;
    int32_t bw[5];          // chirp factors, Q31
    int64_t g_prev[4][64];  // gains of the last four slots (a ring), Q24
    int64_t q_prev[4][64];  // noise levels of the last four slots
    int hist_pos;
    int hist_valid;
    int noise_index, sine_index;
    int carry_kx;
    int adj_end;  // last border (time slots) of the frame last adjusted into y
    int lp;       // subband domain of the carried slots: 1 real, 0 complex, -1 none
};

constexpr int32_t kNewBw[4] = {0, 1610612736, 1932735283, 2104533975};  // 0.75 for mode 1; 0.6 by rule
constexpr int32_t kBw06 = 1288490189;
constexpr int32_t kBwMin = 33554432;                             // 1/64
constexpr int32_t kBwMax = 2139095040;                           // 0.99609375
constexpr int32_t kSmooth[5] = {10923, 9880, 7149, 3774, 1042};  // Q15, sum 32768

}  // namespace

struct SbrDecoder {
    SbrParser parser;
    PsFrame ps_frame;
    PsState* ps;
    int32_t core_rate;
    int bands;  // 64, or 32 for output at the core rate
    int prev_error;
    int concealed;
    int valid;  // tables and patches usable
    int n_patches;
    int patch_count[6], patch_start[6];
    int lim[32], n_lim, lim_mode;  // limiter band borders: at most the low bands' and the patches'
    int kx;                        // first SBR band of the frame (32 without SBR data)
    int prev_kx;
    int ps_active;
    int prev_core_ch;  // channels processed in the last frame (0: none yet)
    int band_limit;    // bands synthesised (64: all)
    SbrChan ch[2];
    int32_t xh[kLowSlots][64][2];
    int16_t in[kHist + 1024];
    int32_t slot_l[64][2], slot_r[64][2];
    int32_t deg[64];          // aliasing degrees of the real path's high bands, Q15
    int32_t redo[16][32][2];  // the last 16 slots analysed again in the other domain
};

namespace {

int rate_index_of(int32_t rate)
{
    for (int i = 0; i < 12; ++i)
        if (kSampleRates[i] == rate)
            return i;
    return -1;
}

}  // namespace

// ---------------------------------------------------------------- QMF banks

// The window sums of the two banks, the plain loops and their AVX2 forms (four
// 64-bit sums a step, the same products and the same sums, so the same bits).
// The analysis: u(n) = sum_j x(-n - 64 j) w(n + 64 j) over five taps, x at x(0)
// read backwards. The synthesis: s(j) = sum_i va(j) wa(j) + vb(j) wb(j) over
// five pairs of the delay line's blocks.
void sbr_analysis_window_plain(const int16_t* x, const int32_t* w, int64_t* u)
{
    for (int n = 0; n < 64; ++n)
        u[n] = 0;
    for (int j = 0; j < 5; ++j) {
        const int16_t* xj = x - 64 * j;
        const int32_t* wj = w + 64 * j;
        for (int n = 0; n < 64; ++n)
            u[n] += static_cast<int64_t>(xj[-n]) * wj[n];
    }
}

void sbr_synthesis_window_plain(const int32_t* v, const int32_t* w, int bands, int64_t* s)
{
    const int n2 = 2 * bands;
    for (int j = 0; j < bands; ++j)
        s[j] = 0;
    for (int i = 0; i < 5; ++i) {
        const int32_t* va = v + 2 * n2 * i;
        const int32_t* vb = va + 3 * bands;
        const int32_t* wa = w + 2 * bands * i;
        const int32_t* wb = wa + bands;
        for (int j = 0; j < bands; ++j)
            s[j] += static_cast<int64_t>(va[j]) * wa[j] + static_cast<int64_t>(vb[j]) * wb[j];
    }
}

#ifdef QV_SBR_AVX2
namespace {

__attribute__((target("avx2"))) inline __m256i widen32(const int32_t* p)
{
    return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) void analysis_window_avx2(const int16_t* x, const int32_t* w, int64_t* u)
{
    for (int n = 0; n < 64; n += 4) {
        __m256i acc = _mm256_setzero_si256();
        for (int j = 0; j < 5; ++j) {
            // x(-n - 3 - 64 j) .. x(-n - 64 j), turned round to run with n
            const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x - 64 * j - n - 3));
            const __m256i xs = _mm256_permute4x64_epi64(_mm256_cvtepi16_epi64(four), 0x1B);
            acc = _mm256_add_epi64(acc, _mm256_mul_epi32(xs, widen32(w + 64 * j + n)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + n), acc);
    }
}

__attribute__((target("avx2"))) void synthesis_window_avx2(const int32_t* v, const int32_t* w, int bands, int64_t* s)
{
    const int n2 = 2 * bands;
    for (int j = 0; j < bands; j += 4) {
        __m256i acc = _mm256_setzero_si256();
        for (int i = 0; i < 5; ++i) {
            const int32_t* va = v + 2 * n2 * i + j;
            const int32_t* wa = w + 2 * bands * i + j;
            const __m256i pa = _mm256_mul_epi32(widen32(va), widen32(wa));
            const __m256i pb = _mm256_mul_epi32(widen32(va + 3 * bands), widen32(wa + bands));
            acc = _mm256_add_epi64(acc, _mm256_add_epi64(pa, pb));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + j), acc);
    }
}

bool have_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

}  // namespace
#endif

void sbr_analysis_window(const int16_t* x, const int32_t* w, int64_t* u)
{
#ifdef QV_SBR_AVX2
    if (have_avx2())
        return analysis_window_avx2(x, w, u);
#endif
    sbr_analysis_window_plain(x, w, u);
}

void sbr_synthesis_window(const int32_t* v, const int32_t* w, int bands, int64_t* s)
{
#ifdef QV_SBR_AVX2
    if (have_avx2())
        return synthesis_window_avx2(v, w, bands, s);
#endif
    sbr_synthesis_window_plain(v, w, bands, s);
}

namespace {

// In-place inverse complex FFT of 2^log2n points (16 or 32) on bit-reversed
// input; every stage halves its outputs, so the result is the transform divided
// by 2^log2n. A butterfly that halves keeps the largest complex magnitude (and
// adds at most one for rounding), so inputs of magnitude up to 2^30.5 stay
// within 32 bits through every stage without saturation.
void fft_inverse_plain(int32_t (*a)[2], int log2n)
{
    const QmfTables& q = qmf_tables();
    const int n = 1 << log2n;
    // the first two stages have the rotations 1 and i only
    for (int k = 0; k < n; k += 4) {
        int64_t x[4][2];
        for (int c = 0; c < 2; ++c) {
            x[0][c] = (static_cast<int64_t>(a[k][c]) + a[k + 1][c] + 1) >> 1;
            x[1][c] = (static_cast<int64_t>(a[k][c]) - a[k + 1][c] + 1) >> 1;
            x[2][c] = (static_cast<int64_t>(a[k + 2][c]) + a[k + 3][c] + 1) >> 1;
            x[3][c] = (static_cast<int64_t>(a[k + 2][c]) - a[k + 3][c] + 1) >> 1;
        }
        // stage 2: (x0, x2) with 1, (x1, x3) with i
        a[k][0] = static_cast<int32_t>((x[0][0] + x[2][0] + 1) >> 1);
        a[k][1] = static_cast<int32_t>((x[0][1] + x[2][1] + 1) >> 1);
        a[k + 2][0] = static_cast<int32_t>((x[0][0] - x[2][0] + 1) >> 1);
        a[k + 2][1] = static_cast<int32_t>((x[0][1] - x[2][1] + 1) >> 1);
        a[k + 1][0] = static_cast<int32_t>((x[1][0] - x[3][1] + 1) >> 1);
        a[k + 1][1] = static_cast<int32_t>((x[1][1] + x[3][0] + 1) >> 1);
        a[k + 3][0] = static_cast<int32_t>((x[1][0] + x[3][1] + 1) >> 1);
        a[k + 3][1] = static_cast<int32_t>((x[1][1] - x[3][0] + 1) >> 1);
    }
    for (int s = 3; s <= log2n; ++s) {
        const int m = 1 << s, half = m >> 1, step = 128 >> s;
        for (int j = 0; j < half; ++j) {
            const int64_t wr = q.fft_tw[j * step][0], wi = q.fft_tw[j * step][1];
            for (int k = j; k < n; k += m) {
                const int64_t br = a[k + half][0], bi = a[k + half][1];
                const int64_t tr = (br * wr - bi * wi + (1 << 29)) >> 30;
                const int64_t ti = (br * wi + bi * wr + (1 << 29)) >> 30;
                const int64_t ur = a[k][0], ui = a[k][1];
                a[k][0] = static_cast<int32_t>((ur + tr + 1) >> 1);
                a[k][1] = static_cast<int32_t>((ui + ti + 1) >> 1);
                a[k + half][0] = static_cast<int32_t>((ur - tr + 1) >> 1);
                a[k + half][1] = static_cast<int32_t>((ui - ti + 1) >> 1);
            }
        }
    }
}

inline void rotate(int64_t xr, int64_t xi, const int32_t* w, int64_t* yr, int64_t* yi)
{
    *yr = xr * w[0] - xi * w[1];
    *yi = xr * w[1] + xi * w[0];
}

// DCT-IV of N = 64 >> t points divided by N: x(j) = x[j * stride], result in
// P[0..N-1]. One N/2-point FFT between a pre- and a post-rotation; the
// pre-rotation halves, so any 32-bit input stays within the FFT's bound.
void dct4_plain(const int32_t* x, int stride, int t, int64_t* P)
{
    const QmfTables& q = qmf_tables();
    const int N = 64 >> t, M = N / 2;
    const int lg = 5 - t;
    const int32_t(*pre)[2] = q.dct_pre[t];
    const int32_t(*post)[2] = q.dct_post[t];
    int32_t p[32][2];
    for (int m = 0; m < M; ++m) {
        // (x0 - i x1) e^(i a): the input pairs x(2m), x(N - 1 - 2m)
        const int64_t c = pre[m][0], s = pre[m][1];
        const int i = q.rev128[m] >> (7 - lg);
        const int64_t a0 = x[2 * m * stride], a1 = x[(N - 1 - 2 * m) * stride];
        p[i][0] = static_cast<int32_t>((a0 * c + a1 * s + (1 << 30)) >> 31);
        p[i][1] = static_cast<int32_t>((a0 * s - a1 * c + (1 << 30)) >> 31);
    }
    fft_inverse_plain(p, lg);
    for (int k = 0; k < M; ++k) {
        const int64_t c = post[k][0], s = post[k][1];
        P[2 * k] = (p[k][0] * c - p[k][1] * s + (1 << 29)) >> 30;
        P[N - 1 - 2 * k] = (p[k][0] * s + p[k][1] * c + (1 << 29)) >> 30;
    }
}

// The vector forms of the two: eight 64-bit lanes hold four complex values
// (re, im, re, im, ...); every product, rounding and truncation to 32 bits is
// the plain code's, so the results are the same bits.
#ifdef QV_SBR_AVX512
#define SBR_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl")))
// GCC's 512-bit intrinsics start from an undefined vector that its flow
// analysis then reports; the values are all written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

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
        const QmfTables& q = qmf_tables();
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
    const QmfTables& q = qmf_tables();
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

#undef SBR_AVX512

bool have_avx512()
{
    static const bool yes =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    return yes;
}
#endif

// The forms the decoder runs.
void fft_inverse(int32_t (*a)[2], int log2n)
{
#ifdef QV_SBR_AVX512
    if (have_avx512()) {
        switch (log2n) {
        case 2: return fft_inverse_avx512<2>(a);
        case 3: return fft_inverse_avx512<3>(a);
        case 4: return fft_inverse_avx512<4>(a);
        case 5: return fft_inverse_avx512<5>(a);
        default: break;
        }
    }
#endif
    fft_inverse_plain(a, log2n);
}

void dct4_over_n(const int32_t* x, int stride, int t, int64_t* P)
{
#ifdef QV_SBR_AVX512
    if (have_avx512()) {
        switch (t) {
        case 0: return dct4_avx512<0>(x, stride, P);
        case 1: return dct4_avx512<1>(x, stride, P);
        case 2: return dct4_avx512<2>(x, stride, P);
        case 3: return dct4_avx512<3>(x, stride, P);
        default: break;
        }
    }
#endif
    dct4_plain(x, stride, t, P);
}
#ifdef QV_SBR_AVX512
#pragma GCC diagnostic pop
#endif

}  // namespace

void sbr_fft_inverse_plain(int32_t (*a)[2], int log2n) { fft_inverse_plain(a, log2n); }
void sbr_fft_inverse(int32_t (*a)[2], int log2n) { fft_inverse(a, log2n); }
void sbr_dct4_plain(const int32_t* x, int stride, int t, int64_t* P) { dct4_plain(x, stride, t, P); }
void sbr_dct4(const int32_t* x, int stride, int t, int64_t* P) { dct4_over_n(x, stride, t, P); }

void sbr_lp64_fold_plain(const int64_t* D, int32_t* v)
{
    v[0] = sat32(2 * D[32]);
    for (int n = 1; n < 32; ++n)
        v[n] = sat32(2 * D[32 - n]);
    for (int n = 32; n < 96; ++n)
        v[n] = sat32(2 * D[n - 32]);
    v[96] = 0;
    for (int n = 97; n < 128; ++n)
        v[n] = sat32(-2 * D[160 - n]);
}

#ifdef QV_SBR_AVX512
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
namespace {
#define SBR_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl")))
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
#undef SBR_AVX512
}  // namespace
#pragma GCC diagnostic pop
#endif

void sbr_lp64_fold(const int64_t* D, int32_t* v)
{
#ifdef QV_SBR_AVX512
    if (have_avx512())
        return lp64_fold_avx512(D, v);
#endif
    sbr_lp64_fold_plain(D, v);
}

namespace {

#ifdef QV_SBR_AVX512
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#define SBR_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl")))
// The 8-point DCTs with the eight outputs in the lanes of one vector: the same
// 64-bit products, sums and rounding shift as the plain loops.
SBR_AVX512 void dct3_8_avx512(const int32_t* x, int64_t* out)
{
    const QmfTables& q = qmf_tables();
    __m512i s = _mm512_slli_epi64(_mm512_set1_epi64(x[0]), 30);
    for (int j = 1; j < 8; ++j) {
        const __m512i c = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.cos8[j])));
        s = _mm512_add_epi64(s, _mm512_mul_epi32(_mm512_set1_epi64(x[j]), c));
    }
    _mm512_storeu_si512(out, _mm512_srai_epi64(_mm512_add_epi64(s, _mm512_set1_epi64(int64_t{1} << 32)), 33));
}
SBR_AVX512 void dct2_8_avx512(const int32_t* x, int64_t* out)
{
    const QmfTables& q = qmf_tables();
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
#undef SBR_AVX512
#pragma GCC diagnostic pop
#endif

// DCT-III of n = 8, 16 or 32 points divided by n:
// out(k) = sum_j x(j) cos(pi j (2k + 1) / 2n) / n. The even inputs give a
// DCT-III of half the size, the odd ones a DCT-IV: out(k) and out(n - 1 - k)
// are their half sum and half difference. `fast`: the vector forms where the
// processor has them.
template <int n, bool fast>
void dct3_over_n(const int32_t* x, int64_t* out)
{
    if constexpr (n == 8) {
#ifdef QV_SBR_AVX512
        if (fast && have_avx512())
            return dct3_8_avx512(x, out);
#endif
        const QmfTables& q = qmf_tables();
        for (int k = 0; k < 8; ++k) {
            int64_t s = static_cast<int64_t>(x[0]) << 30;
            for (int j = 1; j < 8; ++j)
                s += static_cast<int64_t>(x[j]) * q.cos8[j][k];
            out[k] = (s + (int64_t{1} << 32)) >> 33;
        }
    } else {
        constexpr int h = n / 2;
        int32_t ev[h], od[h];
        int64_t e[h], o[h];
        for (int j = 0; j < h; ++j) {
            ev[j] = x[2 * j];
            od[j] = x[2 * j + 1];
        }
        dct3_over_n<h, fast>(ev, e);
        if (fast)
            dct4_over_n(od, 1, n == 32 ? 2 : 3, o);
        else
            dct4_plain(od, 1, n == 32 ? 2 : 3, o);
        for (int k = 0; k < h; ++k) {
            out[k] = (e[k] + o[k]) >> 1;
            out[n - 1 - k] = (e[k] - o[k]) >> 1;
        }
    }
}

// DCT-II of n = 8, 16, 32 or 64 points divided by n:
// out(m) = sum_k x(k) cos(pi (2k + 1) m / 2n) / n. The half sums x(k) + x(n-1-k)
// give the even outputs (a DCT-II of half the size), the half differences the
// odd ones (a DCT-IV).
template <int n, bool fast>
void dct2_over_n(const int32_t* x, int64_t* out)
{
    if constexpr (n == 8) {
#ifdef QV_SBR_AVX512
        if (fast && have_avx512())
            return dct2_8_avx512(x, out);
#endif
        const QmfTables& q = qmf_tables();
        for (int m = 0; m < 8; ++m) {
            int64_t s = 0;
            for (int k = 0; k < 8; ++k)
                s += static_cast<int64_t>(x[k]) * q.cos8[m][k];
            out[m] = (s + (int64_t{1} << 32)) >> 33;
        }
    } else {
        constexpr int h = n / 2;
        int32_t a[h], b[h];
        int64_t e[h], o[h];
        bool folded = false;
#ifdef QV_SBR_AVX512
        if (fast && have_avx512()) {
            fold_halves_avx512(x, n, a, b);
            folded = true;
        }
#endif
        if (!folded) {
            for (int k = 0; k < h; ++k) {
                const int64_t u = x[k], w = x[n - 1 - k];
                a[k] = static_cast<int32_t>((u + w) >> 1);
                b[k] = static_cast<int32_t>((u - w) >> 1);
            }
        }
        dct2_over_n<h, fast>(a, e);
        if (fast)
            dct4_over_n(b, 1, n == 64 ? 1 : n == 32 ? 2 : 3, o);
        else
            dct4_plain(b, 1, n == 64 ? 1 : n == 32 ? 2 : 3, o);
        for (int m = 0; m < h; ++m) {
            out[2 * m] = e[m];
            out[2 * m + 1] = o[m];
        }
    }
}

}  // namespace

void sbr_dct2_64_plain(const int32_t* x, int64_t* out) { dct2_over_n<64, false>(x, out); }
void sbr_dct2_64(const int32_t* x, int64_t* out) { dct2_over_n<64, true>(x, out); }
void sbr_dct3_32_plain(const int32_t* x, int64_t* out) { dct3_over_n<32, false>(x, out); }
void sbr_dct3_32(const int32_t* x, int64_t* out) { dct3_over_n<32, true>(x, out); }

namespace {

// Analysis of `slots` slots from samples `t` (each slot reads 320 samples and
// moves on by 32) into out[0 ...], complex or real (`lp`: the real values
// in [0], [1] cleared). The complex form:
//   Y(k) = sum_n u(n) e^(i pi n (2k + 1) / 64) over 64 real u(n) comes from one
//   32-point transform: Z = IFFT(c(n) e^(i pi n / 64)), c(n) = u(n) + i u(n + 32),
//   gives Y(2p) = Z(p) and Y(2p + 1) = conj(Z(31 - p)).
// The real form, X(k) = 2 sum_n u(n) cos(pi (k + 1/2) (2n - 96) / 64), folds
// u about n = 48 into a 32-point DCT-III.
void qmf_analysis(const int16_t* t, int slots, int32_t (*out_slots)[32][2], bool lp)
{
    const QmfTables& q = qmf_tables();
    for (int l = 0; l < slots; ++l) {
        const int16_t* x = t + 32 * l + 319;  // x(n) = x[-n]
        int64_t u[64];
        sbr_analysis_window(x, q.win_ana, u);
        for (int n = 0; n < 64; ++n)
            u[n] = (u[n] + (1 << 16)) >> 17;  // Q14
        int32_t(*out)[2] = out_slots[l];
        if (lp) {
            int32_t y[32];
            y[0] = sat32(u[48]);
            for (int j = 1; j < 16; ++j)
                y[j] = sat32(u[48 + j] + u[48 - j]);
            for (int j = 16; j < 32; ++j)
                y[j] = sat32(u[48 - j] - u[j - 16]);
            int64_t X[32];
            dct3_over_n<32, true>(y, X);
            // 2 * 32 * X from Q14 to 2^kScale
            constexpr int sh = 14 - 6 - kScale;
            for (int k = 0; k < 32; ++k) {
                out[k][0] = sat32((X[k] + (int64_t{1} << (sh - 1))) >> sh);
                out[k][1] = 0;
            }
            continue;
        }
        int32_t w[32][2];
        for (int n = 0; n < 32; ++n) {
            int64_t r, i;
            rotate(u[n], u[n + 32], q.ana_pre[n], &r, &i);
            const int at = q.rev64[n] >> 1;
            w[at][0] = static_cast<int32_t>((r + (1 << 29)) >> 30);
            w[at][1] = static_cast<int32_t>((i + (1 << 29)) >> 30);
        }
        fft_inverse(w, 5);
        // X = 2 e^(-i pi (k + 1/2) / 128) * 32 * (Y / 32): from Q14 to 2^kScale
        constexpr int sh = 30 + 14 - 5 - 1 - kScale;
        for (int k = 0; k < 32; ++k) {
            const int p = k >> 1;
            const int32_t yr = (k & 1) ? w[31 - p][0] : w[p][0];
            const int32_t yi = (k & 1) ? -w[31 - p][1] : w[p][1];
            int64_t r, i;
            rotate(yr, yi, q.ana_post[k], &r, &i);
            out[k][0] = sat32((r + (int64_t{1} << (sh - 1))) >> sh);
            out[k][1] = sat32((i + (int64_t{1} << (sh - 1))) >> sh);
        }
    }
}

}  // namespace

void sbr_window_to_pcm_plain(const int64_t* s, int n, int16_t* out)
{
    for (int j = 0; j < n; ++j)
        out[j] = sat16(static_cast<int32_t>(sat32((s[j] + (int64_t{1} << (27 + kScale))) >> (28 + kScale))));
}

void sbr_complex_fold_plain(const int64_t* P, const int64_t* Q, int N, int32_t* v)
{
    const int sh = N == 64 ? 0 : 1;
    const int64_t half = sh ? 1 : 0;
    for (int n = 0; n < N; ++n) {
        const int64_t qn = (n & 1) ? -Q[n] : Q[n];
        v[n] = sat32((qn - P[n] + half) >> sh);
        v[2 * N - 1 - n] = sat32((P[n] + qn + half) >> sh);
    }
}

#ifdef QV_SBR_AVX512
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#define SBR_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl")))
namespace {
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
    const __m512i round = _mm512_set1_epi64(int64_t{1} << (27 + kScale));
    for (int j = 0; j < n; j += 8) {
        const __m512i x = _mm512_srai_epi64(_mm512_add_epi64(_mm512_loadu_si512(s + j), round), 28 + kScale);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm512_cvtsepi64_epi16(x));
    }
}
}  // namespace
#undef SBR_AVX512
#pragma GCC diagnostic pop
#endif

void sbr_window_to_pcm(const int64_t* s, int n, int16_t* out)
{
#ifdef QV_SBR_AVX512
    if (have_avx512())
        return window_to_pcm_avx512(s, n, out);
#endif
    sbr_window_to_pcm_plain(s, n, out);
}

void sbr_complex_fold(const int64_t* P, const int64_t* Q, int N, int32_t* v)
{
#ifdef QV_SBR_AVX512
    if (have_avx512())
        return complex_fold_avx512(P, Q, N, v);
#endif
    sbr_complex_fold_plain(P, Q, N, v);
}

namespace {

// The prototype window over the delay line: `bands` 16-bit samples.
void qmf_window(const int32_t* v, int bands, int16_t* out)
{
    const QmfTables& q = qmf_tables();
    const int32_t* w = bands == 64 ? q.win : q.win_half;
    int64_t s[64];
    sbr_synthesis_window(v, w, bands, s);
    sbr_window_to_pcm(s, bands, out);
}

// One slot of `bands` complex values into bands 16-bit samples. `v` is the
// delay line's window for this slot: its first 2 * bands values are written,
// the older ones follow.
void qmf_synthesis_slot(const int32_t (*x)[2], int bands, int32_t* v, int16_t* out)
{
    // v(n) = Re(sum_k X(k) e^(i pi (k + 1/2) (n - 2 bands + 1/2) / bands)) / 64
    //      = (-P(n) + (-1)^n Q(n)) / 64                 for n < bands,
    //        (P(j) + (-1)^j Q(j)) / 64, j = 2 bands - 1 - n, above,
    // with P the DCT-IV of Re X and Q the DCT-IV of Im X in reverse order.
    const int N = bands;
    const bool full = bands == 64;
    const int t = full ? 0 : 1;
    // P and Q carry 1/N; the rest of 1/64 is none or one more bit.
    int64_t P[64], Q[64];
    dct4_over_n(&x[0][0], 2, t, P);
    dct4_over_n(&x[N - 1][1], -2, t, Q);
    sbr_complex_fold(P, Q, N, v);
    qmf_window(v, bands, out);
}

// The real form of one slot (only the values in [0] are read). 64 bands:
// v(n) = sum_k X(k) cos(pi (k + 1/2) (2n - 64) / 128) / 32, that is C(n - 32) / 32
// with C the 64-point DCT-II of X (even in its argument, C(128 - m) = -C(m)).
// 32 bands: the phase (2n - 31.5) / 64 does not fold into a DCT-II, so the slot
// goes through the complex form, each band turned by e^(i pi (k + 1/2) 95.5 / 64).
void qmf_synthesis_slot_lp(const int32_t (*x)[2], int bands, int32_t* v, int16_t* out)
{
    if (bands == 32) {
        const QmfTables& q = qmf_tables();
        int32_t c[32][2];
        for (int k = 0; k < 32; ++k) {
            const int64_t r = x[k][0];
            c[k][0] = sat32((r * q.lp32_rot[k][0] + (1 << 28)) >> 29);
            c[k][1] = sat32((r * q.lp32_rot[k][1] + (1 << 28)) >> 29);
        }
        qmf_synthesis_slot(c, 32, v, out);
        return;
    }
    int32_t re[64];
    for (int k = 0; k < 64; ++k)
        re[k] = x[k][0];
    int64_t D[64];  // C / 64
    dct2_over_n<64, true>(re, D);
    sbr_lp64_fold(D, v);
    qmf_window(v, bands, out);
}

// ------------------------------------------------------- patches, limiter

int build_patches(SbrDecoder* d)
{
    const SbrFreqTables& t = d->parser.tables;
    const int ri = rate_index_of(d->parser.header.rate);
    static const int kGoal[12] = {21, 23, 32, 43, 46, 64, 85, 93, 128, 0, 0, 0};
    if (ri < 0)
        return -1;
    const int k0 = t.master[0], kx = t.kx, M = t.k2 - t.kx;
    const int goal = kGoal[ri];
    int k;
    if (goal < kx + M) {
        k = 0;
        for (int i = 0; i <= t.n_master && t.master[i] < goal; ++i)
            k = i + 1;
        k = std::min(k, t.n_master);
    } else {
        k = t.n_master;
    }
    int msb = k0, usb = kx, n = 0, sb = 0, guard = 0;
    do {
        int j = k + 1, odd;
        do {
            --j;
            if (j < 0)
                return -1;
            sb = t.master[j];
            odd = (sb - 2 + k0) & 1;
        } while (sb > k0 - 1 + msb - odd);
        const int count = std::max(sb - usb, 0);
        if (count > 0) {
            if (n >= 6)
                return -1;
            d->patch_count[n] = count;
            d->patch_start[n] = k0 - odd - count;
            if (d->patch_start[n] < 1 || d->patch_start[n] + count > kx)
                return -1;
            usb = sb;
            msb = sb;
            ++n;
        } else {
            msb = kx;
        }
        if (t.master[k] - sb < 3)
            k = t.n_master;
        if (++guard > 64)
            return -1;
    } while (sb != kx + M);
    if (n > 1 && d->patch_count[n - 1] < 3)
        --n;
    if (n < 1)
        return -1;
    d->n_patches = n;
    return 0;
}

void build_limiter(SbrDecoder* d, int mode)
{
    const SbrFreqTables& t = d->parser.tables;
    d->lim_mode = mode;
    if (mode == 0) {
        d->lim[0] = t.kx;
        d->lim[1] = t.k2;
        d->n_lim = 1;
        return;
    }
    static const int64_t kRatio[4] = {0, 1391619, 1242660, 1174270};  // 2^(0.49 / bands per octave), Q20
    int border[7];
    int tab[32];
    int n = 0;
    for (int i = 0; i <= t.n_low; ++i)
        tab[n++] = t.low[i];
    border[0] = t.kx;
    for (int i = 1; i <= d->n_patches; ++i)
        border[i] = border[i - 1] + d->patch_count[i - 1];
    for (int i = 1; i < d->n_patches; ++i)
        tab[n++] = border[i];
    auto is_border = [&](int v) {
        for (int i = 0; i <= d->n_patches; ++i)
            if (border[i] == v)
                return true;
        return false;
    };
    std::sort(tab, tab + n);
    int k = 1;
    while (k < n) {
        const bool close = static_cast<int64_t>(tab[k]) << 20 < tab[k - 1] * kRatio[mode];
        if (close) {
            int remove = -1;
            if (tab[k] == tab[k - 1] || !is_border(tab[k]))
                remove = k;
            else if (!is_border(tab[k - 1]))
                remove = k - 1;
            if (remove >= 0) {
                for (int i = remove; i + 1 < n; ++i)
                    tab[i] = tab[i + 1];
                --n;
                continue;
            }
        }
        ++k;
    }
    for (int i = 0; i < n; ++i)
        d->lim[i] = tab[i];
    d->n_lim = n - 1;
}

// ------------------------------------------------- envelope decoding

int max_env_value(int amp_res) { return amp_res ? 35 : 70; }

// Low-resolution band k covers the high-resolution bands [lo, hi).
void low_cover(const SbrFreqTables& t, int k, int* lo, int* hi)
{
    int i = 0;
    while (i < t.n_high && t.high[i] < t.low[k])
        ++i;
    *lo = i;
    while (i < t.n_high && t.high[i] < t.low[k + 1])
        ++i;
    *hi = i;
}

// Deltas to absolute values, in place; updates the previous-frame values.
// Returns false when a value is out of range.
bool decode_deltas(const SbrFreqTables& t, SbrFrameData& f, SbrPrev& p)
{
    int pos = 0;
    const int top = max_env_value(f.amp_res);
    bool good = true;
    for (int e = 0; e < f.num_env; ++e) {
        const bool high = f.freq_res[e] != 0;
        const int n = high ? t.n_high : t.n_low;
        for (int k = 0; k < n; ++k) {
            int lo = k, hi = k + 1;
            if (!high)
                low_cover(t, k, &lo, &hi);
            int v;
            if (f.dtdf_env[e] == 0)
                v = k == 0 ? f.env[pos] : f.env[pos + k - 1] + f.env[pos + k];
            else
                v = p.env[std::min(lo, 47)] + f.env[pos + k];
            if (v > top)
                good = false;
            v = std::clamp(v, 0, top);
            f.env[pos + k] = static_cast<int16_t>(v);
            for (int i = lo; i < hi && i < 48; ++i)
                p.env[i] = static_cast<int16_t>(v);
        }
        pos += n;
    }
    pos = 0;
    for (int q = 0; q < f.num_noise; ++q) {
        for (int k = 0; k < t.n_q; ++k) {
            int v;
            if (f.dtdf_noise[q] == 0)
                v = k == 0 ? f.noise[pos] : f.noise[pos + k - 1] + f.noise[pos + k];
            else
                v = p.noise[k] + f.noise[pos + k];
            v = std::clamp(v, 0, 35);
            f.noise[pos + k] = static_cast<int16_t>(v);
        }
        for (int k = 0; k < t.n_q; ++k)
            p.noise[k] = f.noise[pos + k];
        pos += t.n_q;
    }
    return good;
}

}  // namespace

// Border correction of a frame that does not start where the previous one
// ended (`prev_end`, in this frame's slots): when that lies before the first
// envelope's end, the first envelope (and noise floor) starts there instead,
// and its decoded values are raised by log2(old length / new length) so that
// it carries the same energy over its new length (lowered when it grew). The
// balance channel of a coupled pair holds ratios, not energies: unchanged.
// The values stay within the decodable range; the previous-frame values the
// next frame refers to keep the stream's own.
void sbr_scale_envelopes(const SbrFreqTables& t, SbrFrameData& f, int prev_end)
{
    if (f.num_env < 1 || prev_end < 0 || prev_end == f.t_env[0] || prev_end >= f.t_env[1])
        return;
    const int old_len = f.t_env[1] - f.t_env[0], new_len = f.t_env[1] - prev_end;
    f.t_env[0] = prev_end;
    f.t_noise[0] = prev_end;
    if (f.coupling == 2)
        return;
    // log2 in Q12; one value step is a factor 2 (amp_res 1) or sqrt 2 (amp_res 0)
    const int32_t grow = fixp_sub_table_sat(new_len, old_len) >> (11 + f.amp_res);
    const int n = f.freq_res[0] ? t.n_high : t.n_low;
    const int top = f.amp_res ? 35 : 70;
    for (int k = 0; k < n; ++k)
        f.env[k] = static_cast<int16_t>(std::clamp(f.env[k] + grow, 0, top));
}

namespace {

// A pair whose coupling changed refers in time direction to values of the
// other form: before its deltas are decoded, the previous envelope of each
// channel is taken into the form it now has. A channel that was the balance
// takes the other channel's values (the level becomes a side's energy); a
// channel that becomes the level takes the mean of both sides; one that
// becomes the balance starts centred.
void follow_coupling(const SbrFrameData* fr, SbrPrev& p0, SbrPrev& p1)
{
    const SbrPrev was[2] = {p0, p1};
    SbrPrev* p[2] = {&p0, &p1};
    for (int c = 0; c < 2; ++c) {
        const int now = fr[c].coupling, before = was[c].coupling;
        if (now == before)
            continue;
        const SbrPrev& other = was[1 - c];
        int16_t* env = p[c]->env;
        if (before == 2) {
            std::memcpy(env, other.env, sizeof(p[c]->env));
        } else if (now == 1) {
            for (int k = 0; k < 48; ++k)
                env[k] = static_cast<int16_t>((env[k] + other.env[k]) >> 1);
        } else if (now == 2) {
            const int centre = fr[c].amp_res ? 12 : 24;
            for (int k = 0; k < 48; ++k)
                env[k] = static_cast<int16_t>(centre);
        }
    }
}

// The frame used when the data of this one cannot be used: one envelope over
// the rest of the previous frame's span, each value one 3 dB step toward the floor.
void fallback_frame(const SbrFreqTables& t, const SbrPrev& p, SbrFrameData& f)
{
    std::memset(&f, 0, sizeof(f));
    f.coupling = p.coupling;
    const int coupling = p.coupling;
    f.amp_res = p.amp_res;
    f.num_env = 1;
    f.t_env[0] = std::clamp(p.last_border - 16, 0, 3);
    f.t_env[1] = 16;
    f.freq_res[0] = 1;
    f.pointer_la = -1;
    f.num_noise = 1;
    f.t_noise[0] = f.t_env[0];
    f.t_noise[1] = 16;
    f.dtdf_env[0] = 1;
    f.dtdf_noise[0] = 1;
    for (int k = 0; k < 5; ++k)
        f.invf[k] = p.invf[k];
    const int step = p.amp_res ? 1 : 2;
    const int floor = coupling == 2 ? (p.amp_res ? 12 : 24) : 0;
    for (int k = 0; k < t.n_high; ++k)
        f.env[k] = static_cast<int16_t>(p.env[k] <= floor ? step : -step);
    f.num_values = t.n_high;
}

// Dequantised envelope and noise-floor values of one channel's frame, as packed
// energy words: mantissa bits 15-6 (a Q15 fraction), exponent field bits 5-0. An
// envelope word stands for m / 32768 * 2^(field - 16), a noise-floor word for
// m / 32768 * 2^(field - 38): the envelope energies 64 * 2^(v / step) and the
// noise-to-signal ratios 2^(6 - q).
struct Dequant {
    uint16_t env[5][48];
    uint16_t noise[2][5];
};

constexpr int kEnvFieldOffset = 16;
constexpr int kNoiseFieldOffset = 38;

}  // namespace

uint16_t sbr_pack_energy(int32_t m, int32_t e, int offset)
{
    if (m <= 0)
        return 0;
    // normalise to 16384..32767 and round to the word's ten mantissa bits
    const int s = fixp_norm16(m);
    m = s >= 0 ? m << s : m >> -s;
    e -= s;
    m = (m + 32) & ~63;
    if (m > 32767) {
        m = 16384;
        ++e;
    }
    // A value beyond the field's range is held at its end: the field does not
    // wrap, which would turn a vanishing noise level into a huge one.
    int field = e + offset;
    if (field < 0) {
        field = 0;
        m = 16384;
    } else if (field > 63) {
        field = 63;
        m = 32704;
    }
    return static_cast<uint16_t>(m | field);
}

void sbr_unpack_energy(uint16_t w, int offset, int16_t* m, int16_t* e)
{
    *m = static_cast<int16_t>(w & 0xFFC0);
    *e = static_cast<int16_t>((w & 63) - offset);
}

uint16_t sbr_dequant_envelope(int v, int amp_res)
{
    const int s = 1 - amp_res;
    const int32_t m = (s == 1 && (v & 1)) ? 23168 : 16384;
    return static_cast<uint16_t>(m | (((v >> s) + 23) & 63));
}

uint16_t sbr_dequant_noise(int q) { return static_cast<uint16_t>(16384 | ((-19 - q) & 63)); }

namespace {

// A packed word as the adjuster's Fx, with its exponent offset removed and, for
// envelopes, the square of the sample scale applied.
Fx env_fx(uint16_t w)
{
    int16_t m, e;
    sbr_unpack_energy(w, kEnvFieldOffset, &m, &e);
    return fx_norm(m, e - 15 + 2 * kScale);
}
Fx noise_fx(uint16_t w)
{
    int16_t m, e;
    sbr_unpack_energy(w, kNoiseFieldOffset, &m, &e);
    return fx_norm(m, e - 15);
}

void dequant_single(const SbrFreqTables& t, const SbrFrameData& f, Dequant& out)
{
    int pos = 0;
    for (int e = 0; e < f.num_env; ++e) {
        const int n = f.freq_res[e] ? t.n_high : t.n_low;
        for (int k = 0; k < n; ++k)
            out.env[e][k] = sbr_dequant_envelope(f.env[pos + k], f.amp_res);
        pos += n;
    }
    for (int q = 0; q < f.num_noise; ++q)
        for (int k = 0; k < t.n_q; ++k)
            out.noise[q][k] = sbr_dequant_noise(f.noise[q * t.n_q + k]);
}

}  // namespace

void sbr_unmap_coupled_pair(uint16_t level, int offset, int balance, int pan, int amp_res, uint16_t* left,
                            uint16_t* right)
{
    // the level of a coupled pair is twice a single channel's
    int16_t lm, le;
    sbr_unpack_energy(level, offset, &lm, &le);
    ++le;
    // B = 2^((balance - pan) / step) as a pair
    const int x = balance - pan, s = 1 - amp_res;
    const int32_t bm = (s == 1 && (x & 1)) ? 23168 : 16384;
    const int32_t be = (x >> s) + 1;
    const uint32_t den = fixp_add_float(16384, 1, bm, be);  // 1 + B
    int16_t m, e;
    fixp_div_norm(lm, le, fixp_packed_m(den), fixp_packed_e(den), &m, &e);
    *right = sbr_pack_energy(m, e, offset);
    // level * B: the mantissas' product, normalised by the quotient
    const int32_t pm = (static_cast<int32_t>(lm) * bm) >> 15;
    fixp_div_norm(pm, le + be, fixp_packed_m(den), fixp_packed_e(den), &m, &e);
    *left = sbr_pack_energy(m, e, offset);
}

namespace {

// Level and balance of a coupled pair into left and right: right = level / (1 + B),
// left = level B / (1 + B), B the balance as a power of two about the pan offset.
void sbr_unmap_coupled_envelopes(const SbrFreqTables& t, const SbrFrameData& f0, const SbrFrameData& f1, Dequant& l,
                                 Dequant& r)
{
    const int pan = f0.amp_res ? 12 : 24;
    int pos = 0;
    for (int e = 0; e < f0.num_env; ++e) {
        const int n = f0.freq_res[e] ? t.n_high : t.n_low;
        for (int k = 0; k < n; ++k)
            sbr_unmap_coupled_pair(sbr_dequant_envelope(f0.env[pos + k], f0.amp_res), kEnvFieldOffset, f1.env[pos + k],
                                   pan, f0.amp_res, &l.env[e][k], &r.env[e][k]);
        pos += n;
    }
    for (int q = 0; q < f0.num_noise; ++q)
        for (int k = 0; k < t.n_q; ++k)
            sbr_unmap_coupled_pair(sbr_dequant_noise(f0.noise[q * t.n_q + k]), kNoiseFieldOffset,
                                   f1.noise[q * t.n_q + k], 12, 1, &l.noise[q][k], &r.noise[q][k]);
}

// ------------------------------------------------- mono merge of a pair

// The envelope of `f` that covers time slot x (the first or the last one
// outside the frame's span).
int envelope_at(const SbrFrameData& f, int x)
{
    int e = 0;
    while (e + 1 < f.num_env && x >= f.t_env[e + 1])
        ++e;
    return e;
}

// The packed energy of high-resolution band k (high: true) or low-resolution
// band k (false) in envelope e of one channel, read at the envelope's own
// resolution.
uint16_t energy_at(const SbrFreqTables& t, const SbrFrameData& f, const Dequant& dq, int e, int k, bool high)
{
    if (!high || f.freq_res[e])
        return dq.env[e][k];
    int j = 0;
    while (j + 1 < t.n_low && t.high[k] >= t.low[j + 1])
        ++j;
    return dq.env[e][j];
}

// The mean of two packed words: their sum with the exponent lowered by one.
uint16_t packed_mean(uint16_t a, uint16_t b, int offset)
{
    int16_t ma, ea, mb, eb;
    sbr_unpack_energy(a, offset, &ma, &ea);
    sbr_unpack_energy(b, offset, &mb, &eb);
    const uint32_t sum = fixp_add_float(ma, ea, mb, eb);
    return sbr_pack_energy(fixp_packed_m(sum), fixp_packed_e(sum) - 1, offset);
}

// Borders [from .. to] with interior borders closer than `gap` to the one
// kept before them removed; the last border stays, its interior neighbour
// goes when the two are too close.
int thin_borders(const int* in, int n, int gap, int* out)
{
    int k = 0;
    out[k++] = in[0];
    for (int i = 1; i + 1 < n; ++i)
        if (in[i] - out[k - 1] >= gap)
            out[k++] = in[i];
    if (k > 1 && in[n - 1] - out[k - 1] < gap)
        --k;
    out[k++] = in[n - 1];
    return k;
}

// The two channels' decoded frames of a pair as one channel's frame: the union
// of their envelope borders (thinned to at most five envelopes), each energy
// the mean of both channels' energies over the merged envelope, the higher
// frequency resolution, the stronger inverse filtering, the sinusoids of
// both and the earlier transient. `start`, when it lies before both frames'
// second borders, is where the merged frame begins (where the last merged
// frame ended), so that the merged frames join.
void sbr_merge_stereo_envelopes(const SbrFreqTables& t, const SbrFrameData* f, const Dequant* dq, int start,
                                SbrFrameData& m, Dequant& mq)
{
    std::memset(&m, 0, sizeof(m));
    const int end = std::max(f[0].t_env[f[0].num_env], f[1].t_env[f[1].num_env]);
    const int first_inner = std::min(f[0].num_env > 1 ? f[0].t_env[1] : end, f[1].num_env > 1 ? f[1].t_env[1] : end);
    if (start < 0 || start >= first_inner)
        start = std::min(f[0].t_env[0], f[1].t_env[0]);
    int all[14];
    int n = 0;
    all[n++] = start;
    for (int c = 0; c < 2; ++c)
        for (int e = 0; e <= f[c].num_env; ++e)
            if (f[c].t_env[e] > start && f[c].t_env[e] < end)
                all[n++] = f[c].t_env[e];
    std::sort(all + 1, all + n);
    n = static_cast<int>(std::unique(all, all + n) - all);
    all[n++] = end;
    int b[14];
    int nb = thin_borders(all, n, 2, b);
    if (nb > 6) {
        int c[14];
        std::copy(b, b + nb, c);
        nb = thin_borders(c, nb, 4, b);
    }
    m.num_env = nb - 1;
    for (int e = 0; e < nb; ++e)
        m.t_env[e] = b[e];

    for (int e = 0; e < m.num_env; ++e) {
        const int e0 = envelope_at(f[0], m.t_env[e]), e1 = envelope_at(f[1], m.t_env[e]);
        const bool high = f[0].freq_res[e0] || f[1].freq_res[e1];
        m.freq_res[e] = high ? 1 : 0;
        for (int k = 0; k < (high ? t.n_high : t.n_low); ++k)
            mq.env[e][k] = packed_mean(energy_at(t, f[0], dq[0], e0, k, high), energy_at(t, f[1], dq[1], e1, k, high),
                                       kEnvFieldOffset);
    }
    // noise floors on the merged borders: a second floor from the merged
    // border nearest to the earlier of the channels' noise borders
    int split = 99;
    for (int c = 0; c < 2; ++c)
        if (f[c].num_noise == 2)
            split = std::min(split, f[c].t_noise[1]);
    int mid = 0;
    if (split != 99 && m.num_env > 1) {
        mid = 1;
        for (int e = 2; e < m.num_env; ++e)
            if (std::abs(m.t_env[e] - split) < std::abs(m.t_env[mid] - split))
                mid = e;
    }
    m.num_noise = mid ? 2 : 1;
    m.t_noise[0] = m.t_env[0];
    m.t_noise[1] = mid ? m.t_env[mid] : end;
    m.t_noise[2] = end;
    for (int q = 0; q < m.num_noise; ++q) {
        int src[2];
        for (int c = 0; c < 2; ++c)
            src[c] = f[c].num_noise == 2 && m.t_noise[q] >= f[c].t_noise[1] ? 1 : 0;
        for (int k = 0; k < t.n_q; ++k)
            mq.noise[q][k] = packed_mean(dq[0].noise[src[0]][k], dq[1].noise[src[1]][k], kNoiseFieldOffset);
    }
    // the earlier transient, on the merged border at or before it
    if (f[0].pointer_la >= 0 && f[1].pointer_la >= 0) {
        const int at = std::min(f[0].t_env[f[0].pointer_la], f[1].t_env[f[1].pointer_la]);
        int la = 0;
        while (la < m.num_env && m.t_env[la + 1] <= at)
            ++la;
        m.pointer_la = la;
    } else {
        m.pointer_la = -1;
    }
    for (int k = 0; k < 5; ++k)
        m.invf[k] = std::max(f[0].invf[k], f[1].invf[k]);
    for (int k = 0; k < 48; ++k)
        m.add_harmonic[k] = f[0].add_harmonic[k] | f[1].add_harmonic[k];
    m.amp_res = f[0].amp_res;
    m.coupling = 0;
}

// ------------------------------------------------------- HF generation

int32_t chirp(int mode, int prev_mode, int32_t prev_bw)
{
    int32_t nb;
    if (mode == 0)
        nb = prev_mode == 1 ? kBw06 : 0;
    else if (mode == 1)
        nb = prev_mode == 0 ? kBw06 : kNewBw[1];
    else
        nb = kNewBw[mode];
    int64_t bw;
    if (nb < prev_bw)
        bw = (3 * static_cast<int64_t>(nb) + prev_bw) >> 2;
    else
        bw = (29 * static_cast<int64_t>(nb) + 3 * static_cast<int64_t>(prev_bw)) >> 5;
    if (bw < kBwMin)
        return 0;
    if (bw >= kBwMax)
        return kBwMax;
    return static_cast<int32_t>(bw);
}

struct Cplx {
    Fx re, im;
};
Cplx cmul(Cplx a, Cplx b)
{
    return {fx_sub(fx_mul(a.re, b.re), fx_mul(a.im, b.im)), fx_add(fx_mul(a.re, b.im), fx_mul(a.im, b.re))};
}
Cplx conj(Cplx a) { return {a.re, fx_neg(a.im)}; }
Fx norm2(Cplx a) { return fx_add(fx_mul(a.re, a.re), fx_mul(a.im, a.im)); }

// Second-order linear prediction of one low band over the 40 slots; Q28 coefficients.
void predict(const int32_t (*xl)[32][2], int p, int32_t a0[2], int32_t a1[2])
{
    a0[0] = a0[1] = a1[0] = a1[1] = 0;
    uint32_t mag = 0;
    for (int n = 0; n < kLowSlots; ++n)
        mag |= static_cast<uint32_t>(abs_sat(xl[n][p][0])) | static_cast<uint32_t>(abs_sat(xl[n][p][1]));
    if (mag == 0)
        return;
    const int sh = std::max(0, 32 - clz32(mag) - 26);
    auto X = [&](int n, int c) { return static_cast<int64_t>(xl[n][p][c] >> sh); };
    int64_t r01 = 0, i01 = 0, r02 = 0, i02 = 0, r11 = 0, r12 = 0, i12 = 0, r22 = 0;
    for (int n = 0; n < 38; ++n) {
        const int64_t ar = X(n + 2, 0), ai = X(n + 2, 1);
        const int64_t br = X(n + 1, 0), bi = X(n + 1, 1);
        const int64_t cr = X(n, 0), ci = X(n, 1);
        r01 += ar * br + ai * bi;
        i01 += ai * br - ar * bi;
        r02 += ar * cr + ai * ci;
        i02 += ai * cr - ar * ci;
        r11 += br * br + bi * bi;
        r12 += br * cr + bi * ci;
        i12 += bi * cr - br * ci;
        r22 += cr * cr + ci * ci;
    }
    const Cplx p01{fx_int(r01), fx_int(i01)}, p02{fx_int(r02), fx_int(i02)}, p12{fx_int(r12), fx_int(i12)};
    const Fx p11 = fx_int(r11), p22 = fx_int(r22);
    const Fx relax = fx_norm((int64_t{1} << 40) - (int64_t{1} << 20), -40);  // 1 / (1 + 1e-6)
    const Fx det = fx_sub(fx_mul(p22, p11), fx_mul(norm2(p12), relax));
    Cplx alpha1{{0, kFxZeroExp}, {0, kFxZeroExp}}, alpha0 = alpha1;
    if (!fx_zero(det)) {
        const Cplx num = cmul(p01, p12);
        alpha1 = {fx_div(fx_sub(num.re, fx_mul(p02.re, p11)), det), fx_div(fx_sub(num.im, fx_mul(p02.im, p11)), det)};
    }
    if (!fx_zero(p11)) {
        const Cplx t = cmul(alpha1, conj(p12));
        alpha0 = {fx_neg(fx_div(fx_add(p01.re, t.re), p11)), fx_neg(fx_div(fx_add(p01.im, t.im), p11))};
    }
    const Fx sixteen = fx_pow2(4);
    if (!fx_less(norm2(alpha0), sixteen) || !fx_less(norm2(alpha1), sixteen))
        return;
    a0[0] = static_cast<int32_t>(fx_to_fixed(alpha0.re, 28));
    a0[1] = static_cast<int32_t>(fx_to_fixed(alpha0.im, 28));
    a1[0] = static_cast<int32_t>(fx_to_fixed(alpha1.re, 28));
    a1[1] = static_cast<int32_t>(fx_to_fixed(alpha1.im, 28));
}

// The real form of `predict` (values in [0]), Q28, and the reflection
// coefficient -phi(0,1) / phi(1,1) of the band in Q15 (held within +-1).
}  // namespace

void sbr_real_correlations_plain(const int32_t (*xl)[32][2], int lo, int hi, int64_t (*r)[5])
{
    for (int p = lo; p < hi; ++p) {
        uint32_t mag = 0;
        for (int n = 0; n < kLowSlots; ++n)
            mag |= static_cast<uint32_t>(abs_sat(xl[n][p][0]));
        int64_t r01 = 0, r02 = 0, r11 = 0, r12 = 0, r22 = 0;
        if (mag != 0) {
            const int sh = std::max(0, 32 - clz32(mag) - 26);
            for (int n = 0; n < 38; ++n) {
                const int64_t a = xl[n + 2][p][0] >> sh, b = xl[n + 1][p][0] >> sh, c = xl[n][p][0] >> sh;
                r01 += a * b;
                r02 += a * c;
                r11 += b * b;
                r12 += b * c;
                r22 += c * c;
            }
        }
        r[p][0] = r01;
        r[p][1] = r02;
        r[p][2] = r11;
        r[p][3] = r12;
        r[p][4] = r22;
    }
}

#ifdef QV_SBR_AVX512
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#define SBR_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl")))
namespace {
// Eight bands a step (the real parts, low halves of 64-bit lanes): the
// magnitudes' OR, the shift from it, and the five sums of shifted products.
SBR_AVX512 void real_correlations_avx512(const int32_t (*xl)[32][2], int lo, int hi, int64_t (*r)[5])
{
    const __m512i cap = _mm512_set1_epi32(INT32_MAX);
    for (int p = lo; p < hi; p += 8) {
        const __mmask8 mk = static_cast<__mmask8>(hi - p >= 8 ? 0xFF : (1u << (hi - p)) - 1);
        __m512i acc = _mm512_setzero_si512();
        for (int n = 0; n < kLowSlots; ++n)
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
}  // namespace
#undef SBR_AVX512
#pragma GCC diagnostic pop
#endif

void sbr_real_correlations(const int32_t (*xl)[32][2], int lo, int hi, int64_t (*r)[5])
{
#ifdef QV_SBR_AVX512
    if (have_avx512())
        return real_correlations_avx512(xl, lo, hi, r);
#endif
    sbr_real_correlations_plain(xl, lo, hi, r);
}

namespace {

// The real path's predictor of band p from its correlations r = {r01, r02, r11,
// r12, r22} (sbr_real_correlations; all zero for a silent band).
void predict_real(const int64_t* r, int32_t* a0, int32_t* a1, int32_t* refl)
{
    *a0 = *a1 = *refl = 0;
    const int64_t r01 = r[0], r02 = r[1], r11 = r[2], r12 = r[3], r22 = r[4];
    if (r01 == 0 && r02 == 0 && r11 == 0 && r12 == 0 && r22 == 0)
        return;
    if (r11 > 0) {
        const int64_t num = -r01;
        if (num >= r11)
            *refl = 32767;
        else if (-num >= r11)
            *refl = -32768;
        else
            *refl = static_cast<int32_t>((static_cast<i128>(num) * 32768) / r11);
    }
    const Fx p01 = fx_int(r01), p02 = fx_int(r02), p12 = fx_int(r12), p11 = fx_int(r11), p22 = fx_int(r22);
    const Fx relax = fx_norm((int64_t{1} << 40) - (int64_t{1} << 20), -40);  // 1 / (1 + 1e-6)
    const Fx det = fx_sub(fx_mul(p22, p11), fx_mul(fx_mul(p12, p12), relax));
    Fx alpha1{0, kFxZeroExp}, alpha0 = alpha1;
    if (!fx_zero(det))
        alpha1 = fx_div(fx_sub(fx_mul(p01, p12), fx_mul(p02, p11)), det);
    if (!fx_zero(p11))
        alpha0 = fx_neg(fx_div(fx_add(p01, fx_mul(alpha1, p12)), p11));
    const Fx four = fx_pow2(2);
    auto big = [&](Fx a) { return !fx_less(a.m < 0 ? fx_neg(a) : a, four); };
    if (big(alpha0) || big(alpha1))
        return;
    *a0 = static_cast<int32_t>(fx_to_fixed(alpha0, 28));
    *a1 = static_cast<int32_t>(fx_to_fixed(alpha1, 28));
}

// Aliasing degrees of the low bands from their reflection coefficients (Q15),
// the rule of the real subband domain: a band whose coefficient points toward
// its upper (odd band) or lower (even band) neighbour's alias, with a
// neighbour of the same sign, is fully aliased; the band below gets
// 1 - r^2 when the one below it points the other way.
void aliasing_degrees(const int32_t* r, int from, int to, int32_t* deg)
{
    for (int k = 0; k < 64; ++k)
        deg[k] = 0;
    for (int k = std::max(from, 2); k < to; ++k) {
        const bool odd = k & 1;
        if (!((odd && r[k] > 0) || (!odd && r[k] < 0)))
            continue;
        const bool pos = r[k] > 0;
        const int32_t one_minus = 32767 - static_cast<int32_t>((static_cast<int64_t>(r[k - 1]) * r[k - 1]) >> 15);
        const bool same1 = pos ? r[k - 1] > 0 : r[k - 1] < 0;
        const bool opp2 = pos ? r[k - 2] < 0 : r[k - 2] > 0;
        if (same1) {
            deg[k] = 32767;
            if (opp2)
                deg[k - 1] = one_minus;
        } else if (opp2) {
            deg[k] = one_minus;
        }
    }
}

int noise_band_of(const SbrFreqTables& t, int k)
{
    int g = 0;
    while (g + 1 < t.n_q && k >= t.noise[g + 1])
        ++g;
    return g;
}

void hf_generate(SbrDecoder* d, SbrChan& ch, const SbrFrameData& f, bool lp)
{
    const SbrFreqTables& t = d->parser.tables;
    for (int i = 0; i < t.n_q; ++i)
        ch.bw[i] = chirp(f.invf[i], ch.prev.invf[i], ch.bw[i]);
    const int l0 = 2 * f.t_env[0], l1 = 2 * f.t_env[f.num_env];
    for (int l = l0; l < l1; ++l)
        std::memset(d->xh[l + 2], 0, sizeof(d->xh[0]));
    int32_t a0[32][2], a1[32][2];
    bool have[32] = {};
    int32_t refl[32] = {};
    if (lp) {
        // the real path's predictors and reflection coefficients, from two
        // bands below the lowest source band up to k_x
        int lo = 32;
        for (int i = 0; i < d->n_patches; ++i)
            lo = std::min(lo, d->patch_start[i]);
        lo = std::max(1, lo - 2);
        int64_t corr[32][5];
        sbr_real_correlations(ch.xlow, lo, std::min(t.kx, 32), corr);
        for (int p = lo; p < std::min(t.kx, 32); ++p) {
            predict_real(corr[p], &a0[p][0], &a1[p][0], &refl[p]);
            a0[p][1] = a1[p][1] = 0;
            have[p] = true;
        }
        int32_t deg_low[64];
        aliasing_degrees(refl, lo, std::min(t.kx, 32), deg_low);
        std::memset(d->deg, 0, sizeof(d->deg));
        int k = t.kx;
        for (int i = 0; i < d->n_patches; ++i)
            for (int x = 0; x < d->patch_count[i] && k < 64; ++x, ++k)
                d->deg[k] = x == 0 ? 0 : deg_low[std::clamp(d->patch_start[i] + x, 0, 63)];
    }
    // Each patch's bands from their source bands, in runs of bands with a
    // predictor; a band whose chirp factor is 0 is a copy of its source.
    int k = t.kx;
    int64_t c[32][4];
    for (int i = 0; i < d->n_patches; ++i) {
        int run = 0, run_k = 0, run_p = 0;
        auto flush = [&] {
            if (run)
                sbr_hf_patch(ch.xlow, d->xh, l0, l1, run_k, run_p, run, c, lp);
            run = 0;
        };
        for (int x = 0; x < d->patch_count[i]; ++x, ++k) {
            if (k >= 64)
                break;
            const int p = d->patch_start[i] + x;
            if (p < 0 || p >= 32) {
                flush();
                continue;
            }
            if (!have[p]) {
                predict(ch.xlow, p, a0[p], a1[p]);
                have[p] = true;
            }
            const int64_t bw = ch.bw[noise_band_of(t, k)];
            if (bw == 0) {
                flush();
                for (int l = l0; l < l1; ++l) {
                    d->xh[l + 2][k][0] = ch.xlow[l + 2][p][0];
                    d->xh[l + 2][k][1] = ch.xlow[l + 2][p][1];
                }
                continue;
            }
            if (run == 0) {
                run_k = k;
                run_p = p;
            }
            // bw * alpha0 and bw^2 * alpha1, Q28
            const int64_t bw2 = (bw * bw) >> 31;
            c[run][0] = (bw * a0[p][0]) >> 31;
            c[run][1] = lp ? 0 : (bw * a0[p][1]) >> 31;
            c[run][2] = (bw2 * a1[p][0]) >> 31;
            c[run][3] = lp ? 0 : (bw2 * a1[p][1]) >> 31;
            ++run;
        }
        flush();
        if (k >= 64)
            return;
    }
}

// ------------------------------------------------------- HF adjustment

}  // namespace

namespace {

// One slot of the adjustment over bands [from, to): see sbr_adjust_slot.
void adjust_range(const int32_t (*xh)[2], int32_t (*y)[2], int kx, int from, int to, const int64_t* g_amp,
                  const int64_t* q_amp, const int64_t* s_amp, int64_t (*g_prev)[64], int64_t (*q_prev)[64], int hp,
                  bool smooth, bool noise_on, int noise_index, int sine_index, bool lp)
{
    for (int m = from; m < to; ++m) {
        int64_t g = g_amp[m], q = q_amp[m];
        // the gains of the last four slots, newest at `hp`
        if (smooth) {
            g = (kSmooth[0] * g + kSmooth[1] * g_prev[hp][m] + kSmooth[2] * g_prev[(hp + 3) & 3][m] +
                 kSmooth[3] * g_prev[(hp + 2) & 3][m] + kSmooth[4] * g_prev[(hp + 1) & 3][m]) >>
                15;
            q = (kSmooth[0] * q + kSmooth[1] * q_prev[hp][m] + kSmooth[2] * q_prev[(hp + 3) & 3][m] +
                 kSmooth[3] * q_prev[(hp + 2) & 3][m] + kSmooth[4] * q_prev[(hp + 1) & 3][m]) >>
                15;
        }
        g_prev[(hp + 1) & 3][m] = g_amp[m];
        q_prev[(hp + 1) & 3][m] = q_amp[m];
        if (lp) {
            int64_t re = g <= INT32_MAX ? (static_cast<int64_t>(xh[m][0]) * g) >> 24
                                        : static_cast<int64_t>((static_cast<i128>(xh[m][0]) * g) >> 24);
            if (s_amp[m] != 0) {
                static const int kRe[4] = {1, 0, -1, 0};
                re += s_amp[m] * kRe[sine_index];
            } else if (noise_on && q != 0) {
                re += (q * kSbrNoiseTable[(noise_index + (m - kx) + 1) & 511][0]) >> 15;
            }
            y[m][0] = sat32(re);
            y[m][1] = 0;
            continue;
        }
        int64_t re, im;
        if (g <= INT32_MAX) {
            re = (static_cast<int64_t>(xh[m][0]) * g) >> 24;
            im = (static_cast<int64_t>(xh[m][1]) * g) >> 24;
        } else {
            re = static_cast<int64_t>((static_cast<i128>(xh[m][0]) * g) >> 24);
            im = static_cast<int64_t>((static_cast<i128>(xh[m][1]) * g) >> 24);
        }
        if (s_amp[m] != 0) {
            static const int kRe[4] = {1, 0, -1, 0}, kIm[4] = {0, 1, 0, -1};
            re += s_amp[m] * kRe[sine_index];
            im += s_amp[m] * kIm[sine_index] * ((m & 1) ? -1 : 1);
        } else if (noise_on && q != 0) {
            const int idx = (noise_index + (m - kx) + 1) & 511;
            re += (q * kSbrNoiseTable[idx][0]) >> 15;
            im += (q * kSbrNoiseTable[idx][1]) >> 15;
        }
        y[m][0] = sat32(re);
        y[m][1] = sat32(im);
    }
}

#ifdef QV_SBR_AVX512
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#define SBR_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl")))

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
        __m512i a = _mm512_mullo_epi64(_mm512_loadu_si512(now + m), _mm512_set1_epi64(kSmooth[0]));
        a = _mm512_add_epi64(a, _mm512_mullo_epi64(_mm512_loadu_si512(prev[hp] + m), _mm512_set1_epi64(kSmooth[1])));
        a = _mm512_add_epi64(a, _mm512_mullo_epi64(_mm512_loadu_si512(prev[h3] + m), _mm512_set1_epi64(kSmooth[2])));
        a = _mm512_add_epi64(a, _mm512_mullo_epi64(_mm512_loadu_si512(prev[h2] + m), _mm512_set1_epi64(kSmooth[3])));
        a = _mm512_add_epi64(a, _mm512_mullo_epi64(_mm512_loadu_si512(prev[h1] + m), _mm512_set1_epi64(kSmooth[4])));
        return _mm512_srai_epi64(a, 15);
    };
    int m = kx;
    for (; m + 8 <= k2; m += 8) {
        const __m512i g = smooth ? smoothed(g_amp, g_prev, m) : _mm512_loadu_si512(g_amp + m);
        const __m512i q = smooth ? smoothed(q_amp, q_prev, m) : _mm512_loadu_si512(q_amp + m);
        if (_mm512_cmpgt_epi64_mask(g, top)) {
            // a gain beyond 31 bits: these bands take the 128-bit products
            adjust_range(xh, y, kx, m, m + 8, g_amp, q_amp, s_amp, g_prev, q_prev, hp, smooth, noise_on, noise_index,
                         sine_index, lp);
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
    adjust_range(xh, y, kx, m, k2, g_amp, q_amp, s_amp, g_prev, q_prev, hp, smooth, noise_on, noise_index, sine_index,
                 lp);
}

#undef SBR_AVX512
#pragma GCC diagnostic pop
#endif

}  // namespace

void sbr_adjust_slot_plain(const int32_t (*xh)[2], int32_t (*y)[2], int kx, int k2, const int64_t* g_amp,
                           const int64_t* q_amp, const int64_t* s_amp, int64_t (*g_prev)[64], int64_t (*q_prev)[64],
                           int hp, bool smooth, bool noise_on, int noise_index, int sine_index, bool lp)
{
    adjust_range(xh, y, kx, kx, k2, g_amp, q_amp, s_amp, g_prev, q_prev, hp, smooth, noise_on, noise_index, sine_index,
                 lp);
}

void sbr_adjust_slot(const int32_t (*xh)[2], int32_t (*y)[2], int kx, int k2, const int64_t* g_amp,
                     const int64_t* q_amp, const int64_t* s_amp, int64_t (*g_prev)[64], int64_t (*q_prev)[64], int hp,
                     bool smooth, bool noise_on, int noise_index, int sine_index, bool lp)
{
#ifdef QV_SBR_AVX512
    if (have_avx512())
        return adjust_slot_avx512(xh, y, kx, k2, g_amp, q_amp, s_amp, g_prev, q_prev, hp, smooth, noise_on, noise_index,
                                  sine_index, lp);
#endif
    sbr_adjust_slot_plain(xh, y, kx, k2, g_amp, q_amp, s_amp, g_prev, q_prev, hp, smooth, noise_on, noise_index,
                          sine_index, lp);
}

// ------------------------------------- HF generation and band energies

void sbr_hf_patch_plain(const int32_t (*xlow)[32][2], int32_t (*xh)[64][2], int l0, int l1, int k, int p, int n,
                        const int64_t (*c)[4], bool lp)
{
    for (int j = 0; j < n; ++j) {
        const int64_t c0r = c[j][0], c0i = c[j][1], c1r = c[j][2], c1i = c[j][3];
        const int q = p + j, b = k + j;
        for (int l = l0; l < l1; ++l) {
            const int64_t x1r = xlow[l + 1][q][0], x1i = xlow[l + 1][q][1];
            const int64_t x2r = xlow[l][q][0], x2i = xlow[l][q][1];
            // Each product fits 63 bits; their sum wraps modulo 2^64 as the vector
            // lanes do, so the sums are taken unsigned.
            const auto u = [](int64_t v) { return static_cast<uint64_t>(v); };
            constexpr uint64_t half = uint64_t{1} << 27;
            if (lp) {
                const auto re = static_cast<int64_t>(u(c0r * x1r) + u(c1r * x2r) + half);
                xh[l + 2][b][0] = sat32(xlow[l + 2][q][0] + (re >> 28));
                continue;
            }
            const auto re = static_cast<int64_t>(u(c0r * x1r) - u(c0i * x1i) + u(c1r * x2r) - u(c1i * x2i) + half);
            const auto im = static_cast<int64_t>(u(c0r * x1i) + u(c0i * x1r) + u(c1r * x2i) + u(c1i * x2r) + half);
            xh[l + 2][b][0] = sat32(xlow[l + 2][q][0] + (re >> 28));
            xh[l + 2][b][1] = sat32(xlow[l + 2][q][1] + (im >> 28));
        }
    }
}

void sbr_band_energies_plain(const int32_t (*xh)[64][2], int l0, int l1, int kx, int k2, int64_t* sum, int* shift)
{
    for (int m = kx; m < k2; ++m) {
        uint32_t mag = 0;
        for (int l = l0; l < l1; ++l)
            mag |= static_cast<uint32_t>(abs_sat(xh[l][m][0])) | static_cast<uint32_t>(abs_sat(xh[l][m][1]));
        const int sh = mag == 0 ? 0 : std::max(0, 32 - clz32(mag) - 27);
        int64_t s = 0;
        for (int l = l0; l < l1 && mag != 0; ++l) {
            const int64_t re = xh[l][m][0] >> sh, im = xh[l][m][1] >> sh;
            s += re * re + im * im;
        }
        sum[m] = s;
        shift[m] = sh;
    }
}

#ifdef QV_SBR_AVX512
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#define SBR_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl")))
namespace {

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

}  // namespace
#undef SBR_AVX512
#pragma GCC diagnostic pop
#endif

void sbr_hf_patch(const int32_t (*xlow)[32][2], int32_t (*xh)[64][2], int l0, int l1, int k, int p, int n,
                  const int64_t (*c)[4], bool lp)
{
#ifdef QV_SBR_AVX512
    if (have_avx512())
        return hf_patch_avx512(xlow, xh, l0, l1, k, p, n, c, lp);
#endif
    sbr_hf_patch_plain(xlow, xh, l0, l1, k, p, n, c, lp);
}

void sbr_band_energies(const int32_t (*xh)[64][2], int l0, int l1, int kx, int k2, int64_t* sum, int* shift)
{
#ifdef QV_SBR_AVX512
    if (have_avx512())
        return band_energies_avx512(xh, l0, l1, kx, k2, sum, shift);
#endif
    sbr_band_energies_plain(xh, l0, l1, kx, k2, sum, shift);
}

// ------------------------------------------- gains of the adjustment

void sbr_gains_plain(int kx, int k2, const Fx* Ec, const Fx* Eo, const Fx* Q, const uint8_t* any, const uint8_t* sine,
                     bool noise_on, Fx one, Fx* G, Fx* QM, Fx* SM)
{
    const Fx unit = fx_pow2(0);
    for (int m = kx; m < k2; ++m) {
        const Fx q1 = fx_add(unit, Q[m]);
        const Fx ecur1 = fx_add(one, Ec[m]);
        if (any[m])
            G[m] = fx_div(fx_mul(Eo[m], Q[m]), fx_mul(ecur1, q1));
        else if (noise_on)
            G[m] = fx_div(Eo[m], fx_mul(ecur1, q1));
        else
            G[m] = fx_div(Eo[m], ecur1);
        QM[m] = fx_div(fx_mul(Eo[m], Q[m]), q1);
        SM[m] = sine[m] ? fx_div(Eo[m], q1) : Fx{0, kFxZeroExp};
    }
}

void sbr_limit_gains_plain(int kx, int k2, const Fx* gmax, const uint8_t* on, Fx* G, Fx* QM)
{
    for (int m = kx; m < k2; ++m) {
        if (!on[m] || !fx_less(gmax[m], G[m]))
            continue;
        QM[m] = fx_mul(QM[m], fx_div(gmax[m], G[m]));
        G[m] = gmax[m];
    }
}

void sbr_fx_mul_plain(int kx, int k2, const Fx* a, const Fx* b, Fx* out)
{
    for (int m = kx; m < k2; ++m)
        out[m] = fx_mul(a[m], b[m]);
}

void sbr_gain_amps_plain(int kx, int k2, const Fx* G, const Fx* QM, const Fx* SM, int64_t* g, int64_t* q, int64_t* s)
{
    for (int m = kx; m < k2; ++m) {
        g[m] = fx_to_fixed(fx_sqrt(G[m]), 24);
        q[m] = fx_to_fixed(fx_sqrt(QM[m]), 0);
        s[m] = fx_to_fixed(fx_sqrt(SM[m]), 0);
    }
}

#ifdef QV_SBR_AVX512
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#define SBR_FX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512cd")))
namespace {

bool have_avx512cd()
{
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512cd");
    return yes;
}

// Eight Fx values: mantissas and exponents each in 64-bit lanes, with the
// scalar operations' exact integer steps. Quotients and roots start from a
// table and one Newton step and are then corrected to the exact integers, all
// in integer lanes (digit-by-digit forms cost 40 % of the HE-AAC decoding).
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

// Lanes `odd` of out again by the scalar quotient or root (values outside
// the normalised range, which the decoder does not make).
__attribute__((noinline, cold)) void scalar_lanes(unsigned odd, const Fx* a, const Fx* b, Fx* out, bool root)
{
    for (int j = 0; j < 8; ++j)
        if ((odd >> j) & 1)
            out[j] = root ? fx_sqrt(a[j]) : fx_div(a[j], b[j]);
}
SBR_FX512 inline FxV fxv_scalar_lanes(__mmask8 odd, FxV out, FxV a, FxV b, bool root)
{
    if (odd == 0)
        return out;
    Fx xa[8], xb[8], xo[8];
    fxv_store(xa, 0xFF, a);
    fxv_store(xb, 0xFF, b);
    fxv_store(xo, 0xFF, out);
    scalar_lanes(odd, xa, xb, xo, root);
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
    return fxv_scalar_lanes(static_cast<__mmask8>(~ok & ~az & ~bz), out, a, b, false);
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

// 2^61 / sqrt(v) for v in [2^60, 2^62), by the octave o of v / 2^32 (from
// 2^(28 + o)): entry i for its 16th part i, at the middle of its range
// (sqrt(2^(67 - o) / (33 + 2 i))).
struct RsqrtTable {
    alignas(64) int64_t z[2][16];
};
constexpr uint64_t isqrt64(uint64_t x)
{
    uint64_t r = 0, bit = uint64_t{1} << 62;
    while (bit > x)
        bit >>= 2;
    for (; bit != 0; bit >>= 2) {
        if (x >= r + bit) {
            x -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return r;
}
constexpr RsqrtTable make_rsqrt_table()
{
    RsqrtTable t{};
    for (int o = 0; o < 2; ++o)
        for (int i = 0; i < 16; ++i)
            t.z[o][i] =
                static_cast<int64_t>(isqrt64((uint64_t{1} << (63 - o)) / static_cast<uint64_t>(33 + 2 * i)) << 2);
    return t;
}
constexpr RsqrtTable kRsqrt = make_rsqrt_table();

// floor(sqrt(v)) for v in [2^60, 2^62): z = 2^61 / sqrt(v) from the table and
// two Newton steps, the root v z / 2^61 refined once by (v - r^2) z / 2^62, and
// the last unit set by the square (exact for every such v).
SBR_FX512 inline __m512i sqrt_62(__m512i v)
{
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i top = _mm512_srli_epi64(v, 32);
    const __m512i i24 = _mm512_srli_epi64(top, 24);
    const __m512i i0 = _mm512_sub_epi64(i24, _mm512_set1_epi64(16));
    const __m512i i1 = _mm512_sub_epi64(_mm512_srli_epi64(i24, 1), _mm512_set1_epi64(16));
    const __m512i z0 =
        _mm512_permutex2var_epi64(_mm512_load_si512(kRsqrt.z[0]), i0, _mm512_load_si512(kRsqrt.z[0] + 8));
    const __m512i z1 =
        _mm512_permutex2var_epi64(_mm512_load_si512(kRsqrt.z[1]), i1, _mm512_load_si512(kRsqrt.z[1] + 8));
    __m512i z = _mm512_mask_blend_epi64(_mm512_cmpge_epu64_mask(top, _mm512_set1_epi64(int64_t{1} << 29)), z0, z1);
    // twice z (3 - v z^2 / 2^122) / 2: within 2^-21
    for (int k = 0; k < 2; ++k) {
        const __m512i t = _mm512_srli_epi64(_mm512_mul_epu32(z, z), 31);
        const __m512i w = _mm512_sub_epi64(_mm512_set1_epi64(int64_t{3} << 59), _mm512_mul_epu32(top, t));
        z = _mm512_srli_epi64(_mm512_mul_epu32(z, _mm512_srli_epi64(w, 29)), 31);
    }
    __m512i r = _mm512_srli_epi64(_mm512_mul_epu32(top, z), 29);
    const __m512i e = _mm512_sub_epi64(v, _mm512_mul_epu32(r, r));
    r = _mm512_add_epi64(r, _mm512_srai_epi64(_mm512_mullo_epi64(_mm512_srai_epi64(e, 16), z), 46));
    // the refined root is never above the floor root here (checked for every v
    // of the range), at most one below
    const __m512i r1 = _mm512_add_epi64(r, one);
    return _mm512_mask_add_epi64(r, _mm512_cmple_epu64_mask(_mm512_mul_epu32(r1, r1), v), r, one);
}

SBR_FX512 __attribute__((always_inline)) inline FxV fxv_sqrt(FxV a)
{
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i sh =
        _mm512_add_epi64(_mm512_set1_epi64(31), _mm512_and_si512(_mm512_sub_epi64(a.e, _mm512_set1_epi64(31)), one));
    const __mmask8 pos = _mm512_cmpgt_epi64_mask(a.m, _mm512_setzero_si512());
    // normalised: m in [2^29, 2^30), so m 2^sh is in [2^60, 2^62)
    const __mmask8 ok = _mm512_cmpge_epi64_mask(a.m, _mm512_set1_epi64(int64_t{1} << 29)) &
                        _mm512_cmplt_epi64_mask(a.m, _mm512_set1_epi64(int64_t{1} << 30));
    const __m512i v = _mm512_sllv_epi64(_mm512_mask_mov_epi64(_mm512_set1_epi64(int64_t{1} << 29), ok, a.m), sh);
    const FxV out = fxv_norm(sqrt_62(v), _mm512_srai_epi64(_mm512_sub_epi64(a.e, sh), 1));
    return fxv_scalar_lanes(static_cast<__mmask8>(pos & ~ok), fxv_blend(pos, fxv_zero(), out), a, a, true);
}

// fx_to_fixed: m 2^(e + frac), saturated, truncated toward minus infinity
SBR_FX512 inline __m512i fxv_to_fixed(FxV a, int frac)
{
    const __m512i zero = _mm512_setzero_si512();
    const __m512i n = _mm512_add_epi64(a.e, _mm512_set1_epi64(frac));
    const __mmask8 left = _mm512_cmpgt_epi64_mask(n, zero);
    const __m512i right_v = _mm512_srav_epi64(a.m, _mm512_sub_epi64(zero, n));
    const __m512i lim = _mm512_srav_epi64(_mm512_set1_epi64(INT64_MAX), n);
    const __m512i up = _mm512_sllv_epi64(a.m, n);
    const __mmask8 hi = _mm512_cmpge_epi64_mask(n, _mm512_set1_epi64(63)) | _mm512_cmpgt_epi64_mask(a.m, lim);
    const __mmask8 lo =
        _mm512_cmpge_epi64_mask(n, _mm512_set1_epi64(63)) |
        _mm512_cmplt_epi64_mask(a.m, _mm512_sub_epi64(_mm512_sub_epi64(zero, lim), _mm512_set1_epi64(1)));
    const __mmask8 pos = _mm512_cmpgt_epi64_mask(a.m, zero), neg = _mm512_cmplt_epi64_mask(a.m, zero);
    __m512i l = up;
    l = _mm512_mask_mov_epi64(l, hi & pos, _mm512_set1_epi64(INT64_MAX));
    l = _mm512_mask_mov_epi64(l, lo & neg, _mm512_set1_epi64(INT64_MIN));
    const __m512i out = _mm512_mask_blend_epi64(left, right_v, l);
    return _mm512_maskz_mov_epi64(_mm512_test_epi64_mask(a.m, a.m), out);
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

SBR_FX512 void gain_amps_avx512(int kx, int k2, const Fx* G, const Fx* QM, const Fx* SM, int64_t* g, int64_t* q,
                                int64_t* s)
{
    for (int m = kx; m < k2; m += 8) {
        const __mmask8 k = lanes(k2 - m);
        _mm512_mask_storeu_epi64(g + m, k, fxv_to_fixed(fxv_sqrt(fxv_load(G + m, k)), 24));
        _mm512_mask_storeu_epi64(q + m, k, fxv_to_fixed(fxv_sqrt(fxv_load(QM + m, k)), 0));
        _mm512_mask_storeu_epi64(s + m, k, fxv_to_fixed(fxv_sqrt(fxv_load(SM + m, k)), 0));
    }
}

}  // namespace
#undef SBR_FX512
#pragma GCC diagnostic pop
#endif

void sbr_gains(int kx, int k2, const Fx* Ec, const Fx* Eo, const Fx* Q, const uint8_t* any, const uint8_t* sine,
               bool noise_on, Fx one, Fx* G, Fx* QM, Fx* SM)
{
#ifdef QV_SBR_AVX512
    if (have_avx512cd())
        return gains_avx512(kx, k2, Ec, Eo, Q, any, sine, noise_on, one, G, QM, SM);
#endif
    sbr_gains_plain(kx, k2, Ec, Eo, Q, any, sine, noise_on, one, G, QM, SM);
}

void sbr_limit_gains(int kx, int k2, const Fx* gmax, const uint8_t* on, Fx* G, Fx* QM)
{
#ifdef QV_SBR_AVX512
    if (have_avx512cd())
        return limit_gains_avx512(kx, k2, gmax, on, G, QM);
#endif
    sbr_limit_gains_plain(kx, k2, gmax, on, G, QM);
}

void sbr_fx_mul(int kx, int k2, const Fx* a, const Fx* b, Fx* out)
{
#ifdef QV_SBR_AVX512
    if (have_avx512cd())
        return fx_mul_avx512(kx, k2, a, b, out);
#endif
    sbr_fx_mul_plain(kx, k2, a, b, out);
}

void sbr_gain_amps(int kx, int k2, const Fx* G, const Fx* QM, const Fx* SM, int64_t* g, int64_t* q, int64_t* s)
{
#ifdef QV_SBR_AVX512
    if (have_avx512cd())
        return gain_amps_avx512(kx, k2, G, QM, SM, g, q, s);
#endif
    sbr_gain_amps_plain(kx, k2, G, QM, SM, g, q, s);
}

namespace {

// Aliasing reduction of the real path, on the energy gains of one envelope:
// neighbouring bands are grouped where the upper one has a non-zero aliasing
// degree (bands with a sinusoid stay alone); each gain of a group moves toward
// the group's common gain (total reference over total current energy) by the
// larger degree of the band and its upper neighbour, and the group's gains are
// then scaled so that its energy stays what it was.
void reduce_aliasing(const int32_t* deg, int kx, int k2, const Fx* Eo, const Fx* Ec, const bool* sine, Fx* G)
{
    const Fx eps = fx_pow2(-28);
    int m = kx;
    while (m + 1 < k2) {
        if (deg[m + 1] == 0 || sine[m] || sine[m + 1]) {
            ++m;
            continue;
        }
        int b = m + 1;
        while (b + 1 < k2 && deg[b + 1] != 0 && !sine[b + 1])
            ++b;
        Fx so = eps, sc = eps, before = eps;
        for (int j = m; j <= b; ++j) {
            so = fx_add(so, Eo[j]);
            sc = fx_add(sc, Ec[j]);
            before = fx_add(before, fx_mul(Ec[j], G[j]));
        }
        const Fx common = fx_div(so, sc);
        Fx after = eps;
        for (int j = m; j <= b; ++j) {
            const int32_t a = std::max(deg[j], j + 1 < 64 ? deg[j + 1] : 0);
            G[j] = fx_add(fx_mul(fx_norm(a, -15), common), fx_mul(fx_norm(32768 - a, -15), G[j]));
            after = fx_add(after, fx_mul(Ec[j], G[j]));
        }
        const Fx keep = fx_div(before, after);
        for (int j = m; j <= b; ++j)
            G[j] = fx_mul(G[j], keep);
        m = b + 1;
    }
}

void hf_adjust(SbrDecoder* d, SbrChan& ch, const SbrFrameData& f, const Dequant& dq, bool lp)
{
    const SbrFreqTables& t = d->parser.tables;
    const SbrHeader& h = d->parser.header;
    const int kx = t.kx, k2 = t.k2;
    const int M = k2 - kx;
    const Fx one = fx_pow2(2 * kScale);  // the standard's 1 in energies
    const Fx unit = fx_pow2(0);
    const Fx eps = fx_pow2(-28);
    // limiter gains and the boost ceiling as energy ratios: the squares of the
    // amplitude values 0.70795, 1, 1.41254 (none for 3) and 1.584893192
    static const Fx kLimGain[4] = {{269070000, -29}, {1 << 29, -29}, {535650000, -28}, {(1 << 29) + 0, 4}};
    Fx lim_gain = kLimGain[h.limiter_gains & 3];
    if ((h.limiter_gains & 3) == 3)
        lim_gain = fx_norm(10000000000LL, 0);
    const Fx gmax_cap = fx_norm(10000000000LL, 0);
    const Fx boost_cap = {674380000, -28};  // 2.5119
    if (d->lim_mode != h.limiter_bands)
        build_limiter(d, h.limiter_bands);

    // sinusoids: the envelope each one starts in, per QMF band (99: none)
    uint8_t sine_from[64];
    std::memset(sine_from, 99, sizeof(sine_from));
    for (int i = 0; i < t.n_high; ++i) {
        if (!f.add_harmonic[i])
            continue;
        const int m = (t.high[i] + t.high[i + 1]) >> 1;
        sine_from[m] = static_cast<uint8_t>(ch.prev.sine[m] || f.pointer_la < 0 ? 0 : f.pointer_la);
    }
    const int la = f.pointer_la;
    const int la_prev = ch.prev.la_at_end ? 0 : -1;
    const bool smooth_mode = h.smoothing_mode == 0;

    Fx G[64], QM[64], SM[64], Ec[64];
    int64_t g_amp[64], q_amp[64], s_amp[64];
    for (int e = 0; e < f.num_env; ++e) {
        const int l0 = 2 * f.t_env[e], l1 = 2 * f.t_env[e + 1];
        const bool high = f.freq_res[e] != 0;
        const uint8_t* F = high ? t.high : t.low;
        const int nF = high ? t.n_high : t.n_low;
        const int qi = (f.num_noise == 2 && f.t_env[e] >= f.t_noise[1]) ? 1 : 0;
        const bool noise_on = e != la && e != la_prev;
        const Fx inv_slots = fx_div(unit, fx_int(l1 - l0));
        // current energies; real samples (`lp`) carry half the energy of complex
        // ones on average: they count twice, so that energies, gains and levels
        // keep the complex path's measure
        int64_t esum[64];
        int eshift[64];
        sbr_band_energies(d->xh + 2, l0, l1, kx, k2, esum, eshift);
        for (int m = kx; m < k2; ++m)
            Ec[m] = fx_mul(fx_norm(esum[m], 2 * eshift[m] + (lp ? 1 : 0)), inv_slots);
        if (!h.interpol_freq) {
            for (int i = 0; i < nF; ++i) {
                Fx s{0, kFxZeroExp};
                for (int m = F[i]; m < F[i + 1]; ++m)
                    s = fx_add(s, Ec[m]);
                s = fx_div(s, fx_int(F[i + 1] - F[i]));
                for (int m = F[i]; m < F[i + 1]; ++m)
                    Ec[m] = s;
            }
        }
        Fx Eo[64], Q[64];
        bool sine_here[64];
        uint8_t any_sine[64], sine_flag[64];
        // each envelope band's energy and sinusoid flag, and each noise band's
        // level, once for their QMF bands
        Fx q_of[6];
        for (int g = 0; g < t.n_q; ++g)
            q_of[g] = noise_fx(dq.noise[qi][g]);
        int band = -1, nb = 0;
        Fx eo{0, kFxZeroExp};
        uint8_t any = 0;
        for (int m = kx; m < k2; ++m) {
            int b = band < 0 ? 0 : band;
            while (b + 1 < nF && m >= F[b + 1])
                ++b;
            if (b != band) {
                band = b;
                eo = env_fx(dq.env[e][band]);
                any = 0;
                for (int j = F[band]; j < F[band + 1]; ++j)
                    any |= sine_from[j] <= e;
            }
            while (nb + 1 < t.n_q && m >= t.noise[nb + 1])
                ++nb;
            Eo[m] = eo;
            Q[m] = q_of[nb];
            sine_here[m] = sine_from[m] <= e;
            any_sine[m] = any;
            sine_flag[m] = sine_here[m] ? 1 : 0;
        }
        sbr_gains(kx, k2, Ec, Eo, Q, any_sine, sine_flag, noise_on, one, G, QM, SM);
        // limiter and boost per limiter band: each band's gain held to its
        // limiter band's ceiling, then the limiter band's energy restored
        Fx gmax[64], so_of[64], boost[64], EcG[64];
        uint8_t limited[64];
        std::memset(limited, 0, sizeof(limited));
        for (int b = 0; b < d->n_lim; ++b) {
            const int m0 = std::max(d->lim[b], kx), m1 = std::min(d->lim[b + 1], k2);
            if (m0 >= m1)
                continue;
            Fx so = eps, sc = eps;
            for (int m = m0; m < m1; ++m) {
                so = fx_add(so, Eo[m]);
                sc = fx_add(sc, Ec[m]);
            }
            const Fx g = fx_min(fx_mul(lim_gain, fx_div(so, sc)), gmax_cap);
            for (int m = m0; m < m1; ++m) {
                gmax[m] = g;
                limited[m] = 1;
            }
            so_of[m0] = so;
        }
        sbr_limit_gains(kx, k2, gmax, limited, G, QM);
        sbr_fx_mul(kx, k2, Ec, G, EcG);
        for (int m = kx; m < k2; ++m)
            boost[m] = unit;
        for (int b = 0; b < d->n_lim; ++b) {
            const int m0 = std::max(d->lim[b], kx), m1 = std::min(d->lim[b + 1], k2);
            if (m0 >= m1)
                continue;
            Fx den = eps;
            for (int m = m0; m < m1; ++m) {
                den = fx_add(den, EcG[m]);
                den = fx_add(den, SM[m]);
                if (fx_zero(SM[m]) && noise_on)
                    den = fx_add(den, QM[m]);
            }
            const Fx bst = fx_min(fx_div(so_of[m0], den), boost_cap);
            for (int m = m0; m < m1; ++m)
                boost[m] = bst;
        }
        sbr_fx_mul(kx, k2, G, boost, G);
        sbr_fx_mul(kx, k2, QM, boost, QM);
        sbr_fx_mul(kx, k2, SM, boost, SM);
        if (lp)
            reduce_aliasing(d->deg, kx, k2, Eo, Ec, sine_here, G);
        sbr_gain_amps(kx, k2, G, QM, SM, g_amp, q_amp, s_amp);
        if (!ch.hist_valid) {
            for (int j = 0; j < 4; ++j)
                for (int m = kx; m < k2; ++m) {
                    ch.g_prev[j][m] = g_amp[m];
                    ch.q_prev[j][m] = q_amp[m];
                }
            ch.hist_valid = 1;
        }
        const bool smooth = smooth_mode && noise_on;
        for (int l = l0; l < l1; ++l) {
            const int32_t(*xh)[2] = d->xh[l + 2];
            int32_t(*y)[2] = ch.y[l];
            sbr_adjust_slot(xh, y, kx, k2, g_amp, q_amp, s_amp, ch.g_prev, ch.q_prev, ch.hist_pos, smooth, noise_on,
                            ch.noise_index, ch.sine_index, lp);
            ch.hist_pos = (ch.hist_pos + 1) & 3;
            ch.noise_index = (ch.noise_index + M) & 511;
            ch.sine_index = (ch.sine_index + 1) & 3;
        }
    }
    // the last envelope's sinusoids decide where the next frame's start
    std::memset(ch.prev.sine, 0, sizeof(ch.prev.sine));
    for (int m = 0; m < 64; ++m)
        ch.prev.sine[m] = sine_from[m] <= f.num_env - 1 ? 1 : 0;
    ch.prev.la_at_end = f.pointer_la == f.num_env ? 1 : 0;
}

void reset_channel(SbrChan& ch, bool full)
{
    std::memset(&ch.prev, 0, sizeof(ch.prev));
    ch.prev.last_border = 16;
    ch.prev.amp_res = 1;
    ch.adj_end = 16;
    std::memset(ch.bw, 0, sizeof(ch.bw));
    ch.hist_valid = 0;
    if (full) {
        std::memset(ch.hist, 0, sizeof(ch.hist));
        std::memset(ch.xlow, 0, sizeof(ch.xlow));
        std::memset(ch.y, 0, sizeof(ch.y));
        std::memset(ch.v, 0, sizeof(ch.v));
        ch.noise_index = ch.sine_index = 0;
        ch.carry_kx = 32;
        ch.lp = -1;
    }
}

// Builds patches and limiter bands for new tables; false when none can be made.
bool tables_reset(SbrDecoder* d)
{
    if (build_patches(d) != 0)
        return false;
    build_limiter(d, d->parser.header.limiter_bands);
    for (SbrChan& ch : d->ch)
        reset_channel(ch, false);
    return true;
}

// A channel moves between the real and the complex subband domain (the core's
// channel count changed). The synthesis delay line and the carried slots hold
// values of the old domain, whose aliasing the new bank would not cancel: the
// last 16 slots of the previous frame are analysed again from the kept input
// (the carried 8 are taken over by the caller), and the delay line is made
// again from the 10 slots it holds, their low band from that analysis and
// their high band turned into the new domain (real to complex exactly, as the
// real bank's output through the complex one; complex to real by the real part
// of the same turn); the high band of the carried slots is turned alike.
void change_domain(SbrDecoder* d, SbrChan& ch, bool lp)
{
    const QmfTables& q = qmf_tables();
    qmf_analysis(ch.hist, 16, d->redo, lp);
    const int B = d->bands;
    const int kx = ch.carry_kx;
    const int32_t(*rot)[2] = B == 64 ? q.lp64_rot : q.lp32_rot;
    auto turn = [&](const int32_t* y, int k, int32_t* o) {
        const int64_t re = y[0], im = y[1];
        if (lp) {
            // Re(y e^(-i psi)) / 2
            o[0] = sat32((re * rot[k][0] + im * rot[k][1] + (int64_t{1} << 30)) >> 31);
            o[1] = 0;
        } else {
            // 2 y e^(i psi)
            o[0] = sat32((re * rot[k][0] + (1 << 28)) >> 29);
            o[1] = sat32((re * rot[k][1] + (1 << 28)) >> 29);
        }
    };
    int16_t scratch[64];
    for (int l = 22; l < 32; ++l) {
        for (int k = 0; k < B; ++k) {
            int32_t* o = d->slot_l[k];
            if (k < kx) {
                o[0] = k < 32 ? d->redo[l - 22][k][0] : 0;
                o[1] = k < 32 ? d->redo[l - 22][k][1] : 0;
            } else {
                turn(ch.y[l][k], k, o);
            }
        }
        int32_t* v = ch.v[0] + (31 - l) * 2 * B;
        if (lp)
            qmf_synthesis_slot_lp(d->slot_l, B, v, scratch);
        else
            qmf_synthesis_slot(d->slot_l, B, v, scratch);
    }
    std::memmove(ch.v[0] + 64 * B, ch.v[0], static_cast<size_t>(20 * B) * sizeof(int32_t));
    // the high band carried into the next frame
    const int kc = std::min(kx, B);
    for (int l = 32; l < 38; ++l)
        for (int k = kc; k < B; ++k) {
            int32_t t[2];
            turn(ch.y[l][k], k, t);
            ch.y[l][k][0] = t[0];
            ch.y[l][k][1] = t[1];
        }
}

// The core decoded one channel in the last frame and two now: the second
// channel starts from the first one's state (the single channel was played on
// both sides; after parametric stereo, the right side's synthesis line).
void start_second_channel(SbrDecoder* d)
{
    SbrChan& a = d->ch[0];
    SbrChan& b = d->ch[1];
    std::memcpy(b.hist, a.hist, sizeof(a.hist));
    std::memcpy(b.xlow, a.xlow, sizeof(a.xlow));
    std::memcpy(b.y, a.y, sizeof(a.y));
    std::memcpy(b.v[0], a.v[d->ps_active ? 1 : 0], sizeof(a.v[0]));
    b.prev = a.prev;
    std::memcpy(b.bw, a.bw, sizeof(a.bw));
    std::memcpy(b.g_prev, a.g_prev, sizeof(a.g_prev));
    std::memcpy(b.q_prev, a.q_prev, sizeof(a.q_prev));
    b.hist_pos = a.hist_pos;
    b.hist_valid = a.hist_valid;
    b.noise_index = a.noise_index;
    b.sine_index = a.sine_index;
    b.carry_kx = a.carry_kx;
    b.adj_end = a.adj_end;
    b.lp = a.lp;
}

// The core decoded two channels in the last frame and one now: the second
// channel's signal state is mixed into the first (each value halved and
// added), so that the single channel continues from both; the second channel
// is cleared.
void mix_stereo_state_to_mono(SbrDecoder* d)
{
    SbrChan& a = d->ch[0];
    SbrChan& b = d->ch[1];
    for (int i = 0; i < kHistLong; ++i)
        a.hist[i] = static_cast<int16_t>((a.hist[i] >> 1) + (b.hist[i] >> 1));
    auto mix = [](int32_t* x, const int32_t* y, size_t n) {
        for (size_t i = 0; i < n; ++i)
            x[i] = (x[i] >> 1) + (y[i] >> 1);
    };
    mix(&a.xlow[0][0][0], &b.xlow[0][0][0], sizeof(a.xlow) / sizeof(int32_t));
    mix(&a.y[0][0][0], &b.y[0][0][0], sizeof(a.y) / sizeof(int32_t));
    mix(a.v[0], b.v[0], kVLen);
    reset_channel(b, true);
}

}  // namespace

SbrDecoder* sbrdec_create(int32_t core_rate, bool half_rate, int band_limit_mode)
{
    // bands below about 8 kHz, per sampling-rate index of the core rate
    static constexpr uint8_t kLimit8k[12] = {5, 5, 8, 10, 11, 16, 21, 23, 32, 42, 46, 64};
    if (band_limit_mode != 0 && band_limit_mode != 4 && band_limit_mode != 8)
        return nullptr;
    auto* d = static_cast<SbrDecoder*>(aac_zalloc(sizeof(SbrDecoder)));
    if (!d)
        return nullptr;
    d->ps = ps_create();
    if (!d->ps) {
        aac_free(d);
        return nullptr;
    }
    d->core_rate = core_rate;
    d->bands = half_rate ? 32 : 64;
    const int ri = rate_index_of(core_rate);
    d->band_limit = 64;
    if (band_limit_mode != 0 && ri >= 0)
        d->band_limit = band_limit_mode == 8 ? kLimit8k[ri] : kLimit8k[ri] / 2;
    qmf_tables();
    sbrdec_reset(d);
    return d;
}

void sbrdec_reset(SbrDecoder* d)
{
    if (!d)
        return;
    sbr_parser_init(&d->parser, 2 * d->core_rate);
    d->parser.ps = &d->ps_frame;
    std::memset(&d->ps_frame, 0, sizeof(d->ps_frame));
    ps_reset(d->ps);
    d->prev_error = 0;
    d->concealed = 0;
    d->valid = 0;
    d->kx = d->prev_kx = 32;
    d->ps_active = 0;
    d->prev_core_ch = 0;
    for (SbrChan& ch : d->ch)
        reset_channel(ch, true);
}

void sbrdec_destroy(SbrDecoder* d)
{
    if (!d)
        return;
    ps_destroy(d->ps);
    aac_free(d);
}

namespace {
std::atomic<SbrChannelObserver> g_observer{nullptr};
std::atomic<void*> g_observer_user{nullptr};
}  // namespace

void sbrdec_set_observer(SbrChannelObserver observer, void* user)
{
    g_observer_user.store(user);
    g_observer.store(observer);
}

int sbrdec_status(const SbrDecoder* d) { return d ? d->parser.header.status : 0; }
int sbrdec_concealed(const SbrDecoder* d) { return d ? d->concealed : 0; }

int sbrdec_apply(SbrDecoder* d, const SbrPayloadList* pl, int16_t* const time[2], int* channels, bool mono_output)
{
    const int core_ch = *channels >= 2 ? 2 : 1;
    SbrParser& P = d->parser;
    SbrHeader& h = P.header;
    d->prev_error = h.error;
    P.tables_changed = 0;
    d->ps_frame.present = 0;
    d->ps_frame.num_env = 0;
    bool good = pl && pl->count > 0;
    bool stereo_data = false;
    const int count = pl ? std::min(pl->count, 2) : 0;
    // a mono output has no use for parametric stereo: its data is skipped
    P.ps = mono_output ? nullptr : &d->ps_frame;
    for (int i = 0; i < count && good; ++i) {
        if (!sbr_parse_payload(&P, &pl->p[i], i))
            good = false;
        if (pl->p[i].element == 1 || i == 1)
            stereo_data = true;
    }
    P.ps = &d->ps_frame;
    if (P.tables_changed)
        d->valid = P.tables_valid && tables_reset(d);
    if (h.status != 2 || !P.tables_valid)
        d->valid = 0;
    const bool ps_mode = h.channel_mode == 3 && core_ch == 1 && !mono_output;
    // a mono output of two core channels: one SBR channel from both
    const bool merge = mono_output && core_ch == 2;

    // decoded side information per SBR channel
    const int sbr_ch = core_ch;
    SbrFrameData fr[2], fm;
    Dequant dq[2], dqm;
    bool use_data = d->valid != 0;
    d->concealed = 0;
    if (use_data) {
        const SbrFreqTables& t = P.tables;
        if (!good)
            h.error = 1;
        for (int c = 0; c < sbr_ch; ++c)
            fr[c] = P.frame[(stereo_data && c == 1) ? 1 : 0];
        if (sbr_ch == 2 && !stereo_data)
            fr[1].coupling = 0;
        // A frame that does not join the previous one: with its first envelope
        // coded in time it cannot be decoded; coded in frequency, its first border
        // is moved to where the previous frame ended (as after a concealed frame).
        bool move_border = d->prev_error != 0;
        if (!h.error && !d->prev_error) {
            for (int c = 0; c < sbr_ch; ++c) {
                if (fr[c].t_env[0] == d->ch[c].prev.last_border - 16)
                    continue;
                if (fr[c].dtdf_env[0])
                    h.error = 1;
                else
                    move_border = true;
            }
        }
        SbrPrev saved[2] = {d->ch[0].prev, d->ch[1].prev};
        if (sbr_ch == 2 && !h.error)
            follow_coupling(fr, d->ch[0].prev, d->ch[1].prev);
        for (int pass = 0; pass < 2; ++pass) {
            bool ok = true;
            for (int c = 0; c < sbr_ch; ++c) {
                if (h.error)
                    fallback_frame(t, d->ch[c].prev, fr[c]);
                if (!decode_deltas(t, fr[c], d->ch[c].prev))
                    ok = false;
            }
            if (ok || pass == 1)
                break;
            h.error = 1;
            d->ch[0].prev = saved[0];
            d->ch[1].prev = saved[1];
            for (int c = 0; c < sbr_ch; ++c)
                fr[c] = P.frame[(stereo_data && c == 1) ? 1 : 0];
        }
        d->concealed = h.error;
        if (move_border && !h.error)
            for (int c = 0; c < sbr_ch; ++c)
                sbr_scale_envelopes(t, fr[c], d->ch[c].prev.last_border - 16);
        if (sbr_ch == 2 && fr[0].coupling == 1 && fr[1].coupling == 2) {
            sbr_unmap_coupled_envelopes(t, fr[0], fr[1], dq[0], dq[1]);
        } else {
            for (int c = 0; c < sbr_ch; ++c)
                dequant_single(t, fr[c], dq[c]);
        }
        if (merge)
            sbr_merge_stereo_envelopes(t, fr, dq, d->ch[0].adj_end - 16, fm, dqm);
        if (ps_mode)
            ps_decode(d->ps, &d->ps_frame);
    } else if (h.status == 0) {
        h.status = 1;  // the default header: the low band at the output rate
        h.error = 0;
    }
    const int kx = use_data ? P.tables.kx : 32;

    const int proc_ch = merge ? 1 : core_ch;
    const int out_ch = ps_mode ? 2 : proc_ch;
    if (merge)
        for (int i = 0; i < 1024; ++i)
            time[0][i] = static_cast<int16_t>((time[0][i] >> 1) + (time[1][i] >> 1));
    // PS starts: the right synthesis line continues from the left one's history
    if (ps_mode && !d->ps_active)
        std::memcpy(d->ch[0].v[1], d->ch[0].v[0], sizeof(d->ch[0].v[0]));
    // The core changed between one and two channels: the channel that joins
    // continues from the single one, or the one that leaves is mixed into it.
    if (proc_ch == 2 && d->prev_core_ch == 1)
        start_second_channel(d);
    else if (proc_ch == 1 && d->prev_core_ch == 2)
        mix_stereo_state_to_mono(d);
    // Stereo cores run the real subband domain, single channels the complex one
    // (parametric stereo needs it).
    const bool lp = core_ch == 2;
    const int limit = std::min(d->band_limit, d->bands);
    auto clear_above_limit = [&](int32_t(*slot)[2]) {
        if (limit < d->bands)
            std::memset(slot[limit], 0, static_cast<size_t>(d->bands - limit) * sizeof(slot[0]));
    };
    for (int c = 0; c < proc_ch; ++c) {
        SbrChan& ch = d->ch[c];
        const SbrFrameData& f = merge ? fm : fr[c];
        const Dequant& q = merge ? dqm : dq[c];
        if (ch.lp >= 0 && ch.lp != static_cast<int>(lp))
            change_domain(d, ch, lp);
        // the previous frame's last slots
        std::memmove(ch.xlow[0], ch.xlow[32], 8 * sizeof(ch.xlow[0]));
        const int carry = std::clamp(2 * ch.adj_end - 32, 0, 6);
        if (use_data) {
            std::memmove(ch.y[0], ch.y[32], static_cast<size_t>(carry) * sizeof(ch.y[0]));
            std::memset(ch.y[carry], 0, static_cast<size_t>(kYSlots - carry) * sizeof(ch.y[0]));
        } else {
            std::memset(ch.y, 0, sizeof(ch.y));
        }
        if (ch.lp >= 0 && ch.lp != static_cast<int>(lp)) {
            // the carried slots again, from the kept input, in the new domain
            std::memcpy(ch.xlow[0], d->redo[8], sizeof(d->redo[0]) * 8);
        }
        ch.lp = lp;
        std::memcpy(d->in, ch.hist + kHistLong - kHist, kHist * sizeof(int16_t));
        std::memcpy(d->in + kHist, time[c], 1024 * sizeof(int16_t));
        std::memcpy(ch.hist, d->in + kHist + 1024 - kHistLong, sizeof(ch.hist));
        qmf_analysis(d->in, 32, &ch.xlow[8], lp);
        const int carry_kx = use_data ? ch.carry_kx : 32;
        const int carry_slots = use_data ? carry : 0;
        if (use_data) {
            hf_generate(d, ch, f, lp);
            hf_adjust(d, ch, f, q, lp);
            if (const SbrChannelObserver observe = g_observer.load()) {
                const bool coupled = !merge && sbr_ch == 2 && fr[0].coupling == 1 && fr[1].coupling == 2;
                const SbrChannelView view{c,
                                          lp,
                                          kScale,
                                          &P.tables,
                                          h.limiter_gains,
                                          h.interpol_freq,
                                          h.smoothing_mode,
                                          &f,
                                          coupled ? &fr[1 - c] : nullptr,
                                          d->n_patches,
                                          d->patch_count,
                                          d->patch_start,
                                          d->n_lim,
                                          d->lim,
                                          ch.xlow,
                                          ch.y};
                observe(view, g_observer_user.load());
            }
            for (int k = 0; k < 5; ++k)
                ch.prev.invf[k] = f.invf[k];
            ch.adj_end = f.t_env[f.num_env];
            ch.carry_kx = kx;
            // what the next frame's data refers to stays each channel's own
            for (int s = c; s < (merge ? 2 : c + 1); ++s) {
                SbrPrev& p = d->ch[s].prev;
                if (merge && s == 1)
                    for (int k = 0; k < 5; ++k)
                        p.invf[k] = fr[s].invf[k];
                p.amp_res = fr[s].amp_res;
                p.last_border = fr[s].t_env[fr[s].num_env];
                p.coupling = fr[s].coupling;
            }
        } else {
            ch.prev.last_border = 16;
            ch.adj_end = 16;
            if (merge)
                d->ch[1].prev.last_border = 16;
            ch.carry_kx = 32;
            ch.hist_valid = 0;
        }
        // synthesis, in place into the core's buffer
        const int B = d->bands;
        for (int l = 0; l < 32; ++l) {
            // the low band below kl (none above 32), the high band from kl
            const int kl = l < carry_slots ? carry_kx : kx;
            const int low = std::clamp(std::min(kl, 32), 0, B), high = std::clamp(kl, low, B);
            std::memcpy(d->slot_l, ch.xlow[l + 2], static_cast<size_t>(low) * sizeof(d->slot_l[0]));
            if (high > low)
                std::memset(d->slot_l[low], 0, static_cast<size_t>(high - low) * sizeof(d->slot_l[0]));
            if (B > high)
                std::memcpy(d->slot_l[high], ch.y[l][high], static_cast<size_t>(B - high) * sizeof(d->slot_l[0]));
            const int window = (31 - l) * 2 * B;
            if (ps_mode) {
                ps_process_slot(d->ps, l, ch.xlow[l + 8], d->slot_l, d->slot_r, B, kx);
                clear_above_limit(d->slot_l);
                clear_above_limit(d->slot_r);
                qmf_synthesis_slot(d->slot_l, B, ch.v[0] + window, time[0] + B * l);
                qmf_synthesis_slot(d->slot_r, B, ch.v[1] + window, time[1] + B * l);
            } else {
                clear_above_limit(d->slot_l);
                if (lp)
                    qmf_synthesis_slot_lp(d->slot_l, B, ch.v[0] + window, time[c] + B * l);
                else
                    qmf_synthesis_slot(d->slot_l, B, ch.v[0] + window, time[c] + B * l);
            }
        }
        for (int line = 0; line < (ps_mode ? 2 : 1); ++line)
            std::memmove(ch.v[line] + 64 * B, ch.v[line], static_cast<size_t>(20 * B) * sizeof(int32_t));
        if (ps_mode)
            break;
    }
    d->ps_active = ps_mode;
    d->prev_core_ch = proc_ch;
    d->prev_kx = kx;
    *channels = out_ch;
    return 32 * d->bands;
}

}  // namespace aac
