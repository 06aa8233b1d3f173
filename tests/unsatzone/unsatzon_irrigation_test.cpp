// Irrigation from groundwater with the soil columns it comes from: the irrigation model adds to
// "precipitation" at most the column's computed "Max_Pumping" and at most a grid of that name from the
// control file (told with one WARNING; it never raises the computed limit, and a cell it leaves without
// a value keeps the computed one), and the start of the soil's step takes
// exactly that water out of the column, layer by layer from the groundwater layer down, a tracer's
// amount in the share of the water each layer gave (an evaporating tracer's concentration stays);
// surface-water irrigation leaves the columns alone. With the groundwater model on and off. Without
// it the baseflow the soil reports for a column that gave irrigation water is the column's own.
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

// The irrigation model on the basin's soil: its limit the columns' computed "Max_Pumping", its water
// from groundwater taken out of the columns at the start of the soil's step. Null when it fails.
std::unique_ptr<irrigationclass> ConnectedIrrigation(CellBasin& b) {
    b.m->ComputeMaxPumping();
    SubModelSettings s = b.s;
    s.ControlFile = b.dir.write("irr.ctl", "[general]\n1\n[irrigation]\n1 flow\n60 step\ngw.stat 0\nsw.stat 0\n");
    int status = -1;
    auto irrigation = std::make_unique<irrigationclass>(status, s);
    EXPECT_EQ(status, 0) << b.Console();
    if (status != 0) return nullptr;
    irrigation->SetMaxPumping(b.m->MaxPumpingGrid());
    b.m->SetIrrigationWithdrawal(irrigation->GroundwaterWithdrawal());
    return irrigation;
}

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
        // a tracer of other concentrations above the table than below it, and an evaporating one
        for (const char* g : {"concflux_tracer_1_input", "concflux_tracer_2_input"}) b.Add(g, 0);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) b.rain->get()[r][c] = 1;
        if (k.groundwaterModel)  // the top aquifer layer the soil's table belongs to
            for (const auto& [name, value] : {std::pair<const char*, double>{"aquifer_thickness_1", 10},
                                              {"gw_k_x_1", 1e-5}, {"gw_k_y_1", 1e-5}, {"gw_storage_coeff_1", 0.1},
                                              {"gw_boundary_fix_h_1", -9999}, {"gw_boundary_fix_q_1", -9999}})
                b.Add(name, value);
        if (k.groundwaterModel)  // the aquifer's tracer storages, which the soil binds when it is on
            for (const char* g :
                 {"concstor_tracer_1_layer_1_groundwater_flow", "concstor_tracer_2_layer_1_groundwater_flow"})
                b.Add(g, 0);
        ASSERT_EQ(b.Make(cellbasin::SectionText(3, 60)), 0) << b.Console();
        b.m->SetGroundwaterActive(k.groundwaterModel);
        std::vector<TracerInfo> tracers(3);
        for (int t = 1; t <= 2; ++t) {
            TracerInfo& x = tracers[static_cast<std::size_t>(t)];
            x.name = t == 1 ? "chl" : "deu";
            x.evaporating = t == 2;
            x.half_time = -9999;
            x.soilini = 0.5 * t;
            x.gwini = 2.0 * t;
            x.statext = "txt";
            x.gridext = "stk";
            x.path = b.dir.path() + "/";
        }
        int status = -1;
        b.m->InitTracerStatistics(status, 2, &tracers, b.links.Entries(), b.links.Count());
        ASSERT_EQ(status, 0) << b.Console();
        auto irrigation = ConnectedIrrigation(b);
        ASSERT_NE(irrigation, nullptr);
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
        double*** amount = b.m->Tracer(1)->storage;         // mass per layer
        double*** concentration = b.m->Tracer(2)->storage;  // evaporating: a concentration
        struct Before {
            std::vector<double> theta, amount, concentration;
            double pumpable, level, distance;
        };
        std::vector<Before> before;
        for (const Cell& x : kCells) {
            const double* t = theta[x.r][x.c];
            const double* m = amount[x.r][x.c];
            const double* k = concentration[x.r][x.c];
            before.push_back({std::vector<double>(t, t + 11), std::vector<double>(m, m + 11),
                              std::vector<double>(k, k + 11), maxPumping[x.r][x.c], level[x.r][x.c],
                              distance[x.r][x.c]});
        }

        irrigation->Step(0, 12, 2, 5, 2020);
        b.m->StartStep(0, 12, 2, 5, 2020);

        double** amounts = b.Grid("irrigation_amounts");
        for (std::size_t i = 0; i < std::size(kCells); ++i) {
            const Cell& x = kCells[i];
            const Before& was = before[i];
            SCOPED_TRACE(x.what);
            const double share = 1 - x.glacier;
            const double added = b.rain->get()[x.r][x.c] - 1;
            EXPECT_NEAR(added, x.code ? amounts[x.r][x.c] : 0.0, 1e-12);
            double given = 0, massGiven = 0, massLost = 0;
            for (int j = 1; j <= 10; ++j) {
                const auto J = static_cast<std::size_t>(j);
                const double water = 1000 * 0.1 * (was.theta[J] - theta[x.r][x.c][j]);
                given += water;
                // the water left a layer with that layer's concentration
                massGiven += water * was.amount[J] / (1000 * 0.1 * was.theta[J]);
                massLost += was.amount[J] - amount[x.r][x.c][j];
                EXPECT_EQ(concentration[x.r][x.c][j], was.concentration[J]) << "layer " << j;
            }
            EXPECT_NEAR(massLost, massGiven, 1e-9 * std::max(1.0, massGiven));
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
        irrigation->DeleteModule();
    }
}

