// Thread teams sized to the work of a pass over grid rows.
#include "framework/rowteam.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

using teval::kParallelCells;
using teval::TeamSize;

TEST(RowTeam, TeamSizeFollowsTheWork) {
    struct Case {
        long long work;
        int available, team;
    } cases[] = {
        {0, 8, 1},
        {-5, 8, 1},
        {kParallelCells, 8, 1},  // the threshold itself is still one thread's work
        {kParallelCells + 1, 8, 8},  // above it every thread: no team of a size in between
        {3 * kParallelCells, 8, 8},
        {1000LL * 1000 * 101, 8, 8},  // never more than there are
        {1000LL * 1000 * 101, 3, 3},
        {kParallelCells + 1, 2, 2},
        {1000LL * 1000, 1, 1},
        {1000LL * 1000, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TeamSize(c.work, c.available), c.team) << c.work << " cells, " << c.available << " threads";
}

TEST(RowTeam, TestsCanAskFullTeamsForSmallWork) {
    {
        teval::ScopedFullTeams full;
        EXPECT_EQ(TeamSize(10, 4), 4);
        EXPECT_EQ(TeamSize(10, 1), 1);
        {
            teval::ScopedFullTeams nested;
        }
        EXPECT_EQ(TeamSize(10, 4), 4) << "an inner guard keeps what the outer one set";
    }
    EXPECT_EQ(TeamSize(10, 4), 1) << "the work decides again once the guard is gone";
}

TEST(RowTeam, EveryRowOnceByTheTeamAskedFor) {
    using Pass = std::function<void(int, int, int, const std::function<void(int)>&)>;
    const Pass passes[] = {
        [](int a, int b, int t, const std::function<void(int)>& f) { teval::ForEachRow(a, b, t, f); },
        [](int a, int b, int t, const std::function<void(int)>& f) { teval::ForEachRowStatic(a, b, t, f); },
    };
    struct Case {
        int first, last, team;
    } cases[] = {{1, 50, 1}, {1, 50, 3}, {5, 5, 3}, {3, 2, 1}, {3, 2, 4}, {0, 99, 4}};
    for (const Pass& pass : passes) {
        for (const Case& c : cases) {
            std::vector<std::atomic<int>> visits(101);
            std::atomic<int> inRegion{0}, widestTeam{0};
            pass(c.first, c.last, c.team, [&](int r) {
                ++visits[static_cast<std::size_t>(r)];
                if (omp_in_parallel()) ++inRegion;
                int seen = widestTeam.load();
                while (omp_get_num_threads() > seen && !widestTeam.compare_exchange_weak(seen, omp_get_num_threads())) {
                }
            });
            for (int r = 0; r <= 100; ++r)
                EXPECT_EQ(visits[static_cast<std::size_t>(r)].load(), r >= c.first && r <= c.last ? 1 : 0)
                    << "row " << r << " of " << c.first << ".." << c.last << ", team " << c.team;
            const int rows = c.last >= c.first ? c.last - c.first + 1 : 0;
            if (c.team == 1) {
                // a pass of one thread stays outside the OpenMP runtime
                EXPECT_EQ(inRegion.load(), 0);
            } else if (rows > 0) {
                EXPECT_EQ(inRegion.load(), rows);
                EXPECT_EQ(widestTeam.load(), c.team);  // the team asked for, not every thread there is
            }
        }
    }
}

TEST(RowTeam, CostlyPassesOpenTheirTeamAtTheirOwnThreshold) {
    using teval::TeamSizeFor;
    struct Case {
        long long cells, from;
        int available, team;
    } cases[] = {
        {16, 16, 8, 1},                 // the threshold itself is still one thread's work
        {17, 16, 8, 8},                 // above it every thread there is
        {17, 16, 5, 5},
        {1000, 16, 3, 3},               // never more than there are
        {1000, 16, 1, 1},
        {8000, 512, 8, 8},
        {600, 512, 8, 8},
        {3, 2, 8, 8},
        {0, 256, 8, 1},
        {-3, 256, 8, 1},
        {kParallelCells + 1, kParallelCells, 8, 8},  // the cheap rule's threshold gives its teams
    };
    for (const Case& c : cases)
        EXPECT_EQ(TeamSizeFor(c.cells, c.from, c.available), c.team)
            << c.cells << " cells from " << c.from << ", " << c.available << " threads";
    teval::ScopedFullTeams full;
    EXPECT_EQ(TeamSizeFor(3, 512, 5), 5);
}

TEST(RowTeam, EveryCellOnceInPiecesOfRows) {
    struct Case {
        int first, last, ncols, piece, team;
    } cases[] = {
        {1, 20, 37, 8, 1},  {1, 20, 37, 8, 4},  // a last piece shorter than the others
        {1, 20, 32, 8, 3},  {2, 2, 5, 16, 4},   // a piece wider than the row
        {1, 7, 9, 1, 4},    {1, 7, 9, 0, 2},    // pieces of one cell; 0 taken as 1
        {3, 2, 10, 4, 4},   {0, 9, 10, 4, 8},   // no rows; row 0 (a helper row)
    };
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> visits(static_cast<std::size_t>(21 * 38));
        std::atomic<int> inRegion{0}, tooWide{0};
        teval::ForEachRowPiece(c.first, c.last, c.ncols, c.piece, c.team, [&](int r, int c0, int c1) {
            if (omp_in_parallel()) ++inRegion;
            if (c.team > 1 && c1 - c0 + 1 > std::max(c.piece, 1)) ++tooWide;
            for (int col = c0; col <= c1; ++col) ++visits[static_cast<std::size_t>(r * 38 + col)];
        });
        for (int r = 0; r <= 20; ++r)
            for (int col = 0; col <= 37; ++col) {
                const bool inside = r >= c.first && r <= c.last && col >= 1 && col <= c.ncols;
                EXPECT_EQ(visits[static_cast<std::size_t>(r * 38 + col)].load(), inside ? 1 : 0)
                    << "cell " << r << "," << col << " of rows " << c.first << ".." << c.last << ", " << c.ncols
                    << " columns, pieces of " << c.piece << ", team " << c.team;
            }
        EXPECT_EQ(tooWide.load(), 0);
        // a pass of one thread stays outside the OpenMP runtime and takes whole rows
        if (c.team == 1) {
            EXPECT_EQ(inRegion.load(), 0);
        }
    }
}

