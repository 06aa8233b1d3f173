// The yearly glacier evaluation (area change by elevation bands) over the count of bands: four
// shrinking glaciers of 60 to 400 cells each, partly covered at their margins, on a 200 x 200 grid of
// 100 m cells, evaluated with 3 bands (the reference, measured in the same run) up to 2 000 000. Prints
// the time per evaluation and per band and the ratio to 3 bands; a cost that grows with the square of
// the bands shows as a time per band that grows with them. The sweeps over every band (the cost before
// the sweeps skipped the bands without a changeable cell) are timed on the cycle alone up to 20 000.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "bench/bench_grid.h"
#include "snow/glacierlist.h"

namespace {

constexpr int kN = 200;

struct Grid : BenchGrid {
    explicit Grid(double v) : BenchGrid(kN, v) {}
};

struct Basin {
    Grid zone{1}, share{0}, codes{-9999}, sharesOld{0}, codesOld{-9999}, elevation{0}, firnTotal{0}, mb{0},
        oldMb{0};
    Basin() {
        // glacier k: a block of (5 + 5k) x (12 + 4k) cells, full inside, 0.6 at its margins, high up
        for (int k = 0; k < 4; ++k) {
            const int r0 = 10 + 45 * k, c0 = 20 + 30 * k, rows = 5 + 5 * k, cols = 12 + 4 * k;
            for (int r = r0; r < r0 + rows; ++r)
                for (int c = c0; c < c0 + cols; ++c) {
                    const bool margin = r == r0 || c == c0 || r == r0 + rows - 1 || c == c0 + cols - 1;
                    share.get()[r][c] = margin ? 0.6 : 1.0;
                    codes.get()[r][c] = k + 1;
                    mb.get()[r][c] = -1500;
                }
        }
        for (int r = 1; r <= kN; ++r)
            for (int c = 1; c <= kN; ++c) elevation.get()[r][c] = 3400 - 4.0 * r + 0.7 * c;
    }
    teval::snow::GlacierGrids View() {
        // no firn stack: the grids in the order of their fields
        return {kN,          kN,           -9999,         zone.get(),      share.get(),  codes.get(),
                sharesOld.get(), codesOld.get(), elevation.get(), firnTotal.get(), nullptr, 0,
                mb.get(),    oldMb.get()};
    }
};

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One evaluation of a fresh basin with n bands (set-up not timed).
double Evaluation(int n, double& shareSum) {
    Basin b;
    teval::snow::GlacierSettings s;
    s.numElevBands = n;
    s.extraWeightFactorBand0 = 1;
    teval::snow::GlacierList list(s, 0.25, true, nullptr);
    list.Build(b.View());
    list.SetUp(b.View());
    const auto t0 = std::chrono::steady_clock::now();
    list.Balance(b.View());
    const double sec = Seconds(t0);
    shareSum = 0;
    for (double v : b.share.data) shareSum += v > 0 ? v : 0;
    return sec;
}

// One distribution cycle over n bands, 40 cells in 8 of them, each sweep visiting all (every = true)
// or only the bands that hold a changeable cell.
double Cycle(int n, bool every) {
    std::vector<double> shares(40), codes(40, 1);
    teval::snow::GlacierSettings s;
    s.numElevBands = n;
    s.extraWeightFactorBand0 = 1;
    teval::snow::GlacierRecord rec(1, 1, s);
    rec.lowestElevation = 0;
    rec.highestElevation = n;
    rec.BuildBands();
    for (std::size_t i = 0; i < shares.size(); ++i) {
        shares[i] = 0.2 + 0.015 * static_cast<double>(i);
        rec.AssignCellToBand(&shares[i], &codes[i], static_cast<double>(i % 8) * n / 8 + 0.5);
    }
    rec.CountChangeableCells(-3);
    const double u = rec.CellsPerWeightUnit(true, -3);
    const auto t0 = std::chrono::steady_clock::now();
    if (every) {
        for (int m = 1; m <= n; ++m) rec.DistributeOverBands(m - 1, u);
    } else {
        rec.DistributionCycle(u);
    }
    return Seconds(t0);
}

}  // namespace

int main() {
    double shares = 0;
    const double reference = Evaluation(3, shares);
    std::printf("glacier evaluation, 4 glaciers on %d x %d cells, 3 bands (reference): %.3f ms (glacier area %.1f "
                "cells)\n",
                kN, kN, reference * 1e3, shares);
    for (const int n : {1000, 10000, 100000, 1000000, 2000000}) {
        const double sec = Evaluation(n, shares);
        std::printf("  %8d bands: %9.3f ms, %6.1f ns per band, %8.1fx the reference (glacier area %.1f cells)\n", n,
                    sec * 1e3, sec / n * 1e9, sec / reference, shares);
    }
    std::printf("one distribution cycle, 40 cells in 8 bands: sweeps over the bands with a changeable cell against "
                "sweeps over every band\n");
    for (const int n : {1000, 5000, 20000}) {
        const double fast = Cycle(n, false), every = Cycle(n, true);
        std::printf("  %6d bands: %8.3f ms against %9.3f ms, %7.1fx faster\n", n, fast * 1e3, every * 1e3,
                    every / fast);
    }
    return 0;
}
