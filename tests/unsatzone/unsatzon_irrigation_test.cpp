// Irrigation from groundwater with the soil columns it comes from: the irrigation model adds to
// "precipitation" at most the column's computed "Max_Pumping" and at most a grid of that name from the
// control file (told with one WARNING; it never raises the computed limit, and a cell it leaves without
// a value keeps the computed one), and the start of the soil's step takes exactly that water out of the
// column, layer by layer from the groundwater layer down; surface-water irrigation leaves the columns
// alone. With the groundwater model on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/unsatzone/cell_basin.h"
#include "unsatzone/unsatzon_exchange.h"
#include "vegetation/irrigate.h"

using cellbasin::CellBasin;

namespace {

IrrigationTableEntry OnSecondOfMay(int origin, double mmPerDay) {
    IrrigationTableEntry e;
    e.method = 1;
    e.origin = origin;
    e.tabcnt = 1;
    e.month = {0, 5};
    e.day = {0, 2};
    e.amount = {0, mmPerDay};
    return e;
}

// The cells of a 3 x 4 basin of 1 m loam columns (ten 0.1 m layers), with their irrigation type and
// glacier fraction; the other cells are not irrigated.
struct Cell {
    const char* what;
    int r, c;
    int code;  // 1: 2 mm per hour from groundwater; 2: the same from surface water; 3: far more than a
               // column holds, from groundwater
    double glacier;
};
const Cell kCells[] = {
    {"a small amount from groundwater", 1, 1, 1, 0},
    {"a small amount on a half glacierized cell: the column stands for the glacier-free half", 1, 2, 1, 0.5},
    {"more than the column holds: all it holds above field capacity", 1, 3, 3, 0},
    {"no irrigation", 1, 4, 0, 0},
    {"surface water: the column gives nothing", 2, 1, 2, 0},
    {"more than a half glacierized column holds", 2, 2, 3, 0.5},
    {"a glacier cell: no column to pump from", 2, 3, 1, 1},
};

}  // namespace

