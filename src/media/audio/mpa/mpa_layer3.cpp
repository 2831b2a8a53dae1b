// Layer III: side information, bit reservoir, scale factors, Huffman decoding,
// requantisation, stereo processing, reordering, alias reduction, IMDCT with
// overlap-add, frequency inversion, then the synthesis of each granule.
//
// Fixed point: requantised lines carry 25 fraction bits and a gain of sqrt(2) (the
// exponent uses 208 where the standard has 210); the IMDCT windows take that gain out.
// Products run in 64 bits and are saturated when they are stored back in 32.
#include <cstring>

#include "media/audio/mpa/mpa_internal.h"
#include "media/audio/mpa/mpa_kernels.h"
#include "media/audio/mpa/mpa_tables.h"

namespace {

// One channel's side information for one granule. Without window switching, read_side_info sets
// block_type, mixed and the subblock gains to 0, so later code can read them in either case. A
// granule counts as short when window_switching is set and block_type is 2; the scale factor
// readers, huffman_decode_at, requantise, stereo and hybrid all repeat that test and have to agree
// on it.
struct Granule {
    // part2_3_length is in bits and covers the scale factors and the Huffman data together.
    // big_values counts pairs, so a value of 100 covers 200 lines.
    uint32_t part2_3_length, big_values, global_gain, scalefac_compress;
    uint32_t window_switching, block_type, mixed;
    uint32_t table_select[3], subblock_gain[3];
    // Each count is one less than the number of scale factor bands in its region: a region0_count
    // of 7 means 8 bands.
    uint32_t region0_count, region1_count;
    uint32_t preflag, scalefac_scale, count1table_select;
};

struct SideInfo {
    uint32_t main_data_begin;
    uint32_t private_bits;
    // A nonzero scfsi[ch][b] makes granule 1 reuse the long scale factors of group b that granule
    // 0 left in the channel state.
    uint32_t scfsi[2][4];
    Granule gr[2][2];
};

// The IMDCT output (subband samples in time) keeps 22 fraction bits: full-scale
// signals with large transients stay far from the 32-bit bounds.
constexpr int kTimeFrac = 22;
// A line with 25 fraction bits times a window value with 30 has 55; shifting right by 33 leaves
// the 22 of kTimeFrac.
constexpr int kWinShift = 30 + 25 - kTimeFrac;

}  // namespace

// Decoder state of one channel. overlap and last_sb must survive from one granule to the next and
// across frames, since the second half of each IMDCT block is added to the following one. The
// scale factors must survive at least from granule 0 to granule 1, because scfsi can skip reading
// them. xr is rewritten in full by requantise.
struct MpaL3Channel {
    int32_t xr[576];
    int32_t overlap[32][18];
    uint32_t last_sb;  // subbands that hold overlap
    uint8_t scf_l[23];
    uint8_t scf_s[13][3];
    uint8_t illegal_l[23];  // lower sampling frequencies: illegal intensity positions
    uint8_t illegal_s[13][3];
    uint8_t is_scale;  // intensity_scale of the right channel
};

struct MpaL3State {
    MpaL3Channel ch[2];
    MpaSynth synth[2];
    int32_t work[2][18][32];  // per channel: the granule's time slots
    int32_t reorder[576];
    uint32_t channels;
};

// On failure f->l3 stays null, and mpa_layer3_decode then answers MPA_ERR_NO_BUFFER instead of
// using it.
bool mpa_l3_make(MpaFrame* f, uint32_t channels)
{
    f->l3 = static_cast<MpaL3State*>(mpa_alloc(sizeof(MpaL3State)));
    if (!f->l3)
        return false;
    f->l3->channels = channels;
    return true;
}

// The pointer is cleared after the release, so a later decode call sees that there is no state.
void mpa_l3_free(MpaFrame* f)
{
    mpa_free(f->l3);
    f->l3 = nullptr;
}

namespace {

// Side information; returns 0 or the first error met (parsing goes on after it).
uint32_t read_side_info(MpaBitPtr* bp, uint32_t nch, bool lsf, SideInfo* si)
{
    uint32_t err = 0;
    si->main_data_begin = mpa_bit_read(bp, lsf ? 8 : 9);
    si->private_bits = mpa_bit_read(bp, lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));
    // The lower sampling frequencies send no scfsi bits, and for mono the second channel's row is
    // not read either, so the whole array starts at zero.
    memset(si->scfsi, 0, sizeof si->scfsi);
    if (!lsf)
        for (uint32_t ch = 0; ch < nch; ++ch)
            for (int b = 0; b < 4; ++b)
                si->scfsi[ch][b] = mpa_bit_read(bp, 1);
    // MPEG-1 frames carry two granules, the lower sampling frequencies one. Granule 1 entries of
    // si stay unset in the second case, which is why the decode loop uses the same count.
    const uint32_t ngr = lsf ? 1 : 2;
    for (uint32_t gr = 0; gr < ngr; ++gr) {
        for (uint32_t ch = 0; ch < nch; ++ch) {
            Granule& g = si->gr[gr][ch];
            g.part2_3_length = mpa_bit_read(bp, 12);
            g.big_values = mpa_bit_read(bp, 9);
            // 288 pairs are 576 lines, the whole spectrum. The error is only noted here, since the
            // remaining fields must still be read in order; huffman_decode_at also clamps the
            // value.
            if (g.big_values > 288 && !err)
                err = MPA_ERR_L3_BIG_VALUES;
            g.global_gain = mpa_bit_read(bp, 8);
            g.scalefac_compress = mpa_bit_read(bp, lsf ? 9 : 4);
            g.window_switching = mpa_bit_read(bp, 1);
            if (g.window_switching) {
                g.block_type = mpa_bit_read(bp, 2);
                g.mixed = mpa_bit_read(bp, 1);
                g.table_select[0] = mpa_bit_read(bp, 5);
                g.table_select[1] = mpa_bit_read(bp, 5);
                g.table_select[2] = 0;
                for (int w = 0; w < 3; ++w)
                    g.subblock_gain[w] = mpa_bit_read(bp, 3);
                if (g.block_type == 0 && !err)
                    err = MPA_ERR_L3_BLOCK_TYPE;
                // Short granules have no long band groups to share. Because this rejects any scfsi
                // bit together with block type 2 in either granule, the values that granule 1
                // keeps in scalefactors_mpeg1 were read for a long granule 0 of the same frame.
                if (g.block_type == 2 && !lsf && !err &&
                    (si->scfsi[ch][0] | si->scfsi[ch][1] | si->scfsi[ch][2] | si->scfsi[ch][3]))
                    err = MPA_ERR_L3_SCFSI;
                // These counts are implied, not sent. They add up to 20, so in huffman_decode_at
                // the second boundary is band 7 + 13 + 2 = 22, the end of the long bands, and the
                // third region is empty. With 8, a pure short granule gets (8 + 1) / 3 = 3 short
                // bands in region 0.
                g.region0_count = (g.block_type == 2 && !g.mixed) ? 8 : 7;
                g.region1_count = 20 - g.region0_count;
            } else {
                g.block_type = 0;
                g.mixed = 0;
                for (int r = 0; r < 3; ++r)
                    g.table_select[r] = mpa_bit_read(bp, 5);
                g.subblock_gain[0] = g.subblock_gain[1] = g.subblock_gain[2] = 0;
                g.region0_count = mpa_bit_read(bp, 4);
                g.region1_count = mpa_bit_read(bp, 3);
            }
            // For the lower sampling frequencies there is no such bit; scalefactors_lsf derives
            // preflag from scalefac_compress instead.
            g.preflag = lsf ? 0 : mpa_bit_read(bp, 1);
            g.scalefac_scale = mpa_bit_read(bp, 1);
            g.count1table_select = mpa_bit_read(bp, 1);
        }
    }
    return err;
}

