/*
 * Writes small text tables to a scratch directory and checks how TimeSeriesReader turns them into
 * dated rows. Open finds the header and loads a first block of rows, whose size follows from a
 * memory budget; NextRecord then moves the cursor and fetches further blocks. Most tests walk a
 * table through ReadAll and compare the rows with an expected list, often under several budgets,
 * because the block size must not change what is read. The others look at the state, the cursor,
 * the line numbers, the warnings and the look-ahead to the next row. Missing values and reads
 * outside the table show up as -9999.
 */
#include "framework/timeseriesreader.h"

#include <gtest/gtest.h>

#include "tests/common/testsupport.h"

using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

// One table row as the tests compare it. The values are compared exactly, and a differing number
// of values makes two rows unequal as well.
struct Row {
    int year, month, day, hour, minute;
    std::vector<double> values;
    bool operator==(const Row& o) const {
        return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
               values == o.values;
    }
};

// Walks the whole table from the cursor after Open.
std::vector<Row> ReadAll(TimeSeriesReader& r, int maxRows = 100000) {
    std::vector<Row> rows;
    // kEndOfFile means that the file has been read to its end while rows of the block may still be
    // waiting, so the walk goes on in that state and ends at kExhausted or a failure. maxRows ends
    // the loop if the reader never gets there.
    while ((r.State() == TimeSeriesReader::kMoreData || r.State() == TimeSeriesReader::kEndOfFile) &&
           static_cast<int>(rows.size()) < maxRows) {
        Row row{};
        if (!r.GetDate(row.year, row.month, row.day, row.hour, row.minute)) break;
        for (int c = 0; c < r.ValueCount(); ++c) row.values.push_back(r.GetValue(c));
        rows.push_back(row);
        r.NextRecord();
    }
    return rows;
}

// Row i carries hour i and the values i / 2 and -i, so a lost, repeated or swapped row is noticed.
// Halves are exact in binary and in the six decimals of to_string, so they can be compared with
// ==.
std::string Table(int rows, const std::string& head = "YY MM DD HH q1 q2\n") {
    std::string t = head;
    for (int i = 0; i < rows; ++i)
        t += "2001 2 3 " + std::to_string(i) + " " + std::to_string(i * 0.5) + " " + std::to_string(-i) + "\n";
    return t;
}

}  // namespace

TEST(TimeSeriesReader, HeaderValueCountAndColumns) {
    ScratchDir dir;
    auto path = dir.write("t.txt", "some title\nYY\tMM\tDD\tHH\tq1\tq2\n2020 1 1 0 1.5 2.5\n2020 1 1 1 3 -9999\n");
    TimeSeriesReader r(path, 1000000);
    // Both rows fit into the first block, so the end of the file is already known right after
    // opening, before any row has been consumed.
    EXPECT_EQ(r.State(), TimeSeriesReader::kEndOfFile);
    EXPECT_EQ(r.ValueCount(), 2);
    EXPECT_FALSE(r.HasMinuteColumn());
    // A row with two values takes 32 bytes of the budget: 1000000 / 32 = 31250.
    EXPECT_EQ(r.RecordsPerBlock(), 31250u);
    EXPECT_EQ(r.GetValue(0), 1.5);
    // There are only columns 0 and 1; an index on either side of them gives -9999 instead of
    // reading outside the row.
    EXPECT_EQ(r.GetValue(2), -9999);
    EXPECT_EQ(r.GetValue(-1), -9999);
    auto rows = ReadAll(r);
    EXPECT_EQ(rows, (std::vector<Row>{{2020, 1, 1, 0, 0, {1.5, 2.5}}, {2020, 1, 1, 1, 0, {3, -9999}}}));
    EXPECT_EQ(r.State(), TimeSeriesReader::kExhausted);

    TimeSeriesReader again;
    EXPECT_EQ(again.Open(path, 1000), 2);  // the number of header lines
    EXPECT_EQ(again.Open(path, 1000), 0);  // a second Open changes nothing
    EXPECT_EQ(again.RecordsPerBlock(), 1000u / 32);
}

