// The accumulation of the coupling's write grids between two exchanges: three "Sum" grids of
// 4000 x 4000 cells accumulated per step, against plain loops that add each of the three grids
// into a fourth (memory-bound reference), with 1 and with 8 threads. The accumulated grids must be the
// same bits for both thread counts.
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_basin.h"
#include "framework/diagnostics_stream.h"
#include "framework/gridregistry.h"
#include "setup/defltuzr.h"

namespace {

// Times AccumulateExchangeGrids on three synthetic grids against plain additions of the same
// grids, and checks the sums cell by cell. CouplingBench fills the registry, reads the coupling
// section that main wrote to the control file and binds the write grids. For each thread count
// main restarts the accumulation before each repeat, keeps the fastest times and then compares the
// sums of the last repeat with values it adds up itself. A single differing cell makes the exit
// status 1.
class CouplingBench : public BenchBasin {
public:
    using BenchBasin::BenchBasin;

    void Prepare(int n) {
        // Put sizes its grids by the n stored here, so this call comes before the first Put; until
        // then that size is 0.
        SquareGeometry(n, 10);
        // a basin that leaves a corner out
        Put(1, "[zone_grid]", [n](int r, int c) { return r + c < n / 8 ? -9999.0 : 1.0 + (r / 500); });
        Put(2, "[elevation_model]", [](int, int) { return 500.0; });
        // The names of entries 3 to 5 are the ones the control file lists, in the same order, so
        // write grid k belongs to g[k] in main. Cell (1,1) gets 0.001 * 48 = 0.048 here.
        Put(3, "recharge", [](int r, int c) { return 0.001 * ((r * 31 + c * 17) % 997); });
        Put(4, "runoff", [](int r, int c) { return std::sin(0.001 * r * c); });
        Put(5, "evaporation", [](int r, int c) { return 1.0 / (1 + r + c); });
        RankZones(Registry, nullptr, n, n, -9999);
        ControlFile.Open(ControlFileName);
        GetCouplingParameters();
        ControlFile.Close();
        BindExchangeGrids(nullptr, 0);
    }
    double** Accumulation(int k) const { return WriteGrids[static_cast<std::size_t>(k)].Accumulation; }
    // Without this the sums of one repeat would run on into the next, while the check in main
    // expects exactly the sum of one repeat's steps.
    void Restart() {
        for (ExternalWriteGrid& w : WriteGrids) ResetAccumulation(w.Accumulation);
        ExchangeStepCount = 0;
    }
};

template <typename Work>
double Seconds(Work&& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    const int n = 4000, steps = 5;
    const std::string dir = std::filesystem::temp_directory_path() / "teval_bench_coupling";
    std::filesystem::create_directories(dir);
    const std::string control = dir + "/run.ctl";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Prepare opens it.
    std::ofstream(control) << "[ExternalCoupling]\n1\nto_model\n100\nI\n0\n0\n3\n"
                              "a.asc recharge Sum\nb.asc runoff Sum\nc.asc evaporation Sum\n0\nto_partner\nContinue\n";
    std::ostringstream sink;
    diagnostics_stream ds("/dev/null", 0, sink);
    GridRegistry registry;
    int error = 0;
    CouplingBench bench(error, &ds, control, &registry);
    bench.Prepare(n);

    double** g[3] = {registry[3].Grid, registry[4].Grid, registry[5].Grid};
    double** fourth = bench.matrix(1, n, 1, n, n);
    // Columns count from 1, so the cleared stretch starts one element after the row pointer.
    for (int r = 1; r <= n; ++r) std::memset(fourth[r] + 1, 0, sizeof(double) * n);
    // each of the three grids added into the fourth: the bare memory traffic of three accumulations
    auto addIntoFourth = [&] {
        for (int k = 0; k < 3; ++k) {
#pragma omp parallel for schedule(static)
            // Threads share out the rows and each writes only its own, so no locking is needed;
            // the loop's closing barrier finishes one grid before the next begins.
            for (int r = 1; r <= n; ++r) {
                double* out = fourth[r];
                const double* in = g[k][r];
                for (int col = 1; col <= n; ++col) out[col] += in[col];
            }
        }
    };
    bool same = true;
    // First index is the thread count, second is ours (0) or the reference (1); the huge start
    // value lets the first run replace it.
    double best[2][2] = {{1e30, 1e30}, {1e30, 1e30}};
    const int threads[2] = {1, 8};
    for (int t = 0; t < 2; ++t) {
        omp_set_num_threads(threads[t]);
        for (int repeat = 0; repeat < 9; ++repeat) {
            bench.Restart();
            const double ours = Seconds([&] {
                for (int s = 0; s < steps; ++s) bench.AccumulateExchangeGrids();
            });
            const double reference = Seconds([&] {
                for (int s = 0; s < steps; ++s) addIntoFourth();
            });
            if (ours < best[t][0]) best[t][0] = ours;
            if (reference < best[t][1]) best[t][1] = reference;
        }
        // the accumulated values, bit for bit, are those of adding the steps one after the other
        double** zone = registry[1].Grid;
        for (int k = 0; k < 3 && same; ++k) {
            double** acc = bench.Accumulation(k);
            for (int r = 1; r <= n && same; ++r)
                for (int c = 1; c <= n; ++c) {
                    double want = -9999;
                    // Cells outside the basin must hold -9999 and not a sum. With n = 4000 the
                    // corner is r + c < 500, so cell (1,1) is outside.
                    if (zone[r][c] != -9999) {
                        want = 0;
                        // Added step by step, since steps * value can round differently in the
                        // last bit.
                        for (int s = 0; s < steps; ++s) want += g[k][r][c];
                    }
                    // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
                    if (std::memcmp(&want, &acc[r][c], sizeof want) != 0) {
                        same = false;
                        break;
                    }
                }
        }
    }
    for (int t = 0; t < 2; ++t)
        std::printf(
            "%d threads: AccumulateExchangeGrids of three %dx%d grids, %d steps: %.3f s; each grid added "
            "into a fourth: %.3f s; ratio (reference / ours) %.2f\n",
            threads[t], n, n, steps, best[t][0], best[t][1], best[t][1] / best[t][0]);
    std::printf("accumulated grids identical for 1 and 8 threads: %s\n", same ? "yes" : "NO");
    // The reference grid came from bench.matrix and goes back with the same bounds while the bench
    // object still exists.
    bench.FreeMatrix(fourth, 1, n, 1, n, n);
    bench.DeleteModule();
    std::filesystem::remove_all(dir);
    return same ? 0 : 1;
}
