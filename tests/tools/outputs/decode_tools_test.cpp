// qv-mpa and qv-aac as a person runs them: the sound goes out as it is decoded,
// to a file (its header filled in at the end), to standard output sent to a file
// (the same bytes), or to a pipe (a header stating the largest length, which a
// reader takes as "up to the end"). A file that ends inside a frame keeps the
// sound before it and fails; an output that cannot be written fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"
#include "tools/common/out_file.h"

namespace {

namespace fs = std::filesystem;

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

std::string tool(const char* name) { return q(qvtest::bin_dir() / name); }

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The files qv-mpa made before it wrote its sound as it came, byte for byte.
TEST(DecodeTools, MpaFilesAreWhatTheyWere)
{
    const auto dir = qvtest::scratch_dir("decode_tools_same");
    struct Case {
        const char* file;
        bool raw;
        const char* md5;
    } cases[] = {
        {"l1-fl2.bit", false, "7fc825119d1c243039d17f8f19c42a8b"},
        {"l2-fl11.bit", false, "6f079e08541595b68968948ddb0768f1"},
        {"l3-he_free.bit", false, "e03e90c541163e4c479e99a9d34a1148"},
        {"l3-si_huff.bit", true, "c83797ab54e532c9a0906ef9581ed653"},
        {"M2L3_compl24.bit", false, "1137163e154eb1c7cf71f5d5d6c14c21"},
    };
    // standard output, through a link of the test's own to /dev/stdout (a tool
    // that renamed a finished file over it replaces this link, not the system's)
    const auto out = dir / "stdout";
    fs::create_symlink("/dev/stdout", out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto in = qvtest::testdata(std::string("mpa/") + c.file);
        const std::string raw = c.raw ? " --raw " : " ";
        const auto file = dir / "file.wav", redirected = dir / "redirected.wav";
        ASSERT_EQ(qvtest::run(tool("qv-mpa") + raw + q(in) + " " + q(file)).status, 0);
        // standard output sent to a file can be rewound too: the same bytes
        ASSERT_EQ(qvtest::run(tool("qv-mpa") + raw + q(in) + " " + q(out) + " > " + q(redirected)).status, 0);
        const auto a = qvtest::read_file(file), b = qvtest::read_file(redirected);
        EXPECT_EQ(qvtest::md5_hex(a.data(), a.size()), c.md5);
        EXPECT_TRUE(a == b);
        ASSERT_TRUE(fs::is_symlink(out)) << "the output replaced the link to standard output";
    }
}

// Through a pipe: the same sound as in a file, behind a header with the largest
// length; ffprobe and ffmpeg read it.
TEST(DecodeTools, PipesGetTheSoundBehindTheLargestHeader)
{
    QV_REQUIRE_TOOL("ffmpeg");
    QV_REQUIRE_TOOL("ffprobe");
    const auto dir = qvtest::scratch_dir("decode_tools_pipe");
    const auto aac = dir / "a.aac";
    ASSERT_EQ(qvtest::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=8 -ac 2 -ar 32000 -c:a aac "
                          "-b:a 96k -f adts " +
                          q(aac))
                  .status,
              0);
    struct Case {
        const char* tool;
        fs::path in;
        uint32_t rate, channels;
    } cases[] = {
        {"qv-mpa", qvtest::testdata("mpa/l2-fl11.bit"), 0, 0},
        {"qv-aac", aac, 32000, 2},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const auto file = dir / "file.wav";
        ASSERT_EQ(qvtest::run(tool(c.tool) + " " + q(c.in) + " " + q(file) + " >/dev/null").status, 0);
        const auto whole = qvtest::read_file(file);
        ASSERT_GT(whole.size(), 44u + 65536 * 3) << "longer than a piece the tools write at a time";
        if (c.rate == 0)
            c.rate = le32(whole, 24), c.channels = whole[22];
        const auto piped = qvtest::run(tool(c.tool) + " " + q(c.in) + " /dev/stdout");
        ASSERT_EQ(piped.status, 0);
        const auto got = bytes_of(piped.output);
        ASSERT_EQ(got.size(), whole.size());
        EXPECT_TRUE(std::equal(got.begin() + 44, got.end(), whole.begin() + 44)) << "the sound";
        const auto h = qvtool::wav_header(c.rate, c.channels, ~uint64_t{0});
        EXPECT_TRUE(std::equal(h.begin(), h.end(), got.begin())) << "the header";
        EXPECT_EQ(le32(got, 40), qvtool::wav_largest_data(c.channels * 2));
        EXPECT_EQ(le32(got, 4), 36 + le32(got, 40));
        EXPECT_EQ(le32(got, 40) % (c.channels * 2), 0u);

        const auto probe = qvtest::run(tool(c.tool) + " " + q(c.in) +
                                       " /dev/stdout 2>/dev/null | ffprobe -v error "
                                       "-show_entries stream=codec_name,sample_rate,channels -of csv=p=0 -");
        EXPECT_EQ(probe.output, "pcm_s16le," + std::to_string(c.rate) + "," + std::to_string(c.channels) + "\n");
        const auto samples =
            qvtest::run(tool(c.tool) + " " + q(c.in) + " /dev/stdout 2>/dev/null | ffmpeg -v error -i - -f s16le -");
        EXPECT_TRUE(bytes_of(samples.output) == std::vector<uint8_t>(whole.begin() + 44, whole.end()))
            << "ffmpeg read " << samples.output.size() << " bytes of " << whole.size() - 44;
    }
}

