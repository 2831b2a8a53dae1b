// CAVLC residual block syntax: coeff_token, trailing-ones signs, levels, total_zeros
// and run_before. The result is the coefficients as (level, run) pairs, which the
// accelerator decoder writes as command words and a software decoder places into a
// block through the scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/bitreader.h"

namespace dsp::h264 {

struct CavlcBlock {
    int total_coeff = 0;
    int trailing_ones = 0;
    // In decoding order: index 0 is the highest-frequency coefficient. run[i] is the
    // number of zero coefficients between coefficient i and the next lower one (for the
    // last, between it and the start of the block).
    int32_t level[16];
    uint8_t run[16];
};

// nC: the predicted coefficient count (-1 for chroma DC 4:2:0). max_coeff: 4, 15 or 16.
// Returns TotalCoeff, or -1 on a syntax violation (unknown code, a count or a run that
// does not fit the block, a level outside 16 bits).
int read_residual_block(BitReader& br, int nC, int max_coeff, CavlcBlock* out);
// The same in plain steps, code by code as the standard writes them; the form above
// (short codes from tables indexed by the next eight bits, the bits in a register) is
// held equal to it by a test.
int read_residual_block_plain(BitReader& br, int nC, int max_coeff, CavlcBlock* out);

// What nC (-1..16) selects: its coeff_token table (0: 0 <= nC < 2, 1: 2..3, 2: 4..7,
// 3: 8 and above, 4: -1, chroma DC) and that table's code of TotalCoeff 0, the
// commonest code: the bits that matter among the next eight, their value and the
// code's length.
struct TokenClass {
    uint8_t mask, value, length, table;
};
inline constexpr TokenClass kTokenClasses[18] = {
    {0xc0, 0x40, 2, 4},                                                              // -1: 01
    {0x80, 0x80, 1, 0}, {0x80, 0x80, 1, 0},                                          // 0..1: 1
    {0xc0, 0xc0, 2, 1}, {0xc0, 0xc0, 2, 1},                                          // 2..3: 11
    {0xf0, 0xf0, 4, 2}, {0xf0, 0xf0, 4, 2}, {0xf0, 0xf0, 4, 2}, {0xf0, 0xf0, 4, 2},  // 4..7: 1111
    {0xfc, 0x0c, 6, 3}, {0xfc, 0x0c, 6, 3}, {0xfc, 0x0c, 6, 3}, {0xfc, 0x0c, 6, 3},  // 8..: 0000 11
    {0xfc, 0x0c, 6, 3}, {0xfc, 0x0c, 6, 3}, {0xfc, 0x0c, 6, 3}, {0xfc, 0x0c, 6, 3}, {0xfc, 0x0c, 6, 3}};
// nC outside -1..16 (which no stream gives) keeps its table but has no empty code here
// (mask 0, value 1: nothing matches).
inline TokenClass token_class(int nC)
{
    if (static_cast<unsigned>(nC + 1) < 18) [[likely]]
        return kTokenClasses[nC + 1];
    return {0, 1, 0, static_cast<uint8_t>(nC < 0 ? 4 : 3)};
}

// One block straight into a 4x4 block of coefficients: the coefficient at scan position
// k (start..start+max_coeff-1) is written to coeffs[scan[k]] as level * mul[scan[k]]
// (factors below 2^16), bounded by clamp_coeff (h264_transform.h), all other entries zero, and *last is the
// highest scan position that holds one. A block without coefficients leaves coeffs and
// *last as they were; after an error their contents are unspecified. Returns as
// read_residual_block.
int read_residual_coeffs(BitReader& br, int nC, int max_coeff, int start, const uint8_t* scan, const int32_t* mul,
                         int32_t* coeffs, int* last);
// The same, with a block without coefficients taken here without a call.
inline int read_residual_coeffs_inline(BitReader& br, int nC, int max_coeff, int start, const uint8_t* scan,
                                       const int32_t* mul, int32_t* coeffs, int* last)
{
    if (!br.overrun) {
        const TokenClass e = token_class(nC);
        if (((br.peek32() >> 24) & e.mask) == e.value) {
            br.skip(e.length);
            return 0;
        }
    }
    return read_residual_coeffs(br, nC, max_coeff, start, scan, mul, coeffs, last);
}

// The same in plain steps: read_residual_block_plain, then placement and scaling.
int read_residual_coeffs_plain(BitReader& br, int nC, int max_coeff, int start, const uint8_t* scan, const int32_t* mul,
                               int32_t* coeffs, int* last);

// Places the coefficients of a decoded block into scan positions start..start+max-1:
// coeffs[scan index] = level. coeffs must be zeroed by the caller.
inline void place_coefficients(const CavlcBlock& b, int start, int32_t* coeffs)
{
    int p = start - 1;
    for (int i = b.total_coeff - 1; i >= 0; --i) {
        p += 1 + b.run[i];
        coeffs[p] = b.level[i];
    }
}

}  // namespace dsp::h264
