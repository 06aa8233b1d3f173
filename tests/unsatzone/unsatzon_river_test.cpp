// The soil's exchange with the rivers through the whole step, with the groundwater model on: the
// columns of a river link give their water above the river bed to the river (exfiltration, the
// subbasins' baseflow runoff) and take river water up to the link's discharge (infiltration, the
// records the channel routing subtracts).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/unsatzone/cell_basin.h"

using namespace cellbasin;

namespace {

constexpr double ND = -9999;
constexpr int kRows = 2, kCols = 3, kLayers = 20, kSubSteps = 2;
constexpr double kDz = 0.1, kCell = 100, kStep = 3600;

// The groundwater's top layer and one river link along row 1 (link code 1: the river of subbasin 1,
// crossing cells of both subbasins), its bed riverDepth below the surface.
void AddRiverGrids(CellBasin& b, double riverDepth, double kolmation) {
    b.Add("aquifer_thickness_1", 10);
    b.Add("gw_storage_coeff_1", 0.1);
    TestGrid& depth = b.Add("river_depth", ND);
    TestGrid& width = b.Add("river_width", ND);
    TestGrid& links = b.Add("river_links", ND);
    b.Add("kolmation", kolmation);
    for (int c = 1; c <= kCols; ++c) {
        depth.get()[1][c] = riverDepth;
        width.get()[1][c] = 5;
        links.get()[1][c] = 1;
    }
}

// Columns of 2 m with the river of AddRiverGrids; the table at the top of layer `level`.
struct RiverBasin {
    CellBasin b;
    RiverExchangeRecord* rec = nullptr;

    std::vector<TracerInfo> tracers = std::vector<TracerInfo>(1);

    // tracers: the table of the tracers the run carries (entry 0 unused)
    RiverBasin(const std::string& swi, int method, int level, double riverDepth, double kolmation,
               const Soil& soil = kLoam, const std::vector<TracerInfo>& tracerTable = std::vector<TracerInfo>(1))
        : b(kRows, kCols, kLayers, kDz, soil), tracers(tracerTable) {
        Build(swi, method, level, riverDepth, kolmation);
    }
    void Build(const std::string& swi, int method, int level, double riverDepth, double kolmation) {
        for (std::size_t t = 1; t < tracers.size(); ++t) {
            const std::string n = std::to_string(t);
            b.Add("concflux_tracer_" + n + "_input", 0);
            b.Add("concstor_tracer_" + n + "_layer_1_groundwater_flow", 0);  // the groundwater's, filled by the soil
            tracers[t].path = b.dir.path() + "/";
        }
        AddRiverGrids(b, riverDepth, kolmation);
        ASSERT_EQ(b.Make(SectionText(method, 60, "", swi)), 0) << b.Console();
        b.m->SetSubStepCount(kSubSteps);
        b.m->SetGroundwaterActive(true);
        b.m->SetLinearStorageBypass(true);
        // the columns first: the tracers' set-up fills them from the table
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                const double* hg = b.Stack("geodetic_heads")[r][c];
                HydrostaticColumn(b, r, c, level, hg[level - 1]);
                b.Grid("groundwater_level")[r][c] = level;
                b.Grid("baseflow")[r][c] = 0;
            }
        int status = -1;
        b.m->InitTracerStatistics(status, static_cast<int>(tracers.size()) - 1, &tracers, b.links.Entries(),
                                  b.links.Count());
        ASSERT_EQ(status, 0) << b.Console();
        rec = b.m->GetRiverExchangeRecords();
        ASSERT_NE(rec, nullptr);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) b.Grid("baseflow")[r][c] = 0;
    }
};

// One conservative tracer, only in the groundwater at set-up (gwini 5, soilini 0).
std::vector<TracerInfo> GroundwaterTracer() {
    std::vector<TracerInfo> table(2);
    table[1].name = "gw";
    table[1].soilini = 0;
    table[1].gwini = 5;
    table[1].statext = "txt";
    table[1].gridext = "stk";
    return table;
}

}  // namespace

