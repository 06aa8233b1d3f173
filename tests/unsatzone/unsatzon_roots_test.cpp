// Root weights against the integral of the root density, shifting of uptake away from wet and dry
// layers, soil evaporation, macropores and the Green-Ampt infiltration against the textbook.
#include "unsatzone/unsatzon_roots.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/unsatzone/column_fixture.h"

namespace {

using namespace teval::unsatzone;
using teval::unsatzone::test::Column;
using teval::unsatzone::test::Loam;
using teval::unsatzone::test::MakeSoil;

// Neither dry (150 m stands for the dry end) nor wet (above 0.9 theta_sat) at theta 0.3.
const RootParameters kNoStress{0, 150, 0.9, 0};

struct RootRun {
    Column col;
    RootOutputs out;
    explicit RootRun(int layers, double dz = 0.1) : col(MakeSoil({Loam(layers, dz)})) {
        col.Fill(0.3);
        out = RootOutputs{col.work1, col.work2, col.Ui, col.E, col.U, 0};
    }
    RootColumn View(bool withSE = false) const {
        return RootColumn{col.n, &col.soil, col.dz, col.thetaSat, col.thetaRes, col.theta, withSE ? col.work3 : nullptr,
                          col.hgeo};
    }
    int Run(const RootParameters& p, double& R, double T = 1e-7, double cover = 1, double evap = 0, int shift = -1) {
        return RootDistribution(View(), p, T, cover, evap, 3600, 0.1, R, shift < 0 ? col.n : shift, out);
    }
};

// Integral of (1 + a z/R)(1 - z/R) from z1 to z2.
double DensityIntegral(double a, double R, double z1, double z2) {
    auto P = [&](double z) { return z + (a - 1) * z * z / (2 * R) - a * z * z * z / (3 * R * R); };
    return P(z2) - P(z1);
}

TEST(RootDistribution, WeightsFollowTheIntegralOfTheRootDensity) {
    struct Case {
        double a, R;
        int layers, rooted;
        double tolerance;
    };
    const Case cases[] = {
        {0, 1.0, 10, 10, 1e-12},  // linear density: the centre value is the exact layer mean
        {0, 0.45, 10, 5, 1e-9},   // tip inside layer 5
        {2, 1.0, 10, 10, 1e-3},   {2, 0.45, 10, 5, 1e-3}, {2, 1.0, 12, 10, 1e-3},  // the tip on a boundary
        {1, 0.03, 4, 1, 0},       // a root depth within the first layer: one layer with weight 1
    };
    for (const Case& c : cases) {
        RootRun run(c.layers);
        double R = c.R;
        const int k = run.Run(RootParameters{c.a, 150, 0.9, 0}, R);
        EXPECT_EQ(k, c.rooted) << c.a << " " << c.R;
        const double Reff = std::max(c.R, 0.1);
        EXPECT_DOUBLE_EQ(R, Reff);
        const double total = DensityIntegral(c.a, Reff, 0, Reff);
        double sum = 0, shares = 0;
        for (int j = 1; j <= k; ++j) {
            const double top = 0.1 * (j - 1), bottom = std::min(0.1 * j, Reff);
            EXPECT_NEAR(run.out.weight[j], DensityIntegral(c.a, Reff, top, bottom) / total, c.tolerance)
                << "a " << c.a << " R " << c.R << " layer " << j;
            sum += run.out.weight[j];
            shares += run.out.share[j];
        }
        EXPECT_NEAR(sum, 1, 1e-12);
        EXPECT_NEAR(shares, 1, 1e-4);
    }
}

TEST(RootDistribution, WetAndDryLayersPassTheirUptakeDownAtMostTripling) {
    // Two rooted layers of 0.1 m, a = 0: weights 0.75 and 0.25 before shifting.
    struct Case {
        const char* what;
        double theta1, theta2;
        int layers, shift;
        double w1, w2, lost;
    };
    const double sat = 0.43;
    const Case cases[] = {
        {"saturated top layer: the next takes twice its own weight", sat, 0.3, 2, 2, 0, 0.75, 0.25},
        {"half-way to saturation: the next takes the half", (0.9 + 1) / 2 * sat, 0.3, 2, 2, 0.375, 0.625, 0},
        {"only one layer open for shifting", sat, 0.3, 2, 1, 0, 0.25, 0.75},
        {"the deepest rooted layer passes to none", 0.3, sat, 2, 2, 0.75, 0, 0.25},
        {"a layer at the residual content gives nothing", 0.3, 0.078, 2, 2, 0.75, 0, 0.25},
        {"no stress", 0.3, 0.3, 2, 2, 0.75, 0.25, 0},
    };
    for (const Case& c : cases) {
        RootRun run(c.layers);
        run.col.theta[1] = c.theta1;
        run.col.theta[2] = c.theta2;
        const double T = 2e-7, cover = 0.8;
        double R = 0.2;
        run.Run(RootParameters{0, 1.0, 0.9, 0}, R, T, cover, 0, c.shift);
        EXPECT_NEAR(run.out.weight[1], c.w1, 1e-12) << c.what;
        EXPECT_NEAR(run.out.weight[2], c.w2, 1e-12) << c.what;
        EXPECT_NEAR(run.out.lostShare, c.lost, 1e-12) << c.what;
        // what the roots lose joins the evaporation demand: nothing of T x c disappears
        EXPECT_NEAR(run.col.Ui[1] + run.col.Ui[2] + run.out.lostShare * T * cover, T * cover, 1e-20) << c.what;
    }
    // A shifted part travels on: two saturated layers hand everything to the third, capped there.
    RootRun chain(3);
    chain.col.theta[1] = chain.col.theta[2] = sat;
    double R = 0.3;
    chain.Run(RootParameters{0, 1.0, 0.9, 0}, R);
    const double w[] = {0, 5.0 / 9, 3.0 / 9, 1.0 / 9};  // raw weights of a = 0, R = 0.3
    EXPECT_NEAR(chain.out.weight[3], 3 * w[3], 1e-12);
    EXPECT_NEAR(chain.out.lostShare, 1 - 3 * w[3], 1e-12);
}

TEST(RootDistribution, SoilEvaporationFromTheTopLayers) {
    struct Case {
        const char* what;
        double theta1, cover, H;
        bool withSE;
        double expectE1;  // rate, m/s
    };
    const double H = 1e-7, dt = 3600, sat = 0.43;
    const double x1 = (sat - 0.01) / sat;
    const double x = (sat - 0.3) / sat;
    const Case cases[] = {
        {"without SE: (1 - x^2) of the demand", 0.3, 0.5, H, false, (1 - x * x) * H},
        {"without SE, not emptying the layer", 0.01, 0.5, H, false, (1 - x1 * x1) * H},
        {"without SE, emptying the layer: (1 - c) of its water per step", 0.01, 0.5, 100 * H, false, 0.5 * 0.01 * 0.1 / dt},
        {"with SE: relative saturation over the depth", 0.3, 0.5, H, true, (0.3 - 0.078) / (sat - 0.078) * H},
        {"with SE at the residual content: (1 - c) of nothing", 0.078, 0.5, H, true, 0},
    };
    for (const Case& c : cases) {
        RootRun run(3);
        run.col.theta[1] = c.theta1;
        for (int j = 0; j <= 3; ++j) run.col.work3[j] = 1;  // SE 1: no ice
        double R = 0.2;
        RootDistribution(run.View(c.withSE), kNoStress, 0, c.cover, c.H, dt, 0.1, R, 3, run.out);
        EXPECT_NEAR(run.col.E[1], c.expectE1, 1e-12 * c.H) << c.what;
        EXPECT_EQ(run.col.E[2], 0) << c.what;  // layer 2 starts at the evaporation depth
        EXPECT_DOUBLE_EQ(run.col.U[0], run.col.E[1]) << c.what;
    }
}

TEST(MacroporeInfiltration, DeepestLayerFirstUpToCapacityAndFreeSpace) {
    // 4 layers of 0.1 m; macropores reach 0.35 m: layers 1..3 (centres 0.05, 0.15, 0.25; layer 4's centre 0.35 not above).
    const std::string macro = "PMacroThresh = 3.6; MacroCapacity = 36; MacroDepth = 0.35; CapacityRedu = 1;";
    const double mmh = 1 / 3.6e6;  // m/s of 1 mm/h
    const double dtMs = 3.6e6;     // one hour
    struct Case {
        const char* what;
        double input;  // mm/h
        double theta3, theta2;
        double taken;  // mm
        double m3, m2;  // mm
    };
    const double sat = 0.43;
    const Case cases[] = {
        {"at the threshold: nothing", 3.6, 0.3, 0.3, 0, 0, 0},
        {"above it: the excess into the deepest layer", 10, 0.3, 0.3, 6.4, 6.4, 0},
        {"capped at the capacity", 100, 0.3, 0.3, 36, 13, 13},  // 13 mm free space per layer at 0.3
        {"a saturated layer passes everything upward", 10, sat, 0.3, 6.4, 0, 6.4},
    };
    for (const Case& c : cases) {
        Column col(MakeSoil({Loam(4, 0.1)}, macro));
        col.Fill(0.3);
        col.theta[3] = c.theta3;
        col.theta[2] = c.theta2;
        const double before = col.Water();
        double rate = c.input * mmh;
        const double taken = MacroporeInfiltration(rate, col.soil, col.n, col.dz, col.work1, col.thetaSat, dtMs,
                                                   col.theta, col.M);
        EXPECT_NEAR(taken, c.taken, 1e-9) << c.what;
        EXPECT_NEAR(col.Water() - before, taken, 1e-9) << c.what;
        EXPECT_NEAR(rate, c.input * mmh - taken / dtMs, 1e-20) << c.what;
        EXPECT_NEAR(col.M[3] * dtMs, c.m3, 1e-9) << c.what;
        EXPECT_NEAR(col.M[2] * dtMs, c.m2, 1e-9) << c.what;
        EXPECT_EQ(col.M[4], 0) << c.what;
        for (int j = 1; j <= 4; ++j) EXPECT_LE(col.theta[j], sat + 1e-15) << c.what;
    }
    Column shallow(MakeSoil({Loam(4, 0.1)}, "PMacroThresh = 3.6; MacroCapacity = 36; MacroDepth = 0.05;"));
    shallow.Fill(0.3);
    double rate = 10 * mmh;
    EXPECT_EQ(MacroporeInfiltration(rate, shallow.soil, 4, shallow.dz, shallow.work1, shallow.thetaSat, dtMs,
                                    shallow.theta, shallow.M),
              0);
}

// Green-Ampt after Chow, Maidment & Mays (1988) sec. 4.4: silt loam K 0.65 cm/h, psi 16.7 cm, theta_e 0.486.
// Lengths in mm, one step of 1 h: f x Ks is K x 1 h.
struct GreenAmpt {
    Column col;
    explicit GreenAmpt(double suction, double Se)
        : col(MakeSoil({{10, 0.1, 6.5 / 3.6e6, 0.486, 0.0, 2.0, 1.4}}, "suction = " + std::to_string(suction) + ";")) {
        col.Fill(Se * 0.486);
    }
    double Run(double P, double f, double& excess, double& marker, double gwDistance = -2) {
        int L = 0;
        double depth = 0;
        const GreenAmptInput in{gwDistance, false, f * 3.6e6};  // Ks (m/s) x 3.6e6 ms: mm per hour
        GreenAmptInfiltration(in, L, depth, col.soil, col.n, col.dz, col.hgeo, col.theta, P, excess, marker);
        return P;
    }
};

// Cumulative infiltration of the implicit Green-Ampt equation F - psi dtheta ln(1 + F / (psi dtheta)) = K t.
double ImplicitF(double Kt, double psiDelta) {
    double F = std::max(Kt, std::sqrt(2 * Kt * psiDelta));
    for (int i = 0; i < 100; ++i) {
        const double g = F - psiDelta * std::log(1 + F / psiDelta) - Kt;
        const double dg = 1 - psiDelta / (psiDelta + F);
        F -= g / dg;
    }
    return F;
}

TEST(GreenAmptInfiltration, AgreesWithTheTextbook) {
    const double K = 6.5, psi = 167;
    // time to ponding K psi dtheta / (i (i - K)) as a share of the hour: not ponded while it exceeds 1
    struct Ponding {
        double i, hours;
    };
    for (const Ponding& p : {Ponding{10, 9.04}, Ponding{30, 0.45}}) {
        const double dtheta = 0.6 * 0.486;
        EXPECT_NEAR(K * psi * dtheta / (p.i * (p.i - K)), p.hours, 0.005);
        GreenAmpt ga(psi, 0.4);
        double excess = -1, marker = 0;
        const double F = ga.Run(p.i, 1, excess, marker);
        if (p.hours > 1) {
            EXPECT_EQ(excess, 0);
            EXPECT_EQ(marker, 0);
            EXPECT_EQ(F, p.i);
        } else {
            EXPECT_EQ(marker, 1);
            EXPECT_NEAR(F + excess, p.i, 1e-12);
            EXPECT_GT(excess, 0);
        }
    }
    // ponded from the start at Se 0.3: the one-step form against the implicit equation
    {
        GreenAmpt ga(psi, 0.3);
        double excess = 0, marker = 1;
        const double F = ga.Run(1000, 1, excess, marker);
        EXPECT_NEAR(F, 30.6, 0.05);
        const double implicit = ImplicitF(K, psi * 0.7 * 0.486);
        EXPECT_NEAR(implicit, 31.7, 0.05);
        EXPECT_NEAR(F / implicit, 1, 0.04);
        EXPECT_NEAR(excess, 1000 - F, 1e-9);
    }
    // the two limits: sorption sqrt(2 K psi dtheta t) early, K t late (suction small: the cap 1000 delta stays clear)
    struct Limit {
        double ratio;  // K t / (psi dtheta)
        bool early;
    };
    for (const Limit& l : {Limit{1e-4, true}, Limit{1e3, false}}) {
        const double suction = 0.01, delta = 0.7 * 0.486, psiDelta = suction * delta;
        GreenAmpt ga(suction, 0.3);
        const double Kt = l.ratio * psiDelta, f = Kt / K;
        double excess = 0, marker = 1;
        const double F = ga.Run(1e6 * Kt, f, excess, marker);
        const double expect = l.early ? std::sqrt(2 * Kt * psiDelta) : Kt;
        EXPECT_NEAR(F / expect, 1, 0.005) << l.ratio;
    }
}

TEST(GreenAmptInfiltration, TableAtOrAboveTheSurfaceLeavesNoDeficit) {
    for (double d : {0.0, 0.3}) {
        GreenAmpt ga(167, 0.3);
        double excess = 0, marker = 0;
        const double F = ga.Run(10, 1, excess, marker, d);
        EXPECT_EQ(F, 0) << d;
        EXPECT_EQ(excess, 10) << d;
        EXPECT_EQ(marker, 1) << d;
    }
    // the deficit also caps a dry column's infiltration: 1000 delta over 1 m
    GreenAmpt ga(167, 0.9);
    double excess = 0, marker = 0;
    const double F = ga.Run(5000, 100, excess, marker, -5);
    EXPECT_NEAR(F, 1000 * 0.1 * 0.486, 1e-9);
    EXPECT_NEAR(excess, 5000 - F, 1e-9);
    EXPECT_EQ(marker, 1);
}

}  // namespace
