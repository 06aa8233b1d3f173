// The cell physics of the TOPMODEL soil model: infiltration against Green-Ampt and the ponding time
// of Mein and Larson, the infinite-slope safety factor, the linear storage, and the water of a cell
// step in every branch.
#include "topmodel/topmodel_cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace teval::topmodel;

namespace {

// Green and Ampt (1911) from the ponding point: F - Fp - M ln((M + F) / (M + Fp)) = K (1 - tp), one step.
double GreenAmptFromPonding(double K, double Mpsi, double Fp, double tp) {
    double lo = Fp, hi = Fp + K * (1 - tp) + 10 * (Mpsi + K + 1);
    for (int i = 0; i < 200; ++i) {
        const double F = 0.5 * (lo + hi);
        const double g = F - Fp - Mpsi * std::log((Mpsi + F) / (Mpsi + Fp)) - K * (1 - tp);
        (g > 0 ? hi : lo) = F;
    }
    return 0.5 * (lo + hi);
}

double Storage(const CellState& s) { return s.SB * s.nFK + s.SUZ + s.SIF - s.SD - (1 - s.SBia) * s.nFKia; }

}  // namespace

TEST(TopmodelInfiltration, SiltLoamOfChowMaidmentAndMays) {
    // silt loam: suction 167 mm, porosity to fill 0.340, K 6.5 mm/h
    const double psi = 167, dtheta = 0.340, K = 6.5, M = psi * dtheta;
    // ponded from the start of the hour: the explicit form against the implicit one
    const Infiltration a = Infiltrate(100, K, dtheta, psi, 0, true);
    EXPECT_NEAR(a.F, 30.61, 0.005);
    const double ga = GreenAmptFromPonding(K, M, 0, 0);
    EXPECT_NEAR(ga, 31.66, 0.005);
    EXPECT_LE(a.F, ga);
    EXPECT_NEAR(a.infex, 100 - a.F, 1e-12);
    EXPECT_TRUE(a.saturated);
    // 50 mm in the hour: ponding after 0.16969 of it
    const Infiltration b = Infiltrate(50, K, dtheta, psi, 0, false);
    EXPECT_NEAR(b.I, 0.16969, 5e-6);
    EXPECT_NEAR(b.F, 29.86, 0.005);
    EXPECT_TRUE(b.saturated);
}

TEST(TopmodelInfiltration, PondingTimeAndGreenAmptOverACaseTable) {
    struct Case {
        double W, K, psi, phi;
    };
    // M psi at least 8 K in each: there the explicit form stays within 4 % below the implicit one
    const Case cases[] = {{50, 6.5, 167, 0.34}, {20, 2, 300, 0.1},  {120, 10, 250, 0.4}, {9, 1, 250, 0.05},
                          {300, 30, 600, 0.45}, {15, 0.5, 60, 0.2}, {40, 5, 400, 0.3},   {200, 25, 800, 0.25},
                          {13, 12.9, 500, 0.3}, {64, 4, 32, 1}};
    for (const Case& c : cases) {
        const double M = c.psi * c.phi;
        ASSERT_GE(M, 8 * c.K);
        for (bool before : {false, true}) {
            const Infiltration r = Infiltrate(c.W, c.K, c.phi, c.psi, 0, before);
            const double tp = before ? 0 : c.K * c.psi * c.phi / (c.W * (c.W - c.K));  // Mein and Larson (1973)
            if (tp > 1) {
                EXPECT_FALSE(r.saturated) << c.W << " " << c.K;
                EXPECT_EQ(r.infex, 0);
                EXPECT_EQ(r.F, c.W);
                continue;
            }
            EXPECT_NEAR(r.I, tp, 1e-12 * std::max(tp, 1e-300)) << c.W << " " << c.K;
            const double ga = std::min(c.W, GreenAmptFromPonding(c.K, M, c.W * tp, tp));
            EXPECT_LE(r.F, ga * (1 + 1e-12)) << c.W << " " << c.K << " " << before;
            EXPECT_GE(r.F, 0.96 * ga) << c.W << " " << c.K << " " << before;
            EXPECT_NEAR(r.infex, c.W - r.F, 1e-12 * c.W);
        }
    }
}

