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

#include "framework/rowteam.h"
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

// Snowfall on the cell's three snow levels as the snow model hands it to them.
void LayeredSnowfall(CellBasin& b, int r, int c, double amount, double t) {
    teval::snow::LayeredSnowCell cell;
    cell.nsnow = 3;
    cell.solid = b.Stack("SnowWaterEquivalentSolid")[r][c];
    cell.liquid = b.Stack("SnowWaterEquivalentLiquid")[r][c];
    cell.thickness = b.Stack("SnowLayerThickness")[r][c];
    cell.density = b.Stack("SnowDensity")[r][c];
    cell.temperature = b.Stack("Temperature_Stack_Snow")[r][c];
    cell.upper = &b.Grid("upperIndexSnow")[r][c];
    teval::snow::DistributeLayeredSnow((*b.m->GetSnowProperties())[1], cell, 1, amount, t, -1.5);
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
    teval::ScopedFullTeams fullTeams;  // a basin this small gets no team of its own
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
                        LayeredSnowfall(b, r, c, snowfall, std::max(air.get()[r][c], -5.0));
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

namespace {

// The pack, the surface and the layers hold a non-evaporating tracer as amounts.
double SoilTracer(CellBasin& b, int t, int r, int c) {
    const double* v = b.m->Tracer(t)->storage[r][c];
    double m = 0;
    for (int l = 0; l <= b.layers; ++l) m += v[l];
    return m;
}

// A basin of three rows (frozen, thawing, resting pack) with layered snow, heat and the tracers of
// the table; "concstor_tracer_%d_snow_model" stands for the snow model's store of the pack's tracer.
struct SnowTracerBasin {
    CellBasin b{3, 2, 10, 0.1, kLoam};
    std::vector<TracerInfo> table;
    std::vector<TestGrid*> input, pack;
    TestGrid* rainFraction = nullptr;

    explicit SnowTracerBasin(const std::vector<std::pair<double, bool>>& tracers) {  // max_conc, evaporating
        TestGrid& air = b.Add("temperature", 0);
        for (int c = 1; c <= 2; ++c) {
            air.get()[1][c] = -8 - c;
            air.get()[2][c] = 3 + c;
            air.get()[3][c] = -9999;
        }
        b.Add("T_Lower_Boundary_Condition", 0);
        rainFraction = &b.Add("rain_fraction", 0);
        EXPECT_EQ(b.Make(SectionText(3, 30, kHeat + LayeredSnowSection())), 0) << b.Console();
        EXPECT_TRUE(b.m->InitSoilTemperatures());
        // the packs arrive after the first step: they keep the temperatures of their snow
        EXPECT_TRUE(b.m->InitSnowLayerTemperatures());
        table.assign(tracers.size() + 1, TracerInfo{});
        for (std::size_t t = 1; t <= tracers.size(); ++t) {
            TracerInfo& x = table[t];
            x.name = "t" + std::to_string(t);
            x.evaporating = tracers[t - 1].second;
            x.max_conc = tracers[t - 1].first;
            x.half_time = -9999;
            x.soilini = x.gwini = 0.5;
            x.statext = "txt";
            x.gridext = "stk";
            x.path = b.dir.path() + "/";
            input.push_back(&b.Add("concflux_tracer_" + std::to_string(t) + "_input", 2.0));
            pack.push_back(&b.Add("concstor_tracer_" + std::to_string(t) + "_snow_model", 0));
        }
        b.m->SetSubStepCount(1);
        int status = -1;
        b.m->InitTracerStatistics(status, static_cast<int>(tracers.size()), &table, b.links.Entries(),
                                  b.links.Count());
        EXPECT_EQ(status, 0) << b.Console();
    }
    void Snowfall(int r, int c, double amount, double t) { LayeredSnowfall(b, r, c, amount, t); }
};

}  // namespace

// Rain and melt with tracer on frozen, thawing and resting packs: per cell and step the tracer in the
// pack, on the surface and in the layers changes by what came with the input less what left with the
// direct runoff and the interflow; an evaporating tracer of the input's concentration keeps it.
TEST(UnsatzonCellSnow, TracerOfPackAndColumnIsConservedEveryCellAndStep) {
    SnowTracerBasin s({{0, false}, {0.6, false}, {0, true}});
    CellBasin& b = s.b;
    // the evaporating tracer starts at the input's concentration everywhere
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 2; ++c) {
            for (int l = 0; l <= b.layers; ++l) b.m->Tracer(3)->storage[r][c][l] = 2.0;
            s.pack[2]->get()[r][c] = 2.0;
        }
    bool packHeld = false, left = false;
    for (int step = 0; step < 12; ++step) {
        b.m->StartStep(0, step, 2, 5, 2020);
        std::vector<std::vector<double>> before(3);
        std::vector<double> water;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) {
                const double snowfall = step == 0 ? 30 : (step % 4 == 0 ? 5 : 0);
                if (snowfall > 0) s.Snowfall(r, c, snowfall, -3);
                s.rainFraction->get()[r][c] = r >= 2 ? 1.5 + step % 2 : 0;
                const double melt = step % 3 == 1 ? 0.5 * c : 0;
                b.Stack("SnowWaterEquivalentLiquid")[r][c][0] = melt;
                water.push_back(s.rainFraction->get()[r][c] + melt);
                for (int t = 1; t <= 2; ++t)
                    before[static_cast<std::size_t>(t)].push_back(SoilTracer(b, t, r, c) +
                                                                  s.pack[static_cast<std::size_t>(t - 1)]->get()[r][c]);
            }
        b.Step();
        int i = 0;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c, ++i) {
                SCOPED_TRACE("step " + std::to_string(step) + " cell " + std::to_string(r) + "," + std::to_string(c));
                const double in = 2.0 * water[static_cast<std::size_t>(i)];
                for (int t = 1; t <= 2; ++t) {
                    const double now = SoilTracer(b, t, r, c) + s.pack[static_cast<std::size_t>(t - 1)]->get()[r][c];
                    const double out = b.m->Tracer(t)->qd[r][c] + b.m->Tracer(t)->qi[r][c];
                    const double was = before[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)];
                    EXPECT_NEAR(now - was + out, in, 1e-9 * std::max(1.0, was)) << "tracer " << t;
                    left = left || out > 0;
                }
                packHeld = packHeld || (s.pack[0]->get()[r][c] > 0 && r == 1);
                EXPECT_NEAR(s.pack[2]->get()[r][c], 2.0, 1e-12);
                const double* e = b.m->Tracer(3)->storage[r][c];
                for (int l = 0; l <= b.layers; ++l) EXPECT_NEAR(e[l], 2.0, 1e-12) << "layer " << l;
            }
        if (HasFailure()) return;
    }
    EXPECT_TRUE(packHeld);  // the frozen pack keeps the rain's tracer
    EXPECT_TRUE(left);
}

