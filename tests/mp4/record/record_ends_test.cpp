// How a recording ends by itself: a disk that fails a write ends it as a write
// error (not as a full memory) with a valid file, and a journal that repairs it had
// the program died there; the room the recorder leaves free grows with the disk, so
// a larger disk never gives a shorter recording.
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>

#include "media/mp4/record/record_journal.h"
#include "recorder_fixture.h"

namespace {

using namespace rectest;

// Feeds the source again and again (later in time each round) until the recording
// ends by itself or `rounds` have gone.
void feed_until_it_ends(uint32_t rounds)
{
    const Source& s = source();
    for (uint32_t round = 0; round < rounds && record_status() == kRecordRunning; ++round) {
        std::vector<Unit> again = s.units;
        for (auto& u : again)
            u.time += round * 6000;
        feed(&media_rings().rec, again);
    }
}

TEST_F(Recorder, AWriteErrorEndsTheRecordingWithAValidFileAndSaysNoMemoryFull)
{
    const Source& s = source();
    // The sixth chunk write fails half-way. The call after it (the last chunk of the
    // other medium, as the recording ends) first copies the file and its journal as a
    // crash at that moment would leave them.
    const fs::path crash_copy = root / "crash.mp4";
    fs::path file;
    std::atomic<int> writes{0};
    record_set_chunk_fault([&] {
        const int n = ++writes;
        if (n == 7) {
            fs::copy_file(file, crash_copy);
            fs::copy_file(file.string() + kRecordJournalSuffix, crash_copy.string() + kRecordJournalSuffix);
        }
        return n == 6;
    });
    file = start();
    feed(&media_rings().rec, s.units);
    wait_for_status_change();
    EXPECT_EQ(record_status(), kRecordWriteError);
    EXPECT_EQ(record_stop(0), 1);
    record_set_chunk_fault(nullptr);
    // The screen is told the recording has ended (it finishes it as a stop), not
    // that the memory is full.
    EXPECT_EQ(events(), std::vector<uint32_t>{DMBEVT_RECORD_STOP});

    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.string() + kRecordJournalSuffix));
    const Probe kept = probe(file);
    expect_sound_layout(file, kept);
    EXPECT_EQ(decode_errors(file), "");
    EXPECT_GE(kept.video_frames, 15);
    EXPECT_LT(size_t(kept.video_frames), s.video_units);

    // The journal of the moment after the error repairs the file to the same media.
    ASSERT_TRUE(fs::exists(crash_copy));
    EXPECT_EQ(record_repair_file(crash_copy.string()), RecordRepair::Repaired);
    const Probe repaired = probe(crash_copy);
    expect_sound_layout(crash_copy, repaired);
    EXPECT_EQ(decode_errors(crash_copy), "");
    EXPECT_GE(repaired.video_frames, 15);
    EXPECT_LE(repaired.video_frames, kept.video_frames);
}

// The disk sizes of a table, each a file system of its own holding nothing but the
// recording: the recording stops by the recorder's own reserve (or, on the smallest,
// when the disk is full), and what it keeps never shrinks as the disk grows.
TEST_F(Recorder, MoreFreeSpaceNeverGivesAShorterRecording)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "cannot mount a small file system here (not root)";
    plat::set_disk_free_override(std::nullopt);  // the disk's own free space
    const char* sizes[] = {"2200k", "2600k", "3000k", "3071k", "3072k", "3200k", "3500k", "4m", "5m", "5200k", "6m"};
    uint32_t previous_ms = 0;
    const char* previous = "";
    for (const char* size : sizes) {
        SCOPED_TRACE(size);
        ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()), 0);
        struct Unmount {
            fs::path p;
            ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
        } unmount{folder};
        {
            std::lock_guard lock(g_events_mutex);
            g_events.clear();
        }
        const fs::path file = start();
        feed_until_it_ends(40);
        wait_for_status_change();
        const uint32_t status = record_status();
        EXPECT_TRUE(status == kRecordSizeLimit || status == kRecordSizeLimitSmall) << "status " << status;
        EXPECT_EQ(record_stop(0), 1);
        EXPECT_EQ(events(), std::vector<uint32_t>{DMBEVT_RECORD_MEMORY_FULL});
        const Layout l = read_layout(file);
        ASSERT_EQ(l.rc, 0);
        const uint32_t kept_ms = l.hdr.movie.duration_ms;
        std::printf("disk %s: %.1f s kept, %ju bytes\n", size, kept_ms / 1000.0, uintmax_t(l.file_size));
        EXPECT_GE(kept_ms, previous_ms) << "less kept than on the disk of " << previous;
        previous_ms = kept_ms;
        previous = size;
    }
}

// A recording made to a named file that is there already (the recording tool run
// again): the room of the file it replaces counts as free, so the second recording
// gets the room the first had.
TEST_F(Recorder, AReplacedFileCountsAsFreeSpace)
{
    if (::geteuid() != 0 || ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (not root)";
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{folder};
    plat::set_disk_free_override(std::nullopt);
    const fs::path target = folder / "again.mp4";
    qvtest::write_file(target, std::vector<uint8_t>(2048 * 1024, 0x5A));
    record_set_target_file(target.string());
    RecordRequest req;
    const int started = record_start(&req);
    record_set_target_file("");
    ASSERT_EQ(started, 1);
    record_set_state(RECORD_ACTIVE);
    // 4096 KB: 2048 free and 2048 of the file replaced; less the 1024 KB kept.
    EXPECT_EQ(req.size_limit_kb, 3072u);
    record_stop(0);
}

}  // namespace
