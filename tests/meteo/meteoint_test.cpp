/*
 * Tests meteointerpol, the class behind one meteorological input, from reading its control file
 * section to the release of its grids. The tests write data files and a control file into a Basin,
 * construct the input and compare its section values, date, registry entries or messages.
 * Table-driven tests give each case a fresh Basin, so that no file or registry entry carries over.
 * A failing construction leaves its code in the status argument and also throws a ModelError. The
 * stepping tests use data whose values tell their hour, so that a row read out of turn shows at
 * once.
 */
#include "meteo/meteoint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "tests/meteo/meteo_fixture.h"

using namespace meteotest;

namespace {

// With the corner at 3500000, 5300000 and cells of 1000, the stations lie in the middle of two
// opposite corner cells of the 2 by 3 grid: 500 and 2500 from the left edge, 1500 and 500 from the
// lower one.
const std::vector<double> kAlt = {500, 600};
const std::vector<double> kX = {3500500, 3502500};
const std::vector<double> kY = {5301500, 5300500};

// Two stations, hourly from 31.12.1999 22 h to 1.1.2000 5 h; station k holds 10 k + hours since 22 h.
std::vector<std::string> TwoStationRows(int hours = 8, int base = 0) {
    std::vector<std::string> rows;
    for (int i = 0; i < hours; ++i) {
        // Hours from 24 on belong to 1.1.2000: i = 2 gives h = 24, the row of 0 h with 12 and 22.
        // At hour n of that day station 1 therefore holds 12 + n, which the stepping tests use.
        // More than 26 rows would run past hour 23 of that day.
        const int h = 22 + i;
        std::string row = h < 24 ? "1999 12 31 " + std::to_string(h) : "2000 1 1 " + std::to_string(h - 24);
        row += " " + std::to_string(base + 10 + i) + " " + std::to_string(base + 20 + i);
        rows.push_back(row);
    }
    return rows;
}

std::string TwoStationFile(int hours = 8, int base = 0) {
    return StationFileText("YY MM DD HH", kAlt, kX, kY, TwoStationRows(hours, base));
}

// A text regression file with hourly rows from 1.1.2000 0 h; the first intercept is 100 + hour.
std::string RegressionText(int hours) {
    // Each row has four date columns and eleven parameters. Only the first parameter changes with
    // the hour; the others hold their own column number, so a shifted column shows in the value,
    // as 11 does for the last one.
    std::string t = "jr mo regression\n";
    for (int h = 0; h < hours; ++h) {
        t += "2000 1 1 " + std::to_string(h) + " " + std::to_string(100 + h);
        for (int k = 2; k <= 11; ++k) t += " " + std::to_string(k);
        t += "\n";
    }
    return t;
}

std::string GridList(const std::vector<std::string>& names) {
    std::vector<std::string> rows;
    for (std::size_t h = 0; h < names.size(); ++h) rows.push_back("2000 1 1 " + std::to_string(h) + " " + names[h]);
    // A grid list has the form of a station file with one station, whose values are grid names.
    // The altitude place carries the cell size 1000, and x and y carry the corner of the grids.
    return StationFileText("YY MM DD HH", {1000}, {3490000}, {5290000}, rows);
}

ModelDate DateOf(const meteointerpol& m) {
    ModelDate d;
    // GetDate fills its arguments from the minute up to the year, the reverse of the order Date
    // takes.
    m.GetDate(d.minute, d.hour, d.day, d.month, d.year);
    return d;
}

// Compares field by field, so that a failure shows which part of the date is off, and adds the
// input's name for the tests that step several inputs at once.
void ExpectDate(const meteointerpol& m, int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi = 0) {
    ModelDate x = DateOf(m);
    EXPECT_EQ(x.year, y) << m.GetName();
    EXPECT_EQ(x.month, mo) << m.GetName();
    EXPECT_EQ(x.day, d) << m.GetName();
    EXPECT_EQ(x.hour, h) << m.GetName();
    EXPECT_EQ(x.minute, mi) << m.GetName();
}

// Really closes the descriptor before it reports failure; otherwise the test would leave the file
// open.
int CloseThenFail(int fd) {
    ::close(fd);
    return -1;
}

}  // namespace

// Follows one input through construction, registration and release, then adds a second one to see
// that the entries of the two stay apart.
TEST(MeteoInput, StationInputRegistersItsResultGridAndStartsOnTheStartRow) {
    Basin b;
    std::string stations = b.Write("stations.txt", TwoStationFile());
    b.Control({MakeSection("temperature", "1", stations)});
    auto m = b.Make();
    ASSERT_EQ(m->GetResultIndex(), 6);  // the first free entry
    const GridRegistryEntry& e = b.registry[6];
    EXPECT_EQ(*e.Name, "temperature");
    EXPECT_EQ(*e.FileName, "temperature.asc");
    EXPECT_EQ(e.Grid, m->GetResultGrid());
    // No step has been interpolated yet, so each cell still holds the nodata value of the
    // settings.
    for (int r = 1; r <= Basin::kRows; ++r)
        for (int c = 1; c <= Basin::kCols; ++c) EXPECT_EQ(m->GetResultGrid()[r][c], -9999);
    ExpectDate(*m, 2000, 1, 1, 0);
    // The file begins at 22 h of the day before, so the constructor has to pass over two rows to
    // reach the start date: the third row holds 10 + 2 and 20 + 2.
    EXPECT_EQ(m->GetStationFile(0).Values[1], 12);
    EXPECT_EQ(m->GetStationFile(0).Values[2], 22);
    EXPECT_EQ(m->IsFinished(), 0);
    // 50000 * 50000 = 2.5e9. The description below still has to show the distance as written,
    // 50000.
    EXPECT_EQ(m->GetSection().MaxDistance, 2.5e9);  // squared for the weight 2
    EXPECT_EQ(m->GetDescription(), "temperature interpolated with idw from " + stations +
                                       ", zones from zones.asc, weighting =  2.0,  maxentf =    50000, control file " +
                                       b.controlFile + ", additional columns: 0");
    EXPECT_NE(b.Console().find("initializing interpolator for temperature"), std::string::npos);

    // a second input takes the next free entry; the release frees it again
    b.Control({MakeSection("temperature", "1", stations), MakeSection("wind", "4", stations)});
    // The first input is still alive and keeps entry 6, so the new one has to go to 7.
    auto w = b.Make("wind");
    EXPECT_EQ(w->GetResultIndex(), 7);
    // The release is called by hand because the registry has to be checked while the Basin and the
    // first input still exist.
    w->DeleteModule();
    EXPECT_TRUE(b.registry[7].IsFree());
    EXPECT_NE(b.Console().find("deleting interpolator for wind"), std::string::npos);
    // Releasing the second input must leave the entry of the first one alone.
    EXPECT_EQ(*b.registry[6].Name, "temperature");
}

