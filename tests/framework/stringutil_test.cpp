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
// allows; text glued to it is no value (a prefix reading took "0,08" for 0 and "1.5" for 1).
TEST(ControlValues, EndAtWhiteSpaceOrAFollowerOfTheSyntax) {
    struct Case {
        const char* text;
        const char* followers;
        std::size_t intTaken;  // 0: refused
        int intValue;
        bool intGlued;
        std::size_t realTaken;
        double realValue;
        bool realGlued;
    } cases[] = {
        {"42 rest", "", 2, 42, false, 2, 42.0, false},
        {"42\tcomment", "", 2, 42, false, 2, 42.0, false},
        {"42\r", "", 2, 42, false, 2, 42.0, false},
        {"42\n", "", 2, 42, false, 2, 42.0, false},
        {"42", "", 2, 42, false, 2, 42.0, false},
        {"  -7 x", "", 4, -7, false, 4, -7.0, false},
        {"+3", "", 2, 3, false, 2, 3.0, false},
        {"60.0 min", "", 4, 60, false, 4, 60.0, false},  // a whole number may carry a fraction of zeros
        {"60.", "", 3, 60, false, 3, 60.0, false},
        {"-0.00", "", 5, 0, false, 5, 0.0, false},
        {"1.5", "", 0, -1, true, 3, 1.5, false},  // a whole number with a fraction
        {"60.01", "", 0, -1, true, 5, 60.01, false},
        {"1e-3", "", 0, -1, true, 4, 0.001, false},  // exponents are for real numbers
        {"2.5E+2 x", "", 0, -1, true, 6, 250.0, false},
        {"0,08", "", 0, -1, true, 0, -1.0, true},  // a decimal comma
        {"60abc", "", 0, -1, true, 0, -1.0, true},
        {"60.0abc", "", 0, -1, true, 0, -1.0, true},
        {"7;", "", 0, -1, true, 0, -1.0, true},
        {"7;", ";", 1, 7, false, 1, 7.0, false},  // where the syntax lets ";" end a value
        {"7)", "()", 1, 7, false, 1, 7.0, false},
        {"7,", ";", 0, -1, true, 0, -1.0, true},
        {"2147483648", "", 0, -1, false, 10, 2147483648.0, false},  // too large: no number, not glued
        {"1e999", "", 0, -1, true, 0, -1.0, false},
        {"abc", "", 0, -1, false, 0, -1.0, false},
        {"", "", 0, -1, false, 0, -1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + std::string(" / ") + c.followers);
        int i = -1;
        double d = -1.0;
        bool glued = !c.intGlued;
        EXPECT_EQ(IntegerValue(c.text, i, c.followers, 10, &glued), c.intTaken);
        EXPECT_EQ(i, c.intValue);  // untouched when refused
        EXPECT_EQ(glued, c.intGlued);
        glued = !c.realGlued;
        EXPECT_EQ(RealValue(c.text, d, c.followers, &glued), c.realTaken);
        EXPECT_EQ(d, c.realValue);
        EXPECT_EQ(glued, c.realGlued);
    }
    int octal = 0;
    EXPECT_EQ(IntegerValue("010", octal, "", 0), 3u);  // base 0 reads as %i does
    EXPECT_EQ(octal, 8);
    EXPECT_EQ(IntegerValue("08", octal, "", 0), 0u);  // no octal digit: "0" with "8" glued to it
    EXPECT_EQ(WordAt("  0,08 albedo"), "0,08");
    EXPECT_EQ(WordAt(""), "");
}
