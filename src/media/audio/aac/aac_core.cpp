/*
 * Decodes AAC frames into 16-bit samples for at most two output channels. aac_core_decode_frame
 * finds the frame and sets up the bit reader, aac_decode_raw_data_block walks its elements, and
 * each channel element is parsed into work slots and, when selected, rebuilt at once into the
 * core's time buffers. AacCore carries everything that outlives a call: the choice of elements,
 * the overlap halves, the SBR decoder and the place inside an ADTS frame of several blocks.
 * Buffers must be made with aac_core_alloc_buffers before a real decode; probe modes read the
 * syntax without them.
 */
#include "media/audio/aac/aac_core.h"
#include "media/audio/aac/aac_alloc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "media/audio/aac/aac_sbr.h"
#include "media/audio/aac/aac_sbr_dec.h"
#include "media/audio/aac/aac_tables.h"

namespace aac {

namespace {

constexpr int kErrEscape = 40;  // internal: an escape prefix longer than the 16-bit line allows

enum ElementId { kSce = 0, kCpe = 1, kCce = 2, kLfe = 3, kDse = 4, kPce = 5, kFil = 6, kEnd = 7 };

}  // namespace

// Window sequence 2 is eight short windows. Each of the 7 grouping bits, highest first, says
// whether the next window joins the current group or opens a new one: 1011000 gives groups of 2,
// 3, 1, 1 and 1, which add up to 8. The band tables chosen here bound max_sfb, so this runs before
// that check.
void aac_calc_window_grouping(AacIcs* ics, int rate_index)
{
    if (ics->window_sequence == 2) {
        ics->num_windows = 8;
        ics->num_groups = 1;
        std::memset(ics->group_len, 0, sizeof(ics->group_len));
        ics->group_len[0] = 1;
        for (int bit = 6; bit >= 0; --bit) {
            if ((ics->grouping >> bit) & 1)
                ++ics->group_len[ics->num_groups - 1];
            else
                ics->group_len[ics->num_groups++] = 1;
        }
        ics->num_swb = kNumSwbShort[rate_index];
        ics->swb_offset = kSwbOffsetShort[rate_index];
    } else {
        ics->num_windows = 1;
        ics->num_groups = 1;
        std::memset(ics->group_len, 0, sizeof(ics->group_len));
        ics->group_len[0] = 1;
        ics->num_swb = kNumSwbLong[rate_index];
        ics->swb_offset = kSwbOffsetLong[rate_index];
    }
    std::memset(ics->sect_count, 0, sizeof(ics->sect_count));
}

namespace {

int parse_ics_info(AacCore* c, AacIcs* ics)
{
    AacBits& b = c->bits;
    b.skip(1);  // reserved
    ics->window_sequence = static_cast<uint8_t>(b.read(2));
    // Remembers where the first four window shape bits of the block lie; read_block_elements
    // restarts the count for each block.
    if (c->window_shape_count < 4)
        c->window_shape_position[c->window_shape_count++] = b.position();
    ics->window_shape = static_cast<uint8_t>(b.read1());
    if (ics->window_sequence == 2) {
        ics->max_sfb = static_cast<uint8_t>(b.read(4));
        ics->grouping = static_cast<uint8_t>(b.read(7));
    } else {
        ics->max_sfb = static_cast<uint8_t>(b.read(6));
        ics->grouping = 0;
    }
    aac_calc_window_grouping(ics, c->sampling_index);
    // Must hold before anything else is parsed, because later loops index swb_offset up to entry
    // max_sfb.
    if (ics->max_sfb > ics->num_swb)
        return kAacErrMaxSfb;
    // Only long windows carry the prediction flag. Prediction is not supported, so a set flag ends
    // the element with an error.
    if (ics->window_sequence != 2 && b.read1())
        return kAacErrPrediction;
    return kAacOk;
}

// Fills cb[g][s], the codebook of each band, from run-length sections. The later scale factor and
// spectrum steps decide by it which bits exist, so it has to come first.
int parse_section_data(AacCore* c, AacIcs* ics)
{
    AacBits& b = c->bits;
    const int bits = ics->window_sequence == 2 ? 3 : 5;
    const uint32_t esc = (1u << bits) - 1;
    ics->intensity_used = 0;
    ics->noise_used = 0;
    for (int g = 0; g < ics->num_groups; ++g) {
        int k = 0, count = 0;
        while (k < ics->max_sfb) {
            // Past the end the reader yields zeros, which read as sections of length 0 that never
            // move k forward; this check ends the loop.
            if (b.overrun())
                return kAacErrOverrun;
            int cb = static_cast<int>(b.read(4));
            if (cb == 12)
                return kAacErrSection;  // reserved book
            int len = 0;
            uint32_t inc;
            // An increment of all ones means that another one follows: with 5-bit fields 31 then 4
            // is a run of 35, with 3-bit fields 7, 7, 2 is a run of 16. The limit of 120 stops an
            // endless chain.
            do {
                inc = b.read(bits);
                len += static_cast<int>(inc);
            } while (inc == esc && !b.overrun() && len < 120);
            int end = k + len;
            // Tested before the fill below, so no write reaches band 120. Counting sections as
            // well bounds a stream of empty ones.
            if (end >= 120 || ++count >= 120)
                return kAacErrSection;
            if (b.overrun())
                return kAacErrOverrun;
            for (int s = k; s < end; ++s)
                ics->cb[g][s] = static_cast<uint8_t>(cb);
            if (cb == 14 || cb == 15)
                ics->intensity_used = 1;
            if (cb == 13)
                ics->noise_used = 1;
            k = end;
        }
        ics->sect_count[g] = static_cast<uint8_t>(count);
    }
    return kAacOk;
}

// Keeps three independent running values: gain, intensity position and noise level. Each band
// advances just the one its codebook names. Huffman symbol 60 means no change, so from a global
// gain of 120 the symbols 62 and 59 give 122 and then 121.
int parse_scale_factors(AacCore* c, AacIcs* ics)
{
    AacBits& b = c->bits;
    const HuffTable& t = scalefactor_table();
    int sf = ics->global_gain;
    int is_pos = 0;
    int noise = ics->global_gain - 90;
    bool noise_first = true;
    for (int g = 0; g < ics->num_groups; ++g) {
        for (int s = 0; s < ics->max_sfb; ++s) {
            switch (ics->cb[g][s]) {
            case 0: ics->sf[g][s] = 0; break;
            case 14:
            case 15:
                is_pos += huff_decode(b, t) - 60;
                ics->sf[g][s] = static_cast<int16_t>(std::clamp(is_pos, -32768, 32767));
                break;
            case 13:
                // The first noise band of a channel is a plain 9-bit number centred on 256, later
                // ones are Huffman differences. With a global gain of 120 the level starts at 30,
                // and a raw value of 260 makes it 34.
                if (noise_first) {
                    noise += static_cast<int>(b.read(9)) - 256;
                    noise_first = false;
                } else {
                    noise += huff_decode(b, t) - 60;
                }
                ics->sf[g][s] = static_cast<int16_t>(std::clamp(noise, -32768, 32767));
                break;
            default:
                sf += huff_decode(b, t) - 60;
                // A gain outside 0 to 255 is an error, while intensity and noise values are only
                // clamped to their 16-bit storage.
                if (sf < 0 || sf > 255)
                    return kAacErrScalefactor;
                ics->sf[g][s] = static_cast<int16_t>(sf);
                break;
            }
            if (b.overrun())
                return kAacErrOverrun;
        }
    }
    return kAacOk;
}

// Clears the whole record first, so windows without filters and filters of order 0 keep zero
// fields. Short windows use narrower count, length and order fields than long ones.
int parse_tns(AacCore* c, const AacIcs* ics, AacTns* tns)
{
    AacBits& b = c->bits;
    const bool is_short = ics->window_sequence == 2;
    std::memset(tns, 0, sizeof(*tns));
    for (int w = 0; w < ics->num_windows; ++w) {
        tns->n_filt[w] = static_cast<uint8_t>(b.read(is_short ? 1 : 2));
        if (tns->n_filt[w])
            tns->coef_res[w] = static_cast<uint8_t>(b.read1());
        for (int f = 0; f < tns->n_filt[w]; ++f) {
            tns->length[w][f] = static_cast<uint8_t>(b.read(is_short ? 4 : 6));
            int order = static_cast<int>(b.read(is_short ? 3 : 5));
            tns->order[w][f] = static_cast<uint8_t>(order);
            if (order) {
                tns->direction[w][f] = static_cast<uint8_t>(b.read1());
                tns->compress[w][f] = static_cast<uint8_t>(b.read1());
                // Coefficients take 2 to 4 bits: the resolution flag adds one to 3, compression
                // takes one away. They are two's complement, so with 3 bits a raw 6 has its top
                // bit set and becomes 6 - 8 = -2.
                int nbits = tns->coef_res[w] + 3 - tns->compress[w][f];
                for (int i = 0; i < order; ++i) {
                    int v = static_cast<int>(b.read(nbits));
                    if (v & (1 << (nbits - 1)))
                        v -= 1 << nbits;
                    tns->coef[w][f][i] = static_cast<int8_t>(v);
                }
            }
            if (b.overrun())
                return kAacErrOverrun;
        }
    }
    return kAacOk;
}

// Decodes the spectral data of one channel into q (1024 lines).
int parse_spectral_data(AacCore* c, const AacIcs* ics, int16_t* q)
{
    AacBits& b = c->bits;
    // Bands without coded lines and everything above max_sfb are never written below, so their
    // zeros come from here.
    std::memset(q, 0, 1024 * sizeof(int16_t));
    // Counts the windows of the groups already done. Short window w starts at line w * 128; a long
    // block has one window, so its base stays 0.
    int win = 0;
    for (int g = 0; g < ics->num_groups; ++g) {
        for (int s = 0; s < ics->max_sfb; ++s) {
            const int cb = ics->cb[g][s];
            const int lo = ics->swb_offset[s], hi = ics->swb_offset[s + 1];
            // Zero bands, noise (13) and intensity (14, 15) have no spectral bits. Book 12 cannot
            // get here because parse_section_data refuses it.
            if (cb == 0 || cb >= 12)
                continue;
            const HuffTable& t = spectrum_table(cb);
            for (int w = 0; w < ics->group_len[g]; ++w) {
                int16_t* line = q + (win + w) * 128 + lo;
                const int n = hi - lo;
                if (cb <= 4) {
                    for (int k = 0; k < n; k += 4) {
                        int idx = huff_decode(b, t);
                        int v[4];
                        if (cb <= 2) {
                            // The index packs four base-3 digits, shifted by one for signed books:
                            // 50 is 1, 2, 1, 2 in base 3 and gives 0, 1, 0, 1.
                            v[0] = idx / 27 - 1;
                            v[1] = (idx / 9) % 3 - 1;
                            v[2] = (idx / 3) % 3 - 1;
                            v[3] = idx % 3 - 1;
                        } else {
                            v[0] = idx / 27;
                            v[1] = (idx / 9) % 3;
                            v[2] = (idx / 3) % 3;
                            v[3] = idx % 3;
                            // Books 3 and 4 hold magnitudes; one sign bit follows for each
                            // non-zero value, in line order. Zeros have no sign bit, so the test
                            // on v[i] must come before the read.
                            for (int i = 0; i < 4; ++i)
                                if (v[i] && b.read1())
                                    v[i] = -v[i];
                        }
                        for (int i = 0; i < 4; ++i)
                            line[k + i] = static_cast<int16_t>(v[i]);
                    }
                } else {
                    const bool is_signed = cb <= 6;
                    // The index packs two values in base mod. Books 5 and 6 cover -4 to 4, so 50
                    // is 5 and 5 in base 9 and gives 1 and 1; the others hold magnitudes up to 7,
                    // 12 or 16.
                    const int mod = cb <= 6 ? 9 : cb <= 8 ? 8 : cb <= 10 ? 13 : 17;
                    const int off = is_signed ? 4 : 0;
                    for (int k = 0; k < n; k += 2) {
                        int idx = huff_decode(b, t);
                        int v[2] = {idx / mod - off, idx % mod - off};
                        if (!is_signed) {
                            int sgn[2] = {1, 1};
                            // Both sign bits stand before the first escape sequence, so they are
                            // kept aside until the magnitudes are complete.
                            for (int i = 0; i < 2; ++i)
                                if (v[i] && b.read1())
                                    sgn[i] = -1;
                            if (cb == 11) {
                                for (int i = 0; i < 2; ++i) {
                                    // In book 11 the value 16 marks an escape: a run of ones ended
                                    // by a zero, then 4 + ones bits below an implied top bit. Two
                                    // ones and then 6 bits holding 5 give 64 + 5 = 69. Eight ones
                                    // is the limit, for a largest value of 8191, which still fits
                                    // the 16-bit line.
                                    if (v[i] != 16)
                                        continue;
                                    int ones = 0;
                                    while (b.read1()) {
                                        if (++ones > 8 || b.overrun())
                                            return kErrEscape;
                                    }
                                    int nb = 4 + ones;
                                    v[i] = (1 << nb) + static_cast<int>(b.read(nb));
                                }
                            }
                            v[0] *= sgn[0];
                            v[1] *= sgn[1];
                        }
                        line[k] = static_cast<int16_t>(v[0]);
                        line[k + 1] = static_cast<int16_t>(v[1]);
                    }
                }
                // Checked once per band and window: a truncated stream decodes at most one band of
                // zero bits before it is noticed.
                if (b.overrun())
                    return kAacErrOverrun;
            }
        }
        // Advances even when all bands of the group were skipped, so the next group still lands on
        // its own windows.
        win += ics->group_len[g];
    }
    return kAacOk;
}

int apply_pulses(const AacIcs* ics, int16_t* q)
{
    int pos = ics->swb_offset[ics->pulse_start_sfb];
    for (int i = 0; i < ics->pulse_count; ++i) {
        pos += ics->pulse_offset[i];
        if (pos >= 1024)
            return kAacErrSection;
        int v = q[pos];
        // The amplitude moves a line away from zero: with amplitude 2, 4 becomes 6 and -4 becomes
        // -6. A line of 0 counts with the negative ones and becomes -2.
        v = v > 0 ? v + ics->pulse_amp[i] : v - ics->pulse_amp[i];
        q[pos] = static_cast<int16_t>(v);
    }
    return kAacOk;
}

// individual_channel_stream; `common` when ics_info came with the pair.
int parse_ics(AacCore* c, AacIcs* ics, AacTns* tns, int16_t* q, bool common)
{
    AacBits& b = c->bits;
    // Each later step uses what an earlier one stored: sections need the window grouping and
    // max_sfb, scale factors need the codebooks, and the spectrum needs the band layout.
    // Reordering the reads would also lose the place in the stream.
    ics->global_gain = static_cast<uint8_t>(b.read(8));
    int err;
    if (!common && (err = parse_ics_info(c, ics)))
        return err;
    if ((err = parse_section_data(c, ics)))
        return err;
    if ((err = parse_scale_factors(c, ics)))
        return err;
    // Notes the pulse flag of the first long-window channel only; read_block_elements sets the
    // position back to -1 for each block.
    if (c->pulse_flag_position < 0 && ics->window_sequence != 2)
        c->pulse_flag_position = b.position();
    ics->pulse_present = static_cast<uint8_t>(b.read1());
    if (ics->pulse_present) {
        ics->pulse_count = static_cast<uint8_t>(b.read(2) + 1);
        ics->pulse_start_sfb = static_cast<uint8_t>(b.read(6));
        if (ics->pulse_start_sfb > ics->num_swb)
            return kAacErrMaxSfb;
        if (b.overrun())
            return kAacErrOverrun;
        for (int i = 0; i < ics->pulse_count; ++i) {
            ics->pulse_offset[i] = static_cast<uint8_t>(b.read(5));
            ics->pulse_amp[i] = static_cast<uint8_t>(b.read(4));
        }
    }
    ics->tns_present = static_cast<uint8_t>(b.read1());
    // The TNS record is written only when the flag is set. Otherwise it keeps an earlier channel's
    // filters, so users must test tns_present first.
    if (ics->tns_present && (err = parse_tns(c, ics, tns)))
        return err;
    ics->gain_present = static_cast<uint8_t>(b.read1());
    if (ics->gain_present)
        return kAacErrGainControl;
    if ((err = parse_spectral_data(c, ics, q)))
        return err;
    // Pulses are corrections to decoded lines, so they wait until the spectrum is read. Their
    // fields are parsed for short windows too, but such a block is then refused.
    if (ics->pulse_present) {
        if (ics->window_sequence == 2)
            return kAacErrPulseShort;
        if ((err = apply_pulses(ics, q)))
            return err;
    }
    return b.overrun() ? kAacErrOverrun : kAacOk;
}

// dynamic_range_info into the core's DRC record.
void parse_drc(AacCore* c)
{
    AacBits& b = c->bits;
    AacDrc& d = c->drc;
    d.present = 1;
    d.num_bands = 1;
    if (b.read1()) {  // pce_tag_present
        d.pce_tag = static_cast<uint8_t>(b.read(4));
        b.skip(4);
    }
    d.excluded_present = static_cast<uint8_t>(b.read1());
    if (d.excluded_present) {
        // The mask comes in groups of 7 flags with a continuation bit: bit 3 of group 2 belongs to
        // channel 17. Flags beyond 64 are read to stay in step but not stored, and ten groups are
        // the most that is read.
        int n = 0;
        do {
            for (int i = 0; i < 7; ++i) {
                uint8_t bit = static_cast<uint8_t>(b.read1());
                if (n * 7 + i < 64)
                    d.excluded[n * 7 + i] = bit;
            }
            d.additional_excluded = static_cast<uint8_t>(b.read1());
            ++n;
        } while (d.additional_excluded && n < 10 && !b.overrun());
    }
    if (b.read1()) {  // drc_bands_present
        int incr = static_cast<int>(b.read(4));
        b.skip(4);  // interpolation scheme
        // One band exists without any band data; the 4-bit increment raises that to 16 at most.
        // Only the extended form lists upper edges, while gains follow for every band in both
        // forms.
        d.num_bands = static_cast<uint8_t>(d.num_bands + incr);
        for (int i = 0; i < d.num_bands; ++i)
            d.band_top[i] = static_cast<uint8_t>(b.read(8));
    }
    if (b.read1()) {  // prog_ref_level_present
        d.prog_ref_level = static_cast<uint8_t>(b.read(7));
        b.skip(1);
    }
    for (int i = 0; i < d.num_bands; ++i) {
        d.sign[i] = static_cast<uint8_t>(b.read1());
        d.ctl[i] = static_cast<uint8_t>(b.read(7));
    }
}

// One extension_payload of `count` bytes (the byte with the type included).
void parse_extension_payload(AacCore* c, int count)
{
    AacBits& b = c->bits;
    long start = b.position();
    // Fixed before anything is read, so that the skip at the end lands on the payload's end
    // however much of it the type's own parser understood.
    long end_bits = start + static_cast<long>(count) * 8;
    int type = static_cast<int>(b.read(4));
    if (type == 11 && count >= 1) {
        parse_drc(c);
    } else if (type == 2) {  // data element
        int version = static_cast<int>(b.read(4));
        if (version == 0) {
            long n = 0;
            int part;
            // The length is a sum of bytes that goes on while a byte is 255: 255 then 10 means 265
            // bytes to skip.
            do {
                part = static_cast<int>(b.read(8));
                n += part;
            } while (part == 255 && !b.overrun());
            b.skip_long(n * 8);
        }
    }
    // skip what is left of the payload
    long left = end_bits - b.position();
    if (left > 0)
        b.skip_long(left);
}

// A fill element after the id: count, then payloads (or one SBR payload).
void parse_fill(AacCore* c, int prev_element, bool sbr_allowed)
{
    AacBits& b = c->bits;
    int count = static_cast<int>(b.read(4));
    // Count 15 is an escape whose extra byte is added less one: an extra byte of 10 gives 24
    // bytes, and the largest count is 15 + 255 - 1 = 269.
    if (count == 15)
        count += static_cast<int>(b.read(8)) - 1;
    if (count <= 0)
        return;
    // Only peeked, because the type nibble is read again by whichever branch takes the payload.
    int type = static_cast<int>(b.peek(4));
    // Types 13 and 14 are SBR data without and with a check word. They belong to the channel
    // element directly before them, so after anything else they are skipped like an unknown
    // payload. The core keeps at most two per block.
    if (sbr_allowed && count <= 127 && (type == 13 || type == 14) && (prev_element == kSce || prev_element == kCpe) &&
        c->sbr_payloads.count < 2) {
        SbrPayload& p = c->sbr_payloads.p[c->sbr_payloads.count++];
        p.element = static_cast<uint8_t>(prev_element);
        p.ext_type = static_cast<uint8_t>(b.read(4));
        p.length = static_cast<uint8_t>(count);
        p.first4 = static_cast<uint8_t>(b.read(4));
        // The first of the count bytes was split into the type and first4, so count - 1 whole
        // bytes remain.
        for (int i = 0; i < count - 1; ++i)
            p.bytes[i] = static_cast<uint8_t>(b.read(8));
        c->sbr_found = 1;
        return;
    }
    long end_bits = b.position() + static_cast<long>(count) * 8;
    // parse_extension_payload gets all the bytes left and skips to their end, so one pass normally
    // finishes the element. A payload that reads too far makes count negative, which also ends the
    // loop.
    while (count > 0 && !b.overrun()) {
        long before = b.position();
        parse_extension_payload(c, count);
        long used = (b.position() - before + 7) / 8;
        if (used <= 0)
            break;
        count -= static_cast<int>(used);
    }
    long left = end_bits - b.position();
    if (left > 0)
        b.skip_long(left);
}

// Decides whether an element feeds the two output channels, and remembers the decision across
// blocks. Tag 255 means not chosen yet. Without a program config, single 0 followed by pair 0
// first chooses the single, then gives both outputs to the pair; pair 1 and an LFE after it are
// refused, and in the next block the single is refused too.
bool select_element(AacCore* c, int kind, int tag)
{
    auto replace_with_pair = [&]() {
        c->chosen_tag[0] = static_cast<uint8_t>(tag);
        c->chosen_tag[1] = 255;
        c->two_singles = 0;
        c->pair_chosen = 1;
        c->slots_filled = 0;
        c->slot_channels[0] = c->slot_channels[1] = 0;
        // The overlap still holds the tail of the dropped single; left there, it would be mixed
        // into the pair's left channel.
        if (c->overlap[0])
            std::memset(c->overlap[0], 0, 1024 * sizeof(int32_t));
        c->prev_shape[0] = 0;
        c->slot_kind[0] = kCpe;
        return true;
    };
    // A program of one channel needs no choice: whatever element comes is taken.
    if (c->pce_present && (c->pce.channels == 1))
        return true;
    if (c->pce_present && (c->pair_chosen || c->two_singles)) {
        if (c->pair_chosen)
            return kind == kCpe && tag == c->chosen_tag[0];
        if (kind == kSce)
            return tag == c->chosen_tag[0] || tag == c->chosen_tag[1];
        // Tags have 4 bits, so adding 0x20 keeps an LFE apart from a single of the same number:
        // LFE 1 is stored as 33. aac_core_map_pce_channels stores it the same way.
        if (kind == kLfe)
            return (tag | 0x20) == c->chosen_tag[0] || (tag | 0x20) == c->chosen_tag[1];
        return false;
    }
    if (c->pair_chosen)
        return kind == kCpe && tag == c->chosen_tag[0];
    if (c->two_singles)
        return kind == kSce && (tag == c->chosen_tag[0] || tag == c->chosen_tag[1]) && c->slots_filled < 2;
    // A stream announced as mono never lets a pair take over.
    if (kind == kCpe && c->channel_config == 1)
        return false;
    // Another tag than the first chosen one. A second single makes a two-single program, so
    // singles 0 and 1 end as chosen tags 0 and 1 with two_singles set; a pair replaces the single.
    if (c->chosen_tag[0] != 255 && tag != c->chosen_tag[0]) {
        if (c->chosen_tag[1] != 255)
            return false;
        if (kind == kSce) {
            c->chosen_tag[1] = static_cast<uint8_t>(tag);
            c->two_singles = 1;
            return true;
        }
        if (kind == kCpe)
            return replace_with_pair();
        return false;
    }
    if (kind == kCpe) {
        // A pair that follows a single element of the same tag in this frame
        // takes both output channels.
        if (c->slots_filled > 0)
            return replace_with_pair();
        c->chosen_tag[0] = static_cast<uint8_t>(tag);
        c->pair_chosen = 1;
        return true;
    }
    c->chosen_tag[0] = static_cast<uint8_t>(tag);
    return true;
}

// The output channel (time/overlap buffer) of a selected single element.
int single_output_channel(const AacCore* c, int kind, int tag)
{
    if (c->pce_present && c->pce.channels == 1)
        return 0;
    if (c->two_singles) {
        // The tag and not the order of arrival picks the side, so two singles keep their channels
        // when a block lists them the other way round.
        int t = kind == kLfe && c->pce_present ? (tag | 0x20) : tag;
        if (t == c->chosen_tag[1] && t != c->chosen_tag[0])
            return 1;
        if (t == c->chosen_tag[0])
            return 0;
        return c->slots_filled > 0 ? 1 : 0;
    }
    return 0;
}

void reconstruct_single(AacCore* c, int slot_ch)
{
    // Work slot 0 is used for every single element; only the time buffer and the overlap follow
    // slot_ch. The spectrum is changed in place, so the order matters: noise fills its bands
    // before TNS shapes them, and range control scales the finished lines just before the
    // filterbank.
    AacIcs* ics = &c->ics[0];
    int32_t* spec = c->spec[0];
    aac_inverse_quantize(c, ics, c->quant[0], spec);
    if (ics->noise_used)
        aac_noise_substitution(c, ics, spec, false, nullptr);
    if (ics->tns_present)
        aac_tns_apply(c, ics, &c->tns[0], spec);
    if (c->drc.present && !c->drc.excluded[slot_ch])
        aac_drc_apply(&c->drc, spec);
    aac_inverse_filterbank(c, ics, spec, c->time[slot_ch], slot_ch);
}

void reconstruct_pair(AacCore* c, bool common)
{
    AacIcs* l = &c->ics[0];
    AacIcs* r = &c->ics[1];
    aac_inverse_quantize(c, l, c->quant[0], c->spec[0]);
    aac_inverse_quantize(c, r, c->quant[1], c->spec[1]);
    // Mid/side is undone while both spectra hold plain dequantized lines. Intensity comes later
    // because it builds right-channel bands from the left spectrum, and TNS runs after all stereo
    // steps, on each channel's final lines.
    if (c->ms_mask_present)
        aac_ms_stereo(c, l, c->spec[0], c->spec[1]);
    if (l->noise_used || r->noise_used) {
        // With a common window the right channel may reuse the left's noise.
        aac_noise_substitution(c, l, c->spec[0], common, nullptr);
        aac_noise_substitution(c, r, c->spec[1], false, common ? l : nullptr);
    }
    if (r->intensity_used)
        aac_intensity_stereo(c, r, c->spec[0], c->spec[1]);
    if (l->tns_present)
        aac_tns_apply(c, l, &c->tns[0], c->spec[0]);
    if (r->tns_present)
        aac_tns_apply(c, r, &c->tns[1], c->spec[1]);
    if (c->drc.present) {
        if (!c->drc.excluded[0])
            aac_drc_apply(&c->drc, c->spec[0]);
        if (!c->drc.excluded[1])
            aac_drc_apply(&c->drc, c->spec[1]);
    }
    aac_inverse_filterbank(c, l, c->spec[0], c->time[0], 0);
    aac_inverse_filterbank(c, r, c->spec[1], c->time[1], 1);
}

// After an SCE/CPE: a following FIL is consumed here (it may carry SBR data).
void trailing_fill(AacCore* c, int kind, bool selected)
{
    c->fill_consumed = 0;
    if (c->bits.bits_left() >= 3 && c->bits.peek(3) == kFil) {
        c->fill_consumed = 1;
        c->bits.skip(3);
        // An unselected element must not use up one of the two SBR places, so its fill data is
        // parsed with SBR refused and simply skipped.
        parse_fill(c, kind, selected && c->sbr_payloads.count < 2);
    }
}

int decode_sce(AacCore* c, int kind)
{
    AacBits& b = c->bits;
    int tag = static_cast<int>(b.read(4));
    // Has to come before parsing, since the output channel depends on slots_filled, which the
    // caller raises only after this function returns.
    bool selected = select_element(c, kind, tag);
    int ch = selected ? single_output_channel(c, kind, tag) : 0;
    // Unselected elements are parsed into the second work slot.
    AacIcs* ics = &c->ics[0];
    int16_t* q = c->quant[0];
    AacTns* tns = &c->tns[0];
    int err = parse_ics(c, ics, tns, q, false);
    if (err)
        return err;
    if (c->first_element_end < 0)
        c->first_element_end = b.position();
    trailing_fill(c, kind, selected);
    c->element_selected = selected;
    // The element is always parsed in full to reach the next one; samples are made only for a
    // selected element in a real decode. An overrun still returns kAacOk here, and
    // read_block_elements catches it right after.
    if (selected && !c->probe_mode && !c->skip && !b.overrun())
        reconstruct_single(c, ch);
    return kAacOk;
}

// Returns 1 for a selected pair, 0 for a skipped one, and an error code otherwise;
// read_block_elements therefore takes only values outside 0 and 1 as errors.
int decode_cpe(AacCore* c)
{
    AacBits& b = c->bits;
    int tag = static_cast<int>(b.read(4));
    bool selected = select_element(c, kCpe, tag);
    AacIcs* l = &c->ics[0];
    AacIcs* r = &c->ics[1];
    int common = static_cast<int>(b.read1());
    int err;
    // Mid/side needs a common window, so a pair without one must not inherit the last pair's mask
    // state.
    c->ms_mask_present = 0;
    if (common) {
        if ((err = parse_ics_info(c, l)))
            return err;
        c->ms_mask_present = static_cast<uint8_t>(b.read(2));
        // Only value 1 carries a flag for each group and band; with any other value no flags are
        // read and ms_used keeps its old contents.
        if (c->ms_mask_present == 1) {
            for (int g = 0; g < l->num_groups; ++g)
                for (int s = 0; s < l->max_sfb; ++s)
                    c->ms_used[g][s] = static_cast<uint8_t>(b.read1());
        }
        *r = *l;
    }
    // With a common window both calls skip ics_info. The right channel got its copy of the window
    // data before this call, since the left one now gains sections and scale factors of its own.
    if ((err = parse_ics(c, l, &c->tns[0], c->quant[0], common)))
        return err;
    if ((err = parse_ics(c, r, &c->tns[1], c->quant[1], common)))
        return err;
    if (c->first_element_end < 0)
        c->first_element_end = b.position();
    trailing_fill(c, kCpe, selected);
    c->element_selected = selected;
    if (selected && !c->probe_mode && !c->skip && !b.overrun()) {
        // After a frame of one single channel (played on both sides) the pair's
        // right channel goes on from that channel's overlap, not from whatever the
        // last pair left there.
        if (c->last_single && c->overlap[0] && c->overlap[1]) {
            std::memcpy(c->overlap[1], c->overlap[0], 1024 * sizeof(int32_t));
            c->prev_shape[1] = c->prev_shape[0];
        }
        reconstruct_pair(c, common);
    }
    return selected ? 1 : 0;
}

// coupling_channel_element: parsed and dropped.
int skip_cce(AacCore* c)
{
    AacBits& b = c->bits;
    b.skip(4);  // tag
    int ind_sw = static_cast<int>(b.read1());
    int num_coupled = static_cast<int>(b.read(3));
    // Each target has one gain list, and a pair with both side flags set has two: a single and
    // such a pair make 3. The first list is not transmitted, so the loop further down starts at 1
    // and reads two.
    int num_gain_lists = 0;
    for (int i = 0; i <= num_coupled; ++i) {
        ++num_gain_lists;
        int is_cpe = static_cast<int>(b.read1());
        b.skip(4);
        if (is_cpe) {
            int l = static_cast<int>(b.read1());
            int r = static_cast<int>(b.read1());
            if (l && r)
                ++num_gain_lists;
        }
    }
    b.skip(1);  // cc_domain
    b.skip(1);  // gain_element_sign
    b.skip(2);  // gain_element_scale
    // Local records keep the coupling channel out of the core's work slots. The codebooks parsed
    // into them are still needed, because they tell how many gain codewords follow.
    AacIcs ics;
    AacTns tns;
    int16_t q[1024];
    int err = parse_ics(c, &ics, &tns, q, false);
    if (err)
        return err;
    const HuffTable& t = scalefactor_table();
    for (int gl = 1; gl < num_gain_lists; ++gl) {
        // An independently switched element has one common gain per list; otherwise a flag chooses
        // between that and one codeword for each non-zero band. The values are dropped, but
        // decoding is the only way to learn their length.
        int cge = ind_sw ? 1 : static_cast<int>(b.read1());
        if (cge) {
            (void)huff_decode(b, t);
        } else {
            for (int g = 0; g < ics.num_groups; ++g)
                for (int s = 0; s < ics.max_sfb; ++s)
                    if (ics.cb[g][s] != 0)
                        (void)huff_decode(b, t);
        }
        if (b.overrun())
            return kAacErrOverrun;
    }
    return kAacOk;
}

void skip_dse(AacCore* c)
{
    AacBits& b = c->bits;
    b.skip(4);
    int align = static_cast<int>(b.read1());
    int count = static_cast<int>(b.read(8));
    // A count byte of 255 adds a second byte, so up to 510 bytes are skipped. Alignment comes
    // between the count and the data.
    if (count == 255)
        count += static_cast<int>(b.read(8));
    if (align)
        b.byte_align();
    b.skip_long(static_cast<long>(count) * 8);
}

}  // namespace

bool aac_is_adts_header(const uint8_t* p, size_t avail)
{
    if (avail < 7)
        return false;
    // The mask keeps the sync and layer bits and ignores the version and protection bits, so
    // second bytes F1 and F9 pass while FB, with a non-zero layer, fails.
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0)
        return false;
    int index = (p[2] >> 2) & 0xF;
    if (index > 11)
        return false;
    // The 13-bit length spans three bytes and includes the header: low bits 0, then 0x20 and 0x7F,
    // give 256 + 3 = 259. A frame shorter than its own header of 7 or 9 bytes is refused.
    int len = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
    int min = (p[1] & 1) ? 7 : 9;
    return len >= min;
}

