// qv-record and qv-play end to end: a broadcast made by tsgen is demultiplexed and
// framed into the rings, the live video and audio threads copy the units into the
// recording ring, and the recorder writes an MP4 that ffmpeg reads and decodes to
// the source's pictures; qv-play plays it back through the same threads, and the
// pictures it shows are ffmpeg's decode of the recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include <signal.h>
#include <sys/wait.h>

#include "media/play/display.h"
#include "media/play/output.h"
#include "small_broadcast.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// The tools feed and play on a driven virtual clock: the stream's and the file's time,
// without waiting for the wall clock.
std::string tool(const char* name) { return "QV_CLOCK=virtual " + (qvtest::bin_dir() / name).string(); }

std::vector<std::string> md5_column(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '#')
            out.push_back(l.substr(l.rfind(',') + 1));
    return out;
}

long packets(const fs::path& file, const char* stream)
{
    auto r = qvtest::run(std::string("ffprobe -v error -count_packets -select_streams ") + stream +
                         " -show_entries stream=nb_read_packets -of csv=p=0 " + q(file));
    return r.output.empty() ? -1 : std::stol(r.output);
}

TEST(RecordPlayTools, RecordingOfTheBroadcastPlaysInFfmpegAndInOurPlayer)
{
    QV_REQUIRE_TOOL("ffmpeg");
    QV_REQUIRE_TOOL("ffprobe");
    QV_REQUIRE_TOOL("x264");
    const fs::path dir = qvtest::scratch_dir("record_play_tools");
    qvtest::make_small_broadcast(dir);

    const fs::path rec = dir / "rec.mp4";
    auto r = qvtest::run(tool("qv-record") + " --ts " + q(dir / "t.ts") +
                         " --rate 1504000 --service 5 --seconds 3.5 " + q(rec));
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(fs::exists(rec));
    EXPECT_EQ(qvtest::run("ffmpeg -nostdin -v error -i " + q(rec) + " -f null - 2>&1").output, "");
    const long video = packets(rec, "v:0"), audio = packets(rec, "a:0");
    EXPECT_GE(video, 40);
    EXPECT_GE(audio, 60);
    // The recording starts at the first IDR picture, which is the stream's first.
    auto source = md5_column(qvtest::run("ffmpeg -nostdin -v error -i " + q(dir / "v.264") + " -f framemd5 -").output);
    auto recorded = md5_column(qvtest::run("ffmpeg -nostdin -v error -i " + q(rec) + " -map 0:v -f framemd5 -").output);
    ASSERT_EQ(long(recorded.size()), video);
    ASSERT_LE(recorded.size(), source.size());
    source.resize(recorded.size());
    EXPECT_EQ(recorded, source);

    auto p = qvtest::run(tool("qv-play") + " " + q(rec) + " " + q(dir / "out"));
    ASSERT_EQ(p.status, 0) << p.output;
    // A busy machine may skip late pictures (up to the next IDR) and drop late sound; every
    // unit is either played or counted as late.
    long pictures = -1, frames = -1, skipped = -1, dropped = -1;
    const size_t counts = p.output.find("\npictures "), late = p.output.find("\nlate: ");
    ASSERT_NE(counts, std::string::npos) << p.output;
    ASSERT_NE(late, std::string::npos) << p.output;
    ASSERT_EQ(std::sscanf(p.output.c_str() + counts, "\npictures %ld audio frames %ld", &pictures, &frames), 2);
    ASSERT_EQ(std::sscanf(p.output.c_str() + late, "\nlate: pictures skipped %ld audio frames dropped %ld", &skipped,
                          &dropped),
              2);
    EXPECT_EQ(pictures + skipped, video) << p.output;
    EXPECT_EQ(frames + dropped, audio) << p.output;
    // Every picture shown is ffmpeg's decode of the recording, in order.
    const std::vector<uint8_t> dump = qvtest::read_file(dir / "out.yuv");
    ASSERT_EQ(dump.size() % kOverlayFrameBytes, 0u);
    std::vector<uint8_t> i420(kOverlayFrameBytes);
    std::vector<std::string> shown;
    for (size_t at = 0; at < dump.size(); at += kOverlayFrameBytes) {
        output_overlay_to_i420(dump.data() + at, i420.data());
        shown.push_back(qvtest::md5_hex(i420.data(), i420.size()));
    }
    ASSERT_EQ(long(shown.size()), pictures);
    std::vector<bool> was_shown(recorded.size());
    size_t next = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        while (next < recorded.size() && recorded[next] != " " + shown[i])
            ++next;
        ASSERT_LT(next, recorded.size()) << "picture " << i << " shown is not the recording's next one";
        was_shown[next++] = true;
    }
    // The pictures left out are the late ones the pacing skips, nothing else: in a group
    // after one that showed g pictures besides its IDR picture, the picture after the IDR
    // one that is g - 14, g - 10 or g - 6 on, when as many pictures late, is still shown
    // and the rest of its group is skipped up to the next IDR picture (none in the first
    // group).
    std::vector<size_t> idr;
    {
        auto r = qvtest::run("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " + q(rec));
        std::istringstream in(r.output);
        size_t k = 0;
        for (std::string l; std::getline(in, l); ++k)
            if (l.find('K') != std::string::npos)
                idr.push_back(k);
        ASSERT_EQ(long(k), video);
    }
    ASSERT_FALSE(idr.empty());
    ASSERT_EQ(idr[0], 0u);
    idr.push_back(recorded.size());
    for (size_t j = 0; j + 1 < idr.size(); ++j) {
        SCOPED_TRACE("group at picture " + std::to_string(idr[j]));
        const size_t begin = idr[j], end = idr[j + 1];
        size_t first_left_out = end;
        for (size_t i = begin; i < end; ++i)
            if (!was_shown[i]) {
                first_left_out = i;
                break;
            }
        for (size_t i = first_left_out; i < end; ++i)
            EXPECT_FALSE(was_shown[i]) << "picture " << i << " shown after a skip began in its group";
        if (first_left_out == end)
            continue;
        ASSERT_GT(j, 0u) << "a picture of the first group skipped";
        ASSERT_GE(first_left_out, begin + 2) << "an IDR picture or the one after it skipped";
        const auto before = was_shown.begin();
        const size_t g = size_t(std::count(before + long(idr[j - 1]), before + long(begin), true)) - 1;
        const size_t n = first_left_out - begin - 2;
        EXPECT_TRUE((g >= 15 && n == g - 14) || (g >= 11 && n == g - 10) || (g >= 7 && n == g - 6))
            << "a skip after picture " << n << " of a group after one of " << g;
    }
    EXPECT_GT(fs::file_size(dir / "out.wav"), 44u);
}

