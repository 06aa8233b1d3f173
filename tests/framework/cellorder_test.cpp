// The cell order of values gathered in rank order must be exactly what a stable sort gives (the sums
// built on it are compared bit for bit with one-process runs), whether the processes' rows come as
// disjoint stretches in any rank order or in shapes only the sort handles.
#include "framework/cellorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace {

using Cell = std::pair<int, int>;

std::vector<std::size_t> Reference(const std::vector<Cell>& cells) {
    std::vector<std::size_t> order(cells.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cells[a] < cells[b]; });
    return order;
}

TEST(CellOrder, EqualsTheStableSortOfTheGatheredValues) {
    struct Case {
        const char* name;
        std::vector<Cell> cells;  // the processes' lists one after the other, in rank order
        bool alreadyOrdered;
    };
    const std::vector<Case> cases = {
        {"nothing gathered", {}, true},
        {"one value", {{4, 2}}, true},
        {"strips in row order, one cell twice", {{1, 1}, {1, 2}, {1, 2}, {2, 1}, {3, 1}}, true},
        {"highest rank on top", {{5, 1}, {6, 3}, {3, 1}, {4, 2}, {1, 1}, {2, 9}}, false},
        {"a row split between two processes", {{2, 5}, {2, 6}, {3, 1}, {1, 1}, {2, 1}, {2, 4}}, false},
        // a seam cell sent by two processes keeps rank order: the later rank's copy comes second
        {"seam cell, later rank on top", {{3, 3}, {4, 1}, {1, 1}, {3, 3}}, false},
        {"seam cell, earlier rank on top", {{1, 1}, {3, 3}, {0, 5}, {3, 3}, {4, 1}}, false},
        {"one-cell run between runs of that cell", {{5, 5}, {6, 1}, {5, 5}, {5, 5}, {1, 1}, {5, 5}}, false},
        // runs whose rows overlap: only a sort gives the order
        {"interleaved runs", {{1, 1}, {3, 1}, {5, 1}, {2, 1}, {4, 1}, {6, 1}}, false},
        {"runs nested in one another", {{1, 1}, {9, 9}, {4, 4}, {5, 5}, {2, 2}}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::size_t> order = {99};  // stale contents must not survive a reordering
        const bool reordered = teval::parallel::CellOrder(
            c.cells.size(), [&](std::size_t i) { return c.cells[i]; }, order);
        EXPECT_EQ(reordered, !c.alreadyOrdered) << c.name;
        if (!reordered) {
            order.resize(c.cells.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        }
        EXPECT_EQ(order, Reference(c.cells)) << c.name;
    }
}

}  // namespace
