// Starting temperatures and the pre-spin-up profile of one column, worked by hand: linear cold-start
// profiles, degree-day sums at the day's last step, TTOP after Smith and Riseborough (1996) in both
// branches and the geothermal gradient below it.
#include "unsatzone/unsatzon_spinup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace teval::unsatzone;

TEST(InitialSoilProfile, LinearInCentreDepthBetweenAirAndLowerBoundary) {
    const double g[] = {100, 99.9, 99.7, 99.4, 99.0};
    double T[5] = {};
    InitialSoilProfile(4, g, 2, 12, T);
    EXPECT_EQ(T[0], 2);
    const double centres[] = {0.05, 0.2, 0.45, 0.8};
    for (int k = 1; k <= 4; ++k) EXPECT_NEAR(T[k], 12 + (2 - 12) * centres[k - 1], 1e-12) << k;
}

TEST(InitialSnowProfile, Cases) {
    const double nd = -9999;
    struct Case {
        const char* name;
        std::vector<double> swes;  // levels 0..3
        int upper;
        std::vector<double> T;
    };
    // levels of 0.2 m: bottoms at 100.4 (level 1), 100.2, 100.0 (level 3 on the soil)
    const std::vector<double> thick = {nd, 0.2, 0.2, 0.2}, hgeo = {100.6, 100.4, 100.2, 100.0};
    const Case cases[] = {
        {"no snow", {0, 5, 5, 0}, 4, {nd, nd, nd, nd}},
        {"one level", {0, 0, 0, 10}, 3, {nd, nd, nd, 0.5 * -4 + 0.5 * -10}},
        // depth 0.1 and 0.3 of 0.4 m
        {"two levels", {0, 0, 10, 10}, 2, {nd, nd, 0.25 * -4 + 0.75 * -10, 0.75 * -4 + 0.25 * -10}},
        {"a gap ends the run", {0, 10, 0, 10}, 3, {nd, nd, nd, 0.5 * -4 + 0.5 * -10}},
    };
    for (const Case& t : cases) {
        EXPECT_EQ(UpperSnowLevel(3, t.swes.data()), t.upper) << t.name;
        std::vector<double> T(4, 7);
        InitialSnowProfile(3, t.swes.data(), thick.data(), hgeo.data(), -4, -10, nd, T.data());
        for (int L = 0; L <= 3; ++L) {
            if (L < t.upper) {
                EXPECT_EQ(T[L], nd) << t.name << " level " << L;
            } else {
                EXPECT_NEAR(T[L], t.T[L], 1e-12) << t.name << " level " << L;
            }
        }
    }
    // warm air over cold soil: never above 0 °C
    std::vector<double> swes = {0, 0, 10, 10}, T(4);
    InitialSnowProfile(3, swes.data(), thick.data(), hgeo.data(), -1, 8, nd, T.data());
    EXPECT_EQ(T[2], 0);
    EXPECT_EQ(T[3], 0);
}

TEST(DegreeDays, DayEndsAndSums) {
    struct Case {
        long long hour, minute;
        double step;
        bool ends;
    };
    const Case ends[] = {{23, 0, 60, true}, {22, 0, 60, false}, {0, 0, 1440, true}, {23, 30, 30, true}, {23, 30, 60, false}};
    for (const Case& t : ends) EXPECT_EQ(EndsDay(t.hour, t.minute, t.step), t.ends) << t.hour << ":" << t.minute;

    SpinUpSums s;
    // a cold day (mean -3) then a warm one (mean +2), hourly
    for (int day = 0; day < 2; ++day)
        for (int h = 0; h < 24; ++h) {
            const double T = (day == 0 ? -3 : 2) + (h % 2 == 0 ? 1.5 : -1.5);
            AccumulateSpinUpTemperature(s, T, h == 23, h + 1);
            if (h < 23) {
                EXPECT_NE(s.daily, 0);
            }
        }
    EXPECT_NEAR(s.freezing, 3, 1e-12);
    EXPECT_NEAR(s.thawing, 2, 1e-12);
    EXPECT_EQ(s.daily, 0);
    EXPECT_NEAR(s.annual, 24 * -3 + 24 * 2, 1e-12);
}