// Scale factor widths in bits, indexed by scalefac_compress: the first row serves the lower bands,
// the second the upper ones. For example, 11 gives 3 bits below and 1 bit above.
const uint8_t kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                              {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};

// Reads MPEG-1 scale factors from bp into the channel state. The caller measures how far bp moved
// to learn where the Huffman data starts, so the number of bits taken here has to be exact for
// each block kind.
void scalefactors_mpeg1(MpaBitPtr* bp, const Granule& g, const uint32_t scfsi[4], uint32_t gr, MpaL3Channel* c)
{
    const int s1 = kSlen[0][g.scalefac_compress], s2 = kSlen[1][g.scalefac_compress];
    if (g.window_switching && g.block_type == 2) {
        int sfb = 0;
        if (g.mixed) {
            // A mixed granule sends 8 long bands, which cover the lines of short bands 0 to 2; the
            // short bands therefore go on from 3.
            for (; sfb < 8; ++sfb)
                c->scf_l[sfb] = static_cast<uint8_t>(mpa_bit_read(bp, s1));
            sfb = 3;
        }
        for (; sfb < 12; ++sfb)
            for (int w = 0; w < 3; ++w)
                c->scf_s[sfb][w] = static_cast<uint8_t>(mpa_bit_read(bp, sfb < 6 ? s1 : s2));
        // The topmost band has no scale factor in the stream, yet requantise runs through it, so
        // it needs a zero here. scf_l[21] below is the long counterpart.
        for (int w = 0; w < 3; ++w)
            c->scf_s[12][w] = 0;
    } else {
        // Long bands fall into four groups, 0-5, 6-10, 11-15 and 16-20, the units that scfsi
        // switches. The first two use width s1, the last two s2.
        static const int kGroup[5] = {0, 6, 11, 16, 21};
        for (int b = 0; b < 4; ++b) {
            if (gr > 0 && scfsi[b])
                continue;  // kept from granule 0
            for (int sfb = kGroup[b]; sfb < kGroup[b + 1]; ++sfb)
                c->scf_l[sfb] = static_cast<uint8_t>(mpa_bit_read(bp, b < 2 ? s1 : s2));
        }
        c->scf_l[21] = 0;
    }
}

// Reads the scale factors of the lower sampling frequencies. scalefac_compress is unpacked by
// division into four bit widths and a partition table, which says how many values use each width.
// The values are first read into one flat list and then dealt out to long or short bands. For the
// right channel under intensity stereo they are mostly stereo positions, so it has its own
// unpacking and the illegal flags.
void scalefactors_lsf(MpaBitPtr* bp, const Granule& g, bool intensity_right, MpaL3Channel* c, uint32_t* preflag)
{
    uint32_t sfc = g.scalefac_compress;
    uint32_t slen[4] = {0, 0, 0, 0};
    uint32_t table;
    *preflag = 0;
    if (intensity_right) {
        // The lowest bit selects the intensity ratio table that stereo() uses; the other 8 bits
        // encode the widths. With 301 the scale is 1 and x is 150, which gives widths 150 / 36 =
        // 4, 6 / 6 = 1 and 0, with the fourth left at 0.
        c->is_scale = static_cast<uint8_t>(sfc & 1);
        uint32_t x = sfc >> 1;
        if (x < 180) {
            slen[0] = x / 36;
            slen[1] = (x % 36) / 6;
            slen[2] = (x % 36) % 6;
            table = 3;
        } else if (x < 244) {
            x -= 180;
            slen[0] = (x % 64) >> 4;
            slen[1] = (x % 16) >> 2;
            slen[2] = x % 4;
            table = 4;
        } else {
            x -= 244;
            slen[0] = x / 3;
            slen[1] = x % 3;
            table = 5;
        }
    } else if (sfc < 400) {
        // With 200, sfc >> 4 is 12, so the first two widths are 12 / 5 = 2 and 12 % 5 = 2; the low
        // four bits are 8, giving 2 and 0.
        slen[0] = (sfc >> 4) / 5;
        slen[1] = (sfc >> 4) % 5;
        slen[2] = (sfc & 15) >> 2;
        slen[3] = sfc & 3;
        table = 0;
    } else if (sfc < 500) {
        sfc -= 400;
        slen[0] = (sfc >> 2) / 5;
        slen[1] = (sfc >> 2) % 5;
        slen[2] = sfc & 3;
        table = 1;
    } else {
        // The field has 9 bits, so at most 11 is left here and the widths stay at or below 3 and
        // 2. This range is also the one that turns preflag on.
        sfc -= 500;
        slen[0] = sfc / 3;
        slen[1] = sfc % 3;
        table = 2;
        *preflag = 1;
    }
    // Selects the column of the partition table: 0 for long, 1 for pure short and 2 for mixed
    // granules.
    const uint32_t group = (g.window_switching && g.block_type == 2) ? (g.mixed ? 2 : 1) : 0;
    uint8_t vals[40];
    uint8_t ill[40];
    int n = 0;
    for (int p = 0; p < 4; ++p) {
        const uint32_t cnt = mpa_tab::kLsfPartition[table][group][p];
        // An all-ones value marks an illegal intensity position, so 7 is illegal when the width is
        // 3. A width of 0 has no such marker: its values are 0 and stay legal.
        const uint32_t maxv = (1u << slen[p]) - 1;
        for (uint32_t i = 0; i < cnt && n < 40; ++i, ++n) {
            vals[n] = static_cast<uint8_t>(mpa_bit_read(bp, static_cast<int>(slen[p])));
            ill[n] = slen[p] > 0 && vals[n] == maxv ? 1 : 0;
        }
    }
    // The loops below take 21 values for long, 36 for short and 6 + 27 = 33 for mixed granules.
    // Clearing the tail keeps them from reading unset bytes if the partition gives fewer.
    for (int i = n; i < 40; ++i)
        vals[i] = ill[i] = 0;
    // Both sets are cleared so that flags of an earlier granule with another block kind cannot
    // reach the intensity pass.
    memset(c->illegal_l, 0, sizeof c->illegal_l);
    memset(c->illegal_s, 0, sizeof c->illegal_s);
    int k = 0;
    if (group == 0) {
        for (int sfb = 0; sfb < 21; ++sfb, ++k) {
            c->scf_l[sfb] = vals[k];
            c->illegal_l[sfb] = ill[k];
        }
        c->scf_l[21] = 0;
    } else {
        int sfb = 0;
        if (group == 2) {
            // Mixed granules have 6 long bands here, against 8 in MPEG-1; requantise and stereo
            // use the same split by version.
            for (; sfb < 6; ++sfb, ++k) {
                c->scf_l[sfb] = vals[k];
                c->illegal_l[sfb] = ill[k];
            }
            sfb = 3;
        }
        for (; sfb < 12; ++sfb)
            for (int w = 0; w < 3; ++w, ++k) {
                c->scf_s[sfb][w] = vals[k];
                c->illegal_s[sfb][w] = ill[k];
            }
        for (int w = 0; w < 3; ++w)
            c->scf_s[12][w] = 0;
    }
    if (!intensity_right)
        return;
    // (nothing else: the intensity pass reads scf and illegal flags)
}

