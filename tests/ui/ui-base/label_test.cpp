// Text labels: limits of the setters, sizes, fitting with "...", CP949 byte counting,
// the wrap rules as a table, rotated drawing checked against the painter's own output,
// the shadow, centring and the marquee.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "platform/kernel/text.h"
#include "platform/win/win.h"
#include "ui/toolkit/label.h"

using namespace ui;
using plat::gdi::Rect;
using uitest::Canvas;

namespace {

namespace gdi = plat::gdi;

constexpr uint32_t kBack = 0x000000;

// Every character advances exactly px pixels while the object lives.
struct FixedAdvance {
    explicit FixedAdvance(int px) { gdi::set_fixed_advance_for_tests(px); }
    ~FixedAdvance() { gdi::set_fixed_advance_for_tests(0); }
};

std::u16string text_of(const CTextLabel& l) { return l.get_text(); }

// Moves the marquee position to n by marquee steps over 100 pixels (drawn and forgotten).
void scroll_to(CTextLabel& l, Canvas& c, int n)
{
    l.reset_scroll();
    for (int i = 0; i < n; ++i)
        l.draw_marquee(c.dc, 100);
    gdi::take_text_log();
}

TEST(TextLabel, DefaultsStyleWordAndSize)
{
    CTextLabel l;
    EXPECT_EQ(l.colour(), 0xFFFFFFu);
    EXPECT_EQ(l.shadow_colour(), 0xFFFFFFu);
    EXPECT_EQ(std::u16string(l.face()), u"Quorind 고딕체");
    EXPECT_EQ(l.set_size(34, 505, 0), 34);
    EXPECT_EQ(l.rect().get_width(), 41);
    EXPECT_EQ(l.rect().get_height(), 505);
    EXPECT_EQ(l.font_height(), -34);
    EXPECT_EQ(l.set_size(0, -1, 22), 22);  // sizes kept, font set
    EXPECT_EQ(l.rect().get_width(), 41);
    EXPECT_EQ(l.font_height(), -22);

    l.set_style(0x00FF00, kLabelShadow | kLabelBold | kLabelNotSmooth | 0x8001, u"NanumGothic", 0x123456);
    EXPECT_EQ(l.shadow(), 1);
    EXPECT_EQ(l.bold(), 1);
    EXPECT_EQ(l.smooth(), 0);
    EXPECT_EQ(l.alignment(), 0x8001);
    EXPECT_EQ(std::u16string(l.face()), u"NanumGothic");
    EXPECT_EQ(l.shadow_colour(), 0x123456u);
    EXPECT_EQ(l.font(true).weight, 900);
    EXPECT_EQ(l.font(true).quality, gdi::NONANTIALIASED_QUALITY);
    EXPECT_EQ(l.font(false).quality, gdi::ANTIALIASED_QUALITY);
    EXPECT_EQ(l.font(false).orientation, 0);
    l.set_style(0, 0, nullptr, 0);  // no face: the face is kept
    EXPECT_EQ(std::u16string(l.face()), u"NanumGothic");
    EXPECT_EQ(l.smooth(), 1);
    const std::u16string long_face(40, u'F');
    l.set_style(0, 0, long_face.c_str(), 0);
    EXPECT_EQ(std::u16string(l.face()), std::u16string(31, u'F'));
}

TEST(TextLabel, OverlongTextsAreCutWithAnEllipsisNotDropped)
{
    CTextLabel l;
    l.set_text(u"old");
    const std::u16string exact(200, u'x');
    l.set_text(exact);
    EXPECT_EQ(text_of(l), exact);
    l.set_text(std::u16string(201, u'y'));
    EXPECT_EQ(text_of(l), std::u16string(197, u'y') + u"...");

    // 201 bytes of CP949: 100 Korean syllables and a letter fit the label whole.
    std::string mb;
    for (int i = 0; i < 100; ++i)
        mb += "\xB0\xA1";  // 가
    mb += "Z";
    l.set_text_mb(mb.c_str());
    EXPECT_EQ(l.text_length(), 101);
    EXPECT_EQ(l.get_text()[100], u'Z');
    // 250 one-byte characters: cut to 197 and "...".
    l.set_text_mb(std::string(250, 'a').c_str());
    EXPECT_EQ(text_of(l), std::u16string(197, u'a') + u"...");
    l.set_text_mb(nullptr);
    EXPECT_EQ(text_of(l), u"");

    ByteString b;
    bstr_from_cstr(&b, "\xC7\xD1\xB1\xDB");  // 한글
    l.set_text_bstr(&b);
    EXPECT_EQ(text_of(l), u"한글");
    EXPECT_EQ(b.data, nullptr) << "the byte string is released";
}

TEST(TextLabel, FitWithEllipsisAndCp949ByteCounts)
{
    FixedAdvance fixed(10);
    CTextLabel l;
    l.set_size(20, 100, 20);
    // The label measures with no window active at all.
    ASSERT_EQ(plat::win::get_active_window(), 0u);
    l.set_text(u"abcd");
    EXPECT_EQ(l.measure(), 40);

    struct Case {
        const char* text;
        int max;
        std::u16string want;
    } cases[] = {
        {"abcdef", 60, u"abcdef"},   // fits exactly
        {"abcdefg", 60, u"abc..."},  // 60 - 3 x 10 leaves 3 characters
        {"abcdefg", 20, u"..."},     // nothing fits before the dots
        {"", 5, u""},
        {"\xC7\xD1\xB1\xDB\xB8\xBB", 25, u"..."},
        {"\xC7\xD1\xB1\xDB\xC7\xD1\xB1\xDB\xC7\xD1\xB1\xDB", 50, u"한글..."},
    };
    for (const auto& k : cases) {
        l.set_text_fit(k.text, k.max);
        EXPECT_EQ(text_of(l), k.want) << k.text << " in " << k.max;
    }
    l.set_text_fit(std::string(201, 'q').c_str(), 100000);
    EXPECT_EQ(text_of(l), std::u16string(200, u'q')) << "cut to 200 characters";

    struct Bytes {
        const char* text;
        int max;
        int want;
    } bytes[] = {
        {"", 100, 0},
        {"abc", 100, 3},
        {"abc", 25, 2},
        {"\xC7\xD1\xB1\xDB"
         "ab",
         25, 4},  // two Korean characters are four bytes
        {"a\xC7\xD1"
         "b",
         20, 3},
        {"a\xC7\xD1"
         "b",
         15, 1},  // a two-byte character is never split
        {"abc", 5, 0},
    };
    for (const auto& k : bytes)
        EXPECT_EQ(l.fit_chars(k.text, k.max), k.want) << k.text << " in " << k.max;
}

// Lines as the wrap reports them.
std::vector<std::u16string> wrap(std::u16string_view text, int room)
{
    CTextLabel l;
    l.set_size(20, room, 20);
    l.set_text(text);
    int32_t starts[10], lengths[10];
    const int n = l.wrap_lines(starts, lengths);
    std::vector<std::u16string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(std::u16string(text.substr(size_t(starts[i]), size_t(lengths[i]))));
    return out;
}

TEST(TextLabel, WrapRules)
{
    FixedAdvance fixed(10);
    using L = std::vector<std::u16string>;
    struct Case {
        const char* what;
        std::u16string text;
        int room;
        L want;
    } cases[] = {
        {"fits on one line", u"ab cd", 100, L{u"ab cd"}},
        {"word, space and a letter fit", u"ab cd", 40, L{u"ab ", u"cd"}},
        {"break exactly at a space", u"abc def", 30, L{u"abc", u"def"}},
        {"fitted part ends in a space", u"abc def", 40, L{u"abc", u"def"}},
        {"a long word is cut", u"abcdefgh", 30, L{u"abc", u"def", u"gh"}},
        {"newline breaks and is not shown", u"ab\ncd", 100, L{u"ab", u"cd"}},
        {"two newlines give no empty line", u"ab\n\ncd", 100, L{u"ab", u"cd"}},
        {"a newline at the end is not shown", u"ab\n", 100, L{u"ab"}},
        {"Korean breaks only at spaces", u"가나다 라마", 40, L{u"가나다", u"라마"}},
        {"Korean word and its space", u"가나 다라", 40, L{u"가나 ", u"다라"}},
        {"Korean word longer than a line", u"가나다라마", 30, L{u"가나다", u"라마"}},
        {"a separator at index 0 does not count", u" abcdef", 30, L{u" ab", u"cde", u"f"}},
        {"room below one glyph still advances", u"abc", 5, L{u"a", u"b", u"c"}},
        {"empty text", u"", 100, L{}},
        {"a trailing space ends the text", u"abc ", 30, L{u"abc"}},
    };
    for (const auto& k : cases)
        EXPECT_EQ(wrap(k.text, k.room), k.want) << k.what;

    // At most ten lines.
    const auto many = wrap(u"a b c d e f g h i j k l", 10);
    ASSERT_EQ(many.size(), 10u);
    EXPECT_EQ(many[9], u"j");
}

// Draws with a label, and with the painter directly, and compares the two canvases.
TEST(TextLabel, DrawsRotatedTextLikeThePainterClippedToItsBox)
{
    CTextLabel l;
    l.set_size(30, 200, 24);
    l.set_pos(150, 20);
    l.set_text(u"채널 Test");
    l.set_style(0x00FFFF, 0, u"NanumGothic", 0);

    Canvas a(240, 260, kBack), b(240, 260, kBack);
    EXPECT_EQ(l.draw(a.dc, 0, -1, 0, 0), 1);

    gdi::LogFont lf = l.font(true);
    ASSERT_EQ(lf.escapement, 2700);
    ASSERT_EQ(lf.orientation, 2700);
    ASSERT_EQ(lf.height, -24);
    const gdi::Hfont f = gdi::create_font_indirect(lf);
    const gdi::Hgdiobj old = gdi::select_object(b.dc, f);
    gdi::set_bk_mode(b.dc, gdi::TRANSPARENT);
    gdi::set_text_color(b.dc, 0x00FFFF);
    const Rect box{150 - 37, 20, 150, 220};
    gdi::ext_text_out(b.dc, 150, 20, gdi::ETO_CLIPPED, &box, u"채널 Test");
    gdi::select_object(b.dc, old);
    gdi::delete_object(f);

    EXPECT_EQ(l.get_rect_rotated(), box);
    EXPECT_GT(a.ink(box, kBack), 50);
    EXPECT_EQ(a.ink(Rect{0, 0, 240, 260}, kBack), a.ink(box, kBack)) << "nothing outside the box";
    EXPECT_TRUE(a.same_as(b)) << a.save("label-vs-painter");

    // Clipping: a room of 30 pixels along the line keeps every pixel inside it.
    a.clear(kBack);
    l.set_size(0, 30, 24);
    l.draw(a.dc, 0, -1, 0, 0);
    EXPECT_EQ(a.ink(Rect{0, 0, 240, 260}, kBack), a.ink(Rect{113, 20, 150, 50}, kBack));
    EXPECT_GT(a.ink(Rect{113, 20, 150, 50}, kBack), 10);
}

TEST(TextLabel, ShadowSurroundsTheTextAndCentringMovesItAlongTheLine)
{
    CTextLabel l;
    l.set_size(30, 300, 24);
    l.set_pos(150, 0);
    l.set_text(u"Il");
    l.set_style(0xFFFFFF, kLabelShadow, u"NanumGothic", 0x0000FF);  // red shadow
    Canvas c(200, 320, kBack);
    l.draw(c.dc, 0, -1, 0, 0);
    int red = 0, white = 0;
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 200; ++x) {
            red += c.rgb(x, y) == 0xFF0000;
            white += c.rgb(x, y) == 0xFFFFFF;
        }
    EXPECT_GT(red, 10) << c.save("label-shadow");
    EXPECT_GT(white, 5);