TEST(TimeSeriesReader, MinuteColumn) {
    struct Case {
        std::string head;
        bool minute;
    } cases[] = {
        {"YY\tMM\tDD\tHH\tmm\tq\n", true}, {"YYYY MM DD HH mm q\n", true},
        {"YY MM DD HH mm\n", true},  // no value columns named
        {"YY MM DD HH mmx q\n", false},    {"YY MM DD HH q mm\n", false},
        {" YY MM DD HH mm q\n", false},  // the tokens must begin the line
        {"MM DD HH mm q\n", false},      // no "YY" anywhere
    };
    // The number of values follows from the first data row, not from the names in the header. Its
    // six fields leave one value after a date with minutes and two after a date without, where the
    // 30 becomes the first value.
    for (const auto& c : cases) {
        ScratchDir dir;
        auto path = dir.write("m.txt", c.head + "2020 1 1 0 30 7\n2020 1 1 1 0 8\n");
        TimeSeriesReader r(path, 1000);
        EXPECT_EQ(r.HasMinuteColumn(), c.minute) << c.head;
        auto rows = ReadAll(r);
        ASSERT_EQ(rows.size(), 2u) << c.head;
        if (c.minute) {
            EXPECT_EQ(rows[0], (Row{2020, 1, 1, 0, 30, {7}}));
            EXPECT_EQ(r.ValueCount(), 1);
        } else {
            EXPECT_EQ(rows[0], (Row{2020, 1, 1, 0, 0, {30, 7}}));
            EXPECT_EQ(r.ValueCount(), 2);
        }
    }
}

// The block size is the budget divided by 32 bytes, but at least 1. With 128 the 12 rows fill
// exactly three blocks of 4, so the end of the file coincides with the end of a block and must
// yield neither an extra row nor a repeated one. The last two budgets give a block of just the
// whole table and one with room to spare.
TEST(TimeSeriesReader, BlocksOfAnyBudgetYieldEveryRowOnce) {
    const int n = 12;
    ScratchDir dir;
    auto path = dir.write("b.txt", Table(n));
    std::vector<Row> expected;
    for (int i = 0; i < n; ++i) expected.push_back({2001, 2, 3, i, 0, {i * 0.5, static_cast<double>(-i)}});
    struct Case {
        unsigned long budget, perBlock;
    } cases[] = {
        {1000000, 31250}, {32, 1},       {5, 1},  // a budget below one row still reads one row per block
        {0, 1},           {128, 4},               // 12 rows: an exact multiple of the block
        {160, 5},         {32 * 12, 12}, {32 * 13, 13},
    };
    for (const auto& c : cases) {
        TimeSeriesReader r(path, c.budget);
        EXPECT_EQ(r.RecordsPerBlock(), c.perBlock);
        EXPECT_EQ(ReadAll(r), expected) << c.budget;
        EXPECT_EQ(r.State(), TimeSeriesReader::kExhausted) << c.budget;
    }
}

TEST(TimeSeriesReader, EveryRowKnowsItsLineInTheFile) {
    // blank lines count; the lines hold in every block, so messages can name the row
    ScratchDir dir;
    auto path = dir.write("l.txt", "title\nYY MM DD HH q\n2020 1 1 0 1\n\n2020 1 1 1 2\n\n\n2020 1 1 2 3\n");
    // At 24 bytes for a row with one value, the first budget holds a single row, so the line count
    // has to carry on from block to block. The second holds all three rows at once.
    for (unsigned long budget : {24ul, 1000ul}) {
        TimeSeriesReader r(path, budget);
        std::vector<long> lines;
        while (r.State() != TimeSeriesReader::kExhausted && r.RecordLine() > 0) {
            lines.push_back(r.RecordLine());
            r.NextRecord();
        }
        EXPECT_EQ(lines, (std::vector<long>{3, 5, 8})) << budget;
    }
}