// A wrong sync word returns before h is touched; later failures leave it filled. On success the
// reader stands at the first raw data block. raw_blocks is the block count less one, so a
// protected frame with the value 2 has 7 + 2 * 2 + 2 = 13 header bytes.
bool aac_parse_adts_header(AacBits* b, AacAdtsHeader* h)
{
    if (b->read(12) != 0xFFF)
        return false;
    h->id = static_cast<int>(b->read1());
    h->layer = static_cast<int>(b->read(2));
    h->protection_absent = static_cast<int>(b->read1());
    h->profile = static_cast<int>(b->read(2));
    h->sampling_index = static_cast<int>(b->read(4));
    h->private_bit = static_cast<int>(b->read1());
    h->channel_config = static_cast<int>(b->read(3));
    h->original = static_cast<int>(b->read1());
    h->home = static_cast<int>(b->read1());
    b->skip(2);  // copyright bits
    h->frame_length = static_cast<int>(b->read(13));
    h->buffer_fullness = static_cast<int>(b->read(11));
    h->raw_blocks = static_cast<int>(b->read(2));
    // With several raw data blocks a protected header lists where blocks 2..n start
    // (16 bits each) before its check word; both are read and not used.
    if (!h->protection_absent)
        b->skip(16 * h->raw_blocks);
    h->crc = h->protection_absent ? 0 : static_cast<int>(b->read(16));
    return h->layer == 0 && h->sampling_index <= 11 && h->frame_length >= (h->protection_absent ? 7 : 9);
}

