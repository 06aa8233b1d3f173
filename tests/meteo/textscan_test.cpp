#include "meteo/textscan.h"

#include "framework/errors.h"
#include "tests/common/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace teval::meteo;

namespace {
// Bit-identical, so that a value differs from the C library's in no digit.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct ItemRanges : teval::RangeTable {
    ItemRanges() : RangeTable("[items]", 17) {}
    teval::ValueRange any{*this, "any", "", teval::AnyNumber()};
    teval::ValueRange height{*this, "height", "m", teval::AtLeast(0)};
};
const ItemRanges& Items() {
    static const ItemRanges r;
    return r;
}
}  // namespace

TEST(TextScan, NumbersAsTheCLibraryReadsThem) {
    const char* numbers[] = {"0",
                             "-0",
                             "+5",
                             "12.5",
                             "-9999",
                             "0.1",
                             "9999.99",
                             ".5",
                             "5.",
                             "1e3",
                             "-1.5E-3",
                             "123456789012345",
                             "1234567890123456789",
                             "0.000000000000000000001",
                             "3.14159265358979323846",
                             "inf",
                             "-nan",
                             "1e999",
                             "007",
                             "2.2250738585072014e-308"};
    for (const char* t : numbers) {
        double v = 0;
        ASSERT_TRUE(ParseNumber(t, v)) << t;
        const double ref = std::strtod(t, nullptr);
        if (std::isnan(ref)) {
            EXPECT_TRUE(std::isnan(v)) << t;
        } else {
            EXPECT_TRUE(SameBits(v, ref)) << t << ": " << v << " vs " << ref;
        }
    }
    const char* notNumbers[] = {"", "-", "+-5", "abc", "12abc", "2,5", "1.2.3", "0x10", ".", "1e", "--1"};
    for (const char* t : notNumbers) {
        double v = 42;
        EXPECT_FALSE(ParseNumber(t, v)) << t;
    }
}

TEST(TextScan, PlainDecimalsMatchTheCLibraryBitForBit) {
    std::mt19937_64 rng(7);
    char buf[64];
    for (int i = 0; i < 200000; ++i) {
        const int decimals = static_cast<int>(rng() % 9);
        const double scale = std::pow(10.0, static_cast<double>(rng() % 7));
        const double x = (static_cast<double>(rng() % 2000001) - 1000000.0) / 1000000.0 * scale;
        std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
        double v = 0;
        ASSERT_TRUE(ParseNumber(buf, v)) << buf;
        ASSERT_TRUE(SameBits(v, std::strtod(buf, nullptr))) << buf;
    }
}

TEST(TextScan, IntegersOfDates) {
    struct Case {
        const char* token;
        bool ok;
        int64_t value;
    } cases[] = {{"2000", true, 2000}, {"+7", true, 7},  {"-3", true, -3},  {"07", true, 7},
                 {"1.0", true, 1},     {"2e3", true, 2000}, {"1.5", false, 0}, {"0x7", false, 0},
                 {"7h", false, 0},     {"", false, 0},    {"x", false, 0},   {"99999999999999999999", false, 0}};
    for (const auto& c : cases) {
        int64_t v = 0;
        EXPECT_EQ(ParseInteger(c.token, v), c.ok) << c.token;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.token;
        }
    }
}

TEST(TextScan, ItemsEndAtWhiteSpace) {
    const teval::ValueRange& any = Items().any;
    teval::RangeCheck check(nullptr, "control file", 17);
    ItemScanner s("  300 1500.5 7 -6.5e-3\ttail");
    double a = 0, b = 0, c = 0;
    int n = 0;
    std::string t;
    EXPECT_TRUE(s.ReadDouble(a, any, check));
    EXPECT_TRUE(s.ReadDouble(b, any, check));
    EXPECT_TRUE(s.ReadInt(n, any, check));
    EXPECT_TRUE(s.ReadDouble(c, any, check));
    EXPECT_FALSE(s.ReadDouble(a, any, check));  // a word ends the items; it is no glued number
    EXPECT_FALSE(s.Glued());
    EXPECT_TRUE(s.ReadToken(t));
    EXPECT_FALSE(s.ReadToken(t));
    EXPECT_EQ(a, 300);
    EXPECT_EQ(b, 1500.5);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(c, -0.0065);
    EXPECT_EQ(t, "tail");
    // text glued to a real number: no item, the position kept, and the scanner tells why
    for (const char* g : {"1500.5x 7", "0,08"}) {
        ItemScanner u(g);
        double d = 0;
        EXPECT_FALSE(u.ReadDouble(d, any, check)) << g;
        EXPECT_TRUE(u.Glued()) << g;
        EXPECT_EQ(u.WordHere(), std::string(g).substr(0, std::string(g).find(' '))) << g;
    }
    // a whole number by the one rule; a number that is none is refused by the check, naming it
    for (const char* text : {"127.0 x", "1.27e2", "+127"}) {
        ItemScanner whole(text);
        n = 0;
        EXPECT_TRUE(whole.ReadInt(n, any, check)) << text;
        EXPECT_EQ(n, 127) << text;
    }
    for (const char* text : {"5.5 tail", "127abc", "0x7F", "2147483648"}) {
        testsupport::ScratchDir dir;
        testsupport::CapturedStream cs{dir};
        teval::RangeCheck named(cs.ds.get(), "control file", 17);
        ItemScanner u(text);
        int i = 1;
        EXPECT_MODEL_ERROR(u.ReadInt(i, any, named), 17);
        EXPECT_EQ(i, 1) << text;
        const std::string word = std::string(text).substr(0, std::string(text).find(' '));
        EXPECT_NE(cs.console.str().find("any: \"" + word + "\" is not read: "), std::string::npos) << cs.console.str();
    }
    ItemScanner none("tail");  // no number at all: no item, the check not asked
    EXPECT_FALSE(none.ReadInt(n, any, check));
    // every number read is judged: a height below 0 is refused with the check's code, "nan" too
    for (const char* text : {"-0.5", "nan"}) {
        ItemScanner h(text);
        double v = 1;
        try {
            h.ReadDouble(v, Items().height, check);
            ADD_FAILURE() << text << " taken";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.code(), 17) << text;
        }
        EXPECT_EQ(v, 1) << text;
    }
}

