// The cell solver of the unsaturated zone: its water sub-step rule and clay layer, hydrostatic
// columns that must stay still, the water balance of every cell and step under rain that saturates
// the column, the infiltration front of Celia, Bouloutas and Zarba (1990) against a modified-Picard
// reference, cell selection, the iteration log and the options this build refuses.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/rowteam.h"
#include "setup/tracerini.h"
#include "tables/soiltable.h"
#include "tables/tables.h"
#include "tests/common/closingconsole.h"
#include "tests/common/submodelbasin.h"
#include "tests/common/testsupport.h"
#include "tests/meteo/standard_grids.h"
#include "tests/unsatzone/cell_basin.h"
#include "unsatzone/unsatzon.h"

using meteotest::TestGrid;
using testsupport::CapturedStream;
using testsupport::ScratchDir;
namespace uz = teval::unsatzone;

using namespace cellbasin;

// ---- the water sub-step rule and the clay layer ---------------------------------------------------

TEST(UnsatzonCellSolver, WaterSubStepCountEdgeCases) {
    CellBasin b(1, 1, 4, 0.1, Soil{"fast", 0.05, 0.4, 3, 1.8, 1e-4});
    const SoilTableEntry& e = b.SoilOf();
    const double dz[] = {0, 0.1, 0.1, 0.1, 0.1};
    const double thr = e.theta_res[1];
    const double wet[] = {0, 0.38, 0.38, 0.38, 0.38};
    const double dryTop[] = {0, thr, 0.38, 0.38, 0.38};
    const double krWet = e.RelConductivityFromTheta(1, 0.38, 1.0);
    struct Case {
        const char* name;
        int method;
        double dtSub, minStep;
        const double* theta;
        int gwLayer;
        bool input;
        int expected;
    };
    const int krSteps = static_cast<int>(std::ceil(3600 / (0.1 / (krWet * 1e-4))));
    const std::vector<Case> cases = {
        {"method 2 runs one water sub-step", 2, 3600, 60, wet, 4, true, 1},
        {"input on the cell: 0.1 m / 1e-4 m/s = 1000 s, 3.6 rounded up", 3, 3600, 60, wet, 4, true, 4},
        {"the shortest step is the minimum step", 3, 3600, 1200, wet, 4, true, 3},
        {"without input the relative conductivity lengthens the travel time", 3, 3600, 1, wet, 4, false, krSteps},
        {"a layer of zero conductivity does not shorten the step", 3, 3600, 1, dryTop, 2, false, 1},
        {"the first layer counts even at the table", 3, 3600, 60, wet, 1, true, 4},
        {"no sub-step longer than the sub-step itself", 3, 600, 1, dryTop, 2, false, 1},
    };
    ASSERT_GT(krSteps, 1);
    ASSERT_LT(krSteps, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uz::WaterSubStepCount(c.method, c.dtSub, c.minStep, e, 4, c.gwLayer, dz, c.theta, c.input),
                  c.expected);
    }
}

TEST(UnsatzonCellSolver, ClayLayerFromItsDepth) {
    const double dz[] = {0, 0.1, 0.2, 0.3};
    struct Case {
        double depth;
        int n, expected;
    };
    const std::vector<Case> cases = {{0, 3, -9999},  {-1, 3, -9999}, {0.05, 3, 1}, {0.1, 3, 1},
                                     {0.15, 3, 2},   {0.6, 3, 3},    {5, 3, 3},    {0.5, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        EXPECT_EQ(uz::ClayLayer(c.depth, c.n, dz), c.expected);
    }
}

// ---- columns that must stay still -----------------------------------------------------------------

TEST(UnsatzonCellSolver, HydrostaticColumnsStayStill) {
    struct Case {
        const char* name;
        int g;             // groundwater layer written to "groundwater_level"
        int tableBelowTop;  // the table at the top of this layer; n + 1: at the bottom of the column
    };
    const std::vector<Case> cases = {
        {"table at the top of layer 6", 6, 6},
        {"table at the top of layer 2", 2, 2},
        {"no saturated block (level 0): the table lies in the last layer", 0, 11},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CellBasin b(2, 2, 10, 0.1, kLoam);
        ASSERT_EQ(b.Make(SectionText(3, 60)), 0) << b.Console();
        const double* hg = b.Stack("geodetic_heads")[1][1];
        std::vector<std::vector<double>> before;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) {
                HydrostaticColumn(b, r, c, k.g == 0 ? 11 : k.g, hg[k.tableBelowTop - 1]);
                b.Grid("groundwater_level")[r][c] = k.g;
                const double* th = b.Stack("theta")[r][c];
                before.emplace_back(th, th + 11);
            }
        for (int step = 0; step < 24; ++step) {
            b.Step();
            int i = 0;
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 2; ++c, ++i) {
                    for (int j = 1; j <= 10; ++j) {
                        EXPECT_NEAR(b.Stack("theta")[r][c][j], before[static_cast<std::size_t>(i)][j], 1e-12)
                            << "step " << step << " layer " << j;
                        EXPECT_LE(std::fabs(b.Stack("q_down")[r][c][j]), 1e-15) << "layer " << j;
                    }
                    EXPECT_EQ(b.Grid("directflow")[r][c], 0);
                    EXPECT_EQ(b.Grid("interflow")[r][c], 0);
                    EXPECT_EQ(b.Grid("infiltration_excess")[r][c], 0);
                    EXPECT_EQ(b.Grid("baseflow")[r][c], 0);
                }
            if (HasFailure()) return;
        }
    }
}

// ---- the water balance of every cell and step -----------------------------------------------------