// qv-record killed (SIGKILL) in the middle leaves its file where it was asked, with the
// journal beside it; `qv-record --repair` completes it, and ffmpeg then decodes it
// without an error message (`ffmpeg -v error -i F -f null -`).
TEST(RecordPlayTools, AKilledRecordingIsRepairedByTheTool)
{
    QV_REQUIRE_TOOL("ffmpeg");
    QV_REQUIRE_TOOL("ffprobe");
    QV_REQUIRE_TOOL("x264");
    const fs::path dir = qvtest::scratch_dir("record_tool_kill");
    qvtest::make_small_broadcast(dir);
    const fs::path rec = dir / "killed.mp4";
    const std::string record = tool("qv-record");
    // Held three seconds in, then killed.
    const qvtest::Background r = qvtest::start_background(
        "env QV_RECORD_HOLD_AT=3 " + record + " --ts " + q(dir / "t.ts") + " --rate 1504000 --service 5 --seconds 8 " +
            q(rec),
        dir / "record.out");
    int wstatus = 0;
    const bool held = qvtest::wait_stopped(r, &wstatus);
    ::kill(r.pid, SIGKILL);
    qvtest::wait_ended(r, &wstatus);
    ASSERT_TRUE(held) << qvtest::background_output(r);
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL) << wstatus;
    ASSERT_TRUE(fs::exists(rec));
    ASSERT_TRUE(fs::exists(rec.string() + ".jnl"));
    EXPECT_NE(qvtest::run("ffmpeg -nostdin -v error -i " + q(rec) + " -f null - 2>&1").output, "");

    auto repaired = qvtest::run(record + " --repair " + q(rec) + " 2>&1");
    ASSERT_EQ(repaired.status, 0) << repaired.output;
    EXPECT_NE(repaired.output.find("repaired"), std::string::npos) << repaired.output;
    EXPECT_FALSE(fs::exists(rec.string() + ".jnl"));
    EXPECT_EQ(qvtest::run("ffmpeg -nostdin -v error -i " + q(rec) + " -f null - 2>&1").output, "");
    // Three seconds in, at least the first second and a half of pictures is there.
    EXPECT_GE(packets(rec, "v:0"), 22);
    EXPECT_GT(packets(rec, "a:0"), 0);
    // A second repair has nothing to do; a damaged file is said to be one.
    EXPECT_EQ(qvtest::run(record + " --repair " + q(rec)).status, 0);
    qvtest::write_file(dir / "other.mp4", std::string(1000, 'x'));
    auto damaged = qvtest::run(record + " --repair " + q(dir / "other.mp4") + " 2>&1");
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.output.find("damaged"), std::string::npos) << damaged.output;
}