// A requested index is only a wish: if the entry is taken, the input moves to the first free one
// and still reports success.
TEST(MeteoInput, OccupiedResultIndexGivesAFreeEntry) {
    Basin b;
    b.Control({MakeSection("temperature", "1", b.Write("stations.txt", TwoStationFile()))});
    int status = -1;
    auto m = b.Make("temperature", status, 3);  // entry 3 holds "RelCellArea"
    EXPECT_EQ(status, 0);
    EXPECT_EQ(m->GetResultIndex(), 6);
    EXPECT_EQ(*b.registry[3].Name, "RelCellArea");
}

// Each case edits a valid section and looks at what the constructor stored. The check gets the
// input as well as its section, since the missing value is asked from the input itself.
TEST(MeteoInput, SectionValues) {
    struct Case {
        const char* what;
        std::function<void(InputSection&)> edit;
        std::function<void(const MeteoSection&, const meteointerpol&)> check;
    } cases[] = {
        {"method 12, lapse rate only",
         [](InputSection& s) {
             s.method = "12";
             s.methodLines = {"-0.0065"};
         },
         [](const MeteoSection& s, const meteointerpol&) {
             // One value is enough for method 12. The two heights and rates that are not given
             // become -9999, and without the word P-type the flag stays 0.
             EXPECT_EQ(s.LapseRate, -0.0065);
             EXPECT_EQ(s.InversionHeight, -9999);
             EXPECT_EQ(s.FixedUpperLapseRate, -9999);
             EXPECT_EQ(s.PType, 0);
         }},
        {"method 12, all parameters",
         [](InputSection& s) {
             s.method = "12";
             // The four items share one line: lapse rate, inversion height, upper lapse rate and
             // the optional word that sets PType.
             s.methodLines = {"-0.0065 1500 -0.003 P-type"};
         },
         [](const MeteoSection& s, const meteointerpol&) {
             EXPECT_EQ(s.InversionHeight, 1500);
             EXPECT_EQ(s.FixedUpperLapseRate, -0.003);
             EXPECT_EQ(s.PType, 1);
         }},
        {"method 10, five parameters",
         [](InputSection& s) {
             s.method = "10";
             // The order is lower inversion, upper inversion, tolerance, overlap and cluster
             // range. The sixth value, a lapse rate, may be left out and is then -9999.
             s.methodLines = {"300 1500 200 1 100"};
         },
         [](const MeteoSection& s, const meteointerpol&) {
             EXPECT_EQ(s.LowerInversion, 300);
             EXPECT_EQ(s.InversionHeight, 1500);
             EXPECT_EQ(s.Overlap, 1);
             EXPECT_EQ(s.ClusterRange, 100);
             EXPECT_EQ(s.LapseRate, -9999);
         }},
        // the overlap, codes and the method are whole numbers however written
        {"whole numbers written with a point or an exponent",
         [](InputSection& s) {
             s.method = "1e1";
             s.methodLines = {"300 1500 200 1.0 100"};
             // 1.1e1 is 11, a whole number although it is written with a point and an exponent.
             // The same holds for 1e1 as the method and 1.0 as the overlap, and a leading plus
             // sign is accepted as well.
             s.writeCode = "1.1e1";
             s.statistic = "t.sta +2001";
         },
         [](const MeteoSection& s, const meteointerpol&) {
             EXPECT_EQ(s.Method, 10);
             EXPECT_EQ(s.Overlap, 1);
             EXPECT_EQ(s.WriteCode, 11);
             EXPECT_EQ(s.StatisticCode, 2001);
         }},
        {"method 11, six parameters",
         [](InputSection& s) {
             s.method = "11";
             // The sixth number is the lapse rate; the word behind it must not disturb the
             // reading.
             s.methodLines = {"300 1500 200 0 100 -0.0065 comment"};
         },
         [](const MeteoSection& s, const meteointerpol&) { EXPECT_EQ(s.LapseRate, -0.0065); }},
        {"weight not exactly 2", [](InputSection& s) { s.idwWeight = "2.0004"; },
         [](const MeteoSection& s, const meteointerpol&) { EXPECT_EQ(s.MaxDistance, 50000); }},
        {"slope in radians", [](InputSection& s) { s.slope = "45"; },
         [](const MeteoSection& s, const meteointerpol&) {
             // The factor differs from pi / 180 in the 15th decimal. EXPECT_DOUBLE_EQ allows only
             // four units in the last place, so a conversion with a more exact pi would fail here.
             EXPECT_DOUBLE_EQ(s.AnisotropySlope, 45 * 0.017453292519944444);
         }},
        {"limits, scaling, nodata, statistics",
         [](InputSection& s) {
             // The order is lower limit, its replacement, upper limit, its replacement. Four
             // different values make a swapped pair visible.
             s.limits = {"0", "0.5", "1000", "999"};
             s.scaling = "0.1";
             s.nodata = "9999.5";
             s.statistic = "t.sta 2001";
             s.writeCode = "11";
         },
         [](const MeteoSection& s, const meteointerpol& m) {
             EXPECT_EQ(s.LowerLimit, 0);
             EXPECT_EQ(s.LowerReplacement, 0.5);
             EXPECT_EQ(s.UpperLimit, 1000);
             EXPECT_EQ(s.UpperReplacement, 999);
             EXPECT_EQ(s.ScalingFactor, 0.1);
             // The whole-number form drops the fraction: 9999.5 becomes 9999.
             EXPECT_EQ(s.NodataInt, 9999);
             EXPECT_EQ(s.StatisticFile, "t.sta");
             EXPECT_EQ(s.StatisticCode, 2001);
             EXPECT_EQ(s.WriteCode, 11);
             // The missing value lies one beyond the negative bound: -(9999.5 + 1) = -10000.5. It
             // is worked out from the bound as written, not from the shortened 9999.
             EXPECT_EQ(m.MissingValue(), -10000.5);
         }},
        {"SzenUse 2 ends the section",
         [](InputSection& s) {
             s.szenUse = "2";
             // With SzenUse 2 the reader has to stop before this line; reading it as a scenario
             // method would make the construction fail.
             s.scenario = {"not a number"};
         },
         [](const MeteoSection& s, const meteointerpol&) { EXPECT_EQ(s.SzenMeth, 0); }},
        {"SzenMeth 3 stores percentages as factors",
         [](InputSection& s) {
             s.szenUse = "1";
             // Scenario method 3, then a count of 2 rows of 14 numbers each. Text may follow a
             // complete row, and the second row is split after its second number.
             s.scenario = {"3", "2", "100 200 10 0 0 0 0 0 0 0 0 0 0 -50 row one", "1 2\n3 4 5 6 7 8 9 10 11 12 13 14"};
         },
         [](const MeteoSection& s, const meteointerpol&) {
             // Rows and columns count from 1, so two rows need three entries.
             ASSERT_EQ(s.ScenarioRows.size(), 3u);
             EXPECT_EQ(s.ScenarioRows[1][1], 100);
             EXPECT_EQ(s.ScenarioRows[1][2], 200);
             // The first two columns stay as read, and the twelve behind them turn from percent
             // into factors: 10 gives 10 / 100 + 1 = 1.1 and -50 gives 0.5.
             EXPECT_DOUBLE_EQ(s.ScenarioRows[1][3], 1.1);
             EXPECT_DOUBLE_EQ(s.ScenarioRows[1][14], 0.5);
             EXPECT_DOUBLE_EQ(s.ScenarioRows[2][14], 14 / 100.0 + 1);  // a row may span lines
         }},
        {"SzenMeth 1 stores values as read",
         [](InputSection& s) {
             s.szenUse = "1";
             // The same layout with method 1: the last number stays 12, where method 3 would make
             // it 1.12.
             s.scenario = {"1", "1", "0 0 1 2 3 4 5 6 7 8 9 10 11 12"};
         },
         [](const MeteoSection& s, const meteointerpol&) { EXPECT_EQ(s.ScenarioRows[1][14], 12); }},
    };
    for (const auto& c : cases) {
        Basin b;
        InputSection s = MakeSection("temperature", "1", b.Write("stations.txt", TwoStationFile()));
        // The edit has to come before Control, which writes the section out as text.
        c.edit(s);
        b.Control({s});
        int status = -1;
        auto m = b.Make("temperature", status);
        ASSERT_EQ(status, 0) << c.what << "\n" << b.Console();
        SCOPED_TRACE(c.what);
        c.check(m->GetSection(), *m);
    }
}

