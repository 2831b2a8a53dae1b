// The SDT parse function on arbitrary bytes (the section as held, its length field as it
// comes): what it reads, written back and read again, is the same value.
#include <cstddef>
#include <cstdint>

#include "broadcast/si/sdt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    si::Sdt sdt;
    if (!si::sdt_parse(data, size, &sdt))
        return 0;
    const si::Bytes again = si::sdt_serialise(sdt);
    si::Sdt back;
    if (!si::sdt_parse(again.data(), again.size(), &back) || !(back == sdt))
        __builtin_trap();
    return 0;
}
