// The groundwater model under the soil columns: the top layer takes the soil's table, its baseflow
// is the water the columns give or take in their next sub-step, and every column's balance closes
// with it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lateral/gwflow.h"
#include "tests/unsatzone/cell_basin.h"

using cellbasin::CellBasin;

TEST(GroundwaterWithSoil, ColumnsGiveTheBaseflowTheTopLayerReleasedAndCloseTheirBalance) {
    const int rows = 3, cols = 4, layers = 20;
    CellBasin b(rows, cols, layers, 0.1, cellbasin::kLoam);  // 2 m columns
    for (const char* n : {"CellSizeX", "CellSizeY"}) b.Add(n, 100);
    for (int l = 1; l <= 2; ++l) {
        const std::string s = std::to_string(l);
        b.Add("aquifer_thickness_" + s, 10);
        b.Add("gw_k_x_" + s, 1e-5);
        b.Add("gw_k_y_" + s, 1e-5);
        b.Add("gw_storage_coeff_" + s, l == 1 ? 0.1 : 1e-3);
        b.Add("gw_boundary_fix_h_" + s, -9999);
        b.Add("gw_boundary_fix_q_" + s, -9999);
    }
    b.Add("gw_kolmation_1", 1e-9);
    // a well in the top layer: the cells around it give their water
    b.Grid("gw_boundary_fix_q_1")[2][2] = -1e-3 / 1e4;
    ASSERT_EQ(b.Make(cellbasin::SectionText(3, 60)), 0) << b.Console();
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            const double* hgeo = b.Stack("geodetic_heads")[r][c];
            cellbasin::HydrostaticColumn(b, r, c, 8, hgeo[7]);
            b.Grid("groundwater_level")[r][c] = 8;
            b.Grid("groundwater_distance")[r][c] = hgeo[7] - hgeo[0];
        }
    SubModelSettings s = b.s;
    s.ControlFile = b.dir.write("gw.ctl", "[groundwater_flow]\n1\n60\n2 method\n1\n1e-9\n1\n1\n0\n2 layers\n0 0\ncp.txt\n"
                                          "0\nh1\n0\nx1\n0\ny1\n0\nb1\n0\nh2\n0\nx2\n0\ny2\n0\nb2\n0\n");
    int status = -1;
    gwflowclass gw(status, s);
    ASSERT_EQ(status, 0) << b.Console();
    gw.SetSubStepCount(1);
    b.m->SetGroundwaterActive(true);
    std::vector<TracerInfo> none(1);
    gw.InitTracerStatistics(status, 0, &none, b.links.Entries(), b.links.Count());
    ASSERT_EQ(status, 0);
    b.m->InitTracerStatistics(status, 0, &none, b.links.Entries(), b.links.Count());
    ASSERT_EQ(status, 0) << b.Console();
    gw.SetFlag(1);
    double** baseflow = b.Grid("baseflow");
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) baseflow[r][c] = 0;
    std::vector<double> rate(static_cast<std::size_t>(rows * cols) + 1, 0.0);
    double released = 0, given = 0;
    for (int step = 0; step < 4; ++step) {
        std::vector<double> before;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) before.push_back(b.Storage(r, c));
        b.Step();
        int i = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c, ++i) {
                // the soil leaves the water it gave in mm; it gave what the layer released before
                const double gave = baseflow[r][c];
                EXPECT_NEAR(gave, rate[static_cast<std::size_t>(i)] * 3600 * 1000, 1e-9) << step << " " << r << " " << c;
                EXPECT_NEAR(b.Storage(r, c) - before[static_cast<std::size_t>(i)],
                            -gave - b.Grid("directflow")[r][c] - b.Grid("interflow")[r][c], 1e-9)
                    << step << " " << r << " " << c;
                given += gave;
            }
        gw.StartStep(0, step + 1, 1, 1, 2020);
        gw.Substep();
        i = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c, ++i) {
                rate[static_cast<std::size_t>(i)] = baseflow[r][c];
                if (step < 3) released += baseflow[r][c] * 3600 * 1000;
            }
    }
    // what the layer released in the first three sub-steps, the columns gave in the last three
    EXPECT_GT(given, 0);
    EXPECT_NEAR(given, released, 1e-9 * std::fabs(released));
    gw.ReleaseTracerStatistics();
    gw.DeleteModule();
}

