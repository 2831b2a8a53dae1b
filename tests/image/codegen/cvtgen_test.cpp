// The generated conversion functions: executed under the user-mode ARM
// emulator with an ARMv5TE (ARM926) processor model and compared byte for byte
// with the portable back-end over a matrix of formats, sizes, scalings,
// orientations, samplings, granularities and pointer alignments, guard bytes
// included; disassembled and decoded to show only the encodings the generator
// may emit; and the generator's own invariants.
#include "media/image/codegen/cvtgen.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "media/image/codegen/armgen.h"
#include "media/runtime/memory.h"
#include "testsupport.h"
#include "cvtcases.h"
#include "cvtjobs.h"

namespace {

using namespace cvtjobs;

TEST(CvtGen, GeneratedCodeEqualsThePortableBackEndUnderEmulation)
{
    if (!have_runner())
        return;
    std::vector<Job> jobs;
    std::map<std::string, int> refused;
    for (const Case& k : matrix()) {
        Job j;
        std::string why;
        if (make_job(k, &j, &why))
            jobs.push_back(std::move(j));
        else
            refused[why]++;
    }
    for (const auto& [why, count] : refused)
        std::printf("refused %d: %s\n", count, why.c_str());
    EXPECT_GT(jobs.size(), 1400u);
    // Only the engine's own refusals (palette destinations are never asked for here).
    for (const auto& [why, count] : refused)
        EXPECT_EQ(why.rfind("create", 0), 0u) << why;
    run_and_compare(jobs);
}

// The program's own conversions at full size: a 320x240 4:2:0 frame to a
// 240x320 RGB565 screen turned a quarter either way, and the 2x enlargement.
TEST(CvtGen, TheProgramsConversionsAtFullSize)
{
    if (!have_runner())
        return;
    std::vector<Job> jobs;
    const int orients[] = {5, 3, 6};
    for (int gran : {1, 3})
        for (int o : orients) {
            Case k{};
            k.src = I420;
            k.dst = RGB565;
            k.sw = 320;
            k.sh = 240;
            k.dw = o == 6 ? 320 : 240;
            k.dh = o == 6 ? 240 : 320;
            k.opt = opts(0, o, gran);
            k.name = "program o" + std::to_string(o) + " g" + std::to_string(gran);
            Job j;
            std::string why;
            ASSERT_TRUE(make_job(k, &j, &why)) << k.name << ": " << why;
            jobs.push_back(std::move(j));
        }
    // Gains at their limits through the error diffusion and the sums beyond the colour words.
    for (int g : {3, 1}) {
        Case k{};
        k.src = I420_709;
        k.dst = RGB565;
        k.sw = k.dw = 96;
        k.sh = k.dh = 64;
        k.opt = opts(0, 0, g);
        k.opt.brightness = g == 3 ? 128 : -128;
        k.opt.contrast = 128;
        k.opt.saturation = g == 3 ? 128 : -128;
        k.name = "gains g" + std::to_string(g);
        Job j;
        std::string why;
        ASSERT_TRUE(make_job(k, &j, &why)) << k.name << ": " << why;
        jobs.push_back(std::move(j));
    }
    Case big{};
    big.src = I420;
    big.dst = RGB565;
    big.sw = 160;
    big.sh = 120;
    big.dw = 320;
    big.dh = 240;
    big.opt = opts(2, 0, 3);
    big.name = "2x filtered";
    Job j;
    std::string why;
    ASSERT_TRUE(make_job(big, &j, &why)) << why;
    jobs.push_back(std::move(j));
    run_and_compare(jobs);
}

// The flat-area example: full-range Y 132, U = V 128, aligned into RGB565:
// red and blue 16 in even and 17 in odd columns, green 33.
TEST(CvtGen, ErrorDiffusionOfAFlatArea)
{
    if (!have_runner())
        return;
    Case k{};
    k.src = I420_FULL;
    k.dst = RGB565;
    k.sw = k.dw = 8;
    k.sh = k.dh = 4;
    k.opt = opts(0, 0, 3);
    k.name = "flat";
    Job j;
    std::string why;
    ASSERT_TRUE(make_job(k, &j, &why)) << why;
    // Make the source flat, then run the portable back-end again.
    for (int p = 0; p < 3; ++p) {
        size_t n = p == 0 ? 32 : 8;
        std::memset(j.arena.bytes.data() + j.arena.soff[p], p == 0 ? 132 : 128, n);
    }
    ImgCvtHandle* h = nullptr;
    ASSERT_EQ(create(k, &h), 0);
    Arena after_portable = j.arena;
    ASSERT_EQ(process(h, &after_portable), 0);
    j.expected = after_portable.bytes;
    imgcvt_destroy(h);
    std::vector<std::vector<uint8_t>> after;
    std::string err;
    ASSERT_TRUE(run_jobs({j}, &after, &err)) << err;
    ASSERT_EQ(after[0], j.expected);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* px = after[0].data() + j.arena.doff[0] + y * j.arena.dpt[0] + 2 * x;
            uint32_t v = px[0] | px[1] << 8;
            EXPECT_EQ(v >> 11, x % 2 ? 17u : 16u) << x << "," << y;
            EXPECT_EQ((v >> 5) & 63, 33u);
            EXPECT_EQ(v & 31, x % 2 ? 17u : 16u);
        }
}

