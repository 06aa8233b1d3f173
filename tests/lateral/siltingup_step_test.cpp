// Silting-up model step: the water of every cell and step over a month of hourly rain, the crust
// under constant rain against formulas written apart, user formulas restating the built-in method,
// the edge cases of tillage, intensity, rain pause and cover, values that are no finite numbers,
// rejected formulas, thread counts, tracers, statistics and the surface storage kept for routing.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/hrurecord.h"
#include "framework/rowteam.h"
#include "tests/lateral/siltingup_fixture.h"

using namespace siltingtest;
namespace su = teval::lateral::siltingup;

namespace {

const char* const kOwnGrids[] = {"SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage",
                                 "DirectRunoffSiltingUp", "precipitation", "SurfStorSiltingUp"};

// A reproducible rain of showers: 0 in 40 % of the hours, else up to about 40 mm/h.
struct Showers {
    unsigned long long state;
    explicit Showers(unsigned long long seed) : state(seed) {}
    double Uniform() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
    double Next() {
        const double u = Uniform();
        if (u < 0.4) return 0;
        return u < 0.45 ? 0.05 : -8 * std::log(Uniform() + 1e-12);
    }
};

// Land use, soil and cover of a mixed basin: tilled, untilled and mulched fields on two soils.
void MixBasin(Basin& b) {
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) {
            b.Grid("landuse1")[r][c] = (r + c) % 4 == 0 ? kUntilled : ((r * c) % 5 == 0 ? kTilledWithResidue : kTilled);
            b.Grid("soil_types")[r][c] = (r + 2 * c) % 3 == 0 ? kStony : kLoam;
            b.Grid("vegetation_coverage_degree1")[r][c] = 0.1 * ((r + c) % 6);
            b.Grid("[elevation_model]")[r][c] = 400 + 10 * r;
        }
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

bool Near(double a, double b, double rel) { return std::fabs(a - b) <= rel * std::max(1.0, std::fabs(b)); }

}  // namespace

// A month of hourly showers on tilled, untilled and mulched land with response units of two cells:
// the water of every computed cell closes, the surface storage holds the arrived water, nothing
// negative is passed on, untilled land gives no direct runoff and every other cell of a unit takes
// its master's values.
TEST(SiltingUpStep, WaterOfEveryCellClosesOverAMonthOfHourlyRain) {
    Basin b(6, 9);
    MixBasin(b);
    // units of two cells side by side, the left one the master
    std::vector<HruRecord> units(1);
    TestGrid& unitGrid = b.Add("HydrologicResponseUnits", 0);
    TestGrid& masterGrid = b.Add("MasterHydrologicResponseUnits", -9999);
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; c += 2) {
            HruRecord u;
            u.id = static_cast<int64_t>(units.size());
            u.row = r;
            u.column = c;
            units.push_back(u);
            masterGrid.get()[r][c] = static_cast<double>(u.id);
            unitGrid.get()[r][c] = static_cast<double>(u.id);
            if (c + 1 <= b.cols) unitGrid.get()[r][c + 1] = static_cast<double>(u.id);
        }
    b.s.HruSwitch = 1;
    b.s.HruData = &units;
    Section sec;
    sec.pauses = "0.3 0.1";
    siltingupclass& m = b.MakeOk(sec);
    Showers rain(7);
    double** R = b.Grid("precipitation");
    double** S = b.Grid("SurfStorSiltingUp");
    double** Q = b.Grid("DirectRunoffSiltingUp");
    double runoff = 0, passed = 0;
    for (int hour = 0; hour < 30 * 24; ++hour) {
        std::vector<double> before(static_cast<std::size_t>((b.rows + 1) * (b.cols + 1)));
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c) before[static_cast<std::size_t>(r * (b.cols + 1) + c)] = R[r][c] = rain.Next();
        m.Step(0, hour % 24, 5 + hour / 24, 1, 2021);
        ASSERT_EQ(m.NonFiniteCells(), 0);
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c) {
                SCOPED_TRACE("hour " + std::to_string(hour) + " cell " + std::to_string(r) + "," + std::to_string(c));
                if (masterGrid.get()[r][c] == -9999) {
                    for (const char* g : kOwnGrids) EXPECT_EQ(b.Grid(g)[r][c], b.Grid(g)[r][c - 1]) << g;
                    continue;
                }
                const double in = before[static_cast<std::size_t>(r * (b.cols + 1) + c)];
                EXPECT_TRUE(Near(in, R[r][c] + Q[r][c], 1e-12)) << in << " " << R[r][c] << " " << Q[r][c];
                EXPECT_EQ(S[r][c], in);
                EXPECT_GE(R[r][c], 0);
                EXPECT_GE(Q[r][c], 0);
                if (b.Grid("landuse1")[r][c] == kUntilled) {
                    EXPECT_EQ(Q[r][c], 0);
                }
                runoff += Q[r][c];
                passed += R[r][c];
            }
        if (HasFailure()) return;
    }
    // the crust did form: some water ran off, most was passed on
    EXPECT_GT(runoff, 100);
    EXPECT_GT(passed, runoff);
}

