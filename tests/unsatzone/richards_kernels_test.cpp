// Kernels of the Richards iteration on small soil columns: a column at hydrostatic rest stays at rest,
// a column under unit gradient drains at K(theta), every iteration closes the water balance of the
// treated layers, and the two layer balances agree bit for bit.
#include "unsatzone/richards_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tables/soiltable.h"

namespace {

using namespace teval::unsatzone;

// Runs the Richards kernels on columns built in memory and checks them against closed forms,
// against the water balance or against each other. One set of soil parameters feeds both the table
// text that MakeSoil parses and the formulas Se and Kr, so table lookups are tested against an
// independent calculation. Column owns the vectors and gives the kernels shifted pointers into
// them; a test fills water contents, table position and bottom boundary, calls the full iteration
// or a single kernel, and reads the results from the same vectors. LayerFluxes works from heads,
// so a test that calls it directly first sets hh by hand or through HydraulicHeads. Fluxes q are
// positive upward, while the top inflow is positive downward.
struct Soil {
    const char* name;
    double thetaR, thetaS, alpha, n, ks;
};
// Carsel and Parrish (1988), Water Resour. Res. 24(5): van Genuchten parameters, alpha in 1/m, Ks in m/s
const Soil kSand = {"sand", 0.045, 0.43, 14.5, 2.68, 8.25e-5};
const Soil kLoam = {"loam", 0.078, 0.43, 3.6, 1.56, 2.89e-6};
const Soil kSiltLoam = {"siltloam", 0.067, 0.45, 2.0, 1.41, 1.25e-6};

// Closed forms written apart from the tables: Se = (1 + (a h)^n)^-m, Kr = Se^0.5 (1 - (1 - Se^(1/m))^m)^2
// (van Genuchten 1980, Mualem 1976).
double Se(const Soil& s, double h) {
    // Mualem's restriction ties m to n, for sand 1 - 1/2.68 = 0.627. The argument h is a suction
    // and must not be negative: pow of a negative base with a fractional exponent gives NaN.
    const double m = 1 - 1 / s.n;
    return std::pow(1 + std::pow(s.alpha * h, s.n), -m);
}
double Kr(const Soil& s, double h) {
    const double m = 1 - 1 / s.n, se = Se(s, h);
    // Runs from 0 in dry soil to 1 at se = 1, so Kr is 1 at saturation and the result is a
    // fraction to be multiplied by Ks.
    const double b = 1 - std::pow(1 - std::pow(se, 1 / m), m);
    return std::sqrt(se) * b * b;
}

// Each number gets a leading blank, which makes the result a list that can follow "=" directly.
// to_string writes six decimals, enough for the fields passed here.
std::string Values(const std::vector<const Soil*>& h, double Soil::*field) {
    std::string out;
    for (const Soil* s : h) out += " " + std::to_string(s->*field);
    return out;
}
// Ks needs significant digits instead of fixed decimals: to_string would turn loam's 2.89e-6 into
// 0.000003, an error of about 4 percent that would spoil the comparisons with the closed forms.
std::string KsValues(const std::vector<const Soil*>& h) {
    std::string out;
    char buf[64];
    for (const Soil* s : h) {
        std::snprintf(buf, sizeof buf, " %.10g", s->ks);
        out += buf;
    }
    return out;
}

// A soil type of horizons of 0.1 m layers.
SoilTableEntry MakeSoil(const std::vector<const Soil*>& horizons, const std::vector<int>& layers) {
    // Horizons and layer counts are paired by position, so both lists must have the same length:
    // {loam, sand} with {5, 15} makes layers 1 to 5 loam and 6 to 20 sand.
    std::string counts;
    for (int c : layers) counts += " " + std::to_string(c);
    const std::string text = "1 column { method = MultipleHorizons; layers =" + counts + "; ksat =" + KsValues(horizons) +
                             "; theta_sat =" + Values(horizons, &Soil::thetaS) +
                             "; theta_res =" + Values(horizons, &Soil::thetaR) + "; alpha =" + Values(horizons, &Soil::alpha) +
                             "; Par_n =" + Values(horizons, &Soil::n) + "; thickness = 0.1; MaxInterflowDepth = 0; }";
    SoilTableEntry e;
    e.ReadMultipleHorizons(nullptr, text);
    return e;
}

// Storage for the vectors of one column of n soil and nsnow snow layers; index j of every vector is
// layer j. Heights start at a surface of 100 m.
struct Column {
    RichardsSettings settings;
    RichardsColumn c;
    SoilTableEntry soil;
    int n;
    // One row of storage for each pointer below. The rows must not be resized after construction,
    // since the pointers here and their copies in c.v refer to the rows' memory.
    std::vector<std::vector<double>> store;
    double *dz, *thetaSat, *thetaRes, *thetaOld, *thetaNew, *theta, *thetaBal, *psiOld, *hgeo, *hh, *q, *I, *A, *B, *K,
        *riverWork;