// A pulse of tracer in the rain on a thawing pack reaches the soil later than on bare soil: the pack
// holds it and gives it with its meltwater.
TEST(UnsatzonCellSnow, APulseInRainOnAPackReachesTheSoilLater) {
    SnowTracerBasin s({{0, false}});
    CellBasin& b = s.b;
    // row 2 thaws: column 1 carries a pack, column 2 is bare
    s.Snowfall(2, 1, 40, -3);
    std::vector<double> arrival(3, 0.0), lastSoil(3, 0.0);
    std::vector<double> meanTime(3, 0.0);
    for (int c = 1; c <= 2; ++c) {
        const double* v = b.m->Tracer(1)->storage[2][c];
        for (int l = 1; l <= b.layers; ++l) lastSoil[static_cast<std::size_t>(c)] += v[l];
    }
    for (int step = 0; step < 24; ++step) {
        b.m->StartStep(0, step % 24, 2, 5, 2020);
        for (int c = 1; c <= 2; ++c) {
            s.rainFraction->get()[2][c] = 2.0;
            s.input[0]->get()[2][c] = step == 1 ? 100.0 : 0.0;  // the pulse
            b.Stack("SnowWaterEquivalentLiquid")[2][c][0] = 0;
        }
        b.Step();
        for (int c = 1; c <= 2; ++c) {
            const auto u = static_cast<std::size_t>(c);
            const double* v = b.m->Tracer(1)->storage[2][c];
            double soil = 0;
            for (int l = 1; l <= b.layers; ++l) soil += v[l];
            // what reached the layers in this step, the interflow's share included
            const double reached = soil - lastSoil[u] + b.m->Tracer(1)->qi[2][c];
            lastSoil[u] = soil;
            arrival[u] += reached;
            meanTime[u] += reached * step;
        }
    }
    ASSERT_GT(arrival[1], 0);
    ASSERT_GT(arrival[2], 0);
    const double packed = meanTime[1] / arrival[1], bare = meanTime[2] / arrival[2];
    EXPECT_GT(packed, bare + 1) << packed << " " << bare;
    EXPECT_GT(s.pack[0]->get()[2][2], -1e-12);
    EXPECT_NEAR(s.pack[0]->get()[2][2], 0, 1e-12);  // a bare cell's pack holds no tracer
}

