// Stored AAC samples of one raw data block, and the samples of several blocks that
// files recorded before each block became a sample hold: the player gives the live
// path the ADTS frame the broadcast sent (a header that says how many blocks, and for
// protected blocks the position word the old recording dropped).
#include <gtest/gtest.h>

#include "../record/adts_frames.h"
#include "media/audio/aac/aac_blocks.h"
#include "media/mp4/playback/playback_units.h"

namespace {

using namespace rectest;
using Bytes = std::vector<uint8_t>;

std::vector<Unit> one_block_frames()
{
    const fs::path dir = qvtest::scratch_dir("units_blocks");
    const fs::path aac = dir / "a.aac";
    const auto r = qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=24000 -t 1 "
                               "-ac 2 -c:a aac -b:a 64k -f adts '" +
                               aac.string() + "'");
    EXPECT_EQ(r.status, 0);
    return split_adts(qvtest::read_file(aac), 24000);
}

TEST(PlaybackUnitsBlocks, SamplesBecomeTheFramesTheBroadcastSent)
{
    QV_REQUIRE_TOOL("ffmpeg");
    const std::vector<Unit> one = one_block_frames();
    ASSERT_GE(one.size(), 20u);
    aac::AacBlockFinder finder;
    PlaybackAdts adts;
    adts.profile = 1;
    adts.sfi = 6;  // 24 kHz
    adts.channels = 2;
    adts.blocks = &finder;

    struct Case {
        const char* name;
        int blocks;
        bool protect;
        size_t dropped;  // bytes of the frame the stored sample lacks
    } cases[] = {
        {"one block a sample", 1, false, 7},         {"old: four plain blocks in one sample", 4, false, 7},
        {"old: two plain blocks", 2, false, 7},      {"old: four protected blocks", 4, true, 9},
        {"old: three protected blocks", 3, true, 9}, {"old: two protected blocks", 2, true, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Unit> frames = repack(one, c.blocks, c.protect);
        ASSERT_FALSE(frames.empty());
        for (size_t i = 0; i < frames.size(); ++i) {
            const Bytes& frame = frames[i].bytes;
            const Bytes sample(frame.begin() + long(c.dropped), frame.end());
            Bytes unit;
            ASSERT_TRUE(playback_audio_unit(sample, adts, &unit));
            ASSERT_EQ(unit, frame) << "frame " << i;
        }
    }

    // What cannot be read as blocks gets one header, as before (the decoder conceals it).
    const Bytes junk = {0x12, 0x34, 0x56, 0x78, 0x9A};
    Bytes unit;
    ASSERT_TRUE(playback_audio_unit(junk, adts, &unit));
    ASSERT_EQ(unit.size(), junk.size() + 7);
    EXPECT_EQ(unit[1], 0xF1);
    EXPECT_EQ(unit[6] & 3, 0);
    EXPECT_EQ(Bytes(unit.begin() + 7, unit.end()), junk);
}

}  // namespace