TEST(UnsatzonCellSolver, EveryCellClosesItsBalanceUnderSaturatingRain) {
    // ksat falling with depth gives interflow; 40 mm/h on a loam of 1 m fills its pores within the day
    CellBasin b(2, 3, 10, 0.1, Soil{"layered", 0.078, 0.43, 3.6, 1.56, 2e-5});
    auto& ks = b.soilTable[1].ksat;
    for (std::size_t j = 1; j < ks.size(); ++j) ks[j] = 2e-5 * std::pow(0.6, static_cast<double>(j));
    ASSERT_EQ(b.Make(SectionText(3, 30)), 0) << b.Console();
    double** rain = b.rain->get();
    double** direct = b.Grid("directflow");
    double** inter = b.Grid("interflow");
    double** infilt = b.Grid("total_infiltration");
    double** excess = b.Grid("infiltration_excess");
    double totalDirect = 0, totalInter = 0, wettest = 0;
    for (int step = 0; step < 30; ++step) {
        std::vector<double> before;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                rain[r][c] = step < 20 ? 40.0 * c / 3 : 0;
                before.push_back(b.Storage(r, c));
            }
        b.Step();
        int i = 0;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c, ++i) {
                const double change = b.Storage(r, c) - before[static_cast<std::size_t>(i)];
                EXPECT_NEAR(change, rain[r][c] - direct[r][c] - inter[r][c], 1e-9) << "step " << step;
                EXPECT_NEAR(infilt[r][c] + excess[r][c], rain[r][c], 1e-9);
                EXPECT_EQ(direct[r][c], excess[r][c]);
                EXPECT_GE(direct[r][c], 0);
                EXPECT_GE(inter[r][c], 0);
                totalDirect += direct[r][c];
                totalInter += inter[r][c];
                wettest = std::max(wettest, b.Stack("theta")[r][c][1]);
            }
        if (HasFailure()) return;
    }
    // the rain does saturate: runoff and interflow both occur
    EXPECT_GT(totalDirect, 10);
    EXPECT_GT(totalInter, 0.1);
    EXPECT_NEAR(wettest, 0.43, 1e-3);
}

// ---- Celia, Bouloutas and Zarba (1990), test problem 2 ---------------------------------------------

namespace {

constexpr double kCeliaInput = 0.1 * 9.22e-5;  // m/s
constexpr double kCeliaSuction = 10;            // m

// Depth (m) at which the profile, given per layer of thickness dz, falls below thetaFront.
double FrontDepth(const std::vector<double>& theta, double dz, double thetaFront) {
    for (std::size_t j = 1; j < theta.size(); ++j)
        if (theta[j] < thetaFront) {
            const double above = theta[j - 1], below = theta[j];
            const double z1 = (static_cast<double>(j) - 0.5) * dz, z2 = z1 + dz;
            return z1 + (above - thetaFront) / (above - below) * (z2 - z1);
        }
    return theta.size() * dz;
}

// Water content of the front: midway between the initial one and the one of relative conductivity 0.1.
double FrontTheta(const SoilTableEntry& e) {
    double lo = e.theta_res[1], hi = e.theta_sat[1];
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (e.RelConductivityFromTheta(1, mid, 1.0) < 0.1 ? lo : hi) = mid;
    }
    return (e.ThetaFromSuction(1, kCeliaSuction) + (lo + hi) / 2) / 2;
}

// Mixed-form modified Picard iteration (Celia, Bouloutas and Zarba 1990) on cells of thickness dz
// with the soil table's retention and conductivity, arithmetic interface conductivity, the inflow at
// the top and no flow at the bottom; returns theta per cell (index 1 .. n) after the given time.
std::vector<double> PicardReference(const SoilTableEntry& e, int n, double dz, double seconds, double dt) {
    const double ks = e.GetKsat()[1];
    auto thetaOf = [&](double h) { return e.ThetaFromSuction(1, -h); };
    auto kOf = [&](double h) { return ks * e.RelConductivityFromTheta(1, thetaOf(h), 1.0); };
    auto capacity = [&](double h) {
        const double d = std::max(1e-6, 1e-4 * std::fabs(h));
        // a floor keeps the matrix regular where the table is flat; the fixed point stays the balance's
        return std::max((thetaOf(h + d) - thetaOf(h - d)) / (2 * d), 1e-5);
    };
    const std::size_t N = static_cast<std::size_t>(n) + 2;
    std::vector<double> h(N, -kCeliaSuction), theta(N), thetaOld(N), K(N), C(N), a(N), bb(N), cc(N), rhs(N), delta(N);
    for (int i = 1; i <= n; ++i) theta[static_cast<std::size_t>(i)] = thetaOf(-kCeliaSuction);
    const int steps = static_cast<int>(std::lround(seconds / dt));
    for (int s = 0; s < steps; ++s) {
        thetaOld = theta;
        for (int it = 0; it < 200; ++it) {
            for (int i = 1; i <= n; ++i) {
                const auto u = static_cast<std::size_t>(i);
                K[u] = kOf(h[u]);
                C[u] = capacity(h[u]);
            }
            // downward flux between cells i and i + 1 with heads H = h + z, z falling by dz per cell
            auto flux = [&](int i) {
                if (i == 0) return kCeliaInput;
                if (i == n) return 0.0;
                const auto u = static_cast<std::size_t>(i);
                const double kf = (K[u] + K[u + 1]) / 2;
                return kf * ((h[u] - h[u + 1]) / dz + 1);
            };
            for (int i = 1; i <= n; ++i) {
                const auto u = static_cast<std::size_t>(i);
                const double kt = i > 1 ? (K[u - 1] + K[u]) / 2 / dz : 0;
                const double kb = i < n ? (K[u] + K[u + 1]) / 2 / dz : 0;
                a[u] = -kt;
                cc[u] = -kb;
                bb[u] = dz * C[u] / dt + kt + kb;
                rhs[u] = -(dz * (theta[u] - thetaOld[u]) / dt - flux(i - 1) + flux(i));
            }
            // Thomas algorithm
            for (int i = 2; i <= n; ++i) {
                const auto u = static_cast<std::size_t>(i);
                const double f = a[u] / bb[u - 1];
                bb[u] -= f * cc[u - 1];
                rhs[u] -= f * rhs[u - 1];
            }
            double change = 0;
            for (int i = n; i >= 1; --i) {
                const auto u = static_cast<std::size_t>(i);
                delta[u] = (rhs[u] - (i < n ? cc[u] * delta[u + 1] : 0)) / bb[u];
                h[u] += std::clamp(delta[u], -0.5, 0.5);  // damped: the dry end of the table is flat
                theta[u] = thetaOf(h[u]);
                change = std::max(change, std::fabs(delta[u]));
            }
            if (change < 1e-9) break;
        }
    }
    theta.resize(static_cast<std::size_t>(n) + 1);
    theta[0] = theta[1];
    return theta;
}

