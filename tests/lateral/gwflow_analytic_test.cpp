// Groundwater heads against analytic solutions: a row between fixed heads with a uniform recharge
// (both methods), the Theis drawdown of a well in a confined layer, the Thiem drawdown difference of
// the steady well, the Dupuit profile of an unconfined layer, and the leakage between two layers.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "tests/lateral/gw_basin.h"

using gwtest::Basin;
using gwtest::ND;

namespace {

// Exponential integral E1(u) = W(u), the Theis well function: its power series (Abramowitz and
// Stegun 5.1.11), for the small u of these checks.
double WellFunction(double u) {
    const double gamma = 0.57721566490153286;
    double sum = -gamma - std::log(u), term = 1;
    for (int k = 1; k < 200; ++k) {
        term *= -u / k;
        const double add = -term / k;
        sum += add;
        if (std::fabs(add) < 1e-17) break;
    }
    return sum;
}

}  // namespace

TEST(GroundwaterAnalytic, OwnWellFunctionMatchesItsTable) { EXPECT_NEAR(WellFunction(0.01), 4.037930, 5e-7); }

// A row of 21 cells of 10 m between two fixed heads with a uniform inflow q and no storage to speak
// of (a storage coefficient must be above 0): h = hb + q x (L - x) / (2 T), which the finite
// differences hold exactly.
TEST(GroundwaterAnalytic, RowBetweenFixedHeadsTakesTheParabolaOfAUniformInflow) {
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        const int n = 21;
        const double dx = 10, T = 1e-3, q = 1e-7, hb = 105, L = (n - 1) * dx;
        Basin b(1, n, dx, 1, 10, 100, 5);  // heads 105 above the layer top 100: confined, T = k b
        b.section.method = method;
        b.section.maxIter = 200000;
        b.section.maxError = 1e-14;
        b.section.sor = 0;  // adaptive
        b.SetLayer("gw_storage_coeff_", 1, 1e-30);
        b.SetLayer("gw_boundary_fix_q_", 1, q);
        b.G("gw_boundary_fix_h_", 1)[1][1] = hb;
        b.G("gw_boundary_fix_h_", 1)[1][n] = hb;
        b.MakeOk();
        b.Substep();
        double** h = gwtest::Heads(*b.m, 1);
        for (int c = 1; c <= n; ++c) {
            const double x = (c - 1) * dx;
            EXPECT_NEAR(h[1][c], hb + q * x * (L - x) / (2 * T), 1e-9) << c;
        }
        if (method == 2) {
            EXPECT_EQ(b.m->Iterations(), 1);
        }
    }
}

namespace {

// 201 x 201 cells of 20 m, layer 2 confined (T = 1e-3 m2/s, S = 1e-4) under a top layer that
// neither leaks nor flows, a well of 1e-3 m3/s in the centre of layer 2, method 1.
struct WellBasin : Basin {
    static constexpr int n = 201, centre = 101;
    static constexpr double dx = 20, Q = 1e-3, T = 1e-3, S = 1e-4, start = 95;
    WellBasin() : Basin(n, n, dx, 2, 10, 100, -5) {
        section.method = 1;
        section.alpha = 1;
        section.maxError = 1e-10;
        section.maxIter = 100000;
        section.sor = 0;
        SetLayer("gw_k_x_", 1, 0);
        SetLayer("gw_k_y_", 1, 0);
        SetLayer("aquifer_thickness_", 2, 10);
        SetLayer("gw_k_x_", 2, T / 10);
        SetLayer("gw_k_y_", 2, T / 10);
        SetLayer("gw_storage_coeff_", 2, S);
        G("gw_boundary_fix_q_", 2)[centre][centre] = -Q / (dx * dx);
    }
    double Drawdown(int r, int c) { return start - gwtest::Heads(*m, 2)[r][c]; }
};

}  // namespace

