// Constant tables of the MPEG audio decoder (generated into mpa_tables.cpp).
#pragma once

#include <cstdint>

namespace mpa_tab {

// kbit/s by [lower sampling frequencies][layer - 1][bitrate index]; index 0 is free format.
extern const uint16_t kBitrate[2][3][16];
// Hz by [version 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5][rate index].
extern const uint32_t kSampleRate[3][3];

// Layer II quantisation classes: steps, grouped (3 samples per codeword), bits per
// codeword, C and D in Q28.
extern const uint32_t kL2ClassSteps[17];
extern const uint8_t kL2ClassGrouped[17];
extern const uint8_t kL2ClassBits[17];
extern const int32_t kL2ClassC[17];
extern const int32_t kL2ClassD[17];
// Layer II allocation tables A, B, C, D and the lower-sampling-frequency table:
// subband limit, allocation field width per subband, class per allocation value (255 none).
enum { kL2TableA = 0, kL2TableB = 1, kL2TableC = 2, kL2TableD = 3, kL2TableLsf = 4 };
extern const uint8_t kL2Limit[5];
extern const uint8_t kL2Nbal[5][32];
extern const uint8_t kL2Class[5][32][16];

// Scale factors 2 * 2^(-i/3) in Q28 (64 entries: index 63 continues the series).
extern const int32_t kScaleFactor[64];
// Layer I requantisation factor 2^nb / (2^nb - 1), Q28.
extern const int32_t kL1Factor[17];

// Synthesis window D[i] with 16 fraction bits (exact: every D[i] is a multiple of 2^-16).
extern const int32_t kSynthWindow[512];
// cos(k pi / 64) with 24 fraction bits, k = 0..32.
extern const int32_t kCos24[33];

// CRC-16, polynomial 0x8005, one byte at a time.
extern const uint16_t kCrc16[256];

// Layer III scale-factor band boundaries: 23 long then 14 short, rows by version and rate index.
extern const uint16_t kBandTable[9][37];
extern const uint8_t kPretab[22];
extern const uint8_t kLsfPartition[6][3][4];

// Layer III Huffman tables: {linbits, kind, offset into kHuffData} per table_select.
// A subtable starts with its lookup width; an entry below 4096 is the offset of the
// next-level subtable from this subtable's start, else bits 12-15 are the code length
// at this level, bits 4-7 x and bits 8-11 y. Kind 0: all values zero.
extern const uint16_t kHuffData[3714];
extern const uint16_t kHuffDesc[32][3];
// Count1 tables: bits 4-7 length, bits 3..0 v, w, x, y. A: 6-bit lookup, B: 4-bit.
extern const uint8_t kCount1A[64];
extern const uint8_t kCount1B[16];

// Alias reduction butterflies, Q15.
extern const int16_t kAliasCs[8];
extern const int16_t kAliasCa[8];
// IMDCT: the 18 distinct outputs of the 36-point transform (outputs 0..8, 18..26) and
// the 6 of the 12-point one (0..2, 6..8), Q30.
extern const int32_t kImdct36[18][18];
extern const int32_t kImdct12[6][6];
// IMDCT windows by block type, Q30, including the 1/sqrt(2) that the requantised
// lines carry as gain.
extern const int32_t kImdctWindow[4][36];

// |x|^(4/3) 2^(-k/4) for |x| < 64: Q28 below 4, Q25 below 16, Q22 above.
extern const int32_t kPow43Small[64][4];
// 2^(-k/4), Q31.
extern const int32_t kPow2Quarter[4];
// 2^(r/3), Q30.
extern const int32_t kPow2Third[3];
// m^(4/3) on [0.5, 1/sqrt 2) (A) and [1/sqrt 2, 1) (B) as polynomials in m - 0.6 and
// m - 0.85, Q30 coefficients, lowest degree first.
extern const int64_t kPow43PolyA[5];
extern const int64_t kPow43PolyB[5];

// Intensity stereo weights {left, right}, Q30: MPEG-1 positions 0..6, and with sqrt(2)
// for mid/side frames; lower sampling frequencies io^n by intensity_scale.
extern const int32_t kIsRatio[7][2];
extern const int32_t kIsRatioMs[7][2];
extern const int32_t kIsLsf[2][16];
extern const int32_t kIsLsfMs[2][16];

}  // namespace mpa_tab
