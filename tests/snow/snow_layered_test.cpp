// New snow into the layered snow cover of one cell and snow taken out of it: layers fill from the one
// in use upwards to their nominal thickness at nominal density, level 1 without limit; removal empties
// layers from the top down, their liquid water going to level 0.
#include "snow/snow_layered.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/soiltable.h"

namespace {

using teval::snow::DistributeLayeredSnow;
using teval::snow::LayeredSnowCell;

constexpr double X = -9999;

// three layers of 0.1 m at density 0.1: 10 mm each
SoilTableEntry SnowType() {
    SoilTableEntry e;
    e.ReadMultipleHorizons(nullptr,
                           "1 snow { method = MultipleHorizons; layers = 3; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; "
                           "alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 100; MaxInterflowDepth = 0; }");
    return e;
}

struct Pack {
    std::vector<double> solid, liquid, thickness, density, T;  // levels 0..3
    double upper;
};
Pack Empty() { return {{0, 0, 0, 0}, {0, 0, 0, 0}, {X, X, X, X}, {X, X, X, X}, {X, X, X, X}, 4}; }
// layers holding the given solid water (1 mm and 0.5 mm of liquid in levels 1 and 2 when present)
Pack Full(double l1, double l2, double l3) {
    Pack p = Empty();
    const double solid[] = {l1, l2, l3}, liquid[] = {1, 0.5, 0}, T[] = {-6, -4, -2};
    for (int l = 3; l >= 1; --l) {
        const auto i = static_cast<std::size_t>(l);
        if (solid[i - 1] <= 0) continue;
        p.solid[i] = solid[i - 1];
        p.liquid[i] = liquid[i - 1];
        p.thickness[i] = (p.solid[i] + p.liquid[i]) / 100;
        p.density[i] = 0.1;
        p.T[i] = T[i - 1];
        p.solid[0] += p.solid[i];
        p.upper = l;
    }
    return p;
}

TEST(DistributeLayeredSnow, Cases) {
    const SoilTableEntry type = SnowType();
    struct Case {
        const char* name;
        Pack start;
        double amount;
        std::vector<double> solid;  // levels 1..3
        double upper, liquid0;
    };
    const Case cases[] = {
        {"30 mm into an empty pack fill the lowest level first", Empty(), 30, {10, 10, 10}, 1, 0},
        {"15 mm reach the middle level", Empty(), 15, {0, 5, 10}, 2, 0},
        {"the top level takes any surplus", Empty(), 45, {25, 10, 10}, 1, 0},
        // level 2 is 0.045 m thick (4 mm solid, 0.5 mm liquid): room for 5.5 mm
        {"a full layer passes new snow up", Full(0, 4, 10), 9, {3.5, 9.5, 10}, 1, 0},
        {"removal inside the top layer", Full(5, 10, 10), -3, {2, 10, 10}, 1, 0},
        {"removal empties the top layer and goes on", Full(5, 10, 10), -12, {0, 3, 10}, 2, 1},
        {"removal of everything and more", Full(5, 10, 10), -40, {0, 0, 0}, 4, 1.5},
        {"removal from an empty pack changes nothing", Empty(), -5, {0, 0, 0}, 4, 0},
    };
    for (const Case& t : cases) {
        Pack p = t.start;
        LayeredSnowCell c;
        c.nsnow = 3;
        c.solid = p.solid.data();
        c.liquid = p.liquid.data();
        c.thickness = p.thickness.data();
        c.density = p.density.data();
        c.temperature = p.T.data();
        c.upper = &p.upper;
        DistributeLayeredSnow(type, c, 1.0, t.amount, -3, -1);
        double total = 0;
        for (int l = 1; l <= 3; ++l) {
            EXPECT_NEAR(p.solid[static_cast<std::size_t>(l)], t.solid[static_cast<std::size_t>(l) - 1], 1e-12)
                << t.name << " level " << l;
            total += p.solid[static_cast<std::size_t>(l)];
            if (p.solid[static_cast<std::size_t>(l)] == 0 && p.liquid[static_cast<std::size_t>(l)] == 0) {
                EXPECT_EQ(p.thickness[static_cast<std::size_t>(l)], X) << t.name << " level " << l;
            } else {
                // thickness and density describe the layer's water
                EXPECT_NEAR(p.density[static_cast<std::size_t>(l)] * p.thickness[static_cast<std::size_t>(l)] * 1000,
                            p.solid[static_cast<std::size_t>(l)] + p.liquid[static_cast<std::size_t>(l)], 1e-9)
                    << t.name << " level " << l;
            }
        }
        EXPECT_NEAR(p.solid[0], total, 1e-12) << t.name;
        EXPECT_EQ(p.upper, t.upper) << t.name;
        EXPECT_NEAR(p.liquid[0], t.liquid0, 1e-12) << t.name;
    }
}

TEST(DistributeLayeredSnow, FreshSnowTemperatureAndFactor) {
    const SoilTableEntry type = SnowType();
    Pack p = Full(0, 4, 10);
    LayeredSnowCell c{3, p.solid.data(), p.liquid.data(), p.thickness.data(), p.density.data(), p.T.data(), &p.upper};
    DistributeLayeredSnow(type, c, 0.5, 12, 4, -1);  // 6 mm of snow at min(4 - 1, 0) = 0 °C, 5.5 into level 2
    EXPECT_NEAR(p.T[2], (4 * -4 + 5.5 * 0) / 9.5, 1e-12);
    EXPECT_NEAR(p.solid[2], 9.5, 1e-12);
    EXPECT_NEAR(p.solid[1], 0.5, 1e-12);
    Pack q = Empty();
    LayeredSnowCell e{3, q.solid.data(), q.liquid.data(), q.thickness.data(), q.density.data(), q.T.data(), &q.upper};
    DistributeLayeredSnow(type, e, 1.0, 5, -8, -1.5);
    EXPECT_NEAR(q.T[3], -9.5, 1e-12);  // an empty layer takes the fresh snow's temperature
    EXPECT_NEAR(q.thickness[3], 0.05, 1e-12);
}

}  // namespace
