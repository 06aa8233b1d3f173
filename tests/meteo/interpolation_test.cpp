// The interpolation step of a meteorological input on small basins: the cell loop and its own cells,
// the methods, scaling, limits, scenarios, kept grids, response units, statistics and the geometry
// of anisotropy and station meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "framework/rowteam.h"
#include "meteo/meteoint.h"
#include "tests/meteo/interp_fixture.h"

using namespace meteotest;

namespace {

// Serves two roles in the tests: as the zone value it takes a cell out of the basin, and as a grid
// value it stands for nodata. Station values that are missing are written as -10000, -1e5 or
// -9999.5 instead, so the two kinds can be told apart in the results.
constexpr double N = -9999;

// The order x, y, alt matters, because every test fills stations by aggregate initialisation.
// Messages number stations from 1, so element k of a list is station k + 1.
struct Station {
    double x, y, alt;
};

// The pointer to member selects the field, so one function yields the altitude, x and y columns.
// The order of the stations is kept and must match the order of the values in each hour.
std::vector<double> Column(const std::vector<Station>& s, double Station::*field) {
    std::vector<double> v;
    for (const auto& st : s) v.push_back(st.*field);
    return v;
}

std::string StationFile(GridBasin& b, const std::string& file, const std::vector<Station>& s,
                        const std::vector<std::vector<double>>& hours) {
    return b.Write(file, StationFileText("YY MM DD HH", Column(s, &Station::alt), Column(s, &Station::x),
                                         Column(s, &Station::y), Rows(hours)));
}

// Gives a section that works for most tests as it is; a test then overwrites the members it is
// about before handing the section to Control. Changes made after Control need another Control
// call, as the tests with several variants do.
InputSection Section(const std::string& name, const std::string& method, const std::string& stationFile,
                     const std::vector<std::string>& methodLines = {"none"}) {
    InputSection s = MakeSection(name, method, stationFile, methodLines);
    // The entry holds a file name derived from the input name and a number after it. Tests that
    // read the table back replace the 0 by 1001.
    s.statistic = name + ".sta 0";
    // Given without a sign, while the missing values in the station files are large negative
    // numbers such as -10000.
    s.nodata = "9999";
    return s;
}

// Inverse distances computed here: weight d^-p, a distance of 0 counting as 1.
double ExpectedIdw(const std::vector<Station>& s, const std::vector<double>& v, double x, double y, double p) {
    // Two stations 1000 m and 2000 m away with p = 2 weigh 1e-6 and 0.25e-6; values 4 and 8 give
    // (4 + 0.25 * 8) / 1.25 = 4.8. The list must not be empty, or the quotient is 0 / 0, and v
    // needs a value for every station. No maximum distance is applied: callers pass just the
    // stations in reach.
    double sum = 0, weighted = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
        double d = std::hypot(s[k].x - x, s[k].y - y);
        // Without this the weight would be infinite and the quotient NaN. A weight of 1 still
        // dominates: a station 1000 m off weighs 1e-6 against it.
        if (d == 0) d = 1;
        const double w = std::pow(d, -p);
        sum += w;
        weighted += w * v[k];
    }
    return weighted / sum;
}

// A regression file with the eleven values of each hour.
std::string RegressionFile(GridBasin& b, const std::vector<std::array<double, 11>>& hours) {
    std::ostringstream os;
    // 17 significant digits bring each double back unchanged from the text, so expected values can
    // be computed from the numbers in the test.
    os.precision(17);
    os << "jr mo regression\n";
    for (std::size_t h = 0; h < hours.size(); ++h) {
        // The index of the hour is the hour of the day on 1.1.2000, so the list must not run past
        // hour 23. The eleven values follow in the order of the array.
        os << "2000 1 1 " << h;
        for (double v : hours[h]) os << " " << v;
        os << "\n";
    }
    // The name is fixed, so a basin holds one regression file at a time.
    return b.Write("regression.txt", os.str());
}

// No station coincides with a cell coordinate of the 1000 m basins, which are multiples of 1000 m
// from the corner, so no distance there is 0. The altitudes differ as well, and the order fixes
// the station numbers 1 to 3 in the messages.
const std::vector<Station> kThree = {{3500500, 5302700, 400}, {3503200, 5300300, 900}, {3501700, 5301100, 650}};

// A grid list of method 9 on a basin of three rows and two columns: per hour a grid of its six cells
// (nodata -9999), listed from 1.1.2000 0 h.
std::string GridList(GridBasin& b, const std::vector<std::vector<double>>& hours) {
    std::vector<std::string> rows;
    for (std::size_t h = 0; h < hours.size(); ++h) {
        std::ostringstream grid;
        grid << "ncols 2\nnrows 3\nxllcorner 3500000\nyllcorner 5300000\ncellsize 1000\nNODATA_value -9999\n";
        // Odd k closes a row of two columns, which yields three lines of two values.
        for (std::size_t k = 0; k < 6; ++k) grid << hours[h][k] << (k % 2 ? "\n" : " ");
        // The grid is written first and the path that Write returns goes into the row, in the
        // place where a station file has its values. Hour 0 is g0.asc, a name that an expected
        // message contains.
        rows.push_back("2000 1 1 " + std::to_string(h) + " " + b.Write("g" + std::to_string(h) + ".asc", grid.str()));
    }
    // One station column at the corner of the grid carries the file names.
    return b.Write("list.txt", StationFileText("YY MM DD HH", {1000}, {3500000}, {5300000}, rows));
}
// The GIF mapping line of a grid-list section.
const char* const kGifMapping = "8.9e-5 0.07 127 6e-6 0.098";

// Interpolates the given number of hours from the input's start record.
void StepHours(meteointerpol& m, std::size_t hours) {
    for (std::size_t h = 0; h < hours; ++h) {
        if (h) m.ReadNextStep();
        GridBasin::Step(m);
    }
}

// The search resumes one character after each hit, so overlapping hits would count too. The tests
// use it to show that a warning comes once per input and not once per cell, hour or thread.
std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

}  // namespace

TEST(Interpolation, InverseDistancesOnOwnCellsOnly) {
    GridBasin b(3, 4);
    // The zone grid decides what belongs to the basin, so this has to be set before the input is
    // made and stepped.
    b.zones.get()[1][1] = N;  // outside the basin
    TestGrid regions(3, 4, 0);
    regions.get()[3][4] = 1;  // a cell of another process
    // The regions grid is found by its name. Cells with 0 belong to this process; the 1 at (3,4)
    // gives that cell away. Entry 6 is then taken, so the result grid of the input goes elsewhere
    // and is fetched through Result.
    b.Register(6, "MPIRegions", regions);
    const std::vector<double> values = {4, 8, 5};
    InputSection s = Section("temperature", "1", StationFile(b, "st.txt", kThree, {values}));
    // Far beyond the size of the basin, so all three stations count in every cell and ExpectedIdw
    // needs no selection of stations.
    s.maxDistance = "1e6";
    s.statistic = "temperature.sta 1001";
    b.Control({s});
    auto m = b.Make("temperature");
    GridBasin::Step(*m);
    double** g = b.Result(*m);
    double sum = 0;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            if ((r == 1 && c == 1) || (r == 3 && c == 4)) {
                // Both excluded cells must still hold nodata after the step: neither the cell loop
                // nor the limits may write there.
                EXPECT_EQ(g[r][c], N);
                continue;
            }
            // The power is 2, the value the input works with here; the distances are taken from
            // the coordinate grids of the basin and not worked out from row and column.
            const double e = ExpectedIdw(kThree, values, b.coordX.get()[r][c], b.coordY.get()[r][c], 2);
            EXPECT_NEAR(g[r][c], e, 1e-12 * std::fabs(e)) << r << "," << c;
            sum += g[r][c];
        }
    // the statistics take the own cells of the basin only
    m->FlushStatistics();
    // The table is read back from disk afterwards, so the statistics are flushed and the module is
    // closed first.
    m->DeleteModule();
    const std::string table = testsupport::ReadFile(b.dir.file("temperature.sta"));
    char expected[64];
    // The basin has 3 * 4 = 12 cells, of which one lies outside and one belongs to another
    // process: the mean divides by 10. Had either been counted, its -9999 would shift the mean far
    // beyond the three decimals compared.
    std::snprintf(expected, sizeof expected, "2000\t 1\t 1\t 0\t%.3f", sum / 10);
    EXPECT_NE(table.find(expected), std::string::npos) << table;
}

