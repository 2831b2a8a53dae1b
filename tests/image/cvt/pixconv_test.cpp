// The pixel line converters: members by family, both byte orders, keyed
// copies, alpha and the selection rules.
#include <gtest/gtest.h>

#include <vector>

#include "media/image/cvt/pixconv.h"

namespace {

std::vector<uint8_t> run(uint32_t s, uint32_t d, const std::vector<uint8_t>& src, int n, std::vector<uint8_t> dst,
                         bool keyed = false, const uint32_t* palette = nullptr, int alpha_mode = -1)
{
    PixConverter* c = nullptr;
    EXPECT_EQ(pixconv_create(s << 16 | d, &c), 0) << s << "->" << d;
    if (!c)
        return dst;
    if (keyed) {
        EXPECT_EQ(pixconv_select_b(c, 1), 0);
    }
    if (palette) {
        EXPECT_EQ(pixconv_set_palettes(c, palette, nullptr), 0);
    }
    if (alpha_mode >= 0)
        pixconv_set_alpha_mode(c, static_cast<uint32_t>(alpha_mode));
    pixconv_convert_line(src.data(), dst.data(), n, c);
    pixconv_destroy(c);
    return dst;
}

uint16_t at16(const std::vector<uint8_t>& v, int i) { return static_cast<uint16_t>(v[2 * i] | v[2 * i + 1] << 8); }

TEST(PixConv, Members)
{
    // 2 -> 5: bytes (0x10, 0x20, 0xF8) become 0xF902.
    EXPECT_EQ(at16(run(2, 5, {0x10, 0x20, 0xF8}, 1, std::vector<uint8_t>(2)), 0), 0xF902);
    // 1 -> 5 takes the other order.
    EXPECT_EQ(at16(run(1, 5, {0xF8, 0x20, 0x10}, 1, std::vector<uint8_t>(2)), 0), 0xF902);
    // 5 -> 2: 0xFFFF becomes F8 FC F8 (low bits 0).
    EXPECT_EQ(run(5, 2, {0xFF, 0xFF}, 1, std::vector<uint8_t>(3)), (std::vector<uint8_t>{0xF8, 0xFC, 0xF8}));
    EXPECT_EQ(run(5, 1, {0x1F, 0x00}, 1, std::vector<uint8_t>(3)), (std::vector<uint8_t>{0x00, 0x00, 0xF8}));
    // 1 <-> 2 and 5 <-> 6 exchange the outer channels.
    EXPECT_EQ(run(1, 2, {1, 2, 3}, 1, std::vector<uint8_t>(3)), (std::vector<uint8_t>{3, 2, 1}));
    EXPECT_EQ(at16(run(5, 6, {0x1F, 0x00}, 1, std::vector<uint8_t>(2)), 0), 0xF800);
    // Colour to grey: (76 R + 150 G + 30 B) >> 8.
    EXPECT_EQ(run(2, 29, {10, 100, 200}, 1, std::vector<uint8_t>(1))[0], (76 * 200 + 150 * 100 + 30 * 10) >> 8);
    EXPECT_EQ(run(1, 29, {10, 100, 200}, 1, std::vector<uint8_t>(1))[0], (76 * 10 + 150 * 100 + 30 * 200) >> 8);
    // 2-bit grey levels into 5-6-5.
    auto g = run(27, 5, {0x1B}, 4, std::vector<uint8_t>(8));  // 00 01 10 11
    EXPECT_EQ(at16(g, 0), 0x0000);
    EXPECT_EQ(at16(g, 1), 0x52AA);
    EXPECT_EQ(at16(g, 2), 0xAD55);
    EXPECT_EQ(at16(g, 3), 0xFFFF);
    // 4-bit grey: levels x 16, high nibble first.
    EXPECT_EQ(run(28, 1, {0x3F}, 2, std::vector<uint8_t>(6)), (std::vector<uint8_t>{48, 48, 48, 240, 240, 240}));
    // 5-5-5 and 4-4-4 into 5-6-5, both orders.
    EXPECT_EQ(at16(run(32, 5, {0xFF, 0x7F}, 1, std::vector<uint8_t>(2)), 0), 0xFFDF);
    EXPECT_EQ(at16(run(31, 5, {0x00, 0x7C}, 1, std::vector<uint8_t>(2)), 0), 0x001F);  // flag 1: bits 10-14 -> 0-4
    EXPECT_EQ(at16(run(33, 6, {0x00, 0x0F}, 1, std::vector<uint8_t>(2)), 0), 0xF000);  // flag 0: bits 8-11 -> 12-15
    EXPECT_EQ(run(33, 1, {0x21, 0x03}, 1, std::vector<uint8_t>(3)), (std::vector<uint8_t>{0x30, 0x20, 0x10}));
    EXPECT_EQ(run(31, 2, {0x00, 0x7C}, 1, std::vector<uint8_t>(3)), (std::vector<uint8_t>{0xF8, 0, 0}));
}

TEST(PixConv, PaletteIndices)
{
    // A 1-bit source of 10 pixels: 8 from the first byte, 2 from the top of the second.
    // Into number 1 the entry's bytes are written in the other order.
    uint32_t pal[2] = {0x000000, 0x00FF8040};
    auto out = run(22, 1, {0xA5, 0x80}, 10, std::vector<uint8_t>(30, 7), false, pal);
    const int bits[10] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 0};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(out[static_cast<size_t>(3 * i)], bits[i] ? 0xFF : 0) << i;
        EXPECT_EQ(out[static_cast<size_t>(3 * i + 2)], bits[i] ? 0x40 : 0) << i;
    }
    // Without a palette 1-bit indices are black and white.
    EXPECT_EQ(at16(run(22, 5, {0x80}, 2, std::vector<uint8_t>(4)), 0), 0xFFFF);
    // Keyed: only the 1 bits are written.
    auto keyed = run(22, 2, {0x40}, 2, std::vector<uint8_t>(6, 9), true, pal);
    EXPECT_EQ(keyed[0], 9);
    EXPECT_EQ(keyed[3], 0x40);  // number 2 keeps the entry's order
}

