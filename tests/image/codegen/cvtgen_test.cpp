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

namespace {


using namespace cvtcases;

// ---- jobs: a generated function and the arena it runs on ----

struct Job {
    std::string name;
    std::vector<uint32_t> code;
    Arena arena;                    // before
    std::vector<uint8_t> expected;  // after the portable back-end
};

// Prepares the case, generates its function and runs the portable back-end.
// Returns false (with the reason) when the engine or the generator refuses.
bool make_job(const Case& k, Job* job, std::string* why) {
    ImgCvtHandle* h = nullptr;
    int32_t r = create(k, &h);
    if (r != 0) {
        *why = "create " + std::to_string(r);
        return false;
    }
    const char* reason = "";
    if (cvtgen_pipeline(imgcvt_plan(h, 0), &reason) == CvtPipeline::kNone) {
        *why = reason;
        imgcvt_destroy(h);
        return false;
    }
    if (cvtgen_words(imgcvt_plan(h, 0), &job->code) != 0) {
        *why = "generation failed";
        imgcvt_destroy(h);
        return false;
    }
    job->arena = make_arena(k);
    Arena after = job->arena;
    EXPECT_EQ(process(h, &after), 0);
    job->expected = std::move(after.bytes);
    imgcvt_destroy(h);
    job->name = k.name;
    return true;
}

void put(std::vector<uint8_t>& out, uint32_t w) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

// Runs the jobs under the emulator (ARM926); fills `after` with each arena.
bool run_jobs(const std::vector<Job>& jobs, std::vector<std::vector<uint8_t>>* after, std::string* err) {
    std::vector<uint8_t> in;
    put(in, 0x4A545643u);
    put(in, static_cast<uint32_t>(jobs.size()));
    for (const Job& j : jobs) {
        put(in, static_cast<uint32_t>(j.code.size()));
        for (uint32_t w : j.code) put(in, w);
        put(in, static_cast<uint32_t>(j.arena.bytes.size()));
        in.insert(in.end(), j.arena.bytes.begin(), j.arena.bytes.end());
        for (int32_t v : j.arena.rect) put(in, static_cast<uint32_t>(v));
        for (int32_t v : j.arena.dpt) put(in, static_cast<uint32_t>(v));
        for (int32_t v : j.arena.spt) put(in, static_cast<uint32_t>(v));
        for (uint32_t v : j.arena.doff) put(in, v);
        for (uint32_t v : j.arena.soff) put(in, v);
    }
    qvtest::fs::path dir = qvtest::scratch_dir("cvtgen_run");
    qvtest::write_file(dir / "jobs.bin", in);
    std::string cmd = "qemu-arm -cpu arm926 " + (qvtest::bin_dir() / "cvtrun_arm").string() + " < " +
                      (dir / "jobs.bin").string() + " > " + (dir / "out.bin").string();
    qvtest::CommandResult r = qvtest::run(cmd);
    if (r.status != 0) {
        *err = cmd + " -> status " + std::to_string(r.status);
        return false;
    }
    std::vector<uint8_t> out = qvtest::read_file(dir / "out.bin");
    size_t pos = 0;
    for (const Job& j : jobs) {
        if (pos + j.arena.bytes.size() > out.size()) {
            *err = "short output";
            return false;
        }
        after->emplace_back(out.begin() + static_cast<ptrdiff_t>(pos),
                            out.begin() + static_cast<ptrdiff_t>(pos + j.arena.bytes.size()));
        pos += j.arena.bytes.size();
    }
    return true;
}

bool have_runner() {
    return qvtest::have_tool("qemu-arm") && qvtest::fs::exists(qvtest::bin_dir() / "cvtrun_arm");
}

void run_and_compare(const std::vector<Job>& jobs) {
    std::vector<std::vector<uint8_t>> after;
    std::string err;
    ASSERT_TRUE(run_jobs(jobs, &after, &err)) << err;
    int failures = 0;
    for (size_t i = 0; i < jobs.size() && failures < 12; ++i) {
        const Job& j = jobs[i];
        if (after[i] == j.expected) continue;
        failures++;
        size_t first = 0;
        while (after[i][first] == j.expected[first]) first++;
        size_t diffs = 0;
        for (size_t b = 0; b < j.expected.size(); ++b) diffs += after[i][b] != j.expected[b];
        char msg[128];
        std::snprintf(msg, sizeof msg, "first at arena byte %zu (dst plane 0 at %u): %02x, portable %02x; %zu bytes differ",
                      first, j.arena.doff[0], after[i][first], j.expected[first], diffs);
        ADD_FAILURE() << j.name << ": " << msg;
    }
}



TEST(CvtGen, GeneratedCodeEqualsThePortableBackEndUnderEmulation) {
    if (!have_runner()) GTEST_SKIP() << "qemu-arm or the cross-compiled runner is missing";
    std::vector<Job> jobs;
    std::map<std::string, int> refused;
    for (const Case& k : matrix()) {
        Job j;
        std::string why;
        if (make_job(k, &j, &why)) jobs.push_back(std::move(j));
        else refused[why]++;
    }
    for (const auto& [why, count] : refused) std::printf("refused %d: %s\n", count, why.c_str());
    EXPECT_GT(jobs.size(), 1400u);
    // Only the engine's own refusals (palette destinations are never asked for here).
    for (const auto& [why, count] : refused) EXPECT_EQ(why.rfind("create", 0), 0u) << why;
    run_and_compare(jobs);
}

// The program's own conversions at full size: a 320x240 4:2:0 frame to a
// 240x320 RGB565 screen turned a quarter either way, and the 2x enlargement.
TEST(CvtGen, TheProgramsConversionsAtFullSize) {
    if (!have_runner()) GTEST_SKIP() << "qemu-arm or the cross-compiled runner is missing";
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
    // Gains at their limits through the error diffusion and the 64-bit sums.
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
TEST(CvtGen, ErrorDiffusionOfAFlatArea) {
    if (!have_runner()) GTEST_SKIP() << "qemu-arm or the cross-compiled runner is missing";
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
Job word_job(const std::string& name, const std::vector<uint32_t>& in, size_t out_words, F&& body) {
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
    for (size_t i = 0; i < in.size(); ++i) std::memcpy(j.arena.bytes.data() + 4 + 4 * i, &in[i], 4);
    std::memset(j.arena.rect, 0, sizeof j.arena.rect);
    for (int p = 0; p < 3; ++p) {
        j.arena.dpt[p] = j.arena.spt[p] = 0;
        j.arena.soff[p] = 4;
        j.arena.doff[p] = static_cast<uint32_t>(4 + 4 * in.size());
    }
    return j;
}

std::vector<uint32_t> out_words(const Job& j, const std::vector<uint8_t>& after, size_t n) {
    std::vector<uint32_t> w(n);
    std::memcpy(w.data(), after.data() + j.arena.doff[0], 4 * n);
    return w;
}

// Emits `op` (r7 -> r8) once for each input word, post-incremented pointers.
template <typename Op>
void per_word(ArmCursor* c, size_t n, Op&& op) {
    for (size_t i = 0; i < n; ++i) {
        armgen_flags(c, ARM_F_POST);
        armgen_ldst_imm(c, ARM_LDR, 7, 4, 4);
        op(c);
        armgen_flags(c, ARM_F_POST);
        armgen_ldst_imm(c, ARM_STR, 8, 5, 4);
    }
}

TEST(CvtGen, ConstantRoutinesComputeTheirValuesOnTheProcessor) {
    if (!have_runner()) GTEST_SKIP() << "qemu-arm or the cross-compiled runner is missing";
    std::mt19937 rng(99);
    std::vector<int32_t> values = {0, 1, -1, 255, 256, -256, 0x7FFFFFFF, INT32_MIN, 0x12345678, -0x12345678, 0x101,
                                   0xFF000000 - 0x100000000LL, 65536 / 3, 0x55555555};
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
    for (size_t i = 0; i < values.size(); ++i) xs.push_back(rng());
    const char* names[3] = {"add", "sub", "mul"};
    for (int kind = 0; kind < 3; ++kind)
        jobs.push_back(word_job(names[kind], xs, xs.size(), [&](ArmCursor* c) {
            size_t i = 0;
            per_word(c, xs.size(), [&](ArmCursor* cc) {
                int32_t v = values[i++];
                if (kind == 0) armgen_add_const(cc, 8, 7, v);
                else if (kind == 1) armgen_sub_const(cc, 8, 7, v);
                else armgen_mul_const(cc, 8, 7, 12, v);
            });
        }));
    // Divide: the whole range 0..32767 through a loop, for each divisor.
    const int32_t divisors[] = {1, 2, 3, 5, 7, 12, 255, 320};
    std::vector<uint32_t> range(32768);
    for (uint32_t x = 0; x < range.size(); ++x) range[x] = x;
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
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(got[i], static_cast<uint32_t>(values[i])) << "load " << values[i];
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

// Accepts only the encodings the generator may emit, with the operand rules
// that keep them predictable on ARMv5TE.
std::string whitelist_fault(uint32_t w) {
    uint32_t cond = w >> 28;
    if (cond == 15) {
        if ((w & 0xFF70F000u) == 0xF550F000u) return "";  // PLD immediate
        return "unconditional space";
    }
    uint32_t rd = (w >> 12) & 15, rn = (w >> 16) & 15, rs = (w >> 8) & 15, rm = w & 15;
    if ((w & 0x0FC000F0u) == 0x00000090u) {  // MUL, MLA
        uint32_t md = (w >> 16) & 15, mn = (w >> 12) & 15;
        if (md == 15 || rm == 15 || rs == 15 || ((w >> 21) & 1 && mn == 15)) return "multiply with pc";
        if (md == rm) return "multiply with Rd == Rm";
        return "";
    }
    if ((w & 0x0FE000F0u) == 0x00C00090u) {  // SMULL
        uint32_t hi = (w >> 16) & 15, lo = (w >> 12) & 15;
        if (hi == lo || hi == rm || lo == rm || hi == 15 || lo == 15 || rm == 15 || rs == 15) return "smull operands";
        return "";
    }
    if ((w & 0x0E000090u) == 0x00000090u) {  // halfword transfers
        if ((w & 0x60) != 0x20) return "signed or double transfer";
        bool p = (w >> 24) & 1, wb = (w >> 21) & 1;
        if ((!p || wb) && rd == rn) return "write-back onto the transferred register";
        if (!((w >> 22) & 1) && (w & 0xF00)) return "halfword register form with bits 8-11";
        return "";
    }
    uint32_t kind = (w >> 25) & 7;
    if (kind == 0 || kind == 1) {  // data processing
        uint32_t op = (w >> 21) & 15;
        bool s = (w >> 20) & 1;
        if (op >= 8 && op <= 11 && !s) return "miscellaneous space";
        if (kind == 0 && (w & 0x10)) {
            if (w & 0x80) return "not data processing";
            if (rd == 15 || rn == 15 || rm == 15 || rs == 15) return "register shift with pc";
        }
        if (rd == 15 && op != 8 && op != 9 && op != 10 && op != 11) return "write to pc";
        return "";
    }
    if (kind == 2 || kind == 3) {  // word and byte transfers
        if (kind == 3 && (w & 0x10)) return "media space";
        bool p = (w >> 24) & 1, wb = (w >> 21) & 1;
        if (!p && wb) return "user-mode transfer";
        if ((!p || wb) && rd == rn) return "write-back onto the transferred register";
        if (kind == 3 && (!p || wb) && rm == rn) return "write-back with Rm == Rn";
        if (rd == 15) return "load into pc";
        return "";
    }
    if (kind == 4) {  // block transfers
        if ((w >> 22) & 1) return "user registers";
        bool wb = (w >> 21) & 1;
        if (wb && (w & (1u << rn))) return "write-back with the base in the list";
        if ((w & 0xFFFF) == 0) return "empty list";
        return "";
    }
    if (kind == 5) return (w >> 24) & 1 ? "branch with link" : "";
    return "coprocessor or system space";
}

std::vector<Case> static_cases() {
    std::vector<Case> out;
    const uint32_t pairs[][2] = {{I420, RGB565}, {YUYV_X, I420}, {PAL4, RGB24},    {RGB24, I420_709},
                                 {I420, I420_FULL}, {NV, RGB32}, {GREY, RGB565}, {RGB565, BGR24}};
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

struct Generated {
    std::string name;
    std::vector<uint32_t> words;
    CvtGenInfo info;
};

std::vector<Generated> generate_static() {
    std::vector<Generated> out;
    for (const Case& k : static_cases()) {
        ImgCvtImage s{k.src, k.sw, k.sh, nullptr}, d{k.dst, k.dw, k.dh, nullptr};
        std::vector<uint32_t> pal = palette_of(k.src);
        ImgCvtFormat sf;
        imgcvt_format(k.src, &sf);
        if (sf.palette) s.palette = pal.data();
        ImgCvtHandle* h = nullptr;
        EXPECT_EQ(imgcvt_create(&d, &s, &k.opt, &h), 0) << k.name;
        if (!h) continue;
        Generated g;
        g.name = k.name;
        EXPECT_EQ(cvtgen_words(imgcvt_plan(h, 0), &g.words, &g.info), 0) << k.name;
        imgcvt_destroy(h);
        out.push_back(std::move(g));
    }
    return out;
}

TEST(CvtGen, EveryCodeWordIsAnEncodingTheGeneratorMayEmit) {
    for (const Generated& g : generate_static()) {
        ASSERT_LE(g.info.code_words, g.words.size());
        int faults = 0;
        for (uint32_t i = 0; i < g.info.code_words && faults < 5; ++i) {
            std::string f = whitelist_fault(g.words[i]);
            if (!f.empty()) {
                faults++;
                char w[16];
                std::snprintf(w, sizeof w, "%08x", g.words[i]);
                ADD_FAILURE() << g.name << " word " << i << " " << w << ": " << f;
            }
        }
    }
}

TEST(CvtGen, TheDisassemblerFindsNoUndefinedOrUnpredictableInstruction) {
    QV_REQUIRE_TOOL("arm-linux-gnueabi-objdump");
    qvtest::fs::path dir = qvtest::scratch_dir("cvtgen_objdump");
    for (const Generated& g : generate_static()) {
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < g.info.code_words; ++i) put(bytes, g.words[i]);
        qvtest::write_file(dir / "f.bin", bytes);
        qvtest::CommandResult r = qvtest::run("arm-linux-gnueabi-objdump -D -b binary -marm -m armv5te " +
                                              (dir / "f.bin").string());
        ASSERT_EQ(r.status, 0);
        std::istringstream in(r.output);
        int lines = 0;
        for (std::string l; std::getline(in, l);) {
            if (l.find(":\t") == std::string::npos) continue;
            lines++;
            for (const char* bad : {"undefined", "UNDEFINED", "unpredictable", "UNPREDICTABLE", "<illegal"})
                EXPECT_EQ(l.find(bad), std::string::npos) << g.name << ": " << l;
        }
        EXPECT_EQ(lines, static_cast<int>(g.info.code_words)) << g.name;
    }
}

TEST(CvtGen, BranchesStayInsideTheCodeAndTheFrameIsAligned) {
    for (const Generated& g : generate_static()) {
        EXPECT_EQ(g.info.frame_bytes % 8, 0u);
        EXPECT_FALSE(g.info.branch_sources.empty()) << g.name;
        for (uint32_t src : g.info.branch_sources) {
            ASSERT_LT(src, g.info.code_words) << g.name;
            uint32_t w = g.words[src];
            ASSERT_EQ((w >> 25) & 7, 5u) << g.name << " word " << src << " is not a branch";
            int32_t off = static_cast<int32_t>(w << 8) >> 8;
            int64_t target = static_cast<int64_t>(src) + 2 + off;
            EXPECT_GE(target, 0) << g.name;
            EXPECT_LT(target, static_cast<int64_t>(g.info.code_words)) << g.name;
        }
        // Every branch word of the code is one the generator recorded.
        size_t branches = 0;
        for (uint32_t i = 0; i < g.info.code_words; ++i)
            if (((g.words[i] >> 25) & 7) == 5 && (g.words[i] >> 28) != 15) branches++;
        EXPECT_EQ(branches, g.info.branch_sources.size()) << g.name;
    }
}

TEST(CvtGen, TheTwoPassBuildFillsAnExecutableBufferWithTheCountedWords) {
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

TEST(CvtGen, RefusesWhatItCannotComputeExactly) {
    struct Refusal {
        const char* what;
        uint32_t src, dst;
        int gran, brightness, dst_x;
    };
    const Refusal cases[] = {
        {"error diffusion with gains into 13 bits", I420, 0x15000C00, 3, 10, 0},
        {"generic planar factor 3", 0x50000820, I420, 1, 0, 0},
        {"negative destination origin", I420, RGB565, 1, 0, -2},
    };
    for (const Refusal& r : cases) {
        ImgCvtImage s{r.src, 16, 16, nullptr}, d{r.dst, 16, 16, nullptr};
        ImgCvtOptions o = opts(0, 0, r.gran);
        o.brightness = r.brightness;
        o.dst_x = r.dst_x;
        ImgCvtHandle* h = nullptr;
        ASSERT_EQ(imgcvt_create(&d, &s, &o, &h), 0) << r.what;
        std::vector<uint32_t> words{1, 2};
        EXPECT_EQ(cvtgen_pipeline(imgcvt_plan(h, 0)), CvtPipeline::kNone) << r.what;
        EXPECT_EQ(cvtgen_words(imgcvt_plan(h, 0), &words), -1) << r.what;
        EXPECT_TRUE(words.empty());
        CodeBuffer* buf = reinterpret_cast<CodeBuffer*>(1);
        CvtGenEntry e = nullptr;
        EXPECT_EQ(cvtgen_build(imgcvt_plan(h, 0), &buf, &e), -1);
        EXPECT_EQ(buf, nullptr);
        imgcvt_destroy(h);
    }
}

}  // namespace
