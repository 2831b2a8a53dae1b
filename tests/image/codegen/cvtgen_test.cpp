// The generated conversion functions: executed under the user-mode ARM
// emulator with an ARMv5TE (ARM926) processor model and compared byte for byte
// with the portable back-end over a matrix of formats, sizes, scalings,
// orientations, samplings, granularities and pointer alignments, guard bytes
// included; disassembled and decoded to show only the encodings the generator
// may emit; and the generator's own invariants.
#include "media/image/codegen/cvtgen.h"

#include <gtest/gtest.h>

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

namespace {

// ---- formats ----

constexpr uint32_t I420 = 0x50000811, I420_FULL = 0x50001811, I420_709 = 0x50002811, YV12 = 0x50000A11,
                   I422 = 0x50000810, I444 = 0x50000800, I440 = 0x50000801, GREY = 0x64000000, NV = 0x70000002,
                   YUYV = 0x50000210, UYVY = 0x50000410, YUYV_X = 0x50000310, P444 = 0x50000000,
                   P444_VU = 0x50000600, RGB565 = 0x15000454, RGB555 = 0x15000444, RGB444 = 0x15000333,
                   RGB24 = 0x16000777, BGR24 = 0x16001777, RGB32 = 0x17000777, RGB_WIDE = 0x1700099A,
                   PAL1 = 0x41000000, PAL4 = 0x43000000, PAL8 = 0x44000000;

struct Layout {
    int32_t pitch[3] = {};
    size_t offset[3] = {};  // inside the image block
    size_t bytes = 0;
};

// Planes of a w x h image, each row padded by `pad` bytes.
Layout layout(uint32_t code, int w, int h, int pad) {
    ImgCvtFormat f;
    EXPECT_TRUE(imgcvt_format(code, &f)) << std::hex << code;
    Layout l;
    int row0;
    if (f.palette) row0 = (w * f.bits + 7) / 8;
    else if (f.packed422) row0 = (w + 1) / 2 * 4;
    else row0 = w * f.luma_step;
    l.pitch[0] = row0 + pad;
    l.bytes = static_cast<size_t>(l.pitch[0]) * h;
    if (f.planes == 3) {
        int cw = (w + f.hf - 1) / f.hf, ch = (h + f.vf - 1) / f.vf;
        if (code == NV) {
            l.pitch[1] = l.pitch[2] = cw * 2 + pad;
            l.offset[1] = l.bytes;
            l.offset[2] = l.bytes + 1;
            l.bytes += static_cast<size_t>(l.pitch[1]) * ch;
        } else {
            for (int p = 1; p < 3; ++p) {
                l.pitch[p] = cw + pad;
                l.offset[p] = l.bytes + 7;  // a gap between the planes
                l.bytes += 7 + static_cast<size_t>(l.pitch[p]) * ch;
            }
        }
    }
    return l;
}

// ---- jobs ----

struct Case {
    std::string name;
    uint32_t src, dst;
    int sw, sh, dw, dh;
    ImgCvtOptions opt;
    int32_t rect[4];  // all zero: the whole destination area
    int align_src, align_dst;
    int pad;
};

struct Job {
    std::string name;
    std::vector<uint32_t> code;
    std::vector<uint8_t> arena;     // before
    std::vector<uint8_t> expected;  // after the portable back-end
    int32_t rect[4];
    int32_t dpt[3], spt[3];
    uint32_t doff[3], soff[3];
};

const uint32_t kPalette16[16] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0x808080, 0x7F7F7F,
                                 0xFEDCBA, 0x010203, 0xA0B0C0, 0x0F0F0F, 0xF0F0F0, 0x336699, 0x996633, 0xC0FFEE};

std::vector<uint32_t> palette_of(uint32_t code) {
    std::vector<uint32_t> p;
    int n = code == PAL1 ? 2 : code == PAL4 ? 16 : 256;
    std::mt19937 rng(code);
    for (int i = 0; i < n; ++i) p.push_back(i < 16 ? kPalette16[i] : rng() & 0xFFFFFF);
    return p;
}

