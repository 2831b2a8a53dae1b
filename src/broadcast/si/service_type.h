// What the receiver makes of a service from its service_type: the list it is filed in,
// whether it is watched or listened to, and the finer classes the lists, the guide, the
// recorder and the alarm ask about. Every question about a service's type is answered
// here; the list, kind and schedule rules underneath are service_list, service_kind and
// type_keeps_schedule (scan.h).
#pragma once

#include <cstdint>

namespace si {

struct ServiceClass {
    uint8_t list = 0;             // 34 TV, 35 radio, 36 second group, 0 in no list
    uint8_t kind = 0;             // 2 a video service, 1 audio only, 0 neither
    bool keeps_schedule = false;  // may take a schedule slot
    bool music = false;           // a listed type without a schedule: song and artist instead
    bool recordable = false;      // the base types 0x80-0x82, 0xA0-0xA2, 0xB0-0xB2
    bool alarm_audio = false;     // tuned as an audio service by the alarm (kind 1 but 0xB1, 0xB2)
    uint8_t letter = 0;           // in the lists: 'r' for the base types, 0 for 0xB7/0xB8, else 'n'
};

ServiceClass service_class(uint8_t type);

}  // namespace si