// Memory arrives zeroed, so only defaults other than zero are set. 255 is no possible tag and 25
// no element id, which makes both usable as "none yet". The caller owns the core and releases it
// with aac_core_free.
AacCore* aac_core_new()
{
    auto* c = static_cast<AacCore*>(aac_zalloc(sizeof(AacCore)));
    if (!c)
        return nullptr;
    aac_drc_init(&c->drc, 16384, 16384);
    c->chosen_tag[0] = c->chosen_tag[1] = 255;
    c->first_element = 25;
    c->frame_toggle = 1;
    return c;
}

// May be called again: what exists is kept and only missing buffers are made. After a failure the
// earlier ones stay with the core until aac_core_free.
int aac_core_alloc_buffers(AacCore* c, int channels)
{
    (void)channels;  // both time buffers are always made: stereo output needs both
    if (c->header_type == 1 && !c->adts) {
        c->adts = static_cast<AacAdtsHeader*>(aac_zalloc(sizeof(AacAdtsHeader)));
        if (!c->adts)
            return kAacErrNoMemory;
    }
    if (c->probe_mode)
        return kAacOk;
    if (!c->time_block) {
        c->time_block = static_cast<int16_t*>(aac_zalloc((2 * (kTimeHistory + kTimeSamples)) * sizeof(int16_t)));
        if (!c->time_block)
            return kAacErrNoMemory;
        // One block holds history, samples, history, samples, and each time pointer stands just
        // behind its history, which is reached with negative offsets. The second one therefore
        // starts at 2 * kTimeHistory + kTimeSamples.
        c->time[0] = c->time_block + kTimeHistory;
        c->time[1] = c->time_block + 2 * kTimeHistory + kTimeSamples;
    }
    for (int i = 0; i < 2; ++i) {
        if (!c->overlap[i]) {
            c->overlap[i] = static_cast<int32_t*>(aac_zalloc((1024) * sizeof(int32_t)));
            if (!c->overlap[i])
                return kAacErrNoMemory;
        }
    }
    // Set only when everything exists; aac_core_decode_frame refuses a real decode without it, and
    // probe mode returns earlier.
    c->buffers_ready = 1;
    return kAacOk;
}

