// Groundwater sub-step: the water balance of every layer and cell with wells, fixed heads and leakage,
// the baseflow the top layer releases, the tracer mass of the mixing, the same bits for any thread
// count, the iteration control and the edge cases of cells and zones.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/rowteam.h"
#include "tests/lateral/gw_basin.h"

using gwtest::Basin;
using gwtest::ND;

namespace {

// 8 x 10 cells of 50 m, two layers: recharge in layer 1, a well and a column of fixed heads in
// layer 2, leakage between them; heads vary so that every interface carries water.
struct FlowBasin : Basin {
    static constexpr double Q = 2e-3;  // m3/s out of the well
    FlowBasin(int method) : Basin(8, 10, 50, 2, 10, 100, -3) {
        section.method = method;
        section.maxIter = 100000;
        section.maxError = 1e-12;
        section.sor = 0;
        SetLayer("gw_storage_coeff_", 2, 2e-3);
        SetLayer("gw_kolmation_", 1, 2e-7);
        SetLayer("gw_boundary_fix_q_", 1, 1e-8);
        G("gw_boundary_fix_q_", 2)[4][3] = -Q / (50 * 50);
        for (int r = 1; r <= 8; ++r) G("gw_boundary_fix_h_", 2)[r][10] = 96;
        for (int r = 1; r <= 8; ++r)
            for (int c = 1; c <= 10; ++c) G("groundwater_distance")[r][c] = -3 - 0.05 * c - 0.02 * r;
        G("zones")[8][1] = ND;
    }
    bool Fixed(int l, int r, int c) { return l == 2 && c == 10; }
};

// The water of layer l in one sub-step: storage change of the cells that are not fixed against their
// sources and leakage, plus what the fixed cells gave to their neighbours (m3).
struct LayerWater {
    double storage = 0, sources = 0, fixedFlows = 0;
};
LayerWater WaterOf(FlowBasin& b, int l) {
    LayerWater w;
    gwflowclass& m = *b.m;
    double **h = m.LayerGridOf(l, gwflowclass::kHead), **h0 = m.LayerGridOf(l, gwflowclass::kHeadOld);
    for (int r = 1; r <= b.rows; ++r)
        for (int c = 1; c <= b.cols; ++c) {
            if (!m.ActiveCell(r, c)) continue;
            const gwflowclass::CellVolumes v = m.VolumesOf(l, r, c);
            if (b.Fixed(l, r, c)) {
                for (double s : v.side) w.fixedFlows -= s;
                continue;
            }
            w.storage += m.SolverStorageOf(l, r, c) * 50 * 50 * (h[r][c] - h0[r][c]);
            w.sources += v.source + v.above + v.below;
        }
    return w;
}

}  // namespace

TEST(GroundwaterSubstep, EveryLayerAndCellClosesItsWaterBalance) {
    struct Case {
        int method;
        double cellTolerance;   // mm
        double layerTolerance;  // share of the well's volume
    };
    for (const Case& k : {Case{2, 1e-9, 1e-9}, Case{1, 1e-6, 1e-3}}) {
        SCOPED_TRACE(k.method);
        FlowBasin b(k.method);
        b.MakeOk(2);
        const double well = FlowBasin::Q * b.m->SubStepSeconds();
        for (int step = 0; step < 4; ++step) {
            b.Substep();
            for (int l = 1; l <= 2; ++l) {
                const LayerWater w = WaterOf(b, l);
                EXPECT_NEAR(w.storage, w.sources + w.fixedFlows, k.layerTolerance * well) << "layer " << l;
                double** balance = b.m->LayerGridOf(l, gwflowclass::kBalance);
                for (int r = 1; r <= b.rows; ++r)
                    for (int c = 1; c <= b.cols; ++c) {
                        if (!b.m->ActiveCell(r, c) || b.Fixed(l, r, c)) continue;
                        ASSERT_LE(std::fabs(balance[r][c]), k.cellTolerance) << "layer " << l << " " << r << " " << c;
                    }
            }
            // the fixed heads give water: their balance shows it
            EXPECT_GT(std::fabs(b.m->LayerGridOf(2, gwflowclass::kBalance)[4][10]), 1e-6);
        }
    }
}