    // A copy would keep pointers into the source's rows, settings and soil, so copying is ruled
    // out; declaring these also suppresses the implicit moves.
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    Column(SoilTableEntry s, int layers, int nsnow = 0) : soil(std::move(s)), n(layers) {
        settings.n = n;
        settings.nsnow = nsnow;
        settings.cellSize = 100;
        // The shift lets snow layers use indices up to 0 and leaves spare elements at both ends.
        // Valid indices run from -nsnow - 2 to n + 3: with 20 soil and 3 snow layers the size is
        // 29, the offset 5 and the range -5 to 23.
        const int offset = nsnow + 2, size = n + nsnow + 6;
        double** ptrs[] = {&dz, &thetaSat, &thetaRes, &thetaOld, &thetaNew, &theta, &thetaBal, &psiOld,
                           &hgeo, &hh,      &q,        &I,        &A,        &B,     &K,        &riverWork};
        store.assign(std::size(ptrs), std::vector<double>(static_cast<std::size_t>(size), 0.0));
        for (std::size_t i = 0; i < std::size(ptrs); ++i) *ptrs[i] = store[i].data() + offset;
        c.settings = &settings;
        c.cell.soil = &soil;
        // The initializer is positional, so its order must follow the members of RichardsVectors;
        // the slot given nullptr has no storage in this fixture. Just the pointers are copied, so
        // writes through col.q and through c.v.q reach the same elements.
        c.v = RichardsVectors{dz, thetaSat, thetaRes, thetaOld, thetaNew, theta, thetaBal, psiOld, hgeo,
                              hh, q,        I,        A,        B,        nullptr, K,     riverWork};
        hgeo[-nsnow] = 100;
        for (int j = 1; j <= n; ++j) {
            dz[j] = 0.1;
            // The table's arrays are indexed by layer number from 1, like the vectors here.
            const auto t = static_cast<std::size_t>(j);
            thetaSat[j] = soil.theta_sat[t];
            thetaRes[j] = soil.theta_res[t];
        }
        // hgeo[j] is the height of the bottom of layer j and hgeo[j - 1] that of its top. One more
        // height, 0.1 m further down, is set below the last layer.
        for (int j = 1; j <= n + 1; ++j) hgeo[j] = hgeo[j - 1] - (j <= n ? dz[j] : 0.1);
    }
    // Height of the centre of layer j. The tests turn suction into head here: head = Mid(j) -
    // suction.
    double Mid(int j) const { return (hgeo[j - 1] + hgeo[j]) / 2; }
    // Snow layers of 0.1 m on the soil surface, their functions from the snow table.
    void AddSnow(const SoilTableEntry* snow) {
        // Snow layers run from 1 - nsnow at the top to 0 just above the soil, and take table
        // entries 1 to nsnow: with three layers, layer -2 reads entry 1 and layer 0 reads entry 3.
        // The constructor fills only the soil layers, so a column with snow needs this call before
        // a kernel runs.
        const int nsnow = settings.nsnow;
        // The settings keep the bare pointer, so the entry must outlive the kernel calls on this
        // column.
        settings.snowTable = snow;
        hgeo[-nsnow] = hgeo[0] + 0.1 * nsnow;
        for (int j = 1 - nsnow; j <= 0; ++j) {
            const auto t = static_cast<std::size_t>(nsnow + j);
            dz[j] = 0.1;
            hgeo[j] = hgeo[j - 1] - dz[j];
            thetaSat[j] = snow->theta_sat[t];
            thetaRes[j] = snow->theta_res[t];
        }
    }
    // The same water content in the old, new and raw vectors.
    void SetTheta(int j, double t) { thetaOld[j] = thetaNew[j] = theta[j] = t; }
};

// ---- hydrostatic rest ------------------------------------------------------------------------------

TEST(RichardsKernels, HydrostaticColumnStaysAtRest) {
    struct Case {
        int g;
        double fraction;  // table height within layer g, from its bottom
    };
    // Layers 1 to 10 are loam and 11 to 20 sand, so the table is tried in both soils, including
    // the first sand layer just under the boundary.
    const Case cases[] = {{3, 0.5}, {8, 0.2}, {11, 0.9}, {15, 0.5}, {20, 0.1}};
    for (const Case& cs : cases) {
        SCOPED_TRACE("table in layer " + std::to_string(cs.g));
        Column col(MakeSoil({&kLoam, &kSand}, {10, 10}), 20);
        // For layer 3 and fraction 0.5 the table lies at 99.7 + 0.05 = 99.75 m, which makes
        // gwDistance -0.25: the distance is counted from the soil surface and is negative below
        // it.
        const double w = col.hgeo[cs.g] + cs.fraction * col.dz[cs.g];
        col.c.cell.g = cs.g;
        col.c.cell.gwDistance = w - col.hgeo[0];
        col.c.cell.tanBeta = 0;
        col.c.cell.channelDensity = 1;
        // At rest the suction at a layer's centre equals its height above the table: with the
        // table at 99.75 m, layer 1 at 99.95 m has a suction of 0.2 m. The table's layer and those
        // below it start saturated.
        for (int j = 1; j <= 20; ++j)
            col.SetTheta(j, j < cs.g ? col.soil.ThetaFromSuction(j, col.Mid(j) - w) : col.thetaSat[j]);
        // The head of the bottom layer and the flux through its lower face are boundary values
        // that the test has to supply. Here they match the state of rest, a head at the table and
        // no flow.
        col.hh[20] = w;
        col.q[20] = 0;
        // The pointers are shifted, so this copies layers 1 to 20 and layer j ends up at index j -
        // 1.
        const std::vector<double> before(col.theta + 1, col.theta + 21);
        RichardsIterationInput in;
        in.dt = 3600;
        in.maxError = 1e-6;
        const RichardsIterationResult r = RichardsIteration(col.c, in);
        // The starting state already solves the equations, so the first balance reproduces it and
        // the convergence test passes at once.
        EXPECT_EQ(r.iterations, 1);
        for (int j = 0; j <= 20; ++j) EXPECT_LT(std::fabs(col.q[j]), 1e-15) << "interface " << j;
        // at rest every head is the table height, above the table and in the saturated layers below it
        for (int j = 1; j <= std::min(cs.g + 2, 19); ++j) EXPECT_NEAR(col.hh[j], w, 1e-12) << "layer " << j;
        for (int j = 1; j <= 20; ++j) {
            EXPECT_NEAR(col.theta[j], before[static_cast<std::size_t>(j - 1)], 1e-12) << "layer " << j;
            EXPECT_NEAR(col.thetaNew[j], before[static_cast<std::size_t>(j - 1)], 1e-12) << "layer " << j;
            EXPECT_EQ(col.I[j], 0);
        }
    }
}

// ---- unit gradient ---------------------------------------------------------------------------------

TEST(RichardsKernels, UnitGradientDrainsAtUnsaturatedConductivity) {
    for (const Soil* s : {&kSand, &kLoam, &kSiltLoam}) {
        for (double psi : {0.1, 0.3, 1.2}) {
            SCOPED_TRACE(std::string(s->name) + " at suction " + std::to_string(psi));
            const int n = 20;
            Column col(MakeSoil({s}, {n}), n);
            col.c.cell.g = n;
            col.c.cell.gwDistance = col.Mid(n) - col.hgeo[0];
            col.c.cell.channelDensity = 1;
            col.c.cell.tanBeta = 0.5;
            // The same water content in one soil means the same suction in every layer. Heads then
            // fall by exactly one layer thickness from layer to layer, the gradient is 1, and the
            // downward flux equals K(theta).
            const double theta = col.soil.ThetaFromSuction(1, psi);
            for (int j = 1; j <= n; ++j) col.SetTheta(j, theta);
            // Taken from the closed form and not from the tables, so the test also checks the
            // table's conductivity. It is negative because the water moves down.
            const double flux = -s->ks * Kr(*s, psi);
            // Bottom head, bottom flux and top inflow all belong to the same steady flow. If one
            // of them differed, layers would gain or lose water and the contents would drift from
            // theta.
            col.hh[n] = col.Mid(n) - psi;
            col.q[n] = flux;
            RichardsIterationInput in;
            in.dt = 600;
            in.topInflow = -flux;
            RichardsIteration(col.c, in);
            // The ratio makes the tolerance relative, which is needed because the fluxes span
            // orders of magnitude between wet sand and dry silt loam. Interface n is left out
            // because the test set it.
            for (int j = 0; j < n; ++j) EXPECT_NEAR(col.q[j] / flux, 1, 1e-9) << "interface " << j;
            for (int j = 1; j <= n; ++j) EXPECT_NEAR(col.theta[j], theta, 1e-12) << "layer " << j;
        }
    }
}

TEST(RichardsKernels, InterfaceConductivityUpperMeanAboveTheTableHarmonicAtIt) {
    // Loam over sand at one suction, so the heads fall by one layer thickness: q = -Kint. Far above the
    // table the interface takes the larger conductivity, just above it the thickness-weighted harmonic
    // mean.
    const double psi = 0.05;
    // Interface 5 separates loam from sand. With the table in layer 20 it lies far above the
    // table; with the table in layer 6 it is the interface directly above the table's layer.
    for (int g : {20, 6}) {
        SCOPED_TRACE("table in layer " + std::to_string(g));
        Column col(MakeSoil({&kLoam, &kSand}, {5, 15}), 20);
        col.c.cell.g = g;
        col.c.cell.gwDistance = col.hgeo[g] - col.hgeo[0];  // the head of the table's layer: its centre - psi
        for (int j = 1; j <= 20; ++j) {
            col.SetTheta(j, col.soil.ThetaFromSuction(j, psi));
            col.hh[j] = col.Mid(j) - psi;
        }
        double mean = 0, drain = 0, sumA = 0, sumB = 0;
        // Fluxes are computed from the heads, so this call must come before LayerFluxes.
        HydraulicHeads(col.c, 0, 0, 1, mean);
        LayerFluxes(col.c, 0, 1, 0, 0, 1, -9999, drain, sumA, sumB);
        const double k1 = kLoam.ks * Kr(kLoam, psi), k2 = kSand.ks * Kr(kSand, psi);
        // For g = 20, 19 > 5 selects the larger conductivity; for g = 6, 5 > 5 is false and the
        // harmonic mean applies. Equal layer thicknesses reduce the weighted mean to 2 k1 k2 / (k1
        // + k2).
        const double expected = g - 1 > 5 ? std::max(k1, k2) : 2 * k1 * k2 / (k1 + k2);
        EXPECT_NEAR(col.q[5] / -expected, 1, 1e-9);
        // Interface 3 has loam on both sides, where the larger value and the harmonic mean both
        // give k1, so the expectation holds for both table positions.
        EXPECT_NEAR(col.q[3] / -k1, 1, 1e-9);
    }
}

// ---- water balance of every iteration -------------------------------------------------------------

// River terms set per layer as a river exchange would.
struct FixedRiver : RiverExchangeHook {
    std::vector<std::pair<int, double>> inflow, outflow;  // layer, rate (m/s)
    void RiverExchange(const RichardsCell&, RichardsVectors& v, double, double& sumA, double& sumB) override {
        // Totals restart from zero and rates are assigned, not added, so a repeated call gives the
        // same terms again. The totals must equal the sum of the rates written, because the
        // balance test compares them with the vectors. Layers not listed are left as they are.
        sumA = sumB = 0;
        for (auto [j, r] : inflow) {
            v.A[j] = r;
            sumA += r;
        }
        for (auto [j, r] : outflow) {
            v.B[j] = r;
            sumB += r;
        }
    }
};

TEST(RichardsKernels, EveryIterationClosesTheBalanceOfTheTreatedLayers) {
    struct Case {
        const char* name;
        std::vector<const Soil*> horizons;
        std::vector<int> layers;
        std::function<double(int)> suction;  // initial suction of layer j (m); 0: saturated
        double inflowFactor;                 // top inflow as a multiple of the top layer's Ks
        double dt;
        bool river;
        std::vector<std::pair<int, double>> riverIn, riverOut;
        double channelDensity;
        int snowLayers;
    };
    const auto uniform = [](double h) { return [h](int) { return h; }; };
    // The cases push the balance toward its limits from different sides. A factor of 50 on two
    // saturated layers offers more water than they can take; the factor -3 draws water out through
    // the top; and a suction of 100 m leaves sand practically at theta_res, since Se is then about
    // 5e-6.
    const std::vector<Case> cases = {
        {"inflow below Ks", {&kLoam}, {20}, uniform(1.2), 0.5, 600, false, {}, {}, 0, 0},
        {"inflow above Ks", {&kLoam}, {20}, uniform(1.2), 5, 600, false, {}, {}, 0, 0},
        {"over-saturating top", {&kLoam, &kSand}, {5, 15}, [](int j) { return j <= 2 ? 0.0 : 0.3; }, 50, 3600, false,
         {}, {}, 0, 0},
        {"drying below theta_res", {&kSand}, {20}, uniform(100), -3, 3600, false, {}, {}, 0, 0},
        {"interflow over a tighter layer", {&kSand, &kLoam}, {6, 14}, uniform(0.05), 0.2, 900, false, {}, {}, 2, 0},
        {"river infiltration into a wet column", {&kLoam}, {20}, [](int j) { return j < 10 ? 0.6 : 0.0; }, 1, 900,
         true, {{12, 1e-4}, {14, 5e-5}}, {}, 0, 0},
        {"river exfiltration from a dry layer", {&kSand}, {20}, uniform(100), 0, 1800, true, {}, {{4, 1e-4}, {6, 1e-6}},
         0, 0},
        {"both river terms", {&kSand, &kLoam}, {8, 12}, uniform(0.4), 0.5, 900, true, {{10, 2e-5}}, {{3, 3e-6}}, 1, 0},
        {"snow over soil", {&kLoam}, {20}, uniform(0.6), 0.8, 600, false, {}, {}, 0, 3},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        int n = 0;
        for (int l : cs.layers) n += l;
        Column col(MakeSoil(cs.horizons, cs.layers), n, cs.snowLayers);
        // One layer more than the snow needs keeps the table valid when a case has no snow.
        const SoilTableEntry snow = MakeSoil({&kSand}, {cs.snowLayers + 1});
        // Index of the top face of the column: 0 without snow, -3 with three snow layers. The
        // uppermost layer is from + 1 and the flux entering it is q[from].
        const int from = -cs.snowLayers;
        if (from < 0) col.AddSnow(&snow);
        for (int j = from + 1; j <= 0; ++j) col.SetTheta(j, snow.ThetaFromSuction(cs.snowLayers + j, 0.3));
        FixedRiver river;
        river.inflow = cs.riverIn;
        river.outflow = cs.riverOut;
        col.settings.groundwaterActive = cs.river;
        // With 2 the balance may adjust river infiltration as well; the corner cases further down
        // show that 1 leaves that rate fixed.
        col.settings.surfaceWaterInteraction = 2;
        col.c.river = &river;
        col.c.cell.g = n;
        col.c.cell.gwDistance = col.Mid(n) - col.hgeo[0];
        col.c.cell.channelDensity = cs.channelDensity;
        col.c.cell.tanBeta = 0.3;
        for (int j = 1; j <= n; ++j) col.SetTheta(j, col.soil.ThetaFromSuction(j, cs.suction(j)));
        col.hh[n] = col.Mid(n) - cs.suction(n);
        col.q[n] = 0;
        RichardsIterationInput in;
        in.dt = cs.dt;
        in.from = from;
        in.topInflow = cs.inflowFactor * col.soil.GetKsat()[1];
        in.maxIterations = 30;
        int checked = 0;
        // The callback sees the column as each iteration leaves it, so the balance is tested on
        // unconverged states too. It must hold there because a layer's content follows from the
        // very fluxes that are stored.
        RichardsIteration(col.c, in, [&](int it, const RichardsIterationResult& r) {
            double stored = 0, sumA = 0, sumB = 0, sumI = 0;
            bool clamped = false;
            for (int j = from + 1; j <= n; ++j) {
                // Content implied by the stored fluxes, before any clamping: inflow from below and
                // from the river counts positive, upward flow through the top, interflow and river
                // outflow negative.
                const double raw = col.thetaOld[j] + in.dt * (col.q[j] - col.q[j - 1] - col.I[j] - col.B[j] + col.A[j]) /
                                                         col.dz[j];
                clamped = clamped || raw < 0 || raw > 1;
                stored += (col.theta[j] - col.thetaOld[j]) * col.dz[j];
                sumA += col.A[j];
                sumB += col.B[j];
                sumI += col.I[j];
                EXPECT_GE(col.I[j], 0);
            }
            EXPECT_NEAR(r.sumA, sumA, 1e-18) << "iteration " << it;
            EXPECT_NEAR(r.sumB, sumB, 1e-18) << "iteration " << it;
            // theta is clamped to [0, 1], so a layer beyond that range no longer matches its
            // fluxes and the sum cannot close. This leaves the callback for the current iteration;
            // later ones are still checked.
            if (clamped) return;
            ++checked;
            // Summed over the layers, the fluxes through inner interfaces cancel. What remains is
            // the river and interflow totals and the two outer faces: q[n] adds water from below,
            // q[from] removes it at the top. Both sides are in metres of water.
            EXPECT_NEAR(stored, in.dt * (sumA - sumB - sumI + col.q[n] - col.q[from]), 1e-12) << "iteration " << it;
        });
        // Guards against a case in which every iteration was clamped, which would otherwise pass
        // without a single balance compared.
        EXPECT_GT(checked, 0);
    }
}

TEST(RichardsKernels, IterationLoosensItsToleranceFromThe21stAndStopsAtTheLimit) {
    // Each run builds a fresh column, so runs differ just in tolerance and limit and go through
    // the same errors until one of them stops. That is what allows errors recorded in one run to
    // predict where another ends.
    auto run = [](double maxError, int maxIterations, std::vector<double>* errors) {
        Column col(MakeSoil({&kLoam, &kSand}, {5, 15}), 20);
        col.c.cell.g = 20;
        col.c.cell.gwDistance = col.Mid(20) - col.hgeo[0];
        for (int j = 1; j <= 20; ++j) col.SetTheta(j, col.soil.ThetaFromSuction(j, j <= 2 ? 0.0 : 0.3));
        col.hh[20] = col.Mid(20) - 0.3;
        RichardsIterationInput in;
        in.dt = 3600;
        in.topInflow = 50 * col.soil.GetKsat()[1];
        in.maxError = maxError;
        in.maxIterations = maxIterations;
        return RichardsIteration(col.c, in, [&](int, const RichardsIterationResult& r) {
                   if (errors) errors->push_back(r.error);
               }).iterations;
    };
    std::vector<double> errors;
    EXPECT_EQ(run(0, 40, &errors), 40) << "no convergence: the limit ends the iteration";
    ASSERT_EQ(errors.size(), 40u);
    // The vector counts from 0, so index 20 holds the error of the 21st iteration.
    const double e21 = errors[20];
    ASSERT_GT(e21, 0);
    bool above = true;
    // Each earlier error has to exceed e21, and with it the strict tolerance e21 / 5; otherwise
    // the next run could stop before the looser tolerance takes effect.
    for (int i = 0; i < 20; ++i) above = above && errors[static_cast<std::size_t>(i)] > e21;
    ASSERT_TRUE(above) << "the fixture converges monotonically enough";
    // e21 <= 5 x e21/5: ends at the 21st; the same tolerance for all iterations would go on
    EXPECT_EQ(run(e21 / 5, 100, nullptr), 21);
    // Five times e21 / 5.5 is 0.91 e21, just below the 21st error, so this run has to continue.
    // Together with the run above it brackets the loosening factor between 5 and 5.5.
    EXPECT_GT(run(e21 / 5.5, 100, nullptr), 21);
}

// ---- the two balances agree -----------------------------------------------------------------------

TEST(RichardsKernels, SmallBalanceEqualsBalanceBitForBit) {
    std::mt19937 rng(26);
    std::uniform_real_distribution<double> u(0, 1);
    for (int n : {1, 2, 7, 20, 120, 199}) {
        for (int variant = 0; variant < 6; ++variant) {
            SCOPED_TRACE("n " + std::to_string(n) + " variant " + std::to_string(variant));
            Column a(MakeSoil({&kLoam}, {n}), n), b(MakeSoil({&kLoam}, {n}), n);
            std::vector<double> se(static_cast<std::size_t>(n + 6));
            // The variant number mixes the options: for n = 20, variant 4 has an active
            // groundwater model, surface water interaction 1, the table in layer 6 and ice. Both
            // columns must get identical settings.
            for (Column* col : {&a, &b}) {
                col->settings.groundwaterActive = variant % 2 == 0;
                col->settings.surfaceWaterInteraction = variant % 3;
                col->settings.seEffectivenessSoil = 0.7;
                col->c.cell.g = variant < 3 ? n : std::max(1, n / 3);
            }
            const bool ice = variant >= 4;
            // The numbers are drawn once per index and written to both columns, since separate
            // draws would make the inputs differ. Contents range from -0.05 to 0.65, around loam's
            // limits of 0.078 and 0.43.
            for (int j = 0; j <= n + 1; ++j) {
                // water contents from far below theta_res to far above theta_sat, fluxes of both signs
                const double t = 0.4 * u(rng) - 0.05 + (u(rng) < 0.3 ? 0.3 : 0);
                // Interflow is exactly zero about half the time and the river terms about 60
                // percent of the time, so layers with and without these terms to adjust both
                // occur.
                const double qq = (u(rng) - 0.5) * 2e-5, ii = u(rng) < 0.5 ? u(rng) * 1e-6 : 0;
                const double aa = u(rng) < 0.4 ? u(rng) * 1e-5 : 0, bb = u(rng) < 0.4 ? u(rng) * 1e-5 : 0;
                se[static_cast<std::size_t>(j + 2)] = u(rng);
                for (Column* col : {&a, &b}) {
                    if (j >= 1 && j <= n) col->thetaOld[j] = t;
                    col->q[j] = qq;
                    col->I[j] = ii;
                    col->A[j] = aa;
                    col->B[j] = bb;
                }
            }
            // Element j + 2 of se belongs to layer j, which matches the shift of the other
            // vectors. Both columns share the array.
            if (ice) a.c.v.SE = b.c.v.SE = se.data() + 2;
            // Variant 3 begins below the second layer and variant 5 moves start to the last layer,
            // so partial ranges are compared as well.
            const int from = variant == 3 && n > 3 ? 2 : 0;
            const int start = variant == 5 ? n : 1;
            // Nonzero starting totals expose a kernel that resets them where the other one adds to
            // them.
            double sumA1 = 0.5, sumB1 = 0.25, sumA2 = 0.5, sumB2 = 0.25;
            LayerBalance(a.c, from, 10, start, 1800, sumA1, sumB1);
            LayerBalanceSmall(b.c, from, 10, start, 1800, sumA2, sumB2);
            // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal.
            EXPECT_EQ(std::memcmp(&sumA1, &sumA2, sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&sumB1, &sumB2, sizeof(double)), 0);
            // Without snow the storage begins two elements before index 0, so this compares whole
            // rows including the spare elements. A stray write by just one of the kernels would
            // show up too.
            for (double* Column::*v : {&Column::thetaBal, &Column::q, &Column::I, &Column::A, &Column::B})
                EXPECT_EQ(std::memcmp(a.*v - 2, b.*v - 2, sizeof(double) * static_cast<std::size_t>(n + 6)), 0);
        }
    }
}

// ---- relaxation -----------------------------------------------------------------------------------

TEST(RichardsKernels, RelaxationAveragesFirstPairsThenRunningMean) {
    // One layer whose raw balance is driven to chosen values by its bottom flux.
    Column col(MakeSoil({&kLoam}, {3}), 3);
    col.c.cell.g = 3;
    const double dt = 100, dz = col.dz[1];
    const double old = 0.2;
    for (int j = 1; j <= 3; ++j) col.SetTheta(j, old);
    const double raw[] = {0.30, 0.26, 0.22, 0.28, 0.24, 0.20, 0.32};
    // The starting content serves as the previous balance of the first iteration: its error is
    // |0.30 - 0.20| = 0.10 and its iterate 0.25.
    double expectedIterate = old, previousRaw = old, runningSum = 0;
    std::int64_t meanCount = 0;
    for (int it = 1; it <= 7; ++it) {
        // The layer balance solved for the bottom flux: a raw content of 0.30 needs (0.30 - 0.20)
        // x 0.1 / 100 = 1e-4 m/s upward. Layer 2 loses what layer 1 gains, so its raw content
        // changes by the same size and the expected error holds for either layer.
        col.q[1] = (raw[it - 1] - old) * dz / dt;
        col.q[0] = col.q[2] = col.q[3] = 0;
        // meanCount carries the state of the running mean from one call to the next, so the same
        // variable must be passed throughout.
        const double error = RelaxAndConverge(col.c, 0, it, 1, dt, meanCount);
        EXPECT_NEAR(col.theta[1], raw[it - 1], 1e-15);
        EXPECT_NEAR(error, std::fabs(raw[it - 1] - previousRaw), 1e-15) << "iteration " << it;
        if (it <= 3) {
            expectedIterate = (raw[it - 1] + previousRaw) / 2;
        } else {
            // the running mean from the fourth iteration on: iteration 4 weighs the previous iterate
            // and the new balance equally, iteration 5 two to one, ...
            if (it == 4) runningSum = expectedIterate;
            // The third iterate, (0.22 + 0.26) / 2 = 0.24, enters the sum as one term. Iteration 4
            // gives (0.24 + 0.28) / 2 = 0.26 and iteration 5 gives (0.24 + 0.28 + 0.24) / 3 =
            // 0.253, hence the divisor it - 2.
            runningSum += raw[it - 1];
            expectedIterate = runningSum / static_cast<double>(it - 2);
        }
        EXPECT_NEAR(col.thetaNew[1], expectedIterate, 1e-15) << "iteration " << it;
        previousRaw = raw[it - 1];
    }
    // a raw balance beyond [0, 1] is clamped
    col.q[1] = (1.5 - old) * dz / dt;
    RelaxAndConverge(col.c, 0, 8, 1, dt, meanCount);
    EXPECT_EQ(col.theta[1], 1.0);
}

// ---- lateral outflow, permafrost, active range ---------------------------------------------------

// A wet sand layer over loam, table at the bottom: interflow leaves layers over a tighter one.
struct InterflowColumn : Column {
    // Layers 1 to 4 are sand and 5 to 10 loam, all at a suction of 0.05 m, so layer 4 is the one
    // lying on a tighter soil. Only the bottom head is set here; a test must fill hh for layers 1
    // to 9 before it calls LayerFluxes.
    InterflowColumn() : Column(MakeSoil({&kSand, &kLoam}, {4, 6}), 10) {
        Column& col = *this;
    col.c.cell.g = 10;
    col.c.cell.gwDistance = col.Mid(10) - col.hgeo[0];
    col.c.cell.channelDensity = 3;
    for (int j = 1; j <= 10; ++j) col.SetTheta(j, col.soil.ThetaFromSuction(j, 0.05));
    col.hh[10] = col.Mid(10) - 0.05;
    }
};

TEST(RichardsKernels, InterflowAndDrainOutflowNeverExceedTheDrainableWater) {
    struct Case {
        double tanBeta, channelDensity;
        int drainLevel;
        double drainDistance, dt;
    };
    // The order matters: the plain case with slope 1 must come before the one with slope 2, which
    // is compared with it. In the fifth case the step of a day makes the available rate 144 times
    // smaller than with 600 s, which tests the limit hardest.
    const Case cases[] = {{0.5, 3, -1, 0, 600}, {1, 3, -1, 0, 600},   {2, 3, -1, 0, 600},
                          {1, 3, 4, 5, 600},    {1, 300, 4, 0.5, 86400}, {1, 3, 4, 0, 600}};
    double atOne = -1;
    for (const Case& cs : cases) {
        SCOPED_TRACE("tan beta " + std::to_string(cs.tanBeta) + " drain " + std::to_string(cs.drainLevel));
        InterflowColumn col;
        col.c.cell.tanBeta = cs.tanBeta;
        col.c.cell.channelDensity = cs.channelDensity;
        col.c.cell.drainLevel = cs.drainLevel;
        // The -1 is a marker: without a drain it must survive the call, with one it must be
        // replaced by a positive outflow.
        double drainOut = -1, sumA = 0, sumB = 0;
        for (int j = 1; j < 10; ++j) col.hh[j] = col.Mid(j) - 0.05;
        LayerFluxes(col.c, 0, 1, cs.drainDistance, 0, cs.dt, -9999, drainOut, sumA, sumB);
        // Drainable water is what the layer holds above its content at a suction of 3.45 m,
        // expressed as a rate over the step. For the sand that is about (0.354 - 0.046) x 0.1 /
        // 600 = 5.1e-5 m/s.
        const double avail = (col.thetaNew[4] - col.soil.ThetaFromSuction(4, 3.45)) * col.dz[4] / cs.dt;
        EXPECT_GT(col.I[4], 0);  // sand over loam
        // The tiny relative margin allows for rounding when the outflow is cut to exactly the
        // available amount.
        EXPECT_LE(col.I[4], avail * (1 + 1e-15));
        for (int j = 1; j < 4; ++j) EXPECT_EQ(col.I[j], 0) << "sand over sand";
        if (cs.drainLevel > 0) {
            EXPECT_GE(drainOut, 0);
            EXPECT_GT(drainOut, 0);
            EXPECT_LE(drainOut, avail * (1 + 1e-15));
        } else {
            EXPECT_EQ(drainOut, -1) << "no drain, the total is not touched";
            if (cs.tanBeta == 1) atOne = col.I[4];
            if (cs.tanBeta > 1) {
                EXPECT_EQ(col.I[4], atOne) << "a slope above 1 does not scale the interflow";
            }
        }
    }
}

TEST(RichardsKernels, PermafrostAtTheSurfaceReducesEveryLayerAndTheInflow) {
    InterflowColumn col;
    col.settings.reducedKsat = 1e-9;
    col.c.cell.hasThawDepth = true;
    // With a thaw depth of 0 the frozen ground reaches the surface, so no layer keeps its own
    // conductivity.
    col.c.cell.thawDepth = 0;
    for (int j = 1; j <= 10; ++j) col.hh[j] = col.Mid(j) - 0.05;
    double drainOut = 0, sumA = 0, sumB = 0;
    LayerFluxes(col.c, 0, 1, 0, 1e-5, 600, -9999, drainOut, sumA, sumB);
    // The inflow of 1e-5 is cut to the reduced conductivity, and its sign turns because q counts
    // upward.
    EXPECT_EQ(col.q[0], -1e-9);
    for (int j = 1; j <= 10; ++j) EXPECT_EQ(col.K[j], 1e-9) << "layer " << j;
    // an upward top flux keeps its direction
    LayerFluxes(col.c, 0, 1, 0, -1e-5, 600, -9999, drainOut, sumA, sumB);
    EXPECT_EQ(col.q[0], 1e-9);
}

TEST(RichardsKernels, TableInTheTopLayerLeavesTheColumnBelowAlone) {
    Column col(MakeSoil({&kLoam}, {12}), 12);
    col.c.cell.g = 1;
    col.c.cell.gwDistance = -0.05;
    for (int j = 1; j <= 12; ++j) col.SetTheta(j, col.thetaSat[j]);
    // Real heads lie near 100 m, so a 7 that is still there proves the element was not written.
    // Fluxes down to interface 6 start at 0 because the balance may still use them.
    for (int j = 0; j <= 12; ++j) {  // sentinels
        col.hh[j] = 7;
        col.q[j] = j >= 7 ? 7 : 0;
    }
    RichardsIterationInput in;
    in.dt = 600;
    in.topInflow = 1e-6;
    RichardsIteration(col.c, in);
    // heads and water contents move down to two layers below the table, the balance two more
    for (int j = 4; j <= 12; ++j) {
        EXPECT_EQ(col.hh[j], 7) << "layer " << j;
        EXPECT_EQ(col.theta[j], col.thetaSat[j]) << "layer " << j;
        EXPECT_EQ(col.thetaNew[j], col.thetaSat[j]) << "layer " << j;
    }
    for (int j = 7; j <= 12; ++j) EXPECT_EQ(col.q[j], 7) << "interface " << j;
}

// ---- balance corner cases -------------------------------------------------------------------------

TEST(RichardsKernels, BalancePushesExcessAndDeficitIntoTheNeighbouringTerms) {
    // Layer 2 of three loam layers (theta_sat 0.43, theta_res 0.078) out of its range; the others stay
    // well inside theirs. After the balance the layer sits at its bound when some face, its interflow
    // or its river term can take or give the difference; totals follow the river terms.
    enum Target { Sat, Res, Old, Over };
    struct Case {
        const char* name;
        double thetaOld, qt, qb, I, A, B;  // rates in units of 1e-5 m/s
        // As the cases expect, 0 leaves river exfiltration fixed, 1 lets it be cut, and 2 lets
        // river infiltration be cut.
        int swi;                           // surface water interaction; -1: no groundwater model
        Target target;
    };
    const Case cases[] = {
        {"inflow from above overfills", 0.42, -5, -1, 0, 0, 0, -1, Sat},
        {"inflow through both faces", 0.42, -5, 2, 0, 0, 0, -1, Sat},
        {"river fills a layer draining both ways", 0.42, 1, -1, 0, 10, 0, 2, Sat},
        {"river may not take water back", 0.42, 1, -1, 0, 10, 0, 1, Over},
        {"rising from below, leaving at the top", 0.42, 1, 6, 0, 0, 0, -1, Sat},
        {"excess pushed up, the river absorbs it", 0.42, -1, -1, 0, 8, 0, 2, Sat},
        {"excess turns the bottom flux, the river absorbs it", 0.42, -1, 2, 0, 10, 0, 2, Sat},
        {"less outflow at the top", 0.09, 1, 1, 3, 0, 0, -1, Res},
        {"interflow pays the rest", 0.09, 1, 1, 5, 0, 0, -1, Res},
        {"top outflow turns, less bottom outflow", 0.09, 2, -3, 0, 0, 0, -1, Res},
        {"top and interflow", 0.09, 1, -5, 2, 0, 0, -1, Res},
        {"top outflow turns, exfiltration pays", 0.09, 2, 0, 0, 0, 4, 1, Res},
        {"inflow through both faces, interflow cut", 0.09, -1, 1, 8, 0, 0, -1, Res},
        {"inflow through both faces, exfiltration cut", 0.09, -1, 1, 0, 0, 8, 1, Res},
        {"less bottom outflow", 0.09, 0, -4, 0, 0, 0, -1, Res},
        {"bottom flux turns, interflow pays", 0.09, 0, -1, 4, 0, 0, -1, Res},
        {"bottom flux turns, exfiltration pays", 0.09, 0, -1, 0, 0, 4, 1, Res},
        {"exfiltration not allowed", 0.09, 0, -1, 0, 0, 4, 0, Over},
        {"already below theta_res: kept at its old content", 0.07, 0, -1, 0, 0, 0, -1, Old},
    };
    // One unit of rate changes the content by 1e-5 x 60 / 0.1 = 0.006. The first case would reach
    // 0.42 + 4 x 0.006 = 0.444, above 0.43, and "less outflow at the top" would fall to 0.09 - 3 x
    // 0.006 = 0.072, below 0.078.
    const double r = 1e-5, dt = 60;
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        Column col(MakeSoil({&kLoam}, {3}), 3);
        col.c.cell.g = 3;
        col.settings.groundwaterActive = cs.swi >= 0;
        col.settings.surfaceWaterInteraction = std::max(cs.swi, 0);
        // In the middle of the range, the neighbours can absorb whatever the balance moves across
        // their shared faces without reaching a bound themselves.
        col.thetaOld[1] = col.thetaOld[3] = 0.25;
        col.thetaOld[2] = cs.thetaOld;
        col.q[1] = cs.qt * r;
        col.q[2] = cs.qb * r;
        col.I[2] = cs.I * r;
        col.A[2] = cs.A * r;
        col.B[2] = cs.B * r;
        // The totals go in already holding the river terms; the balance has to change them
        // together with A and B, which the comparison after the switch confirms.
        double sumA = col.A[2], sumB = col.B[2];
        LayerBalance(col.c, 0, 10, 1, dt, sumA, sumB);
        // Recomputed from the adjusted rates and not read from thetaBal, so the bound is reached
        // only if the fluxes themselves were corrected.
        const double theta =
            cs.thetaOld + dt * (col.q[2] - col.q[1] - col.I[2] - col.B[2] + col.A[2]) / col.dz[2];
        switch (cs.target) {
            case Sat: EXPECT_NEAR(theta, 0.43, 1e-12); break;
            case Res: EXPECT_NEAR(theta, 0.078, 1e-12); break;
            // A layer that starts at 0.07, below theta_res, cannot be raised to 0.078 by cutting
            // its outflow; with the loss cancelled it keeps its old content.
            case Old: EXPECT_NEAR(theta, cs.thetaOld, 1e-12); break;
            case Over: EXPECT_TRUE(theta > 0.43 || theta < 0.078) << theta; break;
        }
        EXPECT_NEAR(sumA, col.A[1] + col.A[2] + col.A[3], 1e-18);
        EXPECT_NEAR(sumB, col.B[1] + col.B[2] + col.B[3], 1e-18);
        EXPECT_GE(col.I[2], 0);
        for (int j : {1, 3}) {
            // The faces are shared, so correcting layer 2 also changes the balance of layers 1 and
            // 3. Their stored contents must reflect the final fluxes and not those from before the
            // correction.
            const double t = col.thetaOld[j] + dt * (col.q[j] - col.q[j - 1] - col.I[j] - col.B[j] + col.A[j]) / col.dz[j];
            EXPECT_NEAR(t, col.thetaBal[j], 1e-15) << "layer " << j;
            EXPECT_GT(t, 0.078);
            EXPECT_LT(t, 0.43);
        }
    }
}