    // Centred: the ink starts (height - extent) / 2 further along the line.
    auto first_row = [](const Canvas& k) {
        for (int y = 0; y < k.height; ++y)
            for (int x = 0; x < k.width; ++x)
                if (k.rgb(x, y) != kBack)
                    return y;
        return -1;
    };
    l.set_style(0xFFFFFF, 0, nullptr, 0);
    Canvas left(200, 320, kBack), centred(200, 320, kBack);
    l.draw(left.dc, 0, -1, 0, 0);
    l.set_style(0xFFFFFF, kLabelCentre, nullptr, 0);
    l.draw(centred.dc, 0, -1, 0, 0);
    EXPECT_EQ(first_row(centred) - first_row(left), (300 - l.measure()) / 2);
}

TEST(TextLabel, CountsScrollAndTheMarquee)
{
    FixedAdvance fixed(10);
    CTextLabel l;
    l.set_size(20, 400, 20);
    l.set_pos(100, 0);
    l.set_text(u"abcdefghijklmnopqrstuvwxyz0123");  // 30 characters, 300 pixels
    Canvas c(120, 420, kBack);
    gdi::set_text_log(true);
    gdi::take_text_log();

    scroll_to(l, c, 7);
    l.draw(c.dc, 0, 0, 0, 0);
    EXPECT_TRUE(gdi::take_text_log().empty()) << "count 0 draws nothing";
    scroll_to(l, c, 7);
    l.draw(c.dc, 3, -1, 0, 0);
    auto log = gdi::take_text_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].utf8, "abcdefghijklmnopqrstuvwxyz0123");
    EXPECT_EQ(l.scroll(), 0);
    l.draw(c.dc, 27, 10, 0, 0);  // fewer where the text ends
    l.draw(c.dc, 2, 8, 60, 0);   // shortened to 60 pixels
    l.draw(c.dc, 40, 5, 0, 0);   // beyond the end: nothing
    log = gdi::take_text_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].utf8, "123");
    EXPECT_EQ(log[1].utf8, "cde...");

    // The marquee draws the characters that fit 100 pixels from the scroll position and
    // comes back to the start after 30 steps.
    for (int step = 0; step < 30; ++step) {
        const int from = l.scroll();
        EXPECT_EQ(from, step);
        l.draw_marquee(c.dc, 100);
    }
    EXPECT_EQ(l.scroll(), 0);
    log = gdi::take_text_log();
    ASSERT_EQ(log.size(), 30u);
    EXPECT_EQ(log[0].utf8, "abcdefghij");
    EXPECT_EQ(log[25].utf8, "z0123");
    // A text that fits is drawn whole and the scroll goes back to 0.
    scroll_to(l, c, 4);
    l.draw_marquee(c.dc, 300);
    EXPECT_EQ(l.scroll(), 0);
    log = gdi::take_text_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].utf8.size(), 30u);
    gdi::set_text_log(false);
}

}  // namespace
