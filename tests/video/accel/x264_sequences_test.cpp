// Streams of several sequences made by x264 at test time, decoded against
// ffmpeg's pictures (`ffmpeg -threads 1 -i S -f framemd5 -`).
#include <gtest/gtest.h>

#include "h264hw_harness.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// A second sequence of the same picture size that keeps more reference frames
// than the first: the decoder's frame stores follow the new sequence's count.
// With the first one's count kept, the pictures it predicts from further back
// than that are missing and the list's padding stands in for them: wrong
// pictures, without an error.
TEST(X264Sequences, MoreReferenceFramesAtTheSameSizeTakeEffect)
{
    QV_REQUIRE_TOOL("x264");
    QV_REQUIRE_TOOL("ffmpeg");
    const fs::path dir = qvtest::scratch_dir("h264hw_x264_sequences");
    const fs::path yuv = dir / "src.yuv";
    auto r = qvtest::run("ffmpeg -v error -y -f lavfi -i 'testsrc2=size=320x240:rate=15,noise=alls=8:allf=t' "
                         "-frames:v 24 -pix_fmt yuv420p -f rawvideo '" +
                         yuv.string() + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<uint8_t> stream;
    for (int refs : {1, 4}) {
        const fs::path out = dir / ("refs" + std::to_string(refs) + ".264");
        r = qvtest::run("x264 --quiet --profile baseline --bitrate 384 --keyint 100 --ref " + std::to_string(refs) +
                        " --mixed-refs --frames 24 --input-res 320x240 --fps 15 -o '" + out.string() + "' '" +
                        yuv.string() + "' 2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
        const auto part = qvtest::read_file(out);
        stream.insert(stream.end(), part.begin(), part.end());
    }
    const fs::path joined = dir / "joined.264";
    qvtest::write_file(joined.string(), stream);
    const auto expected = h264test::ffmpeg_md5(joined.string());
    const auto run = h264test::decode_stream(stream);
    EXPECT_EQ(run.first_error, 0);
    ASSERT_EQ(run.md5.size(), expected.size());
    ASSERT_EQ(expected.size(), 48u);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(run.md5[i], expected[i]) << "picture " << i;
}

}  // namespace