TEST(TimeSeriesReader, TrailingBlanksAndLineEnds) {
    struct Case {
        std::string tail;
        std::string what;
    } cases[] = {
        {"\n\n\n", "blank lines"},
        {"   \n\t\t\n                    \n", "whitespace lines"},
        {"   ", "whitespace without line end"},
        {"", "no blank line"},
    };
    for (const auto& c : cases) {
        // The budgets put one, two or all three rows into a block, so the trailing blanks are met
        // both at the start of a new block and within one.
        for (unsigned long budget : {32ul, 64ul, 1000ul}) {
            ScratchDir dir;
            auto path = dir.write("e.txt", "YY MM DD HH q\n2020 1 1 0 1\n\n2020 1 1 1 2\n1 1 1 1 3" +
                                               std::string(c.tail.empty() ? "" : "\n") + c.tail);
            TimeSeriesReader r(path, budget);
            auto rows = ReadAll(r);
            EXPECT_EQ(rows, (std::vector<Row>{{2020, 1, 1, 0, 0, {1}}, {2020, 1, 1, 1, 0, {2}}, {1, 1, 1, 1, 0, {3}}}))
                << c.what << " " << budget;
            EXPECT_EQ(r.State(), TimeSeriesReader::kExhausted) << c.what;
        }
    }
    ScratchDir dir;
    // The carriage return follows "mm" directly in the header and must not hide the minute column.
    // The last line holds nothing but a line end and counts as blank.
    auto path = dir.write("crlf.txt", "YY\tMM\tDD\tHH\tmm\r\n2020 1 1 0 15 1.5\r\n2020 1 1 0 30 2\r\n\r\n");
    TimeSeriesReader r(path, 1000);
    EXPECT_TRUE(r.HasMinuteColumn());
    EXPECT_EQ(ReadAll(r), (std::vector<Row>{{2020, 1, 1, 0, 15, {1.5}}, {2020, 1, 1, 0, 30, {2}}}));
}

TEST(TimeSeriesReader, RowsWithAWrongValueCountAreReportedNotShifted) {
    ScratchDir dir;
    CapturedStream cs(dir);
    // The first row fixes the width at three values. Reading on across the line end would give the
    // second row the 2020 of the next line as its third value; instead each row stays within its
    // own line.
    auto path = dir.write("w.txt",
                          "YY MM DD HH a b c\n2020 1 1 0 1 2 3\n2020 1 1 1 4 5\n2020 1 1 2 7 8 9 10\n"
                          "2020 1 1 3 11 12 13\n");
    TimeSeriesReader r(path, 64, cs.ds.get());
    auto rows = ReadAll(r);
    EXPECT_EQ(rows, (std::vector<Row>{{2020, 1, 1, 0, 0, {1, 2, 3}},
                                      {2020, 1, 1, 1, 0, {4, 5, -9999}},
                                      {2020, 1, 1, 2, 0, {7, 8, 9}},
                                      {2020, 1, 1, 3, 0, {11, 12, 13}}}));
    const std::string log = cs.console.str();
    EXPECT_NE(log.find(path + ", line 3: 2 values instead of 3, the missing ones set to -9999"), std::string::npos);
    EXPECT_NE(log.find(path + ", line 4: 4 values instead of 3, the extra ones ignored"), std::string::npos);
    EXPECT_NE(cs.CloseAndRead().find("level=\"2\""), std::string::npos);  // as warnings
}

// A date field is a whole number however it is written.
TEST(TimeSeriesReader, DateFieldsAreWholeNumbersHoweverWritten) {
    ScratchDir dir;
    // The forms 2.02e3 and 2020.0 both stand for the year 2020, and 1e0, +1 and 1.0 for 1.
    auto path = dir.write("t.txt", "YY MM DD HH q\n2020.0 +1 1e0 0 1.5\n2.02e3 1 1 1.0 2\n");
    TimeSeriesReader r(path, 1000);
    EXPECT_EQ(ReadAll(r), (std::vector<Row>{{2020, 1, 1, 0, 0, {1.5}}, {2020, 1, 1, 1, 0, {2}}}));
}

