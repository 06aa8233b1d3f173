// The text of routing descriptions: overlapping counts, the keyword tests of control-file lines, the
// reading position, SUMTRIB member lists and the texts of abstraction and reservoir elements.
#include "routing/descriptiontext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/errors.h"
#include "tests/common/testsupport.h"

using namespace teval::routing;

namespace {
struct CursorRanges : teval::RangeTable {
    CursorRanges() : RangeTable("cursor", errcode::ControlFile) {}
    teval::ValueRange any{*this, "any", "", teval::AnyNumber()};
    teval::ValueRange volume{*this, "V0", "m3", teval::AtLeast(0), teval::AtMost(1e9)};
};
const CursorRanges& Ranges() {
    static const CursorRanges r;
    return r;
}
}  // namespace

TEST(DescriptionText, CountSubstringsCountsOverlappingMatches) {
    struct Case {
        std::string text, pattern;
        int expected;
    };
    for (const Case& c : std::vector<Case>{{"OLOL", "OL", 2},
                                          {"aaa", "aa", 2},
                                          {"aaaa", "aa", 3},
                                          {"TG 3 = 10 = 1", "TG", 1},
                                          {"SUMTRIB 3&4&5 = 1", "&", 2},
                                          {"SUMTRIB", "SUMTRIB", 1},
                                          {"sumtrib", "SUMTRIB", 0},
                                          {"", "OL", 0},
                                          {"OL", "", 0},
                                          {"OVERALL OL", "AL", 1}}) {
        SCOPED_TRACE(c.text + " / " + c.pattern);
        EXPECT_EQ(CountSubstrings(c.text, c.pattern), c.expected);
    }
}

TEST(DescriptionText, KeywordLinesStartAndContinueDescriptions) {
    struct Case {
        std::string line;
        bool holds, continues;
    };
    for (const Case& c : std::vector<Case>{{"TG 3 (area = 50, factor = 1)", true, false},
                                          {"OL 1 k = 1", true, true},
                                          {"  SUMTRIB 1&2 k = 1", true, true},
                                          {"ZL 1 = constant 1", true, true},
                                          {"SP 4 file = x", true, true},
                                          // a comment written in capitals continues a description too
                                          {"FINAL LINES", true, true},
                                          {"OL 2 and TG 4 on one line", true, false},
                                          {"ol 1 lower case", false, false},
                                          {"", false, false},
                                          {"[lake_model]", false, false}}) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(HoldsRoutingKeyword(c.line), c.holds);
        EXPECT_EQ(ContinuesDescription(c.line), c.continues);
    }
}

TEST(DescriptionText, KeywordsOfACommentAtTheEndOfAnEntrysLineAreNoKeywords) {
    struct Case {
        std::string line, read;
    };
    for (const Case& c : std::vector<Case>{
             // a comment behind an entry, also behind its values in parentheses, and two of them
             {"AL 4 = intern 0 1 0.001 m3/s (back to TG 2)", "AL 4 = intern 0 1 0.001 m3/s (back to tg 2)"},
             {"ZL 4 back = intern (k = 0.5 area = 5) (back from TG 3)  \r",
              "ZL 4 back = intern (k = 0.5 area = 5) (back from tg 3)  \r"},
             {"TG 3 (area = 71.16) (below TG 2, fed by AL 4) (SUMTRIB)",
              "TG 3 (area = 71.16) (below tg 2, fed by al 4) (sumtrib)"},
             {"AL 2 = intern_with_rule_from_reservoir (the mill race to inflow 2)",
              "AL 2 = intern_with_rule_from_reservoir (the mill race to inflow 2)"},
             // a group with "=" holds values; one in the middle of a line, or one that follows no entry,
             // may stand for an entry: as written
             {"SP 1 (file = lake.txt V0 = 5 TG = 2)", "SP 1 (file = lake.txt V0 = 5 TG = 2)"},
             {"AL 4 = intern 0 1 50 m3/s (to TG 2, k = 1)", "AL 4 = intern 0 1 50 m3/s (to TG 2, k = 1)"},
             {"ZL 4 (from TG 3) = intern (k = 1)", "ZL 4 (from TG 3) = intern (k = 1)"},
             {"(OL 1) k = 1 kf = 2", "(OL 1) k = 1 kf = 2"},
             {"(the TG of the north)", "(the TG of the north)"},
             {"note (TG 3)", "note (TG 3)"},
             // no group to close: as written
             {"AL 4 = intern 0 1 50 m3/s TG 2)", "AL 4 = intern 0 1 50 m3/s TG 2)"},
             {"OL 1 (x) y)", "OL 1 (x) y)"},
             {"", ""}}) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(WithoutCommentKeywords(c.line), c.read);
    }
}

