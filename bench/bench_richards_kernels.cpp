// One water sub-step of the Richards iteration over 1e5 soil columns of 20 loam layers (table in layer
// 15, inflow at the top), microseconds per column-iteration on one thread and on eight, against a
// reference solver of the same columns in the same run: the mixed-form Picard iteration (Celia et al.
// 1990) with closed-form van Genuchten-Mualem functions and a Thomas solve. Heap allocations during
// the timed sweeps are counted: the kernels make none per column.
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

#include "bench/bench_loam_columns.h"

namespace {

using namespace teval::unsatzone;

// ---- reference: mixed-form Picard ------------------------------------------------------------------

struct VG {
    double theta, K, C;
};
// van Genuchten (1980) retention and Mualem (1976) conductivity of pressure head h (m, negative unsaturated)
inline VG VanGenuchten(double h) {
    if (h >= 0) return {kThetaS, kKs, 0};
    const double ah = kAlpha * -h;
    const double ahn = std::pow(ah, kN);
    const double se = std::pow(1 + ahn, -kM);
    const double b = 1 - std::pow(1 - std::pow(se, 1 / kM), kM);
    const double C = (kThetaS - kThetaR) * kAlpha * kN * kM * std::pow(ah, kN - 1) * std::pow(1 + ahn, -kM - 1);
    return {kThetaR + (kThetaS - kThetaR) * se, kKs * std::sqrt(se) * b * b, C};
}

// Celia, Bouloutas and Zarba (1990), Water Resour. Res. 26(7): mixed-form Picard, nodes 1..N downward,
// flux boundary at the top, fixed head at the bottom node.
long long ReferenceColumn(const ColumnInit& init) {
    constexpr int N = kLayers;
    double h[N + 1], hm[N + 1], thetaN[N + 1], theta[N + 1], K[N + 1], C[N + 1];
    double a[N + 1], b[N + 1], c[N + 1], d[N + 1];
    for (int i = 1; i <= N; ++i) {
        const double z = -(i - 0.5) * kDz;
        h[i] = init.suction[i] > 0 ? -init.suction[i] : init.table - z;
        thetaN[i] = VanGenuchten(h[i]).theta;
    }
    const double dz2 = kDz * kDz;
    long long it = 0;
    for (; it < kMaxIterations;) {
        for (int i = 1; i <= N; ++i) {
            const VG f = VanGenuchten(h[i]);
            theta[i] = f.theta;
            K[i] = f.K;
            C[i] = f.C;
            hm[i] = h[i];
        }
        for (int i = 1; i < N; ++i) {
            const double Kup = i > 1 ? (K[i - 1] + K[i]) / 2 : 0, Kdn = (K[i] + K[i + 1]) / 2;
            a[i] = -Kup / dz2;
            c[i] = -Kdn / dz2;
            b[i] = C[i] / kDt + (Kup + Kdn) / dz2;
            d[i] = C[i] / kDt * hm[i] - (theta[i] - thetaN[i]) / kDt + (Kup - Kdn) / kDz;
            if (i == 1) d[i] += init.inflow / kDz;
        }
        a[N] = c[N] = 0;
        b[N] = 1;
        d[N] = hm[N];
        // Thomas algorithm
        for (int i = 2; i <= N; ++i) {
            const double w = a[i] / b[i - 1];
            b[i] -= w * c[i - 1];
            d[i] -= w * d[i - 1];
        }
        h[N] = d[N] / b[N];
        for (int i = N - 1; i >= 1; --i) h[i] = (d[i] - c[i] * h[i + 1]) / b[i];
        ++it;
        double change = 0;
        for (int i = 1; i <= N; ++i) change = std::max(change, std::fabs(VanGenuchten(h[i]).theta - theta[i]));
        if (change <= kTolerance) break;
    }
    return it;
}

struct Timing {
    double usPerIteration;
    double meanIterations;
    long long allocations;
};

template <class PerColumn>
Timing Sweep(int threads, const std::vector<ColumnInit>& cols, PerColumn&& perColumn) {
    omp_set_num_threads(threads);
    long long iterations = 0;
    const long long before = allocations.load();
    const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(dynamic, 4) reduction(+ : iterations)
    for (int r = 0; r < kRows; ++r)
        for (int k = 0; k < kCols; ++k)
            iterations += perColumn(omp_get_thread_num(), cols[static_cast<std::size_t>(r) * kCols + k]);
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {sec * 1e6 / static_cast<double>(iterations),
            static_cast<double>(iterations) / static_cast<double>(cols.size()), allocations.load() - before};
}

}  // namespace

int main() {
    SoilTableEntry soil;
    char text[512];
    std::snprintf(text, sizeof text,
                  "1 loam { method = MultipleHorizons; layers = %d; ksat = %.6g; theta_sat = %g; theta_res = %g; "
                  "alpha = %g; Par_n = %g; thickness = %g; MaxInterflowDepth = 0; }",
                  kLayers, kKs, kThetaS, kThetaR, kAlpha, kN, kDz);
    soil.ReadMultipleHorizons(nullptr, text);
    RichardsSettings settings;
    settings.n = kLayers;
    settings.cellSize = 100;
    const std::vector<ColumnInit> cols = MakeColumns();

    const int maxThreads = 8;
    std::vector<KernelWork> work;
    work.reserve(maxThreads);
    for (int t = 0; t < maxThreads; ++t) work.emplace_back(&settings, &soil);
    auto kernels = [&](int t, const ColumnInit& c) { return KernelColumn(work[static_cast<std::size_t>(t)], soil, c); };
    auto reference = [](int, const ColumnInit& c) { return ReferenceColumn(c); };

    Sweep(1, cols, kernels);  // warm-up
    std::printf("%-10s %8s %14s %16s %12s\n", "solver", "threads", "us/col-iter", "iterations/col", "allocations");
    Timing k1{}, k8{}, r1{};
    for (int threads : {1, 8}) {
        const Timing k = Sweep(threads, cols, kernels);
        const Timing r = Sweep(threads, cols, reference);
        std::printf("%-10s %8d %14.4f %16.2f %12lld\n", "kernels", threads, k.usPerIteration, k.meanIterations,
                    k.allocations);
        std::printf("%-10s %8d %14.4f %16.2f %12lld\n", "reference", threads, r.usPerIteration, r.meanIterations,
                    r.allocations);
        if (threads == 1) {
            k1 = k;
            r1 = r;
        } else {
            k8 = k;
        }
    }
    std::printf("kernels/reference %.3f speed-up(8/1) %.2f\n", k1.usPerIteration / r1.usPerIteration,
                k1.usPerIteration / k8.usPerIteration);
    return 0;
}
