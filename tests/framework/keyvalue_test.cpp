/*
 * Checks the reading of "key = value;" text from the outside in: cutting a "{ ... }" block out of
 * a string, finding a key in it, and turning the words behind the "=" into a number, a string or a
 * list. The keyed readers take a declared range from the Keys table and a RangeCheck, which says
 * where the text stands. A missing key, a value that cannot be read and a number that is not whole
 * are told apart by return value or exception type. Each target variable starts with a known
 * value, so that a reader that fails but still writes to it is noticed.
 */
#include "framework/keyvalue.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "framework/errors.h"
#include "framework/valuerange.h"
#include "tests/common/testsupport.h"

namespace {

// The keys the tests read, with declarations that take every number: the ranges themselves are tested
// beside the declarations.
struct Keys : teval::RangeTable {
    // The base is built before the members, so the ranges below can register with *this. The same
    // 29 is given to each RangeCheck in the tests, and refusals of whole numbers are expected to
    // carry it as their code.
    Keys() : teval::RangeTable("a test table", 29) {}
    // Goes with the calls that pass the key as separate text, so one declaration serves keys of
    // different names.
    teval::ValueRange any{*this, "any", "", teval::AnyNumber()};
    // The calls that pass only a range take the key from its declaration, so this name has to be
    // spelled as in the test text, capitals included.
    teval::ValueRange xcoords{*this, "Xcoords", "m", teval::AnyNumber()};
    teval::ValueRange level{*this, "Level", "", teval::AnyNumber()};
    teval::ValueRange y{*this, "Y", "", teval::AnyNumber()};
    teval::ValueRange l{*this, "L", "", teval::AnyNumber()};
    teval::ValueRange list{*this, "list", "", teval::AnyNumber()};
};

// Built on the first call and kept until the program ends, so the ranges can be handed out by
// reference from every test.
const Keys& K() {
    static const Keys k;
    return k;
}

}  // namespace

// ExtractBlock consumes its argument: the piece returned starts behind the "{" and includes the
// "}", and the text keeps only what follows. Repeated calls therefore walk through the blocks.
TEST(KeyValue, ExtractBlockTakesBlocksOneAfterTheOther) {
    std::string text = "{ a = 1; } { b = 2; }";
    EXPECT_EQ(ExtractBlock(text), " a = 1; }");
    EXPECT_EQ(text, " { b = 2; }");
    EXPECT_EQ(ExtractBlock(text), " b = 2; }");
    EXPECT_EQ(text, "");

    std::string nested = "x { a { b } c }";  // the first "}" closes
    // The "x " before the brace is in neither the result nor the remaining text.
    EXPECT_EQ(ExtractBlock(nested), " a { b }");
    EXPECT_EQ(nested, " c }");

    std::string open = "k { a = 1;";  // no "}": the rest, text unchanged
    EXPECT_EQ(ExtractBlock(open), " a = 1;");
    EXPECT_EQ(open, "k { a = 1;");

    // Without a "{" there is no block to return, not even an empty one.
    std::string none = "a = 1;";
    EXPECT_THROW(ExtractBlock(none), std::out_of_range);
}

