// Layers I and II audio data: bit allocation, scale factors and requantised subband
// samples in Q28.
#include <cstring>
#include <type_traits>

#include "media/audio/mpa/mpa_internal.h"
#include "media/audio/mpa/mpa_tables.h"

namespace {

inline int32_t mul28(int32_t a, int32_t b) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 28);
}

// A sample code of `width` bits as a Q28 fraction with its top bit inverted.
inline int32_t code_fraction(uint32_t code, uint32_t width) {
    uint32_t v = code ^ (1u << (width - 1));
    int32_t sv = static_cast<int32_t>(v << (32 - width)) >> (32 - width);
    return static_cast<int32_t>(static_cast<uint32_t>(sv) << (29 - width));
}

bool check_crc(MpaFrame* f, MpaBitStream* s, const MpaBitPtr& from, uint32_t nbits) {
    if (!(f->flags & MPA_F_CRC)) return true;
    uint16_t crc = mpa_crc16(&from, nbits, f->crc);
    if (crc != f->crc_target && !(f->options & 1)) {
        s->error = MPA_ERR_CRC;
        return false;
    }
    return true;
}

}  // namespace

int mpa_layer1_decode(MpaFrame* f, MpaBitStream* s) {
    const uint32_t nch = mpa_frame_channels(f);
    if (!f->sb) return -1;
    uint32_t bound = 32;
    if (f->mode == 2) {
        bound = 4 * (f->mode_ext + 1);
        f->flags |= MPA_F_INTENSITY;
    }
    MpaBitPtr* bp = &s->bp;
    if (!check_crc(f, s, *bp, nch == 2 ? 4 * (32 + bound) : 128)) return -1;

    uint8_t alloc[2][32];
    for (uint32_t sb = 0; sb < 32; ++sb) {
        for (uint32_t ch = 0; ch < nch; ++ch) {
            if (sb < bound || ch == 0) alloc[ch][sb] = static_cast<uint8_t>(mpa_bit_read(bp, 4));
            else alloc[ch][sb] = alloc[0][sb];
            if (alloc[ch][sb] == 15) {
                s->error = MPA_ERR_L1_ALLOC;
                return -1;
            }
        }
    }
    uint8_t scf[2][32] = {};
    for (uint32_t sb = 0; sb < 32; ++sb)
        for (uint32_t ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb]) scf[ch][sb] = static_cast<uint8_t>(mpa_bit_read(bp, 6));

    for (uint32_t blk = 0; blk < 12; ++blk) {
        for (uint32_t sb = 0; sb < 32; ++sb) {
            if (sb < bound) {
                for (uint32_t ch = 0; ch < nch; ++ch) {
                    uint32_t a = alloc[ch][sb];
                    int32_t v = 0;
                    if (a) {
                        uint32_t nb = a + 1;
                        int32_t x = code_fraction(mpa_bit_read(bp, static_cast<int>(nb)), nb) +
                                    (0x10000000 >> (nb - 1));
                        v = mul28(mul28(x, mpa_tab::kL1Factor[nb]), mpa_tab::kScaleFactor[scf[ch][sb]]);
                    }
                    f->sb[ch][blk][sb] = v;
                }
            } else {
                uint32_t a = alloc[0][sb];
                int32_t x = 0;
                uint32_t nb = a + 1;
                if (a)
                    x = mul28(code_fraction(mpa_bit_read(bp, static_cast<int>(nb)), nb) +
                                  (0x10000000 >> (nb - 1)),
                              mpa_tab::kL1Factor[nb]);
                for (uint32_t ch = 0; ch < nch; ++ch)
                    f->sb[ch][blk][sb] = a ? mul28(x, mpa_tab::kScaleFactor[scf[ch][sb]]) : 0;
            }
        }
    }
    return 0;
}

namespace {

uint32_t layer2_table(const MpaFrame* f, uint32_t nch, MpaBitStream* s, bool* fail) {
    *fail = false;
    if (f->flags & MPA_F_LSF) return mpa_tab::kL2TableLsf;
    if (f->bitrate_index == 0) return f->rate == 48000 ? mpa_tab::kL2TableA : mpa_tab::kL2TableB;
    uint32_t per_ch = nch == 2 ? f->bitrate / 2 : f->bitrate;
    if (nch == 1 && f->bitrate > 192) {
        s->error = MPA_ERR_L2_MONO;
        *fail = true;
        return 0;
    }
    if (per_ch <= 48) return f->rate == 32000 ? mpa_tab::kL2TableD : mpa_tab::kL2TableC;
    if (per_ch <= 80) return mpa_tab::kL2TableA;
    return f->rate == 48000 ? mpa_tab::kL2TableA : mpa_tab::kL2TableB;
}

// Reads one codeword (or three samples) of class c and gives the three Q28 samples
// before scaling.
void layer2_triplet(MpaBitPtr* bp, uint32_t c, int32_t out[3]) {
    const uint32_t steps = mpa_tab::kL2ClassSteps[c];
    const int32_t C = mpa_tab::kL2ClassC[c];
    const int32_t D = mpa_tab::kL2ClassD[c];
    uint32_t code[3];
    uint32_t width;
    if (mpa_tab::kL2ClassGrouped[c]) {
        const uint32_t w = mpa_bit_read(bp, mpa_tab::kL2ClassBits[c]);
        // a codeword beyond steps^3 is illegal; the remainders keep every sample in range
        auto split = [&code](uint32_t x, auto base) {
            for (int i = 0; i < 3; ++i) {
                code[i] = x % base;
                x /= base;
            }
        };
        // constant divisors: a multiplication each instead of a division
        if (steps == 3) split(w, std::integral_constant<uint32_t, 3>{});
        else if (steps == 5) split(w, std::integral_constant<uint32_t, 5>{});
        else if (steps == 9) split(w, std::integral_constant<uint32_t, 9>{});
        else split(w, steps);
        width = steps == 3 ? 2 : steps == 5 ? 3 : 4;
    } else {
        width = mpa_tab::kL2ClassBits[c];
        for (int i = 0; i < 3; ++i) code[i] = mpa_bit_read(bp, static_cast<int>(width));
    }
    for (int i = 0; i < 3; ++i) out[i] = mul28(code_fraction(code[i], width) + D, C);
}

}  // namespace