// Constant rain P on bare tilled loam one day after tillage, the minimum rain pause not reached: the
// energy grows by P W dt/60 every step and the capacity falls from the initial towards the final rate.
TEST(SiltingUpStep, ConstantRainCrustsTheSurface) {
    for (const int minutes : {60, 30, 15}) {
        SCOPED_TRACE(minutes);
        Basin b(1, 1, {1});
        Section sec;
        sec.minutes = std::to_string(minutes);
        sec.codes = "1";
        sec.pauses = "1";
        sec.parameters = {"60", "3", "0.5", "-0.6", "0.025", "-1", "0.7", "-0.2"};
        siltingupclass& m = b.MakeOk(sec);
        const double P = 12, dt = minutes;
        const double A = 60, B = 3, C = 0.5, D = -0.6, E = 0.025, F = -1, G = 0.7, H = -0.2;
        const double sand = 0.4, dg = su::MeanGrainDiameter({0.4, 0.4, 0.2, 0, 0, 0, 0});
        const double Y = B * std::pow(dg, C) * std::pow(100 * sand, D);
        const double T = 1;  // the day after the tillage day 10
        const double Z = E * std::pow(100 * sand, F) * std::pow(dg, G) * std::pow(T, H);
        const double W = 11.89 + 8.73 * std::log10(P);
        double lastV = 0;
        const int steps = 24 * 60 / minutes;
        for (int k = 1; k <= steps; ++k) {
            SCOPED_TRACE(k);
            b.Grid("precipitation")[1][1] = P * dt / 60;
            const int minuteOfDay = (k - 1) * minutes;
            m.Step(minuteOfDay % 60, minuteOfDay / 60, 11, 1, 2021);
            const double KE = k * P * W * dt / 60;
            const double V = (Y + (A - Y) * std::exp(-Z * KE)) * dt / 60;
            const double qdsu = std::max(0.0, P * dt / 60 - V);
            EXPECT_TRUE(Near(b.Grid("KineticEnergy")[1][1], KE, 1e-12));
            EXPECT_TRUE(Near(b.Grid("SiltingUpDisposition")[1][1], Z, 1e-12));
            EXPECT_EQ(b.Grid("TimeSinceLastSoilTillage")[1][1], T);
            EXPECT_EQ(b.Grid("RainPause")[1][1], 0);
            EXPECT_NEAR(b.Grid("DirectRunoffSiltingUp")[1][1], qdsu, 1e-12);
            EXPECT_NEAR(b.Grid("precipitation")[1][1], P * dt / 60 - qdsu, 1e-12);
            lastV = V;
        }
        // early steps take everything, the crusted surface the final rate only
        EXPECT_NEAR(lastV, Y * dt / 60, 1e-6 * Y);
        EXPECT_NEAR(b.Grid("precipitation")[1][1], Y * dt / 60, 1e-6 * Y);
    }
}

