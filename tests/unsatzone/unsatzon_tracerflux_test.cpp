// Tracer transport through one soil column: the moments of a pulse under a steady flux against the
// explicit upwind scheme, an evaporating tracer of one concentration everywhere keeping it, the
// conservation of a non-evaporating one, the cap per unit water, the pond's share and the decay.
#include "unsatzone/unsatzon_tracerflux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <numeric>
#include <vector>

namespace uz = teval::unsatzone;

namespace {

// A column of n layers; every vector holds 0..n + 1 zeros until set.
struct Column {
    int n;
    std::vector<double> dz, thetaOld, theta, thetaSat, q, I, G, F, A, B, macro, saved, f;
    uz::TracerFluxColumn c;
    uz::TracerFluxWork work;
    explicit Column(int layers, double thickness = 0.1) : n(layers) {
        for (auto* v : {&dz, &thetaOld, &theta, &thetaSat, &q, &I, &G, &F, &A, &B, &macro, &saved, &f})
            v->assign(static_cast<std::size_t>(n) + 2, 0.0);
        for (int l = 1; l <= n; ++l) {
            dz[static_cast<std::size_t>(l)] = thickness;
            thetaSat[static_cast<std::size_t>(l)] = 0.4;
        }
        c.n = n;
        c.g = n;
        Bind();
    }
    void Bind() {
        c.dz = dz.data();
        c.thetaOld = thetaOld.data();
        c.theta = theta.data();
        c.thetaSat = thetaSat.data();
        c.q = q.data();
        c.I = I.data();
        c.G = G.data();
        c.F = F.data();
        c.A = A.data();
        c.B = B.data();
        c.macro = macro.data();
        work.saved = saved.data();
        work.f = f.data();
    }
    // the water content after the iteration from the fluxes of the iteration
    void Balance() {
        for (int l = 1; l <= n; ++l) {
            const auto i = static_cast<std::size_t>(l);
            theta[i] = thetaOld[i] + c.dt * (q[i] - q[i - 1] - I[i] - B[i] + A[i]) / dz[i];
        }
    }
};

}  // namespace

TEST(TracerFlux, PulseUnderASteadyFluxMovesAndSpreadsAsTheUpwindScheme) {
    // C = q dt / (theta dz): centre of mass + q t / theta, variance + C (1 - C) dz^2 per sub-step
    struct Case {
        bool evaporating;
        double courant;
        int steps;
    };
    const Case cases[] = {{true, 0.3, 25}, {false, 0.3, 25}, {true, 0.85, 12}, {false, 0.5, 30}, {false, 1.0, 10}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.evaporating) + " C=" + std::to_string(k.courant));
        const int n = 80;
        const double dz = 0.05, th = 0.3, dt = 300;
        Column col(n, dz);
        col.c.dt = dt;
        const double flux = k.courant * th * dz / dt;
        for (int l = 0; l <= n; ++l) col.q[static_cast<std::size_t>(l)] = -flux;
        for (int l = 1; l <= n; ++l) col.thetaOld[static_cast<std::size_t>(l)] = col.theta[static_cast<std::size_t>(l)] = th;
        std::vector<double> v(static_cast<std::size_t>(n) + 2, 0.0);
        v[10] = 1.0;
        v[11] = 0.5;
        auto moments = [&](double& mean, double& var) {
            double m = 0, s = 0, s2 = 0;
            for (int l = 1; l <= n; ++l) {
                const double w = v[static_cast<std::size_t>(l)];  // uniform water: a concentration weighs as an amount
                const double z = l * dz;
                m += w;
                s += w * z;
                s2 += w * z * z;
            }
            mean = s / m;
            var = s2 / m - mean * mean;
            return m;
        };
        double mean0 = 0, var0 = 0;
        const double mass0 = moments(mean0, var0);
        double cgw = 0;
        uz::TracerKind kind;
        kind.evaporating = k.evaporating;
        for (int s = 0; s < k.steps; ++s) uz::LimitFluxesAndTracers(col.c, kind, v.data(), cgw, 0, col.work);
        double mean = 0, var = 0;
        EXPECT_NEAR(moments(mean, var), mass0, 1e-12);
        EXPECT_NEAR(mean - mean0, k.steps * flux * dt / th, 1e-9);
        EXPECT_NEAR(var - var0, k.steps * k.courant * (1 - k.courant) * dz * dz, 1e-9);
    }
}

