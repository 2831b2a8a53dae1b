/*
 * Decides whether tuning is held back, in a fixed order: test reception, the viewer's admission, a
 * restricted channel, then the rating. The structure form of restriction_check works out the
 * rating verdict and hands over to the three-flag form, so both share one order.
 */
#include "broadcast/si/restriction.h"

#include <atomic>

namespace si {

uint32_t rating_limit(uint32_t level)
{
    switch (level) {
    case 0: return 999;
    case 1: return 18;
    case 2: return 14;
    case 3: return 11;
    // An unlisted level has limit 0, so rating_locked then holds every rated programme.
    default: return 0;
    }
}

bool rating_locked(uint32_t level, uint32_t rating) { return rating != 0 && rating > rating_limit(level); }

TuneHold restriction_check(const RestrictionInput& in)
{
    if (in.test_reception)
        return TuneHold::None;
    return restriction_check(in.restricted, in.admitted, rating_locked(in.rating_level, in.rating));
}

TuneHold restriction_check(bool restricted, bool admitted, bool locked)
{
    if (admitted)
        return TuneHold::None;
    if (restricted)
        return TuneHold::Restricted;
    return locked ? TuneHold::RatingLocked : TuneHold::None;
}

namespace {
std::atomic<bool> g_viewer_admitted{false};
}  // namespace

bool viewer_admitted() { return g_viewer_admitted.load(); }

void set_viewer_admitted(bool admitted) { g_viewer_admitted = admitted; }

// Service 0x12 with mode bits 0x01 and a Restricted hold gives 0x01120200.
uint32_t hold_command_arg(uint32_t service, uint32_t mode_bits, TuneHold hold)
{
    const uint32_t sub = hold == TuneHold::Restricted     ? kHoldRestricted
                         : hold == TuneHold::RatingLocked ? kHoldRatingLocked
                                                          : 0;
    // The service keeps to its byte so that it never spills into the mode bits.
    return (((service & 0xFF) | (mode_bits & 0xFF) << 8) << 16) | sub;
}

}  // namespace si
