// Root water uptake and soil evaporation of a column: unstressed uptake serves the demand, overdrawn
// layers are set back and serve less, roots below the table draw on the groundwater layers, and the
// column loses exactly what is served.
#include "unsatzone/unsatzon_uptake.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/unsatzone/column_fixture.h"
#include "unsatzone/unsatzon_exchange.h"

namespace {

using namespace teval::unsatzone;
using teval::unsatzone::test::Column;
using teval::unsatzone::test::Loam;
using teval::unsatzone::test::MakeSoil;

constexpr double kDtMs = 3.6e6, kDt = 3600;

struct Uptake {
    Column col;
    std::vector<double> demandWork;
    std::vector<LanduseLayerInput> layers;  // 0 unused
    std::vector<double> demand, served;
    explicit Uptake(int n = 5, int landuse = 1) : col(MakeSoil({Loam(n, 0.1)}, "EvapMaxDepth = 0.1;")),
        demandWork(static_cast<std::size_t>(n + 2)), layers(static_cast<std::size_t>(landuse + 2)),
        demand(static_cast<std::size_t>(landuse + 1)), served(static_cast<std::size_t>(landuse + 1)) {
        col.Fill(0.3);
        for (int i = 1; i <= landuse; ++i) layers[static_cast<std::size_t>(i)] = {true, {0, 150, 0.9, 0}, 1.0, 0.3};
    }
    UptakeResult Run(double Ep, double gwLevel, bool withSE = false) {
        if (withSE)
            for (int j = 0; j <= col.n; ++j) col.work3[j] = 1;
        const UptakeColumn c{{col.n, &col.soil, col.dz, col.thetaSat, col.thetaRes, col.theta, withSE ? col.work3 : nullptr,
                              col.hgeo},
                             col.theta, col.Ui, col.U, col.E, col.work1, col.work2, demandWork.data() + 1};
        return RootWaterUptake(c, layers.data(), static_cast<int>(demand.size()) - 1, demand.data(), served.data(), Ep,
                               kDt, kDtMs, 0.1, gwLevel);
    }
};

TEST(RootWaterUptake, ServedAmountsLeaveTheColumn) {
    struct Case {
        const char* what;
        int landuse;
        double theta1, cover, demand, Ep, gwLevel;
        bool withSE;
        double served1, evaporation;  // expected (mm); < 0: not checked
        double theta1After;           // < 0: not checked
    };
    const Case cases[] = {
        // cover 1, no wet or dry reduction, table below the roots: the demand exactly
        {"unstressed uptake serves the demand", 1, 0.3, 1, 0.5, 0, 5, false, 0.5, 0, -1},
        {"unstressed with evaporation", 1, 0.3, 1, 0.5, 0.2, 5, true, 0.5, -1, -1},
        // a column without a saturated block at the bottom has the level 0: the roots take their own water
        {"groundwater level 0 stands for the bottom layer", 1, 0.3, 1, 0.5, 0, 0, false, 0.5, 0, -1},
        // layer 1 holds 20 mm, unstressed; its weight 5/9 of 2000 mm asks far more
        {"layer 1 overdrawn: set back to 0, the overdraft not served", 1, 0.2, 1, 2000, 0, 5, false, -1, 0, 0},
        // uptake leaves 0.1 mm in layer 1 (5/9 x 0.5 x 71.64 = 19.9 mm); RootDistribution's check lets
        // 10 mm of evaporation through: only the 0.1 mm left may go
        {"evaporation only takes what the layer holds", 1, 0.2, 0.5, 71.64, 50, 5, false, 0.5 * 71.64, 0.1, 0},
        {"evaporation with SE down to the residual content", 1, 0.2, 0.5, 71.64, 400, 5, true, -1, -1, -1},
        {"no land use: nothing", 0, 0.3, 1, 0, 0.3, 5, false, -1, 0, 0.3},
    };
    for (const Case& c : cases) {
        Uptake u(5, c.landuse);
        u.col.theta[1] = c.theta1;
        if (c.landuse > 0) {
            u.demand[1] = c.demand;
            u.layers[1].coverage = c.cover;
        }
        const double before = u.col.Water();
        const UptakeResult r = u.Run(c.Ep, c.gwLevel, c.withSE);
        const double lost = before - u.col.Water();
        EXPECT_NEAR(lost, u.served[0], 1e-9) << c.what;
        EXPECT_NEAR(u.served[0], (c.landuse > 0 ? u.served[1] : 0) + r.evaporation, 1e-12) << c.what;
        if (c.served1 >= 0) {
            EXPECT_NEAR(u.served[1], c.served1, 1e-9) << c.what;
        }
        if (c.evaporation >= 0) {
            EXPECT_NEAR(r.evaporation, c.evaporation, 1e-9) << c.what;
        }
        if (c.theta1After >= 0) {
            EXPECT_NEAR(u.col.theta[1], c.theta1After, 1e-15) << c.what;
        }
        EXPECT_GE(u.col.theta[1], 0) << c.what;
        for (int j = 2; j <= u.col.n; ++j) EXPECT_GE(u.col.theta[j], u.col.thetaRes[j] - 1e-15) << c.what << " " << j;
        if (c.landuse > 0) {
            EXPECT_LE(u.served[1], c.demand + 1e-12) << c.what;
        } else {
            EXPECT_EQ(r.startLayer, 1) << c.what;
        }
    }
}

TEST(RootWaterUptake, OnlyTheLastLanduseLayerCarriesTheSoilEvaporation) {
    Uptake u(5, 2);
    u.demand[1] = 0.2;
    u.demand[2] = 0.3;
    const UptakeResult r = u.Run(0.4, 5);
    EXPECT_NEAR(u.served[1], 0.2, 1e-12);
    EXPECT_NEAR(u.served[2], 0.3, 1e-12);
    EXPECT_GT(r.evaporation, 0);
    EXPECT_NEAR(u.served[0], 0.5 + r.evaporation, 1e-12);
    // the first layer alone carries none
    Uptake first(5, 2);
    first.layers[2].takesPart = false;
    first.layers[1].takesPart = true;
    first.demand[1] = 0.2;
    Uptake none(5, 2);
    none.layers[2].takesPart = true;
    none.demand[1] = 0.2;
    EXPECT_GT(first.Run(0.4, 5).evaporation, 0);  // layer 2 not taking part: layer 1 is the last one
    EXPECT_NEAR(none.Run(0.4, 5).evaporation, r.evaporation, 1e-12);
}

TEST(RootWaterUptake, RootsBelowTheTableDrawOnTheGroundwaterLayers) {
    // Roots over 3 layers of 0.1 m, table in layer 1: layers 2 and 3 draw from the source layers.
    struct Case {
        const char* what;
        double theta1, theta2, theta3;
        double d1, d2, d3;  // expected change of the water contents
        bool servedAll;
    };
    Uptake probe(5);
    const double fc1 = FieldCapacity(probe.col.soil, 1);
    const double w2 = 3.0 / 9, w3 = 1.0 / 9;  // a = 0, R = 0.3
    const double demand = 1.0;             // mm: 1000 x dtheta x 0.1
    const double sat = 0.43;
    const Case cases[] = {
        {"the groundwater layer gives it all", sat, 0.3, 0.3, -(w2 + w3) * demand / 100 - 5.0 / 9 * demand / 100, 0, 0, true},
        {"groundwater layer and next at field capacity: nothing", fc1, fc1, 0.3, -5.0 / 9 * demand / 100, 0, 0, false},
    };
    for (const Case& c : cases) {
        Uptake u(5);
        u.layers[1].params = {0, 3.45, 1.0, 0};  // neither dry at field capacity nor wet at saturation
        u.layers[1].rootDepth = 0.3;
        u.col.theta[1] = c.theta1;
        u.col.theta[2] = c.theta2;
        u.col.theta[3] = c.theta3;
        u.demand[1] = demand;
        const double before = u.col.Water();
        u.Run(0, 1.0);
        EXPECT_NEAR(u.col.theta[1] - c.theta1, c.d1, 1e-12) << c.what;
        EXPECT_NEAR(u.col.theta[2] - c.theta2, c.d2, 1e-12) << c.what;
        EXPECT_NEAR(u.col.theta[3] - c.theta3, c.d3, 1e-12) << c.what;
        EXPECT_NEAR(before - u.col.Water(), u.served[0], 1e-9) << c.what;
        if (c.servedAll)
            EXPECT_NEAR(u.served[1], demand, 1e-12) << c.what;
        else
            EXPECT_NEAR(u.served[1], 5.0 / 9 * demand, 1e-12) << c.what;
    }
}

}  // namespace