struct CeliaRun {
    std::vector<double> theta;
    double frontTheta = 0;
    std::vector<double> gains, inputs;
};

CeliaRun RunCelia(int layers) {
    const double dz = 1.0 / layers;
    CellBasin b(1, 1, layers, dz, kCelia);
    CeliaRun out;
    const int status = b.Make(SectionText(3, 1, "[unsatzon_tuning]\nmax_error = 1e-5\nmax_iterations = 1000\n"));
    EXPECT_EQ(status, 0) << b.Console();
    if (status != 0) return out;
    const SoilTableEntry& e = b.SoilOf();
    double* th = b.Stack("theta")[1][1];
    double* hh = b.Stack("hydraulic_heads")[1][1];
    const double* hg = b.Stack("geodetic_heads")[1][1];
    for (int j = 1; j <= layers; ++j) {
        th[j] = e.ThetaFromSuction(j, kCeliaSuction);
        hh[j] = (hg[j - 1] + hg[j]) / 2 - kCeliaSuction;
    }
    b.Grid("groundwater_level")[1][1] = layers;
    b.Grid("groundwater_distance")[1][1] = hg[layers] - hg[0];
    b.rain->get()[1][1] = kCeliaInput * 3600 * 1000;  // mm per hour
    for (int step = 0; step < 3; ++step) {
        const double before = b.Storage(1, 1);
        b.Step();
        out.gains.push_back(b.Storage(1, 1) - before);
        out.inputs.push_back(b.rain->get()[1][1] - b.Grid("directflow")[1][1] - b.Grid("interflow")[1][1]);
        EXPECT_EQ(b.Grid("directflow")[1][1], 0);
    }
    out.theta.assign(th, th + layers + 1);
    out.theta[0] = out.theta[1];
    out.frontTheta = FrontTheta(e);
    return out;
}

}  // namespace

TEST(UnsatzonCellSolver, CeliaInfiltrationFrontConvergesToTheReference) {
    const int layerCounts[] = {50, 100, 200};
    std::vector<double> fronts;
    for (int layers : layerCounts) {
        SCOPED_TRACE(layers);
        const CeliaRun run = RunCelia(layers);
        ASSERT_FALSE(run.theta.empty());
        for (std::size_t i = 0; i < run.gains.size(); ++i)
            EXPECT_NEAR(run.gains[i], run.inputs[i], 1e-9 * run.inputs[i]) << "hour " << i + 1;
        fronts.push_back(FrontDepth(run.theta, 1.0 / layers, run.frontTheta));
    }
    // the front moves less as the layers halve
    EXPECT_GT(std::fabs(fronts[1] - fronts[0]), std::fabs(fronts[2] - fronts[1]))
        << fronts[0] << " " << fronts[1] << " " << fronts[2];

    CellBasin b(1, 1, 200, 0.005, kCelia);
    const std::vector<double> ref = PicardReference(b.SoilOf(), 200, 0.005, 3 * 3600, 10);
    const double refFront = FrontDepth(ref, 0.005, FrontTheta(b.SoilOf()));
    EXPECT_NEAR(refFront, 0.57, 0.05);
    EXPECT_NEAR(fronts[1], refFront, 0.02 * refFront) << "reference " << refFront;
}

// ---- which cells are solved ----------------------------------------------------------------------

TEST(UnsatzonCellSolver, CellSelection) {
    // rain on a 2 x 3 basin; each case marks cell (1, 2) and says whether it is solved
    struct Case {
        const char* name;
        const char* grid;  // grid added before the set-up, cell (1, 2) set to value
        double value;
        bool solved;
        bool zeroed;  // skipped cells either keep their results or (glacier) lose them
    };
    const std::vector<Case> cases = {
        {"plain cell", nullptr, 0, true, false},
        {"glacier fraction 1: zeroed, the column rests", "ice_firn", 1, false, true},
        {"glacier fraction above 1 clamped", "ice_firn", 1.7, false, true},
        {"glacier fraction below 0 clamped: solved", "ice_firn", -0.4, true, false},
        {"part glacier: solved as a whole", "ice_firn", 0.5, true, false},
        {"another process's cell", "MPIRegions", 1, false, false},
        {"not the master of its response unit", "MasterHydrologicResponseUnits", -9999, false, false},
        {"master of its response unit", "MasterHydrologicResponseUnits", 7, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CellBasin b(2, 3, 20, 0.1, kCelia);
        if (k.grid) {
            TestGrid& g = b.Add(k.grid, 0);
            g.get()[1][2] = k.value;
            if (std::string(k.grid) == "MasterHydrologicResponseUnits") {
                b.s.HruSwitch = 1;
                b.Add("HydrologicResponseUnits", 1);
            }
        }
        ASSERT_EQ(b.Make(SectionText(2, 0)), 0) << b.Console();
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) b.rain->get()[r][c] = 2;
        double** direct = b.Grid("directflow");
        double** infilt = b.Grid("total_infiltration");
        double** base = b.Grid("baseflow");
        direct[1][2] = infilt[1][2] = base[1][2] = 7;
        b.Stack("q_down")[1][2][0] = 0.125;
        b.Grid("q_downext")[1][2] = 0.25;  // the exchange of the step's earlier calls
        const double before = b.Storage(1, 2);
        b.Step();
        EXPECT_NEAR(infilt[1][1], 2, 1e-9);  // a neighbour is always solved
        EXPECT_EQ(b.Grid("q_down")[1][2], 0.125);  // level 0 reaches its grid, solved or not
        if (k.solved) {
            EXPECT_NEAR(infilt[1][2], 2, 1e-9);
            EXPECT_NEAR(b.Storage(1, 2) - before, 2, 1e-9);
            EXPECT_EQ(base[1][2], 0);
            // the 2 mm the column took in, as a rate over the hour's step
            EXPECT_NEAR(b.Grid("q_downext")[1][2], 0.25 - 2 / 3.6e6, 1e-15);
        } else {
            EXPECT_EQ(b.Grid("q_downext")[1][2], 0.25);
            EXPECT_EQ(b.Storage(1, 2), before);
            const double kept = k.zeroed ? 0 : 7;
            EXPECT_EQ(direct[1][2], kept);
            EXPECT_EQ(infilt[1][2], kept);
            EXPECT_EQ(base[1][2], kept);
        }
    }
}

