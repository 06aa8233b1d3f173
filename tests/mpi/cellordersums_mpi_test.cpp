// Sums over the cells of all processes, added in cell order: the one-process sums bit for bit,
// where adding the strips' partial sums rounds differently.
#include <gtest/gtest.h>

#include <vector>

#include "framework/cellordersums.h"
#include "framework/parallel.h"

namespace par = teval::parallel;

TEST(CellOrderSums, EqualTheOneProcessSumsOnEveryProcessOrOnProcessZero) {
    constexpr int kRows = 8, kCols = 3;
    const int rank = par::Rank(), size = par::Size();
    // strips of rows; values whose partial sums per strip lose the small ones
    auto value = [](int r, int c, int slot) {
        const double big[kRows + 1] = {0, 1e16, 1, -1e16, 1, 3, 1e16, 0.5, -1e16};
        return slot == 0 ? big[r] * c : (r + c) * 0.1;
    };
    double serial[2] = {0, 0};
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
            for (int slot = 0; slot < 2; ++slot) serial[slot] += value(r, c, slot);
    // strips in rank order from the top, and with the highest rank on top as the decomposition lays them
    for (bool highestOnTop : {false, true})
    for (bool toAll : {true, false}) {
        par::CellOrderSums sums(2);
        const int strip = highestOnTop ? size - 1 - rank : rank;
        for (int r = 1 + strip * kRows / size; r <= (strip + 1) * kRows / size; ++r)
            for (int c = 1; c <= kCols; ++c)
                for (int slot = 0; slot < 2; ++slot) sums.Add(r, c, static_cast<std::size_t>(slot), value(r, c, slot));
        ASSERT_EQ(sums.Finish(toAll), 0);
        if (toAll || rank == 0) {
            EXPECT_EQ(sums[0], serial[0]) << (toAll ? "every process" : "process 0") << ", highest on top " << highestOnTop;
            EXPECT_EQ(sums[1], serial[1]) << (toAll ? "every process" : "process 0") << ", highest on top " << highestOnTop;
        }
    }
}

TEST(GatherDoubles, ReusedBufferHoldsExactlyEachGather) {
    const int rank = par::Rank(), size = par::Size();
    // a longer stale buffer, then gathers that shrink and grow it: no stale value may survive
    std::vector<double> all(1000, -1.0);
    for (int per : {1, 3, 2, 5}) {
        std::vector<double> mine;
        for (int i = 0; i < per + rank; ++i) mine.push_back(rank * 100 + i);
        ASSERT_EQ(par::GatherDoubles(mine.data(), mine.size(), all), 0);
        if (rank != 0) {
            EXPECT_TRUE(all.empty());
            continue;
        }
        std::vector<double> expected;
        for (int p = 0; p < size; ++p)
            for (int i = 0; i < per + p; ++i) expected.push_back(p * 100 + i);
        EXPECT_EQ(all, expected) << per << " values on process 0";
    }
}