TEST(DescriptionText, EntriesOfATextAddUp) {
    const EntryCounts a = CountEntries("TG 3 = 1 = 1 OL 1 = 2 SUMTRIB 4&5&6 = 1 ZL 1 = constant 2 ZL 2 = intern");
    EXPECT_EQ(a.ol, 1);
    EXPECT_EQ(a.sumtrib, 1);
    EXPECT_EQ(a.amp, 2);
    EXPECT_EQ(a.zl, 2);
    EXPECT_EQ(a.al, 0);
    EXPECT_EQ(a.sp, 0);
    EntryCounts sum = a;
    sum += CountEntries("TG 9 AL 1 SP 2");
    EXPECT_EQ(sum.al, 1);
    EXPECT_EQ(sum.sp, 1);
    EXPECT_NE(sum, a);
}

TEST(DescriptionText, CursorReadsBehindSearchesAndKeepsItsPlaceOnFailure) {
    teval::RangeCheck check(nullptr, "test", errcode::ControlFile);
    const teval::ValueRange& any = Ranges().any;
    DescriptionCursor cur("TG 12 (size = 230.5, factor = 1.0) OL 7 width = 10");
    ASSERT_TRUE(cur.SeekBehind("TG"));
    int code = 0;
    ASSERT_TRUE(cur.ReadInt(code, any, check));
    EXPECT_EQ(code, 12);
    double v = 0;
    ASSERT_TRUE(cur.SeekBehind("="));
    ASSERT_TRUE(cur.ReadDouble(v, any, check));
    EXPECT_EQ(v, 230.5);
    // a label where a number is expected: nothing read, the position stays
    const std::size_t at = cur.Position();
    EXPECT_FALSE(cur.ReadInt(code, any, check));
    EXPECT_EQ(cur.Position(), at);
    EXPECT_FALSE(cur.SeekBehind("SP"));
    EXPECT_EQ(cur.Position(), at);
    ASSERT_TRUE(cur.SeekBehind("OL"));
    ASSERT_TRUE(cur.ReadInt(code, any, check));
    EXPECT_EQ(code, 7);
    std::string word;
    ASSERT_TRUE(cur.ReadWord(word));
    EXPECT_EQ(word, "width");
    // numbers that are no finite doubles are not read
    DescriptionCursor inf("= inf = nan");
    ASSERT_TRUE(inf.SeekBehind("="));
    EXPECT_FALSE(inf.ReadDouble(v, any, check));
}

// A number of a description ends where the syntax lets it: white space, a bracket, a comma that
// separates, "&" behind a code. Text glued to it is refused, also a decimal comma ("k = 1,5"
// would route with 1 h).
// Every number the cursor reads is judged by its declaration; a second number behind a key's value
// ("V0 = 30 000", read as 30 before) is no value of the key, but the values of a list follow one another.
TEST(DescriptionText, CursorJudgesTheNumbersItReads) {
    struct Case {
        const char* text;
        bool inList;
        int code;  // 0: read
        const char* message;
        double value;
    } cases[] = {
        {"= 30 000 C0", false, 17, "error in control file, line 3: V0: \"30 000\" is not a number", 0},
        {"= 30000 000)", false, 17, "V0: \"30000 000)\" is not a number", 0},
        {"= 2 10 1 0", true, 0, "", 2},
        {"= 30000 C0 = 2", false, 0, "", 30000},
        {"= 30000) SP 2", false, 0, "", 30000},
        {"= 0 dTmin", false, 0, "", 0},
        {"= -5 C0", false, 17, "error in control file, line 3: V0 = -5 m3 is outside its range [0, inf)", 0},
        {"= 2e9 C0", false, 0, "", 2e9},  // outside the range a basin holds: taken with a WARNING
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testsupport::ScratchDir dir;
        testsupport::CapturedStream cs{dir};
        double v = -7;
        {
            teval::RangeCheck check(cs.ds.get(), "control file", errcode::ControlFile);
            check.At("line 3");
            DescriptionCursor cur(c.text);
            ASSERT_TRUE(cur.SeekBehind("="));
            if (c.code != 0) {
                EXPECT_MODEL_ERROR(cur.ReadDouble(v, Ranges().volume, check, c.inList), c.code);
                EXPECT_NE(cs.console.str().find(c.message), std::string::npos) << cs.console.str();
                continue;
            }
            ASSERT_TRUE(cur.ReadDouble(v, Ranges().volume, check, c.inList));
        }
        EXPECT_EQ(v, c.value);
        const bool warned = cs.console.str().find("control file, line 3: V0 = 2000000000 m3 is outside the "
                                                  "range a basin holds") != std::string::npos;
        EXPECT_EQ(warned, c.value > 1e9) << cs.console.str();
    }
}

