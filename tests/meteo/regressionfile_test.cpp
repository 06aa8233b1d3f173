/*
 * Exercises the regression file reader through small text and binary files that each test writes
 * into its own scratch directory. A search for the start date comes first: it settles the file
 * format, loads the parameters of the matching row and sets the position of the next read. Block
 * reads then continue from that position, so they depend on a successful search with the same set.
 * Errors are checked by their code, warnings by the text caught from the console or the message
 * stream.
 */
#include "meteo/regressionfile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/common/testsupport.h"
#include "tests/meteo/meteo_fixture.h"

using namespace teval::meteo;
using meteotest::Date;
using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

// In-memory form of one binary record: four 8-byte integers for the date, then eleven doubles, 32
// + 88 = 120 bytes.
struct Record {
    int64_t y, m, d, h;
    double v[11];
};

// Copies date and values separately to fixed offsets, so the bytes written do not depend on how
// the compiler lays out Record.
std::string Binary(const std::vector<Record>& records) {
    std::string bytes;
    for (const auto& r : records) {
        char buf[120];
        int64_t date[4] = {r.y, r.m, r.d, r.h};
        std::memcpy(buf, date, 32);
        std::memcpy(buf + 32, r.v, 88);
        bytes.append(buf, 120);
    }
    return bytes;
}

// Fills the values with first, first + 1, up to first + 10, so a value read back reveals both its
// record and its column.
Record Rec(int64_t y, int64_t m, int64_t d, int64_t h, double first) {
    Record r{y, m, d, h, {}};
    for (int k = 0; k < 11; ++k) r.v[k] = first + k;
    return r;
}

// The order of the members matters: out is built from dir, so dir must be declared before it, and
// it is also destroyed after it.
struct Fixture {
    Fixture() : out(dir) {
        ctx.Messages = out.ds.get();
        ctx.InputName = "temperature";
        ctx.Nodata = 9999;
    }
    // Writes the content and runs the search, leaving the found date in current. The set returned
    // is ready for ReadRegressionRecordBlock.
    RegressionSet Start(const std::string& name, const std::string& content, const ModelDate& start) {
        RegressionSet set;
        set.FileName = dir.write(name, content);
        FindRegressionStart(set, start, current, ctx);
        return set;
    }
    ScratchDir dir;
    CapturedStream out;
    ReaderContext ctx;
    ModelDate current;
};

// The second row carries surplus words and the third a two-digit year, so both variants pass
// through every test that reads these rows.
const char* const kTextRows =
    "1990 1 1 0 1 2 3 4 5 6 7 8 9 10 11\n"
    "1990 1 1 1 11 12 13 14 15 16 17 18 19 20 21 trailing words\n"
    "90 1 1 2 21 22 23 24 25 26 27 28 29 30 31\n";

}  // namespace

// Exactly one character, whatever it is, has to stand between a lower-case "jr" and "mo". The last
// head has no line break, so the first row runs straight on as "jr1990 1 1 0".
TEST(RegressionFile, HeaderDecidesTextOrBinary) {
    struct Case {
        std::string head;
        int text;
    } cases[] = {{"jr mo header\n", 1}, {"jrXmo\n", 1}, {"jr  mo\n", 0}, {"JR MO\n", 0}, {"jr", 0}};
    for (const auto& c : cases) {
        Fixture fx;
        RegressionSet set;
        set.FileName = fx.dir.write("r.txt", c.head + kTextRows);
        if (c.text) {
            FindRegressionStart(set, Date(1990, 1, 1, 0), fx.current, fx.ctx);
            EXPECT_EQ(set.Text, 1) << c.head;
        } else {  // read as records of 120 bytes, which hold no such date
            EXPECT_MODEL_ERROR(FindRegressionStart(set, Date(1990, 1, 1, 0), fx.current, fx.ctx), 51);
            EXPECT_EQ(set.Text, 0) << c.head;
        }
    }
}

TEST(RegressionFile, TextStartRecordAndNextRow) {
    Fixture fx;
    RegressionSet set = fx.Start("r.txt", std::string("jr mo\n") + kTextRows, Date(1990, 1, 1, 0));
    EXPECT_EQ(fx.current.year, 1990);
    EXPECT_EQ(fx.current.hour, 0);
    EXPECT_EQ(set.Parameters.Intercept[1], 1);
    EXPECT_EQ(set.Parameters.Gradient[1], 2);
    EXPECT_EQ(set.Parameters.LowerInversion, 3);
    EXPECT_EQ(set.Parameters.Intercept[3], 7);
    EXPECT_EQ(set.Parameters.TrendY, 11);
    EXPECT_EQ(set.Restart.Line, 2);
    EXPECT_EQ(set.NextRead.Line, 3);
    ReadRegressionRecordBlock(set, fx.ctx);
    ASSERT_EQ(set.BlockSize, 3);  // two rows and the record behind the end of the file
    EXPECT_EQ(set.Block[1].Date.hour, 1);
    EXPECT_EQ(set.Block[1].Values[11], 21);  // the rest of the row is skipped
    // Going through RegressionYear makes the check hold whether the block keeps the year as 90 or
    // as 1990.
    EXPECT_EQ(RegressionYear(set.Block[2].Date.year), 1990);
    EXPECT_EQ(set.Block[3].Date.year, 0);
}

