// The land-use parameter grids of the set-up and their daily refresh, and the dynamic phenology, on
// small fixture basins whose land uses make each day's value easy to tell.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "framework/dates.h"
#include "tests/setup/setupharness.h"

using setuptest::Fixture;
using setuptest::ND;
using setuptest::Rows;

namespace {

// LAI equals the day of the year on every day (fix points 1 and 366 at altitude 400).
const char* const kDayLanduse =
    "JulDays = 1 366; Albedo = .1 .2; rsc = 1 366; LAI = 1 366; Z0 = .1 .1; VCF = .5 .5; RootDepth = .1 .2; "
    "AltDep = 0 0;";

struct Basin {
    // zones: 2 x 3 cells, the last one outside; land uses by table index
    explicit Basin(const std::vector<std::string>& entries, const Rows& landuse = {{1, 1, 1}, {1, 1, ND}},
                   bool withAlbedo = true) {
        // a cell without land use lies outside the basin: the set-up stops at a domain cell whose
        // land use is not in the table
        Rows zone{{1, 1, 1}, {1, 1, ND}};
        for (std::size_t r = 0; r < zone.size(); ++r)
            for (std::size_t c = 0; c < zone[r].size(); ++c)
                if (landuse.at(r).at(c) == ND) zone[r][c] = ND;
        TestIniRef().PutZoneAndElevation(zone);
        ini().PutGrid(3, "lu.asc", "landuse", landuse);
        if (withAlbedo) ini().PutGrid(4, "albedo.asc", "albedo", {{.3, .3, .3}, {.3, .3, ND}});
        ini().ElevationGrid = f.registry[2].Grid;
        ini().LanduseTable.resize(entries.size() + 1);
        ini().LanduseTable[0].code = static_cast<int>(entries.size());
        ini().LanduseTable[0].JDVegetationResetForBalance = 1;
        ini().LanduseTable[0].JDVegetationWriteForBalance = 365;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string& text = entries[i];
            const std::size_t w = text.find("method = ") + 9;
            const std::string word = text.substr(w, text.find(';', w) - w);
            ini().LanduseTable[i + 1].ParseBracedEntry(f.stream.ds.get(),
                                                       std::to_string(i + 1) + " lu { " + text + " }", word);
        }
        ini().StartDate = ModelDate{0, 0, 1, 1, 2001};
        ini().Step13LanduseLayers();
    }
    setuptest::TestIni& ini() { return f.ini; }
    setuptest::TestIni& TestIniRef() { return f.ini; }
    double** Grid(const std::string& name) {
        const int i = f.ini.FindGridIndex(name, 1);
        return i > 0 ? f.registry[i].Grid : nullptr;
    }
    void Setup() { f.ini.generateMultiLayerParameterGrids(1); }
    void Step(const ModelDate& d) { f.ini.UpdateActualParameters(d.minute, d.hour, d.day, d.month, d.year, 60); }
    Fixture f;
};

std::string Entry(const std::string& method, const std::string& keys) { return "method = " + method + "; " + keys; }

std::string Plain(const std::string& keys = kDayLanduse) {
    return Entry("VariableDayCount", "RootDist = 1; TReduWet = .9; HReduDry = 3; " + keys);
}

// Hourly dates from the first to the last day.
template <typename F>
void EveryHour(ModelDate from, int days, F f) {
    ModelDate d = from;
    for (int n = 0; n < days * 24; ++n) {
        f(d);
        if (++d.hour == 24) {
            d.hour = 0;
            if (++d.day > DaysInMonth(d.month, d.year)) {
                d.day = 1;
                if (++d.month > 12) {
                    d.month = 1;
                    ++d.year;
                }
            }
        }
    }
}

int DayOfYearC(const ModelDate& d) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(d.year) - 1900;
    tm.tm_mon = static_cast<int>(d.month) - 1;
    tm.tm_mday = static_cast<int>(d.day);
    tm.tm_hour = 12;
    const time_t t = timegm(&tm);
    std::tm g{};
    gmtime_r(&t, &g);
    return g.tm_yday + 1;
}

}  // namespace

