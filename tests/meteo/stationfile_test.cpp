/*
 * Writes small station files into scratch directories, reads them back through the station file
 * reader and checks the values handed out, the error codes and the exact message texts. The calls
 * under test build on each other: AnalyseStationHeader counts the stations and sizes the tables,
 * FindStationStart loads the start row, and HandOutStationRecord then steps row by row until the
 * end date or the end of the data. RewindStationFile and StationRecordFollows work on a file
 * already positioned in this way. State passes between the calls in one StationFile, while
 * settings and the message stream come from the context held by Reader. Station tables are indexed
 * from 1, so station k is found at Values[k].
 */
#include "meteo/stationfile.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/common/testsupport.h"
#include "tests/meteo/meteo_fixture.h"

using namespace teval::meteo;
using meteotest::Date;
using testsupport::CapturedStream;
using testsupport::ScratchDir;

namespace {

// A station file: free first line, the three header lines given, a line of names, then the rows.
std::string StationText(const std::string& titles, const std::vector<std::string>& altitudes,
                        const std::vector<std::string>& xs, const std::vector<std::string>& ys,
                        const std::vector<std::string>& rows) {
    // Puts the same titles in front of each of the three header lines, so the titles alone decide
    // how many leading fields the reader has to skip. An empty vector yields a line of bare
    // titles, that is, a file without stations.
    auto line = [&](const std::vector<std::string>& v) {
        std::string s = titles;
        for (const auto& t : v) s += " " + t;
        return s + "\n";
    };
    std::string text = "station data of a test basin\n" + line(altitudes) + line(xs) + line(ys) + "names\n";
    for (const auto& r : rows) text += r + "\n";
    return text;
}

// Bundles the captured message stream with the reader context that points into it. Nodata is the
// bound of valid values: anything beyond it in either direction is missing and is stored as a mark
// one below the negative bound, so 9998 gives -9999 and 9999 gives -10000.
struct Reader {
    explicit Reader(const ScratchDir& dir, double nodata = 9998) : out(dir) {
        ctx.Messages = out.ds.get();
        ctx.InputName = "temperature";
        ctx.Nodata = nodata;
    }
    // Reads the header only. No record is loaded yet, so a test must call FindStationStart before
    // it asks for rows. Context settings that influence the header have to be made before this
    // call, and a changed BlockCapacity after it, because the header analysis computes that field.
    StationFile Open(const std::string& path, int additionalColumns = 0) {
        StationFile f;
        f.FileName = path;
        f.AdditionalColumns = additionalColumns;
        AnalyseStationHeader(f, ctx);
        return f;
    }
    // Declared before ctx because ctx.Messages holds a raw pointer into it: members are destroyed
    // in reverse order, so the stream outlives the context that refers to it.
    CapturedStream out;
    ReaderContext ctx;
};

// Formats one data row without a minute column. Nothing is checked or padded, so the caller has to
// carry hours over into days and months itself.
std::string Hourly(int64_t y, int64_t m, int64_t d, int64_t h, const std::string& values) {
    std::ostringstream os;
    os << y << " " << m << " " << d << " " << h << " " << values;
    return os.str();
}

}  // namespace

TEST(StationHeader, CountsStationsAndMinuteColumn) {
    // Every field behind the recognised titles, the optional "mm" and the additional columns
    // counts as a station. In the last case ten fields less four titles, one minute column and two
    // additional columns leave three stations; in the "JJ" case only three titles are recognised,
    // so JJ, 520 and 610 make three.
    struct Case {
        const char* line;
        int additional;
        int stations;
        bool minute;
    } cases[] = {
        {"YY MM DD HH 520 610 1450", 0, 3, false},
        {"YY MM DD HH mm 520 610", 0, 2, true},
        {"YYYY MM DD HH Code 520 610", 1, 2, false},
        {"YY\tMM\tDD\tHH\tmm\t1\t2", 0, 2, true},
        {"YY MM DD HH 520 610 1450\r", 0, 3, false},  // line end of another system
        {"YY MM DD HH 520 610   ", 0, 2, false},      // blanks behind the last altitude
        {"YY MM DD JJ 520 610", 0, 3, false},         // a title of other letters is a station
        {"YY MM DD HH mmm 520", 0, 2, false},         // "mm" must be a title of its own
        {"YY MM DD HH", 0, 0, false},
        {"YY MM DD HH mm A B 1 2 3", 2, 3, true},
    };
    for (const auto& c : cases) {
        // Both results start out wrong, the flag as the opposite of the expected one and the count
        // as -1, so a call that leaves either of them unwritten fails the case.
        bool minute = !c.minute;
        int n = -1;
        CountStations(c.line, c.additional, minute, n);
        EXPECT_EQ(n, c.stations) << c.line;
        EXPECT_EQ(minute, c.minute) << c.line;
    }
}

TEST(StationHeader, ReadsAltitudesAndCoordinatesBehindTheTitles) {
    ScratchDir dir;
    Reader r(dir);
    std::string text =
        "free text\n"
        "YY MM DD HH mm Code 520 610.5\n"
        "YY MM DD HH mm Code 3500000 3510000\n"
        "YY MM DD HH mm Code 5300000 5290000.25\n"
        "names\n";
    // The 1 declares the "Code" column as additional. Together with four date titles and "mm", six
    // fields are skipped before the first altitude; without it "Code" would be counted as a third
    // station.
    StationFile f = r.Open(dir.write("s.txt", text), 1);
    EXPECT_TRUE(f.MinuteColumn);
    ASSERT_EQ(f.StationCount, 2);
    EXPECT_EQ(f.Altitude[1], 520);
    EXPECT_EQ(f.Altitude[2], 610.5);
    EXPECT_EQ(f.X[2], 3510000);
    EXPECT_EQ(f.Y[2], 5290000.25);
    // The values already hold the missing mark after the header has been read, before any row has
    // been loaded.
    EXPECT_EQ(f.Values[1], -9999);
    // A record is reckoned as one double per station plus one for the unused slot 0, and 40 bytes
    // more. Two stations give 3 * 8 + 40 = 64 bytes, so 2097152 bytes hold 32768 records.
    EXPECT_EQ(f.BlockCapacity, 2097152 / (3 * 8 + 40));
}