// 3 x 3 cells of 100 m, heads at 98 m; layer 2 from 90 m down to 70 m (S 0.1, T 2e-3 m2/s) with a
// well in its centre. A well draws the head at most to the layer's bottom: the water the layer
// gives is what the well took, and the balance grid of its cell holds the rest of what it asked (mm);
// where the bottom is unknown the well takes nothing. The top layer's well is the soil's to serve.
TEST(GroundwaterSubstep, WellBelowTheTopLayerDrawsItsHeadAtMostToTheBottom) {
    struct Case {
        const char* what;
        int layer;
        double q;             // m/s
        bool noBottom;        // the layer's thickness unknown in the well cell
        double head;          // the well cell's head after the first sub-step, NAN: above the bottom
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"a well the layer serves", 2, -1e-6, false, nan},
        {"a well that asks more than the layer holds", 2, -1, false, 70},
        {"a well where the layer's bottom is unknown", 2, -1, true, 98},
        {"a well of the top layer", 1, -1, false, -1},
    };
    const double A = 100 * 100, dt = 3600;
    for (const Case& k : cases)
        for (int method : {1, 2}) {
            SCOPED_TRACE(std::string(k.what) + ", method " + std::to_string(method));
            Basin b(3, 3, 100, 2, 10, 100, -2);
            b.section.method = method;
            b.section.maxIter = 100000;
            b.section.maxError = 1e-13;
            b.G("gw_boundary_fix_q_", k.layer)[2][2] = k.q;
            if (k.noBottom) b.G("aquifer_thickness_2")[2][2] = ND;
            b.MakeOk(1);
            double** h = gwtest::Heads(*b.m, k.layer);
            for (int step = 0; step < 3; ++step) {
                SCOPED_TRACE(step);
                b.Substep(step + 1);
                const double h22 = h[2][2];
                if (k.layer == 1) {
                    EXPECT_LT(h22, 90);  // far below its bottom: the soil's columns give what they can
                    break;
                }
                if (step == 0) {
                    if (std::isnan(k.head)) {
                        EXPECT_GT(h22, 80);
                    } else {
                        EXPECT_NEAR(h22, k.head, 1e-9);
                    }
                }
                EXPECT_GE(h22, 70 - 1e-9);
                // what the layer gave, and what the well's balance says it could not take
                double** h0 = b.m->LayerGridOf(2, gwflowclass::kHeadOld);
                double given = 0;
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 3; ++c) given += 0.1 * A * (h0[r][c] - h[r][c]);
                const double deficit = b.m->LayerGridOf(2, gwflowclass::kBalance)[2][2] / 1000 * A;
                EXPECT_NEAR(given + deficit, -k.q * A * dt, 1e-9 * (-k.q * A * dt));
                if (std::isnan(k.head)) {
                    EXPECT_NEAR(deficit, 0, 1e-9 * (-k.q * A * dt));
                }
                if (k.noBottom) {
                    EXPECT_NEAR(given, 0, 1e-9 * (-k.q * A * dt));
                }
                // the sweeps converge with the well held at the bottom
                EXPECT_LT(b.m->Iterations(), b.section.maxIter);
            }
        }
}

TEST(GroundwaterSubstep, TopLayerReleasesItsStorageChangeAsBaseflow) {
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        Basin b(6, 6, 100, 1, 10, 100, -2);
        b.section.method = method;
        b.section.maxIter = 100000;
        b.section.maxError = 1e-13;
        const double Q = 1e-3;
        b.G("gw_boundary_fix_q_", 1)[3][4] = -Q / 1e4;
        b.MakeOk(1);
        b.Substep();
        double released = 0;
        for (int r = 1; r <= 6; ++r)
            for (int c = 1; c <= 6; ++c) released += b.G("baseflow")[r][c] * 1e4 * 3600;
        EXPECT_NEAR(released, Q * 3600, (method == 2 ? 1e-9 : 1e-6) * Q * 3600);
        EXPECT_GT(b.G("baseflow")[3][4], 0);
    }
}

