// Radiation and temperature correction: the section and its failures, the factor on tilted planes
// against the plane normal, the temperature correction and its timing, the shadow of a prism ridge
// against the analytic one, and the beam balance of a Gaussian hill.
#include "meteo/expokorr.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "tests/common/closingconsole.h"
#include "tests/common/submodelbasin.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/standard_grids.h"

using meteotest::TestGrid;
using testsupport::CapturedStream;
using testsupport::ClosingConsole;
using testsupport::ScratchDir;

namespace {

constexpr double kPi = 3.14159265358979323846;
double Rad(double d) { return d * kPi / 180; }
double Deg(double r) { return r * 180 / kPi; }

struct Section {
    int method = 1, minutes = 60, correction = 1, tkWrite = 0, factorWrite = 0, shadowWrite = 0;
    std::string scale = "2", interval = "1", splittings = "1";
    std::string Text() const {
        return "[radiation_correction]\n" + std::to_string(method) + "  flow control\n" + std::to_string(minutes) +
               "  time step\n" + std::to_string(correction) + "  method of correction\ntk.asc  name\n" +
               std::to_string(tkWrite) + "  write\n" + scale + "  scale\nfactor.asc  name\n" +
               std::to_string(factorWrite) + "  write\nshadow.asc  name\n" + std::to_string(shadowWrite) + "  write\n" +
               interval + "  interval\n" + splittings + "  splittings\n";
    }
};

// A basin of rows x cols cells, every cell inside unless told otherwise, with elevation, slope,
// aspect and temperature grids in the registry.
struct Basin {
    int rows, cols;
    ScratchDir dir;
    CapturedStream cs{dir};
    GridRegistry registry;
    TestGrid zones, dem, slope, aspect, temperature, sunshine;
    std::vector<int> zoneIndex{0, 1};
    std::vector<ZoneRecord> zoneRecords{2};
    std::vector<RowExtent> extents;
    SubModelSettings s;

    Basin(int rows, int cols, double cellsize, bool withSlopes = true, bool withTemperature = true)
        : rows(rows),
          cols(cols),
          zones(rows, cols, 1),
          dem(rows, cols, 0),
          slope(rows, cols, 0),
          aspect(rows, cols, 0),
          temperature(rows, cols, 10),
          sunshine(rows, cols, 0.5),
          extents(static_cast<std::size_t>(rows) + 1, RowExtent{1, cols}) {
        Add("zones", zones);
        Add("[elevation_model]", dem);
        if (withSlopes) {
            Add("slope_angle", slope);
            Add("slope_aspect", aspect);
        }
        if (withTemperature) Add("temperature", temperature);
        testsupport::SetBasinSettings(s, cs.ds.get(), &registry, zoneIndex.data(), zoneRecords.data(), 1,
                                      extents.data(), rows, cols, cellsize);
        s.MessageInterval = 0;
        s.Latitude = 47.5;
        s.Longitude = 15;
        s.ReferenceMeridian = 15;
        s.End.year = 2100;
        s.End.month = 1;
        s.End.day = 1;
    }
    int Add(const std::string& name, TestGrid& g) {
        const int i = registry.FindFreeIndex();
        registry[i].Name = name;
        registry[i].FileName = name + ".asc";
        registry[i].Grid = g.get();
        return i;
    }
    std::unique_ptr<expokorrklasse> Make(const Section& sec, int& status) {
        s.ControlFile = dir.write("run.ctl.intern", "[general]\n1\n" + sec.Text());
        return std::make_unique<expokorrklasse>(status, s);
    }
    double** Grid(const std::string& name) {
        for (int i = 1; i < kRegistryFull; ++i)
            if (registry[i].Name && *registry[i].Name == name) return registry[i].Grid;
        return nullptr;
    }
    std::string Console() const { return cs.console.str(); }
};

// The sun vector at a clock time, as the correction's solar geometry gives it.
struct SunVector {
    double x, y, z;  // east, north, up
};
SunVector SunAt(expokorrklasse& k, long day, int month, double t) {
    double az = 0, el = 0;
    k.SolarAzimuth(day, month, az, el, 47.5, 15, t);
    const double zenith = 3.141592653 / 2 - el;  // the model's zenith
    return {std::sin(zenith) * std::sin(az), std::sin(zenith) * std::cos(az), std::cos(zenith)};
}
// Normal of a plane with slope and aspect (direction of descent, clockwise from north) in degrees,
// converted with the model's own value of pi as the grids are.
SunVector Normal(double slopeDeg, double aspectDeg) {
    const double s = slopeDeg * 3.141592653 / 180, a = aspectDeg * 3.141592653 / 180;
    return {std::sin(s) * std::sin(a), std::sin(s) * std::cos(a), std::cos(s)};
}

}  // namespace

