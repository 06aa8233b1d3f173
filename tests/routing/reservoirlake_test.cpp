// A lake's cells and level-volume table, the exchange between its volume and its cells' ponding
// water, the outflow through the channel to another lake and the water balance of its steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <string>
#include <vector>

#include "framework/controlfile.h"
#include "tests/routing/reservoir_fixture.h"

using reservoirtest::Lake;

namespace {
const char* kDefinition = " 1 file = lake.txt V0 = 20000 C0 = 1 0 0 0 0 0 0 0 0";

// The volume of the square lake at level L, summed over its cells.
double SquareVolume(double L) {
    double v = 0;
    for (double z : {400.0, 400.5, 401.0, 401.0}) v += 100 * 100 * std::max(0.0, L - z);
    return v;
}

void ReadRules(Lake& l, SP_class& r, const std::string& rules) {
    ControlFileReader f;
    ASSERT_TRUE(f.Open(l.dir.write("rules.ctl", "[abstraction_rule_reservoir_1]\n" + rules)));
    r.ReadRules(f);
}

// The lake of one cell at 411 m with room up to 413 m, joined to lake 2 at level target by a channel
// of 5 m width, 1000 m length and roughness 30 with its bottom at the given level.
struct ConnectedLake {
    double target, dv = 0, area = 0;
    ReservoirMap map;
    std::unique_ptr<SP_class> r;
    ConnectedLake(Lake& l, const std::string& definition, double bottom, double targetLevel) : target(targetLevel) {
        l.lakeCodes.get()[1][1] = 1;
        l.elevation.get()[1][1] = 411;
        l.maxPonding.get()[1][1] = 2000;
        r = l.Make(definition);
        ReadRules(l, *r,
                  "0\nHydraulicConnection {\n TargetReservoir = 2; ChannelWidth = 5; ChannelBottom = " +
                      std::to_string(bottom) + ";\n ChannelLength = 1000; RoughnessCoeff = 30 }\n");
        map.emplace(2, ReservoirLink{&target, &dv, &area});
        r->RegisterReservoir(map);
        r->ResolveConnectionTarget();
    }
};

// The reservoir's only rule: a channel (the values after TargetReservoir) to reservoir 2 of the map.
void ConnectToReservoir2(Lake& l, SP_class& r, const std::string& channel, ReservoirMap& map) {
    ReadRules(l, r, "0\nHydraulicConnection {\n TargetReservoir = 2; " + channel + " }\n");
    r.RegisterReservoir(map);
    r.ResolveConnectionTarget();
}
}  // namespace

TEST(LakeTable, LevelsAndVolumesOfTheSquareLake) {
    Lake l;
    l.SquareLake();
    auto r = l.Make(kDefinition);
    const WaterlevelVolumeTable& t = r->Table();
    ASSERT_EQ(t.Count(), 201);
    EXPECT_DOUBLE_EQ(t.level[0], 402);
    EXPECT_EQ(t.level[200], 400);
    for (int e = 0; e < t.Count(); ++e) {
        SCOPED_TRACE(e);
        const double L = t.level[static_cast<std::size_t>(e)];
        EXPECT_NEAR(t.volume[static_cast<std::size_t>(e)], SquareVolume(L), 1e-12 * std::max(1.0, SquareVolume(L)));
    }
    EXPECT_NEAR(r->LevelFromVolume(12000), 400.85, 1e-12 * 400);
    EXPECT_NEAR(r->VolumeFromLevel(401.5), 35000, 1e-12 * 35000);
    // above the top along the first segment
    EXPECT_NEAR(r->LevelFromVolume(60000), 402.125, 1e-12 * 400);
    EXPECT_EQ(r->LevelFromVolume(0), 400);
    const std::string file = testsupport::ReadFile(l.dir.file("W_V_Table_01.dat"));
    EXPECT_EQ(file.rfind("waterlevel-volume-table lake 1\nLevel[m a.s.l.]\tVolume[m^3]\n402\t55000\n401.99\t54600\n", 0),
              0u) << file.substr(0, 200);
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 203) << file.substr(0, 200);
    EXPECT_NE(file.find("\n400\t0\n"), std::string::npos);
}

TEST(LakeTable, EntriesByDepthRange) {
    struct Case {
        double depth;
        int entries;
    };
    for (const Case& c : std::vector<Case>{{2.5, 251}, {10, 701}, {20, 1021}, {3.999, 400}, {0.005, 2}}) {
        SCOPED_TRACE(c.depth);
        Lake l(1, 1);
        l.lakeCodes.get()[1][1] = 1;
        l.maxPonding.get()[1][1] = c.depth * 1000;
        auto r = l.Make(" 1 file = lake.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0");
        EXPECT_EQ(r->Table().Count(), c.entries);
        EXPECT_EQ(r->Table().level.back(), 400);
        EXPECT_EQ(r->Table().volume.back(), 0);
    }
}

TEST(LakeTable, ALakeWithoutDepthGivesItsUpperEntry) {
    Lake l(1, 1);
    l.lakeCodes.get()[1][1] = 1;
    auto r = l.Make(" 1 file = lake.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0");
    ASSERT_EQ(r->Table().Count(), 2);
    EXPECT_EQ(r->LevelFromVolume(0), 400);
    EXPECT_EQ(r->LevelFromVolume(10), 400);
    EXPECT_EQ(r->VolumeFromLevel(400), 0);
}

