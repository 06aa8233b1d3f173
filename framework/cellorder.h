#pragma once
// The cell order (row, then column) of values gathered from the processes in rank order, as a
// stable sort would give it. Each process sends its values in cell order and holds one stretch of
// rows, so the gathered list is a few sorted runs whose rows do not overlap: placing the runs by
// their first cell costs one pass, where a sort of every value each step made process 0 the
// bottleneck of the distributed run. Anything else (interleaved runs) falls back to the sort.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace teval::parallel {

// key(i) gives the cell of value i as a pair (row, column) comparable with <. Returns false when
// the values already stand in cell order (order is then left alone); otherwise fills order with
// the indices in cell order, values of one cell keeping their gathered order. order and runs are
// work vectors (no allocation once they have grown).
template <class Key>
bool CellOrder(std::size_t count, Key key, std::vector<std::size_t>& order) {
    struct Run {
        std::size_t first, end;
    };
    std::vector<Run> runs;
    std::size_t start = 0;
    for (std::size_t i = 1; i < count; ++i)
        if (key(i) < key(i - 1)) {
            runs.push_back({start, i});
            start = i;
        }
    if (runs.empty()) return false;
    runs.push_back({start, count});
    // runs by their first cell; a tie keeps the gathered order of the runs (stable_sort)
    std::stable_sort(runs.begin(), runs.end(), [&](const Run& a, const Run& b) { return key(a.first) < key(b.first); });
    bool disjoint = true;
    for (std::size_t k = 1; k < runs.size() && disjoint; ++k) {
        const auto last = key(runs[k - 1].end - 1), next = key(runs[k].first);
        // equal cells at a seam keep their gathered order only if the earlier run was gathered first
        disjoint = last < next || (!(next < last) && runs[k - 1].first < runs[k].first);
    }
    order.resize(count);
    if (disjoint) {
        std::size_t at = 0;
        for (const Run& r : runs)
            for (std::size_t i = r.first; i < r.end; ++i) order[at++] = i;
        return true;
    }
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    return true;
}

}  // namespace teval::parallel