TEST(TopmodelInfiltration, EdgesOfThePondingRule) {
    // I exactly 1: no conductivity left, all of the input infiltrates, yet the cell is ponded
    const Infiltration one = Infiltrate(2, 1, 0.5, 4, 0, false);
    EXPECT_EQ(one.I, 1);
    EXPECT_EQ(one.F, 2);
    EXPECT_EQ(one.infex, 0);
    EXPECT_TRUE(one.saturated);
    struct Case {
        double W, K, phi;
    };
    // input not above the conductivity, no conductivity, nothing to fill
    for (const Case& c : {Case{5, 5, 0.3}, Case{4, 5, 0.3}, Case{5, 0, 0.3}, Case{5, -1, 0.3}, Case{50, 5, 0}}) {
        const Infiltration r = Infiltrate(c.W, c.K, c.phi, 100, 0, true);
        EXPECT_FALSE(r.saturated);
        EXPECT_EQ(r.infex, 0);
    }
    // the macropore share of the excess infiltrates; a cell ponds also when macropores take it all
    const Infiltration none = Infiltrate(50, 6.5, 0.34, 167, 0, false);
    for (double Pm : {0.0, 0.5, 1.0}) {
        const Infiltration r = Infiltrate(50, 6.5, 0.34, 167, Pm, false);
        EXPECT_DOUBLE_EQ(r.infex, (1 - Pm) * none.infex);
        EXPECT_TRUE(r.saturated);
    }
}

TEST(TopmodelSlope, SafetyFactorOfTheInfiniteSlope) {
    // textbook form with the depth normal to the slope: (c + (gamma h - gamma_w hw) cos b tan phi) / (gamma h sin b)
    const double h = 1.5, rho = 1900, phi = 0.6, c = 5000, hw = 0.5, thetaD = 0.2;
    const double SD = (h - hw) * 1000 * thetaD;  // water table 1 m below the surface
    for (double degrees : {10.0, 30.0, 45.0, 60.0, 89.0}) {
        const double b = degrees * 3.14159265359 / 180;
        const double gamma = rho * 9.81, gammaW = 999.7 * 9.81;
        const double textbook =
            (c + (gamma * h - gammaW * hw) * std::cos(b) * std::tan(phi)) / (gamma * h * std::sin(b));
        EXPECT_NEAR(SafetyFactor(h, SD, thetaD, degrees, rho, 3000, 2000, phi), textbook, 1e-12 * textbook) << degrees;
    }
    // a deficit deeper than the soil leaves it dry; water at the surface saturates all of it
    const double b = 30 * 3.14159265359 / 180, gamma = 1900 * 9.81;
    EXPECT_NEAR(SafetyFactor(h, 1e6, thetaD, 30, rho, c, 0, phi),
                (c + gamma * h * std::cos(b) * std::tan(phi)) / (gamma * h * std::sin(b)), 1e-12);
    EXPECT_NEAR(SafetyFactor(h, -20, thetaD, 30, rho, c, 0, phi),
                (c + (gamma - 999.7 * 9.81) * h * std::cos(b) * std::tan(phi)) / (gamma * h * std::sin(b)), 1e-12);
    // outside the definition
    for (double degrees : {0.0, 90.0, 95.0, -10.0}) EXPECT_EQ(SafetyFactor(h, SD, thetaD, degrees, rho, c, 0, phi), -1);
    EXPECT_EQ(SafetyFactor(0, SD, thetaD, 30, rho, c, 0, phi), -1);
    EXPECT_EQ(SafetyFactor(h, SD, thetaD, 30, 0, c, 0, phi), -1);
}

TEST(TopmodelLinearStorage, UnitPulse) {
    // one unit in the first step, then nothing: (1 - e) e^t
    const double e = std::exp(-60.0 / 180.0);
    double q = LinearStorage(1, 0, e);
    EXPECT_DOUBLE_EQ(q, 1 - e);
    for (int t = 1; t <= 20; ++t) {
        q = LinearStorage(0, q, e);
        EXPECT_NEAR(q, (1 - e) * std::pow(e, t), 1e-15);
    }
    EXPECT_EQ(BaseflowAtZeroDeficit(60, 0, 7), 0);
}

TEST(TopmodelCell, WaterOfACellStepCloses) {
    // every branch: saturated, partly saturated, dry, inactive capacity, input above and below the
    // threshold, overflow, snowmelt, return flow and drainage
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < 20000; ++i) {
        CellState s;
        s.nFK = u(rng) < 0.05 ? 0 : 20 + 150 * u(rng);
        s.SB = u(rng);
        s.SBold = std::min(1.0, s.SB + 0.2 * u(rng));
        s.SD = -20 + 200 * u(rng);
        s.SUZ = 30 * u(rng);
        s.SIF = 15 * u(rng);
        s.SSP = u(rng) < 0.5 ? 0 : u(rng);
        s.nFKia = u(rng) < 0.6 ? 0 : 300 * u(rng);
        s.SBia = u(rng);
        CellInput in;
        in.P = u(rng) < 0.3 ? 0 : 40 * u(rng);
        in.K = 5 * u(rng);
        in.thetaD = 0.05 + 0.3 * u(rng);
        in.rootmax = 1.5 * u(rng);
        in.snowCovered = u(rng) < 0.2;
        CellParameters p;
        p.m = 5 + 40 * u(rng);
        p.Kkorr = 2 * u(rng);
        p.SHmax = u(rng) < 0.1 ? 0 : 20 * u(rng);
        p.fQI = u(rng);
        p.alpha = u(rng);
        p.Pgrenz = 10 * u(rng);
        p.Rrueck = u(rng);
        p.QDsnow = u(rng);
        p.delayedBaseflow = true;
        const double before = Storage(s);
        const CellFluxes f = StepCell(s, in, p);
        const double out = f.Psnow + f.S + f.QI + f.q;
        EXPECT_NEAR(in.P, Storage(s) - before + out, 1e-9) << i;
        EXPECT_DOUBLE_EQ(f.P + f.Psnow, in.P);
        EXPECT_GE(s.SUZ, 0) << i;
        EXPECT_GE(f.q, 0) << i;
        EXPECT_LE(s.SIF, std::max(p.SHmax, 0.0) + 1e-12) << i;
    }
}