TEST(StationHeader, ManyStationsAreNeverCut) {
    ScratchDir dir;
    Reader r(dir);
    const int n = 3000;  // line 2 far longer than any fixed buffer
    std::vector<std::string> alt, xs, ys, values;
    std::string row = "2000 1 1 0";
    // Each station gets its own altitude, coordinates and value, so a line cut short or shifted by
    // a column shows up at the last station: number 3000 has altitude 3100 and value 3000.5.
    for (int k = 1; k <= n; ++k) {
        alt.push_back(std::to_string(100 + k));
        xs.push_back(std::to_string(3500000 + k));
        ys.push_back(std::to_string(5300000 + k));
        row += " " + std::to_string(k) + ".5";
    }
    std::string path = dir.write("many.txt", StationText("YY MM DD HH", alt, xs, ys, {row}));
    StationFile f = r.Open(path);
    ASSERT_EQ(f.StationCount, n);
    EXPECT_EQ(f.Altitude[n], 100 + n);
    EXPECT_EQ(f.Y[n], 5300000 + n);
    FindStationStart(f, Date(2000, 1, 1, 0), r.ctx);
    EXPECT_EQ(f.Values[1], 1.5);
    EXPECT_EQ(f.Values[n], n + 0.5);
}

TEST(StationHeader, TokenLongerThanTheLimitIsAnError) {
    ScratchDir dir;
    Reader r(dir);
    std::string longToken(50, '1');
    std::string path = dir.write("long.txt", StationText("YY MM DD HH", {"1", longToken}, {"1", "2"}, {"1", "2"}, {}));
    StationFile f;
    f.FileName = path;
    EXPECT_MODEL_ERROR(AnalyseStationHeader(f, r.ctx), 49);
    EXPECT_NE(r.out.console.str().find("token of more than 49 characters in line 2 of " + path), std::string::npos);

    std::string ok =
        dir.write("ok.txt", StationText("YY MM DD HH", {"1", std::string(49, '2')}, {"1", "2"}, {"1", "2"}, {}));
    // The same StationFile is used again after the failed analysis, so an aborted header must not
    // leave anything behind that spoils the next one. A token of exactly 49 characters is still
    // accepted.
    f.FileName = ok;
    AnalyseStationHeader(f, r.ctx);
    EXPECT_EQ(f.StationCount, 2);
}

TEST(StationHeader, CoordinateThatIsNoNumberIsZeroWithAWarning) {
    ScratchDir dir;
    Reader r(dir);
    // The context keeps its initial CoordinatesUsed here, so text in place of a coordinate is
    // tolerated and becomes 0. ValuesInAnotherNumberFormat sets the flag and expects error 49 for
    // such text.
    StationFile f = r.Open(dir.write("s.txt", StationText("YY MM DD HH", {"500", "600"}, {"x1", "7"}, {"1", "2"}, {})));
    EXPECT_EQ(f.X[1], 0);
    EXPECT_EQ(f.X[2], 7);
    EXPECT_NE(r.out.console.str().find("x of station 1"), std::string::npos);
}

TEST(StationStart, SearchWritesOneDotPerMonthAndPositionsOnTheStartRow) {
    ScratchDir dir;
    Reader r(dir);
    std::vector<std::string> rows;
    for (int h = 0; h < 24; ++h) rows.push_back(Hourly(1999, 12, 31, h, std::to_string(h) + " 1 2"));
    rows.push_back("2000 1 1 0 10 11 12");
    rows.push_back("2000 1 1 1 20 21 22");
    std::string path =
        dir.write("s.txt", StationText("YY MM DD HH", {"1", "2", "3"}, {"1", "2", "3"}, {"1", "2", "3"}, rows));
    StationFile f = r.Open(path);
    FindStationStart(f, Date(2000, 1, 1, 0), r.ctx);
    EXPECT_EQ(f.Date.year, 2000);
    EXPECT_EQ(f.Values[1], 10);
    EXPECT_EQ(f.Values[3], 12);
    // Restart marks the start row itself, and NextRead the row behind it. Mixing them up would
    // lose the start row after a rewind or hand it out twice in a normal run.
    EXPECT_EQ(f.Restart.Line, 30);
    EXPECT_EQ(f.NextRead.Line, 31);
    // The flag belongs to the record in use: 10, 11 and 12 differ, so it is 0.
    EXPECT_EQ(f.AllEqual, 0);
    const std::string console = r.out.console.str();
    EXPECT_NE(console.find("looking for starting date  1. 1.2000  0: 0 for temperature in " + path + "\n.\n"),
              std::string::npos)
        << console;
    // the first hand-out after the start row
    ASSERT_TRUE(HandOutStationRecord(f, DateKey(2001, 1, 1, 0, 0), r.ctx));
    EXPECT_EQ(f.Date.hour, 1);
    EXPECT_EQ(f.Values[2], 21);
}

TEST(StationStart, MissingStartDateIsFatal51) {
    ScratchDir dir;
    Reader r(dir);
    std::string path =
        dir.write("s.txt", StationText("YY MM DD HH mm", {"1"}, {"1"}, {"1"}, {"2000 1 1 0 0 5", "2000 1 1 0 30 6"}));
    StationFile f = r.Open(path);
    // 00:15 lies between the rows of 00:00 and 00:30. The search does not settle for the nearest
    // row or the next later one but ends with code 51, distinct from the 49 used for content that
    // cannot be read.
    EXPECT_MODEL_ERROR(FindStationStart(f, Date(2000, 1, 1, 0, 15), r.ctx), 51);
    std::string diag = r.out.CloseAndRead();
    // fatal, so that the entry reaches the diagnostics file at every level
    EXPECT_NE(diag.find("level=\"0\" description= \";file " + path + " dosnt contain date  1. 1.2000,  0:15(feof)!"),
              std::string::npos)
        << diag;
}

// Daily data stamped at the end of the day (hour 24) and data stamped at 0 h: a start at either
// finds the row of the same moment.
TEST(StationStart, HourTwentyFourFindsTheNextDaysFirstRow) {
    // ModelDate is filled from the minute upwards, so {0, 24, 1, 1, 2000} is hour 24 of 1 January,
    // the same moment as 2 January 0 h. The row wanted is the second in each case and holds 2; a
    // search that is off by a row or a day would deliver 1 or 3. The second case also crosses the
    // end of a month.
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        ModelDate start;  // minute, hour, day, month, year
        double value;
    } cases[] = {
        {"0 h rows, start at hour 24", {"2000 1 1 23 1", "2000 1 2 0 2", "2000 1 2 1 3"}, {0, 24, 1, 1, 2000}, 2},
        {"24 h rows, start at 0 h", {"2000 1 30 24 1", "2000 1 31 24 2", "2000 2 1 24 3"}, {0, 0, 1, 2, 2000}, 2},
        {"24 h rows, start at hour 24", {"2000 1 30 24 1", "2000 1 31 24 2"}, {0, 24, 31, 1, 2000}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Reader r(dir);
        StationFile f = r.Open(dir.write("s.txt", StationText("YY MM DD HH", {"1"}, {"1"}, {"1"}, c.rows)));
        FindStationStart(f, c.start, r.ctx);
        EXPECT_EQ(f.Values[1], c.value);
    }
}

