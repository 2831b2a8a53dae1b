// Format numbers and codes, and the colour-conversion wrappers over a recording
// stand-in for the conversion engine.
#include <gtest/gtest.h>

#include "media/runtime/pixfmt.h"

namespace {

// Runs each row through four lookups that must agree on one number, then checks the way back from
// code to number.
TEST(PixelFormat, CodesAndLayouts)
{
    struct Row {
        // table is expected from both pixfmt_table_number_to_code and pixfmt_layout, conv from
        // pixfmt_number_to_code. bits and lbits are separate answers: number 7 gives 0 from
        // pixfmt_bits_per_pixel but 16 from pixfmt_layout.
        uint32_t number, table, conv, bits, h, v, lbits, planes;
    };
    // The two codes do not differ by one fixed rule. Number 7 loses the 0x1000 bit on the way to
    // its conversion code, 17 gains it, and 11 keeps it although it shares its table code with 7.
    // Numbers 16 and 38 lie in the range but have no code of their own, so they come back
    // unchanged.
    const Row rows[] = {
        {1, 0x16001777, 0x16001777, 24, 1, 1, 24, 1},
        {5, 0x15000454, 0x15000454, 16, 1, 1, 16, 1},
        {7, 0x50001210, 0x50000210, 0, 1, 1, 16, 1},
        {11, 0x50001210, 0x50001210, 0, 1, 1, 16, 1},
        {14, 0x50001410, 0x50001410, 0, 1, 1, 16, 1},
        {15, 0x50001811, 0x50000811, 0, 2, 2, 8, 3},
        {16, 16, 16, 0, 1, 1, 8, 1},
        {17, 0x15000333, 0x15001333, 16, 1, 1, 16, 1},
        {18, 0x64000000, 0x64000000, 0, 1, 1, 8, 1},
        {19, 0x50001801, 0x50000801, 0, 1, 2, 8, 3},
        {20, 0x50001810, 0x50000810, 0, 2, 1, 8, 3},
        {22, 0x41000000, 0x41000000, 1, 1, 1, 1, 1},
        {29, 0x64001000, 0x64000000, 8, 1, 1, 8, 1},
        {30, 0x65000000, 0x65000000, 16, 1, 1, 16, 1},
        {33, 0x15001333, 0x15001333, 16, 1, 1, 16, 1},
        {37, 0x37001777, 0x37001777, 32, 1, 1, 32, 1},
        {38, 38, 38, 0, 1, 1, 8, 1},
        {39, 0x50001A11, 0x50000A11, 0, 2, 2, 8, 3},
        {41, 0x50001710, 0x50000710, 0, 1, 1, 16, 1},
        // Outside 1..41 (both ends): the number comes back, nothing is changed.
        {0, 0, 0, 0, 1, 1, 8, 1},
        {42, 42, 42, 0, 1, 1, 8, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.number);
        EXPECT_EQ(pixfmt_table_number_to_code(r.number), r.table);
        EXPECT_EQ(pixfmt_number_to_code(r.number), r.conv);
        EXPECT_EQ(pixfmt_bits_per_pixel(r.number), r.bits);
        // Zero is not an expected layout value in any row, so an output left unwritten fails the
        // checks below.
        uint32_t h = 0, v = 0, b = 0, p = 0;
        EXPECT_EQ(pixfmt_layout(r.number, &h, &v, &b, &p), r.table);
        EXPECT_EQ(h, r.h);
        EXPECT_EQ(v, r.v);
        EXPECT_EQ(b, r.lbits);
        EXPECT_EQ(p, r.planes);
    }
    // Codes back to numbers: the first row with the code, table or alternate.
    EXPECT_EQ(pixfmt_table_code_to_number(0x50000210), 7u);
    // Numbers 7 and 11 share this code and the lower one wins. In the same way 0x37001777 gives
    // 35, not 37, and an unknown code comes back as it is.
    EXPECT_EQ(pixfmt_table_code_to_number(0x50001210), 7u);
    EXPECT_EQ(pixfmt_table_code_to_number(0x50000410), 9u);
    EXPECT_EQ(pixfmt_table_code_to_number(0x37001777), 35u);
    EXPECT_EQ(pixfmt_table_code_to_number(0x64000000), 18u);
    EXPECT_EQ(pixfmt_table_code_to_number(0x50000811), 15u);
    EXPECT_EQ(pixfmt_table_code_to_number(0x12345678), 0x12345678u);
    // Every number's codes map back to a number with the same table code.
    for (uint32_t n = 1; n <= 41; ++n) {
        uint32_t code = pixfmt_table_number_to_code(n);
        // A code equal to its number means the number has no code, so there is nothing to map
        // back.
        if (code != n) {
            // Codes are compared, not numbers, because shared codes do not return to the same
            // number: 37 gives 0x37001777, which gives 35, which gives 0x37001777 again.
            EXPECT_EQ(pixfmt_table_number_to_code(pixfmt_table_code_to_number(code)), code) << n;
        }
    }
}

// Holds what the fake engine was last given and how often each of its functions ran. It is global
// because the engine's lambdas capture nothing.
struct Recorder {
    ImgCvtDesc dst{}, src{};
    int32_t options[kImgCvtOptionWords] = {};
    int creates = 0, destroys = 0, processes = 0;
    // Set by a test before opening. A nonzero value makes the fake's create return it and hand out
    // a null handle.
    int32_t create_result = 0;
    uint8_t* dst_planes[3] = {};
    int32_t dst_pitches[3] = {};
    uint8_t* src_planes[3] = {};
    // Starts as a non-null marker, so finding null later proves that a run really passed null.
    const ImgCvtRect* rect = reinterpret_cast<const ImgCvtRect*>(1);
};
Recorder g_rec;
// Only its address matters: it is the handle that the fake gives out and expects back.
int g_token;

const ImgCvtEngine kFakeEngine = {
    [](const ImgCvtDesc* dst, const ImgCvtDesc* src, const int32_t* options, void** handle) -> int32_t {
        g_rec.creates++;
        // The descriptors are copied by value, so tests can look at them after the open call has
        // returned.
        g_rec.dst = *dst;
        g_rec.src = *src;
        std::copy(options, options + kImgCvtOptionWords, g_rec.options);
        *handle = g_rec.create_result == 0 ? &g_token : nullptr;
        return g_rec.create_result;
    },
    [](void* handle, uint8_t* const* dst, const ImgCvtRect* rect, const int32_t* dst_pitch, uint8_t* const* src,
       const int32_t*) -> int32_t {
        EXPECT_EQ(handle, &g_token);
        g_rec.processes++;
        std::copy(dst, dst + 3, g_rec.dst_planes);
        std::copy(dst_pitch, dst_pitch + 3, g_rec.dst_pitches);
        std::copy(src, src + 3, g_rec.src_planes);
        g_rec.rect = rect;
        // A value unlike the wrappers' own statuses 0, 2 and 3, so a test can tell that it came
        // from the engine.
        return 17;
    },
    [](void* handle) {
        EXPECT_EQ(handle, &g_token);
        g_rec.destroys++;
    },
};

class ColorConv : public ::testing::Test {
protected:
    // A fresh recorder for each test keeps the exact call counts valid.
    void SetUp() override
    {
        g_rec = Recorder{};
        colorconv_set_engine(&kFakeEngine);
    }
    // The engine setting outlives a test, so the fake is unplugged here.
    void TearDown() override { colorconv_set_engine(nullptr); }
};

TEST_F(ColorConv, OpenPassesTheDestinationFirstAndMapsOptions)
{
    // Width and height are swapped between the two images, so mixing up source and destination
    // would show. colorconv_open takes the source first, while the engine's create takes the
    // destination first.
    const ImageDesc src{15, 320, 240}, dst{5, 240, 320};
    const ColorConvOptions opt{2, 1, 3, 1, 99, -20, 30};
    void* h = nullptr;
    ASSERT_EQ(colorconv_open(&src, &dst, &opt, &h), 0);
    EXPECT_EQ(h, &g_token);
    EXPECT_EQ(g_rec.dst.format, 0x15000454u);
    EXPECT_EQ(g_rec.dst.width, 240u);
    EXPECT_EQ(g_rec.src.format, 0x50000811u);  // the conversion code of 15
    EXPECT_EQ(g_rec.src.height, 240u);
    // Seven options become eight words: the second value, 1, arrives as 5, a 0 is put in after it,
    // and the other values keep their order.
    const int32_t expect[kImgCvtOptionWords] = {2, 5, 0, 3, 1, 99, -20, 30};
    EXPECT_TRUE(std::equal(expect, expect + kImgCvtOptionWords, g_rec.options));
    // With turn 1 checked above, this covers the rest of the mapping. Turn 7 is out of range and
    // gives the same word as turn 0.
    for (auto [turn, orient] : {std::pair{0, 0}, {2, 3}, {3, 6}, {7, 0}}) {
        ColorConvOptions o = opt;
        o.turn = turn;
        void* h2 = nullptr;
        colorconv_open(&src, &dst, &o, &h2);
        EXPECT_EQ(g_rec.options[1], orient) << turn;
        colorconv_close(h2);
    }

    uint8_t y[4], u[1], v[1], out[8];
    // The source has three planes and the destination one, so the unused destination planes are
    // null with pitch 0.
    const ImagePlanes sp{y, 2, u, 1, v, 1}, dp{out, 4, nullptr, 0, nullptr, 0};
    EXPECT_EQ(colorconv_run(h, &sp, &dp), 17);  // the engine's status, unchanged
    EXPECT_EQ(g_rec.dst_planes[0], out);
    EXPECT_EQ(g_rec.dst_pitches[0], 4);
    EXPECT_EQ(g_rec.src_planes[1], u);
    EXPECT_EQ(g_rec.rect, nullptr);  // the whole destination
    EXPECT_EQ(colorconv_run(nullptr, &sp, &dp), 2);
    EXPECT_EQ(colorconv_run(h, nullptr, &dp), 2);
    EXPECT_EQ(colorconv_close(h), 0);
    EXPECT_EQ(colorconv_close(nullptr), 2);
    // Four handles from the loop plus h. Closing null added nothing to the count.
    EXPECT_EQ(g_rec.destroys, 5);
}

TEST_F(ColorConv, RefusalsGiveStatus3AndANullHandle)
{
    const ImageDesc d{1, 8, 8};
    const ColorConvOptions opt{};
    // Starts non-null, so the check below shows that a refused open clears the caller's handle.
    void* h = reinterpret_cast<void*>(0x1);
    g_rec.create_result = 3;
    EXPECT_EQ(colorconv_open(&d, &d, &opt, &h), 3);
    EXPECT_EQ(h, nullptr);
    // The fake would still answer 3 here, so a result of 2 shows that the missing argument
    // decides.
    EXPECT_EQ(colorconv_open(nullptr, &d, &opt, &h), 2);
    colorconv_set_engine(nullptr);
    // The fake would now accept, so the 3 below can only come from having no engine plugged in.
    g_rec.create_result = 0;
    EXPECT_EQ(colorconv_open(&d, &d, &opt, &h), 3);
}

TEST_F(ColorConv, SurfaceHolderDestroysUnlessBorrowed)
{
    ConvSurface* s = nullptr;
    ASSERT_EQ(surface_create(0, &s), 0);
    void** slot = nullptr;
    ASSERT_EQ(surface_get(s, &slot), 0);
    // The slot is the address of the holder's own handle field, so whatever an engine writes there
    // belongs to the holder without a further call.
    EXPECT_EQ(slot, &s->handle);
    EXPECT_EQ(surface_get(s, nullptr), 2);
    EXPECT_EQ(surface_get(nullptr, &slot), 2);
    const ImgCvtDesc d{0x16001777, 4, 4, nullptr};
    int32_t opts[kImgCvtOptionWords] = {};
    kFakeEngine.create(&d, &d, opts, slot);  // the engine writes into the holder's slot
    EXPECT_EQ(surface_release(s), 0);
    EXPECT_EQ(g_rec.destroys, 1);

    ASSERT_EQ(surface_create(0, &s), 0);
    s->handle = &g_token;
    // A borrowed handle is left alone on release, so the destroy count stays at the 1 from the
    // first holder.
    s->borrowed = 1;
    surface_release(s);
    EXPECT_EQ(g_rec.destroys, 1);
    // Releasing null succeeds with 0, unlike surface_get and colorconv_close, which answer null
    // with 2.
    EXPECT_EQ(surface_release(nullptr), 0);
}

}  // namespace
