// The loam columns shared by the Richards and heat kernel benchmarks: 1e5 columns of 20 Carsel and
// Parrish loam layers, table in layer 15, draining and wetted from the top; the kernel work vectors of
// one thread and one water sub-step of a column. It also replaces the global operator new to count
// heap allocations, so it is included by exactly one source file of a benchmark program.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "tables/soiltable.h"
#include "unsatzone/richards_kernels.h"

#include "bench/bench_allocations.h"

namespace {

using namespace teval::unsatzone;

constexpr int kRows = 500, kCols = 200;  // 1e5 columns
constexpr int kLayers = 20, kTableLayer = 15;
constexpr double kDz = 0.1, kDt = 900, kTolerance = 1e-5;
constexpr int kMaxIterations = 100;
// Carsel and Parrish (1988) loam
constexpr double kThetaR = 0.078, kThetaS = 0.43, kAlpha = 3.6, kN = 1.56, kKs = 2.89e-6;
const double kM = 1 - 1 / kN;

// Initial state of one column: suction of every layer above the table (m), table height, top inflow.
struct ColumnInit {
    double suction[kLayers + 1];
    double table;  // relative to the surface (m, negative)
    double inflow;  // m/s
};

std::vector<ColumnInit> MakeColumns() {
    std::vector<ColumnInit> cols(static_cast<std::size_t>(kRows) * kCols);
    unsigned state = 12345;
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;
    };
    for (ColumnInit& c : cols) {
        c.table = -(kTableLayer - 1) * kDz - (0.2 + 0.6 * uniform()) * kDz;
        const double drier = 1 + 2 * uniform();  // above the hydrostatic profile: the column drains
        for (int j = 1; j <= kLayers; ++j) {
            const double above = -(j - 0.5) * kDz - c.table;  // node height above the table
            c.suction[j] = above > 0 ? above * drier : 0;
        }
        c.inflow = kKs * (0.05 + 1.5 * uniform());
    }
    return cols;
}

// ---- kernels ----------------------------------------------------------------------------------------

struct KernelWork {
    std::vector<std::vector<double>> store;
    RichardsColumn c;
    RichardsVectors& v() { return c.v; }
    explicit KernelWork(const RichardsSettings* s, const SoilTableEntry* soil) {
        store.assign(17, std::vector<double>(kLayers + 6, 0.0));
        double* p[17];
        for (int i = 0; i < 17; ++i) p[i] = store[static_cast<std::size_t>(i)].data() + 2;
        c.settings = s;
        c.cell.soil = soil;
        c.cell.g = kTableLayer;
        c.cell.channelDensity = 1;
        c.cell.tanBeta = 0.1;
        c.v = RichardsVectors{p[0], p[1], p[2],  p[3],  p[4],  p[5],    p[6],  p[7], p[8],
                              p[9], p[10], p[11], p[12], p[13], nullptr, p[14], p[15]};
        p[8][0] = 0;
        for (int j = 1; j <= kLayers + 1; ++j) {
            p[0][j] = kDz;
            p[8][j] = p[8][j - 1] - kDz;
            p[1][j] = soil->theta_sat[static_cast<std::size_t>(std::min(j, kLayers))];
            p[2][j] = soil->theta_res[static_cast<std::size_t>(std::min(j, kLayers))];
        }
    }
};

long long KernelColumn(KernelWork& w, const SoilTableEntry& soil, const ColumnInit& init) {
    RichardsVectors& v = w.v();
    w.c.cell.gwDistance = init.table;
    for (int j = 0; j <= kLayers + 1; ++j) v.q[j] = v.I[j] = v.A[j] = v.B[j] = 0;
    for (int j = 1; j <= kLayers; ++j) {
        const double t = soil.ThetaFromSuction(j, init.suction[j]);
        v.thetaOld[j] = v.thetaNew[j] = v.theta[j] = t;
    }
    v.hh[kLayers] = init.table;
    RichardsIterationInput in;
    in.dt = kDt;
    in.topInflow = init.inflow;
    in.maxError = kTolerance;
    in.maxIterations = kMaxIterations;
    return RichardsIteration(w.c, in).iterations;
}

}  // namespace
