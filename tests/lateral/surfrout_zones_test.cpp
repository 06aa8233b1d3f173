// The runoff concentration of surface routing: flow-time zones, their outflow through the linear
// storages into Qg, and the failures of the zones' set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/lateral/surfrout_basin.h"

using namespace surfroutbasin;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One step of the soil and surface routing with the given direct runoff on every cell.
void Step(surfaceroutingclass& m, Basin& b, double direct, int day = 1) {
    m.StartStep(0, 0, day, 1, 2020);
    for (int k = 0; k < b.subSteps; ++k) {
        // The runoff is set again before each sub-step, so a step of n sub-steps receives n times
        // the given value.
        for (int r = 1; r <= b.rows; ++r)
            for (int c = 1; c <= b.cols; ++c) b.At("directflow", r, c) = direct;
        m.Substep(0, 0, day, 1, 2020);
    }
    m.FinishStep(0, 0, day, 1, 2020);
}

}  // namespace

TEST(SurfaceRoutingZones, LinearStorageApproachesAConstantInflow) {
    // every cell a river cell: the step's water goes to the zone at once
    Basin b(1, 2);
    InDirectory here(b.dir.path());
    b.River(1, 1);
    b.River(1, 2);
    auto m = b.MakeOk();
    ASSERT_TRUE(m);
    // Entry 0 is a filler, as subbasins count from 1.
    m->SetKelsqd({0, 1});  // one minute, the step's length: a = exp(-1)
    m->SetKelsqi({0, 1});
    const double f = 2.5;
    // These are 1 - exp(-n) for steps 1 to 3. Each outflow is f * (1 - a) plus a times the last
    // one: 0.632121 + 0.367879 * 0.632121 = 0.864665. Six decimals are given, hence the tolerance
    // of 1e-6.
    const double want[] = {0.632121, 0.864665, 0.950213};
    for (double w : want) {
        Step(*m, b, f);
        EXPECT_NEAR(m->DirectStorageOutflow(0, 1) / f, w, 1e-6);
        EXPECT_NEAR(m->GetQg()[0][1] / f, w, 1e-6);
    }
    m->Finalize(false);
}

TEST(SurfaceRoutingZones, APulseLeavesItsZoneOneStepLessLater) {
    for (int zone : {1, 2, 3}) {
        SCOPED_TRACE("zone " + std::to_string(zone));
        Basin b(1, 2);
        InDirectory here(b.dir.path());
        b.River(1, 1);
        b.River(1, 2);
        double** times = b.Add("flow_times", 1);
        // Only the first cell moves to the tested zone. The second stays at 1, because a subbasin
        // whose first zone has no cells fails in the set-up.
        times[1][1] = zone;
        auto m = b.MakeOk();
        ASSERT_TRUE(m);
        // Constants of 0 make the linear storages pass their inflow on within the step, so the
        // delay seen below is that of the zones alone.
        m->SetKelsqd({0, 0});
        m->SetKelsqi({0, 0});
        std::vector<double> out;
        for (int k = 1; k <= 4; ++k) {
            m->StartStep(0, 0, k, 1, 2020);
            // The pulse falls in step 1 only. Water of zone 1 leaves in that same step, water of
            // zone 3 two steps later, always as 8 / 2 = 4.
            b.At("directflow", 1, 1) = k == 1 ? 8.0 : 0.0;
            b.At("directflow", 1, 2) = 0;
            m->Substep(0, 0, k, 1, 2020);
            m->FinishStep(0, 0, k, 1, 2020);
            out.push_back(m->GetQg()[0][1]);
        }
        for (int k = 1; k <= 4; ++k)
            // the pulse of one of two cells is half the subbasin's mean
            EXPECT_EQ(out[static_cast<std::size_t>(k - 1)], k == zone ? 4.0 : 0.0) << "step " << k;
        m->Finalize(false);
    }
}

TEST(SurfaceRoutingZones, SharesOfTheZonesInTheSolverLog) {
    Basin b(2, 2);
    InDirectory here(b.dir.path());
    double** times = b.Add("flow_times", 1);
    // Three of four cells keep time 1 and one is cut to 2, which gives the shares 0.75 and 0.25 in
    // the log.
    times[2][2] = 2.7;  // zone 2 (the whole part)
    auto m = b.MakeOk();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->MaxZeit(1), 2);
    const std::string log = testsupport::ReadFile(b.dir.file("modell_0.log"));
    EXPECT_TRUE(Has(log, "Flow time distribution:\nTG\t   1\t(  2\tZonen):\t0.750\t0.250\n")) << log;
    EXPECT_DOUBLE_EQ(m->Zone(true, 0, 1, 1)->rel, 0.75);
    EXPECT_EQ(m->Zone(true, 0, 1, 2)->zonenwert, 2);
    // the weight of zone 2's cell is already on its way to zone 1; direct runoff's counts are cleared
    EXPECT_EQ(m->Zone(true, 0, 1, 1)->RelCellSum, 4);
    EXPECT_EQ(m->Zone(true, 0, 1, 2)->RelCellSum, 1);
    EXPECT_EQ(m->Zone(true, 0, 1, 1)->n, 0);
    // Interflow does not follow the flow times: all four cells count in its zone 1, the one with
    // time 2.7 included.
    EXPECT_EQ(m->Zone(false, 0, 1, 1)->n, 4);
    m->Finalize(false);
}