// A column under a whole glacier rests, but its root-zone moisture follows the land use's roots as a bare
// column's does: kept from the set-up, it would hold the set-up's roots, which a restart takes anew.
TEST(UnsatzonCellSolver, RootZoneMoistureOfAGlacierCellFollowsTheRoots) {
    CellBasin b(1, 2, 10, 0.1, kLoam);
    b.Add("ice_firn", 0).get()[1][2] = 1;
    ASSERT_EQ(b.Make(SectionText(3, 60)), 0) << b.Console();
    const double setUp = b.Grid("SB_1_grid")[1][2];
    // two equal columns that stay still, their roots deeper than at the set-up
    const double* hg = b.Stack("geodetic_heads")[1][1];
    for (int c = 1; c <= 2; ++c) {
        HydrostaticColumn(b, 1, c, 6, hg[5]);
        b.Grid("groundwater_level")[1][c] = 6;
        b.Grid("root_depth1")[1][c] = 0.45;
    }
    b.Step();
    const double bare = b.Grid("SB_1_grid")[1][1];
    EXPECT_GT(std::fabs(bare - setUp), 1e-3);
    EXPECT_NEAR(b.Grid("SB_1_grid")[1][2], bare, 1e-12);
    const double suction = b.Grid("MeanThetaInRootZone")[1][1];
    EXPECT_NEAR(b.Grid("MeanThetaInRootZone")[1][2], suction, 1e-9 * std::fabs(suction));
}

// ---- the iteration log ---------------------------------------------------------------------------

TEST(UnsatzonCellSolver, IterationLogLinesAndAnUnopenableLog) {
    teval::ScopedFullTeams fullTeams;  // the failure must leave a team of threads, not one
    // a tolerance no iteration reaches: every water sub-step runs its 150 iterations
    const std::string tuning = "[unsatzon_tuning]\nmax_error = 1e-300\nmax_iterations = 150\n";
    {
        CellBasin b(3, 2, 6, 0.1, kLoam);
        ASSERT_EQ(b.Make(SectionText(2, 0, tuning)), 0) << b.Console();
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) b.rain->get()[r][c] = 5;
        std::remove("modell_0.log");
        double iterations = 0;
        b.m->CellLoop(0, 12, 2, 5, 2020, iterations, 1);
        EXPECT_EQ(iterations, 6 * 150);  // the call counts its iterations
        std::ifstream log("modell_0.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 6u);  // one per cell and water sub-step
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines.front().substr(0, 44), " 2. 5., 12 h r=  1, c=  1 : ziter=150, max_e");
    }
    {
        CellBasin b(3, 2, 6, 0.1, kLoam);
        ASSERT_EQ(b.Make(SectionText(2, 0, tuning)), 0) << b.Console();
        std::remove("modell_0.log");
        ASSERT_EQ(mkdir("modell_0.log", 0700), 0);
        try {
            b.Step();
            ADD_FAILURE() << "no error";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.code(), 5);
        }
        EXPECT_NE(b.Console().find("error opening log-file modell_0.log"), std::string::npos) << b.Console();
    }
}

// ---- options this build refuses ------------------------------------------------------------------

namespace {
const char* kHeatOn =
    "[heat_transfer]\n1 switch\n1 method\n0\n0\n12.0\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n"
    "2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1.0\n1.0\ntemp.txt\nthaw.txt 0\ntemper.stk\n0\nthawdepth\n0\nse.stk\n0\n";
}

TEST(UnsatzonCellSolver, HeatTracersAndRiverLinksAreSolvedInTheirOwnRows) {
    struct Case {
        const char* name;
        bool heat;
        int tracers;
        const char* swi;
        bool groundwater;
    };
    const std::vector<Case> cases = {
        {"plain", false, 0, "0", false},
        {"heat transfer", true, 0, "0", false},
        {"a tracer", false, 1, "0", false},
        // without the helper cells' set-up a river-link cell is solved in its own row, never skipped
        {"river infiltration with the groundwater model", false, 0, "2", true},
        {"river exfiltration with the groundwater model", false, 0, "1", true},
        {"river infiltration without the groundwater model", false, 0, "2", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CellBasin b(2, 2, 20, 0.1, kCelia);
        b.Add("temperature", 5);
        b.Add("concflux_tracer_1_input", 0);
        b.Add("aquifer_thickness_1", 10);
        b.Add("gw_storage_coeff_1", 0.1);
        for (const char* n : {"river_depth", "river_width", "kolmation"}) b.Add(n, 1);
        TestGrid& links = b.Add("river_links", -9999);
        links.get()[1][2] = 1;  // a river-link cell
        b.Add("concstor_tracer_1_layer_1_groundwater_flow", 0);
        ASSERT_EQ(b.Make(SectionText(2, 0, k.heat ? kHeatOn : "", k.swi)), 0) << b.Console();
        std::vector<TracerInfo> table(2);
        table[1].name = "chl";
        table[1].statext = "txt";
        table[1].gridext = "asc";
        table[1].path = b.dir.path() + "/";
        b.m->SetGroundwaterActive(k.groundwater);
        int status = -1;
        b.m->InitTracerStatistics(status, k.tracers, &table, b.links.Entries(), b.links.Count());
        ASSERT_EQ(status, 0) << b.Console();
        EXPECT_EQ(b.Console().find("FATAL"), std::string::npos) << b.Console();
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) b.rain->get()[r][c] = 3;
        b.Step();
        EXPECT_NEAR(b.Grid("total_infiltration")[1][2], 3, 1e-9);
        EXPECT_NEAR(b.Grid("total_infiltration")[2][1], 3, 1e-9);
    }
}