// Reads Huffman bits MSB first from main data, counting what it takes.
struct HuffReader {
    const uint8_t* p;
    const uint8_t* end;
    // The next bit to read is bit 63. Below the valid bits the cache may already hold part of the
    // following byte; that is harmless, because a refill ORs the same bits into the same places.
    uint64_t cache = 0;
    int bits = 0;  // valid bits in cache (top aligned)
    // Bits taken so far. The decode loop presets it to a byte position, so that it counts from the
    // start of the main data and not from p.
    uint64_t used = 0;

    void refill()
    {
        if (end - p >= 8) {
            // eight bytes at once; a byte that fits only in part is taken again,
            // whole, by the next refill
            uint64_t w;
            std::memcpy(&w, p, sizeof w);
            cache |= __builtin_bswap64(w) >> bits;
            // Only whole bytes are counted. With 13 valid bits, (64 - 13) >> 3 = 6 bytes are taken
            // and bits becomes 61; in general at least 57 bits are valid afterwards.
            const int take = (64 - bits) >> 3;
            p += take;
            bits += 8 * take;
            return;
        }
        while (bits <= 56) {
            // Past the end zeros are fed in while bits and used go on counting, so overrun shows
            // up when used is compared with the limit and not as a read outside the buffer.
            uint64_t b = p < end ? *p : 0;
            ++p;
            cache |= b << (56 - bits);
            bits += 8;
        }
    }
    uint32_t peek(int n)
    {
        if (bits < n)
            refill();
        // n = 0 is handled apart because a shift by 64 is undefined in C++.
        return n ? static_cast<uint32_t>(cache >> (64 - n)) : 0;
    }
    void skip(int n)
    {
        if (bits < n)
            refill();
        cache <<= n;
        bits -= n;
        used += static_cast<uint64_t>(n);
    }
    uint32_t get(int n)
    {
        uint32_t v = peek(n);
        skip(n);
        return v;
    }
    // At least n bits (n <= 57) in the cache, zeros past the end, for the unchecked
    // reads below.
    void ensure(int n)
    {
        if (bits < n)
            refill();
    }
    uint32_t peek_unchecked(int n) const { return n ? static_cast<uint32_t>(cache >> (64 - n)) : 0; }
    void skip_unchecked(int n)
    {
        cache <<= n;
        bits -= n;
        used += static_cast<uint64_t>(n);
    }
    uint32_t get_unchecked(int n)
    {
        const uint32_t v = peek_unchecked(n);
        skip_unchecked(n);
        return v;
    }
    // The sign bit that follows a value, taken only when the value is not 0:
    // the value with the sign in bit 31, without a branch on the data.
    uint32_t signed_unchecked(uint32_t v)
    {
        // The decision is arithmetic: for v = 0, nz masks the sign away and makes the skip 0 bits
        // long, so the next code starts at the same place.
        const uint32_t nz = v != 0;
        const uint32_t sign = static_cast<uint32_t>(cache >> 63) & nz;
        skip_unchecked(static_cast<int>(nz));
        return v | (sign << 31);
    }
};

// One lookup per pair of big values, signs included: for each table, an entry
// for every `bits`-bit window. It holds the bits taken (0: the code is longer
// than the window; the tree walk takes it), x and y, and their signs; or, flagged
// kPairRaw, the code's own length, x and y, where a value of 15 is followed by
// linbits or the signs do not fit in the window.
// Count1 quadruples likewise, with their up to four signs, in 10 bits.
struct HuffFast {
    // Window width of each table. A width of 0 and a null pair pointer remain for the tables that
    // have no codes; huffman_decode_at writes zeros for those and never looks them up.
    uint8_t bits[32];
    const uint16_t* pair[32];
    uint16_t quad[2][1024];    // tables A and B
    // Several table numbers share one store slot when they use the same code tree and agree on
    // having linbits.
    uint16_t store[16][2048];  // at most 11 bits a window
};

constexpr int kPairWindow = 11;
constexpr uint32_t kPairRaw = 0x8000;

uint16_t pair_entry(uint32_t taken, uint32_t x, uint32_t y, uint32_t sx, uint32_t sy)
{
    // Layout: bits 0-4 the length taken, 5-8 x, 9 its sign, 10-13 y, 14 its sign. Bit 15 is left
    // free for kPairRaw. The shifts by 22 and 17 in huffman_decode_at move the sign bits up to bit
    // 31.
    return static_cast<uint16_t>(taken | (x << 5) | (sx << 9) | (y << 10) | (sy << 14));
}

// Fills the windows of the codes under one subtable (prefix: the bits that lead
// to it).
void fill_pairs(const uint16_t* sub, uint32_t prefix, int plen, bool linbits, int n, uint16_t* out)
{
    // The first word of a subtable holds its index width in the low 4 bits, then come 2^nb
    // entries. An entry below 4096 is the offset of a deeper subtable; otherwise the top 4 bits
    // are the code length within this subtable and the next fields are y and x.
    const int nb = sub[0] & 15;
    for (uint32_t j = 0; j < (1u << nb); ++j) {
        const uint32_t e = sub[1 + j];
        if (e < 4096) {
            // Deeper codes are at least one bit longer than plen + nb. When that already fills the
            // window they cannot fit, and their slots stay 0, which sends the decoder to the tree
            // walk.
            if (plen + nb < n)
                fill_pairs(sub + e, (prefix << nb) | j, plen + nb, linbits, n, out);
            continue;
        }
        const int l = static_cast<int>(e >> 12);
        // A code of l bits takes up 2^(nb - l) neighbouring entries. Handling the first is enough,
        // since the loops below fill the whole range of the window.
        if (j & ((1u << (nb - l)) - 1))
            continue;  // a repeat of the entry before
        const uint32_t x = (e >> 4) & 15, y = (e >> 8) & 15;
        const int len = plen + l;
        const int signs = (x != 0) + (y != 0);
        if (len > n)
            continue;
        const uint32_t code = (prefix << l) | (j >> (nb - l));
        if ((linbits && (x == 15 || y == 15)) || len + signs > n) {
            // the code alone; linbits and signs are read after it
            const uint16_t v = static_cast<uint16_t>(kPairRaw | static_cast<uint32_t>(len) | (x << 5) | (y << 10));
            for (uint32_t k = 0; k < (1u << (n - len)); ++k)
                out[(code << (n - len)) + k] = v;
            continue;
        }
        // Writes one run for each combination of signs. In a 7-bit window, a 3-bit code 101 with
        // both values nonzero and signs 0 and 1 starts at 10101 << 2 = 84 and fills 4 slots, with
        // 5 bits taken.
        for (uint32_t sp = 0; sp < (1u << signs); ++sp) {
            // x's sign comes first in the stream, so with two signs it is the higher bit of sp;
            // with one sign, sp itself is that bit.
            const uint32_t sx = x ? (y ? sp >> 1 : sp) : 0;
            const uint32_t sy = y ? sp & 1 : 0;
            const int rest = n - len - signs;
            const uint32_t first = ((code << signs) | sp) << rest;
            const uint16_t v = pair_entry(static_cast<uint32_t>(len + signs), x, y, sx, sy);
            for (uint32_t k = 0; k < (1u << rest); ++k)
                out[first + k] = v;
        }
    }
}

