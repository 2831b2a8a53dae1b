// The viewing-rating and restriction check: which channel is tuned and which is held back
// for the viewer, and the hold as the main window receives it.
#include <gtest/gtest.h>

#include "broadcast/si/restriction.h"

namespace {

using si::TuneHold;

// The rows stand on both sides of each level's limit: level 1 admits 18 and locks 19, level 2
// turns at 14/15, level 3 at 11/12, level 7 at 0/1. Level 0 still has a ceiling, admitting 999 and
// locking 1000.
TEST(Restriction, RatingLimitByLevel)
{
    struct Case {
        uint32_t level, rating;
        bool locked;
    } cases[] = {
        {2, 15, true},  {2, 14, false}, {0, 19, false}, {0, 999, false}, {0, 1000, true}, {1, 19, true},
        {1, 18, false}, {3, 12, true},  {3, 11, false}, {7, 1, true},    {7, 0, false},   {2, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(si::rating_locked(c.level, c.rating), c.locked) << "level " << c.level << " rating " << c.rating;
}

// Rows where several conditions hold fix the precedence: test reception or an admitted viewer
// gives None, then a restriction outranks a rating above the limit.
TEST(Restriction, WhatIsHeldBack)
{
    struct Case {
        const char* what;
        // Initialised by position: test reception, restricted, admitted, level, rating.
        si::RestrictionInput in;
        TuneHold hold;
    } cases[] = {
        {"unrated, unrestricted", {false, false, false, 3, 0}, TuneHold::None},
        {"under the limit", {false, false, false, 2, 14}, TuneHold::None},
        {"above the limit", {false, false, false, 2, 15}, TuneHold::RatingLocked},
        {"no limit", {false, false, false, 0, 19}, TuneHold::None},
        {"restricted without a rating", {false, true, false, 0, 0}, TuneHold::Restricted},
        {"restricted and above the limit", {false, true, false, 2, 19}, TuneHold::Restricted},
        {"admitted above the limit", {false, false, true, 2, 19}, TuneHold::None},
        {"admitted restricted", {false, true, true, 0, 0}, TuneHold::None},
        {"test reception", {true, true, false, 2, 19}, TuneHold::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(si::restriction_check(c.in), c.hold) << c.what;
}

TEST(Restriction, HoldArgumentKeepsTheServiceInItsByte)
{
    // From the top byte down: mode, service, hold code (RatingLocked 1, Restricted 2), zero;
    // service 12 in mode 2 gives 02, 0C, 01, 00.
    EXPECT_EQ(si::hold_command_arg(12, 2, TuneHold::RatingLocked), 0x020C0100u);
    EXPECT_EQ(si::hold_command_arg(21, 1, TuneHold::Restricted), 0x01150200u);
    EXPECT_EQ(si::hold_command_arg(255, 2, TuneHold::Restricted), 0x02FF0200u);
    // A service number above one byte does not spill into the mode bits.
    EXPECT_EQ(si::hold_command_arg(0x1FF, 1, TuneHold::RatingLocked) >> 24, 1u);
    // Mode 2 leaves bit 24 clear, so a ninth service bit spilling over would turn the top byte
    // into 03.
    EXPECT_EQ(si::hold_command_arg(0x1FF, 2, TuneHold::RatingLocked), 0x02FF0100u);
}

}  // namespace