TEST(RegressionFile, BinaryRecordsYearsAndBlocks) {
    std::vector<Record> recs;
    const int count = 16000;  // more than one block of 15420
    ModelDate d = Date(1990, 1, 1, 0);
    for (int i = 0; i < count; ++i) {  // hourly, the years written as 90, 91
        // The first value equals the record's index counted from 0, which lets the checks below
        // tell which record landed where.
        recs.push_back(Rec(d.year - 1900, d.month, d.day, d.hour, i));
        // Carries hour into day, month and year like an odometer. The year in d stays four-digit
        // so that DaysInMonth sees the real year; only the record gets the short form.
        if (++d.hour < 24) continue;
        d.hour = 0;
        if (++d.day <= DaysInMonth(d.month, d.year)) continue;
        d.day = 1;
        if (++d.month <= 12) continue;
        d.month = 1;
        ++d.year;
    }
    Fixture fx;
    RegressionSet set = fx.Start("r.bin", Binary(recs), Date(1990, 1, 1, 5));
    EXPECT_EQ(set.Text, 0);
    EXPECT_EQ(fx.current.year, 1990);  // 90 counts from 1900
    EXPECT_EQ(set.Parameters.Intercept[1], 5);
    // Hour 5 is the sixth record, so five records of 120 bytes lie before it: offset 600, with the
    // next read at 720.
    EXPECT_EQ(set.Restart.Offset, 5 * 120);
    EXPECT_EQ(set.NextRead.Offset, 6 * 120);
    EXPECT_EQ(RegressionBlockCapacity(), 15420);
    ReadRegressionRecordBlock(set, fx.ctx);
    EXPECT_EQ(set.BlockSize, 15420);
    EXPECT_EQ(set.Block[1].Values[1], 6);
    ReadRegressionRecordBlock(set, fx.ctx);
    // The search used up records 0 to 5 and the first block 6 to 15425. That leaves 16000 - 6 -
    // 15420 = 574 records, plus the closing one with year 0, hence 575.
    EXPECT_EQ(set.BlockSize, count - 6 - 15420 + 1);
    EXPECT_EQ(set.Block[static_cast<std::size_t>(set.BlockSize) - 1].Values[1], count - 1);
    EXPECT_EQ(set.Block[static_cast<std::size_t>(set.BlockSize)].Date.year, 0);
    EXPECT_EQ(RegressionYear(1990), 1990);
    // A year of 999 still gets 1900 added, so the rule is not limited to two digits.
    EXPECT_EQ(RegressionYear(999), 2899);
}

TEST(RegressionFile, IncompleteLastRecordIsIgnoredWithAWarning) {
    Fixture fx;
    // Two whole records make 240 bytes; the 50 after them are too few for a third.
    std::string bytes = Binary({Rec(1990, 1, 1, 0, 1), Rec(1990, 1, 1, 1, 2)}) + std::string(50, '\0');
    RegressionSet set = fx.Start("r.bin", bytes, Date(1990, 1, 1, 0));
    ReadRegressionRecordBlock(set, fx.ctx);
    // Record 2 plus the end marker, since the start search already consumed record 1.
    ASSERT_EQ(set.BlockSize, 2);
    EXPECT_EQ(set.Block[1].Values[1], 2);
    EXPECT_EQ(set.Block[2].Date.day, 0);
    EXPECT_NE(fx.out.console.str().find("ends with an incomplete record of 50 bytes"), std::string::npos);
}

TEST(RegressionFile, StartSearchFailures) {
    struct Case {
        std::string content;
        const char* message;
    } cases[] = {
        {std::string("jr mo\n") + kTextRows, "EOF reached: "},  // date behind the data
        {"jr mo\n1990 1 1 0 1 2 3 4 5 6 7 8 9 10 11\nno date\n1990 1 1 5 1", "no date readable in line 3 of "},
    };
    for (const auto& c : cases) {
        Fixture fx;
        RegressionSet set;
        set.FileName = fx.dir.write("r.txt", c.content);
        EXPECT_MODEL_ERROR(FindRegressionStart(set, Date(1990, 1, 1, 5), fx.current, fx.ctx), 51);
        std::string diag = fx.out.CloseAndRead();
        EXPECT_NE(diag.find(std::string("level=\"0\" description= \";") + c.message), std::string::npos) << diag;
    }
    Fixture fx;
    RegressionSet set;
    set.FileName = fx.dir.write("r.txt", std::string("jr mo\n") + kTextRows);
    EXPECT_MODEL_ERROR(FindRegressionStart(set, Date(1990, 1, 1, 5), fx.current, fx.ctx), 51);
    EXPECT_NE(fx.out.console.str().find("EOF reached: " + set.FileName + ", date 1.1.1990, 5. h not found!"),
              std::string::npos);
    // A file that cannot be opened gives code 49, distinct from the 51 of a search that finds no
    // start.
    set.FileName = fx.dir.file("absent.txt");
    EXPECT_MODEL_ERROR(FindRegressionStart(set, Date(1990, 1, 1, 5), fx.current, fx.ctx), 49);
}