TEST(IrrigationFromGroundwater, ColumnsGiveExactlyTheWaterAddedToPrecipitationUpToTheirMaxPumping) {
    struct Case {
        const char* what;
        bool groundwaterModel;
        std::optional<double> userGrid;  // a grid "Max_Pumping" (mm) read before the soil's own
    };
    constexpr double kNoValue = -9999;
    const Case cases[] = {
        {"without the groundwater model", false, std::nullopt},
        {"without the groundwater model, beside a larger grid of the control file", false, 1e6},
        {"with the groundwater model", true, std::nullopt},
        {"with the groundwater model, beside a larger grid of the control file", true, 1e6},
        {"beside a smaller grid of the control file, which caps every cell", false, 0.5},
        {"beside a grid of the control file of 0: nothing from groundwater", true, 0.0},
        {"beside a grid of the control file without values: the computed limit alone", false, kNoValue},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CellBasin b(3, 4, 10, 0.1, cellbasin::kLoam);
        std::vector<IrrigationTableEntry> table(4);
        table[0].code = 3;
        table[1] = OnSecondOfMay(1, 48);
        table[2] = OnSecondOfMay(2, 48);
        table[3] = OnSecondOfMay(1, 1e5);
        b.s.IrrigationTable = &table;
        double** codes = b.Add("irrigation_codes", 0).get();
        double** glacier = b.Add("ice_firn", 0).get();
        for (const Cell& x : kCells) {
            codes[x.r][x.c] = x.code;
            glacier[x.r][x.c] = x.glacier;
        }
        if (k.userGrid) b.Add("Max_Pumping", *k.userGrid);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) b.rain->get()[r][c] = 1;
        if (k.groundwaterModel)  // the top aquifer layer the soil's table belongs to
            for (const auto& [name, value] : {std::pair<const char*, double>{"aquifer_thickness_1", 10},
                                              {"gw_k_x_1", 1e-5}, {"gw_k_y_1", 1e-5}, {"gw_storage_coeff_1", 0.1},
                                              {"gw_boundary_fix_h_1", -9999}, {"gw_boundary_fix_q_1", -9999}})
                b.Add(name, value);
        ASSERT_EQ(b.Make(cellbasin::SectionText(3, 60)), 0) << b.Console();
        b.m->SetGroundwaterActive(k.groundwaterModel);
        std::vector<TracerInfo> none(1);
        int status = -1;
        b.m->InitTracerStatistics(status, 0, &none, b.links.Entries(), b.links.Count());
        ASSERT_EQ(status, 0) << b.Console();
        b.m->ComputeMaxPumping();

        SubModelSettings s = b.s;
        s.ControlFile = b.dir.write("irr.ctl", "[general]\n1\n[irrigation]\n1 flow\n60 step\ngw.stat 0\nsw.stat 0\n");
        irrigationclass irrigation(status, s);
        ASSERT_EQ(status, 0) << b.Console();
        irrigation.SetMaxPumping(b.m->MaxPumpingGrid());
        b.m->SetIrrigationWithdrawal(irrigation.GroundwaterWithdrawal());
        const std::string warning =
            "the grid \"Max_Pumping\" of the control file is used as an upper limit beside the computed one";
        const std::string console = b.Console();
        EXPECT_EQ(console.find(warning) != std::string::npos, k.userGrid.has_value()) << console;
        EXPECT_EQ(console.find(warning), console.rfind(warning)) << "one WARNING";

        double** maxPumping = b.m->MaxPumpingGrid();
        double** level = b.Grid("groundwater_level");
        double** distance = b.Grid("groundwater_distance");
        double*** theta = b.Stack("theta");
        const SoilTableEntry& soil = b.SoilOf();
        struct Before {
            std::vector<double> theta;
            double pumpable, level, distance;
        };
        std::vector<Before> before;
        for (const Cell& x : kCells) {
            const double* t = theta[x.r][x.c];
            before.push_back({std::vector<double>(t, t + 11), maxPumping[x.r][x.c], level[x.r][x.c],
                              distance[x.r][x.c]});
        }

        irrigation.Step(0, 12, 2, 5, 2020);
        b.m->StartStep(0, 12, 2, 5, 2020);

        double** amounts = b.Grid("irrigation_amounts");
        for (std::size_t i = 0; i < std::size(kCells); ++i) {
            const Cell& x = kCells[i];
            const Before& was = before[i];
            SCOPED_TRACE(x.what);
            const double share = 1 - x.glacier;
            const double added = b.rain->get()[x.r][x.c] - 1;
            EXPECT_NEAR(added, x.code ? amounts[x.r][x.c] : 0.0, 1e-12);
            double given = 0;
            for (int j = 1; j <= 10; ++j) given += 1000 * 0.1 * (was.theta[static_cast<std::size_t>(j)] - theta[x.r][x.c][j]);
            if (x.code == 2 || x.code == 0) {
                EXPECT_EQ(given, 0);
                EXPECT_EQ(level[x.r][x.c], was.level);
                EXPECT_EQ(distance[x.r][x.c], was.distance);
                if (x.code == 2) {
                    EXPECT_NEAR(added, 2, 1e-12);
                }
                continue;
            }
            // never more than the column's own limit, whatever the control file holds, nor than the
            // control file's grid where it holds a value
            const double user = k.userGrid && *k.userGrid != kNoValue ? *k.userGrid : 1e300;
            EXPECT_LE(added, was.pumpable + 1e-9);
            EXPECT_NEAR(added, std::min({x.code == 1 ? 2.0 : 1e5 / 24, was.pumpable, user}), 1e-9);
            EXPECT_NEAR(given * share, added, 1e-9);
            if (x.glacier == 1 || user == 0) {
                EXPECT_EQ(added, 0);
                continue;
            }
            EXPECT_GT(added, 0);
            const int g = static_cast<int>(was.level);
            for (int j = 1; j <= 10; ++j) {
                const double t = theta[x.r][x.c][j], t0 = was.theta[static_cast<std::size_t>(j)];
                if (j < g || j == 10) {
                    EXPECT_EQ(t, t0) << "layer " << j;  // above the table and the last layer: untouched
                } else {
                    EXPECT_GE(t, std::min(t0, teval::unsatzone::FieldCapacity(soil, j)) - 1e-15) << "layer " << j;
                }
            }
            // from the top down: a layer gives only once every layer above it (from the table) is at
            // field capacity
            bool drained = true;
            for (int j = g; j < 10; ++j) {
                const bool gave = theta[x.r][x.c][j] < was.theta[static_cast<std::size_t>(j)];
                if (gave) {
                    EXPECT_TRUE(drained) << "layer " << j;
                }
                drained = drained && theta[x.r][x.c][j] <= teval::unsatzone::FieldCapacity(soil, j) + 1e-15;
            }
            EXPECT_GE(level[x.r][x.c], was.level);
            EXPECT_LT(distance[x.r][x.c], was.distance);
        }
        irrigation.DeleteModule();
    }
}

