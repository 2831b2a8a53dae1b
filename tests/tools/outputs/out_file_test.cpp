// The tools' output files: whole or absent, and devices written in place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "testsupport.h"
#include "tools/common/in_file.h"
#include "tools/common/out_file.h"

namespace {

namespace fs = std::filesystem;

bool is_char_device(const char* path)
{
    struct stat st {};
    return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

TEST(ToolOutputs, RegularFileAppearsOnlyWhenFinished)
{
    const auto dir = qvtest::scratch_dir("out_file_regular");
    const std::string path = (dir / "a.bin").string();
    qvtest::write_file(dir / "a.bin", std::string("old"));
    {
        qvtool::OutFile f(path);
        ASSERT_TRUE(f.write("new contents", 12));
        // until finished the old file stands and the new one is elsewhere
        EXPECT_EQ(qvtest::read_file(dir / "a.bin").size(), 3u);
    }  // dropped unfinished: the old file stays, nothing else is left
    EXPECT_EQ(qvtest::read_file(dir / "a.bin").size(), 3u);
    EXPECT_FALSE(fs::exists(dir / "a.bin.part"));

    qvtool::OutFile f(path);
    ASSERT_TRUE(f.write("new contents", 12));
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(qvtest::read_file(dir / "a.bin").size(), 12u);
    EXPECT_FALSE(fs::exists(dir / "a.bin.part"));

    qvtool::OutFile nowhere((dir / "no" / "such" / "dir.bin").string());
    EXPECT_FALSE(nowhere.write("x", 1));
    EXPECT_FALSE(nowhere.finish());
}

TEST(ToolOutputs, DevicesAreWrittenNotReplaced)
{
    ASSERT_TRUE(is_char_device("/dev/null"));
    {
        qvtool::OutFile f("/dev/null");
        ASSERT_TRUE(f.write("abc", 3));
        EXPECT_TRUE(f.finish());
    }
    EXPECT_TRUE(is_char_device("/dev/null"));

    // the tools that write files, pointed at /dev/null
    const auto dir = qvtest::scratch_dir("out_file_tools");
    const auto aac = dir / "s.aac";
    ASSERT_EQ(qvtest::run("ffmpeg -v error -f lavfi -i sine=d=0.5 -c:a aac -f adts -y " + aac.string()).status, 0);
    EXPECT_EQ(qvtest::run((qvtest::bin_dir() / "qv-aac").string() + " " + aac.string() + " /dev/null").status, 0);
    EXPECT_TRUE(is_char_device("/dev/null")) << "qv-aac replaced /dev/null";
}

TEST(ToolOutputs, WavHeaderDescribesTheSamples)
{
    const auto h = qvtool::wav_header(48000, 2, 1000);
    ASSERT_EQ(h.size(), 44u);
    auto le = [&h](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | h[at + size_t(i)];
        return v;
    };
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
    EXPECT_EQ(le(4, 4), 1036u);
    EXPECT_EQ(le(22, 2), 2u);
    EXPECT_EQ(le(24, 4), 48000u);
    EXPECT_EQ(le(28, 4), 192000u);
    EXPECT_EQ(le(32, 2), 4u);
    EXPECT_EQ(le(40, 4), 1000u);

    // more than the header can state is stated as its largest length, whole frames
    for (uint32_t channels : {1u, 2u}) {
        const auto big = qvtool::wav_header(48000, channels, uint64_t{5} << 30);
        const uint32_t data =
            uint32_t(big[40]) | uint32_t(big[41]) << 8 | uint32_t(big[42]) << 16 | uint32_t(big[43]) << 24;
        EXPECT_EQ(data, qvtool::wav_largest_data(channels * 2));
        EXPECT_EQ(data % (channels * 2), 0u);
        EXPECT_GT(data, 0xFFFFFFFFu - 36 - channels * 2);
        EXPECT_EQ(uint32_t(big[4]) | uint32_t(big[5]) << 8 | uint32_t(big[6]) << 16 | uint32_t(big[7]) << 24,
                  36 + data);
    }
}

// Sound longer than the sink keeps in memory goes to the file as it comes; the
// header written at the end describes all of it, and a sink dropped before the
// end leaves the old file alone.
TEST(ToolOutputs, PcmSinkStreamsLongSoundAndFillsTheHeaderLast)
{
    const auto dir = qvtest::scratch_dir("pcm_sink");
    std::vector<uint8_t> piece(4608);
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = uint8_t(i * 7 + 3);
    const size_t pieces = 700;  // about 3.2 MB, past the point where it writes
    for (bool raw : {false, true}) {
        const auto path = dir / (raw ? "a.raw" : "a.wav");
        qvtool::PcmSink sink(path.string(), raw, 44100, 2);
        for (size_t i = 0; i < pieces; ++i)
            sink.put(piece.data(), piece.size());
        EXPECT_EQ(sink.size(), pieces * piece.size());
        ASSERT_TRUE(sink.finish());
        const auto got = qvtest::read_file(path);
        const size_t head = raw ? 0 : 44;
        ASSERT_EQ(got.size(), head + pieces * piece.size()) << path;
        if (!raw) {
            const auto h = qvtool::wav_header(44100, 2, uint32_t(pieces * piece.size()));
            EXPECT_TRUE(std::equal(h.begin(), h.end(), got.begin()));
        }
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), got.begin() + long(head)));
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), got.end() - long(piece.size())));
        EXPECT_FALSE(fs::exists(path.string() + ".part"));
    }
    qvtest::write_file(dir / "old.wav", std::string("old"));
    {
        qvtool::PcmSink dropped((dir / "old.wav").string(), false, 44100, 2);
        for (size_t i = 0; i < pieces; ++i)
            dropped.put(piece.data(), piece.size());
    }
    EXPECT_EQ(qvtest::read_file(dir / "old.wav").size(), 3u);
    EXPECT_FALSE(fs::exists(dir / "old.wav.part"));

    qvtool::PcmSink device("/dev/null", false, 8000, 1);
    device.put(piece.data(), piece.size());
    EXPECT_TRUE(device.finish());
    EXPECT_TRUE(is_char_device("/dev/null"));
}