// ---- clay layer, drains and threads --------------------------------------------------------------

TEST(UnsatzonCellSolver, ClayLayerAndDrainsKeepTheBalanceAndAnyThreadCountGivesTheSameBits) {
    teval::ScopedFullTeams fullTeams;  // a basin this small gets no team of its own
    struct Case {
        const char* name;
        const char* clay;
        const char* drainage;
    };
    const std::vector<Case> cases = {
        {"plain", "0", "0"},
        {"clay layer at 0.2 m", "1", "0"},
        {"drains at 0.35 m, 10 m apart", "0", "1"},
    };
    std::vector<double> deepGain;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::vector<double>> runs;
        for (int threads : {1, 3}) {
            CellBasin b(3, 2, 20, 0.05, kCelia);
            b.Add("clay_depth", 0.2).get()[3][2] = 0;  // no clay layer in this cell
            b.Add("drainage_depth", 0.35);
            b.Add("drainage_distance", 10);
            std::string text = SectionText(3, 30);
            const std::string plain = "0 drainage\n0 clay\n";
            text.replace(text.find(plain), plain.size(),
                         std::string(k.drainage) + " drainage\n" + k.clay + " clay\n");
            ASSERT_EQ(b.Make(text), 0) << b.Console();
            omp_set_num_threads(threads);
            double deep = 0;
            std::vector<double> bits;
            for (int step = 0; step < 6; ++step) {
                std::vector<double> before;
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 2; ++c) {
                        b.rain->get()[r][c] = 25;
                        before.push_back(b.Storage(r, c));
                    }
                auto below = [&] {  // layers 5 .. 7, under the clay layer and above the table
                    double w = 0;
                    for (int j = 5; j <= 7; ++j) w += 1000 * b.Stack("theta")[1][1][j] * 0.05;
                    return w;
                };
                const double deepBefore = below();
                b.Step();
                deep += below() - deepBefore;
                int i = 0;
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 2; ++c, ++i) {
                        EXPECT_NEAR(b.Storage(r, c) - before[static_cast<std::size_t>(i)],
                                    25 - b.Grid("directflow")[r][c] - b.Grid("interflow")[r][c], 1e-9);
                        if (b.Grid("drainage_flow")) {
                            EXPECT_LE(b.Grid("drainage_flow")[r][c], b.Grid("interflow")[r][c] + 1e-12);
                            bits.push_back(b.Grid("drainage_flow")[r][c]);
                        }
                        bits.push_back(b.Grid("directflow")[r][c]);
                        bits.push_back(b.Grid("interflow")[r][c]);
                        for (int j = 1; j <= 20; ++j) bits.push_back(b.Stack("theta")[r][c][j]);
                    }
            }
            if (std::string(k.drainage) == "1") {
                EXPECT_GT(b.Grid("drainage_flow")[1][1], 0);
            }
            if (threads == 1) deepGain.push_back(deep);
            runs.push_back(bits);
            omp_set_num_threads(2);
        }
        ASSERT_EQ(runs[0].size(), runs[1].size());
        EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(double)), 0);
    }
    // the clay layer holds the water above it: the layers below gain less
    ASSERT_EQ(deepGain.size(), 3u);
    EXPECT_GT(deepGain[0], 1);
    EXPECT_LT(deepGain[1], 0.5 * deepGain[0]) << deepGain[0] << " " << deepGain[1];
}

// ---- the column processes of every water sub-step -------------------------------------------------

namespace {

// The section of the basin with ponding on and the given QB-Red.Faktor row.
std::string ProcessSection(const std::string& qb, const std::string& swi) {
    std::string t = SectionText(3, 60, "", swi);
    const std::string pondOff = "\n0 pond\n", qbNone = "\n50 50\n0 0\n";
    t.replace(t.find(pondOff), pondOff.size(), "\n1 pond\n");
    t.replace(t.find(qbNone), qbNone.size(), "\n50 50\n" + qb + "\n");
    return t;
}

}  // namespace

