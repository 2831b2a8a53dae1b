// The aligned pipelines without error diffusion (granularity 3: 1:1 and
// nearest-sample scaled, into RGB and into planar YUV), executed under the
// user-mode emulator with an ARM926 model and compared byte for byte with the
// portable back-end: formats, sizes, scalings, orientations, rectangles that
// cut groups, origins, alignments and guard bytes; and the static checks of
// their code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "media/image/codegen/cvtgen.h"
#include "cvtcases.h"
#include "cvtjobs.h"

namespace {

using namespace cvtjobs;

const char* pipeline_name(CvtPipeline p)
{
    switch (p) {
    case CvtPipeline::kAligned: return "aligned";
    case CvtPipeline::kAlignedScaledRgb: return "aligned scaled to RGB";
    case CvtPipeline::kAlignedScaledYuv: return "aligned scaled to YUV";
    case CvtPipeline::kAlignedDither: return "aligned with diffusion";
    case CvtPipeline::kGeneral2x2: return "general 2x2";
    case CvtPipeline::kGeneral1x1: return "general 1x1";
    default: return "other";
    }
}

bool is_aligned(CvtPipeline p)
{
    return p == CvtPipeline::kAligned || p == CvtPipeline::kAlignedScaledRgb || p == CvtPipeline::kAlignedScaledYuv;
}

CvtPipeline pipeline_of(const Case& k)
{
    ImgCvtHandle* h = nullptr;
    if (create(k, &h) != 0)
        return CvtPipeline::kNone;
    CvtPipeline p = cvtgen_pipeline(imgcvt_plan(h, 0));
    imgcvt_destroy(h);
    return p;
}

struct Pair {
    uint32_t src, dst;
};
// Into RGB (into 16 bits from YUV with error diffusion), RGB to RGB, into
// planar YUV and grey, and YUV to YUV (scaled only: at 1:1 the block pipeline
// has it).
const Pair kPairs[] = {
    {I420, RGB24},  {I420_709, RGB32},  {YV12, BGR24},      {I422, RGB32},   {I440, RGB24},      {I444, RGB_WIDE},
    {GREY, RGB24},  {I420_FULL, RGB32}, {RGB565, RGB24},    {RGB24, RGB555}, {RGB_WIDE, RGB444}, {RGB565, RGB565},
    {RGB32, BGR24}, {RGB565, I420},     {RGB24, I420_FULL}, {RGB32, I444},   {BGR24, I420_709},  {RGB24, I422},
    {RGB565, I440}, {RGB24, GREY},      {RGB32, YV12},      {I420, I420},    {I420_FULL, I420},  {I444, I420},
    {I422, I444},   {GREY, I420},       {I420, GREY},       {YV12, I440},    {I420, RGB565},     {I420_FULL, RGB565},
    {GREY, RGB565}, {YV12, RGB555},     {I420, RGB444},
};

// Rectangles relative to the area (w x h): whole, odd edges on each side,
// one row, one column, one pixel, empty, across the area's edges.
std::vector<std::array<int, 4>> rects(int ox, int oy, int w, int h, std::mt19937& rng)
{
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
    int x0 = ox + pick(0, w - 1), y0 = oy + pick(0, h - 1);
    return {
        {0, 0, 0, 0},
        {ox + 1, oy + 1, ox + w, oy + h},
        {ox, oy, ox + w - 1, oy + h - 1},
        {x0 | 1, y0 | 1, x0 + pick(1, w), y0 + pick(1, h)},
        {ox, y0, ox + w, y0 + 1},
        {x0, oy, x0 + 1, oy + h},
        {x0, y0, x0 + 1, y0 + 1},
        {x0, y0, x0, y0 + 3},
        {ox - 3, oy - 2, ox + w + 3, oy + h + 1},
    };
}

std::vector<Case> aligned_matrix()
{
    std::vector<Case> out;
    std::mt19937 rng(4242);
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
    int n = 0;
    for (const Pair& p : kPairs)
        for (int orient = 0; orient < 8; ++orient)
            for (int shape = 0; shape < 3; ++shape) {
                Case k{};
                k.src = p.src;
                k.dst = p.dst;
                k.sw = pick(1, 29);
                k.sh = pick(1, 23);
                int lw, lh;  // destination size along source x and y
                if (shape == 0) {
                    lw = k.sw;
                    lh = k.sh;
                } else if (shape == 1) {
                    lw = 2 * k.sw;
                    lh = 2 * k.sh;
                } else {
                    lw = pick(1, 37);
                    lh = pick(1, 31);
                }
                k.dw = orient & 1 ? lh : lw;
                k.dh = orient & 1 ? lw : lh;
                k.opt = opts(shape == 0 ? pick(0, 1) * 2 : 0, orient, 3);
                if (n % 3 == 1) {  // origins, odd ones included
                    k.opt.src_x = pick(0, 3);
                    k.opt.src_y = pick(0, 3);
                    k.opt.dst_x = pick(0, 5);
                    k.opt.dst_y = pick(0, 5);
                }
                if (n % 5 == 2) {  // gains: the maps of YUV to YUV (YUV to RGB then runs the general code)
                    k.opt.brightness = pick(-40, 40);
                    k.opt.contrast = pick(-60, 60);
                    k.opt.saturation = pick(-60, 60);
                }
                k.align_src = pick(0, 3);
                k.align_dst = pick(0, 3);
                k.pad = pick(0, 5);
                auto rs = rects(k.opt.dst_x, k.opt.dst_y, k.dw, k.dh, rng);
                const auto& r = rs[static_cast<size_t>(n) % rs.size()];
                for (int i = 0; i < 4; ++i)
                    k.rect[i] = r[static_cast<size_t>(i)];
                k.name = fmt_name(p.src) + "->" + fmt_name(p.dst) + " " + std::to_string(k.sw) + "x" +
                         std::to_string(k.sh) + "->" + std::to_string(k.dw) + "x" + std::to_string(k.dh) + " o" +
                         std::to_string(orient) + " rect " + std::to_string(n % rs.size()) + " #" + std::to_string(n);
                out.push_back(k);
                n++;
            }
    return out;
}

TEST(CvtGenAligned, EqualsThePortableBackEndUnderEmulation)
{
    if (!have_runner())
        return;
    std::vector<Job> jobs;
    std::map<std::string, int> taken;
    for (const Case& k : aligned_matrix()) {
        CvtPipeline p = pipeline_of(k);
        taken[pipeline_name(p)]++;
        Job j;
        std::string why;
        ASSERT_TRUE(make_job(k, &j, &why)) << k.name << ": " << why;
        jobs.push_back(std::move(j));
    }
    for (const auto& [name, count] : taken)
        std::printf("%-24s %d\n", name.c_str(), count);
    // Each aligned pipeline runs a good share of the matrix; the rest are
    // instances they leave to the general code (gains into RGB).
    EXPECT_GT(taken["aligned"], 120);
    EXPECT_GT(taken["aligned scaled to RGB"], 120);
    EXPECT_GT(taken["aligned scaled to YUV"], 120);
    run_and_compare(jobs);
}

// Larger frames: the groups' loops over many columns and row pairs, the
// source row prefetch over long rows, and destinations that take word stores
// (plane and pitch multiples of 4) and that do not.
TEST(CvtGenAligned, FullFramesEqualThePortableBackEnd)
{
    if (!have_runner())
        return;
    struct Full {
        uint32_t src, dst;
        int sw, sh, dw, dh, orient;
        CvtPipeline want;
    };
    const Full cases[] = {
        {I420, RGB565, 320, 240, 240, 320, 5, CvtPipeline::kAligned},
        {I420, RGB565, 320, 240, 240, 320, 3, CvtPipeline::kAligned},
        {I420, RGB565, 160, 120, 320, 240, 0, CvtPipeline::kAlignedScaledRgb},
        {I420, RGB565, 120, 160, 320, 240, 5, CvtPipeline::kAlignedScaledRgb},
        {I420, RGB32, 320, 240, 240, 320, 5, CvtPipeline::kAligned},
        {I420, RGB24, 176, 144, 176, 144, 2, CvtPipeline::kAligned},
        {RGB565, I420, 320, 240, 320, 240, 0, CvtPipeline::kAligned},
        {I420, RGB32, 176, 144, 320, 240, 0, CvtPipeline::kAlignedScaledRgb},
        {RGB24, RGB565, 320, 240, 160, 120, 3, CvtPipeline::kAlignedScaledRgb},
        {I420, I420, 320, 240, 176, 144, 6, CvtPipeline::kAlignedScaledYuv},
        {RGB32, I420, 176, 144, 240, 320, 1, CvtPipeline::kAlignedScaledYuv},
    };
    std::vector<Job> jobs;
    for (const Full& f : cases) {
        Case k{};
        k.src = f.src;
        k.dst = f.dst;
        k.sw = f.sw;
        k.sh = f.sh;
        k.dw = f.dw;
        k.dh = f.dh;
        k.opt = opts(0, f.orient, 3);
        k.align_dst = jobs.size() % 2 == 0 ? 0 : 2;  // word stores, and bytes
        k.name = fmt_name(f.src) + "->" + fmt_name(f.dst) + " full o" + std::to_string(f.orient);
        EXPECT_EQ(pipeline_of(k), f.want) << k.name;
        Job j;
        std::string why;
        ASSERT_TRUE(make_job(k, &j, &why)) << k.name << ": " << why;
        jobs.push_back(std::move(j));
    }
    run_and_compare(jobs);
}

// 24-bit destinations: at an even plane and pitch the two pixels of a group's
// row go out as a word and a halfword (word first at a multiple of 4,
// halfword first at 2 modulo 4, the two orders alternating from group to
// group and from row to row when the pitch is 2 modulo 4); at an odd plane
// or pitch byte by byte. Every order gives the portable back-end's bytes.
TEST(CvtGenAligned, TwentyFourBitPairsAsWordAndHalfword)
{
    struct Dst {
        uint32_t src, dst;
        int sw, sh;  // the destination is 22 x 10
        CvtPipeline want;
    };
    const Dst kinds[] = {
        {I420, RGB24, 22, 10, CvtPipeline::kAligned},
        {RGB32, BGR24, 22, 10, CvtPipeline::kAligned},
        {I420, BGR24, 15, 7, CvtPipeline::kAlignedScaledRgb},
        {RGB565, RGB24, 31, 13, CvtPipeline::kAlignedScaledRgb},
    };
    std::vector<Job> jobs;
    for (const Dst& d : kinds)
        for (int align = 0; align < 4; ++align)
            for (int pad : {0, 1, 2}) {  // pitch 66, 67, 68
                Case k{};
                k.src = d.src;
                k.dst = d.dst;
                k.sw = d.sw;
                k.sh = d.sh;
                k.dw = 22;
                k.dh = 10;
                k.opt = opts(0, align == 3 ? 2 : 0, 3);  // one mirrored
                k.align_dst = align;
                k.pad = pad;
                k.name = fmt_name(d.src) + "->" + fmt_name(d.dst) + " at +" + std::to_string(align) + " pitch " +
                         std::to_string(66 + pad);
                EXPECT_EQ(pipeline_of(k), d.want) << k.name;
                Job j;
                std::string why;
                ASSERT_TRUE(make_job(k, &j, &why)) << k.name << ": " << why;
                // STRH: the pair's halfword
                bool halfword = std::any_of(j.code.begin(), j.code.end(),
                                            [](uint32_t w) { return (w & 0x0E1000F0u) == 0x000000B0u; });
                EXPECT_TRUE(halfword) << k.name;
                jobs.push_back(std::move(j));
            }
    if (!have_runner())
        return;
    run_and_compare(jobs);
}

// Each row pair prefetches what it reads, also when the destination is
// turned and a row reads down source columns (luma and chroma planes).
TEST(CvtGenAligned, RowPairsPrefetchTurnedOrNot)
{
    struct Pf {
        uint32_t src, dst;
        int sw, dw, orient;
        int min_loops;  // PLD loops: one per source plane and row of the pair at least
    };
    const Pf cases[] = {
        {I420, RGB32, 32, 32, 0, 4}, {I420, RGB32, 32, 32, 1, 4}, {I420, RGB565, 32, 32, 5, 4},
        {RGB24, I420, 32, 32, 3, 2}, {I420, RGB24, 16, 32, 1, 4}, {RGB32, RGB565, 32, 16, 7, 2},
    };
    for (const Pf& f : cases) {
        Case k{};
        k.src = f.src;
        k.dst = f.dst;
        k.sw = k.sh = f.sw;
        k.dw = k.dh = f.dw;
        k.opt = opts(0, f.orient, 3);
        k.name = fmt_name(f.src) + "->" + fmt_name(f.dst) + " o" + std::to_string(f.orient);
        ASSERT_TRUE(is_aligned(pipeline_of(k))) << k.name;
        Job j;
        std::string why;
        ASSERT_TRUE(make_job(k, &j, &why)) << k.name << ": " << why;
        int plds = static_cast<int>(
            std::count_if(j.code.begin(), j.code.end(), [](uint32_t w) { return (w & 0xFF70F000u) == 0xF550F000u; }));
        EXPECT_GE(plds, f.min_loops) << k.name;
    }
}

// What the aligned pipelines leave to others: diffusion with gains (to the
// pipeline that sums in 64 bits), the 1:1 YUV to YUV and packed sides, a clip
// that hides part of the area, gains into RGB; and an instance below
// granularity 3.
TEST(CvtGenAligned, TakesOnlyItsInstances)
{
    struct Sel {
        const char* what;
        uint32_t src, dst;
        int sw, dw, gran;
        bool clip;
        int gains;  // 1: contrast 30; 2: contrast and saturation 128, sums beyond the colour words
        bool aligned;
    };
    const Sel cases[] = {
        {"1:1 into RGB32", I420, RGB32, 16, 16, 3, false, 0, true},
        {"scaled RGB to YUV", RGB24, I420, 16, 24, 3, false, 0, true},
        {"diffusion into RGB565", I420, RGB565, 16, 16, 3, false, 0, true},
        {"diffusion with gains", I420, RGB565, 16, 16, 3, false, 1, true},
        {"diffusion with gains beyond the words", I420, RGB565, 16, 16, 3, false, 2, false},
        {"1:1 YUV to YUV", I420, I444, 16, 16, 3, false, 0, false},
        {"1:1 packed source", YUYV, RGB32, 16, 16, 3, false, 0, false},
        {"part of the area outside the clip", I420, RGB32, 16, 16, 3, true, 0, false},
        {"gains into RGB", I420, RGB24, 16, 16, 3, false, 1, true},
        {"gains into RGB beyond the words", I420, RGB24, 16, 16, 3, false, 2, false},
        {"gains into YUV (maps)", I420, I420, 16, 24, 3, false, 1, true},
        {"granularity 2", I420, RGB32, 16, 16, 2, false, 0, false},
    };
    for (const Sel& s : cases) {
        Case k{};
        k.src = s.src;
        k.dst = s.dst;
        k.sw = s.sw;
        k.sh = 16;
        k.dw = s.dw;
        k.dh = 16;
        k.opt = opts(0, 0, s.gran);
        if (s.clip) {
            k.opt.clip[0] = 2;
            k.opt.clip[1] = 0;
            k.opt.clip[2] = 16;
            k.opt.clip[3] = 16;
        }
        if (s.gains == 1)
            k.opt.contrast = 30;
        if (s.gains == 2)
            k.opt.contrast = k.opt.saturation = 128;
        EXPECT_EQ(is_aligned(pipeline_of(k)), s.aligned) << s.what << ": " << pipeline_name(pipeline_of(k));
    }
}

std::vector<Case> aligned_static_cases()
{
    std::vector<Case> out;
    for (const Case& k : aligned_matrix())
        if (is_aligned(pipeline_of(k)) && out.size() < 400 && (k.name.size() % 3 == 0 || k.rect[0] == 0))
            out.push_back(k);
    return out;
}

TEST(CvtGenAligned, CodeHasOnlyPredictableEncodingsAndRecordedBranches)
{
    std::vector<Generated> gens = generate_cases(aligned_static_cases());
    ASSERT_GT(gens.size(), 100u);
    expect_whitelisted(gens);
    expect_branches_inside(gens);
}

TEST(CvtGenAligned, TheDisassemblerFindsNoUndefinedOrUnpredictableInstruction)
{
    std::vector<Case> cases = aligned_static_cases();
    cases.resize(std::min<size_t>(cases.size(), 60));
    expect_disassembles_cleanly(generate_cases(cases));
}

}  // namespace