// Exfiltration: in the first sub-step k (table - bed) W / cell size, while the layers between the table
// and the bed hold that water; every column closes its balance, and the subbasins' baseflow runoff is
// the exfiltration of their cells.
TEST(SoilRiverExchange, ExfiltrationIsTheBedConductanceFlowAndBecomesTheBaseflowRunoff) {
    struct Case {
        const char* name;
        int level;         // table at the top of this layer
        double bed;        // river depth, m
        double distance;   // the table within the layer above, m (0: at the layer's top)
    };
    const std::vector<Case> cases = {
        {"bed within the profile", 4, 1.0, 0},
        {"bed below the profile: the last layer is the bed layer", 4, 2.5, 0},
        {"table within the bed's layer", 7, 0.55, -0.52},
    };
    const double k = 1e-6, W = 5;
    for (const Case& x : cases) {
        SCOPED_TRACE(x.name);
        RiverBasin rb("1", 2, x.level, x.bed, k);
        if (HasFatalFailure()) return;
        CellBasin& b = rb.b;
        if (x.distance != 0)
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) b.Grid("groundwater_distance")[r][c] = x.distance;
        double** ex = b.Grid("river_exfiltration");
        double** in = b.Grid("river_infiltration");
        std::vector<double> exfiltrated(3, 0.0);  // per subbasin, mm over its cells
        std::vector<int> cells(3, 0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) ++cells[static_cast<std::size_t>(b.zones->get()[r][c])];
        b.m->StartStep(0, 12, 2, 5, 2020);
        for (int sub = 0; sub < kSubSteps; ++sub) {
            std::vector<double> before, zg;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) {
                    before.push_back(b.Storage(r, c));
                    zg.push_back(b.Grid("groundwater_distance")[r][c]);
                }
            b.m->Substep(0, 12, 2, 5, 2020);
            int i = 0;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c, ++i) {
                    const double dh = zg[static_cast<std::size_t>(i)] + x.bed;  // table above the bed
                    if (sub == 0) {
                        const double expect = r == 1 ? k * dh * W / kCell * kStep / kSubSteps * 1000 : 0.0;
                        EXPECT_NEAR(ex[r][c], expect, 1e-9 * std::max(expect, 1.0)) << r << " " << c;
                        if (r == 1) {
                            EXPECT_GT(ex[r][c], 0);
                        }
                    }
                    EXPECT_EQ(in[r][c], 0);
                    EXPECT_NEAR(b.Storage(r, c) - before[static_cast<std::size_t>(i)],
                                -ex[r][c] - b.Grid("directflow")[r][c] - b.Grid("interflow")[r][c] -
                                    b.Grid("baseflow")[r][c],
                                1e-9)
                        << sub << " " << r << " " << c;
                    exfiltrated[static_cast<std::size_t>(b.zones->get()[r][c])] += ex[r][c];
                }
        }
        b.m->FinishStep(0, 12, 2, 5, 2020);
        double** QBb = b.m->GetQBb();
        for (int s = 1; s <= 2; ++s)
            EXPECT_NEAR(QBb[0][s], exfiltrated[static_cast<std::size_t>(s)] / cells[static_cast<std::size_t>(s)], 1e-12)
                << "subbasin " << s;
    }
}