int max_code_length(const uint16_t* sub)
{
    const int nb = sub[0] & 15;
    int most = 0;
    for (uint32_t j = 0; j < (1u << nb); ++j) {
        const uint32_t e = sub[1 + j];
        const int l = e < 4096 ? nb + max_code_length(sub + e) : static_cast<int>(e >> 12);
        if (l > most)
            most = l;
    }
    return most;
}

// Builds the lookup windows from the code trees that the plain decoder walks, so both forms decode
// the same codes.
HuffFast* make_huff_fast()
{
    auto* h = new HuffFast{};
    struct Made {
        uint16_t offset;
        bool linbits;
        int slot;
    };
    Made made[16];
    int count = 0;
    for (int ts = 0; ts < 32; ++ts) {
        const uint16_t* desc = mpa_tab::kHuffDesc[ts];
        if (desc[1] == 0)
            continue;
        const bool lin = desc[0] != 0;
        int slot = -1;
        // The code tree decides the pairs, but linbits decide whether a 15 is final. Tables that
        // differ only in how many linbits they have can share a slot, because the raw entries
        // leave those bits to the decoder.
        for (int m = 0; m < count; ++m)
            if (made[m].offset == desc[2] && made[m].linbits == lin)
                slot = made[m].slot;
        const uint16_t* root = mpa_tab::kHuffData + desc[2];
        // The extra 2 makes room for two signs. A short table thus gets a window that holds all
        // its codes with their signs; longer ones are cut to 11 bits.
        const int longest = max_code_length(root) + 2;
        const int n = longest < kPairWindow ? longest : kPairWindow;
        if (slot < 0) {
            slot = count;
            made[count++] = Made{desc[2], lin, slot};
            fill_pairs(root, 0, 0, lin, n, h->store[slot]);
        }
        h->bits[ts] = static_cast<uint8_t>(n);
        h->pair[ts] = h->store[slot];
    }
    for (int b = 0; b < 2; ++b) {
        // count1 codes: the 6-bit (A) or 4-bit (B) lookup, then a sign per 1
        for (uint32_t w = 0; w < 1024; ++w) {
            // The 10-bit window holds the code at its top: the upper 4 bits index table B, the
            // upper 6 table A. The entry has the length above bit 4 and the four values in bits 3
            // to 0, first value highest.
            const uint32_t e = b ? mpa_tab::kCount1B[w >> 6] : mpa_tab::kCount1A[w >> 4];
            const uint32_t len = e >> 4;
            uint32_t taken = len, entry = 0;
            for (int k = 0; k < 4; ++k) {
                const uint32_t v = (e >> (3 - k)) & 1;
                uint32_t sign = 0;
                if (v)
                    sign = (w >> (9 - taken++)) & 1;
                // Packed as length in bits 0-3, values in 4-7 and signs in 8-11; at most 6 + 4 =
                // 10 bits are taken, so the length fits.
                entry |= (v << (4 + k)) | (sign << (8 + k));
            }
            h->quad[b][w] = static_cast<uint16_t>(entry | taken);
        }
    }
    return h;
}

const HuffFast& huff_fast()
{
    // Built on first use. C++ runs the initialisation of a local static once even if several
    // threads arrive together, and the tables then stay for the life of the program.
    static const HuffFast* h = make_huff_fast();
    return *h;
}

// Decodes the spectrum of one channel into magnitudes with the sign in bit 31;
// returns the count of lines reached, or -1 when the big values overrun the bits.
// The fast form looks pairs and quadruples up with their signs (HuffFast); the
// plain one walks the code tables and reads each sign on its own.
template <bool kFast>
int huffman_decode_at(HuffReader* hr, uint64_t part3, const Granule& g, const uint16_t* bands, uint32_t* lines);

// (on a copy of the reader, which the compiler keeps in registers)
template <bool kFast>
int huffman_decode(HuffReader* hr, uint64_t part3, const Granule& g, const uint16_t* bands, uint32_t* lines)
{
    HuffReader local = *hr;
    const int n = huffman_decode_at<kFast>(&local, part3, g, bands, lines);
    *hr = local;
    return n;
}