TEST(DescriptionText, NumbersEndWhereTheSyntaxLetsThem) {
    struct Case {
        const char* text;
        std::size_t intTaken, realTaken;  // 0: refused
        bool glued;                       // of the real reading
    } cases[] = {
        {"5 kf = 1", 1, 1, false},
        {"22.25)", 0, 5, false},
        {"1)", 1, 1, false},
        {"3(k = 1", 1, 1, false},
        {"230.5, factor", 0, 5, false},
        {"2&3 (", 1, 0, true},  // "&" follows a code only
        {"1,5", 0, 0, true},
        {"30000abc", 0, 0, true},
        {"300abc)", 0, 0, true},
        {"1.0", 3, 3, false},
        {"1e1)", 3, 3, false},  // a whole number by the one rule
        {"+2&3", 2, 0, true},
        {"km2", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int i = -7;
        double d = -7;
        bool glued = !c.glued;
        EXPECT_EQ(teval::routing::DescriptionInt(c.text, i), c.intTaken);
        if (c.intTaken == 0) {
            EXPECT_EQ(i, -7);
        }
        EXPECT_EQ(teval::routing::DescriptionReal(c.text, d, &glued), c.realTaken);
        if (c.realTaken == 0) {
            EXPECT_EQ(d, -7);
        }
        EXPECT_EQ(glued, c.glued);
    }
    // the cursor keeps its place on a refused number and tells what it met
    teval::RangeCheck check(nullptr, "test", errcode::ControlFile);
    const teval::ValueRange& any = Ranges().any;
    DescriptionCursor cur("OL 1 (k = 1,5 kf = 5)");
    ASSERT_TRUE(cur.SeekBehind("="));
    const std::size_t at = cur.Position();
    double v = 0;
    EXPECT_FALSE(cur.ReadDouble(v, any, check));
    EXPECT_TRUE(cur.Glued());
    EXPECT_EQ(cur.Position(), at);
    EXPECT_EQ(cur.WordHere(), "1,5");
    ASSERT_TRUE(cur.SeekBehind("="));
    EXPECT_TRUE(cur.ReadDouble(v, any, check));
    EXPECT_FALSE(cur.Glued());
    EXPECT_EQ(v, 5);
    // a number that is no whole one is refused where a whole number is read, not taken as no number
    DescriptionCursor fraction("OL 2.5 (k = 1)");
    ASSERT_TRUE(fraction.SeekBehind("OL"));
    int code = 0;
    EXPECT_MODEL_ERROR(fraction.ReadInt(code, any, check), errcode::ControlFile);
    EXPECT_EQ(teval::routing::ElementCodeLength(" 2 = intern", code), 2u);
    EXPECT_EQ(teval::routing::ElementCodeLength(" 2= intern", code), 2u);
    bool glued = false;
    EXPECT_EQ(teval::routing::ElementCodeLength(" 2x = intern", code, &glued), 0u);
    EXPECT_TRUE(glued);
}

TEST(DescriptionText, MemberListEndsAtABlankAnOpeningBracketOrK) {
    struct Case {
        std::string text;
        std::size_t pos;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{{"SUMTRIB 3&4&5 (k = 1)", 9, "&4&5"},
                                          {"SUMTRIB 3&4&5(k = 1)", 9, "&4&5"},
                                          {"SUMTRIB 3&4&5k = 1", 9, "&4&5"},
                                          {"SUMTRIB 3&4&5", 9, "&4&5"},
                                          // written with blanks around "&" the list is empty
                                          {"SUMTRIB 3 & 4 & 5 k = 1", 9, ""},
                                          {"SUMTRIB 3", 20, ""}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MemberListText(c.text, c.pos), c.expected);
    }
}

TEST(DescriptionText, EveryElementGetsItsOwnTextUpToTheNextEntry) {
    const std::string text =
        "TG 3 = 10 = 1 AL 1 = extern out.txt 2 0.5 10 mm SP 4 file = res4.txt V0 = 5e5 C0 = 0 0 0 0 0 0 0 0 0 "
        "AL 2 = intern 1 0.2 5 m3/s OL 1 = 1 = 2 SP 5 file = res5.txt";
    const std::vector<std::string> al = ElementTexts(text, "AL");
    ASSERT_EQ(al.size(), 2u);
    EXPECT_EQ(al[0], " 1 = extern out.txt 2 0.5 10 mm ");
    EXPECT_EQ(al[1], " 2 = intern 1 0.2 5 m3/s ");
    const std::vector<std::string> sp = ElementTexts(text, "SP");
    ASSERT_EQ(sp.size(), 2u);
    // the first reservoir's text ends before the second abstraction: a key it lacks is not found there
    EXPECT_EQ(sp[0], " 4 file = res4.txt V0 = 5e5 C0 = 0 0 0 0 0 0 0 0 0 ");
    EXPECT_EQ(sp[0].find("UseRunningAvg"), std::string::npos);
    EXPECT_EQ(sp[1], " 5 file = res5.txt");
    EXPECT_TRUE(ElementTexts("TG 3 = 1 = 1 OL 1", "SP").empty());
}
