// The tools on inputs that cannot give what was asked: each run fails (status not 0)
// and says why on standard error, with the input's name, in one line; and inputs whose
// real data is small cost little memory, whatever their headers claim.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// Makes small media files with ffmpeg, writes damaged copies of some, and runs the command-line
// tools on them through a shell. The first test walks a table of jobs: each builds its command,
// writing any damaged input as it does so, and the loop then checks exit status, standard error
// and peak memory. The second test feeds tools through pipes and checks the sound written and the
// memory used. Both take their inputs from one set of fixtures, and paths are quoted before they
// go into a command.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }
std::string tool(const char* name) { return q(qvtest::bin_dir() / name); }

// Reads four bytes, highest first, with no range check: at + 3 must lie inside b.
uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void put_be32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
// Gives npos when s does not occur. The pattern is a std::string, so it may hold any byte, zero
// included; from must not exceed b.size().
size_t find(const std::vector<uint8_t>& b, const std::string& s, size_t from = 0)
{
    auto it = std::search(b.begin() + long(from), b.end(), s.begin(), s.end());
    return it == b.end() ? std::string::npos : size_t(it - b.begin());
}

// The fixtures, made once by ffmpeg and damaged as each case needs.
struct Fixtures {
    fs::path dir, mp4, aac, mp2, jpg, big264, high264;
};
const Fixtures& fixtures()
{
    // The initialiser of a static local runs on the first call only, so tests in one process share
    // the files and ffmpeg is not run again.
    static Fixtures f = [] {
        Fixtures out;
        out.dir = qvtest::scratch_dir("failed_jobs");
        out.mp4 = out.dir / "ok.mp4";
        out.aac = out.dir / "ok.aac";
        out.mp2 = out.dir / "ok.mp2";
        out.jpg = out.dir / "ok.jpg";
        out.big264 = out.dir / "big.264";
        out.high264 = out.dir / "high.264";
        const std::string ff = "ffmpeg -nostdin -v error -y ";
        qvtest::run(ff +
                    "-f lavfi -i testsrc2=size=320x240:rate=15 -f lavfi -i sine=frequency=440:sample_rate=32000 "
                    "-t 2 -c:v libx264 -profile:v baseline -pix_fmt yuv420p -c:a aac -ac 2 " +
                    q(out.mp4));
        qvtest::run(ff + "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 -c:a aac -f adts " + q(out.aac));
        qvtest::run(ff + "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 -c:a mp2 -b:a 128k -f mp2 " +
                    q(out.mp2));
        qvtest::run(ff + "-f lavfi -i testsrc2=size=320x240 -frames:v 1 -pix_fmt yuvj420p " + q(out.jpg));
        // Baseline profile, so that size is the only ground for refusing it; the High profile
        // stream below is kept at 320x240, within the size limit, for the opposite reason.
        qvtest::run(ff +
                    "-f lavfi -i testsrc2=size=1920x1080:rate=15 -t 1 -c:v libx264 -profile:v baseline "
                    "-pix_fmt yuv420p -f h264 " +
                    q(out.big264));
        qvtest::run(ff +
                    "-f lavfi -i testsrc2=size=320x240:rate=15 -t 1 -c:v libx264 -profile:v high "
                    "-pix_fmt yuv420p -f h264 " +
                    q(out.high264));
        return out;
    }();
    return f;
}

// An ADTS stream whose frames after the first have sampling-rate index 15 (reserved):
// the start probes as AAC, yet no frame decodes.
std::vector<uint8_t> adts_with_rate_index_15(std::vector<uint8_t> b)
{
    bool first = true;
    // The bound keeps the seven header bytes at this position inside the buffer.
    for (size_t at = 0; at + 7 <= b.size(); first = false) {
        // The 13-bit frame length, header included, is spread over three bytes. With 0x80, 0x2E,
        // 0x7F it is 0 + 46 * 8 + 3 = 371.
        const size_t len = (size_t(b[at + 3] & 3) << 11) | (size_t(b[at + 4]) << 3) | (b[at + 5] >> 5);
        // The index sits in bits 5 to 2, and the other bits must survive: 0x4C (index 3) becomes
        // 0x7C (index 15).
        if (!first)
            b[at + 2] = uint8_t((b[at + 2] & ~0x3C) | (15 << 2));
        // A length shorter than the header is no real frame, and a length of 0 would keep the loop
        // at the same place for ever.
        if (len < 7)
            break;
        at += len;
    }
    return b;
}

