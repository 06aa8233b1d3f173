/*
 * Checks how the irrigation sections of a control file become a table of irrigation types, and how
 * a grid of codes is turned into positions in that table. Control texts built by Sections go
 * through ReadIrrigation; schedule rules are also handed straight to ExpandScheduleRules, and the
 * resulting dates are compared by way of Dates. Table and date vectors both count from 1: position
 * 0 of the table holds the number of types in its code, and position 0 of the dates is unused. The
 * grid check relies on the same layout, since it writes table positions over the codes and leaves
 * 0 for cells without irrigation. Faulty input is expected to end with a fixed error code and a
 * text that names the place.
 */
#include <cmath>

#include "framework/memory_handling.h"
#include "tests/tables/table_fixture.h"

using tabletest::TableTest;
using teval::tables::ReadIrrigation;

namespace {
struct Date {
    int64_t month, day;
    double amount;
    // Amounts may differ by less than 0.005, so an interpolated 16.6667 can be written as 16.667
    // in the tests.
    bool operator==(const Date& o) const {
        return month == o.month && day == o.day && std::fabs(amount - o.amount) < 0.005;
    }
};
// Lets the test library print a date as 5/8:16.667 when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Date& d) { return os << d.month << "/" << d.day << ":" << d.amount; }
// Copies the dates 1 to tabcnt and skips position 0. With a tabcnt of 0 the vectors are not
// touched, so an entry without dates may leave them empty.
std::vector<Date> Dates(const IrrigationTableEntry& e) {
    std::vector<Date> out;
    for (int g = 1; g <= e.tabcnt; ++g) out.push_back({e.month[g], e.day[g], e.amount[g]});
    return out;
}
std::string Sections(const std::string& table) { return "[irrigation]\n1 on\n60\n[irrigation_table]\n" + table; }
}  // namespace

// One type for each form of record: method 1 lists its dates, which may run over several lines,
// method 2 gives schedule rules, method 3 two suctions and method 4 a ratio.
TEST_F(TableTest, IrrigationTableWithEveryForm) {
    auto s = ReadIrrigation(
        Open(Sections("5 types\n"
                      "3 maize 1 1 20 3.45 3\n 5 1 10   6 1\n 12.5 7 15 8\n"
                      "7 rice 2 2 20 3.45 starting from 05 01 with 20 mm to 05 22 with 10 mm every 7 day; starting "
                      "from 08 29 with 10 mm to 09 03 with 10 mm every 7 days\n"
                      "8 wheat 2 2 0 0 starting from 12 20 with 5 mm 3 times every 10 days\n"
                      "9 potato 3 1 25.0 4.0\n"
                      "10 cotton 4 2 0.6\n")),
        2);
    EXPECT_EQ(s.irrigationOn, 1);
    ASSERT_EQ(s.table.size(), 6u);
    // The number of types, not a code.
    EXPECT_EQ(s.table[0].code, 5);
    const IrrigationTableEntry& dates = s.table[1];
    EXPECT_EQ(dates.code, 3);
    EXPECT_EQ(dates.name, "maize");
    EXPECT_EQ(dates.method, 1);
    EXPECT_EQ(dates.origin, 1);
    EXPECT_EQ(dates.psi_dry, 20);
    EXPECT_EQ(dates.psi_wet, 3.45);
    EXPECT_EQ(Dates(dates), (std::vector<Date>{{5, 1, 10}, {6, 1, 12.5}, {7, 15, 8}}));
    // Three dates and the unused position 0.
    EXPECT_EQ(dates.month.size(), 4u);

    // The amount runs evenly from the first date to the last: 21 days in steps of 7 are three
    // steps, each (20 - 10) / 3 = 3.333 less. The second rule yields its start only, because 08 29
    // plus 7 days is 09 05 and past its end of 09 03.
    EXPECT_EQ(Dates(s.table[2]),
              (std::vector<Date>{{5, 1, 20}, {5, 8, 16.667}, {5, 15, 13.333}, {5, 22, 10}, {8, 29, 10}}));
    EXPECT_EQ(s.table[2].origin, 2);
    // Counted in days, not in months: 12 20, then 12 30, then 10 days on over the year end to 1 9.
    EXPECT_EQ(Dates(s.table[3]), (std::vector<Date>{{12, 20, 5}, {12, 30, 5}, {1, 9, 5}}));

    const IrrigationTableEntry& suction = s.table[4];
    EXPECT_EQ(suction.method, 3);
    EXPECT_EQ(suction.psi_dry, 25);
    EXPECT_EQ(suction.psi_wet, 4);
    EXPECT_EQ(suction.tabcnt, 0);
    EXPECT_TRUE(suction.month.empty());

    const IrrigationTableEntry& ratio = s.table[5];
    // The cotton record holds no suctions. The 20 and 3.45 are set by the reader and are not
    // carried over from the potato record before it, which has 25 and 4.
    EXPECT_EQ(ratio.MinETRtoETP, 0.6);
    EXPECT_EQ(ratio.psi_dry, 20);
    EXPECT_EQ(ratio.psi_wet, 3.45);
}

