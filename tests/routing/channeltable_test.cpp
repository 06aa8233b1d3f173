// The water-level/discharge table of a channel: velocities within the banks against the Strickler
// law solved by bisection, the levelling of main channel and flood plain above them, sub-channels,
// delays and travel times by hand, the table row of a depth and the unit conversions.
#include "routing/channeltable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace teval::routing;

namespace {

// The worked channel: storage constants 0.5 h and 2 h, widths 10 m and 40 m, bankfull 1.5 m,
// Manning 30 and 15, slope 0.002, 5000 m, 80 km2; 1 to 5000 l/s/km2 in 30 intervals.
Channel WorkedChannel(double depth = 1.5) {
    ChannelValues v;
    v.storageMain = 0.5;
    v.storageFlood = 2;
    v.widthMain = 10;
    v.widthFlood = 40;
    v.depthMain = depth;
    v.manningMain = 30;
    v.manningFlood = 15;
    v.slope = 0.002;
    v.length = 5000;
    v.area = 80;
    Channel c;
    ApplyChannelDefaults(v, c);
    c.qmin = 1;
    c.qmax = 5000;
    c.intervals = 30;
    c.dlog = std::log(c.qmax / c.qmin) / c.intervals;
    return c;
}

void SizeTable(Channel& c) {
    ChannelTable& t = c.table;
    const std::size_t n = static_cast<std::size_t>(c.intervals) + 2;
    for (auto* a : {&t.specificDischarge, &t.depthPerStep, &t.discharge, &t.velocity, &t.velocityMain,
                    &t.velocityFlood, &t.travelTime, &t.radiusMain, &t.radiusFlood, &t.depthMain, &t.depthFlood,
                    &t.floodShare})
        a->assign(n, 0.0);
    t.delay.assign(n, 0);
}

// Depth of a rectangular channel carrying q after Q = M b h (b h / (b + 2 h))^(2/3) sqrt(S), by bisection.
double DepthByBisection(double q, double b, double m, double s) {
    auto flow = [&](double h) { return m * b * h * std::pow(b * h / (b + 2 * h), 2.0 / 3.0) * std::sqrt(s); };
    double lo = 0, hi = 1;
    while (flow(hi) < q) hi *= 2;
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (flow(mid) < q ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

}  // namespace

TEST(ChannelTable, RowsWithinTheBanksFollowTheStricklerLaw) {
    Channel c = WorkedChannel();
    SizeTable(c);
    ComputeTableRows(c, 60, 1);
    const ChannelTable& t = c.table;
    int within = 0;
    for (int i = 1; i <= 31; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(t.specificDischarge[i], c.qmin * std::exp((i - 1) * c.dlog), 1e-9 * t.specificDischarge[i]);
        EXPECT_NEAR(t.depthPerStep[i], 0.0036 * t.specificDischarge[i], 1e-15);
        EXPECT_NEAR(t.discharge[i], t.specificDischarge[i] / 1000 * 80, 1e-12 * t.discharge[i]);
        EXPECT_NEAR(t.travelTime[i], 5000 / t.velocity[i] / 3600, 1e-12 * t.travelTime[i]);
        if (t.depthMain[i] > 1.5) continue;
        ++within;
        const double h = DepthByBisection(t.discharge[i], 10, 30, 0.002);
        EXPECT_NEAR(t.velocityMain[i], t.discharge[i] / (10 * h), 0.01);
        EXPECT_NEAR(t.depthMain[i], h, 0.01);
        // nothing on the flood plain: the mean velocity is the main channel's
        EXPECT_EQ(t.floodShare[i], 0);
        EXPECT_EQ(t.velocityFlood[i], 0);
        EXPECT_EQ(t.depthFlood[i], 0);
        EXPECT_EQ(t.velocity[i], t.velocityMain[i]);
    }
    EXPECT_EQ(within, 20);
}

TEST(ChannelTable, RowsAboveTheBanksShareTheDischargeAtOneLevel) {
    const Channel c = WorkedChannel();
    int flooded = 0, levelled = 0;
    for (int i = 1; i <= 31; ++i) {
        const double q = c.qmin * std::exp((i - 1) * c.dlog) / 1000 * 80;
        const TableRow row = ComputeRow(c, q, 1);
        SCOPED_TRACE(i);
        EXPECT_NEAR(row.qMain + row.qFlood, q, 1e-12 * q);
        if (!row.overBanks) {
            EXPECT_EQ(row.qFlood, 0);
            continue;
        }
        ++flooded;
        EXPECT_GT(row.qFlood, 0);
        if (row.levelled) {
            ++levelled;
            EXPECT_LE(std::fabs(row.hMain - row.hFlood - 1.5), 0.01);
        }
    }
    EXPECT_EQ(flooded, 11);
    EXPECT_EQ(levelled, flooded);
}

TEST(ChannelTable, ADeepChannelNeverLeavesItsBanks) {
    Channel c = WorkedChannel(100);
    SizeTable(c);
    ComputeTableRows(c, 60, 1);
    for (int i = 1; i <= 31; ++i) {
        EXPECT_EQ(c.table.floodShare[i], 0);
        EXPECT_EQ(c.table.velocity[i], c.table.velocityMain[i]);
        EXPECT_EQ(c.table.velocityFlood[i], 0);
    }
}

TEST(ChannelTable, SubChannelsDelaysAndElementsByHand) {
    Channel c = WorkedChannel();
    SizeTable(c);
    ComputeTableRows(c, 60, 1);
    ChannelTable& t = c.table;
    const double slow = t.travelTime[1], fast = t.travelTime[31];
    // the spread of travel times per sub-channel is at most one step: E = ceil(spread / 1 h)
    const int byHand = static_cast<int>(std::ceil(slow - fast));
    EXPECT_EQ(byHand, 8);
    EXPECT_EQ(SubChannelCount(slow, fast, 60), byHand);
    const int largest = ComputeDelays(t, byHand, 60, 4);
    int expectedLargest = 0;
    for (int i = 1; i <= 31; ++i) {
        EXPECT_EQ(t.delay[i], static_cast<int>(t.travelTime[i] / 8 * 4));
        expectedLargest = std::max(expectedLargest, t.delay[i]);
    }
    EXPECT_EQ(largest, expectedLargest);
    EXPECT_EQ(largest, 3);

    struct Case {
        double slow, fast, dt;
        int expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& k : std::vector<Case>{{2, 1, 60, 1},       // spread of one step: one sub-channel
                                          {2.5, 1, 60, 2},
                                          {10, 0, 1440, 1},     // a daily step holds 10 h
                                          {10, 0, 30, 20},
                                          {1, 5, 60, 1},        // faster at low flow
                                          {inf, 1, 60, 0},
                                          {std::nan(""), 1, 60, 0}}) {
        SCOPED_TRACE(k.slow);
        EXPECT_EQ(SubChannelCount(k.slow, k.fast, k.dt), k.expected);
    }
}

TEST(ChannelTable, DefaultsReplaceValuesThatAreNotPositive) {
    ChannelValues v;
    v.storageMain = -1;
    v.widthFlood = 0;
    v.slope = -0.5;
    v.area = 0;
    v.manningMain = 25;
    Channel c;
    ApplyChannelDefaults(v, c);
    EXPECT_EQ(c.recessionMain, 0.01);
    EXPECT_EQ(c.recessionFlood, 0.01);
    EXPECT_EQ(c.widthMain, 0.1);
    EXPECT_EQ(c.widthFlood, 0.1);
    EXPECT_EQ(c.depthMain, 0.1);
    EXPECT_EQ(c.manningMain, 25);
    EXPECT_EQ(c.manningFlood, 1);
    EXPECT_EQ(c.sqrtSlope, 0.0316);
    EXPECT_EQ(c.length, 1);
    EXPECT_EQ(c.area, 1e-6);
    v.slope = 0.0004;
    ApplyChannelDefaults(v, c);
    EXPECT_DOUBLE_EQ(c.sqrtSlope, 0.02);
}

TEST(ChannelTable, TableRowOfADepth) {
    Channel c = WorkedChannel();
    SizeTable(c);
    ComputeTableRows(c, 60, 1);
    const std::vector<double>& q = c.table.specificDischarge;
    auto depthOf = [](double specific) { return specific * 60 / 16666.668; };
    for (int j = 1; j <= 30; ++j) {
        SCOPED_TRACE(j);
        // j for q_j < q <= q_(j+1): just above q_j, in the middle, at q_(j+1)
        EXPECT_EQ(TableIndex(c, depthOf(q[j] * 1.000001), 60), j);
        EXPECT_EQ(TableIndex(c, depthOf((q[j] + q[j + 1]) / 2), 60), j);
        EXPECT_EQ(TableIndex(c, depthOf(q[j + 1] * 0.999999), 60), j);
    }
    EXPECT_EQ(TableIndex(c, depthOf(0.5), 60), 1);
    EXPECT_EQ(TableIndex(c, 0, 60), 1);
    EXPECT_EQ(TableIndex(c, -3, 60), 1);
    EXPECT_EQ(TableIndex(c, depthOf(8000), 60), 31);
    EXPECT_EQ(TableIndex(c, std::numeric_limits<double>::infinity(), 60), 31);
    // all rows equal: always the first
    c.qmin = c.qmax;
    c.dlog = 0;
    EXPECT_EQ(TableIndex(c, depthOf(8000), 60), 1);
    EXPECT_EQ(TableIndex(c, 0, 60), 1);
}

TEST(ChannelTable, DischargeAndDepthConvertBothWays) {
    EXPECT_NEAR(DischargeToMm(1, 100, 60), 0.036, 1e-15);
    EXPECT_NEAR(MmToDischarge(0.036, 100, 60), 1, 1e-8);
    for (double q : {1e-6, 0.3, 1.0, 47.5, 12000.0})
        for (double area : {0.01, 3.7, 100.0})
            for (double dt : {1.0, 60.0, 1440.0})
                EXPECT_NEAR(MmToDischarge(DischargeToMm(q, area, dt), area, dt), q, 3e-9 * q);
}

TEST(ChannelTable, ManningStricklerStopsWithinTheToleranceOrThePasses) {
    double h = 0, r = 0, v = 1;
    const double got = ManningStrickler(5, 10, h, r, v, 30, std::sqrt(0.002), 0.005, 50);
    EXPECT_EQ(got, v);
    EXPECT_NEAR(h, 5 / (10 * v), 0.01);
    EXPECT_NEAR(r, 10 * h / (10 + 2 * h), 1e-3);
    // no passes: the start velocity comes back
    double v0 = 0.7;
    EXPECT_EQ(ManningStrickler(5, 10, h, r, v0, 30, 0.04, 0.005, 0), 0.7);
    // nothing flowing: velocity, depth and radius 0
    v = 1;
    EXPECT_EQ(ManningStrickler(0, 10, h, r, v, 30, 0.04, 0.005, 50), 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(r, 0);
}

TEST(ChannelTable, AChannelOfDefaultsKeepsItsFlowsAndTravelTimesFinite) {
    // every value left out: 0.1 m wide and deep, 1 m long, 1e-6 km2; the velocity iteration stops far
    // from its fixed point and the levelling would move more water than the main channel holds
    Channel c;
    ApplyChannelDefaults(ChannelValues{}, c);
    c.qmin = 1;
    c.qmax = 5000;
    c.intervals = 30;
    c.dlog = std::log(c.qmax / c.qmin) / c.intervals;
    double start = 1;
    for (int i = 31; i >= 1; --i) {
        const double q = c.qmin * std::exp((i - 1) * c.dlog) / 1000 * c.area;
        const TableRow row = ComputeRow(c, q, start);
        SCOPED_TRACE(i);
        EXPECT_GE(row.qMain, 0);
        EXPECT_GE(row.qFlood, 0);
        EXPECT_NEAR(row.qMain + row.qFlood, q, 1e-12 * q);
        start = row.vMain > 0 ? row.vMain : 1;
    }
    SizeTable(c);
    ComputeTableRows(c, 60, 1);
    for (int i = 1; i <= 31; ++i) {
        EXPECT_GT(c.table.velocity[i], 0) << i;
        EXPECT_TRUE(std::isfinite(c.table.travelTime[i])) << i;
    }
    EXPECT_GE(SubChannelCount(c.table.travelTime[1], c.table.travelTime[31], 60), 1);
}
