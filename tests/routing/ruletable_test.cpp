// Rule sections of reservoirs and abstractions, the rule column of a date, the table look-ups and
// the flow through the channel between two lakes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/controlfile.h"
#include "framework/errors.h"
#include "routing/ruletable.h"
#include "tests/common/testsupport.h"

using namespace teval::routing;

namespace {
// Writes small control files into a scratch directory, reads them through the rule reader, and
// compares the filled table, the channel data and the console text with values worked out by hand.
// Section carries the usual path: it puts a section header above the given body, opens the file,
// finds the header and reads on from there, while a captured stream collects the diagnostics.
// Other tests fill tables by hand to check column choice, activity and look-ups, and the last one
// feeds tables from the reader into the look-ups. Table vectors are indexed from 1, so slot 0 is a
// placeholder.
const char* kSection = "[abstraction_rule_reservoir_1]";

struct Section {
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs{dir};
    ControlFileReader file;
    explicit Section(const std::string& body, const std::string& before = "") {
        const std::string path = dir.write("rules.ctl", before + kSection + "\n" + body);
        EXPECT_TRUE(file.Open(path));
    }
    // Reads the section as that of number 1, which the messages give as SP 1. A null h reads it as
    // the section of an abstraction, which needs table rows; with h a HydraulicConnection block
    // can stand in for them. A failed ASSERT leaves only this function, so the caller then goes on
    // with the table as it was.
    void Read(AbstractionRuleTable& t, HydraulicConnection* h) {
        ASSERT_TRUE(FindRuleSection(file, kSection));
        ReadRuleSection(file, cs.ds.get(), kSection, 1, t, h);
    }
    std::string Console() const { return cs.console.str(); }
};
}  // namespace

// The first line holds the row count and then the days of the value columns. With a single column
// the day written is not kept: "2 200" still gives one column of day 1.
TEST(RuleSection, ColumnsAndDaysFromTheFirstLine) {
    struct Case {
        const char* first;
        int columns;
        std::vector<int> days;
    };
    // a whole number may be written with a zero fraction, an exponent or a sign
    for (const Case& c : std::vector<Case>{{"2", 1, {1}},
                                           {"2 200", 1, {1}},
                                           {"2 1 121 274", 3, {1, 121, 274}},
                                           {"2\t5\t9", 2, {5, 9}},
                                           {"2.0 1 121 274.0", 3, {1, 121, 274}},
                                           {"+2 1e0 1.21e2 +274", 3, {1, 121, 274}}}) {
        SCOPED_TRACE(c.first);
        // The rows must have as many values as the first line names columns, or the read is
        // refused. Their second row gives column i the value 10 * i, so the last check would
        // notice a swapped column.
        std::string rows = c.columns == 3 ? "0 0 0 0\n1e6 10 20 30\n" : c.columns == 2 ? "0 0 0\n1e6 10 20\n" : "0 0\n1e6 10\n";
        Section s(std::string(c.first) + "\n" + rows);
        AbstractionRuleTable t;
        HydraulicConnection h;
        s.Read(t, &h);
        EXPECT_EQ(t.rows, 2);
        EXPECT_EQ(t.columns, c.columns);
        for (int i = 1; i <= c.columns; ++i) EXPECT_EQ(t.columnDay[static_cast<std::size_t>(i)], c.days[static_cast<std::size_t>(i) - 1]);
        EXPECT_FALSE(h.present);
        // Values are stored by column first and row second: with three columns value[3][2] is 30.
        EXPECT_EQ(t.value[static_cast<std::size_t>(c.columns)][2], 10.0 * c.columns);
    }
}

TEST(RuleSection, KeyLinesSlopesAndTheEndOfTheSection) {
    Section s("3 1 200\n"
              "0 0 0\n"
              "100 5 4\n"
              "300 5 12\n"
              "TargetCap = 4.5\n"            // fewer values: column 2 keeps -1
              "a line about the rules\n"     // no key: skipped
              "WeekDays = 12345 67\n"
              "start_hour = 8 22\n"
              "stop_hour = 17\t5 (hours)\n"  // behind the values: free text
              "[next_section]\n"
              "TargetCap = 99 99\n");
    AbstractionRuleTable t;
    HydraulicConnection h;
    s.Read(t, &h);
    EXPECT_EQ(t.targetCap, (std::vector<double>{-1, 4.5, -1}));
    EXPECT_EQ(t.weekDays, (std::vector<int64_t>{-1, 12345, 67}));
    EXPECT_EQ(t.startHour, (std::vector<int>{-1, 8, 22}));
    EXPECT_EQ(t.stopHour, (std::vector<int>{-1, 17, 5}));
    EXPECT_FALSE(t.flowIndexed);
    // per segment, 0 where the key does not change, 0 in the last row
    EXPECT_DOUBLE_EQ(t.slope[1][1], 0.05);
    // Column 1 stays at 5 from key 100 to 300, so (5 - 5) / 200 = 0. In the next line column 2
    // rises from 4 to 12 over the same keys: 8 / 200 = 0.04.
    EXPECT_DOUBLE_EQ(t.slope[1][2], 0.0);
    EXPECT_DOUBLE_EQ(t.slope[2][2], 0.04);
    EXPECT_EQ(t.slope[2][3], 0.0);
}