TEST(TopmodelCell, Branches) {
    CellParameters p;
    p.m = 20;
    p.SHmax = 10;
    p.fQI = 0.5;
    p.Pgrenz = 5;
    p.Rrueck = 1;
    CellInput in;
    in.thetaD = 0.2;
    in.rootmax = 0.5;  // R = 100 mm
    auto cell = [] {
        CellState s;
        s.nFK = 100;
        s.SB = 0.5;
        s.SBold = 0.5;
        s.SD = 150;
        return s;
    };
    {
        // P exactly at the threshold: all of it goes to the root zone
        CellState s = cell();
        in.P = 5;
        StepCell(s, in, p);
        EXPECT_DOUBLE_EQ(s.SB, 0.55);
        EXPECT_EQ(s.SUZ, 0);
        in.P = 6;
        s = cell();
        StepCell(s, in, p);
        EXPECT_DOUBLE_EQ(s.SB, 0.55);
        EXPECT_DOUBLE_EQ(s.SUZ, 1);
        in.P = 0;
    }
    {
        // saturated up to the surface: the root zone is filled from below
        CellState s = cell();
        s.SD = 0.1;
        const CellFluxes f = StepCell(s, in, p);
        EXPECT_EQ(s.SB, 1);
        EXPECT_EQ(s.SSP, 1);
        EXPECT_DOUBLE_EQ(f.capillary, 50);
        EXPECT_DOUBLE_EQ(s.SD, 50.1);
    }
    {
        // overflow with a small inactive capacity all goes to the drainage storage
        CellState s = cell();
        s.SB = 0.99;
        s.nFKia = 0.5;
        s.SBia = 1;
        p.Pgrenz = 100;
        in.P = 3;
        StepCell(s, in, p);
        EXPECT_EQ(s.SB, 1);
        EXPECT_DOUBLE_EQ(s.SUZ, 2);
        p.Pgrenz = 5;
        in.P = 0;
    }
    {
        // no return flow with a tiny interflow storage; what is above it runs off
        p.SHmax = 0.001;
        CellState s = cell();
        s.SIF = 3;
        const CellFluxes f = StepCell(s, in, p);
        EXPECT_DOUBLE_EQ(s.SB, 0.5);
        EXPECT_DOUBLE_EQ(f.S, 3 - 0.001);
        p.SHmax = 10;
    }
    {
        // no drainage storage, no deficit falling below zero: no percolation
        CellState s = cell();
        in.K = 4;
        const CellFluxes f = StepCell(s, in, p);
        EXPECT_EQ(f.q, 0);
        s = cell();
        s.SUZ = 100;
        const CellFluxes g = StepCell(s, in, p);
        EXPECT_DOUBLE_EQ(g.q, 4 * std::exp(-s.SD / 20));
    }
    {
        // without a root zone the input drains at once and nothing is exchanged with the root zone
        CellState s = cell();
        s.nFK = 0;
        s.SD = 0.05;
        s.SIF = 2;
        in.P = 7;
        const CellFluxes f = StepCell(s, in, p);
        EXPECT_EQ(f.capillary, 0);
        EXPECT_EQ(s.SB, 0.5);
        EXPECT_TRUE(std::isfinite(s.SD));
        EXPECT_DOUBLE_EQ(s.SD, 0.05);
        EXPECT_DOUBLE_EQ(s.SUZ + s.SIF + f.S + f.QI + f.q, 9);
        in.P = 0;
    }
    {
        // snow on the ground: a share of the input runs off at once
        CellState s = cell();
        p.QDsnow = 0.25;
        in.P = 4;
        in.snowCovered = true;
        const CellFluxes f = StepCell(s, in, p);
        EXPECT_DOUBLE_EQ(f.Psnow, 1);
        EXPECT_DOUBLE_EQ(f.P, 3);
    }
}