TEST(LanduseParameterGrids, StartFillLimitsAndNodata) {
    Basin b({Plain("JulDays = 1 366; Albedo = .15 .15; rsc = 5 5; LAI = 0 0; Z0 = .001 .001; VCF = 1 1; "
                   "RootDepth = .005 .005; AltDep = 0 0; rs_evaporation = 3 3;"),
             Plain(std::string(kDayLanduse) + " useInternalParameters = 00000000;")},
            {{1, 2, ND}, {2, 1, ND}});
    // the table reader refuses such a cover, leaf area and resistances; an entry made otherwise meets
    // the grid limits
    b.ini().LanduseTable[1].VCF.assign(3, 1.3);
    b.ini().LanduseTable[1].LAI.assign(3, -1);
    b.ini().LanduseTable[1].rsc.assign(3, -5);
    b.ini().LanduseTable[1].rs_evaporation.assign(3, -3);
    // a leaf-area grid read from a file stays where the land use keeps it
    b.ini().PutGrid(5, "lai.asc", "leaf_area_index1", {{7, 7, 7}, {7, 7, 7}});
    b.Setup();
    struct Case {
        const char* grid;
        double lu1, lu2, nodataLanduse;
    };
    for (Case c : {Case{"root_depth1", .01, 0, ND}, Case{"vegetation_coverage_degree1", 1, 0, ND},
                   Case{"leaf_area_index1", 0, 7, ND}, Case{"SurfaceCanopyResistance1", 0, 0, ND},
                   Case{"RoughnessLength1", .01, 0, ND}, Case{"SurfaceEvaporationResistance", 0, 0, ND},
                   Case{"albedo", .15, .3, .3} /* the given grid outside the basin */,
                   Case{"VegetationStop1", -1, -1, ND}, Case{"VegetationDuration1", 0, 0, ND}}) {
        double** g = b.Grid(c.grid);
        ASSERT_NE(g, nullptr) << c.grid;
        EXPECT_DOUBLE_EQ(g[1][1], c.lu1) << c.grid;
        EXPECT_DOUBLE_EQ(g[1][3], c.nodataLanduse) << c.grid;
        if (std::string(c.grid) == "leaf_area_index1" || std::string(c.grid) == "albedo") {
            EXPECT_DOUBLE_EQ(g[1][2], c.lu2) << c.grid;
        }
    }
    // outside the basin: nodata (the read leaf-area grid too is left alone there)
    EXPECT_EQ(b.Grid("root_depth1")[2][3], ND);
    // one grid per name, counted as standard grids
    EXPECT_EQ(b.ini().GetStandardGridCount(), 1 + 9 - 1);  // leaf_area_index1 was there
}

TEST(LanduseParameterGrids, FailuresOfTheSetUpAndTheRefresh) {
    {
        Basin b({Plain()}, {{1, 1, 1}, {1, 1, ND}}, false);
        EXPECT_MODEL_ERROR(b.Setup(), 12);
        EXPECT_TRUE(b.f.HasEntry(0,
                                 "Albedo Grid not found for use within Landuse-Table.\n This grid must be read in "
                                 "as standard or variable grid (there, it can be created automatically)"));
    }
    {
        Basin b({Plain()});
        for (int i = 5; i < kRegistryFull; ++i) b.f.registry[i].Name = "taken" + std::to_string(i);
        EXPECT_MODEL_ERROR(b.Setup(), 12);
        EXPECT_TRUE(b.f.HasEntry(0, "no free grid found in memory (at position 1000)"));
        for (int i = 5; i < kRegistryFull; ++i) b.f.registry[i] = GridRegistryEntry{};
    }
    {
        // phenology without a temperature grid
        Basin b({Entry("DynamicPhenology_1",
                       "RootDist = 1; TReduWet = .9; HReduDry = 3; JulDays = 1 -1 30 366; Albedo = 1 1 1 1; "
                       "rsc = 1 1 1 1; LAI = 1 1 1 1; Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 1 1 1 1; "
                       "AltDep = 0 0 0 0; F* = 50; DP1_t1_dorm = 1; DP1_T_Bf = 0; JDReset_TStart = 300; "
                       "maxStartJDforDP1 = 200;")});
        b.Setup();
        EXPECT_MODEL_ERROR(b.Step(ModelDate{0, 5, 1, 1, 2001}), 33);
        EXPECT_TRUE(b.f.HasEntry(0, "could not find grid with label \"temperature\". \nThis grid must be present"));
    }
    {
        // the altitude moves a fix day past 366 in two cells: the first in row order is named
        Basin b(
            {Plain("JulDays = 1 300; Albedo = .1 .2; rsc = 1 2; LAI = 1 2; Z0 = 1 1; VCF = .5 .5; "
                   "RootDepth = .1 .2; AltDep = 0 .1; useInternalParameters = 01000000;")});
        double** dem = b.f.registry[2].Grid;
        b.Setup();
        dem[2][1] = 1200;
        dem[1][3] = 1300;
        b.f.ini.min_to_int_end = 60;
        EXPECT_MODEL_ERROR(b.Step(ModelDate{0, 23, 1, 1, 2001}), 152);
        EXPECT_TRUE(b.f.HasEntry(0, "altitude correction resulted in a Julian day of 390 for fix point 2"));
        EXPECT_TRUE(b.f.HasEntry(0, "Coordinates: i=1, j=3\nLayer=1\nAltitude=1300m\nJulday=1"));
        EXPECT_FALSE(b.f.HasEntry(0, "i=2, j=1"));
    }
    {
        // two layers failing in one row: the lower column is named, even where its layer is the second
        const std::string keys = "JulDays = 1 300; Albedo = .1 .2; rsc = 1 2; LAI = 1 2; Z0 = 1 1; VCF = .5 .5; "
                                 "RootDepth = .1 .2; useInternalParameters = 01000000; ";
        Basin b({Plain(keys + "AltDep = 0 .1;"), Plain(keys + "AltDep = 0 .2;")});
        b.ini().PutGrid(5, "lu2.asc", "landuse2", {{2, 2, 2}, {2, 2, ND}});
        b.f.ini.generateMultiLayerParameterGrids(2);
        double** dem = b.f.registry[2].Grid;
        dem[1][1] = 1000;  // layer 1: day 360, layer 2: day 420
        dem[1][2] = 1200;  // layer 1: day 380
        b.f.ini.min_to_int_end = 60;
        EXPECT_MODEL_ERROR(b.Step(ModelDate{0, 23, 1, 1, 2001}), 152);
        EXPECT_TRUE(b.f.HasEntry(0, "altitude correction resulted in a Julian day of 420 for fix point 2"));
        EXPECT_TRUE(b.f.HasEntry(0, "Coordinates: i=1, j=1\nLayer=2"));
        EXPECT_FALSE(b.f.HasEntry(0, "Julian day of 380"));
    }
}