TEST(StationStart, MinuteColumnIsMatchedExactly) {
    ScratchDir dir;
    Reader r(dir);
    std::string path = dir.write("s.txt", StationText("YY MM DD HH mm", {"1"}, {"1"}, {"1"},
                                                      {"2000 1 1 0 0 5", "2000 1 1 0 30 6", "2000 1 1 1 0 7"}));
    StationFile f = r.Open(path);
    // The three rows lie in two different hours and hold 5, 6 and 7. Comparing only the hour would
    // stop at the row of 00:00 and give 5.
    FindStationStart(f, Date(2000, 1, 1, 0, 30), r.ctx);
    EXPECT_EQ(f.Values[1], 6);
    EXPECT_EQ(f.Date.minute, 30);
}

TEST(StationRecords, YearsMissingValuesAndExtraColumns) {
    ScratchDir dir;
    Reader r(dir);  // nodata 9998: -9999 and 9999 are missing, -9998 and 9998 valid
    // Short years count from 1900, so 5 becomes 1905 and 95 becomes 1995. The code column may hold
    // text of any length shown here, because it is skipped and not read as a number. The second
    // row sets values just beyond the bound beside one exactly on it: 9999 and -9999 are missing,
    // 9998 is valid.
    std::vector<std::string> rows = {
        "5 6 1 0 0 X 1 2 3",
        "5 6 1 0 30 X 9999 -9999 9998",
        "5 6 1 1 0 LONGCODE -9998 0 0",
        "95 6 1 1 30 X 1 1 1",
    };
    std::string path =
        dir.write("s.txt", StationText("YY MM DD HH mm Code", {"1", "2", "3"}, {"1", "2", "3"}, {"1", "2", "3"}, rows));
    StationFile f = r.Open(path, 1);
    FindStationStart(f, Date(1905, 6, 1, 0, 0), r.ctx);
    // An end date far behind the last row makes sure that the hand-out stops at the end of the
    // file and not at the end date.
    const int64_t end = DateKey(3000, 1, 1, 0, 0);
    struct Expect {
        // The expected list starts with the second row, because FindStationStart has already
        // loaded the first. Both 9999 and -9999 appear as -9999: the sign of a missing value in
        // the file is not kept.
        int64_t year, hour, minute;
        double v1, v2, v3;
    } expect[] = {{1905, 0, 30, -9999, -9999, 9998}, {1905, 1, 0, -9998, 0, 0}, {1995, 1, 30, 1, 1, 1}};
    for (const auto& e : expect) {
        ASSERT_TRUE(HandOutStationRecord(f, end, r.ctx));
        EXPECT_EQ(f.Date.year, e.year);
        EXPECT_EQ(f.Date.hour, e.hour);
        EXPECT_EQ(f.Date.minute, e.minute);
        EXPECT_EQ(f.Values[1], e.v1);
        EXPECT_EQ(f.Values[2], e.v2);
        EXPECT_EQ(f.Values[3], e.v3);
    }
    // the end of the file: a record without date finishes the file and keeps the values
    EXPECT_FALSE(HandOutStationRecord(f, end, r.ctx));
    // Year 0 marks a finished file. The values of the last record stay in place, so whoever still
    // looks at them finds the row of 1995, and further calls keep returning false.
    EXPECT_EQ(f.Date.year, 0);
    EXPECT_EQ(f.Values[1], 1);
    EXPECT_FALSE(HandOutStationRecord(f, end, r.ctx));
}

TEST(StationRecords, UnreadableValueIsMissingAndReportedNeverStale) {
    ScratchDir dir;
    Reader r(dir, 9999);
    // Each later row damages station 2 in another way: text, no field at all, and a semicolon
    // inside the number. The exponent form 1.5e0 beside the last one is a valid number and must be
    // read as 1.5.
    std::vector<std::string> rows = {"2000 1 1 0 5 6", "2000 1 1 1 7 abc", "2000 1 1 2 8", "2000 1 1 3 1.5e0 2;5"};
    std::string path = dir.write("s.txt", StationText("YY MM DD HH", {"1", "2"}, {"1", "2"}, {"1", "2"}, rows));
    StationFile f = r.Open(path);
    FindStationStart(f, Date(2000, 1, 1, 0), r.ctx);
    const int64_t end = DateKey(3000, 1, 1, 0, 0);
    ASSERT_TRUE(HandOutStationRecord(f, end, r.ctx));
    EXPECT_EQ(f.Values[1], 7);
    // With a bound of 9999 the missing mark is -10000, since -9999 would count as valid. Station 2
    // held 6 in the row before, so a value left standing would be noticed.
    EXPECT_EQ(f.Values[2], -10000);
    ASSERT_TRUE(HandOutStationRecord(f, end, r.ctx));  // a short row
    EXPECT_EQ(f.Values[1], 8);
    EXPECT_EQ(f.Values[2], -10000);
    ASSERT_TRUE(HandOutStationRecord(f, end, r.ctx));
    EXPECT_EQ(f.Values[1], 1.5);
    EXPECT_EQ(f.Values[2], -10000);
    const std::string console = r.out.console.str();
    EXPECT_NE(console.find("unreadable value \"abc\" in " + path + ", line 7, column 6"), std::string::npos) << console;
    EXPECT_NE(console.find("line 8 of " + path + " holds 1 of 2 values"), std::string::npos) << console;
    EXPECT_NE(console.find("unreadable value \"2;5\" in " + path + ", line 9, column 6"), std::string::npos);
}

