// The JPEG sample kernels as one table per processor level: the decoder's fast inverse
// transform, the encoder's forward transform and its whole block step (transform,
// quantisation, zig-zag). The table in use is chosen once, on first use, from the
// processor's features (the plain one everywhere when QV_KERNELS=plain); each entry
// works on a whole 8 x 8 block.
#pragma once

#include <cstdint>

struct JpgEncQuant;

enum class JpgLevel { kPlain, kSse2, kAvx2 };

struct JpgKernels {
    void (*idct_fast)(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch);
    void (*fdct_fast)(const uint8_t* in, int pitch, int32_t* out);
    uint64_t (*encode_block)(const uint8_t* src, int pitch, const JpgEncQuant& q, int16_t* zz);
};

// The table of a level, or nullptr where this build or this processor lacks it.
const JpgKernels* jpg_kernels_for(JpgLevel level);
JpgLevel jpg_kernels_level();
const char* jpg_level_name(JpgLevel level);

const JpgKernels& jpg_kernels_chosen();
inline const JpgKernels& jpg_kernels()
{
    static const JpgKernels& k = jpg_kernels_chosen();
    return k;
}

// The forms behind the entries (the plain ones are jpg_idct_fast_wide,
// jpg_fdct_fast_plain and jpgenc_block_plain).
void jpg_idct_fast_sse2(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch);
void jpg_fdct_fast_sse2(const uint8_t* in, int pitch, int32_t* out);
uint64_t jpgenc_block_sse2(const uint8_t* src, int pitch, const JpgEncQuant& q, int16_t* zz);
void jpg_idct_fast_avx2(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch);
void jpg_fdct_fast_avx2(const uint8_t* in, int pitch, int32_t* out);
uint64_t jpgenc_block_avx2(const uint8_t* src, int pitch, const JpgEncQuant& q, int16_t* zz);