TEST(LanduseParameterGrids, DailyRefreshAcrossLeapDayWithStampsAtStartAndEnd) {
    struct Case {
        double minToIntEnd;  // shift from the stamp to the step end
        ModelDate first;     // first stamp
        int refreshHour;     // stamp hour of the refreshing step
        int dayShift;        // refreshed day relative to the stamp's day
    };
    for (Case c : {Case{60, ModelDate{0, 0, 27, 2, 2000}, 23, 0}, Case{0, ModelDate{0, 1, 27, 2, 2000}, 0, -1},
                   Case{0, ModelDate{0, 1, 27, 2, 2001}, 0, -1}}) {
        Basin b({Plain()});
        b.f.ini.min_to_int_end = c.minToIntEnd;
        b.f.ini.IntervalEndShift = c.minToIntEnd / 60;
        b.f.ini.WriteAsciiGrids = 1;
        // the leaf-area grid is written at the end of every day under a dated name
        b.ini().PutGrid(5, "lai.asc", "leaf_area_index1", {{0, 0, 0}, {0, 0, 0}});
        b.f.registry[5].WriteTiming = 5;
        b.Setup();
        double** lai = b.Grid("leaf_area_index1");
        int refreshes = 0;
        ModelDate last;
        std::vector<int> days;
        EveryHour(c.first, 4, [&](const ModelDate& d) {
            const double before = lai[1][1];
            b.Step(d);
            b.f.ini.SetCurrentDate(d.minute, d.hour, d.day, d.month, d.year);
            b.f.ini.WriteGridEntry(5, 1, false);
            if (d.hour != c.refreshHour) {
                EXPECT_EQ(lai[1][1], before);
                return;
            }
            ++refreshes;
            last = d;
            ModelDate day = d;
            if (c.dayShift < 0 && --day.day < 1) {
                --day.month;
                day.day = DaysInMonth(day.month, day.year);
            }
            days.push_back(DayOfYearC(day));
            EXPECT_NEAR(lai[1][1], DayOfYearC(day), 1e-9) << d.day << "." << d.month << "." << d.year;
            EXPECT_NEAR(b.Grid("SurfaceCanopyResistance1")[2][2], DayOfYearC(day), 1e-9);
        });
        EXPECT_EQ(refreshes, 4) << c.minToIntEnd;
        // the written grids, in the order of their dated names, hold the days
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(b.f.dir.path()))
            if (entry.path().filename().string().rfind("lai_", 0) == 0) files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        ASSERT_EQ(files.size(), days.size()) << c.minToIntEnd;
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::istringstream in(testsupport::ReadFile(files[i]));
            std::string word;
            for (int w = 0; w < 12; ++w) in >> word;
            double first = 0;
            in >> first;
            EXPECT_NEAR(first, days[i], 1e-6) << files[i];
        }
        // the INFO entry of a refresh at a step starting at 23 h
        if (c.refreshHour == 23) {
            EXPECT_TRUE(b.f.HasEntry(3, "   actual parameters 1.3.2000 23. h (time of meteo data)"));
        }
    }
}