TEST(RuleSection, ARowBehindTheCountIsWarnedAndTheKeyLinesRead) {
    Section s(
        "2 1 200\n"
        "0 0 0\n"
        "100 5 4\n"
        "300 5 12\n"
        "TargetCap = 4.5 3\n"
        "[next_section]\n");
    AbstractionRuleTable t;
    HydraulicConnection h;
    s.Read(t, &h);
    EXPECT_EQ(t.rows, 2);
    EXPECT_EQ(t.targetCap, (std::vector<double>{-1, 4.5, 3}));
    EXPECT_EQ(s.Console(), "control file, section [abstraction_rule_reservoir_1], line 5 of " + s.file.Path() +
                               ": \"300 5 12\" is not read: the count 2 names 2 table rows; make it 3\n");
}

// The key lines end at an empty line: a key line below it is warned with its line, text without a key
// and the keys of the next section are not.
TEST(RuleSection, AKeyLineBelowTheEmptyLineThatEndsThemIsWarned) {
    // One tail put behind the same four lines. The console text is a printf format whose only %s
    // takes the path; an empty one means that nothing may be printed.
    struct Case {
        const char* tail;
        double cap2;
        const char* console;
    };
    // the copy as the preprocessor left it of a file with 2 comment lines at its top and 3 more right above
    // the line "notes on the rules": the WARNING names the lines of that file
    const std::string rows = "2 1 200\n0 0 0\n100 5 4\nTargetCap = 4.5 3\n";
    for (const Case& c : std::vector<Case>{
             {"\nWeekDays = 12345 67\n", 3, "line 9 of %s: \"WeekDays = 12345 67\" is not read: the key lines of the "
                                             "section end at its empty line 8; remove that line\n"},
             {"\nnotes on the rules\n\n  stop_hour = 17\n", 3,
              "line 14 of %s: \"stop_hour = 17\" is not read: the key lines of the section end at its empty line 8; "
              "remove that line\n"},
             {"\nnotes on the rules\n[next_section]\nTargetCap = 1 1\n", 3, ""},
             {"\n", 3, ""}}) {
        SCOPED_TRACE(c.tail);
        Section s(rows + c.tail);
        // Has to exist before the read and live through it: the warning is expected to give the
        // line numbers of the file before the lines were dropped, and to name run.ctl instead of
        // the rules.ctl that was read.
        const testsupport::DroppedCommentLines dropped(s.file.Path(), "notes on the rules", 2, 3);
        AbstractionRuleTable t;
        HydraulicConnection h;
        s.Read(t, &h);
        EXPECT_EQ(t.targetCap[2], c.cap2);
        // Even where the tail holds a WeekDays line its value is only reported, not taken.
        EXPECT_EQ(t.weekDays[1], -1);
        std::string expected;
        if (*c.console) {
            const std::string given = s.dir.file("run.ctl");
            // The path replaces the two characters of %s, so format length plus path length plus
            // one holds the text and its ending null with two characters to spare.
            std::vector<char> text(std::string(c.console).size() + given.size() + 1);
            std::snprintf(text.data(), text.size(), c.console, given.c_str());
            expected = "control file, section [abstraction_rule_reservoir_1], " + std::string(text.data());
        }
        EXPECT_EQ(s.Console(), expected);
    }
}

