// Layered snow in the cell solver: snow and rain on a cold and a thawing row of soil columns with a
// three-level pack; the water of every cell and step is conserved across soil and snow, new snow in
// an empty pack sits in the level on the soil, the input grid tells what left the snow, and any
// thread count gives the same bits.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "snow/snow_layered.h"
#include "tests/unsatzone/cell_basin.h"
#include "unsatzone/unsatzon.h"
#include "unsatzone/unsatzon_cellsnow.h"

using namespace cellbasin;

namespace {

const char* kHeat =
    "[heat_transfer]\n1 switch\n11 method\n0\n0\n12.0\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n"
    "2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1.0\n1.0\ntemp.txt\nthaw.txt 0\ntemper.stk\n0\nthawdepth\n0\nse.stk\n0\n";

// Three levels of 0.1 m at 300 kg/m³: 30 mm of new snow fill one level.
std::string LayeredSnowSection() {
    std::string t = "[LayeredSnowModel]\n1 on\n0 method\n0.5 max density\n0.6 max density\n-1.5 offset\n"
                    "2.5 drainage density\n0.1 holding capacity\n1.0 se\n0.9 se soil\n";
    const char* names[10] = {"swes", "swel", "tsnow", "thsnow", "hhsnow", "hgsnow", "qsnow", "dzsnow", "rhosnow", "upper"};
    for (const char* n : names) t += std::string(n) + ".stk\n0\n";
    return t +
           "[LayeredSnowProperties]\n1 types\n1 snow { method = MultipleHorizons; layers = 3; ksat = 1e-4; "
           "theta_sat = 0.9; theta_res = 0.02; alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 300;\n"
           " MaxInterflowDepth = 0; }\n";
}

double SnowWater(CellBasin& b, int r, int c) {
    double sum = 0;
    for (int L = 1; L <= 3; ++L)
        sum += b.Stack("SnowWaterEquivalentSolid")[r][c][L] + b.Stack("SnowWaterEquivalentLiquid")[r][c][L];
    return sum;
}

}  // namespace