template <bool kFast>
inline __attribute__((always_inline)) int huffman_decode_at(HuffReader* hr, uint64_t part3, const Granule& g,
                                                            const uint16_t* bands, uint32_t* lines)
{
    // Compared with used, which goes on counting past the buffer, so this limit also holds for
    // truncated data.
    const uint64_t limit = hr->used + part3;
    uint32_t big_end = g.big_values * 2;
    if (big_end > 576)
        big_end = 576;
    uint32_t r1, r2;
    if (g.window_switching && g.block_type == 2) {
        // bands holds the 23 long band edges first and the short edges from index 23 on. Short
        // edges count lines of one window, hence the factor 3. In a mixed granule region 0 is the
        // first 36 lines.
        r1 = g.mixed ? 36 : 3 * bands[23 + (g.region0_count + 1) / 3];
        r2 = 576;
    } else {
        uint32_t i1 = g.region0_count + 1;
        uint32_t i2 = g.region0_count + g.region1_count + 2;
        // Sent counts can reach 15 + 7 + 2 = 24, beyond the last long edge at index 22. Without
        // the clamp the short edges would be read as long ones.
        if (i1 > 22)
            i1 = 22;
        if (i2 > 22)
            i2 = 22;
        r1 = bands[i1];
        r2 = bands[i2];
    }
    // The boundaries are cut to the big values and kept in order, so the three regions together
    // stop at big_end and a region may be empty.
    if (r1 > big_end)
        r1 = big_end;
    if (r2 > big_end)
        r2 = big_end;
    if (r2 < r1)
        r2 = r1;

    const HuffFast& hf = huff_fast();
    uint32_t i = 0;
    for (int region = 0; region < 3; ++region) {
        const uint32_t stop = region == 0 ? r1 : region == 1 ? r2 : big_end;
        const uint16_t* desc = mpa_tab::kHuffDesc[g.table_select[region]];
        const uint32_t linbits = desc[0];
        if (desc[1] == 0) {
            for (; i < stop; ++i)
                lines[i] = 0;
            continue;
        }
        const uint16_t* root = mpa_tab::kHuffData + desc[2];
        const uint16_t* fast = hf.pair[g.table_select[region]];
        const int window = hf.bits[g.table_select[region]];
        for (; i < stop; i += 2) {
            // a pair reads at most 45 bits of the cache, the tables' lookups with
            // their lookahead, the linbits and the signs together
            hr->ensure(45);
            const uint32_t f = kFast ? fast[hr->peek_unchecked(window)] : 0;
            // The common case: the whole pair with its signs lies in the window. A zero length
            // means that the code is longer than the window; in the plain form f is 0, so each
            // pair goes to the tree walk.
            if (!(f & kPairRaw) && (f & 31)) {
                hr->skip_unchecked(static_cast<int>(f & 31));
                lines[i] = ((f >> 5) & 15) | ((f & 0x200u) << 22);
                lines[i + 1] = ((f >> 10) & 15) | ((f & 0x4000u) << 17);
                continue;
            }
            // A raw entry gives only the code. The order of reading is fixed by the format:
            // linbits of x, sign of x, linbits of y, sign of y.
            if (f & 31) {
                hr->skip_unchecked(static_cast<int>(f & 31));
                uint32_t x = (f >> 5) & 15, y = (f >> 10) & 15;
                if (x == 15 && linbits)
                    x += hr->get_unchecked(static_cast<int>(linbits));
                lines[i] = hr->signed_unchecked(x);
                if (y == 15 && linbits)
                    y += hr->get_unchecked(static_cast<int>(linbits));
                lines[i + 1] = hr->signed_unchecked(y);
                continue;
            }
            const uint16_t* t = root;
            uint32_t e;
            // Walks down the subtables: an entry below 4096 consumes the full index width and
            // leads on by its offset, while a final entry consumes just its own code length.
            for (;;) {
                const int nb = t[0] & 15;
                e = t[1 + hr->peek_unchecked(nb)];
                if (e >= 4096) {
                    hr->skip_unchecked(static_cast<int>(e >> 12));
                    break;
                }
                hr->skip_unchecked(nb);
                t += e;
            }
            uint32_t xy[2] = {(e >> 4) & 15, (e >> 8) & 15};
            for (int k = 0; k < 2; ++k) {
                uint32_t v = xy[k];
                if (v == 15 && linbits)
                    v += hr->get_unchecked(static_cast<int>(linbits));
                lines[i + k] = hr->signed_unchecked(v);
            }
        }
        // Checked once a region, not once a pair: the reader supplies zeros past the end and the
        // writes are bounded by stop, so an overrun inside a region can be noticed late.
        if (hr->used > limit)
            return -1;
    }
    // count1 quadruples
    const bool tab_b = g.count1table_select != 0;
    const uint16_t* quad = hf.quad[tab_b];
    // Quadruples have no count of their own; they run until the bits are used up or the spectrum
    // is full.
    while (i + 4 <= 576 && hr->used < limit) {
        hr->ensure(10);  // a quadruple takes at most 10 bits, signs included
        uint32_t q[4];
        if constexpr (kFast) {
            const uint32_t e = quad[hr->peek_unchecked(10)];
            hr->skip_unchecked(static_cast<int>(e & 15));
            for (int k = 0; k < 4; ++k)
                q[k] = ((e >> (4 + k)) & 1) | (((e >> (8 + k)) & 1) << 31);
        } else {
            const uint32_t e =
                tab_b ? mpa_tab::kCount1B[hr->peek_unchecked(4)] : mpa_tab::kCount1A[hr->peek_unchecked(6)];
            hr->skip_unchecked(static_cast<int>(e >> 4));
            for (int k = 0; k < 4; ++k)
                q[k] = hr->signed_unchecked((e >> (3 - k)) & 1);
        }
        // q is stored only after this test, so the values of a dropped quadruple never count as
        // lines. used remains beyond the limit, and mpa_layer3_decode repositions its reader
        // afterwards.
        if (hr->used > limit)
            break;  // the quadruple that overruns is dropped
        for (int k = 0; k < 4; ++k)
            lines[i + k] = q[k];
        i += 4;
    }
    // (the lines from here on are never read: requantisation stops at the count)
    return static_cast<int>(i);
}

void requantise(const Granule& g, const MpaL3Channel& c, const uint16_t* bands, bool ms, uint32_t version,
                uint32_t preflag, const uint32_t* lines, uint32_t nz, int32_t* xr)
{
    // The exponent counts quarter powers of two downwards, so a larger e gives a quieter line.
    // Mid/side adds 2, a factor of 1 / sqrt(2). Gain 180 without mid/side gives 28; a scale factor
    // of 3 with scalefac_scale 0 adds 3 << 1 = 6, so e is 34.
    const int base = 208 - static_cast<int>(g.global_gain) + (ms ? 2 : 0);
    // A scale factor step is 2 or 4 quarter powers, that is a factor of sqrt(2) or 2.
    const int sfs = 1 + static_cast<int>(g.scalefac_scale);
    const bool is_short = g.window_switching && g.block_type == 2;
    uint32_t i = 0;
    const uint32_t long_bands = is_short ? (g.mixed ? (version == 0 ? 8 : 6) : 0) : 22;
    for (uint32_t sfb = 0; sfb < long_bands && i < nz; ++sfb) {
        const int e = base + ((c.scf_l[sfb] + static_cast<int>(preflag ? mpa_tab::kPretab[sfb] : 0)) << sfs);
        // Lines from nz on were never written by the Huffman decoder, so each band is cut there.
        const uint32_t stop = bands[sfb + 1] < nz ? bands[sfb + 1] : nz;
        mpa_kernels().requant_lines(lines, i, stop, e, xr);
        if (i < stop)
            i = stop;
    }
    if (is_short) {
        const uint16_t* sb = bands + 23;
        uint32_t sfb = g.mixed ? 3 : 0;
        for (; sfb < 13 && i < nz; ++sfb) {
            const uint32_t width = sb[sfb + 1] - sb[sfb];
            for (uint32_t w = 0; w < 3 && i < nz; ++w) {
                // Each unit of subblock gain weighs 8 quarter powers, a factor of 4, and acts on
                // one window. Lines are still in (band, window, line) order here, so each window
                // of a band is one run of width lines.
                const int e = base + 8 * static_cast<int>(g.subblock_gain[w]) + (c.scf_s[sfb][w] << sfs);
                const uint32_t stop = i + width < nz ? i + width : nz;
                mpa_kernels().requant_lines(lines, i, stop, e, xr);
                i = stop;
            }
        }
    }
    // Clearing the rest matters beyond this function: stereo looks for the right channel's highest
    // nonzero line and hybrid measures the whole spectrum.
    for (; i < 576; ++i)
        xr[i] = 0;
}

uint32_t last_nonzero(const int32_t* x, uint32_t n)
{
    // eight lines a step while they are all zero (most of a spectrum's top is)
    while (n >= 8) {
        uint64_t w[4];
        std::memcpy(w, x + n - 8, sizeof w);
        // Stops at the first block of eight that has a nonzero line; the loop below then finds it.
        // The result is one past the last nonzero index, and 0 for an all-zero input.
        if (w[0] | w[1] | w[2] | w[3])
            break;
        n -= 8;
    }
    while (n > 0 && x[n - 1] == 0)
        --n;
    return n;
}