TEST(SurfaceRoutingZones, WithoutFlowTimesOneZonePerSubbasin) {
    Basin b(2, 2);
    InDirectory here(b.dir.path());
    auto m = b.MakeOk();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->MaxZeit(1), 1);
    // With no grid to spread them, all cells share zone 1, so its share is exactly 1.
    EXPECT_EQ(m->Zone(true, 0, 1, 1)->rel, 1);
    EXPECT_TRUE(Has(testsupport::ReadFile(b.dir.file("modell_0.log")),
                    "flow time distribution will not be calculated (no flow time grid provided)\n"));
    m->Finalize(false);
}

TEST(SurfaceRoutingZones, CellsWithoutATravelTimeJoinZoneOne) {
    Basin b(2, 3);
    InDirectory here(b.dir.path());
    double** times = b.Add("flow_times", 2);
    times[1][1] = 1;
    times[1][2] = -9999;
    // Nodata and 0.4 both fall to zone 1 and join the cell with time 1: 3 of 6 cells, a share of
    // 0.5. The other three keep the fill value 2. The warning counts only the two moved cells.
    times[2][3] = 0.4;
    auto m = b.MakeOk();
    ASSERT_TRUE(m);
    EXPECT_TRUE(Has(b.Console(), "2 cells of the flow-time grid flow_times.asc hold nodata or a time below 1"))
        << b.Console();
    EXPECT_DOUBLE_EQ(m->Zone(true, 0, 1, 1)->rel, 0.5);
    EXPECT_DOUBLE_EQ(m->Zone(true, 0, 1, 2)->rel, 0.5);
    m->Finalize(false);
}