// Infiltration: a link of three cells whose heads would take more than the discharge allows. In every
// sub-step the record's infiltration is the sum of its cells' and never exceeds Q / K; over the step
// the water the columns took is what the record hands to the channel routing; every column closes
// its balance. Method 3 solves a cell in several water sub-steps.
TEST(SoilRiverExchange, InfiltrationTakesAtMostTheLinksDischargeAndTheRecordCarriesWhatTheColumnsTook) {
    struct Case {
        const char* name;
        int method;
        double Q;  // m3/s
    };
    const std::vector<Case> cases = {
        {"fixed step, the discharge limits", 2, 0.004},
        {"dynamic step, the discharge limits", 3, 0.004},
        {"dynamic step, the bed limits", 3, 5.0},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.name);
        // a soil that conducts enough to be solved in water sub-steps of less than the sub-step
        RiverBasin rb("2", x.method, 15, 0.5, 1e-5, kCelia);
        if (HasFatalFailure()) return;
        CellBasin& b = rb.b;
        RiverExchangeRecord& rec = rb.rec[1];
        double** in = b.Grid("river_infiltration");
        double** ex = b.Grid("river_exfiltration");
        int waterSubsteps = 0;
        for (int step = 0; step < 2; ++step) {
            rec.flowm3s = x.Q;
            rec.speed = 0.5;
            rec.catchmentArea = 0.1;
            double took = 0;  // m3 over the step
            b.m->StartStep(0, 12 + step, 2, 5, 2020);
            for (int sub = 0; sub < kSubSteps; ++sub) {
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) b.rain->get()[r][c] = 4;
                std::vector<double> before;
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) before.push_back(b.Storage(r, c));
                const double stepBefore = rec.infiltrationStep;
                b.m->Substep(0, 12 + step, 2, 5, 2020);
                double cellsRate = 0;  // m3/s over the sub-step
                int i = 0;
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c, ++i) {
                        cellsRate += in[r][c] / 1000 * kCell * kCell / (kStep / kSubSteps);
                        took += in[r][c] / 1000 * kCell * kCell;
                        if (r > 1) {
                            EXPECT_EQ(in[r][c], 0) << "no river at " << r << " " << c;
                        }
                        EXPECT_EQ(ex[r][c], 0);
                        EXPECT_NEAR(b.Storage(r, c) - before[static_cast<std::size_t>(i)],
                                    4.0 / kSubSteps + in[r][c] - b.Grid("directflow")[r][c] -
                                        b.Grid("interflow")[r][c] - b.Grid("baseflow")[r][c],
                                    1e-9)
                            << sub << " " << r << " " << c;
                        if (b.Grid("number_of_substeps"))
                            waterSubsteps = std::max(waterSubsteps, static_cast<int>(b.Grid("number_of_substeps")[r][c]));
                    }
                EXPECT_GT(cellsRate, 0);
                const double recordRate = (rec.infiltrationStep - stepBefore) * kSubSteps;
                EXPECT_NEAR(recordRate, cellsRate, 1e-9 * cellsRate) << "sub-step " << sub;
                EXPECT_LE(recordRate, x.Q / kSubSteps * (1 + 1e-12)) << "sub-step " << sub;
                // one water sub-step: the link's cells together take exactly their share; in several, a
                // cell's later water sub-steps take a part of what is left
                if (x.Q < 1 && x.method == 2) {
                    EXPECT_NEAR(cellsRate, x.Q / kSubSteps, 1e-9 * x.Q) << "sub-step " << sub;
                } else if (x.Q < 1) {
                    EXPECT_GT(cellsRate, 0.9 * x.Q / kSubSteps) << "sub-step " << sub;
                }
            }
            b.m->FinishStep(0, 12 + step, 2, 5, 2020);
            // what the channel routing takes from the reach: the step's rate over the step
            EXPECT_NEAR(rec.infiltrationSubstep * kStep, took, 1e-12 * took) << "step " << step;
            rec.infiltrationSubstep = 0;
        }
        if (x.method == 3) {
            EXPECT_GT(waterSubsteps, 1);
        }
    }
}

