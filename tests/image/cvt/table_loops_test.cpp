// The engine's table-driven loops against its per-pixel reference loop: every
// case of the conversion matrix (formats, scalings, orientations, samplings,
// granularities, gains, origins, clips, rectangles and alignments), the
// composite granularity, and a few frames at the program's sizes, prepared
// once each way and run on identical memory, compared byte for byte with the
// guard bytes around the destination.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "../codegen/cvtcases.h"

namespace {

using namespace cvtcases;

// Runs a case with the table-driven loops and with the reference loop; the
// two arenas after the run, or empty when the case is refused.
bool run_both(const Case& k, std::vector<uint8_t>* fast, std::vector<uint8_t>* ref)
{
    Arena a = make_arena(k), b = a;
    ImgCvtHandle *hf = nullptr, *hr = nullptr;
    unsetenv("QV_IMGCVT_REFERENCE");
    int32_t rf = create(k, &hf);
    setenv("QV_IMGCVT_REFERENCE", "1", 1);
    int32_t rr = create(k, &hr);
    unsetenv("QV_IMGCVT_REFERENCE");
    EXPECT_EQ(rf, rr) << k.name;
    bool ran = rf == 0 && rr == 0;
    if (ran) {
        EXPECT_EQ(process(hf, &a), 0) << k.name;
        EXPECT_EQ(process(hr, &b), 0) << k.name;
        *fast = std::move(a.bytes);
        *ref = std::move(b.bytes);
    }
    imgcvt_destroy(hf);
    imgcvt_destroy(hr);
    return ran;
}

void expect_same(const Case& k)
{
    std::vector<uint8_t> fast, ref;
    if (!run_both(k, &fast, &ref))
        return;
    ASSERT_EQ(fast.size(), ref.size());
    for (size_t i = 0; i < fast.size(); ++i)
        if (fast[i] != ref[i]) {
            ADD_FAILURE() << k.name << ": first difference at byte " << i << " (" << int(fast[i]) << " against "
                          << int(ref[i]) << ")";
            return;
        }
}

TEST(ImgCvtTableLoops, EqualTheReferenceLoopOverTheMatrix)
{
    int ran = 0;
    for (const Case& k : matrix()) {
        expect_same(k);
        ran++;
        if (HasFailure())
            break;  // one report is enough to start from
    }
    EXPECT_GT(ran, 1000);
}

TEST(ImgCvtTableLoops, EqualTheReferenceLoopWithCompositeGranularity)
{
    std::vector<Case> cases = matrix();
    for (size_t i = 0; i < cases.size(); i += 5) {
        Case k = cases[i];
        k.opt.granularity = 256;
        k.name += " composite";
        expect_same(k);
        if (HasFailure())
            break;
    }
}

// The program's own frames: a broadcast picture turned onto the portrait
// screen, a still picture halved and doubled, with and without filtering;
// half turns, mirrors and odd sizes at full size. Both with the AVX2 routines
// (where the processor has them) and with QV_IMGCVT_SSE2=1, which keeps them
// out.
TEST(ImgCvtTableLoops, EqualTheReferenceLoopAtTheProgramsSizes)
{
    for (const char* sse2 : {"0", "1"}) {
        SCOPED_TRACE(std::string("QV_IMGCVT_SSE2=") + sse2);
        setenv("QV_IMGCVT_SSE2", sse2, 1);
        struct Shape {
            uint32_t src, dst;
            int sw, sh, dw, dh, orient, sampling, gran;
            bool odd_rect = false;  // convert from column 1 and row 1 only
        };
        const Shape shapes[] = {
            {I420, RGB565, 320, 240, 240, 320, 5, 0, 1},
            {I420, RGB565, 320, 240, 240, 320, 5, 0, 2},
            {I420, RGB565, 320, 240, 320, 240, 0, 2, 2},
            {I420, RGB565, 320, 240, 640, 480, 3, 2, 1},
            {I420, I420, 320, 240, 240, 320, 6, 0, 2},
            {I420, RGB24, 640, 480, 320, 240, 0, 2, 256},
            {RGB565, I420, 240, 320, 120, 160, 1, 2, 2},
            {YUYV, RGB32, 176, 144, 352, 288, 4, 0, 1},
            // Half turns and mirrors, and odd sizes (chroma pairs that start half-way).
            {I420, RGB565, 320, 240, 320, 240, 6, 0, 2},
            {I420, RGB565, 320, 240, 320, 240, 2, 0, 1},
            {I420, RGB565, 321, 241, 321, 241, 2, 0, 1},
            {I420, RGB565, 321, 241, 321, 241, 6, 0, 2},
            {I420, RGB565, 241, 321, 321, 241, 5, 0, 1},
            {I420, RGB565, 241, 321, 321, 241, 3, 0, 2},
            {I420, RGB24, 321, 241, 241, 321, 7, 0, 1},
            {I420, RGB565, 320, 240, 320, 240, 0, 0, 1, true},
            {I420, RGB565, 320, 240, 320, 240, 2, 0, 1, true},
            {I420, RGB565, 320, 240, 240, 320, 5, 0, 1, true},
            // Filtered enlargements, not turned.
            {I420, RGB565, 320, 240, 480, 360, 0, 2, 256},
            {I420, RGB32, 320, 240, 640, 480, 6, 2, 2},
            {YUYV, BGR24, 176, 144, 353, 289, 2, 2, 1, true},
        };
        for (const Shape& s : shapes) {
            Case k{};
            k.src = s.src;
            k.dst = s.dst;
            k.sw = s.sw;
            k.sh = s.sh;
            k.dw = s.dw;
            k.dh = s.dh;
            k.opt = opts(s.sampling, s.orient, s.gran);
            k.pad = 3;
            if (s.odd_rect) {
                k.rect[0] = k.rect[1] = 1;
                k.rect[2] = s.dw;
                k.rect[3] = s.dh;
            }
            k.name = fmt_name(s.src) + "->" + fmt_name(s.dst) + " " + std::to_string(s.sw) + "x" +
                     std::to_string(s.sh) + " o" + std::to_string(s.orient) + " s" + std::to_string(s.sampling) + " g" +
                     std::to_string(s.gran) + (s.odd_rect ? " from (1, 1)" : "");
            expect_same(k);
        }
    }
    unsetenv("QV_IMGCVT_SSE2");
}

}  // namespace