// Each case changes one section through its edit function and states the value that both cells
// must show. The cases together fix the order of the operations: scaling factor, then limits, and
// the scaling grid at the end.
TEST(Interpolation, ScalingLimitsScenariosAndScalingGrid) {
    struct Case {
        const char* what;
        double station;
        std::function<void(InputSection&)> edit;
        bool scalingGrid;
        double expected;
    } cases[] = {
        {"below the lower limit", -2,
         [](InputSection& s) {
             // Four entries: the lower threshold, the value written below it, the upper threshold
             // and the value written above it. Here -2 lies below 0 and becomes 0.
             s.limits = {"0", "0", "1000", "1000"};
         },
         false, 0},
        {"above the upper limit", 1500,
         [](InputSection& s) {
             s.limits = {"0", "0", "1000", "1000"};
         },
         false, 1000},
        {"scaling before the limits", 150,
         [](InputSection& s) {
             s.scaling = "10";
             // The upper threshold and its replacement differ on purpose: 150 * 10 = 1500 exceeds
             // 1000 and turns into 999. Limits applied before the scaling would leave 150 alone
             // and give 1500.
             s.limits = {"0", "0", "1000", "999"};
         },
         false, 999},
        {"scenario 1 adds the day value on 1 March", 2,
         [](InputSection& s) {
             s.szenUse = "1";
             // The type, the number of rows, then the rows: x, y and twelve monthly values. The
             // values count from the middle of the month, so 1 March lies 13/28 of the way from
             // February's 0 to March's 10, and 2 becomes 2 + 4.643 = 6.643.
             s.scenario = {"1", "1", "0 0 0 0 10 0 0 0 0 0 0 0 0 0"};
         },
         false, 2 + (1 + 28 - 16) / 28.0 * 10},
        {"scenario 3 multiplies by the percentage", 2,
         [](InputSection& s) {
             s.szenUse = "1";
             // February and March both hold 10, so the day value is 10 whatever the date between
             // them: 2 * 1.10 = 2.2.
             s.scenario = {"3", "1", "0 0 0 10 10 0 0 0 0 0 0 0 0 0"};
         },
         false, 2 * 1.1},
        {"the nearest scenario row serves the cell", 2,
         [](InputSection& s) {
             s.szenUse = "1";
             // The cells lie about 6.4e6 m from the row at (0, 0) and more than 1e9 m from the
             // other, so the first row's 1 is added and not the second row's 5: 2 + 1 = 3.
             s.scenario = {"1", "2", "0 0 0 1 1 0 0 0 0 0 0 0 0 0", "1e9 1e9 0 5 5 0 0 0 0 0 0 0 0 0"};
         },
         false, 3},
        {"the scaling grid multiplies last", 2, [](InputSection& s) { s.scaling = "3"; }, true, 2 * 3 * 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GridBasin b(1, 2);
        // The scenario cases need a date between the February and March values, so this test
        // leaves the usual start on 1.1.2000.
        b.start = Date(2000, 3, 1, 0);
        b.end = Date(2000, 3, 1, 1);
        TestGrid scaling(1, 2, 0.5);
        // The grid is registered before the input is made, under a name that ends in the input's
        // name.
        if (c.scalingGrid) b.Register(6, "ScalingGrid_temperature", scaling);
        const std::vector<Station> one = {{3500000, 5300000, 500}};
        const std::string v = std::to_string(c.station);
        // The helper StationFile dates its rows from 1.1.2000, so the two rows of 1 March are
        // written out here. Method 4 with a single station gives both cells that station's value,
        // and nothing but the steps after the interpolation can change it.
        InputSection s = Section("temperature", "4",
                                 b.Write("st.txt", StationFileText("YY MM DD HH", {500}, {3500000}, {5300000},
                                                                   {"2000 3 1 0 " + v, "2000 3 1 1 " + v})));
        // Applied after the defaults and before Control, which takes the section as it then is.
        c.edit(s);
        b.Control({s});
        auto m = b.Make("temperature");
        // the start record is interpolated in full, the next one takes the one value of all stations
        for (int step = 0; step < 2; ++step) {
            if (step > 0) m->ReadNextStep();
            GridBasin::Step(*m);
            EXPECT_NEAR(b.Result(*m)[1][1], c.expected, 1e-12) << "step " << step;
            EXPECT_NEAR(b.Result(*m)[1][2], c.expected, 1e-12) << "step " << step;
        }
        // The point value passes through scaling, limits and scenario but not through the scaling
        // grid: 2 * 3 = 6, where the cells show 2 * 3 * 0.5 = 3.
        EXPECT_NEAR(m->InterpolateAtPoint(3500000, 5300000, 500), c.scalingGrid ? 6 : c.expected, 1e-12);
    }
}

TEST(Interpolation, AScenarioRowBehindTheCountIsWarned) {
    GridBasin b(1, 2);
    b.start = Date(2000, 3, 1, 0);
    b.end = Date(2000, 3, 1, 1);
    InputSection s = Section("temperature", "4",
                             b.Write("st.txt", StationFileText("YY MM DD HH", {500}, {3500000}, {5300000},
                                                               {"2000 3 1 0 2", "2000 3 1 1 2"})));
    s.szenUse = "1";
    // The count says 1 and two rows follow. The set-up goes on with the first row and reports the
    // other one by its text, together with the count that would take it in.
    s.scenario = {"1", "1", "0 0 0 1 1 0 0 0 0 0 0 0 0 0", "1e9 1e9 0 5 5 0 0 0 0 0 0 0 0 0"};
    b.Control({s});
    auto m = b.Make("temperature");
    GridBasin::Step(*m);
    // 2 from the station plus the 1 of the first row.
    EXPECT_NEAR(b.Result(*m)[1][1], 3, 1e-12);  // the first row's only
    EXPECT_NE(b.Console().find("\"1e9 1e9 0 5 5 0 0 0 0 0 0 0 0 0\" is not read: the count 1 names 1 scenario row; "
                               "make it 2"),
              std::string::npos)
        << b.Console();
}

TEST(Interpolation, EqualValuesAndStepsWithoutValidStations) {
    GridBasin b(2, 3);
    // equal values in hour 1, station 2 missing in hour 2, every station missing in hour 3
    InputSection s =
        Section("precipitation", "1",
                StationFile(b, "st.txt", kThree, {{0, 0, 0}, {0, 0, 0}, {3, -10000, 3}, {-1e5, -1e5, -1e5}}));
    // The stations lie hundreds of metres from the nearest cell coordinate, so any cell value in
    // this test stems from the limits, from the shared value or from the step before, never from
    // inverse distances.
    s.maxDistance = "10";  // no station within reach of any cell
    s.scaling = "2";
    // The lower limit matters as much as the distance: it turns the missing value into 0, which
    // lets the first step end normally.
    s.limits = {"0", "0", "1e9", "1e9"};
    b.Control({s});
    auto m = b.Make("precipitation");
    GridBasin::Step(*m);
    // the start record is always interpolated in full: no cell has a value, and the lower limit writes its 0
    for (double v : b.Cells(*m)) EXPECT_EQ(v, 0);
    m->ReadNextStep();
    GridBasin::Step(*m);
    for (double v : b.Cells(*m)) EXPECT_EQ(v, 0);  // equal values need no distances
    m->ReadNextStep();
    GridBasin::Step(*m);
    // Station 2 is left out as missing, and the other two agree on 3. The shared value goes to
    // every cell without regard to the maximum distance: 3 * 2 = 6.
    for (double v : b.Cells(*m)) EXPECT_EQ(v, 6);  // the valid ones are equal: 3, scaled
    m->ReadNextStep();
    GridBasin::Step(*m);
    // The grid kept from the step before already contains the scaling; passing through it again
    // would give 12.
    for (double v : b.Cells(*m)) EXPECT_EQ(v, 6);  // kept, and not scaled a second time
    EXPECT_NE(b.Console().find("no valid station values for precipitation at 1.1.2000 3:0: the grid of the step "
                               "before is kept"),
              std::string::npos)
        << b.Console();
    // the cells the limit gave a value are counted for the end of the run
    m->DeleteModule();
    // Just the start step left cells without a value, all 2 * 3 = 6 of them. Hours 1 and 2 took
    // the shared value and hour 3 kept its grid, so the count names 1 step. It appears when the
    // module is closed, hence the DeleteModule before the check.
    EXPECT_NE(b.Console().find("[precipitation] had no value for 6 cells in 1 steps of the run (no valid "
                               "station in reach); the limits of the section wrote 0 there"),
              std::string::npos)
        << b.Console();
}

TEST(Interpolation, AMissingValueNoLimitReplacesEndsTheStep) {
    // x and y swapped in the station file: the station reaches no cell
    GridBasin b(2, 3);
    // The two coordinates are exchanged, which puts the station some 1800 km away on both axes,
    // far beyond the 30 km of the section.
    const std::vector<Station> swapped = {{5300000, 3500000, 500}};
    InputSection s = Section("temperature", "1", StationFile(b, "st.txt", swapped, {{10}, {11}}));
    s.maxDistance = "30000";
    b.Control({s});
    auto m = b.Make("temperature");
    // Declares that a sub-model reads the input. Without a reader the cells would keep nodata and
    // the step would not end with code 55, as the next test shows.
    b.ReadBy("temperature");
    EXPECT_NE(b.Console().find("[temperature] station 1 of "), std::string::npos) << b.Console();
    EXPECT_NE(b.Console().find("at x = 5300000, y = 3500000 lies outside the grid's extent widened by the maximum "
                               "distance of 30000 m"),
              std::string::npos)
        << b.Console();
    // The section's limits do not replace the missing value here, so it would reach the reading
    // sub-model; the step stops instead.
    EXPECT_MODEL_ERROR(GridBasin::Step(*m), 55);
    const std::string fatal = b.Console();
    // The parts are looked up one by one, so the check does not depend on the distance and the
    // path printed between them. All 2 * 3 cells lack a value, and the message names the first one
    // and the number.
    for (const char* part : {"[temperature] has no value at 1.1.2000 0:0 for the cell at row 1, column 1 (x = ",
                             "the nearest valid station of ", "beyond the maximum distance of 30000 m",
                             "leave the missing value -10000 there", "(6 cells of the step)"})
        EXPECT_NE(fatal.find(part), std::string::npos) << part << "\n" << fatal;
    // a station inside the grid's extent widened by the distance is no cause for a word
    GridBasin c(2, 3);
    // x = 3471000 is 29 km west of the grid's edge and so within the 30 km by which the extent is
    // widened.
    InputSection t = Section("temperature", "1", StationFile(c, "st.txt", {{3500000 - 29000, 5300000, 500}}, {{10}}));
    t.maxDistance = "30000";
    c.Control({t});
    auto n = c.Make("temperature");
    EXPECT_EQ(c.Console().find("lies outside the grid's extent"), std::string::npos) << c.Console();
}

// An input that no sub-model looks up (every sub-model off: a run that only interpolates or converts its
// forcing grids, or an input of a name no sub-model reads) keeps its cells without a value as the nodata
// -9999 of its grids, counted for one WARNING at the end of the run; where a sub-model reads the input,
// code 55 stays. A limit that replaces the missing value writes its value either way.
TEST(Interpolation, MissingCellsOfAnInputNoSubModelReads) {
    struct Case {
        const char* what;
        const char* name;
        bool grids;                  // method 9, grids of the hours below; else stations far from the basin
        std::vector<double> hour;    // the six cells of each hour's grid
        bool read;                   // a sub-model looks the input up
        std::vector<std::string> limits;
        std::vector<double> cells;   // expected after two hours (empty: code 55 in the first)
        const char* message;
    } cases[] = {
        {"grids with cells of no value, no reader", "radar", true, {1, N, 3, 4, N, N}, false,
         {"-10000", "-10000", "100000", "100000"}, {1, N, 3, 4, N, N},
         "[radar] had no value for 6 cells in 2 steps of the run; no sub-model reads [radar], so its grids hold "
         "the nodata -9999 there"},
        {"the same grids read by a sub-model", "radar", true, {1, N, 3, 4, N, N}, true,
         {"-10000", "-10000", "100000", "100000"}, {},
         "[radar] has no value at 1.1.2000 0:0 for the cell at row 1, column 2"},
        {"a limit replaces them, no reader", "radar", true, {1, N, 3, 4, N, N}, false, {"0", "0", "1e5", "1e5"},
         {1, 0, 3, 4, 0, 0}, "the limits of the section wrote 0 there"},
        {"stations out of reach, no reader", "precipitation", false, {}, false, {"-1e9", "-1e9", "1e9", "1e9"},
         {N, N, N, N, N, N}, "[precipitation] had no value for 12 cells in 2 steps of the run; no sub-model reads"},
        {"stations out of reach, read", "precipitation", false, {}, true, {"-1e9", "-1e9", "1e9", "1e9"}, {},
         "(6 cells of the step)"},
    };
    // One thread and three threads, one per row, must give the same cells, counts and first cell
    // named.
    for (const auto& c : cases)
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            GridBasin b(3, 2);
            std::string file;
            std::vector<std::string> methodLine = {"none"};
            if (c.grids) {
                file = GridList(b, {c.hour, c.hour});
                methodLine = {kGifMapping};
            } else {
                // The stations lie about 100 km off while the maximum distance is 10 m. Their
                // values differ within each hour, because equal values would be spread over the
                // basin without looking at distances.
                file = StationFile(b, "st.txt", {{3400000, 5200000, 500}, {3400000, 5201000, 500}}, {{1, 2}, {3, 4}});
            }
            InputSection s = Section(c.name, c.grids ? "9" : "1", file, methodLine);
            s.nodata = "9998";
            s.maxDistance = "10";
            s.limits = c.limits;
            b.end = Date(2000, 1, 1, 1);
            b.Control({s});
            auto m = b.Make(c.name);
            // Set after the input is made and before the first step, where the choice between
            // nodata and code 55 is made.
            if (c.read) b.ReadBy(c.name);
            auto steps = [&] {
                GridBasin::Step(*m);
                m->ReadNextStep();
                GridBasin::Step(*m);
            };
            // An empty list of expected cells marks the cases that must end in the first hour.
            // There is no grid to compare then, and the message looked up below is the one of the
            // error.
            if (c.cells.empty()) {
                WithThreads(threads, [&] { EXPECT_MODEL_ERROR(steps(), 55); });
            } else {
                WithThreads(threads, steps);
                EXPECT_EQ(b.Cells(*m), c.cells);
                // The count over the run is written when the module is closed, so this has to come
                // before the look at the console.
                m->DeleteModule();
            }
            EXPECT_NE(b.Console().find(c.message), std::string::npos) << c.message << "\n" << b.Console();
        }
}

