#include <gtest/gtest.h>

#include <string>

#include "shell/cmdline.h"

namespace {

TEST(CommandLine, Table)
{
    struct Case {
        const char16_t* line;
        int result;
        int alarm;
    };
    const Case cases[] = {
        {u"", 0, 0},
        {u"-k205_sdmb", 1, 0},
        {u"-k205_sdmX", 1, 0},  // 9-character prefix
        {u"-k205_sd", 0, 0},
        {u"-k205_sdmb -alarm 7", 1, 7},
        {u"-alar 12\t-k205_sdmb", 1, 12},
        {u"-k205_sdmb -alarm", 1, 0},     // no number
        {u"a  -k205_sdmb", 1, 0},         // an empty token between two blanks
        {u"a b c d e -k205_sdmb", 0, 0},  // sixth token never read
        {u"-k205_sdmb x/y", 0, 0},        // one bad character rejects the whole line
        {u"-k205_sdmb\u00e9", 0, 0},
        {u"-k205_sdmb -alarm 12ab", 1, 12},
        {u"-k205_sdmbaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 1, 0},  // 40 characters: cut, not overflowed
        {u"-alarm 5 -alarm", 0, 5},
    };
    for (const Case& c : cases) {
        LaunchOptions o;
        EXPECT_EQ(parse_command_line(c.line, &o), c.result)
            << std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line));
        EXPECT_EQ(o.alarm_service_id, c.alarm);
        EXPECT_EQ(o.launch_mode, static_cast<uint32_t>(c.result));
    }
    EXPECT_EQ(parse_command_line(nullptr, nullptr), 0);
}

}  // namespace