// Joint stereo: mid/side and intensity on the two requantised channels.
void stereo(MpaFrame* f, const Granule& g0, const Granule& g1, MpaL3State* st, uint32_t* nz)
{
    if (f->mode != 2 || f->mode_ext == 0)
        return;
    const bool ms = f->mode_ext & 2;
    const bool is = f->mode_ext & 1;
    int32_t* L = st->ch[0].xr;
    int32_t* R = st->ch[1].xr;
    const MpaL3Channel& rc = st->ch[1];
    const uint16_t* bands = f->bands;
    const bool lsf = f->version > 0;
    uint8_t is_line[576];
    if (is)
        memset(is_line, 0, sizeof is_line);
    uint32_t limit = nz[0] > nz[1] ? nz[0] : nz[1];

    // intensity region: the bands above the right channel's highest non-zero band
    struct Span {
        uint32_t start, len;
        uint32_t pos;
        bool illegal;
    };
    // Enough for each case: 22 long bands, 13 * 3 = 39 for short granules, and 8 + 10 * 3 = 38 for
    // mixed ones.
    Span spans[40];
    int nspans = 0;
    if (is) {
        (void)g0;
        const bool is_short = g1.window_switching && g1.block_type == 2;
        auto position = [&](uint32_t scf, bool ill, Span* sp) {
            sp->pos = scf;
            // MPEG-1 positions run from 0 to 6. The lower sampling frequencies use the flags set
            // from the bit widths, plus a cap of 30 that keeps the ratio index at 15 or below.
            sp->illegal = lsf ? (ill || scf > 30) : scf >= 7;
        };
        bool short_data = false;
        if (is_short) {
            const uint16_t* sb = bands + 23;
            const uint32_t first = g1.mixed ? 3 : 0;
            // Each window has its own upper bound, so the intensity region may start at a
            // different band in each of the three.
            for (uint32_t w = 0; w < 3; ++w) {
                int top = -1;
                for (uint32_t sfb = first; sfb < 13; ++sfb) {
                    const uint32_t width = sb[sfb + 1] - sb[sfb];
                    const uint32_t s0 = 3 * sb[sfb] + w * width;
                    for (uint32_t j = 0; j < width; ++j)
                        if (R[s0 + j])
                            top = static_cast<int>(sfb);
                }
                if (top >= 0)
                    short_data = true;
                for (uint32_t sfb = top < 0 ? first : static_cast<uint32_t>(top) + 1; sfb < 13; ++sfb) {
                    const uint32_t width = sb[sfb + 1] - sb[sfb];
                    // The top band has no transmitted value and takes the position of the band
                    // below it. The long case does the same with bands 21 and 20.
                    const uint32_t src = sfb < 12 ? sfb : 11;
                    Span& sp = spans[nspans++];
                    sp.start = 3 * sb[sfb] + w * width;
                    sp.len = width;
                    position(rc.scf_s[src][w], rc.illegal_s[src][w] != 0, &sp);
                }
            }
        }
        // In a mixed granule the long part can join the intensity region only if the right channel
        // is zero in all short windows; otherwise there is data above it.
        if (!is_short || (g1.mixed && !short_data)) {
            const uint32_t nb = is_short ? (f->version == 0 ? 8 : 6) : 22;
            int top = -1;
            for (uint32_t sfb = 0; sfb < nb; ++sfb)
                for (uint32_t j = bands[sfb]; j < bands[sfb + 1]; ++j)
                    if (R[j])
                        top = static_cast<int>(sfb);
            for (uint32_t sfb = static_cast<uint32_t>(top + 1); sfb < nb; ++sfb) {
                const uint32_t src = sfb < 21 ? sfb : 20;
                Span& sp = spans[nspans++];
                sp.start = bands[sfb];
                sp.len = bands[sfb + 1] - bands[sfb];
                position(rc.scf_l[src], rc.illegal_l[src] != 0, &sp);
            }
        }
        // Illegal spans are left unmarked, so with mid/side on they get that processing, and
        // without it they stay as decoded.
        for (int k = 0; k < nspans; ++k)
            if (!spans[k].illegal)
                memset(is_line + spans[k].start, 1, spans[k].len);
    }
    if (ms && !is)
        mpa_kernels().mid_side(L, R, limit);
    if (ms && is) {
        for (uint32_t i = 0; i < limit; ++i) {
            // Intensity lines must keep the plain left value, which the ratios below are applied
            // to.
            if (is_line[i])
                continue;
            const int64_t m = L[i], s = R[i];
            L[i] = sat32(m + s);
            R[i] = sat32(m - s);
        }
    }
    if (is) {
        for (int k = 0; k < nspans; ++k) {
            const Span& sp = spans[k];
            if (sp.illegal)
                continue;
            int64_t kl, kr;
            if (!lsf) {
                // With mid/side on, requantise has already lowered the left channel by sqrt(2),
                // and intensity lines skip the mid/side step; so these lines take ratios from a
                // separate table.
                const int32_t(*tab)[2] = ms ? mpa_tab::kIsRatioMs : mpa_tab::kIsRatio;
                kl = tab[sp.pos][0];
                kr = tab[sp.pos][1];
            } else {
                const int32_t* tab = (ms ? mpa_tab::kIsLsfMs : mpa_tab::kIsLsf)[rc.is_scale];
                // An odd position changes the left side and an even one the right, the other
                // keeping tab[0]: position 5 gives left tab[3], position 4 gives right tab[2], and
                // 0 gives both tab[0].
                if (sp.pos & 1) {
                    kl = tab[(sp.pos + 1) / 2];
                    kr = tab[0];
                } else {
                    kl = tab[0];
                    kr = tab[sp.pos / 2];
                }
            }
            for (uint32_t j = sp.start; j < sp.start + sp.len; ++j) {
                const int64_t v = L[j];
                // The ratios have 30 fraction bits. v was read before L[j] is overwritten, since
                // the right output comes from the same left line.
                L[j] = sat32((v * kl) >> 30);
                R[j] = sat32((v * kr) >> 30);
            }
        }
        limit = 576;
    }
    const uint32_t a = last_nonzero(L, limit), b = last_nonzero(R, limit);
    nz[0] = nz[1] = a > b ? a : b;
}

// Reorders short-block lines from (band, window, line) order to (subband, line, window).
void reorder(const Granule& g, const uint16_t* bands, uint32_t version, int32_t* xr, int32_t* tmp)
{
    const uint16_t* sb = bands + 23;
    const uint32_t first = g.mixed ? 3 : 0;
    const uint32_t start = g.mixed ? (version == 0 ? bands[8] : bands[6]) : 0;
    // The permutation is not done in place because targets would overwrite lines still to be read,
    // so it reads from a copy.
    memcpy(tmp, xr, sizeof(int32_t) * 576);
    // In a mixed granule the bands start at 3, which leaves the long lines below untouched.
    for (uint32_t sfb = first; sfb < 13; ++sfb) {
        const uint32_t width = sb[sfb + 1] - sb[sfb];
        for (uint32_t w = 0; w < 3; ++w)
            for (uint32_t j = 0; j < width; ++j) {
                const uint32_t f = sb[sfb] + j;
                xr[3 * f + w] = tmp[3 * sb[sfb] + w * width + j];
            }
    }
    (void)start;
}

}  // namespace

