#include "framework/stringutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using Tokens = std::vector<std::string>;

TEST(SplitString, TokensBetweenDelimiters) {
    struct Case {
        std::string text, delimiters;
        int trailingEmpty;
        Tokens tokens;
    } cases[] = {
        {"a,,b", ",", 0, {"a", "b"}},
        {"a,b,", ",", 1, {"a", "b", ""}},
        {"a,b,", ",", 0, {"a", "b"}},
        {"", ",", 1, {""}},
        {"", ",", 0, {}},
        {",,", ",", 0, {}},
        {",,", ",", 1, {"", ""}},
        {",a", ",", 0, {"a"}},
        {"a b\tc", " \t", 0, {"a", "b", "c"}},
        {"x \"a b\" y", " ", 0, {"x", "\"a b\"", "y"}},          // quoted token keeps its quotes
        {"x \" b", " ", 0, {"x", "\" b"}},                       // no closing quote: the rest, and the end
        {"x \" b,", " ,", 1, {"x", "\" b,"}},                    // ... also without a trailing empty token
        {"\"a\\\" b\" c", " ", 0, {"\"a\\\" b\"", "c"}},         // one backslash escapes the quote
        {"\"a\\\\\" b\" c", " ", 0, {"\"a\\\\\"", "b\"", "c"}},  // two do not
        {"\"ab\"cd e", " ", 0, {"\"ab\"", "d", "e"}},            // the character behind the quote is skipped
        {"\"a,b\",c", ",\"", 0, {"a", "b", "c"}},                // a quote among the delimiters
    };
    for (const auto& c : cases) {
        Tokens tokens;
        EXPECT_EQ(SplitString(c.text, c.delimiters, tokens, c.trailingEmpty), static_cast<int>(c.tokens.size()));
        EXPECT_EQ(tokens, c.tokens) << c.text;
    }
}

TEST(SplitString, AppendsToTheTokensThere) {
    Tokens tokens{"old"};
    EXPECT_EQ(SplitString("a b", " ", tokens, 0), 3);
    EXPECT_EQ(tokens, (Tokens{"old", "a", "b"}));
    EXPECT_EQ(SplitString("   ", " ", tokens, 0), 3);
}