TEST(RadiationCorrection, ReadsTheSectionAndRegistersItsGrids) {
    Basin b(3, 4, 100);
    Section sec;
    sec.correction = 7;  // outside 1..4: shading with temperature correction
    sec.interval = "3";
    sec.splittings = "4";
    int status = -1;
    auto k = b.Make(sec, status);
    ASSERT_EQ(status, 0) << b.Console();
    EXPECT_EQ(k->CorrectionMethod(), 2);
    EXPECT_EQ(k->RecomputeInterval(), 3);
    EXPECT_EQ(k->SplittingCount(), 4);
    EXPECT_DOUBLE_EQ(k->TemperatureScale(), 2);
    EXPECT_FALSE(k->ControlFile.IsOpen());
    for (const char* name : {"radiation_correction", "Shadow", "Ieff_max", "corr_temperature"})
        EXPECT_NE(b.Grid(name), nullptr) << name;
    EXPECT_EQ(b.Grid("temperature_night"), nullptr);  // hourly steps use the temperature itself
    EXPECT_EQ(k->GetRadiationCorrection(), b.Grid("radiation_correction"));
    EXPECT_NE(b.Console().find("file expokorr.cpp"), std::string::npos);
    // without a temperature correction, and every method that is active hands its factor on
    for (int m : {1, 3, 4}) {
        Basin c(3, 4, 100);
        Section t;
        t.correction = m;
        auto kk = c.Make(t, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(c.Grid("corr_temperature") != nullptr, m == 4) << m;
        EXPECT_NE(kk->GetRadiationCorrection(), nullptr) << m;
    }
    // releasing gives the entries back
    k->DeleteModule();
    EXPECT_EQ(b.Grid("radiation_correction"), nullptr);
    EXPECT_EQ(b.Grid("Shadow"), nullptr);
}

TEST(RadiationCorrection, FailuresEndTheConstructionWithTheirCodes) {
    struct Case {
        const char* what;
        std::string splittings, scale;
        bool slopes;
        int fill;  // registry entries taken before the construction
        int code;
        const char* text;
        bool closeFails = false;
    } cases[] = {
        {"no splitting", "0", "2", true, 0, 17,
         "section [radiation_correction], line 15 of "},
        {"no splitting", "0", "2", true, 0, 17, "sub-intervals of a step = 0 is outside its range [1, 15000000]"},
        {"negative splitting", "-2", "2", true, 0, 17, "sub-intervals of a step = -2 is outside its range [1, 15000000]"},
        // a count whose sun positions take more than the memory one count may ask for
        {"splittings of a count of memory", "15000001", "2", true, 0, 17,
         "sub-intervals of a step = 15000001 is outside its range [1, 15000000]"},
        {"unreadable scale", "1", "warm", true, 0, 17,
         "scaling factor of the temperature correction: \"warm\" is not a number"},
        {"no slope grids", "1", "2", false, 0, 33, "slope_aspect"},
        {"full registry", "1", "2", true, 999, 12, "no free grid left 1000"},
        {"control file not closed", "1", "2", true, 0, 11, "error closing ", true},
    };
    for (const Case& c : cases) {
        Basin b(3, 4, 100, c.slopes);
        for (int i = b.registry.FindFreeIndex(); i < kRegistryFull && c.fill; ++i) b.registry[i].Name = "x";
        Section sec;
        sec.splittings = c.splittings;
        sec.scale = c.scale;
        ClosingConsole closing(b.cs.console.rdbuf(), b.dir.file("run.ctl.intern"), "file expokorr.cpp");
        std::ostream closingStream(&closing);
        if (c.closeFails) {
            b.cs.ds = std::make_unique<diagnostics_stream>(b.cs.fileName, 4, closingStream);
            b.s.Messages = b.cs.ds.get();
        }
        int status = 0;
        auto k = b.Make(sec, status);
        EXPECT_EQ(status, c.code) << c.what << b.Console();
        EXPECT_NE(b.Console().find(c.text), std::string::npos) << c.what << b.Console();
        k.reset();  // its release still reports to the stream
        EXPECT_NE(b.cs.CloseAndRead().find("level=\"0\""), std::string::npos) << c.what;  // a FATAL entry
    }
    // a missing section is a control-file error as for every mandatory section
    Basin b(3, 4, 100);
    b.s.ControlFile = b.dir.write("run.ctl.intern", "[general]\n1\n");
    int status = 0;
    expokorrklasse k(status, b.s);
    EXPECT_EQ(status, 17);
}

// The set-up estimates a computing step: every sub-interval of daylight passes over the cells, after the
// sweep of the whole grid's shadow where it shades; above 10 s one WARNING names the sub-intervals.
TEST(RadiationCorrection, AStepEstimatedAboveTenSecondsIsWarnedNamingTheSubIntervals) {
    struct Case {
        int correction;
        const char* splittings;
        std::string warning;  // empty: none
    } cases[] = {
        // 10000 cells, 8 ns each a sub-interval with shading: 130000 pass 10 s, 120000 do not
        {1, "130000",
         "a step of radiation_correction may take about 10 s at this grid's 10000 cells with 1 thread: "
         "[radiation_correction] 130000 sub-intervals of a step, each in daylight a pass over every cell after the "
         "sweep of its shadow, 10 s of it; fewer sub-intervals make the step shorter"},
        {2, "120000", ""},
        // without shading 1.2 ns
        {3, "900000",
         "a step of radiation_correction may take about 11 s at this grid's 10000 cells with 1 thread: "
         "[radiation_correction] 900000 sub-intervals of a step, each in daylight a pass over every cell, 11 s of it"},
        {4, "800000", ""},
        {1, "4", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.correction) + ": " + c.splittings);
        Basin b(100, 100, 100);
        Section sec;
        sec.correction = c.correction;
        sec.splittings = c.splittings;
        int status = -1;
        auto k = b.Make(sec, status);
        ASSERT_EQ(status, 0) << b.Console();
        std::vector<std::string> slow;
        for (const std::string& w : testsupport::DiagnosticsEntries(b.cs.fileName, 2))
            if (w.find("may take about") != std::string::npos) slow.push_back(w);
        ASSERT_EQ(slow.size(), c.warning.empty() ? 0u : 1u) << b.Console();
        if (!c.warning.empty()) {
            EXPECT_NE(slow[0].find(diagnostics_stream::PrepareText(c.warning)), std::string::npos) << slow[0];
        }
    }
}

