// The column processes around the Richards iteration, per column and water sub-step on one thread:
// 2e4 columns of 20 loam layers with vegetation (one land-use layer), a pond, macropores, baseflow
// withdrawal, the new table height and the groundwater exchange, against the bare water sub-step (the
// iteration alone) of the same columns in the same run. Heap allocations in the timed sweeps are
// counted: the column processes make none.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "tables/soiltable.h"
#include "unsatzone/richards_kernels.h"
#include "unsatzone/unsatzon_drainage.h"
#include "unsatzone/unsatzon_exchange.h"
#include "unsatzone/unsatzon_roots.h"
#include "unsatzone/unsatzon_surface.h"
#include "unsatzone/unsatzon_uptake.h"

#include "bench/bench_allocations.h"

namespace {

using namespace teval::unsatzone;

constexpr int kColumns = 20000, kLayers = 20, kTableLayer = 15;
// The same step in seconds and in milliseconds; the two must change together. A depth in mm
// divided by kDtMs gives a rate in m/s: 9 mm / 900e3 = 1e-5.
constexpr double kDz = 0.1, kDt = 900, kDtMs = 900e3;
constexpr double kThetaR = 0.078, kThetaS = 0.43, kAlpha = 3.6, kN = 1.56, kKs = 2.89e-6;

struct Work {
    std::vector<std::vector<double>> store;
    double* p[28];
    RichardsColumn c;
    std::vector<double> rows;  // per-column state: theta of the layers, pond, table
    Work(const RichardsSettings* s, const SoilTableEntry* soil) {
        store.assign(28, std::vector<double>(kLayers + 8, 0.0));
        // Each buffer holds 28 values and its pointer starts at the third, so indices -2 to 25 are
        // valid. Layers run from 1 to 20; 0 and 21 are boundary entries.
        for (int i = 0; i < 28; ++i) p[i] = store[static_cast<std::size_t>(i)].data() + 2;
        c.settings = s;
        c.cell.soil = soil;
        c.cell.channelDensity = 1;
        c.cell.tanBeta = 0.1;
        // The vectors are assigned by position. Slots 0 to 15 belong to the iteration, the slots
        // from 16 up to the column processes in Full.
        c.v = RichardsVectors{p[0], p[1], p[2],  p[3],  p[4],  p[5],    p[6],  p[7], p[8],
                              p[9], p[10], p[11], p[12], p[13], nullptr, p[14], p[15]};
        p[8][0] = 100;
        // Heights fall from 100 at index 0 by kDz per layer, to 98 at layer 20. Entry 21 lies
        // below the column and borrows the soil values of layer 20, since the soil table has no
        // layer 21.
        for (int j = 1; j <= kLayers + 1; ++j) {
            p[0][j] = kDz;
            p[8][j] = p[8][j - 1] - kDz;
            p[1][j] = soil->theta_sat[static_cast<std::size_t>(std::min(j, kLayers))];
            p[2][j] = soil->theta_res[static_cast<std::size_t>(std::min(j, kLayers))];
        }
    }
};

struct ColumnState {
    double theta[kLayers + 1];
    double pond, level, distance, thetaGw, input;
};

// The fixed seed gives the same columns in every run, so timings of different builds compare like
// with like.
std::vector<ColumnState> MakeColumns(const SoilTableEntry& soil) {
    std::vector<ColumnState> cols(kColumns);
    unsigned state = 4711;
    auto uniform = [&state] {
        // Unsigned overflow wraps and serves as the modulus. Dropping the low 8 of 32 bits leaves
        // 24, and dividing by 2^24 gives a value in [0, 1).
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;
    };
    for (ColumnState& c : cols) {
        // The table lies in the middle of layer 15: -14 * 0.1 - 0.05 = -1.45.
        const double table = -(kTableLayer - 1) * kDz - 0.5 * kDz;
        for (int j = 1; j <= kLayers; ++j) {
            // Height of the layer's middle above the table: 1.40 for layer 1, 0.1 for layer 14,
            // negative from layer 16 down. Layers above the table get one to three times their
            // hydrostatic suction, those below it are saturated.
            const double above = -(j - 0.5) * kDz - table;
            c.theta[j] = above > 0 ? soil.ThetaFromSuction(j, above * (1 + 2 * uniform())) : kThetaS;
        }
        c.pond = 2 * uniform();
        c.level = kTableLayer;
        c.distance = table;
        c.thetaGw = c.theta[kTableLayer];
        c.input = 20 * uniform();  // mm per water sub-step: part of it above the macropore threshold
    }
    return cols;
}

// Puts the scratch memory back to the start of one column. Without it the fluxes and process terms
// of the column before would leak into this one.
void Load(Work& w, const ColumnState& s) {
    RichardsVectors& v = w.c.v;
    for (int j = 0; j <= kLayers + 1; ++j) {
        v.q[j] = v.I[j] = v.A[j] = v.B[j] = 0;
        for (int k = 16; k < 28; ++k) w.p[k][j] = 0;
    }
    for (int j = 1; j <= kLayers; ++j) v.thetaOld[j] = v.thetaNew[j] = v.theta[j] = s.theta[j];
    w.c.cell.g = static_cast<int>(s.level);
    w.c.cell.gwDistance = s.distance;
    v.hh[kLayers] = s.distance;
}

long long Bare(Work& w, const SoilTableEntry&, ColumnState& s) {
    Load(w, s);
    RichardsIterationInput in;
    in.dt = kDt;
    in.topInflow = s.input / kDtMs;
    in.maxError = 1e-5;
    return RichardsIteration(w.c, in).iterations;
}

// One whole water sub-step: surface and macropores, uptake, baseflow, iteration, table, exchange,
// runoff. With iterate false the later steps run on the zero fluxes set by Load, and the returned
// count is a constant 1. The pond in s may change, so a repeat needs a fresh copy of the state.
long long Full(Work& w, const SoilTableEntry& soil, ColumnState& s, bool iterate) {
    Load(w, s);
    RichardsVectors& v = w.c.v;
    double* theta = v.theta;
    double *F = w.p[16], *G = w.p[17], *U = w.p[18], *Ui = w.p[19], *E = w.p[20], *M = w.p[21], *cap = w.p[22],
           *share = w.p[23], *weight = w.p[24], *demandWork = w.p[25];
    // surface and macropores
    SurfaceCell cell;
    cell.W = s.input;
    cell.ponding = true;
    cell.maxPond = 5;
    // Land-use layers count from 1; entry 0 is only a placeholder.
    bool takesPart[2] = {false, true};
    double demand[2] = {0, 0.05}, served[2] = {0, 0};
    SurfaceWater sw = SurfaceBeforeIteration(cell, s.pond, takesPart, demand, served, 1, kDtMs);
    if (MacroporesOpen(0, false, s.pond, 0, true))
        sw.macro = MacroporeInfiltration(sw.inputRate, soil, kLayers, v.dz, cap, v.thetaSat, kDtMs, theta, M);
    // uptake and soil evaporation
    LanduseLayerInput lu[3];
    lu[1] = {true, {1, 3.45, 0.95, 0}, 0.8, 0.6};
    const UptakeColumn uc{{kLayers, &soil, v.dz, v.thetaSat, v.thetaRes, theta, nullptr, v.hgeo},
                          theta, Ui, U, E, share, weight, demandWork};
    RootWaterUptake(uc, lu, 1, demand, served, 0.02, kDt, kDtMs, 0.1, s.level);
    // baseflow
    GroundwaterTable t{s.level, s.distance, s.thetaGw, BaseflowRate(0.5, 0.5, s.distance, 4, kDtMs, 1)};
    const TableColumn tc{kLayers, &soil, v.dz, v.thetaSat, v.hgeo, theta, F, G};
    // The table's layer before the withdrawal. The exchange needs it beside k, the layer after it.
    const int L0 = static_cast<int>(s.level);
    const int k = BaseflowWithdrawal(tc, false, kDt, t);
    // Load set these copies before uptake and baseflow worked on theta. The iteration has to start
    // from the contents they leave.
    for (int j = 1; j <= kLayers; ++j) v.thetaOld[j] = v.thetaNew[j] = theta[j];
    // the iteration
    RichardsIterationInput in;
    in.dt = kDt;
    in.topInflow = sw.inputRate;
    in.maxError = 1e-5;
    const long long it = iterate ? RichardsIteration(w.c, in).iterations : 1;
    // table, exchange, surface
    const double H0 = t.distance + v.hgeo[0];
    LayerOutflow out;
    // v.q[j] belongs to the lower boundary of layer j and v.q[0] to the surface, so the inflow
    // from above into layer k is at k - 1.
    out.qTop = v.q[k - 1];
    out.uptake = Ui[k];
    out.evaporation = E[k];
    out.interflow = v.I[k];
    const double H1 = TableAfterIteration(tc, k, out, false, kDt, t);
    ExchangeInput ex;
    ex.L0 = L0;
    ex.L1 = k;
    ex.H0 = H0;
    ex.H1 = H1;
    ex.dt = kDt;
    ex.baseflow = t.baseflow;
    double recharge = 0, perc = 0, rise = 0;
    BookGroundwaterExchange(
        GroundwaterExchange(ExchangeColumn{v.hgeo, theta, v.thetaSat, v.thetaOld, F, v.dz, v.q}, ex), recharge, perc,
        rise);
    SurfaceRunoff r = SurfaceAfterIteration(cell, sw, s.pond, v.q[0], F[0], false, kDtMs);
    SurfaceAfterTransport(cell, sw, v.q[0], F[0], kDtMs, s.pond, r);
    // Adds 0 for any realistic recharge, but makes the result depend on the exchange, so the
    // compiler cannot drop that work.
    return it + (recharge > 1e300 ? 1 : 0);
}

struct Timing {
    double usPerColumn;
    double meanIterations;
    long long allocations;
};

template <class PerColumn>
Timing Sweep(std::vector<ColumnState> cols, PerColumn&& perColumn) {
    long long iterations = 0;
    const long long before = allocations.load();
    const auto t0 = std::chrono::steady_clock::now();
    for (ColumnState& c : cols) iterations += perColumn(c);
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {sec * 1e6 / kColumns, static_cast<double>(iterations) / kColumns, allocations.load() - before};
}

}  // namespace