// A run that continues a state holds the parameters the run before it held at its end: those its last
// refresh filled for the day before the split, not those the set-up fills for the start day (an
// altitude shift, values that change from day to day, and a resistance the refresh keeps below 0).
TEST(LanduseParameterGrids, AContinuedRunHoldsTheParametersOfTheRunBefore) {
    const std::string keys =
        "JulDays = 1 100 366; Albedo = .1 .2 .3; rsc = 1 100 366; LAI = 1 100 366; "
        "Z0 = .1 .5 .1; VCF = .9 .9 .3; RootDepth = .1 .7 .2; AltDep = .01 .02 0;";
    const char* const grids[] = {"root_depth1",      "vegetation_coverage_degree1",  "leaf_area_index1",
                                 "RoughnessLength1", "SurfaceCanopyResistance1",     "SurfaceIntercepResistance1",
                                 "albedo",           "SurfaceEvaporationResistance", "VegetationStart1"};
    auto prepare = [&](Basin& b, const ModelDate& start) {
        b.ini().LanduseTable[1].rs_evaporation.assign(4, -3);
        b.ini().StartDate = start;
        b.f.ini.min_to_int_end = 60;
        b.Setup();
    };
    // the whole run, 1 January 00 h to 2 January 07 h: refreshed at 23 h for 1 January
    Basin whole({Plain(keys)});
    prepare(whole, ModelDate{0, 0, 1, 1, 2001});
    EveryHour(ModelDate{0, 0, 1, 1, 2001}, 2, [&](const ModelDate& d) {
        if (d.day == 1 || d.hour < 8) whole.Step(d);
    });
    ModelDate held;
    ASSERT_TRUE(whole.ini().HeldLanduseDay(held));
    EXPECT_EQ(DateKey(held.year, held.month, held.day, 0, 0), DateKey(2001, 1, 1, 0, 0));
    const ModelDate first{0, 0, 1, 1, 2001}, other{0, 0, 31, 12, 2000};
    struct Case {
        const char* what;
        const ModelDate* day;
        bool equal;  // to the whole run's grids
    } cases[] = {{"the day before", &first, true}, {"none", nullptr, false}, {"another day", &other, false}};
    for (const Case& c : cases) {
        // the second half from 2 January 08 h: the set-up fills for 2 January
        Basin second({Plain(keys)});
        prepare(second, ModelDate{0, 8, 2, 1, 2001});
        EXPECT_NE(second.Grid("leaf_area_index1")[1][1], whole.Grid("leaf_area_index1")[1][1]) << c.what;
        second.ini().ContinueLanduseParameters(c.day);
        bool equal = true;
        for (const char* name : grids)
            for (int r = 1; r <= 2; ++r)
                for (int col = 1; col <= 3; ++col) {
                    const double a = whole.Grid(name)[r][col], b = second.Grid(name)[r][col];
                    if (std::memcmp(&a, &b, sizeof a) != 0) {
                        equal = false;
                        EXPECT_FALSE(c.equal)
                            << c.what << ": " << name << "[" << r << "][" << col << "] " << a << " " << b;
                    }
                }
        EXPECT_EQ(equal, c.equal) << c.what;
        ASSERT_TRUE(second.ini().HeldLanduseDay(held));
        EXPECT_EQ(held.day, c.day ? c.day->day : 2) << c.what;
    }
    // the refresh keeps a resistance below 0 where the set-up fills 0
    EXPECT_EQ(whole.Grid("SurfaceEvaporationResistance")[1][1], -3);
}

TEST(LanduseParameterGrids, VegetationPeriodAndBalanceFlags) {
    Basin b(
        {Plain("JulDays = 1 3 5 366; Albedo = 1 1 1 1; rsc = 1 1 1 1; LAI = 1 1 1 1; Z0 = 1 1 1 1; "
               "VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0; StartVegetationPeriodForBalance = 2; "
               "StopVegetationPeriodForBalance = 3;")});
    b.f.ini.min_to_int_end = 1440;
    b.Setup();
    for (int day = 1; day <= 6; ++day) {
        b.Step(ModelDate{0, 0, day, 1, 2001});
        const double start = b.Grid("VegetationStart1")[1][1], stop = b.Grid("VegetationStop1")[1][1];
        const double duration = b.Grid("VegetationDuration1")[1][1];
        EXPECT_EQ(start, day < 3 ? -1 : 3) << day;
        EXPECT_EQ(stop, day < 5 ? -1 : 5) << day;
        // steps inside the period: from the start day up to the day before the stop day
        EXPECT_EQ(duration, day < 3 ? 0 : std::min(day, 4) - 2) << day;
        if (day == 1) {
            // the default table-wide reset day: every registered grid is flagged
            for (int i = 1; i <= 5; ++i) EXPECT_EQ(b.f.registry[i].VegetationResetFlag, 1) << i;
            for (int i = 1; i <= 5; ++i) b.f.registry[i].VegetationResetFlag = 0;
        } else {
            EXPECT_EQ(b.f.registry[1].VegetationResetFlag, 0);
        }
    }
}