TEST(GroundwaterSubstep, TracerMassMovesWithTheWaterBetweenCellsAndLayers) {
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        FlowBasin b(method);
        for (int r = 1; r <= 8; ++r) b.G("gw_boundary_fix_h_", 2)[r][10] = ND;  // no fixed cells
        b.AddTracer("chl", 1);
        b.MakeOk(1);
        gwflowclass& m = *b.m;
        // a concentration field that differs from cell to cell and layer to layer
        for (int l = 1; l <= 2; ++l)
            for (int r = 1; r <= 8; ++r)
                for (int c = 1; c <= 10; ++c)
                    if (m.OwnZoneCell(r, c)) m.TracerStorage(1, l)[r][c] = 1 + 0.1 * r + 0.03 * c * l;
        std::vector<double> before(2 * 8 * 10);
        for (int l = 1; l <= 2; ++l)
            for (int r = 1; r <= 8; ++r)
                for (int c = 1; c <= 10; ++c) before[((l - 1) * 8 + r - 1) * 10 + c - 1] = m.TracerStorage(1, l)[r][c];
        b.Substep();
        double massBefore = 0, massAfter = 0;
        for (int l = 1; l <= 2; ++l) {
            double **h0 = m.LayerGridOf(l, gwflowclass::kHeadOld), **top = m.LayerGridOf(l, gwflowclass::kTop);
            double** thick = b.G("aquifer_thickness_", l);
            for (int r = 1; r <= 8; ++r)
                for (int c = 1; c <= 10; ++c) {
                    if (!m.ActiveCell(r, c)) continue;
                    double bs = thick[r][c];
                    if (h0[r][c] < top[r][c]) bs -= top[r][c] - h0[r][c];
                    const double V0 = 0.1 * 2500 * std::max(0.0, bs);
                    const gwflowclass::CellVolumes v = m.VolumesOf(l, r, c);
                    const double V = V0 + v.side[0] + v.side[1] + v.side[2] + v.side[3] + v.above + v.below;
                    massBefore += V0 * before[((l - 1) * 8 + r - 1) * 10 + c - 1];
                    massAfter += V * m.TracerStorage(1, l)[r][c];
                }
        }
        EXPECT_NEAR(massAfter, massBefore, 1e-12 * massBefore);
        EXPECT_EQ(m.TracerStorage(1, 1)[8][1], ND);
        EXPECT_EQ(gwtest::Heads(m, 1)[8][1], ND);
        // the flux grid keeps the last layer's concentration
        EXPECT_EQ(m.TracerFlux(1)[3][3], m.TracerStorage(1, 2)[3][3]);
    }
}

TEST(GroundwaterSubstep, RadioactiveTracersDecayWithTheirOwnSubstep) {
    Basin b(2, 2, 100, 1);
    b.section.timeStep = 1440;
    b.AddTracer("tri", 8, true, 1);  // half-life one day, 24 sub-steps of an hour
    b.MakeOk(24);
    for (int k = 0; k < 24; ++k) b.Substep();
    EXPECT_NEAR(b.m->TracerStorage(1, 1)[1][1], 4, 1e-9);
}

TEST(GroundwaterSubstep, AnyThreadCountGivesTheSameBits) {
    teval::ScopedFullTeams full;
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        std::vector<std::vector<double>> runs;
        for (int threads : {1, 3}) {
            omp_set_num_threads(threads);
            FlowBasin b(method);
            b.section.maxIter = 7;  // unconverged: the sweep order shows
            b.AddTracer("chl", 1);
            b.MakeOk(2);
            for (int k = 0; k < 3; ++k) b.Substep();
            std::vector<double> bits;
            for (int l = 1; l <= 2; ++l)
                for (auto g : {gwflowclass::kHead, gwflowclass::kBalance, gwflowclass::kFlowX, gwflowclass::kFlowY})
                    for (int r = 1; r <= 8; ++r)
                        for (int c = 1; c <= 10; ++c) bits.push_back(b.m->LayerGridOf(l, g)[r][c]);
            for (int r = 1; r <= 8; ++r)
                for (int c = 1; c <= 10; ++c) bits.push_back(b.m->TracerStorage(1, 2)[r][c]);
            bits.push_back(b.m->RelaxationMean());
            runs.push_back(bits);
        }
        omp_set_num_threads(2);
        ASSERT_EQ(runs[0].size(), runs[1].size());
        EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(double)), 0);
    }
}