// Radio services of streams made elsewhere: a stream is fed at its own rate (from its
// clock references), so that the recording holds the time it was fed for, with AAC at
// 48 kHz as with MPEG audio, and qv-play plays each back.
TEST(RecordPlayTools, RadioServicesOfOtherStreamsAreRecordedForTheirTime)
{
    QV_REQUIRE_TOOL("ffmpeg");
    const fs::path dir = qvtest::scratch_dir("record_play_tools_radio");
    const struct {
        const char* name;
        const char* codec;   // ffmpeg's encoder
        const char* probed;  // ffprobe's codec name of the recording
    } radios[] = {{"aac48", "aac", "aac"}, {"mp2", "mp2 -b:a 192k", "mp3"}};
    for (const auto& radio : radios) {
        SCOPED_TRACE(radio.name);
        const fs::path ts = dir / (std::string(radio.name) + ".ts"), out = dir / (std::string(radio.name) + ".mp4");
        ASSERT_EQ(qvtest::run(std::string("ffmpeg -nostdin -v error -y -f lavfi -i "
                                          "sine=frequency=440:sample_rate=48000:duration=10 -ac 2 -c:a ") +
                              radio.codec + " -f mpegts " + q(ts))
                      .status,
                  0);
        const auto r = qvtest::run(tool("qv-record") + " --ts " + q(ts) +
                                   " --service 1 --seconds 4 " + q(out) + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
        const auto probed =
            qvtest::run("ffprobe -v error -show_entries stream=codec_name,duration -of csv=p=0 " + q(out));
        const auto comma = probed.output.find(',');
        ASSERT_NE(comma, std::string::npos) << probed.output;
        EXPECT_EQ(probed.output.substr(0, comma), radio.probed);
        const double seconds = std::stod(probed.output.substr(comma + 1));
        EXPECT_GT(seconds, 3.0) << r.output;
        EXPECT_LT(seconds, 4.5) << r.output;
        EXPECT_EQ(qvtest::run("ffmpeg -nostdin -v error -i " + q(out) + " -f null - 2>&1").output, "");
        const auto played = qvtest::run(tool("qv-play") + " " + q(out) + " 2>&1");
        EXPECT_EQ(played.status, 0) << played.output;
    }
}

// Stored MPEG audio plays through the MPEG-audio thread: one frame played per packet of
// the file, at the stream's own rate, and what the sink gets is our decoder's output for
// those frames (qv-mpa on the same frames, extracted with `ffmpeg -c:a copy -f mp3`),
// to the last one: the frames still in the ring and in the decoder when the reader
// reaches the end of the file are played before the playback ends.
TEST(RecordPlayTools, StoredMpegAudioPlaysThroughItsThread)
{
    QV_REQUIRE_TOOL("ffmpeg");
    QV_REQUIRE_TOOL("ffprobe");
    const fs::path dir = qvtest::scratch_dir("play_mpeg_audio");
    const fs::path file = dir / "a.mp4";
    ASSERT_EQ(qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 "
                          "-ac 2 -c:a libmp3lame -b:a 128k " +
                          q(file))
                  .status,
              0);
    ASSERT_EQ(qvtest::run("ffmpeg -nostdin -v error -y -i " + q(file) + " -c:a copy -f mp3 " + q(dir / "a.mp3")).status,
              0);
    ASSERT_EQ(
        qvtest::run((qvtest::bin_dir() / "qv-mpa").string() + " " + q(dir / "a.mp3") + " " + q(dir / "ref.wav")).status,
        0);
    const long frames = packets(file, "a:0");
    auto p = qvtest::run(tool("qv-play") + " " + q(file) + " " + q(dir / "out"));
    ASSERT_EQ(p.status, 0) << p.output;
    const size_t counted = p.output.find("pictures 0 audio frames ");
    ASSERT_NE(counted, std::string::npos) << p.output;
    EXPECT_EQ(std::stol(p.output.substr(counted + 24)), frames);

    const std::vector<uint8_t> out = qvtest::read_file(dir / "out.wav");
    const std::vector<uint8_t> ref = qvtest::read_file(dir / "ref.wav");
    ASSERT_GT(out.size(), 44u);
    ASSERT_GT(ref.size(), 44u);
    auto u32 = [](const std::vector<uint8_t>& b, size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    EXPECT_EQ(u32(out, 24), 44100u);  // sample rate
    EXPECT_EQ(out[22], 2);            // channels
    // Silence may lead the sound; from its first sample on, each 1152-sample frame the
    // decoder gives follows in order, to the end of the reference. (The mp3 copy starts
    // with one extra information frame.)
    const size_t frame_bytes = 1152 * 4;
    const std::string o(out.begin() + 44, out.end()), r(ref.begin() + 44, ref.end());
    const size_t first = r.find_first_not_of('\0');
    ASSERT_NE(first, std::string::npos);
    const size_t start = first / frame_bytes * frame_bytes;
    const size_t at = o.find(r.substr(start, frame_bytes));
    ASSERT_NE(at, std::string::npos);
    const size_t played = r.size() - start;
    ASSERT_GE(played, size_t(frames) * frame_bytes);
    ASSERT_LE(at + played, o.size());
    EXPECT_TRUE(o.compare(at, played, r, start, played) == 0);
    // Only silence follows the last frame.
    EXPECT_EQ(o.find_first_not_of('\0', at + played), std::string::npos);
}

}  // namespace