namespace {
// A busy column: infiltration, a layer whose outflow exceeds its water, an upward flux, interflow,
// baseflow withdrawal, groundwater inflow, river terms, macropores, the table in layer 5 of 6 and
// an aquifer below. transportToBottom: groundwater inflow into layer 6 extends the moved range to it.
Column BusyColumn(bool transportToBottom) {
    Column col(6);
    col.c.dt = 60;
    col.c.g = 5;
    col.c.groundwaterActive = true;
    col.c.aquiferThickness = 5;
    col.c.columnDepth = 0.6;
    col.c.P = 1e-5;
    const double q[7] = {-3e-4, -2.5e-4, -2e-4, 0, 1e-5, -1e-5, -1e-5};
    for (int l = 0; l <= 6; ++l) col.q[static_cast<std::size_t>(l)] = q[l];
    col.I[1] = 2e-5;
    col.I[3] = 1e-4;  // more than layer 3 holds
    col.G[4] = 3e-5;
    col.F[5] = 2e-5;
    if (transportToBottom) col.F[6] = 5e-6;
    col.B[5] = 1e-5;
    col.A[2] = 5e-6;
    col.macro[2] = 3e-5;
    for (int l = 1; l <= 6; ++l) {
        const auto i = static_cast<std::size_t>(l);
        const double before = l == 3 ? 0.05 : 0.3;
        col.thetaOld[i] = before - (col.G[i] - col.F[i] - col.macro[i]) * col.c.dt / col.dz[i];
    }
    col.Balance();
    return col;
}
}  // namespace

TEST(TracerFlux, EvaporatingTracerOfOneConcentrationKeepsIt) {
    for (bool bottom : {false, true}) {
        SCOPED_TRACE(bottom);
        Column col = BusyColumn(bottom);
        ASSERT_LT(col.thetaOld[3] * col.dz[3] / col.c.dt, col.I[3]);  // the limit applies
        for (int l = 1; l <= 6; ++l) ASSERT_GT(col.theta[static_cast<std::size_t>(l)], 0) << l;
        const double c = 2.5;
        std::vector<double> v(8, c);
        double cgw = c;
        uz::TracerKind kind;
        kind.evaporating = true;
        const uz::TracerFluxResult r = uz::LimitFluxesAndTracers(col.c, kind, v.data(), cgw, c, col.work);
        for (int l = 0; l <= 6; ++l) EXPECT_NEAR(v[static_cast<std::size_t>(l)], c, 1e-12) << l;
        EXPECT_NEAR(cgw, c, 1e-12);
        EXPECT_NEAR(r.interflow.Concentration(), c, 1e-12);
        EXPECT_NEAR(r.exfiltration.Concentration(), c, 1e-12);
        EXPECT_GT(r.baseflow.water, 0);
        EXPECT_NEAR(r.baseflow.Concentration(), c, 1e-12);
        EXPECT_NEAR(r.interflow.water, (2e-5 + 1e-4) * 60000, 1e-12);
        if (bottom) {
            EXPECT_NEAR(r.percolation.Concentration(), c, 1e-12);
        }
    }
}

TEST(TracerFlux, NonEvaporatingTracerIsConserved) {
    for (bool bottom : {false, true}) {
        SCOPED_TRACE(bottom);
        Column col = BusyColumn(bottom);
        col.c.groundwaterActive = false;  // no aquifer: the column and what left it hold everything
        std::vector<double> v = {40, 3, 7, 11, 2, 5, 13, 0};
        const double before = std::accumulate(v.begin(), v.begin() + 7, 0.0);
        double cgw = 0.02;
        const double cRiver = 0.3;
        uz::TracerKind kind;
        const uz::TracerFluxResult r = uz::LimitFluxesAndTracers(col.c, kind, v.data(), cgw, cRiver, col.work);
        const double after = std::accumulate(v.begin(), v.begin() + 7, 0.0);
        const double river = col.A[2] * cRiver * 60000;
        EXPECT_NEAR(after + r.interflow.tracer + r.baseflow.tracer + r.exfiltration.tracer + r.percolation.tracer,
                    before + river, 1e-11);
        EXPECT_GT(r.interflow.tracer, 0);
        // the surface gives the infiltrating share -q0 / (P - q0) of its amount
        EXPECT_NEAR(v[0], 40 * 1e-5 / (1e-5 + 3e-4), 1e-12);
        for (int l = 5; l <= 6; ++l)  // mixed below the table in proportion to the water
            EXPECT_NEAR(v[static_cast<std::size_t>(l)] / col.theta[static_cast<std::size_t>(l)], v[5] / col.theta[5], 1e-12);
    }
}