// Basins of 6, 10 and 15 cells surround the bound: at 10 every cell is still named and there is no
// count, at 15 ten are named and one line counts all 15.
TEST(Interpolation, CellsWithoutAStationInReachNamedUpToTenAStepThenCounted) {
    struct Case {
        int rows, cols, named;
        bool counted;
    } cases[] = {{2, 3, 6, false}, {2, 5, 10, false}, {3, 5, 10, true}};
    for (const Case& c : cases) {
        GridBasin b(c.rows, c.cols);
        const std::vector<Station> st = {{3400000, 5200000, 500}};  // far outside the basin
        InputSection s = Section("temperature", "1", StationFile(b, "st.txt", st, {{10}, {11}}));
        s.maxDistance = "10";
        // The missing value -10000 lies below -9999.5 and is replaced by -9999, so the step runs
        // to its end and all messages of the step can be counted.
        s.limits = {"-9999.5", "-9999", "1e9", "1e9"};  // the missing value, not to end the step
        b.Control({s});
        auto m = b.Make("temperature");
        // The messages about single cells are asked for here; the tests that look for them switch
        // them on before the first step.
        m->SetWarnings(1);
        GridBasin::Step(*m);
        const std::string console = b.Console();
        std::size_t named = 0;
        // The exclamation mark belongs to the search text: the counting line goes on with "for"
        // after "radius" and is not counted as a named cell.
        for (std::size_t p = console.find("no station within the specified search radius!"); p != std::string::npos;
             p = console.find("no station within the specified search radius!", p + 1))
            ++named;
        EXPECT_EQ(named, static_cast<std::size_t>(c.named)) << console;
        const std::string count = "no station within the specified search radius for " +
                                  std::to_string(c.rows * c.cols) + " cells of temperature at 1.1.2000 0:0";
        EXPECT_EQ(console.find(count) != std::string::npos, c.counted) << console;
    }
}

TEST(Interpolation, MissingRegressionKeepsThePreviousGridOncePerStep) {
    GridBasin b(2, 3);
    // Elevations run from 400 at (1,1) to 1000 at (2,3), so cells fall on both sides of the lower
    // inversion at 500.
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) b.elevation.get()[r][c] = 200.0 * (r + c);
    //                                a1   b1     zL   a2  b2     zU    a3  b3     c       fx fy
    const std::array<double, 11> ok = {10, -0.01, 500, 8, -0.006, 1200, 12, -0.01, -10000, 0, 0};
    std::array<double, 11> missing = ok;
    // A missing first coefficient is enough to make the regression of the whole hour count as
    // missing.
    missing[0] = -10000;
    // Method 2 works from the regression file alone; the station file named here is never written.
    InputSection s = Section("temperature", "2", "unused.txt", {RegressionFile(b, {ok, missing, missing})});
    s.scaling = "2";
    b.Control({s});
    b.end = Date(2000, 1, 1, 2);
    // Eight threads are more than the six cells, so some have nothing to do. The message must
    // still come once per step and not once per thread.
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        // The basin serves both thread counts, and without this the second round would count the
        // messages of the first as well.
        b.out.console.str("");
        auto m = b.Make("temperature");
        std::vector<double> first;
        WithThreads(threads, [&] {
            GridBasin::Step(*m);
            first = b.Cells(*m);
            for (int step = 1; step <= 2; ++step) {
                m->ReadNextStep();
                GridBasin::Step(*m);
                // Equality with the first grid also shows that the factor 2 is not applied again
                // to a grid that is kept.
                EXPECT_EQ(b.Cells(*m), first);
            }
        });
        // At 400 m the first line holds: 10 - 4 = 6, times 2 is 12. The cell at 1000 m lies
        // between the inversions and takes the second line: 8 - 6 = 2, times 2 is 4.
        EXPECT_NEAR(b.Result(*m)[1][1], 2 * (10 - 0.01 * 400), 1e-12);  // below the lower inversion
        EXPECT_NEAR(b.Result(*m)[2][3], 2 * (8 - 0.006 * 1000), 1e-12);
        const std::string console = b.Console();
        std::size_t count = 0;
        for (std::size_t p = console.find("no regression parameters for temperature"); p != std::string::npos;
             p = console.find("no regression parameters for temperature", p + 1))
            ++count;
        // Hours 1 and 2 lack their parameters, one message each.
        EXPECT_EQ(count, 2u) << console;
        m->DeleteModule();
    }
}