int mpa_layer2_decode(MpaFrame* f, MpaBitStream* s) {
    const uint32_t nch = mpa_frame_channels(f);
    if (!f->sb) return -1;
    bool fail;
    const uint32_t table = layer2_table(f, nch, s, &fail);
    if (fail) return -1;
    const uint32_t limit = mpa_tab::kL2Limit[table];
    uint32_t bound = limit;
    if (f->mode == 2) {
        bound = 4 * (f->mode_ext + 1);
        if (bound > limit) bound = limit;
        f->flags |= MPA_F_INTENSITY;
    }
    MpaBitPtr* bp = &s->bp;
    const MpaBitPtr crc_from = *bp;
    const uint8_t* base = s->this_frame;

    uint8_t alloc[2][32] = {};
    for (uint32_t sb = 0; sb < limit; ++sb) {
        int nbal = mpa_tab::kL2Nbal[table][sb];
        if (sb < bound) {
            for (uint32_t ch = 0; ch < nch; ++ch) alloc[ch][sb] = static_cast<uint8_t>(mpa_bit_read(bp, nbal));
        } else {
            alloc[0][sb] = static_cast<uint8_t>(mpa_bit_read(bp, nbal));
            alloc[1][sb] = alloc[0][sb];
        }
    }
    uint8_t scfsi[2][32] = {};
    for (uint32_t sb = 0; sb < limit; ++sb)
        for (uint32_t ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb]) scfsi[ch][sb] = static_cast<uint8_t>(mpa_bit_read(bp, 2));
    uint32_t nbits = static_cast<uint32_t>(mpa_bit_pos(*bp, base) - mpa_bit_pos(crc_from, base));
    if (!check_crc(f, s, crc_from, nbits)) return -1;

    uint8_t scf[2][32][3] = {};
    for (uint32_t sb = 0; sb < limit; ++sb) {
        for (uint32_t ch = 0; ch < nch; ++ch) {
            if (!alloc[ch][sb]) continue;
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
                case 2:
                    x[0] = x[1] = x[2] = static_cast<uint8_t>(mpa_bit_read(bp, 6));
                    break;
                default:
                    x[0] = static_cast<uint8_t>(mpa_bit_read(bp, 6));
                    x[1] = x[2] = static_cast<uint8_t>(mpa_bit_read(bp, 6));
                    break;
            }
        }
    }

    for (uint32_t gr = 0; gr < 12; ++gr) {
        const uint32_t part = gr / 4;
        for (uint32_t sb = 0; sb < limit; ++sb) {
            if (sb < bound) {
                for (uint32_t ch = 0; ch < nch; ++ch) {
                    uint32_t a = alloc[ch][sb];
                    int32_t v[3] = {0, 0, 0};
                    if (a) {
                        layer2_triplet(bp, mpa_tab::kL2Class[table][sb][a], v);
                        const int32_t k = mpa_tab::kScaleFactor[scf[ch][sb][part]];
                        for (int i = 0; i < 3; ++i) v[i] = mul28(v[i], k);
                    }
                    for (int i = 0; i < 3; ++i) f->sb[ch][gr * 3 + i][sb] = v[i];
                }
            } else {
                uint32_t a = alloc[0][sb];
                int32_t v[3] = {0, 0, 0};
                if (a) layer2_triplet(bp, mpa_tab::kL2Class[table][sb][a], v);
                for (uint32_t ch = 0; ch < nch; ++ch) {
                    const int32_t k = mpa_tab::kScaleFactor[scf[ch][sb][part]];
                    for (int i = 0; i < 3; ++i) f->sb[ch][gr * 3 + i][sb] = a ? mul28(v[i], k) : 0;
                }
            }
        }
        for (uint32_t sb = limit; sb < 32; ++sb)
            for (uint32_t ch = 0; ch < nch; ++ch)
                for (int i = 0; i < 3; ++i) f->sb[ch][gr * 3 + i][sb] = 0;
    }
    return 0;
}
