// Glacier cells by hand: ice and firn melt per glacier method, the firn stack, the glacier snow
// covers, the linear storages of glacier outflow, the permafrost thaw depth and the derived name of
// the snow-on-ice statistics.
#include "snow/glacier_physics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace teval::snow;

namespace {

GlacierMeltParameters Params(int method) {
    GlacierMeltParameters p;
    p.method = method;
    p.ddfIce = 8;
    p.ddfFirn = 6;
    p.ddfSnow = 4;
    p.mf = 2;
    p.aice = 0.5;
    p.asnow = 0.3;
    p.debrisScaling = 2;
    p.t0 = 1;
    p.stepsPerDay = 24;
    return p;
}

TEST(GlacierMelt, IceAndFirnPerMethod) {
    const double T = 6, I = 0.2, dT = 5, spd = 24;
    struct Case {
        int method;
        double cellValue, firnTotal, debris, snowMelt, ice, firn;
    } cases[] = {
        // degree-day forms; debris (times the global scaling 2) on ice only
        {1, 1, 0, 1, 0, 2 * 8 * dT / spd, 0},
        {1, 1, 0, 0.5, 0, 8 * dT / spd, 0},
        {1, 2, 0, 0.5, 0, 0, 6 * dT / spd},
        {1, 3, 0, 1, 0, 0, 0},
        {11, 0, 0, 1, 0, 2 * 8 * dT / spd, 0},
        {11, 0, 10, 1, 0, 0, 6 * dT / spd},
        // radiation forms: ice with Aice and debris, firn with Asnow
        {2, 1, 0, 1, 0, (2 / spd + 0.5 * I) * 2 * dT, 0},
        {2, 2, 0, 3, 0, 0, (2 / spd + 0.3 * I) * dT},
        {12, 0, 0, 1, 0, (2 / spd + 0.5 * I) * 2 * dT, 0},
        {13, 0, 4, 1, 0, 0, (2 / spd + 0.3 * I) * dT},
        // the snow melted on the glacier in the step is spent first; what is left may be nothing
        {1, 1, 0, 1, 1.0, 2 * 8 * dT / spd - 1.0, 0},
        {11, 0, 10, 1, 0.5, 0, 6 * dT / spd - 0.5},
        {1, 2, 0, 1, 100, 0, 0},
        {12, 0, 0, 1, 100, 0, 0},
    };
    for (const Case& k : cases) {
        const IceFirnMelt m = MeltIceOrFirn(Params(k.method), T, I, k.cellValue, k.firnTotal, k.debris, k.snowMelt);
        EXPECT_NEAR(m.ice, k.ice, 1e-12) << "method " << k.method << " value " << k.cellValue;
        EXPECT_NEAR(m.firn, k.firn, 1e-12) << "method " << k.method << " value " << k.cellValue;
    }
}

TEST(GlacierMelt, SnowRatePerMethodAndSeasonalFactor) {
    EXPECT_NEAR(GlacierSnowMeltRate(Params(1), 6, 0.2), 4 * 5 / 24.0, 1e-12);
    EXPECT_NEAR(GlacierSnowMeltRate(Params(11), 6, 0.2), 4 * 5 / 24.0, 1e-12);
    EXPECT_NEAR(GlacierSnowMeltRate(Params(2), 6, 0.2), (2 / 24.0 + 0.3 * 0.2) * 5, 1e-12);
    EXPECT_NEAR(GlacierSnowMeltRate(Params(12), 6, 0.2), (2 / 24.0 + 0.3 * 0.2) * 5, 1e-12);
}

TEST(GlacierMelt, CoverBelowT0KeepsItsPrecipitationAndRainPassesABareCover) {
    GlacierMeltParameters p = Params(1);
    p.cwh = 0.1;
    GlacierSnowCover cold;
    GlacierCoverStep(p, 0, 3, 1, 100, 10, cold);  // below T0: no melt whatever the rate
    EXPECT_DOUBLE_EQ(cold.solid, 3);
    EXPECT_NEAR(cold.liquid, 0.3, 1e-12);
    EXPECT_NEAR(cold.outflow, 0.7, 1e-12);
    GlacierSnowCover bare;
    GlacierCoverStep(p, 6, 0, 2, 5, 0, bare);  // no snow before the step: nothing melts, rain leaves
    EXPECT_EQ(bare.moved, 0);
    EXPECT_DOUBLE_EQ(bare.outflow, 2);
    GlacierSnowCover melting{4, 0};
    GlacierCoverStep(p, 6, 0, 0, 10, 4, melting);  // the whole pack melts and leaves
    EXPECT_DOUBLE_EQ(melting.moved, 4);
    EXPECT_DOUBLE_EQ(melting.outflow, 4);
    EXPECT_EQ(melting.solid + melting.liquid, 0);
}

TEST(FirnStack, MeltBeyondTheFirnCountsOnceAsIce) {
    struct Case {
        std::vector<double> levels;
        double r, firnMelt, iceAdded, total;
        std::vector<double> after;
    } cases[] = {
        {{4, 6}, 15, 10, 5, 0, {0, 0}},       // 10 mm of firn, 15 mm asked: 10 firn + 5 ice
        {{4, 6}, 3, 3, 0, 7, {1, 6}},         // youngest level first
        {{4, 6}, 4, 4, 0, 6, {0, 6}},         // a level exactly used up
        {{-9999, 6}, 2, 2, 0, 4, {0, 4}},     // a nodata level is empty
        {{4, 6}, 0, 0, 0, 10, {4, 6}},        // no melt
        {{}, 5, 0, 5, 0, {}},                 // no levels: all ice
    };
    for (Case& k : cases) {
        double ice = 1.0, total = -1;
        const double firn = MeltFirnStack(k.levels.data(), static_cast<int>(k.levels.size()), k.r, -9999, ice, total);
        EXPECT_DOUBLE_EQ(firn, k.firnMelt) << k.r;
        EXPECT_DOUBLE_EQ(ice, 1.0 + k.iceAdded) << k.r;
        EXPECT_DOUBLE_EQ(total, k.total) << k.r;
        EXPECT_EQ(k.levels, k.after) << k.r;
        // nothing made from nothing: melted firn + added ice = asked melt
        EXPECT_DOUBLE_EQ(firn + ice - 1.0, k.r) << k.r;
    }
}

TEST(GlacierStorage, UnitPulseConstantMeltAndSummedBalance) {
    const double dt = 24, k = 100, s = 0.4;
    const double a = std::exp(-dt / k);
    // unit pulse: (1 - a) / s, then times a per step
    double q = GlacierStorageStep(0, 1, s, dt, k);
    EXPECT_NEAR(q, (1 - a) / s, 1e-15);
    for (int i = 0; i < 20; ++i) {
        const double next = GlacierStorageStep(q, 0, s, dt, k);
        EXPECT_NEAR(next, q * a, 1e-15);
        q = next;
    }
    // constant melt tends to M / s
    q = 0;
    for (int i = 0; i < 2000; ++i) q = GlacierStorageStep(q, 3, s, dt, k);
    EXPECT_NEAR(q, 3 / s, 1e-12);
    // over a run: runoff + s a / (1 - a) dQ equals the summed melt
    double q0 = 0.7;
    q = q0;
    double runoff = 0, melt = 0;
    for (int i = 0; i < 500; ++i) {
        const double m = std::fabs(std::sin(i * 0.37)) * 5;
        melt += m;
        q = GlacierStorageStep(q, m, s, dt, k);
        runoff += q * s;
    }
    EXPECT_NEAR(runoff + s * a / (1 - a) * (q - q0), melt, 1e-12 * melt);
    // k = 0 passes the mean straight on; no glacier share empties the storage
    EXPECT_DOUBLE_EQ(GlacierStorageStep(5, 2, s, dt, 0), 2 / s);
    EXPECT_EQ(GlacierStorageStep(5, 2, 0, dt, k), 0);
}

TEST(Permafrost, ThawDepthGrowsWithSnowFreeDaysAndResetsUnderLastingSnow) {
    // daily steps; coefficient 0.1 m per sqrt(day)
    PermafrostCell cell{0, 0, 0, 1.0};
    for (int d = 1; d <= 4; ++d) {
        PermafrostStep(0.5, 1.0, 3, 1, 0.1, cell);
        EXPECT_NEAR(cell.thawDepth, 0.1 * std::sqrt(d), 1e-15);
    }
    EXPECT_NEAR(cell.rootDepth, 0.1, 1e-15);  // roots capped by the shallowest thaw depth they met
    // two snow days keep the thaw depth, the third (>= Min_Snow_Age_Refreeze) refreezes
    PermafrostStep(50, 1.0, 3, 1, 0.1, cell);
    PermafrostStep(50, 1.0, 3, 1, 0.1, cell);
    EXPECT_NEAR(cell.thawDepth, 0.2, 1e-15);
    EXPECT_EQ(cell.snowFreeDays, 4);
    PermafrostStep(50, 1.0, 3, 1, 0.1, cell);
    EXPECT_EQ(cell.thawDepth, 0);
    EXPECT_EQ(cell.snowFreeDays, 0);
    EXPECT_EQ(cell.rootDepth, 0);
    // a snow-free day starts again from one day; shallow roots stay
    PermafrostCell shallow{0, 2, 0, 0.05};
    PermafrostStep(1.0, 1.0, 3, 24, 1.0, shallow);
    EXPECT_EQ(shallow.snowCoverDays, 0);
    EXPECT_NEAR(shallow.thawDepth, std::sqrt(1 / 24.0), 1e-15);
    EXPECT_EQ(shallow.rootDepth, 0.05);
}

TEST(GlacierNames, SnowOnIceStatisticsSplitsTheFilePartAtItsLastDot) {
    struct Case {
        std::string in;
        bool ok;
        std::string out;
    } cases[] = {
        {"glac.txt", true, "glac_qsgl_.txt"},
        {"q.dat", true, "q_qsgl_.dat"},
        {"./out/glac.txt", true, "./out/glac_qsgl_.txt"},
        {"a.b.c", true, "a.b_qsgl_.c"},
        {"./out/glac", false, ""},
        {"dir.d/glac", false, ""},
        {"glac", false, ""},
    };
    for (const Case& k : cases) {
        std::string out;
        EXPECT_EQ(SnowOnIceStatisticsName(k.in, out), k.ok) << k.in;
        if (k.ok) {
            EXPECT_EQ(out, k.out) << k.in;
        }
    }
}

TEST(GlacierYearlyUpdate, DeepSnowMovesOntoTheGlacierKeepingTheCellsWater) {
    struct Case {
        double g, total, solid, liquid, maxSnow;
    };
    const Case cases[] = {{0.4, 1500, 1200, 300, 1000}, {0.25, 2500, 2500, 0, 1000}, {0.9, 1000.5, 1000, 0.5, 1000},
                          {0.5, 800, 700, 100, 1000}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.g);
        SnowStores freePart{k.total, k.solid, k.liquid}, glacier{120, 100, 20};
        const double before = (1 - k.g) * freePart.total + k.g * glacier.total;
        const double gain = MoveSnowOntoGlacier(k.g, k.maxSnow, freePart, glacier);
        const double e = std::max(0.0, k.total - k.maxSnow);
        // E (1 - g) leaves the free part, E (1 - g) / g g arrives on the glacier part
        EXPECT_NEAR(gain, e * (1 - k.g) / k.g, 1e-12);
        EXPECT_NEAR((1 - k.g) * freePart.total + k.g * glacier.total, before, 1e-9 * before);
        EXPECT_NEAR(freePart.total, std::min(k.total, k.maxSnow), 1e-12);
        EXPECT_NEAR(freePart.solid + freePart.liquid, freePart.total, 1e-9);
        EXPECT_NEAR(glacier.solid + glacier.liquid, glacier.total, 1e-9);
        EXPECT_NEAR(freePart.solid / freePart.total, k.solid / k.total, 1e-12);
    }
}

TEST(GlacierYearlyUpdate, FirnAgesByOneLayer) {
    double levels[4] = {0, 5, 7, 11};
    EXPECT_EQ(AgeFirn(levels, 3, 40, -9999), 40 + 5 + 7);  // the oldest layer (11) leaves
    EXPECT_EQ(levels[0], 52);
    EXPECT_EQ(levels[1], 40);
    EXPECT_EQ(levels[2], 5);
    EXPECT_EQ(levels[3], 7);
    double unset[3] = {-9999, -9999, -9999};
    EXPECT_EQ(AgeFirn(unset, 2, 3, -9999), 3);
    EXPECT_EQ(unset[2], 0);
}

TEST(GlacierParameters, EvaluationDays) {
    EXPECT_TRUE(ValidEvaluationDay(8, 31));
    EXPECT_TRUE(ValidEvaluationDay(2, 29));
    for (const auto& [m, d] : std::vector<std::pair<int, int>>{{0, 1}, {13, 1}, {9, 31}, {2, 30}, {4, 0}})
        EXPECT_FALSE(ValidEvaluationDay(m, d)) << m << "." << d;
}

}  // namespace