TEST(Interpolation, RegressionFromStationsUsesMapCoordinatesAndElevation) {
    GridBasin b(2, 3);
    // Elevations from 400 to 900 m, different in every cell, so a mix-up of row and column or of
    // elevation and coordinate would show in the comparison.
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) b.elevation.get()[r][c] = 300.0 * r + 100 * c;
    const std::vector<Station> st = {{3500000, 5300000, 300},
                                     {3502000, 5301000, 500},
                                     {3501000, 5302000, 700},
                                     {3503000, 5302500, 1600},
                                     {3500500, 5301500, 1900}};
    const std::vector<double> v = {12, 10.9, 9.6, 4.1, 2.2};
    InputSection s = Section("temperature", "10", StationFile(b, "st.txt", st, {v}), {"1000 2000 200 0 0"});
    b.Control({s});
    auto m = b.Make("temperature");
    // Fits the parameters for the current record and must come before the step, which evaluates
    // them in the cells.
    m->RegressionFromStations(0);
    GridBasin::Step(*m);
    teval::meteo::RegressionParameters p;
    teval::meteo::RegressionSettings rs;
    // The same three numbers as at the start of the section's method line, so the direct call
    // below fits under the same settings as the input.
    rs.Lower = 1000, rs.Upper = 2000, rs.Tolerance = 200;
    // Element 0 is a filler: the arrays handed to the regression count stations from 1.
    std::vector<double> vv{0}, z{0}, x{0}, y{0};
    for (std::size_t k = 0; k < st.size(); ++k)
        vv.push_back(v[k]), z.push_back(st[k].alt), x.push_back(st[k].x), y.push_back(st[k].y);
    teval::meteo::RegressionFromStations(5, vv.data(), z.data(), x.data(), y.data(), 9999, rs, p);
    // Without a trend over x and y the comparison would pass even if the cells ignored their
    // coordinates, so the test stops here if no plane was fitted.
    ASSERT_GT(p.TrendConstant, -9999);  // five stations: a plane
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c)
            EXPECT_DOUBLE_EQ(b.Result(*m)[r][c],
                             teval::meteo::RegressionValue(p, 9999, N, b.coordX.get()[r][c], b.coordY.get()[r][c],
                                                           b.elevation.get()[r][c]));
    // Four elements for entries counted from 1. The values handed out by the input are compared
    // with those of the direct fit.
    double lower, upper, a[4], g[4];
    m->GetRegressionParameters(1, lower, upper, a, g);
    EXPECT_EQ(a[1], p.Intercept[1]);
    EXPECT_EQ(upper, p.UpperInversion);
}

TEST(Interpolation, Method3MixesAndFallsBack) {
    GridBasin b(1, 2);
    b.elevation.get()[1][1] = b.elevation.get()[1][2] = 1000;
    const std::vector<Station> st = {{3500000, 5300000, 500}, {3500100, 5300000, 600}};
    //                                a1  b1  zL a2  b2  zU    a3 b3 c       fx fy
    const std::array<double, 11> reg = {0, 0, 0, 30, 0, 5000, 0, 0, -10000, 0, 0};
    std::array<double, 11> none = reg;
    none[0] = -10000;
    InputSection s = Section("temperature", "3", StationFile(b, "st.txt", st, {{10, 20}, {10, 20}, {10, 20}}),
                             {RegressionFile(b, {reg, reg, none})});
    // A quarter of the inverse distances and three quarters of the regression. With 10 from the
    // station and 30 from the regression the first cell gets 0.25 * 10 + 0.75 * 30 = 25.
    s.fraction = "0.25";
    // Station 1 stands at cell 1 and station 2 is 100 m away from it, outside the 50 m. Cell 1
    // therefore sees station 1 alone, and cell 2, 900 m from the nearest station, sees none.
    s.maxDistance = "50";                            // only cell 1 reaches a station
    // The value written below the threshold is -10000 again, so a cell without any value stays
    // recognisable in the result while the step is allowed to end.
    s.limits = {"-9999.5", "-10000", "1e9", "1e9"};  // the missing value, not to end the step
    b.Control({s});
    auto m = b.Make("temperature");
    m->SetWarnings(1);
    GridBasin::Step(*m);
    const double w = ExpectedIdw({st[0]}, {10}, 3500000, 5300000, 2);
    EXPECT_NEAR(b.Result(*m)[1][1], 0.25 * w + 0.75 * 30, 1e-12);
    EXPECT_EQ(b.Result(*m)[1][2], 30);  // no station in reach: the regression alone
    EXPECT_NE(b.Console().find("\nat x=3.501e+06, y=5.3e+06 no station within the specified search radius!"),
              std::string::npos)
        << b.Console();
    // Two reads without a step between them: hour 1 repeats hour 0 and is passed over, and hour 2
    // is the one without regression values.
    m->ReadNextStep();
    m->ReadNextStep();
    GridBasin::Step(*m);  // regression missing: inverse distances alone
    EXPECT_NEAR(b.Result(*m)[1][1], w, 1e-12);
    // Neither a station in reach nor a regression: the missing value is what remains.
    EXPECT_EQ(b.Result(*m)[1][2], -10000);
}