TEST(PixConv, KeyedAndAlpha)
{
    // Keyed 24-bit to 5-6-5: black pixels leave the destination as it was.
    auto out = run(2, 5, {0, 0, 0, 0xFF, 0xFF, 0xFF}, 2, {0x34, 0x12, 0, 0}, true);
    EXPECT_EQ(at16(out, 0), 0x1234);
    EXPECT_EQ(at16(out, 1), 0xFFFF);
    // Fourth byte 128 as transparency turns black into 127 before packing.
    auto a = run(37, 1, {0, 0, 0, 128}, 1, std::vector<uint8_t>(3), false, nullptr, 0);
    EXPECT_EQ(a, (std::vector<uint8_t>{127, 127, 127}));
    // As opacity, 0 is invisible (white) and 255 keeps the colour.
    EXPECT_EQ(run(37, 1, {5, 6, 7, 0}, 1, std::vector<uint8_t>(3), false, nullptr, 255),
              (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_EQ(run(34, 2, {255, 5, 6, 7}, 1, std::vector<uint8_t>(3), false, nullptr, 255),
              (std::vector<uint8_t>{5, 6, 7}));
    PixConverter* c = nullptr;
    ASSERT_EQ(pixconv_create(37u << 16 | 1, &c), 0);
    pixconv_set_alpha_enable(c, 0);
    std::vector<uint8_t> d(3);
    const uint8_t src[4] = {9, 8, 7, 200};
    pixconv_convert_line(src, d.data(), 1, c);
    EXPECT_EQ(d, (std::vector<uint8_t>{7, 8, 9}));
    pixconv_destroy(c);
}

TEST(PixConv, SelectionAndInfo)
{
    PixConverter* c = reinterpret_cast<PixConverter*>(1);
    EXPECT_EQ(pixconv_create(3u << 16 | 5, &c), 3);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(pixconv_create(29u << 16 | 15, &c), 3);
    ASSERT_EQ(pixconv_create(1u << 16 | 2, &c), 0);
    EXPECT_EQ(pixconv_select_b(c, 1), 3);  // no keyed member for 1 -> 2
    EXPECT_EQ(pixconv_select_b(c, 2), 2);
    pixconv_destroy(c);
    EXPECT_EQ(pixconv_kind(15), 3);
    EXPECT_EQ(pixconv_kind(5), 1);
    EXPECT_EQ(pixconv_kind(7), 0);
    EXPECT_EQ(pixconv_kind(40), 0);
    PixFormatInfo f;
    ASSERT_EQ(pixconv_format_info(6, &f), 0);
    EXPECT_EQ(f.bits, 16u);
    EXPECT_EQ(f.mask[0], 0xF800u);
    EXPECT_EQ(pixconv_format_info(7, &f), 3);
    EXPECT_EQ(pixconv_format_info(5, nullptr), 2);
}

// The wrapper: a line converter for simple pairs, the engine otherwise.
TEST(PixConv, ConversionWrapper)
{
    ImgConv* c = nullptr;
    ASSERT_EQ(imgconv_open(2, 4, 2, 5, 4, 2, &c), 0);
    std::vector<uint8_t> src(4 * 3 * 2, 0xFF), dst(4 * 2 * 2, 0);
    uint8_t* dp[3] = {dst.data(), nullptr, nullptr};
    const uint8_t* sp[3] = {src.data(), nullptr, nullptr};
    int32_t dpt[3] = {8, 0, 0}, spt[3] = {12, 0, 0}, rect[4] = {1, 0, 3, 2};
    ASSERT_EQ(imgconv_run(c, dp, dpt, sp, spt, rect), 0);
    EXPECT_EQ(at16(dst, 0), 0);
    EXPECT_EQ(at16(dst, 1), 0xFFFF);
    EXPECT_EQ(imgconv_set_keyed(c, 1), 0);
    imgconv_close(c);
    ASSERT_EQ(imgconv_open(15, 4, 4, 5, 4, 4, &c), 0);
    EXPECT_EQ(imgconv_set_keyed(c, 1), 3);
    imgconv_close(c);
}

}  // namespace