TEST(LakeTable, Refusals) {
    struct Case {
        const char* name;
        void (*edit)(Lake&);
        int code;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {"tops that differ", [](Lake& l) { l.maxPonding.get()[2][2] -= 20; }, 213,
              "Error in initialization for lake 1.All Cells for a lake must have the same Altitude value for DEM + "
              "MAXPOND\nValue at row 2, col 2 is 401\nbut first value of dhm for this lake was 402\n"},
             {"a cell in another subbasin", [](Lake& l) { l.zones.get()[2][1] = 6; }, 224,
              " Lake 1 must be located completely within subbasin 5."},
             {"V0 above the lake's top",
              [](Lake& l) {
                  // the top at 401.0625 m holds 17500 m3
                  for (int r = 1; r <= 2; ++r)
                      for (int c = 1; c <= 2; ++c)
                          l.maxPonding.get()[r][c] = (401.0625 - l.elevation.get()[r][c]) * 1000;
              },
              35,
              "for reservoir 1: \"V0 =\" 20000 m3 lies above 17500 m3, the volume of the lake at its top (401.062 m "
              "a.s.l.)"},
             {"a pond top below the lake's bottom",
              [](Lake& l) {
                  for (int r = 1; r <= 2; ++r)
                      for (int c = 1; c <= 2; ++c) l.maxPonding.get()[r][c] = (399 - l.elevation.get()[r][c]) * 1000;
              },
              213,
              "Error in initialization for lake 1: the top of its ponds, 399 m a.s.l. (DEM + MAXPOND), lies below its "
              "bottom: at row 1, col 1 the ground lies at 400 m a.s.l. and max_ponding_storage is -1000 mm"},
             {"no lake cell",
              [](Lake& l) {
                  l.lakeCodes.get()[1][1] = l.lakeCodes.get()[1][2] = l.lakeCodes.get()[2][1] =
                      l.lakeCodes.get()[2][2] = 3;
              },
              103, "reservoir 1 of routing description TG 5 has no cell in the grid \"lake_codes\""},
         }) {
        SCOPED_TRACE(c.name);
        Lake l;
        l.SquareLake();
        c.edit(l);
        EXPECT_MODEL_ERROR(l.Make(kDefinition), c.code);
        EXPECT_NE(l.Console().find(c.message), std::string::npos) << l.Console();
        EXPECT_NE(l.cs.CloseAndRead().find("level=\"0\""), std::string::npos) << "a FATAL entry";
    }
    // a top within 1 cm is the same top; a cell outside the zone grid is no lake cell
    Lake l;
    l.SquareLake();
    l.maxPonding.get()[2][2] -= 9;
    l.zones.get()[1][2] = -9999;
    auto r = l.Make(kDefinition);
    EXPECT_EQ(r->Table().level.back(), 400);

    Lake w;
    w.SquareLake();
    auto t = std::make_unique<SP_class>();
    t->SetModelParams(w.s);
    t->BindLakeGrids(w.Grids());
    t->ReadDefinition(1, kDefinition);
    EXPECT_MODEL_ERROR(t->InitLake(w.dir.path() + "/missing"), 225);
    EXPECT_NE(w.Console().find("error opening W_V_Table_01.dat for writing the waterlevel-volume-relation to disk."),
              std::string::npos);
}

// The top's volume as a user copies it from the level-volume table's file is no volume above the top;
// what is refused is printed with all its digits.
TEST(LakeTable, AStartVolumeAtTheTop) {
    struct Case {
        const char* V0;
        int code;
        const char* message;
    };
    // the square lake holds 55000 m3 at its top, 402 m
    for (const Case& c : std::vector<Case>{
             {"55000", 0, ""},
             {"55000.0000275", 0, ""},
             {"55000.0001", 35,
              "for reservoir 1: \"V0 =\" 55000.000099999997 m3 lies above 55000 m3, the volume of the lake at its "
              "top (402 m a.s.l.)"},
         }) {
        SCOPED_TRACE(c.V0);
        Lake l;
        l.SquareLake();
        const std::string definition = std::string(" 1 file = lake.txt V0 = ") + c.V0 + " C0 = 0 0 0 0 0 0 0 0 0";
        if (c.code == 0) {
            auto r = l.Make(definition);
            EXPECT_EQ(r->Table().volume[0], 55000);
            EXPECT_EQ(r->Volume(), std::strtod(c.V0, nullptr));
        } else {
            EXPECT_MODEL_ERROR(l.Make(definition), c.code);
            EXPECT_NE(l.Console().find(c.message), std::string::npos) << l.Console();
        }
    }
}

