// The qv-aac tool on input found by fuzzing: it ends (a hang shows as the
// `timeout` command's status 124) and writes what the stream holds.
#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport.h"

namespace {

TEST(AacTool, FoundInputsEndWithAWavOrAClearError) {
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

}  // namespace
