// Tracers through the soil columns of the cell solver and the step: closed columns keep a conservative
// tracer's mass and let a radioactive one decay by its half-life per step however many water
// sub-steps they take, an evaporating tracer of one concentration keeps it in the layers and in the
// runoff, a subbasin's tracer input equals its storage change plus what left with Qg, and the control
// cell's records reach their files; the storage grids show the top layer.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/hrurecord.h"
#include "framework/rowteam.h"
#include "tests/unsatzone/cell_basin.h"

using namespace cellbasin;

namespace {

struct TracerSpec {
    const char* name;
    bool radioactive, evaporating;
    double halfTime, init, input, maxConc;
};

// Registers the input grids of the tracers and runs the second phase with them.
void AddTracers(CellBasin& b, const std::vector<TracerSpec>& specs, std::vector<TracerInfo>& table, int subSteps) {
    table.assign(specs.size() + 1, TracerInfo{});
    for (std::size_t t = 1; t <= specs.size(); ++t) {
        const TracerSpec& k = specs[t - 1];
        TracerInfo& x = table[t];
        x.name = k.name;
        x.radioactive = k.radioactive;
        x.evaporating = k.evaporating;
        x.half_time = k.halfTime;
        x.soilini = x.gwini = k.init;
        x.max_conc = k.maxConc;
        x.statext = "txt";
        x.gridext = "stk";
        x.path = b.dir.path() + "/";
        b.Add("concflux_tracer_" + std::to_string(t) + "_input", k.input);
    }
    b.m->SetSubStepCount(subSteps);
    int status = -1;
    b.m->InitTracerStatistics(status, static_cast<int>(specs.size()), &table, b.links.Entries(), b.links.Count());
    ASSERT_EQ(status, 0) << b.Console();
}

// The tracer of a cell: levels 0 (the surface) .. n.
double Mass(CellBasin& b, int t, int r, int c) {
    const double* v = b.m->Tracer(t)->storage[r][c];
    double m = 0;
    for (int l = 0; l <= b.layers; ++l) m += v[l];
    return m;
}

void Step(CellBasin& b, int subSteps) {
    b.m->StartStep(0, 12, 2, 5, 2020);
    for (int k = 0; k < subSteps; ++k) b.m->Substep(0, 12, 2, 5, 2020);
    b.m->FinishStep(0, 12, 2, 5, 2020);
}

std::string WithPond(std::string text) {
    const std::string off = "\n0 pond\n";
    text.replace(text.find(off), off.size(), "\n1 pond\n");
    return text;
}

}  // namespace

// Closed columns (no runoff leaves): rain with tracer on dry and on ponded cells, several water
// sub-steps per sub-step.
TEST(UnsatzonCellTracers, ClosedColumnsKeepMassDecayByHalfLifeAndKeepAnEvaporatingConcentration) {
    const std::vector<TracerSpec> specs = {
        {"con", false, false, -9999, 0.5, 2.0, 0},
        {"rad", true, false, 0.5, 4.0, 0.0, 0},
        {"eva", false, true, -9999, 3.0, 3.0, 0},
    };
    struct Case {
        const char* name;
        bool pond;
        double rain;  // mm per step
        int subSteps;
    };
    const std::vector<Case> cases = {
        {"rain infiltrating, one sub-step", false, 4, 1},
        {"rain infiltrating, two sub-steps", false, 4, 2},
        {"a pond holding what the soil does not take", true, 400, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CellBasin b(2, 2, 10, 0.1, kCelia);
        std::string text = SectionText(3, 60);
        if (k.pond) {
            text = WithPond(text);
            b.Add("max_ponding_storage", 10.0);  // m: the pond never spills
        }
        ASSERT_EQ(b.Make(text), 0) << b.Console();
        std::vector<TracerInfo> table;
        AddTracers(b, specs, table, k.subSteps);
        const double decay = std::pow(2.0, -60.0 / (1440.0 * 0.5));
        for (int step = 0; step < 3; ++step) {
            std::vector<double> con, rad;
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 2; ++c) {
                    b.rain->get()[r][c] = k.rain;
                    con.push_back(Mass(b, 1, r, c));
                    rad.push_back(Mass(b, 2, r, c));
                }
            Step(b, k.subSteps);
            int i = 0;
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 2; ++c, ++i) {
                    SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
                    EXPECT_GE(b.Grid("number_of_substeps")[r][c], 2);
                    EXPECT_NEAR(b.Grid("directflow")[r][c], 0, 1e-12);
                    EXPECT_NEAR(Mass(b, 1, r, c) - con[static_cast<std::size_t>(i)], 2.0 * k.rain, 1e-11);
                    EXPECT_NEAR(Mass(b, 2, r, c) / rad[static_cast<std::size_t>(i)], decay, 1e-9);
                    const double* e = b.m->Tracer(3)->storage[r][c];
                    for (int l = 0; l <= b.layers; ++l) EXPECT_NEAR(e[l], 3.0, 1e-12) << "layer " << l;
                }
        }
        if (k.pond) {
            // the pond keeps the rain's concentration: only what infiltrates takes its tracer along
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 2; ++c) {
                    const double pond = b.Grid("ponding_storage")[r][c];
                    EXPECT_GT(pond, 1);
                    EXPECT_NEAR(b.m->Tracer(1)->storage[r][c][0], 2.0 * pond, 1e-9 * pond);
                }
        }
    }
}