TEST(LakeCells, LevelOntoTheCellsAndBack) {
    Lake l;
    l.SetTracers(1);
    l.SquareLake();
    auto r = l.Make(kDefinition);
    // 20000 m3: level 401 + 1/3 m... every cell below it is wet
    EXPECT_NEAR(r->Level(), r->LevelFromVolume(20000), 1e-12);
    double** p = l.ponding.get();
    double** c = l.tracerGrids[1]->get();
    EXPECT_NEAR(p[1][1], (r->Level() - 400) * 1000, 1e-9);
    EXPECT_NEAR(p[2][2], (r->Level() - 401) * 1000, 1e-9);
    EXPECT_EQ(c[2][2], 1);
    // a level below two cells leaves them dry, without concentration
    EXPECT_EQ(r->SetLakeLevel(3000), 1);
    EXPECT_NEAR(p[1][1], 300, 1e-9);
    EXPECT_EQ(p[1][2], 0);
    EXPECT_EQ(p[2][1], 0);
    EXPECT_EQ(c[2][1], 0);
    // the cells give the volume and the volume-weighted concentration back
    p[1][2] = 200;
    c[1][1] = 1;
    c[1][2] = 4;
    std::vector<double> s(2, 0.0);
    EXPECT_EQ(r->SumLakeCells(s), 2);
    EXPECT_NEAR(s[0], 5000, 1e-9);
    EXPECT_NEAR(s[1], (3000 * 1 + 2000 * 4) / 5000.0, 1e-12);
    r->CollectLakeCells();
    EXPECT_NEAR(r->Volume(), 5000, 1e-9);
    EXPECT_NEAR(r->Concentration(1), 2.2, 1e-12);
}

TEST(LakeCells, WithLakesOffNothingIsALake) {
    Lake l;
    l.s.lakeModel = 0;
    l.SquareLake();
    auto r = l.Make(kDefinition);
    EXPECT_EQ(r->Table().Count(), 0);
    EXPECT_EQ(r->LevelFromVolume(20000), 0);
    EXPECT_EQ(r->VolumeFromLevel(401), 0);
    EXPECT_EQ(r->SetLakeLevel(20000), 0);
    EXPECT_EQ(l.ponding.get()[1][1], 0);
}

TEST(LakeConnection, FlowToTheLowerLakeInSubSteps) {
    struct Case {
        const char* name;
        double cellsize, own, target;
        double outflow;  // m3/s, mean of the step
    };
    // one cell at 411 m with room up to 413 m; channel bottom 412.0
    for (const Case& c : std::vector<Case>{
             // a small lake stops at the bottom within the first sub-step: what lay above it leaves
             {"a small lake stops at the bottom", 1, 412.3, 411.8, 0.3 / 3600},
             // a large lake's level falls little within the hour: the flow stays within 1 % of the first sub-step's
             {"a large lake keeps nearly the channel's flow", 1000, 412.3, 411.8, 0.323873411438},
             {"reversed levels bring water back", 1000, 411.8, 412.3, -0.323873411438},
             {"both below the bottom", 1000, 411.9, 411.5, 0},
         }) {
        SCOPED_TRACE(c.name);
        Lake l(1, 1, c.cellsize);
        const double a = c.cellsize * c.cellsize;
        const double V0 = (c.own - 411) * a;
        ConnectedLake lake(l, " 1 file = lake.txt V0 = " + std::to_string(V0) + " C0 = 0 0 0 0 0 0 0 0 0", 412.0,
                           c.target);
        SP_class* r = lake.r.get();
        const std::vector<std::vector<double>> routed(1, std::vector<double>(3, 0.0));
        r->WaterBalance(nullptr, routed, {0.0}, nullptr, 60, 0, 0, 2023, 7, 19, 1, 0);
        EXPECT_NEAR(r->Outflow(), c.outflow, c.cellsize == 1 ? 1e-15 : 0.01 * std::fabs(c.outflow));
        EXPECT_LE(std::fabs(r->Outflow()), std::fabs(c.outflow) * (1 + 1e-11)) << std::setprecision(17) << r->Outflow();
        EXPECT_NEAR(r->Volume(), V0 - r->Outflow() * 3600, 1e-9 * std::max(1.0, V0));
        EXPECT_NEAR(r->BalanceM3(kErr), 0, 1e-9 * V0);
        if (c.cellsize == 1) { EXPECT_NEAR(r->Level(), 412.0, 1e-12); }
    }
    // a target no description defines
    Lake l(1, 1);
    l.lakeCodes.get()[1][1] = 1;
    auto r = l.Make(" 1 file = lake.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0");
    ReadRules(l, *r,
              "0\nHydraulicConnection { TargetReservoir = 7; ChannelWidth = 5; ChannelBottom = 1; ChannelLength = 10; "
              "RoughnessCoeff = 30 }\n");
    ReservoirMap map;
    r->RegisterReservoir(map);
    EXPECT_MODEL_ERROR(r->ResolveConnectionTarget(), 29);
    EXPECT_NE(l.Console().find("reading HydraulicConnection parameters for SP 1: TargetReservoir 7 is defined by no "
                               "routing description"),
              std::string::npos);
}