TEST(RichardsKernels, OverSaturatedLayerDrainingBothWaysStaysWithoutARiver) {
    Column col(MakeSoil({&kLoam}, {3}), 3);
    col.c.cell.g = 3;
    col.thetaOld[2] = 0.5;  // above theta_sat 0.43
    col.thetaOld[1] = col.thetaOld[3] = 0.3;
    col.q[1] = 1e-7;    // up out of layer 2
    col.q[2] = -1e-7;   // down out of layer 2
    double sumA = 0, sumB = 0;
    // The step drains just 2e-7 x 60 / 0.1 = 0.00012, so the layer stays at 0.49988. Neither face
    // brings water in and there is no river term, so no inflow is left to cut and the fluxes must
    // stay unchanged.
    LayerBalance(col.c, 0, 10, 1, 60, sumA, sumB);
    EXPECT_GT(col.thetaBal[2], col.thetaSat[2]);
    EXPECT_EQ(col.q[2], -1e-7);
}

TEST(RichardsKernels, PairFluxKeepsTheOrderOfTheHeads) {
    // Equal heads: no reversal, the flux stays. A flux too large for the pair: it is cut back until the
    // heads after the sub-step keep their order.
    Column col(MakeSoil({&kLoam}, {4}), 4);
    for (int j = 1; j <= 4; ++j) col.SetTheta(j, col.soil.ThetaFromSuction(j, 1.0));
    // Set by hand to one value, regardless of the water contents, so that the pair has no head
    // difference to reverse.
    for (int j = 1; j <= 4; ++j) col.hh[j] = 50;
    col.q[0] = 0;
    col.q[1] = -2e-6;
    EXPECT_EQ(BalanceLayerPairFlux(col.c, 1, 3600), -2e-6);

    col.hh[1] = col.Mid(1) - 1.0;
    col.hh[2] = col.Mid(2) - 1.0;
    // Over an hour this moves 0.36 m of water out of a layer only 0.1 m thick, so the flux has to
    // be cut back.
    col.q[1] = -1e-4;  // would empty layer 1 into layer 2 in an hour
    const double q = BalanceLayerPairFlux(col.c, 1, 3600);
    EXPECT_LT(q, 0);
    EXPECT_GT(q, -1e-4);
    const double t1 = col.thetaOld[1] + 3600 * (q - col.q[0]) / col.dz[1];
    const double t2 = col.thetaOld[2] + 3600 * (col.q[2] - q) / col.dz[2];
    // Heads after the sub-step, from the contents the returned flux would produce. The lower layer
    // may exceed the upper one by at most 1 mm.
    const double H1 = col.Mid(1) - col.soil.SuctionFromTheta(1, t1), H2 = col.Mid(2) - col.soil.SuctionFromTheta(2, t2);
    EXPECT_LE(H2, H1 + 0.001);
}