// A file that ends inside a frame: the sound before it is written with a header
// that fits it, the error names the byte, and the run fails.
TEST(DecodeTools, InputEndingInsideAFrameKeepsTheSoundBeforeItAndFails)
{
    QV_REQUIRE_TOOL("ffmpeg");
    const auto dir = qvtest::scratch_dir("decode_tools_cut");
    const auto aac = dir / "a.aac";
    ASSERT_EQ(qvtest::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=4 -ac 2 -c:a aac -b:a 128k "
                          "-f adts " +
                          q(aac))
                  .status,
              0);
    struct Case {
        const char* tool;
        fs::path in;
    } cases[] = {{"qv-mpa", qvtest::testdata("mpa/l2-fl11.bit")}, {"qv-aac", aac}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const auto whole = dir / "whole.wav", part = dir / "part.wav", cut = dir / "cut.bin";
        ASSERT_EQ(qvtest::run(tool(c.tool) + " " + q(c.in) + " " + q(whole) + " >/dev/null").status, 0);
        auto bytes = qvtest::read_file(c.in);
        bytes.resize(bytes.size() * 2 / 3 + 17);
        qvtest::write_file(cut, bytes);
        const auto r = qvtest::run(tool(c.tool) + " " + q(cut) + " " + q(part) + " 2>&1 >/dev/null");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("the input ends inside a frame at byte"), std::string::npos) << r.output;
        const auto w = qvtest::read_file(whole), p = qvtest::read_file(part);
        ASSERT_GT(p.size(), 44u + 4096);
        EXPECT_LT(p.size(), w.size());
        EXPECT_EQ(le32(p, 40), p.size() - 44);
        EXPECT_EQ(le32(p, 4), p.size() - 8);
        EXPECT_TRUE(std::equal(p.begin() + 44, p.end(), w.begin() + 44)) << "the sound before the cut";
        EXPECT_FALSE(fs::exists(part.string() + ".part"));
    }
}

// An output that cannot be written, a missing folder or a device that is full,
// fails every tool that writes what it decodes, naming the output; a file in a
// missing folder leaves nothing behind.
TEST(DecodeTools, UnwritableOutputFails)
{
    const auto dir = qvtest::scratch_dir("decode_tools_unwritable");
    const auto mp2 = q(qvtest::testdata("mpa/l2-fl11.bit"));
    const auto h264 = q(qvtest::testdata("h264/BA_MW_D.264"));
    const auto jpeg = q(qvtest::source_dir() / "tests/image/pictures/fixtures/jpeg_420.jpg");
    for (const std::string& out : {(dir / "no" / "such.out").string(), std::string("/dev/full")}) {
        SCOPED_TRACE(out);
        const std::string commands[] = {
            tool("qv-mpa") + " " + mp2 + " " + q(out),
            tool("qv-mpa") + " --raw " + mp2 + " " + q(out),
            tool("qv-h264") + " --decoder sw -o " + q(out) + " " + h264,
            tool("qv-h264") + " --decoder accel -o " + q(out) + " " + h264,
            tool("qv-image") + " decode " + jpeg + " " + q(out),
        };
        for (const std::string& command : commands) {
            SCOPED_TRACE(command);
            const auto r = qvtest::run(command + " 2>&1 >/dev/null");
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.output.find(": cannot write " + out), std::string::npos) << r.output;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "no"));
}

