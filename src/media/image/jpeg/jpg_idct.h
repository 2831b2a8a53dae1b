// Inverse transforms of the JPEG decoder. Every transform takes 64 coefficients
// in natural order and a table of 64 multipliers (natural order) and writes its
// samples level-shifted by 128 and limited to 0..255.
#pragma once

#include <cstdint>

#include "media/image/jpeg/jpg_kernels.h"

// Fast AAN transform, 8-bit constants; mult = prescaled multipliers (q * aan + 2048) >> 12.
inline void jpg_idct_fast(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch)
{
    jpg_kernels().idct_fast(coef, mult, out, pitch);
}
// The same with 64-bit sums throughout, for any input: the reference
// jpg_idct_fast must equal (it runs this one for values it cannot hold).
void jpg_idct_fast_wide(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch);
// Accurate LLM transform, 13-bit constants; mult = plain quantisers.
void jpg_idct_accurate(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch);
// 4 x 4 output from the top-left 4 x 4 coefficients; with `edge` the odd
// coefficients of rows and columns 5 to 7 take part as well.
void jpg_idct_4x4(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch, bool edge);
// 2 x 2 output from coefficients (0,0), (0,1), (1,0), (1,1).
void jpg_idct_2x2(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch);
// One sample from the DC coefficient.
void jpg_idct_1x1(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch);

// Forward AAN transform of the encoder on 64 samples (rows of 8, natural order);
// the level shift of 128 is taken off the DC term. Output scaled by 8 * aan.
inline void jpg_fdct_fast(const uint8_t* in, int pitch, int32_t* out) { jpg_kernels().fdct_fast(in, pitch, out); }
// The same, one value at a time: the reference jpg_fdct_fast must equal.
void jpg_fdct_fast_plain(const uint8_t* in, int pitch, int32_t* out);