// ---- the constant routines, executed ----

// A function of the conversion contract that reads words from source plane 0
// and writes words to destination plane 0: `body` turns r7 into r8 (r12
// scratch) for each of `count` inputs, or, without inputs, writes by itself.
template <typename F>
Job word_job(const std::string& name, const std::vector<uint32_t>& in, size_t out_words, F&& body)
{
    Job j;
    j.name = name;
    auto gen = [&](ArmCursor* c) {
        armgen_flags(c, ARM_F_PUSHPOP);
        armgen_block(c, ARM_STM, ARM_SP, 0x4FF8);
        armgen_ldst_imm(c, ARM_LDR, 4, ARM_SP, 40);
        armgen_ldst_imm(c, ARM_LDR, 4, 4, 0);
        armgen_ldst_imm(c, ARM_LDR, 5, 3, 0);
        body(c);
        armgen_flags(c, ARM_F_PUSHPOP);
        armgen_block(c, ARM_LDM, ARM_SP, 0x8FF8);
    };
    ArmCursor c{};
    armgen_reset(&c, nullptr);
    gen(&c);
    EXPECT_EQ(c.failed, 0) << name;
    j.code.assign(c.count, 0);
    armgen_reset(&c, j.code.data());
    gen(&c);
    j.arena.bytes.assign(8 + 4 * (in.size() + out_words), 0xEE);
    for (size_t i = 0; i < in.size(); ++i)
        std::memcpy(j.arena.bytes.data() + 4 + 4 * i, &in[i], 4);
    std::memset(j.arena.rect, 0, sizeof j.arena.rect);
    for (int p = 0; p < 3; ++p) {
        j.arena.dpt[p] = j.arena.spt[p] = 0;
        j.arena.soff[p] = 4;
        j.arena.doff[p] = static_cast<uint32_t>(4 + 4 * in.size());
    }
    return j;
}

std::vector<uint32_t> out_words(const Job& j, const std::vector<uint8_t>& after, size_t n)
{
    std::vector<uint32_t> w(n);
    std::memcpy(w.data(), after.data() + j.arena.doff[0], 4 * n);
    return w;
}

// Emits `op` (r7 -> r8) once for each input word, post-incremented pointers.
template <typename Op>
void per_word(ArmCursor* c, size_t n, Op&& op)
{
    for (size_t i = 0; i < n; ++i) {
        armgen_flags(c, ARM_F_POST);
        armgen_ldst_imm(c, ARM_LDR, 7, 4, 4);
        op(c);
        armgen_flags(c, ARM_F_POST);
        armgen_ldst_imm(c, ARM_STR, 8, 5, 4);
    }
}

