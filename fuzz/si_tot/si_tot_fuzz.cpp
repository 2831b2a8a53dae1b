// The TOT parse function on arbitrary bytes (the section as held, its length field as it
// comes): what it reads, written back and read again, is the same value.
#include <cstddef>
#include <cstdint>

#include "broadcast/si/tot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    si::Tot tot;
    if (!si::tot_parse(data, size, &tot))
        return 0;
    const si::Bytes again = si::tot_serialise(tot);
    si::Tot back;
    if (!si::tot_parse(again.data(), again.size(), &back) || !(back == tot))
        __builtin_trap();
    return 0;
}
