// The PAT parse function on arbitrary bytes: the input is the section as held, its
// length field as it comes (so that lengths beyond the bytes held are tried too).
#include <cstddef>
#include <cstdint>

#include "broadcast/si/pat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    si::Pat pat;
    if (si::pat_parse(data, size, &pat)) {
        // Every entry read lies inside the section's data.
        const size_t total = 3 + ((data[1] & 0x0Fu) << 8 | data[2]);
        if (total > size || 8 + pat.programs.size() * 4 + 4 > total)
            __builtin_trap();
        // What it reads, written back and read again, is the same value.
        const si::Bytes again = si::pat_serialise(pat);
        si::Pat back;
        if (!si::pat_parse(again.data(), again.size(), &back) || !(back == pat))
            __builtin_trap();
    }
    return 0;
}