namespace {
// one cell of one dynamic land use, daily steps from the start date
struct PhenologyBasin {
    PhenologyBasin(const std::string& method, const std::string& keys, ModelDate start,
                   const std::vector<std::pair<std::string, double>>& given = {})
        : b({Entry(method,
                   "RootDist = 1; TReduWet = .9; HReduDry = 3; Albedo = .1 .2 .3 .4 .5; rsc = 1 2 3 4 5; "
                   "LAI = 1 2 3 4 5; Z0 = 1 1 1 1 1; VCF = 1 1 1 1 1; RootDepth = 1 1 1 1 1; "
                   "AltDep = 0 0 0 0 0; " +
                       keys)},
            {{1, ND, ND}, {ND, ND, ND}}) {
        b.ini().StartDate = start;
        int index = 5;
        for (const auto& [name, value] : given)
            b.ini().PutGrid(index++, name, name, {{value, value, value}, {0, 0, 0}});
        temperature = b.ini().PutGrid(index, "t", "temperature", {{0, 0, 0}, {0, 0, 0}});
        b.f.ini.min_to_int_end = 1440;
        b.Setup();
    }
    // one day at temperature t
    void Day(const ModelDate& d, double t) {
        temperature[1][1] = t;
        b.Step(d);
    }
    double At(const std::string& name) { return b.Grid(name)[1][1]; }
    Basin b;
    double** temperature = nullptr;
};
}  // namespace

TEST(DynamicPhenology, ForcingUnitsStartTheSeasonOnTheFourthDay) {
    const double base = 3;
    PhenologyBasin p("DynamicPhenology_1",
                     "JulDays = 1 -1 30 250 366; F* = 50; DP1_t1_dorm = 1; DP1_T_Bf = 3; JDReset_TStart = 300; "
                     "maxStartJDforDP1 = 200;",
                     ModelDate{0, 0, 1, 3, 2001}, {{"Pheno_start1", -1}});
    // the published unit at the base + 18.4: half its maximum
    const double unit = 28.4 / (1 + std::exp(-0.185 * 0.0));
    EXPECT_DOUBLE_EQ(unit, 14.2);
    for (int day = 1; day <= 5; ++day) {
        p.Day(ModelDate{0, 0, day, 3, 2001}, base + 18.4);
        EXPECT_NEAR(p.At("SumOfForcingUnits1"), std::min(day, 4) * 14.2, 1e-9) << day;
        EXPECT_EQ(p.At("Pheno_start1"), day < 4 ? -1 : 59 + 4) << day;
    }
    // after the start the second fix point follows it by 30 days: LAI of fix point 2 on day 63
    EXPECT_NEAR(p.At("leaf_area_index1"), 2 + (3 - 2) * (64 - 63) / 30.0, 1e-9);
}

TEST(DynamicPhenology, DailyMeanOverTheStepsWithATemperature) {
    // hourly steps: half the hours 10 degrees warmer, half 10 colder, two missing, one day all missing
    PhenologyBasin p("DynamicPhenology_1",
                     "JulDays = 1 -1 30 250 366; F* = 1000; DP1_t1_dorm = 1; DP1_T_Bf = 3; JDReset_TStart = 300; "
                     "maxStartJDforDP1 = 200;",
                     ModelDate{0, 0, 1, 3, 2001}, {{"Pheno_start1", -1}});
    p.b.f.ini.min_to_int_end = 60;
    EveryHour(ModelDate{0, 0, 1, 3, 2001}, 3, [&](const ModelDate& d) {
        double t = 3 + 18.4 + (d.hour % 2 ? 10 : -10);
        if (d.hour == 5 || d.hour == 6) t = -9999;
        if (d.day == 2) t = -9999;
        p.Day(d, t);
    });
    // two days of 14.2; the day without a temperature adds nothing
    EXPECT_NEAR(p.At("SumOfForcingUnits1"), 2 * 14.2, 1e-9);
    // the 7-day mean over the days seen, the missing day repeating the one before
    EXPECT_NEAR(p.At("TemperatureMOVAVG7"), 3 + 18.4, 1e-9);
}