// Every cell and step: d(column) + d(pond) = W + silting-up water - direct runoff - interflow -
// transpiration - soil evaporation - baseflow + river infiltration - river exfiltration.
TEST(UnsatzonCellSolver, ColumnProcessesCloseTheBalanceOfEveryCellAndStep) {
    struct Case {
        const char* name;
        bool groundwater;
        const char* qb;        // QB-Red.Faktor of the two zones (mm per step)
        double gwRate;         // "baseflow" the groundwater model leaves (m/s, negative feeds)
        int tableLayer;        // the table at the top of this layer at the start
        bool riverOut;         // exfiltration into the river seen
    };
    const std::vector<Case> cases = {
        {"no groundwater model: baseflow withdrawal, roots below the table", false, "2 2", 0, 6, false},
        {"groundwater model feeding a wet column past its surface", true, "0 0", -3e-6, 3, true},
        {"groundwater model draining a table above the river bed", true, "0 0", 2e-7, 5, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CellBasin b(2, 2, 10, 0.1, kLoam);
        SoilTableEntry& soil = b.soilTable[1];
        soil.PMacroThresh = 2 / 3.6e6;  // 2 mm/h
        soil.MacroCapacity = 10 / 3.6e6;
        soil.MacroDepth = 0.45;
        soil.EvapMaxDepth = 0.25;
        b.Add("max_ponding_storage", 0.004);  // m, 4 mm
        b.Add("DirectRunoffSiltingUp", 0.5);
        b.Grid("root_depth1")[1][1] = 0.9;
        for (const char* n : {"vegetation_coverage_degree1"}) b.Grid(n)[1][1] = 1;
        b.Add("aquifer_thickness_1", 10);
        b.Add("gw_storage_coeff_1", 0.1);
        b.Add("river_depth", 0.6);
        b.Add("river_width", 5);
        b.Add("kolmation", 1e-6);
        b.Add("river_links", -9999);
        ASSERT_EQ(b.Make(ProcessSection(k.qb, k.groundwater ? "2" : "0")), 0) << b.Console();
        b.m->SetGroundwaterActive(k.groundwater);
        int status = -1;
        std::vector<TracerInfo> none(1);
        b.m->InitTracerStatistics(status, 0, &none, b.links.Entries(), b.links.Count());
        ASSERT_EQ(status, 0) << b.Console();
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) {
                const double* hg = b.Stack("geodetic_heads")[r][c];
                HydrostaticColumn(b, r, c, k.tableLayer, hg[k.tableLayer - 1]);
                b.Grid("groundwater_level")[r][c] = k.tableLayer;
                b.Grid("vegetation_coverage_degree1")[r][c] = 1;
                b.Grid("root_depth1")[r][c] = 0.9;
            }
        double** rain = b.rain->get();
        double** pond = b.Grid("ponding_storage");
        double** potT = b.Grid("pot_transpiration1");
        double** potT0 = b.Grid("pot_transpiration0");
        double** potE = b.Grid("potential_evaporation");
        double** silt = b.Grid("DirectRunoffSiltingUp");
        double** realT = b.Grid("real_transpiration1");
        double** realT0 = b.Grid("real_transpiration0");
        double** realE = b.Grid("real_evaporation");
        double** baseflow = b.Grid("baseflow");
        double** riverIn = b.Grid("river_infiltration");
        double** riverEx = b.Grid("river_exfiltration");
        double macro = 0, ponded = 0, taken = 0, evaporated = 0, totalBaseflow = 0, infiltrated = 0,
               exfiltrated = 0, direct = 0, dryDirect = 0;
        for (int step = 0; step < 24; ++step) {
            std::vector<double> before;
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 2; ++c) {
                    rain[r][c] = step < 4 ? 12.0 * c : (step < 8 ? 0.5 : 0);
                    potT[r][c] = potT0[r][c] = 0.3 * r;
                    potE[r][c] = 0.1;
                    silt[r][c] = step % 3 == 0 ? 0.5 : 0;
                    realT[r][c] = realT0[r][c] = realE[r][c] = 0;
                    if (k.groundwater) baseflow[r][c] = k.gwRate;
                    before.push_back(b.Storage(r, c) + pond[r][c]);
                }
            b.Step();
            int i = 0;
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 2; ++c, ++i) {
                    const double change = b.Storage(r, c) + pond[r][c] - before[static_cast<std::size_t>(i)];
                    const double in = k.groundwater ? riverIn[r][c] : 0, out = k.groundwater ? riverEx[r][c] : 0;
                    const double gains = rain[r][c] + silt[r][c] - b.Grid("directflow")[r][c] -
                                         b.Grid("interflow")[r][c] - realT[r][c] - realE[r][c] - baseflow[r][c] +
                                         in - out;
                    EXPECT_NEAR(change, gains, 1e-9) << "step " << step << " cell " << r << "," << c;
                    EXPECT_NEAR(realT0[r][c], realT[r][c] + realE[r][c], 1e-12);
                    EXPECT_LE(realT[r][c], potT[r][c] + 1e-12);
                    EXPECT_GE(pond[r][c], 0);
                    EXPECT_LE(pond[r][c], 4 + 1e-12);
                    for (int j = 1; j <= 10; ++j) {
                        EXPECT_GE(b.Stack("theta")[r][c][j], soil.theta_res[1] - 1e-12);
                        EXPECT_LE(b.Stack("theta")[r][c][j], soil.theta_sat[1] + 1e-12);
                    }
                    macro += b.Grid("macropore_infiltration")[r][c];
                    ponded = std::max(ponded, pond[r][c]);
                    taken += realT[r][c];
                    evaporated += realE[r][c];
                    totalBaseflow += baseflow[r][c];
                    infiltrated += in;
                    exfiltrated += out;
                    direct += b.Grid("directflow")[r][c];
                    if (step >= 8) dryDirect += b.Grid("directflow")[r][c];
                }
            if (HasFailure()) return;
        }
        // every process took part
        EXPECT_GT(macro, 0);
        EXPECT_GT(ponded, 0);
        EXPECT_GT(taken, 0);
        EXPECT_GT(evaporated, 0);
        EXPECT_GT(direct, 0);
        if (k.gwRate < 0) {
            EXPECT_LT(totalBaseflow, 0);
            EXPECT_GT(dryDirect, 0);  // the supply a saturated column cannot hold leaves at the surface
        } else {
            EXPECT_GT(totalBaseflow, 0);
        }
        // a river feeds only the cells of its links, which wait for a helper row
        EXPECT_EQ(infiltrated, 0);
        EXPECT_EQ(exfiltrated > 0, k.riverOut);
    }
}

