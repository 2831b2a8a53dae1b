// qv-record on a broadcast whose sound comes in ADTS frames of four raw data blocks
// (HE-AAC grafted by aac-graft, multiplexed by tsgen): the file holds one sample a
// block, which the peer counts and decodes; and what qv-record says it recorded is
// the time the file holds, also when the recording ends early (a disk filled by
// another writer).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "small_broadcast.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// The first number after `key` in `text`, or -1.
double number_after(const std::string& text, const std::string& key)
{
    const auto at = text.find(key);
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size());
}

double probe_value(const fs::path& file, const std::string& args)
{
    auto r = qvtest::run("ffprobe -v error " + args + " -of csv=p=0 " + q(file));
    return r.output.empty() ? -1 : std::atof(r.output.c_str());
}

TEST(RecordToolBlocks, FramesOfFourBlocksAreOneSampleEach)
{
    QV_REQUIRE_TOOL("ffmpeg");
    QV_REQUIRE_TOOL("ffprobe");
    QV_REQUIRE_TOOL("x264");
    const fs::path dir = qvtest::scratch_dir("record_tool_blocks");
    qvtest::make_small_broadcast(dir);
    // The same service with HE-AAC sound, four blocks a frame.
    ASSERT_EQ(qvtest::run((qvtest::bin_dir() / "aac-graft").string() + " " + q(dir / "a.aac") + " " +
                          q(dir / "he.aac") + " --blocks=4")
                  .status,
              0);
    const auto he = qvtest::read_file(dir / "he.aac");
    ASSERT_GE(he.size(), 7u);
    ASSERT_EQ(he[6] & 3, 3) << "frames of four blocks";
    qvtest::write_file(dir / "b.scn",
                       std::string("[multiplex]\nduration = 4\nrate = 1504000\n"
                                   "[service]\nnumber = 5\ntype = 0x80\nname = Five\npmt_pid = 0x100\n"
                                   "video = v.264\nvideo_pid = 0x101\naudio = he.aac\naudio_pid = 0x102\n"));
    ASSERT_EQ(qvtest::run((qvtest::bin_dir() / "tsgen").string() + " " + q(dir / "b.scn") + " -o " + q(dir / "b.ts") +
                          " >/dev/null")
                  .status,
              0);
    const fs::path rec = dir / "rec.mp4";
    auto r = qvtest::run("QV_CLOCK=virtual " + (qvtest::bin_dir() / "qv-record").string() + " --ts " + q(dir / "b.ts") +
                         " --rate 1504000 --service 5 --seconds 3.5 " + q(rec));
    ASSERT_EQ(r.status, 0) << r.output;

    const double blocks = probe_value(rec, "-select_streams a:0 -count_packets -show_entries stream=nb_read_packets");
    const double duration = probe_value(rec, "-select_streams a:0 -show_entries stream=duration");
    // A 24 kHz core: 1024 samples a block.
    EXPECT_GE(blocks, 60);
    EXPECT_NEAR(blocks * 1024 / 24000, duration, 0.01);
    EXPECT_EQ(qvtest::run("ffmpeg -nostdin -v error -i " + q(rec) + " -f null - 2>&1").output, "");
    // Every block decodes to 2048 samples at 48 kHz (the SBR output).
    const fs::path pcm = dir / "rec.pcm";
    ASSERT_EQ(
        qvtest::run("ffmpeg -nostdin -v error -y -i " + q(rec) + " -map 0:a -ac 1 -f s16le " + q(pcm) + " 2>&1").output,
        "");
    EXPECT_EQ(double(fs::file_size(pcm)), blocks * 2048 * 2);
    // The line says what the file holds.
    EXPECT_NEAR(number_after(r.output, " for "), probe_value(rec, "-show_entries format=duration"), 0.051) << r.output;
}

// Writes a file until the disk is full.
void fill_disk(const fs::path& file)
{
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(16 * 1024, 'x');
    while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) {}
    out.close();
    for (std::ofstream tail(file, std::ios::binary | std::ios::app); tail.put('x') && tail.flush();) {}
}

TEST(RecordToolBlocks, ARecordingThatEndsEarlySaysTheTimeKept)
{
    QV_REQUIRE_TOOL("ffmpeg");
    QV_REQUIRE_TOOL("ffprobe");
    QV_REQUIRE_TOOL("x264");
    const fs::path dir = qvtest::scratch_dir("record_tool_kept_time");
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    if (::geteuid() != 0 || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (not root)";
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{disk};
    qvtest::make_small_broadcast(dir);
    // 2 s in (the tool holds there), another writer fills the disk: the recording of
    // 6 s ends there.
    const fs::path rec = disk / "rec.mp4";
    const qvtest::Background tool = qvtest::start_background(
        "env QV_CLOCK=virtual QV_RECORD_HOLD_AT=2 " + (qvtest::bin_dir() / "qv-record").string() + " --ts " +
            q(dir / "t.ts") + " --rate 1504000 --service 5 --seconds 6 " + q(rec),
        dir / "record.out");
    const bool held = qvtest::wait_stopped(tool);
    if (held) {
        fill_disk(disk / "other.bin");
        ::kill(tool.pid, SIGCONT);
    }
    const int status = qvtest::wait_ended(tool);
    const qvtest::CommandResult r{status, qvtest::background_output(tool)};
    ASSERT_TRUE(held) << r.output;
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("disk full"), std::string::npos) << r.output;
    const double said = number_after(r.output, " for ");
    const double kept = probe_value(rec, "-show_entries format=duration");
    ASSERT_GT(kept, 0);
    EXPECT_LT(kept, 5.0);
    EXPECT_NEAR(said, kept, 0.051) << r.output;
}

}  // namespace