// A number written with a decimal comma is a file in another number format, not a missing datum: the
// run ends naming file, line, column and the number with its decimal point, in the start row as in
// any later one. Tokens end at blanks and tabs only, so no comma separates two values: other text with
// a comma ("1,2,3", "12,") stays a missing value with its WARNING, as "NA" and "---" do.
TEST(StationRecords, DecimalCommaEndsTheRunOtherTextIsMissing) {
    // A token counts as a decimal comma number only if it has an optional sign, digits, one comma
    // and digits again. A missing digit on either side, a second comma, an additional point or an
    // exponent turns it into other text, which is merely missing.
    struct Case {
        const char* token;
        const char* point;  // null: a missing value
    } cases[] = {
        {"-3,64", "-3.64"}, {"3,5", "3.5"},   {"+0,25", "+0.25"}, {"1234,5", "1234.5"},
        {"NA", nullptr},    {"---", nullptr}, {"1,2,3", nullptr}, {"12,", nullptr},
        {",5", nullptr},    {"-,5", nullptr}, {"1.5,2", nullptr}, {"3,5e2", nullptr},
    };
    for (const Case& c : cases)
        for (bool startRow : {true, false}) {
            SCOPED_TRACE(std::string(c.token) + (startRow ? " in the start row" : " in a later row"));
            ScratchDir dir;
            Reader r(dir);
            const std::string v = c.token;
            std::vector<std::string> rows = {"2000 1 1 0 1 " + (startRow ? v : "2"), "2000 1 1 1 3 " + v};
            const std::string path =
                dir.write("s.txt", StationText("YY MM DD HH", {"1", "2"}, {"1", "2"}, {"1", "2"}, rows));
            StationFile f = r.Open(path);
            const std::string line = startRow ? "6" : "7";
            // Start row and later rows are converted by different calls, so both are wrapped into
            // one expression for the error check. The lambda returns nothing, as ASSERT_TRUE
            // needs, and a failed assertion leaves only the lambda.
            auto read = [&] {
                FindStationStart(f, Date(2000, 1, 1, 0), r.ctx);
                ASSERT_TRUE(HandOutStationRecord(f, DateKey(3000, 1, 1, 0, 0), r.ctx));
            };
            if (c.point) {
                EXPECT_MODEL_ERROR(read(), 49);
                const std::string message = "error in station file " + path + ", line " + line +
                                            ", column 6: value of station 2: \"" + v +
                                            "\" is not a number: the file needs a decimal point (" + c.point + ")";
                EXPECT_NE(r.out.console.str().find(message), std::string::npos) << r.out.console.str();
                continue;
            }
            read();
            // Station 1 holds 3 in the second row only, which proves that reading went on past the
            // text and that the good value beside it was kept.
            EXPECT_EQ(f.Values[1], 3);
            EXPECT_EQ(f.Values[2], -9999);
            EXPECT_NE(r.out.console.str().find("unreadable value \"" + v + "\" in " + path + ", line 7, column 6"),
                      std::string::npos)
                << r.out.console.str();
        }
}

TEST(StationRecords, WarningsStopAfterTheLimit) {
    ScratchDir dir;
    Reader r(dir);
    std::vector<std::string> rows = {"2000 1 1 0 1"};
    // Hours are carried over into days: h = 24 becomes day 2, hour 0, and h = 150 becomes day 7,
    // hour 6. The dates therefore rise strictly, and the run is not ended by the order check
    // before the warnings reach their limit.
    for (int h = 1; h <= 150; ++h) rows.push_back(Hourly(2000, 1, 1 + h / 24, h % 24, "x"));
    std::string path = dir.write("s.txt", StationText("YY MM DD HH", {"1"}, {"1"}, {"1"}, rows));
    StationFile f = r.Open(path);
    FindStationStart(f, Date(2000, 1, 1, 0), r.ctx);
    while (HandOutStationRecord(f, DateKey(3000, 1, 1, 0, 0), r.ctx)) EXPECT_EQ(f.Values[1], -9999);
    const std::string console = r.out.console.str();
    std::size_t count = 0;
    // The search text includes the opening quote, so the closing notice about "further unreadable
    // values" is not counted as one more warning.
    for (std::size_t p = console.find("unreadable value \""); p != std::string::npos;
         p = console.find("unreadable value \"", p + 1))
        ++count;
    EXPECT_EQ(count, static_cast<std::size_t>(kValueWarningLimit));
    EXPECT_NE(console.find("further unreadable values in " + path + " are not reported"), std::string::npos);
}

TEST(StationRecords, EndRowEndDateAndUnreadableDate) {
    ScratchDir dir;
    Reader r(dir);
    // Writes a file with one station and no minute column, so the cases below differ in their rows
    // alone.
    auto make = [&](const std::string& name, std::vector<std::string> rows) {
        return dir.write(name, StationText("YY MM DD HH", {"1"}, {"1"}, {"1"}, rows));
    };
    // an end row finishes the data even when text follows it
    StationFile f = r.Open(make("end.txt", {"2000 1 1 0 1", "2000 1 1 1 2", "0 0 0 0 0", "footer text"}));
    FindStationStart(f, Date(2000, 1, 1, 0), r.ctx);
    EXPECT_TRUE(HandOutStationRecord(f, DateKey(3000, 1, 1, 0, 0), r.ctx));
    EXPECT_FALSE(HandOutStationRecord(f, DateKey(3000, 1, 1, 0, 0), r.ctx));
    // An end row acts like the end of the file: the date is cleared to year 0 and the last value
    // stays. The footer behind it is not read as a date, which would have been fatal.
    EXPECT_EQ(f.Date.year, 0);
    EXPECT_EQ(f.Values[1], 2);

    // the record of the end date is the last one handed out
    StationFile g = r.Open(make("date.txt", {"2000 1 1 0 1", "2000 1 1 1 2", "2000 1 1 2 3"}));
    FindStationStart(g, Date(2000, 1, 1, 0), r.ctx);
    EXPECT_TRUE(HandOutStationRecord(g, DateKey(2000, 1, 1, 1, 0), r.ctx));
    // The end date limits the hand-out without finishing the file: the second call returns false,
    // yet the date still shows hour 1 instead of being cleared. The row of hour 2 is not handed
    // out.
    EXPECT_FALSE(HandOutStationRecord(g, DateKey(2000, 1, 1, 1, 0), r.ctx));
    EXPECT_EQ(g.Date.hour, 1);

    // a row without readable date cannot be placed in time
    StationFile h = r.Open(make("bad.txt", {"2000 1 1 0 1", "2000 1 x 1 2"}));
    FindStationStart(h, Date(2000, 1, 1, 0), r.ctx);
    EXPECT_MODEL_ERROR(HandOutStationRecord(h, DateKey(3000, 1, 1, 0, 0), r.ctx), 49);

    // a year whose date could not be ordered is no date either
    StationFile big = r.Open(make("big.txt", {"2000 1 1 0 1", "99999999999 1 1 1 2"}));
    FindStationStart(big, Date(2000, 1, 1, 0), r.ctx);
    EXPECT_MODEL_ERROR(HandOutStationRecord(big, DateKey(3000, 1, 1, 0, 0), r.ctx), 49);

    // the last row without line end, rows behind blank lines
    std::string text = StationText("YY MM DD HH", {"1"}, {"1"}, {"1"}, {"2000 1 1 0 1", "", "  ", "2000 1 1 1 2"});
    // Appended without a line end, so the last row is closed by the end of the file alone. It must
    // still be handed out as a full record before the next call reports the end.
    text += "2000 1 1 2 3";
    StationFile k = r.Open(dir.write("noend.txt", text));
    FindStationStart(k, Date(2000, 1, 1, 0), r.ctx);
    ASSERT_TRUE(HandOutStationRecord(k, DateKey(3000, 1, 1, 0, 0), r.ctx));
    EXPECT_EQ(k.Values[1], 2);
    ASSERT_TRUE(HandOutStationRecord(k, DateKey(3000, 1, 1, 0, 0), r.ctx));
    EXPECT_EQ(k.Values[1], 3);
    EXPECT_FALSE(HandOutStationRecord(k, DateKey(3000, 1, 1, 0, 0), r.ctx));
}