// A tracer only in the groundwater (gwini 5, soilini 0): the soil's set-up fills the layers from its
// table down and gives the groundwater's top layer the concentration of its groundwater layer; the
// water the columns give to the river carries it into the subbasins' baseflow runoff, and what the
// columns and the aquifer below them lose is what left.
TEST(SoilRiverExchange, GroundwaterTracerFillsTheLayersBelowTheTableAndLeavesWithTheExfiltration) {
    RiverBasin rb("1", 2, 4, 1.0, 1e-6, kLoam, GroundwaterTracer());
    if (HasFatalFailure()) return;
    CellBasin& b = rb.b;
    double** cgw = b.Grid("concstor_tracer_1_layer_1_groundwater_flow");
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            EXPECT_NEAR(cgw[r][c], 5, 1e-12) << r << " " << c;
            const double* amount = b.m->Tracer(1)->storage[r][c];
            for (int j = 1; j <= kLayers; ++j) {
                const double water = 1000 * b.Stack("theta")[r][c][j] * kDz;
                EXPECT_NEAR(amount[j], j < 4 ? 0.0 : 5 * water, 1e-9 * water) << r << " " << c << " layer " << j;
            }
        }
    // the tracer of the columns and of the aquifer below them (its concentration the groundwater's),
    // per subbasin
    const double aquifer = 10 - kLayers * kDz, thetaSat = b.SoilOf().theta_sat[kLayers];
    std::vector<int> cells(3, 0);
    auto held = [&] {
        std::vector<double> m(3, 0.0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                const auto s = static_cast<std::size_t>(b.zones->get()[r][c]);
                for (int j = 0; j <= kLayers; ++j) m[s] += b.m->Tracer(1)->storage[r][c][j];
                m[s] += 1000 * thetaSat * aquifer * cgw[r][c];
            }
        return m;
    };
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) ++cells[static_cast<std::size_t>(b.zones->get()[r][c])];
    const std::vector<double> before = held();
    b.m->StartStep(0, 12, 2, 5, 2020);
    for (int k = 0; k < kSubSteps; ++k) b.m->Substep(0, 12, 2, 5, 2020);
    b.m->FinishStep(0, 12, 2, 5, 2020);
    const std::vector<double> after = held();
    double** QBb = b.m->GetQBb();
    for (int s = 1; s <= 2; ++s) {
        EXPECT_GT(QBb[0][s], 0) << "subbasin " << s;
        // the river took water of the layers below the table, which mixed with the one above it
        EXPECT_GT(QBb[1][s], 4.5) << "subbasin " << s;
        EXPECT_LE(QBb[1][s], 5 + 1e-12) << "subbasin " << s;
        const double left = QBb[0][s] * QBb[1][s] * cells[static_cast<std::size_t>(s)];
        EXPECT_NEAR(before[static_cast<std::size_t>(s)] - after[static_cast<std::size_t>(s)], left, 1e-9 * left)
            << "subbasin " << s;
    }
}

// Supply from below with a tracer only in the groundwater: the water the groundwater model feeds into
// the columns brings its concentration; the layers from the table down mix with the aquifer below the
// column, so the tracer of the columns and that aquifer grows by the supply times the groundwater's
// concentration of the sub-step's start.
TEST(SoilRiverExchange, WaterFedFromBelowCarriesTheGroundwatersTracer) {
    RiverBasin rb("0", 2, 8, 1.0, 1e-6, kLoam, GroundwaterTracer());
    if (HasFatalFailure()) return;
    CellBasin& b = rb.b;
    double** cgw = b.Grid("concstor_tracer_1_layer_1_groundwater_flow");
    double** baseflow = b.Grid("baseflow");
    const double aquifer = 10 - kLayers * kDz;  // m of "aquifer_thickness_1" below the column
    const double thetaSat = b.SoilOf().theta_sat[kLayers];
    auto held = [&](int r, int c) {  // the tracer of the column and of the aquifer below it
        const double* amount = b.m->Tracer(1)->storage[r][c];
        double m = 0;
        for (int j = 0; j <= kLayers; ++j) m += amount[j];
        return m + 1000 * thetaSat * aquifer * cgw[r][c];
    };
    b.m->StartStep(0, 12, 2, 5, 2020);
    for (int sub = 0; sub < kSubSteps; ++sub) {
        std::vector<double> before, conc;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                cgw[r][c] = 3 + 0.5 * c;  // the groundwater model mixed its top layer
                baseflow[r][c] = -2e-7 * r;  // m/s fed into the column
                // the layers below the table take the groundwater's concentration first
                const int L = static_cast<int>(b.Grid("groundwater_level")[r][c]);
                double m = held(r, c);
                for (int j = L + 1; j <= kLayers; ++j)
                    m += 1000 * b.Stack("theta")[r][c][j] * kDz * cgw[r][c] - b.m->Tracer(1)->storage[r][c][j];
                before.push_back(m);
                conc.push_back(cgw[r][c]);
            }
        b.m->Substep(0, 12, 2, 5, 2020);
        int i = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c, ++i) {
                const double fed = -baseflow[r][c];  // mm of the sub-step
                EXPECT_NEAR(fed, 2e-7 * r * kStep / kSubSteps * 1000, 1e-9) << r << " " << c;
                EXPECT_EQ(b.Grid("directflow")[r][c], 0);
                const double gain = held(r, c) - before[static_cast<std::size_t>(i)];
                const double expect = fed * conc[static_cast<std::size_t>(i)];
                EXPECT_NEAR(gain, expect, 1e-9 * expect) << "sub-step " << sub << " cell " << r << "," << c;
            }
    }
    b.m->FinishStep(0, 12, 2, 5, 2020);
}

