/*
 * Checks by direct calls, with no window or message loop, how CNumberField takes, refuses, ignores
 * and removes digits, and that its text and its value stay in step.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/toolkit/number_field.h"

using namespace ui;

TEST(NumberField, TypingFollowsTheLoneZeroAndFullFieldRules)
{
    struct Case {
        const char* typed;
        const char* results;  // the answer of each add, '0' or '1'
        const char* digits;
        int value;
    };
    const Case cases[] = {
        {"07", "11", "7", 7},                              // a lone 0 is replaced
        {"00", "10", "0", 0},                              // the second 0 is refused
        {"000", "100", "0", 0}, {"123", "111", "12", 12},  // the third digit is ignored, not refused
        {"10", "11", "10", 10}, {"90", "11", "90", 90},
        {"0x5", "101", "5", 5},  // not a digit: refused, nothing changes
    };
    for (const Case& c : cases) {
        CNumberField f;
        f.init(0, 0, 0, 2, 0);
        std::string results;
        for (const char* p = c.typed; *p; ++p)
            results += char('0' + f.add_digit(*p));
        EXPECT_EQ(results, c.results) << c.typed;
        EXPECT_EQ(f.digits(), c.digits) << c.typed;
        EXPECT_EQ(f.get_value(), c.value) << c.typed;
    }
}

TEST(NumberField, BackspaceKeepsTheValueOfTheDigitsLeft)
{
    CNumberField f;
    f.init(0, 0, 0, 2, 0);
    EXPECT_TRUE(f.is_empty());
    f.backspace();  // nothing to remove
    EXPECT_EQ(f.get_value(), 0);
    // The field holds two digits, so the 3 is dropped and one backspace leaves "1", not "12".
    for (char c : std::string("123"))
        f.add_digit(c);
    EXPECT_TRUE(f.is_full());
    f.backspace();
    EXPECT_EQ(f.digits(), "1");
    EXPECT_EQ(f.get_value(), 1);
    f.backspace();
    EXPECT_TRUE(f.is_empty());
    EXPECT_EQ(f.get_value(), 0);
    // Filled beforehand, so the check below shows that an empty field still writes the terminator.
    char buf[4] = "xyz";
    EXPECT_EQ(f.copy_text(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
}

TEST(NumberField, SetNumberAndSingleDigitFields)
{
    CNumberField f;
    f.init(0, 0, 0, 2, 0);
    f.set_number(5);  // tens 0, then units 5: shows "5"
    EXPECT_EQ(f.digits(), "5");
    EXPECT_EQ(f.get_value(), 5);
    f.init(0, 0, 0, 2, 0);
    f.set_number(347);  // the field's two digits: 4, 7
    EXPECT_EQ(f.get_value(), 47);
    // Room for one digit and the terminator: "47" is cut to "4", and the count returned is what
    // was copied, 1.
    char small[2];
    EXPECT_EQ(f.copy_text(small, sizeof small), 1u);
    EXPECT_STREQ(small, "4");

    CNumberField one;
    one.init(0, 0, 0, 1, 0);
    EXPECT_EQ(one.add_digit('0'), 1);
    EXPECT_EQ(one.add_digit('0'), 1);  // replaced, never refused
    EXPECT_EQ(one.add_digit('8'), 1);
    EXPECT_EQ(one.digits(), "8");
    EXPECT_EQ(one.get_value(), 8);
}
