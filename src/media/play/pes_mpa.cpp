// Layer II frame check of the stored-file audio path: the CRC-16 of the frame header
// and side information, and the scale-factor check bytes that broadcast audio frames
// carry just before their last two bytes.
#include <cstring>
#include <mutex>

#include "media/audio/mpa/mpa_tables.h"
#include "media/play/pes.h"
#include "media/play/play_state.h"

using play_rt::MpaHeader;

namespace {

// Bit reader that refuses to pass `end`.
struct Bits {
    const uint8_t* data;
    uint32_t end_bit;
    uint32_t pos;
    bool overrun = false;

    // Bits come most significant first: at pos 48 the first one is the top bit of byte 6. A read
    // that would pass end_bit consumes what is left, returns 0 and sets overrun, which stays set,
    // so a caller can finish its loops and test it once.
    uint32_t read(uint32_t n)
    {
        uint32_t v = 0;
        if (pos + n > end_bit) {
            overrun = true;
            pos = end_bit;
            return 0;
        }
        for (uint32_t i = 0; i < n; ++i, ++pos)
            v = v << 1 | ((data[pos >> 3] >> (7 - (pos & 7))) & 1);
        return v;
    }
};

// CRC-16, generator 0x8005, fed most significant bit first.
uint16_t crc16_bits(uint16_t crc, uint32_t value, uint32_t n)
{
    for (uint32_t i = n; i-- > 0;) {
        // The incoming bit is combined with the register's top bit before the shift, so no zero
        // bits have to be fed in after the data.
        const bool top = ((crc >> 15) ^ (value >> i)) & 1;
        crc = static_cast<uint16_t>(crc << 1);
        if (top)
            crc ^= 0x8005;
    }
    return crc;
}

// CRC-8, generator x^8 + x^4 + x^3 + x^2 + 1, starting from 0.
uint8_t crc8_bits(uint8_t crc, uint32_t value, uint32_t n)
{
    for (uint32_t i = n; i-- > 0;) {
        const bool top = ((crc >> 7) ^ (value >> i)) & 1;
        crc = static_cast<uint8_t>(crc << 1);
        if (top)
            crc ^= 0x1D;
    }
    return crc;
}

constexpr uint32_t kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

// Chooses by bitrate per channel, so h.channels must not be 0. At 192 kbit/s in two channels each
// has 96, which gives table A at 48 kHz and table B at 44.1 kHz.
uint32_t allocation_table(const MpaHeader& h)
{
    if (h.id == 0)
        return mpa_tab::kL2TableLsf;
    const uint32_t rate = kRates[1][h.sampling];
    const uint32_t per_channel = h.bitrate / h.channels;
    if (per_channel <= 48)
        return rate == 32000 ? mpa_tab::kL2TableD : mpa_tab::kL2TableC;
    if (per_channel <= 80)
        return mpa_tab::kL2TableA;
    return rate == 48000 ? mpa_tab::kL2TableA : mpa_tab::kL2TableB;
}

}  // namespace

int pes_mpa_header_check(const uint8_t* frame, uint32_t length, uint16_t* crc_out, uint16_t* crc_in_out)
{
    if (length < 6 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0)
        return 2;
    const uint32_t layer = (frame[1] >> 1) & 3;
    const uint32_t protection_absent = frame[1] & 1;
    const uint32_t bitrate_index = frame[2] >> 4;
    const uint32_t sampling = (frame[2] >> 2) & 3;
    // Layer II only; free format has no frame length to check against.
    if (layer != 2 || protection_absent || bitrate_index == 0 || bitrate_index == 15 || sampling == 3)
        return 2;
    MpaHeader h;
    h.id = (frame[1] >> 3) & 1;
    h.bitrate = mpa_tab::kBitrate[h.id ? 0 : 1][1][bitrate_index];
    h.sampling = sampling;
    h.mode = frame[3] >> 6;
    h.mode_extension = (frame[3] >> 4) & 3;
    h.channels = h.mode == 3 ? 1 : 2;
    // Only an accepted header is stored; a rejected one leaves the earlier record, so the parse
    // may follow only a result of 1.
    g_runtime.mpa.header = h;
    uint16_t crc = crc16_bits(0xFFFF, frame[2], 8);
    *crc_out = crc16_bits(crc, frame[3], 8);
    *crc_in_out = static_cast<uint16_t>(frame[4] << 8 | frame[5]);
    return 1;
}