// A river grid below 0 on a cell of the basin would not turn the exchange round but switch it off
// there without a word: the second set-up ends with code 17 naming the grid, its file, the first such
// cell in row order and their count. 0 (no exchange on that cell), nodata and values outside the
// basin pass.
TEST(SoilRiverExchange, RiverGridsBelowZeroEndTheSetUp) {
    struct Case {
        const char* name;
        std::function<void(CellBasin&)> change;
        int code;
        std::vector<std::string> texts;
    };
    auto every = [](const char* grid, double v) {
        return [grid, v](CellBasin& b) {
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) b.Grid(grid)[r][c] = v;
        };
    };
    const std::vector<Case> cases = {
        {"the bed's conductance -1 on every cell", every("kolmation", -1), 17,
         {"error in control file, section [unsatzon_model], grid \"kolmation\" (kolmation.asc) at row 1, column 1: "
          "kolmation = -1 1/s is outside its range [0, inf) 1/s: it must not be below 0; 6 cells of the basin"}},
        {"a river -5 m wide on one cell",
         [](CellBasin& b) { b.Grid("river_width")[1][2] = -5; }, 17,
         {"[unsatzon_model], grid \"river_width\" (river_width.asc) at row 1, column 2: river_width = -5 m is "
          "outside its range [0, inf) m: it must not be below 0; 1 cell of the basin"}},
        {"beds -0.5 m deep, the first in row order named",
         [](CellBasin& b) {
             b.Grid("river_depth")[2][1] = -0.5;
             b.Grid("river_depth")[1][3] = -0.25;
         },
         17, {"grid \"river_depth\" (river_depth.asc) at row 1, column 3: river_depth = -0.25 m", "; 2 cells"}},
        {"0, nodata and values outside the basin",
         [](CellBasin& b) {
             b.Grid("river_depth")[1][1] = 0;
             b.Grid("river_width")[1][2] = 0;
             b.Grid("kolmation")[1][3] = 0;
             b.Grid("kolmation")[2][1] = ND;
             b.Grid("zonegrid_soilmodel")[2][3] = ND;
             for (const char* g : {"river_depth", "river_width", "kolmation"}) b.Grid(g)[2][3] = -1;
         },
         0, {}},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.name);
        CellBasin b(kRows, kCols, kLayers, kDz, kLoam);
        AddRiverGrids(b, 1.0, 1e-6);
        ASSERT_EQ(b.Make(SectionText(2, 60, "", "1")), 0) << b.Console();
        b.m->SetGroundwaterActive(true);
        x.change(b);
        std::vector<TracerInfo> none(1);
        int status = -1;
        b.m->InitTracerStatistics(status, 0, &none, b.links.Entries(), b.links.Count());
        EXPECT_EQ(status, x.code) << b.Console();
        for (const std::string& t : x.texts)
            EXPECT_NE(b.Console().find(t), std::string::npos) << t << "\n" << b.Console();
    }
}
