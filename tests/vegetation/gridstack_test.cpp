// The grid store: capacities by step length, the shift register with its releases (and its reuse of
// the grid it would release) and the cell mean.
#include "vegetation/gridstack.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "framework/memory_handling.h"

namespace {
// A grid of the store's geometry with one value in every cell.
double** Filled(GridStack& store, double value) {
    double** g = store.NewGrid();
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 2; ++c) g[r][c] = value;
    return g;
}
}  // namespace

TEST(GridStack, CapacityKeepsTheLastDayForEveryStep) {
    struct Case {
        double minutes;
        int capacity;
    };
    // one push per clock hour below an hour: 24 at 15 minutes, not a mean over four days; above a
    // day at least the current grid, never a store that frees the grid just pushed
    const Case cases[] = {{1, 24}, {15, 24}, {30, 24}, {60, 24}, {120, 12}, {180, 8}, {700, 2},
                          {720, 2}, {1000, 1}, {1440, 1}, {2880, 1}, {10080, 1}, {0, 1}};
    for (const Case& c : cases) EXPECT_EQ(GridStack::CapacityForStep(c.minutes), c.capacity) << c.minutes;
}

TEST(GridStack, HoldsTheNewestGridsAndMeansOverThoseHeld) {
    struct Case {
        int capacity;
        std::vector<double> pushed;
        int held;
        double mean;
    };
    const Case cases[] = {
        {1, {5}, 1, 5},                    // daily steps: the newest grid only
        {1, {5, 7, 9}, 1, 9},              // every push releases the one before
        {3, {2}, 1, 2},                    // before the store is full: mean over what is held
        {3, {2, 4}, 2, 3},
        {3, {2, 4, 9}, 3, 5},
        {3, {2, 4, 9, 11}, 3, 8},          // capacity + 1 pushes: the first is gone
        {24, std::vector<double>(30, 1.5), 24, 1.5},
        {0, {4, 6}, 1, 6},                 // a capacity below 1 keeps the grid just pushed
    };
    // grids made by the caller, or filled by the store (once full, in the grid it would release)
    for (bool filledByStore : {false, true})
        for (const Case& c : cases) {
            const std::size_t live = memory_handling::LiveMatrixCount();
            {
                GridStack store(c.capacity, 1, 3, 3, 2);
                for (double v : c.pushed) {
                    if (filledByStore) {
                        EXPECT_EQ(store.PushFilled([&](double** g) {
                            for (int r = 1; r <= 3; ++r)
                                for (int col = 1; col <= 2; ++col) g[r][col] = v;
                        }),
                                  1);
                    } else {
                        EXPECT_EQ(store.Push(Filled(store, v)), 1);
                    }
                    EXPECT_LE(memory_handling::LiveMatrixCount(), live + static_cast<std::size_t>(c.held));
                }
                EXPECT_EQ(store.Count(), c.held) << c.capacity;
                EXPECT_EQ(memory_handling::LiveMatrixCount(), live + static_cast<std::size_t>(c.held));
                EXPECT_DOUBLE_EQ(store.CellMean(2, 1), c.mean) << c.capacity << " " << filledByStore;
                EXPECT_DOUBLE_EQ(store.CellMean(3, 2), c.mean) << c.capacity << " " << filledByStore;
            }
            EXPECT_EQ(memory_handling::LiveMatrixCount(), live) << "destroying the store releases every grid it holds";
        }
}

TEST(GridStack, AFillThatFailsLeavesTheNewestGridsHeld) {
    GridStack store(2, 1, 3, 3, 2);
    for (double v : {1.0, 3.0}) store.PushFilled([&](double** g) { g[2][1] = v; });
    const std::size_t live = memory_handling::LiveMatrixCount();
    EXPECT_THROW(store.PushFilled([](double**) { throw std::runtime_error("fill"); }), std::runtime_error);
    // the grid taken for the failed fill is released; the store keeps what it held but the oldest
    EXPECT_EQ(store.Count(), 1);
    EXPECT_EQ(memory_handling::LiveMatrixCount(), live - 1);
    EXPECT_DOUBLE_EQ(store.CellMean(2, 1), 3.0);
}

TEST(GridStack, MeanIsPerCellAndZeroWhenEmpty) {
    GridStack store(2, 2, 3, 3, 2);  // rows 2..3 of a grid of 3 rows
    EXPECT_EQ(store.CellMean(2, 1), 0.0);
    double** a = store.NewGrid();
    double** b = store.NewGrid();
    a[2][1] = 1;
    a[3][2] = -4;
    b[2][1] = 2;
    b[3][2] = 8;
    store.Push(a);
    store.Push(b);
    EXPECT_DOUBLE_EQ(store.CellMean(2, 1), 1.5);
    EXPECT_DOUBLE_EQ(store.CellMean(3, 2), 2.0);
    EXPECT_DOUBLE_EQ(store.CellMean(2, 2), 0.0);
}