// Forgets the signal but not the stream: overlap, history, SBR state and frame count start again,
// while the buffers and the chosen elements stay. It also leaves probe mode.
void aac_core_reset(AacCore* c)
{
    if (!c)
        return;
    c->frames_decoded = 0;
    c->channels = c->elements = 0;
    c->last_single = 0;
    c->frame_toggle = 1;
    c->probe_mode = 0;
    aac_drc_init(&c->drc, 16384, 16384);
    for (int i = 0; i < 2; ++i) {
        if (c->overlap[i])
            std::memset(c->overlap[i], 0, 1024 * sizeof(int32_t));
        c->prev_shape[i] = 0;
    }
    if (c->time_block) {
        std::memset(c->time[0] - kTimeHistory, 0, kTimeHistory * sizeof(int16_t));
        std::memset(c->time[1] - kTimeHistory, 0, kTimeHistory * sizeof(int16_t));
    }
    c->held[0] = c->held[1] = 0;
    std::memset(&c->sbr_payloads, 0, sizeof(c->sbr_payloads));
    sbrdec_reset(c->sbr);
}

void aac_core_free(AacCore* c)
{
    if (!c)
        return;
    aac_free(c->adts);
    sbrdec_destroy(c->sbr);
    // The time pointers lie inside this block and are not freed themselves. The core goes last
    // because it holds the pointers.
    aac_free(c->time_block);
    aac_free(c->overlap[0]);
    aac_free(c->overlap[1]);
    aac_free(c);
}

