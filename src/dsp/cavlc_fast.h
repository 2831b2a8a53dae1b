// The fast CAVLC block reader, for callers that read many blocks in a row (a
// macroblock's residual) and keep the bit cache in their own registers between them;
// cavlc.h has the one-block-per-call forms built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/bitreader.h"
#include "dsp/cavlc.h"
#include "dsp/h264_tables.h"

namespace dsp::h264::cavlc_fast {

// The 64 bits at bit position pos of the last eight bytes or fewer, zeros past the end.
[[gnu::noinline]] uint64_t tail_bits(const uint8_t* data, size_t size, size_t pos);

// Bits read from a buffer through a 64-bit cache: the next bits in the highest bit, and
// how many of them are still to be read (zeros past the end of the buffer). The
// position is not kept at every step: it is the end of the bits loaded less those
// still in the cache. No overrun flag is kept either: positions only grow, so a read
// went past the end exactly when the position is past it.
struct CacheBits {
    const uint8_t* data;
    size_t size;
    size_t end;     // bit position just past the bits loaded into the cache
    bool was_over;  // the reader this came from had already run past its end
    uint64_t cache = 0;
    int avail = 0;  // bits of the cache not yet read

    explicit CacheBits(const BitReader& br) : data(br.data), size(br.size), end(br.pos), was_over(br.overrun) {}
    size_t pos() const { return end - static_cast<size_t>(avail); }
    bool overrun() const { return was_over || pos() > size * 8; }
    // Puts the position and the overrun flag back into br.
    void finish(BitReader& br) const
    {
        br.pos = pos();
        br.overrun = overrun();
    }
    // Loads the cache at the position, whatever it holds: done at the start of each
    // block, so that its first reads do not wait on a refill test that goes either way.
    void load()
    {
        const size_t at = pos();
        const size_t byte = at >> 3;
        if (byte + 8 <= size) [[likely]] {
            uint64_t v;
            std::memcpy(&v, data + byte, 8);
            cache = __builtin_bswap64(v) << (at & 7);
        } else {
            cache = tail_bits(data, size, at);
        }
        avail = 64 - static_cast<int>(at & 7);
        end = (byte + 8) * 8;
    }
    // The next 32 bits; a skip of at most 32 may follow.
    uint32_t peek32()
    {
        if (avail < 32) [[unlikely]]
            load();
        return static_cast<uint32_t>(cache >> 32);
    }
    void skip(uint32_t n)
    {
        cache <<= n;
        avail -= static_cast<int>(n);
    }
};

// Levels in the plain steps: a level_code, or -1 past the 16-bit range.
[[gnu::always_inline]] inline int long_level_code(CacheBits& br, uint32_t peek, int suffix_length)
{
    int prefix = __builtin_clz(peek);
    if (prefix > 15) {
        br.skip(static_cast<uint32_t>(prefix + 1));
        return -1;
    }
    int suffix_size = (prefix == 14 && suffix_length == 0) ? 4 : (prefix >= 15 ? prefix - 3 : suffix_length);
    int level_code = (prefix < 15 ? prefix : 15) << suffix_length;
    if (suffix_size > 0)
        level_code += static_cast<int>((peek << (prefix + 1)) >> (32 - suffix_size));
    br.skip(static_cast<uint32_t>(prefix + 1 + suffix_size));
    if (prefix >= 15 && suffix_length == 0)
        level_code += 15;
    return level_code;
}

// A level_code (-1: no code, or one past the 16-bit range): below a prefix of 14 the
// suffix is suffixLength bits and the code at most 20 bits, found by counting zeros.
[[gnu::always_inline]] inline int read_level_code(CacheBits& br, uint32_t peek, int suffix_length)
{
    const int prefix = __builtin_clz(peek | 1);
    if (prefix < 14) [[likely]] {
        const uint32_t suffix = static_cast<uint32_t>(uint64_t(peek << (prefix + 1)) >> (32 - suffix_length));
        br.skip(static_cast<uint32_t>(prefix + 1 + suffix_length));
        return (prefix << suffix_length) + static_cast<int>(suffix);
    }
    if (peek == 0)
        return -1;
    // escapes: at most 15 + 15 + 4095 + 2, far inside 16 bits
    return long_level_code(br, peek, suffix_length);
}

// coeff_token codes of at most eight bits, per table, straight from the next eight bits:
// the table entry (value << 5 | length), or 0 for longer codes, which the general
// lookup then reads. Before the tables are filled (a decoder run from another file's
// static initialisation) every entry is 0 and all codes take the general lookup.
// The same for total_zeros (4x4 blocks, then chroma DC) and run_before.
struct ShortTables {
    uint16_t token[5][256];
    uint16_t zeros[18][256];  // [TotalCoeff - 1], 4x4 blocks, then [15 + TotalCoeff - 1] chroma DC
    uint16_t run[7][256];
    // Two run_before codes at a time, per zerosLeft 1..14, from the next eight bits: the
    // first run (bits 0-3), the second with the zeros then left (bits 4-7, 0 when none
    // are), the first code's length (bits 8-11) and both lengths (bits 12-15). 0 where
    // either code is longer than the eight bits hold or names a run beyond the zeros
    // left (the second is looked up whether or not the block needs it).
    uint16_t run_pair[14][256];
    ShortTables();
};
// filled at start-up (cavlc.cpp)
extern const ShortTables kShort;

// The total_zeros tables in the order of ShortTables::zeros.
inline constexpr const Vlc* kZerosVlc[18] = {
    &kTotalZeros[0],         &kTotalZeros[1],         &kTotalZeros[2],        &kTotalZeros[3],  &kTotalZeros[4],
    &kTotalZeros[5],         &kTotalZeros[6],         &kTotalZeros[7],        &kTotalZeros[8],  &kTotalZeros[9],
    &kTotalZeros[10],        &kTotalZeros[11],        &kTotalZeros[12],       &kTotalZeros[13], &kTotalZeros[14],
    &kTotalZerosChromaDc[0], &kTotalZerosChromaDc[1], &kTotalZerosChromaDc[2]};

// One code: from the short table where it holds it, else through the general lookup.
[[gnu::always_inline]] inline uint32_t short_or_full(uint32_t peek, const uint16_t* table, const Vlc& vlc)
{
    const uint32_t e = table[peek >> 24];
    return e != 0 ? e : vlc_entry(peek, vlc);
}

// The levels of three trailing ones by their sign bits (the first in the highest bit),
// and one more entry that the levels after them overwrite.
inline constexpr int32_t kTrailingOnes[8][4] = {{1, 1, 1, 0},  {1, 1, -1, 0},  {1, -1, 1, 0},  {1, -1, -1, 0},
                                                {-1, 1, 1, 0}, {-1, 1, -1, 0}, {-1, -1, 1, 0}, {-1, -1, -1, 0}};

// The magnitude above which suffixLength (1..6) grows by one: 3 << (suffixLength - 1),
// never at 6.
inline constexpr int kSuffixUp[7] = {0, 3, 6, 12, 24, 48, 1 << 30};

// Where the fast reader puts a block: as (level, run) pairs ...
struct PairsOut {
    CavlcBlock* b;
    int32_t* levels() { return b->level; }
    void counts(int total, int t1)
    {
        b->total_coeff = total;
        b->trailing_ones = t1;
    }
    // all runs 0 to begin with: the coefficients after the last zero need no put()
    static constexpr bool kRunsZeroed = true;
    void first(int) { std::memset(b->run, 0, sizeof b->run); }
    // coefficient i (decoding order), run zeros below it, at scan position pos
    void put(int i, int run, int) { b->run[i] = static_cast<uint8_t>(run); }
};

// ... or dequantised straight into a 4x4 block.
struct BlockOut {
    BlockOut(const uint8_t* s, const int32_t* m, int32_t* c, int* l) : scan(s), mul(m), coeffs(c), last(l) {}
    const uint8_t* scan;
    const int32_t* mul;
    int32_t* coeffs;
    int* last;
    int32_t level[16];  // written before read
    static constexpr bool kRunsZeroed = false;
    int32_t* levels() { return level; }
    void counts(int, int) {}
    void first(int pos)
    {
        std::memset(coeffs, 0, 16 * sizeof(int32_t));
        *last = pos;
    }
    void put(int i, int, int pos)
    {
        const int p = scan[pos];
        // levels are below 2^12 in magnitude (longer codes are refused), factors below
        // 2^16: the product fits 32 bits
        int32_t v = level[i] * mul[p];
        // one test for the bounds, which only large levels at a high quantiser reach
        if (static_cast<uint32_t>(v + (1 << 21)) > (2u << 21)) [[unlikely]]
            v = v < 0 ? -(1 << 21) : (1 << 21);
        coeffs[p] = v;
    }
};

// One block; as read_residual_block. cls: token_class(nC).table, which is all of nC
// that the reading needs. With kCheckEnd false a read past the end of the
// buffer is not reported here but left to the caller (CacheBits::overrun()): the block
// then reads zeros, which end it soon enough.
// read_block_fast once its coeff_token is looked up: head, the next 32 bits with the
// token first; te, its table entry (0: no such code).
template <class Out, bool kCheckEnd>
[[gnu::always_inline]] inline int read_block_after_token(CacheBits& br, uint32_t head, uint32_t te, int cls,
                                                         int max_coeff, int start, Out& out)
{
    if (te == 0)
        return -1;
    const int token = static_cast<int>(te >> 5);
    int total = token & 31;
    int t1 = token >> 5;
    out.counts(total, t1);
    if (total == 0) {
        br.skip(te & 31);
        return kCheckEnd && br.overrun() ? -1 : 0;
    }
    if (total > max_coeff || t1 > total) {
        br.skip(te & 31);
        return -1;
    }

    // A sink takes the levels into an array of its own (levels()), or one at a time:
    // the trailing ones from their signs (an index of kTrailingOnes; the levels from
    // t1 on are put after them), then set_level for the others.
    constexpr bool kArray = requires(Out & o) { o.levels(); };
    int32_t* level_out = nullptr;
    if constexpr (kArray)
        level_out = out.levels();
    // the trailing ones' signs, first coefficient in the highest bit, from the same
    // 32 bits as the token (at most 16 + 3 of them); the entries from t1 on get
    // garbage here and their levels below
    const uint32_t head_used = (te & 31) + static_cast<uint32_t>(t1);
    {
        const uint32_t signs = (head << (te & 31)) >> 29;
        if constexpr (kArray)
            std::memcpy(level_out, kTrailingOnes[signs], sizeof kTrailingOnes[0]);
        else
            out.trailing_ones(signs, total);
        br.skip(head_used);
    }
    // the bits after them: where no other level follows, total_zeros (at most 9 bits)
    // is still inside the same 32
    uint32_t next = head << head_used;
    // the other levels, where there are any
    if (t1 < total) {
        int suffix_length = (total > 10 && t1 < 3) ? 1 : 0;
        int i = t1;
        // level i from its level_code, and the suffixLength after it: 1 after the first
        // level at least, one more (up to 6) after a level above 3 << (suffixLength - 1)
        auto put_level = [&](int level_code) {
            // levelCode even: (levelCode + 2) / 2; odd: -(levelCode + 1) / 2
            const int half = (level_code + 2) >> 1;
            if constexpr (kArray)
                level_out[i] = (level_code & 1) ? -half : half;
            else
                out.set_level(i, (level_code & 1) ? -half : half);
            suffix_length += suffix_length == 0;
            suffix_length += half > kSuffixUp[suffix_length];
        };
        {
            const int level_code = read_level_code(br, br.peek32(), suffix_length);
            if (level_code < 0)
                return -1;
            // the first level after fewer than three trailing ones cannot be +-1: coded 2 less
            put_level(level_code + (t1 < 3 ? 2 : 0));
        }
        while (++i < total) {
            const uint32_t peek = br.peek32();
            const int prefix = __builtin_clz(peek | 1);
            if (prefix < 14) [[likely]] {
                const uint32_t suffix = static_cast<uint32_t>(uint64_t(peek << (prefix + 1)) >> (32 - suffix_length));
                const int level_code = (prefix << suffix_length) + static_cast<int>(suffix);
                br.skip(static_cast<uint32_t>(prefix + 1 + suffix_length));
                const int half = (level_code + 2) >> 1;
                if constexpr (kArray)
                    level_out[i] = (level_code & 1) ? -half : half;
                else
                    out.set_level(i, (level_code & 1) ? -half : half);
                // From the second level on suffixLength is 1..6 and the suffix below
                // 1 << suffixLength: the level is above 3 << (suffixLength - 1) exactly
                // where the prefix is 3 or more. Taken from the prefix, the next level's
                // reading need not wait for this one's value.
                suffix_length += (prefix >= 3) & (suffix_length < 6);
            } else {
                const int level_code = read_level_code(br, peek, suffix_length);
                if (level_code < 0)
                    return -1;
                put_level(level_code);
            }
        }
        next = br.peek32();
    }

    int zeros_left = 0;
    if (total < max_coeff) {
        const uint32_t peek = next;
        const int row = total - 1 + (cls == 4 ? 15 : 0);
        const uint32_t ze = short_or_full(peek, kShort.zeros[row], *kZerosVlc[row]);
        if (ze == 0)
            return -1;
        br.skip(ze & 31);
        const int tz = static_cast<int>(ze >> 5);
        if (total + tz > max_coeff)
            return -1;
        zeros_left = tz;
    }
    // coefficient i sits at scan position start + (total - i) + zeros_left - 1
    int pos = start + total + zeros_left - 1;
    out.first(pos);
    int i = 0;
    // a single coefficient (the most common block) takes all the zeros: no run codes
    if (total > 1 && zeros_left > 0) {
        // all run_before codes of a block take at most 25 bits: a fresh cache holds them
        // with room for one more lookup of the longest code (11 bits)
        br.load();
        while (i < total - 1 && zeros_left > 0) {
            const uint32_t e = kShort.run_pair[zeros_left - 1][br.cache >> 56];
            if (e == 0) [[unlikely]] {
                // a code the pairs do not hold (or the table not filled yet): one run
                const int rt = (zeros_left > 7 ? 7 : zeros_left) - 1;
                const uint32_t e1 =
                    short_or_full(static_cast<uint32_t>(br.cache >> 32), kShort.run[rt], kRunBefore[rt]);
                const int run = static_cast<int>(e1 >> 5);
                br.skip(e1 & 31);
                if (e1 == 0 || run > zeros_left)
                    return -1;
                out.put(i, run, pos);
                pos -= 1 + run;
                zeros_left -= run;
                ++i;
                continue;
            }
            // Both runs are put whether or not the second coefficient is the block's last:
            // where it is, its run is taken as 0 here (put() only adds to it, and it is
            // put once more after the loop at the same position) and its code's bits
            // (which belong to what follows) are not taken.
            const int r1 = static_cast<int>(e & 15);
            const int two = i < total - 2;
            const int mask = -two;
            const int r2 = static_cast<int>((e >> 4) & 15) & mask;
            out.put(i, r1, pos);
            pos -= 1 + r1;
            out.put(i + 1, r2, pos);
            pos -= (1 + r2) & mask;
            zeros_left -= r1 + r2;
            const uint32_t l1 = (e >> 8) & 15;
            br.skip(l1 + (((e >> 12) - l1) & static_cast<uint32_t>(mask)));
            i += 1 + two;
        }
    }
    if constexpr (!Out::kRunsZeroed)
        for (; i < total - 1; ++i)
            out.put(i, 0, pos--);  // no zeros left to place
    else
        pos -= total - 1 - i;
    out.put(total - 1, zeros_left, pos);
    return kCheckEnd && br.overrun() ? -1 : total;
}

template <class Out, bool kCheckEnd = true>
[[gnu::always_inline]] inline int read_block_fast(CacheBits& br, int cls, int max_coeff, int start, Out& out)
{
    const uint32_t head = br.peek32();
    const uint32_t te = short_or_full(head, kShort.token[cls], kCoeffToken[cls]);
    return read_block_after_token<Out, kCheckEnd>(br, head, te, cls, max_coeff, start, out);
}

// One block of a macroblock's residual into a sink, as read_residual_block but for two
// things: a block without coefficients is taken here and leaves the sink alone (not
// even its counts), and a read past the end is left for the caller to find once after
// the last block (CacheBits::overrun() or finish()). The cache is loaded afresh.
template <class Out>
[[gnu::always_inline]] inline int read_coded(CacheBits& br, int nC, int max_coeff, Out& out)
{
    br.load();
    const int cls = token_class(nC).table;
    // the empty block's token, like most others, is in the short table: one lookup
    // tells an empty block and starts reading any other
    const uint32_t head = static_cast<uint32_t>(br.cache >> 32);
    const uint32_t te = short_or_full(head, kShort.token[cls], kCoeffToken[cls]);
    if (te != 0 && (te >> 5) == 0) {
        br.skip(te & 31);
        return 0;
    }
    return read_block_after_token<Out, false>(br, head, te, cls, max_coeff, 0, out);
}

// The same as (level, run) pairs.
[[gnu::always_inline]] inline int read_pairs(CacheBits& br, int nC, int max_coeff, CavlcBlock* out)
{
    PairsOut sink{out};
    return read_coded(br, nC, max_coeff, sink);
}

}  // namespace dsp::h264::cavlc_fast
