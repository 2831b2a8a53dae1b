// The qv-jpeg tool: `decode` writes the visible part of every plane, equal to
// djpeg's decode (JSIMD_FORCENONE=1 djpeg -dct fast), and `encode` writes what
// djpeg -strict reads back; refusals end with status 1 and a message.
#include <gtest/gtest.h>

#include "jpeg_fixtures.h"

using namespace jpegtest;
namespace fs = qvtest::fs;

namespace {

// The scratch directory is requested under the running test's name, so tests that reuse file names
// such as in.jpg ask for different directories.
class JpegTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_REQUIRE_TOOL("cjpeg");
        QV_REQUIRE_TOOL("djpeg");
        dir = qvtest::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        tool = (qvtest::bin_dir() / "qv-jpeg").string();
    }
    fs::path dir;
    std::string tool;
};

// Odd sizes leave padding in the decoder's planes; none of it reaches the file.
TEST_F(JpegTool, DecodeWritesTheVisiblePlanesAsDjpegDecodes)
{
    struct Case {
        int w, h, channels;
        const char* cjpeg;
    } cases[] = {{321, 241, 3, "-sample 2x2"}, {64, 48, 3, "-sample 2x2 -progressive"}, {97, 33, 1, "-grayscale"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.cjpeg);
        write_pnm(dir / "src.pnm", pattern(c.w, c.h, c.channels));
        sh(dir, std::string("cjpeg -quality 85 ") + c.cjpeg + " src.pnm > in.jpg");
        auto r = qvtest::run("cd '" + dir.string() + "' && " + tool + " decode in.jpg out.yuv");
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<uint8_t> out = qvtest::read_file(dir / "out.yuv");
        const size_t luma = static_cast<size_t>(c.w) * c.h;
        // Chroma sides round up: 321 x 241 gives 161 x 121 = 19481 samples a plane, so the file
        // holds 77361 + 2 * 19481 = 116323 bytes. A grey picture has luma only.
        const size_t chroma = c.channels == 3 ? static_cast<size_t>((c.w + 1) / 2) * ((c.h + 1) / 2) : 0;
        ASSERT_EQ(out.size(), luma + 2 * chroma);
        // With -grayscale djpeg returns luma alone, so only the first plane is compared by value;
        // chroma is checked through the file size.
        Pnm ref = read_pnm_bytes(sh(dir, "JSIMD_FORCENONE=1 djpeg -dct fast -grayscale -pnm in.jpg"));
        // Both size checks must stop the test on failure, because the std::equal below has no end
        // for out and would read past it.
        ASSERT_EQ(ref.pix.size(), luma);
        EXPECT_TRUE(std::equal(ref.pix.begin(), ref.pix.end(), out.begin()));
    }
}

TEST_F(JpegTool, EncodedPlanesDecodeBackAndRefusalsSayWhy)
{
    write_pnm(dir / "src.ppm", pattern(130, 66, 3));
    sh(dir, "cjpeg -quality 95 src.ppm > in.jpg");
    // Standard error is merged into the output so that the refusal messages can be searched there.
    auto run = [&](const std::string& args) {
        return qvtest::run("cd '" + dir.string() + "' && " + tool + " " + args + " 2>&1");
    };
    ASSERT_EQ(run("decode in.jpg planes.yuv").status, 0);
    auto r = run("encode planes.yuv 130 66 out.jpg --quality 90");
    ASSERT_EQ(r.status, 0) << r.output;
    // Under -strict djpeg treats warnings as fatal, so status 0 also means it had none.
    EXPECT_EQ(qvtest::run("cd '" + dir.string() + "' && djpeg -strict -pnm out.jpg > back.ppm").status, 0);
    Pnm back = read_pnm(dir / "back.ppm");
    EXPECT_EQ(back.w, 130);
    EXPECT_EQ(back.h, 66);

    // These cases reuse the files made above. planes.yuv holds 130 * 66 + 2 * 65 * 33 = 12870
    // bytes, while 131 x 66 needs 8646 + 2 * 66 * 33 = 13002.
    struct Refusal {
        const char* args;
        const char* says;
    } refusals[] = {
        {"encode planes.yuv 131 66 x.jpg", "planes.yuv holds"},  // too short for the size
        {"decode missing.jpg x.yuv", "cannot open"},
        {"decode src.ppm x.yuv", "src.ppm: not a JPEG this decoder reads"},
        {"decode in.jpg no/such/dir/x.yuv", "cannot write"},
    };
    for (const auto& f : refusals) {
        SCOPED_TRACE(f.args);
        auto e = run(f.args);
        EXPECT_EQ(e.status, 1);
        EXPECT_NE(e.output.find(std::string("qv-jpeg: ") + f.says), std::string::npos) << e.output;
    }
}

}  // namespace