int pes_mpa_frame_parse(const uint8_t* frame, uint32_t length, uint16_t crc, uint16_t crc_in)
{
    const MpaHeader& h = g_runtime.mpa.header;
    // Both channel counts below are divisors, so a record without channels has to stop here.
    if (h.channels == 0 || h.bitrate == 0)
        return 0;
    const uint32_t frame_length = h.bitrate * 144000 / (h.id ? 48000 : 24000);
    if (frame_length > length || frame_length < 6)
        return 0;
    const uint32_t table = allocation_table(h);
    const uint32_t limit = mpa_tab::kL2Limit[table];
    uint32_t bound = limit;
    // In joint stereo the subbands from bound up share one allocation: extensions 0 to 3 give 4,
    // 8, 12 or 16, capped at the table's limit.
    if (h.mode == 1)
        bound = 4 * (h.mode_extension + 1) < limit ? 4 * (h.mode_extension + 1) : limit;
    const uint32_t nch = h.channels;

    // Bit 48 is the first after the 4 header bytes and the CRC word.
    Bits bits{frame, frame_length * 8, 48};
    uint8_t alloc[2][32] = {};
    for (uint32_t sb = 0; sb < limit; ++sb) {
        const uint32_t width = mpa_tab::kL2Nbal[table][sb];
        for (uint32_t ch = 0; ch < nch; ++ch) {
            if (sb >= bound && ch == 1) {
                // The shared allocation is in the stream once, so it is neither read nor added to
                // the CRC again; selection and scale factors still come per channel.
                alloc[1][sb] = alloc[0][sb];
                continue;
            }
            alloc[ch][sb] = static_cast<uint8_t>(bits.read(width));
            crc = crc16_bits(crc, alloc[ch][sb], width);
        }
    }
    uint8_t scfsi[2][32] = {};
    for (uint32_t sb = 0; sb < limit; ++sb)
        for (uint32_t ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb]) {
                scfsi[ch][sb] = static_cast<uint8_t>(bits.read(2));
                crc = crc16_bits(crc, scfsi[ch][sb], 2);
            }
    if (bits.overrun || crc != crc_in)
        return 0;

    // Scale factors in transmission order, with the CRC-8 of their group of subbands.
    constexpr uint32_t kGroupStart[5] = {0, 4, 8, 16, 30};
    // For example, 96 kbit/s in two channels is 48 each and has two check bytes; 64 in one channel
    // has four.
    const uint32_t groups = h.id == 1 && h.bitrate / nch < 56 ? 2 : 4;
    uint8_t group_crc[4] = {};
    for (uint32_t sb = 0; sb < limit; ++sb) {
        uint32_t group = 0;
        // Subband 5 falls in group 1, subband 16 in group 3.
        while (group < 4 && sb >= kGroupStart[group + 1])
            ++group;
        for (uint32_t ch = 0; ch < nch; ++ch) {
            if (!alloc[ch][sb])
                continue;
            // Selection 0 sends three scale factors, 2 sends one, 1 and 3 send two.
            const uint32_t count = scfsi[ch][sb] == 0 ? 3 : scfsi[ch][sb] == 2 ? 1 : 2;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t scf = bits.read(6);
                // Only the upper three of the six bits are protected: 46 (101110) contributes 5.
                // Groups without a check byte are still read, so an overrun there is noticed.
                if (group < groups)
                    group_crc[group] = crc8_bits(group_crc[group], scf >> 3, 3);
            }
        }
    }
    // Keeps the index below from wrapping under zero.
    if (bits.overrun || frame_length < 3 + groups)
        return 0;
    // The check bytes lie in reverse: in a 576-byte frame group 0 is at 573 and group 3 at 570.
    for (uint32_t g = 0; g < groups; ++g)
        if (frame[frame_length - 3 - g] != group_crc[g])
            return 0;
    return 1;
}

int pes_mpa_frame_check(const uint8_t* frame, uint32_t length)
{
    // Held across both steps, because the header passes between them in g_runtime and neither step
    // locks by itself.
    std::lock_guard lock(g_runtime.mpa.mutex);
    uint16_t crc = 0, crc_in = 0;
    const int header = pes_mpa_header_check(frame, length, &crc, &crc_in);
    if (header != 1)
        return header;
    return pes_mpa_frame_parse(frame, length, crc, crc_in);
}

void pes_lock_create() {}
void pes_lock_close() {}
