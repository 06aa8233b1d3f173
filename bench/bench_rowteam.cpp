// What a team of threads costs a pass over grid rows: the time of a pass of 100 rows whose body does
// nothing, with threads still awake from the previous pass and after the calling thread worked alone
// for a millisecond (the threads have begun to wait), against the same pass in the calling thread.
// From it, the cell count from which a team pays for a pass whose cells cost a given time: the
// constants kParallel*Cells of framework/rowteam.h take about 4 times that count.
//   bench_rowteam [threads (8)] [repetitions (2000)]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "framework/rowteam.h"

namespace {

volatile double sink = 0;

// The calling thread busy for `us` microseconds.
void Work(double us) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double, std::micro>(us);
    double x = 1;
    while (std::chrono::steady_clock::now() < end) x = x * 1.0000001 + 1e-9;
    sink = x;
}

// Median microseconds of one pass of `team` threads over 100 empty rows, `gap` us of serial work
// before each.
double PassMicros(int team, double gap, int repetitions) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(repetitions));
    std::vector<double> rows(101, 0.0);
    for (int i = 0; i < repetitions; ++i) {
        if (gap > 0) Work(gap);
        const double t0 = omp_get_wtime();
        teval::ForEachRow(1, 100, team, [&](int r) { rows[static_cast<std::size_t>(r)] += 1; });
        times.push_back((omp_get_wtime() - t0) * 1e6);
    }
    std::nth_element(times.begin(), times.begin() + repetitions / 2, times.end());
    return times[static_cast<std::size_t>(repetitions / 2)];
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 2000;
    omp_set_num_threads(threads);
    PassMicros(threads, 0, 50);  // the team is made once
    const double alone = PassMicros(1, 0, repetitions);
    const double awake = PassMicros(threads, 0, repetitions);
    const double waiting = PassMicros(threads, 1000, std::max(1, repetitions / 4));
    std::printf("pass over 100 empty rows: %.2f us in the calling thread, %.2f us with %d threads awake, "
                "%.2f us after 1 ms alone\n",
                alone, awake, threads, waiting);
    const double cost = std::max(awake, waiting) - alone;
    std::printf("a team of %d costs %.2f us a pass; cells from which it pays (cost of a cell -> cells):\n", threads,
                cost);
    // a team of t saves (1 - 1/t) of the pass
    const double saved = 1.0 - 1.0 / threads;
    for (double cell : {0.05, 0.4, 1.6, 3.0, 20.0, 100.0})
        std::printf("  %7.2f us -> %8.0f cells\n", cell, cost / (cell * saved));
    return 0;
}