// Blocks of rows by weight: contiguous, in order, each row once, and no block far above its share
// (within one row's weight), also when some rows weigh nothing or one row outweighs a share.
TEST(RowTeam, BalancedBlocksCoverEveryRowOnceInOrder) {
    struct Case {
        int first, last, parts;
        std::vector<int> weight;  // by row from `first`
    } cases[] = {
        {1, 12, 4, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},  // even rows: three each
        {1, 10, 4, {1, 2, 4, 8, 9, 9, 8, 4, 2, 1}},        // a disc's rows: fewer rows in the middle blocks
        {0, 5, 3, {0, 0, 10, 0, 0, 0}},                    // one row holds everything
        {1, 3, 8, {1, 1, 1}},                              // more blocks than rows: some empty
        {4, 3, 2, {}},                                     // no rows
        {1, 6, 1, {5, 1, 0, 2, 7, 1}},                     // one block
    };
    for (const Case& c : cases) {
        auto weight = [&](int r) { return c.weight[static_cast<std::size_t>(r - c.first)]; };
        const std::vector<int> bounds = teval::BalancedRowBlocks(c.first, c.last, c.parts, weight);
        ASSERT_EQ(bounds.size(), static_cast<std::size_t>(c.parts) + 1);
        EXPECT_EQ(bounds.front(), c.first);
        EXPECT_EQ(bounds.back(), c.last + 1);
        double total = 0, heaviest = 0;
        for (int w : c.weight) {
            total += w;
            heaviest = std::max<double>(heaviest, w);
        }
        for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
            EXPECT_LE(bounds[b], bounds[b + 1]) << "block " << b;
            double sum = 0;
            for (int r = bounds[b]; r < bounds[b + 1]; ++r) sum += weight(r);
            EXPECT_LE(sum, total / c.parts + heaviest) << "block " << b << " of case with " << c.parts << " parts";
        }
        for (int team : {1, 3, 8}) {
            std::vector<std::atomic<int>> visits(16);
            teval::ForEachRowBlock(bounds, team, [&](int r) { ++visits[static_cast<std::size_t>(r)]; });
            for (int r = 0; r < 16; ++r)
                EXPECT_EQ(visits[static_cast<std::size_t>(r)].load(), r >= c.first && r <= c.last ? 1 : 0)
                    << "row " << r << ", team " << team;
        }
    }
}
