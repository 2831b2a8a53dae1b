// The PMT parse function on arbitrary bytes (the section as held, its length field as it
// comes): what it reads, written back and read again, is the same value.
#include <cstddef>
#include <cstdint>

#include "broadcast/si/pmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    si::Pmt pmt;
    if (!si::pmt_parse(data, size, &pmt))
        return 0;
    const si::Bytes again = si::pmt_serialise(pmt);
    si::Pmt back;
    if (!si::pmt_parse(again.data(), again.size(), &back) || !(back == pmt))
        __builtin_trap();
    return 0;
}
