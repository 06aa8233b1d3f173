// The set-up's whole-grid passes on a 2000 x 2000 grid: the soil-code check against a table of 300
// codes (every code replaced), and slope and aspect of a rough elevation model; the reference is
// one pass that copies the grid. Slope and aspect are computed on all threads (OMP_NUM_THREADS).
#include <chrono>
#include <cmath>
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

class DerivedBench : public BenchBasin {
public:
    using BenchBasin::BenchBasin;

    void Prepare(int n, int codes) {
        SquareGeometry(n, 10);
        Put(1, "[zone_grid]", [](int, int) { return 1.0; });
        Put(2, "[elevation_model]", [](int r, int c) { return 500 + 3.0 * c - 2.0 * r + 20 * std::sin(0.05 * r * c); });
        Put(3, "soil_types", [codes](int r, int c) { return 1000.0 + (r * 7 + c * 13) % codes; });
        RankZones(Registry, nullptr, n, n, -9999);
        SoilTable.assign(1, SoilTableEntry(codes));
        for (int k = codes - 1; k >= 0; --k) SoilTable.emplace_back(1000 + k);
    }
    // no grid files in a benchmark
    void WriteGridOnce(int) override {}
};

template <typename Work>
double Seconds(Work&& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    const int n = 2000, codes = 300;
    const std::string dir = std::filesystem::temp_directory_path() / "teval_bench_derivedgrids";
    std::filesystem::create_directories(dir);
    const std::string control = dir + "/run.ctl";
    std::ofstream(control) << "\n";
    std::ostringstream sink;
    diagnostics_stream ds("/dev/null", 0, sink);
    GridRegistry registry;
    int error = 0;
    DerivedBench bench(error, &ds, control, &registry);
    bench.Prepare(n, codes);

    double** soil = registry[3].Grid;
    double** copy = bench.matrix(1, n, 1, n, n);
    auto copyGrid = [&] {
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) copy[r][c] = soil[r][c];
    };
    copyGrid();  // the first copy touches the fresh pages
    const double reference = Seconds(copyGrid);
    const double check = Seconds([&] { bench.check_SOIL_Codes(3); });
    const double slope = Seconds([&] { bench.make_Slope_and_Aspect(); });
    // every code was replaced by its index: code 1000 + k stands at entry codes - k
    const bool ok = soil[5][7] == codes - (copy[5][7] - 1000);
    std::printf("soil-code check %dx%d, %d codes: %.3f s (%.1f ns per cell)\n", n, n, codes, check,
                1e9 * check / (double(n) * n));
    std::printf("slope and aspect %dx%d: %.3f s (%.1f ns per cell)\n", n, n, slope, 1e9 * slope / (double(n) * n));
    std::printf("reference, one copy of the grid: %.3f s; check %.1fx, slope and aspect %.1fx of it\n", reference,
                check / reference, slope / reference);
    std::printf("codes replaced: %s\n", ok ? "yes" : "NO");
    bench.FreeMatrix(copy, 1, n, 1, n, n);
    bench.DeleteModule();
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