TEST(RadiationCorrection, InactiveCorrectionKeepsTheNightTemperatureOfDailySteps) {
    // method 0 and routing-only: no terrain needed, no factor, but daily steps copy the temperature
    for (bool routing : {false, true}) {
        Basin b(3, 4, 100, false);
        Section sec;
        sec.method = routing ? 1 : 0;
        sec.minutes = 1440;
        b.s.RoutingOnly = routing;
        int status = -1;
        auto k = b.Make(sec, status);
        ASSERT_EQ(status, 0) << b.Console();
        EXPECT_FALSE(k->ControlFile.IsOpen());
        EXPECT_EQ(k->GetRadiationCorrection(), nullptr);
        EXPECT_EQ(b.Grid("radiation_correction"), nullptr);
        double** night = b.Grid("temperature_night");
        ASSERT_NE(night, nullptr);
        for (double t : {3.5, -7.25}) {
            b.temperature.get()[2][3] = t;
            k->Step(0, 24, 5, 1, 2020);
            EXPECT_EQ(night[2][3], t);
        }
    }
}

TEST(RadiationCorrection, FactorOfTiltedPlanesFollowsThePlaneNormal) {
    struct Plane {
        double slope, aspect;
    };
    const Plane planes[] = {{0, 0},    {30, 180}, {30, 0},   {60, 0},  {45, 90},  {20, 270},
                            {80, 135}, {10, 45},  {89, 200}, {85, 60}, {50, 300}, {70, 0}};
    const int n = static_cast<int>(sizeof planes / sizeof planes[0]);
    struct When {
        int day, month, hour;
    } whens[] = {{21, 6, 12}, {21, 6, 6}, {21, 12, 10}, {21, 3, 16}};
    for (const When& w : whens) {
        Basin b(1, n, 100);
        for (int c = 1; c <= n; ++c) {
            b.slope.get()[1][c] = planes[c - 1].slope;
            b.aspect.get()[1][c] = planes[c - 1].aspect;
        }
        Section sec;
        int status = -1;
        auto k = b.Make(sec, status);
        ASSERT_EQ(status, 0) << b.Console();
        k->Step(0, w.hour, w.day, w.month, 2020);
        const SunVector s = SunAt(*k, w.day, w.month, w.hour - 0.5);
        ASSERT_GT(s.z, 0.02);
        double** f = k->GetRadiationCorrection();
        for (int c = 1; c <= n; ++c) {
            const SunVector nv = Normal(planes[c - 1].slope, planes[c - 1].aspect);
            const double cosi = nv.x * s.x + nv.y * s.y + nv.z * s.z;
            const double expect = std::fmin(std::fmax(cosi, 0.0), 5 * s.z) / s.z;
            EXPECT_NEAR(f[1][c], expect, 1e-7 * std::fmax(expect, 1e-3))
                << w.month << " " << w.hour << " slope " << planes[c - 1].slope << " aspect " << planes[c - 1].aspect;
        }
        EXPECT_EQ(f[1][1], 1.0);
    }
}

