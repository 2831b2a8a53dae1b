// A 4-second broadcast of one TV service (number 5, "Five"): x264 pictures at 15 per
// second with an IDR every second in dir/v.264, AAC sound in dir/a.aac, multiplexed by
// tsgen into dir/t.ts. Used by the tests that record and play a real broadcast.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport.h"

namespace qvtest {

inline void make_small_broadcast(const std::filesystem::path& dir)
{
    auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
    ASSERT_EQ(make_with_peer("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -t 4 "
                             "-pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --threads 1 --profile baseline "
                             "--keyint 15 --min-keyint 15 --fps 15 --demuxer y4m - 2>/dev/null -o",
                             dir / "v.264")
                  .status,
              0);
    ASSERT_EQ(make_with_peer("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=24000 -t 4 "
                             "-ac 2 -c:a aac -b:a 48k -f adts",
                             dir / "a.aac")
                  .status,
              0);
    write_file(dir / "t.scn", std::string("[multiplex]\nduration = 4\nrate = 1504000\n"
                                          "[service]\nnumber = 5\ntype = 0x80\nname = Five\npmt_pid = 0x100\n"
                                          "video = v.264\nvideo_pid = 0x101\naudio = a.aac\naudio_pid = 0x102\n"));
    ASSERT_EQ(
        run((bin_dir() / "tsgen").string() + " " + q(dir / "t.scn") + " -o " + q(dir / "t.ts") + " >/dev/null").status,
        0);
}

}  // namespace qvtest
