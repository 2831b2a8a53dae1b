// Whether a channel may be tuned now or is held back for the viewer: the viewing-rating
// limit of the user's settings against the age the present programme is rated for, and
// the channels the broadcast restricts. A pure decision over what the engine knows of the
// channel and what the viewer has already answered; the caller carries it out (tunes, or
// posts the hold to the main window, whose viewing screen asks the viewer).
#pragma once

#include <cstdint>

namespace si {

// Sub-commands of DMBEVT_PLAYER_COMMAND that report a hold.
inline constexpr uint32_t kHoldRatingLocked = 0x100;
inline constexpr uint32_t kHoldRestricted = 0x200;

// The highest age a level lets through: 0 no limit (999), 1 18, 2 14, 3 11, any other 0.
uint32_t rating_limit(uint32_t level);

// Whether a programme rated for this age (0 not rated) is above the level's limit.
bool rating_locked(uint32_t level, uint32_t rating);

enum class TuneHold : uint8_t {
    None,          // tune
    RatingLocked,  // the present programme is above the rating limit
    Restricted,    // the broadcast restricts the channel
};

struct RestrictionInput {
    bool test_reception = false;  // fixed-channel reception without a device identity
    bool restricted = false;      // the channel's store flag
    bool admitted = false;        // the viewer has entered the code
    uint32_t rating_level = 0;    // the settings word
    uint32_t rating = 0;          // the present programme's age; 0 not rated or no guide
};

// Test reception and an admitted viewer hold nothing back; a restricted channel is held
// whatever its programme's rating.
TuneHold restriction_check(const RestrictionInput& in);

// The same decision where the programme's rating was already weighed against the level
// (rating_locked) by whoever keeps the present programme.
TuneHold restriction_check(bool restricted, bool admitted, bool rating_locked);

// The viewer's answer, kept by the engine for the run: the code for restricted and rated
// channels was entered (the viewing screen records it when the viewer answers the hold).
// Once admitted, nothing is held back until it is cleared.
bool viewer_admitted();
void set_viewer_admitted(bool admitted);

// The argument of DMBEVT_PLAYER_COMMAND that reports a hold: the service in bits 16-23,
// its mode bits in 24-31, the sub-command below (None gives the bare service and mode).
uint32_t hold_command_arg(uint32_t service, uint32_t mode_bits, TuneHold hold);

}  // namespace si