// Where the method carries the station altitudes into the cells (elevation regression, lapse rate), a
// station more than 1000 m above the highest or below the lowest cell of the basin gets one WARNING at
// the set-up: a mountain station may be meant, an altitude in another unit or datum most often is.
// Cells outside the basin do not count; inverse distances do not use altitudes.
TEST(Interpolation, StationAltitudesFarFromTheBasinWarnAtTheSetUp) {
    struct Case {
        const char* method;
        std::vector<std::string> line;
        std::vector<double> altitudes;
        std::vector<std::string> warnings;  // one per station named
    } cases[] = {
        {"12", {"-0.0065"}, {500, 3600}, {"station 2 of @ at the altitude 3600 m lies 1600 m above the highest cell "
                                          "of the grid (2000 m); interpolation method 12 carries the altitude into "
                                          "every cell: is it the station's altitude in m?"}},
        {"10", {"300 1500 200 0 50"}, {-400, 1500, 3700}, {"station 1 of @ at the altitude -400 m lies 1100 m below",
                                                           "station 3 of @ at the altitude 3700 m lies 1700 m above"}},
        {"11", {"300 1500 200 0 50"}, {1500, 100}, {}},
        {"1", {"none"}, {500, 3600}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        GridBasin b(2, 3);
        for (int col = 1; col <= 3; ++col) b.elevation.get()[1][col] = 2000;  // the highest row
        for (int col = 1; col <= 3; ++col) b.elevation.get()[2][col] = 1000;
        b.elevation.get()[2][2] = 700;  // the lowest cell
        b.zones.get()[1][1] = N;
        // Were this cell counted, the highest elevation would be 9000 m and neither 3600 nor 3700
        // would be reported.
        b.elevation.get()[1][1] = 9000;  // outside the basin
        std::vector<Station> st;
        std::vector<double> values;
        for (std::size_t k = 0; k < c.altitudes.size(); ++k) {
            st.push_back({3500000 + 700.0 * k, 5300000 + 300.0 * k, c.altitudes[k]});
            values.push_back(static_cast<double>(k));
        }
        const std::string file = StationFile(b, "st.txt", st, {values});
        b.Control({Section("temperature", c.method, file, c.line)});
        // No step follows: the warnings must be on the console as soon as the input is made.
        auto m = b.Make("temperature");
        const std::string console = b.Console();
        std::size_t count = 0;
        // This phrase ends the comparison in each altitude warning, for stations above and below
        // alike, so its number is the number of stations named. A warning too many is found as
        // well as one too few.
        for (std::size_t p = console.find("cell of the grid ("); p != std::string::npos;
             p = console.find("cell of the grid (", p + 1))
            ++count;
        EXPECT_EQ(count, c.warnings.size()) << console;
        // Taken by value, because the placeholder @ is replaced by the path of the station file,
        // which is not known until the basin exists.
        for (std::string w : c.warnings) {
            w.replace(w.find('@'), 1, file);
            EXPECT_NE(console.find("[temperature] " + w), std::string::npos) << w << "\n" << console;
        }
    }
}

TEST(Interpolation, ThiessenAndLapseRates) {
    // The cells lie at x = 3500000, 3501000 and 3502000. The stations stand on the outer two,
    // which leaves the middle cell 1000 m from each and makes the tie.
    GridBasin b(1, 3);
    b.elevation.get()[1][1] = 1500;
    b.elevation.get()[1][2] = 300;
    b.elevation.get()[1][3] = 1500;
    // two stations, equally far from the middle cell
    const std::vector<Station> st = {{3500000, 5300000, 500}, {3502000, 5300000, 500}};
    struct Case {
        const char* method;
        std::vector<std::string> line;
        std::vector<double> values;
        std::array<double, 3> expected;
    } cases[] = {
        {"4", {"none"}, {1, 2}, {1, 2, 2}},                                        // equal distances: the later station
        {"12", {"-0.0065"}, {1, 2}, {-5.5, 1 + 200 * 0.0065, 2 - 1000 * 0.0065}},  // the first station
        {"12",
         {"-0.0065 1000 0.002"},
         {10, 2},
         {10 + 500 * -0.0065 + 500 * 0.002, 10 + 200 * 0.0065, 2 + 500 * -0.0065 + 500 * 0.002}},
        {"12", {"-0.0065 -9999 -9999 P-type"}, {0, 0.1}, {0, 0, 0.1 - 1000 * 0.0065}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.line[0]);
        InputSection s = Section("temperature", c.method, StationFile(b, "st.txt", st, {c.values}), c.line);
        b.Control({s});
        auto m = b.Make("temperature");
        GridBasin::Step(*m);
        for (int col = 1; col <= 3; ++col) EXPECT_NEAR(b.Result(*m)[1][col], c.expected[col - 1], 1e-12);
        // The same basin serves all cases, so the registry entry of this input is released before
        // the next one is made.
        m->DeleteModule();
    }
}

TEST(Interpolation, GridListKeepsTheLastGridAndFailsWithoutOne) {
    GridBasin b(2, 2);
    const std::string head =
        "ncols 2\nnrows 2\nxllcorner 3500000\nyllcorner 5300000\ncellsize 1000\nNODATA_value -9999\n";
    const std::string a = b.Write("a.asc", head + "1 2\n3 4\n");
    // Takes file names instead of values: an hour named -9999 has no grid. Each call writes the
    // same list file, so the second list replaces the first.
    auto list = [&](const std::vector<std::string>& names) {
        std::vector<std::string> rows;
        for (std::size_t h = 0; h < names.size(); ++h) rows.push_back("2000 1 1 " + std::to_string(h) + " " + names[h]);
        return b.Write("list.txt", StationFileText("YY MM DD HH", {1000}, {3500000}, {5300000}, rows));
    };
    InputSection s = Section("temperature", "9", list({a, "-9999", "-9999"}), {"8.9e-5 0.07 127 6e-6 0.098"});
    s.scaling = "2";
    b.Control({s});
    auto m = b.Make("temperature");
    for (int step = 0; step < 3; ++step) {
        if (step) m->ReadNextStep();
        GridBasin::Step(*m);
        // Hours 1 and 2 have no grid of their own and give the grid of hour 0 again, times 2.
        // Scaling the kept result instead would give 4, 8, 12, 16 in hour 1.
        EXPECT_EQ(b.Cells(*m), (std::vector<double>{2, 4, 6, 8})) << step;  // read again, scaled once
    }
    m->DeleteModule();

    s.stationLines = {list({"-9999", a})};
    b.Control({s});
    m = b.Make("temperature");
    // The first hour has no grid, and a newly made input has no earlier one to fall back on: the
    // valid grid in hour 1 comes too late.
    EXPECT_MODEL_ERROR(GridBasin::Step(*m), 1050);
    EXPECT_NE(b.Console().find("interpolation method 9 (read from grid) no valid grid name was found (-9999 as "
                               "input) and no last valid grid name present"),
              std::string::npos);
}

// Relative air humidity and cloudiness are fractions: station values or grid cells above 1.05 after
// the scaling factor give one WARNING per input, naming the first station or cell in row order and the
// date, before the section's upper limit clamps them; the grid's first cell is the same for any thread
// count. A station humidity of 2 or more after the scaling factor is a file in percent: it ends the run
// (code 49) naming file, line, value and the factor percent values need. Other inputs, percentages
// scaled by 0.01, 1.05 itself and missing values say nothing.
TEST(Interpolation, FractionsWrittenAsPercentagesWarnOncePerInput) {
    struct Case {
        const char* what;
        const char* name;
        const char* method;                    // 9: the hours are grids of three rows
        std::vector<std::vector<double>> hours;  // per hour the three stations' or the six cells' values
        const char* scaling;
        std::string warning;  // empty: none; with a code the FATAL
        int code = 0;
    } cases[] = {
        {"humidity a little high", "air_humidity", "1", {{0.8, 0.7, 0.6}, {0.8, 1.5, 0.6}, {1.9, 0.8, 0.7}}, "1",
         "[air_humidity] station 2 of @st.txt at 1.1.2000 1:0 holds 1.5, 1.5 after the scaling factor 1: above "
         "1.05, while the relative air humidity is a fraction (1 = saturated air); percent values need the scaling "
         "factor 0.01. Further values of this input above 1.05 are not reported"},
        {"humidity in percent", "air_humidity", "1", {{0.8, 0.7, 0.6}, {1.2, 70, 60}, {90, 80, 70}}, "1",
         "error in station file @st.txt, line 7: the relative air humidity of station 2 is 70 (70 as read, times "
         "the scaling factor 1 of [air_humidity]): 2 or more is no fraction (1 = saturated air); percent values "
         "need the scaling factor 0.01",
         49},
        {"humidity of 2 in the start row", "air_humidity_14", "4", {{0.5, 2, 0.5}}, "1",
         "error in station file @st.txt, line 6: the relative air humidity of station 2 is 2 (2 as read", 49},
        {"humidity in per mille scaled by 0.01", "air_humidity", "1", {{0.5, 800, 0.5}}, "0.01",
         "error in station file @st.txt, line 6: the relative air humidity of station 2 is 8 (800 as read, times "
         "the scaling factor 0.01 of [air_humidity])",
         49},
        {"humidity in percent scaled by 0.01", "air_humidity", "1", {{80, 70, 60}, {100, 90, 60}}, "0.01", ""},
        {"humidity a little below 2 scaled by 0.01", "air_humidity", "1", {{80, 199, 60}}, "0.01",
         "[air_humidity] station 2 of @st.txt at 1.1.2000 0:0 holds 199, 1.99 after the scaling factor 0.01"},
        {"cloudiness of 5 is no percent", "cloudiness", "1", {{0.2, 5, 0.1}}, "1", "holds 5, 5 after the scaling"},
        {"Haude's humidity, one station a little high", "air_humidity_14", "4", {{1.05, 1.06, -1e5}}, "1",
         "[air_humidity_14] station 2 of @st.txt at 1.1.2000 0:0 holds 1.06, 1.06 after the scaling factor 1"},
        {"cloudiness", "cloudiness", "1", {{0.2, 1.5, 0.1}}, "1",
         "the cloudiness is a fraction (1 = overcast)"},
        {"a temperature of 80", "temperature", "1", {{80, 70, 60}}, "1", ""},
        {"a missing value", "air_humidity", "1", {{0.5, -1e5, 0.5}}, "1", ""},
        {"humidity grids in percent", "air_humidity", "9", {{0.5, 0.6, 0.7, 85, 90, 0.1}, {80, 80, 80, 80, 80, 80}},
         "1", "[air_humidity] the grid @g0.asc at row 2, column 2 at 1.1.2000 0:0 holds 85, 85 after the "
              "scaling factor 1"},
        {"humidity grids as fractions", "air_humidity", "9", {{0.5, 0.6, 0.7, 1, 0.9, 0.1}}, "1", ""},
    };
    for (const auto& c : cases)
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            GridBasin b(3, 2);
            std::string file;
            std::vector<std::string> methodLine = {"none"};
            if (std::string(c.method) == "9") {
                file = GridList(b, c.hours);
                methodLine = {kGifMapping};
            } else {
                file = StationFile(b, "st.txt", kThree, c.hours);
            }
            InputSection s = Section(c.name, c.method, file, methodLine);
            s.scaling = c.scaling;
            s.limits = {"0", "0", "1", "1"};
            // The run ends with the last hour listed, so hours.size() steps fit exactly.
            b.end = Date(2000, 1, 1, static_cast<int>(c.hours.size()) - 1);
            b.Control({s});
            auto m = b.Make(c.name);
            auto steps = [&] { StepHours(*m, c.hours.size()); };
            if (c.code) {
                WithThreads(threads, [&] { EXPECT_MODEL_ERROR(steps(), c.code); });
                std::string fatal = c.warning;
                // The placeholder stands for the scratch folder, which differs from basin to
                // basin; the file name after it is part of the expected text.
                fatal.replace(fatal.find('@'), 1, b.dir.path() + "/");
                EXPECT_NE(b.Console().find(fatal), std::string::npos) << fatal << "\n" << b.Console();
                // The steps were cut short by the error, so neither the clamped cells nor the
                // number of warnings is looked at.
                continue;
            }
            WithThreads(threads, steps);
            for (double v : b.Cells(*m)) EXPECT_LE(v, 1);  // the limit clamps them all the same
            const std::string console = b.Console();
            // The phrase occurs once in each such warning. With an empty expectation it must not
            // occur at all.
            EXPECT_EQ(Occurrences(console, "percent values need"), c.warning.empty() ? 0u : 1u) << console;
            std::string warning = c.warning;
            if (const std::size_t at = warning.find('@'); at != std::string::npos)
                warning.replace(at, 1, b.dir.path() + "/");
            if (!warning.empty()) {
                EXPECT_NE(console.find(warning), std::string::npos) << warning << "\n" << console;
            }
        }
}

