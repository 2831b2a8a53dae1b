// Constant tables of the AAC core: Huffman books, scale-factor band offsets,
// sampling rates, and the tables derived once at first use (windows, transform
// twiddles, inverse-quantisation rows).
#pragma once

#include <cstdint>

#include "media/audio/aac/aac_bits.h"

namespace aac {

struct HuffCode {
    uint32_t code;   // codeword, right-aligned
    uint8_t length;  // bits
};

// Books in index order (index = the standard's packing of the tuple).
extern const HuffCode kScalefactorBook[121];
extern const HuffCode* const kSpectrumBooks[12];  // [1..11]
extern const uint16_t kSpectrumBookSize[12];

// SBR books in index order: value = index + kSbrBookMin. Order: t_env_1_5, f_env_1_5,
// t_env_bal_1_5, f_env_bal_1_5, t_env_3_0, f_env_3_0, t_env_bal_3_0, f_env_bal_3_0,
// t_noise_3_0, t_noise_bal_3_0.
extern const HuffCode* const kSbrBooks[10];
extern const uint16_t kSbrBookSize[10];
extern const int8_t kSbrBookMin[10];
// Offsets for bs_start_freq, rows selected by the SBR rate.
extern const int8_t kSbrStartOffset[7][16];
// QMF prototype window (640 taps, Q31) and the HF adjuster's noise table (Q15 pairs).
extern const int32_t kSbrQmfWindow[640];
extern const int16_t kSbrNoiseTable[512][2];
// Parametric-stereo books in index order (value = index + kPsBookMin): iid_df, iid_dt,
// iid_fine_df, iid_fine_dt, icc_df, icc_dt.
extern const HuffCode* const kPsBooks[6];
extern const uint16_t kPsBookSize[6];
extern const int8_t kPsBookMin[6];
extern const int8_t kPsIidDb[15];      // IID steps, dB, indices -7..7
extern const int8_t kPsIidFineDb[31];  // fine steps, indices -15..15
extern const int16_t kPsIccRho[8];     // Q15 (1.0 held at 32767)
extern const int32_t kPsHybrid8[13];   // hybrid prototypes, Q31
extern const int32_t kPsHybrid2[13];

extern const uint16_t kSwbOffsetLong[12][52];
extern const uint16_t kSwbOffsetShort[12][52];
extern const uint8_t kNumSwbLong[12];
extern const uint8_t kNumSwbShort[12];

// Rates of the sampling-frequency indices 0-11.
extern const int32_t kSampleRates[12];

// Maximum band for TNS (Main/LC), by rate index.
extern const uint8_t kTnsMaxBandsLong[12];
extern const uint8_t kTnsMaxBandsShort[12];

// 2^(f/4), f = 0..3, Q30; 2^(-f/4) Q28 (intensity).
extern const int32_t kPow2QuarterQ30[4];
extern const int32_t kPow2NegQuarterQ28[4];

// Fast Huffman decoding: a first-level table indexed by the next kHuffPeek bits.
// Entries: bits 0-15 the value index, bits 16-20 the code length; length 0 means
// "look in the second level at offset value" with the extra bit count in bits 21-25.
constexpr int kHuffPeek = 9;
struct HuffTable {
    const uint32_t* entries;
    int max_len;
};
const HuffTable& spectrum_table(int book);  // books 1-11
const HuffTable& scalefactor_table();
const HuffTable& sbr_table(int book);  // 0-9
const HuffTable& ps_table(int book);   // 0-5

// Decodes one codeword; returns its index in the book.
inline int huff_decode(AacBits& b, const HuffTable& t)
{
    const int peek_bits = t.max_len < kHuffPeek ? t.max_len : kHuffPeek;
    const uint32_t v = b.peek(t.max_len);
    uint32_t e = t.entries[v >> (t.max_len - peek_bits)];
    int len = static_cast<int>((e >> 16) & 0x1F);
    if (len == 0) {
        const int extra = static_cast<int>((e >> 21) & 0x1F);
        const uint32_t idx = (e & 0xFFFF) + ((v >> (t.max_len - peek_bits - extra)) & ((1u << extra) - 1));
        e = t.entries[idx];
        len = static_cast<int>((e >> 16) & 0x1F);
    }
    b.skip(len);
    return static_cast<int>(e & 0xFFFF);
}

// Derived tables (built on first use, immutable afterwards).
struct DerivedTables {
    int32_t window[2][1152];  // [0] sine, [1] KBD: short (64 pairs) then long (512 pairs), Q31
    int32_t iq_small[4][16];  // |x|^(4/3) 2^(f/4): |x| 0-3 Q28, 4-15 Q25
    int32_t iq_mid[48];       // |x|^(4/3), |x| 16-63, Q23
    int32_t tns_coef[2][16];  // [res 3 bits / 4 bits][index], Q31
    int32_t drc_gain[47];     // 2^(i/24), i = -23..23, Q28
    // DCT-IV rotations: long (512 complex) and short (64 complex), Q31 cos/sin pairs
    int32_t pre_long[512][2], post_long[512][2];
    int32_t pre_short[64][2], post_short[64][2];
    int32_t fft_tw512[512][2];  // exp(-2 pi i k / 512), Q31
    int32_t fft_tw64[64][2];
    uint16_t bitrev512[512];
    uint8_t bitrev64[64];
};
const DerivedTables& derived_tables();

}  // namespace aac