// Codes, counts, dates and a rule's whole numbers are whole numbers however they are written.
TEST_F(TableTest, IrrigationWholeNumbersHoweverWritten) {
    // Covers a decimal point with zeros, an exponent and a plus sign, in the count, the code, the
    // method, the origin, the dates and the numbers of a rule.
    auto s = ReadIrrigation(Open(Sections("2.0 types\n"
                                          "3.0 maize 1e0 +1 20 3.45 2.0\n 5 2.0 10   6e0 1 12.5\n"
                                          "8 wheat 2 2 0 0 starting from 12.0 20 with 5 mm 3e0 times every 1e1 days\n")),
                            2);
    ASSERT_EQ(s.table.size(), 3u);
    EXPECT_EQ(s.table[1].code, 3);
    EXPECT_EQ(s.table[1].method, 1);
    EXPECT_EQ(s.table[1].origin, 1);
    EXPECT_EQ(Dates(s.table[1]), (std::vector<Date>{{5, 2, 10}, {6, 1, 12.5}}));
    EXPECT_EQ(Dates(s.table[2]), (std::vector<Date>{{12, 20, 5}, {12, 30, 5}, {1, 9, 5}}));
}

TEST_F(TableTest, IrrigationIsReadOnlyWhenItIsOn) {
    // the TOPMODEL build reads nothing: the sections need not exist
    auto topmodel = ReadIrrigation(Open("[soil_table]\n0\n"), 1);
    EXPECT_EQ(topmodel.irrigationOn, 0);
    EXPECT_TRUE(topmodel.table.empty());

    Fresh();
    // With the switch at 0 the reading ends there, so neither the line behind it nor the table
    // section is needed.
    auto off = ReadIrrigation(Open("[irrigation]\n0\n"), 2);
    EXPECT_EQ(off.irrigationOn, 0);
    EXPECT_TRUE(off.table.empty());

    Fresh();
    // Switched on with no types, the table still has its position 0, now with a count of 0. An
    // empty table therefore means that irrigation is off.
    auto empty = ReadIrrigation(Open(Sections("0\n")), 2);
    ASSERT_EQ(empty.table.size(), 1u);
    EXPECT_EQ(empty.table[0].code, 0);
}

