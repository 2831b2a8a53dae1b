// The conversion engine's row kernels: every table this processor runs against the
// plain one, on noise and on the sample extremes, with the pixel layouts the engine
// places (32-bit, RGB565, other 16-bit layouts), each row written between guard bands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "media/image/cvt/imgcvt_kernels.h"
#include "media/image/cvt/imgcvt_rows.h"

namespace {

using cvtrows::Kernels;
using cvtrows::Level;

struct Layout {
    const char* name;
    int lsh[3], rsh[3], shift[3];
    uint32_t mask[3];
};

const Layout kLayouts[] = {
    {"xrgb8888", {0, 0, 0}, {0, 0, 0}, {16, 8, 0}, {0xFF0000, 0xFF00, 0xFF}},
    {"rgb565", {0, 0, 0}, {3, 2, 3}, {11, 5, 0}, {0xF800, 0x07E0, 0x001F}},
    {"rgb555", {0, 0, 0}, {3, 3, 3}, {10, 5, 0}, {0x7C00, 0x03E0, 0x001F}},
    {"bgr565", {0, 0, 0}, {3, 2, 3}, {0, 5, 11}, {0x001F, 0x07E0, 0xF800}},
    {"10-bit", {2, 2, 2}, {0, 0, 0}, {20, 10, 0}, {0x3FF00000, 0xFFC00, 0x3FF}},
};

cvtrows::RowCoef coef_for(const Layout& l, std::mt19937& rng, int kind)
{
    cvtrows::RowCoef k{};
    auto pick = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
    // kind 0: a studio-range matrix's size; 1: the largest terms; 2: noise
    const int big = kind == 1 ? 1 << 18 : 1 << 17;
    k.t.ky = kind == 0 ? 76309 : pick(0, big);
    k.t.kvr = pick(0, big);
    k.t.nkvg = -pick(0, big / 2);
    k.t.kub = pick(0, big);
    k.t.nkug = -pick(0, big / 2);
    k.t.ar = pick(-(1 << 24), 1 << 24);
    k.t.ag = pick(-(1 << 24), 1 << 24);
    k.t.ab = pick(-(1 << 24), 1 << 24);
    k.t.off_r = pick(-(1 << 24), 1 << 24);
    k.t.off_g = pick(-(1 << 24), 1 << 24);
    k.t.off_b = pick(-(1 << 24), 1 << 24);
    for (int c = 0; c < 3; ++c) {
        k.lsh[c] = l.lsh[c];
        k.rsh[c] = l.rsh[c];
        k.shift[c] = l.shift[c];
        k.mask[c] = l.mask[c];
    }
    return k;
}

TEST(CvtRowKernels, EveryTableEqualsThePlainOne)
{
    const Kernels& plain = *cvtrows::kernels_for(Level::kPlain);
    std::mt19937 rng(23);
    constexpr int kGuard = 8;
    for (Level lv : {Level::kAvx2}) {
        const Kernels* k = cvtrows::kernels_for(lv);
        std::printf("%s row kernels: %s\n", cvtrows::level_name(lv), k ? "tested" : "not on this processor");
        if (k == nullptr)
            continue;
        for (const Layout& l : kLayouts)
            for (int kind = 0; kind < 3; ++kind)
                for (int n : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200}) {
                    SCOPED_TRACE(std::string(cvtrows::level_name(lv)) + " " + l.name + " n=" + std::to_string(n));
                    const cvtrows::RowCoef c = coef_for(l, rng, kind);
                    std::vector<uint8_t> y(n + 1), u(n + 1), v(n + 1);
                    for (int i = 0; i < n; ++i) {
                        const int pattern = (kind + i) % 4;
                        y[i] = pattern == 0 ? 0 : pattern == 1 ? 255 : uint8_t(rng());
                        u[i] = pattern == 0 ? 255 : pattern == 1 ? 0 : uint8_t(rng());
                        v[i] = uint8_t(rng());
                    }
                    std::vector<uint32_t> a32(n + 2 * kGuard, 0xA5A5A5A5), b32 = a32;
                    k->rgb_row(y.data(), u.data(), v.data(), n, c, a32.data() + kGuard);
                    plain.rgb_row(y.data(), u.data(), v.data(), n, c, b32.data() + kGuard);
                    ASSERT_EQ(a32, b32) << "32-bit";
                    std::vector<uint16_t> a16(n + 2 * kGuard, 0xA5A5), b16 = a16;
                    k->rgb16_row(y.data(), u.data(), v.data(), n, c, a16.data() + kGuard);
                    plain.rgb16_row(y.data(), u.data(), v.data(), n, c, b16.data() + kGuard);
                    ASSERT_EQ(a16, b16) << "16-bit";
                    if (std::string(l.name) == "rgb565") {
                        std::vector<uint16_t> a565(n + 2 * kGuard, 0xA5A5), b565 = a565;
                        k->rgb565_row(y.data(), u.data(), v.data(), n, c, a565.data() + kGuard);
                        plain.rgb565_row(y.data(), u.data(), v.data(), n, c, b565.data() + kGuard);
                        ASSERT_EQ(a565, b565) << "RGB565";
                        // the RGB565 form is the 16-bit form with its layout known
                        ASSERT_EQ(b565, b16) << "RGB565 against the 16-bit form";
                    }
                    std::vector<uint8_t> as(2 * n + 2 * kGuard, 0xA5), bs = as;
                    k->store_row16(b32.data() + kGuard, size_t(n), as.data() + kGuard);
                    plain.store_row16(b32.data() + kGuard, size_t(n), bs.data() + kGuard);
                    ASSERT_EQ(as, bs) << "16-bit store";
                }
    }
}