// The pictures qv-h264 writes go out as they come: through a pipe, the same
// bytes as in a file.
TEST(DecodeTools, H264PicturesThroughAPipe)
{
    const auto dir = qvtest::scratch_dir("decode_tools_h264");
    const auto in = q(qvtest::testdata("h264/BA_MW_D.264"));
    for (const char* decoder : {"sw", "accel"}) {
        SCOPED_TRACE(decoder);
        const auto file = dir / "file.yuv";
        ASSERT_EQ(qvtest::run(tool("qv-h264") + " --decoder " + decoder + " -o " + q(file) + " " + in).status, 0);
        const auto piped = qvtest::run(tool("qv-h264") + " --decoder " + decoder + " -o /dev/stdout " + in);
        ASSERT_EQ(piped.status, 0);
        const auto whole = qvtest::read_file(file);
        EXPECT_GT(whole.size(), 176u * 144 * 3 / 2 * 10);
        EXPECT_TRUE(bytes_of(piped.output) == whole);
    }
}

}  // namespace

namespace {

// A long H.264 input: ten copies of a conformance stream in a row (4 MB, several
// times what qv-h264 reads ahead), each starting with its parameter sets and an
// IDR picture.
fs::path long_h264(const fs::path& dir)
{
    const auto one = qvtest::read_file(qvtest::testdata("h264/BAMQ1_JVC_C.264"));
    std::vector<uint8_t> all;
    for (int i = 0; i < 10; ++i)
        all.insert(all.end(), one.begin(), one.end());
    const auto path = dir / "long.264";
    qvtest::write_file(path, all);
    return path;
}

// qv-h264 reads its input as it decodes: on a long input, from a file or a pipe,
// with either decoder, the pictures and their MD5 lines are byte for byte what the
// tool gave when it read the whole file first.
TEST(DecodeTools, H264LongInputIsWhatItWas)
{
    const auto dir = qvtest::scratch_dir("decode_tools_h264_long");
    const auto in = long_h264(dir);
    for (const char* decoder : {"sw", "accel"}) {
        SCOPED_TRACE(decoder);
        const std::string qv = tool("qv-h264") + " --decoder " + decoder;
        const auto file = dir / "out.yuv";
        ASSERT_EQ(qvtest::run(qv + " -o " + q(file) + " " + q(in)).status, 0);
        const auto yuv = qvtest::read_file(file);
        EXPECT_EQ(yuv.size(), 300u * 176 * 144 * 3 / 2);
        EXPECT_EQ(qvtest::md5_hex(yuv.data(), yuv.size()), "308eb4d914840dc78788ec7bcaba7ddf");
        const auto piped = qvtest::run("cat " + q(in) + " | " + qv + " -o " + q(file) + " /dev/stdin");
        ASSERT_EQ(piped.status, 0);
        EXPECT_TRUE(qvtest::read_file(file) == yuv) << "read from a pipe";
        const auto lines = qvtest::run(qv + " " + q(in));
        ASSERT_EQ(lines.status, 0);
        EXPECT_EQ(qvtest::md5_hex(reinterpret_cast<const uint8_t*>(lines.output.data()), lines.output.size()),
                  "2a6f9a18c6faf1d4ee83aae1d4da1ef7");
    }
}

// A stream cut inside a slice: with either decoder the pictures before the cut
// are written, the error names the cut unit's byte, and the run fails. The
// software decoder also writes the cut picture, its missing part concealed; the
// accelerator cannot decode its unit. Cut inside its first slice, the stream is
// refused by the accelerator and fails with the software decoder.
TEST(DecodeTools, H264InputCutShortKeepsThePicturesBeforeItAndFails)
{
    const auto dir = qvtest::scratch_dir("decode_tools_h264_cut");
    const auto in = long_h264(dir);
    const size_t picture = 176 * 144 * 3 / 2;
    struct Case {
        const char* decoder;
        size_t cut_pictures;  // pictures written of the unit cut short
        const char* first_slice_cut;
    } cases[] = {
        {"accel", 0, "refused"},
        {"sw", 1, "the input ends inside the NAL unit at byte 27"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decoder);
        const auto whole = dir / "whole.yuv", part = dir / "part.yuv", cut = dir / "cut.264";
        const std::string qv = tool("qv-h264") + " --decoder " + c.decoder;
        ASSERT_EQ(qvtest::run(qv + " -o " + q(whole) + " " + q(in)).status, 0);
        const auto w = qvtest::read_file(whole);
        auto bytes = qvtest::read_file(in);
        bytes.resize(bytes.size() * 2 / 3 + 17);
        qvtest::write_file(cut, bytes);
        // The cut unit: the one after the last start code.
        size_t last = bytes.size() - 3;
        while (!(bytes[last] == 0 && bytes[last + 1] == 0 && bytes[last + 2] == 1))
            --last;
        auto r = qvtest::run(qv + " -o " + q(part) + " " + q(cut) + " 2>&1");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("the input ends inside the NAL unit at byte " + std::to_string(last + 3) + "\n"),
                  std::string::npos)
            << r.output;
        auto p = qvtest::read_file(part);
        ASSERT_GT(p.size(), w.size() / 2);
        EXPECT_LT(p.size(), w.size());
        EXPECT_EQ(p.size() % picture, 0u);
        const size_t kept = p.size() - c.cut_pictures * picture;
        EXPECT_TRUE(std::equal(p.begin(), p.begin() + long(kept), w.begin())) << "the pictures before the cut";
        EXPECT_FALSE(fs::exists(part.string() + ".part"));

        bytes.resize(1000);  // the parameter sets and the start of the first slice
        qvtest::write_file(cut, bytes);
        r = qvtest::run(qv + " -o " + q(part) + " " + q(cut) + " 2>&1");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(c.first_slice_cut), std::string::npos) << r.output;
        EXPECT_EQ(qvtest::read_file(part).size(), c.cut_pictures * picture);
    }
}

}  // namespace

