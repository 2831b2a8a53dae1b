// The engine's records: while a set lives every module reaches it, a later set takes over
// until its end, and what one set was told never shows in the next.
#include <gtest/gtest.h>

#include "broadcast/core/records.h"
#include "broadcast/si/guide_file.h"

namespace {

// Holds addresses, not values, so a comparison tells which set of records the accessors currently
// lead to, whatever the records contain.
struct Reached {
    TuneState* tune;
    MediaControl* media;
    MediaRings* rings;
    StreamParams* stream_params;
    AppState* app;
    si::GuideMarks* guide;
};

Reached reached()
{
    return {&tune_state(), &media_control(), &media_rings(), &stream_params(), &app_state(), &si::guide_marks()};
}

void expect_reaches(const Reached& r, engine::Records& records)
{
    EXPECT_EQ(r.tune, &records.tune);
    EXPECT_EQ(r.media, &records.media);
    EXPECT_EQ(r.rings, &records.rings);
    EXPECT_EQ(r.stream_params, &records.stream_params);
    EXPECT_EQ(r.app, &records.app);
    EXPECT_EQ(r.guide, &records.guide);
}

void expect_same(const Reached& a, const Reached& b)
{
    EXPECT_EQ(a.tune, b.tune);
    EXPECT_EQ(a.media, b.media);
    EXPECT_EQ(a.rings, b.rings);
    EXPECT_EQ(a.stream_params, b.stream_params);
    EXPECT_EQ(a.app, b.app);
    EXPECT_EQ(a.guide, b.guide);
}

TEST(EngineRecords, EachSetIsReachedWhileItLivesAndGivesTheEarlierBack)
{
    // Taken while this test has no set alive: the accessors still return something then, and must
    // return the same objects once both sets are gone.
    const Reached standins = reached();
    {
        engine::Records outer;
        expect_reaches(reached(), outer);
        {
            engine::Records inner;
            expect_reaches(reached(), inner);
        }
        // The end of the inner set must bring back the outer one, not the objects seen before
        // either existed.
        expect_reaches(reached(), outer);
    }
    expect_same(reached(), standins);
}

TEST(EngineRecords, AFreshSetKnowsNothingOfTheLastOne)
{
    {
        // The writes go through the accessors, so they land in this set, each with a value unlike
        // the one expected later. The block ends its life before the second set is built.
        engine::Records first;
        tune_state().mode_flags = kTuneVideo;
        tune_state().current = {7, 0x100, 0x101};
        media_control().state = MEDIA_PLAYING;
        app_state().noDeviceId = 1;
        stream_params().audio.sample_rate = 48000;
        si::guide_changed_flag() = 1;
        si::guide_marks().schedules_receiving = 3;
    }
    engine::Records second;
    EXPECT_EQ(uint8_t(tune_state().mode_flags), 0);
    EXPECT_EQ(tune_state().current.service_number, 0u);
    // This index starts at -1 and not 0, so zero-filling the record would not be enough.
    EXPECT_EQ(tune_state().current_index, -1);
    EXPECT_EQ(media_control().state, uint32_t(MEDIA_IDLE));
    EXPECT_EQ(app_state().noDeviceId.load(), 0u);
    EXPECT_EQ(stream_params().audio.sample_rate, 0u);
    EXPECT_EQ(si::guide_changed_flag(), 0u);
    EXPECT_EQ(si::guide_marks().schedules_receiving, 0u);
}

}  // namespace