// Covers station files with a minute column and a column of text between the date and the values.
// The count of such columns comes from the station line of the control file, not from the station
// file.
TEST(MeteoInput, AdditionalColumnsAndMinuteColumn) {
    Basin b;
    b.timeStep = 30;
    b.end = Date(2000, 1, 1, 1);
    std::vector<std::string> rows = {"2000 1 1 0 0 A 1 2", "2000 1 1 0 30 B 3 4", "2000 1 1 1 0 C 5 6"};
    std::string f = b.Write("s.txt", StationFileText("YY MM DD HH mm Code", kAlt, kX, kY, rows));
    b.Control({MakeSection("temperature", "1", f + " AdditionalColumns=1 free text")});
    auto m = b.Make();
    EXPECT_EQ(m->GetStationFile(0).AdditionalColumns, 1);
    EXPECT_TRUE(m->GetStationFile(0).MinuteColumn);
    // One step of 30 minutes leads from 0:00 to 0:30. The value 4 of station 2 shows that the text
    // column B was passed over.
    m->ReadNextStep();
    ExpectDate(*m, 2000, 1, 1, 0, 30);
    EXPECT_EQ(m->GetStationFile(0).Values[2], 4);
    // a key that only ends in the name is not the key: the extra column is then read as a station, whose
    // coordinates the inverse distances need are no numbers
    b.Control({MakeSection("temperature", "1", f + " MyAdditionalColumns=1")});
    int status = -1;
    EXPECT_MODEL_ERROR(b.Make("temperature", status), 49);
    EXPECT_NE(b.Console().find(f + ", line 3, station 1: x \"Code\" is no number"), std::string::npos)
        << b.Console();
}