TEST(RuleSection, WholeNumbersOfTheKeyLinesHoweverTheyAreWritten) {
    Section s("2 1 200\n0 0 0\n1 1 1\nWeekDays = 12345.0 +67\nstart_hour = 8.0 2.2e1\nstop_hour = 1.7e1 +5\n");
    AbstractionRuleTable t;
    HydraulicConnection h;
    s.Read(t, &h);
    EXPECT_EQ(t.weekDays, (std::vector<int64_t>{-1, 12345, 67}));
    EXPECT_EQ(t.startHour, (std::vector<int>{-1, 8, 22}));
    EXPECT_EQ(t.stopHour, (std::vector<int>{-1, 17, 5}));
    Section connection("0\nHydraulicConnection { TargetReservoir = 2.0; ChannelWidth = 1; ChannelBottom = 1; "
                       "ChannelLength = 10; RoughnessCoeff = 30 }\n");
    connection.Read(t, &h);
    EXPECT_EQ(h.targetReservoir, 2);
}

// With TableIndex = Flow the key is an outflow and the value a volume, so a slope is key change
// over value change, the reverse of the other tables: (2 - 0) / (1e5 - 0) in the first segment. In
// the second the volume stays at 1e5 while the key goes from 2 to 4.
TEST(RuleSection, FlowIndexedTablesTakeTheInverseSlopes) {
    Section s("3\n0 0\n2 1e5\n4 1e5\nTableIndex = Flow\n\nTargetCap = 7\n");
    AbstractionRuleTable t;
    s.Read(t, nullptr);
    EXPECT_TRUE(t.flowIndexed);
    EXPECT_DOUBLE_EQ(t.slope[1][1], 2 / 1e5);
    EXPECT_EQ(t.slope[1][2], 0.0);  // equal volumes: no 0/0
    // the empty line ended the key lines
    EXPECT_EQ(t.targetCap[1], -1);
}

// The keys of the block may be parted by a semicolon or by a line end, as ChannelBottom and
// ChannelLength show. A row count of 0 is accepted because the block is there; with neither rows
// nor block the section is refused.
TEST(RuleSection, HydraulicConnectionBlock) {
    Section s("0\nHydraulicConnection {\n TargetReservoir = 2; ChannelWidth = 5;\n ChannelBottom = 412.0\n"
              " ChannelLength = 1000; RoughnessCoeff = 30 }\n");
    AbstractionRuleTable t;
    HydraulicConnection h;
    s.Read(t, &h);
    EXPECT_TRUE(h.present);
    EXPECT_EQ(h.targetReservoir, 2);
    EXPECT_EQ(h.width, 5);
    EXPECT_EQ(h.bottom, 412.0);
    EXPECT_EQ(h.length, 1000);
    EXPECT_EQ(h.roughness, 30);
    EXPECT_EQ(t.rows, 0);
}

