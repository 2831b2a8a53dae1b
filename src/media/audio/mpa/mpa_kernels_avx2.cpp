// The AVX2 forms of the MPEG audio kernels: the synthesis and the IMDCT on vectors
// of doubles (mpa_kernels_vec.h), compiled for AVX2 with fused multiply-adds. The
// table hands them out only on a processor that has both.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <cmath>
#include <cstring>

#include "media/audio/mpa/mpa_kernels.h"
#include "media/audio/mpa/mpa_kernels_common.h"

// (GCC only, as the table: the vector types below take its target pragma.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)

#pragma GCC target("avx2,fma")

#include "media/audio/mpa/mpa_kernels_vec.h"

void mpa_synth_window_avx2(const MpaSynth* st, bool half, int16_t* out, int stride)
{
    window_slot(st, half, out, stride);
}

void mpa_synth_slot_avx2(MpaSynth* st, const int32_t* in, int frac, bool half, int16_t* out, int stride)
{
    matrix_slot(st, in, frac);
    window_slot(st, half, out, stride);
}

void mpa_synth_slot2_avx2(MpaSynth* st, const int32_t* left, const int32_t* right, int frac, int16_t* out)
{
    mpa_synth_slot_avx2(&st[0], left, frac, false, out, 2);
    mpa_synth_slot_avx2(&st[1], right, frac, false, out + 1, 2);
}

void mpa_imdct36_avx2(const int32_t* in, int bt, int32_t* overlap, int32_t* out) { imdct36_vec(in, bt, overlap, out); }

#endif