TEST(CvtGen, ConstantRoutinesComputeTheirValuesOnTheProcessor)
{
    if (!have_runner())
        return;
    std::mt19937 rng(99);
    std::vector<int32_t> values = {0,          1,         -1,         255,         256,   -256,
                                   0x7FFFFFFF, INT32_MIN, 0x12345678, -0x12345678, 0x101, 0xFF000000 - 0x100000000LL,
                                   65536 / 3,  0x55555555};
    for (int i = 0; i < 600; ++i) {
        uint32_t x = rng();
        values.push_back(static_cast<int32_t>(x >> (rng() % 32)));
        values.push_back(-static_cast<int32_t>(x >> (rng() % 32)));
    }
    std::vector<Job> jobs;
    // Load: every value straight into r8.
    jobs.push_back(word_job("load", {}, values.size(), [&](ArmCursor* c) {
        for (int32_t v : values) {
            armgen_load_const(c, 8, v);
            armgen_flags(c, ARM_F_POST);
            armgen_ldst_imm(c, ARM_STR, 8, 5, 4);
        }
    }));
    // Add, subtract, multiply: each value applied to a word of its own.
    std::vector<uint32_t> xs;
    for (size_t i = 0; i < values.size(); ++i)
        xs.push_back(rng());
    const char* names[3] = {"add", "sub", "mul"};
    for (int kind = 0; kind < 3; ++kind)
        jobs.push_back(word_job(names[kind], xs, xs.size(), [&](ArmCursor* c) {
            size_t i = 0;
            per_word(c, xs.size(), [&](ArmCursor* cc) {
                int32_t v = values[i++];
                if (kind == 0)
                    armgen_add_const(cc, 8, 7, v);
                else if (kind == 1)
                    armgen_sub_const(cc, 8, 7, v);
                else
                    armgen_mul_const(cc, 8, 7, 12, v);
            });
        }));
    // Divide: the whole range 0..32767 through a loop, for each divisor.
    const int32_t divisors[] = {1, 2, 3, 5, 7, 12, 255, 320};
    std::vector<uint32_t> range(32768);
    for (uint32_t x = 0; x < range.size(); ++x)
        range[x] = x;
    for (int32_t d : divisors)
        jobs.push_back(word_job("div " + std::to_string(d), range, range.size(), [&](ArmCursor* c) {
            armgen_load_const(c, 6, static_cast<int32_t>(range.size()));
            uint32_t head = c->count;
            armgen_flags(c, ARM_F_POST);
            armgen_ldst_imm(c, ARM_LDR, 7, 4, 4);
            armgen_div_const(c, 8, 7, 12, d);
            armgen_flags(c, ARM_F_POST);
            armgen_ldst_imm(c, ARM_STR, 8, 5, 4);
            armgen_flags(c, ARM_F_S);
            armgen_dp_imm(c, ARM_SUB, 6, 6, 1, 0);
            armgen_cond(c, ARM_NE);
            armgen_branch(c, head);
        }));
    std::vector<std::vector<uint8_t>> after;
    std::string err;
    ASSERT_TRUE(run_jobs(jobs, &after, &err)) << err;
    size_t k = 0;
    std::vector<uint32_t> got = out_words(jobs[k], after[k], values.size());
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(got[i], static_cast<uint32_t>(values[i])) << "load " << values[i];
    for (int kind = 0; kind < 3; ++kind) {
        ++k;
        got = out_words(jobs[k], after[k], xs.size());
        for (size_t i = 0; i < xs.size(); ++i) {
            uint32_t v = static_cast<uint32_t>(values[i]);
            uint32_t want = kind == 0 ? xs[i] + v : kind == 1 ? xs[i] - v : xs[i] * v;
            ASSERT_EQ(got[i], want) << names[kind] << " " << values[i];
        }
    }
    for (int32_t d : divisors) {
        ++k;
        got = out_words(jobs[k], after[k], range.size());
        for (int32_t x = 0; x < static_cast<int32_t>(range.size()); ++x) {
            int32_t want = d == 3 || (d & (d - 1)) == 0
                               ? x / d
                               : static_cast<int32_t>((static_cast<int64_t>(x + 1) * (65536 / d) - 1) >> 16);
            ASSERT_EQ(static_cast<int32_t>(got[static_cast<size_t>(x)]), want) << "x=" << x << " d=" << d;
        }
    }
}

// ---- static checks of the generated words ----

std::vector<Case> static_cases()
{
    std::vector<Case> out;
    const uint32_t pairs[][2] = {{I420, RGB565},    {YUYV_X, I420}, {PAL4, RGB24},  {RGB24, I420_709},
                                 {I420, I420_FULL}, {NV, RGB32},    {GREY, RGB565}, {RGB565, BGR24}};
    for (const auto& p : pairs)
        for (int sampling : {0, 2})
            for (int gran : {1, 2, 3}) {
                Case k{};
                k.src = p[0];
                k.dst = p[1];
                k.sw = 64;
                k.sh = 48;
                k.dw = 48;
                k.dh = 80;
                k.opt = opts(sampling, 3, gran);
                k.opt.contrast = gran == 2 ? 20 : 0;
                k.name = fmt_name(p[0]) + "->" + fmt_name(p[1]) + " s" + std::to_string(sampling) + " g" +
                         std::to_string(gran);
                out.push_back(k);
            }
    return out;
}

std::vector<Generated> generate_static() { return generate_cases(static_cases()); }

TEST(CvtGen, EveryCodeWordIsAnEncodingTheGeneratorMayEmit) { expect_whitelisted(generate_static()); }

TEST(CvtGen, TheDisassemblerFindsNoUndefinedOrUnpredictableInstruction)
{
    expect_disassembles_cleanly(generate_static());
}

TEST(CvtGen, BranchesStayInsideTheCodeAndTheFrameIsAligned) { expect_branches_inside(generate_static()); }

