// The resource pack the build draws: every bitmap of the manifests is there at its size,
// drawn from its look (not the numbered placeholder), with the key colour exactly where
// the screen must show through and nowhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <filesystem>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

std::vector<plat::res::ManifestEntry> manifests()
{
    std::vector<plat::res::ManifestEntry> all;
    for (const auto& f : fs::directory_iterator(qvtest::source_dir() / "tools/respack/manifest.d"))
        if (f.path().extension() == ".tsv") {
            std::string error;
            const auto bytes = qvtest::read_file(f.path());
            auto rows = plat::res::parse_manifest(std::string(bytes.begin(), bytes.end()), &error);
            EXPECT_EQ(error, "") << f.path();
            all.insert(all.end(), rows.begin(), rows.end());
        }
    const auto bytes = qvtest::read_file(qvtest::source_dir() / "tools/respack/manifest.tsv");
    auto rows = plat::res::parse_manifest(std::string(bytes.begin(), bytes.end()), nullptr);
    all.insert(all.end(), rows.begin(), rows.end());
    return all;
}

constexpr uint32_t kKey = 0xFF00FF;

TEST(ToolsRespack, EveryBitmapIsDrawnFromItsLookWithTheKeyWhereAsked)
{
    const fs::path pack = qvtest::bin_dir().parent_path() / "respack" / "RAD_UVI";
    const auto entries = manifests();
    ASSERT_GT(entries.size(), 150u);
    for (const auto& e : entries) {
        SCOPED_TRACE("bitmap " + std::to_string(e.id) + " (" + e.label + ")");
        EXPECT_FALSE(e.look.empty());
        auto s = plat::gdi::load_bmp_file((pack / (std::to_string(e.id) + ".bmp")).string());
        ASSERT_TRUE(s);
        ASSERT_EQ(s->width, e.width);
        ASSERT_EQ(s->height, e.height);
        size_t keyed = 0;
        std::map<uint32_t, size_t> colours;
        for (int y = 0; y < s->height; ++y)
            for (int x = 0; x < s->width; ++x) {
                const uint32_t c = s->rgb(x, y);
                keyed += c == kKey;
                ++colours[c];
            }
        if (e.key == "corners") {
            for (auto [x, y] : {std::pair{0, 0}, {e.width - 1, 0}, {0, e.height - 1}, {e.width - 1, e.height - 1}})
                EXPECT_EQ(s->rgb(x, y), kKey) << x << "," << y;
        } else if (e.key == "hollow") {
            EXPECT_EQ(s->rgb(e.width / 2, e.height / 2), kKey);
            EXPECT_NE(s->rgb(0, 0), kKey);
        } else {
            // A stray key pixel would let the screen show through a solid bitmap.
            EXPECT_EQ(keyed, 0u);
        }
        // Not the numbered placeholder, whose flat fill is its most common colour.
        const auto most = std::max_element(colours.begin(), colours.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        EXPECT_NE(most->first, plat::res::placeholder_rgb(e.id));
    }
}

}  // namespace