// Air temperatures no air has. A lapse rate per 100 m read as per m cooled the cells to -650 °C, a station
// file in kelvin warmed them to 270 °C, and both ran to the end. A cell below absolute zero ends the step
// (code 55) naming the input, the date, the first such cell in row order, the method with its lapse rate
// and the scaling factor; the first cell outside [-90, 60] °C and the first station value outside it give
// one WARNING each per input and run, the same for any thread count. Missing station values and inputs of
// other names are not judged; the scaling factor is.
TEST(Interpolation, AirTemperaturesNoAirHas) {
    const std::vector<Station> one = {{3500000, 5300000, 500}};
    struct Case {
        const char* what;
        const char* name;
        const char* method;                    // 9: the hours are grids of three rows
        std::vector<std::string> line;
        const std::vector<Station>* stations;
        std::vector<std::vector<double>> hours;  // per hour the stations' or the six cells' values
        const char* scaling;
        int code;                        // 0: runs
        std::vector<std::string> texts;  // the FATAL, or the WARNINGs (@: the scratch folder)
    } cases[] = {
        {"lapse rate per 100 m", "temperature", "12", {"-0.65"}, &one, {{-2}, {-3}}, "1", 55,
         {"[temperature] at 1.1.2000 0:0: the air temperature of the cell at row 1, column 1 (x = 3500000, y = "
          "5302000, elevation 1500 m) is -652 °C, below absolute zero (-273.15 °C), from interpolation method 12 "
          "with the lapse rate -0.65 K/m and the scaling factor 1 of [temperature]: are the lapse rate (K per m), "
          "the scaling factor and the values of the input right?"}},
        {"lapse rate too steep", "temperature", "12", {"-0.2"}, &one, {{-2}, {-3}}, "1", 0,
         {"[temperature] at 1.1.2000 0:0: the air temperature of the cell at row 1, column 1 (x = "
          "3500000, y = 5302000, elevation 1500 m) is -202 °C, outside [-90, 60] °C, the air temperatures of the "
          "earth, from interpolation method 12 with the lapse rate -0.2 K/m and the scaling factor 1 of "
          "[temperature]. Further cells of this input outside the range are not reported"}},
        {"one station in kelvin", "temperature_14", "4", {"none"}, &one, {{271.15}, {272.15}}, "1", 0,
         {"[temperature_14] station 1 of @st.txt, line 6 (1.1.2000 0:0) holds 271.15, 271.15 °C after "
          "the scaling factor 1: outside [-90, 60] °C, the air temperatures of the earth: is it in kelvin or in °F "
          "(271.15 K would be -2 °C)? Further station values",
          "the cell at row 1, column 1 (x = 3500000, y = 5302000, elevation 1500 m) is 271.15 °C, outside [-90, "
          "60] °C, the air temperatures of the earth, from interpolation method 4 and the scaling factor 1 of "
          "[temperature_14]"}},
        {"three stations in kelvin", "temperature", "1", {"none"}, &kThree, {{271, 2, 273}, {272, 273, 274}}, "1",
         0, {"station 1 of @st.txt, line 6 (1.1.2000 0:0) holds 271", "the cell at row 1, column 1 (x = 3500000"}},
        // a summer's day in °F lies above the earth's air as a file in kelvin does: the question names both
        {"a station in °F", "temperature", "4", {"none"}, &one, {{66.9}}, "1", 0,
         {"[temperature] station 1 of @st.txt, line 6 (1.1.2000 0:0) holds 66.9, 66.9 °C after the scaling factor "
          "1: outside [-90, 60] °C, the air temperatures of the earth: is it in kelvin or in °F (66.9 °F would be "
          "19.39 °C)? Further",
          "is 66.9 °C, outside [-90, 60] °C"}},
        {"a cold night in °F, in tenths", "temperature", "4", {"none"}, &one, {{-1000}}, "0.1", 0,
         {"holds -1000, -100 °C after the scaling factor 0.1: outside [-90, 60] °C, the air temperatures of the "
          "earth: is it in kelvin or in °F (-100 °F would be -73.33 °C)? Further",
          "is -100 °C, outside [-90, 60] °C"}},
        {"a value of neither unit", "temperature", "4", {"none"}, &one, {{500}}, "1", 0,
         {"holds 500, 500 °C after the scaling factor 1: outside [-90, 60] °C, the air temperatures of the earth: "
          "is it in kelvin or in °F? Further",
          "is 500 °C, outside [-90, 60] °C"}},
        {"a missing value", "temperature", "1", {"none"}, &kThree, {{-1e5, 5, 6}, {-9999.5, 5, 6}}, "1", 0, {}},
        {"tenths of degrees", "temperature", "1", {"none"}, &kThree, {{-250, -300, 100}}, "0.1", 0, {}},
        {"a precipitation", "precipitation", "1", {"none"}, &kThree, {{500, 600, -300}}, "1", 0, {}},
        {"a grid in kelvin", "temperature", "9", {kGifMapping}, nullptr,
         {{1, 2, 3, 300, 5, 6}, {300, 300, 300, 300, 300, 300}}, "1", 0,
         {"[temperature] at 1.1.2000 0:0: the air temperature of the cell at row 2, column 2 (x = "
          "3501000, y = 5301000, elevation 500 m) is 300 °C, outside [-90, 60] °C"}},
        {"a grid below absolute zero", "temperature", "9", {kGifMapping}, nullptr, {{1, 2, -300, 300, 5, 6}}, "1",
         55, {"the cell at row 2, column 1 (x = 3500000, y = 5301000, elevation 500 m) is -300 °C, below absolute "
              "zero (-273.15 °C), from interpolation method 9 and the scaling factor 1 of [temperature]: are the "
              "scaling factor and the values of the input right?"}},
    };
    for (const auto& c : cases)
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            GridBasin b(3, 2);
            // The first row is raised to 1500 m while the other two stay at 500 m, the altitude of
            // the single station. The lapse rate cases thus go wrong in row 1 and its first cell
            // is the one named.
            for (int col = 1; col <= 2; ++col) b.elevation.get()[1][col] = 1500;
            const std::string file =
                c.stations ? StationFile(b, "st.txt", *c.stations, c.hours) : GridList(b, c.hours);
            InputSection s = Section(c.name, c.method, file, c.line);
            s.scaling = c.scaling;
            b.end = Date(2000, 1, 1, static_cast<int>(c.hours.size()) - 1);
            b.Control({s});
            auto m = b.Make(c.name);
            auto steps = [&] { StepHours(*m, c.hours.size()); };
            if (c.code)
                WithThreads(threads, [&] { EXPECT_MODEL_ERROR(steps(), c.code); });
            else
                WithThreads(threads, steps);
            const std::string console = b.Console();
            for (std::string text : c.texts) {
                if (const std::size_t at = text.find('@'); at != std::string::npos)
                    text.replace(at, 1, b.dir.path() + "/");
                EXPECT_NE(console.find(text), std::string::npos) << text << "\n" << console;
            }
            if (c.code) continue;
            // The phrase stands once in each of these warnings, so the total must equal the number
            // of texts. A second report for a later cell, hour or thread would raise it, and cases
            // without texts must stay silent.
            EXPECT_EQ(Occurrences(console, "the air temperatures of the earth"), c.texts.size()) << console;
        }
}

TEST(Interpolation, DateMismatchAndProgressLine) {
    GridBasin b(1, 2);
    const std::string st = StationFile(b, "st.txt", kThree, {{1, 2, 3}, {1, 2, 3}});
    InputSection s = Section("temperature", "4", st);
    s.szenUse = "1";
    // Scenarios are switched on with a count of 0: the values stay as they are, but the progress
    // line still mentions them.
    s.scenario = {"1", "0"};
    b.Control({s});
    auto m = b.Make("temperature");
    // The arguments run from minute to year, so this asks for 1 h while the record read holds 0 h.
    // The difference ends the step with code 52 before anything is interpolated, and the same
    // input can still do its proper step afterwards.
    EXPECT_MODEL_ERROR(m->InterpolateStep(0, 1, 1, 1, 2000), 52);
    EXPECT_NE(b.Console().find("error in date columns of temperature\n\nfirst Meteo data set (this is the set from "
                               "which data is get:\n1.1.2000 1:0 h\n\nbut in temperature:\n1.1.2000 0:0 h"),
              std::string::npos)
        << b.Console();
    GridBasin::Step(*m);
    EXPECT_NE(b.Console().find("         temperature 1.1.2000 0. h using scenarios!"), std::string::npos);

    // an interval of 0 asks for no lines; 3 hours: only at the end of every third hour
    for (int interval : {0, 3}) {
        b.messageInterval = interval;
        b.out.console.str("");
        auto q = b.Make("temperature");
        GridBasin::Step(*q);  // the step ends at 1 h
        q->ReadNextStep();
        // Drops whatever the first step wrote. The second step ends at 2 h, which is no multiple
        // of 3, so an interval of 3 must stay as silent as one of 0.
        b.out.console.str("");
        GridBasin::Step(*q);
        EXPECT_EQ(b.Console().find("temperature 1.1.2000"), std::string::npos) << interval;
    }
}