// Turns the program config into a choice of outputs. It starts by forgetting the old choice;
// without a config, or with a one-channel one, the choice stays open and select_element decides as
// elements arrive.
void aac_core_map_pce_channels(AacCore* c)
{
    c->chosen_tag[0] = c->chosen_tag[1] = 255;
    c->pair_chosen = c->two_singles = 0;
    if (!c->pce_present || c->pce.channels == 1)
        return;
    const AacPce& p = c->pce;
    struct List {
        int n;
        const uint8_t* cpe;
        const uint8_t* tag;
    };
    const List lists[3] = {{p.num_front, p.front_is_cpe, p.front_tag},
                           {p.num_side, p.side_is_cpe, p.side_tag},
                           {p.num_back, p.back_is_cpe, p.back_tag}};
    // The first pair wins even when singles are listed before it, with front ahead of side and
    // side ahead of back.
    for (const List& l : lists)
        for (int i = 0; i < l.n; ++i)
            if (l.cpe[i]) {
                c->chosen_tag[0] = l.tag[i];
                c->pair_chosen = 1;
                return;
            }
    // Without a pair the first two singles are taken, then LFEs: a front single 0 and LFE 0 give
    // tags 0 and 32. With one channel element only, the second tag stays 255.
    int found = 0;
    for (const List& l : lists)
        for (int i = 0; i < l.n && found < 2; ++i)
            c->chosen_tag[found++] = l.tag[i];
    for (int i = 0; i < p.num_lfe && found < 2; ++i)
        c->chosen_tag[found++] = static_cast<uint8_t>(p.lfe_tag[i] | 0x20);
    c->two_singles = 1;
}

