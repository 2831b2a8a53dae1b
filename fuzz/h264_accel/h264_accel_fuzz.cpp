// The accelerator decoder on arbitrary input, with the software accelerator in strict
// mode: a malformed command buffer aborts, so the accelerator's bound checks judge the
// commands the decoder writes, and the sanitizers judge the decoder itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/video/accel/h264hw.h"
#include "platform/vaccel/vaccel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static bool strict = [] {
        plat::vaccel::sim::set_strict(true);
        return true;
    }();
    (void)strict;
    if (h264hw_global_init() != 0)
        std::abort();
    // The first byte chooses the options.
    H264HwOptions opt{0, size > 0 ? uint32_t(data[0] & 1) : 1u};
    H264HwContext* dec = h264hw_open(&opt);
    if (!dec)
        std::abort();
    std::vector<uint8_t> copy(data, data + size);
    size_t pos = size > 0 ? 1 : 0;
    int units = 0;
    while (pos < copy.size() && units < 400) {
        // the next unit: from behind a start code to the next one
        size_t start = pos;
        while (start + 2 < copy.size() && !(copy[start] == 0 && copy[start + 1] == 0 && copy[start + 2] == 1))
            ++start;
        if (start + 3 > copy.size())
            break;
        start += 3;
        size_t end = start;
        while (end + 2 < copy.size() && !(copy[end] == 0 && copy[end + 1] == 0 && copy[end + 2] <= 1))
            ++end;
        if (end + 2 >= copy.size())
            end = copy.size();
        pos = end;
        if (end <= start)
            continue;
        // an exactly sized copy, so that any read past the unit is caught
        std::vector<uint8_t> unit(copy.begin() + long(start), copy.begin() + long(end));
        H264HwPicture pic;
        H264HwDecodeInfo info;
        int r = h264hw_decode(dec, unit.data(), int32_t(unit.size()), 0, &pic, &info);
        ++units;
        if (r != 0 && r != H264HW_ERR_NO_MEMORY && r != H264HW_ERR_BITSTREAM && r != H264HW_ERR_SPS &&
            r != H264HW_ERR_PPS && r != H264HW_ERR_NO_PARAM_SET && r != H264HW_ERR_ACCEL)
            std::abort();
        if (info.consumed > unit.size())
            std::abort();
        if (info.picture) {
            // the picture must be readable whole
            volatile uint32_t sum = 0;
            for (uint32_t y = 0; y < pic.height_y; y += 7)
                sum = sum + pic.y[y * pic.pitch_y + pic.width_y - 1];
            for (uint32_t y = 0; y < pic.height_u; y += 5)
                sum = sum + pic.u[y * pic.pitch_u + pic.width_u - 1] + pic.v[y * pic.pitch_v];
        }
        if (r == H264HW_ERR_ACCEL) {
            h264hw_close(dec);
            dec = h264hw_open(&opt);
            if (!dec)
                std::abort();
        }
    }
    h264hw_close(dec);
    h264hw_global_deinit();
    if (plat::vaccel::sim::surfaces_alive() != 0)
        std::abort();
    return 0;
}
