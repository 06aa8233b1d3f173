// Baseflow and the groundwater table of a column: a saturated layer drains as the exponential store of
// its recession, the table follows the drained water, the withdrawal and supply edge cases, the
// baseflow of a call equals the water its water sub-steps took, and irrigation water pumped out of
// the column.
#include "unsatzone/unsatzon_drainage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/unsatzone/column_fixture.h"
#include "unsatzone/unsatzon_exchange.h"

namespace {

using namespace teval::unsatzone;
using teval::unsatzone::test::Column;
using teval::unsatzone::test::Horizon;
using teval::unsatzone::test::Loam;
using teval::unsatzone::test::MakeSoil;

TableColumn View(Column& c) { return TableColumn{c.n, &c.soil, c.dz, c.thetaSat, c.hgeo, c.theta, c.F, c.G}; }

TEST(Baseflow, RateOfTheTableDepthOverTheStep) {
    struct Case {
        double kelsqlatRead, distance, share;  // share of QB-Red.Faktor per model step
    };
    const double e = std::exp(-1.0);
    for (const Case& c : {Case{2, -2, e}, Case{2, 0, 1}, Case{0.5, -1, std::exp(-2.0)}}) {
        // 3 sub-steps of 4 water sub-steps of 300 s: the model step's 12 rates add up to the share
        const double rate = BaseflowRate(0.5, 1 / c.kelsqlatRead, c.distance, 3, 300e3, 4);
        EXPECT_NEAR(rate * 300e3 * 12, 0.5 * c.share, 1e-15) << c.kelsqlatRead << " " << c.distance;
    }
}

// A saturated 1 m top layer drained without the groundwater model for 48 hourly steps: with the table
// depth d = -B / (1000 dtheta) the store gives dB/dt = Q0 exp(-B / (1000 kl dtheta)), so
// B(t) = 1000 kl dtheta ln(1 + Q0 t / (1000 kl dtheta)).
TEST(Baseflow, SaturatedLayerDrainsAsTheExponentialStore) {
    Column col(MakeSoil({Loam(1, 1.0), Loam(1, 1.0)}));
    for (int j = 1; j <= 2; ++j) col.theta[j] = col.thetaSat[j];
    const double kl = 0.5, Q0 = 0.5, dtMs = 3.6e6, dt = 3600;
    const double dtheta = col.thetaSat[1] - FieldCapacity(col.soil, 1);
    GroundwaterTable t{1, 0, col.thetaSat[1], 0};
    BaseflowAccumulator total;
    double recharge = 0, percolation = 0, rise = 0;
    for (int step = 1; step <= 48; ++step) {
        for (int j = 0; j <= 2; ++j) col.F[j] = col.G[j] = 0;
        t.baseflow = BaseflowRate(Q0, 1 / kl, t.distance, 1, dtMs, 1);
        const int L0 = static_cast<int>(t.level);
        const int k = BaseflowWithdrawal(View(col), false, dt, t);
        for (int j = 1; j <= 2; ++j) col.thetaOld[j] = col.theta[j];
        const double H0 = t.distance + col.hgeo[0];
        const double H1 = TableAfterIteration(View(col), k, LayerOutflow{}, false, dt, t);
        total.Add(t.baseflow, dtMs);
        const ExchangeColumn ec{col.hgeo, col.theta, col.thetaSat, col.thetaOld, col.F, col.dz, col.q};
        ExchangeInput in;
        in.L0 = L0;
        in.L1 = k;
        in.H0 = H0;
        in.H1 = H1;
        in.dt = dt;
        in.baseflow = t.baseflow;
        BookGroundwaterExchange(GroundwaterExchange(ec, in), recharge, percolation, rise);
        EXPECT_EQ(k, 1);
        if (step > 1) {
            // the table drop holds the drained water
            EXPECT_NEAR(-t.distance * dtheta * 1000, total.Total(), 1e-9) << step;
        }
    }
    const double scale = 1000 * kl * dtheta;
    const double expect = scale * std::log(1 + Q0 * 48 / scale);
    EXPECT_NEAR(total.Total() / expect, 1, 0.005) << total.Total() << " " << expect;
    EXPECT_GT(total.Total(), 20);  // well into the recession: 24 mm at the surface rate
    EXPECT_NEAR((col.thetaSat[1] - col.theta[1]) * 1000, total.Total(), 1e-9);
    EXPECT_NEAR(recharge, 0, 1e-9);
}

TEST(Baseflow, WithdrawalAndSupplyEdgeCases) {
    // 4 layers of 0.25 m loam; fc its field capacity.
    Column probe(MakeSoil({Loam(4, 0.25)}));
    const double fc = FieldCapacity(probe.soil, 1), sat = probe.thetaSat[1];
    struct Case {
        const char* what;
        bool groundwater;
        double level, rate;                  // rate in mm per hour, negative supplies
        double theta[5];
        int k;
        double thetaGw;                      // < 0: theta[n]
        double baseflowLeft;                 // mm per hour left in "baseflow"
        double F0;                           // mm per hour that left at the surface
    };
    const Case cases[] = {
        {"a layer at field capacity lets the table sink though nothing is withdrawn", false, 2, 0,
         {0, sat, fc, sat, sat}, 3, sat, 0, 0},
        {"one layer gives part of its water", false, 3, 10, {0, sat, sat, sat, sat}, 3, sat - 0.01 / 0.25, 10, 0},
        {"more than all drainable water: every layer at fc, table at the bottom, the rest kept off", false, 1, 1e4,
         {0, sat, sat, sat, sat}, 4, -1, 4 * 250 * (sat - fc), 0},
        {"a level of 0 is the bottom layer", false, 0, 10, {0, fc, fc, fc, sat}, 4, sat - 0.01 / 0.25, 10, 0},
        {"supply larger than the free pores: saturated, table at the top, rest at the surface", true, 3, -100,
         {0, 0.3, 0.3, 0.3, sat}, 1, sat, -100, 100 - 3 * 250 * (sat - 0.3)},
        {"supply fills from the bottom", true, 3, -10, {0, 0.3, 0.3, 0.3, sat}, 3, 0.3 + 0.01 / 0.25, -10, 0},
    };
    const double dt = 3600, perHour = 1 / 3.6e6;
    for (const Case& c : cases) {
        Column col(MakeSoil({Loam(4, 0.25)}));
        for (int j = 1; j <= 4; ++j) col.theta[j] = c.theta[j];
        const double before = col.Water();
        GroundwaterTable t{c.level, 0, 0, c.rate * perHour};
        const int k = BaseflowWithdrawal(View(col), c.groundwater, dt, t);
        EXPECT_EQ(k, c.k) << c.what;
        EXPECT_EQ(t.level, c.k) << c.what;
        EXPECT_NEAR(t.thetaGw, c.thetaGw < 0 ? col.theta[4] : c.thetaGw, 1e-12) << c.what;
        EXPECT_NEAR(t.baseflow / perHour, c.baseflowLeft, 1e-9) << c.what;
        EXPECT_NEAR(col.F[0] / perHour, c.F0, 1e-9) << c.what;
        // what left or entered the column is "baseflow" (and the surface part)
        EXPECT_NEAR(before - col.Water(), (t.baseflow + col.F[0]) * 3.6e6, 1e-9) << c.what;
        double G = 0, F = 0;
        for (int j = 1; j <= 4; ++j) {
            G += col.G[j];
            F += col.F[j];
            EXPECT_LE(col.theta[j], sat + 1e-15) << c.what;
        }
        if (c.rate >= 0) {
            EXPECT_NEAR(G, t.baseflow, 1e-18) << c.what;
        } else {
            EXPECT_NEAR(F + col.F[0], -t.baseflow, 1e-18) << c.what;
        }
    }
}

TEST(Baseflow, TableHeightFromTheWaterAtTheTable) {
    Column probe(MakeSoil({Loam(3, 0.5)}));
    const double fc = FieldCapacity(probe.soil, 2), sat = probe.thetaSat[2];
    struct Case {
        const char* what;
        int k;
        double theta1, thetaGw, qTop;  // qTop: outflow through the top of layer k (m/s)
        double H1;                     // relative to the surface
    };
    const double mid = (fc + sat) / 2;
    const Case cases[] = {
        {"within 0.0001 of saturation: the top of the layer", 2, 0.3, sat - 0.0001, 0, -0.5},
        {"above field capacity: the drainable water gathered at the bottom", 2, 0.3, mid, 0, -0.75},
        {"at field capacity: the bottom", 2, 0.3, fc, 0, -1.0},
        {"outflow lowers the water at the table, never below field capacity", 2, 0.3, mid, 1, -1.0},
        {"a saturated top layer: the surface", 1, sat, sat - 0.0002, 0, 0},
    };
    for (const Case& c : cases) {
        Column col(MakeSoil({Loam(3, 0.5)}));
        col.Fill(0.3);
        col.theta[1] = c.theta1;
        GroundwaterTable t{static_cast<double>(c.k), 0, c.thetaGw, 0};
        LayerOutflow out;
        out.qTop = c.qTop;
        const double H1 = TableAfterIteration(View(col), c.k, out, false, 3600, t);
        EXPECT_NEAR(H1 - col.hgeo[0], c.H1, 1e-12) << c.what;
        EXPECT_NEAR(t.distance, c.H1, 1e-12) << c.what;
    }
}

// Irrigation water pumped out of a column of five 0.2 m layers of loam, table at the top of layer g
// (saturated from there down, 0.3 above): taken layer by layer from the table down to layer 4 (the
// last but one), none below field capacity, exactly the amount or all the column holds (its
// MaxPumping); the table then stands where the saturated zone begins.
TEST(IrrigationPumping, TakesTheAmountLayerByLayerFromTheTableDown) {
    Column probe(MakeSoil({Loam(5, 0.2)}));
    const double fc = FieldCapacity(probe.soil, 1), sat = probe.thetaSat[1];
    const double per = 1000 * 0.2 * (sat - fc);  // drainable water of a saturated layer, mm
    struct Case {
        const char* what;
        int g;
        double thetaG;  // water content of layer g (saturated when 0)
        double amount;  // mm asked
        double taken;   // mm given
        int level;      // groundwater layer after
        double distance;  // table after, m relative to the surface
    };
    const double drop = 1000 * (sat - fc);  // mm per m of saturated zone drained
    const Case cases[] = {
        {"within the groundwater layer", 2, 0, 20, 20, 2, -0.2 - 20 / drop},
        {"through the groundwater layer into the next", 2, 0, 80, 80, 3, -0.4 - (80 - per) / drop},
        {"more than the column holds: every layer to layer 4 at field capacity", 2, 0, 500, 3 * per, 5, -0.8},
        {"a groundwater layer at field capacity gives nothing", 2, fc, 20, 20, 3, -0.4 - 20 / drop},
        {"a partly drained groundwater layer gives what it holds", 2, fc + 0.1, 30, 30, 3,
         -0.4 - (30 - 20) / drop},
        {"the table in the last layer: nothing to pump", 5, 0, 20, 0, 5, -0.8},
        {"nothing asked", 2, 0, 0, 0, 2, -0.2},
    };
    for (const Case& c : cases) {
        Column col(MakeSoil({Loam(5, 0.2)}));
        for (int j = 1; j <= 5; ++j) col.theta[j] = j < c.g ? 0.3 : sat;
        if (c.thetaG > 0) col.theta[c.g] = c.thetaG;
        const std::vector<double> before(col.theta, col.theta + 6);
        const double water = col.Water(), pumpable = MaxPumping(col.soil, c.g, col.theta);
        GroundwaterTable t{static_cast<double>(c.g), col.hgeo[c.g - 1] - col.hgeo[0], 0, 0};
        std::vector<double> taken(6, -1);
        const double got = PumpGroundwater(col.soil, 5, col.hgeo, col.theta, c.amount, t, taken.data());
        EXPECT_NEAR(got, c.taken, 1e-9) << c.what;
        EXPECT_NEAR(got, std::min(c.amount, pumpable), 1e-9) << c.what;
        EXPECT_NEAR(water - col.Water(), got, 1e-9) << c.what;
        double sum = 0;
        for (int j = 1; j <= 5; ++j) {
            sum += taken[static_cast<std::size_t>(j)];
            EXPECT_NEAR(1000 * 0.2 * (before[static_cast<std::size_t>(j)] - col.theta[j]),
                        taken[static_cast<std::size_t>(j)], 1e-9)
                << c.what << " layer " << j;
            if (j < c.g || j == 5) {
                EXPECT_EQ(col.theta[j], before[static_cast<std::size_t>(j)]) << c.what << " " << j;
            }
            EXPECT_GE(col.theta[j], std::min(fc, before[static_cast<std::size_t>(j)])) << c.what << " " << j;
        }
        EXPECT_NEAR(sum, got, 1e-9) << c.what;
        EXPECT_EQ(t.level, c.level) << c.what;
        EXPECT_NEAR(t.distance, c.distance, 1e-9) << c.what;
        EXPECT_EQ(t.thetaGw, got > 0 ? col.theta[c.level] : 0.0) << c.what;
    }
}

TEST(Baseflow, StorageCoefficientNeverBelowOnePercent) {
    Column col(MakeSoil({Loam(2, 0.5)}));
    const double fc = FieldCapacity(col.soil, 1);
    EXPECT_DOUBLE_EQ(StorageCoefficient(col.soil, 1, col.thetaSat[1], false), 0.01);
    EXPECT_DOUBLE_EQ(StorageCoefficient(col.soil, 1, col.thetaSat[1], true), col.thetaSat[1] - fc);
    EXPECT_DOUBLE_EQ(StorageCoefficient(col.soil, 1, 0.3, false), col.thetaSat[1] - 0.3);
    double recharge = 0, percolation = 0, rise = 0;
    BookGroundwaterExchange(2, recharge, percolation, rise);
    BookGroundwaterExchange(-0.5, recharge, percolation, rise);
    EXPECT_EQ(recharge, 1.5);
    EXPECT_EQ(percolation, 2);
    EXPECT_EQ(rise, -0.5);
}

// The baseflow of a call with several water sub-steps is the water they took, not the last rate x nw.
TEST(Baseflow, CallTotalIsTheWaterTakenOverItsWaterSubsteps) {
    Column col(MakeSoil({Loam(4, 0.25)}));
    const double fc = FieldCapacity(col.soil, 1);
    col.Fill(col.thetaSat[1]);
    col.theta[1] = fc + 0.002;  // 0.5 mm drainable in the groundwater layer, then layers below
    GroundwaterTable t{1, 0, 0, 0};
    const int nw = 3;
    const double dtMs = 1.2e6, dt = 1200;
    BaseflowAccumulator acc;
    const double before = col.Water();
    double lastRate = 0;
    for (int w = 0; w < nw; ++w) {
        t.baseflow = (w == 0 ? 3.0 : 0.2) / dtMs;  // as the groundwater model leaves it, mm per water sub-step
        BaseflowWithdrawal(View(col), true, dt, t);
        acc.Add(t.baseflow, dtMs);
        lastRate = t.baseflow;
    }
    EXPECT_NEAR(acc.Total(), before - col.Water(), 1e-9);
    EXPECT_NEAR(acc.Total(), 3.4, 1e-9);
    EXPECT_GT(std::fabs(lastRate * dtMs * nw - acc.Total()), 1);
}

}  // namespace
