#include "dsp/cavlc.h"
#include "dsp/cavlc_fast.h"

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
        int tz = nC < 0 ? read_vlc(br, kTotalZerosChromaDc[total - 1]) : read_vlc(br, kTotalZeros[total - 1]);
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

}  // namespace

namespace cavlc_fast {

uint64_t tail_bits(const uint8_t* data, size_t size, size_t pos)
{
    const size_t byte = pos >> 3;
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i)
        v = (v << 8) | (byte + i < size ? data[byte + i] : 0);
    return v << (pos & 7);
}

// The codes of at most eight bits of a table, by their next eight bits.
static void fill_short(uint16_t* e, const Vlc& vlc)
{
    for (uint32_t idx = 0; idx < 256; ++idx) {
        const uint32_t entry = vlc_entry(idx << 24, vlc);
        e[idx] = static_cast<uint16_t>(entry != 0 && (entry & 31) <= 8 ? entry : 0);
    }
}

ShortTables::ShortTables()
{
    for (int t = 0; t < 5; ++t)
        fill_short(token[t], kCoeffToken[t]);
    for (int t = 0; t < 18; ++t)
        fill_short(zeros[t], *kZerosVlc[t]);
    for (int t = 0; t < 7; ++t)
        fill_short(run[t], kRunBefore[t]);
    for (int zl = 1; zl <= 14; ++zl)
        for (uint32_t idx = 0; idx < 256; ++idx) {
            run_pair[zl - 1][idx] = 0;
            const uint32_t e1 = run[(zl < 7 ? zl : 7) - 1][idx];
            const uint32_t r1 = e1 >> 5, l1 = e1 & 31;
            if (e1 == 0 || int(r1) > zl)
                continue;
            uint32_t r2 = 0, l2 = 0;
            const int left = zl - int(r1);
            if (left > 0) {
                // the bits after the first code, as far as the eight reach
                const uint32_t e2 = run[(left < 7 ? left : 7) - 1][(idx << l1) & 255];
                r2 = e2 >> 5;
                l2 = e2 & 31;
                if (e2 == 0 || int(r2) > left || l1 + l2 > 8)
                    continue;
            }
            run_pair[zl - 1][idx] = static_cast<uint16_t>(r1 | r2 << 4 | l1 << 8 | (l1 + l2) << 12);
        }
}
const ShortTables kShort;

}  // namespace cavlc_fast

using namespace cavlc_fast;

int read_residual_block(BitReader& br, int nC, int max_coeff, CavlcBlock* out)
{
    CacheBits local(br);
    PairsOut sink{out};
    int r = read_block_fast(local, token_class(nC).table, max_coeff, 0, sink);
    local.finish(br);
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
    CacheBits local(br);
    BlockOut sink(scan, mul, coeffs, last);
    int r = read_block_fast(local, token_class(nC).table, max_coeff, start, sink);
    local.finish(br);
    return r;
}

int read_residual_coeffs_plain(BitReader& br, int nC, int max_coeff, int start, const uint8_t* scan, const int32_t* mul,
                               int32_t* coeffs, int* last)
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
