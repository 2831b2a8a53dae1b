// The MCU entry-point index changes where region and strip decoding start in
// the entropy data, never what comes out: every sequence of regions and
// strips decodes to the same planes with the component's index, with a tiny
// one (many MCUs per entry) and with none.
#include <gtest/gtest.h>

#include <cstring>

#include "jpeg_fixtures.h"
#include "media/image/img_stream.h"
#include "media/image/jpeg/jpgdec_engine.h"

using namespace jpegtest;

namespace {

struct Step {
    int32_t region[4];  // {0, 0, 0, 0}: the whole picture
    int strip;          // output rows per decode call
};

// Runs the steps on one engine opened with the budget; each step's planes,
// cropped to the output rectangle, one after another.
std::vector<uint8_t> run_steps(const std::vector<uint8_t>& jpeg, uint32_t budget, const std::vector<Step>& steps)
{
    ImgMemoryStream s(const_cast<uint8_t*>(jpeg.data()), jpeg.size(), jpeg.size());
    JpgDecOpenRecord rec;
    rec.stream = &s;
    rec.index_budget = budget;
    JpgDecEngine* eng = nullptr;
    EXPECT_EQ(jpgdec_engine_open(&eng, &rec), 0);
    if (!eng)
        return {};
    int32_t ncomp = 0;
    jpgdec_engine_get_param(eng, JPGDEC_E_COMPONENTS, &ncomp, 4);
    std::vector<uint8_t> out;
    for (const Step& st : steps) {
        bool whole = st.region[2] == 0;
        int32_t all[4] = {0, 0, 1 << 20, 1 << 20};
        EXPECT_EQ(jpgdec_engine_set_param(eng, JPGDEC_E_REGION, whole ? all : st.region, 16), 0);
        int32_t rect[4];
        jpgdec_engine_get_param(eng, JPGDEC_E_OUTPUT_RECT, rect, 16);
        uint32_t sizes[3] = {}, pitches[3] = {};
        EXPECT_EQ(jpgdec_engine_get_param(eng, JPGDEC_E_PLANE_SIZES, sizes, 4), 0);
        jpgdec_engine_get_param(eng, JPGDEC_E_PLANE_PITCHES, pitches, 4);
        std::vector<uint8_t> p[3];
        uint8_t* planes[3];
        int32_t ip[3];
        for (int i = 0; i < 3; ++i) {
            p[i].assign(std::max<uint32_t>(sizes[i], 1), 0x77);
            planes[i] = p[i].data();
            ip[i] = static_cast<int32_t>(pitches[i]);
        }
        // Strips of st.strip rows until the rectangle is done; each call
        // writes its rows at the rectangle's row offset.
        int rows_total = rect[3] - rect[1];
        for (int done = 0; done < rows_total;) {
            uint32_t first = 0;
            int32_t rows = st.strip;
            EXPECT_EQ(jpgdec_engine_decode(eng, planes, ip, &first, &rows), 0);
            if (rows < 1)
                break;
            done += rows;
        }
        for (int i = 0; i < ncomp; ++i)
            out.insert(out.end(), p[i].begin(), p[i].end());
    }
    jpgdec_engine_close(eng);
    return out;
}

TEST(JpegIndex, SameOutputWithAndWithoutIndex)
{
    QV_REQUIRE_TOOL("cjpeg");
    auto dir = qvtest::scratch_dir("jpeg_index");
    write_pnm(dir / "c.ppm", pattern(333, 277, 3, 5));
    write_pnm(dir / "g.pgm", pattern(203, 150, 1, 2));
    struct Fixture {
        const char* name;
        const char* make;
    };
    const Fixture fixtures[] = {
        {"4:2:0", "cjpeg -quality 85 c.ppm"},
        {"4:2:0, restart every MCU", "cjpeg -quality 85 -restart 1B c.ppm"},
        {"4:2:0, restart every 3 MCUs", "cjpeg -quality 85 -restart 3B c.ppm"},
        {"4:2:2, restart every row", "cjpeg -quality 95 -sample 2x1 -restart 1 c.ppm"},
        {"4:4:4", "cjpeg -quality 75 -sample 1x1 c.ppm"},
        {"grey", "cjpeg -quality 90 g.pgm"},
        {"grey, restart every 5 MCUs", "cjpeg -quality 90 -restart 5B g.pgm"},
    };
    // Regions that go back up the picture, overlap and touch the edges; strips
    // that split MCU rows, so each call starts inside a row already passed.
    const std::vector<Step> steps = {
        {{0, 0, 0, 0}, 5},    {{200, 180, 333, 277}, 9}, {{10, 10, 20, 20}, 3},  {{150, 90, 260, 200}, 1},
        {{0, 0, 0, 0}, 1000}, {{300, 0, 333, 40}, 2},    {{0, 250, 50, 277}, 4}, {{100, 120, 101, 121}, 7},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        auto jpeg = qvtest::run("cd '" + dir.string() + "' && " + f.make).output;
        std::vector<uint8_t> bytes(jpeg.begin(), jpeg.end());
        ASSERT_GT(bytes.size(), 100u);
        auto plain = run_steps(bytes, 0, steps);
        ASSERT_FALSE(plain.empty());
        for (uint32_t budget : {JPGDEC_INDEX_BUDGET, 100u, 64u + 2 * 12u})
            EXPECT_TRUE(run_steps(bytes, budget, steps) == plain) << "budget " << budget;
    }
}

}  // namespace