TEST(Interpolation, ResponseUnitsCopyTheirMasterCell) {
    GridBasin b(2, 3);
    TestGrid units(2, 3, 0), masters(2, 3, N);
    // unit 1: cells (1,1), (2,2); unit 2: the others; masters at (1,1) and (1,2)
    const double u[2][3] = {{1, 2, 2}, {2, 1, 2}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) units.get()[r][c] = u[r - 1][c - 1];
    // Just the master cells carry a unit number; N marks the cells that take their value from a
    // master.
    masters.get()[1][1] = 1;
    masters.get()[1][2] = 2;
    b.Register(6, "HydrologicResponseUnits", units);
    b.Register(7, "MasterHydrologicResponseUnits", masters);
    b.Control({Section("temperature", "1", StationFile(b, "st.txt", kThree, {{4, 8, 5}}))});
    MeteoInputSettings settings = b.Settings();
    // The switch belongs to the settings and not to the section, so the input is built directly
    // here instead of through Make.
    settings.HruSwitch = 1;
    int status = -1;
    meteointerpol m(status, settings, "temperature", 0);
    ASSERT_EQ(status, 0) << b.Console();
    GridBasin::Step(m);
    double** g = m.GetResultGrid();
    // If both masters had the same value, the loop below could not tell a right copy from a wrong
    // one.
    EXPECT_NE(g[1][1], g[1][2]);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(g[r][c], u[r - 1][c - 1] == 1 ? g[1][1] : g[1][2]) << r << c;
}

TEST(Interpolation, AnisotropyRegistersRotatedGridsAtFreeEntries) {
    GridBasin b(3, 4);
    TestGrid other(3, 4, 0);
    const std::vector<double> values = {4, 8, 5};
    InputSection s = Section("temperature", "1", StationFile(b, "st.txt", kThree, {values}));
    s.slope = "30";
    s.ratio = "0.5";
    s.maxDistance = "1e6";
    b.Control({s});
    auto m = b.Make("temperature");  // result at 6, rotated grids at 7 and 8
    // The rotated coordinates take two registry entries of their own beside the result, each at
    // the next free place.
    ASSERT_EQ(m->GetRotatedXIndex(), 7);
    ASSERT_EQ(m->GetRotatedYIndex(), 8);
    EXPECT_EQ(*b.registry[7].Name, "CoordXRot_temperature");
    EXPECT_EQ(*b.registry[8].Name, "CoordYRot_temperature");
    GridBasin::Step(*m);
    const double slope = 30 * teval::meteo::kDegreesToRadians;
    // Turns a point about the lower left corner of the basin. Cells and stations pass through the
    // same function, as distances have meaning only within one system.
    auto rotate = [&](double px, double py) {
        double rx, ry;
        teval::meteo::RotatePoint(px, py, b.xll, b.yll, slope, rx, ry);
        return std::make_pair(rx, ry);
    };
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            const auto [cx, cy] = rotate(b.coordX.get()[r][c], b.coordY.get()[r][c]);
            double sum = 0, weighted = 0;
            for (std::size_t k = 0; k < kThree.size(); ++k) {
                const auto [sx, sy] = rotate(kThree[k].x, kThree[k].y);
                // The ratio shortens the x difference after the rotation, and the y difference
                // stays. q is already the squared distance, so 1 / q is the weight for the power
                // 2.
                const double q = std::pow((sx - cx) * 0.5, 2) + std::pow(sy - cy, 2);
                sum += 1 / q;
                weighted += values[k] / q;
            }
            EXPECT_NEAR(b.Result(*m)[r][c], weighted / sum, 1e-12 * weighted / sum);
        }
    m->DeleteModule();
    // Closing the input must give back all three entries, or repeated set-ups would use up the
    // registry.
    for (int i : {6, 7, 8}) EXPECT_TRUE(b.registry[i].IsFree());

    // an entry in use between free ones is skipped
    b.Register(7, "other", other);
    m = b.Make("temperature");
    EXPECT_EQ(m->GetResultIndex(), 6);
    EXPECT_EQ(m->GetRotatedXIndex(), 8);
    EXPECT_EQ(m->GetRotatedYIndex(), 9);
    EXPECT_EQ(*b.registry[7].Name, "other");
    m->DeleteModule();
    // This entry was registered by the test and not by the input, so the test clears it itself.
    b.registry[7] = GridRegistryEntry{};

    // ratio 1 and methods without stations register nothing
    s.ratio = "1";
    b.Control({s});
    m = b.Make("temperature");
    EXPECT_EQ(m->GetRotatedXIndex(), -1);
    // The same pointer, not merely equal numbers: without anisotropy the input works directly on
    // the coordinate grid of the basin.
    EXPECT_EQ(m->GetInterpolationX(), b.coordX.get());
    m->DeleteModule();
    InputSection r =
        Section("temperature", "2", "unused.txt", {RegressionFile(b, {{1, 0, 0, 1, 0, 1000, 1, 0, -10000, 0, 0}})});
    // A ratio below 1 has no effect here, since method 2 measures no distances to stations.
    r.ratio = "0.5";
    b.Control({r});
    m = b.Make("temperature");
    EXPECT_EQ(m->GetRotatedXIndex(), -1);
}

TEST(Interpolation, AnisotropyAndRegistryFailures) {
    struct Case {
        const char* slope;
        const char* ratio;
        int code;
        const char* message;
    } cases[] = {
        {"0", "0", 54, "anisotropy ratio = 0 is outside its range (0, 1]"},
        {"0", "1.2", 54, "anisotropy ratio = 1.2 is outside its range (0, 1]"},
        {"95", "1", 54, "anisotropy slope = 95 degrees is outside its range [-90, 90] degrees"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        GridBasin b(2, 2);
        InputSection s = Section("temperature", "1", StationFile(b, "st.txt", kThree, {{1, 2, 3}}));
        s.slope = c.slope;
        s.ratio = c.ratio;
        b.Control({s});
        int status = -1;
        auto m = b.Make("temperature", status);
        EXPECT_EQ(status, c.code);
        EXPECT_NE(b.Console().find(c.message), std::string::npos);
        // The set-up fails before anything is registered or gives it back: the entries an input
        // would take must be free either way.
        for (int i = 6; i < 10; ++i) EXPECT_TRUE(b.registry[i].IsFree());
    }
    // a registry with room for the result grid only
    GridBasin b(2, 2);
    TestGrid filler(2, 2, 0);
    // Fills every entry from 7 up to the end and leaves entry 6 alone. The result grid finds a
    // place, the rotated x grid does not, and the set-up stops halfway.
    for (int i = 7; i < kRegistryFull; ++i) b.Register(i, "g" + std::to_string(i), filler);
    InputSection s = Section("temperature", "1", StationFile(b, "st.txt", kThree, {{1, 2, 3}}));
    s.ratio = "0.5";
    b.Control({s});
    int status = -1;
    auto m = b.Make("temperature", status);
    EXPECT_EQ(status, 12);
    EXPECT_NE(b.Console().find("no more free grids in memeory, (max. 1000)!"), std::string::npos);
    // The result grid had already been registered when the failure came, so its entry has to be
    // released again.
    EXPECT_TRUE(b.registry[6].IsFree());
}

TEST(Interpolation, BilinearMeshWithFallBackToInverseDistances) {
    // a regular 10 km mesh of 3 x 3 stations over a grid of 5 km cells; values of the plane x/10000 + y/1000
    GridBasin b(6, 6, 0, 0, 5000);
    std::vector<Station> st;
    std::vector<double> v, gradient;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            st.push_back({2500 + 10000.0 * j, 27500 - 10000.0 * i, 100});
            // Bilinear interpolation reproduces a plane exactly, so the expected value inside the
            // mesh follows from the coordinates alone.
            v.push_back(st.back().x / 10000 + st.back().y / 1000);
            gradient.push_back(0.01);
        }
    std::vector<double> gap = v;
    // The middle station is a corner of all four meshes. With it missing, no mesh is complete and
    // every cell falls back to inverse distances in that hour.
    gap[4] = -10000;  // the middle station missing
    InputSection s = Section("temperature", "5", StationFile(b, "st.txt", st, {v, gap, v}));
    s.maxDistance = "1e6";
    b.Control({s});
    auto m = b.Make("temperature");
    // The mean spacing of the stations in both directions, as found at the set-up; here it is the
    // 10 km of the regular mesh.
    EXPECT_EQ(m->GetMeanDistanceRight(), 10000);
    EXPECT_EQ(m->GetMeanDistanceAbove(), 10000);
    auto plane = [&](int r, int c) { return b.coordX.get()[r][c] / 10000 + b.coordY.get()[r][c] / 1000; };
    // Strict comparisons are enough, since no cell coordinate falls on the edge of the mesh. 16
    // cells lie inside: rows 1 to 4, columns 2 to 5.
    auto inside = [&](int r, int c) {
        const double x = b.coordX.get()[r][c], y = b.coordY.get()[r][c];
        return x > 2500 && x < 22500 && y > 7500 && y < 27500;
    };
    for (int step = 0; step < 3; ++step) {
        if (step) m->ReadNextStep();
        GridBasin::Step(*m);
        for (int r = 1; r <= 6; ++r)
            for (int c = 1; c <= 6; ++c) {
                const double x = b.coordX.get()[r][c], y = b.coordY.get()[r][c];
                const bool mesh = inside(r, c) && step != 1;
                if (mesh) {
                    EXPECT_NEAR(b.Result(*m)[r][c], plane(r, c), 1e-9) << step << " " << r << "," << c;
                } else {
                    // The fall-back uses the stations valid in that hour: all nine outside the
                    // mesh, eight when the middle one is missing.
                    std::vector<Station> valid;
                    std::vector<double> values;
                    for (std::size_t k = 0; k < st.size(); ++k)
                        if (step != 1 || k != 4) valid.push_back(st[k]), values.push_back(v[k]);
                    EXPECT_NEAR(b.Result(*m)[r][c], ExpectedIdw(valid, values, x, y, 2), 1e-9) << r << "," << c;
                }
            }
    }
    m->DeleteModule();

    // method 6: residual mesh plus elevation times gradient mesh
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 6; ++c) b.elevation.get()[r][c] = 100.0 * r;
    InputSection six = Section("temperature", "6", StationFile(b, "st.txt", st, {v}));
    // Method 6 reads a second station file, on the same stations, with the gradients per metre of
    // elevation.
    six.stationLines.push_back(StationFile(b, "grad.txt", st, {gradient}));
    six.maxDistance = "1e6";
    b.Control({six});
    m = b.Make("temperature");
    GridBasin::Step(*m);
    // Cell (3,3) lies at x = 10000, y = 15000 and 300 m: the plane gives 1 + 15 = 16, and the
    // gradient adds 300 * 0.01 = 3, together 19.
    EXPECT_NEAR(b.Result(*m)[3][3], plane(3, 3) + 300 * 0.01, 1e-9);
}