TEST(RegressionFile, TextValuesThatAreNoNumbersAreMissing) {
    Fixture fx;
    RegressionSet set = fx.Start("r.txt",
                                 "jr mo\n1990 1 1 0 1 2 3 4 5 6 7 8 9 10 11\n1990 1 1 1 1 x 3 4 5 6 7 8 9 10\n"
                                 "0 0 0 0\ngarbage behind the end row\n",
                                 Date(1990, 1, 1, 0));
    ReadRegressionRecordBlock(set, fx.ctx);
    ASSERT_EQ(set.BlockSize, 2);
    // With Nodata at 9999 a missing value is stored as -9999 - 1 = -10000.
    EXPECT_EQ(set.Block[1].Values[2], -10000);
    EXPECT_EQ(set.Block[1].Values[10], 10);
    EXPECT_EQ(set.Block[1].Values[11], -10000);  // the row ends early
    EXPECT_EQ(set.Block[2].Date.year, 0);        // the end row
    const std::string console = fx.out.console.str();
    // Columns are counted over the whole row: four for the date, then value 1 in column 5, so x is
    // in column 6.
    EXPECT_NE(console.find("unreadable value \"x\" in " + set.FileName + ", line 3, column 6"), std::string::npos);
    // The unreadable x still counts as a value here; only the absent eleventh is reported as
    // lacking.
    EXPECT_NE(console.find("line 3 of " + set.FileName + " holds 10 of 11 values"), std::string::npos);
}

TEST(RegressionFile, BinaryDateOutOfRangeIsNoDate) {
    Fixture fx;
    // The year of the second record is far beyond the range of a 32-bit integer. The first is
    // valid, so the search succeeds and the error arises in the block read.
    RegressionSet set = fx.Start(
        "r.bin", Binary({Rec(1990, 1, 1, 0, 1), Rec(INT64_C(5764587523034218860), 1, 1, 1, 2)}), Date(1990, 1, 1, 0));
    EXPECT_MODEL_ERROR(ReadRegressionRecordBlock(set, fx.ctx), 49);
    EXPECT_NE(fx.out.console.str().find("no date readable in record 2 of " + set.FileName), std::string::npos);
}

TEST(RegressionFile, RowDatesAreCheckedBehindTheStart) {
    const std::string v = " 1 2 3 4 5 6 7 8 9 10 11\n";
    struct Case {
        const char* what;
        std::string content;
        int code;  // 0: read
        const char* message;
    } cases[] = {
        {"text: no calendar date", "jr mo\n1990 1 1 0" + v + "1990 2 30 1" + v, 49, "no calendar date in line 3 of "},
        {"text: repeated hour", "jr mo\n1990 1 1 0" + v + "1990 1 1 1" + v + "1990 1 1 1" + v, 49,
         "is not later than the date 1.1.1990 01:00 of the row before"},
        {"text: two-digit years follow on", "jr mo\n1990 1 1 0" + v + "90 1 1 1" + v, 0, ""},
        {"text: gap", "jr mo\n1990 1 1 0" + v + "1990 1 1 5" + v, 0, "gap in "},
        {"binary: going back", Binary({Rec(1990, 1, 1, 0, 1), Rec(1990, 1, 1, 2, 2), Rec(1990, 1, 1, 1, 3)}), 49,
         "date 1.1.1990 01:00 in record 3 of "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        // Steps of one hour are what turn the jump from hour 0 to hour 5 into a gap, which is
        // reported while the rows are still read.
        fx.ctx.StepMinutes = 60;
        RegressionSet set = fx.Start("r.dat", c.content, Date(1990, 1, 1, 0));
        int code = 0;
        // Catching the error here lets one loop cover both outcomes: code stays 0 when the block
        // is read without an error.
        try {
            ReadRegressionRecordBlock(set, fx.ctx);
        } catch (const ModelError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code);
        // An empty message is found in any text, so for that case only the code is decisive.
        EXPECT_NE(fx.out.console.str().find(c.message), std::string::npos) << fx.out.console.str();
    }
}
