// Precipitation correction: station values with temperature and wind from their inputs, the refit of
// an elevation regression, grid mode and the section.
#include "meteo/precicorr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "tests/meteo/interp_fixture.h"

using namespace meteotest;

namespace {

constexpr double N = -9999;

std::string Correction(const std::string& doIt = "1", const std::string& rain = "1.05 0.02",
                       const std::string& snow = "1.2 0.1") {
    std::string t = "[precipitation_correction]\n" + doIt + " do_it\n0 threshold\n";
    const std::size_t r = rain.find(' '), s = snow.find(' ');
    t += rain.substr(0, r) + " rain\n" + rain.substr(r + 1) + " rain slope\n";
    t += snow.substr(0, s) + " snow\n" + snow.substr(s + 1) + " snow slope\n";
    return t;
}

// Stations at four places; the inputs of a test give their own values there.
const std::vector<double> kX = {3500100, 3501100, 3502100, 3500100}, kY = {5300100, 5300100, 5300100, 5301100};

InputSection Input(GridBasin& b, const std::string& name, const std::string& method, const std::vector<double>& v,
                   const std::string& maxDistance = "10") {
    const std::string file =
        b.Write(name + ".txt", StationFileText("YY MM DD HH", std::vector<double>(v.size(), 500),
                                               std::vector<double>(kX.begin(), kX.begin() + v.size()),
                                               std::vector<double>(kY.begin(), kY.begin() + v.size()), Rows({v})));
    InputSection s = MakeSection(name, method, file);
    s.nodata = "9999";
    s.statistic = name + ".sta 0";
    s.maxDistance = maxDistance;  // inverse distances reach only the station at the place
    return s;
}

struct CorrectionRun {
    GridBasin& b;
    std::vector<std::unique_ptr<meteointerpol>> inputs;
    std::unique_ptr<precicorrclass> corr;
    int status = -1;

    CorrectionRun(GridBasin& basin, const std::vector<InputSection>& sections, const std::string& correction,
                  bool routingOnly = false)
        : b(basin) {
        b.Control(sections, correction);
        std::vector<meteointerpol*> list;
        for (const auto& s : sections) {
            inputs.push_back(b.Make(s.name));
            list.push_back(inputs.back().get());
        }
        try {
            corr = std::make_unique<precicorrclass>(status, b.Settings(), list, 1, routingOnly);
        } catch (const ModelError&) {
        }
    }
    meteointerpol& operator[](std::size_t i) { return *inputs[i]; }
};

}  // namespace

TEST(PrecipitationCorrection, StationValuesWithPhaseAndWind) {
    GridBasin b(2, 3);
    // station 2 at the threshold (snow), station 3 missing, station 4 without temperature and wind
    CorrectionRun run(b,
                      {Input(b, "precipitation", "4", {10, 10, -10000, 10}),
                       Input(b, "temperature", "1", {5, 0, 5, -10000}), Input(b, "wind_speed", "1", {5, 5, 5, -10000})},
                      Correction());
    ASSERT_EQ(run.status, 0) << b.Console();
    EXPECT_FALSE(run.corr->IsGridMode());
    run.corr->CorrectStationData();
    const std::vector<double>& v = run[0].GetStationFile(0).Values;
    EXPECT_DOUBLE_EQ(v[1], 10 * (1.05 + 0.02 * 5));  // 11.5
    EXPECT_DOUBLE_EQ(v[2], 10 * (1.2 + 0.1 * 5));    // 17
    EXPECT_EQ(v[3], -10000);
    EXPECT_DOUBLE_EQ(v[4], 10 * 1.05);  // missing temperature: rain; missing wind: 0
    // the record was all equal before; the interpolation now sees the corrected, different values
    EXPECT_EQ(run[0].GetStationFile(0).AllEqual, 0);
    GridBasin::Step(run[0]);
    EXPECT_DOUBLE_EQ(b.Result(run[0])[2][1], 11.5);
    EXPECT_DOUBLE_EQ(b.Result(run[0])[2][2], 17);
}