TEST(GroundwaterAnalytic, WellInAConfinedLayerDrawsDownAsTheis) {
    WellBasin b;
    b.MakeOk(4);
    for (int k = 0; k < 96; ++k) b.Substep(k / 4 + 1);
    const double t = 86400;
    for (int cells = 5; cells <= 30; cells += 5) {
        for (int diagonal : {0, 1}) {
            const double r = cells * WellBasin::dx * (diagonal ? std::sqrt(2.0) : 1.0);
            const double u = r * r * WellBasin::S / (4 * WellBasin::T * t);
            const double expected = WellBasin::Q * WellFunction(u) / (4 * M_PI * WellBasin::T);
            const double s = b.Drawdown(WellBasin::centre, WellBasin::centre + cells);
            const double sd = b.Drawdown(WellBasin::centre + cells, WellBasin::centre + cells);
            EXPECT_NEAR(diagonal ? sd : s, expected, 0.02 * expected) << cells << " cells, diagonal " << diagonal;
        }
    }
    EXPECT_NEAR(WellBasin::Q * WellFunction(1e4 * 1e-4 / (4e-3 * t)) / (4 * M_PI * 1e-3), 0.41945, 5e-5);
    double stored = 0;
    for (int r = 1; r <= WellBasin::n; ++r)
        for (int c = 1; c <= WellBasin::n; ++c) stored += WellBasin::S * WellBasin::dx * WellBasin::dx * b.Drawdown(r, c);
    EXPECT_NEAR(stored, WellBasin::Q * t, 1e-3 * WellBasin::Q * t);
}

TEST(GroundwaterAnalytic, SteadyWellInsideFixedHeadsDrawsDownAsThiem) {
    WellBasin b;
    b.section.timeStep = 60 * 24 * 365;  // a year a sub-step: steady
    for (int r = 1; r <= WellBasin::n; ++r)
        for (int c = 1; c <= WellBasin::n; ++c)
            if (std::hypot(r - WellBasin::centre, c - WellBasin::centre) * WellBasin::dx > 1000)
                b.G("gw_boundary_fix_h_", 2)[r][c] = WellBasin::start;
    b.MakeOk(1);
    for (int k = 0; k < 3; ++k) b.Substep();
    const double near = b.Drawdown(WellBasin::centre, WellBasin::centre + 5);
    const double far = b.Drawdown(WellBasin::centre, WellBasin::centre + 20);
    const double expected = WellBasin::Q * std::log(4.0) / (2 * M_PI * WellBasin::T);
    EXPECT_NEAR(expected, 0.22064, 5e-6);
    EXPECT_NEAR(near - far, expected, 0.01 * expected);
}

// An unconfined layer between fixed heads of 10 m and 5 m 1000 m apart over a bottom at 0:
// h = sqrt(h0^2 - (h0^2 - hL^2) x / L), and the discharge per width k (h0^2 - hL^2) / (2 L).
TEST(GroundwaterAnalytic, UnconfinedLayerBetweenFixedHeadsTakesTheDupuitProfile) {
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        const int n = 101;
        const double dx = 10, k = 1e-4, h0 = 10, hL = 5, L = 1000;
        Basin b(1, n, dx, 2, 10, 30, -22);  // layer 2 from 20 m down to 0, heads start at 8 m
        b.section.method = method;
        b.section.maxIter = 200000;
        b.section.maxError = 1e-13;
        b.section.sor = 0;
        b.section.timeStep = 60 * 24 * 365;
        b.SetLayer("gw_k_x_", 1, 0);
        b.SetLayer("gw_k_y_", 1, 0);
        b.SetAll("gw_storage_coeff_", 1e-30);  // steady
        b.SetLayer("gw_k_x_", 2, k);
        b.SetLayer("gw_k_y_", 2, k);
        b.SetLayer("aquifer_thickness_", 2, 20);
        b.G("gw_boundary_fix_h_", 2)[1][1] = h0;
        b.G("gw_boundary_fix_h_", 2)[1][n] = hL;
        b.MakeOk(1);
        // the transmissivities follow the heads from sub-step to sub-step
        double** h = gwtest::Heads(*b.m, 2);
        double change = 1;
        for (int step = 0; step < 200 && change > 1e-12; ++step) {
            std::vector<double> before(h[1] + 1, h[1] + n + 1);
            b.Substep();
            change = 0;
            for (int c = 1; c <= n; ++c) change = std::max(change, std::fabs(h[1][c] - before[c - 1]));
        }
        ASSERT_LE(change, 1e-12);
        for (int c = 1; c <= n; ++c) {
            const double x = (c - 1) * dx;
            EXPECT_NEAR(h[1][c], std::sqrt(h0 * h0 - (h0 * h0 - hL * hL) * x / L), 1e-4) << c;
        }
        double** Tx = b.m->LayerGridOf(2, gwflowclass::kTx);
        const double expected = k * (h0 * h0 - hL * hL) / (2 * L);
        EXPECT_NEAR(expected, 3.75e-6, 1e-20);
        for (int c = 1; c < n; c += 10) EXPECT_NEAR(Tx[1][c] * (h[1][c] - h[1][c + 1]) / dx, expected, 1e-4 * expected) << c;
    }
}