// A subbasin of columns with direct runoff and baseflow over two sub-steps: the tracer that entered
// equals the change of the columns plus what left with Qg; an evaporating tracer of one
// concentration everywhere leaves at that concentration.
TEST(UnsatzonCellTracers, SubbasinTracerInputEqualsStorageChangePlusRunoff) {
    const std::vector<TracerSpec> specs = {
        {"con", false, false, -9999, 0.5, 2.0, 0},
        {"eva", false, true, -9999, 3.0, 3.0, 0},
        {"cap", false, false, -9999, 0.5, 2.0, 0.25},
    };
    for (bool bypass : {true, false}) {
        SCOPED_TRACE(bypass ? "linear storages bypassed" : "linear storages");
        CellBasin b(2, 3, 10, 0.1, kCelia);
        std::string text = SectionText(3, 60);
        const std::string qbNone = "\n50 50\n0 0\n";
        text.replace(text.find(qbNone), qbNone.size(), "\n50 50\n3 2\n");
        ASSERT_EQ(b.Make(text), 0) << b.Console();
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) b.Grid("groundwater_level")[r][c] = 6;
        std::vector<TracerInfo> table;
        AddTracers(b, specs, table, 2);
        if (bypass) b.m->SetLinearStorageBypass(true);
        double** Qg = b.m->GetQg();
        double** QDd = b.m->GetQDd();
        double** QIi = b.m->GetQIi();
        double** QBb = b.m->GetQBb();
        // the tracer of the linear storages of subbasin s: content h / (1 - h) x outflow
        auto storages = [&](int t, int s) {
            if (bypass) return 0.0;
            const double hd = std::exp(-60.0 / b.m->GetKelsqd(s)), hi = std::exp(-60.0 / b.m->GetKelsqi(s));
            return hd / (1 - hd) * QDd[0][s] * QDd[t][s] + hi / (1 - hi) * QIi[0][s] * QIi[t][s];
        };
        std::vector<int> cells(3, 0);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) ++cells[static_cast<std::size_t>(b.zones->get()[r][c])];
        bool runoff = false;
        const double rain = 800;  // mm per step: more than the soil takes
        for (int step = 0; step < 4; ++step) {
            std::vector<double> before(3, 0.0), storedBefore(3, 0.0);
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 3; ++c) {
                    b.rain->get()[r][c] = rain;
                    before[static_cast<std::size_t>(b.zones->get()[r][c])] += Mass(b, 1, r, c);
                }
            for (int s = 1; s <= 2; ++s) storedBefore[static_cast<std::size_t>(s)] = storages(1, s);
            Step(b, 2);
            EXPECT_GE(b.Grid("number_of_substeps")[1][1], 2);
            for (int s = 1; s <= 2; ++s) {
                SCOPED_TRACE("subbasin " + std::to_string(s));
                double after = 0;
                for (int r = 1; r <= 2; ++r)
                    for (int c = 1; c <= 3; ++c)
                        if (b.zones->get()[r][c] == s) after += Mass(b, 1, r, c);
                const double A = cells[static_cast<std::size_t>(s)];
                const double input = 2.0 * rain * A;
                const double left = Qg[0][s] * Qg[1][s] * A;
                EXPECT_NEAR(input, after - before[static_cast<std::size_t>(s)] +
                                       (storages(1, s) - storedBefore[static_cast<std::size_t>(s)]) * A + left,
                            1e-9);
                runoff = runoff || (QDd[0][s] > 0 && QBb[0][s] > 0);
                EXPECT_NEAR(Qg[2][s], 3.0, 1e-12);
                EXPECT_NEAR(QDd[2][s], 3.0, 1e-12);
                EXPECT_NEAR(QBb[2][s], 3.0, 1e-12);
                // max_conc caps every flux per unit water
                EXPECT_LE(Qg[3][s], 0.25 + 1e-12);
                EXPECT_GT(Qg[3][s], 0);
            }
        }
        EXPECT_TRUE(runoff);
    }
}

