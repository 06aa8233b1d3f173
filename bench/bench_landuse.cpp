// The land-use parameter grids on 2000 x 2000 cells with 2 land-use layers and 6 fix points: the
// daily refresh on one thread and on all threads (the grids must be the same), and the pass of every
// step (daily mean temperature, vegetation duration) against a plain streaming pass over the same
// grids in the same run.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_basin.h"
#include "framework/diagnostics_stream.h"
#include "framework/gridregistry.h"
#include "setup/defltuzr.h"

namespace {

// Sets up a square basin in memory, with synthetic grids and three land-use entries, and times the
// inherited refresh and step methods on it. Prepare has to run first, because the other methods
// work on the grids and the table it sets up. main refreshes the same day on one thread and on all
// threads and compares the Signature of the two results, then alternates StepPass with
// StreamingPass and keeps the shortest time of each. The exit code depends only on the signatures
// being equal, not on the speed targets.
class LanduseBench : public BenchBasin {
public:
    using BenchBasin::BenchBasin;

    void Prepare(int n) {
        SquareGeometry(n, 100);
        Put(1, "[zone_grid]", [](int, int) { return 1.0; });
        // Rises along the diagonal from 400.5 m in cell (1, 1) to 1400 m in cell (n, n) for n =
        // 2000.
        Put(2, "[elevation_model]", [n](int r, int c) { return 400.0 + 1000.0 * (r + c) / (2.0 * n); });
        // The codes 1 to 3 change from cell to cell along a row, and each has its entry in
        // LanduseTable below.
        Put(3, "landuse1", [](int r, int c) { return 1.0 + (r + c) % 3; });
        Put(4, "landuse2", [](int r, int c) { return 1.0 + (r * 7 + c) % 3; });
        Put(5, "albedo", [](int, int) { return 0.2; });
        Put(6, "temperature", [](int r, int c) { return 5.0 + (r % 17) - (c % 11); });
        ElevationGrid = (*Registry)[2].Grid;
        // Layers count from 1, as in the loops over p.layers; slot 0 only repeats the first layer
        // to fill the place.
        LanduseLayers = {(*Registry)[3].Grid, (*Registry)[3].Grid, (*Registry)[4].Grid};
        LanduseLayerCount = 2;
        StartDate = ModelDate{0, 0, 1, 1, 2001};
        min_to_int_end = 60;
        // Each seasonal list has six values, one for each of the six JulDays in the entries below,
        // so the lengths have to be changed together.
        const std::string common =
            "RootDist = 1; TReduWet = .9; HReduDry = 3; Albedo = .1 .2 .3 .25 .2 .15; rsc = 90 70 50 60 70 90; "
            "LAI = 1 2 5 6 3 1; Z0 = .02 .05 .1 .2 .1 .05; VCF = .3 .5 .9 .95 .7 .4; RootDepth = .2 .4 .8 .9 .6 .3; "
            "AltDep = .02 .015 .01 -.01 -.02 0; StartVegetationPeriodForBalance = 2; "
            "StopVegetationPeriodForBalance = 5;";
        const char* const entries[3][2] = {
            {"VariableDayCount", "JulDays = 20 100 150 220 300 366;"},
            {"VariableDayCount", "JulDays = 1 90 140 200 280 350; useInternalParameters = 11110111;"},
            {"DynamicPhenology_1",
             "JulDays = 30 -1 25 220 300 366; F* = 120; DP1_t1_dorm = 1; DP1_T_Bf = 0; JDReset_TStart = 330; "
             "maxStartJDforDP1 = 160;"},
        };
        // Entries 1 to 3 are parsed from text, entry i from row i - 1 of entries: for i = 2 the
        // text begins "2 lu { method = VariableDayCount; RootDist = 1;". Entry 0 is filled by hand
        // instead.
        LanduseTable.resize(4);
        LanduseTable[0].code = 3;
        LanduseTable[0].JDVegetationResetForBalance = 1;
        LanduseTable[0].JDVegetationWriteForBalance = 365;
        for (int i = 1; i <= 3; ++i)
            LanduseTable[i].ParseBracedEntry(
                msg,
                std::to_string(i) + " lu { method = " + entries[i - 1][0] + "; " + common + entries[i - 1][1] + " }",
                entries[i - 1][0]);
        // Comes last, when the layers, their count, the start date and the land-use table are all
        // set.
        generateMultiLayerParameterGrids(2);
    }

