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