// The channel's sub-steps cover the whole step too, also when dTmin does not divide it or is longer
// than the step: the abstraction takes its rate over the whole step and the volume changes by what
// came in less what left.
TEST(LakeConnection, SubStepsCoverTheStep) {
    for (const char* dTmin : {"600", "1300", "3601"}) {
        SCOPED_TRACE(dTmin);
        Lake l(1, 1, 1000);
        ConnectedLake lake(l, std::string(" 1 file = lake.txt V0 = 1.3e6 C0 = 0 0 0 0 0 0 0 0 0 dTmin = ") + dTmin,
                           412.0, 411.8);
        SP_class* r = lake.r.get();
        auto al = l.FedAbstraction("2\n0 0.5\n1e9 0.5\n");
        AbstractionList fed{al.get()};
        const std::vector<std::vector<double>> routed(1, std::vector<double>(3, 0.0));
        r->WaterBalance(nullptr, routed, {1.0}, &fed, 60, 0, 0, 2023, 7, 19, 1, 0);
        EXPECT_NEAR(al->Rate(), 0.5, 1e-12);
        // the level of the large lake moves little: about the channel's flow at 412.3 m
        EXPECT_NEAR(r->Outflow(), 0.323873411438, 0.03 * 0.323873411438);
        EXPECT_NEAR(r->Volume() - 1.3e6, (1 - r->Outflow() - 0.5) * 3600, 1e-6);
        EXPECT_NEAR(r->BalanceM3(kErr), 0, 1e-6);
    }
}

// The channel's flow follows the level at a sub-step's start: at a level far above its bottom it can
// drain many times what the lake holds in one sub-step. The lake stops at the bottom also when the
// step starts there (where the step before left it), and water the lake does not have never comes
// back from the target as a negative outflow in the sub-steps after.
TEST(LakeConnection, NoNegativeOutflowFromWhatTheLakeDoesNotHold) {
    struct Case {
        const char* name;
        double cellsize, inflow, abstraction;  // m, m3/s, m3/s
    };
    for (const Case& c : std::vector<Case>{
             {"an inflow the channel carries", 100, 1, 0},
             {"a flood that raises a small lake 100 m in a sub-step", 10, 33.4, 0},
             {"a flood of 1e9 m3/s", 100, 1e9, 0},
             {"an abstraction that takes all the lake holds", 10, 0, 50},
         }) {
        SCOPED_TRACE(c.name);
        Lake l(1, 1, c.cellsize);
        l.SetTracers(0);
        const double V0 = 1 * c.cellsize * c.cellsize;  // at the channel's bottom, 412 m
        ConnectedLake lake(l, " 1 file = lake.txt V0 = " + std::to_string(V0) + " dTmin = 300 C0 = 0 0 0 0 0 0 0 0 0",
                           412.0, 300.0);
        SP_class* r = lake.r.get();
        auto al =
            l.FedAbstraction("2\n0 " + std::to_string(c.abstraction) + "\n1e9 " + std::to_string(c.abstraction) + "\n");
        AbstractionList fed{al.get()};
        const std::vector<std::vector<double>> routed(1, std::vector<double>(3, 0.0));
        r->WaterBalance(nullptr, routed, {c.inflow}, &fed, 60, 0, 0, 2023, 7, 19, 1, 0);
        EXPECT_GE(r->Outflow(), 0);
        EXPECT_LE(r->Outflow(), c.inflow * (1 + 1e-12));
        // what stands below the bottom leaves only by the abstraction
        if (c.abstraction == 0) {
            EXPECT_GE(r->Volume(), V0 * (1 - 1e-9));
        }
        EXPECT_GE(r->Volume(), 0);
        EXPECT_NEAR(r->BalanceM3(kErr), 0, 1e-9 * std::max(V0, c.inflow * 3600));
    }
}

TEST(LakeConnection, WithoutItsLakeAReservoirPassesItsInflowOn) {
    // lakes off (routing-only, spin-up, the lake model off): the reservoir has no level to drain by;
    // it hands on what comes in, keeps its volume and balances step by step
    for (const double qin : {0.0, 0.7, 25.0}) {
        SCOPED_TRACE(qin);
        Lake l(1, 1);
        l.s.lakeModel = 0;
        l.lakeCodes.get()[1][1] = 1;
        auto r = l.Make(" 1 file = lake.txt V0 = 5000 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 300");
        double targetLevel = 0, dv = 0, area = 0;
        ReservoirMap map{{2, ReservoirLink{&targetLevel, &dv, &area}}};
        ConnectToReservoir2(l, *r, "ChannelWidth = 5; ChannelBottom = 412.0; ChannelLength = 1000; RoughnessCoeff = 30",
                            map);
        const std::vector<std::vector<double>> routed(1, std::vector<double>(3, 0.0));
        for (int h = 0; h < 3; ++h) {
            r->WaterBalance(nullptr, routed, {qin}, nullptr, 60, 0, 0, 2023, 7, 19, h, 0);
            EXPECT_NEAR(r->Outflow(), qin, 1e-12 * std::max(1.0, qin));
            EXPECT_NEAR(r->Volume(), 5000, 1e-9);
            EXPECT_NEAR(r->BalanceM3(kQout), r->BalanceM3(kQin), 1e-9);
        }
    }
}

