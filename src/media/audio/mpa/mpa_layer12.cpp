// Layers I and II audio data: bit allocation, scale factors and requantised subband
// samples in Q28.
#include <bit>
#include <cstring>

#include "media/audio/mpa/mpa_internal.h"
#include "media/audio/mpa/mpa_kernels.h"
#include "media/audio/mpa/mpa_tables.h"

namespace {

inline int32_t mul28(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 28); }

// A sample code of `width` bits as a Q28 fraction with its top bit inverted.
inline int32_t code_fraction(uint32_t code, uint32_t width)
{
    uint32_t v = code ^ (1u << (width - 1));
    int32_t sv = static_cast<int32_t>(v << (32 - width)) >> (32 - width);
    return static_cast<int32_t>(static_cast<uint32_t>(sv) << (29 - width));
}

bool check_crc(MpaFrame* f, MpaBitStream* s, const MpaBitPtr& from, uint32_t nbits)
{
    if (!(f->flags & MPA_F_CRC))
        return true;
    uint16_t crc = mpa_crc16(&from, nbits, f->crc);
    if (crc != f->crc_target && !(f->options & 1)) {
        s->error = MPA_ERR_CRC;
        return false;
    }
    return true;
}

}  // namespace

int mpa_layer1_decode(MpaFrame* f, MpaBitStream* s)
{
    const uint32_t nch = mpa_frame_channels(f);
    if (!f->sb)
        return -1;
    uint32_t bound = 32;
    if (f->mode == 2) {
        bound = 4 * (f->mode_ext + 1);
        f->flags |= MPA_F_INTENSITY;
    }
    MpaBitPtr* bp = &s->bp;
    if (!check_crc(f, s, *bp, nch == 2 ? 4 * (32 + bound) : 128))
        return -1;

    uint8_t alloc[2][32];
    for (uint32_t sb = 0; sb < 32; ++sb) {
        for (uint32_t ch = 0; ch < nch; ++ch) {
            if (sb < bound || ch == 0)
                alloc[ch][sb] = static_cast<uint8_t>(mpa_bit_read(bp, 4));
            else
                alloc[ch][sb] = alloc[0][sb];
            if (alloc[ch][sb] == 15) {
                s->error = MPA_ERR_L1_ALLOC;
                return -1;
            }
        }
    }
    uint8_t scf[2][32] = {};
    for (uint32_t sb = 0; sb < 32; ++sb)
        for (uint32_t ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb])
                scf[ch][sb] = static_cast<uint8_t>(mpa_bit_read(bp, 6));

    for (uint32_t blk = 0; blk < 12; ++blk) {
        for (uint32_t sb = 0; sb < 32; ++sb) {
            if (sb < bound) {
                for (uint32_t ch = 0; ch < nch; ++ch) {
                    uint32_t a = alloc[ch][sb];
                    int32_t v = 0;
                    if (a) {
                        uint32_t nb = a + 1;
                        int32_t x =
                            code_fraction(mpa_bit_read(bp, static_cast<int>(nb)), nb) + (0x10000000 >> (nb - 1));
                        v = mul28(mul28(x, mpa_tab::kL1Factor[nb]), mpa_tab::kScaleFactor[scf[ch][sb]]);
                    }
                    f->sb[ch][blk][sb] = v;
                }
            } else {
                uint32_t a = alloc[0][sb];
                int32_t x = 0;
                uint32_t nb = a + 1;
                if (a)
                    x = mul28(code_fraction(mpa_bit_read(bp, static_cast<int>(nb)), nb) + (0x10000000 >> (nb - 1)),
                              mpa_tab::kL1Factor[nb]);
                for (uint32_t ch = 0; ch < nch; ++ch)
                    f->sb[ch][blk][sb] = a ? mul28(x, mpa_tab::kScaleFactor[scf[ch][sb]]) : 0;
            }
        }
    }
    return 0;
}