TEST(RuleSection, Refusals) {
    // One section that has to stop the read. The flag decides whether a connection is passed, code
    // is the error number expected (17 for the table and its key lines, 29 for the block), and
    // text is a part of the console message.
    struct Case {
        const char* name;
        std::string body;
        bool reservoir;
        int code;
        std::string text;
    };
    const std::string block = "HydraulicConnection {\nTargetReservoir = 2; ChannelWidth = 5; ChannelBottom = 412; ";
    const std::string s0 = "@";  // the path of the section's file
    for (const Case& c : std::vector<Case>{
             {"days falling", "2 1 121 100\n0 0 0 0\n1 1 1 1\n", true, 17,
              "section [abstraction_rule_reservoir_1], line 2 of " + s0 + ": the days of the rule columns must "
              "increase from column to column (121, then 100)"},
             {"days equal", "2 1 121 121\n0 0 0 0\n1 1 1 1\n", true, 17, "(121, then 121)"},
             {"a word in the first line", "2 rows\n0 0\n1 1\n", true, 17, "\"rows\" is not a whole number"},
             {"no row count", "rows\n", true, 17, "\"rows\" does not begin with the number of table rows"},
             {"a word in a row", "2\n0 0\n1 x\n", true, 17, "line 4 of " + s0 + ": \"x\" is not a number"},
             {"a short row", "2 1 121\n0 0 0\n1 1\n", true, 17, "a table row needs 3 numbers"},
             {"rows missing", "3\n0 0\n1 1\n", true, 17, "the section ends after 2 of its 3 table rows"},
             {"an empty section", "", true, 17, "the section ends before its first line"},
             {"neither rows nor connection", "0\nTargetCap = 3\n", true, 17,
              "the section has neither table rows nor a HydraulicConnection block"},
             {"an abstraction without rows", "0\n", false, 17, "a rule section of an abstraction needs table rows"},
             {"a weekday 8", "2\n0 0\n1 1\nWeekDays = 1238\n", true, 17,
              "line 5 of " + s0 + ": value 1 of WeekDays is not a set of weekday digits 1 to 7"},
             {"a cap that is no number", "2\n0 0\n1 1\nTargetCap = high\n", true, 17, "value 1 of TargetCap is not a number"},
             {"a connection key missing", "0\n" + block + "ChannelLength = 10 }\n", true, 29,
              "reading HydraulicConnection parameters for SP 1: some values could not be read\n" + block},
             {"a connection value that is no number", "0\n" + block + "ChannelLength = ten; RoughnessCoeff = 30 }\n",
              true, 29, "some values could not be read"},
             {"a block without its end", "0\n" + block + "ChannelLength = 10; RoughnessCoeff = 30\n", true, 29,
              "the block of [abstraction_rule_reservoir_1] is not closed by \"}\" before the next section"},
             // the "}" of a later section does not close it
             {"a block running into the next section",
              "0\n" + block + "ChannelLength = 10; RoughnessCoeff = 30\n\n[data_assimilation]\ngrid {\n}\n", true, 29,
              "is not closed by \"}\" before the next section"},
             {"a roughness below 0", "0\n" + block + "ChannelLength = 10; RoughnessCoeff = -25 }\n", true, 29,
              "line 3 of " + s0 + ", HydraulicConnection of SP 1: RoughnessCoeff = -25 m^(1/3)/s is outside its range (0, "
              "inf)"},
             {"a roughness of 0", "0\n" + block + "ChannelLength = 10; RoughnessCoeff = 0 }\n", true, 29,
              "RoughnessCoeff = 0 m^(1/3)/s is outside its range (0, inf)"},
             {"a connection to itself",
              "0\nHydraulicConnection { TargetReservoir = 1; ChannelWidth = 1; ChannelBottom = 1; "
              "ChannelLength = 10; RoughnessCoeff = 30 }\n",
              true, 29, "TargetReservoir is the reservoir itself"},
             {"keys falling", "3\n0 0\n20 1\n10 2\n", true, 17,
              "line 5 of " + s0 + ": table row 3: its key 10 lies below the key of the row before (20)"},
             {"keys falling in an abstraction's table", "2\n5 1\n4 2\n", false, 17, "table row 2: its key 4 lies below"},
             {"a negative width", "0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = -1; ChannelBottom = 1; "
                                  "ChannelLength = 10; RoughnessCoeff = 30 }\n",
              true, 29, "ChannelWidth = -1 m is outside its range [0, inf)"},
             {"a length of 0", "0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 1; ChannelBottom = 1; "
                               "ChannelLength = 0; RoughnessCoeff = 30 }\n",
              true, 29, "ChannelLength = 0 m is outside its range (0, inf)"},
             // values with no meaning
             {"a negative row count", "-1\n", true, 17, "line 2 of " + s0 + ": number of table rows = -1 is outside"},
             {"a column day 0", "2 0 121\n0 0 0\n1 1 1\n", true, 17,
              "day of the year of a rule column = 0 is outside its range 1 to 366"},
             {"a column day 367", "2 1 367\n0 0 0\n1 1 1\n", true, 17, "day of the year of a rule column = 367"},
             {"a negative key", "2\n-1 0\n1 1\n", true, 17, "line 3 of " + s0 + ": key of a table row"},
             // a reservoir would release nothing, an abstraction would put water into the river
             {"a negative outflow", "2\n0 -5\n1 1\n", true, 17,
              "value of a table row (outflow, or volume with TableIndex = Flow) = -5 m3/s or m3 is outside its range"},
             {"a negative abstraction", "2\n0 -5\n1 1\n", false, 17, "value of a table row"},
             {"an hour 25", "2\n0 0\n1 1\nWeekDays = 12\nstart_hour = 25\n", true, 17, "start_hour = 25 is outside its range 0 to 24"},
             // whole numbers: a fraction, a value beyond the integer, hexadecimal or glued text is refused by the one
             // rule, naming the line and the item
             {"a fractional target", "0\nHydraulicConnection { TargetReservoir = 2.5; ChannelWidth = 1; ChannelBottom = 1; "
                                    "ChannelLength = 10; RoughnessCoeff = 30 }\n",
              true, 29,
              "line 3 of " + s0 + ", HydraulicConnection of SP 1: TargetReservoir: \"2.5\" is not read: it is not a whole "
              "number; a whole number is written in decimal digits as a word of its own, such as 10, +10, 10.0 or 1e1"},
             {"a target beyond the integer", "0\nHydraulicConnection { TargetReservoir = 3e9; ChannelWidth = 1; "
                                            "ChannelBottom = 1; ChannelLength = 10; RoughnessCoeff = 30 }\n",
              true, 29, "TargetReservoir = 3000000000 is outside its range [-2147483648, 2147483647]"},
             {"a fractional row count", "0.5\n", true, 17,
              "line 2 of " + s0 + ": number of table rows: \"0.5\" is not read: it is not a whole number"},
             {"a hexadecimal row count", "0x2A\n", true, 17,
              "number of table rows: \"0x2A\" is not read: it is written in hexadecimal"},
             {"a row count beyond the integer", "1e12\n", true, 17,
              "number of table rows = 1e+12 is outside its range [0, 25000000]"},
             {"a fractional day", "2 1 121.5\n0 0 0\n1 1 1\n", true, 17,
              "line 2 of " + s0 + ": day of the year of a rule column: \"121.5\" is not read: it is not a whole number"},
             {"a day with text glued to it", "2 1 7abc\n0 0 0\n1 1 1\n", true, 17,
              "day of the year of a rule column: \"7abc\" is not read: text is glued to the number"},
             {"a fractional hour", "2\n0 0\n1 1\nstart_hour = 0.5\n", true, 17,
              "line 5 of " + s0 + ": start_hour: \"0.5\" is not read: it is not a whole number"},
             {"weekdays beyond their integer", "2\n0 0\n1 1\nWeekDays = 1e19\n", true, 17,
              "line 5 of " + s0 + ": WeekDays = 1e+19 is outside its range"},
             {"weekdays written as a whole number with a 0 digit", "2\n0 0\n1 1\nWeekDays = 1e1\n", true, 17,
              "value 1 of WeekDays is not a set of weekday digits 1 to 7"},
         }) {
        SCOPED_TRACE(c.name);
        Section s(c.body);
        AbstractionRuleTable t;
        HydraulicConnection h;
        EXPECT_MODEL_ERROR(s.Read(t, c.reservoir ? &h : nullptr), c.code);
        std::string text = c.text;
        // A text holds one @ at most, so replacing the first is enough.
        if (const std::size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, s.dir.file("rules.ctl"));
        EXPECT_NE(s.Console().find(text), std::string::npos) << s.Console();
        // The console has the text, the diagnostics file also the level. The stream is closed to
        // read that file back, so this check comes last.
        EXPECT_NE(s.cs.CloseAndRead().find("level=\"0\""), std::string::npos) << "a FATAL entry";
    }
}