namespace {
// An abstraction fed by the reservoir (mode 8): 0.5 m3/s at 55000 m3, linear in the volume.
std::unique_ptr<AL_class> FedAbstraction(Lake& l) { return l.FedAbstraction("2\n0 0\n55000 0.5\n"); }

struct StepInput {
    double q, rain, evaporation;  // m3/s, mm, mm
};
StepInput InputOf(int t) {
    return {1 + 0.5 * std::sin(t / 10.0), t % 7 == 0 ? 4.0 : 0.0, 0.3 + 0.1 * std::cos(t / 5.0)};
}
}  // namespace

TEST(ReservoirBalance, LakeWithRainEvaporationAbstractionsAndIrrigation) {
    Lake l;
    l.SetTracers(1, 0.99);
    l.SquareLake();
    auto r = l.Make(" 1 file = lake.txt V0 = 20000 dTmin = 600 C0 = 1 0 0 0 0 0 0 0 0");
    ReadRules(l, *r, "2\n0 0\n55000 2\n");
    auto abstraction = FedAbstraction(l);
    AbstractionList fed{abstraction.get()};
    std::vector<std::vector<double>> routed(2, std::vector<double>(3, 0.0));
    routed[1][1] = 2;  // concentration of the inflow at the description's subbasin
    double** p = l.ponding.get();
    double abstracted = 0;
    for (int t = 1; t <= 200; ++t) {
        SCOPED_TRACE(t);
        const StepInput in = InputOf(t);
        // the vertical models: rain and evaporation on the wet cells, never below a dry cell
        for (int i = 1; i <= 2; ++i)
            for (int j = 1; j <= 2; ++j) {
                l.precOnLakes.get()[i][j] = in.rain;
                l.evaporation.get()[i][j] = 0;
                if (!(p[i][j] > 0)) continue;
                // a cell the vertical step dries completely leaves the lake's cells uncounted
                const double e = std::min(in.evaporation, 0.5 * (p[i][j] + in.rain));
                l.evaporation.get()[i][j] = e;
                p[i][j] += in.rain - e;
            }
        const int hour = (t - 1) % 24 + 1;
        r->WaterBalance(nullptr, routed, {in.q, 2.0}, &fed, 60, 100, 50, 2023, 7, 1 + (t - 1) / 24, hour, 0);
        EXPECT_LE(std::fabs(r->BalanceM3(kErr)), 1e-12 * r->Volume());
        EXPECT_GE(r->Outflow(), 0);
        EXPECT_GE(fed[0]->Rate(), 0);
        // one level over all cells holds the volume
        std::vector<double> cells(2, 0.0);
        r->SumLakeCells(cells);
        EXPECT_NEAR(cells[0], r->Volume(), 1e-9 * r->Volume());
        EXPECT_NEAR(r->BalanceMm(kQin), r->BalanceM3(kQin) / r->WetArea() * 1000, 1e-9);
        abstracted += fed[0]->Rate() * 3600;
    }
    EXPECT_GT(abstracted, 0);
}

TEST(ReservoirBalance, ReservoirVolumeAndTracerMassWithDecay) {
    Lake l;
    l.s.lakeModel = 0;
    const double decay = 0.99;
    l.SetTracers(1, decay);
    auto r = l.Make(" 1 file = res.txt V0 = 20000 dTmin = 600 C0 = 1 0 0 0 0 0 0 0 0");
    ReadRules(l, *r, "2\n0 0\n55000 2\n");
    auto abstraction = FedAbstraction(l);
    AbstractionList fed{abstraction.get()};
    std::vector<std::vector<double>> routed(2, std::vector<double>(3, 0.0));
    routed[1][1] = 2;
    for (int t = 1; t <= 200; ++t) {
        SCOPED_TRACE(t);
        const StepInput in = InputOf(t);
        const double V0 = r->Volume(), c0 = r->Concentration(1);
        const double irrigation = t == 50 ? 1e6 : 100;  // once more than the reservoir holds
        r->WaterBalance(nullptr, routed, {in.q, 2.0}, &fed, 60, irrigation, 50, 2023, 7, 1 + (t - 1) / 24,
                        (t - 1) % 24 + 1, 0);
        const double V = r->Volume();
        // the withdrawals booked are those taken, also when they would take more than there is
        EXPECT_NEAR(V - V0,
                    r->BalanceM3(kQin) - r->BalanceM3(kQout) - r->BalanceM3(kIrrig) - r->BalanceM3(kAbstr),
                    1e-12 * std::max(V, V0));
        if (t != 50) {
            // the tracer: what stays and what leaves with the outflow and the fed abstraction
            const double fedVolume = r->BalanceM3(kAbstr) - 50;
            EXPECT_NEAR(r->Concentration(1) * (V + r->BalanceM3(kQout) + fedVolume),
                        decay * c0 * (V0 - irrigation - 50) + 2.0 * in.q * 3600, 1e-12 * V0);
        } else {
            // withdrawals beyond the volume empty it before the inflow comes: the irrigation takes
            // all, the abstraction nothing of what was there
            EXPECT_EQ(r->BalanceM3(kIrrig), V0);
            EXPECT_NEAR(V, in.q * 3600 - r->BalanceM3(kQout) - r->BalanceM3(kAbstr), 1e-9);
        }
        EXPECT_GE(V, 0);
        // the row closes without a lake too: dV is the change of the volume
        EXPECT_NEAR(r->BalanceM3(kdV), V - V0, 1e-12 * std::max(V, V0));
        EXPECT_NEAR(r->BalanceM3(kErr), 0, 1e-12 * std::max(V, V0));
        EXPECT_EQ(r->WetArea(), 0);
        EXPECT_EQ(r->BalanceMm(kQin), 0);
    }
}