// A pipe gets the sound as it comes, not all of it at the end: while the sink
// is still open, the reader has had all but what the pipe and the sink's piece
// hold. The header in front states the largest length.
TEST(ToolOutputs, PcmSinkStreamsIntoAPipe)
{
    const auto dir = qvtest::scratch_dir("pcm_sink_pipe");
    const auto fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> piece(4608);
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = uint8_t(i * 5 + 1);
    const size_t pieces = 700;
    std::atomic<size_t> got{0};
    std::vector<uint8_t> read;
    std::thread reader([&] {
        FILE* f = std::fopen(fifo.c_str(), "rb");
        if (!f)
            return;
        std::vector<uint8_t> buf(65536);
        for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) {
            read.insert(read.end(), buf.begin(), buf.begin() + long(n));
            got.store(read.size());
        }
        std::fclose(f);
    });
    qvtool::PcmSink sink(fifo.string(), false, 22050, 1);
    for (size_t i = 0; i < pieces; ++i)
        sink.put(piece.data(), piece.size());
    const size_t total = pieces * piece.size() + 44;
    // (the pipe holds 64 KB, the sink's piece up to 128 KB, the reader's last read 64 KB)
    EXPECT_GE(got.load(), total - (512u << 10));
    const bool finished = sink.finish();
    reader.join();
    ASSERT_TRUE(finished);
    ASSERT_EQ(read.size(), total);
    const auto h = qvtool::wav_header(22050, 1, ~uint64_t{0});
    EXPECT_TRUE(std::equal(h.begin(), h.end(), read.begin()));
    for (size_t i = 0; i < pieces; ++i)
        ASSERT_TRUE(std::equal(piece.begin(), piece.end(), read.begin() + long(44 + i * piece.size()))) << i;
}

// The tools' input, read in pieces: a regular file and a pipe come whole and in
// order however much is asked for at a time; an empty file and a device end at
// once; a missing file and a folder are refused.
TEST(ToolInputs, FilesAndPipesAreReadInOrder)
{
    const auto dir = qvtest::scratch_dir("in_file");
    std::string bytes(700000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 131 + (i >> 9));
    qvtest::write_file(dir / "a.bin", bytes);
    qvtest::write_file(dir / "empty.bin", std::string());
    auto read_all = [&](const std::string& path, size_t want, std::string* out) {
        qvtool::InStream in;
        if (!in.open(path.c_str()))
            return false;
        for (size_t step = 1;; step = step * 3 + 1) {
            if (!in.fill(want))
                return false;
            if (in.avail() < want && !in.at_end())
                return false;  // short before the end
            if (in.avail() == 0)
                return in.at_end() && in.bytes_taken() == in.bytes_read();
            const size_t n = std::min(in.avail(), step % (want + 1) + 1);
            out->append(reinterpret_cast<const char*>(in.data()), n);
            in.take(n);
        }
    };
    for (size_t want : {size_t{1}, size_t{4096}, size_t{65536}, size_t{300000}}) {
        std::string got;
        ASSERT_TRUE(read_all((dir / "a.bin").string(), want, &got)) << want;
        EXPECT_TRUE(got == bytes) << want;
    }
    std::string none;
    EXPECT_TRUE(read_all((dir / "empty.bin").string(), 65536, &none));
    EXPECT_TRUE(read_all("/dev/null", 65536, &none));
    EXPECT_TRUE(none.empty());
    qvtool::InStream missing, folder;
    EXPECT_FALSE(missing.open((dir / "missing.bin").c_str()));
    EXPECT_FALSE(folder.open(dir.c_str()));

    const auto fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        FILE* f = std::fopen(fifo.c_str(), "wb");
        if (!f)
            return;
        for (size_t at = 0; at < bytes.size(); at += 1000)
            std::fwrite(bytes.data() + at, 1, std::min<size_t>(1000, bytes.size() - at), f);
        std::fclose(f);
    });
    std::string piped;
    const bool ok = read_all(fifo.string(), 65536, &piped);
    writer.join();
    ASSERT_TRUE(ok);
    EXPECT_TRUE(piped == bytes);
}

}  // namespace
