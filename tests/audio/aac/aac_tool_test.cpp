// The qv-aac tool on input found by fuzzing: it ends (a hang shows as the
// `timeout` command's status 124) and writes what the stream holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

TEST(AacTool, FoundInputsEndWithAWavOrAClearError)
{
    const auto tool = (qvtest::bin_dir() / "qv-aac").string();
    const auto dir = qvtest::scratch_dir("aac_tool");
    for (const char* name : {"aac-endless-output.adts"}) {
        SCOPED_TRACE(name);
        const auto in = qvtest::testdata(std::string("found/") + name);
        const auto wav = dir / (std::string(name) + ".wav");
        const auto r = qvtest::run("timeout 20 " + tool + " " + in.string() + " " + wav.string() + " 2>&1");
        ASSERT_NE(r.status, 124) << "the decode did not end";
        if (r.status == 0) {
            EXPECT_GE(std::filesystem::file_size(wav), 44u);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.output.find("qv-aac: "), std::string::npos) << r.output;
        }
    }
}

// qv-aac reads a file piece by piece: a stream several pieces long, alone and
// behind an ID3v2 tag longer than a piece, gives the same WAV as the same bytes
// through a pipe, which is read whole and decoded in one buffer. (The stream is
// made by ffmpeg: `ffmpeg -f lavfi -i sine=... -c:a aac -b:a 128k -f adts`.)
TEST(AacTool, FilesReadInPiecesGiveWhatTheWholeInputGives)
{
    QV_REQUIRE_TOOL("ffmpeg");
    const auto tool = (qvtest::bin_dir() / "qv-aac").string();
    const auto dir = qvtest::scratch_dir("aac_tool_pieces");
    const auto plain = dir / "plain.aac", tagged = dir / "tagged.aac";
    ASSERT_EQ(qvtest::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=20 -ac 2 -c:a aac -b:a 128k "
                          "-f adts " +
                          plain.string())
                  .status,
              0);
    const auto audio = qvtest::read_file(plain);
    ASSERT_GT(audio.size(), 300000u);
    // ID3v2.4 header with a 300000-byte tag (its size in 7-bit groups), then padding
    constexpr uint32_t kTag = 300000;
    std::vector<uint8_t> bytes = {'I',
                                  'D',
                                  '3',
                                  4,
                                  0,
                                  0,
                                  uint8_t((kTag >> 21) & 127),
                                  uint8_t((kTag >> 14) & 127),
                                  uint8_t((kTag >> 7) & 127),
                                  uint8_t(kTag & 127)};
    bytes.resize(bytes.size() + kTag, 0);
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    qvtest::write_file(tagged, bytes);
    struct Case {
        const char* name;
        std::string command;
    };
    const Case cases[] = {{"file", tool + " " + plain.string()},
                          {"tagged_file", tool + " " + tagged.string()},
                          {"pipe", "cat " + plain.string() + " | " + tool + " /dev/stdin"},
                          {"tagged_pipe", "cat " + tagged.string() + " | " + tool + " /dev/stdin"}};
    std::vector<uint8_t> first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto wav = dir / (std::string(c.name) + ".wav");
        const auto r = qvtest::run(c.command + " " + wav.string() + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
        const auto pcm = qvtest::read_file(wav);
        // 20 s at 44.1 kHz, stereo: about 3.5 MB
        EXPECT_GT(pcm.size(), 3400000u);
        if (first.empty())
            first = pcm;
        else
            EXPECT_TRUE(pcm == first);
    }
}

}  // namespace
