#include "broadcast/si/service_type.h"

#include "broadcast/si/scan.h"

namespace si {

ServiceClass service_class(uint8_t type)
{
    ServiceClass c;
    c.list = static_cast<uint8_t>(service_list(type));
    c.kind = static_cast<uint8_t>(service_kind(type));
    c.keeps_schedule = type_keeps_schedule(type);
    const bool listed = c.list != 0;
    // Within each listed family the low nibble 0-2 is the base service, 6-8 its variant.
    const bool base = listed && (type & 0x0F) <= 2;
    c.music = listed && !c.keeps_schedule;
    c.recordable = base;
    c.alarm_audio = c.kind == 1 && type != 0xB1 && type != 0xB2;
    c.letter = base ? 'r' : (type == 0xB7 || type == 0xB8) ? 0 : 'n';
    return c;
}

}  // namespace si