// The grid of a tracer's storage shows the top layer after the step: a concentration in the layer's
// water for a tracer that stays in the soil, the amount for an evaporating one; the same when
// threads fill the rows.
TEST(UnsatzonCellTracers, StorageGridsShowTheTopLayer) {
    teval::ScopedFullTeams fullTeams;  // a basin this small gets no team of its own
    for (const int threads : {1, 3}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        omp_set_num_threads(threads);
        CellBasin b(3, 4, 4, 0.1, kLoam);
        ASSERT_EQ(b.Make(SectionText(2, 0)), 0) << b.Console();
        std::vector<TracerInfo> table;
        AddTracers(b, {{"con", false, false, -9999, 0.5, 2.0, 0}, {"eva", false, true, -9999, 3.0, 3.0, 0}}, table,
                   1);
        b.rain->get()[2][3] = 5;
        Step(b, 1);
        omp_set_num_threads(2);
        double*** theta = b.Stack("theta");
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                const double con = b.m->Tracer(1)->storage[r][c][1];
                EXPECT_DOUBLE_EQ(b.m->Tracer(1)->storageGrid[r][c], con / (1000 * theta[r][c][1] * 0.1))
                    << r << "," << c;
                EXPECT_EQ(b.m->Tracer(2)->storageGrid[r][c], b.m->Tracer(2)->storage[r][c][1]) << r << "," << c;
            }
        // the wetted cell's top layer holds more of the rain's tracer than a dry neighbour's
        EXPECT_GT(b.m->Tracer(1)->storage[2][3][1], b.m->Tracer(1)->storage[1][1][1]);
    }
}

