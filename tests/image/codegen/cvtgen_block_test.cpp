// The 1:1 block pipeline: which instances it takes, and its functions run
// under the ARM926 emulator against the portable back-end over format pairs,
// all eight orientations, odd sizes and rectangles (partial first and last
// groups and row pairs), origins and clips, pointer alignments and pitches;
// the static checks over its code.
#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "media/image/codegen/cvtgen.h"
#include "cvtcases.h"
#include "cvtjobs.h"

namespace {

using namespace cvtcases;
using namespace cvtjobs;

constexpr uint32_t RGB555_R = 0x15001444, RGB32_R = 0x17001777;

struct Pair {
    uint32_t src, dst;
    int gran;  // the granularity that sends the pair to the block pipeline
};

const Pair kPairs[] = {
    // granularity 2: every path
    {I420, RGB565, 2},
    {I420_709, RGB24, 2},
    {I420_FULL, RGB32, 2},
    {YV12, BGR24, 2},
    {I422, RGB444, 2},
    {I444, RGB555_R, 2},
    {I440, RGB32_R, 2},
    {NV, RGB565, 2},
    {GREY, RGB565, 2},
    {I420, RGB_WIDE, 2},
    {I420, I420, 2},
    {I420_FULL, I420, 2},
    {I422, I444, 2},
    {I440, NV, 2},
    {GREY, I420, 2},
    {RGB565, I420, 2},
    {RGB24, I422, 2},
    {RGB32, I444, 2},
    {BGR24, I440, 2},
    {RGB565, RGB565, 2},
    {RGB24, RGB555, 2},
    {RGB_WIDE, RGB444, 2},
    {RGB32_R, RGB24, 2},
    // granularity 3 with a packed YUV side, or YUV to YUV
    {YUYV, I420, 3},
    {UYVY, I444, 3},
    {YUYV_X, YUYV, 3},
    {I420, YUYV_X, 3},
    {P444, RGB24, 3},
    {YUYV, RGB32, 3},
    {RGB565, UYVY, 3},
    // granularity 3 from packed YUV into 16-bit RGB: error diffusion along each row pair
    {YUYV, RGB565, 3},
    {UYVY, RGB555_R, 3},
    {YUYV_X, RGB444, 3},
    {P444_VU, RGB565, 3},
    {I420, P444_VU, 3},
    {P444_VU, I420, 3},
    {I420, I420, 3},
    {I444, I420, 3},
    {I420, I422, 3},
    {YUYV_X, RGB24, 3},
    {GREY, YUYV, 3},
};

std::string pair_name(const Pair& p)
{
    return fmt_name(p.src) + "->" + fmt_name(p.dst) + " g" + std::to_string(p.gran);
}

// The seeded block matrix: each pair in every orientation, twice, with odd
// and even sizes, a rectangle with odd edges, origins and clips now and then,
// and every alignment of the planes.
std::vector<Case> block_matrix()
{
    std::vector<Case> out;
    std::mt19937 rng(4242);
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
    int n = 0;
    for (const Pair& p : kPairs)
        for (int orient = 0; orient < 8; ++orient)
            for (int rep = 0; rep < 2; ++rep) {
                Case k{};
                k.src = p.src;
                k.dst = p.dst;
                k.sw = pick(1, 23);
                k.sh = pick(1, 17);
                k.dw = orient & 1 ? k.sh : k.sw;
                k.dh = orient & 1 ? k.sw : k.sh;
                k.opt = opts(n % 5 == 2 ? 2 : 0, orient, p.gran);
                if (n % 4 == 1) {  // origins, and a clip half the time
                    k.opt.src_x = pick(0, 5);
                    k.opt.src_y = pick(0, 5);
                    k.opt.dst_x = pick(0, 5);
                    k.opt.dst_y = pick(0, 5);
                    if (n % 8 == 1) {
                        k.opt.clip[0] = k.opt.src_x + pick(0, k.sw / 2);
                        k.opt.clip[1] = k.opt.src_y + pick(0, k.sh / 2);
                        k.opt.clip[2] = k.opt.clip[0] + pick(1, k.sw - (k.opt.clip[0] - k.opt.src_x));
                        k.opt.clip[3] = k.opt.clip[1] + pick(1, k.sh - (k.opt.clip[1] - k.opt.src_y));
                    }
                }
                if (rep == 1) {  // a rectangle inside or across the area, edges odd or even
                    k.rect[0] = k.opt.dst_x + pick(-1, k.dw / 2);
                    k.rect[1] = k.opt.dst_y + pick(-1, k.dh / 2);
                    k.rect[2] = k.rect[0] + pick(1, k.dw + 1);
                    k.rect[3] = k.rect[1] + pick(1, k.dh + 1);
                }
                k.align_src = pick(0, 3);
                k.align_dst = n % 3 == 0 ? 0 : pick(0, 3);  // word stores when 0 with pitches of 4
                k.pad = n % 3 == 0 ? (4 - (k.dw + k.opt.dst_x) * 2 % 4) % 4 : pick(0, 5);
                k.name = pair_name(p) + " " + std::to_string(k.sw) + "x" + std::to_string(k.sh) + " o" +
                         std::to_string(orient) + " #" + std::to_string(n);
                out.push_back(k);
                n++;
            }
    return out;
}

TEST(CvtGenBlock, TakesTheInstancesOfItsTable)
{
    struct Sel {
        const char* what;
        uint32_t src, dst;
        int gran, sw, sh, dw, dh;
        int contrast;
        bool block;
    };
    const Sel table[] = {
        {"g2 1:1 YUV->RGB", I420, RGB565, 2, 16, 12, 16, 12, 0, true},
        {"g2 1:1 RGB->YUV", RGB24, I420, 2, 16, 12, 16, 12, 0, true},
        {"g2 1:1 turned", I420, RGB565, 2, 16, 12, 12, 16, 0, true},
        {"g2 scaled", I420, RGB565, 2, 16, 12, 20, 12, 0, false},
        {"g3 1:1 packed source", YUYV, I420, 3, 16, 12, 16, 12, 0, true},
        {"g3 1:1 packed destination", RGB565, UYVY, 3, 16, 12, 16, 12, 0, true},
        {"g3 1:1 YUV->YUV", I420, I444, 3, 16, 12, 16, 12, 0, true},
        {"g3 1:1 packed YUV->RGB16, diffusion", YUYV, RGB565, 3, 16, 12, 16, 12, 0, true},
        {"g3 1:1 planar YUV->RGB16, diffusion", I420, RGB565, 3, 16, 12, 16, 12, 0, false},
        {"g3 1:1 planar YUV->RGB24", I420, RGB24, 3, 16, 12, 16, 12, 0, false},
        {"g3 1:1 RGB->YUV", RGB24, I420, 3, 16, 12, 16, 12, 0, false},
        {"g3 packed scaled", YUYV, I420, 3, 16, 12, 20, 12, 0, false},
        {"g1 1:1", I420, RGB565, 1, 16, 12, 16, 12, 0, false},
        // Gains on YUV to RGB stay where the sums are taken in 64 bits.
        {"g2 1:1 YUV->RGB with gains", I420, RGB565, 2, 16, 12, 16, 12, 40, false},
        {"g3 1:1 packed YUV->RGB16 with gains", YUYV, RGB565, 3, 16, 12, 16, 12, 40, false},
        {"g2 1:1 YUV->YUV with gains", I420, I420, 2, 16, 12, 16, 12, 40, true},
    };
    for (const Sel& s : table) {
        ImgCvtImage si{s.src, s.sw, s.sh, nullptr}, di{s.dst, s.dw, s.dh, nullptr};
        ImgCvtOptions o = opts(0, s.dw == s.sh && s.dw != s.sw ? 1 : 0, s.gran);
        o.contrast = s.contrast;
        ImgCvtHandle* h = nullptr;
        ASSERT_EQ(imgcvt_create(&di, &si, &o, &h), 0) << s.what;
        CvtPipeline got = cvtgen_pipeline(imgcvt_plan(h, 0));
        EXPECT_EQ(got == CvtPipeline::kBlock, s.block) << s.what;
        EXPECT_NE(got, CvtPipeline::kNone) << s.what;
        imgcvt_destroy(h);
    }
}

TEST(CvtGenBlock, EqualsThePortableBackEndUnderEmulation)
{
    if (!have_runner())
        return;
    std::vector<Job> jobs;
    std::map<std::string, int> taken;
    for (const Case& k : block_matrix()) {
        ImgCvtHandle* h = nullptr;
        ASSERT_EQ(create(k, &h), 0) << k.name;
        EXPECT_EQ(cvtgen_pipeline(imgcvt_plan(h, 0)), CvtPipeline::kBlock) << k.name;
        imgcvt_destroy(h);
        Job j;
        std::string why;
        ASSERT_TRUE(make_job(k, &j, &why)) << k.name << ": " << why;
        jobs.push_back(std::move(j));
    }
    run_and_compare(jobs);
}

// The program's conversion shapes at 1:1 and full size: a 240x320 frame to the
// 240x320 screen, straight and turned, word-aligned and not.
TEST(CvtGenBlock, FullSizeFrames)
{
    if (!have_runner())
        return;
    std::vector<Job> jobs;
    const Pair pairs[] = {{I420, RGB565, 2}, {YUYV, RGB565, 3}, {YUYV, I420, 3}, {I420, I420, 3}, {RGB565, I420, 2}};
    for (const Pair& p : pairs)
        for (int o : {0, 5, 3})
            for (int align : {0, 1}) {
                Case k{};
                k.src = p.src;
                k.dst = p.dst;
                k.sw = o & 1 ? 320 : 240;
                k.sh = o & 1 ? 240 : 320;
                k.dw = 240;
                k.dh = 320;
                k.opt = opts(0, o, p.gran);
                k.align_dst = align;
                k.name = pair_name(p) + " o" + std::to_string(o) + " a" + std::to_string(align);
                Job j;
                std::string why;
                ASSERT_TRUE(make_job(k, &j, &why)) << k.name << ": " << why;
                jobs.push_back(std::move(j));
            }
    run_and_compare(jobs);
}

// Packed 4:2:2 into 16-bit RGB a word at a time: word-aligned planes and
// pitches, every layout of the pair (luma exchanged too), straight, mirrored
// and flipped, the first group's column even or odd in the source (only the
// pairs that start a word take the kernel), with and without error diffusion,
// rectangles with odd edges. Equal to the portable back-end, and the functions
// that can take the kernel load whole words from the source.
TEST(CvtGenBlock, PackedWordsIntoRgb16)
{
    const uint32_t srcs[] = {YUYV, UYVY, YUYV_X, 0x50000610 /* V Y0 U Y1 */};
    const uint32_t dsts[] = {RGB565, RGB555_R, RGB444};
    std::vector<Job> jobs;
    int n = 0;
    for (uint32_t src : srcs)
        for (uint32_t dst : dsts)
            for (int orient : {0, 2, 4, 6})
                for (int src_x : {0, 1})
                    for (int gran : {2, 3}) {
                        Case k{};
                        k.src = src;
                        k.dst = dst;
                        k.sw = 10 + 2 * (n % 4);
                        k.sh = 5 + n % 6;
                        k.dw = k.sw;
                        k.dh = k.sh;
                        k.opt = opts(0, orient, gran);
                        k.opt.src_x = src_x;
                        k.opt.dst_x = 2 * (n % 2);
                        k.opt.dst_y = n % 3;
                        if (n % 4 == 3) {  // odd edges: partial first and last groups and row pairs
                            k.rect[0] = k.opt.dst_x + 1;
                            k.rect[1] = k.opt.dst_y + 1;
                            k.rect[2] = k.opt.dst_x + k.dw - 1;
                            k.rect[3] = k.opt.dst_y + k.dh;
                        }
                        k.pad = 4 * (n % 2);  // every pitch a multiple of 4 (the widths are even)
                        k.name = fmt_name(src) + "->" + fmt_name(dst) + " o" + std::to_string(orient) + " sx" +
                                 std::to_string(src_x) + " g" + std::to_string(gran) + " #" + std::to_string(n);
                        ++n;
                        Job j;
                        std::string why;
                        ASSERT_TRUE(make_job(k, &j, &why)) << k.name << ": " << why;
                        // LDR r12, [r6, #+-k]: a row's word
                        bool word_loads = std::any_of(j.code.begin(), j.code.end(),
                                                      [](uint32_t w) { return (w & 0x0F7FF000u) == 0x0516C000u; });
                        // The source column of each group's first pixel (destination
                        // column even): even going right, odd going left.
                        bool mirror = orient & 2;
                        int sx0 = mirror ? src_x + k.dw - 1 + k.opt.dst_x : src_x - k.opt.dst_x;
                        bool starts_words = (sx0 & 1) == (mirror ? 1 : 0);
                        EXPECT_EQ(word_loads, starts_words) << k.name;
                        jobs.push_back(std::move(j));
                    }
    if (!have_runner())
        return;
    run_and_compare(jobs);
}

// Planar (or packed 4:2:2) YUV to planar YUV in 4 x 4 blocks: every pairing of the chroma
// layouts (chroma doubled, halved, kept, in each direction), U or V first,
// the source window starting on a block's words or not, rectangles whose
// edges are multiples of 4 or not, word-aligned planes and pitches. Equal to
// the portable back-end; the functions that can take the blocks carry them.
TEST(CvtGenBlock, PlanarYuvIn4x4Blocks)
{
    const uint32_t fmts[] = {I420, I422, I444, I440, YV12};
    const uint32_t srcs[] = {I420, I422, I444, I440, YV12, YUYV, UYVY, YUYV_X};
    std::vector<Job> jobs;
    int n = 0;
    for (uint32_t src : srcs)
        for (uint32_t dst : fmts)
            for (int shape = 0; shape < 3; ++shape) {
                Case k{};
                k.src = src;
                k.dst = dst;
                k.sw = 16 + 8 * (n % 2);
                k.sh = 12 + 4 * (n % 3);
                k.dw = k.sw;
                k.dh = k.sh;
                k.opt = opts(0, 0, 3);
                k.word_planes = true;
                k.pad = 4 * (n % 3);
                if (shape == 1) {  // the window 4 columns and 2 rows in, the area 4 and 8 in
                    k.opt.src_x = 4;
                    k.opt.src_y = 2;
                    k.opt.dst_x = 4;
                    k.opt.dst_y = 8;
                } else if (shape == 2) {  // a source column off the words, or a rectangle off the blocks
                    if (n % 2)
                        k.opt.src_x = 2;
                    else
                        k.rect[0] = 2, k.rect[1] = 4, k.rect[2] = k.dw, k.rect[3] = k.dh - 1;
                }
                k.name =
                    fmt_name(src) + "->" + fmt_name(dst) + " shape " + std::to_string(shape) + " #" + std::to_string(n);
                ++n;
                Job j;
                std::string why;
                ASSERT_TRUE(make_job(k, &j, &why)) << k.name << ": " << why;
                // LDR r0, [r12]: the luma words of a block
                bool quads = std::any_of(j.code.begin(), j.code.end(), [](uint32_t w) { return w == 0xE59C0000u; });
                // a planar source's window must start on a block's words, a packed one's on a pair
                bool packed = src == YUYV || src == UYVY || src == YUYV_X;
                EXPECT_EQ(quads, k.opt.src_x != 2 || packed) << k.name;
                jobs.push_back(std::move(j));
            }
    if (!have_runner())
        return;
    run_and_compare(jobs);
}

// Every row pair prefetches what it reads, also turned (down the source
// columns of plane 0, and of each chroma plane of a planar source).
TEST(CvtGenBlock, RowPairsPrefetchTurnedOrNot)
{
    struct Pf {
        Pair pair;
        int orient;
        int min_plds;
    };
    const Pf cases[] = {
        {{I420, RGB565, 2}, 0, 2}, {{I420, RGB565, 2}, 1, 3}, {{I420, I444, 3}, 5, 3},
        {{YUYV, I420, 3}, 3, 1},   {{RGB565, I420, 2}, 7, 1},
    };
    for (const Pf& f : cases) {
        Case k{};
        k.src = f.pair.src;
        k.dst = f.pair.dst;
        k.sw = k.sh = k.dw = k.dh = 16;
        k.opt = opts(0, f.orient, f.pair.gran);
        k.name = pair_name(f.pair) + " o" + std::to_string(f.orient);
        Job j;
        std::string why;
        ASSERT_TRUE(make_job(k, &j, &why)) << k.name << ": " << why;
        int plds = static_cast<int>(
            std::count_if(j.code.begin(), j.code.end(), [](uint32_t w) { return (w & 0xFF70F000u) == 0xF550F000u; }));
        EXPECT_GE(plds, f.min_plds) << k.name;
    }
}

// One function per pair in two orientations for the static checks.
std::vector<Case> block_static_cases()
{
    std::vector<Case> out;
    for (const Pair& p : kPairs)
        for (int o : {0, 7}) {
            Case k{};
            k.src = p.src;
            k.dst = p.dst;
            k.sw = k.sh = k.dw = k.dh = 18;
            k.opt = opts(0, o, p.gran);
            k.opt.clip[0] = 1;  // clamped chroma
            k.opt.clip[1] = 1;
            k.opt.clip[2] = 17;
            k.opt.clip[3] = 17;
            k.name = pair_name(p) + " o" + std::to_string(o);
            out.push_back(k);
        }
    // Unclipped, so that the word kernels are generated too.
    for (const Pair& p : {Pair{I420, I444, 3}, Pair{I444, I440, 3}, Pair{UYVY, I422, 3}, Pair{YUYV, RGB565, 3},
                          Pair{UYVY, RGB444, 2}}) {
        Case k{};
        k.src = p.src;
        k.dst = p.dst;
        k.sw = k.sh = k.dw = k.dh = 16;
        k.opt = opts(0, 0, p.gran);
        k.name = pair_name(p) + " unclipped";
        out.push_back(k);
    }
    return out;
}

TEST(CvtGenBlock, StaticChecksOfTheCode)
{
    std::vector<Generated> gens = generate_cases(block_static_cases());
    for (const Generated& g : gens)
        EXPECT_EQ(g.info.pipeline, CvtPipeline::kBlock) << g.name;
    expect_whitelisted(gens);
    expect_branches_inside(gens);
    expect_disassembles_cleanly(gens);
}

}  // namespace