TEST(RichardsKernels, NoWaterRisesFromTheSoilIntoTheSnow) {
    // Two snow layers (the snow table is a soil entry) over a wet soil.
    SoilTableEntry snow = MakeSoil({&kSand}, {3});
    Column col(MakeSoil({&kLoam}, {4}), 4, 2);
    col.AddSnow(&snow);
    col.c.cell.g = 4;
    col.c.cell.gwDistance = col.Mid(4) - col.hgeo[0];
    // The upper snow layer has 2.7 m more suction but lies just 0.1 m higher, so its head is the
    // lower one and water is drawn upward within the snow.
    col.SetTheta(-1, snow.ThetaFromSuction(1, 3.0));  // drier snow over wetter snow
    col.SetTheta(0, snow.ThetaFromSuction(2, 0.3));
    for (int j = 1; j <= 4; ++j) col.SetTheta(j, col.soil.ThetaFromSuction(j, 0.1));
    col.hh[4] = (col.hgeo[3] + col.hgeo[4]) / 2 - 0.1;
    double mean = 0, drain = 0, sumA = 0, sumB = 0;
    HydraulicHeads(col.c, -2, 0, 1, mean);
    LayerFluxes(col.c, -2, 1, 0, 0, 600, -9999, drain, sumA, sumB);
    // Establishes that there is an upward gradient to suppress; without it the zero flux below
    // would prove nothing. The soil's centre lies 0.1 m lower, but its suction is 0.2 m smaller.
    EXPECT_GT(col.hh[1], col.hh[0]) << "the soil's head lies above the snow's";
    EXPECT_EQ(col.q[0], 0);
    EXPECT_GT(col.q[-1], 0) << "within the snow water still rises";
    // Entry nsnow + j of the snow table belongs to index j, so the top face at -2 reads entry 0
    // and layer 0 reads entry 2.
    EXPECT_EQ(col.K[-2], snow.GetKsat()[0]);
    EXPECT_EQ(col.K[0], snow.GetKsat()[2]);
}