// The control cell's profiles of every sub-step and its cell records reach the files when the
// buffers are flushed; a non-evaporating tracer's profile is a concentration.
TEST(UnsatzonCellTracers, ControlPointRecordsOfEverySubStepReachTheirFiles) {
    CellBasin b(2, 2, 4, 0.1, kLoam);
    std::string text = SectionText(2, 0);
    const std::string none = "0 0 control point\n";
    text.replace(text.find(none), none.size(), "2 1 control point\n");
    ASSERT_EQ(b.Make(text), 0) << b.Console();
    std::vector<TracerInfo> table;
    AddTracers(b, {{"con", false, false, -9999, 0.5, 2.0, 0}}, table, 2);
    for (int step = 0; step < 2; ++step) {
        b.rain->get()[2][1] = 5;
        Step(b, 2);
    }
    b.m->FlushBuffers();
    auto lines = [&](const std::string& name) {
        std::ifstream f(b.dir.path() + "/" + name);
        std::vector<std::string> out;
        for (std::string l; std::getline(f, l);) out.push_back(l);
        return out;
    };
    auto numbers = [](const std::string& line) {
        std::istringstream in(line);
        std::vector<double> out;
        for (std::string x; std::getline(in, x, '\t');) out.push_back(std::atof(x.c_str()));
        return out;
    };
    // one header line, then one record per sub-step: two steps of two
    for (const char* name :
         {"theta.txt", "qbottom.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt", "conpoint.txt"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> l = lines(name);
        ASSERT_EQ(l.size(), 5u);
        EXPECT_EQ(l[1].substr(0, 12), "2020\t5\t2\t12\t");
    }
    // the last records hold the column as it stands
    const double* th = b.Stack("theta")[2][1];
    const double* v = b.m->Tracer(1)->storage[2][1];
    const std::vector<double> theta = numbers(lines("theta.txt").back());
    const std::vector<double> tracer = numbers(lines("conpoint.txt").back());
    ASSERT_EQ(theta.size(), 4u + 4);
    ASSERT_EQ(tracer.size(), 4u + 4);
    for (int l = 1; l <= 4; ++l) {
        EXPECT_NEAR(theta[static_cast<std::size_t>(3 + l)], th[l], 1e-5 * th[l]);
        const double conc = v[l] / (1000 * th[l] * 0.1);
        EXPECT_NEAR(tracer[static_cast<std::size_t>(3 + l)], conc, 1e-5 * conc);
    }
    EXPECT_GT(tracer[4], tracer[7]);  // the rain's tracer is richer than the column's
}

// The tracer comes with the water the column takes: the interception model's with its throughfall,
// the input's with the precipitation, whichever tracer grids exist.
TEST(UnsatzonCellTracers, TheTracerComesFromTheGridWhoseWaterTheColumnTakes) {
    struct Case {
        const char* name;
        bool throughfall;
        double expected;  // tracer per mm of rain
    };
    const std::vector<Case> cases = {
        {"precipitation: the input's tracer", false, 2.0},
        {"throughfall: the interception model's tracer", true, 7.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CellBasin b(1, 2, 6, 0.1, kCelia);
        b.Add("concflux_tracer_1_interception_model", 7.0);
        TestGrid* throughfall = k.throughfall ? &b.Add("throughfall0", 3.0) : nullptr;
        ASSERT_EQ(b.Make(SectionText(3, 60)), 0) << b.Console();
        std::vector<TracerInfo> table;
        AddTracers(b, {{"con", false, false, -9999, 0.5, 2.0, 0}}, table, 1);
        b.rain->get()[1][1] = b.rain->get()[1][2] = 3.0;
        const double before = Mass(b, 1, 1, 1);
        Step(b, 1);
        EXPECT_NEAR(Mass(b, 1, 1, 1) - before, 3.0 * k.expected, 1e-11);
        (void)throughfall;
    }
}

// A member of a response unit takes its master's water and, with it, its tracer: its runoff carries
// the master's concentration into the queues.
TEST(UnsatzonCellTracers, MembersOfAResponseUnitCarryTheMastersTracer) {
    CellBasin b(1, 2, 6, 0.1, kCelia);
    std::vector<HruRecord> hru(2);
    hru[1].id = 1;
    hru[1].row = 1;
    hru[1].column = 1;
    b.s.HruSwitch = 1;
    b.s.HruData = &hru;
    b.Add("HydrologicResponseUnits", 1);
    b.Add("MasterHydrologicResponseUnits", 1).get()[1][2] = -9999;
    b.zones->get()[1][2] = 1;  // both cells in subbasin 1
    ASSERT_EQ(b.Make(SectionText(3, 60)), 0) << b.Console();
    std::vector<TracerInfo> table;
    AddTracers(b, {{"con", false, false, -9999, 0.5, 2.0, 0}}, table, 1);
    b.rain->get()[1][1] = b.rain->get()[1][2] = 800;
    Step(b, 1);
    double** qd = b.Grid("_CONC_QD_1_");
    ASSERT_GT(b.Grid("directflow")[1][1], 0);
    ASSERT_GT(qd[1][1], 0);
    EXPECT_EQ(qd[1][2], qd[1][1]);
    EXPECT_EQ(Mass(b, 1, 1, 2), Mass(b, 1, 1, 1));
    // the direct runoff of the subbasin has the rain's concentration: all of it ran off
    EXPECT_NEAR(b.m->GetQD()[1][1], 2.0, 1e-9);
}