// A JPEG whose frame header claims a picture of w x h.
std::vector<uint8_t> jpeg_claiming(std::vector<uint8_t> b, int w, int h)
{
    // The length 2 is given because the pattern is bytes, not text. After the marker come two
    // bytes of segment length and one of precision, so height starts at +5 and width at +7, high
    // byte first: 65520 is stored as FF F0.
    const size_t sof = find(b, std::string("\xFF\xC0", 2));
    b[sof + 5] = uint8_t(h >> 8), b[sof + 6] = uint8_t(h);
    b[sof + 7] = uint8_t(w >> 8), b[sof + 8] = uint8_t(w);
    return b;
}

// An MP4 with each table entry of a box changed (the first entry of "stsz", every one
// of "stco").
std::vector<uint8_t> mp4_with(std::vector<uint8_t> b, const char* box, uint32_t value)
{
    // The match is on the box's type, which follows its 4-byte size, so offsets count from the
    // type. The search goes on past each match because every track has its own table.
    for (size_t at = find(b, box); at != std::string::npos; at = find(b, box, at + 4)) {
        if (std::string(box) == "stsz") {
            put_be32(b, at + 16, value);  // the first sample's size (sizes are listed)
        } else {
            // The entry count stands after the type and 4 bytes of version and flags; the offsets
            // follow it. With n = 3 the writes go to at + 12, + 16 and + 20.
            const uint32_t n = be32(b, at + 8);
            for (uint32_t i = 0; i < n; ++i)
                put_be32(b, at + 12 + 4 * size_t(i), value);
        }
    }
    return b;
}

struct Job {
    const char* what;
    std::function<std::string(const Fixtures&)> command;  // run in the fixtures' folder
    int status;                                           // the exit status wanted
    // Needs only to be a part of the line; not looked at when the wanted status is 0.
    const char* says;                                     // on stderr
};

