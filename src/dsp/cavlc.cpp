#include "dsp/cavlc.h"

#include <cstring>

#include "dsp/h264_transform.h"

namespace dsp::h264 {

namespace {

// Works on a copy of the caller's reader that the compiler can keep in registers (the
// caller's is written back once), so successive reads do not wait on memory.
[[gnu::always_inline]] inline int read_block_plain(BitReader& br, int nC, int max_coeff, CavlcBlock* out)
{
    int cls = nC < 0 ? 4 : nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
    int token = read_vlc(br, kCoeffToken[cls]);
    if (token < 0)
        return -1;
    int total = token & 31;
    int t1 = token >> 5;
    out->total_coeff = total;
    out->trailing_ones = t1;
    if (total == 0)
        return br.overrun ? -1 : 0;
    if (total > max_coeff || t1 > total)
        return -1;

    int suffix_length = (total > 10 && t1 < 3) ? 1 : 0;
    if (t1 > 0) {
        // the trailing ones' signs, first coefficient in the highest bit
        uint32_t signs = br.get(t1);
        for (int i = 0; i < t1; ++i)
            out->level[i] = (signs >> (t1 - 1 - i)) & 1 ? -1 : 1;
    }
    for (int i = t1; i < total; ++i) {
        // level_prefix: leading zeros before a one bit
        uint32_t peek = br.peek32();
        if (peek == 0)
            return -1;
        int prefix = __builtin_clz(peek);
        // Prefixes above 15 only exist in the high-bit-depth extension; anything that
        // long cannot give a level that fits 16 bits.
        if (prefix > 15) {
            br.skip(static_cast<size_t>(prefix + 1));
            return -1;
        }
        int suffix_size = (prefix == 14 && suffix_length == 0) ? 4 : (prefix >= 15 ? prefix - 3 : suffix_length);
        int level_code = (prefix < 15 ? prefix : 15) << suffix_length;
        // prefix, its one bit and the suffix: at most 16 + 12 bits, inside the peek
        if (suffix_size > 0)
            level_code += static_cast<int>((peek << (prefix + 1)) >> (32 - suffix_size));
        br.skip(static_cast<size_t>(prefix + 1 + suffix_size));
        if (prefix >= 15 && suffix_length == 0)
            level_code += 15;
        if (prefix >= 16)
            level_code += (1 << (prefix - 3)) - 4096;
        if (i == t1 && t1 < 3)
            level_code += 2;
        int level = (level_code & 1) ? (-level_code - 1) >> 1 : (level_code + 2) >> 1;
        if (level < -32768 || level > 32767)
            return -1;
        out->level[i] = level;
        if (suffix_length == 0)
            suffix_length = 1;
        int mag = level < 0 ? -level : level;
        if (mag > (3 << (suffix_length - 1)) && suffix_length < 6)
            ++suffix_length;
    }

    int zeros_left = 0;
    if (total < max_coeff) {
        int tz = nC < 0 ? read_vlc(br, kTotalZerosChromaDc[total - 1])
                        : read_vlc(br, kTotalZeros[total - 1]);
        if (tz < 0 || total + tz > max_coeff)
            return -1;
        zeros_left = tz;
    }
    // run_before codes are at most 11 bits: they are taken from a 32-bit window that
    // is refilled once fewer than 11 of its bits are left.
    uint32_t window = br.peek32();
    int used = 0;
    int i = 0;
    for (; i < total - 1 && zeros_left > 0; ++i) {
        if (used > 21) {
            br.skip(static_cast<size_t>(used));
            window = br.peek32();
            used = 0;
        }
        uint32_t e = vlc_entry(window << used, kRunBefore[(zeros_left > 7 ? 7 : zeros_left) - 1]);
        int run = static_cast<int>(e >> 5);
        used += static_cast<int>(e & 31);
        if (e == 0 || run > zeros_left) {
            br.skip(static_cast<size_t>(used));
            return -1;
        }
        out->run[i] = static_cast<uint8_t>(run);
        zeros_left -= run;
    }
    br.skip(static_cast<size_t>(used));
    for (; i < total - 1; ++i)
        out->run[i] = 0;  // no zeros left to place
    out->run[total - 1] = static_cast<uint8_t>(zeros_left);
    return br.overrun ? -1 : total;
}


// ---- The fast form ----

// The reader of the fast form: no overrun flag kept at every step. Positions only
// grow, so a read went past the end exactly when the final position is past it. The
// next bits are kept in a register and refilled when fewer than 32 are left, so most
// codes are found with a shift and one table load instead of a load from the stream.
struct FastBits {
    const uint8_t* data;
    size_t size;
    size_t pos;
    bool was_over;      // the caller's reader had already run past its end
    uint64_t cache = 0; // the bits from pos on, the next in the highest bit
    int avail = 0;      // bits of cache that hold the stream (zeros past its end)