TEST(Interpolation, ResultsDoNotDependOnTheThreadCount) {
    GridBasin b(40, 50, 3490000, 5290000, 500);
    for (int r = 1; r <= 40; ++r)
        for (int c = 1; c <= 50; ++c) b.elevation.get()[r][c] = 300 + 7.0 * r + 3.0 * c;
    std::vector<Station> st;
    std::vector<double> v;
    for (int k = 0; k < 30; ++k) {
        // 7 and 30 have no common divisor, so k * 7 % 30 runs through every number once and
        // scatters the stations over the basin instead of lining them up.
        st.push_back({3490000 + 811.0 * k, 5290000 + 677.0 * ((k * 7) % 30), 300 + 40.0 * k});
        v.push_back(10 - 0.006 * st.back().alt + 0.1 * (k % 3));
    }
    const std::string file = StationFile(b, "st.txt", st, {v});
    struct Case {
        const char* method;
        std::vector<std::string> line;
        const char* ratio;
    } cases[] = {{"1", {"none"}, "0.6"},
                 {"4", {"none"}, "1"},
                 {"11", {"500 1500 100 0 0"}, "1"},
                 {"12", {"-0.0065 800 0.001"}, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        InputSection s = Section("temperature", c.method, file, c.line);
        s.ratio = c.ratio;
        s.slope = "25";
        // Less than the width of the basin, so the set of stations in reach changes from cell to
        // cell.
        s.maxDistance = "8000";
        b.Control({s});
        std::vector<std::vector<double>> results;
        for (int threads : {1, 2, 8}) {
            auto m = b.Make("temperature");
            WithThreads(threads, [&] {
                // Has to come before the step for the method that fits its regression from the
                // stations; the other methods go through the same call.
                m->RegressionFromStations(0);
                GridBasin::Step(*m);
            });
            results.push_back(b.Cells(*m));
            m->DeleteModule();
        }
        // Compared for exact equality and not within a tolerance: the way the cells are shared out
        // must not change a single bit.
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(results[0], results[2]);
    }
}

// The statistics of several inputs counted together (held through their steps, the cells shared out
// among the threads) are the lines each input writes counting alone; an input whose statistics wait
// for a later change of its grid is not held and counts when it is asked to.
TEST(Interpolation, StatisticsCountedTogetherEqualThoseCountedAlone) {
    GridBasin b(40, 50, 3490000, 5290000, 500);
    for (int r = 1; r <= 40; ++r)
        for (int c = 1; c <= 50; ++c) b.elevation.get()[r][c] = 300 + 7.0 * r + 3.0 * c;
    b.zones.get()[1][1] = N;
    std::vector<Station> st;
    for (int k = 0; k < 12; ++k) st.push_back({3490000 + 1811.0 * k, 5290000 + 1677.0 * ((k * 5) % 12), 300 + 40.0 * k});
    std::vector<std::vector<double>> hours;
    for (int h = 0; h < 3; ++h) {
        hours.emplace_back();
        // Values near 1e15 of both signs stand beside values near 1. At 1e15 neighbouring doubles
        // are 0.125 apart, so the rounding of a sum depends on the order of its terms, and adding
        // up in another order can show in the table.
        for (int k = 0; k < 12; ++k) hours.back().push_back((k % 3 == 0 ? 1e15 : 0.1) * (k % 2 ? -1 : 1) + h + 0.37 * k);
    }
    const std::string file = StationFile(b, "st.txt", st, hours);
    InputSection first = Section("temperature", "1", file), second = Section("wind_speed", "4", file),
                 third = Section("vapor_pressure", "1", file);
    first.statistic = "temperature.sta 1001";
    second.statistic = "wind_speed.sta 1001";
    third.statistic = "vapor_pressure.sta 1001";
    b.Control({first, second, third});
    const std::vector<std::string> names = {"temperature", "wind_speed", "vapor_pressure"};
    // team 0: every input counts alone
    auto run = [&](int team) {
        std::vector<std::unique_ptr<meteointerpol>> inputs;
        for (const auto& n : names) inputs.push_back(b.Make(n));
        // The vapour pressure input puts off its statistics, so it must not be held with the
        // others and is counted by the explicit call further down.
        inputs[2]->DeferStatistics();
        teval::ScopedFullTeams full;
        WithThreads(std::max(team, 1), [&] {
            for (int step = 0; step < 3; ++step) {
                ModelDate d;
                // Taken before the inputs move on to their next record. All three read the same
                // station file, so the date of the first holds for all.
                inputs[0]->GetDate(d.minute, d.hour, d.day, d.month, d.year);
                std::vector<meteointerpol*> held;
                for (auto& m : inputs) {
                    // Holding has to come before the step, which would otherwise count the input
                    // by itself. The call returns false for the input with deferred statistics,
                    // which leaves two held.
                    if (team > 0 && m->HoldStatistics()) held.push_back(m.get());
                    GridBasin::Step(*m);
                }
                if (team > 0) {
                    EXPECT_EQ(held.size(), 2u);
                    // Comes after all inputs have made their step, as it counts their finished
                    // grids, and before the next record is read.
                    meteointerpol::CountStatisticsTogether(held, d.minute, d.hour, d.day, d.month, d.year);
                }
                // Called in both modes, since no step counts this input by itself.
                inputs[2]->CountStatistics(d.minute, d.hour, d.day, d.month, d.year);
                for (auto& m : inputs) m->ReadNextStep();
            }
        });
        std::vector<std::string> tables;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            inputs[k]->FlushStatistics();
            inputs[k]->DeleteModule();
            tables.push_back(testsupport::ReadFile(b.dir.file(names[k] + ".sta")));
        }
        return tables;
    };
    const std::vector<std::string> alone = run(0);
    // Requires the line of the last hour in each table; otherwise empty or broken-off tables could
    // be equal and pass.
    for (const auto& t : alone) ASSERT_NE(t.find("2000\t 1\t 1\t 2\t"), std::string::npos) << t;
    for (int team : {1, 3, 8}) EXPECT_EQ(run(team), alone) << team;
}

TEST(Interpolation, PointValuesFollowTheMethods) {
    GridBasin b(3, 4);
    const std::vector<double> values = {4, 8, 5};
    const std::string file = StationFile(b, "st.txt", kThree, {values});
    InputSection s = Section("temperature", "1", file);
    s.maxDistance = "1e6";
    // An upper limit of 6 between the station values 5 and 8, so clipping can be seen at station 2
    // and not at station 1.
    s.limits = {"-1e9", "-1e9", "6", "6"};
    b.Control({s});
    auto m = b.Make("temperature");
    GridBasin::Step(*m);
    // at a cell's coordinates the point value is the cell's value
    EXPECT_DOUBLE_EQ(m->InterpolateAtPoint(b.coordX.get()[2][3], b.coordY.get()[2][3], 0), b.Result(*m)[2][3]);
    // The distance 0 counts as 1 and gives station 1 the weight 1. The others weigh about 8e-8 and
    // 2.5e-7, which moves the value from 4 by less than 1e-6 and so within the tolerance.
    EXPECT_NEAR(m->InterpolateAtPoint(3500500, 5302700, 0), 4, 1e-5);  // at station 1, below the limit
    m->DeleteModule();

    s.method = "4";
    s.maxDistance = "10";
    b.Control({s});
    m = b.Make("temperature");
    // The point is about 360 m from station 2, yet the maximum distance of 10 m does not stop
    // method 4 from taking the nearest station.
    EXPECT_EQ(m->InterpolateAtPoint(3503000, 5300000, 0), 6);  // station 2 (8), clipped
    m->DeleteModule();

    // a missing value passes unchanged, without limits
    s.method = "1";
    s.limits = {"0", "0", "1e9", "1e9"};
    b.Control({s});
    m = b.Make("temperature");
    // No station is within 10 m of the origin. The lower limit of 0 would turn the missing value
    // into 0 in a cell; the point value keeps -10000, so a caller can see that there is none.
    EXPECT_EQ(m->InterpolateAtPoint(0, 0, 0), -10000);
    EXPECT_EQ(m->InterpolateAtPoint(N, N, 500), -10000);
}
