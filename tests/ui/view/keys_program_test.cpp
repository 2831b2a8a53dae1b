// Held remote keys and the control bar's volume slider in the running program, headless
// on the fixture broadcast: what the person is left with is read back from the settings
// file (the volume) and the progress lines (the services tuned).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_support.h"

namespace {

using namespace viewtest;

// The volume kept in the settings file (EPGSetting.dat), -1 when there is none.
int kept_volume(const fs::path& dir)
{
    const std::vector<uint8_t> b = qvtest::read_file(dir / "phone" / "Vexa Store" / "QV" / "EPGSetting.dat");
    if (b.size() != 833)
        return -1;
    return int(b[821] | b[822] << 8 | b[823] << 16 | uint32_t(b[824]) << 24);
}

int lines_with(const std::string& output, const std::string& prefix)
{
    int n = 0;
    while (!e2e::find_line(output, prefix, n).text.empty())
        ++n;
    return n;
}

// The volume overlay that a held remote volume key opens goes on stepping while the key
// is held (every 300 ms after the first long press): four seconds from any level reach
// the bottom. A slider dragged straight along the control bar's volume bar, with no
// wavering, moves the level to where it is let go: the low end mutes.
TEST(ViewKeysProgram, AHeldVolumeKeyAndAStraightDragReachTheBottom)
{
    struct Case {
        const char* name;
        const char* steps;
    } cases[] = {
        {"held remote volume down", "remote 5 down\nadvance 4000\nremote 5 up\nadvance 500\n"},
        {"straight drag to the bar's low end",
         "tap 240 400\nadvance 400\n"  // the control bar
         "pen down 119 400\nadvance 50\npen move 119 340\nadvance 50\npen move 119 280\nadvance 50\n"
         "pen move 119 220\nadvance 50\npen move 119 196\nadvance 50\npen up 119 196\nadvance 500\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = qvtest::scratch_dir("view_keys_volume");
        fs::remove_all(dir);
        const e2e::Run run = run_program(dir, e2e::fixture_ts(), std::string("wait 60000 first picture\n") + c.steps);
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(kept_volume(dir), 0);
        if (!HasFailure())
            fs::remove_all(dir);
    }
}

// Holding the remote's next key switches the channel list once for the whole hold, and
// its release does not step the channel as well: one service tuned after the first.
TEST(ViewKeysProgram, AHeldChannelKeySwitchesTheListOnce)
{
    const fs::path dir = qvtest::scratch_dir("view_keys_channel");
    fs::remove_all(dir);
    const e2e::Run run = run_program(dir, e2e::fixture_ts(),
                                     "wait 60000 first picture\nadvance 500\n"
                                     "remote 2 down\nadvance 2500\nremote 2 up\nadvance 2000\n");
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(lines_with(run.output, "service tuned"), 2) << run.output;
    const e2e::Line first = e2e::find_line(run.output, "service tuned", 0),
                    second = e2e::find_line(run.output, "service tuned", 1);
    EXPECT_NE(first.text, second.text);
    if (!HasFailure())
        fs::remove_all(dir);
}

}  // namespace