TEST(DynamicPhenology, ChillingSetsTheThresholdOfMethodFour) {
    PhenologyBasin p("DynamicPhenology_2",
                     "JulDays = 1 -1 30 250 366; F* = 50; DP1_t1_dorm = 1; DP1_T_Bf = 3; JDReset_TStart = 300; "
                     "maxStartJDforDP1 = 200; DP2_t0_dorm = 300; DP2_t1_dorm = 10; DP2_T_Bf = 3; DP2_T_Bc = 5; "
                     "DP2_Par_a = 100; DP2_Par_b = -0.2; DP2_Offset_1 = -5; DP2_Offset_2 = 15;",
                     ModelDate{0, 0, 1, 1, 2001});
    const double temps[9] = {0, 10, 15, 0, 10, 15, 0, 10, 15};
    for (int day = 1; day <= 9; ++day) p.Day(ModelDate{0, 0, day, 1, 2001}, temps[day - 1]);
    EXPECT_NEAR(p.At("SumOfChillingUnits1"), 3, 1e-12);
    EXPECT_NEAR(p.At("FStar_ForcingThreshold1"), 100 * std::exp(-0.2 * 3), 1e-9);
}

TEST(DynamicPhenology, LeafFallAfterFiveColdDays) {
    PhenologyBasin p("DynamicPhenology_4",
                     "JulDays = 1 -1 30 250 300; F* = 50; DP1_t1_dorm = 1; DP1_T_Bf = 3; JDReset_TStart = 365; "
                     "maxStartJDforDP1 = 200; DP4_t0_dorm = 330; DP4_t1_dorm = 20; DP4_T0 = 5; DP4_T1 = 5; "
                     "DP4_Par_a = 10; DP4_Par_b = 1; DP4_T_xylstop = 5; DP4_t_xs1 = 244; DP4_SPSLF = 4;",
                     ModelDate{0, 0, 1, 9, 2001}, {{"Pheno_start1", 100}});
    for (int day = 1; day <= 6; ++day) {
        p.Day(ModelDate{0, 0, day, 9, 2001}, 0);
        EXPECT_EQ(p.At("StartDayOfLeaveFall"), day < 5 ? 0 : 243 + 5) << day;
    }
    double*** s = p.b.f.registry[p.b.f.ini.FindGridIndex("MultipleStartTimes1", 1)].Stack;
    ASSERT_NE(s, nullptr);
    // fix point 4 moved to the day, fix point 5 keeps its distance
    EXPECT_EQ(s[1][1][4], 248);
    EXPECT_EQ(s[1][1][5], 298);
}

TEST(DynamicPhenology, DegreeDaysReachTheFixPointsOfMethodFive) {
    PhenologyBasin p("DynamicPhenology_3",
                     "JulDays = 1 100 200 300 366; ForcingThreshold = -1 -1 1500 -1 -1; DP1_t1_dorm = 1; "
                     "DP1_T_Bf = 0; JDReset_TStart = 1; maxStartJDforDP1 = 200;",
                     ModelDate{0, 0, 1, 1, 2001});
    double*** s = p.b.f.registry[p.b.f.ini.FindGridIndex("MultipleStartTimes1", 1)].Stack;
    ASSERT_NE(s, nullptr);
    // set-up: the fix point reached by forcing after the start day is pending
    EXPECT_EQ(std::vector<double>(s[1][1], s[1][1] + 6), (std::vector<double>{0, 1, 100, -1, 300, 366}));
    for (int a = 1; a <= 160; ++a) {
        ModelDate d{0, 0, 0, 0, 2001};
        d.month = 1;
        d.day = a;
        while (d.day > DaysInMonth(d.month, 2001)) d.day -= DaysInMonth(d.month++, 2001);
        p.Day(d, 10);
        // 10 degree days a day, from day 2 on (day 1 clears the sum)
        EXPECT_NEAR(p.At("SumOfForcingUnits1"), 10.0 * (a - 1), 1e-9) << a;
        EXPECT_EQ(s[1][1][3], a < 151 ? -1 : 151) << a;
        if (a == 120) {
            // between fix points 2 and 3 the value follows the forcing sum
            EXPECT_NEAR(p.At("leaf_area_index1"), InterpolateLinear(0, 2, 1500, 3, 1190), 1e-9);
        }
    }
    EXPECT_EQ(s[1][1][0], 1500);
}

