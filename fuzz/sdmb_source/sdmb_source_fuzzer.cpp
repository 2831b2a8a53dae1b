// Scans arbitrary bytes as a broadcast file, then rewrites every packet as
// the loops would and builds a hardware filter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sdmb/source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::sdmb::detail::TsSource src;
    std::string error;
    if (!src.load_bytes(std::vector<uint8_t>(data, data + size), 1000000, size % 2 == 0, &error))
        return 0;
    uint8_t out[188];
    uint64_t last = 0;
    for (size_t i = 0; i < src.packet_count(); ++i) {
        src.packet(0, i, true, out);
        src.packet(7, i, true, out);
        if (src.time27(i) < last)
            __builtin_trap();  // packet times must never go back
        last = src.time27(i);
    }
    uint16_t key = size >= 6 ? uint16_t((data[4] << 8 | data[5]) & 0x1FFF) : 0;
    auto wanted = src.filter_for(key);
    if (wanted.size() != 8192)
        __builtin_trap();
    return 0;
}
