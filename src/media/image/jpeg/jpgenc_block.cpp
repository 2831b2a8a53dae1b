#include "media/image/jpeg/jpgenc_block.h"

#include <array>
#include <cstddef>

#include "media/image/jpeg/jpg_idct.h"
#include "media/image/jpeg/jpg_tables.h"

namespace {

// Quantisation of a transform output t: (|t| + d / 2) / d with the sign of t,
// the division a multiplication by recip, exact while (|t| + d / 2) * d < 2^31
// (8-bit samples give |t| < 2^15, and d < 2^12).
inline int16_t quantize(int32_t t, uint32_t recip, uint16_t half)
{
    const uint32_t a = static_cast<uint32_t>(t < 0 ? -t : t) + half;
    const uint32_t v = static_cast<uint32_t>((static_cast<uint64_t>(a) * recip) >> 31);
    return static_cast<int16_t>(t < 0 ? -static_cast<int32_t>(v) : static_cast<int32_t>(v));
}

uint64_t quantize_zigzag(const int32_t* coef, const JpgEncQuant& q, int16_t* zz)
{
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) {
        const int n = kJpgZigzag[k];
        zz[k] = quantize(coef[n], q.recip[n], q.half[n]);
        mask |= static_cast<uint64_t>(zz[k] != 0) << k;
    }
    return mask;
}

}  // namespace

uint64_t jpgenc_block_plain(const uint8_t* src, int pitch, const JpgEncQuant& q, int16_t* zz)
{
    int32_t coef[64];
    jpg_fdct_fast_plain(src, pitch, coef);
    return quantize_zigzag(coef, q, zz);
}

#if defined(__SSE2__)
uint64_t jpgenc_block_sse2(const uint8_t* src, int pitch, const JpgEncQuant& q, int16_t* zz)
{
    alignas(32) int32_t coef[64];
    jpg_fdct_fast_sse2(src, pitch, coef);
    return quantize_zigzag(coef, q, zz);
}
#endif
