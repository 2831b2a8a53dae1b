/*
 * Checks the ByteString functions on code-page-949 text, where a Korean character takes two bytes
 * and must not be split. Fixed cases cover cutting, number parsing, empty strings and the bound on
 * formatted results, and a Python script then supplies random cases with their expected answers.
 * The tests own their strings: the outputs of bstr_left and bstr_right go through bstr_init first,
 * and each string ends with bstr_free. text_of turns a result into a std::string for comparison.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "system/bytestring.h"
#include "testsupport.h"

namespace {

// Reads two hex digits per byte, so "b0a1" gives the bytes B0 A1; a single digit left at the end
// is ignored.
std::string unhex(const std::string& h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::string text_of(const ByteString& s) { return std::string(bstr_data(&s), static_cast<size_t>(bstr_length(&s))); }

TEST(ByteString, SpecialCases)
{
    ByteString s;
    // A lone trailing lead byte is not counted.
    bstr_from_cstr(&s, "ab\xB0");
    EXPECT_EQ(bstr_length(&s), 2);
    EXPECT_EQ(s.length, 2);
    bstr_free(&s);

    ByteString ga, out;
    // The literal is split after \xA1 because a hex escape takes in every hex digit that follows,
    // and a, b and c are hex digits.
    bstr_from_cstr(&ga, "\xB0\xA1"
                        "abc\xB0\xA1");  // "가abc가"
    bstr_init(&out);
    // The text is 7 bytes, B0 A1 a b c B0 A1. One byte cannot hold the first character, so the cut
    // gives nothing; three bytes hold it and the a.
    EXPECT_EQ(text_of(*bstr_left(&ga, &out, 1)), "");
    EXPECT_EQ(text_of(*bstr_left(&ga, &out, 3)), "\xB0\xA1"
                                                 "a");
    EXPECT_EQ(text_of(*bstr_right(&ga, &out, 1)), "");
    EXPECT_EQ(text_of(*bstr_right(&ga, &out, 3)), "c\xB0\xA1");
    EXPECT_EQ(text_of(*bstr_left(&ga, &out, -5)), "");
    EXPECT_EQ(text_of(*bstr_right(&ga, &out, 99)), text_of(ga));
    bstr_free(&ga);
    bstr_free(&out);

    ByteString n;
    bstr_from_cstr(&n, "12ab");
    EXPECT_EQ(bstr_to_int(&n), 12);
    bstr_assign_cstr(&n, "");
    EXPECT_EQ(bstr_to_int(&n), 0);
    bstr_free(&n);
}

TEST(ByteString, EmptyWideGivesNullDataThatEveryOperationAccepts)
{
    ByteString s, o, c;
    bstr_init(&s);
    bstr_from_wide(&s, u"");
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(bstr_length(&s), 0);
    EXPECT_EQ(bstr_to_int(&s), 0);
    bstr_init(&o);
    bstr_left(&s, &o, 3);
    EXPECT_EQ(bstr_length(&o), 0);
    bstr_right(&s, &o, 3);
    EXPECT_EQ(bstr_length(&o), 0);
    bstr_concat_cstr(&s, &o, "x");
    EXPECT_EQ(text_of(o), "x");
    bstr_concat(&o, &o, &s);
    EXPECT_EQ(text_of(o), "x");
    bstr_copy(&c, &s);
    EXPECT_EQ(bstr_length(&c), 0);
    bstr_assign(&o, &s);
    EXPECT_EQ(bstr_length(&o), 0);
    bstr_free(&s);
    bstr_free(&o);
    bstr_free(&c);
}

TEST(ByteString, WideConversionAndFormatBound)
{
    ByteString s;
    bstr_init(&s);
    bstr_from_wide(&s, u"KBS 가나");
    EXPECT_EQ(text_of(s), "KBS \xB0\xA1\xB3\xAA");
    // A result longer than the 2048-byte work buffer is cut on a character boundary.
    std::string big;
    for (int i = 0; i < 1500; ++i)
        big += "\xB0\xA1";
    bstr_format(&s, "a%s", big.c_str());
    EXPECT_LE(s.length, 2047);
    EXPECT_EQ(s.length, 2047);  // "a" + 1023 whole characters
    // bstr_length leaves out a lone trailing lead byte, so equality with the stored length shows
    // that the cut left no half character.
    EXPECT_EQ(bstr_length(&s), s.length);
    bstr_format(&s, "%d-%s", 42, "x");
    EXPECT_EQ(text_of(s), "42-x");
    bstr_free(&s);
}

// Oracle: python3's cp949 codec. For random Korean/ASCII texts, left(n) must be the
// longest prefix of whole characters within n bytes and right(n) the shortest suffix
// of whole characters within n bytes.
TEST(ByteString, LeftRightAgainstPythonCodec)
{
    QV_REQUIRE_TOOL("python3");
    // The counts run from -1 to two past the length, and - stands for an empty field so that each
    // line keeps four words. For B0 A1 61 and n = 2, left is B0 A1, while right is 61, as the
    // two-byte character no longer fits beside it.
    const char* script = "import random\n"
                         "random.seed(7)\n"
                         "pool=[chr(c) for c in range(0x20,0x7f)]+[chr(c) for c in range(0xAC00,0xD7A4,37)]\n"
                         "for _ in range(800):\n"
                         "  s=''.join(random.choice(pool) for _ in range(random.randint(0,14)))\n"
                         "  chars=[c.encode('cp949') for c in s]\n"
                         "  b=b''.join(chars)\n"
                         "  n=random.randint(-1,len(b)+2)\n"
                         "  m=max(0,min(n,len(b)))\n"
                         "  left=b''\n"
                         "  for c in chars:\n"
                         "    if len(left)+len(c)>m: break\n"
                         "    left+=c\n"
                         "  right=b''\n"
                         "  for c in reversed(chars):\n"
                         "    if len(right)+len(c)>m: break\n"
                         "    right=c+right\n"
                         "  left.decode('cp949'); right.decode('cp949')\n"
                         "  print((b.hex() or '-'), n, (left.hex() or '-'), (right.hex() or '-'))\n";
    const auto path = qvtest::scratch_dir("bytestring") / "oracle.py";
    qvtest::write_file(path, std::string(script));
    const auto r = qvtest::run("python3 " + path.string());
    ASSERT_EQ(r.status, 0);
    std::istringstream in(r.output);
    std::string hb, hl, hr;
    int n = 0, cases = 0;
    while (in >> hb >> n >> hl >> hr) {
        auto un = [](const std::string& h) { return h == "-" ? std::string() : unhex(h); };
        ByteString s, l, rr;
        bstr_from_cstr(&s, un(hb).c_str());
        bstr_init(&l);
        bstr_init(&rr);
        EXPECT_EQ(text_of(*bstr_left(&s, &l, n)), un(hl)) << hb << " " << n;
        EXPECT_EQ(text_of(*bstr_right(&s, &rr, n)), un(hr)) << hb << " " << n;
        bstr_free(&s);
        bstr_free(&l);
        bstr_free(&rr);
        ++cases;
    }
    // Reading stops at the first line that does not parse, so the count shows that no case was
    // dropped.
    EXPECT_EQ(cases, 800);
}

}  // namespace