TEST(IrrigationThroughTheSoilsSteps, MethodThreeGoesOnWithTheAmountItStarted) {
    // hourly method 3 from surface water on every cell, the columns drier than the lower threshold (a
    // suction of 0.05 m) and far below the upper one (0.01 m): the soil's steps between the irrigation's
    // leave "irrigation_amounts" as the water applied, and the irrigation goes on with the amount of its
    // first step, a 24th of the deficit then, while the moisture rises
    CellBasin b(3, 4, 10, 0.1, cellbasin::kLoam);
    std::vector<IrrigationTableEntry> table(2);
    table[0].code = 1;
    table[1].method = 3;
    table[1].origin = 2;
    table[1].psi_dry = 0.05;
    table[1].psi_wet = 0.01;
    b.s.IrrigationTable = &table;
    b.Add("irrigation_codes", 1);
    ASSERT_EQ(b.Make(cellbasin::SectionText(3, 60)), 0) << b.Console();
    std::vector<TracerInfo> none(1);
    int status = -1;
    b.m->InitTracerStatistics(status, 0, &none, b.links.Entries(), b.links.Count());
    ASSERT_EQ(status, 0) << b.Console();
    SubModelSettings s = b.s;
    s.ControlFile = b.dir.write("irr.ctl", "[general]\n1\n[irrigation]\n1 flow\n60 step\ngw.stat 0\nsw.stat 0\n");
    irrigationclass irrigation(status, s);
    ASSERT_EQ(status, 0) << b.Console();
    double** amounts = b.Grid("irrigation_amounts");
    double** moisture = b.Grid("SB_1_grid");
    const double first = (b.Grid("SBHIGH_grid")[2][2] - moisture[2][2]) * 0.25 * 1000 / 24;
    ASSERT_LT(moisture[2][2], b.Grid("SBLOW_grid")[2][2]);
    double before = moisture[2][2];
    for (int hour = 12; hour < 15; ++hour) {
        SCOPED_TRACE(hour);
        irrigation.Step(0, hour, 2, 5, 2020);
        EXPECT_NEAR(amounts[2][2], first, 1e-12);
        b.m->StartStep(0, hour, 2, 5, 2020);
        b.m->Substep(0, hour, 2, 5, 2020);
        b.m->FinishStep(0, hour, 2, 5, 2020);
        EXPECT_NEAR(amounts[2][2], first, 1e-12);
        EXPECT_GT(moisture[2][2], before);
        EXPECT_LT(moisture[2][2], b.Grid("SBHIGH_grid")[2][2]);
        before = moisture[2][2];
    }
    irrigation.DeleteModule();
}
