// The buffered write stream (mode 7): its writer thread against real kernel
// behaviour: a full device, a FIFO that nobody reads, and large files checked with cmp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "media/runtime/stream.h"
#include "testsupport.h"

namespace {

constexpr uint32_t kBuf = 0x20000;

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

TEST(BufferedWriter, TenMegabytesInChunksAroundTheBufferSize)
{
    QV_REQUIRE_TOOL("cmp");
    auto dir = qvtest::scratch_dir("writer_big");
    const auto data = random_bytes(10 << 20, 7);
    MediaStream* s = stream_open_host_file((dir / "out.bin").string(), 7);
    ASSERT_NE(s, nullptr);
    std::mt19937 rng(3);
    const uint32_t sizes[] = {kBuf - 1, kBuf, kBuf + 1, 1, 2048, 77777};
    size_t off = 0;
    while (off < data.size()) {
        uint32_t n = std::min<uint32_t>(sizes[rng() % 6], static_cast<uint32_t>(data.size() - off));
        ASSERT_EQ(stream_write(s, data.data() + off, n), static_cast<int32_t>(n));
        off += n;
    }
    EXPECT_EQ(stream_tell(s), static_cast<int32_t>(data.size()));
    EXPECT_EQ(stream_get_size(s), static_cast<int32_t>(data.size()));  // flushes first
    // A seek flushes and takes the file's real position.
    EXPECT_EQ(stream_seek(s, kSeekStart, 5), 0);
    EXPECT_EQ(stream_tell(s), 5);
    EXPECT_EQ(stream_write(s, data.data() + 5, 10), 10);
    EXPECT_EQ(stream_seek(s, kSeekEnd, 0), 0);
    EXPECT_EQ(stream_close(s), 1);
    qvtest::write_file(dir / "expect.bin", data);
    EXPECT_EQ(qvtest::run("cmp -s '" + (dir / "out.bin").string() + "' '" + (dir / "expect.bin").string() + "'").status,
              0);
}

TEST(BufferedWriter, ExactBufferFillsWithoutAdvancingAndReadsGiveNothing)
{
    auto dir = qvtest::scratch_dir("writer_exact");
    MediaStream* s = stream_open_host_file((dir / "x").string(), 7);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> data(kBuf, 0x5A);
    EXPECT_EQ(stream_write(s, data.data(), kBuf), static_cast<int32_t>(kBuf));
    // Nothing has reached the file yet: the buffer is full but still the fill buffer.
    struct stat st {};
    ::stat((dir / "x").c_str(), &st);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(stream_write(s, data.data(), 1), 1);  // the next byte advances
    char c;
    EXPECT_EQ(stream_read(s, &c, 1), 0);  // write-only
    EXPECT_EQ(stream_buf_flush(s), 1);
    ::stat((dir / "x").c_str(), &st);
    EXPECT_EQ(st.st_size, static_cast<off_t>(kBuf) + 1);
    EXPECT_EQ(stream_close(s), 1);
}

// /dev/full fails every write: the thread stops, the next write returns 0, flushes
// fail, the size cannot be had, tell still counts what was handed over, and close
// reports the loss.
TEST(BufferedWriter, FullDeviceStopsTheWriterAndIsReported)
{
    MediaStream* s = stream_open_host_file("/dev/full", 7);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> data(kBuf, 1);
    int32_t total = 0;
    int32_t r = 0;
    // Fill buffers until the stop shows: once the buffers are full, a write waits for
    // the thread, which fails on the first.
    for (int i = 0; i < 200 && (r = stream_write(s, data.data(), kBuf)) != 0; ++i)
        total += r;
    EXPECT_EQ(r, 0);
    total += kBuf;
    EXPECT_EQ(stream_tell(s), total);
    EXPECT_EQ(stream_write(s, data.data(), 10), 0);
    EXPECT_EQ(stream_tell(s), total + 10);
    EXPECT_EQ(stream_buf_flush(s), 0);
    EXPECT_EQ(stream_get_size(s), -1);
    EXPECT_EQ(stream_seek(s, kSeekStart, 0), -1);
    EXPECT_EQ(stream_close(s), 0);
}

// A block larger than a buffer is written directly; on a full device that fails too
// and must not be reported as written.
TEST(BufferedWriter, OversizedDirectWriteFailureIsReported)
{
    MediaStream* s = stream_open_host_file("/dev/full", 7);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> data(kBuf + 1, 2);
    EXPECT_EQ(stream_write(s, data.data(), kBuf + 1), 0);
    EXPECT_EQ(stream_write(s, data.data(), 5), 0);  // stopped
    EXPECT_EQ(stream_close(s), 0);
}

// A FIFO with no reader blocks the writer thread: three buffers fill, the fourth makes
// write() wait, and reading the FIFO releases it.
TEST(BufferedWriter, BlockedStorageMakesTheFourthBufferWait)
{
    auto dir = qvtest::scratch_dir("writer_fifo");
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Keep a reader open (so the writer's open does not block) but do not read yet.
    int rfd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rfd, 0);
    MediaStream* s = stream_open_host_file(fifo, 7);
    ASSERT_NE(s, nullptr);

    const auto data = random_bytes(5 * kBuf, 11);
    std::atomic<int> writes_done{0};
    std::thread producer([&] {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(stream_write(s, data.data() + i * kBuf, kBuf), static_cast<int32_t>(kBuf));
            writes_done++;
            writes_done.notify_all();
        }
    });
    // The pipe takes 64 KB; the thread blocks inside its first buffer. Buffers 1-3
    // fill; the 4th write (which completes the 3rd and advances) must wait.
    for (int done = writes_done.load(); done < 3; done = writes_done.load())
        writes_done.wait(done);
    // Nothing to wait on for a write that must not end: a while of the machine's time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(writes_done.load(), 3);

    // Drain the FIFO: everything flows, the producer finishes.
    std::vector<uint8_t> got;
    ::fcntl(rfd, F_SETFL, 0);
    std::thread drain([&] {
        uint8_t buf[65536];
        ssize_t n;
        while ((n = ::read(rfd, buf, sizeof buf)) > 0)
            got.insert(got.end(), buf, buf + n);
    });
    producer.join();
    EXPECT_EQ(writes_done.load(), 5);
    EXPECT_EQ(stream_close(s), 1);  // flushes the rest, joins the thread
    drain.join();                   // the writer's close ends the FIFO
    ::close(rfd);
    EXPECT_EQ(got, data);
}

}  // namespace
