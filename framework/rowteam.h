// Thread teams for passes over grid rows, sized to their work: a pass too small to pay for waking
// threads runs in the calling thread without entering the OpenMP runtime at all (a region of one
// thread still builds a team, and the run-time schedule takes an atomic per row), and a larger pass
// takes every available thread. Teams of sizes in between cost more than they save: a team smaller
// than the one before makes the GNU runtime end the surplus threads, and the next full team (the
// soil's, every step) starts them anew.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "framework/gridformat.h"

namespace teval {

// Threads for a pass over `work` cells (or their equivalent in per-cell work): 1 up to kParallelCells,
// then all `available`.
namespace detail {
inline std::atomic<bool>& FullTeams() {
    static std::atomic<bool> full{false};
    return full;
}
}  // namespace detail

inline int TeamSize(long long work, int available) {
    if (available <= 1) return 1;
    if (detail::FullTeams().load(std::memory_order_relaxed)) return available;
    return work <= kParallelCells ? 1 : available;
}

inline int TeamSize(long long work) { return TeamSize(work, omp_get_max_threads()); }

// Passes whose cells cost microseconds open their team at far fewer cells than kParallelCells: about
// 4 times the cell count from which a team pays, for a team's cost of 5-50 us (bench_rowteam, a quiet
// machine) and the cost of a cell of the pass (its own benchmark).
constexpr long long kParallelSoilColumns = 16;       // the soil's cell solver: 10-300 us a column
constexpr long long kParallelEnergySnowCells = 512;  // energy-balance snow: about 0.3-3 us a cell
constexpr long long kParallelCanopyCells = 256;      // interception with its energy balance: 1.6 us a cell
constexpr long long kParallelPenmanCells = 1024;     // Penman-Monteith of one layer: 0.15 us a cell
// groups of zone statistics filled side by side after a pass, each writer in cell order by one
// thread: a group adds 4-5 values a cell, about 0.05 us each
constexpr long long kParallelStatisticCells = 2048;

// Threads for a pass over `cells` cells that pays from `parallelCells` on: 1 up to there, then all
// `available`.
inline int TeamSizeFor(long long cells, long long parallelCells, int available) {
    if (available <= 1) return 1;
    if (detail::FullTeams().load(std::memory_order_relaxed)) return available;
    return cells <= parallelCells ? 1 : available;
}

inline int TeamSizeFor(long long cells, long long parallelCells) {
    return TeamSizeFor(cells, parallelCells, omp_get_max_threads());
}

// While one lives, every sized team takes all available threads whatever its work: tests of what
// threads do (failures inside a region, equal results) run on grids far too small for a team.
class ScopedFullTeams {
public:
    ScopedFullTeams() : previous_(detail::FullTeams().exchange(true)) {}
    ~ScopedFullTeams() { detail::FullTeams().store(previous_); }
    ScopedFullTeams(const ScopedFullTeams&) = delete;
    ScopedFullTeams& operator=(const ScopedFullTeams&) = delete;

private:
    bool previous_;
};

// body(r) for the rows first..last: in this thread for a team of 1, else by `team` threads under the
// run-time schedule. The body must not let an exception out (record its code, throw after the pass).
template <typename Body>
void ForEachRow(int first, int last, int team, Body&& body) {
    if (team <= 1) {
        for (int r = first; r <= last; ++r) body(r);
        return;
    }
#pragma omp parallel for schedule(runtime) num_threads(team)
    for (int r = first; r <= last; ++r) body(r);
}

// The same with the rows dealt out in equal blocks, for passes whose rows cost alike.
template <typename Body>
void ForEachRowStatic(int first, int last, int team, Body&& body) {
    if (team <= 1) {
        for (int r = first; r <= last; ++r) body(r);
        return;
    }
#pragma omp parallel for schedule(static) num_threads(team)
    for (int r = first; r <= last; ++r) body(r);
}

// body(r, c0, c1) for the rows first..last cut into pieces of at most `piece` of the columns 1..ncols:
// row after row in this thread for a team of 1, else dealt out a piece at a time, so that rows of
// very uneven cost (cells under snow) leave no thread waiting at the end for one expensive row.
template <typename Body>
void ForEachRowPiece(int first, int last, int ncols, int piece, int team, Body&& body) {
    if (team <= 1) {
        for (int r = first; r <= last; ++r) body(r, 1, ncols);
        return;
    }
    piece = std::max(piece, 1);
    const long long pieces = (std::max(ncols, 1) + piece - 1) / piece;
    const long long count = std::max(0, last - first + 1) * pieces;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (long long k = 0; k < count; ++k) {
        const int r = first + static_cast<int>(k / pieces);
        const int c0 = 1 + static_cast<int>(k % pieces) * piece;
        body(r, c0, std::min(ncols, c0 + piece - 1));
    }
}

// Bounds that cut the rows first..last into `parts` contiguous blocks of about equal weight (weight(r)
// >= 0, e.g. the row's cells): block t is the rows bounds[t] .. bounds[t + 1] - 1.
template <typename Weight>
std::vector<int> BalancedRowBlocks(int first, int last, int parts, Weight&& weight) {
    parts = std::max(parts, 1);
    double total = 0;
    for (int r = first; r <= last; ++r) total += std::max(0.0, static_cast<double>(weight(r)));
    std::vector<int> bounds(static_cast<std::size_t>(parts) + 1, last + 1);
    bounds[0] = first;
    double sum = 0;
    int t = 1;
    for (int r = first; r <= last && t < parts; ++r) {
        sum += std::max(0.0, static_cast<double>(weight(r)));
        while (t < parts && sum >= total * t / parts) bounds[static_cast<std::size_t>(t++)] = r + 1;
    }
    return bounds;
}

// body(r) for the blocks of `bounds` by `team` threads, a block at a time: for sweeps in which
// neighbouring rows read each other's cells, so that threads share cache lines only at block borders
// (rows dealt out one at a time make every line travel between cores). A few blocks per thread keep a
// thread that the machine holds back from stalling the others.
template <typename Body>
void ForEachRowBlock(const std::vector<int>& bounds, int team, Body&& body) {
    const int blocks = static_cast<int>(bounds.size()) - 1;
    if (team <= 1 || blocks <= 1) {
        for (int b = 0; b < blocks; ++b)
            for (int r = bounds[static_cast<std::size_t>(b)]; r < bounds[static_cast<std::size_t>(b) + 1]; ++r) body(r);
        return;
    }
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (int b = 0; b < blocks; ++b)
        for (int r = bounds[static_cast<std::size_t>(b)]; r < bounds[static_cast<std::size_t>(b) + 1]; ++r) body(r);
}

}  // namespace teval
