// File and memory streams: every open mode against the file system (checked with
// cmp and stat), and the block arithmetic of growing memory streams.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

#include "media/runtime/stream.h"
#include "platform/fs/path.h"
#include "testsupport.h"

namespace {

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

long host_file_size(const std::filesystem::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return qvtest::run("cmp -s '" + a.string() + "' '" + b.string() + "'").status == 0;
}

TEST(FileStream, WriteThroughEveryWritingModeAndCompareWithCmp)
{
    QV_REQUIRE_TOOL("cmp");
    auto dir = qvtest::scratch_dir("stream_modes");
    const auto data = random_bytes(300000, 1);
    for (int mode : {2, 3, 4, 5, 6, 7}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        auto path = dir / ("m" + std::to_string(mode));
        auto expect = dir / ("e" + std::to_string(mode));
        if (mode == 4)
            qvtest::write_file(path, std::string());  // mode 4 opens an existing file only
        MediaStream* s = stream_open_host_file(path.string(), mode);
        ASSERT_NE(s, nullptr);
        // Chunks of varied sizes, one larger than a write buffer.
        size_t off = 0;
        for (size_t chunk : {1u, 2047u, 2049u, 100000u, 150000u}) {
            chunk = std::min(chunk, data.size() - off);
            ASSERT_EQ(stream_write(s, data.data() + off, static_cast<uint32_t>(chunk)), static_cast<int32_t>(chunk));
            off += chunk;
        }
        ASSERT_EQ(stream_write(s, data.data() + off, static_cast<uint32_t>(data.size() - off)),
                  static_cast<int32_t>(data.size() - off));
        EXPECT_EQ(stream_tell(s), static_cast<int32_t>(data.size()));
        EXPECT_EQ(stream_get_size(s), static_cast<int32_t>(data.size()));
        EXPECT_EQ(stream_close(s), 1);
        qvtest::write_file(expect, data);
        EXPECT_TRUE(same_file(path, expect));

        // Read it back through mode 1 (and the default mode 0).
        for (int rmode : {1, 0}) {
            MediaStream* r = stream_open_host_file(path.string(), rmode);
            ASSERT_NE(r, nullptr);
            std::vector<uint8_t> back(data.size() + 10);
            EXPECT_EQ(stream_read(r, back.data(), static_cast<uint32_t>(back.size())),
                      static_cast<int32_t>(data.size()));
            back.resize(data.size());
            EXPECT_EQ(back, data);
            EXPECT_EQ(stream_read(r, back.data(), 1), 0);  // at the end
            stream_close(r);
        }
    }
}

TEST(FileStream, AppendModesShareAndSeek)
{
    auto dir = qvtest::scratch_dir("stream_append");
    auto path = dir / "a.bin";
    for (int mode : {3, 6}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        qvtest::write_file(path, std::string("0123456789"));
        MediaStream* s = stream_open_host_file(path.string(), mode);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(stream_tell(s), 10);
        EXPECT_EQ(stream_write(s, "abc", 3), 3);
        stream_close(s);
        EXPECT_EQ(host_file_size(path), 13);
    }
    // Mode 1 reads while another writer has the file (mode 6 shares it); the
    // unshared modes refuse a second opener.
    MediaStream* w = stream_open_host_file(path.string(), 6);
    MediaStream* r = stream_open_host_file(path.string(), 1);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(stream_write(w, "Z", 1), 1);
    char buf[32];
    EXPECT_EQ(stream_read(r, buf, sizeof buf), 14);
    EXPECT_EQ(buf[13], 'Z');
    EXPECT_EQ(stream_open_host_file(path.string(), 2), nullptr);
    stream_close(r);
    stream_close(w);

    MediaStream* s = stream_open_host_file(path.string(), 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_seek(s, kSeekEnd, -4), 0);
    EXPECT_EQ(stream_read(s, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "abcZ");
    EXPECT_EQ(stream_seek(s, kSeekStart, 2), 0);
    EXPECT_EQ(stream_seek(s, kSeekCurrent, 3), 0);
    EXPECT_EQ(stream_tell(s), 5);
    EXPECT_EQ(stream_seek(s, kSeekCurrent, -100), -1);
    EXPECT_EQ(stream_set_memory_size(s, 4), -1);
    stream_close(s);

    EXPECT_EQ(stream_open_host_file((dir / "missing").string(), 1), nullptr);
    EXPECT_EQ(stream_open_host_file((dir / "missing").string(), 4), nullptr);
}

TEST(FileStream, PhonePathsOpenInsideThePhoneRoot)
{
    auto root = qvtest::scratch_dir("stream_root");
    std::filesystem::create_directories(root / "Vexa Store" / "QV");
    plat::set_phone_root(root.string());
    MediaStream* s = stream_open_file(u"\\vexa store\\QV\\cap.img", 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_write(s, "JPEG", 4), 4);
    stream_close(s);
    EXPECT_EQ(host_file_size(root / "Vexa Store" / "QV" / "cap.img"), 4);
    EXPECT_EQ(stream_open_file(u"\\Elsewhere\\x", 2), nullptr);
    EXPECT_EQ(stream_open_file(nullptr, 1), nullptr);
    plat::set_phone_root("");
}

TEST(MemoryStream, GrowingStreamBlockArithmetic)
{
    MediaStream* s = stream_open_memory(nullptr, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_get_size(s), 16384);  // the first block's size until set
    EXPECT_EQ(stream_memory_capacity(s), 16384u);
    EXPECT_EQ(stream_set_memory_size(s, 0), 0);
    stream_close(s);

    s = stream_open_memory(nullptr, 1000);
    const auto data = random_bytes(40000, 2);
    EXPECT_EQ(stream_write(s, data.data(), 40000), 40000);
    EXPECT_EQ(stream_memory_capacity(s), 50152u);  // 1000 + 3 x 16384
    EXPECT_EQ(stream_get_size(s), 40000);
    EXPECT_EQ(stream_tell(s), 40000);

    // Seeks clamp to 0..size; a target at a node's end stays at the end of that node.
    EXPECT_EQ(stream_seek(s, kSeekStart, 50000), 0);
    EXPECT_EQ(stream_tell(s), 40000);
    EXPECT_EQ(stream_seek(s, kSeekCurrent, -50000), 0);
    EXPECT_EQ(stream_tell(s), 0);
    EXPECT_EQ(stream_seek(s, 9, 0), 1);
    EXPECT_EQ(stream_seek(s, kSeekStart, 1000), 0);
    EXPECT_EQ(stream_tell(s), 1000);
    // A read across three nodes.
    std::vector<uint8_t> back(20000);
    EXPECT_EQ(stream_seek(s, kSeekEnd, -39000 + 500), 0);
    EXPECT_EQ(stream_tell(s), 1500);
    EXPECT_EQ(stream_read(s, back.data(), 20000), 20000);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 1500));
    // Reads stop at the size.
    EXPECT_EQ(stream_seek(s, kSeekEnd, -10), 0);
    EXPECT_EQ(stream_read(s, back.data(), 100), 10);
    EXPECT_EQ(stream_read(s, back.data(), 100), 0);