namespace {

// Reads the elements of one raw_data_block up to END, decoding the selected ones.
int read_block_elements(AacCore* c)
{
    AacBits& b = c->bits;
    // These fields describe one block and start afresh, also when the block is read a second time.
    // The chosen tags are left alone because they hold for the whole stream.
    c->slots_filled = 0;
    c->slot_channels[0] = c->slot_channels[1] = 0;
    c->channels = c->elements = 0;
    c->first_element = 25;
    c->lfe_count = 0;
    c->sbr_payloads.count = 0;
    int prev = -1;
    c->first_element_end = -1;
    c->pulse_flag_position = -1;
    c->window_shape_count = 0;
    for (;;) {
        int id = static_cast<int>(b.read(3));
        // Past the end the id would read as 0, a single element, again and again; this check stops
        // it.
        if (b.overrun())
            return kAacErrOverrun;
        if (c->first_element == 25)
            c->first_element = id;
        int err = kAacOk;
        switch (id) {
        case kSce:
        case kLfe: {
            if (id == kLfe)
                ++c->lfe_count;
            if (c->channels + 1 > 64)
                return kAacErrChannels;
            if (c->elements + 1 > 48)
                return kAacErrElements;
            ++c->elements;
            if (c->slots_filled < 2)
                c->slot_kind[c->slots_filled] = static_cast<uint8_t>(id);
            int before = c->slots_filled;
            err = decode_sce(c, id);
            if (err)
                return err;
            // A real decode also records one channel in the slot. In probe mode only the number of
            // filled slots is kept, capped at 2, which still shows whether a chosen element turned
            // up.
            if (c->element_selected && !c->probe_mode) {
                if (before < 2) {
                    c->slot_channels[before] = 1;
                    c->slots_filled = before + 1;
                }
            } else if (c->element_selected) {
                c->slots_filled = before + 1 > 2 ? 2 : before + 1;
            }
            ++c->channels;
            break;
        }
        case kCpe: {
            if (c->channels + 2 > 64)
                return kAacErrChannels;
            if (c->elements + 1 > 48)
                return kAacErrElements;
            ++c->elements;
            err = decode_cpe(c);
            if (err < 0 || err > 1)
                return err;
            if (c->element_selected) {
                int slot = c->slots_filled < 2 ? c->slots_filled : 1;
                if (c->slot_channels[slot] != 0 && c->slot_channels[slot] != 2)
                    return kAacErrPairSlot;
                // A selected pair owns both outputs: slot 0 records two channels and slots_filled
                // goes straight to 2.
                c->slot_channels[0] = 2;
                c->slot_kind[0] = kCpe;
                c->slots_filled = 2;
            }
            c->channels += 2;
            err = kAacOk;
            break;
        }
        case kCce:
            err = skip_cce(c);
            if (err)
                return err;
            break;
        case kDse: skip_dse(c); break;
        case kPce: {
            // Parsed into a local record, so a config cut off by the end of the data does not
            // replace a good one.
            AacPce pce;
            if (m4a_parse_pce(&pce, &b, 0) != 0)
                return kAacErrFrame;
            if (!b.overrun()) {
                bool had = c->pce_present;
                c->pce = pce;
                c->pce_present = 1;
                // An in-band PCE that arrives before any mapping drives the selection.
                if (!had && c->chosen_tag[0] == 255)
                    aac_core_map_pce_channels(c);
            }
            c->element_selected = 1;
            break;
        }
        case kFil: parse_fill(c, prev, true); break;
        case kEnd: break;
        }
        if (b.overrun())
            return kAacErrOverrun;
        if (id == kEnd)
            break;
        // a fill element consumed with the channel element is the one before the next
        prev = ((id == kSce || id == kLfe || id == kCpe) && c->fill_consumed) ? kFil : id;
    }
    // The exact end is noted before alignment moves the reader to the byte where the next block or
    // check word begins.
    c->end_position = b.position();
    b.byte_align();
    return kAacOk;
}

}  // namespace