// The calendar has 365 days: 02 29 becomes 02 28, and 01 20 plus 40 days is 03 01. Months and days
// outside the calendar are moved to its nearest end, 14 to 12 and 00 00 to 1 1. Over the year end,
// 12 20 to 01 10 is 21 days, so three steps of 7 raise the amount from 4 to 8 by 1.333 each.
TEST_F(TableTest, IrrigationScheduleRules) {
    struct Case {
        const char* rules;
        std::vector<Date> dates;
    } cases[] = {
        {"starting from 04 31 with 2 mm 1 times every 1 days", {{4, 30, 2}}},  // day limited to the month
        {"starting from 02 29 with 2 mm 1 times every 1 days", {{2, 28, 2}}},
        {"starting from 14 31 with 2 mm 1 times every 1 days", {{12, 31, 2}}},
        {"starting from 00 00 with 2 mm 1 times every 1 days", {{1, 1, 2}}},
        {"starting from 06 01 with 3 mm to 06 01 with 9 mm every 5 days", {{6, 1, 9}}},  // one date: the last amount
        // an end day no step can pass still ends the rule
        {"starting from 04 01 with 5 mm to 04 30 with 5 mm every 7 days",
         {{4, 1, 5}, {4, 8, 5}, {4, 15, 5}, {4, 22, 5}, {4, 29, 5}}},
        // over the year end
        {"starting from 12 20 with 4 mm to 01 10 with 8 mm every 7 days",
         {{12, 20, 4}, {12, 27, 5.333}, {1, 3, 6.667}, {1, 10, 8}}},
        // steps longer than a month land on real dates
        {"starting from 01 20 with 1 mm 3 times every 40 days", {{1, 20, 1}, {3, 1, 1}, {4, 10, 1}}},
        {"starting from 03 01 with 1 mm to 03 02 with 1 mm every 1 days;starting from 3 5 with 2 mm 2 times every 2 "
         "days;",
         {{3, 1, 1}, {3, 2, 1}, {3, 5, 2}, {3, 7, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        IrrigationTableEntry e;
        ASSERT_TRUE(ExpandScheduleRules(Ds(), c.rules, e));
        EXPECT_EQ(Dates(e), c.dates);
        // One more than the dates, for the unused position 0.
        EXPECT_EQ(e.month.size(), c.dates.size() + 1);
    }

    IrrigationTableEntry later;  // an end before the start in the same month: once around the year
    ASSERT_TRUE(ExpandScheduleRules(Ds(), "starting from 05 20 with 1 mm to 05 10 with 1 mm every 30 days", later));
    // From 05 20 around to 05 10 is 355 days, which hold 11 full steps of 30 and so 12 dates. The
    // last lies 330 days after the start, on 4 15.
    ASSERT_EQ(later.tabcnt, 12);
    EXPECT_EQ(Dates(later).back(), (Date{4, 15, 1}));

    IrrigationTableEntry daily;
    // 366 is the largest number of times a rule may ask for; 367 is refused further down.
    ASSERT_TRUE(ExpandScheduleRules(Ds(), "starting from 01 01 with 1 mm 366 times every 1 days", daily));
    EXPECT_EQ(daily.tabcnt, 366);

    // Text that does not have the shape of a rule returns false and leaves the decision to the
    // caller. Numbers that can be read but lie outside their range end with error 29 instead, as
    // the next block shows.
    for (const char* bad : {"", "   ", "from 05 01 with 20 mm to 05 22 with 10 mm every 7 day",
                            "starting from May 1 with 20 mm 2 times every 7 days",
                            "starting from 05 01 with lots mm 2 times every 7 days",
                            "starting from 05 01 with 20 mm to 05 with 10 mm every 7 day",
                            "starting from 05 01 with 20 mm to 05 22 with 10 mm each 7 day",
                            "starting from 05 01 with 20 mm 2 times every 7 days; and then",
                            "starting from 05 01 with 20 mm every 7 days"}) {
        IrrigationTableEntry e;
        EXPECT_FALSE(ExpandScheduleRules(Ds(), bad, e)) << bad;
    }
    // Comes from the last rule of the list, which goes from the amount straight to "every".
    EXPECT_NE(Console().find("none of the keywords \"to\" or \"times\" could be found!\n"), std::string::npos);

    // numbers outside their ranges: refused with 29, naming the rule
    struct Refused {
        // Rules are counted from 1 along the semicolons, so the negative amount in the second rule
        // is reported as rule 2. Both amounts of a rule share the label XX, YY.
        const char* rules;
        const char* message;
    } refused[] = {
        {"starting from 05 01 with 20 mm to 05 22 with 10 mm every 0 day",
         "rule 1: ZZ (schedule rule) = 0 d is outside its range [1, 9223372036854775807] d"},
        {"starting from 05 01 with 20 mm 2 times every -7 days", "rule 1: ZZ (schedule rule) = -7 d"},
        {"starting from 05 01 with 20 mm 0 times every 7 days", "rule 1: AA (schedule rule) = 0 is outside its range [1, 366]"},
        {"starting from 05 01 with 20 mm 367 times every 7 days", "rule 1: AA (schedule rule) = 367"},
        // water taken from the field is no irrigation
        {"starting from 05 01 with 20 mm 2 times every 7 days; starting from 06 01 with -24 mm 2 times every 7 days",
         "rule 2: XX, YY (schedule rule) = -24 mm/d is outside its range [0, inf) mm/d"},
        {"starting from 05 01 with 20 mm to 05 22 with -1 mm every 7 days", "rule 1: XX, YY (schedule rule) = -1 mm/d"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.rules);
        Fresh();
        IrrigationTableEntry e;
        EXPECT_MODEL_ERROR(ExpandScheduleRules(Ds(), c.rules, e), 29);
        EXPECT_TRUE(HasFatal("error in irrigation table, " + std::string(c.message)));
    }

    // a month or day the rule limits to the year's is taken, with one WARNING per item
    Fresh();
    IrrigationTableEntry limited;
    // The months 14 and 13 both become 12, while the days 31 and 1 fit December and stay.
    ASSERT_TRUE(ExpandScheduleRules(
        Ds(), "starting from 14 31 with 2 mm 1 times every 1 days; starting from 13 01 with 2 mm 1 times every 1 days",
        limited));
    EXPECT_EQ(Dates(limited), (std::vector<Date>{{12, 31, 2}, {12, 1, 2}}));
    const std::vector<std::string> warnings = Entries(2);
    // Both rules exceed the month, yet one warning covers them: it names the first value, 14, and
    // says that there are 2.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("irrigation table, rule 1: MM (schedule rule) = 14 is outside the range a basin holds, "
                               "[1, 12]"),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find("(the first of 2 such values of MM (schedule rule))"), std::string::npos);
}

// The texts name a type in two ways. "Irrigation code 2" is the position of the record in the
// table, while "irrigation type 3" in the messages about a single value is the code that was read.
// If the code itself is unreadable, as 3.5 is, the position 1 stands in its place.
TEST_F(TableTest, IrrigationRecordFailures) {
    // Each row holds a control text, the error code and a piece of the message. The row with a
    // count of 1000000000 and a single date must fail at the second date; a reader that made room
    // for the whole count first would ask for a thousand million entries in each vector before it
    // got there.
    ExpectFailures(
        {
            {Sections("1\nx maize 1 1 20 3.45 0\n"), 29,
             "for irrigation code 1: code, name, method, or origin could not be read correctly\n"},
            {Sections("2\n3 a 3 1 20 3.45\n4 b 3\n"), 29,
             "for irrigation code 2: code, name, method, or origin could not be read correctly\n"},
            {Sections("1\n3 " + std::string(50, 'n') + " 3 1 20 3.45\n"), 29,
             "for irrigation code 1: the name is longer than 49 characters"},
            {Sections("1\n3 a 4 1 high\n"), 29, "for irrigation code 1: min(ETR/ETP) could not be read correctly\n"},
            {Sections("1\n3 a 3 1 20 wet\n"), 29,
             "for irrigation code 1: psi_dry or psi_wet could not be read correctly\n"},
            {Sections("1\n3 a 1 1 20 3.45 -1\n"), 29,
             "error in control file, section [irrigation_table], " + Line(6) +
                 ", irrigation type 3: tabcnt = -1 is outside its range [0, 2147483647]"},
            {Sections("1\n3 a 1 1 20 3.45 two\n"), 29, "for irrigation code 1: tabcnt could not be read correctly\n"},
            {Sections("1\n3 a 1 1 20 3.45 2 5 1 10 6\n"), 29,
             "for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n"},
            {Sections("1\n3 a 1 1 20 3.45 1000000000 5 1 10\n"), 29, "month[2] or day[2] or amount[2]"},
            // a number that is no whole one is named where it stands, by the one rule
            {Sections("1\n3 a 1 1 20 3.45 2 5 1 10 6 2.5 10\n"), 29,
             "error in control file, section [irrigation_table], " + Line(6) +
                 ", irrigation type 3, date 2: day: \"2.5\" is not read: it is not a whole number; a whole number is "
                 "written in decimal digits as a word of its own, such as 10, +10, 10.0 or 1e1"},
            {Sections("1\n3.5 a 1 1 20 3.45 1 5 1 10\n"), 29,
             Line(6) + ", irrigation type 1: code: \"3.5\" is not read: it is not a whole number"},
            {Sections("1\n3 a 0x1 1 20 3.45 1 5 1 10\n"), 29,
             Line(6) + ", irrigation type 3: method: \"0x1\" is not read: it is written in hexadecimal"},
            {Sections("1\n3 a 1 1 20 3.45 1 13abc 1 10\n"), 29,
             Line(6) + ", irrigation type 3, date 1: month: \"13abc\" is not read: text is glued to the number"},
            {Sections("1\n3 a 2 1 20 3.45 starting from 05 01 with 20 mm 2.5 times every 7 days\n"), 29,
             "irrigation type 3, rule 1: AA (schedule rule): \"2.5\" is not read: it is not a whole number"},
            {Sections("2\n3 a 3 1 20 3.45\n4 b 2 1 20 3.45 starting from 05 01 with 20 mm every 7 days\n"), 29,
             "irrigation description for irrigation type 2 is wrong there are 4 possible ways to define irrigation "
             "rules:\ntwo schedule variants:\n1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ "
             "day\"\n"},
            {Sections("1\n4 b 2 1 20 3.45\nstarting from 05 01 with 20 mm 2 times every 7 days\n"), 29,
             "irrigation description for irrigation type 1 is wrong"},
            {Sections("-1\n"), 29,
             "error in control file, section [irrigation_table], " + Line(5) +
                 ": number of irrigation types = -1 is outside its range [0, 2147483647]"},
            {"[irrigation_table]\n0\n", 17, "error in control file, [irrigation]; (EOF)not found!"},
            {"[irrigation]\n1\n", 17, "error in control file, [irrigation_table]; (EOF)not found!"},
        },
        [](tabletest::ControlReader& r) { return ReadIrrigation(r, 2); });
}

// Values without meaning end the reading with 29, named by the line that holds them and the type's
// code: an amount below 0 takes water from the field, a month 13 never comes, an unknown origin adds
// water from nowhere.
TEST_F(TableTest, IrrigationValuesOutsideTheirRanges) {
    // Shared start of the messages; the line number and the type follow it.
    const std::string place = "error in control file, section [irrigation_table], ";
    ExpectFailures(
        {
            {Sections("1\n3 a 5 1 20 3.45\n"), 29, place + Line(6) + ", irrigation type 3: method = 5 is outside its range 0 to 4"},
            {Sections("1\n3 a 3 -1 20 3.45\n"), 29, "irrigation type 3: origin = -1 is outside its range 1 or 2"},
            {Sections("1\n3 a 3 1 -20 3.45\n"), 29, "irrigation type 3: psi_dry = -20 m is outside its range [0, inf) m"},
            {Sections("1\n3 a 3 1 3.45 20\n"), 29,
             "irrigation type 3: psi_wet = 20 is above psi_dry = 3.45 (psi_wet <= psi_dry)"},
            {Sections("1\n3 a 4 2 1.5\n"), 29, "irrigation type 3: min(ETR/ETP) = 1.5 is outside its range [0, 1]"},
            {Sections("1\n3 a 1 2 20 3.45 2\n 5 1 10\n 6 1 -24\n"), 29,
             place + Line(8) + ", irrigation type 3, date 2: amount = -24 mm/d is outside its range [0, inf) mm/d"},
            {Sections("1\n3 a 1 2 20 3.45 1 13 1 24\n"), 29,
             "irrigation type 3, date 1: month = 13 is outside its range 1 to 12"},
            {Sections("1\n3 a 1 2 20 3.45 1 4 31 24\n"), 29,
             "irrigation type 3, date 1 (month 4): day = 31 is outside its range 1 to 30"},
            {Sections("1\n3 a 2 2 20 3.45 starting from 05 01 with -24 mm 2 times every 7 days\n"), 29,
             place + Line(6) + ", irrigation type 3, rule 1: XX, YY (schedule rule) = -24 mm/d is outside its range"},
        },
        [](tabletest::ControlReader& r) { return ReadIrrigation(r, 2); });

    // the ends: method 0 (never irrigated), February 29, suctions the methods 1 and 2 never use
    Fresh();
    // The second type has psi_wet above psi_dry, which is refused for method 3 but taken for
    // method 1. A listed 2 29 is kept as it is, where a schedule rule would move it to 2 28, and
    // an amount of 0 is still in range.
    auto s = ReadIrrigation(Open(Sections("2\n3 a 0 1 20 3.45\n4 b 1 2 3.45 20 1 2 29 0\n")), 2);
    EXPECT_EQ(s.table[1].method, 0);
    EXPECT_EQ(Dates(s.table[2]), (std::vector<Date>{{2, 29, 0}}));
    // The values at the ends of the ranges are taken without a warning.
    EXPECT_TRUE(Entries(2).empty());
}

// The grid is changed in place: each code gives way to the position of its type in the table, so
// later steps can use the cell value as an index.
TEST_F(TableTest, IrrigationGridCodesBecomeTableIndices) {
    std::vector<IrrigationTableEntry> table(3);
    // Two types: position 0 holds the count, so this 2 must not be matched as a code.
    table[0].code = 2;
    table[1].code = 3;
    table[2].code = 7;
    memory_handling mem;
    double** grid = mem.matrix(1, 2, 1, 4, 2);
    double** elevation = mem.matrix(1, 2, 1, 4, 2);
    // Covers both codes, a cell without irrigation, one without data, a code with a fraction and,
    // at the end of the second row, a code outside the basin.
    const double codes[2][4] = {{7, 3, 0, -9999}, {7.6, 7, 3, 7}};
    // The basin is told by the elevation, not by the codes: the last cell of the second row holds
    // code 7 but has no elevation.
    const double heights[2][4] = {{500, 500, 500, -9999}, {500, 500, 500, -9999}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) grid[r][c] = codes[r - 1][c - 1], elevation[r][c] = heights[r - 1][c - 1];
    CheckIrrigationCodesInGrid(Ds(), table, grid, elevation, 2, 4, -9999, "irrigation_codes", "irr.asc");
    EXPECT_EQ(grid[1][1], 2);      // code 7 at position 2
    EXPECT_EQ(grid[1][2], 1);      // code 3 at position 1, not replaced again by 7's turn
    EXPECT_EQ(grid[1][3], 0);      // no irrigation
    EXPECT_EQ(grid[1][4], -9999);  // outside the basin
    EXPECT_EQ(grid[2][1], 2);      // cut to its integer code
    EXPECT_EQ(grid[2][3], 1);
    EXPECT_EQ(grid[2][4], 7);  // outside the basin: left alone
    EXPECT_NE(Console().find("2.:replacing codes in irrigation grid irrigation_codes"), std::string::npos);
    EXPECT_NE(Console().find("7 replaced by 2 ..."), std::string::npos);

    // The first call has overwritten the codes, so they are put back before the second. The
    // elevation was not changed.
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) grid[r][c] = codes[r - 1][c - 1];
    // This cell has an elevation, so its code has to be in the table; outside the basin it would
    // be passed over.
    grid[1][3] = 5;  // a code the table does not hold
    EXPECT_MODEL_ERROR(
        CheckIrrigationCodesInGrid(Ds(), table, grid, elevation, 2, 4, -9999, "irrigation_codes", "irr.asc"), 31);
    // An EXPECT does not leave the test when it fails, so the grids are given back in that case
    // too. The bounds and the last argument are those of the allocation.
    mem.FreeMatrix(grid, 1, 2, 1, 4, 2);
    mem.FreeMatrix(elevation, 1, 2, 1, 4, 2);
    EXPECT_TRUE(
        HasFatal("\n-----------------------------------------------------------------------\nirrigation type "
                 "5 in grid irrigation_codes (irr.asc)\nis not present in the irrigation table in the control "
                 "file \n-----------------------------------------------------------------------\n\n"));
}