TEST(LanduseParameterGrids, RefreshDayAgainstCLibraryEveryDay1900To2100) {
    // daily steps with the stamp at the start (shift 1440) and at the end (shift 0) of the day
    for (double shift : {1440.0, 0.0}) {
        Basin b({Plain()});
        b.f.ini.min_to_int_end = shift;
        b.Setup();
        double** lai = b.Grid("leaf_area_index1");
        std::tm tm{};
        tm.tm_year = 0;
        tm.tm_mday = 1;
        tm.tm_hour = 12;
        int refreshes = 0;
        for (time_t t = timegm(&tm);; t += 86400) {
            std::tm day{};
            gmtime_r(&t, &day);
            if (day.tm_year + 1900 > 2100) break;
            // the stamp of the step that ends with this day
            std::tm stamp = day;
            if (shift == 0) {
                const time_t next = t + 86400;
                gmtime_r(&next, &stamp);
            }
            b.Step(ModelDate{0, 0, stamp.tm_mday, stamp.tm_mon + 1, stamp.tm_year + 1900});
            ++refreshes;
            ASSERT_NEAR(lai[1][1], day.tm_yday + 1, 1e-9)
                << day.tm_mday << "." << day.tm_mon + 1 << "." << day.tm_year + 1900 << " shift " << shift;
        }
        EXPECT_EQ(refreshes, 73414);
    }
}

TEST(LanduseParameterGrids, FirstFailingCellInRowOrderOnManyThreads) {
    // a grid large enough for the parallel refresh; two cells whose altitude moves a day past 366
    const int n = 140;
    Fixture f;
    Rows zone(n, std::vector<double>(n, 1.0));
    f.ini.PutZoneAndElevation(zone);
    f.ini.PutGrid(3, "lu.asc", "landuse", zone);
    f.ini.PutGrid(4, "albedo.asc", "albedo", zone);
    f.ini.ElevationGrid = f.registry[2].Grid;
    f.ini.LanduseTable.resize(2);
    f.ini.LanduseTable[0].code = 1;
    f.ini.LanduseTable[1].ParseBracedEntry(
        f.stream.ds.get(),
        "1 lu { " +
            Plain("JulDays = 1 300; Albedo = .1 .2; rsc = 1 2; LAI = 1 2; Z0 = 1 1; VCF = .5 .5; "
                  "RootDepth = .1 .2; AltDep = 0 .1;") +
            " }",
        "VariableDayCount");
    f.ini.StartDate = ModelDate{0, 0, 1, 1, 2001};
    f.ini.Step13LanduseLayers();
    f.ini.generateMultiLayerParameterGrids(1);
    f.registry[2].Grid[120][5] = 1300;
    f.registry[2].Grid[77][130] = 1200;
    f.ini.min_to_int_end = 60;
    omp_set_num_threads(4);
    EXPECT_MODEL_ERROR(f.ini.UpdateActualParameters(0, 23, 2, 1, 2001, 60), 152);
    EXPECT_TRUE(f.HasEntry(0, "altitude correction resulted in a Julian day of 380 for fix point 2"));
    EXPECT_FALSE(f.HasEntry(0, "Julian day of 390"));
}

TEST(LanduseParameterGrids, TopmodelRefreshTakesEveryParameterAndMovesTheStorages) {
    // root depth .1 m on day 1 to .2 m on day 366: from day to day the root zone grows
    Basin b({Plain(std::string(kDayLanduse) + " useInternalParameters = 00000000;")});
    b.f.ini.min_to_int_end = 60;
    b.f.ini.IntervalEndShift = 1;
    const Rows zeros{{0, 0, 0}, {0, 0, ND}};
    auto put = [&](int index, const char* name, const Rows& v) { return b.ini().PutGrid(index, name, name, v); };
    double** Q = put(5, "available_soil_moisture", {{100, 100, 100}, {100, 100, ND}});
    double** V = put(6, "soil_storage", {{0.5, 0.9, 0.2}, {1, 0, ND}});
    double** old = put(7, "soil_storage_old", zeros);
    double** partition = put(8, "saturated_soil_partition", {{1, 0.8, 0.5}, {1, 1, ND}});
    // cell (1,1) an inactive store far larger than the growth, cell (1,2) none: the new capacity is saturated
    double** S = put(9, "inaktive_field_capacity", {{50, 0, 10}, {5, 50, ND}});
    double** I = put(10, "inaktive_soil_moisture", {{0.4, 0, 0.7}, {1, 0.1, ND}});
    b.Setup();
    double** lai = b.Grid("leaf_area_index1");
    double** root = b.Grid("root_depth1");
    struct Cell {
        double Q, V, S, I;
    };
    auto refresh = [&](int64_t day, int64_t month, double** soilMoisture) {
        b.f.ini.UpdateActualParametersWithGrids(0, 23, day, month, 2001, 60, old, partition, S, soilMoisture);
    };
    // a step that does not end the day changes nothing; without all four grids no cell is refreshed
    b.f.ini.UpdateActualParametersWithGrids(0, 5, 9, 6, 2001, 60, old, partition, S, I);
    refresh(9, 6, nullptr);
    EXPECT_EQ(lai[1][1], 0) << "a land use with mask 0 leaves the start fill to the grid";
    EXPECT_EQ(root[1][1], 0);
    // the end of 9 June, day 160: all eight parameters although the mask gives none; the old root
    // depth was 0, so the capacity stays
    refresh(9, 6, I);
    EXPECT_NEAR(lai[1][1], 160, 1e-9);
    EXPECT_NEAR(root[1][1], 0.1 + 0.1 * 159 / 365, 1e-9);
    EXPECT_EQ(Q[1][1], 100);
    // then the root zone grows (day 161) and shrinks (day 150)
    for (const ModelDate& d : {ModelDate{0, 23, 10, 6, 2001}, ModelDate{0, 23, 30, 5, 2001}}) {
        SCOPED_TRACE(d.day);
        std::vector<Cell> before;
        for (int c = 1; c <= 3; ++c) before.push_back({Q[1][c], V[1][c], S[1][c], I[1][c]});
        const double rootBefore = root[1][1];
        refresh(d.day, d.month, I);
        const double ratio = root[1][1] / rootBefore;
        EXPECT_NE(ratio, 1);
        for (int c = 1; c <= 3; ++c) {
            SCOPED_TRACE(c);
            const Cell& was = before[static_cast<std::size_t>(c - 1)];
            const double R = was.Q * ratio;
            EXPECT_NEAR(Q[1][c], R, 1e-9) << "the capacity follows the root depth";
            EXPECT_EQ(old[1][c], V[1][c]);
            const double added = std::max(0.0, R - was.Q - was.S);
            EXPECT_NEAR(R * V[1][c] + S[1][c] * I[1][c], was.Q * was.V + was.S * was.I + added, 1e-9);
            EXPECT_EQ(added > 0, c == 2 && ratio > 1) << "only a growing root zone without an inactive store gains water";
        }
    }
    EXPECT_EQ(Q[2][3], ND) << "a cell outside keeps nodata";
}

