// The physics of the explicit overland flow: the sector split of a cell's outflow, the Strickler
// coefficients of residues and stems, the kinematic velocity and the share of its discharges a cell
// can give.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lateral/surfrout_flowlaws.h"

using namespace teval::surfrout;

TEST(SurfaceRoutingFlowLaws, SectorSplitFollowsTheAspect) {
    struct Case {
        double aspect;
        int main, towards, away;
        double wMain, wTowards, wAway;
    };
    // the neighbour the aspect deviates towards takes the larger side share
    for (const Case& c : std::vector<Case>{{340, 1, 8, 2, 0.429383, 0.389155, 0.181462},
                                           {100, 3, 4, 2, 0.417933, 0.342353, 0.239713},
                                           {337.5, 1, 8, 2, 0.433546, 0.400546, 0.165908},
                                           {0, 1, 8, 2, 0.5, 0.5 * std::cos(45 * kDegree), 0.5 * std::sin(45 * kDegree)}}) {
        SCOPED_TRACE(c.aspect);
        const SectorSplit s = SplitSector(c.aspect);
        EXPECT_EQ(s.main, c.main);
        EXPECT_EQ(s.towards, c.towards);
        EXPECT_EQ(s.away, c.away);
        if (c.aspect == 0) {
            // d = 0: the counter-clockwise side counts as the one deviated towards
            const double sum = 1 + std::cos(45 * kDegree) + std::sin(45 * kDegree);
            EXPECT_NEAR(s.wMain, 1 / sum, 1e-12);
            EXPECT_NEAR(s.wTowards, std::cos(45 * kDegree) / sum, 1e-12);
            EXPECT_NEAR(s.wAway, std::sin(45 * kDegree) / sum, 1e-12);
            continue;
        }
        EXPECT_NEAR(s.wMain, c.wMain, 1e-6);
        EXPECT_NEAR(s.wTowards, c.wTowards, 1e-6);
        EXPECT_NEAR(s.wAway, c.wAway, 1e-6);
        EXPECT_NEAR(s.wMain + s.wTowards + s.wAway, 1, 1e-15);
    }
    // across a sector border no neighbour's share jumps by more than the side share of 22.5 degrees
    for (double border : {22.5, 67.5, 112.5, 337.5}) {
        SCOPED_TRACE(border);
        auto shares = [](double aspect) {
            const SectorSplit s = SplitSector(aspect);
            std::vector<double> w(9, 0.0);
            w[s.main] = s.wMain;
            w[s.towards] = s.wTowards;
            w[s.away] = s.wAway;
            return w;
        };
        const std::vector<double> below = shares(border - 1e-9), above = shares(border);
        double jump = 0;
        for (int d = 1; d <= 8; ++d) jump = std::max(jump, std::fabs(below[d] - above[d]));
        EXPECT_LT(jump, 0.17);
        EXPECT_GT(jump, 0.16);
    }
}

TEST(SurfaceRoutingFlowLaws, StricklerOfResiduesAndStems) {
    const ResidueCoefficients laminar{0.0198, 0.712, 0.142}, turbulent{0.05, 0.5, 0.3};
    // the coefficient sets switch at Re = 20000 exactly (v y = 0.005)
    const double RC = 0.3;
    ASSERT_EQ(4000000 * 1.0 * 0.005, 20000);
    const double atSwitch = ConservingStrickler(laminar, turbulent, 12, 1.0, 0.005, RC);
    EXPECT_NEAR(atSwitch, std::pow(20000.0, 0.3) / (0.05 * std::pow(30.0, 0.5)), 1e-12 * atSwitch);
    const double below = ConservingStrickler(laminar, turbulent, 12, 1.0, 0.0049999, RC);
    EXPECT_NEAR(below, std::pow(19999.6, 0.142) / (0.0198 * std::pow(30.0, 0.712)), 1e-12 * below);
    // no residues: no Manning n, the bare surface's coefficient instead of an infinite one
    EXPECT_EQ(ConservingStrickler(laminar, turbulent, 12, 0.1, 0.01, 0), 12);
    // no flow: Re = 0 gives no coefficient, which the velocity law takes as 0.001
    EXPECT_EQ(UsableStrickler(ConservingStrickler(laminar, turbulent, 12, 0, 0.01, RC)), 0.001);
    for (double k : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) EXPECT_EQ(UsableStrickler(k), 0.001) << k;
    EXPECT_EQ(UsableStrickler(7.5), 7.5);

    StemField f;
    f.K = 20;
    f.diameter = 0.004;
    f.ax = f.ay = 0.3;
    f.dragHigh = 1.5;
    f.minDepth = 0.01;
    f.wakeTolerance = 0.001;
    f.wakeSteps = 10;
    // thin stems, or water below the stems' depth: the bare surface
    StemField thin = f;
    thin.diameter = 0.0009;
    EXPECT_EQ(NonconservingStrickler(thin, 0.2, 0.05, 0.1), 20);
    EXPECT_EQ(NonconservingStrickler(f, 0.2, 0.009, 0.1), 20);
    // stems slow the flow; the closer they stand along the flow, the more
    double previous = NonconservingStrickler(f, 0.2, 0.05, 0.1);
    EXPECT_LT(previous, 20);
    EXPECT_GT(previous, 0.001);
    for (double ax : {0.2, 0.1, 0.05, 0.02, 0.01, 0.005}) {
        StemField g = f;
        g.ax = ax;
        const double k = NonconservingStrickler(g, 0.2, 0.05, 0.1);
        EXPECT_LT(k, previous) << ax;
        EXPECT_GE(k, 0.001) << ax;
        previous = k;
    }
    // without the wake iteration the water-level ratio is 0.4; the coefficient stays finite and positive
    StemField fixed = f;
    fixed.wakeSteps = 0;
    const double k0 = NonconservingStrickler(fixed, 0.2, 0.05, 0.1);
    EXPECT_TRUE(std::isfinite(k0));
    EXPECT_GT(k0, 0);
    // the drag coefficient of the stems by their Reynolds number
    for (auto [ReP, want] : std::vector<std::pair<double, double>>{
             {100, 3.07 * std::pow(100.0, -0.168)}, {799.9, 3.07 * std::pow(799.9, -0.168)}, {800, 1.0},
             {7999, 1.0}, {8000, 1.2}, {9999, 1.2}, {10000, 1.5}})
        EXPECT_DOUBLE_EQ(StemDrag(ReP, 1.5), want) << ReP;
}

TEST(SurfaceRoutingFlowLaws, KinematicVelocityAndOutflowShare) {
    // 10 h^(2/3) s, never farther than 20 of the shortest steps
    EXPECT_DOUBLE_EQ(KinematicVelocity(10, 10, 0.01, 0.1), 10 * std::pow(0.01, 0.66667) * 0.1);
    EXPECT_DOUBLE_EQ(KinematicVelocity(10, 1, 0.5, 1), 0.5);
    struct Case {
        double h0, dt, q, share;
    };
    for (const Case& c : std::vector<Case>{{0.01, 10, 0.05, 1},     // 0.5 m3 of 1 m3
                                           {0.01, 10, 0.2, 0.5},    // 2 m3 of 1 m3
                                           {0.01, 10, 0, 1},        // nothing leaves
                                           {0, 10, 0.1, 0},         // a dry cell keeps reused discharges back
                                           {-1e-18, 10, 0.1, 0}}) {
        EXPECT_DOUBLE_EQ(OutflowShare(100, c.h0, c.dt, c.q), c.share) << c.h0 << " " << c.q;
    }
}