// Prepares the case, generates its function and runs the portable back-end.
// Returns false (with the reason) when the engine or the generator refuses.
bool make_job(const Case& k, Job* job, std::string* why) {
    std::vector<uint32_t> spal = palette_of(k.src);
    ImgCvtFormat sf;
    imgcvt_format(k.src, &sf);
    ImgCvtImage s{k.src, k.sw, k.sh, sf.palette && k.src != PAL1 ? spal.data() : nullptr};
    ImgCvtImage d{k.dst, k.dw, k.dh, nullptr};
    ImgCvtHandle* h = nullptr;
    int32_t r = imgcvt_create(&d, &s, &k.opt, &h);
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
    // The destination covers the area at its origin; its size is the
    // descriptor's plus the origin.
    int dw_all = k.dw + k.opt.dst_x, dh_all = k.dh + k.opt.dst_y;
    Layout sl = layout(k.src, k.sw + k.opt.src_x, k.sh + k.opt.src_y, k.pad);
    Layout dl = layout(k.dst, dw_all, dh_all, k.pad);
    const size_t guard = 64;
    size_t src_base = guard + static_cast<size_t>(k.align_src);
    size_t dst_base = (src_base + sl.bytes + guard + 3) / 4 * 4 + static_cast<size_t>(k.align_dst);
    job->arena.resize(dst_base + dl.bytes + guard);
    std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>{}(k.name)));
    for (uint8_t& b : job->arena) b = static_cast<uint8_t>(rng());
    for (int p = 0; p < 3; ++p) {
        job->spt[p] = sl.pitch[p];
        job->dpt[p] = dl.pitch[p];
        job->soff[p] = static_cast<uint32_t>(src_base + sl.offset[p]);
        job->doff[p] = static_cast<uint32_t>(dst_base + dl.offset[p]);
    }
    bool whole = !(k.rect[0] | k.rect[1] | k.rect[2] | k.rect[3]);
    const int32_t area[4] = {k.opt.dst_x, k.opt.dst_y, k.opt.dst_x + k.dw, k.opt.dst_y + k.dh};
    std::memcpy(job->rect, whole ? area : k.rect, sizeof job->rect);
    job->expected = job->arena;
    uint8_t* dp[3];
    const uint8_t* sp[3];
    for (int p = 0; p < 3; ++p) {
        dp[p] = job->expected.data() + job->doff[p];
        sp[p] = job->expected.data() + job->soff[p];
    }
    EXPECT_EQ(imgcvt_process(h, dp, job->rect, job->dpt, sp, job->spt), 0);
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
        put(in, static_cast<uint32_t>(j.arena.size()));
        in.insert(in.end(), j.arena.begin(), j.arena.end());
        for (int32_t v : j.rect) put(in, static_cast<uint32_t>(v));
        for (int32_t v : j.dpt) put(in, static_cast<uint32_t>(v));
        for (int32_t v : j.spt) put(in, static_cast<uint32_t>(v));
        for (uint32_t v : j.doff) put(in, v);
        for (uint32_t v : j.soff) put(in, v);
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
        if (pos + j.arena.size() > out.size()) {
            *err = "short output";
            return false;
        }
        after->emplace_back(out.begin() + static_cast<ptrdiff_t>(pos),
                            out.begin() + static_cast<ptrdiff_t>(pos + j.arena.size()));
        pos += j.arena.size();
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
                      first, j.doff[0], after[i][first], j.expected[first], diffs);
        ADD_FAILURE() << j.name << ": " << msg;
    }
}

ImgCvtOptions opts(int sampling, int orientation, int gran) {
    ImgCvtOptions o{};
    o.sampling = sampling;
    o.orientation = orientation;
    o.granularity = gran;
    return o;
}

std::string fmt_name(uint32_t code) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", code);
    return b;
}

// ---- the matrix ----