namespace {

// Soil columns of loam over the groundwater model: the top layer is the soil column, its table the
// soil's, its storage coefficient the one the soil leaves; one sub-step per model step of an hour.
struct Coupled {
    static constexpr int kRows = 3, kCols = 4, kLayers = 20;
    static constexpr double kCell = 100, kDt = 3600;
    std::string swiText;
    CellBasin b;  // 2 m columns
    std::unique_ptr<gwflowclass> gw;

    // layers: aquifer layers; kolmation between them; swi: the soil's surface water interaction; the
    // columns' soil and the aquifer's conductivity
    Coupled(int layers, double leakage, const std::string& swi = "0", const cellbasin::Soil& soil = cellbasin::kLoam,
            double k = 1e-5)
        : swiText(swi), b(kRows, kCols, kLayers, 0.1, soil) {
        for (const char* n : {"CellSizeX", "CellSizeY"}) b.Add(n, kCell);
        for (int l = 1; l <= layers; ++l) {
            const std::string s = std::to_string(l);
            b.Add("aquifer_thickness_" + s, 10);
            b.Add("gw_k_x_" + s, k);
            b.Add("gw_k_y_" + s, k);
            b.Add("gw_storage_coeff_" + s, l == 1 ? 0.1 : 1e-3);
            b.Add("gw_boundary_fix_h_" + s, -9999);
            b.Add("gw_boundary_fix_q_" + s, -9999);
        }
        if (layers > 1) b.Add("gw_kolmation_1", leakage);
    }
    // The table of every column at the top of layer `level`, hydrostatic above it.
    void Build(int level) {
        ASSERT_EQ(b.Make(cellbasin::SectionText(3, 60, "", swiText)), 0) << b.Console();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                const double* hgeo = b.Stack("geodetic_heads")[r][c];
                cellbasin::HydrostaticColumn(b, r, c, level, hgeo[level - 1]);
                b.Grid("groundwater_level")[r][c] = level;
            }
        const int layers = b.Grid("aquifer_thickness_2") ? 2 : 1;
        std::string text = "[groundwater_flow]\n1\n60\n2 method\n1\n1e-9\n1\n1\n0\n" + std::to_string(layers) +
                           " layers\n0 0\ncp.txt\n0\n";
        for (int l = 1; l <= layers; ++l) {
            const std::string s = std::to_string(l);
            text += "h" + s + "\n0\nx" + s + "\n0\ny" + s + "\n0\nb" + s + "\n0\n";
        }
        SubModelSettings s = b.s;
        s.ControlFile = b.dir.write("gw.ctl", text);
        int status = -1;
        gw = std::make_unique<gwflowclass>(status, s);
        ASSERT_EQ(status, 0) << b.Console();
        gw->SetSubStepCount(1);
        b.m->SetGroundwaterActive(true);
        std::vector<TracerInfo> none(1);
        gw->InitTracerStatistics(status, 0, &none, b.links.Entries(), b.links.Count());
        ASSERT_EQ(status, 0);
        b.m->InitTracerStatistics(status, 0, &none, b.links.Entries(), b.links.Count());
        ASSERT_EQ(status, 0) << b.Console();
        gw->SetFlag(1);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) b.Grid("baseflow")[r][c] = 0;
    }
    ~Coupled() {
        if (gw) {
            gw->ReleaseTracerStatistics();
            gw->DeleteModule();
        }
    }
    // One sub-step of the driver: the soil, then the groundwater.
    void Step(int step) {
        b.Step();
        gw->StartStep(0, step + 1, 1, 1, 2020);
        gw->Substep();
    }
    // Every column at field capacity above layer `level` and saturated from there down.
    void FieldCapacityAbove(int level) {
        const SoilTableEntry& soil = b.SoilOf();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                for (int j = 1; j <= kLayers; ++j)
                    b.Stack("theta")[r][c][j] =
                        j < level ? soil.ThetaFromSuction(j, 3.45) : soil.theta_sat[static_cast<std::size_t>(j)];
    }
    std::vector<double> Columns() {
        std::vector<double> w;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) w.push_back(b.Storage(r, c));
        return w;
    }
    // Sum of the groundwater's "baseflow" over the cells, m3 per sub-step.
    double Released() {
        double sum = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) sum += b.Grid("baseflow")[r][c] * kCell * kCell * kDt;
        return sum;
    }
};

}  // namespace

