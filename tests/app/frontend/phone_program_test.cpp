// A call in the running program, headless on the fixture broadcast: the phone's call
// screen is what the screen shows while the call is up, the program sees itself covered
// (it lets the backlight go and pauses its picture) and uncovers when the call ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e_support.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// Pixels of a portrait screenshot within 12 of the colour (RGB) in each component.
int pixels_near(const fs::path& png, int r, int g, int b)
{
    const std::vector<uint8_t> raw = qvtest::png_rgb(png);
    int n = 0;
    for (size_t i = 0; i + 2 < raw.size(); i += 3)
        n += std::abs(raw[i] - r) <= 12 && std::abs(raw[i + 1] - g) <= 12 && std::abs(raw[i + 2] - b) <= 12;
    return n;
}

size_t after(const std::string& output, const std::string& text, size_t from)
{
    return from == std::string::npos ? from : output.find(text, from);
}

TEST(PhoneProgram, ACallShowsTheCallScreenAndCoversTheProgramUntilItEnds)
{
    QV_REQUIRE_TOOL("ffmpeg");
    const fs::path dir = qvtest::scratch_dir("frontend_phone_call");
    fs::remove_all(dir);
    const fs::path root = dir / "phone", out = dir / "out";
    fs::create_directories(root);
    fs::create_directories(out);
    // The trace of the program's shell and the phone (QV_VERBOSE) tells its steps.
    setenv("QV_VERBOSE", "1", 1);
    const e2e::Run run = e2e::run_qv(root, out,
                                     "wait 60000 first picture\nadvance 1000\n"
                                     "phone call incoming\nadvance 1500\n"
                                     // A channel key during the call: the new service's
                                     // panel must not take the backlight while covered.
                                     "remote 2\nadvance 2500\n"
                                     "screenshot " +
                                         (out / "call.png").string() +
                                         "\n"
                                         "phone call end\nadvance 2000\n"
                                         "screenshot " +
                                         (out / "after.png").string() + "\n");
    unsetenv("QV_VERBOSE");
    ASSERT_EQ(run.status, 0) << run.output;
    // The call screen's dark blue fills most of the screen during the call, and none of
    // it is left after.
    const int screen = 480 * 800;
    EXPECT_GT(pixels_near(out / "call.png", 0x1C, 0x2A, 0x3A), screen / 2);
    EXPECT_LT(pixels_near(out / "after.png", 0x1C, 0x2A, 0x3A), screen / 100);
    // Covered once the call screen is in front (the backlight's hold released), then
    // uncovered when the program is the active application again.
    const size_t call = run.output.find("event call incoming");
    ASSERT_NE(call, std::string::npos) << run.output;
    const size_t covered = after(run.output, "[shell] covered", call);
    EXPECT_NE(covered, std::string::npos) << run.output;
    const size_t released = after(run.output, "release requirement bkl1:", covered);
    const size_t end = after(run.output, "event call end", covered);
    EXPECT_LT(released, end) << "the backlight let go during the call";
    const size_t retaken = after(run.output, "power requirement bkl1:", released);
    EXPECT_FALSE(retaken < end) << "the backlight taken again while the call covers the program";
    EXPECT_NE(after(run.output, "[shell] active app: own", end), std::string::npos) << run.output;
    if (!HasFailure())
        fs::remove_all(dir);
}

}  // namespace