TEST(RadiationCorrection, CapsTheFactorOfSlopesFacingTheLowSun) {
    // early on 21 June the sun stands a few degrees above the east-north-east horizon
    Basin b(1, 2, 100);
    Section sec;
    int status = -1;
    auto k = b.Make(sec, status);
    ASSERT_EQ(status, 0);
    double az = 0, el = 0;
    k->SolarAzimuth(21, 6, az, el, 47.5, 15, 4.5);
    ASSERT_GT(el, 0.02);
    ASSERT_LT(std::sin(el), 0.19);
    b.slope.get()[1][2] = 85;
    b.aspect.get()[1][2] = Deg(az);
    k->Step(0, 5, 21, 6, 2020);
    EXPECT_NEAR(k->GetRadiationCorrection()[1][2], 5, 1e-9);
}

TEST(RadiationCorrection, SunshineBelowATenthTakesTheBeamAsOnTheHorizontal) {
    Basin b(1, 4, 100);
    b.Add("sunshine_duration", b.sunshine);
    const double slopes[4][3] = {{30, 180, 0.05}, {30, 0, 0.05}, {30, 180, 0.5}, {30, 180, -9999}};
    for (int c = 1; c <= 4; ++c) {
        b.slope.get()[1][c] = slopes[c - 1][0];
        b.aspect.get()[1][c] = slopes[c - 1][1];
        b.sunshine.get()[1][c] = slopes[c - 1][2];
    }
    Section sec;
    int status = -1;
    auto k = b.Make(sec, status);
    ASSERT_EQ(status, 0);
    k->Step(0, 13, 21, 12, 2020);
    double** f = k->GetRadiationCorrection();
    EXPECT_NEAR(f[1][1], 1, 1e-12);  // facing the sun under an overcast sky
    EXPECT_GT(f[1][3], 1.5);         // the same slope in sunshine
    EXPECT_EQ(f[1][4], f[1][3]);     // a missing sunshine value changes nothing
    EXPECT_LT(f[1][2], 0.5);         // turned away: no beam
}

TEST(RadiationCorrection, TemperatureFollowsTheLogarithmOfTheFactor) {
    Basin b(1, 4, 100);
    b.Add("sunshine_duration", b.sunshine);
    const double planes[4][3] = {{40, 180, 0.8}, {80, 0, 0.8}, {0, 0, 0.3}, {40, 180, 0.8}};
    for (int c = 1; c <= 4; ++c) {
        b.slope.get()[1][c] = planes[c - 1][0];
        b.aspect.get()[1][c] = planes[c - 1][1];
        b.sunshine.get()[1][c] = planes[c - 1][2];
    }
    b.temperature.get()[1][4] = -10000;  // missing
    Section sec;
    sec.correction = 2;
    sec.scale = "1.5";
    int status = -1;
    auto k = b.Make(sec, status);
    ASSERT_EQ(status, 0);
    k->Step(0, 12, 15, 1, 2020);
    double** f = k->GetRadiationCorrection();
    double** t = b.Grid("corr_temperature");
    ASSERT_GT(f[1][1], 1.5);
    EXPECT_NEAR(t[1][1], 10 + 1.5 * 0.8 * std::log(f[1][1]), 1e-12);
    EXPECT_EQ(f[1][2], 0);  // steep north slope in winter
    EXPECT_NEAR(t[1][2], 10 - 1.5 * 1.6094 * 0.8, 1e-12);
    EXPECT_NEAR(t[1][3], 10, 1e-12);  // flat: factor 1, ln 1 = 0
    EXPECT_EQ(t[1][4], -10000);       // a missing temperature stays missing
    EXPECT_NEAR(b.Grid("Ieff_max")[1][1], f[1][1] * k->BeamSum(), 1e-9);

    // a night step: nothing on any plane, the temperature unchanged
    b.temperature.get()[1][2] = 4;
    k->Step(0, 2, 15, 1, 2020);
    EXPECT_EQ(k->BeamSum(), 0);
    EXPECT_EQ(f[1][1], 0);
    EXPECT_EQ(t[1][2], 4);
}