// A well of Q in the top layer, no leakage, no fixed heads: in every sub-step the top layer releases
// Q dt, and the columns give that water in their next sub-step, compared cell by cell with columns
// over an aquifer without the well; a well that empties the columns' drainable water leaves the rest
// in "unserved_baseflow".
TEST(GroundwaterWithSoil, WellWaterIsReleasedByTheTopLayerAndTakenFromTheColumnsInTheNextSubstep) {
    struct Case {
        const char* name;
        double Q;  // m3/s
        bool dry;  // the well cell's column runs out of drainable water
    };
    const std::vector<Case> cases = {
        // 18 and 108 mm an hour from the well cell's column, which can drain some 350 mm
        {"a well the columns serve", 0.05, false},
        {"a well that empties its column", 0.3, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        struct Run {
            std::unique_ptr<Coupled> m;
            std::vector<std::vector<double>> columns;  // per sub-step, the columns at its end
            std::vector<double> released, unserved;     // m3; mm summed over the cells
            std::vector<double> runoff;  // per sub-step, direct runoff and interflow of all columns, mm
        };
        Run runs[2];
        for (int well = 0; well < 2; ++well) {
            Run& run = runs[well];
            run.m = std::make_unique<Coupled>(1, 0.0);
            Coupled& m = *run.m;
            m.b.Add("unserved_baseflow", 0);
            if (well == 0) m.b.Grid("gw_boundary_fix_q_1")[2][3] = -k.Q / (Coupled::kCell * Coupled::kCell);
            m.Build(8);
            if (HasFatalFailure()) return;
            run.columns.push_back(m.Columns());
            for (int step = 0; step < 6; ++step) {
                m.Step(step);
                run.columns.push_back(m.Columns());
                run.released.push_back(m.Released());
                double out = 0, unserved = 0;
                for (int r = 1; r <= Coupled::kRows; ++r)
                    for (int c = 1; c <= Coupled::kCols; ++c) {
                        out += m.b.Grid("directflow")[r][c] + m.b.Grid("interflow")[r][c];
                        unserved += m.b.Grid("unserved_baseflow")[r][c];
                    }
                run.runoff.push_back(out);
                run.unserved.push_back(unserved);
            }
        }
        const double cells = Coupled::kRows * Coupled::kCols;
        const double area = Coupled::kCell * Coupled::kCell;
        const std::vector<double>& unserved = runs[0].unserved;
        for (std::size_t step = 0; step < runs[0].released.size(); ++step) {
            SCOPED_TRACE(step);
            EXPECT_NEAR(runs[0].released[step], k.Q * Coupled::kDt, 1e-9 * k.Q * Coupled::kDt);
            EXPECT_NEAR(runs[1].released[step], 0, 1e-9 * k.Q * Coupled::kDt);
            EXPECT_EQ(runs[1].unserved[step], 0);
            // nothing but the baseflow differs between the two basins' columns
            EXPECT_NEAR(runs[0].runoff[step], runs[1].runoff[step], 1e-9 * cells);
            if (step + 1 >= runs[0].released.size()) break;
            double lost = 0;  // mm, summed over the columns, in the next sub-step
            for (std::size_t i = 0; i < runs[0].columns[step].size(); ++i) {
                const double a = runs[0].columns[step + 2][i] - runs[0].columns[step + 1][i];
                const double b = runs[1].columns[step + 2][i] - runs[1].columns[step + 1][i];
                lost += b - a;
            }
            EXPECT_NEAR(lost + unserved[step + 1] - unserved[step], runs[0].released[step] / area * 1000, 1e-9 * cells);
        }
        EXPECT_EQ(unserved.back() > 0, k.dry) << unserved.back();
    }
}

// An imposed table ("GWTableExtern", a height in m) reaches the aquifer through the soil: in columns
// where no water moves, the top layer's head after the next groundwater sub-step is the imposed
// height; a cell without a value keeps the soil's own table.
TEST(GroundwaterWithSoil, ExternalTableReachesTheTopLayerThroughTheSoilsTable) {
    // no water moves in the columns or the aquifer within a step
    const cellbasin::Soil tight{"tight", 0.078, 0.43, 3.6, 1.56, 1e-20};
    Coupled m(1, 0.0, "0", tight, 1e-20);
    m.Build(8);
    if (HasFatalFailure()) return;
    CellBasin& b = m.b;
    // the soil's grid, which the coupling fills: no value anywhere but in the cells below
    double** imposed = b.Grid("GWTableExtern");
    ASSERT_NE(imposed, nullptr);
    for (int r = 1; r <= Coupled::kRows; ++r)
        for (int c = 1; c <= Coupled::kCols; ++c) imposed[r][c] = -9999;
    // columns at field capacity above the table, saturated below: the soil's table is where the
    // drainable water stands, at the top of layer 8
    m.FieldCapacityAbove(8);
    double** head = b.Grid("gw_head_1");
    ASSERT_NE(head, nullptr);
    double** distance = b.Grid("groundwater_distance");
    struct Cell {
        int r, c;
        double below;  // the imposed table below the soil's (m; -9999: no value)
    };
    const std::vector<Cell> cells = {
        {1, 1, 0.05},   // falling within layer 8
        {1, 2, 0.35},   // falling into layer 11
        {2, 2, -0.25},  // rising into layer 5
        {2, 3, 0.0},    // the soil's own height
        {3, 4, -9999},  // no value: the soil's table
    };
    for (int step = 0; step < 2; ++step) {
        std::vector<double> expect;
        for (const Cell& x : cells) {
            const double own = b.Stack("geodetic_heads")[x.r][x.c][0] + distance[x.r][x.c];
            imposed[x.r][x.c] = x.below == -9999 ? -9999 : own - x.below - 0.01 * step;
            expect.push_back(x.below == -9999 ? own : imposed[x.r][x.c]);
        }
        b.m->ApplyExternalGroundwaterTable(0);
        m.Step(step);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const Cell& x = cells[i];
            EXPECT_NEAR(head[x.r][x.c], expect[i], 1e-12) << "step " << step << " cell " << x.r << "," << x.c;
        }
    }
}