namespace {

// Three 12-point transforms for one subband, whose 18 lines reorder() has interleaved by window.
// Their outputs overlap inside a 36-sample block; its first half is added to the stored overlap
// and its second half becomes the new overlap.
void imdct12x3(const int32_t* in, int32_t* overlap, int32_t* out)
{
    int64_t raw[36] = {};
    const int32_t* win = mpa_tab::kImdctWindow[2];
    for (int w = 0; w < 3; ++w) {
        int64_t r[6];
        for (int n = 0; n < 6; ++n) {
            int64_t acc = 0;
            // Each product is shifted by 8 before it is summed, which leaves room for six 64-bit
            // terms; the shift by 22 afterwards completes the 30 fraction bits of the
            // coefficients.
            for (int k = 0; k < 6; ++k)
                acc += (static_cast<int64_t>(in[3 * k + w]) * mpa_tab::kImdct12[n][k]) >> 8;
            r[n] = sat32(acc >> 22);
        }
        int64_t z[12];
        // Six values are enough for twelve outputs: the first half is mirrored with its sign
        // changed, the second half is mirrored as it is.
        for (int n = 0; n < 3; ++n) {
            z[n] = r[n];
            z[5 - n] = -r[n];
            z[6 + n] = r[3 + n];
            z[11 - n] = r[3 + n];
        }
        for (int n = 0; n < 12; ++n)
            raw[6 + 6 * w + n] += (z[n] * win[n]) >> kWinShift;
    }
    for (int i = 0; i < 18; ++i) {
        out[i] = sat32(overlap[i] + raw[i]);
        overlap[i] = sat32(raw[18 + i]);
    }
}

// Alias reduction, IMDCT, overlap and frequency inversion into work[slot][subband].
void hybrid(const Granule& g, const uint16_t* bands, uint32_t version, MpaL3Channel* c, int32_t* tmp,
            int32_t (*work)[32])
{
    const bool is_short = g.window_switching && g.block_type == 2;
    uint32_t long_sb = 32;
    if (is_short) {
        // Reordering has to come before the subband count and the transforms, since it moves lines
        // between subbands.
        reorder(g, bands, version, c->xr, tmp);
        long_sb = g.mixed ? (version == 0 ? bands[8] : bands[6]) / 18u : 0;
    }
    const MpaKernels& k = mpa_kernels();
    const uint32_t top = last_nonzero(c->xr, 576);
    // Rounds up to whole subbands: a last line at index 36 makes top 37 and nsb 3.
    uint32_t nsb = (top + 17) / 18;
    if (!is_short) {
        // alias reduction reaches 8 lines into the subband above the data
        if (nsb > 0 && nsb < 32)
            ++nsb;
        k.alias_reduce(c->xr, nsb);
    } else if (g.mixed) {
        // Alias reduction is confined to the long subbands of a mixed granule. Their count is a
        // lower bound for nsb, because that step may put energy into a long subband that was
        // empty.
        k.alias_reduce(c->xr, long_sb);
        if (nsb < long_sb)
            nsb = long_sb;
    }
    int32_t out[18];
    for (uint32_t sb = 0; sb < 32; ++sb) {
        if (sb < nsb) {
            const bool long_here = !is_short || sb < long_sb;
            if (long_here) {
                // The long subbands of a mixed granule use window type 0, although the granule's
                // block type is 2.
                const uint32_t bt = is_short ? 0 : g.block_type;
                k.imdct36(c->xr + 18 * sb, static_cast<int>(bt), c->overlap[sb], out);
            } else {
                imdct12x3(c->xr + 18 * sb, c->overlap[sb], out);
            }
        } else if (sb < c->last_sb) {
            // No new data but an old overlap: it is played out and cleared, so the subband is
            // silent from the next granule on unless new data comes.
            for (int i = 0; i < 18; ++i) {
                out[i] = c->overlap[sb][i];
                c->overlap[sb][i] = 0;
            }
        } else {
            for (int i = 0; i < 18; ++i)
                work[i][sb] = 0;
            continue;
        }
        // Frequency inversion: odd time slots of odd subbands change sign, before the synthesis
        // filter bank sees them.
        if (sb & 1)
            for (int i = 1; i < 18; i += 2)
                out[i] = -out[i];
        for (int i = 0; i < 18; ++i)
            work[i][sb] = out[i];
    }
    // Subbands from here up hold no overlap, which lets the next granule write zeros for them
    // without a transform.
    c->last_sb = nsb;
}

}  // namespace