// Values a basin does not hold are taken with one WARNING per item: a TargetCap below 0 (no cap, or
// nothing for an abstraction) other than -1, and a Manning n written for the Strickler coefficient.
TEST(RuleSection, ValuesTakenWithAWarning) {
    // A section that is read to its end. Two caps below 0 in one line share one warning, which
    // quotes the first and counts both.
    struct Case {
        const char* name;
        std::string body;
        bool reservoir;
        std::string warning;  // empty: none
    };
    for (const Case& c : std::vector<Case>{
             {"caps below 0", "2 1 200\n0 0 0\n1 1 1\nTargetCap = -2 -3\n", true,
              "line 5 of @: TargetCap = -2 m3/s is outside the range a basin holds, [0, inf) m3/s: is its unit right? "
              "(the first of 2 such values of TargetCap)"},
             {"a cap below 0 of an abstraction", "2\n0 0\n1 1\nTargetCap = -0.5\n", false, "TargetCap = -0.5 m3/s"},
             {"caps of -1 and 0", "2 1 200\n0 0 0\n1 1 1\nTargetCap = -1 0\n", true, ""},
             {"a Manning n", "0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 1; ChannelBottom = 1; "
                             "ChannelLength = 10; RoughnessCoeff = 0.03 }\n",
              true, "HydraulicConnection of SP 1: RoughnessCoeff = 0.03 m^(1/3)/s is outside the range a basin holds"},
         }) {
        SCOPED_TRACE(c.name);
        Section s(c.body);
        AbstractionRuleTable t;
        HydraulicConnection h;
        s.Read(t, c.reservoir ? &h : nullptr);
        std::string warning = c.warning;
        if (const std::size_t at = warning.find('@'); at != std::string::npos)
            warning.replace(at, 1, s.dir.file("rules.ctl"));
        const std::vector<std::string> entries = testsupport::DiagnosticsEntries(s.cs.fileName, 2);
        if (warning.empty()) {
            EXPECT_TRUE(entries.empty()) << s.Console();
            continue;
        }
        // Stops here on a different count, so that entries[0] exists when it is looked at.
        ASSERT_EQ(entries.size(), 1u) << s.Console();
        EXPECT_NE(entries[0].find(warning), std::string::npos) << entries[0];
    }
}

