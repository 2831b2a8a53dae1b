// NAL units and the bit reader of the accelerator decoder.
#include <cstring>

#include "media/video/accel/h264hw_internal.h"

namespace h264hw {

// Offset of the first byte behind 00 00 01 within data[0, length), or -1.
int find_start_code(const uint8_t* data, int32_t length)
{
    for (int32_t i = 0; i + 2 < length; ++i) {
        // A byte above 1 cannot be part of 00 00 01, so no match starts at i, i + 1 or i + 2; with
        // the loop's own step the search resumes at i + 3.
        if (data[i + 2] > 1) {
            i += 2;
            continue;
        }
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i + 3;
    }
    return -1;
}

int parse_nal_header(Ctx* c)
{
    uint32_t b = c->br.get(8);
    if (c->br.overrun)
        return -1;
    // For example, 0x65 splits into forbidden bit 0, nal_ref_idc 3 and type 5.
    c->forbidden_zero_bit = b >> 7;
    c->nal_ref_idc = (b >> 5) & 3;
    c->nal_unit_type = b & 31;
    int t = c->nal_unit_type;
    if (t == 0 || t >= 13)
        return -1;
    if (t == 5 && c->nal_ref_idc == 0)
        return -1;
    if ((t == 6 || t == 9 || t == 10 || t == 11 || t == 12) && c->nal_ref_idc != 0)
        return -1;
    return 0;
}

int check_trailing_bits(Ctx* c)
{
    dsp::BitReader& br = c->br;
    if (br.pos >= br.bits_total())
        return -1;
    if (br.get1() != 1)
        return -1;
    // Zeros are required only up to the byte boundary; a stop bit that was the last of its byte
    // leaves nothing to read.
    while (!br.byte_aligned())
        if (br.get1() != 0)
            return -1;
    return 0;
}

}  // namespace h264hw