TEST(KeyValue, ScalarKeysMatchWholeKeysOnly) {
    enum Kind { Int, Double, String };
    struct Case {
        const char* text;
        const char* key;
        Kind kind;
        const char* expected;  // printed value; nullptr: key not found; "!": unreadable; "#": no whole number
    } cases[] = {
        {"numfiles = 3;", "numfiles", Int, "3"},
        {"numfiles=3", "numfiles", Int, "3"},
        {"numfiles 3;", "numfiles", Int, nullptr},  // no "=": not a key
        {"header = Level of groundwater;", "header", String, "Level"},
        {"VALID = 1; ID = precipitation;", "ID", String, "precipitation"},
        {"ksat_topmodel = 1e-5; ksat = 2e-6;", "ksat", Double, "2e-06"},
        {"myksat = 4; ksat_x = 5;", "ksat", Double, nullptr},
        {"{F* = 250;", "F*", Double, "250"},
        {"a=1;n-factor = 0.5;", "n-factor", Double, "0.5"},
        {"x = 1; x = 2;", "x", Int, "1"},  // the first occurrence
        {"\nx\t=\t7\n;", "x", Int, "7"},
        {"{x=5}", "x", Int, "5"},  // a value ends at its block's "}"
        {"x = +4;", "x", Int, "4"},
        {"x = 3.5;", "x", Double, "3.5"},
        // a whole number however it is written; anything else refused by the one rule
        {"x = 10.0;", "x", Int, "10"},
        {"x = 1e1;", "x", Int, "10"},
        {"x = 1.5e1}", "x", Int, "15"},
        {"x = 3.5;", "x", Int, "#"},
        {"x = abc;", "x", Int, "#"},
        {"x = 0x2A;", "x", Int, "#"},
        {"x = 7abc;", "x", Int, "#"},
        {"x = inf;", "x", Int, "#"},
        {"x = 12abc;", "x", Double, "!"},
        {"x = nan;", "x", Double, "!"},
        {"x = 99999999999;", "x", Int, "#"},
        {"x = ;", "x", Int, "!"},
        {"x = ;", "x", String, "!"},
        {"x = ;", "x", Double, "!"},
        // a scalar is one word: the first of two is not the number meant
        {"V0 = 30 000;", "V0", Double, "!"},
        {"n = 3 4}", "n", Int, "!"},
        {"n = 3 \n\t;", "n", Int, "3"},
    };
    // No stream is given here, as the rows look only at the kind of exception and its code; the
    // wording is tested further down.
    teval::RangeCheck check(nullptr, "a test table", 29);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<std::string> got;
        bool notFound = false, unreadable = false, notWhole = false;
        try {
            if (c.kind == Int) {
                // No row expects -1, so a reader that reports success without setting the value
                // fails the comparison.
                int v = -1;
                // An absent key is only a false return here; throwing turns it into the outcome
                // that the catch below records as notFound.
                if (!TryGetKeyInt(c.text, c.key, K().any, v, check)) throw std::out_of_range(c.key);
                got = std::to_string(v);
            } else if (c.kind == Double) {
                double v = -1;
                if (!TryGetKeyDouble(c.text, c.key, K().any, v, check)) throw std::out_of_range(c.key);
                // Default stream formatting, hence 2e-6 is expected as "2e-06" and 250 as "250".
                std::ostringstream os;
                os << v;
                got = os.str();
            } else {
                std::string v = "old";
                GetKeyString(c.text, c.key, v);
                got = v;
            }
        } catch (const KeyValueError& e) {
            unreadable = true;
            EXPECT_EQ(e.key(), c.key);
        } catch (const std::out_of_range&) {
            notFound = true;
        } catch (const ModelError& e) {
            // Only one unreadable word of a whole-number key ends here, such as "3.5" or "7abc".
            // An empty value or a second word, as in "n = 3 4}", is a KeyValueError for whole
            // numbers too.
            notWhole = e.code() == 29;
        }
        if (!c.expected)
            EXPECT_TRUE(notFound);
        else if (std::string(c.expected) == "!")
            EXPECT_TRUE(unreadable);
        else if (std::string(c.expected) == "#")
            EXPECT_TRUE(notWhole);
        else
            EXPECT_EQ(got.value_or("<none>"), c.expected);
    }
}

TEST(KeyValue, AFurtherWordBehindAScalarIsNamed) {
    teval::RangeCheck check(nullptr, "a test table", 29);
    double v = 0;
    try {
        // V0 is found behind a mere space, without a ";" before it, and its value runs to the next
        // ";". The words are thus "30" and "000", and the message names both.
        TryGetKeyDouble("file = a.txt V0 = 30 000 ; dTmin = 60", "V0", K().any, v, check);
        FAIL() << "taken: " << v;
    } catch (const KeyValueError& e) {
        EXPECT_EQ(std::string(e.what()), "value of key \"V0\" holds one number, but \"30\" is followed by \"000\"");
    }
}

TEST(KeyValue, ListKeysReadTheLastOccurrenceAndEverySeparator) {
    teval::RangeCheck check(nullptr, "a test table", 29);
    std::vector<double> xs;
    // The list ends at the first ";", so 3700 is not part of it.
    EXPECT_EQ(GetKeyDoubleList("Xcoords = 3500.5, 3600 ; 3700;", K().xcoords, xs, check), 2);
    EXPECT_EQ(xs, (std::vector<double>{3500.5, 3600}));

    std::vector<int> levels{9};  // appended to
    // The result is the size of the vector after appending, not the number of values read: one
    // held before plus 3, 4, 5 and 6 makes 5. The double comma yields no empty value.
    EXPECT_EQ(GetKeyIntList("Level = 1 2; Level = 3\t4,,5\n6;", K().level, levels, check), 5);
    EXPECT_EQ(levels, (std::vector<int>{9, 3, 4, 5, 6}));

    EXPECT_EQ(GetKeyIntList("Levels = 1;", K().level, levels, check), 5);  // absent: unchanged

    std::vector<double> keep{1};
    // The 1 before the bad word is readable, yet it must not reach the target: the list is taken
    // whole or not at all.
    EXPECT_THROW(GetKeyDoubleList("Y = 1, x, 3;", K().y, keep, check), KeyValueError);
    EXPECT_EQ(keep, std::vector<double>{1});  // nothing appended from a bad list
    std::vector<int> ints{4};
    EXPECT_EQ(GetKeyIntList("L = 1.0 2e0 +3;", K().l, ints, check), 4);
    EXPECT_EQ(ints, (std::vector<int>{4, 1, 2, 3}));
}