    // Overwrite across the boundary at 1000 and read it back whole.
    EXPECT_EQ(stream_seek(s, kSeekStart, 990), 0);
    EXPECT_EQ(stream_write(s, "ABCDEFGHIJKLMNOPQRST", 20), 20);
    EXPECT_EQ(stream_seek(s, kSeekStart, 988), 0);
    char buf[24];
    EXPECT_EQ(stream_read(s, buf, 24), 24);
    EXPECT_EQ(std::string(buf + 2, 20), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(stream_get_size(s), 40000);
    EXPECT_EQ(stream_close(s), 1);
}

TEST(MemoryStream, FixedBufferStopsAtItsEndAndReadsOnlyTheSize)
{
    uint8_t buf[100];
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    MediaStream* s = stream_open_memory(buf, sizeof buf);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_get_size(s), 100);
    uint8_t data[150];
    for (int i = 0; i < 150; ++i)
        data[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(stream_write(s, data, 150), 100);  // a fixed buffer stops at its end

    // Shrinking the size rewinds the position into it, and reads never pass it, even
    // though older bytes lie beyond.
    EXPECT_EQ(stream_set_memory_size(s, 0), 0);
    EXPECT_EQ(stream_tell(s), 0);
    EXPECT_EQ(stream_write(s, "xyz", 3), 3);
    EXPECT_EQ(stream_get_size(s), 3);
    EXPECT_EQ(stream_seek(s, kSeekStart, 0), 0);
    uint8_t out[100];
    EXPECT_EQ(stream_read(s, out, 100), 3);
    EXPECT_EQ(stream_set_memory_size(s, 500), 100);  // clamped to the capacity
    EXPECT_EQ(stream_set_memory_size(s, -5), 0);
    stream_close(s);
}

}  // namespace