int main() {
    SoilTableEntry soil;
    char text[512];
    std::snprintf(text, sizeof text,
                  "1 loam { method = MultipleHorizons; layers = %d; ksat = %.6g; theta_sat = %g; theta_res = %g; "
                  "alpha = %g; Par_n = %g; thickness = %g; MaxInterflowDepth = 0; PMacroThresh = 10; "
                  "MacroCapacity = 50; MacroDepth = 0.5; CapacityRedu = 0.5; }",
                  kLayers, kKs, kThetaS, kThetaR, kAlpha, kN, kDz);
    soil.ReadMultipleHorizons(nullptr, text);
    RichardsSettings settings;
    settings.n = kLayers;
    settings.cellSize = 100;
    const std::vector<ColumnState> cols = MakeColumns(soil);
    Work w(&settings, &soil);
    auto bare = [&](ColumnState& c) { return Bare(w, soil, c); };
    auto full = [&](ColumnState& c) { return Full(w, soil, c, true); };
    auto processes = [&](ColumnState& c) { return Full(w, soil, c, false); };

    Sweep(cols, bare);  // warm-up
    // The huge start values let the first repetition replace them. A faster sweep replaces the
    // whole record, so time, iterations and allocations stay from one sweep.
    Timing b{1e300, 0, 0}, f{1e300, 0, 0}, p{1e300, 0, 0};
    for (int rep = 0; rep < 3; ++rep) {  // the fastest of three: the least disturbed by other load
        // The three variants take turns within a repetition, so a slow drift of the machine's load
        // touches all of them.
        const Timing tb = Sweep(cols, bare), tf = Sweep(cols, full), tp = Sweep(cols, processes);
        if (tb.usPerColumn < b.usPerColumn) b = tb;
        if (tf.usPerColumn < f.usPerColumn) f = tf;
        if (tp.usPerColumn < p.usPerColumn) p = tp;
    }
    std::printf("%-34s %12s %16s %12s\n", "water sub-step", "us/column", "iterations/col", "allocations");
    std::printf("%-34s %12.3f %16.2f %12lld\n", "bare (iteration only)", b.usPerColumn, b.meanIterations,
                b.allocations);
    std::printf("%-34s %12.3f %16.2f %12lld\n", "with the column processes", f.usPerColumn, f.meanIterations,
                f.allocations);
    // The iteration column shows a dash because Full returns a constant here, not a count.
    std::printf("%-34s %12.3f %16s %12lld\n", "column processes alone", p.usPerColumn, "-", p.allocations);
    std::printf("column processes / bare water sub-step %.3f\n", p.usPerColumn / b.usPerColumn);
    return 0;
}