TEST(FindSubstring, OffsetOrZero) {
    struct Case {
        std::string text, pattern;
        int offset;
    } cases[] = {
        {"abc", "c", 2},  {"abc", "a", 0}, {"abc", "x", 0}, {"abc", "bc", 1},
        {"ab", "abc", 0}, {"", "a", 0},    {"", "", 0},     {"aXbX", "X", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(FindSubstring(c.text, c.pattern), c.offset) << c.text << "/" << c.pattern;
}

TEST(KeepSubstring, CutsWithinTheText) {
    struct Case {
        std::string text;
        int start, length;
        std::string result;
    } cases[] = {
        {"abcdef", 1, 2, "bcd"},          {"abcdef", 0, 0, "a"},
        {"abcdef", 4, 10, "ef"},                                 // as far as the text reaches
        {"abcdef", 0, INT_MAX, "abcdef"}, {"abcdef", 6, 0, ""},  // at the end: nothing is left
        {"abcdef", 100, 2, ""},                                  // behind the end: nothing is read there
        {"abcdef", -1, 2, "abcdef"},                             // negative: unchanged
        {"abcdef", 1, -2, "abcdef"},      {std::string(5000, 'x') + "yz", 5000, 1, "yz"},  // long texts too
    };
    for (const auto& c : cases) {
        std::string buffer = c.text;
        EXPECT_EQ(&KeepSubstring(buffer, c.start, c.length), &buffer);
        EXPECT_EQ(buffer, c.result) << c.start << "," << c.length;
    }
}

// Every reader of numbers in control files and tables counts on these: a number that does not fit
// its target is no number (never a wrapped value), and the target keeps its value then.
TEST(LeadingNumbers, CharactersTakenAndRangeOfTheTarget) {
    struct Case {
        const char* text;
        std::size_t intTaken;
        int intValue;
        std::size_t realTaken;
        double realValue;
    } cases[] = {
        {"42 rest", 2, 42, 2, 42.0},
        {"  -7x", 4, -7, 4, -7.0},  // leading white space and the sign are taken
        {"+3", 2, 3, 2, 3.0},
        {"2.5e1", 1, 2, 5, 25.0},                 // the integer ends at the point
        {"2147483648", 0, -1, 10, 2147483648.0},  // too large for an int
        {"-2147483648", 11, INT_MIN, 11, -2147483648.0},
        {"99999999999999999999", 0, -1, 20, 1e20},  // beyond any integer
        {"abc", 0, -1, 0, -1.0},
        {"", 0, -1, 0, -1.0},
        {" ", 0, -1, 0, -1.0},
    };
    for (const auto& c : cases) {
        int i = -1;
        double d = -1.0;
        EXPECT_EQ(LeadingInteger(c.text, i), c.intTaken) << c.text;
        EXPECT_EQ(i, c.intValue) << c.text;
        EXPECT_EQ(LeadingReal(c.text, d), c.realTaken) << c.text;
        EXPECT_EQ(d, c.realValue) << c.text;
    }
    long long wide = 0;
    EXPECT_EQ(LeadingInteger("2147483648", wide), 10u);
    EXPECT_EQ(wide, 2147483648LL);
    int hex = 0;
    EXPECT_EQ(LeadingInteger("0x1F", hex, 0), 4u);  // base 0 reads as %i does
    EXPECT_EQ(hex, 31);
}

// A number of the control file ends at white space, the end of the text or a follower the syntax
// allows; text glued to it is no value (a prefix reading took "0,08" for 0 and "1.5" for 1). A whole
// number is any decimal word whose value is whole and fits its kind, worked out exactly.
TEST(ControlValues, EndAtWhiteSpaceOrAFollowerOfTheSyntax) {
    using F = WholeNumberFault;
    struct Case {
        const char* text;
        const char* followers;
        std::size_t intTaken;  // 0: refused
        int intValue;
        F fault;
        std::size_t realTaken;
        double realValue;
        bool realGlued;
    } cases[] = {
        {"42 rest", "", 2, 42, F::None, 2, 42.0, false},
        {"42\tcomment", "", 2, 42, F::None, 2, 42.0, false},
        {"42\r", "", 2, 42, F::None, 2, 42.0, false},
        {"42\n", "", 2, 42, F::None, 2, 42.0, false},
        {"42", "", 2, 42, F::None, 2, 42.0, false},
        {"  -7 x", "", 4, -7, F::None, 4, -7.0, false},
        {"+3", "", 2, 3, F::None, 2, 3.0, false},
        {"60.0 min", "", 4, 60, F::None, 4, 60.0, false},  // a whole number may carry a fraction of zeros
        {"60.", "", 3, 60, F::None, 3, 60.0, false},
        {"-0.00", "", 5, 0, F::None, 5, 0.0, false},
        {"1e1", "", 3, 10, F::None, 3, 10.0, false},  // an exponent that leaves it whole
        {"2.5E+2 x", "", 6, 250, F::None, 6, 250.0, false},
        {"1.5e1", "", 5, 15, F::None, 5, 15.0, false},
        {"0e400", "", 5, 0, F::None, 5, 0.0, false},
        {"12500e-2", "", 8, 125, F::None, 8, 125.0, false},
        {"-2147483648", "", 11, -2147483648, F::None, 11, -2147483648.0, false},
        {"2.147483647e9", "", 13, 2147483647, F::None, 13, 2147483647.0, false},
        {"1.5", "", 0, -1, F::Fraction, 3, 1.5, false},  // a whole number with a fraction
        {"60.01", "", 0, -1, F::Fraction, 5, 60.01, false},
        {"1e-3", "", 0, -1, F::Fraction, 4, 0.001, false},
        {"1e-999", "", 0, -1, F::Fraction, 6, 0.0, false},
        {"0,08", "", 0, -1, F::Glued, 0, -1.0, true},  // a decimal comma
        {"60abc", "", 0, -1, F::Glued, 0, -1.0, true},
        {"7abc", "", 0, -1, F::Glued, 0, -1.0, true},
        {"60.0abc", "", 0, -1, F::Glued, 0, -1.0, true},
        {"1e", "", 0, -1, F::Glued, 0, -1.0, true},
        {"0x2A", "", 0, -1, F::Glued, 0, -1.0, true},  // no hexadecimal
        {"7;", "", 0, -1, F::Glued, 0, -1.0, true},
        {"7;", ";", 1, 7, F::None, 1, 7.0, false},  // where the syntax lets ";" end a value
        {"7)", "()", 1, 7, F::None, 1, 7.0, false},
        {"7,", ";", 0, -1, F::Glued, 0, -1.0, true},
        {"2147483648", "", 0, -1, F::TooLarge, 10, 2147483648.0, false},
        {"-2147483649", "", 0, -1, F::TooSmall, 11, -2147483649.0, false},
        {"1e12", "", 0, -1, F::TooLarge, 4, 1e12, false},
        {"99999999999999999999999", "", 0, -1, F::TooLarge, 23, 99999999999999999999999.0, false},
        {"1e999", "", 0, -1, F::TooLarge, 0, -1.0, false},
        {"inf", "", 0, -1, F::NoNumber, 0, -1.0, false},
        {"nan", "", 0, -1, F::NoNumber, 0, -1.0, false},
        {"abc", "", 0, -1, F::NoNumber, 0, -1.0, false},
        {".", "", 0, -1, F::NoNumber, 0, -1.0, false},
        {"", "", 0, -1, F::NoNumber, 0, -1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + std::string(" / ") + c.followers);
        int i = -1;
        double d = -1.0;
        F fault = F::None;
        EXPECT_EQ(WholeNumberValue(c.text, i, c.followers, &fault), c.intTaken);
        EXPECT_EQ(i, c.intValue);  // untouched when refused
        EXPECT_EQ(fault, c.fault);
        bool glued = !c.realGlued;
        EXPECT_EQ(RealValue(c.text, d, c.followers, &glued), c.realTaken);
        EXPECT_EQ(d, c.realValue);
        EXPECT_EQ(glued, c.realGlued);
    }
    // the bounds of wider and narrower kinds, exactly (a double would round 2^63 - 1)
    long long wide = 0;
    EXPECT_EQ(WholeNumberValue("9223372036854775807", wide), 19u);
    EXPECT_EQ(wide, 9223372036854775807LL);
    EXPECT_EQ(WholeNumberValue("-9.223372036854775808e18", wide), 24u);
    EXPECT_EQ(wide, -9223372036854775807LL - 1);
    WholeNumberFault fault = WholeNumberFault::None;
    EXPECT_EQ(WholeNumberValue("9223372036854775808", wide, "", &fault), 0u);
    EXPECT_EQ(fault, WholeNumberFault::TooLarge);
    unsigned short u = 7;
    EXPECT_EQ(WholeNumberValue("-1", u, "", &fault), 0u);
    EXPECT_EQ(fault, WholeNumberFault::TooSmall);
    EXPECT_EQ(WholeNumberValue("6.5535e4", u), 8u);
    EXPECT_EQ(u, 65535);
    EXPECT_EQ(WholeNumberValue("65536", u, "", &fault), 0u);
    EXPECT_EQ(fault, WholeNumberFault::TooLarge);
    EXPECT_EQ(WordAt("  0,08 albedo"), "0,08");
    EXPECT_EQ(WordAt(""), "");
}