// What goes through the top of a column, the water it takes from its pond and the water it gives up
// into it, reaches "q_downext" as a mean rate over the model step (m/s, negative downward), summed
// over the calls of the step: a lake's balance books it as the exchange of its pond with the ground.
// Per cell and call: d(pond) = rain - direct runoff + the call's part of q_downext times the step.
TEST(UnsatzonCellSolver, TheExchangeWithThePondReachesQDownExt) {
    struct Case {
        const char* name;
        double pond, rain;  // mm at the start, mm per step
        int tableLayer;     // the table at the top of this layer; 11: at the bottom of the column
        double gwRate;      // "baseflow" of the groundwater model (m/s, negative feeds)
        int sign;           // of the exchange
    };
    const std::vector<Case> cases = {
        {"a dry loam takes water from its pond", 50, 0, 11, 0, -1},
        {"rain on a full pond: the soil takes some, the rest runs off", 95, 20, 11, 0, -1},
        {"the groundwater feeds a saturated column: the water rises into the pond", 10, 0, 1, -3e-6, 1},
    };
    const int subSteps = 2;
    const double stepMs = 3.6e6;
    CellBasin b(1, static_cast<int>(cases.size()), 10, 0.1, kLoam);
    b.Add("max_ponding_storage", 0.1);  // m: ponds of up to 100 mm
    b.Add("aquifer_thickness_1", 10);
    b.Add("gw_storage_coeff_1", 0.1);
    ASSERT_EQ(b.Make(ProcessSection("0 0", "0")), 0) << b.Console();
    b.m->SetGroundwaterActive(true);
    b.m->SetSubStepCount(subSteps);
    int status = -1;
    std::vector<TracerInfo> none(1);
    b.m->InitTracerStatistics(status, 0, &none, b.links.Entries(), b.links.Count());
    ASSERT_EQ(status, 0) << b.Console();
    double** pond = b.Grid("ponding_storage");
    double** ext = b.Grid("q_downext");
    double** direct = b.Grid("directflow");
    for (int c = 1; c <= b.cols; ++c) {
        const Case& k = cases[static_cast<std::size_t>(c - 1)];
        const double* hg = b.Stack("geodetic_heads")[1][c];
        HydrostaticColumn(b, 1, c, k.tableLayer, hg[k.tableLayer - 1]);
        b.Grid("groundwater_level")[1][c] = std::min(k.tableLayer, 10);
        pond[1][c] = k.pond;
        b.rain->get()[1][c] = k.rain;
        ext[1][c] = 0.125;  // what an earlier step left
    }
    for (int step = 0; step < 2; ++step) {
        b.m->StartStep(0, 12 + step, 2, 5, 2020);
        for (int c = 1; c <= b.cols; ++c) EXPECT_EQ(ext[1][c], 0) << "step " << step;
        for (int call = 0; call < subSteps; ++call) {
            std::vector<double> pondBefore, extBefore;
            for (int c = 1; c <= b.cols; ++c) {
                b.Grid("baseflow")[1][c] = cases[static_cast<std::size_t>(c - 1)].gwRate;
                pondBefore.push_back(pond[1][c]);
                extBefore.push_back(ext[1][c]);
            }
            b.m->Substep(0, 12 + step, 2, 5, 2020);
            for (int c = 1; c <= b.cols; ++c) {
                const Case& k = cases[static_cast<std::size_t>(c - 1)];
                SCOPED_TRACE(k.name);
                const auto i = static_cast<std::size_t>(c - 1);
                const double exchange = (ext[1][c] - extBefore[i]) * stepMs;
                EXPECT_NEAR(pond[1][c] - pondBefore[i], k.rain / subSteps - direct[1][c] + exchange, 1e-9)
                    << "step " << step << " call " << call;
                EXPECT_EQ(exchange > 0 ? 1 : -1, k.sign) << exchange;
            }
        }
    }
}

// Snow runoff past the soil above 10 mm of solid snow, and silting-up water that reaches the direct
// runoff untouched without a pond: 2 mm of rain the dry loam takes whole.
TEST(UnsatzonCellSolver, SnowRunoffAndSiltingUpWaterReachTheDirectRunoff) {
    struct Case {
        const char* name;
        double solidSnow, silting, direct;  // mm
    };
    const std::vector<Case> cases = {
        {"10 mm of snow: everything infiltrates", 10, 0, 0},
        {"10.01 mm: 30 % of the input runs past the soil", 10.01, 0, 0.6},
        {"silting-up water is direct runoff", 0, 0.5, 0.5},
    };
    CellBasin b(1, static_cast<int>(cases.size()), 10, 0.1, kLoam);
    TestGrid& snow = b.Add("snowstorage_solid", 0);
    TestGrid& silt = b.Add("DirectRunoffSiltingUp", 0);
    std::string section = SectionText(3, 60);
    const std::string noSnow = "\n0 0\n0 0\n0 readgrid";
    section.replace(section.find(noSnow), noSnow.size(), "\n0 0\n0.3 0.3\n0 readgrid");
    ASSERT_EQ(b.Make(section), 0) << b.Console();
    for (int c = 1; c <= b.cols; ++c) {
        const Case& k = cases[static_cast<std::size_t>(c - 1)];
        snow.get()[1][c] = k.solidSnow;
        silt.get()[1][c] = k.silting;
        b.rain->get()[1][c] = 2;
        HydrostaticColumn(b, 1, c, 10, b.Stack("geodetic_heads")[1][c][9]);
        b.Grid("groundwater_level")[1][c] = 10;
    }
    b.Step();
    for (int c = 1; c <= b.cols; ++c) {
        const Case& k = cases[static_cast<std::size_t>(c - 1)];
        SCOPED_TRACE(k.name);
        EXPECT_NEAR(b.Grid("directflow")[1][c], k.direct, 1e-9);
        EXPECT_NEAR(b.Grid("total_infiltration")[1][c], 2 - (k.solidSnow > 10 ? 0.6 : 0), 1e-9);
    }
}

// ---- heat transfer in the cell solver ------------------------------------------------------------

namespace {

// "[heat_transfer]" on with the given method.
std::string HeatSection(int method) {
    std::string t = kHeatOn;
    const std::string one = "\n1 method\n";
    t.replace(t.find(one), one.size(), "\n" + std::to_string(method) + " method\n");
    return t;
}

}  // namespace