// QV_KERNELS=plain puts the engine on the plain table (and on its reference loops).
TEST(CvtRowKernels, TheSwitchChoosesThePlainTable)
{
    const char* env = std::getenv("QV_KERNELS");
    const bool plain = env != nullptr && std::string(env) == "plain";
    if (plain || cvtrows::kernels_for(Level::kAvx2) == nullptr)
        EXPECT_EQ(&cvtrows::kernels(), cvtrows::kernels_for(Level::kPlain));
    else
        EXPECT_EQ(&cvtrows::kernels(), cvtrows::kernels_for(Level::kAvx2));
}

// The turned RGB565 kernel straight from the source lines: pixel i of destination
// row j is the plain row conversion of line i's luma sample j with its chroma
// sample (j + phase) / 2, for both phases, line counts around the eight-line steps,
// lines that share their chroma with the line before (the kernel keeps those terms)
// and lines that do not, with samples at both extremes. Each of the 16 rows sits
// between guard bands.
TEST(CvtRowKernels, TurnedRgb565EqualsThePlainRowConversion)
{
    const Kernels& plain = *cvtrows::kernels_for(Level::kPlain);
    const Kernels* k = cvtrows::kernels_for(Level::kAvx2);
    std::printf("avx2 turned kernel: %s\n", k ? "tested" : "not on this processor");
    if (k == nullptr || k->turned_rgb565 == nullptr)
        return;
    EXPECT_EQ(plain.turned_rgb565, nullptr);  // the engine turns in steps there
    std::mt19937 rng(41);
    constexpr size_t kGuard = 32;
    const Layout& l = kLayouts[1];  // rgb565
    for (int kind = 0; kind < 3; ++kind)
        for (int phase = 0; phase < 2; ++phase)
            for (size_t n : {1u, 7u, 8u, 9u, 16u, 17u, 40u}) {
                SCOPED_TRACE("kind " + std::to_string(kind) + " phase " + std::to_string(phase) +
                             " n=" + std::to_string(n));
                const cvtrows::RowCoef c = coef_for(l, rng, kind);
                // planes with room for every line's samples
                std::vector<uint8_t> lp(64 * (n + 2)), up(32 * (n + 2)), vp(32 * (n + 2));
                for (size_t i = 0; i < lp.size(); ++i)
                    lp[i] = i % 5 == 0 ? 0 : i % 5 == 1 ? 255 : uint8_t(rng());
                for (size_t i = 0; i < up.size(); ++i) {
                    up[i] = i % 7 == 0 ? 255 : i % 7 == 1 ? 0 : uint8_t(rng());
                    vp[i] = i % 3 == 0 ? 255 : uint8_t(rng());
                }
                std::vector<ptrdiff_t> xl(n), xu(n), xv(n);
                for (size_t i = 0; i < n; ++i) {
                    xl[i] = ptrdiff_t(rng() % (lp.size() - 16));
                    const bool shared = i > 0 && rng() % 2 == 0;
                    xu[i] = shared ? xu[i - 1] : ptrdiff_t(rng() % (up.size() - 9));
                    xv[i] = shared ? xv[i - 1] : ptrdiff_t(rng() % (vp.size() - 9));
                }
                std::vector<std::vector<uint8_t>> rows(16, std::vector<uint8_t>(2 * n + 2 * kGuard, 0xA5));
                uint8_t* outs[16];
                for (int j = 0; j < 16; ++j)
                    outs[j] = rows[size_t(j)].data() + kGuard;
                k->turned_rgb565(n, lp.data(), up.data(), vp.data(), xl.data(), xu.data(), xv.data(), phase, c, outs);
                for (size_t i = 0; i < n; ++i) {
                    uint8_t us[16], vs[16];
                    for (int j = 0; j < 16; ++j) {
                        us[j] = up[size_t(xu[i]) + size_t((j + phase) / 2)];
                        vs[j] = vp[size_t(xv[i]) + size_t((j + phase) / 2)];
                    }
                    uint16_t want[16];
                    plain.rgb565_row(lp.data() + xl[i], us, vs, 16, c, want);
                    for (int j = 0; j < 16; ++j) {
                        const uint8_t* got = outs[j] + 2 * i;
                        ASSERT_EQ(uint16_t(got[0] | got[1] << 8), want[j]) << "line " << i << " row " << j;
                    }
                }
                for (const auto& row : rows)
                    for (size_t g = 0; g < kGuard; ++g)
                        ASSERT_TRUE(row[g] == 0xA5 && row[row.size() - 1 - g] == 0xA5) << "guard " << g;
            }
}

}  // namespace