// Irrigation water pumped out of the columns at the start of the soil's step lowers their table, and
// the top layer's head follows it down in the next groundwater sub-step: in columns where no water
// moves, the head is the table the pumping left, below the table of a column that gave nothing by the
// water taken over the layers' drainable porosity.
TEST(GroundwaterWithSoil, TopLayerHeadFallsWithTheIrrigationWaterPumpedFromTheColumns) {
    const cellbasin::Soil tight{"tight", 0.078, 0.43, 3.6, 1.56, 1e-20};
    Coupled m(1, 0.0, "0", tight, 1e-20);
    m.Build(8);
    if (HasFatalFailure()) return;
    CellBasin& b = m.b;
    // columns at field capacity above the table, saturated from layer 8 (0.1 m layers) down
    m.FieldCapacityAbove(8);
    const SoilTableEntry& soil = b.SoilOf();
    const double fc = soil.ThetaFromSuction(8, 3.45), sat = soil.theta_sat[8];
    struct Cell {
        int r, c;
        double mm;  // pumped in the step
    };
    const double layer = 1000 * 0.1 * (sat - fc);  // drainable water of a layer, mm
    const std::vector<Cell> cells = {{1, 1, 0}, {1, 2, 0.5 * layer}, {2, 2, 1.5 * layer}, {3, 4, 3 * layer}};
    meteotest::TestGrid pumped(Coupled::kRows, Coupled::kCols, 0);
    for (const Cell& x : cells) pumped.get()[x.r][x.c] = x.mm;
    b.m->SetIrrigationWithdrawal(pumped.get());
    double** head = b.Grid("gw_head_1");
    ASSERT_NE(head, nullptr);
    const double top8 = b.Stack("geodetic_heads")[1][1][7];  // equal columns
    b.m->StartStep(0, 1, 1, 1, 2020);
    m.Step(0);
    for (const Cell& x : cells) {
        EXPECT_NEAR(head[x.r][x.c], top8 - x.mm / (1000 * (sat - fc)), 1e-9) << x.r << "," << x.c;
        EXPECT_NEAR(head[x.r][x.c], b.Stack("geodetic_heads")[x.r][x.c][0] + b.Grid("groundwater_distance")[x.r][x.c],
                    1e-12)
            << x.r << "," << x.c;
    }
}
