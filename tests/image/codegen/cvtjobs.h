// Helpers of the generated-code tests: jobs (a generated function, its
// arena and the portable back-end's result) run under the user-mode emulator
// with an ARM926 processor model and compared byte for byte, and the static
// checks of generated words (a whitelist decoder of the encodings the
// generator may emit, the disassembler, the recorded branches).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "media/image/codegen/cvtgen.h"
#include "testsupport.h"
#include "cvtcases.h"

namespace cvtjobs {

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
inline bool make_job(const Case& k, Job* job, std::string* why)
{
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

inline void put(std::vector<uint8_t>& out, uint32_t w)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

// Runs the jobs under the emulator (ARM926); fills `after` with each arena.
inline bool run_jobs(const std::vector<Job>& jobs, std::vector<std::vector<uint8_t>>* after, std::string* err)
{
    std::vector<uint8_t> in;
    put(in, 0x4A545643u);
    put(in, static_cast<uint32_t>(jobs.size()));
    for (const Job& j : jobs) {
        put(in, static_cast<uint32_t>(j.code.size()));
        for (uint32_t w : j.code)
            put(in, w);
        put(in, static_cast<uint32_t>(j.arena.bytes.size()));
        in.insert(in.end(), j.arena.bytes.begin(), j.arena.bytes.end());
        for (int32_t v : j.arena.rect)
            put(in, static_cast<uint32_t>(v));
        for (int32_t v : j.arena.dpt)
            put(in, static_cast<uint32_t>(v));
        for (int32_t v : j.arena.spt)
            put(in, static_cast<uint32_t>(v));
        for (uint32_t v : j.arena.doff)
            put(in, v);
        for (uint32_t v : j.arena.soff)
            put(in, v);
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

// The emulator and the cross-compiled runner. When one is missing the test fails
// naming it under CI=true and is skipped elsewhere (qvtest::need_tool); the caller returns.
inline bool have_runner()
{
    if (!qvtest::need_tool("qemu-arm") || !qvtest::need_tool("arm-linux-gnueabihf-gcc"))
        return false;
    if (!qvtest::fs::exists(qvtest::bin_dir() / "cvtrun_arm")) {
        ADD_FAILURE() << "arm-linux-gnueabihf-gcc is installed but cvtrun_arm was not built: configure the build again";
        return false;
    }
    return true;
}

inline void run_and_compare(const std::vector<Job>& jobs)
{
    std::vector<std::vector<uint8_t>> after;
    std::string err;
    ASSERT_TRUE(run_jobs(jobs, &after, &err)) << err;
    int failures = 0;
    for (size_t i = 0; i < jobs.size() && failures < 12; ++i) {
        const Job& j = jobs[i];
        if (after[i] == j.expected)
            continue;
        failures++;
        size_t first = 0;
        while (after[i][first] == j.expected[first])
            first++;
        size_t diffs = 0;
        for (size_t b = 0; b < j.expected.size(); ++b)
            diffs += after[i][b] != j.expected[b];
        char msg[128];
        std::snprintf(msg, sizeof msg,
                      "first at arena byte %zu (dst plane 0 at %u): %02x, portable %02x; %zu bytes differ", first,
                      j.arena.doff[0], after[i][first], j.expected[first], diffs);
        ADD_FAILURE() << j.name << ": " << msg;
    }
}

// ---- static checks of the generated words ----

// Accepts only the encodings the generator may emit, with the operand rules
// that keep them predictable on ARMv5TE.
inline std::string whitelist_fault(uint32_t w)
{
    uint32_t cond = w >> 28;
    if (cond == 15) {
        if ((w & 0xFF70F000u) == 0xF550F000u)
            return "";  // PLD immediate
        return "unconditional space";
    }
    uint32_t rd = (w >> 12) & 15, rn = (w >> 16) & 15, rs = (w >> 8) & 15, rm = w & 15;
    if ((w & 0x0FC000F0u) == 0x00000090u) {  // MUL, MLA
        uint32_t md = (w >> 16) & 15, mn = (w >> 12) & 15;
        if (md == 15 || rm == 15 || rs == 15 || ((w >> 21) & 1 && mn == 15))
            return "multiply with pc";
        if (md == rm)
            return "multiply with Rd == Rm";
        return "";
    }
    if ((w & 0x0FE000F0u) == 0x00C00090u) {  // SMULL
        uint32_t hi = (w >> 16) & 15, lo = (w >> 12) & 15;
        if (hi == lo || hi == rm || lo == rm || hi == 15 || lo == 15 || rm == 15 || rs == 15)
            return "smull operands";
        return "";
    }
    if ((w & 0x0E000090u) == 0x00000090u) {  // halfword transfers
        if ((w & 0x60) != 0x20)
            return "signed or double transfer";
        bool p = (w >> 24) & 1, wb = (w >> 21) & 1;
        if ((!p || wb) && rd == rn)
            return "write-back onto the transferred register";
        if (!((w >> 22) & 1) && (w & 0xF00))
            return "halfword register form with bits 8-11";
        return "";
    }
    uint32_t kind = (w >> 25) & 7;
    if (kind == 0 || kind == 1) {  // data processing
        uint32_t op = (w >> 21) & 15;
        bool s = (w >> 20) & 1;
        if (op >= 8 && op <= 11 && !s)
            return "miscellaneous space";
        if (kind == 0 && (w & 0x10)) {
            if (w & 0x80)
                return "not data processing";
            if (rd == 15 || rn == 15 || rm == 15 || rs == 15)
                return "register shift with pc";
        }
        if (rd == 15 && op != 8 && op != 9 && op != 10 && op != 11)
            return "write to pc";
        return "";
    }
    if (kind == 2 || kind == 3) {  // word and byte transfers
        if (kind == 3 && (w & 0x10))
            return "media space";
        bool p = (w >> 24) & 1, wb = (w >> 21) & 1;
        if (!p && wb)
            return "user-mode transfer";
        if ((!p || wb) && rd == rn)
            return "write-back onto the transferred register";
        if (kind == 3 && (!p || wb) && rm == rn)
            return "write-back with Rm == Rn";
        if (rd == 15)
            return "load into pc";
        return "";
    }
    if (kind == 4) {  // block transfers
        if ((w >> 22) & 1)
            return "user registers";
        bool wb = (w >> 21) & 1;
        if (wb && (w & (1u << rn)))
            return "write-back with the base in the list";
        if ((w & 0xFFFF) == 0)
            return "empty list";
        return "";
    }
    if (kind == 5)
        return (w >> 24) & 1 ? "branch with link" : "";
    return "coprocessor or system space";
}

struct Generated {
    std::string name;
    std::vector<uint32_t> words;
    CvtGenInfo info;
};

// Generates the function of every case (each must be taken by the generator).
inline std::vector<Generated> generate_cases(const std::vector<cvtcases::Case>& cases)
{
    std::vector<Generated> out;
    for (const Case& k : cases) {
        ImgCvtImage s{k.src, k.sw, k.sh, nullptr}, d{k.dst, k.dw, k.dh, nullptr};
        std::vector<uint32_t> pal = palette_of(k.src);
        ImgCvtFormat sf;
        imgcvt_format(k.src, &sf);
        if (sf.palette)
            s.palette = pal.data();
        ImgCvtHandle* h = nullptr;
        EXPECT_EQ(imgcvt_create(&d, &s, &k.opt, &h), 0) << k.name;
        if (!h)
            continue;
        Generated g;
        g.name = k.name;
        EXPECT_EQ(cvtgen_words(imgcvt_plan(h, 0), &g.words, &g.info), 0) << k.name;
        imgcvt_destroy(h);
        out.push_back(std::move(g));
    }
    return out;
}

inline void expect_whitelisted(const std::vector<Generated>& gens)
{
    for (const Generated& g : gens) {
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

// objdump (armv5te) shows every code word and none undefined or unpredictable.
inline void expect_disassembles_cleanly(const std::vector<Generated>& gens)
{
    QV_REQUIRE_TOOL("arm-linux-gnueabi-objdump");
    qvtest::fs::path dir = qvtest::scratch_dir("cvtgen_objdump");
    for (const Generated& g : gens) {
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < g.info.code_words; ++i)
            put(bytes, g.words[i]);
        qvtest::write_file(dir / "f.bin", bytes);
        qvtest::CommandResult r =
            qvtest::run("arm-linux-gnueabi-objdump -D -b binary -marm -m armv5te " + (dir / "f.bin").string());
        ASSERT_EQ(r.status, 0);
        std::istringstream in(r.output);
        int lines = 0;
        for (std::string l; std::getline(in, l);) {
            if (l.find(":\t") == std::string::npos)
                continue;
            lines++;
            for (const char* bad : {"undefined", "UNDEFINED", "unpredictable", "UNPREDICTABLE", "<illegal"})
                EXPECT_EQ(l.find(bad), std::string::npos) << g.name << ": " << l;
        }
        EXPECT_EQ(lines, static_cast<int>(g.info.code_words)) << g.name;
    }
}

// Every branch is recorded and lands inside the code; the frame is aligned.
inline void expect_branches_inside(const std::vector<Generated>& gens)
{
    for (const Generated& g : gens) {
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
            if (((g.words[i] >> 25) & 7) == 5 && (g.words[i] >> 28) != 15)
                branches++;
        EXPECT_EQ(branches, g.info.branch_sources.size()) << g.name;
    }
}

}  // namespace cvtjobs
