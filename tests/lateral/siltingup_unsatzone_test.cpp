// The silting-up model in front of the unsaturated zone: the soil takes the water passed on from the
// same input grid and the direct runoff of silting-up into its own direct runoff, so that the water of
// every soil column closes against the rain that fell.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lateral/siltingup.h"
#include "tables/landuse.h"
#include "tests/unsatzone/cell_basin.h"

using namespace cellbasin;

TEST(SiltingUpWithUnsaturatedZone, TheSoilBalanceClosesWithTheDirectRunoffOfSiltingUp) {
    CellBasin b(2, 3, 10, 0.1, kLoam);
    TestGrid& surface = b.Add("SurfStorSiltingUp", 0);
    (void)surface;
    std::vector<LanduseTableEntry> landuse(2);
    landuse[0].code = 1;
    landuse[1].ParseBracedEntry(b.cs.ds.get(),
                                "1 field { method = VariableDayCount; RootDist = 1; TReduWet = .9; HReduDry = 3; "
                                "JulDays = 1 366; Albedo = .2 .2; rsc = 80 80; LAI = 1 1; Z0 = .02 .02; VCF = 0 0; "
                                "RootDepth = .2 .2; AltDep = 0 0; SoilTillage = 120; SR_ResidCovrg = 0 0; }",
                                "VariableDayCount");
    b.s.LanduseTable = &landuse;
    // a surface that crusts fast: initial 20 mm/h, final about 1 mm/h
    const std::string silting =
        "[SiltingUpModel]\n1 flow\n60 minutes\n2 method\nsdisp.zon 0\nqdsu.zon 0\nsdisp.asc\n0\npause.asc\n0\n"
        "ekin.asc\n0\ntsbb.asc\n0\nqdsu.asc\n0\n1 2\n1 1\n0 read state\n20\n1\n0.5\n-0.6\n0.05\n-1\n0.7\n-0.2\n";
    const std::string text = SectionText(3, 60) + silting;
    b.s.ControlFile = b.dir.write("run.ctl.intern", "[general]\n1\n" + text);
    int status = -1;
    siltingupclass crust(status, b.s);
    ASSERT_EQ(status, 0) << b.Console();
    crust.SetRainInput(false);
    // the soil binds the direct runoff of silting-up at its set-up
    ASSERT_EQ(b.Make(text), 0) << b.Console();
    double** rain = b.rain->get();
    double** qdsu = b.Grid("DirectRunoffSiltingUp");
    double** direct = b.Grid("directflow");
    double** inter = b.Grid("interflow");
    double totalQdsu = 0;
    for (int step = 0; step < 24; ++step) {
        std::vector<double> before, fallen;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                rain[r][c] = step < 12 ? 4.0 * c : 0;
                fallen.push_back(rain[r][c]);
                before.push_back(b.Storage(r, c));
            }
        crust.Step(0, step, 2, 5, 2020);
        b.Step();
        int i = 0;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c, ++i) {
                SCOPED_TRACE("step " + std::to_string(step) + " cell " + std::to_string(r) + "," + std::to_string(c));
                const double change = b.Storage(r, c) - before[static_cast<std::size_t>(i)];
                EXPECT_NEAR(change, fallen[static_cast<std::size_t>(i)] - direct[r][c] - inter[r][c], 1e-9);
                EXPECT_GE(direct[r][c], qdsu[r][c] - 1e-12);
                totalQdsu += qdsu[r][c];
            }
        if (HasFailure()) return;
    }
    EXPECT_GT(totalQdsu, 10);
}
