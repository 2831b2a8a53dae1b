// The viewing screen in the real program: headless on the fixture broadcast, a recording
// started and stopped with the record and camera keys, then a capture taken with the
// camera key and picked with the pen. The recording must be an MP4 that ffprobe reads
// with both streams; the capture a JPEG that djpeg decodes to the frame's size. A service
// of a type that may not be recorded answers the record key with its notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "program_support.h"

namespace {

using namespace viewtest;

TEST(ViewProgram, RecordingAndCaptureFromTheKeysAndThePen)
{
    QV_REQUIRE_TOOL("ffprobe");
    QV_REQUIRE_TOOL("djpeg");
    const fs::path dir = qvtest::scratch_dir("view_program");
    const fs::path root = dir / "phone";
    // The fixture's TV services are of the base type 0x80, which may be recorded.
    // The record key once the service plays (a fixed wait would be too short on a
    // busy machine, where the scan and the first picture take longer).
    const std::string script = "wait 60000 first picture\n"
                               "key 196\n"  // record
                               "advance 6000\n"
                               "key 195\n"       // camera while recording: stop
                               "advance 4000\n"  // the notice's 3 s countdown
                               "key 195\n"       // camera: three pictures
                               "advance 1500\n"
                               "tap 100 140\n"  // the first thumbnail
                               "advance 2000\n"
                               "screenshot SHOT\n"
                               "advance 2500\n";
    const e2e::Run run = run_program(dir, e2e::fixture_ts(), script);
    ASSERT_EQ(run.status, 0);
    EXPECT_FALSE(e2e::find_line(run.output, "recording started").text.empty());
    EXPECT_FALSE(e2e::find_line(run.output, "recording kept").text.empty());

    const fs::path qv = root / "Vexa Store" / "QV";
    const auto mp4 = files_with(qv, ".mp4");
    ASSERT_EQ(mp4.size(), 1u);
    const auto probe = qvtest::run("ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 '" +
                                   mp4[0].string() + "'");
    EXPECT_EQ(probe.status, 0) << probe.output;
    EXPECT_NE(probe.output.find("h264,video"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("aac,audio"), std::string::npos) << probe.output;
    const auto duration =
        qvtest::run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + mp4[0].string() + "'");
    const double seconds = std::atof(duration.output.c_str());
    // The keys are 6 s apart. The recorder takes the pictures as they are shown, opens at
    // the first key picture after the record key (the fixture has one every 2 s) and
    // keeps what its writer had taken at the stop: 3.6 s here, never more than the 6 s.
    EXPECT_GE(seconds, 3.4) << duration.output;
    EXPECT_LE(seconds, 6.05) << duration.output;

    const auto img = files_with(qv, ".img");
    ASSERT_EQ(img.size(), 1u);
    EXPECT_NE(img[0].filename().string().find("_0001.img"), std::string::npos) << img[0];
    const auto pnm = qvtest::run("djpeg -pnm '" + img[0].string() + "' | head -c 20 | head -2 | tail -1");
    EXPECT_EQ(pnm.status, 0);
    EXPECT_NE(pnm.output.find("320 240"), std::string::npos) << pnm.output;
    if (!HasFailure())
        fs::remove_all(dir);
}

TEST(ViewProgram, AServiceTypeThatMayNotBeRecordedAnswersTheRecordKeyWithItsNotice)
{
    const fs::path dir = qvtest::scratch_dir("view_program_not_recordable");
    fs::create_directories(dir);
    // The fixture's TV services as type 0x86 (a video type outside the base types).
    const std::vector<uint8_t> scn_bytes = qvtest::read_file(e2e::fixture_dir() / "e2e.scn");
    std::string scn(scn_bytes.begin(), scn_bytes.end());
    for (size_t at; (at = scn.find("type = 0x80")) != std::string::npos;)
        scn.replace(at, 11, "type = 0x86");
    for (const char* f : {"news.264", "news.aac", "drama.264", "drama.aac", "radio.aac"})
        fs::create_symlink(e2e::fixture_dir() / f, dir / f);
    qvtest::write_file(dir / "view.scn", scn);
    ASSERT_EQ(qvtest::run("'" + (qvtest::bin_dir() / "tsgen").string() + "' '" + (dir / "view.scn").string() +
                          "' -o '" + (dir / "view.ts").string() + "' >/dev/null")
                  .status,
              0);
    const e2e::Run run = run_program(dir, dir / "view.ts",
                                     "wait 60000 first picture\n"
                                     "key 196\n"         // record
                                     "advance 4000\n");  // the notice closes itself
    ASSERT_EQ(run.status, 0);
    EXPECT_FALSE(e2e::find_line(run.output, "popup 0xB001").text.empty());
    EXPECT_TRUE(e2e::find_line(run.output, "recording started").text.empty());
    EXPECT_TRUE(files_with(dir / "phone" / "Vexa Store" / "QV", ".mp4").empty());
    if (!HasFailure())
        fs::remove_all(dir);
}

}  // namespace