// Each case spoils one thing in a valid setup. The table gives the code that has to arrive both in
// the status and in the exception, and a part of the message that tells the user where to look.
TEST(MeteoInput, ConstructionFailures) {
    struct Case {
        const char* what;
        std::function<void(Basin&, InputSection&)> edit;
        int code;
        std::string message;  // a part of the FATAL entry
    } cases[] = {
        {"control file missing", [](Basin& b, InputSection&) { b.controlFile = b.dir.file("absent.ctl"); }, 28,
         "error opening "},
        {"section missing", [](Basin&, InputSection& s) { s.name = "wind"; }, 17,
         "error in control file, [temperature]; (EOF)not found!"},
        {"value unreadable", [](Basin&, InputSection& s) { s.nodata = "none"; }, 17,
         "error in control file, section [temperature], line 11 of "},
        {"value unreadable, its item", [](Basin&, InputSection& s) { s.nodata = "none"; }, 17,
         "nodata bound: \"none\" is not a number"},
        {"statistic code missing", [](Basin&, InputSection& s) { s.statistic = "t.sta x"; }, 17,
         "statistics code: \"x\" is not read: it is not a number"},
        {"station line empty", [](Basin&, InputSection& s) { s.stationLines = {""}; }, 49,
         "error reading station data file name nr. 0 for interpolation of temperature"},
        {"station file absent", [](Basin& b, InputSection& s) { s.stationLines = {b.dir.file("none.txt")}; }, 49,
         "error opening "},
        // a name ends at its first blank: the whole line shows where it was cut
        {"station file in a folder with a blank",
         [](Basin& b, InputSection& s) { s.stationLines = {b.dir.file("me teo/s.txt") + " stations"}; }, 49,
         "me, named by the line \"/"},
        {"station file in a folder with a blank, the line",
         [](Basin& b, InputSection& s) { s.stationLines = {b.dir.file("me teo/s.txt") + " stations"}; }, 49,
         "/me teo/s.txt stations\" of [temperature] (a name ends at its first blank)"},
        {"additional columns unreadable", [](Basin&, InputSection& s) { s.stationLines[0] += " AdditionalColumns=x"; },
         17, "AdditionalColumns: \"x\" is not read: it is not a number"},
        // a number that is no whole one where one is read is named by the one rule, never taken for a missing item
        {"additional columns with a fraction",
         [](Basin&, InputSection& s) { s.stationLines[0] += " AdditionalColumns=1.5;"; }, 17,
         "AdditionalColumns: \"1.5\" is not read: it is not a whole number; a whole number is written in decimal digits "
         "as a word of its own, such as 10, +10, 10.0 or 1e1"},
        {"overlap with a fraction",
         [](Basin&, InputSection& s) {
             s.method = "10";
             // Overlap is the fourth value; 0.5 is a number but not a whole one, which has a
             // message of its own.
             s.methodLines = {"300 1500 200 0.5 100"};
         },
         17, "overlap: \"0.5\" is not read: it is not a whole number"},
        {"write code in hexadecimal", [](Basin&, InputSection& s) { s.writeCode = "0x0B"; }, 17,
         "write code: \"0x0B\" is not read: it is written in hexadecimal"},
        {"method 9 with four GIF parameters",
         [](Basin& b, InputSection& s) {
             s.method = "9";
             s.stationLines = {b.Write("list.txt", GridList({"a.asc"}))};
             // One value short: the mapping needs five numbers, and here the last is left out.
             s.methodLines = {"8.9e-5 0.07 127 6e-6"};
         },
         49, "error reading the required 5 GIF-Mapping parameters"},
        // the head of a grid list is read as a station file's: its cell size and corner geo-reference GIF grids
        {"grid list head with a decimal comma",
         [](Basin& b, InputSection& s) {
             s.method = "9";
             std::string list = GridList({"a.asc"});
             list.replace(list.find(" 1000\n"), 6, " 1.000,0\n");
             s.stationLines = {b.Write("list.txt", list)};
             s.methodLines = {"8.9e-5 0.07 127 6e-6 0.098"};
         },
         49, "list.txt, line 2, station 1: altitude \"1.000,0\" is not a number: the file needs a decimal point, "
             "without thousands separators or a unit (1000.0)"},
        {"station x no number with inverse distances",
         [](Basin& b, InputSection& s) {
             std::string text = TwoStationFile();
             text.replace(text.find(" 3500500"), 8, " NA");
             s.stationLines = {b.Write("stations.txt", text)};
         },
         49, "stations.txt, line 3, station 1: x \"NA\" is no number, and interpolation method 1 of [temperature] "
             "computes with it"},
        {"method 12 with two values",
         [](Basin&, InputSection& s) {
             s.method = "12";
             // One value is accepted, and so are three; two leave the inversion height without its
             // upper lapse rate.
             s.methodLines = {"-0.0065 1500"};
         },
         49, "error reading the required parameter \"lapse rate\""},
        {"method 10 with four values",
         [](Basin&, InputSection& s) {
             s.method = "10";
             // Four values are one too few, since only the sixth is optional.
             s.methodLines = {"300 1500 200 1"};
         },
         49, "error reading the required 5 or 6 regression parameters"},
        {"start date missing", [](Basin& b, InputSection&) { b.start = Date(2000, 2, 1, 0); }, 51,
         "dosnt contain date  1. 2.2000,  0: 0(feof)!"},
        {"method 13",  // no method line is read for it
         [](Basin&, InputSection& s) {
             s.method = "13";
             // With no method line the section still has its items in the expected order, so the
             // method number is the only thing wrong with it.
             s.methodLines.clear();
         },
         53, "section [temperature], line 4 of "},
        {"method 13, its range",
         [](Basin&, InputSection& s) {
             s.method = "13";
             s.methodLines.clear();
         },
         53, "method = 13 is outside its range 1 to 12"},
        {"method 0",
         [](Basin&, InputSection& s) {
             s.method = "0";
             s.methodLines.clear();
         },
         53, "method = 0 is outside its range 1 to 12"},
        {"method 6 with different station counts",
         [](Basin& b, InputSection& s) {
             s.method = "6";
             // Method 6 takes a second station file. This one has a single station against two in
             // stations.txt, and the message names the count of the second file first.
             s.stationLines.push_back(
                 b.Write("one.txt", StationFileText("YY MM DD HH", {500}, {1}, {1}, {"2000 1 1 0 1"})));
         },
         73, "contain a different number of stations \n(1 and 2, resp.)"},
        {"method 8 with a different altitude",
         [](Basin& b, InputSection& s) {
             s.method = "8";
             // A difference of 0.001 in one altitude is enough for the refusal, although x, y and
             // the rows are the same.
             s.stationLines.push_back(
                 b.Write("alt.txt", StationFileText("YY MM DD HH", {500, 600.001}, kX, kY, TwoStationRows())));
         },
         73, "Altitude and/or coordinates of station 2 are different in"},
        {"no RelCellArea", [](Basin& b, InputSection&) { b.registry[3].Name = "SomethingElse"; }, 74,
         "Teval-Ryx no longer works without a RelCellArea-Grid."},
        {"method 3 with 30 minutes",
         [](Basin& b, InputSection& s) {
             // Set in the Basin, this reaches the input only because Settings is called after the
             // edit.
             b.timeStep = 30;
             s.method = "3";
             s.methodLines = {b.Write("r.txt", RegressionText(4))};
         },
         1302, "does not work for time steps less than one hour"},
        {"scenario row too short",
         [](Basin&, InputSection& s) {
             s.szenUse = "1";
             // The x is the sixth item of a row of 14, hence column 6 in the message.
             s.scenario = {"1", "1", "0 0 1 2 3 x"};
         },
         48, "error! scenario-data row 1, column 6 in temperature: read error!"},
        {"scenario grid names missing",
         [](Basin&, InputSection& s) {
             s.szenUse = "1";
             // Scenario method 5 takes twelve grid names, one per month, without a row count. Only
             // two follow, and the section ends the file, so the name for month 3 is the first one
             // not found.
             s.scenario = {"5", "jan.asc", "feb.asc"};
         },
         17, "scenario grid for month 3 in temperature not found!"},
        {"response units without their grids", [](Basin&, InputSection&) {}, 33,
         "HydrologicResponseUnits not found in memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b;
        InputSection s = MakeSection("temperature", "1", b.Write("stations.txt", TwoStationFile()));
        // The edit gets the Basin too, because some cases change the control file name, the start
        // date, the time step or the registry instead of the section.
        c.edit(b, s);
        b.Control({s});
        MeteoInputSettings settings = b.Settings();
        // This switch lies in the settings, out of reach of the edits, so the case is recognised
        // by its code.
        if (c.code == 33) settings.HruSwitch = 1;
        int status = -1;
        // Neither variable starts at a value a case expects, so an unset status and a missing
        // exception both show up.
        int thrown = -1;
        try {
            // The status is a reference argument and so keeps its code although the object never
            // comes to exist.
            meteointerpol m(status, settings, "temperature", 0);
        } catch (const ModelError& e) {
            thrown = e.code();
        }
        EXPECT_EQ(status, c.code);
        EXPECT_EQ(thrown, c.code);
        EXPECT_NE(b.Console().find(c.message), std::string::npos) << b.Console();
        // C++ runs no destructor for an object whose constructor throws, so the failing
        // constructor has to give the entry back itself.
        EXPECT_TRUE(b.registry[6].IsFree());  // nothing left registered
        // The console has to show the message, and the message file has to hold an entry of level
        // 0 as well.
        std::string diag = b.out.CloseAndRead();
        EXPECT_NE(diag.find("level=\"0\""), std::string::npos);  // a FATAL entry
    }
}

// Values that can be read but lie outside their range have to stop the construction, while the
// ends of a range and unusual but allowed values pass with code 0.
TEST(MeteoInput, SectionValuesOutsideTheirRange) {
    struct Case {
        const char* what;
        std::function<void(InputSection&)> edit;
        int code;             // 0: taken
        std::string message;  // a part of the FATAL entry
    } cases[] = {
        {"share of inverse distances above 1", [](InputSection& s) { s.fraction = "1.5"; }, 17,
         "share of inverse distances = 1.5 is outside its range [0, 1]"},
        {"share at its ends", [](InputSection& s) { s.fraction = "0"; }, 0, ""},
        {"maximum distance below 0", [](InputSection& s) { s.maxDistance = "-1"; }, 17,
         "maximum distance = -1 m is outside its range [0, inf) m"},
        {"inverse-distance weight below 0", [](InputSection& s) { s.idwWeight = "-2"; }, 17,
         "inverse-distance weight = -2 is outside its range [0, inf)"},
        // the registration tells what is written
        {"write code of five digits", [](InputSection& s) { s.writeCode = "10000"; }, 0, ""},
        {"write code below 0", [](InputSection& s) { s.writeCode = "-1"; }, 0, ""},
        {"limits crossed", [](InputSection& s) { s.limits = {"1", "1", "0", "0"}; }, 17,
         "lower limit = 1 is above upper limit = 0 (lower limit <= upper limit)"},
        {"limits equal", [](InputSection& s) { s.limits = {"0", "0", "0", "0"}; }, 0, ""},
        {"scaling factor not finite", [](InputSection& s) { s.scaling = "inf"; }, 17,
         "scaling factor of temperature = inf is not a finite number"},
        {"negative scaling, lapse rates and heights keep their sign", [](InputSection& s) { s.scaling = "-1"; }, 0,
         ""},
        {"scenario row count below 0",
         [](InputSection& s) {
             s.szenUse = "1";
             // Scenario method 1 is followed by the row count, which is checked before any row is
             // read; no rows are given here.
             s.scenario = {"1", "-1"};
         },
         17, "row count = -1 is outside its range [0, 7800000]"},
        {"scenario rows beyond the memory of a count",
         [](InputSection& s) {
             s.szenUse = "1";
             // One above the upper end of the range. The count has to be refused before memory is
             // taken for the rows.
             s.scenario = {"1", "7800001"};
         },
         17, "row count = 7800001 is outside its range [0, 7800000]"},
        {"tolerance below 0",
         [](InputSection& s) {
             s.method = "10";
             // The tolerance is the third of the five values.
             s.methodLines = {"300 1500 -200 0 50"};
         },
         17, "tolerance = -200 m is outside its range [0, inf) m"},
        {"inversions crossed",
         [](InputSection& s) {
             s.method = "10";
             // The first value, the lower inversion, must not lie above the second.
             s.methodLines = {"1500 300 200 0 50"};
         },
         17, "lower inversion = 1500 is above upper inversion = 300"},
        {"lapse rates below 0 and the -9999 marks",
         [](InputSection& s) {
             s.method = "12";
             // -9999 stands for a value that is not given, so it must not be refused although it
             // is far below any height.
             s.methodLines = {"-0.0065 -9999 -9999"};
         },
         0, ""},
        {"additional columns below 0", [](InputSection& s) { s.stationLines[0] += " AdditionalColumns=-1"; }, 17,
         "AdditionalColumns = -1 is outside its range [0, 2147483647]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b;
        InputSection s = MakeSection("temperature", "1", b.Write("stations.txt", TwoStationFile()));
        c.edit(s);
        b.Control({s});
        int status = -1;
        try {
            // The exception only has to be caught here; the status tells the outcome for accepted
            // and refused values alike.
            meteointerpol m(status, b.Settings(), "temperature", 0);
        } catch (const ModelError&) {
        }
        EXPECT_EQ(status, c.code) << b.Console();
        if (c.code != 0) {
            EXPECT_NE(b.Console().find(c.message), std::string::npos) << b.Console();
            // A refused value has to be reported with its place in the control file, not only with
            // its name and range.
            EXPECT_NE(b.Console().find("section [temperature], line "), std::string::npos) << b.Console();
        }
    }
}

// The scaling factor is declared per input by its name: an amount, a speed, a fraction or a flux takes
// no factor below 0 (precipitation scaled by -1 would take water out of the basin), 0 switches it off;
// a temperature and an input of another name take any factor.
TEST(MeteoInput, ScalingFactorDeclaredPerInput) {
    // The section name alone decides which factors are allowed, so the same -1 fails for
    // precipitation and passes for temperature. Names with an ending, such as air_humidity_14,
    // follow the rule of their input.
    struct Case {
        const char* name;
        const char* scaling;
        int code;
    } cases[] = {
        {"precipitation", "-1", 17},   {"precipitation", "0", 0},      {"precipitation", "0.9", 0},
        {"air_humidity", "-0.01", 17}, {"air_humidity_14", "-1", 17},  {"wind_speed", "-1", 17},
        {"global_radiation", "-1", 17}, {"net_radiation", "-1", 17},   {"sunshine_duration", "-1", 17},
        {"temperature", "-1", 0},      {"temperature_14", "-1", 0},    {"radar", "-1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.scaling);
        Basin b;
        InputSection s = MakeSection(c.name, "1", b.Write("stations.txt", TwoStationFile()));
        s.scaling = c.scaling;
        b.Control({s});
        int status = -1;
        try {
            meteointerpol m(status, b.Settings(), c.name, 0);
        } catch (const ModelError&) {
        }
        EXPECT_EQ(status, c.code) << b.Console();
        if (c.code == 0) continue;
        const std::string message = "section [" + std::string(c.name) + "], line 9 of " + b.controlFile +
                                    ": scaling factor of " + c.name + " = " + c.scaling +
                                    " is outside its range [0, inf): it must not be below 0";
        EXPECT_NE(b.Console().find(message), std::string::npos) << message << "\n" << b.Console();
    }
}

// The lapse rates are declared per input by its name: a temperature's outside [-0.05, 0.05] K/m (one
// written per 100 m where per m is read) gives one WARNING naming section, line and value, while the
// -9999 of a rate not given stays silent; the gradients of other inputs take any number.
TEST(MeteoInput, LapseRatesDeclaredPerInput) {
    // The cases cover the three places a lapse rate can stand in: first and third value of method
    // 12 and sixth of methods 10 and 11. The ends 0.05 and -0.05 still count as inside and give no
    // warning.
    struct Case {
        const char* name;
        const char* method;
        const char* line;
        std::string warning;  // empty: none
    } cases[] = {
        {"temperature", "12", "-0.65",
         "lapse rate of a temperature = -0.65 K/m is outside the range a basin holds, [-0.05, 0.05] K/m"},
        {"temperature_14", "12", "-0.0065 1500 0.65", "upper lapse rate of a temperature = 0.65 K/m is outside"},
        {"temperature_night", "10", "300 1500 200 0 50 -0.65",
         "lapse rate above of a temperature = -0.65 K/m is outside"},
        {"temperature", "12", "-0.0065 -9999 -9999 P-type", ""},
        {"temperature", "10", "300 1500 200 0 50 -9999", ""},
        {"temperature", "12", "0.05 1000 -0.05", ""},
        {"precipitation", "12", "0.65 1500 2 P-type", ""},
        {"precipitation", "11", "300 1500 200 0 50 -0.65", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.method + " " + c.line);
        Basin b;
        InputSection s = MakeSection(c.name, c.method, b.Write("stations.txt", TwoStationFile()), {c.line});
        b.Control({s});
        int status = -1;
        try {
            meteointerpol m(status, b.Settings(), c.name, 0);
        } catch (const ModelError&) {
        }
        // A rate outside the range is only warned about; the construction has to succeed in each
        // case.
        EXPECT_EQ(status, 0) << b.Console();
        const std::string console = b.Console();
        std::size_t warnings = 0;
        // Counts how often the phrase occurs by searching on from one place behind the last hit. A
        // single find could not tell one warning from two.
        for (std::size_t p = console.find("range a basin holds"); p != std::string::npos;
             p = console.find("range a basin holds", p + 1))
            ++warnings;
        EXPECT_EQ(warnings, c.warning.empty() ? 0u : 1u) << console;
        if (c.warning.empty()) continue;
        const std::string message = "section [" + std::string(c.name) + "], line 6 of " + b.controlFile + ": " +
                                    c.warning;
        EXPECT_NE(console.find(message), std::string::npos) << message << "\n" << console;
    }
}

TEST(MeteoInput, StationFileThatCannotBeClosedIsFatal50) {
    Basin b;
    std::string f = b.Write("stations.txt", TwoStationFile());
    b.Control({MakeSection("temperature", "1", f)});
    // The replacement belongs to no single object and stays in force until it is taken back.
    // Nothing between this call and the one with nullptr may leave the test early, or later tests
    // would fail when they close their files.
    teval::meteo::InputFile::SetCloseFunction(CloseThenFail);
    int status = -1;
    EXPECT_MODEL_ERROR(b.Make("temperature", status), 50);
    teval::meteo::InputFile::SetCloseFunction(nullptr);
    EXPECT_EQ(status, 50);
    EXPECT_NE(b.Console().find("error closing " + f), std::string::npos);
}

// Constructs the two kinds of input that do not interpolate from station values: regression
// parameters and a list of ready grids.
TEST(MeteoInput, RegressionAndGridListInputs) {
    Basin b;
    std::string reg = b.Write("r.txt", RegressionText(5));
    // None of these grids exists as a file. Construction and stepping only take the name from the
    // list, which is all this test looks at.
    std::string list = b.Write("list.txt", GridList({"g0.asc", "g1.asc", "-9999", "g3.asc"}));
    // method 2 still reads a station file line, whose file is not opened
    b.Control({MakeSection("humidity", "2", "never_opened.txt", {reg}),
               MakeSection("radiation", "9", list, {"8.916787e-5 0.0767528404 127 6.0e-6 0.098"})});
    auto h = b.Make("humidity");
    // The row of the start hour 0 holds 100 + 0.
    EXPECT_EQ(h->GetRegressionSet().Parameters.Intercept[1], 100);
    ExpectDate(*h, 2000, 1, 1, 0);
    EXPECT_EQ(h->GetDescription(), "humidity interpolated with regression from  " + reg +
                                       ", zones from zones.asc, "
                                       "control file: " +
                                       b.controlFile);
    auto r = b.Make("radiation");
    EXPECT_EQ(r->GetCurrentGridName(), "g0.asc");
    // the mapping of GIF values that the grid reader applies
    EXPECT_EQ(r->GifThreshold, 127);
    // The array does not keep the order of the control line. Its entries 0 to 3 are the second,
    // first, fifth and fourth number, and the third number, 127, is the threshold.
    EXPECT_EQ(r->GifMapping[0], 0.0767528404);
    EXPECT_EQ(r->GifMapping[1], 8.916787e-5);
    EXPECT_EQ(r->GifMapping[2], 0.098);
    EXPECT_EQ(r->GifMapping[3], 6.0e-6);
    // the geo-reference of GIF grids: x, y and cell size from the first station column
    EXPECT_EQ(r->InputXOrigin, 3490000);
    EXPECT_EQ(r->InputYOrigin, 5290000);
    // Taken from the altitude place of the list's head, where GridList writes 1000.
    EXPECT_EQ(r->InputCellSize, 1000);
    EXPECT_EQ(r->InputReferenceGrid, b.zones.get());
    r->ReadNextStep();
    r->ReadNextStep();
    EXPECT_EQ(r->GetCurrentGridName(), "-9999");  // the grid of the step before stays in use
    ExpectDate(*r, 2000, 1, 1, 2);
}

// Runs three inputs of different kinds side by side, as their dates have to agree in every step,
// and repeats the run after a rewind. Each source goes on past 3 h, so it is the end date that
// stops them, not the end of the data.
TEST(MeteoInput, InputsStepInLockStepToTheEndAndRewind) {
    Basin b;
    std::string stations = b.Write("stations.txt", TwoStationFile());
    std::string reg = b.Write("r.txt", RegressionText(6));
    std::string list = b.Write("list.txt", GridList({"g0.asc", "g1.asc", "g2.asc", "g3.asc", "g4.asc"}));
    b.Control({MakeSection("temperature", "1", stations), MakeSection("humidity", "2", "x", {reg}),
               MakeSection("radiation", "9", list, {"1 1 127 1 1"})});
    std::vector<std::unique_ptr<meteointerpol>> inputs;
    for (const char* name : {"temperature", "humidity", "radiation"}) inputs.push_back(b.Make(name));

    // Steps the inputs until each one reports its end and returns the hours it saw, so that the
    // first and the repeated run can be compared.
    auto run = [&] {
        std::vector<int64_t> hours;
        bool finished = false;
        // The bound of 10 keeps the test from running forever if an input never finishes; a good
        // run has 4 hours.
        while (!finished && hours.size() < 10) {
            ModelDate step = DateOf(*inputs[0]);
            hours.push_back(step.hour);
            for (auto& in : inputs) EXPECT_EQ(DateKey(DateOf(*in)), DateKey(step)) << in->GetName();
            // Each source carries the hour in its content. At 2 h the station value is 14, the
            // intercept 102 and the grid name g2.asc, so equal dates with old data would not pass.
            EXPECT_EQ(inputs[0]->GetStationFile(0).Values[1], 12 + step.hour);
            EXPECT_EQ(inputs[1]->GetRegressionSet().Parameters.Intercept[1], 100 + step.hour);
            EXPECT_EQ(inputs[2]->GetCurrentGridName(), "g" + std::to_string(step.hour) + ".asc");
            // Becomes true only if each input has finished in this round. The read is a statement
            // of its own, so it happens for all of them even after one has answered no.
            finished = true;
            for (auto& in : inputs) {
                in->ReadNextStep();
                finished = finished && in->IsFinished();
            }
        }
        return hours;
    };
    EXPECT_EQ(run(), (std::vector<int64_t>{0, 1, 2, 3}));
    for (auto& in : inputs) ExpectDate(*in, 2000, 1, 1, 3);  // finished by the end date: the last date stays
    inputs[0]->ReadNextStep();                               // a finished input reads nothing
    ExpectDate(*inputs[0], 2000, 1, 1, 3);

    for (auto& in : inputs) {
        // Rewind needs one read behind it to bring back the start row. Reading twice would begin
        // the second run at 1 h.
        in->Rewind();
        in->ReadNextStep();
        EXPECT_EQ(in->IsFinished(), 0);
    }
    EXPECT_EQ(run(), (std::vector<int64_t>{0, 1, 2, 3}));

    // the end moved to the current date finishes every input after that step
    for (auto& in : inputs) {
        // Returns to 0 h once more, because the run above has finished the inputs.
        in->Rewind();
        in->ReadNextStep();
    }
    for (auto& in : inputs) in->ReadNextStep();
    for (auto& in : inputs) {
        // The read before this loop led to 1 h. With the end moved there, the next read has to
        // finish the input and leave its date at 1 h, although more rows follow.
        in->SetEndToCurrentDate();
        in->ReadNextStep();
        EXPECT_EQ(in->IsFinished(), 1) << in->GetName();
        ExpectDate(*in, 2000, 1, 1, 1);
    }
}

// Here the data stop before the end date, either because the file ends or at a row whose date is
// all zeros. Both have to finish the input in the same way for each kind of source.
TEST(MeteoInput, DataEndingBeforeTheEndDateFinishesTheInput) {
    struct Case {
        const char* what;
        std::function<InputSection(Basin&)> section;
    } cases[] = {
        {"station file", [](Basin& b) { return MakeSection("t", "1", b.Write("s.txt", TwoStationFile(5))); }},
        {"station file with end row",
         [](Basin& b) {
             auto rows = TwoStationRows(5);
             // The row of zeros marks the end of the data; the text in the next row would not be
             // readable as a date and must not be reached.
             rows.push_back("0 0 0 0");
             rows.push_back("text behind the end");
             return MakeSection("t", "4", b.Write("s.txt", StationFileText("YY MM DD HH", kAlt, kX, kY, rows)));
         }},
        {"text regression file",
         [](Basin& b) { return MakeSection("t", "2", "x", {b.Write("r.txt", RegressionText(3))}); }},
        {"regression end row",
         [](Basin& b) { return MakeSection("t", "2", "x", {b.Write("r.txt", RegressionText(3) + "0 0 0 0\n")}); }},
        {"grid list",
         [](Basin& b) {
             return MakeSection("t", "9", b.Write("l.txt", GridList({"a", "b", "c"})), {"1 1 1 1 1"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b;  // period 0 h to 3 h, data up to 2 h
        // The section is built here because the function also writes the data file into this
        // Basin.
        b.Control({c.section(b)});
        auto m = b.Make("t");
        // Two reads lead from 0 h to 2 h, the last row, where the input is not finished yet.
        m->ReadNextStep();
        m->ReadNextStep();
        ExpectDate(*m, 2000, 1, 1, 2);
        EXPECT_EQ(m->IsFinished(), 0);
        m->ReadNextStep();
        EXPECT_EQ(m->IsFinished(), 1);
        // This differs from an input stopped by the end date, which keeps its last date: here the
        // read found no row, and the date is zero in each field.
        ExpectDate(*m, 0, 0, 0, 0);  // the record without date
        m->ReadNextStep();
        EXPECT_EQ(m->IsFinished(), 1);
        // Rewinding has to clear the finished state too, or the next read would do nothing.
        m->Rewind();
        m->ReadNextStep();
        ExpectDate(*m, 2000, 1, 1, 0);
        EXPECT_EQ(m->IsFinished(), 0);
    }
}

// Both files contain the start date, so the construction succeeds, and the gap shows only at the
// first step.
TEST(MeteoInput, StationFilesOfOneInputMustAgreeOnTheDate) {
    Basin b;
    std::string first = b.Write("a.txt", TwoStationFile());
    auto rows = TwoStationRows();
    // The rows begin at 22 h, so index 3 is 1 h: 22, 23, 0, 1.
    rows.erase(rows.begin() + 3);  // 1.1.2000 1 h is missing in the second file
    std::string second = b.Write("b.txt", StationFileText("YY MM DD HH", kAlt, kX, kY, rows));
    InputSection s = MakeSection("t", "6", first);
    // Method 6 reads two station files, and the second line has to follow directly behind the
    // first.
    s.stationLines.push_back(second);
    b.Control({s});
    auto m = b.Make("t");
    // The first file goes on to 1 h while the second goes to 2 h. The message has to show both
    // dates with their files.
    EXPECT_MODEL_ERROR(m->ReadNextStep(), 73);
    const std::string console = b.Console();
    EXPECT_NE(console.find("error reading date from stationfiles:\nfile " + first +
                           ": YYYY=2000, MM=1, DD=1, HH=1 mm=0\nfile " + second + ": YYYY=2000, MM=1, DD=1, HH=2 mm=0"),
              std::string::npos)
        << console;
}

// Method 3 combines station values with regression parameters, so each row of one file needs its
// partner of the same date in the other.
TEST(MeteoInput, Method3RegressionDateMustMatchTheStationDate) {
    Basin b;
    std::string stations = b.Write("s.txt", TwoStationFile());
    // The row for 1 h is left out. Both sources agree at 0 h, and after one step the stations
    // stand at 1 h and the regression at 2 h.
    std::string reg = "jr mo\n2000 1 1 0 1 2 3 4 5 6 7 8 9 10 11\n2000 1 1 2 1 2 3 4 5 6 7 8 9 10 11\n";
    b.Control({MakeSection("t", "3", stations, {b.Write("r.txt", reg)})});
    auto m = b.Make("t");
    ExpectDate(*m, 2000, 1, 1, 0);
    // The last of the eleven parameters, which shows that the whole row was read into its places.
    EXPECT_EQ(m->GetRegressionSet().Parameters.TrendY, 11);
    EXPECT_MODEL_ERROR(m->ReadNextStep(), 52);
    EXPECT_NE(b.Console().find("error in date column of t for IDW*Regress \n\nDate from station/regress file " +
                               stations + ":\n1.1.2000 1 h\n\nbut date from regres file "),
              std::string::npos)
        << b.Console();
}

// Writes a regression file as raw numbers instead of text and steps through it to its end.
TEST(MeteoInput, BinaryRegressionInputSteps) {
    Basin b;
    std::string bytes;
    for (int h = 0; h < 3; ++h) {
        int64_t date[4] = {100, 1, 1, h};  // year 100 counts from 1900
        double v[11] = {50.0 + h, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // A record is four 64-bit integers and eleven doubles, 32 + 88 = 120 bytes, in the byte
        // order of the machine and with nothing between the records.
        bytes.append(reinterpret_cast<const char*>(date), sizeof date);
        bytes.append(reinterpret_cast<const char*>(v), sizeof v);
    }
    b.Control({MakeSection("t", "2", "x", {b.Write("r.bin", bytes)})});
    auto m = b.Make("t");
    m->ReadNextStep();
    ExpectDate(*m, 2000, 1, 1, 1);
    // The second record holds 50 + 1.
    EXPECT_EQ(m->GetRegressionSet().Parameters.Intercept[1], 51);
    // The first of these reads takes the third and last record, 2 h; the next one finds no more
    // data. The end date, 3 h, is not reached.
    m->ReadNextStep();
    m->ReadNextStep();
    EXPECT_EQ(m->IsFinished(), 1);
}

// Checks that an input with a statistics code opens a table, puts its description into a link
// entry and into the file, and that a table that cannot be made stops the construction.
TEST(MeteoInput, StatisticsTableCarriesTheDescription) {
    Basin b;
    // Record 1 is the one zone in use. Its value 7 has to come back as a column title of the
    // table.
    b.zoneRecords[1].zonenwert = 7;
    b.zoneRecords[1].rel = 1;
    InputSection s = MakeSection("temperature", "4", b.Write("stations.txt", TwoStationFile()));
    s.statistic = "temperature.sta 2001";
    b.Control({s});
    StatisticLinkTable links;
    MeteoInputSettings settings = b.Settings();
    // The settings carry only a pointer to the entries, so links is declared before the input and
    // outlives it.
    settings.StatisticLinks = links.Entries();
    settings.StatisticLinkCount = links.Count();
    int status = -1;
    {
        // The block ends the life of the input before the table is read from the disk.
        meteointerpol m(status, settings, "temperature", 0);
        // Has to be an ASSERT, since the next lines use the pointer.
        ASSERT_NE(m.GetStatisticsWriter(), nullptr);
        EXPECT_EQ(m.GetStatisticsWriter()->Kind(), 2);
        EXPECT_EQ(m.GetStatisticsWriter()->Precision(), 3);
        EXPECT_FALSE(links[0].IsFree());
        EXPECT_EQ(links[0].Label, "temperature_submodel:" + m.GetDescription());
        // Flushed before the release, so that the head of the table gets into the file although no
        // step was calculated.
        m.FlushStatistics();
        m.DeleteModule();
    }
    std::string table = testsupport::ReadFile(b.dir.file("temperature.sta"));
    EXPECT_NE(table.find("YY\tMM\tDD\tHH\t\"7\"\ttot_average\ntemperature_submodel:temperature interpolated with "
                         "Thiessen from "),
              std::string::npos)
        << table;

    // a listed zone that does not exist makes the writer fail
    settings.OutputList = {99};
    s.statistic = "temperature.sta 5001";
    b.Control({s});
    EXPECT_MODEL_ERROR(meteointerpol(status, settings, "temperature", 0), 1);
    EXPECT_EQ(status, 1);
    EXPECT_NE(b.Console().find("error creating the statistics table temperature.sta of temperature"),
              std::string::npos);
    // The first input gave entry 6 back, and the failed one must not have kept it.
    EXPECT_TRUE(b.registry[6].IsFree());
}

// An input with scenario method 5 holds two registry entries, one for its result and one for the
// scenario grid. Both have to be found free and both have to be given back.
TEST(MeteoInput, ScenarioGridOfTheStartMonthTakesAFreeEntry) {
    Basin b;
    b.start = Date(2000, 3, 1, 0);
    b.end = Date(2000, 3, 1, 3);
    std::vector<std::string> rows = {"2000 3 1 0 1 2", "2000 3 1 1 1 2"};
    InputSection s =
        MakeSection("temperature", "1", b.Write("s.txt", StationFileText("YY MM DD HH", kAlt, kX, kY, rows)));
    s.szenUse = "1";
    s.scenario = {"5"};
    // Twelve grids of 2 rows and 3 columns, whose first two columns hold the month. The fixed 7 in
    // the third column shows that a row is read from left to right.
    for (int month = 1; month <= 12; ++month) {
        std::string grid =
            "ncols 3\nnrows 2\nxllcorner 3500000\nyllcorner 5300000\ncellsize 1000\nNODATA_value -9999\n";
        for (int r = 0; r < 2; ++r) grid += std::to_string(month) + " " + std::to_string(month) + " 7\n";
        // The text behind the file name must not become part of it.
        s.scenario.push_back(b.Write("szen" + std::to_string(month) + ".asc", grid) + " month " +
                             std::to_string(month));
    }
    b.Control({s});
    // entry 7 is taken by another grid: the scenario grid must not overwrite it
    GridRegistryEntry& other = b.registry[7];
    other.Name = "other";
    other.FileName = "other.asc";
    // Filled by hand before the construction, so that the entry right behind the result grid is no
    // longer free.
    other.Grid = b.zones.get();
    auto m = b.Make();
    EXPECT_EQ(m->GetResultIndex(), 6);
    // The result takes 6, the foreign grid holds 7, and so 8 is the next free entry.
    ASSERT_EQ(m->GetScenarioIndex(), 8);
    const GridRegistryEntry& e = b.registry[8];
    EXPECT_EQ(*e.Name, "scenariogrid_temperature");
    // The start date lies in March, so the third of the twelve grids has to be loaded.
    EXPECT_EQ(e.Grid[2][1], 3);  // March
    EXPECT_EQ(e.Grid[2][3], 7);
    EXPECT_EQ(*b.registry[7].Name, "other");
    // One release has to free both entries of the input.
    m->DeleteModule();
    EXPECT_TRUE(b.registry[8].IsFree());
    EXPECT_TRUE(b.registry[6].IsFree());
}

// Writes a result grid for one step and reads the file back.
TEST(MeteoInput, ResultGridIsWrittenAtTheStepsItsWriteCodeAsks) {
    Basin b;
    InputSection s = MakeSection("temperature", "4", b.Write("stations.txt", TwoStationFile()));
    s.result = b.dir.file("out/temperature.asc");
    s.writeCode = "1";  // every step
    b.Control({s});
    MeteoInputSettings settings = b.Settings();
    settings.WriteAsciiGrids = 1;
    // The folder has to be there before the grid is written into it.
    std::filesystem::create_directories(b.dir.file("out"));
    int status = -1;
    meteointerpol m(status, settings, "temperature", 0);
    // No interpolation runs in this test. The value is put into the result grid by hand and
    // differs from the -9999 of the other cells, so finding 4.5 in the file proves that this grid
    // was written.
    m.GetResultGrid()[1][2] = 4.5;
    m.WriteResultGrid();
    const std::string written = testsupport::ReadFile(b.dir.file("out/temperature.asc"));
    EXPECT_NE(written.find("ncols"), std::string::npos) << written;
    EXPECT_NE(written.find("4.5"), std::string::npos) << written;
    m.DeleteModule();
}