namespace {

// A JPEG whose file ends early: qv-image writes the picture as the decoder
// gives it (what is missing comes out flat, or without a progressive file's
// later detail) and the run fails, naming the byte the input ends at. A file
// cut in its headers has no picture to write. A file missing only its end
// marker is whole: every coefficient has arrived, and the run passes.
TEST(DecodeTools, JpegCutShortIsWrittenAndFails)
{
    const auto dir = qvtest::scratch_dir("decode_tools_jpeg_cut");
    const auto fixtures = qvtest::source_dir() / "tests/image/pictures/fixtures";
    struct Case {
        const char* file;
        const char* where;
        uint8_t marker;  // the cut is `delta` bytes after this marker's n-th appearance
        int n, delta;
        int status;
        bool same_top;  // the first MCU row is the whole file's
    } cases[] = {
        {"jpeg_420.jpg", "in a Huffman table", 0xC4, 2, 20, 1, false},
        {"jpeg_420.jpg", "in the scan", 0xDA, 1, 500, 1, true},
        {"jpeg_420.jpg", "only the end marker missing", 0xD9, 1, 0, 0, true},
        {"jpeg_progressive.jpg", "in the first scan", 0xDA, 1, 40, 1, false},
        {"jpeg_progressive.jpg", "after a whole scan, before the next", 0xDA, 7, 0, 1, false},
        {"jpeg_progressive.jpg", "in the last scan", 0xDA, 10, 100, 1, false},
        {"jpeg_progressive.jpg", "only the end marker missing", 0xD9, 1, 0, 0, true},
        // R, G, B components (component ids and the colour transform say so): the
        // decoder gives these whole, not in strips.
        {"jpeg_rgb.jpg", "in a Huffman table", 0xC4, 2, 20, 1, false},
        {"jpeg_rgb.jpg", "in the scan", 0xDA, 1, 1500, 1, true},
        {"jpeg_rgb.jpg", "only the end marker missing", 0xD9, 1, 0, 0, true},
    };
    const size_t picture = 13 + 61 * 37 * 3;  // "P6\n61 37\n255\n" and the rows
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.where);
        const auto in = fixtures / c.file, whole = dir / "whole.ppm", part = dir / "part.ppm", cut = dir / "cut.jpg";
        ASSERT_EQ(qvtest::run(tool("qv-image") + " decode " + q(in) + " " + q(whole)).status, 0);
        const auto w = qvtest::read_file(whole);
        ASSERT_EQ(w.size(), picture);
        auto bytes = qvtest::read_file(in);
        size_t at = 0;
        for (int seen = 0; at + 1 < bytes.size(); ++at)
            if (bytes[at] == 0xFF && bytes[at + 1] == c.marker && ++seen == c.n)
                break;
        ASSERT_LT(at + 1, bytes.size());
        bytes.resize(at + size_t(c.delta));
        qvtest::write_file(cut, bytes);
        fs::remove(part);

