#include "broadcast/si/restriction.h"

namespace si {

uint32_t rating_limit(uint32_t level)
{
    switch (level) {
    case 0: return 999;
    case 1: return 18;
    case 2: return 14;
    case 3: return 11;
    default: return 0;
    }
}

bool rating_locked(uint32_t level, uint32_t rating) { return rating != 0 && rating > rating_limit(level); }

TuneHold restriction_check(const RestrictionInput& in)
{
    if (in.test_reception || in.admitted)
        return TuneHold::None;
    if (in.restricted)
        return TuneHold::Restricted;
    return rating_locked(in.rating_level, in.rating) ? TuneHold::RatingLocked : TuneHold::None;
}

uint32_t hold_command_arg(uint32_t service, uint32_t mode_bits, TuneHold hold)
{
    const uint32_t sub = hold == TuneHold::Restricted     ? kHoldRestricted
                         : hold == TuneHold::RatingLocked ? kHoldRatingLocked
                                                          : 0;
    // The service keeps to its byte so that it never spills into the mode bits.
    return (((service & 0xFF) | (mode_bits & 0xFF) << 8) << 16) | sub;
}

}  // namespace si
