// Every service type's classes, from one table: the list it is filed in, watched or
// listened to, the schedule, the music, recording and alarm classes and the list letter.
#include <gtest/gtest.h>

#include <map>

#include "broadcast/si/service_type.h"

namespace {

struct Row {
    int list, kind;
    bool schedule, music, recordable, alarm_audio;
    char letter;
};

// The listed types; every other type (the data services 0x83-0x85 and 0xA4 among them)
// is in no list, of no kind, keeps its schedule and reads 'n'.
const std::map<int, Row> kListed = {
    //         list kind sched  music  record alarm  letter
    {0x80, {34, 2, true, false, true, false, 'r'}},  {0x86, {34, 2, true, false, false, false, 'n'}},
    {0x81, {35, 1, true, false, true, true, 'r'}},   {0x82, {35, 1, false, true, true, true, 'r'}},
    {0x87, {35, 1, true, false, false, true, 'n'}},  {0x88, {35, 1, false, true, false, true, 'n'}},
    {0xA0, {36, 2, true, false, true, false, 'r'}},  {0xA6, {36, 2, true, false, false, false, 'n'}},
    {0xA1, {36, 1, true, false, true, true, 'r'}},   {0xA2, {36, 1, false, true, true, true, 'r'}},
    {0xA7, {36, 1, true, false, false, true, 'n'}},  {0xA8, {36, 1, false, true, false, true, 'n'}},
    {0xB0, {36, 2, true, false, true, false, 'r'}},  {0xB6, {36, 2, true, false, false, false, 'n'}},
    {0xB1, {36, 1, true, false, true, false, 'r'}},  {0xB2, {36, 1, false, true, true, false, 'r'}},
    {0xB7, {36, 1, true, false, false, true, '\0'}}, {0xB8, {36, 1, false, true, false, true, '\0'}},
};

TEST(ServiceType, EveryTypeIsClassedAsTheTableSays)
{
    for (int type = 0; type < 256; ++type) {
        const auto it = kListed.find(type);
        const Row want = it != kListed.end() ? it->second : Row{0, 0, true, false, false, false, 'n'};
        const si::ServiceClass c = si::service_class(static_cast<uint8_t>(type));
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << type);
        EXPECT_EQ(c.list, want.list);
        EXPECT_EQ(c.kind, want.kind);
        EXPECT_EQ(c.keeps_schedule, want.schedule);
        EXPECT_EQ(c.music, want.music);
        EXPECT_EQ(c.recordable, want.recordable);
        EXPECT_EQ(c.alarm_audio, want.alarm_audio);
        EXPECT_EQ(c.letter, static_cast<uint8_t>(want.letter));
    }
}

}  // namespace