TEST(GroundwaterSubstep, IterationControlCountsSweepsAndOscillations) {
    struct Case {
        const char* what;
        int maxIter;
        double maxError;
        int iterations;  // expected; 0: more than one
    };
    const Case cases[] = {
        {"maxiter 1: one sweep", 1, 1e-12, 1},
        {"maxerror above any change: one sweep", 1000, 1e3, 1},
        {"converging", 1000, 1e-12, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FlowBasin b(1);
        b.section.maxIter = k.maxIter;
        b.section.maxError = k.maxError;
        b.MakeOk(1);
        b.Substep();
        if (k.iterations)
            EXPECT_EQ(b.m->Iterations(), k.iterations);
        else
            EXPECT_GT(b.m->Iterations(), 1);
        if (k.maxError > 1) {
            EXPECT_EQ(b.m->OscillationCount(), 0);
        }
    }
    // a head that fell in one sub-step and rises in the next oscillates
    Basin b(3, 3, 100, 2, 10, 100, -2);
    b.section.method = 2;
    b.section.maxError = 1e-6;
    b.MakeOk(1);
    b.G("gw_boundary_fix_q_", 2)[2][2] = -1e-5;
    b.Substep();
    EXPECT_EQ(b.m->OscillationCount(), 0);
    b.G("gw_boundary_fix_q_", 2)[2][2] = 2e-5;
    b.Substep();
    double** h = gwtest::Heads(*b.m, 2);
    double** h0 = b.m->LayerGridOf(2, gwflowclass::kHeadOld);
    EXPECT_GE(b.m->OscillationCount(), 1);
    EXPECT_DOUBLE_EQ(b.m->OscillationMax(), h[2][2] - h0[2][2]);
}

TEST(GroundwaterSubstep, RelaxationAndTimeWeightChangeOneSweepAsTheyShould) {
    struct Case {
        const char* what;
        double sor, alpha;
    };
    const Case cases[] = {{"Gauss-Seidel", 1, 1}, {"adaptive", 0, 1}, {"explicit neighbours", 1, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Basin b(3, 3, 100, 2, 10, 100, -2);
        b.section.method = 1;
        b.section.maxIter = 1;
        b.section.sor = k.sor;
        b.section.alpha = k.alpha;
        b.SetLayer("gw_storage_coeff_", 2, 1e-3);
        b.MakeOk(1);
        double** h = gwtest::Heads(*b.m, 2);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) h[r][c] = 97 + 0.1 * r * c;
        std::vector<double> start(16);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) start[r * 4 + c] = h[r][c];
        b.Substep();
        if (k.alpha == 0) {
            // only the heads at the start of the sub-step: an explicit step of the centre cell
            const double T = 1e-4 * 20, S = 1e-3, A = 1e4, dt = 3600;
            double flow = 0;
            for (auto [r, c] : {std::pair{1, 2}, {3, 2}, {2, 1}, {2, 3}}) flow += T * (start[r * 4 + c] - start[2 * 4 + 2]);
            EXPECT_NEAR(h[2][2], start[2 * 4 + 2] + dt * flow / (S * A), 1e-12);
        } else if (k.sor == 1) {
            EXPECT_DOUBLE_EQ(b.m->RelaxationMean(), 1);
        } else {
            EXPECT_GT(b.m->RelaxationMean(), 0);
            EXPECT_LE(b.m->RelaxationMean(), 2);
        }
    }
}

