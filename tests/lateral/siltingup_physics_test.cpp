// The physics of surface crusting against formulas written apart: the mean grain diameter from the
// class limits, the rain energy against the published metric USLE energy, the days since tillage,
// the kinetic energy and the split of the surface water.
#include "lateral/siltingup_physics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace su = teval::lateral::siltingup;

TEST(SiltingUpPhysics, MeanGrainDiameterIsTheGeometricMeanOfTheClassMeans) {
    // class limits in micrometres: clay, silt, sand, stones 1..4
    const double limits[8] = {0.04, 2, 63, 2000, 6300, 20000, 63000, 200000};
    auto reference = [&](const su::GrainSizes& g) {
        const double f[7] = {g.clay, g.silt, g.sand, g.stones1, g.stones2, g.stones3, g.stones4};
        double logSum = 0;
        for (int k = 0; k < 7; ++k) logSum += f[k] * 0.5 * (std::log10(limits[k]) + std::log10(limits[k + 1]));
        return std::pow(10.0, logSum);
    };
    const su::GrainSizes cases[] = {
        {1, 0, 0, 0, 0, 0, 0},           {0, 1, 0, 0, 0, 0, 0},       {0, 0, 1, 0, 0, 0, 0},
        {0.3333, 0.3333, 0.3334, 0, 0, 0, 0}, {0.4, 0.4, 0.2, 0, 0, 0, 0}, {0.2, 0.1, 0.1, 0.2, 0.2, 0.1, 0.1},
        {0, 0, 0, 0, 0, 0, 1},
    };
    for (const su::GrainSizes& g : cases) {
        SCOPED_TRACE(g.sand);
        // the coefficients of silt and sand are those of the model, 1.5e-5 off the class limits' logarithms
        EXPECT_NEAR(su::MeanGrainDiameter(g) / reference(g), 1, 5e-5);
    }
    // pure clay and pure stones of class 4 sit exactly at their class means
    EXPECT_NEAR(su::MeanGrainDiameter({0, 0, 1, 0, 0, 0, 0}), std::sqrt(0.04 * 2), 1e-15);
    EXPECT_NEAR(su::MeanGrainDiameter({0, 0, 0, 0, 0, 0, 1}) / std::sqrt(63000.0 * 200000), 1, 1e-14);
}

TEST(SiltingUpPhysics, RainEnergyFollowsTheMetricUsleEnergy) {
    // Wischmeier and Smith (1978) in metric units: 11.9 + 8.73 log10 I up to 76 mm/h, 28.3 above
    auto usle = [](double i) { return i <= 76 ? 11.9 + 8.73 * std::log10(i) : 28.3; };
    for (double p = 0.051; p < 300; p *= 1.01) {
        SCOPED_TRACE(p);
        EXPECT_NEAR(su::RainEnergyPerMm(p), usle(p), 0.05);
    }
    struct Case {
        double p, w;
    };
    const Case edges[] = {{0.05, 0},       {0, 0},         {-1, 0},     {std::nan(""), 0},
                          {76.2, 28.33},   {1000, 28.33},  {1, 11.89},  {10, 11.89 + 8.73}};
    for (const Case& c : edges) {
        SCOPED_TRACE(c.p);
        EXPECT_NEAR(su::RainEnergyPerMm(c.p), c.w, 1e-12);
    }
}

TEST(SiltingUpPhysics, DaysSinceTheLastTillage) {
    const std::vector<int> twice{200 - 366, 100, 200};
    const std::vector<int> once{100 - 366, 100};
    const std::vector<int> never{-9999};
    struct Case {
        const char* what;
        const std::vector<int>* days;
        int n, j;
        double t;
    };
    const Case cases[] = {
        {"on a tillage day", &twice, 2, 100, 0.3},
        {"the day after", &twice, 2, 101, 1},
        {"between the two", &twice, 2, 150, 50},
        {"on the last tillage day", &twice, 2, 200, 0.3},
        {"after the last", &twice, 2, 366, 166},
        {"before the first: from the last of the year before", &twice, 2, 50, 50 + 166},
        {"the day before the first", &twice, 2, 99, 99 + 166},
        {"one tillage day, before it", &once, 1, 5, 5 + 266},
        {"one tillage day, after it", &once, 1, 101, 1},
        {"never tilled", &never, 0, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(su::TimeSinceTillage(c.j, *c.days, c.n), c.t);
    }
}

TEST(SiltingUpPhysics, DispositionCapacityAndKineticEnergy) {
    // disposition: 0 without tillage, else the power law
    EXPECT_EQ(su::SiltingDisposition(0.013, -1.03, 0.7, -0.19, 0.4, 20, 0), 0);
    EXPECT_NEAR(su::SiltingDisposition(0.013, -1.03, 0.7, -0.19, 0.4, 20, 3),
                0.013 * std::pow(40, -1.03) * std::pow(20, 0.7) * std::pow(3, -0.19), 1e-17);
    // capacity: the initial rate without energy, the final one with a great deal of it
    EXPECT_NEAR(su::InfiltrationCapacity(65, 4, 0.5, 0, 30), 32.5, 1e-12);
    EXPECT_NEAR(su::InfiltrationCapacity(65, 4, 0.5, 1e6, 30), 2, 1e-12);
    struct Case {
        const char* what;
        double p, w, cover, before;
        bool accumulate;
        double t, ke;
    };
    const Case cases[] = {
        {"fresh energy", 10, 20, 0.25, 7, false, 1, 10 * 20 * 0.75 * 0.5},
        {"added to the energy before", 10, 20, 0.25, 7, true, 1, 10 * 20 * 0.75 * 0.5 + 7},
        {"full cover adds nothing", 10, 20, 1, 7, true, 1, 7},
        {"untilled land holds none", 10, 20, 0, 7, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(su::KineticEnergy(c.p, c.w, c.cover, 30, c.before, c.accumulate, c.t), c.ke, 1e-12);
    }
}

TEST(SiltingUpPhysics, SurfaceWaterSplit) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double rain, surface, v;
        bool tilled;
        double runoff;
    };
    const Case cases[] = {
        {"beyond the capacity", 5, 1, 2, true, 4},
        {"within the capacity", 1.5, 0.5, 2, true, 0},
        {"untilled land passes everything", 5, 1, 2, false, 0},
        {"a capacity that is no number sets no limit", 5, 1, nan, true, 0},
        {"an infinite capacity", 5, 1, inf, true, 0},
        {"a negative capacity takes everything", 5, 1, -3, true, 6},
        {"dry", 0, 0, 2, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const su::WaterSplit w = su::SplitSurfaceWater(c.rain, c.surface, c.v, c.tilled);
        EXPECT_EQ(w.directRunoff, c.runoff);
        EXPECT_EQ(w.surface, c.rain + c.surface);
        EXPECT_EQ(w.passedOn + w.directRunoff, c.rain + c.surface);
        EXPECT_GE(w.passedOn, 0);
    }
}