    double Refresh(int day) {
        const auto t0 = std::chrono::steady_clock::now();
        RefreshCells(day, 2001, false);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    double StepPass() {
        const auto t0 = std::chrono::steady_clock::now();
        AccumulateDailyTemperature();
        AddVegetationDuration();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // The same grids read and written by a plain loop over the rows.
    double StreamingPass() {
        LanduseParameterGrids& p = ParameterGrids;
        double** t = (*Registry)[6].Grid;
        const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(static)
        // Each thread writes only to its own rows, so the sums need no locking.
        for (int r = 1; r <= nrows; ++r) {
            const double* elevation = ElevationGrid[r];
            const double* temp = t[r];
            double* avg = p.TemperatureAVG[r];
            // Cells without an elevation get 0 added instead of being skipped, so the pass writes
            // to every cell of the grid.
            for (int c = 1; c <= ncols; ++c) avg[c] += elevation[c] > nodata ? temp[c] : 0;
            for (int k = 1; k <= p.layers; ++k) {
                const double* start = p.VegStart[k][r];
                const double* stop = p.VegStop[k][r];
                double* duration = p.VegDuration[k][r];
                // The condition covers both comparisons: start 12 with stop -30 adds 1, start 12
                // with stop 5 adds 0.
                for (int c = 1; c <= ncols; ++c) duration[c] += start[c] >= 0 && stop[c] <= 0 ? 1 : 0;
            }
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Weights each value by its position, so that values swapped between cells of different weight
    // change the sum; cell (1, 1) of layer 1 counts 5 times. The loop is serial on purpose: a
    // fixed order of addition keeps rounding independent of the thread count.
    std::string Signature() {
        double sum = 0;
        LanduseParameterGrids& p = ParameterGrids;
        for (int k = 1; k <= p.layers; ++k)
            for (double** g : {p.RootDepth[k], p.LAI[k], p.VCF[k], p.Rsc[k], p.RsInterception[k], p.Z0[k],
                               p.VegStart[k], p.VegStop[k]})
                for (int r = 1; r <= nrows; ++r)
                    for (int c = 1; c <= ncols; ++c) sum += g[r][c] * ((r + 3 * c + k) % 97);
        char buf[64];
        // 16 significant digits; the two runs are compared as text.
        std::snprintf(buf, sizeof buf, "%.15e", sum);
        return buf;
    }
};

}  // namespace

int main() {
    const int n = 2000;
    // Must be read before omp_set_num_threads(1) below, after which it would return 1.
    const int threads = omp_get_max_threads();
    const std::string dir = std::filesystem::temp_directory_path() / "teval_bench_landuse";
    std::filesystem::create_directories(dir);
    const std::string control = dir + "/run.ctl";
    // The temporary stream is closed at the end of the statement, so the file exists before the
    // bench object receives its path.
    std::ofstream(control) << "\n";
    std::ostringstream sink;
    diagnostics_stream ds("/dev/null", 0, sink);
    GridRegistry registry;
    int error = 0;
    LanduseBench bench(error, &ds, control, &registry);
    bench.Prepare(n);

    omp_set_num_threads(1);
    // the best of three: the machine may be shared
    auto best = [&] { return std::min({bench.Refresh(140), bench.Refresh(140), bench.Refresh(140)}); };
    const double refresh1 = best();
    // Taken before the next refresh overwrites the same grids.
    const std::string one = bench.Signature();
    omp_set_num_threads(threads);
    const double refreshN = best();
    const std::string all = bench.Signature();
    std::printf("daily refresh %dx%d, 2 layers, 6 fix points: 1 thread %.3f s, %d threads %.3f s, ratio %.2f\n", n, n,
                refresh1, threads, refreshN, refresh1 / refreshN);
    std::printf("grids identical on 1 and %d threads: %s\n", threads, one == all ? "yes" : "NO");

    // Both passes run in turn within one loop, so a passing load on the machine is likely to hit
    // both; the minimum then drops the disturbed rounds.
    double step = 1e30, stream = 1e30;
    for (int i = 0; i < 5; ++i) {
        step = std::min(step, bench.StepPass());
        stream = std::min(stream, bench.StreamingPass());
    }
    std::printf(
        "per-step pass (daily mean, vegetation duration) %.4f s, streaming pass over the same grids %.4f s, "
        "ratio %.2f (%d threads)\n",
        step, stream, step / stream, threads);
    // A fast refresh counts as met only if the grids are identical too.
    std::printf("RESULT daily refresh, %d threads against 1: %.2fx, target at least 5x: %s\n", threads,
                refresh1 / refreshN, refresh1 / refreshN >= 5 && one == all ? "met" : "NOT met");
    std::printf("RESULT per-step pass: %.2fx the streaming pass, target at most 2x: %s\n", step / stream,
                step / stream <= 2 ? "met" : "NOT met");
    bench.DeleteModule();
    std::filesystem::remove_all(dir);
    return one == all ? 0 : 1;
}