TEST(PrecipitationCorrection, AbsentTemperatureOrWind) {
    struct Case {
        const char* what;
        bool temperature, wind;
        double expected;  // station 1 of 10 mm at -3 degrees with wind 5
    } cases[] = {
        {"both", true, true, 10 * (1.2 + 0.1 * 5)},
        {"no wind: the phase's constant", true, false, 12},
        {"no temperature: rain", false, true, 10 * (1.05 + 0.02 * 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GridBasin b(2, 3);
        std::vector<InputSection> sections = {Input(b, "precipitation", "4", {10, 20})};
        if (c.temperature) sections.push_back(Input(b, "temperature", "4", {-3, -3}));
        if (c.wind) sections.push_back(Input(b, "wind_speed", "4", {5, 5}));
        CorrectionRun run(b, sections, Correction());
        ASSERT_EQ(run.status, 0) << b.Console();
        EXPECT_EQ(run.corr->HasTemperature(), c.temperature);
        EXPECT_EQ(run.corr->HasWind(), c.wind);
        run.corr->CorrectStationData();
        EXPECT_DOUBLE_EQ(run[0].GetStationFile(0).Values[1], c.expected);
    }
}

TEST(PrecipitationCorrection, GridModeCorrectsTheInterpolatedGrid) {
    GridBasin b(2, 3);
    // temperature only as a grid: grid mode
    TestGrid temperature(2, 3, 5), wind(2, 3, 5), regions(2, 3, 0);
    temperature.get()[1][2] = 0;  // the threshold: snow
    regions.get()[2][3] = 1;      // another process's cell
    b.Register(6, "temperature", temperature);
    b.Register(7, "wind_speed", wind);
    b.Register(8, "MPIRegions", regions);
    CorrectionRun run(b, {Input(b, "precipitation", "4", {10, 10, 10})}, Correction());
    ASSERT_EQ(run.status, 0) << b.Console();
    EXPECT_TRUE(run.corr->IsGridMode());
    run.corr->CorrectStationData();  // nothing in grid mode
    EXPECT_EQ(run[0].GetStationFile(0).Values[1], 10);
    GridBasin::Step(run[0]);
    b.Result(run[0])[2][1] = -10000;  // a missing cell stays
    run.corr->CorrectGrid();
    double** p = b.Result(run[0]);
    EXPECT_DOUBLE_EQ(p[1][1], 11.5);
    EXPECT_DOUBLE_EQ(p[1][2], 17);
    EXPECT_EQ(p[2][1], -10000);
    EXPECT_EQ(p[2][3], N);  // not this process's cell: left alone
}

TEST(PrecipitationCorrection, GridModeTakesMissingTemperatureAsRainAndMissingWindAsCalm) {
    // as for the stations: a missing wind speed must not turn the factor negative
    GridBasin b(2, 3);
    TestGrid temperature(2, 3, -3), wind(2, 3, 5);
    temperature.get()[1][1] = N;  // grids only: the model nodata marks a missing cell
    wind.get()[1][2] = N;
    temperature.get()[1][3] = N;
    wind.get()[1][3] = N;
    b.Register(6, "temperature", temperature);
    b.Register(7, "wind_speed", wind);
    CorrectionRun run(b, {Input(b, "precipitation", "4", {10, 10, 10})}, Correction());
    ASSERT_EQ(run.status, 0) << b.Console();
    GridBasin::Step(run[0]);
    run.corr->CorrectGrid();
    double** p = b.Result(run[0]);
    EXPECT_DOUBLE_EQ(p[1][1], 10 * (1.05 + 0.02 * 5));  // rain, wind 5
    EXPECT_DOUBLE_EQ(p[1][2], 10 * 1.2);                // snow, calm
    EXPECT_DOUBLE_EQ(p[1][3], 10 * 1.05);               // rain, calm
    EXPECT_DOUBLE_EQ(p[2][1], 10 * (1.2 + 0.1 * 5));    // snow, wind 5
}

TEST(PrecipitationCorrection, ValuesTurnedBelow0AreToldOnceAtTheEnd) {
    // a rain constant of 0.5 with a slope of -0.2 turns the factor negative at 5 m/s
    {
        GridBasin b(2, 3);
        CorrectionRun run(b,
                          {Input(b, "precipitation", "4", {10, 10, 0}), Input(b, "temperature", "1", {5, 5, 5}),
                           Input(b, "wind_speed", "1", {5, 5, 5})},
                          Correction("1", "0.5 -0.2"));
        ASSERT_EQ(run.status, 0) << b.Console();
        run.corr->CorrectStationData();
        run.corr->CorrectStationData();
        EXPECT_DOUBLE_EQ(run[0].GetStationFile(0).Values[1], 10 * 0.25);  // twice: -0.5 * -0.5
        run.corr->DeleteModule();
        const std::string console = b.Console();
        EXPECT_NE(console.find("the correction of [precipitation_correction] turned 2 precipitation values below 0 "
                               "(the first: station 1 of "),
                  std::string::npos)
            << console;
        EXPECT_NE(console.find("at 1.1.2000 00:00, factor -0.5 at a wind speed of 5 m/s); the lower limit of the "
                               "precipitation input decides what the model takes instead"),
                  std::string::npos)
            << console;
        EXPECT_EQ(console.find("turned 2 precipitation values", console.find("turned 2 precipitation values") + 1),
                  std::string::npos);  // once
    }
    {
        GridBasin b(2, 3);
        TestGrid temperature(2, 3, 5), wind(2, 3, 0);
        wind.get()[2][2] = 5;
        b.Register(6, "temperature", temperature);
        b.Register(7, "wind_speed", wind);
        CorrectionRun run(b, {Input(b, "precipitation", "4", {10, 10, 10})}, Correction("1", "0.5 -0.2"));
        ASSERT_EQ(run.status, 0) << b.Console();
        GridBasin::Step(run[0]);
        run.corr->CorrectGrid();
        EXPECT_DOUBLE_EQ(b.Result(run[0])[2][2], -5);
        run.corr->DeleteModule();
        EXPECT_NE(b.Console().find("turned 1 precipitation values below 0 (the first: cell at row 2, column 2 at "),
                  std::string::npos)
            << b.Console();
    }
}

TEST(PrecipitationCorrection, GridModeMissingValuesOfInputsFollowTheirNodata) {
    // wind read from a grid list puts the correction in grid mode; the temperature input, which reaches
    // no cell (missing value -10000 with nodata 9999), counts as rain, the wind grid's -9999 (missing with
    // nodata 9998) as calm
    GridBasin b(2, 3);
    const std::string grid = b.Write("wind.asc",
                                     "ncols 3\nnrows 2\nxllcorner 3500000\nyllcorner 5300000\ncellsize 1000\n"
                                     "NODATA_value -9999\n-9999 5 5\n5 5 5\n");
    const std::string list =
        b.Write("windlist.txt", StationFileText("YY MM DD HH", {1000}, {3500000}, {5300000}, {"2000 1 1 0 " + grid}));
    InputSection w = MakeSection("wind_speed", "9", list, {"8.9e-5 0.077 127 6e-6 0.098"});
    w.nodata = "9998";
    // the lower limits keep the missing values, which would end the step
    w.limits = {"-9998.5", "-9999", "1e9", "1e9"};
    InputSection t = Input(b, "temperature", "1", {-3, -3, -3});
    t.limits = {"-9999.5", "-10000", "1e9", "1e9"};
    CorrectionRun run(b, {Input(b, "precipitation", "4", {10, 10, 10}), t, w}, Correction());
    ASSERT_EQ(run.status, 0) << b.Console();
    ASSERT_TRUE(run.corr->IsGridMode());
    for (auto& in : run.inputs) GridBasin::Step(*in);
    ASSERT_EQ(b.Result(run[1])[1][1], -10000);
    ASSERT_EQ(b.Result(run[2])[1][1], -9999);
    run.corr->CorrectGrid();
    double** p = b.Result(run[0]);
    EXPECT_DOUBLE_EQ(p[1][1], 10 * 1.05);
    EXPECT_DOUBLE_EQ(p[1][2], 10 * (1.05 + 0.02 * 5));
}

TEST(PrecipitationCorrection, SectionAndSwitches) {
    GridBasin b(2, 3);
    {
        CorrectionRun off(b, {Input(b, "precipitation", "4", {10, 20})}, Correction("0"));
        EXPECT_EQ(off.status, 0);
        off.corr->CorrectStationData();
        off.corr->CorrectGrid();
        EXPECT_EQ(off[0].GetStationFile(0).Values[1], 10);
    }
    {
        CorrectionRun routing(b, {Input(b, "precipitation", "4", {10, 20})}, Correction(), true);
        EXPECT_EQ(routing.corr->DoIt(), 0);
    }
    {
        CorrectionRun missing(b, {Input(b, "precipitation", "4", {10, 20})}, "");
        EXPECT_EQ(missing.status, 17);
        EXPECT_NE(b.Console().find("[precipitation_correction]; (EOF)not found!"), std::string::npos);
    }
    {
        CorrectionRun unreadable(b, {Input(b, "precipitation", "4", {10, 20})}, Correction("1", "x 0.02"));
        EXPECT_EQ(unreadable.status, 17);
        EXPECT_NE(b.Console().find("rain constant: \"x\" is not a number"), std::string::npos);
    }
    // the constants are factors: below 0 they have no meaning, while the slopes keep their sign; also with the
    // switch off, since all six values are read
    struct Case {
        std::string doIt, rain, snow;
        int status;
        std::string message;
    } cases[] = {
        {"1", "-1.03 0.02", "1.2 0.1", 17, "rain constant = -1.03 is outside its range [0, inf)"},
        {"0", "1.05 0.02", "-0.5 0.1", 17, "snow constant = -0.5 is outside its range [0, inf)"},
        {"1", "0 -0.02", "1.2 -0.1", 0, ""},
        {"1", "1.05 nan", "1.2 0.1", 17, "rain slope = nan is not a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rain + " / " + c.snow);
        GridBasin g(2, 3);
        CorrectionRun run(g, {Input(g, "precipitation", "4", {10, 20})}, Correction(c.doIt, c.rain, c.snow));
        EXPECT_EQ(run.status, c.status) << g.Console();
        if (c.status != 0) {
            EXPECT_NE(g.Console().find("section [precipitation_correction], line "), std::string::npos);
            EXPECT_NE(g.Console().find(c.message), std::string::npos) << g.Console();
        }
    }
    {
        // no precipitation grid at all
        CorrectionRun noGrid(b, {Input(b, "temperature", "4", {1, 2})}, Correction());
        EXPECT_EQ(noGrid.status, 33);
    }
}

TEST(PrecipitationCorrection, RegressionRefitPerElevationZone) {
    GridBasin b(2, 3);
    //        a1  b1     zL   a2  b2      zU    a3  b3      c       fx fy
    auto regression = [&](double L, double U) {
        return b.Write("regression.txt", "jr mo\n2000 1 1 0 10 -0.01 " + std::to_string(L) + " 9 -0.006 " +
                                             std::to_string(U) + " 20 -0.008 -10000 0 0\n");
    };
    auto make = [&](double L, double U, const std::string& temperatureLine) {
        InputSection p = MakeSection("precipitation", "2", "unused.txt", {regression(L, U)});
        p.nodata = "9999";
        InputSection t = Input(b, "temperature", "12", {5}, "1e9");
        t.methodLines = {temperatureLine};
        return std::vector<InputSection>{p, t};
    };
    // temperature 5 at 500 m falling by 0.01 per metre: rain below 1000 m, snow above
    {
        CorrectionRun run(b, make(500, 1500, "-0.01"), Correction("1", "1.05 0.02", "1.2 0.1"));
        ASSERT_EQ(run.status, 0) << b.Console();
        run.corr->SetMaxElevation(2500);
        run.corr->CorrectStationData();
        double L, U, a[4], g[4];
        run[0].GetRegressionParameters(1, L, U, a, g);
        EXPECT_NEAR(a[1], 10 * 1.05, 1e-9);  // zone 1 (0..500 m): rain, no wind
        EXPECT_NEAR(g[1], -0.01 * 1.05, 1e-12);
        EXPECT_NEAR(a[3], 20 * 1.2, 1e-9);  // zone 3 (1500..3000 m): snow
        EXPECT_NEAR(g[3], -0.008 * 1.2, 1e-12);
        const double b2 = ((a[3] + g[3] * 1500) - (a[1] + g[1] * 500)) / 1000;  // zone 2 joins them
        EXPECT_NEAR(g[2], b2, 1e-12);
        EXPECT_NEAR(a[2], (g[1] - b2) * 500 + a[1], 1e-9);
        EXPECT_EQ(U, 1500);
        EXPECT_EQ(L, 500);
    }
    // no lower inversion and an upper one at 0: zone 2 has nothing to sample and stays; nothing is NaN
    for (double U : {0.0, -100.0}) {
        SCOPED_TRACE(U);
        CorrectionRun run(b, make(0, U, "-0.01"), Correction());
        ASSERT_EQ(run.status, 0) << b.Console();
        run.corr->SetMaxElevation(2500);
        run.corr->CorrectStationData();
        double L, newU, a[4], g[4];
        run[0].GetRegressionParameters(1, L, newU, a, g);
        EXPECT_EQ(a[2], 9);
        EXPECT_EQ(g[2], -0.006);
        for (double v : {a[1], a[2], a[3], g[1], g[2], g[3], newU}) EXPECT_TRUE(std::isfinite(v)) << v;
    }
}

TEST(RefitLine, SamplesAndDegenerateSteps) {
    double a = 2, b = 0.5;
    // a constant factor scales the line
    EXPECT_TRUE(teval::meteo::RefitLine(
        a, b, 0, 10, [](double z) { return z <= 100; }, [](double) { return 2.0; }));
    EXPECT_NEAR(a, 4, 1e-12);
    EXPECT_NEAR(b, 1, 1e-12);
    // a step that does not advance leaves the line
    for (double step : {0.0, -1.0, std::nan(""), 1e-300}) {
        double a2 = 2, b2 = 0.5;
        const bool done = teval::meteo::RefitLine(
            a2, b2, 1e6, step, [](double z) { return z <= 2e6; }, [](double) { return 2.0; });
        EXPECT_FALSE(done);  // 1e-300 leaves z where it is: one sample, no line
        EXPECT_EQ(a2, 2);
        EXPECT_EQ(b2, 0.5);
    }
    // an upper inversion just below the highest cell: steps of 1e-7 m up to twice the inversion would take
    // 1e10 samples (each a temperature and a wind interpolation); the refit is given up instead
    double a3 = 2, b3 = 0.5;
    long calls = 0;
    bool done = true;
    EXPECT_NO_THROW(done = teval::meteo::RefitLine(
                        a3, b3, 1000, 1e-7, [](double z) { return z <= 2000; },
                        [&calls](double) {
                            if (++calls > 1000000) throw std::runtime_error("the refit does not end");
                            return 2.0;
                        }));
    EXPECT_FALSE(done);
    EXPECT_EQ(a3, 2);
    EXPECT_EQ(b3, 0.5);
}