        const auto r = qvtest::run(tool("qv-image") + " decode " + q(cut) + " " + q(part) + " 2>&1");
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_FALSE(fs::exists(part.string() + ".part"));
        if (c.marker == 0xC4) {
            EXPECT_NE(r.output.find(": decoding failed"), std::string::npos) << r.output;
            EXPECT_FALSE(fs::exists(part));
            continue;
        }
        const std::string ends = "the input ends inside the picture at byte " + std::to_string(bytes.size()) + ";";
        EXPECT_EQ(r.output.find(ends) != std::string::npos, c.status != 0) << r.output;
        const auto p = qvtest::read_file(part);
        ASSERT_EQ(p.size(), picture) << "the picture is written whole";
        if (c.status == 0)
            EXPECT_TRUE(p == w);
        else
            EXPECT_FALSE(p == w);
        const long top = 13 + 16 * 61 * 3;
        if (c.same_top) {
            EXPECT_TRUE(std::equal(p.begin(), p.begin() + top, w.begin())) << "the rows before the cut";
        }
    }
}

// A comment segment between a progressive picture's scans, whole or with a
// damaged length. A length that runs past the end of the input takes the rest
// of the scans with it: the picture is written without their detail and the
// run fails, naming the segment rather than calling the file cut.
TEST(DecodeTools, JpegSegmentLengthPastTheEndIsNamed)
{
    const auto dir = qvtest::scratch_dir("decode_tools_jpeg_segment");
    const auto in = qvtest::source_dir() / "tests/image/pictures/fixtures/jpeg_progressive.jpg";
    const auto whole = dir / "whole.ppm", out = dir / "out.ppm", damaged = dir / "damaged.jpg";
    ASSERT_EQ(qvtest::run(tool("qv-image") + " decode " + q(in) + " " + q(whole)).status, 0);
    const auto w = qvtest::read_file(whole);
    const auto bytes = qvtest::read_file(in);
    size_t at = 0;  // the fourth scan
    for (int seen = 0; at + 1 < bytes.size(); ++at)
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xDA && ++seen == 4)
            break;
    ASSERT_LT(at + 1, bytes.size());
    const struct {
        const char* what;
        uint16_t length;
        int status;
        const char* says;
    } cases[] = {
        {"a whole comment", 2 + 14, 0, ""},
        {"a length past the end", 0xFFF0, 1, "a marker segment's length runs past the end of the input (byte "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = bytes;
        const uint8_t com[] = {0xFF,
                               0xFE,
                               uint8_t(c.length >> 8),
                               uint8_t(c.length),
                               'a',
                               ' ',
                               'c',
                               'o',
                               'm',
                               'm',
                               'e',
                               'n',
                               't',
                               ' ',
                               'h',
                               'e',
                               'r',
                               'e'};
        b.insert(b.begin() + long(at), std::begin(com), std::end(com));
        qvtest::write_file(damaged, b);
        fs::remove(out);
        const auto r = qvtest::run(tool("qv-image") + " decode " + q(damaged) + " " + q(out) + " 2>&1");
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_EQ(r.output.find("the input ends inside"), std::string::npos) << r.output;
        if (c.status) {
            EXPECT_NE(r.output.find(c.says + std::to_string(b.size()) + ")"), std::string::npos) << r.output;
        }
        const auto p = qvtest::read_file(out);
        ASSERT_EQ(p.size(), w.size()) << "the picture is written whole";
        EXPECT_EQ(p == w, c.status == 0);
    }
}