TEST(RadiationCorrection, RecomputesEveryIntervalAndCarriesTheCorrectionBetween) {
    // computed in steps 1, 4, 7; the corrected temperature is the temperature of every step plus the
    // shift of the last computation
    Basin b(1, 1, 100);
    b.slope.get()[1][1] = 40;
    b.aspect.get()[1][1] = 180;
    Section sec;
    sec.correction = 2;
    sec.interval = "3";
    int status = -1;
    auto k = b.Make(sec, status);
    ASSERT_EQ(status, 0);
    double** f = k->GetRadiationCorrection();
    double** t = b.Grid("corr_temperature");
    const int hours[] = {12, 1, 2, 3, 13, 14, 4};  // 4th step at night computes, as does the 7th
    double noonFactor = 0;
    for (int i = 0; i < 7; ++i) {
        b.temperature.get()[1][1] = 10 + i;
        k->Step(0, hours[i], 15, 1, 2020);
        if (i == 0) noonFactor = f[1][1];
        const bool computing = i % 3 == 0;
        const double expectFactor = (i < 3) ? noonFactor : (i < 6 ? 0.0 : 0.0);
        EXPECT_EQ(f[1][1], expectFactor) << "step " << i + 1 << (computing ? " (computing)" : "");
        const double shift = i < 3 ? 2 * 0.5 * std::log(noonFactor) : 0.0;
        EXPECT_NEAR(t[1][1], 10 + i + shift, 1e-12) << "step " << i + 1;
        EXPECT_EQ(k->CurrentDate.hour, hours[i]) << "the date its grids are written with";
    }
    ASSERT_GT(noonFactor, 1.2);
    // the undefined date of a run without meteorological input changes nothing
    k->Step(-9999, -9999, -9999, -9999, -9999);
    EXPECT_EQ(f[1][1], 0);
}

namespace {

// Prism ridge across the sun: crest through the grid centre perpendicular to the sun's azimuth.
struct Ridge {
    int n = 400;
    double cs = 10, H = 100, W = 150;
    double cx = 2000, cy = -2000;  // centre
    double Along(double phi, int r, int c) const {
        // distance from the crest towards the sun
        const double x = (c - 0.5) * cs - cx, y = -(r - 0.5) * cs - cy;
        return x * std::sin(phi) + y * std::cos(phi);
    }
};

}  // namespace

TEST(ShadingSweep, ShadowOfAPrismRidgeIsTheAnalyticOne) {
    const Ridge g;
    for (double azDeg = 15; azDeg <= 340; azDeg += 25) {
        for (double altDeg : {10.0, 20.0, 30.0}) {
            const double phi = Rad(azDeg), h = Rad(altDeg);
            std::vector<double> z(static_cast<std::size_t>(g.n) * g.n);
            for (int r = 1; r <= g.n; ++r)
                for (int c = 1; c <= g.n; ++c)
                    z[static_cast<std::size_t>(r - 1) * g.n + c - 1] =
                        g.H * std::fmax(0.0, 1 - std::fabs(g.Along(phi, r, c)) / g.W);
            const auto shadow = teval::meteo::ShadowOfGrid(phi, h, g.n, g.n, g.cs, z, {});
            const double reach = g.H / std::tan(h);
            int counted = 0, agree = 0;
            for (int r = 1; r <= g.n; ++r) {
                for (int c = 1; c <= g.n; ++c) {
                    const double p = g.Along(phi, r, c);
                    if (std::fabs(p) <= g.cs || std::fabs(p + reach) <= g.cs) continue;
                    if (p < 0) {
                        // the ray towards the sun must meet the crest inside the grid
                        const double x = (c - 0.5) * g.cs - p * std::sin(phi),
                                     y = -(r - 0.5) * g.cs - p * std::cos(phi);
                        if (x < 0 || x > g.n * g.cs || y > 0 || y < -g.n * g.cs) continue;
                    }
                    const bool expected = p < 0 && p > -reach;
                    ++counted;
                    if ((shadow[static_cast<std::size_t>(r - 1) * g.n + c - 1] != 0) == expected) ++agree;
                }
            }
            ASSERT_GT(counted, 100000);
            EXPECT_GE(agree, 0.995 * counted) << "azimuth " << azDeg << " altitude " << altDeg;
        }
    }
}

