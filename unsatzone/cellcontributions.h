#pragma once
// Contributions of single cells to zone sums. In the distributed build every process keeps them
// per cell and process 0 adds all of them in cell order (row, then column): the sums are then the
// serial ones bit for bit, whatever the process count, where adding partial sums of the processes
// would round differently.
#include <cstddef>
#include <utility>
#include <vector>

#include "framework/cellorder.h"

namespace teval::unsatzone {

// One contribution as it travels: row, column, record, subbasin, zone, n, sx, RelCellSum. A
// negative subbasin marks a contribution of area only (n and RelCellSum), whose sx is not added.
constexpr std::size_t kContributionDoubles = 8;
// The record of the baseflow; a tracer's baseflow is kBaseflowRecord - tracer. Records 2t and
// 2t + 1 are the direct runoff and interflow of tracer t (0: water).
constexpr int kBaseflowRecord = -1;
// The record of a river exchange record's infiltration (subbasin: the record, n: the value), which
// travels with the runoff at the end of a step.
constexpr int kRiverInfiltrationRecord = -1000000;

inline void AppendContribution(std::vector<double>& cells, int row, int col, int record, int subbasin, int zone,
                               double n, double sx, double relCellSum) {
    const double v[kContributionDoubles] = {static_cast<double>(row),      static_cast<double>(col),
                                            static_cast<double>(record),   static_cast<double>(subbasin),
                                            static_cast<double>(zone),     n,
                                            sx,                            relCellSum};
    for (double x : v) cells.push_back(x);
}

// Calls add(record, subbasin, zone, n, sx, relCellSum, withSx) for every contribution of cells in
// cell order; the contributions of one cell keep the order they were appended in. order is a work
// vector (no allocation once it has grown).
template <class Add>
void AddInCellOrder(const std::vector<double>& cells, std::vector<std::size_t>& order, Add add) {
    constexpr std::size_t w = kContributionDoubles;
    const std::size_t count = cells.size() / w;
    const bool sorted = !teval::parallel::CellOrder(
        count, [&](std::size_t i) { return std::pair<double, double>(cells[i * w], cells[i * w + 1]); }, order);
    for (std::size_t k = 0; k < count; ++k) {
        const double* v = &cells[(sorted ? k : order[k]) * w];
        const int subbasin = static_cast<int>(v[3]);
        add(static_cast<int>(v[2]), subbasin < 0 ? -subbasin : subbasin, static_cast<int>(v[4]), v[5], v[6], v[7],
            subbasin > 0);
    }
}

}  // namespace teval::unsatzone