// A cold start's snow levels at the first step: between the air at the snow surface and the top soil
// layer by depth (the cold-start profile's or the pre-spin-up's), never above 0 °C, nodata above the
// pack and where there is no air temperature or no model; once only.
TEST(UnsatzonCellSnow, SnowLevelsStartBetweenAirAndTopSoilLayerOnce) {
    const double nd = -9999;
    struct Cell {
        int r, c;
        double snow, air;  // mm of new snow, °C
        int upper;
    };
    // levels of 0.1 m at 300 kg/m³ on the soil surface at 500 m: 30 mm fill level 3, 45 mm reach level 2
    const std::vector<Cell> cells = {
        {1, 1, 0, -5, 4},    {1, 2, 30, -10, 3}, {2, 1, 45, -6, 2},
        {2, 2, 30, 8, 3},    {3, 1, 30, nd, 3},  {3, 2, 30, -5, 0},  // (3, 2) lies outside the model
    };
    for (bool spinUp : {false, true}) {
        SCOPED_TRACE(spinUp ? "after the pre-spin-up" : "cold start");
        CellBasin b(3, 2, 10, 0.1, kLoam);
        TestGrid& air = b.Add("temperature", 0);
        b.Add("T_Lower_Boundary_Condition", 0);
        b.Add("rain_fraction", 0);
        b.zones->get()[3][2] = nd;
        ASSERT_EQ(b.Make(SectionText(3, 30, kHeat + LayeredSnowSection())), 0) << b.Console();
        ASSERT_TRUE(b.m->SnowTemperatureFlag());
        if (spinUp) {
            for (int h = 0; h < 24; ++h) {
                std::fill(air.data.begin(), air.data.end(), -12.0);
                b.m->PreSpinUpStep(0, h, 1, 1, 2001);
            }
            b.m->FinishPreSpinUp();
            ASSERT_FALSE(b.m->SoilTemperatureFlag());
        }
        for (const Cell& k : cells) {
            air.get()[k.r][k.c] = k.air;
            if (k.snow > 0 && k.upper > 0) {
                LayeredSnowfall(b, k.r, k.c, k.snow, -3);
            }
        }
        // the top soil layer as the step will find it: the spun-up profile, or linear from the air
        // (layer 1's centre lies at 5 % of the column, the lower boundary at 0 °C)
        std::vector<double> T1;
        for (const Cell& k : cells)
            T1.push_back(spinUp ? b.Stack("Soil_Temperature_Stack")[k.r][k.c][1] : 0.95 * k.air);
        if (spinUp) {
            EXPECT_NE(T1[1], 0.95 * -10);
        }
        b.m->StartStep(0, 0, 2, 1, 2001);
        EXPECT_FALSE(b.m->SnowTemperatureFlag());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const Cell& k = cells[i];
            SCOPED_TRACE("cell " + std::to_string(k.r) + "," + std::to_string(k.c));
            const double* T = b.Stack("Temperature_Stack_Snow")[k.r][k.c];
            EXPECT_EQ(b.Grid("upperIndexSnow")[k.r][k.c], k.upper > 0 ? k.upper : nd);
            for (int L = 0; L <= 3; ++L) {
                if (L < k.upper || k.upper == 0 || k.air == nd) {
                    EXPECT_EQ(T[L], nd) << "level " << L;
                    continue;
                }
                // depth below the snow surface over the pack's depth: 0.5 of 0.1 m for one level; of
                // 0.15 m (0.1 m and 0.05 m) 0.025 m and 0.1 m for two
                const double w = k.upper == 3 ? 0.5 : (L == 2 ? 0.025 / 0.15 : 0.1 / 0.15);
                EXPECT_NEAR(T[L], std::min(0.0, w * T1[i] + (1 - w) * k.air), 1e-9) << "level " << L;
            }
        }
        // once only: the next step leaves the levels to the heat transfer
        b.Stack("Temperature_Stack_Snow")[1][2][3] = -1;
        b.m->StartStep(0, 1, 2, 1, 2001);
        EXPECT_EQ(b.Stack("Temperature_Stack_Snow")[1][2][3], -1);
    }
}

// Without a snow model nothing passes one: the soil takes the infiltration input, with or without
// snow on its levels, and its water closes against it.
TEST(UnsatzonCellSnow, WithoutASnowModelTheRainReachesTheSoil) {
    CellBasin b(2, 2, 10, 0.1, kLoam);
    b.Add("temperature", 4);
    b.Add("T_Lower_Boundary_Condition", 0);
    ASSERT_EQ(b.Make(SectionText(3, 30, kHeat + LayeredSnowSection())), 0) << b.Console();
    ASSERT_TRUE(b.m->InitSoilTemperatures());
    ASSERT_TRUE(b.m->LayeredSnowActive());
    double entered = 0;
    for (int step = 0; step < 6; ++step) {
        b.m->StartStep(0, step, 2, 5, 2020);
        std::vector<double> soil, snow;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) {
                if (step == 0 && r == 2) LayeredSnowfall(b, r, c, 30, -1);  // a pack on the second row
                b.rain->get()[r][c] = 2.0;
                soil.push_back(b.Storage(r, c));
                snow.push_back(SnowWater(b, r, c));
            }
        b.Step();
        std::size_t i = 0;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c, ++i) {
                const double out = b.Grid("directflow")[r][c] + b.Grid("interflow")[r][c] +
                                   (b.Grid("baseflow") ? b.Grid("baseflow")[r][c] : 0.0);
                const double gain = b.Storage(r, c) - soil[i] + SnowWater(b, r, c) - snow[i];
                EXPECT_NEAR(gain, 2.0 - out, 1e-9) << "step " << step << " cell " << r << " " << c;
                if (r == 1) entered += b.Storage(r, c) - soil[i] + out;
            }
    }
    EXPECT_NEAR(entered, 6 * 2 * 2.0, 1e-9);  // every mm of the bare row's rain
}