TEST(SurfaceRoutingZones, SubbasinsWithoutCellsOrFirstZone) {
    struct Case {
        const char* what;
        int code;
        const char* message;
        std::function<void(Basin&)> change;
    };
    // The first change gives row 2 back to subbasin 1, so subbasin 2 exists in the settings but
    // has no cells. The second gives its cells time 3, so they exist but leave zone 1 empty.
    const std::vector<Case> cases = {
        {"no cells", 6, "all cells in flow_times.asc, subbasin 2 are NODATA!",
         [](Basin& b) {
             for (int c = 1; c <= 2; ++c) b.At("zones", 2, c) = 1;
         }},
        {"nothing in zone 1", 61, "in flow-travel-time grid: the first time zone of subbasin 2 has no cells!",
         [](Basin& b) {
             for (int c = 1; c <= 2; ++c) b.At("flow_times", 2, c) = 3;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Basin b(2, 2, 10, 2);
        InDirectory here(b.dir.path());
        for (int col = 1; col <= 2; ++col) b.At("zones", 2, col) = 2;
        b.Add("flow_times", 1);
        // The change needs the flow-time grid to be registered and must come before the set-up
        // reads the grids.
        c.change(b);
        int status = -1;
        auto m = b.Make(Section(), status);
        ASSERT_EQ(status, 0);
        int tracerStatus = -1;
        // Construction succeeds in both cases; the zones are set up in this call, so the failure
        // shows in its status. Starting from -1 tells an untouched status from success.
        m->InitTracerStatistics(tracerStatus, 0, nullptr, b.s.Links, b.s.LinkCount);
        EXPECT_EQ(tracerStatus, c.code);
        EXPECT_TRUE(Has(b.Console(), c.message)) << b.Console();
    }
}

TEST(SurfaceRoutingZones, QgBeforeTheSetUpIsAProgrammersError) {
    Basin b(2, 2);
    int status = -1;
    auto m = b.Make(Section(), status);
    ASSERT_EQ(status, 0);
    // Construction alone does not set up Qg. Asking for it and finishing a step must both end with
    // code 57.
    EXPECT_MODEL_ERROR(m->GetQg(), 57);
    EXPECT_TRUE(Has(b.Console(), "Qg (surface routing) not initialized (may be, tracer module not linked? -> "
                                 "programmers error!)"));
    EXPECT_MODEL_ERROR(m->FinishStep(0, 0, 1, 1, 2020), 57);
}

TEST(SurfaceRoutingZones, TotalRunoffOfInterflowBaseflowAndTheirTracers) {
    // two sub-steps: every sub-step's interflow is a part of the step's
    Basin b(1, 2);
    InDirectory here(b.dir.path());
    b.subSteps = 2;
    b.Tracers(1);
    auto m = b.MakeOk();
    ASSERT_TRUE(m);
    m->SetKelsqd({0, 0});
    m->SetKelsqi({0, 0});
    // Index 0 is unused, subbasin 1 has baseflow 1.5 with concentration 7. The first row of qbb
    // holds the water, the second the tracer.
    double base[2] = {0, 1.5}, baseConc[2] = {0, 7};
    double* qbb[2] = {base, baseConc};
    m->SetQBb(qbb);
    const double i = 0.4, amount = 3 * 0.4;  // the soil's tracer of interflow: an amount, concentration 3
    for (int k = 1; k <= 2; ++k) {
        m->StartStep(0, 0, k, 1, 2020);
        for (int sub = 0; sub < 2; ++sub) {
            for (int c = 1; c <= 2; ++c) {
                b.At("interflow", 1, c) = i;
                b.At("_CONC_QI_1_", 1, c) = amount;
                b.At("directflow", 1, c) = 0;
            }
            m->Substep(0, 0, k, 1, 2020);
        }
        m->FinishStep(0, 0, k, 1, 2020);
        EXPECT_NEAR(m->InterflowStorageOutflow(0, 1), 2 * i, 1e-15);
        // Two sub-steps of 0.4 make 0.8, and with the baseflow 2.3, the number looked for in the
        // table at the end.
        EXPECT_NEAR(m->GetQg()[0][1], 2 * i + 1.5, 1e-15);
        EXPECT_NEAR(m->InterflowStorageOutflow(1, 1), 3, 1e-12);
        // The concentration is mixed by water amounts: (0.8 * 3 + 1.5 * 7) / 2.3 = 12.9 / 2.3,
        // about 5.61. The second step repeats the values because storages with constant 0 carry
        // nothing over.
        EXPECT_NEAR(m->GetQg()[1][1], (2 * i * 3 + 1.5 * 7) / (2 * i + 1.5), 1e-12);
    }
    m->Finalize(false);
    // the tables of the step: interflow, baseflow and total per subbasin
    const std::string qg = testsupport::ReadFile(b.dir.file("qgsr.txt"));
    EXPECT_TRUE(Has(qg, "2.300000")) << qg;
}

TEST(SurfaceRoutingZones, AZoneOneWithoutWeightPassesNothing) {
    // a state block whose second zone holds water but no weight: after the shift zone 1 has none
    Basin b(1, 2);
    InDirectory here(b.dir.path());
    b.Tracers(1);
    double** times = b.Add("flow_times", 1);
    times[1][2] = 2;
    auto m = b.MakeOk();
    ASSERT_TRUE(m);
    m->ReadStorageFile("state.ftz", 0);
    m->Finalize(false);
    std::string text = testsupport::ReadFile(b.dir.file("state.ftz"));
    // The zone's line may end in weight 1 or 0, so both forms are tried. Only the first match of
    // each is replaced, and the new text matches neither form.
    for (const char* zone : {"0 0 2 0.5 1 (zoneFZT_QD", "0 0 2 0.5 0 (zoneFZT_QD"}) {
        const std::size_t at = text.find(zone);
        if (at != std::string::npos) text.replace(at, std::strlen(zone), "0 5 2 0.5 0 (zoneFZT_QD");
    }
    b.dir.write("state.ftz", text);
    auto n = b.MakeOk();
    ASSERT_TRUE(n);
    n->ReadStorageFile("state.ftz", 1);
    // If neither form had been found, the state would be unchanged and the zeros below would prove
    // nothing; this stops the test in that case.
    ASSERT_EQ(n->Zone(true, 0, 1, 2)->sx, 5) << text;
    // No sub-step runs in between, so no new water or weight arrives. Finishing the step shifts
    // zone 2 into zone 1, where dividing the 5 by a weight of 0 must give 0, for the water and for
    // the tracer.
    n->StartStep(0, 0, 1, 1, 2020);
    n->FinishStep(0, 0, 1, 1, 2020);
    EXPECT_EQ(n->GetQg()[0][1], 0);
    EXPECT_EQ(n->GetQg()[1][1], 0);
    n->Finalize(false);
}