// Method 3 with formulas restating method 2 (the soil's SU_PAR01..08 are the section's A..H) gives
// the five grids and the passed-on water of method 2 on a mixed basin under showers.
TEST(SiltingUpStep, UserFormulasRestatingTheBuiltInMethodGiveItsGrids) {
    Basin two(4, 7), three(4, 7);
    MixBasin(two);
    MixBasin(three);
    Section sec2, sec3;
    sec2.pauses = sec3.pauses = "0.2 0.05";
    sec3.methodLine = "3";
    sec3.block = kMethod2Formulas;
    siltingupclass& m2 = two.MakeOk(sec2);
    siltingupclass& m3 = three.MakeOk(sec3);
    ASSERT_EQ(m3.SecondBatchStart(), 4u);
    Showers rain(11);
    for (int hour = 0; hour < 4 * 24; ++hour) {
        for (int r = 1; r <= two.rows; ++r)
            for (int c = 1; c <= two.cols; ++c) two.Grid("precipitation")[r][c] = three.Grid("precipitation")[r][c] = rain.Next();
        m2.Step(0, hour % 24, 8 + hour / 24, 1, 2021);
        m3.Step(0, hour % 24, 8 + hour / 24, 1, 2021);
        for (const char* g : kOwnGrids)
            for (int r = 1; r <= two.rows; ++r)
                for (int c = 1; c <= two.cols; ++c)
                    ASSERT_TRUE(Near(three.Grid(g)[r][c], two.Grid(g)[r][c], 1e-12))
                        << g << " hour " << hour << " cell " << r << "," << c << ": " << three.Grid(g)[r][c]
                        << " vs " << two.Grid(g)[r][c];
    }
    EXPECT_EQ(three.Console().find("no finite number"), std::string::npos);
}

