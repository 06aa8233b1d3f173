// The tracer transport of a water sub-step against the water sub-step itself: 2e4 soil columns of 20
// loam layers (table in layer 15, inflow at the top) solved by the Richards iteration, then three
// tracers (one evaporating, two non-evaporating, one of them capped) moved through each column. One
// thread; prints the time of the water sub-step alone and with the tracers, their ratio, and the heap
// allocations of the tracer pass (none per column).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "tables/soiltable.h"
#include "unsatzone/richards_kernels.h"
#include "unsatzone/unsatzon_tracerflux.h"

#include "bench/bench_allocations.h"

namespace {
using namespace teval::unsatzone;

constexpr int kColumns = 20000, kLayers = 20, kTableLayer = 15, kTracers = 3;
constexpr double kDz = 0.1, kDt = 900, kKs = 2.89e-6;

// Owns the arrays that the raw pointers in c.v refer to. The vectors must not be resized after
// construction, and a copied Work would still point into the store of its source.
struct Work {
    std::vector<std::vector<double>> store;
    RichardsColumn c;
    std::vector<double> zeros, saved, f;
    std::vector<std::vector<double>> tracers;
    Work(const RichardsSettings* s, const SoilTableEntry* soil) {
        store.assign(17, std::vector<double>(kLayers + 6, 0.0));
        double* p[17];
        // Each buffer has 26 values and its pointer starts at the third, so indexes -2 to 23 are
        // valid and the ghost layers 0 and 21 need no special case.
        for (int i = 0; i < 17; ++i) p[i] = store[static_cast<std::size_t>(i)].data() + 2;
        c.settings = s;
        c.cell.soil = soil;
        c.cell.g = kTableLayer;
        c.cell.channelDensity = 1;
        c.cell.tanBeta = 0.1;
        // The initialiser is positional and must follow the member order of RichardsVectors. The
        // loop below fills p[0] with thicknesses, p[8] with depths, and p[1] and p[2] with the
        // saturated and residual water contents.
        c.v = RichardsVectors{p[0], p[1], p[2],  p[3],  p[4],  p[5],    p[6],  p[7], p[8],
                              p[9], p[10], p[11], p[12], p[13], nullptr, p[14], p[15]};
        for (int j = 1; j <= kLayers + 1; ++j) {
            p[0][j] = kDz;
            // Runs down from 0 at index 0: -0.1, -0.2 and so on to -2.1 at index 21.
            p[8][j] = p[8][j - 1] - kDz;
            // The ghost layer below the column repeats the soil of layer 20.
            p[1][j] = soil->theta_sat[static_cast<std::size_t>(std::min(j, kLayers))];
            p[2][j] = soil->theta_res[static_cast<std::size_t>(std::min(j, kLayers))];
        }
        zeros.assign(kLayers + 2, 0.0);
        saved.assign(kLayers + 2, 0.0);
        f.assign(kLayers + 2, 0.0);
        tracers.assign(kTracers, std::vector<double>(kLayers + 2, 0.0));
    }
};

// Sets up one column from its number alone and solves it, so the same number gives the same
// problem in both timed loops. The fluxes and water contents stay in w.c.v for MoveTracers.
double WaterSubStep(Work& w, const SoilTableEntry& soil, int column) {
    RichardsVectors& v = w.c.v;
    // The table stays within layer 15, between -1.4 and -1.5 m. Column 0 gives -1.4 - 0.02 =
    // -1.42, and column 1 gives -1.4 - 0.07514 = -1.47514.
    const double table = -(kTableLayer - 1) * kDz - (0.2 + 0.6 * ((column * 7919) % 1000) / 1000.0) * kDz;
    w.c.cell.gwDistance = table;
    for (int j = 0; j <= kLayers + 1; ++j) v.q[j] = v.I[j] = v.A[j] = v.B[j] = 0;
    for (int j = 1; j <= kLayers; ++j) {
        // Height of the layer centre above the table. With the table at -1.42, layer 1 has 1.37 m
        // and starts at a suction of 2.055 m, while centres below the table start saturated.
        const double above = -(j - 0.5) * kDz - table;
        v.thetaOld[j] = v.thetaNew[j] = v.theta[j] = soil.ThetaFromSuction(j, above > 0 ? above * 1.5 : 0);
    }
    v.hh[kLayers] = table;
    RichardsIterationInput in;
    in.dt = kDt;
    // Between 0.05 and 1.5485 times kKs, so part of the columns get more than the soil conducts
    // when saturated. The int product overflows for column numbers above 20505, a limit for
    // kColumns.
    in.topInflow = kKs * (0.05 + 1.5 * ((column * 104729) % 1000) / 1000.0);
    in.maxError = 1e-5;
    in.maxIterations = 100;
    return static_cast<double>(RichardsIteration(w.c, in).iterations);
}

// Reads what the last WaterSubStep left in w.c.v, so it must follow one for the same column.
double MoveTracers(Work& w) {
    RichardsVectors& v = w.c.v;
    TracerFluxColumn c;
    c.n = kLayers;
    c.g = kTableLayer;
    c.dz = v.dz;
    c.thetaOld = v.thetaOld;
    c.theta = v.theta;
    c.thetaSat = v.thetaSat;
    c.q = v.q;
    c.I = v.I;
    // No flux enters through these two terms, so both can share one array of zeros.
    c.G = c.F = w.zeros.data();
    c.A = v.A;
    c.B = v.B;
    c.dt = kDt;
    TracerFluxWork work{w.saved.data(), w.f.data()};
    double sum = 0;
    for (int t = 0; t < kTracers; ++t) {
        TracerKind kind;
        kind.evaporating = t == 0;
        kind.maxConc = t == 2 ? 0.5 : 0;
        std::vector<double>& x = w.tracers[static_cast<std::size_t>(t)];
        // Refilled in place, from 1 at the top to 1.2 in layer 20, so each call starts alike and
        // needs no memory. All values exceed the cap of 0.5 on the third tracer.
        for (int l = 0; l <= kLayers; ++l) x[static_cast<std::size_t>(l)] = 1 + 0.01 * l;
        double cgw = 1;
        sum += LimitFluxesAndTracers(c, kind, x.data(), cgw, 0, work).interflow.tracer;
    }
    return sum;
}
}  // namespace