TEST(FailedJobs, EachFailsWithOneLineThatSaysWhy)
{
    QV_REQUIRE_TOOL("ffmpeg");
    const Fixtures& f = fixtures();
    ASSERT_TRUE(fs::exists(f.mp4) && fs::exists(f.aac) && fs::exists(f.jpg) && fs::exists(f.mp2));
    const auto make = [&](const char* name, const std::vector<uint8_t>& bytes) {
        qvtest::write_file(f.dir / name, bytes);
        return q(f.dir / name);
    };
    // A fixed seed gives the same bytes on every run. The top byte of each step is taken because
    // the low bits of such a generator repeat after short periods.
    std::vector<uint8_t> random(40000);
    uint32_t x = 12345;
    for (auto& b : random)
        b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    const auto jpg = qvtest::read_file(f.jpg);
    // The commands capture locals by reference, so the table must not outlive this function. The
    // 1088 in one message is 1080 rounded up to whole 16-line macroblocks, 68 * 16.
    const Job jobs[] = {
        {"h264 accelerator, random bytes", [&](auto&) { return tool("qv-h264") + " " + make("random.264", random); }, 1,
         "no picture decoded"},
        {"h264 accelerator, empty file", [&](auto&) { return tool("qv-h264") + " " + make("empty.264", {}); }, 1,
         "no picture decoded"},
        {"h264 software, empty file", [&](auto&) { return tool("qv-h264") + " --decoder sw " + make("empty.264", {}); },
         1, "no picture decoded"},
        {"h264 accelerator, 1920x1080", [&](auto& f) { return tool("qv-h264") + " " + q(f.big264); }, 7,
         "refused: the pictures are 1920x1088, larger than the 800x640 this decoder takes"},
        {"h264 accelerator, High profile", [&](auto& f) { return tool("qv-h264") + " " + q(f.high264); }, 8,
         "refused: High profile (profile_idc 100) is not supported"},
        {"h264 software, High profile", [&](auto& f) { return tool("qv-h264") + " --decoder sw " + q(f.high264); }, 5,
         "refused: High profile (profile_idc 100) is not supported"},
        {"aac, sampling index 15",
         [&](auto& f) {
             return tool("qv-aac") + " " + make("rate15.aac", adts_with_rate_index_15(qvtest::read_file(f.aac))) + " " +
                    q(f.dir / "rate15.wav");
         },
         1, "rate15.aac: no sound decoded"},
        {"jpeg cut in half",
         [&](auto&) {
             return tool("qv-jpeg") + " decode " +
                    make("half.jpg", std::vector<uint8_t>(jpg.begin(), jpg.begin() + long(jpg.size() / 2))) +
                    " /dev/null";
         },
         1, "cut short"},
        {"jpeg claiming 65535x65535",
         [&](auto&) {
             return tool("qv-jpeg") + " decode " + make("huge.jpg", jpeg_claiming(jpg, 65535, 65535)) + " x.yuv";
         },
         1, "huge.jpg: not a JPEG this decoder reads"},
        {"jpeg claiming 65535x65520",
         [&](auto&) {
             // Unlike 65535, this height is already a multiple of 16 (4095 * 16), so rounding it
             // up does not carry it past 16 bits.
             return tool("qv-jpeg") + " decode " + make("big.jpg", jpeg_claiming(jpg, 65535, 65520)) + " x.yuv";
         },
         1, "big.jpg: not a JPEG this decoder reads"},
        {"mp4 frames, a sample size of 0x7fffffff",
         [&](auto& f) {
             return tool("qv-mp4") + " frames " +
                    make("big.mp4", mp4_with(qvtest::read_file(f.mp4), "stsz", 0x7fffffff));
         },
         1, "qv-mp4: error: frames"},
        {"mp4 frames into a full device",
         [&](auto& f) { return tool("qv-mp4") + " frames " + q(f.mp4) + " /dev/full"; }, 1,
         "qv-mp4: error: cannot write /dev/full"},
        {"play, every chunk past the end",
         [&](auto& f) {
             return tool("qv-play") + " " + make("past.mp4", mp4_with(qvtest::read_file(f.mp4), "stco", 0x7ffffff0));
         },
         1, "past.mp4: nothing could be played"},
        {"demo display without a display",
         [&](auto&) {
             // The variables are removed so that the result does not depend on the desktop the
             // tests run under; timeout ends a tool that would otherwise stay open, and its status
             // then differs from the 1 wanted.
             return "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout 20 " + tool("qv-demo-display");
         },
         1, "qv-demo-display: no display"},
        {"demo display on a display that is not there",
         [&](auto&) {
             return "env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:73 timeout 20 " + tool("qv-demo-display");
         },
         1, "qv-demo-display: no display :73"},
        {"play --help", [&](auto&) { return tool("qv-play") + " --help"; }, 0, ""},
        {"imgfont --help", [&](auto&) { return tool("qv-imgfont") + " --help"; }, 0, ""},
        {"record from a file that is no transport stream",
         [&](auto& f) { return tool("qv-record") + " --ts " + q(f.jpg) + " --service 11 --seconds 1 r.mp4"; }, 1,
         "ok.jpg: not a transport stream"},
        {"record over a file that is there",
         [&](auto& f) {
             return tool("qv-record") + " --service 11 --seconds 1 " + make("there.mp4", qvtest::read_file(f.jpg));
         },
         1, "there.mp4 exists: not overwritten"},
    };
    for (const Job& j : jobs) {
        SCOPED_TRACE(j.what);
        // The cd makes relative outputs such as x.yuv land in the scratch folder. The full path
        // picks the program, since a shell's own time may not know -f; it passes on the tool's
        // exit status and adds the peak memory in KB to standard error.
        const std::string cmd = "cd " + q(f.dir) + " && /usr/bin/time -f 'rss %M' " + j.command(f);
        // The order matters: standard error is first sent where standard output goes, and only
        // then is standard output dropped. The other way round both would be lost.
        const auto r = qvtest::run(cmd + " 2>&1 >/dev/null");
        EXPECT_EQ(r.status, j.status) << r.output;
        // One line of its own, and the memory line of the measure.
        std::vector<std::string> lines;
        std::string line;
        // Stays -1 if no measure line is found, which the check for more than 0 then reports.
        long rss_kb = -1;
        // The added newline flushes a last line that lacks one; if it has one, the extra empty
        // line is skipped below.
        for (char c : r.output + "\n") {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line.rfind("rss ", 0) == 0)
                rss_kb = std::stol(line.substr(4));
            else if (line.rfind("Command exited with non-zero status", 0) == 0)
                ;  // the measure's own line
            else if (!line.empty() && line.find("IPM_Register") == std::string::npos && line.find("####") != 0)
                lines.push_back(line);
            line.clear();
        }
        if (j.status != 0) {
            EXPECT_EQ(lines.size(), 1u) << r.output;
            // EXPECT_EQ above does not stop the test, so lines may be empty here and must be
            // tested before lines[0].
            EXPECT_TRUE(!lines.empty() && lines[0].find(j.says) != std::string::npos) << r.output;
        }
        EXPECT_GT(rss_kb, 0) << r.output;
        // 64 MB. The JPEG claiming 65535x65535 would need about 4 GB at one byte per pixel, so a
        // tool that filled memory by the header's claim would fail here.
        EXPECT_LT(rss_kb, 64 * 1024) << "max RSS in KB";
    }
    // Help must be taken as an option, not as the name of a file to write, and a refused JPEG must
    // leave no output behind.
    EXPECT_FALSE(fs::exists(f.dir / "--help"));
    EXPECT_FALSE(fs::exists(f.dir / "x.yuv"));
}

