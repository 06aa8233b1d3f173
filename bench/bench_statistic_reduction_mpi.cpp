// The end of a soil-model step under mpirun: the zone sums of fifteen statistics (the soil model's
// tables of cell values) over a basin of many subbasins, reduced to process 0 one statistic after the
// other against all of them in one message. Milliseconds per step of each and their ratio; the
// reduced sums are checked equal. Run it with several process counts:
//   mpirun -np 4 bench_statistic_reduction_mpi [subbasins (200)] [steps (200)]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_stream.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "framework/zonerecord.h"

namespace par = teval::parallel;

namespace {

// Times two ways of reducing the same zone sums to process 0. Two identical sets of tables are
// filled with the same values in each step; one set reduces inside each EndStep, the other calls
// ReduceTogether first and then EndStep. Reductions are collective, so every process has to run
// the same steps and modes in the same order. Process 0 compares the sums after each step and
// prints the slowest process's times.
constexpr int kStatistics = 15;

// Each statistic is given a pointer into its own zone table. The outer vector gets its full size
// at construction and each inner one is filled before its pointer is taken, so these addresses
// stay valid.
struct Tables {
    std::vector<std::vector<ZoneRecord>> zones;
    std::vector<std::unique_ptr<zonalstatistic>> stats;
    Tables(diagnostics_stream* ds, int subbasins, const std::string& dir, const std::string& prefix)
        : zones(kStatistics) {
        for (int k = 0; k < kStatistics; ++k) {
            // Entry 0 is unused because subbasins are numbered from 1. The shares add up to 1:
            // with 200 subbasins each has 0.005.
            zones[static_cast<std::size_t>(k)].assign(static_cast<std::size_t>(subbasins) + 1, ZoneRecord{});
            for (int z = 1; z <= subbasins; ++z) {
                zones[static_cast<std::size_t>(k)][static_cast<std::size_t>(z)].zonenwert = z;
                zones[static_cast<std::size_t>(k)][static_cast<std::size_t>(z)].rel = 1.0 / subbasins;
            }
            // Starts as a failure, so a constructor that never sets it to 0 is caught below.
            int err = -1;
            stats.push_back(std::make_unique<zonalstatistic>(
                err, ds, nullptr, 1, 1, zones[static_cast<std::size_t>(k)].data(), subbasins, 2001, 5,
                prefix + std::to_string(k) + ".txt", dir, std::vector<int>{}, false));
            if (err != 0) {
                std::fprintf(stderr, "statistic %d: error %d\n", k, err);
                std::exit(1);
            }
        }
    }
    // every process adds values to every subbasin, as cells of a subbasin lie on several strips
    void Fill(int subbasins, int step) {
        for (int k = 0; k < kStatistics; ++k) {
            zonalstatistic& s = *stats[static_cast<std::size_t>(k)];
            s.BeginStep();
            // Values depend on the rank, so a missing process changes the sum. On rank 1 with k =
            // 2, z = 3 and step 0, the four values are 0.2 times 5, 6, 7 and 8, together 5.2.
            for (int z = 1; z <= subbasins; ++z)
                for (int c = 0; c < 4; ++c) s.AddValue(1, 1, z, 0.1 * (par::Rank() + 1) * (k + z + c + step), 1.0);
        }
    }
    ~Tables() {
        for (auto& s : stats) s->Release();
    }
};

}  // namespace

int main(int argc, char** argv) {
    par::Init(&argc, &argv);
    const int subbasins = argc > 1 ? std::atoi(argv[1]) : 200;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 200;
    // mkdtemp overwrites the X characters in place, so this must be a writable array. Each process
    // gets a directory of its own.
    char dirTemplate[] = "/tmp/bench_statred_XXXXXX";
    const char* made = mkdtemp(dirTemplate);
    if (!made) {
        std::perror("mkdtemp");
        par::Abort(1);
    }
    const std::string dir = made;
    std::ostringstream quiet;
    int status = 0;
    {
        // Declared before the tables and so destroyed after them. The enclosing block ends before
        // the directory is removed and Finalize is called.
        diagnostics_stream ds(dir + "/diag.xml", 2, quiet);
        Tables alone(&ds, subbasins, dir + "/", "alone"), together(&ds, subbasins, dir + "/", "together");
        double seconds[2] = {0, 0};
        bool equal = true;
        for (int step = 0; step < steps; ++step) {
            for (int mode = 0; mode < 2; ++mode) {
                Tables& t = mode == 0 ? alone : together;
                t.Fill(subbasins, step);
                // Lets all processes start the clock together, so waiting for a slower Fill is not
                // counted as reduction time.
                par::Barrier();
                const double t0 = par::WallTime();
                if (mode == 1) {
                    std::vector<zonalstatistic*> all;
                    for (auto& s : t.stats) all.push_back(s.get());
                    zonalstatistic::ReduceTogether(all);
                }
                // The last argument is 0 where ReduceTogether has already done the reduction. The
                // hour is kept within 0 to 23 while the date stays fixed.
                for (auto& s : t.stats) s->EndStep(2020, 1, 1, step % 24, 0, mode == 0 ? 1 : 0);
                seconds[mode] += par::WallTime() - t0;
            }
            // Only process 0 holds the reduced sums; elsewhere equal stays true. The comparison is
            // exact, so even a different rounding from another order of addition would count as
            // unequal.
            if (par::Rank() == 0)
                for (int k = 0; k < kStatistics; ++k)
                    for (int z = 1; z <= subbasins; ++z)
                        equal =
                            equal && alone.zones[static_cast<std::size_t>(k)][static_cast<std::size_t>(z)].sx ==
                                         together.zones[static_cast<std::size_t>(k)][static_cast<std::size_t>(z)].sx;
        }
        // Also a collective call, hence outside the test for process 0. A step takes as long as
        // its slowest process: 0.3 s over 200 steps is 1.5 ms per step.
        double worst[2] = {par::AllReduceMaxDouble(seconds[0]), par::AllReduceMaxDouble(seconds[1])};
        if (par::Rank() == 0) {
            std::printf("processes %d, statistics %d, subbasins %d, steps %d\n", par::Size(), kStatistics, subbasins,
                        steps);
            std::printf("one reduction per statistic: %.3f ms per step\n", 1e3 * worst[0] / steps);
            std::printf("one reduction for all:       %.3f ms per step\n", 1e3 * worst[1] / steps);
            std::printf("ratio: %.2fx; sums equal: %s\n", worst[0] / worst[1], equal ? "yes" : "NO");
        }
        status = equal ? 0 : 1;
    }
    (void)!std::system(("rm -rf '" + dir + "'").c_str());
    par::Finalize();
    return status;
}
