// Recordings cut off by a kill are repaired from their journal: the recorder runs in a
// child process that is killed (SIGKILL) at points spread over the recording; each
// repaired file is read by ffprobe, decodes in ffmpeg without an error message
// (`ffmpeg -v error -i F -f null -`), opens in our two readers and keeps all but the
// last second. A journal cut anywhere rebuilds only chunks that lie whole in the file.
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "media/mp4/reader/mp4_reader.h"
#include "media/mp4/record/record_journal.h"
#include "recorder_fixture.h"

namespace {

using namespace rectest;

// What the child tells the parent through shared memory.
struct Progress {
    std::atomic<uint32_t> taken_ms{0};  // time of the last unit the writer has taken
    std::atomic<uint32_t> units{0};
};

// The child: records the source a few units at a time (each batch is taken before
// the next is put) and tells the parent through `told` after each batch, then waits to
// be killed.
[[noreturn]] void record_until_killed(const fs::path& root, Progress* progress, int told)
{
    // The parent's clock, as the fork copied it, counts the parent's threads: the child
    // runs on a driven clock of its own.
    plat::clock_thread_exit();
    static plat::VirtualClock own(1000, plat::local_time());
    own.set_driven(true);
    plat::set_clock(&own);
    plat::clock_thread_enter(plat::clock_counted_thread());
    plat::set_phone_root(root.string());
    RecordRequest req;
    if (record_start(&req) != 1)
        _exit(3);
    record_set_state(RECORD_ACTIVE);
    const auto& units = source().units;
    for (size_t i = 0; i < units.size();) {
        for (size_t end = std::min(i + 4, units.size()); i < end; ++i) {
            put_unit(&media_rings().rec, units[i]);
        }
        AccessUnitHeader h{};
        while (ring_peek_header(&h, &media_rings().rec) != 0)
            plat::sleep_ms(1);
        progress->taken_ms.store(units[i - 1].time);
        progress->units.store(uint32_t(i));
        const uint32_t taken = units[i - 1].time;
        if (::write(told, &taken, sizeof taken) != sizeof taken)
            _exit(4);
    }
    for (;;)
        ::pause();
}

// Forks the recording child; kill_when_taken() ends it.
struct Child {
    pid_t pid = -1;
    int told = -1;  // the pipe's end the child writes to after each batch
};

Child start_child(const fs::path& root, Progress* progress)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        record_until_killed(root, progress, fds[1]);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// Waits until the child's writer has taken the units up to `at` ms, then kills the
// child; its wait status. Gives up waiting when the child has told nothing for 30 s
// (it ended or hangs).
int kill_when_taken(const Child& c, const Progress* progress, uint32_t at)
{
    if (c.pid <= 0)
        return -1;  // never fork()'s -1: that would signal every process
    while (progress->taken_ms.load() < at) {
        pollfd told{c.told, POLLIN, 0};
        uint32_t taken = 0;
        if (::poll(&told, 1, 30000) <= 0 || ::read(c.told, &taken, sizeof taken) != sizeof taken)
            break;
    }
    ::kill(c.pid, SIGKILL);
    int wstatus = 0;
    ::waitpid(c.pid, &wstatus, 0);
    ::close(c.told);
    return wstatus;
}

struct ReaderCheck {
    int open_rc = -1, header_rc = -1;
    uint32_t frames = 0;
};

// Our two readers: the MP4 reader reads every picture, the player's header reader
// reads the tables.
ReaderCheck read_with_ours(const fs::path& p)
{
    ReaderCheck c;
    mp4io::Stream* s = mp4io::open_host_file(p.string());
    if (!s)
        return c;
    Mp4Reader* r = nullptr;
    c.open_rc = mp4r_open_stream(s, u"f.mp4", &r);
    if (c.open_rc == 0) {
        std::vector<uint8_t> buffer(1 << 20);
        uint32_t size = 0, ts = 0, dur = 0, sync = 0;
        while (mp4r_read_video_frame(r, buffer.data(), uint32_t(buffer.size()), &size, &ts, &dur, &sync) == 0)
            ++c.frames;
    }
    mp4r_close(r);
    mp4io::close(s);
    Layout l = read_layout(p);
    c.header_rc = l.rc;
    return c;
}

fs::path only_recording(const fs::path& folder)
{
    fs::path found;
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".mp4")
            found = e.path();
    return found;
}