// Rain on columns under frost and under warm air, each scheme: the water balance of every cell and
// step closes, every temperature stays between the air, the lower boundary and the start profile,
// ice holds the rain out of the frozen columns, and any thread count gives the same bits.
TEST(UnsatzonCellSolver, HeatTransferKeepsTheBalanceAndBoundsAndIceHoldsTheWaterOut) {
    teval::ScopedFullTeams fullTeams;  // a basin this small gets no team of its own
    for (int method : {1, 11, 12}) {
        SCOPED_TRACE("method " + std::to_string(method));
        std::vector<std::vector<double>> runs;
        for (int threads : {1, 3}) {
            CellBasin b(3, 2, 20, 0.05, kLoam);
            TestGrid& air = b.Add("temperature", 0);
            for (int c = 1; c <= 2; ++c) {
                air.get()[1][c] = -10 - c;  // frost
                air.get()[2][c] = 1 + c;    // thawing
                air.get()[3][c] = 10 + c;   // warm
            }
            b.Add("T_Lower_Boundary_Condition", -2);
            ASSERT_EQ(b.Make(SectionText(3, 30, HeatSection(method))), 0) << b.Console();
            ASSERT_TRUE(b.m->InitSoilTemperatures());
            omp_set_num_threads(threads);
            double*** T = b.Stack("Soil_Temperature_Stack");
            double*** SE = b.Stack("Soil_SE_Stack");
            double** thaw = b.Grid("ThawDepthTMod");
            ASSERT_TRUE(T && SE && thaw);
            std::vector<double> bits, directByRow(4, 0.0);
            for (int step = 0; step < 24; ++step) {
                std::vector<double> before;
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 2; ++c) {
                        b.rain->get()[r][c] = 4;
                        before.push_back(b.Storage(r, c));
                    }
                b.Step();
                int i = 0;
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 2; ++c, ++i) {
                        const double direct = b.Grid("directflow")[r][c], inter = b.Grid("interflow")[r][c];
                        EXPECT_NEAR(b.Storage(r, c) - before[static_cast<std::size_t>(i)], 4 - direct - inter,
                                    1e-9);
                        directByRow[static_cast<std::size_t>(r)] += direct;
                        const double lo = std::min(air.get()[r][c], -2.0), hi = std::max(air.get()[r][c], -2.0);
                        for (int j = 1; j <= 20; ++j) {
                            EXPECT_GE(T[r][c][j], lo - 1e-9) << r << " " << c << " layer " << j;
                            EXPECT_LE(T[r][c][j], hi + 1e-9) << r << " " << c << " layer " << j;
                            EXPECT_GE(SE[r][c][j], 0);
                            EXPECT_LE(SE[r][c][j], 1);
                            bits.push_back(T[r][c][j]);
                            bits.push_back(SE[r][c][j]);
                            bits.push_back(b.Stack("theta")[r][c][j]);
                        }
                        // the thaw front lies inside the column, at 0 where nothing is thawed
                        EXPECT_LE(thaw[r][c], 0);
                        EXPECT_GE(thaw[r][c], -1.0 - 1e-12);
                        if (r == 1) {
                            EXPECT_EQ(thaw[r][c], 0);
                        }
                        bits.push_back(thaw[r][c]);
                    }
                if (HasFailure()) {
                    omp_set_num_threads(2);
                    return;
                }
            }
            // frozen top layers shed the rain the thawed ones take; warm air thaws the top
            EXPECT_GT(directByRow[1], directByRow[3] + 20) << directByRow[1] << " " << directByRow[2] << " " << directByRow[3];
            EXPECT_LT(thaw[3][1], -0.05);
            EXPECT_GT(T[3][1][1], 5);
            runs.push_back(bits);
            omp_set_num_threads(2);
        }
        ASSERT_EQ(runs[0].size(), runs[1].size());
        EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(double)), 0);
    }
}

// A fully glacierized cell takes the profile of the nearest cell that is not, as it stood before the
// call, shifted by 0.7 K per 100 m; rings grow outward and are read row by row; none: T kept. The
// same when threads look at the rows for donors.
TEST(UnsatzonCellSolver, GlacierCellsTakeTheNearestProfileShiftedByHeight) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> glacier;
        int r, c;          // the cell looked at
        int donorR, donorC;  // 0: none, the profile kept
    };
    const std::vector<Case> cases = {
        {"ring 1, first cell in row order", {{2, 2}}, 2, 2, 1, 1},
        {"ring 1 all glacier: ring 2, row order", {{1, 1}, {1, 2}, {2, 1}, {2, 2}}, 1, 1, 1, 3},
        {"ring clipped by the grid", {{3, 3}, {2, 3}, {3, 2}, {2, 2}}, 3, 3, 1, 1},
        {"no cell free of ice", {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}}, 2, 2, 0, 0},
    };
    teval::ScopedFullTeams fullTeams;  // a basin this small gets no team of its own
    for (const int threads : {1, 3}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + ", threads " + std::to_string(threads));
            omp_set_num_threads(threads);
            CellBasin b(3, 3, 10, 0.1, kLoam);
            TestGrid& elevation = *b.grids[1];
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 3; ++c) elevation.get()[r][c] = 400 + 37 * r + 11 * c;
            TestGrid& ice = b.Add("ice_firn", 0);
            for (auto [r, c] : k.glacier) ice.get()[r][c] = 1;
            TestGrid& air = b.Add("temperature", 0);
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 3; ++c) air.get()[r][c] = 3 * r - 2 * c;
            ASSERT_EQ(b.Make(SectionText(2, 0, HeatSection(11))), 0) << b.Console();
            ASSERT_TRUE(b.m->InitSoilTemperatures());
            double*** T = b.Stack("Soil_Temperature_Stack");
            double*** hg = b.Stack("geodetic_heads");
            // the start profile of the cell a bit off, so that a kept profile shows
            for (int j = 0; j <= 10; ++j) T[k.r][k.c][j] += 0.25;
            const std::vector<double> own(T[k.r][k.c], T[k.r][k.c] + 11);
            std::vector<double> expected = own;
            if (k.donorR) {
                const double shift = 0.007 * (hg[k.donorR][k.donorC][1] - hg[k.r][k.c][1]);
                ASSERT_NE(shift, 0);
                for (int j = 0; j <= 10; ++j) expected[static_cast<std::size_t>(j)] = T[k.donorR][k.donorC][j] + shift;
            }
            b.Step();
            omp_set_num_threads(2);
            for (int j = 0; j <= 10; ++j)
                EXPECT_NEAR(T[k.r][k.c][j], expected[static_cast<std::size_t>(j)], 1e-12) << "level " << j;
        }
    }
}