// Three uniform confined layers, leakage between layers 2 and 3 only: the head difference d = h3 - h2
// shrinks by kc dt min(d, 1) (1 / S2 + 1 / S3) every sub-step.
TEST(GroundwaterAnalytic, LeakageBetweenTwoLayersFollowsItsRecursion) {
    struct Case {
        int method;
        double d;
    };
    for (const Case& k : {Case{1, 0.5}, Case{1, 3}, Case{2, 0.5}, Case{2, 3}}) {
        SCOPED_TRACE(std::to_string(k.method) + " " + std::to_string(k.d));
        const double kc = 1e-8, S2 = 1e-3, S3 = 2e-3, dt = 3600;
        Basin b(3, 3, 100, 3, 10, 100, 5);
        b.section.method = k.method;
        b.section.maxIter = 1000;
        b.section.maxError = 1e-14;
        b.SetLayer("gw_storage_coeff_", 2, S2);
        b.SetLayer("gw_storage_coeff_", 3, S3);
        b.SetLayer("gw_kolmation_", 2, kc);
        b.MakeOk(1);
        double **h2 = gwtest::Heads(*b.m, 2), **h3 = gwtest::Heads(*b.m, 3);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) {
                h2[r][c] = 95;
                h3[r][c] = 95 + k.d;
            }
        double d = k.d;
        for (int step = 0; step < 5; ++step) {
            b.Substep();
            d -= kc * dt * std::min(d, 1.0) * (1 / S2 + 1 / S3);
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 3; ++c) ASSERT_NEAR(h3[r][c] - h2[r][c], d, 1e-9) << step;
        }
    }
}

TEST(GroundwaterAnalytic, LayerBelowItsTopDrawsFromTheLayerAboveAndNeverUpward) {
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        const double kc = 1e-8;
        Basin b(2, 2, 100, 3, 10, 100, 5);  // tops 100, 90, 70
        b.section.method = method;
        b.section.maxIter = 1000;
        b.section.maxError = 1e-14;
        b.SetAll("gw_storage_coeff_", 1e-3);
        b.SetLayer("gw_kolmation_", 2, kc);
        b.MakeOk(1);
        double **h2 = gwtest::Heads(*b.m, 2), **h3 = gwtest::Heads(*b.m, 3);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) {
                h2[r][c] = 70.4;
                h3[r][c] = 60;
            }
        b.Substep();
        double** leak = b.m->LayerGridOf(2, gwflowclass::kLeakage);
        EXPECT_NEAR(leak[1][1], kc * (70 - 70.4), 1e-20);
        EXPECT_LT(h2[1][1], 70.4);
        EXPECT_GT(h3[1][1], 60);
        // the lower head below both: nothing rises
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) h2[r][c] = 65;
        b.Substep();
        EXPECT_EQ(leak[1][1], 0);
    }
}