TEST(ShadingSweep, CellsOutsideTheBasinNeitherCastNorTakeShadow) {
    // a wall outside the basin casts nothing on the basin behind it
    const int n = 20;
    std::vector<double> z(n * n, 0.0);
    std::vector<unsigned char> basin(n * n, 1);
    for (int c = 1; c <= n; ++c) {
        z[(5 - 1) * n + c - 1] = 1000;  // row 5, sun from the north: its shadow falls on rows 6..
        basin[(5 - 1) * n + c - 1] = 0;
    }
    auto s = teval::meteo::ShadowOfGrid(Rad(0.5), Rad(20), n, n, 10, z, basin);
    for (int r = 6; r <= n; ++r) EXPECT_EQ(s[(r - 1) * n + 9], 0) << r;
    basin.assign(n * n, 1);
    s = teval::meteo::ShadowOfGrid(Rad(0.5), Rad(20), n, n, 10, z, basin);
    for (int r = 6; r <= n; ++r) EXPECT_EQ(s[(r - 1) * n + 9], 1) << r;
}

TEST(RadiationCorrection, BeamOverAGaussianHillBalancesTheHorizontalBeam) {
    // 1500 m hill, sigma 1200 m, 400 x 400 cells of 25 m: the beam on all slopes (factor / cos slope)
    // equals the beam on the horizontal footprint, once cast shadows are taken into account
    const int n = 400;
    const double cs = 25;
    Basin b(n, n, cs);
    auto hill = [&](double x, double y) {
        const double dx = x - n * cs / 2, dy = y - n * cs / 2;
        return 1500 * std::exp(-(dx * dx + dy * dy) / (2 * 1200.0 * 1200.0));
    };
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) {
            const double x = (c - 0.5) * cs, y = (n - r + 0.5) * cs;
            b.dem.get()[r][c] = hill(x, y);
            const double gx = (hill(x + 1, y) - hill(x - 1, y)) / 2, gy = (hill(x, y + 1) - hill(x, y - 1)) / 2;
            b.slope.get()[r][c] = Deg(std::atan(std::hypot(gx, gy)));
            double a = Deg(std::atan2(-gx, -gy));
            b.aspect.get()[r][c] = (gx == 0 && gy == 0) ? 0 : (a < 0 ? a + 360 : a);
        }
    auto balance = [&](int correction, int threads, int hour, std::vector<double>* grid) {
        Section sec;
        sec.correction = correction;
        int status = -1;
        auto k = b.Make(sec, status);
        EXPECT_EQ(status, 0);
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        k->Step(0, hour, 21, 3, 2020);
        omp_set_num_threads(saved);
        double** f = k->GetRadiationCorrection();
        double sum = 0;
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) sum += f[r][c] / std::cos(Rad(b.slope.get()[r][c]));
        if (grid)
            for (int r = 1; r <= n; ++r) grid->insert(grid->end(), f[r] + 1, f[r] + n + 1);
        return sum / (n * n);
    };
    Basin probe(1, 1, 1);
    int status = 0;
    auto sun = probe.Make(Section{}, status);
    int tested = 0;
    for (int hour = 8; hour <= 17; ++hour) {
        double az = 0, el = 0;
        sun->SolarAzimuth(21, 3, az, el, 47.5, 15, hour - 0.5);
        if (Deg(el) < 15 || Deg(el) > 50) continue;
        ++tested;
        EXPECT_NEAR(balance(1, 4, hour, nullptr), 1, 0.01) << "sun " << Deg(el) << " degrees high";
        if (Deg(el) < 20) {
            EXPECT_GT(balance(3, 4, hour, nullptr), 1.02) << "without shading";
        }
    }
    EXPECT_GE(tested, 4);
    // the shadow depends on no thread count
    std::vector<double> one, four;
    balance(1, 1, 9, &one);
    balance(1, 4, 9, &four);
    ASSERT_EQ(one.size(), four.size());
    EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(double)), 0);
}