namespace {

uint32_t layer2_table(const MpaFrame* f, uint32_t nch, MpaBitStream* s, bool* fail)
{
    *fail = false;
    if (f->flags & MPA_F_LSF)
        return mpa_tab::kL2TableLsf;
    if (f->bitrate_index == 0)
        return f->rate == 48000 ? mpa_tab::kL2TableA : mpa_tab::kL2TableB;
    uint32_t per_ch = nch == 2 ? f->bitrate / 2 : f->bitrate;
    if (nch == 1 && f->bitrate > 192) {
        s->error = MPA_ERR_L2_MONO;
        *fail = true;
        return 0;
    }
    if (per_ch <= 48)
        return f->rate == 32000 ? mpa_tab::kL2TableD : mpa_tab::kL2TableC;
    if (per_ch <= 80)
        return mpa_tab::kL2TableA;
    return f->rate == 48000 ? mpa_tab::kL2TableA : mpa_tab::kL2TableB;
}

// The three Q28 samples (before scaling) of one codeword of a grouped class, or
// of three codes of an ungrouped one, one code at a time: the reference for the
// table-driven form below.
void layer2_triplet_plain(MpaBitPtr* bp, uint32_t c, int32_t out[3])
{
    const uint32_t steps = mpa_tab::kL2ClassSteps[c];
    const int32_t C = mpa_tab::kL2ClassC[c];
    const int32_t D = mpa_tab::kL2ClassD[c];
    uint32_t code[3];
    uint32_t width;
    if (mpa_tab::kL2ClassGrouped[c]) {
        uint32_t w = mpa_bit_read(bp, mpa_tab::kL2ClassBits[c]);
        // a codeword beyond steps^3 is illegal; the remainders keep every sample in range
        for (int i = 0; i < 3; ++i) {
            code[i] = w % steps;
            w /= steps;
        }
        width = steps == 3 ? 2 : steps == 5 ? 3 : 4;
    } else {
        width = mpa_tab::kL2ClassBits[c];
        for (int i = 0; i < 3; ++i)
            code[i] = mpa_bit_read(bp, static_cast<int>(width));
    }
    for (int i = 0; i < 3; ++i)
        out[i] = mul28(code_fraction(code[i], width) + D, C);
}

// Each class's codes as the plain routine reads them: the field width, the code
// width, and for the three grouped classes the fraction (before the class's
// factor C) of each code and the three codes of each codeword (4 bits each,
// legal or not).
struct L2Class {
    uint8_t bits, width, grouped;
    int32_t C, D;
    int32_t value[16];
    const uint16_t* split;
};

struct L2Tables {
    L2Class cls[17];
    uint16_t split3[32], split5[128], split9[1024];
};

L2Tables* make_l2_tables()
{
    auto* t = new L2Tables{};
    for (uint32_t c = 0; c < 17; ++c) {
        L2Class& k = t->cls[c];
        const uint32_t steps = mpa_tab::kL2ClassSteps[c];
        k.bits = mpa_tab::kL2ClassBits[c];
        k.grouped = mpa_tab::kL2ClassGrouped[c];
        k.width = k.grouped ? (steps == 3 ? 2 : steps == 5 ? 3 : 4) : k.bits;
        k.C = mpa_tab::kL2ClassC[c];
        k.D = mpa_tab::kL2ClassD[c];
        if (!k.grouped)
            continue;
        for (uint32_t v = 0; v < steps; ++v)
            k.value[v] = code_fraction(v, k.width) + k.D;
        uint16_t* split = steps == 3 ? t->split3 : steps == 5 ? t->split5 : t->split9;
        for (uint32_t w = 0; w < (1u << k.bits); ++w) {
            uint32_t x = w, packed = 0;
            for (int i = 0; i < 3; ++i) {
                packed |= (x % steps) << (4 * i);
                x /= steps;
            }
            split[w] = static_cast<uint16_t>(packed);
        }
        k.split = split;
    }
    return t;
}

const L2Tables& l2_tables()
{
    static const L2Tables* t = make_l2_tables();
    return *t;
}

// The 64 bits from the read position on, MSB first (zeros past the end).
inline uint64_t bit_window(const MpaBitPtr* bp)
{
    uint64_t w;
    if (bp->p + 8 <= bp->end) {
        std::memcpy(&w, bp->p, sizeof w);
        if constexpr (std::endian::native == std::endian::little)
            w = __builtin_bswap64(w);
    } else {
        w = mpa_bit_window_tail(bp->p, bp->end);
    }
    return w << bp->bit;
}

inline void bit_advance(MpaBitPtr* bp, uint32_t n)
{
    const uint32_t adv = bp->bit + n;
    bp->p += adv >> 3;
    bp->bit = adv & 7;
}

// layer2_triplet_plain() before the factor C, with one read of the bits: a
// grouped codeword through its split and fraction tables, three ungrouped codes
// from the same window (three codes of at most 16 bits behind at most 7 bits
// taken fit in its 64).
inline __attribute__((always_inline)) void layer2_triplet(MpaBitPtr* bp, const L2Class& k, int32_t out[3])
{
    const uint64_t w = bit_window(bp);
    if (k.grouped) {
        const uint32_t packed = k.split[w >> (64 - k.bits)];
        bit_advance(bp, k.bits);
        out[0] = k.value[packed & 15];
        out[1] = k.value[(packed >> 4) & 15];
        out[2] = k.value[packed >> 8];
        return;
    }
    const uint32_t n = k.width;
    bit_advance(bp, 3 * n);
    // (written out, so that the samples stay in registers)
    out[0] = code_fraction(static_cast<uint32_t>(w >> (64 - n)), n) + k.D;
    out[1] = code_fraction(static_cast<uint32_t>((w << n) >> (64 - n)), n) + k.D;
    out[2] = code_fraction(static_cast<uint32_t>((w << (2 * n)) >> (64 - n)), n) + k.D;
}

}  // namespace