TEST_F(Recorder, KilledRecordingsAreRepairedWithAtMostASecondLost)
{
    const Source& s = source();
    ASSERT_GT(s.units.size(), 200u);
    auto* progress = static_cast<Progress*>(
        ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(progress, MAP_FAILED);
    double worst_loss = 0;
    const auto source_md5s = frame_md5s("-i " + q(s.h264));
    // From just past the first whole audio chunk (48 frames, 2 s at 24 kHz) to the end.
    for (uint32_t kill_at : {2200u, 2900u, 3600u, 4300u, 5000u, 5800u}) {
        SCOPED_TRACE("killed at " + std::to_string(kill_at) + " ms");
        new (progress) Progress;
        const fs::path run_root = root / ("kill_" + std::to_string(kill_at));
        fs::create_directories(run_root / "Vexa Store" / "QV");
        const Child child = start_child(run_root, progress);
        ASSERT_GE(child.pid, 0);
        const int wstatus = kill_when_taken(child, progress, kill_at);
        ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the child ended by itself: " << wstatus;
        const uint32_t taken = progress->taken_ms.load();
        ASSERT_GE(taken, kill_at);

        const fs::path file = only_recording(run_root / "Vexa Store" / "QV");
        ASSERT_FALSE(file.empty());
        ASSERT_TRUE(fs::exists(file.string() + ".jnl"));
        EXPECT_NE(qvtest::run("ffprobe -v error " + q(file) + " 2>&1").output, "");  // cut off: unreadable
        ASSERT_EQ(record_repair_file(file.string()), RecordRepair::Repaired);
        EXPECT_FALSE(fs::exists(file.string() + ".jnl"));

        const Probe p = probe(file);
        EXPECT_EQ(p.errors, "");
        std::vector<std::string> got;
        EXPECT_EQ(decode_errors(file, &got), "");
        expect_sound_layout(file, p);
        EXPECT_EQ(p.video_codec, "h264");
        EXPECT_EQ(p.audio_codec, "aac");
        const ReaderCheck ours = read_with_ours(file);
        EXPECT_EQ(ours.open_rc, 0);
        EXPECT_EQ(ours.header_rc, 0);
        EXPECT_EQ(long(ours.frames), p.video_frames);
        // What was taken before the kill is in the file, but for the last second (the
        // chunk being filled: 15 pictures) and the unit the writer had in hand.
        const double loss = taken / 1000.0 - p.duration;
        worst_loss = std::max(worst_loss, loss);
        EXPECT_LE(loss, 1.0 + 0.067) << "file " << p.duration << " s, taken " << taken << " ms";
        // The decoded pictures are the source's first ones.
        auto want = source_md5s;
        ASSERT_LE(got.size(), want.size());
        want.resize(got.size());
        EXPECT_EQ(got, want);
        // A second repair finds it complete.
        EXPECT_EQ(record_repair_file(file.string()), RecordRepair::Complete);
    }
    std::printf("worst loss after a kill: %.3f s\n", worst_loss);
    ::munmap(progress, sizeof(Progress));
}

// The journal and file of a recording killed mid-way, kept for the cases below.
struct Killed {
    std::vector<uint8_t> file, journal;
};

const Killed& killed_recording()
{
    static Killed k = [] {
        Killed out;
        const fs::path dir = qvtest::scratch_dir("repair_killed_source");
        fs::create_directories(dir / "Vexa Store" / "QV");
        auto* progress = static_cast<Progress*>(
            ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        new (progress) Progress;
        plat::set_disk_free_override(uint64_t(1) << 32);
        kill_when_taken(start_child(dir, progress), progress, 4500);
        ::munmap(progress, sizeof(Progress));
        const fs::path file = only_recording(dir / "Vexa Store" / "QV");
        out.file = qvtest::read_file(file);
        out.journal = qvtest::read_file(file.string() + ".jnl");
        return out;
    }();
    return k;
}

// A journal cut at any byte, or a file cut shorter than its journal says, gives the
// tables of the chunks that lie whole in the file, in order; never more.
TEST_F(Recorder, AJournalCutAnywhereRebuildsOnlyWholeChunks)
{
    const Killed& k = killed_recording();
    ASSERT_GT(k.journal.size(), 200u);
    RecordJournalContents whole;
    ASSERT_TRUE(record_journal_read(k.journal.data(), k.journal.size(), k.file.size(), &whole));
    ASSERT_GE(whole.chunks, 6u);
    EXPECT_LE(whole.data_end, k.file.size());
    size_t last_chunks = 0;
    for (size_t cut = 0; cut <= k.journal.size(); ++cut) {
        RecordJournalContents c;
        const bool ok = record_journal_read(k.journal.data(), cut, k.file.size(), &c);
        ASSERT_EQ(ok, cut >= kRecordJournalHeadSize) << cut;
        ASSERT_GE(c.chunks, last_chunks) << cut;
        ASSERT_LE(c.chunks, whole.chunks) << cut;
        last_chunks = c.chunks;
        const RecordTables& t = c.tables;
        ASSERT_EQ(c.data_end, kRecordHeadSize + t.video.bytes + t.audio.bytes) << cut;
        if (!t.audio.sizes.empty() && !t.video.sizes.empty()) {
            // The room kept for the header while recording is enough for it.
            const size_t moov = record_build_moov(t).size();
            ASSERT_GT(moov, 0u) << cut;
            ASSERT_LE(moov, record_moov_bound(t)) << cut;
        }
    }
    EXPECT_EQ(last_chunks, whole.chunks);
    // The file cut inside its last chunk: that chunk is left out.
    for (uint64_t short_by : {uint64_t(1), whole.data_end - whole.tables.audio.chunk_offsets.back()}) {
        RecordJournalContents c;
        ASSERT_TRUE(record_journal_read(k.journal.data(), k.journal.size(), whole.data_end - short_by, &c));
        EXPECT_LT(c.chunks, whole.chunks);
        EXPECT_LE(c.data_end, whole.data_end - short_by);
    }
    // A chunk whose bytes the disk did not keep (zeros where the journal says a chunk
    // is) ends the reading there, when the chunks' bytes are checked.
    std::vector<uint8_t> lost = k.file;
    const uint64_t last = std::max(whole.tables.video.chunk_offsets.back(), whole.tables.audio.chunk_offsets.back());
    std::fill(lost.begin() + long(last), lost.begin() + long(whole.data_end), 0);
    auto probe = [&](uint64_t offset, uint64_t size, uint32_t check) {
        return record_chunk_check(lost.data() + offset, size) == check;
    };
    {
        RecordJournalContents c;
        ASSERT_TRUE(record_journal_read(k.journal.data(), k.journal.size(), lost.size(), &c, probe));
        EXPECT_EQ(c.chunks, whole.chunks - 1);
        EXPECT_EQ(c.data_end, last);
    }
    // Chunks follow one another in the file: a record whose chunk leaves a gap after the
    // last one (or overlaps it) ends the reading there. Two video chunks of the
    // recording's tables, the second written right after the first or 4 bytes on.
    {
        const RecordTables& t = whole.tables;
        ASSERT_GE(t.video.chunk_samples.size(), 2u);
        const size_t n0 = t.video.chunk_samples[0], n1 = t.video.chunk_samples[1];
        uint64_t bytes0 = 0, bytes1 = 0;
        for (size_t i = 0; i < n0 + n1; ++i)
            (i < n0 ? bytes0 : bytes1) += t.video.sizes[i];
        for (const int64_t shift : {0, 4, -4}) {
            SCOPED_TRACE(shift);
            std::vector<uint8_t> j = record_journal_head();
            const auto add = [&j](const std::vector<uint8_t>& r) { j.insert(j.end(), r.begin(), r.end()); };
            add(record_journal_config(t));
            add(record_journal_chunk(t, true, uint32_t(kRecordHeadSize), 0, n0, k.file.data() + kRecordHeadSize,
                                     size_t(bytes0)));
            const uint64_t second = kRecordHeadSize + bytes0 + uint64_t(shift);
            add(record_journal_chunk(t, true, uint32_t(second), n0, n1, k.file.data() + second, size_t(bytes1)));
            RecordJournalContents c;
            ASSERT_TRUE(record_journal_read(j.data(), j.size(), k.file.size(), &c));
            EXPECT_EQ(c.chunks, shift == 0 ? 2u : 1u);
            EXPECT_EQ(c.data_end, kRecordHeadSize + bytes0 + (shift == 0 ? bytes1 : 0));
        }
    }
    // A flipped byte in a record ends the reading there.
    std::vector<uint8_t> bad = k.journal;
    bad[bad.size() / 2] ^= 0x40;
    RecordJournalContents c;
    ASSERT_TRUE(record_journal_read(bad.data(), bad.size(), k.file.size(), &c));
    EXPECT_LT(c.chunks, whole.chunks);
}

TEST_F(Recorder, RepairOutcomes)
{
    const Killed& k = killed_recording();
    const std::vector<uint8_t> head = record_journal_head();
    const struct {
        const char* name;
        std::vector<uint8_t> file, journal;
        bool with_journal;
        RecordRepair want;
        bool file_kept;
    } cases[] = {
        {"cut off", k.file, k.journal, true, RecordRepair::Repaired, true},
        {"nothing whole recorded", {k.file.begin(), k.file.begin() + 40}, head, true, RecordRepair::Damaged, true},
        {"not a journal", k.file, {'n', 'o', 'p', 'e', 0, 0, 0, 1}, true, RecordRepair::Damaged, true},
        {"no journal", k.file, {}, false, RecordRepair::Damaged, true},
        {"a file of other bytes", std::vector<uint8_t>(5000, 0x33), k.journal, true, RecordRepair::Damaged, true},
        {"other bytes where the chunks are",
         [&] {
             std::vector<uint8_t> f = k.file;
             std::fill(f.begin() + 40, f.end(), 0x33);
             return f;
         }(),
         k.journal, true, RecordRepair::Damaged, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / (std::string(c.name) + ".mp4");
        qvtest::write_file(file, c.file);
        if (c.with_journal)
            qvtest::write_file(file.string() + ".jnl", c.journal);
        EXPECT_EQ(record_repair_file(file.string()), c.want);
        EXPECT_EQ(fs::exists(file), c.file_kept);
        EXPECT_FALSE(fs::exists(file.string() + ".jnl"));
        if (c.want == RecordRepair::Repaired) {
            EXPECT_TRUE(record_file_complete(file.string()));
            const std::vector<uint8_t> repaired = qvtest::read_file(file);
            // A journal left over beside a complete file changes nothing.
            qvtest::write_file(file.string() + ".jnl", c.journal);
            EXPECT_EQ(record_repair_file(file.string()), RecordRepair::Complete);
            EXPECT_EQ(qvtest::read_file(file), repaired);
            EXPECT_FALSE(fs::exists(file.string() + ".jnl"));
        }
    }
    // A journal alone.
    qvtest::write_file(folder / "alone.mp4.jnl", k.journal);
    EXPECT_EQ(record_repair_file((folder / "alone.mp4").string()), RecordRepair::NoFile);
    EXPECT_FALSE(fs::exists(folder / "alone.mp4.jnl"));

    // At the start, every recording of the storage folder with a journal is repaired.
    qvtest::write_file(folder / "a.mp4", k.file);
    qvtest::write_file(folder / "a.mp4.jnl", k.journal);
    qvtest::write_file(folder / "b.mp4", k.file);
    qvtest::write_file(folder / "b.mp4.jnl", k.journal);
    // One whose journal holds nothing: kept as it is.
    qvtest::write_file(folder / "c.mp4", k.file);
    qvtest::write_file(folder / "c.mp4.jnl", std::vector<uint8_t>{});
    testing::internal::CaptureStderr();
    EXPECT_EQ(record_repair_folder(), 2);
    const std::string said = testing::internal::GetCapturedStderr();
    for (const char* n : {"a.mp4", "b.mp4"}) {
        EXPECT_TRUE(record_file_complete((folder / n).string())) << n;
        EXPECT_FALSE(fs::exists(folder / (std::string(n) + ".jnl"))) << n;
    }
    EXPECT_EQ(qvtest::read_file(folder / "c.mp4"), k.file);
    // One line for each, with the time kept.
    std::vector<std::string> said_lines;
    for (const std::string& l : lines(said))
        if (l.rfind("qv: ", 0) == 0)
            said_lines.push_back(l);
    ASSERT_EQ(said_lines.size(), 3u) << said;
    for (const std::string& l : said_lines) {
        if (l.find("c.mp4") != std::string::npos)
            EXPECT_EQ(l, "qv: recording c.mp4 was cut off and cannot be repaired: kept as it is");
        else
            EXPECT_NE(l.find(" was cut off: repaired, "), std::string::npos) << l;
        EXPECT_TRUE(l.find(" s kept") != std::string::npos || l.find("kept as it is") != std::string::npos) << l;
    }
}

// The byte offsets at which the journal's records end.
std::vector<size_t> record_ends(const std::vector<uint8_t>& j)
{
    std::vector<size_t> ends;
    for (size_t at = kRecordJournalHeadSize; at + 12 <= j.size();) {
        const size_t len = size_t(j[at + 4]) << 24 | size_t(j[at + 5]) << 16 | size_t(j[at + 6]) << 8 | j[at + 7];
        at += 12 + len;
        if (at > j.size())
            break;
        ends.push_back(at);
    }
    return ends;
}

// A journal cut short never costs the recording: the chunks it no longer names are
// read from the samples in the file, as far as the journal has described both media;
// before that the file is kept as it is. Every repaired file is read by ffprobe and
// holds every sample the whole journal's repair holds.
TEST_F(Recorder, AJournalCutShortKeepsTheRecording)
{
    const Killed& k = killed_recording();
    const std::vector<size_t> ends = record_ends(k.journal);
    ASSERT_GE(ends.size(), 4u);
    // The reference: the whole journal.
    const fs::path whole = folder / "whole.mp4";
    qvtest::write_file(whole, k.file);
    qvtest::write_file(whole.string() + ".jnl", k.journal);
    ASSERT_EQ(record_repair_file(whole.string()), RecordRepair::Repaired);
    const Probe want = probe(whole);
    ASSERT_GT(want.video_frames, 30);
    // Where both media are first described, and the record before it.
    size_t described = 0, before = 0;
    for (size_t i = 0; i < ends.size() && !described; ++i) {
        RecordJournalContents c;
        record_journal_read(k.journal.data(), ends[i], k.file.size(), &c);
        if (c.have_config && c.tables.audio_time_scale != 0 && !c.tables.sps.empty())
            described = ends[i];
        else
            before = ends[i];
    }
    ASSERT_GT(described, 0u);
    const struct {
        const char* name;
        size_t cut;
        bool repaired;
    } cuts[] = {
        {"empty", 0, false},
        {"inside the head", 4, false},
        {"the head alone", kRecordJournalHeadSize, false},
        {"inside the first description", kRecordJournalHeadSize + 10, false},
        {"the record before that", before ? before : kRecordJournalHeadSize, false},
        {"both media described", described, true},
        {"inside the next record", described + 7, true},
        {"half", k.journal.size() / 2, true},
        {"one byte short", k.journal.size() - 1, true},
        {"whole", k.journal.size(), true},
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / "cut.mp4";
        qvtest::write_file(file, k.file);
        qvtest::write_file(file.string() + ".jnl",
                           std::vector<uint8_t>(k.journal.begin(), k.journal.begin() + long(c.cut)));
        double kept = -1;
        const RecordRepair r = record_repair_file(file.string(), &kept);
        ASSERT_TRUE(fs::exists(file));
        EXPECT_FALSE(fs::exists(file.string() + ".jnl"));
        if (!c.repaired) {
            EXPECT_EQ(r, RecordRepair::Damaged);
            EXPECT_EQ(qvtest::read_file(file), k.file);
            continue;
        }
        ASSERT_EQ(r, RecordRepair::Repaired);
        const Probe p = probe(file);
        EXPECT_EQ(p.errors, "");
        EXPECT_EQ(decode_errors(file), "");
        expect_sound_layout(file, p);
        EXPECT_EQ(p.video_frames, want.video_frames);
        EXPECT_EQ(p.audio_frames, want.audio_frames);
        EXPECT_NEAR(p.duration, want.duration, 0.3);
        EXPECT_NEAR(kept, want.duration, 0.3);
        EXPECT_EQ(record_repair_file(file.string()), RecordRepair::Complete);
    }
}

// A whole MP4 another writer made is complete, with or without a journal beside it.
TEST_F(Recorder, AWholeFileOfAnotherWriterIsComplete)
{
    const fs::path file = folder / "other.mp4";
    ASSERT_EQ(
        qvtest::run("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=1 -c:a aac " + q(file) + " 2>&1")
            .output,
        "");
    const std::vector<uint8_t> bytes = qvtest::read_file(file);
    EXPECT_EQ(record_repair_file(file.string()), RecordRepair::Complete);
    EXPECT_EQ(qvtest::read_file(file), bytes);
}

}  // namespace