TEST(ReservoirBalance, ALakeBooksNoWithdrawalBeyondItsWater) {
    // irrigation and abstraction of the step ask for more than the lake holds: it empties, books what
    // it gave and its balance error stays 0
    struct Case {
        const char* name;
        double irrigation, abstraction;  // m3 asked for
        double irrigated, abstracted;    // m3 booked
    };
    for (const Case& c : std::vector<Case>{{"the irrigation alone too much", 25000, 100, 20000, 0},
                                            {"both together too much", 15000, 10000, 15000, 5000},
                                            {"both within the volume", 15000, 4000, 15000, 4000},
                                            // what the conversions left below 0 takes nothing
                                            {"an abstraction below 0", 100, -1e-4, 100, 0}}) {
        SCOPED_TRACE(c.name);
        Lake l;
        l.SetTracers(0);
        l.SquareLake();
        auto r = l.Make(kDefinition);
        ReadRules(l, *r, "2\n0 0\n55000 2\n");
        const double V0 = r->Volume();
        const std::vector<std::vector<double>> routed(1, std::vector<double>(3, 0.0));
        r->WaterBalance(nullptr, routed, {0.5}, nullptr, 60, c.irrigation, c.abstraction, 2023, 7, 19, 1, 0);
        EXPECT_EQ(V0, 20000);
        EXPECT_DOUBLE_EQ(r->BalanceM3(kIrrig), c.irrigated);
        EXPECT_DOUBLE_EQ(r->BalanceM3(kAbstr), c.abstracted);
        EXPECT_DOUBLE_EQ(r->AbstractionGiven(), c.abstracted);  // what its abstractions' rows may book
        EXPECT_LE(std::fabs(r->BalanceM3(kErr)), 1e-12 * V0);
        EXPECT_NEAR(r->Volume(), V0 - c.irrigated - c.abstracted + 1800 - r->BalanceM3(kQout), 1e-9);
    }
}

// The soil columns below the ponds take water from them or give water up into them; the soil reports
// what went through the top of each column over the step as a mean rate in "q_downext" (m/s, negative
// downward). The lake books that as its groundwater exchange on every cell that held water at the start
// or at the end of the step, so that its row closes: Err 0 whatever else lies in the soil's grids.
TEST(ReservoirBalance, TheGroundExchangeIsWhatThePondsGaveOrTook) {
    struct Case {
        const char* name;
        double V0;         // m3: 20000 wets every cell, 3000 only the one at 400 m
        double x[4];       // mm the ground gives each pond in a step (cells (1,1), (1,2), (2,1), (2,2))
        bool drainLast;    // the ground takes all the water of cell (2,2)
    };
    const double rain = 2, evaporation = 0.5;  // mm per step
    for (const Case& c : std::vector<Case>{
             {"the ground takes water from every pond", 20000, {-30, -20, -10, -10}, false},
             {"the ground gives water up into every pond", 20000, {5, 5, 5, 5}, false},
             {"no exchange at all", 20000, {0, 0, 0, 0}, false},
             {"a pond the ground drains dry within the step gave its last water", 20000, {-10, -10, -10, 0}, true},
             // the shore cells stay dry: the rain they take in is no lake water
             {"a lake of one wet cell among dry shore cells", 3000, {-5, -rain, -rain, -rain}, false},
         }) {
        SCOPED_TRACE(c.name);
        Lake l;
        l.SetTracers(0);
        l.SquareLake();
        meteotest::TestGrid down(2, 2, 0);
        auto r = l.Make(" 1 file = lake.txt V0 = " + std::to_string(c.V0) + " C0 = 0 0 0 0 0 0 0 0 0");
        LakeGrids g = l.Grids();
        g.downExchange = down.get();
        r->BindLakeGrids(g);
        ReadRules(l, *r, "2\n0 0\n55000 0.1\n");
        const std::vector<std::vector<double>> routed(1, std::vector<double>(3, 0.0));
        double** p = l.ponding.get();
        for (int t = 1; t <= 3; ++t) {
            SCOPED_TRACE(t);
            // the vertical models on the cells: rain, evaporation from a pond, the ground's exchange
            double exchange = 0, evaporated = 0, rained = 0;
            for (int k = 0; k < 4; ++k) {
                const int i = 1 + k / 2, j = 1 + k % 2;
                const bool wet = p[i][j] > 0;
                const double e = wet ? evaporation : 0;
                double x = c.x[k];
                if (c.drainLast && k == 3 && wet) x = -(p[i][j] + rain - e);
                const double after = std::max(0.0, p[i][j] + rain - e + x);
                l.precOnLakes.get()[i][j] = rain;
                l.evaporation.get()[i][j] = e;
                down.get()[i][j] = x / 3.6e6;
                if (wet || after > 0) {
                    exchange += 100 * 100 * x / 1000;
                    evaporated += 100 * 100 * e / 1000;
                    rained += 100 * 100 * rain / 1000;
                }
                p[i][j] = after;
            }
            r->WaterBalance(nullptr, routed, {0.0}, nullptr, 60, 0, 0, 2023, 7, 19, t, 0);
            EXPECT_NEAR(r->BalanceM3(kQGW), exchange, 1e-9);
            EXPECT_NEAR(r->BalanceM3(kETR), evaporated, 1e-9);
            EXPECT_NEAR(r->BalanceM3(kPREC), rained, 1e-9);
            EXPECT_NEAR(r->BalanceM3(kErr), 0, 1e-9 * c.V0);
        }
    }
}