TEST(GroundwaterSubstep, CellsAndZonesThatTakeNoPartStayApart) {
    struct Case {
        const char* what;
        std::function<void(Basin&)> change;
        std::function<void(Basin&, const std::vector<double>&)> check;
    };
    auto start = [](Basin& b, int l) {
        std::vector<double> v;
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c) v.push_back(gwtest::Heads(*b.m, l)[r][c]);
        return v;
    };
    auto at = [](Basin& b, const std::vector<double>& v, int r, int c) { return v[(r - 1) * b.cols + c - 1]; };
    const Case cases[] = {
        {"flow control 3: zones exchange no water",
         [](Basin& b) {
             b.section.flowControl = 3;
             for (int r = 1; r <= b.rows; ++r)
                 for (int c = 1; c <= b.cols; ++c) b.G("zones")[r][c] = r <= 2 ? 1 : 2;
             b.zoneIndex = {0, 1, 2};
             b.zoneRecords.resize(3);
             b.zoneRecords[2].zonenwert = 2;
             b.s.ZoneCount = b.s.LargestZoneCode = 2;
             b.s.ZoneIndex = b.zoneIndex.data();
             b.s.ZoneRecords = b.zoneRecords.data();
             b.G("gw_boundary_fix_q_", 2)[2][2] = -1e-5;
         },
         [&](Basin& b, const std::vector<double>& s) {
             b.Substep();  // the second sub-step's explicit terms across the rows see the first's drawdown
             for (int r = 3; r <= b.rows; ++r)
                 for (int c = 1; c <= b.cols; ++c) EXPECT_NEAR(gwtest::Heads(*b.m, 2)[r][c], at(b, s, r, c), 1e-12);
             EXPECT_LT(gwtest::Heads(*b.m, 2)[2][2], at(b, s, 2, 2) - 1e-3);
         }},
        {"a half-glacierized cell conducts nothing",
         [](Basin& b) {
             b.Add("GlacierizedCells", 0).get()[2][2] = 0.5;
             b.G("gw_boundary_fix_q_", 2)[2][2] = -1e-5;
         },
         [&](Basin& b, const std::vector<double>& s) {
             EXPECT_EQ(b.m->LayerGridOf(2, gwflowclass::kTx)[2][2], 0);
             EXPECT_EQ(b.m->LayerGridOf(2, gwflowclass::kTx)[2][1], 0);
             EXPECT_NEAR(gwtest::Heads(*b.m, 2)[2][2], at(b, s, 2, 2) - 1e-5 * 3600 / 0.1, 1e-9);
             EXPECT_NEAR(gwtest::Heads(*b.m, 2)[2][3], at(b, s, 2, 3), 1e-12);
         }},
        {"a glacier cell is left out",
         [](Basin& b) {
             b.Add("ice_firn", 0).get()[2][2] = 1.5;  // taken as 1
             b.G("gw_boundary_fix_q_", 2)[2][2] = -1e-5;
         },
         [&](Basin& b, const std::vector<double>& s) {
             EXPECT_EQ(gwtest::Heads(*b.m, 2)[2][2], at(b, s, 2, 2));  // not computed at all
             EXPECT_EQ(b.m->LayerGridOf(2, gwflowclass::kBalance)[2][2], 0);
             EXPECT_EQ(b.G("baseflow")[2][2], 0);
         }},
        {"a fixed head holds in all three head grids",
         [](Basin& b) { b.G("gw_boundary_fix_h_", 2)[2][2] = 90.5; },
         [&](Basin& b, const std::vector<double>&) {
             for (auto g : {gwflowclass::kHead, gwflowclass::kHeadOld, gwflowclass::kHeadPrevStep})
                 if (b.section.method == 1) {
                     EXPECT_EQ(b.m->LayerGridOf(2, g)[2][2], 90.5);
                 }
             EXPECT_EQ(gwtest::Heads(*b.m, 2)[2][2], 90.5);
         }},
        {"an isolated cell without storage keeps its head",
         [](Basin& b) {
             b.G("gw_k_x_", 2)[2][2] = 0;
             b.G("gw_k_y_", 2)[2][2] = 0;
             b.G("gw_storage_coeff_", 2)[2][2] = ND;  // none given: 0 (a value of 0 is refused)
             b.G("gw_boundary_fix_q_", 2)[2][2] = 1e-5;
         },
         [&](Basin& b, const std::vector<double>& s) {
             EXPECT_EQ(gwtest::Heads(*b.m, 2)[2][2], at(b, s, 2, 2));
             EXPECT_FALSE(std::isnan(b.m->LayerGridOf(2, gwflowclass::kBalance)[2][2]));
         }},
        {"frozen ground thins the top layer's unconfined thickness",
         [](Basin& b) {
             b.Add("ThawDepthTMod", 0);
             b.Add("frozenSoilInGroundwater", 0).get()[2][2] = 3;
             b.section.tuning = "[groundwater_tuning]\nfrozenDepthScaling = 2\n";
         },
         [&](Basin& b, const std::vector<double>&) {
             // head 98, top 100, thickness 10: 8 m saturated, 6 m of it frozen; 2 m in the neighbour
             const double tOwn = 1e-4 * (98 - 100 + 10 - 6), tNext = 1e-4 * 8;
             EXPECT_NEAR(b.m->LayerGridOf(1, gwflowclass::kTx)[2][2], 2 * tOwn * tNext / (tOwn + tNext), 1e-15);
         }},
    };
    for (const Case& k : cases)
        for (int method : {1, 2}) {
            SCOPED_TRACE(std::string(k.what) + ", method " + std::to_string(method));
            Basin b(4, 4, 100, 2, 10, 100, -2);
            b.section.method = method;
            b.section.maxIter = 1000;
            b.section.maxError = 1e-12;
            k.change(b);
            b.MakeOk(1);
            const std::vector<double> s = start(b, 2);
            b.Substep();
            k.check(b, s);
        }
}

TEST(GroundwaterSubstep, LogLineReportsEveryLayer) {
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        Basin b(3, 3, 100, 2);
        b.section.method = method;
        b.s.MessageInterval = 1;
        b.MakeOk(1);
        b.Substep();
        const std::string console = b.Console();
        for (int l : {1, 2}) {
            const std::string head = "GWlevel " + std::to_string(l) + ", MPI-rank 0, Steps 1 err ";
            const std::size_t at = console.find(head);
            ASSERT_NE(at, std::string::npos) << console;
            const std::string line = console.substr(at, console.find('\n', at) - at);
            EXPECT_NE(line.find(", SOR "), std::string::npos) << line;
            EXPECT_NE(line.find(", osc. at 0 points (av: 0, max 0)"), std::string::npos) << line;
        }
    }
}
