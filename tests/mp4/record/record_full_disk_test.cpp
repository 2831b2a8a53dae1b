// A full disk, on small file systems of their own mounted under the storage folder
// (needs the right to mount: skipped, visibly, elsewhere). Whoever fills the disk, the
// recording ends with the storage-full notice and a valid file of what was written:
// the room for the movie header was kept before it was needed.
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include "media/mp4/record/record_journal.h"
#include "recorder_fixture.h"
#include "small_broadcast.h"

namespace {

using namespace rectest;

// Mounts a tmpfs of `size` on the folder for the scope.
struct SmallDisk {
    fs::path at;
    bool mounted = false;
    SmallDisk(const fs::path& folder, const std::string& size) : at(folder)
    {
        mounted = ::geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(at.c_str(), MNT_DETACH);
    }
};

// Writes a file until the disk is full; the bytes written.
uint64_t fill_disk(const fs::path& file)
{
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(16 * 1024, 'x');
    uint64_t n = 0;
    while (out.write(block.data(), std::streamsize(block.size())) && out.flush())
        n += block.size();
    out.close();
    // What is left is less than a block: take it byte by byte.
    for (std::ofstream tail(file, std::ios::binary | std::ios::app); tail.put('x') && tail.flush();)
        ++n;
    return n;
}

TEST_F(Recorder, AFullDiskKeepsWhatWasWritten)
{
    // A small file system of its own under the folder (needs the right to mount).
    QV_REQUIRE(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=48k") == 0, "the right to mount a tmpfs");
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount(p.c_str()); }
    } unmount{folder};
    fs::path file = start();
    rectest::feed(&media_rings().rec, source().units);
    wait_for_status_change();
    EXPECT_EQ(record_status(), kRecordSizeLimit);  // the storage-full notice
    EXPECT_EQ(record_stop(0), 1);
    EXPECT_EQ(events(), std::vector<uint32_t>{0x1015});
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(decode_errors(file), "");
    Probe p = probe(file);
    expect_sound_layout(file, p);
    EXPECT_EQ(p.video_frames, 15);  // the first video chunk: the second does not fit beside the header
    // The copy elsewhere keeps the finding after the unmount.
    fs::copy_file(file, root / "full.mp4");
}

TEST_F(Recorder, ADiskFilledByAnotherWriterEndsTheRecordingWithAValidFile)
{
    // Real free space only: 8 MB, so the recording's own size limit (free space less
    // 3 MB) is far away.
    plat::set_disk_free_override(std::nullopt);
    SmallDisk disk(folder, "8m");
    QV_REQUIRE(disk.mounted, "the right to mount a tmpfs");
    const Source& s = source();
    fs::path file = start();
    const size_t half = s.units.size() / 2;
    feed(&media_rings().rec, s.units, 0, half);
    ASSERT_EQ(record_status(), kRecordRunning);
    const uint32_t written = record_file_size();
    EXPECT_GT(written, 40u);
    // Another writer takes every free byte; the recording goes on taking units (the
    // source again and again, later in time) until it ends by itself.
    EXPECT_GT(fill_disk(folder / "other.bin"), 1000000u);
    feed(&media_rings().rec, s.units, half);
    size_t fed = s.units.size();
    for (uint32_t round = 1; round < 40 && record_status() == kRecordRunning; ++round) {
        std::vector<Unit> again = s.units;
        for (auto& u : again)
            u.time += round * 6000;
        feed(&media_rings().rec, again);
        fed += again.size();
    }
    wait_for_status_change();
    EXPECT_EQ(record_status(), kRecordSizeLimit);
    EXPECT_EQ(record_stop(0), 1);
    EXPECT_EQ(events(), std::vector<uint32_t>{0x1015});
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.string() + ".jnl"));
    EXPECT_GE(fs::file_size(file), written);
    EXPECT_EQ(decode_errors(file), "");
    Probe p = probe(file);
    expect_sound_layout(file, p);
    // Every chunk written before the disk filled is in the file (a chunk is 15
    // pictures; the pending ones of each medium may be lost).
    size_t fed_video = 0;
    for (size_t i = 0; i < half; ++i)
        fed_video += s.units[i].video();
    EXPECT_GE(p.video_frames, long(fed_video) - 15);
    EXPECT_LT(size_t(p.video_frames) + size_t(p.audio_frames), fed);
}

TEST(RecordTool, AFullDiskSaysSoAndKeepsAValidFile)
{
    QV_REQUIRE_TOOL("ffmpeg");
    QV_REQUIRE_TOOL("x264");
    const fs::path dir = qvtest::scratch_dir("record_tool_full_disk");
    const fs::path disk_dir = dir / "disk";
    fs::create_directories(disk_dir);
    SmallDisk disk(disk_dir, "4m");
    QV_REQUIRE(disk.mounted, "the right to mount a tmpfs");
    qvtest::make_small_broadcast(dir);
    // qv-record writes into the small disk; 2.5 s in (the tool holds there), another
    // writer fills it.
    const fs::path rec = disk_dir / "rec.mp4";
    const qvtest::Background tool = qvtest::start_background(
        "env QV_CLOCK=virtual QV_RECORD_HOLD_AT=2.5 " + (qvtest::bin_dir() / "qv-record").string() + " --ts " +
            q(dir / "t.ts") + " --rate 1504000 --service 5 --seconds 6 " + q(rec),
        dir / "record.out");
    const bool held = qvtest::wait_stopped(tool);
    if (held) {
        fill_disk(disk_dir / "other.bin");
        ::kill(tool.pid, SIGCONT);
    }
    const int status = qvtest::wait_ended(tool);
    const qvtest::CommandResult r{status, qvtest::background_output(tool)};
    ASSERT_TRUE(held) << r.output;
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("disk full"), std::string::npos) << r.output;
    ASSERT_TRUE(fs::exists(rec)) << r.output;
    EXPECT_FALSE(fs::exists(rec.string() + ".jnl"));
    EXPECT_EQ(qvtest::run("ffmpeg -nostdin -v error -i " + q(rec) + " -f null - 2>&1").output, "");
    auto frames = qvtest::run("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                              "stream=nb_read_packets -of csv=p=0 " +
                              q(rec));
    EXPECT_GE(std::atol(frames.output.c_str()), 10) << r.output;
}

}  // namespace
