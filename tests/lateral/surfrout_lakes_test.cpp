// Surface routing beside lakes: with the lake model on, the water that reaches a lake's cells and what
// their ponds overflow leave surface routing at once for the flow-time zones (the routing brings them to
// the lake, which balances them); nothing is routed over the lake bed or left there for the ponds.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/lateral/surfrout_basin.h"

using namespace surfroutbasin;

namespace {

// A bowl of 7 x 7 cells of 10 m whose floor (the two lake cells (4, 3) and (4, 4)) has no way out; a
// river column on the eastern rim drains the slopes that fall towards it.
struct Bowl : Basin {
    Bowl() : Basin(7, 7, 10, 1, 10) {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                At("[elevation_model]", r, c) = 0.05 * ((r - 4) * (r - 4) + (c - 3.5) * (c - 3.5));
        for (int r = 1; r <= rows; ++r) River(r, cols);
        Add("lake_codes", -9999);
        At("lake_codes", 4, 3) = At("lake_codes", 4, 4) = 1;
        At("lake_codes", 1, 1) = -1;  // no lake
    }
    bool Lake(int r, int c) { return At("lake_codes", r, c) >= 0; }
    // m3 of directflow on the lake cells
    double LakeWater() {
        double sum = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                if (Lake(r, c)) sum += At("directflow", r, c) / 1000 * cs * cs;
        return sum;
    }
};

}  // namespace

TEST(SurfaceRoutingLakes, WaterReachingALakeLeavesForTheZones) {
    struct Case {
        int method;
        const char* lakeSection;  // "" for none
        bool lakeCellsTakeIt;
    };
    const std::vector<Case> cases = {
        {6, "[lake_model]\n1  flow control parameter for\n", true},
        {1, "[lake_model]\n1  flow control parameter for\n", true},
        {3, "[lake_model]\n1  flow control parameter for\n", true},
        {6, "[lake_model]\n0  flow control parameter for\n", false},  // lakes off: the floor is land
        {1, "[lake_model]\n0  flow control parameter for\n", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("method " + std::to_string(k.method) + (k.lakeCellsTakeIt ? ", lakes on" : ", lakes off"));
        Bowl b;
        InDirectory here(b.dir.path());
        b.landuseTable[1] = SurfaceLanduse(1, "SR_cultivation = other; SR_K_ST = 10;");
        Section s = k.method == 6 ? Section() : ExplicitSection(k.method);
        s.after = k.lakeSection;
        auto m = b.MakeOk(s);
        ASSERT_TRUE(m);
        double input = 0, taken = 0;
        for (int step = 0; step < 6; ++step) {
            const double stored = b.SurfaceWater();
            b.Soil(step < 4 ? 5.0 : 0.0);
            // a lake cell's pond overflows: the soil's direct runoff there
            b.At("directflow", 4, 3) += 2.0;
            input -= stored;
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c) input += b.At("directflow", r, c) / 1000 * b.cs * b.cs;
            m->StartStep(0, 0, 1, 1, 2020);
            m->Substep(0, 0, 1, 1, 2020);
            taken += b.RiverWater() + (k.lakeCellsTakeIt ? b.LakeWater() : 0.0);
            for (int r = 1; r <= b.rows; ++r)
                for (int c = 1; c <= b.cols; ++c)
                    if (b.Lake(r, c)) {
                        if (k.lakeCellsTakeIt) {
                            EXPECT_EQ(b.At("SurfStorSiltingUp", r, c), 0) << r << "," << c << " step " << step;
                        } else {
                            EXPECT_EQ(b.At("directflow", r, c), 0) << r << "," << c << " step " << step;
                        }
                    }
            // the same water, surface and runoff together
            EXPECT_NEAR((b.SurfaceWater() + taken) / input, 1, 1e-12) << "step " << step;
            m->FinishStep(0, 0, 1, 1, 2020);
        }
        if (k.lakeCellsTakeIt) {
            // the lake cells took the rain of their slopes, and the step's runoff holds it
            EXPECT_GT(b.LakeWater() + taken - b.RiverWater(), 0.5 * (4 * 2.0 + 6 * 2.0) / 1000 * 100);
            EXPECT_GT(m->DirectStorageOutflow(0, 1), 0);
        } else {
            // lakes off: the floor of the bowl holds its water as any hollow does
            EXPECT_GT(b.At("SurfStorSiltingUp", 4, 3) + b.At("SurfStorSiltingUp", 4, 4), 10);
        }
        m->Finalize(false);
    }
}

TEST(SurfaceRoutingLakes, LakeGridWithoutItsSectionEndsTheSetUp) {
    Bowl b;
    InDirectory here(b.dir.path());
    int status = -1;
    auto m = b.Make(Section(), status);
    EXPECT_EQ(status, 17) << b.Console();
    EXPECT_NE(b.Console().find("lake_model"), std::string::npos) << b.Console();
}
