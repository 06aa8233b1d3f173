// One heat sub-step of 1e5 wetting soil columns of 20 loam layers near 0 °C (properties with the
// freezing curve, then the implicit scheme with heat carried by water, method 12, or the explicit
// scheme), in microseconds per column, against one Richards iteration of the same columns in the same
// run (target: a heat sub-step costs at most one iteration). Heap allocations during the timed sweeps
// are counted: neither makes any per column.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tables/soiltable.h"
#include "unsatzone/richards_kernels.h"
#include "unsatzone/unsatzon.h"
#include "unsatzone/unsatzon_heat.h"

#include "bench/bench_loam_columns.h"

namespace {

using namespace teval::unsatzone;

// ---- heat ------------------------------------------------------------------------------------------

struct HeatWork {
    // Owns the memory that c, qw and macro point into. Moving the object keeps those pointers
    // valid because the buffers move along; a copy would still point into the source.
    std::vector<std::vector<double>> store;
    HeatColumn c;
    double* qw;
    double* macro;
    HeatWork(const SoilTableEntry* soil, const ThermalPowers* powers) {
        // Each array is shifted by 2 below, so indices from -2 to kLayers + 3 are valid and layers
        // can count from 1 with room for neighbours on both sides.
        store.assign(19, std::vector<double>(kLayers + 6, 0.0));
        // The sixteen members take arrays 0 to 15 in this order. A further member would need array
        // 16, so qw and macro would have to move up.
        double* HeatColumn::*fields[] = {&HeatColumn::dz, &HeatColumn::theta, &HeatColumn::thetaRes, &HeatColumn::T,
                                         &HeatColumn::Tw, &HeatColumn::fu,    &HeatColumn::dfu,      &HeatColumn::lambda,
                                         &HeatColumn::C,  &HeatColumn::q,     &HeatColumn::dT,       &HeatColumn::A,
                                         &HeatColumn::B,  &HeatColumn::Cs,    &HeatColumn::D,        &HeatColumn::X};
        for (std::size_t i = 0; i < std::size(fields); ++i) c.*fields[i] = store[i].data() + 2;
        qw = store[16].data() + 2;
        macro = store[17].data() + 2;
        c.n = kLayers;
        c.soil = soil;
        c.soilPowers = powers;
        // Thickness and residual water content stay the same for the whole run; HeatColumnStep
        // rewrites water content and temperature for every column.
        for (int j = 1; j <= kLayers; ++j) {
            c.dz[j] = kDz;
            c.thetaRes[j] = kThetaR;
        }
    }
};

// Sets the column state afresh, so no heat carries over from the column the thread handled before.
// Returns 1, which makes the unit in Sweep one sub-step.
long long HeatColumnStep(HeatWork& w, const SoilTableEntry& soil, const HeatTransferParameters& p,
                         const ColumnInit& init, int k) {
    HeatColumn& c = w.c;
    for (int j = 1; j <= kLayers; ++j) {
        // Derived from the suction in the same ColumnInit that the Richards kernel receives, so
        // both kernels start from the same moisture.
        c.theta[j] = soil.ThetaFromSuction(j, init.suction[j]);
        // With k % 7 = 0 layer 1 starts at -0.25 and layer 20 at 0.7. With k % 7 = 6 the sign
        // changes between layer 4 (-0.04) and layer 5 (0.01), so the front lies at different
        // depths across columns.
        c.T[j] = -0.3 + 0.05 * j + 0.01 * (k % 7);  // a thaw front in the upper layers
        w.qw[j - 1] = -init.inflow;                  // wetting from above
    }
    // The loop filled entries 0 to kLayers - 1; this is the last one. With the same flux at every
    // boundary, each layer gains as much water as it loses.
    w.qw[kLayers] = -init.inflow;
    // Rewritten for each column; the other entries keep the zeros from the constructor.
    w.macro[2] = 0.1 * init.inflow;
    HeatBoundary b;
    // Both ends are warmer than the frozen layers, so heat enters from above and below.
    b.Tair = b.Ts = 2;
    b.Tlow = 1;
    HeatAdvection adv{w.qw, w.macro, 2};
    // Has to follow the new water contents and temperatures and precede the sub-step, which would
    // otherwise work with the properties of the previous column.
    HeatProperties(c, p);
    HeatSubStep(c, p, b, 300, &adv);
    return 1;
}

struct Timing {
    // Wall time over the units of all threads together, so with perfect scaling 8 threads show an
    // eighth of the value of one.
    double usPerUnit;
    // Units per column: 1 for the heat steps, and for Richards the mean of what KernelColumn
    // returns.
    double meanUnits;
    long long allocations;
};

// Calls perColumn with the thread number, the column and its position in the row, and adds up the
// units it returns.
template <class PerColumn>
Timing Sweep(int threads, const std::vector<ColumnInit>& cols, PerColumn&& perColumn) {
    omp_set_num_threads(threads);
    long long units = 0;
    const long long before = allocations.load();
    const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(dynamic, 4) reduction(+ : units)
    // Rows are handed out four at a time as threads become free, which evens out columns that need
    // different amounts of work. cols has to hold at least kRows * kCols entries.
    for (int r = 0; r < kRows; ++r)
        for (int k = 0; k < kCols; ++k)
            units += perColumn(omp_get_thread_num(), cols[static_cast<std::size_t>(r) * kCols + k], k);
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {sec * 1e6 / static_cast<double>(units), static_cast<double>(units) / static_cast<double>(cols.size()),
            allocations.load() - before};
}

}  // namespace

