// The tools' output files: whole or absent, and devices written in place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "testsupport.h"
#include "tools/common/in_file.h"
#include "tools/common/out_file.h"

namespace {

namespace fs = std::filesystem;

bool is_char_device(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

TEST(ToolOutputs, RegularFileAppearsOnlyWhenFinished) {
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

TEST(ToolOutputs, DevicesAreWrittenNotReplaced) {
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

TEST(ToolOutputs, WavHeaderDescribesTheSamples) {
    const auto h = qvtool::wav_header(48000, 2, 1000);
    ASSERT_EQ(h.size(), 44u);
    auto le = [&h](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | h[at + size_t(i)];
        return v;
    };
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
    EXPECT_EQ(le(4, 4), 1036u);
    EXPECT_EQ(le(22, 2), 2u);
    EXPECT_EQ(le(24, 4), 48000u);
    EXPECT_EQ(le(28, 4), 192000u);
    EXPECT_EQ(le(32, 2), 4u);
    EXPECT_EQ(le(40, 4), 1000u);
}

// Sound longer than the sink keeps in memory goes to the file as it comes; the
// header written at the end describes all of it, and a sink dropped before the
// end leaves the old file alone.
TEST(ToolOutputs, PcmSinkStreamsLongSoundAndFillsTheHeaderLast) {
    const auto dir = qvtest::scratch_dir("pcm_sink");
    std::vector<uint8_t> piece(4608);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = uint8_t(i * 7 + 3);
    const size_t pieces = 700;  // about 3.2 MB, past the point where it writes
    for (bool raw : {false, true}) {
        const auto path = dir / (raw ? "a.raw" : "a.wav");
        qvtool::PcmSink sink(path.string(), raw);
        for (size_t i = 0; i < pieces; ++i) sink.put(piece.data(), piece.size());
        EXPECT_EQ(sink.size(), pieces * piece.size());
        ASSERT_TRUE(sink.finish(44100, 2));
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
        qvtool::PcmSink dropped((dir / "old.wav").string(), false);
        for (size_t i = 0; i < pieces; ++i) dropped.put(piece.data(), piece.size());
    }
    EXPECT_EQ(qvtest::read_file(dir / "old.wav").size(), 3u);
    EXPECT_FALSE(fs::exists(dir / "old.wav.part"));

    qvtool::PcmSink device("/dev/null", false);
    device.put(piece.data(), piece.size());
    EXPECT_TRUE(device.finish(8000, 1));
    EXPECT_TRUE(is_char_device("/dev/null"));
}

// The tools' input: a regular file whole, an empty one, a device and a pipe
// read to their ends, a missing file refused.
TEST(ToolInputs, FilesPipesAndDevicesAreReadWhole) {
    const auto dir = qvtest::scratch_dir("in_file");
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 + (i >> 9));
    qvtest::write_file(dir / "a.bin", bytes);
    qvtest::write_file(dir / "empty.bin", std::string());
    qvtool::InFile in;
    ASSERT_TRUE(in.read((dir / "a.bin").c_str()));
    ASSERT_EQ(in.size(), bytes.size());
    EXPECT_EQ(0, std::memcmp(in.data(), bytes.data(), bytes.size()));
    in.data()[0] ^= 1;   // the buffer is the tool's own to change
    EXPECT_EQ(qvtest::read_file(dir / "a.bin")[0], uint8_t(bytes[0]));

    ASSERT_TRUE(in.read((dir / "empty.bin").c_str()));
    EXPECT_EQ(in.size(), 0u);
    ASSERT_TRUE(in.read("/dev/null"));
    EXPECT_EQ(in.size(), 0u);
    EXPECT_FALSE(in.read((dir / "missing.bin").c_str()));
    EXPECT_EQ(in.size(), 0u);

    const auto fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        FILE* f = std::fopen(fifo.c_str(), "wb");
        if (!f) return;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    });
    const bool ok = in.read(fifo.c_str());
    writer.join();
    ASSERT_TRUE(ok);
    ASSERT_EQ(in.size(), bytes.size());
    EXPECT_EQ(0, std::memcmp(in.data(), bytes.data(), bytes.size()));
}

}  // namespace