TEST(TimeSeriesReader, FailuresThroughTheState) {
    ScratchDir dir;
    // Open returns the failure code 5 if no first row can be read. If a later row of the first
    // block is bad, it still returns the number of header lines, here 1, and only the state tells
    // of the failure, so callers must check the state too. The year 4294969316 is 2^32 + 2020 and
    // would pass as 2020 if it were wrapped to 32 bits.
    struct Case {
        std::string content;
        int openResult, state;
        std::string what;
    } cases[] = {
        {"YY MM DD HH q\n 2020 1 1 0 1\n 2020 1 1 1 2\n", 5, 5, "data lines beginning with a blank"},
        {"YY MM DD HH q\n", 5, 5, "no data"},
        {"", 5, 5, "empty file"},
        {"YY MM DD HH q\n2020 1 x 0 1\n", 5, 5, "date of the first row"},
        {"YY MM DD HH q\n2020.5 1 1 0 1\n", 5, 5, "a date that is no whole number"},
        // the date fields are ints, read by the one rule: hexadecimal or a value past an int is no date
        {"YY MM DD HH q\n2020 0x1 1 0 1\n", 5, 5, "a month in hexadecimal"},
        {"YY MM DD HH q\n2020 1 1 0 1\n4294969316 1 1 1 2\n", 1, 5, "a year past an int"},
        {"YY MM DD HH q\n2020 1 1 0 1\n2020 1 1 1 abc\n", 1, 5, "a word among the values"},
        {"YY MM DD HH q\n2020 1 1 0 1\n2020 1 1 1 nan\n", 1, 5, "nan is no number"},
        {"YY MM DD HH q\n2020 1 1 0 1\n2020 1\n", 1, 5, "a row without its date"},
    };
    for (const auto& c : cases) {
        auto path = dir.write("f.txt", c.content);
        TimeSeriesReader r;
        EXPECT_EQ(r.Open(path, 1000), c.openResult) << c.what;
        EXPECT_EQ(r.State(), c.state) << c.what;
        // Even where the first row was good, no value is handed out after a failure.
        EXPECT_EQ(r.GetValue(0), -9999) << c.what;
        r.NextRecord();
        EXPECT_EQ(r.State(), c.state) << c.what;  // the failure stays
    }
    TimeSeriesReader missing;
    EXPECT_EQ(missing.Open(dir.file("none.txt"), 1000), 3);
    EXPECT_EQ(missing.State(), 3);
}

TEST(TimeSeriesReader, CursorMovesWithinTheBlock) {
    ScratchDir dir;
    auto path = dir.write("c.txt", Table(4));
    TimeSeriesReader r(path, 1000);
    ASSERT_EQ(r.RecordsHeld(), 4);
    // With four rows held, the cursor runs from -1, before the first row, to 4, behind the last. A
    // move beyond 4 stays at 4. SetRecord ignores a target out of range: 5 leaves the cursor at -1
    // instead of taking it to the end.
    struct Step {
        char op;  // 's' SetRecord, 'm' MoveRecord
        long arg, cursor;
    } steps[] = {{'s', 2, 2},   {'m', 1, 3}, {'m', 1, 4},   {'m', 1, 4},  {'s', -1, -1},
                 {'s', -2, -1}, {'m', 5, 4}, {'m', -5, -1}, {'s', 5, -1}, {'s', 0, 0}};
    for (const auto& s : steps) {
        if (s.op == 's')
            r.SetRecord(s.arg);
        else
            r.MoveRecord(s.arg);
        EXPECT_EQ(r.Cursor(), s.cursor) << s.op << s.arg;
    }
    r.SetRecord(-1);
    int y, m, d, h, mi;
    EXPECT_FALSE(r.GetDate(y, m, d, h, mi));
    r.NextRecord();  // -1 then NextRecord: the first row
    ASSERT_TRUE(r.GetDate(y, m, d, h, mi));
    EXPECT_EQ(h, 0);

    r.Clear();
    EXPECT_EQ(r.State(), TimeSeriesReader::kNotOpened);
    EXPECT_EQ(r.GetValue(0), -9999);
    // After Clear the same reader opens the file afresh and returns its one header line, where a
    // second Open without Clear would return 0.
    EXPECT_EQ(r.Open(path, 1000), 1);
    EXPECT_EQ(ReadAll(r).size(), 4u);
}