TEST(TextScan, CursorNumbersAndColumns) {
    LineCursor c(" 1.5\t-2 abc  7e1\r");
    double v = 0;
    std::string_view tok;
    EXPECT_EQ(c.Number(v, tok), LineCursor::Item::Number);
    EXPECT_EQ(v, 1.5);
    EXPECT_EQ(c.Number(v, tok), LineCursor::Item::Number);
    EXPECT_EQ(v, -2);
    EXPECT_EQ(c.Number(v, tok), LineCursor::Item::NoNumber);
    EXPECT_EQ(tok, "abc");
    EXPECT_EQ(c.Field(), 3);
    EXPECT_EQ(c.Number(v, tok), LineCursor::Item::Number);
    EXPECT_EQ(v, 70);
    EXPECT_EQ(c.Number(v, tok), LineCursor::Item::End);  // the carriage return is white space
    EXPECT_TRUE(IsBlankLine(" \t\r"));
    EXPECT_FALSE(IsBlankLine(" x"));
}

// A head value whose text goes on behind its first digits is a number in another format, and the number
// meant is told with a decimal point: thousands points and decimal commas, English thousands commas, Swiss
// apostrophes, a unit behind; none is told where the text leaves it in doubt. Only a text that does not
// begin as a number is no number at all.
TEST(TextScan, HeadValuesInOtherNumberFormats) {
    struct Case {
        const char* token;
        HeadValue kind;
        double value;      // of a number
        const char* meant;  // of another format
    } cases[] = {
        {"424.8", HeadValue::Number, 424.8, ""},
        {"-12", HeadValue::Number, -12, ""},
        {"5.3e6", HeadValue::Number, 5.3e6, ""},
        {"424.", HeadValue::Number, 424, ""},
        {"1.424,8", HeadValue::OtherFormat, 0, "1424.8"},      // thousands point, decimal comma
        {"609.650,0", HeadValue::OtherFormat, 0, "609650.0"},
        {"5.303.850,25", HeadValue::OtherFormat, 0, "5303850.25"},
        {"1,424.8", HeadValue::OtherFormat, 0, "1424.8"},      // thousands comma, decimal point
        {"5,303,850", HeadValue::OtherFormat, 0, "5303850"},   // thousands commas only
        {"1.424.800", HeadValue::OtherFormat, 0, "1424800"},   // thousands points only
        {"424,8", HeadValue::OtherFormat, 0, "424.8"},         // a decimal comma alone
        {"-0,5", HeadValue::OtherFormat, 0, "-0.5"},
        {",5", HeadValue::OtherFormat, 0, "0.5"},
        {"424.8m", HeadValue::OtherFormat, 0, "424.8"},        // a unit
        {"424,8m", HeadValue::OtherFormat, 0, "424.8"},
        {"424,8,", HeadValue::OtherFormat, 0, "424.8"},        // a separator of a list behind
        {"1,5e3", HeadValue::OtherFormat, 0, "1.5e3"},         // the exponent belongs to the number
        {"+7;", HeadValue::OtherFormat, 0, "7"},
        {"1'424.8", HeadValue::OtherFormat, 0, "1424.8"},      // thousands apostrophes
        {"-5'303'850", HeadValue::OtherFormat, 0, "-5303850"},
        {"0,424", HeadValue::OtherFormat, 0, "0.424"},         // no thousands behind a 0
        {"1234,567", HeadValue::OtherFormat, 0, "1234.567"},   // nor behind four digits
        {"0.424m", HeadValue::OtherFormat, 0, "0.424"},
        // the number meant is in doubt: none is named
        {"1,424", HeadValue::OtherFormat, 0, ""},              // 1.424 or 1424
        {"424.800m", HeadValue::OtherFormat, 0, ""},
        {"1.42,8", HeadValue::OtherFormat, 0, ""},             // groups not of three digits
        {"12'34", HeadValue::OtherFormat, 0, ""},
        {"1234'567", HeadValue::OtherFormat, 0, ""},
        {"1,,5", HeadValue::OtherFormat, 0, ""},
        {"1.424,8.5", HeadValue::OtherFormat, 0, ""},          // two decimal signs
        {"1'424.8'5", HeadValue::OtherFormat, 0, ""},
        {"1'424.800.5", HeadValue::OtherFormat, 0, ""},
        {"1/424", HeadValue::OtherFormat, 0, ""},              // digits behind what ends the number
        {"1_424.8", HeadValue::OtherFormat, 0, ""},
        {"NA", HeadValue::NoNumber, 0, ""},
        {"---", HeadValue::NoNumber, 0, ""},
        {"-", HeadValue::NoNumber, 0, ""},
        {".", HeadValue::NoNumber, 0, ""},
        {"m424", HeadValue::NoNumber, 0, ""},
        {"infinite", HeadValue::NoNumber, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        double v = -1;
        std::string meant = "stale";
        EXPECT_EQ(ReadHeadValue(c.token, v, meant), c.kind);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(meant, c.meant);
    }
}
