// The parse function of the private table 0xA2 on arbitrary bytes (the section as held,
// its length field as it comes): what it reads, written back and read again, is the
// same value.
#include <cstddef>
#include <cstdint>

#include "broadcast/si/private_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    si::PrivateServiceList table;
    if (!si::private_service_list_parse(data, size, &table))
        return 0;
    const si::Bytes again = si::private_service_list_serialise(table);
    si::PrivateServiceList back;
    if (!si::private_service_list_parse(again.data(), again.size(), &back) || !(back == table))
        __builtin_trap();
    return 0;
}