TEST(UnsatzonCellSnow, TopLayerIsTheUnbrokenRunFromTheSoil) {
    struct Case {
        const char* name;
        std::vector<double> swes;  // levels 0..3
        int top;
    } cases[] = {
        {"empty pack", {0, 0, 0, 0}, 1},
        {"level on the soil only", {0, 0, 0, 5}, 0},
        {"full pack", {0, 1, 2, 3}, -2},
        {"gap below level 1", {0, 4, 0, 3}, 0},
        {"nothing on the soil", {0, 4, 4, 0}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(teval::unsatzone::SnowTopLayer(c.swes.data(), 3), c.top) << c.name;
}

TEST(UnsatzonCellSnow, SoilAndSnowKeepTheirWaterEveryCellAndStepAndThreadCountsAgree) {
    std::vector<std::vector<double>> runs;
    for (int threads : {1, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        CellBasin b(3, 2, 10, 0.1, kLoam);
        TestGrid& air = b.Add("temperature", 0);
        for (int c = 1; c <= 2; ++c) {
            air.get()[1][c] = -8 - c;  // the pack stays frozen
            air.get()[2][c] = 3 + c;   // the pack thaws
            air.get()[3][c] = -9999;   // no heat step: the pack rests
        }
        b.Add("T_Lower_Boundary_Condition", 0);
        TestGrid& rainFraction = b.Add("rain_fraction", 0);
        ASSERT_EQ(b.Make(SectionText(3, 30, kHeat + LayeredSnowSection())), 0) << b.Console();
        ASSERT_TRUE(b.m->InitSoilTemperatures());
        ASSERT_TRUE(b.m->LayeredSnowActive());
        ASSERT_EQ(b.m->SnowLevelCount(), 3);
        const SoilTableEntry& type = (*b.m->GetSnowProperties())[1];
        omp_set_num_threads(threads);
        std::vector<double> bits;
        double thawOutflow = 0;
        for (int step = 0; step < 12; ++step) {
            b.m->StartStep(0, step, 2, 5, 2020);
            struct Before {
                double soil, snow, input;
            };
            std::vector<Before> before;
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 2; ++c) {
                    Before x{b.Storage(r, c), SnowWater(b, r, c), 0};
                    // snow falls on the first step and every fourth; rain and the snow model's melt
                    double snowfall = step == 0 ? 30 : (step % 4 == 0 ? 5 : 0);
                    if (snowfall > 0) {
                        teval::snow::LayeredSnowCell cell;
                        cell.nsnow = 3;
                        cell.solid = b.Stack("SnowWaterEquivalentSolid")[r][c];
                        cell.liquid = b.Stack("SnowWaterEquivalentLiquid")[r][c];
                        cell.thickness = b.Stack("SnowLayerThickness")[r][c];
                        cell.density = b.Stack("SnowDensity")[r][c];
                        cell.temperature = b.Stack("Temperature_Stack_Snow")[r][c];
                        cell.upper = &b.Grid("upperIndexSnow")[r][c];
                        teval::snow::DistributeLayeredSnow(type, cell, 1, snowfall, std::max(air.get()[r][c], -5.0),
                                                           -1.5);
                    }
                    rainFraction.get()[r][c] = r >= 2 ? 1.5 : 0;
                    const double melt = step % 3 == 1 ? 0.5 * c : 0;
                    b.Stack("SnowWaterEquivalentLiquid")[r][c][0] = melt;
                    x.input = snowfall + rainFraction.get()[r][c] + melt;
                    before.push_back(x);
                }
            if (step == 0) {
                // 30 mm into an empty pack fill the level on the soil, nothing above it
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 2; ++c) {
                        EXPECT_DOUBLE_EQ(b.Stack("SnowWaterEquivalentSolid")[r][c][3], 30);
                        EXPECT_EQ(b.Stack("SnowWaterEquivalentSolid")[r][c][2], 0);
                        EXPECT_EQ(b.Stack("SnowWaterEquivalentSolid")[r][c][1], 0);
                    }
            }
            b.Step();
            int i = 0;
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 2; ++c, ++i) {
                    const Before& x = before[static_cast<std::size_t>(i)];
                    const double direct = b.Grid("directflow")[r][c], inter = b.Grid("interflow")[r][c];
                    const double base = b.Grid("baseflow") ? b.Grid("baseflow")[r][c] : 0.0;
                    const double soil = b.Storage(r, c), snow = SnowWater(b, r, c);
                    EXPECT_NEAR(soil - x.soil + snow - x.snow, x.input - direct - inter - base, 1e-9)
                        << "step " << step << " cell " << r << " " << c;
                    // the input grid holds what left the snow; level 0 the pack's totals
                    const double snowBefore = x.snow + (step == 0 ? 30 : (step % 4 == 0 ? 5 : 0));
                    EXPECT_NEAR(b.rain->get()[r][c], snowBefore + x.input - (snowBefore - x.snow) - snow, 1e-9);
                    EXPECT_NEAR(b.Stack("SnowWaterEquivalentSolid")[r][c][0] +
                                    b.Stack("SnowWaterEquivalentLiquid")[r][c][0],
                                snow, 1e-12);
                    if (r == 2) thawOutflow += b.rain->get()[r][c];
                    if (r == 3) {
                        // a resting pack keeps its water; the rain passes it
                        EXPECT_NEAR(snow, x.snow + (step == 0 ? 30 : (step % 4 == 0 ? 5 : 0)), 1e-9);
                    }
                    for (int L = 0; L <= 3; ++L) {
                        bits.push_back(b.Stack("SnowWaterEquivalentSolid")[r][c][L]);
                        bits.push_back(b.Stack("SnowWaterEquivalentLiquid")[r][c][L]);
                        bits.push_back(b.Stack("Temperature_Stack_Snow")[r][c][L]);
                    }
                    for (int j = 1; j <= 10; ++j) bits.push_back(b.Stack("theta")[r][c][j]);
                    bits.push_back(direct);
                }
            if (step == 0) {
                // the frozen pack keeps its snow in the level on the soil
                for (int c = 1; c <= 2; ++c) {
                    EXPECT_GT(b.Stack("SnowWaterEquivalentSolid")[1][c][3], 29) << c;
                    EXPECT_EQ(b.Stack("SnowWaterEquivalentSolid")[1][c][1], 0) << c;
                    EXPECT_EQ(b.Grid("upperIndexSnow")[1][c], 3) << c;
                    EXPECT_NEAR(b.Stack("theta_Snow")[1][c][3],
                                SnowWater(b, 1, c) / (1000 * b.Stack("SnowLayerThickness")[1][c][3]), 1e-12);
                }
            }
            if (HasFailure()) {
                omp_set_num_threads(2);
                return;
            }
        }
        // water left the thawing pack
        EXPECT_GT(thawOutflow, 0);
        runs.push_back(bits);
        omp_set_num_threads(2);
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(double)), 0);
}