TEST(Ttop, BothBranchesByHand) {
    // (lt nt TDD - lf nf FDD) / (lf P)
    EXPECT_NEAR(TemperatureAtTopOfPermafrost(1.2, 1.8, 0.9, 0.5, 800, 2000, 365), (864.0 - 1800) / 657, 1e-12);
    EXPECT_NEAR(TemperatureAtTopOfPermafrost(1.2, 1.8, 0.9, 0.5, 2000, 800, 365), (2160.0 - 720) / 657, 1e-12);
    const double g = 0.3 + 0.6;
    EXPECT_NEAR(SpinUpConductivity(0.3, 0.4, 2, 0.5562),
                g * std::pow(2, 0.6 / g) * std::pow(0.5562, 0.3 / g) + 0.0262 * 0.1, 1e-12);
}

TEST(Ttop, ReferenceLayerWhereTheColumnReachesOneMetre) {
    struct Case {
        std::vector<double> dz;  // layers 1..n
        int k;
    };
    const Case cases[] = {
        {std::vector<double>(10, 0.1), 10},  // 0.1 summed ten times falls short of 1 by rounding only
        {{0.3, 0.3, 0.3, 0.3, 0.3}, 4},
        {{0.19, 0.19, 0.19, 0.19, 0.19, 0.2, 0.5}, 6},
        {{0.2, 0.2}, 2},
    };
    for (const Case& t : cases) {
        std::vector<double> dz = {0};
        dz.insert(dz.end(), t.dz.begin(), t.dz.end());
        EXPECT_EQ(TtopLayer(static_cast<int>(t.dz.size()), dz.data()), t.k);
    }
}

TEST(SpinUpProfile, PermafrostAndThawedColumns) {
    const int n = 6;
    const std::vector<double> dz(n + 1, 0.25), theta(n + 1, 0.3), ts(n + 1, 0.4), ls(n + 1, 2.0);
    std::vector<double> g(n + 1);
    g[0] = 50;
    for (int k = 1; k <= n; ++k) g[static_cast<std::size_t>(k)] = g[static_cast<std::size_t>(k) - 1] - 0.25;
    SpinUpColumn c;
    c.n = n;
    c.dz = dz.data();
    c.g = g.data();
    c.theta = theta.data();
    c.thetaSat = ts.data();
    c.lambdaDry = ls.data();
    const int k = TtopLayer(n, dz.data());
    ASSERT_EQ(k, 4);
    const double li = SpinUpConductivity(0.3, 0.4, 2, c.lamIce), lw = SpinUpConductivity(0.3, 0.4, 2, c.lamWater);

    std::vector<double> T(n + 1, 99);
    SpinUpProfile(c, k, -2, -5, 0.06, T.data());
    EXPECT_EQ(T[4], -2);
    EXPECT_NEAR(T[5], -2 + 0.25 * 0.06 / li, 1e-12);  // frozen above: ice conductivity
    EXPECT_NEAR(T[6], T[5] + 0.25 * 0.06 / li, 1e-12);
    EXPECT_NEAR(T[0], -5, 1e-12);
    EXPECT_NEAR(T[2], -3.5, 1e-12);  // halfway in height between the surface and layer 4's bottom
    EXPECT_NEAR(T[3], -2.75, 1e-12);

    // permafrost table close to 0 °C with a strong flux: thawed layers below take the water value
    std::vector<double> U(n + 1, 99);
    SpinUpProfile(c, k, -0.001, -1, 20, U.data());
    EXPECT_NEAR(U[5], -0.001 + 0.25 * 20 / li, 1e-12);
    EXPECT_NEAR(U[6], U[5] + 0.25 * 20 / lw, 1e-12);

    std::vector<double> W(n + 1, 99);
    SpinUpProfile(c, k, 0.5, 3, 0.06, W.data());
    EXPECT_EQ(W[0], 99);  // the surface level is left alone
    EXPECT_EQ(W[1], 3);
    for (int l = 2; l <= n; ++l) EXPECT_NEAR(W[l], W[l - 1] + 0.25 * 0.06 / lw, 1e-12);
}

}  // namespace
