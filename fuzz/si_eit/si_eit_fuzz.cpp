// The EIT parse function on arbitrary bytes (the section as held, its length field as it
// comes): what it reads, written back and read again, is the same value; and its events
// turn into the guide's scratch form within bounds.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "broadcast/si/eit.h"
#include "broadcast/si/eit_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    si::Eit eit;
    if (!si::eit_parse(data, size, &eit))
        return 0;
    const si::Bytes again = si::eit_serialise(eit);
    si::Eit back;
    if (!si::eit_parse(again.data(), again.size(), &back) || !(back == eit))
        __builtin_trap();
    const auto x = std::make_unique<si::EitScratch>();
    si::eit_events(eit, x.get());
    return 0;
}
