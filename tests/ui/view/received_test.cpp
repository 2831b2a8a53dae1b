// A picture received over the data carousel is saved with the inbox, and shown by the
// viewing screen when the next start tunes its first service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_support.h"

namespace {

using namespace viewtest;

// The colour of one pixel of a PNG (through ffmpeg), as "rrggbb"; empty when unreadable.
std::string pixel_at(const fs::path& png, int x, int y)
{
    const auto c = qvtest::run("ffmpeg -nostdin -v error -i '" + png.string() + "' -vf crop=1:1:" + std::to_string(x) +
                               ":" + std::to_string(y) + " -f rawvideo -pix_fmt rgb24 - | od -An -tx1 | tr -d ' \\n'");
    return c.status == 0 ? c.output : std::string();
}

TEST(ViewProgram, AReceivedPictureIsShownWhenTheNextStartTunes)
{
    QV_REQUIRE_TOOL("ffmpeg");
    const fs::path dir = qvtest::scratch_dir("view_program_received");
    fs::create_directories(dir);
    // The fixture's services and a data service whose carousel carries a picture message.
    const std::vector<uint8_t> scn_bytes = qvtest::read_file(e2e::fixture_dir() / "e2e.scn");
    std::string scn(scn_bytes.begin(), scn_bytes.end());
    scn += "\n[service]\nnumber = 41\ntype = 0xA4\nprovider = QV\nname = QV DATA\npmt_pid = 0x400\n"
           "eit_pf = no\neit_schedule = no\n"
           "[carousel]\npid = 0x401\nblock_size = 512\nrate = 200000\ngroup = mail\n"
           "file = QVMAIL01.jpg gzip name=QVMAIL01.jpg\n";
    for (const char* f : {"news.264", "news.aac", "drama.264", "drama.aac", "radio.aac"})
        fs::create_symlink(e2e::fixture_dir() / f, dir / f);
    qvtest::write_file(dir / "rx.scn", scn);
    ASSERT_EQ(qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:size=320x240 -frames:v 1 '" +
                          (dir / "QVMAIL01.jpg").string() + "'")
                  .status,
              0);
    ASSERT_EQ(qvtest::run("'" + (qvtest::bin_dir() / "tsgen").string() + "' '" + (dir / "rx.scn").string() + "' -o '" +
                          (dir / "rx.ts").string() + "' >/dev/null")
                  .status,
              0);
    // The first start receives the picture; nothing was received before it.
    const e2e::Run first = run_program(dir, dir / "rx.ts", "wait 60000 first picture\nadvance 15000\n");
    ASSERT_EQ(first.status, 0);
    EXPECT_TRUE(e2e::find_line(first.output, "received item shown").text.empty());
    EXPECT_TRUE(fs::exists(dir / "phone" / "Vexa Store" / "QV" / "mail" / "QVMAIL01.jpg"));
    // The next start shows it while the first service is tuned.
    const e2e::Run next = run_program(dir, dir / "rx.ts",
                                      "wait 60000 received item shown\nscreenshot SHOT\n"
                                      "wait 60000 first picture\nadvance 500\n");
    ASSERT_EQ(next.status, 0);
    EXPECT_FALSE(e2e::find_line(next.output, "received item shown").text.empty());
    const std::string rgb = pixel_at(next.out / "saved.png", 240, 400);
    ASSERT_EQ(rgb.size(), 6u) << rgb;
    EXPECT_GT(std::stoi(rgb.substr(0, 2), nullptr, 16), 200) << rgb;
    EXPECT_LT(std::stoi(rgb.substr(2, 2), nullptr, 16), 60) << rgb;
    EXPECT_LT(std::stoi(rgb.substr(4, 2), nullptr, 16), 60) << rgb;
    if (!HasFailure())
        fs::remove_all(dir);
}

}  // namespace