int mpa_layer2_decode(MpaFrame* f, MpaBitStream* s)
{
    const uint32_t nch = mpa_frame_channels(f);
    if (!f->sb)
        return -1;
    bool fail;
    const uint32_t table = layer2_table(f, nch, s, &fail);
    if (fail)
        return -1;
    const uint32_t limit = mpa_tab::kL2Limit[table];
    uint32_t bound = limit;
    if (f->mode == 2) {
        bound = 4 * (f->mode_ext + 1);
        if (bound > limit)
            bound = limit;
        f->flags |= MPA_F_INTENSITY;
    }
    MpaBitPtr* bp = &s->bp;
    const MpaBitPtr crc_from = *bp;
    const uint8_t* base = s->this_frame;

    uint8_t alloc[2][32] = {};
    for (uint32_t sb = 0; sb < limit; ++sb) {
        int nbal = mpa_tab::kL2Nbal[table][sb];
        if (sb < bound) {
            for (uint32_t ch = 0; ch < nch; ++ch)
                alloc[ch][sb] = static_cast<uint8_t>(mpa_bit_read(bp, nbal));
        } else {
            alloc[0][sb] = static_cast<uint8_t>(mpa_bit_read(bp, nbal));
            alloc[1][sb] = alloc[0][sb];
        }
    }
    uint8_t scfsi[2][32] = {};
    for (uint32_t sb = 0; sb < limit; ++sb)
        for (uint32_t ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb])
                scfsi[ch][sb] = static_cast<uint8_t>(mpa_bit_read(bp, 2));
    uint32_t nbits = static_cast<uint32_t>(mpa_bit_pos(*bp, base) - mpa_bit_pos(crc_from, base));
    if (!check_crc(f, s, crc_from, nbits))
        return -1;

    uint8_t scf[2][32][3] = {};
    for (uint32_t sb = 0; sb < limit; ++sb) {
        for (uint32_t ch = 0; ch < nch; ++ch) {
            if (!alloc[ch][sb])
                continue;
            uint8_t* x = scf[ch][sb];
            switch (scfsi[ch][sb]) {
            case 0:
                x[0] = static_cast<uint8_t>(mpa_bit_read(bp, 6));
                x[1] = static_cast<uint8_t>(mpa_bit_read(bp, 6));
                x[2] = static_cast<uint8_t>(mpa_bit_read(bp, 6));
                break;
            case 1:
                x[0] = x[1] = static_cast<uint8_t>(mpa_bit_read(bp, 6));
                x[2] = static_cast<uint8_t>(mpa_bit_read(bp, 6));
                break;
            case 2: x[0] = x[1] = x[2] = static_cast<uint8_t>(mpa_bit_read(bp, 6)); break;
            default:
                x[0] = static_cast<uint8_t>(mpa_bit_read(bp, 6));
                x[1] = x[2] = static_cast<uint8_t>(mpa_bit_read(bp, 6));
                break;
            }
        }
    }

    // per channel and subband: the class of its codes (none when nothing is
    // allocated), its factor C and its scale factor in each third of the frame
    // (zero above the limit)
    const L2Tables& lt = l2_tables();
    const L2Class* cls[2][32] = {};
    int32_t factor[2][32] = {};
    int32_t scale[2][3][32] = {};
    for (uint32_t ch = 0; ch < nch; ++ch)
        for (uint32_t sb = 0; sb < limit; ++sb) {
            const uint32_t a = alloc[ch][sb];
            if (a) {
                cls[ch][sb] = &lt.cls[mpa_tab::kL2Class[table][sb][a]];
                factor[ch][sb] = cls[ch][sb]->C;
            }
            for (int part = 0; part < 3; ++part)
                scale[ch][part][sb] = mpa_tab::kScaleFactor[scf[ch][sb][part]];
        }
    // the subbands above the limit stay silent through the frame
    for (uint32_t ch = 0; ch < nch; ++ch)
        for (uint32_t t = 0; t < 36; ++t)
            for (uint32_t sb = limit; sb < 32; ++sb)
                f->sb[ch][t][sb] = 0;

    // the fractions, read in the stream's order; then requantised a channel at a time
    for (uint32_t gr = 0; gr < 12; ++gr) {
        for (uint32_t sb = 0; sb < bound; ++sb) {
            for (uint32_t ch = 0; ch < nch; ++ch) {
                int32_t v[3] = {0, 0, 0};
                if (const L2Class* k = cls[ch][sb])
                    layer2_triplet(bp, *k, v);
                f->sb[ch][gr * 3][sb] = v[0];
                f->sb[ch][gr * 3 + 1][sb] = v[1];
                f->sb[ch][gr * 3 + 2][sb] = v[2];
            }
        }
        // joint stereo: one set of samples for both channels, each scaled by its own
        for (uint32_t sb = bound; sb < limit; ++sb) {
            int32_t v[3] = {0, 0, 0};
            if (const L2Class* k = cls[0][sb])
                layer2_triplet(bp, *k, v);
            for (uint32_t ch = 0; ch < nch; ++ch) {
                f->sb[ch][gr * 3][sb] = v[0];
                f->sb[ch][gr * 3 + 1][sb] = v[1];
                f->sb[ch][gr * 3 + 2][sb] = v[2];
            }
        }
    }
    for (uint32_t ch = 0; ch < nch; ++ch) {
        // the joint subbands' codes are read with the first channel's allocation
        for (uint32_t sb = bound; sb < limit; ++sb)
            factor[ch][sb] = factor[0][sb];
        mpa_kernels().l2_scale(f->sb[ch], factor[ch], scale[ch], limit);
    }
    return 0;
}

void mpa_l2_triplet(MpaBitPtr* bp, uint32_t c, int32_t out[3])
{
    const L2Class& k = l2_tables().cls[c];
    layer2_triplet(bp, k, out);
    for (int i = 0; i < 3; ++i)
        out[i] = mul28(out[i], k.C);
}
void mpa_l2_triplet_plain(MpaBitPtr* bp, uint32_t c, int32_t out[3]) { layer2_triplet_plain(bp, c, out); }