    // The next 32 bits; a skip of at most 32 may follow.
    uint32_t peek32()
    {
        if (avail < 32) [[unlikely]] {
            const size_t byte = pos >> 3;
            uint64_t v;
            if (byte + 8 <= size) [[likely]] {
                std::memcpy(&v, data + byte, 8);
                v = __builtin_bswap64(v);
            } else {
                v = 0;
                for (size_t i = 0; i < 8; ++i)
                    v = (v << 8) | (byte + i < size ? data[byte + i] : 0);
            }
            cache = v << (pos & 7);
            avail = 64 - static_cast<int>(pos & 7);
        }
        return static_cast<uint32_t>(cache >> 32);
    }
    void skip(uint32_t n)
    {
        pos += n;
        cache <<= n;
        avail -= static_cast<int>(n);
    }
    bool overrun() const { return was_over || pos > size * 8; }
};

// Levels in the plain steps: a level_code, or -1 past the 16-bit range.
[[gnu::always_inline]] inline int long_level_code(FastBits& br, uint32_t peek, int suffix_length)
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

// coeff_token codes of at most eight bits, per table, straight from the next eight bits:
// the table entry (value << 5 | length), or 0 for longer codes, which the general
// lookup then reads. Before the tables are filled (a decoder run from another file's
// static initialisation) every entry is 0 and all codes take the general lookup.
// The same for total_zeros (4x4 blocks, then chroma DC) and run_before.
struct ShortTables {
    uint16_t token[5][256];
    uint16_t zeros[15][256];
    uint16_t zeros_dc[3][256];
    uint16_t run[7][256];
    // With at most six zeros left every run_before code has at most three bits, so the
    // next eight bits hold two of them: per zerosLeft 1..6, the first run (bits 0-2),
    // its length (bits 3-4), the second run with the zeros then left (bits 5-7, 0 when
    // none are) and both lengths (bits 8-10).
    uint16_t run_pair[6][256];
    static void fill(uint16_t* e, const Vlc& vlc)
    {
        for (uint32_t idx = 0; idx < 256; ++idx) {
            const uint32_t entry = vlc_entry(idx << 24, vlc);
            e[idx] = static_cast<uint16_t>(entry != 0 && (entry & 31) <= 8 ? entry : 0);
        }
    }
    ShortTables()
    {
        for (int t = 0; t < 5; ++t)
            fill(token[t], kCoeffToken[t]);
        for (int t = 0; t < 15; ++t)
            fill(zeros[t], kTotalZeros[t]);
        for (int t = 0; t < 3; ++t)
            fill(zeros_dc[t], kTotalZerosChromaDc[t]);
        for (int t = 0; t < 7; ++t)
            fill(run[t], kRunBefore[t]);
        for (int zl = 1; zl <= 6; ++zl)
            for (uint32_t idx = 0; idx < 256; ++idx) {
                const uint32_t e1 = run[zl - 1][idx];
                const uint32_t r1 = e1 >> 5, l1 = e1 & 31;
                uint32_t r2 = 0, l2 = 0;
                if (zl > int(r1)) {
                    const uint32_t e2 = run[zl - int(r1) - 1][(idx << l1) & 255];
                    r2 = e2 >> 5;
                    l2 = e2 & 31;
                }
                run_pair[zl - 1][idx] = static_cast<uint16_t>(r1 | l1 << 3 | r2 << 5 | (l1 + l2) << 8);
            }
    }
};
const ShortTables kShort;

// One code: from the short table where it holds it, else through the general lookup.
[[gnu::always_inline]] inline uint32_t short_or_full(uint32_t peek, const uint16_t* table, const Vlc& vlc)
{
    const uint32_t e = table[peek >> 24];
    return e != 0 ? e : vlc_entry(peek, vlc);
}

// The magnitude above which suffixLength (1..6) grows by one: 3 << (suffixLength - 1),
// never at 6.
constexpr int kSuffixUp[7] = {0, 3, 6, 12, 24, 48, 1 << 30};

// Where the fast reader puts a block: as (level, run) pairs ...
struct PairsOut {
    CavlcBlock* b;
    int32_t* levels() { return b->level; }
    void counts(int total, int t1)
    {
        b->total_coeff = total;
        b->trailing_ones = t1;
    }
    void first(int) {}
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
        const int32_t v = level[i] * mul[p];
        coeffs[p] = v < -(1 << 21) ? -(1 << 21) : (v > (1 << 21) ? (1 << 21) : v);
    }
};

template <class Out>
[[gnu::always_inline]] inline int read_block_fast(FastBits& br, int nC, int max_coeff, int start, Out& out)
{
    const int cls = nC < 0 ? 4 : nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
    const uint32_t te = short_or_full(br.peek32(), kShort.token[cls], kCoeffToken[cls]);
    if (te == 0)
        return -1;
    br.skip(te & 31);
    const int token = static_cast<int>(te >> 5);
    int total = token & 31;
    int t1 = token >> 5;
    out.counts(total, t1);
    if (total == 0)
        return br.overrun() ? -1 : 0;
    if (total > max_coeff || t1 > total)
        return -1;

    int32_t* const level_out = out.levels();
    int suffix_length = (total > 10 && t1 < 3) ? 1 : 0;
    {
        // the trailing ones' signs, first coefficient in the highest bit; the entries
        // from t1 on get garbage here and their levels below
        const uint32_t signs = br.peek32() >> 29;
        level_out[0] = 1 - 2 * static_cast<int>(signs >> 2);
        level_out[1] = 1 - 2 * static_cast<int>((signs >> 1) & 1);
        level_out[2] = 1 - 2 * static_cast<int>(signs & 1);
        br.skip(static_cast<uint32_t>(t1));
    }
    // the first level after fewer than three trailing ones cannot be +-1: coded 2 less
    int bonus = t1 < 3 ? 2 : 0;
    for (int i = t1; i < total; ++i) {
        const uint32_t peek = br.peek32();
        // level_prefix and level_suffix: below a prefix of 14 the suffix is
        // suffixLength bits and the code at most 20 bits, found by counting zeros
        const int prefix = __builtin_clz(peek | 1);
        int level_code;
        if (prefix < 14) [[likely]] {
            const uint32_t suffix = static_cast<uint32_t>(uint64_t(peek << (prefix + 1)) >> (32 - suffix_length));
            level_code = (prefix << suffix_length) + static_cast<int>(suffix);
            br.skip(static_cast<uint32_t>(prefix + 1 + suffix_length));
        } else {
            if (peek == 0)
                return -1;
            // escapes: at most 15 + 15 + 4095 + 2, far inside 16 bits
            level_code = long_level_code(br, peek, suffix_length);
            if (level_code < 0)
                return -1;
        }
        level_code += bonus;
        bonus = 0;
        // levelCode even: (levelCode + 2) / 2; odd: -(levelCode + 1) / 2
        const int half = (level_code + 2) >> 1;
        level_out[i] = (level_code & 1) ? -half : half;
        // suffixLength: 1 after the first level at least, one more (up to 6) after a
        // level above 3 << (suffixLength - 1)
        suffix_length += suffix_length == 0;
        suffix_length += half > kSuffixUp[suffix_length];
    }

    int zeros_left = 0;
    if (total < max_coeff) {
        const uint32_t peek = br.peek32();
        const uint32_t ze = nC < 0 ? short_or_full(peek, kShort.zeros_dc[total - 1], kTotalZerosChromaDc[total - 1])
                                   : short_or_full(peek, kShort.zeros[total - 1], kTotalZeros[total - 1]);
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
    uint32_t window = br.peek32();
    int used = 0;
    int i = 0;
    while (i < total - 1 && zeros_left > 0) {
        if (used > 21) {
            br.skip(static_cast<uint32_t>(used));
            window = br.peek32();
            used = 0;
        }
        if (zeros_left <= 6) {
            // two runs at a time where two coefficients still need one (an entry of
            // 0: the table is not filled yet, take the general lookup)
            const uint32_t e = kShort.run_pair[zeros_left - 1][(window << used) >> 24];
            if (e != 0) [[likely]] {
                const int r1 = static_cast<int>(e & 7);
                out.put(i, r1, pos);
                pos -= 1 + r1;
                if (i < total - 2) {
                    const int r2 = static_cast<int>((e >> 5) & 7);
                    out.put(i + 1, r2, pos);
                    pos -= 1 + r2;
                    zeros_left -= r1 + r2;
                    used += static_cast<int>(e >> 8);
                    i += 2;
                } else {
                    zeros_left -= r1;
                    used += static_cast<int>((e >> 3) & 3);
                    i += 1;
                }
                continue;
            }
        }
        const int rt = (zeros_left > 7 ? 7 : zeros_left) - 1;
        uint32_t e = short_or_full(window << used, kShort.run[rt], kRunBefore[rt]);
        int run = static_cast<int>(e >> 5);
        used += static_cast<int>(e & 31);
        if (e == 0 || run > zeros_left) {
            br.skip(static_cast<uint32_t>(used));
            return -1;
        }
        out.put(i, run, pos);
        pos -= 1 + run;
        zeros_left -= run;
        ++i;
    }
    br.skip(static_cast<uint32_t>(used));
    for (; i < total - 1; ++i)
        out.put(i, 0, pos--);  // no zeros left to place
    out.put(total - 1, zeros_left, pos);
    return br.overrun() ? -1 : total;
}

}  // namespace

int read_residual_block(BitReader& br, int nC, int max_coeff, CavlcBlock* out)
{
    FastBits local{br.data, br.size, br.pos, br.overrun, 0, 0};
    PairsOut sink{out};
    int r = read_block_fast(local, nC, max_coeff, 0, sink);
    br.pos = local.pos;
    br.overrun = local.overrun();
    return r;
}

int read_residual_block_plain(BitReader& br, int nC, int max_coeff, CavlcBlock* out)
{
    BitReader local = br;
    int r = read_block_plain(local, nC, max_coeff, out);
    br.pos = local.pos;
    br.overrun = local.overrun;
    return r;
}

int read_residual_coeffs(BitReader& br, int nC, int max_coeff, int start, const uint8_t* scan, const int32_t* mul,
                         int32_t* coeffs, int* last)
{
    FastBits local{br.data, br.size, br.pos, br.overrun, 0, 0};
    BlockOut sink(scan, mul, coeffs, last);
    int r = read_block_fast(local, nC, max_coeff, start, sink);
    br.pos = local.pos;
    br.overrun = local.overrun();
    return r;
}

int read_residual_coeffs_plain(BitReader& br, int nC, int max_coeff, int start, const uint8_t* scan,
                               const int32_t* mul, int32_t* coeffs, int* last)
{
    CavlcBlock b;
    const int n = read_residual_block_plain(br, nC, max_coeff, &b);
    if (n <= 0)
        return n;
    int32_t levels[16] = {};
    place_coefficients(b, start, levels);
    std::memset(coeffs, 0, 16 * sizeof(int32_t));
    *last = start;
    for (int k = start; k < 16; ++k)
        if (levels[k] != 0) {
            coeffs[scan[k]] = clamp_coeff(int64_t(levels[k]) * mul[scan[k]]);
            *last = k;
        }
    return n;
}

}  // namespace dsp::h264