int main() {
    SoilTableEntry soil;
    char text[512];
    std::snprintf(text, sizeof text,
                  "1 loam { method = MultipleHorizons; layers = %d; ksat = %.6g; theta_sat = 0.43; theta_res = 0.078; "
                  "alpha = 3.6; Par_n = 1.56; thickness = %g; MaxInterflowDepth = 0; }",
                  kLayers, kKs, kDz);
    soil.ReadMultipleHorizons(nullptr, text);
    RichardsSettings settings;
    settings.n = kLayers;
    settings.cellSize = 100;
    Work w(&settings, &soil);
    using clock = std::chrono::steady_clock;
    double sink = 0;
    for (int i = 0; i < 1000; ++i) sink += WaterSubStep(w, soil, i) + MoveTracers(w);  // warm-up

    auto t0 = clock::now();
    for (int i = 0; i < kColumns; ++i) sink += WaterSubStep(w, soil, i);
    auto t1 = clock::now();
    const long long before = allocations.load();
    double tracerSeconds = 0;
    // The water sub-step runs again because the tracers need its fresh fluxes, but the clock runs
    // only around MoveTracers. The allocation count spans the whole loop, the water sub-step
    // included.
    for (int i = 0; i < kColumns; ++i) {
        sink += WaterSubStep(w, soil, i);
        const auto a = clock::now();
        sink += MoveTracers(w);
        tracerSeconds += std::chrono::duration<double>(clock::now() - a).count();
    }
    const long long tracerAllocations = allocations.load() - before;
    const double water = std::chrono::duration<double>(t1 - t0).count();
    std::printf("%-28s %12s\n", "per column", "us");
    std::printf("%-28s %12.3f\n", "water sub-step", water / kColumns * 1e6);
    std::printf("%-28s %12.3f\n", "three tracers", tracerSeconds / kColumns * 1e6);
    // With 10 us for water and 2 us for tracers the ratio is 12 / 10 = 1.2. Printing a value
    // derived from sink keeps the solved columns from being optimised away.
    std::printf("ratio with/without tracers %.3f  allocations in the tracer pass %lld  (%g)\n",
                (water + tracerSeconds) / water, tracerAllocations, sink > 0 ? 0.0 : 1.0);
    return 0;
}
