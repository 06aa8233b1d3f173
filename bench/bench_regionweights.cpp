// The region and weight grids of three regions on a 600 x 600 grid with a transition distance of
// 25 cells, on one thread and on all threads; the grids must be the same.
#include <omp.h>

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

// Holds the set-up shared by both runs, so the single-thread and the all-thread run start from
// identical grids.
class RegionBench : public BenchBasin {
public:
    using BenchBasin::BenchBasin;

    // Zone grid all valid; regions: west half 1, east half 2, south quarter 3.
    void Prepare(int n) {
        SquareGeometry(n, 100);
        Put(1, "[zone_grid]", [](int, int) { return 1.0; });
        Put(2, "[elevation_model]", [](int, int) { return 500.0; });
        // The southern test comes first and so wins over the west-east split: with n = 600, cell
        // (500, 100) is region 3, while (450, 300) is 1 and (450, 301) is 2.
        Put(3, "regression_regions", [n](int r, int c) { return r > 3 * n / 4 ? 3.0 : (c <= n / 2 ? 1.0 : 2.0); });
        RankZones(Registry, nullptr, n, n, -9999);
    }
};

// Builds a fresh registry and basin for each call, so no grid of the first run can reach the
// second.
double RunOnce(int threads, int n, std::string& signature) {
    omp_set_num_threads(threads);
    const std::string dir = std::filesystem::temp_directory_path() / "teval_bench_regionweights";
    std::filesystem::create_directories(dir);
    const std::string control = dir + "/run.ctl";
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the constructor below gets its path.
    std::ofstream(control) << "[region_transition_distance]\n2500\n";
    std::ostringstream sink;
    diagnostics_stream ds("/dev/null", 0, sink);
    GridRegistry registry;
    int error = 0;
    RegionBench bench(error, &ds, control, &registry);
    bench.Prepare(n);
    const auto t0 = std::chrono::steady_clock::now();
    bench.MakeRegionWeightGrids();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double sum = 0;
    for (int k = 1; k <= 3; ++k) {
        double** w = registry[bench.FindGridIndex("regression_weights" + std::to_string(k), 0)].Grid;
        // The factor depends on the cell and the grid, so most misplaced weights change the sum as
        // well as wrong ones: in grid 1, cell (1, 1) counts 4 times and (1, 2) 6 times.
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) sum += w[r][c] * (r + 2 * c + k);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.12e", sum);
    signature = buf;
    bench.DeleteModule();
    std::filesystem::remove_all(dir);
    return seconds;
}

}  // namespace

int main() {
    const int n = 600;
    // Must be read before the first RunOnce, which sets the thread count to 1; after it this call
    // would return 1.
    const int threads = omp_get_max_threads();
    std::string one, all;
    const double t1 = RunOnce(1, n, one);
    const double tn = RunOnce(threads, n, all);
    std::printf("region weight grids %dx%d, transition 25 cells: 1 thread %.3f s, %d threads %.3f s, ratio %.2f\n", n,
                n, t1, threads, tn, t1 / tn);
    std::printf("same grids on both: %s\n", one == all ? "yes" : "NO");
    return one == all ? 0 : 1;
}