// Each tool loads only the shared libraries it calls: none draws text or
// reads PNG, so neither the font library nor the PNG and compression
// libraries (which the platform layer links for the program) are among them,
// and the tools that link the C++ run-time in do not load it as well.
TEST(DecodeTools, ToolsLoadOnlyTheLibrariesTheyCall)
{
#ifdef QV_TOOLS_LINKED_IN_FULL
    GTEST_SKIP() << "the sanitized builds link the tools in full";
#endif
    QV_REQUIRE_TOOL("readelf");
    const struct {
        const char* tool;
        bool cxx_inside;
    } cases[] = {
        {"qv-aac", true}, {"qv-mpa", true},  {"qv-jpeg", true},   {"qv-image", false}, {"qv-h264", true},
        {"qv-mp4", true}, {"qv-play", true}, {"qv-record", true}, {"qv-phone", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        const auto r = qvtest::run("readelf -d " + tool(c.tool));
        ASSERT_EQ(r.status, 0) << r.output;
        for (const char* lib : {"libfreetype", "libpng", "libz.", "libbrotli", "libbz2"})
            EXPECT_EQ(r.output.find(lib), std::string::npos) << lib << "\n" << r.output;
        if (c.cxx_inside) {
            EXPECT_EQ(r.output.find("libstdc++"), std::string::npos) << r.output;
        }
    }
}

// qv-play writes what it plays as it plays. A file cut inside its samples plays up
// to the cut and the run fails; the whole file passes.
TEST(DecodeTools, PlayFileCutShortPlaysUpToTheCutAndFails)
{
    QV_REQUIRE_TOOL("ffmpeg");
    const auto dir = qvtest::scratch_dir("decode_tools_play_cut");
    const auto whole = dir / "whole.mp4", cut = dir / "cut.mp4";
    // the index in front (as a phone writes it), so that a cut leaves it whole
    ASSERT_EQ(qvtest::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -f lavfi -i "
                          "sine=frequency=440:sample_rate=32000 -t 4 -c:v libx264 -profile:v baseline -pix_fmt "
                          "yuv420p -c:a aac -b:a 64k -ac 2 -movflags +faststart " +
                          q(whole))
                  .status,
              0);
    auto bytes = qvtest::read_file(whole);
    bytes.resize(bytes.size() * 6 / 10);
    qvtest::write_file(cut, bytes);
    constexpr size_t kFrame = 240 * 320 * 3 / 2;

    // On the driven virtual clock: the same playback without waiting for the file's time,
    // and no picture is late however busy the machine is.
    const std::string play = "QV_CLOCK=virtual " + tool("qv-play") + " ";
    const auto full = qvtest::run(play + q(whole) + " " + q(dir / "full") + " 2>&1");
    EXPECT_EQ(full.status, 0) << full.output;
    EXPECT_EQ(full.output.find("cut short"), std::string::npos) << full.output;
    const auto r = qvtest::run(play + q(cut) + " " + q(dir / "part") + " 2>&1");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("the file ends inside its video samples"), std::string::npos) << r.output;
    const auto all = qvtest::read_file(dir / "full.yuv"), part = qvtest::read_file(dir / "part.yuv");
    EXPECT_EQ(part.size() % kFrame, 0u);
    EXPECT_GT(part.size(), all.size() / 3) << "the pictures before the cut";
    EXPECT_LT(part.size(), all.size());
    EXPECT_GT(qvtest::read_file(dir / "part.wav").size(), 44u + 32000);
    EXPECT_NE(full.output.find("pictures skipped 0 "), std::string::npos) << full.output;
    EXPECT_NE(r.output.find("pictures skipped 0 "), std::string::npos) << r.output;
    EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin())) << "the pictures before the cut";
}

}  // namespace