// The first segment gives (1 - 0) / (10 - 0) = 0.1. The second would divide 4 - 1 by 10 - 10 and
// takes 0 instead.
TEST(RuleSection, EqualKeysGiveASegmentOfSlope0) {
    Section s("3\n0 0\n10 1\n10 4\n");
    AbstractionRuleTable t;
    s.Read(t, nullptr);
    ASSERT_EQ(t.rows, 3);
    EXPECT_EQ(t.slope[1][1], 0.1);
    EXPECT_EQ(t.slope[1][2], 0.0);
}

TEST(RuleSection, FoundAsAWholeFirstTokenFromTheStartOfTheFile) {
    testsupport::ScratchDir dir;
    ControlFileReader file;
    // The first line has a longer number that begins alike, and the third has the header as its
    // second word: neither may match. The fourth does, in spite of its indent and the word behind
    // it.
    ASSERT_TRUE(file.Open(dir.write("c.ctl", "[abstraction_rule_reservoir_11]\n7\nx [abstraction_rule_reservoir_1]\n"
                                             "  [abstraction_rule_reservoir_1] rules\n5\n")));
    std::string line;
    file.ReadLine(line);
    file.ReadLine(line);
    file.ReadLine(line);
    // After a match the reader stands right below the header. Reading on gives 5; a match on the
    // first line would have given 7.
    ASSERT_TRUE(FindRuleSection(file, "[abstraction_rule_reservoir_1]"));
    file.ReadLine(line);
    EXPECT_EQ(line, "5");
    EXPECT_FALSE(FindRuleSection(file, "[abstraction_rule_reservoir_2]"));
}

TEST(RuleColumns, DayOfYearChoosesAndWeighsTheColumn) {
    AbstractionRuleTable t;
    t.columns = 3;
    t.columnDay = {0, 1, 121, 274};
    t.value = {{}, {0, 10}, {0, 20}, {0, 40}};
    // The six months before July 2023 have 181 days, and 181 + 19 = 200.
    EXPECT_EQ(RuleDayOfYear(19, 7, 2023), 200);
    EXPECT_EQ(RuleDayOfYear(1, 3, 2024), 61);  // 29 February counts
    // Day 200 lies between columns 2 and 3. The choice names the right-hand one and its weight,
    // (200 - 121) / (274 - 121) = 79 / 153; ColumnValue gives the rest, 74 / 153, to the column on
    // its left.
    const ColumnChoice c = ChooseColumn(t, 200);
    EXPECT_EQ(c.column, 3);
    EXPECT_DOUBLE_EQ(c.weight, 79.0 / 153.0);
    EXPECT_DOUBLE_EQ(ColumnValue(t.value, c, 1), 79.0 / 153.0 * 40 + 74.0 / 153.0 * 20);
    EXPECT_EQ(ChooseColumn(t, 1).column, 1);
    // On its own day a column counts in full: it is the right-hand one of its pair, with weight 1.
    EXPECT_EQ(ChooseColumn(t, 121).column, 2);
    EXPECT_DOUBLE_EQ(ChooseColumn(t, 121).weight, 1.0);
    // behind the last column day the line through the last two columns goes on
    EXPECT_DOUBLE_EQ(ChooseColumn(t, 365).weight, (365.0 - 121) / 153);
    t.columns = 1;
    EXPECT_EQ(ChooseColumn(t, 300).column, 1);
}