std::vector<Case> matrix() {
    struct Pair {
        uint32_t src, dst;
    };
    const Pair pairs[] = {
        {I420, RGB565},  {I420, I420},     {I420_FULL, I420}, {I420, RGB24},   {I420_709, RGB32},
        {YV12, BGR24},   {I422, I420},     {I444, I420},      {I440, I420},    {GREY, I420},
        {GREY, RGB565},  {NV, RGB565},     {I420, NV},        {YUYV, RGB565},  {UYVY, I420},
        {YUYV_X, YUYV},  {I420, YUYV_X},   {P444, RGB24},     {I420, P444_VU}, {RGB565, I420},
        {RGB24, I420_FULL}, {RGB32, I444}, {BGR24, I420_709}, {RGB565, RGB24}, {RGB24, RGB555},
        {RGB_WIDE, RGB444}, {PAL1, RGB565}, {PAL4, RGB24},    {PAL8, I420},    {RGB565, RGB565},
        {I420_FULL, RGB565}, {I420, RGB444},
    };
    std::vector<Case> out;
    std::mt19937 rng(1717);
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
    int n = 0;
    for (const Pair& p : pairs)
        for (int orient = 0; orient < 8; ++orient)
            for (int sampling : {0, 2})
                for (int gran : {1, 2, 3}) {
                    Case k{};
                    k.src = p.src;
                    k.dst = p.dst;
                    int shape = pick(0, 3);
                    k.sw = pick(1, 37);
                    k.sh = pick(1, 29);
                    if (shape == 0) {  // 1:1
                        k.dw = orient & 1 ? k.sh : k.sw;
                        k.dh = orient & 1 ? k.sw : k.sh;
                    } else if (shape == 1) {  // 2x enlargement
                        k.dw = 2 * (orient & 1 ? k.sh : k.sw);
                        k.dh = 2 * (orient & 1 ? k.sw : k.sh);
                    } else {
                        k.dw = pick(1, 41);
                        k.dh = pick(1, 33);
                    }
                    k.opt = opts(sampling, orient, gran);
                    if (n % 7 == 3) {  // gains
                        k.opt.brightness = pick(-140, 140);
                        k.opt.contrast = pick(-140, 140);
                        k.opt.saturation = pick(-140, 140);
                    }
                    if (n % 11 == 5) {  // origins and a clip
                        k.opt.src_x = pick(0, 5);
                        k.opt.src_y = pick(0, 5);
                        k.opt.dst_x = pick(0, 6);
                        k.opt.dst_y = pick(0, 6);
                        if (n % 2) {
                            k.opt.clip[0] = k.opt.src_x + pick(0, k.sw / 2);
                            k.opt.clip[1] = k.opt.src_y + pick(0, k.sh / 2);
                            k.opt.clip[2] = k.opt.clip[0] + pick(1, k.sw - (k.opt.clip[0] - k.opt.src_x));
                            k.opt.clip[3] = k.opt.clip[1] + pick(1, k.sh - (k.opt.clip[1] - k.opt.src_y));
                        }
                    }
                    if (n % 13 == 7) k.opt.aspect = pick(1, 2);
                    if (n % 3 == 1) {  // a rectangle inside (or across) the area
                        k.rect[0] = k.opt.dst_x + pick(-1, k.dw / 2);
                        k.rect[1] = k.opt.dst_y + pick(-1, k.dh / 2);
                        k.rect[2] = k.rect[0] + pick(0, k.dw + 1);
                        k.rect[3] = k.rect[1] + pick(0, k.dh + 1);
                    }
                    k.align_src = pick(0, 3);
                    k.align_dst = pick(0, 3);
                    k.pad = pick(0, 5);
                    k.name = fmt_name(p.src) + "->" + fmt_name(p.dst) + " " + std::to_string(k.sw) + "x" +
                             std::to_string(k.sh) + "->" + std::to_string(k.dw) + "x" + std::to_string(k.dh) +
                             " o" + std::to_string(orient) + " s" + std::to_string(sampling) + " g" +
                             std::to_string(gran) + " #" + std::to_string(n);
                    out.push_back(k);
                    n++;
                }
    return out;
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
    Layout sl = layout(I420_FULL, 8, 4, 0);
    for (int p = 0; p < 3; ++p) {
        size_t n = p == 0 ? 32 : 8;
        std::memset(j.arena.data() + j.soff[p], p == 0 ? 132 : 128, n);
    }
    (void)sl;
    ImgCvtImage s{I420_FULL, 8, 4, nullptr}, d{RGB565, 8, 4, nullptr};
    ImgCvtHandle* h = nullptr;
    ASSERT_EQ(imgcvt_create(&d, &s, &k.opt, &h), 0);
    j.expected = j.arena;
    uint8_t* dp[3];
    const uint8_t* sp[3];
    for (int p = 0; p < 3; ++p) {
        dp[p] = j.expected.data() + j.doff[p];
        sp[p] = j.expected.data() + j.soff[p];
    }
    imgcvt_process(h, dp, j.rect, j.dpt, sp, j.spt);
    imgcvt_destroy(h);
    std::vector<std::vector<uint8_t>> after;
    std::string err;
    ASSERT_TRUE(run_jobs({j}, &after, &err)) << err;
    ASSERT_EQ(after[0], j.expected);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* px = after[0].data() + j.doff[0] + y * j.dpt[0] + 2 * x;
            uint32_t v = px[0] | px[1] << 8;
            EXPECT_EQ(v >> 11, x % 2 ? 17u : 16u) << x << "," << y;
            EXPECT_EQ((v >> 5) & 63, 33u);
            EXPECT_EQ(v & 31, x % 2 ? 17u : 16u);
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