namespace {

// 1024 samples in place to 2048 at twice the rate: each sample, and before it
// the mean of it and the one before (`held`, the last of the previous frame).
void core_to_twice_rate(int16_t* x, int16_t* held)
{
    // Saved first because the loop overwrites it. Going downwards, the writes at 2i and 2i + 1
    // never hit a sample still to be read. With held 10 and samples 20 and 40 the output begins
    // 15, 20, 30, 40; the buffer must have room for 2048.
    const int16_t last = x[1023];
    for (int i = 1023; i >= 0; --i) {
        const int32_t cur = x[i], before = i > 0 ? x[i - 1] : *held;
        x[2 * i + 1] = static_cast<int16_t>(cur);
        x[2 * i] = static_cast<int16_t>((before + cur) >> 1);
    }
    *held = last;
}

}  // namespace

int aac_decode_raw_data_block(AacCore* c)
{
    // A copy of the reader is enough to go back to the start of the block, as it only points into
    // the caller's data.
    const AacBits at_start = c->bits;
    int err = read_block_elements(c);
    if (err)
        return err;
    // Without a program config the choice of elements follows the stream: a block
    // whose channel elements are none of the chosen ones (a stream that changes
    // between a pair and a single element) is read again with the choice made
    // from its own elements, instead of giving no channel at all.
    if (c->slots_filled == 0 && c->channels > 0 && !c->pce_present && c->chosen_tag[0] != 255) {
        // Clearing the choice lets select_element take this block's elements as if the stream
        // began here. The second reading is the last, so a block cannot loop.
        c->chosen_tag[0] = c->chosen_tag[1] = 255;
        c->pair_chosen = c->two_singles = 0;
        c->bits = at_start;
        err = read_block_elements(c);
        if (err)
            return err;
    }
    if (c->probe_mode == 1)
        return kAacOk;
    if (c->probe_mode == 2) {
        // SBR and PS detection: parse the payloads for a parametric-stereo block
        if (c->sbr_payloads.count > 0) {
            const int32_t rate = kSampleRates[c->sampling_index];
            SbrParser parser;
            // SBR output runs at twice a core rate of 24000 or less: 24000 is parsed for 48000,
            // while 44100 keeps its rate.
            sbr_parser_init(&parser, rate <= 24000 ? 2 * rate : rate);
            for (int i = 0; i < c->sbr_payloads.count; ++i)
                sbr_parse_payload(&parser, &c->sbr_payloads.p[i], i);
            if (parser.header.channel_mode == 3)
                c->ps_found = 1;
        }
        return kAacOk;
    }
    c->frame_samples = 1024;
    // Taken before parametric stereo or the copy to the right raises slots_filled. decode_cpe
    // reads it in the next frame to continue the right overlap from the left.
    c->last_single = c->slots_filled == 1 && c->slot_channels[0] == 1;
    // SBR runs once the stream carries it (a payload was seen) or it is assumed;
    // the downsampled setting alone only says how it is synthesised then, so a
    // plain LC stream opened with it decodes as plain LC.
    if (c->sbr_mode != 0 && (c->sbr_found || c->sbr_assumed) && c->slots_filled >= 1) {
        // Created on first need and kept across frames for its state; a failed creation leaves the
        // pointer null, so the next frame tries again.
        if (!c->sbr)
            c->sbr = sbrdec_create(kSampleRates[c->sampling_index], c->sbr_mode == 2, 0);
        if (c->sbr) {
            // Goes in as the decoded channel count and may come back as 2 for a single channel,
            // which is how parametric stereo shows itself.
            int chans = c->slots_filled >= 2 ? 2 : 1;
            c->frame_samples = sbrdec_apply(c->sbr, &c->sbr_payloads, c->time, &chans, false);
            if (chans == 2 && c->slots_filled == 1) {
                // parametric stereo wrote the right channel
                c->slot_channels[1] = 1;
                c->slots_filled = 2;
            }
        } else if (c->sbr_mode == 1) {
            // Without its SBR decoder (its memory was refused) the frame plays its
            // core band alone, at the rate the stream was announced with; the
            // decoder is asked for again at the next frame.
            for (int ch = 0; ch < (c->slots_filled >= 2 ? 2 : 1); ++ch)
                core_to_twice_rate(c->time[ch], &c->held[ch]);
            c->frame_samples = 2048;
        }
    }
    // A single decoded channel is copied to the right unless the output is mono.
    if (c->slots_filled == 1 && !(c->flags & 2) && !c->probe_mode) {
        // Uses frame_samples, which may be more than 1024 after SBR, so the whole frame reaches
        // the right side.
        std::memcpy(c->time[1], c->time[0], static_cast<size_t>(c->frame_samples) * sizeof(int16_t));
        c->slot_channels[1] = 1;
        c->slots_filled = 2;
    }
    return kAacOk;
}