// ---- baseflow factor ------------------------------------------------------------------------------

TEST(BaseflowDepthFactor, RecessionOfTheTableDepth) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double kelsqlat, d, factor;
    };
    // The first argument is a reciprocal: 0.5 stands for 2, and a table 2 m deep gives exp(-2 /
    // 2). An infinite reciprocal turns the recession into a step, 1 with the table at or above the
    // surface and 0 just below it. That needs its own handling, because infinity times a depth of
    // 0 is NaN.
    const Case cases[] = {
        {0.5, -2, std::exp(-1.0)},  // kelsqlat read as 2, table 2 m below the surface
        {0.5, 0, 1},       {0, -5, 1},  // negative kelsqlat stored as 0: full baseflow at any depth
        {inf, 0, 1},       {inf, 0.3, 1}, {inf, -1e-9, 0}, {inf, -3, 0},
        // kelsqlat read as 0
        {kReciprocalOfNoLength, 0, 1}, {kReciprocalOfNoLength, 0.3, 1}, {kReciprocalOfNoLength, -1e-300, 0},
        {kReciprocalOfNoLength, -3, 0},
    };
    for (const Case& c : cases) {
        const double f = BaseflowDepthFactor(c.kelsqlat, c.d);
        // NaN would fail the comparison below as well; testing for it separately names the cause.
        EXPECT_FALSE(std::isnan(f));
        EXPECT_NEAR(f, c.factor, 1e-15) << c.kelsqlat << " at " << c.d;
    }
}

}  // namespace
