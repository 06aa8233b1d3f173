// Snow levels of the soil column after a sub-step: every case keeps the water (levels plus drainage),
// leaves present levels with consistent thickness, water and water content, and marks absent levels.
#include "unsatzone/unsatzon_snowlayers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tables/soiltable.h"

namespace {

using namespace teval::unsatzone;

constexpr double X = -9999;  // absent

SoilTableEntry SnowType() {
    SoilTableEntry e;
    e.ReadMultipleHorizons(nullptr,
                           "1 snow { method = MultipleHorizons; layers = 3; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; "
                           "alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 300; MaxInterflowDepth = 0; }");
    for (int l = 1; l <= 3; ++l) e.MakeFreezingCurveTables(l, 1.22);
    return e;
}

struct Level {
    double theta, dz, fu, T;
    double solidBefore = 0;  // the level's solid water at the last call; 0: as now (no melt since)
};
struct Expected {
    double swes, swel, dz;  // dz -9999: absent
};

struct Case {
    const char* name;
    std::vector<Level> levels;  // 1..3
    double waterHolding;
    std::vector<Expected> expected;
    double drained;
};

TEST(UpdateSnowLayers, Cases) {
    const SoilTableEntry snow = SnowType();
    const double mergedT = ((4187 * 0.05 + 2090 * 4.95) * -1 + (4187 * 0.2 + 2090 * 19.8) * -3) /
                           (2090 * 24.75 + 4187 * 0.25);
    const Case cases[] = {
        {"empty pack", {{X, X, 0, X}, {X, X, 0, X}, {X, X, 0, X}}, 0.1, {{0, 0, X}, {0, 0, X}, {0, 0, X}}, 0},
        {"absent level under a present one stays empty",
         {{X, X, 0, X}, {0.3, 0.1, 0.05, -1}, {X, X, 0, X}}, 0.1, {{0, 0, X}, {28.5, 1.5, 0.1}, {0, 0, X}}, 0},
        {"level with little solid water drains all of it, the levels above move down",
         {{X, X, 0, X}, {0.3, 0.1, 0.05, -1}, {0.001, 0.1, 0.5, -0.1}}, 0.1, {{0, 0, X}, {0, 0, X}, {28.5, 1.5, 0.1}},
         0.1},
        {"liquid beyond the holding capacity drains, the level shrinks with its water",
         {{X, X, 0, X}, {X, X, 0, X}, {0.3, 0.1, 0.2 / 1.2, -0.5}}, 0.1,
         {{0, 0, X}, {0, 0, X}, {25, 2.5, 0.1 * 27.5 / 30}}, 2.5},
        {"liquid beyond the free pores drains",
         {{X, X, 0, X}, {X, X, 0, X}, {0.95, 0.1, 0.5, -0.1}}, 2, {{0, 0, X}, {0, 0, X}, {47.5, 42.5, 0.1}}, 5},
        // only under another level: the top one keeps its thickness
        {"light levels settle to their nominal density",
         {{X, X, 0, X}, {0.2, 0.1, 0.01, -3}, {0.1, 0.1, 0.01, -1}}, 0.1,
         {{0, 0, X}, {19.8, 0.2, 0.1}, {9.9, 0.1, 10 / 300.0}}, 0},
        {"a settled level thinner than a quarter of its nominal thickness takes the level above",
         {{X, X, 0, X}, {0.2, 0.1, 0.01, -3}, {0.05, 0.1, 0.01, -1}}, 0.1,
         {{0, 0, X}, {0, 0, X}, {24.75, 0.25, 5 / 300.0 + 0.1}}, 0},
        // melt shrinks a saturated level with its solid water, the drained liquid shrinks it further:
        // the 19 mm of ice left keep a thickness of 19 mm, not less, so that none of them is cut off
        {"a melting saturated level keeps the volume of its water",
         {{X, X, 0, X}, {X, X, 0, X}, {0.95, 0.1, 0.8, -0.1, 85}}, 0.1, {{0, 0, X}, {0, 0, X}, {19, 0, 0.019}}, 76},
        {"level 1 made anew from a thick level 2 takes the share above the nominal thickness",
         {{0.3, 0.3, 0.05, -2}, {0.3, 0.25, 0.05, -1}, {0.001, 0.1, 0.5, -0.1}}, 0.1,
         {{57, 3, 0.2}, {28.5, 1.5, 0.1}, {71.25, 3.75, 0.25}}, 0.1},
    };
    for (const Case& t : cases) {
        const int nsnow = 3;
        std::vector<double> theta(5), thetaSat(5, 0.9), dz(5), fu(5), T(5), swes(4, 0), swel(4, 0), density(4, X);
        SnowLevels s;
        s.nsnow = nsnow;
        s.snow = &snow;
        s.waterHolding = t.waterHolding;
        s.swes = swes.data();
        s.swel = swel.data();
        s.density = density.data();
        s.theta = theta.data() + nsnow;
        s.thetaSat = thetaSat.data() + nsnow;
        s.dz = dz.data() + nsnow;
        s.fu = fu.data() + nsnow;
        s.T = T.data() + nsnow;
        double before = 0;
        for (int L = 1; L <= 3; ++L) {
            const Level& v = t.levels[static_cast<std::size_t>(L - 1)];
            const int k = L - nsnow;
            s.theta[k] = v.theta;
            s.dz[k] = v.dz;
            s.fu[k] = v.fu;
            s.T[k] = v.T;
            if (v.theta >= 0) {
                before += 1000 * v.theta * v.dz;
                const double now = 1000 * v.theta * v.dz * (1 - v.fu);
                swes[static_cast<std::size_t>(L)] = v.solidBefore > 0 ? v.solidBefore : now;
            }
        }
        const double drained = UpdateSnowLayers(s);
        EXPECT_NEAR(drained, t.drained, 1e-9) << t.name;
        double after = drained;
        for (int L = 1; L <= 3; ++L) {
            const Expected& e = t.expected[static_cast<std::size_t>(L - 1)];
            const int k = L - nsnow;
            const std::string where = std::string(t.name) + ", level " + std::to_string(L);
            EXPECT_NEAR(swes[static_cast<std::size_t>(L)], e.swes, 1e-9) << where;
            EXPECT_NEAR(swel[static_cast<std::size_t>(L)], e.swel, 1e-9) << where;
            EXPECT_NEAR(s.dz[k], e.dz, 1e-9) << where;
            after += swes[static_cast<std::size_t>(L)] + swel[static_cast<std::size_t>(L)];
            if (e.dz == X) {
                EXPECT_EQ(s.theta[k], X) << where;
                EXPECT_EQ(s.T[k], X) << where;
                EXPECT_EQ(density[static_cast<std::size_t>(L)], X) << where;
            } else {
                const double water = swes[static_cast<std::size_t>(L)] + swel[static_cast<std::size_t>(L)];
                EXPECT_NEAR(1000 * s.theta[k] * s.dz[k], water, 1e-9) << where;
                EXPECT_NEAR(density[static_cast<std::size_t>(L)] * 1000 * s.dz[k], water, 1e-9) << where;
                EXPECT_LE(s.T[k], 0) << where;
            }
        }
        EXPECT_NEAR(after, before, 1e-9) << t.name;
        if (std::string(t.name).find("holding capacity") != std::string::npos) {
            // the freezing curve leaves exactly the liquid share 1/11 at the new temperature
            EXPECT_NEAR(s.fu[0], 1.0 / 11, 1e-12);
            EXPECT_NEAR(snow.UnfrozenFractionAt(3, s.T[0], s.theta[0]), 1.0 / 11, 1e-9);
            EXPECT_LT(s.T[0], 0);
        }
        if (std::string(t.name).find("takes the level above") != std::string::npos) {
            EXPECT_NEAR(s.T[0], mergedT, 1e-9);
        }
    }
}

TEST(DrainSnowIntoSoil, FillsLayerOneThenTwoThenRunsOff) {
    struct Case {
        int layers;
        double water, theta1, theta2, excess;
    };
    // layers of 0.1 m at 0.3 under 0.4: 10 mm of room each; a one-layer column has no layer 2 to
    // fill (the slot behind it is work space), so what layer 1 cannot take runs off
    const Case cases[] = {{2, 4, 0.34, 0.3, 0}, {2, 10, 0.4, 0.3, 0},  {2, 15, 0.4, 0.35, 0},
                          {2, 27, 0.4, 0.4, 7}, {2, 0, 0.3, 0.3, 0},   {1, 4, 0.34, 0.3, 0},
                          {1, 15, 0.4, 0.3, 5}, {1, 27, 0.4, 0.3, 17}, {3, 27, 0.4, 0.4, 7}};
    for (const Case& t : cases) {
        double dz[] = {0, 0.1, 0.1, 0.1}, theta[] = {0, 0.3, 0.3, 0.3}, ts[] = {0, 0.4, 0.4, 0.4};
        EXPECT_NEAR(DrainSnowIntoSoil(t.water, dz, theta, ts, t.layers), t.excess, 1e-12) << t.water;
        EXPECT_NEAR(theta[1], t.theta1, 1e-12) << t.water;
        EXPECT_NEAR(theta[2], t.theta2, 1e-12) << t.water;
        EXPECT_EQ(theta[3], 0.3) << t.water;
    }
}

}  // namespace