int main() {
    SoilTableEntry soil;
    char text[512];
    // Filled from the constants shared with the column set-up, so both kernels see the same loam.
    std::snprintf(text, sizeof text,
                  "1 loam { method = MultipleHorizons; layers = %d; ksat = %.6g; theta_sat = %g; theta_res = %g; "
                  "alpha = %g; Par_n = %g; thickness = %g; DryThermalConduct = 2.5; DryDensity = 1500; "
                  "DryHeatCapacity = 800; MaxInterflowDepth = 0; }",
                  kLayers, kKs, kThetaS, kThetaR, kAlpha, kN, kDz);
    soil.ReadMultipleHorizons(nullptr, text);
    // Made once per layer before the sweeps, so this cost stays outside the timing.
    for (int l = 1; l <= kLayers; ++l) soil.MakeFreezingCurveTables(l, 1.22);
    RichardsSettings settings;
    settings.n = kLayers;
    settings.cellSize = 100;
    const std::vector<ColumnInit> cols = MakeColumns();
    // The two sets differ in the method number alone, which is why one table of thermal powers
    // serves both.
    HeatTransferParameters implicitHeat, explicitHeat;
    implicitHeat.method = 12;
    explicitHeat.method = 1;
    const ThermalPowers powers = MakeThermalPowers(soil, implicitHeat.lamWater);

    // Must not be less than the largest thread count below, because the thread number indexes work
    // and heat.
    const int maxThreads = 8;
    std::vector<KernelWork> work;
    std::vector<HeatWork> heat;
    // Reserving the full count keeps emplace_back from relocating elements that hold pointers into
    // their own buffers.
    work.reserve(maxThreads);
    heat.reserve(maxThreads);
    for (int t = 0; t < maxThreads; ++t) {
        work.emplace_back(&settings, &soil);
        heat.emplace_back(&soil, &powers);
    }
    auto richards = [&](int t, const ColumnInit& c, int) {
        return KernelColumn(work[static_cast<std::size_t>(t)], soil, c);
    };
    auto implicitStep = [&](int t, const ColumnInit& c, int k) {
        return HeatColumnStep(heat[static_cast<std::size_t>(t)], soil, implicitHeat, c, k);
    };
    auto explicitStep = [&](int t, const ColumnInit& c, int k) {
        return HeatColumnStep(heat[static_cast<std::size_t>(t)], soil, explicitHeat, c, k);
    };

    // The result is dropped. With one thread, this touches the first Richards workspace alone.
    Sweep(1, cols, richards);  // warm-up
    std::printf("%-22s %8s %12s %12s\n", "work", "threads", "us/unit", "allocations");
    for (int threads : {1, 8}) {
        const Timing r = Sweep(threads, cols, richards);
        const Timing hi = Sweep(threads, cols, implicitStep);
        const Timing he = Sweep(threads, cols, explicitStep);
        std::printf("%-22s %8d %12.4f %12lld\n", "richards iteration", threads, r.usPerUnit, r.allocations);
        std::printf("%-22s %8d %12.4f %12lld\n", "heat sub-step (12)", threads, hi.usPerUnit, hi.allocations);
        std::printf("%-22s %8d %12.4f %12lld\n", "heat sub-step (expl.)", threads, he.usPerUnit, he.allocations);
        // Compares one sub-step with one iteration: 0.5 against 1.0 microseconds prints 0.500, and
        // values up to 1 meet the target.
        std::printf("threads %d: implicit heat sub-step / Richards iteration %.3f, explicit %.3f\n", threads,
                    hi.usPerUnit / r.usPerUnit, he.usPerUnit / r.usPerUnit);
    }
    return 0;
}