TEST(ReservoirBalance, InitialRoutingRunsComputeButKeepTheVolume) {
    Lake l;
    l.s.lakeModel = 0;
    // at its top (the last key) the inflow leaves whatever the date; inside the table no rule acts
    // without a month
    auto r = l.Make(" 1 file = res.txt V0 = 55000 dTmin = 600 C0 = 1 0 0 0 0 0 0 0 0");
    ReadRules(l, *r, "2\n0 0\n55000 2\n");
    const std::vector<std::vector<double>> routed(1, std::vector<double>(3, 0.0));
    r->WaterBalance(nullptr, routed, {5.0}, nullptr, 60, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(r->Outflow(), 5);
    EXPECT_EQ(r->Volume(), 55000);
    r->SetVolume(20000);
    r->WaterBalance(nullptr, routed, {5.0}, nullptr, 60, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(r->Outflow(), 0);
    EXPECT_EQ(r->Volume(), 20000);
}

TEST(LakeOutflow, ALakeAboveItsSpillLevelReleasesAtLeastItsInflow) {
    // one cell of 100 m at 400 m whose pond reaches 405 m: the top, the spill level and 50000 m3;
    // one hour in six sub-steps of 600 s with 2 m3/s coming in
    const double top = 50000, inflow = 2;
    // the water standing above the spill level leaves evenly over the step, on top of the inflow
    const double spill = inflow + 2000.0 / 3600;
    std::string rows300 = "300\n";
    for (int j = 0; j < 300; ++j) rows300 += std::to_string(j * 100) + " 0.3\n";
    struct Case {
        const char* name;
        std::string rules;
        double volume;   // m3 at the start of the step
        double outflow;  // m3/s, mean of the step
    };
    const std::string connection =
        "0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 1; ChannelBottom = 404; ChannelLength = 1000; "
        "RoughnessCoeff = 30 }\n";
    for (const Case& c : std::vector<Case>{
             {"below its top the rule releases", "2\n0 0.3\n1e6 0.3\n", 40000, 0.3},
             {"below its top the cap holds", "2\n0 0.3\n1e6 0.3\nTargetCap = 0.1\n", 40000, 0.1},
             {"at its top the inflow passes, the cap does not hold it", "2\n0 0.3\n1e6 0.3\nTargetCap = 0.1\n", top,
              inflow},
             // the first sub-step's inflow raises it 700 m3 above its top, which leave at once
             {"just below its top it fills up to it and no more", "2\n0 0.3\n1e6 0.3\nTargetCap = 0.1\n", top - 500,
              (700.0 / 600 + 5 * inflow) / 6},
             {"above its top without a cap", "2\n0 0.3\n1e6 0.3\n", top + 2000, spill},
             {"above its top with a cap", "2\n0 0.3\n1e6 0.3\nTargetCap = 0.1\n", top + 2000, spill},
             {"above its top a rule that releases more keeps releasing it", "2\n0 5\n1e4 5\n", top + 2000, 5},
             // a rule of one row has no segment to look up inside: the row's value above its volume
             {"a rule of one row below its top", "1\n0 0.3\n", 40000, 0.3},
             {"a rule of one row at its top", "1\n0 0.3\n", top, inflow},
             // the rows of the rule say nothing about where the lake's shore lies
             {"a rule of 300 rows 1 m below its top", rows300, 40000, 0.3},
             {"a rule of 300 rows above its top", rows300, top + 2000, spill},
             {"a connected lake above its top", connection, top + 2000, spill},
         }) {
        SCOPED_TRACE(c.name);
        Lake l(1, 1);
        l.lakeCodes.get()[1][1] = 1;
        l.elevation.get()[1][1] = 400;
        l.maxPonding.get()[1][1] = 5000;
        auto r = l.Make(" 1 file = lake.txt V0 = 0 dTmin = 600 C0 = 0 0 0 0 0 0 0 0 0");
        ASSERT_EQ(r->SpillLevel(), 405);
        ReadRules(l, *r, c.rules);
        double targetLevel = 300, dv = 0, area = 0;
        ReservoirMap map{{2, ReservoirLink{&targetLevel, &dv, &area}}};
        r->RegisterReservoir(map);
        r->ResolveConnectionTarget();
        // the lake takes its volume from its cell at the start of the step
        r->SetLakeLevel(c.volume);
        r->SetVolume(c.volume);
        const std::vector<std::vector<double>> routed(1, std::vector<double>(3, 0.0));
        r->WaterBalance(nullptr, routed, {inflow}, nullptr, 60, 0, 0, 2023, 7, 19, 1, 0);
        EXPECT_NEAR(r->Outflow(), c.outflow, 1e-9);
        EXPECT_NEAR(r->Volume(), c.volume + (inflow - r->Outflow()) * 3600, 1e-6);
        EXPECT_NEAR(r->BalanceM3(kErr), 0, 1e-6);
        // nothing ends the step above the spill level
        EXPECT_LE(r->Level(), 405 + 1e-9);
    }
}

namespace {
// A lake whose level a test sets before the check that follows every dated step.
class LevelProbe : public SP_class {
public:
    using SP_class::WarnAboveTop;
};
}  // namespace

TEST(LakeOutflow, AWarningForEveryStretchAboveTheTop) {
    // the lake of 50000 m3 below its top at 405 m, its level set from outside before each check
    Lake l(1, 1);
    l.lakeCodes.get()[1][1] = 1;
    l.elevation.get()[1][1] = 400;
    l.maxPonding.get()[1][1] = 5000;
    auto r = l.Make<LevelProbe>(" 1 file = lake.txt V0 = 45000 C0 = 0 0 0 0 0 0 0 0 0");
    struct Step {
        double level;
        int warnings;  // so far
    };
    int hour = 0;
    for (const Step& s : std::vector<Step>{{405.22, 1},     // the stretch begins
                                           {405.94, 1},     // the same stretch
                                           {405.005, 1},    // within 1 cm of the top
                                           {404.9, 1},      // below: the stretch has ended
                                           {404.72, 1},
                                           {405.44, 2}}) {  // a new stretch
        SCOPED_TRACE(++hour);
        r->SetLevel(s.level);
        r->WarnAboveTop(2023, 7, 19, hour, 0);
        const std::string text = l.Console();
        int count = 0;
        for (std::size_t p = text.find("WARNING: lake 1 stands"); p != std::string::npos;
             p = text.find("WARNING: lake 1 stands", p + 1))
            ++count;
        EXPECT_EQ(count, s.warnings) << text;
    }
    EXPECT_NE(l.Console().find("WARNING: lake 1 stands 0.22 m above its top from 19.7.2023 01:00 on: level 405.220 m "
                               "a.s.l., top 405.000 m a.s.l."),
              std::string::npos)
        << l.Console();
    EXPECT_NE(l.Console().find("from 19.7.2023 06:00 on: level 405.440"), std::string::npos) << l.Console();
}

TEST(LakeOutflow, ASubStepLongerThanTheStepSpillsAtTheTop) {
    // a table that releases nothing, 2 m3/s into the lake 5000 m3 below its top: the step is one
    // sub-step, in which the lake spills what rises above its top
    Lake l(1, 1);
    l.lakeCodes.get()[1][1] = 1;
    l.elevation.get()[1][1] = 400;
    l.maxPonding.get()[1][1] = 5000;
    auto r = l.Make(" 1 file = lake.txt V0 = 45000 dTmin = 3601 C0 = 0 0 0 0 0 0 0 0 0");
    ReadRules(l, *r, "2\n0 0\n1e6 0\n");
    const std::vector<std::vector<double>> routed(1, std::vector<double>(3, 0.0));
    for (int hour = 1; hour <= 3; ++hour) {
        SCOPED_TRACE(hour);
        r->WaterBalance(nullptr, routed, {2.0}, nullptr, 60, 0, 0, 2023, 7, 19, hour, 0);
        EXPECT_NEAR(r->Level(), 405, 1e-9);
        EXPECT_NEAR(r->Outflow(), hour == 1 ? (7200 - 5000) / 3600.0 : 2.0, 1e-9);
        EXPECT_NEAR(r->BalanceM3(kErr), 0, 1e-6);
    }
    EXPECT_EQ(l.Console().find("WARNING: lake 1 stands"), std::string::npos) << l.Console();
}

TEST(LakeOutflow, AFedAbstractionTakesNoMoreThanTheLakeHolds) {
    // water comes back from the higher target inside the sub-steps, and the abstraction would take it;
    // the step's balance leaves it only what the lake held with its inflow
    Lake l(1, 1, 1000);
    l.SetTracers(0);
    ConnectedLake lake(l, " 1 file = lake.txt V0 = 10 C0 = 0 0 0 0 0 0 0 0 0", 411.0, 412.3);
    SP_class* r = lake.r.get();
    auto al = l.FedAbstraction("2\n0 50\n1e9 50\n");
    AbstractionList fed{al.get()};
    const std::vector<std::vector<double>> routed(1, std::vector<double>(3, 0.0));
    r->WaterBalance(nullptr, routed, {0.001}, &fed, 60, 0, 0, 2023, 7, 19, 1, 0);
    EXPECT_LT(r->Outflow(), 0);
    EXPECT_GE(al->Rate(), 0);
    // the lake's 10 m3 (as its cells hold them) and the step's inflow
    EXPECT_NEAR(al->Rate() * 3600, 10 + 0.001 * 3600, 1e-6);
    EXPECT_NEAR(r->Volume(), -r->Outflow() * 3600, 1e-6);
    EXPECT_GE(r->Volume(), 0);
}