TEST(LanduseParameterGrids, TopmodelCapacityFollowsTheRefreshedRootDepthNotACutOne) {
    // root depth .1 m on day 1 to .2 m on day 366, the capacity 100 mm set up for the depth of the
    // first step; between two refreshes the permafrost cuts the root depth to the thaw depth (here
    // .001 m and 0 m): the refresh scales the capacity from the depth it was set for, so it stays
    // in proportion to the land use's root depth day after day
    Basin b({Plain()});
    b.f.ini.min_to_int_end = 60;
    b.f.ini.IntervalEndShift = 1;
    auto put = [&](int index, const char* name, const Rows& v) { return b.ini().PutGrid(index, name, name, v); };
    double** Q = put(5, "available_soil_moisture", {{100, 100, 100}, {100, 100, ND}});
    put(6, "soil_storage", {{0.5, 0.5, 0.5}, {0.5, 0.5, ND}});
    double** old = put(7, "soil_storage_old", {{0, 0, 0}, {0, 0, ND}});
    double** partition = put(8, "saturated_soil_partition", {{1, 1, 1}, {1, 1, ND}});
    double** S = put(9, "inaktive_field_capacity", {{1e6, 1e6, 1e6}, {1e6, 1e6, ND}});
    double** I = put(10, "inaktive_soil_moisture", {{0.5, 0.5, 0.5}, {0.5, 0.5, ND}});
    b.Setup();
    double** root = b.Grid("root_depth1");
    const double start = root[1][1];
    ASSERT_GT(start, 0);
    // the steps of 1 January up to its last: the capacity belongs to the root depth of the set-up
    for (int64_t hour = 0; hour <= 23; ++hour) {
        b.f.ini.UpdateActualParametersWithGrids(0, hour, 1, 1, 2001, 60, old, partition, S, I);
        if (hour == 12) {
            root[1][2] = 0.001;
            root[1][3] = 0;
        }
    }
    for (int64_t day = 2; day <= 5; ++day) {
        SCOPED_TRACE(day);
        // the thaw depth cuts the root depth during the day
        root[1][2] = 0.001;
        root[1][3] = 0;
        b.f.ini.UpdateActualParametersWithGrids(0, 23, day, 1, 2001, 60, old, partition, S, I);
        for (int c = 1; c <= 3; ++c) {
            SCOPED_TRACE(c);
            EXPECT_NEAR(root[1][c], root[1][1], 1e-15) << "the refresh restores the land use's depth";
            EXPECT_NEAR(Q[1][c], 100 * root[1][1] / start, 1e-9) << "the capacity follows the land use's depth";
        }
    }
    EXPECT_EQ(Q[2][3], ND) << "a cell outside keeps nodata";
}
