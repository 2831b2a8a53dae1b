// CBoxStream against a plain model (a byte array read at a position): random
// seeks and reads over a memory stream, block recycling, growth on seeks, and
// proof that data still held in the chain is served without a file read.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "media/mp4/reader/box_stream.h"

namespace {

std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

TEST(BoxStream, RandomSeeksAndReadsMatchTheBytes)
{
    const auto data = pattern(300000, 7);
    mp4io::Stream* file = mp4io::open_memory(data.data(), data.size());
    CBoxStream s;
    ASSERT_EQ(s.Open(file, 1), 0);
    s.SetGrowOnSeek(true);
    std::mt19937 rng(11);
    uint64_t pos = 0;
    for (int step = 0; step < 20000; ++step) {
        switch (rng() % 5) {
        case 0: {  // absolute seek anywhere, past the end included
            uint64_t t = rng() % (data.size() + 100);
            int rc = s.Seek(CBoxStream::kSeekAbsolute, int64_t(t));
            if (rc == MP4ERR_SEEK && t > data.size()) {  // skipped forward into the end
                ASSERT_EQ(s.Seek(CBoxStream::kSeekAbsolute, int64_t(pos)), 0);
                break;
            }
            ASSERT_EQ(rc, 0);
            pos = t;
            break;
        }
        case 1: {  // a short relative hop either way
            int64_t d = int64_t(rng() % 70000) - 35000;
            if (int64_t(pos) + d < 0) {
                EXPECT_EQ(s.Seek(CBoxStream::kSeekRelative, d), MP4ERR_BAD_ARG);
                break;
            }
            int rc = s.Seek(CBoxStream::kSeekRelative, d);
            // Skipping forward by reading fails at the end of the file.
            if (rc == MP4ERR_SEEK) {
                ASSERT_GT(pos + d, data.size());
                ASSERT_EQ(s.Seek(CBoxStream::kSeekAbsolute, int64_t(pos)), 0);
                break;
            }
            ASSERT_EQ(rc, 0);
            pos += d;
            break;
        }
        case 2: {
            uint32_t v = 0;
            int rc = s.ReadU32(&v);
            if (pos + 4 <= data.size()) {
                ASSERT_EQ(rc, 0);
                ASSERT_EQ(v, mp4_be32(data.data() + pos));
                pos += 4;
            } else {
                ASSERT_EQ(rc, MP4ERR_READ);
                ASSERT_EQ(s.Seek(CBoxStream::kSeekAbsolute, int64_t(pos)), 0);
            }
            break;
        }
        default: {
            size_t n = rng() % 40000;
            std::vector<uint8_t> out(n);
            size_t got = s.Read(out.data(), n);
            size_t expect = pos >= data.size() ? 0 : std::min(n, data.size() - size_t(pos));
            ASSERT_EQ(got, expect);
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + got, data.begin() + pos));
            pos += got;
            if (got < n) {
                ASSERT_EQ(s.Seek(CBoxStream::kSeekAbsolute, int64_t(pos)), 0);
            }
            break;
        }
        }
        ASSERT_EQ(s.Position(), pos);
        ASSERT_LE(s.block_count(), 24u);
    }
    s.Close();
    mp4io::close(file);
}

TEST(BoxStream, HeldDataIsServedWithoutTheFile)
{
    auto data = pattern(50000, 3);
    const auto original = data;
    mp4io::Stream* file = mp4io::open_memory(data.data(), data.size());
    CBoxStream s;
    ASSERT_EQ(s.Open(file, 1), 0);
    std::vector<uint8_t> out(40000);
    ASSERT_EQ(s.Read(out.data(), out.size()), out.size());
    // Change the bytes under the stream: a re-read from the file would see them.
    for (auto& b : data)
        b ^= 0xFF;
    ASSERT_EQ(s.Seek(CBoxStream::kSeekAbsolute, 100), 0);
    std::vector<uint8_t> again(30000);
    ASSERT_EQ(s.Read(again.data(), again.size()), again.size());
    EXPECT_TRUE(std::equal(again.begin(), again.end(), original.begin() + 100));
    s.Close();
    mp4io::close(file);
}

TEST(BoxStream, ReadingPastTheChainRecyclesAndASeekBackReadsTheFileAgain)
{
    auto data = pattern(200000, 5);
    const auto original = data;
    mp4io::Stream* file = mp4io::open_memory(data.data(), data.size());
    CBoxStream s;
    ASSERT_EQ(s.Open(file, 1), 0);
    std::vector<uint8_t> out(100000);
    ASSERT_EQ(s.Read(out.data(), out.size()), out.size());
    EXPECT_EQ(s.block_count(), 4u);
    // The first block was recycled: byte 10 is no longer held and comes from
    // the file (which now says otherwise).
    for (auto& b : data)
        b ^= 0xFF;
    ASSERT_EQ(s.Seek(CBoxStream::kSeekAbsolute, 10), 0);
    uint8_t b = 0;
    ASSERT_EQ(s.Read(&b, 1), 1u);
    EXPECT_EQ(b, uint8_t(original[10] ^ 0xFF));
    s.Close();
    mp4io::close(file);
}

TEST(BoxStream, AForwardSeekOf100KbGrowsTheChainToNineBlocks)
{
    auto data = pattern(400000, 9);
    mp4io::Stream* file = mp4io::open_memory(data.data(), data.size());
    CBoxStream s;
    ASSERT_EQ(s.Open(file, 1), 0);
    uint32_t v;
    ASSERT_EQ(s.ReadU32(&v), 0);
    // Without permission the chain stays as it is.
    ASSERT_EQ(s.Seek(CBoxStream::kSeekAbsolute, 100 * 1024), 0);
    EXPECT_EQ(s.block_count(), 4u);
    ASSERT_EQ(s.Seek(CBoxStream::kSeekAbsolute, 0), 0);
    s.SetGrowOnSeek(true);
    ASSERT_EQ(s.Seek(CBoxStream::kSeekAbsolute, 100 * 1024), 0);
    EXPECT_EQ(s.block_count(), 9u);
    ASSERT_EQ(s.ReadU32(&v), 0);
    EXPECT_EQ(v, mp4_be32(data.data() + 100 * 1024));
    s.Close();
    mp4io::close(file);
}

TEST(BoxStream, ErrorsOfTheReadSide)
{
    CBoxStream s;
    uint32_t v;
    EXPECT_EQ(s.Open(nullptr, 1), MP4ERR_BAD_ARG);
    EXPECT_EQ(s.Seek(CBoxStream::kSeekAbsolute, 0), MP4ERR_SEEK);
    EXPECT_EQ(s.Read(&v, 4), 0u);
    const uint8_t bytes[6] = {0, 0, 1, 2, 0xFF, 0xEE};
    mp4io::Stream* file = mp4io::open_memory(bytes, sizeof bytes);
    ASSERT_EQ(s.Open(file, 1), 0);
    EXPECT_EQ(s.Seek(3, 0), MP4ERR_BAD_ARG);
    EXPECT_EQ(s.Seek(CBoxStream::kSeekRelative, -1), MP4ERR_BAD_ARG);
    ASSERT_EQ(s.ReadFixedHigh(&v), 0);
    EXPECT_EQ(v, 0u);
    uint16_t h;
    ASSERT_EQ(s.ReadU16(&h), 0);
    EXPECT_EQ(h, 0xFFEE);
    EXPECT_EQ(s.ReadU16(&h), MP4ERR_READ);
    EXPECT_EQ(s.FileSize(), 6u);
    s.Close();
    mp4io::close(file);
}

}  // namespace