TEST(SiltingUpStep, EdgeCasesOfTillageIntensityRainPauseAndCover) {
    const double A = 60;
    const double W76 = 28.33;
    struct Case {
        const char* what;
        int landuse;
        double cover;
        std::string pause;  // the minimum rain pause of the one subbasin
        int day;                     // of January; every step at noon, a day apart
        std::vector<double> rain;    // mm per hourly step
        double T, pauseAfter, KE, qdsu;  // after the last step; a negative KE or QDSU: not checked
    };
    const double W10 = 11.89 + 8.73;
    const Case cases[] = {
        {"on the tillage day", kTilled, 0, "1", 10, {0}, 0.3, 1.0 / 24, 0, 0},
        {"the day after", kTilled, 0, "1", 11, {0}, 1, 1.0 / 24, 0, 0},
        {"before the first tillage day: from the last of the year before", kTilled, 0, "1", 5, {0}, 5 + 326,
         1.0 / 24, 0, 0},
        {"never tilled: no energy, no runoff", kUntilled, 0, "1", 11, {80}, 0, 0, 0, 0},
        {"0.05 mm/h adds no energy and the pause grows", kTilled, 0, "1", 11, {0.05}, 1, 1.0 / 24, 0, 0},
        {"76.2 mm/h: the largest energy", kTilled, 0, "1", 11, {76.2}, 1, 0, 76.2 * W76, -1},
        {"a minimum rain pause of 0: no energy carried over", kTilled, 0, "0", 11, {10, 10}, 1, 0, 10 * W10, -1},
        {"a minimum rain pause of a day: energy carried over", kTilled, 0, "1", 11, {10, 10}, 1, 0, 20 * W10, -1},
        {"a dry step keeps the energy below the minimum pause", kTilled, 0, "1", 11, {10, 0}, 1, 1.0 / 24,
         10 * W10, 0},
        {"a dry step past the minimum pause: the next rain starts afresh", kTilled, 0, "0.02", 11, {10, 0, 10},
         1, 0, 10 * W10, -1},
        {"full cover: no energy, the initial rate", kTilled, 1, "1", 11, {70}, 1, 0, 0, 70 - A},
        {"residue and vegetation share the cover", kTilledWithResidue, 0.3, "1", 11, {10}, 1, 0, 10 * W10 * 0.3,
         -1},
        {"residue and vegetation above 1: full cover", kTilledWithResidue, 0.7, "1", 11, {10}, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b(1, 1, {1});
        b.Grid("landuse1")[1][1] = c.landuse;
        b.Grid("vegetation_coverage_degree1")[1][1] = c.cover;
        Section sec;
        sec.codes = "1";
        sec.pauses = c.pause;
        siltingupclass& m = b.MakeOk(sec);
        for (std::size_t k = 0; k < c.rain.size(); ++k) {
            b.Grid("precipitation")[1][1] = c.rain[k];
            // one hour apart on the day
            m.Step(0, 12 + static_cast<int>(k), c.day, 1, 2021);
        }
        EXPECT_NEAR(b.Grid("TimeSinceLastSoilTillage")[1][1], c.T, 1e-12);
        EXPECT_NEAR(b.Grid("RainPause")[1][1], c.pauseAfter, 1e-12);
        if (c.KE >= 0) {
            EXPECT_NEAR(b.Grid("KineticEnergy")[1][1], c.KE, 1e-9);
        }
        if (c.qdsu >= 0) {
            EXPECT_NEAR(b.Grid("DirectRunoffSiltingUp")[1][1], c.qdsu, 1e-12);
        }
        if (c.landuse == kUntilled) {
            EXPECT_EQ(b.Grid("SiltingUpDisposition")[1][1], 0);
            EXPECT_EQ(b.Grid("precipitation")[1][1], c.rain.back());
        }
    }
}

// A soil without sand under the negative exponents, and formulas dividing by 0 or giving a negative
// capacity: no grid holds a value that is no finite number, and one WARNING per step counts the cells.
TEST(SiltingUpStep, ValuesThatAreNoFiniteNumbersNeverReachTheGrids) {
    struct Case {
        const char* what;
        std::string block;  // empty: method 2
        double qdsu;
        int counted;
    };
    const Case cases[] = {
        {"no sand: an infinite disposition and a capacity that is no number", "", 0, 1},
        {"formulas dividing by 0: no limit", "SiltingUpExpressions { Z = 1/0; W = 0/0; V = 1/0; }\n", 0, 1},
        {"a negative capacity: all water runs off", "SiltingUpExpressions { Z = 1; W = 1; V = 0 - 1; }\n", 10, 0},
        {"no V formula: all water of tilled land runs off", "SiltingUpExpressions { Z = 1; W = 1; }\n", 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b(1, 2, {1});
        SoilTableEntry& soil = b.soilTable[kLoam];
        if (c.block.empty()) soil.sand = 0, soil.silt = 0.6, soil.clay = 0.4;
        Section sec;
        sec.codes = "1";
        sec.pauses = "1";
        if (!c.block.empty()) {
            sec.methodLine = "3";
            sec.block = c.block;
        }
        siltingupclass& m = b.MakeOk(sec);
        b.Grid("landuse1")[1][2] = kUntilled;
        for (int k = 0; k < 2; ++k) {
            b.Grid("precipitation")[1][1] = b.Grid("precipitation")[1][2] = 10;
            m.Step(0, 12 + k, 11, 1, 2021);
        }
        EXPECT_EQ(m.NonFiniteCells(), c.counted * 2);  // both cells compute their formulas
        for (const char* g : kOwnGrids)
            for (int col = 1; col <= 2; ++col) EXPECT_TRUE(std::isfinite(b.Grid(g)[1][col])) << g;
        EXPECT_EQ(b.Grid("DirectRunoffSiltingUp")[1][1], c.qdsu);
        EXPECT_EQ(b.Grid("DirectRunoffSiltingUp")[1][2], 0);
        EXPECT_EQ(b.Grid("precipitation")[1][1], 10 - c.qdsu);
        if (c.counted) {
            EXPECT_NE(b.Console().find("SiltingUpModel: 2 cells with a disposition, kinetic energy or "
                                       "infiltration capacity that is no finite number in the step of 11.1.2021 13:0"),
                      std::string::npos)
                << b.Console();
            // a WARNING entry of the diagnostics file, one per step
            b.m.reset();  // the model writes to its stream until it is released
            EXPECT_EQ(Count(b.cs.CloseAndRead(), "no finite number"), 2);
        } else {
            EXPECT_EQ(b.Console().find("no finite number"), std::string::npos);
        }
    }
}

// A formula the parser rejects ends the step with 403 after the loop: one message, for the first
// failing row, whatever the thread count.
TEST(SiltingUpStep, RejectedFormulaEndsTheStep) {
    teval::ScopedFullTeams fullTeams;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        Basin b(8, 3);
        b.Grid("landuse1")[1][1] = kUntilled;
        Section sec;
        sec.methodLine = "3";
        // the second batch fails on every computed cell
        sec.block = "SiltingUpExpressions { X = 1; Z = 2; V = (X + ; }\n";
        siltingupclass& m = b.MakeOk(sec);
        EXPECT_MODEL_ERROR(m.Step(0, 12, 11, 1, 2021), 403);
        const std::string text = b.Console();
        EXPECT_NE(text.find("\n-----------------error------------\nin instance SiltingUpModel\nexpression V=(X+ could "
                            "not be parsed correctly. Parser message: Error: "),
                  std::string::npos)
            << text;
        std::size_t n = 0;
        for (std::size_t p = text.find("could not be parsed"); p != std::string::npos;
             p = text.find("could not be parsed", p + 1))
            ++n;
        EXPECT_EQ(n, 1u);
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(SiltingUpStep, ThreadCountsGiveTheSameBits) {
    teval::ScopedFullTeams fullTeams;
    for (const bool formulas : {false, true}) {
        SCOPED_TRACE(formulas);
        std::vector<std::vector<double>> results;
        for (const int threads : {1, 3, 4}) {
            omp_set_num_threads(threads);
            Basin b(23, 17);
            MixBasin(b);
            Section sec;
            if (formulas) {
                sec.methodLine = "3";
                sec.block = kMethod2Formulas;
            }
            siltingupclass& m = b.MakeOk(sec);
            Showers rain(3);
            std::vector<double> all;
            for (int hour = 0; hour < 48; ++hour) {
                for (int r = 1; r <= b.rows; ++r)
                    for (int c = 1; c <= b.cols; ++c) b.Grid("precipitation")[r][c] = rain.Next();
                m.Step(0, hour % 24, 10 + hour / 24, 1, 2021);
                for (const char* g : kOwnGrids)
                    for (int r = 1; r <= b.rows; ++r)
                        for (int c = 1; c <= b.cols; ++c) all.push_back(b.Grid(g)[r][c]);
            }
            results.push_back(all);
        }
        for (std::size_t k = 1; k < results.size(); ++k) EXPECT_TRUE(results[k] == results[0]);
    }
    omp_set_num_threads(omp_get_num_procs());
}

// Tracers: decay and input with the water, the share of the surface water's load that leaves with the
// direct runoff (capped by the maximum concentration per unit of water, none at 0), and the evaporating
// tracer's flux at the storage's concentration.
TEST(SiltingUpStep, TracersLeaveWithTheDirectRunoff) {
    for (const double maxConc : {0.0, 0.5}) {
        SCOPED_TRACE(maxConc);
        Basin b(1, 1, {1});
        b.Add("concflux_tracer_1_input", 2);
        b.Add("concflux_tracer_2_input", 3);
        Section sec;
        sec.codes = "1";
        sec.pauses = "1";
        siltingupclass& m = b.MakeOk(sec);
        b.SetUpTracers(maxConc);
        b.Grid("vegetation_coverage_degree1")[1][1] = 1;  // the initial rate: 60 mm/h
        const double rain = 80;
        b.Grid("precipitation")[1][1] = rain;
        m.Step(0, 12, 11, 1, 2021);
        const double qdsu = 20, S = rain;
        ASSERT_NEAR(b.Grid("DirectRunoffSiltingUp")[1][1], qdsu, 1e-12);
        // non-evaporating: the storage took the input's load R c, then U = S C / (QDSU + S) leaves
        const double C = 0 + rain * 2;
        const double U = S * C / (qdsu + S);
        const double left = maxConc > 0 ? std::min(S * maxConc, U) : U;
        EXPECT_NEAR(b.Grid("concstor_tracer_1_SiltingUpModel")[1][1], C - left, 1e-9);
        EXPECT_NEAR(b.Grid("concflux_tracer_1_SiltingUpModel")[1][1], left / qdsu, 1e-12);
        // evaporating: mixed with the input, the flux at the storage's concentration
        EXPECT_NEAR(b.Grid("concstor_tracer_2_SiltingUpModel")[1][1], 3, 1e-12);
        EXPECT_NEAR(b.Grid("concflux_tracer_2_SiltingUpModel")[1][1], 3, 1e-12);
        m.ReleaseTracerStatistics();
        // the table of the tracer weighted with the direct runoff: its concentration
        const std::string table = testsupport::ReadFile(b.dir.file("chlSilti.sta"));
        EXPECT_NE(table.find("tracer concentration for tracer 1 (chl)"), std::string::npos) << table;
    }
}

// The statistics: the subbasin means of the disposition and the direct runoff, with their titles.
TEST(SiltingUpStep, StatisticsOfDispositionAndDirectRunoff) {
    Basin b(2, 6);
    MixBasin(b);
    Section sec;
    sec.sdisp = "sdisp.zon 2001";
    sec.qdsu = "qdsu.zon 2001";
    siltingupclass& m = b.MakeOk(sec);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 6; ++c) b.Grid("precipitation")[r][c] = 10 * c + r;
    m.Step(0, 12, 11, 1, 2021);
    m.FlushBuffers();
    for (const auto& f : {std::make_pair("sdisp.zon", "Silting_up_disposition_"),
                          std::make_pair("qdsu.zon", "Direct_Discharge_Silting_Up")}) {
        const std::string text = testsupport::ReadFile(b.dir.file(f.first));
        EXPECT_NE(text.find(f.second), std::string::npos) << text;
        EXPECT_NE(text.find("SiltingUpModel"), std::string::npos) << text;
        // the last line: date, then the means of subbasins 1, 2, 3 and of all
        std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
        std::istringstream in(last);
        std::vector<double> values;
        for (std::string tok; in >> tok;) values.push_back(std::atof(tok.c_str()));
        ASSERT_GE(values.size(), 4u) << last;
        const char* grid = f.first[0] == 's' ? "SiltingUpDisposition" : "DirectRunoffSiltingUp";
        double all = 0;
        for (int z = 1; z <= 3; ++z) {
            double sum = 0;
            for (int r = 1; r <= 2; ++r)
                for (int c = z; c <= 6; c += 3) sum += b.Grid(grid)[r][c];
            all += sum;
            EXPECT_NEAR(values[values.size() - 4 + static_cast<std::size_t>(z - 1)], sum / 4, 1e-3 * (1 + sum / 4))
                << f.first << " subbasin " << z;
        }
        EXPECT_NEAR(values.back(), all / 12, 1e-3 * (1 + all / 12)) << f.first;
    }
}

// With surface routing ("SurfaceRoutingWeights") the surface storage keeps its water for it and adds
// it to the next step's; without it the storage starts every step empty.
TEST(SiltingUpStep, SurfaceStorageKeptOnlyForSurfaceRouting) {
    for (const bool routing : {false, true}) {
        SCOPED_TRACE(routing);
        Basin b(1, 1, {1});
        if (routing) b.Add("SurfaceRoutingWeights", 1);
        Section sec;
        sec.codes = "1";
        sec.pauses = "1";
        siltingupclass& m = b.MakeOk(sec);
        b.Grid("landuse1")[1][1] = kUntilled;
        b.Grid("SurfStorSiltingUp")[1][1] = 4;
        b.Grid("precipitation")[1][1] = 3;
        m.Step(0, 12, 11, 1, 2021);
        EXPECT_EQ(m.KeepsSurfaceStorage(), routing);
        EXPECT_EQ(b.Grid("SurfStorSiltingUp")[1][1], routing ? 7 : 3);
        EXPECT_EQ(b.Grid("precipitation")[1][1], routing ? 7 : 3);
    }
}