TEST(TimeSeriesReader, PeekShowsTheNextRowWithoutMovingTheReader) {
    // within a block, across its end (the row read from the file, blank lines passed), and after the
    // last row; a row read ahead is read again in full when the cursor gets to it
    ScratchDir dir;
    const std::string head = "YY MM DD HH mm q\n";
    auto path = dir.write("p.txt", head + "2020 1 1 0 0 1\n\n2020 1 1 0 30 2\n2021 1 1 1 0 3\n\n\n2020 1 1 1 30 4\n");
    struct Peeked {
        int hour, minute, year;
        long line;
    };
    // The rows that follow the first one, with their lines in the file. The year goes from 2020 to
    // 2021 and back, so rows come in the order of the file, not sorted by date.
    const std::vector<Peeked> expected{{0, 30, 2020, 4}, {1, 0, 2021, 5}, {1, 30, 2020, 8}};
    for (unsigned long budget : {1ul, 48ul, 1000ul}) {  // 1, 2 and all rows a block
        SCOPED_TRACE(budget);
        TimeSeriesReader r(path, budget);
        for (const Peeked& e : expected) {
            int y = 0, m = 0, d = 0, h = 0, mi = 0, hour = 0, minute = 0;
            long line = 0;
            // With one row a block the peek has to read the file, yet the cursor, the rows held
            // and the current line must stay as they were.
            const long cursor = r.Cursor(), held = r.RecordsHeld(), at = r.RecordLine();
            ASSERT_TRUE(r.PeekNextDate(y, m, d, h, mi, line));
            EXPECT_EQ(std::vector<long>({y, m, d, h, mi, line}),
                      std::vector<long>({e.year, 1, 1, e.hour, e.minute, e.line}));
            EXPECT_EQ(r.Cursor(), cursor);
            EXPECT_EQ(r.RecordsHeld(), held);
            EXPECT_EQ(r.RecordLine(), at);
            r.NextRecord();
            ASSERT_TRUE(r.GetDate(y, m, d, hour, minute));
            EXPECT_EQ(hour * 60 + minute, e.hour * 60 + e.minute);
            EXPECT_EQ(r.RecordLine(), e.line);
        }
        int y, m, d, h, mi;
        long line;
        EXPECT_FALSE(r.PeekNextDate(y, m, d, h, mi, line));  // the last row
        r.NextRecord();
        EXPECT_EQ(r.State(), TimeSeriesReader::kExhausted);
        EXPECT_FALSE(r.PeekNextDate(y, m, d, h, mi, line));
    }
    // a next row whose date cannot be read shows nothing; reading it is the format error
    path = dir.write("bad.txt", "YY MM DD HH q\n2020 1 1 0 1\n2020 x 1 1 2\n");
    // With a budget of 1 the bad row lies beyond the block, so the peek itself meets it and must
    // only return false; the state turns to the error at NextRecord. With 1000 both rows fall into
    // the first block.
    for (unsigned long budget : {1ul, 1000ul}) {
        TimeSeriesReader r(path, budget);
        int y, m, d, h, mi;
        long line;
        EXPECT_FALSE(r.PeekNextDate(y, m, d, h, mi, line)) << budget;
        r.NextRecord();
        EXPECT_EQ(r.State(), TimeSeriesReader::kFormatError) << budget;
    }
}