namespace {

// Tells one ADTS frame from another that is offered instead of it.
uint32_t adts_frame_id(const uint8_t* p, size_t n)
{
    // FNV-1a over all bytes of the frame, with the usual wrap at 32 bits. It depends on the
    // contents alone, so a frame offered again from another address is still recognised.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

}  // namespace

// On success used packs two numbers: bytes consumed in the low 16 bits, samples per channel in the
// high 16. 371 bytes and 1024 samples give 0x04000173. On an error the high half is 0. In probe
// mode used may be null and is not written after a block was read.
int aac_core_decode_frame(AacCore* c, uint32_t* used, const uint8_t* data, size_t length)
{
    if (!c || !data)
        return kAacErrFrame;
    if (!c->probe_mode) {
        if (!used)
            return kAacErrFrame;
        *used = 0;
    }
    if (!c->probe_mode && !c->buffers_ready)
        return kAacErrFrame;
    size_t start = 0;
    size_t frame_len = length;
    int blocks = 0, block = 0;
    bool block_crc = false;
    uint32_t frame_id = 0;
    if (c->header_type == 1) {
        size_t limit = length < 768 ? length : 768;
        size_t pos = 0;
        bool found = false;
        for (; pos < limit; ++pos) {
            const uint8_t* p = data + pos;
            if (length - pos < 7) {
                // a header may begin here but its bytes are not all there yet
                if (p[0] == 0xFF && (length - pos < 2 || (p[1] & 0xF6) == 0xF0)) {
                    found = true;
                    break;
                }
                continue;
            }
            // The rate index must match the configured one as well, so that payload bytes which
            // look like a header are less often taken for a frame.
            if (aac_is_adts_header(p, length - pos) && ((p[2] >> 2) & 0xF) == c->sampling_index) {
                found = true;
                break;
            }
        }
        // No header in the searched bytes: they are reported as consumed so that the caller moves
        // on, at most 768 at a time.
        if (!found) {
            if (used)
                *used = static_cast<uint32_t>(limit);
            return 2;
        }
        // Only the bytes before the header count as consumed. The caller keeps the header and
        // offers it again with more data; the same holds for the incomplete frame below.
        if (length - pos < 8) {
            if (used)
                *used = static_cast<uint32_t>(pos);
            return kAacErrOverrun;
        }
        const uint8_t* p = data + pos;
        size_t flen = static_cast<size_t>(((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5));
        if (length - pos < flen) {
            if (used)
                *used = static_cast<uint32_t>(pos);
            return kAacErrOverrun;
        }
        // The reader ends with this frame, so a damaged block runs into an overrun instead of
        // reading the next frame's bytes.
        if (c->bits.init(p, flen) != 0)
            return kAacErrFrame;
        AacAdtsHeader h{};
        aac_parse_adts_header(&c->bits, &h);
        if (c->adts)
            *c->adts = h;
        start = pos;
        frame_len = flen;
        // A frame of several raw data blocks gives one block a call: the core keeps
        // which block comes next while the same frame is offered again.
        blocks = h.raw_blocks;
        block_crc = !h.protection_absent;
        if (blocks > 0) {
            frame_id = adts_frame_id(p, flen);
            // Continues only when the stored place fits this very frame: same contents, a block
            // number within its count, and a bit position behind the header and before the end.
            // Otherwise decoding starts at the first block.
            if (c->adts_next_block > 0 && c->adts_next_block <= blocks && c->adts_frame_id == frame_id &&
                c->adts_block_bit > c->bits.position() && c->adts_block_bit < static_cast<long>(flen) * 8) {
                block = c->adts_next_block;
                c->bits.skip_long(c->adts_block_bit - c->bits.position());
            }
        }
        // Cleared before decoding and set again only on success, so after a failed block nothing
        // is resumed.
        c->adts_next_block = 0;
    } else {
        if (c->bits.init(data, length) != 0)
            return kAacErrFrame;
    }

    int err = aac_decode_raw_data_block(c);
    if (c->probe_mode)
        return err;
    if (err) {
        // These three, the internal escape error among them, are reported to the caller as one
        // code, 3.
        if (err == kAacErrGainControl || err == kAacErrChannels || err == kErrEscape)
            err = 3;
        if (!c->bits.overrun()) {
            // Without an overrun the failure lies inside complete data: an ADTS stream goes on
            // after the whole frame, a raw one after the bytes read so far.
            size_t consumed = c->header_type == 1 ? start + frame_len : c->bits.bytes_consumed();
            *used = static_cast<uint32_t>(consumed & 0xFFFF);
            return err;
        }
        if (c->header_type == 1 && err != 3) {
            // The whole ADTS frame is here: syntax that runs past its end is a
            // damaged frame (a failure, as for other element errors), not input
            // still to come.
            *used = static_cast<uint32_t>((start + frame_len) & 0xFFFF);
            return kAacErrFrame;
        }
        // A raw block has no stated length, so running out means that more input is needed; used
        // stays 0 and the caller can offer the same bytes with more behind them.
        if (err != 3)
            err = kAacErrOverrun;
        return err;
    }
    // A block that parsed well but held no channel element gives no sound and counts as an error.
    // In ADTS the frame is still consumed, so the caller does not meet it again.
    if (c->channels < 1 || c->channels > 64) {
        if (c->header_type == 1)
            *used = static_cast<uint32_t>((start + frame_len) & 0xFFFF);
        return kAacErrChannels;
    }
    size_t consumed = c->header_type == 1 ? start + frame_len : c->bits.bytes_consumed();
    if (c->header_type == 1 && block < blocks) {
        // more blocks follow in this frame (each byte-aligned, with its check word
        // in a protected frame): the frame is not used up yet. A block that reaches
        // the end of the frame leaves no room for the others, and the frame is used
        // up: keeping it would decode it again from its first block, without end.
        const long next_bit = static_cast<long>(c->bits.bytes_consumed()) * 8 + (block_crc ? 16 : 0);
        // A block ending at byte 200 of a protected frame puts the next one at bit 200 * 8 + 16 =
        // 1616. Reporting only start as consumed makes the caller offer the frame again.
        if (next_bit < static_cast<long>(frame_len) * 8) {
            c->adts_next_block = block + 1;
            c->adts_block_bit = next_bit;
            c->adts_frame_id = frame_id;
            consumed = start;
        }
    }
    // A raw stream that left its channel configuration open takes it from the first decoded block:
    // 8 channels are configuration 7, 7 have none and leave it at 0, and other counts stand for
    // themselves.
    if (c->header_type == 0 && c->channel_config == 0) {
        int ch = c->channels;
        c->channel_config = ch == 8 ? 7 : ch == 7 ? 0 : ch;
    }
    if (c->channels == 5 || c->channels == 6)
        c->multichannel = 1;
    uint32_t samples = static_cast<uint32_t>(c->frame_samples);
    c->frames_decoded++;
    // The first frame after creation or reset has only zeros to overlap with, so it is decoded to
    // fill the overlap but reported with 0 samples.
    if (c->frames_decoded == 1)
        samples = 0;
    c->frame_toggle ^= 1;
    *used = static_cast<uint32_t>(consumed & 0xFFFF) | (samples << 16);
    return kAacOk;
}

}  // namespace aac
