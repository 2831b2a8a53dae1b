// CP949 <-> UTF-16 against python3's cp949 codec, an oracle written by others.
#include <gtest/gtest.h>

#include <random>

#include "platform/kernel/text.h"
#include "testsupport.h"

namespace {

using namespace plat;

std::string hex(const std::string& s)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string unhex(const std::string& h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Random mixed text: ASCII, Hangul syllables (KS X 1001 and the extended ones that
// only CP949 has), and a few symbols.
std::u16string random_text(std::mt19937& rng, int len)
{
    std::u16string s;
    for (int i = 0; i < len; ++i) {
        switch (rng() % 4) {
        case 0: s += static_cast<char16_t>(0x20 + rng() % 95); break;
        case 1: s += static_cast<char16_t>(0xAC00 + rng() % 11172); break;
        case 2: s += u"주 배터리 미리 알림 준비 중입니다."[rng() % 17]; break;
        default: s += u"\u00B7\u2026\u3001\u25B6\u2605"[rng() % 5]; break;
        }
    }
    return s;
}

TEST(Cp949, RoundTripsAgreeWithPython)
{
    QV_REQUIRE_TOOL("python3");
    std::mt19937 rng(949);
    std::string lines;
    std::vector<std::u16string> texts;
    for (int i = 0; i < 200; ++i) {
        texts.push_back(random_text(rng, 1 + static_cast<int>(rng() % 40)));
        lines += hex(u16_to_utf8(texts.back())) + "\n";
    }
    auto dir = qvtest::scratch_dir("cp949");
    qvtest::write_file(dir / "in.txt", lines);
    auto r = qvtest::run("python3 -c \"import sys\nfor l in open(sys.argv[1]):\n"
                         "  print(bytes.fromhex(l.strip()).decode('utf-8').encode('cp949').hex())\" " +
                         (dir / "in.txt").string());
    ASSERT_EQ(r.status, 0);
    std::istringstream py(r.output);
    for (const auto& t : texts) {
        std::string expect_hex;
        std::getline(py, expect_hex);
        std::string mine = u16_to_cp949(t);
        ASSERT_EQ(hex(mine), expect_hex);
        EXPECT_EQ(cp949_to_u16(unhex(expect_hex)), t);

        char buf[256];
        std::u16string z = t;
        size_t n = u16_to_system_mb(buf, z.c_str(), sizeof buf);
        ASSERT_EQ(n, mine.size());
        EXPECT_EQ(std::string(buf, n), mine);
        EXPECT_EQ(buf[n], '\0');
        EXPECT_EQ(u16_to_system_mb(nullptr, z.c_str(), 0), mine.size());
    }
}

TEST(Cp949, BadInputAndShortBuffers)
{
    // A lone lead byte at the end, and a byte pair that is not CP949.
    EXPECT_EQ(cp949_to_u16("A\xb0"), u"A\uFFFD");
    EXPECT_EQ(cp949_to_u16("\xff\xff"
                           "B"),
              u"\uFFFD\uFFFDB");
    // A character CP949 lacks.
    EXPECT_EQ(u16_to_cp949(u"a\u0E01b"), "a?b");
    EXPECT_EQ(u16_to_system_mb(nullptr, u"a\u0E01b", 0), static_cast<size_t>(-1));

    // A buffer too short never receives half a character.
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(u16_to_system_mb(buf, u"a가나", 4), 3u);  // "a" + one 2-byte character
    EXPECT_EQ(std::string(buf, 3), "a\xb0\xa1");
    EXPECT_EQ(buf[3], '\0');
    EXPECT_EQ(u16_to_system_mb(buf, u"가나", 4), 4u);  // exactly full: no room for NUL
    EXPECT_EQ(u16_to_system_mb(buf, u"", 4), 0u);
    EXPECT_EQ(buf[0], '\0');
}

TEST(Utf8, RoundTripAndBadSequences)
{
    std::u16string s = u"QV 준비 \U0001F4FA";
    EXPECT_EQ(utf8_to_u16(u16_to_utf8(s)), s);
    EXPECT_EQ(utf8_to_u16("a\xC0\x80z"), u"a\uFFFD\uFFFDz");  // overlong
    EXPECT_EQ(utf8_to_u16("\xE2\x82"), u"\uFFFD\uFFFD");      // cut short
}

}  // namespace