// Pipes are read as they come: MPEG audio is found in one, and a long AAC stream
// through one costs little memory.
TEST(FailedJobs, PipesAreReadAsTheyCome)
{
    QV_REQUIRE_TOOL("ffmpeg");
    const Fixtures& f = fixtures();
    const auto mpa =
        qvtest::run("cat " + q(f.mp2) + " | " + tool("qv-mpa") + " /dev/stdin " + q(f.dir / "p.wav") + " 2>&1");
    EXPECT_EQ(mpa.status, 0) << mpa.output;
    // A 44-byte header plus 19 s of 16-bit samples, 1824044 bytes; the input lasts 20 s, which
    // leaves a second of slack.
    EXPECT_GT(qvtest::read_file(f.dir / "p.wav").size(), 44u + 48000 * 2 * 19);  // mono
    // Sixty copies of 20 s in a row (11 MB): read whole, they would take far more
    // memory than the few megabytes the decoding needs.
    std::string many;
    // ADTS frames each carry their own header, so files joined end to end still form one stream.
    for (int i = 0; i < 60; ++i)
        many += " " + q(f.aac);
    // Only standard error reaches tail, and the measure is written after the tool has ended, so
    // the last line is the memory figure.
    const auto aac = qvtest::run("cat" + many + " | /usr/bin/time -f 'rss %M' " + tool("qv-aac") +
                                 " /dev/stdin /dev/null 2>&1 >/dev/null | tail -n 1");
    ASSERT_EQ(aac.status, 0) << aac.output;
    ASSERT_EQ(aac.output.rfind("rss ", 0), 0u) << aac.output;
    EXPECT_LT(std::stol(aac.output.substr(4)), 12 * 1024) << "max RSS in KB";
}

}  // namespace
