// make_with_peer: a command's file is made once and copied after, a failed command keeps
// nothing, and programs that make the same file at once each get a whole one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

std::string text(const fs::path& p)
{
    const auto b = qvtest::read_file(p);
    return std::string(b.begin(), b.end());
}

size_t files_in(const fs::path& dir)
{
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

TEST(MakeWithPeer, MakesOnceKeepsNothingOfAFailureAndSharesWholeFiles)
{
    const fs::path dir = qvtest::scratch_dir("make_with_peer");
    const fs::path kept = dir / "kept", runs = dir / "runs";
    ASSERT_EQ(::setenv("QV_PEER_MADE", kept.c_str(), 1), 0);
    // The command counts its runs and writes a file large enough to be seen half-written.
    const std::string make = "echo run >> '" + runs.string() + "'; head -c 200000 /dev/zero | tr '\\0' m >";

    auto first = qvtest::make_with_peer(make, dir / "a.dat");
    EXPECT_EQ(first.status, 0);
    auto again = qvtest::make_with_peer(make, dir / "b.dat");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(text(dir / "a.dat"), std::string(200000, 'm'));
    EXPECT_EQ(text(dir / "b.dat"), std::string(200000, 'm'));
    EXPECT_EQ(text(runs), "run\n") << "made once, copied after";

    // Another command is another file; a failed one leaves nothing behind to copy later.
    auto failed = qvtest::make_with_peer("exit 3; echo >", dir / "c.dat");
    EXPECT_EQ(failed.status, 3);
    EXPECT_FALSE(fs::exists(dir / "c.dat"));
    EXPECT_EQ(files_in(kept), 1u);
    EXPECT_NE(qvtest::make_with_peer("exit 3; echo >", dir / "c.dat").status, 0) << "a failure is not kept";

    // Eight at once, of a command not made before: each output whole, one kept file more
    // and no part of one left.
    const std::string slow = "sleep 0.2; head -c 300000 /dev/zero | tr '\\0' s >";
    std::vector<std::future<qvtest::CommandResult>> made;
    for (int i = 0; i < 8; ++i)
        made.push_back(std::async(std::launch::async, [&, i] {
            return qvtest::make_with_peer(slow, dir / ("s" + std::to_string(i) + ".dat"));
        }));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(made[i].get().status, 0);
        EXPECT_EQ(text(dir / ("s" + std::to_string(i) + ".dat")), std::string(300000, 's'));
    }
    EXPECT_EQ(files_in(kept), 2u);
    ::unsetenv("QV_PEER_MADE");
}

}  // namespace