TEST(RuleColumns, ActivityByWeekdayAndHourAgainstPythonsCalendar) {
    AbstractionRuleTable t;
    t.columns = 3;
    // Column 1 acts on weekdays 1 to 5 from 8 to 17, column 2 on weekdays 6 and 7 from 22 through
    // midnight to 5. Column 3, with -1 in all three vectors, has no limits.
    t.weekDays = {-1, 12345, 67, -1};
    t.startHour = {-1, 8, 22, -1};
    t.stopHour = {-1, 17, 5, -1};
    struct Case {
        int year, month, day, hour, weekdayOfStart;
        bool workdays, weekendNights;
    };
    // weekday of the step's start (an hour before its date) and activity from Python's datetime
    for (const Case& c : std::vector<Case>{
#include "tests/routing/data/weekdays.inc"
         }) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) + " " +
                     std::to_string(c.hour));
        // For a step dated at hour 0 the hour passed is -1, which counts back into the day before.
        EXPECT_EQ(Weekday(c.year, c.month, c.day, c.hour - 1, 0), c.weekdayOfStart);
        EXPECT_EQ(ColumnActive(t, 1, c.year, c.month, c.day, c.hour, 0, 1.0, false), c.workdays);
        EXPECT_EQ(ColumnActive(t, 2, c.year, c.month, c.day, c.hour, 0, 1.0, false), c.weekendNights);
        EXPECT_TRUE(ColumnActive(t, 3, c.year, c.month, c.day, c.hour, 0, 1.0, false));
        EXPECT_FALSE(ColumnActive(t, 3, c.year, 0, c.day, c.hour, 0, 1.0, false));  // no month: no rules
    }
    // weekdays without hours never act
    t.startHour[1] = t.stopHour[1] = -1;
    // The weekdays of column 1 are still 12345 and a Monday noon lay within the former hours, so
    // only the lack of hours keeps the column idle.
    EXPECT_FALSE(ColumnActive(t, 1, 2024, 1, 1, 12, 0, 1.0, false));
    // a half-hour step: the start at 00:30 of Monday 1 January 2024 is a Monday, at 00:00 a Sunday's end
    EXPECT_EQ(Weekday(2024, 1, 1, 0, 30), 1);
    // Hour -1 with minute 30 is 23:30 of the evening before, a Sunday, which is weekday 7.
    EXPECT_EQ(Weekday(2024, 1, 1, -1, 30), 7);
}

TEST(RuleLookups, InsideAndAboveTheTable) {
    AbstractionRuleTable t;
    t.rows = 3;
    t.columns = 1;
    t.key = {0, 0, 1e6, 2e6};
    t.value = {{}, {0, 0, 10, 30}};
    // The slopes have to match the rows, since the look-ups read them instead of working them out:
    // 10 / 1e6 = 1e-5, (30 - 10) / 1e6 = 2e-5, and 0 in the last row.
    t.slope = {{}, {0, 1e-5, 2e-5, 0}};
    const ColumnChoice c;
    struct Case {
        double x, byKey;
    };
    // 1.5e6 lies 5e5 above row 2, which gives 10 + 5e5 * 2e-5 = 20. At or below the first key the
    // result is 0.
    for (const Case& k : std::vector<Case>{{-1, 0}, {0, 0}, {5e5, 5}, {1e6, 10}, {1.5e6, 20}, {2e6, 30}}) {
        SCOPED_TRACE(k.x);
        EXPECT_DOUBLE_EQ(LookupByKey(t, c, k.x), k.byKey);
    }
    // above the last key along the last segment
    EXPECT_DOUBLE_EQ(ExtendAboveLastKey(t, c, 3e6), 50);
    // by value (flow-indexed: keys are outflows, values volumes)
    AbstractionRuleTable f = t;
    // The same curve with keys and values exchanged. The slopes stay as they are, because they are
    // outflow per volume in both tables.
    f.flowIndexed = true;
    f.key = {0, 0, 10, 30};
    f.value = {{}, {0, 0, 1e6, 2e6}};
    f.slope = {{}, {0, 1e-5, 2e-5, 0}};
    EXPECT_DOUBLE_EQ(LookupByValue(f, c, 5e5), 5);
    EXPECT_DOUBLE_EQ(LookupByValue(f, c, 1.5e6), 20);
    EXPECT_EQ(LookupByValue(f, c, 0), 0);
    // a single row: nothing inside, its value with slope 0 above it
    AbstractionRuleTable one;
    one.rows = 1;
    one.columns = 1;
    one.key = {0, 100};
    one.value = {{}, {0, 7}};
    one.slope = {{}, {0, 0}};
    EXPECT_EQ(LookupByKey(one, c, 50), 0);
    EXPECT_EQ(ExtendAboveLastKey(one, c, 1e9), 7);
}

