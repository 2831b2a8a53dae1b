// Constant tables of the H.264 decoding processes, shared by the decoders and the
// accelerator stand-in. The values are generated from the standard's tables by
// tools/h264-tables/gen_tables.py.
#pragma once

#include <cstdint>

namespace dsp::h264 {

// A variable-length code as a lookup table: the index is (leading zero bits of the
// next bits, capped at max_lz) << suffix_bits | the suffix_bits after the first one
// bit. Entry = code length (bits 0-4) | value << 5; 0 = no code.
struct Vlc {
    const uint16_t* entries;
    uint8_t max_lz;
    uint8_t suffix_bits;
};

extern const uint8_t kZigzag4x4[16];      // scan index -> raster index (4 * row + column)
extern const uint8_t kChromaQp[52];       // qPI -> QPc
extern const uint8_t kAlpha[52];          // indexA -> alpha'
extern const uint8_t kBeta[52];           // indexB -> beta'
extern const uint8_t kTc0[52][3];         // indexA, bS - 1 -> tC0'
extern const uint8_t kLevelScale[6][16];  // qP % 6, raster position -> scale (flat matrices)

// coeff_token: classes 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8, 8 <= nC, nC = -1.
// Value = TotalCoeff | TrailingOnes << 5.
extern const Vlc kCoeffToken[5];
extern const Vlc kTotalZeros[15];         // [TotalCoeff - 1], 4x4 blocks
extern const Vlc kTotalZerosChromaDc[3];  // [TotalCoeff - 1], 2x2 chroma DC
extern const Vlc kRunBefore[7];           // [min(zerosLeft, 7) - 1]

// coded_block_pattern from the code number of me(v), 4:2:0 (intra 4x4 and inter columns).
extern const uint8_t kCbpIntra[48];
extern const uint8_t kCbpInter[48];

// Chroma QP from the luma QP and the offset of the picture parameter set.
inline int chroma_qp(int qp_y, int offset)
{
    int i = qp_y + offset;
    i = i < 0 ? 0 : (i > 51 ? 51 : i);
    return kChromaQp[i];
}

}  // namespace dsp::h264
