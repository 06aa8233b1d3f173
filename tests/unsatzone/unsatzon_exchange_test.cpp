// Groundwater and river exchange of a column: an imposed table changes the column by exactly its
// "Balance", the pumpable groundwater, river exfiltration and infiltration against a hand-made river
// record table, and the record of the river water taken with its failure for an unknown link.
#include "unsatzone/unsatzon_exchange.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/errors.h"
#include "tests/common/testsupport.h"
#include "tests/unsatzone/column_fixture.h"

namespace {

using namespace teval::unsatzone;
using teval::unsatzone::test::Column;
using teval::unsatzone::test::Loam;
using teval::unsatzone::test::MakeSoil;

TEST(ImposedGroundwaterTable, BalanceIsTheChangeOfTheColumnsWater) {
    // 5 layers of 0.2 m below a surface at 100 m; theta 0.3 above the table, saturated below.
    struct Case {
        const char* what;
        int level;
        double distance, imposed;  // table relative to the surface before, imposed height (m)
        int newLevel;
        double newDistance;
    };
    const Case cases[] = {
        {"falling within the layer", 3, -0.45, 99.5, 3, -0.5},
        {"falling through several layers", 1, -0.1, 99.3, 4, -0.7},
        {"falling below the profile: raised to its bottom", 2, -0.3, 98.0, 5, -1.0},
        {"rising within the layer", 4, -0.75, 99.3, 4, -0.7},
        {"rising one layer", 3, -0.55, 99.7, 2, -0.3},
        {"rising several layers", 5, -0.9, 99.5, 3, -0.5},
        {"rising to the surface from below", 4, -0.7, 100.0, 1, 0},
        {"rising above the surface in the top layer: saturated, no more", 1, -0.1, 100.5, 1, 0.5},
    };
    for (const Case& c : cases) {
        Column col(MakeSoil({Loam(5, 0.2)}));
        for (int j = 1; j <= 5; ++j) col.theta[j] = j < c.level ? 0.3 : col.thetaSat[j];
        col.theta[c.level] = 0.38;
        const double before = col.Water();
        double level = c.level, distance = c.distance;
        const ImposedTableResult r =
            ApplyImposedTable(col.soil, 5, col.dz, col.thetaSat, col.hgeo, col.theta, level, distance, c.imposed);
        EXPECT_NEAR(r.balance, col.Water() - before, 1e-9) << c.what;
        EXPECT_EQ(level, c.newLevel) << c.what;
        EXPECT_NEAR(distance, c.newDistance, 1e-12) << c.what;
        for (int j = 1; j <= 5; ++j) EXPECT_LE(col.theta[j], col.thetaSat[j] + 1e-15) << c.what << " " << j;
        if (c.imposed < c.distance + 100) {
            EXPECT_LT(r.balance, 0) << c.what;
        } else {
            EXPECT_GT(r.balance, 0) << c.what;
        }
    }
}

TEST(ImposedGroundwaterTable, ExchangeIsTheFlowThroughTheTable) {
    Column col(MakeSoil({Loam(3, 0.2)}));
    col.q[1] = -2e-7;
    const ExchangeColumn ec{col.hgeo, col.theta, col.thetaSat, col.thetaOld, col.F, col.dz, col.q};
    ExchangeInput in;
    in.imposedTable = true;
    in.dt = 600;
    in.L1 = 2;
    EXPECT_NEAR(GroundwaterExchange(ec, in), 2e-7 * 600e3, 1e-12);
    in.L1 = 1;
    EXPECT_EQ(GroundwaterExchange(ec, in), 0);
}

TEST(MaxPumping, DrainableWaterFromTheTableToTheLastButOneLayer) {
    const auto soil = MakeSoil({Loam(4, 0.25)});
    const double sat = soil.theta_sat[1], fc = FieldCapacity(soil, 1);
    const double per = 1000 * 0.25 * (sat - fc);
    struct Case {
        double level, mm;
        double theta2 = 0;  // water content of layer 2 (saturated when 0)
    };
    const Case cases[] = {
        {1, 3 * per}, {2.7, 2 * per}, {3, per}, {4, 0}, {0, 0},
        // what the layer holds, not what it could hold: a partly drained layer and one below field capacity
        {2, 1000 * 0.25 * 0.05 + per, fc + 0.05}, {2, per, fc - 0.01}, {1, 2 * per, fc - 0.01},
    };
    for (const Case& c : cases) {
        const double theta[] = {0, sat, c.theta2 > 0 ? c.theta2 : sat, sat, sat};
        EXPECT_NEAR(MaxPumping(soil, c.level, theta), c.mm, 1e-9) << c.level << " " << c.theta2;
    }
}

// A river record table of two subbasins (codes 10 and 20), the river in subbasin index 2.
struct River {
    std::vector<RiverExchangeRecord> records = std::vector<RiverExchangeRecord>(3);
    std::vector<int> zoneIndex = std::vector<int>(21, 0);
    Column col{MakeSoil({Loam(6, 0.25)})};
    RichardsSettings settings;
    RichardsCell cell;
    RichardsVectors v;
    River() {
        zoneIndex[10] = 1;
        zoneIndex[20] = 2;
        records[2].flowm3s = 2;
        records[2].speed = 1;
        records[2].flow_mm[1] = 7;
        cell.soil = &col.soil;
        v.dz = col.dz;
        v.thetaSat = col.thetaSat;
        v.thetaRes = col.thetaRes;
        v.thetaOld = col.thetaOld;
        v.thetaNew = col.thetaNew;
        v.hgeo = col.hgeo;
        v.hh = col.hh;
        v.A = col.A;
        v.B = col.B;
        v.riverWork = col.riverWork;
    }
    RiverExchangeSettings Settings(int swi, int lake = 0) {
        RiverExchangeSettings s;
        s.n = 6;
        s.surfaceWaterInteraction = swi;
        s.lakeSwitch = lake;
        s.subSteps = 2;
        s.tracers = 1;
        s.cellSize = 50;
        s.records = records.data();
        s.zoneIndex = zoneIndex.data();
        s.zoneCount = 2;
        s.largestCode = 20;
        return s;
    }
    // Table at distance d (m) in layer g (theta 0.38); above it theta 0.3, below saturated.
    void Table(double d, int g) {
        cell.gwDistance = d;
        cell.g = g;
        for (int j = 1; j <= 6; ++j)
            col.theta[j] = col.thetaOld[j] = col.thetaNew[j] = j < g ? 0.3 : j == g ? 0.38 : col.thetaSat[j];
        for (int j = 1; j <= 6; ++j) col.hh[j] = col.hgeo[0] + d;
    }
};

TEST(RiverExchange, ExfiltrationAndInfiltrationOfTheLayers) {
    struct Case {
        const char* what;
        int swi, lake;
        bool lakeCell;
        double pond, distance;
        int g;
        double taken;  // m3/s the river gave already in the sub-step
        double depth, kolmation;
        double sumA, sumB;  // expected, m/s over the cell; < 0: only positive
    };
    // river bed 0.6 m deep (layer 3), 5 m wide, cell 50 m
    const double W = 5, cs = 50;
    const Case cases[] = {
        {"no interaction", 0, 0, false, 0, -0.2, 1, 0, 0.6, 1e-6, 0, 0},
        {"table above the bed: exfiltration at the bed conductance", 1, 0, false, 0, -0.2, 1, 0, 0.6, 1e-8, 0,
         1e-8 * 0.4 * W / cs},
        {"exfiltration limited by the drainable water", 1, 0, false, 0, -0.2, 1, 0, 0.6, 1e-2, 0, -1},
        {"interaction 1: the river only drains", 1, 0, false, 0, -1.0, 4, 0, 0.6, 1e-6, 0, 0},
        {"table at the bed: no exfiltration, infiltration from 2 on", 2, 0, false, 0, -0.6, 3, 0, 0.6, 1e-9, -1, 0},
        {"infiltration capped by the river's water of the sub-step", 2, 0, false, 0, -1.0, 4, 0.99, 0.6, 1.0,
         0.01 / (cs * cs), 0},
        {"lake cell with 1 mm pond: none", 2, 1, true, 1, -1.0, 4, 0, 0.6, 1e-6, 0, 0},
        {"lake cell with 0.5 mm pond: exchange", 2, 1, true, 0.5, -1.0, 4, 0, 0.6, 1e-9, -1, 0},
        {"another lake switch: none anywhere", 2, 2, false, 0, -1.0, 4, 0, 0.6, 1e-6, 0, 0},
        {"a river bed deeper than the profile: the last layer", 1, 0, false, 0, -0.2, 1, 0, 5.0, 1e-9, 0,
         1e-9 * 4.8 * W / cs},
    };
    for (const Case& c : cases) {
        River r;
        r.records[2].infiltrationSubstep = c.taken;
        ColumnRiverExchange x(r.Settings(c.swi, c.lake));
        x.SetCell(RiverCell{c.depth, W, c.kolmation, 20, c.lakeCell, c.pond});
        r.Table(c.distance, c.g);
        const double dt = 600;
        double sumA = -1, sumB = -1;
        x.RiverExchange(r.cell, r.v, dt, sumA, sumB);
        double A = 0, B = 0;
        for (int j = 1; j <= 6; ++j) {
            A += r.col.A[j];
            B += r.col.B[j];
            EXPECT_GE(r.col.A[j], 0) << c.what;
            EXPECT_GE(r.col.B[j], 0) << c.what;
            // no layer is filled above saturation or drained below field capacity
            EXPECT_LE(r.col.theta[j] + r.col.A[j] * dt / r.col.dz[j], r.col.thetaSat[j] + 1e-12) << c.what;
        }
        EXPECT_NEAR(A, sumA, 1e-18) << c.what;
        EXPECT_NEAR(B, sumB, 1e-18) << c.what;
        if (c.sumA >= 0) {
            EXPECT_NEAR(sumA, c.sumA, 1e-15) << c.what;
        } else {
            EXPECT_GT(sumA, 0) << c.what;
        }
        if (c.sumB >= 0) {
            EXPECT_NEAR(sumB, c.sumB, 1e-18) << c.what;
        } else {
            // table 0.2 m deep in layer 1: layers 1 (0.05 m of it), 2 and 3 down to the bed give their drainable water
            const double C = 0.38 - FieldCapacity(r.col.soil, 1);
            EXPECT_NEAR(sumB, (0.05 + 0.25 + 0.1) * C / dt, 1e-15) << c.what;
        }
        if (sumA > 0) {
            EXPECT_EQ(r.col.riverWork[1], 7) << c.what;
        }
    }
}

TEST(RiverExchange, RecordOfTheRiverWaterTakenAndUnknownLinks) {
    River r;
    ColumnRiverExchange x(r.Settings(2));
    x.SetCell(RiverCell{0.6, 5, 1.0, 20, false, 0});
    EXPECT_TRUE(x.RecordInfiltration(1e-4));
    EXPECT_TRUE(x.RecordInfiltration(1e-4));
    EXPECT_NEAR(r.records[2].infiltrationSubstep, 2 * 50 * 50 * 1e-4, 1e-15);
    EXPECT_EQ(x.FailedLink(), 0);
    // the water a sub-step already took is not available again
    r.Table(-1.0, 4);
    double sumA = 0, sumB = 0;
    x.RiverExchange(r.cell, r.v, 1, sumA, sumB);
    EXPECT_NEAR(sumA * 2500, 2.0 / 2 - 0.5, 1e-12);

    for (double bad : {15.0, 21.0, 999.0}) {  // a code without subbasin, beyond the table
        ColumnRiverExchange y(r.Settings(2));
        y.SetCell(RiverCell{0.6, 5, 1e-6, bad, false, 0});
        EXPECT_FALSE(y.RecordInfiltration(1e-4)) << bad;
        EXPECT_EQ(y.FailedLink(), bad);
        double a = 0, b = 0;
        y.RiverExchange(r.cell, r.v, 600, a, b);  // no record: no infiltration
        EXPECT_EQ(a, 0) << bad;
    }
    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs{dir};
    try {
        ThrowRiverLinkFailure(cs.ds.get(), 15);
        FAIL() << "no throw";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.code(), 199);
    }
    const std::string text = cs.console.str();
    EXPECT_EQ(text.rfind("\n\n -------- error! ----", 0), 0u) << text;
    EXPECT_NE(cs.CloseAndRead().find("level=\"0\""), std::string::npos) << "a FATAL entry";
    EXPECT_NE(text.find("There is a river link \"15\" from the river link grid\nwhich is not valid"), std::string::npos);
    EXPECT_NE(text.find("routing link 15 and replace those values by nodata (-9999).\n"), std::string::npos);
}

}  // namespace