int mpa_layer3_decode(MpaFrame* f, MpaBitStream* s, MpaPcmBlock* pcm)
{
    MpaL3State* st = f->l3;
    if (!st || !pcm->pcm) {
        s->error = MPA_ERR_NO_BUFFER;
        return -1;
    }
    if (!s->main_data) {
        // The reservoir buffer belongs to the stream, not to the frame, and is allocated at the
        // first Layer III frame.
        s->main_data = static_cast<uint8_t*>(mpa_alloc(kMainDataSize));
        if (!s->main_data) {
            s->error = MPA_ERR_NO_MEMORY;
            return -1;
        }
        s->main_fill = 0;
    }
    const uint32_t nch = mpa_frame_channels(f);
    const bool lsf = (f->flags & MPA_F_LSF) != 0;
    // Side information length in bytes, fixed by version and channel count; the main data area
    // starts right after it.
    const uint32_t si_len = lsf ? (nch == 1 ? 9 : 17) : (nch == 1 ? 17 : 32);
    const uint8_t* frame_end = s->this_frame + f->length;
    if (s->bp.p + si_len > frame_end) {
        // This frame's main data cannot be added, so the history would have a gap. Emptying it
        // makes a later frame that points back too far fail with MPA_ERR_L3_BEGIN instead of
        // decoding wrong bytes.
        s->main_fill = 0;
        s->error = MPA_ERR_L3_SHORT;
        return -1;
    }
    // Errors from here on are held back until the main data is stored, because following frames
    // may refer to it even when this one cannot be decoded.
    uint32_t err = 0;
    if (f->flags & MPA_F_CRC) {
        uint16_t crc = mpa_crc16(&s->bp, si_len * 8, f->crc);
        if (crc != f->crc_target && !(f->options & 1))
            err = MPA_ERR_CRC;
    }
    SideInfo si;
    // A copy is read, so s->bp still marks the start of the side information when md is computed
    // from it.
    MpaBitPtr sbp = s->bp;
    uint32_t serr = read_side_info(&sbp, nch, lsf, &si);
    if (!err)
        err = serr;
    f->private_bits |= si.private_bits;
    const uint8_t* md = s->bp.p + si_len;
    const uint32_t space = static_cast<uint32_t>(frame_end - md);

    // look ahead at the next frame's main_data_begin
    uint32_t look = 0;
    if (frame_end + 8 <= s->end) {
        const uint8_t* n = frame_end;
        const uint32_t w = (uint32_t{n[0]} << 24) | (uint32_t{n[1]} << 16) | (uint32_t{n[2]} << 8) | n[3];
        // Accepts 11 sync bits and the layer code of Layer III. The 8 bytes required above cover
        // the header, an optional CRC of 2 bytes and the start of the side information.
        if ((w & 0xFFE60000u) == 0xFFE20000u) {
            MpaBitPtr lb{n + 4, s->end, 0};
            // A cleared protection bit means that a 16-bit CRC follows the header. The version bit
            // then tells whether the field has 9 or 8 bits.
            if (!(w & 0x00010000u))
                mpa_bit_skip(&lb, 16);
            look = mpa_bit_read(&lb, (w & 0x00080000u) ? 9 : 8);
            if (look > si.main_data_begin + space)
                look = 0;
        }
    }
    // The next frame's main data begins look bytes before the end of this frame's, so these bytes
    // are not ours. With a back pointer of 100, 300 bytes of space and look 50, this frame owns
    // 350 bytes.
    const uint32_t md_len = si.main_data_begin + space - look;

    // reservoir: keep at most 511 bytes of history, then append this frame's main data
    if (s->main_fill > 511) {
        memmove(s->main_data, s->main_data + s->main_fill - 511, 511);
        s->main_fill = 511;
    }
    const uint32_t before = s->main_fill;
    if (!err && si.main_data_begin > before)
        err = MPA_ERR_L3_BEGIN;
    uint32_t add = space;
    if (before + add > kMainDataSize - 8)
        add = kMainDataSize - 8 - before;
    memcpy(s->main_data + before, md, add);
    s->main_fill = before + add;

    if (err) {
        s->error = err;
        return -1;
    }
    // main_data_begin counts back from where this frame's own bytes were appended. The check
    // against before guarantees that this does not go below the buffer.
    const uint8_t* mstart = s->main_data + before - si.main_data_begin;
    const uint8_t* mend = mstart + md_len;
    if (mend > s->main_data + s->main_fill)
        mend = s->main_data + s->main_fill;

    const uint32_t ngr = lsf ? 1 : 2;
    const bool ms = f->mode == 2 && (f->mode_ext & 2);
    const bool is = f->mode == 2 && (f->mode_ext & 1);
    HuffReader hr{mstart, mend};
    uint32_t lines[576];
    // Within a granule both channels are decoded first, because stereo needs the two spectra; the
    // hybrid filter bank and synthesis follow. A Huffman error returns at once, before the pcm
    // fields are set.
    for (uint32_t gr = 0; gr < ngr; ++gr) {
        uint32_t nz[2] = {0, 0};
        for (uint32_t ch = 0; ch < nch; ++ch) {
            const Granule& g = si.gr[gr][ch];
            MpaL3Channel* c = &st->ch[ch];
            const uint64_t start_bits = hr.used;
            const uint64_t end_bits = start_bits + g.part2_3_length;
            // The channel's last byte must lie inside the main data, with a partly used byte
            // counted as a whole.
            if (mstart + (end_bits + 7) / 8 > mend) {
                s->error = MPA_ERR_L3_HUFFMAN;
                return -1;
            }
            // scale factors through a bit pointer at the same place
            MpaBitPtr sp{mstart + start_bits / 8, mend, static_cast<uint32_t>(start_bits & 7)};
            uint32_t preflag = g.preflag;
            if (lsf)
                scalefactors_lsf(&sp, g, is && ch == 1, c, &preflag);
            else
                scalefactors_mpeg1(&sp, g, si.scfsi[ch], gr, c);
            const uint64_t part2 = mpa_bit_pos(sp, mstart) - start_bits;
            if (part2 > g.part2_3_length) {
                s->error = MPA_ERR_L3_HUFFMAN;
                return -1;
            }
            // Continues where the scale factors ended. At bit 1003 the reader starts at byte 125
            // with used = 1000 and skips 3, so used again equals the position from mstart.
            hr = HuffReader{mstart + (start_bits + part2) / 8, mend};
            hr.used = (start_bits + part2) & ~uint64_t{7};
            hr.skip(static_cast<int>((start_bits + part2) & 7));
            int reached = huffman_decode<true>(&hr, g.part2_3_length - part2, g, f->bands, lines);
            if (reached < 0) {
                s->error = MPA_ERR_L3_HUFFMAN;
                return -1;
            }
            // move to exactly the end of this channel's bits
            hr = HuffReader{mstart + end_bits / 8, mend};
            hr.used = end_bits & ~uint64_t{7};
            hr.skip(static_cast<int>(end_bits & 7));
            requantise(g, *c, f->bands, ms, f->version, preflag, lines, static_cast<uint32_t>(reached), c->xr);
            nz[ch] = static_cast<uint32_t>(reached);
        }
        if (nch == 2)
            stereo(f, si.gr[gr][0], si.gr[gr][1], st, nz);
        for (uint32_t ch = 0; ch < nch; ++ch)
            hybrid(si.gr[gr][ch], f->bands, f->version, &st->ch[ch], st->reorder, st->work[ch]);
        // Output is interleaved: a granule has 576 samples per channel, and each of its 18 time
        // slots gives 32 per channel, hence steps of 64 in stereo.
        int16_t* out = pcm->pcm + gr * 576 * nch;
        for (uint32_t t = 0; t < 18; ++t) {
            if (nch == 2)
                mpa_kernels().synth_slot2(st->synth, st->work[0][t], st->work[1][t], kTimeFrac, out + t * 64);
            else
                mpa_kernels().synth_slot(&st->synth[0], st->work[0][t], kTimeFrac, false, out + t * 32, 1);
        }
    }
    pcm->channels = static_cast<uint16_t>(nch);
    pcm->rate = f->rate;
    pcm->half = 0;
    // Samples per channel: 1152 for two granules, 576 for one.
    pcm->length = static_cast<uint16_t>(576 * ngr);
    // Whatever lies between the last channel's bits and the start of the next frame's main data is
    // ancillary data. hr stands exactly at its first bit after the last repositioning.
    s->anc = MpaBitPtr{mstart + hr.used / 8, mend, static_cast<uint32_t>(hr.used & 7)};
    const uint64_t total = static_cast<uint64_t>(md_len) * 8;
    s->anc_bits = hr.used < total ? static_cast<uint32_t>(total - hr.used) : 0;
    return 0;
}

int mpa_l3_huffman(const uint8_t* data, uint32_t len, uint32_t big_values, uint32_t table, uint32_t count1_table,
                   uint32_t* lines, uint64_t* bits_used, bool fast)
{
    // Stands in for a long granule with the same table in all three regions, so the Huffman
    // decoder can run on a bare buffer; the bit limit is its whole length. lines needs room for
    // 576 values, and table must be below 32.
    Granule g{};
    g.big_values = big_values;
    g.region0_count = 7;
    g.region1_count = 7;
    g.table_select[0] = g.table_select[1] = g.table_select[2] = table;
    g.count1table_select = count1_table;
    HuffReader hr{data, data + len};
    const uint16_t* bands = mpa_tab::kBandTable[0];
    // Both forms take the same arguments, which allows their results to be compared. bits_used is
    // set even when the result is -1 and can then exceed the buffer's length.
    const int n = fast ? huffman_decode<true>(&hr, uint64_t{len} * 8, g, bands, lines)
                       : huffman_decode<false>(&hr, uint64_t{len} * 8, g, bands, lines);
    *bits_used = hr.used;
    return n;
}
