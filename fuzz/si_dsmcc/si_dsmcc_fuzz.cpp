// The DSM-CC section parse function on arbitrary bytes (the section as held, its length
// field as it comes), then the parse of the message its id names: what each reads,
// written back and read again, is the same value.
#include <cstddef>
#include <cstdint>

#include "broadcast/si/dsmcc.h"

namespace {

template <typename T>
void round_trip(const si::Bytes& message, bool (*parse)(const si::Bytes&, T*), si::Bytes (*serialise)(const T&))
{
    T value;
    if (!parse(message, &value))
        return;
    T back;
    if (!parse(serialise(value), &back) || !(back == value))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    si::DsmccSection d;
    if (!si::dsmcc_parse(data, size, &d))
        return 0;
    const si::Bytes again = si::dsmcc_serialise(d);
    si::DsmccSection back;
    if (!si::dsmcc_parse(again.data(), again.size(), &back) || !(back == d))
        __builtin_trap();
    switch (d.message_id) {
    case si::kMessageDsi: round_trip(d.message, si::dsi_parse, si::dsi_serialise); break;
    case si::kMessageDii: round_trip(d.message, si::dii_parse, si::dii_serialise); break;
    default: round_trip(d.message, si::ddb_parse, si::ddb_serialise); break;
    }
    return 0;
}