TEST(StationRecords, FourHundredStationsReadInBlocksOf645) {
    ScratchDir dir;
    Reader r(dir);
    const int n = 400;
    // 400 stations need 401 * 8 + 40 = 3248 bytes per record, and 2097152 / 3248 rounds down to
    // 645. Without stations 48 bytes remain, so the capacity stays finite.
    EXPECT_EQ(StationBlockCapacity(n), 645);
    EXPECT_EQ(StationBlockCapacity(0), 2097152 / 48);
    std::vector<std::string> names(n, "1");
    std::vector<std::string> rows;
    const int hours = 1400;
    for (int i = 0; i < hours; ++i) {
        std::string values = std::to_string(i);
        for (int k = 2; k <= n; ++k) values += " " + std::to_string(k);
        // 744 is the number of hours in January: row 743 is 31 January 23 h and row 744 is 1
        // February 0 h. The last row, 1399, falls on 28 February, so two months are enough.
        rows.push_back(Hourly(2000, 1 + i / 744, 1 + (i % 744) / 24, i % 24, values));
    }
    StationFile f = r.Open(dir.write("s.txt", StationText("YY MM DD HH", names, names, names, rows)));
    FindStationStart(f, Date(2000, 1, 1, 0), r.ctx);
    for (int i = 1; i < hours; ++i) {
        ASSERT_TRUE(HandOutStationRecord(f, DateKey(3000, 1, 1, 0, 0), r.ctx)) << i;
        // Station 1 carries the row number, so a record lost or repeated where two blocks meet
        // shows at once. The last station shows that the row was read to its full width.
        ASSERT_EQ(f.Values[1], i);
        ASSERT_EQ(f.Values[n], n);
        // The start row was loaded by FindStationStart and is not part of a block, so the first
        // block holds rows 1 to 645 and this is its last record.
        if (i == 645) {
            EXPECT_EQ(f.BlockSize, 645);
        }
        if (i == 646) {
            // Cursor points to the record that comes next: after the first record of the new block
            // has been handed out it stands at 2.
            EXPECT_EQ(f.Cursor, 2);  // a second block began with this record
        }
    }
    EXPECT_FALSE(HandOutStationRecord(f, DateKey(3000, 1, 1, 0, 0), r.ctx));
    // Two full blocks cover rows 1 to 1290. Rows 1291 to 1399 are 109 records, and the record
    // without a date that marks the end brings the last block to 110.
    EXPECT_EQ(f.BlockSize, 1400 - 1 - 2 * 645 + 1);  // the rest and the record without date
}