TEST(TracerFlux, CapPerUnitWaterPondShareDryLayersAndDecay) {
    // layer 1 holds far more than max_conc allows per unit water: every flux carries at most the cap
    struct Case {
        const char* name;
        double maxConc, P, thetaOld1, decay;
        double interflow, intoLayer2, surface;  // expected tracer of the interflow, into layer 2, left at the surface
    };
    const double dt = 60, Dt = 60000, qd = 1e-5, inter = 1e-5, q0 = -2e-5;
    const double amount = 1e6, surface = 8;
    const double shareOut = dt / 0.1 / 0.3 * amount;  // p(X) per unit X: X dt / dz c0 / theta
    const Case cases[] = {
        {"capped", 0.5, 0, 0.3, 1, inter * Dt * 0.5, qd * Dt * 0.5, surface + q0 * Dt * 0.5},
        {"no cap (0)", 0, 0, 0.3, 1, inter * shareOut, qd * shareOut, 0},
        {"pond left", 0, 6e-5, 0.3, 1, inter * shareOut, qd * shareOut, surface * 0.75},
        {"dry layer", 0, 0, 0.001, 1, 0, 0, 0},
        {"decay once per water sub-step", 0, 6e-5, 0.3, 0.5, inter * shareOut, qd * shareOut, surface * 0.75 * 0.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Column col(3);
        col.c.dt = dt;
        col.c.g = 3;
        col.c.P = k.P;
        col.q[0] = q0;
        col.q[1] = -qd;
        col.I[1] = inter;
        for (int l = 1; l <= 3; ++l) col.thetaOld[static_cast<std::size_t>(l)] = 0.3;
        col.thetaOld[1] = k.thetaOld1;
        col.Balance();
        std::vector<double> v = {surface, k.thetaOld1 > 0.001 ? amount : 0.0, 1, 1, 0};
        double cgw = 0;
        uz::TracerKind kind;
        kind.maxConc = k.maxConc;
        kind.decay = k.decay;
        const uz::TracerFluxResult r = uz::LimitFluxesAndTracers(col.c, kind, v.data(), cgw, 0, col.work);
        EXPECT_NEAR(r.interflow.tracer, k.interflow, 1e-9 * std::max(1.0, k.interflow));
        EXPECT_NEAR(v[2], (1 + k.intoLayer2) * k.decay, 1e-9 * std::max(1.0, k.intoLayer2));
        EXPECT_NEAR(v[0], k.surface, 1e-12);
        if (k.maxConc > 0) {
            EXPECT_LE(r.interflow.tracer, inter * Dt * k.maxConc);
        }
    }
}

TEST(TracerFlux, WaterSubStepsOfASubStepDecayByItsFactor) {
    // a radioactive tracer without any flux: nw water sub-steps together decay by the sub-step's factor
    const double factor = std::pow(2.0, -15.0 / (1440.0 * 2.5));  // 15 minutes of a 2.5-day half-life
    for (int nw : {1, 2, 7}) {
        Column col(3);
        col.c.dt = 900.0 / nw;
        for (int l = 1; l <= 3; ++l) col.thetaOld[static_cast<std::size_t>(l)] = col.theta[static_cast<std::size_t>(l)] = 0.3;
        std::vector<double> v = {4, 1, 2, 3, 0};
        double cgw = 0;
        uz::TracerKind kind;
        kind.decay = uz::WaterSubStepDecay(factor, nw);
        for (int s = 0; s < nw; ++s) uz::LimitFluxesAndTracers(col.c, kind, v.data(), cgw, 0, col.work);
        EXPECT_NEAR(v[0], 4 * factor, 1e-12) << nw;  // the surface too, once per water sub-step
        EXPECT_NEAR(v[1] + v[2] + v[3], 6 * factor, 1e-12) << nw;
    }
}