// Without the groundwater model a column that gave irrigation water gave it at the start of the step:
// the baseflow of the subbasin is what its column drained in the sub-steps, to the last digit, as for
// a column that gave none. One cell per subbasin: subbasin 1 takes 1 mm an hour from groundwater,
// subbasin 2 none; both drain by the withdrawal of "QB-Red.Faktor" from a table in layer 6.
TEST(IrrigationFromGroundwater, WithoutTheGroundwaterModelTheBaseflowIsTheColumnsOwn) {
    constexpr int kSubSteps = 2;
    CellBasin b(1, 2, 10, 0.1, cellbasin::kLoam);
    std::vector<IrrigationTableEntry> table(2);
    table[0].code = 1;
    table[1] = OnSecondOfMay(1, 24);
    b.s.IrrigationTable = &table;
    double** codes = b.Add("irrigation_codes", 0).get();
    codes[1][1] = 1;
    std::string section = cellbasin::SectionText(3, 60);
    const std::string noBaseflow = "\n50 50\n0 0\n";
    section.replace(section.find(noBaseflow), noBaseflow.size(), "\n50 50\n2 2\n");
    ASSERT_EQ(b.Make(section), 0) << b.Console();
    b.m->SetGroundwaterActive(false);
    b.m->SetSubStepCount(kSubSteps);
    std::vector<TracerInfo> none(1);
    int status = -1;
    b.m->InitTracerStatistics(status, 0, &none, b.links.Entries(), b.links.Count());
    ASSERT_EQ(status, 0) << b.Console();
    for (int c = 1; c <= 2; ++c) {
        cellbasin::HydrostaticColumn(b, 1, c, 6, b.Stack("geodetic_heads")[1][c][5]);
        b.Grid("groundwater_level")[1][c] = 6;
    }
    auto irrigation = ConnectedIrrigation(b);
    ASSERT_NE(irrigation, nullptr);

    irrigation->Step(0, 12, 2, 5, 2020);
    EXPECT_NEAR(b.rain->get()[1][1], 1, 1e-12) << "the column gives 1 mm";
    b.m->StartStep(0, 12, 2, 5, 2020);
    std::vector<double> drained(3, 0.0);
    for (int k = 0; k < kSubSteps; ++k) {
        b.m->Substep(0, 12, 2, 5, 2020);
        for (int c = 1; c <= 2; ++c)
            drained[static_cast<std::size_t>(b.zones->get()[1][c])] += b.Grid("baseflow")[1][c];
    }
    b.m->FinishStep(0, 12, 2, 5, 2020);
    double** QBb = b.m->GetQBb();
    for (int z = 1; z <= 2; ++z) {
        EXPECT_GT(drained[static_cast<std::size_t>(z)], 0) << "subbasin " << z;
        EXPECT_NEAR(QBb[0][z], drained[static_cast<std::size_t>(z)], 1e-12) << "subbasin " << z;
    }
    irrigation->DeleteModule();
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