TEST(StationRecords, AllEqualFlag) {
    const double bound = 9998;
    // Slot 0 is filled but must not take part: {0, 3} has the single station value 3 and counts as
    // equal. Missing values are passed over, so a record without a valid value is equal too, while
    // -9998 and 9998 both lie within the bound and differ.
    struct Case {
        std::vector<double> v;
        bool equal;
    } cases[] = {
        {{0, 0.0, 0.0, -9999}, true},
        {{0, 0.0, 0.1}, false},
        {{0, -9999, -9999}, true},  // no valid value
        {{0, 3}, true},
        {{0, -9998, 9998}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(AllValidEqual(c.v.data(), static_cast<int>(c.v.size()) - 1, bound), c.equal);
}

TEST(StationRecords, RewindHandsOutTheStartRowAgain) {
    ScratchDir dir;
    Reader r(dir);
    StationFile f = r.Open(dir.write(
        "s.txt", StationText("YY MM DD HH", {"1"}, {"1"}, {"1"}, {"2000 1 1 0 1", "2000 1 1 1 2", "2000 1 1 2 3"})));
    // The start is the second row, so a rewind that went back to the first row of the file would
    // be noticed by the value 1.
    FindStationStart(f, Date(2000, 1, 1, 1), r.ctx);
    while (HandOutStationRecord(f, DateKey(3000, 1, 1, 0, 0), r.ctx)) {
    }
    // After the rewind the start row comes with the next hand-out. After FindStationStart, in
    // contrast, it is already loaded and the next hand-out brings the row behind it. A caller that
    // rewinds must therefore fetch a record before using the values.
    RewindStationFile(f, Date(2000, 1, 1, 1));
    ASSERT_TRUE(HandOutStationRecord(f, DateKey(3000, 1, 1, 0, 0), r.ctx));
    EXPECT_EQ(f.Date.hour, 1);
    EXPECT_EQ(f.Values[1], 2);
}

TEST(StationRecords, LineEndsWithCarriageReturns) {
    ScratchDir dir;
    Reader r(dir);
    std::string text =
        "free\r\nYY MM DD HH 500 600\r\nYY MM DD HH 1 2\r\nYY MM DD HH 3 4\r\nnames\r\n"
        "2000 1 1 0 1.5 2.5\r\n2000 1 1 1 3.5 4.5\r\n";
    StationFile f = r.Open(dir.write("crlf.txt", text));
    ASSERT_EQ(f.StationCount, 2);
    EXPECT_EQ(f.Y[2], 4);
    FindStationStart(f, Date(2000, 1, 1, 0), r.ctx);
    // The last station of each line is the one next to the carriage return, so it is the one
    // checked. A return left attached to the number would make it unreadable and raise a warning.
    EXPECT_EQ(f.Values[2], 2.5);
    ASSERT_TRUE(HandOutStationRecord(f, DateKey(3000, 1, 1, 0, 0), r.ctx));
    EXPECT_EQ(f.Values[2], 4.5);
    EXPECT_EQ(r.out.console.str().find("WARNING"), std::string::npos);
}

TEST(StationRecords, BadRowDatesAreFatalAndGapsWarned) {
    struct Case {
        const char* what;
        std::vector<std::string> rows;  // the first is the start row (1.1.2000 00:00)
        int code;                       // 0: read to the end
        const char* message;
    } cases[] = {
        {"month 13", {"2000 1 1 0 1", "2000 13 1 1 2"}, 49, "no calendar date in line 7 of "},
        {"30 February", {"2000 1 1 0 1", "2000 2 30 1 2"}, 49, "no calendar date in line 7 of "},
        {"29 February of a common year", {"2001 1 1 0 1", "2001 2 29 1 2"}, 49, "no calendar date in line 7 of "},
        {"hour 25", {"2000 1 1 0 1", "2000 1 1 25 2"}, 49, "no calendar date in line 7 of "},
        {"day 0", {"2000 1 1 0 1", "2000 1 0 1 2"}, 49, "no calendar date in line 7 of "},
        {"repeated row", {"2000 1 1 0 1", "2000 1 1 1 2", "2000 1 1 1 3"}, 49,
         "date 1.1.2000 01:00 in line 8 of "},
        {"row going back", {"2000 1 1 0 1", "2000 1 1 2 2", "2000 1 1 1 3"}, 49,
         "is not later than the date 1.1.2000 02:00 of the row before"},
        {"hour 24 repeats the next day's hour 0", {"2000 1 1 0 1", "2000 1 1 24 2", "2000 1 2 0 3"}, 49,
         "date 2.1.2000 00:00 in line 8 of "},
        {"gap of two steps", {"2000 1 1 0 1", "2000 1 1 1 2", "2000 1 1 3 3"}, 0,
         "gap in PATH, line 8: 1.1.2000 03:00 follows 1.1.2000 01:00, more than one step of 60 minutes"},
        {"the end row is no date", {"2000 1 1 0 1", "2000 1 1 1 2", "0 0 0 0 0"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        Reader r(dir);
        // The gap check needs the expected step. From 01:00 to 03:00 are 120 minutes, more than
        // one step of 60, which brings a warning but lets the run go on.
        r.ctx.StepMinutes = 60;
        const std::string path = dir.write("s.txt", StationText("YY MM DD HH", {"1"}, {"1"}, {"1"}, c.rows));
        StationFile f = r.Open(path);
        // The start date is taken from the first row of the case because not all cases begin in
        // the same year: the one about 29 February needs a common year and starts in 2001.
        std::istringstream first(c.rows.front());
        int64_t y = 0, m = 0, d = 0, h = 0;
        first >> y >> m >> d >> h;
        FindStationStart(f, Date(y, m, d, h), r.ctx);
        int code = 0;
        // Some cases are fatal and others are read to the end, so the error is caught here and its
        // code compared; 0 stands for no error. FindStationStart stays outside, since the start
        // row is valid in each case and a failure there would be another fault.
        try {
            while (HandOutStationRecord(f, DateKey(3000, 1, 1, 0, 0), r.ctx)) {
            }
        } catch (const ModelError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code);
        std::string message = c.message;
        // The scratch path is known only at run time, so the messages carry PATH in its place. An
        // empty message is found in any text and therefore demands nothing of the console.
        const std::size_t at = message.find("PATH");
        if (at != std::string::npos) message.replace(at, 4, path);
        const std::string console = r.out.console.str();
        EXPECT_NE(console.find(message), std::string::npos) << console;
        const std::string diag = r.out.CloseAndRead();
        // Level 0 has to appear in the diagnostics exactly when the run ended with an error. A gap
        // or an end row must not leave such an entry.
        EXPECT_EQ(diag.find("level=\"0\"") != std::string::npos, c.code != 0) << "FATAL only for a bad date";
    }
}

TEST(StationRecords, RecordFollowsLooksAheadWithoutHandingOut) {
    ScratchDir dir;
    Reader r(dir);
    StationFile f = r.Open(
        dir.write("s.txt", StationText("YY MM DD HH", {"1"}, {"1"}, {"1"}, {"2000 1 1 0 1", "2000 1 1 1 2"})));
    // Set after Open, which computes the capacity from the station count, and before the first row
    // is read.
    f.BlockCapacity = 1;  // the look-ahead reads a block of its own
    FindStationStart(f, Date(2000, 1, 1, 0), r.ctx);
    EXPECT_TRUE(StationRecordFollows(f, r.ctx));
    EXPECT_EQ(f.Values[1], 1) << "the record in use is unchanged";
    ASSERT_TRUE(HandOutStationRecord(f, DateKey(3000, 1, 1, 0, 0), r.ctx));
    EXPECT_EQ(f.Values[1], 2);
    // At the end of the data the look-ahead only answers the question. The date keeps hour 1 and
    // is not cleared to year 0, as a hand-out at this point would do.
    EXPECT_FALSE(StationRecordFollows(f, r.ctx));
    EXPECT_FALSE(StationRecordFollows(f, r.ctx)) << "asking again changes nothing";
    EXPECT_EQ(f.Date.hour, 1);
    // after a rewind the start row is there again, without a complaint about its order
    RewindStationFile(f, Date(2000, 1, 1, 0));
    // The date handed out last was 01:00 and the start row is 00:00. The rewind must also reset
    // the date that the order check compares with, or this row would be refused as going back in
    // time.
    ASSERT_TRUE(HandOutStationRecord(f, DateKey(3000, 1, 1, 0, 0), r.ctx));
    EXPECT_EQ(f.Values[1], 1);
    EXPECT_TRUE(StationRecordFollows(f, r.ctx));
}

TEST(StationHeader, ValuesThatAreNoPlaceAndMismatchedLinesAreFatal) {
    struct Case {
        const char* what;
        std::string text;
        const char* message;           // empty: read
        const char* unsaid = nullptr;  // a wrong line or number the message must not name
    } cases[] = {
        {"x line short by one", "t\nYY MM DD HH 500 600 700\nYY MM DD HH 1 2\nYY MM DD HH 1 2 3\nnames\n",
         "line 3 of PATH holds 2 x values of the 3 stations of line 2"},
        {"y line without stations", "t\nYY MM DD HH 500 600\nYY MM DD HH 1 2\nYY MM DD HH\nnames\n",
         "line 4 of PATH holds 0 y values of the 2 stations of line 2"},
        {"no station column", "t\nYY MM DD HH\nYY MM DD HH\nYY MM DD HH\nnames\n", "no station column in line 2 of PATH"},
        // an altitude missing from line 2 would give every later station its neighbour's place
        {"more x values than stations", "t\nYY MM DD HH 500\nYY MM DD HH 1 2\nYY MM DD HH 3\nnames\n",
         "line 3 of PATH holds more x values than the 1 stations of line 2"},
        {"more y values than stations", "t\nYY MM DD HH 500\nYY MM DD HH 1\nYY MM DD HH 3 4\nnames\n",
         "line 4 of PATH holds more y values than the 1 stations of line 2 (2)"},
        // line 2 differs where lines 3 and 4 agree: it is named with both counts, before any of its values
        // is read (a number split by a blank is two numbers, neither the one meant)
        {"an altitude split by a blank", "t\nYY MM DD HH 500 1 424,8\nYY MM DD HH 1 2\nYY MM DD HH 3 4\nnames\n",
         "line 2 of PATH holds 3 altitudes, but lines 3 and 4 hold the x and y of 2 stations: one altitude per "
         "station, a number without blanks in it",
         "424.8"},
        {"an altitude missing from line 2", "t\nYY MM DD HH 500\nYY MM DD HH 1 2\nYY MM DD HH 3 4\nnames\n",
         "line 2 of PATH holds 1 altitude, but lines 3 and 4 hold the x and y of 2 stations: one altitude per station",
         "line 3"},
        {"an empty altitude field", "t\nYY\tMM\tDD\tHH\t\t600\t700\nYY\tMM\tDD\tHH\t1\t2\t3\nYY\tMM\tDD\tHH\t4\t5\t6\n",
         "line 2 of PATH holds 2 altitudes, but lines 3 and 4 hold the x and y of 3 stations: one altitude per "
         "station; the altitude field of station 1 is empty (two tabs in a row)"},
        {"empty altitude fields, tabs behind the last",
         "t\nYY\tMM\tDD\tHH\t500\t\t\t\t\nYY\tMM\tDD\tHH\t1\t2\t3\nYY\tMM\tDD\tHH\t4\t5\t6\n",
         "line 2 of PATH holds 1 altitude, but lines 3 and 4 hold the x and y of 3 stations: one altitude per "
         "station\n"},
        {"empty altitude fields among blanks",
         "t\nYY MM DD HH\t\t600 700\t\nYY MM DD HH 1 2 3 4\nYY MM DD HH 4 5 6 7\n",
         "line 2 of PATH holds 2 altitudes, but lines 3 and 4 hold the x and y of 4 stations: one altitude per "
         "station\n"},
        {"an x split by a blank", "t\nYY MM DD HH 500 600\nYY MM DD HH 1 424,8 2\nYY MM DD HH 3 4\nnames\n",
         "line 3 of PATH holds more x values than the 2 stations of line 2 (3)", "424.8"},
        {"a title of other letters", "t\nYY MM DD JJ 500 600\nYY MM DD HH 1 2\nYY MM DD HH 3 4\nnames\n",
         "line 2 of PATH: its field 4 \"JJ\" is no date title (made of the letters Y, M, D and H): 3 stations behind "
         "its titles, but 2 altitudes behind its first 4 fields (the date titles)"},
        {"a title missing", "t\nYY MM DD 500 600\nYY MM DD HH 1 2\nYY MM DD HH 3 4\nnames\n",
         "line 2 of PATH: its field 4 \"500\" is no date title"},
        {"two titles in one field, and a minute column", "t\nYYMM DD HH mm 500 600\nYY MM DD HH mm 1 2\n",
         "line 2 of PATH: its field 4 \"mm\" is no date title (made of the letters Y, M, D and H): 2 stations behind "
         "its titles, but 1 altitude behind its first 5 fields (the date titles, \"mm\")"},
        // a value that is not a finite number names file, line and station
        {"altitude nan", "t\nYY MM DD HH 500 nan\nYY MM DD HH 1 2\nYY MM DD HH 3 4\nnames\n",
         "station file PATH, line 2, station 2: altitude (methods 1 to 9) = nan is not a finite number"},
        {"x infinite", "t\nYY MM DD HH 500\nYY MM DD HH -inf\nYY MM DD HH 3\nnames\n",
         "station file PATH, line 3, station 1: x = -inf is not a finite number"},
        {"y beyond a double", "t\nYY MM DD HH 500\nYY MM DD HH 1\nYY MM DD HH 1e999\nnames\n",
         "line 4, station 1: y = inf is not a finite number"},
        // coordinates and altitudes below 0 are places like any other
        {"values below 0", "t\nYY MM DD HH -430\nYY MM DD HH 1\nYY MM DD HH 3\nnames\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        Reader r(dir);
        const std::string path = dir.write("s.txt", c.text);
        StationFile f;
        f.FileName = path;
        std::string message = c.message;
        // An empty message marks the case that must be read. Its altitude of -430 lies below sea
        // level and has to arrive unchanged.
        if (message.empty()) {
            AnalyseStationHeader(f, r.ctx);
            EXPECT_EQ(f.X[1], 1);
            EXPECT_EQ(f.Y[1], 3);
            EXPECT_EQ(f.Altitude[1], -430);
            continue;
        }
        if (message.find("PATH") != std::string::npos) message.replace(message.find("PATH"), 4, path);
        EXPECT_MODEL_ERROR(AnalyseStationHeader(f, r.ctx), 49);
        // A message ending in a line break also fixes where the text stops. The cases with several
        // empty fields, or with blanks among the tabs, must not add the hint at a certain station,
        // because the empty field cannot be assigned to one there.
        EXPECT_NE(r.out.console.str().find(message), std::string::npos) << r.out.console.str();
        if (c.unsaid) {
            // For an altitude split by a blank, "1 424,8" is read as two fields, so proposing
            // 424.8 as the number meant would be misleading. The text must not appear anywhere in
            // the output.
            EXPECT_EQ(r.out.console.str().find(c.unsaid), std::string::npos) << r.out.console.str();
        }
    }
}

// -9999, the mark of an altitude not given, or any altitude below the lowest shores: the elevation
// regression and the lapse-rate methods would carry it into every cell, so there it ends the run naming
// file, line and station; methods that do not use altitudes take it with one WARNING per file.
TEST(StationHeader, AltitudesBelowTheLowestShores) {
    // The bound itself belongs to the range: -500 is accepted and -501 is refused. The same
    // altitudes, 500 and twice -9999, are run with both settings of the flag, ending in an error
    // at station 2 in one case and in a single warning that counts both values in the other.
    struct Case {
        const char* what;
        const char* altitudes;
        bool used;
        int code;             // 0: read
        std::string message;  // the FATAL, or the one WARNING (empty: none)
    } cases[] = {
        {"-9999 where the method uses altitudes", "500 -9999 -9999", true, 49,
         "station file PATH, line 2, station 2: altitude = -9999 m is outside its range [-500, inf) m: it must not "
         "be below -500"},
        {"-501 where the method uses altitudes", "-501", true, 49, "station 1: altitude = -501 m is outside"},
        {"the Dead Sea and Everest", "-430 -500 8849", true, 0, ""},
        {"-9999 where the method does not use altitudes", "500 -9999 -9999", false, 0,
         "station file PATH, line 2, station 2: altitude (methods 1 to 9) = -9999 m is outside the range a basin "
         "holds, [-500, inf) m: is its unit right? (the first of 2 such values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        Reader r(dir);
        r.ctx.AltitudesUsed = c.used;
        std::vector<std::string> alt, xy;
        std::istringstream in(c.altitudes);
        // Each altitude gets an x and a y, so the three header lines hold equally many values.
        // Otherwise the count check would end the run before the range of the altitudes is looked
        // at.
        for (std::string a; in >> a;) alt.push_back(a), xy.push_back("1");
        const std::string path = dir.write("s.txt", StationText("YY MM DD HH", alt, xy, xy, {}));
        StationFile f;
        f.FileName = path;
        std::string message = c.message;
        if (message.find("PATH") != std::string::npos) message.replace(message.find("PATH"), 4, path);
        // Runs the header analysis with or without an expected error and returns the console text
        // afterwards, so that both outcomes share the checks below.
        const std::string console = [&] {
            if (c.code) {
                EXPECT_MODEL_ERROR(AnalyseStationHeader(f, r.ctx), c.code);
            } else {
                AnalyseStationHeader(f, r.ctx);
            }
            return r.out.console.str();
        }();
        if (message.empty())
            EXPECT_EQ(console.find("outside"), std::string::npos) << console;
        else
            EXPECT_NE(console.find(message), std::string::npos) << message << "\n" << console;
        if (c.code == 0) {
            // Two altitudes of one file lie outside the range, but the word may occur only once:
            // the warning names the first and gives the number of such values instead of repeating
            // itself.
            std::size_t warnings = 0;
            for (std::size_t p = console.find("outside"); p != std::string::npos; p = console.find("outside", p + 1))
                ++warnings;
            EXPECT_LE(warnings, 1u) << console;
        }
    }
}

// A head value written in another number format was read as its first digits (1.424 m for "1.424,8", a
// station 609 km away for "609.650,0"): it ends the run naming file, line, station, the text and the number
// meant. A value that is no number at all is 0 with a WARNING, but where the method computes with it (the
// altitudes of the elevation regression and the lapse rates, the coordinates of every station method) it
// ends the run too.
TEST(StationHeader, ValuesInAnotherNumberFormat) {
    // Where point and comma both occur, the last one is the decimal sign and the other separates
    // thousands: "1.424,8" means 1424.8. A comma that occurs twice can only separate thousands, so
    // "5,300,500" means 5300500. These cases fail even with both flags off, whereas text such as
    // "NA" fails only if the method computes with that value.
    struct Case {
        const char* what;
        int line;  // 2 altitude, 3 x, 4 y
        const char* token;
        bool altitudesUsed, coordinatesUsed;
        int code;             // 0: read
        std::string message;  // the FATAL, or the WARNING
    } cases[] = {
        {"altitude with a thousands point and a decimal comma", 2, "1.424,8", false, false, 49,
         "error in station file PATH, line 2, station 2: altitude \"1.424,8\" is not a number: the file needs a "
         "decimal point, without thousands separators or a unit (1424.8)"},
        {"x with a thousands point", 3, "609.650,0", true, true, 49,
         "error in station file PATH, line 3, station 2: x \"609.650,0\" is not a number: the file needs a decimal "
         "point, without thousands separators or a unit (609650.0)"},
        {"y with English thousands commas", 4, "5,300,500", false, false, 49,
         "line 4, station 2: y \"5,300,500\" is not a number: the file needs a decimal point, without thousands "
         "separators or a unit (5300500)"},
        {"altitude with a unit", 2, "650m", true, true, 49, "altitude \"650m\" is not a number"},
        {"altitude with thousands apostrophes", 2, "1'424.8", false, false, 49,
         "line 2, station 2: altitude \"1'424.8\" is not a number: the file needs a decimal point, without thousands "
         "separators or a unit (1424.8)"},
        // 1.424 or 1424: no number is named
        {"altitude whose number is in doubt", 2, "1,424", false, false, 49,
         "line 2, station 2: altitude \"1,424\" is not a number: the file needs a decimal point, without thousands "
         "separators or a unit\n"},
        {"altitude no number where the method uses altitudes", 2, "NA", true, true, 49,
         "error in station file PATH, line 2, station 2: altitude \"NA\" is no number, and interpolation method 10 "
         "of [temperature] computes with it"},
        {"x no number where the method uses coordinates", 3, "---", false, true, 49,
         "error in station file PATH, line 3, station 2: x \"---\" is no number, and interpolation method 10 of "
         "[temperature] computes with it"},
        {"altitude no number where only coordinates are used", 2, "NA", false, true, 0,
         "altitude of station 2 in PATH, line 2 is no number (\"NA\"): 0 is used"},
        {"y no number in a grid list's head", 4, "none", false, false, 0,
         "y of station 2 in PATH, line 4 is no number (\"none\"): 0 is used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        Reader r(dir);
        r.ctx.AltitudesUsed = c.altitudesUsed;
        r.ctx.CoordinatesUsed = c.coordinatesUsed;
        // Only the error text depends on this number here; whether altitudes and coordinates are
        // needed is told by the two flags, not derived from the method.
        r.ctx.Method = 10;
        std::vector<std::vector<std::string>> head = {{"500", "650"}, {"3500000", "3501000"}, {"5300000", "5300500"}};
        head[static_cast<std::size_t>(c.line - 2)][1] = c.token;
        const std::string path = dir.write("s.txt", StationText("YY MM DD HH", head[0], head[1], head[2], {}));
        StationFile f;
        f.FileName = path;
        std::string message = c.message;
        if (message.find("PATH") != std::string::npos) message.replace(message.find("PATH"), 4, path);
        if (c.code) {
            EXPECT_MODEL_ERROR(AnalyseStationHeader(f, r.ctx), c.code);
        } else {
            AnalyseStationHeader(f, r.ctx);
            // Picks the table that belongs to the damaged line, in the same order as the head:
            // altitude, x, y. The text has become 0 there, and the altitude of station 1 is
            // untouched in each case that can be read.
            const std::vector<double>& table = c.line == 2 ? f.Altitude : (c.line == 3 ? f.X : f.Y);
            EXPECT_EQ(table[2], 0);
            EXPECT_EQ(f.Altitude[1], 500);
        }
        EXPECT_NE(r.out.console.str().find(message), std::string::npos) << message << "\n" << r.out.console.str();
    }
}
