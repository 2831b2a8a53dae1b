// The encoder's work on one 8 x 8 block before entropy coding: the fast
// forward transform, quantisation (rounded to the nearest, halves away from
// zero) and the zig-zag reordering, with a mask of the nonzero values.
#pragma once

#include <cstdint>

#include "media/image/jpeg/jpg_kernels.h"

// Tables of one quantiser set, natural order: recip = 2^31 / d + 1 and
// half = d / 2 for each divisor d (1..4095).
struct JpgEncQuant {
    alignas(32) uint32_t recip[64];
    alignas(32) uint16_t half[64];
};

// Transforms and quantises the block of 8 rows of 8 samples at `src`, writes
// the 64 values in zig-zag order to zz and returns a mask with bit k set where
// zz[k] is not zero. Uses the processor's vector units where it has them.
inline uint64_t jpgenc_block(const uint8_t* src, int pitch, const JpgEncQuant& q, int16_t* zz)
{
    return jpg_kernels().encode_block(src, pitch, q, zz);
}
// The same one value at a time: the reference jpgenc_block must equal.
uint64_t jpgenc_block_plain(const uint8_t* src, int pitch, const JpgEncQuant& q, int16_t* zz);