TEST(LakeConnection, StricklerFlowBetweenTwoLevels) {
    HydraulicConnection h;
    h.present = true;
    h.width = 5;
    h.bottom = 412.0;
    h.length = 1000;
    h.roughness = 30;
    // The lower level lies below the channel bottom, so the fall counts from 412.3 to 412.0 only.
    // Depth 0.3 gives an area of 1.5 and a radius of 1.5 / 5.6, and 30 * 1.5 * radius^(2/3) *
    // sqrt(0.3 / 1000) is about 0.3239.
    EXPECT_NEAR(ConnectionFlow(h, 412.3, 411.8), 0.323873411438, 1e-12);
    // reversed levels: the flow comes back
    EXPECT_NEAR(ConnectionFlow(h, 411.8, 412.3), -0.323873411438, 1e-12);
    // both above the bottom: depth of the higher side, slope between the levels
    const double area = 5 * 0.5, radius = area / (5 + 2 * 0.5);
    // The depth is 412.5 - 412.0 = 0.5, and the wetted perimeter is the width plus both sides, 5 +
    // 2 * 0.5 = 6. Here the whole fall between the levels, 0.3, drives the flow.
    EXPECT_NEAR(ConnectionFlow(h, 412.5, 412.2), 30 * area * std::pow(radius, 2.0 / 3) * std::sqrt(0.3 / 1000), 1e-12);
    EXPECT_EQ(ConnectionFlow(h, 412.2, 412.2), 0);
    // Neither level reaches the bottom, so nothing flows in spite of the difference of 0.4.
    EXPECT_EQ(ConnectionFlow(h, 411.9, 411.5), 0);
}

// A reservoir looks its table up once per sub-step: the look-ups bisect the rows they can, and find
// the row the scan from the top finds, over plateaus, repeated keys, falling volume columns and a
// column weighed beyond the last column day.
TEST(RuleLookups, BisectedAsTheScanFromTheTop) {
    // the highest row j < n below x, row by row from the top
    auto scanned = [](const AbstractionRuleTable& t, const ColumnChoice& c, double x, bool byValue) {
        // Starts at rows - 1, the row where the last segment begins, so an x above the table is
        // carried on along that segment. In the plain table on day 1, x = 30 stops at row 3 (key
        // 20, value 7) and gives 7 + 10 * 0.1 = 8.
        for (int j = t.rows - 1; j >= 1; --j) {
            const double at = byValue ? ColumnValue(t.value, c, j) : t.key[static_cast<std::size_t>(j)];
            // Strictly below: an x equal to a key belongs to the segment that ends there, which
            // decides the result where keys repeat.
            if (at < x)
                return byValue ? t.key[static_cast<std::size_t>(j)] + (x - at) * ColumnValue(t.slope, c, j)
                               : ColumnValue(t.value, c, j) + (x - at) * ColumnValue(t.slope, c, j);
        }
        return 0.0;
    };
    struct Case {
        const char* name;
        std::string rows;  // key and two columns (days 1 and 200)
        bool flow;
        bool risingColumns;  // as the reader finds them
    } cases[] = {
        {"plain", "0 0 0\n10 5 50\n20 7 70\n40 9 90\n80 20 95\n", false, true},
        {"repeated keys and plateaus", "0 0 0\n0 3 3\n10 3 3\n10 8 9\n10 8 20\n30 8 20\n30 9 40\n", false, true},
        {"flow-indexed, rising volumes", "0 0 0\n1 100 50\n2 100 80\n4 300 80\n8 900 120\n", true, true},
        // flow-indexed volume columns are not checked: a falling one is scanned
        {"flow-indexed, a falling volume column", "0 0 500\n1 100 50\n2 50 80\n4 300 60\n8 900 120\n", true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Section s("5 1 200\n" + k.rows + (k.flow ? "TableIndex = Flow\n" : ""));
        AbstractionRuleTable t;
        s.Read(t, nullptr);
        // The reader refuses falling keys, so this holds for the flow-indexed tables too. Falling
        // volumes are accepted and only marked, column by column.
        EXPECT_TRUE(t.keysRise);
        EXPECT_EQ(t.valuesRise[1] && t.valuesRise[2], k.risingColumns);
        // On day 366 the second column weighs (366 - 1) / (200 - 1), about 1.83, and the first
        // about -0.83. Two rising columns can then weigh into a falling one: in the flow-indexed
        // rising table the volumes 100 and 80 are followed by 300 and 80, which lowers the weighed
        // volume by about 167.
        for (int day : {1, 100, 200, 366}) {  // 366: weight above 1
            const ColumnChoice c = ChooseColumn(t, day);
            // Runs from below the first key to beyond the last one. Half steps up to 100 hit
            // whole-numbered keys exactly, where a wrong choice of row would show; steps of 25
            // then go on to 1000.
            for (double x = -5; x <= 1000; x += x < 100 ? 0.5 : 25) {
                SCOPED_TRACE(std::to_string(day) + " " + std::to_string(x));
                const double found = k.flow ? LookupByValue(t, c, x) : LookupByKey(t, c, x);
                // Equality is exact: the same row and the same arithmetic leave no rounding
                // difference.
                EXPECT_EQ(found, scanned(t, c, x, k.flow));
            }
        }
    }
}