// A piece of a whole-number key that is none is refused with the one message: the place, the key, the
// piece's position in a list, why, and how a whole number is written.
TEST(KeyValue, AWholeNumberKeyRefusesWhatTheOneRuleDoesNotRead) {
    // The common end of every message, kept once so that the rows show only what differs.
    const std::string how = "; a whole number is written in decimal digits as a word of its own, such as 10, +10, "
                            "10.0 or 1e1";
    struct Case {
        const char* text;
        bool list;
        std::string message;
    } cases[] = {
        {"L = 0.5;", false, "error in block, line 3: L: \"0.5\" is not read: it is not a whole number" + how},
        {"L = 1 2.5 3;", true,
         "error in block, line 3, value 2 of the list: L: \"2.5\" is not read: it is not a whole number" + how},
        {"L = 0x2A;", false, "error in block, line 3: L: \"0x2A\" is not read: it is written in hexadecimal" + how},
        {"L = 1, 7abc;", true,
         "error in block, line 3, value 2 of the list: L: \"7abc\" is not read: text is glued to the number" + how},
        {"L = 2147483648;", false,
         "error in block, line 3: L: \"2147483648\" is not read: it is above 2147483647, the largest value it "
         "takes" + how},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testsupport::ScratchDir dir;
        testsupport::CapturedStream cs{dir};
        teval::RangeCheck check(cs.ds.get(), "block", 29);
        check.At("line 3");
        std::vector<int> ints{9};
        int v = 9;
        try {
            if (c.list)
                GetKeyIntList(c.text, K().l, ints, check);
            else
                GetKeyInt(c.text, K().l, v, check);
            FAIL() << "read";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.code(), 29);
        }
        // The line end is part of the search, so nothing may follow the expected text on its line.
        EXPECT_NE(cs.console.str().find(c.message + "\n"), std::string::npos) << cs.console.str();
        EXPECT_EQ(ints, std::vector<int>{9});  // nothing appended from a refused list
        EXPECT_EQ(v, 9);
    }
}

TEST(KeyValue, OptionalFormsLeaveTheTargetWhenTheKeyIsAbsent) {
    double d = 7;
    int i = 7;
    std::string s = "keep";
    std::vector<double> list{1, 2};
    const std::string text = "a = 1; list = 4 5; list = 6;";
    teval::RangeCheck check(nullptr, "a test table", 29);
    EXPECT_FALSE(TryGetKeyDouble(text, "b", K().any, d, check));
    EXPECT_FALSE(TryGetKeyInt(text, "b", K().any, i, check));
    EXPECT_FALSE(TryGetKeyString(text, "b", s));
    EXPECT_FALSE(TryGetKeyDoubleList(text, "b", K().any, list, check));
    EXPECT_EQ(d, 7);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(list, (std::vector<double>{1, 2}));

    // Unlike GetKeyDoubleList, which appends the last occurrence, this form replaces the content
    // and reads the first one unless the final argument is true.
    EXPECT_TRUE(TryGetKeyDoubleList(text, K().list, list, check));  // first occurrence, content replaced
    EXPECT_EQ(list, (std::vector<double>{4, 5}));
    EXPECT_TRUE(TryGetKeyDoubleList(text, K().list, list, check, true));
    EXPECT_EQ(list, std::vector<double>{6});
    EXPECT_TRUE(HasKey(text, "a"));
    // The beginning of an existing key, here of "list", does not count as that key.
    EXPECT_FALSE(HasKey(text, "lis"));
}

TEST(KeyValue, NumberWords) {
    double d = 0;
    int i = 0;
    EXPECT_TRUE(ParseDoubleWord("1e-5", d));
    EXPECT_EQ(d, 1e-5);
    EXPECT_TRUE(ParseDoubleWord("+.5", d));
    EXPECT_EQ(d, 0.5);
    EXPECT_TRUE(ParseDoubleWord("-3", d));
    EXPECT_EQ(d, -3);
    // A word has to be a number from its first character to its last: a leading space is refused,
    // and so is 1e999, which is beyond the range of a double.
    for (const char* bad : {"", "+", "-", "1,5", "inf", "1e999", "0x10", " 1"})
        EXPECT_FALSE(ParseDoubleWord(bad, d)) << bad;
    EXPECT_TRUE(ParseIntWord("-2147483648", i));
    EXPECT_EQ(i, -2147483648);
    for (const char* whole : {"7.0", "7e0", "+7", "0.7e1"}) {
        // Reset for each word, or the 7 left by the previous one would hide a reader that sets
        // nothing.
        i = 0;
        EXPECT_TRUE(ParseIntWord(whole, i)) << whole;
        EXPECT_EQ(i, 7) << whole;
    }
    for (const char* bad : {"2147483648", "1.5", "0x7", "++1", " 1", "7abc", "inf", ""})
        EXPECT_FALSE(ParseIntWord(bad, i)) << bad;
    long long big = 0;
    // Too large for 32 bits but below the 64-bit limit of about 9.22e18, and compared digit for
    // digit.
    EXPECT_TRUE(ParseInt64Word("1e18", big));
    EXPECT_EQ(big, 1000000000000000000LL);
    // Blanks, tabs, commas and semicolons all separate, and a run of them counts as one, also at
    // either end.
    EXPECT_EQ(SplitListValue(" ,1;;2\t3 ,"), (std::vector<std::string>{"1", "2", "3"}));
}