TEST(CvtGen, TheTwoPassBuildFillsAnExecutableBufferWithTheCountedWords)
{
    ImgCvtImage s{I420, 32, 24, nullptr}, d{RGB565, 24, 32, nullptr};
    ImgCvtOptions o = opts(0, 5, 1);
    ImgCvtHandle* h = nullptr;
    ASSERT_EQ(imgcvt_create(&d, &s, &o, &h), 0);
    std::vector<uint32_t> words;
    ASSERT_EQ(cvtgen_words(imgcvt_plan(h, 0), &words), 0);
    CodeBuffer* buf = nullptr;
    CvtGenEntry entry = nullptr;
    ASSERT_EQ(cvtgen_build(imgcvt_plan(h, 0), &buf, &entry), 0);
    ASSERT_NE(buf, nullptr);
    ASSERT_NE(entry, nullptr);
    // The buffer holds exactly the words of the host-side generation.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(entry), words.data(), words.size() * 4), 0);
    codebuf_free(buf);
    imgcvt_destroy(h);
}

// What the code once left to the portable back-end is generated and equals
// it: error diffusion with gains into a 13-bit channel, chroma factors that
// are not powers of two, origins and clips below 0, source positions beyond
// 2^14 pixels (up to what 16.16 words hold).
TEST(CvtGen, GeneratesWhatItOnceLeftToThePortableCode)
{
    if (!have_runner())
        return;
    struct W {
        const char* what;
        uint32_t src, dst;
        int gran, brightness, src_x, src_y, dst_x, dst_y;
    } ws[] = {
        {"error diffusion with gains into 13 bits", I420, 0x15000C00, 3, 10, 0, 0, 0, 0},
        {"planar factors 3 x 2 into RGB", 0x50000821, RGB24, 1, 0, 0, 0, 0, 0},
        {"into planar factors 5 x 3", RGB565, 0x50000842, 1, 0, 0, 0, 0, 0},
        {"negative destination origin", I420, RGB565, 1, 0, 0, 0, -2, -3},
        {"negative source origin, packed", YUYV, I420, 2, 0, -3, -1, 0, 0},
        {"negative origins, factor 3", 0x50000821, 0x50000A24, 1, 0, -5, -4, -1, -6},
        {"source 20000 pixels in", I420, RGB565, 1, 0, 20000, 3, 0, 0},
        {"source 20000 pixels in, aligned", I420, RGB32, 3, 0, 20000, 3, 0, 0},
        {"source 31000 pixels down, block", I420, RGB565, 2, 0, 3, 31000, 0, 0},
    };
    std::vector<Job> jobs;
    for (const W& w : ws)
        for (int sampling : {0, 2}) {
            Case k{};
            k.src = w.src;
            k.dst = w.dst;
            k.sw = 20;
            k.sh = 14;
            k.dw = sampling ? 31 : 20;
            k.dh = sampling ? 9 : 14;
            k.opt = opts(sampling, 0, w.gran);
            k.opt.brightness = w.brightness;
            k.opt.src_x = w.src_x;
            k.opt.src_y = w.src_y;
            k.opt.dst_x = w.dst_x;
            k.opt.dst_y = w.dst_y;
            k.name = std::string(w.what) + " s" + std::to_string(sampling);
            Job j;
            std::string why;
            ASSERT_TRUE(make_job(k, &j, &why)) << k.name << ": " << why;
            jobs.push_back(std::move(j));
        }
    run_and_compare(jobs);
}

// Source positions its 16.16 words cannot hold are refused with -1, nothing
// made (an ARM build's imgcvt_create returns it).
TEST(CvtGen, RefusesSourcePositionsBeyondItsWords)
{
    for (int32_t at : {40000, -40000}) {
        ImgCvtImage s{I420, 16, 16, nullptr}, d{RGB565, 16, 16, nullptr};
        ImgCvtOptions o = opts(0, 0, 1);
        o.src_x = at;
        ImgCvtHandle* h = nullptr;
        ASSERT_EQ(imgcvt_create(&d, &s, &o, &h), 0);  // the portable code here
        const char* why = "";
        EXPECT_EQ(cvtgen_pipeline(imgcvt_plan(h, 0), &why), CvtPipeline::kNone);
        EXPECT_STREQ(why, "source positions beyond 2^15 pixels");
        std::vector<uint32_t> words{1, 2};
        EXPECT_EQ(cvtgen_words(imgcvt_plan(h, 0), &words), -1);
        EXPECT_TRUE(words.empty());
        CodeBuffer* buf = reinterpret_cast<CodeBuffer*>(1);
        CvtGenEntry e = nullptr;
        EXPECT_EQ(cvtgen_build(imgcvt_plan(h, 0), &buf, &e), -1);
        EXPECT_EQ(buf, nullptr);
        imgcvt_destroy(h);
    }
}

}  // namespace
