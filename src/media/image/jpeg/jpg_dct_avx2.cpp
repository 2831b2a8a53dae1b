#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/image/jpeg/jpg_idct.h"
#include "media/image/jpeg/jpg_kernels.h"

#if defined(__x86_64__)

// Everything below is compiled for AVX2; the table hands these kernels out only on a
// processor that has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC target("avx2")
#endif

#define JPG_LANES(name) name##_avx2
#include "media/image/jpeg/jpg_dct_lanes.h"

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
